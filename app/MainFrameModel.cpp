/*
 * Builds the main frame's menus, accelerators and toolbar from resource tables, and decides each
 * command's enabled and checked state from a COMMAND_STATE. The tables come from the resources in
 * force, per resource id, falling back to the built-in ones. IsCommandEnabled first refuses the
 * pending commands and then defers to CommandRule, which refuses every document command while a
 * file is opening. The remaining functions handle the tool toggles on the view, the measure tool's
 * texts, number scanning and the rectangle tool's preset drop-down.
 */
#include "app/MainFrameModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/TextFormat.h"
#include "imageview/ImageView.h"
#include "platform/Resources.h"
#include "satdata/Geometry.h"

namespace {

// "Save current region..." of the preset drop-down.
constexpr std::uint32_t kSaveRegionPresetText = 182;

// The menu, accelerator and key values are cast straight from resource entries, so both enums must
// agree value for value; any drift stops the build here instead of mislabelling entries.
static_assert(MENU_COMMAND == PELISK_MENU_COMMAND && MENU_CHECK == PELISK_MENU_CHECK &&
              MENU_RADIO == PELISK_MENU_RADIO && MENU_SEPARATOR == PELISK_MENU_SEPARATOR &&
              MENU_POPUP == PELISK_MENU_POPUP && MENU_RECENT_FILES == PELISK_MENU_RECENT_FILES);
static_assert(ACCEL_VIRTKEY == PELISK_ACCEL_VIRTKEY && ACCEL_SHIFT == PELISK_ACCEL_SHIFT &&
              ACCEL_CONTROL == PELISK_ACCEL_CONTROL && ACCEL_ALT == PELISK_ACCEL_ALT);
static_assert(AKEY_F1 == PELISK_KEY_F1 && AKEY_F4 == PELISK_KEY_F4 && AKEY_F6 == PELISK_KEY_F6 &&
              AKEY_INSERT == PELISK_KEY_INSERT && AKEY_DELETE == PELISK_KEY_DELETE && AKEY_BACK == PELISK_KEY_BACK &&
              AKEY_NUMPAD_DIVIDE == PELISK_KEY_NUMPAD_DIVIDE && AKEY_NUMPAD_MULTIPLY == PELISK_KEY_NUMPAD_MULTIPLY);

// One factor per id from ID_ZOOM_TO_FIRST (32814) to ID_ZOOM_TO_LAST (32826), indexed by id minus
// the first, so 32818 gives 1.
const double kZoomToFactors[] = {0.05, 0.1, 0.25, 0.5, 1, 2, 4, 6, 8, 10, 15, 20, 25};

// The entries of one resource id from the resources in force, or from the built-in ones when those have
// none. The texts are copied out while the library is held.
template <class Entry, class Select, class Take>
void ForEachResourceEntry(Select select, uint32_t resourceId, uint32_t Entry::*idField, Take take)
{
    const pelisk::CResourcesInForce inForce = pelisk::ResourcesInForce();
    auto has = [&](const pelisk::CResourceParts& parts) {
        for (const Entry& e : select(parts))
            if (e.*idField == resourceId) return true;
        return false;
    };
    // The source is chosen for the whole id: one matching entry in the resources in force takes
    // all entries from them, so a library's menu is never mixed with built-in entries.
    const pelisk::CResourceParts& parts = has(inForce.parts) ? inForce.parts : pelisk::BuiltInResourceParts();
    for (const Entry& e : select(parts))
        if (e.*idField == resourceId) take(e);
}

// A menu resource as a tree: each entry goes into the popup that opened the level above it. The table
// check has made sure each level follows a popup.
std::vector<MENU_ITEM> MenuOf(uint32_t menuId)
{
    std::vector<MENU_ITEM> top;
    // levels[k] points at the vector that receives entries of level k; the top level 0 is the menu
    // bar itself.
    std::vector<std::vector<MENU_ITEM>*> levels{&top};
    ForEachResourceEntry<PELISK_MENU_ENTRY>(
        [](const pelisk::CResourceParts& p) { return p.menuEntries; }, menuId, &PELISK_MENU_ENTRY::menuId,
        [&](const PELISK_MENU_ENTRY& e) {
            if (e.level >= levels.size()) return;  // unreachable for a checked table
            // Resizing drops the deeper levels when an entry steps back out: after a level-0 popup
            // and its level-1 items, the next level-0 entry cuts levels to one and lands in top.
            levels.resize(e.level + 1);
            levels.back()->push_back(
                MENU_ITEM{static_cast<MENU_ITEM_KIND>(e.kind), static_cast<int>(e.command), e.text, e.keyText, {}});
            // The pointer into the new popup's items stays valid because its parent vector gets no
            // further entries until resize has dropped this pointer.
            if (e.kind == PELISK_MENU_POPUP) levels.push_back(&levels.back()->back().items);
        });
    return top;
}

}  // namespace

