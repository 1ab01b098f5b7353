#include "platform/CairoDraw.h"

#include "platform/Cp1251.h"
#include "platform/Font.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace pelisk {
namespace {

constexpr double kSafe = 4.0e6;  // cairo's fixed-point range, with room
constexpr double kFillShift = 1.0 / 256.0;
constexpr double kMaxTextPixels = 4096.0;
// Pens beyond this width, and caps that would reach beyond the safe range, are not drawn: they cover
// any surface many times over and cairo's fixed-point coordinates would overflow.
constexpr double kMaxPenWidth = 65536.0;

bool DrawablePen(const CairoPen& pen) { return pen.width > 0.0 && pen.width <= kMaxPenWidth; }

bool Safe(double v) { return std::fabs(v) < kSafe; }

// Pens wider than this are drawn as the areas they cover (CCairoDraw::WideStrokePath).
constexpr double kWideStroke = 512.0;
// Room around the visible box inside which a point still counts as inside.
constexpr double kClipRoom = 4.0;
// An ellipse whose box stays this close to the visible box is drawn as cairo's own curve.
constexpr double kEllipseRoom = 4096.0;

using PointList = std::vector<std::pair<double, double>>;

bool InBox(const std::pair<double, double>& p, const double box[4])
{
    return p.first >= box[0] && p.first <= box[2] && p.second >= box[1] && p.second <= box[3];
}

bool AllInBox(const PointList& pts, const double box[4])
{
    return std::all_of(pts.begin(), pts.end(), [&](const auto& p) { return InBox(p, box); });
}

bool AllSafe(const PointList& pts)
{
    return std::all_of(pts.begin(), pts.end(), [](const auto& p) { return Safe(p.first) && Safe(p.second); });
}

void Widened(const double box[4], double by, double out[4])
{
    out[0] = box[0] - by;
    out[1] = box[1] - by;
    out[2] = box[2] + by;
    out[3] = box[3] + by;
}

// Sutherland-Hodgman against the box. Every point inside the box keeps its winding number and parity, so
// the clipped area fills the same pixels there.
PointList ClipArea(const PointList& in, const double box[4])
{
    PointList cur = in;
    for (int edge = 0; edge < 4 && !cur.empty(); ++edge) {
        auto inside = [&](const std::pair<double, double>& p) {
            switch (edge) {
            case 0: return p.first >= box[0];
            case 1: return p.first <= box[2];
            case 2: return p.second >= box[1];
            default: return p.second <= box[3];
            }
        };
        auto cross = [&](const std::pair<double, double>& a, const std::pair<double, double>& b) {
            const double bound = box[edge == 0 ? 0 : edge == 1 ? 2 : edge == 2 ? 1 : 3];
            if (edge < 2) {
                const double t = (bound - a.first) / (b.first - a.first);
                return std::pair<double, double>{bound, a.second + t * (b.second - a.second)};
            }
            const double t = (bound - a.second) / (b.second - a.second);
            return std::pair<double, double>{a.first + t * (b.first - a.first), bound};
        };
        PointList out;
        out.reserve(cur.size() + 4);
        for (std::size_t i = 0; i < cur.size(); ++i) {
            const auto& a = cur[i];
            const auto& b = cur[(i + 1) % cur.size()];
            const bool ia = inside(a), ib = inside(b);
            if (ia) out.push_back(a);
            if (ia != ib) out.push_back(cross(a, b));
        }
        cur.swap(out);
    }
    return cur;
}

}  // namespace

LineCap LineCapFromCode(int code) { return code >= 1 && code <= 6 ? static_cast<LineCap>(code) : LineCap::Flat; }

