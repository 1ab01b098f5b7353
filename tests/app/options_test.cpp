// The settings table: its registrations, defaults, and round trips through the store and
// initialisation files.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <variant>

#include "app/Options.h"
#include "platform/Folders.h"
#include "platform/IniFile.h"
#include "platform/ProfileStore.h"
#include "tests/support/TestSupport.h"

using pelisk::CProfileStore;

namespace {

using Value = std::variant<std::int32_t, double, std::string>;

// The variant alternative is chosen by m_nType; any type other than OPTION_INT or OPTION_DOUBLE is
// read as a string.
Value ValueOf(const COptionItem& item)
{
    switch (item.m_nType) {
    case OPTION_INT: return item.Int();
    case OPTION_DOUBLE: return item.Double();
    default: return item.String();
    }
}

// EXPECT_NE records a failure but goes on, so an unknown name yields a default-constructed Value,
// which holds int32 0, its first alternative.
Value Get(const COptionsTable& t, const char* name)
{
    const COptionItem* item = t.FindItem(name);
    EXPECT_NE(item, nullptr) << name;
    return item ? ValueOf(*item) : Value{};
}

// Every variable set to a value unlike its default (and unlike every other), with awkward texts.
void FillDistinct(COptionsTable& t)
{
    // i counts from 1, so the first item gets -1001 and the second 1002; a double in ninth place
    // gets 9.125; strings carry leading and trailing blanks, quotes and a newline, which the store
    // must escape and restore.
    int i = 0;
    // The items are walked as const, yet Int(), Double() and String() are assigned to, so they
    // return writable references to the variables that the items point at.
    for (const COptionItem& item : t.m_Items) {
        ++i;
        switch (item.m_nType) {
        case OPTION_INT: item.Int() = (i % 2 ? -1 : 1) * (1000 + i); break;
        case OPTION_DOUBLE: item.Double() = i + 0.125; break;
        case OPTION_STRING: item.String() = " /path with \"quotes\"\n" + std::to_string(i) + " "; break;
        }
    }
}

}  // namespace

