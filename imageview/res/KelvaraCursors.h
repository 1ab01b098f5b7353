#pragma once
// The two hand cursors shared by both language libraries: 16 x 16, '.' transparent, 'X' black outline,
// 'o' white fill, hot spot in the palm.
#include <cstdint>

namespace kelvara {

inline constexpr int kCursorSize = 16;

inline constexpr const char* kOpenHandArt[kCursorSize] = {
    ".......XX.......", "...XX.XooXXX....", "..XooXXooXooX...", "..XooXXooXooX.X.",
    "...XooXooXooXXoX", "...XooXooXooXooX", ".XX.XoooooooXooX", "XooXXooooooooooX",
    "XoooXoooooooooX.", ".XooooooooooooX.", "..XoooooooooooX.", "..XooooooooooX..",
    "...XoooooooooX..", "....XooooooooX..", ".....XooooooX...", ".....XooooooX...",
};

inline constexpr const char* kGrabHandArt[kCursorSize] = {
    "................", "................", "................", "................",
    "....XX.XX.XX....", "...XooXooXooXX..", "...XoooooooooX..", "....XooooooooX..",
    "...XXooooooooX..", "..XooooooooooX..", "..XoooooooooX...", "...XooooooooX...",
    "....XoooooooX...", ".....XooooooX...", ".....XooooooX...", "................",
};

// Turns the art into the library's pixel codes (0 transparent, 1 black, 2 white) at compile time.
struct CursorPixels {
    std::uint8_t pixels[kCursorSize * kCursorSize];
};

constexpr CursorPixels MakeCursorPixels(const char* const (&art)[kCursorSize])
{
    CursorPixels out{};
    for (int y = 0; y < kCursorSize; ++y)
        for (int x = 0; x < kCursorSize; ++x) {
            const char c = art[y][x];
            out.pixels[y * kCursorSize + x] = c == 'X' ? 1 : c == 'o' ? 2 : 0;
        }
    return out;
}

}  // namespace kelvara
