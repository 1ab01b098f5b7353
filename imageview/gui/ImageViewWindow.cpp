#include "imageview/gui/ImageViewWindow.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/time.h>
#include <wx/utils.h>

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "imageview/gui/SelRectDlg.h"

#include "imageview/ViewPainter.h"
#include "platform/MessageSink.h"
#include "raster/Raster.h"

namespace {

// Paints into the retained frame through a cairo context on it. The context is moved to logical units
// (client + scroll), as the view's overlay drawing expects; the outlines are flipped in the frame's
// pixels within the paint's clip box.
class CairoViewPainter : public IViewPainter {
public:
    CairoViewPainter(cairo_t* cr, const CImageView& view, const RECT& clipLogical, cairo_surface_t* frameSurface,
                     CRetainedFrame& frame)
        : m_cr(cr), m_view(view), m_clip(clipLogical), m_surface(frameSurface), m_frame(frame)
    {
        cairo_save(m_cr);
        cairo_translate(m_cr, -view.m_ptScroll.x, -view.m_ptScroll.y);
    }
    ~CairoViewPainter() override { cairo_restore(m_cr); }

    void PaintImage(const VIEW_PAINT_PLAN& plan) override
    {
        const RECT target = IntersectRectangles(plan.visible, m_clip);
        if (IsRectEmpty(target) || !m_view.m_pImage) return;
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, RectWidth(target), RectHeight(target));
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(surface);
            return;
        }
        cairo_surface_flush(surface);
        auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
        const int stride = cairo_image_surface_get_stride(surface) / 4;
        PaintImageRegion(*m_view.m_pImage, m_view.m_dZoom, plan.offset, m_view.m_szDisplay, target,
                         ColorRefToRgb(m_view.m_crBackground), data, stride);
        cairo_surface_mark_dirty(surface);
        cairo_save(m_cr);
        cairo_set_source_surface(m_cr, surface, target.left, target.top);
        cairo_pattern_set_filter(cairo_get_source(m_cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(m_cr, target.left, target.top, RectWidth(target), RectHeight(target));
        cairo_fill(m_cr);
        cairo_restore(m_cr);
        cairo_surface_destroy(surface);
    }

    void FillRect(const RECT& logical, std::uint32_t colorRef) override
    {
        if (IsRectEmpty(logical)) return;
        cairo_save(m_cr);
        cairo_set_source_rgb(m_cr, (colorRef & 0xFF) / 255.0, ((colorRef >> 8) & 0xFF) / 255.0,
                             ((colorRef >> 16) & 0xFF) / 255.0);
        cairo_rectangle(m_cr, logical.left, logical.top, RectWidth(logical), RectHeight(logical));
        cairo_fill(m_cr);
        cairo_restore(m_cr);
    }

    void* OverlayContext() override { return m_cr; }

    void InvertPixels(const std::vector<POINT>& client, std::uint32_t mask) override
    {
        RECT within = m_clip;
        OffsetRect(within, -m_view.m_ptScroll.x, -m_view.m_ptScroll.y);
        cairo_surface_flush(m_surface);
        m_frame.Flip(client, mask, within);
        cairo_surface_mark_dirty(m_surface);
    }

    static std::uint32_t ColorRefToRgb(std::uint32_t colorRef)
    {
        return ((colorRef & 0xFF) << 16) | (colorRef & 0xFF00) | ((colorRef >> 16) & 0xFF);
    }

private:
    cairo_t* m_cr;
    const CImageView& m_view;
    RECT m_clip;
    cairo_surface_t* m_surface;
    CRetainedFrame& m_frame;
};

CImageView::VIEW_KEY TranslateKey(int code)
{
    switch (code) {
    case WXK_LEFT: return CImageView::KEY_LEFT;
    case WXK_UP: return CImageView::KEY_UP;
    case WXK_RIGHT: return CImageView::KEY_RIGHT;
    case WXK_DOWN: return CImageView::KEY_DOWN;
    case WXK_NUMPAD4:
    case WXK_NUMPAD_LEFT: return CImageView::KEY_NUMPAD4;
    case WXK_NUMPAD8:
    case WXK_NUMPAD_UP: return CImageView::KEY_NUMPAD8;
    case WXK_NUMPAD6:
    case WXK_NUMPAD_RIGHT: return CImageView::KEY_NUMPAD6;
    case WXK_NUMPAD2:
    case WXK_NUMPAD_DOWN: return CImageView::KEY_NUMPAD2;
    case WXK_NUMPAD_ADD: return CImageView::KEY_ADD;
    case WXK_NUMPAD_SUBTRACT: return CImageView::KEY_SUBTRACT;
    case WXK_BACK: return CImageView::KEY_BACK;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: return CImageView::KEY_RETURN;
    case WXK_ESCAPE: return CImageView::KEY_ESCAPE;
    default: return CImageView::KEY_OTHER;
    }
}

POINT ToPoint(const wxPoint& p) { return POINT{p.x, p.y}; }

unsigned MouseFlags(const wxMouseEvent& e)
{
    unsigned flags = 0;
    if (e.LeftIsDown()) flags |= MK_LBUTTON;
    if (e.RightIsDown()) flags |= MK_RBUTTON;
    if (e.MiddleIsDown()) flags |= MK_MBUTTON;
    if (e.ShiftDown()) flags |= MK_SHIFT;
    if (e.ControlDown()) flags |= MK_CONTROL;
    return flags;
}

}  // namespace

