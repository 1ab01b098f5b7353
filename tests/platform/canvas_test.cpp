// Pixels of the index canvas against hand-derived expectations and independent geometric checks, and
// the cairo renderer's primitives on an image surface.
#include "platform/Canvas.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/CairoDraw.h"
#include "platform/Cp1251.h"
#include "platform/Font.h"

using namespace pelisk;

// fontconfig keeps part of the system configuration it parses at initialisation beyond reach until
// FcFini, which a process sharing fontconfig with other libraries cannot call.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using PixelSet = std::set<std::pair<int, int>>;

PixelSet PixelsOf(const CIndexCanvas& c, int index)
{
    PixelSet s;
    for (int y = 0; y < c.Height(); ++y) {
        for (int x = 0; x < c.Width(); ++x) {
            if (c.Row(y)[x] == index) s.insert({x, y});
        }
    }
    return s;
}

CIndexCanvas MakeCanvas(int w, int h)
{
    CIndexCanvas c;
    EXPECT_TRUE(c.Create(w, h));
    return c;
}

}  // namespace

// Each octant, and the ties, where the ideal line passes midway between two pixels: the tie goes to
// the smaller minor coordinate whatever the direction. The end pixel is never drawn.
TEST(CanvasLine, PixelsInEveryOctant)
{
    struct Case {
        int dx, dy;
        std::vector<std::pair<int, int>> pixels;  // relative to the start
    };
    const Case cases[] = {
        {4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {-2, 4, {{0, 0}, {-1, 1}, {-1, 2}, {-2, 3}}},
        {-4, 2, {{0, 0}, {-1, 0}, {-2, 1}, {-3, 1}}},
        {-4, -2, {{0, 0}, {-1, -1}, {-2, -1}, {-3, -2}}},
        {-2, -4, {{0, 0}, {-1, -1}, {-1, -2}, {-2, -3}}},
        {2, -4, {{0, 0}, {0, -1}, {1, -2}, {1, -3}}},
        {4, -2, {{0, 0}, {1, -1}, {2, -1}, {3, -2}}},
        {5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {-3, 3, {{0, 0}, {-1, 1}, {-2, 2}}},
        {5, 0, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {-3, 0, {{0, 0}, {-1, 0}, {-2, 0}}},
        {0, 3, {{0, 0}, {0, 1}, {0, 2}}},
        {0, -3, {{0, 0}, {0, -1}, {0, -2}}},
        {1, 0, {{0, 0}}},
        {0, 0, {}},
    };
    for (const auto& c : cases) {
        CIndexCanvas canvas = MakeCanvas(17, 17);
        canvas.SetPen({true, 1, 9});
        canvas.MoveTo(8, 8);
        canvas.LineTo(8 + c.dx, 8 + c.dy);
        PixelSet want;
        for (auto [x, y] : c.pixels) want.insert({8 + x, 8 + y});
        EXPECT_EQ(PixelsOf(canvas, 9), want) << "line to (" << c.dx << ", " << c.dy << ")";
        EXPECT_EQ(canvas.GetCurrentPosition(), (DrawPoint{8 + c.dx, 8 + c.dy}));
    }
}

TEST(CanvasLine, ReverseLightsTheSamePixelsButTheEnds)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(0, 40);
    for (int i = 0; i < 400; ++i) {
        const int x0 = d(rng), y0 = d(rng), x1 = d(rng), y1 = d(rng);
        if (x0 == x1 && y0 == y1) continue;
        CIndexCanvas a = MakeCanvas(41, 41), b = MakeCanvas(41, 41);
        a.SetPen({true, 1, 1});
        b.SetPen({true, 1, 1});
        a.MoveTo(x0, y0);
        a.LineTo(x1, y1);
        a.SetPixel(x1, y1, 1);
        b.MoveTo(x1, y1);
        b.LineTo(x0, y0);
        b.SetPixel(x0, y0, 1);
        ASSERT_EQ(PixelsOf(a, 1), PixelsOf(b, 1)) << x0 << "," << y0 << " - " << x1 << "," << y1;
    }
}

// Clipping never moves a pixel: a line from far outside lights the pixels of the whole line that fall
// inside, here y = floor(x / 2) (slope 1/2, ties down), through the clip and the viewport origin.
TEST(CanvasLine, ClippedFarLineKeepsItsPixels)
{
    CIndexCanvas c = MakeCanvas(16, 16);
    c.SetPen({true, 0, 3});
    c.SetClipRect({2, 0, 12, 16});
    c.SetViewportOrg({-100, -50});
    c.MoveTo(100 - 1000000000, 50 - 500000000);
    c.LineTo(100 + 1000000000, 50 + 500000000);
    PixelSet want;
    for (int x = 2; x < 12; ++x) want.insert({x, x / 2});
    EXPECT_EQ(PixelsOf(c, 3), want);

    // Entirely outside: nothing, and quickly.
    CIndexCanvas d = MakeCanvas(16, 16);
    d.SetPen({true, 1, 3});
    d.MoveTo(-2000000000, 100);
    d.LineTo(2000000000, 100);
    EXPECT_TRUE(PixelsOf(d, 3).empty());
}

TEST(CanvasLine, PolylineAndPolygonOutline)
{
    CIndexCanvas c = MakeCanvas(8, 8);
    c.SetPen({true, 1, 4});
    const DrawPoint open[] = {{1, 1}, {5, 1}, {5, 4}};
    c.Polyline(open);
    PixelSet want = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}};  // (5, 4) excluded
    EXPECT_EQ(PixelsOf(c, 4), want);

    CIndexCanvas p = MakeCanvas(8, 8);
    p.SetPen({true, 1, 4});
    p.SetBrush({false, 0});
    const DrawPoint square[] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
    p.Polygon(square);
    PixelSet ring;
    for (int i = 1; i <= 4; ++i) ring.insert({{i, 1}, {i, 4}, {1, i}, {4, i}});
    EXPECT_EQ(PixelsOf(p, 4), ring);
}

