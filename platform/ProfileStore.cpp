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
    if (v.empty()) return false;
    if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return true;
    if (v.front() == '"' || v.front() == '\'' || v.back() == '"' || v.back() == '\'') return true;
    for (char c : v) {
        unsigned char u = static_cast<unsigned char>(c);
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
    return what + " \"" + path + "\": " + std::strerror(err);
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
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

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error)
{
    auto fail = [&](const std::string& what, const std::string& p, int err) {
        if (error) *error = ErrnoText(what, p, err);
        return false;
    };

    // Replace the target of a link rather than the link, so a settings file kept elsewhere stays there.
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved) {
            target = resolved;
            std::free(resolved);
        }
    }
    std::size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : target.substr(0, slash));

    std::string tmp = target + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a temporary file beside", target, errno);
    tmp.assign(name.data());

    auto abandon = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(what, tmp, err);
    };

    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0)
        return abandon("cannot set the mode of", errno);
    if (!WriteAll(fd, bytes)) return abandon("cannot write", errno);
    if (::fsync(fd) != 0) return abandon("cannot flush", errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot close", tmp, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail("cannot replace", target, err);
    }
    // Make the rename itself durable. Some file systems cannot sync a folder; the file is in place then.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        int rc = ::fsync(dfd);
        int err = errno;
        ::close(dfd);
        if (rc != 0 && err != EINVAL && err != EROFS) return fail("cannot flush the folder of", target, err);
    }
    return true;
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

std::string DefaultProfileStorePath()
{
    std::string config = ConfigHomeFolder();
    if (config.empty()) return {};
    return config + "/Brolvaneth/Pelisk.ini";
}

bool CProfileStore::Load(std::string* error)
{
    m_data.Clear();
    if (m_path.empty()) {
        if (error) *error = "no settings file";
        return false;
    }
    struct stat st {};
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
    if (!NameFitsLine(section, true) || !NameFitsLine(name, false)) return false;
    if (value.find('\0') != std::string_view::npos) return false;
    m_data.Set(section, name, value);
    return true;
}

std::string CProfileStore::Serialize() const
{
    std::string out;
    bool first = true;
    for (const auto& section : m_data.Sections()) {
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
    if (slash != std::string::npos && slash > 0 && !CreateFolders(m_path.substr(0, slash))) {
        if (error) *error = ErrnoText("cannot create the folder of", m_path, errno);
        return false;
    }
    return WriteFileAtomically(m_path, Serialize(), error);
}

}  // namespace pelisk