class CImageViewWindow::Canvas : public wxWindow {
public:
    Canvas(CImageViewWindow* owner)
        : wxWindow(owner, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE),
          m_owner(owner)
    {
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &Canvas::OnPaint, this);
        Bind(wxEVT_KEY_DOWN, &Canvas::OnKey, this);
        Bind(wxEVT_MOUSEWHEEL, &Canvas::OnWheel, this);
        Bind(wxEVT_MOTION, &Canvas::OnMotion, this);
        // A pointer that arrives in one step (from a toolbar button, say) reports no move: its entry is one.
        Bind(wxEVT_ENTER_WINDOW, &Canvas::OnMotion, this);
        Bind(wxEVT_LEAVE_WINDOW, &Canvas::OnLeave, this);
        Bind(wxEVT_LEFT_DOWN, &Canvas::OnLeftDown, this);
        Bind(wxEVT_LEFT_UP, &Canvas::OnLeftUp, this);
        Bind(wxEVT_LEFT_DCLICK, &Canvas::OnLeftDClick, this);
        Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { View().OnCaptureLost(); });
    }

    // Cursor requests during one mouse event are gathered and the last one shown once.
    bool m_bGatherCursor = false;
    bool m_bCursorRequested = false;

private:
    CImageView& View() { return *m_owner->m_pView; }

    void OnPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        // Whatever the window system asks to paint is painted afresh, outlines included, except what
        // only a flip of the outlines made stale: that is shown from the retained frame.
        wxRegion rebuild(GetUpdateRegion());
        rebuild.Subtract(m_owner->m_PresentOnly);
        m_owner->m_FrameDirty.Union(rebuild);
        m_owner->m_PresentOnly.Clear();
        m_owner->RebuildFrame();
        std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
        if (!gc) return;
        auto* cr = static_cast<cairo_t*>(gc->GetNativeContext());
        CRetainedFrame& frame = m_owner->m_Frame;
        if (!cr || frame.Empty()) return;
        const int w = frame.Width(), h = frame.Height();
        cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(frame.Data()),
                                                                       CAIRO_FORMAT_RGB24, w, h, w * 4);
        wxRect box = GetUpdateRegion().GetBox();
        if (box.IsEmpty()) box = wxRect(0, 0, w, h);
        cairo_save(cr);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_rectangle(cr, box.x, box.y, box.width, box.height);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_surface_destroy(surface);
    }

    void OnKey(wxKeyEvent& event)
    {
        const CImageView::VIEW_KEY key = TranslateKey(event.GetKeyCode());
        if (View().OnKeyDown(key) || key == CImageView::KEY_OTHER) event.Skip();
    }

    void OnWheel(wxMouseEvent& event) { View().OnMouseWheel(event.GetWheelRotation(), ToPoint(event.GetPosition())); }

    void OnMotion(wxMouseEvent& event)
    {
        m_bGatherCursor = true;
        m_bCursorRequested = false;
        // The window system asks for the cursor before it reports the move, and not while captured.
        if (!HasCapture() && !View().OnSetCursor()) m_owner->SetViewCursor(VIEW_CURSOR_ARROW);
        View().OnMouseMove(ToPoint(event.GetPosition()), MouseFlags(event));
        m_bGatherCursor = false;
        if (m_bCursorRequested) m_owner->ApplyCursor();
        event.Skip();
    }

    void OnLeave(wxMouseEvent& event)
    {
        // GTK reports the end of a toolbar button's grab as a late leave, while the pointer is already
        // over the view: only a pointer really outside leaves.
        const bool inside = GetClientRect().Contains(ScreenToClient(wxGetMousePosition()));
        if (!HasCapture() && !inside) View().OnMouseLeave();
        event.Skip();
    }

    void OnLeftDown(wxMouseEvent& event)
    {
        SetFocus();
        if (IsSecondPressOfDoubleClick(event)) {
            // The press that makes a double click is the double click only, as the platform the tools were
            // made for delivers it; GTK may report it as a press too, which would be one more tool action
            // (a second polygon vertex on the first).
            m_bPressValid = false;
            m_bDoubleClickSent = true;
            m_nDoubleClickTime = event.GetTimestamp();
            View().OnLButtonDblClk(ToPoint(event.GetPosition()));
        } else {
            m_bPressValid = true;
            m_nPressTime = event.GetTimestamp();
            m_ptPress = event.GetPosition();
            View().OnLButtonDown(ToPoint(event.GetPosition()), MouseFlags(event));
        }
        event.Skip();
    }

    void OnLeftUp(wxMouseEvent& event)
    {
        View().OnLButtonUp(ToPoint(event.GetPosition()), MouseFlags(event));
        event.Skip();
    }

    void OnLeftDClick(wxMouseEvent& event)
    {
        // Sent already when its press came; otherwise the toolkit kept the press back.
        const bool sent = m_bDoubleClickSent && event.GetTimestamp() == m_nDoubleClickTime;
        m_bDoubleClickSent = false;
        m_bPressValid = false;
        if (!sent) View().OnLButtonDblClk(ToPoint(event.GetPosition()));
        event.Skip();
    }

    // The toolkit's own rule: within the double-click time and distance of the press before, which did not
    // end a double click itself.
    bool IsSecondPressOfDoubleClick(const wxMouseEvent& event) const
    {
        if (!m_bPressValid) return false;
        gint time = 400, distance = 5;
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time, "gtk-double-click-distance", &distance,
                     nullptr);
        // Time stamps are the server's 32-bit milliseconds, which wrap.
        const std::uint32_t elapsed = std::uint32_t(event.GetTimestamp()) - std::uint32_t(m_nPressTime);
        const wxPoint p = event.GetPosition();
        return elapsed < std::uint32_t(std::max(time, 0)) && std::abs(p.x - m_ptPress.x) <= distance &&
               std::abs(p.y - m_ptPress.y) <= distance;
    }

    CImageViewWindow* m_owner;
    bool m_bPressValid = false;
    long m_nPressTime = 0;
    wxPoint m_ptPress;
    bool m_bDoubleClickSent = false;
    long m_nDoubleClickTime = 0;
};

