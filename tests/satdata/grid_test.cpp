// Grid overlays of the three file kinds: which lines, where, with which labels, and their zoomed copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "satdata/Grid.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"
#include "tests/satdata/swath_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const std::string kDeg = "\xB0";

double Merc(double latDeg) { return std::log(std::tan(kPi / 4 + latDeg * kPi / 360)); }

// A one-channel projection file's header and its converter.
struct ProjFile {
    std::vector<std::uint8_t> header;
    std::unique_ptr<CProjGeoCoord> geo;
};

ProjFile MakeProj(int projection, double west, double lonExtent, double south, double latExtent, int width, int height)
{
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_PROJECTION;
    s.projection = projection;
    s.lonWest = west;
    s.lonExtent = lonExtent;
    s.latSouth = south;
    s.latExtent = latExtent;
    s.width = width;
    s.height = height;
    ProjFile f;
    f.header = BuildStationHeader(s);
    f.geo = std::make_unique<CProjGeoCoord>(ONE_CHANNEL_HEADER(f.header.data()));
    return f;
}

struct OldFile {
    std::vector<std::uint8_t> header;
    std::unique_ptr<COldProjGeoCoord> geo;
};

OldFile MakeOldMercator(double west, double lonExtent, double south, double latExtent, int width, int height)
{
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_OLD_PROJECTION;
    s.typeOfFile = 6;
    s.lonWest = west;
    s.lonExtent = lonExtent;
    s.latSouth = south;
    s.latExtent = latExtent;
    s.width = width;
    s.height = height;
    OldFile f;
    f.header = BuildStationHeader(s);
    f.geo = std::make_unique<COldProjGeoCoord>(OLD_PROJ_HEADER(f.header.data()));
    return f;
}

struct SwathFile {
    std::vector<std::uint8_t> header;
    std::unique_ptr<COneChannelGeoCoord> geo;
};

SwathFile MakeSwath(int lines, bool ascending, std::uint32_t startMs)
{
    SwathFile f;
    f.header = BuildStationHeader(swathfixture::Noaa19Swath(lines, ascending, startMs));
    f.geo = std::make_unique<COneChannelGeoCoord>(ONE_CHANNEL_HEADER(f.header.data()));
    return f;
}

// A descending NOAA-19 pass over the North Pacific whose swath runs from about 152 E to 164 W.
constexpr std::uint32_t kDateLineStartMs = (14 * 3600 + 40 * 60) * 1000;

}  // namespace

TEST(GridText, TrimTrailingZerosAndLabels)
{
    const std::pair<const char*, const char*> trims[] = {
        {"12.50", "12.5"}, {"130.00", "130"}, {"0.00", "0"}, {"100", "1"}, {"", ""}, {"0", "0"}, {"-10.50", "-10.5"}};
    for (const auto& [in, want] : trims) {
        std::string s = in;
        TrimTrailingZeros(s);
        EXPECT_EQ(s, want) << in;
    }
    const std::pair<double, std::string> labels[] = {{-10.5, "-10.5"}, {130.0, "130"},  {0.1, "0.1"},
                                                     {-0.001, "0"},    {-0.0, "0"},     {12.345, "12.35"},
                                                     {180.0, "180"},   {-100.0, "-100"}};
    for (const auto& [v, want] : labels) EXPECT_EQ(FormatGridLabel(v), want + kDeg) << v;
}

