// The image view's mouse tools: hand, selection rectangle, polygon, measure line and brush, with the
// autoscroll timer they share. Every outline is flipped on the screen, so drawing it twice removes it;
// the paint draws the current outlines once more after the image.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imageview/ImageView.h"
#include "raster/Raster.h"

// ---------------------------------------------------------------------------------------------------
// Outline pixels

namespace outline {

// Callers who want the end pixel drawn pass an end one step further, as InvertRectOutline does
// with bottom + 1. Example a=(0,0), b=(3,1): dx=3, dy=-1, err=2, and the loop emits (0,0), (1,0),
// (2,1).
void Line(std::vector<POINT>& out, POINT a, POINT b)
{
    // Bresenham, the end point excluded, as a 1-pixel cosmetic pen draws.
    const std::int64_t dx = std::llabs(std::int64_t(b.x) - a.x), dy = -std::llabs(std::int64_t(b.y) - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    // err is the error of the next step. x moves when 2*err >= dy and y moves when 2*err <= dx, so
    // a diagonal step moves both.
    std::int64_t err = dx + dy;
    std::int64_t x = a.x, y = a.y;
    // A line far outside any window is not worth walking pixel by pixel.
    if (dx - dy > (std::int64_t(1) << 24)) return;
    // dx - dy is the sum of both extents, so the guard above limits this walk to 2^24 steps.
    while (!(x == b.x && y == b.y)) {
        out.push_back(POINT{std::int32_t(x), std::int32_t(y)});
        const std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// A 7 x 7 block centred on c, 49 points: the size of the rectangle's corner handles.
void FilledSquare(std::vector<POINT>& out, POINT c)
{
    for (int y = -3; y <= 3; ++y)
        for (int x = -3; x <= 3; ++x) out.push_back(POINT{c.x + x, c.y + y});
}

// Frame takes right and bottom as exclusive, so c-3 .. c+4 gives a 7 x 7 ring the same size as
// FilledSquare.
void HollowSquare(std::vector<POINT>& out, POINT c) { Frame(out, RECT{c.x - 3, c.y - 3, c.x + 4, c.y + 4}); }

// Right and bottom are exclusive. An empty or inverted rectangle adds nothing.
void Frame(std::vector<POINT>& out, const RECT& r)
{
    if (r.right <= r.left || r.bottom <= r.top) return;
    for (std::int32_t x = r.left; x < r.right; ++x) {
        out.push_back(POINT{x, r.top});
        // A one-row rectangle lists its row once, not as both top and bottom.
        if (r.bottom - 1 != r.top) out.push_back(POINT{x, r.bottom - 1});
    }
    // The side columns skip the top and bottom rows, which the loop above already listed, so no
    // corner appears twice.
    for (std::int32_t y = r.top + 1; y < r.bottom - 1; ++y) {
        out.push_back(POINT{r.left, y});
        if (r.right - 1 != r.left) out.push_back(POINT{r.right - 1, y});
    }
}

void Ellipse(std::vector<POINT>& out, const RECT& r)
{
    const std::int32_t w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    // Centre and semi-axes come from the pixel extents: w = 5 gives cx = left + 2 and ax = 2. The
    // 0.5 floor keeps a one-pixel-wide box from dividing by zero.
    const double cx = r.left + (w - 1) / 2.0, cy = r.top + (h - 1) / 2.0;
    const double ax = std::max((w - 1) / 2.0, 0.5), ay = std::max((h - 1) / 2.0, 0.5);
    std::vector<POINT> pts;
    // Each column's two rows and each row's two columns: a closed curve without gaps.
    for (std::int32_t x = r.left; x < r.right; ++x) {
        // The clamp keeps the square root's argument from going negative through rounding.
        const double t = std::clamp((x - cx) / ax, -1.0, 1.0);
        const double d = ay * std::sqrt(1 - t * t);
        pts.push_back(POINT{x, std::int32_t(std::lround(cy - d))});
        pts.push_back(POINT{x, std::int32_t(std::lround(cy + d))});
    }
    for (std::int32_t y = r.top; y < r.bottom; ++y) {
        const double t = std::clamp((y - cy) / ay, -1.0, 1.0);
        const double d = ax * std::sqrt(1 - t * t);
        pts.push_back(POINT{std::int32_t(std::lround(cx - d)), y});
        pts.push_back(POINT{std::int32_t(std::lround(cx + d)), y});
    }
    // Sorting by row and then column lets unique drop the points that both passes produce, such as
    // the ends of each axis, so each pixel is listed once.
    std::sort(pts.begin(), pts.end(), [](POINT a, POINT b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    pts.erase(std::unique(pts.begin(), pts.end(), [](POINT a, POINT b) { return a.x == b.x && a.y == b.y; }),
              pts.end());
    out.insert(out.end(), pts.begin(), pts.end());
}

}  // namespace outline

// ---------------------------------------------------------------------------------------------------
// Segments and simplification

C2DPoint C2DSegment::GetDirection() const
{
    // Returns the unit vector from (x0,y0) to (x1,y1). A zero-length segment gives (0,0), which
    // makes DistanceTo measure from the start point.
    const double dx = x1 - x0, dy = y1 - y0;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) return C2DPoint(0, 0);
    return C2DPoint(dx / length, dy / length);
}

bool C2DSegment::IsInBox(const C2DPoint& p) const
{
    // The box is inclusive. For a point already on the segment's line, lying in the box means
    // lying on the segment.
    return std::min(x0, x1) <= p.x && p.x <= std::max(x0, x1) && std::min(y0, y1) <= p.y && p.y <= std::max(y0, y1);
}

// Projects p onto the line. If the foot lies on the segment, the result is the perpendicular
// distance; otherwise it is the distance to the nearer end. Example: segment (0,0)-(4,0) and
// p=(6,3) give t=6 and a foot (6,0) outside the box, so the result is the distance to (4,0), about
// 3.61.
double C2DSegment::DistanceTo(const C2DPoint& p) const
{
    const C2DPoint u = GetDirection();
    const double t = (p.x - x0) * u.x + (p.y - y0) * u.y;
    const C2DPoint f(x0 + u.x * t, y0 + u.y * t);
    if (IsInBox(f)) return std::hypot(p.x - f.x, p.y - f.y);
    const double toStart = std::hypot(p.x - x0, p.y - y0), toEnd = std::hypot(p.x - x1, p.y - y1);
    return toStart < toEnd ? toStart : toEnd;
}

// Keeps both end points and, for each span, the point farthest from its chord when that point lies
// beyond tolerance, then splits the span there. A single point comes back alone. The result is
// built apart and moved in, so in and out may be the same object.
void CImageView::SimplifyPolyline(const C2DPolyline& in, double tolerance, C2DPolyline& out)
{
    const std::size_t n = in.size();
    if (n == 0) {
        out.clear();
        return;
    }
    std::vector<bool> keep(n, false);
    keep[0] = keep[n - 1] = true;
    // Spans are visited in the recursive order (first half, then second) with an explicit stack, so that
    // freehand polygons of many thousand points cannot exhaust the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, n - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        const C2DSegment s{in[first].x, in[first].y, in[last].x, in[last].y};
        double best = -1.0;
        std::size_t index = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = s.DistanceTo(in[i]);
            if (d > best) {
                best = d;
                index = i;
            }
        }
        // index == first means the span has no interior point. A point exactly at tolerance is
        // dropped.
        if (index == first || !(best > tolerance)) continue;
        keep[index] = true;
        // The right span is pushed first, so the left one is popped and handled next.
        if (last - index > 1) spans.push_back({index, last});
        if (index - first > 1) spans.push_back({first, index});
    }
    C2DPolyline result;
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) result.push_back(in[i]);
    out = std::move(result);
}

// ---------------------------------------------------------------------------------------------------
// Capture, timer and outline plumbing

void CImageView::Invert(const std::vector<POINT>& pixels, std::uint32_t mask)
{
    if (pixels.empty()) return;
    // While painting, the paint context takes the outline, so it lands on top of the freshly drawn
    // image. Otherwise the host inverts the screen at once.
    if (m_pPainting)
        m_pPainting->InvertPixels(pixels, mask);
    else if (m_pHost)
        m_pHost->InvertPixels(pixels, mask);
}

void CImageView::BeginCapture(bool withTimer)
{
    // The host is asked for capture only once while it is held. The flag is set even without a
    // host, so EndCapture stays paired.
    if (m_pHost && !m_bCaptureHeld) m_pHost->SetViewCapture(true);
    m_bCaptureHeld = true;
    if (withTimer) StartAutoScrollTimer();
}

void CImageView::EndCapture()
{
    // EndCapture stops the timer even when no capture was held.
    if (m_pHost && m_bCaptureHeld) m_pHost->SetViewCapture(false);
    m_bCaptureHeld = false;
    StopAutoScrollTimer();
}

void CImageView::StartAutoScrollTimer()
{
    if (m_bTimerRunning) return;
    // Period 10. Without a host the constant id is kept, so the running flag still works.
    m_nTimerId = m_pHost ? m_pHost->SetViewTimer(kAutoScrollTimerId, 10) : kAutoScrollTimerId;
    m_bTimerRunning = true;
}

void CImageView::StopAutoScrollTimer()
{
    if (!m_bTimerRunning) return;
    if (m_pHost) m_pHost->KillViewTimer(kAutoScrollTimerId);
    m_bTimerRunning = false;
}

POINT CImageView::ScreenToClient(POINT screen) const
{
    // Subtracts the screen position of the client origin. Without a host the point comes back
    // unchanged.
    const POINT origin = m_pHost ? m_pHost->ViewClientToScreen(POINT{0, 0}) : POINT{};
    return POINT{screen.x - origin.x, screen.y - origin.y};
}

bool CImageView::IsCursorOverNonFittingImage() const { return IsCursorOverImage() && !IsImageFitting(); }

// ---------------------------------------------------------------------------------------------------
// Tool switching

void CImageView::ClearSelRect()
{
    // State 1 is the "no rectangle" state that the mode switches and key handling test against.
    m_nSelRectState = 1;
    m_nHitZone = 0;
    m_rcSelDisplay = m_rcSelImage = m_rcSelDisplayNorm = m_rcSelImageNorm = RECT{};
}

void CImageView::ClearPolygon()
{
    m_nPolygonState = 1;
    m_Polygon.clear();
    m_bFirstVertexMarked = false;
}

void CImageView::ClearMeasureLine()
{
    m_nMeasureState = 1;
    // The line always holds exactly two points after clearing, which DrawMeasureLine and
    // MeasureButtonDown index directly.
    m_MeasureLine.assign(2, C2DPoint(0, 0));
}

void CImageView::SetPanMode(bool on)
{
    if (on == m_bPanMode) return;
    if (!on) {
        // Pan state 3 is a grab in progress, the only pan state holding capture.
        if (m_nPanState == 3) EndCapture();
        m_bPanMode = false;
        m_nPanState = 1;
        // The hand is gone, so the host chooses the cursor again.
        if (m_pHost) m_pHost->RequeryCursor();
        return;
    }
    // A drag in progress ends as its release would, without a report.
    if (m_bCaptureHeld) {
        EndCapture();
        // State 2 has drawn nothing yet and is dropped. States 3, 5 and 6 have an outline on
        // screen and settle as a finished rectangle, state 4.
        if (m_nSelRectState == 2) ClearSelRect();
        if (m_nSelRectState == 3 || m_nSelRectState == 5 || m_nSelRectState == 6) m_nSelRectState = 4;
    }
    m_bRectSelectMode = false;
    if (m_pSelRectDlg) m_pSelRectDlg->Show(false);
    m_bPolygonMode = false;
    m_bMeasureMode = false;
    SetBrushMode(false);
    m_bPanMode = true;
    // The open hand shows at once if the pointer already rests on an image larger than the view.
    if (IsCursorOverNonFittingImage()) {
        m_nPanState = 2;
        if (m_pHost) m_pHost->SetViewCursor(VIEW_CURSOR_OPEN_HAND);
    }
}

void CImageView::SetRectSelectMode(bool on)
{
    if (!on) {
        // States 1 and 2 have nothing on screen. Any other state erases its outline by drawing it
        // again.
        if (m_bImageValid && m_nSelRectState != 1 && m_nSelRectState != 2) InvertSelRect();
        EndCapture();
        m_bRectSelectMode = false;
        ClearSelRect();
        if (m_bImageValid && m_pSelRectDlg) m_pSelRectDlg->Show(false);
        return;
    }
    m_bRectSelectMode = true;
    SetPanMode(false);
    // Coming from the polygon tool, the polygon is erased and the rectangle state is cleared as
    // well.
    if (m_bPolygonMode || m_nLastTool == TOOL_POLYGON) {
        SetPolygonMode(false);
        ClearSelRect();
    }
    // A kept rectangle brings its dialog back, subject to the dialog flag.
    if (m_bImageValid && m_nSelRectState != 1) ShowSelRectDlgByFlag();
    m_bBrushMode = false;
    // The measure line goes whenever the measure tool is on or was the last tool.
    if (m_bMeasureMode || m_nLastTool == TOOL_MEASURE) SetMeasureMode(false);
    m_nLastTool = TOOL_RECT;
}

void CImageView::SetPolygonMode(bool on)
{
    if (!on) {
        // Any state other than 1 has an outline on screen, which this call erases.
        if (m_nPolygonState != 1) DrawPolygonOutline(false);
        EndCapture();
        m_bPolygonMode = false;
        ClearPolygon();
        return;
    }
    m_bPolygonMode = true;
    SetPanMode(false);
    if (m_bRectSelectMode || m_nLastTool == TOOL_RECT) {
        SetRectSelectMode(false);
        ClearPolygon();
    }
    m_bBrushMode = false;
    if (m_bMeasureMode || m_nLastTool == TOOL_MEASURE) SetMeasureMode(false);
    m_nLastTool = TOOL_POLYGON;
}

void CImageView::SetMeasureMode(bool on)
{
    if (!on) {
        // States 2 and 3 have the line on screen. Drawing it again erases it.
        if (m_nMeasureState != 1) DrawMeasureLine();
        EndCapture();
        m_bMeasureMode = false;
        ClearMeasureLine();
        return;
    }
    m_bMeasureMode = true;
    SetPanMode(false);
    if (m_bRectSelectMode || m_nLastTool == TOOL_RECT) SetRectSelectMode(false);
    if (m_bPolygonMode || m_nLastTool == TOOL_POLYGON) SetPolygonMode(false);
    m_bBrushMode = false;
    m_nLastTool = TOOL_MEASURE;
}

void CImageView::SetBrushMode(bool on)
{
    if (on == m_bBrushMode) return;
    if (!on) {
        // The brush outline replaces the system cursor, so the cursor is brought back when the
        // outline goes.
        if (m_bBrushOutlineShown) {
            DrawBrushOutline();
            if (m_pHost) m_pHost->ShowSystemCursor(true);
            m_bBrushOutlineShown = false;
        }
        EndCapture();
        m_bBrushMode = false;
        return;
    }
    // A drag of another tool ends without its release handling.
    if (m_bCaptureHeld) EndCapture();
    if (m_bRectSelectMode) {
        m_bRectSelectMode = false;
        if (m_pSelRectDlg) m_pSelRectDlg->Show(false);
    }
    m_bPolygonMode = false;
    // Unlike SetPanMode(false), this clears pan directly, since SetPanMode(true) would call back
    // into this method.
    if (m_bPanMode) {
        m_bPanMode = false;
        m_nPanState = 1;
        if (m_pHost) m_pHost->RequeryCursor();
    }
    m_bBrushMode = true;
    // The outline appears at once when the pointer is over the image, without waiting for a move.
    if (m_pHost && IsCursorOverImage() && !m_bBrushOutlineShown)
        BrushFollowCursor(true, m_pHost->ViewClientToScreen(m_pHost->GetCursorClientPos()));
}

// ---------------------------------------------------------------------------------------------------
// Entries

bool CImageView::OnSetCursor()
{
    // Returns true when the view has set the cursor itself and the host must leave it.
    if (!m_bImageValid || !m_pHost) return false;
    if (m_bPanMode) {
        switch (m_nPanState) {
        // State 1 means the pointer is not on a pannable image. Entering one switches to state 2
        // with the open hand.
        case 1:
            if (!IsCursorOverNonFittingImage()) return false;
            m_pHost->SetViewCursor(VIEW_CURSOR_OPEN_HAND);
            m_nPanState = 2;
            return true;
        case 2:
            if (IsCursorOverImage()) {
                m_pHost->SetViewCursor(VIEW_CURSOR_OPEN_HAND);
                return true;
            }
            m_nPanState = 1;
            return false;
        // During a grab (state 3) the grab cursor set on the press stays.
        default: return true;
        }
    }
    if (m_bBrushMode) {
        const POINT client = m_pHost->GetCursorClientPos();
        BrushFollowCursor(IsCursorOverImage(), m_pHost->ViewClientToScreen(client));
        // While the outline is shown, the system cursor is hidden, so the host must not set one.
        return m_bBrushOutlineShown;
    }
    // The rectangle's hover keeps the zone cursor the last move chose.
    return m_bRectSelectMode && m_nSelRectState == 4 && m_nHitZone != 0;
}

void CImageView::OnLButtonDown(POINT client, unsigned flags)
{
    if (!m_bImageValid) return;
    // The click that activates the window is no tool action.
    if (!m_bBrushMode && m_bActivatedStamp && m_pHost) {
        // A press within 10 of the activation stamp on the host's millisecond clock is ignored. A
        // negative difference does not count as within.
        const std::int64_t since = m_pHost->NowMilliseconds() - m_tActivated;
        if (since >= 0 && since <= 10) return;
    }
    m_ptLastClient = client;
    if (m_bPanMode) {
        const POINT display = ClientToDisplay(client);
        // The press must be both on the displayed image and inside the client area.
        const bool over =
            PtInRect(RECT{0, 0, m_szDisplay.cx, m_szDisplay.cy}, display) && PtInRect(ClientRect(), client);
        // A grab starts only from the hover state and only when the image is larger than the view.
        if (m_nPanState == 2 && over && !IsImageFitting()) {
            m_nPanState = 3;
            if (m_pHost) m_pHost->SetViewCursor(VIEW_CURSOR_GRAB);
            m_ptPanLast = client;
            // No timer: panning moves the image with the pointer rather than by autoscroll.
            BeginCapture(false);
        }
        return;
    }
    if (m_bBrushMode) {
        const POINT display = ClientToDisplay(client);
        if (PtInRect(RECT{0, 0, m_szDisplay.cx, m_szDisplay.cy}, display)) {
            const POINT pixel = ClientToPixel(client);
            // Image pixel coordinates are reported times 100, so pixel (12,7) goes out as 1200,
            // 700. A press off the image reports (0, -1).
            NotifyBrushDown(static_cast<std::uintptr_t>(pixel.x * 100), std::intptr_t(pixel.y) * 100);
        } else {
            NotifyBrushDown(0, -1);
        }
        BeginCapture(false);
        return;
    }
    // With Ctrl held, the selection, polygon and measure tools ignore the press.
    if (flags & MK_CONTROL) return;
    if (m_bRectSelectMode)
        RectButtonDown(client);
    else if (m_bPolygonMode)
        PolygonButtonDown(client);
    else if (m_bMeasureMode)
        MeasureButtonDown(client);
}

void CImageView::OnLButtonUp(POINT client, unsigned)
{
    if (!m_bImageValid) return;
    m_ptLastClient = client;
    if (m_bPanMode && m_nPanState == 3) {
        EndCapture();
        // After a grab the hover state returns only if the pointer is still over an image too
        // large for the view.
        if (!IsCursorOverImage() || IsImageFitting()) {
            m_nPanState = 1;
            if (m_pHost) m_pHost->RequeryCursor();
        } else {
            m_nPanState = 2;
            if (m_pHost) m_pHost->SetViewCursor(VIEW_CURSOR_OPEN_HAND);
        }
        return;
    }
    // A brush release counts only when the brush press took the capture.
    if (m_bBrushMode && m_bCaptureHeld) {
        const POINT display = ClientToDisplay(client);
        if (PtInRect(RECT{0, 0, m_szDisplay.cx, m_szDisplay.cy}, display)) {
            const POINT pixel = ClientToPixel(client);
            NotifyBrushUp(static_cast<std::uintptr_t>(pixel.x * 100), std::intptr_t(pixel.y) * 100);
        } else {
            NotifyBrushUp(0, -1);
        }
        EndCapture();
        return;
    }
    // RectButtonUp decides by state what a release means, including none.
    if (m_bRectSelectMode) RectButtonUp();
}

void CImageView::OnCaptureLost()
{
    // Host capture is not released here, since the host has already lost it.
    if (!m_bCaptureHeld) return;
    // The capture is gone already: only the timer is ours to stop.
    m_bCaptureHeld = false;
    StopAutoScrollTimer();
    if (!m_bImageValid) return;
    if (m_bPanMode && m_nPanState == 3) {
        m_nPanState = 1;
        if (m_pHost) m_pHost->RequeryCursor();
        return;
    }
    // A lost capture finishes a rectangle drag as a release would, including the notification.
    if (m_bRectSelectMode) RectButtonUp();
    // A polygon or a measure line keeps its points; the next press captures again.
}

void CImageView::OnTimer(unsigned id)
{
    if (id != kAutoScrollTimerId || !m_bImageValid) return;
    // The last point the view received while capturing: a global pointer query is not reliable on every
    // display server.
    const POINT point = m_ptLastClient;
    // AutoScroll is true only when the view actually scrolled. The image then moved under a still
    // pointer, so drag outlines must follow.
    if (AutoScroll(point.x, point.y)) {
        if (m_bRectSelectMode && (m_nSelRectState == 3 || m_nSelRectState == 5)) DragSelRect(point);
        if (m_bPolygonMode && m_nPolygonState == 2) {
            // Erase the rubber segment, move its end to the point now under the pointer, then draw
            // it again.
            DrawPolygonOutline(true);
            m_ptRubber = ClientToImagePos(point);
            DrawPolygonOutline(true);
        }
        // Records the display point under the pointer after the scroll.
        m_ptLastDisplay = ClientToDisplay(point);
    }
}

void CImageView::ToolKey(VIEW_KEY key)
{
    if (m_bRectSelectMode && key == KEY_ESCAPE) {
        // States 3 and 5 have both an outline and capture, state 4 only the outline, and state 2
        // only the capture.
        switch (m_nSelRectState) {
        case 3:
        case 5:
            EndCapture();
            InvertSelRect();
            ClearSelRect();
            break;
        case 4:
            InvertSelRect();
            ClearSelRect();
            break;
        case 2:
            EndCapture();
            ClearSelRect();
            break;
        default: break;
        }
        if (m_pSelRectDlg) m_pSelRectDlg->Show(false);
        return;
    }
    if (m_bPolygonMode) {
        // Needs at least two vertices, so one remains as the new end of the chain.
        if (key == KEY_BACK && m_nPolygonState == 2 && m_Polygon.size() >= 2) {
            DrawPolygonOutline(false);
            m_Polygon.pop_back();
            m_ptRubber = m_Polygon.back();
            if (m_pHost)
                m_pHost->WarpViewPointer(m_pHost->ViewClientToScreen(ImagePosToClient(m_ptRubber.x, m_ptRubber.y)));
            DrawPolygonOutline(false);
        } else if (key == KEY_RETURN && m_nPolygonState == 2 && m_Polygon.size() >= 3) {
            ClosePolygon();
        } else if (key == KEY_ESCAPE && (m_nPolygonState == 2 || m_nPolygonState == 4)) {
            // A closed polygon (state 4) holds no capture.
            if (m_nPolygonState == 2) EndCapture();
            DrawPolygonOutline(false);
            ClearPolygon();
        }
        return;
    }
    // Both states have the line on screen. In state 3 EndCapture only stops a timer that is not
    // running.
    if (m_bMeasureMode && key == KEY_ESCAPE && (m_nMeasureState == 2 || m_nMeasureState == 3)) {
        EndCapture();
        DrawMeasureLine();
        ClearMeasureLine();
    }
}

// ---------------------------------------------------------------------------------------------------
// Hand

void CImageView::UpdatePanCursor()
{
    // A grab in progress keeps its cursor. Otherwise the cursor and state follow whether the
    // pointer is over a pannable image.
    if (!m_bPanMode || !m_pHost || m_nPanState == 3) return;
    if (IsCursorOverNonFittingImage()) {
        m_nPanState = 2;
        m_pHost->SetViewCursor(VIEW_CURSOR_OPEN_HAND);
    } else {
        m_nPanState = 1;
        m_pHost->SetViewCursor(VIEW_CURSOR_ARROW);
    }
}

// ---------------------------------------------------------------------------------------------------
// Rectangle

int CImageView::HitTestSelRect(const RECT& r, POINT p)
{
    // Zones follow a 3 x 3 grid read row by row: 1 top-left, 2 top, 3 top-right, 4 left, 5 right,
    // 6 bottom-left, 7 bottom, 8 bottom-right, 9 inside, 0 outside, within 3 display pixels.
    // Corners are tested first, so they win where bands overlap. Example r={10,10,50,40}: p=(12,8)
    // gives 1, p=(30,41) gives 7, and p=(30,20) gives 9.
    auto near = [&](std::int32_t x, std::int32_t y) {
        return p.x >= x - 3 && p.x <= x + 3 && p.y >= y - 3 && p.y <= y + 3;
    };
    if (near(r.left, r.top)) return 1;
    if (near(r.right, r.top)) return 3;
    if (near(r.left, r.bottom)) return 6;
    if (near(r.right, r.bottom)) return 8;
    if (p.x >= r.left - 3 && p.x <= r.right + 3 && p.y >= r.top - 3 && p.y <= r.top + 3) return 2;
    if (p.x >= r.left - 3 && p.x <= r.left + 3 && p.y >= r.top - 3 && p.y <= r.bottom + 3) return 4;
    if (p.x >= r.right - 3 && p.x <= r.right + 3 && p.y >= r.top - 3 && p.y <= r.bottom + 3) return 5;
    if (p.x >= r.left - 3 && p.x <= r.right + 3 && p.y >= r.bottom - 3 && p.y <= r.bottom + 3) return 7;
    // The inside test treats right and bottom as exclusive.
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return 9;
    return 0;
}

namespace {

POINT ClampInto(POINT p, std::int32_t width, std::int32_t height)
{
    // A zero or negative size clamps every coordinate to 0.
    return POINT{std::clamp(p.x, 0, std::max(width - 1, 0)), std::clamp(p.y, 0, std::max(height - 1, 0))};
}

// Shifts a normalised rectangle, size kept, to lie within 0..width-1 and 0..height-1.
RECT FitRect(RECT r, std::int32_t width, std::int32_t height)
{
    r = NormaliseRect(r);
    const std::int32_t w = r.right - r.left, h = r.bottom - r.top;
    // Example: width 100 and r={95,10,105,20} give w = 10 and left = min(95, 89) = 89, so the
    // rectangle becomes 89..99.
    r.left = std::min(std::max(r.left, 0), width - 1 - w);
    r.right = r.left + w;
    r.top = std::min(std::max(r.top, 0), height - 1 - h);
    r.bottom = r.top + h;
    return r;
}

// Row per zone. Drags only move the right and bottom sides, so each row puts the sides under the
// pointer there and the fixed ones into left and top. Zone 1 gives {right, bottom, left, top}: the
// old top-left corner becomes the moving right/bottom corner. Zone 3 keeps left and moves top into
// bottom.
const int kZoneRemap[10][4] = {
    // indexes into (left, top, right, bottom) of the normalised rectangle
    {0, 1, 2, 3}, {2, 3, 0, 1}, {2, 3, 0, 1}, {0, 3, 2, 1}, {2, 3, 0, 1},
    {0, 1, 2, 3}, {2, 1, 0, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3},
};

RECT Remap(const RECT& n, int zone)
{
    const std::int32_t side[4] = {n.left, n.top, n.right, n.bottom};
    const int* m = kZoneRemap[zone];
    return RECT{side[m[0]], side[m[1]], side[m[2]], side[m[3]]};
}

}  // namespace

// Normalised, so the zones lie where the outline does, whichever corner the rectangle was dragged
// from.
RECT CImageView::HitTestRect() const
{
    // Above zoom 1 the outline lies on whole zoomed pixels, and so do the zones.
    const RECT& I = m_rcSelImage;
    return NormaliseRect(m_dZoom > 1 ? ImageRectToDisplay(I.left, I.top, I.right, I.bottom) : m_rcSelDisplay);
}

void CImageView::PublishSelRect()
{
    // The dialog always gets the normalised image rectangle, whichever way the drag runs.
    m_rcSelImageNorm = NormaliseRect(m_rcSelImage);
    m_rcSelDisplayNorm = NormaliseRect(m_rcSelDisplay);
    if (m_pSelRectDlg)
        m_pSelRectDlg->SetRect(m_rcSelImageNorm.left, m_rcSelImageNorm.top, m_rcSelImageNorm.right,
                               m_rcSelImageNorm.bottom);
}

void CImageView::SetDragCursor()
{
    if (!m_pHost) return;
    const RECT& d = m_rcSelDisplay;
    // Right and bottom form the moving corner. NWSE fits when that corner lies down-right or
    // up-left of the anchor, and NESW fits otherwise, including a zero-width or zero-height
    // rectangle.
    const bool nwse = (d.left < d.right && d.top < d.bottom) || (d.right < d.left && d.bottom < d.top);
    m_pHost->SetViewCursor(nwse ? VIEW_CURSOR_SIZENWSE : VIEW_CURSOR_SIZENESW);
}

void CImageView::RectButtonDown(POINT client)
{
    const std::int32_t w = std::int32_t(m_pImage->GetWidth()), h = std::int32_t(m_pImage->GetHeight());
    const POINT display = ClientToDisplay(client);
    // A new rectangle starts with zero size at the press, in both display and image coordinates.
    // It stays in state 2 until the first move draws it.
    if (m_nSelRectState == 1) {
        // A new rectangle drags its corner: the zone an earlier rectangle was hovered in is no part of it.
        m_nHitZone = 0;
        const POINT pixel = ClampInto(DisplayToSelPixel(display), w, h);
        const POINT d = ClampInto(display, m_szDisplay.cx, m_szDisplay.cy);
        m_rcSelDisplay = RECT{d.x, d.y, d.x, d.y};
        m_rcSelImage = RECT{pixel.x, pixel.y, pixel.x, pixel.y};
        BeginCapture(true);
        m_nSelRectState = 2;
        return;
    }
    // Only the idle and the finished states respond to a press.
    if (m_nSelRectState != 4) return;
    const RECT d0 = HitTestRect();
    m_rcSelDisplayNorm = d0;
    const int zone = HitTestSelRect(d0, display);
    m_rcSelImageNorm = NormaliseRect(m_rcSelImage);
    m_nHitZone = zone;
    // A press outside the rectangle keeps it on screen as state 6 and remembers the press as the
    // anchor. The first move replaces the old rectangle.
    if (zone == 0) {
        m_ptAnchorDisplay = ClampInto(display, m_szDisplay.cx, m_szDisplay.cy);
        m_ptAnchorPixel = ClampInto(DisplayToSelPixel(display), w, h);
        m_nSelRectState = 6;
    } else {
        // A press on a zone remaps the rectangle so the sides to move are right and bottom. It
        // also records the start used by zone-9 moves.
        m_rcSelDisplay = Remap(d0, zone);
        m_rcSelImage = Remap(m_rcSelImageNorm, zone);
        m_szSelMove =
            SIZE{m_rcSelImageNorm.right - m_rcSelImageNorm.left, m_rcSelImageNorm.bottom - m_rcSelImageNorm.top};
        m_ptMoveStartImage = ClientToImagePos(client);
        m_rcMoveStartDisplay = m_rcSelDisplay;
        m_rcMoveStartImage = m_rcSelImage;
        m_nSelRectState = 5;
    }
    BeginCapture(true);
}

void CImageView::RectMouseMove(POINT client)
{
    const std::int32_t w = std::int32_t(m_pImage->GetWidth()), h = std::int32_t(m_pImage->GetHeight());
    auto followCorner = [&] {
        const POINT d = ClampInto(ClientToDisplay(client), m_szDisplay.cx, m_szDisplay.cy);
        m_rcSelDisplay.right = d.x;
        m_rcSelDisplay.bottom = d.y;
        const POINT pixel = ClampInto(DisplayToSelPixel(d), w, h);
        m_rcSelImage.right = pixel.x;
        m_rcSelImage.bottom = pixel.y;
    };
    switch (m_nSelRectState) {
    // First move after a new press. The outline is drawn for the first time with nothing to erase,
    // and the dialog is placed and shown.
    case 2:
        followCorner();
        InvertSelRect();
        PublishSelRect();
        PlaceSelRectDlg();
        ShowSelRectDlgByFlag();
        m_nSelRectState = 3;
        break;
    case 3:
        // Erase, move, draw: the outline is inverted, so it must be removed at its old place
        // before the rectangle changes.
        InvertSelRect();
        followCorner();
        SetDragCursor();
        InvertSelRect();
        PublishSelRect();
        break;
    case 4: {
        // A finished rectangle only updates its hover zone and the matching cursor.
        m_nHitZone = HitTestSelRect(HitTestRect(), ClientToDisplay(client));
        static const VIEW_CURSOR kZoneCursors[10] = {
            VIEW_CURSOR_ARROW,  VIEW_CURSOR_SIZENWSE, VIEW_CURSOR_SIZENS, VIEW_CURSOR_SIZENESW, VIEW_CURSOR_SIZEWE,
            VIEW_CURSOR_SIZEWE, VIEW_CURSOR_SIZENESW, VIEW_CURSOR_SIZENS, VIEW_CURSOR_SIZENWSE, VIEW_CURSOR_SIZEALL,
        };
        if (m_pHost) m_pHost->SetViewCursor(kZoneCursors[m_nHitZone]);
        break;
    }
    case 5: DragSelRect(client); break;
    case 6:
        // The old rectangle is erased, and the new one grows from the anchor of the press.
        InvertSelRect();
        m_rcSelDisplay.left = m_ptAnchorDisplay.x;
        m_rcSelDisplay.top = m_ptAnchorDisplay.y;
        m_rcSelImage.left = m_ptAnchorPixel.x;
        m_rcSelImage.top = m_ptAnchorPixel.y;
        followCorner();
        InvertSelRect();
        PublishSelRect();
        ShowSelRectDlgByFlag();
        m_nSelRectState = 3;
        break;
    default: break;
    }
}

void CImageView::DragSelRect(POINT client)
{
    const std::int32_t w = std::int32_t(m_pImage->GetWidth()), h = std::int32_t(m_pImage->GetHeight());
    // Called from moves and the timer in states 3 and 5. The outline is erased here and drawn
    // again at the end.
    InvertSelRect();
    const POINT display = ClientToDisplay(client);
    RECT& D = m_rcSelDisplay;
    RECT& I = m_rcSelImage;
    switch (m_nHitZone) {
    case 2:
    case 7:
    case 4:
    case 5: {
        // An edge: only its own coordinate follows the pointer.
        const bool horizontalEdge = m_nHitZone == 2 || m_nHitZone == 7;
        (horizontalEdge ? D.bottom : D.right) = horizontalEdge ? display.y : display.x;
        // Both right and bottom are clamped, since remapping may have put the untouched one
        // anywhere on the old rectangle.
        const POINT d = ClampInto(POINT{D.right, D.bottom}, m_szDisplay.cx, m_szDisplay.cy);
        D.right = d.x;
        D.bottom = d.y;
        const POINT pixel = ClampInto(DisplayToSelPixel(d), w, h);
        (horizontalEdge ? I.bottom : I.right) = horizontalEdge ? pixel.y : pixel.x;
        break;
    }
    case 9: {
        // From the press on, not step by step: rounded steps would drift from the pointer. The press is
        // kept in image pixels, so a zoom during the move does not count as a movement of the pointer.
        const C2DPoint at = ClientToImagePos(client);
        // Example: zoom 2, pointer 3.5 image pixels right of the press, so tx = 7 display pixels.
        const std::int32_t tx = RoundToInt((at.x - m_ptMoveStartImage.x) * m_dZoom),
                           ty = RoundToInt((at.y - m_ptMoveStartImage.y) * m_dZoom);
        D = m_rcMoveStartDisplay;
        OffsetRect(D, tx, ty);
        // Above zoom 1 the image rectangle is read off the display position with its saved size.
        // Otherwise it moves by tx / zoom: zoom 0.5 and tx = 7 give 14 image pixels.
        if (m_dZoom > 1) {
            const POINT lt = DisplayToSelPixel(POINT{D.left, D.top});
            I = RECT{lt.x, lt.y, lt.x + m_szSelMove.cx, lt.y + m_szSelMove.cy};
        } else {
            I = m_rcMoveStartImage;
            OffsetRect(I, RoundToInt(tx / m_dZoom), RoundToInt(ty / m_dZoom));
        }
        // Fitting keeps the size and pushes the rectangle back inside the image instead of
        // shrinking it.
        D = FitRect(D, m_szDisplay.cx, m_szDisplay.cy);
        I = FitRect(I, w, h);
        break;
    }
    // Corner zones, and zone 0 for a rectangle still being drawn in state 3, move the right/bottom
    // corner.
    default: {
        const POINT d = ClampInto(display, m_szDisplay.cx, m_szDisplay.cy);
        D.right = d.x;
        D.bottom = d.y;
        const POINT pixel = ClampInto(DisplayToSelPixel(d), w, h);
        I.right = pixel.x;
        I.bottom = pixel.y;
        break;
    }
    }
    if (m_pHost) {
        switch (m_nHitZone) {
        case 9: m_pHost->SetViewCursor(VIEW_CURSOR_SIZEALL); break;
        case 2:
        case 7: m_pHost->SetViewCursor(VIEW_CURSOR_SIZENS); break;
        case 4:
        case 5: m_pHost->SetViewCursor(VIEW_CURSOR_SIZEWE); break;
        default: SetDragCursor(); break;
        }
    }
    InvertSelRect();
    PublishSelRect();
}

void CImageView::RectButtonUp()
{
    switch (m_nSelRectState) {
    // A press released without a move leaves no rectangle.
    case 2:
        EndCapture();
        ClearSelRect();
        break;
    case 3:
    case 5:
    // State 6 released without a move keeps the old rectangle as it was.
    case 6:
        m_nSelRectState = 4;
        EndCapture();
        break;
    default: break;
    }
    // Each release that leaves a finished rectangle reports it, with the view's address as the
    // first argument.
    if (m_nSelRectState == 4) NotifyRectSelected(reinterpret_cast<std::uintptr_t>(this), 0);
}

void CImageView::SetSelRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    if (!m_bRectSelectMode) return;
    // Setting a rectangle while none exists makes it finished and reports it, before the
    // coordinates are stored.
    if (m_nSelRectState == 1) {
        m_nSelRectState = 4;
        NotifyRectSelected(reinterpret_cast<std::uintptr_t>(this), 0);
    } else if (m_nSelRectState != 2) {
        InvertSelRect();
    }
    // The normalised copies take the given coordinates as they are.
    m_rcSelImage = m_rcSelImageNorm = RECT{left, top, right, bottom};
    m_rcSelDisplay = m_rcSelDisplayNorm = ImageRectToDisplay(left, top, right, bottom);
    InvertSelRect();
}

