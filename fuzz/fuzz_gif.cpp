// GIF encoder on images and options built from the input: size, depth, compressor, transparency, alpha,
// frames and pixels. The first image of every paletted output is decoded again by a strict LZW reader and
// must give back exactly the pixels written, whichever compressor wrote it, and so must the library's own
// decoder (the strict reader also checks what a lenient decoder accepts: code widths and clears).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "raster/CodecGif.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

void Fill(CRaster& image, Input& in, uint32_t entries)
{
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    for (uint32_t i = 0; i < entries; ++i) image.SetPaletteColor(i, in.Next(), in.Next(), in.Next());
    // Runs of one value and single values, both taken from the input, exercise the run-length coder.
    uint8_t value = 0;
    uint32_t left = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            if (left == 0) {
                const uint8_t b = in.Next();
                value = in.Next();
                left = (b & 0x80) ? 1u + (b & 0x7F) * 3u : 1u;
            }
            --left;
            if (image.IsIndexed()) {
                image.SetPixelIndex(int32_t(x), int32_t(y), uint8_t(value % entries));
            } else {
                uint8_t* p = image.GetRowPointer(y) + x * 3;
                p[0] = value;
                p[1] = uint8_t(value * 3);
                p[2] = uint8_t(value ^ 0x5A);
            }
        }
}

// Decodes the data sub-blocks at `pos`; false on any structural fault.
bool DecodeImageData(const std::vector<uint8_t>& f, size_t pos, int minCodeSize, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> data;
    for (;;) {
        if (pos >= f.size()) return false;
        const size_t n = f[pos++];
        if (n == 0) break;
        if (pos + n > f.size()) return false;
        data.insert(data.end(), f.begin() + std::ptrdiff_t(pos), f.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    }
    const int clear = 1 << minCodeSize, end = clear + 1;
    int width = minCodeSize + 1, next = clear + 2, prev = -1;
    std::vector<int> prefix(4096, -1);
    std::vector<uint8_t> suffix(4096), first(4096), stack;
    for (int i = 0; i < clear; ++i) suffix[size_t(i)] = first[size_t(i)] = uint8_t(i);
    size_t bit = 0;
    for (;;) {
        if (bit + size_t(width) > data.size() * 8) return false;
        int code = 0;
        for (int b = 0; b < width; ++b, ++bit) code |= ((data[bit / 8] >> (bit % 8)) & 1) << b;
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            continue;
        }
        if (code == end) return true;
        if (code > next || (code == next && prev < 0) || (prev < 0 && code >= clear)) return false;
        int c = code == next ? prev : code;
        stack.clear();
        if (code == next) stack.push_back(first[size_t(prev)]);
        while (c >= clear) {
            stack.push_back(suffix[size_t(c)]);
            c = prefix[size_t(c)];
        }
        stack.push_back(uint8_t(c));
        out.insert(out.end(), stack.rbegin(), stack.rend());
        if (prev >= 0 && next < 4096) {
            prefix[size_t(next)] = prev;
            suffix[size_t(next)] = stack.back();
            first[size_t(next)] = first[size_t(prev)];
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        prev = code;
    }
}

void CheckSingleImage(const CRaster& image, const std::vector<uint8_t>& f)
{
    const uint32_t entries = image.GetPaletteEntryCount();
    size_t pos = 13 + size_t(entries) * 3 + 8;  // header, global table, control extension
    if (f.size() < pos + 10 || f[pos] != 0x2C) __builtin_trap();
    pos += 10;
    const int codeSize = f[pos++];
    std::vector<uint8_t> pixels;
    if (!DecodeImageData(f, pos, codeSize, pixels)) __builtin_trap();
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    if (pixels.size() != size_t(w) * h) __builtin_trap();
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x)
            if (pixels[size_t(r) * w + x] != image.GetPixelIndex(int32_t(x), int32_t(h - 1 - r))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const uint32_t w = 1 + in.Next() % 96;
    const uint32_t h = 1 + in.Next() % 64;
    static const uint32_t kDepths[] = {1, 4, 8, 24};
    const uint8_t shape = in.Next();
    const uint32_t bpp = kDepths[shape & 3];
    const uint32_t option = (shape >> 2) % 3;
    const bool transparent = (shape & 0x10) != 0;
    const bool alpha = (shape & 0x20) != 0;
    const int32_t frames = (shape & 0x40) ? 2 + in.Next() % 3 : 0;

    CRaster image;
    if (!image.Create(w, h, bpp, 0)) return 0;
    const uint32_t entries = image.GetPaletteEntryCount();
    Fill(image, in, entries);
    image.SetCodecOption(option, kFormatGif);
    if (transparent) image.SetBackgroundIndex(in.Next());
    if (alpha && bpp == 24) image.CreateAlpha();
    image.SetGifDisposal(in.Next());

    if (frames > 0 && bpp <= 8) {
        auto** list = static_cast<CRaster**>(std::calloc(size_t(frames), sizeof(CRaster*)));
        for (int32_t i = 0; i < frames; ++i) {
            const uint8_t b = in.Next();
            if (b == 0xFF) continue;  // a missing frame must be refused, not followed
            list[i] = new CRaster(kFormatGif);
            list[i]->Create(1 + b % 40, 1 + in.Next() % 30, (b & 0x40) ? 4 : 8, 0);
            Fill(*list[i], in, list[i]->GetPaletteEntryCount());
            list[i]->SetFrameOffset(in.Next(), in.Next());
            list[i]->SetCodecOption(in.Next() % 3, kFormatGif);
        }
        image.SetFrames(list, frames);
    }

    CMemStream out;
    out.OpenEmpty();
    const bool ok = image.Encode(&out, kFormatGif);
    if (!ok && frames == 0) __builtin_trap();  // a single image within the size limits always encodes
    if (ok && frames == 0 && bpp <= 8) {
        const uint8_t* p = out.GetDataPointer();
        CheckSingleImage(image, std::vector<uint8_t>(p, p + out.Size()));
        // The library's own decoder gives the same pixels back.
        out.Seek(0, 0);
        CRaster back;
        if (!back.Decode(&out, kFormatGif) || back.GetWidth() != w || back.GetHeight() != h) __builtin_trap();
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (back.GetPixelIndex(int32_t(x), int32_t(y)) != image.GetPixelIndex(int32_t(x), int32_t(y)))
                    __builtin_trap();
    }
    return 0;
}
