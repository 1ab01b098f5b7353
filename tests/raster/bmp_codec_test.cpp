// BMP codec: header bytes on tiny fixtures, round trips at every written depth, decoding of the file
// variants other writers produce, malformed files, and independent decoding by Pillow and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "raster/CodecBmp.h"
#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using rastertest::Bytes;
using rastertest::DecodeFromMemory;
using rastertest::DividedAllowances;
using rastertest::EncodeExpecting;
using rastertest::TopDownIndexes;
using rastertest::TopDownRgb;
using rastertest::U16;

namespace {

// Reads the little-endian 32-bit field at `at`, low byte first; bytes `at` through `at` + 3 must
// lie inside `b`.
std::uint32_t U32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) | (std::uint32_t(b[at + 1]) << 8) | (std::uint32_t(b[at + 2]) << 16) |
           (std::uint32_t(b[at + 3]) << 24);
}
// Appends `v` low byte first, the order BMP fields are stored in; through Put16, 0x4D42 becomes
// 'B' then 'M'.
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, std::uint16_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

// Every encode here expects success, which EncodeExpecting checks against the encoder's result.
Bytes EncodeToBytes(CRaster& image, ImageFormatId id = kFormatBmp) { return EncodeExpecting(image, id); }

// DecodeFromMemory takes its bytes by value, so each call decodes its own copy of `bytes`.
bool DecodeBytes(const Bytes& bytes, CRaster& image) { return DecodeFromMemory(image, bytes, kFormatBmp); }

// File header + 40-byte information header.
Bytes Headers(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
              std::uint32_t clrUsed, std::uint32_t offBits, std::uint32_t sizeImage = 0)
{
    // Builds the 14-byte file header and the 40-byte information header, 54 bytes in all, one
    // field at a time, so the layout never depends on how a struct is packed.
    Bytes b;
    Put16(b, 0x4D42);
    // The file size is written as 0, and both 16-bit reserved fields go out as one zero word; the
    // tests still decode these files.
    Put32(b, 0);
    Put32(b, 0);
    // offBits is where the pixels start; callers choose it, and several tests pass 0.
    Put32(b, offBits);
    Put32(b, 40);
    // Width and height are stored as two's complement, so a negative height (-2 becomes
    // 0xFFFFFFFE) marks a file stored top row first.
    Put32(b, std::uint32_t(width));
    Put32(b, std::uint32_t(height));
    Put16(b, 1);
    Put16(b, bits);
    // The tests use compression 0 for stored pixels, 1 for RLE8, 2 for RLE4 and 3 for bitfields.
    Put32(b, compression);
    Put32(b, sizeImage);
    // 2835 pixels per metre in each direction is about 72 dpi (2835 × 0.0254 ≈ 72.01).
    Put32(b, 2835);
    Put32(b, 2835);
    // clrUsed comes first, then clrImportant as 0.
    Put32(b, clrUsed);
    Put32(b, 0);
    return b;
}

// Indexed: palette entry i is (i * 3 + 1, 255 - i, i * 11) in MakeQuad's order, each cut to a
// byte, and pixel (x, y) gets (x * 7 + y * 13 + (x * y >> 5)) & 0xFF, so neighbours differ. True
// colour: the channels are x * 5, y * 9 and x ^ y, each cut to a byte.
void Pattern(CRaster& r)
{
    const auto w = std::int32_t(r.GetWidth());
    const auto h = std::int32_t(r.GetHeight());
    if (r.IsIndexed()) {
        for (std::uint32_t i = 0; i < r.GetPaletteEntryCount(); ++i)
            r.SetPaletteColor(i, std::uint8_t(i * 3 + 1), std::uint8_t(255 - i), std::uint8_t(i * 11));
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                r.SetPixelIndexFast(x, y, std::uint8_t((x * 7 + y * 13 + ((x * y) >> 5)) & 0xFF));
    } else {
        for (std::int32_t y = 0; y < h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                r.SetPixelColor(x, y, MakeQuad(std::uint8_t(x * 5), std::uint8_t(y * 9), std::uint8_t(x ^ y)));
    }
}

// Compares the size, then every pixel's colour. A failing ASSERT inside this void helper returns
// from the helper only, so the calling test goes on.
void ExpectSamePixels(const CRaster& a, const CRaster& b)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (std::int32_t y = 0; y < std::int32_t(a.GetHeight()); ++y)
        for (std::int32_t x = 0; x < std::int32_t(a.GetWidth()); ++x)
            ASSERT_EQ(a.GetPixelColor(x, y, true), b.GetPixelColor(x, y, true)) << x << "," << y;
}