void CImageView::PresentSelRect()
{
    if (!m_pSelRectDlg || !m_bRectSelectMode) return;
    PublishSelRect();
    m_pSelRectDlg->Show(true);
}

void CImageView::ShowSelRectDlg(bool show)
{
    // The flag is remembered even without a dialog. The dialog is shown only while rect mode has a
    // rectangle.
    if (show == m_bShowSelRectDlg) return;
    m_bShowSelRectDlg = show;
    if (!m_pSelRectDlg) return;
    m_pSelRectDlg->Show(show && m_bRectSelectMode && m_nSelRectState != 1);
}

void CImageView::ShowSelRectDlgByFlag()
{
    // Follows the flag alone, without the mode and state tests of ShowSelRectDlg.
    if (m_pSelRectDlg) m_pSelRectDlg->Show(m_bShowSelRectDlg);
}

void CImageView::PlaceSelRectDlg()
{
    if (!m_pSelRectDlg || !m_pHost) return;
    const RECT client = ClientRect();
    const POINT tl = m_pHost->ViewClientToScreen(POINT{client.left, client.top});
    const RECT C{tl.x, tl.y, tl.x + RectWidth(client), tl.y + RectHeight(client)};
    const POINT P = m_pHost->ViewClientToScreen(m_ptLastClient);
    const RECT dlg = m_pSelRectDlg->GetScreenRect();
    const std::int32_t w = RectWidth(dlg), h = RectHeight(dlg);
    const RECT S = m_pHost->GetDesktopRect();
    // Example: desktop bottom 1080 and dialog height 200. A client bottom of 700 passes 700 < 850,
    // so y = 670. A client bottom of 900 fails, so y = 1080 - 200 - 20 = 860.
    const std::int32_t y = C.bottom < S.bottom - h - 30 ? C.bottom - 30 : S.bottom - h - 20;
    std::int32_t x;
    // The dialog goes right of the client with a gap of 20 when that fits. Otherwise, with the
    // pointer near the client's left side, it goes left of the client or against the desktop's
    // right edge. In any other case it aligns with the client's left.
    if (C.right < S.right - w - 20)
        x = C.right + 20;
    else if (P.x <= C.left + 20 + w)
        x = w + 20 < C.left ? C.left - w : S.right - w - 20;
    else
        x = C.left;
    m_pSelRectDlg->MoveTo(POINT{x, y});
}

