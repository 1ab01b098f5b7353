#pragma once
// The records that drive a conversion of a data file into output files: one job (CONVERT_FILE_PARAMS) as
// the console mode and the batch hand it over, what the image renderer needs (SAVE_RASTER_PARAMS, also
// read by the colour bar), what the ASC writer needs (ASC_PARAMS), and the output format bits.
//
// The renderer lives below the application and cannot see its settings table, so the few settings it
// reads at each call travel in SAVE_RASTER_PARAMS::settings, and a job's settings group reaches the
// records through CONVERT_JOB_SETTINGS, which the application fills from its table.
#include <array>
#include <cstdint>
#include <string>

#include "raster/ImageFormat.h"
#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "render/VecFile.h"
#include "render/VecRenderSettings.h"
#include "satdata/DataFile.h"

class CRaster;
class CBaseGeoCoord;
class CBaseGrid;
class CBaseCoastLine;

// Output bits, in the order in which the outputs are written.
enum SAVE_FORMAT : std::uint32_t {
    SAVE_FORMAT_BMP = 0x01,
    SAVE_FORMAT_GIF = 0x02,
    SAVE_FORMAT_JPG = 0x04,
    SAVE_FORMAT_PCX = 0x08,
    SAVE_FORMAT_PNG = 0x10,
    SAVE_FORMAT_TGA = 0x20,
    SAVE_FORMAT_TIF = 0x40,
    SAVE_FORMAT_ASC = 0x80,
};

struct SAVE_FORMAT_ENTRY {
    std::uint32_t bit;
    const char* extension;   // with the dot, lower case
    ImageFormatId formatId;  // kFormatNone for the ASC text grid
};
constexpr int SAVE_FORMAT_COUNT = 8;
// The eight outputs in writing order.
extern const std::array<SAVE_FORMAT_ENTRY, SAVE_FORMAT_COUNT> SaveFormatTable;

// The countries of the cities switches are the vector files' NATION codes, in field order.

constexpr int RENDER_VEC_ROWS = 10;

// Settings the renderer and the colour bar read at each call (LowBound, HighBound, the current palette,
// the overlay pen colours and the external vector switches). The application copies them in when it fills
// a record; the defaults are the settings' defaults.
struct RENDER_SETTINGS {
    std::int32_t lowBound = 0;     // LowBound, clamped to 0..255
    std::int32_t highBound = 239;  // HighBound, clamped to lowBound..255
    // The current palette (CNOAAApp::m_Palette); the colour bar's cells take their colours from it. Null:
    // the image's own colour table gives them.
    const COLOR_PALETTE* palette = nullptr;
    std::int32_t coastColorNum = 0;                            // ViewShowCoastLineReserveColorNum
    std::int32_t gridColorNum = 0;                             // ViewShowCoordinateScaleReserveColorNum
    std::int32_t enableVecFile = 0;                            // ViewShowEnableVecFile
    std::array<std::int32_t, RENDER_VEC_ROWS> vecFileShown{};  // ViewShowVecFile_1 .. _10
    VEC_DRAW_SETTINGS vecDraw;                                 // the vector-set renderer's settings
};

// LowBound and HighBound as every user of them takes them: low in 0..255, high in low..255.
void ClampPaletteBounds(std::int32_t& lowBound, std::int32_t& highBound);

struct SAVE_RASTER_PARAMS {
    CRaster* image = nullptr;
    double scale = 1.0;
    CNOAADataFile* dataFile = nullptr;
    CBaseGeoCoord* geoCoord = nullptr;
    CBaseGrid* grid = nullptr;            // null: no grid is drawn
    CBaseCoastLine* coastLine = nullptr;  // null: no coast lines are drawn
    // Inclusive pixel rectangle of the image; all four 0 = the whole image.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t putCoast = 0;
    std::int32_t coastWidth = 1;
    std::int32_t putGrid = 0;
    std::int32_t gridWidth = 1;
    double gridStep = 1.0;
    std::int32_t gridPutDrawings = 0;
    std::string gridFontName;
    std::int32_t gridFontSize = 0;  // pixels; 0 = automatic
    std::int32_t putCities = 0;
    std::int32_t citiesRU = 0;
    std::int32_t citiesJP = 0;
    std::int32_t citiesCN = 0;
    std::int32_t citiesKR = 0;
    std::int32_t citiesKP = 0;
    std::int32_t putColorBar = 0;
    std::int32_t colorBarOnly = 0;
    std::int32_t eqType = EQ_TYPE_LINEAR;  // EQ_TYPE
    std::int32_t colorBarRightOfImage = 0;
    std::string colorBarFontName;
    std::int32_t colorBarFontSize = 0;  // pixels; 0 = automatic
    double lowLevel = 0.0;
    double highLevel = 0.0;
    std::int32_t levelUnits = LEVEL_UNITS_GEO;  // LEVEL_UNITS

