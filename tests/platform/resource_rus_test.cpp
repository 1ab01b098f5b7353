// The Russian resource library "Resource_rus.dll" as the program loads it: by absolute path from the
// program folder, checked, answering every id of the English table with a text whose inserts, printf
// conversions and line structure match the English one, and carrying the English menus, keys, toolbar
// and dialog texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;

namespace {

std::string LibraryPath() { return (testsupport::BinaryDir() / "Resource_rus.dll").string(); }

std::shared_ptr<CResourceLibrary> LoadRussian()
{
    std::string error;
    auto library = CResourceLibrary::Load(LibraryPath(), &error);
    EXPECT_NE(library, nullptr) << error << " (build the Resource_rus target first)";
    return library;
}

// What a text hands to the formatters: its "%1".."%9" inserts (in any order, as a translation may
// reorder them) and its printf conversions (in order, since printf takes its arguments by position).
struct Placeholders {
    std::multiset<char> inserts;
    std::vector<std::string> conversions;
    std::size_t lineFeeds = 0;
    std::size_t doubledQuotes = 0;
};

Placeholders Scan(const std::string& text)
{
    Placeholders p;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++p.lineFeeds;
        if (text.compare(i, 2, "\"\"") == 0) {
            ++p.doubledQuotes;
            ++i;
            continue;
        }
        if (text[i] != '%' || i + 1 >= text.size()) continue;
        char next = text[i + 1];
        if (next == '%') {
            ++i;
            continue;
        }
        if (next >= '1' && next <= '9') {
            p.inserts.insert(next);
            ++i;
            continue;
        }
        // flags, width, precision, length, conversion; anything else is a plain '%'
        std::size_t j = i + 1;
        while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos) ++j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        if (j < text.size() && text[j] == '.') {
            ++j;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        }
        while (j < text.size() && std::string_view("hlLqjzt").find(text[j]) != std::string_view::npos) ++j;
        if (j < text.size() && std::string_view("diouxXeEfFgGaAcsp").find(text[j]) != std::string_view::npos) {
            p.conversions.push_back(text.substr(i, j + 1 - i));
            i = j;
        }
    }
    return p;
}

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
        if (n == 99 || (n == 1 && c < 0xC2) || i + n >= text.size() + (n == 0 ? 1 : 0)) return false;
        for (std::size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

bool HasCyrillic(const std::string& text)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xD0 || c == 0xD1) return true;  // lead bytes of U+0400..U+047F
    }
    return false;
}

