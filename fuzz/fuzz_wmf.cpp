// WMF decoder (placeable and standard metafiles played by libwmf, enhanced ones sized) on arbitrary bytes,
// on the decode budget's divided allowances like every codec target: a metafile that spends the whole
// allowance takes seconds of drawing, which under the sanitizers would come near the hang limit. Metafiles
// cannot be written, so what decodes is written back out as a BMP, so that an encoder sees every picture the
// player leaves.
#include <vector>

#include "fuzz/CodecFuzz.h"
#include "raster/CodecWmf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DivideFuzzSpending();
    if (size > (1u << 20)) return 0;
    std::vector<std::uint8_t> bytes(data, data + size);
    CMemStream in(bytes.empty() ? nullptr : bytes.data(), std::int32_t(bytes.size()));
    CRasterWMF image;
    if (!image.Decode(&in)) return 0;
    CMemStream out;
    out.OpenEmpty();
    static_cast<CRaster&>(image).Encode(&out, kFormatBmp);  // the codec's own Encode hides CRaster's
    return 0;
}
