#pragma once
// Replacing a file as a whole or not at all. The new contents go to a temporary file in the target's folder,
// which is put in the target's place only once it has been written and flushed; on any failure the
// temporary goes and a file already at the target stays as it was. A full disk or a file-size limit can
// then never leave a truncated output behind, nor destroy the complete one of an earlier run.
//
// Nothing of a temporary outlives the process. Where the file system allows, the temporary has no name
// until it is committed (O_TMPFILE): whatever ends the process, the kernel frees it. Elsewhere it has a
// name beside the target, removed when it is abandoned and, should a signal end the process, by a
// handler installed for the signals whose default ends it (SIGKILL alone is beyond reach). An unnamed
// temporary is given such a name for the moment it takes to rename it over the target.
//
// A crash of the system is another matter. A durable commit syncs the data before the rename, so that
// afterwards the target holds either the earlier file or the new one, whole; the new one for certain once
// its folder, synced after the rename, has reached the disk too. A commit that is not durable promises
// nothing across such a crash: the file system may keep the rename and lose the data.
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace pelisk {

// Set (to anything but "0") in the environment, temporaries are always named, as on a file system without
// unnamed ones; the tests take that road with it.
inline constexpr char kNamedTemporariesVariable[] = "PELISK_NAMED_TEMPORARIES";

class CFileReplacement {
public:
    CFileReplacement() = default;
    ~CFileReplacement();  // removes the temporary unless it was committed
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Creates an empty temporary beside path. Symbolic links at path are followed, to a file that exists or
    // one still to be made: the links stay and the file they lead to is replaced or created, in its own
    // folder. Another user's link in a sticky folder open to all (/tmp) is not followed unless the folder is
    // that user's ("Permission denied"), as the kernel guards links by default; this holds whatever the
    // kernel's own setting (fs.protected_symlinks), since the links are followed here. The temporary takes
    // the mode of the file it replaces, or newFileMode less the umask for a new file. False, with the reason,
    // when the target exists but is not a regular file (a folder, a device), is a file the user could not
    // open for writing ("Permission denied": read-only, or another user's), or the temporary cannot be
    // created. A file the user may write is replaced by a new one, which becomes theirs: a target with other
    // hard links is detached from them, and its other names keep the earlier bytes.
    bool Begin(const std::string& path, mode_t newFileMode = 0666, std::string* error = nullptr);

    // The temporary is open for writing from Begin on. TemporaryPath is a name that opens it, for a writer
    // that opens files by name (for an unnamed temporary, its descriptor's entry under /proc).
    const std::string& TemporaryPath() const { return m_openPath; }
    int Descriptor() const { return m_fd; }
    // A buffered stream over the descriptor, made on the first call and flushed and closed by Commit or
    // Abandon; null when it cannot be made. Its failed writes are recorded as Error.
    std::FILE* Stream();
    // For a writer that writes to the descriptor itself: the errno of a write that failed.
    void NoteWriteError(int err);

    // Closes the temporary and puts it in the target's place. What stands at the target then is judged as
    // Begin judges it, since it may have come or changed since: a file the user may not write, or that is not
    // a regular file, is kept and the commit fails as Begin would ("Permission denied"); a link that has come
    // in its place is kept too ("File exists"). Where nothing stands there, the temporary is put in place by
    // a call that never replaces, so a file another process makes at that moment is judged, not replaced.
    // durable: the data and the rename are synced to the disk first and after. False, with the reason, when
    // the target was not replaced: a write was noted as failed, the target was refused, or the flush, the
    // close or the rename failed; the temporary is gone then and the target untouched. True once the target
    // is replaced, even when the sync of its folder after the rename failed, the folder's opening for it
    // included: Error then holds that failure (and error says so), and a crash may yet bring the earlier
    // file back. True too when a file system that puts the temporary in place by a hard link will not remove
    // the temporary's name after it: the output is in place, but that name stays as a second name of it, and
    // Error holds why (error names it). It stays for good and is no longer removed by a signal.
    bool Commit(bool durable = false, std::string* error = nullptr);
    // Closes and removes the temporary.
    void Abandon();

    // Why the last Begin, write or Commit failed, or why a Commit that put the target in place could not
    // remove the temporary's name or sync the folder (the name first, when both failed): the errno (0 when nothing failed) and its text, the system's own words ("File too large"),
    // or "not a regular file" for a target that is a device or a named pipe.
    int Error() const { return m_error; }
    std::string Reason() const;

private:
    friend bool WriteFileIfAbsent(const std::string&, std::string_view, std::string*);
    bool Fail(std::string* error, const char* what, int err);
    bool Finish(bool durable, bool replace, std::string* error);
    bool CloseStream();
    bool GiveName();
    bool PutInPlace(std::string* error, int& stranded);

    std::string m_target;
    std::string m_tmp;       // the temporary's name; empty while it has none
    std::string m_openPath;  // the name that opens it
    int m_fd = -1;
    int m_slot = -1;  // its entry among the names removed by a signal
    std::FILE* m_stream = nullptr;
    int m_error = 0;
    bool m_notRegular = false;
};

// Writes bytes to a file through a temporary beside it (see CFileReplacement::Begin for links, modes and
// permissions, Commit for what durable promises). False, with the reason, when it could not be written whole;
// a file already there is then as it was.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t newFileMode, bool durable,
                         std::string* error = nullptr);

// The same, durable, for files that hold settings: a new one is readable by its owner only. The folder must
// exist.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Creates the file with the bytes unless it exists; true also when another process made it first, whose
// file then stays as it is. The file appears whole or not at all; a new one is its owner's only.
bool WriteFileIfAbsent(const std::string& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace pelisk
