// The string table, the insert formatter and resource libraries loaded at run time.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <set>
#include <vector>

#include "platform/LibrarySeal.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;

// Switches to the built-in table first, so a library that an earlier test left in force does not
// answer here instead. The expected texts are the stored ones: doubled quotes stay as two quote
// characters, "\n" marks line breaks, and the "%1" and "%s" markers stay unexpanded.
TEST(StringResources, EnglishTableAnswersTheProgramsIds)
{
    UseBuiltInResources();
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {
        {126, "Can't open file or unknown format."},
        {133, "Incorrect NOAA data type."},
        {135, "Can't create color table with IDL name \"\"%1\"\""},
        {139, "Header contains unknown \"\"typeOfFile\"\" value."},
        {143,
         "USAGE: Pelisk.exe <ini-file> <data-file>\n\nini-file:        full path for ini-file\n"
         "data-file:       full path for satellite data file\n"},
        {147, "Load Data"},
        {184, "File(s) %s.* already exists!\nDo you want to replace it?"},
        {32806, "Levels: ________, ________"},
        {57344, "Pelisk"},
        {57601, "Open XQV data file\nOpen"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_TRUE(LoadStringResource(c.id, text)) << c.id;
        EXPECT_EQ(text, c.text) << c.id;
    }
    // Starts from a non-empty value so the test sees that a failed lookup clears the output
    // instead of leaving the old text. Id 142 is expected to be missing from the English table.
    std::string text = "stale";
    EXPECT_FALSE(LoadStringResource(142, text));
    EXPECT_EQ(text, "");
    // An unknown id comes back as an empty string from StringResource; no exception is thrown and
    // no placeholder is used.
    EXPECT_EQ(StringResource(99999), "");
}

TEST(StringResources, EnglishTableHasEachIdOnce)
{
    const PELISK_RESOURCE_TABLE* table = EnglishResourceTable();
    // std::set::insert returns false in .second for an id already seen, so each duplicate is
    // reported once with its id.
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < table->stringCount; ++i)
        EXPECT_TRUE(ids.insert(table->strings[i].id).second) << "twice: " << table->strings[i].id;
}

TEST(StringResources, InsertsReplacePercentNumbers)
{
    struct Case {
        const char* format;
        const char* expected;
    } cases[] = {
        {"File \"\"%1\"\" does not exist!", "File \"\"/x/a.vec\"\" does not exist!"},
        {"%2-%1", "two-/x/a.vec"},
        {"%3 missing", "? missing"},
        {"100% sure %", "100% sure %"},
        {"%0 and %%1", "%0 and %/x/a.vec"},
        {"ends with %", "ends with %"},
        {"%li stays", "%li stays"},
    };
    // Traced with the inserts {"/x/a.vec", "two"}. "%2-%1" gives "two-/x/a.vec", so inserts are
    // numbered from 1 and may appear in any order. "%3" has no argument and becomes "?". "%0" is
    // left alone. In "%%1" only the "%1" is replaced and the leading '%' stays. "%li" is not an
    // insert, so the same text can later go to printf.
    for (const Case& c : cases) EXPECT_EQ(FormatInserts(c.format, {"/x/a.vec", "two"}), c.expected) << c.format;
    // With no arguments at all, every insert is expected to come out as "?".
    EXPECT_EQ(FormatInserts("%1", {}), "?");
    UseBuiltInResources();
    // FormatStringResource looks up the id in the table in force and then applies the same insert
    // rules as FormatInserts.
    EXPECT_EQ(FormatStringResource(180, {"2.50"}), "Batch processing finished in 2.50 sec.");
}

