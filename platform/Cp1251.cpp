/*
 * Converts cp1251 bytes to UTF-8 by a table lookup for the upper half, walks and checks UTF-8 one
 * code point at a time, and folds Latin and Cyrillic capitals to small letters. SanitizeUtf8 is
 * built on NextUtf8CodePoint: it copies each valid sequence's own bytes and writes U+FFFD for each
 * rejected byte. Cp1251ToUtf8 feeds table code points to the local encoder. No state is kept
 * between calls.
 */
#include "platform/Cp1251.h"

#include <cstdint>

namespace pelisk {
namespace {

// Code points of the bytes 0x80-0xFF.
constexpr std::uint16_t kHigh[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, 0x0410,
    0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D,
    0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A,
    0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444,
    0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Encodes one code point in one to three bytes. Callers here pass only a byte below 0x80 or a
// kHigh entry, and kHigh is uint16_t, so the four-byte form is never needed. Example: 0x0410 gives
// 0xC0|0x10 = 0xD0, then 0x80|0x10 = 0x90.
void AppendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view cp1251)
{
    std::string out;
    // Twice the input fits every two-byte result; bytes mapped to three-byte characters (0x20AC
    // becomes E2 82 AC) may still grow the string past it.
    out.reserve(cp1251.size() * 2);
    // Reading each byte as unsigned char keeps 0x80-0xFF positive, so b - 0x80 indexes kHigh in
    // 0-127.
    for (unsigned char b : cp1251) {
        AppendUtf8(out, b < 0x80 ? b : kHigh[b - 0x80]);
    }
    return out;
}

std::int32_t NextUtf8CodePoint(std::string_view text, std::size_t& i)
{
    // Requires i < text.size(); text[i] is read before any bounds check.
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    std::uint32_t cp = 0;
    // Lead bytes 0xC0 and 0xC1 (which could only encode overlong two-byte forms), the continuation
    // bytes 0x80-0xBF and 0xF5-0xFF leave len at 0 and are rejected below.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
    }
    // A sequence cut off by the end of the text fails here, before any continuation byte is read.
    bool ok = len > 0 && i + static_cast<std::size_t>(len) <= text.size();
    for (int k = 1; ok && k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        // The loop stops at the first byte not of the form 10xxxxxx; the partly built cp is then
        // ignored.
        if ((b & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms decode below the smallest value their length may carry. For example, E0 80 80
    // gives 0 < 0x800 and is rejected, as are surrogates.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
        ok = false;
    }
    if (!ok) {
        // Only the lead byte is consumed, so the next call starts over at the following byte. A
        // truncated E2 82 at the end of the text thus gives two rejections.
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(len);
    return static_cast<std::int32_t>(cp);
}

std::string SanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // Valid sequences are copied as their original bytes, not re-encoded; each rejected byte
        // becomes one U+FFFD (EF BF BD).
        if (NextUtf8CodePoint(text, i) >= 0)
            out.append(text.substr(start, i - start));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

std::uint32_t FoldLetterCase(std::uint32_t c)
{
    // Capital and small letters that come in pairs, capital first: even capitals, or odd ones.
    const auto pair = [c](std::uint32_t first, std::uint32_t last, bool oddCapital) {
        // True when c lies in the range and its parity marks it as the capital. For example, with
        // pair(0x139, 0x148, true), 0x139 is accepted and becomes 0x13A, while 0x13A itself is
        // passed through unchanged.
        return c >= first && c <= last && ((c & 1u) != 0) == oddCapital;
    };
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    // 0xD7 lies inside the capital block but is skipped, so it maps to itself.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;  // Latin-1
    if (c == 0x178) return 0xFF;                               // Ÿ
    if (pair(0x100, 0x137, false) || pair(0x139, 0x148, true) || pair(0x14A, 0x177, false) || pair(0x179, 0x17E, true))
        return c + 1;                               // Latin Extended-A
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;  // А-Я
    // Maps 0x400-0x40F onto 0x450-0x45F; e.g. 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;  // Ѐ-Џ (Ё among them)
    if (c == 0x4C0) return 0x4CF;                   // Ӏ
    if (pair(0x460, 0x481, false) || pair(0x48A, 0x4BF, false) || pair(0x4C1, 0x4CE, true) || pair(0x4D0, 0x52F, false))
        return c + 1;  // the other Cyrillic letters
    // No result of the branches above is itself caught by any branch, so folding twice gives the
    // same as folding once.
    return c;
}

}  // namespace pelisk
