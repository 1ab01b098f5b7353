// WMF decoder: libwmf's player plays the metafile through its gd device into a true-colour picture in
// memory. A guard sits between the two. The device's work follows what a call spans, not what it draws
// inside the picture (a rectangle of the 16-bit range took seconds, a wide pen minutes), and its flood fill
// recurses until the stack runs out; so every call reaches the device cut to the picture, pens wide enough
// to be slow are stroked here as filled polygons, and flood fills are found here with a scan-line fill.
#include "raster/CodecWmf.h"

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>
#include <libwmf/ipa.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "raster/Codecs.h"
#include "raster/StreamBytes.h"

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kStandardBytes = 18;
constexpr std::size_t kEnhancedBytes = 108;
constexpr std::uint32_t kEnhancedSignature = 0x464D4520;

// Frees a picture the gd device left: libwmf exports no gd call to free it, so its own blocks (allocated
// with malloc) are freed here.
void FreePicture(void* picture)
{
    auto* image = static_cast<gdImagePtr>(picture);
    if (!image) return;
    std::free(image->_tpixels);
    std::free(image->tpixels);
    std::free(image->polyInts);  // polygon and thick-line scratch space
    std::free(image->style);
    if (image->clip) std::free(image->clip->list);  // set by the first clipping record
    std::free(image->clip);
    std::free(image);
}

// ---- Geometry, in the device's units (points, y down) unless named pixels.

using Point = wmfD_Coord;

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;

    Box Grown(double by) const { return {left - by, top - by, right + by, bottom + by}; }
    bool Holds(const Box& b) const { return b.left >= left && b.right <= right && b.top >= top && b.bottom <= bottom; }
    bool Holds(const Point& p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    bool Meets(const Box& b) const { return b.left <= right && b.right >= left && b.top <= bottom && b.bottom >= top; }
    Box Cut(const Box& b) const
    {
        return {std::max(left, b.left), std::max(top, b.top), std::min(right, b.right), std::min(bottom, b.bottom)};
    }
};

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool AllFinite(const Point* points, std::size_t count)
{
    return std::all_of(points, points + count, [](const Point& p) { return Finite(p); });
}

Box Corners(const Point& a, const Point& b)
{
    return {std::min<double>(a.x, b.x), std::min<double>(a.y, b.y), std::max<double>(a.x, b.x),
            std::max<double>(a.y, b.y)};
}

Box BoundsOf(const Point* points, std::size_t count)
{
    Box box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (std::size_t i = 1; i < count; ++i) {
        box.left = std::min<double>(box.left, points[i].x);
        box.right = std::max<double>(box.right, points[i].x);
        box.top = std::min<double>(box.top, points[i].y);
        box.bottom = std::max<double>(box.bottom, points[i].y);
    }
    return box;
}

Point At(double x, double y) { return {float(x), float(y)}; }

Point Between(const Point& a, const Point& b, double t) { return At(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }

// A value held to [lo, hi]; not a number goes to lo.
double Held(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The polygon cut by each side of the box in turn (Sutherland-Hodgman). A cut by a half-plane keeps the
// winding number of every point inside it, so what either fill rule fills inside the box stays the same;
// the new edges run along the box's sides, and runs of points along one side shrink to their ends.
std::vector<Point> ClipPolygon(const Point* points, std::size_t count, const Box& box)
{
    std::vector<Point> in(points, points + count), out;
    for (int side = 0; side < 4 && !in.empty(); ++side) {
        const double edge = side == 0 ? box.left : side == 1 ? box.right : side == 2 ? box.top : box.bottom;
        auto along = [side](const Point& p) -> double { return side < 2 ? p.x : p.y; };
        auto inside = [&](const Point& p) { return side % 2 == 0 ? along(p) >= edge : along(p) <= edge; };
        auto crossing = [&](const Point& a, const Point& b) {
            Point p = Between(a, b, (edge - along(a)) / (along(b) - along(a)));
            (side < 2 ? p.x : p.y) = float(edge);
            return p;
        };
        auto onEdge = [&](const Point& p) { return along(p) == float(edge); };
        out.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const Point& previous = in[(i + in.size() - 1) % in.size()];
            const Point& current = in[i];
            if (inside(current) != inside(previous)) {
                const Point p = crossing(previous, current);
                // Two points before on this side and this one too: the middle one adds nothing.
                if (out.size() >= 2 && onEdge(out.back()) && onEdge(out[out.size() - 2]))
                    out.back() = p;
                else
                    out.push_back(p);
            }
            if (inside(current)) out.push_back(current);
        }
        in.swap(out);
    }
    return in;
}

// The part of segment a-b inside the box (Liang-Barsky); false when none is.
bool ClipSegment(Point& a, Point& b, const Box& box)
{
    double t0 = 0, t1 = 1;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    auto side = [&](double p, double q) {  // keeps p * t <= q
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!side(-dx, a.x - box.left) || !side(dx, box.right - a.x) || !side(-dy, a.y - box.top) ||
        !side(dy, box.bottom - a.y))
        return false;
    const Point from = a, to = b;
    if (t0 > 0) a = Between(from, to, t0);
    if (t1 < 1) b = Between(from, to, t1);
    return true;
}

// A run of connected points; a closed one returns from its last point to its first.
struct Path {
    std::vector<Point> points;
    bool closed = false;
};

// The pieces of a path inside the box.
std::vector<Path> ClipPath(const Point* points, std::size_t count, bool closed, const Box& box)
{
    std::vector<Path> pieces;
    if (count == 0) return pieces;
    if (box.Holds(BoundsOf(points, count))) {
        pieces.push_back({std::vector<Point>(points, points + count), closed && count > 2});
        return pieces;
    }
    const std::size_t segments = closed ? count : count - 1;
    Path piece;
    auto flush = [&] {
        if (!piece.points.empty()) pieces.push_back(std::move(piece));
        piece = Path{};
    };
    for (std::size_t i = 0; i < segments; ++i) {
        Point a = points[i], b = points[(i + 1) % count];
        const Point end = b;
        if (!ClipSegment(a, b, box)) {
            flush();
            continue;
        }
        if (piece.points.empty() || a.x != piece.points.back().x || a.y != piece.points.back().y) {
            flush();
            piece.points.push_back(a);
        }
        piece.points.push_back(b);
        if (b.x != end.x || b.y != end.y) flush();
    }
    flush();
    // A closed path cut open at its first point: its last piece runs on into its first.
    if (closed && pieces.size() > 1) {
        Path& first = pieces.front();
        Path& last = pieces.back();
        const Point& start = points[0];
        if (first.points.front().x == start.x && first.points.front().y == start.y && last.points.back().x == start.x &&
            last.points.back().y == start.y) {
            last.points.insert(last.points.end(), first.points.begin() + 1, first.points.end());
            pieces.front() = std::move(last);
            pieces.pop_back();
        }
    }
    return pieces;
}

constexpr double kPi = std::numbers::pi;
// Steps of a flattened curve: each chord lies within a quarter of a pixel of the curve.
constexpr double kCurveTolerancePixels = 0.25;
constexpr int kMaxCurveSteps = 1 << 14;

// Angle step along a circle of `radius` pixels.
double CurveStep(double radius)
{
    return radius > kCurveTolerancePixels ? 2 * std::acos(1 - kCurveTolerancePixels / radius) : kPi;
}

// Points of the ellipse inscribed in `bounds`, from parameter `from` over `sweep` radians (clockwise on
// screen), `radius` its larger radius in pixels.
void AppendArc(std::vector<Point>& out, const Box& bounds, double from, double sweep, double radius)
{
    const double cx = (bounds.left + bounds.right) / 2, cy = (bounds.top + bounds.bottom) / 2;
    const double rx = (bounds.right - bounds.left) / 2, ry = (bounds.bottom - bounds.top) / 2;
    const int steps = int(std::clamp(std::ceil(sweep / CurveStep(radius)), 1.0, double(kMaxCurveSteps)));
    for (int i = 0; i <= steps; ++i) {
        const double t = from + sweep * i / steps;
        out.push_back(At(cx + rx * std::cos(t), cy + ry * std::sin(t)));
    }
}

// Sets `count` bits of `mask` from bit `first`.
void SetBits(std::vector<std::uint64_t>& mask, std::size_t first, std::size_t count)
{
    for (std::size_t i = first, end = first + count; i < end;) {
        const std::size_t bit = i % 64, n = std::min<std::size_t>(64 - bit, end - i);
        mask[i / 64] |= (n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1)) << bit;
        i += n;
    }
}

