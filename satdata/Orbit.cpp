/*
 * Computes a satellite's position and velocity from the orbital elements in a one-channel header,
 * using two analytic drag models, A and B. ReadOrbitalElements and ReadPassInfo take elements and
 * pass data from the header, and OrbitalElementsUsable screens the elements before use.
 * InitOrbitModel must run first. It picks model A or B from the correction kind, applies the clock
 * offsets, sets the sidereal angle and the days since the element epoch, and lets InitOrbitModelA
 * or InitOrbitModelB fill model.k. Each propagation call then overwrites position, velocity and
 * the element values in the same ORBIT_MODEL, and bits in model.options switch constants and
 * variants of single terms.
 */
#include "satdata/Orbit.h"

#include <algorithm>
#include <cmath>

#include "satdata/DataFile.h"
#include "satdata/OneChannelDataFile.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kXke = 0.0743669161;
constexpr double kCk2 = 5.41308e-4;
constexpr double kCk2x15 = 8.11962e-4;
constexpr double kCk4 = 6.209887496e-7;
constexpr double kQoms2t = 1.88027916e-9;
constexpr double kS = 1.01222928;
constexpr double kA3ovk2 = 0.00469014;
constexpr double kEarthRadiusKm = 6378.137;
constexpr double kPublishedEarthRadiusKm = 6378.135;
constexpr double kMinutesPerDay = 1440.0;
// Earth rotation per scan line (1/6 s) in radians; 518400 lines a day.
constexpr double kEarthTurnPerLine = 1.2153526424e-5;
// Newton steps of Kepler's equation: the station's tolerance, and a bound no convergent case comes near
// (a diverging element set must not hang the caller).
constexpr double kKeplerTolerance = 1e-8;
constexpr int kKeplerMaxSteps = 50;
// Used when ORBIT_TIGHT_KEPLER is off: a looser tolerance and fewer steps, with the trigonometric
// values left one step behind.
constexpr double kPublishedKeplerTolerance = 1e-6;
constexpr int kPublishedKeplerMaxSteps = 10;
// Below this eccentricity the drag terms C3 and XMCOF, which divide by e0, are dropped: they are negligible
// there and would be infinite for a circular orbit.
constexpr double kSmallEccentricity = 1e-4;

// The result lies in [0, 2π) and negative angles wrap upward, so -1 gives about 5.2832.
double Reduce2Pi(double a) { return a - kTwoPi * std::floor(a / kTwoPi); }

bool Has(const ORBIT_MODEL& m, unsigned option) { return (m.options & option) != 0; }

// Positions, velocities, radius and semi-major axis are all multiplied by this radius, so they
// share its length unit.
double OutputRadius(const ORBIT_MODEL& m)
{
    return Has(m, ORBIT_WGS84_RADIUS) ? kEarthRadiusKm : kPublishedEarthRadiusKm;
}

// Floor division for the calendar, so that years before 1 still count consistently.
long long FloorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days from an arbitrary origin to the first of January of a year (proleptic Gregorian calendar).
long long DaysToYearStart(int year)
{
    // y counts the complete years before year, and the leap terms drop century years but add back
    // every 400th. Year 2000 gives 730119 and 2001 gives 730485: 366 days apart, since 2000 is a
    // leap year.
    long long y = static_cast<long long>(year) - 1;
    // FloorDiv rounds toward minus infinity, so FloorDiv(-1, 4) is -1 where plain division gives
    // 0.
    return 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// aodp is in Earth radii: InitOrbitModelA turns aodp(1 - e) - 1 into a perigee height by
// multiplying by the output radius.
struct Recovered {
    double a1, cosio, theta2, x3thm1, eosq, betao2, betao, ao, delo, aodp, xnodp;
};

// Recovery of the original mean motion and semi-major axis from the elements (shared by both models).
Recovered RecoverMeanMotion(const ORBITAL_ELEMENTS& e)
{
    Recovered r{};
    // a1 is the semi-major axis implied by the given mean motion. del1 and then delo correct it by
    // the kCk2 term, yielding the recovered semi-major axis aodp and mean motion xnodp. A zero
    // mean motion makes a1 infinite, which OrbitalElementsUsable refuses.
    r.a1 = std::pow(kXke / e.meanMotion, kTwoThirds);
    r.cosio = std::cos(e.inclination);
    r.theta2 = r.cosio * r.cosio;
    r.x3thm1 = 3.0 * r.theta2 - 1.0;
    r.eosq = e.eccentricity * e.eccentricity;
    r.betao2 = 1.0 - r.eosq;
    r.betao = std::sqrt(r.betao2);
    const double del1 = kCk2x15 * r.x3thm1 / (r.a1 * r.a1 * r.betao * r.betao2);
    r.ao = r.a1 * (1.0 - del1 * (0.5 * kTwoThirds + del1 * (1.0 + 134.0 / 81.0 * del1)));
    r.delo = kCk2x15 * r.x3thm1 / (r.ao * r.ao * r.betao * r.betao2);
    r.xnodp = e.meanMotion / (1.0 + r.delo);
    r.aodp = r.ao / (1.0 - r.delo);
    return r;
}

struct KeplerResult {
    double sinE, cosE;
};

}  // namespace

// ---- Header records --------------------------------------------------------------------------------------

ORBITAL_ELEMENTS ReadOrbitalElements(const ONE_CHANNEL_HEADER& h)
{
    ORBITAL_ELEMENTS e;
    e.first = h.orbFirst();
    e.second = h.orbSecond();
    e.epochYear = h.epochYear();
    // The header holds a 1-based epoch day. Storing it 0-based lets CalendarDayDifference compare
    // it with the 0-based pass day.
    e.epochDay = h.epochDay() - 1.0;
    e.meanMotion = h.meanMotion();
    e.bstar = h.bstar();
    e.inclination = h.inclination();
    e.raan = h.raan();
    e.eccentricity = h.eccentricity();
    e.argPerigee = h.argPerigee();
    e.meanAnomaly = h.meanAnomaly();
    return e;
}

