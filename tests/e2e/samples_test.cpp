// The bundled samples: they read back as what they claim to be, their pixels lie where the synthetic scene put
// them, their land and sea follow the full-resolution coast overlay, and tools/make_samples.sh regenerates them
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
#include "satdata/SwathGeoCoord.h"
#include "tests/satdata/swath_fixture.h"
#include "tests/support/TestSupport.h"

namespace {

const char* const kSwath = "n19_20121211_0402.avh";
const char* const kProjection = "seajapan.pro";

std::string Sample(const std::string& name) { return (testsupport::SourceDir() / "samples" / name).string(); }

// The full-resolution coast file the samples' land and sea come from, loaded once.
const CCoastDatabase* FullCoast()
{
    static CCoastDatabase* db = [] {
        const std::filesystem::path path = testsupport::BinaryDir() / "gshhs_f.coast";
        auto* d = new CCoastDatabase;
        if (!std::filesystem::exists(path) || d->Load(path.c_str()) != 0) {
            delete d;
            return static_cast<CCoastDatabase*>(nullptr);
        }
        return d;
    }();
    return db;
}

// The raw value the scene gives at a position, by the samples' calibration.
int SceneRaw(const COneChannelDataFile& f, CBaseGeoCoord& geo, const CCoastLandMask& land, int x, int y)
{
    double pos[2];
    if (!SyntheticScenePosition(geo, pos, x, y)) return -1;
    const double share = SyntheticSceneShowsLand(geo, x, y, f.m_nWidth, f.m_nHeight, land) ? 1.0 : 0.0;
    return static_cast<int>(
        std::lround((SyntheticSceneTemperature(pos[0], pos[1], land, share) - f.m_dOffset) / f.m_dSlope));
}

// Marks the pixels a polyline of whole-pixel points passes through (Bresenham), inside a w x h image.
void MarkPolyline(const POINT* p, int n, int w, int h, std::vector<std::uint8_t>& marks)
{
    for (int i = 1; i < n; ++i) {
        int x = p[i - 1].x, y = p[i - 1].y;
        const int x1 = p[i].x, y1 = p[i].y;
        const int dx = std::abs(x1 - x), dy = -std::abs(y1 - y), sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
        for (int err = dx + dy;;) {
            if (x >= 0 && y >= 0 && x < w && y < h) marks[static_cast<std::size_t>(y) * w + x] = 1;
            if (x == x1 && y == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) err += dy, x += dx ? sx : 0;
            if (e2 <= dx) err += dx, y += sy;
        }
    }
}

// The share of the pixels of the coast overlay at scale 1 that lie on a land/sea edge of the image: within one
// pixel of both a land and a sea pixel. Land and sea are told apart by the image alone: at any latitude the
// scene's sea is at least 13 degrees warmer than its land (cloud tops are colder still and count as land).
double CoastOnLandSeaEdges(const COneChannelDataFile& f, CBaseGeoCoord& geo, CBaseCoastLine& coast)
{
    const int w = f.m_nWidth, h = f.m_nHeight;
    std::vector<std::uint8_t> land(static_cast<std::size_t>(w) * h), marks(land.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double pos[2];
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const double t = f.m_pData[i] * f.m_dSlope + f.m_dOffset;
            land[i] = geo.PixelToGeo(pos, x, y) && t < 10.6 - 1.4 * (pos[1] - 34.0);
        }
    coast.ProjectCoastLines();
    coast.ScaleToZoom(1.0);
    for (int i = 0; i < coast.m_nCount; ++i) MarkPolyline(coast.Zoomed(i), coast.ZoomedCount(i), w, h, marks);
    long long onCoast = 0, onEdge = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!marks[static_cast<std::size_t>(y) * w + x]) continue;
            bool seenLand = false, seenSea = false;
            for (int v = std::max(0, y - 1); v <= std::min(h - 1, y + 1); ++v)
                for (int u = std::max(0, x - 1); u <= std::min(w - 1, x + 1); ++u)
                    (land[static_cast<std::size_t>(v) * w + u] ? seenLand : seenSea) = true;
            ++onCoast;
            onEdge += seenLand && seenSea;
        }
    std::printf("%lld coast pixels, %lld of them on a land/sea edge\n", onCoast, onEdge);
    return onCoast ? static_cast<double>(onEdge) / static_cast<double>(onCoast) : 0.0;
}

std::string Tool() { return (testsupport::BinaryDir() / "tools" / "mkstation").string(); }

std::string ElementSetText()
{
    return testsupport::ReadTextFile(testsupport::SourceDir() / "tests" / "reference" / "noaa19.tle");
}

