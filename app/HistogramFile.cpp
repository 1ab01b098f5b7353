/*
 * Counts a data file's physical values into equal-width classes between two levels and writes the
 * counts as text. ComputeHistogram checks the levels, sizes the counts by HistogramClassCount,
 * maps every non-negative raw value to its class once through RawToPhysical and HistogramClassOf,
 * then tallies the pixels through that table. FormatHistogram gives each class its count and upper
 * bound, and WriteHistogramFile replaces the file with that text.
 */
#include "app/HistogramFile.h"

#include <algorithm>
#include <cmath>

#include "app/TextFormat.h"
#include "platform/AtomicFile.h"
#include "satdata/DataFile.h"

std::int32_t HistogramClassCount(std::int32_t setting)
{
    return std::clamp(setting, kMinHistogramClasses, kMaxHistogramClasses);
}

std::int32_t HistogramClassOf(double value, double low, double high, std::int32_t classes)
{
    // The negated tests also reject NaN; with low above high every value gets -1.
    if (!(value >= low && value <= high) || !(low < high) || classes < 1) return -1;
    // Low 0, high 10, 5 classes: value 4 gives position 2.0, class 2; value 10 gives 5.0, clamped
    // to class 4.
    const double position = static_cast<double>(classes) * (value - low) / (high - low);
    // With low -1.7e308 and high 1.7e308, value minus low overflows and the quotient is not
    // finite; values at high go to the last class, the rest to class 0.
    if (!std::isfinite(position)) return value >= high ? classes - 1 : 0;
    // The high level itself belongs to the last class, which has no room above it.
    return std::clamp(static_cast<std::int32_t>(std::floor(position)), 0, classes - 1);
}

int ComputeHistogram(CNOAADataFile* file, double low, double high, std::int32_t classes,
                     std::vector<std::uint32_t>& counts)
{
    if (!file) return HISTOGRAM_NO_DATA_FILE;
    if (!std::isfinite(low) || !std::isfinite(high)) return HISTOGRAM_BAD_LEVELS;
    if (low == high) return HISTOGRAM_EQUAL_LEVELS;
    const std::int32_t n = HistogramClassCount(classes);
    counts.assign(static_cast<std::size_t>(n), 0);
    // No pixels still means success, with every count 0.
    if (!file->m_pData || file->m_nWidth <= 0 || file->m_nHeight <= 0) return HISTOGRAM_OK;
    // Every raw value converts the same way wherever it stands, so its class is looked up once.
    std::vector<std::int32_t> classOfRaw(32768, -1);
    for (std::int32_t raw = 0; raw < 32768; ++raw) {
        const std::int16_t r = static_cast<std::int16_t>(raw);
        double v = 0.0;
        const int result = file->RawToPhysical(&r, &v);
        // Raws that do not convert keep -1 and are never counted.
        if (result != CONVERT_OK && result != CONVERT_OUT_OF_RANGE) continue;
        classOfRaw[static_cast<std::size_t>(raw)] = HistogramClassOf(v, low, high, n);
    }
    // The product is taken in size_t so large images do not overflow int.
    const std::size_t pixels = static_cast<std::size_t>(file->m_nWidth) * static_cast<std::size_t>(file->m_nHeight);
    for (std::size_t i = 0; i < pixels; ++i) {
        const std::int16_t raw = file->m_pData[i];
        if (raw < 0) continue;
        const std::int32_t c = classOfRaw[static_cast<std::size_t>(raw)];
        if (c >= 0) ++counts[static_cast<std::size_t>(c)];
    }
    return HISTOGRAM_OK;
}

std::string FormatHistogram(const std::vector<std::uint32_t>& counts, double low, double high)
{
    std::string text;
    text.reserve(counts.size() * 24);
    const double n = static_cast<double>(counts.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Low 0, high 10, 5 counts: class 0 ends at 2.0000, the last at 10.0000.
        const double upper = static_cast<double>(i + 1) / n * (high - low) + low;
        text += std::to_string(counts[i]);
        text += '\t';
        text += pelisk::FormatFixed(upper, 4);
        text += "\r\n";
    }
    return text;
}

int WriteHistogramFile(const std::vector<std::uint32_t>& counts, double low, double high, const std::string& path,
                       std::string* error)
{
    // An empty path returns 1 without touching the disk.
    if (path.empty()) return 1;
    // An output the user shares, made as an image is (0666 less the umask), not a settings file.
    return pelisk::ReplaceFileContents(path, FormatHistogram(counts, low, high), 0666, true, error) ? 0 : 2;
}

std::string WithHistogramExtension(std::string name)
{
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".hst") != 0) name += ".hst";
    return name;
}
