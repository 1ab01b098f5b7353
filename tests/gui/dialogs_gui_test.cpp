// The analysis and settings dialogs in the real interface, driven by real key and pointer events through
// the X server's test extension: each opens from its key with its title in the interface's language and
// closes with Escape; the levels thumbs move the markers and Apply re-renders the image, other units and a
// moved thumb applying the raw values the dialog showed; the palette's Apply paints the image in the new
// table's colours; F4 with another grid step shows the new grid. Pixels are read from the X server itself.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filefn.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "app/DocumentCommands.h"
#include "app/LevelsDlgModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/PaletteDlgModel.h"
#include "app/SaveAsCommands.h"
#include "app/StatusText.h"
#include "app/TextFormat.h"
#include "app/ViewOptionsDlgModel.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/Interface.h"
#include "app/gui/LevelsDlg.h"
#include "app/gui/MainFrame.h"
#include "app/gui/PaletteDlg.h"
#include "imageview/gui/ImageViewWindow.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/ColorBar.h"
#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "tests/gui/InterfaceSupport.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fs = std::filesystem;

namespace {

// Gives every wait in this file a 200 ms default, so the X server and the toolkit can settle
// between a synthetic event and the check that reads its result.
void Pump(int milliseconds = 200) { viewtest::Pump(milliseconds); }

// Guards g_messages, which the message sink fills and the tests read at their end.
std::mutex g_mutex;
// Holds the text of each message the program raised since the suite started; a test that ends with
// it empty proves no message box appeared.
std::vector<std::string> g_messages;

using viewtest::FakeInput;
using viewtest::ReadScreen;

// Returns the first top-level window that is a wxDialog, shown and modal, or nullptr when there is
// none.
wxDialog* ShownModalDialog()
{
    // Searches the whole top-level list rather than the frame's children, because modal dialogs
    // are top-level windows of their own.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsShown() && d->IsModal()) return d;
    return nullptr;
}

// Runs `trigger` (which opens a modal dialog); once the dialog shows, `inside` runs in its event loop.
// Returns the dialog's title ("" when none showed).
std::string WithModalDialog(const std::function<void()>& trigger, const std::function<void(wxDialog&)>& inside)
{
    // The timer below fills title and done while trigger's modal loop, or the wait further down,
    // is running.
    std::string title;
    bool done = false;
    // A 100 ms timer keeps firing inside any nested event loop, including the dialog's own modal
    // loop, which is how inside gets to run while the dialog is up.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxDialog* dialog = ShownModalDialog();
        // done stops a second run: inside pumps events itself, so the timer could fire again
        // before the first run has finished.
        if (!dialog || done) return;
        done = true;
        timer.Stop();
        // Lets the dialog finish showing and painting before its title is read and inside drives
        // it.
        Pump(200);
        title = dialog->GetTitle().utf8_string();
        inside(*dialog);
    });
    timer.Start(100);
    // A trigger that sends X key events returns at once, and the dialog opens later during Pump; a
    // trigger that runs a command directly may block in the modal loop until the dialog closes.
    // The wait below covers both cases.
    trigger();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < end) Pump(50);
    timer.Stop();
    // Lets the dialog's close and the repaint of the window underneath finish before the caller
    // checks the document.
    Pump(200);
    return title;
}

// Returns the screen point at the middle of the client area; a 400×300 client gives client point
// (200,150), converted to screen coordinates.
wxPoint CentreOf(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)); }

// Packs a colour as 0xRRGGBB, the form the screen reads are compared in; Rgb(32,32,220) is
// 0x2020DC.
std::uint32_t Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (std::uint32_t(r) << 16) | (g << 8) | b; }

