// JPEG codec: files checked with jpeginfo, djpeg and Pillow, and read back through our own decoder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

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

// --- files that claim more than they hold, and files that hold what they claim

namespace {

// A picture whose every block holds detail (a smooth ramp under noise), as red, green, blue bytes (grey:
// one byte), top row first: progressive scans then carry real coefficients in every band.
Bytes DetailedSamples(std::uint32_t w, std::uint32_t h, int components)
{
    Bytes samples(std::size_t(w) * h * std::size_t(components));
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::size_t pixel = i / std::size_t(components);
        const std::uint32_t x = std::uint32_t(pixel % w), y = std::uint32_t(pixel / w);
        samples[i] = std::uint8_t((x / 7 + y / 5 + (i % std::size_t(components)) * 60 + (noise >> 29)) & 0xFF);
    }
    return samples;
}

void WritePnm(const std::string& path, std::uint32_t w, std::uint32_t h, int components, const Bytes& samples)
{
    Bytes file;
    const std::string head =
        (components == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    file.assign(head.begin(), head.end());
    file.insert(file.end(), samples.begin(), samples.end());
    WriteFile(path, file);
}

// What djpeg, over the same library, makes of a file: red, green, blue bytes top row first.
Bytes DjpegRgb(const TempDir& dir, const std::string& path)
{
    const std::string ppm = dir.File("djpeg.ppm");
    std::string out;
    // A cut file gives a warning (exit status 2) and the completed picture.
    const int status = RunCommand("djpeg -rgb -outfile " + ppm + " " + path + " 2>&1", &out);
    EXPECT_TRUE(status == 0 || status == 2) << out;
    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    EXPECT_TRUE(rastertest::ParsePpm(ReadFile(ppm), w, h, rgb)) << out;
    return rgb;
}

// Writes `samples` as a JPEG of `components` components (1 x 1 sampling) with the scans `scans`, through the
// library itself (cjpeg takes at most 100); arithmetic-coded when asked.
Bytes WriteScans(std::uint32_t w, std::uint32_t h, int components, const Bytes& samples,
                 const std::vector<jpeg_scan_info>& scans, bool arithmetic = false)
{
    const std::size_t rowSize = std::size_t(w) * std::size_t(components);
    return rastertest::CompressWithLibjpeg(
        w, h, components,
        [&](jpeg_compress_struct& cinfo) {
            for (int c = 0; c < components; ++c)
                cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
            cinfo.scan_info = scans.data();
            cinfo.num_scans = int(scans.size());
            cinfo.arith_code = arithmetic ? TRUE : FALSE;
        },
        [&](std::uint32_t y, std::uint8_t* row) { std::copy_n(samples.data() + y * rowSize, rowSize, row); });
}

// Scans that send each component's coefficients one at a time: 64 scans a component.
Bytes WriteOneCoefficientScans(std::uint32_t w, std::uint32_t h, int components, const Bytes& samples)
{
    std::vector<jpeg_scan_info> scans;
    for (int k = 0; k < DCTSIZE2; ++k)
        for (int c = 0; c < components; ++c) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = c;
            scan.Ss = scan.Se = k;
            scans.push_back(scan);
        }
    return WriteScans(w, h, components, samples, scans);
}

// The number of start-of-scan markers in a file.
int CountScans(const Bytes& file)
{
    int scans = 0;
    for (std::size_t i = 0; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) ++scans;
    return scans;
}

// What `tool` (cjpeg or jpegtran) writes of `input` with the scan script `script`; empty when it fails.
Bytes Scripted(const TempDir& dir, const std::string& tool, const std::string& script, const std::string& input)
{
    WriteFile(dir.File("scans.txt"), Bytes(script.begin(), script.end()));
    const std::string output = dir.File("scripted.jpg");
    if (RunCommand(tool + " -scans " + dir.File("scans.txt") + " -outfile " + output + " " + input) != 0) return {};
    return ReadFile(output);
}

// Our decode of `file` is djpeg's, pixel for pixel.
void ExpectDecodesAsDjpeg(const TempDir& dir, const Bytes& file, std::uint32_t w, std::uint32_t h)
{
    const std::string path = dir.File("check.jpg");
    WriteFile(path, file);
    CRaster image;
    ASSERT_TRUE(Decode(file, image)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetWidth(), w);
    ASSERT_EQ(image.GetHeight(), h);
    const Bytes rgb = DjpegRgb(dir, path);
    ASSERT_EQ(rgb.size(), std::size_t(w) * h * 3);
    // Rows compared as stored (blue, green, red, or grey levels of a grey ramp), the millions of pixels
    // without a lookup each.
    const bool grey = image.GetBitsPerPixel() == 8;
    ASSERT_TRUE(grey ? image.IsGreyScale() : image.GetBitsPerPixel() == 24);
    std::size_t differing = 0;
    for (std::uint32_t py = 0; py < h; ++py) {
        const std::uint8_t* row = image.GetRowPointer(h - 1 - py);
        const std::uint8_t* expected = rgb.data() + std::size_t(py) * w * 3;
        for (std::uint32_t x = 0; x < w; ++x, expected += 3) {
            const std::uint8_t* pixel = grey ? row + x : row + 3 * x;
            const bool same = grey ? pixel[0] == expected[0]
                                   : pixel[0] == expected[2] && pixel[1] == expected[1] && pixel[2] == expected[0];
            differing += same ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0u);
}

}  // namespace

