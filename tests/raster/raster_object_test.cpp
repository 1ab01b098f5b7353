// The raster object: sizes, strides, header, palette, pixels, copies, sharing, planes; streams; dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster/CodecGif.h"
#include "raster/Codecs.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "raster/StreamBytes.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Reads the first 40 bytes of the packed block as the info header, so tests can check that the
// copy stored in the block matches the object's own header field.
const BITMAPINFOHEADER& BlockHeader(const CRaster& r)
{
    return *reinterpret_cast<const BITMAPINFOHEADER*>(r.GetPackedDib());
}

// 96 dpi is stored as 3780 pixels per metre: 96 / 0.0254 is about 3779.5, which rounds to 3780. A
// background index of -1 means none is set.
TEST(RasterObject, NewImageHasDefaults)
{
    CRaster r(kFormatPng);
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.GetBackgroundIndex(), -1);
    EXPECT_FLOAT_EQ(r.GetInfo().quality, 90.0f);
    EXPECT_EQ(r.GetJpegQuality(), 90);
    EXPECT_EQ(r.GetHorizontalDpi(), 96);
    EXPECT_EQ(r.GetVerticalDpi(), 96);
    EXPECT_EQ(r.GetHeader().biXPelsPerMeter, 3780);
    EXPECT_EQ(r.GetHeader().biYPelsPerMeter, 3780);
    EXPECT_EQ(r.GetImageType(), kFormatPng);
    EXPECT_EQ(r.GetJpegDecodeScale(), 1);
    EXPECT_STREQ(r.GetLastErrorText(), "");
}

// The fields are the requested width, height and bits, then the expected depth after Create, the
// row stride in bytes and the palette entry count.
struct CreateCase {
    std::uint32_t width, height, bits;
    std::uint16_t depth;
    std::uint32_t stride, entries;
};

// Strides round each row up to 4 bytes. For example, 5 pixels at 1 bit is 5 bits, so 1 byte,
// padded to 4. 5 pixels at 24 bits is 15 bytes, padded to 16. 33 pixels at 1 bit is 5 bytes,
// padded to 8. Requests for 16 or 32 bits come out as 24, 5 bits as 8, and 0 bits as 1.
TEST(RasterObject, CreateSizesStridesAndPalettes)
{
    const CreateCase cases[] = {
        {5, 3, 8, 8, 8, 256},  {5, 3, 1, 1, 4, 2},    {5, 3, 4, 4, 4, 16},  {5, 3, 32, 24, 16, 0},
        {5, 3, 16, 24, 16, 0}, {5, 3, 24, 24, 16, 0}, {33, 1, 1, 1, 8, 2},  {9, 2, 4, 4, 8, 16},
        {1, 1, 0, 1, 4, 2},    {4, 2, 24, 24, 12, 0}, {7, 2, 5, 8, 8, 256},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.bits));
        CRaster r;
        ASSERT_NE(r.Create(c.width, c.height, c.bits, kFormatBmp), nullptr);
        EXPECT_EQ(r.GetBitsPerPixel(), c.depth);
        EXPECT_EQ(r.GetRowStride(), c.stride);
        EXPECT_EQ(r.GetPaletteEntryCount(), c.entries);
        // biSizeImage is the stride times the height, padding included. For 5x3 at 8 bits that is
        // 8 * 3 = 24.
        EXPECT_EQ(r.GetHeader().biSizeImage, c.stride * c.height);
        // The block holds the 40-byte header, 4 bytes per palette entry, then the rows. For 5x3 at
        // 8 bits that is 40 + 1024 + 24 = 1088.
        EXPECT_EQ(r.GetPackedDibSize(), 40u + c.entries * 4 + c.stride * c.height);
        EXPECT_EQ(std::memcmp(&BlockHeader(r), &r.GetHeader(), 40), 0);
        // Row 0 starts right after the palette. A row index equal to the height is out of range
        // and gives null.
        EXPECT_EQ(r.GetRowPointer(0), r.GetPackedDib() + 40 + c.entries * 4);
        EXPECT_EQ(r.GetRowPointer(c.height), nullptr);
        // New blocks are zero throughout: palette, rows and padding.
        const std::uint8_t* block = r.GetPackedDib();
        for (std::uint64_t i = 40; i < r.GetPackedDibSize(); ++i) ASSERT_EQ(block[i], 0) << i;
    }
}

// Every refused Create leaves the image invalid. The 70000x70000 case needs a stride of 210000
// bytes, and 210000 * 70000 is about 14.7e9, far above 2^32. A width of 0x80000000 is refused as
// well.
TEST(RasterObject, CreateRefusesEmptyAndOversizedImages)
{
    CRaster r;
    EXPECT_EQ(r.Create(0, 10, 8, 0), nullptr);
    EXPECT_STREQ(r.GetLastErrorText(), "CRaster::Create : width and height must be greater than zero");
    EXPECT_FALSE(r.IsValid());
    // stride x height beyond the 32-bit size fields: refused before any allocation.
    EXPECT_EQ(r.Create(70000, 70000, 24, 0), nullptr);
    EXPECT_STREQ(r.GetLastErrorText(), "CRaster::Create : image too large");
    EXPECT_EQ(r.Create(0x80000000u, 1, 1, 0), nullptr);
    EXPECT_FALSE(r.IsValid());
}

