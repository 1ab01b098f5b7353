// The conversion records: construction, copying, the output table, and jobs filled from a settings group.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/ConvertParams.h"

namespace {

// A default job has every region coordinate 0, which HasRegion reads as the whole image, along
// with no font names, no output formats and no objects attached.
TEST(ConvertRecords, DefaultJobHasWholeRegionsAndNoFonts)
{
    const CONVERT_FILE_PARAMS job;
    EXPECT_FALSE(job.render.HasRegion());
    EXPECT_FALSE(job.asc.HasRegion());
    EXPECT_EQ(job.render.left | job.render.top | job.render.right | job.render.bottom, 0);
    EXPECT_EQ(job.asc.left | job.asc.top | job.asc.right | job.asc.bottom, 0);
    EXPECT_TRUE(job.render.gridFontName.empty());
    EXPECT_TRUE(job.render.colorBarFontName.empty());
    EXPECT_EQ(job.formats, 0u);
    EXPECT_EQ(job.render.image, nullptr);
    EXPECT_EQ(job.asc.dataFile, nullptr);
}

// The original is freed before the names are read, so the copy and the job's record must hold
// their own font names rather than refer to the original's.
TEST(ConvertRecords, CopyOwnsItsFontNames)
{
    auto original = std::make_unique<SAVE_RASTER_PARAMS>();
    original->gridFontName = "Arial Cyr";
    original->colorBarFontName = "Times New Roman";
    original->left = 3;
    original->bottom = 9;
    const SAVE_RASTER_PARAMS copy = *original;
    CONVERT_FILE_PARAMS job;
    job.render = *original;
    original.reset();
    EXPECT_EQ(copy.gridFontName, "Arial Cyr");
    EXPECT_EQ(copy.colorBarFontName, "Times New Roman");
    EXPECT_EQ(job.render.colorBarFontName, "Times New Roman");
    // A region with only left and bottom non-zero already counts as a region.
    EXPECT_TRUE(copy.HasRegion());
    EXPECT_EQ(copy.bottom, 9);
}

// The table order is the order outputs are written in, and each bit is the next power of two. ASC
// comes last with no image format id, since it is written by WriteAscFile and not as an image.
TEST(ConvertRecords, OutputTableInWritingOrder)
{
    const struct {
        std::uint32_t bit;
        const char* ext;
        ImageFormatId id;
    } want[] = {{0x01, ".bmp", kFormatBmp},  {0x02, ".gif", kFormatGif}, {0x04, ".jpg", kFormatJpeg},
                {0x08, ".pcx", kFormatPcx},  {0x10, ".png", kFormatPng}, {0x20, ".tga", kFormatTga},
                {0x40, ".tif", kFormatTiff}, {0x80, ".asc", kFormatNone}};
    // The sizes must match first so the loop never reads past the expected rows.
    ASSERT_EQ(SaveFormatTable.size(), std::size(want));
    for (std::size_t i = 0; i < SaveFormatTable.size(); ++i) {
        EXPECT_EQ(SaveFormatTable[i].bit, want[i].bit) << i;
        EXPECT_STREQ(SaveFormatTable[i].extension, want[i].ext) << i;
        EXPECT_EQ(SaveFormatTable[i].formatId, want[i].id) << i;
    }
}

// Each check box maps to its own bit, and any non-zero value, negative included, turns it on; the
// direct call and the job builder must agree.
TEST(ConvertRecords, FormatBitsFromCheckBoxes)
{
    const struct {
        int bmp, gif, jpg, pcx, png, tga, tif, asc;
        std::uint32_t want;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0u},
        {1, 0, 0, 0, 0, 0, 0, 0, SAVE_FORMAT_BMP},
        {0, 1, 0, 0, 0, 0, 0, 0, SAVE_FORMAT_GIF},
        {0, 0, 1, 0, 0, 0, 0, 0, SAVE_FORMAT_JPG},
        {0, 0, 0, 1, 0, 0, 0, 0, SAVE_FORMAT_PCX},
        {0, 0, 0, 0, 1, 0, 0, 0, SAVE_FORMAT_PNG},
        {0, 0, 0, 0, 0, 1, 0, 0, SAVE_FORMAT_TGA},
        {0, 0, 0, 0, 0, 0, 1, 0, SAVE_FORMAT_TIF},
        {0, 0, 0, 0, 0, 0, 0, 1, SAVE_FORMAT_ASC},
        {1, 1, 1, 1, 1, 1, 1, 1, 0xFFu},
        {2, 0, -1, 0, 0, 0, 0, 7, SAVE_FORMAT_BMP | SAVE_FORMAT_JPG | SAVE_FORMAT_ASC},  // any non-zero is on
    };
    for (const auto& c : cases) {
        CONVERT_JOB_SETTINGS s;
        s.bmpChecked = c.bmp;
        s.gifChecked = c.gif;
        s.jpgChecked = c.jpg;
        s.pcxChecked = c.pcx;
        s.pngChecked = c.png;
        s.tgaChecked = c.tga;
        s.tifChecked = c.tif;
        s.ascChecked = c.asc;
        EXPECT_EQ(SaveFormatsFromSettings(s), c.want);
        EXPECT_EQ(MakeConvertFileParams(s).formats, c.want);
    }
}

