// WMF decoder (placeable and standard metafiles played by libwmf, enhanced ones sized) on arbitrary bytes.
#include "fuzz/CodecFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzDecodeThenEncode(data, size, {kFormatWmf, false});
}
