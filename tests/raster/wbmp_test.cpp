// WBMP encoder and decoder: layout, netpbm reading our files and writing files we read, round trips,
// malformed files.
#include <gtest/gtest.h>

#include <string>

#include "raster/CodecWbmp.h"
#include "raster/Raster.h"
#include "tests/raster/CodecTestSupport.h"

using namespace rastertest;

namespace {

// netpbm's reading of a WBMP file as a PPM.
const char kWbmpToPpm[] = "sh -c 'wbmptopbm \"$1\" | ppmtoppm' wbmp";

// Fills an indexed 1-bit image through FillIndexed and sets entry 0 to black and entry 1 to white;
// whiteFirst then swaps the two indices with SwapPaletteIndices.
void FillBlackWhite(CRaster& image, std::uint32_t w, std::uint32_t h, bool whiteFirst)
{
    FillIndexed(image, w, h, 1);
    image.SetPaletteColor(0, 0, 0, 0);
    image.SetPaletteColor(1, 255, 255, 255);
    if (whiteFirst) image.SwapPaletteIndices(0, 1);
}

}  // namespace

TEST(WbmpEncode, Layout)
{
    CRaster image;
    FillBlackWhite(image, 10, 2, false);
    const Bytes file = EncodeToMemory(image, kFormatWbmp);
    // Four header bytes (type 0, fixed header 0, width 10, height 2), then two rows; ten pixels
    // take 2 bytes per row.
    ASSERT_EQ(file.size(), 4u + 4u);
    EXPECT_EQ(Slice(file, 0, 4), (Bytes{0, 0, 10, 2}));
    // The file's first row is the image's row 1, because the image's rows count from the bottom
    // while WBMP starts at the top.
    EXPECT_EQ(Slice(file, 4, 2), Slice(Bytes(image.GetRowPointer(1), image.GetRowPointer(1) + 2), 0, 2));
    EXPECT_EQ(Slice(file, 6, 2), Slice(Bytes(image.GetRowPointer(0), image.GetRowPointer(0) + 2), 0, 2));

    CRaster wide;
    FillBlackWhite(wide, 200, 1, false);
    // Width 200 is written as a multi-byte integer of 7 bits a byte: 200 = 1 * 128 + 72, so 0x81
    // (continuation bit and 1) then 0x48, then height 1.
    EXPECT_EQ(Slice(EncodeToMemory(wide, kFormatWbmp), 0, 5), (Bytes{0, 0, 0x81, 0x48, 1}));

    CRaster grey;
    FillIndexed(grey, 4, 4, 8);
    bool ok = true;
    EncodeToMemory(grey, kFormatWbmp, &ok);
    // An 8-bit image is refused; the call still returns, and ok reports the failure.
    EXPECT_FALSE(ok);
    EXPECT_STREQ(grey.GetLastErrorText(), "Can't save this image as WBMP");
}

TEST(WbmpEncode, NetpbmReadsAndRoundTrips)
{
    TempDir dir;
    struct Case {
        std::uint32_t w, h;
        bool whiteFirst;
    };
    // The cases cover a one-byte width, a multi-byte width (200), the smallest picture, and a
    // palette with white at index 0.
    for (const Case c : {Case{10, 2, false}, Case{200, 3, false}, Case{1, 1, false}, Case{17, 5, true}}) {
        CRaster image;
        FillBlackWhite(image, c.w, c.h, c.whiteFirst);
        const std::string path = dir.File("a.wbmp");
        ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatWbmp));
        ExpectNetpbmReads(dir, kWbmpToPpm, path, image);

        CRaster back;
        ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatWbmp)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetImageType(), kFormatWbmp);
        EXPECT_EQ(back.GetBitsPerPixel(), 1);
        EXPECT_TRUE(TopDownRgb(back) == TopDownRgb(image)) << c.w << " x " << c.h;
    }
}

TEST(WbmpDecode, ReadsNetpbmFiles)
{
    TempDir dir;
    for (const char* size : {"13 7", "1 1", "129 3"}) {
        const std::string path = dir.File("n.wbmp");
        // netpbm writes the file itself here; width 129 needs a two-byte integer.
        Tool(std::string("pbmmake -gray ") + size + " | pbmtowbmp > " + path);
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatWbmp)) << size << ": " << image.GetLastErrorText();
        ExpectNetpbmReads(dir, kWbmpToPpm, path, image);
    }
    CRaster automatic;
    // With kFormatNone the format is found from the file's contents and reported as WBMP.
    EXPECT_TRUE(automatic.LoadFromPath(dir.File("n.wbmp").c_str(), kFormatNone));
    EXPECT_EQ(automatic.GetImageType(), kFormatWbmp);
}

TEST(WbmpDecode, MalformedFiles)
{
    const MalformedCase cases[] = {
        {"empty", {}, "Not a WBMP"},
        {"header only", {0, 0, 4, 4}, "Not a WBMP"},
        {"unfinished integer", {0, 0, 0x81}, "Not a WBMP"},
        {"type 1", {1, 0, 4, 4, 0, 0, 0, 0}, "Unsupported WBMP type"},
        {"width 0", {0, 0, 0, 4, 0, 0, 0, 0}, "Corrupted WBMP"},
        {"integer past 32 bits", {0, 0, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}, "Not a WBMP"},
        {"rows missing", {0, 0, 16, 3, 1, 2, 3, 4, 5}, "Corrupted WBMP"},
        {"huge picture, few bytes",
         {0, 0, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0},
         "Corrupted WBMP"},
    };
    ExpectDecodeFailures(cases, kFormatWbmp);
}

TEST(WbmpDecode, DimensionProbeAndCancel) { ExpectProbeAndCancel(kFormatWbmp, 1); }
