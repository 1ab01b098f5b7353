// The initialisation-file reader and the number formats of the settings.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;

namespace {

// Mixed line ends, a byte-order mark, comments, broken lines and the usual hand-editing habits.
const char kSample[] =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "[ConvertOptions]\r\n"
    "ConvertJpegQuality = 95 \r\n"
    "  convertscaleindex=3\n"
    "; ConvertPutGrid=0\n"
    "ConvertIDLPalName=\"RAINBOW\"\r\n"
    "ConvertGridStep='0.5'\n"
    "ConvertPutCoast=1\n"
    "ConvertPutCoast=0\n"
    "a line without an equals sign\n"
    "=value without a name\n"
    "Empty=\n"
    "Quote=\"half\n"
    "Inner=a \"b\" c\n"
    "[Broken section\n"
    "Lost=1\n"
    "[ viewshow ]\n"
    "ViewShowCoastline=0\r\n"
    "Zero=\0\n"
    "[CONVERTOPTIONS]\n"
    "ConvertEqType=2\n";

}  // namespace

TEST(InitFileReader, LooksUpValuesAsTheProfileFunctionsDo)
{
    CInitFile ini;
    // The length is given explicitly because kSample holds a zero byte on the Zero= line; read as
    // a C string it would end there and lose the [CONVERTOPTIONS] section. The minus one drops
    // only the array's own closing zero.
    ini.LoadFromText(std::string_view(kSample, sizeof kSample - 1));

    // Each case checks Has and GetString together, so an absent name must fail both, while
    // "Empty=" is present with an empty value rather than absent.
    struct Case {
        const char* section;
        const char* name;
        // std::nullopt means the name must be absent, so GetString has to return the "<default>"
        // passed to it.
        std::optional<std::string> value;
    } cases[] = {
        {"ConvertOptions", "ConvertJpegQuality", "95"},      // blanks around name and value trimmed
        {"convertOPTIONS", "ConvertScaleIndex", "3"},        // names compare case-insensitively
        {"ConvertOptions", "ConvertPutGrid", std::nullopt},  // comment
        {"ConvertOptions", "ConvertIDLPalName", "RAINBOW"},  // enclosing quotes removed
        {"ConvertOptions", "ConvertGridStep", "0.5"},
        {"ConvertOptions", "ConvertPutCoast", "1"},  // the first of two wins
        {"ConvertOptions", "Empty", ""},
        {"ConvertOptions", "Quote", "\"half"},  // an unmatched quote stays
        {"ConvertOptions", "Inner", "a \"b\" c"},
        {"ConvertOptions", "ConvertEqType", "2"},    // a repeated section adds to the first
        {"ConvertOptions", "orphan", std::nullopt},  // values before any section belong to none
        {"Broken section", "Lost", std::nullopt},    // nor do values under a broken header
        {"ConvertOptions", "Lost", std::nullopt},
        {"ViewShow", "ViewShowCoastline", "0"},  // CR LF stripped
        {"ViewShow", "Zero", std::nullopt},      // a line with a zero byte is skipped
        {"NoSuchSection", "ConvertJpegQuality", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.name);
        EXPECT_EQ(ini.Has(c.section, c.name), c.value.has_value());
        EXPECT_EQ(ini.GetString(c.section, c.name, "<default>", 256), c.value.value_or("<default>"));
    }
}

// Each text is the only value of a fresh reader, read with a default of -1 that no accepted case
// equals, so -1 marks a rejection: one past INT_MAX, trailing letters, hex, a fraction, an empty
// value and stray or doubled signs.
TEST(InitFileReader, IntegersTakeTheDefaultUnlessWholeAndInRange)
{
    struct Case {
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"42", 42},
        {" -7 ", -7},
        {"+5", 5},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", -1},
        {"12abc", -1},
        {"0x10", -1},
        {"1.5", -1},
        {"", -1},
        {"abc", -1},
        {"- 3", -1},
        {"+-5", -1},
        {"--5", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CInitFile ini;
        ini.LoadFromText(std::string("[S]\nV=") + c.text + "\n");
        EXPECT_EQ(ini.GetInt("S", "V", -1), c.expected);
    }
    // A reader that never loaded anything holds no sections, so any lookup gives the default.
    CInitFile empty;
    EXPECT_EQ(empty.GetInt("S", "V", 1251), 1251);
}

