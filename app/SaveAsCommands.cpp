/*
 * Runs the Save As Image and Save As ASC commands. AskPath repeats the host's file dialog,
 * appending the chosen filter's extension and asking separately about replacing a file the
 * appended name hits. SaveJob then builds one conversion job from the Save* settings, the
 * document's levels and data, and the region. ConvertPreparedFile writes it, with the path set
 * only in the table row of the single format bit. Options change in a fixed order: the image
 * filter index once a path is accepted, and the data folder only after a successful write.
 */
#include "app/SaveAsCommands.h"

#include <sys/stat.h>

#include <memory>

#include "app/JobSettings.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "imageview/ImageView.h"
#include "platform/FileDialogText.h"
#include "platform/Resources.h"
#include "render/AscFile.h"
#include "render/ConvertDataFile.h"
#include "render/RenderImage.h"
#include "satdata/DataFile.h"

namespace {

constexpr std::uint32_t IDS_SAVING_IMAGE = 158;
constexpr std::uint32_t IDS_SAVING_ASC = 172;

// The save dialog's filters in filter-index order, with the format bit each writes.
constexpr struct {
    const char* text;
    std::uint32_t bit;
    const char* extension;
} kImageFilters[kSaveImageFilterCount] = {
    {"BMP - Windows Bitmap|*.bmp", SAVE_FORMAT_BMP, ".bmp"},
    {"GIF - CompuServe GIF|*.gif", SAVE_FORMAT_GIF, ".gif"},
    {"JPG - JPEG|*.jpg", SAVE_FORMAT_JPG, ".jpg"},
    {"PCX - PCX|*.pcx", SAVE_FORMAT_PCX, ".pcx"},
    {"PNG - Portable Network Graphics|*.png", SAVE_FORMAT_PNG, ".png"},
    {"TGA - Targa|*.tga", SAVE_FORMAT_TGA, ".tga"},
    {"TIFF - Tag Image File Format|*.tif", SAVE_FORMAT_TIF, ".tif"},
};

// The interface writes JPEG files with this quality whatever the batch and console settings say.
constexpr std::uint8_t kInterfaceJpegQuality = 80;

bool PathExists(const std::string& path)
{
    // lstat does not follow links, so a dangling symbolic link also counts as an existing name and
    // triggers the replace question.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string FolderWithSlash(const std::string& path)
{
    // The folder with its trailing slash, e.g. "/data/out/a.png" gives "/data/out/". A name
    // without any slash gives an empty string.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Asks until the user gives a path whose appended extension names no file, or agrees to replace it.
template <class Ask, class Rule>
bool AskPath(ISaveAsHost& host, Ask ask, Rule rule, int& filterIndex, std::string& path)
{
    // Each round asks again with the index and proposal as they stand. Declining the replace
    // question returns to the dialog instead of ending the command.
    for (;;) {
        std::string typed;
        if (!ask(filterIndex, typed)) return false;
        path = rule(typed, filterIndex);
        // The dialog asked about the typed name only.
        if (path == typed || !PathExists(path) || host.AskReplace(path)) return true;
    }
}

// The job of a save: the Save* settings, the document's levels and objects, the region, one output.
CONVERT_FILE_PARAMS SaveJob(CNOAAApp& app, CNOAADoc& doc, const SAVE_REGION& region)
{
    CONVERT_JOB_SETTINGS s = JobSettingsFromGroup(app.m_Options, JOB_SETTINGS_GROUP::Save, app.m_Palette);
    s.eqType = doc.m_nEqType;
    s.lowLevel = doc.m_dLowLevel;
    s.highLevel = doc.m_dHighLevel;
    s.levelUnits = doc.m_nLevelUnits;
    CONVERT_FILE_PARAMS job = MakeConvertFileParams(s);
    // Formats are cleared so that only the one bit the caller sets afterwards is written.
    job.formats = 0;
    job.jpegQuality = kInterfaceJpegQuality;
    SAVE_RASTER_PARAMS& r = job.render;
    // An image that is not valid is passed as null, which leaves the conversion to work from the
    // data file.
    r.image = doc.IsImageValid() ? &doc.m_Image : nullptr;
    r.dataFile = doc.m_pDataFile;
    r.geoCoord = doc.m_pGeoCoord;
    r.grid = doc.m_pGrid;
    r.coastLine = doc.m_pCoastLine;
    // The ASC writer and the raster writer take the same inclusive rectangle, so both save the
    // same area.
    r.left = job.asc.left = region.left;
    r.top = job.asc.top = region.top;
    r.right = job.asc.right = region.right;
    r.bottom = job.asc.bottom = region.bottom;
    job.asc.dataFile = doc.m_pDataFile;
    job.asc.geoCoord = doc.m_pGeoCoord;
    return job;
}

// Finds the output-path slot of a format bit. A bit not in SaveFormatTable falls to row 0.
std::size_t TableRowOf(std::uint32_t bit)
{
    for (std::size_t i = 0; i < SaveFormatTable.size(); ++i)
        if (SaveFormatTable[i].bit == bit) return i;
    return 0;
}

}  // namespace

std::string ProposedSaveName(CNOAADoc& doc, std::int32_t nameFormat)
{
    std::string name;
    // A non-zero result discards whatever partial name was produced, so the proposal is then
    // empty.
    if (doc.m_pDataFile && doc.m_pDataFile->MakeOutputBaseName(name, nameFormat) != 0) name.clear();
    return name;
}

SAVE_REGION SelectedRegion(const CImageView& view)
{
    const RECT r = view.GetSelectionBounds();
    return {r.left, r.top, r.right, r.bottom};
}

std::string SaveImageFilter()
{
    std::string filter;
    for (const auto& f : kImageFilters) filter += std::string(filter.empty() ? "" : "|") + f.text;
    return filter;
}

std::string SaveAscFilter() { return "ASC - Text Files|*.asc|All Files|*"; }

std::string ImagePathForFilter(const std::string& path, int filterIndex)
{
    if (filterIndex < 1 || filterIndex > kSaveImageFilterCount) return path;
    return pelisk::NameWithExtension(path, kImageFilters[filterIndex - 1].extension);
}

std::string AscPathForFilter(const std::string& path, int filterIndex)
{
    return filterIndex == 1 ? pelisk::NameWithExtension(path, ".asc") : path;
}

int SaveAsImage(CNOAAApp& app, CNOAADoc& doc, const SAVE_REGION& region, ISaveAsHost& host)
{
    COptionsTable& o = app.m_Options;
    int filterIndex = o.SaveExtensionIndex;
    // A stored index outside 1-7 falls back to BMP, so kImageFilters is only ever indexed within
    // its size.
    if (filterIndex < 1 || filterIndex > kSaveImageFilterCount) filterIndex = 1;
    std::string path;
    const auto ask = [&](int& index, std::string& typed) {
        // The Options... button may change the name format: the proposal follows it.
        return host.AskImagePath(o.OpenDataFolder, ProposedSaveName(doc, o.SaveFileNameFormat), index, typed);
    };
    if (!AskPath(host, ask, ImagePathForFilter, filterIndex, path)) return 0;
    // The filter is remembered as soon as a path is accepted, even if the write below fails. The
    // folder is remembered only after success.
    o.SaveExtensionIndex = filterIndex;

    host.ShowStatusText(pelisk::StringResource(IDS_SAVING_IMAGE) + "...");
    CONVERT_FILE_PARAMS job = SaveJob(app, doc, region);
    const auto& filter = kImageFilters[filterIndex - 1];
    job.formats = filter.bit;
    CONVERT_OUTPUT_PATHS paths;
    paths[TableRowOf(filter.bit)] = path;
    if (ConvertPreparedFile(job, paths) != 0) return 1;
    o.OpenDataFolder = FolderWithSlash(path);
    return 0;
}

int SaveAsAsc(CNOAAApp& app, CNOAADoc& doc, const SAVE_REGION& region, ISaveAsHost& host)
{
    COptionsTable& o = app.m_Options;
    // The ASC dialog always opens on "ASC - Text Files". Its filter choice is not kept.
    int filterIndex = 1;
    std::string path;
    const auto ask = [&](int& index, std::string& typed) {
        return host.AskAscPath(o.OpenDataFolder, ProposedSaveName(doc, o.SaveFileNameFormat), index, typed);
    };
    if (!AskPath(host, ask, AscPathForFilter, filterIndex, path)) return 0;

    host.ShowStatusText(pelisk::StringResource(IDS_SAVING_ASC) + "...");
    CONVERT_FILE_PARAMS job = SaveJob(app, doc, region);
    job.formats = SAVE_FORMAT_ASC;
    CONVERT_OUTPUT_PATHS paths;
    paths[TableRowOf(SAVE_FORMAT_ASC)] = path;
    if (ConvertPreparedFile(job, paths) != 0) return 1;
    o.OpenDataFolder = FolderWithSlash(path);
    return 0;
}

std::uint32_t SaveFailureStringId(bool asc) { return asc ? ASC_SAVE_FAILED_STRING_ID : IMAGE_SAVE_FAILED_STRING_ID; }

// The int conversion only fits ConvertResultMessage's parameter. The id values stay below the int
// range.
std::string SaveFailureMessage(bool asc) { return ConvertResultMessage(static_cast<int>(SaveFailureStringId(asc))); }
