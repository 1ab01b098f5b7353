#pragma once
// Format ids of the raster library and their codec-option slots.
#include <cstdint>

using ImageFormatId = std::uint32_t;

enum : ImageFormatId {
    kFormatNone = 0,  // no format / automatic detection on decode
    kFormatBmp = 1,
    kFormatGif = 2,
    kFormatJpeg = 3,
    kFormatPng = 4,
    kFormatIco = 5,
    kFormatTiff = 6,
    kFormatTga = 7,
    kFormatPcx = 8,
    kFormatWbmp = 9,
    kFormatWmf = 10,  // WMF / EMF, decode only
    kFormatJp2 = 11,  // JPEG-2000 family: "jp2"
    kFormatJpc = 12,  // "jpc"
    kFormatPgx = 13,  // "pgx"
    kFormatPnm = 14,  // "pnm"
    kFormatRas = 15,  // Sun raster "ras"
    kFormatSka = 18,
    kFormatRaw = 19,  // camera raw, decode only
};

// Number of per-codec option words kept in ImageInfo.
inline constexpr std::uint32_t kCodecOptionSlots = 18;

// Slot of an id's option word: ids 0-15 map to themselves, 18 and 19 to 16 and 17, anything else to 0.
constexpr std::uint32_t CodecOptionIndex(ImageFormatId id)
{
    if (id <= 15) return id;
    if (id == kFormatSka) return 16;
    if (id == kFormatRaw) return 17;
    return 0;
}