CImageViewWindow::CImageViewWindow(wxWindow* parent, CImageView* view)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_pView(view)
{
    m_pCanvas = new Canvas(this);
    m_pHBar = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL);
    m_pVBar = new wxScrollBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSB_VERTICAL);
    m_pHBar->Hide();
    m_pVBar->Hide();
    Bind(wxEVT_SIZE, &CImageViewWindow::OnSizeEvent, this);
    Bind(wxEVT_SCROLL_LINEUP, &CImageViewWindow::OnScrollEvent, this);
    Bind(wxEVT_SCROLL_LINEDOWN, &CImageViewWindow::OnScrollEvent, this);
    Bind(wxEVT_SCROLL_PAGEUP, &CImageViewWindow::OnScrollEvent, this);
    Bind(wxEVT_SCROLL_PAGEDOWN, &CImageViewWindow::OnScrollEvent, this);
    Bind(wxEVT_SCROLL_THUMBTRACK, &CImageViewWindow::OnScrollEvent, this);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &CImageViewWindow::OnScrollEvent, this);
    Bind(wxEVT_SCROLL_CHANGED, &CImageViewWindow::OnScrollEvent, this);
    m_pView->SetHost(this);
    // The click that activates the frame is no tool action: the view stamps each activation.
    if (wxWindow* top = wxGetTopLevelParent(parent)) {
        m_pTopLevel = top;
        top->Bind(wxEVT_ACTIVATE, &CImageViewWindow::OnActivateEvent, this);
    }
}

