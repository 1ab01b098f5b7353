/*
 * Computes the integer bounds of a point set, the central angle between two points on a sphere,
 * and whether a pixel lies in a polygon. The pixel test places nine samples inside the pixel. Each
 * sample is classified by an edge-crossing parity over the polygon's consecutive point pairs, and
 * a sample that lies on an edge is reported as a border case.
 */
#include "satdata/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

RECT BoundsOfPoints(const POINT* p, int n)
{
    // Starting from opposite extremes lets the first point set every side.
    RECT r{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
           std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()};
    for (int i = 0; i < n; ++i) {
        r.left = std::min(r.left, p[i].x);
        r.top = std::min(r.top, p[i].y);
        r.right = std::max(r.right, p[i].x);
        r.bottom = std::max(r.bottom, p[i].y);
    }
    return r;
}

double GreatCircleDistance(const C2DPoint& a, const C2DPoint& b)
{
    constexpr double kHalfPi = 1.5707963267948966;
    const double phi1 = a.x, phi2 = b.x;
    const double delta = a.y - b.y;
    const double sinPhi2 = std::cos(kHalfPi - phi2);
    const double cosPhi2 = std::sin(kHalfPi - phi2);
    const double w = std::cos(phi1) * std::sin(delta);
    const double e = sinPhi2 * std::cos(phi1) * std::cos(delta) - std::sin(phi1) * cosPhi2;
    // c is the cosine and sqrt(e*e + w*w) the sine of the central angle, so atan2 yields its
    // complement without the precision loss of acos near 0 and pi.
    const double c = std::sin(phi1) * sinPhi2 + std::cos(phi1) * cosPhi2 * std::cos(delta);
    return kHalfPi - std::atan2(c, std::sqrt(e * e + w * w));
}

namespace {

enum SampleSide { kOutside, kInside, kBorder };

SampleSide ClassifySample(const C2DPointArr& poly, double px, double py)
{
    int h = 0;
    for (std::size_t k = 0; k + 1 < poly.size(); ++k) {
        const C2DPoint& A = poly[k];
        const C2DPoint& B = poly[k + 1];
        // s is the cross product of AB and AP. An edge flips the parity only when it spans the
        // sample's y in the direction matching that sign, so the edges crossing the sample's row
        // at a larger x are counted, and each vertex is counted once by the half-open y test.
        const double s = (py - A.y) * (B.x - A.x) - (B.y - A.y) * (px - A.x);
        if (s > 0) {
            if (A.y < py && py <= B.y) h ^= 1;
        } else if (s < 0) {
            if (B.y < py && py <= A.y) h ^= 1;
        } else {
            // A collinear sample is a border only between A and B: the products reject it behind
            // A, the lengths past B.
            if ((px - A.x) * (B.x - A.x) < 0 || (B.y - A.y) * (py - A.y) < 0) continue;
            const double ap = (px - A.x) * (px - A.x) + (py - A.y) * (py - A.y);
            const double ab = (B.x - A.x) * (B.x - A.x) + (B.y - A.y) * (B.y - A.y);
            if (ap > ab) continue;
            return kBorder;
        }
    }
    return h ? kInside : kOutside;
}

}  // namespace

bool IsPixelInPolygon(const C2DPointArr& polygon, POINT pixel)
{
    static const double kSamples[9][2] = {
        {0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.5, 0.5},
        {0.5, 0.25},  {0.25, 0.5},  {0.75, 0.5},  {0.5, 0.75},
    };
    double inside = 0.0, outside = 0.0;
    for (int i = 0; i < 9; ++i) {
        const double px = pixel.x + kSamples[i][0];
        const double py = pixel.y + kSamples[i][1];
        switch (ClassifySample(polygon, px, py)) {
        case kOutside: outside += 1.0; break;
        case kInside: inside += 1.0; break;
        // A border hit resets both tallies. Without one, nine samples always bring one side to
        // five, so the final true is reached only after resets.
        case kBorder: inside = outside = 0.5; break;
        }
        if (i == 3) {
            if (inside == 3.0) return true;
            if (outside == 3.0) return false;
        }
        if (inside >= 5.0) return true;
        if (outside >= 5.0) return false;
    }
    return true;
}
