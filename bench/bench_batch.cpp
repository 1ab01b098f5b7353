// The batch worker against the console: ten swaths to the seven image formats and the ASC grid through
// the runner in one process, and the same work as ten console processes in a row (the runner's overhead
// is the difference); and the interface's repaint of the open document while a batch runs beside it.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/BatchRunner.h"
#include "app/JobSettings.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "imageview/ViewPainter.h"
#include "platform/Folders.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "raster/Raster.h"

namespace {

constexpr int kFiles = 10;
// The INI file each console run reads; the Fixture constructor makes the same changes to the
// runner's options, so both paths do the same work.
constexpr const char* kSettings =
    "[ConvertOptions]\nConvertBMP_checked=1\nConvertGIF_checked=1\nConvertJPG_checked=1\nConvertPCX_checked=1\n"
    "ConvertPNG_checked=1\nConvertTGA_checked=1\nConvertTIF_checked=1\nConvertASC_checked=1\nConvertPutCoast=0\n"
    "ConvertPutCitiesEnable=0\n[ViewShow]\nViewShowEnableVecFile=0\n";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

struct Fixture {
    std::string dir, program;
    std::vector<std::string> swaths;
    CNOAAApp app;
    BATCH_JOB job;
    bool ok = false;

    Fixture()
    {
        namespace fs = std::filesystem;
        // mkdtemp replaces the X's and creates the folder; on failure ok stays false and each
        // benchmark skips.
        char pattern[] = "/tmp/pelisk-bench-batch-XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        program = pelisk::ProgramFolder() + "../Pelisk";
        // Points the XDG config and data folders into the temporary folder. The console processes
        // started later inherit these variables and the missing DISPLAY.
        setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        unsetenv("DISPLAY");
        const fs::path sample = fs::path(PELISK_SOURCE_DIR) / "samples" / "n19_20121211_0402.avh";
        for (int i = 0; i < kFiles; ++i) {
            swaths.push_back(dir + "/sw" + std::to_string(i) + ".avh");
            fs::copy_file(sample, swaths.back(), fs::copy_options::overwrite_existing);
        }
        std::ofstream(dir + "/all.ini") << kSettings;
        // The same settings for the runner: the defaults with the changes the file makes.
        pelisk::UseBuiltInResources();
        // The sink returns the answer it is handed as its third argument, so no message waits for
        // input.
        pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [](std::string_view, pelisk::MessageIcon, pelisk::MessageAnswer a) { return a; }));
        COptionsTable& o = app.m_Options;
        o.SetDefaults();
        for (auto s : {&COptionsTable::ConvertBMP_checked, &COptionsTable::ConvertGIF_checked,
                       &COptionsTable::ConvertJPG_checked, &COptionsTable::ConvertPCX_checked,
                       &COptionsTable::ConvertPNG_checked, &COptionsTable::ConvertTGA_checked,
                       &COptionsTable::ConvertTIF_checked, &COptionsTable::ConvertASC_checked})
            o.*s = 1;
        o.ConvertPutCoast = 0;
        o.ConvertPutCitiesEnable = 0;
        o.ViewShowEnableVecFile = 0;
        job.dataPaths = swaths;
        job.palette = app.m_Palette;
        // The runner's parameters come from the Convert group of these options and the app's
        // palette.
        job.params = MakeConvertFileParams(JobSettingsFromGroup(o, JOB_SETTINGS_GROUP::Convert, job.palette));
        ok = true;
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

class QuietHost : public IBatchHost {
public:
    BATCH_PLACEMENT Placement() override { return {}; }
    void ItemChanged(int, const std::string& status, const std::string&) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = status;
    }
    // YesToAll lets later iterations overwrite the outputs of earlier ones without stopping.
    BATCH_ANSWER AskOverwrite(const std::string&) override { return BATCH_ANSWER::YesToAll; }
    void Ended(BATCH_END, const std::string&) override {}
    std::mutex mutex;
    std::string last;
};

void BM_ConsoleProcesses(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("no fixture");
    // One shell command: cd makes all.ini resolve in the temporary folder, and && stops the chain
    // at the first failing run, whose status then ends the benchmark.
    std::string command = "cd " + Quote(f.dir);
    for (const std::string& s : f.swaths) command += " && " + Quote(f.program) + " all.ini " + Quote(s) + " >/dev/null";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        // -1 means the shell could not be started; otherwise the wait status must show a normal
        // exit with code 0.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("the console conversion failed");
    }
}
// Real time, because the work happens in child processes, which the benchmark thread's CPU time
// would miss.
BENCHMARK(BM_ConsoleProcesses)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void BM_BatchRunner(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("no fixture");
    QuietHost host;
    for (auto _ : state) {
        // A fresh runner per iteration; Join returns once its run is over.
        CBatchRunner runner;
        if (!runner.Start(f.job, host, f.app.m_CoastDatabase)) return state.SkipWithError("no worker");
        runner.Join();
    }
}
BENCHMARK(BM_BatchRunner)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// One repaint of a 1200 x 800 view of the open swath while the batch converts ten swaths beside it; the
// counters give the 99th percentile and the slowest repaint.
void BM_RepaintWhileBatchRuns(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError("no fixture");
    // A document host with no status bar and no event pumping, enough to open a document outside
    // the interface.
    class NoDocHost : public INOAADocHost {
        CPeliskStatusBar* StatusBar() override { return nullptr; }
        void PumpOneEvent() override {}
        void SetWindowTitle(const std::string&) override {}
        void AddToRecentFiles(const std::string&) override {}
    } docHost;
    CNOAADoc doc(f.app, &docHost);
    if (!doc.OpenGuarded(f.swaths[0])) return state.SkipWithError("the swath does not open");
    QuietHost host;
    CBatchRunner runner;
    std::vector<std::uint32_t> pixels(1200 * 800);
    std::vector<double> times;
    const RECT target{0, 0, 1200, 800};
    const SIZE display{std::int32_t(doc.m_Image.GetWidth()), std::int32_t(doc.m_Image.GetHeight())};
    for (auto _ : state) {
        // A finished batch is joined and started again, so every timed repaint runs beside a
        // converting batch.
        if (!runner.Running()) {
            runner.Join();
            runner.Start(f.job, host, f.app.m_CoastDatabase);
        }
        const auto start = std::chrono::steady_clock::now();
        PaintImageRegion(doc.m_Image, 1.0, POINT{0, 0}, display, target, 0, pixels.data(), 1200);
        // Only the paint call is timed; restarting the batch above falls outside the interval.
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        times.push_back(ms);
        benchmark::DoNotOptimize(pixels.data());
    }
    // The batch is stopped and joined before the runner is destroyed at the end of the function.
    runner.RequestStop();
    runner.Join();
    if (times.empty()) return;
    std::sort(times.begin(), times.end());
    // Times are sorted ascending; with 500 repaints the index is 495.
    state.counters["p99_ms"] = times[times.size() * 99 / 100];
    state.counters["slowest_ms"] = times.back();
}
BENCHMARK(BM_RepaintWhileBatchRuns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
