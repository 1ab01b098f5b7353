// Vector sets on a realistic NOAA-19 swath over the Sea of Japan (2048 x 6000): projecting and drawing the
// cities file and a set of 1000 polylines of 100 points each (100k points), on the 8-bit index canvas of a
// saved image and on an antialiased cairo surface as the view draws.
#include <benchmark/benchmark.h>

#include <cairo.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "render/Palette.h"
#include "render/VecRender.h"
#include "render/VecSet.h"
#include "satdata/StationFileWriter.h"
#include "satdata/SwathGeoCoord.h"

namespace {

constexpr int kWidth = 2048;
constexpr int kLines = 6000;

// Colors gives the palette rules for vector objects: reserved slots 0 to 15 take
// GetReservedColor(0..15) and out-of-range uses reserved colour 14. Both ReadVecFile and
// FreshVecObject take it, so the cities and the random lines share these colours.
VEC_COLORS Colors()
{
    VEC_COLORS c;
    for (int i = 0; i < 16; ++i) c.reserved[static_cast<std::size_t>(i)] = GetReservedColor(i);
    c.outOfRange = GetReservedColor(14);
    return c;
}

struct Scene {
    std::vector<std::uint8_t> header;
    std::unique_ptr<COneChannelGeoCoord> geo;
    VECTOR_SET cities;
    VECTOR_SET lines;
    pelisk::CIndexCanvas canvas;
};

Scene& TheScene()
{
    // The lambda runs only once, on the first call, and the scene is never deleted, so every
    // benchmark shares one geo converter, one canvas and both sets. When a step fails, the lambda
    // returns a partly filled scene rather than throwing, and Ready turns that into a skip.
    static Scene* scene = [] {
        auto* s = new Scene;
        std::ifstream in(std::string(PELISK_SOURCE_DIR) + "/tests/reference/noaa19.tle");
        std::stringstream text;
        text << in.rdbuf();
        STATION_FILE_SPEC spec;
        spec.kind = DATA_KIND_SWATH;
        spec.width = kWidth;
        spec.height = kLines;
        spec.year = 2012;
        spec.dayOfYear = 346;
        // 16 h 20 min is 58,800 s, which is 58,800,000 ms after midnight.
        spec.dayTimeMs = (16 * 3600 + 20 * 60) * 1000;
        // A missing or unreadable TLE file leaves geo null, and the rest of the scene stays empty.
        if (!ParseTwoLineElements(text.str(), spec.orbit)) return s;
        s->header = BuildStationHeader(spec);
        s->geo = std::make_unique<COneChannelGeoCoord>(ONE_CHANNEL_HEADER(s->header.data()));
        if (!s->geo->IsUsable()) return s;
        ReadVecFile(s->cities, std::string(PELISK_SOURCE_DIR) + "/data/_cities.vec", Colors());
        // Random walks inside the swath, placed by the swath's own positions.
        std::mt19937 rng(7);
        // Starts stay 50 pixels away from every edge. Each step moves up to 6 pixels along each
        // axis.
        std::uniform_real_distribution<double> startX(50, kWidth - 50), startY(50, kLines - 50), step(-6, 6);
        for (int i = 0; i < 1000; ++i) {
            VEC_OBJECT o = FreshVecObject(Colors());
            o.type = VEC_TYPE_POLYLINE;
            o.isFilled = 0;
            o.width = 2;
            o.color = GetReservedColor(i % 16);
            double x = startX(rng), y = startY(rng);
            for (int k = 0; k < 100; ++k) {
                double ll[2];
                // A pixel with no geo position is dropped, so a polyline can hold fewer than 100
                // points. PointsOf counts the points that were actually kept.
                if (s->geo->PixelToGeo(ll, x, y)) o.geoPoints.push_back(C2DPoint(ll[0], ll[1]));
                x = std::clamp(x + step(rng), 0.0, kWidth - 1.0);
                y = std::clamp(y + step(rng), 0.0, kLines - 1.0);
            }
            s->lines.objects.push_back(std::move(o));
        }
        s->canvas.Create(kWidth, kLines);
        for (int i = 0; i < 16; ++i) {
            const COLORREF c = GetReservedColor(i);
            // The 16 reserved colours fill palette indices 240..255. A COLORREF holds red in its
            // low byte, then green, then blue. For example, 0x00FF8040 gives r=0x40, g=0x80,
            // b=0xFF.
            s->canvas.Palette()[static_cast<std::size_t>(240 + i)] = pelisk::PaletteRgb{
                std::uint8_t(c & 0xFF), std::uint8_t((c >> 8) & 0xFF), std::uint8_t((c >> 16) & 0xFF)};
        }
        return s;
    }();
    return *scene;
}

bool Ready(benchmark::State& state)
{
    Scene& s = TheScene();
    // geo is null when the TLE could not be parsed; it is unusable when the swath cannot be
    // located.
    if (!s.geo || !s.geo->IsUsable()) {
        state.SkipWithError("the NOAA-19 swath cannot be located (tests/reference/noaa19.tle)");
        return false;
    }
    return true;
}

// Arg(0) selects the cities and any other value selects the random lines.
VECTOR_SET& SetOf(Scene& s, int which) { return which == 0 ? s.cities : s.lines; }

// The count of geo points makes SetItemsProcessed report points per second. For the lines set this
// is at most 1000 × 100 = 100,000.
std::size_t PointsOf(const VECTOR_SET& set)
{
    std::size_t n = 0;
    for (const auto& o : set.objects) n += o.geoPoints.size();
    return n;
}

// Projection of every point through the swath converter.
void BM_Project(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    VECTOR_SET& set = SetOf(s, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Each iteration projects every point of the set again.
        benchmark::DoNotOptimize(ProjectVectorSet(set, s.geo.get(), nullptr, 1.0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PointsOf(set)));
}
BENCHMARK(BM_Project)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

// Drawing an already projected set onto the index canvas of a saved image (smoothing off).
void BM_DrawIndexCanvas(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    VECTOR_SET& set = SetOf(s, static_cast<int>(state.range(0)));
    // The set is projected once, before the timed loop, so the timing covers drawing only.
    ProjectVectorSet(set, s.geo.get(), nullptr, 1.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DrawVectorSet(s.canvas, s.geo.get(), 1.0, nullptr, set));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PointsOf(set)));
}
BENCHMARK(BM_DrawIndexCanvas)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

