// TIFF decoder: files made by Pillow, tiffcp and ImageMagick compared with Pillow's and libtiff's own RGBA
// reading (tiff2rgba); round trips through our encoder; pages, palettes, resolution, damaged files.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "raster/CodecTiff.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;

namespace {

// Writes each test file <name>.tif and its reference picture <name>.rgba (top row first, RGBA); prints
// "name width height tolerance" lines. The reference is Pillow's reading (which applies the orientation
// tag), libtiff's RGBA reading through tiff2rgba where Pillow's colour conversion is its own
// (CMYK, JPEG), or the samples themselves for 16-bit grey.
const char kMakeFiles[] = R"PY(
import os, subprocess, sys
import numpy as np
from PIL import Image
d = sys.argv[1]
def P(n): return os.path.join(d, n)
w, h = 37, 23
yy, xx = np.mgrid[0:h, 0:w]
rgb = np.stack([(xx * 7) % 256, (yy * 11) % 256, (xx * yy) % 256], -1).astype(np.uint8)
alpha = ((xx + yy) * 9 % 256).astype(np.uint8)
grey = ((xx * 5 + yy * 3) % 256).astype(np.uint8)
im = {
    'rgb': Image.fromarray(rgb, 'RGB'),
    'rgba': Image.fromarray(np.dstack([rgb, alpha]), 'RGBA'),
    'grey': Image.fromarray(grey, 'L'),
    'bilevel': Image.fromarray((xx // 3 + yy // 2) % 2 == 0),
    'cmyk': Image.fromarray(np.dstack([rgb, alpha]), 'CMYK'),
}
im['palette'] = im['rgb'].quantize(200)
im['palette16'] = im['rgb'].quantize(16)
cases = []
def add(name, ref, tol=0): cases.append((name, ref, tol))
def save(name, src, ref='pil', tol=0, **kw):
    im[src].save(P(name + '.tif'), **kw)
    add(name, ref, tol)
def cp(src, name, args, ref='pil', tol=0):
    subprocess.check_call(['tiffcp'] + args + [P(src + '.tif'), P(name + '.tif')])
    add(name, ref, tol)
def magick(src, name, args, ref='libtiff', tol=0):
    subprocess.check_call(['/usr/bin/convert', P(src + '.tif')] + args + [P(name + '.tif')])
    add(name, ref, tol)
save('rgb_none', 'rgb')
save('rgb_lzw', 'rgb', compression='tiff_lzw')
save('rgb_deflate', 'rgb', compression='tiff_adobe_deflate')
save('rgb_packbits', 'rgb', compression='packbits')
save('rgb_jpeg', 'rgb', 'libtiff', compression='jpeg', quality=90)
save('rgba_lzw', 'rgba', compression='tiff_lzw')
save('cmyk', 'cmyk', 'libtiff')
save('grey_none', 'grey')
save('grey_packbits', 'grey', compression='packbits')
# Pillow writes colour maps as value << 8, which the reduction by 255 / 65535 takes one below.
save('palette_lzw', 'palette', tol=1, compression='tiff_lzw')
save('palette_4bit', 'palette16', tol=1)
save('bilevel_none', 'bilevel')
save('bilevel_g3', 'bilevel', compression='group3')
save('bilevel_g4', 'bilevel', compression='group4')
cp('rgb_none', 'rgb_lzw_predictor', ['-c', 'lzw:2'])
cp('grey_none', 'grey_lzw_predictor', ['-c', 'lzw:2'])
cp('grey_none', 'grey_zip_predictor_bigendian', ['-B', '-c', 'zip:2', '-r', '5'])
cp('rgb_none', 'rgb_tiles', ['-t', '-w', '16', '-l', '16', '-c', 'lzw'])
# libtiff's RGBA reading of uncompressed tiles needs the file as a map.
cp('rgb_none', 'rgb_tiles_none', ['-t', '-w', '16', '-l', '16', '-c', 'none'])
cp('rgb_none', 'rgb_tiles_none_separate', ['-t', '-w', '32', '-l', '16', '-c', 'none', '-p', 'separate'])
# Tiles far larger than the picture.
cp('grey_none', 'grey_big_tiles', ['-t', '-w', '2048', '-l', '1024', '-c', 'lzw'])
cp('rgb_none', 'rgb_big_tiles', ['-t', '-w', '1024', '-l', '2048', '-c', 'zip'])
cp('grey_none', 'grey_tiles', ['-t', '-w', '16', '-l', '16', '-c', 'zip'])
cp('palette_lzw', 'palette_tiles_bigendian', ['-B', '-t', '-w', '32', '-l', '16'], tol=1)
cp('bilevel_none', 'bilevel_tiles', ['-t', '-w', '16', '-l', '16'])
cp('rgb_none', 'rgb_separate', ['-p', 'separate', '-r', '4'])
cp('rgba_lzw', 'rgba_separate', ['-p', 'separate'])
cp('rgb_lzw', 'rgb_bigendian', ['-B'])
# Alpha stored premultiplied is read through libtiff's RGBA interface, alpha plane and all.
magick('rgba_lzw', 'rgba_associated', ['-define', 'tiff:alpha=associated'], tol=1)
magick('grey_none', 'grey_4bit', ['-depth', '4'])
magick('grey_none', 'grey_2bit', ['-depth', '2'])
# Uncompressed RGB tiles of 16-bit samples, read without a map of the file.
magick('rgb_none', 'rgb16_tiles_none', ['-depth', '16', '-compress', 'none', '-define', 'tiff:tile-geometry=16x16'])
# 16-bit grey whose every row reaches the top byte range: each sample keeps its high byte.
g16 = ((xx * 1789 + yy * 911) % 65536).astype(np.uint16)
g16[:, 0] = 0xFF00
Image.fromarray(g16, 'I;16').save(P('grey_16bit.tif'), compression='tiff_lzw')
open(P('grey_16bit.rgba'), 'wb').write(np.dstack([g16 >> 8] * 3 + [np.full((h, w), 255)]).astype(np.uint8).tobytes())
cases.append(('grey_16bit', 'own', 0))
for o in range(1, 9):
    save('rgb_orientation%d' % o, 'rgb', tiffinfo={274: o})
    save('palette_orientation%d' % o, 'palette', tol=1, tiffinfo={274: o})
for name, ref, tol in cases:
    if ref == 'pil':
        # Pillow turns a TIFF by its orientation tag as it loads it.
        pic = Image.open(P(name + '.tif')).convert('RGBA')
    elif ref == 'libtiff':
        subprocess.check_call(['tiff2rgba', '-c', 'none', P(name + '.tif'), P(name + '.ref.tif')])
        pic = Image.open(P(name + '.ref.tif')).convert('RGBA')
    else:
        pic = Image.open(P(name + '.tif'))
    if ref != 'own':
        open(P(name + '.rgba'), 'wb').write(pic.tobytes())
    print(name, pic.size[0], pic.size[1], tol)
)PY";

struct MadeFile {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int tolerance = 0;
};

std::vector<MadeFile> MakeFiles(const TempDir& dir)
{
    std::istringstream lines(RunPython(dir, kMakeFiles, dir.Path().string()));
    std::vector<MadeFile> files;
    MadeFile f;
    while (lines >> f.name >> f.width >> f.height >> f.tolerance) files.push_back(f);
    return files;
}

std::unique_ptr<CRaster> DecodePage(const Bytes& file, std::int32_t page = 0)
{
    auto image = std::make_unique<CRaster>();
    image->GetInfo().frameNumber = page;
    if (!DecodeFromMemory(*image, file, kFormatTiff)) return nullptr;
    return image;
}

// Largest difference of any colour (and alpha, when ours has an alpha plane) from the RGBA reference.
// `premultiplied`: ours keeps the colours as libtiff's RGBA reading gives them, multiplied by their alpha as
// the file stores them, where the reference (Pillow's reading) has divided it out again.
int LargestDifference(const CRaster& ours, const Bytes& rgba, bool premultiplied = false)
{
    const Bytes rgb = TopDownRgb(ours, ours.HasAlpha());
    const std::size_t channels = ours.HasAlpha() ? 4 : 3;
    int largest = 0;
    for (std::size_t i = 0; i < rgba.size() / 4; ++i)
        for (std::size_t c = 0; c < channels; ++c) {
            int expected = rgba[i * 4 + c];
            if (premultiplied && c < 3) expected = (expected * rgba[i * 4 + 3] + 127) / 255;
            largest = std::max(largest, std::abs(expected - int(rgb[i * channels + c])));
        }
    return largest;
}

TEST(TiffDecode, FilesOfIndependentToolsMatchPillowAndLibtiff)
{
    TempDir dir;
    const std::vector<MadeFile> files = MakeFiles(dir);
    ASSERT_EQ(files.size(), 49u);
    for (const MadeFile& f : files) {
        std::unique_ptr<CRaster> image = DecodePage(ReadWholeFile(dir.File(f.name + ".tif")));
        ASSERT_TRUE(image) << f.name;
        ASSERT_EQ(image->GetWidth(), f.width) << f.name;
        ASSERT_EQ(image->GetHeight(), f.height) << f.name;
        const Bytes reference = ReadWholeFile(dir.File(f.name + ".rgba"));
        ASSERT_EQ(reference.size(), std::size_t(f.width) * f.height * 4) << f.name;
        EXPECT_LE(LargestDifference(*image, reference, f.name.ends_with("_associated")), f.tolerance) << f.name;
        EXPECT_EQ(image->HasAlpha(), f.name.starts_with("rgba") || f.name == "cmyk") << f.name;
    }
}

TEST(TiffDecode, RoundTripsThroughOurEncoderAtEveryDepth)
{
    struct Case {
        std::uint32_t bpp;
        bool alpha;
        std::uint32_t compression;  // 0: the encoder's choice for the depth
    };
    const Case cases[] = {{1, false, 0},  {4, false, 0}, {8, false, 0}, {8, true, 0},
                          {24, false, 1}, {24, true, 5}, {24, false, 8}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.bpp) + (c.alpha ? " with alpha" : "");
        CRaster image;
        if (c.bpp == 24)
            FillTrueColor(image, 45, 17, c.alpha);
        else
            FillIndexed(image, 45, 17, c.bpp);
        if (c.bpp == 1) {
            // Bilevel files have no colours: black and white.
            image.SetPaletteColor(0, 0, 0, 0);
            image.SetPaletteColor(1, 255, 255, 255);
        }
        if (c.alpha && c.bpp == 8) {
            image.CreateAlpha();
            for (std::int32_t y = 0; y < 17; ++y)
                for (std::int32_t x = 0; x < 45; ++x) image.SetAlpha(x, y, std::uint8_t(x * 5 + y));
        }
        image.SetCodecOption(c.compression, kFormatTiff);
        image.SetHorizontalDpi(150);
        image.SetVerticalDpi(75);
        std::unique_ptr<CRaster> back = DecodePage(EncodeExpecting(image, kFormatTiff));
        ASSERT_TRUE(back) << what;
        EXPECT_EQ(back->GetHorizontalDpi(), 150) << what;
        EXPECT_EQ(back->GetVerticalDpi(), 75) << what;
        EXPECT_EQ(back->HasAlpha(), c.alpha) << what;
        // Colours and alpha agree; paletted images keep their depth.
        EXPECT_TRUE(TopDownRgb(*back, c.alpha) == TopDownRgb(image, c.alpha)) << what;
        if (c.bpp < 24) {
            EXPECT_EQ(back->GetBitsPerPixel(), c.bpp) << what;
        }
        EXPECT_EQ(back->GetCodecOption(kFormatTiff), c.compression ? c.compression
                                                     : c.bpp == 1  ? 4u
                                                     : c.bpp == 24 ? 7u
                                                                   : 5u)
            << what;
    }
}

TEST(TiffDecode, PagesProbeAndCancel)
{
    ExpectProbeAndCancel(kFormatTiff);
    CRaster first, second;
    FillIndexed(first, 20, 10, 8);
    FillTrueColor(second, 7, 9, false);
    second.SetCodecOption(1, kFormatTiff);
    CRasterTIF encoder;
    CMemStream out;
    out.OpenEmpty();
    encoder.ShareDataOf(&first);
    ASSERT_TRUE(encoder.Encode(&out, true));
    encoder.ShareDataOf(&second);
    ASSERT_TRUE(encoder.Encode(&out, false));
    const Bytes file(out.GetDataPointer(), out.GetDataPointer() + out.Size());

    std::unique_ptr<CRaster> page = DecodePage(file, 1);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetFrameCount(), 2);
    EXPECT_TRUE(TopDownRgb(*page) == TopDownRgb(second));
    CRaster missing;
    missing.GetInfo().frameNumber = 2;
    EXPECT_FALSE(DecodeFromMemory(missing, file, kFormatTiff));
    EXPECT_STREQ(missing.GetLastErrorText(), "Error: page not present in TIFF file");
    EXPECT_EQ(missing.GetFrameCount(), 2);
}

