// Vector sets: projection onto every file kind, when a set is projected again, markers for points without
// a position, arrow scaling, the significance of an arrow's start, city visibility and colour forcing.
#include "render/VecSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "render/Palette.h"
#include "render/VecRender.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
#include "tests/satdata/swath_fixture.h"
#include "tests/support/TestSupport.h"

namespace {

VEC_COLORS Colors()
{
    VEC_COLORS c;
    for (int i = 0; i < 16; ++i) c.reserved[static_cast<std::size_t>(i)] = GetReservedColor(i);
    c.outOfRange = GetReservedColor(14);
    return c;
}

void Read(VECTOR_SET& set, const std::string& text) { ASSERT_EQ(ReadVecText(set, text, "test.vec", Colors()), 0); }

STATION_FILE_SPEC ProjSpec(int projection, double south, double west, int w, int h)
{
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_PROJECTION;
    s.projection = projection;
    s.width = w;
    s.height = h;
    s.latSouth = south;
    s.lonWest = west;
    s.latExtent = 10.0;
    s.lonExtent = 20.0;
    return s;
}

struct LOADED {
    std::unique_ptr<COneChannelDataFile> file;
    std::unique_ptr<CBaseGeoCoord> geo;
};

LOADED Load(const STATION_FILE_SPEC& spec, const char* name = "scene.pro")
{
    LOADED l;
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    l.file = std::make_unique<COneChannelDataFile>();
    EXPECT_EQ(l.file->LoadFromMemory(bytes.data(), bytes.size(), name), 0);
    l.geo = MakeStationGeoCoord(spec);
    EXPECT_TRUE(l.geo);
    return l;
}

}  // namespace

// Places land on the pixel that holds their zoomed image position, for the grids, the old projections and
// the swath; on the grids a node lands on its own pixel at zoom 1. (The swath converter puts a place half a
// pixel right of and below the pixel it was computed from, so only the first rule holds there.)
TEST(VecSetProjection, EveryFileKindPlacesPointsOnThePixelThatHoldsThem)
{
    struct CASE {
        const char* name;
        STATION_FILE_SPEC spec;
        bool grid;
    };
    std::vector<CASE> cases;
    cases.push_back({"mercator", ProjSpec(1, 40.0, 120.0, 200, 120), true});
    cases.push_back({"equidistant", ProjSpec(2, 40.0, 120.0, 200, 100), true});
    STATION_FILE_SPEC old = ProjSpec(1, 40.0, 120.0, 200, 100);
    old.kind = DATA_KIND_OLD_PROJECTION;
    old.typeOfFile = 7;
    cases.push_back({"old equidistant", old, true});
    old.typeOfFile = 6;
    cases.push_back({"old mercator", old, true});
    cases.push_back({"swath", swathfixture::Noaa19Swath(400, false, swathfixture::kDescendingStartMs), false});

    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CBaseGeoCoord> geo = MakeStationGeoCoord(c.spec);
        ASSERT_TRUE(geo);
        const POINT pixels[] = {{3, 4}, {57, 81}, {150, 30}};
        VECTOR_SET set;
        for (const POINT& px : pixels) {
            double ll[2];
            ASSERT_NE(geo->PixelToGeo(ll, px.x, px.y), nullptr);
            VEC_OBJECT o = FreshVecObject(Colors());
            o.type = VEC_TYPE_POINT;
            o.geoPoints.push_back(C2DPoint(ll[0], ll[1]));
            set.objects.push_back(o);
        }
        for (const double zoom : {1.0, 3.0, 0.37}) {
            ASSERT_EQ(ProjectVectorSet(set, geo.get(), nullptr, zoom), 0);
            EXPECT_EQ(set.scale, zoom);
            for (std::size_t i = 0; i < std::size(pixels); ++i) {
                const VEC_OBJECT& o = set.objects[i];
                ASSERT_EQ(o.screenPoints.size(), 1u);
                EXPECT_EQ(o.useXY, 0);
                double xy[2];
                ASSERT_NE(geo->GeoToPixel(xy, o.geoPoints[0].x, o.geoPoints[0].y), nullptr);
                EXPECT_EQ(o.screenPoints[0].x, static_cast<int>(std::floor(xy[0] * zoom))) << i << " " << zoom;
                EXPECT_EQ(o.screenPoints[0].y, static_cast<int>(std::floor(xy[1] * zoom))) << i << " " << zoom;
                if (c.grid && zoom == 3.0) {
                    EXPECT_EQ(o.screenPoints[0].x, 3 * pixels[i].x + 1) << i;
                    EXPECT_EQ(o.screenPoints[0].y, 3 * pixels[i].y + 1) << i;
                }
            }
        }
    }
}

