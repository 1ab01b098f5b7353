/*
 * Reads vector-object description text into a VECTOR_SET, one object per line that is neither
 * blank nor holds a '#', given as KEY=value pairs and GEO or XY coordinate lists in any order.
 * ParseVecLine runs one reader per key over the whole line; each looks for its keyword on its own
 * and keeps or stores a default when the key is missing or malformed, and IsValidVecObject then
 * decides whether the object is kept. ReadVecText parses text already in memory, while ReadVecFile
 * reads a file in blocks and hands whole lines to the same parser. In both, an invalid object or
 * an over-long line empties the set and returns 2, and loaded becomes 1 only after every line was
 * accepted.
 */
#include "render/VecFile.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/InputFile.h"

namespace {

// Letters and digits of cp1251 beyond ASCII (Cyrillic, with the Serbian, Macedonian, Ukrainian and
// Belarusian letters, and the micro sign), so that unquoted Cyrillic labels read as words whatever the
// process's locale.
constexpr bool IsCp1251LetterHigh(unsigned char c)
{
    // Every byte from 0xC0 up is a letter; below it only the listed bytes are.
    if (c >= 0xC0) return true;
    switch (c) {
    case 0x80:
    case 0x81:
    case 0x83:
    case 0x8A:
    case 0x8C:
    case 0x8D:
    case 0x8E:
    case 0x8F:
    case 0x90:
    case 0x9A:
    case 0x9C:
    case 0x9D:
    case 0x9E:
    case 0x9F:
    case 0xA1:
    case 0xA2:
    case 0xA3:
    case 0xA5:
    case 0xA8:
    case 0xAA:
    case 0xAF:
    case 0xB2:
    case 0xB3:
    case 0xB4:
    case 0xB5:
    case 0xB8:
    case 0xBA:
    case 0xBC:
    case 0xBD:
    case 0xBE:
    case 0xBF: return true;
    default: return false;
    }
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsLetterOrDigit(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // Bytes above 0x7F are tested through unsigned char against the cp1251 table, so the answer
    // does not depend on the locale or on whether char is signed.
    return IsAsciiDigit(c) || IsAsciiLetter(c) || (u >= 0x80 && IsCp1251LetterHigh(u));
}
// Keywords must not touch these characters, and unquoted values are runs of them; '.' is included
// so a value like 43.5 reads as one token.
bool IsTokenChar(char c) { return IsLetterOrDigit(c) || c == '_' || c == '.'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// There is no exponent letter or '+', so "1e5" in a GEO list reads 1 and the list then fails at
// 'e'.
bool IsGeoNumberChar(char c) { return IsAsciiDigit(c) || c == '.' || c == '-'; }

// Only ASCII letters are folded; cp1251 letters must match byte for byte.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Position just after the first whole-word occurrence of the keyword outside quoted text, or npos.
std::size_t FindKeyword(std::string_view line, std::string_view keyword)
{
    // An empty keyword would match everywhere, so it finds nothing.
    if (keyword.empty()) return std::string_view::npos;
    bool quoted = false;
    // Matching is case-sensitive and needs a non-token character on both sides: WIDTH is not found
    // in "IS_WIDTH_ADAPTIVE=FALSE" because '_' precedes it. Each '"' toggles quoting, so a keyword
    // inside a quoted legend is never found.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || c != keyword[0]) continue;
        if (line.compare(i, keyword.size(), keyword) != 0) continue;
        const std::size_t end = i + keyword.size();
        if (i > 0 && IsTokenChar(line[i - 1])) continue;
        if (end < line.size() && IsTokenChar(line[end])) continue;
        return end;
    }
    return std::string_view::npos;
}

bool IsLineEnd(std::string_view line, std::size_t pos)
{
    return pos >= line.size() || line[pos] == '\n' || line[pos] == '\r';
}

// Leading decimal digits of text as a saturated int ("%li" without base guessing or sign: tokens carry
// no sign). False when text does not start with a digit.
bool ConvertInt(std::string_view text, int& out)
{
    if (text.empty() || !IsAsciiDigit(text[0])) return false;
    long long v = 0;
    for (char c : text) {
        if (!IsAsciiDigit(c)) break;
        // Digits after v passes INT_MAX are skipped, so v stays within long long and "99999999999"
        // gives INT_MAX, while "12a" gives 12.
        if (v <= INT_MAX) v = v * 10 + (c - '0');
    }
    out = v > INT_MAX ? INT_MAX : static_cast<int>(v);
    return true;
}

locale_t CLocale()
{
    // Made once on first use and kept for the process, so that strtod_l reads '.' as the decimal
    // point whatever the process's numeric locale is.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// "%lf" in the C locale over the longest prefix that converts; only finite results count.
bool ConvertDouble(std::string_view text, double& out)
{
    // Decimal forms only: a token may hold letters, which must not turn "0x1p3" or "inf" into numbers.
    if (text.empty() || !(IsAsciiDigit(text[0]) || text[0] == '.' || text[0] == '-')) return false;
    double v = 0.0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars stops at the first character it cannot use and the rest is ignored: "12.5abc"
    // gives 12.5. "-inf" passes the first-character test but is refused below as not finite.
    auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Underflow becomes 0 or a denormal as the C library gives it; overflow is not finite.
        const std::string copy(first, static_cast<std::size_t>(last - first));
        // The copy supplies the terminator strtod_l needs, which a string_view does not promise.
        v = strtod_l(copy.c_str(), nullptr, CLocale());
        if (!std::isfinite(v)) return false;
        out = v;
        return true;
    }
    if (ec != std::errc() || ptr == first || !std::isfinite(v)) return false;
    out = v;
    return true;
}

template <std::size_t N>
int ReadWordKey(std::string_view line, std::string_view keyword, const std::string_view (&words)[N], int& field)
{
    std::string value;
    const int rc = FindKeyValue(line, keyword, value);
    if (rc != 0) return rc;
    int code = 0;
    for (std::string_view w : words) {
        if (EqualsNoCase(value, w)) {
            field = code;
            return 0;
        }
        ++code;
    }
    return 10;
}

// Optional blanks, '=', optional blanks, '(' after the keyword; pos is left after '('.
int OpenList(std::string_view line, std::string_view keyword, std::size_t& pos)
{
    // Codes: 2 keyword missing, 3 no '=', 4 no '(' after it.
    pos = FindKeyword(line, keyword);
    if (pos == std::string_view::npos) return 2;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') return 3;
    ++pos;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '(') return 4;
    ++pos;
    return 0;
}

template <class Number, class IsChar, class Convert, class Append>
int ParseList(std::string_view line, std::size_t pos, IsChar isChar, Convert convert, Append append)
{
    // Pairs "a,b" are separated by blanks, not commas, up to ')': "(1,2 3,4)" gives two pairs,
    // while "(1,2,3,4)" fails with 5 because the text before the second comma is empty. Codes: 0
    // at ')', 5 or 6 for a bad first or second number, 7 when the line ends first, 8 when a comma
    // is missing. Pairs are appended as they are read, so a failed list keeps the earlier ones.
    auto readNumber = [&](Number& out) {
        const std::size_t start = pos;
        while (pos < line.size() && isChar(line[pos])) ++pos;
        return convert(line.substr(start, pos - start), out);
    };
    for (;;) {
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (IsLineEnd(line, pos)) return 7;
        if (line[pos] == ')') return 0;
        Number first{};
        if (!readNumber(first)) return 5;
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (IsLineEnd(line, pos)) return 7;
        if (line[pos] != ',') return 8;
        ++pos;
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (IsLineEnd(line, pos)) return 7;
        Number second{};
        if (!readNumber(second)) return 6;
        append(first, second);
    }
}

}  // namespace

