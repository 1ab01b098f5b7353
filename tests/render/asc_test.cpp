// The ASC text grid: number formatting against the C library's printf, whole files of each data-file kind,
// regions, line ends, files without calibration and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "render/AscFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
#include "satdata/SwathGeoCoord.h"
#include "tests/satdata/swath_fixture.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Printf(const char* format, double v)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, v);
    return std::string(buf, static_cast<std::size_t>(n));
}

// AscFormatFixed4's return value is taken as the number of characters it wrote into buf, so the
// buffer must be large enough for the longest fixed text, the same 315 characters as under printf.
std::string Fixed4(double v)
{
    char buf[512];
    return std::string(buf, AscFormatFixed4(buf, v));
}

// Same wrapping for AscFormatGeneral: the returned count becomes the string length, so no
// terminator is needed.
std::string General(double v)
{
    char buf[512];
    return std::string(buf, AscFormatGeneral(buf, v));
}

// ---- Number formatting --------------------------------------------------------------------------------------

TEST(AscFormat, FixedAndGeneralMatchPrintfOnEdgeValues)
{
    // Values on both sides of each printf switch. %g goes to exponent form once the exponent
    // reaches 6 (999999.5 rounds up to 1e+06) or falls below -4 (0.00001 gives 1e-05, 0.0001 stays
    // 0.0001). Values such as 0.00005 are not exact in binary, so they round by the stored value
    // rather than by the decimal text.
    const double values[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.5,
        0.00005,
        -0.00005,
        0.00004999,
        1.00005,
        0.12345,
        0.12355,
        2.5e-5,
        -2.5e-5,
        0.03125,
        0.09375,
        -0.03125,
        0.15625,  // exact binary ties: printf rounds them to even
        131.88405,
        179.99995,
        -179.99995,
        359.99995,
        89.99999,
        -90.0,
        43.11805,
        999999.99995,
        1e6,
        -1e6 + 0.00005,
        123456789.123456,
        4503599627370495.5,
        1e15,
        1e16,
        1e22,
        1e300,
        -1e300,
        DBL_MAX,
        -DBL_MAX,
        1e-300,
        -1e-300,
        5e-324,
        DBL_MIN,
        999999.5,
        9999995.0,
        0.0001,
        0.00001,
        100000.0,
        1234567.0,
        15.625,
        -37.5,
        2.5,
        1e-5,
        0.1 + 0.2,
    };
    // Each value is checked under both formats, and the streamed v names the input that failed.
    for (double v : values) {
        EXPECT_EQ(Fixed4(v), Printf("%.4f", v)) << v;
        EXPECT_EQ(General(v), Printf("%g", v)) << v;
    }
}

// The fixed seed makes any failure reproducible. The four streams, chosen by i % 4, alternate
// plain geographic values, near-ties at the fourth decimal, near-ties at the second decimal and
// arbitrary bit patterns.
TEST(AscFormat, FixedAndGeneralMatchPrintfOnRandomValues)
{
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> geo(-400.0, 400.0);
    // ±4000000 ten-thousandths is ±400.0, matching the geo range. Scaled by 0.01 instead, it
    // reaches ±40000.
    std::uniform_int_distribution<int> tenThousandths(-4000000, 4000000);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 200000; ++i) {
        double v;
        switch (i % 4) {
        case 0: v = geo(rng); break;
        // A multiple of 0.0001 plus 0.00005 lands just above or just below the half in binary. The
        // formatter must round the way the exact binary value says, as printf does.
        case 1: v = tenThousandths(rng) / 10000.0 + 0.00005; break;  // next to a half at the fourth decimal
        case 2: v = tenThousandths(rng) * 0.01 + 0.005; break;       // next to a half at the second decimal
        default: {
            // Raw bit patterns reach subnormals and huge exponents. NaN and infinity are replaced
            // with 1.5 because their texts are checked in their own test.
            const std::uint64_t b = bits(rng);
            std::memcpy(&v, &b, sizeof v);
            if (!std::isfinite(v)) v = 1.5;
        }
        }
        // ASSERT stops at the first mismatch, so a broken formatter reports one value instead of
        // thousands.
        ASSERT_EQ(Fixed4(v), Printf("%.4f", v)) << v;
        ASSERT_EQ(General(v), Printf("%g", v)) << v;
    }
}

