// WMF decoder: metafiles written by hand, played at the placeable header's size and resolution,
// standard metafiles, the size limit, enhanced metafiles (sized, not played) and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "raster/CodecWmf.h"
#include "raster/Raster.h"
#include "raster/StreamBytes.h"
#include "tests/raster/CodecTestSupport.h"

using namespace rastertest;

namespace {

// A placeable metafile of `width` x `height` units at `unitsPerInch`, written record by record: a window of
// that size whose left half a null pen and a solid red brush fill, over the white background.
Bytes HandMadeMetafile(std::uint16_t width, std::uint16_t height, std::uint16_t unitsPerInch)
{
    Bytes records;
    std::uint32_t largest = 0;
    auto record = [&](std::uint16_t function, std::initializer_list<std::uint16_t> params) {
        const std::uint32_t words = 3 + std::uint32_t(params.size());
        largest = std::max(largest, words);
        Bytes r(6);
        StoreLe32(&r[0], words);
        StoreLe16(&r[4], function);
        for (std::uint16_t p : params) {
            r.push_back(std::uint8_t(p));
            r.push_back(std::uint8_t(p >> 8));
        }
        records.insert(records.end(), r.begin(), r.end());
    };
    record(0x020B, {0, 0});                                    // window origin
    record(0x020C, {height, width});                           // window extent
    record(0x02FA, {5, 0, 0, 0, 0});                           // null pen
    record(0x012D, {0});                                       // select it
    record(0x02FC, {0, 0x00FF, 0x0000, 0});                    // solid red brush (red in the low byte)
    record(0x012D, {1});                                       // select it
    record(0x041B, {height, std::uint16_t(width / 2), 0, 0});  // rectangle: bottom, right, top, left
    record(0x0000, {});                                        // end of file

    Bytes file(22 + 18, 0);
    StoreLe32(&file[0], 0x9AC6CDD7);
    StoreLe16(&file[10], width);
    StoreLe16(&file[12], height);
    StoreLe16(&file[14], unitsPerInch);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 10; ++i) sum ^= LoadLe16(&file[i * 2]);
    StoreLe16(&file[20], sum);
    std::uint8_t* h = &file[22];
    StoreLe16(h, 1);
    StoreLe16(h + 2, 9);
    StoreLe16(h + 4, 0x0300);
    StoreLe32(h + 6, std::uint32_t(9 + records.size() / 2));
    StoreLe16(h + 10, 2);
    StoreLe32(h + 12, largest);
    file.insert(file.end(), records.begin(), records.end());
    return file;
}

void ExpectHalfRed(const CRaster& image, const char* name)
{
    const std::int32_t w = std::int32_t(image.GetWidth()), h = std::int32_t(image.GetHeight());
    for (std::int32_t y : {h / 4, h / 2, h - 1 - h / 4}) {
        EXPECT_EQ(image.GetPixelColor(w / 4, y, false), MakeQuad(0, 0, 255)) << name;
        EXPECT_EQ(image.GetPixelColor(w - 1 - w / 4, y, false), MakeQuad(255, 255, 255)) << name;
    }
}

}  // namespace

TEST(WmfDecode, PlaceableSizeFromUnitsPerInch)
{
    struct Case {
        unsigned short w, h, units;
        std::uint32_t pixelsW, pixelsH;
    };
    // Pictures are limited to 4000 pixels, the other side scaled in whole pixels (4267 x 2133 -> 4000 x 1999).
    for (const Case c : {Case{2540, 1270, 2540, 96, 48}, Case{1440, 720, 1440, 96, 48}, Case{720, 240, 360, 192, 64},
                         Case{32000, 16000, 720, 4000, 1999}}) {
        const Bytes file = HandMadeMetafile(c.w, c.h, c.units);
        ASSERT_GT(file.size(), 22u);
        EXPECT_EQ(LoadLe32(file.data()), 0x9AC6CDD7u);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, file, kFormatWmf)) << c.w << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetImageType(), kFormatWmf);
        EXPECT_EQ(image.GetWidth(), c.pixelsW);
        EXPECT_EQ(image.GetHeight(), c.pixelsH);
        EXPECT_EQ(image.GetBitsPerPixel(), 24);
        ExpectHalfRed(image, "placeable");

        CRaster automatic;
        ASSERT_TRUE(DecodeFromMemory(automatic, file, kFormatNone)) << automatic.GetLastErrorText();
        EXPECT_EQ(automatic.GetImageType(), kFormatWmf);
    }
}

TEST(WmfDecode, PensWiderThanThePictureAreNarrowed)
{
    // The pen record of the hand-made file, widened to 0x3000 and to a negative width; the window is 1440.
    for (std::uint16_t width : {std::uint16_t(0x3000), std::uint16_t(0xFFF8), std::uint16_t(20)}) {
        Bytes file = HandMadeMetafile(1440, 720, 1440);
        const std::size_t pen = 22 + 18 + 10 + 10 + 6 + 2;  // headers, two window records, the pen record and style
        ASSERT_EQ(LoadLe16(&file[pen - 2]), 5);
        StoreLe16(&file[pen], width);
        CRasterWMF::BoundPenWidths(&file[22], file.size() - 22, 1440);
        EXPECT_EQ(LoadLe16(&file[pen]), width == 20 ? 20 : 1440 / CRasterWMF::kMaxPenFraction) << width;
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, file, kFormatWmf)) << image.GetLastErrorText();
    }
}

