// PCX encoder and decoder: byte layout, independent decoders, round trips, malformed files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "raster/CodecPcx.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;
using testsupport::RunCommand;

namespace {

// Checks every fixed field of a 128-byte PCX header as the encoder writes it: manufacturer 0x0A,
// version 5, RLE encoding 1, the given bit depth, and a window from (0,0) to (xMax,yMax). It also
// checks 96 by 96 dpi, the reserved byte 64, planes, bytes per plane line, palette info, and zero
// in every byte from 70 to the end. The colour-map bytes 16 to 63 are left to each test. ASSERT_GE
// stops first, so the indexed reads never run past a short file.
void ExpectHeader(const Bytes& file, std::uint8_t bits, std::uint16_t xMax, std::uint16_t yMax, std::uint8_t planes,
                  std::uint16_t bytesPerLine, std::uint16_t paletteInfo)
{
    ASSERT_GE(file.size(), 128u);
    EXPECT_EQ(file[0], 0x0A);
    EXPECT_EQ(file[1], 5);
    EXPECT_EQ(file[2], 1);
    EXPECT_EQ(file[3], bits);
    EXPECT_EQ(U16(file, 4), 0);
    EXPECT_EQ(U16(file, 6), 0);
    EXPECT_EQ(U16(file, 8), xMax);
    EXPECT_EQ(U16(file, 10), yMax);
    EXPECT_EQ(U16(file, 12), 96);
    EXPECT_EQ(U16(file, 14), 96);
    EXPECT_EQ(file[64], 0);
    EXPECT_EQ(file[65], planes);
    EXPECT_EQ(U16(file, 66), bytesPerLine);
    EXPECT_EQ(U16(file, 68), paletteInfo);
    for (std::size_t i = 70; i < 128; ++i) ASSERT_EQ(file[i], 0) << i;
}

// Converts the file with ImageMagick's convert into raw 8-bit RGB, top row first, and returns
// those bytes. A nonzero exit status is recorded as a failure through EXPECT_EQ.
Bytes ReadWithImageMagick(const TempDir& dir, const std::string& path)
{
    EXPECT_EQ(RunCommand("/usr/bin/convert " + path + " -depth 8 rgb:" + dir.File("im.rgb")), 0);
    return ReadWholeFile(dir.File("im.rgb"));
}

}  // namespace

TEST(PcxEncode, EightBitLineAndPalette)
{
    CRaster image;
    ASSERT_TRUE(image.Create(3, 1, 8, 0));
    // Entries differ in each channel, so the trailing palette check would catch swapped channels
    // or entries.
    for (std::uint32_t i = 0; i < 256; ++i)
        image.SetPaletteColor(i, std::uint8_t(i), std::uint8_t(i ^ 0x55), std::uint8_t(255 - i));
    image.SetPixelIndex(0, 0, 7);
    image.SetPixelIndex(1, 0, 7);
    image.SetPixelIndex(2, 0, 200);
    const Bytes file = EncodeToMemory(image, kFormatPcx);
    ExpectHeader(file, 8, 2, 0, 1, 4, 0);
    ASSERT_EQ(file.size(), 128u + 5u + 769u);
    // An 8-bit file carries its palette after the data, so the 48-byte header colour map stays
    // zero.
    for (std::size_t i = 16; i < 64; ++i) EXPECT_EQ(file[i], 0) << i;
    // Width 3 gives xMax 2 and an even bytes-per-line of 4. The line packs as 0xC2 0x07 (two 7s)
    // and 0xC1 0xC8, since 200 is at least 0xC0 and even a single one needs a count of one. A
    // literal 0 pad byte follows. The 0x0C mark and 768 palette bytes come next: 128 + 5 + 769
    // bytes in all.
    EXPECT_EQ(Slice(file, 128, 5), (Bytes{0xC2, 0x07, 0xC1, 0xC8, 0x00}));
    EXPECT_EQ(file[133], 0x0C);
    EXPECT_EQ(Slice(file, 134, 768), PaletteRgb(image));
}

