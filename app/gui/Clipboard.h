#pragma once
#include <string>

// Puts a text on the clipboard; a clipboard that cannot be opened or set is reported in a message box.
void CopyTextToClipboard(const std::string& text);
