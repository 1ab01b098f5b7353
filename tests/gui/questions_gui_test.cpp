// The program's questions and save dialogs as a user meets them under a window manager, with real keys:
// Enter answers Yes, the default button of a plain yes/no box, and replaces the file; Escape and the
// window's close box on every yes/no question keep the file that was there; the buttons speak the
// interface's language; and a save dialog proposes the output name with the chosen format's
// plain extension (Ctrl+S then Enter writes it; another format changes only the extension).
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/RegionPresets.h"
#include "app/SaveAsCommands.h"
#include "app/gui/Interface.h"
#include "app/gui/MainFrame.h"
#include "app/gui/PaletteDlg.h"
#include "app/gui/RegionPresetsUi.h"
#include "app/gui/SaveRasterFileDlg.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "tests/gui/InterfaceSupport.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

using viewtest::Pump;

using interfacetest::CentreOf;
using interfacetest::PumpUntil;
using interfacetest::ShownFileChooser;

template <class T>
T* Shown()
{
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<T*>(w); t && t->IsShown()) return t;
    return nullptr;
}

// Runs `act` once on the window `find` gives (by default the first shown top-level window of kind T), from
// a timer, so it runs inside whatever modal loop shows that window.
template <class T>
class CWhenShown : public wxTimer {
public:
    explicit CWhenShown(std::function<void(T&)> act, std::function<T*()> find = Shown<T>)
        : m_act(std::move(act)), m_find(std::move(find))
    {
        Start(100);
    }
    void Notify() override
    {
        T* window = m_find();
        if (!window || done) return;
        // Let the window manager map and focus it.
        if (++m_ticks < 6) return;
        Stop();
        done = true;
        m_act(*window);
    }
    bool done = false;

private:
    std::function<void(T&)> m_act;
    std::function<T*()> m_find;
    int m_ticks = 0;
};

std::string CurrentName(GtkWidget* chooser)
{
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// How a question is left: Enter, which takes the default button, or unanswered.
enum class Answer { Enter, Escape, CloseBox };

const char* NameOf(Answer how)
{
    return how == Answer::Enter ? "Enter" : how == Answer::Escape ? "Escape" : "close box";
}

class QuestionsTest : public interfacetest::SeaJapanInputSuite {
protected:
    static void SetUpTestSuite()
    {
        SeaJapanSuite::SetUpTestSuite();
        fs::create_directories(root->Path() / "out");
    }
    void SetUp() override
    {
        SeaJapanInputSuite::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
        Pump(300);
    }

    // Leaves a question: Enter or Escape as the user types it (with the pointer over the box, for a run
    // without a window manager), or the close request the window manager's close box sends.
    void Leave(wxWindow& box, Answer how)
    {
        if (how != Answer::CloseBox) {
            input.MoveTo(CentreOf(&box));
            input.Key(how == Answer::Enter ? XK_Return : XK_Escape);
            return;
        }
        GdkWindow* window = gtk_widget_get_window(box.GetHandle());
        ASSERT_NE(window, nullptr);
        const Window xid = GDK_WINDOW_XID(window);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = xid;
        e.xclient.message_type = XInternAtom(input.display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(input.display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(input.display, xid, False, NoEventMask, &e);
        XFlush(input.display);
        Pump(200);
    }

    // Checks the question box's buttons and leaves it; records what it saw.
    struct SEEN {
        bool shown = false, closed = false;
        std::string yes, no;
        int defaultId = 0;
    };
    std::unique_ptr<CWhenShown<wxGenericMessageDialog>> AnswerNextQuestion(Answer how, SEEN& seen)
    {
        return std::make_unique<CWhenShown<wxGenericMessageDialog>>([this, how, &seen](wxGenericMessageDialog& box) {
            seen.shown = true;
            if (auto* yes = dynamic_cast<wxButton*>(box.FindWindow(wxID_YES))) seen.yes = yes->GetLabel().utf8_string();
            if (auto* no = dynamic_cast<wxButton*>(box.FindWindow(wxID_NO))) seen.no = no->GetLabel().utf8_string();
            if (wxWindow* d = box.GetDefaultItem()) seen.defaultId = d->GetId();
            Leave(box, how);
            seen.closed = PumpUntil([&] { return Shown<wxGenericMessageDialog>() == nullptr; }, 3000);
            // A box that stayed up fails the test instead of hanging it.
            if (!seen.closed) box.EndModal(wxID_CANCEL);
        });
    }
};

std::string Yes() { return pelisk::DialogTextResource(328, 6); }
std::string No() { return pelisk::DialogTextResource(328, 7); }

TEST_F(QuestionsTest, EnterReplacesTheRegionPresetEscapeAndTheCloseBoxKeepTheFile)
{
    CNOAAView& view = *frame->GetView();
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_RECT_MODE));
    const std::string file = TheApp().DataFolderFile(kRegionPresetFileName);
    const std::string before = SerializeRegionPresets(DefaultRegionPresets());
    int shift = 0;
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN})
        for (Answer how : {Answer::Escape, Answer::CloseBox, Answer::Enter}) {
            // A selection no preset holds yet: a region that a preset holds is not saved again.
            view.SetSelRect(20 + shift, 30, 120 + shift, 110);
            ASSERT_TRUE(view.HasSelRect());
            shift += how == Answer::Enter ? 10 : 0;
            testsupport::WriteTextFile(file, before);
            ASSERT_TRUE(frame->ExecuteCommand(language));
            SEEN seen;
            std::unique_ptr<CWhenShown<wxGenericMessageDialog>> question;
            bool stillOpen = false;
            CWhenShown<CEnterNameDlg> name([&](CEnterNameDlg& dialog) {
                auto* edit = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(1136));
                ASSERT_NE(edit, nullptr);
                edit->SetValue("Reg Preset 1");
                question = AnswerNextQuestion(how, seen);
                wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
                ok.SetEventObject(dialog.FindWindow(wxID_OK));
                dialog.FindWindow(wxID_OK)->ProcessWindowEvent(ok);
                // Yes ends the name dialog, No keeps it open.
                stillOpen = dialog.IsShown();
                if (dialog.IsModal()) dialog.EndModal(wxID_CANCEL);
            });
            ASSERT_TRUE(frame->ExecuteCommand(ID_SAVE_REGION_PRESET));
            ASSERT_TRUE(PumpUntil([&] { return name.done; }));
            Pump(200);
            SCOPED_TRACE(NameOf(how));
            EXPECT_TRUE(seen.shown);
            EXPECT_TRUE(seen.closed);
            EXPECT_EQ(seen.defaultId, wxID_YES);
            EXPECT_EQ(seen.yes, Yes());
            EXPECT_EQ(seen.no, No());
            if (language == ID_LANGUAGE_RUSSIAN) {
                EXPECT_EQ(seen.no, "Нет");
            }
            if (how == Answer::Enter) {
                EXPECT_FALSE(stillOpen);
                // The preset of that name now holds the selection.
                EXPECT_NE(testsupport::ReadTextFile(file), before);
            } else {
                EXPECT_TRUE(stillOpen);
                EXPECT_EQ(testsupport::ReadTextFile(file), before);
            }
        }
    ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
}

