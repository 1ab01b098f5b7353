// Outputs of a console conversion that cannot be written whole: under a file-size limit every output fails
// without leaving a truncated file, the run ends with the message and, on the next line, the file and the
// system's reason, and the complete files of an earlier run, shared as fopen would make them, stay byte
// for byte.
#include <sys/stat.h>

#include <filesystem>

#include "tests/e2e/ConsoleHarness.h"

namespace fs = std::filesystem;

namespace {

class ConsoleOutputsTest : public e2e::ConsoleHarness {};

TEST_F(ConsoleOutputsTest, FailedWritesUnderAFileSizeLimitKeepTheEarlierFiles)
{
    const char* const kExts[] = {".bmp", ".gif", ".jpg", ".pcx", ".png", ".tga", ".tif", ".asc"};
    WriteIni("c.ini", std::string(e2e::kAllFormats) + e2e::kPlainImage + "ConvertIDLPalName=RAINBOW\n",
             "ViewShowEnableVecFile=0\n");
    Mkstation(e2e::SwathOptions(300, 200) + " --pattern ramp", "a.avh");
    ASSERT_EQ(Run("c.ini a.avh", "umask 022; "), 0) << Log();
    std::map<std::string, std::vector<std::uint8_t>> earlier;
    for (const char* ext : kExts) {
        const std::string path = Path(std::string("a_avh") + ext);
        earlier[ext] = testsupport::ReadFile(path);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u) << ext;
    }

    // Another palette would change every image; each write stops at 4 KiB. The program ignores SIGXFSZ
    // itself: the write fails with EFBIG, as on a full disk, rather than the process.
    WriteIni("c.ini", std::string(e2e::kAllFormats) + e2e::kPlainImage + "ConvertIDLPalName=B-W LINEAR\n",
             "ViewShowEnableVecFile=0\n");
    EXPECT_EQ(Run("c.ini a.avh", "ulimit -f 4; "), 4) << Stderr();
    EXPECT_EQ(Log(), "Can't save Image.\na_avh.bmp: File too large\n");
    for (const char* ext : kExts) {
        SCOPED_TRACE(ext);
        ASSERT_GT(earlier[ext].size(), 2048u);
        EXPECT_EQ(testsupport::ReadFile(Path(std::string("a_avh") + ext)), earlier[ext]);
    }
    // The eight outputs and nothing beside them: a named temporary ("a_avh.png.XXXXXX") would count too.
    std::size_t outputs = 0;
    for (const auto& e : fs::directory_iterator(m_dir.Path()))
        if (e.path().filename().string().rfind("a_avh.", 0) == 0) ++outputs;
    EXPECT_EQ(outputs, std::size(kExts));

    // Without the limit the same run replaces them all.
    ASSERT_EQ(Run("c.ini a.avh"), 0) << Log();
    for (const char* ext : {".bmp", ".png", ".tif"})
        EXPECT_NE(testsupport::ReadFile(Path(std::string("a_avh") + ext)), earlier[ext]) << ext;
}

}  // namespace
