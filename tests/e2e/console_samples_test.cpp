// The console conversion on the shipped samples (a NOAA-19 swath and a Mercator grid of the Sea of Japan) and
// on station files broken in every way a console run can meet: the written images and ASC grids are checked
// against the raw file with Pillow and numpy, the overlaid swath against committed pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/e2e/ConsoleHarness.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::kAllFormats;
using e2e::kPlainImage;
using e2e::Quote;

std::string SampleFile(const std::string& name) { return (testsupport::SourceDir() / "samples" / name).string(); }
std::string GoldenFile(const std::string& name)
{
    return (testsupport::SourceDir() / "tests" / "e2e" / "golden" / name).string();
}

using ConsoleSamplesTest = e2e::ConsoleHarness;

// Both samples through all seven image formats and the ASC grid, with raw levels 600..1100 over indexes 0..239
// so that every pixel's index is known from its raw value: trunc((raw - 600) / 500 * 239). The pictures show
// north up: the grid's first file row is its southern edge (flipped), the ascending swath is turned half round.
TEST_F(ConsoleSamplesTest, SamplesToEveryFormatAndAscGrid)
{
    WriteIni("c.ini",
             std::string(kAllFormats) + kPlainImage +
                 "ConvertLevelUnits=1\nConvertLowLevelValue=600\nConvertHighLevelValue=1100\n"
                 "ConvertIDLPalName=RAINBOW\n",
             "ViewShowEnableVecFile=0\n");
    const struct {
        const char* file;
        const char* base;
        int width, height;
        const char* orient;  // numpy expression turning the file's rows into the picture's
    } samples[] = {{"n19_20121211_0402.avh", "n19_20121211_0402_avh", 2048, 400, "raw[::-1, ::-1]"},
                   {"seajapan.pro", "seajapan_pro", 600, 500, "raw[::-1]"}};
    for (const auto& s : samples) {
        SCOPED_TRACE(s.file);
        fs::copy_file(SampleFile(s.file), Path(s.file));
        ASSERT_EQ(Run("c.ini " + Quote(Path(s.file))), 0) << Log();
        EXPECT_EQ(Log(), "");
        auto v = Python(std::string("base = '") + s.base + "'; src = '" + s.file + "'; W = " + std::to_string(s.width) +
                        "; H = " + std::to_string(s.height) + "; elements = '" +
                        (testsupport::SourceDir() / "tests" / "reference" / "noaa19.tle").string() + "'" + R"(
from PIL import Image
import io
import numpy as np
raw = np.fromfile(src, dtype='<i2', offset=512).reshape(H, W).astype(np.int64)
)" + "pic = " + s.orient +
                        "\n" + R"(
expected = np.trunc((pic - 600) / 500.0 * 239).astype(int)
ref = Image.open(base + '.png'); ref.load()
ra = np.array(ref).astype(int); rp = ref.getpalette()[:768]
print('png', ref.mode, ref.size[0], ref.size[1])
print('indexes', 'same' if ra.shape == expected.shape and (ra == expected).all() else 'differ')
for ext in ['bmp', 'gif', 'pcx', 'tga', 'tif']:
    im = Image.open(base + '.' + ext); im.load()
    a = np.array(im).astype(int)
    same = im.mode == 'P' and a.shape == ra.shape and (a == ra).all()
    if same:
        p = im.getpalette()[:768]
        same = all(p[3*i:3*i+3] == rp[3*i:3*i+3] for i in np.unique(ra))
    print(ext, 'same' if same else 'differs %s %s' % (im.mode, im.size))
j = Image.open(base + '.jpg'); j.load()
print('jpg', j.mode, j.size[0], j.size[1])
if j.size == ref.size:
    rgb = np.array(ref.convert('RGB')).astype(float); ja = np.array(j.convert('RGB')).astype(float)
    psnr = lambda a, b: 10 * np.log10(255.0 ** 2 / max(((a - b) ** 2).mean(), 1e-9))
    print('psnr', int(psnr(rgb, ja)))
    # The same against the picture moved by one pixel, the nearest wrong answer.
    print('psnr_margin', int(10 * (psnr(rgb, ja) - max(psnr(rgb[:, 1:], ja[:, :-1]), psnr(rgb[1:], ja[:-1])))))

text = open(base + '.asc', 'rb').read()
lines = text.split(b'\r\n')
print('asc_tail', 'crlf' if lines[-1] == b'' else 'no-final-crlf')
print('asc_header', '|' + lines[0].decode() + '|')
body = lines[1:-1]
print('asc_lines', len(body))
d = np.loadtxt(io.BytesIO(b'\n'.join(body)))
ln = d[:, 0].astype(int) - 1; px = d[:, 1].astype(int) - 1
in_rows = (ln == np.repeat(np.arange(H), W)).all() and (px == np.tile(np.arange(W), H)).all()
print('asc_order', 'rows' if in_rows else 'wrong')
print('asc_raw', 'same' if (d[:, 4] == pic.reshape(-1)).all() else 'differ')
print('asc_geo_err_e6', int(np.abs(d[:, 5] - (pic.reshape(-1) * 0.1 - 90)).max() * 1e6))
lon = d[:, 2].reshape(H, W); lat = d[:, 3].reshape(H, W)
print('lon_east', 'yes' if (np.diff(lon, axis=1) > 0).all() else 'no')
print('lat_south', 'yes' if (np.diff(lat, axis=0) < 0).all() else 'no')
if src.endswith('.pro'):
    # The grid's nodes: column c at 128 + c * 14 / 600 degrees, picture row r at the Mercator ordinate
    # (H - 1 - r) steps above 34 degrees, 500 steps spanning 34..46; the south-west node is the corner itself.
    M = lambda p: np.log(np.tan(np.radians(p) / 2 + np.pi / 4))
    y = M(34.0) + (H - 1 - np.arange(H)) * (M(46.0) - M(34.0)) / H
    elat = np.degrees(2 * np.arctan(np.exp(y)) - np.pi / 2)
    elon = 128 + np.arange(W) * 14.0 / W
    err = max(np.abs(lon - elon[None, :]).max(), np.abs(lat - elat[:, None]).max())
    print('pos_err_e6', int(err * 1e6))
    print('sw_corner', '%.4f %.4f' % (lon[-1, 0], lat[-1, 0]))
else:
    c = (lon[H // 2, W // 2], lat[H // 2, W // 2])
    print('centre_near', 'yes' if abs(c[0] - 135.3) < 0.05 and abs(c[1] - 40.05) < 0.05 else 'no %s' % (c,))
    # A 2900 km swath at 40 N: about 36 degrees of longitude from the first to the last sample.
    span = lon[H // 2, -1] - lon[H // 2, 0]
    print('span_plausible', 'yes' if 30 < span < 42 else 'no %f' % span)
    # Independently, pyorbital's AVHRR geometry (its own SGP4, 55.37 degrees at the outer sample centres, six
    # lines a second from the header's start 04:02:48.667) on the sample's elements: picture row r is file line
    # 399 - r and column c sample 2047 - c. Its sub-scan timing and ellipsoid intersection differ slightly from
    # ours: about 0.35 km near nadir, 1.3 km at the swath's edges; a line off gives 1.1 km more.
    import datetime as dt
    from pyorbital import geoloc, geoloc_instrument_definitions as gid
    tle = open(elements).read().split('\n')
    start = dt.datetime(2012, 12, 11, 4, 2, 48, 667000)
    S = np.array([0, 511, 1023, 1024, 1535, 2047])
    sg = gid.avhrr(H, S, scan_angle=55.37, frequency=1 / 6.0, apply_offset=True)
    times = sg.times(start)
    plon, plat, _ = geoloc.get_lonlatalt(geoloc.compute_pixels((tle[1], tle[2]), sg, times), times)
    plon = np.array(plon).reshape(H, len(S)); plat = np.array(plat).reshape(H, len(S))
    worst = 0.0
    for line in [0, 1, 199, 398, 399]:
        for k, sample in enumerate(S):
            r, c = H - 1 - line, W - 1 - sample
            dlon = (lon[r, c] - plon[line, k]) * np.cos(np.radians(plat[line, k]))
            km = 111.2 * np.hypot(dlon, lat[r, c] - plat[line, k])
            worst = max(worst, km / (1.0 if abs(sample - 1023.5) < 600 else 2.0))
    print('pyorbital_within_tolerance', 'yes' if worst <= 1.0 else 'no %.3f' % worst)
)");
        const std::string size = std::to_string(s.width) + " " + std::to_string(s.height);
        EXPECT_EQ(v["png"], "P " + size);
        EXPECT_EQ(v["indexes"], "same");
        for (const char* ext : {"bmp", "gif", "pcx", "tga", "tif"}) EXPECT_EQ(v[ext], "same") << ext;
        EXPECT_EQ(v["jpg"], "RGB " + size);
        // Quality 80 on a rainbow of sharp cloud edges and full-resolution shores (islets a pixel wide) keeps
        // about 23.8 dB on the grid and 27.5 dB on the swath; the picture moved by one pixel scores 2 to 3 dB
        // less, a miscoloured one far less.
        EXPECT_GE(std::atoi(v["psnr"].c_str()), 22);
        EXPECT_GE(std::atoi(v["psnr_margin"].c_str()), 10) << "tenths of a dB";
        EXPECT_EQ(v["asc_tail"], "crlf");
        EXPECT_EQ(v["asc_header"], "|Line    Pixel   Longitude   Latitude    RAW      GEO|");
        EXPECT_EQ(v["asc_lines"], std::to_string(s.width * s.height));
        EXPECT_EQ(v["asc_order"], "rows");
        EXPECT_EQ(v["asc_raw"], "same");
        EXPECT_LE(std::atoi(v["asc_geo_err_e6"].c_str()), 100);
        EXPECT_EQ(v["lon_east"], "yes");
        EXPECT_EQ(v["lat_south"], "yes");
        if (s.width == 600) {
            EXPECT_LE(std::atoi(v["pos_err_e6"].c_str()), 60);  // four decimals written
            EXPECT_EQ(v["sw_corner"], "128.0000 34.0000");
        } else {
            EXPECT_EQ(v["centre_near"], "yes");
            EXPECT_EQ(v["span_plausible"], "yes");
            EXPECT_EQ(v["pyorbital_within_tolerance"], "yes");
        }
    }
}

// The sample swath at scale 1 with the intermediate coast, a 2-degree grid with labels, the cities and the
// colour bar in degrees Celsius (-20..18 spans the scene's 1..99 % range), against two committed crops, checked
// by eye: Korea's coasts with Pyongyang, Seoul, Incheon, Wonsan and their neighbours, grid lines and their
// labels; and the colour bar with its ticks. Text rendering may move a few pixels between font versions, so a
// small share of pixels may differ.
TEST_F(ConsoleSamplesTest, SampleSwathMatchesGoldenCrops)
{
    WriteIni("g.ini",
             "ConvertPNG_checked=1\nConvertScaleIndex=2\nConvertIDLPalName=RAINBOW\nConvertGridStep=2\n"
             "ConvertLevelUnits=0\nConvertLowLevelValue=-20\nConvertHighLevelValue=18\n");
    fs::copy_file(SampleFile("n19_20121211_0402.avh"), Path("sw.avh"));
    ASSERT_EQ(Run("g.ini sw.avh"), 0);
    EXPECT_EQ(Log(), "");
    auto v = Python("korea = '" + GoldenFile("console_sample_korea.png") + "'; bar = '" +
                    GoldenFile("console_sample_colorbar.png") + "'\n" + R"(
from PIL import Image
import numpy as np
im = Image.open('sw_avh.png')
print('size', im.size[0], im.size[1])
for key, golden, box in [('korea', korea, (0, 0, 500, 300)), ('bar', bar, (2060, 30, 2300, 310))]:
    crop = im.crop(box).convert('RGB')
    crop.save(key + '_crop.png')
    g = Image.open(golden).convert('RGB')
    if g.size != crop.size:
        print(key, 'size', g.size)
        continue
    diff = (np.abs(np.array(crop).astype(int) - np.array(g).astype(int)).sum(axis=2) > 0).mean()
    print(key, int(diff * 1000))
)");
    // 2048 samples + the bar's room at font 48 (larger side over 1920): 2 x 24 + 5 x 48 + 24.
    EXPECT_EQ(v["size"], "2360 400");
    ASSERT_FALSE(v["korea"].empty());
    ASSERT_FALSE(v["bar"].empty());
    EXPECT_LE(std::atoi(v["korea"].c_str()), 5) << v["korea"];
    EXPECT_LE(std::atoi(v["bar"].c_str()), 5) << v["bar"];
}

// Every reading result a console run can meet. Kind detection looks at the same header items the readers check
// first (512 bytes, signature, data type, format; day, month, year and type of file of an old projection), so a
// short header, a bad data type, a bad date or an unknown projection is refused as an unknown kind before any
// reader runs; the readers' own messages for them cannot be reached from here.
TEST_F(ConsoleSamplesTest, ReadingResultsGiveTheirExitCodeAndMessage)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\n") + kPlainImage, "ViewShowEnableVecFile=0\n");
    const char* const unknown = "Can't open file or unknown format.\n";
    struct Case {
        const char* make;  // mkstation options
        const char* name;
        int exitCode;
        const char* log;
    };
    const Case cases[] = {
        {"--kind swath --width 8 --height 4 --break short-header", "shorthdr.avh", 2, unknown},
        {"--kind old --width 8 --height 4 --break short-header", "shorthdr.pro", 2, unknown},
        {"--kind swath --width 8 --height 4 --break bad-data-type", "datatype.avh", 2, unknown},
        {"--kind projection --width 8 --height 4 --break bad-data-type", "datatype.pro", 2, unknown},
        {"--kind old --width 8 --height 4 --break bad-date", "date.pro", 2, unknown},
        {"--kind old --width 8 --height 4 --break unknown-projection", "proj.pro", 2, unknown},
        // A header that passes and a raster that is missing altogether (cut below).
        {"--kind swath --width 8 --height 4", "hdronly.avh", 4, "Read data error.\n"},
        {"--kind projection --width 8 --height 4 --break short-data", "short.pro", 4, "Read data error.\n"},
        {"--kind projection --width 8 --height 4 --break pixel-above-max", "above.pro", 4,
         "Pixel value more than \"\"maxPixelValue\"\" was detected.\n"},
        {"--kind projection --width 8 --height 4 --break negative-max", "neg.pro", 4,
         "MaxPixelValue parameter less then zero.\n"},
        // No significant pixel is a warning only: the file is converted and nothing is logged.
        {"--kind old --width 8 --height 4 --pattern constant --value 0", "zero.pro", 0, ""},
        {"--kind projection --width 8 --height 4 --pattern constant --value -7", "mask.pro", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mkstation(c.make, c.name);
        if (std::string(c.name) == "hdronly.avh") fs::resize_file(Path(c.name), 512);
        EXPECT_EQ(Run("c.ini " + Quote(Path(c.name))), c.exitCode);
        EXPECT_EQ(Log(), c.log);
        std::string base = c.name;
        base[base.find('.')] = '_';
        EXPECT_EQ(Exists(base + ".png"), c.exitCode == 0);
    }
}

}  // namespace