// Hostile files end quickly, refused before the picture they claim is allocated: a progressive file of
// 20000 empty scans over 8000 x 8000 pixels, a 162-byte progressive and a 154-byte baseline file that claim
// 65500 x 65500 pixels. Each ran for minutes or took gigabytes.
TEST(JpegCodec, FilesClaimingMoreThanTheyHoldAreRefused)
{
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"jpeg_progressive_20000_scans.jpg", "Too many scans in JPEG file"},
        {"jpeg_progressive_65500_claim.jpg", CRaster::kPictureBeyondDataText},
        {"jpeg_baseline_65500_claim_cut.jpg", CRaster::kPictureBeyondDataText},
    };
    // The 20000-scan picture keeps its coefficients, 128 MB, while its scans are counted.
    const std::uint64_t limit = rastertest::UnderAddressSanitizer() ? 0 : std::uint64_t(1) << 30;
    for (const Case& c : cases) {
        const Bytes file = rastertest::ReadWholeFile(rastertest::CorpusFile("fuzz_jpeg", c.name));
        ASSERT_FALSE(file.empty()) << c.name;
        const rastertest::ChildOutcome run = rastertest::RunInChild(
            [&] {
                CRaster image;
                if (Decode(file, image)) return 1;
                if (image.IsValid()) return 2;
                return std::strcmp(image.GetLastErrorText(), c.message) == 0 ? 0 : 3;
            },
            limit);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: success, 2: pixels left, 3: another message)";
    }
}

namespace {

// Offset of the first segment with marker `code` among the file's header segments (up to and including the
// first start of scan); 0 when there is none.
std::size_t FindSegment(const Bytes& file, std::uint8_t code)
{
    std::size_t i = 2;
    while (i + 3 < file.size() && file[i] == 0xFF) {
        if (file[i + 1] == code) return i;
        if (file[i + 1] == 0xDA) return 0;
        i += 2 + (std::size_t(file[i + 2]) << 8 | file[i + 3]);
    }
    return 0;
}

// The end of a scan's entropy-coded data that starts at `from`: its first marker other than a restart marker.
std::size_t ScanDataEnd(const Bytes& file, std::size_t from)
{
    for (std::size_t i = from; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] != 0 && (file[i + 1] < 0xD0 || file[i + 1] > 0xD7)) return i;
    return file.size();
}

// The file with the frame header's size changed, its data left as they are.
Bytes Reframed(Bytes file, std::uint16_t w, std::uint16_t h)
{
    std::size_t sof = 0;
    for (const std::uint8_t code : {0xC0, 0xC2, 0xC9, 0xCA})
        if (!sof) sof = FindSegment(file, code);
    EXPECT_NE(sof, 0u);
    file[sof + 5] = std::uint8_t(h >> 8);
    file[sof + 6] = std::uint8_t(h);
    file[sof + 7] = std::uint8_t(w >> 8);
    file[sof + 8] = std::uint8_t(w);
    return file;
}

Bytes Inserted(Bytes file, std::size_t at, const Bytes& piece)
{
    file.insert(file.begin() + std::ptrdiff_t(at), piece.begin(), piece.end());
    return file;
}

// The end of the first scan's header.
std::size_t FirstScanData(const Bytes& file)
{
    const std::size_t sos = FindSegment(file, 0xDA);
    EXPECT_NE(sos, 0u);
    return sos + 2 + (std::size_t(file[sos + 2]) << 8 | file[sos + 3]);
}

// A picture of one grey level (grey) or one colour, encoded with the codec option bits `options`.
Bytes EncodeFlat(std::uint32_t w, std::uint32_t h, bool grey, std::uint32_t options)
{
    CRaster image;
    EXPECT_NE(image.Create(w, h, grey ? 8 : 24, 0), nullptr);
    if (grey) image.SetGreyPalette();
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = image.GetRowPointer(y);
        if (grey) {
            std::memset(row, 77, w);
        } else {
            for (std::uint32_t x = 0; x < w; ++x) {
                row[3 * x] = 30;
                row[3 * x + 1] = 140;
                row[3 * x + 2] = 220;
            }
        }
    }
    image.SetCodecOption(options, kFormatJpeg);
    return Encode(image);
}

// The file with its first scan's entropy-coded data replaced by `data`.
Bytes WithScanData(const Bytes& file, const Bytes& data)
{
    const std::size_t from = FirstScanData(file);
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(from));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), file.begin() + std::ptrdiff_t(ScanDataEnd(file, from)), file.end());
    return out;
}

