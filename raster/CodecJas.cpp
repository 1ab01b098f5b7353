// JPEG-2000 family codec: OpenJPEG over the library's streams for JPEG-2000 files and code streams, and
// the PGX, PNM and Sun raster formats written here.
#include "raster/CodecJas.h"

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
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

bool DecodePnm(TextCursor& in, bool headerOnly, CDecodeBudget& budget, std::vector<JasComponent>& out,
               const char*& error)
{
    error = kLoadError;
    if (in.Peek() != 'P') return false;
    ++in.pos;
    const int kind = in.Peek() - '0';
    if (kind < 1 || kind > 6) return false;
    ++in.pos;
    std::uint32_t width = 0, height = 0, maxValue = 1;
    if (!in.Number(width, true) || !in.Number(height, true)) return false;
    const bool bitmap = kind == 1 || kind == 4;
    if (!bitmap && !in.Number(maxValue, true)) return false;
    if (width == 0 || height == 0 || maxValue == 0 || maxValue > 0xFFFF) return false;
    const std::uint32_t count = (kind == 3 || kind == 6) ? 3 : 1;
    const std::uint32_t bits = BitsFor(maxValue);
    const std::uint64_t samples = SaturatingProduct(SaturatingProduct(width, height), count);
    ShapeComponents(out, count, width, height, bits);
    if (headerOnly) return true;
    // Bitmaps store 1 for black; the components keep brightness.
    auto store = [&](std::uint64_t at, std::uint32_t v) {
        if (bitmap) v = 1 - v;
        out[at % count].owned[std::size_t(at / count)] = std::int32_t(std::min(v, maxValue));
    };
    if (kind >= 4) {
        if (!TextCursor::IsSpace(in.Peek())) return false;
        ++in.pos;  // the single white-space character before the samples
        // The rows must all be there before the picture is allocated.
        const std::uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
        const std::uint64_t rowBytes =
            bitmap ? (std::uint64_t(width) + 7) / 8 : std::uint64_t(width) * count * sampleBytes;
        const std::uint64_t total = SaturatingProduct(rowBytes, height);
        std::vector<std::uint8_t> data;
        if (!in.Take(total, data) || data.size() < total) return false;
        budget.PayDecoded(total, total, CodingScheme::kStored);
        if (!AllocateComponents(out, false, budget, error)) return false;
        // Row by row and component by component, with no division a sample: this loop is most of the decode.
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* row = data.data() + y * rowBytes;
            const std::size_t first = std::size_t(y) * width;
            if (kind == 4) {
                std::int32_t* target = out[0].owned.data() + first;
                for (std::uint32_t x = 0; x < width; ++x)
                    target[x] = std::int32_t(1 - ((row[x / 8] >> (7 - x % 8)) & 1));
                continue;
            }
            for (std::uint32_t c = 0; c < count; ++c) {
                std::int32_t* target = out[c].owned.data() + first;
                const std::uint8_t* p = row + c * sampleBytes;
                const std::size_t step = std::size_t(count) * sampleBytes;
                if (sampleBytes == 2) {
                    for (std::uint32_t x = 0; x < width; ++x, p += step)
                        target[x] = std::int32_t(std::min(std::uint32_t(p[0] << 8 | p[1]), maxValue));
                } else {
                    for (std::uint32_t x = 0; x < width; ++x, p += step)
                        target[x] = std::int32_t(std::min(std::uint32_t(p[0]), maxValue));
                }
            }
        }
        return true;
    }
    // Plain samples: collected as they are read, each paying for itself (a number takes a byte at least), in
    // pieces whose memory is charged as they are made; then placed once they are all there.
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
            if (kind == 1) {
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

bool DecodeRas(TextCursor& in, bool headerOnly, CDecodeBudget& budget, std::vector<JasComponent>& out,
               const char*& error)
{
    error = kLoadError;
    std::vector<std::uint8_t> header;
    if (!in.Take(kRasHeaderBytes, header) || header.size() < kRasHeaderBytes || LoadBe32(header.data()) != kRasMagic)
        return false;
    const std::uint8_t* h = header.data();
    const std::uint32_t width = LoadBe32(h + 4), height = LoadBe32(h + 8), depth = LoadBe32(h + 12);
    const std::uint32_t type = LoadBe32(h + 20), mapType = LoadBe32(h + 24), mapLength = LoadBe32(h + 28);
    if (width == 0 || height == 0 || (depth != 1 && depth != 8 && depth != 24 && depth != 32) || type > kRasRgb ||
        mapType > 1 || (mapType == 1 && (mapLength == 0 || mapLength % 3 != 0)) || (mapType == 0 && mapLength != 0) ||
        (mapType == 1 && depth > 8))
        return false;
    const std::uint32_t count = (depth > 8 || mapType == 1) ? 3 : 1;
    ShapeComponents(out, count, width, height, depth == 1 && mapType == 0 ? 1 : 8);
    if (headerOnly) return true;
    std::vector<std::uint8_t> mapBytes;
    if (!in.Take(mapLength, mapBytes) || mapBytes.size() < mapLength) return false;
    const std::uint8_t* map = mapBytes.data();
    const std::uint32_t mapEntries = mapLength / 3;
    const std::uint64_t rowBytes = (std::uint64_t(width) * depth + 15) / 16 * 2;
    const std::uint64_t total = SaturatingProduct(rowBytes, height);
    // Run-length data give every byte in at most two (a literal 0x80 takes two): no more than that is read.
    std::vector<std::uint8_t> body;
    if (!in.Take(type == kRasByteEncoded ? SaturatingProduct(total, 2) : total, body)) return false;
    const std::uint8_t* data = body.data();
    const std::size_t dataBytes = body.size();
    std::vector<std::uint8_t> expanded;
    if (type == kRasByteEncoded) {
        // The runs are expanded into memory that what they have decoded so far pays for, in steps that double.
        std::size_t i = 0;
        std::uint64_t paidDecoded = 0, paidCoded = 0;
        auto room = [&](std::size_t run) {
            if (expanded.size() + run <= expanded.capacity()) return true;
            budget.PayDecoded(expanded.size() - paidDecoded, i - paidCoded, CodingScheme::kSunRle);
            paidDecoded = expanded.size();
            paidCoded = i;
            const std::size_t had = expanded.capacity();
            const std::size_t want =
                std::size_t(std::min<std::uint64_t>(total, std::max<std::uint64_t>(std::uint64_t(had) * 2, 1 << 16)));
            if (!budget.ChargeMemory(want)) return false;
            try {
                expanded.reserve(want);
            } catch (const std::bad_alloc&) {
                return false;
            }
            budget.ReleaseMemory(had);
            return true;
        };
        while (expanded.size() < total) {
            if (i >= dataBytes) return false;
            const std::uint8_t b = data[i++];
            std::size_t run = 1;
            std::uint8_t v = b;
            if (b == 0x80) {
                if (i >= dataBytes) return false;
                const std::uint32_t n = data[i++];
                if (n != 0) {
                    if (i >= dataBytes) return false;
                    v = data[i++];
                    run = std::size_t(std::min<std::uint64_t>(n + 1, total - expanded.size()));
                }
            }
            if (!room(run)) {
                error = CRaster::kPictureBeyondDataText;
                return false;
            }
            if (run == 1)
                expanded.push_back(v);
            else
                expanded.insert(expanded.end(), run, v);
        }
        budget.PayDecoded(expanded.size() - paidDecoded, i - paidCoded, CodingScheme::kSunRle);
        data = expanded.data();
    } else if (dataBytes < total) {
        return false;
    } else {
        budget.PayDecoded(total, total, CodingScheme::kStored);
    }
    if (!AllocateComponents(out, false, budget, error)) return false;
    const bool rgbOrder = type == kRasRgb;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = data + y * rowBytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t(y) * width + x;
            if (depth <= 8) {
                std::uint32_t v = depth == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : row[x];
                if (mapType == 1) {
                    for (std::uint32_t k = 0; k < 3; ++k)
                        out[k].owned[at] = v < mapEntries ? map[k * mapEntries + v] : 0;
                } else {
                    // One-bit rasters store 1 for black; the component keeps brightness.
                    out[0].owned[at] = std::int32_t(depth == 1 ? 1 - v : v);
                }
            } else {
                const std::uint8_t* p = row + std::size_t(x) * (depth / 8) + (depth == 32 ? 1 : 0);
                for (std::uint32_t k = 0; k < 3; ++k) out[k].owned[at] = rgbOrder ? p[k] : p[2 - k];
            }
        }
    }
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

// --- the headers of a JPEG-2000 file, parsed here to bound what OpenJPEG builds from them before it builds it:
// while it reads the main header, OpenJPEG sets up coding structures for every component of every tile; when it
// decodes a tile, records for every precinct and code-block of it, and for each quality layer an entry per
// precinct; after decoding, a palette box makes a component of each of its columns

