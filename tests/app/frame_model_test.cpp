// The main frame's plain logic: status-pane texts and their refresh after a language switch, the command
// enable rules (the opening guard included), the menus and keys of both languages, the measure texts and
// ParseNextNumber.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <set>

#include "app/LinkLayout.h"
#include "app/MainFrameModel.h"
#include "app/StatusText.h"
#include "imageview/ImageView.h"
#include "platform/LibrarySeal.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

// Keeps the last text sent to each pane id. Reading an id that was never set through operator[]
// yields "", the same as a cleared pane.
struct RecordingSink : IStatusPaneSink {
    std::map<int, std::string> panes;
    void SetPaneText(int id, const std::string& text) override { panes[id] = text; }
};

TEST(StatusText, PaneFormats)
{
    pelisk::UseBuiltInResources();
    // 0.125 is 12.5 percent, shown rounded up as 13%. 0.05 shows as 5%, and 25.0 as 2500%.
    EXPECT_EQ(FormatZoomPane(0.125), "13%");
    EXPECT_EQ(FormatZoomPane(0.25), "25%");
    EXPECT_EQ(FormatZoomPane(25.0), "2500%");
    EXPECT_EQ(FormatZoomPane(0.05), "5%");
    EXPECT_EQ(FormatLevelsPane(-5, 1400), "Levels: -5, 1400");
    // A y of -1 gives an empty pane, while (0, 0) is a real position. The uneven spacing around
    // the colons is part of the format.
    EXPECT_EQ(FormatRasterCoordPane(0, -1), "");
    EXPECT_EQ(FormatRasterCoordPane(0, 0), "x: 0 y:0");
    EXPECT_EQ(FormatRasterCoordPane(2047, 399), "x: 2047 y:399");
    EXPECT_EQ(FormatFilePositionPane(0, 12), "File 0/12");
}

TEST(StatusText, ClearKeepsNumbersAndRefreshFormatsOnlyShownPanes)
{
    pelisk::UseBuiltInResources();
    RecordingSink sink;
    CPeliskStatusBar bar(&sink);
    bar.SetZoomPane(0.5);
    bar.SetLevelsPane(100, 200);
    bar.SetFilePositionPane(2, 3);
    bar.SetValuePane("900; 0.00 C");
    // Clearing empties every pane's text but keeps the numbers behind them, so the low level stays
    // 100 and the file count 3.
    bar.ClearPanes();
    for (int id : kStatusPaneIds) EXPECT_EQ(sink.panes[id], "") << id;
    EXPECT_EQ(bar.m_nLowLevel, 100);
    EXPECT_EQ(bar.m_nFileCount, 3);
    // After a clear, refreshing writes nothing back: a pane is re-formatted only once it is shown
    // again.
    bar.RefreshPanes();
    for (int id : kStatusPaneIds) EXPECT_EQ(sink.panes[id], "") << id;

    // Setting these again shows these three panes, so the refresh below re-formats them.
    bar.SetLevelsPane(100, 200);
    bar.SetFilePositionPane(2, 3);
    bar.SetZoomPane(2.0);
    // The Russian strings come from a library built next to the test binary. Without it the test
    // is skipped at this point.
    const auto library = pelisk::CResourceLibrary::Load((testsupport::BinaryDir() / "Resource_rus.dll").string());
    if (!library) PELISK_SKIP_WITHOUT("Resource_rus.dll is not built");
    pelisk::UseResourceLibrary(library);
    // Refreshing under the Russian table re-formats the shown panes from their kept numbers. The
    // zoom text reads the same in both languages. The value pane was not set again, so it stays
    // empty.
    bar.RefreshPanes();
    // The built-in table is restored before the checks, so a failing check still leaves English in
    // force.
    pelisk::UseBuiltInResources();
    EXPECT_EQ(sink.panes[ID_INDICATOR_LEVELS], "Уровни: 100, 200");
    EXPECT_EQ(sink.panes[ID_INDICATOR_FILEPOS], "Файл 2/3");
    EXPECT_EQ(sink.panes[ID_INDICATOR_ZOOM], "200%");
    EXPECT_EQ(sink.panes[ID_INDICATOR_VALUE], "");
}

