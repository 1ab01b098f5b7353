/*
 * Tests COLOR_PALETTE, whose entries 0..239 come from a chosen colour table and whose entries
 * 240..255 hold the reserved colours after every call checked here. Built-in IDL tables of 256
 * colours are spread over 240 entries by skipping 16 sources, and own tables are copied up to
 * their count. Palette text is parsed from memory, or read and written as files. ParsePaletteText
 * and LoadPaletteFile return 0 on success, 1 when the file cannot be opened and 2 for malformed
 * text, leaving the palette untouched on failure, and SavePaletteFile returns 1 when it cannot
 * write. Marked builds a palette unlike any built-in one, so fields a call fails to touch show.
 */
#include "render/Palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Colour triple with defaulted ==, so EXPECT_EQ can compare entries; PrintTo below makes gtest
// print it as (r, g, b) on failure.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

Rgb Entry(const COLOR_PALETTE& p, int i) { return {p.red[i], p.green[i], p.blue[i]}; }

void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

bool SameColours(const COLOR_PALETTE& a, const COLOR_PALETTE& b)
{
    // Compares all 256 entries of each channel byte by byte, reserved entries included.
    return std::memcmp(a.red, b.red, 256) == 0 && std::memcmp(a.green, b.green, 256) == 0 &&
           std::memcmp(a.blue, b.blue, 256) == 0;
}

bool SamePalette(const COLOR_PALETTE& a, const COLOR_PALETTE& b)
{
    return a.name == b.name && a.file == b.file && a.count == b.count && a.kind == b.kind && SameColours(a, b);
}

void ExpectReservedEntries(const COLOR_PALETTE& p)
{
    for (int n = 0; n < RESERVED_COLOR_COUNT; ++n) {
        // Reserved colour n is packed with red in the low byte, then green, then blue, and must
        // appear at palette entry 240 + n.
        const std::uint32_t c = GetReservedColor(n);
        EXPECT_EQ(Entry(p, 240 + n), (Rgb{int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF)})) << n;
    }
}

// A palette that differs from every built-in one, to show what a failed read leaves.
COLOR_PALETTE Marked()
{
    // Starts from the 49-colour own table and changes name, file and one colour, so any field a
    // call overwrites shows.
    COLOR_PALETTE p;
    SetOwnPalette(OwnColorTables[1], p);
    p.name = "before";
    p.file = "/before.pal";
    p.red[100] = 7;
    return p;
}

TEST(ReservedColors, ValuesAndRange)
{
    const struct {
        int n;
        std::uint32_t bgr;
    } cases[] = {
        {0, 0x000000},  {1, 0x666666},  {2, 0x00008B},  {3, 0x008B8B},  {4, 0x009300},  {5, 0x82004B},
        {6, 0x8B0000},  {7, 0x5E0000},  {8, 0xFFFFFF},  {9, 0xC0C0C0},  {10, 0x0000FF}, {11, 0x00FFFF},
        {12, 0x00FF00}, {13, 0xFFFFC0}, {14, 0xFF0000}, {15, 0xE1E4FF},
    };
    for (const auto& c : cases) EXPECT_EQ(GetReservedColor(c.n), c.bgr) << c.n;
    // INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int, so its
    // negation would not be an int literal.
    for (int n : {-1, 16, 255, -2147483647 - 1}) EXPECT_EQ(GetReservedColor(n), RESERVED_COLOR_INVALID) << n;
}

TEST(Palette, DefaultIsGreyRampWithReservedColours)
{
    const COLOR_PALETTE p;
    EXPECT_EQ(p.name, "B-W LINEAR");
    EXPECT_EQ(p.file, "");
    EXPECT_EQ(p.count, 240);
    EXPECT_EQ(p.kind, PALETTE_KIND_IDL);
    EXPECT_EQ(Entry(p, 0), (Rgb{0, 0, 0}));
    // Entry 120 holds source 128 after spreading, so the grey value is 128, not 120.
    EXPECT_EQ(Entry(p, 120), (Rgb{128, 128, 128}));
    EXPECT_EQ(Entry(p, 239), (Rgb{255, 255, 255}));
    ExpectReservedEntries(p);
}

