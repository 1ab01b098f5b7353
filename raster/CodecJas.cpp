// JPEG-2000 family codec: OpenJPEG over the library's streams for JPEG-2000 files and code streams, and
// the PGX, PNM and Sun raster formats written here.
#include "raster/CodecJas.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/Jpeg2000Walk.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kLoadError[] = "error: cannot load image data";
constexpr char kEncodeError[] = "error: cannot encode image";
constexpr char kTooLarge[] = "error: picture too large";

// Bits needed for samples up to `maxValue`.
std::uint32_t BitsFor(std::uint32_t maxValue)
{
    std::uint32_t bits = 1;
    while (bits < 32 && (std::uint64_t(1) << bits) - 1 < maxValue) ++bits;
    return bits;
}

// --- reading of PNM, PGX and Sun raster files: bytes pulled from the stream as the parsing needs them, so
// that nothing past what a header announces is read

struct TextCursor {
    CStream& file;
    std::uint8_t buffer[4096];
    std::size_t fill = 0;
    std::size_t pos = 0;

    explicit TextCursor(CStream& f) : file(f) {}
    // The next byte without taking it, -1 at the end of the stream.
    int Peek()
    {
        if (pos == fill) {
            fill = file.Read(buffer, 1, sizeof buffer);
            pos = 0;
            if (fill == 0) return -1;
        }
        return buffer[pos];
    }
    bool AtEnd() { return Peek() < 0; }
    // Puts the stream back where the parsing stands, before the bytes buffered but not yet taken, so that what
    // follows is read from the stream itself.
    bool GiveBackUnread()
    {
        const std::int32_t here = file.Tell();
        return here >= 0 && file.Seek(here - std::int32_t(fill - pos), 0);
    }
    static bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    // Skips white space and, where `comments` allows, '#' comments to the end of their line.
    void SkipSpace(bool comments)
    {
        for (int c; (c = Peek()) >= 0;) {
            if (IsSpace(c)) {
                ++pos;
            } else if (comments && c == '#') {
                while ((c = Peek()) >= 0 && c != '\n') ++pos;
            } else {
                break;
            }
        }
    }
    // An unsigned decimal number of at most 10 digits that fits 32 bits.
    bool Number(std::uint32_t& value, bool comments)
    {
        SkipSpace(comments);
        std::uint64_t v = 0;
        std::size_t digits = 0;
        for (int c; (c = Peek()) >= '0' && c <= '9'; ++pos) {
            v = v * 10 + std::uint32_t(c - '0');
            if (++digits > 10 || v > 0xFFFFFFFFu) return false;
        }
        value = std::uint32_t(v);
        return digits > 0;
    }
    // The next `n` bytes, or all that are left when the stream ends before them; false when memory runs out.
    bool Take(std::uint64_t n, std::vector<std::uint8_t>& out)
    {
        const std::size_t have = std::size_t(std::min<std::uint64_t>(n, fill - pos));
        std::vector<std::uint8_t> rest;
        if (!ReadUpTo(file, n - have, rest)) return false;
        try {
            out.assign(buffer + pos, buffer + pos + have);
            out.insert(out.end(), rest.begin(), rest.end());
        } catch (const std::bad_alloc&) {
            return false;
        }
        pos += have;
        return true;
    }
};

// Announces `count` components of one shape.
void ShapeComponents(std::vector<JasComponent>& out, std::uint32_t count, std::uint32_t width, std::uint32_t height,
                     std::uint32_t bits)
{
    out.assign(count, JasComponent{});
    for (JasComponent& c : out) {
        c.width = width;
        c.height = height;
        c.precision = bits;
    }
}

// What our own loops cost for a sample, in steps: taking it from the file's bytes into its component, and from the
// component into the picture.
constexpr std::uint64_t kOwnSampleSteps = 12;

// Gives every announced component its samples, once the data decoded have paid for them and for the picture made
// of them (three bytes a pixel for three components, else one): what the data did not pay for beyond the
// allowance is refused before anything is allocated.
bool AllocateComponents(std::vector<JasComponent>& out, bool isSigned, CDecodeBudget& budget, const char*& error)
{
    std::uint64_t samples = 0;
    for (const JasComponent& c : out) samples = SaturatingSum(samples, SaturatingProduct(c.width, c.height));
    const std::uint64_t picture =
        SaturatingProduct(SaturatingProduct(out[0].width, out[0].height), out.size() >= 3 ? 3 : 1);
    error = CRaster::kPictureBeyondDataText;
    if (!budget.ChargeMemory(SaturatingSum(SaturatingProduct(samples, sizeof(std::int32_t)), picture))) return false;
    error = kLoadError;
    if (!budget.ChargeWork(SaturatingProduct(samples, kOwnSampleSteps))) return false;
    for (JasComponent& c : out)
        if (!c.Allocate(c.width, c.height, c.precision, isSigned)) {
            error = kTooLarge;
            return false;
        }
    return true;
}

// --- PNM

struct PnmHeader {
    int kind = 0;  // 1 to 6: plain bitmap, grey and colour, then the same binary
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxValue = 1;
    bool Bitmap() const { return kind == 1 || kind == 4; }
    std::uint32_t Count() const { return (kind == 3 || kind == 6) ? 3 : 1; }
};

// The header up to the number that ends it, and the components it announces.
bool ReadPnmHeader(TextCursor& in, PnmHeader& header, std::vector<JasComponent>& out)
{
    if (in.Peek() != 'P') return false;
    ++in.pos;
    header.kind = in.Peek() - '0';
    if (header.kind < 1 || header.kind > 6) return false;
    ++in.pos;
    if (!in.Number(header.width, true) || !in.Number(header.height, true)) return false;
    if (!header.Bitmap() && !in.Number(header.maxValue, true)) return false;
    if (header.width == 0 || header.height == 0 || header.maxValue == 0 || header.maxValue > 0xFFFF) return false;
    ShapeComponents(out, header.Count(), header.width, header.height, BitsFor(header.maxValue));
    return true;
}