double ZoomToFactor(int id)
{
    if (id < ID_ZOOM_TO_FIRST || id > ID_ZOOM_TO_LAST) return 1.0;
    return kZoomToFactors[id - ID_ZOOM_TO_FIRST];
}

std::vector<MENU_ITEM> BuildMainMenu() { return MenuOf(PELISK_MENU_MAIN); }

MENU_ITEM BuildContextMenu()
{
    std::vector<MENU_ITEM> menu = MenuOf(PELISK_MENU_CONTEXT);
    // The context resource's first top entry is the popup; an empty resource still yields an empty
    // popup, so callers always get an item.
    return menu.empty() ? MENU_ITEM{MENU_POPUP, 0, "", "", {}} : std::move(menu.front());
}

std::string MenuLabelWithKey(const MENU_ITEM& item)
{
    if (item.keyText.empty()) return item.text;
    return item.text + "    " + item.keyText;
}

std::vector<ACCEL_ENTRY> MainAccelerators()
{
    std::vector<ACCEL_ENTRY> table;
    ForEachResourceEntry<PELISK_ACCEL_ENTRY>(
        [](const pelisk::CResourceParts& p) { return p.accelerators; }, PELISK_ACCEL_MAIN, &PELISK_ACCEL_ENTRY::tableId,
        [&](const PELISK_ACCEL_ENTRY& e) {
            table.push_back(
                ACCEL_ENTRY{static_cast<int>(e.flags), static_cast<int>(e.key), static_cast<int>(e.command)});
        });
    return table;
}

int CommandOfTypedCharacter(int character)
{
    // Rebuilds the table on each call and matches only entries whose flags are exactly ACCEL_CHAR,
    // so a virtual-key entry with the same code is never taken; the first match wins.
    for (const ACCEL_ENTRY& e : MainAccelerators())
        if (e.flags == ACCEL_CHAR && e.key == character) return e.command;
    return 0;
}

std::vector<int> MainToolbarButtons()
{
    std::vector<int> buttons;
    ForEachResourceEntry<PELISK_TOOLBAR_ENTRY>(
        [](const pelisk::CResourceParts& p) { return p.toolbarEntries; }, PELISK_TOOLBAR_MAIN,
        &PELISK_TOOLBAR_ENTRY::toolbarId,
        [&](const PELISK_TOOLBAR_ENTRY& e) { buttons.push_back(static_cast<int>(e.command)); });
    return buttons;
}

const std::vector<int>& PendingCommands()
{
    // Built once on first use; IsCommandEnabled disables these whatever CommandRule would say.
    static const std::vector<int> ids = {ID_CTRL_ALT_O, ID_EDIT_COPY, ID_EDIT_CUT, ID_EDIT_PASTE, ID_EDIT_UNDO};
    return ids;
}

const char* DataFileOpenFilter()
{
    // Description and pattern alternate, separated by '|', with patterns within one entry
    // separated by ';'.
    return "Satellite Data Files (*.avh;*.clb;*.mch;*.pro;*.prc;*.pr1;*.pr2;*.pr3;*.pr4;*.pr5;)|"
           "*.avh;*.pro;*.clb;*.mch;*.pro;*.prc;*.pr1;*.pr2;*.pr3;*.pr4;*.pr5|"
           "1-byte proj (*.pro;*.prc;*.pr1;*.pr2;*.pr3;*.pr4;*.pr5;)|*.pro;*.prc;*.pr1;*.pr2;*.pr3;*.pr4;*.pr5|"
           "2-byte Proj (*.pro)|*.pro|NOAA Avh (*.avh)|*.avh|NOAA clb (*.clb)|*.clb|NOAA mch (*.mch)|*.mch|"
           "All Files (*.*)|*";
}

