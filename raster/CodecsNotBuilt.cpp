// Decoders the library does not have yet: GIF and TIFF files are written but not read.
#include "raster/Codecs.h"

namespace {

bool NotSupported(CRaster& image)
{
    image.SetLastErrorText("format not supported");
    return false;
}

}  // namespace

bool DecodeGif(CRaster& image, CStream&) { return NotSupported(image); }
bool DecodeTiff(CRaster& image, CStream&) { return NotSupported(image); }
