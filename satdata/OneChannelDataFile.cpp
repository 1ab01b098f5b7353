/*
 * Loads one-channel data files and formats their header fields. ReadHeader checks the 0xFF
 * signature and data type, then copies the size, maximum pixel value and processing flags into the
 * members of the base object; for calibrated files it also copies the units, slope and offset.
 * Load calls ReadHeader, opens the raster and allocates tables sized from the header. It then
 * reads the rows into m_pData in display order, refuses values above the maximum, and builds the
 * histogram that FinishStatistics turns into statistics. The other methods turn header fields into
 * text and map negative mask codes to reserved colour indices.
 */
#include "satdata/OneChannelDataFile.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

// Returns true only for the eight listed codes; ReadHeader refuses any other value with
// DATA_FILE_BAD_DATA_TYPE.
bool IsOneChannelDataType(int dataType)
{
    switch (dataType) {
    case 1:
    case 3:
    case 4:
    case 5:
    case 16:
    case 17:
    case 18:
    case 19: return true;
    default: return false;
    }
}

COneChannelDataFile::COneChannelDataFile() = default;

// m_szFileName is set only when every check passes, but members assigned before a failing check
// keep their new values.
int COneChannelDataFile::ReadHeader(const char* path)
{
    if (const int result = ReadHeaderBytes(path); result != DATA_FILE_OK) return result;

    const ONE_CHANNEL_HEADER h = Header();
    if (h.signature() != 0xFF) return DATA_FILE_BAD_SIGNATURE;
    if (!IsOneChannelDataType(h.dataType())) return DATA_FILE_BAD_DATA_TYPE;
    m_nFormat = h.format();
    const std::uint8_t flags = h.processingFlags();
    m_nChannel = h.channel();
    // Flag bits are 1 calibrated, 2 atmosphere correction, 4 cloud filtering and 8 land mask;
    // flags 0x05 set only calibrated and cloud filtering.
    m_bCalibrated = (flags & 1) != 0;
    m_bAtmosphereCorrection = (flags & 2) != 0;
    m_bCloudFiltering = (flags & 4) != 0;
    m_bLandMask = (flags & 8) != 0;
    // Swath and projection headers keep size and maximum at different offsets, so the format byte
    // decides which getters are read.
    if (m_nFormat == DATA_KIND_SWATH) {
        m_nWidth = h.pixelsPerLine();
        m_nHeight = h.lines();
        m_nMaxPixelValue = h.swathMaxPixelValue();
    } else if (m_nFormat == DATA_KIND_PROJECTION) {
        m_nWidth = h.columns();
        m_nHeight = h.rows();
        m_nMaxPixelValue = h.projMaxPixelValue();
    } else {
        // Kind detection never hands such a file over; refuse it as a header of the wrong type.
        return DATA_FILE_BAD_DATA_TYPE;
    }
    // Load sizes its tables as maximum + 1 in size_t, which a negative maximum would turn into
    // zero or a huge count.
    if (m_nMaxPixelValue < 0) return DATA_FILE_NEGATIVE_MAX_PIXEL;

    m_szUnits.clear();
    if (m_bCalibrated) {
        // Only projection headers carry a units text. When it is empty, or the file is a swath,
        // channels up to 2 get "%" and the others get the second fixed string. At most 21
        // characters of the header text are kept.
        std::string units = m_nFormat == DATA_KIND_PROJECTION ? h.unitsText() : std::string();
        if (!units.empty())
            m_szUnits = units.substr(0, 21);
        else
            m_szUnits = m_nChannel <= 2 ? "%"
                                        : "\xB0"
                                          "C";
        if (m_nFormat == DATA_KIND_SWATH) {
            m_dSlope = h.swathSlope();
            m_dOffset = h.swathOffset();
        } else {
            m_dSlope = h.projSlope();
            m_dOffset = h.projOffset();
        }
    }
    // A null path is stored as an empty name.
    m_szFileName = path ? path : "";
    return DATA_FILE_OK;
}

