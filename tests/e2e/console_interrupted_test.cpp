// A console conversion ended by a signal while it writes a large file's outputs, as a user ends it (Ctrl+C,
// kill, a closed terminal): the run dies by the signal and leaves nothing of its temporaries, only the
// earlier outputs, byte for byte. Both roads are taken: temporaries without a name, and named ones (as on
// a file system without unnamed files), which a signal handler removes. And a log that is not a regular
// file: the run finishes at once with its messages on standard error.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ConsoleHarness.h"
#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kExts[] = {".bmp", ".gif", ".jpg", ".pcx", ".png", ".tga", ".tif", ".asc"};

class ConsoleInterruptedTest : public e2e::ConsoleHarness {
protected:
    fs::path Station() const { return m_dir.Path() / "station"; }
    fs::path Work() const { return m_dir.Path() / "work"; }

    // The program on its own, as a shell in a terminal starts it: the signals at their defaults.
    pid_t Start(const std::vector<std::string>& args, bool namedTemporaries)
    {
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + Path("cfg"), "XDG_DATA_HOME=" + Path("data"),
                                     "HOME=" + Path("home"), "LSAN_OPTIONS=suppressions=" + Path("lsan.supp")};
        if (namedTemporaries) env.push_back("PELISK_NAMED_TEMPORARIES=1");
        return testsupport::StartProgram(e2e::Program(), args, Work().string(), Path("stderr.txt"), env,
                                         {"DISPLAY", "WAYLAND_DISPLAY", "PELISK_NAMED_TEMPORARIES"});
    }

    // The outputs the run has begun: named temporaries in the folder, unnamed ones among its descriptors.
    std::size_t Begun(pid_t pid) const
    {
        std::size_t begun = 0;
        for (const auto& e : fs::directory_iterator(Station()))
            if (e.path().filename().string().rfind("big_pro.", 0) == 0 && !Earlier(e.path().filename().string()))
                ++begun;
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const std::string target = fs::read_symlink(fd.path(), ec).string();
            if (target.rfind(Station().string() + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
                ++begun;
        }
        return begun;
    }
    bool Earlier(const std::string& name) const { return m_earlier.count(name) != 0; }

    void SetUp() override
    {
        ConsoleHarness::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(Station());
        fs::create_directories(Work());
        WriteIni("work/c.ini", std::string(e2e::kAllFormats) + e2e::kPlainImage, "ViewShowEnableVecFile=0\n");
    }

    std::map<std::string, std::string> m_earlier;
};

TEST_F(ConsoleInterruptedTest, SignalsLeaveOnlyTheEarlierOutputs)
{
    Mkstation("--kind projection --width 8000 --height 8000", "station/big.pro");
    // The outputs of an earlier run: any bytes do, they must come through untouched.
    for (const char* ext : kExts) {
        const std::string name = std::string("big_pro") + ext;
        m_earlier[name] = std::string("earlier ") + ext + "\n";
        testsupport::WriteTextFile((Station() / name).string(), m_earlier[name]);
    }
    const std::string data = (Station() / "big.pro").string();
    for (const bool named : {false, true}) {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporaries, signal " + std::to_string(sig));
            const pid_t pid = Start({"c.ini", data}, named);
            ASSERT_GT(pid, 0);
            // Every output under way (each encoder has its temporary), then a moment of writing.
            const auto end = Clock::now() + std::chrono::seconds(120);
            while (Begun(pid) < std::size(kExts) && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(Begun(pid), std::size(kExts));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_EQ(::kill(pid, sig), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << "\n" << Stderr();

            std::set<std::string> left, earlier;
            for (const auto& e : fs::directory_iterator(Station())) left.insert(e.path().filename().string());
            earlier.insert("big.pro");
            for (const auto& [name, text] : m_earlier) {
                earlier.insert(name);
                EXPECT_EQ(testsupport::ReadTextFile((Station() / name).string()), text) << name;
            }
            EXPECT_EQ(left, earlier);
            // A failed round leaves the next one a clean folder.
            for (const std::string& name : left)
                if (!earlier.count(name)) fs::remove(Station() / name);
        }
    }
}

// A named pipe in the log's place (nobody reading it) holds nothing up: the run ends at once, and its message
// goes to standard error.
TEST_F(ConsoleInterruptedTest, LogThatIsNotARegularFileSendsTheMessagesToStandardError)
{
    ASSERT_EQ(::mkfifo((Work() / "Pelisk.log").c_str(), 0644), 0);
    testsupport::WriteTextFile((Work() / "text.avh").string(), "not a data file\n");
    // A hang is killed after 5 s (exit 137).
    EXPECT_EQ(Run("c.ini text.avh", "cd work && timeout -s KILL 5 "), 2);
    EXPECT_NE(Stderr().find("Can't open file or unknown format.\n"), std::string::npos) << Stderr();
    EXPECT_TRUE(fs::is_fifo(Work() / "Pelisk.log"));
}

}  // namespace
