// Replacing a file as a whole: the mode a new or replaced file gets, targets that are not regular files,
// what is left after a commit, an abandon or a failed write, and what a signal leaves when it ends the
// process mid-write. Each runs with unnamed temporaries (where the file system has them) and with named
// ones, the road of file systems that have none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::size_t Entries(const fs::path& dir) { return std::size_t(std::distance(fs::directory_iterator(dir), {})); }

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool WriteThrough(pelisk::CFileReplacement& file, const std::string& text)
{
    return ::write(file.Descriptor(), text.data(), text.size()) == ssize_t(text.size());
}

enum class Route { Unnamed, Named };

// The knob the tests force named temporaries with.
class RouteTest : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override
    {
        if (Named())
            ::setenv(pelisk::kNamedTemporariesVariable, "1", 1);
        else
            ::unsetenv(pelisk::kNamedTemporariesVariable);
    }
    void TearDown() override { ::unsetenv(pelisk::kNamedTemporariesVariable); }
    static bool Named() { return GetParam() == Route::Named; }
};

// Runs body in a child process and gives its exit status.
template <class Body>
int InChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) _exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST_P(RouteTest, NewFileTakesTheModeFopenWouldGiveAndAnOldOneKeepsItsOwn)
{
    testsupport::TempDir dir;
    const mode_t umaskNow = ::umask(022);
    const std::string path = dir.File("new.png");
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    ASSERT_TRUE(WriteThrough(file, "one"));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ModeOf(path), 0644u);
    // Settings are the owner's alone.
    ASSERT_TRUE(pelisk::WriteFileAtomically(dir.File("new.ini"), "[a]\n"));
    EXPECT_EQ(ModeOf(dir.File("new.ini")), 0600u);
    ::umask(umaskNow);

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    pelisk::CFileReplacement again;
    ASSERT_TRUE(again.Begin(path));
    ASSERT_TRUE(WriteThrough(again, "two"));
    ASSERT_TRUE(again.Commit());
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(testsupport::ReadTextFile(path), "two");
    EXPECT_EQ(Entries(dir.Path()), 2u);
}

TEST_P(RouteTest, WhileWritingOnlyANamedTemporaryIsInTheFolder)
{
    testsupport::TempDir dir;
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(dir.File("new.asc")));
    ASSERT_TRUE(WriteThrough(file, "rows"));
    EXPECT_EQ(Entries(dir.Path()), Named() ? 1u : 0u);
    // A writer that opens files by name reaches the same temporary.
    testsupport::WriteTextFile(file.TemporaryPath(), "by name");
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("new.asc")), "by name");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST_P(RouteTest, AbandonedOrDestroyedTemporaryLeavesTheTargetAsItWas)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("out.tif");
    testsupport::WriteTextFile(path, "complete");
    {
        pelisk::CFileReplacement file;
        ASSERT_TRUE(file.Begin(path));
        ASSERT_TRUE(WriteThrough(file, "trunc"));
        EXPECT_EQ(Entries(dir.Path()), Named() ? 2u : 1u);
    }
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    file.Abandon();
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(testsupport::ReadTextFile(path), "complete");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST_P(RouteTest, TargetsThatAreNotRegularFilesAreRefusedAndKept)
{
    testsupport::TempDir dir;
    fs::create_directory(dir.File("folder.png"));
    fs::create_symlink("/dev/null", dir.File("null.png"));
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"folder.png", "Is a directory"}, Case{"null.png", "not a regular file"}}) {
        SCOPED_TRACE(c.name);
        pelisk::CFileReplacement file;
        std::string error;
        EXPECT_FALSE(file.Begin(dir.File(c.name), 0666, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(file.Reason(), c.reason);
    }
    EXPECT_TRUE(fs::is_directory(dir.File("folder.png")));
    EXPECT_TRUE(fs::is_symlink(dir.File("null.png")));
    EXPECT_EQ(Entries(dir.Path()), 2u);
    // A folder that does not exist: nothing to create the temporary in.
    pelisk::CFileReplacement file;
    EXPECT_FALSE(file.Begin(dir.File("missing/out.png")));
    EXPECT_EQ(file.Reason(), "No such file or directory");
}

TEST_P(RouteTest, LinkStaysAndItsTargetIsReplaced)
{
    testsupport::TempDir dir;
    fs::create_directory(dir.File("real"));
    testsupport::WriteTextFile(dir.File("real/out.asc"), "old");
    fs::create_symlink(dir.File("real/out.asc"), dir.File("out.asc"));
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(dir.File("out.asc")));
    ASSERT_TRUE(WriteThrough(file, "new"));
    ASSERT_TRUE(file.Commit(true));
    EXPECT_TRUE(fs::is_symlink(dir.File("out.asc")));
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("real/out.asc")), "new");
    EXPECT_EQ(Entries(dir.Path() / "real"), 1u);
}

// A file-size limit fails the write with its reason (the signal it would raise ignored, as the program
// does); the earlier file stays and no temporary is left.
TEST_P(RouteTest, FileSizeLimitFailsTheWriteWithItsReason)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("big.bmp");
    testsupport::WriteTextFile(path, "earlier");
    const int status = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        pelisk::CFileReplacement file;
        if (!file.Begin(path)) return 11;
        std::FILE* stream = file.Stream();
        if (!stream) return 12;
        const std::vector<char> block(256 * 1024, 'x');
        std::fwrite(block.data(), 1, block.size(), stream);
        if (file.Commit()) return 13;
        if (file.Error() != EFBIG) return 14;
        if (file.Reason() != "File too large") return 15;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::ReadTextFile(path), "earlier");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

// A signal that ends the process while files are written leaves the targets as they were and no temporary:
// none ever had a name, or the named ones are removed on the way out.
TEST_P(RouteTest, SignalEndingTheProcessLeavesNoTemporary)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        testsupport::TempDir dir;
        testsupport::WriteTextFile(dir.File("old.png"), "earlier");
        const int status = InChild([&] {
            ::signal(sig, SIG_DFL);
            pelisk::CFileReplacement files[3];
            const char* names[] = {"old.png", "new.gif", "new.asc"};
            for (int i = 0; i < 3; ++i) {
                if (!files[i].Begin(dir.File(names[i])) || !WriteThrough(files[i], "partial")) return 10;
                if (files[i].Stream() == nullptr || std::fputs("buffered", files[i].Stream()) < 0) return 11;
            }
            ::kill(::getpid(), sig);
            return 12;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(Entries(dir.Path()), 1u);
        EXPECT_EQ(testsupport::ReadTextFile(dir.File("old.png")), "earlier");
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, RouteTest, ::testing::Values(Route::Unnamed, Route::Named),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return info.param == Route::Named ? std::string("Named") : std::string("Unnamed");
                         });

}  // namespace
