// Replacing a file as a whole: the mode a new or replaced file gets, targets that are not regular files,
// and what is left after a commit, an abandon or a failed write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

TEST(FileReplacement, NewFileTakesTheModeFopenWouldGiveAndAnOldOneKeepsItsOwn)
{
    testsupport::TempDir dir;
    const mode_t umaskNow = ::umask(022);
    const std::string path = dir.File("new.png");
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    EXPECT_EQ(fs::path(file.TemporaryPath()).parent_path(), dir.Path());
    ASSERT_TRUE(WriteThrough(file, "one"));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ModeOf(path), 0644u);
    ::umask(umaskNow);

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    pelisk::CFileReplacement again;
    ASSERT_TRUE(again.Begin(path));
    ASSERT_TRUE(WriteThrough(again, "two"));
    ASSERT_TRUE(again.Commit());
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(testsupport::ReadTextFile(path), "two");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(FileReplacement, AbandonedOrDestroyedTemporaryLeavesTheTargetAsItWas)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("out.tif");
    testsupport::WriteTextFile(path, "complete");
    {
        pelisk::CFileReplacement file;
        ASSERT_TRUE(file.Begin(path));
        ASSERT_TRUE(WriteThrough(file, "trunc"));
        EXPECT_EQ(Entries(dir.Path()), 2u);
    }
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    file.Abandon();
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(testsupport::ReadTextFile(path), "complete");
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(FileReplacement, TargetsThatAreNotRegularFilesAreRefusedAndKept)
{
    testsupport::TempDir dir;
    fs::create_directory(dir.File("folder.png"));
    fs::create_symlink("/dev/null", dir.File("null.png"));
    for (const char* name : {"folder.png", "null.png"}) {
        SCOPED_TRACE(name);
        pelisk::CFileReplacement file;
        std::string error;
        EXPECT_FALSE(file.Begin(dir.File(name), 0666, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(fs::is_directory(dir.File("folder.png")));
    EXPECT_TRUE(fs::is_symlink(dir.File("null.png")));
    EXPECT_EQ(Entries(dir.Path()), 2u);
    // A folder that does not exist: nothing to create the temporary in.
    pelisk::CFileReplacement file;
    EXPECT_FALSE(file.Begin(dir.File("missing/out.png")));
}

TEST(FileReplacement, LinkStaysAndItsTargetIsReplaced)
{
    testsupport::TempDir dir;
    fs::create_directory(dir.File("real"));
    testsupport::WriteTextFile(dir.File("real/out.asc"), "old");
    fs::create_symlink(dir.File("real/out.asc"), dir.File("out.asc"));
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(dir.File("out.asc")));
    ASSERT_TRUE(WriteThrough(file, "new"));
    ASSERT_TRUE(file.Commit());
    EXPECT_TRUE(fs::is_symlink(dir.File("out.asc")));
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("real/out.asc")), "new");
    EXPECT_EQ(Entries(dir.Path() / "real"), 1u);
}

}  // namespace