TEST(StringResources, TableChecksRejectBadTables)
{
    PELISK_STRING_ENTRY entries[] = {{1, "one"}, {2, nullptr}};
    // The fields in order are magic, version, structSize, stringCount and the string array. The
    // later cases each break one of them.
    PELISK_RESOURCE_TABLE table = {PELISK_RESOURCE_MAGIC, PELISK_RESOURCE_VERSION, sizeof(PELISK_RESOURCE_TABLE), 1,
                                   entries};
    CStringTable strings;
    EXPECT_TRUE(strings.Assign(&table));
    EXPECT_STREQ(strings.Find(1), "one");

    std::string error;
    PELISK_RESOURCE_TABLE bad = table;
    bad.magic = 0;
    EXPECT_FALSE(strings.Assign(&bad, &error));
    // A refused table is expected to leave the string table empty, so nothing from a table that
    // was assigned earlier survives a failed Assign.
    EXPECT_EQ(strings.Size(), 0u);
    bad = table;
    bad.version = 2;
    EXPECT_FALSE(strings.Assign(&bad));
    bad = table;
    bad.structSize = 8;
    EXPECT_FALSE(strings.Assign(&bad));
    bad = table;
    bad.stringCount = 2;  // the second entry has no text
    EXPECT_FALSE(strings.Assign(&bad));
    bad = table;
    bad.strings = nullptr;
    EXPECT_FALSE(strings.Assign(&bad));
    // Assign with no table at all is expected to fail as well. The error argument is optional
    // here.
    EXPECT_FALSE(strings.Assign(nullptr));
}

