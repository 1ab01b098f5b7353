// WBMP decoder on arbitrary bytes; whatever decodes is written back out, so the encoder sees every shape
// the decoder can produce.
#include "fuzz/CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecodeThenEncode(data, size, {kFormatWbmp});
}
