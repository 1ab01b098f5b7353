// PNG codec: files checked with pngcheck and Pillow; the decoder on hand-made files and on our own output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "raster/CodecPng.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using rastertest::Bytes;
using rastertest::ChildOutcome;
using rastertest::DecodeFromMemory;
using rastertest::DividedAllowances;
using rastertest::EncodeExpecting;
using rastertest::Has;
using rastertest::LimitedStream;
using rastertest::MakePatternImage;
using rastertest::RunInChild;
using rastertest::RunPillowCheck;
using rastertest::SetRamp;
using rastertest::Tool;
using rastertest::TopDownIndexes;
using rastertest::TopDownRgb;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// An image of the given depth whose index (or colour) at (x, py), py from the top, follows a fixed pattern.
std::unique_ptr<CRaster> MakeImage(std::uint32_t w, std::uint32_t h, std::uint32_t bits)
{
    // The first lambda gives a pixel's three colour bytes and the second its index, with values
    // wrapping in uint8_t. For x 30 and py 10, p[0] is (270 + 10) mod 256 = 24 and the index is
    // 210 + 30 = 240. How each depth uses them is left to MakePatternImage.
    return MakePatternImage(
        w, h, bits,
        [](std::uint32_t x, std::uint32_t py, std::uint8_t* p) {
            p[0] = std::uint8_t(x * 9 + py);
            p[1] = std::uint8_t(py * 5);
            p[2] = std::uint8_t(x * 3 ^ py);
        },
        [](std::uint32_t x, std::uint32_t py) { return x * 7 + py * 3; });
}

// Encodes to PNG in memory and checks success or failure as expectOk says.
Bytes Encode(CRaster& image, bool expectOk = true) { return EncodeExpecting(image, kFormatPng, expectOk); }

// bytes is taken by value so the caller's buffer can be moved into the decode.
bool Decode(Bytes bytes, CRaster& image) { return DecodeFromMemory(image, std::move(bytes), kFormatPng); }

// Pillow: mode, size, info keys, and whether the pixels (as RGB or RGBA) equal a raw top-down file.
const char kPillowPng[] = R"(
import sys, numpy as np
from PIL import Image
im = Image.open(sys.argv[1])
print('mode=%s size=%dx%d' % (im.mode, im.size[0], im.size[1]))
print('transparency=%r' % (im.info.get('transparency'),))
print('dpi=%r' % (tuple(round(v) for v in im.info['dpi']) if 'dpi' in im.info else None,))
want = np.fromfile(sys.argv[2], dtype=np.uint8)
got = np.asarray(im.convert(sys.argv[3]), dtype=np.uint8).reshape(-1)
print('pixels=%s' % ('equal' if got.size == want.size and (got == want).all() else 'differ'))
if im.mode == 'P':
    print('palette0=%r' % (tuple(im.getpalette()[0:3]),))
)";

// Runs kPillowPng on file with the expected raw pixels and the Pillow mode to convert to, RGB or
// RGBA, and returns its printed lines.
std::string Pillow(const TempDir& dir, const std::string& file, const Bytes& expected, const char* mode)
{
    return RunPillowCheck(dir, kPillowPng, file, expected, mode);
}

// --- a small independent PNG writer for decoder fixtures (zlib only, Adam7 optional)

