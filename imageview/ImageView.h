#pragma once
// CImageView: the scrolling, zooming image view as a plain model. Everything that needs a real window
// (client size, scroll bar controls, invalidation, message boxes, the mouse) goes through
// IImageViewHost, which the GUI shell implements and the tests fake; the view's reports reach the main
// window through CViewNotifyTarget, synchronously and with the message ids and parameters below.
#include <cstdint>
#include <string>
#include <vector>

#include "imageview/ViewResources.h"
#include "imageview/ViewTypes.h"
#include "satdata/Geometry.h"

class CRaster;
class CImageDoc;
class CImageView;

// Message ids of the view's reports (the window system's user range starts at 0x400).
constexpr unsigned WM_USER_BASE = 0x400;
constexpr unsigned WM_IMAGEVIEW_ZOOMCHANGED = WM_USER_BASE + 1;
constexpr unsigned WM_IMAGEVIEW_CURSORINFO = WM_USER_BASE + 2;
constexpr unsigned WM_IMAGEVIEW_SCROLLED = WM_USER_BASE + 3;
constexpr unsigned WM_IMAGEVIEW_BRUSHDOWN = WM_USER_BASE + 4;
constexpr unsigned WM_IMAGEVIEW_BRUSHUP = WM_USER_BASE + 5;
constexpr unsigned WM_IMAGEVIEW_RECTSELECTED = WM_USER_BASE + 8;
constexpr unsigned WM_IMAGEVIEW_POLYGONCLOSED = WM_USER_BASE + 9;
constexpr unsigned WM_IMAGEVIEW_MEASURED = WM_USER_BASE + 10;

