#include "app/LevelsDlgModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include "app/TextFormat.h"
#include "platform/Resources.h"
#include "render/LevelMapping.h"

namespace {

constexpr int kTargetColumns = 400;
constexpr double kLowestLogLevel = 1e-12;

}  // namespace

HISTOGRAM_SIZE CalcHistogramSize(int maxRaw)
{
    HISTOGRAM_SIZE s;
    const int n = std::max(maxRaw, 0) + 1;
    s.perColumn = kTargetColumns < n ? n / kTargetColumns : 1;
    const double next = static_cast<double>(n / (s.perColumn + 1));
    const double now = static_cast<double>(n / s.perColumn);
    if (std::fabs(next - kTargetColumns) < std::fabs(now - kTargetColumns)) s.perColumn += 1;
    s.width = n / s.perColumn + (n % s.perColumn != 0 ? 1 : 0);
    s.height = s.width * 3 / 4;
    // A picture of a file with one raw value still has a column to draw and a scroll range.
    s.width = std::max(s.width, 2);
    s.height = std::max(s.height, 1);
    return s;
}

std::vector<int> BuildHistogramColumns(CNOAADataFile& file, int regionMode, const RECT& rect,
                                       const C2DPointArr* polygon, const HISTOGRAM_SIZE& size, bool* counted)
{
    std::vector<std::int64_t> counts(static_cast<std::size_t>(size.width), 0);
    const int last = size.width - 1;
    auto countRaw = [&](std::int16_t raw) {
        if (raw < 0) return;
        counts[static_cast<std::size_t>(std::min(raw / size.perColumn, last))] += 1;
    };
    bool any = false;
    if (regionMode == REGION_WHOLE_FILE) {
        const int top = std::min<int>(file.m_nMax, file.m_nMaxPixelValue);
        if (file.m_pnHistogram) {
            for (int raw = 0; raw <= top; ++raw)
                counts[static_cast<std::size_t>(std::min(raw / size.perColumn, last))] += file.m_pnHistogram[raw];
        }
        any = true;
    } else if (file.m_pData && file.m_nWidth > 0 && file.m_nHeight > 0) {
        const std::size_t width = static_cast<std::size_t>(file.m_nWidth);
        if (regionMode == REGION_RECTANGLE) {
            const int left = std::max(std::min(rect.left, rect.right), 0);
            const int right = std::min(std::max(rect.left, rect.right), file.m_nWidth - 1);
            const int topRow = std::max(std::min(rect.top, rect.bottom), 0);
            const int bottom = std::min(std::max(rect.top, rect.bottom), file.m_nHeight - 1);
            for (int y = topRow; y <= bottom; ++y) {
                const std::int16_t* line = file.m_pData + static_cast<std::size_t>(y) * width;
                for (int x = left; x <= right; ++x) countRaw(line[x]);
            }
        } else if (regionMode == REGION_POLYGON && polygon) {
            RECT r;
            std::uint8_t* raw = nullptr;
            file.GetPolygonMask(r, raw, *polygon);
            std::unique_ptr<std::uint8_t[]> mask(raw);
            if (mask) {
                const std::size_t stride = static_cast<std::size_t>((r.right - r.left + 1 + 3) & ~3);
                for (int y = r.top; y <= r.bottom; ++y) {
                    const std::uint8_t* m = mask.get() + stride * static_cast<std::size_t>(y - r.top);
                    const std::int16_t* line = file.m_pData + static_cast<std::size_t>(y) * width;
                    for (int x = r.left; x <= r.right; ++x)
                        if (m[x - r.left]) countRaw(line[x]);
                }
            }
        }
        any = std::any_of(counts.begin(), counts.end(), [](std::int64_t c) { return c != 0; });
    }
    if (counted) *counted = any;

    // Heights in 64 bits: a largest count below the picture's height must not divide by zero, and a large
    // count times the height must not overflow.
    const std::int64_t largest = *std::max_element(counts.begin(), counts.end());
    std::vector<int> heights(counts.size(), 0);
    if (largest > 0) {
        for (std::size_t i = 0; i < counts.size(); ++i)
            heights[i] = static_cast<int>(counts[i] * size.height / largest);
    }
    return heights;
}

