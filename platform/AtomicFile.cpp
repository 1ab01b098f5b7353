#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace pelisk {

namespace {

std::string SystemText(int err)
{
    char buffer[256];
    // The GNU form: the text may be a constant rather than the buffer.
    return ::strerror_r(err, buffer, sizeof buffer);
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Six characters for a temporary's name; several threads and processes may make temporaries for one
// target at the same time, so the name is random and the creation exclusive.
std::string RandomSuffix()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    std::random_device device;
    std::mt19937 gen(device() ^ (static_cast<unsigned>(::getpid()) << 8) ^ counter.fetch_add(1));
    std::string s(6, 'x');
    for (char& c : s) c = kChars[gen() % (sizeof kChars - 1)];
    return s;
}

// As many links in a row as the kernel follows.
constexpr int kMaxLinks = 40;

std::string FolderOf(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

// Whether the kernel, guarding links as Linux does by default (fs.protected_symlinks), would refuse to follow
// this link of someone else's: it sits in a sticky folder that anyone may write, such as /tmp, and belongs
// neither to the user nor to the folder's owner. A link planted there by another user must not steer a file of
// ours, whether or not what it names exists yet.
bool ForeignLinkInSharedFolder(const std::string& link, const struct stat& linkStat)
{
    struct stat folder {};
    if (::stat(FolderOf(link).c_str(), &folder) != 0) return false;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    const uid_t user = ::geteuid();
    return shared && linkStat.st_uid != user && linkStat.st_uid != folder.st_uid;
}

// Follows the symbolic links at name, one at a time, to the name of what they lead to, which need not exist
// yet: a link to a file still to be made leads to where the file goes (realpath() gives up there). A relative
// link is read from the folder that holds it; the kernel resolves ".." there as it would. 0, or the errno.
int FollowLinks(std::string& name)
{
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        if (hops == kMaxLinks) return ELOOP;
        if (ForeignLinkInSharedFolder(name, st)) return EACCES;
        std::string to(PATH_MAX, '\0');
        const ssize_t n = ::readlink(name.c_str(), to.data(), to.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= to.size()) return ENAMETOOLONG;
        to.resize(static_cast<std::size_t>(n));
        if (to.empty()) return ENOENT;
        name = to.front() == '/' ? to : FolderOf(name) + "/" + to;
    }
}

// Why the file `st` describes, asked for through `name`, is not the user's to replace; 0 when it is. What is
// not a regular file (a folder, a device) is not replaced ("cannot replace"). The rename needs only the
// folder's permission, so the file's own is asked here: a file the user could not open for writing
// (read-only, or another user's) is not theirs to replace, as it is not for cp or a shell's redirection
// ("cannot write").
int Refusal(const struct stat& st, const std::string& name, bool& notRegular, const char*& what)
{
    if (!S_ISREG(st.st_mode)) {
        notRegular = !S_ISDIR(st.st_mode);
        what = "cannot replace";
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
        what = "cannot write";
        return errno;
    }
    return 0;
}

// What stands at a target that is to be replaced, judged as Begin judges it: nothing, a regular file the user
// may write, or something that is not theirs to replace (errno then says why, and `what` too where the
// judgement is Begin's).
enum class Standing { Absent, Replaceable, Refused };

Standing JudgeTarget(const std::string& target, int& err, bool& notRegular, const char*& what)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        err = errno;
        return err == ENOENT ? Standing::Absent : Standing::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        // A link put there since Begin leads elsewhere, beside no temporary of ours; replacing it would lose
        // it. It stays.
        err = EEXIST;
        return Standing::Refused;
    }
    err = Refusal(st, target, notRegular, what);
    return err == 0 ? Standing::Replaceable : Standing::Refused;
}