TEST(RasterObject, HeaderAccessors)
{
    CRaster r;
    r.Create(4, 4, 8, 0);
    // A dpi of zero or below leaves 3780 in place. 300 dpi becomes 300 / 0.0254 = 11811.02, stored
    // as 11811 in both the header field and the block's header.
    r.SetHorizontalDpi(0);
    EXPECT_EQ(r.GetHorizontalDpi(), 96);
    r.SetHorizontalDpi(300);
    EXPECT_EQ(r.GetHeader().biXPelsPerMeter, 11811);
    EXPECT_EQ(BlockHeader(r).biXPelsPerMeter, 11811);
    r.SetVerticalDpi(-5);
    EXPECT_EQ(r.GetHeader().biYPelsPerMeter, 3780);

    // An index above 255 is stored as 0, -1 returns the image to "no background", and 255 is
    // accepted as it stands.
    r.SetBackgroundIndex(300);
    EXPECT_EQ(r.GetBackgroundIndex(), 0);
    r.SetBackgroundIndex(-1);
    EXPECT_EQ(r.GetBackgroundIndex(), -1);
    r.SetBackgroundIndex(255);
    EXPECT_EQ(r.GetBackgroundIndex(), 255);

    // Id 16 is refused and leaves the type at 0. CodecOptionIndex then maps ids to option slots:
    // 19 to 17, 18 to 16, 20 to 0, and 7 to itself.
    EXPECT_FALSE(r.SetImageType(16));
    EXPECT_EQ(r.GetImageType(), 0u);
    EXPECT_TRUE(r.SetImageType(19));
    EXPECT_EQ(r.GetImageType(), 19u);
    EXPECT_EQ(CodecOptionIndex(19), 17u);
    EXPECT_EQ(CodecOptionIndex(18), 16u);
    EXPECT_EQ(CodecOptionIndex(20), 0u);
    EXPECT_EQ(CodecOptionIndex(7), 7u);

    // With no id given, SetCodecOption writes the slot for the image's current type, here GIF.
    // Reading id 20 returns the same 9 that the GIF slot holds.
    r.SetImageType(kFormatGif);
    r.SetCodecOption(5, kFormatPng);
    r.SetCodecOption(9);  // slot of the image's own type
    EXPECT_EQ(r.GetCodecOption(kFormatPng), 5u);
    EXPECT_EQ(r.GetCodecOption(kFormatGif), 9u);
    EXPECT_EQ(r.GetCodecOption(20), 9u);

    r.SetJpegQuality(75);
    EXPECT_EQ(r.GetJpegQuality(), 75);
    // The top byte of the colour is dropped, so 0xFF102030 is stored as 0x00102030.
    r.SetBackgroundColor(0xFF102030);
    EXPECT_EQ(r.GetInfo().backgroundColor, 0x00102030u);

    // Error text longer than 255 characters is cut to 255.
    const std::string longText(400, 'x');
    r.SetLastErrorText(longText.c_str());
    EXPECT_EQ(std::strlen(r.GetLastErrorText()), 255u);
}

// Attach puts the cursor on row 0, the lowest stored row, so NextRowDown has nowhere to go and
// fails. GoToRow accepts the height itself, giving the pointer one row past the end. A larger
// index keeps the cursor where it was. GoToTopRow goes to row height-1, and NextRowDown from there
// moves to row 2.
TEST(RasterObject, RowCursor)
{
    CRaster r;
    r.Create(3, 4, 8, 0);
    ImageRowCursor c;
    c.Attach(&r);
    EXPECT_EQ(c.Row(), r.GetRowPointer(0));
    EXPECT_FALSE(c.NextRowDown());
    EXPECT_EQ(c.GoToRow(4), r.GetRowPointer(0) + 4 * r.GetRowStride());  // just past the last row
    EXPECT_EQ(c.GoToRow(5), r.GetRowPointer(0) + 4 * r.GetRowStride());  // out of range: unchanged
    EXPECT_EQ(c.GoToTopRow(), r.GetRowPointer(3));
    EXPECT_TRUE(c.NextRowDown());
    EXPECT_EQ(c.Row(), r.GetRowPointer(2));
}

