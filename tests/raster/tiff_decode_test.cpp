// TIFF decoder: files made by Pillow, tiffcp and ImageMagick compared with Pillow's and libtiff's own RGBA
// reading (tiff2rgba); round trips through our encoder; pages, palettes, resolution, damaged files.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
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
def magick(src, name, args, ref='libtiff'):
    subprocess.check_call(['/usr/bin/convert', P(src + '.tif')] + args + [P(name + '.tif')])
    add(name, ref)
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
# (libtiff's own RGBA reading refuses uncompressed RGB tiles read without a memory map.)
cp('rgb_none', 'rgb_tiles', ['-t', '-w', '16', '-l', '16', '-c', 'lzw'])
# Tiles far larger than the picture.
cp('grey_none', 'grey_big_tiles', ['-t', '-w', '2048', '-l', '1024', '-c', 'lzw'])
cp('rgb_none', 'rgb_big_tiles', ['-t', '-w', '1024', '-l', '2048', '-c', 'zip'])
cp('grey_none', 'grey_tiles', ['-t', '-w', '16', '-l', '16', '-c', 'zip'])
cp('palette_lzw', 'palette_tiles_bigendian', ['-B', '-t', '-w', '32', '-l', '16'], tol=1)
cp('bilevel_none', 'bilevel_tiles', ['-t', '-w', '16', '-l', '16'])
cp('rgb_none', 'rgb_separate', ['-p', 'separate', '-r', '4'])
cp('rgba_lzw', 'rgba_separate', ['-p', 'separate'])
cp('rgb_lzw', 'rgb_bigendian', ['-B'])
magick('grey_none', 'grey_4bit', ['-depth', '4'])
magick('grey_none', 'grey_2bit', ['-depth', '2'])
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
int LargestDifference(const CRaster& ours, const Bytes& rgba)
{
    const Bytes rgb = TopDownRgb(ours, ours.HasAlpha());
    const std::size_t channels = ours.HasAlpha() ? 4 : 3;
    int largest = 0;
    for (std::size_t i = 0; i < rgba.size() / 4; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            largest = std::max(largest, std::abs(int(rgba[i * 4 + c]) - int(rgb[i * channels + c])));
    return largest;
}

TEST(TiffDecode, FilesOfIndependentToolsMatchPillowAndLibtiff)
{
    TempDir dir;
    const std::vector<MadeFile> files = MakeFiles(dir);
    ASSERT_EQ(files.size(), 45u);
    for (const MadeFile& f : files) {
        std::unique_ptr<CRaster> image = DecodePage(ReadWholeFile(dir.File(f.name + ".tif")));
        ASSERT_TRUE(image) << f.name;
        ASSERT_EQ(image->GetWidth(), f.width) << f.name;
        ASSERT_EQ(image->GetHeight(), f.height) << f.name;
        const Bytes reference = ReadWholeFile(dir.File(f.name + ".rgba"));
        ASSERT_EQ(reference.size(), std::size_t(f.width) * f.height * 4) << f.name;
        EXPECT_LE(LargestDifference(*image, reference), f.tolerance) << f.name;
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

// Writes a one-strip file with libtiff: `setup` sets the tags, `rows` gives the data.
Bytes WriteTiff(std::uint32_t w, std::uint32_t h, const std::function<void(TIFF*)>& setup, const Bytes& data)
{
    CMemStream out;
    out.OpenEmpty();
    TIFF* tif = OpenTiffOverCStream(&out, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setup(tif);
    TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(data.data()), tmsize_t(data.size()));
    TIFFClose(tif);
    return Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size());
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
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 40);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 10);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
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
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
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
