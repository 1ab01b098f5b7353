// One step of the view's tools on a 1600 x 1000 view of a 2048 x 6000 swath, as the window shows it: the
// model's step, the outline flipped in the retained frame, and the touched strips copied to the screen.
// The overlays (coast, grid, cities) live in the retained frame and are not drawn again by a step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "imageview/ImageDoc.h"
#include "imageview/ImageView.h"
#include "imageview/RetainedFrame.h"
#include "imageview/ViewPainter.h"
#include "raster/Raster.h"
#include "tests/imageview/FakeViewHost.h"

namespace {

constexpr std::int32_t kClientWidth = 1600, kClientHeight = 1000;

// A window whose screen is a second buffer: each flip copies the touched strip there, as a present does.
class BenchHost : public FakeHost {
public:
    BenchHost() : FakeHost(kClientWidth, kClientHeight), screen(std::size_t(kClientWidth) * kClientHeight)
    {
        frame.Resize(kClientWidth, kClientHeight);
    }
    void InvertPixels(const std::vector<POINT>& pixels, std::uint32_t mask) override
    {
        const RECT t = frame.Flip(pixels, mask, RECT{0, 0, kClientWidth, kClientHeight});
        for (std::int32_t y = t.top; y < t.bottom; ++y) {
            const std::size_t row = std::size_t(y) * kClientWidth;
            std::copy(frame.Data() + row + t.left, frame.Data() + row + t.right, screen.data() + row + t.left);
        }
    }
    CRetainedFrame frame;
    std::vector<std::uint32_t> screen;
};

struct Scene {
    Scene() : image(std::make_unique<CRaster>(2048, 6000, 8, kFormatNone)), view(&host)
    {
        for (std::uint32_t i = 0; i < 256; ++i)
            image->SetPaletteColor(i, std::uint8_t(i), std::uint8_t(i / 2), std::uint8_t(255 - i));
        for (std::uint32_t y = 0; y < 6000; ++y) {
            std::uint8_t* row = image->GetRowPointer(y);
            for (std::uint32_t x = 0; x < 2048; ++x) row[x] = std::uint8_t((x ^ y) & 0xFF);
        }
        doc.AddView(&view);
        view.SetImage(image.get(), false);
        view.ScrollTo(200, 2500);
        PaintImageRegion(*image, 1.0, POINT{}, view.m_szDisplay,
                         RECT{200, 2500, 200 + kClientWidth, 2500 + kClientHeight}, 0xABABAB, host.frame.Data(),
                         kClientWidth);
        host.screen = host.frame.Pixels();
    }
    BenchHost host;
    std::unique_ptr<CRaster> image;
    CImageDoc doc;
    CImageView view;
};

void BM_RectangleDragStep(benchmark::State& state)
{
    Scene s;
    s.view.SetRectSelectMode(true);
    s.view.OnLButtonDown(POINT{100, 100}, MK_LBUTTON);
    s.view.OnMouseMove(POINT{900, 700}, MK_LBUTTON);
    int i = 0;
    for (auto _ : state) {
        ++i;
        s.view.OnMouseMove(POINT{900 + (i % 40), 700 + (i % 30)}, MK_LBUTTON);
        benchmark::DoNotOptimize(s.host.screen.data());
    }
}

void BM_FreehandStepOn5000Points(benchmark::State& state)
{
    Scene s;
    s.view.SetPolygonMode(true);
    auto spiral = [](int k) {
        const double a = k * 0.01, r = 50 + k * 0.08;
        return POINT{800 + std::int32_t(r * std::cos(a)), 500 + std::int32_t(r * 0.9 * std::sin(a))};
    };
    s.view.OnLButtonDown(spiral(0), MK_LBUTTON);
    for (int k = 1; k < 5000; ++k) s.view.OnMouseMove(spiral(k), MK_LBUTTON);
    const C2DPoint rubber = s.view.m_ptRubber;
    for (auto _ : state) {
        s.view.OnMouseMove(POINT{1500, 950}, MK_LBUTTON);
        benchmark::DoNotOptimize(s.host.screen.data());
        // Back to 5000 points for the next step, outside the timing.
        state.PauseTiming();
        s.view.DrawPolygonOutline(false);
        s.view.m_Polygon.pop_back();
        s.view.m_ptRubber = rubber;
        s.view.DrawPolygonOutline(false);
        state.ResumeTiming();
    }
    state.counters["points"] = double(s.view.m_Polygon.size());
}

}  // namespace

BENCHMARK(BM_RectangleDragStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreehandStepOn5000Points)->Unit(benchmark::kMillisecond);