// Interiors exclude the right and bottom edges, as GDI fills them.
TEST(CanvasFill, RectanglesAndPolygonsExcludeRightAndBottom)
{
    CIndexCanvas c = MakeCanvas(10, 10);
    c.SetPen({false, 1, 0});
    c.SetBrush({true, 7});
    const DrawPoint quad[] = {{2, 2}, {6, 2}, {6, 5}, {2, 5}};
    c.Polygon(quad);
    PixelSet want;
    for (int y = 2; y < 5; ++y) {
        for (int x = 2; x < 6; ++x) want.insert({x, y});
    }
    EXPECT_EQ(PixelsOf(c, 7), want);

    CIndexCanvas r = MakeCanvas(10, 10);
    r.SetPen({true, 1, 1});
    r.SetBrush({true, 2});
    r.Rectangle(6, 7, 2, 3);  // corners in either order
    PixelSet border, inside;
    for (int y = 3; y < 7; ++y) {
        for (int x = 2; x < 6; ++x) (x == 2 || x == 5 || y == 3 || y == 6 ? border : inside).insert({x, y});
    }
    EXPECT_EQ(PixelsOf(r, 1), border);
    EXPECT_EQ(PixelsOf(r, 2), inside);
    r.SetPen({false, 1, 0});
    r.SetBrush({true, 3});
    r.Rectangle(2, 3, 6, 7);  // without a pen: one pixel less each way
    PixelSet nullPen;
    for (int y = 3; y < 6; ++y) {
        for (int x = 2; x < 5; ++x) nullPen.insert({x, y});
    }
    EXPECT_EQ(PixelsOf(r, 3), nullPen);

    CIndexCanvas f = MakeCanvas(10, 10);
    f.SetClipRect({0, 0, 4, 10});
    f.SetViewportOrg({1, 1});
    f.FillSolidRect({0, 0, 5, 2}, 6);  // device (1,1)-(6,3), clipped at x = 4
    PixelSet fw = {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}};
    EXPECT_EQ(PixelsOf(f, 6), fw);
}

// A five-pointed star filled by the alternate rule: its centre pentagon stays empty. Every pixel whose
// centre is clearly inside or outside is checked against an independent crossing count.
TEST(CanvasFill, StarAlternateRule)
{
    std::vector<DrawPoint> star;
    for (int k = 0; k < 5; ++k) {
        const double a = -std::numbers::pi / 2 + k * 4 * std::numbers::pi / 5;
        star.push_back({static_cast<int>(std::lround(30 + 28 * std::cos(a))),
                        static_cast<int>(std::lround(30 + 28 * std::sin(a)))});
    }
    CIndexCanvas c = MakeCanvas(61, 61);
    c.SetPen({false, 1, 0});
    c.SetBrush({true, 5});
    c.Polygon(star);
    EXPECT_EQ(c.GetPixel(30, 30), 0);  // centre of the pentagon: crossed twice
    auto inside = [&](double px, double py, bool& nearEdge) {
        bool in = false;
        nearEdge = false;
        for (std::size_t i = 0, j = star.size() - 1; i < star.size(); j = i++) {
            const double xi = star[i].x, yi = star[i].y, xj = star[j].x, yj = star[j].y;
            const double len = std::hypot(xj - xi, yj - yi);
            const double t = std::clamp(((px - xi) * (xj - xi) + (py - yi) * (yj - yi)) / (len * len), 0.0, 1.0);
            if (std::hypot(px - (xi + t * (xj - xi)), py - (yi + t * (yj - yi))) < 1e-9) nearEdge = true;
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
        }
        return in;
    };
    int checked = 0, filled = 0;
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < 61; ++x) {
            bool nearEdge = false;
            const bool in = inside(x, y, nearEdge);
            if (nearEdge) continue;
            ++checked;
            filled += in;
            EXPECT_EQ(c.GetPixel(x, y) == 5, in) << x << "," << y;
        }
    }
    EXPECT_GT(filled, 300);
    EXPECT_GT(checked, 3000);
}

