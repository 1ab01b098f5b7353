// The vector-set renderer on a cairo image surface (smoothing off: exact pixels) and on the index canvas:
// widths and sizes, arrows and their caps, rectangles, polygons broken at points without a position,
// point marks, labels, city colours, translucency, and two threads drawing one set.
#include "render/VecRender.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Canvas.h"
#include "render/Palette.h"
#include "render/VecSet.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"

// fontconfig keeps part of the configuration it parses at initialisation beyond reach until FcFini, which
// a process sharing fontconfig with other libraries cannot call.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

VEC_COLORS Colors()
{
    VEC_COLORS c;
    for (int i = 0; i < 16; ++i) c.reserved[static_cast<std::size_t>(i)] = GetReservedColor(i);
    c.outOfRange = GetReservedColor(14);
    return c;
}

class Surface {
public:
    Surface(int w, int h) : m_w(w), m_h(h)
    {
        m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        m_cr = cairo_create(m_surface);
    }
    ~Surface()
    {
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    cairo_t* cr() { return m_cr; }
    std::uint32_t Pixel(int x, int y)
    {
        cairo_surface_flush(m_surface);
        const unsigned char* d = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        return *reinterpret_cast<const std::uint32_t*>(d + y * stride + x * 4);
    }
    bool Painted(int x, int y) { return x >= 0 && y >= 0 && x < m_w && y < m_h && (Pixel(x, y) >> 24) != 0; }
    // The painted pixels as rows of '#' and '.'.
    std::string Picture(int x0, int y0, int x1, int y1)
    {
        std::string s;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) s += Painted(x, y) ? '#' : '.';
            s += '\n';
        }
        return s;
    }
    int CountPainted()
    {
        int n = 0;
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) n += Painted(x, y) ? 1 : 0;
        return n;
    }
    std::vector<std::uint32_t> All()
    {
        std::vector<std::uint32_t> v;
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x) v.push_back(Pixel(x, y));
        return v;
    }

private:
    int m_w, m_h;
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

void Read(VECTOR_SET& set, const std::string& text) { ASSERT_EQ(ReadVecText(set, text, "t.vec", Colors()), 0); }

std::string DrawPicture(const std::string& vec, int w, int h, double zoom = 1.0)
{
    VECTOR_SET set;
    Read(set, vec);
    Surface s(w, h);
    EXPECT_EQ(DrawVectorSet(s.cr(), nullptr, 0, zoom, nullptr, set), 0);
    return s.Picture(0, 0, w, h);
}

}  // namespace

TEST(VecRenderSizes, WidthsAndMarkSizes)
{
    struct CASE {
        int width;
        int adaptive;
        double zoom;
        float w;
        int n;
    };
    const CASE cases[] = {
        {2, 1, 1.0, 2.0f, 0},    {2, 1, 4.0, 2.0f, 0},    {2, 1, 0.25, 1.0f, 0},     {2, 0, 4.0, 8.0f, 8},
        {0, 1, 6.0, 2.0f, 0},    {0, 1, 7.0, 3.0f, 0},    {0, 1, 4.9, 1.0f, 0},      {12, 1, 0.5, 6.0f, 0},
        {12, 1, 1.0, 12.0f, 12}, {12, 1, 3.0, 12.0f, 20}, {12, 1, 0.875, 10.5f, 11}, {3, 0, 2.5, 7.5f, 8},
        {3, 0, 0.1, 0.3f, 0},
    };
    for (const CASE& c : cases) {
        VEC_OBJECT o;
        o.width = c.width;
        o.isWidthAdaptive = c.adaptive;
        EXPECT_FLOAT_EQ(VecLineWidth(o, c.zoom), c.w) << c.width << " " << c.adaptive << " " << c.zoom;
        EXPECT_EQ(VecMarkSize(o, c.zoom), c.n) << c.width << " " << c.adaptive << " " << c.zoom;
    }
}

TEST(VecRenderPixels, HorizontalArrowWithoutCaps)
{
    const std::string pic =
        DrawPicture("TYPE = VECTOR XY = (2,2 9,2) START_CAP = NO_ANCHOR END_CAP = NO_ANCHOR\n", 12, 5);
    EXPECT_EQ(pic,
              "............\n"
              "............\n"
              "..########..\n"
              "............\n"
              "............\n");
}

