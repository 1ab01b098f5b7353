// TIFF encoder and stream adapter: files checked with tiffinfo and Pillow, and read back through libtiff
// over our own stream adapter.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "raster/CodecTiff.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using rastertest::Bytes;
using rastertest::EncodeExpecting;
using rastertest::Has;
using rastertest::LimitedStream;
using rastertest::MakePatternImage;
using rastertest::NumberAfter;
using rastertest::RunPillowCheck;
using rastertest::SetRamp;
using rastertest::Tool;
using rastertest::TopDownRgb;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Builds a w x h test image at the given depth through MakePatternImage, passing one callback that
// writes three colour bytes from the position and one that gives a per-pixel value from x and y;
// both vary with position, so every row differs from its neighbours.
std::unique_ptr<CRaster> MakeImage(std::uint32_t w, std::uint32_t h, std::uint32_t bits)
{
    return MakePatternImage(
        w, h, bits,
        [w, h](std::uint32_t x, std::uint32_t py, std::uint8_t* p) {
            // smooth, so that the JPEG-compressed files compare by PSNR
            p[0] = std::uint8_t(40 + 150 * py / h);
            // The sine stays within -1 to 1, so this byte stays within 28 to 228 and never wraps;
            // x / w stays below 6, so the wave repeats a little under once across the width.
            p[1] = std::uint8_t(128 + 100 * std::sin(6.0 * x / w + 3.0 * py / h));
            // x < w keeps this between 20 and 239; at x = w / 2 it is 20 + 110 = 130.
            p[2] = std::uint8_t(20 + 220 * x / w);
        },
        [](std::uint32_t x, std::uint32_t py) { return x * 7 + py * 3 + (x * py) / 5; });
}

// Passing expectOk = false lets a test encode something that must fail and then read the image's
// error text.
Bytes Encode(CRaster& image, bool expectOk = true) { return EncodeExpecting(image, kFormatTiff, expectOk); }

// Pillow: mode, size, frames, and the pixels against a raw top-down file (exact count or PSNR).
const char kPillowTiff[] = R"(
import sys, numpy as np
from PIL import Image
im = Image.open(sys.argv[1])
print('mode=%s size=%dx%d frames=%d' % (im.mode, im.size[0], im.size[1], getattr(im, 'n_frames', 1)))
want = np.fromfile(sys.argv[2], dtype=np.uint8).astype(np.float64)
got = np.asarray(im.convert(sys.argv[3]), dtype=np.float64).reshape(-1)
if got.size != want.size:
    print('pixels=size-differs')
else:
    mse = np.mean((got - want) ** 2)
    print('pixels=%s' % ('equal' if mse == 0 else 'differ'))
    print('psnr=%.2f' % (99 if mse == 0 else 10 * np.log10(255 * 255 / mse)))
)";

// Runs the script on file and returns its printed lines. expected must be raw top-down bytes in
// the layout of mode (RGB or RGBA), because the script flattens Pillow's conversion to that mode
// and compares it byte for byte.
std::string Pillow(const TempDir& dir, const std::string& file, const Bytes& expected, const char* mode)
{
    return RunPillowCheck(dir, kPillowTiff, file, expected, mode);
}

}  // namespace