void Put32(Bytes& out, std::uint32_t v)
{
    // Writes v big-endian, as every PNG integer is stored: 0x00000D00 becomes 00 00 0D 00.
    for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

// Appends one chunk: the data length, the 4-byte type, the data, and a CRC-32. The CRC covers the
// type and data but not the length, which is why start is taken after the length is written.
void Chunk(Bytes& png, const char* type, const Bytes& data)
{
    Put32(png, std::uint32_t(data.size()));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32(png, std::uint32_t(crc32(0, png.data() + start, uInt(png.size() - start))));
}

// A PNG described by its header fields and raw samples, for Build to serialise.
struct Fixture {
    std::uint32_t width = 0, height = 0;
    int bitDepth = 8, colorType = 0;
    bool interlaced = false;
    // samples[y][x * channels + c], each a value of bitDepth bits
    std::vector<std::vector<std::uint16_t>> samples;
    std::vector<std::pair<std::string, Bytes>> extra;  // chunks placed before IDAT
};

// Samples per pixel: three for RGB (2), two for grey with alpha (4) and four for RGBA (6). Grey
// (0) and palette (3) have one.
int Channels(int colorType)
{
    switch (colorType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

// Writes one unfiltered row of the columns in xs: filter byte 0, then samples big-endian at 16
// bits or packed from the top bit below 8. Depths 1, 2, 4 and 8 divide 8, so the accumulator fills
// exactly to 8 bits. For example, five 2-bit samples fill one byte and leave two bits for a last,
// partial byte.
void PackRow(const Fixture& f, std::uint32_t y, const std::vector<std::uint32_t>& xs, Bytes& out)
{
    const int ch = Channels(f.colorType);
    out.push_back(0);  // filter: none
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint32_t x : xs)
        for (int c = 0; c < ch; ++c) {
            const std::uint16_t v = f.samples[y][x * ch + c];
            if (f.bitDepth == 16) {
                out.push_back(std::uint8_t(v >> 8));
                out.push_back(std::uint8_t(v));
            } else {
                acc = (acc << f.bitDepth) | v;
                bits += f.bitDepth;
                if (bits == 8) {
                    out.push_back(std::uint8_t(acc));
                    acc = 0;
                    bits = 0;
                }
            }
        }
    // A partial byte is left-aligned and padded with zero bits, as PNG requires at the end of each
    // row.
    if (bits) out.push_back(std::uint8_t(acc << (8 - bits)));
}

Bytes Build(const Fixture& f)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(ihdr, f.width);
    Put32(ihdr, f.height);
    // Compression and filter method 0, then the interlace flag, 1 for Adam7.
    ihdr.insert(ihdr.end(), {std::uint8_t(f.bitDepth), std::uint8_t(f.colorType), 0, 0, std::uint8_t(f.interlaced)});
    Chunk(png, "IHDR", ihdr);
    // Extra chunks go between IHDR and IDAT, in the order given.
    for (const auto& [type, data] : f.extra) Chunk(png, type.c_str(), data);
    Bytes raw;
    if (!f.interlaced) {
        std::vector<std::uint32_t> xs(f.width);
        for (std::uint32_t x = 0; x < f.width; ++x) xs[x] = x;
        for (std::uint32_t y = 0; y < f.height; ++y) PackRow(f, y, xs, raw);
    } else {
        // Adam7 start (x, y) and step (x, y) for each of the seven passes. A pass with no columns
        // is skipped, and one whose first row is past the height writes nothing. For example,
        // width 3 leaves the second pass (start x 4) with no columns.
        static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
        static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
        for (int p = 0; p < 7; ++p) {
            std::vector<std::uint32_t> xs;
            for (std::uint32_t x = std::uint32_t(start[p][0]); x < f.width; x += std::uint32_t(step[p][0]))
                xs.push_back(x);
            if (xs.empty()) continue;
            for (std::uint32_t y = std::uint32_t(start[p][1]); y < f.height; y += std::uint32_t(step[p][1]))
                PackRow(f, y, xs, raw);
        }
    }
    // All rows go into one zlib stream and a single IDAT. compressBound gives a buffer large
    // enough for any input, and size comes back as the bytes used.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes z(size);
    EXPECT_EQ(compress(z.data(), &size, raw.data(), uLong(raw.size())), Z_OK);
    z.resize(size);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

Fixture Pattern(std::uint32_t w, std::uint32_t h, int bitDepth, int colorType, bool interlaced)
{
    Fixture f;
    f.width = w;
    f.height = h;
    f.bitDepth = bitDepth;
    f.colorType = colorType;
    f.interlaced = interlaced;
    const int ch = Channels(colorType);
    // Largest sample value for the depth: 1 at one bit, 3 at two, 255 at eight and 65535 at
    // sixteen.
    const std::uint32_t max = bitDepth == 16 ? 0xFFFF : (1u << bitDepth) - 1;
    f.samples.assign(h, std::vector<std::uint16_t>(std::size_t(w) * ch));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                f.samples[y][x * ch + c] = std::uint16_t((x * 4099u + y * 257u * (c + 1) + c * 7919u) % (max + 1));
    return f;
}

}  // namespace

TEST(PngCodec, PaletteImageWritesPlteBkgdPhysAndTopRowFirst)
{
    TempDir dir;
    auto image = MakeImage(37, 23, 8);
    const std::string path = dir.File("palette.png");
    ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatPng)) << image->GetLastErrorText();

    const std::string check = Tool("pngcheck -v " + path);
    EXPECT_TRUE(Has(check, "37 x 23 image, 8-bit palette, non-interlaced")) << check;
    EXPECT_TRUE(Has(check, "256 palette entries")) << check;
    EXPECT_TRUE(Has(check, "chunk bKGD")) << check;
    EXPECT_TRUE(Has(check, "index = 0")) << check;
    // 96 dpi is 3780 pixels per metre (96 / 0.0254, rounded).
    EXPECT_TRUE(Has(check, "3780x3780 pixels/meter (96 dpi)")) << check;
    // No background index is set, so no tRNS chunk may appear.
    EXPECT_FALSE(Has(check, "tRNS")) << check;
    EXPECT_TRUE(Has(check, "No errors detected")) << check;

    const std::string pil = Pillow(dir, path, TopDownRgb(*image), "RGB");
    EXPECT_TRUE(Has(pil, "mode=P size=37x23")) << pil;
    EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;
    EXPECT_TRUE(Has(pil, "transparency=None")) << pil;
    EXPECT_TRUE(Has(pil, "dpi=(96, 96)")) << pil;

    CRaster back;
    // Interlacing is requested before decoding, so the final check shows the decoder clears it for
    // a file that is not interlaced.
    back.SetCodecOption(kPngInterlaced, kFormatPng);
    ASSERT_TRUE(Decode(ReadFile(path), back)) << back.GetLastErrorText();
    EXPECT_EQ(back.GetBitsPerPixel(), 8);
    EXPECT_EQ(back.GetImageType(), kFormatPng);
    EXPECT_EQ(TopDownIndexes(back), TopDownIndexes(*image));
    EXPECT_EQ(TopDownRgb(back), TopDownRgb(*image));
    EXPECT_EQ(back.GetImportantColorCount(), 256u);
    EXPECT_EQ(back.GetHorizontalDpi(), 96);
    // -1 means no transparent entry, matching the missing tRNS.
    EXPECT_EQ(back.GetBackgroundIndex(), -1);
    EXPECT_EQ(back.GetCodecOption(kFormatPng) & kPngInterlaced, 0u);  // cleared: not interlaced
}