// Rows are read with fread straight into int16_t storage, so compilation stops on a host whose
// byte order differs from the file's.
static_assert(std::endian::native == std::endian::little, "the raster is read as it is stored: little-endian");

// Calls ReadHeader itself, so callers need not call it first. A failing result after allocation
// leaves the rows read so far in m_pData.
int COneChannelDataFile::Load(const char* path)
{
    int result = ReadHeader(path);
    if (result != DATA_FILE_OK) return result;

    const std::size_t width = static_cast<std::size_t>(m_nWidth);
    const std::size_t height = static_cast<std::size_t>(m_nHeight);
    // Two bytes per sample, so 2048 x 1000 gives 4096000 bytes. The product is widened to long
    // long because each factor can reach 65535.
    const long long rasterBytes = static_cast<long long>(width) * static_cast<long long>(height) * 2;

    if (const int result = OpenRaster(path, rasterBytes); result != DATA_FILE_OK) return result;
    std::FILE* f = m_pFile;

    // ReadHeader has already refused a negative maximum, so there is at least one entry; a maximum
    // of 1023 gives 1024 entries.
    const std::size_t entries = static_cast<std::size_t>(m_nMaxPixelValue) + 1;
    // The header decides the size: a raster that cannot be had is a failed load, not a crash. Every value is
    // read over before it is used, so the raster is not cleared first.
    if (!AllocateTables(width * height, entries, false)) {
        std::fclose(f);
        m_pFile = nullptr;
        return DATA_FILE_NO_MEMORY;
    }
    // Four histograms taken in turn, so that runs of one value do not wait on each other's count; each covers
    // every non-negative 16-bit value, so a value above the maximum is counted harmlessly before the row is
    // refused. A lane counts at most a quarter of 65535 x 65535 values.
    constexpr std::size_t kLanes = 4;
    std::vector<std::uint32_t> laneCounts((std::size_t(std::numeric_limits<std::int16_t>::max()) + 1) * kLanes, 0);

    const bool swath = m_nFormat == DATA_KIND_SWATH;
    // An ascending swath is stored turned half a circle, so its rows fill the buffer from the
    // bottom and each row is reversed.
    const bool turned = swath && Header().ascending() == 1;
    const std::int16_t maxValue = m_nMaxPixelValue;
    int lastPercent = 0;

    // A descending swath keeps file order, while projections and ascending swaths fill from the
    // last buffer row upward; with a height of 500, file row 0 lands in buffer row 499.
    auto rowOf = [&](std::size_t k) { return m_pData + ((swath && !turned) ? k : height - 1 - k) * width; };
    // A failed load keeps what was read; the rows it did not reach hold 0, never whatever the memory held.
    auto stop = [&](std::size_t firstUnread, int failure) {
        for (std::size_t k = firstUnread; k < height; ++k) std::fill_n(rowOf(k), width, std::int16_t{0});
        std::fclose(f);
        m_pFile = nullptr;
        return failure;
    };
    for (std::size_t k = 0; k < height; ++k) {
        std::int16_t* out = rowOf(k);
        // The file's values are little-endian 16-bit, as this machine's.
        if (std::fread(out, 2, width, f) != width) return stop(k, DATA_FILE_SHORT_DATA);
        if (turned) std::reverse(out, out + width);
        bool above = false;
        std::size_t i = 0;
        // Four samples per step, each counted in its own lane at index value x 4 + lane. The tail
        // loop below puts the last width % 4 samples into lane 0.
        for (; i + kLanes <= width; i += kLanes) {
            const std::int16_t v0 = out[i], v1 = out[i + 1], v2 = out[i + 2], v3 = out[i + 3];
            // Negative values are mask codes: they never exceed the maximum and are kept out of
            // the histogram.
            above |= (v0 > maxValue) | (v1 > maxValue) | (v2 > maxValue) | (v3 > maxValue);
            if (v0 >= 0) ++laneCounts[std::size_t(v0) * kLanes];
            if (v1 >= 0) ++laneCounts[std::size_t(v1) * kLanes + 1];
            if (v2 >= 0) ++laneCounts[std::size_t(v2) * kLanes + 2];
            if (v3 >= 0) ++laneCounts[std::size_t(v3) * kLanes + 3];
        }
        for (; i < width; ++i) {
            above |= out[i] > maxValue;
            if (out[i] >= 0) ++laneCounts[std::size_t(out[i]) * kLanes];
        }
        // The offending row stays in the buffer; only the rows after it are zeroed.
        if (above) return stop(k + 1, DATA_FILE_PIXEL_ABOVE_MAX);
        ReportProgress(lastPercent, static_cast<long long>(k), static_cast<long long>(height));
    }
    std::fclose(f);
    m_pFile = nullptr;

    // Count, sum and sum of squares of the significant values, exactly, from their histogram.
    std::vector<std::int64_t> counts(entries, 0);
    std::int64_t n = 0, sum = 0, sumSquares = 0;
    // Only values 0..maximum are summed, so counts of 2 at value 0 and 1 at value 3 give n = 3,
    // sum = 3 and sumSquares = 9. At most 65535 x 65535 samples of at most 32767 keep the square
    // sum within int64.
    for (std::size_t v = 0; v < entries; ++v) {
        std::int64_t c = 0;
        for (std::size_t lane = 0; lane < kLanes; ++lane) c += laneCounts[v * kLanes + lane];
        counts[v] = c;
        n += c;
        sum += c * static_cast<std::int64_t>(v);
        sumSquares += c * static_cast<std::int64_t>(v) * static_cast<std::int64_t>(v);
    }

    FinishStatistics(counts.data(), n, sum, sumSquares);
    // Statistics are finished even when no sample is significant; the caller then gets
    // DATA_FILE_NO_SIGNIFICANT_PIXELS.
    return n == 0 ? DATA_FILE_NO_SIGNIFICANT_PIXELS : DATA_FILE_OK;
}

