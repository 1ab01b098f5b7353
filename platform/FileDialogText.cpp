/*
 * Builds and reads the filter, file-name and title strings handed to file dialogs, all as pure
 * string transformations. A filter is a list of '|'-separated fields alternating description and
 * patterns. CaseInsensitiveFilter rewrites the pattern fields, and FilterExtension picks the first
 * pattern of one filter. The two name functions apply that extension to a proposed name, or swap
 * it for another.
 */
#include "platform/FileDialogText.h"

namespace pelisk {

std::string CaseInsensitiveFilter(std::string_view filter)
{
    std::string out;
    out.reserve(filter.size() * 3);
    bool inPatterns = false;  // fields alternate: description, patterns, description, ...
    for (const char c : filter) {
        if (c == '|') {
            // Toggling on each bar relies on strict alternation starting with a description.
            // Example: "Bitmap|*.Bmp" becomes "Bitmap|*.[bB][mM][pP]".
            inPatterns = !inPatterns;
            out.push_back(c);
            continue;
        }
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (!inPatterns || !(lower || upper)) {
            out.push_back(c);
            continue;
        }
        // small - 32 is the capital, so each letter becomes its small form, then its capital,
        // whatever case it had.
        const char small = lower ? c : static_cast<char>(c + 32);
        out += '[';
        out += small;
        out += static_cast<char>(small - 32);
        out += ']';
    }
    return out;
}

std::string FilterExtension(std::string_view filter, int index)
{
    if (index < 0) return std::string();
    // Field 2 * index + 1 holds the patterns of filter `index`.
    const std::size_t wanted = 2 * static_cast<std::size_t>(index) + 1;
    std::size_t field = 0, start = 0;
    // Skips `wanted` bars. For "Bitmap|*.bmp;*.dib|All|*", index 0 needs one bar and lands on
    // "*.bmp;*.dib|All|*", while index 1 needs three and lands on "*".
    while (field < wanted) {
        const std::size_t bar = filter.find('|', start);
        if (bar == std::string_view::npos) return std::string();
        start = bar + 1;
        ++field;
    }
    std::string_view pattern = filter.substr(start);
    // Only the first pattern counts, cut at the next ';' or '|'.
    pattern = pattern.substr(0, pattern.find_first_of("|;"));
    const std::size_t dot = pattern.rfind('.');
    if (dot == std::string_view::npos) return std::string();
    const std::string_view extension = pattern.substr(dot);
    // A bare "." and wildcard extensions such as ".*" give empty; so does a filter already
    // rewritten by CaseInsensitiveFilter, since its brackets are rejected.
    if (extension.size() < 2 || extension.find_first_of("*?[") != std::string_view::npos) return std::string();
    return std::string(extension);
}

std::string NameWithExtension(std::string_view name, std::string_view extension)
{
    // An empty extension always counts as matched, so the name comes back as it is.
    const bool ends = name.size() >= extension.size() && name.substr(name.size() - extension.size()) == extension;
    return ends ? std::string(name) : std::string(name) + std::string(extension);
}

std::string NameForFilterChange(std::string_view name, std::string_view oldExtension, std::string_view newExtension)
{
    // The name must be strictly longer than the old extension, so a name that is only ".bmp" is
    // kept; an empty old extension never matches.
    const bool ends = !oldExtension.empty() && name.size() > oldExtension.size() &&
                      name.substr(name.size() - oldExtension.size()) == oldExtension;
    if (!ends || newExtension.empty()) return std::string(name);
    return std::string(name.substr(0, name.size() - oldExtension.size())) + std::string(newExtension);
}

std::string DialogTitleOfMenuText(std::string_view menuText)
{
    // The key text after a tab is dropped first, so an '&' in it is never read.
    menuText = menuText.substr(0, menuText.find('\t'));
    std::string title;
    for (std::size_t i = 0; i < menuText.size(); ++i) {
        // A single '&' is dropped, including a trailing one; "&&" keeps one literal '&' and skips
        // its second byte.
        if (menuText[i] == '&') {
            if (i + 1 < menuText.size() && menuText[i + 1] == '&') title.push_back('&'), ++i;
            continue;
        }
        title.push_back(menuText[i]);
    }
    // Strips a closing "..." and then a closing UTF-8 ellipsis. Trailing spaces are trimmed
    // afterwards, so "Save As ..." gives "Save As".
    for (std::string_view end : {std::string_view("..."), std::string_view("\xE2\x80\xA6")})
        if (title.size() >= end.size() && title.compare(title.size() - end.size(), end.size(), end) == 0)
            title.erase(title.size() - end.size());
    while (!title.empty() && title.back() == ' ') title.pop_back();
    return title;
}

}  // namespace pelisk
