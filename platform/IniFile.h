#pragma once
// Text files of "[section]" headers and "name=value" lines: the initialisation files that the console
// conversion reads, and the per-user settings store that stands in for the registry profile.
//
// Section and value names compare without regard to the case of ASCII letters, as the Windows profile
// functions compare them. Lines may end in LF or CR LF; a line that is neither a section header, a
// comment (";") nor a "name=value" pair is skipped, and so is any line holding a zero byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelisk {

// Files larger than this are not settings files; reading one is refused rather than loaded whole.
inline constexpr std::uint64_t kMaxIniFileBytes = 16u * 1024u * 1024u;

// Names compared as the profile functions compare them.
bool IniNamesEqual(std::string_view a, std::string_view b);

// Strict number parsing in the C locale, used for stored settings: the whole text (blanks around it
// allowed) must be the number, and it must fit. Anything else gives no value.
std::optional<std::int32_t> ParseIniInt(std::string_view text);
std::optional<double> ParseIniDouble(std::string_view text);  // finite values only
// "%lf" of the C library: fixed notation, six decimals, a decimal point whatever the locale.
std::string FormatIniDouble(double value);

// Sections and values in file order; the first occurrence of a name wins, as in the profile functions.
class CIniData {
public:
    struct Entry {
        std::string name;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const std::string* Find(std::string_view section, std::string_view name) const;
    // Replaces the value of the first entry of that name, or appends a new entry (and section).
    void Set(std::string_view section, std::string_view name, std::string_view value);
    void Clear();
    const std::vector<Section>& Sections() const { return m_sections; }
    std::size_t EntryCount() const;

private:
    static std::string Key(std::string_view name);
    Section& SectionFor(std::string_view section);

    std::vector<Section> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex;             // by lower-case name
    std::vector<std::unordered_map<std::string, std::size_t>> m_entryIndex;  // per section
};

// How the text of a value is taken from its line.
enum class IniValueStyle {
    Profile,  // initialisation files: blanks trimmed, one pair of enclosing ' or " quotes removed
    Store,    // the settings store: as Profile, but a value in double quotes carries C-style escapes
};

// Parses the text of a file into data. Never fails: lines that cannot be read are skipped.
CIniData ParseIniText(std::string_view text, IniValueStyle style);

// Reads a whole file of at most kMaxIniFileBytes. False when it cannot be opened or read, or is too large.
bool ReadIniFileBytes(const std::string& path, std::string& bytes, std::string* error = nullptr);

// The initialisation-file reader: a read-only file of settings, looked up as the Windows
// GetPrivateProfileInt / GetPrivateProfileString functions look them up.
class CInitFile {
public:
    // A missing or unreadable file reads as an empty one: every lookup gives its default. The result says
    // whether the file was read.
    bool Load(const std::string& path);
    void LoadFromText(std::string_view text);

    bool Has(std::string_view section, std::string_view name) const;
    // A missing or empty value, or one that is not a whole decimal number in range, gives the default.
    std::int32_t GetInt(std::string_view section, std::string_view name, std::int32_t nDefault) const;
    // A missing value gives the default. A value is cut to bufferSize - 1 bytes, as the Windows function
    // cuts it to its caller's buffer (bufferSize 0 gives an empty text).
    std::string GetString(std::string_view section, std::string_view name, std::string_view strDefault,
                          std::size_t bufferSize) const;

    const CIniData& Data() const { return m_data; }

private:
    CIniData m_data;
};

}  // namespace pelisk
