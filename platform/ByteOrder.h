#pragma once
// Little-endian field access for file headers held in memory (station data files, image files). Headers are plain byte arrays; fields are
// read and written by offset so that no packed struct or unaligned access is ever needed.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace byteorder {

inline std::uint8_t GetU8(const std::uint8_t* p, std::size_t off) { return p[off]; }
inline std::uint16_t GetU16(const std::uint8_t* p, std::size_t off)
{
    return static_cast<std::uint16_t>(p[off] | (p[off + 1] << 8));
}
inline std::int16_t GetI16(const std::uint8_t* p, std::size_t off) { return static_cast<std::int16_t>(GetU16(p, off)); }
inline std::uint32_t GetU32(const std::uint8_t* p, std::size_t off)
{
    return static_cast<std::uint32_t>(p[off]) | (static_cast<std::uint32_t>(p[off + 1]) << 8) |
           (static_cast<std::uint32_t>(p[off + 2]) << 16) | (static_cast<std::uint32_t>(p[off + 3]) << 24);
}
inline std::int32_t GetI32(const std::uint8_t* p, std::size_t off) { return static_cast<std::int32_t>(GetU32(p, off)); }
inline std::uint64_t GetU64(const std::uint8_t* p, std::size_t off)
{
    return static_cast<std::uint64_t>(GetU32(p, off)) | (static_cast<std::uint64_t>(GetU32(p, off + 4)) << 32);
}
inline float GetF32(const std::uint8_t* p, std::size_t off) { return std::bit_cast<float>(GetU32(p, off)); }
inline double GetF64(const std::uint8_t* p, std::size_t off) { return std::bit_cast<double>(GetU64(p, off)); }

// A text field of at most n bytes that ends at its first NUL; a field without a NUL ends at n bytes.
inline std::string GetText(const std::uint8_t* p, std::size_t off, std::size_t n)
{
    const void* nul = std::memchr(p + off, 0, n);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (p + off)) : n;
    return std::string(reinterpret_cast<const char*>(p + off), len);
}

inline void PutU8(std::uint8_t* p, std::size_t off, std::uint8_t v) { p[off] = v; }
inline void PutU16(std::uint8_t* p, std::size_t off, std::uint16_t v)
{
    p[off] = static_cast<std::uint8_t>(v);
    p[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutI16(std::uint8_t* p, std::size_t off, std::int16_t v) { PutU16(p, off, static_cast<std::uint16_t>(v)); }
inline void PutU32(std::uint8_t* p, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI32(std::uint8_t* p, std::size_t off, std::int32_t v) { PutU32(p, off, static_cast<std::uint32_t>(v)); }
inline void PutU64(std::uint8_t* p, std::size_t off, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) p[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutF32(std::uint8_t* p, std::size_t off, float v) { PutU32(p, off, std::bit_cast<std::uint32_t>(v)); }
inline void PutF64(std::uint8_t* p, std::size_t off, double v) { PutU64(p, off, std::bit_cast<std::uint64_t>(v)); }
// Copies at most n bytes of the text and pads the rest of the field with NULs.
inline void PutText(std::uint8_t* p, std::size_t off, std::size_t n, const std::string& s)
{
    std::memset(p + off, 0, n);
    std::memcpy(p + off, s.data(), s.size() < n ? s.size() : n);
}

}  // namespace byteorder
