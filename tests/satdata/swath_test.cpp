// The swath converter's exact properties on a realistic NOAA-19 pass: nadir under the satellite, a
// symmetric scan, pixel -> position -> pixel, the ascending turn, corrections, searches that find nothing,
// and element sets that cannot be located.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "satdata/SwathGeoCoord.h"
#include "tests/satdata/swath_fixture.h"

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr int kLines = 1200;

struct Swath {
    std::vector<std::uint8_t> header;
    std::unique_ptr<COneChannelGeoCoord> geo;
};

Swath Make(const STATION_FILE_SPEC& desc)
{
    Swath s;
    s.header = BuildStationHeader(desc);
    s.geo = std::make_unique<COneChannelGeoCoord>(ONE_CHANNEL_HEADER(s.header.data()));
    return s;
}

Swath Descending() { return Make(swathfixture::Noaa19Swath(kLines, false, swathfixture::kDescendingStartMs)); }
Swath Ascending() { return Make(swathfixture::Noaa19Swath(kLines, true, swathfixture::kAscendingStartMs)); }

double DistanceKm(const double a[2], const double b[2])
{
    const double c = std::sin(a[1] * kDeg) * std::sin(b[1] * kDeg) +
                     std::cos(a[1] * kDeg) * std::cos(b[1] * kDeg) * std::cos((a[0] - b[0]) * kDeg);
    return 6371.0 * std::acos(std::fmin(1.0, std::fmax(-1.0, c)));
}

}  // namespace

TEST(Swath, NadirLiesUnderTheSatellite)
{
    Swath s = Descending();
    ASSERT_TRUE(s.geo->IsUsable());
    SCAN_MODEL& m = s.geo->m_Scan;
    constexpr double a2 = 40680631.59076899, b2 = 40408299.98408706;
    for (double v : {0.5, 333.25, 1199.5}) {
        SetScanLine(m, v);
        double lon = 0, lat = 0;
        ASSERT_TRUE(ScanPixelToGeo(1024.0, m, lon, lat));
        // The point of the ellipsoid on the line from the satellite to the earth's centre.
        const double k = 1.0 / std::sqrt((m.P[0] * m.P[0] + m.P[1] * m.P[1]) / a2 + m.P[2] * m.P[2] / b2);
        const double X[3] = {m.P[0] * k, m.P[1] * k, m.P[2] * k};
        const double xe = m.cosG * X[0] + m.sinG * X[1];
        const double ye = m.cosG * X[1] - m.sinG * X[0];
        EXPECT_NEAR(lon, std::atan2(ye, xe), 1e-12);
        EXPECT_NEAR(lat, std::atan2(X[2], std::hypot(xe, ye) * 0.99330562000986), 1e-12);
    }
}

TEST(Swath, ScanIsSymmetricAboutTheNadir)
{
    // Seen from the satellite, the ground points of samples k either side of the centre lie at the scan angle
    // maxAngle / 1023.5 * k from the nadir ray, the first and last sample centres at the maximum angle.
    Swath s = Descending();
    SCAN_MODEL& m = s.geo->m_Scan;
    constexpr double a = 6378.137, e2 = 0.00669437999014;
    constexpr double a2 = 40680631.59076899, b2 = 40408299.98408706;
    double worst = 0;
    for (double v : {0.5, 600.5, 1199.5}) {
        SetScanLine(m, v);
        const double pn = std::sqrt(m.P[0] * m.P[0] + m.P[1] * m.P[1] + m.P[2] * m.P[2]);
        for (double k : {0.5, 10.5, 200.5, 700.5, 1023.5}) {
            for (double u : {1024.0 - k, 1024.0 + k}) {
                double lon = 0, lat = 0;
                ASSERT_TRUE(ScanPixelToGeo(u, m, lon, lat));
                // The ground point back in the inertial frame, on the ellipsoid.
                const double N = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
                const double xe = N * std::cos(lat) * std::cos(lon), ye = N * std::cos(lat) * std::sin(lon);
                const double X[3] = {m.cosG * xe - m.sinG * ye, m.sinG * xe + m.cosG * ye,
                                     N * (1 - e2) * std::sin(lat)};
                EXPECT_NEAR((X[0] * X[0] + X[1] * X[1]) / a2 + X[2] * X[2] / b2, 1.0, 1e-10);
                const double d[3] = {X[0] - m.P[0], X[1] - m.P[1], X[2] - m.P[2]};
                const double dn = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const double angle = std::acos(-(d[0] * m.P[0] + d[1] * m.P[1] + d[2] * m.P[2]) / (dn * pn));
                const double expected = m.maxAngle / 1023.5 * k;
                worst = std::max(worst, std::fabs(angle - expected));
                EXPECT_NEAR(angle, expected, 1e-9) << "line " << v << " u " << u;
            }
        }
    }
    EXPECT_DOUBLE_EQ(m.maxAngle / 1023.5 * 1023.5, 0.9664123687741621);
    std::printf("scan angles: worst difference %.2e rad\n", worst);
}