TEST(VecRenderPixels, RectangleOutlineFillAndCornerOrder)
{
    const std::string outline = DrawPicture("TYPE = RECT XY = (2,1 7,4) IS_FILLED = FALSE\n", 10, 7);
    EXPECT_EQ(outline,
              "..........\n"
              "..######..\n"
              "..#....#..\n"
              "..#....#..\n"
              "..######..\n"
              "..........\n"
              "..........\n");
    // From the lower-right corner to the upper-left: the same rectangle.
    EXPECT_EQ(DrawPicture("TYPE = RECT XY = (7,4 2,1) IS_FILLED = FALSE\n", 10, 7), outline);
    EXPECT_EQ(DrawPicture("TYPE = RECT XY = (2,1 7,4)\n", 10, 7),
              "..........\n"
              "..#####...\n"
              "..#####...\n"
              "..#####...\n"
              "..........\n"
              "..........\n"
              "..........\n");
}

TEST(VecRenderPixels, PointShapes)
{
    // WIDTH 12 at zoom 1: a 12-pixel mark at (x0 - 6, y0 - 6).
    const std::string square = DrawPicture("TYPE = POINT XY = (10,10) WIDTH = 12 POINT_SHAPE = SQUARE\n", 24, 24);
    Surface s(24, 24);
    VECTOR_SET set;
    Read(set, "TYPE = POINT XY = (10,10) WIDTH = 12 POINT_SHAPE = SQUARE\n");
    DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, set);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) EXPECT_EQ(s.Painted(x, y), x >= 4 && x < 16 && y >= 4 && y < 16) << x << "," << y;

    const std::string round = DrawPicture("TYPE = POINT XY = (10,10) WIDTH = 12\n", 24, 24);
    EXPECT_NE(round, square);
    EXPECT_EQ(round.substr(10 * 25, 25), "....############........\n");  // row 10 spans the box
    EXPECT_EQ(round[4 * 25 + 4], '.');                                   // the box's corner stays free
    // Too small at this zoom: nothing at all; NONE: no mark.
    const std::string empty = DrawPicture("", 24, 24);
    EXPECT_EQ(DrawPicture("TYPE = POINT XY = (20,20) WIDTH = 12 LEGEND = X\n", 24, 24, 0.5), empty);
    EXPECT_EQ(DrawPicture("TYPE = POINT XY = (10,10) WIDTH = 12 POINT_SHAPE = NONE\n", 24, 24), empty);
}

// The caps lie at their ends: an arrow head spreads across the line at the end only, a T bar stands
// across it, round and square anchors cover both sides of the line's end.
TEST(VecRenderPixels, CapsAtTheirEnds)
{
    auto columnSpan = [](Surface& s, int x) {
        int n = 0;
        for (int y = 0; y < 40; ++y) n += s.Painted(x, y) ? 1 : 0;
        return n;
    };
    // Painted pixels in the columns 2 px beyond the start (x = 8), 2 px inside it (12), 2 px inside the
    // end (28) and 2 px beyond it (32). With w = 1, f = 3.
    struct CASE {
        const char* caps;
        int counts[4];
    };
    const CASE cases[] = {
        {"START_CAP = NO_ANCHOR END_CAP = NO_ANCHOR", {0, 1, 1, 0}},
        {"START_CAP = NO_ANCHOR END_CAP = ARROW_ANCHOR", {0, 1, 3, 0}},
        {"START_CAP = ARROW_ANCHOR END_CAP = NO_ANCHOR", {2, 1, 1, 0}},
        {"START_CAP = REVERSE_ARROW_ANCHOR END_CAP = NO_ANCHOR", {0, 3, 1, 0}},
        {"START_CAP = NO_ANCHOR END_CAP = REVERSE_ARROW_ANCHOR", {0, 1, 1, 2}},
        {"START_CAP = T_ANCHOR END_CAP = T_ANCHOR", {0, 1, 1, 0}},
    };
    for (const CASE& c : cases) {
        VECTOR_SET set;
        Read(set, std::string("TYPE = VECTOR XY = (10,20 30,20) ") + c.caps + "\n");
        Surface s(40, 40);
        DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, set);
        const int columns[4] = {8, 12, 28, 32};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(columnSpan(s, columns[k]), c.counts[k]) << c.caps << " x=" << columns[k] << "\n"
                                                              << s.Picture(0, 10, 40, 30);
    }
    // T bars: 2f = 6 pixels across at each end; nothing beyond the ends.
    VECTOR_SET t;
    Read(t, "TYPE = VECTOR XY = (10,20 30,20) START_CAP = T_ANCHOR END_CAP = T_ANCHOR\n");
    Surface s(40, 40);
    DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, t);
    EXPECT_GE(columnSpan(s, 10), 6);
    EXPECT_GE(columnSpan(s, 30), 6);
    EXPECT_EQ(columnSpan(s, 32), 0);
    // Square and round anchors cover the end point's surroundings on both sides.
    for (const char* cap : {"SQUARE_ANCHOR", "ROUND_ANCHOR"}) {
        VECTOR_SET q;
        Read(q, std::string("TYPE = VECTOR XY = (10,20 30,20) START_CAP = NO_ANCHOR END_CAP = ") + cap + "\n");
        Surface sq(40, 40);
        DrawVectorSet(sq.cr(), nullptr, 0, 1.0, nullptr, q);
        EXPECT_TRUE(sq.Painted(31, 20) && sq.Painted(30, 19) && sq.Painted(30, 21)) << cap;
        EXPECT_FALSE(sq.Painted(10, 19)) << cap;
    }
}

