#include "render/AscFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"

const char ASC_HEADER_LINE[] = "Line    Pixel   Longitude   Latitude    RAW      GEO\r\n";

namespace {

constexpr int kFieldRoom = 400;  // the longest "%.4f" of a double is 309 + 1 + 4 characters plus a sign

char* NonFinite(char* out, double value)
{
    // printf writes "-nan" for a NaN with its sign bit set on some C libraries and not on others.
    const char* text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return out + n;
}

char* PadTo(char* begin, char* end, std::ptrdiff_t width)
{
    while (end - begin < width) *end++ = ' ';
    return end;
}

char* FormatLong(char* out, long value) { return std::to_chars(out, out + 24, value).ptr; }

// The four-digit fraction printed as printf rounds it; `value` is finite and not negative.
char* Digits4(char* out, std::uint64_t scaled)
{
    const std::uint64_t whole = scaled / 10000u;
    unsigned frac = static_cast<unsigned>(scaled % 10000u);
    out = std::to_chars(out, out + 24, whole).ptr;
    out[0] = '.';
    out[4] = static_cast<char>('0' + frac % 10);
    frac /= 10;
    out[3] = static_cast<char>('0' + frac % 10);
    frac /= 10;
    out[2] = static_cast<char>('0' + frac % 10);
    out[1] = static_cast<char>('0' + frac / 10);
    return out + 5;
}

// Physical values are a function of the raw value alone, so their texts are made once per raw value.
class PhysicalTextCache {
public:
    static constexpr int kSlot = 24;

    explicit PhysicalTextCache(CNOAADataFile& file) : m_file(file), m_text(65536 * kSlot), m_length(65536, 0) {}

    char* Append(char* out, std::int16_t raw)
    {
        const std::size_t i = static_cast<std::uint16_t>(raw);
        if (m_length[i] == 0) {
            char* slot = &m_text[i * kSlot];
            double physical = 0.0;
            const int result = m_file.RawToPhysical(&raw, &physical);
            char* end = result == CONVERT_OK ? AscFormatGeneral(slot, physical) : Copy(slot, "(null)");
            m_length[i] = static_cast<std::uint8_t>(end - slot);
        }
        std::memcpy(out, &m_text[i * kSlot], kSlot);  // fixed size: one unaligned copy, no length branch
        return out + m_length[i];
    }

private:
    static char* Copy(char* out, const char* text)
    {
        const std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return out + n;
    }

    CNOAADataFile& m_file;
    std::vector<char> m_text;
    std::vector<std::uint8_t> m_length;
};

// Output written through one large buffer to a descriptor it does not own; every write is checked and the
// errno of the first failed one kept.
class BufferedFile {
public:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    explicit BufferedFile(int fd) : m_fd(fd), m_buffer(std::make_unique<char[]>(kBufferSize)) {}

    // Room for `need` more characters at Cursor(); flushes when the buffer is short of it.
    bool Reserve(std::size_t need)
    {
        if (kBufferSize - m_pos >= need) return true;
        return Flush();
    }
    char* Cursor() { return m_buffer.get() + m_pos; }
    void Advance(char* end) { m_pos = static_cast<std::size_t>(end - m_buffer.get()); }

