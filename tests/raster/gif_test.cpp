// GIF encoder: byte layout, the three compressors against independent decoders, tiles, frames, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "raster/CodecGif.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;
using testsupport::RunCommand;
using testsupport::WriteFile;

namespace {

// A strict reader of what the encoder writes, used to check the stream's structure: sub-block sizes,
// code widths and clears, besides the pixels.
struct GifImage {
    // Position and size from the image descriptor, read as little-endian 16-bit fields the way GIF
    // stores them.
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    std::uint8_t flags = 0;
    Bytes localTable;
    // The minimum code size byte that comes before the image data; DecodeLzw derives the clear
    // code from it as 1 << codeSize.
    int codeSize = 0;
    Bytes indexes;
    // The widest code DecodeLzw read and how many clear codes it met, so tests can check the
    // 12-bit limit and that the table was reset.
    int maxCodeWidth = 0;
    int clears = 0;
    // Length of each data sub-block in order, not counting the zero-length terminator.
    std::vector<std::size_t> blockSizes;
};

// One extension block: the label byte after 0x21 and its sub-blocks joined into one buffer.
struct GifExtension {
    std::uint8_t label = 0;
    Bytes data;
};

// flags is the packed byte of the logical screen descriptor. error stays empty only for a
// well-formed stream.
struct GifFile {
    std::uint16_t w = 0, h = 0;
    std::uint8_t flags = 0;
    Bytes globalTable;
    std::vector<GifExtension> extensions;
    std::vector<GifImage> images;
    // Set only when 0x3B is reached, so a stream can have trailer true and still carry an error,
    // for example bytes after the trailer.
    bool trailer = false;
    std::string error;
};

// Appends each sub-block's payload to data and leaves pos just past the zero terminator. It
// returns false if the buffer ends before the terminator or if a block's length runs past the end.
// Example: 02 AA BB 00 adds AA BB, records size 2 and moves pos on by 4.
bool ReadSubBlocks(const Bytes& f, std::size_t& pos, Bytes& data, std::vector<std::size_t>* sizes)
{
    for (;;) {
        if (pos >= f.size()) return false;
        const std::size_t n = f[pos++];
        if (n == 0) return true;
        if (pos + n > f.size()) return false;
        if (sizes) sizes->push_back(n);
        data.insert(data.end(), f.begin() + std::ptrdiff_t(pos), f.begin() + std::ptrdiff_t(pos + n));
        pos += n;
    }
}

// Reads GIF's variable-width LZW. Each table entry is stored as a prefix code, a last byte
// (suffix) and the string's first byte, which lets a string be rebuilt by walking the prefix
// chain. It fails when the end code is missing, when a code is not yet defined, or when the pixel
// count is wrong.
bool DecodeLzw(const Bytes& data, int minCodeSize, std::size_t pixels, GifImage& image, std::string& error)
{
    // For minCodeSize 8: clear is 256, end is 257, the first free code is 258 and codes start 9
    // bits wide.
    const int clear = 1 << minCodeSize, end = clear + 1;
    int width = minCodeSize + 1, next = clear + 2, prev = -1;
    std::vector<int> prefix(4096, -1);
    std::vector<std::uint8_t> suffix(4096), first(4096);
    // Every root code stands for its own single index, which is both its suffix and its first
    // byte.
    for (int i = 0; i < clear; ++i) suffix[std::size_t(i)] = first[std::size_t(i)] = std::uint8_t(i);
    std::size_t bitPos = 0;
    Bytes stack;
    for (;;) {
        // A whole code must fit in the remaining bits; running out before the end code is an error
        // rather than a silent stop.
        if (bitPos + std::size_t(width) > data.size() * 8) {
            error = "data end without end code";
            return false;
        }
        int code = 0;
        // Codes are packed least significant bit first: bit b of the code comes from bit bitPos %
        // 8 of byte bitPos / 8.
        for (int b = 0; b < width; ++b, ++bitPos) code |= ((data[bitPos / 8] >> (bitPos % 8)) & 1) << b;
        image.maxCodeWidth = std::max(image.maxCodeWidth, width);
        // A clear resets the width and the next free code. Setting prev to -1 forces the following
        // code to be a root and stops it from forming a table entry.
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            prev = -1;
            ++image.clears;
            continue;
        }
        if (code == end) break;
        // Accepts only defined codes. Anything above next is rejected. next itself is valid only
        // with a previous code, because its string is prev's string plus prev's first byte. The
        // first code after a clear must be a root.
        if (code > next || (code == next && prev < 0) || (prev < 0 && code >= clear)) {
            error = "code " + std::to_string(code) + " beyond the table (" + std::to_string(next) + ")";
            return false;
        }
        // The stack builds the string backwards. For code == next, its final byte (prev's first
        // byte) is pushed first, and the walk then starts from prev.
        int c = code == next ? prev : code;
        stack.clear();
        if (code == next) stack.push_back(first[std::size_t(prev)]);
        while (c >= clear) {
            stack.push_back(suffix[std::size_t(c)]);
            c = prefix[std::size_t(c)];
        }
        // After the walk the root is at the back of the stack. It is the first byte of the decoded
        // string and becomes the suffix of the new entry.
        stack.push_back(std::uint8_t(c));
        image.indexes.insert(image.indexes.end(), stack.rbegin(), stack.rend());
        // Adds prev's string plus the current string's first byte. Once 4096 entries exist,
        // nothing more is added until a clear. The width grows when next reaches 1 << width: at
        // width 9, next 512 moves to width 10. Growth stops at 12.
        if (prev >= 0 && next < 4096) {
            prefix[std::size_t(next)] = prev;
            suffix[std::size_t(next)] = stack.back();
            first[std::size_t(next)] = first[std::size_t(prev)];
            ++next;
            if (next == (1 << width) && width < 12) ++width;
        }
        prev = code;
    }
    // Decoding must yield exactly w * h indexes; too few or too many both fail.
    if (image.indexes.size() != pixels) {
        error = "pixel count " + std::to_string(image.indexes.size()) + " instead of " + std::to_string(pixels);
        return false;
    }
    return true;
}