// The file with a restart interval of `units` defined before its first scan.
Bytes WithInterval(const Bytes& file, std::uint16_t units)
{
    return Inserted(file, FindSegment(file, 0xDA),
                    {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(units >> 8), std::uint8_t(units)});
}

// `count` restart markers in their turn.
Bytes RestartMarkers(std::size_t count)
{
    Bytes markers;
    for (std::size_t i = 0; i < count; ++i) markers.insert(markers.end(), {0xFF, std::uint8_t(0xD0 + (i & 7))});
    return markers;
}

// A progressive grey file of `side` x `side` pixels written by hand: a DC scan whose Huffman table codes a
// difference of zero in one bit, holding `dcBytes` bytes of zero bits, then a scan of the AC band whose only code
// (one bit, and 14 bits of its own) passes over 32767 blocks, followed by `padding` bytes and the end of image.
Bytes OneBitProgressive(std::uint16_t side, std::size_t dcBytes, std::size_t padding)
{
    const auto hi = [](std::size_t n) { return std::uint8_t(n >> 8); };
    const auto lo = [](std::size_t n) { return std::uint8_t(n); };
    Bytes file = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    file.resize(file.size() + 64, 1);
    file.insert(file.end(),
                {0xFF, 0xC2, 0x00, 0x0B, 0x08, hi(side), lo(side), hi(side), lo(side), 0x01, 0x01, 0x11, 0x00});
    const auto table = [&](std::uint8_t id, std::uint8_t symbol) {
        file.insert(file.end(), {0xFF, 0xC4, 0x00, 0x14, id, 0x01});
        file.resize(file.size() + 15, 0);
        file.push_back(symbol);
    };
    const auto scan = [&](std::uint8_t first, std::uint8_t last) {
        file.insert(file.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, first, last, 0x00});
    };
    table(0x00, 0x00);
    scan(0, 0);
    file.resize(file.size() + dcBytes, 0);
    table(0x10, 0xE0);
    scan(1, 63);
    const std::size_t blocks = std::size_t((side + 7) / 8) * ((side + 7) / 8);
    // A byte of ones is followed by a stuffed zero.
    const auto put = [&](std::uint8_t byte) {
        file.push_back(byte);
        if (byte == 0xFF) file.push_back(0x00);
    };
    std::uint64_t bits = 0;
    int count = 0;
    for (std::size_t run = 0; run < blocks; run += 32767) {
        bits = bits << 15 | 0x3FFF;  // the code, a zero bit, then a run of 2^14 + 16383 blocks
        for (count += 15; count >= 8; count -= 8) put(std::uint8_t(bits >> (count - 8)));
    }
    if (count > 0) put(std::uint8_t(bits << (8 - count) | ((1u << (8 - count)) - 1)));
    file.resize(file.size() + padding, 0x55);
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
}

}  // namespace

