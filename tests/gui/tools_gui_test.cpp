// Drives the view's tools in the real window with the X server's test extension (real pointer events),
// and reads the X server's pixels to check the flipped outlines.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imageview/ImageDoc.h"
#include "imageview/SelRectDlgModel.h"
#include "imageview/gui/ImageViewWindow.h"
#include "raster/Raster.h"
#include "tests/gui/ViewWindowSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

namespace {

using viewtest::IndexAt;
using viewtest::Pump;

constexpr std::uint32_t kWidth = 900, kHeight = 700;

std::uint32_t ColourAt(std::uint32_t x, std::uint32_t y)
{
    const std::uint8_t i = IndexAt(x, y);
    return (std::uint32_t(i) << 16) | (std::uint32_t(255 - i) << 8) | 33;
}

using Pointer = viewtest::FakeInput;
using viewtest::ReadScreen;

// Counts the toolkit's warnings and criticals while alive; they still reach standard error.
class ToolkitWarnings {
public:
    ToolkitWarnings()
        : m_id(g_log_set_handler("Gtk", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL), &Handler, this))
    {}
    ~ToolkitWarnings() { g_log_remove_handler("Gtk", m_id); }
    ToolkitWarnings(const ToolkitWarnings&) = delete;
    ToolkitWarnings& operator=(const ToolkitWarnings&) = delete;
    int count = 0;

private:
    static void Handler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        ++static_cast<ToolkitWarnings*>(self)->count;
        g_log_default_handler(domain, level, message, nullptr);
    }
    guint m_id;
};

class ToolsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        warnings = std::make_unique<ToolkitWarnings>();
        image = viewtest::MakePatternImage(kWidth, kHeight);
        window = viewtest::OpenViewWindow(frame, view, doc, image.get(), [this] {
            if (const char* dir = std::getenv("PELISK_BINARY_DIR")) view.SetResourceFolder(dir);
            view.SetLanguage(1252);
        });
        ASSERT_NE(view.GetResources(), nullptr);
    }
    void TearDown() override
    {
        frame->Destroy();
        Pump(50);
        EXPECT_EQ(warnings->count, 0) << "toolkit warnings on standard error";
        warnings.reset();
    }
    wxPoint Screen(int x, int y) const { return window->GetCanvas()->ClientToScreen(wxPoint(x, y)); }
    void Repaint()
    {
        window->GetCanvas()->Refresh(false);
        window->GetCanvas()->Update();
        Pump();
    }
    // Canvas pixels that differ from the image: each must be the image pixel's inverse.
    int CountInverted(int& others)
    {
        wxSize size;
        const std::vector<std::uint32_t> screen = ReadScreen(window->GetCanvas(), size);
        int inverted = 0;
        others = 0;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                const POINT pixel = view.ClientToPixel(POINT{x, y});
                const std::uint32_t want = ColourAt(std::uint32_t(pixel.x), std::uint32_t(pixel.y));
                const std::uint32_t got = screen[std::size_t(y) * std::size_t(size.x) + std::size_t(x)];
                if (got == want) continue;
                if (got == (want ^ 0xFFFFFFu))
                    ++inverted;
                else
                    ++others;
            }
        return inverted;
    }
    wxDialog* SelectionDialog()
    {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* d = dynamic_cast<wxDialog*>(w)) return d;
        return nullptr;
    }

    // The selection dialog in the language of `codePage`, over a rectangle dragged anew (the dialog is made
    // again for it); null when it does not show.
    wxDialog* SelectionDialogIn(int codePage)
    {
        if (!view.SetLanguage(codePage)) return nullptr;
        view.SetRectSelectMode(false);
        view.SetRectSelectMode(true);
        DragRectangle(wxPoint(50, 40), wxPoint(120, 89));
        return SelectionDialog();
    }

    // A rectangle dragged with the pointer; the dialog then shows.
    void DragRectangle(wxPoint from, wxPoint to)
    {
        pointer.MoveTo(Screen(from.x, from.y));
        pointer.Button(true);
        pointer.MoveTo(Screen((from.x + to.x) / 2, (from.y + to.y) / 2), 30);
        pointer.MoveTo(Screen(to.x, to.y), 30);
        pointer.Button(false);
        Pump();
    }
    std::string EditText(wxDialog* dialog, int id)
    {
        auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
        return edit ? edit->GetValue().utf8_string() : std::string("?");
    }

    // A mouse event as the toolkit hands it to the canvas, with its time stamp in milliseconds.
    void SendMouse(wxEventType type, wxPoint at, long time)
    {
        wxWindow* canvas = window->GetCanvas();
        wxMouseEvent event(type);
        event.m_x = at.x;
        event.m_y = at.y;
        event.m_leftDown = type != wxEVT_LEFT_UP;
        event.SetTimestamp(time);
        event.SetId(canvas->GetId());
        event.SetEventObject(canvas);
        canvas->GetEventHandler()->ProcessEvent(event);
    }

    // Counts the double clicks the view is told of.
    class CountingView : public CImageView {
    public:
        void OnLButtonDblClk(POINT client) override
        {
            ++doubleClicks;
            CImageView::OnLButtonDblClk(client);
        }
        int doubleClicks = 0;
    };

    std::unique_ptr<ToolkitWarnings> warnings;
    std::unique_ptr<CRaster> image;
    CImageDoc doc;
    CountingView view;
    wxFrame* frame = nullptr;
    CImageViewWindow* window = nullptr;
    Pointer pointer;
};

