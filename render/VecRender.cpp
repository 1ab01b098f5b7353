/*
 * Draws a VECTOR_SET on a cairo context or on an index canvas. Both DrawVectorSet forms hold the
 * set's lock and call PrepareSet, which projects again only when the screen points are stale and
 * recolours city marks. They then build a DRAW_CONTEXT whose cull box comes from the target's
 * clip, and send each visible object through DrawObject to the drawer for its type. VecLineWidth
 * and VecMarkSize turn an object's width and the zoom into pen widths and mark sizes. The canvas
 * form draws each object in its own stamp, in the palette index found by PaletteIndexOf.
 */
#include "render/VecRender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <span>
#include <vector>

#include "platform/CairoDraw.h"
#include "platform/Canvas.h"
#include "platform/Cp1251.h"
#include "render/Palette.h"
#include "render/VecSet.h"
#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"

using pelisk::ArgbColor;
using pelisk::CairoPen;
using pelisk::CCairoDraw;
using pelisk::DrawPoint;

namespace {

// Reserved colour CityColor falls back to for a nation outside the settings array or a configured
// number outside 0-15.
constexpr int kDefaultCityColorNum = 10;

// The part of the drawing surface in drawing coordinates; objects wholly outside it are skipped.
struct CULL_BOX {
    // Infinite by default, so a context whose box is never filled culls nothing.
    double x0 = -std::numeric_limits<double>::infinity();
    double y0 = -std::numeric_limits<double>::infinity();
    double x1 = std::numeric_limits<double>::infinity();
    double y1 = std::numeric_limits<double>::infinity();
};

// settings must point at live settings before DrawArrow runs, because it reads it without a check;
// both DrawVectorSet forms set it.
struct DRAW_CONTEXT {
    double zoom = 1.0;
    bool smooth = false;
    const VEC_DRAW_SETTINGS* settings = nullptr;
    CULL_BOX cull;
};

// Bounds only the points that have a position. With none, x0 stays +inf and x1 -inf, so the object
// counts as outside. Example: x from 10 to 20, margin 5 and cull.x0 30 gives 25 < 30, so the
// object is outside.
bool OutsideCull(const VEC_OBJECT& o, double margin, const CULL_BOX& cull)
{
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const POINT& p : o.screenPoints) {
        if (IsNoScreenPoint(p)) continue;
        x0 = std::min(x0, double(p.x));
        y0 = std::min(y0, double(p.y));
        x1 = std::max(x1, double(p.x));
        y1 = std::max(y1, double(p.y));
    }
    if (x0 > x1) return true;
    return x1 + margin < cull.x0 || x0 - margin > cull.x1 || y1 + margin < cull.y0 || y0 - margin > cull.y1;
}

// n is the mark size and sets both the font size and the gap from the anchor; an empty legend or n
// of 0 draws nothing.
void DrawLabel(CCairoDraw& d, const std::string& legend, int n, POINT anchor, int legendPos, ArgbColor color)
{
    if (legend.empty() || n <= 0) return;
    const std::string text = pelisk::Cp1251ToUtf8(legend);
    const pelisk::CairoTextExtent e = d.MeasureString(text, kVecLabelFace, n);
    // Placed in single precision, as the label layout of the station's program does.
    const float W = static_cast<float>(e.width), H = static_cast<float>(e.height);
    // Integer halving happens before the conversion: n 15 gives s 7. With anchor (100, 50),
    // position 0 puts the text at x 107, y 43 - H.
    const float s = static_cast<float>(n / 2);
    const float x0 = static_cast<float>(anchor.x), y0 = static_cast<float>(anchor.y);
    float x = x0 + s, y = y0 + s;
    switch (legendPos) {
    case 0:
        x = x0 + s;
        y = y0 - s - H;
        break;
    case 1:
        x = x0 + s;
        y = y0 - H / 2;
        break;
    case 3:
        x = x0 - W / 2;
        y = y0 + s;
        break;
    case 4:
        x = x0 - W - s;
        y = y0 + s;
        break;
    case 5:
        x = x0 - W - s;
        y = y0 - H / 2;
        break;
    case 6:
        x = x0 - W - s;
        y = y0 - s - H;
        break;
    case 7:
        x = x0 - W / 2;
        y = y0 - s - H;
        break;
    default: break;  // 2, "BR"
    }
    d.DrawString(text, kVecLabelFace, n, x, y, color);
}

