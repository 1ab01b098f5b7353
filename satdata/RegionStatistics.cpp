// Statistics over the whole file, a rectangle or a polygon, and the polygon's byte mask.
#include <algorithm>
#include <cmath>
#include <vector>

#include "satdata/DataFile.h"

namespace {

// Bounding coordinates are truncated toward zero; keep them in int range first.
int TruncateCoordinate(double v)
{
    // NaN becomes 0 and the value is clamped to ±1e9 so the conversion to int stays defined; the
    // cast then drops the fraction toward zero, e.g. 7.9 gives 7 and -2.9 gives -2.
    if (std::isnan(v)) return 0;
    v = std::clamp(v, -1.0e9, 1.0e9);
    return static_cast<int>(v);
}

// A coordinate of the drawn polygon as an index 0..n-1 (the polygon may reach far beyond the mask).
int ClampIndex(double v, int n)
{
    // Written as !(v > 0) so that NaN also lands on 0; values at or past n - 1 give n - 1, so n
    // must be at least 1 (callers pass the mask's width or height).
    if (!(v > 0)) return 0;
    if (v >= n - 1) return n - 1;
    return static_cast<int>(v);
}

void SetAllMinusOne(DATA_STATISTICS& s)
{
    s.min = s.max = s.avg = s.range = s.mode = s.dispersion = s.deviation = -1.0;
}

// Squared distance from (px, py) to the segment A-B.
double SegmentDistance2(double px, double py, double ax, double ay, double bx, double by)
{
    // The foot of the perpendicular is clamped to the segment's ends (t in 0..1); a zero-length
    // segment leaves t at 0, giving the squared distance to A.
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (len2 > 0) t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
    const double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return qx * qx + qy * qy;
}

}  // namespace

