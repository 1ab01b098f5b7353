#pragma once
// The picture a view window shows, kept as 0x00RRGGBB pixels: the painted image with its overlays, and
// the tools' outlines flipped into it. The window system has no inverting pen on a cairo surface, so the
// outlines are flipped here and only the touched strips are shown again.
#include <cstdint>
#include <vector>

#include "imageview/ViewTypes.h"

class CRetainedFrame {
public:
    // A new size clears the pixels; false when it is unchanged.
    bool Resize(std::int32_t width, std::int32_t height);
    // Flips client pixels within a rectangle by a mask (a point listed twice is flipped twice) and returns
    // the bounds of the flipped points, empty when none lay inside.
    RECT Flip(const std::vector<POINT>& pixels, std::uint32_t mask, const RECT& within);

    std::uint32_t* Data() { return m_Pixels.data(); }
    const std::vector<std::uint32_t>& Pixels() const { return m_Pixels; }
    std::int32_t Width() const { return m_nWidth; }
    std::int32_t Height() const { return m_nHeight; }
    bool Empty() const { return m_Pixels.empty(); }

private:
    std::vector<std::uint32_t> m_Pixels;
    std::int32_t m_nWidth = 0, m_nHeight = 0;
};
