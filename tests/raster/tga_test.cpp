// TGA encoder and decoder: byte layout, independent decoders, round trips, malformed files.
// The independent readers are Pillow and netpbm; ImageMagick 6.9.11 is left out because its TGA reader
// turns bottom-up files upside down (it does so with netpbm's and Pillow's own files too).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "raster/CodecTga.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;
using testsupport::RunCommand;

// Tests the TGA codec from both sides: encoded files are checked byte by byte, read back by Pillow
// and netpbm in a temporary directory, and decoded again, while hand-built headers from
// TgaHeaderBytes drive the decoder through run-length packets, orientation bits, 16-bit pixels,
// colour maps and malformed input. The allowance test runs each decode in a child process with the
// fixed allowances divided, so its memory growth can be measured apart from the runner. Tests
// share no state; each builds its own images and files.
TEST(TgaEncode, EightBitLayout)
{
    CRaster image;
    FillIndexed(image, 5, 3, 8);
    const Bytes file = EncodeToMemory(image, kFormatTga);
    // 18-byte header, a 256-entry map of 3 bytes per entry, then one byte per pixel: 5 × 3 = 15.
    ASSERT_EQ(file.size(), 18u + 768u + 15u);
    EXPECT_EQ(file[0], 0);         // identification length
    EXPECT_EQ(file[1], 1);         // colour-map type
    EXPECT_EQ(file[2], 1);         // colour-mapped
    EXPECT_EQ(U16(file, 3), 0);    // first entry
    EXPECT_EQ(U16(file, 5), 256);  // map length
    EXPECT_EQ(file[7], 24);        // entry size
    EXPECT_EQ(U16(file, 8), 0);
    EXPECT_EQ(U16(file, 10), 0);
    EXPECT_EQ(U16(file, 12), 5);
    EXPECT_EQ(U16(file, 14), 3);
    EXPECT_EQ(file[16], 8);
    EXPECT_EQ(file[17], 0);  // bottom-left origin
    // Map entries are stored blue, green, red.
    for (std::uint32_t i = 0; i < 256; ++i) {
        const RasterQuad q = image.GetPaletteColor(i);
        ASSERT_EQ(file[18 + i * 3 + 0], QuadBlue(q));
        ASSERT_EQ(file[18 + i * 3 + 1], QuadGreen(q));
        ASSERT_EQ(file[18 + i * 3 + 2], QuadRed(q));
    }
    for (std::uint32_t y = 0; y < 3; ++y)  // bottom row first, no padding
        for (std::uint32_t x = 0; x < 5; ++x)
            ASSERT_EQ(file[18 + 768 + y * 5 + x], image.GetPixelIndex(std::int32_t(x), std::int32_t(y)));
}

TEST(TgaEncode, TrueColorLayout)
{
    CRaster rgb;
    FillTrueColor(rgb, 3, 2, false);
    Bytes file = EncodeToMemory(rgb, kFormatTga);
    ASSERT_EQ(file.size(), 18u + 18u);
    EXPECT_EQ(file[1], 0);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(U16(file, 5), 0);
    EXPECT_EQ(file[7], 0);
    EXPECT_EQ(file[16], 24);
    // Each 24-bit file row equals the raster's stored row memory, 3 pixels × 3 bytes = 9, stored
    // row 0 first.
    EXPECT_EQ(0, std::memcmp(file.data() + 18, rgb.GetRowPointer(0), 9));
    EXPECT_EQ(0, std::memcmp(file.data() + 27, rgb.GetRowPointer(1), 9));

    CRaster rgba;
    FillTrueColor(rgba, 3, 2, true);
    file = EncodeToMemory(rgba, kFormatTga);
    ASSERT_EQ(file.size(), 18u + 24u);
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[16], 32);
    const std::uint8_t* p = rgba.GetRowPointer(1) + 3;  // pixel (1, stored row 1)
    // 18 + 12 skips stored row 0 (3 pixels × 4 bytes) and + 4 skips pixel 0, so these four bytes
    // are pixel 1's three colour bytes followed by its alpha from the separate alpha plane.
    EXPECT_EQ(file[18 + 12 + 4 + 0], p[0]);
    EXPECT_EQ(file[18 + 12 + 4 + 1], p[1]);
    EXPECT_EQ(file[18 + 12 + 4 + 2], p[2]);
    EXPECT_EQ(file[18 + 12 + 4 + 3], rgba.GetAlpha(1, 1));
}

