// The palette dialog's model: built-in and file palettes, index bounds, save names and Apply.
#include <gtest/gtest.h>

#include "app/Options.h"
#include "app/PaletteDlgModel.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

// The text is the name, the declared count, then listed rows of three numbers; row 2 is "18 237
// 2", and listing fewer rows than count makes a short file.
std::string PaletteText(const char* name, int count, int listed)
{
    std::string text = std::string(name) + "\r\n" + std::to_string(count) + "\r\n";
    for (int i = 0; i < listed; ++i)
        text += std::to_string(i * 9) + " " + std::to_string(255 - i * 9) + " " + std::to_string(i) + "\r\n";
    return text;
}

struct PaletteDialogTest : testing::Test {
    // Each test starts from built-in resources and default settings, with bounds 0 to 239 and
    // levels 5 to 80 that the tests compare against.
    void SetUp() override
    {
        pelisk::UseBuiltInResources();
        settings.SetDefaults();
        settings.LowBound = 0;
        settings.HighBound = 239;
        settings.OpenLowLevelValue = 5;
        settings.OpenHighLevelValue = 80;
        settings.OpenLevelUnits = 2;
    }
    COptionsTable settings;
    COLOR_PALETTE current;  // "B-W LINEAR"
    testsupport::TempDir dir;
};

TEST_F(PaletteDialogTest, BuiltInTablesAndTheirTitles)
{
    CPaletteDlgModel m(current, settings);
    // The current palette is built-in table 0; the title is two blanks, the quoted name and the
    // source in brackets.
    EXPECT_EQ(m.IdlSelection(), 0);
    EXPECT_EQ(m.Title(), "  \"B-W LINEAR\" (IDL)");
    EXPECT_EQ(m.RangeText(), "[0..239]");
    EXPECT_EQ(m.lowLevel, "5");
    // Choosing one of the program's own palettes clears the IDL selection to -1 and sets the high
    // bound to the last index of that palette.
    m.SelectOwn(0);
    EXPECT_EQ(m.IdlSelection(), -1);
    EXPECT_EQ(m.Title(), "  \"y_f24\" (Pelisk)");
    EXPECT_EQ(m.highBound, std::to_string(m.Working().count - 1));
    m.SelectIdl(3);
    EXPECT_EQ(m.OwnSelection(), -1);
    // Only the suffix is checked, so the test does not depend on the name of table 3.
    EXPECT_EQ(m.Title().substr(m.Title().size() - 6), " (IDL)");
    // Nothing outside the working copy changed.
    EXPECT_EQ(current.name, "B-W LINEAR");
}

TEST_F(PaletteDialogTest, FilePalettesSetTheRangeAndBadOnesChangeNothing)
{
    CPaletteDlgModel m(current, settings);
    testsupport::WriteTextFile(dir.File("blue.pal"), PaletteText("blue", 26, 26));
    std::string folder;
    // Load returns 0 on success and gives back the file's folder with a trailing slash.
    ASSERT_EQ(m.Load(dir.File("blue.pal"), &folder), 0);
    // 26 colours give indexes 0 to 25, and the bound edits are reset to that range.
    EXPECT_EQ(m.RangeText(), "[0..25]");
    EXPECT_EQ(m.lowBound, "0");
    EXPECT_EQ(m.highBound, "25");
    EXPECT_EQ(m.Title(), "  \"blue\" (User)");
    EXPECT_EQ(folder, dir.Path().string() + "/");
    // A high bound of 30 is beyond the palette.
    m.highBound = "30";
    COLOR_PALETTE applied = current;
    // The third argument says whether a document is open; a refusal leaves both the settings and
    // the applied palette as they were.
    CPaletteDlgModel::APPLY a = m.Apply(settings, applied, true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "Enter a number between 0 and 25.");
    EXPECT_EQ(settings.HighBound, 239);
    EXPECT_EQ(applied.name, "B-W LINEAR");

    const struct {
        const char* file;
        std::string text;
        int message;
    } bad[] = {{"none.pal", PaletteText("none", 0, 0), 130},
               {"short.pal", PaletteText("short", 5, 2), 130},
               {"missing.pal", "", 126}};
    for (const auto& b : bad) {
        if (!b.text.empty()) testsupport::WriteTextFile(dir.File(b.file), b.text);
        EXPECT_EQ(m.Load(dir.File(b.file)), b.message) << b.file;
        // After each failed load the working palette is still the blue one loaded before.
        EXPECT_EQ(m.Working().name, "blue") << b.file;
    }
}

TEST_F(PaletteDialogTest, SaveNamesAndWrites)
{
    // ".pal" is added unless the name already ends in lower-case ".pal"; "mine.PAL" gains a second
    // extension, and ".pa" is too short to match.
    EXPECT_EQ(CPaletteDlgModel::SaveName("mine"), "mine.pal");
    EXPECT_EQ(CPaletteDlgModel::SaveName("mine.PAL"), "mine.PAL.pal");
    EXPECT_EQ(CPaletteDlgModel::SaveName("a.pal"), "a.pal");
    EXPECT_EQ(CPaletteDlgModel::SaveName(".pa"), ".pa.pal");
    CPaletteDlgModel m(current, settings);
    EXPECT_TRUE(m.Save(dir.File("x.pal")));
    // Save returns false when the folder does not exist.
    EXPECT_FALSE(m.Save(dir.File("no/such/folder.pal")));
}

