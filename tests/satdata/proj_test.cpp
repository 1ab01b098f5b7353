// Grid geo converters: positions against PROJ (tests/reference/proj_reference.csv, made with
// `proj +proj=merc +R=1` and `proj +proj=eqc +R=1` under the station's pixel conventions), the truncating
// double form, and grids that cannot be located.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "satdata/ProjGeoCoord.h"
#include "tests/support/TestSupport.h"

namespace {

using Header = std::vector<std::uint8_t>;

// One-channel projection header: degrees, steps in arc seconds, stored as float32.
Header OneChannelGrid(int projection, double west, double south, double lonExtent, double latExtent, double lonStepDeg,
                      double latStepDeg, int rows)
{
    // Every header byte not written below stays zero, so only the projection, row count, bounds,
    // extents and steps vary between grids.
    Header h(512, 0);
    h[0] = 0xFF;
    h[onechannel::kFormat] = 3;
    h[onechannel::kDataType] = 1;
    byteorder::PutU16(h.data(), onechannel::kProjProjection, static_cast<std::uint16_t>(projection));
    byteorder::PutU16(h.data(), onechannel::kProjRows, static_cast<std::uint16_t>(rows));
    byteorder::PutF32(h.data(), onechannel::kProjLonWest, static_cast<float>(west));
    byteorder::PutF32(h.data(), onechannel::kProjLatSouth, static_cast<float>(south));
    byteorder::PutF32(h.data(), onechannel::kProjLonExtent, static_cast<float>(lonExtent));
    byteorder::PutF32(h.data(), onechannel::kProjLatExtent, static_cast<float>(latExtent));
    // The header keeps steps in arc seconds, so a step of 0.1 degree is stored as 360.
    byteorder::PutF32(h.data(), onechannel::kProjLonStep, static_cast<float>(lonStepDeg * 3600.0));
    byteorder::PutF32(h.data(), onechannel::kProjLatStep, static_cast<float>(latStepDeg * 3600.0));
    return h;
}

// Old projection header: bounds and one pixel size in degrees, float32.
Header OldGrid(int typeOfFile, double lonMin, double latMin, double lonMax, double latMax, double pixelSize, int height)
{
    // Unlike the one-channel form, this header takes explicit west, south, east and north bounds
    // and a single pixel size shared by both axes.
    Header h(512, 0);
    h[oldproj::kDay] = 1;
    h[oldproj::kMonth] = 1;
    h[oldproj::kTypeOfFile] = static_cast<std::uint8_t>(typeOfFile);
    byteorder::PutU16(h.data(), oldproj::kHeight, static_cast<std::uint16_t>(height));
    byteorder::PutF32(h.data(), oldproj::kLonMin, static_cast<float>(lonMin));
    byteorder::PutF32(h.data(), oldproj::kLonMax, static_cast<float>(lonMax));
    byteorder::PutF32(h.data(), oldproj::kLatMin, static_cast<float>(latMin));
    byteorder::PutF32(h.data(), oldproj::kLatMax, static_cast<float>(latMax));
    byteorder::PutF32(h.data(), oldproj::kPixelSize, static_cast<float>(pixelSize));
    return h;
}

// Keeps the header bytes together with the converter built from them, for one grid of the
// reference file.
struct RefGrid {
    Header header;
    std::unique_ptr<CBaseGeoCoord> geo;
    int id = 0;
};

// Splits on every comma with no quoting; empty fields in the middle are kept, but a trailing comma
// adds no empty last field.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ',')) f.push_back(item);
    return f;
}

// Text that from_chars cannot parse, such as a leading space or plus sign, leaves the value at 0.
double Num(const std::string& s)
{
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

}  // namespace

