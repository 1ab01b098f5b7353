// Bitmap import, bit-depth raising, flips, mirrors, quarter turns, inversion and bitfield unpacking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "raster/CanvasView.h"
#include "raster/Raster.h"

namespace {

// A W x H image whose pixel (x, y) holds index (y * W + x) mod entries, with a distinct palette.
void FillIndexes(CRaster& r)
{
    // The sizes are cast to signed so that the index arithmetic below stays in int32. For a width
    // of 13, pixel (2, 1) gets index 15 modulo the entry count.
    const auto w = std::int32_t(r.GetWidth());
    const auto h = std::int32_t(r.GetHeight());
    const std::uint32_t entries = r.GetPaletteEntryCount();
    for (std::uint32_t i = 0; i < entries; ++i)
        r.SetPaletteColor(i, std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7));
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) r.SetPixelIndex(x, y, std::uint8_t((y * w + x) % std::int32_t(entries)));
}

// Each pixel's colour is built from its own coordinates: blue x, green y and red 3x + y, all
// truncated to a byte. This gives every pixel a colour that can be checked after a transform.
void FillColors(CRaster& r)
{
    for (std::int32_t y = 0; y < std::int32_t(r.GetHeight()); ++y)
        for (std::int32_t x = 0; x < std::int32_t(r.GetWidth()); ++x)
            r.SetPixelColor(x, y, MakeQuad(std::uint8_t(x), std::uint8_t(y), std::uint8_t(x * 3 + y)));
}

TEST(RaiseBitDepth, KeepsColoursAtEveryStep)
{
    // Each case gives a source depth, a target depth and whether RaiseBitDepth should accept the
    // change.
    struct Case {
        std::uint32_t from, to;
        bool result;
    };
    // Only same or higher depths among 1, 4, 8 and 24 are accepted. Lowering the depth, or asking
    // for 16 or 32 bits, is refused.
    const Case cases[] = {{1, 4, true}, {1, 8, true},   {1, 24, true},  {4, 8, true},  {4, 24, true},  {8, 24, true},
                          {8, 8, true}, {24, 24, true}, {24, 8, false}, {8, 4, false}, {8, 16, false}, {8, 32, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
        CRaster r;
        // At 1 or 4 bits a width of 13 does not fill whole bytes, so each row ends in a partly
        // used byte.
        r.Create(13, 5, c.from, kFormatPng);
        if (c.from < 24)
            FillIndexes(r);
        else
            FillColors(r);
        // This copy is taken before the conversion and serves as the reference for every pixel.
        CRaster before(r, true, false, false);
        EXPECT_EQ(r.RaiseBitDepth(c.to), c.result);
        EXPECT_EQ(r.GetImageType(), kFormatPng);
        // A refused raise must leave the depth unchanged. The pixel checks are skipped for that
        // case.
        if (!c.result) {
            EXPECT_EQ(r.GetBitsPerPixel(), c.from);
            continue;
        }
        EXPECT_EQ(r.GetBitsPerPixel(), c.to);
        for (std::int32_t y = 0; y < 5; ++y) {
            for (std::int32_t x = 0; x < 13; ++x) {
                // Colours must survive every accepted step. Indexed targets must also keep each
                // index, so the palette is extended and not remapped.
                ASSERT_EQ(r.GetPixelColor(x, y, false), before.GetPixelColor(x, y, false)) << x << "," << y;
                if (c.to < 24) {
                    ASSERT_EQ(r.GetPixelIndex(x, y), before.GetPixelIndex(x, y));
                }
            }
        }
        if (c.to < 24 && c.from < c.to) {  // entries beyond the old palette stay black
            for (std::uint32_t i = before.GetPaletteEntryCount(); i < r.GetPaletteEntryCount(); ++i) {
                ASSERT_EQ(r.GetPaletteColor(i), 0u);
            }
        }
    }
}

TEST(RaiseBitDepth, PaletteEntryBecomesColourAndAlpha)
{
    CRaster r;
    r.Create(4, 2, 8, 0);
    r.SetPaletteColor(5, 3, 2, 1);
    r.SetPixelIndex(1, 1, 5);
    // The background index must become the matching background colour. Only the low 24 bits are
    // compared below.
    r.SetBackgroundIndex(5);
    ASSERT_TRUE(r.RaiseBitDepth(24));
    // A 24-bit pixel is stored blue first, so palette entry (3, 2, 1) reads back as bytes 1 and 3
    // at offsets 0 and 2.
    EXPECT_EQ(r.GetPixelPointer(1, 1)[0], 1);  // blue
    EXPECT_EQ(r.GetPixelPointer(1, 1)[2], 3);  // red
    EXPECT_EQ(r.GetInfo().backgroundColor & 0xFFFFFFu, MakeQuad(1, 2, 3));

    CRaster p;
    p.Create(2, 1, 8, 0);
    // The fifth argument gives entry 1 an alpha of 128. Raising the depth must turn that into an
    // alpha plane, while pixel (0, 0) keeps entry 0 and reads alpha 0.
    p.SetPaletteColor(1, 9, 9, 9, 128);
    p.SetPixelIndex(1, 0, 1);
    ASSERT_TRUE(p.RaiseBitDepth(24));
    ASSERT_TRUE(p.HasAlpha());
    EXPECT_EQ(p.GetAlpha(1, 0), 128);
    EXPECT_EQ(p.GetAlpha(0, 0), 0);
}

TEST(RaiseBitDepth, StoppedConversionLeavesImageUnchanged)
{
    CRaster r;
    r.Create(8, 8, 8, 0);
    FillIndexes(r);
    // This snapshot of the packed DIB bytes is compared after the stopped conversion.
    std::vector<std::uint8_t> before(r.GetPackedDib(), r.GetPackedDib() + r.GetPackedDibSize());
    // With the stop flag set, the raise must fail without changing a single byte.
    r.SetStopFlag(1);
    EXPECT_FALSE(r.RaiseBitDepth(24));
    ASSERT_EQ(r.GetBitsPerPixel(), 8);
    EXPECT_EQ(std::vector<std::uint8_t>(r.GetPackedDib(), r.GetPackedDib() + r.GetPackedDibSize()), before);
    // A raster that was never created refuses to raise its depth.
    CRaster empty;
    EXPECT_FALSE(empty.RaiseBitDepth(24));
}

TEST(Transforms, FlipAndMirrorAtEveryDepth)
{
    for (std::uint32_t bits : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bits);
        CRaster r;
        r.Create(11, 5, bits, 0);
        if (bits < 24)
            FillIndexes(r);
        else
            FillColors(r);
        // One marked alpha value at (0, 0) shows whether the alpha plane moves together with the
        // pixels.
        r.CreateAlpha();
        r.SetAlpha(0, 0, 1);
        CRaster orig(r, true, true, true);
        // A row flip followed by a column mirror is a half turn, so (x, y) moves to (10 - x, 4 -
        // y) and the alpha mark ends up at (10, 4).
        ASSERT_TRUE(r.FlipRows(true, true));
        ASSERT_TRUE(r.MirrorColumns(true, true));
        for (std::int32_t y = 0; y < 5; ++y)
            for (std::int32_t x = 0; x < 11; ++x)
                ASSERT_EQ(r.GetPixelColor(10 - x, 4 - y, true), orig.GetPixelColor(x, y, true)) << x << "," << y;
        EXPECT_EQ(r.GetAlpha(10, 4), 1);
        // The middle row of an odd height stays in place.
        ASSERT_TRUE(r.MirrorColumns(true, true));
        // The second mirror undoes the first and leaves only the row flip. Row 2 of 5 maps to 4 -
        // 2 = 2.
        EXPECT_EQ(r.GetPixelColor(3, 2, false), orig.GetPixelColor(3, 2, false));
    }
}

