// The wind-angle road, the region presets and the external vector dialog in the real window: a folder made
// by mkstation with a wind-angle file, its speed and albedo companions and a CH4 point file shows wind
// arrows and a Ctrl+click copies the pick text; a preset chosen from the drop-down fills the selection
// dialog; a file given to slot 1 of the external vector dialog is drawn.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/AppVectorSets.h"
#include "app/ExtVecDlgModel.h"
#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/RegionPresets.h"
#include "app/gui/ExtVecDlg.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "imageview/SelRectDlgModel.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/MessageSink.h"
#include "render/Palette.h"
#include "render/VecSet.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

// The pump of the view tests, with the idle handling that runs the dialogs' enable rules.
void PumpFor(int milliseconds = 200)
{
    viewtest::Pump(milliseconds);
    wxTheApp->ProcessIdle();
}

constexpr std::uint32_t kViolet = 0xFFFFFFFFu;

std::mutex g_mutex;
std::vector<std::string> g_messages;

// Pixels of a colour (0x00BBGGRR) on the canvas; with kViolet, every pixel of violet hue (vectors are drawn
// blended, so their exact colour varies).
int CountScreenPixels(CMainFrame& frame, std::uint32_t colorRef)
{
    wxWindow* canvas = frame.GetViewWindow()->GetCanvas();
    canvas->Refresh(false);
    canvas->Update();
    PumpFor(300);
    const unsigned long want = viewtest::ServerRgb(colorRef);
    return viewtest::CountScreenPixelsWhere(canvas, [&](unsigned long p) {
        const long r = long(p >> 16), g = long((p >> 8) & 0xFF), b = long(p & 0xFF);
        return colorRef == kViolet ? (b > g + 0x30 && r > g + 0x10) : p == want;
    });
}

bool MakeGrid(const fs::path& path, int value)
{
    const std::string tool = (testsupport::BinaryDir() / "tools" / "mkstation").string();
    return testsupport::RunCommand(tool +
                                   " --kind projection --projection latlon --bounds 130,140,35,45 --size 200x200"
                                   " --max 32000 --slope 0.01 --offset 0 --pattern constant --value " +
                                   std::to_string(value) + " -o " + path.string()) == 0;
}

std::string ClipboardText()
{
    std::string text;
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) text = data.GetText().utf8_string();
        wxTheClipboard->Close();
    }
    return text;
}

