#include "platform/Canvas.h"

#include "platform/Cp1251.h"
#include "platform/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>

namespace pelisk {
namespace {

// cairo keeps coordinates in 24.8 fixed point; geometry is cut down to this range before it goes in.
constexpr double kCairoSafe = 4.0e6;
// One fixed-point step: shifting fills up and left by it makes samples that fall exactly on an edge
// count for left and top edges and not for right and bottom ones, as GDI's fill rule has it.
constexpr double kFillShift = 1.0 / 256.0;
// Text beyond this size in pixels is not drawn (no station image needs it; cairo would choke on more).
constexpr double kMaxTextPixels = 4096.0;
constexpr int kMaxPenWidth = 1 << 16;

DrawRect Intersect(const DrawRect& a, const DrawRect& b)
{
    DrawRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    if (r.IsEmpty()) return DrawRect{};
    return r;
}

std::int32_t ClampToInt(double v)
{
    if (!(v > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (!(v < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Device bounds of a set of double points, grown by margin pixels on every side.
DrawRect BoundsOf(const std::vector<std::pair<double, double>>& pts, double margin)
{
    if (pts.empty()) return DrawRect{};
    double x0 = pts[0].first, x1 = x0, y0 = pts[0].second, y1 = y0;
    for (const auto& [x, y] : pts) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    return DrawRect{ClampToInt(std::floor(x0 - margin)), ClampToInt(std::floor(y0 - margin)),
                    ClampToInt(std::ceil(x1 + margin) + 1), ClampToInt(std::ceil(y1 + margin) + 1)};
}

using PointList = std::vector<std::pair<double, double>>;

bool NeedsCut(const PointList& pts)
{
    for (const auto& [x, y] : pts) {
        if (!(std::fabs(x) < kCairoSafe) || !(std::fabs(y) < kCairoSafe)) return true;
    }
    return false;
}

cairo_font_options_t* MonoFontOptions()
{
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_FULL);
    return o;
}

struct TextSetup {
    CGdiFontSize size;
    bool drawable = false;
};

TextSetup SelectFont(cairo_t* cr, const CanvasFont& font)
{
    const CFontFace& face = ResolveFontFace(font.face, font.bold, font.italic);
    TextSetup s;
    s.size = GdiFontSize(face, font.height);
    if (!(s.size.emPixels > 0.0) || s.size.emPixels > kMaxTextPixels) return s;
    cairo_set_font_face(cr, face.face);
    cairo_set_font_size(cr, s.size.emPixels);
    cairo_font_options_t* o = MonoFontOptions();
    cairo_set_font_options(cr, o);
    cairo_font_options_destroy(o);
    s.drawable = true;
    return s;
}

double TextAdvance(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t e{};
    cairo_text_extents(cr, text.c_str(), &e);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS || !std::isfinite(e.x_advance)) return 0.0;
    return e.x_advance;
}

}  // namespace

bool ClipSegmentToBox(double& x0, double& y0, double& x1, double& y1, double bx0, double by0, double bx1, double by1)
{
    double t0 = 0.0, t1 = 1.0;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - bx0, bx1 - x0, y0 - by0, by1 - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
    }
    if (!std::isfinite(t0) || !std::isfinite(t1)) return false;
    // An end inside the box keeps its exact coordinates.
    const double ox = x0, oy = y0;
    if (t1 < 1.0) {
        x1 = ox + t1 * dx;
        y1 = oy + t1 * dy;
    }
    if (t0 > 0.0) {
        x0 = ox + t0 * dx;
        y0 = oy + t0 * dy;
    }
    return true;
}

bool CIndexCanvas::Create(int width, int height)
{
    m_bits.clear();
    m_bits.shrink_to_fit();
    m_width = m_height = 0;
    m_stride = 0;
    m_origin = {};
    m_pos = {};
    m_clip = {};
    if (width <= 0 || height <= 0) return false;
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) + 3u) & ~std::uint64_t{3};
    const std::uint64_t total = stride * static_cast<std::uint64_t>(height);
    if (total > kMaxPixels) return false;
    try {
        m_bits.assign(static_cast<std::size_t>(total), 0);
    } catch (const std::bad_alloc&) {
        // A size that comes from a file may simply not fit: the caller reports the image as not created.
        return false;
    }
    m_width = width;
    m_height = height;
    m_stride = static_cast<std::ptrdiff_t>(stride);
    m_clip = DrawRect{0, 0, width, height};
    return true;
}

int CIndexCanvas::NearestIndexOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, int preferred) const
{
    if (preferred >= 0 && preferred < 256 && m_palette[static_cast<std::size_t>(preferred)] == PaletteRgb{r, g, b})
        return preferred;
    int best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (int i = 0; i < 256; ++i) {
        const PaletteRgb& e = m_palette[static_cast<std::size_t>(i)];
        const long dr = long{e.r} - r, dg = long{e.g} - g, db = long{e.b} - b;
        const long d = dr * dr + dg * dg + db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

int CIndexCanvas::ExactIndexOf(std::uint32_t colorref) const
{
    const PaletteRgb want{static_cast<std::uint8_t>(colorref & 0xFF), static_cast<std::uint8_t>((colorref >> 8) & 0xFF),
                          static_cast<std::uint8_t>((colorref >> 16) & 0xFF)};
    for (int i = 255; i >= 0; --i) {
        if (m_palette[static_cast<std::size_t>(i)] == want) return i;
    }
    return -1;
}

void CIndexCanvas::SetClipRect(const DrawRect& device)
{
    m_clip = Intersect(device, DrawRect{0, 0, m_width, m_height});
}

void CIndexCanvas::ClearClip() { m_clip = DrawRect{0, 0, m_width, m_height}; }

void CIndexCanvas::SetPixel(int x, int y, std::uint8_t index)
{
    const std::int64_t dx = static_cast<std::int64_t>(x) + m_origin.x;
    const std::int64_t dy = static_cast<std::int64_t>(y) + m_origin.y;
    if (dx < m_clip.left || dx >= m_clip.right || dy < m_clip.top || dy >= m_clip.bottom) return;
    Row(static_cast<int>(dy))[dx] = index;
}

int CIndexCanvas::GetPixel(int x, int y) const
{
    const std::int64_t dx = static_cast<std::int64_t>(x) + m_origin.x;
    const std::int64_t dy = static_cast<std::int64_t>(y) + m_origin.y;
    if (dx < 0 || dx >= m_width || dy < 0 || dy >= m_height) return -1;
    return Row(static_cast<int>(dy))[dx];
}

void CIndexCanvas::Fill(std::uint8_t index) { std::fill(m_bits.begin(), m_bits.end(), index); }

void CIndexCanvas::FillSolidRect(const DrawRect& rect, std::uint8_t index)
{
    auto shift = [](std::int32_t v, std::int32_t o) { return ClampToInt(static_cast<double>(v) + o); };
    DrawRect r{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::max(rect.left, rect.right),
               std::max(rect.top, rect.bottom)};
    r = DrawRect{shift(r.left, m_origin.x), shift(r.top, m_origin.y), shift(r.right, m_origin.x),
                 shift(r.bottom, m_origin.y)};
    r = Intersect(r, m_clip);
    for (int y = r.top; y < r.bottom; ++y) {
        std::memset(Row(y) + r.left, index, static_cast<std::size_t>(r.right - r.left));
    }
}

// GDI's cosmetic line in device coordinates, last pixel excluded. Pixel i along the major axis is
// offset on the minor axis by the ideal offset i * minor / major rounded to the nearest integer, a
// tie going to the smaller coordinate; computed in closed form at the first visible pixel so that a
// clipped line lights exactly the pixels of the unclipped one.
void CIndexCanvas::DeviceLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint8_t index)
{
    const std::int64_t dx = x1 - x0, dy = y1 - y0;
    if (dx == 0 && dy == 0) return;
    if (m_clip.IsEmpty()) return;
    const bool xMajor = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy);
    // Walk along u (major) and v (minor).
    const std::int64_t u0 = xMajor ? x0 : y0, v0 = xMajor ? y0 : x0;
    const std::int64_t du = xMajor ? dx : dy, dv = xMajor ? dy : dx;
    const int su = du < 0 ? -1 : 1, sv = dv < 0 ? -1 : 1;
    const std::int64_t L = du < 0 ? -du : du, D = dv < 0 ? -dv : dv;
    // Ties step the minor coordinate only when it runs toward smaller values.
    const bool stepOnTie = sv < 0;
    const std::int64_t uMin = xMajor ? m_clip.left : m_clip.top, uMax = (xMajor ? m_clip.right : m_clip.bottom) - 1;
    const std::int64_t vMin = xMajor ? m_clip.top : m_clip.left, vMax = (xMajor ? m_clip.bottom : m_clip.right) - 1;
    std::int64_t iFirst = 0, iLast = L - 1;
    if (su > 0) {
        iFirst = std::max(iFirst, uMin - u0);
        iLast = std::min(iLast, uMax - u0);
    } else {
        iFirst = std::max(iFirst, u0 - uMax);
        iLast = std::min(iLast, u0 - uMin);
    }
    if (iFirst > iLast) return;
    // Offset m at pixel iFirst: ceil((2iD - L) / 2L) without a tie step, floor((2iD + L) / 2L) with it.
    const __int128 twoL = static_cast<__int128>(2) * L;
    const __int128 num = static_cast<__int128>(2) * iFirst * D;
    __int128 m;
    if (stepOnTie) {
        m = (num + L) / twoL;  // non-negative numerator: division truncates = floors
    } else {
        const __int128 n = num - L;  // may be negative
        m = n >= 0 ? (n + twoL - 1) / twoL : -((-n) / twoL);
    }
    // Decision value before pixel i + 1: err = 2(i+1)D - (2m+1)L; step when err > 0 (>= 0 with tie step).
    __int128 err128 = static_cast<__int128>(2) * (iFirst + 1) * D - (2 * m + 1) * static_cast<__int128>(L);
    std::int64_t err = static_cast<std::int64_t>(err128);  // |err| <= 2L fits
    std::int64_t u = u0 + su * iFirst;
    std::int64_t v = v0 + sv * static_cast<std::int64_t>(m);
    const std::int64_t errStep = 2 * D - 2 * L, errStay = 2 * D;
    for (std::int64_t i = iFirst; i <= iLast; ++i) {
        if (v >= vMin && v <= vMax) {
            if (xMajor) {
                Row(static_cast<int>(v))[u] = index;
            } else {
                Row(static_cast<int>(u))[v] = index;
            }
        } else if ((sv > 0 && v > vMax) || (sv < 0 && v < vMin) || D == 0) {
            break;  // the minor coordinate only moves further away
        }
        if (err > 0 || (stepOnTie && err == 0)) {
            v += sv;
            err += errStep;
        } else {
            err += errStay;
        }
        u += su;
    }
}

