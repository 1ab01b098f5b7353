// SKA encoder and decoder: layout, round trips of every depth, malformed files.
#include <gtest/gtest.h>

#include "raster/CodecSka.h"
#include "raster/Raster.h"
#include "tests/raster/CodecTestSupport.h"

using namespace rastertest;

// Checks the SKA codec through in-memory encode and decode helpers: exact file layout, widening of
// 1- and 4-bit images to one byte per pixel, an 8-bit round trip with and without naming the
// format, and the message each malformed file fails with. Each test builds its own images, so the
// tests share no state.
TEST(SkaEncode, Layout)
{
    CRaster image;
    FillIndexed(image, 5, 3, 8);
    const Bytes file = EncodeToMemory(image, kFormatSka);
    // 9 header bytes, a 256-entry palette of 3 bytes each, then one byte per pixel with no row
    // padding: 5 × 3 = 15.
    ASSERT_EQ(file.size(), 9u + 768u + 15u);
    // Width 5 and height 3 as little-endian 16-bit values, depth code 3 at byte 4, and 1 at byte
    // 8, the byte the decoder checks as its magic.
    EXPECT_EQ(Slice(file, 0, 9), (Bytes{5, 0, 3, 0, 3, 0, 0, 0, 1}));
    EXPECT_EQ(Slice(file, 9, 768), PaletteRgb(image));
    EXPECT_EQ(Slice(file, 777, 15), TopDownIndexes(image));

    CRaster rgb;
    FillTrueColor(rgb, 2, 2, false);
    ExpectEncodeFits(rgb, kFormatSka, false, "SKA Images must be 8 bit or less");
    CRaster wide;
    // 32768 needs bit 15 of the width field, which the decoder rejects, so the encoder must refuse
    // it.
    ASSERT_TRUE(wide.Create(32768, 1, 8, 0));
    ExpectEncodeFits(wide, kFormatSka, false, "limited to 32767");
}

TEST(SkaEncode, FewerBitsWrittenAsBytes)
{
    for (std::uint32_t bits : {1u, 4u}) {
        CRaster image;
        FillIndexed(image, 7, 3, bits);
        const Bytes file = EncodeToMemory(image, kFormatSka);
        // Same size rule as 8-bit, 7 × 3 = 21 index bytes, and byte 4 still carries the 8-bit
        // code.
        ASSERT_EQ(file.size(), 9u + 768u + 21u) << bits;
        EXPECT_EQ(file[4], 3);
        Bytes palette = PaletteRgb(image);
        // The shorter palette is written padded with zero bytes to 256 entries.
        palette.resize(768, 0);
        EXPECT_EQ(Slice(file, 9, 768), palette);
        Bytes indexes;
        for (std::int32_t y = 2; y >= 0; --y)
            for (std::int32_t x = 0; x < 7; ++x) indexes.push_back(image.GetPixelIndex(x, y));
        EXPECT_EQ(Slice(file, 777, 21), indexes) << bits;

        CRaster back;
        ASSERT_TRUE(DecodeFromMemory(back, file, kFormatSka)) << back.GetLastErrorText();
        // The decoder does not restore the source depth; only the colours must match.
        EXPECT_EQ(back.GetBitsPerPixel(), 8);
        EXPECT_EQ(TopDownRgb(back), TopDownRgb(image)) << bits;
    }
}

TEST(SkaRoundTrip, EightBit)
{
    CRaster image;
    FillIndexed(image, 33, 17, 8);
    CRaster back;
    ASSERT_TRUE(DecodeFromMemory(back, EncodeToMemory(image, kFormatSka), kFormatSka)) << back.GetLastErrorText();
    EXPECT_EQ(back.GetImageType(), kFormatSka);
    ExpectSamePixels(image, back);
    CRaster automatic;
    // kFormatNone makes the decoder detect the format from the bytes.
    ASSERT_TRUE(DecodeFromMemory(automatic, EncodeToMemory(image, kFormatSka), kFormatNone));
    EXPECT_EQ(automatic.GetImageType(), kFormatSka);
}

TEST(SkaDecode, MalformedFiles)
{
    CRaster image;
    FillIndexed(image, 5, 3, 8);
    const Bytes good = EncodeToMemory(image, kFormatSka);
    auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    // Header changes fail as not SKA, cuts in palette or pixels as corrupted; width 0 passes the
    // header checks and fails only at raster creation.
    const MalformedCase cases[] = {
        {"short header", Slice(good, 0, 8), "Not a SKA"},
        {"depth code 2", patched(4, 2), "Not a SKA"},
        {"bad magic", patched(8, 2), "Not a SKA"},
        {"width bit 15", patched(1, 0x80), "Not a SKA"},
        {"truncated palette", Slice(good, 0, 9 + 700), "corrupted SKA"},
        {"truncated pixels", Slice(good, 0, good.size() - 1), "corrupted SKA"},
        {"width 0", patched(0, 0), "CRaster::Create : width and height must be greater than zero"},
    };
    ExpectDecodeFailures(cases, kFormatSka);
}

TEST(SkaDecode, DimensionProbeAndCancel) { ExpectProbeAndCancel(kFormatSka); }
