// The document's commands without a window: the enable table of every command against the document's
// states (read from a real document and view), the region a region command takes, statistics of the
// file and of regions, and what the palette and view-options dialogs change in an open document.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "app/DocumentCommands.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/StatusText.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/LevelMapping.h"
#include "satdata/DataFile.h"
#include "satdata/Grid.h"
#include "tests/app/DocFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// The document tests' fixture with selections made on the view as its tools leave them.
class DocumentCommandsTest : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        app.m_strExeFolder = testsupport::BinaryDir().string() + "/";
    }
    COMMAND_STATE State() const { return CommandStateOf(doc.get(), view.get(), app.m_Options); }
    // A finished selection rectangle (inclusive image pixels) with the rectangle tool on.
    void SelectRect(RECT r)
    {
        view->m_bRectSelectMode = true;
        view->m_nSelRectState = 4;
        view->m_rcSelImageNorm = r;
    }
    void ClosePolygon(std::initializer_list<C2DPoint> points)
    {
        view->m_bPolygonMode = true;
        view->m_nPolygonState = 4;
        view->m_Polygon.clear();
        for (const C2DPoint& p : points) view->m_Polygon.push_back(p);
    }
};

// Every command id of the menus, the context menu, the keys and the toolbar.
std::set<int> AllCommandIds()
{
    std::set<int> ids;
    auto walk = [&](auto& self, const std::vector<MENU_ITEM>& items) -> void {
        for (const MENU_ITEM& m : items) {
            if (m.id) ids.insert(m.id);
            self(self, m.items);
        }
    };
    walk(walk, BuildMainMenu());
    walk(walk, BuildContextMenu().items);
    for (const ACCEL_ENTRY& e : MainAccelerators()) ids.insert(e.command);
    for (int id : MainToolbarButtons())
        if (id) ids.insert(id);
    return ids;
}

TEST_F(DocumentCommandsTest, EnableTableOfEveryCommandAgainstTheDocumentStates)
{
    // Columns: no file, swath, projection, swath while a file is being opened, swath with a finished region.
    enum { NONE, SWATH, PROJ, OPENING, REGION, COLUMNS };
    std::array<COMMAND_STATE, COLUMNS> states;
    states[NONE] = State();
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    states[PROJ] = State();
    ASSERT_TRUE(doc->OpenGuarded(Sample("n19_20121211_0402.avh")));
    states[SWATH] = State();
    doc->m_bOpening = 1;
    states[OPENING] = State();
    doc->m_bOpening = 0;
    SelectRect(RECT{10, 10, 40, 30});
    states[REGION] = State();
    EXPECT_TRUE(states[SWATH].hasNext && !states[SWATH].hasPrev && states[PROJ].hasPrev && !states[PROJ].hasNext);

    // '1' enabled, '.' disabled, by column. Navigation follows the folder: the swath is first, the
    // projection last of the sample folder.
    const std::map<int, const char*> table = {
        {ID_FILE_OPEN, "111.1"},
        {ID_FILE_NEW, "111.1"},
        {ID_FILE_CLOSE, ".11.1"},
        {ID_FILE_FIRST, "..1.."},
        {ID_FILE_PREV, "..1.."},
        {ID_FILE_NEXT, ".1..1"},
        {ID_FILE_LAST, ".1..1"},
        {ID_FILE_SAVE_AS_IMAGE, ".11.1"},
        {ID_FILE_SAVE_AS_ASC, ".11.1"},
        {ID_FILE_SELECT_EXTERNAL_VECTOR, "111.1"},
        {ID_FILE_INFO, ".11.1"},
        {ID_FILE_STATISTICS, ".11.1"},
        {ID_FILE_BATCH, "111.1"},
        {ID_APP_EXIT, "11111"},
        {ID_APP_ABOUT, "111.1"},
        {ID_HELP_FINDER, "....."},  // no help file in the test's program folder
        {ID_HAND_TOOL, "111.1"},
        {ID_VIEW_ZOOM_IN, ".11.1"},
        {ID_VIEW_ZOOM_OUT, ".11.1"},
        {ID_VIEW_ACTUAL_SIZE, ".11.1"},
        {ID_VIEW_FIT_IMAGE, ".11.1"},
        {ID_VIEW_FIX_VIEW, ".11.1"},
        {ID_VIEW_OPTIONS, "111.1"},
        {ID_VIEW_PALETTE, "111.1"},
        {ID_VIEW_LEVELS, ".11.1"},
        {ID_VIEW_TOOLBAR, "11111"},
        {ID_VIEW_STATUS_BAR, "11111"},
        {ID_VIEW_SCROLL_BARS, "....."},
        {ID_REGION_RECT_MODE, ".11.1"},
        {ID_REGION_POLYGON_MODE, ".11.1"},
        {ID_TOOLS_MEASURE, ".11.1"},
        {ID_REGION_HISTOGRAM, "....1"},
        {ID_REGION_STATISTICS, "....1"},
        {ID_REGION_FIT_TO_WINDOW, "....1"},
        {ID_REGION_SAVE_AS_IMAGE, "....1"},
        {ID_REGION_SAVE_AS_ASC, "....1"},
        {ID_LANGUAGE_ENGLISH, "11111"},
        {ID_LANGUAGE_RUSSIAN, "11111"},
        {ID_HIDDEN_FUNCTIONS, "111.1"},
        {ID_CTRL_ALT_O, "111.1"},
        {ID_EDIT_COPY, "11111"},
        {ID_EDIT_CUT, "11111"},
        {ID_EDIT_PASTE, "11111"},
        {ID_EDIT_UNDO, "11111"},
        {ID_NEXT_PANE, "11111"},
        {ID_PREV_PANE, "11111"},
        {ID_FILE_MRU_FIRST, "111.1"},
        {ID_ZOOM_TO_FIRST, "....."},  // only from a context menu opened over the image
    };
    for (int id : AllCommandIds()) {
        if (id >= ID_APP_LOOK_FIRST && id <= ID_APP_LOOK_LAST) continue;
        if (id > ID_ZOOM_TO_FIRST && id <= ID_ZOOM_TO_LAST) id = ID_ZOOM_TO_FIRST;
        const auto row = table.find(id);
        ASSERT_NE(row, table.end()) << "command " << id << " has no row";
        for (int c = 0; c < COLUMNS; ++c)
            EXPECT_EQ(CommandRule(id, states[c]), row->second[c] == '1') << "command " << id << ", column " << c;
    }
    // The analysis and settings commands are in this build.
    for (int id : {ID_FILE_INFO, ID_FILE_STATISTICS, ID_VIEW_LEVELS, ID_REGION_HISTOGRAM, ID_REGION_STATISTICS,
                   ID_VIEW_PALETTE, ID_VIEW_OPTIONS})
        EXPECT_EQ(IsCommandEnabled(id, states[REGION]), CommandRule(id, states[REGION])) << id;
}

