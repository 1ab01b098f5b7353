/*
 * Converts between numbers and text with std::to_chars and std::from_chars, which ignore the
 * process locale. NaN and infinities are spelled out before to_chars is called. The two parsers
 * share a trimming helper and accept a text only when the whole trimmed text is consumed.
 */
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
    // The largest double has 309 integer digits, so a sign, point and up to 30 decimals still fit
    // in 400 characters.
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
        // Clearing bit 0x20 upper-cases ASCII letters, so "nan" becomes "NAN".
        std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(c & ~0x20); });
        return out;
    }
    std::array<char, 64> buffer{};
    // General format with precision 6 follows %g, for example 1234567 gives "1.23457e+06", which
    // the loop below makes "1.23457E+06".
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

namespace {

// The typed text without the blanks around it and a leading '+'; empty when nothing is left.
std::string_view TypedDigits(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    // The length is computed on the untrimmed view, so "  12 " gives begin 2 and last 3, leaving
    // "12".
    text = text.substr(begin, text.find_last_not_of(" \t") + 1 - begin);
    // from_chars does not accept a '+', so one is dropped here; "++1" still fails.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    return text;
}

}  // namespace

bool ParseTypedNumber(std::string_view text, double& value)
{
    text = TypedDigits(text);
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reads "inf" and "nan", which isfinite then rejects; trailing text such as "12abc"
    // and out-of-range values fail too.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

bool ParseTypedInteger(std::string_view text, long long& value)
{
    text = TypedDigits(text);
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflowing integer fails with result_out_of_range, and "1.5" fails because parsing stops
    // at the '.'.
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace pelisk
