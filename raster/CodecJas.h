#pragma once
// The JPEG-2000 family and its small companions: JPEG-2000 files and code streams (through OpenJPEG), PGX,
// PNM and Sun raster. Each file is read as a set of components (planes of samples of a given precision)
// and turned into a picture: three components of one size make a 24-bit image, anything else a grey image
// of the component that the frame number picks. Binary PNM and Sun raster rows, whose components are always
// of one size, go from the stream straight into such a picture, with no planes between. Writing goes the other
// way, one component for a grey image, three for a colour one, 8 bits each.
#include <cstdint>
#include <string>
#include <vector>

#include "raster/Raster.h"
#include "raster/Stream.h"

// One plane of samples, rows top first.
struct JasComponent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t precision = 8;  // bits
    bool isSigned = false;
    const std::int32_t* samples = nullptr;  // width x height, in `owned` or in the decoder's image
    std::vector<std::int32_t> owned;

    // Allocates `owned` (false when memory runs out) and points `samples` at it.
    bool Allocate(std::uint32_t w, std::uint32_t h, std::uint32_t bits, bool sign = false);
};

class CRasterJAS : public CRaster {
public:
    CRasterJAS() : CRaster(kFormatNone) {}

    bool Decode(CStream* file, ImageFormatId typeId);
    bool Encode(CStream* file, ImageFormatId typeId);

    // The family member whose signature starts `head`, or kFormatNone.
    static ImageFormatId IdentifyFormat(const std::uint8_t* head, std::size_t size);

private:
    // Turns decoded components into this image (the frame number picks a grey component).
    bool ComponentsToImage(std::vector<JasComponent>& components, ImageFormatId typeId);
};
