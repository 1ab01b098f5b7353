/*
 * Finds the vector object nearest a click and formats texts describing it. PickVecObject walks up
 * to ten sets, holding each set's recursive mutex while it scans that set, and measures
 * screen-space distances with SegmentDistance. The text functions read an object's raster points,
 * its geographic points and its legend, which is converted from CP1251 to UTF-8. When a vector has
 * no stored geographic points, they are derived from its raster points through the geographic
 * converter. Numbers are formatted in the C locale; the clipboard texts then swap decimal points
 * for commas. In every text, y values come before x values.
 */
#include "app/VecObjectPick.h"

#include <cmath>
#include <mutex>

#include "app/MainFrameModel.h"
#include "app/TextFormat.h"
#include "platform/Cp1251.h"
#include "render/VecFile.h"
#include "satdata/GeoCoord.h"

namespace {

// Stored geographic points win; conversion is tried only when there are none, two raster points
// exist and a converter is given. Raster coordinates are truncated to int, and false results if
// either conversion fails.
bool TwoGeoPoints(const VEC_OBJECT& o, CBaseGeoCoord* geo, double g[4])
{
    if (o.geoPoints.size() >= 2) {
        g[0] = o.geoPoints[0].x, g[1] = o.geoPoints[0].y, g[2] = o.geoPoints[1].x, g[3] = o.geoPoints[1].y;
        return true;
    }
    if (o.geoPoints.empty() && o.xyPoints.size() >= 2 && geo) {
        double a[2], b[2];
        if (!geo->PixelToGeo(a, static_cast<int>(o.xyPoints[0].x), static_cast<int>(o.xyPoints[0].y)) ||
            !geo->PixelToGeo(b, static_cast<int>(o.xyPoints[1].x), static_cast<int>(o.xyPoints[1].y)))
            return false;
        g[0] = a[0], g[1] = a[1], g[2] = b[0], g[3] = b[1];
        return true;
    }
    return false;
}

}  // namespace

int SegmentDistance(POINT a, POINT b, POINT p)
{
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    const double length2 = dx * dx + dy * dy;
    // t is where p projects onto a-b, clamped to the segment; a zero-length segment gives t 0,
    // measuring to a. With a (0,0), b (10,0) and p (15,3), t is 1.5, clamped to 1, giving
    // sqrt(34), returned as 5.
    double t = length2 > 0 ? ((double(p.x) - a.x) * dx + (double(p.y) - a.y) * dy) / length2 : 0.0;
    t = std::fmin(1.0, std::fmax(0.0, t));
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    // Truncation means 9.9 counts as 9, still within the pick limit.
    return static_cast<int>(std::sqrt(ex * ex + ey * ey));
}

VEC_PICK PickVecObject(VECTOR_SET* const sets[10], const std::int32_t rowFlags[10], POINT c)
{
    VEC_PICK pick;
    // Starts above any distance that can pass the under-10 test.
    int best = 1000000;
    for (int s = 0; s < 10; ++s) {
        if (!rowFlags[s] || !sets[s]) continue;
        VECTOR_SET& set = *sets[s];
        // The set stays locked for the whole scan of its objects.
        std::lock_guard<std::recursive_mutex> lock(set.lock.mutex);
        for (std::size_t i = 0; i < set.objects.size(); ++i) {
            const VEC_OBJECT& o = set.objects[i];
            int d = -1;
            if (o.type == VEC_TYPE_POINT && !o.screenPoints.empty()) {
                d = SegmentDistance(o.screenPoints[0], o.screenPoints[0], c);
            } else if (o.type == VEC_TYPE_VECTOR && o.screenPoints.size() >= 2) {
                d = SegmentDistance(o.screenPoints[0], o.screenPoints[1], c);
            } else {
                continue;
            }
            // A strict less-than keeps the earlier of equal distances.
            if (d != -1 && d < 10 && d < best) {
                best = d;
                pick.set = s;
                pick.object = static_cast<int>(i);
            }
        }
    }
    return pick;
}