PASS_INFO ReadPassInfo(const ONE_CHANNEL_HEADER& h)
{
    PASS_INFO p;
    // Only a name field reading exactly NOAA with a zero low half of the id replaces the id. The
    // fixed number then comes from the high half, and any unlisted high half takes the default
    // case; every other id is kept as read.
    const std::uint32_t id = static_cast<std::uint32_t>(h.satelliteId());
    p.satellite = h.satelliteId();
    if (byteorder::GetText(h.Bytes(), onechannel::kSatelliteName, onechannel::kSatelliteNameSize) == "NOAA" &&
        (id & 0xFFFFu) == 0) {
        switch (id >> 16) {
        case 9: p.satellite = 15427; break;
        case 10: p.satellite = 16969; break;
        case 11: p.satellite = 19531; break;
        case 12: p.satellite = 21263; break;
        case 14: p.satellite = 23455; break;
        default: p.satellite = 25338; break;
        }
    }
    p.year = h.year();
    // The 0-based day plus the fraction of the day: day 32 at 06:00 gives 31.25.
    p.day = h.dayOfYear() - 1.0 + static_cast<double>(h.dayTimeMs()) / 86400000.0;
    if (h.format() == DATA_KIND_PROJECTION) {
        // Projection headers hold no line count or direction here. A fixed count is used, and the
        // direction is the sign of the z velocity at t = 0; unusable elements leave it 0.
        p.lineCount = 5000;
        p.ascending = 0;
        const ORBITAL_ELEMENTS e = ReadOrbitalElements(h);
        if (OrbitalElementsUsable(e)) {
            ORBIT_MODEL m;
            InitOrbitModel(ATTITUDE_CORRECTION{}, p.day, m, e, p.year);
            PropagateOrbitModel(0.0, m);
            p.ascending = m.vz > 0.0 ? 1 : 0;
        }
    } else {
        // Swath headers give both values directly.
        p.lineCount = h.lines();
        p.ascending = h.ascending();
    }
    return p;
}

bool OrbitalElementsUsable(const ORBITAL_ELEMENTS& e)
{
    const double v[] = {e.epochDay, e.meanMotion,   e.bstar,      e.inclination,
                        e.raan,     e.eccentricity, e.argPerigee, e.meanAnomaly};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    // The comparisons are written negated so that a NaN also fails them.
    if (!(e.meanMotion > 0.0)) return false;
    if (!(e.eccentricity >= 0.0 && e.eccentricity < 1.0)) return false;
    // The recovered semi-major axis must lie above the drag reference height, or the drag terms blow up.
    const Recovered r = RecoverMeanMotion(e);
    // aodp x betao2 is the po that InitOrbitModelB divides by as po - kS, so it must exceed kS.
    if (!std::isfinite(r.aodp) || !std::isfinite(r.xnodp) || r.aodp * r.betao2 <= kS || r.xnodp <= 0.0) return false;
    return true;
}

// ---- Calendar --------------------------------------------------------------------------------------------

int YearLength(int year) { return IsLeapYear(year) ? 366 : 365; }

// Positive when B is later: from 2000 day 365.5 to 2001 day 0.25 gives 366 + 0.25 - 365.5 = 0.75.
double CalendarDayDifference(int yearA, double dayA, int yearB, double dayB)
{
    return static_cast<double>(DaysToYearStart(yearB) - DaysToYearStart(yearA)) + (dayB - dayA);
}

// ---- Model set-up ----------------------------------------------------------------------------------------

void InitOrbitModel(const ATTITUDE_CORRECTION& correction, double day, ORBIT_MODEL& model,
                    const ORBITAL_ELEMENTS& elements, int year, unsigned options)
{
    // Every field is reset first, so one model object can be set up again for another pass.
    model = ORBIT_MODEL{};
    model.options = options;
    model.elements = elements;
    // Kinds 0 and 1 select model B (selector 1); any other kind selects model A.
    model.selector = (correction.kind == 0 || correction.kind == 1) ? 1 : 0;
    // Kinds 1 and 2 add the two clock offsets, and the day then wraps by at most one year: day
    // -0.1 of 2001 becomes day 365.9 of 2000.
    if (correction.kind == 1 || correction.kind == 2) {
        day += (correction.clockOffsetB + correction.clockOffsetA) / 86400.0;
        if (day < 0.0) {
            year -= 1;
            day += YearLength(year);
        } else if (day >= YearLength(year)) {
            day -= YearLength(year);
            year += 1;
        }
    }
    model.year = year;
    model.day = day;
    model.gst0 = GreenwichAngle(year, day);
    // Days from the element epoch to the model day; propagation adds t to this and converts the
    // sum to minutes.
    model.epochOffset = CalendarDayDifference(elements.epochYear, elements.epochDay, year, day);
    if (model.selector == 0)
        InitOrbitModelA(model);
    else
        InitOrbitModelB(model);
}