TEST(PcxEncode, LongRunsSplitAtSixtyThree)
{
    CRaster image;
    ASSERT_TRUE(image.Create(70, 2, 8, 0));
    for (std::int32_t x = 0; x < 70; ++x) {
        image.SetPixelIndex(x, 1, 0x21);  // top row, written first
        image.SetPixelIndex(x, 0, 0xD0);
    }
    const Bytes file = EncodeToMemory(image, kFormatPcx);
    // 70 bytes of 0x21 split into a full run of 63 (0xFF) and a run of 7 (0xC7). Width 70 is even,
    // so no pad byte follows, and the bottom row's 0xD0 runs come next the same way.
    EXPECT_EQ(Slice(file, 128, 8), (Bytes{0xFF, 0x21, 0xC7, 0x21, 0xFF, 0xD0, 0xC7, 0xD0}));
    // After two lines of four bytes each, offset 128 + 8 = 136 holds the palette mark.
    EXPECT_EQ(file[136], 0x0C);
}

TEST(PcxEncode, LinesMatchThePixelByPixelPacker)
{
    // Runs of every length around the 63-byte limit, single bytes on both sides of 0xC0, odd and even widths.
    for (std::uint32_t width : {1u, 2u, 63u, 64u, 127u, 500u, 501u}) {
        CRaster image;
        ASSERT_TRUE(image.Create(width, 1, 8, 0));
        // Each width gets its own seed, so the run pattern differs per width but is the same on
        // every run.
        std::uint32_t seed = width;
        for (std::uint32_t x = 0; x < width;) {
            // A linear congruential step. Run lengths come out between 1 and 130, so many exceed
            // 63 and must be split. Values 0xBE to 0xC1 straddle 0xC0, where single bytes start to
            // need a count.
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t run = 1 + (seed >> 8) % 130;
            const std::uint8_t value = std::uint8_t(0xBE + (seed >> 20) % 4);
            // The inner loop stops at width, so the last run may be cut short.
            for (std::uint32_t k = 0; k < run && x < width; ++k) image.GetRowPointer(0)[x++] = value;
        }
        // The expected line comes from the per-byte packer, so the encoder's whole-line output
        // must equal feeding the bytes one at a time followed by the end marker.
        CRasterPCX::PackState state;
        // In the worst case every byte is 0xC0 or more and takes two bytes, plus two for the pad
        // and flush: width * 2 + 2.
        std::vector<std::uint8_t> expected(width * 2 + 2);
        std::uint8_t* out = expected.data();
        for (std::uint32_t x = 0; x < width; ++x)
            out = CRasterPCX::PCX_PackPixel(image.GetRowPointer(0)[x], state, out);
        // An odd width has an even bytes-per-line, so the odd-line marker makes the packer add the
        // pad byte. An even width only flushes the pending run.
        out = CRasterPCX::PCX_PackPixel((width & 1) ? CRasterPCX::kEndOfOddLine : CRasterPCX::kEndOfLine, state, out);
        // Trim to the bytes the packer wrote.
        expected.resize(std::size_t(out - expected.data()));
        const Bytes file = EncodeToMemory(image, kFormatPcx);
        EXPECT_EQ(Slice(file, 128, expected.size()), expected) << width;
        // One line only, so the file is the header, this line and the 769-byte palette tail.
        EXPECT_EQ(file.size(), 128 + expected.size() + 769) << width;
    }
}

TEST(PcxEncode, TwoColourImageIsWrittenBlackOnWhite)
{
    // Entry 0 white, entry 1 black: the bits are inverted so that the header's black/white map holds.
    CRaster image;
    // Ten pixels at one bit need 2 bytes a line, giving bytesPerLine 2 and xMax 9 in the header
    // check.
    ASSERT_TRUE(image.Create(10, 2, 1, 0));
    image.SetPaletteColor(0, 255, 255, 255);
    image.SetPaletteColor(1, 0, 0, 0);
    image.SetPixelIndex(0, 1, 1);  // top row: black, then white
    const Bytes file = EncodeToMemory(image, kFormatPcx);
    ExpectHeader(file, 1, 9, 1, 1, 2, 0);
    EXPECT_EQ(Slice(file, 16, 6), (Bytes{0, 0, 0, 255, 255, 255}));
    // top row: pixel 0 black (bit 0), the other nine white (bit 1), the rest of the last byte 0
    EXPECT_EQ(Slice(file, 128, 3), (Bytes{0x7F, 0xC1, 0xC0}));
    // bottom row: all white
    EXPECT_EQ(Slice(file, 131, 4), (Bytes{0xC1, 0xFF, 0xC1, 0xC0}));
    // 0xC0 and 0xFF are at least 0xC0, so each is written as a count of one (0xC1) and the byte,
    // while 0x7F goes out literally. A one-bit file has no trailing palette, so the file is 128 +
    // 3 + 4 = 135 bytes.
    EXPECT_EQ(file.size(), 135u);
}

