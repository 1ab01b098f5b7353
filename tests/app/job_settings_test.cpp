// The one mapping from a settings group (Convert, Save, Batch) to a job's settings: every field of a job
// comes from the group's own setting of that name, and a field the group lacks keeps its default.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/JobSettings.h"
#include "app/Options.h"

namespace {

// How a setting's value becomes the job's field.
enum class Conv { Same, Scale, FontName, FontSize };

// One job field: how its value is converted, the setting name in each group, and a getter that
// renders the field as text so rows of any type can be compared.
struct Row {
    const char* field;
    Conv conv;
    const char* convert;  // the setting of each group; null where the group has none
    const char* save;
    const char* batch;
    std::function<std::string(const CONVERT_JOB_SETTINGS&)> get;
};

// Uses 17 significant digits so that any two different doubles give different texts.
template <class T>
std::string Text(const T& v)
{
    std::ostringstream o;
    o.precision(17);
    o << v;
    return o.str();
}

// #f names the field for traces and messages, and the lambda reads j.f, so indexed fields such as
// cities[0] work too.
#define ROW(f, conv, c, s, b)                                                            \
    Row                                                                                  \
    {                                                                                    \
#f, Conv::conv, c, s, b, [](const CONVERT_JOB_SETTINGS& j) { return Text(j.f); } \
    }

const std::vector<Row>& Rows()
{
    // Built once and shared by both loops of the mapping test; a field missing here is not
    // checked.
    static const std::vector<Row> rows{
        ROW(eqType, Same, "ConvertEqType", nullptr, "BatchEqType"),
        ROW(bmpChecked, Same, "ConvertBMP_checked", nullptr, "BatchBMP_checked"),
        ROW(gifChecked, Same, "ConvertGIF_checked", nullptr, "BatchGIF_checked"),
        ROW(jpgChecked, Same, "ConvertJPG_checked", nullptr, "BatchJPG_checked"),
        ROW(pcxChecked, Same, "ConvertPCX_checked", nullptr, "BatchPCX_checked"),
        ROW(pngChecked, Same, "ConvertPNG_checked", nullptr, "BatchPNG_checked"),
        ROW(tgaChecked, Same, "ConvertTGA_checked", nullptr, "BatchTGA_checked"),
        ROW(tifChecked, Same, "ConvertTIF_checked", nullptr, "BatchTIF_checked"),
        ROW(ascChecked, Same, "ConvertASC_checked", nullptr, "BatchASC_checked"),
        ROW(jpegQuality, Same, "ConvertJpegQuality", nullptr, "BatchJpegQuality"),
        ROW(nameFormat, Same, "ConvertSaveFileNameFormat", "SaveFileNameFormat", "BatchSaveFileNameFormat"),
        ROW(scale, Scale, "ConvertScaleIndex", "SaveScaleIndex", "BatchScaleIndex"),
        ROW(putCoast, Same, "ConvertPutCoast", "SavePutCoast", "BatchPutCoast"),
        ROW(coastWidth, Same, "ConvertCoastWidth", "SaveCoastWidth", "BatchCoastWidth"),
        ROW(putGrid, Same, "ConvertPutGrid", "SavePutGrid", "BatchPutGrid"),
        ROW(gridWidth, Same, "ConvertGridWidth", "SaveGridWidth", "BatchGridWidth"),
        ROW(gridStep, Same, "ConvertGridStep", "SaveGridStep", "BatchGridStep"),
        ROW(gridPutDrawings, Same, "ConvertGridPutDrawings", "SaveGridPutDrawings", "BatchGridPutDrawings"),
        ROW(gridFontName, FontName, "ConvertGridFontIndex", "SaveGridFontIndex", "BatchGridFontIndex"),
        ROW(gridFontSize, FontSize, "ConvertGridFontSize", "SaveGridFontSize", "BatchGridFontSize"),
        ROW(putCities, Same, "ConvertPutCitiesEnable", "SavePutCitiesEnable", "BatchPutCitiesEnable"),
        ROW(cities[0], Same, "ConvertPutCitiesRU", "SavePutShowCitiesRU", "BatchPutShowCitiesRU"),
        ROW(cities[1], Same, "ConvertPutCitiesJP", "SavePutShowCitiesJP", "BatchPutShowCitiesJP"),
        ROW(cities[2], Same, "ConvertPutCitiesCN", "SavePutShowCitiesCN", "BatchPutShowCitiesCN"),
        ROW(cities[3], Same, "ConvertPutCitiesKR", "SavePutShowCitiesKR", "BatchPutShowCitiesKR"),
        ROW(cities[4], Same, "ConvertPutCitiesKP", "SavePutShowCitiesKP", "BatchPutShowCitiesKP"),
        ROW(putColorBar, Same, "ConvertPutColorBar", "SavePutColorBar", "BatchPutColorBar"),
        ROW(colorBarRightOfImage, Same, "ConvertColorBarRightOfImage", "SaveColorBarRightOfImage",
            "BatchColorBarRightOfImage"),
        ROW(colorBarOnly, Same, "ConvertPutColorBarONLY", nullptr, nullptr),
        ROW(colorBarFontName, FontName, "ConvertColorBarFontIndex", "SaveColorBarFontIndex", "BatchColorBarFontIndex"),
        ROW(colorBarFontSize, FontSize, "ConvertColorBarFontSizeIndex", "SaveColorBarFontSizeIndex",
            "BatchColorBarFontSizeIndex"),
        ROW(lowLevel, Same, "ConvertLowLevelValue", nullptr, "BatchLowLevelValue"),
        ROW(highLevel, Same, "ConvertHighLevelValue", nullptr, "BatchHighLevelValue"),
        ROW(levelUnits, Same, "ConvertLevelUnits", nullptr, "BatchLevelUnits"),
    };
    return rows;
}

// Picks the row's column for the group; Convert and any unlisted value both read the convert
// column.
const char* SettingOf(const Row& row, JOB_SETTINGS_GROUP group)
{
    switch (group) {
    case JOB_SETTINGS_GROUP::Save: return row.save;
    case JOB_SETTINGS_GROUP::Batch: return row.batch;
    case JOB_SETTINGS_GROUP::Convert: break;
    }
    return row.convert;
}

// A value for the setting unlike its default, and what the job's field must then hold.
std::string SetUnusual(COptionsTable& t, const char* name, const Row& row)
{
    // A failed lookup is already reported by the EXPECT, and an empty expectation is returned.
    const COptionItem* item = t.FindItem(name);
    EXPECT_NE(item, nullptr) << name;
    if (!item) return {};
    switch (row.conv) {
    // Index settings are converted by the same helpers whose results the field must equal. The
    // index chosen must differ from the default, and the EXPECT_NE in the test checks this.
    case Conv::Scale: item->Int() = 5; return Text(ScaleFromIndex(5));
    case Conv::FontName: item->Int() = 0; return Text(FontNameFromIndex(0));
    case Conv::FontSize: item->Int() = 4; return Text(FontSizeFromIndex(4));
    case Conv::Same: break;
    }
    // Other settings move by a fixed step off their own default, so the value cannot equal the
    // default.
    if (item->m_nType == OPTION_DOUBLE) {
        item->Double() = item->m_dDefault + 12.25;
        return Text(item->Double());
    }
    item->Int() = item->m_nDefault + 7;
    return Text(item->Int());
}

class JobSettingsTest : public ::testing::TestWithParam<JOB_SETTINGS_GROUP> {};

TEST_P(JobSettingsTest, EveryFieldComesFromItsOwnSetting)
{
    const JOB_SETTINGS_GROUP group = GetParam();
    const COLOR_PALETTE palette;
    COptionsTable defaults;
    defaults.SetDefaults();
    const CONVERT_JOB_SETTINGS base = JobSettingsFromGroup(defaults, group, palette);
    const CONVERT_JOB_SETTINGS untouched;

    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.field);
        const char* name = SettingOf(row, group);
        // The group has no setting for this field, so the built job must keep the field's
        // default-constructed value.
        if (!name) {
            // The caller fills what the group lacks.
            EXPECT_EQ(row.get(base), row.get(untouched));
            continue;
        }
        // A fresh copy for each row, so each changed setting is the only difference from the
        // defaults.
        COptionsTable t = defaults;
        const std::string expected = SetUnusual(t, name, row);
        const CONVERT_JOB_SETTINGS job = JobSettingsFromGroup(t, group, palette);
        EXPECT_EQ(row.get(job), expected) << name;
        EXPECT_NE(row.get(job), row.get(base)) << name << " does not change the field";
        // No other field follows this setting.
        for (const Row& other : Rows()) {
            if (&other == &row) continue;
            EXPECT_EQ(other.get(job), other.get(base)) << name << " changes " << other.field;
        }
    }
}