// Reads the 12-byte field straight from m_Header. A NUL at position 4 becomes a blank so that the
// text after it is kept: bytes "ABCD", NUL, "X1" give "ABCD X1". Trailing blanks are then dropped.
void COneChannelDataFile::GetSatelliteName(std::string& out)
{
    char name[13];
    std::memcpy(name, m_Header + onechannel::kSatelliteName, 12);
    name[12] = 0;
    if (name[4] == 0) name[4] = ' ';
    std::string s(name);  // ends at the first NUL, never past the field
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out = s;
}

// Leaves out unchanged for a projection number other than 1 or 2, and for any other format.
void COneChannelDataFile::GetFileTypeName(std::string& out)
{
    if (m_nFormat == DATA_KIND_SWATH) {
        out = DataFileText(148);
    } else if (m_nFormat == DATA_KIND_PROJECTION) {
        const int projection = Header().projection();
        if (projection == 1)
            out = DataFileText(149);
        else if (projection == 2)
            out = DataFileText(150);
    }
}

namespace {

// Years below 70 go to the 2000s and others to the 1900s: 69 gives 2069 and 70 gives 1970. Values
// of 100 or more are kept as they are.
int FourDigitYear(int year)
{
    if (year >= 100) return year;
    return year < 70 ? year + 2000 : year + 1900;
}

// snprintf cuts any output longer than 63 characters.
std::string Format(const char* fmt, int a, char s1, int b, char s2, int c)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, s1, b, s2, c);
    return buf;
}

}  // namespace