void CImageView::InvertSelRect()
{
    // Above zoom 1 the outline comes from the image rectangle, so it lies on whole pixels as
    // HitTestRect expects. A later call must see the same rectangle and zoom to erase it.
    if (m_dZoom <= 1) {
        InvertRectOutline(m_rcSelDisplay);
    } else {
        const RECT n = NormaliseRect(m_rcSelImage);
        InvertRectOutline(ImageRectToDisplay(n.left, n.top, n.right, n.bottom));
    }
}

void CImageView::InvertRectOutline(RECT r)
{
    r = NormaliseRect(r);
    const POINT tl = DisplayToClient(POINT{r.left, r.top});
    // Moves the rectangle into client coordinates, keeping its size.
    OffsetRect(r, tl.x - r.left, tl.y - r.top);
    std::vector<POINT> px;
    const std::int32_t width = r.right - r.left, height = r.bottom - r.top;
    if (height > 0) {
        // Line leaves out its end, hence bottom + 1. Left and right run the full height, while top
        // and bottom start at left + 1 and stop before right, so no two edges share a pixel.
        outline::Line(px, POINT{r.left, r.top}, POINT{r.left, r.bottom + 1});
        if (width > 0) outline::Line(px, POINT{r.right, r.top}, POINT{r.right, r.bottom + 1});
    }
    if (width > 1) {
        outline::Line(px, POINT{r.left + 1, r.bottom}, POINT{r.right, r.bottom});
        if (height > 0) outline::Line(px, POINT{r.left + 1, r.top}, POINT{r.right, r.top});
    }
    outline::FilledSquare(px, POINT{r.left, r.top});
    outline::FilledSquare(px, POINT{r.right, r.top});
    outline::FilledSquare(px, POINT{r.right, r.bottom});
    outline::FilledSquare(px, POINT{r.left, r.bottom});
    if (m_bShowCentreCross) {
        // Two 7-pixel arms cross at the rectangle's midpoint.
        const std::int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        outline::Line(px, POINT{x - 3, y}, POINT{x + 4, y});
        outline::Line(px, POINT{x, y - 3}, POINT{x, y + 4});
    }
    Invert(px, INVERT_NOT);
}

