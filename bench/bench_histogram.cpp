// The levels dialog on a full AVHRR swath (2048 x 6000): the histogram picture of the whole file, of a
// 1000 x 1000 rectangle and of a 200-vertex polygon, and what one thumb move costs the model (the level,
// its text and the marker columns; the window then repaints only those columns).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "app/LevelsDlgModel.h"
#include "satdata/DataFile.h"
#include "tests/support/LevelMappingFixture.h"

namespace {

constexpr int Width = 2048;
constexpr int Height = 6000;

class SwathDataFile : public testsupport::CMemoryDataFile {
public:
    SwathDataFile() : CMemoryDataFile(Width, Height, 1023, 0.1, -50.0)
    {
        m_pnHistogram = new int[1024]();
        const std::size_t n = static_cast<std::size_t>(Width) * Height;
        std::mt19937 random(777);
        std::normal_distribution<double> value(500.0, 150.0);
        for (std::size_t i = 0; i < n; ++i) {
            const int v = std::clamp(static_cast<int>(value(random)), 0, 1023);
            m_pData[i] = static_cast<std::int16_t>(v);
            ++m_pnHistogram[v];
        }
        for (int v = 0, sum = 0; v < 1024; ++v) {
            sum += m_pnHistogram[v];
            m_pdCumulativePercent[v] = sum * 100.0 / double(n);
        }
    }
};

SwathDataFile& Swath()
{
    static SwathDataFile file;
    return file;
}

// A star-shaped polygon of 200 vertices around the swath's middle, about 1000 pixels across.
const C2DPointArr& Polygon()
{
    static const C2DPointArr polygon = [] {
        C2DPointArr p;
        for (int i = 0; i < 200; ++i) {
            const double a = i * 2 * M_PI / 200, r = i % 2 ? 500.0 : 380.0;
            p.push_back(C2DPoint{1024 + r * std::cos(a), 3000 + r * std::sin(a)});
        }
        return p;
    }();
    return polygon;
}

void BM_HistogramColumns(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const HISTOGRAM_SIZE size = CalcHistogramSize(Swath().m_nMax);
    const RECT rect{500, 2500, 1499, 3499};
    for (auto _ : state) {
        bool counted = false;
        std::vector<int> columns = BuildHistogramColumns(Swath(), mode, rect, &Polygon(), size, &counted);
        benchmark::DoNotOptimize(columns.data());
    }
}
BENCHMARK(BM_HistogramColumns)
    ->Arg(REGION_WHOLE_FILE)
    ->Arg(REGION_RECTANGLE)
    ->Arg(REGION_POLYGON)
    ->Unit(benchmark::kMillisecond);

// The whole dialog start: the picture's columns and its RGB bytes.
void BM_LevelsInit(benchmark::State& state)
{
    CLevelsDlgModel::START start;
    start.file = &Swath();
    start.units = LEVEL_UNITS_RAW;
    start.lowLevel = 100;
    start.highLevel = 900;
    for (auto _ : state) {
        CLevelsDlgModel model(start);
        benchmark::DoNotOptimize(model.Init());
        std::vector<std::uint8_t> rgb = model.PictureRgb();
        benchmark::DoNotOptimize(rgb.data());
    }
}
BENCHMARK(BM_LevelsInit)->Unit(benchmark::kMillisecond);

// One thumb move in the model, in quantile units (the costliest text).
void BM_ThumbMove(benchmark::State& state)
{
    CLevelsDlgModel::START start;
    start.file = &Swath();
    start.units = LEVEL_UNITS_QUANTILE;
    start.lowLevel = 5;
    start.highLevel = 95;
    CLevelsDlgModel model(start);
    if (!model.Init()) state.SkipWithError("no picture");
    int position = 0;
    for (auto _ : state) {
        position = (position + 7) % model.ScrollMax();
        model.ThumbMoved(false, position);
        benchmark::DoNotOptimize(model.LowText().data());
    }
}
BENCHMARK(BM_ThumbMove)->Unit(benchmark::kMicrosecond);

}  // namespace
