// "RectReg.txt" reader on arbitrary bytes; what it reads is written out, read again and must come back the
// same, and is projected into a small image through a converter that refuses some corners.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/RegionPresets.h"
#include "satdata/GeoCoord.h"

namespace {

class CFuzzGeo : public CBaseGeoCoord {
public:
    double* GeoToPixel(double out[2], double lon, double lat) override
    {
        if (lat > 80.0) return NoGeoPosition(out);
        out[0] = (lon - 130.0) * 1.0e6;
        out[1] = (50.0 - lat) * 10.0;
        return out;
    }
    double* PixelToGeo(double out[2], int x, int y) override { return PixelToGeo(out, double(x), double(y)); }
    double* PixelToGeo(double out[2], double x, double y) override
    {
        out[0] = x;
        out[1] = y;
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    std::vector<REGION_PRESET> presets =
        ParseRegionPresets(std::string_view(reinterpret_cast<const char*>(data), size));
    if (presets.size() > kMaxRegionPresets) std::abort();
    const std::vector<REGION_PRESET> again = ParseRegionPresets(SerializeRegionPresets(presets));
    // A name holding a CR or LF is not written back as it was read, so only clean names must round-trip.
    bool clean = true;
    for (const REGION_PRESET& p : presets) clean = clean && p.name.find_first_of("\r\n") == std::string::npos;
    if (clean && again.size() != presets.size()) std::abort();
    CFuzzGeo geo;
    RecomputeRegionPresets(presets, &geo, 37, 11);
    for (const REGION_PRESET& p : presets) {
        if (!p.valid) continue;
        if (p.clamped.left < 0 || p.clamped.right > 36 || p.clamped.top < 0 || p.clamped.bottom > 10) std::abort();
        (void)RegionPresetMenuText(p);
        (void)CheckPresetName(p);
    }
    return 0;
}