// Line n (0 name, 1, 2) of the reference set with columns from..to (1-based) replaced, checksum recomputed.
std::string EditedSet(int n, std::size_t from, const std::string& replacement)
{
    std::istringstream in(ElementSetText());
    std::string lines[3];
    for (std::string& l : lines) std::getline(in, l);
    std::string& l = lines[n];
    l.replace(from - 1, replacement.size(), replacement);
    int sum = 0;
    for (std::size_t i = 0; i < 68; ++i) sum += (l[i] >= '0' && l[i] <= '9') ? l[i] - '0' : (l[i] == '-' ? 1 : 0);
    l[68] = static_cast<char>('0' + sum % 10);
    return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n";
}

}  // namespace

TEST(SampleTools, ReadsTheElementSetAsTheGeolocationFixtureDoes)
{
    STATION_ORBITAL_ELEMENTS e;
    std::string name, error;
    int catalogue = 0;
    ASSERT_TRUE(ParseTwoLineElements(ElementSetText(), e, &name, &catalogue, &error)) << error;
    const STATION_ORBITAL_ELEMENTS want = swathfixture::Noaa19Elements();
    EXPECT_EQ(name, "NOAA 19");
    EXPECT_EQ(catalogue, 33591);
    EXPECT_EQ(e.first, 33591);
    EXPECT_EQ(e.second, 611);  // the element set number
    EXPECT_EQ(e.epochYear, want.epochYear);
    EXPECT_EQ(e.epochDay, 345.45213434);
    EXPECT_EQ(e.meanMotion, want.meanMotion);
    EXPECT_EQ(e.bstar, 0.24004e-3);
    EXPECT_EQ(e.inclination, want.inclination);
    EXPECT_EQ(e.raan, want.raan);
    EXPECT_EQ(e.eccentricity, 0.0013384);
    EXPECT_EQ(e.argPerigee, want.argPerigee);
    EXPECT_EQ(e.meanAnomaly, want.meanAnomaly);

    // Without the name line, with a negative drag term, an epoch of the last century.
    std::string set = EditedSet(1, 54, "-11606-4");
    ASSERT_TRUE(ParseTwoLineElements(set.substr(set.find('\n') + 1), e, &name, nullptr, &error)) << error;
    EXPECT_EQ(name, "");
    EXPECT_EQ(e.bstar, -0.11606e-4);
    ASSERT_TRUE(ParseTwoLineElements(EditedSet(1, 19, "98"), e, nullptr, nullptr, &error)) << error;
    EXPECT_EQ(e.epochYear, 1998);
}

