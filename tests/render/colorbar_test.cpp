// The colour bar: layout numbers, tick values and labels, titles, and the pixels DrawColorBar paints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Cp1251.h"
#include "platform/Font.h"
#include "render/ColorBar.h"
#include "render/Palette.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

// fontconfig keeps its configuration for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using pelisk::CIndexCanvas;

constexpr std::uint8_t kBlack = RESERVED_COLOR_FIRST_ENTRY + 0;  // reserved colour 0 is black
constexpr std::uint8_t kWhite = RESERVED_COLOR_FIRST_ENTRY + 8;  // reserved colour 8 is white
// Drawing must leave every pixel of this index in place, which is how the draw tests show that the
// bar and its texts stay out of the image part.
constexpr std::uint8_t kImage = RESERVED_COLOR_FIRST_ENTRY + 5;  // marks the image part

// Builds a RECT in left, top, right, bottom order so a table row can give one inline; right and
// bottom are one past the last pixel, as CountIn and the layout widths treat them.
RECT Rect(int l, int t, int r, int b)
{
    RECT x;
    x.left = l;
    x.top = t;
    x.right = r;
    x.bottom = b;
    return x;
}

// Checks the four edges one by one so a failure shows which edge differs, labelled with the case
// name.
void ExpectRect(const RECT& got, const RECT& want, const std::string& what)
{
    EXPECT_EQ(got.left, want.left) << what;
    EXPECT_EQ(got.top, want.top) << what;
    EXPECT_EQ(got.right, want.right) << what;
    EXPECT_EQ(got.bottom, want.bottom) << what;
}

// A size of 0 picks the height from the larger side of the image, and a non-zero size passes
// through unchanged: below 560 gives 12, from 560 to 1120 the side divided by 40 (1000 gives 25,
// 1120 gives 28), then 36 up to 1920, 48 up to 2880 and 72 above.
TEST(ColorBarLayout, AutoFontHeight)
{
    const struct {
        int size, w, h, want;
    } cases[] = {{0, 0, 0, 12},      {0, 559, 100, 12},    {0, 100, 560, 14}, {0, 1000, 800, 25},  {0, 1120, 1, 28},
                 {0, 1121, 1, 36},   {0, 1, 1920, 36},     {0, 1921, 1, 48},  {0, 2880, 2880, 48}, {0, 2881, 1, 72},
                 {0, 100000, 1, 72}, {20, 5000, 5000, 20}, {72, 1, 1, 72}};
    for (const auto& c : cases) {
        EXPECT_EQ(AutoFontHeight(c.size, c.w, c.h), c.want) << c.size << " " << c.w << "x" << c.h;
    }
}