TEST(RasterObject, CreateFromPixelBuffer)
{
    // Three rows of 5 pixels, buffer stride 8 (wider than the image's stride 8? no: 5 -> 8); use 12.
    std::vector<std::uint8_t> buffer(12 * 3, 0xEE);
    // Buffer row i holds 10*i + x in its first 5 bytes, and 0xEE fills the rest of its 12 bytes.
    for (int i = 0; i < 3; ++i)
        for (int x = 0; x < 5; ++x) buffer[std::size_t(i) * 12 + std::size_t(x)] = std::uint8_t(10 * i + x);
    CRaster r;
    // With the final flag true, buffer row 0 lands on the image's top row, as the checks below
    // show.
    ASSERT_TRUE(r.CreateFromPixelBuffer(buffer.data(), 5, 3, 8, 12, true));
    ImageRowCursor c;
    c.Attach(&r);
    EXPECT_EQ(c.GoToTopRow()[0], 0);  // buffer row 0 is the top
    // Image row 0 is the bottom row, which is buffer row 2, so pixel 4 there holds 10*2 + 4 = 24.
    EXPECT_EQ(r.GetPixelIndex(4, 0), 24);
    // The image stride is 8, so buffer bytes 5 to 7 are copied too, and index 5 shows the 0xEE
    // padding.
    EXPECT_EQ(r.GetRowPointer(0)[5], 0xEE);  // stride bytes copied, not more
    EXPECT_TRUE(r.IsGreyScale());

    // A 32-bit BGRA source becomes a 24-bit image with an alpha plane. Pixel 1's bytes 5, 6, 7 are
    // its colour and 8 is its alpha, and pixel 0's alpha is 4.
    std::vector<std::uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8};
    CRaster t;
    ASSERT_TRUE(t.CreateFromPixelBuffer(bgra.data(), 2, 1, 32, 8, false));
    EXPECT_EQ(t.GetBitsPerPixel(), 24);
    EXPECT_EQ(t.GetPixelColor(1, 0, true), MakeQuad(5, 6, 7, 8));
    EXPECT_EQ(t.GetAlpha(0, 0), 4);
    // A null buffer is refused, and so is a 16-bit source.
    EXPECT_FALSE(t.CreateFromPixelBuffer(nullptr, 2, 1, 8, 8, false));
    EXPECT_FALSE(t.CreateFromPixelBuffer(bgra.data(), 2, 1, 16, 8, false));
}

TEST(RasterObject, CopyTakeOverAndShare)
{
    CRaster a(kFormatTga);
    a.Create(6, 2, 8, kFormatTga);
    a.SetPaletteColor(3, 10, 20, 30);
    a.SetPixelIndex(5, 1, 3);
    a.CreateAlpha();
    a.SetAlpha(1, 1, 9);
    a.CreateSelection();
    a.SetSelectionValue(2, 0, 1);

    // With every flag true, the copy gets its own block holding pixels, alpha and selection. With
    // every flag false it keeps the size and palette, but its pixels are zero and it has neither
    // plane.
    CRaster full(a, true, true, true);
    EXPECT_EQ(full.GetPixelIndex(5, 1), 3);
    EXPECT_EQ(full.GetAlpha(1, 1), 9);
    EXPECT_TRUE(full.IsSelected(2, 0));
    EXPECT_NE(full.GetPackedDib(), a.GetPackedDib());

    CRaster bare(a, false, false, false);
    EXPECT_EQ(bare.GetPixelIndex(5, 1), 0);
    // SetPaletteColor takes red, green, blue, while MakeQuad lists blue first. So (10, 20, 30)
    // reads back as MakeQuad(30, 20, 10).
    EXPECT_EQ(bare.GetPaletteColor(3), MakeQuad(30, 20, 10));
    EXPECT_FALSE(bare.HasAlpha());
    EXPECT_FALSE(bare.HasSelection());

    CRaster taker;
    // TakeOver moves the data and the type to the new image and leaves the source empty: invalid,
    // with type 0 and width 0.
    ASSERT_TRUE(taker.TakeOver(full, true));
    EXPECT_EQ(taker.GetPixelIndex(5, 1), 3);
    EXPECT_EQ(taker.GetImageType(), kFormatTga);
    EXPECT_FALSE(full.IsValid());
    EXPECT_EQ(full.GetImageType(), 0u);
    EXPECT_EQ(full.GetWidth(), 0u);

    {
        CRaster sharer;
        // A sharing image points at the owner's block, and it refuses Create, FreeImageData and
        // RaiseBitDepth on it.
        sharer.ShareDataOf(&taker);
        EXPECT_EQ(sharer.GetPackedDib(), taker.GetPackedDib());
        EXPECT_EQ(sharer.Create(2, 2, 8, 0), nullptr);  // a sharing image creates nothing
        EXPECT_FALSE(sharer.FreeImageData());
        EXPECT_FALSE(sharer.RaiseBitDepth(24));
        // An image receiving a sharing image's record shares too.
        CRaster second;
        second.CopyFrom(sharer, true, true, true);
        EXPECT_EQ(second.GetPackedDib(), taker.GetPackedDib());
    }
    // Both sharers are destroyed at the end of the block above, yet the owner's pixels are still
    // readable, so the sharers did not release the block.
    EXPECT_EQ(taker.GetPixelIndex(5, 1), 3);  // the owner's block survived the sharers
}