// The menus, keys, toolbar and dialog texts are checked as the strings are: a table whose menus do not
// nest, or whose entries are missing or unknown, is refused whole.
TEST(ResourceTables, ChecksRejectBadMenusKeysAndDialogs)
{
    // Level 0 opens a popup of a menu, and an entry at level n+1 belongs to the popup at level n
    // above it. The context menu's run is interleaved with the main menu's run, so nesting has to
    // be followed separately for each menu id.
    const PELISK_MENU_ENTRY menus[] = {
        {PELISK_MENU_MAIN, 0, PELISK_MENU_POPUP, 0, "&File", ""},
        {PELISK_MENU_MAIN, 1, PELISK_MENU_COMMAND, 57601, "&Open", "Ctrl+O"},
        {PELISK_MENU_MAIN, 1, PELISK_MENU_SEPARATOR, 0, "", ""},
        {PELISK_MENU_MAIN, 1, PELISK_MENU_POPUP, 0, "Show", ""},
        {PELISK_MENU_MAIN, 2, PELISK_MENU_CHECK, 59393, "Status Bar", ""},
        {PELISK_MENU_MAIN, 0, PELISK_MENU_POPUP, 0, "&Help", ""},
        {PELISK_MENU_CONTEXT, 0, PELISK_MENU_POPUP, 0, "Edit", ""},
        {PELISK_MENU_MAIN, 1, PELISK_MENU_COMMAND, 57664, "&About", ""},  // back in the main menu's Help
        {PELISK_MENU_CONTEXT, 1, PELISK_MENU_COMMAND, 32787, "Zoom In", "NumPad +"},
    };
    // One key is a virtual key combined with Control, the other a plain character key. The command
    // ids are the same as those of the menu entries.
    const PELISK_ACCEL_ENTRY keys[] = {{PELISK_ACCEL_MAIN, PELISK_ACCEL_VIRTKEY | PELISK_ACCEL_CONTROL, 'O', 57601},
                                       {PELISK_ACCEL_MAIN, PELISK_ACCEL_CHAR, '.', 32776}};
    // A button with command 0 is part of the good table, so the checks are expected to accept it.
    const PELISK_TOOLBAR_ENTRY buttons[] = {{PELISK_TOOLBAR_MAIN, 57601}, {PELISK_TOOLBAR_MAIN, 0}};
    const PELISK_DIALOG_TEXT texts[] = {{PELISK_DIALOG_ABOUT, PELISK_DIALOG_CAPTION, "About"}};
    // No strings and a null string array. This table carries only menus, keys, buttons and dialog
    // texts.
    PELISK_RESOURCE_TABLE good = {PELISK_RESOURCE_MAGIC, PELISK_RESOURCE_VERSION, sizeof(PELISK_RESOURCE_TABLE), 0,
                                  nullptr};
    good.menuEntryCount = 9;
    good.menuEntries = menus;
    good.acceleratorCount = 2;
    good.accelerators = keys;
    good.toolbarEntryCount = 2;
    good.toolbarEntries = buttons;
    good.dialogTextCount = 1;
    good.dialogTexts = texts;
    CResourceParts parts;
    std::string error;
    ASSERT_TRUE(CheckResourceTable(&good, parts, &error)) << error;
    EXPECT_EQ(parts.menuEntries.size(), 9u);
    EXPECT_EQ(parts.accelerators.size(), 2u);

    auto withMenu = [&](std::size_t index, PELISK_MENU_ENTRY entry, std::vector<PELISK_MENU_ENTRY>& store) {
        store.assign(std::begin(menus), std::end(menus));
        store[index] = entry;
        PELISK_RESOURCE_TABLE t = good;
        t.menuEntries = store.data();
        return t;
    };
    struct Case {
        const char* what;
        std::size_t index;
        PELISK_MENU_ENTRY entry;
    } menuCases[] = {
        {"a menu that starts inside a popup", 0, {PELISK_MENU_MAIN, 1, PELISK_MENU_POPUP, 0, "&File", ""}},
        {"an entry under a command", 2, {PELISK_MENU_MAIN, 2, PELISK_MENU_SEPARATOR, 0, "", ""}},
        {"a level skipped", 4, {PELISK_MENU_MAIN, 3, PELISK_MENU_CHECK, 59393, "Status Bar", ""}},
        {"a menu run that starts inside a popup", 6, {PELISK_MENU_CONTEXT, 1, PELISK_MENU_POPUP, 0, "Edit", ""}},
        {"an entry under the recent files", 3, {PELISK_MENU_MAIN, 1, PELISK_MENU_RECENT_FILES, 57616, "Recent", ""}},
        {"a text missing", 1, {PELISK_MENU_MAIN, 1, PELISK_MENU_COMMAND, 57601, nullptr, "Ctrl+O"}},
        {"a key text missing", 1, {PELISK_MENU_MAIN, 1, PELISK_MENU_COMMAND, 57601, "&Open", nullptr}},
        {"an unknown kind", 1, {PELISK_MENU_MAIN, 1, 6, 57601, "&Open", ""}},
        {"a command without id", 1, {PELISK_MENU_MAIN, 1, PELISK_MENU_COMMAND, 0, "&Open", ""}},
        {"nesting past the deepest level", 4, {PELISK_MENU_MAIN, 0xFFFFFFFFu, PELISK_MENU_CHECK, 59393, "S", ""}},
    };
    for (const Case& c : menuCases) {
        std::vector<PELISK_MENU_ENTRY> store;
        const PELISK_RESOURCE_TABLE t = withMenu(c.index, c.entry, store);
        // Besides refusal, the parts are expected to be left empty, so a bad table is refused
        // whole. CStringTable::Assign refuses the same table, so its checks cover the menus too,
        // not only the strings.
        EXPECT_FALSE(CheckResourceTable(&t, parts, &error)) << c.what;
        EXPECT_TRUE(parts.menuEntries.empty()) << c.what;
        CStringTable strings;
        EXPECT_FALSE(strings.Assign(&t)) << c.what;
    }

    // Each key breaks one rule: an unknown flag bit 0x10, a key of 0, or a command of 0.
    const PELISK_ACCEL_ENTRY badKeys[] = {{PELISK_ACCEL_MAIN, 0x10, 'O', 57601},
                                          {PELISK_ACCEL_MAIN, PELISK_ACCEL_VIRTKEY, 0, 57601},
                                          {PELISK_ACCEL_MAIN, PELISK_ACCEL_VIRTKEY, 'O', 0}};
    for (const PELISK_ACCEL_ENTRY& key : badKeys) {
        PELISK_RESOURCE_TABLE t = good;
        t.acceleratorCount = 1;
        t.accelerators = &key;
        EXPECT_FALSE(CheckResourceTable(&t, parts)) << key.flags << " " << key.key << " " << key.command;
    }
    // A dialog text with a null text. The count of 1 from the good table makes the checks read it.
    const PELISK_DIALOG_TEXT noText = {PELISK_DIALOG_ABOUT, 1, nullptr};
    PELISK_RESOURCE_TABLE bad = good;
    bad.dialogTexts = &noText;
    EXPECT_FALSE(CheckResourceTable(&bad, parts));
    // Counts without their arrays, and counts no table could have.
    for (int field = 0; field < 4; ++field) {
        bad = good;
        if (field == 0) bad.menuEntries = nullptr;
        if (field == 1) bad.accelerators = nullptr;
        if (field == 2) bad.toolbarEntries = nullptr;
        if (field == 3) bad.dialogTexts = nullptr;
        EXPECT_FALSE(CheckResourceTable(&bad, parts, &error)) << field;
        bad = good;
        (field == 0   ? bad.menuEntryCount
         : field == 1 ? bad.acceleratorCount
         : field == 2 ? bad.toolbarEntryCount
                      : bad.dialogTextCount) = 0x7FFFFFFFu;
        EXPECT_FALSE(CheckResourceTable(&bad, parts, &error)) << field;
        EXPECT_NE(error.find("too many"), std::string::npos) << field;
    }
    // A table of the layout before the menus were appended lacks what the interface needs: its size says
    // so, and nothing past it is read.
    bad = good;
    // The declared size ends just before menuEntryCount. The table then looks like one without the
    // menu, key, toolbar and dialog fields, and the checks must refuse it as "too small" and not
    // read past that size.
    bad.structSize = static_cast<uint32_t>(offsetof(PELISK_RESOURCE_TABLE, menuEntryCount));
    EXPECT_FALSE(CheckResourceTable(&bad, parts, &error));
    EXPECT_NE(error.find("too small"), std::string::npos);
}

