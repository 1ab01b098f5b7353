#pragma once
// A geo converter relates the image pixels of one data file to geographic positions in degrees.
// Image positions: x to the right from the left column, y downward from the top row; pixel (i, j) covers
// [i, i + 1) x [j, j + 1), so its centre is (i + 0.5, j + 0.5).
//
// Every conversion returns its out pointer, or null when the point has no position (a scan ray that misses
// the earth, a position beyond the horizon or outside the swath, a Mercator pole, non-finite input). The out
// values are then NaN, except that the swath converter's GeoToPixel writes (-1, -1) as the station's callers
// expect. Callers skip such points and never turn them into integers.
#include <limits>

class CBaseGeoCoord {
public:
    CBaseGeoCoord() = default;
    CBaseGeoCoord(const CBaseGeoCoord&) = delete;
    CBaseGeoCoord& operator=(const CBaseGeoCoord&) = delete;
    virtual ~CBaseGeoCoord() = default;

    // Degrees in, continuous image position (x, y) out.
    virtual double* GeoToPixel(double out[2], double lon, double lat) = 0;
    // Integer pixel in, (lon, lat) in degrees of its centre out.
    virtual double* PixelToGeo(double out[2], int x, int y) = 0;
    // Image position in doubles in, (lon, lat) in degrees out.
    virtual double* PixelToGeo(double out[2], double x, double y) = 0;
};

// Fills out with NaN and returns null: the "no position" answer of the converters.
inline double* NoGeoPosition(double out[2])
{
    out[0] = out[1] = std::numeric_limits<double>::quiet_NaN();
    return nullptr;
}
