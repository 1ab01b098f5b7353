// Every key text of the menus, in both languages, becomes a toolkit accelerator name.
#include <gtest/gtest.h>

#include <functional>

#include "app/MainFrameModel.h"
#include "app/MenuKeyText.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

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
    for (const auto& [text, name] : cases) EXPECT_EQ(ToolkitAcceleratorOfKeyText(text), name) << text;
}

TEST(MenuKeyText, EveryMenuKeyTextHasAName)
{
    for (int language = 0; language < 2; ++language) {
        if (language == 1) {
            const auto library =
                pelisk::CResourceLibrary::Load((testsupport::BinaryDir() / "Resource_rus.dll").string());
            ASSERT_TRUE(library) << "Resource_rus.dll is not built";
            pelisk::UseResourceLibrary(library);
        }
        std::function<void(const std::vector<MENU_ITEM>&)> walk = [&](const std::vector<MENU_ITEM>& items) {
            for (const MENU_ITEM& item : items) {
                if (!item.keyText.empty()) {
                    EXPECT_FALSE(ToolkitAcceleratorOfKeyText(item.keyText).empty()) << item.text << " " << item.keyText;
                }
                walk(item.items);
            }
        };
        walk(BuildMainMenu());
        walk({BuildContextMenu()});
    }
    pelisk::UseBuiltInResources();
}

}  // namespace