// ---------------------------------------------------------------------------------------------------
// Autoscroll

RECT CImageView::GetAutoScrollArea() const
{
    // Returns the client area clipped to the desktop less a one-pixel border, in client
    // coordinates. A window partly off screen therefore scrolls from its visible edge. Without a
    // host the area is empty.
    if (!m_pHost) return RECT{};
    const RECT client = ClientRect();
    const POINT origin = m_pHost->ViewClientToScreen(POINT{0, 0});
    RECT screen = client;
    OffsetRect(screen, origin.x, origin.y);
    RECT desk = m_pHost->GetDesktopRect();
    desk = RECT{desk.left + 1, desk.top + 1, desk.right - 1, desk.bottom - 1};
    RECT a = IntersectRectangles(screen, desk);
    OffsetRect(a, -origin.x, -origin.y);
    return a;
}

bool CImageView::AutoScroll(std::int32_t x, std::int32_t y)
{
    if (!m_bImageValid || !m_pHost) return false;
    const RECT A = GetAutoScrollArea();
    const POINT P = m_pHost->ViewClientToScreen(POINT{x, y});
    const RECT desk = m_pHost->GetDesktopRect();
    const RECT S1{desk.left + 1, desk.top + 1, desk.right - 1, desk.bottom - 1};
    // Speed grows with the distance past the area's edge, for example 6 pixels past gives 10 and
    // more than 20 gives 60.
    auto step = [](std::int64_t d) {
        const std::int64_t a = d < 0 ? -d : d;
        if (a <= 4) return 8;
        if (a <= 8) return 10;
        if (a <= 12) return 15;
        if (a <= 16) return 22;
        if (a <= 20) return 30;
        return 60;
    };
    std::int32_t dx = 0, dy = 0;
    // At or past the right edge. A pointer resting exactly on both the area edge and the usable
    // screen edge cannot go further, so it gets full speed through the 9999 distance.
    if (std::int64_t(x) - A.right >= 0) dx = step(x == A.right && P.x == S1.right ? 9999 : std::int64_t(x) - A.right);
    if (std::int64_t(x) - A.left <= 0) dx -= step(x == A.left && P.x == S1.left ? 9999 : std::int64_t(x) - A.left);
    if (std::int64_t(A.top) - y >= 0) dy = -step(y == A.top && P.y == S1.top ? 9999 : std::int64_t(A.top) - y);
    if (std::int64_t(y) - A.bottom >= 0)
        dy += step(y == A.bottom && P.y == S1.bottom ? 9999 : std::int64_t(y) - A.bottom);
    if (dx == 0 && dy == 0) return false;
    const RECT client = ClientRect();
    const POINT before = m_ptScroll;
    // Scrolls by recentring on the client centre shifted by dx and dy.
    const POINT centre =
        ClientToDisplay(POINT{(client.left + client.right) / 2 + dx, (client.top + client.bottom) / 2 + dy});
    CentreOn(centre.x, centre.y);
    // False at the end of the scroll range, so callers skip redrawing when nothing moved.
    return !EqualPoint(before, m_ptScroll);
}

