#pragma once
// Level mapping: signed 16-bit raw values to 8-bit palette indexes through two levels (physical, raw or
// cumulative percent), a linear or logarithmic scale and two palette indexes, by a 65536-entry table built
// once per level change. Mask codes of the data file get their reserved colours (entries 240-255).
#include <cstdint>
#include <vector>

class CNOAADataFile;

// Units of the two levels. Stored in the settings (OpenLevelUnits, BatchLevelUnits, ConvertLevelUnits).
enum LEVEL_UNITS : std::int32_t {
    LEVEL_UNITS_GEO = 0,       // physical values, "GEO"
    LEVEL_UNITS_RAW = 1,       // raw values, "RAW"
    LEVEL_UNITS_QUANTILE = 2,  // percent of significant pixels at or below a value, "Quantile"
};

// Scale type. Stored in the settings (OpenEqType, BatchEqType, ConvertEqType).
enum EQ_TYPE : std::int32_t {
    EQ_TYPE_LINEAR = 0,  // "Linear"
    EQ_TYPE_LOG = 1,     // "Log"
};

// What a level that is not a finite number becomes (the defaults of the level settings).
constexpr double LEVEL_DEFAULT_LOW = 5.0;
constexpr double LEVEL_DEFAULT_HIGH = 80.0;

constexpr int LEVEL_TABLE_SIZE = 65536;  // one entry per raw value -32768..32767
constexpr int LEVEL_TABLE_CENTRE = 32768;

// The state one mapping works on: references to its owner's variables (the document or one conversion), so
// that the routines below read and update them in place.
struct LEVEL_MAPPING {
    CNOAADataFile*& pDataFile;
    std::vector<std::uint8_t>& indexRaster;  // width x height, rows padded to a multiple of 4 bytes
    std::uint8_t*& pTableCentre;             // the table entry of raw value 0
    std::vector<std::uint8_t>& table;        // LEVEL_TABLE_SIZE entries once built
    std::int32_t& eqType;                    // EQ_TYPE
    double& lowLevel;                        // in units
    double& highLevel;
    std::uint8_t& lowIndex;   // palette index of values below the low level
    std::uint8_t& highIndex;  // palette index of values above the high level
    std::int32_t& units;      // LEVEL_UNITS
};

// Bytes in one row of the index raster.
constexpr std::int64_t IndexRasterStride(std::int64_t width) { return (width + 3) & ~std::int64_t{3}; }

// Bounds both levels in place for the units and scale type; then low := high when low > high. A level that
// is not finite first takes its default (LEVEL_DEFAULT_LOW / LEVEL_DEFAULT_HIGH).
void ClampLevels(std::int32_t eqType, double& lowLevel, double& highLevel, std::int32_t units);

// Converts the levels to raw values. An uncalibrated file with physical levels falls back to the 5 % and
// 80 % quantiles, rewriting the levels and units. Returns false for units other than 0-2 (and without a
// data file), which give raw low 0 and raw high = the file's largest significant value (0 without a file).
bool LevelsToRaw(CNOAADataFile* file, double& lowLevel, double& highLevel, std::int32_t& units, std::int16_t& rawLow,
                 std::int16_t& rawHigh);

// The smallest raw value whose cumulative percent lies nearest to the percent; -1 when percent > 100.
std::int16_t PercentToRaw(const CNOAADataFile* file, std::uint8_t percent);

// Palette index of raw value x between the raw levels (linear or logarithmic); 0 for another scale type.
std::uint8_t InterpolatePaletteIndex(int rawHigh, std::uint8_t highIndex, int rawLow, std::uint8_t lowIndex, int x,
                                     std::int32_t eqType);

// Rebuilds the table. Raw high and raw low both -1: taken from LevelsToRaw on the mapping's levels and
// units (which may rewrite them); any other pair is used as given. Without a data file the table is all 0.
void BuildLevelLut(LEVEL_MAPPING& mapping, int rawHigh = -1, int rawLow = -1);

// Replaces the index raster by a new one of the data file's size, mapped through the table. False (and an
// empty raster) when there is no data file, no raster or no table, or the memory cannot be had.
bool AllocateIndexRaster(LEVEL_MAPPING& mapping);

// Maps every pixel of the data file through the table into the existing index raster. False (nothing
// written) when the raster or the table does not fit the data file.
bool MapRasterToIndices(LEVEL_MAPPING& mapping);

// The raw value at column x, row y; 0 without data or outside the raster.
std::int16_t GetRawValueAt(const CNOAADataFile* file, int x, int y);
