#pragma once
// The key texts the menus show beside their commands, in the toolkit's accelerator syntax, so the toolkit
// draws them in its own right-aligned column. They are texts only: the keys in force are the accelerator
// table's (and the view's own zoom keys), which every shown text names.
#include <string>

struct ACCEL_ENTRY;

// "Ctrl+O" -> "<Control>o", "Shift+<" -> "<Shift>less", "NumPad +" -> "KP_Add", "F4" -> "F4"; empty for a
// text that names no single key.
std::string ToolkitAcceleratorOfKeyText(const std::string& keyText);

// The key text of an accelerator entry, as the menus write it: "Ctrl+O", "Alt+O", "Shift+Del", "F4",
// "NumPad /", and a character entry as the character itself ("<", ",").
std::string KeyTextOfAccelerator(const ACCEL_ENTRY& entry);
