#pragma once
// Wireless bitmaps (type 0): one bit per pixel, 1 = white, rows top first.
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterWBMP : public CRaster {
public:
    CRasterWBMP() : CRaster(kFormatWbmp) {}

    bool Encode(CStream* file);
    bool Decode(CStream* file);

    // Multi-byte integers: big-endian groups of 7 bits, bit 7 set on every byte but the last. Reading
    // fails at the end of the file and on values beyond 32 bits.
    static bool ReadMultiByteInt(CStream* file, std::uint32_t& value);
    static bool WriteMultiByteInt(CStream* file, std::uint32_t value);
};