TEST(SampleTools, RefusesBrokenElementSets)
{
    std::string good = ElementSetText();
    std::string badChecksum = good;
    badChecksum[badChecksum.find("6113")] = '7';
    const struct {
        std::string text, error;
    } cases[] = {
        {badChecksum, "line 1 of the element set fails its checksum"},
        {good.substr(0, good.rfind("2 33591")), "a two-line element set needs lines 1 and 2"},
        {EditedSet(2, 3, "33592"), "the catalogue numbers of the two lines are missing or differ"},
        {EditedSet(2, 27, "00x3384"), "bad eccentricity in line 2"},
        {EditedSet(2, 9, "198.8821"), "an angle of line 2 is out of range"},
        {EditedSet(2, 53, " 0.00000000"), "the mean motion is not that of a low orbit"},
        {EditedSet(1, 54, " 24004x3"), "bad drag term in line 1"},
        {EditedSet(1, 21, "400.00000000"), "bad epoch in line 1"},
        {"NOAA 19\n1 33591U\n2 33591\n", "line 1 of the element set is not 69 columns from \"1 \""},
    };
    for (const auto& c : cases) {
        STATION_ORBITAL_ELEMENTS e;
        std::string error;
        EXPECT_FALSE(ParseTwoLineElements(c.text, e, nullptr, nullptr, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(SampleTools, MkstationChoosesThePassAndRefusesBadRequests)
{
    testsupport::TempDir dir;
    const std::string tle = (testsupport::SourceDir() / "tests" / "reference" / "noaa19.tle").string();
    const std::string path = dir.File("down.avh");
    std::string out;
    // The southbound pass nearest 135 E 40 N that day comes closest at 16:26:30 (python3-pyorbital); 120 lines
    // start 10 s before.
    ASSERT_EQ(testsupport::RunCommand(Tool() + " --tle " + tle +
                                          " --date 2012-12-11 --pass-near 135,40 "
                                          "--descending --lines 120 --pattern constant -o " +
                                          path + " 2>&1",
                                      &out),
              0)
        << out;
    COneChannelDataFile f;
    ASSERT_EQ(f.ReadHeader(path.c_str()), DATA_FILE_OK);
    const ONE_CHANNEL_HEADER h = f.Header();
    EXPECT_EQ(h.pixelsPerLine(), 2048);
    EXPECT_EQ(h.lines(), 120);
    EXPECT_EQ(h.ascending(), 0);
    EXPECT_EQ(h.dayOfYear(), 346);
    EXPECT_EQ(h.satelliteId(), 33591);
    EXPECT_NEAR(h.dayTimeMs() / 1000.0, 16 * 3600 + 26 * 60 + 20, 10.0);

    testsupport::WriteTextFile(dir.File("bad.tle"), EditedSet(2, 3, "33592"));
    const struct {
        std::string args, message;
    } cases[] = {
        {"--tle " + tle + " --pass-near 135,40", "--pass-near needs --date"},
        {"--tle " + tle + " --date 2012-02-30 --pass-near 135,40", "bad date (YYYY-MM-DD): 2012-02-30"},
        {"--tle " + tle + " --date 2012-12-11 --pass-near 135", "bad place (LON,LAT in degrees): 135"},
        {"--date 2012-12-11 --pass-near 135,40", "no pass found"},
        {"--kind projection --tle " + tle + " --date 2012-12-11 --pass-near 135,40", "--pass-near applies to swaths"},
        {"--tle " + dir.File("bad.tle"), "the catalogue numbers of the two lines are missing or differ"},
        {"--tle " + dir.File("none.tle"), "cannot open"},
        {"--kind projection --bounds 142,128,34,46", "bad bounds (W,E,S,N with W < E and S < N): 142,128,34,46"},
        {"--kind projection --size 600x", "bad size (WxH): 600x"},
        {"--kind projection --pattern scene --slope 0", "the scene pattern needs a finite, non-zero slope"},
        {"--kind swath --pattern scene", "the scene pattern needs a file whose pixels can be located"},
        {"--kind projection --pattern scene --coast " + dir.File("none.coast"),
         "cannot read the coast file " + dir.File("none.coast")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(testsupport::RunCommand(Tool() + " " + c.args + " -o " + dir.File("x") + " 2>&1", &out), 2) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
}

TEST(Samples, SwathLiesOverTheSeaOfJapan)
{
    if (!FullCoast()) PELISK_SKIP_WITHOUT("gshhs_f.coast is not in the program folder " << testsupport::BinaryDir());
    const std::string path = Sample(kSwath);
    ASSERT_EQ(DetectDataFileKind(path.c_str()), DATA_KIND_SWATH);
    COneChannelDataFile f;
    ASSERT_EQ(f.Load(path.c_str()), DATA_FILE_OK);
    EXPECT_EQ(f.m_nWidth, 2048);
    EXPECT_EQ(f.m_nHeight, 400);
    EXPECT_EQ(f.m_nChannel, 4);
    EXPECT_TRUE(f.IsAscending());
    std::string s;
    f.GetSatelliteName(s);
    EXPECT_EQ(s, "NOAA 19");
    f.GetDateString(s, 3, '-');
    EXPECT_EQ(s, "2012-12-11");
    f.GetTimeString(s, ':');
    EXPECT_EQ(s, "04:02:48");

    std::unique_ptr<COneChannelGeoCoord> geo = COneChannelGeoCoord::Create(f.Header());
    ASSERT_NE(geo, nullptr);
    double centre[2];
    ASSERT_NE(geo->PixelToGeo(centre, 1024, 200), nullptr);
    // The pass was chosen as the closest over 135 E 40 N: the nadir of the middle line is within a few km.
    EXPECT_NEAR(centre[0], 135.0, 0.5);
    EXPECT_NEAR(centre[1], 40.0, 0.1);
    // A northbound pass shown turned: west on the left, north at the top, the swath about 3000 km across.
    double left[2], right[2], top[2], bottom[2];
    ASSERT_NE(geo->PixelToGeo(left, 0, 200), nullptr);
    ASSERT_NE(geo->PixelToGeo(right, 2047, 200), nullptr);
    ASSERT_NE(geo->PixelToGeo(top, 1024, 0), nullptr);
    ASSERT_NE(geo->PixelToGeo(bottom, 1024, 399), nullptr);
    EXPECT_LT(left[0], 121.0);
    EXPECT_GT(right[0], 150.0);
    EXPECT_GT(top[1], bottom[1] + 3.0);

    // Every sample holds the scene at its own pixel's position: the file and the converter agree.
    const std::unique_ptr<CCoastLandMask> land = SyntheticSceneLand(*FullCoast(), *geo, 2048, 400);
    ASSERT_NE(land, nullptr);
    for (int y : {0, 57, 200, 399})
        for (int x : {0, 300, 1023, 1024, 1777, 2047}) {
            double pos[2];
            ASSERT_NE(geo->PixelToGeo(pos, x, y), nullptr);
            EXPECT_EQ(f.m_pData[static_cast<std::size_t>(y) * 2048 + x], SceneRaw(f, *geo, *land, x, y))
                << x << "," << y;
        }

    // Land and sea where the full-resolution coast line runs.
    COneChannelCoastLine coast(*FullCoast(), geo.get(), false);
    coast.ComputeSwathBounds();
    EXPECT_GT(CoastOnLandSeaEdges(f, *geo, coast), 0.95);
    f.FreeData();
}

TEST(Samples, ProjectionCoversTheSameArea)
{
    if (!FullCoast()) PELISK_SKIP_WITHOUT("gshhs_f.coast is not in the program folder " << testsupport::BinaryDir());
    const std::string path = Sample(kProjection);
    ASSERT_EQ(DetectDataFileKind(path.c_str()), DATA_KIND_PROJECTION);
    COneChannelDataFile f;
    ASSERT_EQ(f.Load(path.c_str()), DATA_FILE_OK);
    EXPECT_EQ(f.m_nWidth, 600);
    EXPECT_EQ(f.m_nHeight, 500);
    std::string s;
    f.GetFileTypeName(s);
    EXPECT_EQ(s, "mercator projection");
    std::unique_ptr<CProjGeoCoord> geo = CProjGeoCoord::Create(f.Header());
    ASSERT_NE(geo, nullptr);
    // Grid nodes sit at the pixels' lower left corners: the south-west one is that of the bottom-left pixel,
    // the north-east one that of the pixel just beyond the top-right corner.
    double sw[2], ne[2];
    ASSERT_NE(geo->PixelToGeo(sw, 0, 499), nullptr);
    ASSERT_NE(geo->PixelToGeo(ne, 600, -1), nullptr);
    EXPECT_NEAR(sw[0], 128.0, 1e-6);
    EXPECT_NEAR(sw[1], 34.0, 1e-6);
    EXPECT_NEAR(ne[0], 142.0, 1e-4);
    EXPECT_NEAR(ne[1], 46.0, 1e-4);
    double px[2];
    ASSERT_NE(geo->GeoToPixel(px, 142.0, 46.0), nullptr);
    EXPECT_NEAR(px[0], 600.5, 1e-3);
    EXPECT_NEAR(px[1], -0.5, 1e-3);

    // Each grid sample holds the scene at its pixel's centre, with land and sea where they are: Korea, Honshu,
    // Hokkaido, Lake Khanka, Sado, and the sea off them, in the Korea Strait and in Tsugaru Strait.
    const std::unique_ptr<CCoastLandMask> land = SyntheticSceneLand(*FullCoast(), *geo, 600, 500);
    ASSERT_NE(land, nullptr);
    struct Place {
        double lon, lat;
        bool land;
    } places[] = {{128.5, 42.0, true},  {139.5, 36.2, true},  {141.8, 43.5, true},
                  {138.4, 38.0, true},  {132.4, 45.0, false}, {133.0, 36.5, false},
                  {128.0, 34.0, false}, {141.5, 42.0, false}, {140.8, 41.45, false}};
    for (const Place& p : places) {
        double px[2];
        ASSERT_NE(geo->GeoToPixel(px, p.lon, p.lat), nullptr);
        const int x = static_cast<int>(px[0]), y = static_cast<int>(px[1]);
        double c[2];
        ASSERT_NE(geo->PixelToGeo(c, x, y), nullptr);
        EXPECT_EQ(f.m_pData[static_cast<std::size_t>(y) * 600 + x], SceneRaw(f, *geo, *land, x, y));
        EXPECT_EQ(land->IsLand(c[0], c[1]), p.land) << p.lon << " " << p.lat;
    }

    CProjCoastLine coast(*FullCoast(), geo.get(), false);
    EXPECT_GT(CoastOnLandSeaEdges(f, *geo, coast), 0.95);
    f.FreeData();
}

TEST(Samples, RegenerateByteForByte)
{
    if (!FullCoast()) PELISK_SKIP_WITHOUT("gshhs_f.coast is not in the program folder " << testsupport::BinaryDir());
    testsupport::TempDir dir;
    const std::string tool = (testsupport::BinaryDir() / "tools" / "mkstation").string();
    const std::string script = (testsupport::SourceDir() / "tools" / "make_samples.sh").string();
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("'" + script + "' '" + tool + "' '" + dir.Path().string() + "' 2>&1", &out), 0)
        << out;
    for (const char* name : {kSwath, kProjection})
        EXPECT_TRUE(testsupport::ReadFile(dir.File(name)) == testsupport::ReadFile(Sample(name))) << name;
}