// Plain samples: collected as they are read, each paying for itself (a number takes a byte at least), in pieces
// whose memory is charged as they are made; then placed once they are all there.
bool DecodePlainPnm(TextCursor& in, const PnmHeader& header, CDecodeBudget& budget, std::vector<JasComponent>& out,
                    const char*& error)
{
    error = kLoadError;
    const std::uint32_t count = header.Count();
    const std::uint32_t maxValue = header.maxValue;
    const std::uint64_t samples = SaturatingProduct(SaturatingProduct(header.width, header.height), count);
    // Bitmaps store 1 for black; the components keep brightness.
    auto store = [&](std::uint64_t at, std::uint32_t v) {
        if (header.Bitmap()) v = 1 - v;
        out[at % count].owned[std::size_t(at / count)] = std::int32_t(std::min(v, maxValue));
    };
    constexpr std::size_t kPiece = std::size_t(1) << 16;
    std::vector<std::vector<std::uint16_t>> pieces;
    std::uint64_t read = 0, paid = 0;
    auto pay = [&] {
        budget.PayDecoded(read - paid, read - paid, CodingScheme::kStored);
        paid = read;
    };
    try {
        for (; read < samples; ++read) {
            if (read % kPiece == 0) {
                pay();
                error = CRaster::kPictureBeyondDataText;
                if (!budget.ChargeMemory(kPiece * sizeof(std::uint16_t))) return false;
                error = kLoadError;
                pieces.emplace_back();
                pieces.back().reserve(std::size_t(std::min<std::uint64_t>(kPiece, samples - read)));
            }
            std::uint32_t v = 0;
            if (header.kind == 1) {
                in.SkipSpace(true);
                const int c = in.Peek();
                if (c != '0' && c != '1') return false;
                ++in.pos;
                v = std::uint32_t(c - '0');
            } else if (!in.Number(v, true)) {
                return false;
            }
            pieces.back().push_back(std::uint16_t(std::min<std::uint32_t>(v, 0xFFFF)));
        }
    } catch (const std::bad_alloc&) {
        error = kTooLarge;
        return false;
    }
    pay();
    if (!AllocateComponents(out, false, budget, error)) return false;
    std::uint64_t at = 0;
    for (std::vector<std::uint16_t>& piece : pieces) {
        for (const std::uint16_t v : piece) store(at++, v);
        budget.ReleaseMemory(kPiece * sizeof(std::uint16_t));
        std::vector<std::uint16_t>().swap(piece);
    }
    return true;
}

bool EncodePnm(const std::vector<JasComponent>& components, std::vector<std::uint8_t>& out)
{
    const JasComponent& c0 = components[0];
    const std::size_t count = components.size();
    char header[64];
    const int n =
        std::snprintf(header, sizeof header, "P%c\n%u %u\n255\n", count == 3 ? '6' : '5', c0.width, c0.height);
    out.assign(header, header + n);
    const std::size_t pixels = std::size_t(c0.width) * c0.height;
    out.reserve(out.size() + pixels * count);
    for (std::size_t i = 0; i < pixels; ++i)
        for (const JasComponent& c : components) out.push_back(std::uint8_t(c.samples[i]));
    return true;
}

// --- PGX: "PG", byte order ("ML" big-endian, "LM" little-endian), sign, precision, width, height, one
// white-space character, then one plane of 1-, 2- or 4-byte samples.

bool DecodePgx(TextCursor& in, bool headerOnly, CDecodeBudget& budget, std::vector<JasComponent>& out,
               const char*& error)
{
    error = kLoadError;
    if (in.Peek() != 'P') return false;
    ++in.pos;
    if (in.Peek() != 'G') return false;
    ++in.pos;
    in.SkipSpace(false);
    const int first = in.Peek();
    ++in.pos;
    const int second = in.Peek();
    ++in.pos;
    bool bigEndian;
    if (first == 'M' && second == 'L')
        bigEndian = true;
    else if (first == 'L' && second == 'M')
        bigEndian = false;
    else
        return false;
    in.SkipSpace(false);
    bool isSigned = false;
    if (in.Peek() == '+' || in.Peek() == '-') {
        isSigned = in.Peek() == '-';
        ++in.pos;
    }
    std::uint32_t precision = 0, width = 0, height = 0;
    if (!in.Number(precision, false) || !in.Number(width, false) || !in.Number(height, false)) return false;
    if (precision < 1 || precision > 16 || width == 0 || height == 0) return false;
    ShapeComponents(out, 1, width, height, precision);
    if (headerOnly) return true;
    if (!TextCursor::IsSpace(in.Peek())) return false;
    ++in.pos;
    const std::size_t sampleBytes = precision <= 8 ? 1 : 2;
    const std::uint64_t total = SaturatingProduct(SaturatingProduct(width, height), sampleBytes);
    std::vector<std::uint8_t> data;
    if (!in.Take(total, data) || data.size() < total) return false;
    budget.PayDecoded(total, total, CodingScheme::kStored);
    if (!AllocateComponents(out, isSigned, budget, error)) return false;
    const std::size_t pixels = std::size_t(width) * height;
    const std::uint8_t* p = data.data();
    const std::uint32_t mask = (1u << precision) - 1;
    for (std::size_t i = 0; i < pixels; ++i, p += sampleBytes) {
        std::uint32_t v = sampleBytes == 1 ? p[0]
                          : bigEndian      ? std::uint32_t(p[0] << 8 | p[1])
                                           : std::uint32_t(p[1] << 8 | p[0]);
        v &= mask;
        std::int32_t s = std::int32_t(v);
        if (isSigned && (v >> (precision - 1)) != 0) s -= std::int32_t(1u << precision);
        out[0].owned[i] = s;
    }
    return true;
}

bool EncodePgx(const std::vector<JasComponent>& components, std::vector<std::uint8_t>& out)
{
    const JasComponent& c0 = components[0];
    char header[64];
    const int n = std::snprintf(header, sizeof header, "PG ML + 8 %u %u\n", c0.width, c0.height);
    out.assign(header, header + n);
    const std::size_t pixels = std::size_t(c0.width) * c0.height;
    for (std::size_t i = 0; i < pixels; ++i) out.push_back(std::uint8_t(c0.samples[i]));
    return true;
}

// --- Sun raster: eight big-endian 32-bit fields (magic, width, height, depth, length, type, map type, map
// length), the colour map, then rows padded to 16 bits; type 2 run-length encodes the rows' bytes.

constexpr std::uint32_t kRasMagic = 0x59A66A95;
constexpr std::size_t kRasHeaderBytes = 32;
enum : std::uint32_t { kRasOld = 0, kRasStandard = 1, kRasByteEncoded = 2, kRasRgb = 3 };

