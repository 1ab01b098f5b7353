/*
 * Turns one of three groups of option-table settings into the settings of a conversion job. Each
 * group has a constexpr table of pointers to COptionsTable members, and JobSettingField picks the
 * table for a group. JobSettingsFromGroup then walks that table field by field: Take copies a
 * setting only where the table holds a pointer, and index settings are turned into a scale, font
 * names and font sizes. The render part does not depend on the group and comes from
 * RenderSettingsFromOptions.
 */
#include "app/JobSettings.h"

#include <cstddef>

namespace {

using O = COptionsTable;

// The console group is the only table that fills every field, including colorBarOnly.
constexpr JOB_SETTING_FIELDS kConvertFields{
    .eqType = &O::ConvertEqType,
    .bmp = &O::ConvertBMP_checked,
    .gif = &O::ConvertGIF_checked,
    .jpg = &O::ConvertJPG_checked,
    .pcx = &O::ConvertPCX_checked,
    .png = &O::ConvertPNG_checked,
    .tga = &O::ConvertTGA_checked,
    .tif = &O::ConvertTIF_checked,
    .asc = &O::ConvertASC_checked,
    .jpegQuality = &O::ConvertJpegQuality,
    .nameFormat = &O::ConvertSaveFileNameFormat,
    .scaleIndex = &O::ConvertScaleIndex,
    .putCoast = &O::ConvertPutCoast,
    .coastWidth = &O::ConvertCoastWidth,
    .putGrid = &O::ConvertPutGrid,
    .gridWidth = &O::ConvertGridWidth,
    .gridStep = &O::ConvertGridStep,
    .gridPutDrawings = &O::ConvertGridPutDrawings,
    .gridFontIndex = &O::ConvertGridFontIndex,
    .gridFontSize = &O::ConvertGridFontSize,
    .putCities = &O::ConvertPutCitiesEnable,
    .cities = {&O::ConvertPutCitiesRU, &O::ConvertPutCitiesJP, &O::ConvertPutCitiesCN, &O::ConvertPutCitiesKR,
               &O::ConvertPutCitiesKP},
    .putColorBar = &O::ConvertPutColorBar,
    .colorBarRightOfImage = &O::ConvertColorBarRightOfImage,
    .colorBarOnly = &O::ConvertPutColorBarONLY,
    .colorBarFontIndex = &O::ConvertColorBarFontIndex,
    .colorBarFontSizeIndex = &O::ConvertColorBarFontSizeIndex,
    .lowLevel = &O::ConvertLowLevelValue,
    .highLevel = &O::ConvertHighLevelValue,
    .levelUnits = &O::ConvertLevelUnits,
};

// The document gives the scale type and levels, the save dialog the one format; the interface writes JPEG
// files with quality 80 and has no "colour bar only".
constexpr JOB_SETTING_FIELDS kSaveFields{
    .nameFormat = &O::SaveFileNameFormat,
    .scaleIndex = &O::SaveScaleIndex,
    .putCoast = &O::SavePutCoast,
    .coastWidth = &O::SaveCoastWidth,
    .putGrid = &O::SavePutGrid,
    .gridWidth = &O::SaveGridWidth,
    .gridStep = &O::SaveGridStep,
    .gridPutDrawings = &O::SaveGridPutDrawings,
    .gridFontIndex = &O::SaveGridFontIndex,
    .gridFontSize = &O::SaveGridFontSize,
    .putCities = &O::SavePutCitiesEnable,
    .cities = {&O::SavePutShowCitiesRU, &O::SavePutShowCitiesJP, &O::SavePutShowCitiesCN, &O::SavePutShowCitiesKR,
               &O::SavePutShowCitiesKP},
    .putColorBar = &O::SavePutColorBar,
    .colorBarRightOfImage = &O::SaveColorBarRightOfImage,
    .colorBarFontIndex = &O::SaveColorBarFontIndex,
    .colorBarFontSizeIndex = &O::SaveColorBarFontSizeIndex,
};

// Batch fills the same fields as Convert except colorBarOnly, so a batch job keeps that field's
// default.
constexpr JOB_SETTING_FIELDS kBatchFields{
    .eqType = &O::BatchEqType,
    .bmp = &O::BatchBMP_checked,
    .gif = &O::BatchGIF_checked,
    .jpg = &O::BatchJPG_checked,
    .pcx = &O::BatchPCX_checked,
    .png = &O::BatchPNG_checked,
    .tga = &O::BatchTGA_checked,
    .tif = &O::BatchTIF_checked,
    .asc = &O::BatchASC_checked,
    .jpegQuality = &O::BatchJpegQuality,
    .nameFormat = &O::BatchSaveFileNameFormat,
    .scaleIndex = &O::BatchScaleIndex,
    .putCoast = &O::BatchPutCoast,
    .coastWidth = &O::BatchCoastWidth,
    .putGrid = &O::BatchPutGrid,
    .gridWidth = &O::BatchGridWidth,
    .gridStep = &O::BatchGridStep,
    .gridPutDrawings = &O::BatchGridPutDrawings,
    .gridFontIndex = &O::BatchGridFontIndex,
    .gridFontSize = &O::BatchGridFontSize,
    .putCities = &O::BatchPutCitiesEnable,
    .cities = {&O::BatchPutShowCitiesRU, &O::BatchPutShowCitiesJP, &O::BatchPutShowCitiesCN, &O::BatchPutShowCitiesKR,
               &O::BatchPutShowCitiesKP},
    .putColorBar = &O::BatchPutColorBar,
    .colorBarRightOfImage = &O::BatchColorBarRightOfImage,
    .colorBarFontIndex = &O::BatchColorBarFontIndex,
    .colorBarFontSizeIndex = &O::BatchColorBarFontSizeIndex,
    .lowLevel = &O::BatchLowLevelValue,
    .highLevel = &O::BatchHighLevelValue,
    .levelUnits = &O::BatchLevelUnits,
};

}  // namespace

