// PNG decoder on arbitrary bytes. Chunk CRCs are recomputed first, so that mutations reach the chunk
// contents instead of stopping at the checksum. Whatever decodes is written back out as PNG and as TIFF,
// so both encoders see every shape the decoder can produce (alpha planes, palette alpha, transparency).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

namespace {

void FixChunkCrcs(std::vector<std::uint8_t>& png)
{
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint64_t length = std::uint64_t(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        if (length > png.size() - at - 12) return;
        const std::uint32_t crc = std::uint32_t(crc32(0, png.data() + at + 4, uInt(length + 4)));
        std::uint8_t* out = png.data() + at + 8 + length;
        out[0] = std::uint8_t(crc >> 24);
        out[1] = std::uint8_t(crc >> 16);
        out[2] = std::uint8_t(crc >> 8);
        out[3] = std::uint8_t(crc);
        at += 12 + std::size_t(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    FixChunkCrcs(bytes);

    {
        CMemStream probeStream(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
        CRaster probe;
        probe.SetStopFlag(-1);
        if (!probe.Decode(&probeStream, kFormatPng)) return 0;
        if (std::uint64_t(probe.GetWidth()) * probe.GetHeight() > (1u << 20)) return 0;
    }

    CMemStream in(bytes.data(), std::int32_t(bytes.size()));
    CRaster image;
    if (!image.Decode(&in, kFormatPng)) return 0;

    CMemStream png;
    png.OpenEmpty();
    image.Encode(&png, kFormatPng);
    CMemStream tiff;
    tiff.OpenEmpty();
    image.SetCodecOption(1, kFormatTiff);  // uncompressed: keeps each run short
    image.Encode(&tiff, kFormatTiff);
    return 0;
}
