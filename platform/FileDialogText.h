#pragma once
// Texts the program hands to the toolkit's file dialogs.
#include <string>
#include <string_view>

namespace pelisk {

// A "description|patterns|description|patterns" filter whose patterns match regardless of letter case:
// each ASCII letter of a pattern becomes a bracket of its two cases ("*.avh" -> "*.[aA][vV][hH]"), which
// the toolkit's pattern matching understands. Station files are often named in capitals. Descriptions
// stay as they are.
std::string CaseInsensitiveFilter(std::string_view filter);

// The title of a dialog opened by a menu command: the command's menu text without its mnemonic marks, its
// key text and its closing ellipsis ("&Open Satellite Data File...\tCtrl+O" -> "Open Satellite Data File").
std::string DialogTitleOfMenuText(std::string_view menuText);

}  // namespace pelisk