// Beyond the fixed allowance, only the bytes the entropy decoder reads pay for a picture: bytes after the end of
// the image, comments and application segments, restart markers and fill bytes count for nothing, and what a
// restart marker ends without a restart interval is never read. A file whose scans hold no data is refused, as is
// one with a Huffman-coded scan that holds none. An arithmetic-coded file, whose decoder supplies zeros past its
// data, decodes within the allowance (the 9000 x 8000 flat one was refused by a fixed ceiling of 2^26 pixels). A
// scan that sends a coefficient again fails the file, and the picture's size is checked before the library
// allocates its coefficients. Each hostile case returned true with an invented picture, or allocated gigabytes,
// before: 1 MB of restart markers or of fill bytes paid for 18400 x 18400, and so did a restart marker after
// every block with every interval empty; and 1.2 MB that the library passes over after a stray restart marker
// paid for 20000 x 20000.
TEST(JpegCodec, OnlyScanDataPaysForThePicture)
{
    const auto corpus = [](const char* name) {
        return rastertest::ReadWholeFile(rastertest::CorpusFile("fuzz_jpeg", name));
    };
    // 12 bytes of scan data for 20000 x 20000 grey, progressive: 1.2 GB of coefficients and picture, beyond the
    // allowance, which 1 MB of scan data would pay for.
    const Bytes claim = Reframed(corpus("jpeg_progressive_65500_claim.jpg"), 20000, 20000);
    Bytes comments;
    for (int i = 0; i < 16; ++i) {
        const Bytes comment = {0xFF, 0xFE, 0xFF, 0xFF};
        comments.insert(comments.end(), comment.begin(), comment.end());
        comments.resize(comments.size() + 0xFFFD, 'c');
    }
    const Bytes small = EncodeFlat(64, 64, false, kJpegProgressive);
    // The first scan of a progressive file sent twice: the library only warns of it.
    const std::size_t first = FindSegment(small, 0xDA);
    const Bytes repeated = Inserted(small, ScanDataEnd(small, FirstScanData(small)),
                                    Bytes(small.begin() + std::ptrdiff_t(first),
                                          small.begin() + std::ptrdiff_t(ScanDataEnd(small, FirstScanData(small)))));
    // An arithmetic-coded scan whose data are taken out.
    const Bytes arithmetic = EncodeFlat(16, 16, true, kJpegArithmetic);
    Bytes emptied = arithmetic;
    emptied.erase(emptied.begin() + std::ptrdiff_t(FirstScanData(arithmetic)),
                  emptied.begin() + std::ptrdiff_t(ScanDataEnd(arithmetic, FirstScanData(arithmetic))));
    // 65500 x 65500 colour (4:2:0), progressive, with 14 MB of data in its first scan: enough for its
    // samples at Huffman's rate, but its coefficients would take 12.9 GB and its picture 12.9 GB.
    const Bytes colourClaim = Reframed(EncodeFlat(64, 64, false, kJpegProgressive), 65500, 65500);
    const Bytes huge = Inserted(colourClaim, FirstScanData(colourClaim), Bytes(std::size_t(14) << 20, 0));
    // 18400 x 18400 and 20000 x 20000 colour (4:2:0), baseline, with no data but what each case gives: pictures
    // of 0.97 and 1.2 GB, beyond the allowance, that 1 MB and 1.2 MB of scan data would pay for.
    const Bytes colour18400 = Reframed(EncodeFlat(64, 64, false, 0), 18400, 18400);
    Bytes fill = {0x12};
    fill.resize(std::size_t(1) << 20, 0xFF);
    fill.push_back(0x00);
    Bytes passedOver = {0x12, 0x34, 0xFF, 0xD0};
    passedOver.resize(1200 * 1024, 0x55);

    struct Case {
        const char* name;
        Bytes file;
        const char* message;  // null: decodes to the size below
        std::uint32_t w, h;
    };
    const char* const kNoData = "Premature end of JPEG file";
    const Case cases[] = {
        {"progressive scans without data, zeros after the end", corpus("jpeg_prog_ycc42_20544x20576_pad1MB.jpg"),
         kNoData, 0, 0},
        {"baseline scan without data, zeros after the end", corpus("jpeg_base_ycc42_20544x20576_eoi_then_pad1MB.jpg"),
         kNoData, 0, 0},
        {"arithmetic 40000 x 40000 without data", corpus("jpeg_arith_40000_known.jpg"), kNoData, 0, 0},
        {"small arithmetic scan without data", emptied, kNoData, 0, 0},
        {"zeros after the end", Inserted(claim, claim.size(), Bytes(std::size_t(1) << 20, 0)),
         CRaster::kPictureBeyondDataText, 0, 0},
        {"comments before the frame", Inserted(claim, 2, comments), CRaster::kPictureBeyondDataText, 0, 0},
        {"1 MB of restart markers", WithScanData(colour18400, RestartMarkers(std::size_t(1) << 19)), kNoData, 0, 0},
        {"1 MB of fill bytes", WithScanData(colour18400, fill), CRaster::kPictureBeyondDataText, 0, 0},
        {"a restart marker after every block, every interval empty",
         WithInterval(WithScanData(colour18400, RestartMarkers(1150 * 1150)), 1), kNoData, 0, 0},
        {"1.2 MB passed over after a stray restart marker",
         WithScanData(Reframed(EncodeFlat(64, 64, false, 0), 20000, 20000), passedOver),
         CRaster::kPictureBeyondDataText, 0, 0},
        {"a progressive scan of restart markers only", WithScanData(small, RestartMarkers(4)), kNoData, 0, 0},
        {"first scan sent twice", repeated, "Too many scans in JPEG file", 0, 0},
        {"65500 x 65500 colour with 14 MB of data", huge, "CRaster::Create : image too large", 0, 0},
        {"flat arithmetic 8000 x 8000 grey", EncodeFlat(8000, 8000, true, kJpegArithmetic), nullptr, 8000, 8000},
        {"flat arithmetic 9000 x 8000 grey", EncodeFlat(9000, 8000, true, kJpegArithmetic), nullptr, 9000, 8000},
        {"flat arithmetic 10000 x 10000 colour", EncodeFlat(10000, 10000, false, kJpegArithmetic), nullptr, 10000,
         10000},
        {"flat arithmetic 8000 x 8000 colour", EncodeFlat(8000, 8000, false, kJpegArithmetic), nullptr, 8000, 8000},
        {"flat progressive arithmetic 4000 x 3000", EncodeFlat(4000, 3000, false, kJpegArithmetic | kJpegProgressive),
         nullptr, 4000, 3000},
        {"small file with zeros after the end", Inserted(small, small.size(), Bytes(std::size_t(1) << 20, 0)), nullptr,
         64, 64},
    };
    const bool asan = rastertest::UnderAddressSanitizer();
    for (const Case& c : cases) {
        const rastertest::ChildOutcome run = rastertest::RunInChild(
            [&] {
                CRaster image;
                const bool decoded = Decode(c.file, image);
                if (!c.message) {
                    if (!decoded) return 1;
                    if (image.GetWidth() != c.w || image.GetHeight() != c.h) return 2;
                    // Flat pictures decode flat: the middle pixel is the one encoded.
                    const RasterQuad q = image.GetPixelColor(std::int32_t(c.w / 2), std::int32_t(c.h / 2));
                    const bool grey = image.GetBitsPerPixel() == 8;
                    const bool same = std::abs(QuadRed(q) - (grey ? 77 : 220)) <= 3 &&
                                      std::abs(QuadGreen(q) - (grey ? 77 : 140)) <= 3 &&
                                      std::abs(QuadBlue(q) - (grey ? 77 : 30)) <= 3;
                    return same ? 0 : 3;
                }
                if (decoded) return 1;
                if (image.IsValid()) return 2;
                return std::strcmp(image.GetLastErrorText(), c.message) == 0 ? 0 : 3;
            },
            asan ? 0 : std::uint64_t(1) << 30);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name
                                 << " (1: wrong result, 2: wrong size or pixels left, 3: other pixels or message)";
        // Nothing is allocated for a refused picture.
        if (c.message && !asan) {
            EXPECT_LT(run.addressGrewKb, 256 * 1024) << c.name;
        }
    }
}