// The name of the cursor the X server shows now (the theme's cursors carry their names).
std::string ShownCursorName()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) return "?";
    std::string name = "?";
    if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
        name = image->name ? image->name : "";
        XFree(image);
    }
    XCloseDisplay(display);
    return name;
}

// Every control lies inside its parent's client area and has at least the size the toolkit asks for.
void ExpectLaidOutWithin(wxWindow* parent, const std::string& where)
{
    const wxSize client = parent->GetClientSize();
    for (wxWindow* child : parent->GetChildren()) {
        if (!child->IsShown()) continue;
        const wxRect r = child->GetRect();
        const std::string name = where + " control " + std::to_string(child->GetId());
        EXPECT_GE(r.x, 0) << name;
        EXPECT_GE(r.y, 0) << name;
        EXPECT_LE(r.x + r.width, client.x) << name;
        EXPECT_LE(r.y + r.height, client.y) << name;
        auto* widget = static_cast<GtkWidget*>(child->GetHandle());
        if (widget) {
            GtkAllocation a;
            gtk_widget_get_allocation(widget, &a);
            int minWidth = 0, naturalWidth = 0, minHeight = 0, naturalHeight = 0;
            gtk_widget_get_preferred_width(widget, &minWidth, &naturalWidth);
            gtk_widget_get_preferred_height_for_width(widget, a.width, &minHeight, &naturalHeight);
            EXPECT_GE(a.width, minWidth) << name;
            EXPECT_GE(a.height, minHeight) << name;
        }
        ExpectLaidOutWithin(child, name);
    }
}