// Puts the file `from` at `to` only where nothing stands there, by a rename that refuses to replace or, on a
// file system whose renames cannot refuse, a hard link, which never replaces either: of several processes
// racing to create the file the first one wins. 0 once it is there, and `from` gone, unless `stranded` is
// set: the errno of a failed removal of `from` after a link, which leaves the file with both names; EEXIST
// when something stood at `to`; otherwise the errno of the failure, with `unsupported` set where the file
// system has neither way.
int PlaceWithoutReplacing(const std::string& from, const std::string& to, bool& unsupported, int& stranded)
{
    unsupported = false;
    stranded = 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int renameErr = errno;
    if (renameErr != EINVAL && renameErr != ENOSYS && renameErr != ENOTSUP && renameErr != EOPNOTSUPP) return renameErr;
    if (::link(from.c_str(), to.c_str()) == 0) {
        // The file is in place whatever this gives; a name that stays would keep later readers of it on these
        // bytes once the target is replaced again, so the caller must hear of it.
        if (::unlink(from.c_str()) != 0) stranded = errno;
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    unsupported = true;
    return renameErr;
}

bool NamedTemporariesForced()
{
    const char* value = std::getenv(kNamedTemporariesVariable);
    return value && *value && std::strcmp(value, "0") != 0;
}

// --- Names a signal removes ----------------------------------------------------------------------------
// A fixed table the handler can walk without locks or allocation: a slot is claimed (Filling), its name
// copied, then published (Live); the handler removes the Live names. A process never has more than a few
// temporaries at once; one that finds the table full keeps its temporary unprotected.

enum SlotState : int { kFree = 0, kFilling = 1, kLive = 2 };
constexpr int kNameSlots = 256;

struct NameSlot {
    std::atomic<int> state{kFree};
    char name[PATH_MAX];
};
NameSlot g_names[kNameSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// The signals whose default action ends the process and that a handler can catch. Profiling and trap
// signals belong to tools and are left alone.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGIO,   SIGPWR,  SIGABRT,
                                  SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV,   SIGSYS};

extern "C" void RemoveNamedTemporaries(int sig)
{
    const int saved = errno;
    for (NameSlot& slot : g_names)
        if (slot.state.load(std::memory_order_acquire) == kLive) ::unlink(slot.name);
    // Then the end the signal would have brought: it is blocked in here and taken once the handler returns.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
    errno = saved;
}

// Installed for every ending signal still at its default action, at each registration, so a disposition
// reset since (a test's child, a library) is covered again. Ignored signals and others' handlers stay.
void InstallRemovalHandlers()
{
    struct sigaction ours {};
    ours.sa_handler = &RemoveNamedTemporaries;
    sigemptyset(&ours.sa_mask);
    for (const int sig : kEndingSignals) sigaddset(&ours.sa_mask, sig);
    ours.sa_flags = SA_RESTART;
    for (const int sig : kEndingSignals) {
        struct sigaction now {};
        if (::sigaction(sig, nullptr, &now) != 0) continue;
        if ((now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_DFL) ::sigaction(sig, &ours, nullptr);
    }
}

int RegisterName(const std::string& name)
{
    if (name.size() >= PATH_MAX) return -1;
    InstallRemovalHandlers();
    for (int i = 0; i < kNameSlots; ++i) {
        int expected = kFree;
        if (!g_names[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) continue;
        std::memcpy(g_names[i].name, name.c_str(), name.size() + 1);
        g_names[i].state.store(kLive, std::memory_order_release);
        return i;
    }
    return -1;
}

void UnregisterName(int& slot)
{
    if (slot >= 0) g_names[slot].state.store(kFree, std::memory_order_release);
    slot = -1;
}

// --- The stream over the descriptor --------------------------------------------------------------------

constexpr std::size_t kStreamBuffer = std::size_t{1} << 16;

}  // namespace

CFileReplacement::~CFileReplacement() { Abandon(); }

bool CFileReplacement::Fail(std::string* error, const char* what, int err)
{
    m_error = err;
    if (error) *error = std::string(what) + " \"" + m_target + "\": " + Reason();
    return false;
}

std::string CFileReplacement::Reason() const
{
    if (m_error == 0) return {};
    return m_notRegular ? "not a regular file" : SystemText(m_error);
}

bool CFileReplacement::Begin(const std::string& path, mode_t newFileMode, std::string* error)
{
    Abandon();
    m_error = 0;
    m_notRegular = false;
    m_target = path;
    if (path.empty()) return Fail(error, "no file name:", ENOENT);
    if (const int err = FollowLinks(m_target)) return Fail(error, "cannot follow the links of", err);
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    // Asked through the name given, the kernel follows the links under its own rules.
    const char* what = nullptr;
    if (const int err = exists ? Refusal(st, path, m_notRegular, what) : 0) return Fail(error, what, err);
    const mode_t createMode = exists ? 0600 : newFileMode;

    if (!NamedTemporariesForced()) {
        // Unnamed: nothing to remove, whatever ends the process. Linking it in at the commit goes through its
        // entry under /proc.
        const int fd = ::open(FolderOf(m_target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
        if (fd >= 0) {
            std::string procPath = "/proc/self/fd/" + std::to_string(fd);
            if (::access(procPath.c_str(), F_OK) == 0) {
                m_fd = fd;
                m_openPath = std::move(procPath);
            } else {
                ::close(fd);
            }
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            // The folder itself refuses (missing, not writable): a named temporary would fail alike.
            return Fail(error, "cannot create a temporary file beside", errno);
        }
    }
    for (int attempt = 0; m_fd < 0 && attempt < 100; ++attempt) {
        std::string tmp = m_target + "." + RandomSuffix();
        // Registered before it exists, so no moment passes in which a signal would leave it.
        int slot = RegisterName(tmp);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0) {
            const int err = errno;
            UnregisterName(slot);
            if (err == EEXIST) continue;
            return Fail(error, "cannot create a temporary file beside", err);
        }
        m_fd = fd;
        m_slot = slot;
        m_tmp = tmp;
        m_openPath = std::move(tmp);
    }
    if (m_fd < 0) return Fail(error, "cannot create a temporary file beside", EEXIST);
    if (exists && ::fchmod(m_fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        Abandon();
        return Fail(error, "cannot set the mode of", err);
    }
    return true;
}

std::FILE* CFileReplacement::Stream()
{
    if (m_stream || m_fd < 0) return m_stream;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
        auto* self = static_cast<CFileReplacement*>(cookie);
        if (WriteAll(self->m_fd, std::string_view(data, size))) return static_cast<ssize_t>(size);
        self->NoteWriteError(errno);
        return 0;
    };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        const off64_t at = ::lseek64(static_cast<CFileReplacement*>(cookie)->m_fd, *offset, whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
    };
    m_stream = ::fopencookie(this, "w", io);
    if (m_stream) std::setvbuf(m_stream, nullptr, _IOFBF, kStreamBuffer);
    return m_stream;
}

void CFileReplacement::NoteWriteError(int err)
{
    if (m_error == 0) m_error = err != 0 ? err : EIO;
}

bool CFileReplacement::CloseStream()
{
    if (!m_stream) return true;
    const bool closed = std::fclose(m_stream) == 0;
    m_stream = nullptr;
    if (!closed) NoteWriteError(EIO);
    return closed;
}

bool CFileReplacement::GiveName()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = m_target + "." + RandomSuffix();
        int slot = RegisterName(tmp);
        int rc = ::linkat(AT_FDCWD, m_openPath.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW);
        // Without /proc the descriptor itself, where the kernel lets this process do it.
        if (rc != 0 && errno == ENOENT) rc = ::linkat(m_fd, "", AT_FDCWD, tmp.c_str(), AT_EMPTY_PATH);
        if (rc == 0) {
            m_slot = slot;
            m_tmp = tmp;
            m_openPath = std::move(tmp);
            return true;
        }
        const int err = errno;
        UnregisterName(slot);
        if (err != EEXIST) {
            errno = err;
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool CFileReplacement::Finish(bool durable, bool replace, std::string* error)
{
    if (m_fd < 0) return Fail(error, "nothing to write to", EBADF);
    CloseStream();
    if (m_error != 0) {
        const int err = m_error;
        Abandon();
        return Fail(error, "cannot write", err);
    }
    auto abandonWith = [&](const char* what) {
        const int err = errno;
        Abandon();
        return Fail(error, what, err);
    };
    if (durable && ::fsync(m_fd) != 0) return abandonWith("cannot flush");
    // An unnamed temporary gets its name only now, for the rename; it is closed after that, so that a close
    // that fails still leaves the target untouched.
    if (m_tmp.empty() && !GiveName()) return abandonWith("cannot create a temporary file beside");
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return abandonWith("cannot close");
    int stranded = 0;
    if (replace) {
        if (!PutInPlace(error, stranded)) return false;
    } else {
        bool unsupported = false;
        const int err = PlaceWithoutReplacing(m_tmp, m_target, unsupported, stranded);
        if (err != 0 && err != EEXIST) {
            errno = err;
            return abandonWith("cannot create");
        }
        if (err == EEXIST) ::unlink(m_tmp.c_str());
    }
    if (stranded != 0) {
        m_error = stranded;
        if (error) *error = "created \"" + m_target + "\", but its temporary name \"" + m_tmp + "\" stays: " + Reason();
    }
    UnregisterName(m_slot);
    m_tmp.clear();
    m_openPath.clear();
    if (!durable) return true;
    // Make the rename itself durable. Some file systems cannot sync a folder; the file is in place then. The
    // target is replaced whatever this gives: a failure is kept as Error for the caller that asks. A folder
    // the user may write in but not read (mode 0300) cannot be opened for its sync: that is a failed sync as
    // much as one the disk refuses.
    const int dfd = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int err = errno;
    if (dfd >= 0) {
        err = ::fsync(dfd) == 0 ? 0 : errno;
        ::close(dfd);
    }
    if (err != 0 && (dfd < 0 || (err != EINVAL && err != EROFS))) {
        // A name left behind is told first; this failure is added to it.
        const bool first = m_error == 0;
        if (first) m_error = err;
        if (error) {
            const std::string text = "replaced \"" + m_target + "\", but cannot flush its folder: " + SystemText(err);
            *error = first ? text : *error + "; " + text;
        }
    }
    return true;
}

// Begin asked whether the user may write the target, but a whole picture may be drawn before the commit, and
// meanwhile the target may have come or changed hands. So it is asked again here, and where nothing stands
// at the target the temporary is put there by a call that never replaces: a file another user makes at the
// last moment is kept, as one there at Begin would have been. Only the moment between this question and the
// rename itself is beyond reach without the kernel's help.
bool CFileReplacement::PutInPlace(std::string* error, int& stranded)
{
    auto refuse = [&](int err, const char* what = nullptr) {
        Abandon();
        if (!what) what = err == EACCES || err == EPERM || err == EROFS ? "cannot write" : "cannot replace";
        return Fail(error, what, err);
    };
    // A file that comes and goes in between is asked about each time it is found.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int err = 0;
        const char* what = nullptr;
        switch (JudgeTarget(m_target, err, m_notRegular, what)) {
        case Standing::Refused: return refuse(err, what);
        case Standing::Replaceable:
            if (::rename(m_tmp.c_str(), m_target.c_str()) == 0) return true;
            return refuse(errno);
        case Standing::Absent: break;
        }
        bool unsupported = false;
        err = PlaceWithoutReplacing(m_tmp, m_target, unsupported, stranded);
        if (err == 0) return true;
        if (err == EEXIST) continue;
        if (!unsupported) return refuse(err);
        // Neither: the target was found absent just now, and a plain rename is all there is.
        if (::rename(m_tmp.c_str(), m_target.c_str()) == 0) return true;
        return refuse(errno);
    }
    return refuse(EEXIST);
}

bool CFileReplacement::Commit(bool durable, std::string* error) { return Finish(durable, true, error); }

void CFileReplacement::Abandon()
{
    if (m_stream) std::fclose(m_stream);
    m_stream = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tmp.empty()) ::unlink(m_tmp.c_str());
    UnregisterName(m_slot);
    m_tmp.clear();
    m_openPath.clear();
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t newFileMode, bool durable,
                         std::string* error)
{
    CFileReplacement file;
    if (!file.Begin(path, newFileMode, error)) return false;
    if (!WriteAll(file.Descriptor(), bytes)) file.NoteWriteError(errno);
    return file.Commit(durable, error);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    return ReplaceFileContents(path, bytes, 0600, true, error);
}

bool WriteFileIfAbsent(const std::string& path, std::string_view bytes, std::string* error)
{
    // Whatever is there already (another process's file, a link) stays.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    CFileReplacement file;
    if (!file.Begin(path, 0600, error)) return false;
    if (!WriteAll(file.Descriptor(), bytes)) file.NoteWriteError(errno);
    return file.Finish(true, false, error);
}

}  // namespace pelisk