// JPEG quality is clamped to 0..100, and each palette bound is clamped to 0..255. A high bound
// below the low one is raised to the low, so 200..100 becomes 200..200.
TEST(ConvertRecords, QualityAndPaletteBoundsAreClamped)
{
    const struct {
        int quality, want;
    } qualities[] = {{80, 80}, {0, 0}, {100, 100}, {101, 100}, {300, 100}, {-5, 0}};
    for (const auto& q : qualities) {
        CONVERT_JOB_SETTINGS s;
        s.jpegQuality = q.quality;
        EXPECT_EQ(MakeConvertFileParams(s).jpegQuality, q.want) << q.quality;
    }
    const struct {
        int low, high, wantLow, wantHigh;
    } bounds[] = {{0, 239, 0, 239}, {-5, 300, 0, 255}, {200, 100, 200, 200}, {300, 400, 255, 255}, {7, 7, 7, 7}};
    for (const auto& b : bounds) {
        CONVERT_JOB_SETTINGS s;
        s.render.lowBound = b.low;
        s.render.highBound = b.high;
        const CONVERT_FILE_PARAMS job = MakeConvertFileParams(s);
        EXPECT_EQ(job.render.settings.lowBound, b.wantLow) << b.low << ".." << b.high;
        EXPECT_EQ(job.render.settings.highBound, b.wantHigh) << b.low << ".." << b.high;
    }
}