TEST(VecSetProjection, PixelPointsScaleWithTheZoomAndWinOverGeoPoints)
{
    VECTOR_SET set;
    Read(set, "TYPE = POLYLINE XY = (10,20 0,0 31,7) GEO = (130,45)\n");
    ASSERT_EQ(ProjectVectorSet(set, nullptr, nullptr, 2.5), 0);
    const VEC_OBJECT& o = set.objects[0];
    EXPECT_EQ(o.useXY, 1);
    ASSERT_EQ(o.screenPoints.size(), 3u);
    EXPECT_EQ(o.screenPoints[0].x, 25);
    EXPECT_EQ(o.screenPoints[0].y, 50);
    EXPECT_EQ(o.screenPoints[1].x, 0);
    EXPECT_EQ(o.screenPoints[2].x, 77);  // 77.5: the pixel that holds it
    EXPECT_EQ(o.screenPoints[2].y, 17);
}

// West of the image and without a position (a Mercator pole, a converter missing) give the marker; east
// of the image keeps its large column.
TEST(VecSetProjection, PointsWithoutAPlaceInTheImageBecomeMarkers)
{
    LOADED m = Load(ProjSpec(1, 40.0, 120.0, 200, 120));
    VECTOR_SET set;
    Read(set, "TYPE = POLYLINE GEO = (100,45 125,45 130,90 170,45 125,-91)\n");
    ASSERT_EQ(ProjectVectorSet(set, m.geo.get(), nullptr, 1.0), 0);
    const auto& sp = set.objects[0].screenPoints;
    ASSERT_EQ(sp.size(), 5u);
    EXPECT_TRUE(IsNoScreenPoint(sp[0]));
    EXPECT_FALSE(IsNoScreenPoint(sp[1]));
    EXPECT_TRUE(IsNoScreenPoint(sp[2]));
    EXPECT_EQ(sp[3].x, 500);
    EXPECT_TRUE(IsNoScreenPoint(sp[4]));

    ASSERT_EQ(ProjectVectorSet(set, nullptr, nullptr, 1.0), 0);
    for (const POINT& p : set.objects[0].screenPoints) EXPECT_TRUE(IsNoScreenPoint(p));
}

TEST(VecSetProjection, ArrowScaleMovesTheEndAndZeroHidesTheArrow)
{
    VECTOR_SET set;
    Read(set,
         "TYPE = VECTOR XY = (100,100 140,120) SCALE = 0.5\n"
         "TYPE = VECTOR XY = (100,100 140,120) SCALE = 0.00005\n"
         "TYPE = VECTOR XY = (100,100 140,120) SCALE = 2.5\n");
    ASSERT_EQ(ProjectVectorSet(set, nullptr, nullptr, 1.0), 0);
    const auto& a = set.objects[0];
    EXPECT_EQ(a.screenPoints[0].x, 100);
    EXPECT_EQ(a.screenPoints[1].x, 120);
    EXPECT_EQ(a.screenPoints[1].y, 110);
    EXPECT_EQ(a.visible, 1);
    const auto& hidden = set.objects[1];
    EXPECT_EQ(hidden.visible, 0);
    EXPECT_EQ(hidden.screenPoints[1].x, 140);  // still computed
    EXPECT_EQ(set.objects[2].screenPoints[1].x, 200);
    EXPECT_EQ(set.objects[2].screenPoints[1].y, 150);
    // It stays hidden at every later projection.
    ASSERT_EQ(ProjectVectorSet(set, nullptr, nullptr, 2.0), 0);
    EXPECT_EQ(set.objects[1].visible, 0);
}

