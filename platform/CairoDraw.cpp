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

}  // namespace

LineCap LineCapFromCode(int code) { return code >= 1 && code <= 6 ? static_cast<LineCap>(code) : LineCap::Flat; }

CCairoDraw::CCairoDraw(cairo_t* cr, bool smooth) : m_cr(cr), m_smooth(smooth)
{
    cairo_save(m_cr);
    cairo_set_antialias(m_cr, smooth ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

CCairoDraw::~CCairoDraw() { cairo_restore(m_cr); }

void CCairoDraw::SetColor(ArgbColor c)
{
    cairo_set_source_rgba(m_cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// An open path through the points. Without smoothing the two ends reach one fixed-point step further,
// so that a flat end through a pixel's centre covers that pixel: sharp lines include their end pixels.
void CCairoDraw::MoveLineTo(const std::vector<std::pair<double, double>>& pts, bool closed)
{
    if (pts.empty()) return;
    auto first = pts.front(), last = pts.back();
    if (!m_smooth && !closed && pts.size() >= 2) {
        auto extend = [](std::pair<double, double>& end, const std::pair<double, double>& from) {
            const double dx = end.first - from.first, dy = end.second - from.second;
            const double len = std::hypot(dx, dy);
            if (len > 0) {
                end.first += dx / len * kFillShift;
                end.second += dy / len * kFillShift;
            }
        };
        extend(first, pts[1]);
        extend(last, pts[pts.size() - 2]);
    }
    cairo_move_to(m_cr, first.first, first.second);
    for (std::size_t i = 1; i + 1 < pts.size(); ++i) cairo_line_to(m_cr, pts[i].first, pts[i].second);
    if (pts.size() >= 2) cairo_line_to(m_cr, last.first, last.second);
    if (closed) cairo_close_path(m_cr);
}

// A custom cap in its own frame: origin at the line's end, y along the line pointing outward, x across,
// one unit = the pen width.
void CCairoDraw::StrokeCap(double ex, double ey, double dirX, double dirY, LineCap cap, const CairoPen& pen, bool start)
{
    const double w = pen.width;
    const double a = std::max(w, 1.5), f = std::max(2.0 * w, 3.0);
    if (!Safe(ex + w * f * 2) || !Safe(ex - w * f * 2) || !Safe(ey + w * f * 2) || !Safe(ey - w * f * 2)) return;
    const double nx = -dirY, ny = dirX;
    auto map = [&](double cx, double cy) {
        return std::pair<double, double>{ex + w * (cx * nx + cy * dirX), ey + w * (cx * ny + cy * dirY)};
    };
    auto polyline = [&](std::initializer_list<std::pair<double, double>> pts) {
        std::vector<std::pair<double, double>> mapped;
        for (const auto& [cx, cy] : pts) mapped.push_back(map(cx, cy));
        MoveLineTo(mapped, cap == LineCap::SquareAnchor);
    };
    cairo_new_path(m_cr);
    switch (cap) {
    case LineCap::SquareAnchor:
        polyline({{-a, -a}, {a, -a}, {a, a}, {-a, a}});
        cairo_fill(m_cr);
        break;
    case LineCap::RoundAnchor: {
        cairo_save(m_cr);
        cairo_translate(m_cr, ex, ey);
        cairo_scale(m_cr, a * w, a * w);
        cairo_arc(m_cr, 0, 0, 1.0, 0, 2 * std::numbers::pi);
        cairo_restore(m_cr);
        cairo_fill(m_cr);
        break;
    }
    case LineCap::ArrowAnchor:
    case LineCap::ReverseArrowAnchor: {
        // The start cap's arrow is the end cap's reverse arrow and the other way round.
        const bool outward = (cap == LineCap::ArrowAnchor) != start;
        const double s = outward ? -f : f;
        polyline({{-f, s}, {0, 0}, {f, s}});
        cairo_stroke(m_cr);
        break;
    }
    case LineCap::TAnchor:
        polyline({{-f, 0}, {f, 0}});
        cairo_stroke(m_cr);
        break;
    default: break;
    }
}

void CCairoDraw::DrawLine(int x0, int y0, int x1, int y1, const CairoPen& pen)
{
    if (!DrawablePen(pen)) return;
    const double ax = x0 + 0.5, ay = y0 + 0.5, bx = x1 + 0.5, by = y1 + 0.5;
    if (!Safe(ax) || !Safe(ay) || !Safe(bx) || !Safe(by)) return;
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
    cairo_new_path(m_cr);
    MoveLineTo({{ax, ay}, {bx, by}}, false);
    cairo_stroke(m_cr);
    const double len = std::hypot(bx - ax, by - ay);
    if (len == 0.0) return;
    const double dx = (bx - ax) / len, dy = (by - ay) / len;
    StrokeCap(bx, by, dx, dy, pen.endCap, pen, false);
    StrokeCap(ax, ay, -dx, -dy, pen.startCap, pen, true);
}

void CCairoDraw::DrawRectangle(int x, int y, int w, int h, const CairoPen& pen)
{
    if (!DrawablePen(pen) || w < 0 || h < 0) return;
    if (!Safe(x) || !Safe(y) || !Safe(static_cast<double>(x) + w) || !Safe(static_cast<double>(y) + h)) return;
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, x + 0.5, y + 0.5, w, h);
    cairo_stroke(m_cr);
}

void CCairoDraw::FillRectangle(int x, int y, int w, int h, ArgbColor color)
{
    if (w <= 0 || h <= 0) return;
    if (!Safe(x) || !Safe(y) || !Safe(static_cast<double>(x) + w) || !Safe(static_cast<double>(y) + h)) return;
    const double shift = m_smooth ? 0.5 : 0.5 - kFillShift;
    SetColor(color);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, x + shift, y + shift, w, h);
    cairo_fill(m_cr);
}

void CCairoDraw::DrawPolygon(std::span<const DrawPoint> points, const CairoPen& pen)
{
    if (points.size() < 2 || !DrawablePen(pen)) return;
    for (const auto& p : points) {
        if (!Safe(p.x) || !Safe(p.y)) return;
    }
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, points[0].x + 0.5, points[0].y + 0.5);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(m_cr, points[i].x + 0.5, points[i].y + 0.5);
    cairo_close_path(m_cr);
    cairo_stroke(m_cr);
}

void CCairoDraw::FillPolygon(std::span<const DrawPoint> points, ArgbColor color)
{
    if (points.size() < 3) return;
    for (const auto& p : points) {
        if (!Safe(p.x) || !Safe(p.y)) return;
    }
    const double shift = m_smooth ? 0.5 : 0.5 - kFillShift;
    SetColor(color);
    cairo_new_path(m_cr);
    cairo_move_to(m_cr, points[0].x + shift, points[0].y + shift);
    for (std::size_t i = 1; i < points.size(); ++i) cairo_line_to(m_cr, points[i].x + shift, points[i].y + shift);
    cairo_close_path(m_cr);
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
    if (!Safe(x) || !Safe(y) || !Safe(static_cast<double>(x) + w) || !Safe(static_cast<double>(y) + h)) return;
    SetColor(pen.color);
    cairo_set_line_width(m_cr, pen.width);
    EllipsePath(m_cr, x + 0.5, y + 0.5, w, h);
    cairo_stroke(m_cr);
}

void CCairoDraw::FillEllipse(int x, int y, int w, int h, ArgbColor color)
{
    if (w <= 0 || h <= 0) return;
    if (!Safe(x) || !Safe(y) || !Safe(static_cast<double>(x) + w) || !Safe(static_cast<double>(y) + h)) return;
    const double shift = m_smooth ? 0.5 : 0.5 - kFillShift;
    SetColor(color);
    EllipsePath(m_cr, x + shift, y + shift, w, h);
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