CLevelsDlgModel::CLevelsDlgModel(const START& start) : m_start(start), m_eqType(start.eqType), m_units(start.units) {}

bool CLevelsDlgModel::Init()
{
    CNOAADataFile* file = m_start.file;
    if (!file) return false;
    m_size = CalcHistogramSize(file->m_nMax);
    bool counted = false;
    m_columns = BuildHistogramColumns(*file, m_start.regionMode, m_start.rect, m_start.polygon, m_size, &counted);
    if (!counted) return false;
    if (!file->m_bCalibrated && m_units == LEVEL_UNITS_GEO) m_units = LEVEL_UNITS_RAW;
    SetBounds();
    double low = m_start.lowLevel, high = m_start.highLevel;
    LevelsToRaw(file, low, high, m_units, m_rawLow, m_rawHigh);
    m_lowPos = std::clamp(m_rawLow / m_size.perColumn, 0, ScrollMax());
    m_highPos = std::clamp(m_rawHigh / m_size.perColumn, 0, ScrollMax());
    m_lowMarker = MarkerX(m_rawLow);
    m_highMarker = MarkerX(m_rawHigh);
    m_lowText = LevelText(m_rawLow, m_lowLevel);
    m_highText = LevelText(m_rawHigh, m_highLevel);
    // A level in units the document does not use (GEO on an uncalibrated file) is not the document's.
    const bool kept = m_units == m_start.units;
    m_foundLow = {kept, m_units, m_rawLow, m_lowText, low};
    m_foundHigh = {kept, m_units, m_rawHigh, m_highText, high};
    return true;
}

void CLevelsDlgModel::TakeFoundLevel(const FOUND_LEVEL& found, std::int32_t units, std::int16_t raw,
                                     const std::string& text, double& level)
{
    if (found.kept && found.units == units && found.raw == raw && found.text == text) level = found.level;
}

std::vector<std::uint8_t> CLevelsDlgModel::PictureRgb() const
{
    const std::size_t w = static_cast<std::size_t>(m_size.width), h = static_cast<std::size_t>(m_size.height);
    std::vector<std::uint8_t> rgb(w * h * 3, 192);
    for (std::size_t x = 0; x < w && x < m_columns.size(); ++x) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(m_columns[x], 0)), h);
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t* p = &rgb[((h - 1 - k) * w + x) * 3];
            p[0] = p[1] = p[2] = 0;
        }
    }
    return rgb;
}

std::string CLevelsDlgModel::Title() const
{
    const bool region = m_start.regionMode == REGION_RECTANGLE || m_start.regionMode == REGION_POLYGON;
    return pelisk::StringResource(region ? 168 : 169);
}

bool CLevelsDlgModel::GeoEnabled() const { return m_start.file && m_start.file->m_bCalibrated; }

int CLevelsDlgModel::MarkerX(std::int16_t raw) const
{
    const int maxRaw = m_start.file ? m_start.file->m_nMax : 0;
    if (maxRaw <= 0) return 0;
    const double x = static_cast<double>(raw) / maxRaw * (m_size.width - 1) + 0.5;
    return std::clamp(static_cast<int>(std::clamp(x, -1.0, 1e6)), 0, ScrollMax());
}

std::string CLevelsDlgModel::LevelText(std::int16_t raw, double& value) const
{
    CNOAADataFile& file = *m_start.file;
    switch (m_units) {
    case LEVEL_UNITS_GEO: {
        double physical = 0;
        file.RawToPhysical(&raw, &physical);
        value = physical;
        return pelisk::FormatFixed(value, 2);
    }
    case LEVEL_UNITS_RAW: value = raw; return std::to_string(raw);
    default:
        if (raw < 0)
            value = 0;
        else if (raw > file.m_nMaxPixelValue || !file.m_pdCumulativePercent)
            value = 100;
        else
            value = file.m_pdCumulativePercent[raw];
        return pelisk::FormatFixed(value, 2);
    }
}

