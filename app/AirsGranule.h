#pragma once
// The AIRS granule beside a wind-angle product (*.bin): 12150 footprint latitudes and 12150 longitudes
// (little-endian doubles, degrees), then one spectrum of 2378 little-endian 32-bit floats per footprint,
// the three blocks back to back (about 110 MB). It is allocated when loaded, not kept in every document,
// and a short file leaves nothing loaded.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline constexpr std::size_t kAirsFootprints = 12150;
inline constexpr std::size_t kAirsChannels = 2378;
inline constexpr std::size_t kAirsGranuleBytes =
    2 * kAirsFootprints * sizeof(double) + kAirsFootprints * kAirsChannels * sizeof(float);

struct AIRS_GRANULE {
    std::vector<double> lat;     // kAirsFootprints
    std::vector<double> lon;     // kAirsFootprints
    std::vector<float> spectra;  // footprint after footprint, kAirsChannels each
};

enum AIRS_RESULT : int {
    AIRS_OK = 0,
    AIRS_CANNOT_OPEN = 1,
    AIRS_SHORT_LATITUDES = 2,
    AIRS_SHORT_LONGITUDES = 3,
    AIRS_SHORT_SPECTRA = 4,
    AIRS_NO_MEMORY = 5,
};

// Fills up to n bytes; returns how many it gave (fewer only at the end of the data or on an error).
using AirsReader = std::function<std::size_t(void* into, std::size_t n)>;

// Reads the three blocks; on success out holds the granule, otherwise out is left as it was.
int ReadAirsGranule(const AirsReader& read, std::unique_ptr<AIRS_GRANULE>& out);
int LoadAirsBinFile(const std::string& path, std::unique_ptr<AIRS_GRANULE>& out);

// The last footprint within 0.001 degree of the position in both longitude and latitude; -1 when none.
int FindAirsFootprint(const AIRS_GRANULE& granule, double lon, double lat);

// The wind pick's clipboard text with a footprint: speed, angle, albedo, the footprint's latitude and
// longitude and its spectrum, one "%lf" value a line (decimal commas, as the one-line form).
std::string AirsPickText(const AIRS_GRANULE& granule, int footprint, double speed, double angle, double albedo);