// A 5-pixel geometric pen: round caps and round joins reach every pixel within 2 of the path and
// none at 3 or more.
TEST(CanvasWidePen, RoundCapsAndJoinsCoverTheirDisc)
{
    CIndexCanvas c = MakeCanvas(40, 40);
    c.SetPen({true, 5, 8});
    const DrawPoint path[] = {{10, 10}, {25, 10}, {25, 28}};
    c.Polyline(path);
    auto distance = [&](double px, double py) {
        double best = 1e9;
        for (std::size_t i = 1; i < 3; ++i) {
            const double ax = path[i - 1].x, ay = path[i - 1].y, bx = path[i].x, by = path[i].y;
            const double t = std::clamp(
                ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)), 0.0,
                1.0);
            best = std::min(best, std::hypot(px - ax - t * (bx - ax), py - ay - t * (by - ay)));
        }
        return best;
    };
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const double dist = distance(x, y);
            if (dist <= 2.0) {
                EXPECT_EQ(c.GetPixel(x, y), 8) << x << "," << y;
            }
            if (dist >= 3.0) {
                EXPECT_EQ(c.GetPixel(x, y), 0) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(c.GetPixel(8, 11), 8);   // inside the start cap's disc, beyond a flat end
    EXPECT_EQ(c.GetPixel(27, 29), 8);  // the end cap
}

TEST(CanvasWidePen, ClippedHugeSegmentMatchesShortOne)
{
    CIndexCanvas a = MakeCanvas(30, 30), b = MakeCanvas(30, 30);
    a.SetPen({true, 3, 2});
    b.SetPen({true, 3, 2});
    a.MoveTo(-50000000, 15);
    a.LineTo(50000000, 15);
    b.MoveTo(-10, 15);
    b.LineTo(40, 15);
    EXPECT_EQ(PixelsOf(a, 2), PixelsOf(b, 2));
    EXPECT_EQ(PixelsOf(a, 2).size(), 90u);  // rows 14-16 across the canvas
}

