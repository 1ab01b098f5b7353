#pragma once
// What the main frame is made of, without a window: the command ids, the menus with the key texts they
// show, the accelerator table (kept apart from the shown key texts, which differ from the real keys for
// some commands) and the toolbar, all taken from the resources of the language in force; the commands'
// enabled rules, the measure tool's result texts, and ParseNextNumber.
#include <cstdint>
#include <string>
#include <vector>

#include "app/RegionPresets.h"

// Command ids.
enum : int {
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_FINDER = 57667,
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_CLOSE = 57602,
    ID_FILE_MRU_FIRST = 57616,
    ID_FILE_MRU_LAST = 57631,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
    ID_FILE_SAVE_AS_IMAGE = 32771,
    ID_FILE_SAVE_AS_ASC = 32772,
    ID_FILE_SELECT_EXTERNAL_VECTOR = 32773,
    ID_FILE_FIRST = 32774,
    ID_FILE_PREV = 32775,
    ID_FILE_NEXT = 32776,
    ID_FILE_LAST = 32777,
    ID_FILE_INFO = 32778,
    ID_FILE_STATISTICS = 32779,
    ID_FILE_BATCH = 32780,
    ID_HAND_TOOL = 32781,
    ID_VIEW_SCROLL_BARS = 32782,
    ID_LANGUAGE_ENGLISH = 32784,
    ID_LANGUAGE_RUSSIAN = 32786,
    ID_VIEW_ZOOM_IN = 32787,
    ID_VIEW_ZOOM_OUT = 32788,
    ID_VIEW_ACTUAL_SIZE = 32789,
    ID_VIEW_FIT_IMAGE = 32790,
    ID_VIEW_FIX_VIEW = 32791,
    ID_VIEW_OPTIONS = 32792,
    ID_VIEW_PALETTE = 32793,
    ID_VIEW_LEVELS = 32795,
    ID_REGION_RECT_MODE = 32796,
    ID_REGION_POLYGON_MODE = 32798,
    ID_REGION_HISTOGRAM = 32800,
    ID_REGION_STATISTICS = 32801,
    ID_REGION_FIT_TO_WINDOW = 32802,
    ID_REGION_SAVE_AS_IMAGE = 32803,
    ID_REGION_SAVE_AS_ASC = 32804,
    ID_ZOOM_TO_FIRST = 32814,  // 32814-32826: the Zoom To steps of the context menu
    ID_ZOOM_TO_LAST = 32826,
    ID_CTRL_ALT_O = 32958,
    ID_HIDDEN_FUNCTIONS = 32967,
    ID_TOOLS_MEASURE = 32969,
    ID_APP_LOOK_FIRST = 205,
    ID_APP_LOOK_LAST = 219,
};

// The Zoom To factor of a command id (1.0 for an id outside the thirteen steps).
double ZoomToFactor(int id);

enum MENU_ITEM_KIND { MENU_COMMAND, MENU_CHECK, MENU_RADIO, MENU_SEPARATOR, MENU_POPUP, MENU_RECENT_FILES };

struct MENU_ITEM {
    MENU_ITEM_KIND kind = MENU_COMMAND;
    int id = 0;
    std::string text;              // UTF-8, '&' marks the mnemonic
    std::string keyText;           // shown beside the text; not a live accelerator
    std::vector<MENU_ITEM> items;  // of a popup
};

// The main menu bar's popups and the view's context menu popup, from the resources in force (a resource
// library that lacks a menu gets the built-in one, so the interface never loses its menus).
std::vector<MENU_ITEM> BuildMainMenu();
MENU_ITEM BuildContextMenu();
// A menu entry's text with its key text, as shown (the key text after a run of spaces: a tab would make
// the toolkit bind the key itself).
std::string MenuLabelWithKey(const MENU_ITEM& item);

// Keys of the accelerator table.
enum ACCEL_FLAGS : int { ACCEL_CHAR = 0, ACCEL_VIRTKEY = 1, ACCEL_SHIFT = 2, ACCEL_CONTROL = 4, ACCEL_ALT = 8 };
enum ACCEL_KEY : int {
    AKEY_F1 = 0x10001,
    AKEY_F4,
    AKEY_F6,
    AKEY_INSERT,
    AKEY_DELETE,
    AKEY_BACK,
    AKEY_NUMPAD_DIVIDE,
    AKEY_NUMPAD_MULTIPLY,
};
struct ACCEL_ENTRY {
    int flags;  // ACCEL_FLAGS; ACCEL_CHAR entries match a typed character
    int key;    // an upper-case letter, a character, or an ACCEL_KEY
    int command;
};
// The accelerator table of the resources in force (the built-in one when they have none).
std::vector<ACCEL_ENTRY> MainAccelerators();
// The command of a typed character ('<', ',', '.', '>'), 0 when none.
int CommandOfTypedCharacter(int character);