// Reads `n` bytes at `at` (from the stream's start); false when the file ends first.
bool ReadAt(CStream& file, std::int64_t at, std::uint8_t* out, std::size_t n)
{
    return at >= 0 && at <= std::numeric_limits<std::int32_t>::max() && file.Seek(std::int32_t(at), 0) &&
           file.Read(out, 1, n) == n;
}

// Where the code stream lies, and how many components a palette box makes of it.
struct CodestreamPlace {
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::uint32_t paletteChannels = 0;  // 0 without a palette
};

// Reads the box header at `at`: its type, where its contents start and where it ends (a length of 0 runs to
// `end`). False for a box that does not fit.
bool ReadBox(CStream& file, std::int64_t at, std::int64_t end, std::uint8_t type[4], std::int64_t& contents,
             std::int64_t& boxEnd)
{
    std::uint8_t box[16];
    if (at + 8 > end || !ReadAt(file, at, box, 8)) return false;
    std::uint64_t length = LoadBe32(box);
    std::int64_t header = 8;
    if (length == 1) {
        if (!ReadAt(file, at + 8, box + 8, 8)) return false;
        length = std::uint64_t(LoadBe32(box + 8)) << 32 | LoadBe32(box + 12);
        header = 16;
    }
    if (length == 0) length = std::uint64_t(end - at);
    std::memcpy(type, box + 4, 4);
    contents = at + header;
    boxEnd = at + std::int64_t(std::min<std::uint64_t>(length, std::uint64_t(end - at)));
    return length >= std::uint64_t(header);
}

// The channels a JP2 header box's palette makes: one for each entry of its component mapping, or for each
// column when there is no mapping (OpenJPEG refuses such a file, but it costs nothing to assume the worst).
std::uint32_t PaletteChannels(CStream& file, std::int64_t at, std::int64_t end)
{
    std::uint32_t columns = 0, mapped = 0;
    std::uint8_t type[4];
    std::int64_t contents = 0, boxEnd = 0;
    for (; ReadBox(file, at, end, type, contents, boxEnd); at = boxEnd) {
        std::uint8_t head[3];
        if (std::memcmp(type, "pclr", 4) == 0 && ReadAt(file, contents, head, 3))
            columns = std::max<std::uint32_t>(columns, head[2]);
        if (std::memcmp(type, "cmap", 4) == 0)
            mapped = std::max(mapped, std::uint32_t(std::min<std::int64_t>(boxEnd - contents, 1 << 20) / 4));
    }
    return columns == 0 ? 0 : mapped != 0 ? mapped : columns;
}

// The code stream of a raw code stream runs from `base` to the end; in a JP2 file it is the contents of the code
// stream box ("jp2c"), found by walking the top-level boxes as OpenJPEG does, and a palette in the header box
// ("jp2h") before it expands its samples.
CodestreamPlace FindCodestream(CStream& file, ImageFormatId format, std::int64_t base, std::int64_t end)
{
    CodestreamPlace place;
    if (format != kFormatJp2) {
        place.start = base;
        place.end = end;
        return place;
    }
    std::uint8_t type[4];
    std::int64_t contents = 0, boxEnd = 0;
    for (std::int64_t at = base; ReadBox(file, at, end, type, contents, boxEnd); at = boxEnd) {
        if (std::memcmp(type, "jp2h", 4) == 0)
            place.paletteChannels = std::max(place.paletteChannels, PaletteChannels(file, contents, boxEnd));
        if (std::memcmp(type, "jp2c", 4) == 0) {
            place.start = contents;
            place.end = boxEnd;
            return place;
        }
    }
    return place;
}

// How a component is cut into resolutions, precincts and code-blocks (COD and COC segments), as exponents of 2.
struct CodingStyle {
    static constexpr std::uint32_t kMaxLevels = 32;
    // As made, the style adds nothing to a merge: the first segment read sets it.
    std::uint32_t levels = 0;
    std::uint32_t blockW = 10, blockH = 10;
    std::uint8_t blockStyle = 0;  // the code-block style's flags (bypass, termination...)
    std::uint8_t precinctW[kMaxLevels + 1], precinctH[kMaxLevels + 1];
    CodingStyle()
    {
        std::fill(std::begin(precinctW), std::end(precinctW), 15);
        std::fill(std::begin(precinctH), std::end(precinctH), 15);
    }
    // Reads SPcod/SPcoc (`p`, `n` bytes), with the precinct sizes when `precincts` is set; false when short.
    bool Read(const std::uint8_t* p, std::size_t n, bool precincts)
    {
        if (n < 5) return false;
        levels = std::min<std::uint32_t>(p[0], kMaxLevels);
        blockW = std::min<std::uint32_t>(p[1] + 2u, 10);
        blockH = std::min<std::uint32_t>(p[2] + 2u, 10);
        blockStyle = p[3];
        if (precincts) {
            if (n < 5 + std::size_t(levels) + 1) return false;
            for (std::uint32_t r = 0; r <= levels; ++r) {
                precinctW[r] = p[5 + r] & 0x0F;
                precinctH[r] = p[5 + r] >> 4;
            }
        }
        return true;
    }
    // The worst of this style and `other`, field by field: whichever of the two a decoder applies (the order of
    // precedence among segments is the decoder's business), it builds no more than this.
    void Merge(const CodingStyle& other)
    {
        levels = std::max(levels, other.levels);
        blockW = std::min(blockW, other.blockW);
        blockH = std::min(blockH, other.blockH);
        for (std::uint32_t r = 0; r <= kMaxLevels; ++r) {
            precinctW[r] = std::min(precinctW[r], other.precinctW[r]);
            precinctH[r] = std::min(precinctH[r], other.precinctH[r]);
        }
    }
};

// A coding style a tile-part header sets for one tile: for all its components, or for one.
struct TileStyle {
    std::uint32_t tile;
    std::uint32_t component;  // kAllComponents for a COD segment
    CodingStyle style;
    static constexpr std::uint32_t kAllComponents = 0xFFFFFFFFu;
};

// The progression entries that POC segments give one tile, in its tile-part headers.
struct TileProgressions {
    std::uint32_t tile;
    std::uint32_t entries;
};

struct CodestreamFacts {
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint64_t tileW = 0, tileH = 0, tileX0 = 0, tileY0 = 0;
    std::uint64_t tilesAcross = 0, tilesDown = 0;
    std::uint32_t components = 0;
    std::uint32_t paletteChannels = 0;               // 0 without a palette
    std::uint64_t decodedBytes = 0;                  // of the samples OpenJPEG decodes, a byte or two each
    std::vector<std::uint8_t> steps;                 // dx, dy of each component
    std::vector<std::uint64_t> widths, heights;      // of each component
    std::vector<CodingStyle> styles;                 // of each component, from the main header
    std::vector<TileStyle> tileStyles;               // from tile-part headers
    std::vector<TileProgressions> tileProgressions;  // from tile-part headers
    std::uint32_t layers = 1;                        // the most any COD segment declares
    std::uint32_t progressions = 0;                  // entries of the main header's POC segments
    std::uint64_t packetBytes = 0;                   // tile-part data, and packet headers gathered in PPM and PPT
    // For the walk over the packets: the styles as OpenJPEG applies them, which are plain when the main header has
    // one COD segment, COC segments only after it, and nothing else that changes the packets' order or where their
    // headers lie, and the tile-part headers set nothing; and where the data of each tile-part lie.
    bool packetsWalkable = true;
    std::uint32_t cods = 0;
    std::uint8_t packetMarkers = 0;  // Scod: SOP before each packet (2), EPH after each header (4)
    std::uint8_t order = 0;          // progression order
    std::uint32_t walkLayers = 0;
    std::vector<CodingStyle> applied;  // of each component
    struct TilePartData {
        std::uint32_t tile;
        std::int64_t start, end;
    };
    std::vector<TilePartData> tileParts;  // in the order of the stream
};