struct RasHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t type = 0;
    std::uint32_t mapType = 0;
    std::uint32_t mapLength = 0;
    // Three components for colour and mapped rasters, one of 1 or 8 bits for the rest.
    std::uint32_t Count() const { return (depth > 8 || mapType == 1) ? 3 : 1; }
};

// The fixed header, and the components it announces.
bool ReadRasHeader(TextCursor& in, RasHeader& header, std::vector<JasComponent>& out)
{
    std::vector<std::uint8_t> bytes;
    if (!in.Take(kRasHeaderBytes, bytes) || bytes.size() < kRasHeaderBytes || LoadBe32(bytes.data()) != kRasMagic)
        return false;
    const std::uint8_t* h = bytes.data();
    header.width = LoadBe32(h + 4);
    header.height = LoadBe32(h + 8);
    header.depth = LoadBe32(h + 12);
    header.type = LoadBe32(h + 20);
    header.mapType = LoadBe32(h + 24);
    header.mapLength = LoadBe32(h + 28);
    const std::uint32_t depth = header.depth, mapType = header.mapType, mapLength = header.mapLength;
    if (header.width == 0 || header.height == 0 || (depth != 1 && depth != 8 && depth != 24 && depth != 32) ||
        header.type > kRasRgb || mapType > 1 || (mapType == 1 && (mapLength == 0 || mapLength % 3 != 0)) ||
        (mapType == 0 && mapLength != 0) || (mapType == 1 && depth > 8))
        return false;
    ShapeComponents(out, header.Count(), header.width, header.height, depth == 1 && mapType == 0 ? 1 : 8);
    return true;
}

bool EncodeRas(const std::vector<JasComponent>& components, std::vector<std::uint8_t>& out)
{
    const JasComponent& c0 = components[0];
    const bool colour = components.size() == 3;
    const std::uint32_t depth = colour ? 24 : 8;
    const std::uint64_t rowBytes = (std::uint64_t(c0.width) * depth + 15) / 16 * 2;
    const std::uint64_t length = rowBytes * c0.height;
    if (length > 0xFFFFFFFFu) return false;
    out.assign(kRasHeaderBytes + std::size_t(length), 0);
    std::uint8_t* h = out.data();
    StoreBe32(h, kRasMagic);
    StoreBe32(h + 4, c0.width);
    StoreBe32(h + 8, c0.height);
    StoreBe32(h + 12, depth);
    StoreBe32(h + 16, std::uint32_t(length));
    StoreBe32(h + 20, kRasStandard);
    for (std::uint32_t y = 0; y < c0.height; ++y) {
        std::uint8_t* row = h + kRasHeaderBytes + y * rowBytes;
        for (std::uint32_t x = 0; x < c0.width; ++x) {
            const std::size_t at = std::size_t(y) * c0.width + x;
            if (colour) {
                for (std::uint32_t k = 0; k < 3; ++k) row[x * 3 + 2 - k] = std::uint8_t(components[k].samples[at]);
            } else {
                row[x] = std::uint8_t(c0.samples[at]);
            }
        }
    }
    return true;
}

// --- binary PNM and Sun raster: rows decoded from the stream straight into the picture

// Work of our own loops, in steps: reading a byte of the data (walking its runs where it has them), and making a
// byte of the picture from the data's. A 16000 x 12000 P6 or 24-bit Sun raster takes 0.3 ns a step so charged, an
// 8000 x 6000 one of mapped runs 0.5.
constexpr std::uint64_t kStepsPerDataByte = 1;
constexpr std::uint64_t kStepsPerPictureByte = 2;
// Where only the data's length and payment count, they are read through in pieces of this size.
constexpr std::size_t kPassPiece = std::size_t(1) << 16;

// A picture's data bytes, stored or in Sun runs, read from the stream as the rows need them; what they decode
// is paid for as it is read where `pay` says so.
class DataBytes {
public:
    DataBytes(CStream& file, bool runs, std::uint64_t limit, bool pay)
        : m_reader(file, kStepsPerDataByte, limit),
          m_runs(runs),
          m_pay(pay),
          m_payments(runs ? CodingScheme::kSunRle : CodingScheme::kStored)
    {}
    // The next `n` decoded bytes into `out`, or only counted when `out` is null; false when the data end, or the
    // budget refuses their walk, before them.
    bool Take(std::uint8_t* out, std::size_t n, CDecodeBudget& budget)
    {
        const bool ok = m_runs ? Expand(out, n, budget) : Copy(out, n, budget);
        if (m_pay) m_payments.Pay(budget, ok ? n : 0, m_reader.TakeConsumed());
        return ok;
    }

private:
    bool Copy(std::uint8_t* out, std::size_t n, CDecodeBudget& budget)
    {
        if (out) return m_reader.Take(out, n, budget);
        std::uint8_t scratch[4096];
        for (std::size_t k; n > 0; n -= k) {
            k = std::min(n, sizeof scratch);
            if (!m_reader.Take(scratch, k, budget)) return false;
        }
        return true;
    }
    bool Expand(std::uint8_t* out, std::size_t n, CDecodeBudget& budget)
    {
        while (n > 0) {
            if (m_left == 0 && !NextRun(budget)) return false;
            const std::size_t k = std::size_t(std::min<std::uint64_t>(n, m_left));
            if (out) {
                std::memset(out, m_value, k);
                out += k;
            }
            m_left -= k;
            n -= k;
        }
        return true;
    }
    // A byte stands for itself, but 0x80 escapes: a count of 0 makes it a literal 0x80, any other count n a run
    // of n + 1 copies of the byte after it. A run is cut where the picture ends.
    bool NextRun(CDecodeBudget& budget)
    {
        const int b = m_reader.Next(budget);
        if (b < 0) return false;
        m_value = std::uint8_t(b);
        m_left = 1;
        if (b != 0x80) return true;
        const int count = m_reader.Next(budget);
        if (count < 0) return false;
        if (count == 0) return true;
        const int value = m_reader.Next(budget);
        if (value < 0) return false;
        m_value = std::uint8_t(value);
        m_left = std::uint64_t(count) + 1;
        return true;
    }

    CChargedReader m_reader;
    bool m_runs;
    bool m_pay;
    CDecodedPayments m_payments;
    std::uint8_t m_value = 0;
    std::uint64_t m_left = 0;
};

