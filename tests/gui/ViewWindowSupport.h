#pragma once
// What the view window's smoke tests share: the event pump, a patterned image whose every pixel is known,
// and the start of the window system around the tests.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "imageview/ImageDoc.h"
#include "imageview/gui/ImageViewWindow.h"
#include "raster/Raster.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace viewtest {

inline void Pump(int milliseconds = 150)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline std::uint8_t IndexAt(std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 7 + y * 13) & 0xFF); }

// Palette entry i is (i, 255 - i, 33); pixel (x, y) holds IndexAt(x, y).
inline std::unique_ptr<CRaster> MakePatternImage(std::uint32_t width, std::uint32_t height)
{
    auto image = std::make_unique<CRaster>(width, height, 8, kFormatNone);
    for (std::uint32_t i = 0; i < 256; ++i) image->SetPaletteColor(i, std::uint8_t(i), std::uint8_t(255 - i), 33);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image->SetPixelIndex(std::int32_t(x), std::int32_t(height - 1 - y), IndexAt(x, y));
    return image;
}

// A frame at the screen's top-left with the view's window in a 420 x 320 client area, showing the
// document's image; prepare runs on the view before the window is shown (its language, say).
inline CImageViewWindow* OpenViewWindow(wxFrame*& frame, CImageView& view, CImageDoc& doc, CRaster* image,
                                        const std::function<void()>& prepare = {})
{
    doc.m_pCurImage = image;
    doc.AddView(&view);
    frame = new wxFrame(nullptr, wxID_ANY, "view", wxPoint(0, 0), wxSize(500, 400));
    auto* window = new CImageViewWindow(frame, &view);
    if (prepare) prepare();
    frame->Show();
    frame->SetClientSize(420, 320);
    Pump(400);
    view.EnableScrollBars(true);
    doc.UpdateAllViews(nullptr, CImageView::HINT_SET_IMAGE | CImageView::HINT_REDRAW, nullptr);
    Pump();
    return window;
}

// The folders of a run of the whole interface under `base`: "config" and "data" become the settings and
// data folders, "exe" and "samples" are left for the program's files and the data files.
inline void MakeInterfaceFolders(const std::filesystem::path& base)
{
    for (const char* d : {"config", "data", "exe", "samples"}) std::filesystem::create_directories(base / d);
    setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
}

// A window's client area as the X server shows it, 0x00RRGGBB (the toolkit's screen DC can hand back a
// stale frame).
inline std::vector<std::uint32_t> ReadScreen(wxWindow* window, wxSize& size)
{
    size = window->GetClientSize();
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    std::vector<std::uint32_t> pixels;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return pixels;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, unsigned(size.x),
                             unsigned(size.y), AllPlanes, ZPixmap);
    if (shot) {
        pixels.resize(std::size_t(size.x) * std::size_t(size.y));
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                pixels[std::size_t(y) * std::size_t(size.x) + std::size_t(x)] =
                    std::uint32_t(XGetPixel(shot, x, y) & 0xFFFFFF);
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return pixels;
}

// A colour of the program (0x00BBGGRR) as the server's 0xRRGGBB.
inline unsigned long ServerRgb(std::uint32_t colorRef)
{
    return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

// How many pixels of the window's client area pass the test of their 0xRRGGBB value; -1 without a display.
inline int CountScreenPixelsWhere(wxWindow* window, const std::function<bool(unsigned long rgb)>& take)
{
    wxSize size;
    const std::vector<std::uint32_t> pixels = ReadScreen(window, size);
    if (pixels.empty() && size.x > 0 && size.y > 0) return -1;
    int count = 0;
    for (std::uint32_t rgb : pixels) count += take(rgb) ? 1 : 0;
    return count;
}

// Real pointer and key events through the X server's test extension (the test links Xtst). Without a
// window manager the keys go to the window under the pointer.
struct FakeInput {
    FakeInput() : display(XOpenDisplay(nullptr)) {}
    ~FakeInput()
    {
        if (display) XCloseDisplay(display);
    }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;
    bool Ok() const
    {
        int event, error, major, minor;
        return display && XTestQueryExtension(display, &event, &error, &major, &minor);
    }
    void MoveTo(wxPoint screen, int pumpMs = 60)
    {
        XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
        XFlush(display);
        Pump(pumpMs);
    }
    void Button(bool down, int pumpMs = 80)
    {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XFlush(display);
        Pump(pumpMs);
    }
    void Click()
    {
        Button(true);
        Button(false);
    }
    // A key with modifiers (Control_L, Alt_L ...) held around it.
    void Key(KeySym sym, const std::vector<KeySym>& modifiers = {})
    {
        for (KeySym m : modifiers) XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), True, CurrentTime);
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        for (KeySym m : modifiers) XTestFakeKeyEvent(display, XKeysymToKeycode(display, m), False, CurrentTime);
        XFlush(display);
        Pump(100);
    }
    Display* display;
};

inline int RunGuiTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp());
    // A failed toolkit check would open a dialog that nobody closes.
    wxSetAssertHandler(
        [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
            std::fprintf(stderr, "wx assert %s:%d %s: %s %s\n", file.utf8_str().data(), line, func.utf8_str().data(),
                         cond.utf8_str().data(), msg.utf8_str().data());
            std::abort();
        });
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the window system\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

}  // namespace viewtest