// Reads the SIZ segment of the code stream that starts at `at`: the picture, its tile grid and its components.
// False for what OpenJPEG refuses itself before it sets anything up.
bool ReadSiz(CStream& file, std::int64_t at, CodestreamFacts& cs)
{
    std::uint8_t siz[42];
    if (!ReadAt(file, at, siz, sizeof siz) || siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51)
        return false;
    const std::uint8_t* p = siz + 8;  // past SOC, the SIZ marker, its length and capabilities
    cs.x1 = LoadBe32(p), cs.y1 = LoadBe32(p + 4), cs.x0 = LoadBe32(p + 8), cs.y0 = LoadBe32(p + 12);
    cs.tileW = LoadBe32(p + 16), cs.tileH = LoadBe32(p + 20);
    cs.tileX0 = LoadBe32(p + 24), cs.tileY0 = LoadBe32(p + 28);
    cs.components = LoadBe16(p + 32);
    if (cs.x0 >= cs.x1 || cs.y0 >= cs.y1 || cs.tileW == 0 || cs.tileH == 0 || cs.components == 0 || cs.tileX0 > cs.x0 ||
        cs.tileY0 > cs.y0 || cs.tileX0 + cs.tileW <= cs.x0 || cs.tileY0 + cs.tileH <= cs.y0)
        return false;
    // (OpenJPEG, as the standard, takes at most 65535 tiles.)
    cs.tilesAcross = (cs.x1 - cs.tileX0 + cs.tileW - 1) / cs.tileW;
    cs.tilesDown = (cs.y1 - cs.tileY0 + cs.tileH - 1) / cs.tileH;
    if (cs.tilesAcross * cs.tilesDown > 65535) return false;
    std::vector<std::uint8_t> steps(std::size_t(cs.components) * 3);
    if (!ReadAt(file, at + std::int64_t(sizeof siz), steps.data(), steps.size())) return false;
    cs.steps.resize(std::size_t(cs.components) * 2);
    cs.widths.resize(cs.components);
    cs.heights.resize(cs.components);
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const std::uint64_t dx = steps[k * 3 + 1], dy = steps[k * 3 + 2];
        if (dx == 0 || dy == 0) return false;
        cs.steps[k * 2] = std::uint8_t(dx);
        cs.steps[k * 2 + 1] = std::uint8_t(dy);
        cs.widths[k] = (cs.x1 + dx - 1) / dx - (cs.x0 + dx - 1) / dx;
        cs.heights[k] = (cs.y1 + dy - 1) / dy - (cs.y0 + dy - 1) / dy;
        const std::uint64_t sampleBytes = ((steps[k * 3] & 0x7Fu) + 8) / 8;
        cs.decodedBytes = SaturatingSum(cs.decodedBytes,
                                        SaturatingProduct(SaturatingProduct(cs.widths[k], cs.heights[k]), sampleBytes));
    }
    cs.styles.assign(cs.components, CodingStyle{});
    cs.applied.assign(cs.components, CodingStyle{});
    return true;
}

// Reads the body of a COD segment (`coc` false) or a COC segment into `style`; a COD's layers go to `layers`, a
// COC's component to `component`. False when the segment is too short.
bool ReadCodingSegment(const std::vector<std::uint8_t>& body, bool coc, std::uint32_t components, CodingStyle& style,
                       std::uint32_t& layers, std::uint32_t& component)
{
    const std::uint8_t* p = body.data();
    const std::size_t n = body.size();
    // Scod (or Scoc) precedes the style's fields; a COD puts progression, layers and transform between them.
    std::size_t fields = 5;
    component = TileStyle::kAllComponents;
    if (coc) {
        const std::size_t index = components < 257 ? 1 : 2;
        if (n < index + 1) return false;
        component = index == 1 ? p[0] : LoadBe16(p);
        p += index;
        fields = 1;
    } else if (n >= 5) {
        layers = std::max<std::uint32_t>(LoadBe16(p + 2), 1);
    }
    const std::size_t used = std::size_t(p - body.data()) + fields;
    return n >= used && style.Read(p + fields, n - used, (p[0] & 1) != 0);
}

enum : std::uint32_t {
    kMarkerSot = 0xFF90,
    kMarkerSod = 0xFF93,
    kMarkerEoc = 0xFFD9,
    kMarkerCod = 0xFF52,
    kMarkerCoc = 0xFF53,
    kMarkerQcd = 0xFF5C,
    kMarkerQcc = 0xFF5D,
    kMarkerRgn = 0xFF5E,
    kMarkerPoc = 0xFF5F,
    kMarkerPpm = 0xFF60,
    kMarkerPpt = 0xFF61,
    kMarkerPlt = 0xFF58,
    kMarkerCom = 0xFF64,
    kMarkerMct = 0xFF74,
    kMarkerMcc = 0xFF75,
    kMarkerMco = 0xFF77,
};

// The markers OpenJPEG knows in a main header (capabilities and SIZ; COD, COC, TLM, PLM, PLT, CPF, QCD, QCC, RGN,
// POC, PPM, PPT, CRG, COM, MCT, MCC, MCO, CBD, SOT and SOP). After any other it reads the stream two bytes at a time
// until it meets one of these, so that what lies between, whatever segment it seems to hold, is never read as one.
constexpr std::uint32_t kMainHeaderMarkers[] = {0xFF50,     0xFF51,     kMarkerCod, kMarkerCoc, 0xFF55,     0xFF57,
                                                kMarkerPlt, 0xFF59,     kMarkerQcd, kMarkerQcc, kMarkerRgn, kMarkerPoc,
                                                kMarkerPpm, kMarkerPpt, 0xFF63,     kMarkerCom, kMarkerMct, kMarkerMcc,
                                                kMarkerMco, 0xFF78,     kMarkerSot, 0xFF91};
bool KnownInMainHeader(std::uint32_t marker)
{
    return std::find(std::begin(kMainHeaderMarkers), std::end(kMainHeaderMarkers), marker) !=
           std::end(kMainHeaderMarkers);
}

// The segments OpenJPEG reads in a tile-part header; any other marker there ends its decode.
constexpr std::uint32_t kTilePartHeaderMarkers[] = {kMarkerCod, kMarkerCoc, kMarkerQcd, kMarkerQcc,
                                                    kMarkerRgn, kMarkerPoc, kMarkerPpt, kMarkerPlt,
                                                    kMarkerCom, kMarkerMct, kMarkerMcc, kMarkerMco};
bool ReadInTilePartHeader(std::uint32_t marker)
{
    return std::find(std::begin(kTilePartHeaderMarkers), std::end(kTilePartHeaderMarkers), marker) !=
           std::end(kTilePartHeaderMarkers);
}

// The marker at `at`, kStreamEnd when fewer than two bytes are left before `end`.
constexpr std::uint32_t kStreamEnd = 0x10000;
std::uint32_t MarkerAt(CStream& file, std::int64_t at, std::int64_t end)
{
    std::uint8_t head[2];
    return at + 2 <= end && ReadAt(file, at, head, 2) ? LoadBe16(head) : kStreamEnd;
}

// Where OpenJPEG's search after an unknown marker at `at` stops: the first word of the two-byte steps that follow
// which is a marker it knows; -1 when the code stream ends first.
std::int64_t SkipUnknownMarker(CStream& file, std::int64_t at, std::int64_t end)
{
    std::vector<std::uint8_t> chunk(std::size_t(1) << 16);
    for (std::int64_t from = at + 2; from + 2 <= end;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), end - from) & ~1);
        if (!ReadAt(file, from, chunk.data(), n)) return -1;
        for (std::size_t i = 0; i < n; i += 2)
            if (KnownInMainHeader(LoadBe16(chunk.data() + i))) return from + std::int64_t(i);
        from += std::int64_t(n);
    }
    return -1;
}

// The length of the segment of `marker` at `at`, which must end by `end` (false when it does not), and for the
// segments that set coding styles their bodies.
bool ReadSegment(CStream& file, std::int64_t at, std::int64_t end, std::uint32_t marker, std::uint32_t& length,
                 std::vector<std::uint8_t>& body)
{
    std::uint8_t head[2];
    if (at + 4 > end || !ReadAt(file, at + 2, head, 2)) return false;
    length = LoadBe16(head);
    if (length < 2 || at + 2 + length > end) return false;
    body.clear();
    if (marker == kMarkerCod || marker == kMarkerCoc) {
        body.resize(length - 2);
        return ReadAt(file, at + 4, body.data(), body.size());
    }
    return true;
}

// Notes what a segment of the main header (`tile` kMainHeader) or of a tile-part header says about the structures
// OpenJPEG builds: coding styles, progressions, and bytes of packet data.
constexpr std::uint32_t kMainHeader = 0xFFFFFFFFu;
void NoteSegment(std::uint32_t marker, std::uint32_t length, const std::vector<std::uint8_t>& body, std::uint32_t tile,
                 CodestreamFacts& cs)
{
    if (marker == kMarkerCod || marker == kMarkerCoc) {
        TileStyle set{tile, 0, CodingStyle{}};
        std::uint32_t layers = 0;
        if (!ReadCodingSegment(body, marker == kMarkerCoc, cs.components, set.style, layers, set.component)) return;
        cs.layers = std::max(cs.layers, layers);
        if (tile != kMainHeader) {
            cs.packetsWalkable = false;
            cs.tileStyles.push_back(set);
            return;
        }
        if (marker == kMarkerCod) {
            cs.packetsWalkable = cs.packetsWalkable && ++cs.cods == 1 && layers > 0 && LoadBe16(body.data() + 2) > 0;
            cs.packetMarkers = body[0] & 6;
            cs.order = body[1];
            cs.walkLayers = layers;
        } else {
            cs.packetsWalkable = cs.packetsWalkable && cs.cods == 1;
        }
        for (std::uint32_t k = 0; k < cs.components; ++k)
            if (set.component == TileStyle::kAllComponents || set.component == k) cs.applied[k] = set.style;
        for (std::uint32_t k = 0; k < cs.components; ++k)
            if (set.component == TileStyle::kAllComponents || set.component == k) cs.styles[k].Merge(set.style);
    } else if (marker == kMarkerPoc) {
        cs.packetsWalkable = false;
        // An entry names its first and last components in one byte each below 257 components, else in two.
        const std::uint32_t entries = (length - 2) / (cs.components < 257 ? 7 : 9);
        if (tile == kMainHeader)
            cs.progressions += entries;
        else
            cs.tileProgressions.push_back(TileProgressions{tile, entries});
    } else if ((marker == kMarkerPpm && tile == kMainHeader) || (marker == kMarkerPpt && tile != kMainHeader)) {
        cs.packetBytes += length - 2;
        cs.packetsWalkable = false;
    }
}