TEST(RectGrid, EquidistantWestOfGreenwichGolden)
{
    // 0.05 degrees a pixel both ways, 3.25 W .. 3.25 E, 50 .. 54 N.
    ProjFile f = MakeProj(2, -3.25, 6.5, 50.0, 4.0, 130, 80);
    ASSERT_TRUE(f.geo->IsUsable());
    CProjGrid grid(f.geo.get());
    grid.BuildGridLines(1.0);
    EXPECT_DOUBLE_EQ(grid.m_dLonMin, -3.0);
    EXPECT_DOUBLE_EQ(grid.m_dLatMin, 50.0);
    ASSERT_EQ(grid.m_nMeridians, 7);
    ASSERT_EQ(grid.m_nParallels, 5);
    for (int i = 0; i < 7; ++i) {
        const double lon = -3.0 + i;
        EXPECT_EQ(grid.m_pMeridianLabels[i], FormatGridLabel(lon));
        ASSERT_EQ(grid.m_pnMeridianPoints[i], 2);
        const double x = (lon + 3.25) / 0.05 + 0.5;
        EXPECT_NEAR(grid.m_ppMeridians[i][0].x, x, 1e-6);
        EXPECT_NEAR(grid.m_ppMeridians[i][0].y, 80.0, 0);
        EXPECT_NEAR(grid.m_ppMeridians[i][1].x, x, 1e-6);
        EXPECT_NEAR(grid.m_ppMeridians[i][1].y, 0.0, 0);
    }
    EXPECT_EQ(grid.m_pMeridianLabels[0], "-3" + kDeg);
    EXPECT_EQ(grid.m_pMeridianLabels[3], "0" + kDeg);
    for (int j = 0; j < 5; ++j) {
        const double y = 79.5 - j / 0.05;
        EXPECT_EQ(grid.m_pParallelLabels[j], FormatGridLabel(50.0 + j));
        EXPECT_NEAR(grid.m_ppParallels[j][0].x, 0.0, 0);
        EXPECT_NEAR(grid.m_ppParallels[j][0].y, y, 1e-6);
        EXPECT_NEAR(grid.m_ppParallels[j][1].x, 130.0, 0);
        EXPECT_NEAR(grid.m_ppParallels[j][1].y, y, 1e-6);
    }

    // A finer step: 0.1 degrees gives every multiple, none lost to rounding, labels with one decimal.
    grid.BuildGridLines(0.1);
    EXPECT_EQ(grid.m_nMeridians, 65);
    EXPECT_EQ(grid.m_nParallels, 41);
    EXPECT_EQ(grid.m_pMeridianLabels.front(), "-3.2" + kDeg);
    EXPECT_EQ(grid.m_pMeridianLabels.back(), "3.2" + kDeg);
    EXPECT_EQ(grid.m_pParallelLabels.back(), "54" + kDeg);
    EXPECT_EQ(grid.m_dZoom, 0.0);

    grid.ScaleToZoom(0.5);
    EXPECT_EQ(grid.m_dZoom, 0.5);
    ASSERT_EQ(grid.m_nZoomedMeridians, 65);
    // Meridian at -3.2: x = 1.5 -> 0 at half size; rows 40 and 0.
    EXPECT_EQ(grid.m_ppZoomedMeridians[0][0].x, 0);
    EXPECT_EQ(grid.m_ppZoomedMeridians[0][0].y, 40);
    EXPECT_EQ(grid.m_ppZoomedMeridians[0][1].y, 0);
}

TEST(RectGrid, OldMercatorGolden)
{
    // 0.1 degrees a pixel, 130 .. 150 E, 30 .. 45 N: the rows of a Mercator grid are 0.1 degrees apart in
    // the Mercator ordinate at the equator's scale.
    const double rows = std::trunc((Merc(45) - Merc(30)) / (0.1 * kPi / 180) + 0.5);
    const int height = static_cast<int>(rows) + 1;
    OldFile f = MakeOldMercator(130.0, 20.0, 30.0, 15.0, 200, height);
    ASSERT_TRUE(f.geo->IsUsable());
    COldProjGrid grid(f.geo.get());
    grid.BuildGridLines(5.0);
    ASSERT_EQ(grid.m_nMeridians, 5);
    ASSERT_EQ(grid.m_nParallels, 4);
    for (int i = 0; i < 5; ++i) {
        const double lon = 130.0 + 5 * i;
        EXPECT_EQ(grid.m_pMeridianLabels[i], FormatGridLabel(lon));
        EXPECT_NEAR(grid.m_ppMeridians[i][0].x, (lon - 130.0) / 0.1 + 0.5, 1e-3);
        EXPECT_EQ(grid.m_ppMeridians[i][0].y, height);
    }
    for (int j = 0; j < 4; ++j) {
        const double lat = 30.0 + 5 * j;
        const double Y = (Merc(lat) - Merc(30)) * rows / (Merc(45) - Merc(30));
        EXPECT_EQ(grid.m_pParallelLabels[j], FormatGridLabel(lat));
        EXPECT_NEAR(grid.m_ppParallels[j][0].y, (height - 1) - Y + 0.5, 1e-3) << lat;
        EXPECT_EQ(grid.m_ppParallels[j][1].x, 200.0);
    }
    EXPECT_EQ(grid.m_pParallelLabels[1], "35" + kDeg);
}