// The first bit from `from` (before `limit`) that is `set`, else `limit`.
std::size_t NextBit(const std::vector<std::uint64_t>& mask, std::size_t from, std::size_t limit, bool set)
{
    if (from >= limit) return limit;
    std::size_t word = from / 64;
    std::uint64_t bits = (set ? mask[word] : ~mask[word]) & (~std::uint64_t(0) << (from % 64));
    while (bits == 0) {
        if (++word * 64 >= limit) return limit;
        bits = set ? mask[word] : ~mask[word];
    }
    return std::min(limit, word * 64 + std::size_t(std::countr_zero(bits)));
}

// ---- The guard between player and device.

class DrawingGuard {
public:
    // Puts the guard between the player of `api` and its device.
    void Install(wmfAPI* api)
    {
        m_api = api;
        api->user_data = this;
        auto* entries = static_cast<wmfFunctionReference*>(api->function_reference);
        m_device = *entries;
        entries->flood_interior = &Entry<wmfFlood_t, &DrawingGuard::Flood>;
        entries->flood_exterior = &Entry<wmfFlood_t, &DrawingGuard::Flood>;
        entries->draw_pixel = &Entry<wmfDrawPixel_t, &DrawingGuard::Pixel>;
        entries->draw_pie = &Entry<wmfDrawArc_t, &DrawingGuard::Pie>;
        entries->draw_chord = &Entry<wmfDrawArc_t, &DrawingGuard::Chord>;
        entries->draw_arc = &Entry<wmfDrawArc_t, &DrawingGuard::OpenArc>;
        entries->draw_ellipse = &Entry<wmfDrawArc_t, &DrawingGuard::Ellipse>;
        entries->draw_line = &Entry<wmfDrawLine_t, &DrawingGuard::Line>;
        entries->poly_line = &Entry<wmfPolyLine_t, &DrawingGuard::Polyline>;
        entries->draw_polygon = &Entry<wmfPolyLine_t, &DrawingGuard::Polygon>;
        // Without its own entry the player draws each polygon of a poly-polygon through draw_polygon.
        entries->draw_polypolygon = nullptr;
        entries->draw_rectangle = &Entry<wmfDrawRectangle_t, &DrawingGuard::Rectangle>;
        entries->rop_draw = &Entry<wmfROP_Draw_t, &DrawingGuard::PatternBlock>;
        entries->bmp_draw = &Entry<wmfBMP_Draw_t, &DrawingGuard::Bitmap>;
        entries->draw_text = &Entry<wmfDrawText_t, &DrawingGuard::Text>;
        entries->region_frame = &Entry<wmfPolyRectangle_t, &DrawingGuard::RegionFrame>;
        entries->region_paint = &Entry<wmfPolyRectangle_t, &DrawingGuard::RegionPaint>;
        entries->region_clip = &Entry<wmfPolyRectangle_t, &DrawingGuard::RegionClip>;
    }

    // The device draws `frame` into `width` x `height` pixels; false when that gives no pixel a size.
    bool SetPicture(const wmfD_Rect& frame, std::uint32_t width, std::uint32_t height)
    {
        m_picture = Corners(frame.TL, frame.BR);
        m_width = width;
        m_height = height;
        m_unitX = (m_picture.right - m_picture.left) / width;
        m_unitY = (m_picture.bottom - m_picture.top) / height;
        m_unit = std::max(m_unitX, m_unitY);
        m_side = std::max(m_picture.right - m_picture.left, m_picture.bottom - m_picture.top);
        m_strokeBudget = std::max(double(width) * height, double(1 << 20));
        return std::isfinite(m_unitX) && std::isfinite(m_unitY) && m_unitX > 0 && m_unitY > 0 && std::isfinite(m_side);
    }

    void BeginPlay()
    {
        m_fillsMet = 0;
        m_muted = false;
        m_pending.reset();
        m_clip.clear();
    }

    // Whether the play stopped drawing at a flood fill whose region is not known yet.
    bool AwaitsPicture() const { return m_pending.has_value(); }