// Walks the main header past SIZ (the code stream starts at `at` and ends at `end`), and the header of every
// tile-part after it, as OpenJPEG reads them: the coding styles and progressions they set, and the bytes that can
// hold packet data (the tile-parts' data, and packet headers gathered in the main header or a tile-part header).
// False where OpenJPEG would read the stream in a way this walk does not follow (and, as it turns out, fails to
// decode it): bytes that are no marker, a tile-part header that holds what none may hold or outruns its
// tile-part, or anything but the end after an empty tile-part. Where the stream ends, the walk ends with it.
bool ReadHeaders(CStream& file, std::int64_t at, std::int64_t end, CodestreamFacts& cs)
{
    std::uint8_t sizLength[2];
    if (!ReadAt(file, at + 4, sizLength, 2)) return false;
    at += 4 + LoadBe16(sizLength);
    std::uint32_t length = 0;
    std::vector<std::uint8_t> body;
    for (;;) {
        const std::uint32_t marker = MarkerAt(file, at, end);
        if (marker < 0xFF00 || marker == kStreamEnd) return false;
        if (marker == kMarkerSot) break;
        if (!KnownInMainHeader(marker)) {
            at = SkipUnknownMarker(file, at, end);
            if (at < 0) return false;
            continue;
        }
        if (!ReadSegment(file, at, end, marker, length, body)) return false;
        NoteSegment(marker, length, body, kMainHeader, cs);
        at += 2 + length;
    }
    // A tile-part of length 0 runs to the end of the code stream, short of the marker that may end it.
    const std::int64_t dataEnd = MarkerAt(file, end - 2, end) == kMarkerEoc ? end - 2 : end;
    const std::uint64_t tiles = cs.tilesAcross * cs.tilesDown;
    for (;;) {
        const std::uint32_t marker = MarkerAt(file, at, end);
        if (marker == kStreamEnd || marker == kMarkerEoc) return true;
        std::uint8_t sot[12];
        if (marker != kMarkerSot) return false;
        if (at + 12 > end || !ReadAt(file, at, sot, sizeof sot)) return true;
        const std::uint32_t tile = LoadBe16(sot + 4), partLength = LoadBe32(sot + 6);
        if (LoadBe16(sot + 2) != 10 || tile >= tiles) return false;
        // OpenJPEG steps over an empty tile-part and reads what follows as its header, and a tile-part's header may
        // not hold another: the code stream can only end there.
        if (partLength == 12) {
            const std::uint32_t next = MarkerAt(file, at + 12, end);
            return next == kStreamEnd || next == kMarkerEoc;
        }
        if (partLength != 0 && partLength < 14) return false;
        // A tile-part that runs to the end of the code stream, by its length or because the stream is cut short,
        // is the last one OpenJPEG reads.
        const bool cut = partLength != 0 && at + std::int64_t(partLength) > end;
        const bool last = partLength == 0 || cut;
        const std::int64_t partEnd = partLength == 0 ? dataEnd : cut ? end : at + std::int64_t(partLength);
        for (std::int64_t p = at + 12;; p += 2 + length) {
            const std::uint32_t part = MarkerAt(file, p, partEnd);
            if (part == kStreamEnd) return last;
            if (part == kMarkerSod) {
                cs.packetBytes += std::uint64_t(partEnd - p - 2);
                cs.tileParts.push_back(CodestreamFacts::TilePartData{tile, p + 2, partEnd});
                break;
            }
            if (!ReadInTilePartHeader(part)) return false;
            if (!ReadSegment(file, p, partEnd, part, length, body)) return last;
            NoteSegment(part, length, body, tile, cs);
        }
        if (last) return true;
        at += partLength;
    }
}

// What OpenJPEG 2.5 allocates to decode, in bytes, measured with its own tools and rounded up. From the main
// header, for every tile its coding parameters, and for every component of it the component's; to decode a tile,
// for each of its components records of the resolutions, for every code-block, and for every precinct of each
// band (its code-block array and tag trees, made once a packet of it holds data); and for each tile a table of two
// bytes for each layer, resolution, component and precinct of the largest resolution, of which only what the
// packets reach is touched. The image is a plane of 32-bit samples for each component, and a tile's samples are
// decoded into one more when the picture has more than one tile; the data OpenJPEG reads are held as read.
constexpr std::uint64_t kTileBytes = 10 << 10;
constexpr std::uint64_t kTileComponentBytes = 2 << 10;
constexpr std::uint64_t kCodeBlockBytes = 400;
constexpr std::uint64_t kPrecinctBandBytes = 2 << 10;
constexpr std::uint64_t kSampleBytes = 4;
// What OpenJPEG's time goes to, in steps (about a nanosecond each): every packet (a precinct in a layer) is visited
// whether the file holds it or not, each progression a POC segment adds visits its share of them again, and
// the orders driven by position pass over every position of a precinct; every code-block; every sample, through
// the inverse transforms and into the image.
constexpr std::uint64_t kPacketSteps = 256;
constexpr std::uint64_t kProgressionPacketSteps = 16;
constexpr std::uint64_t kCodeBlockSteps = 512;
constexpr std::uint64_t kSampleSteps = 12;

// `value` / 2^`shift`, rounded up or down, for values that may be negative (band origins).
std::int64_t CeilShift(std::int64_t value, std::uint32_t shift) { return -((-value) >> shift); }
std::int64_t FloorShift(std::int64_t value, std::uint32_t shift) { return value >> shift; }

// Cells of a grid of 2^`shift` that [begin, end) touches.
std::uint64_t Cells(std::int64_t begin, std::int64_t end, std::uint32_t shift)
{
    return end > begin ? std::uint64_t(CeilShift(end, shift) - FloorShift(begin, shift)) : 0;
}

// What OpenJPEG builds from the main header before it reads any tile: a bound that can be checked before the walk
// over every tile and component, so that a header declaring millions of them costs nothing to refuse.
std::uint64_t HeaderBytes(const CodestreamFacts& cs)
{
    const std::uint64_t tiles = cs.tilesAcross * cs.tilesDown;
    return SaturatingSum(SaturatingProduct(tiles, kTileBytes),
                         SaturatingProduct(SaturatingProduct(tiles, cs.components), kTileComponentBytes));
}

// What a decode costs: its memory while OpenJPEG decodes, its memory afterwards (OpenJPEG's image and the picture
// made of it), and OpenJPEG's work.
struct DecodeCost {
    std::uint64_t decoding = 0;
    std::uint64_t after = 0;
    std::uint64_t steps = 0;
};