TEST(Swath, PixelToPositionToPixelAddsHalfAPixel)
{
    for (bool ascending : {false, true}) {
        Swath s = ascending ? Ascending() : Descending();
        double worst = 0;
        for (double y : {1.0, 1.25, 300.5, 599.9, 1000.0, 1198.0}) {
            for (double x : {0.5, 3.0, 511.75, 1023.5, 1024.0, 1500.25, 2047.5}) {
                double geo[2], pix[2];
                ASSERT_NE(s.geo->PixelToGeo(geo, x, y), nullptr);
                ASSERT_NE(s.geo->GeoToPixel(pix, geo[0], geo[1]), nullptr) << x << " " << y;
                worst = std::max({worst, std::fabs(pix[0] - (x + 0.5)), std::fabs(pix[1] - (y + 0.5))});
                // The search's earth radius is the station's first-order formula, some 35 m high at mid
                // latitudes: off the nadir that moves the column by up to 0.02 pixel.
                EXPECT_NEAR(pix[0], x + 0.5, 0.03) << x << " " << y;
                EXPECT_NEAR(pix[1], y + 0.5, 0.002) << x << " " << y;
            }
        }
        // The integer form locates the pixel's centre, which comes back one whole pixel right and down.
        double geo[2], pix[2];
        s.geo->PixelToGeo(geo, 700, 400);
        s.geo->GeoToPixel(pix, geo[0], geo[1]);
        EXPECT_NEAR(pix[0], 701.0, 0.03);
        EXPECT_NEAR(pix[1], 401.0, 0.002);
        std::printf("%s: worst round trip error %.2e pixel\n", ascending ? "ascending" : "descending", worst);
    }
}

TEST(Swath, AscendingPassIsTurned)
{
    // The same pass flagged ascending and descending: the turned image's last pixel is the first scan sample.
    STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, true, swathfixture::kAscendingStartMs);
    Swath up = Make(desc);
    desc.ascending = false;
    Swath down = Make(desc);
    double a[2], b[2];
    up.geo->PixelToGeo(a, 2047, kLines - 1);
    down.geo->PixelToGeo(b, 0, 0);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(up.geo->m_Scan.line, 0.5);
    up.geo->PixelToGeo(a, 10.25, 20.5);
    down.geo->PixelToGeo(b, 2048 - 10.25, kLines - 20.5);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    // An ascending pass runs north: the turned image has north at the top.
    double top[2], bottom[2];
    up.geo->PixelToGeo(top, 1024, 0);
    up.geo->PixelToGeo(bottom, 1024, kLines - 1);
    EXPECT_GT(top[1], bottom[1]);
}

TEST(Swath, RowsMoveSouthOnADescendingPassAndColumnsCrossTheTrack)
{
    Swath s = Descending();
    double a[2], b[2], c[2];
    s.geo->PixelToGeo(a, 1024, 0);
    s.geo->PixelToGeo(b, 1024, kLines - 1);
    EXPECT_GT(a[1], b[1]);
    // One line is about 1.1 km along the track; neighbouring nadir samples, 0.944 mrad apart seen from
    // some 860 km, about 0.81 km.
    s.geo->PixelToGeo(c, 1024, 1);
    EXPECT_NEAR(DistanceKm(a, c), 1.1, 0.1);
    s.geo->PixelToGeo(c, 1025, 0);
    EXPECT_NEAR(DistanceKm(a, c), 0.81, 0.05);
}