// How a picture is made of its data's rows.
struct DirectRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bits = 24;     // as Create takes them: grey precisions of 2 to 4 bits make 4, 5 to 8 make 8
    bool grey = false;           // one component: a grey palette, and only frame 0 to pick
    std::uint64_t rowBytes = 0;  // a row of the data
    bool runs = false;           // Sun run-length data
    std::function<void(const std::uint8_t* data, std::uint8_t* row)> convert;
};

bool FailWith(CRaster& image, const char* text)
{
    image.SetLastErrorText(text);
    return false;
}

// Decodes the rows of data that start where `file` stands into `image`, the picture allocated only once the
// budget affords it. A picture that does not fit the allowance is paid for first by a pass over its data, which
// also shows that they are all there; a cancelled decode, or a frame the components do not have, is answered
// after such a pass, as the data would have been read before the question was asked.
bool DecodeDirect(CRaster& image, CStream& file, const DirectRows& rows, ImageFormatId typeId, CDecodeBudget& budget)
{
    ImageInfo& info = image.GetInfo();
    const bool wrongFrame = rows.grey && info.frameNumber != 0;
    const std::int32_t start = file.Tell();
    if (start < 0) return FailWith(image, kLoadError);
    const std::uint64_t total = SaturatingProduct(rows.rowBytes, rows.height);
    // Runs give every byte in at most two (a literal 0x80 takes two): no more than that is read.
    const std::uint64_t limit = rows.runs ? SaturatingProduct(total, 2) : total;
    // Stored rows that the file cannot hold are refused before anything is read.
    const std::int32_t size = file.Size();
    if (!rows.runs && size >= 0 && (size < start || std::uint64_t(size - start) < total))
        return FailWith(image, kLoadError);
    const std::uint32_t depth = rows.bits <= 1 ? 1 : rows.bits <= 4 ? 4 : rows.bits <= 8 ? 8 : 24;
    const std::uint64_t stride = (SaturatingProduct(rows.width, depth) + 31) / 32 * 4;
    const std::uint64_t paletteBytes = depth == 24 ? 0 : std::uint64_t(4) << depth;
    const std::uint64_t memory = SaturatingSum(
        SaturatingSum(SaturatingProduct(stride, rows.height), sizeof(BITMAPINFOHEADER) + paletteBytes), rows.rowBytes);
    const bool prePass = info.stopFlag != 0 || wrongFrame || !budget.AffordsMemory(memory);
    if (prePass) {
        DataBytes pass(file, rows.runs, limit, true);
        for (std::uint64_t done = 0, k = 0; done < total; done += k) {
            k = std::min<std::uint64_t>(kPassPiece, total - done);
            if (!pass.Take(nullptr, std::size_t(k), budget)) return FailWith(image, kLoadError);
        }
        if (info.stopFlag != 0) return FailWith(image, "Cancelled");
        if (wrongFrame) {
            info.frameCount = 1;
            return FailWith(image, "wrong frame!");
        }
        if (!file.Seek(start, 0)) return FailWith(image, kLoadError);
    }
    if (!budget.ChargeMemory(memory)) return FailWith(image, CRaster::kPictureBeyondDataText);
    std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[std::size_t(rows.rowBytes)]);
    if (!data) return FailWith(image, kTooLarge);
    if (!image.Create(rows.width, rows.height, rows.bits, typeId)) return false;  // Create's own text stays
    if (rows.grey) image.SetGreyPalette();
    DataBytes bytes(file, rows.runs, limit, !prePass);
    const std::uint64_t rowSteps = SaturatingProduct(stride, kStepsPerPictureByte);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        if (!budget.ChargeWork(rowSteps) || !bytes.Take(data.get(), std::size_t(rows.rowBytes), budget)) {
            image.FreeImageData();
            return FailWith(image, kLoadError);
        }
        rows.convert(data.get(), image.GetRowPointer(rows.height - 1 - y));
    }
    if (rows.grey) info.frameCount = 1;
    return true;
}

// Bitmap rows store 1 for black; the picture's palette has black first.
void InvertBits(const std::uint8_t* data, std::uint8_t* row, std::uint32_t width)
{
    const std::size_t bytes = (std::size_t(width) + 7) / 8;
    for (std::size_t i = 0; i < bytes; ++i) row[i] = std::uint8_t(~data[i]);
    if (width % 8) row[bytes - 1] &= std::uint8_t(0xFF << (8 - width % 8));
}

// A grey row of one-byte samples, each at most `top`, as indexes of `depth` bits.
void PackGrey(const std::uint8_t* data, std::uint8_t* row, std::uint32_t width, std::uint32_t depth, std::uint32_t top)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t v = std::uint8_t(std::min<std::uint32_t>(data[x], top));
        if (depth == 8)
            row[x] = v;
        else if (depth == 4)
            row[x / 2] |= std::uint8_t(x % 2 ? v : v << 4);
        else
            row[x / 8] |= std::uint8_t(v << (7 - x % 8));
    }
}