// Objects with fewer screen points than their type needs draw nothing.
TEST(VecRenderPixels, TooFewPointsDrawNothing)
{
    Surface s(20, 20);
    VECTOR_SET set;
    VEC_OBJECT o = FreshVecObject(Colors());
    o.type = VEC_TYPE_RECT;
    o.xyPoints = {POINT{5, 5}};
    set.objects.push_back(o);
    o.type = VEC_TYPE_POLYLINE;
    set.objects.push_back(o);
    o.isFilled = 0;
    set.objects.push_back(o);
    o.type = VEC_TYPE_VECTOR;
    set.objects.push_back(o);
    o.type = VEC_TYPE_POLYLINE;
    o.isFilled = 1;
    o.xyPoints = {POINT{5, 5}, POINT{12, 9}};  // no area
    set.objects.push_back(o);
    EXPECT_EQ(DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, set), 0);
    EXPECT_EQ(s.CountPainted(), 0);
}

TEST(VecRenderPixels, UnfilledPolylineIsAClosedOutline)
{
    const std::string tri = DrawPicture("TYPE = POLYLINE XY = (1,1 7,1 1,7) IS_FILLED = FALSE\n", 9, 9);
    EXPECT_EQ(tri,
              ".........\n"
              ".#######.\n"
              ".#....#..\n"
              ".#...#...\n"
              ".#..#....\n"
              ".###.....\n"
              ".##......\n"
              ".#.......\n"
              ".........\n");
}

// A point without a position breaks the outline: its neighbours are not joined to it or to the corner.
TEST(VecRenderPixels, PointsWithoutAPositionBreakTheLine)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.projection = 1;
    spec.width = 100;
    spec.height = 60;
    spec.latSouth = 40.0;
    spec.lonWest = 120.0;
    std::unique_ptr<CBaseGeoCoord> geo = MakeStationGeoCoord(spec);
    ASSERT_TRUE(geo);
    auto lonlat = [&](int x, int y) {
        double ll[2];
        geo->PixelToGeo(ll, x, y);
        return std::to_string(ll[0]) + "," + std::to_string(ll[1]);
    };
    // A (10,10) -> B (40,10) -> pole -> C (40,40) -> D (10,40), closed back to A.
    const std::string line = "TYPE = POLYLINE IS_FILLED = FALSE GEO = (" + lonlat(10, 10) + " " + lonlat(40, 10) +
                             " 130,90 " + lonlat(40, 40) + " " + lonlat(10, 40) + ")\n";
    VECTOR_SET set;
    Read(set, line);
    Surface s(100, 60);
    ASSERT_EQ(DrawVectorSet(s.cr(), geo.get(), 0, 1.0, nullptr, set), 0);
    EXPECT_TRUE(s.Painted(25, 10));   // A-B
    EXPECT_TRUE(s.Painted(25, 40));   // C-D
    EXPECT_TRUE(s.Painted(10, 25));   // D-A, the closing side
    EXPECT_FALSE(s.Painted(40, 25));  // B-C runs through the point without a position
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_FALSE(s.Painted(x, y)) << x << "," << y;
    // Filled: the area of the points that have a position.
    set.objects[0].isFilled = 1;
    Surface f(100, 60);
    ASSERT_EQ(DrawVectorSet(f.cr(), geo.get(), 0, 1.0, nullptr, set), 0);
    EXPECT_TRUE(f.Painted(25, 25));
    EXPECT_FALSE(f.Painted(2, 2));
    // A rectangle with a corner without a position draws nothing.
    VECTOR_SET r;
    Read(r, "TYPE = RECT IS_FILLED = FALSE GEO = (" + lonlat(10, 10) + " 130,90)\n");
    Surface sr(100, 60);
    ASSERT_EQ(DrawVectorSet(sr.cr(), geo.get(), 0, 1.0, nullptr, r), 0);
    EXPECT_EQ(sr.CountPainted(), 0);
}