TEST(RasterObject, PaletteOperations)
{
    CRaster r;
    r.Create(4, 1, 8, 0);
    std::uint8_t red[256];
    for (int i = 0; i < 256; ++i) red[i] = std::uint8_t(255 - i);
    // With green and blue null, the red array is used for all three channels. Entry 7 gets 255 - 7
    // = 248 in each.
    r.SetPaletteChannels(256, red, nullptr, nullptr);
    EXPECT_EQ(r.GetPaletteColor(7), MakeQuad(248, 248, 248));
    EXPECT_FALSE(r.HasPaletteAlpha());
    // Only the low 8 bits of the index count, so 556 and 300 both name entry 44.
    EXPECT_EQ(r.GetPaletteColor(300 + 256), r.GetPaletteColor(300));  // low 8 bits

    CRaster four;
    four.Create(4, 1, 4, 0);
    // A 4-bit grey palette steps by 17: entry 1 is 17 and entry 15 is 255. Index 16 lies past its
    // 16 entries and reads as 0.
    four.SetGreyPalette();
    EXPECT_EQ(four.GetPaletteColor(1), MakeQuad(17, 17, 17));
    EXPECT_EQ(four.GetPaletteColor(15), MakeQuad(255, 255, 255));
    EXPECT_EQ(four.GetPaletteColor(16), 0u);
    CRaster one;
    one.Create(4, 1, 1, 0);
    one.SetGreyPalette();
    EXPECT_EQ(one.GetPaletteColor(1), MakeQuad(255, 255, 255));
    // A 1-bit grey palette is black and white, yet only the 8-bit grey image reports greyscale.
    EXPECT_FALSE(one.IsGreyScale());
    CRaster grey;
    grey.Create(4, 1, 8, 0);
    grey.SetGreyPalette();
    EXPECT_TRUE(grey.IsGreyScale());

    // Nearest colour: ties keep the lower index; the important count limits the search.
    r.SetPaletteColor(40, 1, 2, 3);
    // Entries 40 and 41 hold the same colour, so the search must choose between them.
    r.SetPaletteColor(41, 1, 2, 3);
    EXPECT_EQ(r.FindClosestPaletteIndex(MakeQuad(3, 2, 1)), 40);
    // An important count of 16 restricts the search to entries 0 to 15.
    r.SetImportantColorCount(16);
    EXPECT_EQ(r.GetImportantColorCount(), 16u);
    EXPECT_LT(r.FindClosestPaletteIndex(MakeQuad(3, 2, 1)), 16);
    // A count above the 256 entries is stored as 0. On the 2-entry palette, 5 is clamped to 2.
    r.SetImportantColorCount(300);
    EXPECT_EQ(r.GetImportantColorCount(), 0u);
    one.SetImportantColorCount(5);
    EXPECT_EQ(one.GetImportantColorCount(), 2u);
    // Grey entry i is (i, i, i), so grey 10 matches index 10 exactly.
    EXPECT_EQ(grey.FindClosestPaletteIndex(MakeQuad(10, 10, 10)), 10);

    const std::uint8_t triples[] = {1, 2, 3, 4, 5, 6};
    // Triples are read as red, green, blue. The second triple (4, 5, 6) becomes MakeQuad(6, 5, 4).
    r.SetPaletteFromTriples(triples, 2);
    EXPECT_EQ(r.GetPaletteColor(1), MakeQuad(6, 5, 4));

    r.SetPixelIndex(0, 0, 1);
    r.SetPixelIndex(1, 0, 2);
    r.SetPaletteColor(2, 9, 9, 9);
    // The swap exchanges the two palette entries and remaps the pixels, so each pixel keeps its
    // colour. Pixel 0 goes from index 1 to 2, and entry 2 now holds what entry 1 held.
    r.SwapPaletteIndices(1, 2);
    EXPECT_EQ(r.GetPixelIndex(0, 0), 2);
    EXPECT_EQ(r.GetPixelIndex(1, 0), 1);
    EXPECT_EQ(r.GetPaletteColor(2), MakeQuad(6, 5, 4));

    EXPECT_EQ(ColorRefToQuad(0x00112233), MakeQuad(0x11, 0x22, 0x33));
    // MakeQuad(0, 0, 255) is pure red and MakeQuad(255, 0, 0) is pure blue. Red ranks brighter, so
    // the result is positive.
    EXPECT_GT(ComparePaletteBrightness(MakeQuad(0, 0, 255), MakeQuad(255, 0, 0)), 0);
}

