// Swath geolocation speed: integer PixelToGeo over a whole 2048 x 6000 swath row by row (the way overlays
// and conversions walk an image), GeoToPixel over a grid of positions, and the converter's construction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
#include "satdata/SwathGeoCoord.h"

namespace {

constexpr int kWidth = 2048;
constexpr int kLines = 6000;

// NOAA-19, public element set of 10 December 2012 (tests/reference/noaa19.tle), a descending pass over the
// Sea of Japan on 11 December 2012 at 16:24:50.
std::vector<std::uint8_t> Noaa19Header(int lines)
{
    // Degrees to radians, pi / 180.
    constexpr double deg = 0.017453292519943295;
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_SWATH;
    s.width = kWidth;
    s.height = lines;
    s.year = 2012;
    s.dayOfYear = 346;
    // 16:24:50 gives (57600 + 1440 + 50) * 1000 = 59,090,000 ms.
    s.dayTimeMs = (16 * 3600 + 24 * 60 + 50) * 1000;
    s.satelliteName = "NOAA 19";
    s.satelliteId = 33591;
    s.orbit.epochYear = 2012;
    s.orbit.epochDay = 345.45213434;
    // Revolutions per day to radians per minute, as the header expects.
    s.orbit.meanMotion = 14.11432063 * 6.283185307179586 / 1440.0;
    s.orbit.bstar = 0.24004e-3;
    s.orbit.inclination = 98.8821 * deg;
    s.orbit.raan = 283.2036 * deg;
    s.orbit.eccentricity = 0.0013384;
    s.orbit.argPerigee = 242.4835 * deg;
    s.orbit.meanAnomaly = 117.4960 * deg;
    return BuildStationHeader(s);
}

void BM_SwathPixelToGeoRows(benchmark::State& state)
{
    const std::vector<std::uint8_t> header = Noaa19Header(kLines);
    // The header vector stays in scope for the whole function while geo is built from its bytes.
    COneChannelGeoCoord geo{ONE_CHANNEL_HEADER(header.data())};
    double out[2];
    for (auto _ : state) {
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x) benchmark::DoNotOptimize(geo.PixelToGeo(out, x, y));
    }
    // One item per pixel: 12,288,000 per iteration.
    state.SetItemsProcessed(state.iterations() * int64_t{kWidth} * kLines);
}
BENCHMARK(BM_SwathPixelToGeoRows)->Unit(benchmark::kMillisecond);

// Positions of every 8th pixel, visited by latitude rows like a grid or coast overlay walking parallels.
void BM_SwathGeoToPixelGrid(benchmark::State& state)
{
    const std::vector<std::uint8_t> header = Noaa19Header(kLines);
    COneChannelGeoCoord geo{ONE_CHANNEL_HEADER(header.data())};
    double corner[4][2];
    // The lookup box spans the extremes of the four corner positions. Some of its points can fall
    // outside the swath, where GeoToPixel may return null; those points are not counted in found.
    geo.PixelToGeo(corner[0], 0, 0);
    geo.PixelToGeo(corner[1], kWidth - 1, 0);
    geo.PixelToGeo(corner[2], 0, kLines - 1);
    geo.PixelToGeo(corner[3], kWidth - 1, kLines - 1);
    double lonMin = 1e9, lonMax = -1e9, latMin = 1e9, latMax = -1e9;
    for (auto& c : corner) {
        lonMin = std::min(lonMin, c[0]);
        lonMax = std::max(lonMax, c[0]);
        latMin = std::min(latMin, c[1]);
        latMax = std::max(latMax, c[1]);
    }
    // 750 latitude rows by 256 longitude columns, so 192,000 lookups per iteration.
    constexpr int kRows = kLines / 8, kCols = kWidth / 8;
    int64_t found = 0;
    double out[2];
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            // i runs up to kRows - 1, so the first and last rows land exactly on latMin and
            // latMax.
            const double lat = latMin + (latMax - latMin) * i / (kRows - 1);
            for (int j = 0; j < kCols; ++j) {
                const double lon = lonMin + (lonMax - lonMin) * j / (kCols - 1);
                found += geo.GeoToPixel(out, lon, lat) != nullptr;
            }
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * int64_t{kRows} * kCols);
    // found accumulates over all iterations, so dividing by iterations times lookups gives the
    // share that resolved to a pixel.
    state.counters["inside"] = static_cast<double>(found) / (static_cast<double>(state.iterations()) * kRows * kCols);
}
BENCHMARK(BM_SwathGeoToPixelGrid)->Unit(benchmark::kMillisecond);

void BM_SwathConverterConstruction(benchmark::State& state)
{
    const std::vector<std::uint8_t> header = Noaa19Header(kLines);
    for (auto _ : state) {
        // Each iteration builds a new converter from the same header bytes. Items are counted as
        // scan lines, kLines per construction.
        COneChannelGeoCoord geo{ONE_CHANNEL_HEADER(header.data())};
        benchmark::DoNotOptimize(geo.IsUsable());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kLines});
}
BENCHMARK(BM_SwathConverterConstruction)->Unit(benchmark::kMillisecond);

void BM_MercatorGeoToPixel(benchmark::State& state)
{
    PROJECTION_PARAMS p;
    constexpr double deg = 0.017453292519943295;
    MakeProjectionParams(128 * deg, 33 * deg, 14 * deg, 12 * deg, 0.02 * deg, 0.02 * deg, 1, &p);
    double out[2];
    int64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            for (int j = 0; j < 100; ++j) {
                benchmark::DoNotOptimize(GridGeoToPixel(p, 800, out, 128 + 0.014 * i, 33 + 0.12 * j));
                ++n;
            }
    }
    // n counts every call across all iterations, 100,000 per iteration.
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_MercatorGeoToPixel);

}  // namespace