void CIndexCanvas::LineTo(int x, int y)
{
    const DrawPoint from = m_pos;
    m_pos = {x, y};
    if (!m_pen.visible) return;
    if (m_pen.width <= 1) {
        DeviceLine(static_cast<std::int64_t>(from.x) + m_origin.x, static_cast<std::int64_t>(from.y) + m_origin.y,
                   static_cast<std::int64_t>(x) + m_origin.x, static_cast<std::int64_t>(y) + m_origin.y, m_pen.index);
    } else {
        const DrawPoint pts[2] = {from, {x, y}};
        WidePolyline(pts, false);
    }
}

void CIndexCanvas::Polyline(std::span<const DrawPoint> points)
{
    if (!m_pen.visible || points.size() < 2) return;
    if (m_pen.width <= 1) {
        for (std::size_t i = 1; i < points.size(); ++i) {
            DeviceLine(static_cast<std::int64_t>(points[i - 1].x) + m_origin.x,
                       static_cast<std::int64_t>(points[i - 1].y) + m_origin.y,
                       static_cast<std::int64_t>(points[i].x) + m_origin.x,
                       static_cast<std::int64_t>(points[i].y) + m_origin.y, m_pen.index);
        }
    } else {
        WidePolyline(points, false);
    }
}

void CIndexCanvas::StampMask(const DrawRect& deviceBounds, std::uint8_t index,
                             const std::function<void(cairo_t*)>& draw)
{
    const DrawRect r = Intersect(deviceBounds, m_clip);
    if (r.IsEmpty()) return;
    const int w = r.right - r.left;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, w);
    if (stride <= 0) return;
    // The mask is drawn band by band, so a figure that covers a huge canvas (a wide coast line, a
    // large fill) needs no second canvas-sized buffer; each band draws the whole figure clipped to it.
    const int bandRows = static_cast<int>(std::clamp<std::int64_t>(kMaxMaskBytes / stride, 1, r.bottom - r.top));
    for (int top = r.top; top < r.bottom; top += bandRows) {
        const int h = std::min(bandRows, r.bottom - top);
        const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
        m_mask.assign(bytes, 0);
        cairo_surface_t* surface = cairo_image_surface_create_for_data(m_mask.data(), CAIRO_FORMAT_A8, w, h, stride);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return;
        }
        cairo_t* cr = cairo_create(surface);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_translate(cr, -static_cast<double>(r.left), -static_cast<double>(top));
        draw(cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        cairo_surface_destroy(surface);
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* m = m_mask.data() + static_cast<std::ptrdiff_t>(y) * stride;
            std::uint8_t* dst = Row(top + y) + r.left;
            for (int x = 0; x < w; ++x) {
                if (m[x] >= 128) dst[x] = index;
            }
        }
    }
}

