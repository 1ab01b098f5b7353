// PCX encoder and decoder.
#include "raster/CodecPcx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kWriteError[] = "Write Error in PCX file";
constexpr char kMemoryError[] = "cannot allocate memory for PCX data";

// Work of the decoder in steps (about a nanosecond each of the release build), measured on its worst honest
// data: reading a byte of run-length data (noise, whose counts come unforeseen), setting a byte of a plane
// line, and making a pixel of the picture from its lines: an index byte copied, a colour put together from
// three planes, an index gathered from bits.
constexpr std::uint64_t kStepsPerCodedByte = 4;
constexpr std::uint64_t kStepsPerLineByte = 1;
constexpr std::uint64_t kStepsPerBytePixel = 1;
constexpr std::uint64_t kStepsPerColourPixel = 2;
constexpr std::uint64_t kStepsPerBitsPixel = 6;

// Writes the memory file's contents to the target and rewinds it.
bool CopyOut(CMemStream& mem, CStream& file)
{
    // n is the count of bytes the rows have put in the memory file since its last rewind; after
    // the seek the next rows are written again from its start, so the following Tell counts only
    // them.
    const std::int32_t n = mem.Tell();
    if (n > 0 && file.Write(mem.GetDataPointer(), 1, std::size_t(n)) != std::size_t(n)) return false;
    return mem.Seek(0, 0);
}

// An empty range succeeds without writing; otherwise the line counts as stored only when every
// byte of it was written.
bool AppendLine(CMemStream& mem, const std::uint8_t* begin, const std::uint8_t* end)
{
    const std::size_t n = std::size_t(end - begin);
    return n == 0 || mem.Write(begin, 1, n) == n;
}

// Puts one palette index into a packed row. At 4 bits an even x takes the high nibble and an odd x
// the low one, so x = 5 changes only the low nibble of byte 2. At 1 bit the leftmost pixel is the
// top bit, so x = 10 sets or clears 0x20 of byte 1. Other depths leave the row untouched.
void StoreIndex(std::uint8_t* row, std::uint32_t bpp, std::uint32_t x, std::uint8_t index)
{
    switch (bpp) {
    case 8: row[x] = index; break;
    case 4: {
        std::uint8_t& b = row[x >> 1];
        b = (x & 1) ? std::uint8_t((b & 0xF0) | (index & 0x0F)) : std::uint8_t((b & 0x0F) | (index << 4));
        break;
    }
    case 1: {
        std::uint8_t& b = row[x >> 3];
        const std::uint8_t bit = std::uint8_t(0x80 >> (x & 7));
        b = (index & 1) ? std::uint8_t(b | bit) : std::uint8_t(b & ~bit);
        break;
    }
    default: break;
    }
}

// Reverses StoreIndex with the same nibble and bit order, so x = 10 at 1 bit reads (row[1] >> 5) &
// 1. Depths other than 8, 4 and 1 give index 0.
std::uint8_t LoadIndex(const std::uint8_t* row, std::uint32_t bpp, std::uint32_t x)
{
    switch (bpp) {
    case 8: return row[x];
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    default: return 0;
    }
}

}  // namespace

// The block is zeroed first, so bytes no field covers are written as zero. Multi-byte fields go
// out little-endian at fixed offsets. The colour map starts at byte 16 and the reserved byte
// follows at 64.
void PcxHeader::Store(std::uint8_t* b) const
{
    std::memset(b, 0, kSize);
    b[0] = manufacturer;
    b[1] = version;
    b[2] = encoding;
    b[3] = bitsPerPixel;
    StoreLe16(b + 4, xMin);
    StoreLe16(b + 6, yMin);
    StoreLe16(b + 8, xMax);
    StoreLe16(b + 10, yMax);
    StoreLe16(b + 12, hDpi);
    StoreLe16(b + 14, vDpi);
    std::memcpy(b + 16, colorMap, sizeof colorMap);
    b[64] = reserved;
    b[65] = planes;
    StoreLe16(b + 66, bytesPerLine);
    StoreLe16(b + 68, paletteInfo);
    StoreLe16(b + 70, hScreenSize);
    StoreLe16(b + 72, vScreenSize);
}

