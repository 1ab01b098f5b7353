// Files written by the station-file writer read back with the header values, orientation, calibration,
// statistics and texts they were written with.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds the station file from the spec in memory, loads it under the given name and checks the
// load's return code. It returns the reader even when the code is an error, so tests can still
// inspect what a failed or partial load left in its fields.
template <class Reader>
std::unique_ptr<Reader> LoadSpec(const STATION_FILE_SPEC& spec, int expected = DATA_FILE_OK,
                                 const char* name = "test.dat")
{
    auto file = std::make_unique<Reader>();
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    EXPECT_EQ(file->LoadFromMemory(bytes.data(), bytes.size(), name), expected);
    return file;
}

// Copies the whole loaded raster as width times height samples. The width is cast to size_t first,
// so the product is computed in size_t and not in int.
std::vector<std::int16_t> Raster(const CBaseDataFile& f)
{
    return std::vector<std::int16_t>(f.m_pData, f.m_pData + static_cast<std::size_t>(f.m_nWidth) * f.m_nHeight);
}

// Sets only the kind, size and file-order samples. Every other field keeps the STATION_FILE_SPEC
// default, including the default date, time and satellite name the name tests rely on.
STATION_FILE_SPEC Samples(int kind, int w, int h, std::vector<std::int16_t> s)
{
    STATION_FILE_SPEC spec;
    spec.kind = kind;
    spec.width = w;
    spec.height = h;
    spec.samples = std::move(s);
    return spec;
}

TEST(OneChannelRead, Orientation)
{
    // File order a b c / d e f.
    const std::vector<std::int16_t> fileOrder = {1, 2, 3, 4, 5, 6};
    {
        // A projection file's rows are stored upside down. With two rows, file row 2 (4 5 6) comes
        // first and the pixels inside a row stay in order.
        auto f = LoadSpec<COneChannelDataFile>(Samples(DATA_KIND_PROJECTION, 3, 2, fileOrder));
        EXPECT_EQ(Raster(*f), (std::vector<std::int16_t>{4, 5, 6, 1, 2, 3}));  // southern file row first
    }
    {
        // A descending swath is kept exactly in file order.
        auto f = LoadSpec<COneChannelDataFile>(Samples(DATA_KIND_SWATH, 3, 2, fileOrder));
        EXPECT_EQ(Raster(*f), fileOrder);
        EXPECT_FALSE(f->IsAscending());
    }
    {
        STATION_FILE_SPEC spec = Samples(DATA_KIND_SWATH, 3, 2, fileOrder);
        spec.ascending = true;
        // An ascending swath is reversed as a whole, so the last file sample 6 becomes the first
        // raster sample.
        auto f = LoadSpec<COneChannelDataFile>(spec);
        EXPECT_EQ(Raster(*f), (std::vector<std::int16_t>{6, 5, 4, 3, 2, 1}));  // turned by 180 degrees
        EXPECT_TRUE(f->IsAscending());
    }
    {
        // Any ascending word other than 1 is a descending pass.
        STATION_FILE_SPEC spec = Samples(DATA_KIND_SWATH, 3, 2, fileOrder);
        // Only the word value 1 means ascending. Here 7 leaves the raster unturned and gives the
        // descending text.
        spec.ascendingWord = 7;
        auto f = LoadSpec<COneChannelDataFile>(spec);
        EXPECT_EQ(Raster(*f), fileOrder);
        std::string dir;
        f->GetPassDirectionText(dir);
        EXPECT_EQ(dir, "descending");
    }
}