TEST_F(ToolsWindowTest, ADragSelectsShowsTheNumbersAndTheOutlineIsTheFramesInverse)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetRectSelectMode(true);
    pointer.MoveTo(Screen(50, 40));
    pointer.Button(true);
    for (int i = 1; i <= 7; ++i) pointer.MoveTo(Screen(50 + 10 * i, 40 + 7 * i), 30);
    pointer.Button(false);
    Pump();
    EXPECT_EQ(view.m_nSelRectState, 4);
    const RECT r = view.GetSelRect();
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 120);
    EXPECT_EQ(r.bottom, 89);

    wxDialog* dialog = SelectionDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsShown());
    auto text = [&](int id) {
        auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
        return edit ? edit->GetValue().utf8_string() : std::string("?");
    };
    EXPECT_EQ(text(IDC_SEL_LEFT), "50");
    EXPECT_EQ(text(IDC_SEL_TOP), "40");
    EXPECT_EQ(text(IDC_SEL_RIGHT), "120");
    EXPECT_EQ(text(IDC_SEL_BOTTOM), "89");
    EXPECT_EQ(text(IDC_SEL_WIDTH), "71");
    EXPECT_EQ(text(IDC_SEL_HEIGHT), "50");

    // The outline on screen: the frame's pixels inverted, nothing else changed.
    int others = 0;
    const int outline = CountInverted(others);
    EXPECT_GT(outline, 200);
    EXPECT_EQ(others, 0);
    // A full paint draws it once more on fresh pixels: the same outline, not a double one.
    Repaint();
    EXPECT_EQ(CountInverted(others), outline);
    EXPECT_EQ(others, 0);

    // A number typed into the dialog moves the rectangle once it is entered.
    auto* left = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(IDC_SEL_LEFT));
    left->SetValue("60");
    wxCommandEvent enter(wxEVT_TEXT_ENTER, IDC_SEL_LEFT);
    enter.SetEventObject(left);
    left->GetEventHandler()->ProcessEvent(enter);
    Pump();
    EXPECT_EQ(view.GetSelRect().left, 60);
    EXPECT_EQ(text(IDC_SEL_WIDTH), "61");

    // Switched off, no trace stays, also after a second paint.
    view.SetRectSelectMode(false);
    Pump();
    EXPECT_EQ(CountInverted(others), 0);
    EXPECT_EQ(others, 0);
    Repaint();
    EXPECT_EQ(CountInverted(others), 0);
    EXPECT_FALSE(dialog->IsShown());
}

TEST_F(ToolsWindowTest, ADragHeldBeyondTheEdgeScrollsTheView)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetRectSelectMode(true);
    pointer.MoveTo(Screen(100, 100));
    pointer.Button(true);
    pointer.MoveTo(Screen(150, 120));
    const RECT client = window->GetViewClientRect();
    pointer.MoveTo(Screen(client.right + 10, 120), 400);
    pointer.Button(false);
    EXPECT_GT(view.m_ptScroll.x, 0);
    EXPECT_EQ(view.m_nSelRectState, 4);
    EXPECT_GT(view.GetSelRect().right, client.right);
    EXPECT_FALSE(window->GetCanvas()->HasCapture());
}

TEST_F(ToolsWindowTest, AClickedPolygonClosesOnItsFirstVertex)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetPolygonMode(true);
    const wxPoint vertices[] = {{40, 40}, {200, 50}, {120, 180}, {41, 41}};
    for (const wxPoint& v : vertices) {
        pointer.MoveTo(Screen(v.x, v.y));
        pointer.Button(true);
        pointer.Button(false);
    }
    EXPECT_TRUE(view.HasClosedPolygon());
    EXPECT_EQ(view.m_Polygon.size(), 4u);
    int others = 0;
    EXPECT_GT(CountInverted(others), 100);
    EXPECT_EQ(others, 0);
    view.SetPolygonMode(false);
    Pump();
    EXPECT_EQ(CountInverted(others), 0);
}

// A new rectangle dragged past the edge after an earlier one was hovered keeps the corner it was started
// from: the autoscroll moves only the dragged corner.
TEST_F(ToolsWindowTest, ANewRectangleAfterAHoveredOneKeepsItsAnchorWhileTheViewScrolls)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetRectSelectMode(true);
    DragRectangle(wxPoint(60, 50), wxPoint(160, 120));
    pointer.MoveTo(Screen(100, 80));  // inside: the move zone
    ASSERT_EQ(view.m_nHitZone, 9);
    pointer.Key(XK_Escape);
    ASSERT_EQ(view.m_nSelRectState, 1);
    pointer.MoveTo(Screen(200, 150));
    pointer.Button(true);
    pointer.MoveTo(Screen(250, 180), 30);
    const RECT client = window->GetViewClientRect();
    pointer.MoveTo(Screen(client.right + 5, 200), 400);
    pointer.Button(false);
    EXPECT_GT(view.m_ptScroll.x, 0);
    const RECT r = view.GetSelRect();
    EXPECT_EQ(r.left, 200);
    EXPECT_EQ(r.top, 150);
    EXPECT_EQ(r.right, client.right + 5 + view.m_ptScroll.x);
    EXPECT_EQ(r.bottom, 200);
}

