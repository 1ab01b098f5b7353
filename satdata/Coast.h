#pragma once
// The coast database (one global shoreline file) and the coast-line overlays that project its polylines
// onto the image of one data file.
//
// .coast file, little-endian: uint32 N, 4 floats of overall bounds (west, east, south, north), then N
// records of uint32 n, 4 floats of bounds and n (longitude, latitude) float pairs. The file holds
// longitudes in -180..180; the database adds 360 to every negative one, so it holds 0..360.
//
// Longitudes of the overlays: a polyline's stored bounds whose west lies east of its east (or that came
// from a west < 0 <= east in the file) span Greenwich. Box tests are made modulo 360 and points are moved
// by whole turns into the file's own longitude range, so files west of Greenwich or across it and swaths
// across 0 or 180 degrees get their coasts. A polyline that leaves the area and comes back (or jumps
// across the far side of the earth) gives every run of two or more points as its own overlay polyline.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "satdata/Geometry.h"
#include "satdata/Grid.h"

class COldProjGeoCoord;
class CProjGeoCoord;
class COneChannelGeoCoord;

struct COAST_GEO_POINT {
    float lon;
    float lat;
};

struct COAST_XY {
    float x;
    float y;
};

// The arrays an overlay works in. The database keeps one set that the open document's overlay borrows, so
// the largest database is not copied twice; every other overlay owns its set. Polyline i of the overlay has
// count[i] projected points from points[first[i]] and zoomedCount[i] zoomed points from zoomed[first[i]].
struct COAST_OVERLAY_ARRAYS {
    std::vector<COAST_XY> points;
    std::vector<std::size_t> first;
    std::vector<int> count;
    std::vector<std::uint32_t> source;  // the database polyline it came from
    std::vector<POINT> zoomed;
    std::vector<int> zoomedCount;
    std::vector<int> minX, minY, maxX, maxY;
    void Clear();
};

class CCoastDatabase {
public:
    CCoastDatabase() = default;
    CCoastDatabase(const CCoastDatabase&) = delete;
    CCoastDatabase& operator=(const CCoastDatabase&) = delete;
    ~CCoastDatabase() { Free(); }

    // Frees the old content, then reads. 0 on success; 1 when the file cannot be opened or is not a whole
    // coast file (wrong counts, cut short, trailing bytes, values not finite): the database is then empty
    // and the caller shows "Can't load coast line file.".
    int Load(const char* path);
    // The same from bytes in memory (the fuzz target and the tests).
    int LoadFromMemory(const std::uint8_t* data, std::size_t size);
    void Free();

    std::uint32_t Count() const { return m_nCount; }
    std::uint32_t PointCount(std::uint32_t i) const { return m_pnPoints[i]; }
    const COAST_GEO_POINT* Points(std::uint32_t i) const { return m_Points.data() + m_pnFirst[i]; }
    // The polyline's longitude interval [lo, hi] with lo in 0..360 and hi >= lo (beyond 360 when it spans
    // Greenwich).
    void LonInterval(std::uint32_t i, double& lo, double& hi) const;
    std::size_t TotalPoints() const { return m_Points.size(); }

    std::uint32_t m_nCount = 0;
    std::vector<COAST_GEO_POINT> m_Points;  // all polylines back to back
    std::vector<std::size_t> m_pnFirst;     // first point of each polyline
    std::vector<std::uint32_t> m_pnPoints;  // point count per polyline
    float m_fWest = 0, m_fEast = 0, m_fSouth = 0, m_fNorth = 0;
    std::vector<float> m_pfWest, m_pfEast, m_pfSouth, m_pfNorth;
    std::vector<std::uint8_t> m_pbSpansGreenwich;  // west < 0 <= east in the file
    // Lent to the one shared overlay; not part of the database's content.
    mutable COAST_OVERLAY_ARRAYS m_Shared;
    mutable bool m_bSharedInUse = false;
};

class CBaseCoastLine;

// An overlay's polylines as integers at one zoom, held by whoever draws them (a view, one save) so that the
// overlay itself is only read while it is drawn, from any number of threads at once. Polyline i has
// count[i] points from points[first[i]] (the overlay's own numbering) and the box of those points.
struct ZOOMED_COAST_LINES {
    double zoom = 0.0;
    std::vector<POINT> points;
    std::vector<std::size_t> first;
    std::vector<int> count;
    std::vector<RECT> box;
    int Count() const { return static_cast<int>(count.size()); }
    const POINT* Points(int i) const { return points.data() + first[static_cast<std::size_t>(i)]; }
};