TEST(ResourceTables, BuiltInTableCarriesTheEnglishInterface)
{
    UseBuiltInResources();
    CResourceParts parts;
    std::string error;
    ASSERT_TRUE(CheckResourceTable(BuiltInResourceTable(), parts, &error)) << error;
    // The string part of the built-in table is expected to hold exactly as many strings as the
    // English table.
    EXPECT_EQ(parts.strings.size(), EnglishResourceTable()->stringCount);
    std::set<uint32_t> menus;
    for (const PELISK_MENU_ENTRY& e : parts.menuEntries) menus.insert(e.menuId);
    // The built-in menus are expected to use exactly two menu ids, the main menu and the context
    // menu.
    EXPECT_EQ(menus, (std::set<uint32_t>{PELISK_MENU_MAIN, PELISK_MENU_CONTEXT}));
    EXPECT_FALSE(parts.accelerators.empty());
    EXPECT_FALSE(parts.toolbarEntries.empty());
    EXPECT_EQ(DialogTextResource(PELISK_DIALOG_ABOUT, PELISK_DIALOG_CAPTION), "About Pelisk");
    // An unknown control id, and on the next line an unknown dialog id, give an empty text and no
    // fallback.
    EXPECT_EQ(DialogTextResource(PELISK_DIALOG_ABOUT, 99999), "");
    EXPECT_EQ(DialogTextResource(99999, PELISK_DIALOG_CAPTION), "");
    // The built-in strings are those of the English table.
    EXPECT_EQ(StringResource(57344), "Pelisk");
}