TEST(OneChannelRead, HeaderValuesAndTexts)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_SWATH;
    spec.width = 5;
    spec.height = 3;
    spec.channel = 2;
    spec.maxPixelValue = 1000;
    spec.slope = 0.1;
    spec.offset = -5.0;
    spec.cloudFiltering = true;
    spec.landMask = true;
    spec.ascending = true;
    spec.satelliteName = "NOAA 18";
    spec.year = 2012;
    spec.dayOfYear = 60;
    // 12 h 34 min 56 s is 45296 s, or 45296000 ms, which GetTimeString below prints as 12:34:56.
    spec.dayTimeMs = (12 * 3600 + 34 * 60 + 56) * 1000;
    auto f = LoadSpec<COneChannelDataFile>(spec, DATA_FILE_OK, "/data/in/n18_0712.pro");
    EXPECT_EQ(f->m_nFormat, DATA_KIND_SWATH);
    EXPECT_EQ(f->m_nWidth, 5);
    EXPECT_EQ(f->m_nHeight, 3);
    EXPECT_EQ(f->m_nChannel, 2);
    EXPECT_EQ(f->m_nMaxPixelValue, 1000);
    // One-channel files count raw values from 0 up. The old projection reader below reports 1, so
    // its zeros are left out of the statistics.
    EXPECT_EQ(f->m_nMinValidValue, 0);
    EXPECT_TRUE(f->m_bCalibrated);
    EXPECT_FALSE(f->m_bAtmosphereCorrection);
    EXPECT_TRUE(f->m_bCloudFiltering);
    EXPECT_TRUE(f->m_bLandMask);
    EXPECT_DOUBLE_EQ(f->m_dSlope, 0.1);
    EXPECT_DOUBLE_EQ(f->m_dOffset, -5.0);
    EXPECT_EQ(f->m_szUnits, "%");
    EXPECT_EQ(f->m_szFileName, "/data/in/n18_0712.pro");

    std::string s;
    f->GetSatelliteName(s);
    EXPECT_EQ(s, "NOAA 18");
    f->GetFileTypeName(s);
    EXPECT_EQ(s, "unpacked AVHRR");
    f->GetPassDirectionText(s);
    EXPECT_EQ(s, "ascending");
    // Day 60 of the leap year 2012 is 29 February. Type 1 prints day.month.year, type 2 uses a
    // two-digit year, type 3 prints year-month-day, and each type uses the separator passed in.
    f->GetDateString(s, 1, '.');
    EXPECT_EQ(s, "29.02.2012");
    f->GetDateString(s, 2, '/');
    EXPECT_EQ(s, "29/02/12");
    f->GetDateString(s, 3, '-');
    EXPECT_EQ(s, "2012-02-29");
    // A date type outside 1 to 3 writes nothing, so the caller's string keeps its old text.
    s = "kept";
    f->GetDateString(s, 4, '-');
    EXPECT_EQ(s, "kept");
    f->GetTimeString(s, ':');
    EXPECT_EQ(s, "12:34:56");
    // The file-extension form drops the directory and turns the last dot into an underscore. The
    // date-time-satellite form puts date, time and satellite name in front of that, joined by
    // underscores.
    f->MakeOutputBaseName(s, NAME_FORMAT_FILE_EXT);
    EXPECT_EQ(s, "n18_0712_pro");
    f->MakeOutputBaseName(s, NAME_FORMAT_DATE_TIME_SAT);
    EXPECT_EQ(s, "2012-02-29_12-34-56_NOAA 18_n18_0712_pro");
}

TEST(OneChannelRead, ProjectionTextsUnitsAndGeometryFields)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.projection = 2;
    spec.channel = 4;
    spec.latSouth = 40.0;
    spec.lonWest = 20.0;
    spec.latExtent = 8.0;
    spec.lonExtent = 16.0;
    spec.dataTypeText = "SST";
    auto f = LoadSpec<COneChannelDataFile>(spec);
    // With no units text in the spec, channel 4 of this projection file reads back the two-byte
    // units string shown here.
    EXPECT_EQ(f->m_szUnits,
              "\xB0"
              "C");
    std::string s;
    f->GetFileTypeName(s);
    // The projection word picks the type name: 2 gives the equidistant text, 1 the Mercator text.
    // Any other value, such as 9 below, leaves the string untouched.
    EXPECT_EQ(s, "equidistant projection");
    f->GetPassDirectionText(s);
    // Projection files have no pass direction, so the direction text is three dashes.
    EXPECT_EQ(s, "---");
    const ONE_CHANNEL_HEADER h = f->Header();
    EXPECT_EQ(h.projection(), 2);
    EXPECT_FLOAT_EQ(h.latSouth(), 40.0f);
    EXPECT_FLOAT_EQ(h.lonExtent(), 16.0f);
    EXPECT_FLOAT_EQ(h.latStep(), 8.0f * 3600.0f / 8.0f);
    EXPECT_EQ(h.dataTypeText(), "SST");

    spec.projection = 1;
    spec.unitsText = "0123456789abcdefghijklmnopqrstuvwxyz";  // fills the field without a terminating NUL
    f = LoadSpec<COneChannelDataFile>(spec);
    // The reader takes at most the field's 21 bytes, so the 36-character text is cut after 'k'.
    EXPECT_EQ(f->m_szUnits, "0123456789abcdefghijk");
    f->GetFileTypeName(s);
    EXPECT_EQ(s, "mercator projection");

    spec.projection = 9;
    f = LoadSpec<COneChannelDataFile>(spec);
    s = "kept";
    f->GetFileTypeName(s);
    EXPECT_EQ(s, "kept");

    // An uncalibrated file has empty units. RawToPhysical then refuses to convert and leaves the
    // output at its earlier 7.0.
    spec.calibrated = false;
    f = LoadSpec<COneChannelDataFile>(spec);
    EXPECT_EQ(f->m_szUnits, "");
    double phys = 7.0;
    const std::int16_t raw = 3;
    EXPECT_EQ(f->RawToPhysical(&raw, &phys), CONVERT_NOT_CALIBRATED);
    EXPECT_EQ(phys, 7.0);
}

