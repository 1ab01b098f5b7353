// Our JPEG, PNG and TIFF encoders against a plain C use of the same libraries with the same settings (the
// floor), on a 2048 x 6000 swath-sized picture written to memory. Ours should stay within 10% of the floor.
#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

namespace {

// 2048 x 6000 is 12,288,000 pixels per encode, the figure behind every Mpix/s counter.
constexpr std::uint32_t kWidth = 2048;
constexpr std::uint32_t kHeight = 6000;

// A swath-like field: smooth large-scale structure, scan-line texture and a little noise.
double Field(std::uint32_t x, std::uint32_t y, int channel)
{
    // s is the slow large-scale variation and t a short-period diagonal ripple. Channel offsets
    // make the three channels differ.
    const double s = std::sin(x * 0.004 + channel) * std::cos(y * 0.0025 - channel * 0.7);
    const double t = std::sin((x + 3 * y) * 0.03 + channel * 1.3);
    // The unsigned multiplications wrap modulo 2^32. The shifts and multiply mix the bits so that
    // h % 17 - 8 below is a repeatable noise term from -8 to 8.
    std::uint32_t h = x * 2654435761u ^ (y + 1u) * 40503u ^ std::uint32_t(channel) * 97u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // The sum can reach roughly 128-118 = 10 below 0 at the low end and 128+118 = 246 at the high
    // end, give or take the noise. Every use goes through Clamp.
    return 128 + 90 * s + 20 * t + double(h % 17) - 8;
}

std::uint8_t Clamp(double v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

struct Pictures {
    // Picture row 0 is stored in raster row kHeight-1.
    CRaster colour;                   // 24-bit, stored blue, green, red, bottom-up
    CRaster indexed;                  // 8-bit with a colour palette
    std::vector<std::uint8_t> rgb;    // the same colour picture as a C program holds it: top-down RGB
    std::vector<std::uint8_t> index;  // top-down indexes
    png_color palette[256];
    // TIFF colour map layout: 256 reds, then 256 greens, then 256 blues, each as a 16-bit value.
    std::uint16_t colourMap[3 * 256];

    // Writes each pixel into both our rasters and the plain C buffers, so ours and the floors
    // compress identical content.
    Pictures()
    {
        colour.Create(kWidth, kHeight, 24, 0);
        indexed.Create(kWidth, kHeight, 8, 0);
        rgb.resize(std::size_t(kWidth) * kHeight * 3);
        index.resize(std::size_t(kWidth) * kHeight);
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto r = std::uint8_t(i), g = std::uint8_t(255 - i), b = std::uint8_t((i * 3) & 255);
            indexed.SetPaletteColor(i, r, g, b);
            palette[i] = {r, g, b};
            // Multiplying by 257 widens 8 bits to 16 bits: 1 becomes 257, and 255 becomes 65535.
            colourMap[i] = std::uint16_t(r * 257);
            colourMap[256 + i] = std::uint16_t(g * 257);
            colourMap[512 + i] = std::uint16_t(b * 257);
        }
        for (std::uint32_t py = 0; py < kHeight; ++py) {
            // The rasters are bottom-up, so picture row py goes to raster row kHeight-1-py; for
            // example, py = 0 lands in row 5999.
            std::uint8_t* c = colour.GetRowPointer(kHeight - 1 - py);
            std::uint8_t* p = indexed.GetRowPointer(kHeight - 1 - py);
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const std::size_t at = std::size_t(py) * kWidth + x;
                for (int ch = 0; ch < 3; ++ch) {
                    const std::uint8_t v = Clamp(Field(x, py, ch));
                    rgb[at * 3 + std::size_t(ch)] = v;
                    // Channel 0 (red) goes to byte 2 and channel 2 (blue) to byte 0, giving the
                    // blue, green, red order.
                    c[3 * x + 2 - std::uint32_t(ch)] = v;
                }
                // The indexed picture reuses the red channel's field value as the palette index.
                index[at] = Clamp(Field(x, py, 0));
                p[x] = index[at];
            }
        }
    }
};

Pictures& Data()
{
    static Pictures pictures;
    return pictures;
}

// Encodes into a fresh memory stream each iteration and keeps the last size. The
// iteration-invariant rate counter divides 12.288 megapixels per iteration by the time taken.
void Ours(benchmark::State& state, CRaster& image, ImageFormatId id)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        CMemStream out;
        out.OpenEmpty();
        if (!image.Encode(&out, id)) state.SkipWithError(image.GetLastErrorText());
        bytes = std::size_t(out.Size());
        benchmark::DoNotOptimize(out.GetDataPointer());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// --- floors: the libraries called directly, writing to a growing memory buffer

struct Sink {
    std::vector<std::uint8_t> data;
    std::size_t position = 0;
    void Put(const void* p, std::size_t n)
    {
        // Put writes at position, which a seek may have moved below the end. With position 10,
        // size 100 and n = 8, it overwrites bytes 10..17 without growing the buffer.
        if (position + n > data.size()) data.resize(position + n);
        std::memcpy(data.data() + position, p, n);
        position += n;
    }
};

