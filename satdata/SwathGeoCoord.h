#pragma once
// Geolocation of AVHRR swaths in the instrument's scan geometry: 6 scan lines a second, 2048 samples a line,
// the central sample pair straddling the nadir. Pixel to position propagates the orbit to the line's time,
// builds the satellite's frame with the attitude corrections, turns the scan ray by the sample's scan angle
// and intersects it with the WGS-84 ellipsoid. Position to pixel searches a table of the scan planes of all
// lines, built once, for the line whose plane passes the point.
//
// Scan coordinates: scan position u in 0..2048 (sample s covers [s, s + 1), u = 1024 is the nadir, scan
// angle maxAngle / 1023.5 * (1024 - u)); line value v, the time v / 6 s after the pass start (row j of a
// descending swath covers v in [j, j + 1)). Ascending passes are shown turned by 180 degrees.
//
// The converter caches the current line and the last latitude searched: it belongs to the thread that made it.
#include <memory>
#include <mutex>
#include <vector>

#include "satdata/GeoCoord.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/Orbit.h"

// Doubles per scan-line table entry and their meaning.
enum SCAN_TABLE_FIELD : int {
    SCAN_NORMAL = 0,     // 0-2: unit normal N of the scan plane (inertial frame at the table start)
    SCAN_D = 3,          // -N . P
    SCAN_SAT = 4,        // 4-6: satellite position P, km
    SCAN_CENTRE = 7,     // 7-9: where the central ray meets the ellipsoid
    SCAN_CROSS = 10,     // 10-12: cross-track direction E1
    SCAN_SIN_TURN = 13,  // sin of the earth's rotation since the table start
    SCAN_COS_TURN = 14,  // cos of the same angle
    SCAN_ENTRY_SIZE = 15,
};

struct SCAN_MODEL {
    int lineCount = 0;
    double line = -1.0;             // line value of the current frame; -1 before the first use
    bool frameValid = false;        // a frame was built (so that line value -1 itself can be asked for)
    double sinG = 0.0, cosG = 1.0;  // Greenwich angle at that line
    double attitude[3][3] = {};     // Rx(yaw) . Ry(-pitch)
    double roll[3][3] = {};         // Rz(roll)
    double E0[3] = {}, E1[3] = {};  // ray basis of the current line
    double P[3] = {};               // satellite position of the current line, km
    double c0 = 0.0, kx = 0.0, ky = 0.0, kz = 0.0;
    ORBIT_MODEL orbit;
    double maxAngle = 0.0;
    double betaSin = 0.0, betaCos = 1.0;
};

struct SCAN_LINE_TABLE {
    int lineCount = 0;
    double gst0 = 0.0;
    double cachedLat = 100.0;  // impossible latitude: nothing cached yet
    double psi = 0.0, sinPsi = 0.0, cosPsi = 0.0, radius = 0.0, rho = 0.0, lineShift = 0.0;
    double maxAngle = 0.0;
    std::vector<double> entries;  // (lineCount + 2) x SCAN_ENTRY_SIZE; entry k for line value k - 1
    double* Entry(int k) { return entries.data() + static_cast<std::size_t>(k) * SCAN_ENTRY_SIZE; }
};

// Scan angle at u = 0.5 and 2047.5 by catalogue number.
double MaxScanAngle(int satellite);
ATTITUDE_CORRECTION ReadAttitudeCorrection(const ONE_CHANNEL_HEADER& header);

SCAN_MODEL InitScanModel(const PASS_INFO& pass, const ORBITAL_ELEMENTS& elements, const ATTITUDE_CORRECTION& correction,
                         unsigned orbitOptions = ORBIT_STATION);
void BuildScanLineTable(const PASS_INFO& pass, const ATTITUDE_CORRECTION& correction, SCAN_LINE_TABLE& table,
                        const ORBITAL_ELEMENTS& elements, unsigned orbitOptions = ORBIT_STATION);
void SetScanLine(SCAN_MODEL& model, double v);
// Longitude and geodetic latitude in radians; false when the ray misses the ellipsoid.
bool ScanPixelToGeo(double u, SCAN_MODEL& model, double& lon, double& lat);
// Scan position and line value of a point (radians); false when no line of the table sees it.
bool FindPixelOfGeo(SCAN_LINE_TABLE& table, double lon, double lat, double& u, double& v);

// The moment within [day, day + days) at which the satellite (model A, station settings, no corrections)
// passes closest over a place, moving north (direction 1), south (0) or either (-1): for writing realistic
// swaths. False when the elements cannot propagate or no such pass lies in the span. The found time is
// normalised into its year.
bool FindClosestPass(const ORBITAL_ELEMENTS& elements, int year, double day, double days, double lonDeg, double latDeg,
                     int direction, int& passYear, double& passDay, int& ascending);

class COneChannelGeoCoord : public CBaseGeoCoord {
public:
    // The header view points into the data file's header; the converter must not outlive the file.
    explicit COneChannelGeoCoord(const ONE_CHANNEL_HEADER& header, unsigned orbitOptions = ORBIT_STATION);
    // Null when the header's elements, corrections or pass cannot be located (the image opens without positions).
    static std::unique_ptr<COneChannelGeoCoord> Create(const ONE_CHANNEL_HEADER& header);

    void InitSwathModel();
    bool IsUsable() const { return m_bUsable; }

    double* GeoToPixel(double out[2], double lon, double lat) override;
    double* PixelToGeo(double out[2], int x, int y) override;
    double* PixelToGeo(double out[2], double x, double y) override;

    ONE_CHANNEL_HEADER m_pHeader;
    ORBITAL_ELEMENTS m_Elements;
    PASS_INFO m_Pass;
    ATTITUDE_CORRECTION m_Correction;
    SCAN_LINE_TABLE m_Table;
    SCAN_MODEL m_Scan;

private:
    double* ScanToGeo(double out[2], double u, double v);
    // The scan model and the line table keep the last line and latitude they worked on; the view, a save and
    // a batch job may ask for positions at the same time.
    std::mutex m_Lock;
    unsigned m_nOrbitOptions;
    bool m_bUsable = false;
};