CCairoDraw::CCairoDraw(cairo_t* cr, bool smooth) : m_cr(cr), m_smooth(smooth)
{
    cairo_save(m_cr);
    cairo_set_antialias(m_cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_clip_extents(m_cr, &m_box[0], &m_box[1], &m_box[2], &m_box[3]);
}

void CCairoDraw::SetVisibleBox(double x0, double y0, double x1, double y1)
{
    m_box[0] = std::max(m_box[0], x0);
    m_box[1] = std::max(m_box[1], y0);
    m_box[2] = std::min(m_box[2], x1);
    m_box[3] = std::min(m_box[3], y1);
}

CCairoDraw::~CCairoDraw() { cairo_restore(m_cr); }

void CCairoDraw::SetColor(ArgbColor c)
{
    cairo_set_source_rgba(m_cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// An open or closed path through the points. Without smoothing the two ends of an open path reach one
// fixed-point step further, so that a flat end through a pixel's centre covers that pixel: sharp lines
// include their end pixels. A path that leaves the visible box (widened by what a stroke of the width
// can reach: half the width, or five widths at a mitred join under cairo's limit of 10) is cut to it
// segment by segment; a join survives wherever its corner lies inside, and a cut end lies outside.
PointList CCairoDraw::EndsReached(const PointList& pts, bool closed) const
{
    PointList p = pts;
    if (!m_smooth && !closed && p.size() >= 2) {
        auto extend = [](std::pair<double, double>& end, const std::pair<double, double>& from) {
            const double dx = end.first - from.first, dy = end.second - from.second;
            const double len = std::hypot(dx, dy);
            if (len > 0) {
                end.first += dx / len * kFillShift;
                end.second += dy / len * kFillShift;
            }
        };
        extend(p.front(), p[1]);
        extend(p.back(), p[p.size() - 2]);
    }
    return p;
}

// A very wide stroke is rebuilt as the areas it covers (a quadrilateral per segment, a mitred or bevelled
// corner per join, flat ends), each cut to the visible box: handed to cairo as a stroke, a pen thousands of
// pixels wide drives its rasteriser into unbounded recursion even when the line is cut short.
bool CCairoDraw::WideStrokePath(const PointList& pts, bool closed, double width)
{
    PointList p;
    for (const auto& q : EndsReached(pts, closed))
        if (p.empty() || q != p.back()) p.push_back(q);
    if (closed && p.size() > 1 && p.front() == p.back()) p.pop_back();
    if (p.size() < 2) return false;
    if (closed) p.push_back(p.front());
    const double hw = width / 2.0;
    double box[4];
    Widened(m_box, kClipRoom, box);
    bool any = false;
    auto emit = [&](PointList poly) {
        double area = 0;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const auto& a = poly[i];
            const auto& b = poly[(i + 1) % poly.size()];
            area += a.first * b.second - b.first * a.second;
        }
        // One orientation for every piece, so that the nonzero rule fills their union once.
        if (area < 0) std::reverse(poly.begin(), poly.end());
        poly = ClipArea(poly, box);
        if (poly.size() < 3 || !AllSafe(poly)) return;
        cairo_move_to(m_cr, poly[0].first, poly[0].second);
        for (std::size_t i = 1; i < poly.size(); ++i) cairo_line_to(m_cr, poly[i].first, poly[i].second);
        cairo_close_path(m_cr);
        any = true;
    };
    auto direction = [&](std::size_t i) {
        const double dx = p[i + 1].first - p[i].first, dy = p[i + 1].second - p[i].second;
        const double len = std::hypot(dx, dy);
        return std::pair<double, double>{dx / len, dy / len};
    };
    const std::size_t segments = p.size() - 1;
    for (std::size_t i = 0; i < segments; ++i) {
        const auto [dx, dy] = direction(i);
        const double nx = -dy * hw, ny = dx * hw;
        const auto& a = p[i];
        const auto& b = p[i + 1];
        emit({{a.first + nx, a.second + ny},
              {b.first + nx, b.second + ny},
              {b.first - nx, b.second - ny},
              {a.first - nx, a.second - ny}});
    }
    // Joins: at every inner vertex, and for a closed figure also where the last side meets the first.
    for (std::size_t k = closed ? 0 : 1; k + 1 < p.size(); ++k) {
        const std::size_t in = k == 0 ? segments - 1 : k - 1;
        const auto [d1x, d1y] = direction(in);
        const auto [d2x, d2y] = direction(k);
        const double cross = d1x * d2y - d1y * d2x, dot = d1x * d2x + d1y * d2y;
        if (cross == 0.0 && dot > 0.0) continue;
        const double side = cross > 0 ? -1.0 : 1.0;  // the outer side of the turn
        const auto& v = p[k];
        const std::pair<double, double> o1{v.first - side * d1y * hw, v.second + side * d1x * hw};
        const std::pair<double, double> o2{v.first - side * d2y * hw, v.second + side * d2x * hw};
        // cairo's rule: a mitre as long as 1 / sin(theta / 2) up to its limit of 10, else a bevel.
        const double sinHalf = std::sqrt(std::max(0.0, (1.0 + dot) / 2.0));
        if (sinHalf > 0.1) {
            const double k2 = side * hw / (1.0 + dot);
            const std::pair<double, double> m{v.first + k2 * (-d1y - d2y), v.second + k2 * (d1x + d2x)};
            emit({v, o1, m, o2});
        } else {
            emit({v, o1, o2});
        }
    }
    return any;
}

bool CCairoDraw::StrokeLine(const PointList& pts, bool closed, double width)
{
    cairo_new_path(m_cr);
    if (width > kWideStroke) {
        if (!WideStrokePath(pts, closed, width)) return false;
        cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(m_cr);
        return true;
    }
    if (!MoveLineTo(pts, closed, width)) return false;
    cairo_stroke(m_cr);
    return true;
}

bool CCairoDraw::MoveLineTo(const PointList& pts, bool closed, double width)
{
    if (pts.empty()) return false;
    PointList p = EndsReached(pts, closed);
    double box[4];
    Widened(m_box, width * 5.0 + kClipRoom, box);
    if (AllInBox(p, box)) {
        if (!AllSafe(p)) return false;
        cairo_move_to(m_cr, p.front().first, p.front().second);
        for (std::size_t i = 1; i < p.size(); ++i) cairo_line_to(m_cr, p[i].first, p[i].second);
        if (closed) cairo_close_path(m_cr);
        return true;
    }
    if (closed) p.push_back(p.front());
    bool any = false, joined = false;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        std::pair<double, double> from = p[i], to = p[i + 1];
        if (!ClipSegmentToBox(from.first, from.second, to.first, to.second, box[0], box[1], box[2], box[3]) ||
            !AllSafe({from, to})) {
            joined = false;
            continue;
        }
        if (!joined || from != p[i]) cairo_move_to(m_cr, from.first, from.second);
        cairo_line_to(m_cr, to.first, to.second);
        any = true;
        joined = to == p[i + 1];
    }
    return any;
}

bool CCairoDraw::AreaPath(const PointList& pts)
{
    double box[4];
    Widened(m_box, kClipRoom, box);
    const PointList clipped = AllInBox(pts, box) ? pts : ClipArea(pts, box);
    if (clipped.size() < 3 || !AllSafe(clipped)) return false;
    cairo_move_to(m_cr, clipped.front().first, clipped.front().second);
    for (std::size_t i = 1; i < clipped.size(); ++i) cairo_line_to(m_cr, clipped[i].first, clipped[i].second);
    cairo_close_path(m_cr);
    return true;
}

PointList CCairoDraw::EllipsePoints(double cx, double cy, double rx, double ry)
{
    // Chords within a twentieth of a pixel of the curve.
    const double r = std::max({rx, ry, 1.0});
    const double step = std::acos(std::max(-1.0, 1.0 - 0.05 / r));
    const int n = static_cast<int>(std::clamp(std::ceil(2.0 * std::numbers::pi / step), 16.0, 65536.0));
    PointList pts;
    pts.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * std::numbers::pi * i / n;
        pts.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
    }
    return pts;
}