TEST(CommandRules, EnabledStates)
{
    // A default state has no document. Setting imageValid with hasNext and hasLast describes the
    // first file of a folder with more files after it.
    COMMAND_STATE open;
    open.imageValid = true;
    open.hasNext = open.hasLast = true;
    EXPECT_TRUE(IsCommandEnabled(ID_FILE_NEXT, open));
    EXPECT_TRUE(IsCommandEnabled(ID_FILE_LAST, open));
    EXPECT_FALSE(IsCommandEnabled(ID_FILE_FIRST, open));  // on the first file: First off, Last on
    EXPECT_FALSE(IsCommandEnabled(ID_FILE_PREV, open));
    EXPECT_TRUE(IsCommandEnabled(ID_FILE_CLOSE, open));
    EXPECT_TRUE(IsCommandEnabled(ID_VIEW_ZOOM_IN, open));
    EXPECT_FALSE(IsCommandEnabled(ID_ZOOM_TO_FIRST, open));  // only from a context menu over the image
    // The zoom-to entries need the context menu to have been opened over the image.
    open.contextPosInImage = true;
    EXPECT_TRUE(IsCommandEnabled(ID_ZOOM_TO_LAST, open));
    EXPECT_FALSE(IsCommandEnabled(ID_REGION_FIT_TO_WINDOW, open));
    open.hasRegion = true;
    EXPECT_TRUE(IsCommandEnabled(ID_REGION_FIT_TO_WINDOW, open));

    // While a file opens nothing may open, close or navigate.
    COMMAND_STATE opening = open;
    // A copy of the open state with only the opening guard set, so any difference comes from the
    // guard.
    opening.opening = true;
    for (int id : {ID_FILE_OPEN, ID_FILE_NEW, ID_FILE_CLOSE, ID_FILE_NEXT, ID_FILE_LAST, ID_FILE_MRU_FIRST,
                   ID_FILE_MRU_LAST, ID_APP_ABOUT})
        EXPECT_FALSE(IsCommandEnabled(id, opening)) << id;

    COMMAND_STATE empty;
    for (int id : {ID_FILE_CLOSE, ID_FILE_NEXT, ID_VIEW_ZOOM_IN, ID_VIEW_FIT_IMAGE, ID_VIEW_FIX_VIEW})
        EXPECT_FALSE(IsCommandEnabled(id, empty)) << id;
    EXPECT_TRUE(IsCommandEnabled(ID_FILE_OPEN, empty));
    EXPECT_TRUE(IsCommandEnabled(ID_LANGUAGE_ENGLISH, empty));
    // The scroll-bar command stays disabled even with an image open.
    EXPECT_FALSE(IsCommandEnabled(ID_VIEW_SCROLL_BARS, open));
    // Help only in Russian and only when the help file is there.
    empty.codePage = 1251;
    EXPECT_FALSE(IsCommandEnabled(ID_HELP_FINDER, empty));
    empty.helpFileExists = true;
    EXPECT_TRUE(IsCommandEnabled(ID_HELP_FINDER, empty));
    empty.codePage = 1252;
    EXPECT_FALSE(IsCommandEnabled(ID_HELP_FINDER, empty));
    // Every command in PendingCommands() is disabled even with an image open.
    for (int id : PendingCommands()) EXPECT_FALSE(IsCommandEnabled(id, open)) << id;
}