TEST(RasterObject, PixelAccessAtEveryDepth)
{
    CRaster four;
    four.Create(5, 2, 4, 0);
    // Pixels 2 and 3 share byte 1, with the even pixel in the high nibble. Only the low nibble of
    // 0x2A is kept, so byte 1 becomes 0x0A, then 0x7A once pixel 2 is set to 7.
    four.SetPixelIndex(3, 0, 0x2A);
    EXPECT_EQ(four.GetRowPointer(0)[1], 0x0A);
    four.SetPixelIndex(2, 0, 7);
    EXPECT_EQ(four.GetRowPointer(0)[1], 0x7A);
    EXPECT_EQ(four.GetPixelIndex(2, 0), 7);
    EXPECT_EQ(four.GetPixelIndex(3, 0), 0xA);
    four.SetPixelIndex(5, 0, 3);  // outside: ignored
    EXPECT_EQ(four.GetRowPointer(0)[2], 0);

    CRaster one;
    one.Create(10, 1, 1, 0);
    // Pixel 0 is the top bit of byte 0, giving 0x80. Pixel 9 is bit 6 of byte 1, giving 0x40. The
    // value 3 keeps only its low bit.
    one.SetPixelIndex(0, 0, 1);
    one.SetPixelIndex(9, 0, 3);
    EXPECT_EQ(one.GetRowPointer(0)[0], 0x80);
    EXPECT_EQ(one.GetRowPointer(0)[1], 0x40);
    EXPECT_EQ(one.GetPixelIndex(9, 0), 1);

    CRaster eight;
    eight.Create(3, 2, 8, 0);
    eight.GetRowPointer(0)[0] = 77;
    // With no background set, an outside read returns the first data byte. Once a background is
    // set, outside reads return it, and colour reads and the transparent colour use its palette
    // entry.
    EXPECT_EQ(eight.GetPixelIndex(-1, 0), 77);  // outside, no background: first data byte
    eight.SetBackgroundIndex(5);
    EXPECT_EQ(eight.GetPixelIndex(-1, 0), 5);
    eight.SetPaletteColor(5, 1, 2, 3);
    EXPECT_EQ(eight.GetPixelColor(10, 10), MakeQuad(3, 2, 1));
    EXPECT_EQ(eight.GetTransparentColor(), MakeQuad(3, 2, 1));

    CRaster rgb;
    rgb.Create(3, 2, 24, 0);
    // Asking for alpha without an alpha plane stores the colour, drops the 200 and creates no
    // plane.
    rgb.SetPixelColor(2, 1, MakeQuad(1, 2, 3, 200), true);
    EXPECT_EQ(rgb.GetPixelColor(2, 1, false), MakeQuad(1, 2, 3));
    EXPECT_FALSE(rgb.HasAlpha());
    // The COLORREF 0x000A0B0C puts 0x0A in byte 0, which is blue, and 0x0C in byte 2, which is
    // red. An outside read on this 24-bit image gives pixel (0, 0). GetPixelPointer gives null on
    // an 8-bit image.
    rgb.SetPixelColorRgb(0, 0, 0x000A0B0C);
    EXPECT_EQ(rgb.GetPixelPointer(0, 0)[0], 0x0A);
    EXPECT_EQ(rgb.GetPixelPointer(0, 0)[2], 0x0C);
    EXPECT_EQ(rgb.GetPixelColor(-1, -1), rgb.GetPixelColor(0, 0));
    rgb.CreateAlpha();
    rgb.SetAlpha(2, 1, 17);
    EXPECT_EQ(rgb.GetPixelColor(2, 1, true), MakeQuad(1, 2, 3, 17));
    EXPECT_EQ(eight.GetPixelPointer(0, 0), nullptr);

    std::uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    CRaster wide;
    wide.Create(4, 1, 24, 0);
    // Bytes 0 and 2 are swapped in each 3-byte group that starts below 7, so the groups at 0, 3
    // and 6. The group at 9 is left alone, and row[9] stays 10.
    wide.SwapRowRedBlue(row, 7);  // groups starting at 0, 3 and 6
    EXPECT_EQ(row[0], 3);
    EXPECT_EQ(row[3], 6);
    EXPECT_EQ(row[6], 9);
    EXPECT_EQ(row[9], 10);

    // The value is cut to the depth and repeated across each byte. 3 at 1 bit becomes 0xFF, and
    // 0x12 at 4 bits keeps nibble 2, giving 0x22.
    one.FillBits(3);
    EXPECT_EQ(one.GetRowPointer(0)[0], 0xFF);
    four.FillBits(0x12);
    EXPECT_EQ(four.GetRowPointer(1)[0], 0x22);
}