TEST(VecSetProjection, ArrowStartOnAPixelWithoutDataIsUnsignificant)
{
    STATION_FILE_SPEC spec = ProjSpec(2, 40.0, 120.0, 20, 10);
    spec.pattern = PATTERN_CHECKER;  // value on even row + column, a mask code on odd
    spec.value = 50;
    LOADED l = Load(spec);
    // File order is bottom-up for the grids; take the image's view of it from the loaded raster.
    VECTOR_SET set;
    Read(set,
         "TYPE = VECTOR XY = (4,4 8,8)\n"
         "TYPE = VECTOR XY = (5,4 8,8)\n"
         "TYPE = VECTOR XY = (500,4 8,8)\n");
    ASSERT_EQ(ProjectVectorSet(set, l.geo.get(), l.file.get(), 3.0), 0);
    const bool sig44 = l.file->IsSignificantValue(l.file->m_pData[4 * 20 + 4]);
    EXPECT_NE(sig44, l.file->IsSignificantValue(l.file->m_pData[4 * 20 + 5]));
    EXPECT_EQ(set.objects[0].unsignificant, sig44 ? 0 : 1);
    EXPECT_EQ(set.objects[1].unsignificant, sig44 ? 1 : 0);
    EXPECT_EQ(set.objects[2].unsignificant, 0);  // outside the raster: raw 0, a data value
}

// The mend: screen points belong to the converter and the data file as well as the zoom.
TEST(VecSetProjection, AnotherFileAtTheSameZoomIsProjectedAgain)
{
    VECTOR_SET set;
    Read(set, "TYPE = POINT GEO = (125, 45)\n");
    auto a = std::make_unique<LOADED>(Load(ProjSpec(1, 40.0, 120.0, 200, 120), "a.pro"));
    ASSERT_EQ(DrawVectorSet(static_cast<cairo_t*>(nullptr), a->geo.get(), 0, 1.0, a->file.get(), set), 0);
    const POINT first = set.objects[0].screenPoints[0];
    EXPECT_TRUE(IsVectorSetProjectedFor(set, a->geo.get(), a->file.get(), 1.0));
    a.reset();  // the next file may take the same addresses

    LOADED b = Load(ProjSpec(1, 42.0, 122.0, 200, 120), "b.pro");
    EXPECT_FALSE(IsVectorSetProjectedFor(set, b.geo.get(), b.file.get(), 1.0));
    ASSERT_EQ(DrawVectorSet(static_cast<cairo_t*>(nullptr), b.geo.get(), 0, 1.0, b.file.get(), set), 0);
    const POINT second = set.objects[0].screenPoints[0];
    EXPECT_NE(first.x, second.x);
    EXPECT_NE(first.y, second.y);
    double xy[2];
    b.geo->GeoToPixel(xy, 125, 45);
    EXPECT_EQ(second.x, static_cast<int>(std::floor(xy[0])));
    EXPECT_EQ(second.y, static_cast<int>(std::floor(xy[1])));

    // The same converter with another data file (its significance may differ) counts as another file.
    LOADED c = Load(ProjSpec(1, 42.0, 122.0, 200, 120), "c.pro");
    EXPECT_FALSE(IsVectorSetProjectedFor(set, b.geo.get(), c.file.get(), 1.0));
    EXPECT_TRUE(IsVectorSetProjectedFor(set, b.geo.get(), b.file.get(), 1.0));
}

