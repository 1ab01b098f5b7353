// What a new user meets first, in a real window, run both under a window manager and without one: the
// sample given on the command line fits the view's final size (and follows a later resize until the user
// zooms), the open dialog lists an upper-case station file and is titled by its command, a recent entry
// opens from another working folder, a message box is centred on the frame with the toolbar disabled, and
// a zoom step reaches the screen in one paint (frames read from the X server while it happens).
#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/MessageSink.h"
#include "tests/gui/InterfaceSupport.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using viewtest::Pump;

using interfacetest::PumpUntil;
using interfacetest::ShownFileChooser;

bool WindowManagerRuns() { return std::getenv("PELISK_TEST_WM") != nullptr; }

// The pixels of a screen rectangle as the X server holds them.
using Frame = std::vector<std::uint32_t>;
Frame Grab(Display* display, const wxRect& r)
{
    Frame frame;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.width), unsigned(r.height),
                             AllPlanes, ZPixmap);
    if (!shot) return frame;
    frame.reserve(size_t(r.width) * size_t(r.height));
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) frame.push_back(std::uint32_t(XGetPixel(shot, x, y) & 0xFFFFFF));
    XDestroyImage(shot);
    return frame;
}

// The first top-level window of a kind that is shown, other than the frame.
template <class T>
T* ShownDialog(wxWindow* frame)
{
    for (wxWindow* w : wxTopLevelWindows)
        if (w != frame && w->IsShown())
            if (auto* d = dynamic_cast<T*>(w)) return d;
    return nullptr;
}

// Runs check() on a timer while a modal dialog of kind T is up, then ends the dialog.
template <class T>
class CWhileModal : public wxTimer {
public:
    CWhileModal(wxWindow* frame, std::function<void(T&)> check) : m_frame(frame), m_check(std::move(check))
    {
        Start(50);
    }
    void Notify() override
    {
        T* dialog = ShownDialog<T>(m_frame);
        if (!dialog) return;
        // Let the window system place and map it.
        if (++m_ticks < 8) return;
        Stop();
        m_check(*dialog);
        seen = true;
        dialog->EndModal(wxID_CANCEL);
    }
    bool seen = false;

private:
    wxWindow* m_frame;
    std::function<void(T&)> m_check;
    int m_ticks = 0;
};

class FirstLookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        frame = interfacetest::StartSuiteInterface(root, {"n19_20121211_0402.avh", "seajapan.pro"},
                                                   "n19_20121211_0402.avh", true);
        fs::create_directories(root->Path() / "elsewhere");
    }
    static void TearDownTestSuite() { interfacetest::FinishSuiteInterface(root, frame); }
    void SetUp() override { ASSERT_NE(frame, nullptr); }

    static std::string Sample(const char* name) { return (root->Path() / "samples" / name).string(); }
    static testsupport::TempDir* root;
    static CMainFrame* frame;
};
testsupport::TempDir* FirstLookTest::root = nullptr;
CMainFrame* FirstLookTest::frame = nullptr;

// Runs first: the command-line open of the suite's start.
TEST_F(FirstLookTest, CommandLineOpenFitsTheFinalSizeAndFollowsAResizeUntilTheUserZooms)
{
    CNOAADoc* doc = frame->GetDocument();
    ASSERT_TRUE(PumpUntil([&] { return doc->IsImageValid() && !doc->IsOpening(); }));
    Pump(800);  // the window manager's maximise, when there is one
    CNOAAView* view = frame->GetView();
    const wxSize canvas = frame->GetViewWindow()->GetCanvas()->GetClientSize();
    if (WindowManagerRuns()) {
        EXPECT_TRUE(frame->IsMaximized());
        EXPECT_GT(canvas.x, 1000);
    }
    // The zoom is the fit of the view as it is now (fitting again changes nothing), and the pane says so.
    const double fitted = view->m_dZoom;
    const std::string pane = frame->GetStatusBar()->GetStatusText(1).utf8_string();
    view->ZoomToFit();
    EXPECT_EQ(view->m_dZoom, fitted) << canvas.x << "x" << canvas.y;
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(1).utf8_string(), pane);
    EXPECT_GT(fitted, 0.1);

    // A smaller window: the just-opened file fits it again.
    if (frame->IsMaximized()) frame->Maximize(false);
    frame->SetSize(30, 30, 640, 480);
    ASSERT_TRUE(PumpUntil([&] { return view->m_dZoom < fitted; })) << view->m_dZoom;
    Pump(300);
    const double small = view->m_dZoom;
    view->ZoomToFit();
    EXPECT_EQ(view->m_dZoom, small);

    // Once the user zoomed, a resize keeps the user's zoom.
    ASSERT_TRUE(frame->ExecuteCommand(ID_VIEW_ZOOM_IN));
    const double chosen = view->m_dZoom;
    frame->SetSize(30, 30, 900, 700);
    Pump(600);
    EXPECT_EQ(view->m_dZoom, chosen);
}

