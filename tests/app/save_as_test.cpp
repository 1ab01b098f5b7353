// Save As Image and Save As ASC of the open document without a window: the name rules, the second
// overwrite question, Cancel, the folder remembered, a polygon region, and a save equal to the console
// conversion of the same file with the same settings, the mode of the saved file and the system's reason
// after a failed save's message; the save-options dialog's value rules.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/JobSettings.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/SaveAsCommands.h"
#include "app/SaveOptionsDlgModel.h"
#include "app/StatusText.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/ConvertDataFile.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Sample(const char* name) { return (testsupport::SourceDir() / "samples" / name).string(); }

TEST(SaveNames, ExtensionRules)
{
    struct Case {
        const char* typed;
        int filter;
        bool asc;
        const char* saved;
    } cases[] = {
        {"/d/scene.BMP", 1, false, "/d/scene.BMP.bmp"},  // letter case counts
        {"/d/scene.png", 7, false, "/d/scene.png.tif"},
        {"/d/scene.png", 5, false, "/d/scene.png"},
        {"/d/scene", 3, false, "/d/scene.jpg"},
        {"/d/x", 6, false, "/d/x.tga"},
        {"/d/scene.txt", 2, true, "/d/scene.txt"},  // All Files keeps the name
        {"/d/scene", 1, true, "/d/scene.asc"},
        {"/d/scene.ASC", 1, true, "/d/scene.ASC.asc"},
        {"a", 1, true, "a.asc"},  // shorter than the extension
    };
    for (const Case& c : cases) {
        const std::string saved = c.asc ? AscPathForFilter(c.typed, c.filter) : ImagePathForFilter(c.typed, c.filter);
        EXPECT_EQ(saved, c.saved) << c.typed << " filter " << c.filter;
    }
    // The save filters' patterns are plain extensions: the dialog proposes a name with the chosen one, and
    // a bracket pattern would become that name's extension.
    EXPECT_NE(SaveImageFilter().find("|*.bmp|"), std::string::npos);
    EXPECT_NE(SaveImageFilter().find("|*.png|"), std::string::npos);
    EXPECT_EQ(SaveImageFilter().find('['), std::string::npos);
    EXPECT_EQ(SaveAscFilter(), "ASC - Text Files|*.asc|All Files|*");
}

class ScriptedSaveHost : public ISaveAsHost {
public:
    // Each dialog shown takes the next (filter, typed path); an empty path cancels.
    std::vector<std::pair<int, std::string>> answers;
    std::vector<std::string> replaceQuestions;
    bool replace = false;
    std::vector<std::string> folders, names, statuses;

    bool AskImagePath(const std::string& folder, const std::string& name, int& filterIndex, std::string& path) override
    {
        return Next(folder, name, filterIndex, path);
    }
    bool AskAscPath(const std::string& folder, const std::string& name, int& filterIndex, std::string& path) override
    {
        return Next(folder, name, filterIndex, path);
    }
    bool AskReplace(const std::string& path) override
    {
        replaceQuestions.push_back(path);
        return replace;
    }
    void ShowStatusText(const std::string& text) override { statuses.push_back(text); }

private:
    bool Next(const std::string& folder, const std::string& name, int& filterIndex, std::string& path)
    {
        folders.push_back(folder);
        names.push_back(name);
        if (answers.empty() || answers.front().second.empty()) return false;
        filterIndex = answers.front().first;
        path = answers.front().second;
        answers.erase(answers.begin());
        return true;
    }
};

class NullDocHost : public INOAADocHost {
public:
    CPeliskStatusBar bar;
    CPeliskStatusBar* StatusBar() override { return &bar; }
    void PumpOneEvent() override {}
    void SetWindowTitle(const std::string&) override {}
    void AddToRecentFiles(const std::string&) override {}
};

class SaveAsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pelisk::UseBuiltInResources();
        app.m_Options.SetDefaults();
        previousSink = pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [](std::string_view, pelisk::MessageIcon, pelisk::MessageAnswer a) { return a; }));
        doc = std::make_unique<CNOAADoc>(app, &docHost);
        view = std::make_unique<CNOAAView>(app.m_Options);
        doc->AddView(view.get());
        ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));
        app.m_Options.OpenDataFolder = dir.File("");
    }
    void TearDown() override
    {
        doc.reset();
        view.reset();
        pelisk::SetMessageSink(previousSink);
    }

    testsupport::TempDir dir;
    CNOAAApp app;
    NullDocHost docHost;
    ScriptedSaveHost host;
    std::unique_ptr<CNOAADoc> doc;
    std::unique_ptr<CNOAAView> view;
    std::shared_ptr<pelisk::IMessageSink> previousSink;
};

TEST_F(SaveAsTest, ImageEqualsTheConsoleConversion)
{
    COptionsTable& o = app.m_Options;
    // The same settings in the Save and Convert groups, and the console's levels the document's.
    o.SavePutGrid = o.ConvertPutGrid = 1;
    o.SavePutColorBar = o.ConvertPutColorBar = 1;
    o.SaveScaleIndex = o.ConvertScaleIndex = 1;
    o.SaveGridStep = o.ConvertGridStep = 2.0;
    o.ConvertLowLevelValue = o.OpenLowLevelValue;
    o.ConvertHighLevelValue = o.OpenHighLevelValue;
    o.ConvertLevelUnits = o.OpenLevelUnits;
    o.ConvertEqType = o.OpenEqType;
    o.ConvertPNG_checked = 1;
    o.ConvertASC_checked = 1;
    ASSERT_TRUE(doc->OpenGuarded(Sample("seajapan.pro")));

    host.answers = {{5, dir.File("saved")}};
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    host.answers = {{1, dir.File("saved")}};
    ASSERT_EQ(SaveAsAsc(app, *doc, {}, host), 0);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Saving Image...", "Saving ASC-file..."}));
    EXPECT_EQ(o.SaveExtensionIndex, 5);

    CONVERT_FILE_PARAMS job =
        MakeConvertFileParams(JobSettingsFromGroup(o, JOB_SETTINGS_GROUP::Convert, app.m_Palette));
    ASSERT_EQ(ConvertDataFile(Sample("seajapan.pro"), dir.File("console"), job, app.m_CoastDatabase), 0);
    const auto saved = testsupport::ReadFile(dir.File("saved.png"));
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved, testsupport::ReadFile(dir.File("console.png")));
    EXPECT_EQ(testsupport::ReadFile(dir.File("saved.asc")), testsupport::ReadFile(dir.File("console.asc")));
}

TEST_F(SaveAsTest, AppendedNameOfAnExistingFileIsAskedAgain)
{
    testsupport::WriteTextFile(dir.File("scene.BMP.bmp"), "keep");
    // No: back to the dialog; its second answer is a new name.
    host.answers = {{1, dir.File("scene.BMP")}, {1, dir.File("other")}};
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    EXPECT_EQ(host.replaceQuestions, std::vector<std::string>{dir.File("scene.BMP.bmp")});
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("scene.BMP.bmp")), "keep");
    EXPECT_TRUE(std::filesystem::exists(dir.File("other.bmp")));
    // Yes replaces it; a typed name that is saved as typed is not asked about twice.
    host.replace = true;
    host.replaceQuestions.clear();
    host.answers = {{1, dir.File("scene.BMP")}, {1, dir.File("other.bmp")}};
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    EXPECT_EQ(host.replaceQuestions, std::vector<std::string>{dir.File("scene.BMP.bmp")});
    EXPECT_NE(testsupport::ReadTextFile(dir.File("scene.BMP.bmp")), "keep");
}

