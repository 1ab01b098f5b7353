// Encoding a 2048 x 6000 8-bit paletted picture, the size of a rendered swath, as TGA, PCX and GIF (each
// GIF compressor) into memory, so that only the encoders are timed.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "raster/CodecGif.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

namespace {

constexpr std::uint32_t kWidth = 2048;
constexpr std::uint32_t kHeight = 6000;

// A smooth field with a little noise, like calibrated channel data, and flat stretches, like masked or
// off-swath areas, on every fifth band of rows.
const CRaster& Picture()
{
    static CRaster* image = [] {
        auto* im = new CRaster;
        im->Create(kWidth, kHeight, 8, 0);
        std::uint8_t red[256], green[256], blue[256];
        for (int i = 0; i < 256; ++i) {
            red[i] = std::uint8_t(i);
            green[i] = std::uint8_t(255 - i);
            blue[i] = std::uint8_t((i * 3) & 255);
        }
        im->SetPaletteChannels(256, red, green, blue);
        std::uint32_t seed = 1;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            std::uint8_t* row = im->GetRowPointer(y);
            const bool flat = (y / 200) % 5 == 4;
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                row[x] = flat ? 240 : std::uint8_t((x / 16 + y / 32 + (seed >> 30)) % 200);
            }
        }
        return im;
    }();
    return *image;
}

void Encode(benchmark::State& state, ImageFormatId format, std::uint32_t gifOption)
{
    CRaster image;
    image.ShareDataOf(&Picture());
    image.SetCodecOption(gifOption, kFormatGif);
    CMemStream out;
    out.OpenEmpty();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        out.Seek(0, 0);
        if (!image.Encode(&out, format)) state.SkipWithError(image.GetLastErrorText());
        bytes = out.Tell();
        benchmark::DoNotOptimize(out.GetDataPointer());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kWidth * kHeight);
    state.counters["file_MB"] = double(bytes) / 1e6;
}

void BM_EncodeTga(benchmark::State& state) { Encode(state, kFormatTga, 0); }
void BM_EncodePcx(benchmark::State& state) { Encode(state, kFormatPcx, 0); }
void BM_EncodeGifLzw(benchmark::State& state) { Encode(state, kFormatGif, 0); }
void BM_EncodeGifRuns(benchmark::State& state) { Encode(state, kFormatGif, CRasterGIF::kOptionRuns); }
void BM_EncodeGifLiteral(benchmark::State& state) { Encode(state, kFormatGif, CRasterGIF::kOptionLiteral); }

}  // namespace

BENCHMARK(BM_EncodeTga)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePcx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGifLzw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGifRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeGifLiteral)->Unit(benchmark::kMillisecond);
