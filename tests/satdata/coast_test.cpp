// The coast database and the coast-line overlays of the three file kinds: loading and refusing files,
// the 0..360 longitudes, box tests across Greenwich and the 180th meridian, inside runs on swaths, zoomed
// copies, shared work arrays, and the real intermediate shoreline over Japan.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "satdata/Coast.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"
#include "tests/satdata/swath_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using Line = std::vector<std::pair<float, float>>;  // (lon, lat) as the file holds them, -180..180

void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void PutF32(std::vector<std::uint8_t>& b, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(b, v);
}

// A coast file with each polyline's bounds taken from its points.
std::vector<std::uint8_t> CoastFile(const std::vector<Line>& lines)
{
    std::vector<std::uint8_t> b;
    PutU32(b, static_cast<std::uint32_t>(lines.size()));
    float all[4] = {180, -180, 90, -90};
    std::vector<std::uint8_t> body;
    for (const Line& l : lines) {
        float box[4] = {180, -180, 90, -90};
        for (auto [lon, lat] : l) {
            box[0] = std::min(box[0], lon), box[1] = std::max(box[1], lon);
            box[2] = std::min(box[2], lat), box[3] = std::max(box[3], lat);
        }
        all[0] = std::min(all[0], box[0]), all[1] = std::max(all[1], box[1]);
        all[2] = std::min(all[2], box[2]), all[3] = std::max(all[3], box[3]);
        PutU32(body, static_cast<std::uint32_t>(l.size()));
        for (float v : box) PutF32(body, v);
        for (auto [lon, lat] : l) PutF32(body, lon), PutF32(body, lat);
    }
    for (float v : all) PutF32(b, v);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

CCoastDatabase& Load(CCoastDatabase& db, const std::vector<Line>& lines)
{
    const auto bytes = CoastFile(lines);
    EXPECT_EQ(db.LoadFromMemory(bytes.data(), bytes.size()), 0);
    return db;
}

struct ProjFile {
    std::vector<std::uint8_t> header;
    std::unique_ptr<CProjGeoCoord> geo;
};
ProjFile MakeProj(int projection, double west, double lonExtent, double south, double latExtent, int width, int height,
                  double latStepSeconds = 0.0)
{
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_PROJECTION;
    s.projection = projection;
    s.lonWest = west, s.lonExtent = lonExtent, s.latSouth = south, s.latExtent = latExtent;
    s.width = width, s.height = height;
    s.latStep = latStepSeconds;
    ProjFile f;
    f.header = BuildStationHeader(s);
    f.geo = std::make_unique<CProjGeoCoord>(ONE_CHANNEL_HEADER(f.header.data()));
    return f;
}

struct SwathFile {
    std::vector<std::uint8_t> header;
    std::unique_ptr<COneChannelGeoCoord> geo;
};
SwathFile MakeSwath(int lines, std::uint32_t startMs)
{
    SwathFile f;
    f.header = BuildStationHeader(swathfixture::Noaa19Swath(lines, false, startMs));
    f.geo = std::make_unique<COneChannelGeoCoord>(ONE_CHANNEL_HEADER(f.header.data()));
    return f;
}

// The swath converter's GeoToPixel lies half a pixel right of and below the position its double PixelToGeo
// maps back to the same point.
void ExpectOnCoast(COneChannelGeoCoord& geo, const COAST_XY& p, const COAST_GEO_POINT& want, double tol)
{
    double g[2];
    ASSERT_TRUE(geo.PixelToGeo(g, double(p.x) - 0.5, double(p.y) - 0.5));
    EXPECT_NEAR(std::remainder(g[0] - want.lon, 360.0) * std::cos(want.lat * kPi / 180), 0.0, tol);
    EXPECT_NEAR(g[1], want.lat, tol);
}

}  // namespace

