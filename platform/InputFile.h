#pragma once
// Opening files the program reads, and the few it writes in place rather than through a temporary (the
// console's log). Every such file is opened without blocking and accepted only when it is a regular file,
// so a named pipe, a device or a folder put in a file's place is refused at once instead of stalling the
// run; the caller then takes the path of a file that cannot be read or written.
#include <cstdio>
#include <string>

namespace pelisk {

// A read-only descriptor of the regular file at path (blocking again once it is known to be one), or -1
// with errno set (EINVAL for anything that is not a regular file).
int OpenRegularFile(const char* path);
inline int OpenRegularFile(const std::string& path) { return OpenRegularFile(path.c_str()); }

// A write-only descriptor of the regular file at path, created (mode 0666 less the umask) when there is none;
// an existing file keeps its contents until the caller truncates it. Anything that is not a regular file is
// refused before it is opened (a named pipe would hold the writer until someone reads), -1 with errno
// (EINVAL) then.
int OpenRegularFileForWriting(const char* path);

// The same as a stdio stream opened "rb"; null on failure.
std::FILE* OpenRegularFileStream(const char* path);
inline std::FILE* OpenRegularFileStream(const std::string& path) { return OpenRegularFileStream(path.c_str()); }

}  // namespace pelisk