TEST(ConvertRecords, JobFieldsFromTheSettingsGroup)
{
    // Two groups: the console's defaults (fonts "Arial Cyr", automatic sizes, quantile levels 5..80), and a
    // group with every value changed.
    CONVERT_JOB_SETTINGS defaults;
    defaults.gridFontName = "Arial Cyr";
    defaults.colorBarFontName = "Arial Cyr";

    COLOR_PALETTE palette;
    CONVERT_JOB_SETTINGS changed;
    // Each field here is set to a value the loop compares against, so a field that
    // MakeConvertFileParams drops or mixes up shows as a mismatch in this group.
    changed.eqType = EQ_TYPE_LOG;
    changed.jpegQuality = 55;
    changed.nameFormat = NAME_FORMAT_DATE_TIME_SAT;
    changed.scale = 0.25;
    changed.putCoast = 0;
    changed.coastWidth = 3;
    changed.putGrid = 0;
    changed.gridWidth = 2;
    changed.gridStep = 0.5;
    changed.gridPutDrawings = 0;
    changed.gridFontName = "Times New Roman";
    changed.gridFontSize = 36;
    changed.putCities = 0;
    changed.cities = {0, 1, 0, 1, 0};
    changed.putColorBar = 0;
    changed.colorBarRightOfImage = 0;
    changed.colorBarOnly = 1;
    changed.colorBarFontName = "Courier New";
    changed.colorBarFontSize = 72;
    changed.lowLevel = -40.5;
    changed.highLevel = 35.25;
    changed.levelUnits = LEVEL_UNITS_GEO;
    changed.render.palette = &palette;
    changed.render.coastColorNum = 4;
    changed.render.gridColorNum = 9;
    changed.render.enableVecFile = 1;
    changed.render.vecFileShown = {1, 0, 0, 1, 0, 0, 0, 0, 0, 1};

    // Both groups go through the same checks: every job field must equal the group field it comes
    // from, the palette and colour numbers included.
    for (const CONVERT_JOB_SETTINGS* s : {&defaults, &changed}) {
        const CONVERT_FILE_PARAMS job = MakeConvertFileParams(*s);
        const SAVE_RASTER_PARAMS& r = job.render;
        EXPECT_EQ(job.eqType, s->eqType);
        EXPECT_EQ(r.eqType, s->eqType);
        EXPECT_EQ(job.jpegQuality, s->jpegQuality);
        EXPECT_EQ(job.nameFormat, s->nameFormat);
        EXPECT_EQ(r.scale, s->scale);
        EXPECT_EQ(r.putCoast, s->putCoast);
        EXPECT_EQ(r.coastWidth, s->coastWidth);
        EXPECT_EQ(r.putGrid, s->putGrid);
        EXPECT_EQ(r.gridWidth, s->gridWidth);
        EXPECT_EQ(r.gridStep, s->gridStep);
        EXPECT_EQ(r.gridPutDrawings, s->gridPutDrawings);
        EXPECT_EQ(r.gridFontName, s->gridFontName);
        EXPECT_EQ(r.gridFontSize, s->gridFontSize);
        EXPECT_EQ(r.putCities, s->putCities);
        // Cities are read per nation, and an index one past the last nation reads 0.
        for (int n = 0; n < NATION_COUNT; ++n) EXPECT_EQ(r.CitiesOf(n), s->cities[static_cast<std::size_t>(n)]) << n;
        EXPECT_EQ(r.CitiesOf(NATION_COUNT), 0);
        EXPECT_EQ(r.putColorBar, s->putColorBar);
        EXPECT_EQ(r.colorBarRightOfImage, s->colorBarRightOfImage);
        EXPECT_EQ(r.colorBarOnly, s->colorBarOnly);
        EXPECT_EQ(r.colorBarFontName, s->colorBarFontName);
        EXPECT_EQ(r.colorBarFontSize, s->colorBarFontSize);
        EXPECT_EQ(r.lowLevel, s->lowLevel);
        EXPECT_EQ(r.highLevel, s->highLevel);
        EXPECT_EQ(r.levelUnits, s->levelUnits);
        EXPECT_EQ(r.settings.palette, s->render.palette);
        EXPECT_EQ(r.settings.coastColorNum, s->render.coastColorNum);
        EXPECT_EQ(r.settings.gridColorNum, s->render.gridColorNum);
        EXPECT_EQ(r.settings.enableVecFile, s->render.enableVecFile);
        EXPECT_EQ(r.settings.vecFileShown, s->render.vecFileShown);
        // The objects are ConvertDataFile's to set; both regions stay whole.
        EXPECT_EQ(r.image, nullptr);
        EXPECT_EQ(r.dataFile, nullptr);
        EXPECT_EQ(r.geoCoord, nullptr);
        EXPECT_EQ(r.grid, nullptr);
        EXPECT_EQ(r.coastLine, nullptr);
        EXPECT_FALSE(r.HasRegion());
        EXPECT_FALSE(job.asc.HasRegion());
        EXPECT_EQ(job.asc.dataFile, nullptr);
        EXPECT_EQ(job.asc.geoCoord, nullptr);
    }

    // Filling an interface record keeps its objects, region and scale type.
    SAVE_RASTER_PARAMS doc;
    // The interface record already has a region and a logarithmic scale; FillSaveRasterParams must
    // leave those alone while copying the group's fonts.
    doc.left = 10;
    doc.top = 20;
    doc.right = 109;
    doc.bottom = 69;
    doc.eqType = EQ_TYPE_LOG;
    FillSaveRasterParams(doc, defaults);
    EXPECT_EQ(doc.left, 10);
    EXPECT_EQ(doc.bottom, 69);
    EXPECT_EQ(doc.eqType, EQ_TYPE_LOG);
    EXPECT_EQ(doc.gridFontName, "Arial Cyr");
}

}  // namespace
