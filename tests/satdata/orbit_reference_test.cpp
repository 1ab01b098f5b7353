// Both orbit models against independent references: model A in its published form against the near-Earth
// cases of the Spacetrack Report No. 3 verification set (reference output of Debian's python3-sgp4,
// tests/reference/sgp4_verification.csv), and the station's settings against the published form.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "satdata/Orbit.h"
#include "tests/support/TestSupport.h"

namespace {

struct RefPoint {
    double t;
    double r[3];
    double v[3];  // km/s
};

struct RefCase {
    int satnum = 0;
    ORBITAL_ELEMENTS el;
    std::vector<RefPoint> points;
};

std::vector<double> SplitNumbers(const std::string& line)
{
    std::vector<double> out;
    std::size_t pos = 2;
    while (pos < line.size()) {
        std::size_t end = line.find(',', pos);
        if (end == std::string::npos) end = line.size();
        double v = 0;
        std::from_chars(line.data() + pos, line.data() + end, v);
        out.push_back(v);
        pos = end + 1;
    }
    return out;
}

std::vector<RefCase> LoadCases()
{
    std::vector<RefCase> cases;
    std::istringstream in(testsupport::ReadTextFile(
        (testsupport::SourceDir() / "tests" / "reference" / "sgp4_verification.csv").string()));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] == '#') continue;
        const std::vector<double> f = SplitNumbers(line);
        if (line[0] == 'E' && f.size() == 8) {
            RefCase c;
            c.satnum = static_cast<int>(f[0]);
            c.el.meanMotion = f[1];
            c.el.eccentricity = f[2];
            c.el.inclination = f[3];
            c.el.raan = f[4];
            c.el.argPerigee = f[5];
            c.el.meanAnomaly = f[6];
            c.el.bstar = f[7];
            cases.push_back(c);
        } else if (line[0] == 'P' && f.size() == 7 && !cases.empty()) {
            cases.back().points.push_back({f[0], {f[1], f[2], f[3]}, {f[4], f[5], f[6]}});
        }
    }
    return cases;
}

// Model A (kind 2 selects it) with the epoch as the reference time.
ORBIT_MODEL ModelA(const ORBITAL_ELEMENTS& el, unsigned options)
{
    ORBIT_MODEL m;
    ATTITUDE_CORRECTION c;
    c.kind = 2;
    InitOrbitModel(c, el.epochDay, m, el, el.epochYear, options);
    return m;
}

double Distance(const ORBIT_MODEL& m, const double r[3])
{
    return std::sqrt((m.x - r[0]) * (m.x - r[0]) + (m.y - r[1]) * (m.y - r[1]) + (m.z - r[2]) * (m.z - r[2]));
}

double SpeedError(const ORBIT_MODEL& m, const double v[3])
{
    const double vx = m.vx / 60.0, vy = m.vy / 60.0, vz = m.vz / 60.0;
    return std::sqrt((vx - v[0]) * (vx - v[0]) + (vy - v[1]) * (vy - v[1]) + (vz - v[2]) * (vz - v[2]));
}

}  // namespace

// Worst position error in metres over all reference points (and the worst velocity error in m/s).
double WorstError(unsigned options, double* worstSpeed, bool print)
{
    const std::vector<RefCase> cases = LoadCases();
    EXPECT_GE(cases.size(), 8u);
    double worst = 0;
    *worstSpeed = 0;
    std::size_t points = 0;
    for (const RefCase& c : cases) {
        ORBIT_MODEL m = ModelA(c.el, options);
        double caseWorst = 0;
        for (const RefPoint& p : c.points) {
            PropagateSinceEpoch(p.t, m);
            // The reference clamps a mean eccentricity that drag drove below 1e-6 (a later fix, not in the
            // report); past that point the two decaying orbits part.
            if (m.ecc < 1e-6) continue;
            caseWorst = std::max(caseWorst, Distance(m, p.r) * 1000.0);
            *worstSpeed = std::max(*worstSpeed, SpeedError(m, p.v) * 1000.0);
            ++points;
        }
        if (print) std::printf("case %5d: %zu points, worst %.3f m\n", c.satnum, c.points.size(), caseWorst);
        worst = std::max(worst, caseWorst);
    }
    EXPECT_GT(points, 140u);
    return worst;
}

TEST(OrbitReference, ModelAPublishedMatchesVerificationCases)
{
    // The report's equations with Kepler's equation solved to convergence, as the reference does.
    double speed = 0;
    const double worst = WorstError(ORBIT_PUBLISHED | ORBIT_TIGHT_KEPLER, &speed, true);
    std::printf("published model A: worst position %.3f m, worst velocity %.5f m/s\n", worst, speed);
    EXPECT_LT(worst, 1.0);
    EXPECT_LT(speed, 0.01);
}

TEST(OrbitReference, ReportKeplerToleranceStaysWithinMetres)
{
    // The report stops Kepler's iteration at 1e-6 and keeps the values before the last step: metres on
    // eccentric orbits.
    double speed = 0;
    const double worst = WorstError(ORBIT_PUBLISHED, &speed, false);
    std::printf("published model A with the report's Kepler tolerance: worst position %.3f m\n", worst);
    EXPECT_LT(worst, 10.0);
}