    // Finds the region of the awaited fill in the picture as it stood before it: the device's pixels,
    // which this overwrites.
    void LearnFill(int* pixels)
    {
        const Pending fill = *m_pending;
        m_pending.reset();
        const std::size_t width = m_width;
        std::vector<std::uint64_t> mask((width * m_height + 63) / 64);
        // Scan-line fill, four-connected: the pixels not of the colour around the start. Each span found is
        // painted in the colour, so it is not found again.
        std::vector<std::uint32_t> seeds{std::uint32_t(fill.y * width + fill.x)};
        while (!seeds.empty()) {
            const std::uint32_t y = std::uint32_t(seeds.back() / width), x = std::uint32_t(seeds.back() % width);
            seeds.pop_back();
            int* row = pixels + y * width;
            if (row[x] == fill.colour) continue;
            std::uint32_t x0 = x, x1 = x;
            while (x0 > 0 && row[x0 - 1] != fill.colour) --x0;
            while (x1 + 1 < m_width && row[x1 + 1] != fill.colour) ++x1;
            std::fill(row + x0, row + x1 + 1, fill.colour);
            SetBits(mask, y * width + x0, x1 - x0 + 1);
            for (const std::uint32_t next : {y - 1, y + 1}) {
                if (next >= m_height) continue;  // above the top wraps round to a large row
                const int* r = pixels + next * width;
                for (std::uint32_t i = x0; i <= x1; ++i) {
                    if (r[i] != fill.colour && (i == x0 || r[i - 1] == fill.colour))
                        seeds.push_back(std::uint32_t(next * width + i));
                }
            }
        }
        m_fills.push_back({fill.colour, std::move(mask)});
    }

private:
    // The device's entry `Method` of the guard, called with the player's arguments.
    template <class Call, void (DrawingGuard::*Method)(Call&)>
    static void Entry(wmfAPI* api, Call* call)
    {
        if (call && call->dc) (static_cast<DrawingGuard*>(api->user_data)->*Method)(*call);
    }

    // A call's device context with its pen no wider than the picture (a wider one draws nothing more).
    struct Context {
        wmfDC dc;
        wmfPen pen{};
        Context(const wmfDC& from, double side) : dc(from)
        {
            if (!from.pen) return;
            pen = *from.pen;
            auto bound = [side](double w) { return std::isfinite(w) ? std::min(std::abs(w), side) : side; };
            pen.width = bound(pen.width);
            pen.height = bound(pen.height);
            dc.pen = &pen;
        }
    };

    static bool Draws(const wmfPen* pen) { return pen && (pen->lopnStyle & PS_STYLE_MASK) != PS_NULL; }
    static bool Fills(const wmfBrush* brush) { return brush && brush->lbStyle != BS_NULL; }

    // The pen's width in pixels, 0 for none.
    double PenPixels(const wmfDC& dc) const
    {
        return Draws(dc.pen) ? std::max(dc.pen->width / m_unitX, dc.pen->height / m_unitY) : 0;
    }
    // How far what a call draws reaches past its points: half the pen and two pixels.
    double Reach(const wmfDC& dc) const
    {
        return (Draws(dc.pen) ? std::max(dc.pen->width, dc.pen->height) / 2 : 0) + 2 * m_unit;
    }
    // All the calls of `dc` can draw into the picture lies in this box.
    Box Window(const wmfDC& dc) const { return m_picture.Grown(Reach(dc)); }
    // The device stamps its pen along a line: its work is the pen's area at each pixel of the way.
    bool CheapStroke(const wmfDC& dc, double lengthPixels) const
    {
        const double pen = PenPixels(dc);
        return pen <= 1.5 || pen * pen * lengthPixels <= m_strokeBudget;
    }
    double Pixels(const Point& a, const Point& b) const
    {
        return std::hypot((double(b.x) - a.x) / m_unitX, (double(b.y) - a.y) / m_unitY);
    }
    double Length(const Point* points, std::size_t count, bool closed) const
    {
        double length = 0;
        for (std::size_t i = 1; i < count; ++i) length += Pixels(points[i - 1], points[i]);
        if (closed && count > 2) length += Pixels(points[count - 1], points[0]);
        return length;
    }
    // The ellipse's larger radius in pixels.
    double Radius(const Box& bounds) const
    {
        return std::max((bounds.right - bounds.left) / m_unitX, (bounds.bottom - bounds.top) / m_unitY) / 2;
    }

    void DevicePolygon(wmfDC& dc, std::vector<Point>& points)
    {
        if (points.size() < 2 || points.size() > 0xFFFF) return;
        wmfPolyLine_t call{&dc, points.data(), std::uint16_t(points.size())};
        m_device.draw_polygon(m_api, &call);
    }

    // A closed path filled with the brush of `dc` and outlined with its pen, cut to what reaches the picture.
    void CutPolygon(wmfDC& dc, const std::vector<Point>& points)
    {
        const Box window = Window(dc);
        std::vector<Point> cut = ClipPolygon(points.data(), points.size(), window);
        if (CheapStroke(dc, Length(cut.data(), cut.size(), true))) return DevicePolygon(dc, cut);
        if (Fills(dc.brush) && cut.size() >= 3 && dc.pen) {
            wmfPen none = *dc.pen;
            none.lopnStyle = PS_NULL;
            wmfDC fill = dc;
            fill.pen = &none;
            DevicePolygon(fill, cut);
        }
        Stroke(dc, ClipPath(points.data(), points.size(), true, window));
    }

    // An open path drawn with the pen of `dc`, cut to what reaches the picture.
    void CutPolyline(wmfDC& dc, const Point* points, std::size_t count)
    {
        const std::vector<Path> pieces = ClipPath(points, count, false, Window(dc));
        double length = 0;
        for (const Path& p : pieces) length += Length(p.points.data(), p.points.size(), false);
        if (!CheapStroke(dc, length)) return Stroke(dc, pieces);
        for (const Path& p : pieces) {
            if (p.points.size() < 2 || p.points.size() > 0xFFFF) continue;
            std::vector<Point> points = p.points;
            wmfPolyLine_t call{&dc, points.data(), std::uint16_t(points.size())};
            m_device.poly_line(m_api, &call);
        }
    }