TEST(CoastDatabase, LoadShiftsNegativeLongitudes)
{
    const std::vector<Line> lines = {{{-5.0f, 50.0f}, {-4.0f, 51.0f}},
                                     {{10.0f, -20.0f}, {12.0f, -21.0f}, {11.0f, -22.0f}},
                                     {{-1.0f, 51.0f}, {1.0f, 52.0f}}};
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("small.coast"), CoastFile(lines));
    CCoastDatabase db;
    ASSERT_EQ(db.Load(dir.File("small.coast").c_str()), 0);
    ASSERT_EQ(db.Count(), 3u);
    EXPECT_EQ(db.TotalPoints(), 7u);
    EXPECT_EQ(db.PointCount(1), 3u);
    EXPECT_EQ(db.Points(0)[0].lon, 355.0f);
    EXPECT_EQ(db.Points(0)[0].lat, 50.0f);
    EXPECT_EQ(db.m_pfWest[0], 355.0f);
    EXPECT_EQ(db.m_pfEast[0], 356.0f);
    EXPECT_EQ(db.Points(1)[2].lon, 11.0f);
    EXPECT_EQ(db.Points(2)[0].lon, 359.0f);
    EXPECT_EQ(db.m_fWest, 355.0f);  // overall bounds -5 .. 12
    EXPECT_EQ(db.m_fEast, 12.0f);
    EXPECT_EQ(db.m_fSouth, -22.0f);
    // Intervals: a polyline across Greenwich runs on past 360.
    double lo, hi;
    db.LonInterval(0, lo, hi);
    EXPECT_EQ(lo, 355.0);
    EXPECT_EQ(hi, 356.0);
    db.LonInterval(2, lo, hi);
    EXPECT_EQ(lo, 359.0);
    EXPECT_EQ(hi, 361.0);

    // Loading again replaces the content; an empty database is a valid file.
    const auto empty = CoastFile({});
    EXPECT_EQ(db.LoadFromMemory(empty.data(), empty.size()), 0);
    EXPECT_EQ(db.Count(), 0u);

    // Freeing gives the memory back (the full file is 84 MiB), not just the content.
    ASSERT_EQ(db.Load(dir.File("small.coast").c_str()), 0);
    db.Free();
    EXPECT_EQ(db.m_Points.capacity(), 0u);
    EXPECT_EQ(db.m_pnFirst.capacity() + db.m_pnPoints.capacity() + db.m_pfWest.capacity() + db.m_pfEast.capacity() +
                  db.m_pfSouth.capacity() + db.m_pfNorth.capacity() + db.m_pbSpansGreenwich.capacity(),
              0u);
}

TEST(CoastDatabase, BadFilesFailCleanly)
{
    const auto good = CoastFile({{{1.0f, 2.0f}, {3.0f, 4.0f}}, {{5.0f, 6.0f}, {7.0f, 8.0f}, {9.0f, 10.0f}}});
    auto with = [&](std::size_t at, std::uint32_t v) {
        auto b = good;
        std::memcpy(b.data() + at, &v, 4);
        return b;
    };
    const std::uint32_t nan = 0x7FC00000u;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"short header", std::vector<std::uint8_t>(good.begin(), good.begin() + 19)},
        {"more polylines than bytes", with(0, 3)},
        {"huge polyline count", with(0, 0xFFFFFFFFu)},
        {"huge point count", with(20, 0x40000000u)},
        {"point count past the next record", with(20, 3)},
        {"cut in the points", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
        {"trailing bytes",
         [&] {
             auto b = good;
             b.push_back(0);
             return b;
         }()},
        {"NaN point", with(44, nan)},
        {"NaN bound", with(24, nan)},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        CCoastDatabase db;
        ASSERT_EQ(db.LoadFromMemory(good.data(), good.size()), 0);
        EXPECT_EQ(db.LoadFromMemory(c.bytes.data(), c.bytes.size()), 1) << c.what;
        EXPECT_EQ(db.Count(), 0u) << c.what;
        EXPECT_EQ(db.TotalPoints(), 0u) << c.what;
        testsupport::WriteFile(dir.File("bad.coast"), c.bytes);
        ASSERT_EQ(db.LoadFromMemory(good.data(), good.size()), 0);
        EXPECT_EQ(db.Load(dir.File("bad.coast").c_str()), 1) << c.what;
        EXPECT_EQ(db.Count(), 0u) << c.what;
    }
    CCoastDatabase db;
    EXPECT_EQ(db.Load(dir.File("missing.coast").c_str()), 1);
    EXPECT_EQ(db.Load(dir.Path().string().c_str()), 1);  // a folder
    EXPECT_EQ(db.Count(), 0u);
}