std::size_t CodePoints(const std::string& text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

TEST(RussianResources, AnswersEveryEnglishIdWithMatchingPlaceholders)
{
    auto library = LoadRussian();
    ASSERT_NE(library, nullptr);
    const PELISK_RESOURCE_TABLE* english = EnglishResourceTable();
    const PELISK_RESOURCE_TABLE* russian = library->Table();

    std::map<uint32_t, std::string> englishTexts;
    for (uint32_t i = 0; i < english->stringCount; ++i)
        englishTexts.emplace(english->strings[i].id, english->strings[i].text);
    std::set<uint32_t> russianIds;
    for (uint32_t i = 0; i < russian->stringCount; ++i) {
        uint32_t id = russian->strings[i].id;
        EXPECT_TRUE(russianIds.insert(id).second) << "id twice: " << id;
        EXPECT_TRUE(englishTexts.count(id)) << "id unknown to the program: " << id;
    }

    // Names the program registers and texts that only size a status-bar pane stay as they are.
    const std::set<uint32_t> keptAsIs = {128, 57344, 32805, 32807, 32808, 32809};
    for (const auto& [id, englishText] : englishTexts) {
        const char* found = library->Strings().Find(id);
        if (!found) {
            ADD_FAILURE() << "no Russian text for " << id;
            continue;
        }
        const std::string text = found;
        EXPECT_FALSE(text.empty()) << id;
        EXPECT_TRUE(IsUtf8(text)) << id;
        if (keptAsIs.count(id))
            EXPECT_EQ(text, englishText) << id;
        else
            EXPECT_TRUE(HasCyrillic(text)) << "untranslated " << id << ": " << text;

        const Placeholders en = Scan(englishText), ru = Scan(text);
        EXPECT_EQ(ru.inserts, en.inserts) << id << ": " << text;
        EXPECT_EQ(ru.conversions, en.conversions) << id << ": " << text;
        EXPECT_EQ(ru.lineFeeds, en.lineFeeds) << id << ": " << text;
        EXPECT_EQ(ru.doubledQuotes, en.doubledQuotes) << id << ": " << text;
    }
}

// The Russian menus are the English ones entry for entry: the same menus, nesting, kinds, commands, key
// texts and mnemonic marks, with Russian texts. The keys and the toolbar are the same; every dialog text
// of the English table has a Russian one.
TEST(RussianResources, CarriesEveryMenuKeyToolbarAndDialogOfTheEnglishTable)
{
    auto library = LoadRussian();
    ASSERT_NE(library, nullptr);
    CResourceParts english;
    ASSERT_TRUE(CheckResourceTable(BuiltInResourceTable(), english));
    const CResourceParts& russian = library->Parts();

    ASSERT_EQ(russian.menuEntries.size(), english.menuEntries.size());
    // The language names itself, and the zoom steps are numbers.
    auto keptAsIs = [](uint32_t command) { return command == 32784 || (command >= 32814 && command <= 32826); };
    for (std::size_t i = 0; i < english.menuEntries.size(); ++i) {
        const PELISK_MENU_ENTRY& en = english.menuEntries[i];
        const PELISK_MENU_ENTRY& ru = russian.menuEntries[i];
        const std::string where = "entry " + std::to_string(i) + " \"" + en.text + "\"";
        EXPECT_EQ(ru.menuId, en.menuId) << where;
        EXPECT_EQ(ru.level, en.level) << where;
        EXPECT_EQ(ru.kind, en.kind) << where;
        EXPECT_EQ(ru.command, en.command) << where;
        EXPECT_STREQ(ru.keyText, en.keyText) << where;
        const std::string text = ru.text;
        EXPECT_TRUE(IsUtf8(text)) << where;
        EXPECT_EQ(std::count(text.begin(), text.end(), '&'), std::count(en.text, en.text + std::strlen(en.text), '&'))
            << where << ": " << text;
        if (en.kind == PELISK_MENU_SEPARATOR)
            EXPECT_EQ(text, "") << where;
        else if (keptAsIs(en.command))
            EXPECT_EQ(text, en.text) << where;
        else
            EXPECT_TRUE(HasCyrillic(text)) << "untranslated " << where << ": " << text;
    }

    auto keys = [](std::span<const PELISK_ACCEL_ENTRY> table) {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& e : table) out.push_back({e.tableId, e.flags, e.key, e.command});
        return out;
    };
    EXPECT_EQ(keys(russian.accelerators), keys(english.accelerators));
    auto buttons = [](std::span<const PELISK_TOOLBAR_ENTRY> table) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const auto& e : table) out.emplace_back(e.toolbarId, e.command);
        return out;
    };
    EXPECT_EQ(buttons(russian.toolbarEntries), buttons(english.toolbarEntries));

    // The version, the maker's name, the addresses and OK read the same in both languages; so do codes the
    // user knows by their letters (units, country codes) and texts that are examples of numbers.
    const std::set<uint32_t> dialogKeptAsIs = {1, 1132, 1133, 1136, 1138, 1140};
    const std::set<std::pair<uint32_t, uint32_t>> dialogControlsKeptAsIs = {
        {320, 1074}, {320, 1078}, {320, 1080}, {320, 1082}, {320, 1084}, {320, 1073}, {320, 1075}, {323, 1135},
        {326, 1098}, {326, 1099}, {314, 1074}, {314, 1078}, {314, 1080}, {314, 1082}, {314, 1084}};
    std::map<std::pair<uint32_t, uint32_t>, std::string> russianTexts;
    for (const auto& e : russian.dialogTexts)
        EXPECT_TRUE(russianTexts.emplace(std::make_pair(e.dialogId, e.controlId), e.text).second)
            << "dialog text twice: " << e.dialogId << "/" << e.controlId;
    EXPECT_EQ(russianTexts.size(), english.dialogTexts.size());
    for (const auto& e : english.dialogTexts) {
        const auto it = russianTexts.find({e.dialogId, e.controlId});
        if (it == russianTexts.end()) {
            ADD_FAILURE() << "no Russian text for dialog " << e.dialogId << " control " << e.controlId;
            continue;
        }
        // The About box's control ids come back in other dialogs for controls that are translated.
        const bool keptControl =
            dialogKeptAsIs.count(e.controlId) && (e.controlId == 1 || e.dialogId == PELISK_DIALOG_ABOUT);
        if (keptControl || dialogControlsKeptAsIs.count({e.dialogId, e.controlId}))
            EXPECT_EQ(it->second, e.text) << e.controlId;
        else
            EXPECT_TRUE(HasCyrillic(it->second)) << "untranslated " << e.controlId << ": " << it->second;
    }

    UseResourceLibrary(library);
    EXPECT_EQ(DialogTextResource(PELISK_DIALOG_ABOUT, PELISK_DIALOG_CAPTION), "О программе Pelisk");
    UseBuiltInResources();
    EXPECT_EQ(DialogTextResource(PELISK_DIALOG_ABOUT, PELISK_DIALOG_CAPTION), "About Pelisk");
}

