/*
 * Implements the palette dialog's model. The constructor seeds the edit texts from the saved
 * settings and finds which built-in table, if any, the current palette came from. Selecting a
 * table or loading a file replaces the working copy and resets the bounds to its full index range.
 * Apply parses and range-checks every text before it writes the settings and the caller's palette.
 * SaveAs writes the working copy as a *.pal file, asking about replacement itself when ".pal" was
 * appended.
 */
#include "app/PaletteDlgModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "app/LevelsDlgModel.h"
#include "app/NOAAApp.h"
#include "app/Options.h"
#include "app/TextFormat.h"
#include "platform/Resources.h"

namespace {

// String resource ids: Load returns the first two to its caller, and SaveAs formats the third with
// the path into its message.
constexpr int CANNOT_OPEN_STRING_ID = 126;
constexpr int READ_ERROR_STRING_ID = 130;
constexpr int SAVE_FAILED_STRING_ID = 199;

// A level as the dialog's edit shows it: up to 15 significant digits, in the C locale.
std::string LevelText(double value)
{
    // Fifteen significant digits in general format fit in 32 bytes. to_chars writes no terminator,
    // so the text runs from buffer to r.ptr; for example 0.1 gives "0.1".
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, r.ptr);
}

// Used for every refusal in Apply, with the two limits of the refused field, e.g. 0 and 255 for a
// 256-colour palette's indexes.
std::string RangeMessage(double low, double high)
{
    return pelisk::FormatStringResource(NUMBER_RANGE_STRING_ID,
                                        {pelisk::FormatGeneralUpper(low), pelisk::FormatGeneralUpper(high)});
}

}  // namespace

CPaletteDlgModel::CPaletteDlgModel(const COLOR_PALETTE& current, const COptionsTable& settings) : m_working(current)
{
    lowBound = std::to_string(settings.LowBound);
    highBound = std::to_string(settings.HighBound);
    lowLevel = LevelText(settings.OpenLowLevelValue);
    highLevel = LevelText(settings.OpenHighLevelValue);
    units = settings.OpenLevelUnits;
    eqType = settings.OpenEqType;
    // If several tables share the palette's name, the last one wins; no match leaves the selection
    // at -1.
    if (m_working.kind == PALETTE_KIND_IDL) {
        for (int i = 0; i < IDL_COLOR_TABLE_COUNT; ++i)
            if (m_working.name == IdlColorTables[i].name) m_idl = i;
    } else if (m_working.kind == PALETTE_KIND_OWN) {
        for (int i = 0; i < OWN_COLOR_TABLE_COUNT; ++i)
            if (m_working.name == OwnColorTables[i].name) m_own = i;
    }
    // Saved bounds may exceed a smaller palette: with 64 colours, a saved HighBound of 255 shows
    // as "63".
    ClipBounds();
}

std::string CPaletteDlgModel::Title() const
{
    const char* kind = m_working.kind == PALETTE_KIND_IDL   ? " (IDL)"
                       : m_working.kind == PALETTE_KIND_OWN ? " (Pelisk)"
                                                            : " (User)";
    return "  \"" + m_working.name + "\"" + kind;
}

std::string CPaletteDlgModel::RangeText() const { return "[0.." + std::to_string(m_working.count - 1) + "]"; }

void CPaletteDlgModel::ClipBounds()
{
    // Only bounds that read as numbers are clipped; anything else is left for Apply to refuse.
    long long value = 0;
    const long long top = m_working.count - 1;
    // Negative numbers pass unchanged here; Apply refuses them.
    if (pelisk::ParseTypedInteger(lowBound, value) && value > top) lowBound = std::to_string(top);
    if (pelisk::ParseTypedInteger(highBound, value) && value > top) highBound = std::to_string(top);
}

void CPaletteDlgModel::ResetBounds()
{
    lowBound = "0";
    // Covers the whole palette, e.g. "0" and "255" for 256 colours.
    highBound = std::to_string(m_working.count - 1);
}

void CPaletteDlgModel::SelectIdl(int index)
{
    if (index < 0 || index >= IDL_COLOR_TABLE_COUNT) return;
    SetIdlPalette(IdlColorTables[index], m_working);
    m_idl = index;
    m_own = -1;
    ResetBounds();
}

void CPaletteDlgModel::SelectOwn(int index)
{
    if (index < 0 || index >= OWN_COLOR_TABLE_COUNT) return;
    SetOwnPalette(OwnColorTables[index], m_working);
    m_own = index;
    m_idl = -1;
    ResetBounds();
}