void InitOrbitModelA(ORBIT_MODEL& m)
{
    const ORBITAL_ELEMENTS& el = m.elements;
    ORBIT_CONSTANTS& k = m.k;
    k = ORBIT_CONSTANTS{};
    const Recovered r = RecoverMeanMotion(el);
    const double e0 = el.eccentricity;
    const double radius = OutputRadius(m);
    k.xnodp = r.xnodp;
    k.aodp = r.aodp;
    k.cosio = r.cosio;
    k.theta2 = r.theta2;
    k.x3thm1 = r.x3thm1;
    k.betao2 = r.betao2;
    k.betao = r.betao;

    // With isimp = 1 (perigee below 220 km unless ORBIT_A_FULL_DRAG), d2 to t5cof stay 0 and
    // propagation skips the delomg and delm corrections.
    k.isimp = (!Has(m, ORBIT_A_FULL_DRAG) && r.aodp * (1.0 - e0) < 220.0 / radius + 1.0) ? 1 : 0;
    double s4 = kS;
    double qoms24 = kQoms2t;
    // Unless ORBIT_A_FIXED_S is set, a perigee below 156 km lowers s4 and recomputes qoms24. A 120
    // km perigee gives s4 = 42 km, qoms24 = ((120 - 42) / radius)^4 and s4 = 42 / radius + 1 in
    // Earth radii; below 98 km, s4 is 20 km.
    if (!Has(m, ORBIT_A_FIXED_S)) {
        const double perigee = (r.aodp * (1.0 - e0) - 1.0) * radius;
        if (perigee < 156.0) {
            s4 = perigee > 98.0 ? perigee - 78.0 : 20.0;
            qoms24 = IntPower((120.0 - s4) / radius, 4);
            s4 = s4 / radius + 1.0;
        }
    }
    const double pinvsq = 1.0 / (r.aodp * r.aodp * r.betao2 * r.betao2);
    const double tsi = 1.0 / (r.aodp - s4);
    k.eta = r.aodp * e0 * tsi;
    const double eta = k.eta;
    const double etasq = eta * eta;
    const double eeta = e0 * eta;
    // From here the options each pick one variant of a single term: the sign of psisq, a km factor
    // on the drag terms, cos^3 or cos^2 in c4, and one or two aodp factors in d4.
    const double psisq = Has(m, ORBIT_A_SIGNED_PSISQ) ? 1.0 - etasq : std::fabs(1.0 - etasq);
    const double coef = qoms24 * IntPower(tsi, 4);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double c2 = coef1 * r.xnodp *
                      (r.aodp * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                       0.75 * kCk2 * tsi / psisq * r.x3thm1 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
    k.c1 = el.bstar * c2;
    k.sinio = std::sin(el.inclination);
    const double dragFactor = Has(m, ORBIT_A_KM_DRAG_FACTOR) ? kEarthRadiusKm : 1.0;
    double c3 = 0.0;
    if (e0 > kSmallEccentricity) c3 = coef * tsi * kA3ovk2 * r.xnodp * dragFactor * k.sinio / e0;
    k.x1mth2 = 1.0 - r.theta2;
    const double cosTerm = Has(m, ORBIT_A_C4_COS_CUBED) ? r.cosio * r.cosio * r.cosio : r.theta2;
    k.c4 = 2.0 * r.xnodp * coef1 * r.aodp * r.betao2 *
           (eta * (2.0 + 0.5 * etasq) + e0 * (0.5 + 2.0 * etasq) -
            2.0 * kCk2 * tsi / (r.aodp * psisq) *
                (3.0 * (1.0 - 3.0 * cosTerm) * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                 0.75 * k.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * el.argPerigee)));
    k.c5 = 2.0 * coef1 * r.aodp * r.betao2 * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double theta4 = r.theta2 * r.theta2;
    const double temp1 = 3.0 * kCk2 * pinvsq * r.xnodp;
    const double temp2 = temp1 * kCk2 * pinvsq;
    const double temp3 = 1.25 * kCk4 * pinvsq * pinvsq * r.xnodp;
    k.xmdot = r.xnodp + 0.5 * temp1 * r.betao * r.x3thm1 +
              0.0625 * temp2 * r.betao * (13.0 - 78.0 * r.theta2 + 137.0 * theta4);
    const double x1m5th = 1.0 - 5.0 * r.theta2;
    k.omgdot = -0.5 * temp1 * x1m5th + 0.0625 * temp2 * (7.0 - 114.0 * r.theta2 + 395.0 * theta4) +
               temp3 * (3.0 - 36.0 * r.theta2 + 49.0 * theta4);
    const double xhdot1 = -temp1 * r.cosio;
    k.xnodot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * r.theta2) + 2.0 * temp3 * (3.0 - 7.0 * r.theta2)) * r.cosio;
    k.omgcof = el.bstar * c3 * std::cos(el.argPerigee);
    k.xmcof = 0.0;
    if (e0 > kSmallEccentricity) k.xmcof = -kTwoThirds * coef * el.bstar * dragFactor / eeta;
    k.xnodcf = 3.5 * r.betao2 * xhdot1 * k.c1;
    k.t2cof = 1.5 * k.c1;
    k.xlcof = 0.125 * kA3ovk2 * k.sinio * (3.0 + 5.0 * r.cosio) / (1.0 + r.cosio);
    k.aycof = 0.25 * kA3ovk2 * k.sinio;
    k.delmo = IntPower(1.0 + eta * std::cos(el.meanAnomaly), 3);
    k.sinmo = std::sin(el.meanAnomaly);
    k.x7thm1 = 7.0 * r.theta2 - 1.0;
    // Only the full model needs d2, d3 and d4 and the coefficients t3cof to t5cof.
    if (k.isimp == 0) {
        const double c1sq = k.c1 * k.c1;
        k.d2 = 4.0 * r.aodp * tsi * c1sq;
        const double temp = k.d2 * tsi * k.c1 / 3.0;
        k.d3 = (17.0 * r.aodp + s4) * temp;
        const double a0Factor = Has(m, ORBIT_A_D4_SINGLE_A0) ? 1.0 : r.aodp;
        k.d4 = 0.5 * temp * a0Factor * tsi * (221.0 * r.aodp + 31.0 * s4) * k.c1;
        k.t3cof = k.d2 + 2.0 * c1sq;
        k.t4cof = 0.25 * (3.0 * k.d3 + k.c1 * (12.0 * k.d2 + 10.0 * c1sq));
        k.t5cof = 0.2 * (3.0 * k.d4 + 12.0 * k.c1 * k.d3 + 6.0 * k.d2 * k.d2 + 15.0 * c1sq * (2.0 * k.d2 + c1sq));
    }
}