class CBaseCoastLine {
public:
    CBaseCoastLine(const CBaseCoastLine&) = delete;
    CBaseCoastLine& operator=(const CBaseCoastLine&) = delete;
    virtual ~CBaseCoastLine();

    virtual void ProjectCoastLines() = 0;
    // Integer copies at the zoom (trunc toward zero), repeated pixels dropped, fewer than 2 points give count
    // 0; then each polyline's box. Nothing is done when the zoom is the current one.
    virtual void ScaleToZoom(double zoom);
    // The same integer copies into the caller's arrays; the overlay is not changed.
    void ZoomInto(double zoom, ZOOMED_COAST_LINES& out) const;
    // Changes whenever the projected polylines do: a drawer's zoomed copy of another version is stale (a new
    // overlay at the address of a deleted one has another version too).
    std::uint64_t Version() const { return m_nVersion; }

    int PointCount(int i) const { return m_pArrays->count[static_cast<std::size_t>(i)]; }
    const COAST_XY* Points(int i) const
    {
        return m_pArrays->points.data() + m_pArrays->first[static_cast<std::size_t>(i)];
    }
    int ZoomedCount(int i) const { return m_pArrays->zoomedCount[static_cast<std::size_t>(i)]; }
    const POINT* Zoomed(int i) const
    {
        return m_pArrays->zoomed.data() + m_pArrays->first[static_cast<std::size_t>(i)];
    }
    // Smallest x, y and largest x, y of the zoomed polyline (INT_MAX / INT_MIN when it is empty).
    RECT Box(int i) const;
    std::uint32_t Source(int i) const { return m_pArrays->source[static_cast<std::size_t>(i)]; }

    int m_nCount = 0;  // overlay polylines (runs with at least 2 points)
    double m_dZoom = 0.0;
    bool m_bShared;

protected:
    CBaseCoastLine(const CCoastDatabase& db, bool shared);
    void BeginProjection();
    // Appends the runs of one database polyline: `project` fills an image position and returns false for a
    // point that is outside or has none; runs of two or more points become polylines.
    template <class Project>
    void ProjectPolyline(std::uint32_t index, Project&& project);

    const CCoastDatabase& m_Database;
    COAST_OVERLAY_ARRAYS* m_pArrays;
    std::uint64_t m_nVersion = 0;

private:
    COAST_OVERLAY_ARRAYS m_Own;
};

// Rectangular files: polylines that meet the file's box, every point projected (points outside the image
// are kept; drawing clips them).
class CRectCoastLine : public CBaseCoastLine {
public:
    void ProjectCoastLines() override;

protected:
    CRectCoastLine(const CCoastDatabase& db, CBaseGeoCoord* geo, double west, double east, double south, double north,
                   bool shared);

private:
    CBaseGeoCoord* m_pBaseGeoCoord;
    double m_dWest, m_dEast, m_dSouth, m_dNorth;
};

class COldProjCoastLine : public CRectCoastLine {
public:
    // The database and the converter must outlive the overlay.
    COldProjCoastLine(const CCoastDatabase& db, COldProjGeoCoord* geo, bool shared);
    COldProjGeoCoord* m_pGeoCoord;
};

class CProjCoastLine : public CRectCoastLine {
public:
    CProjCoastLine(const CCoastDatabase& db, CProjGeoCoord* geo, bool shared);
    CProjGeoCoord* m_pGeoCoord;
};

// Swaths: the points inside the swath (GeoToPixel x >= 0), each inside run its own polyline.
class COneChannelCoastLine : public CBaseCoastLine {
public:
    COneChannelCoastLine(const CCoastDatabase& db, COneChannelGeoCoord* geo, bool shared);
    void ProjectCoastLines() override;
    void ComputeSwathBounds();

    COneChannelGeoCoord* m_pGeoCoord;
    double m_dWest = 0.0, m_dEast = 0.0, m_dSouth = 0.0, m_dNorth = 0.0;

private:
    bool m_bBoundsValid = false;
};