    // Paths stroked with the pen of `dc` as filled polygons: a band along each segment, a round join at
    // each corner and a round cap at each end, as the device's own wide pen draws them.
    void Stroke(const wmfDC& dc, const std::vector<Path>& paths)
    {
        if (!Draws(dc.pen)) return;
        wmfPen none = *dc.pen;
        none.lopnStyle = PS_NULL;
        wmfBrush ink{};
        ink.lbStyle = BS_SOLID;
        ink.lbColor = dc.pen->lopnColor;
        wmfDC fill = dc;
        fill.pen = &none;
        fill.brush = &ink;
        const double radius = PenPixels(dc) / 2;
        const double step = CurveStep(radius);
        struct Pixel {
            double x, y;
        };
        auto device = [this](double x, double y) {
            return At(m_picture.left + x * m_unitX, m_picture.top + y * m_unitY);
        };
        const Box area = m_picture.Grown(2 * m_unit);
        std::vector<Point> shape;
        auto draw = [&] {
            if (shape.size() < 3 || !area.Meets(BoundsOf(shape.data(), shape.size()))) return;
            std::vector<Point> cut = ClipPolygon(shape.data(), shape.size(), area);
            if (cut.size() >= 3) DevicePolygon(fill, cut);
        };
        // The part of the pen's disc at `c` from angle `from` over `sweep`.
        auto sector = [&](const Pixel& c, double from, double sweep) {
            shape.clear();
            if (sweep < 2 * kPi) shape.push_back(device(c.x, c.y));
            const int steps = int(std::clamp(std::ceil(sweep / step), 1.0, 1024.0));
            for (int i = 0; i <= steps; ++i) {
                const double t = from + sweep * i / steps;
                shape.push_back(device(c.x + radius * std::cos(t), c.y + radius * std::sin(t)));
            }
            draw();
        };
        for (const Path& path : paths) {
            std::vector<Pixel> p;
            for (const Point& q : path.points) {
                const Pixel at{(q.x - m_picture.left) / m_unitX, (q.y - m_picture.top) / m_unitY};
                if (p.empty() || at.x != p.back().x || at.y != p.back().y) p.push_back(at);
            }
            const bool closed = path.closed && p.size() > 2;
            if (closed && p.front().x == p.back().x && p.front().y == p.back().y) p.pop_back();
            if (p.empty()) continue;
            if (p.size() == 1) {
                sector(p[0], 0, 2 * kPi);
                continue;
            }
            const std::size_t n = p.size(), segments = closed ? n : n - 1;
            auto direction = [&](std::size_t i) {  // of segment i, as a unit vector
                const Pixel& a = p[i];
                const Pixel& b = p[(i + 1) % n];
                const double length = std::hypot(b.x - a.x, b.y - a.y);
                return Pixel{(b.x - a.x) / length, (b.y - a.y) / length};
            };
            for (std::size_t i = 0; i < segments; ++i) {
                const Pixel d = direction(i), a = p[i], b = p[(i + 1) % n];
                const double nx = -d.y * radius, ny = d.x * radius;
                shape = {device(a.x + nx, a.y + ny), device(b.x + nx, b.y + ny), device(b.x - nx, b.y - ny),
                         device(a.x - nx, a.y - ny)};
                draw();
            }
            // Joins: the gap outside a corner, centred on the direction out of it.
            for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
                const Pixel in = direction((i + segments - 1) % segments), out = direction(i);
                const double turn = std::acos(std::clamp(in.x * out.x + in.y * out.y, -1.0, 1.0));
                if (turn * radius < kCurveTolerancePixels) continue;
                const double centre = std::atan2(in.y - out.y, in.x - out.x);
                sector(p[i], centre - turn / 2, turn);
            }
            if (!closed) {
                const Pixel first = direction(0), last = direction(segments - 1);
                sector(p[0], std::atan2(-first.y, -first.x) - kPi / 2, kPi);
                sector(p[n - 1], std::atan2(last.y, last.x) - kPi / 2, kPi);
            }
        }
    }

    void Pixel(wmfDrawPixel_t& call)
    {
        if (!m_muted && Finite(call.pt)) m_device.draw_pixel(m_api, &call);
    }

    void Line(wmfDrawLine_t& call)
    {
        if (m_muted || !Finite(call.from) || !Finite(call.to)) return;
        Context c(*call.dc, m_side);
        wmfDrawLine_t line = call;
        line.dc = &c.dc;
        if (!ClipSegment(line.from, line.to, Window(c.dc))) return;
        if (CheapStroke(c.dc, Pixels(line.from, line.to))) return m_device.draw_line(m_api, &line);
        Stroke(c.dc, {Path{{line.from, line.to}, false}});
    }

    void Polyline(wmfPolyLine_t& call) { Points(call, false); }
    void Polygon(wmfPolyLine_t& call) { Points(call, true); }

    // A polyline, or a polygon when `closed`.
    void Points(wmfPolyLine_t& call, bool closed)
    {
        if (m_muted || !call.pt || call.count == 0 || !AllFinite(call.pt, call.count)) return;
        Context c(*call.dc, m_side);
        wmfPolyLine_t points = call;
        points.dc = &c.dc;
        if (Window(c.dc).Holds(BoundsOf(call.pt, call.count)) && CheapStroke(c.dc, Length(call.pt, call.count, closed)))
            return (closed ? m_device.draw_polygon : m_device.poly_line)(m_api, &points);
        if (closed) return CutPolygon(c.dc, std::vector<Point>(call.pt, call.pt + call.count));
        CutPolyline(c.dc, call.pt, call.count);
    }

    void Rectangle(wmfDrawRectangle_t& call)
    {
        if (m_muted || !Finite(call.TL) || !Finite(call.BR) || !std::isfinite(call.width) ||
            !std::isfinite(call.height))
            return;
        Context c(*call.dc, m_side);
        wmfDrawRectangle_t rectangle = call;
        rectangle.dc = &c.dc;
        const Box box = Corners(call.TL, call.BR), window = Window(c.dc);
        auto perimeter = [this](const Box& b) {
            return 2 * ((b.right - b.left) / m_unitX + (b.bottom - b.top) / m_unitY);
        };
        if (window.Holds(box) && CheapStroke(c.dc, perimeter(box))) return m_device.draw_rectangle(m_api, &rectangle);
        if (!window.Meets(box)) return;
        // Its sides outside the picture stay outside it, a pen's half width away. (The device draws the
        // corners of round rectangles square.)
        const Box cut = window.Cut(box);
        if (CheapStroke(c.dc, perimeter(cut))) {
            rectangle.TL = At(cut.left, cut.top);
            rectangle.BR = At(cut.right, cut.bottom);
            return m_device.draw_rectangle(m_api, &rectangle);
        }
        const std::vector<Point> outline = {At(box.left, box.top), At(box.right, box.top), At(box.right, box.bottom),
                                            At(box.left, box.bottom)};
        CutPolygon(c.dc, outline);
    }

    enum class Curve { pie, chord, arc, ellipse };

    void Pie(wmfDrawArc_t& call) { Arc(call, Curve::pie); }
    void Chord(wmfDrawArc_t& call) { Arc(call, Curve::chord); }
    void OpenArc(wmfDrawArc_t& call) { Arc(call, Curve::arc); }
    void Ellipse(wmfDrawArc_t& call) { Arc(call, Curve::ellipse); }

    void Arc(wmfDrawArc_t& call, Curve curve)
    {
        const bool ends = curve != Curve::ellipse;  // the ellipse's start and end hold nothing
        if (m_muted || !Finite(call.TL) || !Finite(call.BR) || (ends && (!Finite(call.start) || !Finite(call.end))))
            return;
        Context c(*call.dc, m_side);
        wmfDrawArc_t arc = call;
        arc.dc = &c.dc;
        const Box box = Corners(call.TL, call.BR);
        const double radius = Radius(box);
        // A curve reaching a little past the picture is the device's to draw; one reaching far is flattened.
        const Box near = m_picture.Grown(m_side / 4 + Reach(c.dc));
        if (near.Holds(box) && CheapStroke(c.dc, 2 * kPi * radius + (curve == Curve::pie ? 2 * radius : 0))) {
            switch (curve) {
            case Curve::pie: return m_device.draw_pie(m_api, &arc);
            case Curve::chord: return m_device.draw_chord(m_api, &arc);
            case Curve::arc: return m_device.draw_arc(m_api, &arc);
            case Curve::ellipse: return m_device.draw_ellipse(m_api, &arc);
            }
        }
        std::vector<Point> points;
        if (curve == Curve::ellipse) {
            AppendArc(points, box, 0, 2 * kPi, radius);
            points.pop_back();
            return CutPolygon(c.dc, points);
        }
        // Start and end are given from the centre; the curve runs clockwise on screen from one to the other,
        // all the way round when they meet.
        const double rx = std::max((box.right - box.left) / 2, 1e-9), ry = std::max((box.bottom - box.top) / 2, 1e-9);
        const double from = std::atan2(call.start.y / ry, call.start.x / rx);
        double sweep = std::atan2(call.end.y / ry, call.end.x / rx) - from;
        if (sweep <= 0) sweep += 2 * kPi;
        if (curve == Curve::pie) points.push_back(At((box.left + box.right) / 2, (box.top + box.bottom) / 2));
        AppendArc(points, box, from, sweep, radius);
        if (curve == Curve::arc) return CutPolyline(c.dc, points.data(), points.size());
        CutPolygon(c.dc, points);
    }

    void PatternBlock(wmfROP_Draw_t& call)
    {
        if (m_muted || !Finite(call.TL) || !Finite(call.BR)) return;
        const Box box = Corners(call.TL, call.BR), area = m_picture.Grown(2 * m_unit);
        if (!area.Meets(box)) return;
        const Box cut = area.Cut(box);
        wmfROP_Draw_t block = call;
        block.TL = At(cut.left, cut.top);
        block.BR = At(cut.right, cut.bottom);
        m_device.rop_draw(m_api, &block);
    }

    void Bitmap(wmfBMP_Draw_t& call)
    {
        const double pw = call.pixel_width, ph = call.pixel_height;
        if (m_muted || !Finite(call.pt) || !std::isfinite(pw) || !std::isfinite(ph) || pw <= 0 || ph <= 0) return;
        const double w = call.crop.w, h = call.crop.h;
        const Box dest{call.pt.x, call.pt.y, call.pt.x + w * pw, call.pt.y + h * ph};
        if (m_picture.Grown(m_side / 4).Holds(dest)) return m_device.bmp_draw(m_api, &call);
        const Box area = m_picture.Grown(2 * m_unit);
        if (!area.Meets(dest)) return;
        // The bitmap's columns and rows that reach the picture, and one more each side (the device blends
        // neighbouring pixels), at the bitmap's scale; where a pixel is larger than a good part of the
        // picture only a few show, and each is drawn alone over the part of the picture it covers.
        struct Span {
            double first, count;  // pixels of the bitmap
            double at, size;      // where the first is drawn, and the size of each
        };
        auto spans = [](double origin, double size, double pixels, double lo, double hi) {
            const double first = Held(std::floor((lo - origin) / size) - 1, 0, pixels);
            const double end = Held(std::ceil((hi - origin) / size) + 1, 0, pixels);
            std::vector<Span> out;
            if ((end - first) * size <= 3 * (hi - lo)) {
                if (end > first) out.push_back({first, end - first, origin + first * size, size});
                return out;
            }
            for (double i = first; i < end; ++i) {
                const double from = std::max(lo, origin + i * size), to = std::min(hi, origin + (i + 1) * size);
                if (to > from) out.push_back({i, 1, from, to - from});
            }
            return out;
        };
        wmfBMP_Draw_t part = call;
        for (const Span& x : spans(dest.left, pw, w, area.left, area.right)) {
            for (const Span& y : spans(dest.top, ph, h, area.top, area.bottom)) {
                // Rows are counted from the bottom of the bitmap, drawn from its top.
                part.crop = {std::uint16_t(call.crop.x + x.first), std::uint16_t(call.crop.y + h - y.first - y.count),
                             std::uint16_t(x.count), std::uint16_t(y.count)};
                part.pt = At(x.at, y.at);
                part.pixel_width = x.size;
                part.pixel_height = y.size;
                m_device.bmp_draw(m_api, &part);
            }
        }
    }

    void Text(wmfDrawText_t& call)
    {
        if (m_muted || !call.str || !Finite(call.pt) || !std::isfinite(call.font_height) ||
            !std::isfinite(call.font_ratio))
            return;
        wmfDrawText_t text = call;
        wmfDC dc = *call.dc;
        text.dc = &dc;
        // The device renders each letter whole before it places it: letters are no taller or wider than the
        // picture, and their box shrinks with them.
        const double height = std::abs(text.font_height);
        if (height > m_side) {
            const double scale = m_side / height;
            text.font_height = float(std::copysign(m_side, text.font_height));
            for (Point* corner : {&text.bbox.TL, &text.bbox.TR, &text.bbox.BL, &text.bbox.BR})
                *corner = At(text.pt.x + (corner->x - text.pt.x) * scale, text.pt.y + (corner->y - text.pt.y) * scale);
        }
        if (text.font_height != 0 && std::abs(text.font_height * text.font_ratio) > m_side)
            text.font_ratio = float(std::copysign(m_side / std::abs(text.font_height), text.font_ratio));
        // What reaches a little past the picture is the device's to draw; what reaches far is cut.
        const Box area = m_picture.Grown(2 * m_unit), near = m_picture.Grown(m_side / 4);
        // The rectangle ExtTextOut clips to, and may fill: cut to the picture.
        if (!Finite(text.TL) || !Finite(text.BR) || !near.Holds(Corners(text.TL, text.BR))) {
            text.TL = At(Held(text.TL.x, area.left, area.right), Held(text.TL.y, area.top, area.bottom));
            text.BR = At(Held(text.BR.x, area.left, area.right), Held(text.BR.y, area.top, area.bottom));
        }
        // The box behind opaque text, which the device fills whole: filled here, cut to the picture.
        std::vector<Point> box = {text.bbox.TL, text.bbox.TR, text.bbox.BR, text.bbox.BL};
        if (dc.bgmode == OPAQUE && !(AllFinite(box.data(), box.size()) && near.Holds(BoundsOf(box.data(), 4)))) {
            if (AllFinite(box.data(), box.size())) {
                wmfPen none{};
                none.lopnStyle = PS_NULL;
                wmfBrush back{};
                back.lbStyle = BS_SOLID;
                back.lbColor = dc.bgcolor;
                wmfDC fill = dc;
                fill.pen = &none;
                fill.brush = &back;
                std::vector<Point> cut = ClipPolygon(box.data(), box.size(), area);
                if (cut.size() >= 3) DevicePolygon(fill, cut);
            }
            dc.bgmode = TRANSPARENT;
        }
        std::string shown;
        if (!VisibleLetters(text, shown)) return;
        m_device.draw_text(m_api, &text);
    }

    // A long string of large letters ends at the last letter that may reach the picture; false when none
    // may. The device renders every letter it is given, in the picture or not, and lays them out by its
    // own measure: the font's widths here only estimate where they fall, so a letter is dropped only when
    // even at half its estimated distance it would lie past the picture.
    bool VisibleLetters(wmfDrawText_t& text, std::string& shown) const
    {
        const double height = std::abs(text.font_height), ratio = std::max(1.0, double(std::abs(text.font_ratio)));
        const double letterPixels = height / m_unit * ratio;
        const std::size_t count = std::strlen(text.str);
        const auto* fonts = static_cast<const wmfFontData*>(m_api->font_data);
        if (double(count) * letterPixels * letterPixels <= m_strokeBudget || !fonts || !fonts->stringwidth ||
            !text.dc->font)
            return true;
        // Along the baseline (its direction the font's escapement, in tenths of a degree) and across it.
        const double angle = text.dc->font->lfEscapement / 10.0 * kPi / 180;
        const double ux = std::cos(angle), uy = -std::sin(angle);
        double along = -HUGE_VAL, across0 = HUGE_VAL, across1 = -HUGE_VAL;
        for (const double x : {m_picture.left, m_picture.right}) {
            for (const double y : {m_picture.top, m_picture.bottom}) {
                const double dx = x - text.pt.x, dy = y - text.pt.y;
                along = std::max(along, dx * ux + dy * uy);
                across0 = std::min(across0, dy * ux - dx * uy);
                across1 = std::max(across1, dy * ux - dx * uy);
            }
        }
        const double spare = 2 * height * ratio;
        if (across0 > spare || across1 < -spare || along < -spare) return false;
        // Widths at one point, a device unit, scaled to the font.
        const double scale = height * std::abs(text.font_ratio);
        std::size_t end = 0;
        for (double at = 0; end < count && at / 2 <= along + spare; ++end) {
            char letter[2] = {text.str[end], 0};
            const double width = fonts->stringwidth(m_api, text.dc->font, letter) * scale;
            if (std::isfinite(width) && width > 0) at += width;
        }
        // However narrow the letters, no more than would fill the picture sixteen times over.
        const double most = 16 * double(m_width) * m_height / (letterPixels * letterPixels);
        end = std::min(end, std::size_t(std::max(1.0, most)));
        if (end < count) {
            shown.assign(text.str, text.str + end);
            text.str = shown.data();
        }
        return true;
    }

    // Rectangles of a region cut to `area`; with `keepAll` those outside it stay, shrunk to its edge.
    static std::size_t CutRectangles(const wmfPolyRectangle_t& call, const Box& area, bool keepAll,
                                     std::vector<Point>& tl, std::vector<Point>& br)
    {
        tl.clear();
        br.clear();
        for (unsigned i = 0; i < call.count; ++i) {
            const Point a = call.TL[i], b = call.BR[i];
            if (!keepAll && (!Finite(a) || !Finite(b) || !area.Meets(Corners(a, b)))) continue;
            tl.push_back(At(Held(a.x, area.left, area.right), Held(a.y, area.top, area.bottom)));
            br.push_back(At(Held(b.x, area.left, area.right), Held(b.y, area.top, area.bottom)));
        }
        return tl.size();
    }

    void RegionFrame(wmfPolyRectangle_t& call)
    {
        if (m_muted || !call.TL || !call.BR || !std::isfinite(call.width) || !std::isfinite(call.height)) return;
        wmfPolyRectangle_t frame = call;
        frame.width = float(std::min<double>(std::abs(call.width), m_side));
        frame.height = float(std::min<double>(std::abs(call.height), m_side));
        std::vector<Point> tl, br;
        frame.count = unsigned(
            CutRectangles(call, m_picture.Grown(std::max(frame.width, frame.height) + 2 * m_unit), false, tl, br));
        frame.TL = tl.data();
        frame.BR = br.data();
        if (frame.count) m_device.region_frame(m_api, &frame);
    }

    void RegionPaint(wmfPolyRectangle_t& call)
    {
        if (m_muted || !call.TL || !call.BR) return;
        wmfPolyRectangle_t paint = call;
        std::vector<Point> tl, br;
        paint.count = unsigned(CutRectangles(call, m_picture.Grown(2 * m_unit), false, tl, br));
        paint.TL = tl.data();
        paint.BR = br.data();
        if (paint.count) m_device.region_paint(m_api, &paint);
    }

    // The clip is the device's state, set on every play whether drawing or not.
    void RegionClip(wmfPolyRectangle_t& call)
    {
        if (!call.TL || !call.BR) return;
        wmfPolyRectangle_t clip = call;
        std::vector<Point> tl, br;
        clip.count = unsigned(CutRectangles(call, m_picture.Grown(2 * m_unit), true, tl, br));
        clip.TL = tl.data();
        clip.BR = br.data();
        m_clip.clear();
        for (std::size_t i = 0; i < tl.size(); ++i) m_clip.push_back(Corners(tl[i], br[i]));
        m_device.region_clip(m_api, &clip);
    }

    // A flood fill (both kinds alike, as the device draws them): the area around the point up to pixels of
    // the colour, painted in that colour. Its region is found in the picture as it stands, which the
    // device keeps to itself until the play ends; so the play goes on without drawing, and the decoder
    // plays again once the region is known.
    void Flood(wmfFlood_t& call)
    {
        if (m_muted) return;
        const std::size_t fill = m_fillsMet++;
        if (fill >= std::size_t(CRasterWMF::kMaxFloodFills)) return;
        if (fill < m_fills.size()) return Paint(*call.dc, m_fills[fill]);
        const int colour = (int(call.color.r) << 16) | (int(call.color.g) << 8) | int(call.color.b);
        const double x = std::floor((double(call.pt.x) - m_picture.left) / m_unitX + 1e-3);
        const double y = std::floor((double(call.pt.y) - m_picture.top) / m_unitY + 1e-3);
        const bool clipped = !m_clip.empty() &&
                             std::none_of(m_clip.begin(), m_clip.end(), [&](const Box& b) { return b.Holds(call.pt); });
        if (!(x >= 0 && x < m_width && y >= 0 && y < m_height) || clipped) {
            m_fills.push_back({colour, {}});  // fills nothing
            return;
        }
        m_pending = Pending{colour, std::uint32_t(x), std::uint32_t(y)};
        m_muted = true;
    }

    struct Fill {
        int colour;
        std::vector<std::uint64_t> mask;  // a bit a pixel, rows top down
    };

    // The fill's pixels painted in its colour, a rectangle a run of a row (the device paints a
    // rectangle's corner pixels, taken at their centres, and all between).
    void Paint(const wmfDC& dc, const Fill& fill)
    {
        if (fill.mask.empty()) return;
        wmfBrush ink{};
        ink.lbStyle = BS_SOLID;
        ink.lbColor = {std::uint8_t(fill.colour >> 16), std::uint8_t(fill.colour >> 8), std::uint8_t(fill.colour)};
        wmfDC paint = dc;
        paint.brush = &ink;
        paint.ROPmode = R2_COPYPEN;
        std::vector<Point> tl, br;
        auto flush = [&] {
            if (tl.empty()) return;
            wmfPolyRectangle_t call{&paint, tl.data(), br.data(), unsigned(tl.size()), 0, 0};
            m_device.region_paint(m_api, &call);
            tl.clear();
            br.clear();
        };
        // Runs of a row that the row above has too lengthen its rectangles; the others close them.
        struct Rectangle {
            std::size_t left, right;
            std::uint32_t top;
        };
        std::vector<Rectangle> open, next;
        auto close = [&](const Rectangle& r, std::uint32_t bottom) {
            tl.push_back(At(m_picture.left + (r.left + 0.5) * m_unitX, m_picture.top + (r.top + 0.5) * m_unitY));
            br.push_back(At(m_picture.left + (r.right + 0.5) * m_unitX, m_picture.top + (bottom + 0.5) * m_unitY));
            if (tl.size() == 4096) flush();
        };
        for (std::uint32_t y = 0; y <= m_height; ++y) {
            next.clear();
            std::size_t above = 0;
            const std::size_t start = std::size_t(y) * m_width, end = y < m_height ? start + m_width : start;
            for (std::size_t i = start; (i = NextBit(fill.mask, i, end, true)) < end;) {
                const std::size_t last = NextBit(fill.mask, i, end, false) - 1;
                const Rectangle run{i - start, last - start, y};
                while (above < open.size() && open[above].left < run.left) close(open[above++], y - 1);
                if (above < open.size() && open[above].left == run.left && open[above].right == run.right)
                    next.push_back(open[above++]);
                else
                    next.push_back(run);
                i = last + 1;
            }
            while (above < open.size()) close(open[above++], y - 1);
            open.swap(next);
        }
        flush();
    }

    struct Pending {
        int colour;
        std::uint32_t x, y;
    };

    wmfAPI* m_api = nullptr;
    wmfFunctionReference m_device{};
    Box m_picture;
    std::uint32_t m_width = 0, m_height = 0;
    double m_unitX = 1, m_unitY = 1, m_unit = 1;  // device units a pixel
    double m_side = 0;                            // the picture's larger side
    double m_strokeBudget = 0;                    // pen area times length the device may stamp in a call
    bool m_muted = false;
    std::size_t m_fillsMet = 0;
    std::vector<Fill> m_fills;
    std::optional<Pending> m_pending;
    std::vector<Box> m_clip;
};