// The tags of a page written by hand, which libtiff needs before it takes any data.
void SetPageTags(TIFF* tif, std::uint32_t w, std::uint32_t h, std::uint16_t bits, std::uint16_t samples,
                 std::uint16_t photometric, std::uint16_t compression)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

// Writes a page with libtiff: its size and rows per strip, then `setup` sets the other tags and `strips` writes
// the data.
Bytes WritePage(std::uint32_t w, std::uint32_t h, std::uint32_t rowsPerStrip, const std::function<void(TIFF*)>& setup,
                const std::function<void(TIFF*)>& strips)
{
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setup(tif);
    strips(tif);
    TIFFClose(tif);
    return Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size());
}

// Writes a one-strip file with libtiff: `setup` sets the tags, `data` gives the data.
Bytes WriteTiff(std::uint32_t w, std::uint32_t h, const std::function<void(TIFF*)>& setup, const Bytes& data)
{
    return WritePage(w, h, h, setup, [&](TIFF* tif) {
        TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(data.data()), tmsize_t(data.size()));
    });
}

TEST(TiffDecode, PalettesRampsAndResolution)
{
    // Photometric 0 is white at zero, 1 black at zero; grey ramps follow.
    for (std::uint16_t photometric : {0, 1}) {
        for (std::uint16_t bits : {1, 8}) {
            const Bytes file = WriteTiff(
                8, 1,
                [&](TIFF* tif) {
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
                    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
                },
                bits == 1 ? Bytes{0x0F} : Bytes{0, 1, 2, 3, 100, 200, 254, 255});
            std::unique_ptr<CRaster> image = DecodePage(file);
            ASSERT_TRUE(image);
            const std::uint8_t zero = QuadRed(image->GetPaletteColor(0));
            EXPECT_EQ(zero, photometric == 0 ? 255 : 0) << photometric << " " << bits;
            if (bits == 8) {
                EXPECT_EQ(QuadGreen(image->GetPaletteColor(200)), photometric == 0 ? 55 : 200);
            }
        }
    }
    // A colour map of 16-bit values is scaled down; one whose values all fit a byte is kept.
    for (const bool wide : {true, false}) {
        std::vector<std::uint16_t> map(3 * 16, 0);
        for (int i = 0; i < 16; ++i) {
            map[std::size_t(i)] = std::uint16_t(wide ? i * 4369 : i * 10);
            map[std::size_t(16 + i)] = std::uint16_t(wide ? 65535 : 255);
        }
        const Bytes file = WriteTiff(
            2, 1,
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 4);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
                TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 16, map.data() + 32);
                TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
                TIFFSetField(tif, TIFFTAG_XRESOLUTION, 118.11);
                TIFFSetField(tif, TIFFTAG_YRESOLUTION, 40.0);
            },
            Bytes{0x5F});
        std::unique_ptr<CRaster> image = DecodePage(file);
        ASSERT_TRUE(image);
        EXPECT_EQ(QuadRed(image->GetPaletteColor(5)), wide ? 5 * 4369 * 255 / 65535 : 50);
        EXPECT_EQ(QuadGreen(image->GetPaletteColor(5)), 255);
        EXPECT_EQ(image->GetPixelIndex(1, 0), 15);
        EXPECT_EQ(image->GetHorizontalDpi(), 300);
        EXPECT_EQ(image->GetVerticalDpi(), 102);
    }
}

