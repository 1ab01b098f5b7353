#pragma once
// PNG files through libpng: writing of palette, grey and colour images with alpha planes, transparency and
// interlacing; reading of every PNG colour type and bit depth into 1-, 4-, 8- and 24-bit images.
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

// Bits of the PNG codec option word (CodecOptionIndex(kFormatPng)).
enum : std::uint32_t {
    kPngInterlaced = 0x1,  // Adam7; the decoder sets it for interlaced files and clears it otherwise
    kPngLevelMask = 0xE,   // zlib level: 0x2 -> 0, 0x4 -> 1, 0x6 -> 9, anything else the default
};

class CRasterPNG : public CRaster {
public:
    CRasterPNG() : CRaster(kFormatPng) {}

    bool Encode(CStream* file);
    bool Decode(CStream* file);

    // zlib level selected by an option word: -1 is zlib's default.
    static int CompressionLevel(std::uint32_t options);
};
