/*
 * Shows one image in a scrollable, zoomable window. The view keeps the zoom, the displayed size
 * (image size times zoom) and the scroll position, and asks an IImageViewHost for everything that
 * touches the window: the client rectangle, scroll bars, invalidation and the cursor. Coordinates
 * pass through three spaces: client ones become display ones by adding the scroll position and
 * taking off the alignment offset, and display ones become image ones by dividing by the zoom.
 * Zoom, scroll and cursor changes go as messages to the notify window given in OnInitialUpdate.
 * SetImage resets the tools and the zoom, and marks the image valid only when the view already has
 * a document; until then most methods return at once.
 */
#include "imageview/ImageView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageview/ImageDoc.h"
#include "raster/Raster.h"

namespace {

// Zoom ladder for the step functions, in ascending order; the constructor also takes its first and
// last entries as the minimum and maximum zoom.
constexpr double kZoomSteps[] = {0.05, 0.075, 0.1, 0.15, 0.25, 0.33, 0.5, 0.75, 1, 2, 3, 4, 6, 8, 10, 12, 15, 20, 25};

}  // namespace

// An empty intersection comes back as an all-zero rectangle rather than one with crossed edges, so
// callers can test it with IsRectEmpty.
RECT IntersectRectangles(const RECT& a, const RECT& b)
{
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (IsRectEmpty(r)) return RECT{};
    return r;
}

// Splits the double's bit pattern into two 32-bit halves so a zoom can travel as a message's two
// parameters; DoubleFromHalves rebuilds the same bits, so the value arrives exactly.
void DoubleToHalves(double value, std::uint32_t& low, std::uint32_t& high)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    low = static_cast<std::uint32_t>(bits);
    high = static_cast<std::uint32_t>(bits >> 32);
}

