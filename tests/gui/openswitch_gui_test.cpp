// "Pelisk <ini-file> <data-file> -o" as a user runs it: the real program on this test's X display, with a
// private settings store and data folder. The window opens the data file in the initialisation file's colour
// table and palette bounds (read back from the X server's pixels), the console log stays open and empty,
// nothing is converted, and closing the window leaves the user's store and last palette as they were. A
// plain interface run closed the same way does save them, so the close is the one that would have written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "render/Palette.h"
#include "tests/gui/ProgramWindow.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using guiprogram::Clock;
using guiprogram::CProgram;

constexpr auto kTimeout = guiprogram::kProgramTimeout;

constexpr char kIdlTable[] = "PRISM";
constexpr int kLowBound = 100;
constexpr int kHighBound = 140;

std::uint32_t Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return (std::uint32_t(r) << 16) | (g << 8) | b; }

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

class OpenSwitchTest : public guiprogram::CProgramTest {
protected:
    void SetUp() override
    {
        CProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const fs::path base = m_dir.Path();
        m_store = Store();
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
