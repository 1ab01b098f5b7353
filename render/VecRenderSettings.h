#pragma once
// The settings the vector-set renderer reads at each call, kept apart from the vector-file header so that
// records of other modules can carry them. The application copies them in.
#include <array>
#include <cstdint>

struct VEC_DRAW_SETTINGS {
    std::int32_t drawVectorsFromUnsignificantPixels = 1;  // ViewShowDrawVectorsFromUnsignificantPixels
    // ViewShowCities<XX>ReservedColorNum for RU, JP, CN, KR, KP; a number outside 0-15 takes the
    // setting's default, 10.
    std::array<std::int32_t, 5> citiesColorNum{10, 10, 10, 10, 10};
};