TEST(TgaEncode, RefusesWhatItCannotWrite)
{
    // Unlike SKA, 1- and 4-bit images are refused rather than widened.
    for (std::uint32_t bpp : {1u, 4u}) {
        CRaster image;
        FillIndexed(image, 4, 4, bpp);
        bool ok = true;
        EncodeToMemory(image, kFormatTga, &ok);
        EXPECT_FALSE(ok);
        EXPECT_STREQ(image.GetLastErrorText(), "Bit depth must be 8 or 24");
    }
    struct Case {
        std::uint32_t w, h;
        bool fits;
    };
    // Width and height are 16-bit header fields: 65535 fits, 65536 in either dimension does not.
    for (const Case c : {Case{65535, 1, true}, Case{65536, 1, false}, Case{1, 65536, false}}) {
        CRaster image;
        ASSERT_TRUE(image.Create(c.w, c.h, 8, 0));
        ExpectEncodeFits(image, kFormatTga, c.fits, "too large for TGA");
    }
}

TEST(TgaEncode, FailedWritesFail)
{
    CRaster image;
    FillIndexed(image, 40, 30, 8);
    // Cut-offs fall in the header, at the last map byte and before the last pixel row (40 × 29
    // bytes written), so each write stage must report its failure.
    ExpectShortTargetsFail(image, kFormatTga, {0u, 17u, 18u + 767u, 18u + 768u + 40u * 29u}, "Write Error in TGA file");
    // A full disk shows only when buffered data reach the device.
    EXPECT_FALSE(image.SaveToPath("/dev/full", kFormatTga));
}

TEST(TgaEncode, IndependentDecodersReadSmallFixtures)
{
    TempDir dir;
    CRaster indexed;
    FillIndexed(indexed, 7, 5, 8);
    const std::string p8 = dir.File("small8.tga");
    ASSERT_TRUE(indexed.SaveToPath(p8.c_str(), kFormatTga));

    ExpectPillowReadsPaletted(dir, p8, indexed);
    ASSERT_NO_FATAL_FAILURE(ExpectNetpbmReads(dir, "tgatoppm", p8, indexed));

    CRaster rgbImage;
    FillTrueColor(rgbImage, 5, 4, false);
    const std::string p24 = dir.File("small24.tga");
    ASSERT_TRUE(rgbImage.SaveToPath(p24.c_str(), kFormatTga));
    const PillowImage pil24 = ReadWithPillow(dir, p24);
    EXPECT_EQ(pil24.info, "5 4 RGB");
    EXPECT_EQ(pil24.pixels, TopDownRgb(rgbImage));
    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    ASSERT_NO_FATAL_FAILURE(ReadWithNetpbm(dir, "tgatoppm", p24, w, h, rgb));
    EXPECT_EQ(rgb, TopDownRgb(rgbImage));

    CRaster rgbaImage;
    FillTrueColor(rgbaImage, 5, 4, true);
    const std::string p32 = dir.File("small32.tga");
    ASSERT_TRUE(rgbaImage.SaveToPath(p32.c_str(), kFormatTga));
    // The 32-bit file must come back as RGBA, and the compared pixels then include alpha.
    const PillowImage pil32 = ReadWithPillow(dir, p32);
    EXPECT_EQ(pil32.info, "5 4 RGBA");
    EXPECT_EQ(pil32.pixels, TopDownRgb(rgbaImage, true));
}

TEST(TgaEncode, IndependentDecodersReadLargeImage)
{
    TempDir dir;
    CRaster image;
    // About 12 MB of indexes checks that the independent readers agree well beyond tiny pictures.
    FillIndexed(image, 2048, 6000, 8);
    const std::string path = dir.File("large.tga");
    ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatTga));

    ExpectPillowReadsPaletted(dir, path, image);
    ExpectNetpbmReads(dir, "tgatoppm", path, image);
}

TEST(TgaRoundTrip, EveryWrittenDepth)
{
    CRaster indexed, rgb, rgba;
    FillIndexed(indexed, 9, 4, 8);
    FillTrueColor(rgb, 9, 4, false);
    FillTrueColor(rgba, 9, 4, true);
    // Each written depth, 8, 24 and 32 bits, must decode to the same pixels and report TGA as its
    // type.
    for (CRaster* source : {&indexed, &rgb, &rgba}) {
        const Bytes file = EncodeToMemory(*source, kFormatTga);
        CRaster back;
        ASSERT_TRUE(DecodeFromMemory(back, file, kFormatTga)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetImageType(), kFormatTga);
        ExpectSamePixels(*source, back);
    }
}

