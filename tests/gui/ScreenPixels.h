#pragma once
// Pixels of a window as the X server shows them (the toolkit's screen DC can hand back a stale frame).
#include <wx/window.h>

#include <cstdint>
#include <functional>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace viewtest {

// A colour of the program (0x00BBGGRR) as the server's 0xRRGGBB.
inline unsigned long ServerRgb(std::uint32_t colorRef)
{
    return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
}

// How many pixels of the window's client area pass the test of their 0xRRGGBB value; -1 without a display.
inline int CountScreenPixelsWhere(wxWindow* window, const std::function<bool(unsigned long rgb)>& take)
{
    const wxSize size = window->GetClientSize();
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    Display* display = XOpenDisplay(nullptr);
    if (!display) return -1;
    XImage* shot = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y, unsigned(size.x),
                             unsigned(size.y), AllPlanes, ZPixmap);
    int count = 0;
    if (shot) {
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                if (take(XGetPixel(shot, x, y) & 0xFFFFFF)) ++count;
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return count;
}

}  // namespace viewtest