// A "grid" row of 11 fields builds a converter, and each following "G" (geo to pixel) or "I"
// (pixel to geo) row of 6 fields is checked against the most recent grid; any other row is
// skipped.
TEST(ProjGeoCoord, MatchesProjOnStationGrids)
{
    std::istringstream in(
        testsupport::ReadTextFile((testsupport::SourceDir() / "tests" / "reference" / "proj_reference.csv").string()));
    std::vector<RefGrid> grids;
    std::string line;
    int forward = 0, inverse = 0;
    double worstPixel = 0, worstDeg = 0;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line);
        if (f.size() == 11 && f[0] == "grid") {
            RefGrid g;
            // Grid fields are id, header kind, projection, west, south, longitude and latitude
            // extents, longitude and latitude steps in degrees, and row count.
            g.id = static_cast<int>(Num(f[1]));
            const int projection = static_cast<int>(Num(f[3]));
            const double west = Num(f[4]), south = Num(f[5]), dlon = Num(f[6]), dlat = Num(f[7]);
            const double slon = Num(f[8]), slat = Num(f[9]);
            const int H = static_cast<int>(Num(f[10]));
            if (f[2] == "header") {
                g.header = OneChannelGrid(projection, west, south, dlon, dlat, slon, slat, H);
                auto geo = CProjGeoCoord::Create(ONE_CHANNEL_HEADER(g.header.data()));
                ASSERT_TRUE(geo) << line;
                g.geo = std::move(geo);
            } else {
                // Projection 1 becomes old file type 6 and any other value type 7; the extents are
                // turned into east and north bounds, and only the longitude step is used as the
                // pixel size.
                g.header = OldGrid(projection == 1 ? 6 : 7, west, south, west + dlon, south + dlat, slon, H);
                auto geo = COldProjGeoCoord::Create(OLD_PROJ_HEADER(g.header.data()));
                ASSERT_TRUE(geo) << line;
                g.geo = std::move(geo);
            }
            grids.push_back(std::move(g));
        } else if (f.size() == 6 && (f[0] == "G" || f[0] == "I")) {
            // A point row before any grid row fails the test here instead of dereferencing an
            // empty vector.
            ASSERT_FALSE(grids.empty());
            CBaseGeoCoord& geo = *grids.back().geo;
            double out[2];
            if (f[0] == "G") {
                // Fields 2 and 3 are longitude and latitude, fields 4 and 5 the expected pixel x
                // and y, checked to within 1e-6 pixel.
                ASSERT_NE(geo.GeoToPixel(out, Num(f[2]), Num(f[3])), nullptr) << line;
                EXPECT_NEAR(out[0], Num(f[4]), 1e-6) << line;
                EXPECT_NEAR(out[1], Num(f[5]), 1e-6) << line;
                worstPixel = std::max({worstPixel, std::fabs(out[0] - Num(f[4])), std::fabs(out[1] - Num(f[5]))});
                ++forward;
            } else {
                // Fields 2 and 3 are an integer column and row; the expected longitude and
                // latitude must match to within 1e-9 degree.
                const int i = static_cast<int>(Num(f[2])), j = static_cast<int>(Num(f[3]));
                ASSERT_NE(geo.PixelToGeo(out, i, j), nullptr) << line;
                EXPECT_NEAR(out[0], Num(f[4]), 1e-9) << line;
                EXPECT_NEAR(out[1], Num(f[5]), 1e-9) << line;
                worstDeg = std::max({worstDeg, std::fabs(out[0] - Num(f[4])), std::fabs(out[1] - Num(f[5]))});
                // The double form at the pixel's top edge (y = j exactly) gives the same node.
                double edge[2];
                // The double overload is called with exact integers, so truncation leaves the same
                // node and the results must be bitwise equal.
                ASSERT_NE(geo.PixelToGeo(edge, static_cast<double>(i), static_cast<double>(j)), nullptr);
                EXPECT_EQ(edge[0], out[0]) << line;
                EXPECT_EQ(edge[1], out[1]) << line;
                ++inverse;
            }
        }
    }
    // Exactly four grids and minimum row counts are required, so a truncated or unreadable
    // reference file fails instead of passing with nothing checked.
    EXPECT_EQ(grids.size(), 4u);
    EXPECT_GT(forward, 150);
    EXPECT_GT(inverse, 20);
    std::printf("PROJ tables: %d forward, %d inverse; worst %.2e px, %.2e deg\n", forward, inverse, worstPixel,
                worstDeg);
}

