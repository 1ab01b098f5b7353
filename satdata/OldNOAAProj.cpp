/*
 * Reads the older one-byte projection files. ReadHeader checks the header's date and projection
 * type, then fills the shared file fields: size, channel, valid range, calibration and units. Load
 * calls ReadHeader first, then copies the raster row by row into the 16-bit data table while
 * counting a histogram and sums of the non-zero bytes. The other methods turn header fields into
 * text or raw values into palette entries, reading the header through Header() each time.
 */
#include "satdata/OldNOAAProj.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

COldNOAAProj::COldNOAAProj() = default;

int COldNOAAProj::ReadHeader(const char* path)
{
    if (const int result = ReadHeaderBytes(path); result != DATA_FILE_OK) return result;

    const OLD_PROJ_HEADER h = Header();
    // Impossible dates are rejected before any field below is set. The year is two digits, 0..99.
    if (h.day() < 1 || h.day() > 31 || h.month() < 1 || h.month() > 12 || h.year() > 99)
        return DATA_FILE_BAD_HEADER_ITEMS;
    if (h.typeOfFile() != 6 && h.typeOfFile() != 7) return DATA_FILE_UNKNOWN_PROJECTION;

    m_nFormat = DATA_KIND_OLD_PROJECTION;
    m_nWidth = h.width();
    m_nHeight = h.height();
    m_nChannel = h.channel();
    // Byte 0 means no data, so the valid raw range is 1..255.
    m_nMinValidValue = 1;
    m_nMaxPixelValue = 255;
    const int kind = h.calibrationKind();
    // Only temperature (2) and albedo (3) files count as calibrated.
    m_bCalibrated = kind == 2 || kind == 3;

    std::string p = path ? path : "";
    std::string ext;
    std::size_t slash = p.find_last_of('/');
    std::size_t dot = p.find_last_of('.');
    // The extension is the text from the last dot, but only if that dot follows the last '/':
    // "a.b/c" has none, and "x/IMG.PRC" gives ".PRC". The next step lowercases ASCII letters, so
    // it matches ".prc".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = p.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    m_bPrcFile = ext == ".prc";

    m_szUnits.clear();
    // Temperature units carry " (r)" unless the file is a .prc. Kind 3 gets "%", and any other
    // kind leaves the units empty.
    if (kind == 2)
        m_szUnits = m_bPrcFile ? "\xB0"
                                 "C"
                               : "\xB0"
                                 "C (r)";
    else if (kind == 3)
        m_szUnits = "%";

    // An uncalibrated file leaves slope and offset as they were.
    if (m_bCalibrated) {
        m_dSlope = h.slope();
        m_dOffset = h.offset();
        // Subtracting 273.15 moves a temperature offset from kelvins to degrees Celsius, to match
        // the units above: an offset of 300 becomes 26.85.
        if (kind == 2) m_dOffset -= 273.15;
    }
    // The name is stored only once every check has passed.
    m_szFileName = p;
    return DATA_FILE_OK;
}