bool IsCommandEnabled(int id, const COMMAND_STATE& s)
{
    if (std::find(PendingCommands().begin(), PendingCommands().end(), id) != PendingCommands().end()) return false;
    return CommandRule(id, s);
}

bool IsToolChecked(int id, const COMMAND_STATE& s)
{
    // The hand's mark follows armMode alone, even without a view; the other tools also need a view
    // and a valid image, so their marks clear when the image goes.
    const bool enabled = s.hasView && s.imageValid;
    switch (id) {
    case ID_HAND_TOOL: return s.armMode;
    case ID_REGION_RECT_MODE: return enabled && s.rectMode;
    case ID_REGION_POLYGON_MODE: return enabled && s.polygonMode;
    case ID_TOOLS_MEASURE: return enabled && s.measureMode;
    default: return false;
    }
}

void ToggleViewTool(int id, CImageView& view, std::int32_t& armMode)
{
    if (id == ID_HAND_TOOL) {
        // Any nonzero setting counts as on and becomes 0; 0 becomes 1.
        armMode = armMode ? 0 : 1;
        view.SetPanMode(armMode != 0);
        return;
    }
    // Only the rectangle, polygon and measure ids have a view flag; any other id returns
    // unchanged.
    bool* flag = id == ID_REGION_RECT_MODE      ? &view.m_bRectSelectMode
                 : id == ID_REGION_POLYGON_MODE ? &view.m_bPolygonMode
                 : id == ID_TOOLS_MEASURE       ? &view.m_bMeasureMode
                                                : nullptr;
    if (!flag) return;
    // The new state is the opposite of the view's own flag, not of the COMMAND_STATE the mark was
    // drawn from.
    const bool on = !*flag;
    // Switching a tool on turns the hand off, and the next run starts without it.
    if (on && view.m_bPanMode) armMode = 0;
    if (id == ID_REGION_RECT_MODE) view.SetRectSelectMode(on);
    if (id == ID_REGION_POLYGON_MODE) view.SetPolygonMode(on);
    if (id == ID_TOOLS_MEASURE) view.SetMeasureMode(on);
}

bool IsDocumentCommand(int id)
{
    switch (id) {
    case ID_FILE_NEW:
    case ID_FILE_OPEN:
    case ID_FILE_CLOSE:
    case ID_FILE_FIRST:
    case ID_FILE_PREV:
    case ID_FILE_NEXT:
    case ID_FILE_LAST:
    case ID_FILE_SAVE_AS_IMAGE:
    case ID_FILE_SAVE_AS_ASC:
    case ID_FILE_SELECT_EXTERNAL_VECTOR:
    case ID_FILE_INFO:
    case ID_FILE_STATISTICS:
    case ID_FILE_BATCH:
    case ID_APP_ABOUT:
    case ID_HAND_TOOL:
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ACTUAL_SIZE:
    case ID_VIEW_FIT_IMAGE:
    case ID_VIEW_FIX_VIEW:
    case ID_VIEW_OPTIONS:
    case ID_VIEW_PALETTE:
    case ID_VIEW_LEVELS:
    case ID_REGION_RECT_MODE:
    case ID_REGION_POLYGON_MODE:
    case ID_TOOLS_MEASURE:
    case ID_REGION_HISTOGRAM:
    case ID_REGION_STATISTICS:
    case ID_REGION_FIT_TO_WINDOW:
    case ID_REGION_SAVE_AS_IMAGE:
    case ID_REGION_SAVE_AS_ASC:
    case ID_HIDDEN_FUNCTIONS:
    case ID_CTRL_ALT_O: return true;
    default:
        // The Zoom To steps and the recent-file entries are id ranges, so they are checked here
        // rather than as cases.
        return (id >= ID_ZOOM_TO_FIRST && id <= ID_ZOOM_TO_LAST) || (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST);
    }
}

