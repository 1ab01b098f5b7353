// The real program on the test's X display: started in a scratch folder with its own environment, its
// top-level windows found by the process id, and closed as a user closes them.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace guiprogram {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build starts slowly.
constexpr auto kProgramTimeout = std::chrono::seconds(90);

// The program run in a scratch folder; killed if a test leaves it running.
class CProgram {
public:
    CProgram(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::string>& env)
        : m_pid(testsupport::StartProgram((testsupport::BinaryDir() / "Pelisk").string(), args, folder.string(),
                                          (folder / "output.txt").string(), env))
    {}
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
    std::optional<int> Wait(std::chrono::seconds timeout = kProgramTimeout)
    {
        const auto end = Clock::now() + timeout;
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
    pid_t m_pid;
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

    // The viewable top-level windows of the process, each with its window type (the atom's name without
    // "_NET_WM_WINDOW_TYPE_": "NORMAL" for a frame, "DIALOG" for a box).
    std::vector<std::pair<Window, std::string>> Windows(pid_t pid) const
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        const Atom typeAtom = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
        std::vector<std::pair<Window, std::string>> windows;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return windows;
        for (unsigned i = 0; i < count; ++i) {
            const std::string windowPid = Property(children[i], pidAtom, XA_CARDINAL);
            long value = 0;
            if (windowPid.size() < sizeof value) continue;
            std::memcpy(&value, windowPid.data(), sizeof value);
            XWindowAttributes attributes{};
            if (value != long(pid) || !XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            std::string type;
            const std::string atoms = Property(children[i], typeAtom, XA_ATOM);
            if (atoms.size() >= sizeof(long)) {
                long first = 0;
                std::memcpy(&first, atoms.data(), sizeof first);
                if (char* name = XGetAtomName(m_display, Atom(first))) {
                    type = name;
                    XFree(name);
                }
            }
            const std::string prefix = "_NET_WM_WINDOW_TYPE_";
            if (type.rfind(prefix, 0) == 0) type.erase(0, prefix.size());
            windows.emplace_back(children[i], type);
        }
        if (children) XFree(children);
        return windows;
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

// A scratch home for the program (its settings store folder, data folder, home and working folder) on the
// test's display; skipped without a display or the coast file the tests' settings name.
class CProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !m_display.Get()) PELISK_SKIP_WITHOUT("no X display");
        if (!fs::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
            PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
        for (const char* d : {"cfg/Brolvaneth", "data", "home", "work"}) fs::create_directories(m_dir.Path() / d);
    }

    std::vector<std::string> Env() const
    {
        const fs::path base = m_dir.Path();
        return {"XDG_CONFIG_HOME=" + (base / "cfg").string(), "XDG_DATA_HOME=" + (base / "data").string(),
                "HOME=" + (base / "home").string(), "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"};
    }
    fs::path Store() const { return m_dir.Path() / "cfg" / "Brolvaneth" / "Pelisk.ini"; }
    fs::path Work() const { return m_dir.Path() / "work"; }
    std::string Output() const { return testsupport::ReadTextFile((Work() / "output.txt").string()); }

    testsupport::TempDir m_dir;
    CDisplay m_display;
};

}  // namespace guiprogram
