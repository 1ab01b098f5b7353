// JPEG codec: files checked with jpeginfo, djpeg and Pillow, and read back through our own decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "raster/CodecJpeg.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using rastertest::Bytes;
using rastertest::DecodeFromMemory;
using rastertest::EncodeExpecting;
using rastertest::ExpectShortTargetsFail;
using rastertest::LimitedStream;
using rastertest::NumberAfter;
using rastertest::RunPython;
using rastertest::SetRamp;
using rastertest::TopDownIndexes;
using rastertest::TopDownRgb;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A smooth colour picture (JPEG-friendly), pixel (x, py) with py counted from the top.
void FillColour(CRaster& image)
{
    const std::uint32_t w = image.GetWidth();
    const std::uint32_t h = image.GetHeight();
    for (std::uint32_t py = 0; py < h; ++py) {
        std::uint8_t* row = image.GetRowPointer(h - 1 - py);
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = double(x) / w;
            const double fy = double(py) / h;
            row[3 * x + 0] = std::uint8_t(40 + 150 * fy);                              // blue
            row[3 * x + 1] = std::uint8_t(128 + 100 * std::sin(6.0 * fx + 3.0 * fy));  // green
            row[3 * x + 2] = std::uint8_t(20 + 220 * fx);                              // red
        }
    }
}

std::unique_ptr<CRaster> MakeColour(std::uint32_t w, std::uint32_t h)
{
    auto image = std::make_unique<CRaster>();
    EXPECT_NE(image->Create(w, h, 24, 0), nullptr);
    FillColour(*image);
    return image;
}

std::unique_ptr<CRaster> MakeGrey(std::uint32_t w, std::uint32_t h)
{
    auto image = std::make_unique<CRaster>();
    EXPECT_NE(image->Create(w, h, 8, 0), nullptr);
    image->SetGreyPalette();
    for (std::uint32_t py = 0; py < h; ++py) {
        std::uint8_t* row = image->GetRowPointer(h - 1 - py);
        for (std::uint32_t x = 0; x < w; ++x) row[x] = std::uint8_t((x * 255 / w + py * 2) & 0xFF);
    }
    return image;
}

// Pixels of the picture as red, green, blue (or grey) bytes, top row first: what other tools give.
Bytes JpegSamples(const CRaster& image) { return image.IsIndexed() ? TopDownIndexes(image) : TopDownRgb(image); }

Bytes Encode(CRaster& image, bool expectOk = true) { return EncodeExpecting(image, kFormatJpeg, expectOk); }

bool Decode(Bytes bytes, CRaster& image) { return DecodeFromMemory(image, std::move(bytes), kFormatJpeg); }

double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// Pillow's view of a JPEG file: mode, size, JFIF fields, sampling of each component, progressive flag,
// and the PSNR against the raw top-down pixels in a second file.
const char kPillowJpeg[] = R"(
import sys, numpy as np
from PIL import Image
im = Image.open(sys.argv[1])
print('mode=%s size=%dx%d' % (im.mode, im.size[0], im.size[1]))
print('jfif_unit=%s jfif_density=%s' % (im.info.get('jfif_unit'), im.info.get('jfif_density')))
print('layers=%s' % ','.join('%d%d' % (l[1], l[2]) for l in im.layer))
print('progressive=%d' % (1 if im.info.get('progressive') else 0))
a = np.asarray(im.convert(im.mode), dtype=np.float64).reshape(-1)
b = np.fromfile(sys.argv[2], dtype=np.uint8).astype(np.float64)
mse = np.mean((a - b) ** 2) if a.size == b.size else -1
print('psnr=%.2f' % (99 if mse == 0 else (-1 if mse < 0 else 10 * np.log10(255 * 255 / mse))))
)";

// The start-of-frame marker type and component sampling, read from the file's own bytes.
struct FrameFacts {
    int sofMarker = 0;
    std::vector<int> sampling;  // h * 10 + v per component
};

FrameFacts ReadFrame(const std::vector<std::uint8_t>& f)
{
    FrameFacts facts;
    std::size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const int marker = f[i + 1];
        const std::size_t length = std::size_t(f[i + 2]) << 8 | f[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            facts.sofMarker = marker;
            const int n = f[i + 9];
            for (int c = 0; c < n; ++c) {
                const int s = f[i + 11 + 3 * c];
                facts.sampling.push_back((s >> 4) * 10 + (s & 15));
            }
            return facts;
        }
        i += 2 + length;
    }
    return facts;
}

}  // namespace

