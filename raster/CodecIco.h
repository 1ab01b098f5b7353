#pragma once
// Windows icon files: one icon written per file (bitmap-style with an AND mask, or embedded PNG data for
// icons wider or taller than 255 pixels); any icon of a file read by its frame number.
#include <cstdint>

#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterICO : public CRaster {
public:
    CRasterICO() : CRaster(kFormatIco) {}

    bool Encode(CStream* file);
    bool Decode(CStream* file);

    static constexpr std::uint32_t kDirectoryBytes = 6;
    static constexpr std::uint32_t kEntryBytes = 16;
    static constexpr std::uint32_t kIconHeaderBytes = 40;

private:
    // File offset written into the next directory entry.
    std::int32_t m_imageDataOffset = 0;
};