TEST(ProjGeoCoord, EquidistantExampleGrid)
{
    // West 100, south 30, extents 20 x 10, steps 0.1 degree: 201 x 101 nodes.
    const Header h = OneChannelGrid(2, 100, 30, 20, 10, 0.1, 0.1, 101);
    // With 0.1 degree steps, column 200 lies at 100 + 200 * 0.1 = 120 and row 0 at 30 + (100 - 0)
    // * 0.1 = 40, because rows count southward from the top.
    CProjGeoCoord geo{ONE_CHANNEL_HEADER(h.data())};
    ASSERT_TRUE(geo.IsUsable());
    const double H = 101;
    double out[2];
    // The south-west corner maps to the centre of the bottom-left pixel, (0.5, H - 0.5), not to
    // its corner.
    geo.GeoToPixel(out, 100, 30);
    EXPECT_NEAR(out[0], 0.5, 1e-9);
    EXPECT_NEAR(out[1], H - 0.5, 1e-9);
    geo.PixelToGeo(out, 0, 100);
    EXPECT_NEAR(out[0], 100, 1e-9);
    EXPECT_NEAR(out[1], 30, 1e-9);
    geo.PixelToGeo(out, 200, 0);
    EXPECT_NEAR(out[0], 120, 1e-9);
    EXPECT_NEAR(out[1], 40, 1e-9);
    // A pixel left of the image lies one step west of the western edge.
    geo.PixelToGeo(out, -1, 100);
    EXPECT_NEAR(out[0], 99.9, 1e-9);
}

TEST(ProjGeoCoord, DoubleFormTruncatesToTheNodeBelow)
{
    const Header h = OneChannelGrid(2, 100, 30, 20, 10, 0.1, 0.1, 101);
    CProjGeoCoord geo{ONE_CHANNEL_HEADER(h.data())};
    const int H = 101;
    double a[2], b[2];
    // (0.5, H - 0.5) is the centre of the bottom-left pixel: the same node as the integer form of (0, H - 1).
    geo.PixelToGeo(a, 0.5, H - 0.5);
    geo.PixelToGeo(b, 0, H - 1);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    // (0.5, H - 1.5) lies inside pixel (0, H - 2) but gives the southern node, one row south of the integer form.
    geo.PixelToGeo(a, 0.5, H - 1.5);
    EXPECT_EQ(a[1], b[1]);
    geo.PixelToGeo(b, 0, H - 2);
    EXPECT_NEAR(b[1] - a[1], 0.1, 1e-9);
}

TEST(ProjGeoCoord, MercatorRowsFollowTheOrdinate)
{
    // South 60 with a 20 degree extent spans 60 to 80 degrees; the test expects the grid to be
    // usable even with a row count of zero.
    const Header h = OneChannelGrid(1, 0, 60, 10, 20, 0.1, 0.1, 0);
    CProjGeoCoord geo{ONE_CHANNEL_HEADER(h.data())};
    ASSERT_TRUE(geo.IsUsable());
    double lo[2], hi[2];
    // Near the pole a row spans less latitude.
    geo.GeoToPixel(lo, 0, 60);
    geo.GeoToPixel(hi, 0, 61);
    // y grows southward, so the 60 degree point has the larger y and the difference is positive;
    // at 78 to 79 degrees the Mercator stretch is about cos(60.5) / cos(78.5) = 0.492 / 0.199,
    // roughly 2.5 times as many rows.
    const double rowsSouth = lo[1] - hi[1];
    geo.GeoToPixel(lo, 0, 78);
    geo.GeoToPixel(hi, 0, 79);
    EXPECT_GT(lo[1] - hi[1], 1.5 * rowsSouth);
    // The poles and beyond have no Mercator position.
    EXPECT_EQ(geo.GeoToPixel(lo, 0, 90), nullptr);
    // A refused conversion still writes NaN into both outputs rather than leaving them unchanged.
    EXPECT_TRUE(std::isnan(lo[0]) && std::isnan(lo[1]));
    EXPECT_EQ(geo.GeoToPixel(lo, 0, -90), nullptr);
    EXPECT_EQ(geo.GeoToPixel(lo, 0, 95), nullptr);
}