TEST_P(JobSettingsTest, RenderSettingsAreTheSameForEveryGroup)
{
    COLOR_PALETTE palette;
    COptionsTable t;
    t.SetDefaults();
    t.LowBound = 300;  // clamped as every user takes it
    t.HighBound = 10;
    t.ViewShowCoastLineReserveColorNum = 3;
    t.ViewShowCoordinateScaleReserveColorNum = 4;
    t.ViewShowEnableVecFile = 0;
    t.ViewShowVecFile[9] = 0;
    t.ViewShowCitiesKPReservedColorNum = 6;
    const RENDER_SETTINGS r = JobSettingsFromGroup(t, GetParam(), palette).render;
    // Both bounds are clamped to 255: 300 is above it, and 10 is raised to it as well.
    EXPECT_EQ(r.lowBound, 255);
    EXPECT_EQ(r.highBound, 255);
    // The render settings point at the caller's palette instead of holding their own copy.
    EXPECT_EQ(r.palette, &palette);
    EXPECT_EQ(r.coastColorNum, 3);
    EXPECT_EQ(r.gridColorNum, 4);
    EXPECT_EQ(r.enableVecFile, 0);
    EXPECT_EQ(r.vecFileShown[9], 0);
    // Only entry 9 was turned off, so entry 0 keeps its default of 1.
    EXPECT_EQ(r.vecFileShown[0], 1);
    // The KP color goes to index 4, matching the cities[4] row of the job.
    EXPECT_EQ(r.vecDraw.citiesColorNum[4], 6);
}

INSTANTIATE_TEST_SUITE_P(Groups, JobSettingsTest,
                         ::testing::Values(JOB_SETTINGS_GROUP::Convert, JOB_SETTINGS_GROUP::Save,
                                           JOB_SETTINGS_GROUP::Batch),
                         [](const auto& info) {
                             // Gives readable test names; Convert and any other value fall through
                             // to "Convert".
                             switch (info.param) {
                             case JOB_SETTINGS_GROUP::Save: return std::string("Save");
                             case JOB_SETTINGS_GROUP::Batch: return std::string("Batch");
                             case JOB_SETTINGS_GROUP::Convert: break;
                             }
                             return std::string("Convert");
                         });

}  // namespace