// In model B, isimp distinguishes light drag (1) from heavy drag (0) by the relative change of
// mean motion per day. The rest of k stays zero from the reset.
void InitOrbitModelB(ORBIT_MODEL& m)
{
    const ORBITAL_ELEMENTS& el = m.elements;
    ORBIT_CONSTANTS& k = m.k;
    k = ORBIT_CONSTANTS{};
    const Recovered r = RecoverMeanMotion(el);
    const double e0 = el.eccentricity;
    k.xnodp = r.xnodp;
    k.aodp = r.aodp;
    k.cosio = r.cosio;
    k.theta2 = r.theta2;
    k.x3thm1 = r.x3thm1;
    k.betao2 = r.betao2;
    k.betao = r.betao;
    const double po = r.aodp * r.betao2;
    const double pom2 = 1.0 / (po * po);
    k.sinio = std::sin(el.inclination);
    const double sing = std::sin(el.argPerigee);
    const double cosg = std::cos(el.argPerigee);
    k.sinio2 = std::sin(0.5 * el.inclination);
    k.cosio2 = std::cos(0.5 * el.inclination);
    const double theta4 = r.theta2 * r.theta2;
    k.unm5th = 1.0 - 5.0 * r.theta2;
    k.x1mth2 = 1.0 - r.theta2;
    k.a3cof = kA3ovk2;
    const double pardt1 = 3.0 * kCk2 * pom2 * r.xnodp;
    const double pardt2 = pardt1 * kCk2 * pom2;
    const double pardt4 = 1.25 * kCk4 * pom2 * pom2 * r.xnodp;
    k.xmdt1 = 0.5 * pardt1 * r.betao * r.x3thm1;
    k.xgdt1 = -0.5 * pardt1 * k.unm5th;
    k.xhdt1 = -pardt1 * r.cosio;
    k.xlldot = r.xnodp + k.xmdt1 + 0.0625 * pardt2 * r.betao * (13.0 - 78.0 * r.theta2 + 137.0 * theta4);
    k.omgdt = k.xgdt1 + 0.0625 * pardt2 * (7.0 - 114.0 * r.theta2 + 395.0 * theta4) +
              pardt4 * (3.0 - 36.0 * r.theta2 + 49.0 * theta4);
    k.xnodot = k.xhdt1 + (0.5 * pardt2 * (4.0 - 19.0 * r.theta2) + 2.0 * pardt4 * (3.0 - 7.0 * r.theta2)) * r.cosio;
    const double tsi = 1.0 / (po - kS);
    k.eta = e0 * kS * tsi;
    const double eta2 = k.eta * k.eta;
    const double psim2 = Has(m, ORBIT_B_SIGNED_PSI) ? 1.0 / (1.0 - eta2) : std::fabs(1.0 / (1.0 - eta2));
    const double alpha2 = 1.0 + r.eosq;
    const double eeta = e0 * k.eta;
    const double cos2g = 2.0 * cosg * cosg - 1.0;
    const double d5 = tsi * psim2;
    const double d1 = d5 / po;
    const double d2 = 12.0 + eta2 * (36.0 + 4.5 * eta2);
    const double d3 = eta2 * (15.0 + 2.5 * eta2);
    const double d4 = k.eta * (5.0 + 3.75 * eta2);
    const double b1 = kCk2 * r.x3thm1;
    const double b2 = -kCk2 * k.x1mth2;
    const double b3 = k.a3cof * k.sinio;
    const double c0 =
        el.bstar * kQoms2t * r.xnodp * r.aodp * IntPower(tsi, 4) * std::pow(psim2, 3.5) / std::sqrt(alpha2);
    const double c1 = 1.5 * r.xnodp * alpha2 * alpha2 * c0;
    const double c4 = d1 * d3 * b2;
    const double c5 = d5 * d4 * b3;
    k.xndt = c1 * (2.0 + eta2 * (3.0 + 34.0 * r.eosq) + 5.0 * eeta * (4.0 + eta2) + 8.5 * r.eosq + d1 * d2 * b1 +
                   c4 * cos2g + c5 * sing);
    const double xndtn = k.xndt / r.xnodp;
    // xndtn x 1440 is the fractional change of mean motion per day. Below kOrbitHeavyDragThreshold
    // only xndt and edot are needed, and the function returns early.
    k.isimp = std::fabs(xndtn * kMinutesPerDay) < kOrbitHeavyDragThreshold ? 1 : 0;
    if (k.isimp == 1) {
        // Light drag: mean motion and eccentricity change linearly, the mean anomaly quadratically.
        k.edot = -kTwoThirds * xndtn * (1.0 - e0);
        return;
    }

    // Heavy drag: the eccentricity rate from the drag itself, then the time derivatives of the mean motion
    // and the eccentricity (n, e and the perigee moving at their first-order rates) up to the third of n.
    const double d6 = k.eta * (30.0 + 22.5 * eta2);
    const double d7 = k.eta * (5.0 + 12.5 * eta2);
    const double d8 = 1.0 + eta2 * (6.75 + eta2);
    const double c8 = d1 * d7 * b2;
    const double c9 = d5 * d8 * b3;
    k.edot = -c0 * (k.eta * (4.0 + eta2 + r.eosq * (15.5 + 23.0 * eta2)) + e0 * (5.0 + 15.0 * eta2) + d1 * d6 * b1 +
                    c8 * cos2g + c9 * sing);
    const double edot = k.edot;
    const double d20 = 0.5 * kTwoThirds * xndtn;
    const double aldtal = e0 * edot / alpha2;
    const double tsdtts = 2.0 * r.aodp * tsi * (d20 * r.betao2 + e0 * edot);
    const double etdt = (edot + e0 * tsdtts) * tsi * kS;
    const double psdtps = -k.eta * etdt * psim2;
    const double sin2g = 2.0 * sing * cosg;
    const double c0dtc0 = d20 + 4.0 * tsdtts - aldtal - 7.0 * psdtps;
    const double c1dtc1 = xndtn + 4.0 * aldtal + c0dtc0;
    const double d9 = k.eta * (6.0 + 68.0 * r.eosq) + e0 * (20.0 + 15.0 * eta2);
    const double d10 = 5.0 * k.eta * (4.0 + eta2) + e0 * (17.0 + 68.0 * eta2);
    const double d11 = k.eta * (72.0 + 18.0 * eta2);
    const double d12 = k.eta * (30.0 + 10.0 * eta2);
    const double d13 = 5.0 + 11.25 * eta2;
    const double d14 = tsdtts - 2.0 * psdtps;
    const double d15 = 2.0 * (d20 + e0 * edot / r.betao2);
    const double d1dt = d1 * (d14 + d15);
    const double d2dt = etdt * d11;
    const double d3dt = etdt * d12;
    const double d4dt = etdt * d13;
    const double d5dt = d5 * d14;
    const double c4dt = b2 * (d1dt * d3 + d1 * d3dt);
    const double c5dt = b3 * (d5dt * d4 + d5 * d4dt);
    const double d16 = d9 * etdt + d10 * edot + b1 * (d1dt * d2 + d1 * d2dt) + c4dt * cos2g + c5dt * sing +
                       k.xgdt1 * (c5 * cosg - 2.0 * c4 * sin2g);
    k.xnddt = c1dtc1 * k.xndt + c1 * d16;
    k.eddot = c0dtc0 * edot - c0 * ((4.0 + 3.0 * eta2 + 30.0 * eeta + r.eosq * (15.5 + 69.0 * eta2)) * etdt +
                                    (5.0 + 15.0 * eta2 + eeta * (31.0 + 46.0 * eta2)) * edot +
                                    b1 * (d1dt * d6 + d1 * etdt * (30.0 + 67.5 * eta2)) +
                                    b2 * (d1dt * d7 + d1 * etdt * (5.0 + 37.5 * eta2)) * cos2g +
                                    b3 * (d5dt * d8 + d5 * etdt * k.eta * (13.5 + 4.0 * eta2)) * sing +
                                    k.xgdt1 * (c9 * cosg - 2.0 * c8 * sin2g));
    const double d25 = edot * edot;
    const double d17 = k.xnddt / r.xnodp - xndtn * xndtn;
    const double tsddts =
        2.0 * tsdtts * (tsdtts - d20) +
        r.aodp * tsi * (kTwoThirds * r.betao2 * d17 - 4.0 * d20 * e0 * edot + 2.0 * (d25 + e0 * k.eddot));
    const double etddt = (k.eddot + 2.0 * edot * tsdtts) * tsi * kS + tsddts * k.eta;
    const double d18 = tsddts - tsdtts * tsdtts;
    // psdtps^2 / eta^2 written without the division, which a circular orbit would make 0 / 0.
    const double d19 = -(etdt * psim2) * (etdt * psim2) - k.eta * etddt * psim2 - psdtps * psdtps;
    const double d23 = etdt * etdt;
    const double d1ddt = d1dt * (d14 + d15) + d1 * (d18 - 2.0 * d19 + kTwoThirds * d17 +
                                                    2.0 * (alpha2 * d25 / r.betao2 + e0 * k.eddot) / r.betao2);
    // The etdt-times-edot term comes from both d9 and d10 (136 e eta each).
    k.xntrdt = k.xndt * (2.0 * kTwoThirds * d17 + 3.0 * (d25 + e0 * k.eddot) / alpha2 - 6.0 * aldtal * aldtal +
                         4.0 * d18 - 7.0 * d19) +
               c1dtc1 * k.xnddt +
               c1 * (c1dtc1 * d16 + d9 * etddt + d10 * k.eddot + d23 * (6.0 + 30.0 * eeta + 68.0 * r.eosq) +
                     etdt * edot * (40.0 + 30.0 * eta2 + 272.0 * eeta) + d25 * (17.0 + 68.0 * eta2) +
                     b1 * (d1ddt * d2 + 2.0 * d1dt * d2dt + d1 * (etddt * d11 + d23 * (72.0 + 54.0 * eta2))) +
                     b2 * (d1ddt * d3 + 2.0 * d1dt * d3dt + d1 * (etddt * d12 + d23 * (30.0 + 30.0 * eta2))) * cos2g +
                     b3 *
                         ((d5dt * d14 + d5 * (d18 - 2.0 * d19)) * d4 + 2.0 * d4dt * d5dt +
                          d5 * (etddt * d13 + 22.5 * k.eta * d23)) *
                         sing +
                     k.xgdt1 * ((7.0 * d20 + 4.0 * e0 * edot / r.betao2) * (c5 * cosg - 2.0 * c4 * sin2g) +
                                ((2.0 * c5dt * cosg - 4.0 * c4dt * sin2g) - k.xgdt1 * (c5 * sing + 4.0 * c4 * cos2g))));

    // Mean motion n0 + xnd (1 - (1 - gamma t)^pp) and eccentricity e0 + ed (1 - (1 - gamma t)^qq): the three
    // derivatives of n fix pp, gamma and xnd, the two of e fix qq and ed.
    const double tmnddt = k.xnddt * 1e9;
    // A factor of 1e18 is common to both terms of temp and to tmnddt squared, so it cancels in pp.
    const double temp = tmnddt * tmnddt - k.xndt * 1e18 * k.xntrdt;
    k.pp = (temp + tmnddt * tmnddt) / temp;
    k.gamma = -k.xntrdt / (k.xnddt * (k.pp - 2.0));
    k.xnd = k.xndt / (k.pp * k.gamma);
    k.qq = 1.0 - k.eddot / (edot * k.gamma);
    k.ed = edot / (k.qq * k.gamma);
    if (!std::isfinite(k.qq) || !std::isfinite(k.ed)) {
        // No eccentricity rate to fit (a circular orbit with its perigee on the node): keep it linear.
        k.qq = 1.0;
        // With qq = 1, ed(1 - (1 - gamma t)) equals edot t, so the eccentricity changes linearly.
        k.ed = edot / k.gamma;
    }
    // Feeds z1 in PropagateBMinutes: the integral of xnd(1 - (1 - gamma t)^pp) is xnd(t + ((1 -
    // gamma t)^(pp+1) - 1) / (gamma (pp + 1))).
    k.ovgpp = 1.0 / (k.gamma * (k.pp + 1.0));
}