void CIndexCanvas::WidePolyline(std::span<const DrawPoint> points, bool closed)
{
    // Wider pens cover any canvas this can draw on; the bound keeps cairo's coordinates in range.
    const double width = std::min(m_pen.width, kMaxPenWidth);
    PointList pts;
    pts.reserve(points.size() + 1);
    for (const auto& p : points) {
        pts.emplace_back(static_cast<double>(p.x) + m_origin.x, static_cast<double>(p.y) + m_origin.y);
    }
    if (closed && !pts.empty()) pts.push_back(pts.front());
    if (pts.size() < 2) return;
    const double margin = width / 2.0 + 2.0;
    // Round caps and joins make the stroke the union of the strokes of its segments, so segments far
    // outside may be cut or dropped without changing a visible pixel.
    std::vector<PointList> runs;
    if (!NeedsCut(pts)) {
        runs.push_back(pts);
    } else {
        const double bx0 = m_clip.left - margin, by0 = m_clip.top - margin;
        const double bx1 = m_clip.right + margin, by1 = m_clip.bottom + margin;
        for (std::size_t i = 1; i < pts.size(); ++i) {
            double ax = pts[i - 1].first, ay = pts[i - 1].second, cx = pts[i].first, cy = pts[i].second;
            if (ClipSegmentToBox(ax, ay, cx, cy, bx0, by0, bx1, by1)) runs.push_back(PointList{{ax, ay}, {cx, cy}});
        }
    }
    PointList all;
    for (const auto& run : runs) all.insert(all.end(), run.begin(), run.end());
    if (all.empty()) return;
    StampMask(BoundsOf(all, margin), m_pen.index, [&](cairo_t* cr) {
        cairo_translate(cr, 0.5, 0.5);
        cairo_set_line_width(cr, width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (const auto& run : runs) {
            cairo_move_to(cr, run[0].first, run[0].second);
            for (std::size_t i = 1; i < run.size(); ++i) cairo_line_to(cr, run[i].first, run[i].second);
            if (closed && runs.size() == 1) cairo_close_path(cr);
        }
        cairo_stroke(cr);
    });
}

// The alternate rule by scanlines, exactly: pixel (x, y) is filled when the horizontal ray from its
// centre crosses the outline an odd number of times, an edge owning its top end and not its bottom
// one, and a span owning its left end and not its right one (GDI's fill convention).
void CIndexCanvas::FillPolygonAlternate(std::span<const DrawPoint> points, std::uint8_t index)
{
    struct Edge {
        std::int64_t yTop, yBottom;   // rows yTop..yBottom-1
        std::int64_t x0, y0, dx, dy;  // dy > 0
        // x on the current row as floor + rem / dy, 0 <= rem < dy, stepped row by row.
        std::int64_t floorX = 0, rem = 0, stepQ = 0, stepR = 0;
        std::int64_t cur = 0;  // the first pixel at or right of the crossing on this row
    };
    std::vector<Edge> edges;
    edges.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const DrawPoint& a = points[i];
        const DrawPoint& b = points[(i + 1) % points.size()];
        std::int64_t ax = static_cast<std::int64_t>(a.x) + m_origin.x, ay = static_cast<std::int64_t>(a.y) + m_origin.y;
        std::int64_t bx = static_cast<std::int64_t>(b.x) + m_origin.x, by = static_cast<std::int64_t>(b.y) + m_origin.y;
        if (ay == by) continue;
        if (ay > by) {
            std::swap(ax, bx);
            std::swap(ay, by);
        }
        if (by <= m_clip.top || ay >= m_clip.bottom) continue;
        edges.push_back(Edge{ay, by, ax, ay, bx - ax, by - ay});
    }
    if (edges.empty() || m_clip.IsEmpty()) return;
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.yTop < r.yTop; });
    std::int64_t yStart = std::max<std::int64_t>(edges.front().yTop, m_clip.top);
    std::int64_t yEnd = m_clip.bottom;
    std::vector<std::size_t> active;
    std::size_t next = 0;
    for (std::int64_t y = yStart; y < yEnd; ++y) {
        while (next < edges.size() && edges[next].yTop <= y) {
            Edge& ed = edges[next];
            // x0 + (y - y0) * dx / dy, split exactly into a floor and a remainder.
            const __int128 num = static_cast<__int128>(ed.x0) * ed.dy + static_cast<__int128>(y - ed.y0) * ed.dx;
            __int128 q = num / ed.dy, r = num % ed.dy;
            if (r < 0) {
                r += ed.dy;
                --q;
            }
            ed.floorX = static_cast<std::int64_t>(q);
            ed.rem = static_cast<std::int64_t>(r);
            ed.stepQ = ed.dx / ed.dy;
            ed.stepR = ed.dx % ed.dy;
            if (ed.stepR < 0) {
                ed.stepR += ed.dy;
                --ed.stepQ;
            }
            active.push_back(next++);
        }
        std::erase_if(active, [&](std::size_t e) { return edges[e].yBottom <= y; });
        if (active.empty()) {
            if (next >= edges.size()) break;
            y = std::max(y, edges[next].yTop - 1);
            continue;
        }
        for (std::size_t e : active) {
            Edge& ed = edges[e];
            ed.cur = std::clamp<std::int64_t>(ed.floorX + (ed.rem != 0 ? 1 : 0), m_clip.left, m_clip.right);
            ed.floorX += ed.stepQ;
            ed.rem += ed.stepR;
            if (ed.rem >= ed.dy) {
                ed.rem -= ed.dy;
                ++ed.floorX;
            }
        }
        // The order changes little from row to row: insertion sort is near linear here.
        for (std::size_t i = 1; i < active.size(); ++i) {
            const std::size_t e = active[i];
            std::size_t j = i;
            while (j > 0 && edges[active[j - 1]].cur > edges[e].cur) {
                active[j] = active[j - 1];
                --j;
            }
            active[j] = e;
        }
        std::uint8_t* row = Row(static_cast<int>(y));
        for (std::size_t k = 0; k + 1 < active.size(); k += 2) {
            const std::int64_t a = edges[active[k]].cur, b = edges[active[k + 1]].cur;
            if (b > a) std::memset(row + a, index, static_cast<std::size_t>(b - a));
        }
    }
}