// The menus, keys and toolbar come from the table in force: the built-in English one, then the Russian
// library's, with the same commands, nesting and key texts; the shown key texts stay apart from the real
// keys.
TEST(MenuModel, MenusFollowTheTableInForce)
{
    // A menu as its commands with their nesting and key texts, ready to compare across languages.
    auto shape = [](const std::vector<MENU_ITEM>& bar) {
        // Each entry records its depth, kind, id and key text, but not its label. Equal shapes
        // therefore mean two languages differ only in their labels.
        std::vector<std::string> out;
        auto walk = [&](auto& self, const std::vector<MENU_ITEM>& items, int level) -> void {
            for (const MENU_ITEM& m : items) {
                out.push_back(std::to_string(level) + "/" + std::to_string(m.kind) + "/" + std::to_string(m.id) + "/" +
                              m.keyText);
                self(self, m.items, level + 1);
            }
        };
        walk(walk, bar, 0);
        return out;
    };
    // The entries of a menu resource of a table, in order, as the menu tree holds them.
    auto tableTexts = [](const pelisk::CResourceParts& parts, uint32_t menuId) {
        // The entries of one menu id, in table order, as "text|key text".
        std::vector<std::string> out;
        for (const PELISK_MENU_ENTRY& e : parts.menuEntries)
            if (e.menuId == menuId) out.push_back(std::string(e.text) + "|" + e.keyText);
        return out;
    };
    auto treeTexts = [](const std::vector<MENU_ITEM>& bar) {
        // Walks the tree depth first, parent before children, which is the order the flat table
        // lists its entries.
        std::vector<std::string> out;
        auto walk = [&](auto& self, const std::vector<MENU_ITEM>& items) -> void {
            for (const MENU_ITEM& m : items) {
                out.push_back(m.text + "|" + m.keyText);
                self(self, m.items);
            }
        };
        walk(walk, bar);
        return out;
    };

    pelisk::UseBuiltInResources();
    // The English menus, keys and buttons are captured here for the comparison with the Russian
    // table later.
    const auto english = BuildMainMenu();
    const MENU_ITEM englishContext = BuildContextMenu();
    const auto englishKeys = MainAccelerators();
    const auto englishButtons = MainToolbarButtons();
    EXPECT_EQ(treeTexts(english), tableTexts(pelisk::BuiltInResourceParts(), PELISK_MENU_MAIN));
    EXPECT_EQ(treeTexts({englishContext}), tableTexts(pelisk::BuiltInResourceParts(), PELISK_MENU_CONTEXT));
    // Five top-level menus. The checks below address entries by their position, so moving an entry
    // changes these indexes.
    ASSERT_EQ(english.size(), 5u);
    EXPECT_EQ(english.front().text, "&File");
    EXPECT_EQ(english[1].items[4].text, "Zoom In");
    EXPECT_EQ(english[1].items[4].keyText, "NumPad +");
    EXPECT_EQ(english[4].items[1].text, "&About Pelisk...");
    // Entry 18 of the File menu marks where the recent-files list goes.
    EXPECT_EQ(english.front().items[18].kind, MENU_RECENT_FILES);
    EXPECT_EQ(englishContext.text, "Edit");

    const MENU_ITEM& next = english.front().items[10];
    ASSERT_EQ(next.id, ID_FILE_NEXT);
    EXPECT_EQ(next.keyText, ".");
    // For this entry the label passed to the menu carries no tab-separated key text.
    EXPECT_EQ(MenuLabelWithKey(next).find('\t'), std::string::npos);
    // Typed characters map to the four navigation commands. A character with no command, such as
    // 'x', gives 0.
    EXPECT_EQ(CommandOfTypedCharacter('.'), ID_FILE_NEXT);
    EXPECT_EQ(CommandOfTypedCharacter(','), ID_FILE_PREV);
    EXPECT_EQ(CommandOfTypedCharacter('<'), ID_FILE_FIRST);
    EXPECT_EQ(CommandOfTypedCharacter('>'), ID_FILE_LAST);
    EXPECT_EQ(CommandOfTypedCharacter('x'), 0);
    // "Select External Vector..." shows Alt+O, its key.
    EXPECT_EQ(english.front().items[1].keyText, "Alt+O");
    EXPECT_TRUE(std::any_of(englishKeys.begin(), englishKeys.end(), [](const ACCEL_ENTRY& e) {
        // Alt+O is a virtual-key entry with the Alt flag, and it leads to the same command as the
        // menu entry showing "Alt+O".
        return e.command == ID_FILE_SELECT_EXTERNAL_VECTOR && e.key == 'O' && e.flags == (ACCEL_VIRTKEY | ACCEL_ALT);
    }));
    // 29 key entries and 25 toolbar slots; each 0 in the list is a separator.
    EXPECT_EQ(englishKeys.size(), 29u);
    EXPECT_EQ(englishButtons, (std::vector<int>{ID_FILE_OPEN,
                                                ID_FILE_SELECT_EXTERNAL_VECTOR,
                                                ID_FILE_SAVE_AS_IMAGE,
                                                ID_FILE_INFO,
                                                ID_FILE_STATISTICS,
                                                0,
                                                ID_FILE_FIRST,
                                                ID_FILE_PREV,
                                                ID_FILE_NEXT,
                                                ID_FILE_LAST,
                                                0,
                                                ID_VIEW_FIX_VIEW,
                                                ID_HAND_TOOL,
                                                ID_REGION_RECT_MODE,
                                                ID_REGION_POLYGON_MODE,
                                                ID_TOOLS_MEASURE,
                                                0,
                                                ID_VIEW_OPTIONS,
                                                ID_VIEW_PALETTE,
                                                ID_VIEW_LEVELS,
                                                0,
                                                ID_VIEW_ZOOM_IN,
                                                ID_VIEW_ZOOM_OUT,
                                                ID_VIEW_FIT_IMAGE,
                                                ID_VIEW_ACTUAL_SIZE}));

    int zoomSteps = 0;
    // Counts the zoom-to entries in the context menu's submenus. The 13 steps run from a factor of
    // 0.05 up to 25.0, and an id outside that range gives 1.0.
    for (const auto& item : englishContext.items)
        for (const auto& sub : item.items)
            if (sub.id >= ID_ZOOM_TO_FIRST && sub.id <= ID_ZOOM_TO_LAST) ++zoomSteps;
    EXPECT_EQ(zoomSteps, 13);
    EXPECT_EQ(ZoomToFactor(ID_ZOOM_TO_FIRST), 0.05);
    EXPECT_EQ(ZoomToFactor(ID_ZOOM_TO_LAST), 25.0);
    EXPECT_EQ(ZoomToFactor(ID_VIEW_ZOOM_IN), 1.0);

    const auto library = pelisk::CResourceLibrary::Load((testsupport::BinaryDir() / "Resource_rus.dll").string());
    if (!library) PELISK_SKIP_WITHOUT("Resource_rus.dll is not built");
    pelisk::UseResourceLibrary(library);
    const auto russian = BuildMainMenu();
    const MENU_ITEM russianContext = BuildContextMenu();
    EXPECT_EQ(treeTexts(russian), tableTexts(library->Parts(), PELISK_MENU_MAIN));
    EXPECT_EQ(treeTexts({russianContext}), tableTexts(library->Parts(), PELISK_MENU_CONTEXT));
    // Equal shapes: the Russian table has the same commands, nesting and key texts, with only the
    // labels translated.
    EXPECT_EQ(shape(russian), shape(english));
    EXPECT_EQ(shape({russianContext}), shape({englishContext}));
    EXPECT_EQ(russian.front().text, "&Файл");
    EXPECT_EQ(russian[1].items[4].text, "Увеличить");
    EXPECT_EQ(russianContext.text, "Правка");
    // The toolbar, the key count and the typed-character mapping do not change with the language.
    EXPECT_EQ(MainToolbarButtons(), englishButtons);
    EXPECT_EQ(MainAccelerators().size(), englishKeys.size());
    EXPECT_EQ(CommandOfTypedCharacter('.'), ID_FILE_NEXT);

    // Back to English: the menus swap back.
    pelisk::UseBuiltInResources();
    EXPECT_EQ(BuildMainMenu().front().text, "&File");
    EXPECT_EQ(BuildContextMenu().text, "Edit");
}

