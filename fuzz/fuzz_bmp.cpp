// BMP decoder over a memory stream: any bytes must give a clean success or a clean failure.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/Codecs.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);

    // A run-length file of a few bytes may legitimately describe a picture of gigabytes; ask for the size
    // first and keep the fuzzer's allocations small.
    {
        CMemStream in(bytes.data(), std::int32_t(bytes.size()));
        CRaster probe;
        probe.SetStopFlag(-1);
        if (!probe.Decode(&in, kFormatBmp)) return 0;
        const std::uint64_t pixels = std::uint64_t(probe.GetWidth()) * probe.GetHeight();
        if (pixels > (std::uint64_t(1) << 24)) return 0;
    }
    CMemStream in(bytes.data(), std::int32_t(bytes.size()));
    CRaster image;
    if (image.Decode(&in, kFormatBmp)) {
        // Touch every decoded byte so that the sanitizers see any uninitialised or stray memory.
        volatile std::uint8_t sink = 0;
        const std::uint8_t* block = image.GetPackedDib();
        for (std::uint64_t i = 0; i < image.GetPackedDibSize(); ++i) sink = std::uint8_t(sink ^ block[i]);
        if (image.HasAlpha()) sink = std::uint8_t(sink ^ image.GetAlpha(0, 0));
        // And the decoded image must encode again.
        CMemStream out;
        out.OpenEmpty();
        if (!image.Encode(&out, kFormatBmp)) __builtin_trap();
    }
    return 0;
}