// In the first row, 240 indexes over the 800-pixel side give cells of trunc(800 / 240) = 3 and a
// 720-pixel bar. The thickness is a tenth of that, 72, the label width is five font heights, 125,
// and the gap is half a font height, 12.
TEST(ColorBarLayout, TableOfOutputs)
{
    const struct {
        const char* name;
        int put, only, right, font;
        RECT source;
        double scale;
        int low, high;
        RECT canvas;
        COLOR_BAR_LAYOUT layout;  // barWidth, barHeight, area, cell, thickness, labelWidth, font, gap
    } cases[] = {
        {"vertical 1000x800",
         1,
         0,
         1,
         0,
         Rect(0, 0, 1000, 800),
         1.0,
         0,
         239,
         Rect(0, 0, 1281, 800),
         {72, 720, Rect(1000, 0, 1281, 770), 3, 72, 125, 25, 12}},
        {"horizontal 1000x800",
         1,
         0,
         0,
         0,
         Rect(0, 0, 1000, 800),
         1.0,
         0,
         239,
         Rect(0, 0, 1210, 1029),
         {960, 96, Rect(0, 800, 1210, 1029), 4, 96, 125, 25, 12}},
        {"vertical 200 high",
         1,
         0,
         1,
         0,
         Rect(0, 0, 300, 200),
         1.0,
         0,
         239,
         Rect(0, 0, 300 + 48 + 60 + 6, 264),
         {24, 240, Rect(300, 0, 414, 264), 1, 24, 60, 12, 6}},
        {"bar only vertical",
         1,
         1,
         1,
         0,
         Rect(0, 0, 1000, 800),
         1.0,
         0,
         239,
         Rect(0, 0, 114, 264),
         {24, 240, Rect(0, 0, 114, 264), 1, 24, 60, 12, 6}},
        {"bar only horizontal",
         1,
         1,
         0,
         0,
         Rect(0, 0, 1000, 800),
         1.0,
         0,
         239,
         Rect(0, 0, 360, 66),
         {240, 24, Rect(0, 0, 360, 66), 1, 24, 60, 12, 6}},
        // A region at scale 2: 100 x 50 pixels become 200 x 100; 11 indexes in cells of 9.
        {"region scale 2, 11 indexes",
         1,
         0,
         1,
         16,
         Rect(10, 20, 110, 70),
         2.0,
         100,
         110,
         Rect(0, 0, 200 + 2 * 9 + 80 + 8, 131),
         {9, 99, Rect(200, 0, 306, 131), 9, 9, 80, 16, 8}},
        // Scale 0.25 of 1001 x 1001: 250 x 250; the bounds are clamped to 0..255 first.
        {"quarter scale, clamped bounds",
         1,
         0,
         0,
         0,
         Rect(0, 0, 1001, 1001),
         0.25,
         -5,
         300,
         Rect(0, 0, 376, 318),
         {256, 25, Rect(0, 250, 376, 318), 1, 25, 60, 12, 6}},
        {"no bar", 0, 0, 1, 0, Rect(0, 0, 640, 480), 1.0, 0, 239, Rect(0, 0, 640, 480), {}},
    };
    // A vertical area is twice the thickness plus gap and label width across (281 = 2 x 72 + 12 +
    // 125) and the bar plus two font heights along (770 = 720 + 2 x 25). A horizontal one is the
    // bar plus two label widths wide and twice the thickness plus gap and font high. The canvas
    // adds the area on the bar's side and takes the larger size in the other direction.
    for (const auto& c : cases) {
        RECT canvas;
        COLOR_BAR_LAYOUT layout;
        // Where a side is shorter than the count of indexes the cell stays 1 (200 / 240 in the
        // third row), and a bar-only layout puts the area at the origin so the canvas is the area
        // alone.
        ASSERT_TRUE(LayoutColorBar(c.put, c.only, c.right, c.font, c.source, c.scale, c.low, c.high, canvas, layout))
            << c.name;
        ExpectRect(canvas, c.canvas, c.name);
        EXPECT_EQ(layout.barWidth, c.layout.barWidth) << c.name;
        EXPECT_EQ(layout.barHeight, c.layout.barHeight) << c.name;
        ExpectRect(layout.area, c.layout.area, c.name);
        EXPECT_EQ(layout.cellSize, c.layout.cellSize) << c.name;
        EXPECT_EQ(layout.thickness, c.layout.thickness) << c.name;
        EXPECT_EQ(layout.labelWidth, c.layout.labelWidth) << c.name;
        EXPECT_EQ(layout.fontHeight, c.layout.fontHeight) << c.name;
        EXPECT_EQ(layout.gap, c.layout.gap) << c.name;
    }
    // The bar rectangles of the two worked examples.
    RECT canvas;
    COLOR_BAR_LAYOUT layout;
    ASSERT_TRUE(LayoutColorBar(1, 0, 1, 0, Rect(0, 0, 1000, 800), 1.0, 0, 239, canvas, layout));
    // The vertical bar starts one thickness right of the image, at 1000 + 72, leaving a column for
    // the title, and one font height down, at 25.
    ExpectRect(ColorBarRect(layout, true), Rect(1072, 25, 1144, 745), "vertical bar");
    ASSERT_TRUE(LayoutColorBar(1, 0, 0, 0, Rect(0, 0, 1000, 800), 1.0, 0, 239, canvas, layout));
    // The horizontal bar starts one label width in, at 125, and one thickness below the image, at
    // 800 + 96.
    ExpectRect(ColorBarRect(layout, false), Rect(125, 896, 1085, 992), "horizontal bar");
}