// A double click in the polygon tool is one vertex, as on the platform where the second press of a
// double click comes only as the double click.
TEST_F(ToolsWindowTest, ADoubleClickInThePolygonToolAddsOneVertex)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetPolygonMode(true);
    pointer.MoveTo(Screen(60, 60));
    pointer.Button(true, 20);
    pointer.Button(false, 20);
    pointer.Button(true, 20);
    pointer.Button(false, 100);
    EXPECT_EQ(view.m_nPolygonState, 2);
    EXPECT_EQ(view.m_Polygon.size(), 1u);
    EXPECT_EQ(view.doubleClicks, 1);
    // Later clicks are vertices again, each one.
    pointer.MoveTo(Screen(200, 70), 600);
    pointer.Click();
    EXPECT_EQ(view.m_Polygon.size(), 2u);
    pointer.MoveTo(Screen(150, 200), 600);
    pointer.Click();
    EXPECT_EQ(view.m_Polygon.size(), 3u);
    pointer.Key(XK_Escape);
    EXPECT_EQ(view.m_nPolygonState, 1);
}

// However the toolkit delivers a double click (the second press as a press and a double click, or as the
// double click alone), the view gets one press and one double click: one polygon vertex.
TEST_F(ToolsWindowTest, EachWayTheToolkitDeliversADoubleClickGivesOnePressAndOneDoubleClick)
{
    const bool withSecondPress[] = {true, false};
    for (bool secondPress : withSecondPress) {
        SCOPED_TRACE(secondPress);
        view.SetPolygonMode(true);
        view.doubleClicks = 0;
        const long t = secondPress ? 100000 : 200000;
        const wxPoint at(60, 60);
        SendMouse(wxEVT_LEFT_DOWN, at, t);
        SendMouse(wxEVT_LEFT_UP, at, t + 40);
        if (secondPress) SendMouse(wxEVT_LEFT_DOWN, at + wxPoint(1, 1), t + 100);
        SendMouse(wxEVT_LEFT_DCLICK, at + wxPoint(1, 1), t + 100);
        SendMouse(wxEVT_LEFT_UP, at + wxPoint(1, 1), t + 150);
        EXPECT_EQ(view.m_Polygon.size(), 1u);
        EXPECT_EQ(view.doubleClicks, 1);
        // The next press, soon after but not a third click's double, is a vertex again.
        SendMouse(wxEVT_LEFT_DOWN, wxPoint(200, 70), t + 300);
        SendMouse(wxEVT_LEFT_UP, wxPoint(200, 70), t + 340);
        EXPECT_EQ(view.m_Polygon.size(), 2u);
        // A press far enough away in time or place is no double click.
        SendMouse(wxEVT_LEFT_DOWN, wxPoint(150, 200), t + 400);
        SendMouse(wxEVT_LEFT_UP, wxPoint(150, 200), t + 440);
        SendMouse(wxEVT_LEFT_DOWN, wxPoint(150, 200), t + 2000);
        SendMouse(wxEVT_LEFT_UP, wxPoint(150, 200), t + 2040);
        EXPECT_EQ(view.m_Polygon.size(), 4u);
        EXPECT_EQ(view.doubleClicks, 1);
        view.OnKeyDown(CImageView::KEY_ESCAPE);
        Pump(50);
    }
}

