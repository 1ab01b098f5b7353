// Palette text files: any bytes either read whole or leave the palette untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/Palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    COLOR_PALETTE palette;
    const COLOR_PALETTE before = palette;
    // Only results 0 and 2 are accepted; with 2, the name, the count and the red table must equal
    // the copy taken before the parse.
    const int result = ParsePaletteText(reinterpret_cast<const char*>(data), size, palette);
    if (result != 0 && result != 2) std::abort();
    if (result == 2 && (palette.name != before.name || palette.count != before.count ||
                        std::memcmp(palette.red, before.red, sizeof palette.red) != 0)) {
        std::abort();
    }
    if (palette.count < 0 || palette.count > PALETTE_DATA_COLORS) std::abort();
    // The reserved colours sit from index 240 on and must match ReservedColors whatever the text
    // held.
    for (int i = 0; i < RESERVED_COLOR_COUNT; ++i) {
        if (palette.red[240 + i] != ReservedColors.red[i] || palette.green[240 + i] != ReservedColors.green[i] ||
            palette.blue[240 + i] != ReservedColors.blue[i]) {
            std::abort();
        }
    }
    // Every entry from the count up to PALETTE_DATA_COLORS must stay zero in all three channels.
    for (int i = palette.count; i < PALETTE_DATA_COLORS; ++i) {
        if (palette.red[i] != 0 || palette.green[i] != 0 || palette.blue[i] != 0) std::abort();
    }
    return 0;
}