CImageViewWindow::~CImageViewWindow()
{
    ReleasePaints();
    for (auto& cursor : m_ThemeCursors)
        if (cursor.second) g_object_unref(cursor.second);
    if (m_pTopLevel) m_pTopLevel->Unbind(wxEVT_ACTIVATE, &CImageViewWindow::OnActivateEvent, this);
    for (auto& timer : m_Timers) timer.second->Stop();
    if (m_pView->GetHost() == this) {
        // The selection dialog's window goes with this shell; the model keeps no dangling handle.
        m_pView->SetHost(nullptr);
    }
}

void CImageViewWindow::OnActivateEvent(wxActivateEvent& event)
{
    if (event.GetActive()) m_pView->OnActivateView(true, m_pView, m_pView);
    event.Skip();
}

void CImageViewWindow::RebuildFrame()
{
    const wxSize size = m_pCanvas->GetClientSize();
    if (m_Frame.Resize(size.x, size.y)) m_FrameDirty = wxRegion(0, 0, m_Frame.Width(), m_Frame.Height());
    if (m_Frame.Empty() || m_FrameDirty.IsEmpty()) return;
    m_FrameDirty.Intersect(0, 0, m_Frame.Width(), m_Frame.Height());
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_Frame.Data()), CAIRO_FORMAT_RGB24,
                                            m_Frame.Width(), m_Frame.Height(), m_Frame.Width() * 4);
    for (wxRegionIterator it(m_FrameDirty); it; ++it) {
        const wxRect r = it.GetRect();
        if (r.IsEmpty()) continue;
        cairo_t* cr = cairo_create(surface);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        cairo_clip(cr);
        RECT clip{r.x, r.y, r.x + r.width, r.y + r.height};
        OffsetRect(clip, m_pView->m_ptScroll.x, m_pView->m_ptScroll.y);
        {
            CairoViewPainter painter(cr, *m_pView, clip, surface, m_Frame);
            m_pView->OnDraw(clip, painter);
        }
        cairo_destroy(cr);
    }
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    m_FrameDirty.Clear();
}

wxWindow* CImageViewWindow::GetCanvas() const { return m_pCanvas; }

void CImageViewWindow::LayoutChildren()
{
    const wxSize size = wxPanel::GetClientSize();
    const int t = GetScrollBarThickness();
    const int w = std::max(0, size.x - (m_pVBar->IsShown() ? t : 0));
    const int h = std::max(0, size.y - (m_pHBar->IsShown() ? t : 0));
    m_pCanvas->SetSize(0, 0, w, h);
    if (m_pHBar->IsShown()) m_pHBar->SetSize(0, h, w, t);
    if (m_pVBar->IsShown()) m_pVBar->SetSize(w, 0, t, h);
}

void CImageViewWindow::OnSizeEvent(wxSizeEvent&)
{
    LayoutChildren();
    m_pView->OnSize();
    if (m_fnAfterSize) m_fnAfterSize();
    m_pCanvas->Refresh(false);
    ReleasePaints();
}