TEST(VecRenderPixels, LabelsSitInTheirPlaceBesideTheMark)
{
    // WIDTH 12: the label in a 12-pixel font; s = 6. BR: top-left at (x0 + 6, y0 + 6); TL: bottom-right at
    // (x0 - 6, y0 - 6).
    struct CASE {
        const char* pos;
        int x0, y0, x1, y1;  // the box the text must lie in
    };
    const CASE cases[] = {{"BR", 46, 46, 120, 70}, {"TL", 0, 20, 34, 34}, {"R", 46, 33, 120, 48}};
    for (const CASE& c : cases) {
        VECTOR_SET set;
        Read(set,
             std::string("TYPE = POINT XY = (40,40) WIDTH = 12 POINT_SHAPE = NONE LEGEND = \"Moscow\" LEGEND_POS = ") +
                 c.pos + "\n");
        Surface s(120, 80);
        ASSERT_EQ(DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, set), 0);
        int inside = 0, outside = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                if (!s.Painted(x, y)) continue;
                if (x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1)
                    ++inside;
                else
                    ++outside;
            }
        EXPECT_GT(inside, 20) << c.pos;
        EXPECT_EQ(outside, 0) << c.pos << "\n" << s.Picture(0, 0, 120, 80);
    }
    // The label's text is cp1251: the same text as its UTF-8 reading is drawn, not mojibake.
    VECTOR_SET cyr;
    Read(cyr, "TYPE = POINT XY = (10,10) WIDTH = 12 POINT_SHAPE = NONE LEGEND = \"\xCC\xEE\xF1\xEA\xE2\xE0\"\n");
    Surface s(120, 80);
    DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, cyr);
    EXPECT_GT(s.CountPainted(), 20);
}

TEST(VecRenderColours, CitiesTakeTheirCountrysColourAndKeepIt)
{
    VECTOR_SET set;
    Read(set,
         "TYPE = POINT XY = (10,10) WIDTH = 12 NATION = JP COLOR = 3 POINT_SHAPE = SQUARE\n"
         "TYPE = POINT XY = (30,10) WIDTH = 12 COLOR = 3 POINT_SHAPE = SQUARE\n"
         "TYPE = POINT XY = (50,10) WIDTH = 12 NATION = KP COLOR = 3 POINT_SHAPE = SQUARE\n");
    VEC_DRAW_SETTINGS settings;
    settings.citiesColorNum = {10, 5, 10, 10, 99};  // JP 5; KP out of range: its default, 10
    Surface s(60, 20);
    ASSERT_EQ(DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, set, settings), 0);
    EXPECT_EQ(set.objects[0].color, GetReservedColor(5));
    EXPECT_EQ(set.objects[1].color, GetReservedColor(3));
    EXPECT_EQ(set.objects[2].color, GetReservedColor(10));
    auto argb = [](COLORREF c) { return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); };
    EXPECT_EQ(s.Pixel(10, 10), argb(GetReservedColor(5)));
    EXPECT_EQ(s.Pixel(30, 10), argb(GetReservedColor(3)));
    // A later change of the setting takes effect at the next drawing.
    settings.citiesColorNum[1] = 7;
    DrawVectorSet(s.cr(), nullptr, 0, 1.0, nullptr, set, settings);
    EXPECT_EQ(set.objects[0].color, GetReservedColor(7));
}

TEST(VecRenderColours, TranslucentOnlyWithSmoothing)
{
    VECTOR_SET set;
    Read(set, "TYPE = RECT XY = (2,2 12,12) COLOR = 10\n");
    Surface smooth(16, 16), sharp(16, 16);
    DrawVectorSet(smooth.cr(), nullptr, 1, 1.0, nullptr, set);
    DrawVectorSet(sharp.cr(), nullptr, 0, 1.0, nullptr, set);
    EXPECT_EQ(smooth.Pixel(6, 6) >> 24, 0xC0u);
    EXPECT_EQ(sharp.Pixel(6, 6) >> 24, 0xFFu);
}