TEST(RasterObject, AlphaAndSelectionPlanes)
{
    CRaster r;
    r.Create(3, 2, 24, 0);
    ASSERT_TRUE(r.CreateAlpha());
    // A new alpha plane is fully opaque: 255 for each of the 3x2 pixels.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(r.GetAlphaPlane()[i], 255);
    r.SetAlpha(1, 0, 10);
    // A second CreateAlpha keeps the values already in the plane.
    ASSERT_TRUE(r.CreateAlpha());
    EXPECT_EQ(r.GetAlpha(1, 0), 10);
    // Outside the image, alpha reads as 0, writes are ignored and the pointer is null.
    EXPECT_EQ(r.GetAlpha(3, 0), 0);
    r.SetAlpha(3, 0, 7);
    EXPECT_EQ(r.GetAlphaPointer(3, 0), nullptr);
    r.SetAlpha(0, 1, 1);
    // The flip swaps rows, so (0, 1) moves to (0, 0) and (1, 0) moves to (1, 1). The mirror then
    // takes (0, 0) to (2, 0), and the inversion turns 1 into 255 - 1 = 254.
    ASSERT_TRUE(r.FlipAlpha());
    EXPECT_EQ(r.GetAlpha(0, 0), 1);
    EXPECT_EQ(r.GetAlpha(1, 1), 10);
    ASSERT_TRUE(r.MirrorAlpha());
    EXPECT_EQ(r.GetAlpha(2, 0), 1);
    r.InvertAlpha();
    EXPECT_EQ(r.GetAlpha(2, 0), 254);

    CRaster tall;
    tall.Create(3, 3, 24, 0);
    tall.CreateAlpha();
    // Planes of different sizes are refused, here 3x3 against 3x2. The same size is accepted even
    // when the depths differ.
    EXPECT_FALSE(r.CopyAlphaFrom(tall));
    CRaster same;
    same.Create(3, 2, 8, 0);
    ASSERT_TRUE(same.CopyAlphaFrom(r));
    EXPECT_EQ(same.GetAlpha(2, 0), 254);

    CRaster s;
    s.Create(10, 4, 8, 0);
    // With no plane, the box is left = width, right = 0, top = 0, bottom = height, and every pixel
    // counts as selected. A newly created plane starts with nothing selected.
    s.DeleteSelection();
    const SelectionBox& box = s.GetInfo().selectionBox;
    EXPECT_EQ(box.left, 10);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 0);
    EXPECT_EQ(box.bottom, 4);
    EXPECT_TRUE(s.IsSelected(9, 3));
    ASSERT_TRUE(s.CreateSelection());
    EXPECT_FALSE(s.IsSelected(9, 3));
    s.SetSelectionValue(9, 3, 1);
    EXPECT_TRUE(s.IsSelected(9, 3));
    EXPECT_FALSE(s.IsSelected(10, 3));

    struct {
        std::int32_t bottom, top, newBottom, newTop;
    } flips[] = {{1, 3, 1, 3}, {0, 1, 3, 4}};
    for (const auto& f : flips) {
        s.GetInfo().selectionBox = SelectionBox{0, f.top, 10, f.bottom};
        ASSERT_TRUE(s.FlipSelection());
        EXPECT_EQ(s.GetInfo().selectionBox.bottom, f.newBottom);
        EXPECT_EQ(s.GetInfo().selectionBox.top, f.newTop);
    }
    EXPECT_TRUE(s.IsSelected(9, 3));  // flipped twice
    // A third flip moves row 3 to 4 - 1 - 3 = 0.
    ASSERT_TRUE(s.FlipSelection());
    EXPECT_TRUE(s.IsSelected(9, 0));
    s.GetInfo().selectionBox = SelectionBox{2, 4, 5, 0};
    // Columns are remapped by the width of 10: left becomes 10 - 5 = 5 and right becomes 10 - 2 =
    // 8. The pixel at (9, 0) moves to (0, 0).
    ASSERT_TRUE(s.MirrorSelection());
    EXPECT_EQ(s.GetInfo().selectionBox.left, 5);
    EXPECT_EQ(s.GetInfo().selectionBox.right, 8);
    EXPECT_TRUE(s.IsSelected(0, 0));

    // Create drops both planes.
    r.Create(3, 2, 24, 0);
    EXPECT_FALSE(r.HasAlpha());
}

TEST(RasterObject, FramesAreFreedOnce)
{
    CRaster r;
    r.Create(2, 2, 8, kFormatGif);
    // The zeroed array leaves slot 1 null. The test never frees the array or its frames itself,
    // leaving both to the image that holds them.
    auto** frames = static_cast<CRaster**>(std::calloc(3, sizeof(CRaster*)));
    frames[0] = new CRaster(2, 2, 8, kFormatGif);
    frames[2] = new CRaster(2, 2, 8, kFormatGif);
    ASSERT_TRUE(r.SetFrames(frames, 3));
    EXPECT_EQ(r.GetFrameCount(), 3);
    CRaster other;
    // TakeOver moves the frame array pointer over, so the source no longer holds it and only the
    // new owner releases it.
    ASSERT_TRUE(other.TakeOver(r, true));
    EXPECT_EQ(other.GetFrames(), frames);
    EXPECT_EQ(r.GetFrames(), nullptr);
    ASSERT_TRUE(other.FreeFrames());
    EXPECT_EQ(other.GetFrameCount(), 0);
}

