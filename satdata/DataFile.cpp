/*
 * Provides the machinery shared by all data files. It maps result codes to message ids and
 * supplies interface texts through a replaceable lookup with English fallbacks. It keeps the mask
 * colours in lock-free globals and converts day-of-year dates. It also recognises the file kind
 * from the header bytes and creates the matching reader. CNOAADataFile reads either a path or a
 * memory buffer through OpenSource, where LoadFromMemory sets the buffer only for the length of
 * one Load call. It also handles raw/physical conversion, table allocation, statistics, progress
 * reports and output base names.
 */
#include "satdata/DataFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "platform/InputFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"

// ---- Messages and texts ------------------------------------------------------------------------------------

int DataFileResultStringId(int result)
{
    // Codes not listed here give 0; OutputBaseNameFromHeader then replaces 0 with its own
    // unknown-kind id.
    switch (result) {
    case DATA_FILE_CANNOT_OPEN: return 127;
    case DATA_FILE_SHORT_HEADER: return 129;
    case DATA_FILE_SHORT_DATA: return 130;
    case DATA_FILE_NO_SIGNIFICANT_PIXELS: return 154;
    case DATA_FILE_NO_MEMORY: return 136;  // "Can't create image."
    case DATA_FILE_BAD_SIGNATURE: return 131;
    case DATA_FILE_BAD_DATA_TYPE: return 132;
    case DATA_FILE_BAD_DATA_TYPE_2: return 133;
    case DATA_FILE_PIXEL_ABOVE_MAX: return 140;
    case DATA_FILE_PIXEL_BELOW_MIN: return 141;
    case DATA_FILE_NEGATIVE_MAX_PIXEL: return 137;
    case DATA_FILE_BAD_HEADER_ITEMS: return 134;
    case DATA_FILE_UNKNOWN_PROJECTION: return 139;
    default: return 0;
    }
}

namespace {

// Atomic so that a lookup installed on one thread is seen by threads that are loading files.
std::atomic<DataFileTextLookup> g_textLookup{nullptr};

// Read per mask pixel on any thread, so lock-free.
std::atomic<int> g_maskColors[9] = {10, 11, 12, 2, 15, 8, 13, 8, 9};

const char* EnglishText(int id)
{
    switch (id) {
    case 144: return "unknown";
    case 145: return "old format mercator projection";
    case 146: return "old format equidistant projection";
    case 147: return "Load Data";
    case 148: return "unpacked AVHRR";
    case 149: return "mercator projection";
    case 150: return "equidistant projection";
    case 151: return "descending";
    case 152: return "ascending";
    // An id with no English text gives an empty string.
    default: return "";
    }
}

}  // namespace

void SetDataFileTextLookup(DataFileTextLookup lookup) { g_textLookup.store(lookup); }

std::string DataFileText(int id)
{
    DataFileTextLookup lookup = g_textLookup.load();
    if (lookup) return lookup(id);
    return EnglishText(id);
}

void SetDataFileMaskColors(const DATA_FILE_MASK_COLORS& c)
{
    // This order must match the order of the pointer array in GetDataFileMaskColors.
    const int v[9] = {c.nTimingError, c.nOutOfProj, c.nCalibrDeleted, c.nMultichDeleted, c.nDistillDeleted,
                      c.nLandMask,    c.nSeaMask,   c.nMODISMask,     c.nOldProjMask};
    // Relaxed stores: a reader running during a set may see some new colours and some old ones.
    for (int i = 0; i < 9; ++i) g_maskColors[i].store(v[i], std::memory_order_relaxed);
}

DATA_FILE_MASK_COLORS GetDataFileMaskColors()
{
    DATA_FILE_MASK_COLORS c;
    int* v[9] = {&c.nTimingError, &c.nOutOfProj, &c.nCalibrDeleted, &c.nMultichDeleted, &c.nDistillDeleted,
                 &c.nLandMask,    &c.nSeaMask,   &c.nMODISMask,     &c.nOldProjMask};
    for (int i = 0; i < 9; ++i) *v[i] = g_maskColors[i].load(std::memory_order_relaxed);
    return c;
}

// ---- Calendar --------------------------------------------------------------------------------------------

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void DayOfYearToMonthDay(int year, int day, int& month, int& dayOfMonth)
{
    static const int kStarts[2][13] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
    };
    const int* start = kStarts[IsLeapYear(year) ? 1 : 0];
    // A header's day can be anything; keep it inside the year rather than index past the table.
    day = std::clamp(day, 0, start[12] - 1);
    int i = 1;
    while (start[i] <= day) ++i;
    month = i - 1;
    dayOfMonth = day - start[i - 1];
}

