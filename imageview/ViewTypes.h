#pragma once
// Rectangle and size helpers of the view over the shared integer POINT and RECT (right and bottom
// exclusive unless a caller says otherwise).
#include <cstdint>
#include <utility>

#include "satdata/Geometry.h"

struct SIZE {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};

inline std::int32_t RectWidth(const RECT& r) { return r.right - r.left; }
inline std::int32_t RectHeight(const RECT& r) { return r.bottom - r.top; }
inline bool IsRectEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool PtInRect(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline void OffsetRect(RECT& r, std::int32_t dx, std::int32_t dy)
{
    r.left += dx;
    r.right += dx;
    r.top += dy;
    r.bottom += dy;
}
inline bool EqualPoint(POINT a, POINT b) { return a.x == b.x && a.y == b.y; }
inline bool EqualRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline RECT NormaliseRect(RECT r)
{
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}
// Intersection of two rectangles; all zero when they do not overlap.
RECT IntersectRectangles(const RECT& a, const RECT& b);