void DrawArrow(CCairoDraw& d, const VEC_OBJECT& o, const DRAW_CONTEXT& c)
{
    // Only the first two points count: the tail is point 0 and the head is point 1.
    if (o.screenPoints.size() < 2) return;
    const POINT a = o.screenPoints[0], b = o.screenPoints[1];
    // Either coordinate at -1 drops the arrow, a wider test than IsNoScreenPoint.
    if (a.x == -1 || a.y == -1 || b.x == -1 || b.y == -1) return;
    // unsignificant comes from ProjectToImage, which reads the data file's raw value under the
    // tail.
    if (o.unsignificant && c.settings->drawVectorsFromUnsignificantPixels == 0) return;
    const ArgbColor opaque = ArgbColor::FromColorRef(o.color);
    CairoPen pen;
    pen.width = VecLineWidth(o, c.zoom);
    pen.color = opaque;
    pen.startCap = pelisk::LineCapFromCode(o.startCap);
    pen.endCap = pelisk::LineCapFromCode(o.endCap);
    d.DrawLine(a.x, a.y, b.x, b.y, pen);
    // The label hangs from the tail. When VecMarkSize gives 0 the arrow is still drawn but the
    // label is not.
    DrawLabel(d, o.legend, VecMarkSize(o, c.zoom), a, o.legendPos, opaque);
}

void DrawMark(CCairoDraw& d, const VEC_OBJECT& o, const DRAW_CONTEXT& c)
{
    if (o.screenPoints.empty()) return;
    const ArgbColor opaque = ArgbColor::FromColorRef(o.color);
    // With smoothing off, the fill and label use the same opaque colour as the outline.
    const ArgbColor brush = c.smooth ? ArgbColor::FromColorRef(o.color, kVecTranslucentAlpha) : opaque;
    const int n = VecMarkSize(o, c.zoom);
    // An adaptive mark smaller than 10 pixels draws neither the shape nor the label.
    if (n <= 0) return;
    const POINT p = o.screenPoints[0];
    // A negative coordinate covers the (-1, -1) marker.
    if (p.x < 0 || p.y < 0) return;
    const int s = n / 2;
    const int left = p.x - s, top = p.y - s;
    CairoPen pen;
    pen.width = 1.0;
    pen.color = opaque;
    // A pointShape other than 0 or 1 draws no shape, but the label below is still drawn.
    if (o.pointShape == 0) {
        if (o.isFilled)
            d.FillEllipse(left, top, n, n, brush);
        else
            d.DrawEllipse(left, top, n, n, pen);
    } else if (o.pointShape == 1) {
        if (o.isFilled)
            d.FillRectangle(left, top, n, n, brush);
        else
            d.DrawRectangle(left, top, n, n, pen);
    }
    DrawLabel(d, o.legend, n, p, o.legendPos, brush);
}