// The sign of a NaN is dropped, so -nan must also read "nan". Infinity keeps its minus sign.
TEST(AscFormat, NonFiniteValuesHaveFixedTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double v;
        const char* text;
    } cases[] = {{nan, "nan"}, {-nan, "nan"}, {inf, "inf"}, {-inf, "-inf"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Fixed4(c.v), c.text);
        EXPECT_EQ(General(c.v), c.text);
    }
}

// has selects the last column: %g of phys when true, the literal "(null)" when false. Field widths
// are minimums, so in the fourth case 1e7 under %-11.4f gives 13 characters and pushes the later
// columns right rather than being cut.
TEST(AscFormat, LineMatchesPrintfFormats)
{
    const struct {
        long line, pixel;
        double lon, lat;
        long raw;
        bool has;
        double phys;
    } cases[] = {
        {1, 1, 131.88404, 43.11805, 512, true, 15.62},
        {12, 2048, -179.99995, -0.00001, -7, false, 0.0},
        {6000, 1, 0.0, -0.0, 0, true, -0.0},
        {12345678, 123456789, 1e7, -1234.56789, -32768, true, 1e-5},  // wider than the fields
        {7, 7, 7.0, 7.0, 32767, true, 327.67},
    };
    for (const auto& c : cases) {
        // 2048 bytes hold a line even with all fields over their widths.
        char buf[2048];
        const std::string got(buf, AscFormatLine(buf, c.line, c.pixel, c.lon, c.lat, c.raw, c.has, c.phys));
        char want[2048];
        const int n = c.has ? std::snprintf(want, sizeof want, "%-7li %-7li %-11.4f %-11.4f %-8li %g\r\n", c.line,
                                            c.pixel, c.lon, c.lat, c.raw, c.phys)
                            : std::snprintf(want, sizeof want, "%-7li %-7li %-11.4f %-11.4f %-8li (null)\r\n", c.line,
                                            c.pixel, c.lon, c.lat, c.raw);
        EXPECT_EQ(got, std::string(want, static_cast<std::size_t>(n)));
    }
}

// ---- Whole files ----------------------------------------------------------------------------------------

struct Fixture {
    // Members are destroyed in reverse order, so geo goes before file, and file before bytes.
    std::vector<std::uint8_t> bytes;
    std::unique_ptr<CNOAADataFile> file;
    std::unique_ptr<CBaseGeoCoord> geo;
};

Fixture Load(const STATION_FILE_SPEC& spec)
{
    // Builds the station file's bytes, creates a data file of the spec's kind and loads it from
    // memory. It accepts OK or NO_SIGNIFICANT_PIXELS. The geo-coordinate class is picked by kind:
    // swath and projection read the one-channel header, and any other kind is cast to
    // COldNOAAProj. Only EXPECT is used, so a failed load still returns, and callers check f.geo
    // themselves.
    Fixture f;
    f.bytes = BuildStationFile(spec);
    f.file.reset(CreateDataFile(spec.kind));
    const int result = f.file->LoadFromMemory(f.bytes.data(), f.bytes.size(), "fixture.dat");
    EXPECT_TRUE(result == DATA_FILE_OK || result == DATA_FILE_NO_SIGNIFICANT_PIXELS) << result;
    if (spec.kind == DATA_KIND_SWATH) {
        f.geo = COneChannelGeoCoord::Create(static_cast<COneChannelDataFile&>(*f.file).Header());
    } else if (spec.kind == DATA_KIND_PROJECTION) {
        f.geo = CProjGeoCoord::Create(static_cast<COneChannelDataFile&>(*f.file).Header());
    } else {
        f.geo = COldProjGeoCoord::Create(static_cast<COldNOAAProj&>(*f.file).Header());
    }
    EXPECT_TRUE(f.geo);
    return f;
}

