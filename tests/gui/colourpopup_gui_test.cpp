// The colour choosers' pop-up in the view options and the external-vector dialogs, with real pointer and
// key events, in both languages: Escape and a click outside close it and change nothing, the dialog's own
// keys are not lost to it (Tab while it is up moves on in the dialog; Escape after it closed cancels the
// dialog), and the keyboard still chooses a colour (an arrow, then Enter), the colour the keys are on ringed
// where the user sees it, from the current colour on.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/settings.h>
#include <wx/timer.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/NOAAApp.h"
#include "app/gui/ExtVecDlg.h"
#include "app/gui/MainFrame.h"
#include "app/gui/ReservedColorButton.h"
#include "app/gui/ViewOptionsDlg.h"
#include "platform/Resources.h"
#include "tests/gui/InterfaceSupport.h"
#include "tests/gui/ViewWindowSupport.h"
#include "tests/support/TestSupport.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using interfacetest::CInDialog;
using interfacetest::PumpUntil;
using viewtest::FakeInput;
using viewtest::Pump;

constexpr std::uint32_t IDS_AUTOMATIC_COLOUR = 204;

// The pop-up the button shows; null while none is up.
wxWindow* ShownPopup(wxWindow* button)
{
    for (wxWindow* child : button->GetChildren())
        if (child->IsTopLevel() && child->IsShown()) return child;
    return nullptr;
}

// Which item of the pop-up shows the mark of the keys' focus, read from the pixels the window system shows:
// the one whose swatch is ringed in the selection colour (0-15 the colours, 16 the automatic one); -1 when
// none is, -2 when more than one is.
int MarkedItem(wxWindow* popup)
{
    const wxColour ring = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    int marked = -1;
    for (int item = 0; item <= 16; ++item) {
        wxWindow* w = popup->FindWindow(item < 16 ? wxString::Format("colour %d", item) : wxString("automatic colour"));
        if (!w) return -3;
        const wxRect r = w->GetScreenRect();
        XImage* image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.width), unsigned(r.height),
                                  AllPlanes, ZPixmap);
        if (!image) return -3;
        const auto channel = [](unsigned long pixel, unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            return int((pixel >> shift) & mask);
        };
        int ringPixels = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                ringPixels += channel(p, image->red_mask) == ring.Red() &&
                              channel(p, image->green_mask) == ring.Green() &&
                              channel(p, image->blue_mask) == ring.Blue();
            }
        XDestroyImage(image);
        // The ring is two pixels wide around a swatch of 16 and its gap: well over a hundred pixels.
        if (ringPixels >= 100) marked = marked == -1 ? item : -2;
    }
    return marked;
}

wxPoint CentreOf(wxWindow* w) { return w->ClientToScreen(wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2)); }

// A pop-up that runs a modal loop of its own holds the test's steps until it ends: it gets Escape from
// here, and one that stays up all the same is ended, so the test fails instead of hanging.
class CStuckPopupGuard : public wxTimer {
public:
    CStuckPopupGuard(wxWindow* button, FakeInput& input) : m_button(button), m_input(input) { Start(250); }
    void Notify() override
    {
        auto* stuck = dynamic_cast<wxDialog*>(ShownPopup(m_button));
        if (!stuck || !stuck->IsModal()) {
            m_ticks = 0;
            return;
        }
        ++m_ticks;
        if (m_ticks == 4) {
            m_input.MoveTo(CentreOf(stuck));
            m_input.Key(XK_Escape);
        }
        if (m_ticks < 12) return;
        m_ticks = 0;
        ended = true;
        stuck->EndModal(wxID_CANCEL);
    }
    bool ended = false;

private:
    wxWindow* m_button;
    FakeInput& m_input;
    int m_ticks = 0;
};

class ColourPopupTest : public interfacetest::SeaJapanInputSuite {
protected:
    // What the pop-up of the dialog's colour button did, one way of leaving it after another.
    struct SEEN {
        std::string automaticLabel;
        bool openedByClick = false;
        bool escapeClosed = false, escapeKept = false, dialogStayedAfterEscape = false;
        bool clickClosed = false, clickKept = false, dialogStayedAfterClick = false;
        bool tabClosed = false, tabKept = false, tabMovedOn = false;
        bool markedAtOpen = false, markedRight = false, markedBelow = false, markedAutomatic = false,
             markedBack = false;
        std::int32_t keyboardChoice = -2;
        bool escapeCancelledDialog = false;
        bool stuck = false;  // a pop-up that Escape did not close, ended by the test
    };