TEST(PngCodec, ColourTypeByDepthAndPaletteRoundTripsExactly)
{
    TempDir dir;
    struct Case {
        std::uint32_t bits;
        bool ramp;
        const char* header;
        bool plte;
    };
    // Each case gives the depth, whether the palette becomes a grey ramp, the pngcheck description
    // and whether PLTE must appear. Only the 8-bit ramp is written as greyscale.
    const Case cases[] = {
        {8, true, "8-bit grayscale", false}, {8, false, "8-bit palette", true},
        {4, true, "4-bit palette", true},  // a 4-bit ramp is no grey image: its palette is kept
        {4, false, "4-bit palette", true},   {1, true, "1-bit palette", true},
        {1, false, "1-bit palette", true},   {24, false, "24-bit RGB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + std::string(c.ramp ? " ramp" : ""));
        auto image = MakeImage(29, 11, c.bits);
        if (c.ramp) SetRamp(*image);
        // 300 and 72 dpi are written as 11811 and 2835 pixels per metre.
        image->SetHorizontalDpi(300);
        image->SetVerticalDpi(72);
        const Bytes bytes = Encode(*image);
        const std::string path = dir.File("case.png");
        WriteFile(path, bytes);
        const std::string check = Tool("pngcheck -v " + path);
        EXPECT_TRUE(Has(check, c.header)) << check;
        EXPECT_EQ(Has(check, "chunk PLTE"), c.plte) << check;
        EXPECT_TRUE(Has(check, "11811x2835 pixels/meter")) << check;
        EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*image), "RGB"), "pixels=equal"));

        CRaster back;
        ASSERT_TRUE(Decode(bytes, back)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetBitsPerPixel(), c.bits);
        EXPECT_EQ(TopDownRgb(back), TopDownRgb(*image));
        // 24-bit images have no indexes to compare.
        if (c.bits != 24) {
            EXPECT_EQ(TopDownIndexes(back), TopDownIndexes(*image));
        }
        EXPECT_EQ(back.GetHorizontalDpi(), 300);
        EXPECT_EQ(back.GetVerticalDpi(), 72);
    }
}