// The file as printf writes it, rows y0..y1-1 and columns x0..x1-1.
std::string Expected(CNOAADataFile& file, CBaseGeoCoord& geo, int x0, int y0, int x1, int y1)
{
    // The header line comes first, followed by one line per pixel, row by row and left to right
    // within a row.
    std::string text = "Line    Pixel   Longitude   Latitude    RAW      GEO\r\n";
    for (int r = y0; r < y1; ++r) {
        for (int c = x0; c < x1; ++c) {
            double g[2];
            geo.PixelToGeo(g, c, r);
            // The raster is row-major: pixel (c, r) is at r * width + c.
            const std::int16_t raw = file.m_pData[static_cast<std::size_t>(r) * file.m_nWidth + c];
            double phys = 0.0;
            // The conversion result, not the raw value, decides between %g and (null). Line and
            // pixel numbers count from 1 at the region's corner.
            const int result = file.RawToPhysical(&raw, &phys);
            char line[512];
            const int n = result == CONVERT_OK
                              ? std::snprintf(line, sizeof line, "%-7li %-7li %-11.4f %-11.4f %-8li %g\r\n",
                                              long{r - y0 + 1}, long{c - x0 + 1}, g[0], g[1], long{raw}, phys)
                              : std::snprintf(line, sizeof line, "%-7li %-7li %-11.4f %-11.4f %-8li (null)\r\n",
                                              long{r - y0 + 1}, long{c - x0 + 1}, g[0], g[1], long{raw});
            text.append(line, static_cast<std::size_t>(n));
        }
    }
    return text;
}

STATION_FILE_SPEC Projection(int kind)
{
    // 9 x 11 gives 99 pixels, the line count checked in the calibration test. Only the old
    // projection kind is given the ramp pattern.
    STATION_FILE_SPEC s;
    s.kind = kind;
    s.width = 9;
    s.height = 11;
    s.maxPixelValue = 1023;
    if (kind == DATA_KIND_OLD_PROJECTION) s.pattern = PATTERN_RAMP;
    return s;
}

TEST(AscFile, WholeFileOfEachKindMatchesPrintf)
{
    STATION_FILE_SPEC swath = swathfixture::Noaa19Swath(6, false, swathfixture::kDescendingStartMs);
    // The swath spec is widened to 2048 but left out of specs. It is written separately over a
    // band.
    swath.width = 2048;
    const STATION_FILE_SPEC specs[] = {Projection(DATA_KIND_PROJECTION), Projection(DATA_KIND_OLD_PROJECTION)};
    testsupport::TempDir dir;
    for (const auto& spec : specs) {
        Fixture f = Load(spec);
        ASSERT_TRUE(f.geo);
        const std::string path = dir.File("whole.asc");
        // A region of all zeros writes the whole raster.
        ASSERT_EQ(WriteAscFile(path, f.file.get(), f.geo.get(), 0, 0, 0, 0), 0);
        EXPECT_EQ(testsupport::ReadTextFile(path), Expected(*f.file, *f.geo, 0, 0, spec.width, spec.height))
            << "kind " << spec.kind;
    }
    // The swath, over a band of columns across its middle (the whole of it is the benchmark's business).
    Fixture f = Load(swath);
    ASSERT_TRUE(f.geo);
    const std::string path = dir.File("swath.asc");
    ASC_PARAMS asc;
    asc.dataFile = f.file.get();
    asc.geoCoord = f.geo.get();
    // right and bottom are inclusive: columns 1000..1099 and rows 1..4 give Expected's
    // end-exclusive 1100 and 5, 100 x 4 = 400 lines.
    asc.left = 1000;
    asc.top = 1;
    asc.right = 1099;
    asc.bottom = 4;
    ASSERT_EQ(WriteAscFile(path, asc), 0);
    const std::string text = testsupport::ReadTextFile(path);
    EXPECT_EQ(text, Expected(*f.file, *f.geo, 1000, 1, 1100, 5));
    EXPECT_EQ(text.find("nan"), std::string::npos);  // every pixel of the band has a position
}

