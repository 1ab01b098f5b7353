// Wind arrows from a direction file and its speed companion, and the companion loader: lengths of one
// hour of travel, true directions at high latitude on a Mercator grid, the pixel a point is read from,
// skipped points, and every refusal of a companion file with its message.
#include "render/WindArrows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageSink.h"
#include "render/Companion.h"
#include "render/Palette.h"
#include "render/VecSet.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
#include "tests/satdata/swath_fixture.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr double kDeg = 0.017453292519943295;

VEC_COLORS Colors()
{
    VEC_COLORS c;
    for (int i = 0; i < 16; ++i) c.reserved[static_cast<std::size_t>(i)] = GetReservedColor(i);
    c.outOfRange = GetReservedColor(14);
    return c;
}

// A projection file of constant value: directions in degrees (slope 1) or speeds in tenths of m/s.
STATION_FILE_SPEC Grid(int projection, double south, double west, double latExtent, double lonExtent, int w, int h,
                       double slope, int value)
{
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_PROJECTION;
    s.projection = projection;
    s.latSouth = south;
    s.lonWest = west;
    s.latExtent = latExtent;
    s.lonExtent = lonExtent;
    s.width = w;
    s.height = h;
    s.slope = slope;
    s.offset = 0.0;
    s.maxPixelValue = 1023;
    s.pattern = PATTERN_CONSTANT;
    s.value = value;
    return s;
}

std::unique_ptr<COneChannelDataFile> LoadSpec(const STATION_FILE_SPEC& spec)
{
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    auto f = std::make_unique<COneChannelDataFile>();
    EXPECT_EQ(f->LoadFromMemory(bytes.data(), bytes.size(), "wind.pro"), 0);
    return f;
}

VECTOR_SET Points(const std::string& text)
{
    VECTOR_SET set;
    EXPECT_EQ(ReadVecText(set, text, "CH4.vec", Colors()), 0);
    return set;
}

std::string Geo(double lon, double lat) { return std::to_string(lon) + "," + std::to_string(lat); }

// Collects the messages shown while it lives.
class MessageCapture {
public:
    MessageCapture()
    {
        m_previous = pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [this](std::string_view text, pelisk::MessageIcon icon, pelisk::MessageAnswer) {
                messages.emplace_back(text);
                icons.push_back(icon);
                return pelisk::MessageAnswer::Ok;
            }));
    }
    ~MessageCapture() { pelisk::SetMessageSink(m_previous); }
    std::vector<std::string> messages;
    std::vector<pelisk::MessageIcon> icons;

private:
    std::shared_ptr<pelisk::IMessageSink> m_previous;
};

}  // namespace

// Direction 90 (toward east) at 10 m/s on a grid whose pixel measures about 6 km along the columns:
// 36 km in one hour, six whole pixels east, none north.
TEST(WindArrows, OneHourOfTravelInWholePixels)
{
    const double pixelKm = 5.995;
    const double lonStepDeg = pixelKm / (kWindEarthRadiusKm * kDeg);
    const int w = 100;
    auto angle = LoadSpec(Grid(2, 0.0, 100.0, 1.0, lonStepDeg * w, w, 20, 1.0, 90));
    auto speed = LoadSpec(Grid(2, 0.0, 100.0, 1.0, lonStepDeg * w, w, 20, 0.1, 100));
    std::vector<VECTOR_SET> sets(1);
    sets[0] = Points("TYPE = POINT GEO = (" + Geo(101.0, 0.5) + ")\n");
    VECTOR_SET arrows;
    ASSERT_EQ(BuildWindArrows(angle.get(), speed.get(), sets, arrows), 0);
    ASSERT_EQ(arrows.objects.size(), 1u);
    const VEC_OBJECT& a = arrows.objects[0];
    EXPECT_EQ(a.type, VEC_TYPE_VECTOR);
    ASSERT_EQ(a.geoPoints.size(), 2u);
    const double sx = ONE_CHANNEL_HEADER(angle->m_Header).lonStep() / 3600.0;
    EXPECT_DOUBLE_EQ(a.geoPoints[0].x, 101.0);
    EXPECT_DOUBLE_EQ(a.geoPoints[1].x, 101.0 + 6 * sx);
    EXPECT_DOUBLE_EQ(a.geoPoints[1].y, 0.5);
    // The values of a fresh object otherwise.
    EXPECT_EQ(a.color, GetReservedColor(14));
    EXPECT_EQ(a.width, 1);
    EXPECT_EQ(a.startCap, 1);
    EXPECT_EQ(a.endCap, 4);
    EXPECT_TRUE(a.legend.empty());
    EXPECT_TRUE(IsValidVecObject(a));
}

