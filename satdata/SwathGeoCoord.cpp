/*
 * Converts between points on the WGS-84 ellipsoid and the scan coordinates of a swath, and
 * searches an orbit for its closest pass over a place. For the forward direction, SetScanLine
 * propagates the orbit to a line value and caches the satellite position, the Greenwich angle and
 * a ray basis from BuildFrame; ScanPixelToGeo then turns the ray by the scan angle and intersects
 * it with the ellipsoid. For the inverse, BuildScanLineTable stores every line's scan plane once,
 * and FindPixelOfGeo bisects those planes for the sign change of a point's plane value, then
 * measures the column inside the two bracketing planes. COneChannelGeoCoord builds both models
 * from a header and is usable only after the table and two probe rays check out. It serialises
 * calls with a mutex because both models keep cached state.
 */
#include "satdata/SwathGeoCoord.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace {

constexpr double kEarthRadiusKm = 6378.137;
constexpr double kA2 = 40680631.59076899;  // WGS-84 axes squared, km^2
constexpr double kB2 = 40408299.98408706;
constexpr double kE2 = 0.00669437999014;
constexpr double kOneMinusE2 = 0.99330562000986;
// kLinesPerDay is 86400 s times the 6 lines a second, so dividing a line value by it gives days
// since the model's start: v = 6 gives one second.
constexpr double kDaysPerLine = 1.9290123456790124e-06;  // 1 / 518400
constexpr double kLinesPerDay = 518400.0;
// Angle in radians that the earth turns during one line; table entry k stores the sine and cosine
// of k times it.
constexpr double kEarthTurnPerLine = 1.2153526424e-5;
// With these, sample u maps to the scan angle maxAngle / 1023.5 * (1024 - u): u = 0.5 gives
// +maxAngle, u = 1024 gives 0 and u = 2047.5 gives -maxAngle.
constexpr double kSamplesPerMaxAngle = 1023.5;
constexpr double kCentre = 1024.0;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;

double Dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void Cross(const double a[3], const double b[3], double out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double Norm(const double a[3]) { return std::sqrt(Dot(a, a)); }
// The product goes through the temporary r, so out may alias a or b, as the chained products in
// BuildFrame require.
void MatMul(const double a[3][3], const double b[3][3], double out[3][3])
{
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = r[i][j];
}

// The corrected frame of a satellite at P with velocity V: columns E0 (ray at scan angle 0), E1 (cross-track)
// and the scan plane's normal.
void BuildFrame(const double P[3], const double V[3], const double attitude[3][3], const double roll[3][3],
                double E[3][3])
{
    // n is the unit nadir direction and v the unit velocity; c = v x n, normalised, is the
    // cross-track axis, and a = n x c is the along-track axis perpendicular to n.
    const double pn = Norm(P), vn = Norm(V);
    const double n[3] = {-P[0] / pn, -P[1] / pn, -P[2] / pn};
    const double v[3] = {V[0] / vn, V[1] / vn, V[2] / vn};
    double c[3];
    Cross(v, n, c);
    const double cn = Norm(c);
    if (cn != 0.0)
        for (double& x : c) x /= cn;
    double a[3];
    Cross(n, c, a);
    // cosb and sinb give the angle between a and the velocity, which need not be perpendicular to
    // nadir; its sign is taken from the side of c on which a x v lies. Clamping cosb to 1 keeps
    // the square root's argument from going negative.
    double cosb = std::min(Dot(a, v), 1.0);
    double sinb = std::sqrt(std::max(0.0, 1.0 - cosb * cosb));
    double av[3];
    Cross(a, v, av);
    if (Dot(c, av) < 0.0) sinb = -sinb;
    if (sinb <= 1e-10) {
        cosb = 1.0;
        sinb = 0.0;
    }
    // F has the columns n, c and a. The product F . attitude . Rb^T . roll . Rb applies the
    // attitude and then a roll conjugated by the turn b about the cross-track axis, so the roll
    // acts about an axis turned by b from a.
    const double rb[3][3] = {{cosb, 0.0, sinb}, {0.0, 1.0, 0.0}, {-sinb, 0.0, cosb}};
    const double rbt[3][3] = {{cosb, 0.0, -sinb}, {0.0, 1.0, 0.0}, {sinb, 0.0, cosb}};
    const double F[3][3] = {{n[0], c[0], a[0]}, {n[1], c[1], a[1]}, {n[2], c[2], a[2]}};
    double m[3][3];
    MatMul(F, attitude, m);
    MatMul(m, rbt, m);
    MatMul(m, roll, m);
    MatMul(m, rb, E);
}

// Distance along the ray r from P to the nearer intersection with the ellipsoid; false when it misses or the
// satellite is not outside the ellipsoid.
bool IntersectEllipsoid(const double P[3], const double r[3], double& s)
{
    // A point P + s r lies on the ellipsoid when q s^2 + m s + c0 = 0. c0 > 0 means P is outside,
    // and -(m + sqrt(disc)) / (2q) is the smaller root, the nearer hit. The negated comparisons
    // also reject NaN.
    const double kx = 2.0 * P[0] / kA2, ky = 2.0 * P[1] / kA2, kz = 2.0 * P[2] / kB2;
    const double c0 = P[0] * P[0] / kA2 + P[1] * P[1] / kA2 + P[2] * P[2] / kB2 - 1.0;
    const double q = (r[0] * r[0] + r[1] * r[1]) / kA2 + r[2] * r[2] / kB2;
    const double m = kx * r[0] + ky * r[1] + kz * r[2];
    const double disc = m * m - 4.0 * q * c0;
    if (!(disc >= 0.0) || !(c0 > 0.0) || !(q > 0.0)) return false;
    s = -(std::sqrt(disc) + m) / (2.0 * q);
    return s > 0.0;
}

bool AllFinite(const double* v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

// Catalogue number 26536 has its own maximum scan angle; every other number gets the second value.
double MaxScanAngle(int satellite) { return satellite == 26536 ? 0.964294411726867 : 0.9664123687741621; }

ATTITUDE_CORRECTION ReadAttitudeCorrection(const ONE_CHANNEL_HEADER& h)
{
    ATTITUDE_CORRECTION c;
    c.kind = h.correctionKind();
    // Kind 0 in the header turns into kind 2, and the clock offsets and angles keep
    // ATTITUDE_CORRECTION's defaults. The clock offsets from the header are scaled by 1/1000.
    if (c.kind != 0) {
        c.clockOffsetA = h.clockOffsetA() / 1000.0;
        c.clockOffsetB = h.clockOffsetB() / 1000.0;
        c.roll = h.attitudeRoll();
        c.pitch = h.attitudePitch();
        c.yaw = h.attitudeYaw();
    } else {
        c.kind = 2;
    }
    return c;
}

SCAN_MODEL InitScanModel(const PASS_INFO& pass, const ORBITAL_ELEMENTS& elements, const ATTITUDE_CORRECTION& correction,
                         unsigned orbitOptions)
{
    SCAN_MODEL m;
    m.lineCount = pass.lineCount;
    // The line starts at -1 with frameValid false, so the first SetScanLine always propagates.
    m.line = -1.0;
    InitOrbitModel(correction, pass.day, m.orbit, elements, pass.year, orbitOptions);
    const double cy = std::cos(correction.yaw), sy = std::sin(correction.yaw);
    const double cp = std::cos(correction.pitch), sp = std::sin(correction.pitch);
    const double rx[3][3] = {{1.0, 0.0, 0.0}, {0.0, cy, -sy}, {0.0, sy, cy}};
    const double ry[3][3] = {{cp, 0.0, -sp}, {0.0, 1.0, 0.0}, {sp, 0.0, cp}};
    // The attitude is Rx(yaw) . Ry(pitch matrix); the roll is kept apart because BuildFrame
    // conjugates it between the attitude and the final turn.
    MatMul(rx, ry, m.attitude);
    const double cr = std::cos(correction.roll), sr = std::sin(correction.roll);
    const double rz[3][3] = {{cr, -sr, 0.0}, {sr, cr, 0.0}, {0.0, 0.0, 1.0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.roll[i][j] = rz[i][j];
    m.maxAngle = MaxScanAngle(pass.satellite);
    return m;
}

void SetScanLine(SCAN_MODEL& m, double v)
{
    // A cached frame is reused only for exactly the same line value. frameValid is needed because
    // the initial -1 is itself a line value that can be asked for.
    if (m.frameValid && v == m.line) return;
    PropagateOrbitModel(v / kLinesPerDay, m.orbit);
    const double P[3] = {m.orbit.x, m.orbit.y, m.orbit.z};
    const double V[3] = {m.orbit.vx, m.orbit.vy, m.orbit.vz};
    for (int i = 0; i < 3; ++i) m.P[i] = P[i];
    // The ellipsoid terms that depend only on P are stored here, so each ScanPixelToGeo call
    // computes only the ray-dependent q and mm.
    m.kx = 2.0 * P[0] / kA2;
    m.ky = 2.0 * P[1] / kA2;
    m.kz = 2.0 * P[2] / kB2;
    m.c0 = P[0] * P[0] / kA2 + P[1] * P[1] / kA2 + P[2] * P[2] / kB2 - 1.0;
    m.sinG = std::sin(m.orbit.gst);
    m.cosG = std::cos(m.orbit.gst);
    double E[3][3];
    BuildFrame(P, V, m.attitude, m.roll, E);
    for (int i = 0; i < 3; ++i) {
        m.E0[i] = E[i][0];
        m.E1[i] = E[i][1];
    }
    m.line = v;
    m.frameValid = true;
}

bool ScanPixelToGeo(double u, SCAN_MODEL& m, double& lon, double& lat)
{
    // For example, u = 1024 gives theta = 0 and the ray E0; u = 1100 gives a negative theta, and
    // the ray leans towards +E1.
    const double theta = m.maxAngle / kSamplesPerMaxAngle * (kCentre - u);
    const double ct = std::cos(theta), st = std::sin(theta);
    const double r[3] = {ct * m.E0[0] - st * m.E1[0], ct * m.E0[1] - st * m.E1[1], ct * m.E0[2] - st * m.E1[2]};
    const double q = (r[0] * r[0] + r[1] * r[1]) / kA2 + r[2] * r[2] / kB2;
    const double mm = m.kx * r[0] + m.ky * r[1] + m.kz * r[2];
    const double disc = mm * mm - 4.0 * q * m.c0;
    // A ray that misses the earth (or a satellite not above it) has no position.
    if (!(disc >= 0.0) || !(m.c0 > 0.0) || !(q > 0.0)) return false;
    const double s = -(std::sqrt(disc) + mm) / (2.0 * q);
    if (!(s > 0.0)) return false;
    const double X[3] = {m.P[0] + s * r[0], m.P[1] + s * r[1], m.P[2] + s * r[2]};
    // X is inertial; turning it by -gst gives the earth-fixed xe and ye, and atan2 gives the
    // longitude in (-pi, pi].
    const double xe = m.cosG * X[0] + m.sinG * X[1];
    const double ye = m.cosG * X[1] - m.sinG * X[0];
    lon = std::atan2(ye, xe);
    // For a point on the ellipsoid, the geodetic latitude satisfies tan(lat) = z / ((1 - e^2) *
    // distance from the axis).
    lat = std::atan2(X[2], std::sqrt(xe * xe + ye * ye) * kOneMinusE2);
    return std::isfinite(lon) && std::isfinite(lat);
}

void BuildScanLineTable(const PASS_INFO& pass, const ATTITUDE_CORRECTION& correction, SCAN_LINE_TABLE& table,
                        const ORBITAL_ELEMENTS& elements, unsigned orbitOptions)
{
    // L + 2 entries cover the line values -1 to L, so a crossing near either end of the pass still
    // has a bracketing pair.
    const int L = std::max(0, table.lineCount);
    table.entries.assign(static_cast<std::size_t>(L + 2) * SCAN_ENTRY_SIZE, 0.0);
    table.cachedLat = 100.0;
    int year = pass.year;
    // Entry 0 is line value -1, so the table starts one line before the pass. A start before day 0
    // moves back into the previous year by adding that year's length.
    double start = pass.day - kDaysPerLine;
    if (start < 0.0) {
        year -= 1;
        start += YearLength(year);
    }
    ORBIT_MODEL orbit;
    InitOrbitModel(correction, start, orbit, elements, year, orbitOptions);
    // gst0 is kept so FindPixelOfGeo can turn earth-fixed longitudes into the table's inertial
    // frame.
    table.gst0 = orbit.gst0;
    const double cy = std::cos(correction.yaw), sy = std::sin(correction.yaw);
    const double cp = std::cos(correction.pitch), sp = std::sin(correction.pitch);
    const double rx[3][3] = {{1.0, 0.0, 0.0}, {0.0, cy, -sy}, {0.0, sy, cy}};
    const double ry[3][3] = {{cp, 0.0, -sp}, {0.0, 1.0, 0.0}, {sp, 0.0, cp}};
    double attitude[3][3];
    MatMul(rx, ry, attitude);
    const double cr = std::cos(correction.roll), sr = std::sin(correction.roll);
    const double roll[3][3] = {{cr, -sr, 0.0}, {sr, cr, 0.0}, {0.0, 0.0, 1.0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < L + 2; ++k) {
        double* e = table.Entry(k);
        // All entries stay in the inertial frame of the table start; turning a ground point by
        // alpha moves it to where the earth has carried it by entry k.
        const double alpha = k * kEarthTurnPerLine;
        e[SCAN_SIN_TURN] = std::sin(alpha);
        e[SCAN_COS_TURN] = std::cos(alpha);
        PropagateOrbitModel(k / kLinesPerDay, orbit);
        const double P[3] = {orbit.x, orbit.y, orbit.z};
        const double V[3] = {orbit.vx, orbit.vy, orbit.vz};
        double E[3][3];
        BuildFrame(P, V, attitude, roll, E);
        const double N[3] = {E[0][2], E[1][2], E[2][2]};
        const double E0[3] = {E[0][0], E[1][0], E[2][0]};
        for (int i = 0; i < 3; ++i) {
            e[SCAN_NORMAL + i] = N[i];
            e[SCAN_SAT + i] = P[i];
            e[SCAN_CROSS + i] = E[i][1];
        }
        // Since N is a unit vector, N . G + D is the signed distance in km of G from the scan
        // plane.
        e[SCAN_D] = -Dot(N, P);
        double s = 0.0;
        const bool hit = IntersectEllipsoid(P, E0, s);
        // The centre is NaN when the central ray misses; InitSwathModel's AllFinite check on the
        // entries then leaves the converter unusable.
        for (int i = 0; i < 3; ++i) e[SCAN_CENTRE + i] = hit ? P[i] + s * E0[i] : nan;
    }
}

namespace {

// Plane value of entry k at the ground point G turned by the earth's rotation of that entry.
double PlaneValue(const double* e, const double G[3], double Gk[3])
{
    const double s = e[SCAN_SIN_TURN], c = e[SCAN_COS_TURN];
    Gk[0] = G[0] * c - G[1] * s;
    Gk[1] = G[0] * s + G[1] * c;
    Gk[2] = G[2];
    return e[SCAN_NORMAL] * Gk[0] + e[SCAN_NORMAL + 1] * Gk[1] + e[SCAN_NORMAL + 2] * Gk[2] + e[SCAN_D];
}

}  // namespace

namespace {

// Scan position of the point Gk (value f in the plane of entry e): the angle at the satellite between the
// central ray and the point's projection onto the plane, in samples from the centre, on the side of E1.
bool ColumnInPlane(const double* e, const double Gk[3], double f, double maxAngle, double& u)
{
    const double* P = e + SCAN_SAT;
    const double* C = e + SCAN_CENTRE;
    // Q is Gk projected onto the plane, with f as its signed distance along the unit normal.
    const double Q[3] = {Gk[0] - f * e[SCAN_NORMAL], Gk[1] - f * e[SCAN_NORMAL + 1], Gk[2] - f * e[SCAN_NORMAL + 2]};
    const double pc[3] = {C[0] - P[0], C[1] - P[1], C[2] - P[2]};
    const double pq[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
    const double denom = Norm(pc) * Norm(pq);
    if (!(denom > 0.0)) return false;
    // The clamp keeps acos defined when rounding pushes the cosine just past +-1.
    const double kappa = std::acos(std::clamp(Dot(pc, pq) / denom, -1.0, 1.0));
    const double K = kappa / (maxAngle / kSamplesPerMaxAngle);
    // K above 1024 lies beyond the swath edges u = 0 and u = 2048; the negated test also rejects
    // NaN.
    if (!(K <= kCentre)) return false;
    const double cq[3] = {Q[0] - C[0], Q[1] - C[1], Q[2] - C[2]};
    // The side matches ScanPixelToGeo, where rays leaning towards +E1 have u > 1024: K = 10 on the
    // E1 side gives u = 1034.
    u = Dot(e + SCAN_CROSS, cq) >= 0.0 ? kCentre + K : kCentre - K;
    return true;
}

}  // namespace

bool FindPixelOfGeo(SCAN_LINE_TABLE& t, double lon, double lat, double& u, double& v)
{
    const int L = std::max(0, t.lineCount);
    // A table that was never built, as in an unusable converter, is rejected here.
    if (t.entries.size() < static_cast<std::size_t>(L + 2) * SCAN_ENTRY_SIZE) return false;
    if (!std::isfinite(lon) || !std::isfinite(lat)) return false;
    // The latitude terms are recomputed only when the latitude changes; the initial 100 lies
    // outside +-pi/2, so the first call always computes them.
    if (lat != t.cachedLat) {
        // psi comes from tan psi = (1 - e^2) tan lat. rho is the point's distance from the earth's
        // axis, and lineShift is how many km the earth's turn carries the point in one line.
        t.psi = std::atan(std::tan(lat) * kOneMinusE2);
        t.sinPsi = std::sin(t.psi);
        t.cosPsi = std::cos(t.psi);
        t.radius = std::sqrt(1.0 - t.sinPsi * t.sinPsi * kE2) * kEarthRadiusKm;
        t.rho = t.cosPsi * t.radius;
        t.lineShift = t.rho * kEarthTurnPerLine;
        t.cachedLat = lat;
    }
    // Adding gst0 turns the earth-fixed longitude into the table-start inertial frame.
    const double lam = lon + t.gst0;
    const double G[3] = {std::cos(lam) * t.rho, std::sin(lam) * t.rho, t.sinPsi * t.radius};
    double Gk[3];
    const int last = L + 1;
    const double f0 = PlaneValue(t.Entry(0), G, Gk);
    const double fLast = PlaneValue(t.Entry(last), G, Gk);
    // The point must lie on the positive side of the first plane and the negative side of the last
    // one; otherwise no line of the table passes over it.
    if (!(f0 > 0.0) || !(fLast < 0.0)) return false;

    // A line's plane sweeps at most `step` km of the ground a line, so the crossing lies at least f / step lines
    // from either end.
    // The guesses are kept inside the table and must bracket the crossing; otherwise the whole table is searched.
    const double step = t.lineShift + 1.1;
    double guessLo = std::trunc(f0 / step);
    double guessHi = last - std::trunc(std::fabs(fLast) / step);
    int lo = 0, hi = last;
    if (guessLo >= 0.0 && guessHi <= last && guessLo < guessHi) {
        const int gl = static_cast<int>(guessLo), gh = static_cast<int>(guessHi);
        if (PlaneValue(t.Entry(gl), G, Gk) >= 0.0 && PlaneValue(t.Entry(gh), G, Gk) < 0.0) {
            lo = gl;
            hi = gh;
        }
    }
    // The search keeps PlaneValue(lo) >= 0 > PlaneValue(hi) until the two entries are adjacent.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (PlaneValue(t.Entry(mid), G, Gk) >= 0.0)
            lo = mid;
        else
            hi = mid;
    }
    // lo == 0 means the crossing lies between line values -1 and 0, before the pass starts.
    if (lo == 0 || lo == last) return false;
    double Glo[3], Ghi[3];
    const double flo = PlaneValue(t.Entry(lo), G, Glo);
    const double fhi = PlaneValue(t.Entry(hi), G, Ghi);
    // w is the fraction of the way from lo to hi at which the plane value reaches zero. For
    // example, flo = 3 and fhi = -1 give w = 0.75; with lo = 5, v = 4.75, because entry k holds
    // line value k - 1.
    const double w = flo / (std::fabs(fhi) + flo);
    v = lo - 1 + w;

    // The far side of the earth also lies in the scan plane: a point the satellite cannot see is not found.
    const double* P = t.Entry(lo) + SCAN_SAT;
    // The ellipsoid normal at Glo is proportional to (x/a^2, y/a^2, z/b^2); a positive dot product
    // with the direction to the satellite puts the satellite above the point's horizon.
    const double normalG[3] = {Glo[0] / kA2, Glo[1] / kA2, Glo[2] / kB2};
    const double toSat[3] = {P[0] - Glo[0], P[1] - Glo[1], P[2] - Glo[2]};
    if (!(Dot(toSat, normalG) > 0.0)) return false;

    // The column is measured in the planes of both bracketing lines and interpolated like the line value:
    // the earth turns the ground track by some 60 m a line across the scan, which one plane alone would miss.
    double ulo = 0.0, uhi = 0.0;
    if (!ColumnInPlane(t.Entry(lo), Glo, flo, t.maxAngle, ulo) ||
        !ColumnInPlane(t.Entry(hi), Ghi, fhi, t.maxAngle, uhi))
        return false;
    u = ulo + w * (uhi - ulo);
    return std::isfinite(u) && std::isfinite(v);
}

// ---- The converter ---------------------------------------------------------------------------------------

COneChannelGeoCoord::COneChannelGeoCoord(const ONE_CHANNEL_HEADER& header, unsigned orbitOptions)
    : m_pHeader(header), m_nOrbitOptions(orbitOptions)
{
    InitSwathModel();
}

std::unique_ptr<COneChannelGeoCoord> COneChannelGeoCoord::Create(const ONE_CHANNEL_HEADER& header)
{
    auto geo = std::make_unique<COneChannelGeoCoord>(header);
    // Callers get null instead of a converter that cannot locate anything.
    if (!geo->IsUsable()) return nullptr;
    return geo;
}

void COneChannelGeoCoord::InitSwathModel()
{
    // The flag is cleared first, so a repeated call that fails leaves the converter unusable.
    m_bUsable = false;
    m_Elements = ReadOrbitalElements(m_pHeader);
    m_Pass = ReadPassInfo(m_pHeader);
    m_Correction = ReadAttitudeCorrection(m_pHeader);
    m_Table = SCAN_LINE_TABLE{};
    m_Scan = SCAN_MODEL{};
    const double corr[] = {m_Correction.clockOffsetA, m_Correction.clockOffsetB, m_Correction.roll,
                           m_Correction.pitch,        m_Correction.yaw,          m_Pass.day};
    // Elements that cannot propagate give no converter; the image still opens without positions.
    if (!OrbitalElementsUsable(m_Elements) || !AllFinite(corr, std::size(corr))) return;
    m_Scan = InitScanModel(m_Pass, m_Elements, m_Correction, m_nOrbitOptions);
    m_Table.lineCount = m_Pass.lineCount;
    m_Table.maxAngle = MaxScanAngle(m_Pass.satellite);
    BuildScanLineTable(m_Pass, m_Correction, m_Table, m_Elements, m_nOrbitOptions);
    if (!AllFinite(m_Table.entries.data(), m_Table.entries.size())) return;
    // The satellite must stay above the earth over the whole pass.
    for (double line : {0.0, static_cast<double>(m_Pass.lineCount)}) {
        SetScanLine(m_Scan, line);
        double lon = 0, lat = 0;
        if (!ScanPixelToGeo(kCentre, m_Scan, lon, lat)) return;
    }
    m_bUsable = true;
}

double* COneChannelGeoCoord::GeoToPixel(double out[2], double lon, double lat)
{
    double u = 0, v = 0;
    std::lock_guard<std::mutex> hold(m_Lock);
    // The degrees are converted to radians. On failure, out is set to -1, -1 and null is returned.
    if (!m_bUsable || !FindPixelOfGeo(m_Table, lon * kDegToRad, lat * kDegToRad, u, v)) {
        out[0] = out[1] = -1.0;
        return nullptr;
    }
    // For an ascending pass the result is mirrored in both axes: u = 1000 in a 2048-wide line
    // gives 1048.5.
    if (m_pHeader.ascending() == 1) {
        out[0] = m_pHeader.pixelsPerLine() - u + 0.5;
        out[1] = m_pHeader.lines() - v + 0.5;
    } else {
        out[0] = u + 0.5;
        out[1] = v + 0.5;
    }
    return out;
}

double* COneChannelGeoCoord::ScanToGeo(double out[2], double u, double v)
{
    // Unusable converters and non-finite input return before the lock is taken.
    if (!m_bUsable || !std::isfinite(u) || !std::isfinite(v)) return NoGeoPosition(out);
    std::lock_guard<std::mutex> hold(m_Lock);
    // SetScanLine rewrites the shared cached frame, so it must run under the lock.
    SetScanLine(m_Scan, v);
    double lon = 0, lat = 0;
    if (!ScanPixelToGeo(u, m_Scan, lon, lat)) return NoGeoPosition(out);
    out[0] = lon * kRadToDeg;
    out[1] = lat * kRadToDeg;
    return out;
}

double* COneChannelGeoCoord::PixelToGeo(double out[2], int x, int y)
{
    // Pixel values are passed on as signed values; 64-bit sums keep W - x - 1 from overflowing.
    if (m_pHeader.ascending() == 1) {
        // For example, W = 2048 and x = 0 give xs = 2047, which is passed as u = 2047.5.
        const long long xs = static_cast<long long>(m_pHeader.pixelsPerLine()) - x - 1;
        const long long ys = static_cast<long long>(m_pHeader.lines()) - y - 1;
        return ScanToGeo(out, static_cast<double>(xs) + 0.5, static_cast<double>(ys) + 0.5);
    }
    return ScanToGeo(out, static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5);
}

double* COneChannelGeoCoord::PixelToGeo(double out[2], double x, double y)
{
    // This overload passes continuous coordinates on without the half-pixel shift.
    if (m_pHeader.ascending() == 1) return ScanToGeo(out, m_pHeader.pixelsPerLine() - x, m_pHeader.lines() - y);
    return ScanToGeo(out, x, y);
}

// ---- Pass search -----------------------------------------------------------------------------------------

namespace {

// Great-circle angle between the sub-satellite point of the model's last propagation and a place.
double AngleToPlace(const ORBIT_MODEL& m, double lon, double lat)
{
    // The sub-satellite point is found with the same earth-fixed turn and geodetic formula as
    // ScanPixelToGeo; the spherical law of cosines, clamped, gives the angle.
    const double cg = std::cos(m.gst), sg = std::sin(m.gst);
    const double xe = cg * m.x + sg * m.y, ye = cg * m.y - sg * m.x;
    const double slon = std::atan2(ye, xe);
    const double slat = std::atan2(m.z, std::hypot(xe, ye) * kOneMinusE2);
    const double c = std::sin(slat) * std::sin(lat) + std::cos(slat) * std::cos(lat) * std::cos(slon - lon);
    return std::acos(std::clamp(c, -1.0, 1.0));
}

}  // namespace

bool FindClosestPass(const ORBITAL_ELEMENTS& elements, int year, double day, double days, double lonDeg, double latDeg,
                     int direction, int& passYear, double& passDay, int& ascending)
{
    // A span that is not positive, or longer than 400 days, is refused.
    if (!OrbitalElementsUsable(elements) || !(days > 0.0) || !std::isfinite(day) || days > 400.0) return false;
    ATTITUDE_CORRECTION corr;
    corr.kind = 3;
    ORBIT_MODEL m;
    InitOrbitModel(corr, day, m, elements, year);
    const double lon = lonDeg * kDegToRad, lat = latDeg * kDegToRad;
    const double coarse = 10.0 / 86400.0;
    double bestT = -1.0, best = 1e9;
    // The coarse scan steps 10 s at a time and skips any time whose vz sign does not match the
    // requested direction.
    for (double t = 0.0; t < days; t += coarse) {
        PropagateOrbitModel(t, m);
        const int up = m.vz > 0.0 ? 1 : 0;
        if (direction >= 0 && up != direction) continue;
        const double a = AngleToPlace(m, lon, lat);
        if (std::isfinite(a) && a < best) {
            best = a;
            bestT = t;
        }
    }
    if (bestT < 0.0) return false;
    // Refine to a tenth of a second around the coarse minimum.
    double lo = std::max(0.0, bestT - coarse), hi = bestT + coarse;
    for (double t = lo; t <= hi; t += 0.1 / 86400.0) {
        PropagateOrbitModel(t, m);
        const double a = AngleToPlace(m, lon, lat);
        if (a < best) {
            best = a;
            bestT = t;
        }
    }
    // A final propagation sets vz, year and day for the chosen time.
    PropagateOrbitModel(bestT, m);
    ascending = m.vz > 0.0 ? 1 : 0;
    passYear = m.year;
    passDay = m.day + bestT;
    // m.day + bestT may run past the year's end; the loop subtracts year lengths and moves the
    // year on.
    while (passDay >= YearLength(passYear)) {
        passDay -= YearLength(passYear);
        ++passYear;
    }
    return true;
}
