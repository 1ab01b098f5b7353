// A console conversion run by an unprivileged user in a shared folder where anyone may rename files (mode
// 0777, not sticky): an output it could not open for writing, its own earlier output made read-only or
// another user's file, stays as it was, byte for byte and with its inode, owner and mode, and the run fails
// with the system's reason and exit code 4; an output it may write is replaced as usual. Run as root, the
// conversion runs as nobody.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/e2e/ConsoleHarness.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

bool RootRun() { return ::geteuid() == 0; }

// Whether another user can reach path: every folder above it searchable, and the file itself with the
// permission given.
bool ReachableByOthers(const fs::path& path, fs::perms need)
{
    std::error_code ec;
    if ((fs::status(path, ec).permissions() & need) != need || ec) return false;
    for (fs::path p = fs::absolute(path).parent_path(); !p.empty(); p = p.parent_path()) {
        if ((fs::status(p, ec).permissions() & fs::perms::others_exec) == fs::perms::none || ec) return false;
        if (p == p.parent_path()) break;
    }
    return true;
}

class ConsolePermissionsTest : public e2e::ConsoleHarness {
protected:
    // The program as the unprivileged user can start it: the built one, or, when its folder is closed to
    // other users, a copy of the program folder's files in a scratch folder they can reach.
    std::string UsersProgram()
    {
        const fs::path built = e2e::Program();
        if (!RootRun() || ReachableByOthers(built, fs::perms::others_exec)) return built.string();
        const fs::path copy = m_programCopy.Path();
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        for (const auto& e : fs::directory_iterator(built.parent_path())) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && (name == "Pelisk" || name == "_cities.vec" || name == "gshhs_i.coast" ||
                                        e.path().extension() == ".dll"))
                fs::copy_file(e.path(), copy / name);
        }
        return (copy / "Pelisk").string();
    }

    // Runs the conversion as the unprivileged user, with a fresh log.
    int RunAsUser(const std::string& args, const std::string& program)
    {
        fs::remove(Path("Pelisk.log"));
        fs::remove(Path("stderr.txt"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (RootRun() && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                _exit(99);
            _exit(Run(args, "umask 022; ", program));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testsupport::TempDir m_programCopy;
};

struct Output {
    const char* name;
    const char* setting;
    enum { Writable, ReadOnly, Others } kind;
};

TEST_F(ConsolePermissionsTest, OutputsTheUserCouldNotWriteAreKept)
{
    const bool root = RootRun();
    if (root && !ReachableByOthers(m_dir.Path(), fs::perms::none))
        GTEST_SKIP() << "a folder above " << m_dir.Path() << " is closed to other users: nobody cannot work in it";
    const uid_t user = root ? kNobody : ::geteuid();
    const gid_t group = root ? kNobody : ::getegid();
    // Another user's file can be made only by root.
    std::vector<Output> outputs = {{"a_avh.png", "ConvertPNG_checked=1\n", Output::ReadOnly},
                                   {"a_avh.tif", "ConvertTIF_checked=1\n", Output::Writable}};
    if (root) outputs.push_back({"a_avh.bmp", "ConvertBMP_checked=1\n", Output::Others});
    std::string formats;
    for (const Output& o : outputs) formats += o.setting;

    fs::permissions(m_dir.Path(), fs::perms::all);  // 0777: anyone may create and rename here
    for (const char* folder : {"cfg", "home"}) {
        ASSERT_EQ(::chown((m_dir.Path() / folder).c_str(), user, group), 0);
        for (const auto& e : fs::recursive_directory_iterator(m_dir.Path() / folder))
            ASSERT_EQ(::lchown(e.path().c_str(), user, group), 0);
    }
    WriteIni("c.ini", formats + e2e::kPlainImage + "ConvertIDLPalName=RAINBOW\n", "ViewShowEnableVecFile=0\n");
    Mkstation(e2e::SwathOptions(300, 200) + " --pattern ramp", "a.avh");
    const std::string program = UsersProgram();

    ASSERT_EQ(RunAsUser("c.ini a.avh", program), 0) << Log() << Stderr();
    struct Earlier {
        std::vector<std::uint8_t> bytes;
        struct stat st {};
    };
    std::vector<Earlier> earlier(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::string path = Path(outputs[i].name);
        if (outputs[i].kind == Output::ReadOnly) {
            ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        } else if (outputs[i].kind == Output::Others) {
            ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
        }
        earlier[i].bytes = testsupport::ReadFile(path);
        ASSERT_EQ(::stat(path.c_str(), &earlier[i].st), 0);
        ASSERT_EQ(earlier[i].st.st_uid, outputs[i].kind == Output::Others ? 0 : user);
    }

    // Another palette changes every image.
    WriteIni("c.ini", formats + e2e::kPlainImage + "ConvertIDLPalName=B-W LINEAR\n", "ViewShowEnableVecFile=0\n");
    EXPECT_EQ(RunAsUser("c.ini a.avh", program), 4) << Log() << Stderr();
    EXPECT_NE((Log() + Stderr()).find("Permission denied"), std::string::npos) << Log() << Stderr();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(outputs[i].name);
        const std::string path = Path(outputs[i].name);
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        if (outputs[i].kind == Output::Writable) {
            EXPECT_NE(testsupport::ReadFile(path), earlier[i].bytes);
            EXPECT_EQ(now.st_uid, user);
            EXPECT_EQ(now.st_mode, earlier[i].st.st_mode);
            continue;
        }
        EXPECT_EQ(testsupport::ReadFile(path), earlier[i].bytes);
        EXPECT_EQ(now.st_ino, earlier[i].st.st_ino);
        EXPECT_EQ(now.st_uid, earlier[i].st.st_uid);
        EXPECT_EQ(now.st_gid, earlier[i].st.st_gid);
        EXPECT_EQ(now.st_mode, earlier[i].st.st_mode);
    }
    // The outputs and nothing beside them: a named temporary ("a_avh.png.XXXXXX") would count too.
    std::size_t named = 0;
    for (const auto& e : fs::directory_iterator(m_dir.Path()))
        if (e.path().filename().string().rfind("a_avh.", 0) == 0) ++named;
    EXPECT_EQ(named, outputs.size());
    if (!root) GTEST_SKIP() << "not run as root: no other user's file can be made, so only the user's own were tried";
}

}  // namespace
