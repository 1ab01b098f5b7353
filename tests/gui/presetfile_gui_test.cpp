// The region presets file of the data folder as a user may find it: a named pipe or a folder in its place
// does not hold up the start. The real program shows its window within 5 s of a start with a good file,
// and neither brings a box: the default presets stand in without a word. Closing the window leaves the
// pipe and the folder as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/ProgramWindow.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using guiprogram::Clock;
using guiprogram::CProgram;

struct START {
    Clock::duration untilWindow{};  // from the start to the main window; zero when it did not come
    std::size_t boxes = 0;          // message boxes shown before it, each closed as the user closes it
};

class PresetFileTest : public guiprogram::CProgramTest {
protected:
    void SetUp() override
    {
        CProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(m_dir.Path() / "data" / "Pelisk");
        // English, the coast file every test build has; nothing else that could bring a box of its own.
        testsupport::WriteTextFile(Store().string(),
                                   "[ViewerOptions]\nCodePageNum=1252\n[ViewShow]\nViewShowCoastLineResolutionID=2\n"
                                   "ViewShowEnableVecFile=0\n");
    }

    fs::path Presets() const { return m_dir.Path() / "data" / "Pelisk" / "RectReg.txt"; }

    // Starts the interface without a file and waits for its main window until the deadline, closing every box
    // on the way; then closes the window and expects a clean exit.
    START StartAndClose(Clock::duration deadline)
    {
        CProgram program(Work(), {}, Env());
        START start;
        std::set<Window> boxes;
        Window frame = 0;
        const auto begun = Clock::now();
        while (!frame && Clock::now() - begun < deadline && program.Running()) {
            for (const auto& [window, type] : m_display.Windows(program.Pid())) {
                if (type == "DIALOG") {
                    if (boxes.insert(window).second) m_display.RequestClose(window);
                } else if (type == "NORMAL") {
                    frame = window;
                }
            }
            if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        start.boxes = boxes.size();
        if (!frame) {
            ADD_FAILURE() << "no window in time\n" << Output();
            return start;
        }
        start.untilWindow = Clock::now() - begun;
        m_display.RequestClose(frame);
        const std::optional<int> code = program.Wait();
        EXPECT_TRUE(code.has_value() && *code == 0) << Output();
        return start;
    }
};

TEST_F(PresetFileTest, PipeOrFolderInThePresetsPlaceDoesNotHoldUpTheStart)
{
    testsupport::WriteTextFile(Presets().string(), "Kuril\t145.000000\t150.000000\t43.000000\t46.000000\n");
    const START good = StartAndClose(guiprogram::kProgramTimeout);
    ASSERT_NE(good.untilWindow, Clock::duration{});
    EXPECT_EQ(good.boxes, 0u);

    // Whatever else the start takes, the file costs at most 5 s more.
    const Clock::duration deadline = good.untilWindow + std::chrono::seconds(5);
    fs::remove(Presets());
    ASSERT_EQ(::mkfifo(Presets().c_str(), 0644), 0);
    const START pipe = StartAndClose(deadline);
    EXPECT_NE(pipe.untilWindow, Clock::duration{});
    EXPECT_EQ(pipe.boxes, 0u);
    EXPECT_TRUE(fs::is_fifo(Presets()));

    fs::remove(Presets());
    fs::create_directory(Presets());
    const START folder = StartAndClose(deadline);
    EXPECT_NE(folder.untilWindow, Clock::duration{});
    EXPECT_EQ(folder.boxes, 0u);
    EXPECT_TRUE(fs::is_directory(Presets()));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
