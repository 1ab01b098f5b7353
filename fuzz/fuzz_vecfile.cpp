// Arbitrary bytes as a vector file, and the objects it gives drawn onto a small index canvas and,
// through the cairo renderer, onto a small image.
#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/CairoDraw.h"
#include "platform/Canvas.h"
#include "platform/Cp1251.h"
#include "render/VecFile.h"

// fontconfig keeps part of the system configuration it parses at initialisation beyond reach until
// FcFini, which a process sharing fontconfig with other libraries cannot call.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VEC_COLORS colors;
    // Each reserved colour sets all three bytes to its index: entry 2 is 2 * 0x111111 = 0x222222.
    for (int i = 0; i < 16; ++i) colors.reserved[static_cast<std::size_t>(i)] = static_cast<COLORREF>(i * 0x111111);
    VECTOR_SET set;
    ReadVecText(set, std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", colors);

    pelisk::CIndexCanvas canvas;
    // The canvas is 64 x 48 with a clip rectangle inside it, so shapes from the file cross the
    // clip edges as well as the canvas edges.
    if (!canvas.Create(64, 48)) return 0;
    canvas.SetClipRect({2, 2, 60, 44});
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 48);
    cairo_t* cr = cairo_create(surface);
    std::size_t drawn = 0;
    for (const VEC_OBJECT& o : set.objects) {
        // At most 64 objects are drawn per input.
        if (++drawn > 64) break;
        std::vector<pelisk::DrawPoint> pts;
        for (const POINT& p : o.xyPoints) pts.push_back({p.x, p.y});
        // Geographic points are rounded and used directly as pixels, with no projection.
        for (const C2DPoint& g : o.geoPoints) pts.push_back({RoundToInt(g.x), RoundToInt(g.y)});
        // Filled objects take the width modulo 9 for the pen, while unfilled ones pass the file's
        // width unchanged. The colour's low byte is the pen index and the next byte the brush
        // index.
        canvas.SetPen({true, o.isFilled ? o.width % 9 : o.width, static_cast<std::uint8_t>(o.color)});
        canvas.SetBrush({o.isFilled != 0, static_cast<std::uint8_t>(o.color >> 8)});
        // The legend position and point shape become the viewport origin, so the origin takes
        // whatever values the file gives.
        canvas.SetViewportOrg({o.legendPos, o.pointShape});
        canvas.Polyline(pts);
        canvas.Polygon(pts);
        if (pts.size() >= 2) {
            canvas.Ellipse(pts[0].x, pts[0].y, pts[1].x, pts[1].y);
            canvas.Rectangle(pts[0].x, pts[0].y, pts[1].x, pts[1].y);
        }
        pelisk::CCairoDraw draw(cr, o.isWidthAdaptive != 0);
        pelisk::CairoPen pen;
        // On cairo, filled objects take the width modulo 7, and the colour is the object's with
        // alpha 0xC0.
        pen.width = o.isFilled ? o.width % 7 : o.width;
        pen.color = pelisk::ArgbColor::FromColorRef(o.color, 0xC0);
        pen.startCap = pelisk::LineCapFromCode(o.startCap);
        pen.endCap = pelisk::LineCapFromCode(o.endCap);
        if (pts.size() >= 2) draw.DrawLine(pts[0].x, pts[0].y, pts[1].x, pts[1].y, pen);
        draw.FillPolygon(pts, pen.color);
        draw.DrawPolygon(pts, pen);
        // The legend's first 16 bytes, converted from code page 1251 to UTF-8, are drawn at the
        // first point on both targets. The font height is width % 40 - 20, so width 45 gives -15,
        // and the escapement is legendPos times 450.
        if (!o.legend.empty() && !pts.empty()) {
            const std::string text = pelisk::Cp1251ToUtf8(o.legend.substr(0, 16));
            canvas.SetFont({"Arial Cyr", (o.width % 40) - 20, o.legendPos * 450});
            canvas.TextOut(pts[0].x, pts[0].y, text);
            draw.DrawString(text, "Arial", o.width % 30, pts[0].x, pts[0].y, pen.color);
        }
    }
    // The context is destroyed before the surface it draws on.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return 0;
}