double DayDifference(double dayA, double dayB, int yearB, int yearA)
{
    // The years come in the opposite order to the days. The length of the earlier year is added
    // once: dayA 364 of 2023 and dayB 1 of 2024 give 1 + 365 - 364 = 2.
    if (yearB > yearA)
        dayB += IsLeapYear(yearA) ? 366.0 : 365.0;
    else if (yearA > yearB)
        dayA += IsLeapYear(yearB) ? 366.0 : 365.0;
    return dayB - dayA;
}

// ---- Kind detection --------------------------------------------------------------------------------------

DATA_FILE_KIND DetectDataFileKindFromHeader(const std::uint8_t* b, std::size_t size)
{
    if (!b || size < DATA_FILE_HEADER_SIZE) return DATA_KIND_UNKNOWN;
    // A leading 0xFF marks the one-channel formats, where byte 63 must be a known data type and
    // byte 62 selects swath or projection.
    if (b[0] == 0xFF) {
        if (!IsOneChannelDataType(b[63])) return DATA_KIND_UNKNOWN;
        if (b[62] == 2) return DATA_KIND_SWATH;
        if (b[62] == 3) return DATA_KIND_PROJECTION;
        return DATA_KIND_UNKNOWN;
    }
    if (b[0] >= 1 && b[0] <= 31) {
        if (b[1] >= 1 && b[1] <= 12 && b[2] <= 99 && (b[256] == 6 || b[256] == 7)) return DATA_KIND_OLD_PROJECTION;
        return DATA_KIND_UNKNOWN;
    }
    return DATA_KIND_UNKNOWN;
}

DATA_FILE_KIND DetectDataFileKind(const char* path)
{
    if (!path) return DATA_KIND_UNKNOWN;
    std::FILE* f = pelisk::OpenRegularFileStream(path);
    if (!f) return DATA_KIND_UNKNOWN;
    std::uint8_t b[DATA_FILE_HEADER_SIZE];
    // The number of bytes actually read is passed on, so a file shorter than a header is reported
    // as unknown.
    std::size_t got = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    return DetectDataFileKindFromHeader(b, got);
}

CNOAADataFile* CreateDataFile(int kind)
{
    if (kind == DATA_KIND_UNKNOWN) return nullptr;
    if (kind == DATA_KIND_SWATH || kind == DATA_KIND_PROJECTION) return new COneChannelDataFile();
    // Any other value, including one outside the enum, gets the old projection reader.
    return new COldNOAAProj();
}

int OutputBaseNameFromHeader(DATA_FILE_KIND kind, const std::string& path, int nameFormat, std::string& name)
{
    name.clear();
    std::unique_ptr<CNOAADataFile> file(CreateDataFile(kind));
    if (!file) return DATA_FILE_UNKNOWN_KIND_STRING_ID;
    int id = 0;
    const int read = file->ReadHeader(path.c_str());
    // Returns a message id, or 0 on success; name is cleared whenever an id is returned.
    if (read != DATA_FILE_OK) {
        id = DataFileResultStringId(read);
        if (id == 0) id = DATA_FILE_UNKNOWN_KIND_STRING_ID;
    } else if (file->MakeOutputBaseName(name, nameFormat) != 0) {
        id = DATA_FILE_UNKNOWN_KIND_STRING_ID;
    }
    if (id != 0) name.clear();
    file->FreeData();
    return id;
}

// ---- CBaseDataFile / CNOAADataFile ------------------------------------------------------------------------

CBaseDataFile::~CBaseDataFile()
{
    delete[] m_pData;
    m_pData = nullptr;
    // Closes a raster stream that OpenRaster left open.
    if (m_pFile) std::fclose(m_pFile);
}

CNOAADataFile::CNOAADataFile() = default;

CNOAADataFile::~CNOAADataFile()
{
    // The owner is meant to call FreeData first; freeing the tables here as well keeps a forgotten call
    // from leaking them.
    FreeData();
}

void CNOAADataFile::FreeData()
{
    delete[] m_pdCumulativePercent;
    m_pdCumulativePercent = nullptr;
    delete[] m_pnHistogram;
    m_pnHistogram = nullptr;
    // Each pointer is set to null, so the destructor's second call does nothing.
    delete[] m_pData;
    m_pData = nullptr;
}

int CNOAADataFile::RawToPhysical(const double* raw, double* physical)
{
    if (!m_bCalibrated) return CONVERT_NOT_CALIBRATED;
    *physical = *raw * m_dSlope + m_dOffset;
    // The physical value is written even out of range. With slope 0.1 and offset -10, raw 200
    // gives 10.
    return (*raw < 0 || *raw > m_nMaxPixelValue) ? CONVERT_OUT_OF_RANGE : CONVERT_OK;
}