// Mirrors Store field by field at the same offsets, so a stored header loads back unchanged.
void PcxHeader::Load(const std::uint8_t* b)
{
    manufacturer = b[0];
    version = b[1];
    encoding = b[2];
    bitsPerPixel = b[3];
    xMin = LoadLe16(b + 4);
    yMin = LoadLe16(b + 6);
    xMax = LoadLe16(b + 8);
    yMax = LoadLe16(b + 10);
    hDpi = LoadLe16(b + 12);
    vDpi = LoadLe16(b + 14);
    std::memcpy(colorMap, b + 16, sizeof colorMap);
    reserved = b[64];
    planes = b[65];
    bytesPerLine = LoadLe16(b + 66);
    paletteInfo = LoadLe16(b + 68);
    hScreenSize = LoadLe16(b + 70);
    vScreenSize = LoadLe16(b + 72);
}

// Packs pixels into run-length codes one value at a time, keeping the open run in state. A new
// value first closes the pending run. A single byte below 0xC0 goes out as itself. Anything else
// goes out as 0xC0 | count followed by the value, because a lone byte of 0xC0 or more would be
// read as a count. A run that reaches 63, the most six bits hold, goes out as 0xFF value. A
// negative value only closes the run, and kEndOfOddLine then adds the zero pad byte.
std::uint8_t* CRasterPCX::PCX_PackPixel(int value, PackState& state, std::uint8_t* out)
{
    if (state.count > 0 && value != int(state.last)) {
        if (state.count == 1 && state.last < 0xC0) {
            *out++ = state.last;
        } else {
            *out++ = std::uint8_t(0xC0 | state.count);
            *out++ = state.last;
        }
        state.count = 0;
    } else if (state.count == 63) {
        *out++ = 0xFF;
        *out++ = state.last;
        state.count = 0;
    }
    if (value < 0) {
        if (value == kEndOfOddLine) *out++ = 0;
        return out;
    }
    state.last = std::uint8_t(value);
    ++state.count;
    return out;
}

// Packs count values taken step bytes apart, so step 3 picks one channel out of a row of
// three-byte pixels. Runs longer than 63 are split into full runs first. For example, 130 equal
// bytes give 0xFF v, 0xFF v, and then 0xC4 v for the last 4. The zero pad byte follows when the
// width is odd, because lines are kept to an even length.
std::uint8_t* CRasterPCX::PCX_PackValues(const std::uint8_t* values, std::uint32_t count, std::size_t step,
                                         bool oddWidth, std::uint8_t* out)
{
    std::uint32_t i = 0;
    while (i < count) {
        const std::uint8_t v = values[i * step];
        std::uint32_t n = 1;
        while (i + n < count && values[(i + n) * step] == v) ++n;
        i += n;
        for (; n > 63; n -= 63) {
            *out++ = 0xFF;
            *out++ = v;
        }
        if (n == 1 && v < 0xC0) {
            *out++ = v;
        } else {
            *out++ = std::uint8_t(0xC0 | n);
            *out++ = v;
        }
    }
    if (oddWidth) *out++ = 0;
    return out;
}

// Packs a plane line of bits whose runs stop at 63 while they are scanned, so no splitting is
// needed. A run is written without its count byte only when it is one byte long and below 0xC0.
std::uint8_t* CRasterPCX::PCX_PackLine(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t* out)
{
    std::uint32_t i = 0;
    while (i < length) {
        const std::uint8_t v = bytes[i];
        std::uint32_t n = 1;
        while (n < 63 && i + n < length && bytes[i + n] == v) ++n;
        if (n > 1 || v >= 0xC0) *out++ = std::uint8_t(0xC0 | n);
        *out++ = v;
        i += n;
    }
    return out;
}