// The player with its device and the guard between them, and the picture the device leaves.
struct Player {
    wmfAPI* api = nullptr;
    DrawingGuard guard;

    ~Player()
    {
        if (!api) return;
        void* picture = WMF_GD_GetData(api)->gd_image;
        wmf_api_destroy(api);
        FreePicture(picture);
    }

    bool Open(std::vector<std::uint8_t>& bytes)
    {
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api, flags, &options) != wmf_E_None) return false;
        guard.Install(api);
        return wmf_mem_open(api, bytes.data(), long(bytes.size())) == wmf_E_None;
    }

    // Plays the metafile into the device's picture, again for each flood fill whose region it needs.
    bool Play(wmfD_Rect& bbox)
    {
        wmf_gd_t* device = WMF_GD_GetData(api);
        for (;;) {
            guard.BeginPlay();
            if (wmf_play(api, 0, &bbox) != wmf_E_None || !device->gd_image) return false;
            if (!guard.AwaitsPicture()) return true;
            int* pixels = wmf_gd_image_pixels(device->gd_image);
            if (!pixels) return false;
            guard.LearnFill(pixels);
            FreePicture(device->gd_image);
            device->gd_image = nullptr;
        }
    }
};

}  // namespace

bool CRasterWMF::ReadStandardMetafile(const std::uint8_t* data, std::size_t size)
{
    if (size < kStandardBytes) return false;
    const std::uint32_t type = LoadLe16(data);
    const std::uint32_t headerWords = LoadLe16(data + 2);
    const std::uint64_t words = LoadLe32(data + 6);
    const std::uint64_t largestRecord = LoadLe32(data + 12);
    if ((type != 1 && type != 2) || headerWords != kStandardBytes / 2 || words * 2 < kStandardBytes ||
        words * 2 > size || largestRecord < 3 || largestRecord > words)
        return false;
    // The player sizes its buffers by the header's largest record and reads records by their own sizes:
    // every record must lie inside the metafile and be no larger than announced. It stops only at a
    // three-word end record.
    std::uint64_t at = kStandardBytes;
    while (at + 6 <= words * 2) {
        const std::uint64_t recordWords = LoadLe32(data + at);
        if (recordWords < 3 || recordWords > largestRecord || at + recordWords * 2 > words * 2) return false;
        if (recordWords == 3 && LoadLe16(data + at + 4) == 0) return true;
        at += recordWords * 2;
    }
    return false;
}

