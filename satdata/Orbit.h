#pragma once
// Orbit elements of a swath header and the two propagators that turn them into the satellite's position and
// velocity during a pass: model A (the SGP4 near-Earth model) and model B (SGP8: its simple-drag path, and its
// heavy-drag path for orbits that decay fast), each with the station's own settings. Every setting that departs
// from the published models is a named bit of ORBIT_MODEL::options, so that the published form can be run too
// (tests compare it with reference outputs).
// Units inside the models: radians, earth radii, minutes from the element epoch; outputs in kilometres.
#include <cstdint>

#include "satdata/OneChannelDataFile.h"

// Mean elements as stored in the one-channel header (bytes 128-201).
struct ORBITAL_ELEMENTS {
    std::int32_t first = 0;    // carried along, not used
    std::int32_t second = 0;   // carried along, not used
    int epochYear = 0;         // four digits
    double epochDay = 0.0;     // zero-based day of the year with fraction
    double meanMotion = 0.0;   // n0, radians per minute
    double bstar = 0.0;        // B*, per earth radius
    double inclination = 0.0;  // i0, radians
    double raan = 0.0;         // right ascension of the ascending node, radians
    double eccentricity = 0.0;
    double argPerigee = 0.0;   // radians
    double meanAnomaly = 0.0;  // radians
};

struct PASS_INFO {
    int satellite = 0;  // catalogue number
    int year = 0;
    double day = 0.0;  // zero-based day of the year with fraction
    int lineCount = 0;
    int ascending = 0;
};

// Navigation corrections of a swath: kind, clock offsets in seconds and attitude angles in radians.
struct ATTITUDE_CORRECTION {
    int kind = 0;
    double clockOffsetA = 0.0;
    double clockOffsetB = 0.0;
    double roll = 0.0;
    double pitch = 0.0;
    double yaw = 0.0;
};

// Settings of the station's models that differ from the published ones. ORBIT_STATION (all bits) is what the
// program uses; ORBIT_PUBLISHED (no bits) runs the models as published.
enum ORBIT_OPTION : unsigned {
    // Model A
    ORBIT_A_FIXED_S = 1u << 0,         // s and QOMS2T kept for perigees below 156 km
    ORBIT_A_FULL_DRAG = 1u << 1,       // the full drag terms also for perigees below 220 km
    ORBIT_A_SIGNED_PSISQ = 1u << 2,    // PSISQ = 1 - eta^2 without the absolute value
    ORBIT_A_C4_COS_CUBED = 1u << 3,    // C4's first bracket with 1 - 3 cos^3 i0
    ORBIT_A_KM_DRAG_FACTOR = 1u << 4,  // 6378.137 as the earth-radius factor in C3 and XMCOF
    ORBIT_A_D4_SINGLE_A0 = 1u << 5,    // D4 with a0'' once, not squared
    ORBIT_A_RFDOT_SIN2U = 1u << 6,     // RFDOTK = RFDOT - n CK2/p (1 - cos^2 i) sin 2u
    ORBIT_A_UNREDUCED_U = 1u << 7,     // Kepler started from the unreduced XLT - node; angles reduced
    ORBIT_A_ACOS_U = 1u << 8,          // u from the arc cosine of cos u and the sign of sin u
    // Model B
    ORBIT_B_SIGNED_PSI = 1u << 9,  // psi = 1 / (1 - eta^2) without the absolute value
    ORBIT_B_ACOS_F = 1u << 10,     // true anomaly from the arc cosine of CSF and the sign of SNF
    ORBIT_B_DIRECT_FG = 1u << 11,  // sin and cos of f + w and of 2(f + w) taken directly
    ORBIT_B_Y5_MINUS = 1u << 12,   // Y5's last term subtracted
    // Both
    ORBIT_TIGHT_KEPLER = 1u << 13,  // Newton steps to 1e-8 (published: 1e-6, at most 10 steps)
    ORBIT_WGS84_RADIUS = 1u << 14,  // outputs scaled by 6378.137 km (published: 6378.135 km)
};
constexpr unsigned ORBIT_PUBLISHED = 0u;
constexpr unsigned ORBIT_STATION = (1u << 15) - 1u;

