// The AIRS granule beside a wind-angle product (about 110 MB): load time from a file in the page cache and
// the peak memory of a process that loads one (peak_rss_mb, against a process that does not: base_rss_mb).
// The hidden functions' histogram file: 10,000 classes over a 2048 x 6000 file, counted and written.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include "app/AirsGranule.h"
#include "app/HistogramFile.h"
#include "tests/support/LevelMappingFixture.h"

namespace {

namespace fs = std::filesystem;

// A granule of random bytes, written once and removed at exit.
struct GRANULE_FILE {
    std::string path;
    ~GRANULE_FILE()
    {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const std::string& GranulePath()
{
    static const GRANULE_FILE file{[] {
        const std::string p = fs::temp_directory_path() / ("pelisk-bench-airs-" + std::to_string(getpid()) + ".bin");
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::vector<unsigned char> block(1 << 20);
        std::mt19937 random(7);
        for (auto& b : block) b = static_cast<unsigned char>(random());
        std::size_t left = kAirsGranuleBytes;
        while (f && left > 0) {
            const std::size_t n = std::min(left, block.size());
            std::fwrite(block.data(), 1, n, f);
            left -= n;
        }
        if (f) std::fclose(f);
        return p;
    }()};
    return file.path;
}

// The largest resident set of a child that runs the function.
template <typename F>
long ChildPeakRssKb(F&& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}

void BM_AirsGranuleLoad(benchmark::State& state)
{
    const std::string& path = GranulePath();
    for (auto _ : state) {
        std::unique_ptr<AIRS_GRANULE> granule;
        if (LoadAirsBinFile(path, granule) != AIRS_OK) state.SkipWithError("granule not loaded");
        benchmark::DoNotOptimize(granule.get());
    }
    const long base = ChildPeakRssKb([] {});
    const long peak = ChildPeakRssKb([&] {
        std::unique_ptr<AIRS_GRANULE> granule;
        LoadAirsBinFile(path, granule);
    });
    state.counters["base_rss_mb"] = double(base) / 1024.0;
    state.counters["peak_rss_mb"] = double(peak) / 1024.0;
    state.counters["granule_mb"] = double(kAirsGranuleBytes) / (1024.0 * 1024.0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kAirsGranuleBytes));
}
BENCHMARK(BM_AirsGranuleLoad)->Unit(benchmark::kMillisecond);

void BM_Histogram10000Classes_2048x6000(benchmark::State& state)
{
    testsupport::CMemoryDataFile file(2048, 6000, 32767, 0.01, -50.0);
    std::mt19937 random(11);
    for (std::size_t i = 0; i < std::size_t(2048) * 6000; ++i)
        file.m_pData[i] = static_cast<std::int16_t>(random() % 12000) - 100;  // a few mask codes
    const std::string path = fs::temp_directory_path() / ("pelisk-bench-" + std::to_string(getpid()) + ".hst");
    for (auto _ : state) {
        std::vector<std::uint32_t> counts;
        ComputeHistogram(&file, -40.0, 60.0, 10000, counts);
        if (WriteHistogramFile(counts, -40.0, 60.0, path) != 0) state.SkipWithError("not written");
    }
    fs::remove(path);
}
BENCHMARK(BM_Histogram10000Classes_2048x6000)->Unit(benchmark::kMillisecond);

}  // namespace