TEST(RussianResources, FormatsMessagesInRussianWhileInForce)
{
    auto library = LoadRussian();
    ASSERT_NE(library, nullptr);
    UseResourceLibrary(library);
    EXPECT_EQ(FormatStringResource(186, {"/data/Моря.vec"}),
              "Ошибка чтения векторного файла! Имя файла = \"\"/data/Моря.vec\"\"");
    EXPECT_EQ(FormatStringResource(180, {"2.50"}), "Пакетная обработка завершена за 2.50 с.");
    char region[256];
    std::snprintf(region, sizeof region, StringResource(181).c_str(), -5L, 0L, 2100L, 700L);
    EXPECT_NE(std::string(region).find("(слева = -5, сверху = 0, справа = 2100, снизу = 700)"), std::string::npos)
        << region;

    // The usage text keeps its descriptions in one column, as the English one does.
    const std::string usage = StringResource(143);
    std::vector<std::size_t> columns;
    for (std::size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = usage.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (start == 0 || colon == std::string::npos) continue;
        const std::size_t text = line.find_first_not_of(' ', colon + 1);
        columns.push_back(CodePoints(line.substr(0, text)));
    }
    EXPECT_EQ(columns, (std::vector<std::size_t>{17, 17}));
    EXPECT_EQ(usage.back(), '\n');

    UseBuiltInResources();
    EXPECT_EQ(FormatStringResource(180, {"2.50"}), "Batch processing finished in 2.50 sec.");
}

TEST(RussianResources, ExportsOnlyTheTableFunction)
{
    std::string symbols;
    if (testsupport::RunCommand("nm -D --defined-only '" + LibraryPath() + "' 2>/dev/null", &symbols) != 0)
        PELISK_SKIP_WITHOUT("nm cannot read " << LibraryPath());
    std::vector<std::string> exported;
    std::size_t start = 0;
    for (std::size_t end; (end = symbols.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = symbols.substr(start, end - start);
        const std::string name = line.substr(line.find_last_of(' ') + 1);
        if (!name.empty() && name[0] != '_') exported.push_back(name);  // leave the toolchain's own
    }
    EXPECT_EQ(exported, std::vector<std::string>{PELISK_RESOURCE_ENTRY_NAME});
}