const JOB_SETTING_FIELDS& JobSettingFields(JOB_SETTINGS_GROUP group)
{
    // Convert only breaks out of the switch, so the return after it serves Convert and also any
    // value outside the three named ones.
    switch (group) {
    case JOB_SETTINGS_GROUP::Save: return kSaveFields;
    case JOB_SETTINGS_GROUP::Batch: return kBatchFields;
    case JOB_SETTINGS_GROUP::Convert: break;
    }
    return kConvertFields;
}

namespace {

// Copies a setting the group has; a field it lacks keeps what it holds.
template <class T, class V>
void Take(const COptionsTable& o, T COptionsTable::*setting, V& field)
{
    // A null member pointer marks a setting the group lacks; applying .* to it is not allowed, so
    // the check must come before the read.
    if (setting) field = o.*setting;
}

}  // namespace

RENDER_SETTINGS RenderSettingsFromOptions(const COptionsTable& o, const COLOR_PALETTE& palette)
{
    RENDER_SETTINGS r;
    r.lowBound = o.LowBound;
    r.highBound = o.HighBound;
    // The bounds are clamped before the render gets them, so it never sees the raw option values.
    ClampPaletteBounds(r.lowBound, r.highBound);
    // Only the address is kept, so the palette must outlive the returned settings.
    r.palette = &palette;
    r.coastColorNum = o.ViewShowCoastLineReserveColorNum;
    r.gridColorNum = o.ViewShowCoordinateScaleReserveColorNum;
    r.enableVecFile = o.ViewShowEnableVecFile;
    // The rows are copied one by one, with the index converted for the std::array-style subscript.
    for (int row = 0; row < RENDER_VEC_ROWS; ++row)
        r.vecFileShown[static_cast<std::size_t>(row)] = o.ViewShowVecFile[row];
    r.vecDraw.drawVectorsFromUnsignificantPixels = o.ViewShowDrawVectorsFromUnsignificantPixels;
    // The pen colours follow the RU, JP, CN, KR, KP order used by the cities array of the job
    // settings.
    r.vecDraw.citiesColorNum = {o.ViewShowCitiesRUReservedColorNum, o.ViewShowCitiesJPReservedColorNum,
                                o.ViewShowCitiesCNReservedColorNum, o.ViewShowCitiesKRReservedColorNum,
                                o.ViewShowCitiesKPReservedColorNum};
    return r;
}

CONVERT_JOB_SETTINGS JobSettingsFromGroup(const COptionsTable& o, JOB_SETTINGS_GROUP group,
                                          const COLOR_PALETTE& palette)
{
    const JOB_SETTING_FIELDS& f = JobSettingFields(group);
    // Fields a group has no pointer for keep their defaults. For example, with Save, eqType, the
    // eight format flags, jpegQuality, colorBarOnly, lowLevel, highLevel and levelUnits stay as
    // constructed.
    CONVERT_JOB_SETTINGS s;
    Take(o, f.eqType, s.eqType);
    Take(o, f.bmp, s.bmpChecked);
    Take(o, f.gif, s.gifChecked);
    Take(o, f.jpg, s.jpgChecked);
    Take(o, f.pcx, s.pcxChecked);
    Take(o, f.png, s.pngChecked);
    Take(o, f.tga, s.tgaChecked);
    Take(o, f.tif, s.tifChecked);
    Take(o, f.asc, s.ascChecked);
    Take(o, f.jpegQuality, s.jpegQuality);
    Take(o, f.nameFormat, s.nameFormat);
    // scaleIndex, gridFontIndex, gridFontSize, colorBarFontIndex and colorBarFontSizeIndex are
    // read directly, not through Take. All three tables set them, and any table added later must
    // set them too.
    s.scale = ScaleFromIndex(o.*f.scaleIndex);
    Take(o, f.putCoast, s.putCoast);
    Take(o, f.coastWidth, s.coastWidth);
    Take(o, f.putGrid, s.putGrid);
    Take(o, f.gridWidth, s.gridWidth);
    Take(o, f.gridStep, s.gridStep);
    Take(o, f.gridPutDrawings, s.gridPutDrawings);
    s.gridFontName = FontNameFromIndex(o.*f.gridFontIndex);
    s.gridFontSize = FontSizeFromIndex(o.*f.gridFontSize);
    Take(o, f.putCities, s.putCities);
    // Nation n reads the table's nth pointer; a null one leaves that nation's flag at its default.
    for (std::size_t n = 0; n < s.cities.size(); ++n) Take(o, f.cities[n], s.cities[n]);
    Take(o, f.putColorBar, s.putColorBar);
    Take(o, f.colorBarRightOfImage, s.colorBarRightOfImage);
    Take(o, f.colorBarOnly, s.colorBarOnly);
    s.colorBarFontName = FontNameFromIndex(o.*f.colorBarFontIndex);
    s.colorBarFontSize = FontSizeFromIndex(o.*f.colorBarFontSizeIndex);
    Take(o, f.lowLevel, s.lowLevel);
    Take(o, f.highLevel, s.highLevel);
    Take(o, f.levelUnits, s.levelUnits);
    // The render settings come from the View options and the palette, the same for every group.
    s.render = RenderSettingsFromOptions(o, palette);
    return s;
}
