// GIF decoder on arbitrary bytes: the size probe, the last frame composed by the disposal methods, and
// every-frame mode, through the dispatch as callers use it.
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
    CRaster probe;
    probe.SetStopFlag(-1);
    if (!probe.Decode(&in, kFormatGif)) return 0;
    // A screen of up to 65535 x 65535 is a valid file, and each image costs a pass over the screen: only
    // sizes that keep a run short are decoded here.
    // (A screen of 0 x 0 takes the first image's size, which the probe does not read: left out.)
    const std::uint64_t pixels = std::uint64_t(probe.GetWidth()) * probe.GetHeight();
    if (pixels == 0 || pixels > (1u << 18) || pixels * (size / 16 + 1) > (1u << 24)) return 0;

    for (const bool all : {false, true}) {
        if (all && (pixels > (1u << 14) || size > 4096)) break;
        CMemStream again(bytes.data(), std::int32_t(bytes.size()));
        CRaster image;
        image.GetInfo().frameNumber = size > 0 ? data[size - 1] % 4 : 0;
        image.SetDecodeAllFrames(all);
        // The picture is the screen the header describes.
        if (image.Decode(&again, kFormatGif) && image.IsValid() &&
            (image.GetWidth() != probe.GetWidth() || image.GetHeight() != probe.GetHeight()))
            __builtin_trap();
    }
    return 0;
}