TEST(CanvasEllipse, InsideItsBox)
{
    CIndexCanvas c = MakeCanvas(30, 30);
    c.SetPen({true, 1, 1});
    c.SetBrush({true, 2});
    c.Ellipse(5, 8, 25, 20);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            if (x < 5 || x >= 25 || y < 8 || y >= 20) {
                EXPECT_EQ(c.GetPixel(x, y), 0) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(c.GetPixel(15, 14), 2);
    EXPECT_EQ(c.GetPixel(5, 14), 1);
    EXPECT_EQ(c.GetPixel(24, 14), 1);
    EXPECT_EQ(c.GetPixel(15, 8), 1);
    EXPECT_EQ(c.GetPixel(15, 19), 1);
}

class CanvasText : public ::testing::Test {
protected:
    void SetUp() override { InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf"); }
};

// Glyphs land inside their cell with the text index; in opaque mode the rest of the cell takes the
// background index; nothing is drawn outside the clip.
TEST_F(CanvasText, DrawsInsideItsCellAndClip)
{
    CIndexCanvas c = MakeCanvas(200, 60);
    c.SetFont({"Arial Cyr", 20});
    c.SetTextColor(5);
    c.SetBkMode(BackgroundMode::Transparent);
    const DrawSize ext = c.GetTextExtent("Wgy");
    EXPECT_EQ(ext.cy, 20);
    EXPECT_GT(ext.cx, 25);
    EXPECT_LT(ext.cx, 45);
    c.TextOut(10, 10, "Wgy");
    const PixelSet ink = PixelsOf(c, 5);
    EXPECT_GT(ink.size(), 40u);
    for (auto [x, y] : ink) {
        EXPECT_TRUE(x >= 10 && x < 10 + ext.cx + 1 && y >= 10 && y < 30) << x << "," << y;
    }

    CIndexCanvas o = MakeCanvas(200, 60);
    o.SetFont({"Arial", 20});
    o.SetTextColor(5);
    o.SetBkColor(6);
    o.SetBkMode(BackgroundMode::Opaque);
    o.TextOut(10, 10, "Wgy");
    EXPECT_EQ(PixelsOf(o, 5), ink);
    EXPECT_EQ(PixelsOf(o, 5).size() + PixelsOf(o, 6).size(), static_cast<std::size_t>(ext.cx) * 20u);

    CIndexCanvas k = MakeCanvas(200, 60);
    k.SetFont({"Arial", 20});
    k.SetTextColor(5);
    k.SetBkMode(BackgroundMode::Transparent);
    k.SetClipRect({0, 0, 25, 60});
    k.TextOut(10, 10, "Wgy");
    PixelSet clipped;
    for (auto p : ink) {
        if (p.first < 25) clipped.insert(p);
    }
    EXPECT_EQ(PixelsOf(k, 5), clipped);
}

TEST_F(CanvasText, AlignmentEscapementAndCyrillic)
{
    // Right and bottom alignment put the cell left of and above the reference point.
    CIndexCanvas c = MakeCanvas(200, 80);
    c.SetFont({"Times New Roman Cyr", -16});
    c.SetTextColor(3);
    c.SetBkMode(BackgroundMode::Transparent);
    c.SetTextAlign(TextAlignX::Right, TextAlignY::Bottom);
    const std::string moscow = Cp1251ToUtf8("\xCC\xEE\xF1\xEA\xE2\xE0");  // "Москва"
    const DrawSize ext = c.GetTextExtent(moscow);
    c.TextOut(150, 60, moscow);
    const PixelSet ink = PixelsOf(c, 3);
    ASSERT_GT(ink.size(), 30u);
    for (auto [x, y] : ink) EXPECT_TRUE(x >= 150 - ext.cx - 1 && x < 150 && y >= 60 - ext.cy && y < 60);

    // Escapement 900: the text reads upward from the reference point, so it stands in a column.
    CIndexCanvas v = MakeCanvas(80, 200);
    CanvasFont up{"Arial", 20};
    up.escapement = 900;
    v.SetFont(up);
    v.SetTextColor(4);
    v.SetBkMode(BackgroundMode::Transparent);
    v.TextOut(20, 150, "Level");
    const PixelSet vi = PixelsOf(v, 4);
    ASSERT_FALSE(vi.empty());
    for (auto [x, y] : vi) EXPECT_TRUE(x >= 19 && x <= 41 && y <= 150 && y > 90) << x << "," << y;
}

TEST(CanvasStamp, CairoDrawingStampsOneIndexAndCopiesIndexes)
{
    CIndexCanvas c = MakeCanvas(20, 20);
    c.SetViewportOrg({5, 5});
    c.SetClipRect({0, 0, 10, 20});
    c.StampCairo(9, [](cairo_t* cr) {
        cairo_set_source_rgba(cr, 0.2, 0.3, 0.4, 1.0);
        cairo_rectangle(cr, 0, 0, 8, 3);  // pixels 0..7 x 0..2, logical
        cairo_fill(cr);
    });
    PixelSet want;
    for (int y = 5; y < 8; ++y) {
        for (int x = 5; x < 10; ++x) want.insert({x, y});
    }
    EXPECT_EQ(PixelsOf(c, 9), want);

    // The renderer of the vector sets draws onto the index canvas through the same door.
    CIndexCanvas v = MakeCanvas(20, 20);
    v.StampCairo(4, [](cairo_t* cr) {
        CCairoDraw d(cr, false);
        const DrawPoint quad[] = {{2, 2}, {6, 2}, {6, 5}, {2, 5}};
        d.FillPolygon(quad, ArgbColor::FromColorRef(0x123456, 0xC0));
        CairoPen pen;
        d.DrawLine(10, 10, 15, 10, pen);
    });
    PixelSet quadPixels;
    for (int y = 2; y < 5; ++y) {
        for (int x = 2; x < 6; ++x) quadPixels.insert({x, y});
    }
    for (int x = 10; x <= 15; ++x) quadPixels.insert({x, 10});
    EXPECT_EQ(PixelsOf(v, 4), quadPixels);

    const std::uint8_t src[2][3] = {{1, 2, 3}, {4, 5, 6}};
    CIndexCanvas s = MakeCanvas(6, 4);
    s.StretchIndexes({0, 0, 6, 4}, &src[0][0], 3, 3, 2);
    EXPECT_EQ(s.Row(0)[0], 1);
    EXPECT_EQ(s.Row(1)[1], 1);
    EXPECT_EQ(s.Row(0)[2], 2);
    EXPECT_EQ(s.Row(3)[5], 6);
    s.SetIndexes(4, 3, 3, 2, &src[1][0], -3);  // bottom-up source, clipped at the right and bottom
    EXPECT_EQ(s.Row(3)[4], 4);
    EXPECT_EQ(s.Row(3)[5], 5);
}

TEST(CanvasCreate, RefusesBadSizes)
{
    CIndexCanvas c;
    EXPECT_FALSE(c.Create(0, 10));
    EXPECT_FALSE(c.Create(10, -1));
    EXPECT_FALSE(c.Create(100000, 100000));
    EXPECT_TRUE(c.Create(5, 3));
    EXPECT_EQ(c.Stride(), 8);
    c.Palette()[241] = {0x66, 0x66, 0x66};
    EXPECT_EQ(c.ExactIndexOf(0x666666), 241);
    EXPECT_EQ(c.ExactIndexOf(0x123456), -1);
}

// The antialiased renderer on an ARGB image surface.
namespace {
struct ArgbImage {
    cairo_surface_t* surface;
    cairo_t* cr;
    ArgbImage(int w, int h) : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), cr(cairo_create(surface))
    {}
    ~ArgbImage()
    {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    std::uint32_t At(int x, int y)
    {
        cairo_surface_flush(surface);
        const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
};
}  // namespace

TEST(CairoDraw, SharpFillsAndTranslucency)
{
    ArgbImage img(12, 12);
    {
        CCairoDraw d(img.cr, false);
        d.FillRectangle(2, 3, 4, 5, ArgbColor::FromColorRef(0x0000FF));  // red
    }
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool in = x >= 2 && x < 6 && y >= 3 && y < 8;
            EXPECT_EQ(img.At(x, y), in ? 0xFFFF0000u : 0u) << x << "," << y;
        }
    }
    ArgbImage t(4, 4);
    {
        CCairoDraw d(t.cr, true);
        d.FillRectangle(-1, -1, 6, 6, ArgbColor::FromColorRef(0xFF0000, 0xC0));  // blue, alpha C0
    }
    EXPECT_EQ(t.At(1, 1) >> 24, 0xC0u);
    EXPECT_EQ(t.At(1, 1) & 0xFF, 0xC0u);  // premultiplied blue
}

// Arrow caps: the end cap's head opens back along the line, f = max(2w, 3) pen widths long.
TEST(CairoDraw, ArrowCapsStandAtTheRightEnds)
{
    ArgbImage img(60, 40);
    CairoPen pen;
    pen.width = 1.0;
    pen.color = ArgbColor::FromColorRef(0x00FF00);
    pen.startCap = LineCapFromCode(6);  // T
    pen.endCap = LineCapFromCode(4);    // arrow
    {
        CCairoDraw d(img.cr, false);
        d.DrawLine(10, 20, 50, 20, pen);
    }
    EXPECT_NE(img.At(30, 20), 0u);
    EXPECT_NE(img.At(48, 18), 0u);  // arrow barbs towards (50 - 3, 20 -+ 3)
    EXPECT_NE(img.At(48, 22), 0u);
    EXPECT_EQ(img.At(53, 17), 0u);  // nothing beyond the tip
    EXPECT_NE(img.At(10, 18), 0u);  // the T bar across the start, 3 wide either side
    EXPECT_NE(img.At(10, 22), 0u);
    EXPECT_EQ(img.At(7, 20), 0u);
    EXPECT_EQ(LineCapFromCode(9), LineCap::Flat);
}

TEST(CairoDraw, TextMeasuresAndDraws)
{
    InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf");
    ArgbImage img(120, 40);
    CairoTextExtent e;
    {
        CCairoDraw d(img.cr, true);
        e = d.MeasureString("Moscow", "Arial", 12.0);
        d.DrawString("Moscow", "Arial", 12.0, 10, 10, ArgbColor::FromColorRef(0));
        d.DrawString("bad \xFF\xFE bytes", "Arial", 12.0, 10, 25, ArgbColor::FromColorRef(0));
    }
    EXPECT_NEAR(e.height, 12.0 * 2355.0 / 2048.0, 0.01);
    EXPECT_GT(e.width, 35.0);
    EXPECT_LT(e.width, 60.0);
    EXPECT_EQ(cairo_status(img.cr), CAIRO_STATUS_SUCCESS);
    int ink = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 120; ++x) {
            if (img.At(x, y) == 0) continue;
            ++ink;
            EXPECT_TRUE(x >= 10 && x < 10 + e.width + 60 && y >= 10) << x << "," << y;
        }
    }
    EXPECT_GT(ink, 50);
}