// Each row fails for its own reason: no width, right before left, a scale of zero or NaN, a size
// that rounds to nothing (3 x 0.25 is 0.75), an output wider than 32 bits hold, a bar area that
// pushes the canvas past that limit, and bar only without a bar.
TEST(ColorBarLayout, UnusableSizesFail)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        int put, only;
        RECT source;
        double scale;
    } cases[] = {
        {"empty source", 1, 0, Rect(5, 5, 5, 10), 1.0},
        {"reversed source", 0, 0, Rect(10, 0, 5, 10), 1.0},
        {"zero scale", 1, 0, Rect(0, 0, 10, 10), 0.0},
        {"NaN scale", 1, 0, Rect(0, 0, 10, 10), nan},
        {"scaled to nothing", 0, 0, Rect(0, 0, 3, 3), 0.25},
        {"beyond 32 bits", 0, 0, Rect(0, 0, 2000000000, 10), 4.0},
        {"bar beyond 32 bits", 1, 0, Rect(0, 0, 2147483500, 10), 1.0},
        {"bar only without bar", 0, 1, Rect(0, 0, 10, 10), 1.0},
    };
    for (const auto& c : cases) {
        RECT canvas;
        COLOR_BAR_LAYOUT layout;
        EXPECT_FALSE(LayoutColorBar(c.put, c.only, 1, 0, c.source, c.scale, 0, 239, canvas, layout)) << c.name;
    }
    // Colour bar only needs no image size at all.
    RECT canvas;
    COLOR_BAR_LAYOUT layout;
    // With bar only set, the empty source and zero scale that fail above are accepted, since no
    // image is laid out.
    EXPECT_TRUE(LayoutColorBar(1, 1, 1, 0, Rect(0, 0, 0, 0), 0.0, 0, 239, canvas, layout));
}

// The rows fix the tick choice by example: linear ticks are round multiples inside the levels, and
// a multiple equal to a level is dropped unless the step is the smallest. Equal levels give the
// level itself and a NaN level gives none, while logarithmic ticks are powers of ten strictly
// inside the levels.
TEST(ColorBarTicks, LinearAndLogarithmicValues)
{
    const struct {
        double low, high;
        int eq;
        std::vector<double> want;
    } cases[] = {
        {-37, 62, EQ_TYPE_LINEAR, {0, 50}},
        {0, 100, EQ_TYPE_LINEAR, {50}},  // multiples on the levels are dropped
        {3, 98, EQ_TYPE_LINEAR, {50}},
        {-1, 1, EQ_TYPE_LINEAR, {-0.5, 0, 0.5}},
        {0, 0.005, EQ_TYPE_LINEAR, {0, 0.001, 0.002, 0.003, 0.004, 0.005}},  // smallest step: nothing dropped
        {10, 10, EQ_TYPE_LINEAR, {10}},
        {0.2, 3.9, EQ_TYPE_LINEAR, {1, 2, 3}},
        {0.2, 3.4, EQ_TYPE_LINEAR, {0.5, 1, 1.5, 2, 2.5, 3}},
        {-20, 35, EQ_TYPE_LINEAR, {-10, 0, 10, 20, 30}},
        {0, 699999, EQ_TYPE_LINEAR, {100000, 200000, 300000, 400000, 500000, 600000}},
        {0, 700000, EQ_TYPE_LINEAR, {}},  // no step gives fewer than 8
        {0.5, 5000, EQ_TYPE_LOG, {1, 10, 100, 1000}},
        {1, 10, EQ_TYPE_LOG, {}},                                              // strictly between
        {1e-20, 1e20, EQ_TYPE_LOG, {1e-2, 1e-1, 1, 10, 100, 1000, 1e4, 1e5}},  // the highest eight
        {1e5, 1e9, EQ_TYPE_LOG, {}},
        {std::nan(""), 5, EQ_TYPE_LINEAR, {}},
    };
    for (const auto& c : cases) {
        const std::vector<double> got = ComputeColorBarTicks(c.low, c.high, c.eq);
        ASSERT_EQ(got.size(), c.want.size()) << c.low << ".." << c.high << " type " << c.eq;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The tolerance scales with the wanted value and adds a small absolute part so a
            // wanted 0 still has a margin.
            EXPECT_NEAR(got[i], c.want[i], std::fabs(c.want[i]) * 1e-9 + 1e-12) << c.low << ".." << c.high;
            // A zero tick must be +0, because FormatColorBarLabel prints -0.0 as -0.00, as the
            // label table below shows.
            if (c.want[i] == 0) {
                EXPECT_FALSE(std::signbit(got[i]));
            }
        }
    }
}