// The size is the caller's buffer including its closing zero, so at most size minus one characters
// come back: with 256, indexes 0 to 254 are kept, the 'y' at 254 is last and the 'z' at 255 is the
// first dropped. A default is cut the same way, "default" with 4 giving "def".
TEST(InitFileReader, StringsAreCutToTheCallersBuffer)
{
    std::string longValue(300, 'x');
    longValue[254] = 'y';
    longValue[255] = 'z';
    CInitFile ini;
    ini.LoadFromText("[S]\nLong=" + longValue + "\n");
    std::string got = ini.GetString("S", "Long", "", 256);
    ASSERT_EQ(got.size(), 255u);
    EXPECT_EQ(got.back(), 'y');
    EXPECT_EQ(ini.GetString("S", "Long", "", 64).size(), 63u);
    EXPECT_EQ(ini.GetString("S", "Long", "", 0), "");
    EXPECT_EQ(ini.GetString("S", "Missing", "default", 4), "def");
}

TEST(InitFileReader, FilesThatCannotBeReadGiveDefaults)
{
    testsupport::TempDir dir;
    CInitFile ini;
    EXPECT_FALSE(ini.Load(dir.File("missing.ini")));
    EXPECT_EQ(ini.GetInt("S", "V", 7), 7);
    // A folder cannot be read as a file, so Load fails and the reader stays empty.
    EXPECT_FALSE(ini.Load(dir.Path().string()));  // a folder
    EXPECT_EQ(ini.GetString("S", "V", "d", 256), "d");

    testsupport::WriteTextFile(dir.File("a.ini"), "[S]\r\nV=3\r\n");
    EXPECT_TRUE(ini.Load(dir.File("a.ini")));
    EXPECT_EQ(ini.GetInt("S", "V", 7), 3);
    // A file far too large for settings is refused, not loaded whole.
    testsupport::WriteTextFile(dir.File("huge.ini"), "[S]\nV=4\n");
    // The file is padded with zero bytes after its one line; one byte over the limit fails, and
    // the default 7 shows the V=3 of a.ini was dropped as well.
    std::filesystem::resize_file(dir.File("huge.ini"), kMaxIniFileBytes + 1);
    EXPECT_FALSE(ini.Load(dir.File("huge.ini")));
    EXPECT_EQ(ini.GetInt("S", "V", 7), 7);
    // At exactly the limit the file loads, and the zero padding after the last line break leaves
    // V=4 intact.
    std::filesystem::resize_file(dir.File("huge.ini"), kMaxIniFileBytes);
    EXPECT_TRUE(ini.Load(dir.File("huge.ini")));
    EXPECT_EQ(ini.GetInt("S", "V", 7), 4);

    EXPECT_TRUE(ini.Load(dir.File("a.ini")));
    // Loading another file forgets the first.
    EXPECT_FALSE(ini.Load(dir.File("missing.ini")));
    EXPECT_EQ(ini.GetInt("S", "V", 7), 7);
}

// "1,5" fails because the comma is no decimal point in the C locale, "1e400" because it overflows
// past the largest double, and "12.5abc" because the whole text must be a number.
TEST(SettingNumbers, DoublesParseInTheCLocaleAndOnlyWhenFinite)
{
    struct Case {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"131.930000", 131.93},
        {" -0.5 ", -0.5},
        {"+2", 2.0},
        {"1e3", 1000.0},
        {"5", 5.0},
        {"1,5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e400", std::nullopt},
        {"", std::nullopt},
        {"12.5abc", std::nullopt},
        {"0x1p3", std::nullopt},
        {"+-2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIniDouble(c.text), c.expected);
    }
}

TEST(SettingNumbers, DoublesFormatAsPercentLf)
{
    // Six decimals and no exponent, as printf's %lf gives, so 0.0000004 rounds to 0.000000 and
    // 1e20 is written out in full.
    EXPECT_EQ(FormatIniDouble(131.93), "131.930000");
    EXPECT_EQ(FormatIniDouble(5.0), "5.000000");
    EXPECT_EQ(FormatIniDouble(-0.5), "-0.500000");
    EXPECT_EQ(FormatIniDouble(0.0000004), "0.000000");
    EXPECT_EQ(FormatIniDouble(1e20), "100000000000000000000.000000");
    // The most negative double takes 1 character for the sign, 309 integer digits, and 7 for the
    // point and six decimals: 317 in all.
    EXPECT_EQ(FormatIniDouble(-1.7976931348623157e308).size(), 1u + 309u + 7u);
    // 43.1 written with six decimals parses back to exactly the same double.
    EXPECT_EQ(ParseIniDouble(FormatIniDouble(43.1)), 43.1);
}
