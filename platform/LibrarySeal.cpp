/*
 * Appends and checks a 24-byte trailer on resource libraries: the 8 magic bytes, then the payload
 * size and the FNV-1a checksum of the payload, both 64-bit little-endian. SealLibraryFile reads
 * the file with ReadLibraryFile, reseals it with SealLibraryBytes and writes the result through
 * WriteFileAtomically. CheckSealedLibraryFile reads the file the same way; CheckSealedLibrary then
 * splits off the seal, compares the checksum, and only then checks the ELF headers of the payload.
 * Every failure reports its reason through the optional why or error string.
 */
#include "platform/LibrarySeal.h"

#include <elf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/InputFile.h"
#include "platform/ProfileStore.h"

namespace pelisk {
namespace {

// Returns false so that callers can write return Fail(...) on each path.
bool Fail(std::string* why, const std::string& text)
{
    if (why) *why = text;
    return false;
}

// Reads least significant byte first, the order Put64 writes; the caller must ensure at + 8 bytes
// exist, which SplitSeal does.
std::uint64_t Get64(std::string_view b, std::size_t at)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

void Put64(std::string& out, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The payload of bytes that end in a seal of the right form (its checksum unchecked), or nothing.
bool SplitSeal(std::string_view bytes, std::string_view& payload, std::uint64_t& checksum)
{
    if (bytes.size() < kLibrarySealSize) return false;
    const std::size_t at = bytes.size() - kLibrarySealSize;
    if (std::memcmp(bytes.data() + at, kLibrarySealMagic, sizeof kLibrarySealMagic) != 0) return false;
    // The stored size must equal the trailer's own offset. For example, a 1000-byte file needs 976
    // there, so a copied or shifted trailer is rejected.
    if (Get64(bytes, at + 8) != at) return false;
    payload = bytes.substr(0, at);
    checksum = Get64(bytes, at + 16);
    return true;
}

// Written as a subtraction so that offset + length cannot wrap; offset <= size is tested first so
// that size - offset cannot wrap either.
bool Inside(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

// Every table and segment the ELF headers name must lie within the file: the loader maps them without
// looking at the file's size, and touching a page past its end raises SIGBUS.
bool CheckElfImage(std::string_view image, std::string* why)
{
    const std::uint64_t size = image.size();
    if (size < sizeof(Elf64_Ehdr)) return Fail(why, "too short for an ELF header");
    Elf64_Ehdr eh;
    // Copied into a local because the string's bytes carry no alignment for the header struct.
    std::memcpy(&eh, image.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return Fail(why, "not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN)
        return Fail(why, "not a 64-bit little-endian shared object");
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        !Inside(eh.e_phoff, std::uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), size))
        return Fail(why, "program headers outside the file");
    // A file without section headers (e_shnum 0) skips this test.
    if (eh.e_shnum != 0 && (eh.e_shentsize != sizeof(Elf64_Shdr) ||
                            !Inside(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size)))
        return Fail(why, "section headers outside the file");
    bool loadable = false;
    for (std::uint16_t i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph;
        // The offset stays in bounds because the table range was checked above.
        std::memcpy(&ph, image.data() + eh.e_phoff + std::uint64_t(i) * sizeof ph, sizeof ph);
        if (ph.p_type == PT_NULL) continue;
        if (!Inside(ph.p_offset, ph.p_filesz, size)) return Fail(why, "a segment reaches past the end of the file");
        if (ph.p_type == PT_LOAD) {
            // p_filesz larger than p_memsz is refused for loadable segments only; other kinds need
            // only lie inside the file.
            if (ph.p_filesz > ph.p_memsz) return Fail(why, "a segment is larger in the file than in memory");
            loadable = true;
        }
    }
    if (!loadable) return Fail(why, "no loadable segment");
    return true;
}

// The whole regular file, within the size a resource library can have.
bool ReadLibraryFile(const std::string& path, std::string& bytes, std::string* why)
{
    bytes.clear();
    const int fd = OpenRegularFile(path);
    if (fd < 0) return Fail(why, "cannot open \"" + path + "\": " + std::strerror(errno));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return Fail(why, "cannot read \"" + path + "\": " + std::strerror(err));
        }
        if (n == 0) break;
        // The limit is tested before appending, so bytes never grows past kMaxSealedLibraryBytes.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxSealedLibraryBytes) {
            ::close(fd);
            return Fail(why, "\"" + path + "\" is too large for a resource library");
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

std::uint64_t LibrarySealChecksum(std::string_view bytes)
{
    // Each byte is XORed in and then multiplied, wrapping modulo 2^64; empty input returns the
    // starting value.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string SealLibraryBytes(std::string_view bytes)
{
    std::string_view payload = bytes;
    std::uint64_t old = 0;
    // A matching seal is removed and replaced. With a mismatched checksum the whole input, old
    // trailer included, is treated as payload, so sealed bytes passed in again come out unchanged.
    if (SplitSeal(bytes, payload, old) && old != LibrarySealChecksum(payload)) payload = bytes;
    std::string out(payload);
    out.append(kLibrarySealMagic, sizeof kLibrarySealMagic);
    Put64(out, payload.size());
    Put64(out, LibrarySealChecksum(payload));
    return out;
}

bool SealLibraryFile(const std::string& path, std::string* error)
{
    std::string bytes;
    if (!ReadLibraryFile(path, bytes, error)) return false;
    // When the read fails, nothing is written and the file is left as it was.
    return WriteFileAtomically(path, SealLibraryBytes(bytes), error);
}

bool CheckSealedLibrary(std::string_view bytes, std::string* why)
{
    std::string_view payload;
    std::uint64_t checksum = 0;
    // The checksum is tested before the ELF headers, so a damaged file reports damage rather than
    // a header fault.
    if (!SplitSeal(bytes, payload, checksum)) return Fail(why, "no seal at the end (cut or not built by this project)");
    if (LibrarySealChecksum(payload) != checksum) return Fail(why, "checksum mismatch (damaged)");
    return CheckElfImage(payload, why);
}

bool CheckSealedLibraryFile(const std::string& path, std::string* why)
{
    std::string bytes;
    if (!ReadLibraryFile(path, bytes, why)) return false;
    std::string reason;
    // The path is put before the reason, since CheckSealedLibrary knows only bytes.
    if (!CheckSealedLibrary(bytes, &reason)) return Fail(why, "\"" + path + "\": " + reason);
    return true;
}

}  // namespace pelisk