void CImageViewWindow::OnScrollEvent(wxScrollEvent& event)
{
    const bool horizontal = event.GetOrientation() == wxHORIZONTAL;
    const wxEventType type = event.GetEventType();
    int code = CImageView::SB_ENDSCROLL;
    if (type == wxEVT_SCROLL_LINEUP)
        code = CImageView::SB_LINEUP;
    else if (type == wxEVT_SCROLL_LINEDOWN)
        code = CImageView::SB_LINEDOWN;
    else if (type == wxEVT_SCROLL_PAGEUP)
        code = CImageView::SB_PAGEUP;
    else if (type == wxEVT_SCROLL_PAGEDOWN)
        code = CImageView::SB_PAGEDOWN;
    else if (type == wxEVT_SCROLL_THUMBTRACK)
        code = CImageView::SB_THUMBTRACK;
    else if (type == wxEVT_SCROLL_THUMBRELEASE || type == wxEVT_SCROLL_CHANGED)
        code = CImageView::SB_THUMBPOSITION;
    m_pView->OnScroll(horizontal, code, event.GetPosition());
}

void CImageViewWindow::OnTimerEvent(wxTimerEvent& event) { m_pView->OnTimer(static_cast<unsigned>(event.GetId())); }

RECT CImageViewWindow::GetViewClientRect() const
{
    const wxSize size = m_pCanvas->GetSize();
    return RECT{0, 0, size.x, size.y};
}

std::int32_t CImageViewWindow::GetScrollBarThickness() const
{
    const int t = wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, this);
    return t > 0 ? t : 16;
}

void CImageViewWindow::SetScrollBarInfo(bool horizontal, std::int32_t maxPos, std::int32_t page, std::int32_t pos)
{
    HoldPaints();
    wxScrollBar* bar = horizontal ? m_pHBar : m_pVBar;
    // wx ranges count positions: 0..maxPos is maxPos + 1 of them.
    bar->SetScrollbar(pos, std::max(page, 1), maxPos + 1, std::max(page, 1), false);
}

void CImageViewWindow::SetScrollBarPos(bool horizontal, std::int32_t pos)
{
    HoldPaints();
    (horizontal ? m_pHBar : m_pVBar)->SetThumbPosition(pos);
}

void CImageViewWindow::ShowViewScrollBar(bool horizontal, bool show)
{
    wxScrollBar* bar = horizontal ? m_pHBar : m_pVBar;
    if (bar->IsShown() == show) return;
    HoldPaints();
    bar->Enable(show);
    bar->Show(show);
    LayoutChildren();
}

void CImageViewWindow::InvalidateView(const RECT* clientRect, bool)
{
    if (clientRect) {
        const wxRect r(clientRect->left, clientRect->top, RectWidth(*clientRect), RectHeight(*clientRect));
        m_FrameDirty.Union(r);
        m_pCanvas->RefreshRect(r, false);
    } else {
        m_FrameDirty = wxRegion(0, 0, m_Frame.Width(), m_Frame.Height());
        m_pCanvas->Refresh(false);
    }
}

void CImageViewWindow::ScrollContents(std::int32_t, std::int32_t)
{
    // The whole visible part is painted again from the new scroll position.
    InvalidateView(nullptr, false);
}

void CImageViewWindow::HoldPaints()
{
    // A zoom step changes scroll bars, scroll position and image in several calls; the toolkit would
    // show some of them a frame before the others. The window's paints wait until the step ends (the
    // view asks for its update, or the event that made the step has been handled). Held at the window
    // system's level: wx's own freezing skips the canvas's paint but lets the toolkit clear it.
    if (m_pHeldWindow) return;
    wxWindow* top = wxGetTopLevelParent(this);
    GtkWidget* widget = top ? static_cast<GtkWidget*>(top->GetHandle()) : nullptr;
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window) return;
    m_pHeldWindow = GDK_WINDOW(g_object_ref(window));
    gdk_window_freeze_updates(m_pHeldWindow);
    CallAfter([this] { ReleasePaints(); });
}

