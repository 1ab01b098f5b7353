/*
 * Maps between longitude and latitude in degrees and pixel positions of a projected grid, either
 * Mercator (kind 1) or linear in latitude (any other kind). MakeProjectionParams turns the grid's
 * bounds and steps, in radians, into a scale and an offset for each axis. ProjectionBoundsUsable
 * checks that these exist and are positive. Each header-backed class builds its parameters once in
 * its constructor, and every conversion returns NoGeoPosition's result while the bounds are
 * unusable. Pixel rows count down from the top, so both directions flip between pixel row y and
 * grid row H - y - 1.
 */
#include "satdata/ProjGeoCoord.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// The grid files were made with these shortened values of a quarter and a half turn; keeping them keeps
// every row on the latitude the files were computed for.
constexpr double kQuarterTurn = 0.7853981633975;
constexpr double kHalfTurn = 1.570796326795;

// False as soon as any value is NaN or infinite; true for an empty list.
bool Finite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

// Mercator ordinate log tan(lat/2 + pi/4) of a latitude in radians; it grows without bound toward
// either pole.
double MercatorOrdinate(double lat) { return std::log(std::tan(lat * 0.5 + kQuarterTurn)); }

PROJECTION_PARAMS* MakeProjectionParams(double west, double south, double lonExtent, double latExtent, double lonStep,
                                        double latStep, int kind, PROJECTION_PARAMS* out)
{
    out->kind = kind;
    if (kind == 1) {
        const double m0 = MercatorOrdinate(south);
        const double span = MercatorOrdinate(south + latExtent) - m0;
        // The row count is rounded to the nearest whole number and the scale is then fitted to it,
        // so the extent spans exactly that many rows. For example, a 10 degree extent at 0.3
        // degree steps gives trunc(33.33 + 0.5) = 33 rows of about 0.303 degrees each.
        const double rows = std::trunc(span / latStep + 0.5);
        out->yScale = rows / span;
        // Puts the southern edge at grid row 0, counted from the bottom.
        out->yOffset = -(m0 * out->yScale);
    } else {
        const double rows = std::trunc(latExtent / latStep + 0.5);
        out->yScale = rows / latExtent;
        out->yOffset = -(south * out->yScale);
    }
    const double columns = std::trunc(lonExtent / lonStep + 0.5);
    out->xScale = columns / lonExtent;
    // Puts the western edge at column 0.
    out->xOffset = -(out->xScale * west);
    return out;
}

bool ProjectionBoundsUsable(double west, double south, double lonExtent, double latExtent, double lonStep,
                            double latStep, int kind)
{
    if (!Finite({west, south, lonExtent, latExtent, lonStep, latStep})) return false;
    if (!(lonExtent > 0.0 && latExtent > 0.0 && lonStep > 0.0 && latStep > 0.0)) return false;
    // Mercator extents must stay strictly between the poles, where the ordinate is infinite.
    if (kind == 1 && !(south > -kHalfTurn && south + latExtent < kHalfTurn)) return false;
    PROJECTION_PARAMS p;
    // A step more than twice the extent rounds to zero rows or columns; for example, extent 1 and
    // step 3 give trunc(0.83) = 0.
    MakeProjectionParams(west, south, lonExtent, latExtent, lonStep, latStep, kind, &p);
    // At least one step each way, or the inverse divides by a zero scale.
    return Finite({p.xScale, p.xOffset, p.yScale, p.yOffset}) && p.xScale > 0.0 && p.yScale > 0.0;
}

double* GridGeoToPixel(const PROJECTION_PARAMS& p, int height, double out[2], double lon, double lat)
{
    // The shortened quarter turn leaves a finite but meaningless ordinate at one pole: no pole has a position.
    if (p.kind == 1 && !(std::fabs(lat) < 90.0)) return NoGeoPosition(out);
    // The 0.5 added on each axis makes truncation of the result round a non-negative grid
    // coordinate to the nearest index; for example, 4.7 returns 5.2, which truncates to 5.
    const double x = lon * kDegToRad * p.xScale + p.xOffset + 0.5;
    const double phi = lat * kDegToRad;
    const double Y = p.kind == 1 ? MercatorOrdinate(phi) * p.yScale + p.yOffset : p.yScale * phi + p.yOffset;
    // Flips the bottom-up grid row into a top-down pixel row; with H = 10, grid row Y = 0 lands at
    // y = 9.5.
    const double y = (height - 1) - Y + 0.5;
    if (!Finite({x, y})) return NoGeoPosition(out);
    out[0] = x;
    out[1] = y;
    return out;
}

double* GridPixelToGeo(const PROJECTION_PARAMS& p, int /*height*/, double out[2], double x, double rowFromBottom)
{
    // Undoes the forward mapping without its 0.5. Feeding the result back to GridGeoToPixel gives
    // x + 0.5, and y + 0.5 for rows, so truncation recovers the pixel.
    const double lon = (x - p.xOffset) / p.xScale * kRadToDeg;
    const double t = (rowFromBottom - p.yOffset) / p.yScale;
    // Mercator rows are undone with 2 atan(e^t) minus the shortened half turn; other kinds are
    // linear.
    const double lat = p.kind == 1 ? (2.0 * std::atan(std::exp(t)) - kHalfTurn) * kRadToDeg : t * kRadToDeg;
    if (!Finite({lon, lat})) return NoGeoPosition(out);
    out[0] = lon;
    out[1] = lat;
    return out;
}

