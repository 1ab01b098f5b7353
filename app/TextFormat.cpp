#include "app/TextFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pelisk {

namespace {

bool NonFiniteText(double value, std::string& out)
{
    if (std::isnan(value)) {
        out = "nan";
        return true;
    }
    if (std::isinf(value)) {
        out = value < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

}  // namespace

std::string FormatFixed(double value, int precision)
{
    std::string out;
    if (NonFiniteText(value, out)) return out;
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                                      std::clamp(precision, 0, 30));
    if (result.ec != std::errc()) return "?";
    return std::string(buffer.data(), result.ptr);
}

std::string FormatGeneralUpper(double value)
{
    std::string out;
    if (NonFiniteText(value, out)) {
        std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(c & ~0x20); });
        return out;
    }
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    if (result.ec != std::errc()) return "?";
    out.assign(buffer.data(), result.ptr);
    for (char& c : out)
        if (c == 'e') c = 'E';
    return out;
}

std::string WithDecimalCommas(std::string text)
{
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace pelisk

namespace pelisk {

namespace {

template <class T>
bool ParseTrimmed(const std::string& text, T& value)
{
    const std::size_t b = text.find_first_not_of(" \t"), e = text.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    if (*first == '+') ++first;
    const auto r = std::from_chars(first, last, value);
    return r.ec == std::errc() && r.ptr == last;
}

}  // namespace

bool ParseNumberText(const std::string& text, double& value)
{
    return ParseTrimmed(text, value) && std::isfinite(value);
}

bool ParseIntegerText(const std::string& text, long long& value) { return ParseTrimmed(text, value); }

}  // namespace pelisk
