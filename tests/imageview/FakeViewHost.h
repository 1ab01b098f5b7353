/*
 * Supplies the fakes the headless view tests drive. FakeHost implements the view's window
 * interface by recording each call into public fields that tests read back or set. Recorder keeps
 * every report the view sends. Fixture wires a view to a document, a host and a recorder around
 * one generated image. The constructor's order matters: the view joins the document and is
 * initialised with the recorder before scroll bars are enabled and the image is set, and the
 * recorder is cleared last so a test sees only the reports its own actions cause.
 */
#pragma once
// A fake window for the image view, a receiver that records the view's reports, and a view with a
// document showing one image: what the headless view tests drive.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imageview/ImageDoc.h"
#include "imageview/ImageView.h"
#include "raster/Raster.h"

namespace {

// A window of a given full size whose shown scroll bars take client space, as the real shell's do.
class FakeHost : public IImageViewHost {
public:
    FakeHost(int width, int height) : full{0, 0, width, height} {}
    RECT GetViewClientRect() const override
    {
        // Each shown bar takes kThickness from the client area. A 300x200 window with only the
        // vertical bar shown gives right = 283.
        RECT r = full;
        if (vShown) r.right -= kThickness;
        if (hShown) r.bottom -= kThickness;
        return r;
    }
    std::int32_t GetScrollBarThickness() const override { return kThickness; }
    // Stored as {maxPos, page, pos}. Index 2 is the position, which SetScrollBarPos overwrites
    // alone.
    void SetScrollBarInfo(bool horizontal, std::int32_t maxPos, std::int32_t page, std::int32_t pos) override
    {
        (horizontal ? hInfo : vInfo) = {maxPos, page, pos};
    }
    void SetScrollBarPos(bool horizontal, std::int32_t pos) override { (horizontal ? hInfo : vInfo)[2] = pos; }
    void ShowViewScrollBar(bool horizontal, bool show) override { (horizontal ? hShown : vShown) = show; }
    // A null rectangle counts as one whole-view invalidation, and any other is kept for tests to
    // inspect.
    void InvalidateView(const RECT* rect, bool) override
    {
        if (rect)
            invalidated.push_back(*rect);
        else
            ++wholeInvalidations;
    }
    void ScrollContents(std::int32_t dx, std::int32_t dy) override { scrolls.push_back({dx, dy}); }
    void UpdateView() override {}
    POINT GetCursorClientPos() const override { return cursor; }
    bool ViewHasCapture() const override { return capture; }
    bool TrackMouseLeave() override { return true; }
    void ShowMessage(const std::string& text, VIEW_MESSAGE_ICON) override { messages.push_back(text); }
    void SetViewCapture(bool on) override { capture = on; }
    // Only one timer is modelled, as an on/off flag. The id is handed back as if granted, and
    // KillViewTimer clears the flag whatever id it gets.
    unsigned SetViewTimer(unsigned id, unsigned) override
    {
        timer = true;
        return id;
    }
    void KillViewTimer(unsigned) override { timer = false; }
    std::int64_t NowMilliseconds() const override { return now; }
    void SetViewCursor(VIEW_CURSOR c) override { cursorShape = c; }
    void ShowSystemCursor(bool show) override { systemCursorShown = show; }
    POINT ViewClientToScreen(POINT p) const override { return POINT{p.x + origin.x, p.y + origin.y}; }
    RECT GetDesktopRect() const override { return desktop; }
    // The warp is logged in screen coordinates and moved back into client coordinates by
    // subtracting origin. The next GetCursorClientPos then sees the warped point.
    void WarpViewPointer(POINT screen) override
    {
        warps.push_back(screen);
        cursor = POINT{screen.x - origin.x, screen.y - origin.y};
    }
    // Flipped pixels kept as a parity set: an outline drawn twice leaves nothing.
    void InvertPixels(const std::vector<POINT>& pixels, std::uint32_t mask) override
    {
        // Pixels outside the current client rectangle, which shrinks under shown bars, are
        // dropped. Each mask is XORed into the entry, which is erased when it reaches zero, so an
        // empty map means every outline drawn was erased.
        for (const POINT& p : pixels) {
            if (!PtInRect(GetViewClientRect(), p)) continue;
            const auto key = std::make_pair(p.x, p.y);
            auto it = flipped.find(key);
            if (it == flipped.end())
                flipped[key] = mask;
            else if ((it->second ^= mask) == 0)
                flipped.erase(it);
        }
    }

    static constexpr int kThickness = 17;
    RECT full;
    bool hShown = false, vShown = false, capture = false;
    std::array<std::int32_t, 3> hInfo{}, vInfo{};
    // Starts outside any client rectangle, so the pointer is off the view until a test moves it.
    POINT cursor{-100, -100};
    std::vector<RECT> invalidated;
    int wholeInvalidations = 0;
    std::vector<POINT> scrolls;
    std::vector<std::string> messages;
    bool timer = false;
    // Tests advance this clock by hand; nothing else changes it.
    std::int64_t now = 1000000;
    VIEW_CURSOR cursorShape = VIEW_CURSOR_ARROW;
    bool systemCursorShown = true;
    POINT origin{0, 0};
    // Wide enough that the window, not the desktop, bounds autoscroll unless a test narrows it.
    RECT desktop{-10000, -10000, 10000, 10000};
    std::vector<POINT> warps;
    std::map<std::pair<int, int>, std::uint32_t> flipped;
};

class Recorder : public CViewNotifyTarget {
public:
    // Every report is answered with 0.
    std::intptr_t OnViewMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override
    {
        messages.push_back({message, wParam, lParam});
        return 0;
    }
    // Counts the kept reports whose id equals message.
    int Count(unsigned message) const
    {
        int n = 0;
        for (const auto& m : messages) n += m.id == message;
        return n;
    }
    struct Message {
        unsigned id;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    std::vector<Message> messages;
};

// Every depth gets a CRaster of the requested size. Only 8-bit images also get all 256 palette
// entries filled with distinct colours, entry 1 being (1, 254, 7); the uint8_t casts wrap i * 7.
std::unique_ptr<CRaster> MakeImage(std::uint32_t width, std::uint32_t height, std::uint32_t bits = 8)
{
    auto image = std::make_unique<CRaster>(width, height, bits, kFormatNone);
    if (bits == 8)
        for (std::uint32_t i = 0; i < 256; ++i)
            image->SetPaletteColor(i, std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7));
    return image;
}

// A view with a document and a receiver, showing one image in a window of the given size.
struct Fixture {
    Fixture(std::uint32_t imageWidth, std::uint32_t imageHeight, int clientWidth, int clientHeight,
            bool scrollBars = true, std::uint32_t bits = 8)
        : host(clientWidth, clientHeight), image(MakeImage(imageWidth, imageHeight, bits)), view(&host)
    {
        doc.AddView(&view);
        view.OnInitialUpdate(&recorder);
        view.EnableScrollBars(scrollBars);
        view.SetImage(image.get(), false);
        // Setting the image already sends reports; clearing them keeps counts in tests relative to
        // the test's own actions.
        recorder.messages.clear();
    }
    FakeHost host;
    std::unique_ptr<CRaster> image;
    CImageDoc doc;
    CImageView view;
    Recorder recorder;
};

}  // namespace
