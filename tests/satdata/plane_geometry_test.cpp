// Rounding, points and arrays, the central angle and the nine-sample pixel-in-polygon test.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numbers>

#include "satdata/Geometry.h"

namespace {

TEST(RoundToInt, HalfAwayFromZero)
{
    const std::pair<double, int> cases[] = {
        {2.5, 3},          {-2.5, -3},          {-0.4, 0},
        {0.49, 0},         {-0.49, 0},          {0.5, 1},
        {-0.5, -1},        {1.4999, 1},         {7.0, 7},
        {-7.0, -7},        {1e12, INT_MAX},     {-1e12, INT_MIN},
        {std::nan(""), 0}, {INFINITY, INT_MAX}, {-INFINITY, INT_MIN},
    };
    for (auto [v, want] : cases) EXPECT_EQ(RoundToInt(v), want) << v;
}

TEST(C2DPoint, Basics)
{
    const C2DPoint zero;
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    POINT p = C2DPoint(1.5, -1.5).ToPoint();
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, -2);
    p = C2DPoint(0.49, -0.49).ToPoint();
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    const C2DPoint scaled = C2DPoint(1.5, -2) * 2.0;
    EXPECT_EQ(scaled.x, 3.0);
    EXPECT_EQ(scaled.y, -4.0);
    EXPECT_FALSE(C2DPoint(1, 2) != C2DPoint(1, 2));
    EXPECT_TRUE(C2DPoint(1, 2) != C2DPoint(1, 2.0000001));
}

TEST(C2DPointArr, CopyAssignment)
{
    C2DPointArr a{C2DPoint(1, 2), C2DPoint(3, 4)};
    C2DPointArr b;
    b = a;
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1].y, 4.0);
    const C2DPointArr empty;
    b = empty;
    EXPECT_TRUE(b.empty());
    C2DPolyline line;
    line.push_back(C2DPoint(5, 6));
    C2DPointArr& base = line;
    EXPECT_EQ(base.size(), 1u);
}

double Haversine(double lat1, double lon1, double lat2, double lon2)
{
    const double a = std::pow(std::sin((lat2 - lat1) / 2), 2) +
                     std::cos(lat1) * std::cos(lat2) * std::pow(std::sin((lon2 - lon1) / 2), 2);
    return 2 * std::asin(std::sqrt(a));
}

TEST(GreatCircleDistance, KnownAngles)
{
    const double pi = std::numbers::pi;
    EXPECT_NEAR(GreatCircleDistance(C2DPoint(0.3, 1.2), C2DPoint(0.3, 1.2)), 0.0, 1e-15);
    EXPECT_NEAR(GreatCircleDistance(C2DPoint(0, 0), C2DPoint(0, pi / 2)), pi / 2, 1e-15);
    EXPECT_NEAR(GreatCircleDistance(C2DPoint(pi / 2, 0), C2DPoint(-pi / 2, 0)), pi, 1e-15);
    EXPECT_NEAR(GreatCircleDistance(C2DPoint(0, 0), C2DPoint(0, pi)), pi, 1e-15);
    // A metre on the ground and nearly antipodal points keep their accuracy.
    const double metre = 1.0 / 6371000.0;
    EXPECT_NEAR(GreatCircleDistance(C2DPoint(0.9, 0.5), C2DPoint(0.9 + metre, 0.5)), metre, metre * 1e-6);
    EXPECT_NEAR(GreatCircleDistance(C2DPoint(0.4, 0.1), C2DPoint(-0.4, 0.1 + pi - metre)), pi - metre * std::cos(0.4),
                1e-12);
    // Moscow to Saint Petersburg against the haversine formula.
    const double d2r = pi / 180;
    const double a =
        GreatCircleDistance(C2DPoint(55.7558 * d2r, 37.6173 * d2r), C2DPoint(59.9343 * d2r, 30.3351 * d2r));
    EXPECT_NEAR(a, Haversine(55.7558 * d2r, 37.6173 * d2r, 59.9343 * d2r, 30.3351 * d2r), 1e-12);
    EXPECT_NEAR(a * 6371.0, 633.0, 1.0);
}

C2DPointArr Closed(std::initializer_list<C2DPoint> pts)
{
    C2DPointArr a(pts);
    a.push_back(a.front());
    return a;
}

TEST(IsPixelInPolygon, SquareWithIntegerCorners)
{
    const C2DPointArr square = Closed({{2, 2}, {6, 2}, {6, 5}, {2, 5}});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 4;
            EXPECT_EQ(IsPixelInPolygon(square, POINT{x, y}), inside) << x << "," << y;
        }
}

TEST(IsPixelInPolygon, MajorityOfSamplesAndBorderVotes)
{
    // Half-plane x + y < 1.5 cut by a diagonal through pixel (0, 0): samples with x + y = 1.5 are on the border.
    const C2DPointArr diagonal = Closed({{-5, -5}, {6.5, -5}, {-5, 6.5}});
    EXPECT_TRUE(IsPixelInPolygon(diagonal, POINT{0, 0}));
    EXPECT_FALSE(IsPixelInPolygon(diagonal, POINT{1, 1}));
    EXPECT_FALSE(IsPixelInPolygon(diagonal, POINT{1, 0}));  // two in, border, six out

    // Three small loops around the first three samples of pixel (0, 0), and a spike whose tip is the fourth
    // sample. The border vote discards the three inside votes, so the five remaining samples (outside) decide.
    C2DPointArr votes{
        {0.2, 0.2}, {0.3, 0.2}, {0.3, 0.3},   {0.2, 0.3}, {0.2, 0.2},  // around (0.25, 0.25)
        {0.7, 0.2}, {0.8, 0.2}, {0.8, 0.3},   {0.7, 0.3}, {0.7, 0.2},  // around (0.75, 0.25)
        {0.2, 0.2},                                                    // back along the same edge
        {0.2, 0.7}, {0.3, 0.7}, {0.3, 0.8},   {0.2, 0.8}, {0.2, 0.7},  // around (0.25, 0.75)
        {0.2, 0.2}, {0.2, 0.9}, {0.75, 0.75}, {0.2, 0.9}, {0.2, 0.2},  // spike to (0.75, 0.75) and back
    };
    EXPECT_FALSE(IsPixelInPolygon(votes, POINT{0, 0}));
    // Without the spike the first four samples give three inside votes at once.
    votes.resize(votes.size() - 4);
    EXPECT_TRUE(IsPixelInPolygon(votes, POINT{0, 0}));
}

TEST(IsPixelInPolygon, DegenerateInputs)
{
    const C2DPointArr empty;
    // No edges: every sample is outside.
    EXPECT_FALSE(IsPixelInPolygon(empty, POINT{0, 0}));
    const C2DPointArr single{{0.5, 0.5}};
    EXPECT_FALSE(IsPixelInPolygon(single, POINT{3, 3}));
    // A point on the middle sample: four outside votes (not exactly three, so no early answer), then the
    // border vote resets both tallies and four more outside votes end at 4.5, short of five: inside.
    EXPECT_TRUE(IsPixelInPolygon(C2DPointArr{{0.5, 0.5}, {0.5, 0.5}}, POINT{0, 0}));
}

}  // namespace
