// Camera-raw decoder (LibRaw over our stream) on arbitrary bytes.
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
    image.Decode(&in, kFormatRaw);
    return 0;
}