void FloorJpeg(benchmark::State& state)
{
    Pictures& d = Data();
    std::size_t bytes = 0;
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // libjpeg allocates and grows the output buffer, and stores its final address and length
        // in buffer and size. Hence the free after destroying the compressor.
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, FALSE);
        // jpeg_set_defaults turns RGB input into YCbCr with component 0 as luma. Sampling it at 2
        // x 2 against the chroma's 1 x 1 gives 4:2:0.
        cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
        // Unit 1 means dots per inch, so this records 96 dpi.
        cinfo.density_unit = 1;
        cinfo.X_density = cinfo.Y_density = 96;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < kHeight) {
            // Takes the row libjpeg expects next, one row per call, from the top-down RGB buffer.
            JSAMPROW row = d.rgb.data() + std::size_t(cinfo.next_scanline) * kWidth * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        bytes = size;
        std::free(buffer);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// libpng hands each chunk of output here, and the io pointer set by png_set_write_fn leads back to
// the Sink.
void PngWrite(png_structp png, png_bytep p, std::size_t n) { static_cast<Sink*>(png_get_io_ptr(png))->Put(p, n); }
// Nothing to flush in a memory buffer.
void PngFlush(png_structp) {}

void FloorPng(benchmark::State& state)
{
    Pictures& d = Data();
    std::size_t bytes = 0;
    for (auto _ : state) {
        Sink sink;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // libpng long-jumps back here on an error. The break leaves the timing loop.
        if (setjmp(png_jmpbuf(png))) {
            state.SkipWithError("libpng");
            break;
        }
        png_set_write_fn(png, &sink, PngWrite, PngFlush);
        png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, d.palette, 256);
        png_color_16 background{};
        background.red = background.green = background.blue = 255;
        png_set_bKGD(png, info, &background);
        // 3780 pixels per metre is about 96 dpi, since 96 / 0.0254 ≈ 3779.5, matching the JPEG and
        // TIFF density.
        png_set_pHYs(png, info, 3780, 3780, PNG_RESOLUTION_METER);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < kHeight; ++y) png_write_row(png, d.index.data() + std::size_t(y) * kWidth);
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        // Nothing seeks the PNG writer back, so the write position is the output length.
        bytes = sink.position;
    }
    state.counters["bytes"] = double(bytes);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// The TIFF is only written, so reads return 0 bytes.
tmsize_t TiffRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t TiffWrite(thandle_t h, void* p, tmsize_t n)
{
    // Returning n tells libtiff the whole block was written. A shorter return would count as a
    // write error.
    static_cast<Sink*>(h)->Put(p, std::size_t(n));
    return n;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence)
{
    Sink* s = static_cast<Sink*>(h);
    // SEEK_END counts from the buffer's size. Seeking past the end only moves position, and the
    // next Put grows the buffer.
    if (whence == SEEK_SET)
        s->position = std::size_t(off);
    else if (whence == SEEK_CUR)
        s->position += std::size_t(off);
    else
        s->position = s->data.size() + std::size_t(off);
    return s->position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<Sink*>(h)->data.size(); }
// Returning 0 means no memory mapping, so libtiff uses the read and write callbacks.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

void FloorTiff(benchmark::State& state)
{
    Pictures& d = Data();
    std::size_t bytes = 0;
    // Allocated once outside the loop so that the copy per row, not an allocation, is what the
    // loop adds.
    std::vector<std::uint8_t> line(kWidth);
    for (auto _ : state) {
        Sink sink;
        TIFF* tif =
            TIFFClientOpen("floor", "w", &sink, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap, TiffUnmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // An estimate of -1 leaves the strip height to libtiff's default choice.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, std::uint32_t(-1)));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
        TIFFSetField(tif, TIFFTAG_COLORMAP, d.colourMap, d.colourMap + 256, d.colourMap + 512);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // The horizontal predictor stores each sample as a difference from its left neighbour
        // before LZW compresses it.
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            // the predictor works in the buffer it is given
            std::memcpy(line.data(), d.index.data() + std::size_t(y) * kWidth, kWidth);
            // The last argument is sample plane 0, the only plane under PLANARCONFIG_CONTIG.
            TIFFWriteScanline(tif, line.data(), y, 0);
        }
        // Closing writes the last strip and the directory. The sink is complete only after this
        // call.
        TIFFClose(tif);
        // The size, not position, is the length, because libtiff seeks back to patch offsets after
        // writing the data.
        bytes = sink.data.size();
    }
    state.counters["bytes"] = double(bytes);
    state.counters["Mpix/s"] =
        benchmark::Counter(double(kWidth) * kHeight * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
}

// JPEG gets the 24-bit picture, and PNG and TIFF get the indexed one, matching the input each
// floor compresses.
void OursJpeg(benchmark::State& state) { Ours(state, Data().colour, kFormatJpeg); }
void OursPng(benchmark::State& state) { Ours(state, Data().indexed, kFormatPng); }
void OursTiff(benchmark::State& state) { Ours(state, Data().indexed, kFormatTiff); }

}  // namespace

BENCHMARK(FloorJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(OursJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorPng)->Unit(benchmark::kMillisecond);
BENCHMARK(OursPng)->Unit(benchmark::kMillisecond);
BENCHMARK(FloorTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(OursTiff)->Unit(benchmark::kMillisecond);
