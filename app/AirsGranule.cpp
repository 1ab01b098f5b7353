/*
 * Reads an AIRS granule as three back-to-back little-endian blocks (latitudes, longitudes, then
 * one spectrum per footprint), turning each finished block into host byte order, and hands over
 * the granule only when all three arrived. LoadAirsBinFile feeds ReadAirsGranule from a file
 * stream. FindAirsFootprint and AirsPickText then index the vectors by footprint number; footprint
 * i's spectrum starts at i * kAirsChannels.
 */
#include "app/AirsGranule.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/TextFormat.h"
#include "platform/InputFile.h"

namespace {

template <typename T>
void FromLittleEndian(std::vector<T>& values)
{
    // A little-endian host already has the right order; otherwise each value's bytes are reversed
    // in place (4 swaps for a double, 2 for a float).
    if constexpr (std::endian::native == std::endian::little) return;
    for (T& v : values) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
        std::memcpy(&v, bytes, sizeof(T));
    }
}

template <typename T>
bool ReadBlock(const AirsReader& read, std::vector<T>& into)
{
    unsigned char* at = reinterpret_cast<unsigned char*>(into.data());
    std::size_t left = into.size() * sizeof(T);
    while (left > 0) {
        const std::size_t got = read(at, left);
        // Returning 0 before the block is full, or more than was asked, fails the block; partial
        // reads add up until it is full.
        if (got == 0 || got > left) return false;
        at += got;
        left -= got;
    }
    FromLittleEndian(into);
    return true;
}

}  // namespace

int ReadAirsGranule(const AirsReader& read, std::unique_ptr<AIRS_GRANULE>& out)
{
    // The granule is built aside and moved into out only at the end, so a failed read leaves out
    // as it was.
    auto granule = std::make_unique<AIRS_GRANULE>();
    try {
        granule->lat.resize(kAirsFootprints);
        granule->lon.resize(kAirsFootprints);
        if (!ReadBlock(read, granule->lat)) return AIRS_SHORT_LATITUDES;
        if (!ReadBlock(read, granule->lon)) return AIRS_SHORT_LONGITUDES;
        // This asks for 12150 × 2378 = 28,892,700 floats; a failed allocation here or for the
        // coordinates becomes AIRS_NO_MEMORY instead of an exception.
        granule->spectra.resize(kAirsFootprints * kAirsChannels);
    } catch (const std::bad_alloc&) {
        return AIRS_NO_MEMORY;
    }
    if (!ReadBlock(read, granule->spectra)) return AIRS_SHORT_SPECTRA;
    out = std::move(granule);
    return AIRS_OK;
}

int LoadAirsBinFile(const std::string& path, std::unique_ptr<AIRS_GRANULE>& out)
{
    std::FILE* f = pelisk::OpenRegularFileStream(path);
    if (!f) return AIRS_CANNOT_OPEN;
    const int result = ReadAirsGranule([f](void* into, std::size_t n) { return std::fread(into, 1, n, f); }, out);
    std::fclose(f);
    return result;
}

int FindAirsFootprint(const AIRS_GRANULE& granule, double lon, double lat)
{
    int found = -1;
    // The loop does not stop at a match, so the last footprint within tolerance wins.
    const std::size_t n = std::min(granule.lat.size(), granule.lon.size());
    for (std::size_t i = 0; i < n; ++i)
        if (std::fabs(lon - granule.lon[i]) < 0.001 && std::fabs(lat - granule.lat[i]) < 0.001)
            found = static_cast<int>(i);
    return found;
}

std::string AirsPickText(const AIRS_GRANULE& granule, int footprint, double speed, double angle, double albedo)
{
    std::string text;
    if (footprint < 0 || static_cast<std::size_t>(footprint) >= granule.lat.size()) return text;
    const std::size_t i = static_cast<std::size_t>(footprint);
    for (double v : {speed, angle, albedo, granule.lat[i], granule.lon[i]}) text += pelisk::FormatFixed(v, 6) + '\n';
    // Footprint 2's spectrum starts at 2 * 2378 = 4756; the size test ends the list early if
    // spectra is shorter than the footprint count implies.
    const std::size_t first = i * kAirsChannels;
    for (std::size_t c = 0; c < kAirsChannels && first + c < granule.spectra.size(); ++c)
        text += pelisk::FormatFixed(granule.spectra[first + c], 6) + '\n';
    return pelisk::WithDecimalCommas(std::move(text));
}