bool CommandRule(int id, const COMMAND_STATE& s)
{
    // While a file is being opened the document is half built: the open's event pump must run nothing that
    // reads or changes it, and no second open.
    if (s.opening && IsDocumentCommand(id)) return false;
    switch (id) {
    case ID_FILE_CLOSE:
    case ID_FILE_SAVE_AS_IMAGE:
    case ID_FILE_SAVE_AS_ASC:
    case ID_FILE_INFO:
    case ID_FILE_STATISTICS:
    case ID_VIEW_LEVELS: return s.imageValid;
    // Stepping to a neighbouring file needs both that neighbour and a valid image.
    case ID_FILE_FIRST: return s.hasFirst && s.imageValid;
    case ID_FILE_PREV: return s.hasPrev && s.imageValid;
    case ID_FILE_NEXT: return s.hasNext && s.imageValid;
    case ID_FILE_LAST: return s.hasLast && s.imageValid;
    case ID_VIEW_ZOOM_IN:
    case ID_VIEW_ZOOM_OUT:
    case ID_VIEW_ACTUAL_SIZE:
    case ID_VIEW_FIT_IMAGE:
    case ID_VIEW_FIX_VIEW: return s.imageValid;
    case ID_REGION_FIT_TO_WINDOW:
    case ID_REGION_HISTOGRAM:
    case ID_REGION_STATISTICS:
    case ID_REGION_SAVE_AS_IMAGE:
    // Region commands need a finished rectangle or a closed polygon on a valid image.
    case ID_REGION_SAVE_AS_ASC: return s.imageValid && s.hasRegion;
    case ID_REGION_RECT_MODE:
    case ID_REGION_POLYGON_MODE:
    case ID_TOOLS_MEASURE: return s.hasView && s.imageValid;
    case ID_VIEW_SCROLL_BARS: return false;
    // Help is offered only under code page 1251 and when its file exists.
    case ID_HELP_FINDER: return s.codePage == 1251 && s.helpFileExists;
    default:
        // Any id not listed above, ID_APP_EXIT included, is enabled.
        if (id >= ID_ZOOM_TO_FIRST && id <= ID_ZOOM_TO_LAST) return s.imageValid && s.contextPosInImage;
        return true;
    }
}

double MeasureDistanceKm(double lon1, double lat1, double lon2, double lat2)
{
    // 180 / pi, turning degrees into radians.
    constexpr double kDegreesPerRadian = 57.29577951308232;
    const C2DPoint a{lat1 / kDegreesPerRadian, lon1 / kDegreesPerRadian};
    const C2DPoint b{lat2 / kDegreesPerRadian, lon2 / kDegreesPerRadian};
    // The points hold latitude first; one degree along the equator is about 0.017453 rad, times
    // 6371 gives about 111.19 km.
    return GreatCircleDistance(a, b) * 6371.0;
}

std::string MeasureBoxText(const MEASURE_RESULT& r)
{
    using pelisk::FormatFixed;
    // Each pair is written y before x and latitude before longitude, in the order of
    // MEASURE_RESULT's lat and lon fields, not its field order.
    return "p1 = " + FormatFixed(r.p1y, 4) + ", " + FormatFixed(r.p1x, 4) + "; p2 = " + FormatFixed(r.p2y, 4) + ", " +
           FormatFixed(r.p2x, 4) + "\n" + "geoP1 = " + FormatFixed(r.lat1, 4) + ", " + FormatFixed(r.lon1, 4) +
           "; geoP2 = " + FormatFixed(r.lat2, 4) + ", " + FormatFixed(r.lon2, 4) + "\n" +
           "distance = " + FormatFixed(r.distanceKm, 4) + "km";
}

std::string MeasureClipboardText(const MEASURE_RESULT& r)
{
    using pelisk::FormatFixed;
    std::string text;
    // Image positions get two decimals and geographic values four; every field but the last, the
    // distance, is followed by a tab.
    for (double v : {r.p1y, r.p1x, r.p2y, r.p2x}) text += FormatFixed(v, 2) + "\t";
    for (double v : {r.lat1, r.lon1, r.lat2, r.lon2}) text += FormatFixed(v, 4) + "\t";
    text += FormatFixed(r.distanceKm, 4);
    return pelisk::WithDecimalCommas(text);
}

