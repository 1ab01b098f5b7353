/*
 * Reads settings files into CIniData and answers profile-style lookups on that data.
 * ReadIniFileBytes opens the path through OpenRegularFile and reads it whole, within
 * kMaxIniFileBytes. ParseIniText splits the text into lines and tracks the current section. For
 * each first occurrence of a name it hands the pair to CIniData::Set, after TakeValue has removed
 * the quotes and, in Store style, the escapes. CIniData keeps sections and entries in file order,
 * and lower-cased maps give their positions, so every change must go through Set or Clear to keep
 * the maps and vectors in step. CInitFile holds one CIniData and turns missing or malformed values
 * into the caller's defaults.
 */
#include "platform/IniFile.h"

#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace pelisk {

namespace {

// Only A to Z are folded, so bytes outside ASCII, including every UTF-8 sequence, compare exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses the escapes that the settings store writes inside a double-quoted value. An unknown escape
// keeps its backslash, so hand-written paths with backslashes survive.
std::string Unescape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A backslash that is the last character has nothing to escape and is copied as it stands.
        if (c != '\\' || i + 1 >= s.size()) {
            out.push_back(c);
            continue;
        }
        char e = s[i + 1];
        switch (e) {
        case '\\':
            out.push_back('\\');
            ++i;
            break;
        case '"':
            out.push_back('"');
            ++i;
            break;
        case 'n':
            out.push_back('\n');
            ++i;
            break;
        case 'r':
            out.push_back('\r');
            ++i;
            break;
        case 't':
            out.push_back('\t');
            ++i;
            break;
        case 'x':
            // Exactly two hex digits must follow the x. For example "a\x41b" gives "aAb", while
            // "\x4" at the end fails this test and is copied character by character.
            if (i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
                int v = HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]);
                if (v != 0) {  // a zero byte would end the text early for every C caller
                    out.push_back(static_cast<char>(v));
                    i += 3;
                    break;
                }
            }
            // Only the backslash is written here; the loop copies the 'x' and any digits after it
            // on later turns, so "\x00" stays four characters.
            out.push_back(c);
            break;
        default: out.push_back(c); break;
        }
    }
    return out;
}

std::string TakeValue(std::string_view raw, IniValueStyle style)
{
    std::string_view v = TrimBlanks(raw);
    // Both ends must carry the same quote. A lone '"' (size 1) or 'a" keeps its quotes, while  "a
    // b"  becomes a b with its inner blanks kept.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        std::string_view inner = v.substr(1, v.size() - 2);
        // Single-quoted values are never unescaped, even in Store style.
        if (style == IniValueStyle::Store && v.front() == '"') return Unescape(inner);
        return std::string(inner);
    }
    return std::string(v);
}

}  // namespace

bool IniNamesEqual(std::string_view a, std::string_view b)
{
    // Lengths differ only when names differ, since folding never changes the length; "Font" and
    // "FONT" compare equal.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::optional<std::int32_t> ParseIniInt(std::string_view text)
{
    std::string_view t = TrimBlanks(text);
    // from_chars rejects a leading '+', so it is stripped here. For example "+42" gives 42, " -7 "
    // gives -7, "12a" stops short of the end and fails, and "2147483648" is out of range and
    // fails.
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return std::nullopt;  // one sign only
    }
    if (t.empty()) return std::nullopt;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

std::optional<double> ParseIniDouble(std::string_view text)
{
    std::string_view t = TrimBlanks(text);
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return std::nullopt;  // one sign only
    }
    if (t.empty()) return std::nullopt;
    double value = 0;
    // from_chars can also accept inf and nan, which the isfinite test refuses; a value such as
    // "1e400" fails as out of range.
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string FormatIniDouble(double value)
{
    // "%lf" of the largest double needs 309 digits, 6 decimals and a sign.
    char buffer[400];
    // Six fixed decimals, so 1.5 gives "1.500000"; if the conversion fails, the text of zero is
    // returned instead.
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "0.000000";
    return std::string(buffer, ptr);
}

// ---------------------------------------------------------------------------------------------------

std::string CIniData::Key(std::string_view name)
{
    // The same folding serves both maps, so "Main" and "MAIN" land on one key.
    std::string k(name);
    for (char& c : k) c = LowerAscii(c);
    return k;
}

const std::string* CIniData::Find(std::string_view section, std::string_view name) const
{
    auto s = m_sectionIndex.find(Key(section));
    if (s == m_sectionIndex.end()) return nullptr;
    // m_entryIndex runs parallel to m_sections, so a section's position also selects its entry
    // map.
    const auto& index = m_entryIndex[s->second];
    auto e = index.find(Key(name));
    if (e == index.end()) return nullptr;
    return &m_sections[s->second].entries[e->second].value;
}

CIniData::Section& CIniData::SectionFor(std::string_view section)
{
    // The current size is the position a new section would take; emplace keeps the existing
    // position when the key is already present. The stored name keeps the spelling of its first
    // use.
    auto [it, inserted] = m_sectionIndex.emplace(Key(section), m_sections.size());
    if (inserted) {
        m_sections.push_back(Section{std::string(section), {}});
        m_entryIndex.emplace_back();
    }
    // The reference is only valid until the next new section, because push_back may move the
    // vector.
    return m_sections[it->second];
}

void CIniData::Set(std::string_view section, std::string_view name, std::string_view value)
{
    Section& s = SectionFor(section);
    // The position is recovered from the reference, which points into m_sections, and it selects
    // the matching entry map.
    std::size_t si = static_cast<std::size_t>(&s - m_sections.data());
    // A later Set whose name differs only in case updates the value and keeps the first spelling
    // of the name.
    auto [it, inserted] = m_entryIndex[si].emplace(Key(name), s.entries.size());
    if (inserted)
        s.entries.push_back(Entry{std::string(name), std::string(value)});
    else
        s.entries[it->second].value.assign(value);
}

void CIniData::Clear()
{
    // All three containers are cleared together, so no index is left pointing past its vector.
    m_sections.clear();
    m_sectionIndex.clear();
    m_entryIndex.clear();
}

std::size_t CIniData::EntryCount() const
{
    std::size_t n = 0;
    for (const auto& s : m_sections) n += s.entries.size();
    return n;
}

CIniData ParseIniText(std::string_view text, IniValueStyle style)
{
    CIniData data;
    // A byte-order mark written by some editors would otherwise spoil the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::optional<std::string> section;  // none before the first header or after a broken one
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline has end == npos, so the rest of the text is taken and the
        // loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\0') != std::string_view::npos) continue;

        std::string_view t = TrimBlanks(line);
        // A comment must start the line; ";" later in a line belongs to the value, so "a=1 ;x"
        // gives "1 ;x".
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            // Text after the first ']' is ignored: "[ Main ] x" names section "Main", and "[]"
            // names the empty section, which is valid.
            std::size_t close = t.find(']');
            if (close == std::string_view::npos)
                section.reset();  // its values must not land in the section before it
            else
                section = std::string(TrimBlanks(t.substr(1, close - 1)));
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives name "a" and value "b=c".
        std::size_t eq = t.find('=');
        // Pairs before the first header, or after a header with no ']', are dropped.
        if (eq == std::string_view::npos || !section) continue;
        std::string_view name = TrimBlanks(t.substr(0, eq));
        if (name.empty()) continue;
        if (data.Find(*section, name)) continue;  // the first occurrence wins
        data.Set(*section, name, TakeValue(t.substr(eq + 1), style));
    }
    return data;
}