// Builds one bit-plane line from per-pixel indexes: bit plane of each index is taken, eight pixels
// to a byte, leftmost in the top bit. A final partial group leaves its low bits zero. Only (count
// + 7) / 8 bytes are written, so the caller clears any padding beyond them.
void CRasterPCX::PCX_PixelsToPlaneBits(const std::uint8_t* pixels, std::uint32_t count, std::uint8_t* line,
                                       std::uint32_t plane)
{
    for (std::uint32_t x = 0; x < count; x += 8) {
        std::uint8_t b = 0;
        const std::uint32_t n = count - x < 8 ? count - x : 8;
        for (std::uint32_t k = 0; k < n; ++k) b |= std::uint8_t(((pixels[x + k] >> plane) & 1) << (7 - k));
        line[x >> 3] = b;
    }
}

bool CRasterPCX::Encode(CStream* file)
{
    // When CheckEncodeTarget returns true, the encode ends at once with false.
    if (CheckEncodeTarget(file)) return false;
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();
    const std::uint32_t bpp = GetBitsPerPixel();
    const bool withAlpha = bpp == 24 && HasAlpha();

    // One plane of bytes for 8 bits, three colour planes for 24 bits plus a fourth when alpha is
    // present. Any other depth gets four bit planes when the palette has 16 entries, otherwise
    // one.
    const std::uint32_t planes = bpp == 8    ? 1
                                 : bpp == 24 ? (withAlpha ? 4 : 3)
                                             : (GetPaletteEntryCount() == 16 ? 4 : 1);
    // Bytes per pixel per plane at 8 and 24 bits, packed bits otherwise. The line is then rounded
    // up to an even length, so width 13 at 1 bit needs 2 bytes and width 17 needs 3, written as 4.
    std::uint64_t bytesPerLine = (bpp == 8 || bpp == 24) ? width : (std::uint64_t(width) + 7) / 8;
    bytesPerLine += bytesPerLine & 1;
    // The subtraction is unsigned, so a width or height of 0 wraps to a huge value and is refused
    // as well. The largest accepted side is 65536, stored as 65535.
    if (width - 1 > 0xFFFF || height - 1 > 0xFFFF || bytesPerLine > 0xFFFF) {
        SetLastErrorText("Image too large for PCX: width and height must fit the format's 16-bit fields");
        return false;
    }

    PcxHeader header;
    header.bitsPerPixel = (bpp == 8 || bpp == 24) ? 8 : 1;
    header.xMax = std::uint16_t(width - 1);
    header.yMax = std::uint16_t(height - 1);
    // A resolution beyond the 16-bit fields is written as the largest they hold, not wrapped.
    header.hDpi = std::uint16_t(std::clamp(GetHorizontalDpi(), 0, 0xFFFF));
    header.vDpi = std::uint16_t(std::clamp(GetVerticalDpi(), 0, 0xFFFF));
    const RasterQuad* palette = GetPalette();
    // A single-plane 1- or 4-bit file gets white as its second colour-map entry. Sixteen-colour
    // four-plane files carry their whole palette here instead.
    if ((bpp == 1 || bpp == 4) && planes == 1) {
        header.colorMap[3] = header.colorMap[4] = header.colorMap[5] = 255;
    } else if (planes == 4 && bpp == 4) {
        for (std::uint32_t i = 0; i < 16; ++i) {
            header.colorMap[i * 3 + 0] = QuadRed(palette[i]);
            header.colorMap[i * 3 + 1] = QuadGreen(palette[i]);
            header.colorMap[i * 3 + 2] = QuadBlue(palette[i]);
        }
    }
    header.planes = std::uint8_t(planes);
    header.bytesPerLine = std::uint16_t(bytesPerLine);
    header.paletteInfo = IsIndexed() ? 0 : 1;
    std::uint8_t headerBytes[PcxHeader::kSize];
    header.Store(headerBytes);
    if (file->Write(headerBytes, 1, sizeof headerBytes) != sizeof headerBytes) {
        SetLastErrorText("cannot write PCX header");
        return false;
    }

    // Encoded rows gather in memory and go to the target only once at least kCopyChunk bytes are
    // waiting, so the target gets large writes rather than one per line.
    CMemStream mem;
    if (!mem.OpenEmpty()) {
        SetLastErrorText(kMemoryError);
        return false;
    }
    // One encoded plane line is at most two bytes per input byte plus the pad byte.
    std::vector<std::uint8_t> encoded(std::size_t(bytesPerLine) * 2 + 2);
    const char* error = nullptr;

    // On a failed copy this sets error, which stops every row loop through its condition. That is
    // why the callers can ignore its return value.
    auto finishRow = [&]() -> bool {
        if (mem.Tell() < kCopyChunk) return true;
        if (!CopyOut(mem, *file)) {
            error = kWriteError;
            return false;
        }
        return true;
    };

    if (bpp == 8) {
        // Rows are counted down from height - 1, so the file gets the picture's top row first. The
        // decoder places file row r at height - 1 - r.
        for (std::uint32_t r = height; r-- > 0 && !error;) {
            std::uint8_t* out = PCX_PackValues(GetRowPointer(r), width, 1, width & 1, encoded.data());
            if (!AppendLine(mem, encoded.data(), out))
                error = kMemoryError;
            else
                finishRow();
        }
    } else if (bpp == 24) {
        for (std::uint32_t r = height; r-- > 0 && !error;) {
            const std::uint8_t* row = GetRowPointer(r);
            // Alpha is a separate buffer of width bytes per row, with its rows in the same order
            // as the picture's.
            const std::uint8_t* alpha = withAlpha ? m_pAlpha + std::size_t(r) * width : nullptr;
            for (std::uint32_t p = 0; p < planes && !error; ++p) {
                // Planes red, green, blue from rows that hold blue, green, red; then alpha.
                std::uint8_t* out = p == 3 ? PCX_PackValues(alpha, width, 1, width & 1, encoded.data())
                                           : PCX_PackValues(row + (2 - p), width, 3, width & 1, encoded.data());
                if (!AppendLine(mem, encoded.data(), out)) error = kMemoryError;
            }
            if (!error) finishRow();
        }
    } else {
        // A two-colour file is read as black and white: when entry 0 is the brighter one the bits are
        // inverted so that the picture keeps its light and dark.
        const bool invert = bpp == 1 && ComparePaletteBrightness(palette[0], palette[1]) > 0;
        std::vector<std::uint8_t> indexes(width);
        std::vector<std::uint8_t> line(bytesPerLine);
        for (std::uint32_t r = height; r-- > 0 && !error;) {
            const std::uint8_t* row = GetRowPointer(r);
            // Each pixel's index is unpacked into a byte first, so every plane can take its own
            // bit from the same array.
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint8_t i = LoadIndex(row, bpp, x);
                indexes[x] = invert ? std::uint8_t(1 - i) : i;
            }
            for (std::uint32_t p = 0; p < planes && !error; ++p) {
                // Clearing the line keeps the pad bytes past the picture's width at zero, since
                // PCX_PixelsToPlaneBits writes only the bytes that hold pixels.
                std::memset(line.data(), 0, line.size());
                PCX_PixelsToPlaneBits(indexes.data(), width, line.data(), p);
                std::uint8_t* out = PCX_PackLine(line.data(), std::uint32_t(bytesPerLine), encoded.data());
                if (!AppendLine(mem, encoded.data(), out)) error = kMemoryError;
            }
            if (!error) finishRow();
        }
    }
    // Whatever the last rows left in memory is written out before the palette and the flush.
    if (!error && !CopyOut(mem, *file)) error = kWriteError;
    // An 8-bit file ends with the marker 0x0C and a 768-byte table of red, green and blue triples.
    // Entries past the palette's count stay zero from the initializer.
    if (!error && bpp == 8) {
        std::uint8_t tail[1 + 768] = {0x0C};
        const std::uint32_t entries = GetPaletteEntryCount() < 256 ? GetPaletteEntryCount() : 256;
        for (std::uint32_t i = 0; i < entries; ++i) {
            tail[1 + i * 3 + 0] = QuadRed(palette[i]);
            tail[1 + i * 3 + 1] = QuadGreen(palette[i]);
            tail[1 + i * 3 + 2] = QuadBlue(palette[i]);
        }
        if (file->Write(tail, 1, sizeof tail) != sizeof tail) error = kWriteError;
    }
    mem.Close();
    if (!error && !file->Flush()) error = kWriteError;
    if (error) {
        SetLastErrorText(error);
        return false;
    }
    return true;
}