// Checks the signature and screen descriptor, skips the optional global table, then loops over
// 0x21 extensions, 0x2C images and the 0x3B trailer. Running out of bytes or bad sub-blocks leave
// the trailer unset and the error "truncated".
GifFile ParseGif(const Bytes& f)
{
    GifFile g;
    // 13 bytes is the 6-byte signature plus the 7-byte logical screen descriptor.
    if (f.size() < 13 || std::memcmp(f.data(), "GIF89a", 6) != 0) {
        g.error = "no GIF89a header";
        return g;
    }
    g.w = U16(f, 6);
    g.h = U16(f, 8);
    g.flags = f[10];
    std::size_t pos = 13;
    if (g.flags & 0x80) {
        // The low three bits N give 2^(N+1) entries of 3 bytes: N = 7 gives 768 bytes, N = 3 gives
        // 48, N = 0 gives 6.
        const std::size_t n = 3u << ((g.flags & 7) + 1);
        g.globalTable = Slice(f, pos, n);
        pos += n;
    }
    while (pos < f.size()) {
        const std::uint8_t b = f[pos++];
        if (b == 0x3B) {
            g.trailer = true;
            // The trailer must be the last byte of the stream.
            if (pos != f.size()) g.error = "bytes after the trailer";
            return g;
        }
        if (b == 0x21) {
            GifExtension e;
            e.label = f[pos++];
            if (!ReadSubBlocks(f, pos, e.data, nullptr)) break;
            g.extensions.push_back(e);
        } else if (b == 0x2C) {
            GifImage im;
            im.x = U16(f, pos);
            im.y = U16(f, pos + 2);
            im.w = U16(f, pos + 4);
            im.h = U16(f, pos + 6);
            // The image descriptor's 9 bytes after 0x2C are x, y, w, h and the packed flags byte,
            // whose bits mean the same as the screen flags for a local table.
            im.flags = f[pos + 8];
            pos += 9;
            if (im.flags & 0x80) {
                const std::size_t n = 3u << ((im.flags & 7) + 1);
                im.localTable = Slice(f, pos, n);
                pos += n;
            }
            im.codeSize = f[pos++];
            Bytes data;
            if (!ReadSubBlocks(f, pos, data, &im.blockSizes)) break;
            // DecodeLzw writes its message straight into g.error, and parsing stops with no
            // trailer.
            if (!DecodeLzw(data, im.codeSize, std::size_t(im.w) * im.h, im, g.error)) return g;
            g.images.push_back(im);
        } else {
            g.error = "unknown block";
            return g;
        }
    }
    // Reached only by break or by running out of bytes before a trailer.
    if (g.error.empty()) g.error = "truncated";
    return g;
}