std::string VecObjectInfoText(const VEC_OBJECT& o, CBaseGeoCoord* geo)
{
    using pelisk::FormatFixed;
    std::string text;
    if (o.type == VEC_TYPE_POINT) {
        if (!o.xyPoints.empty())
            text += "rasterP = " + std::to_string(o.xyPoints[0].y) + ", " + std::to_string(o.xyPoints[0].x) + "\n";
        if (!o.geoPoints.empty())
            text += "geoP = " + FormatFixed(o.geoPoints[0].y, 4) + ", " + FormatFixed(o.geoPoints[0].x, 4);
        return text;
    }
    if (o.xyPoints.size() >= 2)
        text += "rasterP = (" + std::to_string(o.xyPoints[0].y) + ", " + std::to_string(o.xyPoints[0].x) + ") - (" +
                std::to_string(o.xyPoints[1].y) + ", " + std::to_string(o.xyPoints[1].x) + ")\n";
    double g[4];
    if (TwoGeoPoints(o, geo, g))
        text += "geoP = (" + FormatFixed(g[1], 4) + ", " + FormatFixed(g[0], 4) + ") - (" + FormatFixed(g[3], 4) +
                ", " + FormatFixed(g[2], 4) + ")\n";
    if (!o.legend.empty()) text += pelisk::Cp1251ToUtf8(o.legend);
    return text;
}

std::string VecObjectClipboardText(const VEC_OBJECT& o, CBaseGeoCoord* geo)
{
    using pelisk::FormatFixed;
    std::string text;
    if (o.type == VEC_TYPE_POINT) {
        if (!o.xyPoints.empty())
            text += std::to_string(o.xyPoints[0].y) + "\t" + std::to_string(o.xyPoints[0].x) + "\t";
        if (!o.geoPoints.empty()) text += FormatFixed(o.geoPoints[0].y, 4) + "\t" + FormatFixed(o.geoPoints[0].x, 4);
        // After formatting, every decimal point in the clipboard text becomes a comma.
        return pelisk::WithDecimalCommas(text);
    }
    if (o.xyPoints.size() >= 2)
        for (long v : {long(o.xyPoints[0].y), long(o.xyPoints[0].x), long(o.xyPoints[1].y), long(o.xyPoints[1].x)})
            text += std::to_string(v) + "\t";
    double g[4];
    if (TwoGeoPoints(o, geo, g))
        for (double v : {g[1], g[0], g[3], g[2]}) text += FormatFixed(v, 4) + "\t";
    int position = 0;
    double number = 0;
    // Each number ParseNextNumber yields is appended in %G form with a tab, until it returns
    // nonzero; position is stepped by one between calls.
    while (ParseNextNumber(o.legend, position, number) == 0) {
        text += pelisk::FormatGeneralUpper(number) + "\t";
        ++position;
    }
    return pelisk::WithDecimalCommas(text);
}

std::string WindPickClipboardText(const std::string& legend, double speed, double angle, double albedo, double lon,
                                  double lat)
{
    std::string numbers;
    for (double v : {speed, angle, albedo, lon, lat}) numbers += "\t" + pelisk::FormatFixed(v, 6);
    // Only the numbers get decimal commas; the legend is converted to UTF-8 but its points are not
    // swapped.
    return pelisk::Cp1251ToUtf8(legend) + pelisk::WithDecimalCommas(numbers);
}

std::string WindPickMessageText(const std::string& legend, double speed, double angle, double albedo, double lon,
                                double lat)
{
    using pelisk::FormatFixed;
    // The message keeps decimal points, with six decimals for each number.
    return "CH4 = " + pelisk::Cp1251ToUtf8(legend) + ", WindSpeed = " + FormatFixed(speed, 6) +
           ", WindAngle = " + FormatFixed(angle, 6) + ", cloudAlbedo = " + FormatFixed(albedo, 6) +
           ", lon = " + FormatFixed(lon, 6) + ", lat = " + FormatFixed(lat, 6);
}
