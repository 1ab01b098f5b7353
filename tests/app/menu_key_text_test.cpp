// Every key text of the menus, in both languages, becomes a toolkit accelerator name, and names a key that
// runs the command.
#include <gtest/gtest.h>

#include <functional>

#include "app/MainFrameModel.h"
#include "app/MenuKeyText.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

// Each pair maps a menu key text to the toolkit name it must become; the last four expect an empty
// name, which is the refusal for an empty text, a modifier with no key, a function key numbered 0
// and an unknown modifier.
TEST(MenuKeyText, ToolkitNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+O", "<Control>o"},
        {"Shift+S", "<Shift>s"},
        {"Shift+<", "<Shift>less"},
        {"<", "less"},
        {">", "greater"},
        {"Shift+>", "<Shift>greater"},
        {"Alt+P", "<Alt>p"},
        {"F4", "F4"},
        {"F12", "F12"},
        {"NumPad +", "KP_Add"},
        {"NumPad -", "KP_Subtract"},
        {"NumPad /", "KP_Divide"},
        {"NumPad *", "KP_Multiply"},
        {"Ctrl+Shift+Z", "<Control><Shift>z"},
        {"", ""},
        {"Ctrl+", ""},
        {"F0", ""},
        {"Hyper+Q", ""},
    };
    // The key text is streamed into the failure message, so a failing case is named rather than
    // shown only as two differing names.
    for (const auto& [text, name] : cases) EXPECT_EQ(ToolkitAcceleratorOfKeyText(text), name) << text;
}

// The keys of the accelerator table, and the view's own zoom keys.
bool KeyRunsCommand(const std::string& keyText, int command)
{
    // Only these two pairs skip the table; any other text must equal, character for character, the
    // text KeyTextOfAccelerator makes for an entry with the same command, so a menu text that
    // differs in spelling or letter case fails.
    if ((command == ID_VIEW_ZOOM_IN && keyText == "NumPad +") || (command == ID_VIEW_ZOOM_OUT && keyText == "NumPad -"))
        return true;
    for (const ACCEL_ENTRY& e : MainAccelerators())
        if (e.command == command && KeyTextOfAccelerator(e) == keyText) return true;
    return false;
}

// ACCEL_CHAR entries give the character itself, while ACCEL_VIRTKEY entries give modifier prefixes
// (Ctrl before Alt, as "Ctrl+Alt+O" shows) and then a key name such as "Del", "Ins" or "NumPad /".
TEST(MenuKeyText, AcceleratorTexts)
{
    const std::pair<ACCEL_ENTRY, const char*> cases[] = {
        {{ACCEL_VIRTKEY | ACCEL_CONTROL, 'O', 0}, "Ctrl+O"},
        {{ACCEL_VIRTKEY | ACCEL_ALT, 'O', 0}, "Alt+O"},
        {{ACCEL_VIRTKEY | ACCEL_SHIFT, 'S', 0}, "Shift+S"},
        {{ACCEL_VIRTKEY | ACCEL_CONTROL | ACCEL_ALT, 'O', 0}, "Ctrl+Alt+O"},
        {{ACCEL_VIRTKEY, 'S', 0}, "S"},
        {{ACCEL_CHAR, '<', 0}, "<"},
        {{ACCEL_CHAR, ',', 0}, ","},
        {{ACCEL_VIRTKEY, AKEY_F4, 0}, "F4"},
        {{ACCEL_VIRTKEY, AKEY_NUMPAD_DIVIDE, 0}, "NumPad /"},
        {{ACCEL_VIRTKEY, AKEY_NUMPAD_MULTIPLY, 0}, "NumPad *"},
        {{ACCEL_VIRTKEY | ACCEL_SHIFT, AKEY_DELETE, 0}, "Shift+Del"},
        {{ACCEL_VIRTKEY | ACCEL_CONTROL, AKEY_INSERT, 0}, "Ctrl+Ins"},
    };
    for (const auto& [entry, text] : cases) {
        EXPECT_EQ(KeyTextOfAccelerator(entry), text);
        // Every text produced here must also be accepted by the toolkit conversion, so the two
        // functions agree on spelling.
        EXPECT_FALSE(ToolkitAcceleratorOfKeyText(text).empty()) << text;
    }
}

TEST(MenuKeyText, EveryMenuKeyTextHasAName)
{
    // Pass 0 uses the resources already in force; pass 1 loads the Russian resource library from
    // the build folder, so the menus are built again with its texts and key texts.
    for (int language = 0; language < 2; ++language) {
        if (language == 1) {
            const auto library =
                pelisk::CResourceLibrary::Load((testsupport::BinaryDir() / "Resource_rus.dll").string());
            ASSERT_TRUE(library) << "Resource_rus.dll is not built";
            pelisk::UseResourceLibrary(library);
        }
        // The walk is held in a std::function so the lambda can call itself; it goes depth first
        // into each item's submenu items.
        std::function<void(const std::vector<MENU_ITEM>&)> walk = [&](const std::vector<MENU_ITEM>& items) {
            for (const MENU_ITEM& item : items) {
                if (!item.keyText.empty()) {
                    EXPECT_FALSE(ToolkitAcceleratorOfKeyText(item.keyText).empty()) << item.text << " " << item.keyText;
                    // The item's id is the command its key must run, checked against the
                    // accelerator table and the two zoom keys.
                    EXPECT_TRUE(KeyRunsCommand(item.keyText, item.id)) << item.text << " " << item.keyText;
                }
                walk(item.items);
            }
        };
        walk(BuildMainMenu());
        // The context menu is one item, so it is wrapped in a one-element vector to be walked like
        // the main menu.
        walk({BuildContextMenu()});
    }
    // Built-in resources are restored so that later tests do not see the Russian texts.
    pelisk::UseBuiltInResources();
}

}  // namespace
