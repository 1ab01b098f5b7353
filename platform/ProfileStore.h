#pragma once
// The per-user settings store, standing in for the registry profile HKCU\Software\Brolvaneth\Pelisk:
// one file, $XDG_CONFIG_HOME/Brolvaneth/Pelisk.ini (default ~/.config/Brolvaneth/Pelisk.ini), one section
// per registry subkey. Integers are kept as decimal text, strings as text (quoted with C-style escapes
// when they could not stand plainly on a line).
//
// Values are read once and held in memory; writes change the memory copy and Flush() writes the whole
// file through a temporary file, fsync and a rename, so a failed write leaves the previous file whole.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/IniFile.h"

namespace pelisk {

class CProfileStore {
public:
    CProfileStore() = default;
    explicit CProfileStore(std::string path) : m_path(std::move(path)) {}

    const std::string& Path() const { return m_path; }
    void SetPath(std::string path) { m_path = std::move(path); }

    // Reads the file at Path(). A missing file is an empty store (true); a file that cannot be read leaves
    // the store empty and returns false. Malformed lines are skipped.
    bool Load(std::string* error = nullptr);
    void LoadFromText(std::string_view text);

    bool Has(std::string_view section, std::string_view name) const;
    // The framework's profile reads: a missing value, or an integer that is not a whole decimal number in
    // range, gives the default.
    std::int32_t GetProfileInt(std::string_view section, std::string_view name, std::int32_t nDefault) const;
    std::string GetProfileString(std::string_view section, std::string_view name, std::string_view strDefault) const;

    // False (and nothing stored) for a section or value name that a line of the file cannot hold: empty,
    // with a line break, '=' or ']' in a name, or blanks at either end.
    bool WriteProfileInt(std::string_view section, std::string_view name, std::int32_t value);
    bool WriteProfileString(std::string_view section, std::string_view name, std::string_view value);

    // Writes the store to Path(), creating its folder. False, with the reason, when any step fails; the
    // file on disk is then the one from before.
    bool Flush(std::string* error = nullptr) const;

    // The file's text.
    std::string Serialize() const;
    const CIniData& Data() const { return m_data; }

private:
    std::string m_path;
    CIniData m_data;
};

// Path of the per-user settings store under the XDG configuration folder.
std::string DefaultProfileStorePath();

}  // namespace pelisk