// Each test gets a fresh main frame on seajapan.pro in English, a pointer to its canvas and a fake
// input device. The temporary program folder and the message sink last for the whole suite.
class DialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Keeps one temporary folder for the whole suite; the samples and any written palette or
        // save files live under it.
        root = new testsupport::TempDir();
        const fs::path base = root->Path();
        // Copies the two sample files the tests open into the prepared program folders under the
        // temporary root.
        interfacetest::PrepareProgramFolders(base, {"n19_20121211_0402.avh", "seajapan.pro"});
        // Replaces message boxes with a hook that records each text and returns the answer
        // argument unchanged, so no box blocks a test and each test can check that none was
        // raised.
        pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer answer) {
                std::lock_guard<std::mutex> lock(g_mutex);
                g_messages.emplace_back(text);
                return answer;
            }));
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        // Opens the interface on the projection sample, so every test starts with a valid image.
        frame = StartInterface({Sample("seajapan.pro")}, false);
        ASSERT_NE(frame, nullptr);
        // Places the frame at the screen's origin with a fixed size, so pointer positions and
        // pixel counts are the same on every run.
        frame->SetSize(0, 0, 1000, 760);
        Pump(500);
        ASSERT_TRUE(frame->GetDocument()->IsImageValid());
        // Starts every test in English, whatever language an earlier test left the application in.
        ASSERT_TRUE(frame->ExecuteCommand(ID_LANGUAGE_ENGLISH));
        canvas = frame->GetViewWindow()->GetCanvas();
        // The fake input needs an open X display; without one no key or click can be sent.
        ASSERT_NE(input.display, nullptr);
    }
    void TearDown() override
    {
        // Closing the frame and pumping lets the interface shut down before FinishInterface
        // reports whether it ended cleanly.
        frame->Close();
        Pump(200);
        EXPECT_TRUE(FinishInterface());
    }
    // Builds a sample's path under the suite's temporary samples folder.
    static std::string Sample(const char* name) { return (root->Path() / "samples" / name).string(); }
    // The keys go to the window under the pointer (no window manager): the canvas.
    void KeyToFrame(KeySym sym, const std::vector<KeySym>& modifiers = {})
    {
        input.MoveTo(CentreOf(canvas));
        input.Key(sym, modifiers);
    }
    void Escape(wxDialog& dialog)
    {
        // With no window manager the key goes to the window under the pointer, so the pointer is
        // moved over the dialog first.
        input.MoveTo(CentreOf(&dialog));
        input.Key(XK_Escape);
    }
    // Clicks the middle of a widget with the real pointer, so the toolkit handles it as a user's
    // click.
    void Press(wxWindow* button)
    {
        input.MoveTo(CentreOf(button));
        input.Click();
    }
    // Reads the canvas as the X server shows it, after a forced repaint.
    std::vector<std::uint32_t> Canvas()
    {
        // Refresh(false) invalidates without erasing, and Update paints at once; the pump then
        // lets the X server finish drawing before the read.
        canvas->Refresh(false);
        canvas->Update();
        Pump(300);
        wxSize size;
        return ReadScreen(canvas, size);
    }
    // Drags a scroll bar's thumb from where it stands by `pixels` (to the right when positive), with the pointer.
    void DragThumb(wxScrollBar* bar, int pixels)
    {
        // The thumb's centre is placed proportionally between 10 pixels from the left end and 10
        // pixels from the right end of the bar's width. With range 256, thumb at 51 and a
        // 300-pixel bar: fraction is 51/255 = 0.2 and thumbX is int(0.2·280)+10 = 66.
        const int range = bar->GetRange();
        const wxSize barSize = bar->GetClientSize();
        const double fraction = double(bar->GetThumbPosition()) / double(std::max(range - 1, 1));
        const int arrow = 0;  // GTK3's default theme draws no arrow buttons
        const int thumbX = arrow + int(fraction * (barSize.x - 2 * arrow - 20)) + 10;
        input.MoveTo(bar->ClientToScreen(wxPoint(thumbX, barSize.y / 2)));
        // Presses on the thumb, then moves in six equal steps so the toolkit sees a drag through
        // intermediate points instead of a jump; a move of 90 passes through +15, +30 and so on up
        // to +90.
        input.Button(true);
        for (int step = 1; step <= 6; ++step)
            input.MoveTo(bar->ClientToScreen(wxPoint(thumbX + step * pixels / 6, barSize.y / 2)), 60);
        // Releasing ends the drag; the pump lets the dialog handle the final position before the
        // caller reads it.
        input.Button(false);
        Pump(200);
    }
    // Counts canvas pixels that exactly equal rgb; an antialiased or blended pixel does not count.
    int CountColour(std::uint32_t rgb)
    {
        int n = 0;
        for (std::uint32_t p : Canvas()) n += p == rgb;
        return n;
    }

    // Set in SetUpTestSuite and deleted in TearDownTestSuite; shared by every test.
    static testsupport::TempDir* root;
    CMainFrame* frame = nullptr;
    wxWindow* canvas = nullptr;
    // Sends key, pointer and button events through the X test extension; input.display is checked
    // in SetUp.
    FakeInput input;
};
// Starts as nullptr until SetUpTestSuite creates the folder.
testsupport::TempDir* DialogsTest::root = nullptr;

// One dialog's key, with the modifiers held while it is pressed, and where its expected title
// comes from.
struct KEYED_DIALOG {
    KeySym key;
    std::vector<KeySym> modifiers;
    std::uint32_t dialogId;  // the title is this dialog's caption ...
    std::uint32_t stringId;  // ... or this string's, when not 0
    // The English title, which the English resources must match and the Russian ones must differ
    // from.
    const char* english;
};

