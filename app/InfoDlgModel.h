#pragma once
// The texts of the file information dialogs: every header field of the open data file formatted for one of
// three read-only dialogs, chosen by the file's kind. The dialogs only show these texts.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CNOAADataFile;

// Dialog ids of the three kinds (their captions and labels come from the dialog tables).
enum : std::uint32_t {
    IDD_PROJ_INFO = 315,
    IDD_AVH_INFO = 316,
    IDD_OLD_PROJ_INFO = 317,
};

struct FILE_INFO_TEXTS {
    std::uint32_t dialogId = 0;  // 0 when the file's kind has no dialog
    // (control id, UTF-8 text) in the order the dialog lists its fields.
    std::vector<std::pair<std::uint32_t, std::string>> fields;

    // The text of a control, empty when the dialog has no such field.
    std::string Text(std::uint32_t controlId) const;
};

FILE_INFO_TEXTS BuildFileInfoTexts(CNOAADataFile& file);

// A degree-minute-second text "12°03'04"" followed by `positive` when the value is above 0, else by
// `negative` (both may be empty). A value that is not finite shows "---": there is no position to show.
std::string DmsText(double degrees, const char* positive, const char* negative);