TEST(PcxEncode, SixteenColoursAsFourPlanes)
{
    CRaster image;
    // Sixteen colours at 4 bits go out as four one-bit planes. Nine pixels need 2 bytes per plane
    // line, with xMax 8 and yMax 2, and the 16-entry palette fills all 48 header map bytes.
    FillIndexed(image, 9, 3, 4);
    const Bytes file = EncodeToMemory(image, kFormatPcx);
    ExpectHeader(file, 1, 8, 2, 4, 2, 0);
    EXPECT_EQ(Slice(file, 16, 48), PaletteRgb(image));
}

TEST(PcxEncode, TrueColourPlanes)
{
    CRaster rgb;
    FillTrueColor(rgb, 5, 2, false);
    Bytes file = EncodeToMemory(rgb, kFormatPcx);
    // Three 8-bit planes. Bytes per line are rounded up from 5 to an even 6, and palette info is
    // 1.
    ExpectHeader(file, 8, 4, 1, 3, 6, 1);
    // First line: the red plane of the top row, then its pad byte.
    CRasterPCX::PackState state;
    std::uint8_t expected[16];
    std::uint8_t* out = expected;
    for (std::int32_t x = 0; x < 5; ++x)
        out = CRasterPCX::PCX_PackPixel(QuadRed(rgb.GetPixelColor(x, 1, false)), state, out);
    out = CRasterPCX::PCX_PackPixel(CRasterPCX::kEndOfOddLine, state, out);
    EXPECT_EQ(Slice(file, 128, std::size_t(out - expected)), Bytes(expected, out));

    CRaster rgba;
    FillTrueColor(rgba, 5, 2, true);
    file = EncodeToMemory(rgba, kFormatPcx);
    // With alpha a fourth plane is written, and the other fields stay as they were.
    ExpectHeader(file, 8, 4, 1, 4, 6, 1);
}

TEST(PcxEncode, RefusesWhatItsFieldsCannotHold)
{
    struct Case {
        std::uint32_t w, h, bpp;
        bool fits;
    };
    // Width and height land in 16-bit fields. Width 65534 at 8 bits needs 65534 bytes a line,
    // which fits, while 65535 rounds up to an even 65536, which does not. At one bit, 65535 pixels
    // need only 8192 bytes. Height 65536 gives yMax 65535, which fits, and 65537 gives 65536,
    // which does not.
    for (const Case c : {Case{65534, 1, 8, true}, Case{65535, 1, 8, false}, Case{65535, 1, 1, true},
                         Case{1, 65536, 8, true}, Case{1, 65537, 8, false}}) {
        CRaster image;
        ASSERT_TRUE(image.Create(c.w, c.h, c.bpp, 0));
        ExpectEncodeFits(image, kFormatPcx, c.fits, "too large for PCX");
    }
}

TEST(PcxEncode, FailedWritesFail)
{
    CRaster image;
    FillIndexed(image, 40, 30, 8);
    // A 127-byte target cannot hold the 128-byte header. Targets of 128 to 140 bytes take the
    // header and fail in the line data, with the second message.
    ExpectShortTargetsFail(image, kFormatPcx, {127u}, "cannot write PCX header");
    ExpectShortTargetsFail(image, kFormatPcx, {128u, 129u, 140u}, "Write Error in PCX file");
    const Bytes whole = EncodeToMemory(image, kFormatPcx);
    // One byte short of the whole file, so the write fails only at the last byte of the trailing
    // palette.
    LimitedStream palette(whole.size() - 1);
    EXPECT_FALSE(image.Encode(&palette, kFormatPcx));
    // Writes to /dev/full fail for lack of space, and the path-based save must report it.
    EXPECT_FALSE(image.SaveToPath("/dev/full", kFormatPcx));
}