TEST(JpegCodec, ColourFileIsBaselineJfif420WithRedFirstAndReadsBack)
{
    TempDir dir;
    auto image = MakeColour(67, 45);  // odd sizes: partial MCUs at both edges
    const auto source = JpegSamples(*image);
    const std::string path = dir.File("colour.jpg");
    ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatJpeg)) << image->GetLastErrorText();
    WriteFile(dir.File("colour.raw"), source);

    std::string out;
    EXPECT_EQ(RunCommand("jpeginfo -c " + path, &out), 0) << out;
    EXPECT_NE(out.find(" OK"), std::string::npos) << out;
    EXPECT_EQ(RunCommand("djpeg -outfile /dev/null " + path + " 2>&1", &out), 0) << out;

    out = RunPython(dir, kPillowJpeg, path + " " + dir.File("colour.raw"));
    EXPECT_NE(out.find("mode=RGB size=67x45"), std::string::npos) << out;
    EXPECT_NE(out.find("jfif_unit=1 jfif_density=(96, 96)"), std::string::npos) << out;
    EXPECT_NE(out.find("layers=22,11,11"), std::string::npos) << out;
    EXPECT_NE(out.find("progressive=0"), std::string::npos) << out;
    EXPECT_GT(NumberAfter(out, "psnr="), 33.0) << out;  // a red/blue mix-up would give far less

    const auto bytes = ReadFile(path);
    EXPECT_EQ(ReadFrame(bytes).sofMarker, 0xC0);  // baseline Huffman

    CRaster back;
    ASSERT_TRUE(Decode(bytes, back)) << back.GetLastErrorText();
    EXPECT_EQ(back.GetWidth(), 67u);
    EXPECT_EQ(back.GetHeight(), 45u);
    EXPECT_EQ(back.GetBitsPerPixel(), 24);
    EXPECT_EQ(back.GetImageType(), kFormatJpeg);
    EXPECT_EQ(back.GetHorizontalDpi(), 96);
    EXPECT_EQ(back.GetVerticalDpi(), 96);
    EXPECT_GT(Psnr(JpegSamples(back), source), 33.0);
}

TEST(JpegCodec, GreyRampIsOneComponentAndOtherPalettesAreRefused)
{
    TempDir dir;
    auto grey = MakeGrey(40, 30);
    grey->SetHorizontalDpi(300);
    grey->SetVerticalDpi(150);
    const auto bytes = Encode(*grey);
    WriteFile(dir.File("grey.jpg"), bytes);
    WriteFile(dir.File("grey.raw"), JpegSamples(*grey));
    const std::string out = RunPython(dir, kPillowJpeg, dir.File("grey.jpg") + " " + dir.File("grey.raw"));
    EXPECT_NE(out.find("mode=L size=40x30"), std::string::npos) << out;
    EXPECT_NE(out.find("jfif_unit=1 jfif_density=(300, 150)"), std::string::npos) << out;
    EXPECT_GT(NumberAfter(out, "psnr="), 35.0) << out;

    CRaster back;
    ASSERT_TRUE(Decode(bytes, back)) << back.GetLastErrorText();
    EXPECT_EQ(back.GetBitsPerPixel(), 8);
    EXPECT_TRUE(back.IsGreyScale());
    EXPECT_EQ(back.GetHorizontalDpi(), 300);
    EXPECT_EQ(back.GetVerticalDpi(), 150);
    EXPECT_GT(Psnr(JpegSamples(back), JpegSamples(*grey)), 35.0);

    // Not grey, or grey in fewer than 8 bits: refused with the same message, nothing written.
    struct Case {
        std::uint32_t bits;
        bool greyPalette;
    };
    for (const Case c : {Case{8, false}, Case{4, true}, Case{1, true}}) {
        CRaster image;
        ASSERT_NE(image.Create(8, 8, c.bits, 0), nullptr);
        if (c.greyPalette) {
            SetRamp(image);
            ASSERT_TRUE(image.IsGreyScale());
        } else {
            image.SetGreyPalette();
            image.SetPaletteColor(7, 255, 0, 0);
        }
        const auto none = Encode(image, false);
        EXPECT_STREQ(image.GetLastErrorText(), "JPEG can save only RGB or GreyScale images") << c.bits;
        EXPECT_TRUE(none.empty());
    }
}