TEST(Transforms, QuarterTurnsMovePixelsPlanesAndBox)
{
    for (std::uint32_t bits : {1u, 4u, 8u, 24u}) {
        for (bool clockwise : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (clockwise ? " cw" : " ccw"));
            // Big enough to cross tile edges.
            const std::int32_t W = 70, H = 67;
            CRaster r;
            r.Create(W, H, bits, kFormatTiff);
            if (bits < 24)
                FillIndexes(r);
            else
                FillColors(r);
            r.CreateAlpha();
            r.CreateSelection();
            for (std::int32_t y = 0; y < H; ++y)
                for (std::int32_t x = 0; x < W; ++x) {
                    // The largest value is 69 + 66 = 135, so the alpha values never wrap.
                    r.SetAlpha(x, y, std::uint8_t(x + y));
                    // The parity of 3x + y gives a scattered selection that the turn must move
                    // pixel by pixel.
                    r.SetSelectionValue(x, y, std::uint8_t((x * 3 + y) & 1));
                }
            // Read as left 2, top 9, right 5 and bottom 4, the expected boxes follow the pixel
            // mapping, with right and top one past the edge. Turning clockwise, columns 2 to 4
            // become rows W - 5 to W - 3.
            r.GetInfo().selectionBox = SelectionBox{2, 9, 5, 4};
            CRaster out;
            ASSERT_TRUE(clockwise ? r.TurnClockwise(&out) : r.TurnCounterClockwise(&out));
            ASSERT_EQ(r.GetWidth(), std::uint32_t(W));  // the source is left as it was
            ASSERT_EQ(out.GetWidth(), std::uint32_t(H));
            ASSERT_EQ(out.GetHeight(), std::uint32_t(W));
            EXPECT_EQ(out.GetImageType(), kFormatTiff);
            for (std::int32_t y = 0; y < W; ++y)
                for (std::int32_t x = 0; x < H; ++x) {
                    // Turning clockwise, output (0, 0) comes from source (W - 1, 0), which is (69,
                    // 0).
                    const std::int32_t sx = clockwise ? W - 1 - y : y;
                    const std::int32_t sy = clockwise ? x : H - 1 - x;
                    ASSERT_EQ(out.GetPixelColor(x, y, true), r.GetPixelColor(sx, sy, true)) << x << "," << y;
                    ASSERT_EQ(out.IsSelected(x, y), r.IsSelected(sx, sy));
                }
            const SelectionBox& b = out.GetInfo().selectionBox;
            if (clockwise) {
                EXPECT_EQ(b.left, 4);
                EXPECT_EQ(b.right, 9);
                EXPECT_EQ(b.bottom, W - 5);
                EXPECT_EQ(b.top, W - 2);
            } else {
                EXPECT_EQ(b.left, H - 9);
                EXPECT_EQ(b.right, H - 4);
                EXPECT_EQ(b.bottom, 2);
                EXPECT_EQ(b.top, 5);
            }
        }
    }
}

