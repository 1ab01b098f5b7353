/*
 * Checks CImageView headlessly through Fixture. It covers zoom steps and their ends, fitting, and
 * the conversions between client, display and image coordinates. It also covers scroll bar layout
 * and clamping, placement of small images, cursor reports, update hints, document opening, and the
 * paint plan and painter. Most tests build a Fixture, act on the view, then read the view's public
 * members, FakeHost's recorded calls and Recorder's reports. Expected numbers are worked by hand
 * from zoom, scroll and offset; many tests run a table of cases through the same steps.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "imageview/ImageDoc.h"
#include "imageview/ImageView.h"
#include "imageview/ViewPainter.h"
#include "raster/Raster.h"
#include "tests/imageview/FakeViewHost.h"

namespace {

TEST(ImageViewZoom, StepsFollowTheTable)
{
    // The step functions are checked on a bare view, with no host or image.
    CImageView view;
    struct Case {
        double from, up, down;
    } cases[] = {
        {1.0, 2, 0.75}, {0.9, 1, 0.75},      {0.06, 0.075, 0.05}, {13, 15, 12}, {1.5, 2, 1},
        {25, 25, 20},   {0.05, 0.075, 0.05}, {0.04, 0.05, 0.04},  {30, 30, 25}, {0.33, 0.5, 0.25},
    };
    // From an entry of the table each step goes to the neighbour, and from between entries to the
    // nearest entry that way: 0.9 goes up to 1 and down to 0.75. At or beyond the ends a step
    // stays put or moves inward: 30 goes up to 30 and down to 25.
    for (const Case& c : cases) {
        EXPECT_EQ(view.NextZoomUp(c.from), c.up) << c.from;
        EXPECT_EQ(view.NextZoomDown(c.from), c.down) << c.from;
    }
}

TEST(ImageViewZoom, ZoomInAndOutStopAtTheEnds)
{
    Fixture f(100, 100, 400, 300);
    // 25 is the largest step, so ZoomIn changes nothing and must send no zoom report.
    f.view.SetZoom(25, 50, 50);
    f.recorder.messages.clear();
    f.view.ZoomIn();
    EXPECT_EQ(f.view.m_dZoom, 25);
    EXPECT_EQ(f.recorder.Count(WM_IMAGEVIEW_ZOOMCHANGED), 0);
    f.view.SetZoom(0.05, 50, 50);
    f.view.ZoomOut();
    EXPECT_EQ(f.view.m_dZoom, 0.05);
    // 0.04 lies below the smallest step; ZoomIn brings it to 0.05.
    f.view.SetZoom(0.04, 50, 50);
    f.view.ZoomIn();
    EXPECT_EQ(f.view.m_dZoom, 0.05);
}

TEST(ImageViewZoom, FitTakesTheSmallerRatioWholeAboveOneAndClamped)
{
    struct Case {
        std::uint32_t w, h, bits;
        double expected;
    } cases[] = {
        {1000, 800, 8, 0.5},
        {100, 50, 8, 5},
        {10, 10, 8, 25},
        {10000, 10000, 1, 0.05},
    };
    // Window 500x400. 1000x800 gives min(0.5, 0.5). 100x50 gives min(5, 8) = 5. 10x10 gives
    // min(50, 40) = 40, clamped to 25. 10000x10000 gives 0.04, raised to 0.05.
    for (const Case& c : cases) {
        Fixture f(c.w, c.h, 500, 400, true, c.bits);
        f.view.ZoomToFit();
        EXPECT_EQ(f.view.m_dZoom, c.expected) << c.w << "x" << c.h;
    }
}

TEST(ImageViewZoom, FitIgnoresTheScrollBarsItsOwnZoomMadeNecessary)
{
    // At zoom 1 both bars are shown; the fit must use the full window as if they were not.
    Fixture f(1000, 800, 500, 400);
    // Against the 483x383 left between both bars the ratio would be 0.47875 instead of 0.5.
    ASSERT_TRUE(f.host.hShown && f.host.vShown);
    f.view.ZoomToFit();
    EXPECT_EQ(f.view.m_dZoom, 0.5);
    EXPECT_FALSE(f.host.hShown);
    EXPECT_FALSE(f.host.vShown);
}

TEST(ImageViewZoom, SetZoomWithTheSameZoomAndCentreDoesNothing)
{
    Fixture f(1000, 1000, 400, 300);
    // The image position at the view centre, so SetZoom is asked for the state the view already
    // has.
    const C2DPoint centre = f.view.DisplayToImagePos(f.view.GetViewCentre());
    f.view.SetZoom(1.0, centre.x, centre.y);
    EXPECT_TRUE(f.recorder.messages.empty());
    EXPECT_EQ(f.host.wholeInvalidations, 0);
}

TEST(ImageViewZoom, WheelZoomKeepsThePositionUnderTheCursor)
{
    Fixture f(2000, 2000, 640, 480);
    f.view.ScrollTo(300, 200);
    const POINT cursor{123, 321};
    const C2DPoint before = f.view.ClientToImagePos(cursor);
    // One notch of 120 moves one table step, 1 to 2, and -120 returns to 1. The 1.0 tolerance
    // allows for the scroll landing on whole pixels.
    f.view.OnMouseWheel(120, cursor);
    EXPECT_EQ(f.view.m_dZoom, 2);
    const C2DPoint after = f.view.ClientToImagePos(cursor);
    EXPECT_NEAR(after.x, before.x, 1.0);
    EXPECT_NEAR(after.y, before.y, 1.0);
    f.view.OnMouseWheel(-120, cursor);
    EXPECT_EQ(f.view.m_dZoom, 1);
    const C2DPoint back = f.view.ClientToImagePos(cursor);
    EXPECT_NEAR(back.x, before.x, 1.0);
    EXPECT_NEAR(back.y, before.y, 1.0);
}

TEST(ImageViewZoom, ZoomReportCarriesTheDoubleBitExactly)
{
    std::uint32_t low = 1, high = 1;
    // Both outputs start at 1, so a half left unwritten would show. 0.75 is 0x3FE8000000000000 as
    // an IEEE 754 double, so its low half is 0.
    DoubleToHalves(0.75, low, high);
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0x3FE80000u);
    EXPECT_EQ(DoubleFromHalves(low, high), 0.75);
    // Values with long mantissas and a tiny one must come back bit for bit, not rounded.
    for (double z : {0.33, 0.075, 7.5, 1e-300}) {
        DoubleToHalves(z, low, high);
        EXPECT_EQ(DoubleFromHalves(low, high), z);
    }

    Fixture f(100, 100, 400, 300);
    f.view.ZoomIn();
    ASSERT_EQ(f.recorder.Count(WM_IMAGEVIEW_ZOOMCHANGED), 1);
    // The zoom report carries the low half in wParam and the high half in lParam.
    for (const auto& m : f.recorder.messages) {
        if (m.id == WM_IMAGEVIEW_ZOOMCHANGED) {
            EXPECT_EQ(DoubleFromHalves(std::uint32_t(m.wParam), std::uint32_t(m.lParam)), 2.0);
        }
    }
}

TEST(ImageViewConversions, RulesAtSeveralZoomsWithScrollAndOffset)
{
    // At zoom 3 with scroll (90, 75), client (10, 20) becomes display (100, 95). DisplayToPixel
    // truncates display / zoom: 100 / 3 gives 33 and 95 / 3 gives 31. A pixel centre adds
    // trunc(zoom / 2) to zoom times the pixel, so pixel 10 gives 30 + 1.
    Fixture f(1000, 1000, 300, 200);
    f.view.SetZoom(3, 100, 100);
    f.view.ScrollTo(90, 75);
    ASSERT_EQ(f.view.m_ptScroll.x, 90);
    const POINT display = f.view.ClientToDisplay(POINT{10, 20});
    EXPECT_EQ(display.x, 100);
    EXPECT_EQ(display.y, 95);
    EXPECT_EQ(f.view.DisplayToClient(display).x, 10);
    EXPECT_EQ(f.view.DisplayToPixel(POINT{100, 95}).x, 33);  // trunc(100 / 3)
    EXPECT_EQ(f.view.DisplayToPixel(POINT{100, 95}).y, 31);
    EXPECT_EQ(f.view.ImagePosToDisplay(33.9, 0.2).x, 101);       // trunc(3 * 33.9)
    EXPECT_EQ(f.view.PixelCentreToDisplay(POINT{10, 0}).x, 31);  // trunc(1) + 30
    EXPECT_EQ(f.view.ImagePosToPixel(-0.5, 2.9).x, 0);           // truncation toward zero
    EXPECT_EQ(f.view.ImagePosToPixel(-0.5, 2.9).y, 2);

    // At 7.5 the half pixel is 3.75, so pixel 2 gives 15 + 3.
    f.view.SetZoom(7.5, 100, 100);
    EXPECT_EQ(f.view.PixelCentreToDisplay(POINT{2, 3}).x, 18);  // trunc(3 + 15)
    EXPECT_EQ(f.view.PixelCentreToDisplay(POINT{2, 3}).y, 25);  // trunc(3 + 22.5)

    // Below zoom 1 a selection pixel spreads the display over the image's ends.
    f.view.SetZoom(0.5, 500, 500);
    // At 0.5 the display is 500 wide. DisplayToSelPixel scales by 999 / 499 and rounds, so display
    // 0 and 499 land on image pixels 0 and 999, and 250 on 501.
    EXPECT_EQ(f.view.DisplayToSelPixel(POINT{0, 499}).x, 0);
    EXPECT_EQ(f.view.DisplayToSelPixel(POINT{0, 499}).y, 999);
    EXPECT_EQ(f.view.DisplayToSelPixel(POINT{250, 0}).x, RoundToInt(250.0 / 499 * 999));
}

TEST(ImageViewConversions, ImageRectToDisplayCoversWholeZoomedPixels)
{
    Fixture f(100, 100, 800, 800);
    struct Case {
        double zoom;
        RECT image;
        RECT display;
    } cases[] = {
        {4, {10, 10, 11, 11}, {40, 40, 47, 47}}, {3, {2, 5, 2, 5}, {6, 15, 8, 17}},
        {1, {3, 4, 8, 9}, {3, 4, 8, 9}},         {0.5, {10, 20, 30, 40}, {5, 10, 15, 20}},
        {4, {11, 11, 10, 10}, {40, 40, 47, 47}},  // given reversed
    };
    // At zoom above 1 a pixel covers zoom display pixels ending one before the next pixel's start.
    // At zoom 4, pixels 10..11 give 40..47, and at zoom 3 a single pixel 2 gives 6..8. A reversed
    // rectangle gives the same result as the ordered one.
    for (const Case& c : cases) {
        f.view.SetZoom(c.zoom, 50, 50);
        const RECT d = f.view.ImageRectToDisplay(c.image.left, c.image.top, c.image.right, c.image.bottom);
        EXPECT_TRUE(EqualRect(d, c.display))
            << c.zoom << ": " << d.left << "," << d.top << "," << d.right << "," << d.bottom;
    }
}

TEST(ImageViewScroll, BarsRangesAndPages)
{
    struct Case {
        std::uint32_t w, h;
        bool hNeeded, vNeeded;
    } cases[] = {
        {300, 200, false, false},  // fits exactly
        {301, 100, true, false},  {100, 201, false, true},
        {290, 201, true, true},  // the vertical bar takes the room the width needed
        {1000, 1000, true, true},
    };
    // The client is 300x200 with 17-pixel bars. 290x201 needs the vertical bar for its height,
    // which leaves 283 columns, too few for 290, so the horizontal bar follows. Each bar's range
    // ends at the image size minus 1. Its page is the client extent, less the other bar when that
    // bar is shown.
    for (const Case& c : cases) {
        Fixture f(c.w, c.h, 300, 200);
        EXPECT_EQ(f.host.hShown, c.hNeeded) << c.w << "x" << c.h;
        EXPECT_EQ(f.host.vShown, c.vNeeded) << c.w << "x" << c.h;
        if (c.hNeeded) {
            EXPECT_EQ(f.host.hInfo[0], std::int32_t(c.w) - 1);
            EXPECT_EQ(f.host.hInfo[1], c.vNeeded ? 300 - FakeHost::kThickness : 300);
        }
        if (c.vNeeded) {
            EXPECT_EQ(f.host.vInfo[0], std::int32_t(c.h) - 1);
            EXPECT_EQ(f.host.vInfo[1], c.hNeeded ? 200 - FakeHost::kThickness : 200);
        }
    }
}

TEST(ImageViewScroll, ScrollingIsClampedAndReportedOnlyWhenItMoves)
{
    Fixture f(1000, 800, 500, 400);
    // Read after construction, so both bars are already taken out of the width.
    const RECT client = f.host.GetViewClientRect();
    // x is clamped to image width minus client width and the negative y to 0. Asking again for the
    // same clamped position moves nothing and must not report.
    f.view.ScrollTo(100000, -5);
    EXPECT_EQ(f.view.m_ptScroll.x, 1000 - RectWidth(client));
    EXPECT_EQ(f.view.m_ptScroll.y, 0);
    EXPECT_EQ(f.recorder.Count(WM_IMAGEVIEW_SCROLLED), 1);
    f.view.ScrollTo(100000, 0);
    EXPECT_EQ(f.recorder.Count(WM_IMAGEVIEW_SCROLLED), 1);

    // Keys scroll by the line step and report the scroll, not the cursor.
    f.recorder.messages.clear();
    // The first Down from the top scrolls exactly one vertical line step.
    f.view.OnKeyDown(CImageView::KEY_DOWN);
    EXPECT_EQ(f.view.m_ptScroll.y, f.view.GetLineStep().cy);
    EXPECT_EQ(f.recorder.Count(WM_IMAGEVIEW_SCROLLED), 1);
    EXPECT_EQ(f.recorder.Count(WM_IMAGEVIEW_CURSORINFO), 0);
}

TEST(ImageViewScroll, LineStep)
{
    // Scroll bars are disabled, so the whole 657-pixel width stays client area.
    Fixture wide(2000, 100, 640 + FakeHost::kThickness, 480, false);
    EXPECT_EQ(wide.view.GetLineStep().cx, 6);  // min(200, 6)
    Fixture tiny(15, 15, 640, 480, false);
    EXPECT_EQ(tiny.view.GetLineStep().cx, 1);
    EXPECT_EQ(tiny.view.GetLineStep().cy, 1);
    // A view without an image has a zero line step.
    CImageView none;
    EXPECT_EQ(none.GetLineStep().cx, 0);
}

TEST(ImageViewPlacement, SmallImagesFollowTheAlignment)
{
    struct Case {
        int align;
        POINT offset;
    } cases[] = {
        {CImageView::ALIGN_CENTER, {101, 50}},  // odd difference: the extra pixel goes right
        {CImageView::ALIGN_TOP, {101, 0}},        {CImageView::ALIGN_BOTTOM, {101, 100}},
        {CImageView::ALIGN_LEFT, {0, 50}},        {CImageView::ALIGN_RIGHT, {203, 50}},
        {CImageView::ALIGN_TOPLEFT, {0, 0}},      {CImageView::ALIGN_TOPRIGHT, {203, 0}},
        {CImageView::ALIGN_BOTTOMLEFT, {0, 100}}, {CImageView::ALIGN_BOTTOMRIGHT, {203, 100}},
    };
    // A 97x100 image in 300x200 leaves 203 columns and 100 rows free. Centring gives 101 on the
    // left and 50 on top, and right or bottom alignment uses the whole gap.
    for (const Case& c : cases) {
        Fixture f(97, 100, 300, 200);
        f.view.SetImageAlignment(c.align);
        const POINT o = f.view.GetImageOffset();
        EXPECT_EQ(o.x, c.offset.x) << c.align;
        EXPECT_EQ(o.y, c.offset.y) << c.align;
        // The image fits, so no bar appears and the scroll stays at 0.
        EXPECT_FALSE(f.host.hShown);
        EXPECT_EQ(f.view.m_ptScroll.x, 0);
    }
}

TEST(ImageViewCursor, BackgroundBesideACentredImageReportsOnlyClientCoordinates)
{
    // A 100x100 image centred in 300x200 sits at offset (100, 50), so (10, 10) is background.
    // There the display and image fields are -1 and only client coordinates are reported.
    Fixture f(100, 100, 300, 200);
    f.view.SetImageAlignment(CImageView::ALIGN_CENTER);
    f.recorder.messages.clear();
    f.view.OnMouseMove(POINT{10, 10});
    ASSERT_EQ(f.recorder.Count(WM_IMAGEVIEW_CURSORINFO), 1);
    // The report's wParam points at a ViewCursorInfo. The test keeps reading through this one
    // pointer after later moves, so the view must refill the same structure.
    const auto* info = reinterpret_cast<const ViewCursorInfo*>(f.recorder.messages.back().wParam);
    EXPECT_EQ(info->view, &f.view);
    EXPECT_EQ(info->clientX, 10);
    EXPECT_EQ(info->displayX, -1);
    EXPECT_EQ(info->imageX, -1);

    f.view.OnMouseMove(POINT{110, 60});  // over pixel (10, 10) of the image at offset (100, 50)
    EXPECT_EQ(info->displayX, 10);
    EXPECT_EQ(info->imageY, 10);

    // With capture held, a point left of the client gives -1 client coordinates too. OnMouseLeave
    // then clears the image coordinates.
    f.host.capture = true;
    f.view.OnMouseMove(POINT{-5, 60});
    EXPECT_EQ(info->clientX, -1);
    EXPECT_EQ(info->clientY, -1);
    f.view.OnMouseLeave();
    EXPECT_EQ(info->imageX, -1);
}

TEST(ImageViewHints, RedrawRectCoversTheZoomedPixels)
{
    Fixture f(100, 100, 800, 800);
    // At zoom 4 and scroll 0 the hinted image rectangle starts at display 40 = 4 * 10. It must be
    // invalidated as one area 8 by 8, two zoomed pixels each way.
    f.view.SetZoom(4, 50, 50);
    f.view.ScrollTo(0, 0);
    f.host.invalidated.clear();
    const RECT r{10, 10, 12, 12};
    f.view.OnUpdate(CImageView::HINT_REDRAW_RECT, &r);
    ASSERT_EQ(f.host.invalidated.size(), 1u);
    const RECT area = f.host.invalidated[0];
    EXPECT_EQ(area.left, 40);
    EXPECT_EQ(RectWidth(area), 8);
    EXPECT_EQ(RectHeight(area), 8);
}

TEST(ImageViewHints, SetImageReturnsToZoomOneAndDropsSelections)
{
    Fixture f(500, 500, 200, 200);
    f.view.SetZoom(3, 100, 100);
    // Tool and selection state are written directly, standing for a finished rectangle selection
    // before the image changes.
    f.view.m_nLastTool = CImageView::TOOL_RECT;
    f.view.m_nSelRectState = 4;
    f.view.m_rcSelImage = RECT{1, 2, 3, 4};
    auto other = MakeImage(50, 60);
    f.doc.m_pCurImage = other.get();
    f.recorder.messages.clear();
    // The set-image hint makes the view take the document's m_pCurImage.
    f.doc.UpdateAllViews(nullptr, CImageView::HINT_SET_IMAGE | CImageView::HINT_REDRAW, nullptr);
    EXPECT_EQ(f.view.m_pImage, other.get());
    EXPECT_EQ(f.view.m_dZoom, 1.0);
    EXPECT_EQ(f.view.m_ptScroll.x, 0);
    // State 1 is the value an empty click leaves in the rectangle tests.
    EXPECT_EQ(f.view.m_nSelRectState, 1);
    EXPECT_TRUE(EqualRect(f.view.m_rcSelImage, RECT{}));
    EXPECT_EQ(f.recorder.Count(WM_IMAGEVIEW_ZOOMCHANGED), 1);

    // Misuse leaves the view unchanged and says so.
    EXPECT_EQ(f.view.SetImage(nullptr, true), other.get());
    EXPECT_EQ(f.view.SetImage(f.image.get(), true), other.get());
    EXPECT_EQ(f.host.messages.size(), 2u);
    EXPECT_EQ(f.view.m_pImage, other.get());
}

TEST(ImageDocBase, OpenFailsWithoutACurrentImageOrOnAFileThatIsNoImage)
{
    // Without a current image the open fails; with one, a file that does not exist still fails.
    CImageDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument("/nonexistent/file.bmp"));
    CRaster image;
    doc.m_pCurImage = &image;
    EXPECT_FALSE(doc.OnOpenDocument("/nonexistent/file.bmp"));
    EXPECT_EQ(CImageDoc::s_nOpenFilterIndex, 1);
    // OnFileOpenChosen keeps the chosen filter in a static. It is put back to 1 at the end so it
    // does not leak into other tests.
    doc.OnFileOpenChosen("/nonexistent/file.png", 8);
    EXPECT_EQ(CImageDoc::s_nOpenFilterIndex, 8);
    CImageDoc::s_nOpenFilterIndex = 1;
}

TEST(ImageViewPaint, PlanWidensToWholeZoomedPixels)
{
    Fixture f(100, 100, 200, 200);
    // At zoom 3 the region is widened to pixel bounds: left 4 falls in pixel 1, which starts at 3,
    // and right 10 needs pixel 3, which ends at 12. The same for y gives 6..12, and the source is
    // pixels 1..4 by 2..4.
    f.view.SetZoom(3, 0, 0);
    f.view.ScrollTo(0, 0);
    const VIEW_PAINT_PLAN plan = f.view.PlanPaint(RECT{4, 7, 10, 11});
    ASSERT_TRUE(plan.hasImage);
    EXPECT_TRUE(EqualRect(plan.visible, RECT{3, 6, 12, 12}));
    EXPECT_TRUE(EqualRect(plan.source, RECT{1, 2, 4, 4}));
}

TEST(ImageViewPaint, BackgroundBandsSurroundACentredImage)
{
    // A 100x50 image centred in 300x200 leaves four bands around it. Their areas plus the image's
    // must add up to the whole client area.
    Fixture f(100, 50, 300, 200);
    f.view.SetImageAlignment(CImageView::ALIGN_CENTER);
    const VIEW_PAINT_PLAN plan = f.view.PlanPaint(f.host.GetViewClientRect());
    ASSERT_EQ(plan.background.size(), 4u);
    long covered = 100L * 50;
    for (const RECT& band : plan.background) covered += long(RectWidth(band)) * RectHeight(band);
    EXPECT_EQ(covered, 300L * 200);
}

TEST(ImageViewPaint, EveryScreenPixelShowsTheImagePixelTheConversionsPutUnderIt)
{
    auto image = MakeImage(37, 23);
    for (std::int32_t y = 0; y < 23; ++y)
        for (std::int32_t x = 0; x < 37; ++x) image->SetPixelIndex(x, y, std::uint8_t((x * 7 + y * 13) & 0xFF));
    for (double zoom : {0.33, 1.0, 3.0, 7.5}) {
        // Display size is truncated: 37 * 0.33 gives 12.
        const SIZE display{std::int32_t(zoom * 37), std::int32_t(zoom * 23)};
        const POINT offset{5, 3};
        const RECT target{0, 0, display.cx + 10, display.cy + 8};
        std::vector<std::uint32_t> pixels(std::size_t(RectWidth(target)) * RectHeight(target));
        PaintImageRegion(*image, zoom, offset, display, target, 0xABCDEF, pixels.data(), RectWidth(target));
        for (std::int32_t y = 0; y < RectHeight(target); ++y)
            for (std::int32_t x = 0; x < RectWidth(target); ++x) {
                const std::int32_t dx = x - offset.x, dy = y - offset.y;
                std::uint32_t expected = 0xABCDEF;
                if (dx >= 0 && dy >= 0 && dx < display.cx && dy < display.cy) {
                    // Each display pixel shows image column trunc(dx / zoom). Rows are counted
                    // from the bottom of the raster, hence 22 - iy. Everything outside the display
                    // rectangle must be the background colour.
                    const std::int32_t ix = std::int32_t(dx / zoom), iy = std::int32_t(dy / zoom);
                    expected = image->GetPaletteColor(image->GetPixelIndex(ix, 22 - iy)) & 0xFFFFFF;
                }
                ASSERT_EQ(pixels[std::size_t(y) * RectWidth(target) + x], expected) << zoom << " at " << x << "," << y;
            }
    }
}

}  // namespace