TEST(PngCodec, OptionsSelectZlibLevelAndInterlacing)
{
    TempDir dir;
    auto image = MakeImage(45, 33, 8);
    // The zlib header's level field: 0 fastest, 2 default, 3 maximum.
    struct Case {
        std::uint32_t options;
        int flevel;
    };
    // Each option word is paired with the FLEVEL bits expected in the zlib header.
    for (const Case c : {Case{0, 2}, Case{0x2, 0}, Case{0x4, 0}, Case{0x6, 3}, Case{0x8, 2}}) {
        image->SetCodecOption(c.options, kFormatPng);
        const Bytes bytes = Encode(*image);
        static const char kIdat[] = "IDAT";
        // idat points at the chunk type, so idat[4] is zlib's CMF byte and idat[5] its FLG byte,
        // whose top two bits are FLEVEL.
        const auto idat = std::search(bytes.begin(), bytes.end(), kIdat, kIdat + 4);
        ASSERT_NE(idat, bytes.end());
        EXPECT_EQ(idat[5] >> 6, c.flevel) << c.options;
    }

    // Interlaced output must be read alike by pngcheck, Pillow and the decoder, which also reports
    // the option as set.
    image->SetCodecOption(kPngInterlaced, kFormatPng);
    const Bytes bytes = Encode(*image);
    const std::string path = dir.File("adam7.png");
    WriteFile(path, bytes);
    EXPECT_TRUE(Has(Tool("pngcheck -v " + path), "8-bit palette, interlaced"));
    EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*image), "RGB"), "pixels=equal"));
    CRaster back;
    ASSERT_TRUE(Decode(bytes, back)) << back.GetLastErrorText();
    EXPECT_EQ(TopDownIndexes(back), TopDownIndexes(*image));
    EXPECT_EQ(back.GetCodecOption(kFormatPng) & kPngInterlaced, kPngInterlaced);
}

TEST(PngCodec, TransparencyByBackgroundIndexColourAndPaletteAlpha)
{
    TempDir dir;
    // Palette: the transparent entry becomes entry 0 in the file only.
    auto image = MakeImage(20, 10, 8);
    image->SetBackgroundIndex(5);
    // A copy of the packed DIB, used to show that encoding leaves the image as it was.
    const Bytes before(image->GetPackedDib(), image->GetPackedDib() + image->GetPackedDibSize());
    const Bytes bytes = Encode(*image);
    EXPECT_EQ(Bytes(image->GetPackedDib(), image->GetPackedDib() + image->GetPackedDibSize()), before);
    const std::string path = dir.File("trns.png");
    WriteFile(path, bytes);
    const std::string check = Tool("pngcheck -v " + path);
    EXPECT_TRUE(Has(check, "chunk tRNS")) << check;
    EXPECT_TRUE(Has(check, "1 transparency entry")) << check;
    const std::string pil = Pillow(dir, path, TopDownRgb(*image), "RGB");
    EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;
    EXPECT_TRUE(Has(pil, "transparency=0")) << pil;
    // Pillow finds entry 5's colour at index 0 of the file's palette, and the pixels still show
    // the same colours.
    const RasterQuad entry5 = image->GetPaletteColor(5);
    EXPECT_TRUE(Has(pil, "palette0=(" + std::to_string(QuadRed(entry5)) + ", " + std::to_string(QuadGreen(entry5)) +
                             ", " + std::to_string(QuadBlue(entry5)) + ")"))
        << pil;
    CRaster back;
    ASSERT_TRUE(Decode(bytes, back));
    // The decoder reads index 0 as transparent, the place the entry had in the file.
    EXPECT_EQ(back.GetBackgroundIndex(), 0);
    EXPECT_EQ(TopDownRgb(back), TopDownRgb(*image));

    // The exchange is undone when the save fails too.
    for (std::size_t limit : {std::size_t(0), std::size_t(100), bytes.size() - 1}) {
        LimitedStream stream(limit);
        EXPECT_FALSE(image->Encode(&stream, kFormatPng));
        EXPECT_STREQ(image->GetLastErrorText(), "Error saving PNG file");
        EXPECT_EQ(Bytes(image->GetPackedDib(), image->GetPackedDib() + image->GetPackedDibSize()), before) << limit;
    }

    // Grey: the background index is the transparent grey level.
    auto grey = MakeImage(9, 9, 8);
    SetRamp(*grey);
    grey->SetBackgroundIndex(7);
    CRaster greyBack;
    ASSERT_TRUE(Decode(Encode(*grey), greyBack));
    EXPECT_EQ(greyBack.GetBackgroundIndex(), 7);

    // Colour: the transparent colour.
    auto colour = MakeImage(9, 9, 24);
    colour->SetBackgroundIndex(0);
    colour->SetBackgroundColor(MakeQuad(30, 20, 10));
    const Bytes colourBytes = Encode(*colour);
    WriteFile(path, colourBytes);
    // Pillow gives the transparent colour in red, green, blue order, so MakeQuad(30, 20, 10) has
    // red 10 and blue 30.
    EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*colour), "RGB"), "transparency=(10, 20, 30)"));
    CRaster colourBack;
    ASSERT_TRUE(Decode(colourBytes, colourBack));
    EXPECT_EQ(colourBack.GetInfo().backgroundColor, MakeQuad(30, 20, 10));
    EXPECT_EQ(colourBack.GetBackgroundIndex(), 0);

    // Palette alpha: every entry's fourth byte.
    auto alphaPalette = MakeImage(16, 4, 4);
    // With paletteAlpha, the top byte of each entry is its alpha.
    alphaPalette->GetInfo().paletteAlpha = true;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const RasterQuad q = alphaPalette->GetPaletteColor(i);
        // Entry i keeps its colour bits and gets alpha i * 16, from 0 to 240.
        alphaPalette->SetPaletteEntry(i, (q & 0xFFFFFFu) | (RasterQuad(i * 16) << 24));
    }
    CRaster alphaBack;
    ASSERT_TRUE(Decode(Encode(*alphaPalette), alphaBack));
    EXPECT_TRUE(alphaBack.GetInfo().paletteAlpha);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(alphaBack.GetPaletteColor(i), alphaPalette->GetPaletteColor(i));
}

