#pragma once
// Texts in the station's files and headers are in the Windows Cyrillic code page (cp1251); they are kept
// as bytes and turned into UTF-8 only where they are shown or drawn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelisk {

// Every byte maps to one character; 0x98, the one byte that cp1251 leaves unassigned, becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

// The text with every byte that does not belong to a well-formed UTF-8 sequence (overlong forms,
// surrogates and values beyond U+10FFFF included) replaced by U+FFFD; drawing libraries refuse the
// whole text otherwise.
std::string SanitizeUtf8(std::string_view text);

// The code point of the UTF-8 sequence at text[i], i moved past it; -1 (i moved by one byte) for a byte
// that does not start a well-formed sequence.
std::int32_t NextUtf8CodePoint(std::string_view text, std::size_t& i);

// A Latin or Cyrillic capital letter's small letter; any other character as it is.
std::uint32_t FoldLetterCase(std::uint32_t c);

}  // namespace pelisk