TEST(OneChannelRead, OrbitalElementsAndCorrectionsAreStoredWhereTheOrbitModelReadsThem)
{
    STATION_FILE_SPEC spec;
    spec.orbit.epochYear = 2012;
    spec.orbit.epochDay = 59.75;
    spec.orbit.meanMotion = 0.0627;
    spec.orbit.bstar = 1e-4;
    spec.orbit.inclination = 1.728;
    spec.orbit.raan = 0.5;
    spec.orbit.eccentricity = 0.0014;
    spec.orbit.argPerigee = 2.0;
    spec.orbit.meanAnomaly = 3.0;
    spec.satelliteId = 33591;
    spec.clockOffsetA = -120;
    spec.attitudeYaw = 0.001;
    // Each element is compared with EXPECT_EQ and no tolerance, so it must come back through the
    // header accessors bit for bit as written.
    auto f = LoadSpec<COneChannelDataFile>(spec);
    const ONE_CHANNEL_HEADER h = f->Header();
    EXPECT_EQ(h.satelliteId(), 33591);
    EXPECT_EQ(h.epochYear(), 2012);
    EXPECT_EQ(h.epochDay(), 59.75);
    EXPECT_EQ(h.meanMotion(), 0.0627);
    EXPECT_EQ(h.bstar(), 1e-4);
    EXPECT_EQ(h.inclination(), 1.728);
    EXPECT_EQ(h.raan(), 0.5);
    EXPECT_EQ(h.eccentricity(), 0.0014);
    EXPECT_EQ(h.argPerigee(), 2.0);
    EXPECT_EQ(h.meanAnomaly(), 3.0);
    EXPECT_EQ(h.clockOffsetA(), -120);
    EXPECT_EQ(h.attitudeYaw(), 0.001);
}

