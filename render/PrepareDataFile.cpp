#include "render/PrepareDataFile.h"

#include "raster/Raster.h"
#include "render/Palette.h"
#include "satdata/Coast.h"
#include "satdata/Grid.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

namespace {

// A read failure the message table does not know is still a failure, reported as a read error.
constexpr int READ_ERROR_STRING_ID = 130;

// The converter of the kind with the overlays the options ask for, on a converter that can locate the file.
template <class Geo, class Coast, class Grid, class Header, class... GridArgs>
void MakeOverlays(const Header& header, const PREPARE_DATA_FILE_OPTIONS& o, PREPARED_DATA_FILE& out,
                  GridArgs... gridArgs)
{
    auto geo = std::make_unique<Geo>(header);
    Geo* g = geo.get();
    out.geoCoord = std::move(geo);
    if (!g->IsUsable()) return;
    if (o.makeCoast && o.coastDatabase)
        out.coastLine = std::make_unique<Coast>(*o.coastDatabase, g, o.shareCoastArrays);
    if (o.makeGrid) out.grid = std::make_unique<Grid>(gridArgs..., g);
}

void MakeGeoObjects(const PREPARE_DATA_FILE_OPTIONS& o, PREPARED_DATA_FILE& out)
{
    CNOAADataFile& file = *out.file;
    if (out.kind == DATA_KIND_SWATH)
        // A swath's grid lines bend: they are traced in half-degree sub-steps.
        MakeOverlays<COneChannelGeoCoord, COneChannelCoastLine, COneChannelGrid>(
            static_cast<COneChannelDataFile&>(file).Header(), o, out, 0.5);
    else if (out.kind == DATA_KIND_PROJECTION)
        MakeOverlays<CProjGeoCoord, CProjCoastLine, CProjGrid>(static_cast<COneChannelDataFile&>(file).Header(), o,
                                                               out);
    else
        MakeOverlays<COldProjGeoCoord, COldProjCoastLine, COldProjGrid>(static_cast<COldNOAAProj&>(file).Header(), o,
                                                                        out);
}

PREPARE_RESULT Fail(PREPARE_RESULT result, LEVEL_MAPPING& mapping, PREPARED_DATA_FILE& out)
{
    // The mapping must not keep pointing at a file that goes with out.
    mapping.pDataFile = nullptr;
    out.coastLine.reset();
    out.grid.reset();
    out.geoCoord.reset();
    out.file.reset();
    return result;
}

}  // namespace

void DataFileDeleter::operator()(CNOAADataFile* file) const
{
    if (!file) return;
    file->FreeData();
    delete file;
}

PREPARE_RESULT PrepareDataFile(const std::string& path, const PREPARE_DATA_FILE_OPTIONS& o, LEVEL_MAPPING& mapping,
                               CRaster& image, PREPARED_DATA_FILE& out)
{
    out.kind = DetectDataFileKind(path.c_str());
    if (out.kind == DATA_KIND_UNKNOWN) return Fail(PREPARE_RESULT::UnknownKind, mapping, out);
    out.file.reset(CreateDataFile(out.kind));
    if (!out.file) return Fail(PREPARE_RESULT::NoReader, mapping, out);
    CNOAADataFile& file = *out.file;

    if (o.beforeLoad) o.beforeLoad();
    file.m_pfnProgress = o.progress;
    out.loadResult = file.Load(path.c_str());
    file.m_pfnProgress = nullptr;
    // A file without significant pixels still makes a picture (all of it below the low level).
    if (out.loadResult != DATA_FILE_OK && out.loadResult != DATA_FILE_NO_SIGNIFICANT_PIXELS)
        return Fail(PREPARE_RESULT::Load, mapping, out);
    if (o.afterLoad) o.afterLoad(out.loadResult);

    // Levels as the settings give them, made valid for the scale; an uncalibrated file asked for physical
    // levels falls back to quantiles here, so that the image and a colour bar's title agree.
    mapping.pDataFile = &file;
    mapping.eqType = o.eqType;
    mapping.lowLevel = o.lowLevel;
    mapping.highLevel = o.highLevel;
    mapping.units = o.levelUnits;
    ClampLevels(mapping.eqType, mapping.lowLevel, mapping.highLevel, mapping.units);
    LevelsToRaw(&file, mapping.lowLevel, mapping.highLevel, mapping.units, out.rawLow, out.rawHigh);
    mapping.lowIndex = o.lowIndex;
    mapping.highIndex = o.highIndex;

    BuildLevelLut(mapping, -1, -1);
    // The stored rows run bottom-up: flipping puts raster row 0 at the top of the picture.
    const bool created =
        AllocateIndexRaster(mapping) && file.m_nWidth > 0 && file.m_nHeight > 0 &&
        image.CreateFromPixelBuffer(mapping.indexRaster.data(), static_cast<std::uint32_t>(file.m_nWidth),
                                    static_cast<std::uint32_t>(file.m_nHeight), 8,
                                    static_cast<std::uint32_t>(IndexRasterStride(file.m_nWidth)), true);
    if (!created) return Fail(PREPARE_RESULT::Image, mapping, out);
    static const COLOR_PALETTE defaultPalette;
    const COLOR_PALETTE& palette = o.palette ? *o.palette : defaultPalette;
    image.SetPaletteChannels(PALETTE_SIZE, palette.red, palette.green, palette.blue);

    MakeGeoObjects(o, out);
    return PREPARE_RESULT::Ok;
}

int PrepareResultStringId(PREPARE_RESULT result, int loadResult)
{
    switch (result) {
    case PREPARE_RESULT::Ok: return 0;
    case PREPARE_RESULT::UnknownKind:
    case PREPARE_RESULT::NoReader: return DATA_FILE_UNKNOWN_KIND_STRING_ID;
    case PREPARE_RESULT::Load: {
        const int id = DataFileResultStringId(loadResult);
        return id != 0 ? id : READ_ERROR_STRING_ID;
    }
    case PREPARE_RESULT::Image: return IMAGE_CREATE_FAILED_STRING_ID;
    }
    return IMAGE_CREATE_FAILED_STRING_ID;
}
