// JPEG-2000 family decoder (JPEG-2000, PGX, PNM, Sun raster) on arbitrary bytes; the first byte picks the frame; whatever decodes is written back out, so the encoder sees every shape
// the decoder can produce.
#include "fuzz/CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecodeThenEncode(data, size, {kFormatJp2, true, 4});
}