TEST(OneChannelRead, StatisticsHistogramAndCumulativePercent)
{
    // The last two samples are negative and are not counted, so only 1, 2, 2, 3 enter the
    // statistics. That gives mean 2 and mode 2, and a dispersion of (1 + 0 + 0 + 1) / (4 - 1) =
    // 2/3, since the divisor is one less than the count.
    STATION_FILE_SPEC spec = Samples(DATA_KIND_SWATH, 3, 2, {1, 2, 2, 3, -5, -32768});
    spec.maxPixelValue = 5;
    auto f = LoadSpec<COneChannelDataFile>(spec);
    EXPECT_EQ(f->m_nMin, 1);
    EXPECT_EQ(f->m_nMax, 3);
    EXPECT_DOUBLE_EQ(f->m_dMean, 2.0);
    EXPECT_DOUBLE_EQ(f->m_dMode, 2.0);
    EXPECT_DOUBLE_EQ(f->m_dDispersion, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(f->m_dDeviation, std::sqrt(2.0 / 3.0));
    EXPECT_EQ(f->m_pData[5], -32768);  // mask values are stored, not counted
    // The histogram has maxPixelValue + 1 = 6 bins. Cumulative percent is the share of counted
    // pixels at or below each value: 1 of 4 is 25, 3 of 4 is 75.
    const int hist[6] = {0, 1, 2, 1, 0, 0};
    const double cum[6] = {0, 25, 75, 100, 100, 100};
    for (int v = 0; v < 6; ++v) {
        EXPECT_EQ(f->m_pnHistogram[v], hist[v]) << v;
        EXPECT_NEAR(f->m_pdCumulativePercent[v], cum[v], 1e-9) << v;
    }
    // GetStatistics returns 0 when there were counted pixels. Its range is max minus min, here 3 -
    // 1 = 2.
    DATA_STATISTICS st;
    EXPECT_EQ(f->GetStatistics(st), 0);
    EXPECT_EQ(st.min, 1);
    EXPECT_EQ(st.max, 3);
    EXPECT_EQ(st.range, 2);
    EXPECT_DOUBLE_EQ(st.avg, 2.0);
    EXPECT_DOUBLE_EQ(st.mode, 2.0);
    EXPECT_DOUBLE_EQ(st.dispersion, 2.0 / 3.0);

    // Ties give the lower value as mode; one counted value has no spread.
    f = LoadSpec<COneChannelDataFile>(Samples(DATA_KIND_SWATH, 4, 1, {4, 4, 1, 1}));
    // Values 1 and 4 both occur twice, and the lower one, 1, is the mode.
    EXPECT_EQ(f->m_dMode, 1.0);
    f = LoadSpec<COneChannelDataFile>(Samples(DATA_KIND_SWATH, 2, 1, {9, -1}));
    // Only 9 is counted, so the count-less-one divisor would be zero. Dispersion and deviation are
    // reported as 0 instead.
    EXPECT_EQ(f->m_dDispersion, 0.0);
    EXPECT_EQ(f->m_dDeviation, 0.0);
}

TEST(OneChannelRead, NoSignificantPixels)
{
    STATION_FILE_SPEC spec;
    spec.pattern = PATTERN_MASK;
    spec.maskValue = -2;
    // When every pixel is a mask value, the load returns DATA_FILE_NO_SIGNIFICANT_PIXELS but the
    // raster is still there. Min becomes -1, max 0, and mean and mode -1.
    auto f = LoadSpec<COneChannelDataFile>(spec, DATA_FILE_NO_SIGNIFICANT_PIXELS);
    EXPECT_EQ(f->m_nMin, -1);
    EXPECT_EQ(f->m_nMax, 0);
    EXPECT_EQ(f->m_dMean, -1.0);
    EXPECT_EQ(f->m_dMode, -1.0);
    ASSERT_NE(f->m_pData, nullptr);
    EXPECT_EQ(f->m_pData[0], -2);
    for (int v = 0; v <= f->m_nMaxPixelValue; ++v) EXPECT_EQ(f->m_pdCumulativePercent[v], 0.0);
    DATA_STATISTICS st;
    // With no counted pixels, GetStatistics returns 1 and fills every figure with -1.
    EXPECT_EQ(f->GetStatistics(st), 1);
    for (double v : {st.min, st.max, st.avg, st.range, st.mode, st.dispersion, st.deviation}) EXPECT_EQ(v, -1.0);
}

TEST(OneChannelRead, PixelAboveMaxStopsAndMinimumIsAMaskValue)
{
    STATION_FILE_SPEC spec = Samples(DATA_KIND_SWATH, 2, 2, {0, 11, 3, 4});
    spec.maxPixelValue = 10;
    // A sample of 11 above the maximum of 10 makes the load fail with DATA_FILE_PIXEL_ABOVE_MAX.
    LoadSpec<COneChannelDataFile>(spec, DATA_FILE_PIXEL_ABOVE_MAX);
    spec.samples = {0, 10, -32768, 4};
    // A sample equal to the maximum is accepted, and 0 counts as a valid minimum while -32768 is
    // skipped.
    auto f = LoadSpec<COneChannelDataFile>(spec);
    EXPECT_EQ(f->m_nMin, 0);
    EXPECT_EQ(f->m_nMax, 10);
}

TEST(OneChannelRead, TimeTextInWholeMilliseconds)
{
    STATION_FILE_SPEC spec;
    // Only the header bytes are copied into m_Header for each case, with no raster load, because
    // the time text is read from the header alone.
    COneChannelDataFile f;
    // Steps through the day 7 s at a time. Each hour, minute and second field is checked against
    // plain integer division of the second count.
    for (std::uint32_t sec = 0; sec < 86400; sec += 7) {
        spec.dayTimeMs = sec * 1000;
        const std::vector<std::uint8_t> hdr = BuildStationHeader(spec);
        std::copy(hdr.begin(), hdr.end(), f.m_Header);
        std::string s;
        f.GetTimeString(s, ':');
        char want[16];
        std::snprintf(want, sizeof want, "%02u:%02u:%02u", sec / 3600, sec / 60 % 60, sec % 60);
        ASSERT_EQ(s, want);
    }
    spec.dayTimeMs = 3600000;
    std::vector<std::uint8_t> hdr = BuildStationHeader(spec);
    std::copy(hdr.begin(), hdr.end(), f.m_Header);
    std::string s;
    f.GetTimeString(s, ':');
    EXPECT_EQ(s, "01:00:00");
    // 45296999 ms is 45296.999 s. The time text uses the whole 45296 s and does not round up to
    // 12:34:57.
    spec.dayTimeMs = 45296999;  // fractions of a second are dropped
    hdr = BuildStationHeader(spec);
    std::copy(hdr.begin(), hdr.end(), f.m_Header);
    f.GetTimeString(s, '-');
    EXPECT_EQ(s, "12-34-56");
}

TEST(OneChannelRead, SatelliteNameField)
{
    struct Case {
        const char bytes[12];
        const char* name;
    };
    const Case cases[] = {
        {{'N', 'O', 'A', 'A', ' ', '1', '8', ' ', ' ', ' ', ' ', ' '}, "NOAA 18"},
        {{'N', 'O', 'A', 'A', 0, '1', '8', 0, 0, 0, 0, 0}, "NOAA 18"},
        {{'M', 'E', 'T', 'O', 'P', '-', 'A', 'B', 'C', 'D', 'E', 'F'}, "METOP-ABCDEF"},  // no NUL at all
        {{'A', 0, 'B', ' ', 0, 0, 0, 0, 0, 0, 0, 0}, "A"},
    };
    COneChannelDataFile f;
    for (const Case& c : cases) {
        // The name field is the 12 bytes starting at header offset 1. The four cases fix how
        // trailing spaces, NULs and a field with no NUL at all are read.
        std::memcpy(f.m_Header + 1, c.bytes, 12);
        f.m_Header[13] = 'X';  // the byte after the field is never part of the name
        std::string s;
        f.GetSatelliteName(s);
        EXPECT_EQ(s, c.name);
    }
}

TEST(OneChannelRead, DateTextsAndOutOfRangeDays)
{
    struct Case {
        int year, dayOfYear;
        const char* type1;
        const char* type2;
        const char* type3;
    };
    const Case cases[] = {
        {2011, 60, "01.03.2011", "01.03.11", "2011-03-01"},
        {2012, 1, "01.01.2012", "01.01.12", "2012-01-01"},
        {2012, 366, "31.12.2012", "31.12.12", "2012-12-31"},
        {5, 32, "01.02.2005", "01.02.05", "2005-02-01"},
        {85, 32, "01.02.1985", "01.02.85", "1985-02-01"},
        {1900, 1, "01.01.1900", "01.01.1900", "1900-01-01"},
        // Days outside the year stay inside it.
        {2011, 0, "01.01.2011", "01.01.11", "2011-01-01"},
        {2011, 400, "31.12.2011", "31.12.11", "2011-12-31"},
        {2011, 65535, "31.12.2011", "31.12.11", "2011-12-31"},
    };
    COneChannelDataFile f;
    for (const Case& c : cases) {
        STATION_FILE_SPEC spec;
        // Two-digit years are widened by the reader: 5 gives 2005 and 85 gives 1985. A four-digit
        // year such as 1900 stays four digits even in the short type-2 text.
        spec.year = c.year;
        // Day 0 is read as 1 January. Days past the year's end, 400 and 65535, are read as 31
        // December. In the non-leap 2011, day 60 is 1 March.
        spec.dayOfYear = c.dayOfYear;
        const std::vector<std::uint8_t> hdr = BuildStationHeader(spec);
        std::copy(hdr.begin(), hdr.end(), f.m_Header);
        std::string s;
        f.GetDateString(s, 1, '.');
        EXPECT_EQ(s, c.type1);
        f.GetDateString(s, 2, '.');
        EXPECT_EQ(s, c.type2);
        f.GetDateString(s, 3, '-');
        EXPECT_EQ(s, c.type3);
    }
}

TEST(DataFileCalibration, RawAndPhysical)
{
    STATION_FILE_SPEC spec;
    spec.maxPixelValue = 1000;
    spec.slope = 0.5;
    spec.offset = -10.0;
    auto f = LoadSpec<COneChannelDataFile>(spec);
    double phys = 0;
    std::int16_t raw = 40;
    // Physical is raw times slope plus offset: 40 * 0.5 - 10 = 10.
    EXPECT_EQ(f->RawToPhysical(&raw, &phys), CONVERT_OK);
    EXPECT_DOUBLE_EQ(phys, 10.0);
    raw = -3;
    // A raw value below 0 is out of range, yet the value is still converted and written: -3 * 0.5
    // - 10 = -11.5.
    EXPECT_EQ(f->RawToPhysical(&raw, &phys), CONVERT_OUT_OF_RANGE);
    EXPECT_DOUBLE_EQ(phys, -11.5);
    // The double overload checks the same range, and 1001 is above the maximum of 1000.
    double rawd = 1001;
    EXPECT_EQ(f->RawToPhysical(&rawd, &phys), CONVERT_OUT_OF_RANGE);

    struct Case {
        double physical;
        std::int16_t raw;
        int result;
    };
    const Case cases[] = {
        {10.0, 40, CONVERT_OK},
        {10.25, 41, CONVERT_OK},             // 40.5 rounds away from zero
        {-10.25, -1, CONVERT_OUT_OF_RANGE},  // -0.5 rounds to -1
        {-10.2, 0, CONVERT_OK},              // 0.4 rounds to 0
        {490.0, 1000, CONVERT_OK},
        {490.5, 1001, CONVERT_OUT_OF_RANGE},
        {1e12, 32767, CONVERT_OUT_OF_RANGE},
        {-1e12, -32768, CONVERT_OUT_OF_RANGE},
    };
    for (const Case& c : cases) {
        // The output starts at 12345, so each case shows that a raw value was written even when
        // the result is out of range.
        std::int16_t out = 12345;
        EXPECT_EQ(f->PhysicalToRaw(&c.physical, &out), c.result) << c.physical;
        EXPECT_EQ(out, c.raw) << c.physical;
    }
    const double nan = std::nan("");
    std::int16_t out = 5;
    // NaN has no raw value and is reported as out of range.
    EXPECT_EQ(f->PhysicalToRaw(&nan, &out), CONVERT_OUT_OF_RANGE);

    spec.calibrated = false;
    f = LoadSpec<COneChannelDataFile>(spec);
    out = 5;
    const double p = 1.0;
    // Without calibration, PhysicalToRaw refuses and leaves the output at 5.
    EXPECT_EQ(f->PhysicalToRaw(&p, &out), CONVERT_NOT_CALIBRATED);
    EXPECT_EQ(out, 5);
}

TEST(DataFileColors, MaskCodesOfOneChannelFiles)
{
    COneChannelDataFile f;
    DATA_FILE_MASK_COLORS colors;  // the defaults
    // The mask colours are a global setting shared by every reader. The test installs the defaults
    // first and restores them at the end, so other tests are not affected.
    SetDataFileMaskColors(colors);
    const std::pair<int, int> defaults[] = {{-1, 250}, {-2, 251}, {-3, 252}, {-4, 242},  {-5, 255},
                                            {-7, 248}, {-8, 253}, {-9, 248}, {-10, 240}, {-100, 248},
                                            {-6, 77},  {-11, 77}, {0, 77},   {500, 77}};
    // Each mask code has its own palette entry. Codes with no entry, and non-negative values, get
    // the caller's default, 77 here.
    for (auto [raw, index] : defaults) EXPECT_EQ(f.GetColorIndex(static_cast<std::int16_t>(raw), 77), index) << raw;

    colors.nLandMask = -1;
    colors.nSeaMask = 0;
    colors.nTimingError = 16;  // no such colour: the setting's default
    colors.nOutOfProj = -2;
    colors.nMODISMask = 1000;
    SetDataFileMaskColors(colors);
    EXPECT_EQ(f.GetColorIndex(-7, 77), 77);
    // A setting of 0 gives entry 240 for -8, where the default gave 253.
    EXPECT_EQ(f.GetColorIndex(-8, 77), 240);
    EXPECT_EQ(f.GetColorIndex(-1, 77), 250);
    EXPECT_EQ(f.GetColorIndex(-2, 77), 251);
    EXPECT_EQ(f.GetColorIndex(-100, 77), 248);
    EXPECT_EQ(f.GetColorIndex(-9, 77), 248);  // fixed whatever the settings
    EXPECT_EQ(f.GetColorIndex(-10, 77), 240);
    SetDataFileMaskColors(DATA_FILE_MASK_COLORS());
}

TEST(DataFileColors, OldProjectionMask)
{
    COldNOAAProj f;
    DATA_FILE_MASK_COLORS colors;
    SetDataFileMaskColors(colors);
    // For the old projection reader raw 0 is the mask and gets entry 249 by default. Any other raw
    // value gets the caller's default.
    EXPECT_EQ(f.GetColorIndex(0, 77), 249);
    EXPECT_EQ(f.GetColorIndex(1, 77), 77);
    colors.nOldProjMask = -1;  // taken as it stands: entry 239
    SetDataFileMaskColors(colors);
    EXPECT_EQ(f.GetColorIndex(0, 77), 239);
    colors.nOldProjMask = 15;
    SetDataFileMaskColors(colors);
    // Settings map to 240 plus the setting, so 15 gives 255. Settings of 16 and -100 fall back to
    // entry 249.
    EXPECT_EQ(f.GetColorIndex(0, 77), 255);
    colors.nOldProjMask = 16;
    SetDataFileMaskColors(colors);
    EXPECT_EQ(f.GetColorIndex(0, 77), 249);
    colors.nOldProjMask = -100;
    SetDataFileMaskColors(colors);
    EXPECT_EQ(f.GetColorIndex(0, 77), 249);
    SetDataFileMaskColors(DATA_FILE_MASK_COLORS());
}

TEST(OldProjectionRead, HeaderRasterAndStatistics)
{
    // Old projection rasters hold 0 to 255 and are not flipped, unlike one-channel projection
    // files.
    STATION_FILE_SPEC spec = Samples(DATA_KIND_OLD_PROJECTION, 3, 2, {0, 10, 20, 20, 0, 255});
    spec.channel = 4;
    spec.calibrationKind = 2;
    spec.offset = 0.0;
    spec.slope = 0.5;
    spec.year = 2005;
    spec.dayOfYear = 32;
    spec.dayTimeMs = (1 * 3600 + 2 * 60 + 3) * 1000;
    spec.oldSatelliteNumber = 18;
    spec.typeOfFile = 7;
    auto f = LoadSpec<COldNOAAProj>(spec, DATA_FILE_OK, "dir.v2/a.pro");
    EXPECT_EQ(f->m_nFormat, DATA_KIND_OLD_PROJECTION);
    EXPECT_EQ(f->m_nWidth, 3);
    EXPECT_EQ(f->m_nHeight, 2);
    EXPECT_EQ(f->m_nChannel, 4);
    EXPECT_EQ(f->m_nMinValidValue, 1);
    EXPECT_EQ(f->m_nMaxPixelValue, 255);
    EXPECT_EQ(Raster(*f), (std::vector<std::int16_t>{0, 10, 20, 20, 0, 255}));  // north row first
    // The minimum valid value is 1, so the two zeros are skipped. The counted values 10, 20, 20
    // and 255 give mean 305/4 and mode 20.
    EXPECT_EQ(f->m_nMin, 10);
    EXPECT_EQ(f->m_nMax, 255);
    EXPECT_DOUBLE_EQ(f->m_dMean, 305.0 / 4);
    EXPECT_EQ(f->m_dMode, 20);
    EXPECT_EQ(f->m_pnHistogram[0], 0);
    EXPECT_EQ(f->m_pnHistogram[20], 2);
    // Values up to 19 hold 1 of the 4 counted pixels, which is 25 percent.
    EXPECT_NEAR(f->m_pdCumulativePercent[19], 25.0, 1e-9);
    EXPECT_NEAR(f->m_pdCumulativePercent[255], 100.0, 1e-9);

    EXPECT_FALSE(f->m_bPrcFile);
    EXPECT_EQ(f->m_szUnits,
              "\xB0"
              "C (r)");
    double phys = 0;
    std::int16_t raw = 200;
    EXPECT_EQ(f->RawToPhysical(&raw, &phys), CONVERT_OK);
    // With calibration kind 2, raw 200 gives 200 * 0.5 + 0 = 100, less 273.15, which is -173.15.
    EXPECT_NEAR(phys, -173.15, 1e-9);
    raw = 0;
    EXPECT_EQ(f->RawToPhysical(&raw, &phys), CONVERT_OK);
    const double big = 1e12;
    EXPECT_EQ(f->PhysicalToRaw(&big, &raw), CONVERT_OUT_OF_RANGE);
    // Clamping to 32767 holds for this reader too.
    EXPECT_EQ(raw, 32767);

    std::string s;
    f->GetSatelliteName(s);
    EXPECT_EQ(s, "NOAA 18");
    f->GetFileTypeName(s);
    EXPECT_EQ(s, "old format equidistant projection");
    f->GetDateString(s, 1, '.');
    EXPECT_EQ(s, "01.02.2005");
    f->GetDateString(s, 2, '.');
    EXPECT_EQ(s, "01.02.05");
    f->GetDateString(s, 3, '-');
    EXPECT_EQ(s, "2005-02-01");
    f->GetTimeString(s, ':');
    EXPECT_EQ(s, "01:02:03");
    f->MakeOutputBaseName(s, NAME_FORMAT_DATE_TIME_SAT);
    // The directory "dir.v2" has a dot, but only the dot of the file name "a.pro" becomes an
    // underscore.
    EXPECT_EQ(s, "2005-02-01_01-02-03_NOAA 18_a_pro");
}

TEST(OldProjectionRead, UnitsByCalibrationKindAndExtension)
{
    struct Case {
        int kind;
        const char* name;
        bool calibrated;
        const char* units;
        double physicalOf200;
    };
    // The name ending ".prc", in either case, drops the " (r)" suffix from kind-2 units. Kind 3
    // gives percent with no 273.15 shift. Kinds 0, 1 and 4 are uncalibrated. A bare name "prc"
    // with no dot is read like ".pro".
    const Case cases[] = {
        {2, "a.PRC", true,
         "\xB0"
         "C",
         -173.15},
        {2, "a.prc", true,
         "\xB0"
         "C",
         -173.15},
        {2, "a.pro", true,
         "\xB0"
         "C (r)",
         -173.15},
        {3, "a.PRC", true, "%", 100.0},
        {3, "a.pro", true, "%", 100.0},
        {1, "a.pro", false, "", 0},
        {0, "a.pro", false, "", 0},
        {4, "a.prc", false, "", 0},
        {2, "prc", true,
         "\xB0"
         "C (r)",
         -173.15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        STATION_FILE_SPEC spec;
        spec.kind = DATA_KIND_OLD_PROJECTION;
        spec.calibrationKind = c.kind;
        spec.offset = 0.0;
        spec.slope = 0.5;
        auto f = LoadSpec<COldNOAAProj>(spec, DATA_FILE_OK, c.name);
        EXPECT_EQ(f->m_bCalibrated, c.calibrated);
        EXPECT_EQ(f->m_szUnits, c.units);
        double phys = 0;
        const std::int16_t raw = 200;
        EXPECT_EQ(f->RawToPhysical(&raw, &phys), c.calibrated ? CONVERT_OK : CONVERT_NOT_CALIBRATED);
        if (c.calibrated) {
            EXPECT_NEAR(phys, c.physicalOf200, 1e-9);
        }
    }
}

TEST(OldProjectionRead, SatelliteFamiliesAndYears)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_OLD_PROJECTION;
    spec.oldSatelliteNumber = 5;
    COldNOAAProj f;
    std::string s;
    // The family value picks the name prefix: 0 gives NOAA, 1 gives GMS, and any other value gives
    // "unknown" with no number.
    for (auto [family, name] : {std::pair<int, const char*>{0, "NOAA 5"}, {1, "GMS 5"}, {2, "unknown"}}) {
        spec.oldSatelliteFamily = family;
        const std::vector<std::uint8_t> hdr = BuildStationHeader(spec);
        std::copy(hdr.begin(), hdr.end(), f.m_Header);
        f.GetSatelliteName(s);
        EXPECT_EQ(s, name);
    }
    f.m_Header[3] = 0xFF;  // bits 1-6 only
    spec.oldSatelliteFamily = 0;
    // Header byte 52 is set directly to family 0, because the header is not rebuilt after
    // spec.oldSatelliteFamily changes. Byte 3 at 0xFF then yields 63, the largest six-bit number.
    f.m_Header[52] = 0;
    f.GetSatelliteName(s);
    EXPECT_EQ(s, "NOAA 63");
    // Header byte 2 holds the two-digit year: 85 is read as 1985 and 5 as 2005.
    f.m_Header[2] = 85;
    f.GetDateString(s, 3, '-');
    EXPECT_EQ(s.substr(0, 4), "1985");
    f.m_Header[2] = 5;
    f.GetDateString(s, 3, '-');
    EXPECT_EQ(s.substr(0, 4), "2005");
}

TEST(OldProjectionRead, AllZeroIsNoSignificantPixels)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_OLD_PROJECTION;
    spec.pattern = PATTERN_MASK;
    // An all-zero old projection has no pixel at or above its minimum valid value of 1. Its zeros
    // then take the old projection mask colour 249.
    auto f = LoadSpec<COldNOAAProj>(spec, DATA_FILE_NO_SIGNIFICANT_PIXELS);
    EXPECT_EQ(f->m_nMin, -1);
    EXPECT_EQ(f->m_nMax, 0);
    EXPECT_EQ(f->GetColorIndex(f->m_pData[0], 3), 249);
}