TEST_F(SaveAsTest, CancelChangesNothingAndSuccessMovesTheFolder)
{
    COptionsTable& o = app.m_Options;
    o.SaveExtensionIndex = 3;
    const std::string folder = o.OpenDataFolder;
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    ASSERT_EQ(SaveAsAsc(app, *doc, {}, host), 0);
    EXPECT_EQ(o.SaveExtensionIndex, 3);
    EXPECT_EQ(o.OpenDataFolder, folder);
    EXPECT_TRUE(host.statuses.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.File("")));
    // The dialog proposes the data file's output name in the folder of the last open or save.
    EXPECT_EQ(host.folders.back(), folder);
    EXPECT_EQ(host.names.back(), "seajapan_pro");
    // A name form outside the list proposes the data file's own name, as the default form does; the setting
    // keeps its number.
    for (const std::int32_t form : {99, -1}) {
        o.SaveFileNameFormat = form;
        ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
        EXPECT_EQ(host.names.back(), "seajapan_pro") << form;
        ASSERT_EQ(SaveAsAsc(app, *doc, {}, host), 0);
        EXPECT_EQ(host.names.back(), "seajapan_pro") << form;
        EXPECT_EQ(o.SaveFileNameFormat, form);
    }
    o.SaveFileNameFormat = 0;

    std::filesystem::create_directory(dir.File("sub"));
    host.answers = {{2, dir.File("sub/pic")}};
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    EXPECT_EQ(o.OpenDataFolder, dir.File("sub/"));
    EXPECT_EQ(o.SaveExtensionIndex, 2);
    // A file that cannot be written fails with nothing left behind.
    host.answers = {{1, dir.File("missing/x")}};
    EXPECT_EQ(SaveAsAsc(app, *doc, {}, host), 1);
    EXPECT_EQ(o.OpenDataFolder, dir.File("sub/"));
    EXPECT_EQ(SaveFailureStringId(false), 157u);
    EXPECT_EQ(SaveFailureStringId(true), 173u);
}

