// The texts of the file information and statistics dialogs, built from files written by the station writer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "app/InfoDlgModel.h"
#include "app/StatisticsDlgModel.h"
#include "platform/Resources.h"
#include "satdata/DataFile.h"
#include "satdata/StationFileWriter.h"

namespace {

// The file is built in memory by the station writer and loaded as the spec's kind. EXPECT rather
// than ASSERT means a failed load still returns the file object to the caller.
std::unique_ptr<CNOAADataFile> Loaded(const STATION_FILE_SPEC& spec)
{
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    std::unique_ptr<CNOAADataFile> file(CreateDataFile(spec.kind));
    EXPECT_EQ(file->LoadFromMemory(bytes.data(), bytes.size(), "f.dat"), DATA_FILE_OK);
    return file;
}

struct FileInfoFixture : testing::Test {
    // The dialog ids and any resource texts come from the built-in resources.
    void SetUp() override { pelisk::UseBuiltInResources(); }
};

TEST_F(FileInfoFixture, OldProjectionTextsByProjectionAndHemisphere)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_OLD_PROJECTION;
    spec.width = 40;
    spec.height = 20;
    spec.pixelSize = 0.05;
    spec.lonWest = 0.0;  // exactly 0: west; the southern edge at exactly 0: south
    spec.latSouth = 0.0;
    spec.lonExtent = 2.0;
    spec.latExtent = 1.0;
    spec.calibrationKind = 2;
    auto file = Loaded(spec);
    // Texts are looked up by control id within the dialog the file kind selects.
    FILE_INFO_TEXTS t = BuildFileInfoTexts(*file);
    EXPECT_EQ(t.dialogId, IDD_OLD_PROJ_INFO);
    // A 0.05° step is shown as 3 arcminutes followed by a distance in km.
    EXPECT_EQ(t.Text(1036), "0\u00B003'00\" (5.56km)");
    EXPECT_EQ(t.Text(1041), "0\u00B000'00\"W");
    EXPECT_EQ(t.Text(1040), "2\u00B000'00\"E");
    EXPECT_EQ(t.Text(1039), "0\u00B000'00\"S");
    EXPECT_EQ(t.Text(1038), "1\u00B000'00\"N");
    EXPECT_EQ(t.Text(1037), "brightness temperature");
    EXPECT_EQ(t.Text(1031), "40");
    EXPECT_EQ(t.Text(1032), "20");
    EXPECT_EQ(t.Text(1021), "NOAA 19");
    EXPECT_EQ(t.Text(1020).size(), 10u);  // dd.mm.yyyy

    spec.typeOfFile = 7;  // equidistant: the step is no distance
    spec.calibrationKind = 9;
    file = Loaded(spec);
    t = BuildFileInfoTexts(*file);
    // Calibration kind 9 has no name, so its text is empty, while kind 2 gave "brightness
    // temperature".
    EXPECT_EQ(t.Text(1036), "0\u00B003'00\"");
    EXPECT_EQ(t.Text(1037), "");
}

TEST_F(FileInfoFixture, ProjectionAndSwathTexts)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.width = 30;
    spec.height = 10;
    spec.lonWest = -3.25;
    spec.latSouth = 50.0;
    spec.lonExtent = 6.5;
    spec.latExtent = 4.0;
    spec.lonStep = 180.0;
    spec.latStep = 180.0;
    spec.unitsText =
        "\xB0"
        "C";
    spec.cloudFiltering = true;
    auto file = Loaded(spec);
    FILE_INFO_TEXTS t = BuildFileInfoTexts(*file);
    EXPECT_EQ(t.dialogId, IDD_PROJ_INFO);
    EXPECT_EQ(t.Text(1024), "180.00sec");  // the longitude step alone
    EXPECT_EQ(t.Text(1026), "3\u00B015'00\"W");
    EXPECT_EQ(t.Text(1023), "50\u00B000'00\"N");
    // Extents are plain decimal degrees with two decimals, unlike the edges, which use
    // degrees-minutes-seconds.
    EXPECT_EQ(t.Text(1027), "6.50\u00B0");
    EXPECT_EQ(t.Text(1025), "4.00\u00B0");
    // The Latin-1 degree byte of the units text is shown as the Unicode degree sign.
    EXPECT_EQ(t.Text(1034), "\u00B0C");
    EXPECT_EQ(t.Text(1017), "yes");
    EXPECT_EQ(t.Text(1028), "yes");
    EXPECT_EQ(t.Text(1029), "no");
    EXPECT_EQ(t.Text(1035), "");  // a projection has no pass direction

    spec.kind = DATA_KIND_SWATH;
    spec.calibrated = false;
    spec.ascending = true;
    file = Loaded(spec);
    t = BuildFileInfoTexts(*file);
    // The swath kind chooses its own dialog and shows the pass direction. It has no step text.
    EXPECT_EQ(t.dialogId, IDD_AVH_INFO);
    EXPECT_EQ(t.Text(1017), "no");
    EXPECT_EQ(t.Text(1035), "ascending");
    EXPECT_EQ(t.Text(1024), "");
}

