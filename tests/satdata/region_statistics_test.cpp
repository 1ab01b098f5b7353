// Statistics over rectangles and polygons, and the polygon mask's pixel rules.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/StationFileWriter.h"

namespace {

// A descending swath whose raster equals the samples given (row 0 first).
std::unique_ptr<COneChannelDataFile> Swath(int w, int h, std::vector<std::int16_t> samples, int maxValue = 100)
{
    // Loads a station file built in memory from the spec; a raster holding only mask values may
    // report no significant pixels, which is also accepted.
    STATION_FILE_SPEC spec;
    spec.width = w;
    spec.height = h;
    spec.maxPixelValue = maxValue;
    spec.samples = std::move(samples);
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    auto f = std::make_unique<COneChannelDataFile>();
    const int r = f->LoadFromMemory(bytes.data(), bytes.size(), "s");
    EXPECT_TRUE(r == DATA_FILE_OK || r == DATA_FILE_NO_SIGNIFICANT_PIXELS) << r;
    return f;
}

// Every statistic is -1 when the region holds no counted pixel.
void ExpectAllMinusOne(const DATA_STATISTICS& s)
{
    for (double v : {s.min, s.max, s.avg, s.range, s.mode, s.dispersion, s.deviation}) EXPECT_EQ(v, -1.0);
}

// A 6 x 4 raster whose third row holds -7 and -1, which the rectangle tests expect to be skipped
// as masks.
const std::vector<std::int16_t> kGrid = {
    1,  2,  3, 4,  5,  6,   //
    7,  8,  9, 10, 11, 12,  //
    -7, -7, 3, 3,  -1, 50,  //
    0,  0,  0, 5,  5,  5,   //
};

TEST(RegionStatistics, Rectangles)
{
    auto f = Swath(6, 4, kGrid);
    DATA_STATISTICS s;
    s.kind = REGION_RECTANGLE;
    // RECT fields are left, top, right, bottom, all inclusive: {2, 1, 2, 1} is column 2 of row 1,
    // whose value is 9.
    RECT r{2, 1, 2, 1};  // one pixel
    s.region = &r;
    ASSERT_EQ(f->GetStatistics(s), 0);
    EXPECT_EQ(s.min, 9);
    EXPECT_EQ(s.max, 9);
    EXPECT_EQ(s.avg, 9);
    EXPECT_EQ(s.mode, 9);
    EXPECT_EQ(s.range, 0);
    EXPECT_EQ(s.dispersion, 0);

    r = RECT{0, 2, 1, 2};  // only mask values
    // A region with no counted pixel returns 1 instead of 0.
    EXPECT_EQ(f->GetStatistics(s), 1);
    ExpectAllMinusOne(s);

    r = RECT{0, 2, 5, 3};  // 3 3 50 / 0 0 0 5 5 5, masks skipped; tie between 0 (3), 5 (3): lower wins
    ASSERT_EQ(f->GetStatistics(s), 0);
    EXPECT_EQ(s.min, 0);
    EXPECT_EQ(s.max, 50);
    EXPECT_EQ(s.range, 50);
    EXPECT_EQ(s.mode, 0);
    const double values[] = {3, 3, 50, 0, 0, 0, 5, 5, 5};
    double mean = 0, ss = 0;
    for (double v : values) mean += v / 9;
    for (double v : values) ss += (v - mean) * (v - mean);
    EXPECT_NEAR(s.avg, mean, 1e-12);
    // The dispersion divides by n - 1: nine values summing to 71 give a mean of 71 / 9, and the
    // squared deviations are divided by 8.
    EXPECT_NEAR(s.dispersion, ss / 8, 1e-9);
    EXPECT_NEAR(s.deviation, std::sqrt(ss / 8), 1e-9);
}

TEST(RegionStatistics, RectangleIsClippedAndEmptyGivesOne)
{
    auto f = Swath(6, 4, kGrid);
    DATA_STATISTICS whole;
    ASSERT_EQ(f->GetStatistics(whole), 0);
    DATA_STATISTICS s;
    s.kind = REGION_RECTANGLE;
    // A rectangle reaching far past every edge is clipped to the raster and must match the
    // statistics of the whole image.
    RECT r{-100, -5, 1000, 70000};
    s.region = &r;
    ASSERT_EQ(f->GetStatistics(s), 0);
    EXPECT_EQ(s.min, whole.min);
    EXPECT_EQ(s.max, whole.max);
    EXPECT_DOUBLE_EQ(s.avg, whole.avg);
    EXPECT_DOUBLE_EQ(s.dispersion, whole.dispersion);
    EXPECT_EQ(s.mode, whole.mode);
    // Left past right, wholly beyond the bottom-right corner, and wholly at negative coordinates:
    // each leaves no pixel.
    for (RECT empty : {RECT{3, 1, 2, 1}, RECT{10, 10, 20, 20}, RECT{-9, -9, -1, -1}}) {
        s.region = &empty;
        EXPECT_EQ(f->GetStatistics(s), 1);
        ExpectAllMinusOne(s);
    }
    // A null region is also answered with 1.
    s.region = nullptr;
    EXPECT_EQ(f->GetStatistics(s), 1);
}

TEST(RegionStatistics, OldProjectionCountsFromOne)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_OLD_PROJECTION;
    spec.width = 3;
    spec.height = 1;
    // With the range 0..2 the minimum is 7, so the two zero samples are not counted for this kind
    // of file; narrowing to 0..1 leaves only zeros and gives 1.
    spec.samples = {0, 0, 7};
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    COldNOAAProj f;
    ASSERT_EQ(f.LoadFromMemory(bytes.data(), bytes.size(), "o"), DATA_FILE_OK);
    DATA_STATISTICS s;
    s.kind = REGION_RECTANGLE;
    RECT r{0, 0, 2, 0};
    s.region = &r;
    ASSERT_EQ(f.GetStatistics(s), 0);
    EXPECT_EQ(s.min, 7);
    EXPECT_EQ(s.mode, 7);
    r.right = 1;
    EXPECT_EQ(f.GetStatistics(s), 1);
}

