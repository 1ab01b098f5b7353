#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace pelisk {

namespace {

std::string ErrnoText(const std::string& what, const std::string& path, int err)
{
    return what + " \"" + path + "\": " + std::strerror(err);
}

bool Fail(std::string* error, const std::string& what, const std::string& path, int err)
{
    if (error) *error = ErrnoText(what, path, err);
    return false;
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

std::string FolderOf(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

}  // namespace

CFileReplacement::~CFileReplacement() { Abandon(); }

bool CFileReplacement::Begin(const std::string& path, mode_t newFileMode, std::string* error)
{
    Abandon();
    m_target = path;
    if (path.empty()) return Fail(error, "no file name:", path, ENOENT);
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            m_target = resolved;
            std::free(resolved);
        }
    }
    struct stat st {};
    const bool exists = ::stat(m_target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return Fail(error, "not a regular file:", m_target, EEXIST);

    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tmp = m_target + "." + RandomSuffix();
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : newFileMode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail(error, "cannot create a temporary file beside", m_target, errno);
        }
        m_fd = fd;
        m_tmp = std::move(tmp);
        if (exists && ::fchmod(m_fd, st.st_mode & 07777) != 0) {
            const int err = errno;
            Abandon();
            return Fail(error, "cannot set the mode of", m_target, err);
        }
        return true;
    }
    return Fail(error, "cannot create a temporary file beside", m_target, EEXIST);
}

bool CFileReplacement::Commit(bool durable, std::string* error)
{
    if (m_tmp.empty()) return Fail(error, "nothing to write to", m_target, EBADF);
    if (durable && ::fsync(m_fd) != 0) {
        const int err = errno;
        Abandon();
        return Fail(error, "cannot flush", m_target, err);
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        const int err = errno;
        Abandon();
        return Fail(error, "cannot close", m_target, err);
    }
    if (::rename(m_tmp.c_str(), m_target.c_str()) != 0) {
        const int err = errno;
        Abandon();
        return Fail(error, "cannot replace", m_target, err);
    }
    m_tmp.clear();
    if (!durable) return true;
    // Make the rename itself durable. Some file systems cannot sync a folder; the file is in place then.
    const int dfd = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        const int rc = ::fsync(dfd);
        const int err = errno;
        ::close(dfd);
        if (rc != 0 && err != EINVAL && err != EROFS) return Fail(error, "cannot flush the folder of", m_target, err);
    }
    return true;
}

void CFileReplacement::Abandon()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tmp.empty()) ::unlink(m_tmp.c_str());
    m_tmp.clear();
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t newFileMode, bool durable,
                         std::string* error)
{
    CFileReplacement file;
    if (!file.Begin(path, newFileMode, error)) return false;
    if (!WriteAll(file.Descriptor(), bytes)) {
        const int err = errno;
        file.Abandon();
        return Fail(error, "cannot write", path, err);
    }
    return file.Commit(durable, error);
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    return ReplaceFileContents(path, bytes, 0600, true, error);
}

bool WriteFileIfAbsent(const std::string& path, std::string_view bytes, std::string* error)
{
    // The whole file is made under a private name first, then linked to its own name: link() never
    // replaces, so of several processes racing to create the file the first one wins, and everyone
    // (readers included) only ever sees a whole file.
    std::string tmp = path + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = ErrnoText("cannot create a temporary file beside", path, errno);
        return false;
    }
    ::close(fd);
    tmp.assign(name.data());
    if (!WriteFileAtomically(tmp, bytes, error)) {
        ::unlink(tmp.c_str());
        return false;
    }
    bool ok = ::link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    if (!ok && (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP)) {
        // A file system without hard links: a rename that refuses to replace does the same.
        ok = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST;
    }
    const int err = errno;
    ::unlink(tmp.c_str());
    if (!ok && error) *error = ErrnoText("cannot create", path, err);
    return ok;
}

}  // namespace pelisk
