// Formats the library knows by id and signature but cannot read or write yet. Their rows keep the ids'
// place in the table (so a request for them fails with a codec's own message, not "Unknown format");
// each moves into its own codec file when that codec is written.
#include "raster/Codecs.h"

namespace {

bool NotSupported(CRaster& image)
{
    image.SetLastErrorText("format not supported");
    return false;
}

// Encoders start by checking their target, so an empty image or a missing file reads the same for every id.
bool EncodeNotSupported(CRaster& image, CStream& file, ImageFormatId)
{
    if (image.CheckEncodeTarget(&file)) return false;
    return NotSupported(image);
}

bool DecodeNotSupported(CRaster& image, CStream&, ImageFormatId) { return NotSupported(image); }

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8; }

// Placeable, standard (in memory or on disk) and enhanced metafiles.
bool IdentifyWmf(const std::uint8_t* head, std::size_t size)
{
    if (StartsWith(head, size, "\xD7\xCD\xC6\x9A", 4)) return true;
    if (size >= 4 && (Le16(head) == 1 || Le16(head) == 2) && Le16(head + 2) == 9) return true;
    return size >= 44 && Le16(head) == 1 && Le16(head + 2) == 0 && StartsWith(head + 40, size - 40, " EMF", 4);
}

}  // namespace

bool DecodeGif(CRaster& image, CStream&) { return NotSupported(image); }
bool DecodeTiff(CRaster& image, CStream&) { return NotSupported(image); }

const CodecRow kWmfCodecRow = {kFormatWmf,         kFormatWmf,         "wmf;emf", IdentifyWmf,
                               DecodeNotSupported, EncodeNotSupported, false};