TEST(Palette, CopyCopiesEveryField)
{
    COLOR_PALETTE a = Marked();
    COLOR_PALETTE b;
    // Copy assignment carries every field, and later edits to the source do not reach the copy.
    b = a;
    EXPECT_TRUE(SamePalette(a, b));
    a.name = "changed";
    EXPECT_EQ(b.name, "before");
}

TEST(IdlTables, AllNamesInSearchOrder)
{
    const char* names[IDL_COLOR_TABLE_COUNT] = {"B-W LINEAR",
                                                "W-B LINEAR",
                                                "BLUE/WHITE",
                                                "GRN-RED-BLU-WHT",
                                                "RED TEMPERATURE",
                                                "BLUE/GREEN/RED/YELLOW",
                                                "STD GAMMA-II",
                                                "PRISM",
                                                "RED-PURPLE",
                                                "GREEN/WHITE LINEAR",
                                                "GRN/WHT EXPONENTIAL",
                                                "GREEN-PINK",
                                                "BLUE-RED",
                                                "16 LEVEL",
                                                "RAINBOW",
                                                "STEPS",
                                                "STERN SPECIAL",
                                                "Haze",
                                                "Blue - Pastel - Red",
                                                "Pastels",
                                                "Hue Sat Lightness 1",
                                                "Hue Sat Lightness 2",
                                                "Hue Sat Value 1",
                                                "Hue Sat Value 2",
                                                "Purple-Red + Stripes",
                                                "Beach",
                                                "Mac Style",
                                                "Eos A",
                                                "Eos B",
                                                "Hardcandy",
                                                "Nature",
                                                "Ocean",
                                                "Peppermint",
                                                "Plasma",
                                                "Blue-Red",
                                                "Rainbow",
                                                "Blue Waves",
                                                "Volcano",
                                                "Waves",
                                                "Rainbow18",
                                                "Rainbow + white",
                                                "Rainbow + black"};
    for (int i = 0; i < IDL_COLOR_TABLE_COUNT; ++i) {
        EXPECT_STREQ(IdlColorTables[i].name, names[i]) << i;
        COLOR_PALETTE p = Marked();
        // FindIdlPalette takes name, count 240, kind and colours from the table and rewrites the
        // reserved entries, but keeps the file path.
        ASSERT_EQ(FindIdlPalette(p, names[i]), 0) << names[i];
        EXPECT_EQ(p.name, names[i]);
        EXPECT_EQ(p.count, 240);
        EXPECT_EQ(p.kind, PALETTE_KIND_IDL);
        EXPECT_EQ(p.file, "/before.pal");
        ExpectReservedEntries(p);
    }
}