    // Opens the pop-up with a click on the button; true once it is up.
    bool Open(wxWindow* button)
    {
        input.MoveTo(CentreOf(button), 100);
        input.Click();
        return PumpUntil([&] { return ShownPopup(button) != nullptr; }, 2000);
    }
    bool Closed(wxWindow* button)
    {
        return PumpUntil([&] { return ShownPopup(button) == nullptr; }, 2000);
    }

    // Every way of leaving the pop-up of `button`, which shows `start`, in its dialog.
    SEEN Exercise(wxDialog& dialog, CReservedColorButton* button, std::int32_t start)
    {
        SEEN seen;
        CStuckPopupGuard guard(button, input);
        dialog.Raise();
        Pump(200);
        const bool opened = Open(button);
        seen.stuck = guard.ended;
        if (!opened) return seen;
        seen.openedByClick = true;
        if (auto* automatic = dynamic_cast<wxButton*>(ShownPopup(button)->FindWindow("automatic colour")))
            seen.automaticLabel = automatic->GetLabel().utf8_string();
        // Escape, as the user types it (the pointer stays over the dialog, for a run without a window manager).
        input.MoveTo(dialog.ClientToScreen(wxPoint(2, 2)));
        input.Key(XK_Escape);
        seen.escapeClosed = Closed(button);
        seen.escapeKept = button->GetNumber() == start;
        seen.dialogStayedAfterEscape = dialog.IsShown();

        // A click on the dialog beside the pop-up.
        if (!Open(button)) return seen;
        input.MoveTo(dialog.ClientToScreen(wxPoint(2, 2)));
        input.Click();
        seen.clickClosed = Closed(button);
        seen.clickKept = button->GetNumber() == start;
        seen.dialogStayedAfterClick = dialog.IsShown();

        // Tab is the dialog's: the pop-up closes and the focus moves on to another of the dialog's controls.
        if (!Open(button)) return seen;
        input.Key(XK_Tab);
        seen.tabClosed = Closed(button);
        seen.tabKept = button->GetNumber() == start;
        Pump(200);
        // The dialog's own focus, which may be a part of a control the toolkit builds of several.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog.GetHandle()));
        seen.tabMovedOn = focus && focus != button->GetHandle() && !gtk_widget_is_ancestor(focus, button->GetHandle());

        // The keyboard chooses: the next colour to the right, then Enter. The colour the keys are on is marked,
        // from the current one on.
        if (!Open(button)) return seen;
        Pump(100);
        wxWindow* popup = ShownPopup(button);
        const auto markOn = [&](int item) { return PumpUntil([&] { return MarkedItem(popup) == item; }, 2000); };
        // PELISK_COLOUR_SCREENSHOTS names a folder for pictures of the mark, to look at.
        const auto shoot = [&] {
            if (const char* shots = std::getenv("PELISK_COLOUR_SCREENSHOTS")) {
                const wxRect r = popup->GetScreenRect();
                testsupport::RunCommand("import -window root -crop " + std::to_string(r.width + 40) + "x" +
                                        std::to_string(r.height + 60) + "+" + std::to_string(std::max(0, r.x - 20)) +
                                        "+" + std::to_string(std::max(0, r.y - 40)) + " " + shots + "/colour-" +
                                        std::to_string(start) + "-" + std::to_string(++m_shots) + ".png");
            }
        };
        seen.markedAtOpen = markOn(start);
        shoot();
        input.Key(XK_Right);
        seen.markedRight = markOn(start + 1);
        input.Key(XK_Down);
        seen.markedBelow = markOn(start + 1 + 8);
        input.Key(XK_Down);
        seen.markedAutomatic = markOn(16);
        shoot();
        input.Key(XK_Up);
        input.Key(XK_Up);
        seen.markedBack = markOn(start + 1);
        input.Key(XK_Return);
        Closed(button);
        seen.keyboardChoice = button->GetNumber();

        // With the pop-up gone, Escape is the dialog's again: Cancel.
        input.MoveTo(dialog.ClientToScreen(wxPoint(2, 2)));
        input.Key(XK_Escape);
        seen.escapeCancelledDialog = PumpUntil([&] { return !dialog.IsShown(); }, 2000);
        return seen;
    }