// A resource library that carries strings only still leaves the interface its menus, keys and toolbar:
// the built-in ones stand in for what the library lacks.
TEST(MenuModel, LibraryWithoutMenusKeepsTheBuiltInOnes)
{
    testsupport::TempDir dir;
    // Builds a one-string resource library at run time, so the test can see what the interface
    // takes from a library that has no menus.
    const std::string source = dir.File("strings_only.c");
    const std::string path = dir.File("strings_only.so");
    testsupport::WriteTextFile(
        source,
        "#include \"platform/Resources.h\"\n"
        "static const PELISK_STRING_ENTRY s[] = {{57344, \"Other\"}};\n"
        "static const PELISK_RESOURCE_TABLE t = {PELISK_RESOURCE_MAGIC, PELISK_RESOURCE_VERSION, "
        "sizeof(PELISK_RESOURCE_TABLE), 1, s};\n"
        "const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void) { return &t; }\n");
    // Without a C compiler the library cannot be built, and the test is skipped.
    if (testsupport::RunCommand("cc -shared -fPIC -I'" + testsupport::SourceDir().string() + "' -o '" + path + "' '" +
                                source + "' 2>&1") != 0)
        PELISK_SKIP_WITHOUT("no C compiler to build a test library");
    // The file is sealed before loading, and Load then has to accept it.
    ASSERT_TRUE(pelisk::SealLibraryFile(path));
    std::string error;
    const auto library = pelisk::CResourceLibrary::Load(path, &error);
    ASSERT_NE(library, nullptr) << error;
    pelisk::UseBuiltInResources();
    const auto english = BuildMainMenu();
    pelisk::UseResourceLibrary(library);
    // The library's string is in force...
    EXPECT_EQ(pelisk::StringResource(57344), "Other");
    const auto menus = BuildMainMenu();
    // ...while the menus, the 9 context entries, the 29 keys and the 25 toolbar slots all come
    // from the built-in table.
    ASSERT_EQ(menus.size(), english.size());
    EXPECT_EQ(menus.front().text, "&File");
    EXPECT_EQ(BuildContextMenu().items.size(), 9u);
    EXPECT_EQ(MainAccelerators().size(), 29u);
    EXPECT_EQ(MainToolbarButtons().size(), 25u);
    pelisk::UseBuiltInResources();
}