// An equidistant file from 3.25 W to 3.25 E: polylines west of Greenwich and across it are found and moved
// back to their negative longitudes; polylines outside the box are not projected.
TEST(RectCoastLine, EquidistantAcrossGreenwichGolden)
{
    CCoastDatabase db;
    Load(db, {{{-1.0f, 51.0f}, {0.0f, 51.5f}, {1.0f, 52.0f}},  // across Greenwich
              {{-2.0f, 53.0f}, {-2.5f, 53.5f}},                // west of it
              {{100.0f, 51.0f}, {101.0f, 52.0f}},              // far east
              {{0.0f, 60.0f}, {1.0f, 61.0f}},                  // north of the file
              {{2.0f, 52.0f}, {10.0f, 52.0f}}});               // reaching out of the image: kept whole
    ProjFile f = MakeProj(2, -3.25, 6.5, 50.0, 4.0, 130, 80);
    CProjCoastLine coast(db, f.geo.get(), false);
    ASSERT_EQ(coast.m_nCount, 3);
    const std::uint32_t sources[] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(coast.Source(i), sources[i]);
        ASSERT_EQ(coast.PointCount(i), static_cast<int>(db.PointCount(sources[i])));
        for (int k = 0; k < coast.PointCount(i); ++k) {
            double lon = db.Points(sources[i])[k].lon;
            if (lon > 180) lon -= 360;
            const double lat = db.Points(sources[i])[k].lat;
            EXPECT_NEAR(coast.Points(i)[k].x, (lon + 3.25) / 0.05 + 0.5, 1e-3) << i << " " << k;
            EXPECT_NEAR(coast.Points(i)[k].y, 79.5 - (lat - 50.0) / 0.05, 1e-3) << i << " " << k;
        }
    }
    EXPECT_NEAR(coast.Points(0)[1].x, 65.5, 1e-3);   // Greenwich in the middle column
    EXPECT_NEAR(coast.Points(2)[1].x, 265.5, 1e-3);  // 10 E, beyond the image

    // Zoomed copies: trunc toward zero, boxes per polyline.
    coast.ScaleToZoom(0.5);
    EXPECT_EQ(coast.m_dZoom, 0.5);
    ASSERT_EQ(coast.ZoomedCount(0), 3);
    EXPECT_EQ(coast.Zoomed(0)[0].x, 22);  // 45.5 / 2
    EXPECT_EQ(coast.Zoomed(0)[0].y, 29);  // 59.5 / 2
    const RECT box = coast.Box(0);
    EXPECT_EQ(box.left, 22);
    EXPECT_EQ(box.right, 42);
    EXPECT_EQ(box.top, 19);
    EXPECT_EQ(box.bottom, 29);
    // A zoom that puts every point of a polyline on one pixel leaves it out, box left empty.
    coast.ScaleToZoom(0.01);
    EXPECT_EQ(coast.ZoomedCount(1), 0);
    EXPECT_EQ(coast.Box(1).left, INT_MAX);
    EXPECT_EQ(coast.Box(1).bottom, INT_MIN);
    EXPECT_EQ(coast.ZoomedCount(2), 2);
}