bool DecodeBinaryPnm(CRaster& image, CStream& file, TextCursor& in, const PnmHeader& header, ImageFormatId typeId,
                     CDecodeBudget& budget)
{
    if (!TextCursor::IsSpace(in.Peek())) return FailWith(image, kLoadError);
    ++in.pos;  // the single white-space character before the samples
    if (!in.GiveBackUnread()) return FailWith(image, kLoadError);
    const std::uint32_t width = header.width, count = header.Count(), maxValue = header.maxValue;
    const std::uint32_t precision = BitsFor(maxValue);
    const std::uint32_t shift = precision > 8 ? precision - 8 : 0;
    DirectRows rows;
    rows.width = width;
    rows.height = header.height;
    rows.grey = count == 1;
    rows.bits = rows.grey ? std::min<std::uint32_t>(precision, 8) : 24;
    if (header.kind == 4) {
        rows.rowBytes = (std::uint64_t(width) + 7) / 8;
        rows.convert = [width](const std::uint8_t* data, std::uint8_t* row) { InvertBits(data, row, width); };
        return DecodeDirect(image, file, rows, typeId, budget);
    }
    const bool wide = maxValue > 255;
    rows.rowBytes = SaturatingProduct(SaturatingProduct(width, count), wide ? 2 : 1);
    if (rows.grey && !wide) {
        const std::uint32_t depth = rows.bits <= 1 ? 1 : rows.bits <= 4 ? 4 : 8;
        rows.convert = [width, depth, maxValue](const std::uint8_t* data, std::uint8_t* row) {
            PackGrey(data, row, width, depth, maxValue);
        };
    } else if (rows.grey) {
        rows.convert = [width, maxValue, shift](const std::uint8_t* data, std::uint8_t* row) {
            for (std::uint32_t x = 0; x < width; ++x, data += 2)
                row[x] = std::uint8_t(std::min<std::uint32_t>(data[0] << 8 | data[1], maxValue) >> shift);
        };
    } else if (!wide && maxValue == 255) {
        rows.convert = [width](const std::uint8_t* data, std::uint8_t* row) {
            for (std::uint32_t x = 0; x < width; ++x, data += 3, row += 3) {
                row[0] = data[2];
                row[1] = data[1];
                row[2] = data[0];
            }
        };
    } else if (!wide) {
        rows.convert = [width, maxValue](const std::uint8_t* data, std::uint8_t* row) {
            for (std::uint32_t x = 0; x < width; ++x, data += 3, row += 3) {
                row[0] = std::uint8_t(std::min<std::uint32_t>(data[2], maxValue));
                row[1] = std::uint8_t(std::min<std::uint32_t>(data[1], maxValue));
                row[2] = std::uint8_t(std::min<std::uint32_t>(data[0], maxValue));
            }
        };
    } else {
        rows.convert = [width, maxValue, shift](const std::uint8_t* data, std::uint8_t* row) {
            for (std::uint32_t x = 0; x < width; ++x, data += 6, row += 3)
                for (std::uint32_t k = 0; k < 3; ++k)
                    row[2 - k] =
                        std::uint8_t(std::min<std::uint32_t>(data[2 * k] << 8 | data[2 * k + 1], maxValue) >> shift);
        };
    }
    return DecodeDirect(image, file, rows, typeId, budget);
}

bool DecodeRasRows(CRaster& image, CStream& file, TextCursor& in, const RasHeader& header, ImageFormatId typeId,
                   CDecodeBudget& budget)
{
    if (!in.GiveBackUnread()) return FailWith(image, kLoadError);
    // Only the first 256 entries of each colour's column can be indexed; each is kept as the picture's blue,
    // green and red, and indexes past the map are black.
    std::array<std::uint8_t, 256 * 3> map{};
    const std::uint32_t mapEntries = header.mapLength / 3;
    CChargedReader mapBytes(file, kStepsPerDataByte, header.mapLength);
    for (std::uint32_t i = 0; i < header.mapLength; ++i) {
        const int b = mapBytes.Next(budget);
        if (b < 0) return FailWith(image, kLoadError);
        const std::uint32_t colour = i / mapEntries, index = i % mapEntries;
        if (index < 256) map[index * 3 + 2 - colour] = std::uint8_t(b);
    }
    const std::uint32_t width = header.width, depth = header.depth;
    DirectRows rows;
    rows.width = width;
    rows.height = header.height;
    rows.grey = header.Count() == 1;
    rows.bits = rows.grey ? depth : 24;
    rows.rowBytes = (std::uint64_t(width) * depth + 15) / 16 * 2;
    rows.runs = header.type == kRasByteEncoded;
    if (rows.grey && depth == 1) {
        rows.convert = [width](const std::uint8_t* data, std::uint8_t* row) { InvertBits(data, row, width); };
    } else if (rows.grey) {
        rows.convert = [width](const std::uint8_t* data, std::uint8_t* row) { std::memcpy(row, data, width); };
    } else if (depth <= 8) {
        rows.convert = [width, depth, map](const std::uint8_t* data, std::uint8_t* row) {
            for (std::uint32_t x = 0; x < width; ++x, row += 3) {
                const std::uint32_t v = depth == 1 ? (data[x / 8] >> (7 - x % 8)) & 1 : data[x];
                std::memcpy(row, &map[v * 3], 3);
            }
        };
    } else {
        // Pixels of 32 bits lead with a byte that is not a colour; the rest are blue, green, red, or red, green,
        // blue in the RGB type.
        const std::uint32_t step = depth / 8, skip = depth == 32 ? 1 : 0;
        const bool rgbOrder = header.type == kRasRgb;
        rows.convert = [width, step, skip, rgbOrder](const std::uint8_t* data, std::uint8_t* row) {
            data += skip;
            if (!rgbOrder && step == 3) {
                std::memcpy(row, data, std::size_t(width) * 3);
                return;
            }
            for (std::uint32_t x = 0; x < width; ++x, data += step, row += 3) {
                row[0] = data[rgbOrder ? 2 : 0];
                row[1] = data[1];
                row[2] = data[rgbOrder ? 0 : 2];
            }
        };
    }
    return DecodeDirect(image, file, rows, typeId, budget);
}

// --- OpenJPEG over a CStream

struct OpjStreamContext {
    CStream* file;
    std::int64_t base;  // the stream position where the JPEG-2000 data start
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* ctx = static_cast<OpjStreamContext*>(user);
    const std::size_t n = ctx->file->Read(buffer, 1, count);
    return n ? n : OPJ_SIZE_T(-1);
}

OPJ_SIZE_T OpjWrite(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* ctx = static_cast<OpjStreamContext*>(user);
    return ctx->file->Write(buffer, 1, count) == count ? count : OPJ_SIZE_T(-1);
}

OPJ_BOOL OpjSeek(OPJ_OFF_T offset, void* user)
{
    auto* ctx = static_cast<OpjStreamContext*>(user);
    const std::int64_t target = ctx->base + offset;
    if (offset < 0 || target > std::numeric_limits<std::int32_t>::max()) return OPJ_FALSE;
    return ctx->file->Seek(std::int32_t(target), 0) ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T count, void* user)
{
    auto* ctx = static_cast<OpjStreamContext*>(user);
    const std::int64_t here = ctx->file->Tell();
    if (here < 0 || here + count < ctx->base) return -1;
    return OpjSeek(here + count - ctx->base, user) ? count : -1;
}

void OpjQuiet(const char*, void*) {}

struct OpjCodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct OpjStreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct OpjImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using OpjCodec = std::unique_ptr<opj_codec_t, OpjCodecDeleter>;
using OpjStream = std::unique_ptr<opj_stream_t, OpjStreamDeleter>;
using OpjImage = std::unique_ptr<opj_image_t, OpjImageDeleter>;