TEST_F(DocumentCommandsTest, RegionModeAndStatisticsOfFileRectangleAndPolygon)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    CNOAADataFile& file = *doc->m_pDataFile;
    auto direct = [&](int kind, const void* region) {
        DATA_STATISTICS r;
        r.kind = kind;
        r.region = region;
        EXPECT_EQ(file.GetStatistics(r), 0);
        return BuildStatisticsTexts(file, r);
    };
    STATISTICS_TEXTS texts;
    ASSERT_EQ(CollectStatistics(*doc, view.get(), false, texts), 0);
    EXPECT_EQ(texts.caption, "File Statistics");
    EXPECT_EQ(texts.raw.average, direct(REGION_WHOLE_FILE, nullptr).raw.average);

    const RECT rect{5, 7, 60, 50};
    SelectRect(rect);
    EXPECT_EQ(RegionModeOfView(*view, REGION_WHOLE_FILE), REGION_RECTANGLE);
    ASSERT_EQ(CollectStatistics(*doc, view.get(), true, texts), 0);
    EXPECT_EQ(texts.caption, "Region Statistics");
    const STATISTICS_TEXTS rectTexts = direct(REGION_RECTANGLE, &rect);
    EXPECT_EQ(texts.raw.average, rectTexts.raw.average);
    EXPECT_EQ(texts.raw.deviation, rectTexts.raw.deviation);

    // The hand tool with the rectangle last, and the polygon tool on: the polygon wins.
    view->m_bRectSelectMode = false;
    view->m_bPanMode = true;
    view->m_nLastTool = CImageView::TOOL_RECT;
    EXPECT_EQ(RegionModeOfView(*view, REGION_WHOLE_FILE), REGION_RECTANGLE);
    ClosePolygon({{10, 10}, {90, 15}, {50, 70}});
    EXPECT_EQ(RegionModeOfView(*view, REGION_WHOLE_FILE), REGION_POLYGON);
    ASSERT_EQ(CollectStatistics(*doc, view.get(), true, texts), 0);
    C2DPolyline polygon = view->m_Polygon;
    EXPECT_EQ(texts.raw.average, direct(REGION_POLYGON, &polygon).raw.average);
    EXPECT_NE(texts.raw.average, rectTexts.raw.average);

    // Neither tool: the region mode keeps its value.
    view->m_bPolygonMode = view->m_bPanMode = false;
    EXPECT_EQ(RegionModeOfView(*view, REGION_RECTANGLE), REGION_RECTANGLE);

    // A region outside the image has no significant pixel: message 170.
    SelectRect(RECT{5000, 5000, 5100, 5100});
    EXPECT_EQ(CollectStatistics(*doc, view.get(), true, texts), 170);
}

