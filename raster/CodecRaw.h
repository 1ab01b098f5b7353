#pragma once
// Digital-camera raw files, read only, decoded and developed by LibRaw through a data stream over CStream.
#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterRAW : public CRaster {
public:
    CRasterRAW() : CRaster(kFormatRaw) {}

    // `byContentOnly`: refuse a file that LibRaw would take by its size alone (headerless camera formats).
    bool Decode(CStream* file, bool byContentOnly = false);
    bool Encode(CStream* file);
};