TEST(RectGrid, FirstLinesAndLineCounts)
{
    struct Case {
        double west, extent, step;
        double firstLon;
        int meridians;
    };
    const Case cases[] = {
        {100.3, 5.0, 1.0, 101.0, 5},    // 101 .. 105
        {-100.3, 5.0, 1.0, -100.0, 5},  // -100 .. -96
        {-3.25, 6.5, 50.0, 0.0, 1},     // a step beyond the extent: one line
        {100.3, 5.0, 50.0, 150.0, 0},   // or none, never a negative count
        {170.0, 20.0, 5.0, 170.0, 5},   // across 180 the grid keeps its own range: 170 .. 190
    };
    for (const Case& c : cases) {
        ProjFile f = MakeProj(2, c.west, c.extent, 10.0, 5.0, 100, 100);
        CProjGrid grid(f.geo.get());
        grid.BuildGridLines(c.step);
        EXPECT_NEAR(grid.m_dLonMin, c.firstLon, 1e-9) << c.west;
        EXPECT_EQ(grid.m_nMeridians, c.meridians) << c.west << " step " << c.step;
        if (c.meridians > 0) {
            EXPECT_EQ(grid.m_pMeridianLabels[0], FormatGridLabel(c.firstLon));
        }
    }
}

TEST(RectGrid, DegenerateStepsBuildNoGrid)
{
    ProjFile f = MakeProj(2, -3.25, 6.5, 50.0, 4.0, 130, 80);
    CProjGrid grid(f.geo.get());
    grid.BuildGridLines(1.0);
    ASSERT_GT(grid.m_nMeridians, 0);
    for (double step : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e-9}) {
        grid.BuildGridLines(step);
        EXPECT_EQ(grid.m_nMeridians, 0) << step;
        EXPECT_EQ(grid.m_nParallels, 0) << step;
        grid.ScaleToZoom(1.0);
        EXPECT_EQ(grid.m_nZoomedMeridians, 0);
    }
    CProjGrid none(nullptr);
    none.BuildGridLines(1.0);
    EXPECT_EQ(none.m_nMeridians, 0);
    // Unusable bounds (a zero extent) give no converter positions and no lines.
    ProjFile flat = MakeProj(2, 10.0, 0.0, 50.0, 4.0, 130, 80);
    CProjGrid flatGrid(flat.geo.get());
    flatGrid.BuildGridLines(1.0);
    EXPECT_EQ(flatGrid.m_nMeridians, 0);
}

TEST(GridZoom, OnePointPerRowOrColumn)
{
    CProjGrid grid(nullptr);
    grid.m_ppMeridians = {C2DPointArr{{3.0, 10.2}, {3.0, 10.9}, {3.0, 11.4}}, C2DPointArr{{5.0, 0.0}, {5.9, 3.0}}};
    grid.m_ppParallels = {C2DPointArr{{0.0, 7.0}, {1.0, 7.0}, {2.0, 9.0}, {4.0, 9.0}, {-1.5, 9.0}}};
    grid.ScaleToZoom(0.5);
    ASSERT_EQ(grid.m_nZoomedMeridians, 2);
    ASSERT_EQ(grid.m_pnZoomedMeridianPoints[0], 1);  // rows 5, 5, 5
    EXPECT_EQ(grid.m_ppZoomedMeridians[0][0].x, 1);
    EXPECT_EQ(grid.m_ppZoomedMeridians[0][0].y, 5);
    ASSERT_EQ(grid.m_pnZoomedMeridianPoints[1], 2);
    EXPECT_EQ(grid.m_ppZoomedMeridians[1][1].x, 2);  // 2.95 truncated
    ASSERT_EQ(grid.m_nZoomedParallels, 1);
    // Columns 0, 0, 1, 2, 0 (-0.75 truncates toward zero): the second 0 is dropped, the last is kept.
    ASSERT_EQ(grid.m_pnZoomedParallelPoints[0], 4);
    EXPECT_EQ(grid.m_ppZoomedParallels[0][3].x, 0);
    EXPECT_EQ(grid.m_ppZoomedParallels[0][3].y, 4);
}