void CImageViewWindow::ReleasePaints()
{
    if (!m_pHeldWindow) return;
    gdk_window_thaw_updates(m_pHeldWindow);
    g_object_unref(m_pHeldWindow);
    m_pHeldWindow = nullptr;
}

void CImageViewWindow::UpdateView()
{
    // After held paints the toolkit's next frame lays out and paints canvas and bars together; a paint
    // forced now could show the canvas at the size it had before the bars came or went.
    if (m_pHeldWindow) {
        ReleasePaints();
        return;
    }
    m_pCanvas->Update();
}

POINT CImageViewWindow::GetCursorClientPos() const { return ToPoint(m_pCanvas->ScreenToClient(wxGetMousePosition())); }

bool CImageViewWindow::ViewHasCapture() const { return m_pCanvas->HasCapture(); }

void CImageViewWindow::ShowMessage(const std::string& text, VIEW_MESSAGE_ICON icon)
{
    // Through the program's message sink: its box is centred on the main window and modal to it.
    pelisk::ShowMessage(text, icon == VIEW_ICON_ERROR ? pelisk::MessageIcon::Error : pelisk::MessageIcon::Plain);
}

std::int64_t CImageViewWindow::NowMilliseconds() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CImageViewWindow::SetViewCapture(bool capture)
{
    if (capture && !m_pCanvas->HasCapture()) m_pCanvas->CaptureMouse();
    if (!capture && m_pCanvas->HasCapture()) m_pCanvas->ReleaseMouse();
}

unsigned CImageViewWindow::SetViewTimer(unsigned id, unsigned milliseconds)
{
    auto& timer = m_Timers[id];
    if (!timer) {
        timer = std::make_unique<wxTimer>(this, static_cast<int>(id));
        Bind(wxEVT_TIMER, &CImageViewWindow::OnTimerEvent, this, static_cast<int>(id));
    }
    timer->Start(static_cast<int>(milliseconds));
    return id;
}

void CImageViewWindow::KillViewTimer(unsigned id)
{
    auto it = m_Timers.find(id);
    if (it != m_Timers.end()) it->second->Stop();
}

GdkCursor* CImageViewWindow::CursorFor(VIEW_CURSOR cursor)
{
    if (cursor == VIEW_CURSOR_OPEN_HAND || cursor == VIEW_CURSOR_GRAB) {
        // The hand cursors come from the view library in force.
        const KELVARA_CURSOR* c =
            FindKelvaraCursor(m_pView->GetResources(), cursor == VIEW_CURSOR_GRAB ? IDC_PAN_GRAB : IDC_PAN_OPEN);
        auto it = m_LibraryCursors.find(c);
        if (it != m_LibraryCursors.end()) return it->second.GetCursor();
        if (!c) return m_LibraryCursors.emplace(c, wxCursor(wxCURSOR_HAND)).first->second.GetCursor();
        wxImage image(c->width, c->height);
        image.SetMaskColour(255, 0, 255);
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x) {
                const std::uint8_t v = c->pixels[y * c->width + x];
                if (v == 1)
                    image.SetRGB(x, y, 0, 0, 0);
                else if (v == 2)
                    image.SetRGB(x, y, 255, 255, 255);
                else
                    image.SetRGB(x, y, 255, 0, 255);
            }
        image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, c->hotX);
        image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, c->hotY);
        return m_LibraryCursors.emplace(c, wxCursor(image)).first->second.GetCursor();
    }
    // No cursor of its own: the canvas shows the desktop's pointer.
    if (cursor == VIEW_CURSOR_ARROW) return nullptr;
    // The resize and move shapes as the desktop's theme draws them, by their freedesktop names; the
    // toolkit's stock mapping shows a four-way arrow on every corner. A theme without the names gets the
    // X cursor font's nearest shapes.
    switch (cursor) {
    case VIEW_CURSOR_SIZENWSE: return ThemeCursor("nwse-resize", GDK_TOP_LEFT_CORNER);
    case VIEW_CURSOR_SIZENESW: return ThemeCursor("nesw-resize", GDK_TOP_RIGHT_CORNER);
    case VIEW_CURSOR_SIZENS: return ThemeCursor("ns-resize", GDK_SB_V_DOUBLE_ARROW);
    case VIEW_CURSOR_SIZEWE: return ThemeCursor("ew-resize", GDK_SB_H_DOUBLE_ARROW);
    case VIEW_CURSOR_SIZEALL: return ThemeCursor("move", GDK_FLEUR);
    default: return nullptr;
    }
}