// A palette of 16-bit indexes is looked up into true colour.
TEST(TiffDecode, LargePaletteBecomesTrueColour)
{
    std::vector<std::uint16_t> map(3 * 65536);
    for (std::uint32_t i = 0; i < 65536; ++i) {
        map[i] = std::uint16_t(i);
        map[65536 + i] = std::uint16_t(65535 - i);
        map[2 * 65536 + i] = 0x8000;
    }
    const std::uint16_t pixels[3] = {0, 0x1234, 0xFFFF};
    const Bytes file = WriteTiff(
        3, 1,
        [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 65536, map.data() + 2 * 65536);
        },
        Bytes(reinterpret_cast<const std::uint8_t*>(pixels), reinterpret_cast<const std::uint8_t*>(pixels) + 6));
    std::unique_ptr<CRaster> image = DecodePage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetBitsPerPixel(), 24);
    auto scaled = [](std::uint32_t v) { return std::uint8_t(v * 255 / 65535); };
    const Bytes want = {0,   255, scaled(0x8000), scaled(0x1234), scaled(65535 - 0x1234), scaled(0x8000),
                        255, 0,   scaled(0x8000)};
    EXPECT_TRUE(TopDownRgb(*image) == want);
}

TEST(TiffDecode, DamagedFilesFailOrKeepTheRowsRead)
{
    CRaster image;
    FillIndexed(image, 64, 40, 8);
    image.SetCodecOption(5, kFormatTiff);
    const Bytes file = EncodeExpecting(image, kFormatTiff);
    for (std::size_t n = 0; n < file.size(); n += 11) {
        CRaster back;
        DecodeFromMemory(back, Slice(file, 0, n), kFormatTiff);
    }
    for (std::size_t at = 0; at < file.size(); at += 3) {
        Bytes bad = file;
        bad[at] ^= 0x5A;
        CRaster back;
        DecodeFromMemory(back, bad, kFormatTiff);
    }
    // A strip that cannot be decoded ends the page with the rows before it, and the decode succeeds.
    CRaster source;
    FillIndexed(source, 64, 40, 8);
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    SetPageTags(tif, 64, 40, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 10);
    const Bytes indexes = TopDownIndexes(source);
    for (std::uint32_t r = 0; r < 40; ++r)
        TIFFWriteScanline(tif, const_cast<std::uint8_t*>(indexes.data()) + r * 64, r, 0);
    TIFFClose(tif);
    Bytes damaged(out.GetDataPointer(), out.GetDataPointer() + out.Size());
    CMemStream again(damaged.data(), std::int32_t(damaged.size()));
    tif = OpenTiffOverCStream(&again, "r");
    std::uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    const std::uint64_t third = offsets[2];
    TIFFClose(tif);
    std::memset(damaged.data() + third, 0xFF, 8);
    CRaster back;
    ASSERT_TRUE(DecodeFromMemory(back, damaged, kFormatTiff));
    const Bytes got = TopDownIndexes(back);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 20 * 64, indexes.begin()));

    const MalformedCase cases[] = {
        {"not TIFF", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "Error encountered while opening TIFF file"},
        {"empty", Bytes{}, "Error encountered while opening TIFF file"},
    };
    ExpectDecodeFailures(cases, kFormatTiff);
}

// 40000 x 60000 grey pixels of zero turned by orientation 6, in Deflate strips of 256 rows (2.3 MB): every
// strip holds the same compressed bytes, made once.
Bytes TurnedZeroPage()
{
    constexpr std::uint32_t kWidth = 40000, kHeight = 60000, kRows = 256;
    const std::vector<std::uint8_t> zeros(std::size_t(kWidth) * kRows, 0);
    std::vector<std::uint8_t> packed(compressBound(uLong(zeros.size())));
    uLongf packedSize = uLongf(packed.size());
    if (compress2(packed.data(), &packedSize, zeros.data(), uLong(zeros.size()), 9) != Z_OK) return {};
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    SetPageTags(tif, kWidth, kHeight, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
    for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip)
        TIFFWriteRawStrip(tif, strip, packed.data(), tmsize_t(packedSize));
    TIFFClose(tif);
    return Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size());
}

// A step that fails makes the decode fail: a page that cannot be turned as its orientation asks (no room for
// a second 2.4 GB picture under a 4 GB address limit) is no success with the picture left unturned. (The
// corpus file claims that page in 1158 bytes and is now refused before the picture is made.)
TEST(TiffDecode, APageThatCannotBeTurnedFails)
{
    if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address limit";
    ExpectDecodeFailsWhole(std::uint64_t(4) << 30,
                           ReadWholeFile(CorpusFile("fuzz_tiff", "orientation6_40000x60000.tif")), kFormatTiff);
    const Bytes page = TurnedZeroPage();
    ASSERT_GT(page.size(), 2000000u);
    // This file holds its page: the decode fails at the turn, not for the file's size.
    const ChildOutcome run = RunInChild(
        [&] {
            CRaster image;
            if (DecodeFromMemory(image, page, kFormatTiff)) return 1;
            if (image.IsValid()) return 2;
            const std::string text = image.GetLastErrorText();
            return text.empty() ? 3 : text == CRaster::kPictureBeyondDataText ? 4 : 0;
        },
        std::uint64_t(4) << 30);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, 0) << "1: success reported, 2: pixels left, 3: no message, 4: refused for its size";
}

// Appends `v` to a hand-made file, little-endian, in `bytes` bytes.
void PutLe(Bytes& file, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) file.push_back(std::uint8_t(v >> (8 * i)));
}

// An entry of a hand-made directory: the value itself, or the offset of the values.
struct HandEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};

// Appends `entries` as the file's only directory, and points the header at it.
void AppendDirectory(Bytes& file, const std::vector<HandEntry>& entries)
{
    const std::uint32_t directory = std::uint32_t(file.size());
    for (int i = 0; i < 4; ++i) file[4 + std::size_t(i)] = std::uint8_t(directory >> (8 * i));
    PutLe(file, std::uint32_t(entries.size()), 2);
    for (const HandEntry& e : entries) {
        PutLe(file, e.tag, 2);
        PutLe(file, e.type, 2);
        PutLe(file, e.count, 4);
        PutLe(file, e.value, 4);
    }
    PutLe(file, 0, 4);
}

// A classic little-endian TIFF of one grey page (8-bit unless `bits` says otherwise), made by hand so that its strips
// may name any bytes: `data` at offset 8, then the strip offsets (from the file's start) and byte counts, then the
// directory.
Bytes HandTiff(std::uint32_t w, std::uint32_t h, std::uint16_t compression, std::uint32_t rowsPerStrip,
               const Bytes& data, const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& counts,
               std::uint16_t orientation = ORIENTATION_TOPLEFT, std::uint16_t bits = 8)
{
    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    file.insert(file.end(), data.begin(), data.end());
    auto array = [&](const std::vector<std::uint32_t>& values) {
        const std::uint32_t at = std::uint32_t(file.size());
        for (const std::uint32_t v : values) PutLe(file, v, 4);
        return at;
    };
    const std::uint32_t offsetsAt = array(offsets), countsAt = array(counts);
    const std::uint32_t strips = std::uint32_t(offsets.size());
    AppendDirectory(file, {{TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, w},
                           {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, h},
                           {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 1, bits},
                           {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, compression},
                           {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_MINISBLACK},
                           {TIFFTAG_STRIPOFFSETS, TIFF_LONG, strips, strips == 1 ? offsets[0] : offsetsAt},
                           {TIFFTAG_ORIENTATION, TIFF_SHORT, 1, orientation},
                           {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 1},
                           {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, rowsPerStrip},
                           {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, strips, strips == 1 ? counts[0] : countsAt}});
    return file;
}

// A one-strip grey JPEG page whose stream (a flat 16 x 16 picture's) claims 40000 x 40000 in its frame and in the
// page's tags, followed in the strip by 1 MB of zeros after its EOI.
Bytes JpegClaimWithZerosAfterEoi()
{
    const Bytes small = WriteTiff(
        16, 16,
        [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);  // the tables in the strip's own stream
        },
        Bytes(16 * 16, 128));
    CMemStream in(const_cast<std::uint8_t*>(small.data()), std::int32_t(small.size()));
    TIFF* tif = OpenTiffOverCStream(&in, "r");
    const std::size_t offset = std::size_t(TIFFGetStrileOffset(tif, 0));
    Bytes stream = Slice(small, offset, std::size_t(TIFFGetStrileByteCount(tif, 0)));
    TIFFClose(tif);
    for (std::size_t i = 0; i + 8 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == 0xC0) {
            // The frame's height and width, big-endian after its length and precision.
            for (const std::size_t at : {i + 5, i + 7}) {
                stream[at] = 40000 >> 8;
                stream[at + 1] = 40000 & 0xFF;
            }
            break;
        }
    stream.resize(stream.size() + (std::size_t(1) << 20), 0);
    return HandTiff(40000, 40000, COMPRESSION_JPEG, 40000, stream, {8}, {std::uint32_t(stream.size())});
}

