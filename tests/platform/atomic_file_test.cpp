// Replacing a file as a whole: the mode a new or replaced file gets, targets that are not regular files or
// that the user may not write, links, what is left after a commit, an abandon or a failed write, what a
// failed sync of the folder or a temporary's name left by a link placement reports, and what a signal leaves
// when it ends the process mid-write. Each runs
// with unnamed temporaries (where the file system has them) and with named ones, the road of file systems
// that have none.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

// A folder's sync is made to fail here, as a failing disk would: this definition stands in for the C
// library's in this test program. Files sync as usual.
namespace {
std::atomic<bool> g_failFolderSyncs{false};
std::atomic<int> g_folderSyncs{0};
}  // namespace

extern "C" int fsync(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ++g_folderSyncs;
        if (g_failFolderSyncs) {
            errno = EIO;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

// A file system whose renames cannot refuse to replace, where a target found absent is put in place by a hard
// link and the temporary's name removed after it; and that removal made to fail. Both stand in for the C
// library's alike.
namespace {
std::atomic<bool> g_renamesCannotRefuse{false};
std::atomic<int> g_refusedRenames{0};
std::atomic<bool> g_failRemovals{false};
}  // namespace

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept
{
    if (g_renamesCannotRefuse && (flags & RENAME_NOREPLACE) != 0) {
        ++g_refusedRenames;
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}

extern "C" int unlink(const char* path) noexcept
{
    if (g_failRemovals) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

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

constexpr uid_t kNobody = 65534;

// In a child: becomes the unprivileged user, nobody when the test runs as root; false when it cannot.
bool BecomeUnprivileged()
{
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0);
}

// The same, as an unprivileged user: nobody when the test runs as root, else the user itself.
template <class Body>
int AsUser(Body body)
{
    return InChild([&] { return BecomeUnprivileged() ? body() : 99; });
}

// Whether the unprivileged user can reach the scratch folders at all (run as root, a home folder may be closed).
bool ScratchReachableByOthers(const fs::path& dir)
{
    for (fs::path p = dir.parent_path(); p != p.parent_path(); p = p.parent_path())
        if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    return true;
}
constexpr char kScratchClosedText[] = "the scratch folder is closed to other users: nobody cannot reach it";

// The file at `path` is the one `before` describes, untouched: its bytes, its inode, owner and mode.
void ExpectKept(const std::string& path, const struct stat& before, const std::string& text)
{
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(testsupport::ReadTextFile(path), text);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// The runner's replacement stands at `path`: its child ended well, and the bytes and owner are the runner's.
void ExpectReplaced(const std::string& path, int status, uid_t user, struct stat& after)
{
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::ReadTextFile(path), "new");
    EXPECT_EQ(after.st_uid, user);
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
    fs::create_symlink("loop.png", dir.File("loop.png"));
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"folder.png", "Is a directory"}, Case{"null.png", "not a regular file"},
                          Case{"loop.png", "Too many levels of symbolic links"}}) {
        SCOPED_TRACE(c.name);
        pelisk::CFileReplacement file;
        std::string error;
        EXPECT_FALSE(file.Begin(dir.File(c.name), 0666, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(file.Reason(), c.reason);
    }
    EXPECT_TRUE(fs::is_directory(dir.File("folder.png")));
    EXPECT_TRUE(fs::is_symlink(dir.File("null.png")));
    EXPECT_TRUE(fs::is_symlink(dir.File("loop.png")));
    EXPECT_EQ(Entries(dir.Path()), 3u);
    // A folder that does not exist: nothing to create the temporary in.
    pelisk::CFileReplacement file;
    EXPECT_FALSE(file.Begin(dir.File("missing/out.png")));
    EXPECT_EQ(file.Reason(), "No such file or directory");
}

// A link stays, and what it leads to is replaced or, when it does not exist yet, made in its own folder; a
// relative link is read from the folder that holds it.
TEST_P(RouteTest, LinksStayAndWhatTheyLeadToIsWritten)
{
    testsupport::TempDir dir;
    fs::create_directory(dir.File("real"));
    testsupport::WriteTextFile(dir.File("real/old.asc"), "old");
    fs::create_symlink("end.gif", dir.File("real/hop.gif"));
    struct Case {
        const char* link;
        std::string to;
        const char* file;
    };
    const Case cases[] = {{"existing.asc", dir.File("real/old.asc"), "real/old.asc"},
                          {"relative.png", "real/new.png", "real/new.png"},
                          {"absolute.png", dir.File("real/abs.png"), "real/abs.png"},
                          {"chain.gif", "real/hop.gif", "real/end.gif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.to, dir.File(c.link));
        pelisk::CFileReplacement file;
        ASSERT_TRUE(file.Begin(dir.File(c.link)));
        ASSERT_TRUE(WriteThrough(file, c.link));
        ASSERT_TRUE(file.Commit(true));
        ASSERT_TRUE(fs::is_symlink(dir.File(c.link)));
        EXPECT_EQ(fs::read_symlink(dir.File(c.link)), c.to);
        EXPECT_EQ(testsupport::ReadTextFile(dir.File(c.file)), c.link);
    }
    EXPECT_TRUE(fs::is_symlink(dir.File("real/hop.gif")));
    EXPECT_EQ(Entries(dir.Path()), 1u + std::size(cases));
    EXPECT_EQ(Entries(dir.Path() / "real"), 5u);  // old.asc, new.png, abs.png, hop.gif, end.gif
}

// Renaming needs only the folder's permission, but a file its user could not open for writing is still not
// replaced: neither a read-only output of an earlier run nor another user's file, reached directly or through
// a link, in a folder where anyone may rename. Run as root, the writer is nobody.
TEST_P(RouteTest, OnlyAFileTheUserMayWriteIsReplaced)
{
    const bool root = ::geteuid() == 0;
    testsupport::TempDir dir;
    if (root && !ScratchReachableByOthers(dir.Path())) GTEST_SKIP() << kScratchClosedText;
    fs::permissions(dir.Path(), fs::perms::all);  // 0777, not sticky
    const uid_t user = root ? kNobody : ::geteuid();
    struct Case {
        const char* name;
        bool usersOwn;
        mode_t mode;
        bool replaced;
        const char* link;  // reached through a link of this name
    };
    const Case cases[] = {{"readonly.png", true, 0444, false, nullptr},
                          {"others.png", false, 0644, false, nullptr},
                          {"others.bmp", false, 0644, false, "link.bmp"},
                          {"writable.png", true, 0640, true, nullptr}};
    std::size_t entries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.usersOwn && !root) continue;
        const std::string path = dir.File(c.name);
        testsupport::WriteTextFile(path, std::string("earlier ") + c.name);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        if (c.usersOwn) {
            ASSERT_EQ(::chown(path.c_str(), user, user), 0);
        }
        ++entries;
        if (c.link) {
            fs::create_symlink(c.name, dir.File(c.link));
            ++entries;
        }
        struct stat before {};
        ASSERT_EQ(::stat(path.c_str(), &before), 0);

        const std::string name = dir.File(c.link ? c.link : c.name);
        const int status = AsUser([&] {
            pelisk::CFileReplacement file;
            if (!file.Begin(name)) return file.Reason() == "Permission denied" ? 1 : 2;
            if (!WriteThrough(file, "new") || !file.Commit()) return 3;
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        if (c.replaced) {
            struct stat after {};
            ExpectReplaced(path, status, user, after);
            EXPECT_EQ(after.st_mode, before.st_mode);
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 1) << "refused with another reason, or replaced";
            ExpectKept(path, before, std::string("earlier ") + c.name);
        }
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(dir.File(c.link)));
        }
    }
    EXPECT_EQ(Entries(dir.Path()), entries);  // no temporary left
    if (!root) GTEST_SKIP() << "not run as root: no other user's file can be made, so only the user's own were tried";
}