void CIndexCanvas::Polygon(std::span<const DrawPoint> points)
{
    if (points.size() < 2) return;
    if (m_brush.visible && points.size() >= 3) FillPolygonAlternate(points, m_brush.index);
    if (!m_pen.visible) return;
    if (m_pen.width <= 1) {
        Polyline(points);
        const DrawPoint& a = points.back();
        const DrawPoint& b = points.front();
        DeviceLine(static_cast<std::int64_t>(a.x) + m_origin.x, static_cast<std::int64_t>(a.y) + m_origin.y,
                   static_cast<std::int64_t>(b.x) + m_origin.x, static_cast<std::int64_t>(b.y) + m_origin.y,
                   m_pen.index);
    } else {
        WidePolyline(points, true);
    }
}

void CIndexCanvas::Rectangle(int left, int top, int right, int bottom)
{
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (right == left || bottom == top) return;
    // The figure's path runs through (left, top) and (right - 1, bottom - 1); its interior, like any
    // fill, leaves out the right and bottom edges, so without a pen the filled area is one pixel
    // narrower and lower than the figure.
    if (m_brush.visible) FillSolidRect(DrawRect{left, top, right - 1, bottom - 1}, m_brush.index);
    if (!m_pen.visible) return;
    // The sides are measured in 64 bits: corners at the ends of int are more than int apart.
    if (m_pen.width <= 1 && (std::int64_t{right} - left == 1 || std::int64_t{bottom} - top == 1)) {
        FillSolidRect(DrawRect{left, top, right, bottom}, m_pen.index);
        return;
    }
    const DrawPoint corners[4] = {{left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
    const CanvasBrush brush = m_brush;
    m_brush.visible = false;
    Polygon(corners);
    m_brush = brush;
}

void CIndexCanvas::Ellipse(int left, int top, int right, int bottom)
{
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (right == left || bottom == top) return;
    const double cx = (static_cast<double>(left) + right - 1) / 2.0 + m_origin.x;
    const double cy = (static_cast<double>(top) + bottom - 1) / 2.0 + m_origin.y;
    const double rx = (static_cast<double>(right) - left - 1) / 2.0;
    const double ry = (static_cast<double>(bottom) - top - 1) / 2.0;
    if (std::fabs(cx) + rx > kCairoSafe || std::fabs(cy) + ry > kCairoSafe) return;
    const double penWidth = m_pen.width <= 1 ? 1.0 : std::min(m_pen.width, kMaxPenWidth);
    const double margin = penWidth / 2.0 + 2.0;
    const DrawRect bounds{ClampToInt(std::floor(cx - rx - margin)), ClampToInt(std::floor(cy - ry - margin)),
                          ClampToInt(std::ceil(cx + rx + margin) + 1), ClampToInt(std::ceil(cy + ry + margin) + 1)};
    auto path = [&](cairo_t* cr) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, std::max(rx, 1e-3), std::max(ry, 1e-3));
        cairo_arc(cr, 0.0, 0.0, 1.0, 0.0, 2.0 * std::numbers::pi);
        cairo_restore(cr);
    };
    if (m_brush.visible && rx > 0 && ry > 0) {
        StampMask(bounds, m_brush.index, [&](cairo_t* cr) {
            cairo_translate(cr, 0.5 - kFillShift, 0.5 - kFillShift);
            path(cr);
            cairo_fill(cr);
        });
    }
    if (m_pen.visible) {
        StampMask(bounds, m_pen.index, [&](cairo_t* cr) {
            cairo_translate(cr, 0.5, 0.5);
            path(cr);
            cairo_set_line_width(cr, penWidth);
            cairo_stroke(cr);
        });
    }
}