// A failed save's message is the string table's text with the file and the system's reason on its second
// line; a saved image is shared as fopen would make it.
TEST_F(SaveAsTest, FailedSaveGivesTheSystemsReasonAndASavedFileTheUsualMode)
{
    const mode_t umaskNow = ::umask(022);
    host.answers = {{5, dir.File("pic")}};
    ASSERT_EQ(SaveAsImage(app, *doc, {}, host), 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("pic.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::umask(umaskNow);

    host.answers = {{5, dir.File("missing/pic")}};
    EXPECT_EQ(SaveAsImage(app, *doc, {}, host), 1);
    EXPECT_EQ(SaveFailureMessage(false),
              "Can't save Image.\n" + dir.File("missing/pic.png") + ": No such file or directory");
    host.answers = {{1, dir.File("missing/grid")}};
    EXPECT_EQ(SaveAsAsc(app, *doc, {}, host), 1);
    EXPECT_EQ(SaveFailureMessage(true),
              "Can't save ASC.\n" + dir.File("missing/grid.asc") + ": No such file or directory");

    // Under a file-size limit (its signal ignored, as the program does) the write fails; the earlier file stays.
    const std::string message = dir.File("message.txt");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        host.answers = {{1, dir.File("pic")}};
        const int result = SaveAsImage(app, *doc, {}, host);
        const std::string text = SaveFailureMessage(false);
        std::FILE* f = std::fopen(message.c_str(), "w");
        const bool written = f && std::fputs(text.c_str(), f) >= 0 && std::fclose(f) == 0;
        _exit(written ? result : 99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(testsupport::ReadTextFile(message), "Can't save Image.\n" + dir.File("pic.bmp") + ": File too large");
    EXPECT_FALSE(std::filesystem::exists(dir.File("pic.bmp")));
}

TEST_F(SaveAsTest, PolygonRegionSavesItsBoundingRectangle)
{
    app.m_Options.SaveScaleIndex = 2;  // 100 %, no colour bar beside the region
    app.m_Options.SavePutColorBar = 0;
    CImageView& v = *view;
    v.SetPolygonMode(true);
    v.m_Polygon = {{10.7, 20.2}, {40.1, 12.9}, {25.5, 30.0}};
    v.m_nPolygonState = 4;
    const SAVE_REGION region = SelectedRegion(v);
    EXPECT_EQ(region.left, 10);
    EXPECT_EQ(region.top, 12);
    EXPECT_EQ(region.right, 40);
    EXPECT_EQ(region.bottom, 30);
    host.answers = {{5, dir.File("region")}};
    ASSERT_EQ(SaveAsImage(app, *doc, region, host), 0);
    CRaster saved(kFormatNone);
    ASSERT_TRUE(saved.LoadFromPath(dir.File("region.png").c_str(), kFormatPng));
    EXPECT_EQ(saved.GetWidth(), 31u);
    EXPECT_EQ(saved.GetHeight(), 19u);
}

TEST(SaveOptionsModel, IndexesAndWhatOkStores)
{
    COptionsTable o;
    o.SetDefaults();
    o.SaveGridStep = 0.2;
    o.SaveCoastWidth = 5;
    o.SaveGridWidth = 2;
    o.SaveColorBarRightOfImage = 1;
    o.BatchGridStep = 10;
    {
        CSaveOptionsDlgModel m(o, JOB_SETTINGS_GROUP::Save);
        EXPECT_EQ(CSaveOptionsDlgModel::GridStepItems()[m.gridStepIndex], std::string("0.5\xC2\xB0"));
        EXPECT_EQ(CSaveOptionsDlgModel::WidthItems()[m.coastWidthIndex], std::string("3 px"));
        EXPECT_EQ(m.gridWidthIndex, 1);
        EXPECT_EQ(m.orientation, 0);
        EXPECT_FALSE(m.NameFormatChanged());
        m.Store(o);
        EXPECT_EQ(o.SaveGridStep, 0.5);
        EXPECT_EQ(o.SaveCoastWidth, 3);
        EXPECT_EQ(o.SaveGridWidth, 2);
        EXPECT_EQ(o.SaveColorBarRightOfImage, 1);
    }
    CSaveOptionsDlgModel batch(o, JOB_SETTINGS_GROUP::Batch);
    EXPECT_EQ(CSaveOptionsDlgModel::GridStepItems()[batch.gridStepIndex], std::string("5\xC2\xB0"));
    // The batch group is edited, never the save group.
    batch.nameFormat = 1 - batch.nameFormat;
    batch.orientation = 1;
    EXPECT_TRUE(batch.NameFormatChanged());
    const std::int32_t saveFormat = o.SaveFileNameFormat;
    batch.Store(o);
    EXPECT_EQ(o.BatchGridStep, 5.0);
    EXPECT_EQ(o.BatchSaveFileNameFormat, batch.nameFormat);
    EXPECT_EQ(o.BatchColorBarRightOfImage, 0);
    EXPECT_EQ(o.SaveFileNameFormat, saveFormat);
    EXPECT_EQ(o.SaveColorBarRightOfImage, 1);

    // Enable rules: the grid font follows grid and labels together.
    batch.putGrid = 0;
    batch.gridLabels = 1;
    EXPECT_FALSE(batch.GridControlsEnabled());
    EXPECT_FALSE(batch.GridFontEnabled());
    batch.putGrid = 1;
    EXPECT_TRUE(batch.GridFontEnabled());
    batch.putCoast = 0;
    batch.putCities = 0;
    batch.putColorBar = 0;
    EXPECT_FALSE(batch.CoastWidthEnabled() || batch.CitiesEnabled() || batch.ColorBarFontEnabled());
}

// A stored list index outside its list selects no entry; OK keeps it unless the user picked an entry.
TEST(SaveOptionsModel, IndexOutsideItsListIsKeptUnlessChosen)
{
    COptionsTable o;
    o.SetDefaults();
    o.SaveScaleIndex = 9;
    o.SaveGridFontIndex = -4;
    o.SaveGridFontSize = 13;
    o.SaveColorBarFontIndex = 3;
    o.SaveColorBarFontSizeIndex = 2;
    CSaveOptionsDlgModel m(o, JOB_SETTINGS_GROUP::Save);
    EXPECT_EQ(m.scaleIndex, -1);
    EXPECT_EQ(m.gridFontIndex, -1);
    EXPECT_EQ(m.gridFontSizeIndex, -1);
    EXPECT_EQ(m.colorBarFontIndex, -1);
    EXPECT_EQ(m.colorBarFontSizeIndex, 2);
    m.Store(o);
    EXPECT_EQ(o.SaveScaleIndex, 9);
    EXPECT_EQ(o.SaveGridFontIndex, -4);
    EXPECT_EQ(o.SaveGridFontSize, 13);
    EXPECT_EQ(o.SaveColorBarFontIndex, 3);
    EXPECT_EQ(o.SaveColorBarFontSizeIndex, 2);

    m.scaleIndex = 0;  // "25%" picked
    m.colorBarFontIndex = 2;
    m.Store(o);
    EXPECT_EQ(o.SaveScaleIndex, 0);
    EXPECT_EQ(o.SaveColorBarFontIndex, 2);
    EXPECT_EQ(o.SaveGridFontIndex, -4);
}

}  // namespace

// The name the save dialog proposes while it is open.
namespace {

// In every name format, with any filter chosen first, after the Options... button changes the name format
// and after any filter chosen next, the proposed name is the data file's output name with the chosen
// filter's extension.
TEST_F(SaveAsTest, TheProposedNameEndsWithTheChosenFiltersExtension)
{
    const char* const extensions[kSaveImageFilterCount] = {".bmp", ".gif", ".jpg", ".pcx", ".png", ".tga", ".tif"};
    const std::string bases[] = {ProposedSaveName(*doc, 0), ProposedSaveName(*doc, 1)};
    ASSERT_FALSE(bases[0].empty());
    ASSERT_NE(bases[0], bases[1]);
    for (int format : {0, 1}) {
        for (int first = 0; first < kSaveImageFilterCount; ++first) {
            SCOPED_TRACE("format " + std::to_string(format) + ", filter " + extensions[first]);
            CSaveNameProposal proposal(SaveImageFilter(), first);
            EXPECT_EQ(proposal.WithExtension(bases[format]), bases[format] + extensions[first]);
            // Options... switches the name format.
            std::string shown = proposal.WithExtension(bases[1 - format]);
            EXPECT_EQ(shown, bases[1 - format] + extensions[first]);
            for (int next = 0; next < kSaveImageFilterCount; ++next) {
                shown = proposal.FilterChosen(next, shown);
                EXPECT_EQ(shown, bases[1 - format] + extensions[next]);
                EXPECT_EQ(proposal.FilterIndex(), next);
            }
        }
    }
    // A name that lost its extension gets the chosen one back; a name with another one keeps it and gains the
    // chosen one, as the save itself would append it; an emptied name stays empty.
    CSaveNameProposal image(SaveImageFilter(), 0);
    struct Case {
        const char* shown;
        int filter;
        const char* next;
    } cases[] = {
        {"2012-12-11_04-02-48_NOAA 19_n19_20121211_0402_avh", 4,
         "2012-12-11_04-02-48_NOAA 19_n19_20121211_0402_avh.png"},
        {"scene.png", 6, "scene.tif"},
        {"scene.BMP", 0, "scene.BMP.bmp"},
        {"scene.jpg", 1, "scene.jpg.gif"},
        {"", 3, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(image.FilterChosen(c.filter, c.shown), c.next) << c.shown;
    // The ASC dialog: "All Files" keeps the name as it is.
    CSaveNameProposal asc(SaveAscFilter(), 0);
    EXPECT_EQ(asc.WithExtension("scene"), "scene.asc");
    EXPECT_EQ(asc.FilterChosen(1, "scene.asc"), "scene.asc");
    EXPECT_EQ(asc.WithExtension("scene"), "scene");
    EXPECT_EQ(asc.FilterChosen(0, "scene"), "scene.asc");
}

}  // namespace