// Small golden images. The index canvas is compared pixel for pixel (a text mask and a star with its
// outline); the antialiased renderer's scenes are compared with golden PNGs within a tolerance, since
// antialiasing may shift by a level between library builds. PELISK_UPDATE_GOLDEN=1 rewrites the PNGs.
namespace {

std::vector<std::string> AsciiOf(const CIndexCanvas& c)
{
    std::vector<std::string> rows;
    for (int y = 0; y < c.Height(); ++y) {
        std::string r;
        for (int x = 0; x < c.Width(); ++x) r.push_back(".#o"[std::min<int>(c.Row(y)[x], 2)]);
        rows.push_back(r);
    }
    return rows;
}

void DrawScene(cairo_t* cr, bool smooth)
{
    CCairoDraw d(cr, smooth);
    d.FillRectangle(0, 0, 64, 48, ArgbColor::FromColorRef(0xFFFFFF));
    d.FillRectangle(30, 4, 26, 14, ArgbColor::FromColorRef(0xFF0000, smooth ? 0xC0 : 0xFF));
    CairoPen pen;
    pen.width = 2.0;
    pen.color = ArgbColor::FromColorRef(0x0000FF);
    pen.startCap = LineCap::RoundAnchor;
    pen.endCap = LineCap::ArrowAnchor;
    d.DrawLine(6, 42, 40, 14, pen);
    CairoPen thin;
    thin.color = ArgbColor::FromColorRef(0x008000);
    const DrawPoint tri[] = {{44, 44}, {60, 24}, {36, 30}};
    d.DrawPolygon(tri, thin);
    d.FillEllipse(4, 4, 14, 10, ArgbColor::FromColorRef(0x00C0C0, smooth ? 0xC0 : 0xFF));
    d.DrawString("Ab", "Arial", 12.0, 14, 26, ArgbColor::FromColorRef(0));
}

}  // namespace