// Palette entries 0, 8, 120 and 239 come from table entries 0, 9, 128 and 255.
TEST(IdlTables, KnownEntriesAfterSpreading)
{
    const struct {
        const char* name;
        Rgb e0, e8, e120, e239;
    } cases[] = {
        {"B-W LINEAR", {0, 0, 0}, {9, 9, 9}, {128, 128, 128}, {255, 255, 255}},
        {"W-B LINEAR", {255, 255, 255}, {246, 246, 246}, {127, 127, 127}, {0, 0, 0}},
        {"BLUE/WHITE", {0, 0, 0}, {0, 0, 12}, {0, 52, 173}, {255, 255, 255}},
        {"GRN-RED-BLU-WHT", {0, 0, 0}, {0, 97, 0}, {216, 0, 108}, {255, 255, 255}},
        {"RED TEMPERATURE", {0, 0, 0}, {13, 0, 0}, {185, 15, 0}, {255, 255, 255}},
        {"STD GAMMA-II", {0, 0, 0}, {0, 0, 46}, {255, 81, 0}, {255, 255, 255}},
        {"16 LEVEL", {0, 0, 0}, {0, 84, 0}, {255, 0, 220}, {255, 255, 255}},
        {"RAINBOW", {0, 0, 0}, {40, 0, 38}, {0, 255, 157}, {255, 0, 0}},
        {"STERN SPECIAL", {0, 0, 0}, {163, 9, 17}, {128, 128, 255}, {255, 255, 255}},
        {"Mac Style", {124, 0, 255}, {88, 0, 255}, {0, 254, 62}, {255, 5, 0}},
        {"Eos A", {0, 0, 0}, {97, 0, 206}, {255, 114, 0}, {130, 0, 0}},
        {"Plasma", {2, 19, 7}, {13, 51, 39}, {134, 19, 32}, {247, 20, 87}},
        {"Rainbow18", {0, 0, 0}, {150, 0, 150}, {150, 200, 0}, {255, 255, 255}},
        {"Rainbow + white", {0, 0, 0}, {40, 0, 38}, {0, 255, 106}, {255, 255, 255}},
        {"Rainbow + black", {0, 0, 0}, {40, 0, 38}, {0, 255, 106}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        COLOR_PALETTE p;
        ASSERT_EQ(FindIdlPalette(p, c.name), 0) << c.name;
        EXPECT_EQ(Entry(p, 0), c.e0) << c.name;
        EXPECT_EQ(Entry(p, 8), c.e8) << c.name;
        EXPECT_EQ(Entry(p, 120), c.e120) << c.name;
        EXPECT_EQ(Entry(p, 239), c.e239) << c.name;
    }
}

TEST(IdlTables, ReversedGreyRampByFormula)
{
    const IDL_COLOR_TABLE& t = IdlColorTables[1];
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(t.red[i], 255 - i);
        ASSERT_EQ(t.green[i], 255 - i);
        ASSERT_EQ(t.blue[i], 255 - i);
    }
}

TEST(IdlTables, SpreadSkipsSixteenSourcesEvenly)
{
    COLOR_PALETTE p;
    SetIdlPalette(IdlColorTables[0], p);  // grey ramp: the entry's value is its source
    std::set<int> used;
    for (int i = 0; i < 240; ++i) {
        used.insert(p.red[i]);
        if (i > 0) {
            EXPECT_GE(p.red[i] - p.red[i - 1], 1) << i;
            EXPECT_LE(p.red[i] - p.red[i - 1], 2) << i;
        }
    }
    // 240 distinct values with steps of 1 or 2 mean 16 of the 256 sources are skipped; entry 15
    // holding 16 shows a skip already below it.
    EXPECT_EQ(used.size(), 240u);
    EXPECT_EQ(p.red[15], 16);
}

TEST(IdlTables, LookupIsExactAndIdlOnly)
{
    // Lookup is exact: case, a trailing blank or newline makes a miss, and own table names are not
    // IDL names. A miss returns 1 and leaves every field.
    for (const char* name : {"b-w linear", "y_f24", "y_f48d3", "B-W LINEAR ", "", "RAINBOW\n"}) {
        COLOR_PALETTE p = Marked();
        const COLOR_PALETTE before = p;
        EXPECT_EQ(FindIdlPalette(p, name), 1) << name;
        EXPECT_TRUE(SamePalette(p, before)) << name;
    }
    COLOR_PALETTE p;
    // A null name also returns 1.
    EXPECT_EQ(FindIdlPalette(p, nullptr), 1);
}