// The toolbar's buttons in order, from the resources in force (the built-in ones when they have none);
// 0 stands for a separator.
std::vector<int> MainToolbarButtons();

// The drop-down of the rectangle tool: one entry per region preset, a separator, "Save current region...".
// The entries are check items, not a radio group: a group always marks one of its entries, while a preset
// is marked only where its rectangle is the selection.
struct PRESET_MENU_ENTRY {
    MENU_ITEM item;  // MENU_CHECK with its id and text, or MENU_SEPARATOR
    bool enabled = false;
    bool checked = false;
};
struct PRESET_MENU_STATE {
    bool haveDocument = false;  // an open data file
    int dataKind = 0;           // its kind (presets apply to projection files, 3 and 4)
    bool haveView = false;
    bool imageValid = false;
    bool haveSelection = false;  // a finished rectangle
    RECT selection{};
};
std::vector<PRESET_MENU_ENTRY> BuildRegionPresetMenu(const std::vector<REGION_PRESET>& presets,
                                                     const PRESET_MENU_STATE& state);
// The drop-down's entry of command `id` (a preset's or ID_SAVE_REGION_PRESET), as the menu above holds it;
// an entry neither enabled nor checked for an id that has none. A preset's entry looks at its own rectangle
// only, so the toolkit's asking after each entry in turn costs no more than building the menu.
PRESET_MENU_ENTRY RegionPresetMenuEntry(const std::vector<REGION_PRESET>& presets, const PRESET_MENU_STATE& state,
                                        int id);

// What the enabled rules look at.
struct COMMAND_STATE {
    bool imageValid = false;
    bool opening = false;
    bool hasFirst = false, hasPrev = false, hasNext = false, hasLast = false;
    bool hasRegion = false;          // a finished rectangle or a closed polygon
    bool contextPosInImage = false;  // the context menu was opened over the image
    int codePage = 1251;
    bool helpFileExists = false;
    // The view's tools.
    bool hasView = false;
    bool armMode = false;  // the hand tool's setting
    bool rectMode = false, polygonMode = false, measureMode = false;
};
// True when a command is enabled. Commands whose dialogs this build does not have yet are disabled.
bool IsCommandEnabled(int id, const COMMAND_STATE& state);
// Commands that read or change the document or the view (dialogs, saves, tools, navigation, opens): all
// disabled while a file is being opened.
bool IsDocumentCommand(int id);
// The command's own enable rule, whether or not its dialog is in this build yet.
bool CommandRule(int id, const COMMAND_STATE& state);
// The check mark of the tool toggles (false for every other command).
bool IsToolChecked(int id, const COMMAND_STATE& state);

class CImageView;
// Runs a tool toggle (hand, rectangle, polygon, measure) on the view. armMode is the hand tool's
// setting: flipped by the hand, and cleared when another tool is switched on while the hand is on.
void ToggleViewTool(int id, CImageView& view, std::int32_t& armMode);
// Commands that stay disabled in this build (their dialogs come later).
const std::vector<int>& PendingCommands();

// The data-file filter of the open dialog and of the batch's Add Files...
const char* DataFileOpenFilter();

// The measure tool's results: the information box text (decimal points) and the clipboard text
// (decimal commas). p1 and p2 are image positions (x, y), geo1 and geo2 (lon, lat) in degrees.
struct MEASURE_RESULT {
    double p1x, p1y, p2x, p2y;
    double lon1, lat1, lon2, lat2;
    double distanceKm;
};
// Central angle on the sphere times 6371 km.
double MeasureDistanceKm(double lon1, double lat1, double lon2, double lat2);
std::string MeasureBoxText(const MEASURE_RESULT& r);
std::string MeasureClipboardText(const MEASURE_RESULT& r);

// Reads the next unsigned decimal number of a text from a position. Returns 0 with the number and the
// position on its last character; 1 when the position is at or past the end; 2 when no digit follows
// (position := last index); 3 when a second point ends the scan (position := that point); 4 when nothing
// could be read.
int ParseNextNumber(const std::string& text, int& position, double& number);
