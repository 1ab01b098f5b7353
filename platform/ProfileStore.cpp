/*
 * Keeps the per-user settings in a CIniData held in memory. Load or LoadFromText fills it through
 * ParseIniText, the Get calls read it and fall back to a default for anything absent, and the
 * Write calls check that a section and value name can sit on one line before changing it. Nothing
 * reaches disk until Flush, which creates the file's folder and hands Serialize's text to
 * WriteFileAtomically. Serialize writes each section as a bracketed header followed by name=value
 * lines, quoting a value only when NeedsQuotes finds that its plain form would not read back
 * unchanged.
 */
#include "platform/ProfileStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Folders.h"

namespace pelisk {

namespace {

// Refuses a name that would break or change its line: empty, blank at either end, holding a
// control character, or holding the character that ends its own syntax (']' in a section header,
// '=' in a value name). A value name may also not begin with ';' or '['.
bool NameFitsLine(std::string_view name, bool isSection)
{
    if (name.empty()) return false;
    if (name.front() == ' ' || name.front() == '\t' || name.back() == ' ' || name.back() == '\t') return false;
    if (!isSection && (name.front() == ';' || name.front() == '[')) return false;
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        if (isSection ? c == ']' : c == '=') return false;
    }
    return true;
}

// A value stands plainly on its line unless reading it back would change it.
bool NeedsQuotes(std::string_view v)
{
    // An empty value is written as nothing after '=', so it needs no quotes.
    if (v.empty()) return false;
    // Blanks at the ends, or a quote mark at either end, would not survive reading back as plain
    // text, so either forces quoting.
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return true;
    if (v.front() == '"' || v.front() == '\'' || v.back() == '"' || v.back() == '\'') return true;
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        // A control character such as a line break would split or alter the line.
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

void AppendValue(std::string& out, std::string_view v)
{
    if (!NeedsQuotes(v)) {
        out.append(v);
        return;
    }
    // Inside the quotes, a backslash and a double quote are escaped with a backslash, and line
    // breaks and tab take their C letters. Any other control byte becomes \x with two upper-case
    // hex digits: 0x1B gives kHex[1] and kHex[11], so \x1B. Bytes from 0x80 up pass unchanged, so
    // UTF-8 text stays as it is.
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20 || u == 0x7F) {
                out.append("\\x");
                out.push_back(kHex[u >> 4]);
                out.push_back(kHex[u & 15]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

std::string ErrnoText(const std::string& what, const std::string& path, int err)
{
    // Gives the action, the path in double quotes, then the system's message for err.
    return what + " \"" + path + "\": " + std::strerror(err);
}

}  // namespace

std::string DefaultProfileStorePath()
{
    std::string config = ConfigHomeFolder();
    // An empty path makes both Load and Flush fail with "no settings file".
    if (config.empty()) return {};
    return config + "/Brolvaneth/Pelisk.ini";
}

bool CProfileStore::Load(std::string* error)
{
    // Clearing first means every failing return below leaves the store empty.
    m_data.Clear();
    if (m_path.empty()) {
        if (error) *error = "no settings file";
        return false;
    }
    struct stat st {};
    // Only a file that does not exist counts as an empty store; any other stat failure falls
    // through so that ReadIniFileBytes reports it.
    if (::stat(m_path.c_str(), &st) != 0 && errno == ENOENT) return true;
    std::string bytes;
    if (!ReadIniFileBytes(m_path, bytes, error)) return false;
    m_data = ParseIniText(bytes, IniValueStyle::Store);
    return true;
}

void CProfileStore::LoadFromText(std::string_view text) { m_data = ParseIniText(text, IniValueStyle::Store); }

bool CProfileStore::Has(std::string_view section, std::string_view name) const
{
    return m_data.Find(section, name) != nullptr;
}

std::int32_t CProfileStore::GetProfileInt(std::string_view section, std::string_view name, std::int32_t nDefault) const
{
    const std::string* v = m_data.Find(section, name);
    if (!v) return nDefault;
    // A text that ParseIniInt rejects gives nDefault, just as a missing value does.
    return ParseIniInt(*v).value_or(nDefault);
}

std::string CProfileStore::GetProfileString(std::string_view section, std::string_view name,
                                            std::string_view strDefault) const
{
    const std::string* v = m_data.Find(section, name);
    return v ? *v : std::string(strDefault);
}

bool CProfileStore::WriteProfileInt(std::string_view section, std::string_view name, std::int32_t value)
{
    return WriteProfileString(section, name, std::to_string(value));
}

bool CProfileStore::WriteProfileString(std::string_view section, std::string_view name, std::string_view value)
{
    // Both names are checked before m_data is touched, so a refused write stores nothing.
    if (!NameFitsLine(section, true) || !NameFitsLine(name, false)) return false;
    // A value holding a NUL byte is refused as a whole.
    if (value.find('\0') != std::string_view::npos) return false;
    m_data.Set(section, name, value);
    return true;
}

std::string CProfileStore::Serialize() const
{
    std::string out;
    bool first = true;
    for (const auto& section : m_data.Sections()) {
        // A blank line goes between sections, never before the first, so an empty store serializes
        // to an empty string.
        if (!first) out.push_back('\n');
        first = false;
        out.push_back('[');
        out.append(section.name);
        out.append("]\n");
        for (const auto& e : section.entries) {
            out.append(e.name);
            out.push_back('=');
            AppendValue(out, e.value);
            out.push_back('\n');
        }
    }
    return out;
}

bool CProfileStore::Flush(std::string* error) const
{
    if (m_path.empty()) {
        if (error) *error = "no settings file";
        return false;
    }
    std::size_t slash = m_path.rfind('/');
    // A path with no slash, or whose only slash is its first character (as in "/a.ini"), has no
    // folder to create.
    if (slash != std::string::npos && slash > 0 && !CreateFolders(m_path.substr(0, slash))) {
        if (error) *error = ErrnoText("cannot create the folder of", m_path, errno);
        return false;
    }
    // The text is built here, so the file holds the memory copy as it stands at the time of Flush.
    return WriteFileAtomically(m_path, Serialize(), error);
}

}  // namespace pelisk
