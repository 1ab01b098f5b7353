#pragma once
// The seal of the program's resource libraries. The build appends a trailer to each library: a magic
// word, the size of the library before the trailer and a checksum of those bytes. Before a library is
// mapped, the loader reads it whole and checks the trailer, the checksum and that every part the ELF
// headers describe lies inside the file; a cut or damaged library is then refused with a message
// instead of crashing the process inside the dynamic loader. The dynamic loader ignores bytes past
// the parts the headers describe, so a sealed library loads as it is.
#include <cstdint>
#include <string>
#include <string_view>

namespace pelisk {

inline constexpr char kLibrarySealMagic[8] = {'P', 'L', 'K', 'S', 'E', 'A', 'L', '1'};
inline constexpr std::size_t kLibrarySealSize = 24;  // magic, payload size, checksum
// A resource library holds tables of text and small images; anything larger is not one of ours.
inline constexpr std::uint64_t kMaxSealedLibraryBytes = 64ull << 20;

// FNV-1a, 64 bits.
std::uint64_t LibrarySealChecksum(std::string_view bytes);

// The bytes with a fresh seal; a seal already at the end is replaced, so sealing twice changes nothing.
std::string SealLibraryBytes(std::string_view bytes);
// Seals the file in place (through a temporary file and a rename).
bool SealLibraryFile(const std::string& path, std::string* error = nullptr);

// True when the bytes end in a seal that matches them and the ELF image before it is whole.
bool CheckSealedLibrary(std::string_view bytes, std::string* why = nullptr);
// Reads the regular file (without blocking) and checks it as above.
bool CheckSealedLibraryFile(const std::string& path, std::string* why = nullptr);

}  // namespace pelisk