namespace {

// The integer form: Y = H - y - 1 counted in 64 bits, so no pixel value can overflow it.
double* GridPixelToGeoInt(const PROJECTION_PARAMS& p, int height, double out[2], int x, int y)
{
    const long long row = static_cast<long long>(height) - y - 1;
    return GridPixelToGeo(p, height, out, static_cast<double>(x), static_cast<double>(row));
}

// The double form: x and H - y - 1 are truncated toward zero first, in doubles (no integer conversion).
double* GridPixelToGeoDouble(const PROJECTION_PARAMS& p, int height, double out[2], double x, double y)
{
    if (!Finite({x, y})) return NoGeoPosition(out);
    // For example, H = 10 and y = 2.7 give trunc(6.3) = row 6, while y = 2 gives row 7.
    return GridPixelToGeo(p, height, out, std::trunc(x), std::trunc(height - y - 1.0));
}

}  // namespace

// ---- Old projection files --------------------------------------------------------------------------------

COldProjGeoCoord::COldProjGeoCoord(const OLD_PROJ_HEADER& header) : m_pHeader(header) { InitProjection(); }

std::unique_ptr<COldProjGeoCoord> COldProjGeoCoord::Create(const OLD_PROJ_HEADER& header)
{
    auto geo = std::make_unique<COldProjGeoCoord>(header);
    // Returns nullptr instead of an object whose every conversion yields no position.
    if (!geo->IsUsable()) return nullptr;
    return geo;
}

void COldProjGeoCoord::InitProjection()
{
    // File type 6 selects Mercator; type 7 gives kind 2, which is linear in latitude like any
    // other non-Mercator kind. Header bounds are in degrees, and one pixel size serves both axes.
    const int kind = m_pHeader.typeOfFile() == 6 ? 1 : (m_pHeader.typeOfFile() == 7 ? 2 : 0);
    const double lonMin = static_cast<double>(m_pHeader.lonMin()) * kDegToRad;
    const double lonMax = static_cast<double>(m_pHeader.lonMax()) * kDegToRad;
    const double latMin = static_cast<double>(m_pHeader.latMin()) * kDegToRad;
    const double latMax = static_cast<double>(m_pHeader.latMax()) * kDegToRad;
    const double step = static_cast<double>(m_pHeader.pixelSize()) * kDegToRad;
    // The parameters are built even for unusable bounds, so m_pParams is always set; m_bUsable
    // guards every use.
    m_pParams = std::make_unique<PROJECTION_PARAMS>();
    MakeProjectionParams(lonMin, latMin, lonMax - lonMin, latMax - latMin, step, step, kind, m_pParams.get());
    m_bUsable = ProjectionBoundsUsable(lonMin, latMin, lonMax - lonMin, latMax - latMin, step, step, kind);
}

double* COldProjGeoCoord::GeoToPixel(double out[2], double lon, double lat)
{
    if (!m_bUsable) return NoGeoPosition(out);
    return GridGeoToPixel(*m_pParams, m_pHeader.height(), out, lon, lat);
}

double* COldProjGeoCoord::PixelToGeo(double out[2], int x, int y)
{
    if (!m_bUsable) return NoGeoPosition(out);
    return GridPixelToGeoInt(*m_pParams, m_pHeader.height(), out, x, y);
}

double* COldProjGeoCoord::PixelToGeo(double out[2], double x, double y)
{
    if (!m_bUsable) return NoGeoPosition(out);
    return GridPixelToGeoDouble(*m_pParams, m_pHeader.height(), out, x, y);
}

// ---- One-channel projection files ------------------------------------------------------------------------

CProjGeoCoord::CProjGeoCoord(const ONE_CHANNEL_HEADER& header) : m_pHeader(header) { InitProjection(); }

std::unique_ptr<CProjGeoCoord> CProjGeoCoord::Create(const ONE_CHANNEL_HEADER& header)
{
    auto geo = std::make_unique<CProjGeoCoord>(header);
    if (!geo->IsUsable()) return nullptr;
    return geo;
}

void CProjGeoCoord::InitProjection()
{
    // The header's projection code is passed through as the kind, so only code 1 is Mercator.
    const int kind = m_pHeader.projection();
    const double west = static_cast<double>(m_pHeader.lonWest()) * kDegToRad;
    const double south = static_cast<double>(m_pHeader.latSouth()) * kDegToRad;
    const double lonExtent = static_cast<double>(m_pHeader.lonExtent()) * kDegToRad;
    const double latExtent = static_cast<double>(m_pHeader.latExtent()) * kDegToRad;
    // Steps are stored in arc seconds, and extents in degrees.
    const double lonStep = static_cast<double>(m_pHeader.lonStep()) / 3600.0 * kDegToRad;
    const double latStep = static_cast<double>(m_pHeader.latStep()) / 3600.0 * kDegToRad;
    m_pParams = std::make_unique<PROJECTION_PARAMS>();
    MakeProjectionParams(west, south, lonExtent, latExtent, lonStep, latStep, kind, m_pParams.get());
    m_bUsable = ProjectionBoundsUsable(west, south, lonExtent, latExtent, lonStep, latStep, kind);
}

double* CProjGeoCoord::GeoToPixel(double out[2], double lon, double lat)
{
    if (!m_bUsable) return NoGeoPosition(out);
    // rows() serves as the height for the top-down flip.
    return GridGeoToPixel(*m_pParams, m_pHeader.rows(), out, lon, lat);
}

double* CProjGeoCoord::PixelToGeo(double out[2], int x, int y)
{
    if (!m_bUsable) return NoGeoPosition(out);
    return GridPixelToGeoInt(*m_pParams, m_pHeader.rows(), out, x, y);
}

double* CProjGeoCoord::PixelToGeo(double out[2], double x, double y)
{
    if (!m_bUsable) return NoGeoPosition(out);
    return GridPixelToGeoDouble(*m_pParams, m_pHeader.rows(), out, x, y);
}