// Beyond the fixed allowance a picture is paid for by the scan data the library decodes, row by row as it goes,
// and by no byte it passes over: 21000 x 21000 grey, progressive (0.9 GB of coefficients and 0.4 GB of picture),
// decodes from a DC scan of a bit a block, and is refused, its memory beyond the allowance never touched, when
// the DC scan holds a single byte and the AC scan's codes, which pass over every block in some 400 bytes, are
// followed by 400 KB that the library never reads (they made the whole picture, grey, before).
TEST(JpegCodec, OnlyTheDataTheLibraryDecodesPayForThePicture)
{
    const std::uint16_t side = 21000;
    const std::size_t blocks = std::size_t(side / 8 + 1) * (side / 8 + 1);
    struct Case {
        const char* name;
        Bytes file;
        bool decodes;
    };
    const Case cases[] = {
        {"a DC scan of a bit a block", OneBitProgressive(side, blocks / 8 + 1, 0), true},
        {"a DC scan of a byte, then bytes after the AC scan's last block", OneBitProgressive(side, 1, 400 << 10),
         false},
    };
    const bool asan = rastertest::UnderAddressSanitizer();
    for (const Case& c : cases) {
        const rastertest::ChildOutcome run = rastertest::RunInChild(
            [&] {
                CRaster image;
                const bool decoded = Decode(c.file, image);
                if (decoded != c.decodes) return 1;
                if (!decoded)
                    return std::strcmp(image.GetLastErrorText(), CRaster::kPictureBeyondDataText) == 0 ? 0 : 2;
                if (image.GetWidth() != side || image.GetHeight() != side) return 3;
                const RasterQuad q = image.GetPixelColor(side - 1, side - 1);
                return QuadRed(q) == 128 && QuadGreen(q) == 128 && QuadBlue(q) == 128 ? 0 : 4;
            },
            asan ? 0 : std::uint64_t(4) << 30);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: wrong result, 2: other message, 3: other size, 4: other pixels)";
        if (!c.decodes && !asan) {
            EXPECT_LT(run.grewKb, 900 * 1024) << c.name;
        }
    }
}

// A file whose data ends before the first row of blocks of its first scan holds no picture and is refused;
// one that ends later keeps its rows, completed as the library completes them (djpeg gives the same picture).
TEST(JpegCodec, ACutFileDecodesOnlyWhenItHoldsRows)
{
    TempDir dir;
    auto image = MakeColour(256, 128);
    for (const std::uint32_t options : {0u, std::uint32_t(kJpegProgressive)}) {
        image->SetCodecOption(options, kFormatJpeg);
        const Bytes bytes = Encode(*image);
        std::size_t scan = 0;  // the end of the first scan header
        for (std::size_t i = 2; i + 3 < bytes.size() && !scan; ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
                scan = i + 2 + (std::size_t(bytes[i + 2]) << 8 | bytes[i + 3]);
        ASSERT_NE(scan, 0u);
        for (const std::size_t kept : {std::size_t(0), std::size_t(2)}) {
            CRaster cut;
            EXPECT_FALSE(Decode(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(scan + kept)), cut)) << kept;
            EXPECT_STREQ(cut.GetLastErrorText(), "Premature end of JPEG file") << kept;
            EXPECT_FALSE(cut.IsValid());
        }
        ExpectDecodesAsDjpeg(dir, Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() * 2 / 3)), 256, 128);
    }
    // A picture of one row of blocks whose file lacks only its end-of-image marker holds all its data.
    auto strip = MakeColour(256, 8);
    strip->SetCodecOption(kJpegSampling1x1, kFormatJpeg);
    const Bytes whole = Encode(*strip);
    CRaster complete, unended;
    ASSERT_TRUE(Decode(whole, complete));
    ASSERT_TRUE(Decode(Bytes(whole.begin(), whole.end() - 2), unended)) << unended.GetLastErrorText();
    EXPECT_TRUE(TopDownRgb(unended) == TopDownRgb(complete));
}