void DrawArea(CCairoDraw& d, const VEC_OBJECT& o, const DRAW_CONTEXT& c)
{
    const float w = VecLineWidth(o, c.zoom);
    // The margin is the pen width plus 4, so a thick outline just off the edge is still drawn.
    if (OutsideCull(o, std::fabs(double(w)) + 4.0, c.cull)) return;
    const ArgbColor color =
        c.smooth ? ArgbColor::FromColorRef(o.color, kVecTranslucentAlpha) : ArgbColor::FromColorRef(o.color);
    CairoPen pen;
    pen.width = w;
    pen.color = color;
    const auto& sp = o.screenPoints;
    if (o.type == VEC_TYPE_RECT) {
        // A rectangle needs both corners; one without a position draws nothing.
        if (sp.size() < 2 || IsNoScreenPoint(sp[0]) || IsNoScreenPoint(sp[1])) return;
        // The corners may come in any order: (50, 80) and (20, 10) give left 20, top 10, width 30
        // and height 70.
        const int left = std::min(sp[0].x, sp[1].x), top = std::min(sp[0].y, sp[1].y);
        const int width = std::abs(sp[0].x - sp[1].x), height = std::abs(sp[0].y - sp[1].y);
        if (o.isFilled)
            d.FillRectangle(left, top, width, height, color);
        else
            d.DrawRectangle(left, top, width, height, pen);
        return;
    }
    // Polygon.
    std::size_t located = 0;
    // Counts the points that have a position; the result chooses among the three polygon cases
    // below.
    for (const POINT& p : sp) located += IsNoScreenPoint(p) ? 0 : 1;
    std::vector<DrawPoint> pts;
    if (located == sp.size()) {
        // A fully located polygon needs at least two points to draw.
        if (sp.size() < 2) return;
        pts.reserve(sp.size());
        for (const POINT& p : sp) pts.push_back(DrawPoint{p.x, p.y});
        if (o.isFilled)
            d.FillPolygon(pts, color);
        else
            d.DrawPolygon(pts, pen);
        return;
    }
    if (o.isFilled) {
        // The area of the points that have a position.
        if (located < 3) return;
        pts.reserve(located);
        for (const POINT& p : sp)
            if (!IsNoScreenPoint(p)) pts.push_back(DrawPoint{p.x, p.y});
        d.FillPolygon(pts, color);
        return;
    }
    // The closed outline broken at every point without a position: start after a marker and walk once
    // around, so that the closing side joins the last run to the first where both ends have positions.
    std::size_t start = 0;
    while (!IsNoScreenPoint(sp[start])) ++start;
    std::vector<std::vector<DrawPoint>> runs(1);
    // k runs from 1 to size, so the walk visits every index once and ends on the start marker.
    for (std::size_t k = 1; k <= sp.size(); ++k) {
        const POINT& p = sp[(start + k) % sp.size()];
        if (IsNoScreenPoint(p)) {
            if (!runs.back().empty()) runs.emplace_back();
            continue;
        }
        runs.back().push_back(DrawPoint{p.x, p.y});
    }
    d.DrawPolylines(runs, pen);
}

void DrawObject(cairo_t* cr, const VEC_OBJECT& o, const DRAW_CONTEXT& c)
{
    // A fresh drawer per object carries the smoothing flag and the visible box.
    CCairoDraw d(cr, c.smooth);
    // Objects from a file may reach far beyond the surface: their geometry is cut to what can show.
    d.SetVisibleBox(c.cull.x0, c.cull.y0, c.cull.x1, c.cull.y1);
    switch (o.type) {
    case VEC_TYPE_VECTOR: DrawArrow(d, o, c); break;
    case VEC_TYPE_POINT: DrawMark(d, o, c); break;
    case VEC_TYPE_RECT:
    case VEC_TYPE_POLYLINE: DrawArea(d, o, c); break;
    default: break;
    }
}

// Projects the set when its screen points belong to another zoom, converter or file, and gives city
// marks their country's colour. False when the projection failed.
bool PrepareSet(VECTOR_SET& set, CBaseGeoCoord* geo, double zoom, CNOAADataFile* file,
                const VEC_DRAW_SETTINGS& settings)
{
    // A failed projection returns before any colour changes.
    if (!IsVectorSetProjectedFor(set, geo, file, zoom) && ProjectVectorSet(set, geo, file, zoom) != 0) return false;
    for (auto& o : set.objects) {
        // City colours are written into the objects on every call, replacing the colours read from
        // the file, for nations 0-4 only.
        if (o.type == VEC_TYPE_POINT && o.nation >= NATION_RU && o.nation <= NATION_KP)
            o.color = CityColor(settings, o.nation);
    }
    return true;
}

// Tries an exact match first. Otherwise it takes the smallest squared RGB distance over all 256
// entries, and on a tie the lower index wins because the comparison is strict.
int PaletteIndexOf(const pelisk::CIndexCanvas& canvas, COLORREF color)
{
    const int exact = canvas.ExactIndexOf(color);
    if (exact >= 0) return exact;
    // COLORREF keeps red in the low byte and blue in the third byte.
    const int r = color & 0xFF, g = (color >> 8) & 0xFF, b = (color >> 16) & 0xFF;
    int best = 0;
    long bestDist = std::numeric_limits<long>::max();
    for (int i = 0; i < 256; ++i) {
        const auto& e = canvas.Palette()[static_cast<std::size_t>(i)];
        const long dr = e.r - r, dg = e.g - g, db = e.b - b;
        const long dist = dr * dr + dg * dg + db * db;
        if (dist < bestDist) {
            bestDist = dist;
            best = i;
        }
    }
    return best;
}

}  // namespace