bool CRasterWMF::ReadPlaceableMetafile(const std::uint8_t* data, std::size_t size, PlaceableHeader& header)
{
    if (size < kPlaceableBytes || LoadLe32(data) != kPlaceableKey) return false;
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 10; ++i) checksum ^= LoadLe16(data + i * 2);
    header.left = std::int16_t(LoadLe16(data + 6));
    header.top = std::int16_t(LoadLe16(data + 8));
    header.right = std::int16_t(LoadLe16(data + 10));
    header.bottom = std::int16_t(LoadLe16(data + 12));
    header.unitsPerInch = LoadLe16(data + 14);
    return checksum == LoadLe16(data + 20) && header.unitsPerInch >= 1 && header.unitsPerInch <= 2540 &&
           ReadStandardMetafile(data + kPlaceableBytes, size - kPlaceableBytes);
}

bool CRasterWMF::ReadEnhancedMetafile(const std::uint8_t* data, std::size_t size, EnhancedHeader& header)
{
    if (size < kEnhancedBytes || LoadLe32(data) != 1 || LoadLe32(data + 40) != kEnhancedSignature) return false;
    header.left = std::int32_t(LoadLe32(data + 8));
    header.top = std::int32_t(LoadLe32(data + 12));
    header.right = std::int32_t(LoadLe32(data + 16));
    header.bottom = std::int32_t(LoadLe32(data + 20));
    return true;
}