TEST(BmpEncode, EightBitHeaderFacts)
{
    // 5 x 3 at 8 bits: rows of 5 bytes are padded to 8, giving 24 pixel bytes after 14 + 40 + 256
    // × 4 = 1078 bytes of headers and palette, 1102 in all.
    CRaster r;
    r.Create(5, 3, 8, 0);
    Pattern(r);
    const Bytes f = EncodeToBytes(r);
    ASSERT_EQ(f.size(), 1102u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), 1102u);
    EXPECT_EQ(U32(f, 6), 0u);
    EXPECT_EQ(U32(f, 10), 1078u);
    EXPECT_EQ(U32(f, 14), 40u);
    EXPECT_EQ(U32(f, 18), 5u);
    EXPECT_EQ(U32(f, 22), 3u);
    EXPECT_EQ(U16(f, 26), 1);
    EXPECT_EQ(U16(f, 28), 8);
    EXPECT_EQ(U32(f, 30), 0u);
    // sizeImage counts the padded pixel bytes, 8 × 3 = 24.
    EXPECT_EQ(U32(f, 34), 24u);
    // 3780 pixels per metre is about 96 dpi (3780 × 0.0254 ≈ 96.01).
    EXPECT_EQ(U32(f, 38), 3780u);
    EXPECT_EQ(U32(f, 42), 3780u);
    // clrUsed is 256, so the whole palette is written even for a picture of 15 pixels.
    EXPECT_EQ(U32(f, 46), 256u);
    EXPECT_EQ(U32(f, 50), 0u);
    // Palette entry 2 sits at 54 + 4 × 2, and its four bytes read back as the same 32-bit value
    // the raster holds.
    EXPECT_EQ(U32(f, 54 + 4 * 2), r.GetPaletteColor(2));
    // Bottom stored row first, padding bytes zero.
    EXPECT_EQ(f[1078 + 4], r.GetPixelIndex(4, 0));
    // Byte 5 of the first row is its first pad byte, since 5 pixels sit in an 8-byte row.
    EXPECT_EQ(f[1078 + 5], 0);
    // The second file row starts 8 bytes further on and holds the raster's row 1.
    EXPECT_EQ(f[1078 + 8 + 1], r.GetPixelIndex(1, 1));

    // A header that a platform call wrote into the block never reaches the file.
    reinterpret_cast<BITMAPINFOHEADER*>(r.GetPackedDib())->biClrUsed = 7;
    r.SetHorizontalDpi(300);
    const Bytes g = EncodeToBytes(r);
    EXPECT_EQ(U32(g, 46), 256u);
    // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre, stored as 11811.
    EXPECT_EQ(U32(g, 38), 11811u);
}

TEST(BmpEncode, TrueColourWithAlphaIsThirtyTwoBits)
{
    CRaster r;
    r.Create(2, 2, 24, 0);
    r.SetPixelColor(0, 0, MakeQuad(1, 2, 3));
    r.SetPixelColor(1, 1, MakeQuad(4, 5, 6));
    r.CreateAlpha();
    r.SetAlpha(0, 0, 7);
    r.SetAlpha(1, 1, 8);
    const Bytes f = EncodeToBytes(r);
    ASSERT_EQ(f.size(), 70u);
    EXPECT_EQ(U32(f, 2), 70u);
    EXPECT_EQ(U32(f, 10), 54u);
    EXPECT_EQ(U16(f, 28), 32);
    EXPECT_EQ(U32(f, 34), 16u);
    EXPECT_EQ(U32(f, 46), 0u);
    const Bytes pixels(f.begin() + 54, f.end());
    // Rows are in file order, y = 0 first. (0, 0) is 1 2 3 with alpha 7. (1, 0) and (0, 1) were
    // never set and come out 0 0 0 with alpha 255, the value CreateAlpha left. (1, 1) is 4 5 6
    // with alpha 8.
    EXPECT_EQ(pixels, (Bytes{1, 2, 3, 7, 0, 0, 0, 255, 0, 0, 0, 255, 4, 5, 6, 8}));
}

TEST(BmpEncode, RefusesEmptyImagesAndReportsWriteFailures)
{
    CRaster empty;
    CMemStream out;
    out.OpenEmpty();
    // An image that was never created is refused with this exact text.
    EXPECT_FALSE(empty.Encode(&out, kFormatBmp));
    EXPECT_STREQ(empty.GetLastErrorText(), "null image!!!");

    CRaster r;
    r.Create(64, 64, 8, 0);
    // Every write to /dev/full fails with no space left, so the encoder has to notice a failed
    // write; systems without the device skip the test.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) PELISK_SKIP_WITHOUT("no /dev/full");
    const bool ok = r.EncodeToStream(full, kFormatBmp);
    std::fclose(full);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(r.GetLastErrorText(), "error writing BMP file");
}