// ---------------------------------------------------------------------------------------------------
// Polygon

void CImageView::DrawPolygonOutline(bool lastOnly)
{
    // lastOnly toggles only the rubber segment from the last vertex. Otherwise it toggles the
    // whole chain, the rubber segment unless the polygon is closed, and the first-vertex mark.
    // Calls come in pairs around each change.
    if (m_Polygon.empty()) return;
    std::vector<POINT> px;
    const C2DPoint& last = m_Polygon.back();
    POINT from = ImagePosToClient(last.x, last.y);
    if (!lastOnly) {
        POINT a = ImagePosToClient(m_Polygon[0].x, m_Polygon[0].y);
        for (std::size_t i = 1; i < m_Polygon.size(); ++i) {
            const POINT b = ImagePosToClient(m_Polygon[i].x, m_Polygon[i].y);
            outline::Line(px, a, b);
            a = b;
        }
        from = a;
    }
    if (m_nPolygonState != 4) outline::Line(px, from, ImagePosToClient(m_ptRubber.x, m_ptRubber.y));
    if (m_bFirstVertexMarked) outline::HollowSquare(px, ImagePosToClient(m_Polygon[0].x, m_Polygon[0].y));
    Invert(px, INVERT_NOT);
}

void CImageView::PolygonButtonDown(POINT client)
{
    const C2DPoint p = ClientToImagePos(client);
    auto start = [&] {
        m_ptRubber = p;
        m_Polygon.clear();
        m_Polygon.push_back(p);
        BeginCapture(true);
        m_nPolygonState = 2;
    };
    switch (m_nPolygonState) {
    case 1: start(); break;
    case 2:
        // A click while the first vertex is marked closes the polygon.
        if (m_Polygon.size() >= 3 && m_bFirstVertexMarked) {
            ClosePolygon();
        } else {
            m_ptRubber = p;
            m_Polygon.push_back(p);
            // After a lost capture the drawing goes on with a new one.
            BeginCapture(true);
        }
        break;
    case 4:
        // A click after a closed polygon erases it and starts a new one.
        DrawPolygonOutline(false);
        m_Polygon.clear();
        m_bFirstVertexMarked = false;
        start();
        break;
    default: break;
    }
}