bool CRasterWMF::ReadAnnouncedMetafile(CStream& file, std::vector<std::uint8_t>& bytes)
{
    // The longest header first; the Windows kinds then announce their whole size in 16-bit words, and of an
    // enhanced metafile only the header is used. Nothing past what a header announces is read.
    if (!ReadUpTo(file, kEnhancedBytes, bytes)) return false;
    const std::size_t standardAt = bytes.size() >= 4 && LoadLe32(bytes.data()) == kPlaceableKey ? kPlaceableBytes : 0;
    if (bytes.size() < standardAt + kStandardBytes) return true;
    const std::uint8_t* standard = bytes.data() + standardAt;
    const std::uint32_t type = LoadLe16(standard);
    if ((type != 1 && type != 2) || LoadLe16(standard + 2) != kStandardBytes / 2) return true;
    const std::uint64_t announced = standardAt + std::uint64_t{LoadLe32(standard + 6)} * 2;
    if (announced <= bytes.size()) return true;
    std::vector<std::uint8_t> rest;
    if (!ReadUpTo(file, announced - bytes.size(), rest)) return false;
    try {
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CRasterWMF::Encode(CStream* file)
{
    if (file) SetLastErrorText("Save WMF not supported");
    return false;
}

bool CRasterWMF::Decode(CStream* file)
{
    if (!file) return false;
    std::vector<std::uint8_t> bytes;
    if (!ReadAnnouncedMetafile(*file, bytes)) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    PlaceableHeader placeable;
    EnhancedHeader enhanced;
    Player player;
    std::int64_t width = 0, height = 0;
    bool enhancedOnly = false;
    wmfD_Rect bbox{};
    const bool isPlaceable = ReadPlaceableMetafile(bytes.data(), bytes.size(), placeable);
    if (isPlaceable) {
        const std::int64_t units = placeable.unitsPerInch;
        width = ((std::int64_t(placeable.right) - placeable.left) * kScreenDpi + units / 2) / units;
        height = ((std::int64_t(placeable.bottom) - placeable.top) * kScreenDpi + units / 2) / units;
    } else if (ReadStandardMetafile(bytes.data(), bytes.size())) {
        // No units per inch: libwmf sizes the picture from what the records draw.
        unsigned int w = 0, h = 0;
        if (!player.Open(bytes) || wmf_scan(player.api, 0, &bbox) != wmf_E_None ||
            wmf_display_size(player.api, &w, &h, kScreenDpi, kScreenDpi) != wmf_E_None) {
            SetLastErrorText("corrupted WMF");
            return false;
        }
        width = w;
        height = h;
    } else if (ReadEnhancedMetafile(bytes.data(), bytes.size(), enhanced)) {
        width = std::int64_t(enhanced.right) - enhanced.left;
        height = std::int64_t(enhanced.bottom) - enhanced.top;
        enhancedOnly = true;
    } else {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(std::min<std::int64_t>(width, 0x7FFFFFFF));
        m_header.biHeight = std::int32_t(std::min<std::int64_t>(height, 0x7FFFFFFF));
        m_info.typeId = kFormatWmf;
        SetLastErrorText("output dimensions returned");
        return true;
    }
    if (width == 0 || height == 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    if (enhancedOnly) {
        SetLastErrorText("enhanced metafiles cannot be played: no EMF player on this system");
        return false;
    }
    if (width > kMaxSide) {
        height = height * kMaxSide / width;
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = width * kMaxSide / height;
        height = kMaxSide;
    }
    if (width == 0 || height == 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    if (m_info.stopFlag != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (!player.api) {
        if (!player.Open(bytes) || wmf_scan(player.api, 0, &bbox) != wmf_E_None) {
            SetLastErrorText("corrupted WMF");
            return false;
        }
        // The placeable frame, not just what the records draw, fills the picture (libwmf works in points).
        const float toPoints = 72.0f / float(placeable.unitsPerInch);
        bbox.TL.x = float(placeable.left) * toPoints;
        bbox.TL.y = float(placeable.top) * toPoints;
        bbox.BR.x = float(placeable.right) * toPoints;
        bbox.BR.y = float(placeable.bottom) * toPoints;
    }
    wmf_gd_t* device = WMF_GD_GetData(player.api);
    device->type = wmf_gd_image;
    device->bbox = bbox;
    device->width = unsigned(width);
    device->height = unsigned(height);
    if (!player.guard.SetPicture(bbox, std::uint32_t(width), std::uint32_t(height)) || !player.Play(bbox)) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    const int* pixels = wmf_gd_image_pixels(device->gd_image);
    if (!pixels) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    if (!Create(std::uint32_t(width), std::uint32_t(height), 24, kFormatWmf)) return false;
    // gd's true colours carry a transparency of 0 (opaque) to 127 on top; what shows through is white,
    // the colour of a window's background.
    for (std::uint32_t row = 0; row < std::uint32_t(height); ++row) {
        std::uint8_t* target = GetRowPointer(std::uint32_t(height) - 1 - row);
        const int* source = pixels + std::size_t(row) * std::size_t(width);
        for (std::uint32_t x = 0; x < std::uint32_t(width); ++x, target += 3) {
            const std::uint32_t p = std::uint32_t(source[x]);
            const std::uint32_t clear = (p >> 24) & 0x7F;
            if (clear == 0) {
                target[0] = std::uint8_t(p);
                target[1] = std::uint8_t(p >> 8);
                target[2] = std::uint8_t(p >> 16);
                continue;
            }
            auto over = [clear](std::uint32_t c) { return std::uint8_t((c * (127 - clear) + 255 * clear) / 127); };
            target[0] = over(p & 0xFF);
            target[1] = over((p >> 8) & 0xFF);
            target[2] = over((p >> 16) & 0xFF);
        }
    }
    return true;
}

bool EncodeWmf(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterWMF>(image, file); }

bool DecodeWmf(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterWMF>(image, file); }

namespace {

// Placeable, standard (in memory or on disk) and enhanced metafiles.
bool IdentifyWmf(const std::uint8_t* head, std::size_t size)
{
    if (StartsWith(head, size, "\xD7\xCD\xC6\x9A", 4)) return true;
    if (size >= 4 && (LoadLe16(head) == 1 || LoadLe16(head) == 2) && LoadLe16(head + 2) == 9) return true;
    return size >= 44 && LoadLe32(head) == 1 && StartsWith(head + 40, size - 40, " EMF", 4);
}

}  // namespace

const CodecRow kWmfCodecRow = {
    kFormatWmf, kFormatWmf, "wmf;emf", IdentifyWmf, IgnoringId<DecodeWmf>, IgnoringId<EncodeWmf>, false};