TEST(BmpRoundTrip, EveryWrittenDepth)
{
    struct Case {
        std::uint32_t bits;
        bool alpha;
        std::uint32_t width, height;
    };
    // The widths make rows need padding: 13 pixels at 1 bit take 2 bytes padded to 4, 9 at 4 bits
    // take 5 padded to 8, and 5 at 24 bits take 15 padded to 16. 32 x 1 at 1 bit fills its 4 bytes
    // exactly, and 1 x 1 is the smallest picture.
    const Case cases[] = {{1, false, 13, 5}, {4, false, 9, 4},  {8, false, 7, 3}, {24, false, 5, 3},
                          {24, true, 6, 2},  {1, false, 32, 1}, {8, false, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.alpha ? "+alpha" : ""));
        CRaster r;
        r.Create(c.width, c.height, c.bits, 0);
        Pattern(r);
        // The resolutions survive the trip through pixels per metre: 200 dpi becomes 7874 and 72
        // becomes 2835, which convert back to 200.00 and 72.01 and round to the same values.
        r.SetHorizontalDpi(200);
        r.SetVerticalDpi(72);
        if (c.alpha) {
            r.CreateAlpha();
            // Alpha values 0 and 99 on two pixels keep the alpha plane from being uniformly
            // opaque.
            r.SetAlpha(1, 1, 0);
            r.SetAlpha(2, 0, 99);
        }
        const Bytes f = EncodeToBytes(r);
        CRaster back;
        ASSERT_TRUE(DecodeBytes(f, back)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetImageType(), kFormatBmp);
        EXPECT_EQ(back.GetBitsPerPixel(), c.bits);
        EXPECT_EQ(back.HasAlpha(), c.alpha);
        EXPECT_EQ(back.GetHorizontalDpi(), 200);
        EXPECT_EQ(back.GetVerticalDpi(), 72);
        ExpectSamePixels(r, back);
        // Only images up to 8 bits have a palette, and each entry must come back unchanged.
        if (c.bits <= 8) {
            for (std::uint32_t i = 0; i < r.GetPaletteEntryCount(); ++i)
                ASSERT_EQ(back.GetPaletteColor(i), r.GetPaletteColor(i));
        }
    }
}

TEST(BmpDecode, TopDownAndThirtyTwoBitVariants)
{
    // 2 x 2, 24 bits, negative height: the first file row is the top of the picture.
    Bytes f = Headers(2, -2, 24, 0, 0, 54);
    // Each row is 6 pixel bytes padded to 8: the first row holds 1 1 1 then 2 2 2, and the second
    // holds 3 3 3 then 4 4 4.
    const std::uint8_t rows[] = {1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0};
    f.insert(f.end(), rows, rows + sizeof rows);
    CRaster r;
    ASSERT_TRUE(DecodeBytes(f, r)) << r.GetLastErrorText();
    EXPECT_EQ(r.GetHeight(), 2u);
    // The raster counts y from the bottom, so the first file row, the top, is y = 1 and the second
    // is y = 0.
    EXPECT_EQ(r.GetPixelColor(0, 1, false), MakeQuad(1, 1, 1));
    EXPECT_EQ(r.GetPixelColor(1, 0, false), MakeQuad(4, 4, 4));

    // 32 bits uncompressed with every fourth byte 0: opaque.
    Bytes g = Headers(2, 1, 32, 0, 0, 54);
    const std::uint8_t px[] = {10, 20, 30, 0, 40, 50, 60, 0};
    g.insert(g.end(), px, px + sizeof px);
    CRaster o;
    ASSERT_TRUE(DecodeBytes(g, o));
    // Even with every fourth byte zero, the decoded image keeps an alpha channel, only an opaque
    // one.
    ASSERT_TRUE(o.HasAlpha());
    EXPECT_EQ(o.GetAlpha(0, 0), 255);
    EXPECT_EQ(o.GetPixelColor(1, 0, false), MakeQuad(40, 50, 60));

    // 32-bit bitfields in a v5 header (as ImageMagick writes): masks come from inside the header.
    Bytes v5;
    Put16(v5, 0x4D42);
    Put32(v5, 0);
    Put32(v5, 0);
    // offBits is 14 + 124 = 138: the file header and the v5 header, with no palette.
    Put32(v5, 14 + 124);
    Put32(v5, 124);
    // A 1 x 1 picture with one plane, 32 bits, compression 3 (bitfields) and sizeImage 4.
    Put32(v5, 1);
    Put32(v5, 1);
    Put16(v5, 1);
    Put16(v5, 32);
    Put32(v5, 3);
    Put32(v5, 4);
    // The four zero words are the two resolutions, clrUsed and clrImportant, which puts the masks
    // at bytes 40 to 55 of the header.
    for (int i = 0; i < 4; ++i) Put32(v5, 0);
    Put32(v5, 0x000000FF);  // red mask
    Put32(v5, 0x0000FF00);  // green
    Put32(v5, 0x00FF0000);  // blue
    // The alpha mask takes the top byte.
    Put32(v5, 0xFF000000u);
    while (v5.size() < 14 + 124) v5.push_back(0);
    const std::uint8_t rgba[] = {200, 100, 50, 255};
    v5.insert(v5.end(), rgba, rgba + 4);
    CRaster m;
    ASSERT_TRUE(DecodeBytes(v5, m)) << m.GetLastErrorText();
    // The pixel word is 0xFF3264C8, so the red mask takes its low byte 200, green 100 and blue 50.
    // The expected quad lists red last, as the 16-bit checks below do with 0xF8.
    EXPECT_EQ(m.GetPixelColor(0, 0, false), MakeQuad(50, 100, 200));
}

