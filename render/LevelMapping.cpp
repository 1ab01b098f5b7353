/*
 * Maps a data file's signed 16-bit raw values to palette indexes. ClampLevels bounds the levels,
 * LevelsToRaw turns them into two raw values through the file's calibration or its
 * cumulative-percent table, and BuildLevelLut fills a 65536-entry table, indexed through a pointer
 * at its centre so a raw value indexes it directly. The table is filled with a ramp between the
 * two palette indexes, after which the file overrides its mask codes. MapRasterToIndices then
 * sends every pixel through that table into a byte raster with padded rows; RasterFits refuses to
 * map until the table and raster match the file.
 */
#include "render/LevelMapping.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "satdata/DataFile.h"

namespace {

void BoundBelow(double& v, double limit)
{
    if (v < limit) v = limit;
}
void NonPositiveTo(double& v, double value)
{
    // On a log scale a level at or below zero has no logarithm, so it is lifted to a small
    // positive value.
    if (v <= 0) v = value;
}
void BoundAbove(double& v, double limit)
{
    if (v > limit) v = limit;
}

// Truncation toward zero that stays defined for any finite double (saturating at the 32-bit range).
std::int32_t TruncateToInt32(double v)
{
    // Written with ! so that NaN also fails the test and becomes INT32_MIN; 3.7 gives 3, -3.7
    // gives -3, -3e9 gives INT32_MIN.
    if (!(v > -2147483649.0)) return INT32_MIN;
    if (!(v < 2147483648.0)) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

std::uint8_t AddModulo256(std::uint8_t index, std::int32_t step)
{
    // The step wraps around 256 through unsigned arithmetic: index 250 plus 10 gives 4, index 10
    // plus -3 gives 7.
    return static_cast<std::uint8_t>(index + static_cast<std::uint32_t>(step));
}

void FiniteOrDefault(double& lowLevel, double& highLevel)
{
    if (!std::isfinite(lowLevel)) lowLevel = LEVEL_DEFAULT_LOW;
    if (!std::isfinite(highLevel)) highLevel = LEVEL_DEFAULT_HIGH;
}

}  // namespace

void ClampLevels(std::int32_t eqType, double& lowLevel, double& highLevel, std::int32_t units)
{
    FiniteOrDefault(lowLevel, highLevel);
    // Both levels pass through the same bounds for the units and scale type.
    for (double* level : {&lowLevel, &highLevel}) {
        double& v = *level;
        switch (units) {
        case LEVEL_UNITS_GEO:
            if (eqType == EQ_TYPE_LOG) NonPositiveTo(v, 1e-12);
            break;
        case LEVEL_UNITS_RAW:
            if (eqType == EQ_TYPE_LINEAR) BoundBelow(v, -32768.0);
            // Raw values of a log scale start at 1, the smallest value with a non-negative
            // logarithm.
            if (eqType == EQ_TYPE_LOG) NonPositiveTo(v, 1.0);
            BoundAbove(v, 32767.0);
            break;
        case LEVEL_UNITS_QUANTILE:
            if (eqType == EQ_TYPE_LINEAR) BoundBelow(v, 0.0);
            if (eqType == EQ_TYPE_LOG) NonPositiveTo(v, 1e-12);
            BoundAbove(v, 100.0);
            break;
        default: break;
        }
    }
    // Clamping runs first, so the pulled-down low is already in range: quantile levels 90 and 40
    // end as 40 and 40.
    if (lowLevel > highLevel) lowLevel = highLevel;
}

std::int16_t PercentToRaw(const CNOAADataFile* file, std::uint8_t percent)
{
    if (percent > 100) return -1;
    // Without a cumulative table every percent maps to raw 0.
    if (file == nullptr || file->m_pdCumulativePercent == nullptr) return 0;
    std::int16_t answer = 0;
    double best = 200.0;
    // The strict < keeps the smallest raw value among ties: cumulative percents 10, 50, 50, 90 and
    // percent 50 give 1.
    for (int i = 0; i <= file->m_nMaxPixelValue; ++i) {
        const double distance = std::fabs(file->m_pdCumulativePercent[i] - percent);
        if (distance < best) {
            best = distance;
            answer = static_cast<std::int16_t>(i);
        }
    }
    return answer;
}

bool LevelsToRaw(CNOAADataFile* file, double& lowLevel, double& highLevel, std::int32_t& units, std::int16_t& rawLow,
                 std::int16_t& rawHigh)
{
    // Truncating a NaN or an infinity is undefined; such levels never reach the conversions below.
    FiniteOrDefault(lowLevel, highLevel);
    switch (units) {
    case LEVEL_UNITS_GEO: {
        if (file == nullptr) break;
        const int lowResult = file->PhysicalToRaw(&lowLevel, &rawLow);
        const int highResult = file->PhysicalToRaw(&highLevel, &rawHigh);
        // Either level failing for lack of calibration replaces both, so the two levels always
        // share one unit.
        if (lowResult == CONVERT_NOT_CALIBRATED || highResult == CONVERT_NOT_CALIBRATED) {
            // Physical levels mean nothing here: show (and label) the 5 % and 80 % quantiles instead.
            lowLevel = 5.0;
            highLevel = 80.0;
            rawLow = PercentToRaw(file, 5);
            rawHigh = PercentToRaw(file, 80);
            units = LEVEL_UNITS_QUANTILE;
        }
        return true;
    }
    case LEVEL_UNITS_RAW:
        // Truncated, then wrapped into 16 bits: a level of 40000 that was not clamped first
        // becomes -25536.
        rawLow = static_cast<std::int16_t>(static_cast<std::uint16_t>(TruncateToInt32(lowLevel) & 0xFFFF));
        rawHigh = static_cast<std::int16_t>(static_cast<std::uint16_t>(TruncateToInt32(highLevel) & 0xFFFF));
        return true;
    case LEVEL_UNITS_QUANTILE:
        if (file == nullptr) break;
        // Only the low byte of the truncated percent is kept: 12.9 gives 12, and 250 passes
        // through and makes PercentToRaw return -1.
        rawLow = PercentToRaw(file, static_cast<std::uint8_t>(TruncateToInt32(lowLevel) & 0xFF));
        rawHigh = PercentToRaw(file, static_cast<std::uint8_t>(TruncateToInt32(highLevel) & 0xFF));
        return true;
    default: break;
    }
    // Unknown units: the whole range of significant values.
    rawLow = 0;
    rawHigh = file != nullptr ? file->m_nMax : std::int16_t{0};
    return false;
}

std::uint8_t InterpolatePaletteIndex(int rawHigh, std::uint8_t highIndex, int rawLow, std::uint8_t lowIndex, int x,
                                     std::int32_t eqType)
{
    // A high index below the low index makes d negative, giving a falling ramp.
    const int d = static_cast<int>(highIndex) - static_cast<int>(lowIndex);
    // Equal raw levels would divide by zero below, so the whole range takes the low index.
    if (rawLow == rawHigh) return lowIndex;
    if (eqType == EQ_TYPE_LINEAR) {
        // Raw levels 100 and 200 with indexes 0 and 239: x = 150 gives 0.5 * 239 = 119.5,
        // truncated to 119.
        const double step = (static_cast<double>(x) - rawLow) / (static_cast<double>(rawHigh) - rawLow) * d;
        return AddModulo256(lowIndex, TruncateToInt32(step));
    }
    if (eqType == EQ_TYPE_LOG) {
        const int low = rawLow > 0 ? rawLow : 1;
        const int high = rawHigh > 0 ? rawHigh : 1;
        // Values at or below zero have no logarithm, and equal lifted levels would divide by zero.
        if (x <= 0 || low == high) return lowIndex;
        const double logLow = std::log10(static_cast<double>(low));
        const double step =
            (std::log10(static_cast<double>(x)) - logLow) * d / (std::log10(static_cast<double>(high)) - logLow);
        return AddModulo256(lowIndex, TruncateToInt32(step));
    }
    return 0;
}

void BuildLevelLut(LEVEL_MAPPING& mapping, int rawHigh, int rawLow)
{
    std::vector<std::uint8_t>& table = mapping.table;
    // Every entry is reset to 0, and the centre pointer is taken again afterwards because assign
    // may move the storage.
    table.assign(LEVEL_TABLE_SIZE, 0);
    std::uint8_t* const centre = table.data() + LEVEL_TABLE_CENTRE;
    mapping.pTableCentre = centre;

    CNOAADataFile* const file = mapping.pDataFile;
    if (file == nullptr) return;

    // The pair -1, -1 means no raw levels were given; LevelsToRaw may then rewrite the mapping's
    // levels and units.
    if (rawHigh == -1 && rawLow == -1) {
        std::int16_t low = 0, high = 0;
        LevelsToRaw(file, mapping.lowLevel, mapping.highLevel, mapping.units, low, high);
        rawLow = low;
        rawHigh = high;
    }
    // Raw levels given by a caller are raw values; keep them inside the table.
    rawLow = std::clamp(rawLow, -32768, 32767);
    rawHigh = std::clamp(rawHigh, -32768, 32767);

    const std::uint8_t lowIndex = mapping.lowIndex;
    const std::uint8_t highIndex = mapping.highIndex;
    // The low run stops at the file's m_nMax: with raw low 500 and m_nMax 300, raw values 300..499
    // keep the 0 from assign.
    const int belowEnd = std::min(rawLow, static_cast<int>(file->m_nMax));
    for (int r = -32768; r < belowEnd; ++r) centre[r] = lowIndex;
    for (int r = rawHigh + 1; r <= 32767; ++r) centre[r] = highIndex;
    // This loop is empty when raw low exceeds raw high.
    for (int r = rawLow; r <= rawHigh; ++r)
        centre[r] = InterpolatePaletteIndex(rawHigh, highIndex, rawLow, lowIndex, r, mapping.eqType);
    // Mask codes take their reserved colours whatever the levels.
    for (int r = -32768; r <= 0; ++r) centre[r] = file->GetColorIndex(static_cast<std::int16_t>(r), centre[r]);
}

namespace {

bool RasterFits(const LEVEL_MAPPING& mapping)
{
    const CNOAADataFile* file = mapping.pDataFile;
    if (file == nullptr || file->m_pData == nullptr || file->m_nWidth <= 0 || file->m_nHeight <= 0) return false;
    if (mapping.table.size() != LEVEL_TABLE_SIZE || mapping.pTableCentre != mapping.table.data() + LEVEL_TABLE_CENTRE) {
        return false;
    }
    // Width 5 gives a stride of 8, so a height of 3 needs 24 bytes.
    const std::int64_t bytes = IndexRasterStride(file->m_nWidth) * file->m_nHeight;
    return static_cast<std::uint64_t>(bytes) == mapping.indexRaster.size();
}

}  // namespace

bool MapRasterToIndices(LEVEL_MAPPING& mapping)
{
    if (!RasterFits(mapping)) return false;
    const CNOAADataFile* file = mapping.pDataFile;
    const std::size_t width = static_cast<std::size_t>(file->m_nWidth);
    const std::size_t height = static_cast<std::size_t>(file->m_nHeight);
    const std::size_t stride = static_cast<std::size_t>(IndexRasterStride(file->m_nWidth));
    const std::uint8_t* const centre = mapping.pTableCentre;
    const std::int16_t* src = file->m_pData;
    std::uint8_t* dst = mapping.indexRaster.data();
    // The source rows are unpadded and advance by width, the index rows by stride; the padding
    // bytes are never written.
    for (std::size_t r = 0; r < height; ++r, src += width, dst += stride) {
        std::size_t c = 0;
        // Four independent lookups per step keep the loads in flight.
        for (; c + 4 <= width; c += 4) {
            // A negative raw value indexes below centre, which lies 32768 entries into the table.
            const std::uint8_t a = centre[src[c]];
            const std::uint8_t b = centre[src[c + 1]];
            const std::uint8_t e = centre[src[c + 2]];
            const std::uint8_t f = centre[src[c + 3]];
            dst[c] = a;
            dst[c + 1] = b;
            dst[c + 2] = e;
            dst[c + 3] = f;
        }
        for (; c < width; ++c) dst[c] = centre[src[c]];
    }
    return true;
}

bool AllocateIndexRaster(LEVEL_MAPPING& mapping)
{
    // Swapping with an empty vector releases the memory, not just the size, so every false return
    // leaves an empty raster.
    std::vector<std::uint8_t>().swap(mapping.indexRaster);
    const CNOAADataFile* file = mapping.pDataFile;
    if (file == nullptr || file->m_pData == nullptr || file->m_nWidth <= 0 || file->m_nHeight <= 0) return false;
    const std::int64_t bytes = IndexRasterStride(file->m_nWidth) * file->m_nHeight;
    // The 64-bit byte count is checked against max_size before it is narrowed to size_t.
    if (static_cast<std::uint64_t>(bytes) > mapping.indexRaster.max_size()) return false;
    try {
        mapping.indexRaster.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Mapping fails when the table has not been built, and the raster is then released again.
    if (!MapRasterToIndices(mapping)) {
        std::vector<std::uint8_t>().swap(mapping.indexRaster);
        return false;
    }
    return true;
}

std::int16_t GetRawValueAt(const CNOAADataFile* file, int x, int y)
{
    if (file == nullptr || file->m_pData == nullptr) return 0;
    if (x < 0 || y < 0 || x >= file->m_nWidth || y >= file->m_nHeight) return 0;
    // The row offset is computed in 64 bits so a large raster cannot overflow int.
    return file->m_pData[static_cast<std::int64_t>(y) * file->m_nWidth + x];
}