TEST(Swath, PointsOutsideTheSwathAreNotFound)
{
    Swath s = Descending();
    double centre[2], out[2];
    ASSERT_NE(s.geo->PixelToGeo(centre, 1024, 600), nullptr);
    struct Case {
        const char* what;
        double lon, lat;
    } cases[] = {
        {"behind the first line", centre[0], centre[1] + 15.0},
        {"ahead of the last line", centre[0], centre[1] - 15.0},
        {"beyond the last sample", centre[0] + 25.0, centre[1]},
        {"on the far side of the earth", centre[0] - 180.0, -centre[1]},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 10.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(s.geo->GeoToPixel(out, c.lon, c.lat), nullptr) << c.what;
        EXPECT_EQ(out[0], -1.0) << c.what;
        EXPECT_EQ(out[1], -1.0) << c.what;
    }
    // A ray turned away from the earth has no position.
    EXPECT_EQ(s.geo->PixelToGeo(out, -3000, 10), nullptr);
    EXPECT_TRUE(std::isnan(out[0]));
    EXPECT_EQ(s.geo->PixelToGeo(out, std::numeric_limits<double>::infinity(), 10.0), nullptr);
    // Line value -1 (one line before the pass) is located like any other, even as the first request.
    Swath fresh = Descending();
    ASSERT_NE(fresh.geo->PixelToGeo(out, 1024.0, -1.0), nullptr);
    EXPECT_GT(out[1], centre[1]);
    // Extreme integer pixels neither overflow nor crash.
    s.geo->PixelToGeo(out, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

TEST(Swath, CorrectionKindsPickModelAndClockShift)
{
    struct Case {
        int kind;
        int selector;
        bool shifted;
    } cases[] = {{0, 0, false}, {1, 1, true}, {2, 0, true}, {3, 0, false}};
    for (const Case& c : cases) {
        STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, false, swathfixture::kDescendingStartMs);
        desc.correctionKind = c.kind;
        desc.clockOffsetA = 500;
        desc.clockOffsetB = 364;
        Swath s = Make(desc);
        ASSERT_TRUE(s.geo->IsUsable()) << c.kind;
        const double day = s.geo->m_Pass.day;
        EXPECT_EQ(s.geo->m_Scan.orbit.selector, c.selector) << c.kind;
        EXPECT_DOUBLE_EQ(s.geo->m_Scan.orbit.day, c.shifted ? day + 0.864 / 86400.0 : day) << c.kind;
    }
}

TEST(Swath, RollTurnsTheScanByItsAngle)
{
    STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, false, swathfixture::kDescendingStartMs);
    Swath plain = Make(desc);
    desc.correctionKind = 3;
    desc.attitudeRoll = 0.9664123687741621 / 1023.5;  // one sample
    Swath rolled = Make(desc);
    double a[2], b[2];
    for (double x : {100.5, 1024.0, 1900.5}) {
        rolled.geo->PixelToGeo(a, x, 300.5);
        plain.geo->PixelToGeo(b, x + 1.0, 300.5);
        EXPECT_LT(DistanceKm(a, b), 0.05) << x;
    }
}

TEST(Swath, PassStartingAtNewYearBuildsItsTableInTheOldYear)
{
    STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, false, 100);
    desc.year = 2013;
    desc.dayOfYear = 1;
    Swath s = Make(desc);
    ASSERT_TRUE(s.geo->IsUsable());
    const double start = 366.0 + 100.0 / 86400000.0 - 1.0 / 518400.0;  // 2012 is a leap year
    EXPECT_NEAR(s.geo->m_Table.gst0, GreenwichAngle(2012, start), 1e-12);
    double geo[2], pix[2];
    ASSERT_NE(s.geo->PixelToGeo(geo, 900.0, 2.0), nullptr);
    ASSERT_NE(s.geo->GeoToPixel(pix, geo[0], geo[1]), nullptr);
    EXPECT_NEAR(pix[1], 2.5, 0.01);
}