TEST(DataFileLoad, ProgressReports)
{
    // The vector is static so the captureless lambda can reach it. Only a lambda without captures
    // converts to a plain function pointer.
    static std::vector<std::string> reports;
    reports.clear();
    auto collect = [](const char* text) { reports.push_back(text); };
    STATION_FILE_SPEC spec;
    spec.height = 2;
    COneChannelDataFile one;
    one.m_pfnProgress = collect;
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    ASSERT_EQ(one.LoadFromMemory(bytes.data(), bytes.size(), "p"), DATA_FILE_OK);
    // A two-row one-channel file reports progress only once, at 50 percent.
    EXPECT_EQ(reports, (std::vector<std::string>{"Load Data: 50%"}));

    reports.clear();
    spec.kind = DATA_KIND_OLD_PROJECTION;
    spec.height = 4;
    COldNOAAProj old;
    old.m_pfnProgress = collect;
    const std::vector<std::uint8_t> oldBytes = BuildStationFile(spec);
    ASSERT_EQ(old.LoadFromMemory(oldBytes.data(), oldBytes.size(), "p"), DATA_FILE_OK);
    // The four-row old projection file reports after every row, in 25-percent steps.
    EXPECT_EQ(reports,
              (std::vector<std::string>{"Load Data: 25%", "Load Data: 50%", "Load Data: 75%", "Load Data: 100%"}));
}

