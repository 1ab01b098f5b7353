// ICO encoder and decoder: layout, Pillow reading our icons, our decoder reading ImageMagick's and Pillow's
// icons, the mask rules, round trips and malformed files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "raster/CodecIco.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/StreamBytes.h"
#include "tests/raster/CodecTestSupport.h"

using namespace rastertest;

namespace {

// Pixels top row first as red, green, blue, alpha, where alpha comes from the alpha plane or, for a
// paletted image, from its background index; colours under transparent pixels are zeroed.
Bytes VisibleRgba(const CRaster& image)
{
    Bytes rgba = TopDownRgb(image, true);
    const std::uint32_t w = image.GetWidth(), h = image.GetHeight();
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::int32_t y = std::int32_t(h - 1 - r);
            std::uint8_t* p = &rgba[(std::size_t(r) * w + x) * 4];
            if (!image.HasAlpha()) p[3] = 255;
            if (image.HasBackgroundIndex() && image.IsIndexed() &&
                image.GetPixelIndex(std::int32_t(x), y) == image.GetBackgroundIndex())
                p[3] = 0;
            if (p[3] == 0) p[0] = p[1] = p[2] = 0;
        }
    return rgba;
}

// Pillow's frame `index` of an icon file as RGBA with colours under transparent pixels zeroed.
Bytes PillowIcoFrame(const TempDir& dir, const std::string& path, int index)
{
    const std::string out = dir.File("frame.raw");
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "import struct\n"
              "raw = open(sys.argv[1], 'rb').read()\n"
              "offset = struct.unpack_from('<I', raw, 6 + 16 * int(sys.argv[2]) + 12)[0]\n"
              "ico = Image.open(sys.argv[1]).ico\n"
              "at = [e['offset'] for e in ico.entry].index(offset)  # Pillow sorts its entries by size\n"
              "im = ico.frame(at).convert('RGBA')\n"
              "b = bytearray(im.tobytes())\n"
              "for i in range(0, len(b), 4):\n"
              "    if b[i + 3] == 0: b[i:i + 3] = b'\\0\\0\\0'\n"
              "open(sys.argv[3], 'wb').write(bytes(b))\n",
              path + " " + std::to_string(index) + " " + out);
    return ReadWholeFile(out);
}

std::uint32_t U32(const Bytes& b, std::size_t at) { return LoadLe32(b.data() + at); }

}  // namespace

TEST(IcoEncode, EightBitLayout)
{
    CRaster image;
    FillIndexed(image, 16, 16, 8);
    const Bytes file = EncodeToMemory(image, kFormatIco);
    ASSERT_EQ(file.size(), 6u + 16u + 40u + 1024u + 256u + 64u);
    EXPECT_EQ(U16(file, 0), 0);
    EXPECT_EQ(U16(file, 2), 1);
    EXPECT_EQ(U16(file, 4), 1);
    EXPECT_EQ(file[6], 16);
    EXPECT_EQ(file[7], 16);
    EXPECT_EQ(file[8], 0);  // 256 colours
    EXPECT_EQ(U16(file, 12), 8);
    EXPECT_EQ(U32(file, 14), 40u + 1024u + 256u + 64u);
    EXPECT_EQ(U32(file, 18), 22u);
    EXPECT_EQ(U32(file, 22), 40u);
    EXPECT_EQ(U32(file, 26), 16u);
    EXPECT_EQ(U32(file, 30), 32u);  // colour rows and mask
    EXPECT_EQ(U32(file, 42), 256u);
}

TEST(IcoEncode, LargeIconsHoldPng)
{
    CRaster image;
    FillIndexed(image, 300, 300, 8);
    const Bytes file = EncodeToMemory(image, kFormatIco);
    ASSERT_GT(file.size(), 30u);
    EXPECT_EQ(file[6], 0);
    EXPECT_EQ(file[7], 0);
    EXPECT_EQ(U32(file, 14), file.size() - 22);
    EXPECT_EQ(Slice(file, 22, 4), (Bytes{0x89, 'P', 'N', 'G'}));
    CRaster back;
    ASSERT_TRUE(DecodeFromMemory(back, file, kFormatIco)) << back.GetLastErrorText();
    EXPECT_EQ(back.GetImageType(), kFormatIco);
    EXPECT_EQ(back.GetFrameCount(), 1);
    ExpectSamePixels(image, back);
}

