// Histogram files: levels, class count and raw values from arbitrary bytes; the counts never exceed the
// pixels and the file text has one line per class.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/HistogramFile.h"
#include "tests/support/LevelMappingFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 * sizeof(double) + sizeof(std::int32_t) + 2 * sizeof(double) || size > (1u << 16)) return 0;
    double low = 0, high = 0, slope = 0, offset = 0;
    std::int32_t classes = 0;
    std::memcpy(&low, data, 8);
    std::memcpy(&high, data + 8, 8);
    std::memcpy(&classes, data + 16, 4);
    std::memcpy(&slope, data + 20, 8);
    std::memcpy(&offset, data + 28, 8);
    data += 36;
    size -= 36;
    classes = classes % 5000;  // a file of a million lines per input would only slow the search down
    const int pixels = static_cast<int>(size / 2);
    testsupport::CMemoryDataFile file(std::max(pixels, 1), 1, 32767, slope, offset);
    if (pixels > 0) std::memcpy(file.m_pData, data, static_cast<std::size_t>(pixels) * 2);
    std::vector<std::uint32_t> counts;
    if (ComputeHistogram(&file, low, high, classes, counts) != HISTOGRAM_OK) return 0;
    std::uint64_t total = 0;
    for (std::uint32_t c : counts) total += c;
    if (total > static_cast<std::uint64_t>(std::max(pixels, 1))) std::abort();
    const std::string text = FormatHistogram(counts, low, high);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) != counts.size()) std::abort();
    return 0;
}
