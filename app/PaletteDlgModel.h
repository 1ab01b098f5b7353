#pragma once
// The palette dialog without its window: a working copy of the palette chosen from the built-in tables or
// a *.pal file, the range of palette indexes the data use, and the levels every later file opens with.
// Nothing outside the working copy changes before Apply.
#include <cstdint>
#include <functional>
#include <string>

#include "render/Palette.h"

class COptionsTable;

enum : std::uint32_t {
    IDD_PALETTE = 323,
    IDC_PALETTE_PICTURE = 1078,
    IDC_PALETTE_IDL_COMBO = 1079,
    IDC_PALETTE_LOW_BOUND = 1080,
    IDC_PALETTE_HIGH_BOUND = 1081,
    IDC_PALETTE_LOAD = 1082,
    IDC_PALETTE_SAVE = 1083,
    IDC_PALETTE_LOW_LEVEL = 1084,
    IDC_PALETTE_HIGH_LEVEL = 1085,
    IDC_PALETTE_UNITS = 1086,
    IDC_PALETTE_APPLY = 1087,
    IDC_PALETTE_LINEAR = 1088,
    IDC_PALETTE_LOG = 1089,
    IDC_PALETTE_TITLE = 1090,
    IDC_PALETTE_OWN_COMBO = 1091,
    IDC_PALETTE_RANGE = 1135,
};

class CPaletteDlgModel {
public:
    // What Apply hands to an open document.
    struct DOCUMENT_LEVELS {
        std::uint8_t lowIndex = 0, highIndex = 0;
        std::int32_t eqType = 0, units = 0;
        double lowLevel = 0, highLevel = 0;
    };
    struct APPLY {
        bool ok = false;
        std::string message;        // the range message of a refused number
        std::uint32_t control = 0;  // the edit holding it (the first refused, in the dialog's order)
        bool documentChanged = false;
        DOCUMENT_LEVELS document;
    };

    CPaletteDlgModel(const COLOR_PALETTE& current, const COptionsTable& settings);

    const COLOR_PALETTE& Working() const { return m_working; }
    // Selected combo entries, -1 for none.
    int IdlSelection() const { return m_idl; }
    int OwnSelection() const { return m_own; }
    std::string Title() const;      // group box 1090
    std::string RangeText() const;  // control 1135, "[0..count-1]"

    // The texts of the edits and the choices, as the dialog shows them.
    std::string lowBound, highBound, lowLevel, highLevel;
    std::int32_t units = 0;
    std::int32_t eqType = 0;

    void SelectIdl(int index);
    void SelectOwn(int index);
    // Loads a *.pal file into the working copy. 0, or the message id (126 cannot open, 130 bad content or
    // no colours); the working copy is unchanged on failure. `folder` receives the file's folder on success.
    int Load(const std::string& path, std::string* folder = nullptr);
    // The name a typed save name is written under: ".pal" appended unless it ends so exactly.
    static std::string SaveName(const std::string& typed);
    // Writes the working copy to `path` (as SaveName made it). True when written.
    bool Save(const std::string& path);
    struct SAVE_RESULT {
        bool written = false;
        std::string message;  // shown in an error box when not empty
        std::string folder;   // of the written file
    };
    // Saves under the name a save dialog returned. That dialog asked about the typed name only: when ".pal"
    // is appended and that file exists, `replace` is asked the question again (false keeps the file and
    // writes nothing). A file that cannot be written gives the message.
    SAVE_RESULT SaveAs(const std::string& typed, const std::function<bool(const std::string& question)>& replace);

    // Validates everything first (a refused number changes nothing), then stores the settings and the
    // current palette. `documentOpen`: whether an open document takes the new levels.
    APPLY Apply(COptionsTable& settings, COLOR_PALETTE& current, bool documentOpen);

private:
    void ClipBounds();
    void ResetBounds();

    COLOR_PALETTE m_working;
    int m_idl = -1;
    int m_own = -1;
};