DrawSize CIndexCanvas::GetTextExtent(std::string_view utf8) const
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    const TextSetup s = SelectFont(cr, m_font);
    DrawSize size{0, s.size.height()};
    if (s.drawable) size.cx = static_cast<std::int32_t>(std::lround(TextAdvance(cr, SanitizeUtf8(utf8))));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return size;
}

void CIndexCanvas::TextOut(int x, int y, std::string_view utf8)
{
    if (utf8.empty()) return;
    const std::string text = SanitizeUtf8(utf8);
    cairo_surface_t* probe = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* pcr = cairo_create(probe);
    const TextSetup s = SelectFont(pcr, m_font);
    const double advance = s.drawable ? std::round(TextAdvance(pcr, text)) : 0.0;
    cairo_destroy(pcr);
    cairo_surface_destroy(probe);
    if (!s.drawable) return;

    // The text frame: origin at the reference point, x along the text, y down across it.
    const double ox = m_alignX == TextAlignX::Left     ? 0.0
                      : m_alignX == TextAlignX::Center ? -std::floor(advance / 2)
                                                       : -advance;
    const double top = m_alignY == TextAlignY::Top        ? 0.0
                       : m_alignY == TextAlignY::Baseline ? -static_cast<double>(s.size.ascent)
                                                          : -static_cast<double>(s.size.height());
    const double refX = static_cast<double>(x) + m_origin.x, refY = static_cast<double>(y) + m_origin.y;
    if (std::fabs(refX) > kCairoSafe || std::fabs(refY) > kCairoSafe) return;
    const double angle = m_font.escapement / 10.0 * std::numbers::pi / 180.0;
    const double c = std::cos(angle), sn = std::sin(angle);
    // Screen y runs down, so a counter-clockwise escapement turns the frame by -angle.
    auto toDevice = [&](double fx, double fy) {
        return std::pair<double, double>{refX + fx * c + fy * sn, refY - fx * sn + fy * c};
    };
    const double slack = s.size.emPixels / 2.0 + 2.0;  // ink may reach past the cell (italics, accents)
    PointList corners = {toDevice(ox - slack, top - slack), toDevice(ox + advance + slack, top - slack),
                         toDevice(ox + advance + slack, top + s.size.height() + slack),
                         toDevice(ox - slack, top + s.size.height() + slack)};
    const DrawRect bounds = BoundsOf(corners, 1.0);
    auto frame = [&](cairo_t* cr) {
        cairo_translate(cr, refX, refY);
        cairo_rotate(cr, -angle);
    };
    if (m_bkMode == BackgroundMode::Opaque && advance > 0) {
        StampMask(bounds, m_bkIndex, [&](cairo_t* cr) {
            cairo_translate(cr, -kFillShift, -kFillShift);
            frame(cr);
            cairo_rectangle(cr, ox, top, advance, s.size.height());
            cairo_fill(cr);
        });
    }
    StampMask(bounds, m_textIndex, [&](cairo_t* cr) {
        frame(cr);
        SelectFont(cr, m_font);
        cairo_move_to(cr, ox, top + s.size.ascent);
        cairo_show_text(cr, text.c_str());
    });
}