// Handles a single plane only. Bytes are copied as they are at 8 bits. At 1, 2 or 4 bits each byte
// is spread into 8 / bits indexes, highest bits first, so at 2 bits 0xB4 gives 2, 3, 1, 0. Up to
// bytesPerLine * 8 indexes come out, which is the size the caller's buffer has.
bool CRasterPCX::PCX_UnpackPixels(std::uint8_t* pixels, const std::uint8_t* line, std::uint32_t bytesPerLine,
                                  std::uint32_t planes, std::uint32_t bitsPerPixel)
{
    if (planes != 1) {
        SetLastErrorText("PCX_UnpackPixels: Can't handle packed pixels with more than 1 plane");
        return false;
    }
    switch (bitsPerPixel) {
    case 8: std::memcpy(pixels, line, bytesPerLine); return true;
    case 4:
    case 2:
    case 1: {
        const std::uint32_t perByte = 8 / bitsPerPixel;
        const std::uint8_t mask = std::uint8_t((1u << bitsPerPixel) - 1);
        for (std::uint32_t i = 0; i < bytesPerLine; ++i) {
            const std::uint8_t b = line[i];
            for (std::uint32_t k = 0; k < perByte; ++k)
                *pixels++ = std::uint8_t((b >> (8 - bitsPerPixel * (k + 1))) & mask);
        }
        return true;
    }
    default: return false;
    }
}