TEST(ColorBarTicks, LabelsAndTitles)
{
    const struct {
        double v;
        bool first;
        const char* want;
    } labels[] = {
        {-37, true, " -37.00"},    {0, false, " 0.00"},
        {50, false, " 50.00"},     {62, false, " 62.00"},
        {-5, false, "-5.00"},      {5, true, " 5.00"},
        {12.345, false, " 12.35"}, {0.125, false, " 0.12"},  // an exact binary tie goes to even
        {-0.0, false, "-0.00"},    {-0.0, true, " -0.00"},
        {1e-5, false, " 0.00"},    {123456.789, true, " 123456.79"},
    };
    for (const auto& c : labels) {
        char want[64];
        // Each label is checked against printf's own output for the format and against the
        // literal. The first label gets a literal space before the number, and the others use the
        // space flag, which puts a space before a positive value and only the minus sign before a
        // negative one.
        std::snprintf(want, sizeof want, c.first ? " %3.2lf" : "% 3.2lf", c.v);
        EXPECT_EQ(FormatColorBarLabel(c.v, c.first), want) << c.v;
        EXPECT_EQ(FormatColorBarLabel(c.v, c.first), c.want);
    }

    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    // The escape and the C are split into two literals because C is a hex digit and would
    // otherwise be read into the escape.
    spec.unitsText =
        "\xB0"
        "C";
    std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    std::unique_ptr<CNOAADataFile> file(CreateDataFile(spec.kind));
    ASSERT_EQ(file->LoadFromMemory(bytes.data(), bytes.size(), "t.dat"), DATA_FILE_OK);
    // The file keeps its units in CP1251, so the expected geo title is that text converted to
    // UTF-8.
    const std::string units = pelisk::Cp1251ToUtf8(file->m_szUnits);
    // Only geo units with a calibrated file take the file's units; otherwise geo falls back to the
    // bracketed name. Raw and quantile units have fixed titles, and an unknown code such as 7
    // gives an empty title.
    const struct {
        int units;
        bool calibrated, hasFile;
        std::string want;
    } titles[] = {{LEVEL_UNITS_GEO, true, true, units},         {LEVEL_UNITS_GEO, false, true, "( GEO )"},
                  {LEVEL_UNITS_GEO, true, false, "( GEO )"},    {LEVEL_UNITS_RAW, true, true, "( RAW )"},
                  {LEVEL_UNITS_QUANTILE, true, true, "( Q% )"}, {7, true, true, ""}};
    for (const auto& t : titles) {
        // All rows share one loaded file, so its calibration flag is set per row before the title
        // is asked for.
        file->m_bCalibrated = t.calibrated;
        SAVE_RASTER_PARAMS p;
        p.levelUnits = t.units;
        p.dataFile = t.hasFile ? file.get() : nullptr;
        EXPECT_EQ(ColorBarTitle(p), t.want) << t.units << " " << t.calibrated;
    }
}

// ---- Drawing --------------------------------------------------------------------------------------------