TEST(TgaDecode, ReadsPillowsRunLengthFiles)
{
    // Pillow writes run-length packets that cross row ends; its files must read back exactly.
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(
        WritePillowFiles(dir,
                         "im.save(sys.argv[1] + '/p.tga', compression='tga_rle')\n"
                         "Image.frombytes('RGB', (w, h), bytes((i * 5) % 256 for i in range(w * h * 3)))"
                         ".save(sys.argv[1] + '/c.tga', compression='tga_rle')\n"));
    const Bytes pFile = ReadWholeFile(dir.File("p.tga"));
    ASSERT_GE(pFile.size(), 18u);
    // Type 9 is run-length colour-mapped in the TGA standard, so Pillow really compressed the
    // paletted file.
    EXPECT_EQ(pFile[2], 9);
    ASSERT_NO_FATAL_FAILURE(ExpectPillowPicture(dir, pFile, kFormatTga));

    CRaster c;
    ASSERT_TRUE(DecodeFromMemory(c, ReadWholeFile(dir.File("c.tga")), kFormatTga)) << c.GetLastErrorText();
    Bytes expected;
    // Rebuilds the script's byte pattern for the 37 × 11 picture it is expected to write.
    for (std::size_t i = 0; i < 37u * 11u * 3u; ++i) expected.push_back(std::uint8_t((i * 5) % 256));
    EXPECT_EQ(TopDownRgb(c), expected);
}

namespace {

// Builds the header through the codec's own TgaHeader and StoredBytes; the defaults give no colour
// map, starting at entry 0.
Bytes TgaHeaderBytes(std::uint8_t type, std::uint16_t w, std::uint16_t h, std::uint8_t depth, std::uint8_t descriptor,
                     std::uint8_t mapType = 0, std::uint16_t mapLength = 0, std::uint8_t entrySize = 0,
                     std::uint16_t mapFirst = 0)
{
    TgaHeader header;
    header.colorMapType = mapType;
    header.imageType = type;
    header.colorMapFirst = mapFirst;
    header.colorMapLength = mapLength;
    header.colorMapEntrySize = entrySize;
    header.width = w;
    header.height = h;
    header.pixelDepth = depth;
    header.descriptor = descriptor;
    return StoredBytes(header);
}

}  // namespace

TEST(TgaDecode, RunPacketCarriedIntoNextRow)
{
    // Width 6, grey: a raw packet of 2, a run of 10 starting 4 pixels before the row's end (fills those 4
    // and the first 6 of the next row), then nothing left.
    Bytes file = TgaHeaderBytes(11, 6, 2, 8, 0);
    // A packet byte's high bit marks a run and its low 7 bits hold the count less one: 0x01 is raw
    // 2, 0x89 a run of 10 of value 77.
    for (std::uint8_t b : {0x01, 10, 20, 0x89, 77}) file.push_back(b);
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, file, kFormatTga)) << image.GetLastErrorText();
    const Bytes bottom{10, 20, 77, 77, 77, 77};
    const Bytes top{77, 77, 77, 77, 77, 77};
    // Descriptor 0 means bottom-left origin, so the first file row lands in stored row 0.
    EXPECT_EQ(Bytes(image.GetRowPointer(0), image.GetRowPointer(0) + 6), bottom);
    EXPECT_EQ(Bytes(image.GetRowPointer(1), image.GetRowPointer(1) + 6), top);
    // Image type 11 decodes to a greyscale raster.
    EXPECT_TRUE(image.IsGreyScale());

    // A raw packet crossing the row end continues on the next row.
    file = TgaHeaderBytes(11, 3, 2, 8, 0);
    // 0x04 is raw 5, three pixels for row 0 and two for row 1, then 0x00 is raw 1 finishing row 1.
    for (std::uint8_t b : {0x04, 1, 2, 3, 4, 5, 0x00, 6}) file.push_back(b);
    CRaster raw;
    ASSERT_TRUE(DecodeFromMemory(raw, file, kFormatTga)) << raw.GetLastErrorText();
    EXPECT_EQ(Bytes(raw.GetRowPointer(0), raw.GetRowPointer(0) + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(raw.GetRowPointer(1), raw.GetRowPointer(1) + 3), (Bytes{4, 5, 6}));
}

