#pragma once
// Double to int the way the whole program takes positions and sizes: saturating at the int range, NaN as 0.
#include <cmath>
#include <limits>

// Half away from zero: 2.5 -> 3, -2.5 -> -3, -0.4 -> 0. Values beyond the int range saturate; NaN gives 0.
inline int RoundToInt(double v)
{
    if (std::isnan(v)) return 0;
    const double r = v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Toward zero, as the view's conversions and the overlays' screen polylines take positions: 2.9 -> 2,
// -2.9 -> -2. Values beyond the int range saturate; NaN gives 0.
inline int TruncToInt(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