TEST_F(DocumentCommandsTest, LevelsApplyAndPaletteApplyReRenderTheDocument)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    // The levels dialog's start is the document's state and the view's selection.
    SelectRect(RECT{1, 2, 3, 4});
    doc->m_nRegionMode = REGION_RECTANGLE;
    const CLevelsDlgModel::START start = LevelsStartOf(*doc, view.get());
    EXPECT_EQ(start.file, doc->m_pDataFile);
    EXPECT_EQ(start.regionMode, REGION_RECTANGLE);
    EXPECT_EQ(start.rect.right, 3);
    EXPECT_EQ(start.lowLevel, doc->m_dLowLevel);

    CLevelsDlgModel::APPLY levels;
    levels.ok = true;
    levels.units = LEVEL_UNITS_RAW;
    levels.lowLevel = 100;
    levels.highLevel = 700;
    ApplyLevelsToDocument(*doc, levels);
    EXPECT_EQ(doc->m_nRawLow, 100);
    EXPECT_EQ(doc->m_nRawHigh, 700);
    EXPECT_EQ(host.bar.m_nLowLevel, 100);

    // A new current palette and index bounds: the image takes the new colours, its indexes the new bounds.
    CPaletteDlgModel model(app.m_Palette, app.m_Options);
    model.SelectIdl(13);  // "RAINBOW"
    model.lowBound = "20";
    model.highBound = "30";
    model.units = LEVEL_UNITS_RAW;
    model.lowLevel = "0";
    model.highLevel = "1000";
    const CPaletteDlgModel::APPLY result = model.Apply(app.m_Options, app.m_Palette, doc->IsImageValid());
    ASSERT_TRUE(result.ok);
    ApplyPaletteToDocument(*doc, result);
    EXPECT_EQ(doc->m_nLowIndex, 20);
    EXPECT_EQ(doc->m_nHighIndex, 30);
    for (std::uint32_t i : {0u, 100u, 239u})
        EXPECT_EQ(doc->m_Image.GetPaletteColor(i),
                  MakeQuad(app.m_Palette.blue[i], app.m_Palette.green[i], app.m_Palette.red[i]))
            << i;
    std::set<int> used;
    for (std::uint8_t v : doc->m_IndexRaster)
        if (v < 240) used.insert(v);
    ASSERT_FALSE(used.empty());
    EXPECT_GE(*used.begin(), 20);
    EXPECT_LE(*used.rbegin(), 30);
}

TEST_F(DocumentCommandsTest, ViewOptionsRebuildTheHiddenGridAndSetMaskColoursFirst)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    ASSERT_NE(doc->m_pGrid, nullptr);
    const double before = doc->m_pGrid->m_dStep;
    app.m_Options.ViewShowCoordinateScale = 0;  // hidden
    app.m_Options.ViewShowCoordinateScaleID = 5;
    app.m_Options.CenterViewMode = 0;
    CViewOptionsDlgModel::CHANGES changes;
    changes.gridStep = true;
    ApplyViewOptions(app, *doc, view.get(), changes);
    EXPECT_NE(before, 5.0);
    EXPECT_EQ(doc->m_pGrid->m_dStep, 5.0);
    EXPECT_EQ(view->m_nAlignment, CImageView::ALIGN_TOPLEFT);

    // The mask colours reach the readers before the image is re-made: sea-masked pixels show the new one.
    std::int16_t* raw = doc->m_pDataFile->m_pData;
    const int width = doc->m_pDataFile->m_nWidth;
    for (int x = 0; x < 10; ++x) raw[std::size_t(width) * 3 + std::size_t(x)] = -8;
    app.m_Options.ViewShowSeaMaskReservedColorNum = 3;
    ApplyViewOptions(app, *doc, view.get(), {});
    const std::size_t stride = std::size_t(IndexRasterStride(width));
    for (int x = 0; x < 10; ++x) EXPECT_EQ(doc->m_IndexRaster[stride * 3 + std::size_t(x)], 240 + 3) << x;
    EXPECT_NE(doc->m_IndexRaster[stride * 3 + 10], 240 + 3);
}

TEST_F(DocumentCommandsTest, ChangedCoastResolutionReloadsTheDatabaseAndRebuildsTheLine)
{
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
    const CBaseCoastLine* old = doc->m_pCoastLine;
    ASSERT_NE(old, nullptr);
    app.m_Options.ViewShowCoastLineResolutionID = 2;
    CViewOptionsDlgModel::CHANGES changes;
    changes.coastResolution = true;
    ApplyViewOptions(app, *doc, view.get(), changes);
    EXPECT_NE(doc->m_pCoastLine, nullptr);
    EXPECT_TRUE(messages.empty()) << messages.front();
    // Closed without a file: only the database is reloaded.
    doc->OnFileClose();
    app.m_Options.ViewShowCoastLineResolutionID = 1;
    ApplyViewOptions(app, *doc, view.get(), changes);
    EXPECT_EQ(doc->m_pCoastLine, nullptr);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