class ColorBarDraw : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points fontconfig at the configuration under the source tree before any drawing asks for
        // a font.
        pelisk::InitFontConfig((testsupport::SourceDir() / "data" / "fonts" / "pelisk-fonts.conf").string());
    }

    // A canvas of the layout's size in the palette's colours, white, with the image part marked.
    void Prepare(const SAVE_RASTER_PARAMS& p, const RECT& source)
    {
        ASSERT_TRUE(LayoutColorBar(p, source, canvasRect, layout));
        ASSERT_TRUE(canvas.Create(canvasRect.right, canvasRect.bottom));
        // The canvas table is filled from the fixture palette here, so a palette handed to
        // DrawColorBar later can differ from it, as the cell-colour test arranges.
        for (int i = 0; i < 256; ++i) canvas.Palette()[i] = {palette.red[i], palette.green[i], palette.blue[i]};
        canvas.Fill(kWhite);
        std::int32_t w = 0, h = 0;
        // The image part is filled only when an image is laid out; with bar only the sizes stay 0,
        // so the image checks cover no pixels.
        if (!p.colorBarOnly && ScaledOutputSize(source, p.scale, w, h)) {
            canvas.FillSolidRect(pelisk::DrawRect{0, 0, w, h}, kImage);
        }
        imageW = p.colorBarOnly ? 0 : w;
        imageH = p.colorBarOnly ? 0 : h;
    }

    // Levels -37 and 62 span 99 and give ticks at 0 and 50 by the tick table above.
    SAVE_RASTER_PARAMS Params(int right)
    {
        SAVE_RASTER_PARAMS p;
        p.putColorBar = 1;
        p.colorBarRightOfImage = right;
        p.colorBarFontName = "Arial Cyr";
        p.lowLevel = -37;
        p.highLevel = 62;
        p.levelUnits = LEVEL_UNITS_RAW;
        p.settings.palette = &palette;
        return p;
    }

    // Counts pixels of one index in the half-open box [l, r) x [t, b); an empty box counts 0.
    int CountIn(int l, int t, int r, int b, std::uint8_t index) const
    {
        int n = 0;
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) n += canvas.GetPixel(x, y) == index;
        return n;
    }

    COLOR_PALETTE palette;  // B-W LINEAR with the reserved colours
    CIndexCanvas canvas;
    RECT canvasRect;
    COLOR_BAR_LAYOUT layout;
    int imageW = 0, imageH = 0;
};

TEST_F(ColorBarDraw, VerticalBarCellsAxisTicksAndTexts)
{
    SAVE_RASTER_PARAMS p = Params(1);
    Prepare(p, Rect(0, 0, 1000, 800));
    DrawColorBar(canvas, layout, p);
    const RECT bar = ColorBarRect(layout, true);
    ASSERT_EQ(bar.top, 25);
    // Every bar pixel holds its cell's palette index, LowBound at the bottom.
    for (int y = bar.top; y < bar.bottom; ++y) {
        // With the default bounds and cells of 3, rows 744 down to 742 hold index 0, and the top
        // row 25 holds (744 - 25) / 3 = 239.
        const int want = (bar.bottom - 1 - y) / layout.cellSize;
        for (int x = bar.left; x < bar.right; ++x) ASSERT_EQ(canvas.GetPixel(x, y), want) << x << "," << y;
    }
    // The axis right of the bar, top to bottom, the end pixel excluded.
    EXPECT_EQ(CountIn(bar.right, bar.top, bar.right + 1, bar.bottom, kBlack), bar.bottom - bar.top);
    EXPECT_EQ(canvas.GetPixel(bar.right, bar.bottom), kWhite);
    // Ticks: low at the bar's last row, high at its top, 0 and 50 at trunc((1 - f) x 720).
    const int rows[] = {bar.bottom - 1, bar.top, bar.top + static_cast<int>((1.0 - 37.0 / 99.0) * 720),
                        bar.top + static_cast<int>((1.0 - 87.0 / 99.0) * 720)};
    // The ticks for 0 and 50 sit at trunc(62 / 99 x 720) = 450 and trunc(12 / 99 x 720) = 87, rows
    // 475 and 112. Each runs gap pixels from the axis column.
    for (int y : rows) {
        EXPECT_EQ(CountIn(bar.right, y, bar.right + layout.gap, y + 1, kBlack), layout.gap) << y;
        EXPECT_NE(canvas.GetPixel(bar.right + layout.gap, y), kBlack) << y;  // the tick's end is excluded
    }
    // Labels right of the ticks, the title left of the bar; nothing touches the image part.
    EXPECT_GT(CountIn(bar.right + layout.gap, bar.top - 20, canvasRect.right, bar.bottom + 20, kBlack), 100);
    EXPECT_GT(CountIn(layout.area.left, bar.top, bar.left, bar.bottom, kBlack), 20);
    EXPECT_EQ(CountIn(0, 0, imageW, imageH, kImage), imageW * imageH);
    // Only white, black and the bar's cells anywhere in the area.
    std::set<int> seen;
    for (int y = 0; y < canvasRect.bottom; ++y)
        for (int x = imageW; x < canvasRect.right; ++x) seen.insert(canvas.GetPixel(x, y));
    for (int v : seen) EXPECT_TRUE(v == kWhite || v == kBlack || v < 240) << v;
}