// The mend: at 70 degrees north the arrows point the way the wind goes and are one hour long.
TEST(WindArrows, DirectionsAreTrueOnAMercatorGridAtHighLatitude)
{
    // A Mercator grid's row step is a step of the Mercator ordinate.
    const double rowStep = (MercatorOrdinate(75.0 * kDeg) - MercatorOrdinate(65.0 * kDeg)) / 600.0 / kDeg * 3600.0;
    for (const int direction : {0, 30, 45, 90, 135, 210, 300}) {
        STATION_FILE_SPEC as = Grid(1, 65.0, 20.0, 10.0, 20.0, 400, 600, 1.0, direction);
        as.latStep = rowStep;
        STATION_FILE_SPEC vs = Grid(1, 65.0, 20.0, 10.0, 20.0, 400, 600, 0.1, 400);  // 40 m/s
        vs.latStep = rowStep;
        auto angle = LoadSpec(as);
        auto speed = LoadSpec(vs);
        std::vector<VECTOR_SET> sets(1);
        sets[0] = Points("TYPE = POINT GEO = (" + Geo(30.0, 70.0) + ")\n");
        VECTOR_SET arrows;
        BuildWindArrows(angle.get(), speed.get(), sets, arrows);
        ASSERT_EQ(arrows.objects.size(), 1u);
        const auto& p = arrows.objects[0].geoPoints;
        const double dLat = (p[1].y - p[0].y) * kDeg;
        const double dLon = (p[1].x - p[0].x) * kDeg * std::cos(0.5 * (p[0].y + p[1].y) * kDeg);
        double bearing = std::atan2(dLon, dLat) / kDeg;
        if (bearing < -0.5) bearing += 360.0;
        EXPECT_NEAR(bearing, direction, 1.5) << direction;
        const double km = std::hypot(dLat, dLon) * kWindEarthRadiusKm;
        EXPECT_NEAR(km, 144.0, 6.0) << direction;  // whole pixels of about 5.5 km along the rows
    }
}

// A point is read from the pixel that holds it: the centre of column 40 reads column 40's direction.
TEST(WindArrows, APointReadsThePixelThatHoldsIt)
{
    STATION_FILE_SPEC as = Grid(2, 40.0, 120.0, 5.0, 10.0, 200, 100, 1.0, 0);
    as.pattern = PATTERN_COLUMNS;  // direction = column
    auto angle = LoadSpec(as);
    auto speed = LoadSpec(Grid(2, 40.0, 120.0, 5.0, 10.0, 200, 100, 0.1, 300));
    std::unique_ptr<CBaseGeoCoord> geo = MakeStationGeoCoord(as);
    double ll[2];
    geo->PixelToGeo(ll, 40, 30);
    std::vector<VECTOR_SET> sets(1);
    sets[0] = Points("TYPE = POINT GEO = (" + Geo(ll[0], ll[1]) + ")\n");
    VECTOR_SET arrows;
    BuildWindArrows(angle.get(), speed.get(), sets, arrows);
    ASSERT_EQ(arrows.objects.size(), 1u);
    const auto& p = arrows.objects[0].geoPoints;
    const ONE_CHANNEL_HEADER h(angle->m_Header);
    const double sx = h.lonStep() / 3600.0, sy = h.latStep() / 3600.0;
    const double a = (90.0 - 40.0) * kDeg, km = 30.0 * 3.6;
    const double nx = std::trunc(std::cos(a) * km / (sx * kDeg * kWindEarthRadiusKm * std::cos(p[0].y * kDeg)));
    const double ny = std::trunc(std::sin(a) * km / (sy * kDeg * kWindEarthRadiusKm));
    EXPECT_DOUBLE_EQ(p[1].x, p[0].x + nx * sx);
    EXPECT_DOUBLE_EQ(p[1].y, p[0].y + ny * sy);
}

TEST(WindArrows, SkippedPointsAndAMissingSpeedFile)
{
    STATION_FILE_SPEC vs = Grid(2, 40.0, 120.0, 5.0, 10.0, 200, 100, 0.1, 100);
    vs.pattern = PATTERN_CHECKER;  // 100 on even row + column, a mask code (out of range) on odd
    auto angle = LoadSpec(Grid(2, 40.0, 120.0, 5.0, 10.0, 200, 100, 1.0, 45));
    auto speed = LoadSpec(vs);
    std::unique_ptr<CBaseGeoCoord> geo = MakeStationGeoCoord(vs);
    double even[2], odd[2];
    geo->PixelToGeo(even, 10, 10);
    geo->PixelToGeo(odd, 11, 10);
    std::vector<VECTOR_SET> sets(2);
    sets[0] = Points("TYPE = POINT GEO = (" + Geo(even[0], even[1]) +
                     ")\n"                                    // an arrow
                     "TYPE = POINT XY = (10, 10)\n"           // no GEO point: skipped
                     "TYPE = VECTOR GEO = (121,41 122,42)\n"  // not a point
                     "TYPE = POINT GEO = (" +
                     Geo(odd[0], odd[1]) + ")\n");      // speed without a value
    sets[1] = Points("TYPE = POINT GEO = (10, 10)\n");  // outside both rasters: raw 0, calm, due north
    VECTOR_SET arrows;
    ASSERT_EQ(BuildWindArrows(angle.get(), speed.get(), sets, arrows), 0);
    ASSERT_EQ(arrows.objects.size(), 2u);
    EXPECT_NE(arrows.objects[0].geoPoints[1].x, arrows.objects[0].geoPoints[0].x);
    EXPECT_EQ(arrows.objects[1].geoPoints[0], arrows.objects[1].geoPoints[1]);

    // Without a speed file the arrows stay as they were.
    EXPECT_EQ(BuildWindArrows(angle.get(), nullptr, sets, arrows), 0);
    EXPECT_EQ(arrows.objects.size(), 2u);
    // A direction file that is not a projection file builds none.
    STATION_FILE_SPEC sw = swathfixture::Noaa19Swath(20, false, swathfixture::kDescendingStartMs);
    auto swath = LoadSpec(sw);
    EXPECT_EQ(BuildWindArrows(swath.get(), speed.get(), sets, arrows), 0);
    EXPECT_TRUE(arrows.objects.empty());
}