int COldNOAAProj::Load(const char* path)
{
    int result = ReadHeader(path);
    if (result != DATA_FILE_OK) return result;

    const std::size_t width = static_cast<std::size_t>(m_nWidth);
    const std::size_t height = static_cast<std::size_t>(m_nHeight);
    // Width and height come from 16-bit fields, so their product can reach about 4.29e9 and is
    // formed in long long.
    const long long rasterBytes = static_cast<long long>(width) * static_cast<long long>(height);

    if (const int result = OpenRaster(path, rasterBytes); result != DATA_FILE_OK) return result;
    std::FILE* f = m_pFile;

    // The header decides the size: a raster that cannot be had is a failed load, not a crash.
    if (!AllocateTables(width * height, 256)) {
        std::fclose(f);
        // Clearing m_pFile after each fclose leaves no closed handle in the member.
        m_pFile = nullptr;
        return DATA_FILE_NO_MEMORY;
    }
    // The histogram and sums skip byte 0. sumSquares stays below about 65535² × 255², roughly
    // 2.8e14, well inside int64.
    std::int64_t counts[256] = {};
    std::vector<std::uint8_t> row(width);
    std::int64_t n = 0, sum = 0, sumSquares = 0;
    int lastPercent = 0;

    for (std::size_t k = 0; k < height; ++k) {
        // A short row ends the load. Rows already copied stay in the table, and no statistics are
        // finished.
        if (std::fread(row.data(), 1, width, f) != width) {
            std::fclose(f);
            m_pFile = nullptr;
            return DATA_FILE_SHORT_DATA;
        }
        std::int16_t* out = m_pData + k * width;
        for (std::size_t i = 0; i < width; ++i) {
            const std::uint8_t b = row[i];
            out[i] = b;
            if (b != 0) {
                ++counts[b];
                ++n;
                sum += b;
                sumSquares += static_cast<std::int64_t>(b) * b;
            }
        }
        ReportProgress(lastPercent, static_cast<long long>(k + 1), static_cast<long long>(height));
    }
    std::fclose(f);
    m_pFile = nullptr;

    FinishStatistics(counts, n, sum, sumSquares);
    // A raster of zero bytes only still loads in full, but it reports that no pixel is
    // significant.
    return n == 0 ? DATA_FILE_NO_SIGNIFICANT_PIXELS : DATA_FILE_OK;
}

void COldNOAAProj::GetSatelliteName(std::string& out)
{
    const OLD_PROJ_HEADER h = Header();
    // The satellite byte 0x1E gives number 15, so family 0 reads "NOAA 15".
    const std::string number = std::to_string(h.satelliteNumber());
    switch (h.satelliteFamily()) {
    case 0: out = "NOAA " + number; break;
    case 1: out = "GMS " + number; break;
    default: out = DataFileText(144); break;
    }
}

void COldNOAAProj::GetFileTypeName(std::string& out)
{
    const int type = Header().typeOfFile();
    // Any other type leaves out unchanged.
    if (type == 6)
        out = DataFileText(145);
    else if (type == 7)
        out = DataFileText(146);
}

void COldNOAAProj::GetDateString(std::string& out, int dateType, char separator)
{
    const OLD_PROJ_HEADER h = Header();
    const int year = h.year();
    // Two-digit years below 70 are read as 20xx and the rest as 19xx: 5 becomes 2005, and 85
    // becomes 1985.
    const int y4 = year >= 100 ? year : (year < 70 ? year + 2000 : year + 1900);
    char buf[64];
    // With day 3, month 7, year 5 and separator '.', types 1, 2 and 3 give "03.07.2005",
    // "03.07.05" and "2005.07.03". Any other type returns with out unchanged.
    switch (dateType) {
    case 1: std::snprintf(buf, sizeof buf, "%02d%c%02d%c%d", h.day(), separator, h.month(), separator, y4); break;
    case 2: std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", h.day(), separator, h.month(), separator, year); break;
    case 3: std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d", y4, separator, h.month(), separator, h.day()); break;
    default: return;
    }
    out = buf;
}

void COldNOAAProj::GetTimeString(std::string& out, char separator)
{
    const OLD_PROJ_HEADER h = Header();
    char buf[32];
    // %.2d pads to two digits, so 9:05:00 with ':' reads "09:05:00".
    std::snprintf(buf, sizeof buf, "%.2d%c%.2d%c%.2d", h.hour(), separator, h.minute(), separator, h.second());
    out = buf;
}

int COldNOAAProj::PhysicalToRaw(const double* physical, std::int16_t* raw)
{
    // The largest byte value, 255, is passed as the raw ceiling.
    return PhysicalToRawClamped(physical, raw, 255);
}

std::uint8_t COldNOAAProj::GetColorIndex(std::int16_t raw, std::uint8_t computed)
{
    // Pixels with data keep the computed index; only byte 0 takes the mask colour.
    if (raw != 0) return computed;
    int setting = GetDataFileMaskColors().nOldProjMask;
    // -1 is taken as it stands and selects entry 239; only numbers no setting can hold fall back.
    if (setting < -1 || setting > 15) setting = DATA_FILE_MASK_COLORS().nOldProjMask;
    // A setting of -1..15 maps to palette entries 239..255.
    return static_cast<std::uint8_t>(240 + setting);
}