double DoubleFromHalves(std::uint32_t low, std::uint32_t high)
{
    const std::uint64_t bits = (std::uint64_t(high) << 32) | low;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

CImageView::CImageView(IImageViewHost* host) : m_pHost(host)
{
    // The measure line always holds two points (start and end), which the measure tool indexes
    // directly.
    m_MeasureLine.assign(2, C2DPoint(0, 0));
    std::copy(std::begin(kZoomSteps), std::end(kZoomSteps), m_ZoomTable);
    m_nZoomCount = static_cast<int>(std::size(kZoomSteps));
    m_dMinZoom = m_ZoomTable[0];
    m_dMaxZoom = m_ZoomTable[m_nZoomCount - 1];
}

// The view owns the selection dialog and deletes it with itself.
CImageView::~CImageView() { DestroySelRectDlg(); }

// ---------------------------------------------------------------------------------------------------
// Attachment

void CImageView::OnInitialUpdate(CViewNotifyTarget* mainWindow)
{
    // Every message later sent through Send goes to this window; until it is set, those messages
    // return 0.
    m_pNotifyWnd = mainWindow;
    m_CursorInfo.view = this;
    OnUpdate(0, nullptr);
}

void CImageView::OnActivateView(bool activate, const CImageView* activated, const CImageView* deactivated)
{
    // When a different view becomes active, zoom and scroll are announced again so the notify
    // window shows this view's state.
    if (activate && activated != deactivated) {
        NotifyZoomChanged(m_dZoom);
        NotifyScrolled(static_cast<std::uintptr_t>(m_ptScroll.x), m_ptScroll.y);
    }
    // On activation the dialog is shown only in rectangle mode with a selection outside state 1;
    // on deactivation it is hidden only if rectangle mode had it showing.
    if (m_bImageValid && m_pSelRectDlg) {
        if (activate) {
            if (m_bShowSelRectDlg) m_pSelRectDlg->Show(m_bRectSelectMode && m_nSelRectState != 1);
        } else if (m_bRectSelectMode && m_bShowSelRectDlg) {
            m_pSelRectDlg->Show(false);
        }
    }
    if (activate && m_pHost) {
        m_tActivated = m_pHost->NowMilliseconds();
        m_bActivatedStamp = true;
    }
}

void CImageView::ResetToolsForNewImage()
{
    // A drag cut short by a new image must not keep the mouse or the timer.
    EndCapture();
    // State 3 is the one in which OnMouseMove scrolls the image; it falls back to 1 so the drag
    // does not resume on the new image.
    if (m_nPanState == 3) m_nPanState = 1;
    // The tools are cleared both when active and when they were the last tool, because HasSelRect
    // and HasClosedPolygon still count a last-tool shape while in pan mode.
    if (m_bRectSelectMode || m_nLastTool == TOOL_RECT) {
        ClearSelRect();
        if (m_pSelRectDlg) m_pSelRectDlg->Show(false);
    }
    if (m_bPolygonMode || m_nLastTool == TOOL_POLYGON) ClearPolygon();
    if (m_bMeasureMode || m_nLastTool == TOOL_MEASURE) ClearMeasureLine();
}

CRaster* CImageView::SetImage(CRaster* pImage, bool isUpdateExistImageOnly)
{
    // An in-place update needs the same image, not null. Otherwise the host shows a message and
    // the current image is returned unchanged.
    if (isUpdateExistImageOnly && pImage == nullptr) {
        if (m_pHost)
            m_pHost->ShowMessage("CImageView::SetImage error!\n  isUpdateExistImageOnly = TRUE and pImage = NULL!",
                                 VIEW_ICON_NONE);
        return m_pImage;
    }
    if (isUpdateExistImageOnly && pImage != m_pImage) {
        if (m_pHost) m_pHost->ShowMessage("CImageView::SetImage error!\n  pImage != m_pImage", VIEW_ICON_NONE);
        return m_pImage;
    }

    // Tools are reset before any other state changes, and this happens for a null image too.
    ResetToolsForNewImage();

    CRaster* previous = m_pImage;
    // A null image detaches the view: bars hidden, scroll reset and a repaint requested. The
    // previous image is returned; the view does not delete it.
    if (pImage == nullptr) {
        m_bImageValid = false;
        if (m_bUseScrollBars && m_pHost) {
            m_pHost->ShowViewScrollBar(true, false);
            m_pHost->ShowViewScrollBar(false, false);
        }
        m_bHScrollShown = m_bVScrollShown = false;
        m_ptScroll = POINT{};
        InvalidateAll();
        m_pImage = nullptr;
        return previous;
    }

    m_pImage = pImage;
    // The zoom always goes back to 1 here, so the displayed size starts as the image's own size.
    m_dZoom = 1.0;
    m_szDisplay =
        SIZE{TruncToInt(double(pImage->GetWidth()) * m_dZoom), TruncToInt(double(pImage->GetHeight()) * m_dZoom)};
    // A valid raster is not enough: a view not yet given a document gets an invalid image, and
    // scrolling, zoom and tools stay off.
    m_bImageValid = m_pDocument != nullptr && pImage->IsValid();
    UpdateScrollBars();
    // An in-place update keeps the scroll position and the dialog as they are.
    if (isUpdateExistImageOnly) return previous;

    ScrollTo(0, 0);
    // An existing dialog only learns the new size; a missing one is created, which also sets the
    // size and hides it.
    if (m_pSelRectDlg) {
        m_pSelRectDlg->SetImageSize(std::int32_t(pImage->GetWidth()), std::int32_t(pImage->GetHeight()));
    } else {
        RecreateSelRectDlg();
    }

    // An invalid image is treated like a null one for the bars and the scroll, but the zoom notice
    // is still sent.
    if (!m_bImageValid) {
        if (m_bUseScrollBars && m_pHost) {
            m_pHost->ShowViewScrollBar(true, false);
            m_pHost->ShowViewScrollBar(false, false);
        }
        m_bHScrollShown = m_bVScrollShown = false;
        m_ptScroll = POINT{};
        InvalidateAll();
    }
    NotifyZoomChanged(m_dZoom);
    return previous;
}

void CImageView::EnableScrollBars(bool enable)
{
    // Enabling lays the bars out at once. Disabling hides both bars and marks them hidden, so
    // GetFullClientRect stops adding their thickness.
    if (enable == m_bUseScrollBars) return;
    m_bUseScrollBars = enable;
    if (enable) {
        UpdateScrollBars();
        return;
    }
    if (m_pHost) {
        m_pHost->ShowViewScrollBar(true, false);
        m_pHost->ShowViewScrollBar(false, false);
    }
    m_bHScrollShown = m_bVScrollShown = false;
}

void CImageView::SetUseCache(bool use)
{
    // No reduced-zoom cache is ever built; only the flag is kept.
    m_bUseCache = use;
}

// ---------------------------------------------------------------------------------------------------
// Zoom

double CImageView::NextZoomUp(double zoom) const
{
    // Scans from the top for the largest step not above zoom and returns the step after it, capped
    // at the last. Zoom 1.3 finds 1 and gives 2; zoom 2 exactly gives 3. Below the minimum it
    // jumps to the minimum; at or above the maximum it stays.
    if (zoom >= m_dMaxZoom) return zoom;
    if (zoom < m_dMinZoom) return m_dMinZoom;
    for (int i = m_nZoomCount - 1; i >= 0; --i)
        if (m_ZoomTable[i] <= zoom) return m_ZoomTable[std::min(i + 1, m_nZoomCount - 1)];
    return zoom;
}

double CImageView::NextZoomDown(double zoom) const
{
    if (zoom <= m_dMinZoom) return zoom;
    if (zoom > m_dMaxZoom) return m_dMaxZoom;
    // Finds the first step at or above zoom and returns the one before it. Zoom 1.3 finds 2 and
    // gives 1; zoom 2 also gives 1; zoom 0.06 gives 0.05.
    for (int i = 1; i < m_nZoomCount; ++i)
        if (m_ZoomTable[i] >= zoom) return m_ZoomTable[i - 1];
    return zoom;
}

void CImageView::SetZoom(double zoom, double centreX, double centreY)
{
    // The zoom must be positive and finite, and NaN fails the first test. The same zoom with the
    // same centre changes nothing.
    if (!m_bImageValid || !(zoom > 0) || !std::isfinite(zoom)) return;
    if (zoom == m_dZoom) {
        const C2DPoint centre = DisplayToImagePos(GetViewCentre());
        if (centre.x == centreX && centre.y == centreY) return;
    }
    const bool zoomChanged = zoom != m_dZoom;
    m_dZoom = zoom;
    // The displayed size is the image size times the zoom, truncated: 101 pixels at zoom 0.33
    // gives 33.
    m_szDisplay = SIZE{TruncToInt(zoom * m_pImage->GetWidth()), TruncToInt(zoom * m_pImage->GetHeight())};
    // Only the display copy of the move's start rectangle is recomputed; its image copy stays as
    // the reference.
    if (zoomChanged && m_nSelRectState == 5 && m_nHitZone == 9) {
        // A move in progress goes on from where it started, at the new scale.
        const RECT& S = m_rcMoveStartImage;
        m_rcMoveStartDisplay = ImageRectToDisplay(S.left, S.top, S.right, S.bottom);
    }
    if (m_nSelRectState != 1) {
        // Each corner keeps its side, so a drag goes on from its fixed corner; the copies stay normalised.
        const RECT& I = m_rcSelImage;
        // n is normalised, and the display copy takes n's edges in the image rectangle's order.
        // With image left 10 and right 4, n runs from 4 to 10 scaled, and m_rcSelDisplay.left
        // takes n.right.
        const RECT n = ImageRectToDisplay(I.left, I.top, I.right, I.bottom);
        m_rcSelDisplay = RECT{I.left <= I.right ? n.left : n.right, I.top <= I.bottom ? n.top : n.bottom,
                              I.left <= I.right ? n.right : n.left, I.top <= I.bottom ? n.bottom : n.top};
        m_rcSelDisplayNorm = n;
        m_rcSelImageNorm = NormaliseRect(I);
    }
    UpdateScrollBars();
    NotifyZoomChanged(m_dZoom);
    InvalidateAll();
    // Centring comes after UpdateScrollBars, so the clamp in ScrollTo works on the new displayed
    // size and the client area the new bars leave.
    const POINT centre = ImagePosToDisplay(centreX, centreY);
    CentreOn(centre.x, centre.y);
    UpdateCursorInfo();
    if (m_pHost) m_pHost->UpdateView();
}

void CImageView::SetZoomKeepCentre(double zoom)
{
    // The image point now at the view centre stays at the centre after the change.
    if (!m_bImageValid || zoom == m_dZoom) return;
    const C2DPoint centre = DisplayToImagePos(GetViewCentre());
    SetZoom(zoom, centre.x, centre.y);
}

void CImageView::StepZoom(bool up, ZOOM_ANCHOR anchor, double x, double y)
{
    if (!m_bImageValid) return;
    const double z = m_dZoom, next = up ? NextZoomUp(z) : NextZoomDown(z);
    if (next == z) return;
    switch (anchor) {
    case ZOOM_KEEP_CENTRE: SetZoomKeepCentre(next); break;
    case ZOOM_TO_CENTRE: SetZoom(next, x, y); break;
    case ZOOM_KEEP_UNDER_CURSOR: {
        // The image position (x, y) keeps its place in the window.
        const C2DPoint c = DisplayToImagePos(GetViewCentre());
        // The centre moves toward (x, y) by the zoom ratio so (x, y) keeps its place. With centre
        // 100, x 120 and zoom 1 to 2, the centre becomes 120 - 20 * 1 / 2 = 110. Point 120 is then
        // 10 image units from the centre, still 20 display pixels as before.
        SetZoom(next, x - (x - c.x) * z / next, y - (y - c.y) * z / next);
        break;
    }
    }
}

// Plain zoom keeps the centre, the At variants centre on the given image point, and the wheel
// variants keep that point under the cursor.
void CImageView::ZoomIn() { StepZoom(true, ZOOM_KEEP_CENTRE, 0, 0); }
void CImageView::ZoomOut() { StepZoom(false, ZOOM_KEEP_CENTRE, 0, 0); }
void CImageView::ZoomInAt(double x, double y) { StepZoom(true, ZOOM_TO_CENTRE, x, y); }
void CImageView::ZoomOutAt(double x, double y) { StepZoom(false, ZOOM_TO_CENTRE, x, y); }
void CImageView::WheelZoomIn(double x, double y) { StepZoom(true, ZOOM_KEEP_UNDER_CURSOR, x, y); }
void CImageView::WheelZoomOut(double x, double y) { StepZoom(false, ZOOM_KEEP_UNDER_CURSOR, x, y); }

static double ClampFitRatio(double ratio)
{
    // Ratios above 1 are cut to whole numbers, and the result is held to 0.05..25, the ends of the
    // zoom table. So 3.7 becomes 3, 0.7 stays 0.7 and 0.02 becomes 0.05.
    if (ratio > 1) ratio = std::trunc(ratio);
    if (ratio < 0.05) ratio = 0.05;
    if (ratio > 25) ratio = 25;
    return ratio;
}

void CImageView::ZoomToFit()
{
    if (!m_bImageValid) return;
    const RECT full = GetFullClientRect();
    // The full client area includes any shown bars, so the fit is worked out as if they were gone.
    // A 800 x 600 window and a 400 x 500 image give min(2, 1.2) = 1.2, cut to 1.
    const double ratio =
        std::min(double(RectWidth(full)) / m_pImage->GetWidth(), double(RectHeight(full)) / m_pImage->GetHeight());
    SetZoomKeepCentre(ClampFitRatio(ratio));
}

void CImageView::ZoomToSelection()
{
    if (!m_bImageValid) return;
    // Runs only when a selection can exist: rectangle or polygon mode, a closed polygon, or pan
    // mode after the rectangle tool.
    if (!(m_bRectSelectMode || m_bPolygonMode || HasClosedPolygon() || (m_bPanMode && m_nLastTool == TOOL_RECT)))
        return;
    const RECT b = GetSelectionBounds();
    const RECT client = ClientRect();
    // One is added to both widths and both heights. Client width 399 and bounds width 99 give 400
    // / 100 = 4, and the smaller of the two axes wins.
    const double ratio = std::min(double(RectWidth(client) + 1) / double(RectWidth(b) + 1),
                                  double(RectHeight(client) + 1) / double(RectHeight(b) + 1));
    const double zoom = ClampFitRatio(ratio);
    // The centre is found by integer division in image units, rounded up by the +1: bounds 0..9
    // give (0 + 9 + 1) / 2 = 5.
    const double cx = double((b.left + b.right + 1) / 2), cy = double((b.top + b.bottom + 1) / 2);
    // At an unchanged zoom only the scroll position moves, so none of SetZoom's recomputation or
    // notices run.
    if (zoom == m_dZoom) {
        const POINT d = ImagePosToDisplay(cx, cy);
        CentreOn(d.x, d.y);
    } else {
        SetZoom(zoom, cx, cy);
    }
}

// ---------------------------------------------------------------------------------------------------
// Queries

RECT CImageView::ClientRect() const { return m_pHost ? m_pHost->GetViewClientRect() : RECT{}; }

bool CImageView::IsPosInImage(const double pos[2]) const
{
    // The position is in image units; the right and bottom edges are excluded.
    return m_bImageValid && pos[0] >= 0 && pos[0] < m_pImage->GetWidth() && pos[1] >= 0 &&
           pos[1] < m_pImage->GetHeight();
}

bool CImageView::IsCursorOverImage() const
{
    if (!m_bImageValid || !m_pHost) return false;
    const POINT client = m_pHost->GetCursorClientPos();
    const POINT display = ClientToDisplay(client);
    // The cursor must be inside both the displayed image and the client area. A point beside a
    // small image in a large window fails the first test.
    return PtInRect(RECT{0, 0, m_szDisplay.cx, m_szDisplay.cy}, display) && PtInRect(ClientRect(), client);
}

bool CImageView::IsImageFitting() const
{
    if (!m_bImageValid) return false;
    const RECT client = ClientRect();
    return RectWidth(client) >= m_szDisplay.cx && RectHeight(client) >= m_szDisplay.cy;
}

bool CImageView::HasSelRect() const
{
    // State 4 is a finished shape. In pan mode a finished rectangle still counts if the rectangle
    // was the last tool, as does the polygon in HasClosedPolygon.
    return (m_bRectSelectMode || (m_bPanMode && m_nLastTool == TOOL_RECT)) && m_nSelRectState == 4;
}

bool CImageView::HasClosedPolygon() const
{
    return (m_bPolygonMode || (m_bPanMode && m_nLastTool == TOOL_POLYGON)) && m_nPolygonState == 4;
}

RECT CImageView::GetSelRect() const { return m_rcSelImageNorm; }

RECT CImageView::GetSelectionBounds() const
{
    // A closed polygon takes precedence over a rectangle. Its bounds are the truncated minimum and
    // maximum of its vertices: (2.7, 5) and (9.9, 1.2) give 2, 1, 9, 5.
    if (HasClosedPolygon() && !m_Polygon.empty()) {
        RECT r{TruncToInt(m_Polygon[0].x), TruncToInt(m_Polygon[0].y), TruncToInt(m_Polygon[0].x),
               TruncToInt(m_Polygon[0].y)};
        for (const C2DPoint& p : m_Polygon) {
            r.left = std::min(r.left, TruncToInt(p.x));
            r.top = std::min(r.top, TruncToInt(p.y));
            r.right = std::max(r.right, TruncToInt(p.x));
            r.bottom = std::max(r.bottom, TruncToInt(p.y));
        }
        return r;
    }
    if (HasSelRect()) return GetSelRect();
    // With no selection the bounds are an all-zero rectangle.
    return RECT{};
}

// ---------------------------------------------------------------------------------------------------
// Conversions

POINT CImageView::ClientToDisplay(POINT client) const
{
    const POINT offset = GetImageOffset();
    // The alignment offset is never negative, so an image wider than the window starts at the
    // client's left edge and is reached by scrolling.
    return POINT{client.x + m_ptScroll.x - std::max(offset.x, 0), client.y + m_ptScroll.y - std::max(offset.y, 0)};
}

POINT CImageView::DisplayToClient(POINT display) const
{
    const POINT offset = GetImageOffset();
    return POINT{display.x - m_ptScroll.x + std::max(offset.x, 0), display.y - m_ptScroll.y + std::max(offset.y, 0)};
}

POINT CImageView::DisplayToPixel(POINT display) const
{
    return POINT{TruncToInt(display.x / m_dZoom), TruncToInt(display.y / m_dZoom)};
}

C2DPoint CImageView::DisplayToImagePos(POINT display) const
{
    // Unlike DisplayToPixel, this keeps the fraction: display 7 at zoom 2 is 3.5.
    return C2DPoint(display.x / m_dZoom, display.y / m_dZoom);
}

C2DPoint CImageView::ClientToImagePos(POINT client) const { return DisplayToImagePos(ClientToDisplay(client)); }

POINT CImageView::ClientToPixel(POINT client) const { return DisplayToPixel(ClientToDisplay(client)); }

POINT CImageView::ImagePosToDisplay(double x, double y) const
{
    return POINT{TruncToInt(m_dZoom * x), TruncToInt(m_dZoom * y)};
}

POINT CImageView::ImagePosToClient(double x, double y) const { return DisplayToClient(ImagePosToDisplay(x, y)); }

POINT CImageView::ImagePosToPixel(double x, double y) const { return POINT{TruncToInt(x), TruncToInt(y)}; }

POINT CImageView::PixelCentreToDisplay(POINT pixel) const
{
    // The half-zoom term puts the point in the middle of a zoomed pixel: at zoom 4, pixel 3 maps
    // to 2 + 12 = 14.
    const double half = TruncToInt(m_dZoom * 0.5);
    return POINT{TruncToInt(half + m_dZoom * pixel.x), TruncToInt(half + m_dZoom * pixel.y)};
}

POINT CImageView::PixelCentreToClient(POINT pixel) const { return DisplayToClient(PixelCentreToDisplay(pixel)); }

POINT CImageView::DisplayToSelPixel(POINT display) const
{
    // Below zoom 1 the image is spread over the whole displayed size, so the last display column
    // maps to the last pixel. With display 50 and image 200, 49 gives 199 and 0 gives 0.
    if (m_dZoom >= 1) return DisplayToPixel(display);
    if (!m_pImage) return POINT{};
    auto axis = [](std::int32_t d, std::int32_t displaySize, std::uint32_t imageSize) {
        // Left open by the rule for display sizes of 0 or 1; the callers clamp into the image.
        if (displaySize <= 1) return 0;
        return RoundToInt(double(d) / double(displaySize - 1) * double(std::int64_t(imageSize) - 1));
    };
    return POINT{axis(display.x, m_szDisplay.cx, m_pImage->GetWidth()),
                 axis(display.y, m_szDisplay.cy, m_pImage->GetHeight())};
}

RECT CImageView::ImageRectToDisplay(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) const
{
    // Takes pixel corners in either order and maps both centres. Above zoom 1 the edges snap down
    // to pixel boundaries, and right and bottom are widened by zoom - 1 to cover whole pixels. At
    // zoom 4, pixels 1..2 have centres 6 and 10, snap to 4 and 8, and the right edge becomes 8 + 3
    // = 11, covering display 4..11.
    const RECT n = NormaliseRect(RECT{left, top, right, bottom});
    const POINT tl = PixelCentreToDisplay(POINT{n.left, n.top});
    const POINT br = PixelCentreToDisplay(POINT{n.right, n.bottom});
    RECT d{tl.x, tl.y, br.x, br.y};
    if (m_dZoom > 1) {
        const std::int32_t f = TruncToInt(m_dZoom);
        const std::int32_t extra = TruncToInt(m_dZoom - 1);
        d.left -= d.left % f;
        d.top -= d.top % f;
        if (d.right % f > 0) d.right -= d.right % f;
        if (d.bottom % f > 0) d.bottom -= d.bottom % f;
        d.right += extra;
        d.bottom += extra;
    }
    return d;
}

// ---------------------------------------------------------------------------------------------------
// Scrolling and placement

POINT CImageView::GetImageOffset() const
{
    // The offset is non-zero only when the window is larger than the displayed image. Negatives
    // are cut to 0, so a centred 300-wide display in a 500-wide client gets offset.x 100.
    if (!m_bImageValid || m_nAlignment == ALIGN_TOPLEFT) return POINT{};
    const RECT client = ClientRect();
    const std::int32_t dx = RectWidth(client) - m_szDisplay.cx;
    const std::int32_t dy = RectHeight(client) - m_szDisplay.cy;
    POINT offset{};
    // Horizontally, the centre, top and bottom alignments centre the image and the three
    // right-hand ones push it fully right; the left ones stay at 0.
    switch (m_nAlignment) {
    case ALIGN_CENTER:
    case ALIGN_TOP:
    case ALIGN_BOTTOM: offset.x = dx / 2; break;
    case ALIGN_RIGHT:
    case ALIGN_TOPRIGHT:
    case ALIGN_BOTTOMRIGHT: offset.x = dx; break;
    default: break;
    }
    // Vertically, the centre, left and right alignments centre the image and the three bottom ones
    // push it fully down.
    switch (m_nAlignment) {
    case ALIGN_CENTER:
    case ALIGN_LEFT:
    case ALIGN_RIGHT: offset.y = dy / 2; break;
    case ALIGN_BOTTOM:
    case ALIGN_BOTTOMLEFT:
    case ALIGN_BOTTOMRIGHT: offset.y = dy; break;
    default: break;
    }
    offset.x = std::max(offset.x, 0);
    offset.y = std::max(offset.y, 0);
    return offset;
}

void CImageView::SetImageAlignment(int code)
{
    if (code == m_nAlignment) return;
    m_nAlignment = code;
    if (!m_bImageValid) return;
    const RECT client = ClientRect();
    // A repaint is needed only when the window has room beside the image, the only case in which
    // the offset can be non-zero.
    if (RectWidth(client) > m_szDisplay.cx || RectHeight(client) > m_szDisplay.cy) {
        InvalidateAll();
        UpdateCursorInfo();
    }
}

RECT CImageView::GetFullClientRect() const
{
    RECT r = ClientRect();
    if (m_bImageValid && m_pHost) {
        // Adds the bars' thickness back, giving the area the view would have without them.
        const std::int32_t t = m_pHost->GetScrollBarThickness();
        if (m_bVScrollShown) r.right += t;
        if (m_bHScrollShown) r.bottom += t;
    }
    return r;
}

POINT CImageView::GetViewCentre() const
{
    if (!m_bImageValid) return POINT{};
    const RECT client = ClientRect();
    POINT c;
    // Where the display is narrower than the client, the centre is the image's middle. Otherwise
    // it is the client's middle shifted by the scroll position, in display units.
    c.x = m_szDisplay.cx < RectWidth(client) ? m_szDisplay.cx / 2 : (client.left + client.right) / 2 + m_ptScroll.x;
    c.y = m_szDisplay.cy < RectHeight(client) ? m_szDisplay.cy / 2 : (client.top + client.bottom) / 2 + m_ptScroll.y;
    return c;
}

SIZE CImageView::GetLineStep() const
{
    if (!m_bImageValid) return SIZE{};
    const RECT client = ClientRect();
    const std::int32_t divisor = std::max(m_nLineStepDivisor, 1);
    // A line step is the displayed size over the divisor, but at most a hundredth of the client
    // and at least 1. Display 2000, divisor 10 and client 800 give min(200, 8) = 8; a divisor of
    // zero or below counts as 1.
    return SIZE{std::max(1, std::min(m_szDisplay.cx / divisor, RectWidth(client) / 100)),
                std::max(1, std::min(m_szDisplay.cy / divisor, RectHeight(client) / 100))};
}

void CImageView::ClampScrollPos(POINT& pos) const
{
    const RECT client = ClientRect();
    // The scroll range runs from 0 to the part of the display that does not fit, so a display
    // smaller than the client allows only 0.
    const std::int32_t maxX = std::max(0, m_szDisplay.cx - RectWidth(client));
    const std::int32_t maxY = std::max(0, m_szDisplay.cy - RectHeight(client));
    pos.x = std::clamp(pos.x, 0, maxX);
    pos.y = std::clamp(pos.y, 0, maxY);
}

void CImageView::UpdateScrollBars()
{
    if (!m_bUseScrollBars || !m_bImageValid || !m_pHost) return;
    const std::int32_t t = m_pHost->GetScrollBarThickness();
    const RECT full = GetFullClientRect();
    const std::int32_t W = RectWidth(full), H = RectHeight(full);
    // Each bar's need depends on the other, since one bar takes room from the other direction.
    // Full area 500 x 400, thickness 17, display 490 x 450: no horizontal bar at first, a vertical
    // one is needed, then 500 - 17 = 483 < 490 adds the horizontal.
    bool needH = W < m_szDisplay.cx, needV;
    if (needH) {
        needV = H - t < m_szDisplay.cy;
    } else {
        needV = H < m_szDisplay.cy;
        if (needV) needH = W - t < m_szDisplay.cx;
    }
    // A bar's range is the displayed size minus one, and its page is the extent left visible once
    // the other bar takes its room.
    if (needH) m_pHost->SetScrollBarInfo(true, m_szDisplay.cx - 1, needV ? W - t : W, m_ptScroll.x);
    if (needV) m_pHost->SetScrollBarInfo(false, m_szDisplay.cy - 1, needH ? H - t : H, m_ptScroll.y);
    m_pHost->ShowViewScrollBar(true, needH);
    m_pHost->ShowViewScrollBar(false, needV);
    m_bHScrollShown = needH;
    m_bVScrollShown = needV;
}

void CImageView::OnSize()
{
    UpdateScrollBars();
    // Keeps the scroll position within the range the new client size allows.
    ClampScrollPos(m_ptScroll);
}

void CImageView::OnScroll(bool horizontal, int code, std::int32_t trackPos)
{
    if (!m_bImageValid) return;
    const SIZE step = GetLineStep();
    const RECT full = GetFullClientRect();
    const std::int32_t t = m_pHost ? m_pHost->GetScrollBarThickness() : 0;
    // The page the bar was given by UpdateScrollBars.
    const std::int32_t page =
        horizontal ? RectWidth(full) - (m_bVScrollShown ? t : 0) : RectHeight(full) - (m_bHScrollShown ? t : 0);
    POINT pos = m_ptScroll;
    // c refers to the chosen axis's coordinate, so the switch moves only that one.
    std::int32_t& c = horizontal ? pos.x : pos.y;
    const std::int32_t line = horizontal ? step.cx : step.cy;
    switch (code) {
    case SB_LINEUP: c -= line; break;
    case SB_LINEDOWN: c += line; break;
    case SB_PAGEUP: c -= page; break;
    case SB_PAGEDOWN: c += page; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: c = trackPos; break;
    // Any other code leaves the position alone and sends nothing.
    default: return;
    }
    ClampScrollPos(pos);
    // Nothing is sent when clamping leaves the position where it was.
    if (pos.x == m_ptScroll.x && pos.y == m_ptScroll.y) return;
    const POINT old = m_ptScroll;
    m_ptScroll = pos;
    if (m_pHost) {
        m_pHost->SetScrollBarPos(horizontal, horizontal ? pos.x : pos.y);
        // The host moves the pixels already shown by old minus new: scrolling 10 further right
        // shifts the contents by -10.
        m_pHost->ScrollContents(old.x - pos.x, old.y - pos.y);
    }
    NotifyScrolled(static_cast<std::uintptr_t>(pos.x), pos.y);
}

void CImageView::ScrollTo(std::int32_t x, std::int32_t y)
{
    if (!m_bImageValid) return;
    POINT pos{x, y};
    ClampScrollPos(pos);
    if (EqualPoint(pos, m_ptScroll)) return;
    const POINT old = m_ptScroll;
    // When the brush outline is showing over the image, DrawBrushOutline is called before and
    // after the scroll position changes.
    const bool brush = m_bBrushMode && m_bBrushOutlineShown && IsCursorOverImage();
    if (brush) DrawBrushOutline();
    m_ptScroll = pos;
    if (m_pHost) {
        // Bars are repositioned only on the axes that moved and only where they are shown.
        if (m_bHScrollShown && pos.x != old.x) m_pHost->SetScrollBarPos(true, pos.x);
        if (m_bVScrollShown && pos.y != old.y) m_pHost->SetScrollBarPos(false, pos.y);
        m_pHost->ScrollContents(old.x - pos.x, old.y - pos.y);
    }
    if (brush) DrawBrushOutline();
    NotifyScrolled(static_cast<std::uintptr_t>(pos.x), pos.y);
}

void CImageView::CentreOn(std::int32_t x, std::int32_t y)
{
    if (!m_bImageValid) return;
    const RECT client = ClientRect();
    // Scrolls so that display point (x, y) sits at the client's middle; ScrollTo clamps it at the
    // edges.
    ScrollTo(x - RectWidth(client) / 2, y - RectHeight(client) / 2);
}

// ---------------------------------------------------------------------------------------------------
// Keyboard and mouse

bool CImageView::OnKeyDown(VIEW_KEY key)
{
    // With no valid image the key is left alone and true is returned. Otherwise false is returned
    // whatever the key.
    if (!m_bImageValid) return true;
    const SIZE step = GetLineStep();
    switch (key) {
    case KEY_LEFT:
    case KEY_NUMPAD4: ScrollTo(m_ptScroll.x - step.cx, m_ptScroll.y); break;
    case KEY_UP:
    case KEY_NUMPAD8: ScrollTo(m_ptScroll.x, m_ptScroll.y - step.cy); break;
    case KEY_RIGHT:
    case KEY_NUMPAD6: ScrollTo(m_ptScroll.x + step.cx, m_ptScroll.y); break;
    case KEY_DOWN:
    case KEY_NUMPAD2: ScrollTo(m_ptScroll.x, m_ptScroll.y + step.cy); break;
    case KEY_ADD:
        // Plus and minus zoom only when keyboard zoom is on.
        if (m_bKeyboardZoom) ZoomIn();
        break;
    case KEY_SUBTRACT:
        if (m_bKeyboardZoom) ZoomOut();
        break;
    case KEY_BACK:
    case KEY_RETURN:
    // Backspace, Enter and Escape go to the active tool.
    case KEY_ESCAPE: ToolKey(key); break;
    default: break;
    }
    return false;
}

void CImageView::OnMouseWheel(int delta, POINT client)
{
    if (!m_bImageValid) return;
    // In brush mode the wheel resizes the brush instead of zooming, and a delta of zero does
    // nothing.
    if (m_bBrushMode) {
        if (delta > 0)
            IncreaseBrushSize();
        else if (delta < 0)
            DecreaseBrushSize();
        return;
    }
    if (!m_bWheelZoom) return;
    // The wheel zooms around the image point under the cursor.
    const C2DPoint p = ClientToImagePos(client);
    if (delta > 0)
        WheelZoomIn(p.x, p.y);
    else
        WheelZoomOut(p.x, p.y);
}

void CImageView::OnMouseMove(POINT point, unsigned flags)
{
    const RECT client = ClientRect();
    // Leave tracking is requested once per entry; OnMouseLeave clears the flag so the next move
    // asks again.
    if (PtInRect(client, point) && !m_bTrackingMouse && m_pHost && m_pHost->TrackMouseLeave()) m_bTrackingMouse = true;

    // Without a usable image the notify window still gets the client position, with display and
    // image coordinates as -1.
    if (m_pImage == nullptr || !m_pImage->IsValid()) {
        m_CursorInfo.displayX = m_CursorInfo.displayY = -1;
        m_CursorInfo.imageX = m_CursorInfo.imageY = -1;
        m_CursorInfo.clientX = point.x;
        m_CursorInfo.clientY = point.y;
        NotifyCursorMoved(reinterpret_cast<std::uintptr_t>(&m_CursorInfo), 0);
        return;
    }

    m_ptLastClient = point;
    if (m_bImageValid) {
        if (m_bPanMode && m_nPanState == 3) {
            // Scrolls by the mouse's movement since the last event, in the opposite direction:
            // dragging 5 to the right lowers the scroll position by 5, so the image follows the
            // mouse.
            ScrollTo(m_ptScroll.x + m_ptPanLast.x - point.x, m_ptScroll.y + m_ptPanLast.y - point.y);
            m_ptPanLast = point;
        }
        if (m_bRectSelectMode) RectMouseMove(point);
        if (m_bPolygonMode) PolygonMouseMove(point, flags);
        if (m_bBrushMode && m_bCaptureHeld && m_pHost) {
            const POINT display = ClientToDisplay(point);
            // The brush follows only inside both the displayed image and the client area, and the
            // host gets the point in screen coordinates.
            BrushFollowCursor(PtInRect(RECT{0, 0, m_szDisplay.cx, m_szDisplay.cy}, display) && PtInRect(client, point),
                              m_pHost->ViewClientToScreen(point));
        }
        // State 2 moves the line's end with the cursor, in image units; the line is drawn before
        // and after the change.
        if (m_bMeasureMode && m_nMeasureState == 2) {
            DrawMeasureLine();
            m_MeasureLine[1] = ClientToImagePos(point);
            DrawMeasureLine();
        }
    }

    // With the mouse captured and outside the client, client coordinates go out as -1 and tracking
    // is dropped.
    if (m_pHost && m_pHost->ViewHasCapture() && !PtInRect(client, point)) {
        m_CursorInfo.clientX = m_CursorInfo.clientY = -1;
        m_bTrackingMouse = false;
    } else {
        m_CursorInfo.clientX = point.x;
        m_CursorInfo.clientY = point.y;
    }
    const POINT display = ClientToDisplay(point);
    // Display and pixel coordinates are reported only over the image; elsewhere they are -1.
    if (m_bImageValid && PtInRect(RECT{0, 0, m_szDisplay.cx, m_szDisplay.cy}, display) && PtInRect(client, point)) {
        m_CursorInfo.displayX = display.x;
        m_CursorInfo.displayY = display.y;
        const POINT pixel = ClientToPixel(point);
        m_CursorInfo.imageX = pixel.x;
        m_CursorInfo.imageY = pixel.y;
    } else {
        m_CursorInfo.displayX = m_CursorInfo.displayY = -1;
        m_CursorInfo.imageX = m_CursorInfo.imageY = -1;
    }
    NotifyCursorMoved(reinterpret_cast<std::uintptr_t>(&m_CursorInfo), 0);
    // Stored even when the point lies outside the image.
    m_ptLastDisplay = display;
}

void CImageView::OnMouseLeave()
{
    // Every coordinate becomes -1, and a showing brush outline is removed and the system cursor
    // brought back.
    m_CursorInfo.displayX = m_CursorInfo.displayY = -1;
    m_CursorInfo.clientX = m_CursorInfo.clientY = -1;
    m_CursorInfo.imageX = m_CursorInfo.imageY = -1;
    NotifyCursorMoved(reinterpret_cast<std::uintptr_t>(&m_CursorInfo), 0);
    if (m_bBrushMode && m_bBrushOutlineShown) {
        DrawBrushOutline();
        if (m_pHost) m_pHost->ShowSystemCursor(true);
        m_bBrushOutlineShown = false;
    }
    m_bTrackingMouse = false;
}

void CImageView::UpdateCursorInfo()
{
    // Reads the host's current cursor position rather than an event's; SetZoom and
    // SetImageAlignment call it after the mapping changes.
    if (!m_bImageValid) return;
    UpdatePanCursor();
    if (m_bBrushMode && m_pHost) {
        // A full repaint is pending: the outline is only recorded here, the paint draws it.
        if (IsCursorOverImage()) {
            // The brush position is snapped to a pixel, in screen coordinates.
            m_ptBrush = SnapScreenPointToPixel(m_pHost->ViewClientToScreen(m_pHost->GetCursorClientPos()));
            if (!m_bBrushOutlineShown) {
                m_bBrushOutlineShown = true;
                m_pHost->ShowSystemCursor(false);
            }
        } else if (m_bBrushOutlineShown) {
            m_bBrushOutlineShown = false;
            m_pHost->ShowSystemCursor(true);
        }
    }
    // IsCursorOverImage is false without a host, so m_pHost is set inside this branch.
    if (IsCursorOverImage()) {
        const POINT client = m_pHost->GetCursorClientPos();
        const POINT display = ClientToDisplay(client);
        const POINT pixel = ClientToPixel(client);
        m_CursorInfo.displayX = display.x;
        m_CursorInfo.displayY = display.y;
        m_CursorInfo.clientX = client.x;
        m_CursorInfo.clientY = client.y;
        m_CursorInfo.imageX = pixel.x;
        m_CursorInfo.imageY = pixel.y;
    } else {
        m_CursorInfo.displayX = m_CursorInfo.displayY = -1;
        m_CursorInfo.imageX = m_CursorInfo.imageY = -1;
    }
    NotifyCursorMoved(reinterpret_cast<std::uintptr_t>(&m_CursorInfo), 0);
}

// ---------------------------------------------------------------------------------------------------
// Painting

VIEW_PAINT_PLAN CImageView::PlanPaint(const RECT& clipLogical) const
{
    // clipLogical is in logical units, client coordinates plus scroll. Without a valid image the
    // whole client is background.
    VIEW_PAINT_PLAN plan;
    const RECT client = ClientRect();
    if (m_pImage == nullptr || !m_pImage->IsValid() || !m_bImageValid) {
        plan.background.push_back(client);
        return plan;
    }
    // The client rectangle moved by the scroll position into logical units.
    const RECT clientLogical{client.left + m_ptScroll.x, client.top + m_ptScroll.y, client.right + m_ptScroll.x,
                             client.bottom + m_ptScroll.y};
    plan.offset = GetImageOffset();
    const RECT imageRect{plan.offset.x, plan.offset.y, plan.offset.x + m_szDisplay.cx, plan.offset.y + m_szDisplay.cy};
    const RECT visible = IntersectRectangles(imageRect, clipLogical);
    if (!IsRectEmpty(visible)) {
        plan.hasImage = true;
        RECT d = visible;
        OffsetRect(d, -plan.offset.x, -plan.offset.y);
        if (m_dZoom > 1) {
            // Partly visible zoomed pixels are painted whole.
            const std::int32_t f = TruncToInt(m_dZoom);
            d.left -= d.left % f;
            d.top -= d.top % f;
            // Right and bottom round up to the next multiple: at zoom 3, right 10 becomes 12.
            if (d.right % f) d.right += f - d.right % f;
            if (d.bottom % f) d.bottom += f - d.bottom % f;
        }
        // The source in image pixels is the display rectangle divided by the zoom: display 3..12
        // at zoom 3 gives pixels 1..4.
        plan.source = RECT{TruncToInt(d.left / m_dZoom), TruncToInt(d.top / m_dZoom), TruncToInt(d.right / m_dZoom),
                           TruncToInt(d.bottom / m_dZoom)};
        OffsetRect(d, plan.offset.x, plan.offset.y);
        plan.visible = d;
    }
    // Bands outside the image rectangle, in logical units.
    if (plan.offset.x > 0)
        plan.background.push_back(RECT{clientLogical.left, clientLogical.top, plan.offset.x, clientLogical.bottom});
    if (imageRect.right < clientLogical.right)
        plan.background.push_back(RECT{imageRect.right, clientLogical.top, clientLogical.right, clientLogical.bottom});
    // The top and bottom bands span only the image's width; the left and right ones take the full
    // client height, so each corner is filled once.
    if (plan.offset.y > 0)
        plan.background.push_back(RECT{imageRect.left, clientLogical.top, imageRect.right, plan.offset.y});
    if (imageRect.bottom < clientLogical.bottom)
        plan.background.push_back(RECT{imageRect.left, imageRect.bottom, imageRect.right, clientLogical.bottom});
    return plan;
}

VIEW_PAINT_PLAN CImageView::OnDraw(const RECT& clipLogical, IViewPainter& painter)
{
    // The plan's offset and visible rectangle are stored on the view. Painting then runs in order:
    // image, overlay, background bands, tool outlines.
    VIEW_PAINT_PLAN plan = PlanPaint(clipLogical);
    m_ptImageOffset = plan.offset;
    m_rcVisible = plan.visible;
    if (plan.hasImage) {
        painter.PaintImage(plan);
        // The base DrawOverlay does nothing.
        DrawOverlay(painter.OverlayContext(), this, plan.visible, m_dZoom);
    }
    // After the hook, so overlay drawing outside the image rectangle is covered.
    for (const RECT& band : plan.background) painter.FillRect(band, m_crBackground);
    if (plan.hasImage) {
        // The tools' outlines once more on the fresh pixels.
        m_pPainting = &painter;
        // Selection states 1 and 2 draw no rectangle; polygon and measure state 1 draw nothing.
        if (m_nSelRectState != 1 && m_nSelRectState != 2) InvertSelRect();
        if (m_nPolygonState != 1) DrawPolygonOutline(false);
        if (m_bBrushOutlineShown) DrawBrushOutline();
        if (m_nMeasureState != 1) DrawMeasureLine();
        m_pPainting = nullptr;
    }
    return plan;
}

// ---------------------------------------------------------------------------------------------------
// Document updates

void CImageView::InvalidateAll(bool erase)
{
    // A null rectangle asks the host to invalidate the whole view.
    if (m_pHost) m_pHost->InvalidateView(nullptr, erase);
}

void CImageView::OnUpdate(int hint, const void* pHint)
{
    // pHint gives the image, or, when it is null, the document's current image. OnOpenDocument's
    // update takes the second path.
    if (hint & HINT_SET_IMAGE) {
        CRaster* image = static_cast<CRaster*>(const_cast<void*>(pHint));
        if (!image && m_pDocument) image = m_pDocument->m_pCurImage;
        SetImage(image, false);
    }
    if (hint & HINT_REDRAW) InvalidateAll(true);
    // The rectangle has exclusive right and bottom edges. It is made inclusive, mapped through
    // display to client coordinates, and grown by one at the bottom right for the area to
    // invalidate.
    if ((hint & HINT_REDRAW_RECT) && pHint) {
        const RECT r = *static_cast<const RECT*>(pHint);
        const RECT d = ImageRectToDisplay(r.left, r.top, r.right - 1, r.bottom - 1);
        const POINT tl = DisplayToClient(POINT{d.left, d.top});
        const POINT br = DisplayToClient(POINT{d.right, d.bottom});
        const RECT area{tl.x, tl.y, br.x + 1, br.y + 1};
        if (m_pHost) m_pHost->InvalidateView(&area, true);
    }
}

// ---------------------------------------------------------------------------------------------------
// Notifications

std::intptr_t CImageView::Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // Without a notify window every message returns 0.
    return m_pNotifyWnd ? m_pNotifyWnd->OnViewMessage(message, wParam, lParam) : 0;
}