// Legitimate multi-scan files decode exactly as the library's own tool decodes them: a 6000 x 4000
// progressive file from cjpeg, a cut baseline file, a grey file of 64 scans (cjpeg's scan script) and a
// colour file of 192 (one coefficient of one component a scan: 64 passes over 3000 x 2000 pixels, more
// blocks than the fixed budget of scans allows).
TEST(JpegCodec, ProgressiveAndManyScanFilesDecodeAsDjpeg)
{
    TempDir dir;
    const std::uint32_t w = 6000, h = 4000;
    WritePnm(dir.File("colour.ppm"), w, h, 3, DetailedSamples(w, h, 3));
    ASSERT_EQ(RunCommand("cjpeg -progressive -outfile " + dir.File("p.jpg") + " " + dir.File("colour.ppm")), 0);
    const Bytes progressive = ReadFile(dir.File("p.jpg"));
    EXPECT_GE(CountScans(progressive), 10);
    ExpectDecodesAsDjpeg(dir, progressive, w, h);

    const std::uint32_t gw = 1500, gh = 1000;
    WritePnm(dir.File("grey.pgm"), gw, gh, 1, DetailedSamples(gw, gh, 1));
    ASSERT_EQ(RunCommand("cjpeg -outfile " + dir.File("b.jpg") + " " + dir.File("grey.pgm")), 0);
    const Bytes baseline = ReadFile(dir.File("b.jpg"));
    ExpectDecodesAsDjpeg(dir, Bytes(baseline.begin(), baseline.begin() + std::ptrdiff_t(baseline.size() / 3)), gw, gh);

    std::string script;
    for (int k = 0; k < 64; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 0;\n";
    const Bytes grey = Scripted(dir, "cjpeg", script, dir.File("grey.pgm"));
    EXPECT_EQ(CountScans(grey), 64);
    ExpectDecodesAsDjpeg(dir, grey, gw, gh);

    const std::uint32_t sw = 3000, sh = 2000;
    const Bytes spectral = WriteOneCoefficientScans(sw, sh, 3, DetailedSamples(sw, sh, 3));
    EXPECT_EQ(CountScans(spectral), 192);
    ExpectDecodesAsDjpeg(dir, spectral, sw, sh);
}

// Every progression a valid scan script can write decodes as the library's own tool decodes it, whatever its
// number of scans: jpegtran's 100-scan script over a 6000 x 4000 grey picture (and that file cut in half),
// and the longest progressions the encoder takes, each coefficient of each component sent with 10 low bits
// left out and then refined a bit at a time (704 scans a component), over a grey and a colour picture. The
// earlier bound of 96 passes over the picture, and at most 1000 scans, refused each.
TEST(JpegCodec, EveryValidProgressionDecodesAsDjpeg)
{
    TempDir dir;
    const std::uint32_t w = 6000, h = 4000;
    WritePnm(dir.File("grey.pgm"), w, h, 1, DetailedSamples(w, h, 1));
    ASSERT_EQ(RunCommand("cjpeg -quality 92 -outfile " + dir.File("base.jpg") + " " + dir.File("grey.pgm")), 0);
    // The DC, each AC coefficient without its low bit, then their low bits, the last 28 in one scan.
    std::string script = "0: 0 0 0 0;\n";
    for (int k = 1; k < DCTSIZE2; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 1;\n";
    for (int k = 1; k < 36; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 1 0;\n";
    script += "0: 36 63 1 0;\n";
    const Bytes scans100 = Scripted(dir, "jpegtran", script, dir.File("base.jpg"));
    EXPECT_EQ(CountScans(scans100), 100);
    ExpectDecodesAsDjpeg(dir, scans100, w, h);
    ExpectDecodesAsDjpeg(dir, Bytes(scans100.begin(), scans100.begin() + std::ptrdiff_t(scans100.size() / 2)), w, h);

    const auto deepest = [](int components) {
        std::vector<jpeg_scan_info> scans;
        for (int c = 0; c < components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                for (int al = 10; al >= 0; --al) {
                    jpeg_scan_info scan{};
                    scan.comps_in_scan = 1;
                    scan.component_index[0] = c;
                    scan.Ss = scan.Se = k;
                    scan.Ah = al == 10 ? 0 : al + 1;
                    scan.Al = al;
                    scans.push_back(scan);
                }
        return scans;
    };
    const Bytes grey = WriteScans(2048, 1024, 1, DetailedSamples(2048, 1024, 1), deepest(1));
    EXPECT_EQ(CountScans(grey), 704);
    ExpectDecodesAsDjpeg(dir, grey, 2048, 1024);
    const Bytes colour = WriteScans(1024, 512, 3, DetailedSamples(1024, 512, 3), deepest(3));
    EXPECT_EQ(CountScans(colour), 3 * 704);
    ExpectDecodesAsDjpeg(dir, colour, 1024, 512);
}

// A valid progression walks its picture some 900 times at most, which crafted data of a few tens of kilobytes
// make last seconds or minutes: beyond a fixed allowance it may walk as much as the scripts of jpegtran and
// cjpeg can (100 scans, at most 100 passes). Here 704 scans of an 8192 x 4096 grey picture, each carrying 64
// bytes, enough to describe its samples; the walk's verdict comes before any scan is decoded.
TEST(JpegCodec, AValidProgressionBeyondAnyScriptsPassesIsRefused)
{
    std::vector<jpeg_scan_info> scans;
    for (int k = 0; k < DCTSIZE2; ++k)
        for (int al = 10; al >= 0; --al) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.Ss = scan.Se = k;
            scan.Ah = al == 10 ? 0 : al + 1;
            scan.Al = al;
            scans.push_back(scan);
        }
    const Bytes small = WriteScans(8, 8, 1, Bytes(64, 128), scans);
    Bytes file;
    for (std::size_t i = 0; i < small.size(); ++i) {
        file.push_back(small[i]);
        if (small[i] != 0xFF || i + 3 >= small.size()) continue;
        const std::size_t length = std::size_t(small[i + 2]) << 8 | small[i + 3];
        if (small[i + 1] == 0xC2) {
            const std::uint8_t size[4] = {0x10, 0x00, 0x20, 0x00};  // height 4096, width 8192
            file.insert(file.end(), small.begin() + std::ptrdiff_t(i) + 1, small.begin() + std::ptrdiff_t(i) + 5);
            file.insert(file.end(), size, size + 4);
            i += 8;
        } else if (small[i + 1] == 0xDA) {
            file.insert(file.end(), small.begin() + std::ptrdiff_t(i) + 1,
                        small.begin() + std::ptrdiff_t(i + 2 + length));
            file.insert(file.end(), 64, 0x00);
            i += 1 + length;
        }
    }
    ASSERT_EQ(CountScans(file), 704);
    CRaster image;
    EXPECT_FALSE(DecodeFromMemory(image, file, kFormatJpeg));
    EXPECT_STREQ(image.GetLastErrorText(), "Too many scans in JPEG file");
}

// The library's work is charged before it is done. Scans that each walk every block of a picture, decoding a
// whole band of arithmetic-coded coefficients from data that are not there (the decoder supplies zeros and
// decodes them as it decodes data, some 125 ns a block), cost more than the allowance holds over 13500 x 13500
// grey and are refused before the library starts (djpeg walks them for some 6 s); over 4000 x 4000 the same
// scans decode.
TEST(JpegCodec, ScansBeyondTheBudgetAreRefusedBeforeTheyAreWalked)
{
    std::vector<jpeg_scan_info> scans(12);
    for (int i = 0; i < 12; ++i) {
        scans[std::size_t(i)].comps_in_scan = 1;
        scans[std::size_t(i)].Ss = i == 0 ? 0 : 1;
        scans[std::size_t(i)].Se = i == 0 ? 0 : DCTSIZE2 - 1;
        scans[std::size_t(i)].Ah = i <= 1 ? 0 : 12 - i;
        scans[std::size_t(i)].Al = i == 0 ? 0 : 11 - i;
    }
    const Bytes small = WriteScans(8, 8, 1, Bytes(64, 128), scans, true);
    ASSERT_EQ(CountScans(small), 12);
    CRaster refused;
    EXPECT_FALSE(Decode(Reframed(small, 13500, 13500), refused));
    EXPECT_STREQ(refused.GetLastErrorText(), "Too many scans in JPEG file");
    EXPECT_FALSE(refused.IsValid());
    CRaster decoded;
    ASSERT_TRUE(Decode(Reframed(small, 4000, 4000), decoded)) << decoded.GetLastErrorText();
    EXPECT_EQ(decoded.GetWidth(), 4000u);
}

// Files of the library's own tools that the earlier bounds refused, or counted by bytes the decoder never reads,
// decode exactly as djpeg decodes them: a restart marker after every block and after every row, random bytes
// after the end of image, an arithmetic-coded gradient of 8200 x 8200 at quality 5 (some kilobytes for 67 million
// pixels) and jpegtran's 100-scan script, arithmetic-coded, over a flat 8000 x 8000 picture.
TEST(JpegCodec, ToolFilesTheEarlierBoundsRefusedDecodeAsDjpeg)
{
    TempDir dir;
    const std::uint32_t w = 1000, h = 700;
    WritePnm(dir.File("colour.ppm"), w, h, 3, DetailedSamples(w, h, 3));
    for (const char* restart : {"-restart 1B", "-restart 1"}) {
        ASSERT_EQ(RunCommand(std::string("cjpeg ") + restart + " -outfile " + dir.File("r.jpg") + " " +
                             dir.File("colour.ppm")),
                  0);
        const Bytes file = ReadFile(dir.File("r.jpg"));
        ASSERT_GE(FindSegment(file, 0xDD), 2u) << restart;
        ExpectDecodesAsDjpeg(dir, file, w, h);
    }
    ASSERT_EQ(RunCommand("cjpeg -outfile " + dir.File("c.jpg") + " " + dir.File("colour.ppm")), 0);
    Bytes appended = ReadFile(dir.File("c.jpg"));
    std::uint32_t noise = 99;
    for (int i = 0; i < 300000; ++i) appended.push_back(std::uint8_t((noise = noise * 1103515245u + 12345u) >> 24));
    ExpectDecodesAsDjpeg(dir, appended, w, h);

    const std::uint32_t side = 8200;
    Bytes gradient(std::size_t(side) * side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            gradient[std::size_t(y) * side + x] = std::uint8_t((x + y) * 255 / (2 * side));
    WritePnm(dir.File("gradient.pgm"), side, side, 1, gradient);
    gradient = Bytes();
    ASSERT_EQ(RunCommand("cjpeg -arithmetic -quality 5 -outfile " + dir.File("a.jpg") + " " + dir.File("gradient.pgm")),
              0);
    ExpectDecodesAsDjpeg(dir, ReadFile(dir.File("a.jpg")), side, side);

    WritePnm(dir.File("flat.pgm"), 8000, 8000, 1, Bytes(std::size_t(8000) * 8000, 77));
    ASSERT_EQ(RunCommand("cjpeg -outfile " + dir.File("flat.jpg") + " " + dir.File("flat.pgm")), 0);
    std::string script = "0: 0 0 0 0;\n";
    for (int k = 1; k < DCTSIZE2; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 1;\n";
    for (int k = 1; k < 36; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 1 0;\n";
    script += "0: 36 63 1 0;\n";
    const Bytes scans100 = Scripted(dir, "jpegtran -arithmetic", script, dir.File("flat.jpg"));
    EXPECT_EQ(CountScans(scans100), 100);
    ExpectDecodesAsDjpeg(dir, scans100, 8000, 8000);
}

// A small picture followed by gigabytes of nothing (a sparse file, as a file system makes it) decodes from the
// bytes up to its end of image alone: the marker walk streams and stops there. It read the whole file into
// memory, 4 GB and some ten seconds for a 3 GB file.
TEST(JpegCodec, ASmallPictureBeforeAHugeSparseTailDecodesAlone)
{
    TempDir dir;
    const std::string path = dir.File("sparse.jpg");
    const auto sparse = [&](std::uint64_t size) {
        struct stat st {};
        return truncate(path.c_str(), off_t(size)) == 0 && stat(path.c_str(), &st) == 0 &&
               std::uint64_t(st.st_blocks) * 512 < (std::uint64_t(1) << 20);
    };
    auto image = MakeColour(64, 48);
    WriteFile(path, Encode(*image));
    struct Removed {
        std::string path;
        ~Removed() { std::remove(path.c_str()); }
    } removed{path};
    // A file system that writes the tail out cannot make the file: it is tried at 64 MB first.
    if (!sparse(std::uint64_t(64) << 20)) GTEST_SKIP() << "the file system makes no sparse files";
    ASSERT_TRUE(sparse(std::uint64_t(3) << 30));
    const rastertest::ChildOutcome run = rastertest::RunInChild([&] {
        CRaster back;
        if (!back.LoadFromPath(path.c_str(), kFormatJpeg)) return 1;
        return back.GetWidth() == 64 && back.GetHeight() == 48 ? 0 : 2;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, 0) << "(1: refused, 2: another size)";
    EXPECT_LT(run.grewKb, 64 * 1024);
}

// Resolutions from EXIF: one that is no finite number is no resolution (the JFIF density, 72 dpi, then
// counts); one beyond a format's field is written as the largest value the field holds, not wrapped.
TEST(JpegCodec, ExifResolutionsSaturateInEveryEncoder)
{
    struct Case {
        const char* name;
        std::int32_t read;
        std::int32_t jpeg, pcx, png, bmp;  // what each encoder's file reads back as
    };
    const Case cases[] = {
        {"jpeg_exif_100000_dpi.jpg", 100000, 65535, 65535, 100000, 100000},
        {"jpeg_exif_infinite_dpi.jpg", 72, 72, 72, 72, 72},
    };
    for (const Case& c : cases) {
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(rastertest::CorpusFile("fuzz_jpeg", c.name).c_str(), kFormatJpeg)) << c.name;
        EXPECT_EQ(image.GetHorizontalDpi(), c.read) << c.name;
        EXPECT_EQ(image.GetVerticalDpi(), c.read) << c.name;
        const std::pair<ImageFormatId, std::int32_t> written[] = {
            {kFormatJpeg, c.jpeg}, {kFormatPcx, c.pcx}, {kFormatPng, c.png}, {kFormatBmp, c.bmp}};
        for (const auto& [id, dpi] : written) {
            CRaster back;
            ASSERT_TRUE(DecodeFromMemory(back, EncodeExpecting(image, id), id)) << c.name << " " << id;
            EXPECT_EQ(back.GetHorizontalDpi(), dpi) << c.name << " " << id;
            EXPECT_EQ(back.GetVerticalDpi(), dpi) << c.name << " " << id;
        }
    }
}