TEST(TgaDecode, OrientationAndAlphaStayTogether)
{
    // 2 x 2, 32 bits, descriptor bits 4 and 5: file rows top first, pixels right to left.
    for (std::uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
        // Descriptor low bits 8 give 8 alpha bits, so the fourth byte of each pixel is read as
        // alpha.
        Bytes file = TgaHeaderBytes(2, 2, 2, 32, descriptor | 8);
        for (std::uint8_t v : {1, 2, 3, 4}) {  // four pixels in file order, alpha = value * 10
            file.push_back(v);
            file.push_back(v);
            file.push_back(v);
            file.push_back(std::uint8_t(v * 10));
        }
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, file, kFormatTga)) << image.GetLastErrorText();
        ASSERT_TRUE(image.HasAlpha());
        for (int i = 0; i < 4; ++i) {
            const int fileRow = i / 2, fileCol = i % 2;
            // Bit 5 flips file rows against stored rows and bit 4 flips columns; alpha must follow
            // its pixel through both.
            const int y = (descriptor & 0x20) ? 1 - fileRow : fileRow;
            const int x = (descriptor & 0x10) ? 1 - fileCol : fileCol;
            // Colour rows hold 3 bytes per pixel; alpha lives in its own plane read through
            // GetAlpha.
            EXPECT_EQ(image.GetRowPointer(std::uint32_t(y))[x * 3], i + 1) << int(descriptor) << " " << i;
            EXPECT_EQ(image.GetAlpha(x, y), (i + 1) * 10) << int(descriptor) << " " << i;
        }
    }
}

TEST(TgaDecode, SixteenBitPixelsAndColourMapEntries)
{
    // 16-bit pixel 0x7FFF -> each channel 0xF8; 0x001F -> blue only.
    Bytes file = TgaHeaderBytes(2, 2, 1, 16, 0);
    // Little-endian 16-bit values with 5 bits per channel shifted left 3, so 0x1F becomes 0xF8.
    for (std::uint8_t b : {0xFF, 0x7F, 0x1F, 0x00}) file.push_back(b);
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, file, kFormatTga)) << image.GetLastErrorText();
    // 16-bit input is widened to 24 bits.
    EXPECT_EQ(image.GetBitsPerPixel(), 24);
    EXPECT_EQ(image.GetPixelColor(0, 0, false), MakeQuad(0xF8, 0xF8, 0xF8));
    EXPECT_EQ(image.GetPixelColor(1, 0, false), MakeQuad(0xF8, 0, 0));

    // Colour maps are read by their entry size and placed from their first index.
    file = TgaHeaderBytes(1, 2, 1, 8, 0, 1, 2, 32, 5);
    for (std::uint8_t b : {10, 20, 30, 99, 40, 50, 60, 99}) file.push_back(b);
    file.push_back(5);
    file.push_back(6);
    CRaster mapped;
    ASSERT_TRUE(DecodeFromMemory(mapped, file, kFormatTga)) << mapped.GetLastErrorText();
    EXPECT_EQ(mapped.GetPixelColor(0, 0, false), MakeQuad(10, 20, 30));
    EXPECT_EQ(mapped.GetPixelColor(1, 0, false), MakeQuad(40, 50, 60));
}

