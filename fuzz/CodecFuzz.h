#pragma once
// The body shared by the codec fuzz targets: decode the bytes as one format and, where that succeeds and the
// format has an encoder, write the picture back out, so the encoder sees every shape the decoder can produce.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "raster/DecodeBudget.h"
#include "raster/ImageFormat.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

struct CODEC_FUZZ {
    ImageFormatId format;
    bool encodeBack = true;  // false for the formats that only decode
    int frames = 1;          // above 1: the first byte picks the frame
};

// Under sanitizers a decode that spends the whole fixed allowance of the decode budget takes longer than a
// unit may before it passes for a hang, and so does one whose data pay for seconds of a release build's work; a
// sixteenth of both, the credit held to the divided allowance, still reaches every road of the decoders.
inline void DivideFuzzSpending() { CDecodeBudget::DivideSpending(16); }

inline int FuzzDecodeThenEncode(const std::uint8_t* data, std::size_t size, const CODEC_FUZZ& fuzz)
{
    DivideFuzzSpending();
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    CRaster image;
    if (fuzz.frames > 1 && size > 0) image.GetInfo().frameNumber = data[0] % fuzz.frames;
    if (!image.Decode(&in, fuzz.format) || !fuzz.encodeBack) return 0;
    CMemStream out;
    out.OpenEmpty();
    image.Encode(&out, fuzz.format);
    return 0;
}
