#pragma once
// A calibrated data file made in memory and the variables a level mapping refers to, as the document and
// a conversion hold them; shared by the level-mapping tests and benchmark. Values from 0 up are data,
// negative values are mask codes, of which -7 draws in reserved colour 8 (entry 248).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/LevelMapping.h"
#include "satdata/DataFile.h"

namespace testsupport {

class CMemoryDataFile : public CNOAADataFile {
public:
    // The raster is zero-filled and the cumulative table empty; the caller fills both.
    CMemoryDataFile(int width, int height, int maxValue, double slope, double offset)
    {
        m_nWidth = width;
        m_nHeight = height;
        m_nMaxPixelValue = static_cast<std::int16_t>(maxValue);
        m_nMax = static_cast<std::int16_t>(maxValue);
        m_bCalibrated = true;
        m_dSlope = slope;
        m_dOffset = offset;
        m_pdCumulativePercent = new double[static_cast<std::size_t>(maxValue) + 1]();
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        if (n > 0) m_pData = new std::int16_t[n]();
    }

    int Load(const char*) override { return 0; }
    void GetSatelliteName(std::string& out) override { out.clear(); }
    void GetFileTypeName(std::string& out) override { out.clear(); }
    void GetDateString(std::string& out, int, char) override { out.clear(); }
    void GetTimeString(std::string& out, char) override { out.clear(); }
    std::uint8_t GetColorIndex(std::int16_t raw, std::uint8_t computed) override { return raw == -7 ? 248 : computed; }
    bool IsSignificantValue(std::int16_t raw) override { return raw >= 0; }
    int ReadHeader(const char*) override { return 0; }
};

struct LEVEL_MAPPING_OWNER {
    CNOAADataFile* file = nullptr;
    std::vector<std::uint8_t> raster;
    std::uint8_t* centre = nullptr;
    std::vector<std::uint8_t> table;
    std::int32_t eqType = EQ_TYPE_LINEAR;
    double low = 0.0;
    double high = 0.0;
    std::uint8_t lowIndex = 0;
    std::uint8_t highIndex = 239;
    std::int32_t units = LEVEL_UNITS_RAW;
    LEVEL_MAPPING mapping{file, raster, centre, table, eqType, low, high, lowIndex, highIndex, units};
};

}  // namespace testsupport
