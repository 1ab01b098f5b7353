#pragma once
// Drawing on any cairo context with the primitives of GDI+: integer lines, rectangles, polygons and
// ellipses, outlined or filled, antialiased or not, pens of a width in device units with custom caps
// rebuilt as paths, translucent colours, and text measured and drawn in a pixel-sized font. The view
// hands in the cairo context of its window, the headless saver the context of an image surface (or
// CIndexCanvas::StampCairo's).
//
// Coordinates are device coordinates with pixel centres at integers, as in GDI+ without pixel offset.
#include <cairo.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Canvas.h"

namespace pelisk {

struct ArgbColor {
    std::uint8_t a = 0xFF;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    // From a COLORREF (0x00BBGGRR, red in the low byte).
    static ArgbColor FromColorRef(std::uint32_t colorref, std::uint8_t alpha = 0xFF)
    {
        return ArgbColor{alpha, static_cast<std::uint8_t>(colorref & 0xFF),
                         static_cast<std::uint8_t>((colorref >> 8) & 0xFF),
                         static_cast<std::uint8_t>((colorref >> 16) & 0xFF)};
    }
    friend bool operator==(const ArgbColor&, const ArgbColor&) = default;
};

// Line ends. 1-6 are the codes of the vector files' cap words; Flat is the pen's default end.
enum class LineCap : int {
    Flat = 0,
    NoAnchor = 1,
    SquareAnchor = 2,
    RoundAnchor = 3,
    ArrowAnchor = 4,
    ReverseArrowAnchor = 5,
    TAnchor = 6,
};
// Codes outside 1-6 give Flat.
LineCap LineCapFromCode(int code);

struct CairoPen {
    double width = 1.0;
    ArgbColor color{};
    LineCap startCap = LineCap::Flat;
    LineCap endCap = LineCap::Flat;
};

struct CairoTextExtent {
    double width = 0.0;   // advance plus the layout padding, as a string measurement reports it
    double height = 0.0;  // line spacing
};

// Holds the context's state for its lifetime (cairo_save / cairo_restore).
class CCairoDraw {
public:
    // smooth: antialiased shapes and text; otherwise shapes and text are drawn pixel by pixel
    // (a pixel is either covered or not).
    CCairoDraw(cairo_t* cr, bool smooth);
    ~CCairoDraw();
    CCairoDraw(const CCairoDraw&) = delete;
    CCairoDraw& operator=(const CCairoDraw&) = delete;

    bool Smooth() const { return m_smooth; }
    // Narrows the part of the surface that can show anything (drawing coordinates); it starts as the
    // context's clip. Geometry is clipped to it, with room for pen widths and joins, before cairo sees
    // it, so a figure far larger than the surface costs no more than the part that shows.
    void SetVisibleBox(double x0, double y0, double x1, double y1);

    void DrawLine(int x0, int y0, int x1, int y1, const CairoPen& pen);
    // Open lines stroked as one path, with mitred joins and flat ends, the pen's caps left aside.
    void DrawPolylines(std::span<const std::vector<DrawPoint>> runs, const CairoPen& pen);
    // Outline of the rectangle from (x, y) to (x + w, y + h); fill of the area between those lines.
    void DrawRectangle(int x, int y, int w, int h, const CairoPen& pen);
    void FillRectangle(int x, int y, int w, int h, ArgbColor color);
    // Closed outline; fill by the alternate rule.
    void DrawPolygon(std::span<const DrawPoint> points, const CairoPen& pen);
    void FillPolygon(std::span<const DrawPoint> points, ArgbColor color);
    // The ellipse inscribed in the rectangle (x, y, w, h).
    void DrawEllipse(int x, int y, int w, int h, const CairoPen& pen);
    void FillEllipse(int x, int y, int w, int h, ArgbColor color);

    // Text in a face by Windows name, em size in pixels, UTF-8. DrawString puts the top-left corner of
    // the measured layout box at (x, y).
    CairoTextExtent MeasureString(std::string_view utf8, std::string_view face, double emPixels);
    void DrawString(std::string_view utf8, std::string_view face, double emPixels, double x, double y, ArgbColor color);

private:
    using PointList = std::vector<std::pair<double, double>>;
    void SetColor(ArgbColor c);
    // Colour, width, flat ends and mitred joins of a pen.
    void SetStroke(const CairoPen& pen);
    // Path of an open or closed line, clipped to the visible box widened by the reach of a stroke of
    // the width; false when nothing of it is left or it cannot be drawn.
    bool MoveLineTo(const PointList& pts, bool closed, double width);
    // The points with the ends of an open line reached one fixed-point step further when not smooth.
    PointList EndsReached(const PointList& pts, bool closed) const;
    // Strokes the line with the current pen settings; false when nothing of it shows.
    bool StrokeLine(const PointList& pts, bool closed, double width);
    // Path of the areas a wide stroke covers, cut to the visible box, for the nonzero fill rule.
    bool WideStrokePath(const PointList& pts, bool closed, double width);
    // Path of a filled area, clipped to the visible box; false when nothing of it is left.
    bool AreaPath(const PointList& pts);
    // The outline of an ellipse as a polygon fine enough for pixels.
    static PointList EllipsePoints(double cx, double cy, double rx, double ry);
    bool EllipseFits(double x, double y, double w, double h, double reach) const;
    void StrokeCap(double ex, double ey, double dirX, double dirY, LineCap cap, const CairoPen& pen, bool start);
    bool SelectFont(std::string_view face, double emPixels, double* ascent, double* lineHeight);

    cairo_t* m_cr;
    bool m_smooth;
    double m_box[4];  // visible box: left, top, right, bottom
};

}  // namespace pelisk