TEST(PcxEncode, IndependentDecodersReadSmallFixtures)
{
    TempDir dir;
    // w, h and rgb are reused by every netpbm read below.
    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    struct Case {
        std::uint32_t w, h, bpp;
        const char* pillowMode;
    };
    for (const Case c : {Case{7, 5, 8, "P"}, Case{13, 4, 4, "P"}, Case{19, 3, 1, "1"}}) {
        CRaster image;
        FillIndexed(image, c.w, c.h, c.bpp);
        // Entry 0 black and 1 white match the header map, so the file's bits equal the image's
        // indexes and every decoder's black and white agree with the image.
        if (c.bpp == 1) {
            image.SetPaletteColor(0, 0, 0, 0);
            image.SetPaletteColor(1, 255, 255, 255);
        }
        const std::string path = dir.File("small.pcx");
        ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatPcx));
        const PillowImage pil = ReadWithPillow(dir, path);
        EXPECT_EQ(pil.info, std::to_string(c.w) + " " + std::to_string(c.h) + " " + c.pillowMode) << c.bpp;
        if (c.bpp == 1) {
            Bytes expected;
            // Expected values are 0 for index 0 (black) and 255 otherwise.
            for (std::uint8_t i : TopDownIndexes(image)) expected.push_back(i ? 255 : 0);
            Bytes unpacked;  // Pillow's "1" mode packs eight pixels per byte
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x)
                    unpacked.push_back((pil.pixels[y * ((c.w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0);
            EXPECT_EQ(unpacked, expected);
        } else {
            EXPECT_EQ(pil.pixels, TopDownIndexes(image)) << c.bpp;
            // Pillow's palette may hold more entries than the image, so only the first entry count
            // * 3 bytes are compared.
            EXPECT_EQ(Slice(pil.palette, 0, image.GetPaletteEntryCount() * 3), PaletteRgb(image)) << c.bpp;
        }
        // pcxtoppm yields RGB at every depth, so it is compared with the colours the image shows.
        ReadWithNetpbm(dir, "pcxtoppm", path, w, h, rgb);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(rgb, TopDownRgb(image)) << c.bpp;
        // ImageMagick 6.9.11 shows one-bit files with 1 as black, against the header's map (and against
        // Pillow and netpbm), so it checks only the coloured depths.
        if (c.bpp != 1) {
            EXPECT_EQ(ReadWithImageMagick(dir, path), TopDownRgb(image)) << c.bpp;
        }
    }

    CRaster trueColor;
    // A true-colour file is read by all three decoders, ImageMagick included.
    FillTrueColor(trueColor, 5, 4, false);
    const std::string p24 = dir.File("small24.pcx");
    ASSERT_TRUE(trueColor.SaveToPath(p24.c_str(), kFormatPcx));
    const PillowImage pil24 = ReadWithPillow(dir, p24);
    EXPECT_EQ(pil24.info, "5 4 RGB");
    EXPECT_EQ(pil24.pixels, TopDownRgb(trueColor));
    ReadWithNetpbm(dir, "pcxtoppm", p24, w, h, rgb);
    EXPECT_EQ(rgb, TopDownRgb(trueColor));
    EXPECT_EQ(ReadWithImageMagick(dir, p24), TopDownRgb(trueColor));
}

TEST(PcxEncode, IndependentDecodersReadLargeImage)
{
    TempDir dir;
    CRaster image;
    // 2048 by 6000 at 8 bits, about 12 MB of pixels, so the decoders cross many lines and runs.
    FillIndexed(image, 2048, 6000, 8);
    const std::string path = dir.File("large.pcx");
    ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatPcx));

    ExpectPillowReadsPaletted(dir, path, image);
    ExpectNetpbmReads(dir, "pcxtoppm", path, image);
    EXPECT_TRUE(ReadWithImageMagick(dir, path) == TopDownRgb(image));
}