TEST(CanvasGolden, TextMaskAndStar)
{
    InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf");
    CIndexCanvas c = MakeCanvas(22, 16);
    c.SetFont({"Arial", 12});
    c.SetTextColor(1);
    c.SetBkColor(2);
    c.TextOut(2, 2, "Ag\xC2\xB0");
    const std::vector<std::string> text = {
        "......................", "......................", "..oooooooooooooooooo..", "..oooooooooooooooooo..",
        "..ooo#ooooooooooo#oo..", "..oo#o#ooooooooo#o#o..", "..oo#o#oooo####oo#oo..", "..oo#o#ooo#ooo#ooooo..",
        "..o#ooo#oo#ooo#ooooo..", "..o#####oo#ooo#ooooo..", "..o#ooo#oo#ooo#ooooo..", "..#ooooo#oo####ooooo..",
        "..oooooooooooo#ooooo..", "..oooooooo####oooooo..", "......................", "......................",
    };
    EXPECT_EQ(AsciiOf(c), text);

    CIndexCanvas s = MakeCanvas(24, 16);
    s.SetPen({true, 1, 1});
    s.SetBrush({true, 2});
    const DrawPoint star[] = {{12, 0}, {19, 15}, {1, 5}, {23, 5}, {5, 15}};
    s.Polygon(star);
    const std::vector<std::string> starRows = {
        "............#...........", "............#...........", "...........#o#..........", "...........#o#..........",
        "..........#ooo#.........", ".#######################", "..##ooooo#.....#ooooo##.", "....##ooo#.....#ooo##...",
        "......###.......###.....", "........##.....##.......", ".......#oo#...#oo#......", ".......#ooo###ooo#......",
        "......#ooo##.##ooo#.....", "......#o##.....##o#.....", ".....###.........###....", ".....#.............#....",
    };
    EXPECT_EQ(AsciiOf(s), starRows);
}

TEST(CanvasGolden, CairoScenes)
{
    InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf");
    for (bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smooth" : "sharp");
        ArgbImage img(64, 48);
        DrawScene(img.cr, smooth);
        cairo_surface_flush(img.surface);
        const std::string golden =
            std::string(PELISK_SOURCE_DIR) + "/tests/platform/golden/cairo_" + (smooth ? "smooth" : "sharp") + ".png";
        if (std::getenv("PELISK_UPDATE_GOLDEN")) {
            ASSERT_EQ(cairo_surface_write_to_png(img.surface, golden.c_str()), CAIRO_STATUS_SUCCESS);
        }
        cairo_surface_t* want = cairo_image_surface_create_from_png(golden.c_str());
        ASSERT_EQ(cairo_surface_status(want), CAIRO_STATUS_SUCCESS) << golden;
        ASSERT_EQ(cairo_image_surface_get_width(want), 64);
        ASSERT_EQ(cairo_image_surface_get_height(want), 48);
        cairo_surface_flush(want);
        const unsigned char* wd = cairo_image_surface_get_data(want);
        const int ws = cairo_image_surface_get_stride(want);
        int off = 0;
        double total = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const std::uint32_t a = img.At(x, y);
                const std::uint32_t b = reinterpret_cast<const std::uint32_t*>(wd + y * ws)[x];
                int worst = 0;
                for (int k = 0; k < 32; k += 8) {
                    const int dv = std::abs(static_cast<int>((a >> k) & 0xFF) - static_cast<int>((b >> k) & 0xFF));
                    worst = std::max(worst, dv);
                    total += dv;
                }
                off += worst > 24;
            }
        }
        cairo_surface_destroy(want);
        EXPECT_LE(off, 64 * 48 / 100);  // at most 1% of the pixels noticeably off
        EXPECT_LT(total / (64 * 48 * 4), 1.5);
    }
}

namespace {

// Pixels of an A8 surface covered at alpha 128 or more.
PixelSet CoveredPixels(cairo_surface_t* s)
{
    cairo_surface_flush(s);
    PixelSet covered;
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < cairo_image_surface_get_height(s); ++y) {
        for (int x = 0; x < cairo_image_surface_get_width(s); ++x)
            if (data[y * stride + x] >= 128) covered.insert({x, y});
    }
    return covered;
}

std::size_t SymmetricDifference(const PixelSet& a, const PixelSet& b)
{
    std::size_t n = 0;
    for (const auto& p : a) n += b.count(p) ? 0 : 1;
    for (const auto& p : b) n += a.count(p) ? 0 : 1;
    return n;
}

}  // namespace