TEST(TiffCodec, PaletteImageWritesLzwPredictorColourMapAndResolution)
{
    TempDir dir;
    auto image = MakeImage(37, 23, 8);
    image->SetPaletteColor(3, 255, 0, 0);
    image->SetHorizontalDpi(150);
    image->SetVerticalDpi(200);
    // A copy of the packed DIB taken before the save, so the check after it shows that writing the
    // TIFF leaves the image's own bytes untouched.
    const Bytes before(image->GetPackedDib(), image->GetPackedDib() + image->GetPackedDibSize());
    const std::string path = dir.File("palette.tif");
    ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatTiff)) << image->GetLastErrorText();
    EXPECT_EQ(Bytes(image->GetPackedDib(), image->GetPackedDib() + image->GetPackedDibSize()), before);

    const std::string info = Tool("tiffinfo -c " + path);
    EXPECT_TRUE(Has(info, "Subfile Type: (0 = 0x0)")) << info;
    EXPECT_TRUE(Has(info, "Image Width: 37 Image Length: 23")) << info;
    EXPECT_TRUE(Has(info, "Resolution: 150, 200 pixels/inch")) << info;
    EXPECT_TRUE(Has(info, "Bits/Sample: 8")) << info;
    EXPECT_TRUE(Has(info, "Compression Scheme: LZW")) << info;
    EXPECT_TRUE(Has(info, "Photometric Interpretation: palette color")) << info;
    EXPECT_TRUE(Has(info, "Predictor: horizontal differencing")) << info;
    EXPECT_TRUE(Has(info, "Orientation: row 0 top, col 0 lhs")) << info;
    // TIFF colour maps hold 16-bit values, so palette entry 3's red of 255 is written as 65535
    // (255 * 257).
    EXPECT_TRUE(Has(info, "    3: 65535     0     0")) << info;
    // A single-page save writes no page name or page number tags.
    EXPECT_FALSE(Has(info, "Page")) << info;

    const std::string pil = Pillow(dir, path, TopDownRgb(*image), "RGB");
    // Pillow's mode P means Pillow read a palette image.
    EXPECT_TRUE(Has(pil, "mode=P size=37x23 frames=1")) << pil;
    EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;
}

TEST(TiffCodec, PhotometricAndCompressionFollowTheDepth)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t bits;
        int palette;  // 0 pattern, 1 grey ramp, 2 (black, white), 3 (white, black)
        const char* photometric;
        const char* compression;
        bool colourMap;
        bool predictor;
    };
    // Each case names what tiffinfo must print for that depth and palette: the photometric, the
    // compression, and whether a colour map and a predictor appear.
    const Case cases[] = {
        {"8-bit ramp", 8, 1, "min-is-black", "LZW", false, true},
        {"4-bit ramp", 4, 1, "palette color", "LZW", true, false},  // a 4-bit ramp keeps its palette
        {"4-bit palette", 4, 0, "palette color", "LZW", true, false},
        {"1-bit black first", 1, 2, "min-is-white", "CCITT Group 4", false, false},
        {"1-bit white first", 1, 3, "min-is-white", "CCITT Group 4", false, false},
        {"24-bit", 24, 0, "RGB color", "JPEG", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = MakeImage(45, 30, c.bits);
        if (c.palette == 1) SetRamp(*image);
        if (c.palette == 2) image->SetPaletteColor(0, 0, 0, 0), image->SetPaletteColor(1, 255, 255, 255);
        if (c.palette == 3) image->SetPaletteColor(0, 255, 255, 255), image->SetPaletteColor(1, 0, 0, 0);
        // The look is captured before encoding because the encoder may reorder a 1-bit palette in
        // place; the check after the encode compares against it.
        const Bytes look = TopDownRgb(*image);
        // Entry 0 as it was before the encode, for the white-first case to compare against
        // afterwards.
        const RasterQuad entry0 = image->GetPaletteColor(0);
        const Bytes bytes = Encode(*image);
        const std::string path = dir.File("case.tif");
        WriteFile(path, bytes);

        // A 1-bit image whose entry 0 is the darker is turned round in place; it looks the same.
        EXPECT_EQ(TopDownRgb(*image), look);
        if (c.palette == 2) {
            // Black-first input ends with white in entry 0, which matches the min-is-white
            // photometric that tiffinfo reports.
            EXPECT_EQ(image->GetPaletteColor(0), MakeQuad(255, 255, 255));
        }
        if (c.palette == 3) {
            // White-first input already fits min-is-white, so its palette is left as it was.
            EXPECT_EQ(image->GetPaletteColor(0), entry0);
        }

        const std::string info = Tool("tiffinfo " + path);
        EXPECT_TRUE(Has(info, std::string("Photometric Interpretation: ") + c.photometric)) << info;
        EXPECT_TRUE(Has(info, std::string("Compression Scheme: ") + c.compression)) << info;
        EXPECT_EQ(Has(info, "Color Map"), c.colourMap) << info;
        EXPECT_EQ(Has(info, "Predictor: horizontal"), c.predictor) << info;
        const std::string pil = Pillow(dir, path, look, "RGB");
        if (c.bits == 24) {
            // NumberAfter parses the number that follows the label, so a missing label cannot pass
            // as a positive count.
            const double rows = NumberAfter(info, "Rows/Strip: ");
            EXPECT_GT(rows, 0) << info;
            // The 24-bit case checks that Rows/Strip is a multiple of 8.
            EXPECT_EQ(std::fmod(rows, 8.0), 0.0) << info;
            // JPEG is lossy, so this case is checked by PSNR: an exact file prints 99, and a lossy
            // one must still reach 33 dB.
            EXPECT_GT(NumberAfter(pil, "psnr="), 33.0) << pil;
        } else {
            EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;
        }
    }

    // JPEG-in-TIFF follows the image's quality.
    auto colour = MakeImage(64, 64, 24);
    // Size at the image's initial JPEG quality, taken as the reference for the smaller file at
    // quality 40.
    const std::size_t q90 = Encode(*colour).size();
    colour->SetJpegQuality(40);
    EXPECT_LT(Encode(*colour).size(), q90);
}