TEST(WindPresetsWindow, ArrowsPickPresetsAndExternalVectors)
{
    testsupport::TempDir root;
    const fs::path base = root.Path();
    for (const char* d : {"config", "data", "exe", "scene"}) fs::create_directories(base / d);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    const fs::path bin = testsupport::BinaryDir();
    for (const char* f : {"Resource_rus.dll", "KelvaraRes_eng.dll", "KelvaraRes_rus.dll", "_cities.vec",
                          "gshhs_f.coast", "gshhs_h.coast", "gshhs_i.coast"})
        fs::create_symlink(bin / f, base / "exe" / f);
    TheApp().m_strExeFolder = (base / "exe").string() + "/";
    pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
        [](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer answer) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_messages.emplace_back(text);
            return answer == pelisk::MessageAnswer::No ? pelisk::MessageAnswer::Yes : answer;
        }));

    // Wind from 90 degrees at 20 m/s, albedo 50, and two methane points.
    const fs::path scene = base / "scene";
    if (!fs::exists(bin / "tools" / "mkstation")) PELISK_SKIP_WITHOUT("mkstation is not built");
    ASSERT_TRUE(MakeGrid(scene / "s_windangle.pro", 9000));
    ASSERT_TRUE(MakeGrid(scene / "s_windspeed.pro", 2000));
    ASSERT_TRUE(MakeGrid(scene / "s_cloud_albedo.pro", 5000));
    testsupport::WriteTextFile((scene / "k_CH4.vec").string(),
                               "TYPE = POINT GEO = (135.0, 40.0) LEGEND = m1.5\n"
                               "TYPE = POINT GEO = (133.0, 42.0) LEGEND = m2\n");

    CMainFrame* frame = StartInterface({}, false);
    ASSERT_NE(frame, nullptr);
    frame->SetSize(0, 0, 1000, 760);
    PumpFor(300);
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
    // Only the overlays of this test on the canvas.
    CNOAAApp& app = TheApp();
    app.m_Options.ViewShowCoastline = 0;
    app.m_Options.ViewShowCoordinateScale = 0;
    app.m_Options.ViewShowCitiesAll = 0;
    ASSERT_TRUE(frame->GetDocument()->OpenGuarded((scene / "s_windangle.pro").string()));
    PumpFor(300);
    CNOAADoc* doc = frame->GetDocument();
    CNOAAView* view = frame->GetView();
    ASSERT_TRUE(doc->IsImageValid());
    ASSERT_NE(doc->m_pWindSpeedFile, nullptr);
    ASSERT_NE(doc->m_pCloudAlbedoFile, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_messages, std::vector<std::string>{"Warning! There are no AIRS bin-files here!"});
        g_messages.clear();
    }

    // The arrows are drawn: their colour shows on the canvas, and goes when the set is emptied.
    std::uint32_t arrowColor = 0;
    POINT arrowStart{};
    {
        std::lock_guard<std::recursive_mutex> lock(WindArrowSet.lock.mutex);
        ASSERT_EQ(WindArrowSet.objects.size(), 2u);
        arrowColor = WindArrowSet.objects[0].color;
    }
    const int withArrows = CountScreenPixels(*frame, arrowColor);
    {
        std::lock_guard<std::recursive_mutex> lock(WindArrowSet.lock.mutex);
        arrowStart = WindArrowSet.objects[0].screenPoints.at(0);
    }
    VECTOR_SET saved = WindArrowSet;
    ClearVectorSet(WindArrowSet);
    const int withoutArrows = CountScreenPixels(*frame, arrowColor);
    {
        std::lock_guard<std::recursive_mutex> lock(WindArrowSet.lock.mutex);
        WindArrowSet.objects = saved.objects;
    }
    EXPECT_GT(withArrows, withoutArrows + 5);
    CountScreenPixels(*frame, arrowColor);

    // A real Ctrl+click on the first arrow's start copies the pick text of the point there.
    {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        wxWindow* canvas = frame->GetViewWindow()->GetCanvas();
        const POINT client = view->DisplayToClient(arrowStart);
        const wxPoint screen = canvas->ClientToScreen(wxPoint(client.x, client.y));
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XFlush(display);
        PumpFor(100);
        for (Bool down : {True, False}) {
            XTestFakeButtonEvent(display, 1, down, CurrentTime);
            XFlush(display);
            PumpFor(100);
        }
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XFlush(display);
        XCloseDisplay(display);
    }
    PumpFor(300);
    EXPECT_EQ(ClipboardText(), "m1,5\t20,000000\t90,000000\t50,000000\t135,000000\t40,000000");
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].rfind("CH4 = m1,5, WindSpeed = 20.000000", 0), 0u) << g_messages[0];
        g_messages.clear();
    }

    // "Reg Preset 1" (140-150 E, 40-50 N) lies east of this grid: the warning, then the part inside, clamped to
    // the last column, in the selection dialog.
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_PRESET_FIRST));
    PumpFor(300);
    EXPECT_TRUE(view->m_bRectSelectMode);
    const RECT r = view->GetSelRect();
    EXPECT_EQ(r.left, 199);
    EXPECT_EQ(r.right, 199);
    EXPECT_EQ(r.top, 0);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0].rfind("Warning! Rectangle region (left = 200, top = -100", 0), 0u) << g_messages[0];
        g_messages.clear();
    }
    wxDialog* selection = nullptr;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown()) selection = d;
    ASSERT_NE(selection, nullptr);
    auto text = [&](int id) {
        auto* edit = dynamic_cast<wxTextCtrl*>(selection->FindWindow(id));
        return edit ? edit->GetValue().utf8_string() : std::string("?");
    };
    EXPECT_EQ(text(IDC_SEL_LEFT), "199");
    EXPECT_EQ(text(IDC_SEL_BOTTOM), std::to_string(r.bottom));
    // The preset now matches the selection: saving it again is not offered.
    EXPECT_FALSE(frame->ExecuteCommand(ID_SAVE_REGION_PRESET));

    // Slot 1 of the external vector dialog: an indigo line (reserved colour 5) across the grid.
    const std::string lineFile = (scene / "line.vec").string();
    testsupport::WriteTextFile(lineFile,
                               "TYPE = POLYLINE IS_FILLED = FALSE GEO = (131,36 139,44) COLOR = 5 WIDTH = 3\n");
    app.m_Options.ViewShowForceVecColor = 0;
    view->ShowSelRectDlg(false);
    const int before = CountScreenPixels(*frame, kViolet);
    CExtVecDlgModel model(app.m_Options, app.m_pVectorSets->external);
    {
        CExtVecDlg dialog(frame, model, app.m_Options, app.m_pVectorSets->external);
        dialog.Show();
        PumpFor(200);
        dynamic_cast<wxCheckBox*>(dialog.FindWindow(1140))->SetValue(true);
        dynamic_cast<wxCheckBox*>(dialog.FindWindow(1151))->SetValue(true);
        PumpFor(200);
        dialog.FileEdit(0)->SetValue(wxString::FromUTF8(lineFile.c_str()));
        EXPECT_TRUE(dialog.PressOk());
        dialog.Hide();
    }
    EXPECT_EQ(app.m_Options.ViewShowVecFileName[0], lineFile);
    ASSERT_EQ(app.m_pVectorSets->external[0].objects.size(), 1u);
    EXPECT_EQ(app.m_pVectorSets->external[0].objects[0].color, GetReservedColor(5));
    EXPECT_EQ(app.m_Options.ViewShowVecFile[0], 1);
    EXPECT_EQ(app.m_Options.ViewShowEnableVecFile, 1);
    doc->UpdateAllViews(nullptr, CImageView::HINT_REDRAW, nullptr);
    EXPECT_GT(CountScreenPixels(*frame, kViolet), before + 100);

    frame->Close();
    PumpFor(200);
    EXPECT_TRUE(FinishInterface());
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