TEST(VecSetProjection, DrawingProjectsOncePerZoom)
{
    VECTOR_SET set;
    Read(set, "TYPE = POINT XY = (10, 10)\n");
    auto draw = [&](double zoom) {
        ASSERT_EQ(DrawVectorSet(static_cast<cairo_t*>(nullptr), nullptr, 0, zoom, nullptr, set), 0);
    };
    // A mark written into the screen points shows whether the next drawing projected again.
    auto mark = [&] { set.objects[0].screenPoints[0] = POINT{-7, -7}; };
    auto projected = [&] { return set.objects[0].screenPoints[0].x != -7; };
    draw(1.0);
    mark();
    draw(1.0);
    EXPECT_FALSE(projected());
    draw(2.0);
    EXPECT_TRUE(projected());
    EXPECT_EQ(set.objects[0].screenPoints[0].x, 20);
    mark();
    draw(1.0);
    EXPECT_TRUE(projected());
    EXPECT_EQ(set.objects[0].screenPoints[0].x, 10);
}

TEST(VecSetProjection, AnObjectWithoutPointsStopsTheProjection)
{
    VECTOR_SET set;
    Read(set,
         "TYPE = POINT XY = (1, 2)\n"
         "TYPE = POINT XY = (3, 4)\n"
         "TYPE = POLYLINE\n"
         "TYPE = POINT XY = (5, 6)\n");
    set.objects[3].screenPoints = {POINT{99, 99}};
    EXPECT_EQ(ProjectVectorSet(set, nullptr, nullptr, 2.0), 1);
    EXPECT_EQ(set.scale, -1.0);
    EXPECT_EQ(set.objects[0].screenPoints[0].x, 2);
    EXPECT_EQ(set.objects[1].screenPoints[0].y, 8);
    EXPECT_EQ(set.objects[3].screenPoints[0].x, 99);  // untouched
    EXPECT_EQ(DrawVectorSet(static_cast<cairo_t*>(nullptr), nullptr, 0, 2.0, nullptr, set), 1);
    EXPECT_EQ(set.scale, -1.0);

    ClearVectorSet(set);
    EXPECT_EQ(DrawVectorSet(static_cast<cairo_t*>(nullptr), nullptr, 0, 2.0, nullptr, set), 0);
}

TEST(VecSetCities, VisibilityByNationAndForcedColour)
{
    VECTOR_SET set;
    ASSERT_EQ(ReadVecFile(set, (testsupport::SourceDir() / "data" / "_cities.vec").string(), Colors()), 0);
    set.objects.push_back(FreshVecObject(Colors()));  // an object without a nation
    set.objects.back().type = VEC_TYPE_POINT;
    int cn = 0;
    for (const auto& o : set.objects) cn += o.nation == NATION_CN ? 1 : 0;
    ASSERT_GT(cn, 0);
    EXPECT_EQ(SetCityVisibility(set, NATION_CN, 0), 0);
    for (const auto& o : set.objects) EXPECT_EQ(o.visible, o.nation == NATION_CN ? 0 : 1);
    SetCityVisibility(set, NATION_NONE, 0);
    EXPECT_EQ(set.objects.back().visible, 1);
    SetCityVisibility(set, NATION_CN, 1);
    for (const auto& o : set.objects) EXPECT_EQ(o.visible, 1);

    EXPECT_EQ(SetVectorSetColor(set, 0x123456), 0);
    for (const auto& o : set.objects) EXPECT_EQ(o.color, 0x123456u);
}

TEST(VecSetGlobals, TwelveSetsStartEmpty)
{
    EXPECT_EQ(ExternalVectorSets.size(), 10u);
    for (const auto& s : ExternalVectorSets) EXPECT_TRUE(s.objects.empty());
    EXPECT_EQ(CitiesVectorSet.scale, -1.0);
    EXPECT_EQ(WindArrowSet.loaded, 0);
}
