#include "app/LevelsDlgModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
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

CLevelsDlgModel::CLevelsDlgModel(const START& start)
    : m_start(start), m_eqType(start.eqType), m_documentEqType(start.eqType), m_units(start.units)
{}

bool CLevelsDlgModel::Init()
{
    CNOAADataFile* file = m_start.file;
    if (!file) return false;
    m_size = CalcHistogramSize(file->m_nMax);
    bool counted = false;
    m_columns = BuildHistogramColumns(*file, m_start.regionMode, m_start.rect, m_start.polygon, m_size, &counted);
    if (!counted) return false;
    if (!file->m_bCalibrated && m_units == LEVEL_UNITS_GEO) m_units = LEVEL_UNITS_RAW;
    if (m_units == LEVEL_UNITS_QUANTILE) KnowPercentRaws();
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
    const bool known = m_units == m_start.units;
    m_lowSource = {m_lowText, {known, m_units, m_rawLow, low, m_lowText}, {}};
    m_highSource = {m_highText, {known, m_units, m_rawHigh, high, m_highText}, {}};
    return true;
}

CLevelsDlgModel::READ_LEVEL CLevelsDlgModel::ReadLevel(const LEVEL_SOURCE& source, std::int16_t raw,
                                                       const std::string& text) const
{
    // The text is rounded: read back, a quantile is taken as a whole percent, and either it or a physical
    // value may stand for another raw value than the one the dialog wrote it from. The document's own level
    // goes back as it is (the last one applied, else the one the dialog opened with) for its own text in its
    // units, also typed back; any other text the dialog wrote gives the unrounded level of its raw value.
    READ_LEVEL r;
    const bool written = text == source.written;
    for (const DOCUMENT_LEVEL* level : {&source.applied, &source.found}) {
        if (level->known && level->units == m_units && (written ? level->raw == raw : level->text == text)) {
            r.level = level->level;
            r.raw = level->raw;
            r.read = r.written = true;
            return r;
        }
    }
    if (written) {
        LevelText(raw, r.level);
        // The document reads a quantile as a whole percent: the one that gives this raw value holds it, the
        // share shown would not. A logarithmic scale has no level at 0; the percent 0 is held just above it,
        // which gives the same raw value.
        double percent = 0;
        if (m_units == LEVEL_UNITS_QUANTILE && WholePercentAt(raw, percent))
            r.level = m_eqType == EQ_TYPE_LOG && percent <= 0 ? kLowestLogLevel : percent;
        r.raw = raw;
        r.read = r.written = true;
        return r;
    }
    r.read = pelisk::ParseTypedNumber(text, r.level);
    return r;
}

void CLevelsDlgModel::TakeAppliedRaw(bool high, std::int16_t raw)
{
    if ((high ? m_rawHigh : m_rawLow) == raw) return;
    const int position = std::clamp(raw / m_size.perColumn, 0, ScrollMax());
    if (high) {
        m_rawHigh = raw;
        m_highPos = position;
        m_highMarker = MarkerX(raw);
    } else {
        m_rawLow = raw;
        m_lowPos = position;
        m_lowMarker = MarkerX(raw);
    }
}

void CLevelsDlgModel::KnowPercentRaws()
{
    // Without cumulative shares every percent would give raw 0, and a thumb could not move.
    if (!m_percentRaws.empty() || !m_start.file || !m_start.file->m_pdCumulativePercent) return;
    m_percentRaws.reserve(101);
    for (int percent = 0; percent <= 100; ++percent)
        m_percentRaws.push_back(PercentToRaw(m_start.file, static_cast<std::uint8_t>(percent)));
}

