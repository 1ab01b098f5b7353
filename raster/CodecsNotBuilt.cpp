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

// The JPEG-2000 family shares one decoder: a distinct function, so the automatic pass runs it once.
bool DecodeJasNotSupported(CRaster& image, CStream&, ImageFormatId) { return NotSupported(image); }

std::uint32_t Le16(const std::uint8_t* p) { return p[0] | std::uint32_t(p[1]) << 8; }

bool IdentifyIco(const std::uint8_t* head, std::size_t size)
{
    return size >= 6 && Le16(head) == 0 && (Le16(head + 2) == 1 || Le16(head + 2) == 2) && Le16(head + 4) != 0;
}

// Type 0 with no extension headers: the only WBMP there is.
bool IdentifyWbmp(const std::uint8_t* head, std::size_t size) { return size >= 4 && head[0] == 0 && head[1] == 0; }

// Placeable, standard (in memory or on disk) and enhanced metafiles.
bool IdentifyWmf(const std::uint8_t* head, std::size_t size)
{
    if (StartsWith(head, size, "\xD7\xCD\xC6\x9A", 4)) return true;
    if (size >= 4 && (Le16(head) == 1 || Le16(head) == 2) && Le16(head + 2) == 9) return true;
    return size >= 44 && Le16(head) == 1 && Le16(head + 2) == 0 && StartsWith(head + 40, size - 40, " EMF", 4);
}

bool IdentifyJp2(const std::uint8_t* head, std::size_t size)
{
    return StartsWith(head, size, "\0\0\0\x0CjP  \r\n\x87\n", 12);
}
bool IdentifyJpc(const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "\xFF\x4F\xFF\x51", 4); }
bool IdentifyPgx(const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "PG", 2); }
bool IdentifyPnm(const std::uint8_t* head, std::size_t size)
{
    return size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}
bool IdentifyRas(const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "\x59\xA6\x6A\x95", 4); }

}  // namespace


const CodecRow kIcoCodecRow = {kFormatIco,         kFormatIco,         "ico;cur", IdentifyIco,
                               DecodeNotSupported, EncodeNotSupported, true};
const CodecRow kWbmpCodecRow = {kFormatWbmp,        kFormatWbmp,        "wbmp", IdentifyWbmp,
                                DecodeNotSupported, EncodeNotSupported, false};
const CodecRow kWmfCodecRow = {kFormatWmf,         kFormatWmf,         "wmf;emf", IdentifyWmf,
                               DecodeNotSupported, EncodeNotSupported, false};
const CodecRow kJp2CodecRow = {kFormatJp2,         kFormatNone, "jp2", IdentifyJp2, DecodeJasNotSupported,
                               EncodeNotSupported, false};
const CodecRow kJpcCodecRow = {kFormatJpc,         kFormatNone, "jpc;j2k;j2c", IdentifyJpc, DecodeJasNotSupported,
                               EncodeNotSupported, false};
const CodecRow kPgxCodecRow = {kFormatPgx,         kFormatNone, "pgx", IdentifyPgx, DecodeJasNotSupported,
                               EncodeNotSupported, false};
const CodecRow kPnmCodecRow = {kFormatPnm,         kFormatNone, "pnm;pbm;pgm;ppm", IdentifyPnm, DecodeJasNotSupported,
                               EncodeNotSupported, false};
const CodecRow kRasCodecRow = {kFormatRas,         kFormatNone, "ras", IdentifyRas, DecodeJasNotSupported,
                               EncodeNotSupported, false};
// No cheap signature: SKA files and camera raw are always tried.
const CodecRow kSkaCodecRow = {kFormatSka, kFormatSka, "ska", nullptr, DecodeNotSupported, EncodeNotSupported, false};
const CodecRow kRawCodecRow = {kFormatRaw, kFormatRaw,         "raw;dng;crw;cr2;nef;orf;arw;raf;pef;srw",
                               nullptr,    DecodeNotSupported, EncodeNotSupported,
                               false};