// Sets the compressor option on the image, then encodes to memory, so every later encode of that
// image also uses it.
Bytes EncodeGifWithOption(CRaster& image, std::uint32_t option)
{
    image.SetCodecOption(option, kFormatGif);
    return EncodeToMemory(image, kFormatGif);
}

// Pixels of the whole picture as giflib, netpbm and ImageMagick show them.
void ExpectToolsShow(const TempDir& dir, const std::string& path, const CRaster& image)
{
    // Every tool's output is compared with the same top-down RGB bytes.
    const Bytes expected = TopDownRgb(image);
    ASSERT_EQ(RunCommand("gif2rgb -1 -o " + dir.File("gl.rgb") + " " + path), 0);
    EXPECT_TRUE(ReadWholeFile(dir.File("gl.rgb")) == expected) << "giflib";
    ASSERT_NO_FATAL_FAILURE(ExpectNetpbmReads(dir, "giftopnm", path, image));
    // -coalesce composes the frames and -delete 0--2 keeps only the last, so the full composed
    // screen is what gets compared.
    ASSERT_EQ(RunCommand("/usr/bin/convert " + path + " -coalesce -delete 0--2 -depth 8 rgb:" + dir.File("im.rgb")), 0);
    EXPECT_TRUE(ReadWholeFile(dir.File("im.rgb")) == expected) << "ImageMagick";
}

// The default compressor (0) and the two option flags; tests loop over all three so each one must
// produce a stream that decodes the same way.
constexpr std::uint32_t kCompressors[] = {0, CRasterGIF::kOptionLiteral, CRasterGIF::kOptionRuns};

}  // namespace

