// SKA decoder on arbitrary bytes; whatever decodes is written back out, so the encoder sees every shape
// the decoder can produce.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    CRaster image;
    if (!image.Decode(&in, kFormatSka)) return 0;
    CMemStream out;
    out.OpenEmpty();
    image.Encode(&out, kFormatSka);
    return 0;
}