TEST(AscFile, RegionsAreClippedAndNumberedFromTheirCorner)
{
    Fixture f = Load(Projection(DATA_KIND_PROJECTION));  // 9 x 11
    ASSERT_TRUE(f.geo);
    testsupport::TempDir dir;
    const struct {
        int left, top, right, bottom;
        int x0, y0, x1, y1;  // the pixels written; x1 <= x0 for none
    } cases[] = {
        {5, 7, 6, 7, 5, 7, 7, 8},       // two pixels of row 7: line 1, pixels 1 and 2
        {0, 0, 0, 0, 0, 0, 9, 11},      // whole raster
        {8, 10, 8, 10, 8, 10, 9, 11},   // the last pixel alone
        {-3, -2, 2, 1, 0, 0, 3, 2},     // reaching out over the top-left corner
        {7, 9, 100, 100, 7, 9, 9, 11},  // reaching out over the bottom-right corner
        {9, 0, 12, 3, 0, 0, 0, 0},      // right of the raster: nothing
        {4, 4, 3, 5, 0, 0, 0, 0},       // right before left: nothing
        {0, -5, 3, -1, 0, 0, 0, 0},     // above the raster
    };
    // Each case writes its own file, and region0 is read again below.
    int i = 0;
    for (const auto& c : cases) {
        const std::string path = dir.File("region" + std::to_string(i++) + ".asc");
        const int result = WriteAscFile(path, f.file.get(), f.geo.get(), c.left, c.top, c.right, c.bottom);
        // A region with no pixels must return 1 and leave no file behind.
        if (c.x1 <= c.x0) {
            EXPECT_EQ(result, 1) << c.left << "," << c.top << "," << c.right << "," << c.bottom;
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        ASSERT_EQ(result, 0);
        EXPECT_EQ(testsupport::ReadTextFile(path), Expected(*f.file, *f.geo, c.x0, c.y0, c.x1, c.y1))
            << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
    // The first example spelled out.
    const std::string text = testsupport::ReadTextFile(dir.File("region0.asc"));
    // The header with its CRLF is 54 characters, so 60 requires data after it.
    ASSERT_GE(text.size(), 60u);
    // l1 is the start of the first data line.
    const std::size_t l1 = text.find("\r\n") + 2;
    // Region (5,7) is numbered from 1: "1" padded to 7, then a space, for both line and pixel, 16
    // characters.
    EXPECT_EQ(text.substr(l1, 16), "1       1       ");
    const std::size_t l2 = text.find("\r\n", l1) + 2;
    EXPECT_EQ(text.substr(l2, 16), "1       2       ");
    // The second line's CRLF ends the file, so exactly two data lines were written.
    EXPECT_EQ(text.find("\r\n", l2) + 2, text.size());
}

TEST(AscFile, PhysicalValueOnlyWhereTheFileGivesOne)
{
    testsupport::TempDir dir;
    // Without calibration every line ends with (null).
    STATION_FILE_SPEC plain = Projection(DATA_KIND_PROJECTION);
    plain.calibrated = false;
    Fixture f = Load(plain);
    ASSERT_TRUE(f.geo);
    ASSERT_EQ(WriteAscFile(dir.File("plain.asc"), f.file.get(), f.geo.get(), 0, 0, 0, 0), 0);
    const std::string text = testsupport::ReadTextFile(dir.File("plain.asc"));
    std::size_t lines = 0;
    // p steps from line start to line start. The six characters before each CRLF must be "(null)".
    // The last step lands on text.size() and ends the loop.
    for (std::size_t p = text.find("\r\n") + 2; p < text.size(); p = text.find("\r\n", p) + 2, ++lines) {
        EXPECT_EQ(text.substr(text.find("\r\n", p) - 6, 6), "(null)");
    }
    // 9 x 11 = 99 data lines.
    EXPECT_EQ(lines, 99u);

    // Calibrated, with mask codes (below 0) and a value above the file's maximum: those get (null).
    STATION_FILE_SPEC masked = Projection(DATA_KIND_PROJECTION);
    masked.pattern = PATTERN_CHECKER;
    masked.value = 600;
    masked.maskValue = -7;
    masked.maxPixelValue = 1023;
    // The samples are generated from the spec, then sample 1 is overwritten with a second negative
    // mask code.
    masked.samples = MakeStationSamples(masked);
    masked.samples[1] = -2;
    Fixture m = Load(masked);
    ASSERT_TRUE(m.geo);
    // With the maximum at 599, the 600s at columns 0 and 2 fall out of range, as column 1 already
    // does.
    m.file->m_nMaxPixelValue = 599;  // 600 is now above the maximum: out of range though calibrated
    ASSERT_EQ(WriteAscFile(dir.File("masked.asc"), m.file.get(), m.geo.get(), 0, 0, 2, 0), 0);
    const std::string mt = testsupport::ReadTextFile(dir.File("masked.asc"));
    EXPECT_EQ(mt, Expected(*m.file, *m.geo, 0, 0, 3, 1));
    // Only "(null)" contains '(': numbers and the header have none, so the count of '(' is the
    // number of null lines.
    EXPECT_EQ(std::count(mt.begin(), mt.end(), '('), 3);  // (null) on all three
    m.file->m_nMaxPixelValue = 1023;
    ASSERT_EQ(WriteAscFile(dir.File("masked2.asc"), m.file.get(), m.geo.get(), 0, 0, 2, 0), 0);
    const std::string mt2 = testsupport::ReadTextFile(dir.File("masked2.asc"));
    EXPECT_EQ(mt2, Expected(*m.file, *m.geo, 0, 0, 3, 1));
    EXPECT_EQ(std::count(mt2.begin(), mt2.end(), '('), 1);  // only the mask code at column 1
}

// Column 0 has no position, as NoGeoPosition gives it. Every other column gets -0.0 and 1e7, to
// check the sign of negative zero and a latitude wider than its field.
class NoPosition : public CBaseGeoCoord {
public:
    double* GeoToPixel(double out[2], double, double) override { return NoGeoPosition(out); }
    double* PixelToGeo(double out[2], int x, int) override
    {
        // The test expects the writer to print "nan" for both coordinates of this pixel.
        if (x == 0) return NoGeoPosition(out);
        out[0] = -0.0;
        out[1] = 1e7;
        return out;
    }
    double* PixelToGeo(double out[2], double, double) override { return NoGeoPosition(out); }
};

TEST(AscFile, PixelWithoutPositionWritesNan)
{
    Fixture f = Load(Projection(DATA_KIND_PROJECTION));
    NoPosition geo;
    testsupport::TempDir dir;
    ASSERT_EQ(WriteAscFile(dir.File("nan.asc"), f.file.get(), &geo, 0, 0, 1, 0), 0);
    const std::string text = testsupport::ReadTextFile(dir.File("nan.asc"));
    char raw0[32], raw1[32];
    // The raw field and the physical value are built the same way the writer should build them.
    std::snprintf(raw0, sizeof raw0, "%-8li", long{f.file->m_pData[0]});
    std::snprintf(raw1, sizeof raw1, "%-8li", long{f.file->m_pData[1]});
    double p0 = 0, p1 = 0;
    f.file->RawToPhysical(&f.file->m_pData[0], &p0);
    f.file->RawToPhysical(&f.file->m_pData[1], &p1);
    // "-0.0000" keeps printf's minus sign on negative zero. "10000000.0000" is 13 characters, past
    // the width of 11, so only the single separator space follows it.
    EXPECT_EQ(text, std::string(ASC_HEADER_LINE) + "1       1       nan         nan         " + raw0 + " " +
                        Printf("%g", p0) + "\r\n" + "1       2       -0.0000     10000000.0000 " + raw1 + " " +
                        Printf("%g", p1) + "\r\n");
}

TEST(AscFile, FailuresAreReported)
{
    Fixture f = Load(Projection(DATA_KIND_PROJECTION));
    ASSERT_TRUE(f.geo);
    testsupport::TempDir dir;
    // A device that takes nothing: the write (or the close's flush) fails.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(WriteAscFile("/dev/full", f.file.get(), f.geo.get(), 0, 0, 0, 0), 1);  // at the close
        STATION_FILE_SPEC big = Projection(DATA_KIND_PROJECTION);
        // 200 x 200 = 40000 lines at roughly 60 characters each.
        big.width = 200;
        big.height = 200;  // some 2.4 MB of text: the buffer fills and is written before the end
        Fixture b = Load(big);
        ASSERT_TRUE(b.geo);
        EXPECT_EQ(WriteAscFile("/dev/full", b.file.get(), b.geo.get(), 0, 0, 0, 0), 1);
    }
    // A path through a folder that does not exist, and a path that is itself a folder, both fail
    // to open and return 1.
    EXPECT_EQ(WriteAscFile(dir.File("no/such/folder/x.asc"), f.file.get(), f.geo.get(), 0, 0, 0, 0), 1);
    EXPECT_EQ(WriteAscFile(dir.Path().string(), f.file.get(), f.geo.get(), 0, 0, 0, 0), 1);  // a folder
    EXPECT_EQ(WriteAscFile(dir.File("nogeo.asc"), f.file.get(), nullptr, 0, 0, 0, 0), 1);
    EXPECT_EQ(WriteAscFile(dir.File("nofile.asc"), nullptr, f.geo.get(), 0, 0, 0, 0), 1);
    // Missing inputs are rejected without a file being created.
    EXPECT_FALSE(std::filesystem::exists(dir.File("nogeo.asc")));
    // A default ASC_PARAMS is expected to fail, returning 1.
    ASC_PARAMS empty;
    EXPECT_EQ(WriteAscFile(dir.File("empty.asc"), empty), 1);
}

}  // namespace