TEST(IcoEncode, PillowReadsEveryDepth)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t bits;
        bool alpha;
        std::int32_t background;
    };
    const Case cases[] = {{"1-bit", 1, false, -1},        {"4-bit", 4, false, -1},   {"8-bit", 8, false, -1},
                          {"8-bit keyed", 8, false, 3},   {"24-bit", 24, false, -1}, {"24-bit alpha", 24, true, -1},
                          {"300 x 300 png", 8, false, -1}};
    for (const Case& c : cases) {
        CRaster image;
        const bool large = std::string(c.name).find("300") != std::string::npos;
        if (c.bits == 24)
            FillTrueColor(image, 19, 7, c.alpha);
        else
            FillIndexed(image, large ? 300 : 19, large ? 300 : 7, c.bits);
        if (c.alpha)
            for (std::int32_t x = 0; x < 19; x += 3) image.SetAlpha(x, 2, 0);
        if (c.background >= 0) image.SetBackgroundIndex(c.background);
        const std::string path = dir.File("icon.ico");
        ASSERT_TRUE(image.SaveToPath(path.c_str(), kFormatIco)) << c.name;
        const Bytes expected = VisibleRgba(image);
        EXPECT_TRUE(PillowIcoFrame(dir, path, 0) == expected) << c.name;

        CRaster back;
        ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatIco)) << c.name << ": " << back.GetLastErrorText();
        EXPECT_EQ(back.GetBitsPerPixel(), image.GetBitsPerPixel()) << c.name;
        EXPECT_TRUE(VisibleRgba(back) == expected) << c.name;
        if (c.background < 0 && !c.alpha) ExpectSamePixels(image, back);
    }
}

TEST(IcoDecode, MatchesPillowOnOtherToolsIcons)
{
    // ImageMagick writes bitmap-style icons (32-bit with alpha, 4-bit with a mask), Pillow PNG ones.
    TempDir dir;
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "im = Image.new('RGBA', (20, 13))\n"
              "im.putdata([((x * 13) % 256, (y * 19) % 256, (x * y) % 256, 0 if (x + y) % 5 == 0 else 255)\n"
              "            for y in range(13) for x in range(20)])\n"
              "im.save(sys.argv[1] + '/a.png')\n"
              "im.save(sys.argv[1] + '/pillow.ico', sizes=[(20, 13), (8, 8)])\n",
              dir.Path().string());
    Tool("convert " + dir.File("a.png") + " -define icon:auto-resize=32,16 " + dir.File("magick32.ico"));
    Tool("convert -colors 16 " + dir.File("a.png") + " -alpha off " + dir.File("m4.bmp"));
    Tool("convert " + dir.File("m4.bmp") + " " + dir.File("magick4.ico"));
    struct Case {
        const char* file;
        int frame;
        std::uint32_t bits;
        int frames;
    };
    for (const Case c : {Case{"magick32.ico", 0, 24, 2}, Case{"magick32.ico", 1, 24, 2}, Case{"magick4.ico", 0, 4, 1},
                         Case{"pillow.ico", 0, 24, 2}, Case{"pillow.ico", 1, 24, 2}}) {
        const std::string path = dir.File(c.file);
        CRaster image;
        image.GetInfo().frameNumber = c.frame;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatIco)) << c.file << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetBitsPerPixel(), c.bits) << c.file;
        EXPECT_EQ(image.GetFrameCount(), c.frames) << c.file;
        EXPECT_TRUE(VisibleRgba(image) == PillowIcoFrame(dir, path, c.frame)) << c.file << " frame " << c.frame;
    }
}

namespace {

// A one-icon 8-bit file of 4 x 2 pixels with the given bottom-up indexes, palette entries and mask rows.
Bytes EightBitIcon(const Bytes& indexes, std::uint32_t colours, std::uint8_t maskBottom, std::uint8_t maskTop)
{
    Bytes file(22 + 40, 0);
    StoreLe16(&file[2], 1);
    StoreLe16(&file[4], 1);
    file[6] = 4;
    file[7] = 2;
    StoreLe16(&file[12], 8);
    StoreLe32(&file[18], 22);
    StoreLe32(&file[22], 40);
    StoreLe32(&file[26], 4);
    StoreLe32(&file[30], 4);
    StoreLe16(&file[34], 1);
    StoreLe16(&file[36], 8);
    StoreLe32(&file[54], colours);
    for (std::uint32_t i = 0; i < colours; ++i)
        for (std::uint8_t v : {std::uint8_t(i), std::uint8_t(i * 2), std::uint8_t(i * 3), std::uint8_t(0)})
            file.push_back(v);
    file.insert(file.end(), indexes.begin(), indexes.end());
    for (std::uint8_t m : {maskBottom, maskTop}) {
        file.push_back(m);
        file.insert(file.end(), 3, 0);
    }
    StoreLe32(&file[14], std::uint32_t(file.size() - 22));
    return file;
}

}  // namespace