TEST_F(DialogsTest, EachDialogOpensFromItsKeyWithItsTitleAndClosesWithEscape)
{
    // Lists each dialog with its key and expected title source: Ctrl+I, S, Ctrl+L, Alt+P and F4.
    const KEYED_DIALOG dialogs[] = {
        {XK_i, {XK_Control_L}, 315, 0, "NOAA File Info"}, {XK_s, {}, 0, 167, "File Statistics"},
        {XK_l, {XK_Control_L}, 0, 169, "Levels"},         {XK_p, {XK_Alt_L}, IDD_PALETTE, 0, "Palette options"},
        {XK_F4, {}, IDD_VIEW_OPTIONS, 0, "View options"},
    };
    // The two code pages are the values CodePageNum takes for English and Russian; each is checked
    // after switching.
    for (int language : {1252, 1251}) {
        ASSERT_TRUE(frame->ExecuteCommand(language == 1252 ? ID_LANGUAGE_ENGLISH : ID_LANGUAGE_RUSSIAN));
        ASSERT_EQ(TheApp().m_Options.CodePageNum, language);
        for (const KEYED_DIALOG& d : dialogs) {
            // The expected title comes from the resources of the current language, not from the
            // english field, so the test also proves the dialog uses the resource.
            const std::string expected = d.stringId ? pelisk::StringResource(d.stringId)
                                                    : pelisk::DialogTextResource(d.dialogId, PELISK_DIALOG_CAPTION);
            // In Russian the resource must differ from the English text, so a dialog left
            // untranslated fails here rather than passing by accident.
            if (language == 1252)
                EXPECT_EQ(expected, d.english);
            else
                EXPECT_NE(expected, d.english);
            bool closed = false;
            const std::string title = WithModalDialog([&] { KeyToFrame(d.key, d.modifiers); },
                                                      [&](wxDialog& dialog) {
                                                          Escape(dialog);
                                                          // Records whether the dialog had gone by the time
                                                          // the Escape key events were handled.
                                                          closed = !dialog.IsShown();
                                                      });
            EXPECT_EQ(title, expected) << language << " " << d.english;
            EXPECT_TRUE(closed) << d.english;
            // No modal dialog may remain before the next key is sent, or the key would go to that
            // dialog.
            EXPECT_EQ(ShownModalDialog(), nullptr);
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // The streamed front() is only evaluated when the expectation fails, that is, when the list is
    // not empty.
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

// The marker columns of the histogram picture, as the X server shows them.
std::vector<int> MarkerColumns(wxWindow* picture)
{
    wxSize size;
    const std::vector<std::uint32_t> pixels = ReadScreen(picture, size);
    std::vector<int> columns;
    for (int x = 0; x < size.x; ++x) {
        int marked = 0;
        for (int y = 0; y < size.y; ++y)
            marked += pixels[std::size_t(y) * std::size_t(size.x) + std::size_t(x)] == Rgb(32, 32, 220);
        // A column counts as a marker when more than half its pixels have the marker colour; a
        // 100-pixel picture needs 51.
        if (marked > size.y / 2) columns.push_back(x);
    }
    return columns;
}

TEST_F(DialogsTest, LevelsThumbDragAndTroughClickMoveTheMarkersAndApplyReRenders)
{
    CNOAADoc& doc = *frame->GetDocument();
    // The picture, the levels pane and the raw low level are taken before the dialog, to prove
    // Apply changed all three.
    const std::vector<std::uint32_t> before = Canvas();
    const std::string paneBefore = frame->GetStatusBar()->GetStatusText(2).utf8_string();
    const std::int16_t rawLowBefore = doc.m_nRawLow;
    std::vector<int> markersBefore, markersDragged, markersClicked;
    std::string lowAfterDrag, lowAfterClick;
    const std::string title = WithModalDialog(
        [&] { KeyToFrame(XK_l, {XK_Control_L}); },
        [&](wxDialog& dialog) {
            auto* levels = dynamic_cast<CLevelsDlg*>(&dialog);
            ASSERT_NE(levels, nullptr);
            auto* low = dynamic_cast<wxScrollBar*>(dialog.FindWindow(IDC_LEVELS_LOW_BAR));
            auto* high = dynamic_cast<wxScrollBar*>(dialog.FindWindow(IDC_LEVELS_HIGH_BAR));
            auto* lowEdit = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(IDC_LEVELS_LOW_EDIT));
            ASSERT_TRUE(low && high && lowEdit);
            // The histogram picture is read from the screen, so these columns are where the
            // markers were actually painted.
            markersBefore = MarkerColumns(levels->Histogram());
            const std::string lowText = lowEdit->GetValue().utf8_string();

            // Drag the low thumb from where it stands to the right.
            DragThumb(low, 90);
            markersDragged = MarkerColumns(levels->Histogram());
            lowAfterDrag = lowEdit->GetValue().utf8_string();
            // The low edit must show a new value after the drag, so the drag reached the dialog's
            // scroll handling.
            EXPECT_NE(lowAfterDrag, lowText);

            // A click far along the high bar's trough: GTK warps the thumb there, and the level follows.
            const int highBefore = high->GetThumbPosition();
            // Clicks a quarter of the way along the high bar, far from a thumb that stands near
            // the right end.
            input.MoveTo(high->ClientToScreen(wxPoint(high->GetClientSize().x / 4, high->GetClientSize().y / 2)));
            input.Click();
            Pump(200);
            EXPECT_NE(high->GetThumbPosition(), highBefore);
            markersClicked = MarkerColumns(levels->Histogram());

            // Apply, not OK: the document changes checked after the dialog are due to Apply, since
            // the dialog is then closed with Escape.
            Press(dialog.FindWindow(IDC_LEVELS_APPLY));
            Pump(300);

            // How long one thumb move takes to reach the screen: the level, its text and the marker columns
            // repainted (a figure, not a limit).
            const auto start = std::chrono::steady_clock::now();
            // Synthetic thumb-track events bypass the pointer so that only the dialog's handling
            // and repaint are timed. Positions step by 7 and wrap at the range: with range 256, i
            // = 40 gives 280 mod 256 = 24.
            constexpr int kMoves = 200;
            for (int i = 0; i < kMoves; ++i) {
                wxScrollEvent move(wxEVT_SCROLL_THUMBTRACK, low->GetId(), (i * 7) % low->GetRange(), wxHORIZONTAL);
                move.SetEventObject(low);
                low->ProcessWindowEvent(move);
                // Update forces the histogram to paint at once, so each move's time includes the
                // repaint and not just the invalidation.
                levels->Histogram()->Update();
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kMoves;
            std::printf("levels thumb move to the screen: %.3f ms\n", ms);
            ::testing::Test::RecordProperty("thumb_move_ms", std::to_string(ms));
            // Escape after the timing loop, so the many synthetic moves are dropped and only the
            // earlier Apply reached the document.
            Escape(dialog);
        });
    EXPECT_EQ(title, "Levels");
    // The histogram must show exactly two markers, low and high, before anything moves.
    ASSERT_EQ(markersBefore.size(), 2u);
    ASSERT_FALSE(markersDragged.empty());
    // A drag to the right must move the low marker's first column to the right.
    EXPECT_GT(markersDragged.front(), markersBefore.front());
    EXPECT_NE(markersClicked, markersDragged);
    EXPECT_NE(doc.m_nRawLow, rawLowBefore);
    EXPECT_NE(frame->GetStatusBar()->GetStatusText(2).utf8_string(), paneBefore);
    // The levels pane must show the document's new raw low and high as "Levels: low, high".
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(2).utf8_string(),
              "Levels: " + std::to_string(doc.m_nRawLow) + ", " + std::to_string(doc.m_nRawHigh));
    EXPECT_NE(Canvas(), before);
}

// Apply, and Enter for OK, without a change leave the levels, their pane and the picture as they were, on the
// projection and on the swath, whose shown quantiles read back as percents would stand for other raw values.
TEST_F(DialogsTest, LevelsApplyAndEnterWithoutAChangeLeaveThePicture)
{
    CNOAADoc& doc = *frame->GetDocument();
    // Runs on both the projection and the swath, each opening in quantile units.
    for (const char* sample : {"seajapan.pro", "n19_20121211_0402.avh"}) {
        SCOPED_TRACE(sample);
        ASSERT_TRUE(doc.OpenGuarded(Sample(sample)));
        Pump(300);
        ASSERT_EQ(doc.m_nLevelUnits, LEVEL_UNITS_QUANTILE);
        const std::vector<std::uint32_t> before = Canvas();
        const std::string pane = frame->GetStatusBar()->GetStatusText(2).utf8_string();
        // The levels are compared as exact doubles afterwards, so even a small change from reading
        // back the shown text fails the test.
        const double low = doc.m_dLowLevel, high = doc.m_dHighLevel;
        // First pass: Apply, then Escape. Second pass: Enter, which triggers the dialog's default
        // button.
        for (const bool enter : {false, true}) {
            bool applied = false, closed = false;
            const std::string title = WithModalDialog([&] { KeyToFrame(XK_l, {XK_Control_L}); },
                                                      [&](wxDialog& dialog) {
                                                          if (enter) {
                                                              input.MoveTo(CentreOf(&dialog));
                                                              input.Key(XK_Return);
                                                          } else {
                                                              Press(dialog.FindWindow(IDC_LEVELS_APPLY));
                                                              Pump(300);
                                                              // The dialog must still be open after Apply; Apply
                                                              // does not close it.
                                                              applied = dialog.IsShown();
                                                              Escape(dialog);
                                                          }
                                                          Pump(300);
                                                          closed = !dialog.IsShown();
                                                      });
            EXPECT_EQ(title, "Levels");
            EXPECT_TRUE(closed) << enter;
            EXPECT_TRUE(enter || applied);
            EXPECT_EQ(doc.m_dLowLevel, low) << enter;
            EXPECT_EQ(doc.m_dHighLevel, high) << enter;
            EXPECT_EQ(frame->GetStatusBar()->GetStatusText(2).utf8_string(), pane) << enter;
            // Compares every canvas pixel with the picture before the dialog opened.
            EXPECT_TRUE(Canvas() == before) << enter;
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

// On the swath, whose quantiles the dialog shows as shares that read back as whole percents stand for other
// raw values: the units switched to RAW and OK, then, opened again, back to Quantile and OK without typing;
// then the low thumb moved and Apply. The levels stay on the raw values the dialog showed; the status bar and
// the dialog opened again, in those units, show what it showed.
TEST_F(DialogsTest, LevelsSwitchedUnitsAndAMovedThumbApplyTheRawValuesShown)
{
    CNOAADoc& doc = *frame->GetDocument();
    ASSERT_TRUE(doc.OpenGuarded(Sample("n19_20121211_0402.avh")));
    Pump(300);
    ASSERT_EQ(doc.m_nLevelUnits, LEVEL_UNITS_QUANTILE);
    // The raw levels, pane and picture before the unit switches; the first two dialogs must leave
    // all of them unchanged.
    const std::int16_t rawLow = doc.m_nRawLow, rawHigh = doc.m_nRawHigh;
    const std::string pane = frame->GetStatusBar()->GetStatusText(2).utf8_string();
    const std::vector<std::uint32_t> before = Canvas();
    // Reads a text control's value by id; the id must name a wxTextCtrl in the dialog.
    auto text = [](wxDialog& dialog, std::uint32_t id) {
        return dynamic_cast<wxTextCtrl*>(dialog.FindWindow(int(id)))->GetValue().utf8_string();
    };
    auto openLevels = [&] { KeyToFrame(XK_l, {XK_Control_L}); };

    std::string shownLow, shownHigh;
    // The first dialog switches to RAW and presses OK; the second switches back to Quantile and
    // presses OK. shownLow and shownHigh keep what the second one showed.
    for (const std::uint32_t units : {IDC_LEVELS_RAW, IDC_LEVELS_QUANTILE}) {
        WithModalDialog(openLevels, [&](wxDialog& dialog) {
            Press(dialog.FindWindow(int(units)));
            Pump(200);
            shownLow = text(dialog, IDC_LEVELS_LOW_EDIT);
            shownHigh = text(dialog, IDC_LEVELS_HIGH_EDIT);
            Press(dialog.FindWindow(wxID_OK));
            Pump(300);
        });
        EXPECT_EQ(ShownModalDialog(), nullptr);
        EXPECT_EQ(doc.m_nRawLow, rawLow) << units;
        EXPECT_EQ(doc.m_nRawHigh, rawHigh) << units;
        EXPECT_EQ(frame->GetStatusBar()->GetStatusText(2).utf8_string(), pane) << units;
        EXPECT_TRUE(Canvas() == before) << units;
    }

    int position = 0;
    std::string movedLow, againLow, againHigh;
    // The third dialog checks that Quantile shows the same texts as before, then moves the low
    // thumb 13 positions without the pointer.
    WithModalDialog(openLevels, [&](wxDialog& dialog) {
        Press(dialog.FindWindow(IDC_LEVELS_QUANTILE));
        Pump(200);
        EXPECT_EQ(text(dialog, IDC_LEVELS_LOW_EDIT), shownLow);
        EXPECT_EQ(text(dialog, IDC_LEVELS_HIGH_EDIT), shownHigh);
        auto* low = dynamic_cast<wxScrollBar*>(dialog.FindWindow(IDC_LEVELS_LOW_BAR));
        position = low->GetThumbPosition() + 13;
        // SetThumbPosition alone sends no scroll event, so a thumb-release event with the same
        // position is sent to make the dialog take the new value.
        low->SetThumbPosition(position);
        wxScrollEvent release(wxEVT_SCROLL_THUMBRELEASE, low->GetId(), position, wxHORIZONTAL);
        release.SetEventObject(low);
        low->ProcessWindowEvent(release);
        movedLow = text(dialog, IDC_LEVELS_LOW_EDIT);
        Press(dialog.FindWindow(IDC_LEVELS_APPLY));
        Pump(300);
        // After Apply, the low edit must still show the moved value and not one re-derived from a
        // rounded percent.
        EXPECT_EQ(text(dialog, IDC_LEVELS_LOW_EDIT), movedLow);
        Escape(dialog);
    });
    // The fourth dialog, in Quantile, must show the moved low and the original high.
    WithModalDialog(openLevels, [&](wxDialog& dialog) {
        Press(dialog.FindWindow(IDC_LEVELS_QUANTILE));
        Pump(200);
        againLow = text(dialog, IDC_LEVELS_LOW_EDIT);
        againHigh = text(dialog, IDC_LEVELS_HIGH_EDIT);
        Escape(dialog);
    });
    // The raw value the thumb stood on, as a dialog on the document has it.
    CLevelsDlgModel model(LevelsStartOf(doc, nullptr));
    ASSERT_TRUE(model.Init());
    model.ThumbMoved(false, position);
    // The thumb move must give a raw value other than the starting one, or the checks below would
    // pass without any change.
    EXPECT_NE(model.RawLow(), rawLow);
    EXPECT_EQ(doc.m_nRawLow, model.RawLow());
    EXPECT_EQ(doc.m_nRawHigh, rawHigh);
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(2).utf8_string(),
              "Levels: " + std::to_string(model.RawLow()) + ", " + std::to_string(rawHigh));
    EXPECT_EQ(againLow, movedLow);
    EXPECT_EQ(againHigh, shownHigh);
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

// The low thumb dragged down with the pointer in quantiles, the units every file opens in, then OK, on both samples
// in both languages: the thumb stands on a raw value a whole percent gives, so the document keeps quantile
// units at that percent (a save's colour bar is titled in quantiles), and the dialog opened again shows it.
TEST_F(DialogsTest, LevelsThumbDraggedInQuantilesKeepsTheDocumentInQuantiles)
{
    CNOAADoc& doc = *frame->GetDocument();
    // Reads a text control's value by id, as in the previous test.
    auto text = [](wxDialog& dialog, std::uint32_t id) {
        return dynamic_cast<wxTextCtrl*>(dialog.FindWindow(int(id)))->GetValue().utf8_string();
    };
    // True when the Quantile radio is the selected units.
    auto quantilesChosen = [](wxDialog& dialog) {
        return dynamic_cast<wxRadioButton*>(dialog.FindWindow(IDC_LEVELS_QUANTILE))->GetValue();
    };
    // Runs both languages over both samples, four dialogs in all, each on a freshly opened file.
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        ASSERT_TRUE(frame->ExecuteCommand(language));
        for (const char* sample : {"n19_20121211_0402.avh", "seajapan.pro"}) {
            SCOPED_TRACE(testing::Message() << sample << ", language " << language);
            ASSERT_TRUE(doc.OpenGuarded(Sample(sample)));
            Pump(300);
            ASSERT_EQ(doc.m_nLevelUnits, LEVEL_UNITS_QUANTILE);
            const std::int16_t rawLow = doc.m_nRawLow, rawHigh = doc.m_nRawHigh;
            std::string dragged, againLow;
            bool draggedInQuantiles = false, reopenedInQuantiles = false;
            WithModalDialog([&] { KeyToFrame(XK_l, {XK_Control_L}); },
                            [&](wxDialog& dialog) {
                                // Records the units the dialog opened in, before the drag.
                                draggedInQuantiles = quantilesChosen(dialog);
                                // Drags the low thumb 60 pixels to the left, in six steps of 10.
                                DragThumb(dynamic_cast<wxScrollBar*>(dialog.FindWindow(IDC_LEVELS_LOW_BAR)), -60);
                                dragged = text(dialog, IDC_LEVELS_LOW_EDIT);
                                Press(dialog.FindWindow(wxID_OK));
                                Pump(300);
                            });
            EXPECT_EQ(ShownModalDialog(), nullptr);
            EXPECT_TRUE(draggedInQuantiles);
            EXPECT_NE(doc.m_nRawLow, rawLow);
            EXPECT_EQ(doc.m_nRawHigh, rawHigh);
            EXPECT_EQ(doc.m_nLevelUnits, LEVEL_UNITS_QUANTILE);
            // The applied quantile level must be a whole number; for example 12.0 passes and 12.5
            // fails.
            EXPECT_EQ(doc.m_dLowLevel, std::trunc(doc.m_dLowLevel));
            // Converting that whole percent back to a raw value must give the document's raw low,
            // so the level and the raw value agree.
            EXPECT_EQ(PercentToRaw(doc.m_pDataFile, static_cast<std::uint8_t>(doc.m_dLowLevel)), doc.m_nRawLow);
            // The text shown after the drag is the cumulative percent at the new raw low, with two
            // decimals.
            EXPECT_EQ(dragged, pelisk::FormatFixed(doc.m_pDataFile->m_pdCumulativePercent[doc.m_nRawLow], 2));
            EXPECT_EQ(frame->GetStatusBar()->GetStatusText(2).utf8_string(),
                      FormatLevelsPane(doc.m_nRawLow, doc.m_nRawHigh));
            // Only levelUnits is set; the colour bar title of a save made now must read in
            // quantiles.
            SAVE_RASTER_PARAMS saved;
            saved.levelUnits = doc.m_nLevelUnits;
            EXPECT_EQ(ColorBarTitle(saved), "( Q% )");
            WithModalDialog([&] { KeyToFrame(XK_l, {XK_Control_L}); },
                            [&](wxDialog& dialog) {
                                // Reopening must still select Quantile and show the dragged value.
                                reopenedInQuantiles = quantilesChosen(dialog);
                                againLow = text(dialog, IDC_LEVELS_LOW_EDIT);
                                Escape(dialog);
                            });
            EXPECT_TRUE(reopenedInQuantiles);
            EXPECT_EQ(againLow, dragged);
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

// A rectangle dragged with the rectangle tool: Levels goes to the region's histogram, and the region
// commands of the context menu open their dialogs over it.
TEST_F(DialogsTest, RegionCommandsOpenOverADraggedRectangle)
{
    CNOAAView& view = *frame->GetView();
    // Region commands are disabled until a selection exists.
    EXPECT_FALSE(IsCommandEnabled(ID_REGION_STATISTICS, frame->GetCommandState()));
    ASSERT_TRUE(frame->ExecuteCommand(ID_REGION_RECT_MODE));
    // Drags from (200,150) to (350,250) on the canvas in five steps of (30,20).
    input.MoveTo(canvas->ClientToScreen(wxPoint(200, 150)));
    input.Button(true);
    for (int i = 1; i <= 5; ++i) input.MoveTo(canvas->ClientToScreen(wxPoint(200 + 30 * i, 150 + 20 * i)));
    input.Button(false);
    ASSERT_TRUE(view.HasSelRect());
    // A rectangle now exists, so the region commands must be enabled.
    ASSERT_TRUE(IsCommandEnabled(ID_REGION_STATISTICS, frame->GetCommandState()));
    // Ctrl+L with a selection opens the levels dialog for the region, with a title that says so.
    EXPECT_EQ(WithModalDialog([&] { KeyToFrame(XK_l, {XK_Control_L}); }, [&](wxDialog& d) { Escape(d); }),
              "Levels (for selected region)");
    EXPECT_EQ(frame->GetDocument()->m_nRegionMode, REGION_RECTANGLE);
    for (int id : {ID_REGION_STATISTICS, ID_REGION_HISTOGRAM}) {
        const std::string title = WithModalDialog(
            [&] {
                // Sends the menu commands as a menu event to the frame, mapped to the toolkit's id
                // by WxIdOf, since these tests open them from the context menu's commands rather
                // than keys.
                wxCommandEvent command(wxEVT_MENU, WxIdOf(id));
                frame->ProcessWindowEvent(command);
            },
            [&](wxDialog& d) { Escape(d); });
        EXPECT_EQ(title, id == ID_REGION_STATISTICS ? "Region Statistics" : "Levels (for selected region)");
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

TEST_F(DialogsTest, PaletteApplyPaintsTheImageInTheNewTablesColours)
{
    CNOAAApp& app = TheApp();
    // Overlays are turned off so the canvas pixels come only from the image and the ground around
    // it.
    app.m_Options.ViewShowCoastline = app.m_Options.ViewShowCoordinateScale = app.m_Options.ViewShowCitiesAll = 0;
    int table = 0;
    while (table < IDL_COLOR_TABLE_COUNT && std::string(IdlColorTables[table].name) != "RAINBOW") ++table;
    ASSERT_LT(table, IDL_COLOR_TABLE_COUNT);
    // Collects the distinct 0xRRGGBB colours of n palette entries.
    auto colours = [](const std::uint8_t* r, const std::uint8_t* g, const std::uint8_t* b, int n) {
        std::set<std::uint32_t> set;
        for (int i = 0; i < n; ++i) set.insert(Rgb(r[i], g[i], b[i]));
        return set;
    };
    // The palette before the dialog, to show that most image pixels leave its colours after Apply.
    const COLOR_PALETTE old = app.m_Palette;
    const std::set<std::uint32_t> oldSet = colours(old.red, old.green, old.blue, PALETTE_SIZE);
    const std::string title = WithModalDialog(
        [&] { KeyToFrame(XK_p, {XK_Alt_L}); },
        [&](wxDialog& dialog) {
            auto* palette = dynamic_cast<CPaletteDlg*>(&dialog);
            auto* idl = dynamic_cast<wxChoice*>(dialog.FindWindow(IDC_PALETTE_IDL_COMBO));
            auto* range = dynamic_cast<wxStaticText*>(dialog.FindWindow(IDC_PALETTE_RANGE));
            auto* highBound = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(IDC_PALETTE_HIGH_BOUND));
            ASSERT_TRUE(palette && idl && range && highBound);
            // A file of 26 colours: the range and the bounds follow it, no table stays chosen.
            std::string text = "mine\r\n26\r\n";
            for (int i = 0; i < 26; ++i) text += std::to_string(i * 9) + " 0 " + std::to_string(255 - i) + "\r\n";
            const std::string file = (root->Path() / "MINE.PAL").string();
            testsupport::WriteTextFile(file, text);
            // Loading a file clears the table choice and sets the range and high bound from its 26
            // colours, as checked below.
            palette->LoadFrom(file);
            EXPECT_EQ(range->GetLabel().utf8_string(), "[0..25]");
            EXPECT_EQ(highBound->GetValue().utf8_string(), "25");
            EXPECT_EQ(idl->GetSelection(), wxNOT_FOUND);
            // The palette folder becomes the loaded file's folder, with a trailing slash.
            EXPECT_EQ(TheApp().m_Options.PaletteFolder, root->Path().string() + "/");
            // SetSelection sends no event, so a choice event carrying the same index is sent to
            // make the dialog load the table.
            idl->SetSelection(table);
            wxCommandEvent chosen(wxEVT_CHOICE, idl->GetId());
            chosen.SetEventObject(idl);
            chosen.SetInt(table);
            idl->ProcessWindowEvent(chosen);
            Pump(200);
            Press(dialog.FindWindow(IDC_PALETTE_APPLY));
            Pump(300);
            // The picture shows the table that is now current, as 256 one-pixel columns.
            wxSize size;
            // Reads the palette picture from the screen; a width of 256 or more keeps each sampled
            // column inside it.
            const std::vector<std::uint32_t> picture = ReadScreen(dialog.FindWindow(IDC_PALETTE_PICTURE), size);
            ASSERT_GE(size.x, 256);
            const COLOR_PALETTE& now = TheApp().m_Palette;
            // Checks five columns on the middle row against the entries of the palette that is now
            // current.
            for (int i : {0, 100, 200, 239, 250})
                EXPECT_EQ(picture[std::size_t(size.y / 2) * std::size_t(size.x) + std::size_t(i)],
                          Rgb(now.red[i], now.green[i], now.blue[i]))
                    << i;
            Escape(dialog);
        });
    EXPECT_EQ(title, "Palette options");
    // The file dialogs list *.pal files whatever the case of their names.
    const wxString wildcard = NoCaseWildcard("Palette Files (*.pal)|*.pal");
    EXPECT_EQ(wildcard.utf8_string(), "Palette Files (*.pal)|*.[pP][aA][lL]");
    wxArrayString descriptions, filters;
    // The rewritten wildcard must still parse as one description and filter pair.
    EXPECT_EQ(wxParseCommonDialogsFilter(wildcard, descriptions, filters), 1);
    EXPECT_EQ(app.m_Palette.name, "RAINBOW");
    const std::set<std::uint32_t> newSet =
        colours(app.m_Palette.red, app.m_Palette.green, app.m_Palette.blue, PALETTE_SIZE);
    // Every image pixel is one of the new table's colours, most of them none of the old table's. The
    // image is smaller than the canvas: the ground around it (the corner's colour) is not counted.
    int image = 0, inNew = 0, notOld = 0;
    const std::vector<std::uint32_t> pixels = Canvas();
    ASSERT_FALSE(pixels.empty());
    // Pixels equal to the first one, the top-left corner, are taken as ground and skipped.
    for (std::uint32_t p : pixels) {
        if (p == pixels.front()) continue;
        ++image;
        inNew += newSet.count(p) != 0;
        notOld += oldSet.count(p) == 0;
    }
    // The image must cover exactly 600×500 canvas pixels, so the frame size from SetUp leaves it
    // whole.
    EXPECT_EQ(image, 600 * 500);
    EXPECT_EQ(inNew, image);
    // More than half the image pixels must be colours the old palette did not have.
    EXPECT_GT(notOld, image / 2);
}

TEST_F(DialogsTest, F4WithAnotherGridStepShowsTheNewGrid)
{
    CNOAAApp& app = TheApp();
    // The reserved colour number the grid is drawn in for this test.
    constexpr int kGridColour = 5;
    app.m_Options.ViewShowCoastline = app.m_Options.ViewShowCitiesAll = 0;
    app.m_Options.ViewShowCoordinateScale = 1;
    app.m_Options.ViewShowCoordinateScaleReserveColorNum = kGridColour;
    app.m_Options.ViewShowSeaMaskReservedColorNum = -1;   // None, which the buttons keep as it is
    app.m_Options.ViewShowLandMaskReservedColorNum = 20;  // shows and saves as 15
    // The reserved colour holds its bytes in the reverse order of Rgb's; swapping the lowest and
    // third bytes turns 0x00336699 into 0x00996633.
    const std::uint32_t ref = GetReservedColor(kGridColour);
    const std::uint32_t rgb = ((ref & 0xFF) << 16) | (ref & 0xFF00) | ((ref >> 16) & 0xFF);
    const int before = CountColour(rgb);
    // More than 50 grid pixels must show first, so a change in their count can be measured.
    ASSERT_GT(before, 50);
    const int oldIndex = app.m_Options.ViewShowCoordinateScaleID;
    // Picks index 3 unless the grid already uses index 0, in which case it picks 0... rather,
    // picks 0 when the current index is not 0 is wrong; it picks 3 when the current index is 0,
    // and 0 otherwise.
    const int newIndex = oldIndex == 0 ? 3 : 0;
    auto dialogBody = [&](wxDialog& dialog) {
        auto* step = dynamic_cast<wxChoice*>(dialog.FindWindow(IDC_VIEW_GRID_STEP));
        ASSERT_NE(step, nullptr);
        // The dialog must open on the grid step the options hold.
        EXPECT_EQ(step->GetSelection(), oldIndex);
        step->SetSelection(newIndex);
        // The country rows follow "Show Cities" at the next idle moment, their colour buttons also their
        // own boxes.
        wxWindow* cities = dialog.FindWindow(IDC_VIEW_SHOW_CITIES);
        wxWindow* ru = dialog.FindWindow(kViewCityRows[0].check);
        wxWindow* ruColour = dialog.FindWindow(kViewCityRows[0].button);
        wxWindow* ruLabel = dialog.FindWindow(kViewCityRows[0].label);
        ASSERT_TRUE(cities && ru && ruColour && ruLabel);
        // Show Cities starts off, since SetUp's options were set to 0 above, so the first country
        // row is disabled.
        EXPECT_FALSE(ru->IsEnabled());
        EXPECT_FALSE(ruLabel->IsEnabled());
        // Turning Show Cities on enables the row; its colour button is also enabled only when that
        // country's own option is on.
        Press(cities);
        Pump(200);
        EXPECT_TRUE(ru->IsEnabled());
        EXPECT_EQ(ruColour->IsEnabled(), app.m_Options.ViewShowCitiesRU != 0);
        // Turning it off again disables the row and its colour button.
        Press(cities);
        Pump(200);
        EXPECT_FALSE(ru->IsEnabled());
        EXPECT_FALSE(ruColour->IsEnabled());
        Press(dialog.FindWindow(wxID_OK));
    };
    const std::string title = WithModalDialog([&] { KeyToFrame(XK_F4); }, dialogBody);
    EXPECT_EQ(title, "View options");
    EXPECT_EQ(app.m_Options.ViewShowCoordinateScaleID, newIndex);
    EXPECT_EQ(app.m_Options.ViewShowSeaMaskReservedColorNum, -1);
    // A land colour number of 20 must come back from OK as 15, and the None sea colour must stay
    // -1.
    EXPECT_EQ(app.m_Options.ViewShowLandMaskReservedColorNum, 15);
    const int after = CountColour(rgb);
    // Choosing index 0 must more than double the grid pixels; choosing 3 must leave fewer than
    // half of them.
    if (newIndex == 0)
        EXPECT_GT(after, before * 2);
    else
        EXPECT_LT(after * 2, before);
}

// The buttons below a widget of the toolkit's own (the file chooser's extra strip).
void CollectButtons(GtkWidget* widget, std::vector<GtkWidget*>& out)
{
    // Walks the widget tree depth first, collecting buttons at any depth, including the children
    // of a button that is also a container.
    if (!widget) return;
    if (GTK_IS_BUTTON(widget)) out.push_back(widget);
    if (!GTK_IS_CONTAINER(widget)) return;
    // gtk_container_get_children returns a new list that the caller owns, freed below once the
    // children are visited.
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) CollectButtons(GTK_WIDGET(c->data), out);
    g_list_free(children);
}

std::string ChooserName(GtkWidget* chooser)
{
    // gtk_file_chooser_get_current_name returns a newly allocated string or NULL; NULL gives "",
    // and g_free accepts NULL.
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

// Save As Image with the PNG filter: Options... switching the name format proposes the new format's name
// with ".png"; another filter then swaps the extension; switching back keeps the filter's extension.
TEST_F(DialogsTest, SaveOptionsNameFormatKeepsTheChosenFiltersExtension)
{
    CNOAAApp& app = TheApp();
    const fs::path out = root->Path() / "save-options";
    fs::create_directories(out);
    // The names proposed in name formats 0 and 1; they must differ so each switch shows in the
    // chooser.
    const std::string bases[] = {ProposedSaveName(*frame->GetDocument(), 0),
                                 ProposedSaveName(*frame->GetDocument(), 1)};
    ASSERT_FALSE(bases[0].empty());
    ASSERT_NE(bases[0], bases[1]);
    for (int language : {1252, 1251}) {
        SCOPED_TRACE(language);
        ASSERT_TRUE(frame->ExecuteCommand(language == 1252 ? ID_LANGUAGE_ENGLISH : ID_LANGUAGE_RUSSIAN));
        // The save folder is empty and every file is cancelled, so the final check proves nothing
        // was written.
        app.m_Options.OpenDataFolder = out.string() + "/";
        app.m_Options.SaveExtensionIndex = 5;
        app.m_Options.SaveFileNameFormat = 0;
        std::vector<std::string> seen;
        bool shown = false;
        // Options... of the open chooser, picking a name-format radio and OK in the Save Options dialog.
        auto options = [&](GtkWidget* button, int radioId) {
            bool answered = false;
            wxTimer timer;
            timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                wxDialog* dialog = ShownModalDialog();
                // Waits for a modal wxDialog that has the requested radio button, which the file
                // chooser does not have.
                if (answered || !dialog || !dialog->FindWindow(radioId)) return;
                answered = true;
                timer.Stop();
                Pump(300);
                Press(dialog->FindWindow(radioId));
                Press(dialog->FindWindow(wxID_OK));
            });
            timer.Start(100);
            gtk_button_clicked(GTK_BUTTON(button));
            // The click has returned, so the dialog is closed; the timer is stopped so it cannot
            // fire later.
            timer.Stop();
            Pump(300);
            EXPECT_TRUE(answered) << radioId;
        };
        wxTimer probe;
        // Polls for the file chooser while ExecuteCommand blocks in it; the chooser's first
        // proposed name is expected to end in .png.
        probe.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            GtkWidget* chooser = interfacetest::ShownFileChooser();
            if (!chooser || shown) return;
            shown = true;
            probe.Stop();
            Pump(500);
            seen.push_back(ChooserName(chooser));
            std::vector<GtkWidget*> buttons;
            CollectButtons(gtk_file_chooser_get_extra_widget(GTK_FILE_CHOOSER(chooser)), buttons);
            // The extra strip must hold exactly one button, the one labelled as the resource
            // gives; otherwise the name steps are skipped and the count check below fails.
            if (buttons.size() == 1) {
                EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(buttons[0])), DialogText(313, 1000).utf8_string());
                // Choosing radio 1002 is expected to propose format 1's name, keeping .png.
                options(buttons[0], 1002);
                seen.push_back(ChooserName(chooser));
                GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
                // Selects the chooser's third filter, which is expected to swap the extension to
                // .jpg.
                gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), GTK_FILE_FILTER(g_slist_nth_data(filters, 2)));
                g_slist_free(filters);
                Pump(300);
                seen.push_back(ChooserName(chooser));
                // Choosing radio 1001 is expected to propose format 0's name again, keeping .jpg;
                // it also leaves SaveFileNameFormat at 0, as checked after the chooser.
                options(buttons[0], 1001);
                seen.push_back(ChooserName(chooser));
            }
            EXPECT_EQ(buttons.size(), 1u);
            // Cancelling ends the chooser, so ExecuteCommand returns without saving.
            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        });
        probe.Start(100);
        ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_SAVE_AS_IMAGE));
        probe.Stop();
        Pump(300);
        EXPECT_TRUE(shown);
        // The four names in order: format 0 .png, format 1 .png, format 1 .jpg, format 0 .jpg.
        EXPECT_EQ(seen, (std::vector<std::string>{bases[0] + ".png", bases[1] + ".png", bases[1] + ".jpg",
                                                  bases[0] + ".jpg"}));
        EXPECT_EQ(app.m_Options.SaveFileNameFormat, 0);
        EXPECT_TRUE(fs::is_empty(out));
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    EXPECT_TRUE(g_messages.empty()) << g_messages.front();
}

}  // namespace

// RunGuiTests from the view window test support runs every test in this file and returns its
// result as the exit code.
int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