TEST_F(FirstLookTest, OpenDialogListsUpperCaseStationFilesAndIsTitledByItsCommand)
{
    TheApp().m_Options.OpenDataFolder = (root->Path() / "samples").string() + "/";
    TheApp().m_Options.OpenExtensionIndex = 1;
    std::string menuText;
    for (const MENU_ITEM& popup : BuildMainMenu())
        for (const MENU_ITEM& item : popup.items)
            if (item.id == ID_FILE_OPEN) menuText = item.text;
    ASSERT_EQ(menuText.rfind("&", 0), 0u);
    bool seen = false;
    wxTimer probe;
    probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        GtkWidget* dialog = ShownFileChooser();
        if (!dialog) return;
        probe.Stop();
        seen = true;
        EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))) + "...", menuText.substr(1));
        GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
        EXPECT_NE(filter, nullptr);
        const auto listed = [filter](const char* name) {
            GtkFileFilterInfo info{};
            info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
            info.display_name = name;
            info.filename = name;
            return filter && gtk_file_filter_filter(filter, &info) != FALSE;
        };
        EXPECT_TRUE(listed("N19_UPPER.AVH"));
        EXPECT_TRUE(listed("n19_lower.avh"));
        EXPECT_TRUE(listed("SeaJapan.Pro"));
        EXPECT_FALSE(listed("notes.txt"));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    });
    probe.Start(100);
    ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_OPEN));
    EXPECT_TRUE(seen);
}

TEST_F(FirstLookTest, RecentEntryOpensFromAnotherWorkingFolder)
{
    const fs::path before = fs::current_path();
    fs::current_path(root->Path() / "samples");
    ASSERT_TRUE(frame->GetDocument()->OpenGuarded("seajapan.pro"));
    fs::current_path(root->Path() / "elsewhere");
    ASSERT_GE(frame->GetFileHistory().GetCount(), 1u);
    EXPECT_EQ(frame->GetFileHistory().GetHistoryFile(0).utf8_string(), Sample("seajapan.pro"));
    // Another file first, so the recent entry really opens something.
    ASSERT_TRUE(frame->GetDocument()->OpenGuarded(Sample("n19_20121211_0402.avh")));
    ASSERT_EQ(frame->GetFileHistory().GetHistoryFile(1).utf8_string(), Sample("seajapan.pro"));
    EXPECT_TRUE(frame->ExecuteCommand(ID_FILE_MRU_FIRST + 1));
    EXPECT_TRUE(frame->GetDocument()->IsImageValid());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Pelisk - " + Sample("seajapan.pro"));
    fs::current_path(before);
}

TEST_F(FirstLookTest, MessageBoxDuringAnOpenIsCentredOnTheFrameWithTheToolbarDisabled)
{
    const std::string bad = (root->Path() / "samples" / "garbage.avh").string();
    testsupport::WriteFile(bad, std::vector<std::uint8_t>(4096, 0x5A));
    CWhileModal<wxDialog> probe(frame, [&](wxDialog& box) {
        EXPECT_TRUE(box.IsModal());
        EXPECT_EQ(box.GetParent(), frame);
        EXPECT_FALSE(frame->GetToolBar()->IsEnabled());
        const wxRect f = frame->GetScreenRect(), b = box.GetScreenRect();
        const wxPoint fc(f.x + f.width / 2, f.y + f.height / 2), bc(b.x + b.width / 2, b.y + b.height / 2);
        EXPECT_LE(std::abs(fc.x - bc.x), 40) << "frame " << f.x << "," << f.y << " " << f.width << "x" << f.height
                                             << " box " << b.x << "," << b.y << " " << b.width << "x" << b.height;
        EXPECT_LE(std::abs(fc.y - bc.y), 40);
    });
    EXPECT_FALSE(frame->GetDocument()->OpenGuarded(bad));
    EXPECT_TRUE(probe.seen);
    EXPECT_TRUE(frame->GetToolBar()->IsEnabled());
}