bool ReadIniFileBytes(const std::string& path, std::string& bytes, std::string* error)
{
    // The message is built only when the caller asked for one; the lambda always yields false.
    auto fail = [&](const char* what, int err) {
        if (error) *error = std::string(what) + " \"" + path + "\": " + std::strerror(err);
        return false;
    };
    bytes.clear();
    int fd = OpenRegularFile(path);
    if (fd < 0) {
        const int err = errno;
        // OpenRegularFile sets EINVAL for a path that exists but is not a regular file.
        return fail(err == EINVAL ? "not a regular file" : "cannot open", err);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return fail("cannot examine", err);
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxIniFileBytes) {
        ::close(fd);
        return fail("too large for a settings file", EFBIG);
    }
    // The buffer is sized from fstat up front; the loop below copes with a file that grows or
    // shrinks while it is read.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            // The file may have grown since fstat; read on in steps, within the limit.
            if (bytes.size() >= kMaxIniFileBytes) {
                char probe;
                ssize_t n = ::read(fd, &probe, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n == 0) break;
                int err = n < 0 ? errno : EFBIG;
                ::close(fd);
                bytes.clear();
                return fail(n < 0 ? "cannot read" : "too large for a settings file", err);
            }
            // The buffer grows by 4096 bytes without passing the limit. For example, with fstat at
            // 100 and a file of 5000 bytes, the buffer grows 100, 4196, 8292, and then is trimmed
            // to the bytes read.
            bytes.resize(std::min<std::size_t>(bytes.size() + 4096, kMaxIniFileBytes));
        }
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            bytes.clear();
            return fail("cannot read", err);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // This drops the unread tail when the file ended short of its fstat size.
    bytes.resize(got);
    ::close(fd);
    return true;
}

// ---------------------------------------------------------------------------------------------------

bool CInitFile::Load(const std::string& path)
{
    // Clearing first leaves empty data when the read fails, so every lookup then gives its
    // default; the reason for the failure is discarded.
    m_data.Clear();
    std::string bytes;
    if (!ReadIniFileBytes(path, bytes)) return false;
    m_data = ParseIniText(bytes, IniValueStyle::Profile);
    return true;
}

void CInitFile::LoadFromText(std::string_view text) { m_data = ParseIniText(text, IniValueStyle::Profile); }

bool CInitFile::Has(std::string_view section, std::string_view name) const
{
    return m_data.Find(section, name) != nullptr;
}

std::int32_t CInitFile::GetInt(std::string_view section, std::string_view name, std::int32_t nDefault) const
{
    const std::string* v = m_data.Find(section, name);
    if (!v) return nDefault;
    // An empty or malformed stored value falls back to nDefault, just as a missing one does.
    return ParseIniInt(*v).value_or(nDefault);
}

std::string CInitFile::GetString(std::string_view section, std::string_view name, std::string_view strDefault,
                                 std::size_t bufferSize) const
{
    const std::string* v = m_data.Find(section, name);
    std::string_view s = v ? std::string_view(*v) : strDefault;
    // The cut applies to the default as well. For example, bufferSize 4 with "hello" gives "hel".
    if (bufferSize == 0) return {};
    return std::string(s.substr(0, bufferSize - 1));
}

}  // namespace pelisk
