// The string table, the insert formatter and resource libraries loaded at run time.
#include <gtest/gtest.h>

#include <set>

#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;

TEST(StringResources, EnglishTableAnswersTheProgramsIds) {
    UseBuiltInResources();
    struct Case {
        uint32_t id;
        const char* text;
    } cases[] = {
        {126, "Can't open file or unknown format."},
        {133, "Incorrect NOAA data type."},
        {135, "Can't create color table with IDL name \"\"%1\"\""},
        {139, "Header contains unknown \"\"typeOfFile\"\" value."},
        {143, "USAGE: Pelisk.exe <ini-file> <data-file>\n\nini-file:        full path for ini-file\n"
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
    std::string text = "stale";
    EXPECT_FALSE(LoadStringResource(142, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(StringResource(99999), "");
}

TEST(StringResources, EnglishTableHasEachIdOnce) {
    const PELISK_RESOURCE_TABLE* table = EnglishResourceTable();
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < table->stringCount; ++i)
        EXPECT_TRUE(ids.insert(table->strings[i].id).second) << "twice: " << table->strings[i].id;
}

TEST(StringResources, InsertsReplacePercentNumbers) {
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
    for (const Case& c : cases) EXPECT_EQ(FormatInserts(c.format, {"/x/a.vec", "two"}), c.expected) << c.format;
    EXPECT_EQ(FormatInserts("%1", {}), "?");
    UseBuiltInResources();
    EXPECT_EQ(FormatStringResource(180, {"2.50"}), "Batch processing finished in 2.50 sec.");
}

TEST(StringResources, TableChecksRejectBadTables) {
    PELISK_STRING_ENTRY entries[] = {{1, "one"}, {2, nullptr}};
    PELISK_RESOURCE_TABLE table = {PELISK_RESOURCE_MAGIC, PELISK_RESOURCE_VERSION, sizeof(PELISK_RESOURCE_TABLE), 1,
                                   entries};
    CStringTable strings;
    EXPECT_TRUE(strings.Assign(&table));
    EXPECT_STREQ(strings.Find(1), "one");

    std::string error;
    PELISK_RESOURCE_TABLE bad = table;
    bad.magic = 0;
    EXPECT_FALSE(strings.Assign(&bad, &error));
    EXPECT_EQ(strings.Size(), 0u);
    bad = table;
    bad.version = 2;
    EXPECT_FALSE(strings.Assign(&bad));
    bad = table;
    bad.structSize = 8;
    EXPECT_FALSE(strings.Assign(&bad));
    bad = table;
    bad.stringCount = 2;   // the second entry has no text
    EXPECT_FALSE(strings.Assign(&bad));
    bad = table;
    bad.strings = nullptr;
    EXPECT_FALSE(strings.Assign(&bad));
    EXPECT_FALSE(strings.Assign(nullptr));
}

namespace {

// Builds a small resource library with the C compiler; empty when none is at hand.
std::string BuildLibrary(const testsupport::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string source = dir.File(name + ".c");
    const std::string library = dir.File(name + ".so");
    testsupport::WriteTextFile(source, "#include \"platform/Resources.h\"\n" + body);
    std::string cmd = "cc -shared -fPIC -I'" + testsupport::SourceDir().string() + "' -o '" + library + "' '" +
                      source + "' 2>&1";
    return testsupport::RunCommand(cmd) == 0 ? library : std::string();
}

}  // namespace

TEST(ResourceLibrary, LoadsATableByAbsolutePathAndChecksIt) {
    testsupport::TempDir dir;
    const std::string good = BuildLibrary(dir, "good",
                                          "static const PELISK_STRING_ENTRY s[] = {{126, \"Other 126\"}, {147, \"Load\"}};\n"
                                          "static const PELISK_RESOURCE_TABLE t = {PELISK_RESOURCE_MAGIC, "
                                          "PELISK_RESOURCE_VERSION, sizeof(PELISK_RESOURCE_TABLE), 2, s};\n"
                                          "const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void) { return &t; }\n");
    if (good.empty()) GTEST_SKIP() << "no C compiler to build a test library";
    const std::string badMagic = BuildLibrary(dir, "badmagic",
                                              "static const PELISK_RESOURCE_TABLE t = {1, PELISK_RESOURCE_VERSION, "
                                              "sizeof(PELISK_RESOURCE_TABLE), 0, 0};\n"
                                              "const PELISK_RESOURCE_TABLE* PeliskGetResourceTable(void) { return &t; }\n");
    const std::string noEntry = BuildLibrary(dir, "noentry", "int SomethingElse(void) { return 1; }\n");

    std::string error;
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
    EXPECT_EQ(StringResource(57344), "");   // only the library's own texts while it is in force
    EXPECT_EQ(CurrentResourceLibrary(), library);
    library.reset();                           // the library in force stays loaded
    EXPECT_EQ(StringResource(126), "Other 126");
    UseBuiltInResources();
    EXPECT_EQ(StringResource(126), "Can't open file or unknown format.");
    EXPECT_EQ(CurrentResourceLibrary(), nullptr);
}