TEST(IcoDecode, MaskRules)
{
    // Masked pixels of one colour: that pixel's index becomes the background index.
    CRaster one;
    ASSERT_TRUE(DecodeFromMemory(one, EightBitIcon({1, 2, 3, 4, 5, 6, 7, 4}, 8, 0x10, 0x10), kFormatIco));
    EXPECT_EQ(one.GetBackgroundIndex(), 4);
    EXPECT_FALSE(one.HasAlpha());

    // Two colours: the highest unused index takes them over.
    CRaster two;
    ASSERT_TRUE(DecodeFromMemory(two, EightBitIcon({1, 2, 3, 4, 5, 6, 7, 8}, 10, 0x80, 0x10), kFormatIco));
    EXPECT_EQ(two.GetBackgroundIndex(), 255);
    EXPECT_EQ(two.GetPixelIndex(0, 0), 255);
    EXPECT_EQ(two.GetPixelIndex(3, 1), 255);
    EXPECT_EQ(two.GetPixelIndex(1, 0), 2);
    EXPECT_FALSE(two.HasAlpha());

    // No mask bit: no transparency at all.
    CRaster none;
    ASSERT_TRUE(DecodeFromMemory(none, EightBitIcon({1, 2, 3, 4, 5, 6, 7, 8}, 10, 0, 0), kFormatIco));
    EXPECT_FALSE(none.HasBackgroundIndex());
    EXPECT_FALSE(none.HasAlpha());
    EXPECT_EQ(none.GetPaletteColor(9), MakeQuad(9, 18, 27));
}

// The mask follows the colour rows whatever size the directory gives the icon's data (here 8 bytes short of
// it), and a header whose height is not doubled still holds the icon the directory describes.
TEST(IcoDecode, MaskAndSizeFollowTheIconsOwnLayout)
{
    const Bytes file = ReadWholeFile(CorpusFile("fuzz_ico", "entry_size_short.ico"));
    ASSERT_EQ(file.size(), 22u + 40 + 1024 + 16 + 8);
    ASSERT_LT(U32(file, 14), 40u + 1024 + 16 + 8);
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, file, kFormatIco)) << image.GetLastErrorText();
    // Two masked pixels of two colours: the highest unused index takes them over.
    EXPECT_EQ(image.GetBackgroundIndex(), 255);
    for (std::int32_t y = 0; y < 2; ++y)
        for (std::int32_t x = 0; x < 8; ++x) {
            const bool masked = (y == 0 && x == 0) || (y == 1 && x == 7);
            EXPECT_EQ(image.GetPixelIndex(x, y) == 255, masked) << x << "," << y;
        }

    const Bytes doubled = EightBitIcon({1, 2, 3, 4, 5, 6, 7, 8}, 10, 0x80, 0x10);
    Bytes single = doubled;
    StoreLe32(&single[30], 2);
    CRaster a, b;
    ASSERT_TRUE(DecodeFromMemory(a, doubled, kFormatIco));
    ASSERT_TRUE(DecodeFromMemory(b, single, kFormatIco)) << b.GetLastErrorText();
    ExpectSamePixels(a, b);
    EXPECT_EQ(b.GetBackgroundIndex(), 255);
}

TEST(IcoDecode, FramesAndProbe)
{
    CRaster image;
    FillIndexed(image, 16, 16, 8);
    Bytes file = EncodeToMemory(image, kFormatIco);
    // A second directory entry pointing at the same icon.
    Bytes two(file.begin(), file.begin() + 22);
    two.insert(two.end(), file.begin() + 6, file.begin() + 22);
    two.insert(two.end(), file.begin() + 22, file.end());
    StoreLe16(&two[4], 2);
    StoreLe32(&two[18], 38);
    StoreLe32(&two[34], 38);
    for (int frame : {0, 1, 2}) {
        CRaster back;
        back.GetInfo().frameNumber = frame;
        EXPECT_EQ(DecodeFromMemory(back, two, kFormatIco), frame < 2) << frame;
        EXPECT_EQ(back.GetFrameCount(), 2) << frame;
    }
    ExpectProbeAndCancel(kFormatIco);
}