TEST(JpegCodec, QualityRoundsToTheNearestStepAndOptionsShapeTheFrame)
{
    auto image = MakeColour(32, 32);
    image->GetInfo().quality = 90.0f;
    const auto q90 = Encode(*image);
    image->GetInfo().quality = 89.5f;
    EXPECT_EQ(Encode(*image), q90);
    image->SetJpegQuality(50);
    EXPECT_LT(Encode(*image).size(), q90.size());
    image->SetJpegQuality(90);

    struct Case {
        std::uint32_t options;
        int sof;
        std::vector<int> sampling;
    };
    const Case cases[] = {
        {0, 0xC0, {22, 11, 11}},
        {kJpegSampling2x1, 0xC0, {21, 11, 11}},
        {kJpegSampling1x1 | kJpegSampling2x1, 0xC0, {11, 11, 11}},
        {kJpegProgressive, 0xC2, {22, 11, 11}},
        {kJpegArithmetic, 0xC9, {22, 11, 11}},
        {kJpegOptimize, 0xC0, {22, 11, 11}},  // optimised Huffman tables still make a baseline frame
        {kJpegGreyOutput, 0xC0, {22}},
    };
    for (const Case& c : cases) {
        image->SetCodecOption(c.options, kFormatJpeg);
        const auto bytes = Encode(*image);
        const FrameFacts facts = ReadFrame(bytes);
        EXPECT_EQ(facts.sofMarker, c.sof) << std::hex << c.options;
        EXPECT_EQ(facts.sampling, c.sampling) << std::hex << c.options;
        CRaster back;
        EXPECT_TRUE(Decode(bytes, back)) << std::hex << c.options << back.GetLastErrorText();
        if (c.options != kJpegGreyOutput) {
            EXPECT_GT(Psnr(JpegSamples(back), JpegSamples(*image)), 30.0) << std::hex << c.options;
        }
    }
}

TEST(JpegCodec, DecoderTakesResolutionFromTheJfifDensity)
{
    auto image = MakeColour(16, 16);
    const auto bytes = Encode(*image);
    ASSERT_GT(bytes.size(), 20u);
    ASSERT_EQ(std::memcmp(bytes.data() + 6, "JFIF", 5), 0);
    struct Case {
        std::uint8_t unit;
        std::uint16_t x, y;
        std::int32_t hDpi, vDpi;
    };
    const Case cases[] = {
        {2, 118, 118, 300, 300},  // dots per centimetre: floor(118 * 2.54 + 0.5)
        {1, 72, 150, 72, 150},
        {0, 1, 2, 96, 192},  // aspect ratio only: vertical from the horizontal 96
        {0, 0, 5, 96, 96},
    };
    for (const Case& c : cases) {
        auto patched = bytes;
        patched[13] = c.unit;
        patched[14] = std::uint8_t(c.x >> 8);
        patched[15] = std::uint8_t(c.x);
        patched[16] = std::uint8_t(c.y >> 8);
        patched[17] = std::uint8_t(c.y);
        CRaster back;
        ASSERT_TRUE(Decode(patched, back)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetHorizontalDpi(), c.hDpi) << int(c.unit) << " " << c.x << " " << c.y;
        EXPECT_EQ(back.GetVerticalDpi(), c.vDpi) << int(c.unit) << " " << c.x << " " << c.y;
    }
}

TEST(JpegCodec, DecoderOptionsScaleGreyAndQuantise)
{
    auto image = MakeColour(64, 48);
    const auto bytes = Encode(*image);

    CRaster probe;
    probe.SetStopFlag(-1);
    ASSERT_TRUE(Decode(bytes, probe));
    EXPECT_EQ(probe.GetWidth(), 64u);
    EXPECT_EQ(probe.GetHeight(), 48u);
    EXPECT_FALSE(probe.IsValid());
    EXPECT_EQ(probe.GetImageType(), kFormatJpeg);

    CRaster half;
    half.GetInfo().jpegScale = 2;
    ASSERT_TRUE(Decode(bytes, half));
    EXPECT_EQ(half.GetWidth(), 32u);
    EXPECT_EQ(half.GetHeight(), 24u);

    CRaster grey;
    grey.SetCodecOption(kJpegDecodeGrey, kFormatJpeg);
    ASSERT_TRUE(Decode(bytes, grey));
    EXPECT_EQ(grey.GetBitsPerPixel(), 8);
    EXPECT_TRUE(grey.IsGreyScale());

    // Quantised to the "quality" number of colours: the palette is the library's colour map.
    CRaster quantised;
    quantised.SetCodecOption(kJpegQuantize, kFormatJpeg);  // two-pass: a palette chosen for the picture
    quantised.SetJpegQuality(16);
    ASSERT_TRUE(Decode(bytes, quantised)) << quantised.GetLastErrorText();
    EXPECT_EQ(quantised.GetBitsPerPixel(), 8);
    std::vector<std::uint8_t> rgb;
    for (std::uint32_t py = 0; py < 48; ++py)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const std::uint8_t index = quantised.GetPixelIndex(std::int32_t(x), std::int32_t(47 - py));
            EXPECT_LT(index, 16);
            const RasterQuad q = quantised.GetPaletteColor(index);
            rgb.insert(rgb.end(), {QuadRed(q), QuadGreen(q), QuadBlue(q)});
        }
    EXPECT_GT(Psnr(rgb, JpegSamples(*image)), 18.0);

    // Quantised grey: the indexes are colour-map entries, not grey levels.
    CRaster greyMap;
    greyMap.SetCodecOption(kJpegQuantize | kJpegDecodeGrey, kFormatJpeg);
    greyMap.SetJpegQuality(4);
    ASSERT_TRUE(Decode(bytes, greyMap)) << greyMap.GetLastErrorText();
    EXPECT_EQ(QuadRed(greyMap.GetPaletteColor(3)), 255);
    EXPECT_EQ(QuadRed(greyMap.GetPaletteColor(0)), 0);
}