void ClearVectorSet(VECTOR_SET& set)
{
    // Leaves the set as a failed read does: no objects, no source name, scale -1.0 and loaded 0.
    set.objects.clear();
    set.scale = -1.0;
    set.sourceFile.clear();
    set.loaded = 0;
}

VEC_OBJECT FreshVecObject(const VEC_COLORS& colors)
{
    VEC_OBJECT o;
    // Only the colour is set here, to reserved entry 14, the same entry ReadColorKey uses when
    // COLOR is missing.
    o.color = colors.reserved[14];
    return o;
}

bool IsSkippedVecLine(std::string_view line)
{
    // A '#' anywhere, even in quoted text, skips the whole line. Otherwise only lines of blanks
    // and LF are skipped, the empty line included; a CR not followed by LF counts as content.
    if (line.find('#') != std::string_view::npos) return true;
    for (char c : line) {
        if (!IsBlank(c) && c != '\n') return false;
    }
    return true;
}

std::string ReadValueToken(std::string_view line, std::size_t pos)
{
    while (pos < line.size() && line[pos] != '"' && !IsTokenChar(line[pos])) ++pos;
    if (pos >= line.size()) return {};
    if (line[pos] == '"') {
        const std::size_t start = pos + 1;
        // An unclosed quote takes the rest of the line, its LF included.
        const std::size_t close = line.find('"', start);
        return std::string(
            line.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start));
    }
    const std::size_t start = pos;
    while (pos < line.size() && IsTokenChar(line[pos])) ++pos;
    return std::string(line.substr(start, pos - start));
}