// ---- Propagation -----------------------------------------------------------------------------------------

namespace {

// Position is r times the unit vector u, and velocity is the radial rate along u plus the
// transverse rate along v, all scaled by the output radius.
void StoreResult(ORBIT_MODEL& m, double scale, double r, const double u[3], double rdot, double rvdot,
                 const double v[3])
{
    m.x = r * u[0] * scale;
    m.y = r * u[1] * scale;
    m.z = r * u[2] * scale;
    m.vx = (rdot * u[0] + rvdot * v[0]) * scale;
    m.vy = (rdot * u[1] + rvdot * v[1]) * scale;
    m.vz = (rdot * u[2] + rvdot * v[2]) * scale;
}

// tsince is minutes since the element epoch. With ORBIT_A_UNREDUCED_U the secular angles are
// reduced to [0, 2π) and the Kepler argument is not; without it only the Kepler argument is
// reduced.
void PropagateAMinutes(double tsince, ORBIT_MODEL& m)
{
    const ORBITAL_ELEMENTS& el = m.elements;
    const ORBIT_CONSTANTS& k = m.k;
    const bool station = Has(m, ORBIT_A_UNREDUCED_U);
    double xmdf = el.meanAnomaly + k.xmdot * tsince;
    double omgadf = el.argPerigee + k.omgdot * tsince;
    double xnoddf = el.raan + k.xnodot * tsince;
    if (station) {
        xmdf = Reduce2Pi(xmdf);
        omgadf = Reduce2Pi(omgadf);
        xnoddf = Reduce2Pi(xnoddf);
    }
    double omega = omgadf;
    double xmp = xmdf;
    const double tsq = tsince * tsince;
    const double xnode = xnoddf + k.xnodcf * tsq;
    double tempa = 1.0 - k.c1 * tsince;
    double tempe = el.bstar * k.c4 * tsince;
    double templ = k.t2cof * tsq;
    // Full model only: drag corrections to the anomaly and perigee, and higher powers of tsince in
    // a and in the mean longitude.
    if (k.isimp == 0) {
        const double delomg = k.omgcof * tsince;
        const double delm = k.xmcof * (IntPower(1.0 + k.eta * std::cos(xmdf), 3) - k.delmo);
        const double temp = delomg + delm;
        xmp = xmdf + temp;
        omega = omgadf - temp;
        const double tcube = tsq * tsince;
        const double tfour = tsince * tcube;
        tempa = tempa - k.d2 * tsq - k.d3 * tcube - k.d4 * tfour;
        tempe = tempe + el.bstar * k.c5 * (std::sin(xmp) - k.sinmo);
        templ = templ + k.t3cof * tcube + tfour * (k.t4cof + tsince * k.t5cof);
    }
    const double a = k.aodp * tempa * tempa;
    const double e = el.eccentricity - tempe;
    const double xl = xmp + omega + xnode + k.xnodp * templ;
    const double beta = std::sqrt(1.0 - e * e);
    // The mean motion implied by the decayed semi-major axis; it is stored as m.meanMotion.
    const double xn = kXke / std::pow(a, 1.5);

    // Long-period periodics
    const double axn = e * std::cos(omega);
    double temp = 1.0 / (a * beta * beta);
    const double xll = temp * k.xlcof * axn;
    const double aynl = temp * k.aycof;
    const double xlt = xl + xll;
    const double ayn = e * std::sin(omega) + aynl;

    // Kepler's equation for E + omega
    const double capu = station ? xlt - xnode : Reduce2Pi(xlt - xnode);
    const bool tight = Has(m, ORBIT_TIGHT_KEPLER);
    const double tolerance = tight ? kKeplerTolerance : kPublishedKeplerTolerance;
    const int maxSteps = tight ? kKeplerMaxSteps : kPublishedKeplerMaxSteps;
    double epw = capu;
    double sinepw = 0, cosepw = 0, temp3 = 0, temp4 = 0, temp5 = 0, temp6 = 0;
    // Newton iteration for E + omega, starting from capu and stopping when a step is within the
    // tolerance or after maxSteps.
    for (int i = 0; i < maxSteps; ++i) {
        sinepw = std::sin(epw);
        cosepw = std::cos(epw);
        temp3 = axn * sinepw;
        temp4 = ayn * cosepw;
        temp5 = axn * cosepw;
        temp6 = ayn * sinepw;
        const double next = (capu - temp4 + temp3 - epw) / (1.0 - temp5 - temp6) + epw;
        const double step = next - epw;
        epw = next;
        if (std::fabs(step) <= tolerance) break;
    }
    if (tight) {
        // Use the converged value itself rather than the one before the last step.
        sinepw = std::sin(epw);
        cosepw = std::cos(epw);
        temp3 = axn * sinepw;
        temp4 = ayn * cosepw;
        temp5 = axn * cosepw;
        temp6 = ayn * sinepw;
    }

    // Short-period preliminary quantities
    const double ecose = temp5 + temp6;
    const double esine = temp3 - temp4;
    const double elsq = axn * axn + ayn * ayn;
    temp = 1.0 - elsq;
    const double pl = a * temp;
    const double r = a * (1.0 - ecose);
    double t1 = 1.0 / r;
    const double rdot = kXke * std::sqrt(a) * esine * t1;
    const double rfdot = kXke * std::sqrt(pl) * t1;
    double t2 = a * t1;
    const double betal = std::sqrt(temp);
    const double t3 = 1.0 / (1.0 + betal);
    const double cosu = t2 * (cosepw - axn + ayn * esine * t3);
    const double sinu = t2 * (sinepw - ayn - axn * esine * t3);
    double u;
    // acos alone covers only 0..π, so the sign of sinu picks the other half. The clamp keeps
    // rounding just beyond ±1 from giving NaN. atan2 yields the same angle directly.
    if (Has(m, ORBIT_A_ACOS_U)) {
        u = std::acos(std::clamp(cosu, -1.0, 1.0));
        if (sinu < 0.0) u = kTwoPi - u;
    } else {
        u = Reduce2Pi(std::atan2(sinu, cosu));
    }
    const double sin2u = 2.0 * sinu * cosu;
    const double cos2u = 2.0 * cosu * cosu - 1.0;
    temp = 1.0 / pl;
    t1 = kCk2 * temp;
    t2 = t1 * temp;

    // Short-period periodics
    const double rk = r * (1.0 - 1.5 * t2 * betal * k.x3thm1) + 0.5 * t1 * k.x1mth2 * cos2u;
    const double uk = u - 0.25 * t2 * k.x7thm1 * sin2u;
    const double xnodek = xnode + 1.5 * t2 * k.cosio * sin2u;
    const double xinck = el.inclination + 1.5 * t2 * k.cosio * k.sinio * cos2u;
    const double rdotk = rdot - xn * t1 * k.x1mth2 * sin2u;
    // ORBIT_A_RFDOT_SIN2U chooses which short-period term corrects the transverse rate.
    const double rfdotk = Has(m, ORBIT_A_RFDOT_SIN2U) ? rfdot - xn * t1 * k.x1mth2 * sin2u
                                                      : rfdot + xn * t1 * (k.x1mth2 * cos2u + 1.5 * k.x3thm1);

    // Orientation vectors
    const double sinuk = std::sin(uk), cosuk = std::cos(uk);
    const double sinik = std::sin(xinck), cosik = std::cos(xinck);
    const double sinnok = std::sin(xnodek), cosnok = std::cos(xnodek);
    const double xmx = -sinnok * cosik;
    const double xmy = cosnok * cosik;
    const double U[3] = {xmx * sinuk + cosnok * cosuk, xmy * sinuk + sinnok * cosuk, sinik * sinuk};
    const double V[3] = {xmx * cosuk - cosnok * sinuk, xmy * cosuk - sinnok * sinuk, sinik * cosuk};
    const double scale = OutputRadius(m);
    StoreResult(m, scale, rk, U, rdotk, rfdotk, V);
    // Node and inclination include the short-period terms, while eccentricity, mean motion and
    // perigee do not. Radius and semi-major axis are in the output unit.
    m.node = xnodek;
    m.ecc = e;
    m.meanMotion = xn;
    m.argPerigee = omega;
    m.radius = rk * scale;
    m.incl = xinck;
    m.semiMajor = a * scale;
}

// Model B counterpart of PropagateAMinutes, with the same units. Under light drag n and e change
// linearly; under heavy drag they follow the power laws fitted in InitOrbitModelB.
void PropagateBMinutes(double tsince, ORBIT_MODEL& m)
{
    const ORBITAL_ELEMENTS& el = m.elements;
    const ORBIT_CONSTANTS& k = m.k;
    double xmam = el.meanAnomaly + k.xlldot * tsince;
    double omgasm = el.argPerigee + k.omgdt * tsince;
    double xnodes = el.raan + k.xnodot * tsince;
    double z1, xn, em;
    if (k.isimp == 1) {
        z1 = 0.5 * k.xndt * tsince * tsince;
        xn = k.xnodp + k.xndt * tsince;
        em = el.eccentricity + k.edot * tsince;
    } else {
        // z1 is the integral of the mean motion's change since the epoch.
        const double temp = 1.0 - k.gamma * tsince;
        const double temp1 = std::pow(temp, k.pp);
        xn = k.xnodp + k.xnd * (1.0 - temp1);
        em = el.eccentricity + k.ed * (1.0 - std::pow(temp, k.qq));
        z1 = k.xnd * (tsince + k.ovgpp * (temp * temp1 - 1.0));
    }
    // z7 is 7/3 of z1 relative to xnodp. The anomaly, perigee and node each gain z7 times their
    // first-order rate, and the anomaly also gains z1.
    const double z7 = 2.3333333333333335 * z1 / k.xnodp;
    xmam = Reduce2Pi(xmam + z1 + z7 * k.xmdt1);
    omgasm = omgasm + z7 * k.xgdt1;
    xnodes = xnodes + z7 * k.xhdt1;
    omgasm = Reduce2Pi(omgasm);
    xnodes = Reduce2Pi(xnodes);

    // Kepler's equation
    const bool tight = Has(m, ORBIT_TIGHT_KEPLER);
    const double tolerance = tight ? kKeplerTolerance : kPublishedKeplerTolerance;
    const int maxSteps = tight ? kKeplerMaxSteps : kPublishedKeplerMaxSteps;
    // The starting guess is the series M + e sin M + e²/2 sin 2M for the eccentric anomaly.
    double zc2 = xmam + em * (std::sin(xmam) + 0.5 * em * std::sin(2.0 * xmam));
    double sine = 0, cose = 0, zc5 = 0;
    for (int i = 0; i < maxSteps; ++i) {
        sine = std::sin(zc2);
        cose = std::cos(zc2);
        zc5 = 1.0 / (1.0 - em * cose);
        const double cape = (xmam + em * sine - zc2) * zc5 + zc2;
        const double step = cape - zc2;
        zc2 = cape;
        if (std::fabs(step) <= tolerance) break;
    }
    if (tight) {
        sine = std::sin(zc2);
        cose = std::cos(zc2);
        zc5 = 1.0 / (1.0 - em * cose);
    }

    // Short-period preliminary quantities
    const double am = std::pow(kXke / xn, kTwoThirds);
    const double beta2m = 1.0 - em * em;
    const double sinos = std::sin(omgasm), cosos = std::cos(omgasm);
    const double axnm = em * cosos;
    const double aynm = em * sinos;
    const double pm = am * beta2m;
    const double g1 = 1.0 / pm;
    const double g2 = 0.5 * kCk2 * g1;
    const double g3 = g2 * g1;
    const double beta = std::sqrt(beta2m);
    const double g4 = 0.25 * k.a3cof * k.sinio;
    const double g5 = 0.25 * k.a3cof * g1;
    const double snf = beta * sine * zc5;
    const double csf = (cose - em) * zc5;
    double fm;
    // As in model A: acos with a clamp, and the sign of snf chooses the half.
    if (Has(m, ORBIT_B_ACOS_F)) {
        fm = std::acos(std::clamp(csf, -1.0, 1.0));
        if (snf < 0.0) fm = kTwoPi - fm;
    } else {
        fm = Reduce2Pi(std::atan2(snf, csf));
    }
    double snfg, csfg, sn2f2g, cs2f2g;
    // Both branches give sin and cos of f + g and of 2(f + g). ORBIT_B_DIRECT_FG evaluates them
    // directly; the other branch builds them from snf, csf, sinos and cosos by the angle-addition
    // rules.
    if (Has(m, ORBIT_B_DIRECT_FG)) {
        snfg = std::sin(fm + omgasm);
        csfg = std::cos(fm + omgasm);
        sn2f2g = std::sin(2.0 * (fm + omgasm));
        cs2f2g = std::cos(2.0 * (fm + omgasm));
    } else {
        snfg = snf * cosos + csf * sinos;
        csfg = csf * cosos - snf * sinos;
        sn2f2g = 2.0 * snfg * csfg;
        cs2f2g = 2.0 * csfg * csfg - 1.0;
    }
    const double ecosf = em * csf;
    const double g10 = fm - xmam + em * snf;
    const double rm = pm / (1.0 + ecosf);
    const double aovr = am / rm;
    const double g13 = xn * aovr;
    const double g14 = -g13 * aovr;
    const double dr = g2 * (k.x1mth2 * cs2f2g - 3.0 * k.x3thm1) - g4 * snfg;
    const double diwc = 3.0 * g3 * k.sinio * cs2f2g - g5 * aynm;
    const double di = diwc * k.cosio;

    // Short-period periodics
    const double sni2du = k.sinio2 * (g3 * (0.5 * (1.0 - 7.0 * k.theta2) * sn2f2g - 3.0 * k.unm5th * g10) -
                                      g5 * k.sinio * csfg * (2.0 + ecosf)) -
                          0.5 * g5 * k.theta2 * axnm / k.cosio2;
    const double xlamb =
        fm + omgasm + xnodes +
        g3 * (0.5 * (1.0 + 6.0 * k.cosio - 7.0 * k.theta2) * sn2f2g - 3.0 * (k.unm5th + 2.0 * k.cosio) * g10) +
        g5 * k.sinio * (k.cosio * axnm / (1.0 + k.cosio) - (2.0 + ecosf) * csfg);
    const double y4 = k.sinio2 * snfg + csfg * sni2du + 0.5 * snfg * k.cosio2 * di;
    const double y5Last = 0.5 * csfg * k.cosio2 * di;
    // ORBIT_B_Y5_MINUS flips the sign of the last term of y5.
    const double y5 = k.sinio2 * csfg - snfg * sni2du + (Has(m, ORBIT_B_Y5_MINUS) ? -y5Last : y5Last);
    const double r = rm + dr;
    const double rdot = xn * am * em * snf / beta + g14 * (2.0 * g2 * k.x1mth2 * sn2f2g + g4 * csfg);
    const double rvdot = xn * am * am * beta / rm + g14 * dr + am * g13 * k.sinio2 * diwc;

    // Orientation vectors
    const double snlamb = std::sin(xlamb), cslamb = std::cos(xlamb);
    double temp = 2.0 * (y5 * snlamb - y4 * cslamb);
    const double ux = y4 * temp + cslamb;
    const double vx = y5 * temp - snlamb;
    temp = 2.0 * (y5 * cslamb + y4 * snlamb);
    const double uy = -y4 * temp + snlamb;
    const double vy = -y5 * temp + cslamb;
    // The z components need sqrt(1 - y4² - y5²); the max with 0 keeps rounding from taking the
    // root of a small negative number.
    temp = 2.0 * std::sqrt(std::max(0.0, 1.0 - y4 * y4 - y5 * y5));
    const double U[3] = {ux, uy, y4 * temp};
    const double V[3] = {vx, vy, y5 * temp};
    const double scale = OutputRadius(m);
    StoreResult(m, scale, r, U, rdot, rvdot, V);
    m.node = xnodes;
    m.ecc = em;
    m.meanMotion = xn;
    m.argPerigee = omgasm;
    m.radius = r * scale;
    // Unlike model A, model B reports the element inclination unchanged.
    m.incl = el.inclination;
    m.semiMajor = am * scale;
}

// t is days since the model day. The angle advances by kEarthTurnPerLine for each of 518400 lines
// a day, about 6.3004 rad a day, so t = 1 adds about 0.0172 rad after reduction.
void SetTime(double t, ORBIT_MODEL& m)
{
    m.t = t;
    m.gst = Reduce2Pi(m.gst0 + t * kEarthTurnPerLine * kMinutesPerDay * 360.0);
}

}  // namespace