TEST(GifEncode, EightBitLayout)
{
    CRaster image;
    FillIndexed(image, 5, 3, 8);
    const Bytes file = EncodeToMemory(image, kFormatGif);
    ASSERT_GT(file.size(), 13u + 768u + 8u + 10u + 3u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    EXPECT_EQ(U16(file, 6), 5);
    EXPECT_EQ(U16(file, 8), 3);
    // The top bit marks a global table and the low bits 7 give 256 entries, matching the 768-byte
    // table sliced below.
    EXPECT_EQ(file[10], 0xE7);
    EXPECT_EQ(file[11], 0);
    EXPECT_EQ(file[12], 0);
    EXPECT_EQ(Slice(file, 13, 768), PaletteRgb(image));
    // A graphic control extension sits at 13 + 768: size 4, packed byte 0, zero delay, transparent
    // index 0xFF, terminator.
    EXPECT_EQ(Slice(file, 781, 8), (Bytes{0x21, 0xF9, 0x04, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    // The image descriptor at 789 is 0x2C, position 0,0, size 5 x 3, no local table, then minimum
    // code size 8.
    EXPECT_EQ(Slice(file, 789, 11), (Bytes{0x2C, 0, 0, 0, 0, 5, 0, 3, 0, 0x00, 8}));
    // The stream ends with the last data sub-block's zero terminator followed by the trailer.
    EXPECT_EQ(Slice(file, file.size() - 2, 2), (Bytes{0x00, 0x3B}));
    const GifFile gif = ParseGif(file);
    ASSERT_TRUE(gif.trailer) << gif.error;
    ASSERT_EQ(gif.images.size(), 1u);
    EXPECT_EQ(gif.images[0].indexes, TopDownIndexes(image));
}

TEST(GifEncode, ScreenFlagsAndCodeSizeByDepth)
{
    struct Case {
        std::uint32_t bpp;
        std::uint8_t flags;
        int codeSize;
        std::size_t table;
    };
    // Each case gives the expected screen flags, code size and global table bytes: 1-bit uses a
    // 2-entry table (6 bytes) with code size 2, 4-bit uses 16 entries (48 bytes), 8-bit uses 256
    // entries (768 bytes).
    for (const Case c : {Case{1, 0x80, 2, 6}, Case{4, 0xE3, 4, 48}, Case{8, 0xE7, 8, 768}}) {
        CRaster image;
        FillIndexed(image, 10, 6, c.bpp);
        for (std::uint32_t option : kCompressors) {
            const GifFile gif = ParseGif(EncodeGifWithOption(image, option));
            ASSERT_TRUE(gif.trailer) << gif.error << " bpp " << c.bpp << " option " << option;
            EXPECT_EQ(gif.flags, c.flags);
            EXPECT_EQ(gif.globalTable, PaletteRgb(image));
            ASSERT_EQ(gif.images.size(), 1u);
            EXPECT_EQ(gif.images[0].codeSize, c.codeSize);
            EXPECT_EQ(gif.images[0].flags, 0);
            EXPECT_EQ(gif.images[0].indexes, TopDownIndexes(image)) << "bpp " << c.bpp << " option " << option;
        }
    }
}

// The background index becomes the transparent index, and the disposal and delay pass into the
// control extension.
TEST(GifEncode, ControlExtensionCarriesTransparencyDisposalAndDelay)
{
    CRaster image;
    FillIndexed(image, 4, 4, 8);
    image.SetBackgroundIndex(5);
    image.SetGifDisposal(2);
    image.GetInfo().frameDelay = 0x1234;
    const GifFile gif = ParseGif(EncodeToMemory(image, kFormatGif));
    ASSERT_TRUE(gif.trailer) << gif.error;
    ASSERT_EQ(gif.extensions.size(), 1u);
    EXPECT_EQ(gif.extensions[0].label, 0xF9);
    // Packed byte 0x01 | 2 << 2 = 0x09 (transparency flag plus disposal 2), delay 0x1234
    // little-endian as 34 12, then transparent index 5.
    EXPECT_EQ(gif.extensions[0].data, (Bytes{0x01 | (2 << 2), 0x34, 0x12, 5}));
}

TEST(GifEncode, CommentExtension)
{
    CRaster image;
    FillIndexed(image, 4, 4, 8);
    CRasterGIF codec;
    codec.ShareDataOf(&image);
    // The comment is written as a 0xFE extension after the control extension.
    std::strcpy(codec.m_comment, "NOAA-19 ch4");
    CMemStream mem;
    mem.OpenEmpty();
    ASSERT_TRUE(codec.Encode(&mem));
    const Bytes file(mem.GetDataPointer(), mem.GetDataPointer() + mem.Size());
    const GifFile gif = ParseGif(file);
    ASSERT_TRUE(gif.trailer) << gif.error;
    ASSERT_EQ(gif.extensions.size(), 2u);
    EXPECT_EQ(gif.extensions[1].label, 0xFE);
    EXPECT_EQ(std::string(gif.extensions[1].data.begin(), gif.extensions[1].data.end()), "NOAA-19 ch4");
}

TEST(GifEncode, SubBlockSizesAndCodeWidths)
{
    // Noise makes the LZW table fill and clear many times over.
    CRaster image;
    ASSERT_TRUE(image.Create(300, 200, 8, 0));
    image.SetGreyPalette();
    std::uint32_t seed = 7;
    for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 300; ++x) {
            // A linear congruential step; only the top byte is used, since the low bits of such a
            // generator cycle quickly.
            seed = seed * 1664525u + 1013904223u;
            image.GetRowPointer(y)[x] = std::uint8_t(seed >> 24);
        }
    struct Case {
        std::uint32_t option;
        std::size_t block;
    };
    // The default and literal compressors write 254-byte sub-blocks; the runs compressor writes
    // 255.
    for (const Case c : {Case{0, 254}, Case{CRasterGIF::kOptionLiteral, 254}, Case{CRasterGIF::kOptionRuns, 255}}) {
        const GifFile gif = ParseGif(EncodeGifWithOption(image, c.option));
        ASSERT_TRUE(gif.trailer) << gif.error << " option " << c.option;
        const GifImage& im = gif.images.at(0);
        EXPECT_EQ(im.indexes, TopDownIndexes(image)) << c.option;
        ASSERT_GT(im.blockSizes.size(), 2u);
        // Every sub-block but the last must be exactly full; the last may be shorter.
        for (std::size_t i = 0; i + 1 < im.blockSizes.size(); ++i) ASSERT_EQ(im.blockSizes[i], c.block) << c.option;
        EXPECT_LE(im.blockSizes.back(), c.block);
        EXPECT_LE(im.maxCodeWidth, 12) << c.option;
        // Only the first two compressors are required to fill the table up to 12-bit codes and
        // clear it more than twice on this noise.
        if (c.option != CRasterGIF::kOptionRuns) {
            EXPECT_EQ(im.maxCodeWidth, 12) << c.option;
            EXPECT_GT(im.clears, 2) << c.option;
        }
    }
}

// Odd widths and a 1 x 1 image, at each depth and with each compressor, are read by Pillow,
// giflib, netpbm and ImageMagick.
TEST(GifEncode, CompressorsAgreeWithIndependentDecoders)
{
    TempDir dir;
    struct Case {
        std::uint32_t w, h, bpp;
    };
    for (const Case c : {Case{7, 5, 8}, Case{33, 9, 4}, Case{19, 3, 1}, Case{1, 1, 8}}) {
        CRaster image;
        FillIndexed(image, c.w, c.h, c.bpp);
        for (std::uint32_t option : kCompressors) {
            SCOPED_TRACE("bpp " + std::to_string(c.bpp) + " option " + std::to_string(option));
            image.SetCodecOption(option, kFormatGif);
            const std::string path = dir.File("small.gif");
            ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatGif)) << image.GetLastErrorText();
            const PillowImage pil = ReadWithPillow(dir, path);
            // Pillow must report the size and paletted mode "P".
            EXPECT_EQ(pil.info, std::to_string(c.w) + " " + std::to_string(c.h) + " P");
            EXPECT_EQ(pil.pixels, TopDownIndexes(image));
            // Only the image's own palette entries are compared.
            EXPECT_EQ(Slice(pil.palette, 0, image.GetPaletteEntryCount() * 3), PaletteRgb(image));
            ExpectToolsShow(dir, path, image);
        }
    }
}

// 2048 x 6000 gives 12,288,000 indexes, enough for many table clears and sub-blocks.
TEST(GifEncode, LargeImageDecodesWithEveryCompressor)
{
    TempDir dir;
    CRaster image;
    FillIndexed(image, 2048, 6000, 8);
    for (std::uint32_t option : kCompressors) {
        SCOPED_TRACE("option " + std::to_string(option));
        image.SetCodecOption(option, kFormatGif);
        const std::string path = dir.File("large.gif");
        ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatGif)) << image.GetLastErrorText();
        ExpectPillowReadsPaletted(dir, path, image);
        ExpectToolsShow(dir, path, image);
    }
}