// In a sticky folder open to all, such as /tmp, a link another user planted is not followed, as the kernel
// guards links there: it cannot steer the output to a file of theirs choosing, existing or still to be made.
// The user's own links there are followed as anywhere.
TEST_P(RouteTest, AnotherUsersLinkInASharedStickyFolderIsNotFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "not run as root: no link of another user's can be made";
    testsupport::TempDir dir;
    if (!ScratchReachableByOthers(dir.Path())) GTEST_SKIP() << kScratchClosedText;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 01777), 0);
    // The links are a third user's: neither the runner's nor the folder's owner's (root, as of /tmp).
    constexpr uid_t kThirdUser = 1;
    fs::create_symlink("planted.png", dir.File("dangling.png"));  // to a file still to be made
    testsupport::WriteTextFile(dir.File("existing.png"), "earlier");
    ASSERT_EQ(::chmod(dir.File("existing.png").c_str(), 0666), 0);
    fs::create_symlink("existing.png", dir.File("toexisting.png"));
    for (const char* link : {"dangling.png", "toexisting.png"})
        ASSERT_EQ(::lchown(dir.File(link).c_str(), kThirdUser, kThirdUser), 0);
    for (const char* name : {"dangling.png", "toexisting.png"}) {
        SCOPED_TRACE(name);
        const int status = AsUser([&] {
            pelisk::CFileReplacement file;
            return file.Begin(dir.File(name)) ? 0 : file.Reason() == "Permission denied" ? 1 : 2;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(fs::is_symlink(dir.File(name)));
    }
    EXPECT_FALSE(fs::exists(dir.File("planted.png")));
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("existing.png")), "earlier");

    const int own = AsUser([&] {
        if (::symlink("mine.png", dir.File("ownlink.png").c_str()) != 0) return 3;
        pelisk::CFileReplacement file;
        if (!file.Begin(dir.File("ownlink.png")) || !WriteThrough(file, "new") || !file.Commit()) return 4;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(own));
    EXPECT_EQ(WEXITSTATUS(own), 0);
    EXPECT_TRUE(fs::is_symlink(dir.File("ownlink.png")));
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("mine.png")), "new");
}

