#include "render/ConvertDataFile.h"

#include <memory>
#include <vector>

#include "raster/Raster.h"
#include "render/AscFile.h"
#include "render/ConvertOutputs.h"
#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "render/RenderImage.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/Grid.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

namespace {

// The reading result's message; a failure the message table does not know still fails, as a read error.
constexpr int READ_ERROR_STRING_ID = 130;
constexpr int IMAGE_CREATE_FAILED_STRING_ID = 136;

// The data file with its values, freed before the object goes.
struct DataFileHolder {
    std::unique_ptr<CNOAADataFile> file;
    ~DataFileHolder()
    {
        if (file) file->FreeData();
    }
};

// Geo converter, coast lines and grid of one conversion, by file kind.
struct GeoObjects {
    std::unique_ptr<CBaseGeoCoord> geo;
    std::unique_ptr<CBaseCoastLine> coast;
    std::unique_ptr<CBaseGrid> grid;  // members go in reverse order: grid and coast before their converter
};

// Coast lines project into arrays of their own (never the database's shared ones, which the open document
// may be using at the same time).
void MakeGeoObjects(int kind, CNOAADataFile& file, const SAVE_RASTER_PARAMS& render, const CCoastDatabase& db,
                    GeoObjects& out)
{
    if (kind == DATA_KIND_SWATH) {
        auto geo = std::make_unique<COneChannelGeoCoord>(static_cast<COneChannelDataFile&>(file).Header());
        COneChannelGeoCoord* g = geo.get();
        out.geo = std::move(geo);
        if (!g->IsUsable()) return;
        if (render.putCoast) out.coast = std::make_unique<COneChannelCoastLine>(db, g, false);
        if (render.putGrid) out.grid = std::make_unique<COneChannelGrid>(0.5, g);
    } else if (kind == DATA_KIND_PROJECTION) {
        auto geo = std::make_unique<CProjGeoCoord>(static_cast<COneChannelDataFile&>(file).Header());
        CProjGeoCoord* g = geo.get();
        out.geo = std::move(geo);
        if (!g->IsUsable()) return;
        if (render.putCoast) out.coast = std::make_unique<CProjCoastLine>(db, g, false);
        if (render.putGrid) out.grid = std::make_unique<CProjGrid>(g);
    } else {
        auto geo = std::make_unique<COldProjGeoCoord>(static_cast<COldNOAAProj&>(file).Header());
        COldProjGeoCoord* g = geo.get();
        out.geo = std::move(geo);
        if (!g->IsUsable()) return;
        if (render.putCoast) out.coast = std::make_unique<COldProjCoastLine>(db, g, false);
        if (render.putGrid) out.grid = std::make_unique<COldProjGrid>(g);
    }
}

}  // namespace

int ConvertDataFile(const std::string& dataPath, const std::string& outputBase, CONVERT_FILE_PARAMS job,
                    const CCoastDatabase& coastDatabase)
{
    // 1-3. Kind, reader, values. Every reading failure ends the conversion; a file without significant
    // pixels is converted all the same.
    const DATA_FILE_KIND kind = DetectDataFileKind(dataPath.c_str());
    if (kind == DATA_KIND_UNKNOWN) return DATA_FILE_UNKNOWN_KIND_STRING_ID;
    DataFileHolder holder;
    holder.file.reset(CreateDataFile(kind));
    if (!holder.file) return DATA_FILE_UNKNOWN_KIND_STRING_ID;
    CNOAADataFile& file = *holder.file;
    file.m_pfnProgress = nullptr;
    const int loaded = file.Load(dataPath.c_str());
    if (loaded != DATA_FILE_OK && loaded != DATA_FILE_NO_SIGNIFICANT_PIXELS) {
        const int id = DataFileResultStringId(loaded);
        return id != 0 ? id : READ_ERROR_STRING_ID;
    }

    // 4. Levels and palette bounds, the same way the renderer and the colour bar take them.
    SAVE_RASTER_PARAMS& render = job.render;
    ClampPaletteBounds(render.settings.lowBound, render.settings.highBound);
    render.eqType = job.eqType;
    ClampLevels(job.eqType, render.lowLevel, render.highLevel, render.levelUnits);
    {
        std::int16_t rawLow = 0, rawHigh = 0;
        // Only its fallback matters here: an uncalibrated file with physical levels is shown (and its
        // colour bar titled) by quantiles.
        LevelsToRaw(&file, render.lowLevel, render.highLevel, render.levelUnits, rawLow, rawHigh);
    }

    // 5. The index raster through a conversion-local mapping.
    CNOAADataFile* mappedFile = &file;
    std::vector<std::uint8_t> indexRaster;
    std::uint8_t* tableCentre = nullptr;
    std::vector<std::uint8_t> table;
    std::int32_t eqType = job.eqType;
    double lowLevel = render.lowLevel, highLevel = render.highLevel;
    std::uint8_t lowIndex = static_cast<std::uint8_t>(render.settings.lowBound);
    std::uint8_t highIndex = static_cast<std::uint8_t>(render.settings.highBound);
    std::int32_t units = render.levelUnits;
    LEVEL_MAPPING mapping{mappedFile, indexRaster, tableCentre, table,     eqType,
                          lowLevel,   highLevel,   lowIndex,    highIndex, units};
    BuildLevelLut(mapping, -1, -1);
    if (!AllocateIndexRaster(mapping)) return IMAGE_CREATE_FAILED_STRING_ID;

    // 6. The image, row 0 the top of the picture, with the palette's colours.
    const COLOR_PALETTE defaultPalette;
    const COLOR_PALETTE& palette = render.settings.palette ? *render.settings.palette : defaultPalette;
    CRaster image(kFormatNone);
    const bool created =
        file.m_nWidth > 0 && file.m_nHeight > 0 &&
        image.CreateFromPixelBuffer(indexRaster.data(), static_cast<std::uint32_t>(file.m_nWidth),
                                    static_cast<std::uint32_t>(file.m_nHeight), 8,
                                    static_cast<std::uint32_t>(IndexRasterStride(file.m_nWidth)), true);
    image.SetPaletteChannels(PALETTE_SIZE, palette.red, palette.green, palette.blue);
    // The image holds its own copy now.
    std::vector<std::uint8_t>().swap(indexRaster);
    std::vector<std::uint8_t>().swap(table);
    if (!created) return IMAGE_CREATE_FAILED_STRING_ID;

    // 7-8. Geographic objects and the records.
    GeoObjects geo;
    MakeGeoObjects(kind, file, render, coastDatabase, geo);
    render.image = &image;
    render.dataFile = &file;
    render.geoCoord = geo.geo.get();
    render.grid = geo.grid.get();
    render.coastLine = geo.coast.get();
    job.asc.dataFile = &file;
    job.asc.geoCoord = geo.geo.get();

    // Outputs. The canvas is drawn once for all image formats, and the formats and the ASC grid are then
    // encoded side by side from it; a failed output does not stop the others, but it is reported.
    bool anyImage = false;
    for (const auto& entry : SaveFormatTable) {
        if (entry.bit != SAVE_FORMAT_ASC && (job.formats & entry.bit)) anyImage = true;
    }
    std::unique_ptr<CRaster> rendered;
    const CRaster* toSave = nullptr;
    if (anyImage) {
        image.SetJpegQuality(job.jpegQuality);
        const bool direct = !NeedsRendering(render);
        if (!direct) rendered = RenderImage(render);
        toSave = direct ? &image : rendered.get();
    }
    const int result = WriteConvertOutputs(toSave, job.asc, job.formats, outputBase);

    // The holders release the image, the geographic objects and the data file.
    return result;
}