TEST(PngCodec, AlphaPlanesAsRgbaAndGreyAlpha)
{
    TempDir dir;
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive rows");
        auto colour = MakeImage(23, 17, 24);
        ASSERT_TRUE(colour->CreateAlpha());
        for (std::int32_t y = 0; y < 17; ++y)
            for (std::int32_t x = 0; x < 23; ++x) colour->SetAlpha(x, y, std::uint8_t(x * 11 + y));
        colour->SetCodecOption(interlaced ? std::uint32_t(kPngInterlaced) : 0u, kFormatPng);
        const Bytes bytes = Encode(*colour);
        const std::string path = dir.File("rgba.png");
        WriteFile(path, bytes);
        // 8-bit RGB with alpha is the 32-bit RGBA colour type.
        EXPECT_TRUE(Has(Tool("pngcheck -v " + path), "32-bit RGB+alpha"));
        EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*colour, true), "RGBA"), "mode=RGBA"));
        EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*colour, true), "RGBA"), "pixels=equal"));
        CRaster back;
        ASSERT_TRUE(Decode(bytes, back)) << back.GetLastErrorText();
        ASSERT_TRUE(back.HasAlpha());
        EXPECT_EQ(TopDownRgb(back, true), TopDownRgb(*colour, true));

        auto grey = MakeImage(23, 17, 8);
        SetRamp(*grey);
        ASSERT_TRUE(grey->CreateAlpha());
        for (std::int32_t y = 0; y < 17; ++y)
            for (std::int32_t x = 0; x < 23; ++x) grey->SetAlpha(x, y, std::uint8_t(255 - x * y));
        grey->SetCodecOption(interlaced ? std::uint32_t(kPngInterlaced) : 0u, kFormatPng);
        const Bytes greyBytes = Encode(*grey);
        WriteFile(path, greyBytes);
        // An 8-bit grey ramp with alpha is written as grey+alpha at 8 bits each, which pngcheck
        // counts as 16 bits a pixel.
        EXPECT_TRUE(Has(Tool("pngcheck -v " + path), "16-bit grayscale+alpha"));
        CRaster greyBack;
        ASSERT_TRUE(Decode(greyBytes, greyBack)) << greyBack.GetLastErrorText();
        // Read back at 8 bits per pixel, with the alpha kept apart.
        EXPECT_EQ(greyBack.GetBitsPerPixel(), 8);
        EXPECT_EQ(TopDownRgb(greyBack, true), TopDownRgb(*grey, true));
    }

    // Pixels of the transparent colour are transparent in the file; the image keeps its alpha.
    auto keyed = MakeImage(8, 8, 24);
    ASSERT_TRUE(keyed->CreateAlpha());
    // Pixel (3, 4) gets bytes 1, 2 and 3, the same as the background colour set below.
    std::uint8_t* p = keyed->GetPixelPointer(3, 4);
    p[0] = 1, p[1] = 2, p[2] = 3;
    keyed->SetBackgroundIndex(0);
    keyed->SetBackgroundColor(MakeQuad(1, 2, 3));
    CRaster keyedBack;
    ASSERT_TRUE(Decode(Encode(*keyed), keyedBack));
    // Only that pixel is transparent in the file, and its neighbour stays opaque.
    EXPECT_EQ(keyedBack.GetAlpha(3, 4), 0);
    EXPECT_EQ(keyedBack.GetAlpha(4, 4), 255);
    // Encoding does not alter the source's own alpha.
    EXPECT_EQ(keyed->GetAlpha(3, 4), 255);

    // A palette image with alpha has no PNG colour type.
    auto palette = MakeImage(8, 8, 8);
    ASSERT_TRUE(palette->CreateAlpha());
    // The encode must fail, so expectOk is false.
    Encode(*palette, false);
    EXPECT_STREQ(palette->GetLastErrorText(), "Error saving PNG file");
}