TEST(TgaDecode, MalformedFilesFailWithTheirMessage)
{
    // The header promises 16 pixels but only 15 bytes follow the map.
    Bytes truncated = TgaHeaderBytes(1, 4, 4, 8, 0, 1, 256, 24);
    truncated.resize(truncated.size() + 768 + 15);
    // Three runs of 4 (0x83) give 12 of the 16 pixels before the data end.
    Bytes runOverEnd = TgaHeaderBytes(9, 4, 4, 8, 0);
    for (int i = 0; i < 3; ++i) {
        runOverEnd.push_back(0x83);
        runOverEnd.push_back(1);
    }
    // A 65535 × 65535 24-bit run-length header backed by only 4000 bytes of runs must still report
    // a corrupted file, not some other failure.
    Bytes huge = TgaHeaderBytes(10, 65535, 65535, 24, 0);
    huge.resize(huge.size() + 4000, 0xFF);
    // Width 0 is a header error here, unlike SKA where it reaches raster creation.
    const MalformedCase cases[] = {
        {"short header", Bytes(10, 0), "Not a TGA"},
        {"type 4", TgaHeaderBytes(4, 1, 1, 8, 0), "Unknown TGA image type"},
        {"width 0", TgaHeaderBytes(2, 0, 1, 24, 0), "bad TGA header"},
        {"depth 12", TgaHeaderBytes(2, 1, 1, 12, 0), "bad TGA header"},
        {"map of 257", TgaHeaderBytes(1, 1, 1, 8, 0, 1, 257, 24), "bad TGA header"},
        {"map entry of 8 bits", TgaHeaderBytes(1, 1, 1, 8, 0, 1, 2, 8), "bad TGA header"},
        {"truncated pixels", truncated, "corrupted TGA"},
        {"runs short of the picture", runOverEnd, "corrupted TGA"},
        {"picture the file cannot hold", huge, "corrupted TGA"},
    };
    ExpectDecodeFailures(cases, kFormatTga);
}

// A picture beyond the fixed allowance decodes when its data decode every row of it, each row paying for its
// memory; data that end early fail as a cut file does, having touched no more than the rows they decoded (and
// of the alpha plane of 32-bit pixels, as little).
TEST(TgaDecode, PicturesBeyondTheAllowanceArePaidByTheirDecodedRows)
{
    struct Case {
        const char* name;
        Bytes header;
        Bytes data;  // repeated `times`
        std::uint32_t times;
        // The fixed allowances are divided by this so each picture exceeds them.
        std::uint32_t divisor;  // of the fixed allowances
        bool decodes;
    };
    // 0xFF is a run of 128; 2500 × 2500 / 128 gives 48828 whole runs leaving 16 pixels, so one
    // more run is added and its last 112 pixels overrun the picture. The failing cases send 100
    // runs, 12800 pixels, less than one 20000-pixel row.
    const Case cases[] = {
        {"grey runs over every row", TgaHeaderBytes(11, 2500, 2500, 8, 0), {0xFF, 7}, 2500 * 2500 / 128 + 1, 256, true},
        {"32-bit runs, top row first",
         TgaHeaderBytes(10, 1000, 1000, 32, 0x28),
         {0xFF, 7, 7, 7, 200},
         1000 * 1000 / 128 + 1,
         256,
         true},
        {"stored grey", TgaHeaderBytes(3, 2500, 2500, 8, 0), {7}, 2500 * 2500, 256, true},
        {"32-bit runs that end early", TgaHeaderBytes(10, 20000, 5000, 32, 0x28), {0xFF, 7, 7, 7, 200}, 100, 16, false},
        {"grey runs that end early", TgaHeaderBytes(11, 20000, 20000, 8, 0), {0xFF, 7}, 100, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.header;
        // Repeats the packet data after the header.
        for (std::uint32_t i = 0; i < c.times; ++i) file.insert(file.end(), c.data.begin(), c.data.end());
        const DividedAllowances divided(c.divisor);
        // The child returns 1 for a correct decode, 0 for the expected corrupted failure that
        // leaves the raster invalid, and 2 or 3 for any other outcome.
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            if (!DecodeFromMemory(image, file, kFormatTga))
                return std::strcmp(image.GetLastErrorText(), "corrupted TGA") == 0 && !image.IsValid() ? 0 : 2;
            const std::uint32_t last = image.GetWidth() - 1;
            const bool alpha = image.HasAlpha();
            // Checks the first colour byte of the last pixel in stored row 0, at 3 bytes per pixel
            // when alpha is split off, and the alpha at (0, 0).
            return image.GetRowPointer(0)[last * (alpha ? 3 : 1)] == 7 && (!alpha || image.GetAlpha(0, 0) == 200) ? 1
                                                                                                                  : 3;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, c.decodes ? 1 : 0);
        if (!c.decodes) {
            // A 20000 × 5000 32-bit picture needs 300 MB of colour plus 100 MB of alpha, and the
            // grey one 400 MB, so growth under 100 MB shows the early end never paid for the whole
            // picture.
            EXPECT_LT(run.grewKb, 100 * 1024);
        }
    }
}

TEST(TgaDecode, DimensionProbeAndCancel) { ExpectProbeAndCancel(kFormatTga); }