// Files whose headers claim far more than their bytes can hold fail, each with its message and no picture,
// before anything of that size is allocated: the decode stays small (under an address limit of 1 GB where
// AddressSanitizer allows one).
TEST(TiffDecode, PicturesBeyondTheirDataAreRefusedBeforeAllocation)
{
    // A 16 x 16 RGB picture in one 65536 x 65536 tile: libtiff's RGBA reading would decode the whole tile.
    Bytes rgbTile = ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_tile_65536.tif"));
    ASSERT_EQ(rgbTile.size(), 222u);
    ASSERT_EQ(U16(rgbTile, 0x7A), TIFFTAG_PHOTOMETRIC);
    ASSERT_EQ(U16(rgbTile, 0x92), TIFFTAG_SAMPLESPERPIXEL);
    rgbTile[0x82] = PHOTOMETRIC_RGB;
    rgbTile[0x9A] = 3;
    // 30000 x 30000 LZW-compressed RGB in one strip of a few bytes.
    const Bytes lzwClaim = WriteTiff(
        30000, 30000,
        [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        },
        Bytes(30, 7));
    std::vector<std::uint32_t> offsets(8192), counts(8192, 1 << 16);
    for (std::uint32_t i = 0; i < 8192; ++i) offsets[i] = 8 + 8 * i;
    const Bytes overlapping = HandTiff(1024, 8192 * 8, COMPRESSION_JPEG, 8, Bytes(1 << 16, 0), offsets, counts);
    std::vector<std::uint32_t> shiftedOffsets(16384), shiftedCounts(16384, 1 << 20);
    for (std::uint32_t i = 0; i < 16384; ++i) shiftedOffsets[i] = 8 + i;
    const Bytes shiftedPackBits =
        HandTiff(64, 16384, COMPRESSION_PACKBITS, 1, Bytes((1 << 20) + 16384, 0), shiftedOffsets, shiftedCounts);
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    const Case cases[] = {
        {"RGB claim", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_rgb_30000_claim.tif")),
         CRaster::kPictureBeyondDataText},
        // Only the tile's rows inside the picture are decoded; the file does not hold them.
        {"grey tile", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_tile_65536.tif")), "Corrupted tiled TIFF file!"},
        {"RGB tile", rgbTile, CRaster::kPictureBeyondDataText},
        {"LZW claim", lzwClaim, CRaster::kPictureBeyondDataText},
        // 20000 bytes of LZW spell at most some 55 MB: 40000 x 40000 is beyond them and the allowance, though not
        // beyond the rate of the schemes that have none of their own.
        {"LZW beyond its own ratio", HandTiff(40000, 40000, COMPRESSION_LZW, 40000, Bytes(20000, 0), {8}, {20000}),
         CRaster::kPictureBeyondDataText},
        // Strips that all name one Deflate stream (and the zeros after it) count its bytes once, at Deflate's
        // own greatest ratio: 16384 x 97536 of 8-bit and of 2-bit samples.
        {"shared Deflate strips", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_deflate_grey8_shared_strips_32KB.tif")),
         CRaster::kPictureBeyondDataText},
        {"shared 2-bit Deflate strips", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_deflate_grey2_shared_strips.tif")),
         CRaster::kPictureBeyondDataText},
        // JPEG strips pay with the bytes their scans' entropy decoder reads, at 512 samples a byte: the same stream
        // without scan data in every strip of 16384 x 26592, and one small stream whose frame claims 40000 x 40000
        // with 1 MB of zeros after its EOI (which would pay for the picture).
        {"shared empty JPEG strips",
         ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_jpeg_rgb_shared_empty_strip_32KB.tif")),
         CRaster::kPictureBeyondDataText},
        {"JPEG zeros after EOI", JpegClaimWithZerosAfterEoi(), CRaster::kPictureBeyondDataText},
        // A small page whose one JPEG strip has no scan data holds no picture, though libjpeg would make it grey;
        // no more does one whose scan is four restart markers.
        {"JPEG without scan data", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_jpeg_grey_no_scan_data.tif")),
         CRaster::kPictureBeyondDataText},
        {"JPEG scan of restart markers", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_jpeg_rst_markers_only_64.tif")),
         CRaster::kPictureBeyondDataText},
        // Old-style JPEG of 30000 x 30000 whose scan data in the strip are four restart markers, then zeros after
        // its EOI.
        {"old-style JPEG of restart markers", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_ojpeg_30000_empty_scan.tif")),
         CRaster::kPictureBeyondDataText},
        // 8192 JPEG strips of zeros that each start 8 bytes after the last and run to the end of the file: no
        // stream starts, and each walk ends at its first bytes.
        {"overlapping JPEG strips", overlapping, CRaster::kPictureBeyondDataText},
        // 16384 one-row PackBits strips of which strip i is bytes i .. i + 1 MiB of one blob: few distinct bytes,
        // but libtiff would read 16 GB.
        {"shifted PackBits strips", shiftedPackBits, "Corrupted TIFF file!"},
        // 1 x 278,921,152 of 1 bit in 1158 bytes: each row is a 4-byte row of the picture, not a bit.
        {"one pixel wide", ReadWholeFile(CorpusFile("fuzz_tiff", "tiff_1bit_w1_tall_deflate_orient4.tif")),
         CRaster::kPictureBeyondDataText},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster image;
                if (DecodeFromMemory(image, c.file, kFormatTiff)) return 1;
                if (image.IsValid()) return 2;
                return std::strcmp(image.GetLastErrorText(), c.message) == 0 ? 0 : 3;
            },
            UnderAddressSanitizer() ? 0 : std::uint64_t(1) << 30, 30);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: success, 2: pixels left, 3: another message)";
        EXPECT_LT(run.grewKb, 64 * 1024) << c.name;
        if (!UnderAddressSanitizer()) {
            EXPECT_LT(run.addressGrewKb, 128 * 1024) << c.name;
        }
    }
}

// Writes a page with libtiff strip by strip, every row `row`: `setup` sets the tags beyond the size and the rows
// per strip.
Bytes WriteStrips(std::uint32_t w, std::uint32_t h, std::uint32_t rowsPerStrip, const std::function<void(TIFF*)>& setup,
                  const Bytes& row)
{
    Bytes band;
    for (std::uint32_t r = 0; r < rowsPerStrip; ++r) band.insert(band.end(), row.begin(), row.end());
    return WritePage(w, h, rowsPerStrip, setup, [&](TIFF* tif) {
        for (std::uint32_t s = 0; s * rowsPerStrip < h; ++s)
            TIFFWriteEncodedStrip(tif, s, band.data(),
                                  tmsize_t(std::min(rowsPerStrip, h - s * rowsPerStrip) * row.size()));
    });
}

// A page of `w` x `h` 8-bit grey in Zstandard strips of 64 rows that all name the same 48 KB of random bytes, which
// no decoder takes: they could stand for 1.5 GB, but decode to nothing.
Bytes RandomZstdPage(std::uint32_t w, std::uint32_t h, std::uint16_t orientation)
{
    Bytes noise(48 << 10);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = std::uint8_t(state >> 24);
    }
    const std::uint32_t strips = (h + 63) / 64;
    return HandTiff(w, h, COMPRESSION_ZSTD, 64, noise, std::vector<std::uint32_t>(strips, 8),
                    std::vector<std::uint32_t>(strips, std::uint32_t(noise.size())), orientation);
}