// Receiver of the view's reports: the main window. Called inside the view's operation.
class CViewNotifyTarget {
public:
    virtual ~CViewNotifyTarget() = default;
    virtual std::intptr_t OnViewMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

// The cursor report; its address travels with WM_IMAGEVIEW_CURSORINFO.
struct ViewCursorInfo {
    CImageView* view = nullptr;
    std::int32_t displayX = -1;
    std::int32_t displayY = -1;
    std::int32_t clientX = -1;
    std::int32_t clientY = -1;
    std::int32_t imageX = -1;
    std::int32_t imageY = -1;
};

// A double carried bit-exactly in two 32-bit message parameters.
void DoubleToHalves(double value, std::uint32_t& low, std::uint32_t& high);
double DoubleFromHalves(std::uint32_t low, std::uint32_t high);

// Icons of the host's message boxes.
enum VIEW_MESSAGE_ICON { VIEW_ICON_NONE = 0, VIEW_ICON_ERROR = 1 };

// Mouse flags carried by the button and move entries, in the window system's bits.
constexpr unsigned MK_LBUTTON = 0x0001;
constexpr unsigned MK_RBUTTON = 0x0002;
constexpr unsigned MK_SHIFT = 0x0004;
constexpr unsigned MK_CONTROL = 0x0008;
constexpr unsigned MK_MBUTTON = 0x0010;

// Cursor shapes the tools ask for: the platform's stock shapes and the two hand cursors of the view
// library (402 open hand, 401 grab).
enum VIEW_CURSOR {
    VIEW_CURSOR_ARROW,
    VIEW_CURSOR_SIZENWSE,
    VIEW_CURSOR_SIZENESW,
    VIEW_CURSOR_SIZENS,
    VIEW_CURSOR_SIZEWE,
    VIEW_CURSOR_SIZEALL,
    VIEW_CURSOR_OPEN_HAND,
    VIEW_CURSOR_GRAB,
};

// Colour masks of the inverted outlines: NOT flips every bit, the brush XORs its grey pen.
constexpr std::uint32_t INVERT_NOT = 0x00FFFFFFu;
constexpr std::uint32_t INVERT_XOR_GREY = 0x00808080u;

class ISelRectDialog;

// What the view needs of its window.
class IImageViewHost {
public:
    virtual ~IImageViewHost() = default;
    // The client area without the shown scroll bars; left and top are 0.
    virtual RECT GetViewClientRect() const = 0;
    // Thickness of a scroll bar (both bars use the horizontal bar's height).
    virtual std::int32_t GetScrollBarThickness() const = 0;
    // Range 0..maxPos with the given page and position.
    virtual void SetScrollBarInfo(bool horizontal, std::int32_t maxPos, std::int32_t page, std::int32_t pos) = 0;
    virtual void SetScrollBarPos(bool horizontal, std::int32_t pos) = 0;
    // Enables and shows, or disables and hides, one bar; the client area changes at once.
    virtual void ShowViewScrollBar(bool horizontal, bool show) = 0;
    // A null rectangle invalidates the whole client area.
    virtual void InvalidateView(const RECT* clientRect, bool erase) = 0;
    // Moves the window's contents by (dx, dy) and invalidates what was uncovered.
    virtual void ScrollContents(std::int32_t dx, std::int32_t dy) = 0;
    // Paints what is invalid before returning.
    virtual void UpdateView() = 0;
    // The cursor's position in client coordinates (it may lie outside the client area).
    virtual POINT GetCursorClientPos() const = 0;
    virtual bool ViewHasCapture() const = 0;
    // Asks for a mouse-leave report; true when it will come.
    virtual bool TrackMouseLeave() = 0;
    // Mouse capture and the autoscroll timer, for the drawing tools.
    virtual void SetViewCapture(bool) {}
    virtual unsigned SetViewTimer(unsigned id, unsigned /*milliseconds*/) { return id; }
    virtual void KillViewTimer(unsigned) {}
    virtual void ShowMessage(const std::string& text, VIEW_MESSAGE_ICON icon) = 0;
    // A steady clock in milliseconds, for the activation stamp of the click filter.
    virtual std::int64_t NowMilliseconds() const { return 0; }
    // The tools' cursors; the shell shows the arrow when the view sets none.
    virtual void SetViewCursor(VIEW_CURSOR) {}
    virtual void ShowSystemCursor(bool) {}
    // Makes the window system ask for the cursor again (after a tool that owned it went off).
    virtual void RequeryCursor() {}
    virtual POINT ViewClientToScreen(POINT client) const { return client; }
    // The rectangle of the display (monitor) that holds the view, in screen coordinates.
    virtual RECT GetDesktopRect() const { return RECT{0, 0, 1 << 20, 1 << 20}; }
    // Moves the mouse pointer to a screen point.
    virtual void WarpViewPointer(POINT /*screen*/) {}
    // Flips the colour bits of client pixels by a mask (drawing twice restores them); a point may come
    // more than once and is flipped each time. Pixels outside the client area are ignored.
    virtual void InvertPixels(const std::vector<POINT>& /*client*/, std::uint32_t /*mask*/) {}
    // Shows what was drawn and waits, so that a step stays visible for a moment.
    virtual void Pause(unsigned /*milliseconds*/) {}
    // Makes the selection dialog, hidden, from a layout of the view library in force; null when it cannot.
    virtual ISelRectDialog* CreateSelRectDialog(CImageView* /*owner*/, const KELVARA_DIALOG* /*layout*/)
    {
        return nullptr;
    }
};

// The selection dialog as the view sees it; the dialog itself comes with the rectangle tool.
class ISelRectDialog {
public:
    virtual ~ISelRectDialog() = default;
    virtual void SetImageSize(std::int32_t width, std::int32_t height) = 0;
    virtual void Show(bool show) = 0;
    // The rectangle in image pixels, right and bottom inclusive.
    virtual void SetRect(std::int32_t /*left*/, std::int32_t /*top*/, std::int32_t /*right*/, std::int32_t /*bottom*/)
    {}
    // The dialog window's rectangle on the screen.
    virtual RECT GetScreenRect() const { return RECT{}; }
    // Moves the window, keeping its size, to the top of the window order.
    virtual void MoveTo(POINT /*screen*/) {}
};

// Executes a paint for the view: the shell draws into its window with it.
class IViewPainter {
public:
    virtual ~IViewPainter() = default;
    virtual void PaintImage(const struct VIEW_PAINT_PLAN& plan) = 0;
    // A rectangle in logical units, filled with a COLORREF.
    virtual void FillRect(const RECT& logical, std::uint32_t colorRef) = 0;
    // The tools' outlines, flipped within the paint's clip box (client coordinates).
    virtual void InvertPixels(const std::vector<POINT>& /*client*/, std::uint32_t /*mask*/) {}
    // Handed to the overlay hook; drawing there uses logical units.
    virtual void* OverlayContext() = 0;
};

// One painted picture: what the view asks the host to draw for a clip box, in logical units
// (client + scroll). Everything here is derived by the view; the shell only executes it.
struct VIEW_PAINT_PLAN {
    bool hasImage = false;         // false: fill the whole client area with the background
    POINT offset;                  // image offset in the client area
    RECT visible;                  // visible image part, logical units, widened to whole zoomed pixels
    RECT source;                   // the image pixels behind it, top-down rows, right/bottom exclusive
    std::vector<RECT> background;  // bands outside the image, logical units
};

class CImageView {
public:
    static constexpr int HINT_SET_IMAGE = 1;
    static constexpr int HINT_REDRAW = 2;
    static constexpr int HINT_REDRAW_RECT = 4;
    static constexpr int HINT_ALL = 7;