TEST(Swath, WidthOtherThan2048KeepsTheScanGeometry)
{
    STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, false, swathfixture::kDescendingStartMs);
    Swath full = Make(desc);
    desc.width = 1024;
    Swath half = Make(desc);
    double a[2], b[2];
    full.geo->PixelToGeo(a, 300, 40);
    half.geo->PixelToGeo(b, 300, 40);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(Swath, ElementsThatCannotPropagateGiveNoConverter)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double meanMotion, eccentricity, bstar;
    } cases[] = {
        {"zero mean motion", 0.0, 0.001, 1e-4}, {"negative mean motion", -0.06, 0.001, 1e-4},
        {"eccentricity 1", 0.0616, 1.0, 1e-4},  {"negative eccentricity", 0.0616, -0.01, 1e-4},
        {"NaN drag", 0.0616, 0.001, nan},       {"orbit inside the earth", 0.2, 0.001, 1e-4},
    };
    for (const Case& c : cases) {
        STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, false, swathfixture::kDescendingStartMs);
        desc.orbit.meanMotion = c.meanMotion;
        desc.orbit.eccentricity = c.eccentricity;
        desc.orbit.bstar = c.bstar;
        const std::vector<std::uint8_t> h = BuildStationHeader(desc);
        EXPECT_EQ(COneChannelGeoCoord::Create(ONE_CHANNEL_HEADER(h.data())), nullptr) << c.what;
        COneChannelGeoCoord geo{ONE_CHANNEL_HEADER(h.data())};
        double out[2];
        EXPECT_EQ(geo.PixelToGeo(out, 10, 10), nullptr) << c.what;
        EXPECT_EQ(geo.GeoToPixel(out, 140.0, 40.0), nullptr) << c.what;
    }
    // Non-finite attitude corrections refuse the converter too.
    STATION_FILE_SPEC desc = swathfixture::Noaa19Swath(kLines, false, swathfixture::kDescendingStartMs);
    desc.correctionKind = 3;
    desc.attitudeYaw = std::numeric_limits<double>::infinity();
    const std::vector<std::uint8_t> h = BuildStationHeader(desc);
    EXPECT_EQ(COneChannelGeoCoord::Create(ONE_CHANNEL_HEADER(h.data())), nullptr);
}

TEST(Swath, FindsThePassOverAPlace)
{
    // The fixture's passes were chosen with python3-pyorbital: closest approach to 135 E 40 N going north on
    // 11 December 2012 at 04:03:20, and the southbound pass nearest that place at 16:26:30.
    const std::vector<std::uint8_t> h = BuildStationHeader(swathfixture::Noaa19Swath(10, false, 0));
    const ORBITAL_ELEMENTS el = ReadOrbitalElements(ONE_CHANNEL_HEADER(h.data()));
    int year = 0, ascending = -1;
    double day = 0;
    ASSERT_TRUE(FindClosestPass(el, 2012, 345.0, 1.0, 135.0, 40.0, 1, year, day, ascending));
    EXPECT_EQ(year, 2012);
    EXPECT_EQ(ascending, 1);
    EXPECT_NEAR((day - 345.0) * 86400.0, 4 * 3600 + 3 * 60 + 20, 10.0);
    ASSERT_TRUE(FindClosestPass(el, 2012, 345.5, 0.5, 135.0, 40.0, 0, year, day, ascending));
    EXPECT_EQ(ascending, 0);
    EXPECT_NEAR((day - 345.0) * 86400.0, 16 * 3600 + 26 * 60 + 30, 10.0);
    // A span that crosses the new year comes back in the next year.
    ASSERT_TRUE(FindClosestPass(el, 2012, 365.9, 0.5, 135.0, 40.0, -1, year, day, ascending));
    EXPECT_TRUE((year == 2012 && day >= 365.9) || (year == 2013 && day < 0.4)) << year << " " << day;
    ORBITAL_ELEMENTS bad = el;
    bad.meanMotion = 0;
    EXPECT_FALSE(FindClosestPass(bad, 2012, 345.0, 1.0, 135.0, 40.0, 1, year, day, ascending));
}