DecodeCost OpenJpegCost(CodestreamFacts& cs)
{
    std::stable_sort(cs.tileStyles.begin(), cs.tileStyles.end(),
                     [](const TileStyle& a, const TileStyle& b) { return a.tile < b.tile; });
    std::stable_sort(cs.tileProgressions.begin(), cs.tileProgressions.end(),
                     [](const TileProgressions& a, const TileProgressions& b) { return a.tile < b.tile; });
    const std::uint64_t across = cs.tilesAcross;
    const std::uint64_t tiles = across * cs.tilesDown;
    std::vector<CodingStyle> tileStyles;
    auto set = cs.tileStyles.begin();
    auto progression = cs.tileProgressions.begin();
    std::uint64_t structures = 0, steps = 0, largestTile = 0;
    for (std::uint64_t tile = 0; tile < tiles; ++tile) {
        // A tile whose own headers set a style gets the worst of its own and the main header's.
        const std::vector<CodingStyle>* styles = &cs.styles;
        while (set != cs.tileStyles.end() && set->tile < tile) ++set;
        if (set != cs.tileStyles.end() && set->tile == tile) {
            tileStyles = cs.styles;
            CodingStyle all;  // as made, it changes nothing it is merged into
            for (; set != cs.tileStyles.end() && set->tile == tile; ++set) {
                if (set->component == TileStyle::kAllComponents)
                    all.Merge(set->style);
                else if (set->component < cs.components)
                    tileStyles[set->component].Merge(set->style);
            }
            for (CodingStyle& s : tileStyles) s.Merge(all);
            styles = &tileStyles;
        }
        std::uint64_t progressions = cs.progressions;
        for (; progression != cs.tileProgressions.end() && progression->tile <= tile; ++progression)
            if (progression->tile == tile) progressions += progression->entries;
        const std::int64_t tx0 = std::int64_t(std::max(cs.tileX0 + tile % across * cs.tileW, cs.x0));
        const std::int64_t tx1 = std::int64_t(std::min(cs.tileX0 + (tile % across + 1) * cs.tileW, cs.x1));
        const std::int64_t ty0 = std::int64_t(std::max(cs.tileY0 + tile / across * cs.tileH, cs.y0));
        const std::int64_t ty1 = std::int64_t(std::min(cs.tileY0 + (tile / across + 1) * cs.tileH, cs.y1));
        std::uint64_t resolutions = 0, widestResolution = 0, packets = 0, tileSamples = 0;
        for (std::uint32_t k = 0; k < cs.components; ++k) {
            const CodingStyle& style = (*styles)[k];
            const std::int64_t dx = cs.steps[k * 2], dy = cs.steps[k * 2 + 1];
            const std::int64_t cx0 = (tx0 + dx - 1) / dx, cx1 = (tx1 + dx - 1) / dx;
            const std::int64_t cy0 = (ty0 + dy - 1) / dy, cy1 = (ty1 + dy - 1) / dy;
            tileSamples = SaturatingSum(tileSamples, std::uint64_t(cx1 - cx0) * std::uint64_t(cy1 - cy0));
            std::uint64_t precinctBands = 0, blocks = 0;
            for (std::uint32_t r = 0; r <= style.levels; ++r) {
                const std::uint32_t scale = style.levels - r;
                const std::uint32_t pw = style.precinctW[r], ph = style.precinctH[r];
                const std::uint64_t precincts =
                    SaturatingProduct(Cells(CeilShift(cx0, scale), CeilShift(cx1, scale), pw),
                                      Cells(CeilShift(cy0, scale), CeilShift(cy1, scale), ph));
                widestResolution = std::max(widestResolution, precincts);
                const std::uint32_t bands = r == 0 ? 1 : 3;
                precinctBands = SaturatingSum(precinctBands, SaturatingProduct(precincts, bands));
                packets = SaturatingSum(packets, precincts);
                // Code-blocks do not cross precincts, whose sides in a band are half the resolution's.
                const std::uint32_t bw = std::min(style.blockW, r == 0 ? pw : std::max(pw, 1u) - 1);
                const std::uint32_t bh = std::min(style.blockH, r == 0 ? ph : std::max(ph, 1u) - 1);
                for (std::uint32_t b = r == 0 ? 0 : 1; b <= (r == 0 ? 0u : 3u); ++b) {
                    // A band of resolution r > 0 is the picture at scale + 1, moved by half a step where it holds
                    // the high-pass half (HL: b 1, across; LH: b 2, down; HH: both).
                    const std::uint32_t bandScale = r == 0 ? scale : scale + 1;
                    const std::int64_t ox = (b & 1) ? std::int64_t(1) << (bandScale - 1) : 0;
                    const std::int64_t oy = (b & 2) ? std::int64_t(1) << (bandScale - 1) : 0;
                    blocks = SaturatingSum(
                        blocks,
                        SaturatingProduct(Cells(CeilShift(cx0 - ox, bandScale), CeilShift(cx1 - ox, bandScale), bw),
                                          Cells(CeilShift(cy0 - oy, bandScale), CeilShift(cy1 - oy, bandScale), bh)));
                }
            }
            resolutions = std::max<std::uint64_t>(resolutions, style.levels + 1);
            structures = SaturatingSum(structures, SaturatingProduct(precinctBands, kPrecinctBandBytes));
            structures = SaturatingSum(structures, SaturatingProduct(blocks, kCodeBlockBytes));
            steps = SaturatingSum(steps, SaturatingProduct(blocks, kCodeBlockSteps));
        }
        const std::uint64_t table = SaturatingProduct(
            SaturatingProduct(SaturatingProduct(std::uint64_t(cs.layers) + 1, resolutions), cs.components),
            SaturatingProduct(widestResolution, 2));
        structures = SaturatingSum(structures, table);
        const std::uint64_t visits = SaturatingProduct(packets, cs.layers);
        steps = SaturatingSum(
            steps, SaturatingProduct(
                       visits, SaturatingSum(kPacketSteps, SaturatingProduct(progressions, kProgressionPacketSteps))));
        largestTile = std::max(largestTile, tileSamples);
    }
    std::uint64_t samples = 0, largest = 0, largestW = 0, largestH = 0;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const std::uint64_t component = SaturatingProduct(cs.widths[k], cs.heights[k]);
        samples = SaturatingSum(samples, component);
        if (component < largest) continue;
        largest = component;
        largestW = cs.widths[k];
        largestH = cs.heights[k];
    }
    // OpenJPEG makes the palette's channels while the component they index is still there. The picture is one of
    // 24 bits when there are three channels or more, else of 8 bits from one of them; its rows are whole words.
    const std::uint64_t channels = cs.paletteChannels ? cs.components - 1 + cs.paletteChannels : cs.components;
    const std::uint64_t picture =
        SaturatingProduct((SaturatingProduct(largestW, channels >= 3 ? 3 : 1) + 3) / 4 * 4, largestH);
    const std::uint64_t palette = SaturatingProduct(SaturatingProduct(cs.paletteChannels, largest), kSampleBytes);
    const std::uint64_t image = SaturatingSum(SaturatingProduct(samples, kSampleBytes), palette);
    // sYCC with chroma sampled more coarsely than the luma is turned to RGB in planes of the luma's size.
    const bool coarseChroma = cs.components >= 3 && (cs.steps[2] != cs.steps[0] || cs.steps[3] != cs.steps[1] ||
                                                     cs.steps[4] != cs.steps[0] || cs.steps[5] != cs.steps[1]);
    const std::uint64_t chroma =
        coarseChroma ? SaturatingProduct(SaturatingProduct(cs.widths[0], cs.heights[0]), 2 * kSampleBytes) : 0;
    DecodeCost cost;
    cost.decoding = SaturatingSum(SaturatingSum(HeaderBytes(cs), image), structures);
    if (tiles > 1) cost.decoding = SaturatingSum(cost.decoding, SaturatingProduct(largestTile, kSampleBytes));
    cost.decoding = SaturatingSum(cost.decoding, cs.packetBytes);
    cost.after = SaturatingSum(SaturatingSum(image, picture), chroma);
    cost.steps = SaturatingSum(steps, SaturatingProduct(samples, kSampleSteps));
    return cost;
}

// --- the walk over the packets: which bytes of the tile-parts OpenJPEG decodes as packets, and how many coding
// passes over how many samples their headers make it run. Bytes after the last packet, or that its headers never
// reach, pay for nothing; a code-block that declares dozens of passes over a byte costs what tier-1 decoding costs.

// What tier-1 decoding and the walk cost, in steps, measured against OpenJPEG: a coding pass over a sample of a
// code-block (passes run over every sample of the block whatever the data hold), and a byte of the packets (the
// decisions the arithmetic decoder takes follow the coded bytes); a code-block in a packet's header (inclusion and
// the tag trees), and a packet visited by the walk.
constexpr std::uint64_t kPassSampleSteps = 3;
constexpr std::uint64_t kPacketByteSteps = 80;
constexpr std::uint64_t kBlockVisitSteps = 24;
constexpr std::uint64_t kWalkPacketSteps = 16;
// No code-block runs more passes than three for each of 30 bit-planes, less the two the most significant lacks.
constexpr std::uint32_t kMostPasses = 88;
// What the walk keeps, in bytes, for a code-block (its state and two tag-tree leaves) and for a precinct.
constexpr std::uint64_t kWalkBlockBytes = 64;
constexpr std::uint64_t kWalkPrecinctBytes = 256;