    static constexpr int ALIGN_CENTER = 0;
    static constexpr int ALIGN_TOP = 1;
    static constexpr int ALIGN_BOTTOM = 2;
    static constexpr int ALIGN_LEFT = 3;
    static constexpr int ALIGN_RIGHT = 4;
    static constexpr int ALIGN_TOPLEFT = 5;
    static constexpr int ALIGN_TOPRIGHT = 6;
    static constexpr int ALIGN_BOTTOMLEFT = 7;
    static constexpr int ALIGN_BOTTOMRIGHT = 8;

    static constexpr int TOOL_NONE = 1;
    static constexpr int TOOL_RECT = 2;
    static constexpr int TOOL_POLYGON = 3;
    static constexpr int TOOL_MEASURE = 4;

    static constexpr int kZoomTableSize = 50;
    static constexpr unsigned kAutoScrollTimerId = 1;

    explicit CImageView(IImageViewHost* host = nullptr);
    virtual ~CImageView();
    CImageView(const CImageView&) = delete;
    CImageView& operator=(const CImageView&) = delete;

    // --- attachment
    void SetHost(IImageViewHost* host) { m_pHost = host; }
    IImageViewHost* GetHost() const { return m_pHost; }
    void SetDocument(CImageDoc* doc) { m_pDocument = doc; }
    CImageDoc* GetDocument() const { return m_pDocument; }
    void SetNotifyTarget(CViewNotifyTarget* target) { m_pNotifyWnd = target; }
    void OnInitialUpdate(CViewNotifyTarget* mainWindow);
    void OnActivateView(bool activate, const CImageView* activated, const CImageView* deactivated);
    CRaster* SetImage(CRaster* pImage, bool isUpdateExistImageOnly);
    void EnableScrollBars(bool enable);
    void SetUseCache(bool use);

    // --- zoom
    void SetZoom(double zoom, double centreX, double centreY);
    void SetZoomKeepCentre(double zoom);
    void ZoomIn();
    void ZoomOut();
    void ZoomInAt(double x, double y);
    void ZoomOutAt(double x, double y);
    void WheelZoomIn(double x, double y);
    void WheelZoomOut(double x, double y);
    void ZoomToFit();
    void ZoomToSelection();
    // The table's next step up or down from a zoom; the zoom itself when there is none.
    double NextZoomUp(double zoom) const;
    double NextZoomDown(double zoom) const;

    // --- queries
    bool IsPosInImage(const double pos[2]) const;
    bool IsCursorOverImage() const;
    bool IsImageFitting() const;
    bool HasSelRect() const;
    bool HasClosedPolygon() const;
    RECT GetSelRect() const;
    RECT GetSelectionBounds() const;

