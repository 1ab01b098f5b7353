// Coast and grid overlays on a realistic NOAA-19 swath over the Sea of Japan (2048 x 6000, about 17 minutes
// of pass from Okhotsk to the Philippine Sea): projecting the full-resolution shoreline, re-zooming it, and
// tracing a one-degree grid. The coast file is taken from the program folder (the parent of bench/).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "satdata/Coast.h"
#include "satdata/Grid.h"
#include "satdata/StationFileWriter.h"
#include "satdata/SwathGeoCoord.h"

namespace {

// Height of the swath in scan lines. The header spec and ComputeSwathGeoBounds both use it, so the
// two stay the same size.
constexpr int kLines = 6000;

// Reads the /proc/self/exe link and takes the parent of the executable's folder. If the link
// cannot be read, it falls back to the current folder ".".
std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : exe.parent_path().parent_path();
}

// Reads a fixed-width field by 1-based inclusive columns, in the way two-line elements lay them
// out, and skips leading spaces before from_chars. A blank field gives 0. For example, Field(l1,
// 19, 20) reads substr(18, 2).
double Field(const std::string& line, std::size_t from, std::size_t to)
{
    std::string s = line.substr(from - 1, to - from + 1);
    const std::size_t b = s.find_first_not_of(' ');
    double v = 0;
    if (b != std::string::npos) std::from_chars(s.data() + b, s.data() + s.size(), v);
    return v;
}

// The header of the swath, from the NOAA-19 two-line elements kept with the tests.
std::vector<std::uint8_t> SwathHeader()
{
    std::ifstream in(std::string(PELISK_SOURCE_DIR) + "/tests/reference/noaa19.tle");
    std::string name, l1, l2;
    std::getline(in, name);
    std::getline(in, l1);
    std::getline(in, l2);
    // Lines shorter than 69 characters give an empty header. TheScene then leaves geo null, so
    // Ready skips every benchmark that needs it.
    if (l1.size() < 69 || l2.size() < 69) return {};
    constexpr double deg = 0.017453292519943295;
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_SWATH;
    s.width = 2048;
    s.height = kLines;
    s.year = 2012;
    s.dayOfYear = 346;
    // 16:20:00 gives (57600 + 1200) * 1000 = 58,800,000 ms.
    s.dayTimeMs = (16 * 3600 + 20 * 60) * 1000;
    STATION_ORBITAL_ELEMENTS& e = s.orbit;
    e.first = 33591;
    // The element line stores the epoch year as two digits, so "12" gives 2012.
    e.epochYear = static_cast<std::uint16_t>(2000 + Field(l1, 19, 20));
    e.epochDay = Field(l1, 21, 32);
    // The B* field has an implied leading decimal point and an exponent in its last two columns.
    // For example, " 24004-3" gives 24004 * 1e-5 * 10^-3 = 0.00024004.
    const std::string b = l1.substr(53, 8);
    e.bstar = Field(b, 1, 6) * 1e-5 * (b[0] == '-' ? -1.0 : 1.0) * std::pow(10.0, Field(b, 7, 8));
    e.inclination = Field(l2, 9, 16) * deg;
    e.raan = Field(l2, 18, 25) * deg;
    // The eccentricity field has an implied leading decimal point, so prefixing "0." turns
    // "0013384" into 0.0013384.
    e.eccentricity = Field("0." + l2.substr(26, 7), 1, 9);
    e.argPerigee = Field(l2, 35, 42) * deg;
    e.meanAnomaly = Field(l2, 44, 51) * deg;
    // Converts revolutions per day to radians per minute. For example, 14.11432063 gives about
    // 0.0616.
    e.meanMotion = Field(l2, 53, 63) * 6.283185307179586 / 1440.0;
    return BuildStationHeader(s);
}

// Shared state for all benchmarks here. The header bytes are kept next to geo because geo is built
// from them.
struct Scene {
    CCoastDatabase db;
    bool loaded = false;
    std::vector<std::uint8_t> header;
    std::unique_ptr<COneChannelGeoCoord> geo;
};

Scene& TheScene()
{
    // Built once on the first call and never deleted, so it lives until the process exits.
    static Scene* scene = [] {
        auto* s = new Scene;
        // Load returns 0 on success. A failure only clears loaded, so the grid and bounds
        // benchmarks can still run.
        s->loaded = s->db.Load((ProgramFolder() / "gshhs_f.coast").string().c_str()) == 0;
        s->header = SwathHeader();
        if (!s->header.empty()) s->geo = std::make_unique<COneChannelGeoCoord>(ONE_CHANNEL_HEADER(s->header.data()));
        return s;
    }();
    return *scene;
}

