/*
 * Finds the program's folders from environment variables, the password database, the XDG user-dirs
 * file and /proc/self/exe, and creates the data folder. HomeFolder underlies the XDG fallbacks and
 * the documents lookup. PrepareDataFolder tries the XDG data folder and falls back to the program
 * folder. Nothing is cached: each call reads the environment and file system again.
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/IniFile.h"

namespace pelisk {

namespace {

// Unset or relative values give empty, which callers treat as absent. Trailing slashes are cut,
// but a lone "/" is kept.
std::string AbsoluteEnv(const char* name)
{
    const char* v = std::getenv(name);
    if (!v || v[0] != '/') return {};
    std::string s(v);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of XDG_DOCUMENTS_DIR in user-dirs.dirs: "$HOME/..." or an absolute path, in double quotes.
std::string DocumentsFromUserDirs(const std::string& home)
{
    std::string bytes;
    // When the file cannot be read, the result is empty and DocumentsFolder moves on to its
    // fallbacks.
    if (!ReadIniFileBytes(ConfigHomeFolder() + "/user-dirs.dirs", bytes)) return {};
    std::string_view text(bytes);
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the newline, or to the end for a final unterminated line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
        if (line.substr(0, kKey.size()) != kKey) continue;
        line.remove_prefix(kKey.size());
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // Malformed or unusable lines are skipped and the search goes on; the first line giving a
        // path wins.
        if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
        line = line.substr(1, line.size() - 2);
        std::string path;
        if (line.substr(0, 5) == "$HOME") {
            if (home.empty()) continue;
            // Example: "$HOME/Docs" with home "/home/u" gives "/home/u/Docs".
            path = home + std::string(line.substr(5));
        } else if (!line.empty() && line.front() == '/') {
            path = std::string(line);
        } else {
            continue;
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    return {};
}

}  // namespace

std::string HomeFolder()
{
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty()) return home;
    // sysconf may report no limit (-1); 16384 bytes is used then.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    // getpwuid_r returns 0 with a null result when the user has no entry; a relative pw_dir is
    // refused, as a relative $HOME is.
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        result->pw_dir[0] == '/')
        return result->pw_dir;
    return {};
}

std::string ConfigHomeFolder()
{
    std::string v = AbsoluteEnv("XDG_CONFIG_HOME");
    if (!v.empty()) return v;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string DataHomeFolder()
{
    std::string v = AbsoluteEnv("XDG_DATA_HOME");
    if (!v.empty()) return v;
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share";
}

std::string ProgramFolder()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        // readlink neither terminates the string nor reports truncation. A result filling the
        // whole buffer may be cut, so the buffer is doubled and the read repeated.
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(n));
            std::size_t slash = path.rfind('/');
            if (slash == std::string::npos) return {};
            // Keeps the slash: "/opt/p/bin/prog" gives "/opt/p/bin/".
            return path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool CreateFolders(const std::string& path)
{
    if (path.empty()) return false;
    if (IsFolder(path)) return true;
    std::size_t pos = 0;
    // Starting the search at pos + 1 skips a leading '/', so "/a/b/c" creates "/a" and "/a/b"
    // here, then "/a/b/c" below.
    while ((pos = path.find('/', pos + 1)) != std::string::npos) {
        std::string part = path.substr(0, pos);
        // EEXIST is tolerated even when the existing entry is a file; the final IsFolder check
        // turns that case into false.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsFolder(path);
}

std::string PrepareDataFolder()
{
    std::string base = DataHomeFolder();
    if (!base.empty()) {
        std::string folder = base + "/Pelisk";
        if (CreateFolders(folder)) return folder;
    }
    // Reached when no data home is known or the folder could not be created.
    return ProgramFolder();
}

std::string DocumentsFolder()
{
    std::string home = HomeFolder();
    std::string xdg = DocumentsFromUserDirs(home);
    // An empty or missing path fails IsFolder, so a bad user-dirs entry falls through.
    if (IsFolder(xdg)) return xdg;
    if (!home.empty() && IsFolder(home + "/Documents")) return home + "/Documents";
    // Empty when no home folder is known.
    return home;
}

std::string CurrentFolder()
{
    std::vector<char> buffer(PATH_MAX + 1);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return buffer.data();
        // getcwd fails with ERANGE only when the buffer is too small; any other error gives empty.
        if (errno != ERANGE) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string AbsoluteNormalPath(const std::string& path)
{
    if (path.empty()) return path;
    std::filesystem::path p(path);
    if (p.is_relative()) {
        const std::string here = CurrentFolder();
        // Without a current directory, the relative path comes back unchanged, not absolute.
        if (here.empty()) return path;
        p = std::filesystem::path(here) / p;
    }
    std::string out = p.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/a/b/../c/" gives "/a/c/"), which is cut here;
    // "/" itself stays.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace pelisk