int ParseNextNumber(const std::string& text, int& position, double& number)
{
    const int length = static_cast<int>(text.size());
    // A negative start is taken as 0.
    if (position < 0) position = 0;
    if (position >= length) return 1;
    int i = position;
    while (i < length && !(text[static_cast<std::size_t>(i)] >= '0' && text[static_cast<std::size_t>(i)] <= '9')) ++i;
    if (i >= length) {
        position = length - 1;
        return 2;
    }
    position = i;
    int end = i;
    bool point = false;
    // This pre-scan only looks for a second point: in "1.2.3" it stops at index 3 and returns 3.
    while (end < length) {
        const char c = text[static_cast<std::size_t>(end)];
        if (c >= '0' && c <= '9') {
            ++end;
        } else if (c == '.') {
            if (point) {
                position = end;
                return 3;
            }
            point = true;
            ++end;
        } else {
            break;
        }
    }
    // "%lf" reads the longest number it can from the digit on: digits, one point and an exponent.
    const char* first = text.data() + position;
    double value = 0.0;
    const auto result = std::from_chars(first, text.data() + length, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument || result.ptr == first) return 4;
    // A value too large for a double comes back as HUGE_VAL.
    number = result.ec == std::errc::result_out_of_range ? HUGE_VAL : value;
    // The position lands on the last character read: in "2e3x", from_chars stops at 'x' (index 3),
    // so the position is 2 and the number is 2000.
    position = static_cast<int>(result.ptr - text.data()) - 1;
    return 0;
}

PRESET_MENU_ENTRY RegionPresetMenuEntry(const std::vector<REGION_PRESET>& presets, const PRESET_MENU_STATE& state,
                                        int id)
{
    // Presets past kMaxRegionPresets have no entry and never count as matched.
    const std::size_t count = std::min(presets.size(), kMaxRegionPresets);
    const auto matches = [&state](const REGION_PRESET& preset) {
        // Matching needs a view and a finished rectangle; RegionPresetMatches makes the
        // comparison.
        return state.haveView && state.haveSelection && RegionPresetMatches(preset, state.imageValid, state.selection);
    };
    PRESET_MENU_ENTRY entry;
    if (id == ID_SAVE_REGION_PRESET) {
        const bool anyMatched =
            std::any_of(presets.begin(), presets.begin() + static_cast<std::ptrdiff_t>(count), matches);
        entry.item = {MENU_CHECK, id, pelisk::StringResource(kSaveRegionPresetText), {}, {}};
        // The Save entry is enabled and checked alike, from whether any shown preset matches the
        // selection.
        entry.enabled = entry.checked =
            SaveRegionPresetEnabled(state.imageValid && state.haveView, state.haveSelection, anyMatched);
        return entry;
    }
    // Ids below the first preset id or past the shown presets get the default entry, neither
    // enabled nor checked.
    if (id < ID_REGION_PRESET_FIRST || static_cast<std::size_t>(id - ID_REGION_PRESET_FIRST) >= count) return entry;
    const REGION_PRESET& preset = presets[static_cast<std::size_t>(id - ID_REGION_PRESET_FIRST)];
    entry.item = {MENU_CHECK, id, RegionPresetMenuText(preset), {}, {}};
    entry.enabled = RegionPresetCommandEnabled(state.haveDocument, state.dataKind, state.haveView);
    // A disabled entry (a swath open) shows no mark, whatever its rectangle.
    entry.checked = entry.enabled && matches(preset);
    return entry;
}

std::vector<PRESET_MENU_ENTRY> BuildRegionPresetMenu(const std::vector<REGION_PRESET>& presets,
                                                     const PRESET_MENU_STATE& state)
{
    std::vector<PRESET_MENU_ENTRY> menu;
    for (std::size_t i = 0; i < presets.size() && i < kMaxRegionPresets; ++i)
        menu.push_back(RegionPresetMenuEntry(presets, state, ID_REGION_PRESET_FIRST + static_cast<int>(i)));
    // The separator and the Save entry are always added, so an empty preset list still gives a
    // two-entry menu.
    menu.push_back({{MENU_SEPARATOR, 0, {}, {}, {}}, true, false});
    menu.push_back(RegionPresetMenuEntry(presets, state, ID_SAVE_REGION_PRESET));
    return menu;
}