void CIndexCanvas::SetIndexes(int x, int y, int w, int h, const std::uint8_t* src, std::ptrdiff_t srcStride)
{
    if (!src || w <= 0 || h <= 0) return;
    const std::int64_t dx = static_cast<std::int64_t>(x) + m_origin.x, dy = static_cast<std::int64_t>(y) + m_origin.y;
    const std::int64_t x0 = std::max<std::int64_t>(dx, m_clip.left), x1 = std::min<std::int64_t>(dx + w, m_clip.right);
    const std::int64_t y0 = std::max<std::int64_t>(dy, m_clip.top), y1 = std::min<std::int64_t>(dy + h, m_clip.bottom);
    if (x0 >= x1 || y0 >= y1) return;
    for (std::int64_t row = y0; row < y1; ++row) {
        const std::uint8_t* s = src + (row - dy) * srcStride + (x0 - dx);
        std::memcpy(Row(static_cast<int>(row)) + x0, s, static_cast<std::size_t>(x1 - x0));
    }
}

void CIndexCanvas::StretchIndexes(const DrawRect& dst, const std::uint8_t* src, std::ptrdiff_t srcStride, int srcW,
                                  int srcH)
{
    if (!src || srcW <= 0 || srcH <= 0) return;
    const std::int64_t dw = static_cast<std::int64_t>(dst.right) - dst.left;
    const std::int64_t dh = static_cast<std::int64_t>(dst.bottom) - dst.top;
    if (dw <= 0 || dh <= 0) return;
    const std::int64_t ox = static_cast<std::int64_t>(dst.left) + m_origin.x;
    const std::int64_t oy = static_cast<std::int64_t>(dst.top) + m_origin.y;
    const std::int64_t x0 = std::max<std::int64_t>(ox, m_clip.left), x1 = std::min<std::int64_t>(ox + dw, m_clip.right);
    const std::int64_t y0 = std::max<std::int64_t>(oy, m_clip.top), y1 = std::min<std::int64_t>(oy + dh, m_clip.bottom);
    if (x0 >= x1 || y0 >= y1) return;
    std::vector<std::int32_t> columns(static_cast<std::size_t>(x1 - x0));
    for (std::int64_t x = x0; x < x1; ++x) {
        columns[static_cast<std::size_t>(x - x0)] = static_cast<std::int32_t>((x - ox) * srcW / dw);
    }
    for (std::int64_t y = y0; y < y1; ++y) {
        const std::int64_t sy = (y - oy) * srcH / dh;
        const std::uint8_t* s = src + sy * srcStride;
        std::uint8_t* d = Row(static_cast<int>(y)) + x0;
        for (std::size_t i = 0; i < columns.size(); ++i) d[i] = s[columns[i]];
    }
}

void CIndexCanvas::StampCairo(std::uint8_t index, const std::function<void(cairo_t*)>& draw)
{
    if (m_clip.IsEmpty()) return;
    cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
    cairo_t* cr = cairo_create(rec);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_translate(cr, m_origin.x, m_origin.y);
    draw(cr);
    cairo_destroy(cr);
    double ex = 0, ey = 0, ew = 0, eh = 0;
    cairo_recording_surface_ink_extents(rec, &ex, &ey, &ew, &eh);
    if (ew > 0 && eh > 0 && std::isfinite(ex) && std::isfinite(ey)) {
        const DrawRect bounds{ClampToInt(std::floor(ex) - 1), ClampToInt(std::floor(ey) - 1),
                              ClampToInt(std::ceil(ex + ew) + 1), ClampToInt(std::ceil(ey + eh) + 1)};
        StampMask(bounds, index, [&](cairo_t* mcr) {
            cairo_set_source_surface(mcr, rec, 0.0, 0.0);
            cairo_paint(mcr);
        });
    }
    cairo_surface_destroy(rec);
}

}  // namespace pelisk