TEST(MemStream, GrowthReadSeekAndLines)
{
    CMemStream m;
    ASSERT_TRUE(m.OpenEmpty());
    std::uint8_t byte = 1;
    // The first write allocates 65536 bytes. 1 + 65535 bytes fill that exactly, and the next byte
    // grows it to 131072.
    ASSERT_EQ(m.Write(&byte, 1, 1), 1u);
    EXPECT_EQ(m.GetCapacity(), 65536);
    std::vector<std::uint8_t> block(65535, 2);
    ASSERT_EQ(m.Write(block.data(), 1, block.size()), block.size());
    EXPECT_EQ(m.GetCapacity(), 65536);
    ASSERT_TRUE(m.PutByte(3));
    EXPECT_EQ(m.GetCapacity(), 131072);
    EXPECT_EQ(m.Size(), 65537);

    CMemStream exact;
    exact.OpenEmpty();
    std::vector<std::uint8_t> full(65536, 4);
    // Writing the same 65536 bytes in one call leaves a capacity of 131072, not 65536.
    ASSERT_EQ(exact.Write(full.data(), 1, full.size()), full.size());
    EXPECT_EQ(exact.GetCapacity(), 131072);

    // Whence 0 is the start and 2 is the end; 3 is refused. A negative offset from the start
    // clamps to 0.
    ASSERT_TRUE(m.Seek(-10, 0));
    EXPECT_EQ(m.Tell(), 0);
    EXPECT_EQ(m.GetByte(), 1);
    ASSERT_TRUE(m.Seek(5, 2));
    std::uint8_t out[4];
    // Reading 5 past the end returns no items and sets both the end state and the error flag.
    EXPECT_EQ(m.Read(out, 1, 4), 0u);
    EXPECT_TRUE(m.AtEnd());
    EXPECT_EQ(m.HasError(), 1);
    EXPECT_FALSE(m.Seek(0, 3));

    std::uint8_t text[] = {'a', 'b', '\n', 'c', 'd'};
    CMemStream lines(text, 5);
    char line[16];
    // The returned line keeps its line feed.
    ASSERT_NE(lines.GetLine(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(lines.GetLine(line, sizeof line), nullptr);  // "cd" has no line feed

    // Items that do not fit are clipped to whole items.
    CMemStream items(text, 5);
    std::uint16_t words[3];
    // Five bytes hold two 2-byte items, so 2 of the 3 asked for are read.
    EXPECT_EQ(items.Read(words, 2, 3), 2u);

    // Writing past a caller's buffer moves the data to an owned copy; the caller's bytes stay.
    std::uint8_t small[2] = {9, 9};
    // The stream is opened on the caller's 2 bytes. Writing 5 at the end gives a size of 7, and
    // the first byte is still 9.
    CMemStream over(small, 2);
    over.Seek(0, 2);
    ASSERT_EQ(over.Write(text, 1, 5), 5u);
    EXPECT_EQ(over.Size(), 7);
    EXPECT_EQ(over.GetDataPointer()[0], 9);
    EXPECT_EQ(small[1], 9);

    CMemStream none;
    // An unopened stream writes nothing, and GetByte returns -1.
    EXPECT_EQ(none.Write(text, 1, 1), 0u);
    EXPECT_EQ(none.GetByte(), -1);
}

TEST(CodecDispatch, MessagesAndAutomaticDecode)
{
    CRaster empty;
    CMemStream out;
    out.OpenEmpty();
    // An image with no data fails before the format is checked.
    EXPECT_FALSE(empty.Encode(&out, kFormatIco));
    EXPECT_STREQ(empty.GetLastErrorText(), "null image!!!");
    CRaster r;
    r.Create(2, 2, 8, 0);
    EXPECT_FALSE(r.Encode(&out, 16));
    EXPECT_STREQ(r.GetLastErrorText(), "Encode: Unknown format");
    EXPECT_FALSE(r.Encode(nullptr, kFormatBmp));
    EXPECT_STREQ(r.GetLastErrorText(), "null file handler");
    EXPECT_FALSE(r.Decode(nullptr, kFormatBmp));
    EXPECT_STREQ(r.GetLastErrorText(), "null file handler");

    std::uint8_t junk[64];
    // The bytes are i*7 + 1, so that they are not all alike.
    for (int i = 0; i < 64; ++i) junk[i] = std::uint8_t(i * 7 + 1);
    CMemStream in(junk, 64);
    in.Seek(3, 0);
    CRaster d;
    // The automatic pass fails, but puts the stream back at offset 3, where it started. Id 17
    // fails with the same message.
    EXPECT_FALSE(d.Decode(&in, kFormatNone));
    EXPECT_STREQ(d.GetLastErrorText(), "Decode: Unknown or wrong format");
    EXPECT_EQ(in.Tell(), 3);
    EXPECT_FALSE(d.Decode(&in, 17));
    EXPECT_STREQ(d.GetLastErrorText(), "Decode: Unknown or wrong format");
}

TEST(CodecDispatch, SaveAndLoadByPath)
{
    testsupport::TempDir dir;
    CRaster r;
    r.Create(3, 2, 8, 0);
    r.SetPaletteColor(1, 200, 100, 50);
    r.SetPixelIndex(2, 1, 1);
    const std::string path = dir.File("a.bmp");
    ASSERT_TRUE(r.SaveToPath(path.c_str(), kFormatBmp));
    CRaster back;
    ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatBmp));
    EXPECT_EQ(back.GetImageType(), kFormatBmp);
    // Palette entry 1 was given red 200, green 100, blue 50, so it reads back as MakeQuad(50, 100,
    // 200).
    EXPECT_EQ(back.GetPixelColor(2, 1, false), MakeQuad(50, 100, 200));
    CRaster automatic;
    ASSERT_TRUE(automatic.LoadFromPath(path.c_str(), kFormatNone));
    EXPECT_EQ(automatic.GetImageType(), kFormatBmp);
    // A wrong id falls back to the automatic pass.
    CRaster wrong;
    ASSERT_TRUE(wrong.LoadFromPath(path.c_str(), kFormatPcx));
    EXPECT_EQ(wrong.GetImageType(), kFormatBmp);
    // The directory named "missing" does not exist, so the save fails.
    EXPECT_FALSE(r.SaveToPath((dir.File("missing") + "/x.bmp").c_str(), kFormatBmp));
    // A full disk is a failed save, not a short file reported as written.
    if (FILE* probe = std::fopen("/dev/full", "wb")) {
        std::fclose(probe);
        EXPECT_FALSE(r.SaveToPath("/dev/full", kFormatBmp));
    }
}