int FindKeyValue(std::string_view line, std::string_view keyword, std::string& value)
{
    // Codes: 1 keyword missing, 2 no '=' after it (blanks allowed between), 3 nothing after '=',
    // which includes an empty quoted value; value changes only on 0.
    std::size_t pos = FindKeyword(line, keyword);
    if (pos == std::string_view::npos) return 1;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') return 2;
    std::string token = ReadValueToken(line, pos + 1);
    if (token.empty()) return 3;
    value = std::move(token);
    return 0;
}

namespace {
constexpr std::string_view kCapWords[] = {"NO_ANCHOR",    "SQUARE_ANCHOR",        "ROUND_ANCHOR",
                                          "ARROW_ANCHOR", "REVERSE_ARROW_ANCHOR", "T_ANCHOR"};
constexpr std::string_view kTypeWords[] = {"POINT", "VECTOR", "RECT", "POLYLINE"};
constexpr std::string_view kNationWords[] = {"RU", "JP", "CN", "KR", "KP"};
constexpr std::string_view kLegendPosWords[] = {"TR", "R", "BR", "B", "BL", "L", "TL", "T"};
constexpr std::string_view kPointShapeWords[] = {"ROUND", "SQUARE", "NONE"};
}  // namespace

int ReadTypeKey(std::string_view line, int& type)
{
    int v = type;
    const int rc = ReadWordKey(line, "TYPE", kTypeWords, v);
    // Any failure gives VEC_TYPE_NONE, which stops ParseVecLine from reading coordinates and makes
    // IsValidVecObject refuse the line.
    type = rc == 0 ? v : VEC_TYPE_NONE;
    return rc;
}

int ReadNationKey(std::string_view line, int& nation)
{
    int v = nation;
    const int rc = ReadWordKey(line, "NATION", kNationWords, v);
    nation = rc == 0 ? v : NATION_NONE;
    return rc;
}

int ReadIntKey(std::string_view line, std::string_view keyword, int& value)
{
    std::string text;
    const int rc = FindKeyValue(line, keyword, text);
    if (rc != 0) return rc;
    // A value that does not start with a digit, such as "WIDTH=abc", gives 10 and leaves value
    // unchanged.
    return ConvertInt(text, value) ? 0 : 10;
}

int ReadDoubleKey(std::string_view line, std::string_view keyword, double& value)
{
    std::string text;
    const int rc = FindKeyValue(line, keyword, text);
    if (rc != 0) return rc;
    return ConvertDouble(text, value) ? 0 : 10;
}

int ReadStringKey(std::string_view line, std::string_view keyword, std::string& value)
{
    return FindKeyValue(line, keyword, value);
}

int ReadWidthAdaptiveKey(std::string_view line, int& isWidthAdaptive)
{
    std::string text;
    const int rc = FindKeyValue(line, "IS_WIDTH_ADAPTIVE", text);
    // Only the word FALSE, in any ASCII case, gives 0; a missing key or any other value, such as
    // NO, gives 1.
    isWidthAdaptive = (rc == 0 && EqualsNoCase(text, "FALSE")) ? 0 : 1;
    return rc;
}

int ReadFilledKey(std::string_view line, int& isFilled)
{
    std::string text;
    const int rc = FindKeyValue(line, "IS_FILLED", text);
    isFilled = (rc == 0 && EqualsNoCase(text, "FALSE")) ? 0 : 1;
    return rc;
}

int ReadColorKey(std::string_view line, const VEC_COLORS& colors, COLORREF& color)
{
    int n = 0;
    const int rc = ReadIntKey(line, "COLOR", n);
    if (rc != 0) {
        color = colors.reserved[14];
        return rc;
    }
    // Tokens carry no sign, so n is never negative.
    color = n <= 15 ? colors.reserved[static_cast<std::size_t>(n)] : colors.outOfRange;
    return 0;
}

int ReadStartCapKey(std::string_view line, int& startCap)
{
    int v = 0;
    const int rc = ReadWordKey(line, "START_CAP", kCapWords, v);
    // The word's index plus one is stored, so NO_ANCHOR is 1, and a missing or unknown word also
    // gives 1.
    startCap = rc == 0 ? v + 1 : 1;
    return rc;
}

