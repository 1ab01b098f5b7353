#pragma once
// The one road from a data file to a picture: kind, reader, values, levels, level table, index raster,
// image with the palette's colours, and the geo converter with the coast lines and grid of the file's
// kind. The document's open, the conversion and the batch worker all prepare a file through it, so the
// three show the same picture for the same file and settings.
//
// It shows nothing and touches no shared state except reading the coast database and the palette; the
// caller reports failures (a message box for the document, a result id for the conversion) and may hook
// into the steps to keep its interface alive.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "render/LevelMapping.h"
#include "satdata/DataFile.h"

class CRaster;
class CCoastDatabase;
class CBaseGeoCoord;
class CBaseCoastLine;
class CBaseGrid;
struct COLOR_PALETTE;

// Frees the data file's values before the object goes.
struct DataFileDeleter {
    void operator()(CNOAADataFile* file) const;
};
using DataFilePtr = std::unique_ptr<CNOAADataFile, DataFileDeleter>;

struct PREPARE_DATA_FILE_OPTIONS {
    // The levels the image is mapped through; ClampLevels and LevelsToRaw may change them.
    std::int32_t eqType = EQ_TYPE_LINEAR;
    double lowLevel = LEVEL_DEFAULT_LOW;
    double highLevel = LEVEL_DEFAULT_HIGH;
    std::int32_t levelUnits = LEVEL_UNITS_QUANTILE;
    // Palette entries of values below the low and above the high level (LowBound, HighBound).
    std::uint8_t lowIndex = 0;
    std::uint8_t highIndex = 239;
    // The image's colours; null takes "B-W LINEAR".
    const COLOR_PALETTE* palette = nullptr;
    // Overlays: none without a database. Only the open document's coast line may borrow the database's
    // shared work arrays; every other one projects into its own, so it can be drawn while the document's is.
    const CCoastDatabase* coastDatabase = nullptr;
    bool makeCoast = true;
    bool makeGrid = true;
    bool shareCoastArrays = false;
    // The reader's progress texts (null: none).
    void (*progress)(const char*) = nullptr;
    // Called just before the values are read, and after a read that lets the preparation go on (its
    // result: DATA_FILE_OK or DATA_FILE_NO_SIGNIFICANT_PIXELS).
    std::function<void()> beforeLoad;
    std::function<void(int loadResult)> afterLoad;
};

enum class PREPARE_RESULT {
    Ok,
    UnknownKind,  // no reader knows the file
    NoReader,     // the reader of the kind could not be made
    Load,         // the reader failed; see loadResult
    Image,        // the index raster or the image could not be made
};

// What a preparation made. The members go in reverse order: overlays, then their converter, then the file.
struct PREPARED_DATA_FILE {
    DATA_FILE_KIND kind = DATA_KIND_UNKNOWN;
    int loadResult = DATA_FILE_OK;
    DataFilePtr file;
    std::int16_t rawLow = 0;  // the levels as raw values (LevelsToRaw)
    std::int16_t rawHigh = 0;
    std::unique_ptr<CBaseGeoCoord> geoCoord;
    // Null when not asked for or when the converter cannot locate the file (overlays would land nowhere).
    std::unique_ptr<CBaseCoastLine> coastLine;
    std::unique_ptr<CBaseGrid> grid;  // without lines yet: the caller builds them for its step
};

// Prepares the file at path. The mapping's variables and the image are the caller's (the document keeps
// them, a conversion holds them for one call): on Ok the mapping points to out.file, holds the options'
// levels after ClampLevels and LevelsToRaw, its table and the index raster, and the image shows the raster
// with row 0 at the top. On any failure the mapping's data file is null and out holds nothing the caller
// must keep; a file without significant pixels is prepared all the same.
PREPARE_RESULT PrepareDataFile(const std::string& path, const PREPARE_DATA_FILE_OPTIONS& options,
                               LEVEL_MAPPING& mapping, CRaster& image, PREPARED_DATA_FILE& out);

// The string-table id of a failed preparation's message (0 for Ok): 126 for a file no reader knows, the
// reading result's id (130, "read error", for a result the table does not know), 136 "Can't create image.".
int PrepareResultStringId(PREPARE_RESULT result, int loadResult);

constexpr int IMAGE_CREATE_FAILED_STRING_ID = 136;