OpjStream MakeOpjStream(OpjStreamContext& ctx, bool input)
{
    OpjStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE));
    if (!stream) return stream;
    opj_stream_set_user_data(stream.get(), &ctx, nullptr);
    if (input) {
        const std::int64_t size = ctx.file->Size();
        if (size >= ctx.base) opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(size - ctx.base));
        opj_stream_set_read_function(stream.get(), OpjRead);
    } else {
        opj_stream_set_write_function(stream.get(), OpjWrite);
    }
    opj_stream_set_skip_function(stream.get(), OpjSkip);
    opj_stream_set_seek_function(stream.get(), OpjSeek);
    return stream;
}

void QuietCodec(opj_codec_t* codec)
{
    opj_set_info_handler(codec, OpjQuiet, nullptr);
    opj_set_warning_handler(codec, OpjQuiet, nullptr);
    opj_set_error_handler(codec, OpjQuiet, nullptr);
}

// sYCC (a colour box's enumerated space 18) to sRGB as the space defines it: full-range BT.601 with the
// chroma centred on half the range. Chroma sampled more coarsely than the luma is taken from the sample that
// covers each luma sample on the reference grid. Components that do not make one sYCC picture (precisions
// that differ, signed samples) are left as decoded.
bool SyccToRgb(opj_image_t& image, std::vector<JasComponent>& out, const char*& error)
{
    opj_image_comp_t* c = image.comps;
    if (out.size() < 3 || c[0].prec != c[1].prec || c[0].prec != c[2].prec || c[0].prec > 16 || c[0].sgnd ||
        c[1].sgnd || c[2].sgnd)
        return true;
    const std::uint32_t w = c[0].w, h = c[0].h;
    auto sameGrid = [&](const opj_image_comp_t& k) {
        return k.w == w && k.h == h && k.dx == c[0].dx && k.dy == c[0].dy && k.x0 == c[0].x0 && k.y0 == c[0].y0;
    };
    const bool full = sameGrid(c[1]) && sameGrid(c[2]);
    // Red takes the luma's place; green and blue the chroma's when they have one sample per pixel.
    std::vector<std::int32_t> green, blue;
    if (!full) {
        try {
            green.resize(std::size_t(w) * h);
            blue.resize(std::size_t(w) * h);
        } catch (const std::bad_alloc&) {
            error = "error: cannot allocate memory";
            return false;
        }
    }
    std::int32_t* r = c[0].data;
    std::int32_t* g = full ? c[1].data : green.data();
    std::int32_t* b = full ? c[2].data : blue.data();
    auto chroma = [&](const opj_image_comp_t& k, std::uint32_t x, std::uint32_t y) {
        const std::uint64_t gx = (std::uint64_t(c[0].x0) + x) * c[0].dx / k.dx;
        const std::uint64_t gy = (std::uint64_t(c[0].y0) + y) * c[0].dy / k.dy;
        const std::uint64_t kx = std::min<std::uint64_t>(gx > k.x0 ? gx - k.x0 : 0, k.w - 1);
        const std::uint64_t ky = std::min<std::uint64_t>(gy > k.y0 ? gy - k.y0 : 0, k.h - 1);
        return double(k.data[ky * k.w + kx]);
    };
    const double half = double(1u << (c[0].prec - 1));
    const double top = double((1u << c[0].prec) - 1);
    auto level = [top](double v) { return std::int32_t(std::clamp(std::floor(v + 0.5), 0.0, top)); };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t at = std::size_t(y) * w + x;
            const double luma = r[at];
            const double cb = chroma(c[1], x, y) - half;
            const double cr = chroma(c[2], x, y) - half;
            r[at] = level(luma + 1.402 * cr);
            g[at] = level(luma - 0.344136 * cb - 0.714136 * cr);
            b[at] = level(luma + 1.772 * cb);
        }
    for (std::size_t k = 1; k < 3; ++k) {
        out[k].width = w;
        out[k].height = h;
        out[k].precision = c[0].prec;
        out[k].isSigned = false;
        out[k].owned = std::move(k == 1 ? green : blue);
        out[k].samples = full ? c[k].data : out[k].owned.data();
    }
    image.color_space = OPJ_CLRSPC_SRGB;
    return true;
}

// Describes the components of `image` in `out`, pointing at their samples once they are decoded.
bool DescribeComponents(const opj_image_t& image, std::vector<JasComponent>& out)
{
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        const opj_image_comp_t& c = image.comps[i];
        if (c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31) return false;
    }
    out.assign(image.numcomps, JasComponent{});
    for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
        out[i].width = image.comps[i].w;
        out[i].height = image.comps[i].h;
        out[i].precision = image.comps[i].prec;
        out[i].isSigned = image.comps[i].sgnd != 0;
        out[i].samples = image.comps[i].data;
    }
    return true;
}

// Decodes a JPEG-2000 file or code stream; the components point into `image`, which must outlive them.
bool DecodeOpenJpeg(CStream& file, ImageFormatId format, bool headerOnly, OpjImage& image,
                    std::vector<JasComponent>& out, const char*& error)
{
    error = kLoadError;
    OpjStreamContext ctx{&file, file.Tell()};
    if (ctx.base < 0) return false;
    const std::int64_t end = file.Size();
    CDecodeBudget budget;
    bool threaded = false;
    const bool fits =
        ChargeJpeg2000Decode(file, FindJpeg2000Codestream(file, format, ctx.base, end), budget, error, threaded);
    if (!file.Seek(std::int32_t(ctx.base), 0) || !fits) return false;
    error = kLoadError;
    OpjCodec codec(opj_create_decompress(format == kFormatJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    OpjStream stream = MakeOpjStream(ctx, true);
    if (!codec || !stream) {
        error = "error: cannot open standard input";
        return false;
    }
    QuietCodec(codec.get());
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return false;
    // Tier-1 decoding of the code-blocks, most of a big picture's time, runs on as many threads as the machine has
    // cores where the code-blocks are worth it; the picture is the same whatever their number.
    if (threaded && opj_has_thread_support()) opj_codec_set_threads(codec.get(), std::max(opj_get_num_cpus(), 1));
    opj_image_t* raw = nullptr;
    const bool header = opj_read_header(stream.get(), codec.get(), &raw);
    image.reset(raw);
    if (!header || !image || image->numcomps == 0) return false;
    if (!DescribeComponents(*image, out)) return false;
    if (headerOnly) return true;
    const std::vector<JasComponent> announced = std::move(out);
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()) ||
        !DescribeComponents(*image, out))
        return false;
    // A palette replaces the component it indexes by a component for each of its columns; each keeps the size of
    // one the header announced (which it would not, had a reduced resolution been decoded).
    for (const JasComponent& c : out) {
        const bool announcedSize = std::any_of(announced.begin(), announced.end(), [&](const JasComponent& a) {
            return a.width == c.width && a.height == c.height;
        });
        if (!c.samples || !announcedSize) return false;
    }
    return image->color_space != OPJ_CLRSPC_SYCC || SyccToRgb(*image, out, error);
}

