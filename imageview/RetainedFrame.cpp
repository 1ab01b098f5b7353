/*
 * XORs tool outlines into the window's retained pixels: Resize zeroes them only on a real size
 * change, and Flip clips the points and reports the touched bounds for a partial repaint.
 */
#include "imageview/RetainedFrame.h"

#include <algorithm>
#include <climits>

bool CRetainedFrame::Resize(std::int32_t width, std::int32_t height)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_nWidth && height == m_nHeight) return false;
    m_nWidth = width;
    m_nHeight = height;
    m_Pixels.assign(std::size_t(width) * std::size_t(height), 0);
    return true;
}

RECT CRetainedFrame::Flip(const std::vector<POINT>& pixels, std::uint32_t mask, const RECT& within)
{
    const RECT box = IntersectRectangles(within, RECT{0, 0, m_nWidth, m_nHeight});
    // Starts inverted so the first point inside sets every side; with none, left stays above right
    // and RECT{} is returned.
    RECT t{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const POINT& p : pixels) {
        if (!PtInRect(box, p)) continue;
        m_Pixels[std::size_t(p.y) * std::size_t(m_nWidth) + std::size_t(p.x)] ^= mask;
        t.left = std::min(t.left, p.x);
        t.top = std::min(t.top, p.y);
        t.right = std::max(t.right, p.x + 1);
        t.bottom = std::max(t.bottom, p.y + 1);
    }
    return t.left < t.right ? t : RECT{};
}
