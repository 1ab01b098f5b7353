/*
 * Converts between the key texts the menus show and two other forms. ToolkitAcceleratorOfKeyText
 * parses a text such as "Ctrl+Shift+<" into modifier tags followed by one key name.
 * KeyTextOfAccelerator writes an accelerator entry back as such a text, with its modifiers in the
 * order Ctrl, Shift, Alt; the parser accepts them in any order.
 */
#include "app/MenuKeyText.h"

#include <string_view>

#include "app/MainFrameModel.h"

std::string ToolkitAcceleratorOfKeyText(const std::string& keyText)
{
    static constexpr std::pair<std::string_view, std::string_view> kModifiers[] = {
        {"Ctrl+", "<Control>"}, {"Shift+", "<Shift>"}, {"Alt+", "<Alt>"}};
    static constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {{"NumPad +", "KP_Add"},
                                                                                   {"NumPad -", "KP_Subtract"},
                                                                                   {"NumPad *", "KP_Multiply"},
                                                                                   {"NumPad /", "KP_Divide"},
                                                                                   {"<", "less"},
                                                                                   {">", "greater"},
                                                                                   {",", "comma"},
                                                                                   {".", "period"},
                                                                                   {"+", "plus"},
                                                                                   {"-", "minus"},
                                                                                   {"Del", "Delete"},
                                                                                   {"Ins", "Insert"}};
    std::string_view rest(keyText);
    std::string out;
    // Strips modifier prefixes until a pass removes none, so any order is taken: "Shift+Ctrl+O"
    // gives "<Shift><Control>o". The size test keeps a prefix that is all of the rest as the key,
    // so "Ctrl++" becomes "<Control>plus".
    for (bool more = true; more;) {
        more = false;
        for (const auto& [text, name] : kModifiers)
            if (rest.substr(0, text.size()) == text && rest.size() > text.size()) {
                out += name;
                rest.remove_prefix(text.size());
                more = true;
            }
    }
    // Only a match with the whole rest counts, so "NumPad +" and "+" never take each other's
    // names.
    for (const auto& [text, name] : kNamedKeys)
        if (rest == text) return out + std::string(name);
    // A single capital letter or digit is the key itself. Letters are lowered by adding 32, so "Q"
    // (81) gives "q" (113). Digits sort below 'A' and stay as they are.
    if (rest.size() == 1 && ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= '0' && rest[0] <= '9')))
        return out + static_cast<char>(rest[0] >= 'A' ? rest[0] + 32 : rest[0]);
    // Accepts F with one or two digits whose first is nonzero: "F4" and "F12" pass unchanged,
    // while "F0" and "F123" do not.
    if (rest.size() >= 2 && rest.size() <= 3 && rest[0] == 'F' && rest[1] >= '1' && rest[1] <= '9' &&
        (rest.size() == 2 || (rest[2] >= '0' && rest[2] <= '9')))
        return out + std::string(rest);
    // Any other rest, including an empty input text, names no single key.
    return std::string();
}

std::string KeyTextOfAccelerator(const ACCEL_ENTRY& entry)
{
    // Only flags equal to exactly ACCEL_CHAR make a character entry. A character entry that also
    // has modifier bits goes down the modifier path.
    if (entry.flags == ACCEL_CHAR) return std::string(1, static_cast<char>(entry.key));
    std::string text;
    if (entry.flags & ACCEL_CONTROL) text += "Ctrl+";
    if (entry.flags & ACCEL_SHIFT) text += "Shift+";
    if (entry.flags & ACCEL_ALT) text += "Alt+";
    switch (entry.key) {
    case AKEY_F1: return text + "F1";
    case AKEY_F4: return text + "F4";
    case AKEY_F6: return text + "F6";
    case AKEY_INSERT: return text + "Ins";
    case AKEY_DELETE: return text + "Del";
    case AKEY_BACK: return text + "Back";
    case AKEY_NUMPAD_DIVIDE: return text + "NumPad /";
    case AKEY_NUMPAD_MULTIPLY: return text + "NumPad *";
    // Any key not listed is written as the character of its code, after the modifiers.
    default: return text + static_cast<char>(entry.key);
    }
}