// The frame count is the last file's: an image that held a multi-frame GIF and then loads a single-image
// file, by its id or by the automatic pass, has no frames left.
TEST(RasterObject, ASingleImageFileLeavesNoFrameCountBehind)
{
    // Three 4x3 frames are filled with index 1 and encoded as one multi-frame GIF.
    CRaster frames[3];
    for (CRaster& f : frames) {
        f.Create(4, 3, 8, kFormatGif);
        f.FillBits(1);
    }
    CRaster* list[3] = {&frames[0], &frames[1], &frames[2]};
    CRasterGIF encoder;
    CMemStream out;
    out.OpenEmpty();
    ASSERT_TRUE(encoder.EncodeFrames(&out, list, 3, false, false));
    const rastertest::Bytes gif(out.GetDataPointer(), out.GetDataPointer() + out.Size());
    // For each format, the same image first decodes the 3-frame GIF, then a single-image file, by
    // its id and by kFormatNone.
    for (const ImageFormatId id : {kFormatJpeg, kFormatPng, kFormatBmp, kFormatTga}) {
        CRaster single;
        single.Create(5, 2, 24, id);
        const rastertest::Bytes file = rastertest::EncodeExpecting(single, id);
        for (const ImageFormatId asked : {id, ImageFormatId(kFormatNone)}) {
            CRaster image;
            image.SetDecodeAllFrames(true);
            ASSERT_TRUE(rastertest::DecodeFromMemory(image, gif, kFormatGif));
            ASSERT_EQ(image.GetFrameCount(), 3);
            image.SetDecodeAllFrames(false);
            ASSERT_TRUE(rastertest::DecodeFromMemory(image, file, asked)) << id;
            EXPECT_EQ(image.GetWidth(), 5u) << id;
            EXPECT_EQ(image.GetFrameCount(), 0) << id << " asked as " << asked;
            EXPECT_EQ(image.GetFrames(), nullptr) << id;
        }
    }
}

// Strips, tiles and reads that name the same bytes count them once; a decoder's bound rests on it.
TEST(RasterObject, DataBytesCountEachByteOnce)
{
    // Add records an offset and a length. Distinct returns the size of the union of all ranges
    // added.
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // offset, length
        std::uint64_t distinct;
    };
    // In the out-of-order case, the ranges [50,70), [10,60), [0,5) and [65,75) merge into [0,5)
    // and [10,75), which is 5 + 65 = 70. The last case shows that a range running off the top does
    // not wrap onto low offsets.
    const Case cases[] = {
        {"none", {}, 0},
        {"empty ranges", {{5, 0}, {9, 0}}, 0},
        {"apart", {{0, 10}, {20, 5}}, 15},
        {"the same strip a thousand times", std::vector<std::pair<std::uint64_t, std::uint64_t>>(1000, {64, 1024}),
         1024},
        {"overlapping out of order", {{50, 20}, {10, 50}, {0, 5}, {65, 10}}, 70},
        {"touching", {{0, 4}, {4, 4}, {8, 4}}, 12},
        {"to the end of the address space", {{~std::uint64_t(0) - 3, 100}, {0, 1}}, 4},
    };
    for (const Case& c : cases) {
        CDataBytes bytes;
        for (const auto& [offset, length] : c.ranges) bytes.Add(offset, length);
        EXPECT_EQ(bytes.Distinct(), c.distinct) << c.name;
    }

    // Read byte by byte, backwards and forwards, with far more reads than a merge holds at once.
    CDataBytes read;
    // The reads cover [0,100000) going forwards and [150000,200000) going backwards. 7919 shares
    // no factor with 20000, so the 30000 scattered reads hit all 20000 offsets in [300000,320000).
    for (std::uint64_t i = 0; i < 100000; ++i) read.Add(i, 1);
    for (std::uint64_t i = 200000; i-- > 150000;) read.Add(i, 1);
    for (std::uint64_t i = 0; i < 30000; ++i) read.Add((i * 7919) % 20000 + 300000, 1);
    EXPECT_EQ(read.Distinct(), 100000u + 50000u + 20000u);
    // Given a limit, Distinct counts only bytes below it. At 150000 that is the first 100000; at
    // 150010 it adds the 10 bytes from 150000 to 150009.
    EXPECT_EQ(read.Distinct(150000), 100000u);
    EXPECT_EQ(read.Distinct(150010), 100010u);
}

}  // namespace