TEST(WmfDecode, StandardMetafile)
{
    const Bytes placeable = HandMadeMetafile(1440, 720, 1440);
    ASSERT_GT(placeable.size(), 22u);
    const Bytes standard = Slice(placeable, 22, placeable.size());
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, standard, kFormatWmf)) << image.GetLastErrorText();
    // Without a frame the picture is what the records draw: the red rectangle.
    EXPECT_GT(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetWidth(), image.GetHeight());
    EXPECT_EQ(image.GetPixelColor(std::int32_t(image.GetWidth() / 2), std::int32_t(image.GetHeight() / 2), false),
              MakeQuad(0, 0, 255));
}

TEST(WmfDecode, EnhancedMetafilesAreSizedNotPlayed)
{
    Bytes emf(108, 0);
    StoreLe32(&emf[0], 1);
    StoreLe32(&emf[4], 108);
    StoreLe32(&emf[16], 10000);
    StoreLe32(&emf[20], 5000);
    StoreLe32(&emf[40], 0x464D4520);
    CRaster probe;
    probe.SetStopFlag(-1);
    ASSERT_TRUE(DecodeFromMemory(probe, emf, kFormatWmf)) << probe.GetLastErrorText();
    EXPECT_EQ(probe.GetWidth(), 10000u);
    EXPECT_EQ(probe.GetHeight(), 5000u);
    EXPECT_EQ(probe.GetImageType(), kFormatWmf);
    EXPECT_STREQ(probe.GetLastErrorText(), "output dimensions returned");
    CRaster image;
    EXPECT_FALSE(DecodeFromMemory(image, emf, kFormatWmf));
    EXPECT_STREQ(image.GetLastErrorText(), "enhanced metafiles cannot be played: no EMF player on this system");
}

TEST(WmfDecode, ProbeCancelAndDamage)
{
    const Bytes good = HandMadeMetafile(1440, 720, 1440);
    CRaster probe;
    probe.SetStopFlag(-1);
    ASSERT_TRUE(DecodeFromMemory(probe, good, kFormatWmf));
    EXPECT_FALSE(probe.IsValid());
    EXPECT_EQ(probe.GetWidth(), 96u);
    EXPECT_EQ(probe.GetHeight(), 48u);
    CRaster cancelled;
    cancelled.SetStopFlag(1);
    EXPECT_FALSE(DecodeFromMemory(cancelled, good, kFormatWmf));
    EXPECT_STREQ(cancelled.GetLastErrorText(), "Cancelled");

    auto patched = [&](std::size_t at, std::uint16_t value) {
        Bytes b = good;
        StoreLe16(&b[at], value);
        return b;
    };
    // Same bounds left and right, with the checksum made right again.
    Bytes empty = patched(10, 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 10; ++i) sum ^= LoadLe16(&empty[i * 2]);
    StoreLe16(&empty[20], sum);
    Bytes hugeRecord = good;  // the player would allocate the largest record's size up front
    StoreLe32(&hugeRecord[22 + 12], 0x6F637408);
    Bytes longRecord = good;  // a record running past the metafile
    StoreLe32(&longRecord[22 + 18], 0x10000);
    // The player ends only at a three-word end record: one with parameters is passed over, and the record
    // after it, larger than the header announces, is still the player's to read.
    Bytes beyondLargest(good.begin(), good.end() - 6);
    for (std::uint16_t word : {5, 0, 0, 0, 0, 9, 0, 0x041B, 10, 10, 0, 0, 0, 0, 3, 0, 0})
        beyondLargest.insert(beyondLargest.end(), {std::uint8_t(word), std::uint8_t(word >> 8)});
    StoreLe32(&beyondLargest[22 + 6], std::uint32_t((beyondLargest.size() - 22) / 2));
    const MalformedCase cases[] = {
        {"nothing", {}, "corrupted WMF"},
        {"largest record beyond the file", hugeRecord, "corrupted WMF"},
        {"record past the end", longRecord, "corrupted WMF"},
        {"record larger than announced after a false end", beyondLargest, "corrupted WMF"},
        {"bad checksum", patched(20, 0x1234), "corrupted WMF"},
        {"bad units", patched(14, 0), "corrupted WMF"},
        {"truncated", Slice(good, 0, good.size() - 2), "corrupted WMF"},
        {"text", Bytes(200, 'x'), "corrupted WMF"},
        {"empty bounds", empty, "empty WMF"},
    };
    ExpectDecodeFailures(cases, kFormatWmf);

    CRaster image;
    FillTrueColor(image, 4, 4, false);
    ExpectEncodeFits(image, kFormatWmf, false, "Save WMF not supported");
}
