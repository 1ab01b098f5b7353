/*
 * Turns one settings group of a job into the records a conversion runs on. MakeConvertFileParams
 * gathers the format bits, the JPEG quality clamped to 0..100 and the name format, then has
 * FillSaveRasterParams copy the renderer's part, clamping the palette bounds of its copy. The
 * objects, regions and ASC record keep their defaults for the caller to fill.
 */
#include "render/ConvertParams.h"

#include <algorithm>

// Rows run from bit 0x01 up to 0x80, so walking the table follows the bits in rising order; the
// ASC row has kFormatNone because it is a text grid, not an encoded image.
const std::array<SAVE_FORMAT_ENTRY, SAVE_FORMAT_COUNT> SaveFormatTable = {{
    {SAVE_FORMAT_BMP, ".bmp", kFormatBmp},
    {SAVE_FORMAT_GIF, ".gif", kFormatGif},
    {SAVE_FORMAT_JPG, ".jpg", kFormatJpeg},
    {SAVE_FORMAT_PCX, ".pcx", kFormatPcx},
    {SAVE_FORMAT_PNG, ".png", kFormatPng},
    {SAVE_FORMAT_TGA, ".tga", kFormatTga},
    {SAVE_FORMAT_TIF, ".tif", kFormatTiff},
    {SAVE_FORMAT_ASC, ".asc", kFormatNone},
}};

void ClampPaletteBounds(std::int32_t& lowBound, std::int32_t& highBound)
{
    lowBound = std::clamp<std::int32_t>(lowBound, 0, 255);
    // High is clamped after low and against it, so it never ends below low: low 300, high 100
    // gives 255 and 255; low -5, high 400 gives 0 and 255.
    highBound = std::clamp<std::int32_t>(highBound, lowBound, 255);
}

std::int32_t SAVE_RASTER_PARAMS::CitiesOf(int nation) const
{
    // Each nation code picks back the field that FillSaveRasterParams filled from the per-nation
    // array.
    switch (nation) {
    case NATION_RU: return citiesRU;
    case NATION_JP: return citiesJP;
    case NATION_CN: return citiesCN;
    case NATION_KR: return citiesKR;
    case NATION_KP: return citiesKP;
    default: return 0;
    }
}

std::uint32_t SaveFormatsFromSettings(const CONVERT_JOB_SETTINGS& s)
{
    std::uint32_t bits = 0;
    if (s.bmpChecked) bits |= SAVE_FORMAT_BMP;
    if (s.gifChecked) bits |= SAVE_FORMAT_GIF;
    if (s.jpgChecked) bits |= SAVE_FORMAT_JPG;
    if (s.pcxChecked) bits |= SAVE_FORMAT_PCX;
    if (s.pngChecked) bits |= SAVE_FORMAT_PNG;
    if (s.tgaChecked) bits |= SAVE_FORMAT_TGA;
    if (s.tifChecked) bits |= SAVE_FORMAT_TIF;
    if (s.ascChecked) bits |= SAVE_FORMAT_ASC;
    return bits;
}

std::uint8_t JpegQualityFromSetting(std::int32_t quality)
{
    // Taking the low byte would turn 300 into 44; the encoder's range is 0..100.
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(quality, 0, 100));
}

void FillSaveRasterParams(SAVE_RASTER_PARAMS& p, const CONVERT_JOB_SETTINGS& s)
{
    p.scale = s.scale;
    p.putCoast = s.putCoast;
    p.coastWidth = s.coastWidth;
    p.putGrid = s.putGrid;
    p.gridWidth = s.gridWidth;
    p.gridStep = s.gridStep;
    p.gridPutDrawings = s.gridPutDrawings;
    p.gridFontName = s.gridFontName;
    p.gridFontSize = s.gridFontSize;
    p.putCities = s.putCities;
    p.citiesRU = s.cities[NATION_RU];
    p.citiesJP = s.cities[NATION_JP];
    p.citiesCN = s.cities[NATION_CN];
    p.citiesKR = s.cities[NATION_KR];
    p.citiesKP = s.cities[NATION_KP];
    p.putColorBar = s.putColorBar;
    p.colorBarOnly = s.colorBarOnly;
    p.colorBarRightOfImage = s.colorBarRightOfImage;
    p.colorBarFontName = s.colorBarFontName;
    p.colorBarFontSize = s.colorBarFontSize;
    p.lowLevel = s.lowLevel;
    p.highLevel = s.highLevel;
    p.levelUnits = s.levelUnits;
    p.settings = s.render;
    // Only the copy is clamped; the settings group keeps its values as given.
    ClampPaletteBounds(p.settings.lowBound, p.settings.highBound);
}

CONVERT_FILE_PARAMS MakeConvertFileParams(const CONVERT_JOB_SETTINGS& s)
{
    CONVERT_FILE_PARAMS job;
    job.eqType = s.eqType;
    job.formats = SaveFormatsFromSettings(s);
    job.jpegQuality = JpegQualityFromSetting(s.jpegQuality);
    job.nameFormat = s.nameFormat;
    FillSaveRasterParams(job.render, s);
    // FillSaveRasterParams leaves the scale type alone, so the job's one is set here.
    job.render.eqType = s.eqType;
    return job;
}