// A 40 x 20 true-colour image becomes 17 x 15 tiles: 17 * 15 = 255 pixels, which fits a 256-entry
// local table. The columns start at 0, 17 and 34, and the last is 6 wide; the rows start at 0 and
// 15, and the last is 5 tall. That makes 6 images.
TEST(GifEncode, TrueColourBecomesTilesWithLocalTables)
{
    CRaster image;
    FillTrueColor(image, 40, 20, false);
    const Bytes file = EncodeToMemory(image, kFormatGif);
    const GifFile gif = ParseGif(file);
    ASSERT_TRUE(gif.trailer) << gif.error;
    // The top bit is clear, so there is no global table; each tile carries its own.
    EXPECT_EQ(gif.flags, 0x11);
    EXPECT_TRUE(gif.globalTable.empty());
    ASSERT_EQ(gif.images.size(), 6u);
    const std::uint16_t xs[] = {0, 17, 34, 0, 17, 34}, ys[] = {0, 0, 0, 15, 15, 15};
    const std::uint16_t ws[] = {17, 17, 6, 17, 17, 6}, hs[] = {15, 15, 15, 5, 5, 5};
    for (std::size_t t = 0; t < 6; ++t) {
        const GifImage& tile = gif.images[t];
        EXPECT_EQ(tile.x, xs[t]);
        EXPECT_EQ(tile.y, ys[t]);
        EXPECT_EQ(tile.w, ws[t]);
        EXPECT_EQ(tile.h, hs[t]);
        // 0x87 means a local table of 2^8 entries.
        EXPECT_EQ(tile.flags, 0x87);
        ASSERT_EQ(tile.localTable.size(), 768u);
        for (std::uint32_t j = 0; j < tile.h; ++j)
            for (std::uint32_t i = 0; i < tile.w; ++i) {
                const std::uint8_t index = tile.indexes[j * tile.w + i];
                const RasterQuad q =
                    image.GetPixelColor(std::int32_t(tile.x + i), std::int32_t(19 - tile.y - j), false);
                ASSERT_EQ(Slice(tile.localTable, index * 3u, 3), (Bytes{QuadRed(q), QuadGreen(q), QuadBlue(q)}));
            }
    }
    // Each tile gets its own control extension.
    EXPECT_EQ(gif.extensions.size(), 6u);

    // The tiles put together: Pillow and ImageMagick compose the screen (giflib's gif2rgb paints every
    // image with one colour table and netpbm's giftopnm shows one image, so neither can).
    TempDir dir;
    const std::string path = dir.File("tiles.gif");
    WriteFile(path, file);
    const std::string script = dir.File("compose.py");
    testsupport::WriteTextFile(script,
                               "import sys\n"
                               "from PIL import Image\n"
                               "im = Image.open(sys.argv[1])\n"
                               "print(im.n_frames)\n"
                               "im.seek(im.n_frames - 1)\n"
                               "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\n");
    std::string frames;
    // The script prints the frame count, then writes the last composed frame as RGB.
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + script + " " + path + " " + dir.File("pil.rgb"), &frames), 0);
    EXPECT_EQ(frames, "6\n");
    EXPECT_EQ(ReadWholeFile(dir.File("pil.rgb")), TopDownRgb(image));
    ASSERT_EQ(RunCommand("/usr/bin/convert " + path + " -coalesce -delete 0--2 -depth 8 rgb:" + dir.File("im.rgb")), 0);
    EXPECT_EQ(ReadWholeFile(dir.File("im.rgb")), TopDownRgb(image));
}