TEST(PcxRoundTrip, EveryWrittenDepth)
{
    CRaster mono, sixteen, indexed, rgb, rgba;
    FillIndexed(mono, 11, 4, 1);
    mono.SetPaletteColor(0, 255, 255, 255);  // written inverted, read back as black and white
    mono.SetPaletteColor(1, 0, 0, 0);
    FillIndexed(sixteen, 11, 4, 4);
    FillIndexed(indexed, 11, 4, 8);
    FillTrueColor(rgb, 11, 4, false);
    FillTrueColor(rgba, 11, 4, true);
    // Each depth is written with a horizontal resolution of 300 and decoded again.
    for (CRaster* source : {&mono, &sixteen, &indexed, &rgb, &rgba}) {
        SCOPED_TRACE(source->GetBitsPerPixel());
        source->SetHorizontalDpi(300);
        const Bytes file = EncodeToMemory(*source, kFormatPcx);
        CRaster back;
        ASSERT_TRUE(DecodeFromMemory(back, file, kFormatPcx)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetImageType(), kFormatPcx);
        EXPECT_EQ(back.GetHorizontalDpi(), 300);
        // The vertical resolution was never set and reads back as 96.
        EXPECT_EQ(back.GetVerticalDpi(), 96);
        // The one-bit image is written inverted, so its decoded indexes differ from the source's.
        // Only the shown colours are compared, and entry 0 must come back black.
        if (source == &mono) {
            EXPECT_EQ(TopDownRgb(*source), TopDownRgb(back));
            EXPECT_EQ(back.GetPaletteColor(0), MakeQuad(0, 0, 0));
        } else {
            ExpectSamePixels(*source, back);
        }
    }
}

TEST(PcxDecode, ReadsPillowsFiles)
{
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(WritePillowFiles(dir, "im.save(sys.argv[1] + '/p.pcx')\n"));
    // Pillow writes its test picture as PCX, and ExpectPillowPicture checks the decoder's result
    // against it.
    ExpectPillowPicture(dir, ReadWholeFile(dir.File("p.pcx")), kFormatPcx);
}

namespace {

// Builds a header from PcxHeader with the given depth, planes and bytes per line. Width and height
// are stored as xMax and yMax, the size minus one. The 48 colour-map bytes count up by 5 (0, 5, 10
// and so on), so entry 3 holds bytes 45, 50 and 55. Other fields keep PcxHeader's defaults, and no
// pixel data follows.
Bytes PcxHeaderBytes(std::uint8_t bits, std::uint16_t w, std::uint16_t h, std::uint8_t planes,
                     std::uint16_t bytesPerLine)
{
    PcxHeader header;
    header.bitsPerPixel = bits;
    header.xMax = std::uint16_t(w - 1);
    header.yMax = std::uint16_t(h - 1);
    header.planes = planes;
    header.bytesPerLine = bytesPerLine;
    for (int i = 0; i < 48; ++i) header.colorMap[i] = std::uint8_t(i * 5);
    return StoredBytes(header);
}

}  // namespace

TEST(PcxDecode, PlaneLayouts)
{
    // Two planes of one bit: four colours from the header map (the 1-bit image of a literal reading
    // would keep only the low plane).
    Bytes file = PcxHeaderBytes(1, 4, 1, 2, 2);
    // Pixel i takes bit i, counted from the top, of plane 0 as its low bit and of plane 1 as its
    // high bit. 0+0, 1+0, 0+2 and 1+2 give indexes 0 to 3. All four bytes are below 0xC0, so they
    // are literal.
    for (std::uint8_t b : {0x50, 0x00, 0x30, 0x00}) file.push_back(b);  // plane 0: 0101, plane 1: 0011
    CRaster two;
    ASSERT_TRUE(DecodeFromMemory(two, file, kFormatPcx)) << two.GetLastErrorText();
    // Two one-bit planes are widened to a 4-bit image.
    EXPECT_EQ(two.GetBitsPerPixel(), 4);
    EXPECT_EQ(TopDownIndexes(two), (Bytes{0, 1, 2, 3}));
    // Entry 3 comes from header map bytes 45, 50 and 55.
    EXPECT_EQ(two.GetPaletteColor(3), MakeQuad(55, 50, 45));

    // One plane of two bits: four pixels per byte.
    file = PcxHeaderBytes(2, 5, 1, 1, 2);
    // 0x1B is 00 01 10 11, pixels 0 to 3. The second byte, 0xC0, must be escaped as 0xC1 0xC0, and
    // its top two bits give the fifth pixel 3.
    for (std::uint8_t b : {0x1B, 0xC1, 0xC0}) file.push_back(b);
    CRaster cga;
    ASSERT_TRUE(DecodeFromMemory(cga, file, kFormatPcx)) << cga.GetLastErrorText();
    EXPECT_EQ(TopDownIndexes(cga), (Bytes{0, 1, 2, 3, 3}));

    // A run may continue into the next line.
    file = PcxHeaderBytes(8, 2, 2, 1, 2);
    // 0xC4 9 is a run of four 9s, filling both 2-byte lines. The 0x0C mark and 768 bytes of 1 then
    // form the palette.
    for (std::uint8_t b : {0xC4, 9, 0x0C}) file.push_back(b);
    file.resize(file.size() + 768, 1);
    CRaster across;
    ASSERT_TRUE(DecodeFromMemory(across, file, kFormatPcx)) << across.GetLastErrorText();
    EXPECT_EQ(TopDownIndexes(across), (Bytes{9, 9, 9, 9}));
}

