#pragma once
// Plane points, point arrays and polylines shared across the system, the rounding rule, the central
// angle between two points of a sphere and the nine-sample pixel-in-polygon test.
#include <cstdint>
#include <vector>

#include "platform/Rounding.h"

// Integer pixel position and rectangle as the view and the statistics exchange them.
struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
};
struct RECT {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Smallest x, y and largest x, y of n points (left, top, right, bottom inclusive); INT_MAX, INT_MAX,
// INT_MIN, INT_MIN for none.
RECT BoundsOfPoints(const POINT* points, int n);

class C2DPoint {
public:
    C2DPoint() = default;
    C2DPoint(double ax, double ay) : x(ax), y(ay) {}
    POINT ToPoint() const { return POINT{RoundToInt(x), RoundToInt(y)}; }
    C2DPoint operator*(double f) const { return C2DPoint(x * f, y * f); }
    bool operator!=(const C2DPoint& o) const { return x != o.x || y != o.y; }
    bool operator==(const C2DPoint& o) const { return x == o.x && y == o.y; }

    double x = 0.0;
    double y = 0.0;
};

// A growable contiguous array with the interface of the standard vector.
template <class T>
class CArraySTL : public std::vector<T> {
public:
    using std::vector<T>::vector;
};

class C2DPointArr : public CArraySTL<C2DPoint> {
public:
    using CArraySTL<C2DPoint>::CArraySTL;
    C2DPointArr() = default;
    C2DPointArr(const C2DPointArr&) = default;
    C2DPointArr(C2DPointArr&&) = default;
    C2DPointArr& operator=(const C2DPointArr&) = default;
    C2DPointArr& operator=(C2DPointArr&&) = default;
    virtual ~C2DPointArr() = default;
};

class C2DPolyline : public C2DPointArr {
public:
    using C2DPointArr::C2DPointArr;
};

// Central angle in radians (0..pi) between A and B, each given as latitude then longitude in radians.
double GreatCircleDistance(const C2DPoint& a, const C2DPoint& b);

// Nine-sample test of whether the pixel (x, y), covering [x, x+1) x [y, y+1), lies inside the polygon whose
// edges join consecutive points (a closed polygon repeats its first point at the end).
bool IsPixelInPolygon(const C2DPointArr& polygon, POINT pixel);