    // --- conversions
    POINT ClientToDisplay(POINT client) const;
    POINT DisplayToClient(POINT display) const;
    POINT DisplayToPixel(POINT display) const;
    C2DPoint DisplayToImagePos(POINT display) const;
    C2DPoint ClientToImagePos(POINT client) const;
    POINT ClientToPixel(POINT client) const;
    POINT ImagePosToDisplay(double x, double y) const;
    POINT ImagePosToClient(double x, double y) const;
    POINT ImagePosToPixel(double x, double y) const;
    POINT PixelCentreToDisplay(POINT pixel) const;
    POINT PixelCentreToClient(POINT pixel) const;
    POINT DisplayToSelPixel(POINT display) const;
    RECT ImageRectToDisplay(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) const;

    // --- scrolling and placement
    void ScrollTo(std::int32_t x, std::int32_t y);
    void CentreOn(std::int32_t x, std::int32_t y);
    POINT GetViewCentre() const;
    SIZE GetLineStep() const;
    void SetImageAlignment(int code);
    POINT GetImageOffset() const;
    void UpdateScrollBars();
    void ClampScrollPos(POINT& pos) const;
    RECT GetFullClientRect() const;
    void OnSize();
    // Scroll-bar events, in the window system's codes.
    enum SCROLL_CODE {
        SB_LINEUP = 0,
        SB_LINEDOWN = 1,
        SB_PAGEUP = 2,
        SB_PAGEDOWN = 3,
        SB_THUMBPOSITION = 4,
        SB_THUMBTRACK = 5,
        SB_TOP = 6,
        SB_BOTTOM = 7,
        SB_ENDSCROLL = 8
    };
    void OnScroll(bool horizontal, int code, std::int32_t trackPos);

    // --- keyboard and mouse
    enum VIEW_KEY {
        KEY_LEFT,
        KEY_UP,
        KEY_RIGHT,
        KEY_DOWN,
        KEY_NUMPAD4,
        KEY_NUMPAD8,
        KEY_NUMPAD6,
        KEY_NUMPAD2,
        KEY_ADD,
        KEY_SUBTRACT,
        KEY_BACK,
        KEY_RETURN,
        KEY_ESCAPE,
        KEY_OTHER
    };
    // True when the key was ignored because no image is shown.
    bool OnKeyDown(VIEW_KEY key);
    void OnMouseWheel(int delta, POINT client);
    void OnMouseMove(POINT client, unsigned flags = 0);
    void OnMouseLeave();
    void UpdateCursorInfo();
    // Button, cursor and timer entries of the tools. flags are the MK_* bits.
    virtual void OnLButtonDown(POINT client, unsigned flags);
    virtual void OnLButtonUp(POINT client, unsigned flags);
    virtual void OnLButtonDblClk(POINT /*client*/) {}
    // The window asks for the cursor (no capture held); false leaves the arrow.
    bool OnSetCursor();
    void OnTimer(unsigned id);
    // The window system took the mouse capture away.
    void OnCaptureLost();

    // --- tools
    void SetPanMode(bool on);
    void SetRectSelectMode(bool on);
    void SetPolygonMode(bool on);
    void SetMeasureMode(bool on);
    void SetBrushMode(bool on);
    void SetSelRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void ShowSelRectDlg(bool show);
    // Hands the selection rectangle to the selection dialog and shows it (a rectangle set from outside).
    void PresentSelRect();
    bool SetBrushSize(int size);
    void IncreaseBrushSize();
    void DecreaseBrushSize();
    // Hit zone 0..9 of a point against a normalised display rectangle.
    static int HitTestSelRect(const RECT& r, POINT p);
    POINT SnapScreenPointToPixel(POINT screen) const;
    RECT GetAutoScrollArea() const;
    // One autoscroll step for a client point; true when the scroll position changed.
    bool AutoScroll(std::int32_t x, std::int32_t y);
    // Keeps the retained points of a polyline: Douglas-Peucker with a distance tolerance.
    static void SimplifyPolyline(const C2DPolyline& in, double tolerance, C2DPolyline& out);
    // Outline drawing, flipped on the window (or on the paint in progress).
    void InvertSelRect();
    void InvertRectOutline(RECT r);
    void DrawPolygonOutline(bool lastOnly);
    void DrawMeasureLine();
    void DrawBrushOutline();