// Drawing onto an antialiased ARGB surface of the same size, as the view draws.
void BM_DrawCairoSmooth(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    VECTOR_SET& set = SetOf(s, static_cast<int>(state.range(0)));
    ProjectVectorSet(set, s.geo.get(), nullptr, 1.0);
    // The surface has the swath's full size and is created outside the timing. Every iteration
    // draws over it again without clearing.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kLines);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DrawVectorSet(cr, s.geo.get(), 1, 1.0, nullptr, set));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PointsOf(set)));
}
BENCHMARK(BM_DrawCairoSmooth)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

// A zoom change: projection and drawing together, alternating between two zooms.
void BM_ZoomAndDraw(benchmark::State& state)
{
    if (!Ready(state)) return;
    Scene& s = TheScene();
    VECTOR_SET& set = SetOf(s, static_cast<int>(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        // The zoom alternates 1.0, 0.5, 1.0 and so on, so each call sees a different zoom from the
        // previous one. No ProjectVectorSet call comes first here, so the timed call carries the
        // whole cost of a zoom change.
        flip = !flip;
        benchmark::DoNotOptimize(DrawVectorSet(s.canvas, s.geo.get(), flip ? 1.0 : 0.5, nullptr, set));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PointsOf(set)));
}
BENCHMARK(BM_ZoomAndDraw)->Arg(0)->Arg(1)->ArgName("lines")->Unit(benchmark::kMillisecond);

}  // namespace