TEST(PngCodec, DecoderOnIndependentFiles)
{
    struct Case {
        const char* name;
        int bitDepth, colorType;
        bool interlaced;
    };
    // Depths and colour types are read from Build's files rather than the encoder's, with and
    // without Adam7.
    const Case cases[] = {
        {"2-bit grey", 2, 0, false},
        {"2-bit grey adam7", 2, 0, true},
        {"16-bit rgb", 16, 2, false},
        {"16-bit rgb adam7", 16, 2, true},
        {"16-bit grey", 16, 0, false},
        {"16-bit rgba", 16, 6, false},
        {"16-bit grey+alpha adam7", 16, 4, true},
        {"1-bit grey adam7", 1, 0, true},
        {"4-bit grey", 4, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fixture f = Pattern(19, 13, c.bitDepth, c.colorType, c.interlaced);
        CRaster image;
        ASSERT_TRUE(Decode(Build(f), image)) << image.GetLastErrorText();
        const int ch = Channels(c.colorType);
        const bool colour = c.colorType & 2;
        // Expected depth: 24 for colour types, 8 for grey of 8 or 16 bits, 4 for 2-bit grey, and 1
        // or 4 bits as they are.
        ASSERT_EQ(image.GetBitsPerPixel(), colour ? 24 : (c.bitDepth >= 8 ? 8 : (c.bitDepth == 2 ? 4 : c.bitDepth)));
        EXPECT_EQ(image.HasAlpha(), (c.colorType & 4) != 0);
        if (c.bitDepth == 2) {
            // 2-bit grey levels spread over 0 to 255 in steps of 85.
            const std::uint8_t levels[4] = {0, 85, 170, 255};
            for (std::uint8_t i = 0; i < 4; ++i)
                EXPECT_EQ(image.GetPaletteColor(i), MakeQuad(levels[i], levels[i], levels[i]));
        }
        int wrong = 0;
        for (std::uint32_t y = 0; y < f.height; ++y)
            for (std::uint32_t x = 0; x < f.width; ++x) {
                // The image is bottom-up, so fixture row y is image row height - 1 - y.
                const std::int32_t sy = std::int32_t(f.height - 1 - y);
                auto sample = [&](int k) {
                    const std::uint16_t v = f.samples[y][x * ch + k];
                    return c.bitDepth == 16 ? std::uint8_t(v >> 8) : std::uint8_t(v);  // the high byte
                };
                if (colour) {
                    const std::uint8_t* px = image.GetPixelPointer(std::int32_t(x), sy);
                    // Colour pixels hold blue, green, red in memory, so red is px[2].
                    wrong += px[2] != sample(0) || px[1] != sample(1) || px[0] != sample(2);
                } else {
                    wrong += image.GetPixelIndex(std::int32_t(x), sy) != sample(0);
                }
                // Alpha is the last channel of each pixel.
                if (c.colorType & 4) wrong += image.GetAlpha(std::int32_t(x), sy) != sample(ch - 1);
            }
        EXPECT_EQ(wrong, 0);
    }

    // Transparency chunks and resolution in other units.
    Fixture grey16 = Pattern(5, 5, 16, 0, false);
    // tRNS 0x1234 marks one 16-bit grey level, whose high byte 0x12 becomes the background index.
    // pHYs holds 2 and 3 with unit 0.
    grey16.extra = {{"tRNS", {0x12, 0x34}}, {"pHYs", {0, 0, 0, 2, 0, 0, 0, 3, 0}}};
    CRaster g;
    ASSERT_TRUE(Decode(Build(grey16), g));
    EXPECT_EQ(g.GetBackgroundIndex(), 0x12);
    EXPECT_EQ(g.GetHorizontalDpi(), 2);  // unit 0: the numbers as they are
    EXPECT_EQ(g.GetVerticalDpi(), 3);

    Fixture pal = Pattern(6, 2, 8, 3, false);
    for (auto& row : pal.samples)
        for (auto& v : row) v %= 3;
    // tRNS gives alpha to entries 0 and 1 only, so entry 2 stays at 255.
    pal.extra = {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}}, {"tRNS", {0, 128}}};
    CRaster p;
    ASSERT_TRUE(Decode(Build(pal), p));
    EXPECT_TRUE(p.GetInfo().paletteAlpha);
    EXPECT_EQ(p.GetPaletteColor(0), MakeQuad(30, 20, 10, 0));
    EXPECT_EQ(p.GetPaletteColor(1), MakeQuad(60, 50, 40, 128));
    EXPECT_EQ(p.GetPaletteColor(2), MakeQuad(90, 80, 70, 255));
    // Three PLTE entries count as important, and palette alpha sets no background index.
    EXPECT_EQ(p.GetImportantColorCount(), 3u);
    EXPECT_EQ(p.GetBackgroundIndex(), -1);
}