bool CCairoDraw::EllipseFits(double x, double y, double w, double h, double reach) const
{
    double box[4];
    Widened(m_box, kEllipseRoom + reach, box);
    const PointList corners{{x - reach, y - reach}, {x + w + reach, y + h + reach}};
    return AllInBox(corners, box) && AllSafe(corners);
}

// A custom cap in its own frame: origin at the line's end, y along the line pointing outward, x across,
// one unit = the pen width. Caps of wide pens reach far beyond any surface; they are clipped like lines.
void CCairoDraw::StrokeCap(double ex, double ey, double dirX, double dirY, LineCap cap, const CairoPen& pen, bool start)
{
    const double w = pen.width;
    const double a = std::max(w, 1.5), f = std::max(2.0 * w, 3.0);
    const double nx = -dirY, ny = dirX;
    auto map = [&](std::initializer_list<std::pair<double, double>> pts) {
        PointList mapped;
        for (const auto& [cx, cy] : pts)
            mapped.emplace_back(ex + w * (cx * nx + cy * dirX), ey + w * (cx * ny + cy * dirY));
        return mapped;
    };
    cairo_new_path(m_cr);
    switch (cap) {
    case LineCap::SquareAnchor:
        if (AreaPath(map({{-a, -a}, {a, -a}, {a, a}, {-a, a}}))) cairo_fill(m_cr);
        break;
    case LineCap::RoundAnchor: {
        const double r = a * w;
        if (EllipseFits(ex - r, ey - r, 2 * r, 2 * r, 0.0)) {
            cairo_save(m_cr);
            cairo_translate(m_cr, ex, ey);
            cairo_scale(m_cr, r, r);
            cairo_arc(m_cr, 0, 0, 1.0, 0, 2 * std::numbers::pi);
            cairo_restore(m_cr);
            cairo_fill(m_cr);
        } else if (AreaPath(EllipsePoints(ex, ey, r, r))) {
            cairo_fill(m_cr);
        }
        break;
    }
    case LineCap::ArrowAnchor:
    case LineCap::ReverseArrowAnchor: {
        // The start cap's arrow is the end cap's reverse arrow and the other way round.
        const bool outward = (cap == LineCap::ArrowAnchor) != start;
        const double s = outward ? -f : f;
        StrokeLine(map({{-f, s}, {0, 0}, {f, s}}), false, w);
        break;
    }
    case LineCap::TAnchor: StrokeLine(map({{-f, 0}, {f, 0}}), false, w); break;
    default: break;
    }
}