// Mercator files across 180 degrees, one-channel and old: the coasts on both sides of the meridian.
TEST(RectCoastLine, MercatorAcrossTheDateLine)
{
    CCoastDatabase db;
    Load(db, {{{175.0f, 45.0f}, {179.0f, 46.0f}},
              {{-179.0f, 46.0f}, {-175.0f, 47.0f}},
              {{-150.0f, 45.0f}, {-149.0f, 46.0f}}});
    auto merc = [](double lat) { return std::log(std::tan(kPi / 4 + lat * kPi / 360)); };
    const double rows = std::trunc((merc(50) - merc(40)) / (0.1 * kPi / 180) + 0.5);
    const int height = static_cast<int>(rows) + 1;
    auto expectY = [&](double lat) {
        return (height - 1) - (merc(lat) - merc(40)) * rows / (merc(50) - merc(40)) + 0.5;
    };

    ProjFile f = MakeProj(1, 170.0, 20.0, 40.0, 10.0, 200, height, 360.0);
    STATION_FILE_SPEC old;
    old.kind = DATA_KIND_OLD_PROJECTION;
    old.typeOfFile = 6;
    old.lonWest = 170.0, old.lonExtent = 20.0, old.latSouth = 40.0, old.latExtent = 10.0;
    old.width = 200, old.height = height;
    const auto oldHeader = BuildStationHeader(old);
    COldProjGeoCoord oldGeo{OLD_PROJ_HEADER(oldHeader.data())};

    CProjCoastLine a(db, f.geo.get(), false);
    COldProjCoastLine b(db, &oldGeo, false);
    for (CBaseCoastLine* coast : {static_cast<CBaseCoastLine*>(&a), static_cast<CBaseCoastLine*>(&b)}) {
        ASSERT_EQ(coast->m_nCount, 2);
        EXPECT_NEAR(coast->Points(0)[0].x, 50.5, 2e-3);
        EXPECT_NEAR(coast->Points(0)[1].x, 90.5, 2e-3);
        EXPECT_NEAR(coast->Points(1)[0].x, 110.5, 2e-3);  // 179 W is 181 E in this file
        EXPECT_NEAR(coast->Points(1)[1].x, 150.5, 2e-3);
        EXPECT_NEAR(coast->Points(0)[0].y, expectY(45), 2e-3);
        EXPECT_NEAR(coast->Points(1)[1].y, expectY(47), 2e-3);
    }
}

TEST(CoastOverlay, ZoomOnceAndSharedArrays)
{
    CCoastDatabase db;
    Load(db, {{{-1.0f, 51.0f}, {0.0f, 51.5f}, {1.0f, 52.0f}}});
    ProjFile f = MakeProj(2, -3.25, 6.5, 50.0, 4.0, 130, 80);
    struct Probe : CProjCoastLine {
        using CBaseCoastLine::m_pArrays;
        using CProjCoastLine::CProjCoastLine;
    };
    {
        Probe first(db, f.geo.get(), true);
        EXPECT_TRUE(first.m_bShared);
        EXPECT_EQ(first.m_pArrays, &db.m_Shared);
        first.ScaleToZoom(1.0);
        // The same zoom again does no work: a value changed behind its back stays.
        first.m_pArrays->zoomed[0].x = 1234;
        first.ScaleToZoom(1.0);
        EXPECT_EQ(first.Zoomed(0)[0].x, 1234);
        first.ScaleToZoom(2.0);
        EXPECT_EQ(first.Zoomed(0)[0].x, 91);

        // A second overlay asking for the shared arrays while they are lent works in its own.
        Probe second(db, f.geo.get(), true);
        EXPECT_FALSE(second.m_bShared);
        EXPECT_NE(second.m_pArrays, &db.m_Shared);
        ASSERT_EQ(second.m_nCount, 1);
        EXPECT_EQ(second.Points(0)[2].x, first.Points(0)[2].x);
    }
    Probe again(db, f.geo.get(), true);
    EXPECT_TRUE(again.m_bShared);
    EXPECT_EQ(again.m_nCount, 1);
    EXPECT_EQ(again.m_dZoom, 0.0);
    // Reloading under a shared overlay (which the callers avoid) leaves its arrays whole.
    const auto other = CoastFile({});
    ASSERT_EQ(db.LoadFromMemory(other.data(), other.size()), 0);
    again.ScaleToZoom(1.0);
    EXPECT_EQ(again.ZoomedCount(0), 3);
}