// Begin asks whether the user may write the target, Commit puts the file there after the whole output is
// written: another user may make or take the target in between. The writer (nobody, when run as root) stops
// between the two calls while the other user (the test itself) changes the target, and its commit is judged
// by what stands there then: another user's file, or a read-only one, is kept, however it came; a file the
// writer may write is replaced; an untouched target is written as usual.
TEST_P(RouteTest, WhatStandsAtTheTargetAtTheCommitIsJudgedAgain)
{
    const bool root = ::geteuid() == 0;
    testsupport::TempDir dir;
    if (root && !ScratchReachableByOthers(dir.Path())) GTEST_SKIP() << kScratchClosedText;
    fs::permissions(dir.Path(), fs::perms::all);  // 0777, not sticky: anyone may rename here
    const uid_t user = root ? kNobody : ::geteuid();
    const uid_t other = ::geteuid();  // root, or the user itself made read-only
    enum class Then { Nothing, Created, Taken };
    struct Case {
        const char* name;
        bool existsAtBegin;  // as the writer's own, writable
        Then then;
        mode_t mode;  // of the file the other user leaves there
        bool replaced;
    };
    const Case cases[] = {
        {"untouched-new.png", false, Then::Nothing, 0, true}, {"untouched-old.png", true, Then::Nothing, 0, true},
        {"appeared.png", false, Then::Created, 0444, false},  {"appeared-open.png", false, Then::Created, 0666, true},
        {"taken.png", true, Then::Taken, 0444, false},        {"made-readonly.png", true, Then::Taken, 0444, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        if (c.existsAtBegin) {
            testsupport::WriteTextFile(path, "the writer's");
            ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
            ASSERT_EQ(::chown(path.c_str(), user, user), 0);
        }
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (!BecomeUnprivileged()) _exit(99);
            pelisk::CFileReplacement file;
            if (!file.Begin(path) || !WriteThrough(file, "new")) _exit(2);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) _exit(3);
            if (file.Commit()) _exit(0);
            _exit(file.Reason() == "Permission denied" ? 1 : 4);
        }
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        if (c.then == Then::Created) {
            testsupport::WriteTextFile(path, "the other's");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        } else if (c.then == Then::Taken) {
            // The same file becomes the other user's (made read-only, run as another user), or a new file of
            // theirs takes its name.
            if (std::string(c.name) == "taken.png") {
                const std::string theirs = dir.File("theirs.tmp");
                testsupport::WriteTextFile(theirs, "the other's");
                ASSERT_EQ(::rename(theirs.c_str(), path.c_str()), 0);
            } else {
                testsupport::WriteTextFile(path, "the other's");
                if (root) {
                    ASSERT_EQ(::chown(path.c_str(), other, other), 0);
                }
            }
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        }
        struct stat before {};
        const bool there = ::stat(path.c_str(), &before) == 0;
        ASSERT_EQ(::write(go[1], &byte, 1), 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
        ASSERT_TRUE(WIFEXITED(status));
        if (c.replaced) {
            struct stat after {};
            ExpectReplaced(path, status, user, after);
        } else {
            ASSERT_TRUE(there);
            EXPECT_EQ(WEXITSTATUS(status), 1) << "refused with another reason, or replaced";
            ExpectKept(path, before, "the other's");
            EXPECT_EQ(before.st_uid, other);
        }
    }
    EXPECT_EQ(Entries(dir.Path()), std::size(cases));  // no temporary left
}

// A folder the user may write in but not read cannot be opened for its sync after the rename: the file is
// replaced, and the commit says its folder could not be synced, as for a sync the disk refuses.
TEST_P(RouteTest, DurableCommitInAFolderThatCannotBeOpenedSaysSo)
{
    testsupport::TempDir dir;
    if (::geteuid() == 0 && !ScratchReachableByOthers(dir.Path())) GTEST_SKIP() << kScratchClosedText;
    const fs::path folder = dir.Path() / "drop";
    fs::create_directory(folder);
    const std::string path = (folder / "Pelisk.ini").string();
    testsupport::WriteTextFile(path, "earlier");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
    const int status = AsUser([&] {
        pelisk::CFileReplacement file;
        if (!file.Begin(path) || !WriteThrough(file, "new")) return 10;
        std::string error;
        if (!file.Commit(true, &error)) return 11;
        if (file.Error() != EACCES || error.find("replaced") == std::string::npos) return 12;
        return 0;
    });
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(testsupport::ReadTextFile(path), "new");
    EXPECT_EQ(Entries(folder), 1u);
}

