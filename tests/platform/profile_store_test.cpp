// The per-user settings store: round trips, names it refuses, and writes that fail without harm.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <climits>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;
namespace fs = std::filesystem;

TEST(ProfileStore, ValuesRoundTripThroughTheFile)
{
    // The values hold quotes, line breaks, a carriage return, backslashes, control bytes, comment
    // and section markers, extra equals signs, UTF-8 and 5000 characters; each must come back
    // unchanged through the file.
    const std::string values[] = {
        "plain",
        "",
        " leading",
        "trailing ",
        "\"quoted\"",
        "'single'",
        "\"",
        "'",
        "a\"b",
        "line1\nline2",
        "ends in cr\r",
        "tab\tinside",
        "back\\slash",
        "C:\\Samples\\",
        "\\x41",
        "\x01\x1f\x7f",
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
        "; not a comment",
        "[not a section]",
        "a=b=c",
        std::string(5000, 'v'),
    };
    testsupport::TempDir dir;
    // The folders in this path do not exist yet; the Flush below creates them.
    const std::string path = dir.File("nested/folder/Pelisk.ini");
    CProfileStore store(path);
    for (std::size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(store.WriteProfileString("Strings", "Value" + std::to_string(i), values[i]));
    ASSERT_TRUE(store.WriteProfileInt("Ints", "Min", INT_MIN));
    ASSERT_TRUE(store.WriteProfileInt("Ints", "Max", INT_MAX));
    std::string error;
    ASSERT_TRUE(store.Flush(&error)) << error;

    CProfileStore back(path);
    ASSERT_TRUE(back.Load(&error)) << error;
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(back.GetProfileString("strings", "VALUE" + std::to_string(i), "<missing>"), values[i]) << i;
    EXPECT_EQ(back.GetProfileInt("Ints", "Min", 0), INT_MIN);
    EXPECT_EQ(back.GetProfileInt("Ints", "Max", 0), INT_MAX);
    // 21 strings plus 2 integers make 23 entries, so no value was split into several or merged
    // with another.
    EXPECT_EQ(back.Data().EntryCount(), std::size(values) + 2);
}

TEST(ProfileStore, RewritingKeepsOtherValuesAndOrder)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("Pelisk.ini");
    testsupport::WriteTextFile(path,
                               "[Workspace]\nApplicationLook=215\n"
                               "garbage line\n\x01\x02\x03\n"
                               "[ViewerOptions]\nCodePageNum=1251\nArmMode=1\n");
    CProfileStore store(path);
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(store.WriteProfileInt("viewerOPTIONS", "codepagenum", 1252));
    ASSERT_TRUE(store.WriteProfileString("Recent File List", "File1", "/data/a.bin"));
    ASSERT_TRUE(store.Flush());
    // The rewrite keeps the sections and their order, changes only CodePageNum, keeps the
    // spellings ViewerOptions and CodePageNum though they were written in other cases, appends the
    // new section last, separates sections by an empty line and drops the garbage line and control
    // bytes.
    EXPECT_EQ(testsupport::ReadTextFile(path),
              "[Workspace]\nApplicationLook=215\n\n"
              "[ViewerOptions]\nCodePageNum=1252\nArmMode=1\n\n"
              "[Recent File List]\nFile1=/data/a.bin\n");
}

TEST(ProfileStore, MissingFileIsEmptyAndBadIntegersTakeTheDefault)
{
    testsupport::TempDir dir;
    CProfileStore store(dir.File("none.ini"));
    // A missing file is no error: Load succeeds and the store is empty.
    EXPECT_TRUE(store.Load());
    EXPECT_EQ(store.GetProfileInt("S", "V", 5), 5);

    // A has trailing letters, B is empty and C is beyond the int range, so each takes the default,
    // while D's blanks are allowed; B still exists as a string, so its empty value is returned
    // rather than "x".
    store.LoadFromText("[S]\nA=12x\nB=\nC=99999999999\nD= 17 \n");
    EXPECT_EQ(store.GetProfileInt("S", "A", 5), 5);
    EXPECT_EQ(store.GetProfileInt("S", "B", 5), 5);
    EXPECT_EQ(store.GetProfileInt("S", "C", 5), 5);
    EXPECT_EQ(store.GetProfileInt("S", "D", 5), 17);
    EXPECT_EQ(store.GetProfileString("S", "B", "x"), "");

    CProfileStore folder(dir.Path().string());
    EXPECT_FALSE(folder.Load());
}

