#pragma once
// Replacing a file as a whole or not at all. The new contents go to a temporary file in the target's folder,
// which is renamed over the target only once it has been written, flushed and closed; on any failure the
// temporary is removed and a file already at the target stays as it was. A full disk or a file-size limit
// can then never leave a truncated output behind, nor destroy the complete one of an earlier run.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace pelisk {

class CFileReplacement {
public:
    CFileReplacement() = default;
    ~CFileReplacement();  // removes the temporary unless it was committed
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Creates an empty temporary beside path. A symbolic link at path is followed, so the link stays and its
    // target is replaced. The temporary takes the mode of the file it replaces, or newFileMode less the
    // umask for a new file. False, with the reason, when the target exists but is not a regular file (a
    // folder, a device) or the temporary cannot be created.
    bool Begin(const std::string& path, mode_t newFileMode = 0666, std::string* error = nullptr);

    // The temporary, for a writer that opens files by name; it is open for writing from Begin on.
    const std::string& TemporaryPath() const { return m_tmp; }
    int Descriptor() const { return m_fd; }

    // Closes the temporary and renames it over the target. durable: the data and the rename are synced to
    // the disk first and after. False, with the reason, when any of it failed; the temporary is gone then
    // and the target untouched.
    bool Commit(bool durable = false, std::string* error = nullptr);
    // Closes and removes the temporary.
    void Abandon();

private:
    std::string m_target;
    std::string m_tmp;
    int m_fd = -1;
};

// Writes bytes to a file through a temporary beside it (see CFileReplacement::Begin for links and modes).
// durable: synced to the disk before and after the rename. False, with the reason, when it could not be
// written whole; a file already there is then as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t newFileMode, bool durable,
                         std::string* error = nullptr);

// The same, durable, for files that hold settings: a new one is readable by its owner only. The folder must
// exist.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Creates the file with the bytes unless it exists; true also when another process made it first, whose
// file then stays as it is. The file appears whole or not at all.
bool WriteFileIfAbsent(const std::string& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace pelisk