// Reads the bits of a packet header as OpenJPEG does: after a byte of 0xFF only seven bits of the next count, and
// past the end of the data every bit reads 0.
class PacketBits {
public:
    PacketBits(const std::uint8_t* at, const std::uint8_t* end) : m_start(at), m_at(at), m_end(end) {}
    std::uint32_t Bit()
    {
        if (m_count == 0) NextByte();
        --m_count;
        return (m_buffer >> m_count) & 1;
    }
    std::uint32_t Bits(std::uint32_t n)
    {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }
    // Ends the header on a byte, with the one after a 0xFF that the header ended in.
    void Align()
    {
        if ((m_buffer & 0xFF) == 0xFF) NextByte();
        m_count = 0;
    }
    std::size_t BytesRead() const { return std::size_t(m_at - m_start); }

private:
    void NextByte()
    {
        m_buffer = (m_buffer << 8) & 0xFFFF;
        m_count = m_buffer == 0xFF00 ? 7 : 8;
        if (m_at < m_end) m_buffer |= *m_at++;
    }
    const std::uint8_t* m_start;
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
    std::uint32_t m_buffer = 0;
    std::uint32_t m_count = 0;
};

// A tag tree over `w` x `h` leaves, decoded as the standard and OpenJPEG do.
class TagTree {
public:
    TagTree(std::uint32_t w, std::uint32_t h)
    {
        std::vector<std::uint32_t> widths, offsets;
        std::uint32_t n = 0;
        for (std::uint32_t lw = w, lh = h;; lw = (lw + 1) / 2, lh = (lh + 1) / 2) {
            widths.push_back(lw);
            offsets.push_back(n);
            n += lw * lh;
            if (lw * lh <= 1) break;
        }
        m_nodes.assign(n, Node{});
        for (std::size_t level = 0; level + 1 < widths.size(); ++level) {
            const std::uint32_t lw = widths[level];
            const std::uint32_t count = offsets[level + 1] - offsets[level];
            for (std::uint32_t i = 0; i < count; ++i)
                m_nodes[offsets[level] + i].parent =
                    std::int32_t(offsets[level + 1] + (i / lw / 2) * widths[level + 1] + (i % lw) / 2);
        }
    }
    // Whether the leaf's value is below `threshold`, reading what the header says of it.
    bool Decode(PacketBits& bits, std::uint32_t leaf, std::int32_t threshold)
    {
        std::int32_t path[40];
        std::size_t depth = 0;
        std::int32_t node = std::int32_t(leaf);
        while (m_nodes[std::size_t(node)].parent >= 0 && depth < 40) {
            path[depth++] = node;
            node = m_nodes[std::size_t(node)].parent;
        }
        std::int32_t low = 0;
        for (;;) {
            Node& n = m_nodes[std::size_t(node)];
            if (low > n.low)
                n.low = low;
            else
                low = n.low;
            while (low < threshold && low < n.value) {
                if (bits.Bit())
                    n.value = low;
                else
                    ++low;
            }
            n.low = low;
            if (depth == 0) break;
            node = path[--depth];
        }
        return m_nodes[std::size_t(node)].value < threshold;
    }

private:
    struct Node {
        std::int32_t value = 999;
        std::int32_t low = 0;
        std::int32_t parent = -1;
    };
    std::vector<Node> m_nodes;
};

// A box on a grid: [x0, x1) x [y0, y1).
struct GridBox {
    std::int64_t x0, y0, x1, y1;
};

// One resolution of a tile component, as OpenJPEG cuts it into precincts, bands and code-blocks.
struct ResolutionGrid {
    GridBox box;
    std::uint32_t precinctW = 15, precinctH = 15;  // exponents
    std::uint64_t across = 0, down = 0;            // precincts
    std::uint32_t bands = 1;
    GridBox bandBoxes[3];
    std::int64_t groupX0 = 0, groupY0 = 0;  // where the first precinct starts in the bands
    std::uint32_t groupW = 0, groupH = 0;   // exponents of a precinct's side in a band
    std::uint32_t blockW = 6, blockH = 6;   // exponents of a code-block's sides
};

ResolutionGrid MakeResolution(const GridBox& component, const CodingStyle& style, std::uint32_t r)
{
    ResolutionGrid g;
    const std::uint32_t level = style.levels - r;
    g.box = {CeilShift(component.x0, level), CeilShift(component.y0, level), CeilShift(component.x1, level),
             CeilShift(component.y1, level)};
    g.precinctW = style.precinctW[r];
    g.precinctH = style.precinctH[r];
    const std::int64_t startX = FloorShift(g.box.x0, g.precinctW) << g.precinctW;
    const std::int64_t startY = FloorShift(g.box.y0, g.precinctH) << g.precinctH;
    g.across = g.box.x0 == g.box.x1 ? 0 : std::uint64_t(Cells(g.box.x0, g.box.x1, g.precinctW));
    g.down = g.box.y0 == g.box.y1 ? 0 : std::uint64_t(Cells(g.box.y0, g.box.y1, g.precinctH));
    if (r == 0) {
        g.bandBoxes[0] = g.box;
        g.groupX0 = startX;
        g.groupY0 = startY;
        g.groupW = g.precinctW;
        g.groupH = g.precinctH;
    } else {
        g.bands = 3;
        for (std::uint32_t b = 1; b <= 3; ++b) {
            const std::int64_t ox = std::int64_t(b & 1) << level, oy = std::int64_t(b >> 1) << level;
            g.bandBoxes[b - 1] = {CeilShift(component.x0 - ox, level + 1), CeilShift(component.y0 - oy, level + 1),
                                  CeilShift(component.x1 - ox, level + 1), CeilShift(component.y1 - oy, level + 1)};
        }
        g.groupX0 = CeilShift(startX, 1);
        g.groupY0 = CeilShift(startY, 1);
        g.groupW = g.precinctW - 1;
        g.groupH = g.precinctH - 1;
    }
    g.blockW = std::min(style.blockW, g.groupW);
    g.blockH = std::min(style.blockH, g.groupH);
    return g;
}

// What a header has said so far of a code-block.
struct BlockState {
    bool included = false;
    std::uint8_t passes = 0;         // decoded, up to kMostPasses
    std::uint8_t segmentMost = 0;    // passes the last segment may hold
    std::uint8_t segmentPasses = 0;  // and holds
    std::uint32_t lengthBits = 3;
};

// The code-blocks of one band of a precinct.
struct PrecinctBand {
    GridBox box{0, 0, 0, 0};
    std::int64_t blockX0 = 0, blockY0 = 0;
    std::uint32_t across = 0, down = 0;
    std::vector<BlockState> blocks;
    std::unique_ptr<TagTree> inclusion, zeroPlanes;
};

struct PrecinctState {
    PrecinctBand bands[3];
};

// How many passes the first segment of a code-block holds (`first`), or the one after a segment of `previous`.
std::uint8_t SegmentPasses(std::uint8_t blockStyle, bool first, std::uint8_t previous)
{
    if (blockStyle & 0x04) return 1;  // termination after each pass
    if (blockStyle & 0x01) return first ? 10 : (previous == 1 || previous == 10) ? 2 : 1;  // bypass
    return 109;
}

std::uint32_t FloorLog2(std::uint32_t v)
{
    std::uint32_t l = 0;
    while (v >>= 1) ++l;
    return l;
}

// What the walk found: the bytes of packet data OpenJPEG decodes, and the work its headers make for it.
struct PacketWalk {
    std::uint64_t bytes = 0;
    std::uint64_t passSamples = 0;  // coding passes times the samples of their code-blocks
    std::uint64_t blockVisits = 0;  // code-blocks read in packet headers
};

class PacketWalker {
public:
    PacketWalker(const CodestreamFacts& cs, CDecodeBudget& budget, PacketWalk& out)
        : m_cs(cs), m_budget(budget), m_out(out)
    {}
    ~PacketWalker() { m_budget.ReleaseMemory(m_held); }
    // False when the budget refuses the walk (`error` set), or the headers hold what OpenJPEG fails on.
    bool Walk(CStream& file, const char*& error);

private:
    struct Precinct {
        std::uint32_t component, resolution;
        std::uint64_t index;
        std::int64_t keyX, keyY;
    };
    bool Charge(std::uint64_t bytes)
    {
        if (!m_budget.ChargeMemory(bytes)) return false;
        m_held += bytes;
        return true;
    }
    bool WalkTile(std::uint32_t tile, const std::vector<std::uint8_t>& data, const char*& error);
    bool Packet(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct, std::uint32_t layer,
                const char*& error);
    PrecinctState* State(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct);

    const CodestreamFacts& m_cs;
    CDecodeBudget& m_budget;
    PacketWalk& m_out;
    std::uint64_t m_held = 0;
    // The tile being walked.
    std::vector<std::vector<ResolutionGrid>> m_grids;                                // of each component
    std::vector<std::vector<std::vector<std::unique_ptr<PrecinctState>>>> m_states;  // made as packets reach them
    const std::uint8_t* m_at = nullptr;
    const std::uint8_t* m_end = nullptr;
};

