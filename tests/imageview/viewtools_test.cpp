/*
 * Drives the view's interactive tools through the Tools harness: rectangle selection with its hit
 * zones and dialog, autoscroll, the hand, the polygon, the measure line and the brush. It also
 * checks the polyline simplifier and the selection dialog model on their own. Tools feeds pointer
 * and key events while keeping FakeHost's cursor on the same point. Tests then read the view's
 * public state, the host's capture, timer, warps and flipped pixels, and the recorder's reports.
 * An empty flipped set after a tool ends shows every outline it drew was inverted back. ToolView
 * makes the view's selection dialog a FakeSelRectDlg wrapping the real CSelRectDlgModel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "imageview/ImageDoc.h"
#include "imageview/ImageView.h"
#include "imageview/SelRectDlgModel.h"
#include "raster/Raster.h"
#include "tests/imageview/FakeViewHost.h"
#include "tests/support/TestSupport.h"

namespace {

// The selection dialog as the view drives it, over the real dialog model.
class FakeSelRectDlg : public ISelRectDialog {
public:
    // Size and rectangle go straight to the real model, so tests read the numbers the dialog would
    // show.
    void SetImageSize(std::int32_t w, std::int32_t h) override { model.SetImageSize(w, h); }
    void Show(bool show) override { shown = show; }
    void SetRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) override { model.SetRect(l, t, r, b); }
    // A fixed 200x150 rectangle at the last MoveTo position, which starts at (-1, -1).
    RECT GetScreenRect() const override { return RECT{where.x, where.y, where.x + 200, where.y + 150}; }
    void MoveTo(POINT screen) override { where = screen; }
    CSelRectDlgModel model;
    bool shown = false;
    POINT where{-1, -1};
};

class ToolView : public CImageView {
public:
    using CImageView::CImageView;
    // Each creation is counted and the newest dialog replaces the pointer, so a test can see the
    // view build a new one.
    ISelRectDialog* CreateSelRectDlg() override
    {
        dialog = new FakeSelRectDlg;
        ++created;
        return dialog;
    }
    FakeSelRectDlg* dialog = nullptr;
    int created = 0;
};

struct Tools {
    Tools(std::uint32_t imageWidth, std::uint32_t imageHeight, int clientWidth, int clientHeight)
        : host(clientWidth, clientHeight), image(MakeImage(imageWidth, imageHeight)), view(&host)
    {
        doc.AddView(&view);
        view.OnInitialUpdate(&recorder);
        view.EnableScrollBars(true);
        view.SetImage(image.get(), false);
        recorder.messages.clear();
    }
    // The host cursor is set before the event, so anything the view asks of GetCursorClientPos
    // agrees with the event's point.
    void Press(int x, int y, unsigned flags = MK_LBUTTON)
    {
        host.cursor = POINT{x, y};
        view.OnLButtonDown(POINT{x, y}, flags);
    }
    // The default flags mean a drag with the left button held; tests pass 0 for a hover.
    void Move(int x, int y, unsigned flags = MK_LBUTTON)
    {
        host.cursor = POINT{x, y};
        view.OnMouseMove(POINT{x, y}, flags);
    }
    void Release(int x, int y)
    {
        host.cursor = POINT{x, y};
        view.OnLButtonUp(POINT{x, y}, 0);
    }
    void Drag(POINT from, POINT to)
    {
        Press(from.x, from.y);
        Move(to.x, to.y);
        Release(to.x, to.y);
    }
    // A done rectangle (20, 20)-(60, 50) at zoom 1 with the pointer resting at a point; the zone found there.
    int HoverDoneRect(POINT at)
    {
        view.SetRectSelectMode(true);
        Drag(POINT{20, 20}, POINT{60, 50});
        Move(at.x, at.y, 0);
        return view.m_nHitZone;
    }
    FakeSelRectDlg& Dialog() { return *view.dialog; }
    FakeHost host;
    std::unique_ptr<CRaster> image;
    CImageDoc doc;
    ToolView view;
    Recorder recorder;
};

bool SameRect(const RECT& a, const RECT& b) { return EqualRect(a, b); }

// ---------------------------------------------------------------------------------------------------
// Rectangle

TEST(ViewRectangle, AClickLeavesNoRectangleAndNoReport)
{
    // A press takes capture and starts the autoscroll timer. A release on the same point must give
    // both back, leave state 1 with no rectangle and no report, and leave nothing inverted.
    Tools t(200, 100, 400, 300);
    t.view.SetRectSelectMode(true);
    t.Press(10, 10);
    EXPECT_TRUE(t.host.capture);
    EXPECT_TRUE(t.host.timer);
    t.Release(10, 10);
    EXPECT_EQ(t.view.m_nSelRectState, 1);
    EXPECT_FALSE(t.view.HasSelRect());
    EXPECT_FALSE(t.host.capture);
    EXPECT_FALSE(t.host.timer);
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_RECTSELECTED), 0);
    EXPECT_TRUE(t.host.flipped.empty());
}

TEST(ViewRectangle, AnUpLeftDragGivesTheNormalisedRectangleAndTheDialogsNumbers)
{
    Tools t(200, 100, 400, 300);
    t.view.SetRectSelectMode(true);
    // The result is normalised whichever way the drag went. Width 8 = 10 - 3 + 1 shows that right
    // and bottom are inclusive pixels.
    t.Drag(POINT{10, 10}, POINT{3, 2});
    EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{3, 2, 10, 10}));
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_RECTSELECTED), 1);
    const CSelRectDlgModel& m = t.Dialog().model;
    EXPECT_EQ(m.m_nLeft, 3);
    EXPECT_EQ(m.m_nTop, 2);
    EXPECT_EQ(m.m_nRight, 10);
    EXPECT_EQ(m.m_nBottom, 10);
    EXPECT_EQ(m.m_nWidth, 8);
    EXPECT_EQ(m.m_nHeight, 9);
    EXPECT_EQ(m.LabelText(IDC_SEL_RIGHTBOTTOM), "(10, 10)");
    EXPECT_TRUE(t.Dialog().shown);
    // The outline stays on screen; switching the tool off flips it away.
    EXPECT_FALSE(t.host.flipped.empty());
    // Switching the tool off inverts the outline back and hides the dialog.
    t.view.SetRectSelectMode(false);
    EXPECT_TRUE(t.host.flipped.empty());
    EXPECT_FALSE(t.Dialog().shown);
}

TEST(ViewRectangle, FirstAndLastDisplayColumnsMapToTheImagesEnds)
{
    Tools t(1000, 1000, 400, 300);
    t.view.SetZoom(0.5, 500, 500);
    ASSERT_EQ(t.view.m_szDisplay.cx, 500);
    const int display[] = {0, 250, 499}, pixel[] = {0, 501, 999};
    // 250 maps to round(250 / 499 * 999), that is round(500.5) = 501.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.view.DisplayToSelPixel(POINT{display[i], 0}).x, pixel[i]) << display[i];
}

TEST(ViewRectangle, EachHitZoneGrabbedFromTwoPixelsOutsideKeepsTheOppositeSide)
{
    // A done rectangle (20, 20)-(60, 50) at zoom 1; each press 2 pixels outside its zone, then the grabbed
    // corner or edge follows the pointer (the inside moves by the pointer's movement).
    struct Case {
        POINT press;
        int zone;
        POINT to;
        RECT expected;
    } cases[] = {
        {{18, 18}, 1, {13, 13}, {13, 13, 60, 50}}, {{40, 18}, 2, {40, 13}, {20, 13, 60, 50}},
        {{62, 18}, 3, {67, 13}, {20, 13, 67, 50}}, {{18, 35}, 4, {13, 35}, {13, 20, 60, 50}},
        {{62, 35}, 5, {67, 35}, {20, 20, 67, 50}}, {{18, 52}, 6, {13, 57}, {13, 20, 60, 57}},
        {{40, 52}, 7, {40, 57}, {20, 20, 60, 57}}, {{62, 52}, 8, {67, 57}, {20, 20, 67, 57}},
        {{40, 35}, 9, {45, 40}, {25, 25, 65, 55}},
    };
    // Each case builds a fresh view. After the grab the state is 5. For zone 1, the move from (18,
    // 18) to (13, 13) moves the top-left corner by -5 each way while right and bottom stay fixed.
    // For zone 9, (40, 35) to (45, 40) shifts the whole rectangle by 5.
    for (const Case& c : cases) {
        Tools t(200, 100, 400, 300);
        EXPECT_EQ(t.HoverDoneRect(c.press), c.zone);
        t.Press(c.press.x, c.press.y);
        EXPECT_EQ(t.view.m_nSelRectState, 5);
        t.Move(c.to.x, c.to.y);
        t.Release(c.to.x, c.to.y);
        EXPECT_TRUE(SameRect(t.view.GetSelRect(), c.expected)) << "zone " << c.zone;
        t.view.SetRectSelectMode(false);
        EXPECT_TRUE(t.host.flipped.empty()) << "zone " << c.zone;
    }
}

TEST(ViewRectangle, AMovedRectangleStopsAtTheImageEdgeWithItsSize)
{
    Tools t(200, 100, 400, 300);
    t.view.SetRectSelectMode(true);
    t.Drag(POINT{20, 20}, POINT{60, 50});
    // Pressing inside and dragging 350 to the right would push the 41-wide rectangle past the
    // image. It stops with right at 199, the last column of the 200-wide image, and keeps its
    // width.
    t.Press(40, 35);
    t.Move(390, 35);
    t.Release(390, 35);
    EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{159, 20, 199, 50}));
}

TEST(ViewRectangle, EscapeRightAfterAPressEndsTheDrag)
{
    Tools t(200, 100, 400, 300);
    t.view.SetRectSelectMode(true);
    // Escape before any move releases capture, stops the timer and returns to state 1, without the
    // dialog ever showing.
    t.Press(10, 10);
    t.view.OnKeyDown(CImageView::KEY_ESCAPE);
    EXPECT_FALSE(t.host.capture);
    EXPECT_FALSE(t.host.timer);
    EXPECT_EQ(t.view.m_nSelRectState, 1);
    EXPECT_FALSE(t.Dialog().shown);
}

TEST(ViewRectangle, SetSelRectReportsTheFirstRectangleAndDrawsItOnce)
{
    Tools t(200, 100, 400, 300);
    t.view.SetRectSelectMode(true);
    // The first SetSelRect reports once. The second replaces the rectangle without another report,
    // and Escape afterwards leaves nothing inverted.
    t.view.SetSelRect(5, 6, 50, 40);
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_RECTSELECTED), 1);
    t.view.SetSelRect(7, 8, 30, 20);
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_RECTSELECTED), 1);
    EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{7, 8, 30, 20}));
    t.view.OnKeyDown(CImageView::KEY_ESCAPE);
    EXPECT_TRUE(t.host.flipped.empty());
}

// Moving at zoom <= 1 follows the whole pointer movement: one-pixel steps do not add up rounded moves.
TEST(ViewRectangleMend, MovingAtReducedZoomDoesNotDrift)
{
    Tools t(2000, 2000, 800, 600);
    t.view.SetZoom(0.75, 0, 0);
    t.view.SetRectSelectMode(true);
    t.Drag(POINT{10, 10}, POINT{60, 60});
    const RECT before = t.view.GetSelRect();
    const RECT displayBefore = t.view.m_rcSelDisplayNorm;
    t.Press(35, 35);
    // A hundred one-pixel moves at 0.75. Rounding each step alone would give 100 image pixels;
    // following the whole movement gives RoundToInt(100 / 0.75) = 133.
    for (int x = 36; x <= 135; ++x) t.Move(x, 35);
    t.Release(135, 35);
    EXPECT_EQ(t.view.m_rcSelDisplayNorm.left - displayBefore.left, 100);
    EXPECT_EQ(t.view.GetSelRect().left - before.left, 133);  // RoundToInt(100 / 0.75)
}

// A zoom after an up-left drag converts each corner: the fixed corner stays fixed and the normalised
// copies stay normalised.
TEST(ViewRectangleMend, AZoomAfterAnUpLeftDragKeepsTheRectangleNormalised)
{
    Tools t(200, 100, 800, 600);
    t.view.SetRectSelectMode(true);
    // The press point is the anchor and the release point the moving corner, so m_rcSelDisplay
    // keeps left > right. The Norm copies must still be ordered after zoom 2.
    t.Drag(POINT{40, 30}, POINT{10, 5});
    t.view.SetZoom(2, 50, 25);
    const RECT n = t.view.m_rcSelImageNorm;
    EXPECT_TRUE(n.left <= n.right && n.top <= n.bottom);
    EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{10, 5, 40, 30}));
    const RECT d = t.view.m_rcSelDisplayNorm;
    EXPECT_TRUE(d.left <= d.right && d.top <= d.bottom);
    // The moving corner is still right/bottom of the stored rectangle.
    EXPECT_GT(t.view.m_rcSelDisplay.left, t.view.m_rcSelDisplay.right);
}

// A press that starts a new rectangle drags its corner, whatever zone the pointer last hovered over an
// earlier one: the autoscroll tick then keeps the anchor where the press was.
TEST(ViewRectangleMend, ANewRectangleAfterAHoveredOneKeepsItsAnchorUnderAutoscroll)
{
    struct Case {
        POINT hover;  // over the earlier rectangle before Escape
        int zone;
    } cases[] = {{{40, 35}, 9}, {{18, 18}, 1}, {{40, 52}, 7}, {{300, 200}, 0}};
    for (const Case& c : cases) {
        // The image is large so the view can scroll. Escape drops the earlier rectangle, and the
        // new press must start at zone 0 whatever the hover left. After four ticks of 10 at zoom
        // 1, the corner must sit 40 image pixels beyond the pointer's client x, both before and
        // after the release.
        Tools t(4000, 4000, 400, 300);
        ASSERT_EQ(t.HoverDoneRect(c.hover), c.zone);
        t.view.OnKeyDown(CImageView::KEY_ESCAPE);
        t.Press(200, 150);
        EXPECT_EQ(t.view.m_nHitZone, 0) << c.zone;
        t.Move(250, 200);
        const std::int32_t x = t.host.GetViewClientRect().right + 6;
        t.Move(x, 200);  // past the right edge: each tick scrolls by 10
        for (int i = 0; i < 4; ++i) t.view.OnTimer(CImageView::kAutoScrollTimerId);
        ASSERT_EQ(t.view.m_ptScroll.x, 40) << c.zone;
        // The corner follows the pointer and the scroll.
        EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{200, 150, x + 40, 200})) << c.zone;
        t.Release(x, 200);
        EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{200, 150, x + 40, 200})) << c.zone;
    }
}

// A wheel zoom while a rectangle is moved keeps the press point in image pixels: the next pointer move
// shifts the rectangle by what the pointer moved over the image, not by the zoom's change of scale.
TEST(ViewRectangleMend, AWheelZoomDuringAMoveKeepsTheRectangleUnderThePointer)
{
    struct Case {
        int wheel;  // table steps: 1 to 2, to 3, to 0.75
        double zoom;
    } cases[] = {{120, 2}, {240, 3}, {-120, 0.75}};
    for (const Case& c : cases) {
        // The rectangle is 101x81 image pixels and the press falls inside it, zone 9. The first
        // move of (2, 1) shifts it by (2, 1) at zoom 1.
        Tools t(1000, 800, 800, 600);
        t.view.SetRectSelectMode(true);
        t.view.SetSelRect(102, 102, 202, 182);
        t.Press(150, 140);
        ASSERT_EQ(t.view.m_nHitZone, 9);
        t.Move(152, 141);
        EXPECT_TRUE(SameRect(t.view.GetSelRect(), RECT{104, 103, 204, 183}));
        // Sends one notch of the right sign for each 120 of the case's wheel value, so 240 steps
        // twice.
        for (int w = c.wheel; w != 0; w -= (w > 0 ? 120 : -120))
            t.view.OnMouseWheel(w > 0 ? 120 : -120, POINT{152, 141});
        ASSERT_EQ(t.view.m_dZoom, c.zoom);
        // The pointer stands over the same image position after the zoom; a small move shifts the rectangle
        // by the image pixels it crossed since the press.
        t.Move(153, 141);
        const C2DPoint at = t.view.ClientToImagePos(POINT{153, 141});
        const RECT r = t.view.GetSelRect();
        EXPECT_NEAR(r.left, 102 + (at.x - 150), 1.0) << c.zoom;
        EXPECT_NEAR(r.top, 102 + (at.y - 140), 1.0) << c.zoom;
        EXPECT_EQ(r.right - r.left, 100) << c.zoom;
        EXPECT_EQ(r.bottom - r.top, 80) << c.zoom;
    }
}

// ---------------------------------------------------------------------------------------------------
// Autoscroll

TEST(ViewAutoScroll, StepsGrowWithTheDistanceAndThePinnedEdgeGivesTheFullStep)
{
    // The window starts at screen x 1700 on a desktop 1920 wide, so client x 219 is screen column
    // 1919.
    Tools t(4000, 4000, 400, 300);
    t.host.origin = POINT{1700, 100};
    t.host.desktop = RECT{0, 0, 1920, 1080};  // the window reaches beyond the desktop's right edge
    t.view.SetRectSelectMode(true);
    t.Press(50, 50);
    // The area ends one pixel inside the desktop: the desktop's last column 1919 is client x 219, the
    // area's first column outside.
    EXPECT_EQ(t.view.GetAutoScrollArea().right, 219);
    struct Case {
        int x;
        int scrolled;
    } cases[] = {{218, 0}, {219, 60}, {223, 8}, {227, 10}, {231, 15}, {235, 22}, {239, 30}, {250, 60}};
    // The area ends at 219. At 218 nothing scrolls. At the pinned column 219 each tick scrolls the
    // full 60. Further out the step grows with the distance, from 8 at 223 to 60 at 250. Each case
    // scrolls back to 0 and takes one tick.
    for (const Case& c : cases) {
        t.view.ScrollTo(0, 0);
        t.Move(c.x, 50);
        t.view.OnTimer(CImageView::kAutoScrollTimerId);
        EXPECT_EQ(t.view.m_ptScroll.x, c.scrolled) << c.x;
    }
    // Held at the edge, the drag keeps selecting as the view scrolls.
    t.view.ScrollTo(0, 0);
    // Five ticks at the pinned edge scroll 5 * 60 = 300. The selection's right edge follows to 219
    // + 300 in image pixels at zoom 1.
    t.Move(219, 50);
    for (int i = 0; i < 5; ++i) t.view.OnTimer(CImageView::kAutoScrollTimerId);
    EXPECT_EQ(t.view.m_ptScroll.x, 300);
    EXPECT_EQ(t.view.GetSelRect().right, 219 + 300);
}

// ---------------------------------------------------------------------------------------------------
// Tool resets, lost capture and the click filter

TEST(ViewToolsMend, EveryToolResetReleasesTheCaptureAndStopsTheTimer)
{
    enum Reset { MODE_OFF, HAND_ON, OTHER_TOOL_ON, NEW_IMAGE };
    struct Case {
        int tool;
        Reset reset;
    } cases[] = {
        {CImageView::TOOL_RECT, MODE_OFF},      {CImageView::TOOL_RECT, HAND_ON},
        {CImageView::TOOL_RECT, OTHER_TOOL_ON}, {CImageView::TOOL_RECT, NEW_IMAGE},
        {CImageView::TOOL_POLYGON, MODE_OFF},   {CImageView::TOOL_POLYGON, OTHER_TOOL_ON},
        {CImageView::TOOL_POLYGON, HAND_ON},    {CImageView::TOOL_POLYGON, NEW_IMAGE},
        {CImageView::TOOL_MEASURE, MODE_OFF},   {CImageView::TOOL_MEASURE, OTHER_TOOL_ON},
        {CImageView::TOOL_MEASURE, HAND_ON},    {CImageView::TOOL_MEASURE, NEW_IMAGE},
    };
    // Every tool is first set mid-drag by a press and a move, holding capture and timer. Each kind
    // of reset must then give both back.
    for (const Case& c : cases) {
        Tools t(200, 100, 400, 300);
        auto set = [&](int tool, bool on) {
            if (tool == CImageView::TOOL_RECT) t.view.SetRectSelectMode(on);
            if (tool == CImageView::TOOL_POLYGON) t.view.SetPolygonMode(on);
            if (tool == CImageView::TOOL_MEASURE) t.view.SetMeasureMode(on);
        };
        set(c.tool, true);
        t.Press(10, 10);
        t.Move(30, 20);
        ASSERT_TRUE(t.host.capture && t.host.timer);
        switch (c.reset) {
        case MODE_OFF: set(c.tool, false); break;
        case HAND_ON: t.view.SetPanMode(true); break;
        case OTHER_TOOL_ON:
            set(c.tool == CImageView::TOOL_RECT ? CImageView::TOOL_MEASURE : CImageView::TOOL_RECT, true);
            break;
        case NEW_IMAGE: t.view.SetImage(t.image.get(), false); break;
        }
        EXPECT_FALSE(t.host.capture) << c.tool << " " << c.reset;
        EXPECT_FALSE(t.host.timer) << c.tool << " " << c.reset;
    }
}

TEST(ViewToolsMend, ALostCaptureEndsARectangleDragAsARelease)
{
    Tools t(200, 100, 400, 300);
    t.view.SetRectSelectMode(true);
    t.Press(10, 10);
    t.Move(30, 20);
    // Capture is cleared on the host first, as a window losing it would, and then the view is
    // told. The drag must finish as a release would, reaching done state 4 with one report.
    t.host.capture = false;
    t.view.OnCaptureLost();
    EXPECT_EQ(t.view.m_nSelRectState, 4);
    EXPECT_FALSE(t.host.timer);
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_RECTSELECTED), 1);
}

TEST(ViewToolsMend, APolygonKeepsItsPointsAfterALostCaptureAndCapturesAgain)
{
    // Two vertices are placed: a press, a hover, then a press. Losing capture keeps both and stops
    // the timer, and the next press adds a third vertex and takes capture and the timer again.
    Tools t(200, 100, 400, 300);
    t.view.SetPolygonMode(true);
    t.Press(10, 10);
    t.Move(50, 10, 0);
    t.Press(50, 10);
    t.host.capture = false;
    t.view.OnCaptureLost();
    EXPECT_FALSE(t.host.timer);
    EXPECT_EQ(t.view.m_Polygon.size(), 2u);
    t.Move(50, 50, 0);
    t.Press(50, 50);
    EXPECT_EQ(t.view.m_Polygon.size(), 3u);
    EXPECT_TRUE(t.host.capture);
    EXPECT_TRUE(t.host.timer);
}

TEST(ViewToolsMend, TheMeasureLineGoesWhenTheMeasureToolWasTheLastTool)
{
    // Two presses complete a measure line (state 3). Turning the hand on keeps it, while turning
    // the rectangle tool on clears it to state 1 and inverts it away. In the second half the hand
    // comes between the measure line and the polygon tool, and the line is still cleared.
    Tools t(200, 100, 400, 300);
    t.view.SetMeasureMode(true);
    t.Press(10, 10);
    t.Move(60, 40, 0);
    t.Press(60, 40);
    ASSERT_EQ(t.view.m_nMeasureState, 3);
    t.view.SetPanMode(true);
    EXPECT_EQ(t.view.m_nMeasureState, 3);  // stays visible while the hand is on
    t.view.SetRectSelectMode(true);
    EXPECT_EQ(t.view.m_nMeasureState, 1);
    EXPECT_TRUE(t.host.flipped.empty());
    t.view.SetRectSelectMode(false);
    t.view.SetMeasureMode(true);
    t.Press(10, 10);
    t.Move(60, 40, 0);
    t.Press(60, 40);
    t.view.SetPanMode(true);
    t.view.SetPolygonMode(true);
    EXPECT_EQ(t.view.m_nMeasureState, 1);
    EXPECT_TRUE(t.host.flipped.empty());
}

TEST(ViewToolsMend, TheClickFilterTakesTenMillisecondsAfterTheActivationOnASteadyClock)
{
    struct Case {
        std::int64_t after;
        bool ignored;
    } cases[] = {{0, true}, {10, true}, {11, false}, {-1, false}, {1000, false}};
    // The view is activated at now = 5000999 and the press comes c.after milliseconds later.
    // Presses 0 or 10 ms later are ignored and leave state 1; 11 ms, a clock reading 1 ms before
    // activation, and 1000 ms are taken.
    for (const Case& c : cases) {
        Tools t(200, 100, 400, 300);
        t.view.SetRectSelectMode(true);
        t.host.now = 5000999;  // the end of a whole second: the old "same second" test missed 10 ms after
        t.view.OnActivateView(true, &t.view, nullptr);
        t.host.now += c.after;
        t.Press(10, 10);
        EXPECT_EQ(t.view.m_nSelRectState == 1, c.ignored) << c.after;
    }
}

// ---------------------------------------------------------------------------------------------------
// Hand

TEST(ViewHand, DragsANonFittingImageAndDoesNothingOnAFittingOne)
{
    // 2000x2000 does not fit in 400x300. The hand waits in state 2 with the open hand, and a press
    // grabs in state 3. Dragging by (-40, -30) scrolls by (40, 30), and the release returns to
    // state 2 and frees capture.
    Tools big(2000, 2000, 400, 300);
    big.host.cursor = POINT{100, 100};
    big.view.SetPanMode(true);
    EXPECT_EQ(big.view.m_nPanState, 2);
    EXPECT_EQ(big.host.cursorShape, VIEW_CURSOR_OPEN_HAND);
    big.Press(100, 100);
    EXPECT_EQ(big.view.m_nPanState, 3);
    EXPECT_EQ(big.host.cursorShape, VIEW_CURSOR_GRAB);
    big.Move(60, 70);
    EXPECT_EQ(big.view.m_ptScroll.x, 40);
    EXPECT_EQ(big.view.m_ptScroll.y, 30);
    big.Release(60, 70);
    EXPECT_EQ(big.view.m_nPanState, 2);
    EXPECT_FALSE(big.host.capture);

    // A 100x100 image fits, so the view leaves the cursor alone and a press keeps state 1 without
    // capture.
    Tools small(100, 100, 400, 300);
    small.host.cursor = POINT{50, 50};
    small.view.SetPanMode(true);
    EXPECT_FALSE(small.view.OnSetCursor());
    small.Press(50, 50);
    EXPECT_EQ(small.view.m_nPanState, 1);
    EXPECT_FALSE(small.host.capture);
}

// ---------------------------------------------------------------------------------------------------
// Polygon and measure line

TEST(ViewPolygon, AClickedTriangleClosedOnItsFirstVertexGivesFourPointsAndOneReport)
{
    Tools t(200, 100, 400, 300);
    t.view.SetPolygonMode(true);
    const POINT vertices[] = {{10, 10}, {80, 10}, {40, 60}};
    // Each vertex is hovered, then pressed.
    for (const POINT& v : vertices) {
        t.Move(v.x, v.y, 0);
        t.Press(v.x, v.y);
    }
    // Pressing while the first vertex is marked closes the polygon. The fourth point repeats the
    // first, one report is sent, and capture is released.
    t.Move(11, 12, 0);  // within the marker around the first vertex
    EXPECT_TRUE(t.view.m_bFirstVertexMarked);
    t.Press(11, 12);
    ASSERT_EQ(t.view.m_Polygon.size(), 4u);
    EXPECT_EQ(t.view.m_Polygon[3], t.view.m_Polygon[0]);
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_POLYGONCLOSED), 1);
    EXPECT_TRUE(t.view.HasClosedPolygon());
    EXPECT_FALSE(t.host.capture);
    t.view.OnKeyDown(CImageView::KEY_ESCAPE);
    EXPECT_TRUE(t.host.flipped.empty());
}

TEST(ViewPolygon, FreehandStrokesClosedByEnterKeepOnlyTheCorners)
{
    Tools t(300, 300, 400, 300);
    t.view.SetPolygonMode(true);
    // Pressing and moving with the button held records every pointer position. Enter closes the
    // stroke, and simplification keeps only the four corners and the closing repeat of the first
    // point, despite the one-pixel jitter along the bottom.
    t.Press(10, 10);
    for (int x = 11; x <= 100; ++x) t.Move(x, 10);            // along the top
    for (int y = 11; y <= 100; ++y) t.Move(100, y);           // down the right side
    for (int x = 99; x >= 10; --x) t.Move(x, 100 - (x % 2));  // back along the bottom, jittering by 1
    t.view.OnKeyDown(CImageView::KEY_RETURN);
    const std::vector<C2DPoint> expected = {{10, 10}, {100, 10}, {100, 100}, {10, 100}, {10, 10}};
    ASSERT_EQ(t.view.m_Polygon.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(t.view.m_Polygon[i], expected[i]) << i;
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_POLYGONCLOSED), 1);
}

TEST(ViewPolygon, BackspaceRemovesTheLastVertexAndPutsThePointerOnThePreviousOne)
{
    Tools t(200, 100, 400, 300);
    // The window starts at screen (500, 400). After Backspace removes (50, 50), the pointer is
    // warped to the previous vertex (50, 10), which is screen (550, 410).
    t.host.origin = POINT{500, 400};
    t.view.SetPolygonMode(true);
    t.Press(10, 10);
    t.Move(50, 10, 0);
    t.Press(50, 10);
    t.Move(50, 50, 0);
    t.Press(50, 50);
    t.view.OnKeyDown(CImageView::KEY_BACK);
    EXPECT_EQ(t.view.m_Polygon.size(), 2u);
    ASSERT_EQ(t.host.warps.size(), 1u);
    EXPECT_EQ(t.host.warps[0].x, 550);
    EXPECT_EQ(t.host.warps[0].y, 410);
    t.view.OnKeyDown(CImageView::KEY_ESCAPE);
    EXPECT_TRUE(t.host.flipped.empty());
    EXPECT_FALSE(t.host.capture);
}

TEST(ViewMeasure, TwoPressesMeasureAThirdStartsAgain)
{
    // The first press fixes the start. A second press on the same point is ignored (state 2), and
    // hovering moves the free end. The press at (70, 40) finishes the line with one report and
    // releases capture, and a further press starts a new line from that point.
    Tools t(200, 100, 400, 300);
    t.view.SetMeasureMode(true);
    t.Press(10, 10);
    t.Press(10, 10);  // on the first point: nothing
    EXPECT_EQ(t.view.m_nMeasureState, 2);
    t.Move(70, 40, 0);
    EXPECT_EQ(t.view.m_MeasureLine[1], C2DPoint(70, 40));
    t.Press(70, 40);
    EXPECT_EQ(t.view.m_nMeasureState, 3);
    EXPECT_EQ(t.recorder.Count(WM_IMAGEVIEW_MEASURED), 1);
    EXPECT_FALSE(t.host.capture);
    t.Press(20, 30);
    EXPECT_EQ(t.view.m_nMeasureState, 2);
    EXPECT_EQ(t.view.m_MeasureLine[0], C2DPoint(20, 30));
    t.view.OnKeyDown(CImageView::KEY_ESCAPE);
    EXPECT_TRUE(t.host.flipped.empty());
}

// ---------------------------------------------------------------------------------------------------
// Brush

TEST(ViewBrush, SizesStepByTwoWithinTheLimitsAndTheOutlineFollows)
{
    // Brush mode draws its own outline and hides the system cursor. A size of 24 is refused, and
    // twenty wheel notches up leave the size at 51.
    Tools t(200, 100, 400, 300);
    t.host.cursor = POINT{50, 50};
    t.view.SetBrushMode(true);
    EXPECT_TRUE(t.view.m_bBrushOutlineShown);
    EXPECT_FALSE(t.host.systemCursorShown);
    EXPECT_FALSE(t.view.SetBrushSize(24));
    for (int i = 0; i < 20; ++i) t.view.OnMouseWheel(120, POINT{50, 50});
    EXPECT_EQ(t.view.m_nBrushSize, 51);
    t.host.cursor = POINT{60, 55};
    // OnSetCursor reports that it handled the cursor while the brush is on over the image.
    EXPECT_TRUE(t.view.OnSetCursor());
    t.Press(60, 55);
    EXPECT_EQ(t.recorder.messages.back().id, unsigned(WM_IMAGEVIEW_BRUSHDOWN));
    EXPECT_EQ(t.recorder.messages.back().wParam, 6000u);
    t.Release(60, 55);
    // Leaving the view restores the system cursor and inverts the outline away.
    t.view.OnMouseLeave();
    EXPECT_TRUE(t.host.systemCursorShown);
    EXPECT_TRUE(t.host.flipped.empty());
}

// ---------------------------------------------------------------------------------------------------
// Simplification

TEST(ViewSimplify, SegmentDistances)
{
    // When the perpendicular foot falls within the segment, the distance is perpendicular: (5, 3)
    // gives 3. Otherwise it is to the nearer end: (-4, 3) and (13, 4) are each a 3-4-5 triangle
    // from an end.
    const C2DSegment s{0, 0, 10, 0};
    EXPECT_DOUBLE_EQ(s.DistanceTo(C2DPoint(5, 3)), 3);
    EXPECT_DOUBLE_EQ(s.DistanceTo(C2DPoint(-4, 3)), 5);
    EXPECT_DOUBLE_EQ(s.DistanceTo(C2DPoint(13, 4)), 5);
    // A zero-length segment has direction (0, 0), and its distance is to its single point: (4, 5)
    // - (1, 1) = (3, 4), giving 5.
    const C2DSegment zero{1, 1, 1, 1};
    EXPECT_EQ(zero.GetDirection(), C2DPoint(0, 0));
    EXPECT_DOUBLE_EQ(zero.DistanceTo(C2DPoint(4, 5)), 5);
    const C2DSegment diagonal{0, 0, 10, 10};
    // (10, 0) lies in the diagonal's bounding box, and its perpendicular distance is sqrt(50).
    EXPECT_TRUE(diagonal.IsInBox(C2DPoint(10, 0)));
    EXPECT_DOUBLE_EQ(diagonal.DistanceTo(C2DPoint(10, 0)), std::sqrt(50.0));
}

TEST(ViewSimplify, KeepsThePointsBeyondTheTolerance)
{
    using P = std::vector<C2DPoint>;
    struct Case {
        P in, out;
    } cases[] = {
        {{{0, 0}, {5, 0.5}, {10, 0}}, {{0, 0}, {10, 0}}},
        {{{0, 0}, {5, 2}, {10, 0}}, {{0, 0}, {5, 2}, {10, 0}}},
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}},
        {{{0, 0}, {5, 0}, {10, 0}, {5, 0}, {0, 0}}, {{0, 0}, {10, 0}, {0, 0}}},
        {{{3, 4}}, {{3, 4}}},
        {{{3, 4}, {5, 6}}, {{3, 4}, {5, 6}}},
        {{}, {}},
    };
    // Tolerance 1.0: a bump of 0.5 is dropped, while one of 2 and the square's corners are kept.
    // In the back-and-forth line, (10, 0) lies 10 from the zero-length chord between its equal
    // ends and stays. Up to two points and an empty input come back unchanged. out starts with a
    // point of its own, so the size check fails if results are appended rather than replacing it.
    for (const Case& c : cases) {
        C2DPolyline in, out;
        in.assign(c.in.begin(), c.in.end());
        out.push_back(C2DPoint(99, 99));
        CImageView::SimplifyPolyline(in, 1.0, out);
        ASSERT_EQ(out.size(), c.out.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.out[i]);
    }
}

// ---------------------------------------------------------------------------------------------------
// Selection dialog model

TEST(SelRectDialog, TypedNumbersAreClampedAndKeepTheTypedSize)
{
    // Image 1000x800, rectangle 100..199 by 100..149. Right 2000 clamps to 999, giving width 900.
    // Width 950 keeps the right edge and moves left to 999 - 950 + 1 = 50. Height 0 becomes 1. "x"
    // reads as 0. Right 5 gives width 6. The overlong numbers saturate and clamp to 799 and 0.
    CSelRectDlgModel m;
    m.SetImageSize(1000, 800);
    m.SetRect(100, 100, 199, 149);
    struct Step {
        int edit;
        const char* text;
        RECT expected;
        std::int32_t width, height;
    } steps[] = {
        {IDC_SEL_RIGHT, "2000", {100, 100, 999, 149}, 900, 50},
        {IDC_SEL_WIDTH, "950", {50, 100, 999, 149}, 950, 50},
        {IDC_SEL_HEIGHT, "0", {50, 100, 999, 100}, 950, 1},
        {IDC_SEL_LEFT, "x", {0, 100, 999, 100}, 1000, 1},
        {IDC_SEL_BOTTOM, "", {0, 100, 999, 100}, 1000, 1},
        {IDC_SEL_RIGHT, "5", {0, 100, 5, 100}, 6, 1},
        {IDC_SEL_BOTTOM, "99999999999999999999", {0, 100, 5, 799}, 6, 700},
        {IDC_SEL_TOP, "-99999999999999999999", {0, 0, 5, 799}, 6, 800},
    };
    for (const Step& s : steps) {
        m.OnEditUpdate(s.edit, s.text);
        EXPECT_TRUE(SameRect(m.m_rcLast, s.expected)) << s.text;
        EXPECT_EQ(m.m_nWidth, s.width) << s.text;
        EXPECT_EQ(m.m_nHeight, s.height) << s.text;
    }
    // The edit shows the clamped height. Feeding that same text back returns false, so the
    // dialog's own echo triggers no update.
    EXPECT_EQ(m.EditText(IDC_SEL_HEIGHT), "800");
    EXPECT_EQ(m.LabelText(IDC_SEL_LEFTBOTTOM), "(0, 799)");
    // The echo of a number the dialog wrote changes nothing.
    EXPECT_FALSE(m.OnEditUpdate(IDC_SEL_HEIGHT, "800"));
}

// Which keystroke's text is taken at once: a number within the edit's range, or one no more digits could
// bring into it; a number that more digits could still make valid, and text that is not a number, wait.
TEST(SelRectDialog, AKeystrokeIsTakenAtOnceUnlessMoreDigitsCouldStillMakeItValid)
{
    // With Left at 100, Right must fall in 100..999. "2" and "25" could grow into 2xx and wait.
    // "250" is valid and "2000" can only grow further past 999, so both are taken. "-2" is taken
    // at once, and so are text with a letter or a leading space or sign, as other cases show.
    CSelRectDlgModel m;
    m.SetImageSize(1000, 800);
    m.SetRect(100, 100, 199, 149);
    struct Case {
        int edit;
        const char* text;
        bool now;
    } cases[] = {
        {IDC_SEL_RIGHT, "2", false},    {IDC_SEL_RIGHT, "25", false},  {IDC_SEL_RIGHT, "250", true},
        {IDC_SEL_RIGHT, "1", false},    {IDC_SEL_RIGHT, "0", false},   {IDC_SEL_RIGHT, "+2", false},
        {IDC_SEL_RIGHT, "2000", true},  {IDC_SEL_RIGHT, "999", true},  {IDC_SEL_RIGHT, "-2", true},
        {IDC_SEL_LEFT, "50", true},     {IDC_SEL_LEFT, "0", true},     {IDC_SEL_LEFT, "-5", true},
        {IDC_SEL_LEFT, "300", true},    {IDC_SEL_LEFT, "-0", true},    {IDC_SEL_TOP, "149", true},
        {IDC_SEL_BOTTOM, "1", false},   {IDC_SEL_BOTTOM, "9", true},   {IDC_SEL_BOTTOM, "0", false},
        {IDC_SEL_WIDTH, "0", false},    {IDC_SEL_WIDTH, "5", true},    {IDC_SEL_WIDTH, "5000", true},
        {IDC_SEL_HEIGHT, "0", false},   {IDC_SEL_HEIGHT, "800", true}, {IDC_SEL_LEFT, "", false},
        {IDC_SEL_LEFT, "-", false},     {IDC_SEL_LEFT, "x", false},    {IDC_SEL_RIGHT, "25a", false},
        {IDC_SEL_RIGHT, " 250", false}, {IDC_SEL_WIDTH, "+", false},
    };
    for (const Case& c : cases) EXPECT_EQ(m.TakesTypedText(c.edit, c.text), c.now) << c.edit << " \"" << c.text << '"';
    // Without an image no number is valid: every one is clamped at once.
    CSelRectDlgModel empty;
    // Without an image every number is taken at once and clamped.
    EXPECT_TRUE(empty.TakesTypedText(IDC_SEL_RIGHT, "2"));
}

// Typed digit by digit as the dialog takes the keystrokes: 250 in Right while Left is 100 types through and
// is taken at its last digit; 2000 is clamped at its fourth; a letter waits for the commit, which reads it as
// 0, as before.
TEST(SelRectDialog, NumbersTypedDigitByDigitAreTakenAsSoonAsTheyAreValid)
{
    CSelRectDlgModel m;
    m.SetImageSize(1000, 800);
    m.SetRect(100, 100, 199, 149);
    std::vector<RECT> pushed;
    // type checks each prefix as the keystroke would produce it and applies those taken. commit
    // applies the final text whatever TakesTypedText says.
    auto type = [&](int edit, const std::string& text) {
        for (std::size_t n = 1; n <= text.size(); ++n)
            if (m.TakesTypedText(edit, text.substr(0, n)) && m.OnEditUpdate(edit, text.substr(0, n)))
                pushed.push_back(m.m_rcLast);
    };
    auto commit = [&](int edit, const std::string& text) {
        if (m.OnEditUpdate(edit, text)) pushed.push_back(m.m_rcLast);
    };
    // "2" and "25" wait, "250" is taken: one push, width 250 - 100 + 1 = 151. Committing the same
    // text changes nothing.
    type(IDC_SEL_RIGHT, "250");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(SameRect(pushed[0], RECT{100, 100, 250, 149}));
    EXPECT_EQ(m.m_nWidth, 151);
    commit(IDC_SEL_RIGHT, "250");
    EXPECT_EQ(pushed.size(), 1u);
    pushed.clear();
    type(IDC_SEL_RIGHT, "2000");
    ASSERT_EQ(pushed.size(), 2u);  // 200, then 2000 clamped
    EXPECT_TRUE(SameRect(pushed[0], RECT{100, 100, 200, 149}));
    EXPECT_TRUE(SameRect(pushed[1], RECT{100, 100, 999, 149}));
    EXPECT_EQ(m.EditText(IDC_SEL_RIGHT), "999");
    pushed.clear();
    // "x" is never taken while typing, and the commit reads it as Left 0.
    type(IDC_SEL_LEFT, "x");
    EXPECT_TRUE(pushed.empty());
    commit(IDC_SEL_LEFT, "x");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(SameRect(pushed[0], RECT{0, 100, 999, 149}));
    EXPECT_EQ(m.m_nWidth, 1000);
    pushed.clear();
    // "0" waits and "05" sets height 5, so bottom is 100 + 5 - 1 = 104.
    type(IDC_SEL_HEIGHT, "05");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(SameRect(pushed[0], RECT{0, 100, 999, 104}));
}

TEST(SelRectDialog, ParsingSaturatesInsteadOfOverflowing)
{
    // 4294967297 is 2^32 + 1 and must saturate rather than wrap to 1. Leading spaces are skipped,
    // reading stops at the first non-digit, and no leading digits gives 0.
    EXPECT_EQ(CSelRectDlgModel::ParseLeadingNumber("4294967297"), INT32_MAX);
    EXPECT_EQ(CSelRectDlgModel::ParseLeadingNumber("-4294967297"), INT32_MIN);
    EXPECT_EQ(CSelRectDlgModel::ParseLeadingNumber("  12ab"), 12);
    EXPECT_EQ(CSelRectDlgModel::ParseLeadingNumber("ab12"), 0);
}

TEST(SelRectDialog, ALanguageSwitchRecreatesTheShownDialogInPlaceWithItsRectangle)
{
    // The 1252 library is loaded, a rectangle (10, 10)-(40, 30) is drawn and the dialog moved to
    // (700, 500). Switching to 1251 must build one new dialog at that screen position, shown and
    // holding the rectangle's right edge 40.
    Tools t(200, 100, 400, 300);
    t.view.SetResourceFolder(testsupport::BinaryDir().string());
    ASSERT_TRUE(t.view.SetLanguage(1252));
    t.view.SetRectSelectMode(true);
    t.Drag(POINT{10, 10}, POINT{40, 30});
    t.Dialog().MoveTo(POINT{700, 500});
    const int before = t.view.created;
    ASSERT_TRUE(t.view.SetLanguage(1251));
    EXPECT_EQ(t.view.created, before + 1);
    EXPECT_EQ(t.Dialog().where.x, 700);
    EXPECT_EQ(t.Dialog().where.y, 500);
    EXPECT_TRUE(t.Dialog().shown);
    EXPECT_EQ(t.Dialog().model.m_nRight, 40);
}

}  // namespace
