// ASC text grid of a full AVHRR swath (2048 x 6000 pixels, some 0.75 GB of text): with the swath geo
// converter (the real export), and with a linear stand-in converter to show the writer's own share.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "render/AscFile.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/StationFileWriter.h"
#include "satdata/SwathGeoCoord.h"

namespace {

constexpr int Width = 2048;
constexpr int Height = 6000;

// Reads a field of a fixed-column line by 1-based inclusive columns. Leading spaces are skipped
// because from_chars does not skip them, and a blank or unparsable field gives 0.
double Field(const std::string& line, std::size_t from, std::size_t to)
{
    const std::string s = line.substr(from - 1, to - from + 1);
    const std::size_t b = s.find_first_not_of(' ');
    double v = 0;
    if (b != std::string::npos) std::from_chars(s.data() + b, s.data() + s.size(), v);
    return v;
}

// NOAA-19 over the Sea of Japan on 11 December 2012, from the element set the geolocation tests use.
STATION_FILE_SPEC SwathSpec()
{
    std::ifstream in(std::string(PELISK_SOURCE_DIR) + "/tests/reference/noaa19.tle");
    std::string name, l1, l2;
    std::getline(in, name);
    std::getline(in, l1);
    std::getline(in, l2);
    constexpr double deg = 0.017453292519943295;
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_SWATH;
    s.width = Width;
    s.height = Height;
    s.year = 2012;
    s.dayOfYear = 346;
    s.dayTimeMs = (16 * 3600 + 24 * 60 + 50) * 1000;
    s.ascending = false;
    s.maxPixelValue = 1023;
    s.pattern = PATTERN_RAMP;
    STATION_ORBITAL_ELEMENTS& e = s.orbit;
    e.first = 33591;
    // Fields of the two-line element set are read by column; a two-digit epoch year below 57
    // counts from 2000, otherwise from 1900.
    const int yy = static_cast<int>(Field(l1, 19, 20));
    e.epochYear = static_cast<std::uint16_t>(yy < 57 ? 2000 + yy : 1900 + yy);
    e.epochDay = Field(l1, 21, 32);
    const std::string b = l1.substr(53, 8);
    // The drag term has an implied decimal point and an exponent: " 12345-4" gives 12345 x 1e-5 x
    // 10^-4 = 1.2345e-5.
    e.bstar = Field(b, 1, 6) * 1e-5 * (b[0] == '-' ? -1.0 : 1.0) * std::pow(10.0, Field(b, 7, 8));
    e.inclination = Field(l2, 9, 16) * deg;
    e.raan = Field(l2, 18, 25) * deg;
    // The eccentricity digits carry an implied leading decimal point, so "0012345" becomes
    // 0.0012345.
    e.eccentricity = Field("0." + l2.substr(26, 7), 1, 9);
    e.argPerigee = Field(l2, 35, 42) * deg;
    e.meanAnomaly = Field(l2, 44, 51) * deg;
    // Converts revolutions per day to radians per minute: times 2 pi, divided by 1440.
    e.meanMotion = Field(l2, 53, 63) * 6.283185307179586 / 1440.0;
    return s;
}

// Members are destroyed in reverse order, so the converter and the file go before the bytes.
struct Swath {
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<COneChannelDataFile> file;
    std::unique_ptr<COneChannelGeoCoord> geo;
};

Swath& TheSwath()
{
    // A function-local static: the swath is generated and loaded once, on first use, and shared by
    // both writer benchmarks.
    static Swath swath = [] {
        Swath s;
        s.bytes = BuildStationFile(SwathSpec());
        s.file.reset(static_cast<COneChannelDataFile*>(CreateDataFile(DATA_KIND_SWATH)));
        s.file->LoadFromMemory(s.bytes.data(), s.bytes.size(), "swath.dat");
        s.geo = COneChannelGeoCoord::Create(s.file->Header());
        return s;
    }();
    return swath;
}

// Positions of a plain grid: what the writer costs without the scan geometry.
class LinearGeo : public CBaseGeoCoord {
public:
    double* GeoToPixel(double out[2], double lon, double lat) override
    {
        out[0] = (lon - 120.0) / 0.01;
        out[1] = (55.0 - lat) / 0.004;
        return out;
    }
    double* PixelToGeo(double out[2], int x, int y) override
    {
        out[0] = 120.0 + (x + 0.5) * 0.01;
        out[1] = 55.0 - (y + 0.5) * 0.004;
        return out;
    }
    double* PixelToGeo(double out[2], double x, double y) override
    {
        out[0] = 120.0 + x * 0.01;
        out[1] = 55.0 - y * 0.004;
        return out;
    }
};

std::string OutputPath() { return (std::filesystem::temp_directory_path() / "pelisk_bench_asc.asc").string(); }

void RunAsc(benchmark::State& state, CBaseGeoCoord* geo)
{
    Swath& s = TheSwath();
    // The data pointer is null when the load failed, and geo is null when no converter was made.
    if (!s.file->m_pData || !geo) {
        state.SkipWithError("swath fixture could not be built");
        return;
    }
    const std::string path = OutputPath();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        if (WriteAscFile(path, s.file.get(), geo, 0, 0, 0, 0) != 0) {
            state.SkipWithError("writing failed");
            break;
        }
        std::error_code ec;
        // The error_code overload keeps a failed size query from throwing.
        bytes += static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    }
    state.SetBytesProcessed(bytes);
    // One line per pixel: 2048 x 6000 = 12,288,000.
    state.counters["lines"] = static_cast<double>(Width) * Height;
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

void BM_AscSwathGeo(benchmark::State& state) { RunAsc(state, TheSwath().geo.get()); }
BENCHMARK(BM_AscSwathGeo)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AscLinearGeo(benchmark::State& state)
{
    LinearGeo geo;
    RunAsc(state, &geo);
}
BENCHMARK(BM_AscLinearGeo)->Unit(benchmark::kMillisecond)->Iterations(3);

// One line's formatting alone.
void BM_AscFormatLine(benchmark::State& state)
{
    char buf[2048];
    long i = 0;
    for (auto _ : state) {
        // The masks keep the inputs moving inside fixed ranges: x 0..2047, lon 131.0..132.023, lat
        // 43.0 down to 42.489, and the last value 15.62..270.62.
        char* end = AscFormatLine(buf, 4711, i & 2047, 131.0 + (i & 1023) * 1e-3, 43.0 - (i & 511) * 1e-3, 512, true,
                                  15.62 + (i & 255));
        // Keeps the result live so the call is not optimised away.
        benchmark::DoNotOptimize(end);
        ++i;
    }
}
BENCHMARK(BM_AscFormatLine);

}  // namespace