bool PacketWalker::Walk(CStream& file, const char*& error)
{
    // Each tile's data are the data of its tile-parts, in the order of the stream.
    std::vector<std::uint32_t> tiles;
    for (const CodestreamFacts::TilePartData& part : m_cs.tileParts) tiles.push_back(part.tile);
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    for (const std::uint32_t tile : tiles) {
        std::uint64_t size = 0;
        for (const CodestreamFacts::TilePartData& part : m_cs.tileParts)
            if (part.tile == tile) size += std::uint64_t(part.end - part.start);
        // Reading the data and walking their packets costs about a step a byte.
        error = kLoadError;
        if (!m_budget.ChargeWork(size)) return false;
        error = CRaster::kPictureBeyondDataText;
        if (!Charge(size)) return false;
        std::vector<std::uint8_t> data(size);
        std::size_t at = 0;
        for (const CodestreamFacts::TilePartData& part : m_cs.tileParts) {
            if (part.tile != tile) continue;
            const std::size_t n = std::size_t(part.end - part.start);
            if (n && !ReadAt(file, part.start, data.data() + at, n)) return false;
            at += n;
        }
        const std::uint64_t before = m_held;
        const bool ok = WalkTile(tile, data, error);
        m_budget.ReleaseMemory(m_held - before + size);
        m_held = before - size;
        if (!ok) return false;
    }
    return true;
}

PrecinctState* PacketWalker::State(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct)
{
    std::unique_ptr<PrecinctState>& slot = m_states[component][resolution][std::size_t(precinct)];
    if (slot) return slot.get();
    const ResolutionGrid& g = m_grids[component][resolution];
    const std::int64_t gx = g.groupX0 + (std::int64_t(precinct % g.across) << g.groupW);
    const std::int64_t gy = g.groupY0 + (std::int64_t(precinct / g.across) << g.groupH);
    std::uint64_t blocks = 0;
    PrecinctBand shapes[3];
    for (std::uint32_t b = 0; b < g.bands; ++b) {
        PrecinctBand& band = shapes[b];
        const GridBox& box = g.bandBoxes[b];
        band.box = {std::max(gx, box.x0), std::max(gy, box.y0), std::min(gx + (std::int64_t(1) << g.groupW), box.x1),
                    std::min(gy + (std::int64_t(1) << g.groupH), box.y1)};
        band.blockX0 = FloorShift(band.box.x0, g.blockW) << g.blockW;
        band.blockY0 = FloorShift(band.box.y0, g.blockH) << g.blockH;
        const std::int64_t across = ((CeilShift(band.box.x1, g.blockW) << g.blockW) - band.blockX0) >> g.blockW;
        const std::int64_t down = ((CeilShift(band.box.y1, g.blockH) << g.blockH) - band.blockY0) >> g.blockH;
        band.across = std::uint32_t(std::clamp<std::int64_t>(across, 0, 1 << 15));
        band.down = std::uint32_t(std::clamp<std::int64_t>(down, 0, 1 << 15));
        blocks += std::uint64_t(band.across) * band.down;
    }
    if (!Charge(SaturatingSum(kWalkPrecinctBytes, SaturatingProduct(blocks, kWalkBlockBytes)))) return nullptr;
    slot = std::make_unique<PrecinctState>();
    for (std::uint32_t b = 0; b < g.bands; ++b) {
        PrecinctBand& band = slot->bands[b];
        band = std::move(shapes[b]);
        band.blocks.assign(std::size_t(band.across) * band.down, BlockState{});
        if (band.blocks.empty()) continue;
        band.inclusion = std::make_unique<TagTree>(band.across, band.down);
        band.zeroPlanes = std::make_unique<TagTree>(band.across, band.down);
    }
    return slot.get();
}

bool PacketWalker::Packet(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct,
                          std::uint32_t layer, const char*& error)
{
    if ((m_cs.packetMarkers & 2) && m_end - m_at >= 6 && m_at[0] == 0xFF && m_at[1] == 0x91) m_at += 6;
    PacketBits bits(m_at, m_end);
    std::uint64_t body = 0;
    if (bits.Bit()) {
        const ResolutionGrid& g = m_grids[component][resolution];
        error = CRaster::kPictureBeyondDataText;
        PrecinctState* state = State(component, resolution, precinct);
        if (!state) return false;
        std::uint64_t blocks = 0;
        for (std::uint32_t b = 0; b < g.bands; ++b) blocks += state->bands[b].blocks.size();
        // OpenJPEG reads them again.
        if (!m_budget.ChargeWork(SaturatingProduct(blocks, 2 * kBlockVisitSteps))) {
            error = kLoadError;
            return false;
        }
        m_out.blockVisits = SaturatingSum(m_out.blockVisits, blocks);
        const std::uint8_t style = m_cs.applied[component].blockStyle;
        for (std::uint32_t b = 0; b < g.bands; ++b) {
            PrecinctBand& band = state->bands[b];
            const GridBox& bandBox = g.bandBoxes[b];
            if (bandBox.x0 == bandBox.x1 || bandBox.y0 == bandBox.y1) continue;
            for (std::uint32_t i = 0; i < band.blocks.size(); ++i) {
                BlockState& block = band.blocks[i];
                const bool first = !block.included;
                if (first ? !band.inclusion->Decode(bits, i, std::int32_t(layer) + 1) : !bits.Bit()) continue;
                if (first) {
                    // The zero bit-planes: OpenJPEG refuses a code-block with more than its samples can have.
                    for (std::int32_t planes = 0; !band.zeroPlanes->Decode(bits, i, planes); ++planes)
                        if (planes > 64) {
                            error = kLoadError;
                            return false;
                        }
                }
                std::uint32_t passes = 1;
                if (bits.Bit()) {
                    passes = 2;
                    if (bits.Bit()) {
                        passes = 3 + bits.Bits(2);
                        if (passes == 6) {
                            passes += bits.Bits(5);
                            if (passes == 37) passes += bits.Bits(7);
                        }
                    }
                }
                while (bits.Bit()) block.lengthBits = std::min<std::uint32_t>(block.lengthBits + 1, 64);
                std::uint8_t most = block.segmentMost, held = block.segmentPasses;
                if (first) {
                    most = SegmentPasses(style, true, 0);
                    held = 0;
                } else if (held == most) {
                    most = SegmentPasses(style, false, most);
                    held = 0;
                }
                for (std::uint32_t n = passes;;) {
                    const std::uint32_t take = std::min<std::uint32_t>(std::uint32_t(most - held), n);
                    const std::uint32_t lengthBits = block.lengthBits + FloorLog2(take);
                    if (lengthBits > 32) {
                        error = kLoadError;
                        return false;
                    }
                    body += bits.Bits(lengthBits);
                    n -= take;
                    held = std::uint8_t(held + take);
                    if (n == 0) break;
                    most = SegmentPasses(style, false, most);
                    held = 0;
                }
                block.included = true;
                block.segmentMost = most;
                block.segmentPasses = held;
                const std::uint32_t decoded = std::min<std::uint32_t>(passes, kMostPasses - block.passes);
                block.passes = std::uint8_t(block.passes + decoded);
                const std::int64_t x0 =
                    std::max(band.blockX0 + (std::int64_t(i % band.across) << g.blockW), band.box.x0);
                const std::int64_t y0 =
                    std::max(band.blockY0 + (std::int64_t(i / band.across) << g.blockH), band.box.y0);
                const std::int64_t x1 =
                    std::min(band.blockX0 + (std::int64_t(i % band.across + 1) << g.blockW), band.box.x1);
                const std::int64_t y1 =
                    std::min(band.blockY0 + (std::int64_t(i / band.across + 1) << g.blockH), band.box.y1);
                const std::uint64_t area = x1 > x0 && y1 > y0 ? std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0) : 0;
                m_out.passSamples = SaturatingSum(m_out.passSamples, SaturatingProduct(area, decoded));
            }
        }
    }
    bits.Align();
    m_at += bits.BytesRead();
    if ((m_cs.packetMarkers & 4) && m_end - m_at >= 2 && m_at[0] == 0xFF && m_at[1] == 0x92) m_at += 2;
    const std::uint64_t data = std::min<std::uint64_t>(body, std::uint64_t(m_end - m_at));
    m_at += data;
    return true;
}

