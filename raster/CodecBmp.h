#pragma once
// BMP codec: writes and reads Windows bitmap files.
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterBMP : public CRaster {
public:
    CRasterBMP() : CRaster(kFormatBmp) {}
    bool Encode(CStream& file);
    bool Decode(CStream& file);
    // Reads an information header (12-byte core, 40, 64, 124 or another size above 40) into the 40-byte
    // form: biSizeImage 0 becomes stride x height, biClrUsed 0 becomes 2^bits for 8 bits or fewer.
    // `masks`, when given, receives red, green and blue bitfield masks found inside a long header (zero when
    // the header holds none).
    static bool ReadInfoHeader(CStream* file, BITMAPINFOHEADER* header, std::uint32_t masks[3] = nullptr);
};