TEST(TiffCodec, OptionWordIsTheCompressionForEveryDepth)
{
    TempDir dir;
    for (const std::uint32_t bits : {1u, 4u, 8u, 24u}) {
        SCOPED_TRACE(bits);
        auto image = MakeImage(33, 17, bits);
        if (bits == 1) {
            // bilevel files have no colours: black and white
            image->SetPaletteColor(0, 0, 0, 0);
            image->SetPaletteColor(1, 255, 255, 255);
        }
        // The codec option is a libtiff compression tag value, so COMPRESSION_NONE asks for an
        // uncompressed file at each depth.
        image->SetCodecOption(COMPRESSION_NONE, kFormatTiff);
        const std::string path = dir.File("none.tif");
        WriteFile(path, Encode(*image));
        const std::string info = Tool("tiffinfo " + path);
        EXPECT_TRUE(Has(info, "Compression Scheme: None")) << info;
        EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*image), "RGB"), "pixels=equal"));
    }
    auto image = MakeImage(33, 17, 8);
    image->SetCodecOption(COMPRESSION_ADOBE_DEFLATE, kFormatTiff);
    const std::string path = dir.File("deflate.tif");
    WriteFile(path, Encode(*image));
    EXPECT_TRUE(Has(Tool("tiffinfo " + path), "Compression Scheme: AdobeDeflate"));
    EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*image), "RGB"), "pixels=equal"));

    // A scheme that cannot take the image is a failed save, not a broken file.
    image->SetCodecOption(COMPRESSION_CCITTFAX4, kFormatTiff);
    // CCITT Group 4 cannot hold an 8-bit image: the encode must fail, and the error text below
    // shows the failure was reported.
    Encode(*image, false);
    EXPECT_STREQ(image->GetLastErrorText(), "Error saving TIFF file");
}

