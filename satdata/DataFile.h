#pragma once
// The station's data-file model: an abstract raster of signed 16-bit values (CBaseDataFile), the station
// header with calibration, value limits, histogram and statistics (CNOAADataFile), kind detection, result
// codes, output base names and the calendar helpers shared with the orbit model.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "satdata/Geometry.h"

// Kind of a data file, decided from its first 512 bytes.
enum DATA_FILE_KIND : int {
    DATA_KIND_UNKNOWN = 0,
    DATA_KIND_SWATH = 2,
    DATA_KIND_PROJECTION = 3,
    DATA_KIND_OLD_PROJECTION = 4,
};

// Results of reading a data file.
enum DATA_FILE_RESULT : int {
    DATA_FILE_OK = 0,
    DATA_FILE_CANNOT_OPEN = 10,
    DATA_FILE_SHORT_HEADER = 11,
    DATA_FILE_SHORT_DATA = 12,
    DATA_FILE_NO_SIGNIFICANT_PIXELS = 13,  // a warning: header, raster and tables stay valid
    DATA_FILE_NO_MEMORY = 14,              // the raster the header asks for cannot be allocated
    DATA_FILE_BAD_SIGNATURE = 100,
    DATA_FILE_BAD_DATA_TYPE = 101,
    DATA_FILE_BAD_DATA_TYPE_2 = 102,  // known to the message mapping only
    DATA_FILE_PIXEL_ABOVE_MAX = 103,
    DATA_FILE_PIXEL_BELOW_MIN = 104,  // known to the message mapping only
    DATA_FILE_NEGATIVE_MAX_PIXEL = 105,
    DATA_FILE_BAD_HEADER_ITEMS = 200,
    DATA_FILE_UNKNOWN_PROJECTION = 201,
};

// String-table id of the message for a reading result; 0 for DATA_FILE_OK and for unknown values.
int DataFileResultStringId(int result);
// String-table id of the message for a file of kind DATA_KIND_UNKNOWN ("Can't open file or unknown format.").
constexpr int DATA_FILE_UNKNOWN_KIND_STRING_ID = 126;

enum CONVERT_RESULT : int {
    CONVERT_OK = 0,
    CONVERT_OUT_OF_RANGE = 1,
    CONVERT_NOT_CALIBRATED = 2,
};

enum FILE_NAME_FORMAT : int {
    NAME_FORMAT_FILE_EXT = 0,
    NAME_FORMAT_DATE_TIME_SAT = 1,
};

enum DATA_REGION_KIND : int {
    REGION_WHOLE_FILE = 1,
    REGION_RECTANGLE = 2,
    REGION_POLYGON = 3,
};

struct DATA_STATISTICS {
    int kind = REGION_WHOLE_FILE;
    // kind 2: a RECT of image pixels, right and bottom inclusive; kind 3: a C2DPointArr of image-pixel points.
    const void* region = nullptr;
    double min = 0.0;
    double max = 0.0;
    double avg = 0.0;
    double range = 0.0;
    double mode = 0.0;
    double dispersion = 0.0;
    double deviation = 0.0;
};

// ---- Settings the readers take from the application's options table -------------------------------------
// The application fills this from its options (section ViewShow) and whenever they change. Each value is a
// reserved colour number 0-15 or -1; a value outside -1..15 is taken as that setting's default.
struct DATA_FILE_MASK_COLORS {
    int nTimingError = 10;     // ViewShowTimingErrorPixelReservedColorNum, code -1
    int nOutOfProj = 11;       // ViewShowOutOfProjPixelReservedColorNum, code -2
    int nCalibrDeleted = 12;   // ViewShowCalibrDeletedPixelReservedColorNum, code -3
    int nMultichDeleted = 2;   // ViewShowMultichDeletedReservedColorNum, code -4
    int nDistillDeleted = 15;  // ViewShowDistillDeletedReservedColorNum, code -5
    int nLandMask = 8;         // ViewShowLandMaskReservedColorNum, code -7
    int nSeaMask = 13;         // ViewShowSeaMaskReservedColorNum, code -8
    int nMODISMask = 8;        // ViewShowMODISMaskReservedColorNum, code -100
    int nOldProjMask = 9;      // ViewShowOldProjMaskReservedColorNum, old projection value 0
};
// Safe to call from any thread; readers pick up each value as it was last set.
void SetDataFileMaskColors(const DATA_FILE_MASK_COLORS& colors);
DATA_FILE_MASK_COLORS GetDataFileMaskColors();

// Texts the readers produce (file type names, "unknown", "Load Data", pass directions) come from the
// interface's string table. The application installs its lookup; without one the English texts are used.
using DataFileTextLookup = std::string (*)(int id);
void SetDataFileTextLookup(DataFileTextLookup lookup);
std::string DataFileText(int id);

// ---- Calendar helpers -----------------------------------------------------------------------------------
bool IsLeapYear(int year);
// Zero-based day of the year to zero-based month and day of month. A day outside the year is clamped into
// it (before the first of January gives the first, past the end gives the thirty-first of December).
void DayOfYearToMonthDay(int year, int day, int& month, int& dayOfMonth);
// Days from (dayA, yearA) to (dayB, yearB); years more than one apart are not supported.
double DayDifference(double dayA, double dayB, int yearB, int yearA);

// Kind of the file at the path from its first 512 bytes; every problem gives DATA_KIND_UNKNOWN.
DATA_FILE_KIND DetectDataFileKind(const char* path);
// The same decision over a header already in memory (fewer than 512 bytes give DATA_KIND_UNKNOWN).
DATA_FILE_KIND DetectDataFileKindFromHeader(const std::uint8_t* bytes, std::size_t size);

