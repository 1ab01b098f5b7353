// Encoding a 2048 x 6000 8-bit paletted image as BMP, the size of a rendered swath.
#include <benchmark/benchmark.h>

#include "raster/Raster.h"
#include "raster/Stream.h"

namespace {

// Fills the 256-entry palette with a ramp and the pixels with a pattern mixing x, y and x*y,
// truncated to 8 bits, so rows differ.
void FillSwath(CRaster& image)
{
    for (std::uint32_t i = 0; i < 256; ++i)
        image.SetPaletteColor(i, std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3));
    for (std::uint32_t y = 0; y < image.GetHeight(); ++y) {
        std::uint8_t* row = image.GetRowPointer(y);
        for (std::uint32_t x = 0; x < image.GetWidth(); ++x) row[x] = std::uint8_t(x * 7 + y * 13 + ((x * y) >> 5));
    }
}

void BM_EncodeBmp8(benchmark::State& state)
{
    CRaster image;
    image.Create(2048, 6000, 8, 0);
    FillSwath(image);
    for (auto _ : state) {
        CMemStream out;
        out.OpenEmpty();
        // A failed encode marks the run as skipped with the raster's own error text.
        if (!image.Encode(&out, kFormatBmp)) state.SkipWithError(image.GetLastErrorText());
        benchmark::DoNotOptimize(out.GetDataPointer());
    }
    // Throughput counts the image's packed DIB size once per iteration.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.GetPackedDibSize()));
}
BENCHMARK(BM_EncodeBmp8)->Unit(benchmark::kMillisecond);

void BM_EncodeBmp8ToFile(benchmark::State& state)
{
    CRaster image;
    image.Create(2048, 6000, 8, 0);
    FillSwath(image);
    for (auto _ : state) {
        // The file tmpfile makes is removed when it is closed, so the iterations leave nothing
        // behind.
        std::FILE* f = std::tmpfile();
        if (!f || !image.EncodeToStream(f, kFormatBmp)) state.SkipWithError("encode failed");
        if (f) std::fclose(f);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(image.GetPackedDibSize()));
}
BENCHMARK(BM_EncodeBmp8ToFile)->Unit(benchmark::kMillisecond);

}  // namespace