void CCairoDraw::SetStroke(const CairoPen& pen)
{
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
}

void CCairoDraw::DrawLine(int x0, int y0, int x1, int y1, const CairoPen& pen)
{
    if (!DrawablePen(pen)) return;
    const double ax = x0 + 0.5, ay = y0 + 0.5, bx = x1 + 0.5, by = y1 + 0.5;
    SetStroke(pen);
    StrokeLine({{ax, ay}, {bx, by}}, false, pen.width);
    const double len = std::hypot(bx - ax, by - ay);
    if (len == 0.0) return;
    const double dx = (bx - ax) / len, dy = (by - ay) / len;
    StrokeCap(bx, by, dx, dy, pen.endCap, pen, false);
    StrokeCap(ax, ay, -dx, -dy, pen.startCap, pen, true);
}

void CCairoDraw::DrawPolylines(std::span<const std::vector<DrawPoint>> runs, const CairoPen& pen)
{
    if (!DrawablePen(pen)) return;
    SetStroke(pen);
    cairo_new_path(m_cr);
    const bool wide = pen.width > kWideStroke;
    bool any = false;
    for (const auto& run : runs) {
        if (run.size() < 2) continue;
        PointList pts;
        pts.reserve(run.size());
        for (const auto& q : run) pts.emplace_back(q.x + 0.5, q.y + 0.5);
        any = (wide ? WideStrokePath(pts, false, pen.width) : MoveLineTo(pts, false, pen.width)) || any;
    }
    if (!any) return;
    if (wide) {
        cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(m_cr);
    } else {
        cairo_stroke(m_cr);
    }
}

void CCairoDraw::DrawRectangle(int x, int y, int w, int h, const CairoPen& pen)
{
    if (!DrawablePen(pen) || w < 0 || h < 0) return;
    const double l = x + 0.5, t = y + 0.5, r = l + w, b = t + h;
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
    cairo_new_path(m_cr);
    double box[4];
    Widened(m_box, pen.width * 5.0 + kClipRoom, box);
    const PointList corners{{l, t}, {r, t}, {r, b}, {l, b}};
    if (pen.width > kWideStroke || !AllInBox(corners, box) || !AllSafe(corners)) {
        StrokeLine(corners, true, pen.width);
        return;
    }
    cairo_rectangle(m_cr, l, t, w, h);
    cairo_stroke(m_cr);
}

void CCairoDraw::FillRectangle(int x, int y, int w, int h, ArgbColor color)
{
    if (w <= 0 || h <= 0) return;
    const double shift = m_smooth ? 0.5 : 0.5 - kFillShift;
    const double l = x + shift, t = y + shift, r = l + w, b = t + h;
    SetColor(color);
    cairo_new_path(m_cr);
    double box[4];
    Widened(m_box, kClipRoom, box);
    const PointList corners{{l, t}, {r, t}, {r, b}, {l, b}};
    if (AllInBox(corners, box) && AllSafe(corners))
        cairo_rectangle(m_cr, l, t, w, h);
    else if (!AreaPath(corners))
        return;
    cairo_fill(m_cr);
}

void CCairoDraw::DrawPolygon(std::span<const DrawPoint> points, const CairoPen& pen)
{
    if (points.size() < 2 || !DrawablePen(pen)) return;
    PointList pts;
    pts.reserve(points.size());
    for (const auto& p : points) pts.emplace_back(p.x + 0.5, p.y + 0.5);
    SetStroke(pen);
    StrokeLine(pts, true, pen.width);
}