TEST_F(ColorBarDraw, HorizontalBarCellsAxisTicksAndTexts)
{
    SAVE_RASTER_PARAMS p = Params(0);
    p.settings.lowBound = 10;
    p.settings.highBound = 19;
    Prepare(p, Rect(0, 0, 400, 300));
    // 10 indexes over 400 pixels: cells of 40, length 400, thickness 40, font 12.
    ASSERT_EQ(layout.cellSize, 40);
    DrawColorBar(canvas, layout, p);
    const RECT bar = ColorBarRect(layout, false);
    ASSERT_EQ(bar.right - bar.left, 400);
    for (int x = bar.left; x < bar.right; ++x) {
        // Cells run left to right from the low bound, so x = bar.left + 45 is in the second cell
        // and holds 11.
        const int want = 10 + (x - bar.left) / 40;
        for (int y = bar.top; y < bar.bottom; ++y) ASSERT_EQ(canvas.GetPixel(x, y), want) << x << "," << y;
    }
    EXPECT_EQ(CountIn(bar.left, bar.bottom, bar.right, bar.bottom + 1, kBlack), 400);  // axis
    // The 0 and 50 ticks fall at trunc(37 / 99 x 400) = 149 and trunc(87 / 99 x 400) = 351 from
    // the left, each hanging gap rows down from the axis row.
    const int cols[] = {bar.left, bar.right - 1, bar.left + static_cast<int>(37.0 / 99.0 * 400),
                        bar.left + static_cast<int>(87.0 / 99.0 * 400)};
    for (int x : cols) {
        EXPECT_EQ(CountIn(x, bar.bottom, x + 1, bar.bottom + layout.gap, kBlack), layout.gap) << x;
    }
    // Labels below the ticks; the title above the bar's right end; the cells outside 10..19 unused.
    EXPECT_GT(CountIn(0, bar.bottom + layout.gap, canvasRect.right, canvasRect.bottom, kBlack), 50);
    EXPECT_GT(CountIn(bar.left, layout.area.top, bar.right, bar.top, kBlack), 20);
    EXPECT_EQ(CountIn(0, 0, imageW, imageH, kImage), imageW * imageH);
    // Indexes 9 and 20, just outside the bounds 10..19, must appear nowhere.
    EXPECT_EQ(CountIn(0, 0, canvasRect.right, canvasRect.bottom, 9), 0);
    EXPECT_EQ(CountIn(0, 0, canvasRect.right, canvasRect.bottom, 20), 0);
}

