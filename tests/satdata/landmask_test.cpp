// Land and sea from shorelines: the parity of crossings north of a point, with lakes, areas whose northern
// shores lie beyond them, and shores across Greenwich.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "satdata/Coast.h"
#include "satdata/LandMask.h"

namespace {

using Ring = std::vector<std::pair<float, float>>;

// A coast file in memory (longitudes -180..180 as stored) holding the given polylines.
std::vector<std::uint8_t> CoastFile(const std::vector<Ring>& lines)
{
    std::vector<std::uint8_t> out;
    auto put = [&out](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const auto count = static_cast<std::uint32_t>(lines.size());
    const float all[4] = {-180, 180, -90, 90};
    put(&count, 4);
    put(all, sizeof all);
    for (const Ring& r : lines) {
        float box[4] = {r[0].first, r[0].first, r[0].second, r[0].second};
        for (const auto& [lon, lat] : r) {
            box[0] = std::min(box[0], lon), box[1] = std::max(box[1], lon);
            box[2] = std::min(box[2], lat), box[3] = std::max(box[3], lat);
        }
        const auto n = static_cast<std::uint32_t>(r.size());
        put(&n, 4);
        put(box, sizeof box);
        for (const auto& [lon, lat] : r) {
            put(&lon, 4);
            put(&lat, 4);
        }
    }
    return out;
}

Ring Box(float west, float east, float south, float north)
{
    return {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
}

}  // namespace

TEST(LandMask, IslandsLakesAndShoresBeyondTheArea)
{
    // An island with a lake, a second island across Greenwich, and a shore cut at the 180 degree meridian
    // (as the database's Eurasia is) whose cut never meets a northward line from the area.
    const Ring cut = {{180, 60}, {170, 60}, {170, 61}, {180, 61}};
    CCoastDatabase db;
    const std::vector<std::uint8_t> bytes =
        CoastFile({Box(10, 12, 40, 42), Box(10.5f, 11.5f, 40.5f, 41.5f), Box(-1, 1, 50, 51), cut});
    ASSERT_EQ(db.LoadFromMemory(bytes.data(), bytes.size()), 0);

    struct Case {
        double west, east, south, north;  // the mask's area
        double lon, lat;
        bool land;
    } cases[] = {
        {9, 14, 39, 43, 10.2, 40.2, true},     {9, 14, 39, 43, 11.0, 41.0, false},  // the lake
        {9, 14, 39, 43, 13.0, 41.0, false},    {9, 14, 39, 43, 11.9, 41.9, true},
        {9, 14, 39, 43, 10.2, 43.5, false},                                           // outside the area
        {9, 14, 39, 41.2, 10.2, 40.2, true},   {9, 14, 39, 41.2, 11.0, 41.0, false},  // shores north of it
        {-5, 5, 49, 52, 0.5, 50.5, true},      {-5, 5, 49, 52, -0.5, 50.5, true},
        {355, 365, 49, 52, 359.5, 50.5, true}, {-5, 5, 49, 52, 1.5, 50.5, false},
        {165, 175, 55, 65, 172.0, 60.5, true}, {165, 175, 55, 65, 172.0, 59.5, false},
    };
    for (const Case& c : cases) {
        const CCoastLandMask mask(db, c.west, c.east, c.south, c.north);
        EXPECT_EQ(mask.IsLand(c.lon, c.lat), c.land) << c.west << ".." << c.east << " " << c.lon << " " << c.lat;
    }
}