int CNOAADataFile::RawToPhysical(const std::int16_t* raw, double* physical)
{
    if (!m_bCalibrated) return CONVERT_NOT_CALIBRATED;
    *physical = *raw * m_dSlope + m_dOffset;
    return (*raw < 0 || *raw > m_nMaxPixelValue) ? CONVERT_OUT_OF_RANGE : CONVERT_OK;
}

int CNOAADataFile::PhysicalToRaw(const double* physical, std::int16_t* raw)
{
    return PhysicalToRawClamped(physical, raw, m_nMaxPixelValue);
}

int CNOAADataFile::PhysicalToRawClamped(const double* physical, std::int16_t* raw, int maxRaw)
{
    if (!m_bCalibrated) return CONVERT_NOT_CALIBRATED;
    // With slope 0.1 and offset -10, a physical 5 gives x = 150 and raw 150.
    double x = (*physical - m_dOffset) / m_dSlope;
    if (std::isnan(x)) {
        // A zero slope or a NaN input has no raw value; report it rather than invent an in-range one.
        *raw = 0;
        return CONVERT_OUT_OF_RANGE;
    }
    long long v;
    // x is clamped to the int range before RoundToInt, then to int16. A huge input gives 32767,
    // which is stored and reported as out of range.
    if (x < -2147483648.0)
        v = -2147483648LL;
    else if (x > 2147483647.0)
        v = 2147483647LL;
    else
        v = RoundToInt(x);
    v = std::clamp<long long>(v, -32768, 32767);
    *raw = static_cast<std::int16_t>(v);
    return (v < 0 || v > maxRaw) ? CONVERT_OUT_OF_RANGE : CONVERT_OK;
}

std::FILE* CNOAADataFile::OpenSource(const char* path)
{
    if (m_pMemory) {
        // fmemopen refuses an empty buffer; an empty stream reads the same.
        if (m_nMemorySize == 0) return std::fopen("/dev/null", "rb");
        // The const_cast is there because fmemopen takes a non-const buffer; the stream is only
        // opened for reading.
        return fmemopen(const_cast<std::uint8_t*>(m_pMemory), m_nMemorySize, "rb");
    }
    if (!path) return nullptr;
    return pelisk::OpenRegularFileStream(path);
}

int CNOAADataFile::ReadHeaderBytes(const char* path)
{
    std::FILE* f = OpenSource(path);
    if (!f) return DATA_FILE_CANNOT_OPEN;
    // m_pFile is set only while reading and is nulled again after fclose, so the destructor never
    // closes this stream a second time.
    m_pFile = f;
    const std::size_t got = std::fread(m_Header, 1, sizeof m_Header, f);
    std::fclose(f);
    m_pFile = nullptr;
    return got < sizeof m_Header ? DATA_FILE_SHORT_HEADER : DATA_FILE_OK;
}

int CNOAADataFile::OpenRaster(const char* path, long long rasterBytes)
{
    std::FILE* f = OpenSource(path);
    if (!f) return DATA_FILE_CANNOT_OPEN;
    const long long fileSize = SourceSize(f);
    // The raster must fit after the header before anything is read. On success the stream is left
    // at the first raster byte, in m_pFile, for the caller.
    if (fileSize < 0 || fileSize - static_cast<long long>(DATA_FILE_HEADER_SIZE) < rasterBytes ||
        std::fseek(f, static_cast<long>(DATA_FILE_HEADER_SIZE), SEEK_SET) != 0) {
        std::fclose(f);
        return DATA_FILE_SHORT_DATA;
    }
    m_pFile = f;
    return DATA_FILE_OK;
}