// The selection dialog is laid out at its natural size in both languages: nothing clipped, every spin
// button whole, and a click on either half of one steps its number that way.
TEST_F(ToolsWindowTest, TheSelectionDialogIsWholeInBothLanguagesAndItsSpinButtonsStepBothWays)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetRectSelectMode(true);
    for (int codePage : {1252, 1251}) {
        SCOPED_TRACE(codePage);
        wxDialog* dialog = SelectionDialogIn(codePage);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->IsShown());
        // The widest numbers the image gives.
        view.SetSelRect(0, 0, int(kWidth) - 1, int(kHeight) - 1);
        view.PresentSelRect();
        Pump();
        ExpectLaidOutWithin(dialog, "selection dialog");
        view.SetSelRect(50, 40, 120, 89);
        view.PresentSelRect();
        Pump();
        struct Spin {
            int id, edit;
            int before;
        } spins[] = {{3001, IDC_SEL_TOP, 40},  {3003, IDC_SEL_RIGHT, 120}, {3005, IDC_SEL_BOTTOM, 89},
                     {3007, IDC_SEL_LEFT, 50}, {3009, IDC_SEL_WIDTH, 71},  {3011, IDC_SEL_HEIGHT, 50}};
        for (const Spin& spin : spins) {
            auto* button = dynamic_cast<wxSpinButton*>(dialog->FindWindow(spin.id));
            ASSERT_NE(button, nullptr) << spin.id;
            // The toolkit draws "-" and "+" side by side (or "+" above "-" when upright).
            const wxRect r = button->GetScreenRect();
            const bool across = r.width > r.height;
            const wxPoint up = across ? wxPoint(r.x + r.width * 3 / 4, r.y + r.height / 2)
                                      : wxPoint(r.x + r.width / 2, r.y + r.height / 4);
            const wxPoint down = across ? wxPoint(r.x + r.width / 4, r.y + r.height / 2)
                                        : wxPoint(r.x + r.width / 2, r.y + r.height * 3 / 4);
            pointer.MoveTo(up);
            pointer.Click();
            EXPECT_EQ(EditText(dialog, spin.edit), std::to_string(spin.before + 1)) << spin.id << " up";
            pointer.MoveTo(down);
            pointer.Click();
            EXPECT_EQ(EditText(dialog, spin.edit), std::to_string(spin.before)) << spin.id << " down";
        }
        const RECT r = view.GetSelRect();
        EXPECT_EQ(r.left, 50);
        EXPECT_EQ(r.top, 40);
    }
}

// Each keystroke in the selection dialog is an update where the typed number is within range: it is taken,
// written back with the caret at its end, and the rectangle follows at once. A number that more digits could
// still make valid stays as typed (250 in Right while Left is 100 types through), a number beyond the image
// is clamped at once, and text that is not a number is corrected when the focus leaves. In both languages.
TEST_F(ToolsWindowTest, EachKeystrokeInTheSelectionDialogUpdatesWhereTheNumberIsValid)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetRectSelectMode(true);
    struct Key {
        KeySym sym;
        const char* text;
        RECT rect;
    };
    struct Case {
        int edit;
        std::vector<Key> keys;
    };
    const std::vector<Case> cases = {
        {IDC_SEL_RIGHT,
         {{XK_2, "2", {100, 40, 199, 89}},
          {XK_5, "25", {100, 40, 199, 89}},
          {XK_0, "250", {100, 40, 250, 89}},
          {XK_Return, "250", {100, 40, 250, 89}}}},
        {IDC_SEL_RIGHT,
         {{XK_3, "3", {100, 40, 250, 89}},
          {XK_0, "30", {100, 40, 250, 89}},
          {XK_0, "300", {100, 40, 300, 89}},
          {XK_0, "899", {100, 40, 899, 89}}}},
        {IDC_SEL_LEFT, {{XK_6, "6", {6, 40, 899, 89}}, {XK_0, "60", {60, 40, 899, 89}}}},
        {IDC_SEL_BOTTOM,
         {{XK_1, "1", {60, 40, 899, 89}},
          {XK_2, "12", {60, 40, 899, 89}},
          {XK_0, "120", {60, 40, 899, 120}},
          {XK_Tab, "120", {60, 40, 899, 120}}}},
        {IDC_SEL_LEFT, {{XK_x, "x", {60, 40, 899, 120}}, {XK_Tab, "0", {0, 40, 899, 120}}}},
    };
    for (int codePage : {1252, 1251}) {
        SCOPED_TRACE(codePage);
        wxDialog* dialog = SelectionDialogIn(codePage);
        ASSERT_NE(dialog, nullptr);
        view.SetSelRect(100, 40, 199, 89);
        view.PresentSelRect();
        Pump();
        for (const Case& c : cases) {
            auto* edit = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(c.edit));
            ASSERT_NE(edit, nullptr);
            const wxRect r = edit->GetScreenRect();
            pointer.MoveTo(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
            pointer.Click();
            pointer.Key(XK_a, {XK_Control_L});
            for (const Key& k : c.keys) {
                pointer.Key(k.sym);
                Pump(50);
                EXPECT_EQ(edit->GetValue().utf8_string(), k.text) << c.edit;
                if (k.sym != XK_Tab) {
                    EXPECT_EQ(edit->GetInsertionPoint(), long(std::string(k.text).size())) << c.edit;
                }
                const RECT got = view.GetSelRect();
                EXPECT_TRUE(EqualRect(got, k.rect)) << c.edit << " after \"" << k.text << "\": " << got.left << ","
                                                    << got.top << "," << got.right << "," << got.bottom;
            }
        }
        EXPECT_EQ(EditText(dialog, IDC_SEL_WIDTH), "900");
        EXPECT_EQ(EditText(dialog, IDC_SEL_HEIGHT), "81");
    }
}