// Combines one-bit planes into indexes, with plane p giving bit p of each pixel. A pixel set in
// planes 0 and 2 becomes index 5. The buffer is cleared first because bits are only ever set, and
// zero bytes are skipped since they add no bits.
bool CRasterPCX::PCX_PlanesToPixels(std::uint8_t* pixels, const std::uint8_t* planeLines, std::uint32_t bytesPerLine,
                                    std::uint32_t planes, std::uint32_t bitsPerPixel)
{
    if (planes > 4 || bitsPerPixel > 1) {
        SetLastErrorText("PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel");
        return false;
    }
    std::memset(pixels, 0, std::size_t(bytesPerLine) * 8);
    for (std::uint32_t p = 0; p < planes; ++p) {
        const std::uint8_t* line = planeLines + std::size_t(p) * bytesPerLine;
        for (std::uint32_t i = 0; i < bytesPerLine; ++i) {
            const std::uint8_t b = line[i];
            if (!b) continue;
            for (std::uint32_t k = 0; k < 8; ++k)
                if (b & (0x80 >> k)) pixels[i * 8 + k] |= std::uint8_t(1u << p);
        }
    }
    return true;
}

bool CRasterPCX::Decode(CStream* file)
{
    if (!file) return false;
    std::uint8_t headerBytes[PcxHeader::kSize];
    if (file->Read(headerBytes, 1, sizeof headerBytes) != sizeof headerBytes) {
        SetLastErrorText("Can't read PCX image");
        return false;
    }
    PcxHeader header;
    header.Load(headerBytes);
    if (header.manufacturer != 0x0A) {
        SetLastErrorText("Error: Not a PCX file");
        return false;
    }
    if (header.encoding != 1) {
        SetLastErrorText("PCX file has unknown encoding scheme");
        return false;
    }
    // The bounds are inclusive, so xMin 0 and xMax 639 give a width of 640. Reversed bounds would
    // wrap the unsigned size.
    if (header.xMax < header.xMin || header.yMax < header.yMin) {
        SetLastErrorText("corrupted PCX");
        return false;
    }
    const std::uint32_t width = std::uint32_t(header.xMax - header.xMin) + 1;
    const std::uint32_t height = std::uint32_t(header.yMax - header.yMin) + 1;
    m_info.xDpi = header.hDpi;
    m_info.yDpi = header.vDpi;

    // A stop flag of -1 asks only for the picture's size and type: no pixels are allocated or
    // read.
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(width);
        m_header.biHeight = std::int32_t(height);
        SetImageType(kFormatPcx);
        return true;
    }

    const std::uint32_t planes = header.planes;
    const std::uint32_t bits = header.bitsPerPixel;
    if (planes > 4) {
        SetLastErrorText("Can't handle image with more than 4 planes");
        return false;
    }
    if (planes == 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) {
        SetLastErrorText("PCX file has an unsupported number of planes or bits per pixel");
        return false;
    }
    // Three or four byte planes make a colour picture, and the fourth plane is kept as alpha.
    const bool trueColor = planes >= 3 && bits == 8;
    // Several planes are accepted only as one-bit planes or as true colour, so two planes of 8
    // bits, for example, are refused.
    if (planes > 1 && !trueColor && bits > 1) {
        SetLastErrorText("PCX_PlanesToPixels: more than 4 planes or more than 1 bit per pixel");
        return false;
    }
    // Two or three planes of one bit make up to 8 colours, held in a 4-bit image like four planes.
    const std::uint32_t depth = trueColor ? 24 : planes > 1 ? 4 : bits;

    // Every plane line must cover the picture's width; shorter lines would leave pixels undefined.
    const std::uint32_t bytesPerLine = header.bytesPerLine;
    // A single plane needs width * bits rounded up to bytes, so width 10 at 2 bits needs 3 bytes.
    // A true-colour plane needs one byte per pixel, and a bit plane needs (width + 7) / 8 bytes.
    const std::uint64_t needed = planes == 1 ? (std::uint64_t(width) * bits + 7) / 8
                                 : trueColor ? width
                                             : (width + 7) / 8;
    if (bytesPerLine == 0 || bytesPerLine < needed) {
        SetLastErrorText("PCX line is shorter than the image width");
        return false;
    }

    if (!SizeFits(width, height, depth)) {
        SetLastErrorText("corrupted PCX");
        return false;
    }
    // The run-length data give every decoded byte in at most two bytes, and a 256-colour palette follows
    // them: no more than that is read.
    const std::uint64_t total = std::uint64_t(planes) * bytesPerLine * height;
    CChargedReader in(*file, kStepsPerCodedByte, SaturatingSum(SaturatingProduct(total, 2), 1 + 768));
    // Every row must come: a picture that the rest of the file could not give even at the scheme's greatest
    // rate is refused before it is allocated.
    const std::uint64_t samples = SaturatingProduct(SaturatingProduct(width, height), trueColor ? planes : 1);
    const std::int32_t fileSize = file->Size();
    const std::int32_t position = file->Tell();
    // This check is skipped when the stream cannot report its size or position, or when the
    // position lies past the size.
    if (fileSize >= 0 && position >= 0 && fileSize >= position &&
        std::uint64_t(fileSize - position) < samples / DecodedBytesPerCodedByte(CodingScheme::kPcxRle)) {
        SetLastErrorText("corrupted PCX");
        return false;
    }
    // The picture's block is zero-filled memory the system gives as it is first touched: each row is charged to
    // the decode budget once the data have decoded it, before it is written.
    if (!Create(width, height, depth, kFormatPcx)) {
        if (!GetLastErrorText()[0]) SetLastErrorText("corrupted PCX");
        return false;
    }
    // The alpha buffer is zero-filled, width bytes per row, and only four-plane true colour has
    // one.
    if (planes == 4 && trueColor) m_pAlpha = static_cast<std::uint8_t*>(std::calloc(std::size_t(width) * height, 1));
    if (planes == 4 && trueColor && !m_pAlpha) {
        FreeImageData();
        SetLastErrorText(kMemoryError);
        return false;
    }
    // All planes of a file row lie one after another, so three planes of 640 bytes make a
    // 1920-byte row.
    const std::size_t fileRowBytes = std::size_t(planes) * bytesPerLine;
    const std::uint64_t rowMemory = std::uint64_t(GetRowStride()) + (HasAlpha() ? width : 0);
    // What a row decodes into the picture: a sample of each plane of a true-colour pixel, an index of any other.
    const std::uint64_t rowSamples = std::uint64_t(width) * (trueColor ? planes : 1);
    // Steps charged per row: every file byte set, plus the work per pixel of turning the row into
    // the picture. For example, true colour at width 640 with three planes of 640 bytes costs 1920
    // + 640 * 2 = 3200.
    const std::uint64_t rowWork = SaturatingSum(SaturatingProduct(fileRowBytes, kStepsPerLineByte),
                                                SaturatingProduct(width, trueColor    ? kStepsPerColourPixel
                                                                         : depth == 8 ? kStepsPerBytePixel
                                                                                      : kStepsPerBitsPixel));
    CDecodeBudget budget;
    CDecodedPayments payments(CodingScheme::kPcxRle);
    const char* error = nullptr;
    // Charged up front: the picture's memory apart from its rows, the reader, the row buffer and
    // the pixel buffer. Each row is charged later, as it decodes.
    if (!budget.ChargeMemory(GetPackedDibSize() - SaturatingProduct(GetRowStride(), height) + sizeof in + fileRowBytes +
                             std::size_t(bytesPerLine) * 8))
        error = kPictureBeyondDataText;
    if (!error && m_info.stopFlag != 0) error = "Cancelled";

    // File rows, top row of the picture first; a run may go on into the next row.
    std::vector<std::uint8_t> data(error ? 0 : fileRowBytes);
    std::vector<std::uint8_t> pixels(error || trueColor ? 0 : std::size_t(bytesPerLine) * 8);
    const std::uint32_t imageBpp = GetBitsPerPixel();
    std::uint64_t pos = 0;    // decoded bytes of the whole picture
    std::size_t runLeft = 0;  // bytes of a run still to come in the next row
    std::uint8_t runValue = 0;
    for (std::uint32_t r = 0; r < height && !error; ++r) {
        if (m_info.stopFlag != 0) {
            error = "Cancelled";
            break;
        }
        if (!budget.ChargeWork(rowWork)) {
            error = "corrupted PCX";
            break;
        }
        // A run cut off by the end of the last row starts this one. For example, a run of 10 with
        // 4 bytes left in the row fills those 4 and carries 6 into the next row.
        std::size_t at = std::min(runLeft, fileRowBytes);
        std::memset(data.data(), runValue, at);
        runLeft -= at;
        // Called before the row so that the later call, whose result goes to the payments, covers
        // only this row's coded bytes.
        in.TakeConsumed();
        while (at < fileRowBytes) {
            const int b = in.Next(budget);
            if (b < 0) {
                error = "corrupted PCX";
                break;
            }
            // The low six bits are the repeat count. A count of 0 writes nothing but still takes
            // its value byte.
            if (b >= 0xC0) {
                const std::size_t count = std::size_t(b) & 0x3F;
                const int v = in.Next(budget);
                if (v < 0) {
                    error = "corrupted PCX";
                    break;
                }
                // total - pos - at is what the picture still lacks. With total 5000, pos 4900 and
                // at 50, only 50 bytes remain, so a count of 60 is refused. Runs carried into
                // later rows are covered by this same bound.
                if (count > total - pos - at) {
                    error = "repeat count spans end of image";
                    break;
                }
                const std::size_t here = std::min(count, fileRowBytes - at);
                std::memset(data.data() + at, v, here);
                at += here;
                runLeft = count - here;
                runValue = std::uint8_t(v);
            } else {
                data[at++] = std::uint8_t(b);
            }
        }
        if (error) break;
        pos += fileRowBytes;
        payments.Pay(budget, rowSamples, in.TakeConsumed());
        if (!budget.ChargeMemory(rowMemory)) {
            error = kPictureBeyondDataText;
            break;
        }
        // File rows come top first, and the picture keeps its top row at height - 1.
        const std::uint32_t y = height - 1 - r;
        std::uint8_t* row = GetRowPointer(y);
        const std::uint8_t* src = data.data();
        if (trueColor) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Plane 0 is red, plane 1 green and plane 2 blue, while a picture pixel is stored
                // blue, green, red; so red goes to byte 2.
                row[x * 3 + 0] = src[2 * std::size_t(bytesPerLine) + x];
                row[x * 3 + 1] = src[bytesPerLine + x];
                row[x * 3 + 2] = src[x];
            }
            if (planes == 4) std::memcpy(m_pAlpha + std::size_t(y) * width, src + 3 * std::size_t(bytesPerLine), width);
            continue;
        }
        // Single-plane rows are unpacked by bit width, and one-bit planes are merged. Either way
        // one index per byte lands in pixels.
        const bool ok = planes == 1 ? PCX_UnpackPixels(pixels.data(), src, bytesPerLine, planes, bits)
                                    : PCX_PlanesToPixels(pixels.data(), src, bytesPerLine, planes, bits);
        if (!ok) {
            error = GetLastErrorText();
            break;
        }
        // The row is written at the depth the created picture reports. An 8-bit picture takes the
        // indexes as they are, and other depths pack them with StoreIndex.
        if (imageBpp == 8) {
            std::memcpy(row, pixels.data(), width);
        } else {
            for (std::uint32_t x = 0; x < width; ++x) StoreIndex(row, imageBpp, x, pixels[x]);
        }
    }

    if (!error) {
        // The table starts with the header's 16-entry colour map. An 8-bit single-plane file
        // replaces it with the 256 triples after the 0x0C marker. A 1-bit single-plane file is
        // given black and then white.
        std::uint8_t table[256 * 3];
        std::uint32_t tableEntries = 16;
        std::memcpy(table, header.colorMap, sizeof header.colorMap);
        if (bits == 8 && planes == 1) {
            if (in.Next(budget) != 0x0C) {
                error = "bad color map signature";
            } else if (!in.Take(table, 768, budget)) {
                error = "corrupted PCX";
            } else {
                tableEntries = 256;
            }
        } else if (bits == 1 && planes == 1) {
            table[0] = table[1] = table[2] = 0;
            table[3] = table[4] = table[5] = 255;
        }
        // Only an indexed picture takes a palette; a true-colour one ignores the table.
        if (!error && IsIndexed()) SetPaletteFromTriples(table, tableEntries);
    }
    if (error) {
        // The message is copied first because error may point at the object's own error text,
        // which the free and SetLastErrorText could change.
        const std::string text = error;
        FreeImageData();
        SetLastErrorText(text.c_str());
        return false;
    }
    return true;
}

bool EncodePcx(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterPCX>(image, file); }

bool DecodePcx(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterPCX>(image, file); }

const CodecRow kPcxCodecRow = {
    kFormatPcx, kFormatPcx, "pcx",
    // The manufacturer byte and run-length encoding, the two things the decoder insists on.
    [](const std::uint8_t* head, std::size_t size) { return size >= 3 && head[0] == 0x0A && head[2] == 1; },
    IgnoringId<DecodePcx>, IgnoringId<EncodePcx>, false};
