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

namespace {

constexpr double kDeg = 0.017453292519943295;

// Elements from mean motion (revolutions a day), eccentricity, angles in degrees and B*, at the report's epoch.
ORBITAL_ELEMENTS Elements(double revsPerDay, double ecc, double incl, double node, double perigee, double anomaly,
                          double bstar)
{
    ORBITAL_ELEMENTS el;
    el.epochYear = 1980;
    el.epochDay = 274.98708465;
    el.meanMotion = revsPerDay * 2.0 * M_PI / 1440.0;
    el.eccentricity = ecc;
    el.inclination = incl * kDeg;
    el.raan = node * kDeg;
    el.argPerigee = perigee * kDeg;
    el.meanAnomaly = anomaly * kDeg;
    el.bstar = bstar;
    return el;
}

// The report's test orbit lifted to about 430 km (a perigee high enough for model A's full drag terms), with
// B* scaled so that model B's mean motion changes by `factor` times the heavy-drag threshold a day.
ORBITAL_ELEMENTS Decaying(double factor)
{
    ORBITAL_ELEMENTS el = Elements(15.6, 0.0086731, 72.8435, 115.9689, 52.6988, 110.5714, 1e-3);
    const ORBIT_MODEL m = AtEpoch(el, 0, ORBIT_STATION);
    el.bstar *= factor * kOrbitHeavyDragThreshold / std::fabs(m.k.xndt / m.k.xnodp * 1440.0);
    return el;
}

}  // namespace

TEST(Orbit, HeavyDragBranchStartsAtItsThreshold)
{
    struct Case {
        double factor;
        int isimp;
    } cases[] = {{1.0 + 1e-9, 0}, {1.0 - 1e-9, 1}, {10.0, 0}, {0.1, 1}};
    for (const Case& c : cases) EXPECT_EQ(AtEpoch(Decaying(c.factor), 0, ORBIT_STATION).k.isimp, c.isimp) << c.factor;
    // NOAA-19 is far from it.
    const ORBIT_MODEL noaa = AtEpoch(Noaa19(), 0, ORBIT_STATION);
    EXPECT_EQ(noaa.k.isimp, 1);
    EXPECT_LT(std::fabs(noaa.k.xndt / noaa.k.xnodp * 1440.0), kOrbitHeavyDragThreshold / 100.0);
}

TEST(Orbit, HeavyDragDerivativesFollowTheElements)
{
    // The second and third derivatives of the mean motion and the second of the eccentricity must be the
    // rates of change of the first ones as the elements move along at their own rates: compare with central
    // differences of the model started from elements shifted by +-h minutes. A quite eccentric orbit, so
    // that every eta term counts.
    const ORBITAL_ELEMENTS base = Elements(15.0, 0.05, 65.0, 30.0, 70.0, 10.0, 1e-2);
    const ORBIT_MODEL m = AtEpoch(base, 0, ORBIT_STATION);
    ASSERT_EQ(m.k.isimp, 0);
    auto shifted = [&](double h) {
        ORBITAL_ELEMENTS el = base;
        el.eccentricity += m.k.edot * h;
        el.argPerigee += m.k.xgdt1 * h;
        // The elements hold the mean motion before its recovery: find the one that recovers to the target.
        const double target = m.k.xnodp + m.k.xndt * h;
        for (int i = 0; i < 6; ++i) el.meanMotion *= target / AtEpoch(el, 0, ORBIT_STATION).k.xnodp;
        return AtEpoch(el, 0, ORBIT_STATION).k;
    };
    const double h = 5.0;
    const ORBIT_CONSTANTS plus = shifted(h), minus = shifted(-h);
    const double xnddt = (plus.xndt - minus.xndt) / (2 * h);
    const double eddot = (plus.edot - minus.edot) / (2 * h);
    const double xntrdt = (plus.xnddt - minus.xnddt) / (2 * h);
    std::printf("heavy drag: n'' %.6e (differences %.6e), e'' %.6e (%.6e), n''' %.6e (%.6e)\n", m.k.xnddt, xnddt,
                m.k.eddot, eddot, m.k.xntrdt, xntrdt);
    EXPECT_NEAR(m.k.xnddt, xnddt, std::fabs(xnddt) * 1e-3);
    EXPECT_NEAR(m.k.eddot, eddot, std::fabs(eddot) * 1e-3);
    EXPECT_NEAR(m.k.xntrdt, xntrdt, std::fabs(xntrdt) * 1e-3);
}

TEST(Orbit, HeavyDragModelBFollowsModelAOnADecayingOrbit)
{
    // On the light-drag path, just under the threshold, the two published models drift apart by some tens of
    // kilometres a day, about in proportion to the drag. At three times that drag model B on its heavy-drag
    // path must stay within that proportion (with a margin for what grows faster than the drag), and closer
    // to model A than its light-drag equations would.
    const unsigned published = ORBIT_PUBLISHED | ORBIT_TIGHT_KEPLER;
    const ORBITAL_ELEMENTS light = Decaying(0.999), heavy = Decaying(3.0);
    const ORBIT_MODEL lightA = AtEpoch(light, 3, published), lightB = AtEpoch(light, 0, published);
    const ORBIT_MODEL heavyA = AtEpoch(heavy, 3, published), heavyB = AtEpoch(heavy, 0, published);
    ASSERT_EQ(lightB.k.isimp, 1);
    ASSERT_EQ(heavyB.k.isimp, 0);
    ASSERT_EQ(heavyA.k.isimp, 0);  // model A with its full drag terms
    ORBIT_MODEL linear = heavyB;
    linear.k.isimp = 1;
    linear.k.edot = -(2.0 / 3.0) * (linear.k.xndt / linear.k.xnodp) * (1.0 - heavy.eccentricity);
    const double lightGap = WorstGap(lightA, lightB, 1.0);
    const double heavyGap = WorstGap(heavyA, heavyB, 1.0);
    const double linearGap = WorstGap(heavyA, linear, 1.0);
    const double dragRatio = heavy.bstar / light.bstar;
    std::printf(
        "decaying orbit over a day, model A vs B: light drag %.1f km; %.2f times the drag %.1f km on the "
        "heavy-drag path, %.1f km on the light-drag equations\n",
        lightGap, dragRatio, heavyGap, linearGap);
    EXPECT_GT(lightGap, 1.0);
    EXPECT_LT(heavyGap, 1.5 * dragRatio * lightGap);
    EXPECT_LT(heavyGap, 0.75 * linearGap);
}
