// JPEG decoder on arbitrary bytes, with decoder options taken from the last byte (which a JPEG file does
// not need); a small picture that decodes is written back out as JPEG. Every picture a header claims is
// decoded, however large: the decoder's bounds must keep each input small, and the run's memory limit
// (-rss_limit_mb, which libFuzzer's malloc limit follows) catches any that do not.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/CodecJpeg.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t knobs = size ? bytes.back() : 0;

    CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    CRaster image;
    std::uint32_t options = 0;
    if (knobs & 0x01) options |= kJpegDecodeGrey;
    if (knobs & 0x02) options |= kJpegQuantize;
    if (knobs & 0x04) options |= kJpegOnePassQuantize;
    if (knobs & 0x08) options |= kJpegNoFancyUpsampling;
    image.SetCodecOption(options, kFormatJpeg);
    image.SetJpegQuality(std::uint8_t(2 + (knobs >> 4) * 16));
    image.GetInfo().jpegScale = std::uint8_t(1u << ((knobs >> 4) & 3));
    if (!image.Decode(&in, kFormatJpeg)) return 0;

    // Encoding a large picture takes long and finds nothing the small ones do not.
    if (std::uint64_t(image.GetWidth()) * image.GetHeight() > (1u << 19)) return 0;
    CMemStream out;
    out.OpenEmpty();
    image.SetCodecOption((knobs & 0x10) ? std::uint32_t(kJpegProgressive) : 0u, kFormatJpeg);
    image.Encode(&out, kFormatJpeg);
    return 0;
}