std::int16_t CLevelsDlgModel::NearestPercentRaw(std::int16_t raw) const
{
    // Of two equally near, the lower raw value.
    std::int16_t nearest = raw;
    int best = 65536;
    for (std::int16_t candidate : m_percentRaws) {
        const int distance = std::abs(candidate - raw);
        if (distance < best || (distance == best && candidate < nearest)) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

bool CLevelsDlgModel::WholePercentAt(std::int16_t raw, double& percent) const
{
    // Where several percents give the raw value, the one nearest its share is the quantile it stands for.
    double share = 0;
    LevelText(raw, share);
    bool found = false;
    for (std::size_t p = 0; p < m_percentRaws.size(); ++p) {
        const double candidate = static_cast<double>(p);
        if (m_percentRaws[p] == raw && (!found || std::fabs(candidate - share) < std::fabs(percent - share))) {
            percent = candidate;
            found = true;
        }
    }
    return found;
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
    m_lowSource.written = m_lowText;
    m_rawLow = raw;
}

void CLevelsDlgModel::SetHigh(std::int16_t raw)
{
    m_highMarker = MarkerX(raw);
    m_highText = LevelText(raw, m_highLevel);
    m_highSource.written = m_highText;
    m_rawHigh = raw;
}

void CLevelsDlgModel::ThumbMoved(bool high, int position)
{
    if (!m_start.file) return;
    position = std::clamp(position, 0, ScrollMax());
    const double scaled = static_cast<double>(position) / ScrollMax() * m_start.file->m_nMax + 0.5;
    auto raw = static_cast<std::int16_t>(std::clamp(static_cast<int>(scaled), -32768, 32767));
    if (m_units == LEVEL_UNITS_QUANTILE && !m_percentRaws.empty()) {
        // Quantiles are whole percents: a level between the raw values they give is one the units cannot
        // hold.
        const std::int16_t nearest = NearestPercentRaw(raw);
        if (nearest != raw) position = std::clamp(nearest / m_size.perColumn, 0, ScrollMax());
        raw = nearest;
    }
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
    if (m_units == LEVEL_UNITS_QUANTILE) KnowPercentRaws();
    SetBounds();
    // An edited but unapplied number is replaced by the level in the new units.
    m_lowText = LevelText(m_rawLow, m_lowLevel);
    m_highText = LevelText(m_rawHigh, m_highLevel);
    m_lowSource.written = m_lowText;
    m_highSource.written = m_highText;
}

CLevelsDlgModel::APPLY CLevelsDlgModel::Apply(const std::string& lowText, const std::string& highText)
{
    APPLY result;
    SetBounds();
    m_lowText = lowText;
    m_highText = highText;
    const std::string rangeMessage = pelisk::FormatStringResource(
        NUMBER_RANGE_STRING_ID, {pelisk::FormatGeneralUpper(m_lowest), pelisk::FormatGeneralUpper(m_highest)});
    READ_LEVEL low = ReadLevel(m_lowSource, m_rawLow, lowText);
    READ_LEVEL high = ReadLevel(m_highSource, m_rawHigh, highText);
    // A logarithmic scale has no level at or below zero. A level the dialog wrote on the scale the document
    // already has stands for its raw value, which these units cannot give there: the levels go as raw values.
    // A typed level, and any level once the scale became logarithmic, is held just above zero instead, and
    // is then that level, whatever raw value its text was written from.
    const bool scaleChanged = m_eqType != m_documentEqType;
    bool asRaw = false;
    if (m_eqType == EQ_TYPE_LOG) {
        for (auto [level, text] : {std::pair{&low, &m_lowText}, std::pair{&high, &m_highText}}) {
            if (!level->read || level->level > kLowestLogLevel) continue;
            if (level->written && !scaleChanged) {
                asRaw = asRaw || level->level < kLowestLogLevel;
                continue;
            }
            level->level = kLowestLogLevel;
            level->written = false;
            *text = pelisk::FormatFixed(kLowestLogLevel, 2);
        }
    }
    auto fits = [this, asRaw](const READ_LEVEL& level) {
        return level.read && ((level.level >= m_lowest && level.level <= m_highest) || (asRaw && level.written));
    };
    if (!fits(low) || !fits(high)) {
        result.message = rangeMessage;
        return result;
    }

    // The raw values the levels stand for: a written text its own, a typed one what the document makes of it.
    std::int32_t units = m_units;
    double lowLevel = low.level, highLevel = high.level;
    std::int16_t rawLow = 0, rawHigh = 0;
    LevelsToRaw(m_start.file, lowLevel, highLevel, units, rawLow, rawHigh);
    const std::int16_t wantLow = low.written ? low.raw : rawLow;
    const std::int16_t wantHigh = high.written ? high.raw : rawHigh;
    result.eqType = m_eqType;
    if (!asRaw && units == m_units && lowLevel == low.level && highLevel == high.level && rawLow == wantLow &&
        rawHigh == wantHigh) {
        result.units = m_units;
        result.lowLevel = low.level;
        result.highLevel = high.level;
    } else {
        // Whole percents reach only some raw values, and no physical value at or below zero is a logarithmic
        // level: the levels go as raw values, the one units that hold every raw value exactly. On a
        // logarithmic scale a raw level is at least 1, as the document holds it on opening; raw values 0 and 1
        // show the same picture there.
        const double lowestRaw = m_eqType == EQ_TYPE_LOG ? 1.0 : -32768.0;
        result.units = LEVEL_UNITS_RAW;
        result.lowLevel = std::max<double>(wantLow, lowestRaw);
        result.highLevel = std::max<double>(wantHigh, lowestRaw);
        units = result.units;
        lowLevel = result.lowLevel;
        highLevel = result.highLevel;
        LevelsToRaw(m_start.file, lowLevel, highLevel, units, rawLow, rawHigh);
    }
    result.ok = true;
    m_documentEqType = m_eqType;

    // The document's levels are the dialog's now; the texts in the edits stand for them.
    TakeAppliedRaw(false, rawLow);
    TakeAppliedRaw(true, rawHigh);
    if (result.units == m_units) {
        m_lowLevel = low.level;
        m_highLevel = high.level;
    } else {
        // Levels gone as raw values are shown so at once: the dialog takes the document's units, and the edits
        // the raw values.
        SetUnits(result.units);
    }
    m_lowSource.written = m_lowText;
    m_lowSource.applied = {true, result.units, rawLow, result.lowLevel, m_lowText};
    m_highSource.written = m_highText;
    m_highSource.applied = {true, result.units, rawHigh, result.highLevel, m_highText};
    return result;
}