// A polyline that crosses the swath, leaves it and crosses it again gives two polylines, each point where
// the swath's own positions put it; descending and ascending (turned) passes alike.
TEST(SwathCoastLine, EveryInsideRunIsKept)
{
    Line zigzag;
    for (float lon = 115.0f; lon <= 175.0f; lon += 0.5f) zigzag.push_back({lon, 38.0f});
    for (float lon = 175.0f; lon >= 115.0f; lon -= 0.5f) zigzag.push_back({lon, 40.0f});
    CCoastDatabase db;
    Load(db, {zigzag, {{100.0f, 10.0f}, {101.0f, 11.0f}}});
    for (bool ascending : {false, true}) {
        SwathFile s;
        s.header = BuildStationHeader(swathfixture::Noaa19Swath(
            1200, ascending, ascending ? swathfixture::kAscendingStartMs : swathfixture::kDescendingStartMs));
        s.geo = std::make_unique<COneChannelGeoCoord>(ONE_CHANNEL_HEADER(s.header.data()));
        ASSERT_TRUE(s.geo->IsUsable());
        COneChannelCoastLine coast(db, s.geo.get(), false);
        EXPECT_GT(coast.m_dEast, coast.m_dWest);
        ASSERT_EQ(coast.m_nCount, 2) << ascending;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(coast.Source(i), 0u);
            EXPECT_GT(coast.PointCount(i), 30) << ascending;
        }
        // Each projected point is one of the polyline's points, in order.
        const COAST_GEO_POINT* src = db.Points(0);
        std::size_t k = 0;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < coast.PointCount(i); ++j) {
                double xy[2];
                while (k < db.PointCount(0) && !(s.geo->GeoToPixel(xy, src[k].lon, src[k].lat) && xy[0] >= 0)) ++k;
                ASSERT_LT(k, db.PointCount(0));
                EXPECT_EQ(coast.Points(i)[j].x, static_cast<float>(xy[0]));
                ExpectOnCoast(*s.geo, coast.Points(i)[j], src[k], 1e-3);
                ++k;
            }
    }
}

// Swaths across 180 degrees and across Greenwich get their coasts.
TEST(SwathCoastLine, AcrossTheDateLineAndGreenwich)
{
    struct Case {
        std::uint32_t startMs;
        float lat;
        float fromLon, toLon;  // file longitudes, -180..180, passed in 0.5 degree steps over the far side
    };
    const Case cases[] = {
        {(14 * 3600 + 40 * 60) * 1000, 45.0f, 178.0f, -178.0f},  // North Pacific
        {(14 * 3600 + 12 * 60) * 1000, 35.0f, -3.0f, 0.0f},      // North Atlantic to Greenwich
    };
    for (const Case& c : cases) {
        SwathFile s = MakeSwath(1800, c.startMs);
        ASSERT_TRUE(s.geo->IsUsable());
        Line line;
        for (float lon = c.fromLon;; lon += 0.5f) {
            if (lon > 180.0f) lon -= 360.0f;
            line.push_back({lon, c.lat});
            if (lon == c.toLon) break;
        }
        CCoastDatabase db;
        Load(db, {line});
        COneChannelCoastLine coast(db, s.geo.get(), false);
        ASSERT_EQ(coast.m_nCount, 1) << c.lat;
        EXPECT_EQ(coast.PointCount(0), static_cast<int>(line.size())) << c.lat;
        for (int k = 0; k < coast.PointCount(0); ++k) ExpectOnCoast(*s.geo, coast.Points(0)[k], db.Points(0)[k], 1e-3);
    }
}

