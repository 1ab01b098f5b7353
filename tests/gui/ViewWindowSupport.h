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
#include <functional>
#include <memory>
#include <thread>

#include "imageview/ImageDoc.h"
#include "imageview/gui/ImageViewWindow.h"
#include "raster/Raster.h"

namespace viewtest {

inline void Pump(int milliseconds = 150)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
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