// Skips the benchmark with a message when the swath cannot be located. The coast is checked only
// when needCoast is set.
bool Ready(benchmark::State& state, bool needCoast)
{
    Scene& s = TheScene();
    if (!s.geo || !s.geo->IsUsable()) {
        state.SkipWithError("the NOAA-19 swath cannot be located (tests/reference/noaa19.tle)");
        return false;
    }
    if (needCoast && !s.loaded) {
        state.SkipWithError("gshhs_f.coast is not in the program folder (tools/mkcoast builds it)");
        return false;
    }
    return true;
}

void BM_LoadFullCoast(benchmark::State& state)
{
    const std::string path = (ProgramFolder() / "gshhs_f.coast").string();
    // Each iteration builds a fresh database, so the timing includes reading the whole file.
    for (auto _ : state) {
        CCoastDatabase db;
        if (db.Load(path.c_str()) != 0) {
            state.SkipWithError("gshhs_f.coast is not in the program folder (tools/mkcoast builds it)");
            break;
        }
        benchmark::DoNotOptimize(db.TotalPoints());
    }
}
BENCHMARK(BM_LoadFullCoast)->Unit(benchmark::kMillisecond);

// Construction: the swath's border walk for its bounds, the box tests, every candidate point through the
// swath's position search.
void BM_ProjectFullCoastOnSwath(benchmark::State& state)
{
    if (!Ready(state, true)) return;
    Scene& s = TheScene();
    long long points = 0;
    int lines = 0;
    for (auto _ : state) {
        // The "shared" argument, 0 or 1, goes to the constructor as its third parameter.
        // Construction is the timed work. The totals are reset each pass, so the counters describe
        // the last iteration.
        COneChannelCoastLine coast(s.db, s.geo.get(), state.range(0) != 0);
        points = 0;
        for (int i = 0; i < coast.m_nCount; ++i) points += coast.PointCount(i);
        lines = coast.m_nCount;
        benchmark::DoNotOptimize(points);
    }
    state.counters["polylines"] = lines;
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_ProjectFullCoastOnSwath)->ArgName("shared")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CoastScaleToZoom(benchmark::State& state)
{
    if (!Ready(state, true)) return;
    Scene& s = TheScene();
    COneChannelCoastLine coast(s.db, s.geo.get(), false);
    // Two zooms 0.01 apart, so consecutive calls never repeat a zoom. k ^= 1 yields 1, 0, 1, ...,
    // so the first call uses the second zoom. For example, an argument of 25 alternates 0.26 and
    // 0.25.
    const double zooms[2] = {static_cast<double>(state.range(0)) / 100.0,
                             static_cast<double>(state.range(0)) / 100.0 + 0.01};
    int k = 0;
    for (auto _ : state) {
        coast.ScaleToZoom(zooms[k ^= 1]);
        benchmark::DoNotOptimize(coast.ZoomedCount(0));
    }
    long long points = 0;
    for (int i = 0; i < coast.m_nCount; ++i) points += coast.PointCount(i);
    state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_CoastScaleToZoom)->ArgName("zoom%")->Arg(25)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_SwathGridBuild(benchmark::State& state)
{
    if (!Ready(state, false)) return;
    Scene& s = TheScene();
    COneChannelGrid grid(0.5, s.geo.get());
    for (auto _ : state) {
        // The argument is in tenths of a degree: 10 builds a 1.0-degree grid and 1 builds a
        // 0.1-degree grid.
        grid.BuildGridLines(static_cast<double>(state.range(0)) / 10.0);
        benchmark::DoNotOptimize(grid.m_nMeridians);
    }
    state.counters["lines"] = grid.m_nMeridians + grid.m_nParallels;
}
BENCHMARK(BM_SwathGridBuild)->ArgName("step/10")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GridScaleToZoom(benchmark::State& state)
{
    if (!Ready(state, false)) return;
    Scene& s = TheScene();
    COneChannelGrid grid(0.5, s.geo.get());
    // The grid is built once at 0.1 degree, so only rescaling is timed. The zoom alternates 1.0
    // and 0.5, starting with 1.0.
    grid.BuildGridLines(0.1);
    int k = 0;
    for (auto _ : state) {
        grid.ScaleToZoom((k ^= 1) ? 1.0 : 0.5);
        benchmark::DoNotOptimize(grid.m_nZoomedMeridians);
    }
}
BENCHMARK(BM_GridScaleToZoom)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_SwathBounds(benchmark::State& state)
{
    if (!Ready(state, false)) return;
    Scene& s = TheScene();
    // Computes the bounds of the full 2048 x kLines swath on every iteration.
    for (auto _ : state) benchmark::DoNotOptimize(ComputeSwathGeoBounds(*s.geo, 2048, kLines));
}
BENCHMARK(BM_SwathBounds)->Unit(benchmark::kMillisecond);
}  // namespace
