// The application's start-up and shutdown without a window, in a private home: the order of the steps (seen
// through the messages they raise and the language each is said in), the palette, the cities file, the
// external vector files, and what the shutdown saves. The console's start-up messages land in its log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/AppVectorSets.h"
#include "app/ConsoleMode.h"
#include "app/NOAAApp.h"
#include "platform/MessageSink.h"
#include "platform/ProfileStore.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", (m_home.Path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home.Path() / "data").c_str(), 1);
        pelisk::UseBuiltInResources();
        m_sink = std::make_shared<pelisk::CHookMessageSink>(
            [this](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer answer) {
                m_messages.emplace_back(text);
                return answer;
            });
        m_previousSink = pelisk::SetMessageSink(m_sink);
    }
    void TearDown() override
    {
        pelisk::SetMessageSink(m_previousSink);
        pelisk::UseBuiltInResources();
    }

    void SetStore(const std::string& text)
    {
        fs::create_directories(m_home.Path() / "config" / "Brolvaneth");
        testsupport::WriteTextFile(StorePath(), text);
    }
    std::string StorePath() const { return (m_home.Path() / "config" / "Brolvaneth" / "Pelisk.ini").string(); }
    std::string DataFolder() const { return (m_home.Path() / "data" / "Pelisk").string(); }

    // An application whose program folder is the build folder (coast files, Russian library, cities file)
    // or an empty one.
    std::unique_ptr<CNOAAApp> MakeApp(bool realProgramFolder)
    {
        auto app = std::make_unique<CNOAAApp>();
        app->m_strExeFolder =
            realProgramFolder ? testsupport::BinaryDir().string() + "/" : m_emptyProgram.Path().string() + "/";
        return app;
    }

    testsupport::TempDir m_home;
    testsupport::TempDir m_emptyProgram;
    std::shared_ptr<pelisk::IMessageSink> m_sink, m_previousSink;
    std::vector<std::string> m_messages;
};

// Vector files are read before the language is chosen (their message is English), the coast file after it
// (its message is Russian); an empty file name is skipped without a word.
TEST_F(StartupTest, StepsRunInOrder)
{
    SetStore(
        "[ViewerOptions]\nCodePageNum=1251\n[ViewShow]\nViewShowCoastLineResolutionID=3\n"
        "ViewShowEnableVecFile=1\nViewShowVecFile_1=1\nViewShowVecFileName_1=/no/such.vec\n"
        "ViewShowVecFile_2=1\nViewShowVecFileName_2=\n");
    auto app = MakeApp(true);
    app->InitInstanceCore();
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[0], "Read vector file error! File name = \"\"/no/such.vec\"\"");
    EXPECT_EQ(m_messages[1], "Не удалось загрузить файл береговой линии.");
    EXPECT_EQ(app->m_Options.CodePageNum, CODE_PAGE_RUSSIAN);
    ASSERT_TRUE(app->m_pResourceLibrary);
    EXPECT_EQ(app->m_strHelpFile, testsupport::BinaryDir().string() + "/Pelisk_rus.chm");
    EXPECT_EQ(app->GetDataFolder(), DataFolder());
    EXPECT_TRUE(fs::is_directory(DataFolder()));
}

// A first start without stored settings asks for the Russian library; without it the start goes on in
// English, and 1252 is what the shutdown saves.
TEST_F(StartupTest, MissingRussianLibraryFallsBackToEnglish)
{
    auto app = MakeApp(false);
    app->InitInstanceCore();
    ASSERT_EQ(m_messages.size(), 2u);
    EXPECT_EQ(m_messages[0], "Can't load Resource_rus.dll for localized version.");
    EXPECT_EQ(m_messages[1], "Can't load coast line file.");
    EXPECT_EQ(app->m_Options.CodePageNum, CODE_PAGE_ENGLISH);
    EXPECT_EQ(app->m_CoastDatabase.Count(), 0u);
    ASSERT_TRUE(app->ExitInstanceCore());
    pelisk::CProfileStore store(StorePath());
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.GetProfileInt("ViewerOptions", "CodePageNum", 0), CODE_PAGE_ENGLISH);
}

