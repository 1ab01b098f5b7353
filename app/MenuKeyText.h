#pragma once
// The key texts the menus show beside their commands, in the toolkit's accelerator syntax, so the toolkit
// draws them in its own right-aligned column. They are texts only: the keys in force are the accelerator
// table's, which differs from them for some commands (Ctrl+V shown, Alt+O bound).
#include <string>

// "Ctrl+O" -> "<Control>o", "Shift+<" -> "<Shift>less", "NumPad +" -> "KP_Add", "F4" -> "F4"; empty for a
// text that names no single key.
std::string ToolkitAcceleratorOfKeyText(const std::string& keyText);
