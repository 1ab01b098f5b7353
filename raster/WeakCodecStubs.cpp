// Weak defaults for codecs that are not linked into this build; a codec's own file overrides them.
//
// Link order matters: a static archive member is pulled in only for a symbol that is still undefined, and a
// weak definition counts as defined. This file therefore sorts after every Codec*.cpp and the dispatch
// (CodecDispatch.cpp) sorts before every codec that has a default here, so the linker meets the real codec
// first. Keep those names when adding files.
#include "raster/Codecs.h"

namespace {
bool NotSupported(CRaster& image)
{
    image.SetLastErrorText("format not supported");
    return false;
}

// Encoders start by checking their target, so an empty image or a missing file reads the same for every id.
bool EncodeNotSupported(CRaster& image, CStream& file)
{
    if (image.CheckEncodeTarget(&file)) return false;
    return NotSupported(image);
}
}  // namespace

#define PELISK_WEAK __attribute__((weak))

PELISK_WEAK bool EncodeGif(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeGif(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeJpeg(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeJpeg(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodePng(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodePng(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeIco(CRaster& image, CStream& file, bool, std::int32_t)
{
    return EncodeNotSupported(image, file);
}
PELISK_WEAK bool DecodeIco(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeTiff(CRaster& image, CStream& file, bool) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeTiff(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeTga(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeTga(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodePcx(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodePcx(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeWbmp(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeWbmp(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeWmf(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeWmf(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeJas(CRaster& image, CStream& file, ImageFormatId) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeJas(CRaster& image, CStream&, ImageFormatId) { return NotSupported(image); }
PELISK_WEAK bool EncodeSka(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeSka(CRaster& image, CStream&) { return NotSupported(image); }
PELISK_WEAK bool EncodeRaw(CRaster& image, CStream& file) { return EncodeNotSupported(image, file); }
PELISK_WEAK bool DecodeRaw(CRaster& image, CStream&) { return NotSupported(image); }
