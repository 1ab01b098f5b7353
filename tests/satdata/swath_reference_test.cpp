// The swath converter against python3-pyorbital's AVHRR geolocation of the same NOAA-19 elements and times
// (tests/reference/swath_reference.csv): a gross-error check of sign, time, turn and frame, within 3 km
// everywhere on the swath. With pyorbital given the station's pointing (geocentric nadir, scan about the
// horizontal along-track axis; swath_reference_station_pointing.csv) only the orbit, sidereal time and
// intersection differ, and the positions agree within 1 km.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "satdata/SwathGeoCoord.h"
#include "tests/satdata/swath_fixture.h"

namespace {

struct RefPass {
    bool ascending = false;
    std::uint32_t startMs = 0;
    int lines = 0;
    struct Point {
        double v, u, lon, lat;
    };
    std::vector<Point> points;
};

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ',')) f.push_back(item);
    return f;
}

double Number(const std::string& s)
{
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::vector<RefPass> LoadPasses(const char* file)
{
    std::vector<RefPass> passes;
    std::istringstream in(
        testsupport::ReadTextFile((testsupport::SourceDir() / "tests" / "reference" / file).string()));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line);
        if (f.size() == 5 && f[0] == "pass") {
            RefPass p;
            p.ascending = f[2] == "1";
            // yyyy-mm-ddThh:mm:ss.fff
            const std::string& t = f[3];
            p.startMs = static_cast<std::uint32_t>(
                (Number(t.substr(11, 2)) * 3600 + Number(t.substr(14, 2)) * 60 + Number(t.substr(17, 6))) * 1000 + 0.5);
            p.lines = static_cast<int>(Number(f[4]));
            passes.push_back(p);
        } else if (f.size() == 6 && f[0] == "P" && !passes.empty()) {
            passes.back().points.push_back({Number(f[2]), Number(f[3]), Number(f[4]), Number(f[5])});
        }
    }
    return passes;
}

double DistanceKm(double lon1, double lat1, double lon2, double lat2)
{
    constexpr double d = 0.017453292519943295;
    const double c =
        std::sin(lat1 * d) * std::sin(lat2 * d) + std::cos(lat1 * d) * std::cos(lat2 * d) * std::cos((lon1 - lon2) * d);
    return 6371.0 * std::acos(std::fmin(1.0, std::fmax(-1.0, c)));
}

}  // namespace

void CheckAgainst(const char* file, double toleranceKm)
{
    const std::vector<RefPass> passes = LoadPasses(file);
    ASSERT_EQ(passes.size(), 2u);
    for (const RefPass& p : passes) {
        ASSERT_FALSE(p.points.empty());
        const std::vector<std::uint8_t> header =
            BuildStationHeader(swathfixture::Noaa19Swath(p.lines, p.ascending, p.startMs));
        COneChannelGeoCoord geo{ONE_CHANNEL_HEADER(header.data())};
        ASSERT_TRUE(geo.IsUsable());
        double worst = 0;
        for (const auto& r : p.points) {
            // Reference positions are in scan coordinates; the image of an ascending pass is turned.
            const double x = p.ascending ? 2048 - r.u : r.u;
            const double y = p.ascending ? p.lines - r.v : r.v;
            double out[2];
            ASSERT_NE(geo.PixelToGeo(out, x, y), nullptr) << r.v << " " << r.u;
            const double d = DistanceKm(out[0], out[1], r.lon, r.lat);
            worst = std::max(worst, d);
            EXPECT_LT(d, toleranceKm) << "line " << r.v << " sample " << r.u << ": " << out[0] << " " << out[1]
                                      << " vs " << r.lon << " " << r.lat;
        }
        std::printf("%s: %s pass: worst distance %.3f km over %zu points\n", file,
                    p.ascending ? "ascending" : "descending", worst, p.points.size());
    }
}

TEST(SwathReference, MatchesPyorbitalWithin3Km) { CheckAgainst("swath_reference.csv", 3.0); }

TEST(SwathReference, MatchesPyorbitalWithStationPointingWithin1Km)
{
    CheckAgainst("swath_reference_station_pointing.csv", 1.0);
}
