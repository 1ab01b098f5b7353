#pragma once
// Grid overlays: the meridians and parallels of one data file every step degrees, as polylines in image
// pixels with a label each, and their integer copies for the current zoom.
//
// Longitudes: the rectangular grids keep the range of their file's header (a file west of Greenwich has
// negative meridians, one across 180 degrees meridians beyond 180); a swath's meridians are labelled in
// -180..180 like the swath's own positions. Labels are 8-bit code page text ("\xB0" is the degree sign).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "satdata/GeoCoord.h"
#include "satdata/Geometry.h"

class COldProjGeoCoord;
class CProjGeoCoord;
class COneChannelGeoCoord;

// Removes trailing '0' characters (while at least 2 characters are left), then a trailing '.':
// 12.50 -> 12.5, 130.00 -> 130, 0.00 -> 0, 100 -> 1.
void TrimTrailingZeros(std::string& text);

// "%.2f" of the value in the C locale, trimmed, with the degree sign: -10.5 -> "-10.5\xB0", 130 -> "130\xB0".
std::string FormatGridLabel(double degrees);

// Geographic bounds of a swath from the positions along its whole border. Longitudes form one continuous
// interval: west in [-180, 180), east >= west, east - west <= 360 (a swath around a pole gets -180..180 and
// that pole's latitude). `valid` is false when no border pixel has a position.
struct SWATH_GEO_BOUNDS {
    bool valid = false;
    double west = 0.0;
    double east = 0.0;
    double south = 0.0;
    double north = 0.0;
};
SWATH_GEO_BOUNDS ComputeSwathGeoBounds(CBaseGeoCoord& geo, int width, int height);

// A grid's lines as integers at one zoom, held by whoever draws them (a view, one save) so that the grid
// itself is only read while it is drawn, from any number of threads at once.
struct ZOOMED_GRID_LINES {
    double zoom = 0.0;
    std::vector<std::vector<POINT>> meridians;
    std::vector<std::vector<POINT>> parallels;
};

class CBaseGrid {
public:
    CBaseGrid();
    CBaseGrid& operator=(const CBaseGrid&) = delete;
    virtual ~CBaseGrid() = default;

    // Frees the previous lines and the zoomed copy, then builds the lines every `step` degrees. A step or
    // bounds that cannot make a grid (zero, negative, not finite, too many lines) leave the grid empty.
    virtual void BuildGridLines(double step) = 0;
    // Replaces the zoomed copy: trunc(x * zoom), trunc(y * zoom); a meridian keeps one point per zoomed row,
    // a parallel one per zoomed column.
    virtual void ScaleToZoom(double zoom);
    // The same zoomed copy into the caller's arrays; the grid is not changed.
    void ZoomInto(double zoom, ZOOMED_GRID_LINES& out) const;
    // A new grid of the same kind over the same converter, with the lines of another step: a save at its own
    // step leaves this grid (and whoever draws it meanwhile) alone.
    virtual std::unique_ptr<CBaseGrid> CopyWithStep(double step) const = 0;
    // Changes whenever the lines do: a drawer's zoomed copy of another version is stale.
    std::uint64_t Version() const { return m_nVersion; }

    double m_dStep = 0.0;
    int m_nMeridians = 0;
    int m_nParallels = 0;
    std::vector<C2DPointArr> m_ppMeridians;
    std::vector<C2DPointArr> m_ppParallels;
    std::vector<int> m_pnMeridianPoints;
    std::vector<int> m_pnParallelPoints;
    std::vector<std::string> m_pMeridianLabels;
    std::vector<std::string> m_pParallelLabels;
    int m_nZoomedMeridians = 0;
    int m_nZoomedParallels = 0;
    std::vector<std::vector<POINT>> m_ppZoomedMeridians;
    std::vector<std::vector<POINT>> m_ppZoomedParallels;
    std::vector<int> m_pnZoomedMeridianPoints;
    std::vector<int> m_pnZoomedParallelPoints;
    double m_dZoom = 0.0;

    // Most lines one direction may have; a finer step builds no grid.
    static constexpr int kMaxLines = 100000;

protected:
    // For CopyWithStep: the lines come along and are replaced at once.
    CBaseGrid(const CBaseGrid&) = default;
    void FreeGridLines();
    std::uint64_t m_nVersion = 0;
    void AddMeridian(C2DPointArr points, const std::string& label);
    void AddParallel(C2DPointArr points, const std::string& label);
};

// Straight lines across a rectangular grid; the bounds come from the header.
class CRectGrid : public CBaseGrid {
public:
    void BuildGridLines(double step) override;

    double m_dLonMin = 0.0;
    double m_dLonMax = 0.0;
    double m_dLatMin = 0.0;
    double m_dLatMax = 0.0;

protected:
    CRectGrid(CBaseGeoCoord* geo, double west, double east, double south, double north, int width, int height);

private:
    CBaseGeoCoord* m_pBaseGeoCoord;
    double m_dWest, m_dEast, m_dSouth, m_dNorth;
    int m_nWidth, m_nHeight;
};

class COldProjGrid : public CRectGrid {
public:
    // The converter (and the header it reads) must outlive the grid.
    explicit COldProjGrid(COldProjGeoCoord* geo);
    std::unique_ptr<CBaseGrid> CopyWithStep(double step) const override;
    COldProjGeoCoord* m_pGeoCoord;
};

class CProjGrid : public CRectGrid {
public:
    explicit CProjGrid(CProjGeoCoord* geo);
    std::unique_ptr<CBaseGrid> CopyWithStep(double step) const override;
    CProjGeoCoord* m_pGeoCoord;
};

// Curved lines traced through a swath and cut at its edge.
class COneChannelGrid : public CBaseGrid {
public:
    COneChannelGrid(double subStep, COneChannelGeoCoord* geo);
    void BuildGridLines(double step) override;
    std::unique_ptr<CBaseGrid> CopyWithStep(double step) const override;
    void ComputeSwathBounds();

    COneChannelGeoCoord* m_pGeoCoord;
    double m_dLonMin = 0.0;
    double m_dLonMax = 0.0;
    double m_dLatMin = 0.0;
    double m_dLatMax = 0.0;
    double m_dSubStep;

private:
    enum class Trace { Meridian, Parallel };
    // Traces one inside run of the line at `fixed` from `from` toward `to`; false when none is left. On
    // success `next` is where the following trace starts.
    bool TraceRun(Trace kind, double fixed, double from, double to, double& next);
    bool Inside(Trace kind, double fixed, double value, double out[2]);

    SWATH_GEO_BOUNDS m_Bounds;
    C2DPointArr m_Work;
};