// The swath converter's GeoToPixel lies half a pixel right of and below the position its double PixelToGeo
// maps back to the same point, so the positions are checked half a pixel up and left.
// Every traced point lies on its line by the swath's own positions, every run ends on the swath's border,
// and the lines are those of the swath's extent, across the 180th meridian included.
TEST(SwathGrid, AcrossTheDateLine)
{
    constexpr int kLines = 1200;
    SwathFile f = MakeSwath(kLines, false, kDateLineStartMs);
    ASSERT_TRUE(f.geo->IsUsable());
    COneChannelGrid grid(0.5, f.geo.get());
    grid.BuildGridLines(5.0);
    ASSERT_GT(grid.m_nMeridians, 0);
    ASSERT_GT(grid.m_nParallels, 0);
    EXPECT_LT(grid.m_dLonMin, 180.0);
    EXPECT_GT(grid.m_dLonMax, 180.0);

    // The labels are those of the multiples of 5 between the swath's extreme longitudes, in -180 .. 180.
    const SWATH_GEO_BOUNDS b = ComputeSwathGeoBounds(*f.geo, 2048, kLines);
    std::set<std::string> wantMeridians, gotMeridians(grid.m_pMeridianLabels.begin(), grid.m_pMeridianLabels.end());
    for (double lon = std::ceil(b.west / 5) * 5; lon <= b.east; lon += 5)
        wantMeridians.insert(FormatGridLabel(lon > 180 ? lon - 360 : lon));
    EXPECT_EQ(gotMeridians, wantMeridians);
    EXPECT_TRUE(gotMeridians.count("180" + kDeg));
    EXPECT_TRUE(gotMeridians.count("-170" + kDeg));
    std::set<std::string> wantParallels, gotParallels(grid.m_pParallelLabels.begin(), grid.m_pParallelLabels.end());
    for (double lat = std::ceil(b.south / 5) * 5; lat <= b.north; lat += 5) wantParallels.insert(FormatGridLabel(lat));
    EXPECT_EQ(gotParallels, wantParallels);

    auto onBorder = [&](const C2DPoint& p) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        return x == 0 || x >= 2047 || y == 0 || y >= kLines - 1;
    };
    auto labelValue = [](const std::string& label) { return std::stod(label.substr(0, label.size() - 1)); };
    for (int pass = 0; pass < 2; ++pass) {
        const bool meridians = pass == 0;
        const auto& lines = meridians ? grid.m_ppMeridians : grid.m_ppParallels;
        const auto& labels = meridians ? grid.m_pMeridianLabels : grid.m_pParallelLabels;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const double value = labelValue(labels[i]);
            ASSERT_GE(lines[i].size(), 2u) << labels[i];
            EXPECT_TRUE(onBorder(lines[i].front()))
                << labels[i] << " " << lines[i].front().x << " " << lines[i].front().y;
            EXPECT_TRUE(onBorder(lines[i].back())) << labels[i] << " " << lines[i].back().x << " " << lines[i].back().y;
            for (const C2DPoint& p : lines[i]) {
                ASSERT_GE(p.x, 0.0);
                ASSERT_LE(p.x, 2048.5);
                ASSERT_GE(p.y, 0.0);
                ASSERT_LE(p.y, kLines + 0.5);
                double g[2];
                ASSERT_TRUE(f.geo->PixelToGeo(g, p.x - 0.5, p.y - 0.5));
                if (meridians) {
                    EXPECT_NEAR(std::remainder(g[0] - value, 360.0), 0.0, 2e-3) << labels[i];
                } else {
                    EXPECT_NEAR(g[1], value, 2e-3) << labels[i];
                }
            }
        }
    }

    // The zoomed copy keeps one point per row for meridians.
    grid.ScaleToZoom(0.25);
    for (const auto& line : grid.m_ppZoomedMeridians)
        for (std::size_t k = 1; k < line.size(); ++k) EXPECT_NE(line[k].y, line[k - 1].y);
}

