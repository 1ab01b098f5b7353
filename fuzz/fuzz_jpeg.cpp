// JPEG decoder on arbitrary bytes, with decoder options taken from the last byte (which a JPEG file does
// not need); a small picture that decodes is written back out as JPEG. Every picture a header claims is
// decoded, however large: the decoder's bounds must keep each input small, and the run's memory limit
// (-rss_limit_mb, which libFuzzer's malloc limit follows) catches any that do not. The marker walk must find
// the same in the input whole and cut in three pieces where its first bytes say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/CodecFuzz.h"
#include "raster/CodecJpeg.h"
#include "raster/ImageFormat.h"
#include "raster/JpegMarkers.h"
#include "raster/Raster.h"
#include "raster/Stream.h"

namespace {

bool SameFacts(const JpegStreamFacts& a, const JpegStreamFacts& b)
{
    return a.ended == b.ended && a.frame == b.frame && a.arithmetic == b.arithmetic && a.progressive == b.progressive &&
           a.width == b.width && a.height == b.height && a.components == b.components && a.blocks == b.blocks &&
           a.scans == b.scans && a.brokenProgression == b.brokenProgression && a.emptyScan == b.emptyScan &&
           a.codedBytes == b.codedBytes && a.blocksWalked == b.blocksWalked && a.dcBlocksWalked == b.dcBlocksWalked &&
           a.coefficientsWalked == b.coefficientsWalked && a.bytesWalked == b.bytesWalked;
}

void CheckWalkInPieces(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 4) return;
    const std::size_t first = (std::size_t(bytes[2]) << 8 | bytes[3]) % bytes.size();
    const std::size_t second = first + (bytes.size() - first) / 2;
    CJpegMarkerWalker whole, pieces;
    whole.Feed(bytes.data(), bytes.size());
    pieces.Feed(bytes.data(), first);
    pieces.Feed(bytes.data() + first, second - first);
    pieces.Feed(bytes.data() + second, bytes.size() - second);
    if (!SameFacts(whole.Facts(), pieces.Facts())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DivideFuzzSpending();
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint8_t knobs = size ? bytes.back() : 0;
    CheckWalkInPieces(bytes);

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