namespace {

// Builds a small resource library with the C compiler; empty when none is at hand.
std::string BuildLibrary(const testsupport::TempDir& dir, const std::string& name, const std::string& body)
{
    // The source and the library are written into the temporary directory, so every test run
    // builds its own files.
    const std::string source = dir.File(name + ".c");
    const std::string library = dir.File(name + ".so");
    testsupport::WriteTextFile(source, "#include \"platform/Resources.h\"\n" + body);
    // The source directory is put on the include path so that "platform/Resources.h" resolves. The
    // single quotes keep paths with spaces together, and 2>&1 merges the compiler's messages into
    // stdout.
    std::string cmd =
        "cc -shared -fPIC -I'" + testsupport::SourceDir().string() + "' -o '" + library + "' '" + source + "' 2>&1";
    // Sealed as the build seals the program's own libraries.
    return testsupport::RunCommand(cmd) == 0 && SealLibraryFile(library) ? library : std::string();
}

}  // namespace

TEST(ResourceLibrary, LoadsATableByAbsolutePathAndChecksIt)
{
    testsupport::TempDir dir;
    // Defines two strings, ids 126 and 147, and exports PeliskGetResourceTable returning them. Id
    // 57344 is deliberately absent.
    const std::string good =
        BuildLibrary(dir, "good",
                     "static const PELISK_STRING_ENTRY s[] = {{126, \"Other 126\"}, {147, \"Load\"}};\n"
                     "static const PELISK_RESOURCE_TABLE t = {PELISK_RESOURCE_MAGIC, "
                     "PELISK_RESOURCE_VERSION, sizeof(PELISK_RESOURCE_TABLE), 2, s};\n"
                     "const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void) { return &t; }\n");
    // The later loads need this library, so without a compiler the whole test is skipped and not
    // failed.
    if (good.empty()) PELISK_SKIP_WITHOUT("no C compiler to build a test library");
    const std::string badMagic =
        BuildLibrary(dir, "badmagic",
                     "static const PELISK_RESOURCE_TABLE t = {1, PELISK_RESOURCE_VERSION, "
                     "sizeof(PELISK_RESOURCE_TABLE), 0, 0};\n"
                     "const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void) { return &t; }\n");
    // Compiles but exports no table function, so Load must fail and name the missing entry point.
    const std::string noEntry = BuildLibrary(dir, "noentry", "int SomethingElse(void) { return 1; }\n");

    std::string error;
    // A bare file name is refused before any loading, with "not absolute" in the error.
    EXPECT_EQ(CResourceLibrary::Load("good.so", &error), nullptr);
    EXPECT_NE(error.find("not absolute"), std::string::npos);
    EXPECT_EQ(CResourceLibrary::Load(dir.File("missing.so"), &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(CResourceLibrary::Load(badMagic, &error), nullptr);
    EXPECT_NE(error.find("magic"), std::string::npos);
    EXPECT_EQ(CResourceLibrary::Load(noEntry, &error), nullptr);
    EXPECT_NE(error.find(PELISK_RESOURCE_ENTRY_NAME), std::string::npos);

    auto library = CResourceLibrary::Load(good, &error);
    ASSERT_NE(library, nullptr) << error;
    UseResourceLibrary(library);
    EXPECT_EQ(StringResource(126), "Other 126");
    EXPECT_EQ(StringResource(147), "Load");
    // While a library is in force, its texts replace the built-in ones entirely. An id it lacks
    // gives "" and not the English text.
    EXPECT_EQ(StringResource(57344), "");  // only the library's own texts while it is in force
    EXPECT_EQ(CurrentResourceLibrary(), library);
    // The test's own reference is dropped here, yet the next lookup must still answer. The test
    // therefore expects UseResourceLibrary to hold a reference of its own.
    library.reset();  // the library in force stays loaded
    EXPECT_EQ(StringResource(126), "Other 126");
    UseBuiltInResources();
    // After switching back, id 126 answers from the built-in English table again, and no library
    // is current.
    EXPECT_EQ(StringResource(126), "Can't open file or unknown format.");
    EXPECT_EQ(CurrentResourceLibrary(), nullptr);
}