    void Expect(const SEEN& seen, std::int32_t start, const char* language)
    {
        SCOPED_TRACE(language);
        EXPECT_FALSE(seen.stuck);
        ASSERT_TRUE(seen.openedByClick);
        EXPECT_EQ(seen.automaticLabel, pelisk::StringResource(IDS_AUTOMATIC_COLOUR));
        EXPECT_TRUE(seen.escapeClosed);
        EXPECT_TRUE(seen.escapeKept);
        EXPECT_TRUE(seen.dialogStayedAfterEscape);
        EXPECT_TRUE(seen.clickClosed);
        EXPECT_TRUE(seen.clickKept);
        EXPECT_TRUE(seen.dialogStayedAfterClick);
        EXPECT_TRUE(seen.tabClosed);
        EXPECT_TRUE(seen.tabKept);
        EXPECT_TRUE(seen.tabMovedOn);
        EXPECT_TRUE(seen.markedAtOpen);
        EXPECT_TRUE(seen.markedRight);
        EXPECT_TRUE(seen.markedBelow);
        EXPECT_TRUE(seen.markedAutomatic);
        EXPECT_TRUE(seen.markedBack);
        EXPECT_EQ(seen.keyboardChoice, start + 1);
        EXPECT_TRUE(seen.escapeCancelledDialog);
    }

    int m_shots = 0;
};

TEST_F(ColourPopupTest, ViewOptionsGridColour)
{
    COptionsTable& options = TheApp().m_Options;
    constexpr std::int32_t kStart = 5;
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        ASSERT_TRUE(frame->ExecuteCommand(language));
        options.ViewShowCoordinateScale = 1;
        options.ViewShowCoordinateScaleReserveColorNum = kStart;
        SEEN seen;
        CInDialog<CViewOptionsDlg> run([&](CViewOptionsDlg& dialog) {
            auto* button = dynamic_cast<CReservedColorButton*>(dialog.FindWindow(1058));
            ASSERT_NE(button, nullptr);
            ASSERT_EQ(button->GetNumber(), kStart);
            seen = Exercise(dialog, button, kStart);
        });
        ASSERT_TRUE(frame->ExecuteCommand(ID_VIEW_OPTIONS));
        EXPECT_TRUE(run.done);
        Expect(seen, kStart, language == ID_LANGUAGE_ENGLISH ? "English" : "Russian");
        // Cancelled: the setting is as it was.
        EXPECT_EQ(options.ViewShowCoordinateScaleReserveColorNum, kStart);
    }
}

TEST_F(ColourPopupTest, ExternalVectorSlotColour)
{
    COptionsTable& options = TheApp().m_Options;
    constexpr std::int32_t kStart = 3;
    for (int language : {ID_LANGUAGE_ENGLISH, ID_LANGUAGE_RUSSIAN}) {
        ASSERT_TRUE(frame->ExecuteCommand(language));
        // The slot's colour is enabled with the external vectors, the slot and the forced colours on.
        options.ViewShowEnableVecFile = options.ViewShowForceVecColor = 1;
        options.ViewShowVecFile[0] = 1;
        options.ViewShowVecFileReservedColorNum[0] = kStart;
        SEEN seen;
        CInDialog<CExtVecDlg> run([&](CExtVecDlg& dialog) {
            auto* button = dynamic_cast<CReservedColorButton*>(dialog.FindWindow(1191));
            ASSERT_NE(button, nullptr);
            ASSERT_EQ(button->GetNumber(), kStart);
            ASSERT_TRUE(PumpUntil([&] { return button->IsEnabled(); }, 2000));
            seen = Exercise(dialog, button, kStart);
        });
        ASSERT_TRUE(frame->ExecuteCommand(ID_FILE_SELECT_EXTERNAL_VECTOR));
        EXPECT_TRUE(run.done);
        Expect(seen, kStart, language == ID_LANGUAGE_ENGLISH ? "English" : "Russian");
        EXPECT_EQ(options.ViewShowVecFileReservedColorNum[0], kStart);
    }
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