bool PacketWalker::WalkTile(std::uint32_t tile, const std::vector<std::uint8_t>& data, const char*& error)
{
    const CodestreamFacts& cs = m_cs;
    const std::uint64_t across = cs.tilesAcross;
    const std::int64_t tx0 = std::int64_t(std::max(cs.tileX0 + tile % across * cs.tileW, cs.x0));
    const std::int64_t tx1 = std::int64_t(std::min(cs.tileX0 + (tile % across + 1) * cs.tileW, cs.x1));
    const std::int64_t ty0 = std::int64_t(std::max(cs.tileY0 + tile / across * cs.tileH, cs.y0));
    const std::int64_t ty1 = std::int64_t(std::min(cs.tileY0 + (tile / across + 1) * cs.tileH, cs.y1));
    m_grids.assign(cs.components, {});
    m_states.clear();
    m_states.resize(cs.components);
    std::uint64_t precincts = 0;
    std::uint32_t resolutions = 0;
    error = kLoadError;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const CodingStyle& style = cs.applied[k];
        const std::int64_t dx = cs.steps[k * 2], dy = cs.steps[k * 2 + 1];
        const GridBox component{(tx0 + dx - 1) / dx, (ty0 + dy - 1) / dy, (tx1 + dx - 1) / dx, (ty1 + dy - 1) / dy};
        for (std::uint32_t r = 0; r <= style.levels; ++r) {
            // (OpenJPEG refuses precincts of one sample but in the lowest resolution.)
            if (r > 0 && (style.precinctW[r] == 0 || style.precinctH[r] == 0)) return false;
            m_grids[k].push_back(MakeResolution(component, style, r));
            precincts = SaturatingSum(precincts, SaturatingProduct(m_grids[k].back().across, m_grids[k].back().down));
        }
        resolutions = std::max(resolutions, style.levels + 1);
    }
    const std::uint32_t layers = cs.walkLayers;
    if (!m_budget.ChargeWork(SaturatingProduct(SaturatingProduct(precincts, layers), kWalkPacketSteps))) return false;
    error = CRaster::kPictureBeyondDataText;
    if (!Charge(SaturatingProduct(precincts, sizeof(Precinct) + sizeof(std::unique_ptr<PrecinctState>)))) return false;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        m_states[k].resize(m_grids[k].size());
        for (std::size_t r = 0; r < m_grids[k].size(); ++r)
            m_states[k][r].resize(std::size_t(m_grids[k][r].across * m_grids[k][r].down));
    }
    m_at = data.data();
    m_end = data.data() + data.size();
    auto precinctsOf = [&](std::uint32_t k, std::uint32_t r) {
        return r < m_grids[k].size() ? m_grids[k][r].across * m_grids[k][r].down : 0;
    };
    if (cs.order == 0) {  // layer, resolution, component, position
        for (std::uint32_t l = 0; l < layers; ++l)
            for (std::uint32_t r = 0; r < resolutions; ++r)
                for (std::uint32_t k = 0; k < cs.components; ++k)
                    for (std::uint64_t p = 0; p < precinctsOf(k, r); ++p)
                        if (!Packet(k, r, p, l, error)) return false;
    } else if (cs.order == 1) {  // resolution, layer, component, position
        for (std::uint32_t r = 0; r < resolutions; ++r)
            for (std::uint32_t l = 0; l < layers; ++l)
                for (std::uint32_t k = 0; k < cs.components; ++k)
                    for (std::uint64_t p = 0; p < precinctsOf(k, r); ++p)
                        if (!Packet(k, r, p, l, error)) return false;
    } else if (cs.order <= 4) {
        // The orders driven by position meet each precinct at its top left corner on the reference grid (the
        // tile's corner for a first precinct cut by the tile), and then read its packets for every layer.
        std::vector<Precinct> list;
        list.reserve(std::size_t(precincts));
        for (std::uint32_t k = 0; k < cs.components; ++k) {
            const std::int64_t dx = cs.steps[k * 2], dy = cs.steps[k * 2 + 1];
            for (std::uint32_t r = 0; r < m_grids[k].size(); ++r) {
                const ResolutionGrid& g = m_grids[k][r];
                const std::uint32_t level = cs.applied[k].levels - r;
                auto key = [&](std::uint64_t i, std::int64_t start, std::uint32_t side, std::int64_t step,
                               std::int64_t tileStart) {
                    if (i == 0 && (start & ((std::int64_t(1) << side) - 1)) != 0) return tileStart;
                    return ((FloorShift(start, side) + std::int64_t(i)) << (side + level)) * step;
                };
                for (std::uint64_t p = 0; p < g.across * g.down; ++p)
                    list.push_back(Precinct{k, r, p, key(p % g.across, g.box.x0, g.precinctW, dx, tx0),
                                            key(p / g.across, g.box.y0, g.precinctH, dy, ty0)});
            }
        }
        const std::uint8_t order = cs.order;
        std::sort(list.begin(), list.end(), [order](const Precinct& a, const Precinct& b) {
            if (order == 2)
                return std::tie(a.resolution, a.keyY, a.keyX, a.component) <
                       std::tie(b.resolution, b.keyY, b.keyX, b.component);
            if (order == 3)
                return std::tie(a.keyY, a.keyX, a.component, a.resolution) <
                       std::tie(b.keyY, b.keyX, b.component, b.resolution);
            return std::tie(a.component, a.keyY, a.keyX, a.resolution) <
                   std::tie(b.component, b.keyY, b.keyX, b.resolution);
        });
        for (const Precinct& p : list)
            for (std::uint32_t l = 0; l < layers; ++l)
                if (!Packet(p.component, p.resolution, p.index, l, error)) return false;
    } else {
        error = kLoadError;
        return false;
    }
    m_out.bytes = SaturatingSum(m_out.bytes, std::uint64_t(m_at - data.data()));
    m_states.clear();
    return true;
}

// Whether the walk follows the packets as OpenJPEG reads them: plain styles, and for the orders driven by position,
// components sampled at powers of two (where OpenJPEG's steps over the positions meet every precinct's corner).
bool PacketsWalkable(const CodestreamFacts& cs)
{
    if (!cs.packetsWalkable || cs.cods != 1 || cs.walkLayers == 0) return false;
    for (const CodingStyle& style : cs.applied)
        if (style.blockStyle & 0x40) return false;  // high-throughput code-blocks have headers of their own
    if (cs.order >= 2)
        for (const std::uint8_t step : cs.steps)
            if ((step & (step - 1)) != 0) return false;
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

// Walks the headers of the code stream at `place`, and its packets, and charges the decode to `budget`: the
// samples are credited for the packet data OpenJPEG decodes, and what it will build and do, and the picture made of
// its image, must fit. False with `error` set when they do not, or when the walk cannot follow the stream as
// OpenJPEG will.
bool ChargeDecode(CStream& file, const CodestreamPlace& place, CDecodeBudget& budget, const char*& error)
{
    CodestreamFacts facts;
    facts.paletteChannels = place.paletteChannels;
    if (place.start < 0 || !ReadSiz(file, place.start, facts)) return false;
    const std::uint64_t samples = facts.decodedBytes;
    // What the main header makes OpenJPEG build, beyond what every byte of the code stream could pay for, is refused
    // before the walk over the tile-parts.
    CDecodeBudget most = budget;
    most.PayDecoded(samples, std::uint64_t(place.end - place.start), CodingScheme::kJpeg2000);
    if (!most.AffordsMemory(HeaderBytes(facts))) {
        error = CRaster::kPictureBeyondDataText;
        return false;
    }
    if (!ReadHeaders(file, place.start, place.end, facts)) return false;
    // A file without packet data describes nothing, whatever OpenJPEG would make of it; and what not even every
    // byte of its packet data could pay for is refused before the walk over the packets.
    error = CRaster::kPictureBeyondDataText;
    most = budget;
    most.PayDecoded(samples, facts.packetBytes, CodingScheme::kJpeg2000);
    if (facts.packetBytes == 0 || !most.AffordsMemory(HeaderBytes(facts))) return false;
    const DecodeCost cost = OpenJpegCost(facts);
    const std::uint64_t memory = std::max(cost.decoding, cost.after);
    if (!most.AffordsMemory(memory) || !most.AffordsWork(cost.steps)) return false;
    // Where the walk cannot follow the packets, nothing they hold is known to be decoded, and every code-block may
    // run all the passes a code-block can.
    PacketWalk walk;
    std::uint64_t tier1 = 0;
    if (PacketsWalkable(facts)) {
        PacketWalker walker(facts, budget, walk);
        if (!walker.Walk(file, error)) return false;
        budget.PayDecoded(samples, walk.bytes, CodingScheme::kJpeg2000);
        tier1 = SaturatingProduct(walk.bytes, kPacketByteSteps);
    } else {
        walk.passSamples = SaturatingProduct(samples, kMostPasses);
        tier1 = SaturatingProduct(facts.packetBytes, kPacketByteSteps);
    }
    tier1 = SaturatingSum(tier1, SaturatingProduct(walk.passSamples, kPassSampleSteps));
    error = CRaster::kPictureBeyondDataText;
    return budget.ChargeWork(SaturatingSum(cost.steps, tier1)) && budget.ChargeMemory(memory);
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
    const bool fits = ChargeDecode(file, FindCodestream(file, format, ctx.base, end), budget, error);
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
        if (format == kFormatPnm) ok = DecodePnm(in, headerOnly, budget, components, error);
        if (format == kFormatPgx) ok = DecodePgx(in, headerOnly, budget, components, error);
        if (format == kFormatRas) ok = DecodeRas(in, headerOnly, budget, components, error);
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