TEST(MeasureTexts, BoxUsesPointsClipboardUsesCommasWhateverTheLocale)
{
    // The process locale of a desktop with decimal commas must not leak into either text.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // Where this locale is missing the call fails and the locale stays as it was, so the test then
    // checks only the usual locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Both points are the same, so the distance is 0.
    MEASURE_RESULT r{12.5, 3.25, 12.5, 3.25, 135.0, 40.0, 135.0, 40.0, 0.0};
    r.distanceKm = MeasureDistanceKm(r.lon1, r.lat1, r.lon2, r.lat2);
    // The box text prints each pair in reverse order of the fields, with four decimals and points.
    // The clipboard text separates fields with tabs and writes commas, with two decimals for pixel
    // positions and four for geographic ones.
    EXPECT_EQ(MeasureBoxText(r),
              "p1 = 3.2500, 12.5000; p2 = 3.2500, 12.5000\ngeoP1 = 40.0000, 135.0000; geoP2 = 40.0000, 135.0000\n"
              "distance = 0.0000km");
    EXPECT_EQ(MeasureClipboardText(r), "3,25\t12,50\t3,25\t12,50\t40,0000\t135,0000\t40,0000\t135,0000\t0,0000");
    std::setlocale(LC_NUMERIC, saved.c_str());
    // One degree of a great circle.
    EXPECT_NEAR(MeasureDistanceKm(0, 0, 0, 1), 6371.0 * 3.14159265358979 / 180.0, 1e-6);
}

TEST(ParseNextNumber, Cases)
{
    // The codes as these cases show them: 0 means a number was read, 1 means the start was at or
    // past the end, 2 means there was no digit before the end, and 3 means a second point was met.
    // The returned position is the last character examined, such as the final digit of a number.
    struct Case {
        const char* text;
        int start;
        int code;
        double number;
        int position;
    } cases[] = {
        {"ab-12.5x", 0, 0, 12.5, 6},  // the sign is skipped; position on the 5
        {"1.2.3", 0, 3, 0, 3},        // a second point ends the scan on it
        {"abc", 0, 2, 0, 2},           {"abc", 3, 1, 0, 3},    {"", 0, 1, 0, 0},
        {"x 7", 0, 0, 7, 2},           {".5", 0, 0, 5, 1},  // a leading point is skipped like any other character
        {"T=15.25 C", 0, 0, 15.25, 6}, {"15 20", 2, 0, 20, 4},
    };
    for (const Case& c : cases) {
        int position = c.start;
        double number = 0;
        EXPECT_EQ(ParseNextNumber(c.text, position, number), c.code) << c.text;
        if (c.code == 0) {
            EXPECT_EQ(number, c.number) << c.text;
        }
        // For code 1 the position is left unchecked.
        if (c.code != 1) {
            EXPECT_EQ(position, c.position) << c.text;
        }
    }
    // Reading numbers one after another, as the vector-object texts do.
    std::string legend = "h=10.5 t=-3 p=1000";
    std::vector<double> numbers;
    int position = 0;
    double number = 0;
    while (ParseNextNumber(legend, position, number) == 0) {
        numbers.push_back(number);
        // The parser leaves the position on the number's last digit, so the loop steps past it
        // before the next call. The minus sign is skipped, so -3 comes back as 3.
        ++position;
    }
    EXPECT_EQ(numbers, (std::vector<double>{10.5, 3, 1000}));
}

