// Drawing on a swath-sized index canvas (2048 x 6000): 1-pixel coast-like polylines, wide grid lines,
// filled polygons and labels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/Canvas.h"

using namespace pelisk;

namespace {

constexpr int kW = 2048, kH = 6000;

// A random walk down the canvas. x moves by -6..6 and is clamped to -50..kW+50, so some points
// leave the canvas. y advances by 3 + step/3, that is 1 to 5 rows, capped at kH+50. The fixed seed
// gives the same path on every run.
std::vector<DrawPoint> Wiggle(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-6, 6);
    std::vector<DrawPoint> pts;
    int x = kW / 2, y = 0;
    for (int i = 0; i < n; ++i) {
        x = std::clamp(x + step(rng), -50, kW + 50);
        y = std::min(y + 3 + step(rng) / 3, kH + 50);
        pts.push_back({x, y});
    }
    return pts;
}

void BM_CosmeticPolyline(benchmark::State& state)
{
    CIndexCanvas c;
    c.Create(kW, kH);
    c.SetPen({true, 1, 250});
    const auto pts = Wiggle(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        c.Polyline(pts);
        benchmark::ClobberMemory();
    }
    // Items are the points of the polyline.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CosmeticPolyline)->Arg(2000)->Arg(20000);

void BM_LongLinesAcross(benchmark::State& state)
{
    CIndexCanvas c;
    c.Create(kW, kH);
    c.SetPen({true, 1, 251});
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // Every line starts and ends far outside the canvas: for i = 0 it runs from (-100000,
            // -5000) to (102048, 11000), so most of each line lies off the canvas.
            c.MoveTo(-100000 + i * 37, -5000);
            c.LineTo(kW + 100000 - i * 53, kH + 5000);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_LongLinesAcross);

void BM_WidePolyline(benchmark::State& state)
{
    CIndexCanvas c;
    c.Create(kW, kH);
    c.SetPen({true, static_cast<int>(state.range(0)), 252});
    const auto pts = Wiggle(2000, 2);
    for (auto _ : state) {
        c.Polyline(pts);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WidePolyline)->Arg(2)->Arg(5);

void BM_FilledPolygon(benchmark::State& state)
{
    CIndexCanvas c;
    c.Create(kW, kH);
    c.SetPen({true, 1, 253});
    c.SetBrush({true, 254});
    std::vector<DrawPoint> star;
    const int n = static_cast<int>(state.range(0));
    for (int k = 0; k < n; ++k) {
        const double a = k * 2 * 3.141592653589793 / n;
        // Points alternate between radius 0.2 and 0.45 of kW (409.6 and 921.6 pixels), and y is
        // stretched by 2.9 to fill the tall canvas, giving a star of n/2 points.
        const double r = (k % 2 ? 0.45 : 0.2) * kW;
        star.push_back({static_cast<int>(kW / 2 + r * std::cos(a)), static_cast<int>(kH / 2 + r * 2.9 * std::sin(a))});
    }
    for (auto _ : state) {
        c.Polygon(star);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FilledPolygon)->Arg(10)->Arg(1000);

void BM_Labels(benchmark::State& state)
{
    CIndexCanvas c;
    c.Create(kW, kH);
    c.SetFont({"Arial Cyr", 36});
    c.SetTextColor(240);
    c.SetBkColor(248);
    for (auto _ : state) {
        // Twenty labels 290 rows apart, from y 0 to 5510.
        for (int i = 0; i < 20; ++i) c.TextOut(10, i * 290, "-10.5\xC2\xB0");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_Labels);

}  // namespace
