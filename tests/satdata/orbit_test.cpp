// Orbit records, the model selection with its clock shift, the sidereal angle, and the station's settings
// of both models against their published forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ByteOrder.h"
#include "satdata/Orbit.h"
#include "tests/satdata/swath_fixture.h"

namespace {

ORBITAL_ELEMENTS Noaa19()
{
    const std::vector<std::uint8_t> h = BuildStationHeader(swathfixture::Noaa19Swath(100, false, 0));
    return ReadOrbitalElements(ONE_CHANNEL_HEADER(h.data()));
}

// Model at the element epoch, with the given correction kind and options.
ORBIT_MODEL AtEpoch(const ORBITAL_ELEMENTS& el, int kind, unsigned options)
{
    ORBIT_MODEL m;
    ATTITUDE_CORRECTION c;
    c.kind = kind;
    InitOrbitModel(c, el.epochDay, m, el, el.epochYear, options);
    return m;
}

double Gap(const ORBIT_MODEL& a, const ORBIT_MODEL& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Largest distance in km between two models over `days` days from the epoch, sampled every 5 minutes.
double WorstGap(ORBIT_MODEL a, ORBIT_MODEL b, double days)
{
    double worst = 0;
    for (double t = 0; t <= days * 1440.0; t += 5.0) {
        PropagateSinceEpoch(t, a);
        PropagateSinceEpoch(t, b);
        worst = std::max(worst, Gap(a, b));
    }
    return worst;
}

}  // namespace

TEST(Orbit, IntPower)
{
    EXPECT_EQ(IntPower(2.0, -3), 0.125);
    EXPECT_EQ(IntPower(7.5, 0), 1.0);
    EXPECT_EQ(IntPower(3.0, 5), 243.0);
    EXPECT_EQ(IntPower(-2.0, 3), -8.0);
    EXPECT_DOUBLE_EQ(IntPower(1.1, 4), 1.1 * 1.1 * 1.1 * 1.1);
}

TEST(Orbit, ReadsElementsAndPassFromTheHeader)
{
    STATION_FILE_SPEC s = swathfixture::Noaa19Swath(1234, true, 3600000);
    const std::vector<std::uint8_t> h = BuildStationHeader(s);
    const ONE_CHANNEL_HEADER hdr(h.data());
    const ORBITAL_ELEMENTS e = ReadOrbitalElements(hdr);
    EXPECT_EQ(e.epochYear, 2012);
    EXPECT_DOUBLE_EQ(e.epochDay, s.orbit.epochDay - 1.0);  // stored 1-based, kept zero-based
    EXPECT_DOUBLE_EQ(e.meanMotion, s.orbit.meanMotion);
    EXPECT_DOUBLE_EQ(e.eccentricity, 0.0013384);
    const PASS_INFO p = ReadPassInfo(hdr);
    EXPECT_EQ(p.satellite, 33591);
    EXPECT_EQ(p.year, 2012);
    EXPECT_DOUBLE_EQ(p.day, 345.0 + 1.0 / 24.0);
    EXPECT_EQ(p.lineCount, 1234);
    EXPECT_EQ(p.ascending, 1);
}

TEST(Orbit, CatalogueNumberOfOldNoaaHeaders)
{
    struct Case {
        const char* name;
        std::int32_t id;
        int expected;
    } cases[] = {
        {"NOAA", 0x000E0000, 23455}, {"NOAA", 0x00090000, 15427},     {"NOAA", 0x000C0000, 21263},
        {"NOAA", 0x00130000, 25338}, {"NOAA 14", 0x000E0000, 917504}, {"NOAA", 0x000E0001, 0x000E0001},
    };
    for (const Case& c : cases) {
        STATION_FILE_SPEC s = swathfixture::Noaa19Swath(10, false, 0);
        s.satelliteName = c.name;
        s.satelliteId = c.id;
        std::vector<std::uint8_t> h = BuildStationHeader(s);
        byteorder::PutText(h.data(), onechannel::kSatelliteName, onechannel::kSatelliteNameSize, c.name);
        EXPECT_EQ(ReadPassInfo(ONE_CHANNEL_HEADER(h.data())).satellite, c.expected) << c.name << " " << c.id;
    }
}

TEST(Orbit, ProjectionPassDirectionComesFromTheOrbit)
{
    // The same instant as the ascending and the descending swath of the fixture.
    for (bool ascending : {true, false}) {
        STATION_FILE_SPEC s = swathfixture::Noaa19Swath(
            10, false, ascending ? swathfixture::kAscendingStartMs : swathfixture::kDescendingStartMs);
        s.kind = DATA_KIND_PROJECTION;
        const std::vector<std::uint8_t> h = BuildStationHeader(s);
        const PASS_INFO p = ReadPassInfo(ONE_CHANNEL_HEADER(h.data()));
        EXPECT_EQ(p.lineCount, 5000);
        EXPECT_EQ(p.ascending, ascending ? 1 : 0);
    }
}

TEST(Orbit, ModelSelectionAndClockShift)
{
    const ORBITAL_ELEMENTS el = Noaa19();
    struct Case {
        int kind;
        int selector;
        bool shifted;
    } cases[] = {{0, 1, false}, {1, 1, true}, {2, 0, true}, {3, 0, false}};
    for (const Case& c : cases) {
        ATTITUDE_CORRECTION corr;
        corr.kind = c.kind;
        corr.clockOffsetA = 3.0;
        corr.clockOffsetB = 5.64;
        ORBIT_MODEL m;
        InitOrbitModel(corr, 100.0, m, el, 2013);
        EXPECT_EQ(m.selector, c.selector) << c.kind;
        EXPECT_DOUBLE_EQ(m.day, c.shifted ? 100.0 + 8.64 / 86400.0 : 100.0) << c.kind;
    }
}

TEST(Orbit, ClockShiftCrossesTheYear)
{
    const ORBITAL_ELEMENTS el = Noaa19();
    ATTITUDE_CORRECTION corr;
    corr.kind = 2;
    corr.clockOffsetA = -4.32;
    corr.clockOffsetB = -4.32;  // together 0.0001 day
    ORBIT_MODEL m;
    InitOrbitModel(corr, 0.0, m, el, 2013);
    EXPECT_EQ(m.year, 2012);
    EXPECT_NEAR(m.day, 365.9999, 1e-12);  // 2012 is a leap year
    corr.clockOffsetA = corr.clockOffsetB = 4.32;
    InitOrbitModel(corr, 364.99995, m, el, 2013);
    EXPECT_EQ(m.year, 2014);
    EXPECT_NEAR(m.day, 0.00005, 1e-12);
}

TEST(Orbit, TimeFromEpochUsesTheCalendar)
{
    ORBITAL_ELEMENTS el = Noaa19();
    EXPECT_DOUBLE_EQ(CalendarDayDifference(2011, 364.5, 2012, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(CalendarDayDifference(2010, 0.0, 2012, 0.0), 730.0);
    EXPECT_DOUBLE_EQ(CalendarDayDifference(2012, 10.0, 2008, 10.0), -1461.0);
    // A pass two years after the epoch is propagated over the real number of minutes.
    el.epochYear = 2010;
    el.epochDay = 100.25;
    ORBIT_MODEL a = AtEpoch(el, 3, ORBIT_STATION), b = a;
    ATTITUDE_CORRECTION corr;
    corr.kind = 3;
    InitOrbitModel(corr, 101.0, a, el, 2012);
    PropagateOrbitModel(0.5, a);
    PropagateSinceEpoch((365 + 365 + 0.75 + 0.5) * 1440.0, b);
    EXPECT_NEAR(Gap(a, b), 0.0, 1e-6);
}

TEST(Orbit, GreenwichAngleFollowsSiderealTime)
{
    // Apparent sidereal time from the IAU 1982 mean sidereal time and the leading nutation term.
    double worst = 0;
    for (int year : {1995, 2003, 2012, 2013, 2020, 2026}) {
        for (double day : {0.0, 59.25, 180.5, 300.875, 364.99}) {
            const double jd0 = 1721425.5 + 365.0 * (year - 1) + std::floor((year - 1) / 4.0) -
                               std::floor((year - 1) / 100.0) + std::floor((year - 1) / 400.0);
            const double jd = jd0 + day;
            const double T = (jd - 2451545.0) / 36525.0;
            double gmst =
                67310.54841 + (876600.0 * 3600.0 + 8640184.812866) * T + 0.093104 * T * T - 6.2e-6 * T * T * T;
            gmst = std::fmod(gmst, 86400.0) / 86400.0 * 2 * M_PI;
            const double node = (125.04452 - 1934.136261 * T) * M_PI / 180.0;
            const double gast = gmst - 7.67945e-5 * std::sin(node);
            double diff = std::remainder(GreenwichAngle(year, day) - gast, 2 * M_PI);
            worst = std::max(worst, std::fabs(diff));
            const double g = GreenwichAngle(year, day);
            EXPECT_GE(g, 0.0);
            EXPECT_LT(g, 2 * M_PI);
        }
    }
    std::printf("Greenwich angle: worst difference to IAU 1982 %.2e rad\n", worst);
    EXPECT_LT(worst, 1e-4);
}

TEST(Orbit, StationSettingsAgainstThePublishedModels)
{
    const ORBITAL_ELEMENTS el = Noaa19();
    const ORBIT_MODEL publishedA = AtEpoch(el, 3, ORBIT_PUBLISHED | ORBIT_TIGHT_KEPLER);
    const ORBIT_MODEL stationA = AtEpoch(el, 3, ORBIT_STATION);
    const ORBIT_MODEL publishedB = AtEpoch(el, 0, ORBIT_PUBLISHED | ORBIT_TIGHT_KEPLER);
    const ORBIT_MODEL stationB = AtEpoch(el, 0, ORBIT_STATION);
    const double aGap = WorstGap(publishedA, stationA, 2.0);
    const double bGap = WorstGap(publishedB, stationB, 2.0);
    const double abGap = WorstGap(publishedA, publishedB, 2.0);
    std::printf(
        "NOAA-19 over two days: station A vs published A %.3f km, station B vs published B %.3f km, "
        "published B vs published A %.3f km\n",
        aGap, bGap, abGap);
    // The station's drag settings move the perigee and mean anomaly by about a kilometre over two days.
    EXPECT_GT(aGap, 0.01);
    EXPECT_LT(aGap, 2.0);
    EXPECT_LT(bGap, 0.5);
    // The two published models agree closely on a low-drag orbit: a check of model B, whose reference
    // output is not available here.
    EXPECT_LT(abGap, 0.2);
}

TEST(Orbit, EachStationSettingActsWhereItShould)
{
    // A low-perigee orbit (the report's verification case 28350, perigee 127 km) for the settings that only
    // act below 156 or 220 km.
    ORBITAL_ELEMENTS low;
    low.epochYear = 2006;
    low.epochDay = 166.21788666;
    low.meanMotion = 16.47856722 * 6.283185307179586 / 1440.0;
    low.eccentricity = 0.002487;
    low.inclination = 64.9977 * 0.017453292519943295;
    low.raan = 345.6130 * 0.017453292519943295;
    low.argPerigee = 260.7578 * 0.017453292519943295;
    low.meanAnomaly = 99.9590 * 0.017453292519943295;
    low.bstar = 0.18678e-3;
    const ORBITAL_ELEMENTS noaa = Noaa19();
    struct Case {
        const char* name;
        unsigned option;
        bool lowOrbit;
        int kind;      // 3 model A, 0 model B
        double minKm;  // the setting moves the position at least this far (0: only the velocity)
        double maxKm;  // and at most this far
    } cases[] = {
        {"fixed s", ORBIT_A_FIXED_S, true, 3, 1.0, 1e4},
        {"full drag", ORBIT_A_FULL_DRAG, true, 3, 0.1, 1e4},
        {"C4 with cos^3", ORBIT_A_C4_COS_CUBED, false, 3, 1e-5, 1.0},
        {"km drag factor", ORBIT_A_KM_DRAG_FACTOR, false, 3, 0.1, 5.0},
        {"D4 with a0 once", ORBIT_A_D4_SINGLE_A0, true, 3, 1.0, 200.0},
        {"RFDOTK with sin 2u", ORBIT_A_RFDOT_SIN2U, false, 3, 0.0, 1e-9},
        {"Y5 last term subtracted", ORBIT_B_Y5_MINUS, false, 0, 0.05, 5.0},
        {"tight Kepler", ORBIT_TIGHT_KEPLER, false, 3, 1e-7, 0.01},
        {"WGS-84 radius", ORBIT_WGS84_RADIUS, false, 3, 1e-3, 3e-3},
        // Forms that are the same mathematics: they must not move the satellite.
        {"signed PSISQ", ORBIT_A_SIGNED_PSISQ, false, 3, 0.0, 1e-9},
        {"unreduced Kepler start", ORBIT_A_UNREDUCED_U, false, 3, 0.0, 1e-6},
        {"u from arc cosine", ORBIT_A_ACOS_U, false, 3, 0.0, 1e-6},
        {"signed psi", ORBIT_B_SIGNED_PSI, false, 0, 0.0, 1e-9},
        {"f from arc cosine", ORBIT_B_ACOS_F, false, 0, 0.0, 1e-6},
        {"direct sin and cos of f + w", ORBIT_B_DIRECT_FG, false, 0, 0.0, 1e-6},
    };
    for (const Case& c : cases) {
        const ORBITAL_ELEMENTS& el = c.lowOrbit ? low : noaa;
        unsigned base = ORBIT_PUBLISHED | (c.option == ORBIT_TIGHT_KEPLER ? 0u : ORBIT_TIGHT_KEPLER);
        // D4 only exists where the full drag terms are used.
        if (c.option == ORBIT_A_D4_SINGLE_A0) base |= ORBIT_A_FULL_DRAG;
        ORBIT_MODEL a = AtEpoch(el, c.kind, base);
        ORBIT_MODEL b = AtEpoch(el, c.kind, base | c.option);
        double worst = 0, worstSpeed = 0;
        for (double t = 0; t <= (c.lowOrbit ? 900.0 : 2880.0); t += 7.0) {
            PropagateSinceEpoch(t, a);
            PropagateSinceEpoch(t, b);
            worst = std::max(worst, Gap(a, b));
            worstSpeed = std::max(worstSpeed, std::hypot(a.vx - b.vx, a.vy - b.vy, a.vz - b.vz));
        }
        if (c.minKm > 0) {
            EXPECT_GE(worst, c.minKm) << c.name;
        } else if (c.option == ORBIT_A_RFDOT_SIN2U) {
            EXPECT_GT(worstSpeed, 0.1) << c.name;  // km per minute
        }
        EXPECT_LE(worst, c.maxKm) << c.name;
        std::printf("%-28s position %.3g km, velocity %.3g km/min\n", c.name, worst, worstSpeed);
    }
}