int ReadEndCapKey(std::string_view line, int& endCap)
{
    int v = 0;
    const int rc = ReadWordKey(line, "END_CAP", kCapWords, v);
    // The default 4 is the index of ARROW_ANCHOR, 3, plus one.
    endCap = rc == 0 ? v + 1 : 4;
    return rc;
}

int ReadLegendPosKey(std::string_view line, int& legendPos)
{
    int v = 0;
    const int rc = ReadWordKey(line, "LEGEND_POS", kLegendPosWords, v);
    // The default 2 is the index of "BR".
    legendPos = rc == 0 ? v : 2;
    return rc;
}

int ReadPointShapeKey(std::string_view line, int& pointShape)
{
    int v = 0;
    const int rc = ReadWordKey(line, "POINT_SHAPE", kPointShapeWords, v);
    // The default 0 is the index of ROUND.
    pointShape = rc == 0 ? v : 0;
    return rc;
}

int ParseGeoList(std::string_view line, C2DPolyline& points)
{
    std::size_t pos = 0;
    const int rc = OpenList(line, "GEO", pos);
    if (rc != 0) return rc;
    // Cleared only once the list has opened, so a line without GEO leaves the points as they were.
    points.clear();
    return ParseList<double>(line, pos, IsGeoNumberChar, ConvertDouble,
                             [&](double lon, double lat) { points.emplace_back(lon, lat); });
}

int ParseXYList(std::string_view line, std::vector<POINT>& points)
{
    std::size_t pos = 0;
    const int rc = OpenList(line, "XY", pos);
    if (rc != 0) return rc;
    points.clear();
    // Numbers are letter-or-digit runs without '-' or '.', so positions cannot be negative and
    // "(1.5,2)" fails with 8 at the '.'.
    return ParseList<int>(line, pos, IsLetterOrDigit, ConvertInt, [&](int x, int y) { points.push_back(POINT{x, y}); });
}

bool IsValidVecObject(const VEC_OBJECT& object)
{
    switch (object.type) {
    // Exactly one point in either list is enough; the other list may hold any number.
    case VEC_TYPE_POINT: return object.geoPoints.size() == 1 || object.xyPoints.size() == 1;
    case VEC_TYPE_VECTOR:
        // Two points in either list and a scale from 0 to 10 inclusive.
        return (object.geoPoints.size() == 2 || object.xyPoints.size() == 2) && object.scale >= 0.0 &&
               object.scale <= 10.0;
    case VEC_TYPE_RECT:
    // Any number of points is accepted, none included.
    case VEC_TYPE_POLYLINE: return true;
    default: return false;
    }
}

VEC_OBJECT ParseVecLine(std::string_view line, const VEC_COLORS& colors)
{
    // Return codes are ignored: on failure each reader either keeps the fresh object's value or
    // stores its own default.
    VEC_OBJECT o = FreshVecObject(colors);
    ReadTypeKey(line, o.type);
    ReadNationKey(line, o.nation);
    ReadIntKey(line, "WIDTH", o.width);
    ReadWidthAdaptiveKey(line, o.isWidthAdaptive);
    ReadDoubleKey(line, "SCALE", o.scale);
    ReadColorKey(line, colors, o.color);
    ReadFilledKey(line, o.isFilled);
    // Coordinates are read only for a recognised type; either list or both may be present.
    if (o.type != VEC_TYPE_NONE) {
        ParseGeoList(line, o.geoPoints);
        ParseXYList(line, o.xyPoints);
    }
    ReadStartCapKey(line, o.startCap);
    ReadEndCapKey(line, o.endCap);
    ReadStringKey(line, "LEGEND", o.legend);
    ReadLegendPosKey(line, o.legendPos);
    ReadPointShapeKey(line, o.pointShape);
    return o;
}