float VecLineWidth(const VEC_OBJECT& object, double zoom)
{
    // Width 0 means a fixed width chosen by zoom: zoom 6 gives 2.
    if (object.width == 0) return zoom >= 7.0 ? 3.0f : zoom >= 5.0 ? 2.0f : 1.0f;
    float w = static_cast<float>(zoom * object.width);
    // Adaptive widths stay between 1 and the file width. With width 3, zoom 0.2 gives 1 and zoom 4
    // gives 3. A non-adaptive object at zoom 4 gets 12.
    if (object.isWidthAdaptive) {
        if (w < 1.0f) w = 1.0f;
        if (w > static_cast<float>(object.width)) w = static_cast<float>(object.width);
    }
    return w;
}

int VecMarkSize(const VEC_OBJECT& object, double zoom)
{
    // Example: width 4 at zoom 3 gives 12. Width 2 at zoom 3 gives 6, which is below 10, so an
    // adaptive object gets 0.
    const double v = object.width * zoom;
    if (!std::isfinite(v)) return 0;
    int n = RoundToInt(v);
    if (object.isWidthAdaptive) {
        if (n < 10) return 0;
        if (n > 20) n = 20;
    }
    return n > 0 ? n : 0;
}

COLORREF CityColor(const VEC_DRAW_SETTINGS& settings, int nation)
{
    if (nation < 0 || nation >= static_cast<int>(settings.citiesColorNum.size()))
        return GetReservedColor(kDefaultCityColorNum);
    const int num = settings.citiesColorNum[static_cast<std::size_t>(nation)];
    return GetReservedColor(num >= 0 && num <= 15 ? num : kDefaultCityColorNum);
}

int DrawVectorSet(cairo_t* cr, CBaseGeoCoord* geo, int smooth, double zoom, CNOAADataFile* file, VECTOR_SET& set,
                  const VEC_DRAW_SETTINGS& settings)
{
    std::lock_guard<std::recursive_mutex> guard(set.lock.mutex);
    // An empty set returns before projection, so its scale stays as it was.
    if (set.objects.empty()) return 0;
    if (!PrepareSet(set, geo, zoom, file, settings)) return 1;
    // Projection and recolouring have already happened even when the context is null or in error;
    // the result is still 0.
    if (cr == nullptr || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return 0;
    DRAW_CONTEXT c;
    c.zoom = zoom;
    c.smooth = smooth != 0;
    c.settings = &settings;
    // The clip is taken in user coordinates and becomes the cull box and the drawer's visible box.
    cairo_clip_extents(cr, &c.cull.x0, &c.cull.y0, &c.cull.x1, &c.cull.y1);
    // Pixel centres sit half a pixel in.
    c.cull.x0 -= 1.0;
    c.cull.y0 -= 1.0;
    for (const auto& o : set.objects) {
        if (o.visible) DrawObject(cr, o, c);
    }
    return 0;
}

int DrawVectorSet(pelisk::CIndexCanvas& canvas, CBaseGeoCoord* geo, double zoom, CNOAADataFile* file, VECTOR_SET& set,
                  const VEC_DRAW_SETTINGS& settings)
{
    std::lock_guard<std::recursive_mutex> guard(set.lock.mutex);
    if (set.objects.empty()) return 0;
    if (!PrepareSet(set, geo, zoom, file, settings)) return 1;
    const pelisk::DrawRect clip = canvas.GetClipRect();
    // An empty clip draws nothing but leaves the set projected.
    if (clip.IsEmpty()) return 0;
    const DrawPoint org = canvas.GetViewportOrg();
    DRAW_CONTEXT c;
    c.zoom = zoom;
    c.smooth = false;
    c.settings = &settings;
    // The device clip becomes logical coordinates by subtracting the viewport origin: clip left
    // 100 with origin x 40 gives x0 59.
    c.cull = CULL_BOX{double(clip.left) - org.x - 1.0, double(clip.top) - org.y - 1.0, double(clip.right) - org.x,
                      double(clip.bottom) - org.y};
    // One stamp per object: the mask of a stamp covers the ink of what it draws, and objects of one colour
    // may lie far apart.
    for (const auto& o : set.objects) {
        if (!o.visible) continue;
        // Each object takes its own palette index, so objects of one colour share an index but not
        // a stamp.
        const auto index = static_cast<std::uint8_t>(PaletteIndexOf(canvas, o.color));
        canvas.StampCairo(index, [&](cairo_t* cr) { DrawObject(cr, o, c); });
    }
    return 0;
}