// Compression ratio for OpenJPEG from the quality: the quality is the size of the file as a percentage of
// the uncompressed picture; 100 and above keep every bit.
float RatioFromQuality(float quality)
{
    if (!(quality < 100.0f)) return 0.0f;
    return 100.0f / std::max(quality, 1.0f);
}

bool EncodeOpenJpeg(CStream& file, ImageFormatId format, const std::vector<JasComponent>& components, float quality,
                    const char*& error)
{
    error = kEncodeError;
    const std::uint32_t count = std::uint32_t(components.size());
    const std::uint32_t width = components[0].width, height = components[0].height;
    std::vector<opj_image_cmptparm_t> parameters(count);
    for (opj_image_cmptparm_t& p : parameters) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = 8;
        p.sgnd = 0;
    }
    OpjImage image(opj_image_create(count, parameters.data(), count == 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY));
    if (!image) {
        error = "error : jas_image_create";
        return false;
    }
    image->x0 = image->y0 = 0;
    image->x1 = width;
    image->y1 = height;
    for (std::uint32_t k = 0; k < count; ++k)
        std::memcpy(image->comps[k].data, components[k].samples, std::size_t(width) * height * sizeof(std::int32_t));

    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = RatioFromQuality(quality);
    settings.cp_disto_alloc = 1;
    settings.irreversible = 0;
    settings.tcp_mct = count == 3 ? 1 : 0;
    // Every resolution level halves the picture; small pictures get fewer of them.
    int levels = 1;
    while (levels < 6 && (std::min(width, height) >> levels) > 0) ++levels;
    settings.numresolution = levels;

    OpjCodec codec(opj_create_compress(format == kFormatJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    OpjStreamContext ctx{&file, file.Tell()};
    OpjStream stream = MakeOpjStream(ctx, false);
    if (!codec || !stream || ctx.base < 0) {
        error = "error: cannot open standard output";
        return false;
    }
    QuietCodec(codec.get());
    return opj_setup_encoder(codec.get(), &settings, image.get()) &&
           opj_start_compress(codec.get(), image.get(), stream.get()) && opj_encode(codec.get(), stream.get()) &&
           opj_end_compress(codec.get(), stream.get());
}

std::uint8_t ToByte(std::int64_t value, std::uint32_t shift)
{
    value >>= shift;
    return std::uint8_t(std::clamp<std::int64_t>(value, 0, 255));
}

}  // namespace