TEST(PcxDecode, MalformedFilesFailWithTheirMessage)
{
    // Returns a copy of b with the listed bytes appended.
    auto with = [](Bytes b, std::initializer_list<std::uint8_t> tail) {
        b.insert(b.end(), tail);
        return b;
    };
    Bytes notPcx = PcxHeaderBytes(8, 1, 1, 1, 2);
    notPcx[0] = 0x0B;
    Bytes notRle = PcxHeaderBytes(8, 1, 1, 1, 2);
    // Encoding byte 0 instead of RLE.
    notRle[2] = 0;
    Bytes inverted = PcxHeaderBytes(8, 2, 2, 1, 2);
    // xMax is cleared to 0 and xMin set to 5, so the window is inverted.
    inverted[8] = 0;
    inverted[9] = 0;
    inverted[4] = 5;
    // 65535 by 65535 at 8 bits is about 4 GB, declared with only 2000 bytes after the header.
    Bytes huge = PcxHeaderBytes(8, 65535, 65535, 1, 65535);
    huge.resize(huge.size() + 2000, 0xFF);
    // For example, 10 pixels at 8 bits need 10 bytes, but bytesPerLine is 8. A 4 by 2 picture
    // needs 8 bytes and gets 3. A run of 3 is asked to fill a 2-byte picture. 0x0D stands where
    // 0x0C belongs, and only 3 of the 768 palette bytes follow the mark.
    const MalformedCase cases[] = {
        {"short header", Bytes(100, 0x0A), "Can't read PCX image"},
        {"manufacturer", notPcx, "Error: Not a PCX file"},
        {"encoding", notRle, "PCX file has unknown encoding scheme"},
        {"five planes", PcxHeaderBytes(1, 8, 1, 5, 2), "Can't handle image with more than 4 planes"},
        {"two planes of 8 bits", with(PcxHeaderBytes(8, 2, 1, 2, 2), {1, 2, 3, 4}),
         "PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel"},
        {"3 bits", PcxHeaderBytes(3, 2, 1, 1, 2), "PCX file has an unsupported number of planes or bits per pixel"},
        {"xmax below xmin", inverted, "corrupted PCX"},
        {"line shorter than width", PcxHeaderBytes(8, 10, 1, 1, 8), "PCX line is shorter than the image width"},
        {"truncated data", with(PcxHeaderBytes(8, 4, 2, 1, 4), {1, 2, 3}), "corrupted PCX"},
        {"count without value", with(PcxHeaderBytes(8, 2, 1, 1, 2), {0xC2}), "corrupted PCX"},
        {"run past the picture", with(PcxHeaderBytes(8, 2, 1, 1, 2), {0xC3, 1}), "repeat count spans end of image"},
        {"no colour map mark", with(PcxHeaderBytes(8, 2, 1, 1, 2), {1, 2, 0x0D}), "bad color map signature"},
        {"short colour map", with(PcxHeaderBytes(8, 2, 1, 1, 2), {1, 2, 0x0C, 1, 2, 3}), "corrupted PCX"},
        {"picture the file cannot hold", huge, "corrupted PCX"},
    };
    ExpectDecodeFailures(cases, kFormatPcx);
}