// The real intermediate shoreline on the NOAA-19 pass over the Sea of Japan: Honshu, Hokkaido, Kyushu and
// Shikoku lie whole inside the swath, each as one polyline where the swath's positions put every point.
TEST(SwathCoastLine, JapaneseIslandsOnTheSeaOfJapanPass)
{
    const std::filesystem::path path = testsupport::BinaryDir() / "gshhs_i.coast";
    if (!std::filesystem::exists(path))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir()
                                                                          << " (tools/mkcoast builds it at setup)");
    CCoastDatabase db;
    ASSERT_EQ(db.Load(path.string().c_str()), 0);
    ASSERT_GT(db.Count(), 10000u);

    // The four largest polylines within 128..147 E, 30..46 N are the main islands.
    std::vector<std::uint32_t> japan;
    for (std::uint32_t i = 0; i < db.Count(); ++i)
        if (db.m_pfWest[i] > 128 && db.m_pfEast[i] < 147 && db.m_pfSouth[i] > 30 && db.m_pfNorth[i] < 46)
            japan.push_back(i);
    ASSERT_GE(japan.size(), 4u);
    std::partial_sort(japan.begin(), japan.begin() + 4, japan.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return db.PointCount(a) > db.PointCount(b); });
    japan.resize(4);
    // Honshu reaches from about 130.9 to 142.1 E.
    EXPECT_NEAR(db.m_pfWest[japan[0]], 130.9, 0.3);
    EXPECT_NEAR(db.m_pfEast[japan[0]], 142.1, 0.3);

    // The pass from 90 s before the fixture's start, so that the swath reaches north of Hokkaido.
    constexpr int kLines = 2400;
    SwathFile s = MakeSwath(kLines, swathfixture::kDescendingStartMs - 90000);
    ASSERT_TRUE(s.geo->IsUsable());
    COneChannelCoastLine coast(db, s.geo.get(), false);
    ASSERT_GT(coast.m_nCount, 100);
    for (std::uint32_t island : japan) {
        int found = -1;
        for (int i = 0; i < coast.m_nCount; ++i)
            if (coast.Source(i) == island) {
                EXPECT_EQ(found, -1) << "island " << island << " cut into several runs";
                found = i;
            }
        ASSERT_GE(found, 0) << "island " << island << " missing";
        ASSERT_EQ(coast.PointCount(found), static_cast<int>(db.PointCount(island)));
        for (int k = 0; k < coast.PointCount(found); k += 7) {
            const COAST_XY& p = coast.Points(found)[k];
            ASSERT_TRUE(p.x >= 0 && p.x <= 2048.5 && p.y >= 0 && p.y <= kLines + 0.5);
            ExpectOnCoast(*s.geo, p, db.Points(island)[k], 2e-3);
        }
    }
    // The zoomed copy of the whole overlay at the view's common zooms.
    for (double z : {1.0, 0.25}) {
        coast.ScaleToZoom(z);
        int shown = 0;
        for (int i = 0; i < coast.m_nCount; ++i) shown += coast.ZoomedCount(i) >= 2;
        EXPECT_GT(shown, 0);
    }
}

// The box tests and the per-point filters only save work: on passes across 180 degrees, across Greenwich
// and round the pole the overlay holds exactly the inside runs that searching every point of the real shoreline
// gives.
TEST(SwathCoastLine, RealCoastMatchesSearchingEveryPoint)
{
    const std::filesystem::path path = testsupport::BinaryDir() / "gshhs_i.coast";
    if (!std::filesystem::exists(path))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir()
                                                                          << " (tools/mkcoast builds it at setup)");
    CCoastDatabase db;
    ASSERT_EQ(db.Load(path.string().c_str()), 0);
    // Across 180, across Greenwich, round the north pole, over the Sea of Japan.
    for (std::uint32_t startMs : {(14u * 3600 + 40 * 60) * 1000, (14u * 3600 + 12 * 60) * 1000,
                                  (14u * 3600 + 28 * 60) * 1000, swathfixture::kDescendingStartMs}) {
        SwathFile s = MakeSwath(1800, startMs);
        ASSERT_TRUE(s.geo->IsUsable());
        COneChannelCoastLine coast(db, s.geo.get(), false);
        int run = 0;
        for (std::uint32_t i = 0; i < db.Count(); ++i) {
            const COAST_GEO_POINT* p = db.Points(i);
            std::vector<COAST_XY> current;
            auto close = [&] {
                if (current.size() >= 2) {
                    ASSERT_LT(run, coast.m_nCount) << "polyline " << i;
                    ASSERT_EQ(coast.Source(run), i);
                    ASSERT_EQ(coast.PointCount(run), static_cast<int>(current.size())) << "polyline " << i;
                    for (std::size_t k = 0; k < current.size(); ++k) {
                        ASSERT_EQ(coast.Points(run)[k].x, current[k].x);
                        ASSERT_EQ(coast.Points(run)[k].y, current[k].y);
                    }
                    ++run;
                }
                current.clear();
            };
            for (std::uint32_t k = 0; k < db.PointCount(i); ++k) {
                double xy[2];
                if (s.geo->GeoToPixel(xy, p[k].lon, p[k].lat) && xy[0] >= 0)
                    current.push_back({static_cast<float>(xy[0]), static_cast<float>(xy[1])});
                else
                    close();
            }
            close();
        }
        EXPECT_EQ(run, coast.m_nCount);
        EXPECT_GT(run, 50) << startMs;
    }
}