// Geometry far larger than the surface is cut to it before cairo sees it; what shows is what the whole figure
// would show. The reference draws the same figure uncut on an unbounded recording surface.
TEST(CairoDrawClipping, FiguresFarOffTheSurfaceLightTheSamePixels)
{
    CairoPen wide;
    wide.width = 40;
    CairoPen thin;
    thin.width = 3;
    struct Case {
        const char* what;
        std::function<void(CCairoDraw&)> draw;
        std::size_t tolerance;  // pixels a polygonised curve may differ by
    };
    const std::vector<Case> cases = {
        {"line across", [&](CCairoDraw& d) { d.DrawLine(-20000, -580, 20000, 660, thin); }, 0},
        {"arrow caps",
         [&](CCairoDraw& d) {
             CairoPen p = wide;
             p.startCap = LineCap::ArrowAnchor;
             p.endCap = LineCap::ReverseArrowAnchor;
             d.DrawLine(20, 30, 22, 29, p);
         },
         0},
        {"T caps",
         [&](CCairoDraw& d) {
             CairoPen p = wide;
             p.startCap = p.endCap = LineCap::TAnchor;
             d.DrawLine(10, 10, 12, 40, p);
         },
         0},
        {"square caps",
         [&](CCairoDraw& d) {
             CairoPen p = wide;
             p.endCap = LineCap::SquareAnchor;
             d.DrawLine(-300, 20, -90, 25, p);
         },
         0},
        {"round caps",
         [&](CCairoDraw& d) {
             CairoPen p = wide;
             p.width = 120;
             p.endCap = LineCap::RoundAnchor;
             d.DrawLine(-16000, 20, -14380, 25, p);
         },
         3},
        {"polygon fill",
         [&](CCairoDraw& d) {
             const DrawPoint pts[] = {{-30000, 5}, {30000, 9}, {20, 30000}, {25, -4000}};
             d.FillPolygon(pts, ArgbColor{});
         },
         0},
        {"polygon outline",
         [&](CCairoDraw& d) {
             const DrawPoint pts[] = {{-30000, 5}, {30000, 9}, {20, 30000}};
             d.DrawPolygon(pts, thin);
         },
         0},
        {"rectangles",
         [&](CCairoDraw& d) {
             d.DrawRectangle(-9000, 10, 9030, 20000, thin);
             d.FillRectangle(50, -7000, 8000, 7020, ArgbColor{});
         },
         0},
        {"ellipses",
         [&](CCairoDraw& d) {
             d.DrawEllipse(-9990, -4990, 10030, 10030, thin);
             d.FillEllipse(45, -6000, 12000, 6020, ArgbColor{});
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cairo_surface_t* direct = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 48);
        cairo_t* cr = cairo_create(direct);
        {
            CCairoDraw d(cr, false);
            c.draw(d);
        }
        cairo_destroy(cr);

        cairo_surface_t* rec = cairo_recording_surface_create(CAIRO_CONTENT_ALPHA, nullptr);
        cr = cairo_create(rec);
        {
            CCairoDraw d(cr, false);
            c.draw(d);
        }
        cairo_destroy(cr);
        cairo_surface_t* replayed = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 48);
        cr = cairo_create(replayed);
        cairo_set_source_surface(cr, rec, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);

        const PixelSet want = CoveredPixels(replayed), got = CoveredPixels(direct);
        EXPECT_FALSE(want.empty());
        EXPECT_LE(SymmetricDifference(want, got), c.tolerance);
        cairo_surface_destroy(replayed);
        cairo_surface_destroy(rec);
        cairo_surface_destroy(direct);
    }
}

// A figure covering a canvas larger than one scratch mask is rasterised in bands with the same pixels as one
// mask over the whole canvas.
TEST(CanvasStamp, BandsLightTheSamePixelsAsOneMask)
{
    constexpr int kW = 4200, kH = 4100;  // more than one band of scratch mask
    auto draw = [](cairo_t* cr) {
        CCairoDraw d(cr, false);
        CairoPen pen;
        pen.width = 31;
        d.DrawLine(10, 10, 4100, 4000, pen);
        d.FillEllipse(4000, 3900, 150, 150, ArgbColor{});
    };
    CIndexCanvas c = MakeCanvas(kW, kH);
    c.StampCairo(7, draw);

    cairo_surface_t* whole = cairo_image_surface_create(CAIRO_FORMAT_A8, kW, kH);
    cairo_t* cr = cairo_create(whole);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    draw(cr);
    cairo_destroy(cr);
    const PixelSet want = CoveredPixels(whole);
    cairo_surface_destroy(whole);
    EXPECT_GT(want.size(), 100000u);
    EXPECT_EQ(PixelsOf(c, 7), want);
}

// A pen wider than cairo's stroker copes with is drawn as the area it covers: the same pixels as cairo's own
// stroke where cairo can still draw it, mitred corner and flat ends included.
TEST(CairoDrawClipping, VeryWidePensCoverWhatTheirStrokeCovers)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> line;
    };
    const Case cases[] = {
        {"edge along", {{-2000.5, -280.5}, {2000.5, -270.5}}},
        {"mitred corner", {{-2000.5, -270.5}, {-260.5, -270.5}, {-260.5, -2000.5}}},
        {"flat end", {{-2000.5, 20.5}, {20.5, 22.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DrawPoint> run;
        for (const auto& [x, y] : c.line)
            run.push_back({static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))});
        cairo_surface_t* ours = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 48);
        cairo_t* cr = cairo_create(ours);
        {
            CCairoDraw d(cr, true);
            CairoPen pen;
            pen.width = 600;
            const std::vector<std::vector<DrawPoint>> runs{run};
            d.DrawPolylines(runs, pen);
        }
        cairo_destroy(cr);

        cairo_surface_t* theirs = cairo_image_surface_create(CAIRO_FORMAT_A8, 64, 48);
        cr = cairo_create(theirs);
        cairo_set_line_width(cr, 600);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_move_to(cr, c.line[0].first, c.line[0].second);
        for (std::size_t i = 1; i < c.line.size(); ++i) cairo_line_to(cr, c.line[i].first, c.line[i].second);
        cairo_stroke(cr);
        cairo_destroy(cr);

        const PixelSet want = CoveredPixels(theirs), got = CoveredPixels(ours);
        EXPECT_FALSE(want.empty());
        EXPECT_LT(want.size(), 64u * 48u);  // an edge of the stroke shows
        EXPECT_LE(SymmetricDifference(want, got), 2u);
        cairo_surface_destroy(theirs);
        cairo_surface_destroy(ours);
    }
}