// The folder is synced after the rename, so when that sync fails the target is already replaced: the commit
// says so, with the failure as its reason.
TEST_P(RouteTest, DurableCommitWhoseFolderSyncFailsSaysTheFileIsReplaced)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("Pelisk.ini");
    testsupport::WriteTextFile(path, "earlier");
    g_folderSyncs = 0;
    g_failFolderSyncs = true;
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    ASSERT_TRUE(WriteThrough(file, "new"));
    std::string error;
    EXPECT_TRUE(file.Commit(true, &error));
    EXPECT_EQ(file.Error(), EIO);
    EXPECT_EQ(file.Reason(), "Input/output error");
    EXPECT_NE(error.find("replaced"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadTextFile(path), "new");
    EXPECT_TRUE(pelisk::WriteFileAtomically(path, "again"));
    EXPECT_EQ(testsupport::ReadTextFile(path), "again");
    g_failFolderSyncs = false;
    EXPECT_EQ(g_folderSyncs, 2);

    pelisk::CFileReplacement synced;
    ASSERT_TRUE(synced.Begin(path));
    ASSERT_TRUE(WriteThrough(synced, "synced"));
    error.clear();
    EXPECT_TRUE(synced.Commit(true, &error));
    EXPECT_EQ(synced.Error(), 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(Entries(dir.Path()), 1u);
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

// Placed by a link, the output has one name, the target's; the temporary's is gone.
TEST_P(RouteTest, LinkPlacementLeavesOneName)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("new.png");
    g_refusedRenames = 0;
    g_renamesCannotRefuse = true;
    pelisk::CFileReplacement file;
    ASSERT_TRUE(file.Begin(path));
    ASSERT_TRUE(WriteThrough(file, "new"));
    std::string error;
    const bool committed = file.Commit(false, &error);
    g_renamesCannotRefuse = false;
    ASSERT_TRUE(committed) << error;
    EXPECT_GT(g_refusedRenames, 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(file.Error(), 0);
    EXPECT_EQ(testsupport::ReadTextFile(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

// When the temporary's name cannot be removed after the link, the output is in place and the commit holds,
// but it says which name stays; durable or not, and with a folder sync that fails as well.
TEST_P(RouteTest, LinkPlacementWhoseTemporaryNameStaysSaysWhichOne)
{
    const struct {
        bool durable, folderSyncFails;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "durable " << c.durable << ", folder sync fails " << c.folderSyncFails);
        testsupport::TempDir dir;
        const std::string path = dir.File("new.png");
        pelisk::CFileReplacement file;
        ASSERT_TRUE(file.Begin(path));
        ASSERT_TRUE(WriteThrough(file, "new"));
        std::string error;
        g_refusedRenames = 0;
        g_renamesCannotRefuse = true;
        g_failRemovals = true;
        g_failFolderSyncs = c.folderSyncFails;
        const bool committed = file.Commit(c.durable, &error);
        g_failFolderSyncs = false;
        g_failRemovals = false;
        g_renamesCannotRefuse = false;
        EXPECT_GT(g_refusedRenames, 0);
        EXPECT_TRUE(committed);
        EXPECT_EQ(file.Error(), EIO);
        EXPECT_EQ(file.Reason(), "Input/output error");
        EXPECT_EQ(testsupport::ReadTextFile(path), "new");

        // The one other name in the folder is the one the text names, a second name of the output.
        ASSERT_EQ(Entries(dir.Path()), 2u);
        std::string stays;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            if (entry.path().string() != path) stays = entry.path().string();
        EXPECT_EQ(
            error.rfind("created \"" + path + "\", but its temporary name \"" + stays + "\" stays: Input/output error",
                        0),
            0u)
            << error;
        EXPECT_EQ(error.find("cannot flush its folder") != std::string::npos, c.folderSyncFails) << error;
        struct stat target {
        }, other{};
        ASSERT_EQ(::stat(path.c_str(), &target), 0);
        ASSERT_EQ(::stat(stays.c_str(), &other), 0);
        EXPECT_EQ(other.st_ino, target.st_ino);
        EXPECT_EQ(target.st_nlink, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Temporaries, RouteTest, ::testing::Values(Route::Unnamed, Route::Named),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return info.param == Route::Named ? std::string("Named") : std::string("Unnamed");
                         });

}  // namespace