TEST_F(QuestionsTest, EnterReplacesThePaletteFileEscapeAndTheCloseBoxKeepIt)
{
    const std::string typed = (root->Path() / "mine").string();
    const std::string file = typed + ".pal";
    const std::string before = "mine\r\n2\r\n1 2 3\r\n4 5 6\r\n";
    for (Answer how : {Answer::Enter, Answer::Escape, Answer::CloseBox}) {
        testsupport::WriteTextFile(file, before);
        SEEN seen;
        std::unique_ptr<CWhenShown<wxGenericMessageDialog>> question;
        CWhenShown<CPaletteDlg> palette([&](CPaletteDlg& dialog) {
            question = AnswerNextQuestion(how, seen);
            // The typed name gains ".pal", which names the file: the question comes from the program.
            dialog.SaveTo(typed);
            dialog.EndModal(wxID_CANCEL);
        });
        ASSERT_TRUE(frame->ExecuteCommand(ID_VIEW_PALETTE));
        ASSERT_TRUE(PumpUntil([&] { return palette.done; }));
        Pump(200);
        SCOPED_TRACE(NameOf(how));
        EXPECT_TRUE(seen.shown);
        EXPECT_TRUE(seen.closed);
        EXPECT_EQ(seen.defaultId, wxID_YES);
        if (how == Answer::Enter)
            EXPECT_NE(testsupport::ReadTextFile(file), before);
        else
            EXPECT_EQ(testsupport::ReadTextFile(file), before);
    }
}

TEST_F(QuestionsTest, OnTheSaveDialogsSecondQuestionEnterAnswersYesEscapeAndTheCloseBoxNo)
{
    CSaveAsDialogs dialogs(frame, TheApp().m_Options, [](int) { return std::string("x"); });
    for (Answer how : {Answer::Enter, Answer::Escape, Answer::CloseBox}) {
        SEEN seen;
        auto question = AnswerNextQuestion(how, seen);
        SCOPED_TRACE(NameOf(how));
        EXPECT_EQ(dialogs.AskReplace((root->Path() / "scene.bmp").string()), how == Answer::Enter);
        EXPECT_TRUE(seen.shown);
        EXPECT_TRUE(seen.closed);
        EXPECT_EQ(seen.defaultId, wxID_YES);
    }
}