    bool Flush()
    {
        const char* p = m_buffer.get();
        std::size_t left = m_pos;
        while (left > 0) {
            const ssize_t n = ::write(m_fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                m_error = errno;
                return false;
            }
            if (n == 0) {
                m_error = EIO;
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        m_pos = 0;
        return true;
    }
    int Error() const { return m_error; }

private:
    int m_fd;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_pos = 0;
    int m_error = 0;
};

// The rows and columns written (right and bottom exclusive): the region clipped to the raster, or all of it.
struct ASC_RECT {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

bool AscRect(const CNOAADataFile* dataFile, const CBaseGeoCoord* geoCoord, std::int32_t left, std::int32_t top,
             std::int32_t right, std::int32_t bottom, ASC_RECT& rect)
{
    if (!dataFile || !geoCoord || !dataFile->m_pData || dataFile->m_nWidth <= 0 || dataFile->m_nHeight <= 0)
        return false;
    const std::int64_t width = dataFile->m_nWidth, height = dataFile->m_nHeight;
    rect = ASC_RECT{0, 0, width, height};
    if (left != 0 || top != 0 || right != 0 || bottom != 0) {
        rect.x0 = std::max<std::int64_t>(left, 0);
        rect.y0 = std::max<std::int64_t>(top, 0);
        rect.x1 = std::min<std::int64_t>(std::int64_t{right} + 1, width);
        rect.y1 = std::min<std::int64_t>(std::int64_t{bottom} + 1, height);
    }
    return rect.x0 < rect.x1 && rect.y0 < rect.y1;
}

// The whole text to fd; the errno of a failed write goes to *error.
int WriteAscText(int fd, CNOAADataFile& dataFile, CBaseGeoCoord& geoCoord, const ASC_RECT& rect, int* error)
{
    BufferedFile file(fd);
    constexpr std::size_t kHeaderLength = sizeof(ASC_HEADER_LINE) - 1;
    file.Reserve(kHeaderLength);
    std::memcpy(file.Cursor(), ASC_HEADER_LINE, kHeaderLength);
    file.Advance(file.Cursor() + kHeaderLength);

    PhysicalTextCache physical(dataFile);
    // A line never exceeds two fixed fields of kFieldRoom plus the integers and the physical text.
    constexpr std::size_t kLineRoom = 2 * kFieldRoom + 128;
    const std::int64_t width = dataFile.m_nWidth;
    char linePrefix[32];
    bool ok = true;
    for (std::int64_t r = rect.y0; ok && r < rect.y1; ++r) {
        char* prefixEnd = PadTo(linePrefix, FormatLong(linePrefix, static_cast<long>(r - rect.y0 + 1)), 7);
        *prefixEnd++ = ' ';
        const std::size_t prefixLength = static_cast<std::size_t>(prefixEnd - linePrefix);
        const std::int16_t* row = dataFile.m_pData + r * width;
        for (std::int64_t c = rect.x0; c < rect.x1; ++c) {
            if (!file.Reserve(kLineRoom)) {
                ok = false;
                break;
            }
            double geo[2];
            geoCoord.PixelToGeo(geo, static_cast<int>(c), static_cast<int>(r));
            char* p = file.Cursor();
            std::memcpy(p, linePrefix, prefixLength);
            p += prefixLength;
            char* start = p;
            p = PadTo(start, FormatLong(p, static_cast<long>(c - rect.x0 + 1)), 7);
            *p++ = ' ';
            start = p;
            p = PadTo(start, AscFormatFixed4(p, geo[0]), 11);
            *p++ = ' ';
            start = p;
            p = PadTo(start, AscFormatFixed4(p, geo[1]), 11);
            *p++ = ' ';
            start = p;
            p = PadTo(start, FormatLong(p, row[c]), 8);
            *p++ = ' ';
            p = physical.Append(p, row[c]);
            *p++ = '\r';
            *p++ = '\n';
            file.Advance(p);
        }
    }
    if (ok) ok = file.Flush();
    if (!ok && error) *error = file.Error();
    return ok ? 0 : 1;
}

}  // namespace

char* AscFormatFixed4(char* out, double value)
{
    if (!std::isfinite(value)) return NonFinite(out, value);
    const double a = std::fabs(value);
    if (a < 1e6) {
        // a * 10000 is below 1e10, so its rounding error is under 2e-6: unless the product lies next to a
        // half, it rounds the same way as the exact decimal expansion that printf rounds.
        const double s = a * 10000.0;
        const double f = std::floor(s);
        const double frac = s - f;
        if (std::fabs(frac - 0.5) > 1e-4) {
            if (std::signbit(value)) *out++ = '-';
            return Digits4(out, static_cast<std::uint64_t>(f) + (frac > 0.5 ? 1u : 0u));
        }
    }
    return std::to_chars(out, out + kFieldRoom, value, std::chars_format::fixed, 4).ptr;
}

char* AscFormatGeneral(char* out, double value)
{
    if (!std::isfinite(value)) return NonFinite(out, value);
    return std::to_chars(out, out + kFieldRoom, value, std::chars_format::general, 6).ptr;
}

char* AscFormatLine(char* out, long line, long pixel, double lon, double lat, long raw, bool hasPhysical,
                    double physical)
{
    char* p = out;
    p = PadTo(p, FormatLong(p, line), 7);
    *p++ = ' ';
    char* start = p;
    p = PadTo(start, FormatLong(p, pixel), 7);
    *p++ = ' ';
    start = p;
    p = PadTo(start, AscFormatFixed4(p, lon), 11);
    *p++ = ' ';
    start = p;
    p = PadTo(start, AscFormatFixed4(p, lat), 11);
    *p++ = ' ';
    start = p;
    p = PadTo(start, FormatLong(p, raw), 8);
    *p++ = ' ';
    if (hasPhysical) {
        p = AscFormatGeneral(p, physical);
    } else {
        std::memcpy(p, "(null)", 6);
        p += 6;
    }
    *p++ = '\r';
    *p++ = '\n';
    return p;
}

int WriteAscFile(const std::string& path, CNOAADataFile* dataFile, CBaseGeoCoord* geoCoord, std::int32_t left,
                 std::int32_t top, std::int32_t right, std::int32_t bottom)
{
    ASC_RECT rect;
    if (!AscRect(dataFile, geoCoord, left, top, right, bottom, rect)) return 1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    const int written = WriteAscText(fd, *dataFile, *geoCoord, rect, nullptr);
    return ::close(fd) == 0 ? written : 1;
}

int WriteAscFile(const std::string& path, const ASC_PARAMS& asc)
{
    return WriteAscFile(path, asc.dataFile, asc.geoCoord, asc.left, asc.top, asc.right, asc.bottom);
}

int WriteAscFile(int fd, const ASC_PARAMS& asc, int* error)
{
    ASC_RECT rect;
    if (!AscRect(asc.dataFile, asc.geoCoord, asc.left, asc.top, asc.right, asc.bottom, rect)) return 1;
    return WriteAscText(fd, *asc.dataFile, *asc.geoCoord, rect, error);
}