TEST(ProfileStore, RefusesNamesALineCannotHold)
{
    CProfileStore store;
    // None of these fits one key line: empty parts, an equals sign in a name, a ']' in a section,
    // line breaks, blanks at either end, or a name starting with ';' or '['.
    const std::pair<std::string, std::string> bad[] = {
        {"", "V"},    {"S", ""},   {"S", "a=b"}, {"a]b", "V"}, {"S", "a\nb"},
        {"S\n", "V"}, {" S", "V"}, {"S", "V "},  {"S", ";V"},  {"S", "[V"},
    };
    for (const auto& [section, name] : bad) {
        SCOPED_TRACE(section + "/" + name);
        EXPECT_FALSE(store.WriteProfileString(section, name, "x"));
    }
    EXPECT_FALSE(store.WriteProfileString("S", "V", std::string("a\0b", 3)));
    // A count of zero shows that no refused call stored anything, the value with a zero byte
    // included.
    EXPECT_EQ(store.Data().EntryCount(), 0u);
}

// A write that fails half-way (here: the file-size limit) must leave the previous file as it was and
// no temporary file behind.
TEST(ProfileStore, FailedWriteLeavesTheOldFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("Pelisk.ini");
    const std::string old = "[ViewerOptions]\nCodePageNum=1251\n";
    testsupport::WriteTextFile(path, old);

    CProfileStore store(path);
    ASSERT_TRUE(store.Load());
    // A 64 KiB value makes the rewritten file far larger than the 4096-byte limit set below.
    ASSERT_TRUE(store.WriteProfileString("Big", "Value", std::string(64 * 1024, 'b')));

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // ending the process.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool ok = store.Flush(&error);
    // The limit and the handler are restored before any check that could return early, so they
    // never stay in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testsupport::ReadTextFile(path), old);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    // Only Pelisk.ini remains in the folder, so no temporary file was left.
    EXPECT_EQ(files, 1);

    // A folder that cannot be made is reported too.
    testsupport::WriteTextFile(dir.File("plainfile"), "x");
    // The path leads through a regular file, so its folder can never be made.
    CProfileStore blocked(dir.File("plainfile/Brolvaneth/Pelisk.ini"));
    EXPECT_FALSE(blocked.Flush(&error));
}

TEST(ProfileStore, ReplacesTheTargetOfALinkAndKeepsItsMode)
{
    testsupport::TempDir dir;
    const std::string real = dir.File("real.ini");
    const std::string link = dir.File("Pelisk.ini");
    testsupport::WriteTextFile(real, "[A]\nB=1\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    fs::create_symlink(real, link);

    CProfileStore store(link);
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(store.WriteProfileInt("A", "B", 2));
    ASSERT_TRUE(store.Flush());
    // Flush writes through the link: the link stays a link, and the target gets the new text and
    // keeps its mode 0640.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testsupport::ReadTextFile(real), "[A]\nB=2\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteFileIfAbsent, TheFirstWholeFileStays)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("_cities.vec");
    ASSERT_TRUE(WriteFileIfAbsent(path, "first\n"));
    EXPECT_EQ(testsupport::ReadTextFile(path), "first\n");
    // A later writer (a run that lost the race) succeeds and leaves the winner's file as it is.
    EXPECT_TRUE(WriteFileIfAbsent(path, "second, longer\n"));
    EXPECT_EQ(testsupport::ReadTextFile(path), "first\n");

    // Many at once: exactly one writer's bytes, whole, and no temporary file left behind.
    const std::string racePath = dir.File("race.vec");
    std::vector<std::thread> writers;
    // Sixteen threads at once each write 4096 + i copies of the letter 'a' + i, so the winner's
    // letter fixes its length: a file of 'c' must be 4098 bytes, and a mix of letters would show
    // bytes from two writers.
    for (int i = 0; i < 16; ++i)
        writers.emplace_back(
            [&, i] { EXPECT_TRUE(WriteFileIfAbsent(racePath, std::string(4096 + i, char('a' + i)))); });
    for (auto& t : writers) t.join();
    const std::string won = testsupport::ReadTextFile(racePath);
    ASSERT_GE(won.size(), 4096u);
    EXPECT_EQ(won, std::string(won.size(), won[0]));
    EXPECT_EQ(won.size(), 4096u + static_cast<std::size_t>(won[0] - 'a'));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    // Two files, _cities.vec and race.vec, so no writer left a temporary file.
    EXPECT_EQ(files, 2);
}