// A 20 x 3 image splits into tiles 17 and 3 wide, so 2 images.
TEST(GifEncode, TransparentTrueColourTiles)
{
    CRaster image;
    FillTrueColor(image, 20, 3, false);
    image.SetBackgroundIndex(0);
    image.SetBackgroundColor(MakeQuad(1, 2, 3));
    const GifFile gif = ParseGif(EncodeToMemory(image, kFormatGif));
    ASSERT_TRUE(gif.trailer) << gif.error;
    ASSERT_EQ(gif.images.size(), 2u);
    // Entry 0 of every local table holds the background colour, in the byte order checked here.
    for (const GifImage& tile : gif.images) EXPECT_EQ(Slice(tile.localTable, 0, 3), (Bytes{3, 2, 1}));
    // Each control extension marks index 0 transparent with zero delay.
    for (const GifExtension& e : gif.extensions) EXPECT_EQ(e.data, (Bytes{0x01, 0, 0, 0}));
}

namespace {

// Frames built with the same shade have identical palettes (red i, green shade, blue 255 - i), so
// the encoder can reuse the global table for them.
CRaster* NewFrame(std::uint32_t w, std::uint32_t h, std::uint8_t shade, std::uint32_t delay)
{
    auto* frame = new CRaster(kFormatGif);
    FillIndexed(*frame, w, h, 8);
    for (std::uint32_t i = 0; i < 256; ++i) frame->SetPaletteColor(i, std::uint8_t(i), shade, std::uint8_t(255 - i));
    frame->GetInfo().frameDelay = delay;
    return frame;
}

}  // namespace