// The PNG data of a large icon go through the PNG decoder's budget: a picture beyond the fixed allowance
// decodes when its data decode it, and a header far beyond its data is refused with libpng's words once the
// data give out, having touched no more of the picture than they decoded.
TEST(IcoDecode, PngIconsSpendTheDecodeBudgetOfPng)
{
    CRaster image;
    FillTrueColor(image, 1200, 1000, true);
    const Bytes file = EncodeToMemory(image, kFormatIco);
    ASSERT_EQ(Slice(file, 22, 4), (Bytes{0x89, 'P', 'N', 'G'}));
    {
        const DividedAllowances divided(256);
        CRaster back;
        ASSERT_TRUE(DecodeFromMemory(back, file, kFormatIco)) << back.GetLastErrorText();
        ExpectSamePixels(image, back);
    }
    // The header of the PNG data made 10000 x 10000 (400 MB with its alpha plane, beyond a sixteenth of the
    // allowance), its checksum mended.
    Bytes huge = file;
    const std::size_t ihdr = 22 + 8;
    StoreLe32(&huge[ihdr + 8], 0x10270000u);  // 10000, big-endian
    StoreLe32(&huge[ihdr + 12], 0x10270000u);
    const auto crc = std::uint32_t(crc32(0, &huge[ihdr + 4], 17));
    for (int i = 0; i < 4; ++i) huge[ihdr + 21 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    const DividedAllowances divided(16);
    const ChildOutcome run = RunInChild([&] {
        CRaster back;
        return DecodeFromMemory(back, huge, kFormatIco) ? 1 : 0;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, 0);
    EXPECT_LT(run.grewKb, 100 * 1024);
    CRaster back;
    EXPECT_FALSE(DecodeFromMemory(back, huge, kFormatIco));
    EXPECT_STRNE(back.GetLastErrorText(), "");
}

TEST(IcoDecode, MalformedFilesFail)
{
    CRaster image;
    FillIndexed(image, 16, 16, 8);
    const Bytes good = EncodeToMemory(image, kFormatIco);
    auto patched = [&](std::size_t at, std::uint32_t value, int bytes) {
        Bytes b = good;
        if (bytes == 4)
            StoreLe32(&b[at], value);
        else if (bytes == 2)
            StoreLe16(&b[at], std::uint16_t(value));
        else
            b[at] = std::uint8_t(value);
        return b;
    };
    const MalformedCase cases[] = {
        {"empty", {}, "Not an ICO"},
        {"type 3", patched(2, 3, 2), "Not an ICO"},
        {"directory past the end", patched(4, 500, 2), "corrupted ICO"},
        {"offset past the end", patched(18, 0xFFFFFFF0u, 4), "corrupted ICO"},
        {"header wider than the entry", patched(26, 17, 4), "corrupted ICO"},
        {"palette count past the data", patched(54, 100000, 4), "corrupted ICO"},
        {"16-bit colours", patched(36, 16, 2), "ICO: unsupported bit count"},
        {"truncated colour rows", Slice(good, 0, 22 + 40 + 1024 + 100), "corrupted ICO"},
    };
    ExpectDecodeFailures(cases, kFormatIco);

    // The directory's data size does not bound a bitmap icon: its own header does.
    CRaster larger;
    EXPECT_TRUE(DecodeFromMemory(larger, patched(14, 40u + 1024u + 256u + 65u, 4), kFormatIco));

    // A palette count above what 8 bits index is clipped: the extra entries are skipped, not written.
    Bytes big = EightBitIcon({1, 2, 3, 4, 5, 6, 7, 8}, 300, 0, 0);
    CRaster clipped;
    ASSERT_TRUE(DecodeFromMemory(clipped, big, kFormatIco)) << clipped.GetLastErrorText();
    EXPECT_EQ(clipped.GetPaletteEntryCount(), 256u);
    EXPECT_EQ(clipped.GetPixelColor(3, 0, false), MakeQuad(4, 8, 12));
}