TEST_F(ColorBarDraw, CellColoursComeFromTheCurrentPalette)
{
    // The image's colour table repeats colours (entries 0 and 1 alike): a cell keeps its own index.
    palette.red[1] = palette.red[0];
    palette.green[1] = palette.green[0];
    palette.blue[1] = palette.blue[0];
    SAVE_RASTER_PARAMS p = Params(1);
    p.settings.lowBound = 0;
    p.settings.highBound = 3;
    Prepare(p, Rect(0, 0, 100, 100));
    // The current palette differs from the canvas's table: index 2 is pure red there, which the canvas
    // holds only as reserved colour 10.
    COLOR_PALETTE current = palette;
    // The expected pixels show the rule: index 1 keeps its own entry although entry 0 has the same
    // colour. Index 2, whose current colour differs from canvas entry 2, is painted with the
    // canvas entry holding that colour.
    current.red[2] = 255;
    current.green[2] = 0;
    current.blue[2] = 0;
    p.settings.palette = &current;
    DrawColorBar(canvas, layout, p);
    const RECT bar = ColorBarRect(layout, true);
    const int cell = layout.cellSize;
    const int x = bar.left + 1;
    EXPECT_EQ(canvas.GetPixel(x, bar.bottom - 1), 0);
    EXPECT_EQ(canvas.GetPixel(x, bar.bottom - 1 - cell), 1);
    EXPECT_EQ(canvas.GetPixel(x, bar.bottom - 1 - 2 * cell), RESERVED_COLOR_FIRST_ENTRY + 10);
    EXPECT_EQ(canvas.GetPixel(x, bar.bottom - 1 - 3 * cell), 3);
}

TEST_F(ColorBarDraw, EqualLevelsPutEveryTickAtTheStartAndBarOnlyHasNoImage)
{
    SAVE_RASTER_PARAMS p = Params(0);
    p.lowLevel = p.highLevel = 10;
    p.colorBarOnly = 1;
    Prepare(p, Rect(0, 0, 1000, 800));
    // Bar only with a horizontal bar gives the 360 x 66 canvas of the layout table.
    ASSERT_EQ(canvasRect.right, 360);
    ASSERT_EQ(canvasRect.bottom, 66);
    DrawColorBar(canvas, layout, p);
    const RECT bar = ColorBarRect(layout, false);
    // Equal levels leave no span to divide, so every tick is placed at offset 0.
    const std::vector<std::int32_t> offsets = ColorBarTickOffsets({10, 10, 10}, layout, false, EQ_TYPE_LINEAR);
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{0, 0, 0}));
    // One tick column only: at the bar's left.
    EXPECT_EQ(CountIn(bar.left, bar.bottom + 1, bar.left + 1, bar.bottom + layout.gap, kBlack), layout.gap - 1);
    EXPECT_EQ(CountIn(bar.right - 1, bar.bottom + 1, bar.right, bar.bottom + layout.gap, kBlack), 0);
    EXPECT_EQ(CountIn(0, 0, canvasRect.right, canvasRect.bottom, kImage), 0);
    // Logarithmic offsets of 1, 10, 100, 1000 between 0.5 and 5000 along 240 pixels, vertical.
    COLOR_BAR_LAYOUT v;
    // Vertical offsets count from the top, so the low level lands on row 239 of the 240 and the
    // high level on row 0.
    v.barHeight = 240;
    const std::vector<std::int32_t> logOffsets =
        ColorBarTickOffsets({0.5, 1, 10, 100, 1000, 5000}, v, true, EQ_TYPE_LOG);
    // The range is log10(5000) - log10(0.5) = 4, so 1 lands at trunc((1 - 0.30103 / 4) x 240) =
    // 221 and 10 at trunc((1 - 1.30103 / 4) x 240) = 161.
    const double range = std::log10(5000.0) - std::log10(0.5);
    std::vector<std::int32_t> want = {239};
    for (double t : {1.0, 10.0, 100.0, 1000.0})
        want.push_back(static_cast<std::int32_t>((1.0 - (std::log10(t) - std::log10(0.5)) / range) * 240));
    want.push_back(0);
    EXPECT_EQ(logOffsets, want);
}

}  // namespace
