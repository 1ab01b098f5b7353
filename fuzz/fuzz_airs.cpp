// AIRS granule reader on short and corrupt granules: the input is the start of a granule; the rest of the
// spectra is either missing (a short file) or made of the input repeated, so the whole read path runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/AirsGranule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    // The first byte chooses a short granule or (rarely, as each is 110 MB) a whole one filled with the input.
    const bool whole = data[0] == 0xFF;
    const std::size_t length = whole ? kAirsGranuleBytes : size - 1;
    std::size_t at = 0;
    std::unique_ptr<AIRS_GRANULE> granule;
    const int result = ReadAirsGranule(
        [&](void* into, std::size_t n) {
            unsigned char* out = static_cast<unsigned char*>(into);
            const std::size_t give = std::min(n, length - at);
            // The input repeated, a run at a time: a whole granule byte by byte took most of a run's hang
            // limit in an instrumented build.
            const std::size_t period = size - 1;
            for (std::size_t done = 0; done < give;) {
                const std::size_t from = (at + done) % period, run = std::min(give - done, period - from);
                std::memcpy(out + done, data + 1 + from, run);
                done += run;
            }
            at += give;
            return give;
        },
        granule);
    if ((result == AIRS_OK) != (granule != nullptr)) std::abort();
    if (result == AIRS_OK) {
        double lat = 0, lon = 0;
        std::memcpy(&lat, &granule->lat[size % kAirsFootprints], sizeof lat);
        std::memcpy(&lon, &granule->lon[size % kAirsFootprints], sizeof lon);
        const int footprint = FindAirsFootprint(*granule, lon, lat);
        if (footprint >= 0 && AirsPickText(*granule, footprint, 1.0, 2.0, 3.0).empty()) std::abort();
    }
    return 0;
}
