#include "render/VecSet.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "render/LevelMapping.h"
#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"

std::array<VECTOR_SET, kExternalVectorSetCount> ExternalVectorSets;
VECTOR_SET CitiesVectorSet;
VECTOR_SET WindArrowSet;

namespace {

using SetGuard = std::lock_guard<std::recursive_mutex>;

// Screen coordinates stay well inside the int range, so that sums and differences of two never overflow;
// anything this far out is off every surface anyway.
constexpr double kMaxScreen = 1073741824.0;  // 2^30

std::int32_t ScreenCoord(double v)
{
    const double f = std::floor(v);
    if (f >= kMaxScreen) return static_cast<std::int32_t>(kMaxScreen);
    if (f <= -kMaxScreen) return -static_cast<std::int32_t>(kMaxScreen);
    return static_cast<std::int32_t>(f);
}

// The column or row of a non-negative image position, or -1 when it lies beyond any raster.
int PixelIndex(double v) { return v < 2147483647.0 ? static_cast<int>(v) : -1; }

VEC_PROJECTION_KEY MakeKey(CBaseGeoCoord* geo, CNOAADataFile* file)
{
    VEC_PROJECTION_KEY key;
    key.geo = geo;
    if (geo) {
        // Two positions near the top-left corner, which every image has: another grid or another pass
        // gives other places there.
        double out[2];
        geo->PixelToGeo(out, 0.5, 0.5);
        key.geoProbe[0] = out[0];
        key.geoProbe[1] = out[1];
        geo->PixelToGeo(out, 7.5, 5.5);
        key.geoProbe[2] = out[0];
        key.geoProbe[3] = out[1];
    }
    key.file = file;
    if (file) {
        key.fileData = file->m_pData;
        key.fileWidth = file->m_nWidth;
        key.fileHeight = file->m_nHeight;
        key.fileName = file->m_szFileName;
    }
    return key;
}

bool SameKey(const VEC_PROJECTION_KEY& a, const VEC_PROJECTION_KEY& b)
{
    // Bitwise for the probes: a converter that gives no position gives NaN, the same each time.
    return a.geo == b.geo && std::memcmp(a.geoProbe.data(), b.geoProbe.data(), sizeof(double) * 4) == 0 &&
           a.file == b.file && a.fileData == b.fileData && a.fileWidth == b.fileWidth && a.fileHeight == b.fileHeight &&
           a.fileName == b.fileName;
}

}  // namespace

int SetVectorSetColor(VECTOR_SET& set, COLORREF color)
{
    SetGuard guard(set.lock.mutex);
    for (auto& o : set.objects) o.color = color;
    return 0;
}

int SetCityVisibility(VECTOR_SET& set, int nation, int visible)
{
    SetGuard guard(set.lock.mutex);
    if (nation == NATION_NONE) return 0;
    for (auto& o : set.objects) {
        if (o.nation == nation) o.visible = visible;
    }
    return 0;
}

int SetCityVisibility(int nation, int visible) { return SetCityVisibility(CitiesVectorSet, nation, visible); }

int ProjectToImage(VEC_OBJECT& object, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom)
{
    object.useXY = object.xyPoints.empty() ? 0 : 1;
    if (!object.useXY && object.geoPoints.empty()) return 1;
    const bool zoomUsable = std::isfinite(zoom) && zoom > 0.0;
    const std::size_t n = object.useXY ? object.xyPoints.size() : object.geoPoints.size();
    object.screenPoints.clear();
    object.screenPoints.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double x = 0.0, y = 0.0;
        bool located = zoomUsable;
        if (object.useXY) {
            x = object.xyPoints[i].x;
            y = object.xyPoints[i].y;
        } else if (located) {
            double out[2];
            located = geo != nullptr && geo->GeoToPixel(out, object.geoPoints[i].x, object.geoPoints[i].y) != nullptr;
            x = out[0];
            y = out[1];
        }
        // The swath converter answers "no position" with (-1, -1) and the grids with NaN; both, like a
        // position west or north of the image, become the marker.
        if (!located || !(x >= 0.0) || !(y >= 0.0) || !std::isfinite(x) || !std::isfinite(y)) {
            object.screenPoints.push_back(kNoScreenPoint);
            continue;
        }
        double zx = x * zoom, zy = y * zoom;
        if (object.type == VEC_TYPE_VECTOR) {
            if (i == 0 && file != nullptr) {
                const std::int16_t raw = GetRawValueAt(file, PixelIndex(x), PixelIndex(y));
                object.unsignificant = file->IsSignificantValue(raw) ? 0 : 1;
            } else if (i == 1) {
                if (std::fabs(object.scale - 0.0) < 0.0001) {
                    object.visible = 0;
                } else if (std::fabs(object.scale - 1.0) > 0.0001 && !object.screenPoints.empty()) {
                    const POINT p0 = object.screenPoints[0];
                    zx = p0.x + (zx - p0.x) * object.scale;
                    zy = p0.y + (zy - p0.y) * object.scale;
                }
            }
        }
        object.screenPoints.push_back(POINT{ScreenCoord(zx), ScreenCoord(zy)});
    }
    return 0;
}

int ProjectVectorSet(VECTOR_SET& set, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom)
{
    SetGuard guard(set.lock.mutex);
    for (auto& o : set.objects) {
        const int rc = ProjectToImage(o, geo, file, zoom);
        if (rc != 0) {
            set.scale = -1.0;
            set.projectedWith = VEC_PROJECTION_KEY{};
            return rc;
        }
    }
    set.scale = zoom;
    set.projectedWith = MakeKey(geo, file);
    return 0;
}

bool IsVectorSetProjectedFor(const VECTOR_SET& set, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom)
{
    SetGuard guard(set.lock.mutex);
    if (set.scale != zoom || set.scale == -1.0) return false;
    return SameKey(set.projectedWith, MakeKey(geo, file));
}