TEST(PngCodec, BrokenFilesFailWithLibpngMessages)
{
    auto image = MakeImage(40, 30, 24);
    const Bytes good = Encode(*image);

    CRaster probe;
    // A stop flag of -1 reads the header only, so the size is known but no pixels are.
    probe.SetStopFlag(-1);
    ASSERT_TRUE(Decode(good, probe));
    EXPECT_EQ(probe.GetWidth(), 40u);
    EXPECT_EQ(probe.GetHeight(), 30u);
    EXPECT_FALSE(probe.IsValid());

    CRaster junk;
    EXPECT_FALSE(Decode(Bytes(64, 'x'), junk));
    // Any nonempty message is accepted.
    EXPECT_STRNE(junk.GetLastErrorText(), "");

    CRaster cut;
    // Half the file ends inside IDAT.
    EXPECT_FALSE(Decode(Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), cut));
    EXPECT_STREQ(cut.GetLastErrorText(), "Read Error");

    Bytes bad = good;
    // The file ends with the 12-byte IEND and IDAT's 4-byte CRC, so size - 20 falls in the last
    // four bytes of the compressed data, zlib's Adler-32 check.
    bad[bad.size() - 20] ^= 0x55;  // the end of the compressed data
    CRaster damaged;
    EXPECT_FALSE(Decode(bad, damaged));
    EXPECT_STREQ(damaged.GetLastErrorText(), "IDAT: incorrect data check");

    CRaster stopped;
    // A stop flag of 2, set before decoding, makes it fail.
    stopped.SetStopFlag(2);
    EXPECT_FALSE(Decode(good, stopped));
}

