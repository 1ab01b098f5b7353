#pragma once
// Geo converters of the rectangular grids: old one-byte projection files (COldProjGeoCoord) and one-channel
// projection files (CProjGeoCoord), on a Mercator or an equidistant (plate carree) grid. The south-west node
// of the data is row 0 from the bottom and column 0; one grid step is one pixel.
#include <memory>

#include "satdata/GeoCoord.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"

struct PROJECTION_PARAMS {
    int kind = 0;          // 1 Mercator; any other value equidistant
    double yScale = 0.0;   // grid rows per unit of the northing (radian of latitude or Mercator ordinate)
    double yOffset = 0.0;  // row, counted from the bottom, at which the northing is 0
    double xScale = 0.0;   // grid columns per radian of longitude
    double xOffset = 0.0;  // column of longitude 0
};

// All angles in radians. Fills and returns out.
PROJECTION_PARAMS* MakeProjectionParams(double west, double south, double lonExtent, double latExtent, double lonStep,
                                        double latStep, int kind, PROJECTION_PARAMS* out);
// True when the grid the values describe can be located: all finite, extents and steps above 0, at least one
// row and column step, and (Mercator) both bounds strictly between the poles.
bool ProjectionBoundsUsable(double west, double south, double lonExtent, double latExtent, double lonStep,
                            double latStep, int kind);
// The Mercator ordinate ln(tan(lat / 2 + pi / 4)) of a latitude in radians.
double MercatorOrdinate(double lat);

// Conversions shared by both grid converters; H is the grid height in rows.
double* GridGeoToPixel(const PROJECTION_PARAMS& p, int height, double out[2], double lon, double lat);
double* GridPixelToGeo(const PROJECTION_PARAMS& p, int height, double out[2], double x, double rowFromBottom);

class COldProjGeoCoord : public CBaseGeoCoord {
public:
    // The header view points into the data file's header; the converter must not outlive the file.
    explicit COldProjGeoCoord(const OLD_PROJ_HEADER& header);
    // Null when the header's bounds or step cannot describe a grid.
    static std::unique_ptr<COldProjGeoCoord> Create(const OLD_PROJ_HEADER& header);

    void InitProjection();
    bool IsUsable() const { return m_bUsable; }

    double* GeoToPixel(double out[2], double lon, double lat) override;
    double* PixelToGeo(double out[2], int x, int y) override;
    double* PixelToGeo(double out[2], double x, double y) override;

    OLD_PROJ_HEADER m_pHeader;
    std::unique_ptr<PROJECTION_PARAMS> m_pParams;

private:
    bool m_bUsable = false;
};

class CProjGeoCoord : public CBaseGeoCoord {
public:
    explicit CProjGeoCoord(const ONE_CHANNEL_HEADER& header);
    static std::unique_ptr<CProjGeoCoord> Create(const ONE_CHANNEL_HEADER& header);

    void InitProjection();
    bool IsUsable() const { return m_bUsable; }

    double* GeoToPixel(double out[2], double lon, double lat) override;
    double* PixelToGeo(double out[2], int x, int y) override;
    double* PixelToGeo(double out[2], double x, double y) override;

    ONE_CHANNEL_HEADER m_pHeader;
    std::unique_ptr<PROJECTION_PARAMS> m_pParams;

private:
    bool m_bUsable = false;
};