TEST(ProjGeoCoord, NonFiniteInputHasNoPosition)
{
    const Header h = OneChannelGrid(2, 100, 30, 20, 10, 0.1, 0.1, 101);
    CProjGeoCoord geo{ONE_CHANNEL_HEADER(h.data())};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    double out[2];
    EXPECT_EQ(geo.GeoToPixel(out, nan, 30), nullptr);
    EXPECT_EQ(geo.PixelToGeo(out, nan, 3.0), nullptr);
    EXPECT_EQ(geo.PixelToGeo(out, 1.0, inf), nullptr);
    // A finite but huge column is accepted, so only NaN and infinity are refused.
    EXPECT_EQ(geo.PixelToGeo(out, 1e300, 1.0) == nullptr, false);  // huge but finite: a position far east
    // Extreme integers do not overflow the row count.
    EXPECT_NE(geo.PixelToGeo(out, std::numeric_limits<int>::min(), std::numeric_limits<int>::min()), nullptr);
}

TEST(ProjGeoCoord, RefusesGridsWithoutSteps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case must be refused both by Create and by a directly constructed object, which builds
    // without failing but answers every conversion with nullptr.
    struct Case {
        const char* what;
        int projection;
        double west, south, dlon, dlat, slon, slat;
    } cases[] = {
        {"zero lon step", 2, 100, 30, 20, 10, 0, 0.1},
        {"zero lat step", 1, 100, 30, 20, 10, 0.1, 0},
        {"negative step", 2, 100, 30, 20, 10, -0.1, 0.1},
        {"zero extent", 2, 100, 30, 0, 10, 0.1, 0.1},
        {"negative extent", 1, 100, 30, 20, -10, 0.1, 0.1},
        {"step above twice the extent", 2, 100, 30, 20, 0.01, 0.1, 0.1},
        {"NaN bound", 2, nan, 30, 20, 10, 0.1, 0.1},
        {"Mercator to the pole", 1, 100, 80, 20, 10, 0.1, 0.1},
    };
    for (const Case& c : cases) {
        const Header h = OneChannelGrid(c.projection, c.west, c.south, c.dlon, c.dlat, c.slon, c.slat, 101);
        EXPECT_EQ(CProjGeoCoord::Create(ONE_CHANNEL_HEADER(h.data())), nullptr) << c.what;
        CProjGeoCoord geo{ONE_CHANNEL_HEADER(h.data())};
        double out[2];
        EXPECT_EQ(geo.PixelToGeo(out, 1, 1), nullptr) << c.what;
        EXPECT_EQ(geo.GeoToPixel(out, 110, 35), nullptr) << c.what;
    }
    const Header old = OldGrid(7, 140, 35, 130, 45, 0.05, 100);  // east bound west of the west bound
    EXPECT_EQ(COldProjGeoCoord::Create(OLD_PROJ_HEADER(old.data())), nullptr);
    // A pixel size of zero gives no step, so this grid is refused as well.
    const Header zero = OldGrid(6, 130, 35, 140, 45, 0, 100);
    EXPECT_EQ(COldProjGeoCoord::Create(OLD_PROJ_HEADER(zero.data())), nullptr);
}