void CCairoDraw::FillPolygon(std::span<const DrawPoint> points, ArgbColor color)
{
    if (points.size() < 3) return;
    const double shift = m_smooth ? 0.5 : 0.5 - kFillShift;
    PointList pts;
    pts.reserve(points.size());
    for (const auto& p : points) pts.emplace_back(p.x + shift, p.y + shift);
    SetColor(color);
    cairo_new_path(m_cr);
    if (!AreaPath(pts)) return;
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(m_cr);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_WINDING);
}

namespace {
void EllipsePath(cairo_t* cr, double x, double y, double w, double h)
{
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_translate(cr, x + w / 2.0, y + h / 2.0);
    cairo_scale(cr, std::max(w / 2.0, 1e-3), std::max(h / 2.0, 1e-3));
    cairo_arc(cr, 0, 0, 1.0, 0, 2 * std::numbers::pi);
    cairo_restore(cr);
}
}  // namespace

void CCairoDraw::DrawEllipse(int x, int y, int w, int h, const CairoPen& pen)
{
    if (!DrawablePen(pen) || w < 0 || h < 0) return;
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    const double l = x + 0.5, t = y + 0.5;
    if (pen.width > kWideStroke || !EllipseFits(l, t, w, h, pen.width)) {
        StrokeLine(EllipsePoints(l + w / 2.0, t + h / 2.0, w / 2.0, h / 2.0), true, pen.width);
        return;
    }
    EllipsePath(m_cr, l, t, w, h);
    cairo_stroke(m_cr);
}

void CCairoDraw::FillEllipse(int x, int y, int w, int h, ArgbColor color)
{
    if (w <= 0 || h <= 0) return;
    const double shift = m_smooth ? 0.5 : 0.5 - kFillShift;
    const double l = x + shift, t = y + shift;
    SetColor(color);
    if (EllipseFits(l, t, w, h, 0.0)) {
        EllipsePath(m_cr, l, t, w, h);
    } else {
        cairo_new_path(m_cr);
        if (!AreaPath(EllipsePoints(l + w / 2.0, t + h / 2.0, w / 2.0, h / 2.0))) return;
    }
    cairo_fill(m_cr);
}

bool CCairoDraw::SelectFont(std::string_view face, double emPixels, double* ascent, double* lineHeight)
{
    if (!(emPixels > 0.0) || emPixels > kMaxTextPixels) return false;
    const CFontFace& f = ResolveFontFace(face);
    cairo_set_font_face(m_cr, f.face);
    cairo_set_font_size(m_cr, emPixels);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, m_smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Text is laid out at its design widths, unhinted, so that a label measures the same at any size.
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(o, m_smooth ? CAIRO_HINT_STYLE_NONE : CAIRO_HINT_STYLE_DEFAULT);
    cairo_set_font_options(m_cr, o);
    cairo_font_options_destroy(o);
    *ascent = emPixels * f.lineAscent / f.unitsPerEm;
    *lineHeight = emPixels * (f.lineAscent + f.lineDescent + f.lineGap) / f.unitsPerEm;
    return true;
}

CairoTextExtent CCairoDraw::MeasureString(std::string_view utf8, std::string_view face, double emPixels)
{
    CairoTextExtent e;
    double ascent = 0, line = 0;
    if (!SelectFont(face, emPixels, &ascent, &line)) return e;
    const std::string text = SanitizeUtf8(utf8);
    cairo_text_extents_t te{};
    cairo_text_extents(m_cr, text.c_str(), &te);
    // A string layout keeps a sixth of the em free on either side of the text.
    e.width = (std::isfinite(te.x_advance) ? te.x_advance : 0.0) + emPixels / 3.0;
    e.height = line;
    return e;
}

void CCairoDraw::DrawString(std::string_view utf8, std::string_view face, double emPixels, double x, double y,
                            ArgbColor color)
{
    double ascent = 0, line = 0;
    if (utf8.empty() || !Safe(x) || !Safe(y) || !SelectFont(face, emPixels, &ascent, &line)) return;
    const std::string text = SanitizeUtf8(utf8);
    SetColor(color);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, x + emPixels / 6.0, y + ascent);
    cairo_show_text(m_cr, text.c_str());
}

}  // namespace pelisk
