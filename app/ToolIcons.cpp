/*
 * Looks up each command's SVG drawing in kToolIconSources by linear search and lists the commands
 * that have one, sorted. The disabled form rewrites every six-digit hex colour of the drawing into
 * a grey, copying all other text unchanged.
 */
#include "app/ToolIcons.h"

#include <algorithm>

#include "ToolIconData.h"

std::string_view ToolIconSvg(int command)
{
    // On duplicate commands the first entry wins.
    for (const TOOL_ICON_SOURCE& icon : kToolIconSources)
        if (icon.command == command) return icon.svg;
    return {};
}

std::vector<int> CommandsWithToolIcons()
{
    std::vector<int> commands;
    for (const TOOL_ICON_SOURCE& icon : kToolIconSources) commands.push_back(icon.command);
    std::sort(commands.begin(), commands.end());
    return commands;
}

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string DisabledToolIconSvg(std::string_view svg)
{
    std::string out;
    out.reserve(svg.size());
    for (std::size_t i = 0; i < svg.size(); ++i) {
        int rgb[3] = {-1, -1, -1};
        // Only '#' followed by six hex digits is rewritten; "#abc" or non-hex text is copied
        // character by character.
        if (svg[i] == '#' && i + 7 <= svg.size()) {
            for (int k = 0; k < 3; ++k) {
                const int hi = HexDigit(svg[i + 1 + 2 * k]), lo = HexDigit(svg[i + 2 + 2 * k]);
                rgb[k] = hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
            }
        }
        if (rgb[0] < 0 || rgb[1] < 0 || rgb[2] < 0) {
            out.push_back(svg[i]);
            continue;
        }
        // Lightness 0..255 squeezed into 150..235.
        const int lightness = (rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114) / 1000;
        // Pure red #ff0000 has lightness 76, giving grey 150 + 76 * 85 / 255 = 175, written
        // "#afafaf".
        const int grey = 150 + lightness * 85 / 255;
        static const char kHex[] = "0123456789abcdef";
        out += '#';
        for (int k = 0; k < 3; ++k) out += {kHex[grey >> 4], kHex[grey & 15]};
        // Skips the six digits just consumed; the loop's own step passes the '#'.
        i += 6;
    }
    return out;
}
