/*
 * Builds wind arrows from two projection rasters, one giving wind direction and one giving wind
 * speed. For each point object in the given vector sets, it looks up the pixel under the point,
 * converts both raw values to physical ones, and turns one hour of travel into an arrow whose end
 * is snapped to whole pixel steps. The arrow set's mutex is held for the whole rebuild, and each
 * source set's mutex is held while that set is read. Both files must share the angle file's grid,
 * because the pixel found in the angle file's geometry is also used to read the speed file.
 */
#include "render/WindArrows.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "render/VecSet.h"
#include "satdata/DataFile.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kSecondsPerHour = 3600.0;
constexpr double kMetresPerKm = 1000.0;

// The pixel holding an image position; -1 (outside every raster) when there is none.
int PixelOf(double v)
{
    // The negated comparisons also send NaN to -1. A position of -0.5 gives -1 here, whereas a
    // plain cast would truncate it to pixel 0.
    if (!(v >= 0.0) || !(v < 2147483647.0)) return -1;
    return static_cast<int>(v);
}

VEC_COLORS ReservedVecColors()
{
    VEC_COLORS colors;
    for (int i = 0; i < 16; ++i) colors.reserved[static_cast<std::size_t>(i)] = GetReservedColor(i);
    colors.outOfRange = GetReservedColor(14);
    return colors;
}

}  // namespace

int BuildWindArrows(CNOAADataFile* angle, CNOAADataFile* speed, std::span<VECTOR_SET> pointSets, VECTOR_SET& arrows)
{
    if (angle == nullptr || speed == nullptr) return 0;
    // The lock is taken before clearing, so readers never see a half-built set; an early return
    // below leaves the set empty.
    std::lock_guard<std::recursive_mutex> guard(arrows.lock.mutex);
    ClearVectorSet(arrows);
    if (angle->m_nFormat != DATA_KIND_PROJECTION) return 0;
    const ONE_CHANNEL_HEADER header(angle->m_Header);
    std::unique_ptr<CProjGeoCoord> geo = CProjGeoCoord::Create(header);
    if (!geo) return 0;
    const double lonStep = header.lonStep(), latStep = header.latStep();
    if (!std::isfinite(lonStep) || !std::isfinite(latStep) || !(lonStep > 0.0) || !(latStep > 0.0)) return 0;
    const double sx = lonStep / 3600.0, sy = latStep / 3600.0;  // degrees per pixel
    const double gy = sy * kDegToRad * kWindEarthRadiusKm;      // km per pixel along the rows
    // Built once and copied for each arrow, so the reserved colours are fetched only once per
    // rebuild.
    const VEC_OBJECT fresh = [] {
        VEC_OBJECT o = FreshVecObject(ReservedVecColors());
        o.type = VEC_TYPE_VECTOR;
        return o;
    }();

    for (VECTOR_SET& set : pointSets) {
        std::lock_guard<std::recursive_mutex> setGuard(set.lock.mutex);
        for (const VEC_OBJECT& o : set.objects) {
            if (o.type != VEC_TYPE_POINT || o.geoPoints.empty()) continue;
            const double lon = o.geoPoints[0].x, lat = o.geoPoints[0].y;
            double xy[2];
            int col = -1, row = -1;
            // A point the converter cannot place keeps col and row at -1, and GetRawValueAt is
            // then given those values; a failed conversion below skips the point.
            if (geo->GeoToPixel(xy, lon, lat)) {
                col = PixelOf(xy[0]);
                row = PixelOf(xy[1]);
            }
            const std::int16_t rawA = GetRawValueAt(angle, col, row);
            double direction = 0.0;
            if (angle->RawToPhysical(&rawA, &direction) != 0) continue;
            // Turns a bearing into an angle from the x axis: direction 90 gives a = 0, pointing
            // along +x; direction 0 gives a = 90°, pointing along +y, toward rising latitude.
            const double a = (90.0 - direction) * kDegToRad;
            const std::int16_t rawV = GetRawValueAt(speed, col, row);
            double s = 0.0;
            if (speed->RawToPhysical(&rawV, &s) != 0) continue;
            // Metres per second to km per hour: 10 m/s gives 36 km.
            const double km = s * kSecondsPerHour / kMetresPerKm;
            const double gx = sx * kDegToRad * kWindEarthRadiusKm * std::cos(lat * kDegToRad);
            // trunc makes the arrow a whole number of pixels long. Near a pole gx goes to 0, nx
            // becomes infinite, and the check below drops the point.
            const double nx = std::trunc(std::cos(a) * km / gx);
            const double ny = std::trunc(std::sin(a) * km / gy);
            if (!std::isfinite(nx) || !std::isfinite(ny)) continue;
            VEC_OBJECT arrow = fresh;
            arrow.geoPoints.push_back(C2DPoint(lon, lat));
            arrow.geoPoints.push_back(C2DPoint(lon + nx * sx, lat + ny * sy));
            arrows.objects.push_back(std::move(arrow));
        }
    }
    return 0;
}

int BuildWindArrows(CNOAADataFile* angle, CNOAADataFile* speed)
{
    // Forwards to the program-wide external sets and WindArrowSet.
    return BuildWindArrows(angle, speed, ExternalVectorSets, WindArrowSet);
}
