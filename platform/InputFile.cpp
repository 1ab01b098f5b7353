#include "platform/InputFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelisk {

namespace {

int OpenChecked(const char* path, int flags, mode_t mode)
{
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK keeps the open itself from waiting for the other end of a FIFO; the check is made on the
    // descriptor, so an entry swapped after a look at the name is still caught.
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    const bool examined = ::fstat(fd, &st) == 0;
    if (!examined || !S_ISREG(st.st_mode)) {
        const int err = examined ? EINVAL : errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenRegularFile(const char* path) { return OpenChecked(path, O_RDONLY, 0); }

int OpenRegularFileForWriting(const char* path)
{
    struct stat st {};
    if (path && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return OpenChecked(path, O_WRONLY | O_CREAT, 0666);
}

std::FILE* OpenRegularFileStream(const char* path)
{
    const int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

}  // namespace pelisk
