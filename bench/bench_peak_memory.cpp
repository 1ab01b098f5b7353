// Peak memory of one whole console conversion of a long swath (2048 x 20000) at scale 4 with the full coast
// file, grid and labels, colour bar and cities, written as an 8-bit BMP. The figure to hold it against is the
// size of the 8-bit output itself: everything else the run needs should stay small beside it.
// Counters: peak_rss_mb (the child's maximum resident set), output_mb (bytes of the BMP) and their difference.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Folders.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs the command in a child shell and returns its exit code and the largest resident set of its children.
int RunMeasured(const std::string& command, long& maxRssKb)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    maxRssKb = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_PeakMemory_Swath2048x20000_Scale4_AllOverlays(benchmark::State& state)
{
    char pattern[] = "/tmp/pelisk-bench-memory-XXXXXX";
    if (!mkdtemp(pattern)) return state.SkipWithError("no scratch folder");
    const std::string dir = pattern;
    const std::string exe = pelisk::ProgramFolder();  // .../bench/
    if (!fs::exists(exe + "../gshhs_f.coast")) return state.SkipWithError("no gshhs_f.coast in the program folder");
    const double deg = M_PI / 180.0;
    std::ostringstream o;
    o.precision(17);
    o << Quote(exe + "../tools/mkstation") << " --kind swath --width 2048 --height 20000"
      << " --year 2012 --day-of-year 346 --time 03:52:00 --satellite 'NOAA 19' --satellite-id 33591 --ascending"
      << " --epoch-year 2012 --epoch-day 345.45213434 --mean-motion " << 14.11432063 * 2 * M_PI / 1440.0
      << " --bstar 0.00024004 --inclination " << 98.8821 * deg << " --raan " << 283.2036 * deg
      << " --eccentricity 0.0013384 --arg-perigee " << 242.4835 * deg << " --mean-anomaly " << 117.4960 * deg
      << " --pattern scene --slope 0.1 --offset -80 --max 1023 -o " << Quote(dir + "/long.avh") << " >/dev/null 2>&1";
    long unused = 0;
    if (RunMeasured(o.str(), unused) != 0) return state.SkipWithError("mkstation failed");
    std::ofstream(dir + "/all.ini") << "[ConvertOptions]\nConvertBMP_checked=1\nConvertScaleIndex=5\n"
                                       "ConvertPutCoast=1\nConvertCoastWidth=2\nConvertPutGrid=1\n"
                                       "ConvertGridPutDrawings=1\nConvertPutColorBar=1\nConvertPutCitiesEnable=1\n"
                                       "[ViewShow]\nViewShowCoastLineResolutionID=0\n";
    const std::string cmd = "cd " + Quote(dir) + " && env -u DISPLAY XDG_CONFIG_HOME=" + Quote(dir + "/cfg") +
                            " XDG_DATA_HOME=" + Quote(dir + "/data") + " " + Quote(exe + "../Pelisk") +
                            " all.ini long.avh";
    long rssKb = 0;
    for (auto _ : state) {
        if (RunMeasured(cmd, rssKb) != 0) {
            std::error_code ec;
            fs::remove_all(dir, ec);
            return state.SkipWithError("the conversion failed");
        }
    }
    std::error_code ec;
    const double output = static_cast<double>(fs::file_size(dir + "/long_avh.bmp", ec));
    state.counters["peak_rss_mb"] = static_cast<double>(rssKb) / 1024.0;
    state.counters["output_mb"] = output / (1024.0 * 1024.0);
    state.counters["beyond_output_mb"] = static_cast<double>(rssKb) / 1024.0 - output / (1024.0 * 1024.0);
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_PeakMemory_Swath2048x20000_Scale4_AllOverlays)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