// The constructor alone registers the items; the counts below pin both the number of settings and
// the order in which the store sees them.
TEST(OptionsTable, Registers191SettingsInSectionOrder)
{
    COptionsTable t;
    ASSERT_EQ(t.m_Items.size(), 191u);
    EXPECT_EQ(t.m_bUseRegistry, 1);

    std::set<std::string> names;
    std::map<std::string, int> perSection;
    std::vector<std::string> runs;
    for (const COptionItem& item : t.m_Items) {
        // set::insert returns false in .second for a name already present, so each duplicate name
        // is reported once.
        EXPECT_TRUE(names.insert(item.m_strName).second) << "twice: " << item.m_strName;
        ++perSection[item.m_strSection];
        // runs keeps one entry per stretch of equal sections, so a section that returns later
        // appears again, as SaveOptions does around the single OpenSaveOptions item.
        if (runs.empty() || runs.back() != item.m_strSection) runs.push_back(item.m_strSection);
    }
    const std::map<std::string, int> expectedCounts = {
        {"ViewerOptions", 5}, {"PaletteOptions", 2},  {"OpenOptions", 16},
        {"SaveOptions", 55},  {"OpenSaveOptions", 1}, {"ConvertOptions", 35},
        {"Palette", 4},       {"ViewShow", 64},       {"HiddenFunctions", 9},
    };
    EXPECT_EQ(perSection, expectedCounts);
    const std::vector<std::string> expectedRuns = {
        "ViewerOptions",   "PaletteOptions", "OpenOptions",     "SaveOptions", "OpenSaveOptions",
        "SaveOptions",     "ConvertOptions", "ViewerOptions",   "Palette",     "ViewShow",
        "HiddenFunctions", "OpenOptions",    "HiddenFunctions",
    };
    EXPECT_EQ(runs, expectedRuns);

    auto indexOf = [&](const std::string& name) {
        for (std::size_t i = 0; i < t.m_Items.size(); ++i)
            if (t.m_Items[i].m_strName == name) return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(indexOf("CodePageNum"), 0);
    EXPECT_EQ(indexOf("SelectedVecObjectColorNum"), 190);
    // These three settings must sit side by side in this order; a registration moved between them
    // fails here.
    EXPECT_EQ(indexOf("BatchSaveFolderType") + 1, indexOf("SpecificStartFolderStr"));
    EXPECT_EQ(indexOf("SpecificStartFolderStr") + 1, indexOf("BatchJpegQuality"));
    EXPECT_EQ(indexOf("IsShowVecObjectInfoDlg") - 1, indexOf("OpenForceLoadAIRSBINForWindAngle"));
    // The vector rows, row by row, numbered 1 to 10.
    int first = indexOf("ViewShowVecFile_1");
    ASSERT_GT(first, 0);
    EXPECT_EQ(t.m_Items[first - 1].m_strName, "ViewShowForceVecColor");
    for (int row = 1; row <= 10; ++row) {
        const std::string n = std::to_string(row);
        // Each row takes three consecutive slots: for row 3 the file flag is at first + 6, its
        // colour at first + 7 and its name at first + 8.
        EXPECT_EQ(indexOf("ViewShowVecFile_" + n), first + 3 * (row - 1));
        EXPECT_EQ(indexOf("ViewShowVecFileReservedColorNum_" + n), first + 3 * (row - 1) + 1);
        EXPECT_EQ(indexOf("ViewShowVecFileName_" + n), first + 3 * (row - 1) + 2);
    }
    EXPECT_EQ(indexOf("ViewShowVecFile_0"), -1);
    // Ten rows of three end at first + 29, so first + 30 is the setting right after the vector
    // rows.
    EXPECT_EQ(t.m_Items[first + 30].m_strName, "ViewShowDrawVectorsFromUnsignificantPixels");
    // The batch's ASC box has a value name of its own.
    EXPECT_EQ(indexOf("BatchASC_checked"), indexOf("BatchJPG_checked") + 1);

    // The variables behind the names.
    EXPECT_EQ(t.FindItem("OpenLon")->m_pValue, &t.OpenLon);
    EXPECT_EQ(t.FindItem("ViewShowVecFileName_10")->m_pValue, &t.ViewShowVecFileName[9]);
    // A lower-case name still finds its item, so FindItem ignores letter case; suffix 3 maps to
    // array index 2.
    EXPECT_EQ(t.FindItem("viewshowvecfile_3")->m_pValue, &t.ViewShowVecFile[2]);
    EXPECT_EQ(t.FindItem("NoSuchSetting"), nullptr);
    // Nothing holds its default before the first load.
    EXPECT_EQ(t.CodePageNum, 0);
    EXPECT_EQ(t.ConvertIDLPalName, "");
}

TEST(OptionsTable, EmptyStoreGivesTheDefaults)
{
    testsupport::TempDir dir;
    CProfileStore store(dir.File("Pelisk.ini"));
    // No file has been written to the temporary folder, yet Load must succeed and leave the store
    // empty.
    ASSERT_TRUE(store.Load());
    COptionsTable t;
    // Every setting is absent from the empty store, so each one takes its default.
    LoadAllOptions(t, store);

    const std::pair<const char*, Value> expected[] = {
        {"CodePageNum", 1251},
        {"CenterViewMode", 1},
        {"HighBound", 239},
        {"OpenExtensionIndex", 1},
        {"OpenLowLevelValue", 5.0},
        {"OpenHighLevelValue", 80.0},
        {"OpenLevelUnits", 2},
        {"OpenLon", 131.93},
        {"OpenLat", 43.1},
        {"OpenScale", 1.0},
        {"SaveScaleIndex", 2},
        {"SaveGridStep", 1.0},
        {"SaveGridFontSize", 0},
        {"BatchJpegQuality", 80},
        {"BatchASC_checked", 0},
        {"ConvertIDLPalName", std::string("B-W LINEAR")},
        {"ConvertPutColorBarONLY", 0},
        {"ConvertHighLevelValue", 80.0},
        {"PaletteName", std::string("B-W LINEAR")},
        {"PaletteFileName", std::string("")},
        {"PaletteIsIDL", 1},
        {"ViewShowCoastLineReserveColorNum", 14},
        {"ViewShowCoordinateScaleID", 3},
        {"ViewShowMultichDeletedReservedColorNum", 2},
        {"ViewShowDistillDeletedReservedColorNum", 15},
        {"ViewShowCitiesKPReservedColorNum", 10},
        {"ViewShowVecFile_10", 1},
        {"ViewShowVecFileReservedColorNum_7", 10},
        {"ViewShowVecFileName_1", std::string("")},
        {"HFSaveHistHighLevel", 100.0},
        {"HFSaveHistWidth", 10000},
        {"HFSaveHistHeight", 7000},
        {"OpenForceLoadAIRSBINForWindAngle", 1},
        {"SelectedVecObjectColorNum", 11},
    };
    // Values compare only when they hold the same alternative, so the literal's type pins each
    // setting's type: 5.0 expects a double, 1251 an int.
    for (const auto& [name, value] : expected) EXPECT_EQ(Get(t, name), value) << name;
    // The folder defaults come from the current folder and the documents folder at load time, so
    // they are compared with those calls rather than with fixed text.
    EXPECT_EQ(t.OpenDataFolder, pelisk::CurrentFolder() + "/Samples/");
    EXPECT_EQ(t.OpenVectorFolder, t.OpenDataFolder);
    EXPECT_EQ(t.SpecificStartFolderStr, pelisk::DocumentsFolder() + "/");
    // The load records the store's path as the table's initialisation path.
    EXPECT_EQ(t.m_strIniPath, store.Path());

    // Loading gives exactly what SetDefaults gives.
    COptionsTable d;
    // The comparison goes index by index, relying on both tables registering their items in the
    // same order.
    d.SetDefaults();
    for (std::size_t i = 0; i < t.m_Items.size(); ++i)
        EXPECT_EQ(ValueOf(t.m_Items[i]), ValueOf(d.m_Items[i])) << t.m_Items[i].m_strName;
}

TEST(OptionsTable, EverySettingRoundTripsThroughTheStore)
{
    testsupport::TempDir dir;
    // None of the folders on this path exist, so the save has to create them.
    const std::string path = dir.File("cfg/Brolvaneth/Pelisk.ini");
    COptionsTable t;
    FillDistinct(t);
    CProfileStore store(path);
    std::string error;
    // The error text is streamed only on failure, to say why the store could not be written.
    ASSERT_TRUE(SaveAllOptions(t, store, &error)) << error;

    const std::string text = testsupport::ReadTextFile(path);
    EXPECT_NE(text.find("[ViewShow]\n"), std::string::npos);
    EXPECT_NE(text.find("\nOpenLowLevelValue=9.125000\n"), std::string::npos);  // doubles as "%lf"
    EXPECT_NE(text.find("\nCodePageNum=-1001\n"), std::string::npos);

    CProfileStore reread(path);
    ASSERT_TRUE(reread.Load());
    COptionsTable back;
    LoadAllOptions(back, reread);
    // Every distinct value, including the awkward strings, must come back exactly, so nothing is
    // lost or mixed up between settings.
    for (std::size_t i = 0; i < t.m_Items.size(); ++i)
        EXPECT_EQ(ValueOf(back.m_Items[i]), ValueOf(t.m_Items[i])) << t.m_Items[i].m_strName;
}

TEST(OptionsTable, MalformedStoredValuesTakeTheirDefaults)
{
    // A store built from text needs no file; sections and keys are read from the string given.
    CProfileStore store;
    store.LoadFromText(
        "[OpenOptions]\nOpenLon=131.930000\nOpenLat=north\nOpenScale=1e400\nOpenLowLevelValue=\n"
        "OpenHighLevelValue=12.5\n"
        "[ViewerOptions]\nCodePageNum=1252x\nArmMode=1\n"
        "[viewshow]\nviewshowcoastlinereservecolornum=3\n");
    COptionsTable t;
    t.OpenLat = 99;  // the value held before the load never survives it
    LoadAllOptions(t, store);
    // "131.930000" parses to the same double as the literal 131.93, so a stored value of normal
    // form is taken as is.
    EXPECT_EQ(t.OpenLon, 131.93);
    // "north" is not a number, so the default 43.1 replaces both the stored text and the 99 set
    // before.
    EXPECT_EQ(t.OpenLat, 43.1);
    // 1e400 overflows a double and is refused, giving the default 1.0; an empty value gives 5.0
    // below.
    EXPECT_EQ(t.OpenScale, 1.0);
    EXPECT_EQ(t.OpenLowLevelValue, 5.0);
    EXPECT_EQ(t.OpenHighLevelValue, 12.5);
    // The trailing "x" makes the whole value refused, not read as 1252, so the default 1251 is
    // used.
    EXPECT_EQ(t.CodePageNum, 1251);
    EXPECT_EQ(t.ArmMode, 1);
    // The section and key are written in lower case and still match, so lookups ignore letter
    // case.
    EXPECT_EQ(t.ViewShowCoastLineReserveColorNum, 3);
}

TEST(OptionsTable, InitialisationFileOverridesWhatItHoldsAndDefaultsTheRest)
{
    testsupport::TempDir dir;
    const std::string ini = dir.File("convert.ini");
    // 300 characters, longer than the 255 a string setting keeps.
    std::string longName(300, 'p');
    testsupport::WriteTextFile(ini,
                               "[ConvertOptions]\r\n"
                               "ConvertJPG_checked=1\r\n"
                               "ConvertScaleIndex=4\r\n"
                               "ConvertGridStep=0.500000\r\n"
                               "ConvertLowLevelValue=-12.25\r\n"
                               "ConvertHighLevelValue=1" +
                                   std::string(70, '0') +
                                   "\r\n"
                                   "ConvertIDLPalName=" +
                                   longName +
                                   "\r\n"
                                   "ConvertEqType=two\r\n"
                                   "ConvertJpegQuality=\r\n"
                                   "[ViewShow]\r\n"
                                   "ViewShowCoastLineResolutionID=2\r\n");

    COptionsTable t;
    t.SetDefaults();
    t.ConvertPNG_checked = 1;  // as loaded from the store before: a file without the value resets it
    t.ViewShowVecFileName[0] = "/old/path.vec";
    // This overload reads the named initialisation file; every setting it lacks takes its default
    // rather than keeping its earlier value.
    LoadAllOptions(t, ini);
    EXPECT_EQ(t.m_strIniPath, ini);
    // Loading from a file leaves m_bUseRegistry at 1.
    EXPECT_EQ(t.m_bUseRegistry, 1);
    EXPECT_EQ(t.ConvertJPG_checked, 1);
    EXPECT_EQ(t.ConvertPNG_checked, 0);
    EXPECT_EQ(t.ViewShowVecFileName[0], "");
    EXPECT_EQ(t.ConvertScaleIndex, 4);
    EXPECT_EQ(t.ConvertGridStep, 0.5);
    EXPECT_EQ(t.ConvertLowLevelValue, -12.25);
    // The value is "1" and 70 zeros, 71 characters; cut to 63 it is "1" and 62 zeros, which is
    // 1e62.
    EXPECT_EQ(t.ConvertHighLevelValue, 1e62);  // the text is cut to 63 characters before it is parsed
    EXPECT_EQ(t.ConvertIDLPalName, longName.substr(0, 255));
    // "two" is not a number, so the default 0 is used; the empty quality gives its default 80.
    EXPECT_EQ(t.ConvertEqType, 0);
    EXPECT_EQ(t.ConvertJpegQuality, 80);
    EXPECT_EQ(t.ViewShowCoastLineResolutionID, 2);
    // The file has no ViewerOptions section, so CodePageNum takes its default.
    EXPECT_EQ(t.CodePageNum, 1251);

    // A file that does not exist gives every setting its default: no output format is asked for.
    LoadAllOptions(t, dir.File("missing.ini"));
    EXPECT_EQ(t.ConvertJPG_checked, 0);
    EXPECT_EQ(t.ConvertScaleIndex, 2);
    EXPECT_EQ(t.ConvertIDLPalName, "B-W LINEAR");
}

TEST(OptionsTable, BatchJpgAndAscPersistIndependently)
{
    testsupport::TempDir dir;
    CProfileStore store(dir.File("Pelisk.ini"));
    COptionsTable t;
    // The store was never loaded from a file, so every setting starts at its default.
    LoadAllOptions(t, store);
    t.BatchJPG_checked = 1;
    ASSERT_TRUE(SaveAllOptions(t, store));
    t.BatchASC_checked = 1;
    t.BatchJPG_checked = 0;
    // The second save must write 0 for JPG and 1 for ASC; each has its own key, so neither value
    // overwrites the other.
    ASSERT_TRUE(SaveAllOptions(t, store));

    CProfileStore reread(store.Path());
    ASSERT_TRUE(reread.Load());
    // The fallback -1 tells a missing key apart from a stored 0.
    EXPECT_EQ(reread.GetProfileInt("SaveOptions", "BatchJPG_checked", -1), 0);
    EXPECT_EQ(reread.GetProfileInt("SaveOptions", "BatchASC_checked", -1), 1);
}

TEST(OptionsTable, SaveReportsAStoreThatCannotBeWritten)
{
    testsupport::TempDir dir;
    testsupport::WriteTextFile(dir.File("file"), "x");
    // "file" is a regular file, so no folder can be made beneath it and the save must fail.
    CProfileStore store(dir.File("file/Brolvaneth/Pelisk.ini"));
    COptionsTable t;
    t.SetDefaults();
    std::string error;
    EXPECT_FALSE(SaveAllOptions(t, store, &error));
    EXPECT_FALSE(error.empty());
}

TEST(OptionsTable, CopiesOwnTheirVariables)
{
    COptionsTable a;
    FillDistinct(a);
    // The copy must point each item's m_pValue at its own members, not at the source table's.
    COptionsTable b(a);
    for (std::size_t i = 0; i < a.m_Items.size(); ++i) {
        EXPECT_EQ(ValueOf(b.m_Items[i]), ValueOf(a.m_Items[i]));
        EXPECT_NE(b.m_Items[i].m_pValue, a.m_Items[i].m_pValue);
    }
    // Changing the copy must leave the source untouched, which holds only if the pointers were
    // re-aimed.
    b.OpenLon = 1.5;
    b.ViewShowVecFileName[4] = "changed";
    EXPECT_NE(a.OpenLon, 1.5);
    EXPECT_NE(a.ViewShowVecFileName[4], "changed");
    COptionsTable c;
    c = b;
    EXPECT_EQ(c.OpenLon, 1.5);
    // Assignment re-aims the pointers too, so the item for OpenLon points at c's own variable.
    EXPECT_EQ(c.FindItem("OpenLon")->m_pValue, &c.OpenLon);
}

TEST(OptionsConversions, IndexesTurnIntoScalesFontsAndSizes)
{
    // Indexes 0 to 5 give 0.25, 0.5, 1, 2, 3 and 4; index 6 and -1 are out of range and give 1.
    const std::pair<int, double> scales[] = {{0, 0.25}, {1, 0.5}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 1}, {-1, 1}};
    for (auto [index, scale] : scales) EXPECT_EQ(ScaleFromIndex(index), scale) << index;

    EXPECT_EQ(FontNameFromIndex(0), "Times New Roman");
    EXPECT_EQ(FontNameFromIndex(1), "Arial Cyr");
    EXPECT_EQ(FontNameFromIndex(2), "Courier New");
    // An index outside 0 and 1, such as -5, gives the same font as index 2.
    EXPECT_EQ(FontNameFromIndex(-5), "Courier New");

    // Indexes 1 to 12 give the listed sizes; 13, -1 and both int32 extremes give 12, so no index
    // overflows or reads outside the table.
    const std::pair<int, int> sizes[] = {{0, 0},   {1, 12},  {2, 14},  {3, 16},         {4, 18},        {5, 20},
                                         {6, 22},  {7, 24},  {8, 26},  {9, 28},         {10, 36},       {11, 48},
                                         {12, 72}, {13, 12}, {-1, 12}, {INT32_MIN, 12}, {INT32_MAX, 12}};
    for (auto [index, size] : sizes) EXPECT_EQ(FontSizeFromIndex(index), size) << index;
}