    // --- painting
    VIEW_PAINT_PLAN PlanPaint(const RECT& clipLogical) const;
    // Runs a paint: the visible image part, the overlay hook, then the background outside the image.
    VIEW_PAINT_PLAN OnDraw(const RECT& clipLogical, IViewPainter& painter);

    // --- document updates
    void OnUpdate(int hint, const void* pHint);

    // --- language and resources
    // Switches to the view library of a code page. False when it cannot be loaded: the message has been
    // shown, and the view keeps the library it had.
    bool SetLanguage(int codePage);
    static std::string GetResourceLibraryName(int codePage);
    void SetResourceFolder(const std::string& folder) { m_strResourceFolder = folder; }
    const KELVARA_RESOURCES* GetResources() const { return m_pResources; }
    // Asked for when the English library is missing: the program must end (exit code 1, nothing saved).
    bool IsFatalResourceFailure() const { return m_bFatalResourceFailure; }

    // --- overridable
    virtual void DrawOverlay(void* drawContext, CImageView* pView, RECT rcVisible, double zoom);
    virtual std::intptr_t NotifyCursorMoved(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyBrushDown(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyBrushUp(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyZoomChanged(double zoom);
    virtual std::intptr_t NotifyZoomChangedRaw(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyScrolled(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyRectSelected(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyPolygonClosed(std::uintptr_t wParam, std::intptr_t lParam);
    virtual std::intptr_t NotifyMeasureDone(std::uintptr_t wParam, std::intptr_t lParam);
    // Makes the selection dialog through the host. Null means no dialog.
    virtual ISelRectDialog* CreateSelRectDlg();

public:
    // State read directly by the application, in the classic member names.
    double m_dZoom = 1.0;
    bool m_bUseScrollBars = false;
    bool m_bPanMode = false;
    bool m_bBrushMode = false;
    bool m_bBrushOutlineShown = false;
    int m_nBrushShape = 1;
    int m_nBrushSize = 25;
    bool m_bRectSelectMode = false;
    bool m_bShowSelRectDlg = true;
    bool m_bShowCentreCross = true;
    bool m_bPolygonMode = false;
    bool m_bMeasureMode = false;
    C2DPolyline m_MeasureLine;
    bool m_bUseCache = false;
    bool m_bKeyboardZoom = true;
    bool m_bWheelZoom = true;
    int m_nMeasureState = 1;
    int m_nPanState = 1;
    int m_nSelRectState = 1;
    RECT m_rcSelDisplay;
    RECT m_rcSelImage;
    POINT m_ptAnchorDisplay;
    POINT m_ptAnchorPixel;
    RECT m_rcSelDisplayNorm;
    RECT m_rcSelImageNorm;
    SIZE m_szSelMove;
    int m_nPolygonState = 1;
    C2DPolyline m_Polygon;
    C2DPoint m_ptRubber;
    bool m_bFirstVertexMarked = false;
    POINT m_ptScroll;
    int m_nLineStepDivisor = 10;
    std::int64_t m_tActivated = 0;
    bool m_bActivatedStamp = false;  // m_tActivated holds an activation
    bool m_bImageValid = false;
    CRaster* m_pImage = nullptr;
    CViewNotifyTarget* m_pNotifyWnd = nullptr;
    ViewCursorInfo m_CursorInfo;
    unsigned m_nTimerId = 0;
    int m_nHitZone = 0;
    POINT m_ptLastDisplay;
    bool m_bHScrollShown = false;
    bool m_bVScrollShown = false;
    ISelRectDialog* m_pSelRectDlg = nullptr;
    SIZE m_szDisplay;
    int m_nAlignment = ALIGN_TOPLEFT;
    int m_nLastTool = TOOL_NONE;
    POINT m_ptImageOffset;
    RECT m_rcVisible;
    double m_ZoomTable[kZoomTableSize] = {};
    int m_nZoomCount = 19;
    double m_dMinZoom = 0.05;
    double m_dMaxZoom = 25;
    int m_nCodePage = 0;
    POINT m_ptBrush;
    int m_nMinBrushSize = 3;
    int m_nMaxBrushSize = 51;
    POINT m_ptPanLast;
    std::uint32_t m_crBackground = 0xABABAB;  // the workspace grey, as a COLORREF
    bool m_bTrackingMouse = false;
    // Last client point the view received, for the autoscroll timer while the capture is held.
    POINT m_ptLastClient;
    // A rectangle being moved: where the press was, as an image position so that a zoom during the move
    // keeps it, and where the rectangle was then (its display copy follows the zoom).
    C2DPoint m_ptMoveStartImage;
    RECT m_rcMoveStartDisplay;
    RECT m_rcMoveStartImage;
    bool m_bCaptureHeld = false;
    bool m_bTimerRunning = false;

protected:
    enum ZOOM_ANCHOR { ZOOM_KEEP_CENTRE, ZOOM_TO_CENTRE, ZOOM_KEEP_UNDER_CURSOR };
    // One table step up or down; nothing at the table's end.
    void StepZoom(bool up, ZOOM_ANCHOR anchor, double x, double y);
    RECT ClientRect() const;
    void InvalidateAll(bool erase = true);
    void ResetToolsForNewImage();
    // The tool side of presses, moves and keys.
    void RectButtonDown(POINT client);
    void RectMouseMove(POINT client);
    void RectButtonUp();
    void DragSelRect(POINT client);
    // The display rectangle the hit zones are tested against.
    RECT HitTestRect() const;
    // Normalised copies, and the rectangle into the dialog.
    void PublishSelRect();
    void PolygonButtonDown(POINT client);
    void PolygonMouseMove(POINT client, unsigned flags);
    void ClosePolygon();
    void MeasureButtonDown(POINT client);
    void BrushFollowCursor(bool over, POINT screen);
    void ToolKey(VIEW_KEY key);
    void BeginCapture(bool withTimer);
    void EndCapture();
    void StartAutoScrollTimer();
    void StopAutoScrollTimer();
    void PlaceSelRectDlg();
    void ShowSelRectDlgByFlag();
    void SetDragCursor();
    void ClearSelRect();
    void ClearMeasureLine();
    void ClearPolygon();
    POINT ScreenToClient(POINT screen) const;
    void UpdatePanCursor();
    bool IsCursorOverNonFittingImage() const;
    // Sends outline pixels to the paint in progress, or to the window.
    void Invert(const std::vector<POINT>& pixels, std::uint32_t mask);
    void DestroySelRectDlg();
    // Loads the library of a code page; false when it cannot be loaded.
    bool LoadResourceLibrary(int codePage);
    // The selection dialog made inside the library of the view's code page.
    bool RecreateSelRectDlg();
    std::intptr_t Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    IImageViewHost* m_pHost = nullptr;
    CImageDoc* m_pDocument = nullptr;
    const KELVARA_RESOURCES* m_pResources = nullptr;
    std::string m_strResourceFolder;
    bool m_bFatalResourceFailure = false;
    IViewPainter* m_pPainting = nullptr;
};

// A line segment of the plane and its distance to a point.
struct C2DSegment {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    C2DPoint GetDirection() const;
    bool IsInBox(const C2DPoint& p) const;
    double DistanceTo(const C2DPoint& p) const;
};

// Pixels of the view's outline primitives as the classic pen draws them (1 pixel, lines without their
// end point), in client coordinates; appended to a list so that one call can flip a whole outline.
namespace outline {
void Line(std::vector<POINT>& out, POINT a, POINT b);
void FilledSquare(std::vector<POINT>& out, POINT centre);  // 7 x 7
void HollowSquare(std::vector<POINT>& out, POINT centre);  // 7 x 7
void Frame(std::vector<POINT>& out, const RECT& r);        // right and bottom exclusive
void Ellipse(std::vector<POINT>& out, const RECT& r);      // right and bottom exclusive
}  // namespace outline
