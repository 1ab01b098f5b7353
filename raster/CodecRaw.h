#pragma once
// Digital-camera raw files, read only, decoded and developed by LibRaw through a data stream over CStream.
#include "raster/Raster.h"
#include "raster/Stream.h"

class CRasterRAW : public CRaster {
public:
    CRasterRAW() : CRaster(kFormatRaw) {}

    bool Decode(CStream* file);
    bool Encode(CStream* file);
};
