#pragma once
// File bytes held in memory: little-endian header fields, and a stream's bytes read in one piece, as far
// as a header announces, for the decoders that walk their data with bounds checks instead of one stream
// call per byte; and the arithmetic of what a header claims.
#include <cstdint>
#include <vector>

#include "platform/ByteOrder.h"
#include "raster/Stream.h"

inline std::uint16_t LoadLe16(const std::uint8_t* p) { return byteorder::GetU16(p, 0); }
inline std::uint32_t LoadLe32(const std::uint8_t* p) { return byteorder::GetU32(p, 0); }
inline void StoreLe16(std::uint8_t* p, std::uint16_t v) { byteorder::PutU16(p, 0, v); }
inline void StoreLe32(std::uint8_t* p, std::uint32_t v) { byteorder::PutU32(p, 0, v); }
inline std::uint16_t LoadBe16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
inline std::uint32_t LoadBe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
inline void StoreBe32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

// Products and sums of header fields saturate instead of wrapping, so a hostile header can never look small.
inline std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b)
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}
inline std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The bytes from the current position to the end of the stream: all that a decoder starting here can read,
// which bounds what its header may make it allocate. -1 when the stream cannot tell.
std::int64_t BytesToEnd(CStream& file);

// Reads at most `limit` bytes from the current position into `out`, fewer at the end of the stream. The
// buffer grows with the bytes that arrive, not with the limit, so a header that claims more than its file
// holds costs no memory; false only when the buffer cannot grow.
bool ReadUpTo(CStream& file, std::uint64_t limit, std::vector<std::uint8_t>& out);

// The bytes of a file that hold picture data, each counted once however many strips, tiles or reads name
// it: a strip that points at bytes another strip already holds describes nothing new, so a decoder that
// bounds its picture by the data must not count them twice. Ranges are added as they are met (neighbours
// of the last one join it, so reading a stream byte by byte costs nothing); Distinct() is their union.
class CDataBytes {
public:
    // [offset, offset + length), cut where it would pass 2^64.
    void Add(std::uint64_t offset, std::uint64_t length);
    // Bytes in the union of every range added; of those before `end` only, when an end is given.
    std::uint64_t Distinct(std::uint64_t end = UINT64_MAX);

private:
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    // Sorts and merges the ranges in place, so that the list stays as short as the data's pieces.
    void Merge();
    std::vector<Range> m_ranges;
    std::size_t m_merged = 0;  // the ranges before this index are sorted and apart
};
