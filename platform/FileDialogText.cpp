#include "platform/FileDialogText.h"

namespace pelisk {

std::string CaseInsensitiveFilter(std::string_view filter)
{
    std::string out;
    out.reserve(filter.size() * 3);
    bool inPatterns = false;  // fields alternate: description, patterns, description, ...
    for (const char c : filter) {
        if (c == '|') {
            inPatterns = !inPatterns;
            out.push_back(c);
            continue;
        }
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (!inPatterns || !(lower || upper)) {
            out.push_back(c);
            continue;
        }
        const char small = lower ? c : static_cast<char>(c + 32);
        out += '[';
        out += small;
        out += static_cast<char>(small - 32);
        out += ']';
    }
    return out;
}

std::string DialogTitleOfMenuText(std::string_view menuText)
{
    menuText = menuText.substr(0, menuText.find('\t'));
    std::string title;
    for (std::size_t i = 0; i < menuText.size(); ++i) {
        if (menuText[i] == '&') {
            if (i + 1 < menuText.size() && menuText[i + 1] == '&') title.push_back('&'), ++i;
            continue;
        }
        title.push_back(menuText[i]);
    }
    for (std::string_view end : {std::string_view("..."), std::string_view("\xE2\x80\xA6")})
        if (title.size() >= end.size() && title.compare(title.size() - end.size(), end.size(), end) == 0)
            title.erase(title.size() - end.size());
    while (!title.empty() && title.back() == ' ') title.pop_back();
    return title;
}

}  // namespace pelisk
