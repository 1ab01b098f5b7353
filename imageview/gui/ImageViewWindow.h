#pragma once
// The image view's window: a canvas with two scroll bars of its own laid out beside it (GTK's overlay
// scroll bars would take no room and hide the image's edge). It carries the model's requests to the
// window system and the window system's events to the model; all decisions stay in CImageView.
#include <wx/cursor.h>
#include <wx/panel.h>
#include <wx/region.h>
#include <wx/scrolbar.h>
#include <wx/timer.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imageview/ImageView.h"
#include "imageview/RetainedFrame.h"

typedef struct _GdkWindow GdkWindow;
typedef struct _GdkCursor GdkCursor;

class CImageViewWindow : public wxPanel, public IImageViewHost {
public:
    CImageViewWindow(wxWindow* parent, CImageView* view);
    ~CImageViewWindow() override;

    CImageView* GetView() const { return m_pView; }
    wxWindow* GetCanvas() const;
    // Called once the view has taken a new window size, before the new size is painted (the host may
    // re-place the image then).
    void SetAfterSizeHandler(std::function<void()> handler) { m_fnAfterSize = std::move(handler); }

    // IImageViewHost
    RECT GetViewClientRect() const override;
    std::int32_t GetScrollBarThickness() const override;
    void SetScrollBarInfo(bool horizontal, std::int32_t maxPos, std::int32_t page, std::int32_t pos) override;
    void SetScrollBarPos(bool horizontal, std::int32_t pos) override;
    void ShowViewScrollBar(bool horizontal, bool show) override;
    void InvalidateView(const RECT* clientRect, bool erase) override;
    void ScrollContents(std::int32_t dx, std::int32_t dy) override;
    void UpdateView() override;
    POINT GetCursorClientPos() const override;
    bool ViewHasCapture() const override;
    bool TrackMouseLeave() override { return true; }
    void ShowMessage(const std::string& text, VIEW_MESSAGE_ICON icon) override;
    std::int64_t NowMilliseconds() const override;
    void SetViewCapture(bool capture) override;
    unsigned SetViewTimer(unsigned id, unsigned milliseconds) override;
    void KillViewTimer(unsigned id) override;
    void SetViewCursor(VIEW_CURSOR cursor) override;
    void ShowSystemCursor(bool show) override;
    void RequeryCursor() override;
    POINT ViewClientToScreen(POINT client) const override;
    RECT GetDesktopRect() const override;
    void WarpViewPointer(POINT screen) override;
    void InvertPixels(const std::vector<POINT>& client, std::uint32_t mask) override;
    void Pause(unsigned milliseconds) override;
    ISelRectDialog* CreateSelRectDialog(CImageView* owner, const KELVARA_DIALOG* layout) override;

    // The retained frame: the painted image with its overlays and the tools' flipped outlines, 0x00RRGGBB
    // pixels of the canvas's size. What the screen shows; read by the tests.
    const CRetainedFrame& GetFrame() const { return m_Frame; }

private:
    class Canvas;
    friend class Canvas;
    void RebuildFrame();
    void ApplyCursor();
    // The cursor a shape shows; null for the desktop's own pointer. Owned by the window.
    GdkCursor* CursorFor(VIEW_CURSOR cursor);
    // A cursor of the desktop's theme by name, or the X cursor font's shape (a GdkCursorType) without one.
    GdkCursor* ThemeCursor(const char* name, int fallback);
    void OnActivateEvent(wxActivateEvent& event);
    void LayoutChildren();
    void HoldPaints();
    void ReleasePaints();
    void OnSizeEvent(wxSizeEvent& event);
    void OnScrollEvent(wxScrollEvent& event);
    void OnTimerEvent(wxTimerEvent& event);

    CImageView* m_pView;
    Canvas* m_pCanvas = nullptr;
    wxScrollBar* m_pHBar = nullptr;
    wxScrollBar* m_pVBar = nullptr;
    std::map<unsigned, std::unique_ptr<wxTimer>> m_Timers;
    std::function<void()> m_fnAfterSize;
    GdkWindow* m_pHeldWindow = nullptr;  // the top-level window whose paints wait for a step's end
    CRetainedFrame m_Frame;
    // Parts of the frame whose image and overlays must be painted again (not only shown).
    wxRegion m_FrameDirty;
    // Parts to show again only because outlines were flipped in the frame.
    wxRegion m_PresentOnly;
    bool m_bCursorHidden = false;
    VIEW_CURSOR m_nCursor = VIEW_CURSOR_ARROW;
    std::map<const KELVARA_CURSOR*, wxCursor> m_LibraryCursors;
    std::map<std::string, GdkCursor*> m_ThemeCursors;
    wxWindow* m_pTopLevel = nullptr;
};
