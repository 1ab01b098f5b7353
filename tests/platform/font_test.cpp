// Windows face names through the shipped aliases, GDI's font sizing, and the code-page helpers.
#include "platform/Font.h"

#include <gtest/gtest.h>

#include "platform/Cp1251.h"

using namespace pelisk;

// fontconfig keeps part of the system configuration it parses at initialisation beyond reach until
// FcFini, which a process sharing fontconfig with other libraries cannot call.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

TEST(Fonts, WindowsNamesResolveToLiberation)
{
    const std::string loaded = InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf");
    EXPECT_FALSE(loaded.empty());
    const struct {
        const char* name;
        const char* family;
    } cases[] = {
        {"Arial", "Liberation Sans"},
        {"Arial Cyr", "Liberation Sans"},
        {"MS Shell Dlg", "Liberation Sans"},
        {"Times New Roman", "Liberation Serif"},
        {"Times New Roman Cyr", "Liberation Serif"},
        {"Courier New", "Liberation Mono"},
        {"Courier New Cyr", "Liberation Mono"},
    };
    for (const auto& c : cases) {
        const CFontFace& f = ResolveFontFace(c.name);
        EXPECT_EQ(f.family, c.family) << c.name;
        EXPECT_NE(f.face, nullptr);
    }
    EXPECT_EQ(ResolveFontFace("Arial Cyr", true).family, "Liberation Sans");
    EXPECT_EQ(&ResolveFontFace("Arial"), &ResolveFontFace("Arial"));  // cached
}

TEST(Fonts, GdiHeights)
{
    InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf");
    const CFontFace& arial = ResolveFontFace("Arial");
    ASSERT_EQ(arial.family, "Liberation Sans");
    EXPECT_EQ(arial.winAscent + arial.winDescent, 1854 + 434);  // Arial's metrics, kept by Liberation
    const CGdiFontSize cell = GdiFontSize(arial, 25);           // cell height 25
    EXPECT_EQ(cell.height(), 25);
    EXPECT_NEAR(cell.emPixels, 25.0 * 2048 / 2288, 1e-9);
    EXPECT_EQ(cell.ascent, 20);
    const CGdiFontSize em = GdiFontSize(arial, -20);  // character height 20
    EXPECT_DOUBLE_EQ(em.emPixels, 20.0);
    EXPECT_EQ(em.ascent, 18);
    EXPECT_EQ(em.descent, 4);
    EXPECT_EQ(GdiFontSize(arial, 0).height(), 16);
}

TEST(Cp1251, ConvertsEveryByte)
{
    EXPECT_EQ(Cp1251ToUtf8("abc"), "abc");
    EXPECT_EQ(Cp1251ToUtf8("\xCC\xEE\xF1\xEA\xE2\xE0"), "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0");  // Москва
    EXPECT_EQ(Cp1251ToUtf8("\xB0"), "\xC2\xB0");              // degree sign
    EXPECT_EQ(Cp1251ToUtf8("\xA8\xB8"), "\xD0\x81\xD1\x91");  // Ё ё
    EXPECT_EQ(Cp1251ToUtf8("\x88"), "\xE2\x82\xAC");          // euro sign
    EXPECT_EQ(Cp1251ToUtf8("\x98"), "\xEF\xBF\xBD");          // unassigned
    EXPECT_EQ(Cp1251ToUtf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Cp1251, SanitizeUtf8ReplacesBrokenSequences)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xD0\x9C", "\xD0\x9C"},
        {"\xFF", "\xEF\xBF\xBD"},
        {"\xD0", "\xEF\xBF\xBD"},                                                    // truncated
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                    // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                    // surrogate
        {"\xF4\x90\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // beyond U+10FFFF
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out);
}
