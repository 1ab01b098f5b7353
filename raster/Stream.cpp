// Byte streams: stdio and growing memory.
#include "raster/Stream.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>

// The default goes through Write with one element of one byte.
bool CStream::PutByte(std::uint8_t byte) { return Write(&byte, 1, 1) == 1; }

// ---------------------------------------------------------------------------------------------------------
// CStdioStream

CStdioStream::CStdioStream() = default;

// A stream handed in stays the caller's to close, so neither Close nor the destructor closes it.
CStdioStream::CStdioStream(std::FILE* stream) : m_stream(stream), m_closeOnDestroy(false) {}

CStdioStream::~CStdioStream()
{
    if (m_stream && m_closeOnDestroy) std::fclose(m_stream);
}

bool CStdioStream::Close()
{
    if (!m_stream) return false;
    // A borrowed stream reports success and stays open and attached.
    if (!m_closeOnDestroy) return true;
    const bool ok = std::fclose(m_stream) == 0;
    m_stream = nullptr;
    return ok;
}

std::size_t CStdioStream::Read(void* buffer, std::size_t size, std::size_t count)
{
    return m_stream ? std::fread(buffer, size, count, m_stream) : 0;
}

std::size_t CStdioStream::Write(const void* buffer, std::size_t size, std::size_t count)
{
    return m_stream ? std::fwrite(buffer, size, count, m_stream) : 0;
}

bool CStdioStream::Seek(std::int32_t offset, int origin)
{
    return m_stream && std::fseek(m_stream, offset, origin) == 0;
}

std::int32_t CStdioStream::Tell()
{
    if (!m_stream) return 0;
    const long pos = std::ftell(m_stream);
    // A position past the 32-bit range reports -1. An ftell error is already -1 and passes through
    // as such.
    return pos > std::numeric_limits<std::int32_t>::max() ? -1 : std::int32_t(pos);
}

