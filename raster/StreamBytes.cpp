// The rest of a stream read into memory.
#include "raster/StreamBytes.h"

#include <algorithm>
#include <cstddef>
#include <new>

bool ReadRest(CStream& file, std::vector<std::uint8_t>& out)
{
    out.clear();
    const std::int32_t size = file.Size();
    const std::int32_t pos = file.Tell();
    if (size >= 0 && pos >= 0 && size >= pos) {
        out.resize(std::size_t(size - pos));
        const std::size_t got = out.empty() ? 0 : file.Read(out.data(), 1, out.size());
        out.resize(got);
        return true;
    }
    constexpr std::size_t kChunk = 1 << 16;
    for (;;) {
        const std::size_t old = out.size();
        if (old > std::size_t(INT32_MAX)) return false;
        out.resize(old + kChunk);
        const std::size_t got = file.Read(out.data() + old, 1, kChunk);
        out.resize(old + got);
        if (got < kChunk) return true;
    }
}

bool ReadUpTo(CStream& file, std::uint64_t limit, std::vector<std::uint8_t>& out)
{
    out.clear();
    try {
        std::size_t chunk = std::size_t(1) << 16;
        while (out.size() < limit) {
            const std::size_t old = out.size();
            const std::size_t want = std::size_t(std::min<std::uint64_t>(chunk, limit - old));
            out.resize(old + want);
            const std::size_t got = file.Read(out.data() + old, 1, want);
            out.resize(old + got);
            if (got < want) break;
            // Larger steps once the data keep coming, so a big picture is not read in tiny pieces.
            chunk = std::min<std::size_t>(chunk * 2, std::size_t(1) << 24);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
    return true;
}