void CImageView::DrawOverlay(void*, CImageView*, RECT, double) {}

std::intptr_t CImageView::NotifyCursorMoved(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_CURSORINFO, wParam, lParam);
}

std::intptr_t CImageView::NotifyBrushDown(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_BRUSHDOWN, wParam, lParam);
}

std::intptr_t CImageView::NotifyBrushUp(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_BRUSHUP, wParam, lParam);
}

std::intptr_t CImageView::NotifyZoomChanged(double zoom)
{
    std::uint32_t low, high;
    DoubleToHalves(zoom, low, high);
    // The zoom travels as its raw bits, low half in wParam and high half in lParam;
    // DoubleFromHalves puts it back together.
    return NotifyZoomChangedRaw(low, static_cast<std::intptr_t>(high));
}

std::intptr_t CImageView::NotifyZoomChangedRaw(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_ZOOMCHANGED, wParam, lParam);
}

std::intptr_t CImageView::NotifyScrolled(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_SCROLLED, wParam, lParam);
}

std::intptr_t CImageView::NotifyRectSelected(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_RECTSELECTED, wParam, lParam);
}

std::intptr_t CImageView::NotifyPolygonClosed(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_POLYGONCLOSED, wParam, lParam);
}

std::intptr_t CImageView::NotifyMeasureDone(std::uintptr_t wParam, std::intptr_t lParam)
{
    return Send(WM_IMAGEVIEW_MEASURED, wParam, lParam);
}