TEST(OwnTables, ValuesAndApply)
{
    EXPECT_STREQ(OwnColorTables[0].name, "y_f24");
    EXPECT_EQ(OwnColorTables[0].count, 26);
    EXPECT_STREQ(OwnColorTables[1].name, "y_f48d3");
    EXPECT_EQ(OwnColorTables[1].count, 49);

    COLOR_PALETTE p;
    // SetOwnPalette copies count entries, sets kind own and blacks out entries count..239, which
    // held a grey ramp before; the reserved colours stay.
    EXPECT_EQ(SetOwnPalette(OwnColorTables[0], p), 0);
    EXPECT_EQ(p.name, "y_f24");
    EXPECT_EQ(p.count, 26);
    EXPECT_EQ(p.kind, PALETTE_KIND_OWN);
    EXPECT_EQ(Entry(p, 0), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Entry(p, 12), (Rgb{0x96, 0xDC, 0x82}));
    EXPECT_EQ(Entry(p, 25), (Rgb{0, 0, 0}));
    for (int i = 26; i < 240; ++i) ASSERT_EQ(Entry(p, i), (Rgb{0, 0, 0})) << i;
    ExpectReservedEntries(p);

    EXPECT_EQ(SetOwnPalette(OwnColorTables[1], p), 0);
    EXPECT_EQ(p.count, 49);
    EXPECT_EQ(Entry(p, 0), (Rgb{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Entry(p, 24), (Rgb{0x5A, 0xFA, 0x00}));
    EXPECT_EQ(Entry(p, 44), (Rgb{0xF0, 0x00, 0x00}));
    EXPECT_EQ(Entry(p, 48), (Rgb{0, 0, 0}));
    // The own table's storage beyond its 49 colours is zero.
    for (int i = 49; i < 256; ++i) ASSERT_EQ(OwnColorTables[1].red[i], 0) << i;
}

// ---- Palette files ---------------------------------------------------------------------------------------

TEST(PaletteFile, WritesExactText)
{
    TempDir dir;
    COLOR_PALETTE p;
    SetOwnPalette(OwnColorTables[0], p);
    p.name = "Sea ice";
    p.count = 3;
    p.red[1] = 1;
    const std::string path = dir.File("ice.pal");
    // Writes the name, the count, then one tab-separated line per counted entry, each line ended
    // by CR LF. Only the 3 counted entries are written, and on success the path becomes the
    // palette's file.
    ASSERT_EQ(SavePaletteFile(p, path.c_str()), 0);
    EXPECT_EQ(p.file, path);
    EXPECT_EQ(testsupport::ReadTextFile(path), "Sea ice\r\n3\r\n255\t255\t255\r\n1\t0\t130\r\n90\t0\t90\r\n");
}

TEST(PaletteFile, RoundTripOwnPaletteBecomesUser)
{
    TempDir dir;
    COLOR_PALETTE p;
    SetOwnPalette(OwnColorTables[0], p);
    const std::string path = dir.File("own.pal");
    ASSERT_EQ(SavePaletteFile(p, path.c_str()), 0);

    COLOR_PALETTE q;  // grey ramp: entries 26-239 are not black before the read
    ASSERT_EQ(LoadPaletteFile(path.c_str(), q), 0);
    EXPECT_EQ(q.name, "y_f24");
    EXPECT_EQ(q.count, 26);
    // Loading marks the palette as user and records the path, even though it was saved from an own
    // table.
    EXPECT_EQ(q.kind, PALETTE_KIND_USER);
    EXPECT_EQ(q.file, path);
    EXPECT_TRUE(SameColours(p, q));
}

TEST(PaletteFile, RoundTripIdlPalette)
{
    TempDir dir;
    COLOR_PALETTE p;
    FindIdlPalette(p, "Hardcandy");
    p.name = "my palette \xE6\xE0\xF0";  // cp1251 bytes pass through unchanged
    const std::string path = dir.File("idl.pal");
    ASSERT_EQ(SavePaletteFile(p, path.c_str()), 0);
    COLOR_PALETTE q;
    SetOwnPalette(OwnColorTables[1], q);
    ASSERT_EQ(LoadPaletteFile(path.c_str(), q), 0);
    EXPECT_EQ(q.name, p.name);
    // An IDL palette saves all 240 entries, so count 240 comes back.
    EXPECT_EQ(q.count, 240);
    EXPECT_TRUE(SameColours(p, q));
}

TEST(PaletteFile, ReadCases)
{
    // s254 is the longest name a first line can hold; s253 with CR LF checks that the CR is not
    // kept in the name.
    const std::string s254(254, 'a');
    const std::string s253(253, 'b');
    std::string lines240, lines241;
    // Entry i is (i, i + 1, 9), so entry 239 is (239, 240, 9); lines241 adds one line that a count
    // of 300 must not reach.
    for (int i = 0; i < 240; ++i) lines240 += std::to_string(i) + "\t" + std::to_string(i + 1) + "\t9\n";
    lines241 = lines240 + "1 1 1\n";

    // The cases show these rules. Lines may end in LF or CR LF, and numbers are split by any
    // blanks or line ends. Each value keeps its low 8 bits (300 gives 44, -1 gives 255, -09 gives
    // 247). Leading zeros are decimal. The name is the whole first line, blanks kept, up to 254
    // characters or a zero byte. A count above 240 reads 240, and lines past the count are
    // ignored.
    const struct {
        const char* what;
        std::string text;
        std::string name;
        int count;
        Rgb e0, e1, e2;
    } cases[] = {
        {"LF line ends", "n\n2\n1\t2\t3\n4\t5\t6\n", "n", 2, {1, 2, 3}, {4, 5, 6}, {0, 0, 0}},
        {"CR LF line ends", "n\r\n2\r\n1\t2\t3\r\n4\t5\t6\r\n", "n", 2, {1, 2, 3}, {4, 5, 6}, {0, 0, 0}},
        {"no final line end", "n\n1\n7 8 9", "n", 1, {7, 8, 9}, {0, 0, 0}, {0, 0, 0}},
        {"blanks and split lines", "n\n  2 \n10\n\n20 30\t40\n 50 60\n", "n", 2, {10, 20, 30}, {40, 50, 60}, {0, 0, 0}},
        {"low 8 bits", "n\n1\n256 300 -1\n", "n", 1, {0, 44, 255}, {0, 0, 0}, {0, 0, 0}},
        {"low 8 bits of a huge number",
         "n\n1\n99999999999999999999999 +7 -256\n",
         "n",
         1,
         {255, 7, 0},
         {0, 0, 0},
         {0, 0, 0}},
        {"leading zeros are decimal", "n\n01\n010 08 -09\n", "n", 1, {10, 8, 247}, {0, 0, 0}, {0, 0, 0}},
        {"count 0", "empty\n0\n", "empty", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"lines beyond the count", "n\n1\n1 2 3\n4 5 6\nnot read\n", "n", 1, {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        {"empty name", "\n1\n1 2 3\n", "", 1, {1, 2, 3}, {0, 0, 0}, {0, 0, 0}},
        {"name keeps inner blanks", " a b \n0\n", " a b ", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"name ends at a zero byte", std::string("ab\0cd\n0\n", 8), "ab", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"253-character name with CR LF", s253 + "\r\n0\r\n", s253, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"254-character name", s254 + "\n0\n", s254, 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"255th character starts the count", s254 + "2\n1 2 3\n4 5 6\n", s254, 2, {1, 2, 3}, {4, 5, 6}, {0, 0, 0}},
        {"exactly 240 colours", "n\n240\n" + lines240, "n", 240, {0, 1, 9}, {1, 2, 9}, {2, 3, 9}},
        {"count 300 reads 240", "n\n300\n" + lines241, "n", 240, {0, 1, 9}, {1, 2, 9}, {2, 3, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COLOR_PALETTE p = Marked();
        ASSERT_EQ(ParsePaletteText(c.text.data(), c.text.size(), p), 0);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.count, c.count);
        EXPECT_EQ(Entry(p, 0), c.e0);
        EXPECT_EQ(Entry(p, 1), c.e1);
        EXPECT_EQ(Entry(p, 2), c.e2);
        // Entries from max(count, 3) to 239 must be black; entries 0..2 are checked against the
        // case.
        for (int i = std::max(c.count, 3); i < 240; ++i) ASSERT_EQ(Entry(p, i), (Rgb{0, 0, 0})) << i;
        if (c.count == 240) {
            EXPECT_EQ(Entry(p, 239), (Rgb{239, 240, 9}));
        }
        ExpectReservedEntries(p);
        // Bytes in memory carry no path: file and kind are the loader's business.
        EXPECT_EQ(p.file, "/before.pal");
    }
}

TEST(PaletteFile, LoadedFromDiskSetsFileAndKind)
{
    TempDir dir;
    const std::string path = dir.File("x.pal");
    testsupport::WriteTextFile(path, "x\r\n1\r\n1\t2\t3\r\n");
    COLOR_PALETTE p = Marked();
    ASSERT_EQ(LoadPaletteFile(path.c_str(), p), 0);
    EXPECT_EQ(p.file, path);
    EXPECT_EQ(p.kind, PALETTE_KIND_USER);
    EXPECT_EQ(Entry(p, 0), (Rgb{1, 2, 3}));
    EXPECT_EQ(Entry(p, 1), (Rgb{0, 0, 0}));
}

TEST(PaletteFile, MalformedLeavesPaletteUntouched)
{
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"name only", "name\n"},
        {"no count", "name\nabc\n"},
        {"sign without digits", "name\n-\n1 2 3\n"},
        {"negative count", "name\n-1\n"},
        {"too few colour lines", "name\n2\n1 2 3\n"},
        {"two numbers then a word", "name\n1\n1 2 x\n"},
        {"number cut by a word", "name\n1\n1 2x 3\n"},
        {"long first line without a count", std::string(300, 'z') + "\n0\n"},
        {"count is a decimal fraction", "name\n1.5\n1 2 3\n"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        COLOR_PALETTE p = Marked();
        const COLOR_PALETTE before = p;
        // Each malformed text returns 2 and changes nothing, not even the name read before the
        // failure. The 300-character line fails because the count is read from character 255 on,
        // which is a letter.
        EXPECT_EQ(ParsePaletteText(c.text.data(), c.text.size(), p), 2);
        EXPECT_TRUE(SamePalette(p, before));

        const std::string path = dir.File("bad.pal");
        testsupport::WriteTextFile(path, c.text);
        EXPECT_EQ(LoadPaletteFile(path.c_str(), p), 2);
        EXPECT_TRUE(SamePalette(p, before));
    }
}

TEST(PaletteFile, OpenAndWriteFailures)
{
    TempDir dir;
    COLOR_PALETTE p = Marked();
    const COLOR_PALETTE before = p;
    // Load returns 1 for an empty, null, missing or folder path and leaves the palette as it was,
    // file included.
    EXPECT_EQ(LoadPaletteFile("", p), 1);
    EXPECT_EQ(LoadPaletteFile(nullptr, p), 1);
    EXPECT_EQ(LoadPaletteFile(dir.File("missing.pal").c_str(), p), 1);
    EXPECT_EQ(LoadPaletteFile(dir.Path().c_str(), p), 1);
    EXPECT_TRUE(SamePalette(p, before));

    // Save returns 1 for an empty path or a missing folder, and on failure leaves the palette's
    // file field unchanged, unlike a successful save.
    EXPECT_EQ(SavePaletteFile(p, ""), 1);
    EXPECT_EQ(SavePaletteFile(p, dir.File("no/such/folder.pal").c_str()), 1);
    // The device accepts the open and fails the write: the failure must not be taken for success.
    EXPECT_EQ(SavePaletteFile(p, "/dev/full"), 1);
    EXPECT_TRUE(SamePalette(p, before));
}

}  // namespace