// Reference: which pixels the mask should hold for a polygon with integer corners, where the drawn polygon
// and the polygon itself coincide.
void ExpectMaskMatchesPixelTest(CBaseDataFile& f, const C2DPointArr& poly)
{
    RECT r;
    std::uint8_t* mask = nullptr;
    // The returned rectangle must match the one written through the reference; the mask is
    // allocated with new[] and is freed by the caller.
    const RECT ret = f.GetPolygonMask(r, mask, poly);
    EXPECT_EQ(ret.left, r.left);
    EXPECT_EQ(ret.bottom, r.bottom);
    ASSERT_NE(mask, nullptr);
    const int w = r.right - r.left + 1;
    // Mask rows are padded to a multiple of 4 bytes, so a width of 6 uses a stride of 8.
    const int stride = (w + 3) & ~3;
    for (int y = 0; y < f.m_nHeight; ++y)
        for (int x = 0; x < f.m_nWidth; ++x) {
            const bool inRect = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
            // A pixel outside the returned rectangle counts as outside the mask.
            const bool inMask = inRect && mask[(y - r.top) * stride + (x - r.left)] != 0;
            EXPECT_EQ(inMask, IsPixelInPolygon(poly, POINT{x, y})) << x << "," << y;
        }
    delete[] mask;
}

std::unique_ptr<COneChannelDataFile> Blank(int w, int h)
{
    return Swath(w, h, std::vector<std::int16_t>(static_cast<std::size_t>(w) * h, 1));
}

TEST(PolygonMask, RectangleValuesAndStride)
{
    auto f = Blank(10, 10);
    const C2DPointArr square{{2, 2}, {7, 2}, {7, 6}, {2, 6}, {2, 2}};
    RECT r;
    std::uint8_t* mask = nullptr;
    f->GetPolygonMask(r, mask, square);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 7);
    EXPECT_EQ(r.bottom, 6);
    const int stride = 8;  // w = 6 rounded up to a multiple of 4
    // Pixels 2..6 x 2..5 are inside; those within one pixel of the outline are 1, the rest 2.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const std::uint8_t v = mask[y * stride + x];
            // Offsets 0..4 by 0..3 from the rectangle's corner are the inside pixels; the ring
            // touching the outline holds 1 and offsets 1..3 by 1..2 hold 2.
            const bool inside = x <= 4 && y <= 3;
            EXPECT_EQ(v != 0, inside) << x << "," << y;
            const bool deep = x >= 1 && x <= 3 && y >= 1 && y <= 2;
            if (inside) {
                EXPECT_EQ(v, deep ? 2 : 1) << x << "," << y;
            }
        }
    delete[] mask;
}

TEST(PolygonMask, AgreesWithThePixelTestForIntegerPolygons)
{
    auto f = Blank(40, 30);
    ExpectMaskMatchesPixelTest(*f, C2DPointArr{{3, 2}, {35, 8}, {12, 27}, {3, 2}});
    // Concave and self-intersecting outlines follow the alternate rule.
    ExpectMaskMatchesPixelTest(*f, C2DPointArr{{2, 2}, {30, 2}, {30, 25}, {16, 8}, {2, 25}, {2, 2}});
    ExpectMaskMatchesPixelTest(*f, C2DPointArr{{2, 2}, {30, 20}, {30, 2}, {2, 20}, {2, 2}});
    ExpectMaskMatchesPixelTest(*f, C2DPointArr{{5, 1}, {9, 28}, {14, 1}, {19, 28}, {24, 1}, {5, 1}});
}