GdkCursor* CImageViewWindow::ThemeCursor(const char* name, int fallback)
{
    auto it = m_ThemeCursors.find(name);
    if (it != m_ThemeCursors.end()) return it->second;
    GdkDisplay* display = gtk_widget_get_display(static_cast<GtkWidget*>(m_pCanvas->GetHandle()));
    GdkCursor* cursor = gdk_cursor_new_from_name(display, name);
    if (!cursor) cursor = gdk_cursor_new_for_display(display, static_cast<GdkCursorType>(fallback));
    return m_ThemeCursors[name] = cursor;
}

void CImageViewWindow::ApplyCursor()
{
    // Set on the canvas's own window, past wx's cursor (which has no way to name a theme cursor). Compared
    // with what the window has, so a cursor the toolkit put back is replaced at the next request.
    GdkWindow* window = m_pCanvas->GTKGetDrawingWindow();
    if (!window) return;
    GdkCursor* cursor = m_bCursorHidden ? ThemeCursor("none", GDK_BLANK_CURSOR) : CursorFor(m_nCursor);
    if (gdk_window_get_cursor(window) != cursor) gdk_window_set_cursor(window, cursor);
}

void CImageViewWindow::SetViewCursor(VIEW_CURSOR cursor)
{
    m_nCursor = cursor;
    if (m_pCanvas->m_bGatherCursor)
        m_pCanvas->m_bCursorRequested = true;
    else
        ApplyCursor();
}

void CImageViewWindow::ShowSystemCursor(bool show)
{
    m_bCursorHidden = !show;
    ApplyCursor();
}

void CImageViewWindow::RequeryCursor()
{
    if (!m_pCanvas->HasCapture() && !m_pView->OnSetCursor()) SetViewCursor(VIEW_CURSOR_ARROW);
}

POINT CImageViewWindow::ViewClientToScreen(POINT client) const
{
    return ToPoint(m_pCanvas->ClientToScreen(wxPoint(client.x, client.y)));
}

RECT CImageViewWindow::GetDesktopRect() const
{
    int index = wxDisplay::GetFromWindow(m_pCanvas);
    if (index == wxNOT_FOUND) index = 0;
    const wxRect r = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
    return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
}

void CImageViewWindow::WarpViewPointer(POINT screen)
{
    const wxPoint client = m_pCanvas->ScreenToClient(wxPoint(screen.x, screen.y));
    m_pCanvas->WarpPointer(client.x, client.y);
}

void CImageViewWindow::InvertPixels(const std::vector<POINT>& client, std::uint32_t mask)
{
    if (m_Frame.Empty()) return;
    const RECT touched = m_Frame.Flip(client, mask, RECT{0, 0, m_Frame.Width(), m_Frame.Height()});
    if (IsRectEmpty(touched)) return;
    const wxRect r(touched.left, touched.top, RectWidth(touched), RectHeight(touched));
    m_PresentOnly.Union(r);
    m_pCanvas->RefreshRect(r, false);
}

void CImageViewWindow::Pause(unsigned milliseconds)
{
    m_pCanvas->Update();
    wxMilliSleep(milliseconds);
}

ISelRectDialog* CImageViewWindow::CreateSelRectDialog(CImageView* owner, const KELVARA_DIALOG* layout)
{
    return CreateSelRectDialogWindow(this, owner, layout);
}