bool JasComponent::Allocate(std::uint32_t w, std::uint32_t h, std::uint32_t bits, bool sign)
{
    width = w;
    height = h;
    precision = bits;
    isSigned = sign;
    try {
        owned.assign(std::size_t(w) * h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    samples = owned.data();
    return true;
}

ImageFormatId CRasterJAS::IdentifyFormat(const std::uint8_t* head, std::size_t size)
{
    if (StartsWith(head, size, "\0\0\0\x0CjP  \r\n\x87\n", 12)) return kFormatJp2;
    if (StartsWith(head, size, "\xFF\x4F\xFF\x51", 4)) return kFormatJpc;
    if (StartsWith(head, size, "PG", 2)) return kFormatPgx;
    if (size >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') return kFormatPnm;
    if (StartsWith(head, size, "\x59\xA6\x6A\x95", 4)) return kFormatRas;
    return kFormatNone;
}

bool CRasterJAS::ComponentsToImage(std::vector<JasComponent>& components, ImageFormatId typeId)
{
    const JasComponent& c0 = components[0];
    const std::uint32_t shift0 = c0.precision > 8 ? c0.precision - 8 : 0;
    // Colour pictures of up to 8 bits keep their first three components (alpha and extra planes go, as a
    // conversion to sRGB drops them); deeper ones are colour only with exactly three.
    const bool colour = components.size() == 3 || (components.size() > 3 && c0.precision <= 8);
    bool sameShape = colour;
    for (std::size_t k = 1; sameShape && k < 3; ++k)
        sameShape = components[k].width == c0.width && components[k].height == c0.height &&
                    components[k].precision == c0.precision;
    auto sample = [](const JasComponent& c, std::size_t at) {
        std::int64_t v = c.samples[at];
        if (c.isSigned) v += std::int64_t(1) << (c.precision - 1);
        return v;
    };
    if (sameShape) {
        if (!Create(c0.width, c0.height, 24, typeId)) return false;
        for (std::uint32_t j = 0; j < c0.height; ++j) {
            std::uint8_t* row = GetRowPointer(c0.height - 1 - j);
            for (std::uint32_t x = 0; x < c0.width; ++x) {
                const std::size_t at = std::size_t(j) * c0.width + x;
                row[x * 3 + 2] = ToByte(sample(components[0], at), shift0);
                row[x * 3 + 1] = ToByte(sample(components[1], at), shift0);
                row[x * 3 + 0] = ToByte(sample(components[2], at), shift0);
            }
        }
        return true;
    }
    m_info.frameCount = std::int32_t(components.size());
    const std::int32_t frame = m_info.frameNumber;
    if (frame < 0 || frame >= std::int32_t(components.size())) {
        SetLastErrorText("wrong frame!");
        return false;
    }
    const JasComponent& c = components[std::size_t(frame)];
    const std::uint32_t shift = c.precision > 8 ? c.precision - 8 : 0;
    if (!Create(c.width, c.height, std::min<std::uint32_t>(c.precision, 8), typeId)) return false;
    SetGreyPalette();
    const std::uint32_t top = GetPaletteEntryCount() - 1;
    for (std::uint32_t j = 0; j < c.height; ++j) {
        const std::int32_t y = std::int32_t(c.height - 1 - j);
        for (std::uint32_t x = 0; x < c.width; ++x) {
            const std::uint8_t v = ToByte(sample(c, std::size_t(j) * c.width + x), shift);
            SetPixelIndexFast(std::int32_t(x), y, std::uint8_t(std::min<std::uint32_t>(v, top)));
        }
    }
    m_info.frameCount = std::int32_t(components.size());
    return true;
}

bool CRasterJAS::Decode(CStream* file, ImageFormatId)
{
    if (!file) return false;
    std::uint8_t head[12];
    const std::int32_t start = file->Tell();
    const std::size_t got = file->Read(head, 1, sizeof head);
    if (start < 0 || !file->Seek(start, 0)) {
        SetLastErrorText("error: cannot open standard input");
        return false;
    }
    const ImageFormatId format = IdentifyFormat(head, got);
    if (format == kFormatNone) {
        SetLastErrorText("error: unknowm format");
        return false;
    }
    const bool headerOnly = m_info.stopFlag == -1;
    std::vector<JasComponent> components;
    OpjImage opjImage;
    const char* error = nullptr;
    bool ok = false;
    if (format == kFormatJp2 || format == kFormatJpc) {
        if (!headerOnly && m_info.stopFlag != 0) {
            SetLastErrorText("Cancelled");
            return false;
        }
        ok = DecodeOpenJpeg(*file, format, headerOnly, opjImage, components, error);
    } else {
        TextCursor in(*file);
        CDecodeBudget budget;
        error = kLoadError;
        if (format == kFormatPgx) {
            ok = DecodePgx(in, headerOnly, budget, components, error);
        } else if (format == kFormatPnm) {
            // Binary samples go straight into the picture; plain ones are collected as components.
            PnmHeader header;
            ok = ReadPnmHeader(in, header, components);
            if (ok && !headerOnly && header.kind >= 4) return DecodeBinaryPnm(*this, *file, in, header, format, budget);
            if (ok && !headerOnly) ok = DecodePlainPnm(in, header, budget, components, error);
        } else {
            RasHeader header;
            ok = ReadRasHeader(in, header, components);
            if (ok && !headerOnly) return DecodeRasRows(*this, *file, in, header, format, budget);
        }
    }
    if (!ok || components.empty()) {
        SetLastErrorText(error ? error : kLoadError);
        return false;
    }
    if (headerOnly) {
        m_header.biWidth = std::int32_t(components[0].width);
        m_header.biHeight = std::int32_t(components[0].height);
        m_info.typeId = format;
        SetLastErrorText("output dimensions returned");
        return true;
    }
    if (components.size() > 64) {
        SetLastErrorText("error: too many components");
        return false;
    }
    if (m_info.stopFlag != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    return ComponentsToImage(components, format);
}

bool CRasterJAS::Encode(CStream* file, ImageFormatId typeId)
{
    if (CheckEncodeTarget(file)) return false;
    const bool grey = IsIndexed();
    if (grey && !IsGreyScale()) {
        SetLastErrorText("JasPer can save only RGB or GrayScale images");
        return false;
    }
    if (typeId == kFormatPgx && !grey) {
        SetLastErrorText("PGX can save only GrayScale images");
        return false;
    }
    const std::uint32_t width = GetWidth(), height = GetHeight();
    std::vector<JasComponent> components(grey ? 1 : 3);
    for (JasComponent& c : components)
        if (!c.Allocate(width, height, 8)) {
            SetLastErrorText("error : can't allocate memory");
            return false;
        }
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::int32_t y = std::int32_t(r);
        const std::size_t rowStart = std::size_t(height - 1 - r) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            if (grey) {
                components[0].owned[rowStart + x] = GetPixelIndexFast(std::int32_t(x), y);
            } else {
                const RasterQuad q = GetPixelColorFast(std::int32_t(x), y, false);
                components[0].owned[rowStart + x] = QuadRed(q);
                components[1].owned[rowStart + x] = QuadGreen(q);
                components[2].owned[rowStart + x] = QuadBlue(q);
            }
        }
    }
    const char* error = kEncodeError;
    bool ok = false;
    if (typeId == kFormatJp2 || typeId == kFormatJpc) {
        ok = EncodeOpenJpeg(*file, typeId, components, m_info.quality, error);
    } else {
        std::vector<std::uint8_t> bytes;
        if (typeId == kFormatPnm) ok = EncodePnm(components, bytes);
        if (typeId == kFormatPgx) ok = EncodePgx(components, bytes);
        if (typeId == kFormatRas) ok = EncodeRas(components, bytes);
        ok = ok && file->Write(bytes.data(), 1, bytes.size()) == bytes.size();
    }
    if (!ok || !file->Flush()) {
        SetLastErrorText(error);
        return false;
    }
    return true;
}

namespace {

bool DecodeJas(CRaster& image, CStream& file, ImageFormatId id)
{
    CRasterJAS codec;
    codec.CopyInfo(image);
    if (!codec.Decode(&file, id)) {
        image.SetLastErrorText(codec.GetLastErrorText());
        // "wrong frame!" still tells how many components there are.
        image.GetInfo().frameCount = codec.GetFrameCount();
        return false;
    }
    const bool probe = codec.GetInfo().stopFlag == -1;
    image.TakeOver(codec, true);
    return probe ? image.GetImageType() != kFormatNone : true;
}

bool EncodeJas(CRaster& image, CStream& file, ImageFormatId id) { return EncodeWithCodec<CRasterJAS>(image, file, id); }

template <ImageFormatId Id>
bool IdentifyJas(const std::uint8_t* head, std::size_t size)
{
    return CRasterJAS::IdentifyFormat(head, size) == Id;
}

}  // namespace

// One decoder for the whole family: automatic detection runs it once, and it finds the format itself.
const CodecRow kJp2CodecRow = {kFormatJp2, kFormatNone, "jp2", IdentifyJas<kFormatJp2>, DecodeJas, EncodeJas, true};
const CodecRow kJpcCodecRow = {kFormatJpc, kFormatNone, "jpc;j2k;j2c", IdentifyJas<kFormatJpc>,
                               DecodeJas,  EncodeJas,   true};
const CodecRow kPgxCodecRow = {kFormatPgx, kFormatNone, "pgx", IdentifyJas<kFormatPgx>, DecodeJas, EncodeJas, true};
const CodecRow kPnmCodecRow = {kFormatPnm, kFormatNone, "pnm;pbm;pgm;ppm", IdentifyJas<kFormatPnm>, DecodeJas,
                               EncodeJas,  true};
const CodecRow kRasCodecRow = {kFormatRas, kFormatNone, "ras", IdentifyJas<kFormatRas>, DecodeJas, EncodeJas, true};