// A pass whose border winds once round the pole: every meridian, -180 and 180 once.
TEST(SwathGrid, AroundThePole)
{
    constexpr int kLines = 1800;
    SwathFile f = MakeSwath(kLines, false, (14 * 3600 + 28 * 60) * 1000);
    ASSERT_TRUE(f.geo->IsUsable());
    const SWATH_GEO_BOUNDS b = ComputeSwathGeoBounds(*f.geo, 2048, kLines);
    EXPECT_EQ(b.west, -180.0);
    EXPECT_EQ(b.east, 180.0);
    EXPECT_EQ(b.north, 90.0);
    COneChannelGrid grid(0.5, f.geo.get());
    grid.BuildGridLines(10.0);
    std::map<std::string, int> runs;
    for (const std::string& l : grid.m_pMeridianLabels) ++runs[l];
    // All 36 meridians, -180 and 180 being one.
    EXPECT_EQ(runs.size(), 36u);
    EXPECT_FALSE(runs.count("-180" + kDeg) && runs.count("180" + kDeg));
    for (const auto& [label, n] : runs) EXPECT_EQ(n, 1) << label;
    for (std::size_t i = 0; i < grid.m_ppMeridians.size(); ++i)
        for (const C2DPoint& p : grid.m_ppMeridians[i]) {
            double g[2];
            ASSERT_TRUE(f.geo->PixelToGeo(g, p.x - 0.5, p.y - 0.5));
            const double lon = std::stod(grid.m_pMeridianLabels[i]);
            // Near the pole a pixel spans many degrees of longitude: compare the distance across the meridian.
            EXPECT_NEAR(std::remainder(g[0] - lon, 360.0) * std::cos(g[1] * kPi / 180), 0.0, 5e-3);
        }
}

// Just past the pole the swath bends into a U: a parallel crosses it in two runs, each its own polyline with
// the parallel's label, both on that latitude.
TEST(SwathGrid, ParallelCrossingTwice)
{
    constexpr int kLines = 1800;
    SwathFile f = MakeSwath(kLines, false, (14 * 3600 + 30 * 60) * 1000);
    COneChannelGrid grid(0.5, f.geo.get());
    grid.BuildGridLines(1.0);
    std::map<std::string, std::vector<int>> runs;
    for (int j = 0; j < grid.m_nParallels; ++j) runs[grid.m_pParallelLabels[j]].push_back(j);
    int twice = 0;
    for (const auto& [label, idx] : runs) {
        if (idx.size() < 2) continue;
        ++twice;
        ASSERT_EQ(idx.size(), 2u) << label;
        const double lat = std::stod(label);
        for (int j : idx)
            for (const C2DPoint& p : grid.m_ppParallels[j]) {
                double g[2];
                ASSERT_TRUE(f.geo->PixelToGeo(g, p.x - 0.5, p.y - 0.5));
                EXPECT_NEAR(g[1], lat, 2e-3) << label;
            }
        // Two separate runs: their nearest ends are far apart.
        const C2DPoint& a = grid.m_ppParallels[idx[0]].back();
        const C2DPoint& b = grid.m_ppParallels[idx[1]].front();
        EXPECT_GT(std::hypot(a.x - b.x, a.y - b.y), 10.0) << label;
    }
    EXPECT_EQ(twice, 1);
}