// Coordinates at the limits of int (a hostile vector file gives them) are worked out wide: the part of a
// figure that reaches the canvas is drawn as with near coordinates, and nothing overflows on the way.
TEST(CanvasLimits, RectangleReachingIntMinAndMax)
{
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    CIndexCanvas c = MakeCanvas(10, 10);
    c.SetPen({true, 1, 1});
    c.SetBrush({true, 2});
    c.Rectangle(kMin, 2, 6, 5);  // the left edge is far away; top, right and bottom show
    PixelSet border, inside;
    for (int x = 0; x < 6; ++x) {
        border.insert({x, 2});
        border.insert({x, 4});
    }
    border.insert({5, 3});
    for (int x = 0; x < 5; ++x) inside.insert({x, 3});
    EXPECT_EQ(PixelsOf(c, 1), border);
    EXPECT_EQ(PixelsOf(c, 2), inside);

    CIndexCanvas w = MakeCanvas(10, 10);
    w.SetPen({true, 1, 1});
    w.SetBrush({true, 2});
    w.Rectangle(kMin, kMin, kMax, kMax);  // every edge far away: the interior covers the canvas
    EXPECT_EQ(PixelsOf(w, 2).size(), 100u);

    CIndexCanvas o = MakeCanvas(10, 10);
    o.SetViewportOrg({kMax, kMax});
    o.SetPen({true, 1, 1});
    o.SetBrush({false, 0});
    o.Rectangle(kMin, kMin, kMin + 5, kMin + 2);  // device (-1, -1) to (4, 1)
    const PixelSet shifted = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(PixelsOf(o, 1), shifted);
}

// Every primitive with every pairing of far coordinates and far origins: nothing overflows (the sanitizer
// build checks that), and what lies wholly off the canvas draws nothing.
TEST(CanvasLimits, EveryPrimitiveAtTheLimits)
{
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    const int far[] = {kMin, kMin + 1, -1, 0, 37, kMax - 1, kMax};
    const DrawPoint origins[] = {{0, 0}, {kMax, kMax}, {kMin, kMin}, {kMin, kMax}};
    const std::uint8_t src[4] = {9, 9, 9, 9};
    for (const DrawPoint org : origins) {
        for (const int a : far) {
            for (const int b : far) {
                SCOPED_TRACE(std::to_string(org.x) + "," + std::to_string(org.y) + " " + std::to_string(a) + " " +
                             std::to_string(b));
                for (const int penWidth : {1, 3}) {
                    CIndexCanvas c = MakeCanvas(8, 8);
                    c.SetViewportOrg(org);
                    c.SetPen({true, penWidth, 1});
                    c.SetBrush({true, 2});
                    c.SetFont({"Arial", -12});
                    c.SetTextColor(3);
                    c.SetBkMode(BackgroundMode::Opaque);
                    c.Rectangle(a, b, b, a);
                    c.Rectangle(a, a, b, b);
                    c.Ellipse(a, b, b, a);
                    c.Ellipse(a, a, b, b);
                    c.MoveTo(a, b);
                    c.LineTo(b, a);
                    const DrawPoint pts[] = {{a, a}, {b, a}, {b, b}, {a, b}};
                    c.Polyline(pts);
                    c.Polygon(pts);
                    c.FillSolidRect({a, b, b, a}, 4);
                    c.SetPixel(a, b, 5);
                    c.SetIndexes(a, b, 2, 2, src, 2);
                    c.StretchIndexes({a, b, b, a}, src, 2, 2, 2);
                    c.TextOut(a, b, "Wg");
                    (void)c.GetPixel(a, b);
                    // Device coordinates; a wide pen or a text reaches a little past its points.
                    auto off = [&](std::int32_t o) {
                        return static_cast<std::int64_t>(o) + std::min(a, b) >= 10 ||
                               static_cast<std::int64_t>(o) + std::max(a, b) < -64;
                    };
                    const bool offCanvas = off(org.x) || off(org.y);
                    if (offCanvas) {
                        EXPECT_EQ(PixelsOf(c, 0).size(), 64u);
                    }
                }
            }
        }
    }
}