// A header that declares a picture far beyond what the file's compressed data can hold is refused before
// anything of that size is allocated or touched (a 30000 x 30000 RGBA header with a few bytes of data).
TEST(PngCodec, APictureTheDataCannotHoldIsRefusedFirst)
{
    // A real 2 by 2 RGBA file is built, and then its IHDR is replaced.
    Fixture f = Pattern(2, 2, 8, 6, false);
    Bytes png = Build(f);
    Bytes ihdr;
    Put32(ihdr, 30000);
    Put32(ihdr, 30000);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    Bytes chunk;
    // The new IHDR chunk is 25 bytes like the old one, so copying it over bytes 8 to 32 keeps
    // every later chunk in place. Only the size changes, to 30000 x 30000 x 4 = 3.6 GB.
    Chunk(chunk, "IHDR", ihdr);
    std::copy(chunk.begin(), chunk.end(), png.begin() + 8);
    const ChildOutcome run = RunInChild([&] {
        CRaster image;
        return DecodeFromMemory(image, png, kFormatPng) ? 1 : 0;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, 0);
    // The child must fail while growing by less than 100 MB.
    EXPECT_LT(run.grewKb, 100 * 1024);
    CRaster image;
    // Run again in this process to read the message.
    EXPECT_FALSE(DecodeFromMemory(image, png, kFormatPng));
    EXPECT_STREQ(image.GetLastErrorText(), "Not enough image data");
}

// A chunk the decoder does not need is not read into memory whatever length it declares: a 42-byte file
// whose text chunk claims 1.7 GB made libpng allocate that much (found by the fuzz run).
TEST(PngCodec, AnAncillaryChunkOfAnyDeclaredLengthIsNotAllocated)
{
    const Bytes png = Build(Pattern(5, 3, 8, 0, false));
    // Text, compressed and international text, suggested palette, Exif, ICC profile, and an
    // unknown type whose lower-case first letter marks it ancillary.
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "eXIf", "iCCP", "abCd"}) {
        // 33 bytes: the 8-byte signature and the 25-byte IHDR chunk.
        Bytes file(png.begin(), png.begin() + 33);  // signature and IHDR
        // A declared length of 0x69E00000, that is 1,776,287,744 bytes. No such data follows, and
        // the rest of the file comes straight after the type.
        Put32(file, 0x69E00000u);
        file.insert(file.end(), type, type + 4);
        file.insert(file.end(), png.begin() + 33, png.end());
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            return DecodeFromMemory(image, file, kFormatPng) ? 1 : 0;
        });
        ASSERT_TRUE(run.finished) << type;
        EXPECT_EQ(run.result, 0) << type;
        EXPECT_LT(run.addressGrewKb, 100 * 1024) << type;
    }
    // A text chunk of its true size is passed over and the picture decodes.
    Bytes text(png.begin(), png.begin() + 33);
    // Keyword "k", a zero separator and text "v", with a correct length and CRC.
    Chunk(text, "tEXt", Bytes{'k', 0, 'v'});
    text.insert(text.end(), png.begin() + 33, png.end());
    CRaster image;
    EXPECT_TRUE(DecodeFromMemory(image, text, kFormatPng)) << image.GetLastErrorText();
}

// A picture beyond the fixed allowance decodes as it does within it when its data decode every row, each row
// paying for its memory as it is decoded: interlaced files too, whose rows are first written pass by pass.
TEST(PngCodec, APictureBeyondTheAllowanceIsPaidByItsDecodedRows)
{
    // RGBA without and with Adam7, a 2200 by 2000 interlaced grey picture, and interlaced 16-bit
    // RGB.
    for (const Fixture& f : {Pattern(1200, 1000, 8, 6, false), Pattern(1200, 1000, 8, 6, true),
                             Pattern(2200, 2000, 8, 0, true), Pattern(1000, 800, 16, 2, true)}) {
        SCOPED_TRACE(testing::Message() << f.colorType << (f.interlaced ? " interlaced" : ""));
        const Bytes png = Build(f);
        CRaster whole;
        // First decoded under the normal allowances, as the reference.
        ASSERT_TRUE(DecodeFromMemory(whole, png, kFormatPng)) << whole.GetLastErrorText();
        // Allowances divided by 256 put the same files beyond them, and the pixels must still
        // match the reference.
        const DividedAllowances divided(256);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, png, kFormatPng)) << image.GetLastErrorText();
        rastertest::ExpectSamePixels(image, whole);
    }
}

TEST(PngCodec, LargeSwathImage)
{
    TempDir dir;
    auto image = MakeImage(2048, 6000, 8);
    const std::string path = dir.File("large.png");
    ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatPng)) << image->GetLastErrorText();
    // Without -v, pngcheck prints a one-line "OK:" summary.
    const std::string check = Tool("pngcheck " + path);
    EXPECT_TRUE(Has(check, "OK:")) << check;
    EXPECT_TRUE(Has(check, "2048x6000, 8-bit palette")) << check;
    EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*image), "RGB"), "pixels=equal"));
    CRaster back;
    ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatPng)) << back.GetLastErrorText();
    // 2048 bytes a row times 6000 rows are compared in one block from row 0.
    EXPECT_EQ(std::memcmp(back.GetRowPointer(0), image->GetRowPointer(0), std::size_t(2048) * 6000), 0);
}