TEST(Companion, PathsByName)
{
    EXPECT_EQ(WindCompanionPath("/d/a_windangle_1.pro", "windspeed"), "/d/a_windspeed_1.pro");
    EXPECT_EQ(WindCompanionPath("/d/a_windangle_1.pro", "cloud_albedo"), "/d/a_cloud_albedo_1.pro");
    EXPECT_EQ(WindCompanionPath("/windangle/a_windangle.pro", "windspeed"), "");
    EXPECT_EQ(WindCompanionPath("/d/a_WindAngle.pro", "windspeed"), "");
}

TEST(Companion, RefusalsWithTheirMessages)
{
    testsupport::TempDir dir;
    STATION_FILE_SPEC good = Grid(2, 40.0, 120.0, 5.0, 10.0, 50, 30, 0.1, 100);
    auto open = LoadSpec(good);
    STATION_FILE_SPEC other = good;
    other.width = 51;
    STATION_FILE_SPEC empty = good;
    empty.pattern = PATTERN_MASK;  // no significant pixel: the load's warning counts as a failure
    STATION_FILE_SPEC swath = swathfixture::Noaa19Swath(30, false, swathfixture::kDescendingStartMs);
    ASSERT_TRUE(WriteStationFile(dir.File("other.pro"), other));
    ASSERT_TRUE(WriteStationFile(dir.File("empty.pro"), empty));
    ASSERT_TRUE(WriteStationFile(dir.File("swath.dat"), swath));
    struct CASE {
        std::string path;
        const char* message;
    };
    const CASE cases[] = {
        {"", nullptr},
        {dir.File("missing.pro"), kCompanionNotProjection},
        {dir.File("swath.dat"), kCompanionNotProjection},
        {dir.File("empty.pro"), kCompanionLoadError},
        {dir.File("other.pro"), kCompanionSizeMismatch},
    };
    for (const CASE& c : cases) {
        MessageCapture capture;
        EXPECT_EQ(LoadCompanionFile(open.get(), c.path), nullptr) << c.path;
        if (c.message == nullptr) {
            EXPECT_TRUE(capture.messages.empty());
        } else {
            ASSERT_EQ(capture.messages.size(), 1u) << c.path;
            EXPECT_EQ(capture.messages[0], c.message);
            EXPECT_EQ(capture.icons[0], pelisk::MessageIcon::Error);
        }
    }
}

// The open road's part: the speed companion is found by its name, loaded and turned into arrows over the
// points of the external sets.
TEST(Companion, SpeedFoundByNameBuildsTheArrowSet)
{
    testsupport::TempDir dir;
    const std::string anglePath = dir.File("n19_windangle.pro");
    ASSERT_TRUE(WriteStationFile(anglePath, Grid(2, 40.0, 120.0, 5.0, 10.0, 200, 100, 1.0, 180)));
    ASSERT_TRUE(WriteStationFile(dir.File("n19_windspeed.pro"), Grid(2, 40.0, 120.0, 5.0, 10.0, 200, 100, 0.1, 50)));
    COneChannelDataFile angle;
    ASSERT_EQ(angle.Load(anglePath.c_str()), 0);

    MessageCapture capture;
    const std::string speedPath = WindCompanionPath(anglePath, "windspeed");
    std::unique_ptr<COneChannelDataFile> speed = LoadCompanionFile(&angle, speedPath);
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(capture.messages.empty());
    EXPECT_EQ(speed->m_szFileName, speedPath);

    ASSERT_EQ(ReadVecText(ExternalVectorSets[2], "TYPE = POINT GEO = (125, 42)\nTYPE = POINT GEO = (126, 43)\n",
                          "CH4.vec", Colors()),
              0);
    ASSERT_EQ(BuildWindArrows(&angle, speed.get()), 0);
    ASSERT_EQ(WindArrowSet.objects.size(), 2u);
    for (const auto& a : WindArrowSet.objects) {
        EXPECT_EQ(a.geoPoints[1].x, a.geoPoints[0].x);  // due south
        EXPECT_LT(a.geoPoints[1].y, a.geoPoints[0].y);
    }
    ClearVectorSet(ExternalVectorSets[2]);
    ClearVectorSet(WindArrowSet);
}