TEST(BmpDecode, SixteenBitsCoreHeaderAndBareDib)
{
    // 16 bits 5-6-5 with masks after the header.
    Bytes f = Headers(3, 1, 16, 3, 0, 66);
    Put32(f, 0xF800);
    Put32(f, 0x07E0);
    Put32(f, 0x001F);
    // Three 16-bit pixels, each with one mask's bits all set, then 2 pad bytes that bring the
    // 6-byte row to 8.
    Put16(f, 0xF800);
    Put16(f, 0x07E0);
    Put16(f, 0x001F);
    Put16(f, 0);
    CRaster r;
    ASSERT_TRUE(DecodeBytes(f, r)) << r.GetLastErrorText();
    // Sixteen-bit files decode to 24 bits.
    EXPECT_EQ(r.GetBitsPerPixel(), 24);
    // Channels are shifted into the top of their byte, not scaled: five set red bits give 0xF8 and
    // six green bits give 0xFC, not 0xFF.
    EXPECT_EQ(r.GetPixelColor(0, 0, false), MakeQuad(0, 0, 0xF8));
    EXPECT_EQ(r.GetPixelColor(1, 0, false), MakeQuad(0, 0xFC, 0));
    EXPECT_EQ(r.GetPixelColor(2, 0, false), MakeQuad(0xF8, 0, 0));

    // OS/2 core header: 16-bit sizes and a 3-byte palette.
    Bytes c;
    Put16(c, 0x4D42);
    Put32(c, 0);
    Put32(c, 0);
    // offBits is 32: a 14-byte file header, a 12-byte core header and two 3-byte palette entries.
    Put32(c, 14 + 12 + 6);
    Put32(c, 12);
    // Width 3 and height 1 as 16-bit fields, then one plane and 1 bit a pixel; the core header has
    // no colour count, so the palette holds 2 entries.
    Put16(c, 3);
    Put16(c, 1);
    Put16(c, 1);
    Put16(c, 1);
    // Entries are 3 bytes each in blue, green, red order, so entry 1 is 9 8 7.
    const std::uint8_t pal[] = {0, 0, 0, 9, 8, 7};
    c.insert(c.end(), pal, pal + 6);
    // 0xA0 is 1010 0000 and the leftmost pixel is the highest bit, giving 1, 0, 1; the word pads
    // the row to 4 bytes.
    Put32(c, 0xA0);  // pixels 1, 0, 1
    CRaster core;
    ASSERT_TRUE(DecodeBytes(c, core)) << core.GetLastErrorText();
    EXPECT_EQ(core.GetPaletteColor(1), MakeQuad(9, 8, 7));
    EXPECT_EQ(core.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(core.GetPixelIndex(1, 0), 0);
    EXPECT_EQ(core.GetPixelIndex(2, 0), 1);

    // Without "BM" the bytes are a bare DIB from the current position, pixels right after the palette.
    Bytes dib(5, 0xEE);
    // Only the 40-byte information header is copied, because h.begin() + 14 skips the file header
    // together with its offBits; clrUsed is 2.
    Bytes h = Headers(2, 1, 1, 0, 2, 0);
    dib.insert(dib.end(), h.begin() + 14, h.end());
    // The palette is black, then white; 0x40 is 0100 0000, the pixels 0 and 1.
    Put32(dib, 0);
    Put32(dib, 0x00FFFFFF);
    Put32(dib, 0x40);  // pixels 0, 1
    CMemStream in(dib.data(), std::int32_t(dib.size()));
    // Five 0xEE bytes come before the DIB, so the decoder must start at the stream's position, not
    // at its first byte.
    in.Seek(5, 0);
    CRaster d;
    ASSERT_TRUE(d.Decode(&in, kFormatBmp)) << d.GetLastErrorText();
    EXPECT_EQ(d.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(d.GetPixelIndex(1, 0), 1);
}

TEST(BmpDecode, RunLengthEncodings)
{
    // RLE8 4 x 3: a run, end of line, a delta, a literal, a run too long for its row, end of bitmap.
    Bytes f = Headers(4, 3, 8, 1, 4, 0);
    // Entry i is grey level i. offBits is 0, and the codes follow the palette directly.
    for (std::uint32_t i = 0; i < 4; ++i) Put32(f, i * 0x010101);
    const std::uint8_t codes[] = {2, 1, 0,   0,          // row 0: 1 1
                                  0, 2, 3,   0,          // delta to (3, 1)
                                  0, 3, 2,   3,   1, 0,  // literal 2 3 1 (only x = 3 fits), pad
                                  0, 0, 9,   2,          // row 2: nine 2s clipped at the row end
                                  0, 2, 200, 200,        // a delta far outside: ignored
                                  5, 3, 0,   1};
    f.insert(f.end(), codes, codes + sizeof codes);
    CRaster r;
    ASSERT_TRUE(DecodeBytes(f, r)) << r.GetLastErrorText();
    // Row 1 gets 2 only at x = 3, because the literal's 3 and 1 fall past the row end. Row 2 stays
    // four 2s, so the run of five 3s after the ignored delta changes nothing.
    const std::uint8_t expected[3][4] = {{1, 1, 0, 0}, {0, 0, 0, 2}, {2, 2, 2, 2}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(r.GetPixelIndex(x, y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(r.GetRowPointer(0)[4], 0);  // nothing spills into padding or the next row

    // RLE4 5 x 1: run of alternating nibbles, a literal of three pixels with its pad.
    Bytes g = Headers(5, 1, 4, 2, 16, 0);
    // Palette entry i is the word i.
    for (std::uint32_t i = 0; i < 16; ++i) Put32(g, i);
    // 2 0x12 gives two pixels alternating the nibbles 1 and 2; 0 3 is a literal of three pixels
    // from 0x34 0x50, that is 3, 4 and 5, with the last nibble left over; 0 1 ends the bitmap.
    const std::uint8_t codes4[] = {2, 0x12, 0, 3, 0x34, 0x50, 0, 1};
    g.insert(g.end(), codes4, codes4 + sizeof codes4);
    CRaster q;
    ASSERT_TRUE(DecodeBytes(g, q)) << q.GetLastErrorText();
    const std::uint8_t expected4[] = {1, 2, 3, 4, 5};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(q.GetPixelIndex(x, 0), expected4[x]) << x;
}

TEST(BmpDecode, MalformedFilesFailCleanly)
{
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // 4 x 4 at 24 bits needs rows of 12 bytes, 48 in all, so 47 leave the last byte missing.
    Bytes truncated = Headers(4, 4, 24, 0, 0, 54);
    truncated.resize(truncated.size() + 47);
    // clrUsed 100000 asks for 400000 palette bytes that the file does not have.
    Bytes bigPalette = Headers(2, 1, 8, 0, 100000, 0);
    Bytes badDepth = Headers(2, 1, 2, 0, 0, 54);
    // Resizing to 80 gives these files bytes after the headers, so the named field is what fails.
    badDepth.resize(80);
    Bytes badComp = Headers(2, 1, 24, 1, 0, 54);
    badComp.resize(80);
    // Compression 2 is RLE4, paired here with 8 bits a pixel.
    Bytes rle24 = Headers(2, 1, 8, 2, 0, 54);
    rle24.resize(80);
    // A 2147483647-square picture with no pixel bytes at all is expected to fail with the
    // truncation message.
    Bytes wide = Headers(0x7FFFFFFF, 0x7FFFFFFF, 24, 0, 0, 54);
    Bytes shortHeader = {'B', 'M', 1, 2, 3};
    Bytes badSize = Headers(2, 1, 24, 0, 0, 54);
    // Byte 14 is the low byte of the header size, which turns 40 into 30.
    badSize[14] = 30;
    Bytes zeroWidth = Headers(0, 1, 24, 0, 0, 54);
    const Case cases[] = {
        {"truncated pixels", truncated, "BMP file is truncated"},
        {"palette bigger than the file", bigPalette, "BMP file is truncated"},
        {"two-bit pixels", badDepth, "bit count not supported"},
        {"compressed true colour", badComp, "unknown compression"},
        {"RLE4 on 8 bits", rle24, "compression type not supported"},
        {"huge dimensions", wide, "BMP file is truncated"},
        {"short file", shortHeader, "Not a BMP"},
        {"header size 30", badSize, "Error reading BMP info"},
        {"zero width", zeroWidth, "Error reading BMP info"},
    };
    // Each case must fail with exactly its message and leave no valid image.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRaster r;
        EXPECT_FALSE(DecodeBytes(c.bytes, r));
        EXPECT_STREQ(r.GetLastErrorText(), c.message);
        EXPECT_FALSE(r.IsValid());
    }
}

namespace {

// A run-length file (RLE4 or RLE8) of grey entries whose codes follow the palette.
Bytes RleFile(std::int32_t width, std::int32_t height, bool rle4, const Bytes& codes)
{
    // The palette is full for the depth (16 or 256 grey entries). offBits points just past it (14
    // + 40 + 256 × 4 = 1078 for RLE8, 118 for RLE4), and sizeImage is the number of code bytes.
    const std::uint32_t colours = rle4 ? 16 : 256;
    Bytes f =
        Headers(width, height, rle4 ? 4 : 8, rle4 ? 2 : 1, colours, 14 + 40 + colours * 4, std::uint32_t(codes.size()));
    for (std::uint32_t i = 0; i < colours; ++i) Put32(f, i * 0x010101);
    f.insert(f.end(), codes.begin(), codes.end());
    return f;
}

// `rows` rows of `width` pixels in runs of `value`, each row ended by its code, then the end of the bitmap.
Bytes RunRows(std::uint32_t width, std::uint32_t rows, std::uint8_t value)
{
    // A run code holds at most 255 pixels, so a row of 2500 takes nine runs of 255 and one of 205,
    // 22 bytes with its end-of-line code.
    Bytes codes;
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < width; x += 255)
            codes.insert(codes.end(), {std::uint8_t(std::min(255u, width - x)), value});
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    return codes;
}

// Stored rows of `bits` (8 or 24) whose every byte is 7.
Bytes StoredFile(std::int32_t width, std::int32_t height, std::uint16_t bits)
{
    // Rows round up to 4 bytes: 2500 at 8 bits stay 2500 bytes and 1200 at 24 bits take 3600. A
    // negative height counts by its magnitude. Entry i is grey i, so index 7 and colour (7, 7, 7)
    // agree.
    const std::uint32_t colours = bits == 8 ? 256 : 0;
    Bytes f = Headers(width, height, bits, 0, colours, 14 + 40 + colours * 4);
    for (std::uint32_t i = 0; i < colours; ++i) Put32(f, i * 0x010101);
    const std::size_t stride = (std::size_t(width) * bits / 8 + 3) / 4 * 4;
    f.resize(f.size() + stride * std::size_t(height < 0 ? -height : height), 7);
    return f;
}

}  // namespace

// A picture beyond the fixed allowance is paid for by the pixels its data decode, four bytes of memory for
// each: codes that end a row or the bitmap, or jump, decode nothing, and such a picture is refused before its
// rows are touched (turned over, for one stored top row first). Pictures within the allowance, and those whose
// every row the data decode, are as before.
TEST(BmpDecode, PicturesBeyondTheAllowanceArePaidByTheirDecodedPixels)
{
    const Bytes endOfBitmap = {0, 1};
    Bytes endsOfRows;
    // 2000 end-of-line codes cover 2000 of 60000 rows yet decode not one pixel.
    for (int i = 0; i < 2000; ++i) endsOfRows.insert(endsOfRows.end(), {0, 0});
    Bytes deltas;
    // Each 0 2 0 255 jumps 255 rows, so the 1000 of them pass 255000 rows, beyond 60000, without
    // decoding a pixel.
    for (int i = 0; i < 1000; ++i) deltas.insert(deltas.end(), {0, 2, 0, 255});
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t divisor;  // of the fixed allowances
        bool decodes;
        std::uint8_t corner;  // the index of the picture's last pixel when it decodes
    };
    // 60000 x 60000 is 3.6 × 10^9 pixels, or 14.4 GB at four bytes each. With the allowances
    // divided by 256, 2500 x 2500 also lies beyond them, so one row of 2500 pixels is refused
    // while runs over all 2500 rows decode.
    const Case cases[] = {
        {"RLE8 ended by its first code", RleFile(60000, 60000, false, endOfBitmap), 1, false, 0},
        {"the same, top row first", RleFile(60000, -60000, false, endOfBitmap), 1, false, 0},
        {"RLE4 ended by its first code", RleFile(60000, 60000, true, endOfBitmap), 1, false, 0},
        {"rows ended empty", RleFile(60000, 60000, false, endsOfRows), 1, false, 0},
        {"deltas over rows", RleFile(60000, 60000, false, deltas), 1, false, 0},
        {"one row of runs, then the end", RleFile(2500, 2500, false, RunRows(2500, 1, 7)), 256, false, 0},
        {"within the allowance, ended by its first code", RleFile(100, 100, false, endOfBitmap), 1, true, 0},
        {"RLE8 runs over every row", RleFile(2500, 2500, false, RunRows(2500, 2500, 7)), 256, true, 7},
        {"RLE4 runs over every row, top row first", RleFile(2500, -2500, true, RunRows(2500, 2500, 0x77)), 256, true,
         7},
        {"stored 8 bits", StoredFile(2500, 2500, 8), 256, true, 7},
        {"stored 24 bits, top row first", StoredFile(1200, -1200, 24), 256, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // It lives for one iteration: its destructor restores the divisor 1 before the next case,
        // also when the body leaves by continue.
        const DividedAllowances divided(c.divisor);
        CRaster r;
        EXPECT_EQ(DecodeBytes(c.file, r), c.decodes) << r.GetLastErrorText();
        if (!c.decodes) {
            EXPECT_STREQ(r.GetLastErrorText(), CRaster::kPictureBeyondDataText);
            EXPECT_FALSE(r.IsValid());
            continue;
        }
        ASSERT_TRUE(r.IsValid());
        // The last pixel of row 0, the bottom row, is checked: an indexed picture gives its index
        // and a 24-bit one its colour. For the files stored top row first, this is the last row
        // the data fill.
        const auto last = std::int32_t(r.GetWidth() - 1);
        const std::uint32_t pixel = r.IsIndexed() ? r.GetPixelIndex(last, 0) : r.GetPixelColor(last, 0, false);
        EXPECT_EQ(pixel, r.IsIndexed() ? std::uint32_t(c.corner) : MakeQuad(7, 7, 7));
    }
}

TEST(BmpDecode, SizeProbeAndCancel)
{
    CRaster src;
    src.Create(17, 9, 8, 0);
    const Bytes f = EncodeToBytes(src);
    CRaster probe;
    // A stop flag of -1 asks only for the size: the decode returns true but leaves no pixels, only
    // width, height, type and a fixed text.
    probe.SetStopFlag(-1);
    ASSERT_TRUE(DecodeBytes(f, probe));
    EXPECT_FALSE(probe.IsValid());
    EXPECT_EQ(probe.GetWidth(), 17u);
    EXPECT_EQ(probe.GetHeight(), 9u);
    EXPECT_EQ(probe.GetImageType(), kFormatBmp);
    EXPECT_STREQ(probe.GetLastErrorText(), "output dimensions returned");
    // The probe of a file that is not a BMP is no success.
    CRaster notBmp;
    notBmp.SetStopFlag(-1);
    // Sixty zero bytes lack "BM", so they are read as a bare DIB with a zero header size, and the
    // probe must still report failure.
    EXPECT_FALSE(DecodeBytes(Bytes(60, 0), notBmp));

    CRaster cancelled;
    // A stop flag of 1 makes the decode fail with "Cancelled".
    cancelled.SetStopFlag(1);
    EXPECT_FALSE(DecodeBytes(f, cancelled));
    EXPECT_STREQ(cancelled.GetLastErrorText(), "Cancelled");
}

// ---------------------------------------------------------------------------------------------------------
// Independent decoders

class BmpIndependent : public ::testing::Test {
protected:
    // Each test gets its own temporary directory for the files it saves and the readers' outputs.
    testsupport::TempDir dir;

    // Pillow: mode, size, RGB bytes, and for "P" images the index bytes and palette.
    void CheckWithPillow(const CRaster& r, const std::string& path)
    {
        // The script prints format, mode, width and height. Next to the file it then writes the
        // RGB bytes and, for mode P, the index bytes and the palette as red, green, blue triples.
        const std::string script =
            "import sys\n"
            "from PIL import Image\n"
            "im = Image.open(sys.argv[1]); im.load()\n"
            "print(im.format, im.mode, im.size[0], im.size[1])\n"
            "conv = im.convert('RGB')\n"
            "open(sys.argv[1] + '.rgb', 'wb').write(conv.tobytes())\n"
            "if im.mode == 'P':\n"
            "    open(sys.argv[1] + '.idx', 'wb').write(im.tobytes())\n"
            "    open(sys.argv[1] + '.pal', 'wb').write(bytes(im.getpalette()))\n";
        testsupport::WriteTextFile(dir.File("check.py"), script);
        std::string out;
        // A non-zero exit from python3 fails the check and shows the script's output.
        ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + dir.File("check.py") + " " + path, &out), 0) << out;
        EXPECT_EQ(out.substr(0, 4), "BMP ");
        EXPECT_NE(out.find(" " + std::to_string(r.GetWidth()) + " " + std::to_string(r.GetHeight())), std::string::npos)
            << out;
        // Pillow reads the fourth byte of an uncompressed 32-bit file as padding, as the format defines it;
        // ImageMagick below checks the alpha values.
        EXPECT_TRUE(testsupport::ReadFile(path + ".rgb") == TopDownRgb(r, false)) << "Pillow pixels differ";
        // Only 8-bit files are required to open as mode P with matching indexes and palette.
        if (r.GetBitsPerPixel() == 8) {
            EXPECT_NE(out.find(" P "), std::string::npos) << out;
            EXPECT_TRUE(testsupport::ReadFile(path + ".idx") == TopDownIndexes(r)) << "Pillow indexes differ";
            const Bytes pal = testsupport::ReadFile(path + ".pal");
            // Pillow's palette must hold at least the image's entries, and only that many triples
            // are compared.
            ASSERT_GE(pal.size(), 3u * r.GetPaletteEntryCount());
            for (std::uint32_t i = 0; i < r.GetPaletteEntryCount(); ++i) {
                const RasterQuad q = r.GetPaletteColor(i);
                ASSERT_EQ(pal[3 * i], QuadRed(q)) << i;
                ASSERT_EQ(pal[3 * i + 1], QuadGreen(q)) << i;
                ASSERT_EQ(pal[3 * i + 2], QuadBlue(q)) << i;
            }
        }
    }

    void CheckWithImageMagick(const CRaster& r, const std::string& path, bool alpha)
    {
        std::string out;
        // %m, %w, %h and %r print the format name, width, height and class with colourspace, which
        // is why a paletted file must say PseudoClass.
        ASSERT_EQ(testsupport::RunCommand("identify -format '%m %w %h %r' " + path, &out), 0) << out;
        EXPECT_EQ(out.substr(0, 5), "BMP3 ") << out;  // the 40-byte header of BMP version 3
        EXPECT_NE(out.find(std::to_string(r.GetWidth()) + " " + std::to_string(r.GetHeight())), std::string::npos);
        if (r.IsIndexed()) {
            EXPECT_NE(out.find("PseudoClass"), std::string::npos) << out;
        }
        const std::string raw = path + (alpha ? ".im.rgba" : ".im.rgb");
        // convert writes headerless 8-bit RGB or RGBA, top row first, which is compared with
        // TopDownRgb, including alpha when asked.
        ASSERT_EQ(testsupport::RunCommand(
                      std::string("convert ") + path + " -depth 8 " + (alpha ? "rgba:" : "rgb:") + raw, &out),
                  0)
            << out;
        EXPECT_TRUE(testsupport::ReadFile(raw) == TopDownRgb(r, alpha)) << "ImageMagick pixels differ";
    }
};

TEST_F(BmpIndependent, SmallFixturesAtEveryDepth)
{
    struct Case {
        std::uint32_t bits;
        bool alpha;
        std::uint32_t width, height;
    };
    // These are the first five depths of the round trip, each checked by both readers.
    const Case cases[] = {{1, false, 13, 5}, {4, false, 9, 4}, {8, false, 7, 3}, {24, false, 5, 3}, {24, true, 6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.alpha ? "+alpha" : ""));
        CRaster r;
        r.Create(c.width, c.height, c.bits, 0);
        Pattern(r);
        if (c.alpha) {
            r.CreateAlpha();
            // Row 0's alpha rises 0, 40, 80 … 200 across its six pixels, and row 1 keeps the alpha
            // CreateAlpha set.
            for (std::int32_t x = 0; x < std::int32_t(c.width); ++x) r.SetAlpha(x, 0, std::uint8_t(x * 40));
        }
        const std::string path = dir.File("small" + std::to_string(c.bits) + (c.alpha ? "a" : "") + ".bmp");
        ASSERT_TRUE(r.SaveToPath(path.c_str(), kFormatBmp));
        CheckWithPillow(r, path);
        CheckWithImageMagick(r, path, c.alpha);
    }
}

TEST_F(BmpIndependent, LargeEightBitImage)
{
    CRaster r;
    ASSERT_TRUE(r.Create(2048, 6000, 8, 0));
    Pattern(r);
    const std::string path = dir.File("large.bmp");
    ASSERT_TRUE(r.SaveToPath(path.c_str(), kFormatBmp));
    // A row of 2048 bytes is a multiple of 4 and needs no pad: 14 + 40 + 1024 + 12288000 =
    // 12289078 bytes.
    EXPECT_EQ(testsupport::ReadFile(path).size(), 14u + 40 + 1024 + 2048u * 6000);
    CheckWithPillow(r, path);
    CheckWithImageMagick(r, path, false);
    CRaster back;
    ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatBmp));
    // The packed DIB holds header, palette and pixels in one block, so one memcmp checks that
    // reloading gives back every byte.
    EXPECT_EQ(std::memcmp(back.GetPackedDib(), r.GetPackedDib(), std::size_t(r.GetPackedDibSize())), 0);
}

}  // namespace