// The header's 1-based day goes to DayOfYearToMonthDay less one, and one is added to the month and
// day it returns. Type 1 prints day, month and four-digit year. Type 2 prints the same with two
// digits for years above 1900, so 2005 prints 05. Type 3 prints year, month, day, and any other
// type leaves out unchanged.
void COneChannelDataFile::GetDateString(std::string& out, int dateType, char separator)
{
    const ONE_CHANNEL_HEADER h = Header();
    const int year = h.year();
    int month = 0, day = 0;
    DayOfYearToMonthDay(year, static_cast<int>(h.dayOfYear()) - 1, month, day);
    ++month;
    ++day;
    const int y4 = FourDigitYear(year);
    switch (dateType) {
    case 1: out = Format("%02d%c%02d%c%d", day, separator, month, separator, y4); break;
    case 2: out = Format("%02d%c%02d%c%02d", day, separator, month, separator, year > 1900 ? year % 100 : year); break;
    case 3: out = Format("%04d%c%02d%c%02d", y4, separator, month, separator, day); break;
    default: break;
    }
}

// For example, 45296789 ms with ':' prints 12:34:56. Integer division drops the leftover
// milliseconds rather than rounding.
void COneChannelDataFile::GetTimeString(std::string& out, char separator)
{
    // Whole milliseconds, so that a whole-second time never prints one second early.
    const std::uint32_t ms = Header().dayTimeMs();
    const int hours = static_cast<int>(ms / 3600000u);
    const int minutes = static_cast<int>(ms / 60000u % 60u);
    const int seconds = static_cast<int>(ms / 1000u % 60u);
    out = Format("%.2d%c%.2d%c%.2d", hours, separator, minutes, separator, seconds);
}

int COneChannelDataFile::PhysicalToRaw(const double* physical, std::int16_t* raw)
{
    return PhysicalToRawClamped(physical, raw, m_nMaxPixelValue);
}

namespace {

// A setting outside -1..15 falls back to the default, and -1 keeps the computed index. Settings
// 0..15 select the reserved indices 240..255, so 3 gives 243.
std::uint8_t ReservedIndex(int setting, int fallback, std::uint8_t computed)
{
    if (setting < -1 || setting > 15) setting = fallback;
    if (setting == -1) return computed;
    return static_cast<std::uint8_t>(240 + setting);
}

}  // namespace

// Non-negative samples keep the computed colour, and codes -9 and -10 always get fixed indices.
// The other listed codes follow the user's mask colours, and unlisted negative codes keep the
// computed colour.
std::uint8_t COneChannelDataFile::GetColorIndex(std::int16_t raw, std::uint8_t computed)
{
    if (raw >= 0) return computed;
    const DATA_FILE_MASK_COLORS defaults;
    switch (raw) {
    case -9: return 248;
    case -10: return 240;
    default: break;
    }
    const DATA_FILE_MASK_COLORS c = GetDataFileMaskColors();
    switch (raw) {
    case -1: return ReservedIndex(c.nTimingError, defaults.nTimingError, computed);
    case -2: return ReservedIndex(c.nOutOfProj, defaults.nOutOfProj, computed);
    case -3: return ReservedIndex(c.nCalibrDeleted, defaults.nCalibrDeleted, computed);
    case -4: return ReservedIndex(c.nMultichDeleted, defaults.nMultichDeleted, computed);
    case -5: return ReservedIndex(c.nDistillDeleted, defaults.nDistillDeleted, computed);
    case -7: return ReservedIndex(c.nLandMask, defaults.nLandMask, computed);
    case -8: return ReservedIndex(c.nSeaMask, defaults.nSeaMask, computed);
    case -100: return ReservedIndex(c.nMODISMask, defaults.nMODISMask, computed);
    default: return computed;
    }
}

// Only swath headers carry a pass direction; projections show "---".
void COneChannelDataFile::GetPassDirectionText(std::string& out)
{
    if (m_nFormat == DATA_KIND_SWATH)
        out = DataFileText(Header().ascending() == 1 ? 152 : 151);
    else
        out = "---";
}