// Beyond the fixed allowance only what strips have decoded pays, and the picture's pages are written only where
// they decode: a page whose strips decode nothing fails, whatever its strips could have stood for, and before its
// orientation touches the rest (a mirror or a turn of 900 MB); an honest page of that size decodes, and fails when
// its last strip cannot be read. Within the allowance a page keeps the rows read before a strip that cannot be
// decoded, none here, as it always has.
TEST(TiffDecode, BeyondTheAllowanceOnlyDecodedStripsPay)
{
    Bytes honest = WriteStrips(
        30000, 30000, 64,
        [](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ZSTD);
        },
        Bytes(30000, 9));
    // The page with strip `strip` made bytes no decoder takes.
    auto broken = [&](std::uint32_t strip) {
        Bytes file = honest;
        CMemStream in(file.data(), std::int32_t(file.size()));
        TIFF* tif = OpenTiffOverCStream(&in, "r");
        const std::size_t offset = std::size_t(TIFFGetStrileOffset(tif, strip));
        const std::size_t bytes = std::size_t(TIFFGetStrileByteCount(tif, strip));
        TIFFClose(tif);
        std::fill_n(file.begin() + std::ptrdiff_t(offset), bytes, 0xFF);
        return file;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* message;  // null: decodes
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"random Zstandard, orientation 1", RandomZstdPage(30000, 30000, ORIENTATION_TOPLEFT),
         CRaster::kPictureBeyondDataText, 0, 0},
        {"random Zstandard, orientation 3", RandomZstdPage(30000, 30000, ORIENTATION_BOTRIGHT),
         CRaster::kPictureBeyondDataText, 0, 0},
        {"random Zstandard, orientation 6", RandomZstdPage(21000, 21000, ORIENTATION_RIGHTTOP),
         CRaster::kPictureBeyondDataText, 0, 0},
        {"random Zstandard within the allowance", RandomZstdPage(64, 640, ORIENTATION_BOTRIGHT), nullptr, 64, 640},
        {"honest Zstandard", honest, nullptr, 30000, 30000},
        // The rows decoded before the last strip pay for the whole picture; those before the sixth do not.
        {"honest Zstandard, its last strip broken", broken(468), nullptr, 30000, 30000},
        {"honest Zstandard, its sixth strip broken", broken(5), CRaster::kPictureBeyondDataText, 0, 0},
    };
    for (const Case& c : cases) {
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster image;
                const bool decoded = DecodeFromMemory(image, c.file, kFormatTiff);
                if (!c.message) {
                    if (!decoded) return 1;
                    if (image.GetWidth() != c.width || image.GetHeight() != c.height) return 2;
                    // Within the allowance the rows not read stay zero; an honest page holds its nines.
                    const std::uint8_t want = c.width == 30000 ? 9 : 0;
                    return image.GetRowPointer(c.height / 2)[c.width / 2] == want ? 0 : 3;
                }
                if (decoded) return 1;
                if (image.IsValid()) return 2;
                return std::strcmp(image.GetLastErrorText(), c.message) == 0 ? 0 : 3;
            },
            0, 120);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: wrong result, 2: wrong picture, 3: wrong message or pixel)";
        // A page refused is not written beyond the rows decoded (AddressSanitizer writes the shadow of every block,
        // an eighth of it).
        if (c.message) {
            EXPECT_LT(run.grewKb, (UnderAddressSanitizer() ? 192 : 64) * 1024) << c.name;
        }
    }
}

// A fax strip pays for the rows libtiff filled, not for the rows the strip holds: libtiff ends a Group 4 strip whose
// codes stop after a row (at an end of block, or at the end of its bytes) with success, the other rows left as they
// were. Pages of 256 x 262144 (8 MB) beyond the allowance, in 4096 strips of 64 rows, each strip 8 bytes of its own,
// which may stand for its 64 rows: one white row a bit, or one row and an end.
TEST(TiffDecode, FaxStripsPayForTheRowsTheyFill)
{
    constexpr std::uint32_t kWidth = 256, kRows = 64, kStrips = 4096;
    auto page = [&](const Bytes& strip) {
        Bytes data;
        std::vector<std::uint32_t> offsets, counts;
        for (std::uint32_t i = 0; i < kStrips; ++i) {
            offsets.push_back(8 + std::uint32_t(data.size()));
            counts.push_back(std::uint32_t(strip.size()));
            data.insert(data.end(), strip.begin(), strip.end());
        }
        return HandTiff(kWidth, kRows * kStrips, COMPRESSION_CCITTFAX4, kRows, data, offsets, counts,
                        ORIENTATION_TOPLEFT, 1);
    };
    struct Case {
        const char* name;
        Bytes strip;
        const char* message;  // null: decodes
    };
    const Case cases[] = {
        {"64 rows a strip", Bytes(8, 0xFF), nullptr},
        // A row (a bit), then the end of block: 000000000001 twice.
        {"one row, then the end", {0x80, 0x08, 0x00, 0x80, 0, 0, 0, 0}, CRaster::kPictureBeyondDataText},
        {"one row, then no code", {0x80, 0, 0, 0, 0, 0, 0, 0}, CRaster::kPictureBeyondDataText},
    };
    for (const Case& c : cases) {
        const Bytes file = page(c.strip);
        const ChildOutcome run = RunInChild(
            [&] {
                const DividedAllowances divided(128);
                CRaster image;
                const bool decoded = DecodeFromMemory(image, file, kFormatTiff);
                if (!c.message)
                    return decoded && image.GetWidth() == kWidth && image.GetHeight() == kRows * kStrips ? 0 : 1;
                if (decoded || image.IsValid()) return 2;
                return std::strcmp(image.GetLastErrorText(), c.message) == 0 ? 0 : 3;
            },
            0, 60);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: not decoded, 2: decoded, 3: another message)";
    }
}

// A 1-bit page dithered by Floyd-Steinberg, as a halftone scan is: its rows top first, a bit a pixel from the most
// significant, 1 black. Mid-grey makes a checkerboard of single pixels, the densest codes a fax coder writes; the
// photo-like picture (waves of several sizes) halftones of every density.
struct DitheredPage {
    std::uint32_t width = 0, height = 0, rowBytes = 0;
    Bytes bits;

    bool Black(std::uint32_t x, std::uint32_t y) const { return (bits[y * rowBytes + x / 8] >> (7 - x % 8)) & 1; }
    // Pixel (x, y) of the page as `orientation` shows it, counted from its top left.
    bool ShownBlack(std::uint16_t orientation, std::uint32_t x, std::uint32_t y) const
    {
        switch (orientation) {
        case ORIENTATION_TOPRIGHT: return Black(width - 1 - x, y);
        case ORIENTATION_BOTRIGHT: return Black(width - 1 - x, height - 1 - y);
        case ORIENTATION_BOTLEFT: return Black(x, height - 1 - y);
        case ORIENTATION_LEFTTOP: return Black(y, x);
        case ORIENTATION_RIGHTTOP: return Black(y, height - 1 - x);
        case ORIENTATION_RIGHTBOT: return Black(width - 1 - y, height - 1 - x);
        case ORIENTATION_LEFTBOT: return Black(width - 1 - y, x);
        default: return Black(x, y);
        }
    }
};

DitheredPage Dither(std::uint32_t w, std::uint32_t h, bool photo)
{
    DitheredPage page{w, h, (w + 7) / 8, {}};
    page.bits.assign(std::size_t(page.rowBytes) * h, 0);
    std::vector<float> error(w + 2), next(w + 2);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), 0.0f);
        for (std::uint32_t x = 0; x < w; ++x) {
            float v = 128;
            if (photo)
                v += 90 * std::sin(float(x) / 97) * std::cos(float(y) / 61) + 30 * std::sin(float(x + 2 * y) / 13);
            v += error[x + 1];
            const bool white = v >= 128;
            const float e = v - (white ? 255 : 0);
            error[x + 2] += e * 7 / 16;
            next[x] += e * 3 / 16;
            next[x + 1] += e * 5 / 16;
            next[x + 2] += e / 16;
            if (!white) page.bits[std::size_t(y) * page.rowBytes + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
        std::swap(error, next);
    }
    return page;
}

// Where a fax page's rows lie in its file: in strips of `rows` rows, or in tiles of `tileWidth` x `rows`.
struct FaxLayout {
    std::uint32_t rows = 0;
    std::uint32_t tileWidth = 0;  // 0: strips
};

// `page` written by libtiff's fax coder as `compression` (Group 3 with `group3Options`) in `layout`, white at zero,
// with the orientation tag.
Bytes WriteFaxPage(const DitheredPage& page, std::uint16_t compression, std::uint32_t group3Options, FaxLayout layout,
                   std::uint16_t orientation)
{
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    SetPageTags(tif, page.width, page.height, 1, 1, PHOTOMETRIC_MINISWHITE, compression);
    if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, group3Options);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    if (layout.tileWidth == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rows);
        for (std::uint32_t s = 0; s * layout.rows < page.height; ++s) {
            const std::uint32_t rows = std::min(layout.rows, page.height - s * layout.rows);
            std::uint8_t* band =
                const_cast<std::uint8_t*>(page.bits.data()) + std::size_t(s) * layout.rows * page.rowBytes;
            TIFFWriteEncodedStrip(tif, s, band, tmsize_t(rows) * page.rowBytes);
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.rows);
        const std::uint32_t tileRowBytes = layout.tileWidth / 8;
        Bytes tile(std::size_t(tileRowBytes) * layout.rows);
        for (std::uint32_t y = 0; y < page.height; y += layout.rows)
            for (std::uint32_t x = 0; x < page.width; x += layout.tileWidth) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t r = 0; r < layout.rows && y + r < page.height; ++r)
                    for (std::uint32_t b = 0; b < tileRowBytes && x / 8 + b < page.rowBytes; ++b)
                        tile[std::size_t(r) * tileRowBytes + b] =
                            page.bits[std::size_t(y + r) * page.rowBytes + x / 8 + b];
                TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(), tmsize_t(tile.size()));
            }
    }
    TIFFClose(tif);
    return Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size());
}