TEST(LinkLayout, SizesToTextWithMarginAndKeepsCentre)
{
    // For a text 80 wide and 13 high the result is 92 by 25, a margin of 12 on each axis. With
    // these flags the horizontal centre stays at 60, so left moves to 60 - 46 = 14, and top stays
    // at 20.
    const RECT r = LinkSizeToContent(RECT{10, 20, 110, 40}, 80, 13, false, true);
    EXPECT_EQ(r.left, 14);
    EXPECT_EQ(r.right - r.left, 92);
    EXPECT_EQ(r.bottom - r.top, 25);
    EXPECT_EQ(r.top, 20);
    // With the flags swapped, left stays at 10 and the vertical centre is kept instead: top
    // becomes 20 + (20 - 25) / 2 = 20 - 2 = 18, since integer division truncates toward zero.
    const RECT v = LinkSizeToContent(RECT{10, 20, 110, 40}, 80, 13, true, false);
    EXPECT_EQ(v.left, 10);
    EXPECT_EQ(v.top, 20 + (20 - 25) / 2);
}

}  // namespace

TEST(FrameModelTools, TogglesFollowTheirEnableAndCheckRules)
{
    COMMAND_STATE s;
    // The hand tool is enabled even in a default state with no view.
    EXPECT_TRUE(IsCommandEnabled(ID_HAND_TOOL, s));
    // Each region tool needs both a view and a valid image. imageValid is cleared at the end of
    // each pass, so every id starts disabled.
    for (int id : {ID_REGION_RECT_MODE, ID_REGION_POLYGON_MODE, ID_TOOLS_MEASURE}) {
        EXPECT_FALSE(IsCommandEnabled(id, s)) << id;
        s.hasView = s.imageValid = true;
        EXPECT_TRUE(IsCommandEnabled(id, s)) << id;
        s.imageValid = false;
    }
    s.rectMode = true;
    EXPECT_FALSE(IsToolChecked(ID_REGION_RECT_MODE, s));  // checked only while enabled
    s.imageValid = true;
    EXPECT_TRUE(IsToolChecked(ID_REGION_RECT_MODE, s));
    // Region statistics need a finished region.
    EXPECT_FALSE(CommandRule(ID_REGION_STATISTICS, s));
    s.hasRegion = true;
    EXPECT_TRUE(CommandRule(ID_REGION_STATISTICS, s));

    // The hand flips its setting; another tool switched on while the hand is on clears it.
    CImageView view;
    std::int32_t armMode = 0;
    // The hand tool flips its setting to 1 and turns panning on.
    ToggleViewTool(ID_HAND_TOOL, view, armMode);
    EXPECT_EQ(armMode, 1);
    EXPECT_TRUE(view.m_bPanMode);
    // Switching on another tool while the hand is on clears both the setting and panning.
    ToggleViewTool(ID_REGION_RECT_MODE, view, armMode);
    EXPECT_EQ(armMode, 0);
    EXPECT_FALSE(view.m_bPanMode);
    EXPECT_TRUE(view.m_bRectSelectMode);
    // Measuring and rectangle selection exclude each other, and a second toggle turns measuring
    // off.
    ToggleViewTool(ID_TOOLS_MEASURE, view, armMode);
    EXPECT_TRUE(view.m_bMeasureMode);
    EXPECT_FALSE(view.m_bRectSelectMode);
    ToggleViewTool(ID_TOOLS_MEASURE, view, armMode);
    EXPECT_FALSE(view.m_bMeasureMode);
}