// Loop count 1 writes no looping extension. Loop count 0 writes one with count 0. Loop count 2
// writes count 1.
TEST(GifEncode, FramesWithLoopExtension)
{
    struct Case {
        std::uint32_t loop;
        bool extension;
        std::uint16_t written;
    };
    // Each case is the loop count set on the codec, whether a looping extension must appear, and
    // the count it must hold.
    for (const Case c : {Case{1, false, 0}, Case{0, true, 0}, Case{2, true, 1}}) {
        CRaster image;
        FillIndexed(image, 6, 4, 8);
        auto** frames = static_cast<CRaster**>(std::malloc(3 * sizeof(CRaster*)));
        frames[0] = NewFrame(6, 4, 10, 5);
        frames[1] = NewFrame(6, 4, 10, 7);
        frames[2] = NewFrame(3, 2, 99, 9);  // other colours: carried in a local table
        frames[2]->SetFrameOffset(2, 1);
        ASSERT_TRUE(image.SetFrames(frames, 3));
        CRasterGIF codec;
        codec.ShareDataOf(&image);
        codec.SetLoopCount(c.loop);
        std::strcpy(codec.m_comment, "frames");
        CMemStream mem;
        mem.OpenEmpty();
        ASSERT_TRUE(codec.Encode(&mem)) << codec.GetLastErrorText();
        const Bytes file(mem.GetDataPointer(), mem.GetDataPointer() + mem.Size());
        const GifFile gif = ParseGif(file);
        ASSERT_TRUE(gif.trailer) << gif.error;
        EXPECT_EQ(gif.globalTable, PaletteRgb(*frames[0]));
        std::size_t e = 0;
        if (c.extension) {
            ASSERT_EQ(gif.extensions[0].label, 0xFF);
            // The sub-blocks are joined: the 11-byte application identifier, then sub-block id 1
            // and the count as 16-bit little-endian.
            EXPECT_EQ(gif.extensions[0].data,
                      (Bytes{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 1, std::uint8_t(c.written), 0}));
            ++e;
        }
        // After the optional looping extension come frame 0's control extension, the comment, then
        // the control extensions of frames 1 and 2.
        ASSERT_EQ(gif.extensions.size(), e + 4);
        // Packed byte 0 (no transparency), delay 5 little-endian, index 0xFF.
        EXPECT_EQ(gif.extensions[e].data, (Bytes{0, 5, 0, 0xFF}));
        EXPECT_EQ(gif.extensions[e + 1].label, 0xFE);
        EXPECT_EQ(gif.extensions[e + 2].data, (Bytes{0, 7, 0, 0xFF}));
        EXPECT_EQ(gif.extensions[e + 3].data, (Bytes{0, 9, 0, 0xFF}));
        ASSERT_EQ(gif.images.size(), 3u);
        // Frame 1 shares frame 0's colours and so has no local table. Frame 2, with shade 99,
        // carries its own table at offset 2,1.
        EXPECT_TRUE(gif.images[1].localTable.empty());
        EXPECT_EQ(gif.images[2].localTable, PaletteRgb(*frames[2]));
        EXPECT_EQ(gif.images[2].x, 2);
        EXPECT_EQ(gif.images[2].y, 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(gif.images[std::size_t(i)].indexes, TopDownIndexes(*frames[i]));
    }
}

// Each bad frame list must fail with its own message.
TEST(GifEncode, FrameListErrors)
{
    CRaster image;
    FillIndexed(image, 6, 4, 8);
    CRasterGIF codec;
    codec.ShareDataOf(&image);
    CMemStream mem;
    mem.OpenEmpty();
    CRaster empty;
    CRaster trueColor;
    FillTrueColor(trueColor, 2, 2, false);
    CRaster good;
    FillIndexed(good, 2, 2, 8);
    struct Case {
        CRaster* second;
        const char* message;
    };
    // The first frame is valid, so each message comes from checking the second.
    for (const Case c : {Case{nullptr, "Bad image pointer"}, Case{&empty, "Empty image"},
                         Case{&trueColor,
                              "CRasterGIF::Encode cannot create animated GIFs with a true color frame. "
                              "Use DecreaseBpp before"}}) {
        CRaster* frames[2] = {&good, c.second};
        EXPECT_FALSE(codec.EncodeFrames(&mem, frames, 2, false, false));
        EXPECT_STREQ(codec.GetLastErrorText(), c.message);
    }
    // A single null frame fails with "no images", and a null stream is refused before that.
    CRaster* frames[1] = {nullptr};
    EXPECT_FALSE(codec.EncodeFrames(&mem, frames, 1, false, false));
    EXPECT_STREQ(codec.GetLastErrorText(), "multipage GIF, no images!");
    EXPECT_FALSE(codec.EncodeFrames(nullptr, frames, 1, false, false));
    EXPECT_STREQ(codec.GetLastErrorText(), "invalid file pointer");
    // No failing call may have written any bytes to the stream.
    EXPECT_EQ(mem.Size(), 0);
}

TEST(GifEncode, RefusesWhatItsFieldsCannotHold)
{
    struct Case {
        std::uint32_t w, h;
        std::int32_t x;
        bool fits;
    };
    // 65535 fits the 16-bit size fields and 65536 does not. A frame offset of 65536 or -1 cannot
    // be stored either.
    for (const Case c : {Case{65535, 1, 0, true}, Case{65536, 1, 0, false}, Case{1, 65536, 0, false},
                         Case{1, 1, 65536, false}, Case{1, 1, -1, false}}) {
        SCOPED_TRACE("at " + std::to_string(c.x));
        CRaster image;
        ASSERT_TRUE(image.Create(c.w, c.h, 8, 0));
        image.SetFrameOffset(c.x, 0);
        ExpectEncodeFits(image, kFormatGif, c.fits, "too large for GIF");
    }
    CRaster wide;
    // A 24-bit image 70000 wide must fail to encode too.
    ASSERT_TRUE(wide.Create(70000, 1, 24, 0));
    bool ok = true;
    EncodeToMemory(wide, kFormatGif, &ok);
    EXPECT_FALSE(ok);
}

TEST(GifEncode, EveryStreamErrorFails)
{
    CRaster indexed;
    FillIndexed(indexed, 64, 40, 8);
    CRaster trueColor;
    FillTrueColor(trueColor, 30, 20, false);
    for (CRaster* image : {&indexed, &trueColor}) {
        for (std::uint32_t option : kCompressors) {
            SCOPED_TRACE("option " + std::to_string(option));
            const Bytes whole = EncodeGifWithOption(*image, option);
            // Streams cut off at 0, 12, 800, half and one byte short of the full size must each
            // fail with the write error.
            ExpectShortTargetsFail(*image, kFormatGif, {0, 12, 800, whole.size() / 2, whole.size() - 1},
                                   "Write Error in GIF file");
            // A limit of exactly the full size succeeds, so the encoder writes no more than
            // EncodeToMemory produced.
            LimitedStream enough(whole.size());
            EXPECT_TRUE(image->Encode(&enough, kFormatGif));
        }
    }
    // Writes to /dev/full fail for lack of space, and saving must report that failure.
    EXPECT_FALSE(indexed.SaveToPath("/dev/full", kFormatGif));
}

// Frames saved through SaveToPath must read back in Pillow as two frames, each matching its source
// frame's RGB.
TEST(GifEncode, FramesThroughSaveToPathReadByPillow)
{
    CRaster image;
    FillIndexed(image, 6, 4, 8);
    auto** frames = static_cast<CRaster**>(std::malloc(2 * sizeof(CRaster*)));
    frames[0] = NewFrame(6, 4, 10, 5);
    frames[1] = NewFrame(6, 4, 200, 5);  // other colours than frame 0: written with its own table
    ASSERT_TRUE(image.SetFrames(frames, 2));
    TempDir dir;
    const std::string path = dir.File("frames.gif");
    ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatGif)) << image.GetLastErrorText();
    const std::string script = dir.File("frames.py");
    testsupport::WriteTextFile(script,
                               "import sys\n"
                               "from PIL import Image\n"
                               "im = Image.open(sys.argv[1])\n"
                               "print(im.n_frames)\n"
                               "for i in range(im.n_frames):\n"
                               "    im.seek(i)\n"
                               "    open(sys.argv[2] + str(i), 'wb').write(im.convert('RGB').tobytes())\n");
    std::string count;
    ASSERT_EQ(RunCommand("/usr/bin/python3 " + script + " " + path + " " + dir.File("f"), &count), 0);
    // The script prints the frame count and then writes each frame to the prefix with its number
    // appended.
    EXPECT_EQ(count, "2\n");
    EXPECT_EQ(ReadWholeFile(dir.File("f0")), TopDownRgb(*frames[0]));
    EXPECT_EQ(ReadWholeFile(dir.File("f1")), TopDownRgb(*frames[1]));
}
