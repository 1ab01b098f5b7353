// Level mapping of a full AVHRR swath (2048 x 6000): the per-level-change table build and the per-pixel map.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "render/LevelMapping.h"
#include "satdata/DataFile.h"
#include "tests/support/LevelMappingFixture.h"

namespace {

constexpr int Width = 2048;
constexpr int Height = 6000;

// 10-bit counts with a sprinkling of mask codes, as a one-channel swath holds them.
class SwathDataFile : public testsupport::CMemoryDataFile {
public:
    SwathDataFile() : CMemoryDataFile(Width, Height, 1023, 0.1, -50.0)
    {
        for (int v = 0; v < 1024; ++v) m_pdCumulativePercent[v] = (v + 1) * 100.0 / 1024.0;
        const std::size_t n = static_cast<std::size_t>(Width) * Height;
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> value(0, 1023);
        std::uniform_int_distribution<int> mask(0, 99);
        for (std::size_t i = 0; i < n; ++i)
            m_pData[i] = static_cast<std::int16_t>(mask(random) == 0 ? -7 : value(random));
    }
};

struct Owner : testsupport::LEVEL_MAPPING_OWNER {
    Owner()
    {
        low = 5.0;
        high = 80.0;
        units = LEVEL_UNITS_QUANTILE;
    }
};

SwathDataFile& Swath()
{
    static SwathDataFile file;
    return file;
}

void BM_MapRasterToIndices(benchmark::State& state)
{
    Owner o;
    o.file = &Swath();
    BuildLevelLut(o.mapping);
    if (!AllocateIndexRaster(o.mapping)) state.SkipWithError("no raster");
    for (auto _ : state) {
        MapRasterToIndices(o.mapping);
        benchmark::DoNotOptimize(o.raster.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{Width} * Height);
    state.SetBytesProcessed(state.iterations() * std::int64_t{Width} * Height * 3);
}
BENCHMARK(BM_MapRasterToIndices)->Unit(benchmark::kMillisecond);

// A level change as the view makes it: rebuild the table, then re-map the existing raster.
void BM_LevelChange(benchmark::State& state)
{
    Owner o;
    o.file = &Swath();
    o.eqType = static_cast<std::int32_t>(state.range(0));
    o.units = LEVEL_UNITS_GEO;
    o.low = 1.0;
    o.high = 40.0;
    BuildLevelLut(o.mapping);
    if (!AllocateIndexRaster(o.mapping)) state.SkipWithError("no raster");
    for (auto _ : state) {
        BuildLevelLut(o.mapping);
        MapRasterToIndices(o.mapping);
        benchmark::DoNotOptimize(o.raster.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{Width} * Height);
}
BENCHMARK(BM_LevelChange)->Arg(EQ_TYPE_LINEAR)->Arg(EQ_TYPE_LOG)->Unit(benchmark::kMillisecond);

void BM_BuildLevelLut(benchmark::State& state)
{
    Owner o;
    o.file = &Swath();
    o.eqType = static_cast<std::int32_t>(state.range(0));
    o.units = LEVEL_UNITS_RAW;
    o.low = 1.0;
    o.high = 30000.0;  // a wide range: every table entry in between is interpolated
    for (auto _ : state) {
        BuildLevelLut(o.mapping);
        benchmark::DoNotOptimize(o.table.data());
    }
}
BENCHMARK(BM_BuildLevelLut)->Arg(EQ_TYPE_LINEAR)->Arg(EQ_TYPE_LOG)->Unit(benchmark::kMicrosecond);

}  // namespace
