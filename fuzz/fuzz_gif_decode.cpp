// GIF decoder on arbitrary bytes: the size probe, the last frame composed by the disposal methods, and
// every-frame mode, through the dispatch as callers use it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/CodecFuzz.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DivideFuzzSpending();
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);

    CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    CRaster probe;
    probe.SetStopFlag(-1);
    if (!probe.Decode(&in, kFormatGif)) return 0;
    // The decode costs one screen plus what the file's data paint, whatever the number of images: screens of
    // up to 4096 x 4096 are decoded here, so that work that follows the screen times the images shows as a
    // hang. A screen of 0 x 0 takes the first image's size, which the probe does not read: a decode of the
    // first frame, which costs that image, tells it. Every-frame mode keeps a screen per image, so it is tried
    // on small ones.
    const std::uint64_t announced = std::uint64_t(probe.GetWidth()) * probe.GetHeight();
    std::uint64_t pixels = announced;
    if (pixels == 0) {
        CMemStream first(bytes.data(), std::int32_t(bytes.size()));
        CRaster image;
        if (!image.Decode(&first, kFormatGif)) return 0;
        pixels = std::uint64_t(image.GetWidth()) * image.GetHeight();
    }
    if (pixels > (1u << 24)) return 0;

    for (const bool all : {false, true}) {
        if (all && (pixels == 0 || pixels > (1u << 16) || size > 4096)) break;
        CMemStream again(bytes.data(), std::int32_t(bytes.size()));
        CRaster image;
        image.GetInfo().frameNumber = size > 0 ? data[size - 1] % 4 : 0;
        image.SetDecodeAllFrames(all);
        // The picture is the screen the header describes (or the first image's, for a screen of 0 x 0).
        if (image.Decode(&again, kFormatGif) && image.IsValid() && announced != 0 &&
            (image.GetWidth() != probe.GetWidth() || image.GetHeight() != probe.GetHeight()))
            __builtin_trap();
    }
    return 0;
}