std::int32_t CStdioStream::Size()
{
    if (!m_stream) return -1;
    const long pos = std::ftell(m_stream);
    // The size is found by seeking to the end, and the saved position is restored afterwards.
    if (pos < 0 || std::fseek(m_stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(m_stream);
    std::fseek(m_stream, pos, SEEK_SET);
    if (end < 0 || end > std::numeric_limits<std::int32_t>::max()) return -1;
    return std::int32_t(end);
}

bool CStdioStream::Flush() { return m_stream && std::fflush(m_stream) == 0; }

bool CStdioStream::AtEnd() { return m_stream ? std::feof(m_stream) != 0 : true; }

std::int32_t CStdioStream::HasError() { return m_stream ? std::ferror(m_stream) : -1; }

bool CStdioStream::PutByte(std::uint8_t byte) { return m_stream && std::fputc(byte, m_stream) == byte; }

int CStdioStream::GetByte() { return m_stream ? std::getc(m_stream) : -1; }

char* CStdioStream::GetLine(char* buffer, int size) { return m_stream ? std::fgets(buffer, size, m_stream) : nullptr; }

int CStdioStream::ScanFormat(const char* format, void* output)
{
    if (!m_stream) return -1;
    // Numbers in files are read in the C locale whatever the process locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // The C locale is applied to this thread only around the scan and then put back. If it could
    // not be created, the current locale is used.
    const locale_t previous = cLocale ? uselocale(cLocale) : locale_t(0);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    const int n = std::fscanf(m_stream, format, output);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    if (cLocale) uselocale(previous);
    return n;
}

// ---------------------------------------------------------------------------------------------------------
// CMemStream

CMemStream::CMemStream(std::uint8_t* buffer, std::int32_t size)
    : m_buffer(buffer),
      m_size(size < 0 ? 0 : size),
      m_ownsBuffer(buffer == nullptr),
      m_position(0),
      m_capacity(size < 0 ? 0 : size),
      m_atEnd(false)
{}

CMemStream::~CMemStream() { Close(); }

bool CMemStream::OpenEmpty()
{
    // Only a stream without a buffer can be opened this way. The one-byte allocation makes the
    // buffer non-null, which every other method requires. Capacity stays 0, so the first write
    // grows it.
    if (m_buffer) return false;
    m_position = m_size = m_capacity = 0;
    m_buffer = static_cast<std::uint8_t*>(std::malloc(1));
    m_ownsBuffer = true;
    return m_buffer != nullptr;
}

std::uint8_t* CMemStream::GetDataPointer(bool detach)
{
    // Detaching hands the buffer to the caller, and Close will no longer free it.
    if (detach) m_ownsBuffer = false;
    return m_buffer;
}

bool CMemStream::Close()
{
    if (m_buffer && m_ownsBuffer) std::free(m_buffer);
    m_buffer = nullptr;
    m_size = 0;
    return true;
}

bool CMemStream::Grow(std::int64_t needed)
{
    if (needed <= m_capacity) return true;
    // Capacity is rounded up to the next multiple of 65536 strictly above the need: 70000 gives
    // 131072, and 65536 also gives 131072.
    const std::int64_t capacity = (needed / 65536) * 65536 + 65536;
    if (capacity > std::numeric_limits<std::int32_t>::max()) return false;
    std::uint8_t* grown;
    if (m_ownsBuffer) {
        grown = static_cast<std::uint8_t*>(std::realloc(m_buffer, std::size_t(capacity)));
        // When realloc fails the old block is freed here, and the stream is emptied below.
        if (!grown) std::free(m_buffer);
    } else {
        // A caller's buffer is not ours to reallocate: move its contents into an owned copy.
        grown = static_cast<std::uint8_t*>(std::malloc(std::size_t(capacity)));
        if (grown && m_buffer && m_size > 0) std::memcpy(grown, m_buffer, std::size_t(m_size));
    }
    m_buffer = grown;
    m_ownsBuffer = true;
    if (!grown) {
        m_size = m_capacity = m_position = 0;
        return false;
    }
    // Bytes between the old end and a position sought past it read as zeros, never as stale memory.
    std::memset(grown + m_capacity, 0, std::size_t(capacity - m_capacity));
    m_capacity = std::int32_t(capacity);
    return true;
}

std::size_t CMemStream::Read(void* buffer, std::size_t size, std::size_t count)
{
    if (!m_buffer || !buffer || size == 0) return 0;
    if (m_position >= m_size) {
        m_atEnd = true;
        return 0;
    }
    // A byte count that would overflow size_t reads nothing.
    if (count > std::numeric_limits<std::size_t>::max() / size) return 0;
    std::size_t n = size * count;
    if (n == 0) return 0;
    const std::size_t available = std::size_t(m_size - m_position);
    if (n > available) {
        n = available;
        m_atEnd = true;
    }
    std::memcpy(buffer, m_buffer + m_position, n);
    m_position += std::int32_t(n);
    // Only whole elements are counted, but every byte copied is consumed. With size 4, count 3 and
    // 10 bytes left, 10 bytes are copied and 2 is returned.
    return n / size;
}

std::size_t CMemStream::Write(const void* buffer, std::size_t size, std::size_t count)
{
    m_atEnd = false;
    if (!m_buffer || !buffer || size == 0 || count == 0) return 0;
    // The total must fit in 32 bits, because positions and sizes are int32.
    if (count > std::size_t(std::numeric_limits<std::int32_t>::max()) / size) return 0;
    const std::int64_t n = std::int64_t(size * count);
    const std::int64_t end = std::int64_t(m_position) + n;
    if (end > std::numeric_limits<std::int32_t>::max() || !Grow(end)) return 0;
    std::memcpy(m_buffer + m_position, buffer, std::size_t(n));
    m_position = std::int32_t(end);
    // Writing past the end, including after a seek beyond it, extends the size.
    if (m_position > m_size) m_size = m_position;
    return count;
}

bool CMemStream::PutByte(std::uint8_t byte)
{
    m_atEnd = false;
    if (!m_buffer) return false;
    // Growth happens only when the position reaches the capacity, since bytes below it are already
    // allocated.
    if (m_position >= m_capacity && !Grow(std::int64_t(m_position) + 1)) return false;
    m_buffer[m_position++] = byte;
    if (m_position > m_size) m_size = m_position;
    return true;
}

bool CMemStream::Seek(std::int32_t offset, int origin)
{
    if (!m_buffer) return false;
    m_atEnd = false;
    std::int64_t pos;
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. Any other
    // origin fails.
    switch (origin) {
    case 0: pos = offset; break;
    case 1: pos = std::int64_t(m_position) + offset; break;
    case 2: pos = std::int64_t(m_size) + offset; break;
    default: return false;
    }
    // Results are clamped between 0 and the largest int32 instead of failing, so seeking past the
    // end is allowed.
    if (pos < 0) pos = 0;
    if (pos > std::numeric_limits<std::int32_t>::max()) pos = std::numeric_limits<std::int32_t>::max();
    m_position = std::int32_t(pos);
    return true;
}

std::int32_t CMemStream::Tell() { return m_buffer ? m_position : -1; }

std::int32_t CMemStream::Size() { return m_buffer ? m_size : -1; }

bool CMemStream::Flush() { return m_buffer != nullptr; }

bool CMemStream::AtEnd() { return m_buffer ? m_atEnd : true; }

std::int32_t CMemStream::HasError()
{
    if (!m_buffer) return -1;
    // A position sought past the data is reported as 1.
    return m_position > m_size ? 1 : 0;
}

int CMemStream::GetByte()
{
    if (!m_buffer) return -1;
    if (m_position >= m_size) {
        m_atEnd = true;
        return -1;
    }
    return m_buffer[m_position++];
}

char* CMemStream::GetLine(char* buffer, int size)
{
    if (!m_buffer || !buffer || size <= 0) return nullptr;
    int i = 0;
    // At most size-1 bytes are stored, and the newline is kept.
    while (i < size - 1) {
        const int c = GetByte();
        // When the data runs out before a newline, null is returned even though the bytes read are
        // consumed.
        if (c < 0) return nullptr;
        buffer[i++] = char(c);
        if (c == '\n') break;
    }
    buffer[i] = 0;
    return buffer;
}

int CMemStream::ScanFormat(const char*, void*) { return 0; }
