#pragma once
// The program's own images of its toolbar commands and of the main menu's plain commands (the menus show
// them smaller): one SVG drawing for each command, from resources/icons, and a disabled form made from it.
#include <string>
#include <string_view>
#include <vector>

// The sizes the images are drawn at: the toolbar's and the menus'.
constexpr int kToolIconWidth = 26, kToolIconHeight = 24;
constexpr int kMenuIconWidth = 16, kMenuIconHeight = 15;

// The SVG drawing of a command; empty when the command has none.
std::string_view ToolIconSvg(int command);
// The commands that have a drawing, in increasing order.
std::vector<int> CommandsWithToolIcons();

// The drawing as a disabled command shows it: every colour turned into a pale grey that keeps a little of
// its lightness order, so the shape stays legible but plainly inactive on a light toolbar.
std::string DisabledToolIconSvg(std::string_view svg);