// ---------------------------------------------------------------------------------------------------
// Language and resources

std::string CImageView::GetResourceLibraryName(int codePage)
{
    // Code page 1251 selects the Russian resource library and 1252 the English one; any other
    // gives an empty name.
    if (codePage == 1251) return "KelvaraRes_rus.dll";
    if (codePage == 1252) return "KelvaraRes_eng.dll";
    return std::string();
}

static std::string LibraryFileFor(int codePage)
{
    // Unlike GetResourceLibraryName, any code page but 1251 gets the English library, 0 included.
    return codePage == 1251 ? "KelvaraRes_rus.dll" : "KelvaraRes_eng.dll";
}

bool CImageView::LoadResourceLibrary(int codePage)
{
    std::string folder = m_strResourceFolder;
    // A slash is added unless the folder is empty or already ends in one.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const KELVARA_RESOURCES* table = LoadKelvaraLibrary(folder + LibraryFileFor(codePage));
    // On failure the old table and the dialog stay as they were.
    if (!table) return false;
    m_pResources = table;
    // The dialog is rebuilt from the new resources at the same screen position. It is shown with
    // the current selection only if it was in use.
    if (m_pSelRectDlg) {
        const RECT where = m_pSelRectDlg->GetScreenRect();
        DestroySelRectDlg();
        RecreateSelRectDlg();
        if (m_pSelRectDlg && m_bImageValid && m_bRectSelectMode && m_bShowSelRectDlg && m_nSelRectState != 1) {
            m_pSelRectDlg->MoveTo(POINT{where.left, where.top});
            const RECT r = GetSelRect();
            m_pSelRectDlg->SetRect(r.left, r.top, r.right, r.bottom);
            m_pSelRectDlg->Show(true);
        }
    }
    return true;
}