TEST(DataFileLoad, FileAndMemoryAgree)
{
    testsupport::TempDir dir;
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.width = 37;
    spec.height = 11;
    const std::string path = dir.File("n19.pro");
    ASSERT_TRUE(WriteStationFile(path, spec));
    COneChannelDataFile a, b;
    // Loading from the path and loading the same bytes from memory must give the same raster and
    // mean. Both record the path as the file name.
    ASSERT_EQ(a.Load(path.c_str()), DATA_FILE_OK);
    const std::vector<std::uint8_t> bytes = testsupport::ReadFile(path);
    ASSERT_EQ(b.LoadFromMemory(bytes.data(), bytes.size(), path.c_str()), DATA_FILE_OK);
    EXPECT_EQ(Raster(a), Raster(b));
    EXPECT_EQ(a.m_dMean, b.m_dMean);
    EXPECT_EQ(a.m_szFileName, path);
    a.FreeData();
    // After FreeData the raster pointer is null, and a second call finds nothing left to free.
    a.FreeData();  // harmless twice
    EXPECT_EQ(a.m_pData, nullptr);
}

TEST(DataFileNames, OutputBaseNames)
{
    struct Case {
        const char* path;
        const char* fileExt;
    };
    const Case cases[] = {
        {"n18_0712.pro", "n18_0712_pro"},
        {"/a/b.c/x", "x_"},
        {"/a/b/x.tar.gz", "x.tar_gz"},
        {"x.", "x_"},
    };
    STATION_FILE_SPEC spec;
    // In the date-time-satellite form, slashes and backslashes in the satellite name become
    // dashes.
    spec.satelliteName = "FY-3/A\\B";
    for (const Case& c : cases) {
        auto f = LoadSpec<COneChannelDataFile>(spec, DATA_FILE_OK, c.path);
        std::string s;
        EXPECT_EQ(f->MakeOutputBaseName(s, NAME_FORMAT_FILE_EXT), 0);
        EXPECT_EQ(s, c.fileExt);
        // A form outside the list is the default one, never an empty name every file of a folder would share.
        for (int outside : {2, 99, -1}) {
            s = "replaced";
            EXPECT_EQ(f->MakeOutputBaseName(s, outside), 0);
            EXPECT_EQ(s, c.fileExt) << outside;
        }
    }
    auto f = LoadSpec<COneChannelDataFile>(spec, DATA_FILE_OK, "q.pro");
    std::string s;
    f->MakeOutputBaseName(s, NAME_FORMAT_DATE_TIME_SAT);
    EXPECT_EQ(s, "2012-02-29_12-34-56_FY-3-A-B_q_pro");
    COneChannelDataFile empty;
    s = "kept";
    // A reader with nothing loaded returns 1 and leaves the string as it was.
    EXPECT_EQ(empty.MakeOutputBaseName(s, NAME_FORMAT_FILE_EXT), 1);
    EXPECT_EQ(s, "kept");
}

}  // namespace