// Halftone pages decode past the fixed allowance, in every fax scheme, in strips, tiles, one strip or one tile, turned
// and mirrored: libtiff's reading of their codes, which costs more than their rows do, is paid by the rows they fill,
// each row for as many codes as a row of its strip or tile can hold. Codes the rows cannot pay for, here a page whose
// strips all name the first strip's codes, are beyond the page's data, not a corrupt file. Pages of 3000 x 2400 under
// allowances divided by 64: 2.4 to 4 MB of codes, whose reading is 11 to 18 times the work of their rows' decoding and
// twice the divided allowance.
TEST(TiffDecode, HalftonePagesPayForTheirCodes)
{
    const DitheredPage grey = Dither(3000, 2400, false), photo = Dither(3000, 2400, true);
    const FaxLayout oneStrip{2400}, strips{8}, tiles256{256, 256}, tiles512{512, 512}, oneTile{2400, 3008};
    struct Case {
        const char* name;
        const DitheredPage& page;
        std::uint16_t compression;
        std::uint32_t group3Options;
        FaxLayout layout;
        std::uint16_t orientation;
    };
    const Case cases[] = {
        {"mid-grey, Group 3 1-D, one strip", grey, COMPRESSION_CCITTFAX3, 0, oneStrip, ORIENTATION_TOPLEFT},
        {"mid-grey, Group 3 1-D, strips", grey, COMPRESSION_CCITTFAX3, 0, strips, ORIENTATION_TOPLEFT},
        {"mid-grey, modified Huffman, strips, flipped", grey, COMPRESSION_CCITTRLE, 0, strips, ORIENTATION_BOTLEFT},
        {"photo, Group 3 2-D, strips, mirrored", photo, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, strips,
         ORIENTATION_TOPRIGHT},
        {"photo, Group 3 1-D with fill, one strip, turned and mirrored", photo, COMPRESSION_CCITTFAX3,
         GROUP3OPT_FILLBITS, oneStrip, ORIENTATION_RIGHTBOT},
        {"photo, Group 4, one strip, turned", photo, COMPRESSION_CCITTFAX4, 0, oneStrip, ORIENTATION_RIGHTTOP},
        {"photo, Group 4, strips, turned back", photo, COMPRESSION_CCITTFAX4, 0, FaxLayout{64}, ORIENTATION_LEFTBOT},
        {"photo, Group 4, strips, flipped and mirrored", photo, COMPRESSION_CCITTFAX4, 0, strips, ORIENTATION_BOTRIGHT},
        {"mid-grey, Group 4, tiles of 512", grey, COMPRESSION_CCITTFAX4, 0, tiles512, ORIENTATION_TOPLEFT},
        {"photo, Group 3 1-D, tiles of 256, mirrored", photo, COMPRESSION_CCITTFAX3, 0, tiles256, ORIENTATION_TOPRIGHT},
        {"photo, Group 4, tiles of 256, turned", photo, COMPRESSION_CCITTFAX4, 0, tiles256, ORIENTATION_RIGHTTOP},
        {"photo, Group 3 2-D, tiles of 256, flipped and mirrored", photo, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING,
         tiles256, ORIENTATION_BOTRIGHT},
        {"photo, Group 4, one tile, turned and mirrored", photo, COMPRESSION_CCITTFAX4, 0, oneTile,
         ORIENTATION_LEFTTOP},
    };
    for (const Case& c : cases) {
        const Bytes file = WriteFaxPage(c.page, c.compression, c.group3Options, c.layout, c.orientation);
        const bool turned = c.orientation >= ORIENTATION_LEFTTOP;
        const ChildOutcome run = RunInChild([&] {
            const DividedAllowances divided(64);
            CRaster image;
            if (!DecodeFromMemory(image, file, kFormatTiff)) return 1;
            const std::uint32_t w = turned ? c.page.height : c.page.width, h = turned ? c.page.width : c.page.height;
            if (image.GetWidth() != w || image.GetHeight() != h || image.GetBitsPerPixel() != 1) return 2;
            if (QuadRed(image.GetPalette()[0]) != 255 || QuadRed(image.GetPalette()[1]) != 0) return 3;
            for (std::uint32_t y = 0; y < h; ++y) {
                const std::uint8_t* row = image.GetRowPointer(h - 1 - y);
                for (std::uint32_t x = 0; x < w; ++x)
                    if (((row[x / 8] >> (7 - x % 8)) & 1) != c.page.ShownBlack(c.orientation, x, y)) return 4;
            }
            return 0;
        });
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: not decoded, 2: wrong size, 3: wrong palette, 4: wrong pixel)";
    }

    // The photo's first strip of Group 4 named by every strip: the codes are read 300 times, paid for once.
    const Bytes written = WriteFaxPage(photo, COMPRESSION_CCITTFAX4, 0, strips, ORIENTATION_TOPLEFT);
    CMemStream in(const_cast<std::uint8_t*>(written.data()), std::int32_t(written.size()));
    TIFF* tif = OpenTiffOverCStream(&in, "r");
    const Bytes first =
        Slice(written, std::size_t(TIFFGetStrileOffset(tif, 0)), std::size_t(TIFFGetStrileByteCount(tif, 0)));
    TIFFClose(tif);
    const Bytes named = HandTiff(
        photo.width, photo.height, COMPRESSION_CCITTFAX4, 8, first, std::vector<std::uint32_t>(photo.height / 8, 8),
        std::vector<std::uint32_t>(photo.height / 8, std::uint32_t(first.size())), ORIENTATION_TOPLEFT, 1);
    const ChildOutcome run = RunInChild([&] {
        const DividedAllowances divided(64);
        CRaster image;
        if (DecodeFromMemory(image, named, kFormatTiff) || image.IsValid()) return 1;
        return std::strcmp(image.GetLastErrorText(), CRaster::kPictureBeyondDataText) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.result, 0) << "1: decoded, 2: another message";
}

// A page of `across` x `down` fax tiles of 16 x 512 whose every tile is `code`, the codes of one row: libtiff fills
// that row and ends the tile with success, the other rows left as its buffer held them.
Bytes OneRowTiles(std::uint16_t compression, const Bytes& code, std::uint32_t across, std::uint32_t down,
                  std::uint16_t orientation)
{
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    SetPageTags(tif, 16 * across, 512 * down, 1, 1, PHOTOMETRIC_MINISWHITE, compression);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 512);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    for (std::uint32_t t = 0; t < across * down; ++t)
        TIFFWriteRawTile(tif, t, const_cast<std::uint8_t*>(code.data()), tmsize_t(code.size()));
    TIFFClose(tif);
    return Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size());
}

// A fax tile pays for the rows its codes filled, each byte at the rate of the tile's own rows: a tile of 16 x 512
// whose one byte codes a row pays for that row of 2 bytes, not for the tile's 1 KB, nor for the 8 rows of the
// page's width a byte may code. 1024 x 65536 (8 MB) in 8192 such tiles, beyond the allowance, is beyond its data in
// Group 4, Group 3 and modified Huffman, turned or mirrored as well; 64 of those tiles, within it, decode.
TEST(TiffDecode, FaxTilesPayForTheRowsTheyFill)
{
    struct Case {
        const char* name;
        std::uint16_t compression;
        Bytes code;  // a white row of 16
        std::uint16_t orientation;
    };
    const Case cases[] = {
        {"Group 4", COMPRESSION_CCITTFAX4, {0x80}, ORIENTATION_TOPLEFT},
        {"Group 4, turned", COMPRESSION_CCITTFAX4, {0x80}, ORIENTATION_RIGHTTOP},
        {"Group 3", COMPRESSION_CCITTFAX3, {0xA8}, ORIENTATION_TOPLEFT},
        {"modified Huffman, mirrored", COMPRESSION_CCITTRLE, {0xA8}, ORIENTATION_TOPRIGHT},
    };
    for (const Case& c : cases) {
        const Bytes small = OneRowTiles(c.compression, c.code, 8, 8, c.orientation);
        CRaster image;
        EXPECT_TRUE(DecodeFromMemory(image, small, kFormatTiff)) << c.name << ": " << image.GetLastErrorText();
        const Bytes large = OneRowTiles(c.compression, c.code, 64, 128, c.orientation);
        const ChildOutcome run = RunInChild(
            [&] {
                const DividedAllowances divided(128);
                CRaster refused;
                if (DecodeFromMemory(refused, large, kFormatTiff) || refused.IsValid()) return 1;
                return std::strcmp(refused.GetLastErrorText(), CRaster::kPictureBeyondDataText) == 0 ? 0 : 2;
            },
            0, 60);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, 0) << c.name << " (1: decoded, 2: another message)";
        EXPECT_LT(run.grewKb, 4 * 1024) << c.name;
    }
}