// The rectangle tool's preset drop-down marks a preset only where its rectangle is the selection: never
// with a swath open (every preset disabled) nor when no preset matches, and never the first one by default.
TEST(PresetMenu, MarkOnlyWhereThePresetIsTheSelection)
{
    pelisk::UseBuiltInResources();
    std::vector<REGION_PRESET> presets = DefaultRegionPresets();
    // All presets are marked valid, so only the data kind decides whether they are enabled.
    for (REGION_PRESET& p : presets) p.valid = 1;
    // These clamped rectangles are what a selection has to equal for its preset to be marked.
    presets[0].clamped = {10, 20, 110, 120};
    presets[1].clamped = {30, 40, 130, 140};
    struct Case {
        const char* what;
        int dataKind;
        bool haveSelection;
        RECT selection;
        bool presetsEnabled;
        std::vector<bool> marks;  // the two presets, then "Save current region..."
    };
    // As the labels say, data kinds 3 and 4 are treated as a projection and 2 as a swath. Per the
    // cases, "Save current region..." is marked only when a selection exists and matches no
    // preset.
    const Case cases[] = {
        {"projection, selection of the second", 3, true, {30, 40, 130, 140}, true, {false, true, false}},
        {"projection, selection of neither", 3, true, {0, 0, 5, 5}, true, {false, false, true}},
        {"projection, no selection", 4, false, {}, true, {false, false, false}},
        {"swath, selection of the first", 2, true, {10, 20, 110, 120}, false, {false, false, false}},
        {"swath, selection of neither", 2, true, {0, 0, 5, 5}, false, {false, false, true}},
    };
    for (const Case& c : cases) {
        PRESET_MENU_STATE state;
        state.haveDocument = state.haveView = state.imageValid = true;
        state.dataKind = c.dataKind;
        state.haveSelection = c.haveSelection;
        state.selection = c.selection;
        // Four entries: the two presets, a separator, and the save entry.
        const std::vector<PRESET_MENU_ENTRY> menu = BuildRegionPresetMenu(presets, state);
        ASSERT_EQ(menu.size(), 4u) << c.what;
        EXPECT_EQ(menu[2].item.kind, MENU_SEPARATOR);
        const PRESET_MENU_ENTRY* entries[] = {&menu[0], &menu[1], &menu[3]};
        for (std::size_t i = 0; i < 3; ++i) {
            // Check entries: a radio group would always mark one.
            EXPECT_EQ(entries[i]->item.kind, MENU_CHECK) << c.what;
            EXPECT_EQ(entries[i]->checked, c.marks[i]) << c.what << " entry " << i;
        }
        EXPECT_EQ(menu[0].enabled, c.presetsEnabled) << c.what;
        EXPECT_EQ(menu[0].item.id, ID_REGION_PRESET_FIRST);
        EXPECT_EQ(menu[3].item.id, ID_SAVE_REGION_PRESET);
        EXPECT_EQ(menu[3].item.text, "Save current region...");
        // Per the cases, the save entry is enabled exactly when it is marked.
        EXPECT_EQ(menu[3].enabled, menu[3].checked);
        // The toolkit asks after each entry on its own: the same answers, and none for an id without a preset.
        for (const PRESET_MENU_ENTRY* e : entries) {
            // Asking about one entry by its id has to give the same text and states as the full
            // menu.
            const PRESET_MENU_ENTRY alone = RegionPresetMenuEntry(presets, state, e->item.id);
            EXPECT_EQ(alone.item.text, e->item.text) << c.what;
            EXPECT_EQ(alone.enabled, e->enabled) << c.what;
            EXPECT_EQ(alone.checked, e->checked) << c.what;
        }
        // Only two presets produce entries here, so the id two after the first has no preset and
        // comes back neither enabled nor marked.
        const PRESET_MENU_ENTRY none = RegionPresetMenuEntry(presets, state, ID_REGION_PRESET_FIRST + 2);
        EXPECT_FALSE(none.enabled || none.checked) << c.what;
    }
}