void CImageView::ClosePolygon()
{
    EndCapture();
    // Erased while the mark is still set, so the mark goes too.
    DrawPolygonOutline(false);
    m_ptRubber = m_Polygon.front();
    if (m_pHost) m_pHost->Pause(100);
    m_bFirstVertexMarked = false;
    // Repeating the first vertex closes the ring. Simplification always keeps both ends.
    m_Polygon.push_back(m_Polygon.front());
    m_nPolygonState = 4;
    C2DPolyline simplified;
    // Tolerance 1.0 in image coordinates collapses the dense runs of a freehand trace.
    SimplifyPolyline(m_Polygon, 1.0, simplified);
    m_Polygon = std::move(simplified);
    DrawPolygonOutline(false);
    NotifyPolygonClosed(reinterpret_cast<std::uintptr_t>(this), 0);
}

void CImageView::PolygonMouseMove(POINT client, unsigned flags)
{
    if (m_nPolygonState != 2 || m_Polygon.empty()) return;
    const POINT first = ImagePosToClient(m_Polygon[0].x, m_Polygon[0].y);
    // The first vertex is "near" within 3 client pixels, and only once there are three vertices to
    // close.
    const bool near = m_Polygon.size() >= 3 && client.x >= first.x - 3 && client.x <= first.x + 3 &&
                      client.y >= first.y - 3 && client.y <= first.y + 3;
    if (near != m_bFirstVertexMarked) {
        std::vector<POINT> px;
        outline::HollowSquare(px, first);
        // The mark is toggled by inverting its square on its own.
        Invert(px, INVERT_NOT);
        m_bFirstVertexMarked = near;
    }
    // The left button held with no other flag draws freehand: each move adds a vertex, with a full
    // redraw. Otherwise only the rubber segment follows.
    if (flags == MK_LBUTTON) {
        DrawPolygonOutline(false);
        m_ptRubber = ClientToImagePos(client);
        m_Polygon.push_back(m_ptRubber);
        DrawPolygonOutline(false);
    } else {
        DrawPolygonOutline(true);
        m_ptRubber = ClientToImagePos(client);
        DrawPolygonOutline(true);
    }
}