TEST(TiffCodec, AppendWritesNumberedPages)
{
    TempDir dir;
    auto first = MakeImage(20, 10, 8);
    auto second = MakeImage(12, 8, 8);
    SetRamp(*second);
    CMemStream stream;
    stream.OpenEmpty();
    {
        // One codec object serves both pages: with the append flag set, the second Encode adds a
        // directory to the TIFF the first one began in the same stream.
        CRasterTIF codec;
        codec.ShareDataOf(first.get());
        ASSERT_TRUE(codec.Encode(&stream, true)) << codec.GetLastErrorText();
        codec.ShareDataOf(second.get());
        ASSERT_TRUE(codec.Encode(&stream, true)) << codec.GetLastErrorText();
        // m_pageCount counts the directories this codec wrote, here one for each call.
        EXPECT_EQ(codec.m_pageCount, 2);
    }
    const std::string path = dir.File("pages.tif");
    WriteFile(path, Bytes(stream.GetDataPointer(), stream.GetDataPointer() + stream.Size()));
    const std::string info = Tool("tiffinfo " + path);
    EXPECT_TRUE(Has(info, "PageName: Page 1")) << info;
    EXPECT_TRUE(Has(info, "PageName: Page 2")) << info;
    EXPECT_TRUE(Has(info, "Page Number: 1-1")) << info;
    EXPECT_TRUE(Has(info, "Page Number: 2-2")) << info;
    // With more than one page, each directory is marked as part of a multi-page document.
    EXPECT_TRUE(Has(info, "Subfile Type: multi-page document (2 = 0x2)")) << info;
    // Only the frame count matters here; the pixel comparison is against the first page alone.
    EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*first), "RGB"), "frames=2"));

    // An encode into a stream that already holds a TIFF adds a directory to it.
    ASSERT_TRUE(stream.Seek(0, 0));
    auto third = MakeImage(5, 5, 24);
    third->SetCodecOption(COMPRESSION_NONE, kFormatTiff);
    // The encode goes through CRaster::Encode, which takes no append flag, yet a third directory
    // is still added to the existing file.
    ASSERT_TRUE(third->Encode(&stream, kFormatTiff)) << third->GetLastErrorText();
    WriteFile(path, Bytes(stream.GetDataPointer(), stream.GetDataPointer() + stream.Size()));
    EXPECT_TRUE(Has(Pillow(dir, path, TopDownRgb(*first), "RGB"), "frames=3"));
}

TEST(TiffCodec, AlphaPlanesBecomeExtraSamples)
{
    TempDir dir;
    auto colour = MakeImage(21, 13, 24);
    ASSERT_TRUE(colour->CreateAlpha());
    for (std::int32_t y = 0; y < 13; ++y)
        for (std::int32_t x = 0; x < 21; ++x) colour->SetAlpha(x, y, std::uint8_t(x * 12 + y));
    colour->SetCodecOption(COMPRESSION_LZW, kFormatTiff);
    const std::string path = dir.File("rgba.tif");
    WriteFile(path, Encode(*colour));
    std::string info = Tool("tiffinfo " + path);
    EXPECT_TRUE(Has(info, "Samples/Pixel: 4")) << info;
    // The alpha plane is written as a fourth sample and marked as unassociated alpha.
    EXPECT_TRUE(Has(info, "Extra Samples: 1<unassoc-alpha>")) << info;
    EXPECT_TRUE(Has(info, "Predictor: horizontal")) << info;
    std::string pil = Pillow(dir, path, TopDownRgb(*colour, true), "RGBA");
    EXPECT_TRUE(Has(pil, "mode=RGBA")) << pil;
    EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;

    auto grey = MakeImage(21, 13, 8);
    SetRamp(*grey);
    ASSERT_TRUE(grey->CreateAlpha());
    for (std::int32_t y = 0; y < 13; ++y)
        for (std::int32_t x = 0; x < 21; ++x) grey->SetAlpha(x, y, std::uint8_t(255 - x * y));
    WriteFile(path, Encode(*grey));
    info = Tool("tiffinfo " + path);
    // Grey plus alpha gives two samples per pixel, which Pillow opens as mode LA.
    EXPECT_TRUE(Has(info, "Samples/Pixel: 2")) << info;
    EXPECT_TRUE(Has(info, "Photometric Interpretation: min-is-black")) << info;
    pil = Pillow(dir, path, TopDownRgb(*grey, true), "RGBA");
    EXPECT_TRUE(Has(pil, "mode=LA")) << pil;
    EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;
}