// The key texts stand in the toolkit's accelerator column beside the small images, each the key that runs
// its command (Alt+O for External Vector, the typed "<" for First), while the toolkit binds none of them:
// they reach GTK's accelerator groups of the frame as nothing.
TEST_F(FirstLookTest, MenusShowImagesAndKeyTextsInTheToolkitsColumnWithoutToolkitBindings)
{
    const auto accelOf = [](int command, guint& key, GdkModifierType& mods) {
        wxMenuItem* item = frame->GetMenuBar()->FindItem(WxIdOf(command));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetItemLabel().Find('\t'), wxNOT_FOUND);
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item->GetMenuItem()));
        ASSERT_TRUE(GTK_IS_ACCEL_LABEL(label));
        gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
    };
    guint key = 0;
    GdkModifierType mods{};
    accelOf(ID_FILE_OPEN, key, mods);
    EXPECT_EQ(key, guint(GDK_KEY_o));
    EXPECT_EQ(mods, GDK_CONTROL_MASK);
    accelOf(ID_FILE_SELECT_EXTERNAL_VECTOR, key, mods);
    EXPECT_EQ(key, guint(GDK_KEY_o));
    EXPECT_EQ(mods, GDK_MOD1_MASK);
    accelOf(ID_VIEW_ZOOM_IN, key, mods);
    EXPECT_EQ(key, guint(GDK_KEY_KP_Add));
    accelOf(ID_FILE_FIRST, key, mods);
    EXPECT_EQ(key, guint(GDK_KEY_less));
    EXPECT_EQ(mods, GdkModifierType(0));

    // The menus carry the toolbar commands' small images.
    for (int command : {ID_FILE_OPEN, ID_FILE_INFO, ID_VIEW_ZOOM_IN, ID_VIEW_OPTIONS}) {
        wxMenuItem* item = frame->GetMenuBar()->FindItem(WxIdOf(command));
        ASSERT_NE(item, nullptr) << command;
        EXPECT_TRUE(item->GetBitmap().IsOk()) << command;
        EXPECT_EQ(item->GetBitmap().GetSize(), wxSize(16, 15)) << command;
        gboolean shown = FALSE;
        g_object_get(item->GetMenuItem(), "always-show-image", &shown, nullptr);
        EXPECT_TRUE(shown) << command;
    }

    // PELISK_MENU_SCREENSHOT=<file.png>: the File menu opened, to look at.
    if (const char* shot = std::getenv("PELISK_MENU_SCREENSHOT")) {
        GtkWidget* fileItem = gtk_menu_get_attach_widget(GTK_MENU(frame->GetMenuBar()->GetMenu(0)->m_menu));
        GtkWidget* bar = gtk_widget_get_parent(fileItem);
        gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), fileItem);
        Pump(600);
        testsupport::RunCommand(std::string("import -window root ") + shot);
        gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
        Pump(100);
    }

    GObject* window = G_OBJECT(frame->GetHandle());
    for (auto [k, m] : {std::pair{GDK_KEY_o, GDK_MOD1_MASK}, std::pair{GDK_KEY_o, GDK_CONTROL_MASK},
                        std::pair{GDK_KEY_F4, GdkModifierType(0)}, std::pair{GDK_KEY_KP_Add, GdkModifierType(0)}})
        EXPECT_FALSE(gtk_accel_groups_activate(window, guint(k), m)) << k;
    // The program's own table is the one in force.
    ASSERT_NE(frame->GetAcceleratorTable(), nullptr);
    EXPECT_TRUE(frame->GetAcceleratorTable()->IsOk());
}

// Every frame the X server shows of the view while a zoom step happens is either the one before the step
// or the one after it: no half-laid-out scroll bar, no paint at the old scroll position.
TEST_F(FirstLookTest, ZoomStepReachesTheScreenInOnePaint)
{
    CNOAADoc* doc = frame->GetDocument();
    ASSERT_TRUE(doc->OpenGuarded(Sample("n19_20121211_0402.avh")));
    frame->SetSize(30, 30, 900, 700);
    Pump(500);
    CNOAAView* view = frame->GetView();
    ASSERT_TRUE(frame->ExecuteCommand(ID_VIEW_FIT_IMAGE));
    Pump(400);
    CImageViewWindow* window = frame->GetViewWindow();
    const wxRect area(window->GetScreenPosition(), window->GetSize());

    // The theme's own animations (a scroll bar fading in) are not frames of ours.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // From the fit (no scroll bars) to a zoom that adds them, then steps between zooms that both have
    // them, up to 200 to 300 %.
    for (int step = 0; step < 6; ++step) {
        const double zoomBefore = view->m_dZoom;
        const Frame before = Grab(display, area);
        std::atomic<bool> stop{false};
        std::vector<Frame> seen;
        std::thread grabber([&] {
            Display* own = XOpenDisplay(nullptr);
            if (!own) return;
            while (!stop) {
                Frame f = Grab(own, area);
                if (seen.empty() || f != seen.back()) seen.push_back(std::move(f));
            }
            XCloseDisplay(own);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(frame->ExecuteCommand(ID_VIEW_ZOOM_IN));
        Pump(500);
        stop = true;
        grabber.join();
        const Frame after = Grab(display, area);
        ASSERT_NE(view->m_dZoom, zoomBefore);
        EXPECT_NE(before, after);
        int strangers = 0;
        for (const Frame& f : seen) strangers += f != before && f != after;
        if (const char* dump = std::getenv("PELISK_DUMP_FRAMES")) {
            int k = 0;
            for (const Frame& f : seen) {
                FILE* out = std::fopen(
                    (std::string(dump) + "/s" + std::to_string(step) + "_" + std::to_string(k++) + ".ppm").c_str(),
                    "wb");
                std::fprintf(out, "P6 %d %d 255\n", area.width, area.height);
                for (std::uint32_t p : f) {
                    std::fputc(int(p >> 16) & 255, out);
                    std::fputc(int(p >> 8) & 255, out);
                    std::fputc(int(p) & 255, out);
                }
                std::fclose(out);
            }
        }
        EXPECT_EQ(strangers, 0) << "step " << step << " from " << zoomBefore << " to " << view->m_dZoom << ": "
                                << seen.size() << " distinct frames";
    }
    XCloseDisplay(display);
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