namespace {

// Splits text into lines as a text-mode reader hands them over: CR LF becomes LF, each line keeps its
// LF, a line's text ends at its first NUL. Calls onLine for each; stops early when it returns false.
// Returns false when a line is longer than the cap.
template <class OnLine>
bool ForEachLine(std::string_view text, OnLine onLine, bool& stopped)
{
    std::size_t pos = 0;
    stopped = false;
    std::string line;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        const bool hasNl = nl != std::string_view::npos;
        std::size_t end = hasNl ? nl : text.size();
        std::size_t contentEnd = end;
        // Only a CR directly before the LF is dropped, and the cap counts the text without CR and
        // LF, so a line of exactly kMaxVecLineBytes characters passes.
        if (hasNl && contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
        if (contentEnd - pos > kMaxVecLineBytes) return false;
        line.assign(text.substr(pos, contentEnd - pos));
        if (hasNl) line.push_back('\n');
        const std::size_t nul = line.find('\0');
        // Text after a NUL is dropped, but the line is still handed over.
        if (nul != std::string::npos) line.resize(nul);
        if (!onLine(std::string_view(line))) {
            stopped = true;
            return true;
        }
        // A last line without LF is handed over without one.
        pos = hasNl ? nl + 1 : text.size();
    }
    return true;
}

int ParseIntoSet(VECTOR_SET& set, std::string_view text, const VEC_COLORS& colors)
{
    // Objects are appended to what set already holds. The first invalid object stops the read, and
    // it or an over-long line clears the whole set, source name included, and gives 2.
    bool invalid = false;
    bool stopped = false;
    const bool ok = ForEachLine(
        text,
        [&](std::string_view line) {
            if (IsSkippedVecLine(line)) return true;
            VEC_OBJECT o = ParseVecLine(line, colors);
            if (!IsValidVecObject(o)) {
                invalid = true;
                return false;
            }
            set.objects.push_back(std::move(o));
            return true;
        },
        stopped);
    if (!ok || invalid) {
        ClearVectorSet(set);
        return 2;
    }
    // Set only here, once every line was accepted.
    set.loaded = 1;
    return 0;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int ReadVecText(VECTOR_SET& set, std::string_view text, const std::string& sourceName, const VEC_COLORS& colors)
{
    // The set is reset before parsing so no earlier objects survive; a failure then clears
    // sourceName as well.
    set.objects.clear();
    set.scale = -1.0;
    set.sourceFile = sourceName;
    set.loaded = 0;
    return ParseIntoSet(set, text, colors);
}

int ReadVecFile(VECTOR_SET& set, const std::string& path, const VEC_COLORS& colors)
{
    std::unique_ptr<std::FILE, FileCloser> file(pelisk::OpenRegularFileStream(path));
    if (!file) {
        // A file that cannot be opened gives 1 and leaves the objects, scale and source name as
        // they were.
        set.loaded = 0;
        return 1;
    }
    set.objects.clear();
    set.scale = -1.0;
    set.sourceFile = path;
    set.loaded = 0;
    // Read in blocks and hand whole lines to the parser; a line beyond the cap stops the read at once
    // rather than growing the buffer without bound.
    std::string pending;
    std::string block(1u << 16, '\0');
    bool failed = false;
    bool invalid = false;
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), file.get());
        // fread gives 0 both at end of file and on an error; only ferror makes it a failure.
        if (n == 0) {
            if (std::ferror(file.get())) failed = true;
            break;
        }
        pending.append(block.data(), n);
        // Only text up to the last LF is parsed now; the partial line after it waits for the next
        // block.
        const std::size_t lastNl = pending.rfind('\n');
        if (lastNl == std::string::npos) {
            if (pending.size() > kMaxVecLineBytes + 1) {  // +1: a CR before the line feed still to come
                failed = true;
                break;
            }
            continue;
        }
        // Each block is parsed into a temporary set, so its clearing or loaded flag never reaches
        // set, which only gains the moved objects.
        VECTOR_SET part;
        const int rc = ParseIntoSet(part, std::string_view(pending).substr(0, lastNl + 1), colors);
        if (rc != 0) {
            invalid = true;
            break;
        }
        for (auto& o : part.objects) set.objects.push_back(std::move(o));
        pending.erase(0, lastNl + 1);
        // The unfinished tail is capped too, so it cannot grow across blocks.
        if (pending.size() > kMaxVecLineBytes + 1) {
            failed = true;
            break;
        }
    }
    // Text after the last LF is parsed on its own once the file ends.
    if (!failed && !invalid && !pending.empty()) {
        VECTOR_SET part;
        if (ParseIntoSet(part, pending, colors) != 0) {
            invalid = true;
        } else {
            for (auto& o : part.objects) set.objects.push_back(std::move(o));
        }
    }
    // Objects from earlier blocks are dropped too, so a file loads wholly or not at all.
    if (failed || invalid) {
        ClearVectorSet(set);
        return 2;
    }
    set.loaded = 1;
    return 0;
}
