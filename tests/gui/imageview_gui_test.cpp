// Shows an image in the real view window, zooms and scrolls it by keys and the wheel, and checks from
// the screen that every pixel of the canvas shows the image pixel the view's conversions put there.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <chrono>
#include <memory>
#include <thread>

#include "imageview/ImageDoc.h"
#include "imageview/gui/ImageViewWindow.h"
#include "raster/Raster.h"
#include "tests/gui/ViewWindowSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using viewtest::IndexAt;
using viewtest::Pump;

constexpr std::uint32_t kWidth = 300, kHeight = 200;

class ViewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pattern image is what lets ExpectScreenMatchesView predict each pixel's colour from
        // IndexAt alone; the window shows it in `view` for `doc`, and `frame` becomes owned by the
        // test.
        image = viewtest::MakePatternImage(kWidth, kHeight);
        window = viewtest::OpenViewWindow(frame, view, doc, image.get());
    }
    void TearDown() override
    {
        // Destroy is deferred by wxWidgets, so the pump lets the frame actually go before the next
        // test opens another.
        frame->Destroy();
        Pump(50);
    }

    // Compares every canvas pixel on screen with the image pixel under it.
    void ExpectScreenMatchesView()
    {
        // Refresh without erasing, then Update paints at once, and Pump lets the X server finish
        // drawing before the screen is read.
        window->GetCanvas()->Refresh(false);
        window->GetCanvas()->Update();
        Pump();
        const wxSize size = window->GetCanvas()->GetClientSize();
        const wxPoint origin = window->GetCanvas()->ClientToScreen(wxPoint(0, 0));
        // Read the X server's own pixels: the window system's screen DC may hand back a cached frame.
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // The canvas's client origin in screen coordinates addresses the same rectangle on the
        // root window.
        XImage* shot = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, unsigned(size.x),
                                 unsigned(size.y), AllPlanes, ZPixmap);
        ASSERT_NE(shot, nullptr);
        struct Pixels {
            XImage* image;
            // The shifts read the X pixel value as red in bits 16 to 23, green 8 to 15 and blue 0
            // to 7.
            int GetRed(int x, int y) const { return int((XGetPixel(image, x, y) >> 16) & 0xFF); }
            int GetGreen(int x, int y) const { return int((XGetPixel(image, x, y) >> 8) & 0xFF); }
            int GetBlue(int x, int y) const { return int(XGetPixel(image, x, y) & 0xFF); }
        } pixels{shot};
        int mismatches = 0;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                // Client points map to display points first; only those inside m_szDisplay land on
                // the image, the rest show background.
                const POINT display = view.ClientToDisplay(POINT{x, y});
                int red, green, blue;
                if (display.x >= 0 && display.y >= 0 && display.x < view.m_szDisplay.cx &&
                    display.y < view.m_szDisplay.cy) {
                    const POINT pixel = view.DisplayToPixel(display);
                    const std::uint8_t index = IndexAt(std::uint32_t(pixel.x), std::uint32_t(pixel.y));
                    // The pattern colour for an index: for example index 10 gives 10, 245, 33.
                    red = index, green = 255 - index, blue = 33;
                } else {
                    // m_crBackground holds red in its low byte and blue in byte 2, the reverse of
                    // the X pixel, so 0x0000FF gives pure red.
                    red = view.m_crBackground & 0xFF, green = (view.m_crBackground >> 8) & 0xFF,
                    blue = (view.m_crBackground >> 16) & 0xFF;
                }
                if (pixels.GetRed(x, y) != red || pixels.GetGreen(x, y) != green || pixels.GetBlue(x, y) != blue) {
                    // Only the first five mismatches are reported, to keep the log readable, but
                    // all of them are counted.
                    if (++mismatches <= 5)
                        ADD_FAILURE() << "zoom " << view.m_dZoom << " scroll " << view.m_ptScroll.x << ","
                                      << view.m_ptScroll.y << " pixel " << x << "," << y << ": got "
                                      << int(pixels.GetRed(x, y)) << "," << int(pixels.GetGreen(x, y)) << ","
                                      << int(pixels.GetBlue(x, y)) << " expected " << red << "," << green << ","
                                      << blue;
                }
            }
        EXPECT_EQ(mismatches, 0);
        XDestroyImage(shot);
        XCloseDisplay(display);
    }

    // The key-down event goes straight to the canvas's handler, with no focus or real keyboard
    // needed; the pump gives the view time to apply and redraw.
    void Key(int code)
    {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = code;
        event.SetEventObject(window->GetCanvas());
        window->GetCanvas()->GetEventHandler()->ProcessEvent(event);
        Pump(50);
    }

    void Wheel(int rotation, wxPoint at)
    {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.m_wheelRotation = rotation;
        // A rotation equal to the wheel delta of 120 is one notch; `at` is in canvas client
        // coordinates.
        event.m_wheelDelta = 120;
        event.m_x = at.x;
        event.m_y = at.y;
        event.SetEventObject(window->GetCanvas());
        window->GetCanvas()->GetEventHandler()->ProcessEvent(event);
        Pump(50);
    }

    std::unique_ptr<CRaster> image;
    CImageDoc doc;
    CImageView view;
    wxFrame* frame = nullptr;
    CImageViewWindow* window = nullptr;
};

TEST_F(ViewWindowTest, ShowsZoomsAndScrollsByKeysAndWheel)
{
    ASSERT_TRUE(view.m_bImageValid);
    EXPECT_EQ(view.m_dZoom, 1.0);
    ExpectScreenMatchesView();

    // Zoom goes from 1 to 2 on numpad plus, and at 2 the image outgrows the canvas, so a
    // horizontal scroll bar appears.
    Key(WXK_NUMPAD_ADD);
    EXPECT_EQ(view.m_dZoom, 2.0);
    EXPECT_TRUE(view.m_bHScrollShown);
    ExpectScreenMatchesView();

    Key(WXK_RIGHT);
    Key(WXK_RIGHT);
    Key(WXK_DOWN);
    EXPECT_GT(view.m_ptScroll.x, 0);
    ExpectScreenMatchesView();

    Wheel(120, wxPoint(100, 80));
    EXPECT_EQ(view.m_dZoom, 3.0);
    ExpectScreenMatchesView();

    // Three notches down take the zoom from 3 to 0.75.
    Wheel(-120, wxPoint(100, 80));
    Wheel(-120, wxPoint(100, 80));
    Wheel(-120, wxPoint(100, 80));
    EXPECT_EQ(view.m_dZoom, 0.75);
    ExpectScreenMatchesView();

    view.SetImageAlignment(CImageView::ALIGN_CENTER);
    // A fractional zoom such as 0.33 with centred alignment checks that the view's conversions
    // still agree with what is painted.
    view.SetZoomKeepCentre(0.33);
    ExpectScreenMatchesView();
}

}  // namespace

int main(int argc, char** argv) { return viewtest::RunGuiTests(argc, argv); }