TEST(Transforms, QuarterTurnOfSmallPicture)
{
    // 3 x 2; the picture's top-left pixel is stored at (0, 1).
    CRaster r;
    r.Create(3, 2, 8, 0);
    r.SetPixelIndex(0, 1, 42);
    // With no output raster given, the turn happens in place and swaps width and height.
    ASSERT_TRUE(r.TurnCounterClockwise());
    EXPECT_EQ(r.GetWidth(), 2u);
    EXPECT_EQ(r.GetHeight(), 3u);
    EXPECT_EQ(r.GetPixelIndex(0, 0), 42);  // bottom-left of the picture
    // Two clockwise turns after one counter-clockwise turn make one net clockwise turn. The
    // picture's top-left pixel goes to its top-right, which is stored at (1, 2) because the bottom
    // row is stored first.
    ASSERT_TRUE(r.TurnClockwise());
    ASSERT_TRUE(r.TurnClockwise());
    EXPECT_EQ(r.GetPixelIndex(1, 2), 42);  // top-right after a net clockwise turn
}

TEST(Transforms, InvertColours)
{
    CRaster grey;
    grey.Create(3, 1, 8, 0);
    // With a grey palette, inversion rewrites the indexes: index i becomes 255 - i.
    grey.SetGreyPalette();
    grey.SetPixelIndex(1, 0, 10);
    ASSERT_TRUE(grey.InvertColors());
    EXPECT_EQ(grey.GetPixelIndex(0, 0), 255);
    EXPECT_EQ(grey.GetPixelIndex(1, 0), 245);

    CRaster coloured;
    coloured.Create(3, 1, 8, 0);
    // With a palette that is not grey, the indexes stay and the entries are inverted. Red, green
    // and blue (10, 20, 30) become (245, 235, 225), which MakeQuad lists blue first.
    coloured.SetPaletteColor(0, 10, 20, 30);
    ASSERT_TRUE(coloured.InvertColors());
    EXPECT_EQ(coloured.GetPixelIndex(0, 0), 0);
    EXPECT_EQ(coloured.GetPaletteColor(0), MakeQuad(225, 235, 245));

    CRaster rgb;
    rgb.Create(3, 1, 24, 0);
    rgb.CreateSelection();
    // Only pixel 1 is selected, so it alone turns white and pixel 0 stays black.
    rgb.SetSelectionValue(1, 0, 1);
    rgb.GetInfo().selectionBox = SelectionBox{0, 1, 3, 0};
    ASSERT_TRUE(rgb.InvertColors());
    EXPECT_EQ(rgb.GetPixelColor(0, 0, false), 0u);
    EXPECT_EQ(rgb.GetPixelColor(1, 0, false), MakeQuad(255, 255, 255));

    CRaster empty;
    EXPECT_FALSE(empty.InvertColors());
}