// Ctrl+S proposes the output name with ".bmp"; the PNG filter changes only the extension; Enter on the BMP
// filter writes "<base>.bmp". Shift+S proposes "<base>.asc".
TEST_F(QuestionsTest, SaveDialogsProposeTheOutputNameWithThePlainExtension)
{
    CNOAAApp& app = TheApp();
    const fs::path out = root->Path() / "out";
    app.m_Options.OpenDataFolder = out.string() + "/";
    app.m_Options.SaveExtensionIndex = 1;
    const std::string base = ProposedSaveName(*frame->GetDocument(), app.m_Options.SaveFileNameFormat);
    ASSERT_FALSE(base.empty());
    EXPECT_EQ(base.find('['), std::string::npos);
    std::string proposed, afterPng, afterBmp;
    CWhenShown<GtkWidget> probe(
        [&](GtkWidget& shown) {
            GtkWidget* chooser = &shown;
            Pump(500);
            proposed = CurrentName(chooser);
            GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
            ASSERT_GE(g_slist_length(filters), 5u);
            gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), GTK_FILE_FILTER(g_slist_nth_data(filters, 4)));
            Pump(300);
            afterPng = CurrentName(chooser);
            gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), GTK_FILE_FILTER(g_slist_nth_data(filters, 0)));
            Pump(300);
            afterBmp = CurrentName(chooser);
            g_slist_free(filters);
            // Enter in the name field, as the user presses it (the pointer over the chooser, for a run without
            // a window manager).
            gtk_window_present(GTK_WINDOW(chooser));
            gint x = 0, y = 0, width = 0, height = 0;
            gdk_window_get_origin(gtk_widget_get_window(chooser), &x, &y);
            gtk_window_get_size(GTK_WINDOW(chooser), &width, &height);
            input.MoveTo(wxPoint(x + width / 2, y + 20));
            Pump(300);
            input.Key(XK_Return);
        },
        ShownFileChooser);
    ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_SAVE_AS_IMAGE));
    Pump(300);
    if (GtkWidget* left = ShownFileChooser()) gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(probe.done);
    EXPECT_EQ(proposed, base + ".bmp");
    EXPECT_EQ(afterPng, base + ".png");
    EXPECT_EQ(afterBmp, base + ".bmp");
    EXPECT_TRUE(PumpUntil([&] { return fs::exists(out / (base + ".bmp")); }, 5000));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out)) written.push_back(entry.path().filename().string());
    EXPECT_EQ(written, std::vector<std::string>{base + ".bmp"});

    // Save As ASC proposes the ".asc" name.
    std::string ascName;
    CWhenShown<GtkWidget> ascProbe(
        [&](GtkWidget& chooser) {
            Pump(300);
            ascName = CurrentName(&chooser);
            gtk_dialog_response(GTK_DIALOG(&chooser), GTK_RESPONSE_CANCEL);
        },
        ShownFileChooser);
    ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_SAVE_AS_ASC));
    EXPECT_TRUE(ascProbe.done);
    EXPECT_EQ(ascName, base + ".asc");
}

// The GtkToolbar of the toolkit's toolbar window, which may wrap it.
GtkWidget* FindToolbar(GtkWidget* widget)
{
    if (!widget || GTK_IS_TOOLBAR(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* c = children; c && !found; c = c->next) found = FindToolbar(GTK_WIDGET(c->data));
    g_list_free(children);
    return found;
}

// A toolbar click, then the pointer moves into the view: the first move fills the position, value and x/y
// panes.
TEST_F(QuestionsTest, PanesFillOnTheFirstMoveIntoTheViewAfterAToolbarClick)
{
    wxToolBar* bar = frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(frame->ExecuteCommand(ID_VIEW_FIT_IMAGE));
    Pump(300);
    // The tool's button as GTK lays it out (separators are items too).
    GtkWidget* toolbar = FindToolbar(static_cast<GtkWidget*>(bar->GetHandle()));
    ASSERT_NE(toolbar, nullptr);
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), bar->GetToolPos(WxIdOf(ID_VIEW_FIX_VIEW)));
    ASSERT_NE(item, nullptr);
    GtkAllocation box{};
    gtk_widget_get_allocation(GTK_WIDGET(item), &box);
    gint originX = 0, originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(item)), &originX, &originY);
    const wxPoint toolCentre(originX + box.x + box.width / 2, originY + box.y + box.height / 2);
    wxWindow* canvas = frame->GetViewWindow()->GetCanvas();
    wxStatusBar* status = frame->GetStatusBar();
    for (int round = 0; round < 2; ++round) {
        input.MoveTo(toolCentre, 300);
        input.Click();
        Pump(300);
        // Out of the toolbar, over the image, in one move.
        input.MoveTo(canvas->ClientToScreen(wxPoint(canvas->GetClientSize().x / 2, canvas->GetClientSize().y / 2)),
                     400);
        EXPECT_FALSE(status->GetStatusText(4).empty()) << "x/y, round " << round;
        EXPECT_FALSE(status->GetStatusText(3).empty()) << "value, round " << round;
        EXPECT_FALSE(status->GetStatusText(5).empty()) << "position, round " << round;
    }
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
