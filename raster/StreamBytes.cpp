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

void CDataBytes::Add(std::uint64_t offset, std::uint64_t length)
{
    const std::uint64_t end = offset + std::min(length, UINT64_MAX - offset);
    if (end == offset) return;
    if (!m_ranges.empty()) {
        Range& last = m_ranges.back();
        if (offset <= last.end && end >= last.begin) {
            last.begin = std::min(last.begin, offset);
            last.end = std::max(last.end, end);
            if (m_merged == m_ranges.size()) m_merged = m_ranges.size() - 1;
            return;
        }
    }
    m_ranges.push_back({offset, end});
    // Scattered reads are merged from time to time, so that the list never holds many more ranges than
    // the data has pieces.
    if (m_ranges.size() >= 2 * std::max<std::size_t>(m_merged, 4096)) Merge();
}

void CDataBytes::Merge()
{
    std::sort(m_ranges.begin(), m_ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::size_t kept = 0;
    for (const Range& range : m_ranges) {
        if (kept > 0 && range.begin <= m_ranges[kept - 1].end) {
            m_ranges[kept - 1].end = std::max(m_ranges[kept - 1].end, range.end);
        } else {
            m_ranges[kept++] = range;
        }
    }
    m_ranges.resize(kept);
    m_merged = kept;
}

std::uint64_t CDataBytes::Distinct(std::uint64_t end)
{
    Merge();
    std::uint64_t total = 0;
    for (const Range& range : m_ranges) {
        if (range.begin >= end) break;
        total += std::min(range.end, end) - range.begin;
    }
    return total;
}