namespace {

std::string NumberedText(int id) { return "text" + std::to_string(id); }

TEST(DataFileTexts, ComeFromTheInstalledLookup)
{
    // The installed lookup replaces every built-in text. Here each text becomes "text" plus the
    // number the reader asks for.
    SetDataFileTextLookup(NumberedText);
    STATION_FILE_SPEC spec;
    auto f = LoadSpec<COneChannelDataFile>(spec);
    std::string s;
    f->GetFileTypeName(s);
    EXPECT_EQ(s, "text148");
    f->GetPassDirectionText(s);
    EXPECT_EQ(s, "text151");
    spec.kind = DATA_KIND_OLD_PROJECTION;
    // Family 9 has no built-in name, so the reader asks the lookup for its "unknown" text, number
    // 144.
    spec.oldSatelliteFamily = 9;
    auto o = LoadSpec<COldNOAAProj>(spec);
    o->GetSatelliteName(s);
    EXPECT_EQ(s, "text144");
    o->GetFileTypeName(s);
    EXPECT_EQ(s, "text145");
    // Removing the lookup brings back the built-in texts, so later tests see them again.
    SetDataFileTextLookup(nullptr);
    o->GetFileTypeName(s);
    EXPECT_EQ(s, "old format mercator projection");
}

}  // namespace
