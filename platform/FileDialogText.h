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

// The extension of the first pattern of filter `index` (0-based) of a "description|patterns|..." filter
// (".bmp" for "*.bmp;*.dib"); empty for a pattern without one ("*", "*.*") or an index out of range.
std::string FilterExtension(std::string_view filter, int index);

// A name with `extension` appended, unless it already ends with it, letter case counting ("scene.BMP" and
// ".bmp" give "scene.BMP.bmp"); an empty extension leaves the name as it is.
std::string NameWithExtension(std::string_view name, std::string_view extension);

// A save dialog's proposed name after the user chose another filter: the old filter's extension, when the
// name ends with it, gives way to the new one ("scene.bmp", ".bmp" -> ".png": "scene.png"); a name without
// it, or a filter without an extension ("All Files"), leaves the name as it is.
std::string NameForFilterChange(std::string_view name, std::string_view oldExtension, std::string_view newExtension);

// The title of a dialog opened by a menu command: the command's menu text without its mnemonic marks, its
// key text and its closing ellipsis ("&Open Satellite Data File...\tCtrl+O" -> "Open Satellite Data File").
std::string DialogTitleOfMenuText(std::string_view menuText);

}  // namespace pelisk
