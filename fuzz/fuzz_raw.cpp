// Camera-raw decoder (LibRaw over our stream) on arbitrary bytes.
#include "fuzz/CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecodeThenEncode(data, size, {kFormatRaw, false});
}