TEST(JpegCodec, CmykFilesBecomeColourWithinTheirRows)
{
    TempDir dir;
    // Pillow writes Adobe CMYK with inverted samples, which is what the conversion expects.
    RunPython(dir, R"(
import sys
from PIL import Image
im = Image.new('CMYK', (33, 7), (0, 0, 0, 0))
for x in range(11, 22):
    for y in range(7): im.putpixel((x, y), (0, 255, 255, 0))
for x in range(22, 33):
    for y in range(7): im.putpixel((x, y), (0, 0, 0, 255))
im.save(sys.argv[1], quality=100)
)",
              dir.File("cmyk.jpg"));
    CRaster back;
    ASSERT_TRUE(Decode(ReadFile(dir.File("cmyk.jpg")), back)) << back.GetLastErrorText();
    ASSERT_EQ(back.GetBitsPerPixel(), 24);
    auto near = [](RasterQuad q, int r, int g, int b) {
        return std::abs(QuadRed(q) - r) < 12 && std::abs(QuadGreen(q) - g) < 12 && std::abs(QuadBlue(q) - b) < 12;
    };
    EXPECT_TRUE(near(back.GetPixelColor(4, 3), 255, 255, 255));
    EXPECT_TRUE(near(back.GetPixelColor(16, 3), 255, 0, 0));
    EXPECT_TRUE(near(back.GetPixelColor(28, 3), 0, 0, 0));
}

TEST(JpegCodec, BrokenInputAndFailingOutput)
{
    CRaster empty;
    EXPECT_FALSE(Decode({}, empty));
    EXPECT_STREQ(empty.GetLastErrorText(), "Empty input file");

    CRaster junk;
    EXPECT_FALSE(Decode(std::vector<std::uint8_t>(100, 0x42), junk));
    EXPECT_NE(std::string(junk.GetLastErrorText()).find("Not a JPEG file"), std::string::npos)
        << junk.GetLastErrorText();

    // A truncated file still gives a whole image (completed with an end-of-image marker).
    auto image = MakeColour(64, 64);
    auto bytes = Encode(*image);
    bytes.resize(bytes.size() * 2 / 3);
    CRaster cut;
    ASSERT_TRUE(Decode(bytes, cut)) << cut.GetLastErrorText();
    EXPECT_EQ(cut.GetWidth(), 64u);
    EXPECT_EQ(cut.GetHeight(), 64u);

    // A raised stop flag cancels a decode.
    CRaster stopped;
    stopped.SetStopFlag(1);
    EXPECT_FALSE(Decode(Encode(*image), stopped));
    EXPECT_FALSE(stopped.IsValid());

    // A short write anywhere, the tail included, is a failed save.
    image = MakeColour(300, 200);
    const std::size_t full = Encode(*image).size();
    ASSERT_GT(full, 4096u + 1);
    ExpectShortTargetsFail(*image, kFormatJpeg, {0, 4096, full - 1}, "Output file write error --- out of disk space?");
    LimitedStream roomy(full);
    EXPECT_TRUE(image->Encode(&roomy, kFormatJpeg));

    CRaster nothing;
    CMemStream stream;
    stream.OpenEmpty();
    EXPECT_FALSE(nothing.Encode(&stream, kFormatJpeg));
    EXPECT_STREQ(nothing.GetLastErrorText(), "null image!!!");
}

TEST(JpegCodec, LargeSwathImage)
{
    TempDir dir;
    auto image = MakeColour(2048, 6000);
    const std::string path = dir.File("large.jpg");
    ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatJpeg)) << image->GetLastErrorText();
    WriteFile(dir.File("large.raw"), JpegSamples(*image));
    std::string out;
    EXPECT_EQ(RunCommand("jpeginfo -c " + path, &out), 0) << out;
    EXPECT_NE(out.find("2048 x 6000 24bit N JFIF"), std::string::npos) << out;
    out = RunPython(dir, kPillowJpeg, path + " " + dir.File("large.raw"));
    EXPECT_NE(out.find("mode=RGB size=2048x6000"), std::string::npos) << out;
    EXPECT_GT(NumberAfter(out, "psnr="), 38.0) << out;

    CRaster back;
    ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatJpeg)) << back.GetLastErrorText();
    EXPECT_GT(Psnr(JpegSamples(back), JpegSamples(*image)), 38.0);
}