// A 1-bit page beyond the allowance that its data pay for decodes turned, and mirrored: the turn and the mirror are
// charged at their cost, the turned picture paid by the page's decoded data as the page is. 4096 x 16384 (8 MB, as
// much turned) of Group 4, every row the same, so that each row of the turned picture is one pixel of that row.
// (Without the payment, the turn would be beyond the allowance; charged as before, even with it.)
TEST(TiffDecode, ATurnedOneBitPageBeyondTheAllowanceDecodes)
{
    constexpr std::uint32_t kWidth = 4096, kHeight = 16384;
    Bytes row(kWidth / 8);
    // Runs of some tens of pixels, as a line of text holds.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = (i / 5) % 3 == 0 ? 0xFF : i % 7 == 0 ? 0x0F : 0;
    // The stored row's pixel x.
    auto stored = [&](std::uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; };
    for (const std::uint16_t orientation :
         {ORIENTATION_LEFTTOP, ORIENTATION_RIGHTTOP, ORIENTATION_RIGHTBOT, ORIENTATION_LEFTBOT}) {
        SCOPED_TRACE(orientation);
        const Bytes file = WriteStrips(
            kWidth, kHeight, 256,
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
                TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
            },
            row);
        // The turned picture's row y (from the top) is the stored row's pixel y, or its pixel kWidth - 1 - y where
        // the stored row's end comes first.
        const bool reversed = orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
        const ChildOutcome run = RunInChild(
            [&] {
                const DividedAllowances divided(128);
                CRaster image;
                if (!DecodeFromMemory(image, file, kFormatTiff)) return 1;
                if (image.GetWidth() != kHeight || image.GetHeight() != kWidth) return 2;
                // Of one bit with zero black, a pixel is white where its stored bit is set.
                for (std::uint32_t y = 0; y < kWidth; y += 7)
                    for (std::uint32_t x = 0; x < kHeight; x += 997) {
                        const RasterQuad colour = image.GetPixelColor(std::int32_t(x), std::int32_t(kWidth - 1 - y));
                        if ((QuadRed(colour) == 255) != (stored(reversed ? kWidth - 1 - y : y) == 1)) return 3;
                    }
                return 0;
            },
            0, 60);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, 0) << "1: not decoded, 2: wrong size, 3: wrong pixel";
    }
}

// A mirror holds no second picture: a page of 6000 x 6000 grey (36 MB) mirrored, flipped and mirrored, or turned and
// mirrored, grows the process as much as it does unmirrored.
TEST(TiffDecode, AMirrorHoldsNoSecondPicture)
{
    auto grew = [](std::uint16_t orientation) {
        const Bytes file = WriteStrips(
            6000, 6000, 64,
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
                TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
            },
            Bytes(6000, 9));
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            return DecodeFromMemory(image, file, kFormatTiff) ? 0 : 1;
        });
        EXPECT_TRUE(run.finished && run.result == 0) << orientation;
        return run.grewKb;
    };
    const std::int64_t unturned = grew(ORIENTATION_TOPLEFT), turned = grew(ORIENTATION_RIGHTTOP);
    constexpr std::int64_t kSlackKb = 8 * 1024;  // far below the 36 MB of a second picture
    EXPECT_LT(grew(ORIENTATION_TOPRIGHT), unturned + kSlackKb);
    EXPECT_LT(grew(ORIENTATION_BOTRIGHT), unturned + kSlackKb);
    EXPECT_LT(grew(ORIENTATION_LEFTTOP), turned + kSlackKb);
}

// Ends the JPEG stream of strip `strip` right after its scan header; the strip keeps its byte count.
void CutScanData(Bytes& file, std::uint32_t strip)
{
    CMemStream in(file.data(), std::int32_t(file.size()));
    TIFF* tif = OpenTiffOverCStream(&in, "r");
    const std::size_t offset = std::size_t(TIFFGetStrileOffset(tif, strip));
    const std::size_t end = offset + std::size_t(TIFFGetStrileByteCount(tif, strip));
    TIFFClose(tif);
    for (std::size_t i = offset; i + 3 < end; ++i) {
        if (file[i] != 0xFF || file[i + 1] != 0xDA) continue;
        const std::size_t header = i + 2 + (std::size_t(file[i + 2]) << 8 | file[i + 3]);
        file[header] = 0xFF;
        file[header + 1] = 0xD9;
        return;
    }
}

// A JPEG strip without scan data is a strip that cannot be decoded, although libjpeg would hand back flat grey
// for it: grey pages end before it with the rows read so far, and on the RGBA road the page fails.
TEST(TiffDecode, AJpegStripWithoutScanDataIsNoPicture)
{
    for (const std::uint16_t samples : {1, 3}) {
        Bytes file = WriteStrips(
            16, 32, 16,
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            },
            Bytes(16 * samples, 90));
        std::unique_ptr<CRaster> whole = DecodePage(file);
        ASSERT_TRUE(whole) << samples;
        CutScanData(file, 1);
        CRaster image;
        const bool decoded = DecodeFromMemory(image, file, kFormatTiff);
        if (samples == 3) {
            EXPECT_FALSE(decoded);
            EXPECT_STREQ(image.GetLastErrorText(), "Corrupted TIFF file!");
            continue;
        }
        ASSERT_TRUE(decoded) << image.GetLastErrorText();
        const Bytes got = TopDownIndexes(image);
        const Bytes want = TopDownIndexes(*whole);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 16 * 16, want.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + 16 * 16, got.end(), [](std::uint8_t v) { return v == 0; }));
    }
}

// Large pages still decode where their strips reach their scheme's greatest compression, or near it (flat Deflate
// strips of 8000 x 8000, flat JPEG of 4000 x 3000 in YCbCr and in grey, 16 x 100000 of Group 4, PackBits in strips
// of one row), and where the picture widens what the file holds exactly (uncompressed 2-bit samples of
// 10000 x 10000 become a byte each).
TEST(TiffDecode, LargeHonestPagesStillDecode)
{
    struct Case {
        const char* name;
        std::uint32_t width, height, rowsPerStrip;
        std::uint16_t compression, photometric, samples, bits;
        Bytes row;
        std::uint8_t want;  // the red channel of the pixel in the middle
    };
    const Case cases[] = {
        {"Deflate", 8000, 8000, 64, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 1, 8, Bytes(8000, 9), 9},
        {"LZW", 8000, 8000, 8000, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 1, 8, Bytes(8000, 9), 9},
        {"JPEG YCbCr", 4000, 3000, 16, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 3, 8, Bytes(4000 * 3, 200), 200},
        {"JPEG grey", 4000, 3000, 16, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1, 8, Bytes(4000, 77), 77},
        {"Group 4", 16, 100000, 100000, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1, Bytes(2, 0xFF), 0},
        {"PackBits one-row strips", 4000, 3000, 1, COMPRESSION_PACKBITS, PHOTOMETRIC_RGB, 3, 8, Bytes(4000 * 3, 42),
         42},
        {"uncompressed 2-bit", 10000, 10000, 100, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 1, 2, Bytes(2500, 0xE4),
         255},
    };
    for (const Case& c : cases) {
        const Bytes file = WriteStrips(
            c.width, c.height, c.rowsPerStrip,
            [&](TIFF* tif) {
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
                if (c.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            },
            c.row);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, file, kFormatTiff)) << c.name << ": " << image.GetLastErrorText();
        ASSERT_EQ(image.GetWidth(), c.width) << c.name;
        ASSERT_EQ(image.GetHeight(), c.height) << c.name;
        EXPECT_NEAR(QuadRed(image.GetPixelColor(std::int32_t(c.width / 2), std::int32_t(c.height / 2))), c.want, 2)
            << c.name;
    }
}