TEST_F(StartupTest, DisabledVectorFilesAreNotRead)
{
    SetStore(
        "[ViewerOptions]\nCodePageNum=1252\n[ViewShow]\nViewShowCoastLineResolutionID=2\n"
        "ViewShowEnableVecFile=0\nViewShowVecFile_1=1\nViewShowVecFileName_1=/no/such.vec\n");
    if (!fs::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
    auto app = MakeApp(true);
    app->InitInstanceCore();
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_GT(app->m_CoastDatabase.Count(), 0u);
}

// An external file read with the forced colour; the shipped cities file copied into a data folder without
// one, and a user's own cities file kept.
TEST_F(StartupTest, VectorFilesAndCities)
{
    const std::string vec = m_home.File("mine.vec");
    testsupport::WriteTextFile(vec, "TYPE = POINT GEO = (131.9, 43.1) COLOR = 3\n");
    SetStore(
        "[ViewerOptions]\nCodePageNum=1252\n[ViewShow]\nViewShowCoastLineResolutionID=2\n"
        "ViewShowEnableVecFile=1\nViewShowForceVecColor=1\nViewShowVecFile_4=1\nViewShowVecFileName_4=" +
        vec + "\nViewShowVecFileReservedColorNum_4=5\n");
    if (!fs::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
    {
        auto app = MakeApp(true);
        app->InitInstanceCore();
        EXPECT_TRUE(m_messages.empty());
        const VECTOR_SET& set = app->m_pVectorSets->external[3];
        ASSERT_EQ(set.objects.size(), 1u);
        EXPECT_EQ(set.objects[0].color, GetReservedColor(5));
        EXPECT_GT(app->m_pVectorSets->cities.objects.size(), 100u);
        EXPECT_EQ(testsupport::ReadTextFile(DataFolder() + "/_cities.vec"),
                  testsupport::ReadTextFile((testsupport::SourceDir() / "data" / "_cities.vec").string()));
    }
    testsupport::WriteTextFile(DataFolder() + "/_cities.vec", "TYPE = POINT GEO = (1, 2) NATION = RU\n");
    auto app = MakeApp(true);
    app->InitInstanceCore();
    EXPECT_EQ(app->m_pVectorSets->cities.objects.size(), 1u);
}

// The palette's colours come from "_lastUsed.pal", its name, file and kind from the settings; the shutdown
// writes both back.
TEST_F(StartupTest, PaletteComesBackAndIsSaved)
{
    fs::create_directories(DataFolder());
    COLOR_PALETTE saved;
    ASSERT_EQ(FindIdlPalette(saved, "RAINBOW"), 0);
    ASSERT_EQ(SavePaletteFile(saved, (DataFolder() + "/_lastUsed.pal").c_str()), 0);
    SetStore(
        "[ViewerOptions]\nCodePageNum=1252\n[ViewShow]\nViewShowCoastLineResolutionID=2\n"
        "[Palette]\nPaletteName=Mine\nPaletteFileName=/somewhere/mine.pal\nPaletteIsIDL=3\n");
    if (!fs::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
    auto app = MakeApp(true);
    app->InitInstanceCore();
    EXPECT_EQ(app->m_Palette.name, "Mine");
    EXPECT_EQ(app->m_Palette.file, "/somewhere/mine.pal");
    EXPECT_EQ(app->m_Palette.kind, PALETTE_KIND_USER);
    for (int i = 0; i < PALETTE_DATA_COLORS; ++i) {
        ASSERT_EQ(app->m_Palette.red[i], saved.red[i]) << i;
        ASSERT_EQ(app->m_Palette.blue[i], saved.blue[i]) << i;
    }

    ASSERT_EQ(FindIdlPalette(app->m_Palette, "BLUE/WHITE"), 0);
    app->m_Options.OpenScale = 2.5;
    ASSERT_TRUE(app->ExitInstanceCore());
    COLOR_PALETTE back;
    ASSERT_EQ(LoadPaletteFile((DataFolder() + "/_lastUsed.pal").c_str(), back), 0);
    EXPECT_EQ(back.red[100], app->m_Palette.red[100]);
    pelisk::CProfileStore store(StorePath());
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.GetProfileString("Palette", "PaletteName", ""), "BLUE/WHITE");
    EXPECT_EQ(store.GetProfileString("Palette", "PaletteIsIDL", ""), "1");
    EXPECT_EQ(store.GetProfileString("OpenOptions", "OpenScale", ""), "2.500000");
}

// In the console the start-up's messages go to the log, ahead of the console's own; the coast file is the
// initialisation file's, loaded once; the user's settings are in force again afterwards and nothing is saved.
TEST_F(StartupTest, ConsoleStartMessagesGoToTheLog)
{
    SetStore("[ViewerOptions]\nCodePageNum=1251\n[ViewShow]\nViewShowCoastLineResolutionID=7\n");
    testsupport::TempDir work;
    testsupport::WriteTextFile(work.File("c.ini"), "[ViewShow]\nViewShowCoastLineResolutionID=9\n");
    testsupport::WriteTextFile(work.File("x.avh"), "not a data file");
    const fs::path before = fs::current_path();
    fs::current_path(work.Path());
    auto app = MakeApp(false);
    const int code = RunConsole(*app, {"c.ini", "x.avh"});
    fs::current_path(before);
    EXPECT_EQ(code, 2);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(testsupport::ReadTextFile(work.File("Pelisk.log")),
              "Can't load Resource_rus.dll for localized version.\n"
              "Can't load coast line file.\n"
              "Can't open file or unknown format.\n");
    EXPECT_EQ(app->m_Options.ViewShowCoastLineResolutionID, 7);
    EXPECT_EQ(app->m_strProfileName, "Pelisk");
    EXPECT_FALSE(fs::exists(DataFolder() + "/_lastUsed.pal"));
    EXPECT_EQ(testsupport::ReadTextFile(StorePath()),
              "[ViewerOptions]\nCodePageNum=1251\n[ViewShow]\nViewShowCoastLineResolutionID=7\n");
}

}  // namespace