void CLevelsDlgModel::SetBounds()
{
    const bool log = m_eqType == EQ_TYPE_LOG;
    switch (m_units) {
    case LEVEL_UNITS_GEO: {
        double lowest = 0, highest = 0;
        const double rawLowest = -32768, rawHighest = 32767;
        m_start.file->RawToPhysical(&rawLowest, &lowest);
        m_start.file->RawToPhysical(&rawHighest, &highest);
        m_lowest = log ? kLowestLogLevel : lowest;
        m_highest = highest;
        break;
    }
    case LEVEL_UNITS_RAW:
        m_lowest = log ? 1 : -32768;
        m_highest = 32767;
        break;
    default:
        m_lowest = 0;
        m_highest = 100;
        break;
    }
}

void CLevelsDlgModel::SetLow(std::int16_t raw)
{
    m_lowMarker = MarkerX(raw);
    m_lowText = LevelText(raw, m_lowLevel);
    m_rawLow = raw;
}

void CLevelsDlgModel::SetHigh(std::int16_t raw)
{
    m_highMarker = MarkerX(raw);
    m_highText = LevelText(raw, m_highLevel);
    m_rawHigh = raw;
}

void CLevelsDlgModel::ThumbMoved(bool high, int position)
{
    if (!m_start.file) return;
    position = std::clamp(position, 0, ScrollMax());
    const double scaled = static_cast<double>(position) / ScrollMax() * m_start.file->m_nMax + 0.5;
    const auto raw = static_cast<std::int16_t>(std::clamp(static_cast<int>(scaled), -32768, 32767));
    if (!high) {
        m_lowPos = position;
        SetLow(raw);
        if (m_rawHigh < raw) {
            m_highPos = position;
            SetHigh(raw);
        }
    } else {
        m_highPos = position;
        SetHigh(raw);
        if (raw < m_rawLow) {
            m_lowPos = position;
            SetLow(raw);
        }
    }
}

void CLevelsDlgModel::SetUnits(std::int32_t units)
{
    if (units == LEVEL_UNITS_GEO && !GeoEnabled()) return;
    m_units = units;
    SetBounds();
    // An edited but unapplied number is replaced by the level in the new units.
    m_lowText = LevelText(m_rawLow, m_lowLevel);
    m_highText = LevelText(m_rawHigh, m_highLevel);
}

CLevelsDlgModel::APPLY CLevelsDlgModel::Apply(const std::string& lowText, const std::string& highText)
{
    APPLY result;
    SetBounds();
    m_lowText = lowText;
    m_highText = highText;
    const std::string rangeMessage = pelisk::FormatStringResource(
        NUMBER_RANGE_STRING_ID, {pelisk::FormatGeneralUpper(m_lowest), pelisk::FormatGeneralUpper(m_highest)});
    double low = 0, high = 0;
    const bool lowRead = pelisk::ParseTypedNumber(lowText, low);
    const bool highRead = pelisk::ParseTypedNumber(highText, high);
    if (m_eqType == EQ_TYPE_LOG) {
        // A logarithmic scale has no level at or below zero: such a level is held just above it.
        if (lowRead && low <= kLowestLogLevel) {
            low = kLowestLogLevel;
            m_lowText = pelisk::FormatFixed(low, 2);
        }
        if (highRead && high <= kLowestLogLevel) {
            high = kLowestLogLevel;
            m_highText = pelisk::FormatFixed(high, 2);
        }
    }
    auto inRange = [this](double v) { return v >= m_lowest && v <= m_highest; };
    if (!lowRead || !highRead || !inRange(low) || !inRange(high)) {
        result.message = rangeMessage;
        return result;
    }
    // A quantile shown as "4.96" is read back as 4 % and may stand for another raw value; a physical value
    // rounded to two places may too. What the user left as the dialog showed it is the document's level.
    TakeFoundLevel(m_foundLow, m_units, m_rawLow, m_lowText, low);
    TakeFoundLevel(m_foundHigh, m_units, m_rawHigh, m_highText, high);
    m_lowLevel = low;
    m_highLevel = high;
    result.ok = true;
    result.eqType = m_eqType;
    result.units = m_units;
    result.lowLevel = low;
    result.highLevel = high;
    return result;
}