TEST(FileInfoTexts, PositionsThatAreNotFiniteShowDashes)
{
    EXPECT_EQ(DmsText(std::nan(""), "E", "W"), "---");
    EXPECT_EQ(DmsText(INFINITY, "N", "S"), "---");
    // A negative value is shown by its magnitude with the second suffix: −0.5 gives 0°30'00"W.
    EXPECT_EQ(DmsText(-0.5, "E", "W"), "0\u00B030'00\"W");
}

TEST_F(FileInfoFixture, StatisticsTextsOfBothColumns)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.slope = 0.1;
    spec.offset = -273.15;
    spec.unitsText =
        "\xB0"
        "C";
    auto file = Loaded(spec);
    DATA_STATISTICS r;
    r.kind = REGION_WHOLE_FILE;
    r.min = 90;
    r.max = 112.5;
    r.avg = 100;
    r.range = 22.5;
    r.mode = 3;
    r.dispersion = 4;
    r.deviation = 2;
    STATISTICS_TEXTS t = BuildStatisticsTexts(*file, r);
    EXPECT_EQ(t.dialogId, IDD_CAL_STATISTICS);
    EXPECT_EQ(t.caption, "File Statistics");
    EXPECT_EQ(t.raw.maximum, "112.5");
    EXPECT_EQ(t.raw.mode, "3");
    // Physical values are raw·0.1 − 273.15. The average 100 gives −263.150 (three decimals) and
    // the minimum 90 gives −264.15 (two).
    EXPECT_EQ(t.physical.average, "-263.150 \u00B0C");
    EXPECT_EQ(t.physical.minimum, "-264.15 \u00B0C");
    // Spreads use the slope only: range 22.5·0.1 = 2.25, dispersion 4·0.01 = 0.040 in squared
    // units, and deviation 2·0.1 = 0.200.
    EXPECT_EQ(t.physical.range, "2.25 \u00B0C");
    EXPECT_EQ(t.physical.dispersion, "0.040 (\u00B0C)^2");
    EXPECT_EQ(t.physical.deviation, "0.200 \u00B0C");

    // Negative spreads and a minimum outside the raw range have no texts; the raw number still shows.
    r.kind = REGION_RECTANGLE;
    r.dispersion = -1;
    r.deviation = -1;
    r.min = -5;
    t = BuildStatisticsTexts(*file, r);
    // The caption follows the region kind.
    EXPECT_EQ(t.caption, "Region Statistics");
    EXPECT_EQ(t.raw.dispersion, "---");
    EXPECT_EQ(t.raw.deviation, "---");
    EXPECT_EQ(t.physical.dispersion, "---");
    EXPECT_EQ(t.physical.deviation, "---");
    EXPECT_EQ(t.raw.minimum, "-5");
    // With the minimum at −5 there is no physical minimum, and no physical range either.
    EXPECT_EQ(t.physical.minimum, "---");
    EXPECT_EQ(t.physical.range, "---");

    spec.calibrated = false;
    file = Loaded(spec);
    t = BuildStatisticsTexts(*file, r);
    // An uncalibrated file uses the dialog without a physical column and leaves those texts empty.
    EXPECT_EQ(t.dialogId, IDD_STATISTICS);
    EXPECT_TRUE(t.physical.average.empty());
}

}  // namespace
