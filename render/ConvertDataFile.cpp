#include "render/ConvertDataFile.h"

#include <memory>
#include <vector>

#include "platform/Resources.h"
#include "raster/Raster.h"
#include "render/AscFile.h"
#include "render/ConvertOutputs.h"
#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "render/PrepareDataFile.h"
#include "render/RenderImage.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/Grid.h"

int ConvertDataFile(const std::string& dataPath, const std::string& outputBase, CONVERT_FILE_PARAMS job,
                    const CCoastDatabase& coastDatabase, CCoastDatabase* releasableCoastDatabase)
{
    ClearOutputFailureReason();
    // The levels and palette bounds the renderer and the colour bar read are the ones the image is mapped
    // through.
    SAVE_RASTER_PARAMS& render = job.render;
    ClampPaletteBounds(render.settings.lowBound, render.settings.highBound);
    render.eqType = job.eqType;
    PREPARE_DATA_FILE_OPTIONS options;
    options.eqType = job.eqType;
    options.lowLevel = render.lowLevel;
    options.highLevel = render.highLevel;
    options.levelUnits = render.levelUnits;
    options.lowIndex = static_cast<std::uint8_t>(render.settings.lowBound);
    options.highIndex = static_cast<std::uint8_t>(render.settings.highBound);
    options.palette = render.settings.palette;
    options.coastDatabase = &coastDatabase;
    options.makeCoast = render.putCoast != 0;
    options.makeGrid = render.putGrid != 0;
    // The conversion shows no progress: it may run without any interface, or beside the open document.
    options.progress = nullptr;

    // The mapping's variables live only for this call.
    CNOAADataFile* mappedFile = nullptr;
    std::vector<std::uint8_t> indexRaster;
    std::uint8_t* tableCentre = nullptr;
    std::vector<std::uint8_t> table;
    std::int32_t eqType = 0, units = 0;
    double lowLevel = 0.0, highLevel = 0.0;
    std::uint8_t lowIndex = 0, highIndex = 0;
    LEVEL_MAPPING mapping{mappedFile, indexRaster, tableCentre, table,     eqType,
                          lowLevel,   highLevel,   lowIndex,    highIndex, units};
    CRaster image(kFormatNone);
    PREPARED_DATA_FILE prepared;
    const PREPARE_RESULT prepareResult = PrepareDataFile(dataPath, options, mapping, image, prepared);
    if (prepareResult != PREPARE_RESULT::Ok) return PrepareResultStringId(prepareResult, prepared.loadResult);
    // The image holds its own copy of the pixels now, and the coast lines theirs of the database.
    std::vector<std::uint8_t>().swap(indexRaster);
    std::vector<std::uint8_t>().swap(table);
    if (releasableCoastDatabase == &coastDatabase) releasableCoastDatabase->Free();

    // A colour bar is labelled with what the image shows, quantile fallback included.
    render.lowLevel = lowLevel;
    render.highLevel = highLevel;
    render.levelUnits = units;
    render.image = &image;
    render.dataFile = prepared.file.get();
    render.geoCoord = prepared.geoCoord.get();
    render.grid = prepared.grid.get();
    render.coastLine = prepared.coastLine.get();
    job.asc.dataFile = prepared.file.get();
    job.asc.geoCoord = prepared.geoCoord.get();

    const int result = ConvertPreparedFile(job, ConvertOutputPaths(job.formats, outputBase), prepared.file.get());

    // Everything the preparation made goes with `prepared`.
    return result;
}

int ConvertPreparedFile(const CONVERT_FILE_PARAMS& job, const CONVERT_OUTPUT_PATHS& paths,
                        CNOAADataFile* releasableValues)
{
    // Outputs. The canvas is drawn once for all image formats, and the formats and the ASC grid are then
    // encoded side by side from it; a failed output does not stop the others, but it is reported.
    const SAVE_RASTER_PARAMS& render = job.render;
    bool anyImage = false, ascWanted = false;
    for (std::size_t i = 0; i < SaveFormatTable.size(); ++i) {
        if (paths[i].empty()) continue;
        (SaveFormatTable[i].bit == SAVE_FORMAT_ASC ? ascWanted : anyImage) = true;
    }
    std::unique_ptr<CRaster> rendered;
    const CRaster* toSave = nullptr;
    if (anyImage && render.image) {
        render.image->SetJpegQuality(job.jpegQuality);
        const bool direct = !NeedsRendering(render);
        if (!direct) {
            // The values are done with once the image is mapped, unless the ASC grid or the drawing reads
            // them: they go before the output image grows beside them.
            if (releasableValues && !ascWanted && !RenderReadsDataValues(render)) releasableValues->FreeData();
            rendered = RenderImage(render);
        }
        toSave = direct ? render.image : rendered.get();
    }
    return WriteConvertOutputsTo(toSave, job.asc, paths);
}

std::string ConvertResultReason(int resultId)
{
    const bool saveFailed = resultId == IMAGE_SAVE_FAILED_STRING_ID || resultId == ASC_SAVE_FAILED_STRING_ID;
    return saveFailed ? LastOutputFailureReason() : std::string();
}

std::string ConvertResultMessage(int resultId)
{
    std::string text = pelisk::StringResource(static_cast<std::uint32_t>(resultId));
    const std::string reason = ConvertResultReason(resultId);
    if (!reason.empty()) text += "\n" + reason;
    return text;
}