TEST(VecRenderSettings, ArrowsFromPixelsWithoutDataFollowTheSetting)
{
    VECTOR_SET set;
    Read(set, "TYPE = VECTOR XY = (2,5 15,5)\n");
    ASSERT_EQ(ProjectVectorSet(set, nullptr, nullptr, 1.0), 0);
    set.objects[0].unsignificant = 1;
    VEC_DRAW_SETTINGS settings;
    Surface on(20, 10), off(20, 10);
    DrawVectorSet(on.cr(), nullptr, 0, 1.0, nullptr, set, settings);
    settings.drawVectorsFromUnsignificantPixels = 0;
    DrawVectorSet(off.cr(), nullptr, 0, 1.0, nullptr, set, settings);
    EXPECT_GT(on.CountPainted(), 10);
    EXPECT_EQ(off.CountPainted(), 0);
}

// On the index canvas every object takes the palette entry of its colour; the viewport origin and the
// clip apply.
TEST(VecRenderCanvas, ObjectsStampTheirColoursEntry)
{
    pelisk::CIndexCanvas canvas;
    ASSERT_TRUE(canvas.Create(40, 20));
    for (int i = 0; i < 16; ++i) {
        const COLORREF c = GetReservedColor(i);
        canvas.Palette()[static_cast<std::size_t>(240 + i)] =
            pelisk::PaletteRgb{std::uint8_t(c & 0xFF), std::uint8_t((c >> 8) & 0xFF), std::uint8_t((c >> 16) & 0xFF)};
    }
    VECTOR_SET set;
    Read(set,
         "TYPE = RECT XY = (2,2 6,6) COLOR = 3\n"
         "TYPE = RECT XY = (10,2 14,6) COLOR = 9\n"
         "TYPE = VECTOR XY = (2,10 30,10) COLOR = 12 START_CAP = NO_ANCHOR END_CAP = NO_ANCHOR\n");
    canvas.SetViewportOrg({1, 2});
    canvas.SetClipRect({0, 0, 25, 20});
    ASSERT_EQ(DrawVectorSet(canvas, nullptr, 1.0, nullptr, set), 0);
    // Device pixels: logical + (1, 2).
    auto at = [&](int x, int y) { return int(canvas.Row(y)[x]); };
    const int i3 = canvas.ExactIndexOf(GetReservedColor(3)), i9 = canvas.ExactIndexOf(GetReservedColor(9)),
              i12 = canvas.ExactIndexOf(GetReservedColor(12));
    EXPECT_EQ(at(3, 4), i3);
    EXPECT_EQ(at(6, 7), i3);
    EXPECT_EQ(at(7, 7), 0);
    EXPECT_EQ(at(6, 8), 0);
    EXPECT_EQ(at(2, 4), 0);
    EXPECT_EQ(at(11, 4), i9);
    EXPECT_EQ(at(14, 7), i9);
    EXPECT_EQ(at(3, 12), i12);
    EXPECT_EQ(at(24, 12), i12);
    EXPECT_EQ(at(25, 12), 0);  // clipped
    EXPECT_EQ(at(3, 11), 0);
    EXPECT_EQ(at(3, 13), 0);
}

// The view's repaint and a saving worker draw the same set at their own zooms: each drawing sees the set
// projected at its zoom and gives the picture a single thread gives.
TEST(VecRenderThreads, TwoThreadsDrawOneSet)
{
    VECTOR_SET set;
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "TYPE = POLYLINE IS_FILLED = FALSE XY = (" + std::to_string(i) + ",1 " + std::to_string(60 - i) +
                ",30 " + std::to_string(i / 2) + ",50)\n";
        text += "TYPE = POINT WIDTH = 12 NATION = JP XY = (" + std::to_string(i + 3) + ",20) LEGEND = \"A\"\n";
    }
    Read(set, text);
    auto picture = [&](double zoom) {
        Surface s(160, 120);
        EXPECT_EQ(DrawVectorSet(s.cr(), nullptr, 0, zoom, nullptr, set), 0);
        return s.All();
    };
    const std::vector<std::uint32_t> one = picture(1.0), two = picture(2.0);
    std::atomic<int> mismatches{0};
    auto worker = [&](double zoom, const std::vector<std::uint32_t>& expected) {
        for (int k = 0; k < 60; ++k) {
            if (picture(zoom) != expected) ++mismatches;
        }
    };
    std::thread a(worker, 1.0, std::cref(one));
    std::thread b(worker, 2.0, std::cref(two));
    std::thread c([&] {
        for (int k = 0; k < 200; ++k) SetCityVisibility(set, NATION_CN, k % 2);
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(mismatches.load(), 0);
}
