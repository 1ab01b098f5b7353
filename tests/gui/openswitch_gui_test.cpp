// "Pelisk <ini-file> <data-file> -o" as a user runs it: the real program on this test's X display, with a
// private settings store and data folder. The window opens the data file in the initialisation file's colour
// table and palette bounds (read back from the X server's pixels), the console log stays open and empty,
// nothing is converted, and closing the window leaves the user's store and last palette as they were. A
// plain interface run closed the same way does save them, so the close is the one that would have written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/Palette.h"
#include "tests/support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build starts slowly.
constexpr auto kTimeout = std::chrono::seconds(90);

constexpr char kIdlTable[] = "PRISM";
constexpr int kLowBound = 100;
constexpr int kHighBound = 140;

std::uint32_t Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (std::uint32_t(r) << 16) | (g << 8) | b; }

// The program run in a scratch folder; killed if a test leaves it running.
class CProgram {
public:
    CProgram(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        std::vector<std::string> argStore{(testsupport::BinaryDir() / "Pelisk").string()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<std::string> envStore(env);
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            bool replaced = false;
            for (const std::string& mine : env) replaced |= mine.compare(0, name.size() + 1, name + "=") == 0;
            if (!replaced) envStore.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = (folder / "output.txt").string();
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::chdir(folder.c_str()) != 0) _exit(126);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~CProgram()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Running()
    {
        if (m_exited) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_exited = true;
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    // The exit code, or nothing when it did not end in time.
    std::optional<int> Wait()
    {
        const auto end = Clock::now() + kTimeout;
        while (Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Running()) return std::nullopt;
        return m_exitCode;
    }
    // True when the process holds the file open.
    bool HoldsOpen(const fs::path& file) const
    {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(m_pid) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == file) return true;
        return false;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_exitCode = -1;
};

class CDisplay {
public:
    CDisplay() : m_display(XOpenDisplay(nullptr)) {}
    ~CDisplay()
    {
        if (m_display) XCloseDisplay(m_display);
    }
    Display* Get() const { return m_display; }

    // The top-level window of the process whose title is the given one; 0 while there is none.
    Window FindWindow(pid_t pid, const std::string& title) const
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom nameAtom = XInternAtom(m_display, "_NET_WM_NAME", False);
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            const std::string windowPid = Property(children[i], pidAtom, XA_CARDINAL);
            // Items of format 32 arrive as longs.
            long value = 0;
            if (windowPid.size() < sizeof value) continue;
            std::memcpy(&value, windowPid.data(), sizeof value);
            if (value != long(pid)) continue;
            if (Property(children[i], nameAtom, utf8) == title) found = children[i];
        }
        if (children) XFree(children);
        return found;
    }

    // Every pixel of the screen as 0xRRGGBB.
    std::vector<std::uint32_t> Screen() const
    {
        const int screen = DefaultScreen(m_display);
        const int width = DisplayWidth(m_display, screen), height = DisplayHeight(m_display, screen);
        std::vector<std::uint32_t> pixels;
        XImage* shot = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, unsigned(width), unsigned(height),
                                 AllPlanes, ZPixmap);
        if (!shot) return pixels;
        pixels.reserve(std::size_t(width) * std::size_t(height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels.push_back(std::uint32_t(XGetPixel(shot, x, y) & 0xFFFFFF));
        XDestroyImage(shot);
        return pixels;
    }

    // What the window manager sends when the user closes the window.
    void RequestClose(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, window, False, NoEventMask, &event);
        XFlush(m_display);
    }

private:
    std::string Property(Window window, Atom name, Atom type) const
    {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::string value;
        if (XGetWindowProperty(m_display, window, name, 0, 1024, False, type, &actualType, &format, &items, &after,
                               &data) == Success &&
            data) {
            const std::size_t itemSize = format == 32 ? sizeof(long) : std::size_t(format / 8);
            value.assign(reinterpret_cast<const char*>(data), items * itemSize);
        }
        if (data) XFree(data);
        return value;
    }

    Display* m_display;
};

struct FileState {
    std::string text;
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileState&) const = default;
};

FileState StateOf(const fs::path& path)
{
    FileState state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return state;
    state.text = testsupport::ReadTextFile(path.string());
    state.inode = st.st_ino;
    state.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return state;
}

class OpenSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !m_display.Get()) PELISK_SKIP_WITHOUT("no X display");
        // The initialisation file names the intermediate coast file of the program folder.
        if (!fs::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
            PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
        const fs::path base = m_dir.Path();
        for (const char* d : {"cfg/Brolvaneth", "data", "home", "work"}) fs::create_directories(base / d);
        m_store = base / "cfg" / "Brolvaneth" / "Pelisk.ini";
        // The user's own settings: English, the palette at its full width, no last palette file.
        testsupport::WriteTextFile(m_store.string(),
                                   "[ViewerOptions]\nCodePageNum=1252\n[PaletteOptions]\nLowBound=0\nHighBound=239\n");
        m_lastPalette = base / "data" / "Pelisk" / "_lastUsed.pal";
        m_data = base / "work" / "seajapan.pro";
        fs::copy_file(testsupport::SourceDir() / "samples" / "seajapan.pro", m_data);
        testsupport::WriteTextFile((base / "work" / "c.ini").string(),
                                   std::string("[ConvertOptions]\nConvertPNG_checked=1\nConvertIDLPalName=") +
                                       kIdlTable +
                                       "\n[ViewerOptions]\nCodePageNum=1252\n"
                                       "[PaletteOptions]\nLowBound=" +
                                       std::to_string(kLowBound) + "\nHighBound=" + std::to_string(kHighBound) +
                                       "\n[ViewShow]\nViewShowCoastLineResolutionID=2\nViewShowCoastline=0\n"
                                       "ViewShowCoordinateScale=0\nViewShowEnableVecFile=0\nViewShowCitiesAll=0\n");
    }

    std::vector<std::string> Env() const
    {
        const fs::path base = m_dir.Path();
        return {"XDG_CONFIG_HOME=" + (base / "cfg").string(), "XDG_DATA_HOME=" + (base / "data").string(),
                "HOME=" + (base / "home").string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
    }
    fs::path Work() const { return m_dir.Path() / "work"; }

    // Waits for the program's window with the data file's title; 0 when it did not come in time.
    Window AwaitWindow(CProgram& program)
    {
        const std::string title = "Pelisk - " + m_data.string();
        const auto end = Clock::now() + kTimeout;
        while (Clock::now() < end && program.Running()) {
            if (const Window w = m_display.FindWindow(program.Pid(), title)) return w;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }

    testsupport::TempDir m_dir;
    CDisplay m_display;
    fs::path m_store, m_lastPalette, m_data;
};

TEST_F(OpenSwitchTest, OpensWithTheIniFileSettingsAndLeavesTheUserStoreAlone)
{
    COLOR_PALETTE table;
    ASSERT_EQ(FindIdlPalette(table, kIdlTable), 0);
    // Colours the ini's bounds allow, and colours of the table that only entries outside them have: with the
    // user's grey table, or the ini's table at the user's bounds, the counts below would come out otherwise.
    std::set<std::uint32_t> inside, outsideOnly;
    for (int i = kLowBound; i <= kHighBound; ++i) {
        if (table.red[i] != table.green[i] || table.green[i] != table.blue[i])
            inside.insert(Rgb(table.red[i], table.green[i], table.blue[i]));
    }
    for (int i = 0; i < 240; ++i) {
        const std::uint32_t c = Rgb(table.red[i], table.green[i], table.blue[i]);
        if ((i < kLowBound || i > kHighBound) && !inside.count(c) && table.red[i] != table.green[i])
            outsideOnly.insert(c);
    }
    ASSERT_GE(inside.size(), 10u);
    ASSERT_GE(outsideOnly.size(), 50u);
    const FileState storeBefore = StateOf(m_store);

    {
        CProgram program(Work(), {"c.ini", m_data.string(), "-o"}, Env());
        const Window window = AwaitWindow(program);
        ASSERT_NE(window, 0u) << testsupport::ReadTextFile((Work() / "output.txt").string());

        // The image in the ini's table between its bounds: poll until it is painted.
        std::size_t insidePixels = 0, outsidePixels = 0;
        std::set<std::uint32_t> insideSeen;
        const auto end = Clock::now() + kTimeout;
        while (Clock::now() < end) {
            insidePixels = outsidePixels = 0;
            insideSeen.clear();
            for (std::uint32_t p : m_display.Screen()) {
                if (inside.count(p)) ++insidePixels, insideSeen.insert(p);
                if (outsideOnly.count(p)) ++outsidePixels;
            }
            if (insidePixels > 50000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (const char* shot = std::getenv("PELISK_OPENSWITCH_SCREENSHOT"))
            testsupport::RunCommand(std::string("import -window root ") + shot);
        EXPECT_GT(insidePixels, 50000u);
        EXPECT_GE(insideSeen.size(), inside.size() / 2);
        EXPECT_EQ(outsidePixels, 0u);

        // The log was made empty and is still held open; nothing was converted.
        EXPECT_TRUE(fs::exists(Work() / "Pelisk.log"));
        EXPECT_EQ(fs::file_size(Work() / "Pelisk.log"), 0u);
        EXPECT_TRUE(program.HoldsOpen(Work() / "Pelisk.log"));
        EXPECT_FALSE(fs::exists(Work() / "seajapan_pro.png"));

        m_display.RequestClose(window);
        const std::optional<int> code = program.Wait();
        ASSERT_TRUE(code.has_value()) << "the program did not end after its window was closed";
        EXPECT_EQ(*code, 0) << testsupport::ReadTextFile((Work() / "output.txt").string());
    }
    EXPECT_TRUE(StateOf(m_store) == storeBefore) << testsupport::ReadTextFile(m_store.string());
    EXPECT_FALSE(fs::exists(m_lastPalette));
    EXPECT_EQ(fs::file_size(Work() / "Pelisk.log"), 0u);

    // The same close of a plain interface run saves the settings and the palette.
    {
        CProgram program(Work(), {m_data.string()}, Env());
        const Window window = AwaitWindow(program);
        ASSERT_NE(window, 0u) << testsupport::ReadTextFile((Work() / "output.txt").string());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        m_display.RequestClose(window);
        const std::optional<int> code = program.Wait();
        ASSERT_TRUE(code.has_value()) << "the program did not end after its window was closed";
        EXPECT_EQ(*code, 0);
    }
    const FileState storeAfter = StateOf(m_store);
    EXPECT_FALSE(storeAfter == storeBefore);
    EXPECT_NE(storeAfter.text.find("[Palette]"), std::string::npos);
    EXPECT_NE(storeAfter.text.find("HighBound=239"), std::string::npos);
    EXPECT_TRUE(fs::exists(m_lastPalette));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
