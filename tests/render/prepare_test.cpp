// The one road from a data file to its picture: the steps' hooks in order, the levels as the image is
// mapped, the overlays by kind and by request, and every failure leaving nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/Raster.h"
#include "render/Palette.h"
#include "render/PrepareDataFile.h"
#include "satdata/Coast.h"
#include "satdata/GeoCoord.h"
#include "satdata/Grid.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

// The variables a caller keeps for the mapping (the document's members, or one conversion's locals).
struct MAPPING_OWNER {
    CNOAADataFile* file = reinterpret_cast<CNOAADataFile*>(this);  // anything but null: must be reset
    std::vector<std::uint8_t> raster, table;
    std::uint8_t* centre = nullptr;
    std::int32_t eqType = -1, units = -1;
    double low = -1, high = -1;
    std::uint8_t lowIndex = 0, highIndex = 0;
    LEVEL_MAPPING mapping{file, raster, centre, table, eqType, low, high, lowIndex, highIndex, units};
};

std::string Write(testsupport::TempDir& dir, const char* name, STATION_FILE_SPEC spec)
{
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteStationFile(path, spec)) << name;
    return path;
}

STATION_FILE_SPEC Projection(int width = 40, int height = 30)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.projection = 2;
    spec.width = width;
    spec.height = height;
    return spec;
}

}  // namespace

TEST(PrepareDataFile, MakesTheImageAndOverlaysWithHooksInOrder)
{
    testsupport::TempDir dir;
    const std::string path = Write(dir, "p.pro", Projection());
    CCoastDatabase db;
    std::vector<std::string> steps;
    PREPARE_DATA_FILE_OPTIONS o;
    o.eqType = EQ_TYPE_LINEAR;
    o.lowLevel = 10;
    o.highLevel = 90;
    o.levelUnits = LEVEL_UNITS_QUANTILE;
    o.lowIndex = 3;
    o.highIndex = 200;
    o.coastDatabase = &db;
    o.beforeLoad = [&] { steps.push_back("before"); };
    o.afterLoad = [&](int result) { steps.push_back("after " + std::to_string(result)); };

    MAPPING_OWNER owner;
    CRaster image;
    PREPARED_DATA_FILE out;
    ASSERT_EQ(PrepareDataFile(path, o, owner.mapping, image, out), PREPARE_RESULT::Ok);
    EXPECT_EQ(steps, (std::vector<std::string>{"before", "after 0"}));
    EXPECT_EQ(out.kind, DATA_KIND_PROJECTION);
    EXPECT_EQ(owner.file, out.file.get());
    EXPECT_EQ(owner.low, 10);
    EXPECT_EQ(owner.high, 90);
    EXPECT_EQ(owner.units, LEVEL_UNITS_QUANTILE);
    EXPECT_EQ(owner.lowIndex, 3);
    EXPECT_EQ(owner.highIndex, 200);
    EXPECT_LE(out.rawLow, out.rawHigh);
    EXPECT_EQ(owner.raster.size(), static_cast<std::size_t>(IndexRasterStride(40) * 30));
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 40u);
    EXPECT_EQ(image.GetHeight(), 30u);
    // Raster row 0 is the top of the picture; the colours are "B-W LINEAR" without a palette.
    EXPECT_EQ(image.GetPixelIndex(5, 29), owner.raster[5]);
    const COLOR_PALETTE bw;
    EXPECT_EQ(QuadRed(image.GetPaletteColor(100)), bw.red[100]);
    ASSERT_NE(out.geoCoord, nullptr);
    ASSERT_NE(out.coastLine, nullptr);
    EXPECT_FALSE(out.coastLine->m_bShared);
    ASSERT_NE(out.grid, nullptr);
    EXPECT_EQ(out.grid->m_dStep, 0.0);  // lines come from the caller, for its step

    // The document's coast line borrows the database's arrays; overlays not asked for are not made.
    MAPPING_OWNER second;
    CRaster image2;
    PREPARED_DATA_FILE out2;
    o.shareCoastArrays = true;
    o.makeGrid = false;
    ASSERT_EQ(PrepareDataFile(path, o, second.mapping, image2, out2), PREPARE_RESULT::Ok);
    ASSERT_NE(out2.coastLine, nullptr);
    EXPECT_TRUE(out2.coastLine->m_bShared);
    EXPECT_EQ(out2.grid, nullptr);
}

TEST(PrepareDataFile, UncalibratedFileAskedForPhysicalLevelsFallsBackToQuantiles)
{
    testsupport::TempDir dir;
    STATION_FILE_SPEC spec = Projection();
    spec.calibrated = false;
    const std::string path = Write(dir, "u.pro", spec);
    PREPARE_DATA_FILE_OPTIONS o;
    o.levelUnits = LEVEL_UNITS_GEO;
    o.lowLevel = -20;
    o.highLevel = 30;
    MAPPING_OWNER owner;
    CRaster image;
    PREPARED_DATA_FILE out;
    ASSERT_EQ(PrepareDataFile(path, o, owner.mapping, image, out), PREPARE_RESULT::Ok);
    EXPECT_EQ(owner.units, LEVEL_UNITS_QUANTILE);
    EXPECT_EQ(owner.low, 5);
    EXPECT_EQ(owner.high, 80);
    // No coast database: no coast line, the grid all the same.
    EXPECT_EQ(out.coastLine, nullptr);
    EXPECT_NE(out.grid, nullptr);
}

TEST(PrepareDataFile, FailuresLeaveNothingAndNameTheirMessages)
{
    testsupport::TempDir dir;
    testsupport::WriteTextFile(dir.File("text.avh"), "not a data file");
    STATION_FILE_SPEC shortData = Projection();
    shortData.breakage = BREAK_SHORT_DATA;
    STATION_FILE_SPEC aboveMax = Projection();
    aboveMax.breakage = BREAK_PIXEL_ABOVE_MAX;
    struct Case {
        std::string path;
        PREPARE_RESULT result;
        int stringId;
    } cases[] = {
        {dir.File("text.avh"), PREPARE_RESULT::UnknownKind, 126},
        {dir.File("missing.pro"), PREPARE_RESULT::UnknownKind, 126},
        {Write(dir, "short.pro", shortData), PREPARE_RESULT::Load, 130},
        {Write(dir, "max.pro", aboveMax), PREPARE_RESULT::Load, 140},
    };
    for (const Case& c : cases) {
        int hooks = 0;
        PREPARE_DATA_FILE_OPTIONS o;
        o.afterLoad = [&](int) { ++hooks; };
        MAPPING_OWNER owner;
        CRaster image;
        PREPARED_DATA_FILE out;
        EXPECT_EQ(PrepareDataFile(c.path, o, owner.mapping, image, out), c.result) << c.path;
        EXPECT_EQ(PrepareResultStringId(c.result, out.loadResult), c.stringId) << c.path;
        EXPECT_EQ(owner.file, nullptr) << c.path;
        EXPECT_EQ(out.file, nullptr) << c.path;
        EXPECT_EQ(out.geoCoord, nullptr) << c.path;
        EXPECT_EQ(hooks, 0) << c.path;
        EXPECT_FALSE(image.IsValid()) << c.path;
    }
    // A reading result the message table does not know still fails, as a read error; an image that cannot
    // be made has its own message.
    EXPECT_EQ(PrepareResultStringId(PREPARE_RESULT::Load, 9999), 130);
    EXPECT_EQ(PrepareResultStringId(PREPARE_RESULT::Image, 0), 136);
    EXPECT_EQ(PrepareResultStringId(PREPARE_RESULT::Ok, 0), 0);
}