    RENDER_SETTINGS settings;

    bool HasRegion() const { return left != 0 || top != 0 || right != 0 || bottom != 0; }
    // The country switch of a nation (0 for a number outside NATION_RU..NATION_KP).
    std::int32_t CitiesOf(int nation) const;
};

struct ASC_PARAMS {
    CNOAADataFile* dataFile = nullptr;
    CBaseGeoCoord* geoCoord = nullptr;
    // Inclusive pixel rectangle; all four 0 = the whole raster.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;

    bool HasRegion() const { return left != 0 || top != 0 || right != 0 || bottom != 0; }
};

struct CONVERT_FILE_PARAMS {
    std::int32_t eqType = EQ_TYPE_LINEAR;            // EQ_TYPE
    std::uint32_t formats = 0;                       // SAVE_FORMAT bits
    std::uint8_t jpegQuality = 80;                   // 0..100
    std::int32_t nameFormat = NAME_FORMAT_FILE_EXT;  // FILE_NAME_FORMAT
    SAVE_RASTER_PARAMS render;
    ASC_PARAMS asc;
};

// The values of one settings group that describes a job: ConvertOptions for the console, the batch group,
// or the Save As group of the interface. Index settings arrive already turned into a scale, font names and
// font sizes (ScaleFromIndex, FontNameFromIndex, FontSizeFromIndex); flags are as stored (non-zero = on).
struct CONVERT_JOB_SETTINGS {
    std::int32_t eqType = EQ_TYPE_LINEAR;  // *EqType
    // *BMP_checked ... *ASC_checked
    std::int32_t bmpChecked = 0;
    std::int32_t gifChecked = 0;
    std::int32_t jpgChecked = 0;
    std::int32_t pcxChecked = 0;
    std::int32_t pngChecked = 0;
    std::int32_t tgaChecked = 0;
    std::int32_t tifChecked = 0;
    std::int32_t ascChecked = 0;
    std::int32_t jpegQuality = 80;  // *JpegQuality
    std::int32_t nameFormat = 0;    // *SaveFileNameFormat
    double scale = 1.0;             // ScaleFromIndex(*ScaleIndex)
    std::int32_t putCoast = 1;
    std::int32_t coastWidth = 1;
    std::int32_t putGrid = 1;
    std::int32_t gridWidth = 1;
    double gridStep = 1.0;
    std::int32_t gridPutDrawings = 1;
    std::string gridFontName;                                      // FontNameFromIndex(*GridFontIndex)
    std::int32_t gridFontSize = 0;                                 // FontSizeFromIndex(*GridFontSize)
    std::int32_t putCities = 1;                                    // *PutCitiesEnable
    std::array<std::int32_t, NATION_COUNT> cities{1, 1, 1, 1, 1};  // RU, JP, CN, KR, KP
    std::int32_t putColorBar = 1;
    std::int32_t colorBarRightOfImage = 1;
    std::int32_t colorBarOnly = 0;      // ConvertPutColorBarONLY; the other groups have none
    std::string colorBarFontName;       // FontNameFromIndex(*ColorBarFontIndex)
    std::int32_t colorBarFontSize = 0;  // FontSizeFromIndex(*ColorBarFontSizeIndex)
    double lowLevel = 5.0;
    double highLevel = 80.0;
    std::int32_t levelUnits = LEVEL_UNITS_QUANTILE;
    RENDER_SETTINGS render;  // LowBound, HighBound, palette, overlay colours, vector switches
};

// The SAVE_FORMAT bits of the checked outputs.
std::uint32_t SaveFormatsFromSettings(const CONVERT_JOB_SETTINGS& s);
// The JPEG quality setting as the one byte the job holds: clamped to 0..100.
std::uint8_t JpegQualityFromSetting(std::int32_t quality);

// A job as the console mode and the batch build it: everything but the objects ConvertDataFile creates
// (image, data file, geo converter, grid, coast line); both regions whole.
CONVERT_FILE_PARAMS MakeConvertFileParams(const CONVERT_JOB_SETTINGS& s);

// The renderer's part of a job's settings (scale, overlays, fonts, cities, colour bar, levels and the
// per-call settings), leaving the objects, the region and the scale type as they are.
void FillSaveRasterParams(SAVE_RASTER_PARAMS& p, const CONVERT_JOB_SETTINGS& s);
