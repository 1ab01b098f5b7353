// A stream's bytes read into memory as far as a header announces.
#include "raster/StreamBytes.h"

#include <algorithm>
#include <cstddef>
#include <new>

std::int64_t BytesToEnd(CStream& file)
{
    const std::int32_t start = file.Tell();
    const std::int32_t size = file.Size();
    return start >= 0 && size >= start ? std::int64_t(size) - start : -1;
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