// Returns the inclusive bounding rectangle clipped to the image and a new[]-allocated mask the
// caller must delete[], one byte per pixel of the rectangle: 2 inside, 1 on the outline, 0
// outside. With no polygon, no image or a polygon wholly outside, the mask stays null and the
// rectangle is empty (right < left).
RECT CBaseDataFile::GetPolygonMask(RECT& rect, std::uint8_t*& mask, const C2DPointArr& polygon)
{
    mask = nullptr;
    rect = RECT{0, 0, -1, -1};
    if (polygon.empty() || m_nWidth <= 0 || m_nHeight <= 0) return rect;

    double minX = polygon[0].x, maxX = minX, minY = polygon[0].y, maxY = minY;
    for (const C2DPoint& p : polygon) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Right and bottom start one past the truncated maximum, are clipped to the image, then step
    // back to inclusive bounds: x from 2.4 to 7.9 on a wide image gives left 2 and right 8 - 1 =
    // 7.
    RECT r{TruncateCoordinate(minX), TruncateCoordinate(minY), TruncateCoordinate(maxX) + 1,
           TruncateCoordinate(maxY) + 1};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, m_nWidth);
    r.bottom = std::min(r.bottom, m_nHeight);
    r.right -= 1;
    r.bottom -= 1;
    rect = r;
    if (r.right < r.left || r.bottom < r.top) return rect;

    const int w = r.right - r.left + 1;
    const int h = r.bottom - r.top + 1;
    // Mask rows are padded to a multiple of four bytes, e.g. w = 5 gives a stride of 8;
    // GetStatistics repeats this formula to walk the mask.
    const std::size_t stride = static_cast<std::size_t>((w + 3) & ~3);
    // The trailing () zero-fills the buffer, so padding and unmarked pixels read as outside.
    mask = new std::uint8_t[stride * static_cast<std::size_t>(h)]();

    // The polygon as drawn: points rounded half away from zero, in mask coordinates, closed.
    std::vector<C2DPoint> pts;
    pts.reserve(polygon.size() + 1);
    for (const C2DPoint& p : polygon) {
        POINT q = p.ToPoint();
        pts.emplace_back(static_cast<double>(q.x) - r.left, static_cast<double>(q.y) - r.top);
    }
    // A first point already repeated at the end closes the ring; otherwise it is appended so the
    // last edge is scanned too.
    if (pts.size() > 1 && pts.front() != pts.back()) pts.push_back(pts.front());

    // Interior: alternate (even-odd) rule sampled at pixel centres, one scan line at a time.
    std::vector<double> xs;
    for (int row = 0; row < h; ++row) {
        const double cy = row + 0.5;
        xs.clear();
        for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
            const C2DPoint& a = pts[k];
            const C2DPoint& b = pts[k + 1];
            // The half-open test y <= cy < y' counts a vertex shared by two edges once and never
            // takes a horizontal edge, so b.y - a.y is never 0 in the division.
            if ((a.y <= cy && b.y > cy) || (b.y <= cy && a.y > cy))
                xs.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        std::uint8_t* line = mask + stride * static_cast<std::size_t>(row);
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            // pixels whose centre c + 0.5 lies in [xs[k], xs[k+1])
            const int c0 = std::max(0, static_cast<int>(std::ceil(std::clamp(xs[k] - 0.5, -1.0, w + 1.0))));
            const int c1 = std::min(w - 1, static_cast<int>(std::ceil(std::clamp(xs[k + 1] - 0.5, -1.0, w + 1.0))) - 1);
            for (int c = c0; c <= c1; ++c) line[c] = 2;
        }
    }

    // Outline: a pen two pixels wide, i.e. every pixel whose centre lies within one pixel of an edge.
    for (std::size_t k = 0; k + 1 < pts.size() || (pts.size() == 1 && k == 0); ++k) {
        const C2DPoint& a = pts[k];
        const C2DPoint& b = pts.size() == 1 ? pts[0] : pts[k + 1];
        // Rows within 1.5 of the edge's y span, clamped to the mask; an edge lying wholly more
        // than 1.5 pixels off the mask is skipped.
        const int y0 = ClampIndex(std::floor(std::min(a.y, b.y) - 1.5), h);
        const int y1 = ClampIndex(std::ceil(std::max(a.y, b.y) + 1.5), h);
        if (std::max(a.x, b.x) + 1.5 < 0 || std::min(a.x, b.x) - 1.5 > w || std::max(a.y, b.y) + 1.5 < 0 ||
            std::min(a.y, b.y) - 1.5 > h)
            continue;
        for (int row = y0; row <= y1; ++row) {
            // Only the part of the edge within one pixel vertically of this row can reach its centres.
            const double cy = row + 0.5;
            const double ylo = std::max(std::min(a.y, b.y), cy - 1.0);
            const double yhi = std::min(std::max(a.y, b.y), cy + 1.0);
            if (ylo > yhi) continue;
            double xlo = std::min(a.x, b.x), xhi = std::max(a.x, b.x);
            // For a sloped edge the x span is that of the edge's part between ylo and yhi; a
            // horizontal edge keeps its whole x span.
            if (a.y != b.y) {
                const double xa = a.x + (ylo - a.y) * (b.x - a.x) / (b.y - a.y);
                const double xb = a.x + (yhi - a.y) * (b.x - a.x) / (b.y - a.y);
                xlo = std::min(xa, xb);
                xhi = std::max(xa, xb);
            }
            if (xhi + 1.5 < 0 || xlo - 1.5 > w) continue;
            const int x0 = ClampIndex(std::floor(xlo - 1.5), w);
            const int x1 = ClampIndex(std::ceil(xhi + 1.5), w);
            std::uint8_t* line = mask + stride * static_cast<std::size_t>(row);
            // Outline marks (1) overwrite interior marks (2) for every pixel whose centre is
            // within distance 1 (squared distance <= 1) of the edge.
            for (int c = x0; c <= x1; ++c)
                if (SegmentDistance2(c + 0.5, cy, a.x, a.y, b.x, b.y) <= 1.0) line[c] = 1;
        }
    }

    // The outline pixels are decided again on the polygon itself.
    for (int row = 0; row < h; ++row) {
        std::uint8_t* line = mask + stride * static_cast<std::size_t>(row);
        // Only marks of 1 are tested: an outline pixel that IsPixelInPolygon rejects for the
        // original, unrounded polygon is cleared, while interior marks stay.
        for (int c = 0; c < w; ++c)
            if (line[c] == 1 && !IsPixelInPolygon(polygon, POINT{r.left + c, r.top + row})) line[c] = 0;
    }
    return rect;
}