// Mean motion change per day, as a fraction of the mean motion, from which model B follows the decay of the
// orbit with its heavy-drag equations instead of a linear change of mean motion and eccentricity.
constexpr double kOrbitHeavyDragThreshold = 2.16e-3;

// Derived constants of both models (the union of what each needs).
struct ORBIT_CONSTANTS {
    // shared
    double xnodp = 0, aodp = 0, cosio = 0, sinio = 0, theta2 = 0, x3thm1 = 0, x1mth2 = 0, x7thm1 = 0;
    double betao = 0, betao2 = 0, eta = 0;
    // model A: 1 when the drag terms are truncated for a low perigee; model B: 1 on the simple-drag path
    int isimp = 0;
    double c1 = 0, c4 = 0, c5 = 0, d2 = 0, d3 = 0, d4 = 0;
    double xmdot = 0, omgdot = 0, xnodot = 0, omgcof = 0, xmcof = 0, xnodcf = 0, t2cof = 0, t3cof = 0;
    double t4cof = 0, t5cof = 0, xlcof = 0, aycof = 0, delmo = 0, sinmo = 0;
    // model B
    double xmdt1 = 0, xgdt1 = 0, xhdt1 = 0, xlldot = 0, omgdt = 0, xndt = 0, edot = 0;
    // heavy drag: the second and third derivatives of the mean motion and the second of the eccentricity at
    // the epoch, and the decay laws fitted to them
    double xnddt = 0, xntrdt = 0, eddot = 0, pp = 0, gamma = 0, xnd = 0, qq = 0, ed = 0, ovgpp = 0;
    double sinio2 = 0, cosio2 = 0, unm5th = 0, a3cof = 0;
};

struct ORBIT_MODEL {
    int year = 0;      // reference time
    double day = 0.0;  // zero-based day with fraction
    double t = 0.0;    // days from the reference time of the last propagation
    // results of the last propagation
    double x = 0, y = 0, z = 0;     // km, inertial frame of the elements
    double vx = 0, vy = 0, vz = 0;  // km per minute
    double gst = 0.0;               // Greenwich sidereal angle at t
    double node = 0, ecc = 0, meanMotion = 0, argPerigee = 0, radius = 0, incl = 0, semiMajor = 0;
    ORBITAL_ELEMENTS elements;
    double gst0 = 0.0;         // Greenwich sidereal angle at the reference time
    double epochOffset = 0.0;  // days from the element epoch to the reference time
    ORBIT_CONSTANTS k;
    int selector = 0;  // 0 model A, 1 model B
    unsigned options = ORBIT_STATION;
};

ORBITAL_ELEMENTS ReadOrbitalElements(const ONE_CHANNEL_HEADER& header);
PASS_INFO ReadPassInfo(const ONE_CHANNEL_HEADER& header);

// True when the elements can be propagated: all finite, mean motion above 0, eccentricity in [0, 1), and an
// epoch year the calendar can count from.
bool OrbitalElementsUsable(const ORBITAL_ELEMENTS& e);

// Sets the reference time (shifted by the clock offsets of kinds 1 and 2), picks the model (kinds 0 and 1
// model B, any other model A) and initialises it. `options` selects the station or the published settings.
void InitOrbitModel(const ATTITUDE_CORRECTION& correction, double day, ORBIT_MODEL& model,
                    const ORBITAL_ELEMENTS& elements, int year, unsigned options = ORBIT_STATION);
void InitOrbitModelA(ORBIT_MODEL& model);
void InitOrbitModelB(ORBIT_MODEL& model);
// t in days from the reference time. Results land in the model's result fields.
void PropagateOrbitModelA(double t, ORBIT_MODEL& model);
void PropagateOrbitModelB(double t, ORBIT_MODEL& model);
// The propagator the selector names.
void PropagateOrbitModel(double t, ORBIT_MODEL& model);
// Runs model A or B at a time given in minutes since the element epoch (verification against references).
void PropagateSinceEpoch(double minutes, ORBIT_MODEL& model);

// Greenwich sidereal angle in [0, 2pi) at a zero-based day with fraction of a year.
double GreenwichAngle(int year, double day);
double IntPower(double x, int n);

// Days from (yearA, dayA) to (yearB, dayB), zero-based days with fraction, on the real calendar.
double CalendarDayDifference(int yearA, double dayA, int yearB, double dayB);
// Days in a year: 365 or 366.
int YearLength(int year);
