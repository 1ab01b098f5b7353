#pragma once
// Save As Image and Save As ASC of the open document, for the whole image or a pixel region, without any
// window: the host asks for the file name (the file dialog with its Options... button) and for a second
// overwrite answer; everything else (the name rules, the job from the Save* settings, the folder
// remembered) is decided here. The file is written through the conversion's own output road, so a save
// equals the console conversion of the same file with the same settings.
#include <cstdint>
#include <string>

class CNOAAApp;
class CNOAADoc;
class CImageView;

// A pixel rectangle of the image, inclusive; all four 0 = the whole image.
struct SAVE_REGION {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The proposed file name: the data file's output base name in a name format (empty without a file).
std::string ProposedSaveName(CNOAADoc& doc, std::int32_t nameFormat);

// The region of the region commands: a closed polygon's vertex bounds, else the selection rectangle.
SAVE_REGION SelectedRegion(const CImageView& view);

// The image filters of the save dialog, in filter-index order (1-7).
constexpr int kSaveImageFilterCount = 7;
// The dialog's filter text ("BMP - Windows Bitmap|*.bmp|..."). The patterns are plain: a save dialog takes
// the chosen pattern's extension for the proposed name.
std::string SaveImageFilter();
// "ASC - Text Files|*.asc|All Files|*" likewise.
std::string SaveAscFilter();

// The extension rule: the filter's extension (".bmp" ... ".tif") is appended unless the path already ends
// with it, letter case counting (scene.BMP + BMP gives scene.BMP.bmp). Index outside 1-7: the path as is.
std::string ImagePathForFilter(const std::string& path, int filterIndex);
// ".asc" for the first filter in the same way; "All Files" (index 2) keeps the name as typed.
std::string AscPathForFilter(const std::string& path, int filterIndex);

class ISaveAsHost {
public:
    virtual ~ISaveAsHost() = default;
    // The save dialog in `folder` with `name` proposed and the filter `filterIndex` (1-based) chosen; it
    // may have asked about replacing the typed name. False: cancelled. On true, path and filterIndex hold
    // the choice. The image dialog's Options... button edits the Save* settings meanwhile.
    virtual bool AskImagePath(const std::string& folder, const std::string& name, int& filterIndex,
                              std::string& path) = 0;
    virtual bool AskAscPath(const std::string& folder, const std::string& name, int& filterIndex,
                            std::string& path) = 0;
    // The dialog only asked about the typed name: the name with its extension appended names an existing
    // file. True: replace it; false: back to the dialog.
    virtual bool AskReplace(const std::string& path) = 0;
    virtual void ShowStatusText(const std::string& text) = 0;
};

// 0 saved or cancelled, 1 the file could not be written. A cancelled dialog changes no setting (the
// Options... button may have changed Save* settings itself).
int SaveAsImage(CNOAAApp& app, CNOAADoc& doc, const SAVE_REGION& region, ISaveAsHost& host);
int SaveAsAsc(CNOAAApp& app, CNOAADoc& doc, const SAVE_REGION& region, ISaveAsHost& host);

// The message of a failed save (157 "Can't save Image." or 173 "Can't save ASC."); the commands show it
// with the error icon, and clear the status text otherwise.
std::uint32_t SaveFailureStringId(bool asc);
// Its text after a save on this thread that failed: the string, then the system's reason for it.
std::string SaveFailureMessage(bool asc);