int CNOAADataFile::GetStatistics(DATA_STATISTICS& stat)
{
    if (stat.kind == REGION_WHOLE_FILE) {
        if (m_nSignificantCount == 0) {
            SetAllMinusOne(stat);
            return 1;
        }
        stat.min = m_nMin;
        stat.max = m_nMax;
        stat.avg = m_dMean;
        stat.range = static_cast<double>(m_nMax) - m_nMin;
        stat.mode = m_dMode;
        stat.dispersion = m_dDispersion;
        stat.deviation = m_dDeviation;
        return 0;
    }
    if ((stat.kind != REGION_RECTANGLE && stat.kind != REGION_POLYGON) || !stat.region || !m_pData ||
        m_nMaxPixelValue < 0) {
        SetAllMinusOne(stat);
        return 1;
    }

    std::vector<std::int64_t> hist(static_cast<std::size_t>(m_nMaxPixelValue) + 1, 0);
    std::int64_t n = 0, sum = 0, sumSquares = 0;
    int lo = 32767, hi = m_nMinValidValue;
    auto count = [&](int v) {
        // Values below m_nMinValidValue or above m_nMaxPixelValue are left out of every figure, so
        // a region holding only such values yields n = 0 and the -1 result.
        if (v < m_nMinValidValue || v > m_nMaxPixelValue) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++hist[static_cast<std::size_t>(v)];
        ++n;
        sum += v;
        sumSquares += static_cast<std::int64_t>(v) * v;
    };

    if (stat.kind == REGION_RECTANGLE) {
        // The rectangle is inclusive and clipped to the image; an inverted or wholly outside
        // rectangle counts no pixels.
        RECT r = *static_cast<const RECT*>(stat.region);
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, m_nWidth - 1);
        r.bottom = std::min(r.bottom, m_nHeight - 1);
        for (int y = r.top; y <= r.bottom; ++y) {
            const std::int16_t* line = m_pData + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_nWidth);
            for (int x = r.left; x <= r.right; ++x) count(line[x]);
        }
    } else {
        RECT r;
        std::uint8_t* mask = nullptr;
        GetPolygonMask(r, mask, *static_cast<const C2DPointArr*>(stat.region));
        // Any non-zero mask byte counts, so interior (2) and outline (1) pixels both enter; a null
        // mask leaves n at 0.
        if (mask) {
            const int w = r.right - r.left + 1;
            const std::size_t stride = static_cast<std::size_t>((w + 3) & ~3);
            for (int y = r.top; y <= r.bottom; ++y) {
                const std::uint8_t* mline = mask + stride * static_cast<std::size_t>(y - r.top);
                const std::int16_t* line = m_pData + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_nWidth);
                for (int x = r.left; x <= r.right; ++x)
                    if (mline[x - r.left]) count(line[x]);
            }
            delete[] mask;
        }
    }

    if (n == 0) {
        SetAllMinusOne(stat);
        return 1;
    }
    stat.min = lo;
    stat.max = hi;
    stat.range = static_cast<double>(hi) - lo;
    stat.avg = static_cast<double>(sum) / static_cast<double>(n);
    int mode = 0;
    std::int64_t best = -1;
    // Strict > with best starting at -1 takes the first maximum, so ties go to the smallest value.
    for (std::size_t v = 0; v < hist.size(); ++v)
        if (hist[v] > best) {
            best = hist[v];
            mode = static_cast<int>(v);
        }
    stat.mode = mode;
    // Sample variance (n·Σv² − (Σv)²) / (n(n−1)), with the numerator in 128 bits so n·Σv² cannot
    // overflow: values 1 and 3 give (2·10 − 16) / 2 = 2 and a deviation of √2. A single value
    // gives 0.
    if (n > 1) {
        __extension__ using i128 = __int128;
        i128 num = static_cast<i128>(n) * sumSquares - static_cast<i128>(sum) * sum;
        stat.dispersion = static_cast<double>(num) / (static_cast<double>(n) * static_cast<double>(n - 1));
    } else {
        stat.dispersion = 0.0;
    }
    stat.deviation = std::sqrt(stat.dispersion);
    return 0;
}
