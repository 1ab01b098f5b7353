// Shared by the console-mode end-to-end tests: runs "Pelisk <ini-file> <data-file>" in a scratch folder with no
// display, a private settings store and data folder, makes station files with tools/mkstation, and runs Python
// checks (Pillow, numpy) over the written files.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace e2e {

inline std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline std::string Program() { return (testsupport::BinaryDir() / "Pelisk").string(); }
inline std::string MkstationTool() { return (testsupport::BinaryDir() / "tools" / "mkstation").string(); }

// A swath over the Sea of Japan (NOAA 19, public elements of 10 December 2012), passing at 04:01:40 on
// 11 December 2012.
inline std::string SwathOptions(int width, int lines)
{
    const double deg = M_PI / 180.0;
    std::ostringstream o;
    o.precision(17);
    o << "--kind swath --width " << width << " --height " << lines
      << " --year 2012 --day-of-year 346 --time 04:01:40 --satellite 'NOAA 19' --satellite-id 33591 --ascending"
      << " --epoch-year 2012 --epoch-day 345.45213434 --mean-motion " << 14.11432063 * 2 * M_PI / 1440.0
      << " --bstar 0.00024004 --inclination " << 98.8821 * deg << " --raan " << 283.2036 * deg
      << " --eccentricity 0.0013384 --arg-perigee " << 242.4835 * deg << " --mean-anomaly " << 117.4960 * deg;
    return o.str();
}

// No overlay, no colour bar, no vector sets: the image is written as it is.
inline constexpr const char* kPlainImage =
    "ConvertPutCoast=0\nConvertPutGrid=0\nConvertPutColorBar=0\nConvertPutCitiesEnable=0\n";
inline constexpr const char* kAllFormats =
    "ConvertBMP_checked=1\nConvertGIF_checked=1\nConvertJPG_checked=1\nConvertPCX_checked=1\n"
    "ConvertPNG_checked=1\nConvertTGA_checked=1\nConvertTIF_checked=1\nConvertASC_checked=1\n";

class ConsoleHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runs load the intermediate coast file from the program folder (scripts/setup makes it).
        if (!std::filesystem::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
            PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
        std::filesystem::create_directories(m_dir.Path() / "cfg" / "Brolvaneth");
        std::filesystem::create_directories(m_dir.Path() / "home");
        SetStore("[ViewerOptions]\nCodePageNum=1252\n");
        // In the sanitizer build the leak checker would fail every run that lays out text on fontconfig's
        // own process-lifetime caches; only those are let through.
        testsupport::WriteTextFile(Path("lsan.supp"), "leak:libfontconfig.so\n");
    }

    std::string Path(const std::string& name) const { return m_dir.File(name); }
    void SetStore(const std::string& text)
    {
        testsupport::WriteTextFile((m_dir.Path() / "cfg" / "Brolvaneth" / "Pelisk.ini").string(), text);
    }
    void WriteIni(const std::string& name, const std::string& convertOptions, const std::string& more = "")
    {
        testsupport::WriteTextFile(
            Path(name), "[ConvertOptions]\n" + convertOptions + "[ViewShow]\nViewShowCoastLineResolutionID=2\n" + more);
    }
    void Mkstation(const std::string& options, const std::string& name)
    {
        ASSERT_EQ(testsupport::RunCommand(MkstationTool() + " " + options + " -o " + Quote(Path(name)) + " 2>&1"), 0);
    }
    // Runs the program in the scratch folder without a display; its standard error is kept apart. `shell` runs
    // first in the same shell (limits, a timeout as a prefix ending in a blank), `program` replaces the built one.
    int Run(const std::string& args, const std::string& shell = "", const std::string& program = Program())
    {
        const std::string cmd = "cd " + Quote(m_dir.Path().string()) + " && " + shell +
                                "env -u DISPLAY -u WAYLAND_DISPLAY" + " XDG_CONFIG_HOME=" + Quote(Path("cfg")) +
                                " XDG_DATA_HOME=" + Quote(Path("data")) + " HOME=" + Quote(Path("home")) +
                                " LSAN_OPTIONS=suppressions=" + Quote(Path("lsan.supp")) + " " + Quote(program) + " " +
                                args + " 2>" + Quote(Path("stderr.txt"));
        return testsupport::RunCommand(cmd);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(m_dir.Path() / name); }
    std::string Log() const { return Exists("Pelisk.log") ? testsupport::ReadTextFile(Path("Pelisk.log")) : "<none>"; }
    std::string Stderr() const { return testsupport::ReadTextFile(Path("stderr.txt")); }

    // Runs a Python check with Pillow and numpy over the scratch folder; returns its "key value" lines.
    std::map<std::string, std::string> Python(const std::string& script)
    {
        testsupport::WriteTextFile(Path("check.py"), script);
        std::string out;
        const int rc =
            testsupport::RunCommand("cd " + Quote(m_dir.Path().string()) + " && /usr/bin/python3 check.py 2>&1", &out);
        EXPECT_EQ(rc, 0) << out;
        std::map<std::string, std::string> values;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            const auto sp = line.find(' ');
            if (sp != std::string::npos) values[line.substr(0, sp)] = line.substr(sp + 1);
        }
        return values;
    }

    testsupport::TempDir m_dir;
};

}  // namespace e2e