// The save dialog asked about the typed name only: a name that gains ".pal" and exists is asked about
// again, and a file that cannot be written says so.
TEST_F(PaletteDialogTest, SaveAsAsksAgainForTheAppendedNameAndReportsFailure)
{
    CPaletteDlgModel m(current, settings);
    m.SelectIdl(3);
    const std::string typed = dir.File("mine"), appended = typed + ".pal";
    testsupport::WriteFile(appended, {'o', 'l', 'd'});
    std::vector<std::string> questions;
    bool answer = false;
    // The callback records each question and returns the current answer, so the test can decline
    // and then accept.
    auto replace = [&](const std::string& q) {
        questions.push_back(q);
        return answer;
    };
    // Declining gives neither a file nor a message.
    CPaletteDlgModel::SAVE_RESULT r = m.SaveAs(typed, replace);
    EXPECT_FALSE(r.written);
    EXPECT_TRUE(r.message.empty());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], appended + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(testsupport::ReadFile(appended).size(), 3u);  // kept

    answer = true;
    r = m.SaveAs(typed, replace);
    EXPECT_TRUE(r.written);
    EXPECT_EQ(r.folder, dir.Path().string() + "/");
    COLOR_PALETTE back;
    ASSERT_EQ(LoadPaletteFile(appended.c_str(), back), PALETTE_FILE_OK);
    EXPECT_EQ(back.red[100], m.Working().red[100]);

    // A name that ends in ".pal" was the save dialog's to ask about: no second question.
    questions.clear();
    // The name already ends in ".pal", so the callback is not called.
    EXPECT_TRUE(m.SaveAs(appended, replace).written);
    EXPECT_TRUE(questions.empty());

    r = m.SaveAs(dir.File("no/such/folder/x"), replace);
    EXPECT_FALSE(r.written);
    // The message names the path with ".pal" added, not the path as typed.
    EXPECT_EQ(r.message, "Can't save palette file \"" + dir.File("no/such/folder/x.pal") + "\".");
}

TEST_F(PaletteDialogTest, ApplyStoresEverythingOrNothing)
{
    CPaletteDlgModel m(current, settings);
    m.SelectIdl(5);
    m.lowBound = "40";
    m.highBound = "20";  // raised to the low bound
    m.units = 2;
    m.lowLevel = "10";
    m.highLevel = "120";  // no quantile: nothing may be stored, not even the bounds
    COLOR_PALETTE applied = current;
    // With units 2 the levels must lie between 0 and 100, so 120 is refused and even the valid
    // bounds are not stored.
    CPaletteDlgModel::APPLY a = m.Apply(settings, applied, true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "Enter a number between 0 and 100.");
    EXPECT_EQ(settings.LowBound, 0);
    EXPECT_EQ(settings.OpenLevelUnits, 2);
    EXPECT_EQ(applied.name, "B-W LINEAR");

    m.highLevel = "7.5";  // below the low level: raised to it
    m.eqType = 1;
    a = m.Apply(settings, applied, true);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(settings.LowBound, 40);
    // The high bound 20 was raised to the low bound 40, and the edit text shows the raised value.
    EXPECT_EQ(settings.HighBound, 40);
    EXPECT_EQ(m.highBound, "40");
    EXPECT_EQ(settings.OpenLowLevelValue, 10);
    EXPECT_EQ(settings.OpenHighLevelValue, 10);
    EXPECT_EQ(m.highLevel, "10");
    EXPECT_EQ(settings.OpenEqType, 1);
    // The applied palette is now built-in table 5, and the open document gets the new low index
    // and equalisation type.
    EXPECT_EQ(applied.name, IdlColorTables[5].name);
    EXPECT_TRUE(a.documentChanged);
    EXPECT_EQ(a.document.lowIndex, 40);
    EXPECT_EQ(a.document.eqType, 1);

    // Without an open document the settings still change, the document does not.
    a = m.Apply(settings, applied, false);
    EXPECT_TRUE(a.ok);
    EXPECT_FALSE(a.documentChanged);
}

// A refused number names the edit that holds it, where the focus goes back.
TEST_F(PaletteDialogTest, RefusalNamesTheOffendingEdit)
{
    struct Case {
        const char *lowBound, *highBound, *lowLevel, *highLevel;
        std::uint32_t control;
    };
    // The first case also has an out-of-range high bound, yet the low bound is named, so the edits
    // are checked in order and the first refusal stops the check; 300 is beyond 239, and the last
    // case passes.
    const Case cases[] = {
        {"x", "300", "0", "0", IDC_PALETTE_LOW_BOUND},
        {"0", "300", "0", "0", IDC_PALETTE_HIGH_BOUND},
        {"0", "10", "-40000", "0", IDC_PALETTE_LOW_LEVEL},
        {"0", "10", "0", "1e9", IDC_PALETTE_HIGH_LEVEL},
        {"0", "10", "0", "5", 0},
    };
    for (const Case& c : cases) {
        CPaletteDlgModel m(current, settings);
        m.lowBound = c.lowBound;
        m.highBound = c.highBound;
        m.lowLevel = c.lowLevel;
        m.highLevel = c.highLevel;
        COLOR_PALETTE applied = current;
        const CPaletteDlgModel::APPLY a = m.Apply(settings, applied, false);
        // ok must hold exactly when no control is named, i.e. when control is 0.
        EXPECT_EQ(a.ok, c.control == 0) << c.lowBound << " " << c.highBound;
        EXPECT_EQ(a.control, c.control) << c.lowBound << " " << c.highBound << " " << c.lowLevel << " " << c.highLevel;
    }
}

}  // namespace
