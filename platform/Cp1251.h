#pragma once
// Texts in the station's files and headers are in the Windows Cyrillic code page (cp1251); they are kept
// as bytes and turned into UTF-8 only where they are shown or drawn.
#include <string>
#include <string_view>

namespace pelisk {

// Every byte maps to one character; 0x98, the one byte that cp1251 leaves unassigned, becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view cp1251);

// The text with every byte that does not belong to a well-formed UTF-8 sequence (overlong forms,
// surrogates and values beyond U+10FFFF included) replaced by U+FFFD; drawing libraries refuse the
// whole text otherwise.
std::string SanitizeUtf8(std::string_view text);

}  // namespace pelisk