TEST(Transforms, ImportCanvasView)
{
    // Two rows of three indexes, top row first, in a buffer with a wider stride.
    const std::uint8_t pixels[] = {1, 2, 3, 99, 4, 5, 6, 99};
    IndexBitmapView view;
    view.width = 3;
    view.height = 2;
    view.topRow = pixels;
    // A stride of 4 skips the padding byte 99 at the end of each row.
    view.stride = 4;
    view.palette[6] = MakeQuad(60, 61, 62, 0xAA);
    view.palette[7] = MakeQuad(1, 1, 1);
    // A count of 7 covers entries 0 to 6, so entry 7 is not imported and reads 0. The 0xAA alpha
    // of entry 6 does not appear in its palette colour.
    view.paletteCount = 7;
    CRaster r;
    ASSERT_TRUE(r.ImportBitmapHandle(&view));
    EXPECT_EQ(r.GetBitsPerPixel(), 8);
    EXPECT_EQ(r.GetPixelIndex(0, 1), 1);  // top row of the picture is the last stored row
    EXPECT_EQ(r.GetPixelIndex(2, 0), 6);
    EXPECT_EQ(r.GetPaletteColor(6), MakeQuad(60, 61, 62));
    EXPECT_EQ(r.GetPaletteColor(7), 0u);

    // Bottom-up canvases hand over their last memory row and a negative stride.
    view.topRow = pixels + 4;
    // The rows are now read upward from 4 5 6. The stored first row, which is the picture's bottom
    // row, is 1 2 3, so (0, 0) reads 1.
    view.stride = -4;
    CRaster b;
    ASSERT_TRUE(b.ImportBitmapHandle(&view));
    EXPECT_EQ(b.GetPixelIndex(0, 0), 1);

    // The platform canvas hands itself over through CanvasBitmapView.
    pelisk::CIndexCanvas canvas;
    ASSERT_TRUE(canvas.Create(5, 3));
    // Row 0 is the top of a 3-row picture, so this pixel is stored at (4, 2).
    canvas.Row(0)[4] = 9;  // top-right of the picture
    canvas.Palette()[9] = pelisk::PaletteRgb{200, 100, 50};
    CRaster c;
    const IndexBitmapView canvasView = CanvasBitmapView(canvas);
    ASSERT_TRUE(c.ImportBitmapHandle(&canvasView));
    EXPECT_EQ(c.GetPixelIndex(4, 2), 9);
    EXPECT_EQ(c.GetPaletteColor(9), MakeQuad(50, 100, 200));

    // A null view fails, and it also leaves the previously imported image invalid.
    EXPECT_FALSE(r.ImportBitmapHandle(nullptr));
    EXPECT_FALSE(r.IsValid());
    EXPECT_FALSE(CRaster::BitmapHasAlpha(&view));
}

TEST(Transforms, UnpackBitfields)
{
    struct Case {
        std::uint32_t r, g, b;
        std::uint16_t pixel;
        std::uint8_t red, green, blue;
    };
    // Each channel is shifted to its mask's position and then left-aligned in 8 bits, with no low
    // bits filled in. For 5-5-5 0x7FFF, 31 << 3 = 0xF8; for the 5-6-5 green 0x07E0, 63 << 2 =
    // 0xFC.
    const Case cases16[] = {
        {0x7C00, 0x3E0, 0x1F, 0x7FFF, 0xF8, 0xF8, 0xF8}, {0x7C00, 0x3E0, 0x1F, 0x0421, 0x08, 0x08, 0x08},
        {0xF800, 0x7E0, 0x1F, 0xF800, 0xF8, 0, 0},       {0xF800, 0x7E0, 0x1F, 0x07E0, 0, 0xFC, 0},
        {0xF00, 0xF0, 0xF, 0x0F5A, 0xF0, 0x50, 0xA0},  // 4-4-4: shifts come from each mask
    };
    for (const Case& c : cases16) {
        CRaster r;
        r.Create(1, 1, 24, 0);
        // The 16-bit pixel is stored little-endian and padded to four bytes.
        const std::uint8_t src[4] = {std::uint8_t(c.pixel), std::uint8_t(c.pixel >> 8), 0, 0};
        ASSERT_TRUE(r.UnpackBitfieldPixels(src, c.r, c.g, c.b, 16));
        EXPECT_EQ(r.GetPixelColor(0, 0, false), MakeQuad(c.blue, c.green, c.red)) << std::hex << c.pixel;
    }
    CRaster r;
    r.Create(2, 1, 24, 0);
    const std::uint8_t src32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(r.UnpackBitfieldPixels(src32, 0xFF0000, 0xFF00, 0xFF, 32));
    // Pixel 1 is 0x08070605. With red 0xFF0000, green 0xFF00 and blue 0xFF, this gives red 7,
    // green 6 and blue 5.
    EXPECT_EQ(r.GetPixelColor(1, 0, false), MakeQuad(5, 6, 7));
    // With the masks reordered, pixel 0 (0x04030201) yields red 1, green 2 and blue 4.
    ASSERT_TRUE(r.UnpackBitfieldPixels(src32, 0xFF, 0xFF00, 0xFF000000u, 32));
    EXPECT_EQ(r.GetPixelColor(0, 0, false), MakeQuad(4, 2, 1));
}

}  // namespace
