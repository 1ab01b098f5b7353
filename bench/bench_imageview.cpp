// Painting a full client area of a large swath image through the palette at several zooms.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "imageview/ViewPainter.h"
#include "raster/Raster.h"

namespace {

// Built once on first call and shared by every zoom argument, so the 2048 x 6000 fill happens
// before the first timed loop rather than inside it.
const CRaster& SwathImage()
{
    static std::unique_ptr<CRaster> image = [] {
        auto r = std::make_unique<CRaster>(2048, 6000, 8, kFormatNone);
        // Palette entry i is (i, i/2, 255-i); for example, index 200 gives red 200, green 100 and
        // blue 55.
        for (std::uint32_t i = 0; i < 256; ++i)
            r->SetPaletteColor(i, std::uint8_t(i), std::uint8_t(i / 2), std::uint8_t(255 - i));
        for (std::uint32_t y = 0; y < 6000; ++y) {
            std::uint8_t* row = r->GetRowPointer(y);
            // The low byte of x XOR y; for example, x=3 and y=5 give 6.
            for (std::uint32_t x = 0; x < 2048; ++x) row[x] = std::uint8_t((x ^ y) & 0xFF);
        }
        return r;
    }();
    return *image;
}

void BM_PaintClientArea(benchmark::State& state)
{
    const double zoom = double(state.range(0)) / 100.0;
    const CRaster& image = SwathImage();
    // The whole image scaled by the zoom: 25 gives 512 x 1500, and 750 gives 15360 x 45000.
    const SIZE display{std::int32_t(zoom * 2048), std::int32_t(zoom * 6000)};
    const RECT client{0, 0, 1600, 1000};
    // Somewhere in the middle of the image, as a user scrolled there.
    RECT target = client;
    // Centres the 1600 x 1000 window on the scaled image, clamped at 0. At zoom 0.25, sx = max(0,
    // 256-800) = 0 and sy = 750-500 = 250.
    const std::int32_t sx = std::max(0, display.cx / 2 - 800), sy = std::max(0, display.cy / 2 - 500);
    OffsetRect(target, sx, sy);
    // One 32-bit pixel per client pixel, 1600 x 1000. The row stride passed below is the client
    // width.
    std::vector<std::uint32_t> pixels(std::size_t(RectWidth(client)) * RectHeight(client));
    for (auto _ : state) {
        PaintImageRegion(image, zoom, POINT{0, 0}, display, target, 0xABABAB, pixels.data(), RectWidth(client));
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(pixels.size()));
}

}  // namespace

// Each argument is the zoom in percent, divided by 100 in BM_PaintClientArea.
BENCHMARK(BM_PaintClientArea)->Arg(25)->Arg(100)->Arg(750)->Unit(benchmark::kMillisecond);