TEST(TiffCodec, FailuresResetThePageState)
{
    auto image = MakeImage(300, 200, 8);
    // Each limit below cuts the stream somewhere before the full file: at once, after 8 bytes,
    // halfway, or one byte short.
    const std::size_t full = Encode(*image).size();
    for (std::size_t limit : {std::size_t(0), std::size_t(8), full / 2, full - 1}) {
        CRasterTIF codec;
        codec.ShareDataOf(image.get());
        LimitedStream stream(limit);
        EXPECT_FALSE(codec.Encode(&stream, false)) << limit;
        const std::string text = codec.GetLastErrorText();
        // Which message appears depends on where the write ran out; any of the three counts as a
        // reported failure.
        EXPECT_TRUE(text == "initialization fail" || text == "Error saving TIFF file" ||
                    text == "Error saving TIFF directory")
            << limit << ": " << text;
        // After a failure the codec has no open TIFF and no page count or multipage flag left
        // over, so a later encode starts clean.
        EXPECT_EQ(codec.m_pTiff, nullptr);
        EXPECT_EQ(codec.m_pageCount, 0);
        EXPECT_EQ(codec.m_multipage, 0);
    }

    CRasterTIF codec;
    // A null stream is refused before any image is looked at.
    EXPECT_FALSE(codec.Encode(nullptr, false));
    EXPECT_STREQ(codec.GetLastErrorText(), "null file handler");
    CMemStream stream;
    stream.OpenEmpty();
    // This codec was never given an image to share, so even a valid stream is refused.
    EXPECT_FALSE(codec.Encode(&stream, false));
    EXPECT_STREQ(codec.GetLastErrorText(), "null image!!!");
}

TEST(TiffCodec, AdapterLetsLibtiffReadOurStreams)
{
    auto image = MakeImage(50, 40, 8);
    Bytes bytes = Encode(*image);
    CMemStream stream(bytes.data(), std::int32_t(bytes.size()));
    TIFF* tif = OpenTiffOverCStream(&stream, "r");
    ASSERT_NE(tif, nullptr);
    // The libtiff handle's client data is the stream itself, so the adapter's callbacks read
    // through our CMemStream.
    EXPECT_EQ(TIFFClientdata(tif), static_cast<thandle_t>(&stream));
    std::uint32_t width = 0, height = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height), 1);
    EXPECT_EQ(width, 50u);
    EXPECT_EQ(height, 40u);
    std::vector<std::uint8_t> line(std::size_t(TIFFScanlineSize(tif)));
    int wrong = 0;
    for (std::uint32_t row = 0; row < height; ++row) {
        ASSERT_EQ(TIFFReadScanline(tif, line.data(), row, 0), 1);
        // The TIFF's row 0 is the top row, while the image's rows count from the bottom, hence
        // height - 1 - row. At 8 bits one byte per pixel, so width bytes cover each row.
        wrong += std::memcmp(line.data(), image->GetRowPointer(height - 1 - row), width) != 0;
    }
    EXPECT_EQ(wrong, 0);
    TIFFClose(tif);
    // The stream still points at the caller's buffer after TIFFClose.
    EXPECT_EQ(stream.GetDataPointer(), bytes.data());  // closing the handle leaves the stream alone

    // Not a TIFF: no handle, and nothing printed.
    Bytes junk(64, 'j');
    CMemStream junkStream(junk.data(), std::int32_t(junk.size()));
    EXPECT_EQ(OpenTiffOverCStream(&junkStream, "r"), nullptr);
}

TEST(TiffCodec, LargeSwathImage)
{
    TempDir dir;
    auto image = MakeImage(2048, 6000, 8);
    const std::string path = dir.File("large.tif");
    ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatTiff)) << image->GetLastErrorText();
    const std::string info = Tool("tiffinfo " + path);
    EXPECT_TRUE(Has(info, "Image Width: 2048 Image Length: 6000")) << info;
    EXPECT_TRUE(Has(info, "Compression Scheme: LZW")) << info;
    // tiffdump shows the raw tag: an 8-bit image's colour map holds 3 * 256 = 768 shorts.
    EXPECT_TRUE(Has(Tool("tiffdump " + path), "Colormap (320) SHORT (3) 768<"));
    const std::string pil = Pillow(dir, path, TopDownRgb(*image), "RGB");
    EXPECT_TRUE(Has(pil, "mode=P size=2048x6000")) << pil;
    EXPECT_TRUE(Has(pil, "pixels=equal")) << pil;
}