// ---------------------------------------------------------------------------------------------------
// Measure line

void CImageView::DrawMeasureLine()
{
    if (m_MeasureLine.size() < 2) return;
    std::vector<POINT> px;
    outline::Line(px, ImagePosToClient(m_MeasureLine[0].x, m_MeasureLine[0].y),
                  ImagePosToClient(m_MeasureLine[1].x, m_MeasureLine[1].y));
    Invert(px, INVERT_NOT);
}

void CImageView::MeasureButtonDown(POINT client)
{
    const C2DPoint p = ClientToImagePos(client);
    if (m_MeasureLine.size() != 2) m_MeasureLine.assign(2, C2DPoint(0, 0));
    switch (m_nMeasureState) {
    case 1:
        m_MeasureLine[0] = m_MeasureLine[1] = p;
        BeginCapture(true);
        m_nMeasureState = 2;
        break;
    case 2:
        // A second click on the start point is ignored.
        if (p != m_MeasureLine[0]) {
            DrawMeasureLine();
            m_MeasureLine[1] = p;
            DrawMeasureLine();
            EndCapture();
            m_nMeasureState = 3;
            NotifyMeasureDone(reinterpret_cast<std::uintptr_t>(this), 0);
        }
        break;
    case 3:
        // A click elsewhere after a finished line erases it and starts a new one there.
        if (p != m_MeasureLine[1]) {
            DrawMeasureLine();
            m_MeasureLine[0] = m_MeasureLine[1] = p;
            BeginCapture(true);
            m_nMeasureState = 2;
        }
        break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Brush

POINT CImageView::SnapScreenPointToPixel(POINT screen) const
{
    // Above zoom 1 the point snaps to the centre of the image pixel under it. At zoom 1 or below
    // it is returned unchanged.
    if (m_dZoom <= 1) return screen;
    const POINT pixel = ClientToPixel(ScreenToClient(screen));
    const POINT client = PixelCentreToClient(pixel);
    return m_pHost ? m_pHost->ViewClientToScreen(client) : client;
}

void CImageView::DrawBrushOutline()
{
    if (!m_bBrushOutlineShown) return;
    const POINT c = ScreenToClient(m_ptBrush);
    // Example: size 3 at zoom 1 gives d = 3, raised to 5.
    std::int32_t d = RoundToInt(m_nBrushSize * m_dZoom);
    if (d < 6) d = 5;
    // Example: centre (100,100) and d = 5 give the box {98,98,102,102}.
    const RECT box{c.x - d / 2, c.y - d / 2, c.x + d / 2, c.y + d / 2};
    std::vector<POINT> px;
    // Shape 2 draws a square frame. Every other value draws an ellipse.
    if (m_nBrushShape == 2)
        outline::Frame(px, box);
    else
        outline::Ellipse(px, box);
    if (d > 20) {
        // A centre cross appears only when d > 20, with arms of d / 10: d = 25 gives arms of 2.
        const std::int32_t a = d / 10;
        outline::Line(px, POINT{c.x, c.y - a}, POINT{c.x, c.y + a + 1});
        outline::Line(px, POINT{c.x - a, c.y}, POINT{c.x + a + 1, c.y});
    }
    // Drawn with the grey XOR mask, unlike the other outlines.
    Invert(px, INVERT_XOR_GREY);
}

void CImageView::BrushFollowCursor(bool over, POINT screen)
{
    if (over) {
        const POINT snapped = SnapScreenPointToPixel(screen);
        if (m_bBrushOutlineShown) {
            // An unchanged snapped point needs no redraw, which saves flicker at high zoom.
            if (EqualPoint(snapped, m_ptBrush)) return;
            DrawBrushOutline();
            m_ptBrush = snapped;
            DrawBrushOutline();
        } else {
            // The system cursor is hidden while the outline stands in for it.
            if (m_pHost) m_pHost->ShowSystemCursor(false);
            m_bBrushOutlineShown = true;
            m_ptBrush = snapped;
            DrawBrushOutline();
        }
    } else if (m_bBrushOutlineShown) {
        DrawBrushOutline();
        if (m_pHost) m_pHost->ShowSystemCursor(true);
        m_bBrushOutlineShown = false;
    }
}

bool CImageView::SetBrushSize(int size)
{
    // Only odd sizes within the range that differ from the current one are taken: 4 is refused and
    // 7 is taken when in range.
    if (size == m_nBrushSize || size < m_nMinBrushSize || size > m_nMaxBrushSize || size % 2 == 0) return false;
    const bool redraw = m_bBrushMode && m_bBrushOutlineShown && IsCursorOverImage();
    // An outline on screen is erased at the old size and drawn at the new one.
    if (redraw) DrawBrushOutline();
    m_nBrushSize = size;
    if (redraw) DrawBrushOutline();
    return true;
}

void CImageView::IncreaseBrushSize()
{
    // Steps of 2 keep the size odd.
    if (m_nBrushSize <= m_nMaxBrushSize - 2) SetBrushSize(m_nBrushSize + 2);
}

void CImageView::DecreaseBrushSize()
{
    if (m_nBrushSize >= m_nMinBrushSize + 2) SetBrushSize(m_nBrushSize - 2);
}