// Uncompressed RGB in tiles decodes the same from a file as from memory: libtiff's RGBA reading of such tiles needs
// the file as a map, which a file not held in memory becomes by being read whole.
TEST(TiffDecode, UncompressedRgbTilesDecodeFromAFileAsFromMemory)
{
    constexpr std::uint32_t kWidth = 45, kHeight = 37, kTile = 16;
    Bytes want;
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x)
            want.insert(want.end(), {std::uint8_t(x * 5), std::uint8_t(y * 7), std::uint8_t(x + y)});
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    SetPageTags(tif, kWidth, kHeight, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    Bytes tile(kTile * kTile * 3);
    for (std::uint32_t ty = 0; ty < kHeight; ty += kTile)
        for (std::uint32_t tx = 0; tx < kWidth; tx += kTile) {
            std::fill(tile.begin(), tile.end(), 0);
            for (std::uint32_t y = ty; y < std::min(ty + kTile, kHeight); ++y)
                for (std::uint32_t x = tx; x < std::min(tx + kTile, kWidth); ++x)
                    std::copy_n(want.begin() + (y * kWidth + x) * 3, 3, tile.begin() + ((y - ty) * kTile + x - tx) * 3);
            TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
        }
    TIFFClose(tif);
    const Bytes file(out.GetDataPointer(), out.GetDataPointer() + out.Size());
    std::unique_ptr<CRaster> fromMemory = DecodePage(file);
    ASSERT_TRUE(fromMemory);
    EXPECT_TRUE(TopDownRgb(*fromMemory) == want);
    TempDir dir;
    testsupport::WriteFile(dir.File("tiles.tif"), file);
    CRaster fromFile;
    ASSERT_TRUE(fromFile.LoadFromPath(dir.File("tiles.tif").c_str(), kFormatTiff)) << fromFile.GetLastErrorText();
    EXPECT_TRUE(TopDownRgb(fromFile) == want);
}

// An old-style JPEG page (compression 6) in YCbCr around the JPEG stream `jpeg`, as writers of that scheme made them: the
// stream at the interchange format's offset, the strip its scan data up to the end of image. With `headersOnly`
// the interchange format ends where the scan data begin; `scan` in place of the stream's own scan data.
Bytes OldStyleJpegPage(const Bytes& jpeg, std::uint32_t w, std::uint32_t h, bool headersOnly, const Bytes& scan = {})
{
    std::size_t dataStart = 0, sampling = 0;
    for (std::size_t i = 2; i + 4 < jpeg.size();) {
        const std::size_t length = std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xC0) sampling = jpeg[i + 2 + 8];  // the first component's, H << 4 | V
        if (jpeg[i + 1] == 0xDA) {
            dataStart = i + 2 + length;
            break;
        }
        i += 2 + length;
    }
    Bytes stream(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(dataStart));
    const Bytes data = scan.empty() ? Bytes(jpeg.begin() + std::ptrdiff_t(dataStart), jpeg.end() - 2) : scan;
    stream.insert(stream.end(), data.begin(), data.end());
    stream.insert(stream.end(), {0xFF, 0xD9});
    Bytes file(8 + stream.size() + stream.size() % 2, 0);
    std::copy_n("II*", 3, file.begin());
    std::copy(stream.begin(), stream.end(), file.begin() + 8);
    const std::uint32_t bitsAt = std::uint32_t(file.size());
    for (int i = 0; i < 3; ++i) file.insert(file.end(), {8, 0});
    std::vector<HandEntry> entries = {
        {TIFFTAG_IMAGEWIDTH, TIFF_LONG, 1, w},
        {TIFFTAG_IMAGELENGTH, TIFF_LONG, 1, h},
        {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 3, bitsAt},
        {TIFFTAG_COMPRESSION, TIFF_SHORT, 1, COMPRESSION_OJPEG},
        {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, 1, PHOTOMETRIC_YCBCR},
        {TIFFTAG_STRIPOFFSETS, TIFF_LONG, 1, std::uint32_t(8 + dataStart)},
        {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, 1, 3},
        {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, 1, h},
        {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, 1, std::uint32_t(data.size())},
        {TIFFTAG_PLANARCONFIG, TIFF_SHORT, 1, PLANARCONFIG_CONTIG},
        {TIFFTAG_JPEGIFOFFSET, TIFF_LONG, 1, 8},
        {TIFFTAG_JPEGIFBYTECOUNT, TIFF_LONG, 1, std::uint32_t(headersOnly ? dataStart : stream.size())},
    };
    entries.push_back({TIFFTAG_YCBCRSUBSAMPLING, TIFF_SHORT, 2, std::uint32_t(sampling >> 4 | (sampling & 15) << 16)});
    AppendDirectory(file, entries);
    return file;
}

// Old-style JPEG pages in YCbCr decode as their stream does (near it: libtiff upsamples and converts the colours
// itself), whether the interchange format holds the whole stream or its headers alone; where the scan is four
// restart markers, the page holds no picture and fails with a message.
TEST(TiffDecode, OldStyleJpegPagesDecodeAsTheirStream)
{
    std::unique_ptr<CRaster> source = MakePatternImage(
        64, 48, 24,
        [](std::uint32_t x, std::uint32_t py, std::uint8_t* bgr) {
            bgr[0] = std::uint8_t(60 + 2 * x);
            bgr[1] = std::uint8_t(200 - 3 * py);
            bgr[2] = std::uint8_t(40 + x + py);
        },
        [](std::uint32_t x, std::uint32_t py) { return x + py; });
    const Bytes jpeg = EncodeExpecting(*source, kFormatJpeg);
    CRaster stream;
    ASSERT_TRUE(DecodeFromMemory(stream, jpeg, kFormatJpeg));
    const Bytes want = TopDownRgb(stream);
    for (const bool headersOnly : {false, true}) {
        const char* what = headersOnly ? "headers alone" : "whole stream";
        std::unique_ptr<CRaster> page = DecodePage(OldStyleJpegPage(jpeg, 64, 48, headersOnly));
        ASSERT_TRUE(page) << what;
        ASSERT_EQ(page->GetWidth(), 64u) << what;
        ASSERT_EQ(page->GetHeight(), 48u) << what;
        const Bytes got = TopDownRgb(*page);
        ASSERT_EQ(got.size(), want.size()) << what;
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i < got.size(); ++i) difference += std::uint64_t(std::abs(got[i] - want[i]));
        EXPECT_LE(difference, got.size() * 2) << what;

        const Bytes restarts = {0xFF, 0xD0, 0xFF, 0xD1, 0xFF, 0xD2, 0xFF, 0xD3};
        CRaster empty;
        EXPECT_FALSE(DecodeFromMemory(empty, OldStyleJpegPage(jpeg, 64, 48, headersOnly, restarts), kFormatTiff))
            << what;
        EXPECT_FALSE(empty.IsValid()) << what;
        EXPECT_STRNE(empty.GetLastErrorText(), "") << what;
    }
}

// A 12000 x 12000 LZW-compressed RGB file, read a strip at a time, decodes to every pixel Pillow wrote.
TEST(TiffDecode, LargeLzwPictureDecodesWhole)
{
    TempDir dir;
    RunPython(dir,
              "import sys\n"
              "import numpy as np\n"
              "from PIL import Image\n"
              "x = np.arange(12000, dtype=np.uint32)\n"
              "y = x[:, None]\n"
              "rgb = np.dstack([np.broadcast_to(a, (12000, 12000)) for a in ((x * 7 + y * 3) % 256, (x // 5 + y // 7) "
              "% 256, (x + y // 3) % 251)]).astype(np.uint8)\n"
              "Image.fromarray(rgb, 'RGB').save(sys.argv[1], compression='tiff_lzw')\n",
              dir.File("big.tif"));
    CRaster image;
    ASSERT_TRUE(image.LoadFromPath(dir.File("big.tif").c_str(), kFormatTiff)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetWidth(), 12000u);
    ASSERT_EQ(image.GetHeight(), 12000u);
    ASSERT_EQ(image.GetBitsPerPixel(), 24u);
    std::uint64_t wrong = 0;
    for (std::uint32_t py = 0; py < 12000; ++py) {
        const std::uint8_t* row = image.GetRowPointer(12000 - 1 - py);
        for (std::uint32_t x = 0; x < 12000; ++x, row += 3)
            wrong +=
                row[2] != (x * 7 + py * 3) % 256 || row[1] != (x / 5 + py / 7) % 256 || row[0] != (x + py / 3) % 251;
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