TEST(PolygonMask, ClippedToTheRasterAndEmptyOutside)
{
    auto f = Blank(20, 10);
    ExpectMaskMatchesPixelTest(*f, C2DPointArr{{-10, -10}, {15, -3}, {25, 14}, {-3, 12}, {-10, -10}});
    RECT r;
    // The pointer is preset to a non-null value to show that a polygon wholly outside the raster
    // sets it to nullptr and returns right less than left.
    std::uint8_t* mask = reinterpret_cast<std::uint8_t*>(&r);
    f->GetPolygonMask(r, mask, C2DPointArr{{30, 30}, {40, 30}, {40, 40}, {30, 30}});
    EXPECT_EQ(mask, nullptr);
    EXPECT_LT(r.right, r.left);
    f->GetPolygonMask(r, mask, C2DPointArr{});
    EXPECT_EQ(mask, nullptr);
    // Huge and NaN corners only need to come back without failing; delete[] on whatever the call
    // left is harmless even when it is nullptr.
    f->GetPolygonMask(r, mask, C2DPointArr{{1e300, -1e300}, {std::nan(""), 5}, {3, 3}});
    delete[] mask;
}

TEST(PolygonMask, NonIntegerPointsAreDecidedByThePixelTestNearTheOutline)
{
    auto f = Blank(30, 30);
    const C2DPointArr poly{{2.4, 3.6}, {25.7, 5.2}, {20.3, 26.8}, {4.5, 22.5}, {2.4, 3.6}};
    RECT r;
    std::uint8_t* mask = nullptr;
    f->GetPolygonMask(r, mask, poly);
    ASSERT_NE(mask, nullptr);
    // The bounding rectangle drops the fractions: 2.4, 3.6, 25.7 and 26.8 give 2, 3, 25 and 26.
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 3);
    EXPECT_EQ(r.right, 25);
    EXPECT_EQ(r.bottom, 26);
    const int stride = ((r.right - r.left + 1) + 3) & ~3;
    int differ = 0;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x) {
            const std::uint8_t v = mask[(y - r.top) * stride + (x - r.left)];
            // Pixels marked 1 lie near the outline and must pass the pixel test; counting every
            // disagreement then checks the interior value 2 as well.
            if (v == 1) {
                EXPECT_TRUE(IsPixelInPolygon(poly, POINT{x, y}));
            }
            if ((v != 0) != IsPixelInPolygon(poly, POINT{x, y})) ++differ;
        }
    EXPECT_EQ(differ, 0);
    delete[] mask;
}

TEST(RegionStatistics, PolygonCountsOutlineAndInterior)
{
    std::vector<std::int16_t> values(100);
    // Each pixel's value equals its column index, so the statistics depend on which columns the
    // region covers.
    for (int i = 0; i < 100; ++i) values[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i % 10);
    auto f = Swath(10, 10, values);
    const C2DPointArr square{{2, 2}, {7, 2}, {7, 6}, {2, 6}, {2, 2}};
    DATA_STATISTICS s;
    s.kind = REGION_POLYGON;
    s.region = &square;
    ASSERT_EQ(f->GetStatistics(s), 0);
    DATA_STATISTICS rs;
    // The square with corners 2..7 by 2..6 covers pixels 2..6 by 2..5, the same set as this
    // inclusive rectangle, so all statistics must agree.
    RECT rect{2, 2, 6, 5};
    rs.kind = REGION_RECTANGLE;
    rs.region = &rect;
    ASSERT_EQ(f->GetStatistics(rs), 0);
    EXPECT_EQ(s.min, rs.min);
    EXPECT_EQ(s.max, rs.max);
    EXPECT_DOUBLE_EQ(s.avg, rs.avg);
    EXPECT_DOUBLE_EQ(s.dispersion, rs.dispersion);
    EXPECT_EQ(s.mode, rs.mode);

    // A polygon entirely beyond the 10 x 10 raster covers no pixel and gets the empty answer.
    const C2DPointArr outside{{50, 50}, {60, 50}, {60, 60}, {50, 50}};
    s.region = &outside;
    EXPECT_EQ(f->GetStatistics(s), 1);
    ExpectAllMinusOne(s);
}

}  // namespace