void PropagateOrbitModelA(double t, ORBIT_MODEL& model)
{
    SetTime(t, model);
    // Days since the model day become minutes since the element epoch: epochOffset 0.5 and t 0.25
    // give 1080 minutes.
    PropagateAMinutes((model.epochOffset + t) * kMinutesPerDay, model);
}

void PropagateOrbitModelB(double t, ORBIT_MODEL& model)
{
    SetTime(t, model);
    PropagateBMinutes((model.epochOffset + t) * kMinutesPerDay, model);
}

// The selector and k come from InitOrbitModel, which must have run on this model.
void PropagateOrbitModel(double t, ORBIT_MODEL& model)
{
    if (model.selector == 0)
        PropagateOrbitModelA(t, model);
    else
        PropagateOrbitModelB(t, model);
}

// Takes minutes since the element epoch and, unlike PropagateOrbitModel, leaves t and gst as they
// were.
void PropagateSinceEpoch(double minutes, ORBIT_MODEL& model)
{
    if (model.selector == 0)
        PropagateAMinutes(minutes, model);
    else
        PropagateBMinutes(minutes, model);
}

// ---- Sidereal angle and helpers --------------------------------------------------------------------------

double GreenwichAngle(int year, double day)
{
    // day is the 0-based day of year with fraction, like model.day. A non-finite day, or one
    // beyond 1e9, returns 0 rather than overflowing the day count.
    if (!std::isfinite(day) || std::fabs(day) > 1e9) return 0.0;
    const double whole = std::trunc(day);
    const double f = day - whole;
    // The whole days give a day count n, with (year - 1981) / 4 truncating toward zero. The
    // fraction f adds the turn within the day, and the result lies in [0, 2π).
    const long long n = static_cast<long long>(year) * 365 + static_cast<long long>(whole) + (year - 1981) / 4 - 723795;
    const double N = static_cast<double>(n);
    const double L = Reduce2Pi(N * 0.017202791);
    const double node = Reduce2Pi(1.638168 - Reduce2Pi(N * 0.0009242202558) - f * 9.21528e-4);
    return Reduce2Pi(L - std::sin(node) * 0.0000767945 + 1.746778922 + f * 6.3003874799999995);
}

// Square-and-multiply over the bits of |n|: x = 2 with n = -3 gives 8, then 0.125. The magnitude
// is taken in unsigned arithmetic, so the most negative int does not overflow.
double IntPower(double x, int n)
{
    unsigned long long e =
        n < 0 ? 0ull - static_cast<unsigned long long>(static_cast<long long>(n)) : static_cast<unsigned long long>(n);
    double result = 1.0;
    double base = x;
    while (e) {
        if (e & 1u) result *= base;
        base *= base;
        e >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}