bool CImageView::SetLanguage(int codePage)
{
    // Asking for the language already in use succeeds at once.
    if (codePage == m_nCodePage) return true;
    if (LoadResourceLibrary(codePage)) {
        m_nCodePage = codePage;
        return true;
    }
    if (m_pHost)
        m_pHost->ShowMessage("Can't load " + LibraryFileFor(codePage) + " from program working directory.",
                             VIEW_ICON_ERROR);
    // For a page other than 1252 or 0, English is tried next, and when English is already loaded
    // it is simply kept. If English itself, or page 0, cannot be loaded, or the fallback fails
    // too, the fatal flag is set.
    if (codePage != 1252 && codePage != 0) {
        // Without the Russian library the view keeps (or falls back to) English.
        if (m_nCodePage == 1252) return false;
        // The fallback loads English but still returns false, because the requested language is
        // not the one in use.
        if (LoadResourceLibrary(1252)) {
            m_nCodePage = 1252;
            return false;
        }
        if (m_pHost)
            m_pHost->ShowMessage("Can't load " + LibraryFileFor(1252) + " from program working directory.",
                                 VIEW_ICON_ERROR);
    }
    m_bFatalResourceFailure = true;
    return false;
}

ISelRectDialog* CImageView::CreateSelRectDlg()
{
    if (!m_pHost) return nullptr;
    // The host builds the dialog from the resource table's selection-dialog template; without a
    // host there is no dialog.
    return m_pHost->CreateSelRectDialog(this, FindKelvaraDialog(m_pResources, IDD_SELRECTDLG));
}

bool CImageView::RecreateSelRectDlg()
{
    // An existing dialog is kept. Only a missing one is created, then given the image size (or 0 x
    // 0) and hidden.
    if (m_pSelRectDlg) return true;
    m_pSelRectDlg = CreateSelRectDlg();
    if (!m_pSelRectDlg) return false;
    if (m_pImage && m_bImageValid)
        m_pSelRectDlg->SetImageSize(std::int32_t(m_pImage->GetWidth()), std::int32_t(m_pImage->GetHeight()));
    else
        m_pSelRectDlg->SetImageSize(0, 0);
    m_pSelRectDlg->Show(false);
    return true;
}

void CImageView::DestroySelRectDlg()
{
    // The pointer is cleared so that RecreateSelRectDlg builds a new dialog.
    delete m_pSelRectDlg;
    m_pSelRectDlg = nullptr;
}