// The output base name a file's header gives under the name format (FILE_NAME_FORMAT), read without its values.
// 0, or the string id of why there is none (126 for an unknown kind, else the header's read error); `name` is
// empty then.
int OutputBaseNameFromHeader(DATA_FILE_KIND kind, const std::string& path, int nameFormat, std::string& name);

constexpr std::size_t DATA_FILE_HEADER_SIZE = 512;

// ---- The model -------------------------------------------------------------------------------------------
class CBaseDataFile {
public:
    CBaseDataFile() = default;
    CBaseDataFile(const CBaseDataFile&) = delete;
    CBaseDataFile& operator=(const CBaseDataFile&) = delete;
    virtual ~CBaseDataFile();

    virtual int Load(const char* path) = 0;
    // Byte mask over the polygon's bounding rectangle (returned, right and bottom inclusive): 0 outside,
    // 1 on the outline and inside, 2 inside. Rows have a stride of (w + 3) & ~3. Free with delete[]; null
    // (and an empty rectangle with right < left) when the polygon misses the raster.
    virtual RECT GetPolygonMask(RECT& rect, std::uint8_t*& mask, const C2DPointArr& polygon);
    virtual void FreeData() = 0;
    virtual int GetStatistics(DATA_STATISTICS& stat) = 0;

    void (*m_pfnProgress)(const char*) = nullptr;
    std::FILE* m_pFile = nullptr;
    std::string m_szFileName;
    std::int16_t* m_pData = nullptr;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

class CNOAADataFile : public CBaseDataFile {
public:
    CNOAADataFile();
    ~CNOAADataFile() override;

    void FreeData() override;
    int GetStatistics(DATA_STATISTICS& stat) override;

    virtual void GetSatelliteName(std::string& out) = 0;
    virtual void GetFileTypeName(std::string& out) = 0;
    virtual void GetDateString(std::string& out, int dateType, char separator) = 0;
    virtual void GetTimeString(std::string& out, char separator) = 0;
    virtual int RawToPhysical(const double* raw, double* physical);
    virtual int RawToPhysical(const std::int16_t* raw, double* physical);
    virtual int PhysicalToRaw(const double* physical, std::int16_t* raw);
    virtual std::uint8_t GetColorIndex(std::int16_t raw, std::uint8_t computed) = 0;
    virtual bool IsSignificantValue(std::int16_t raw) = 0;
    virtual int ReadHeader(const char* path) = 0;

    // 1 when no file name is known (nothing written), else 0. See FILE_NAME_FORMAT; a number outside it is
    // taken for NAME_FORMAT_FILE_EXT.
    int MakeOutputBaseName(std::string& out, int format);

    // Reads the file from memory instead of from disk (fuzzing and in-process fixtures). The name stands for
    // the path in m_szFileName and in the extension rules; the bytes must outlive the call.
    int LoadFromMemory(const std::uint8_t* bytes, std::size_t size, const char* name);

    std::uint8_t m_Header[DATA_FILE_HEADER_SIZE] = {};
    int m_nFormat = 0;
    int m_nChannel = 0;
    std::string m_szUnits;  // 8-bit code page text ("\xB0" "C" is degrees Celsius)
    std::int16_t m_nMinValidValue = 0;
    std::int16_t m_nMin = -1;
    std::int16_t m_nMaxPixelValue = 0;
    std::int16_t m_nMax = 0;
    double m_dMean = -1.0;
    double m_dMode = -1.0;
    double m_dDispersion = -1.0;
    double m_dDeviation = -1.0;
    bool m_bCalibrated = false;
    double m_dSlope = 0.0;
    double m_dOffset = 0.0;
    double* m_pdCumulativePercent = nullptr;  // m_nMaxPixelValue + 1 entries
    int* m_pnHistogram = nullptr;             // m_nMaxPixelValue + 1 entries
    std::int64_t m_nSignificantCount = 0;     // values counted by Load

protected:
    // Opens the file (or the memory image given to LoadFromMemory) for binary reading.
    std::FILE* OpenSource(const char* path);
    // Reads the 512 header bytes into m_Header: 0, DATA_FILE_CANNOT_OPEN or DATA_FILE_SHORT_HEADER.
    int ReadHeaderBytes(const char* path);
    // Opens the source positioned at its raster after checking that the file holds rasterBytes of it, so
    // nothing is allocated for a raster the file cannot hold. On success m_pFile is the open stream.
    int OpenRaster(const char* path, long long rasterBytes);
    // Bytes in the source, or -1 when unknown.
    long long SourceSize(std::FILE* f);
    // Allocates the raster (zeroed unless the reader fills every value itself) and the two tables of
    // `entries` each; false, with nothing held, when the memory cannot be had.
    bool AllocateTables(std::size_t pixels, std::size_t entries, bool clearRaster = true);
    void ReportProgress(int& lastPercent, long long done, long long total);
    // Fills min/max/mean/mode/dispersion/deviation, histogram and cumulative percentages from the counts.
    void FinishStatistics(const std::int64_t* counts, std::int64_t n, std::int64_t sum, std::int64_t sumSquares);
    int PhysicalToRawClamped(const double* physical, std::int16_t* raw, int maxRaw);

    const std::uint8_t* m_pMemory = nullptr;
    std::size_t m_nMemorySize = 0;
};

// Creates the reader for a kind (2 and 3 one-channel, any other non-zero kind old projection); null for 0.
CNOAADataFile* CreateDataFile(int kind);
