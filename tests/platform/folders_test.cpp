// The program, data, documents and configuration folders under controlled XDG variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/Folders.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
public:
    // Puts back every variable this object changed: one that held a value gets that value again,
    // and one that was unset is removed again.
    ~ScopedEnv()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first Set of a name records its old value, so after several Set calls of one
        // name the destructor still restores the value from before the test, not an earlier test
        // value.
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

private:
    // Maps each variable name to its value before this object first changed it; nullopt means it
    // was unset then.
    std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace

TEST(Folders, XdgVariablesNameTheStoreAndDataFolders)
{
    testsupport::TempDir dir;
    ScopedEnv env;
    const std::string home = dir.File("home");
    fs::create_directory(home);
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", dir.File("cfg"));
    env.Set("XDG_DATA_HOME", dir.File("data"));
    EXPECT_EQ(ConfigHomeFolder(), dir.File("cfg"));
    EXPECT_EQ(DefaultProfileStorePath(), dir.File("cfg") + "/Brolvaneth/Pelisk.ini");
    EXPECT_EQ(DataHomeFolder(), dir.File("data"));

    // Makes the Pelisk folder under the data home and returns its path.
    const std::string data = PrepareDataFolder();
    EXPECT_EQ(data, dir.File("data") + "/Pelisk");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(PrepareDataFolder(), data);  // an existing folder is fine

    // Relative or empty XDG values do not count; the home folder's defaults apply.
    env.Set("XDG_CONFIG_HOME", "relative/cfg");
    env.Set("XDG_DATA_HOME", "");
    // With both XDG values ignored, the home defaults apply: a home of /tmp/t/home gives
    // /tmp/t/home/.config and /tmp/t/home/.local/share.
    EXPECT_EQ(ConfigHomeFolder(), home + "/.config");
    EXPECT_EQ(DataHomeFolder(), home + "/.local/share");
    EXPECT_EQ(DefaultProfileStorePath(), home + "/.config/Brolvaneth/Pelisk.ini");
}

TEST(Folders, DataFolderFallsBackToTheProgramFolder)
{
    testsupport::TempDir dir;
    ScopedEnv env;
    // A plain file at the XDG data path means no Pelisk folder can be made beneath it, so
    // PrepareDataFolder falls back to the program folder.
    testsupport::WriteTextFile(dir.File("notafolder"), "x");
    env.Set("XDG_DATA_HOME", dir.File("notafolder"));
    EXPECT_EQ(PrepareDataFolder(), ProgramFolder());
}

TEST(Folders, ProgramFolderHoldsTheRunningProgram)
{
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // The folder ends in a slash, so the test binary's name can be appended directly.
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(fs::exists(folder + "platform_folders_test"));
}

TEST(Folders, DocumentsFolderFollowsUserDirsThenDocumentsThenHome)
{
    testsupport::TempDir dir;
    ScopedEnv env;
    const std::string home = dir.File("home");
    const std::string cfg = dir.File("cfg");
    fs::create_directories(home);
    fs::create_directories(cfg);
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", cfg);

    // The order checked is an existing user-dirs.dirs entry first, then an existing ~/Documents,
    // then home itself.
    EXPECT_EQ(DocumentsFolder(), home);  // nothing configured, no ~/Documents

    fs::create_directory(home + "/Documents");
    EXPECT_EQ(DocumentsFolder(), home + "/Documents");

    fs::create_directory(home + "/Dokumente");
    // The file has CRLF line ends, a comment line, a $HOME prefix and a trailing slash; the
    // expected result has no trailing slash, so each of these must be handled.
    testsupport::WriteTextFile(cfg + "/user-dirs.dirs",
                               "# written by xdg-user-dirs-update\r\n"
                               "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\r\n"
                               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"\r\n");
    EXPECT_EQ(DocumentsFolder(), home + "/Dokumente");

    fs::create_directory(dir.File("elsewhere"));
    testsupport::WriteTextFile(cfg + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + dir.File("elsewhere") + "\"\n");
    EXPECT_EQ(DocumentsFolder(), dir.File("elsewhere"));

    // A configured folder that does not exist is passed over.
    testsupport::WriteTextFile(cfg + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n");
    // The $HOME/Gone entry is passed over, and the ~/Documents folder made earlier applies again.
    EXPECT_EQ(DocumentsFolder(), home + "/Documents");
}

TEST(Folders, CreateFoldersMakesParents)
{
    testsupport::TempDir dir;
    EXPECT_TRUE(CreateFolders(dir.File("a/b/c")));
    EXPECT_TRUE(fs::is_directory(dir.File("a/b/c")));
    testsupport::WriteTextFile(dir.File("file"), "x");
    // Creation fails when a path part is a regular file, and for an empty path.
    EXPECT_FALSE(CreateFolders(dir.File("file/sub")));
    EXPECT_FALSE(CreateFolders(""));
    EXPECT_EQ(CurrentFolder(), fs::current_path().string());
}

TEST(Folders, AbsoluteNormalPathAnchorsRelativePathsAtTheCurrentFolder)
{
    const std::string here = CurrentFolder();
    ASSERT_FALSE(here.empty());
    const std::string parent = fs::path(here).parent_path().string();
    EXPECT_EQ(AbsoluteNormalPath("samples/seajapan.pro"), here + "/samples/seajapan.pro");
    // "." and ".." parts are resolved and the doubled slash is collapsed.
    EXPECT_EQ(AbsoluteNormalPath("./a/../samples//x.avh"), here + "/samples/x.avh");
    // When the current folder's parent is the root, appending "/x.avh" to "/" would give
    // "//x.avh", so the root becomes an empty prefix.
    EXPECT_EQ(AbsoluteNormalPath("../x.avh"), (parent == "/" ? "" : parent) + "/x.avh");
    EXPECT_EQ(AbsoluteNormalPath("/data/./n19/../x.pro"), "/data/x.pro");
    EXPECT_EQ(AbsoluteNormalPath("/"), "/");
    // An empty path stays empty rather than becoming the current folder.
    EXPECT_EQ(AbsoluteNormalPath(""), "");
}