namespace {

// `lines` plane lines of `bytes` bytes of 7, in runs of 63.
Bytes RunLines(std::uint32_t bytes, std::uint32_t lines)
{
    Bytes data;
    for (std::uint32_t i = 0; i < lines; ++i)
        for (std::uint32_t x = 0; x < bytes; x += 63)
            data.insert(data.end(), {std::uint8_t(0xC0 | std::min(63u, bytes - x)), 7});
    return data;
}

}  // namespace

// A picture beyond the fixed allowance decodes when its runs decode every row of it, each row paying for its
// memory; runs that end early fail as a cut file does, having touched no more than the rows they decoded (and
// of the alpha plane of four planes, as little).
TEST(PcxDecode, PicturesBeyondTheAllowanceArePaidByTheirDecodedRows)
{
    Bytes palette = {0x0C};
    // The trailing palette: the mark, then 768 bytes of 7.
    palette.resize(1 + 768, 7);
    struct Case {
        const char* name;
        Bytes header;
        Bytes data;
        std::uint32_t divisor;  // of the fixed allowances
        bool decodes;
        std::uint32_t corner;  // the index or colour of the top row's last pixel when it decodes
    };
    // Four one-bit planes of 4000 pixels need 500 bytes each. Each byte 7 is 00000111, so the last
    // pixel has a 1 in all four planes and index 15. The early-ending cases give only three plane
    // lines for a picture 20000 or 10000 high.
    const Case cases[] = {
        {"8 bits", PcxHeaderBytes(8, 2500, 2500, 1, 2500), RunLines(2500, 2500), 256, true, 7},
        {"three planes", PcxHeaderBytes(8, 1200, 1200, 3, 1200), RunLines(1200, 3 * 1200), 256, true,
         MakeQuad(7, 7, 7)},
        {"four planes of one bit", PcxHeaderBytes(1, 4000, 4000, 4, 500), RunLines(500, 4 * 4000), 256, true, 15},
        {"8 bits, runs that end early", PcxHeaderBytes(8, 20000, 20000, 1, 20000), RunLines(20000, 3), 16, false, 0},
        {"four planes, runs that end early", PcxHeaderBytes(8, 10000, 10000, 4, 10000), RunLines(10000, 3), 16, false,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.header;
        file.insert(file.end(), c.data.begin(), c.data.end());
        file.insert(file.end(), palette.begin(), palette.end());
        // The fixed allowances are divided by the case's divisor, 256 or 16, so every picture here
        // lies beyond them.
        const DividedAllowances divided(c.divisor);
        // RunInChild reports whether the child finished, its return value and its memory growth.
        // The child returns 0 for a failure with "corrupted PCX" and no valid image, 2 for any
        // other failure, 1 for a decode with the expected corner, and 3 for a decode with another
        // corner.
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            if (!DecodeFromMemory(image, file, kFormatPcx))
                return std::strcmp(image.GetLastErrorText(), "corrupted PCX") == 0 && !image.IsValid() ? 0 : 2;
            // Rows are stored bottom-up, so y = height - 1 is the top row, and x = width - 1 is
            // its last pixel.
            const auto x = std::int32_t(image.GetWidth() - 1), y = std::int32_t(image.GetHeight() - 1);
            const std::uint32_t corner =
                image.IsIndexed() ? image.GetPixelIndex(x, y) : image.GetPixelColor(x, y, false);
            return corner == c.corner ? 1 : 3;
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, c.decodes ? 1 : 0);
        if (!c.decodes) {
            // A failed decode must grow the child by less than 100 MB, though 20000 by 20000 at 8
            // bits alone is 400 MB.
            EXPECT_LT(run.grewKb, 100 * 1024);
        }
    }
}

// ExpectProbeAndCancel checks the dimensions-only probe and cancelling for this format.
TEST(PcxDecode, DimensionProbeAndCancel) { ExpectProbeAndCancel(kFormatPcx); }