long long CNOAADataFile::SourceSize(std::FILE* f)
{
    if (m_pMemory) return static_cast<long long>(m_nMemorySize);
    off_t here = ftello(f);
    if (here < 0 || fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(f);
    // The position is restored, so the caller's next read is unaffected.
    if (fseeko(f, here, SEEK_SET) != 0) return -1;
    return end < 0 ? -1 : static_cast<long long>(end);
}

bool CNOAADataFile::AllocateTables(std::size_t pixels, std::size_t entries, bool clearRaster)
{
    FreeData();
    // Either all three tables exist or none do; a zero-filled raster is made only when clearRaster
    // is set.
    m_pData = clearRaster ? new (std::nothrow) std::int16_t[pixels]() : new (std::nothrow) std::int16_t[pixels];
    m_pdCumulativePercent = new (std::nothrow) double[entries]();
    m_pnHistogram = new (std::nothrow) int[entries]();
    if (m_pData && m_pdCumulativePercent && m_pnHistogram) return true;
    FreeData();
    return false;
}

int CNOAADataFile::LoadFromMemory(const std::uint8_t* bytes, std::size_t size, const char* name)
{
    static const std::uint8_t kEmpty = 0;
    // A null buffer points at a static byte with size 0, so OpenSource still takes the memory path
    // and gives an empty stream.
    m_pMemory = bytes ? bytes : &kEmpty;
    m_nMemorySize = bytes ? size : 0;
    int result = Load(name ? name : "");
    // Cleared afterwards, so later loads by path read files again.
    m_pMemory = nullptr;
    m_nMemorySize = 0;
    return result;
}

void CNOAADataFile::ReportProgress(int& lastPercent, long long done, long long total)
{
    if (!m_pfnProgress || total <= 0) return;
    // Reports only when the rounded percent grows: 1 of 3 gives 33, and the text is the Load Data
    // text (id 147 or its replacement), then ": 33%".
    int p = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100.0 + 0.5);
    if (p <= lastPercent) return;
    lastPercent = p;
    std::string text = DataFileText(147);
    text += ": ";
    text += std::to_string(p);
    text += '%';
    m_pfnProgress(text.c_str());
}

void CNOAADataFile::FinishStatistics(const std::int64_t* counts, std::int64_t n, std::int64_t sum,
                                     std::int64_t sumSquares)
{
    // counts must hold m_nMaxPixelValue + 1 entries; the histogram copy is capped at INT_MAX.
    const int entries = m_nMaxPixelValue + 1;
    m_nSignificantCount = n;
    for (int v = 0; v < entries; ++v)
        m_pnHistogram[v] = static_cast<int>(std::min<std::int64_t>(counts[v], std::numeric_limits<int>::max()));
    if (n == 0) {
        m_nMin = -1;
        m_nMax = 0;
        m_dMean = m_dMode = m_dDispersion = m_dDeviation = -1.0;
        return;
    }
    int lo = -1, hi = -1, mode = 0;
    std::int64_t best = -1;
    for (int v = 0; v < entries; ++v) {
        if (counts[v] == 0) continue;
        if (lo < 0) lo = v;
        hi = v;
        // The strict > makes the mode the lowest value among those tied for the highest count.
        if (counts[v] > best) {
            best = counts[v];
            mode = v;
        }
    }
    m_nMin = static_cast<std::int16_t>(lo);
    m_nMax = static_cast<std::int16_t>(hi);
    m_dMean = static_cast<double>(sum) / static_cast<double>(n);
    m_dMode = mode;
    if (n > 1) {
        // n * sum(v^2) - sum(v)^2 exactly, so the variance never comes out slightly negative.
        __extension__ using i128 = __int128;
        i128 num = static_cast<i128>(n) * sumSquares - static_cast<i128>(sum) * sum;
        // Sample variance. Values 1, 2, 3 give n = 3, sum 6 and sumSquares 14; 42 - 36 = 6, and 6
        // / (3 * 2) = 1.
        m_dDispersion = static_cast<double>(num) / (static_cast<double>(n) * static_cast<double>(n - 1));
    } else {
        m_dDispersion = 0.0;
    }
    m_dDeviation = std::sqrt(m_dDispersion);
    double running = 0.0;
    for (int v = 0; v < entries; ++v) {
        running += static_cast<double>(counts[v]) / static_cast<double>(n) * 100.0;
        // The last entry comes to about 100, up to rounding.
        m_pdCumulativePercent[v] = running;
    }
}

// ---- Output base names ----------------------------------------------------------------------------------

int CNOAADataFile::MakeOutputBaseName(std::string& out, int format)
{
    if (m_szFileName.empty()) return 1;
    std::string name = m_szFileName;
    std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::string ext;
    std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) {
        // "/data/x.y.dat" gives name "x.y" and ext "dat". A name without a dot gives an empty ext,
        // so the output ends in "_".
        ext = name.substr(dot + 1);
        name.erase(dot);
    }
    // A form outside the list (a hand-edited setting) names the output as the default form does: an empty
    // name would give every output of the folder the same hidden name "<folder>/.png".
    if (format == NAME_FORMAT_DATE_TIME_SAT) {
        std::string date, time, sat;
        GetDateString(date, 3, '-');
        GetTimeString(time, '-');
        GetSatelliteName(sat);
        // Slashes in the satellite name would add folders to the path, so they become dashes.
        std::replace(sat.begin(), sat.end(), '/', '-');
        std::replace(sat.begin(), sat.end(), '\\', '-');
        out = date + "_" + time + "_" + sat + "_" + name + "_" + ext;
    } else {
        out = name + "_" + ext;
    }
    return 0;
}
