#pragma once
// SKA files: a 9-byte header, 256 red-green-blue palette entries, one byte per pixel, rows top first.
#include <cstddef>
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterSKA : public CRaster {
public:
    CRasterSKA() : CRaster(kFormatSka) {}

    bool Encode(CStream* file);
    bool Decode(CStream* file);

    static constexpr std::size_t kHeaderBytes = 9;
    static constexpr std::uint32_t kDepthCode = 3;
    static constexpr std::uint32_t kMagic = 0x01000000;
    // Width and height are 16-bit fields whose top bit the readers refuse.
    static constexpr std::uint32_t kMaxDimension = 0x7FFF;

    // Whether a 9-byte header is one the decoder accepts.
    static bool IsValidHeader(const std::uint8_t* header);
};