int CPaletteDlgModel::Load(const std::string& path, std::string* folder)
{
    // The file goes into a copy so that a failed or colourless load leaves m_working untouched.
    COLOR_PALETTE copy = m_working;
    const int result = LoadPaletteFile(path.c_str(), copy);
    if (result == PALETTE_FILE_CANNOT_OPEN) return CANNOT_OPEN_STRING_ID;
    // A palette without colours leaves no index for the data.
    if (result != PALETTE_FILE_OK || copy.count <= 0) return READ_ERROR_STRING_ID;
    m_working = copy;
    // A palette from a file matches no combo entry, so both selections clear.
    m_idl = m_own = -1;
    ResetBounds();
    // For "/data/pal/x.pal" the folder is "/data/pal/".
    if (folder) *folder = std::filesystem::path(path).parent_path().string() + "/";
    return 0;
}

std::string CPaletteDlgModel::SaveName(const std::string& typed)
{
    // The test is case-sensitive: "a.PAL" becomes "a.PAL.pal".
    const bool hasExtension = typed.size() >= 4 && typed.compare(typed.size() - 4, 4, ".pal") == 0;
    return hasExtension ? typed : typed + ".pal";
}

bool CPaletteDlgModel::Save(const std::string& path) { return SavePaletteFile(m_working, path.c_str()) == 0; }

CPaletteDlgModel::SAVE_RESULT CPaletteDlgModel::SaveAs(const std::string& typed,
                                                       const std::function<bool(const std::string&)>& replace)
{
    SAVE_RESULT result;
    const std::string path = SaveName(typed);
    std::error_code error;
    // When the name is unchanged the save dialog already asked. The error_code overload does not
    // throw, and a failed check counts as "does not exist". A null or declining `replace` returns
    // written false with an empty message, so no error box appears.
    if (path != typed && std::filesystem::exists(path, error) &&
        !(replace && replace(pelisk::FormatStringResource(IDS_REPLACE_EXISTING_FILE, {path}))))
        return result;
    if (!Save(path)) {
        result.message = pelisk::FormatStringResource(SAVE_FAILED_STRING_ID, {path});
        return result;
    }
    result.written = true;
    result.folder = std::filesystem::path(path).parent_path().string() + "/";
    return result;
}

CPaletteDlgModel::APPLY CPaletteDlgModel::Apply(COptionsTable& settings, COLOR_PALETTE& current, bool documentOpen)
{
    APPLY result;
    const long long top = m_working.count - 1;
    long long lowIndex = 0, highIndex = 0;
    // Records the first failing control and its message and returns with ok still false.
    const auto refuse = [&result](std::uint32_t control, std::string message) {
        result.control = control;
        result.message = std::move(message);
        return result;
    };
    // Text that does not parse, or an index outside 0..top, is refused.
    const auto badIndex = [top](const std::string& text, long long& index) {
        return !pelisk::ParseTypedInteger(text, index) || index < 0 || index > top;
    };
    if (badIndex(lowBound, lowIndex)) return refuse(IDC_PALETTE_LOW_BOUND, RangeMessage(0, double(top)));
    if (badIndex(highBound, highIndex)) return refuse(IDC_PALETTE_HIGH_BOUND, RangeMessage(0, double(top)));
    double low = 0, high = 0;
    // Quantile levels are percentages; every check runs before anything is stored.
    const double lowest = units == 2 ? 0 : -32768, highest = units == 2 ? 100 : 32767;
    const auto badLevel = [lowest, highest](const std::string& text, double& level) {
        return !pelisk::ParseTypedNumber(text, level) || level < lowest || level > highest;
    };
    if (badLevel(lowLevel, low)) return refuse(IDC_PALETTE_LOW_LEVEL, RangeMessage(lowest, highest));
    if (badLevel(highLevel, high)) return refuse(IDC_PALETTE_HIGH_LEVEL, RangeMessage(lowest, highest));
    // A high index or level below the low one is raised to match it. The texts are rewritten so
    // that the dialog shows what is stored; for example, low 10 and high 5 store 10 for both.
    highIndex = std::max(highIndex, lowIndex);
    high = std::max(high, low);
    highBound = std::to_string(highIndex);
    highLevel = LevelText(high);

    settings.LowBound = static_cast<std::int32_t>(lowIndex);
    settings.HighBound = static_cast<std::int32_t>(highIndex);
    settings.OpenLevelUnits = units;
    settings.OpenLowLevelValue = low;
    settings.OpenHighLevelValue = high;
    settings.OpenEqType = eqType;
    // The caller's palette is replaced only after every check has passed.
    current = m_working;
    result.ok = true;
    if (documentOpen) {
        result.documentChanged = true;
        // The open document gets the same indexes and levels that were just stored in the
        // settings.
        result.document = {
            static_cast<std::uint8_t>(lowIndex), static_cast<std::uint8_t>(highIndex), eqType, units, low, high};
    }
    return result;
}