// Over a done rectangle the pointer shows the desktop's resize and move cursors: the two diagonals
// differ, the edges are horizontal and vertical arrows, the inside the move cursor.
TEST_F(ToolsWindowTest, TheRectanglesZonesShowTheDesktopsResizeAndMoveCursors)
{
    ASSERT_TRUE(pointer.Ok());
    view.SetRectSelectMode(true);
    DragRectangle(wxPoint(60, 50), wxPoint(200, 150));
    GdkWindow* canvas = window->GetCanvas()->GTKGetDrawingWindow();
    ASSERT_NE(canvas, nullptr);
    GdkDisplay* display = gdk_window_get_display(canvas);
    struct Zone {
        wxPoint at;
        const char* name;
    } zones[] = {
        {{60, 50}, "nwse-resize"},  {{200, 150}, "nwse-resize"}, {{200, 50}, "nesw-resize"},
        {{60, 150}, "nesw-resize"}, {{130, 50}, "ns-resize"},    {{130, 150}, "ns-resize"},
        {{60, 100}, "ew-resize"},   {{200, 100}, "ew-resize"},   {{130, 100}, "move"},
    };
    GdkCursor* seen[2] = {};
    for (const Zone& z : zones) {
        pointer.MoveTo(Screen(z.at.x, z.at.y));
        GdkCursor* want = gdk_cursor_new_from_name(display, z.name);
        ASSERT_NE(want, nullptr) << z.name;
        EXPECT_EQ(gdk_window_get_cursor(canvas), want) << z.name << " at " << z.at.x << "," << z.at.y;
        EXPECT_EQ(ShownCursorName(), z.name) << z.at.x << "," << z.at.y;
        if (std::string(z.name) == "nwse-resize") seen[0] = want;
        if (std::string(z.name) == "nesw-resize") seen[1] = want;
        g_object_unref(want);
    }
    EXPECT_NE(seen[0], seen[1]);
    // While a drag holds the pointer, its shape stays: the move cursor, then a corner's diagonal.
    pointer.MoveTo(Screen(130, 100));
    pointer.Button(true);
    pointer.MoveTo(Screen(140, 110));
    EXPECT_EQ(ShownCursorName(), "move");
    pointer.Button(false);
    pointer.MoveTo(Screen(210, 160));
    pointer.Button(true);
    pointer.MoveTo(Screen(40, 190));  // past the fixed corner's left: the other diagonal
    EXPECT_EQ(ShownCursorName(), "nesw-resize");
    pointer.MoveTo(Screen(250, 190));
    EXPECT_EQ(ShownCursorName(), "nwse-resize");
    pointer.Button(false);
    // Outside, the arrow again.
    pointer.MoveTo(Screen(300, 250));
    GdkCursor* outside = gdk_window_get_cursor(canvas);
    for (const char* name : {"nwse-resize", "nesw-resize", "ns-resize", "ew-resize", "move"}) {
        GdkCursor* c = gdk_cursor_new_from_name(display, name);
        EXPECT_NE(outside, c) << name;
        g_object_unref(c);
    }
}
}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
