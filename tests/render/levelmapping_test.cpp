/*
 * Tests the path from a data file's signed 16-bit samples to palette indices. ClampLevels bounds
 * the owner's levels by units and scale type, and LevelsToRaw turns them into raw values.
 * BuildLevelLut fills a 65536-entry table reached through a centre pointer, so any raw value
 * indexes it directly. AllocateIndexRaster and MapRasterToIndices then push every sample through
 * that table into a row-padded byte raster. FakeDataFile's calibration makes physical, quantile
 * and raw levels name the same raw values, so one set of probes serves every unit. Station files
 * built in memory check the readers' mask codes, which land in entries from 240 on according to
 * process-wide mask colours.
 */
#include "render/LevelMapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/LevelMappingFixture.h"

namespace {

// Levels that are not finite: the tables below expect them to be replaced by the default levels 5
// and 80 before any other rule applies.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// A data file made in memory: values 0..1000 are data, negative values are mask codes of which -7 draws in
// reserved colour 8. Calibrated as physical = raw / 10, and its cumulative percent of raw v is v / 10, so a
// physical level g, a quantile level q and a raw level 10g = 10q all name the same raw value.
class FakeDataFile : public testsupport::CMemoryDataFile {
public:
    FakeDataFile(int width, int height, std::vector<std::int16_t> samples = {})
        : CMemoryDataFile(width, height, 1000, 0.1, 0.0)
    {
        // Cumulative percent rises by 0.1 per raw step, so quantile q is first reached at raw 10q:
        // the 10 % quantile at raw 100, the 80 % quantile at raw 800.
        for (int v = 0; v <= 1000; ++v) m_pdCumulativePercent[v] = v / 10.0;
        // The product is taken in std::size_t so that width * height cannot overflow int; samples
        // beyond it are dropped.
        const std::size_t n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        for (std::size_t i = 0; i < samples.size() && i < n; ++i) m_pData[i] = samples[i];
    }
};

// The owner's variables and a mapping that refers to them, as the document and a conversion hold them.
struct Owner : testsupport::LEVEL_MAPPING_OWNER {
    // centre points at entry 32768 of the 65536-entry table, so a signed raw value indexes it
    // directly: -32768 reads the first entry, 32767 the last.
    std::uint8_t At(int raw) const { return centre[raw]; }
};

// ---- ClampLevels -----------------------------------------------------------------------------------------

TEST(ClampLevels, ByUnitsAndScaleType)
{
    // Each row gives units, scale type, input levels and the levels expected after clamping in
    // place. Raw levels are held to the int16 range. Logarithmic raw levels are raised to at least
    // 1, and logarithmic quantile and physical levels to at least 1e-12. Linear quantiles are held
    // to 0..100. A low above the high is lowered to the high, so 30, 10 becomes 10, 10.
    const struct {
        int units, eqType;
        double low, high, wantLow, wantHigh;
    } cases[] = {
        {LEVEL_UNITS_RAW, EQ_TYPE_LINEAR, -40000, 50000, -32768, 32767},
        {LEVEL_UNITS_RAW, EQ_TYPE_LOG, -5, 0, 1, 1},
        {LEVEL_UNITS_RAW, EQ_TYPE_LOG, 0.5, 40000, 0.5, 32767},
        {LEVEL_UNITS_QUANTILE, EQ_TYPE_LOG, 0, 50, 1e-12, 50},
        {LEVEL_UNITS_QUANTILE, EQ_TYPE_LINEAR, -3, 150, 0, 100},
        {LEVEL_UNITS_QUANTILE, EQ_TYPE_LOG, -3, 150, 1e-12, 100},
        {LEVEL_UNITS_GEO, EQ_TYPE_LINEAR, 30, 10, 10, 10},
        {LEVEL_UNITS_GEO, EQ_TYPE_LINEAR, -300, -5, -300, -5},
        {LEVEL_UNITS_GEO, EQ_TYPE_LOG, -2, 0, 1e-12, 1e-12},
        {LEVEL_UNITS_GEO, EQ_TYPE_LOG, 0.5, -1, 1e-12, 1e-12},  // low follows the raised high
        {7, EQ_TYPE_LINEAR, -1e9, 1e9, -1e9, 1e9},              // unknown units: levels alone
        {7, EQ_TYPE_LOG, 5, 3, 3, 3},                           // ... but still ordered
        {LEVEL_UNITS_RAW, 5, -40000, 50000, -40000, 32767},     // unknown scale: only the common bound
        // Levels that are not finite take their defaults before any bound.
        {LEVEL_UNITS_RAW, EQ_TYPE_LINEAR, NaN, Inf, 5, 80},
        {LEVEL_UNITS_QUANTILE, EQ_TYPE_LOG, -Inf, NaN, 5, 80},
        {LEVEL_UNITS_GEO, EQ_TYPE_LINEAR, NaN, 2, 2, 2},
        {7, EQ_TYPE_LINEAR, 1, -Inf, 1, 80},
    };
    // ClampLevels writes through its references, so each case works on copies and the failure
    // message still prints the input.
    for (const auto& c : cases) {
        double low = c.low, high = c.high;
        ClampLevels(c.eqType, low, high, c.units);
        EXPECT_EQ(low, c.wantLow) << "units " << c.units << " scale " << c.eqType << " in " << c.low;
        EXPECT_EQ(high, c.wantHigh) << "units " << c.units << " scale " << c.eqType << " in " << c.high;
    }
}

// ---- InterpolatePaletteIndex -----------------------------------------------------------------------------

TEST(InterpolatePaletteIndex, LinearAndLogarithmic)
{
    // Each row: rawLow, rawHigh, lowIndex, highIndex, sample x, scale type, expected index. Linear
    // is lowIndex + trunc((x - rawLow) * (highIndex - lowIndex) / (rawHigh - rawLow)), so 150 in
    // 100..200 over 10..20 gives 15. Logarithmic uses log10 in the same form, with any level or
    // sample below 1 counted as 1. Nothing clamps x to the range, and the byte result wraps.
    const struct {
        int rawLow, rawHigh, lowIndex, highIndex, x, eqType, want;
    } cases[] = {
        {0, 1000, 0, 239, 500, EQ_TYPE_LINEAR, 119},  // trunc(119.5)
        {0, 1000, 0, 239, 1000, EQ_TYPE_LINEAR, 239},
        {0, 1000, 0, 239, 0, EQ_TYPE_LINEAR, 0},
        {0, 1000, 0, 239, 999, EQ_TYPE_LINEAR, 238},
        {100, 200, 10, 20, 150, EQ_TYPE_LINEAR, 15},
        {0, 1000, 239, 0, 500, EQ_TYPE_LINEAR, 120},  // downward: 239 + trunc(-119.5)
        {0, 1000, 239, 0, 1000, EQ_TYPE_LINEAR, 0},
        {0, 10, 200, 255, 100, EQ_TYPE_LINEAR, 238},  // the sum wraps modulo 256: 200 + 550
        {-1000, -10, 0, 100, -505, EQ_TYPE_LINEAR, 50},
        {1, 1000, 0, 239, 10, EQ_TYPE_LOG, 79},  // trunc(79.67)
        {1, 1000, 0, 239, 100, EQ_TYPE_LOG, 159},
        {1, 1000, 0, 239, 1, EQ_TYPE_LOG, 0},
        {1, 1000, 0, 239, 1000, EQ_TYPE_LOG, 239},
        {10, 1000, 0, 239, 31, EQ_TYPE_LOG, 58},  // (log10 31 - 1) * 239 / 2 = 58.72
        {-5, 1000, 0, 239, 10, EQ_TYPE_LOG, 79},  // a low level below 1 counts as 1
        {-5, 1000, 7, 239, -5, EQ_TYPE_LOG, 7},
        {-5, 1000, 7, 239, 0, EQ_TYPE_LOG, 7},
        {-5, 0, 7, 239, 0, EQ_TYPE_LOG, 7},          // both levels count as 1
        {1, 1000, 239, 0, 100, EQ_TYPE_LOG, 80},     // downward: 239 - trunc(159.33)
        {100, 100, 3, 239, 100, EQ_TYPE_LINEAR, 3},  // equal levels: the low index
        {100, 100, 3, 239, 5000, EQ_TYPE_LOG, 3},
        {0, 1000, 0, 239, 500, 2, 0},  // unknown scale type
    };
    for (const auto& c : cases) {
        // The high level and its index come before the low ones in the argument list.
        EXPECT_EQ(InterpolatePaletteIndex(c.rawHigh, static_cast<std::uint8_t>(c.highIndex), c.rawLow,
                                          static_cast<std::uint8_t>(c.lowIndex), c.x, c.eqType),
                  c.want)
            << c.rawLow << ".." << c.rawHigh << " x " << c.x << " scale " << c.eqType;
    }
}

// ---- PercentToRaw and LevelsToRaw ------------------------------------------------------------------------

TEST(PercentToRaw, NearestFirstWins)
{
    // Cumulative percents 0, 10, 50, 50, 100 for raw 0..4. The nearest percent wins, and on a tie
    // the lower raw value: 30 is 20 from both 10 and 50 and gives 1, while 75 gives 2, the first
    // of the two 50s.
    FakeDataFile file(1, 1);
    file.m_nMaxPixelValue = 4;
    const double cumulative[] = {0, 10, 50, 50, 100};
    std::copy(std::begin(cumulative), std::end(cumulative), file.m_pdCumulativePercent);
    const struct {
        int percent, want;
    } cases[] = {{0, 0}, {10, 1}, {50, 2}, {30, 1}, {75, 2}, {100, 4}, {99, 4}, {101, -1}, {255, -1}};
    // Percents above 100 give -1, so 101 and 255 find no raw value even though 100 finds 4.
    for (const auto& c : cases)
        EXPECT_EQ(PercentToRaw(&file, static_cast<std::uint8_t>(c.percent)), c.want) << c.percent;
    // Without a data file the result is 0, not -1.
    EXPECT_EQ(PercentToRaw(nullptr, 50), 0);
}

TEST(LevelsToRaw, EveryUnit)
{
    // Each row: starting levels and units, whether the file is calibrated, then the expected raw
    // levels, levels and units after the call. Raw levels truncate toward zero and keep their low
    // 16 bits (70000 - 65536 = 4464; 65535 reads as -1). Quantiles truncate and keep their low 8
    // bits before lookup: 10.9 gives raw 100, 300 becomes 44, raw 440. Physical levels divide by
    // the slope 0.1 with no range check. Units codes are numeric here: 0 physical, 1 raw, 2
    // quantile.
    const struct {
        const char* what;
        int units;
        bool calibrated;
        double low, high;
        int wantLow, wantHigh;
        double wantLowLevel, wantHighLevel;
        int wantUnits;
    } cases[] = {
        {"raw truncates toward zero", LEVEL_UNITS_RAW, true, -5.7, 1000.9, -5, 1000, -5.7, 1000.9, 1},
        {"raw keeps the low 16 bits", LEVEL_UNITS_RAW, true, 70000, 65535, 4464, -1, 70000, 65535, 1},
        {"quantile", LEVEL_UNITS_QUANTILE, true, 10.9, 50, 100, 500, 10.9, 50, 2},
        {"quantile keeps the low 8 bits", LEVEL_UNITS_QUANTILE, true, 300, 100, 440, 1000, 300, 100, 2},
        {"quantile above 100", LEVEL_UNITS_QUANTILE, true, 101, 100, -1, 1000, 101, 100, 2},
        {"physical", LEVEL_UNITS_GEO, true, 10, 80, 100, 800, 10, 80, 0},
        {"physical out of range is kept", LEVEL_UNITS_GEO, true, -1, 150, -10, 1500, -1, 150, 0},
        {"physical on an uncalibrated file", LEVEL_UNITS_GEO, false, 10, 20, 50, 800, 5, 80, 2},
        {"levels that are not finite", LEVEL_UNITS_RAW, true, NaN, -Inf, 5, 80, 5, 80, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDataFile file(1, 1);
        file.m_bCalibrated = c.calibrated;
        double low = c.low, high = c.high;
        std::int32_t units = c.units;
        // Preset to a value no case expects, so a raw level the call fails to write shows up.
        std::int16_t rawLow = 1234, rawHigh = 1234;
        EXPECT_TRUE(LevelsToRaw(&file, low, high, units, rawLow, rawHigh));
        EXPECT_EQ(rawLow, c.wantLow);
        EXPECT_EQ(rawHigh, c.wantHigh);
        EXPECT_EQ(low, c.wantLowLevel);
        EXPECT_EQ(high, c.wantHighLevel);
        EXPECT_EQ(units, c.wantUnits);
    }
}

// Units outside the known set make LevelsToRaw return false. The raw range falls back to 0 up to
// m_nMax, the file's largest significant value, and the units code is left as it was.
TEST(LevelsToRaw, UnknownUnitsTakeTheSignificantRange)
{
    FakeDataFile file(1, 1);
    file.m_nMax = 640;
    double low = 1, high = 2;
    std::int32_t units = 9;
    std::int16_t rawLow = 1234, rawHigh = 1234;
    EXPECT_FALSE(LevelsToRaw(&file, low, high, units, rawLow, rawHigh));
    EXPECT_EQ(rawLow, 0);
    EXPECT_EQ(rawHigh, 640);
    EXPECT_EQ(units, 9);
}

// ---- BuildLevelLut ---------------------------------------------------------------------------------------

// One table per (units, scale type): the levels name raw 100..800 (linear) or 10..1000 (logarithmic).
TEST(BuildLevelLut, EveryUnitAndScaleType)
{
    struct Probe {
        int raw, want;
    };
    // Linear levels name raw 100..800 over 0..239: 450 gives trunc(350 * 239 / 700) = trunc(119.5)
    // = 119, and values past either end take the end index. Mask code -7 takes 240 + 8 = 248,
    // while -1, not a mask in this file, falls below the low level to 0.
    const std::vector<Probe> linear = {{-32768, 0}, {99, 0},    {100, 0},     {450, 119}, {799, 238},
                                       {800, 239},  {801, 239}, {32767, 239}, {-7, 248},  {-1, 0}};
    // Logarithmic levels name raw 10..1000: 31 gives trunc((log10 31 - 1) * 239 / 2) = 58 and 100
    // gives trunc(119.5) = 119; raw 0 stays at the low index.
    const std::vector<Probe> log = {{-32768, 0}, {9, 0},      {10, 0},      {31, 58},  {100, 119},
                                    {1000, 239}, {1001, 239}, {32767, 239}, {-7, 248}, {0, 0}};
    // Under FakeDataFile's calibration every unit names the same raw range: physical 10 and
    // quantile 10 are both raw 100, and physical 1 and quantile 1 both raw 10.
    const struct {
        int units, eqType;
        double low, high;
        const std::vector<Probe>& probes;
    } cases[] = {
        {LEVEL_UNITS_GEO, EQ_TYPE_LINEAR, 10, 80, linear},      {LEVEL_UNITS_RAW, EQ_TYPE_LINEAR, 100, 800, linear},
        {LEVEL_UNITS_QUANTILE, EQ_TYPE_LINEAR, 10, 80, linear}, {LEVEL_UNITS_GEO, EQ_TYPE_LOG, 1, 100, log},
        {LEVEL_UNITS_RAW, EQ_TYPE_LOG, 10, 1000, log},          {LEVEL_UNITS_QUANTILE, EQ_TYPE_LOG, 1, 100, log},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("units " + std::to_string(c.units) + " scale " + std::to_string(c.eqType));
        FakeDataFile file(1, 1);
        Owner o;
        // o.mapping refers to the owner's fields, so setting and clamping them here is all that
        // the table build reads.
        o.file = &file;
        o.units = c.units;
        o.eqType = c.eqType;
        o.low = c.low;
        o.high = c.high;
        ClampLevels(o.eqType, o.low, o.high, o.units);
        // With both raw levels given as -1, the probes below show the table built from the owner's
        // levels and units.
        BuildLevelLut(o.mapping, -1, -1);
        ASSERT_EQ(o.table.size(), 65536u);
        ASSERT_EQ(o.centre, o.table.data() + 32768);
        for (const Probe& p : c.probes) EXPECT_EQ(o.At(p.raw), p.want) << "raw " << p.raw;
    }
}

TEST(BuildLevelLut, GivenRawLevelsAndEdges)
{
    FakeDataFile file(1, 1);
    Owner o;
    o.file = &file;

    // Equal raw levels: below and at the level the low index, above it the high index.
    BuildLevelLut(o.mapping, 100, 100);
    EXPECT_EQ(o.At(-32768), 0);
    EXPECT_EQ(o.At(99), 0);
    EXPECT_EQ(o.At(100), 0);
    EXPECT_EQ(o.At(101), 239);
    EXPECT_EQ(o.At(32767), 239);

    // Linear 0..1000.
    BuildLevelLut(o.mapping, 1000, 0);
    EXPECT_EQ(o.At(500), 119);
    EXPECT_EQ(o.At(1000), 239);
    EXPECT_EQ(o.At(1001), 239);

    // A raw low above the largest significant value leaves the gap between them at 0.
    file.m_nMax = 50;
    o.lowIndex = 10;
    o.highIndex = 20;
    BuildLevelLut(o.mapping, 200, 100);
    // Raw 49 is below the largest significant value 50 and takes low index 10. Raw 50 through 99
    // lie between it and the raw low 100 and stay 0. Raw 150 is halfway through 100..200 and gives
    // 15.
    EXPECT_EQ(o.At(49), 10);
    EXPECT_EQ(o.At(50), 0);
    EXPECT_EQ(o.At(99), 0);
    EXPECT_EQ(o.At(100), 10);
    EXPECT_EQ(o.At(150), 15);
    EXPECT_EQ(o.At(201), 20);

    // Logarithmic with a negative raw low: -5..0 take the low index; the mask code still wins.
    file.m_nMax = 1000;
    o.lowIndex = 7;
    o.highIndex = 239;
    o.eqType = EQ_TYPE_LOG;
    BuildLevelLut(o.mapping, 1000, -5);
    // Even -6, below the raw low -5, reads the low index 7.
    for (int r : {-6, -5, -1, 0}) EXPECT_EQ(o.At(r), 7) << r;
    EXPECT_EQ(o.At(-7), 248);
    EXPECT_EQ(o.At(10), 7 + 77);  // trunc(log10(10) * 232 / 3) = 77

    // Raw low above raw high: nothing is interpolated.
    o.eqType = EQ_TYPE_LINEAR;
    o.lowIndex = 0;
    // Raw high 100, raw low 300: values up to the high take the low index 0 and values above it
    // take 239, with no ramp between 101 and 300.
    BuildLevelLut(o.mapping, 100, 300);
    EXPECT_EQ(o.At(99), 0);
    EXPECT_EQ(o.At(100), 0);
    EXPECT_EQ(o.At(101), 239);
    EXPECT_EQ(o.At(301), 239);
}

TEST(BuildLevelLut, UncalibratedPhysicalLevelsFallBackInTheOwner)
{
    FakeDataFile file(1, 1);
    file.m_bCalibrated = false;
    Owner o;
    o.file = &file;
    o.units = LEVEL_UNITS_GEO;
    o.low = 12;
    o.high = 30;
    // BuildLevelLut writes the fallback back into the owner: physical levels 12 and 30 on an
    // uncalibrated file become the quantiles 5 and 80, which FakeDataFile places at raw 50 and
    // 800.
    BuildLevelLut(o.mapping);
    EXPECT_EQ(o.low, 5.0);
    EXPECT_EQ(o.high, 80.0);
    EXPECT_EQ(o.units, LEVEL_UNITS_QUANTILE);
    EXPECT_EQ(o.At(50), 0);     // the 5 % quantile
    EXPECT_EQ(o.At(800), 239);  // the 80 % quantile
}

TEST(BuildLevelLut, WithoutDataFileTheTableIsBlack)
{
    Owner o;
    o.lowIndex = 9;
    BuildLevelLut(o.mapping, 10, 0);
    ASSERT_EQ(o.table.size(), 65536u);
    // Without a file every entry is 0, not the low index 9.
    for (int r = -32768; r <= 32767; ++r) ASSERT_EQ(o.At(r), 0) << r;
}

// ---- Index raster ----------------------------------------------------------------------------------------

TEST(IndexRaster, RowsPaddedAndRemappedInPlace)
{
    // 5 x 3: rows of 8 bytes; the first stored row is the top one.
    FakeDataFile file(5, 3,
                      {0, 100, 200, 300, 400,        //
                       -7, 1000, 50, 32767, -32768,  //
                       400, 300, 200, 100, 0});
    // The expected values read levels 0..400 as raw values over indices 0..200: each two raw steps
    // make one index, so 100 gives 50 and 50 gives 25.
    Owner o;
    o.file = &file;
    o.low = 0;
    o.high = 400;
    o.lowIndex = 0;
    o.highIndex = 200;
    BuildLevelLut(o.mapping);
    ASSERT_TRUE(AllocateIndexRaster(o.mapping));
    // Each 5-byte row is padded to 8 bytes, so three rows take 24.
    ASSERT_EQ(o.raster.size(), 24u);
    // Second row: mask -7 gives 248, 1000 and 32767 clamp to 200, and -32768 clamps to 0.
    const std::uint8_t want[3][5] = {{0, 50, 100, 150, 200}, {248, 200, 25, 200, 0}, {200, 150, 100, 50, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(o.raster[r * 8 + c], want[r][c]) << r << "," << c;

    // A level change re-maps the same raster.
    const std::uint8_t* before = o.raster.data();
    o.highIndex = 100;
    BuildLevelLut(o.mapping);
    // The same buffer is rewritten from the file's samples, not from the old indices: raw 100 now
    // gives 25 and raw 400 gives 100, while the mask stays 248.
    ASSERT_TRUE(MapRasterToIndices(o.mapping));
    EXPECT_EQ(o.raster.data(), before);
    EXPECT_EQ(o.raster[1], 25);
    EXPECT_EQ(o.raster[8], 248);
    EXPECT_EQ(o.raster[16], 100);
}

TEST(IndexRaster, RefusesWhatDoesNotFit)
{
    FakeDataFile file(5, 3);
    Owner o;
    o.file = &file;
    EXPECT_FALSE(AllocateIndexRaster(o.mapping));  // no table yet
    EXPECT_TRUE(o.raster.empty());
    BuildLevelLut(o.mapping);
    o.raster.assign(15, 1);  // unpadded: the wrong size for this file
    // A raster of the wrong size is refused without touching any byte.
    EXPECT_FALSE(MapRasterToIndices(o.mapping));
    EXPECT_EQ(o.raster[0], 1);

    // A 0 x 0 file and a missing file are refused as well, even though a table exists.
    FakeDataFile empty(0, 0);
    o.file = &empty;
    EXPECT_FALSE(AllocateIndexRaster(o.mapping));
    o.file = nullptr;
    EXPECT_FALSE(AllocateIndexRaster(o.mapping));
}

TEST(GetRawValueAt, InsideAndOutside)
{
    // Samples are stored row by row, so (x, y) reads sample y * 3 + x. Outside the 3 x 2 grid, or
    // without a file, the result is 0, which is also a valid sample value.
    FakeDataFile file(3, 2, {1, 2, 3, 4, 5, -7});
    const struct {
        int x, y, want;
    } cases[] = {{0, 0, 1}, {2, 0, 3}, {0, 1, 4}, {2, 1, -7}, {3, 0, 0}, {0, 2, 0}, {-1, 0, 0}, {0, -1, 0}};
    for (const auto& c : cases) EXPECT_EQ(GetRawValueAt(&file, c.x, c.y), c.want) << c.x << "," << c.y;
    EXPECT_EQ(GetRawValueAt(nullptr, 0, 0), 0);
}

// ---- Station files: the readers' mask codes and calibration ---------------------------------------------

std::unique_ptr<CNOAADataFile> LoadStation(const STATION_FILE_SPEC& spec, std::vector<std::uint8_t>& bytes)
{
    // Builds the station file's bytes into the caller's vector, which the caller keeps beside the
    // returned file, then loads them through the reader for spec.kind. A file with no significant
    // pixels still counts as loaded.
    bytes = BuildStationFile(spec);
    std::unique_ptr<CNOAADataFile> file(CreateDataFile(spec.kind));
    const int result = file->LoadFromMemory(bytes.data(), bytes.size(), "fixture.dat");
    EXPECT_TRUE(result == DATA_FILE_OK || result == DATA_FILE_NO_SIGNIFICANT_PIXELS) << result;
    return file;
}

// Saves the process-wide mask colours on construction and restores them on destruction, so a test
// that changes them, even one that fails, hands the saved colours to the next test.
class MaskColorsGuard {
public:
    MaskColorsGuard() : m_saved(GetDataFileMaskColors()) {}
    ~MaskColorsGuard() { SetDataFileMaskColors(m_saved); }

private:
    DATA_FILE_MASK_COLORS m_saved;
};

TEST(StationFiles, OneChannelMaskCodes)
{
    MaskColorsGuard guard;
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.width = 12;
    spec.height = 1;
    spec.maxPixelValue = 1023;
    spec.samples = {500, -1, -2, -3, -4, -5, -7, -8, -9, -10, -100, -6};
    std::vector<std::uint8_t> bytes;
    auto file = LoadStation(spec, bytes);

    // Raw 500 over levels 0..1000 and indices 3..239 gives 3 + trunc(500 * 236 / 1000) = 121. A
    // colour n sends its codes to entry 240 + n, and a colour of -1 sends them to the low index 3.
    // The eighth colour also covers -100. Codes -9 and -10 keep 248 and 240 in every case, and -6
    // is never masked.
    const struct {
        const char* what;
        DATA_FILE_MASK_COLORS colors;
        std::uint8_t want[12];
    } cases[] = {
        {"default colours", DATA_FILE_MASK_COLORS{}, {121, 250, 251, 252, 242, 255, 248, 253, 248, 240, 248, 3}},
        {"masks switched off",
         DATA_FILE_MASK_COLORS{-1, -1, -1, -1, -1, -1, -1, -1, 9},
         {121, 3, 3, 3, 3, 3, 3, 3, 248, 240, 3, 3}},
        {"other colours",
         DATA_FILE_MASK_COLORS{0, 1, 2, 3, 4, 5, 6, 7, 9},
         {121, 240, 241, 242, 243, 244, 245, 246, 248, 240, 247, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetDataFileMaskColors(c.colors);
        CNOAADataFile* p = file.get();
        Owner o;
        o.file = p;
        o.low = 0;
        o.high = 1000;
        o.lowIndex = 3;
        o.highIndex = 239;
        o.units = LEVEL_UNITS_RAW;
        BuildLevelLut(o.mapping);
        ASSERT_TRUE(AllocateIndexRaster(o.mapping));
        for (int i = 0; i < 12; ++i) EXPECT_EQ(o.raster[i], c.want[i]) << "sample " << spec.samples[i];
    }
}

TEST(StationFiles, OneChannelPhysicalLevels)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_SWATH;
    spec.width = 4;
    spec.height = 1;
    spec.slope = 0.01;
    spec.offset = -50.0;  // raw 5000 is 0 degrees
    spec.maxPixelValue = 10000;
    spec.samples = {4000, 5000, 6000, 7000};
    std::vector<std::uint8_t> bytes;
    auto file = LoadStation(spec, bytes);
    Owner o;
    o.file = file.get();
    o.units = LEVEL_UNITS_GEO;
    o.low = -10.0;
    o.high = 10.0;
    BuildLevelLut(o.mapping);
    ASSERT_TRUE(AllocateIndexRaster(o.mapping));
    // A calibrated file keeps physical units.
    EXPECT_EQ(o.units, LEVEL_UNITS_GEO);
    // Raw 4000, 5000, 6000 and 7000 are -10, 0, 10 and 20 degrees; over -10..10 they give 0,
    // trunc(119.5) = 119, 239, and 239 again as 20 clamps.
    const std::uint8_t want[4] = {0, 119, 239, 239};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.raster[i], want[i]) << i;
}

TEST(StationFiles, UncalibratedFileShowsQuantiles)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.calibrated = false;
    spec.width = 20;
    spec.height = 1;
    spec.maxPixelValue = 100;
    for (int i = 0; i < 20; ++i) spec.samples.push_back(static_cast<std::int16_t>(i * 5));  // 0, 5, ... 95
    std::vector<std::uint8_t> bytes;
    auto file = LoadStation(spec, bytes);
    Owner o;
    o.file = file.get();
    o.units = LEVEL_UNITS_GEO;
    o.low = -10.0;
    o.high = 10.0;
    BuildLevelLut(o.mapping);
    // The reader's uncalibrated file falls back as FakeDataFile did: units become quantile and the
    // levels become 5 and 80.
    EXPECT_EQ(o.units, LEVEL_UNITS_QUANTILE);
    EXPECT_EQ(o.low, 5.0);
    EXPECT_EQ(o.high, 80.0);
    // Each value holds 5 %: the 5 % quantile is raw 0, the 80 % quantile raw 75.
    EXPECT_EQ(o.At(0), 0);
    EXPECT_EQ(o.At(75), 239);
    EXPECT_EQ(o.At(76), 239);
    EXPECT_EQ(o.At(74), 235);  // 74 / 75 * 239 = 235.8
}

TEST(StationFiles, OldProjectionZeroIsMasked)
{
    MaskColorsGuard guard;
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_OLD_PROJECTION;
    spec.width = 4;
    spec.height = 2;
    spec.samples = {0, 1, 128, 255, 0, 1, 128, 255};
    std::vector<std::uint8_t> bytes;
    auto file = LoadStation(spec, bytes);
    ASSERT_EQ(file->m_nMaxPixelValue, 255);
    // Raw 0 is masked in both rows with each colour, while the other samples map the same way
    // whatever the colour.
    for (int colour : {9, 3, -1}) {
        DATA_FILE_MASK_COLORS colors;
        colors.nOldProjMask = colour;
        SetDataFileMaskColors(colors);
        Owner o;
        o.file = file.get();
        o.low = 1;
        o.high = 255;
        BuildLevelLut(o.mapping);
        ASSERT_TRUE(AllocateIndexRaster(o.mapping));
        // Unlike the one-channel codes, -1 is taken as it stands: entry 239.
        const std::uint8_t mask = static_cast<std::uint8_t>(240 + colour);
        EXPECT_EQ(o.raster[0], mask) << colour;
        EXPECT_EQ(o.raster[4], mask) << colour;
        EXPECT_EQ(o.raster[1], 0);
        EXPECT_EQ(o.raster[2], 119);  // (128 - 1) / 254 * 239 = 119.5
        EXPECT_EQ(o.raster[3], 239);
    }
}

}  // namespace
