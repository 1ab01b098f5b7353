// Drives the view's tools in the real window with the X server's test extension (real pointer events),
// and reads the X server's pixels to check the flipped outlines.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "imageview/ImageDoc.h"
#include "imageview/SelRectDlgModel.h"
#include "imageview/gui/ImageViewWindow.h"
#include "raster/Raster.h"
#include "tests/gui/ViewWindowSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

class ToolsWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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

    std::unique_ptr<CRaster> image;
    CImageDoc doc;
    CImageView view;
    wxFrame* frame = nullptr;
    CImageViewWindow* window = nullptr;
    Pointer pointer;
};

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

    // A number typed into the dialog moves the rectangle at once.
    dynamic_cast<wxTextCtrl*>(dialog->FindWindow(IDC_SEL_LEFT))->SetValue("60");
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

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
