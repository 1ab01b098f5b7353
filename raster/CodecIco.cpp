// ICO encoder and decoder.
#include "raster/CodecIco.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "raster/Codecs.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kWriteError[] = "Write Error in ICO file";
constexpr char kCorrupted[] = "corrupted ICO";
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Bytes in one row of the AND mask: one bit per pixel, rounded up to a multiple of 32 bits. For
// example, width 33 gives (33 + 31) / 32 * 4 = 8 bytes, and width 16 gives 4.
std::uint32_t MaskStride(std::uint32_t width) { return (width + 31) / 32 * 4; }

// A zero size counts as written without calling Write; otherwise every byte must be taken.
bool WriteAll(CStream& file, const void* bytes, std::size_t size)
{
    return size == 0 || file.Write(bytes, 1, size) == size;
}

// The bytes of one icon's data inside the file as a stream of their own: the embedded PNG decoder reads them
// as it needs them and cannot read past them.
class IconDataStream : public CStream {
public:
    // The size is capped so that m_start + m_size never passes INT32_MAX. For example, start
    // INT32_MAX - 100 with size 1000 keeps 100 bytes.
    IconDataStream(CStream& file, std::int32_t start, std::uint32_t size)
        : m_file(file), m_start(start), m_size(std::min<std::uint32_t>(size, std::uint32_t(INT32_MAX - start)))
    {
        m_file.Seek(m_start, 0);
    }
    bool Close() override { return true; }
    // Only whole items that fit in the bytes left are asked of the file. For example, 10 left with
    // size 4 and count 5 reads at most 2 items, and size 0 reads none. m_atEnd is set whenever
    // fewer items than asked come back, including when the icon's end cuts the read short.
    std::size_t Read(void* buffer, std::size_t size, std::size_t count) override
    {
        const std::uint32_t left = m_position < m_size ? m_size - m_position : 0;
        const std::size_t items = size ? std::min<std::size_t>(count, left / size) : 0;
        const std::size_t got = items ? m_file.Read(buffer, size, items) : 0;
        m_position += std::uint32_t(got * size);
        m_atEnd = got < count;
        return got;
    }
    std::size_t Write(const void*, std::size_t, std::size_t) override { return 0; }
    // Origins 0, 1 and 2 count from the icon's start, the current position and the icon's end; any
    // other origin fails. The target is clamped to the icon's bytes, so seeking before the start
    // lands on byte 0 and seeking past the end lands at the end.
    bool Seek(std::int32_t offset, int origin) override
    {
        const std::int64_t base = origin == 0 ? 0 : origin == 1 ? m_position : origin == 2 ? m_size : -1;
        if (base < 0) return false;
        const std::int64_t target = std::clamp<std::int64_t>(base + offset, 0, m_size);
        if (!m_file.Seek(std::int32_t(m_start + target), 0)) return false;
        m_position = std::uint32_t(target);
        m_atEnd = false;
        return true;
    }
    std::int32_t Tell() override { return std::int32_t(m_position); }
    std::int32_t Size() override { return std::int32_t(m_size); }
    bool Flush() override { return true; }
    bool AtEnd() override { return m_atEnd; }
    std::int32_t HasError() override { return m_file.HasError(); }
    // Returns -1 once the icon's bytes or the file run out.
    int GetByte() override
    {
        std::uint8_t b;
        return Read(&b, 1, 1) == 1 ? b : -1;
    }
    char* GetLine(char*, int) override { return nullptr; }
    int ScanFormat(const char*, void*) override { return 0; }

private:
    CStream& m_file;
    std::int32_t m_start;
    std::uint32_t m_size;
    std::uint32_t m_position = 0;
    bool m_atEnd = false;
};

}  // namespace

// Writes a single icon: the directory with one entry, then either the PNG bytes, or a 40-byte
// header, the palette, the colour rows and the AND mask.
bool CRasterICO::Encode(CStream* file)
{
    // A true result from CheckEncodeTarget stops the encode.
    if (CheckEncodeTarget(file)) return false;
    const std::uint32_t bpp = GetBitsPerPixel();
    if (bpp <= 8 && !IsIndexed()) {
        SetLastErrorText("ICO: an image of 8 bits or fewer needs a palette");
        return false;
    }
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();
    // Only a 24-bit picture with an alpha plane is written as 32 bits per pixel, taking width *
    // height * 4 colour bytes; other depths write the picture's rows as stored, biSizeImage bytes.
    const bool withAlpha = bpp == 24 && HasAlpha();
    const std::uint32_t bitCount = withAlpha ? 32 : bpp;
    const std::uint32_t maskStride = MaskStride(width);
    const std::uint32_t maskSize = height * maskStride;
    const std::uint32_t colourSize = withAlpha ? width * height * 4 : m_header.biSizeImage;
    const std::uint32_t paletteBytes = GetPaletteByteSize();
    // The entry's width and height are one byte each, so a picture wider or taller than 255 goes
    // as PNG, with 0 in both bytes.
    const bool asPng = width > 255 || height > 255;

    // The only icon's data start right after the 6-byte directory and its single 16-byte entry, at
    // 22.
    m_imageDataOffset = std::int32_t(kDirectoryBytes + kEntryBytes);
    CMemStream png;
    // Bitmap-style size, for example for 32 x 32 at 8 bits: 40 + 1024 palette + 1024 colour + 32 *
    // 4 mask = 2216.
    std::uint32_t dataSize = kIconHeaderBytes + paletteBytes + colourSize + maskSize;
    if (asPng) {
        // The PNG is made in memory first, because its length must be in the directory entry,
        // which is written before it.
        CRaster copy(*this, true, true, true);
        png.OpenEmpty();
        if (!copy.Encode(&png, kFormatPng)) {
            SetLastErrorText(copy.GetLastErrorText());
            return false;
        }
        dataSize = std::uint32_t(png.Size());
    }

    // Zero-filled, so the reserved word, planes and reserved bytes of the entry stay 0. Entry
    // offsets: 0 width, 1 height, 2 colour count, 6 bit count, 8 data size, 12 data offset.
    std::uint8_t head[kDirectoryBytes + kEntryBytes] = {};
    StoreLe16(head + 2, 1);  // icon
    StoreLe16(head + 4, 1);
    std::uint8_t* entry = head + kDirectoryBytes;
    entry[0] = asPng ? 0 : std::uint8_t(width);
    entry[1] = asPng ? 0 : std::uint8_t(height);
    // A 256-entry palette wraps to 0 in this byte.
    entry[2] = std::uint8_t(GetPaletteEntryCount());
    StoreLe16(entry + 6, std::uint16_t(bitCount));
    StoreLe32(entry + 8, dataSize);
    StoreLe32(entry + 12, std::uint32_t(m_imageDataOffset));
    if (!WriteAll(*file, head, sizeof head)) {
        SetLastErrorText(kWriteError);
        return false;
    }

    if (asPng) {
        if (!WriteAll(*file, png.GetDataPointer(), dataSize) || !file->Flush()) {
            SetLastErrorText(kWriteError);
            return false;
        }
        return true;
    }

    std::uint8_t header[kIconHeaderBytes] = {};
    StoreLe32(header, kIconHeaderBytes);
    StoreLe32(header + 4, width);
    // The header's height counts the colour rows and the mask rows together, hence twice the
    // picture's height.
    StoreLe32(header + 8, height * 2);
    StoreLe16(header + 12, 1);
    StoreLe16(header + 14, std::uint16_t(bitCount));
    StoreLe32(header + 20, colourSize);
    // The transparent entry is written black so that the screen's colour shows through the mask.
    std::vector<RasterQuad> palette(GetPalette(), GetPalette() + GetPaletteEntryCount());
    // A background index outside the palette is ignored.
    if (HasBackgroundIndex() && std::size_t(GetBackgroundIndex()) < palette.size())
        palette[std::size_t(GetBackgroundIndex())] = 0;
    std::vector<std::uint8_t> paletteBytesOut(paletteBytes);
    for (std::size_t i = 0; i < palette.size(); ++i) StoreLe32(paletteBytesOut.data() + i * 4, palette[i]);
    if (!WriteAll(*file, header, sizeof header) || !WriteAll(*file, paletteBytesOut.data(), paletteBytes)) {
        SetLastErrorText(kWriteError);
        return false;
    }

    if (withAlpha) {
        std::vector<std::uint8_t> line(std::size_t(width) * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            GetRowWithAlpha(y, line.data());
            if (!WriteAll(*file, line.data(), line.size())) {
                SetLastErrorText(kWriteError);
                return false;
            }
        }
    } else if (!WriteAll(*file, GetRowPointer(0), colourSize)) {
        SetLastErrorText(kWriteError);
        return false;
    }

    // A pixel's mask bit is set when its alpha is 0, when its palette entry's fourth byte is 0, or
    // when its colour matches the transparent colour without that colour's fourth byte. Bits run
    // from the high bit: x = 10 sets 0x20 in the row's byte 1.
    const bool paletteAlpha = IsIndexed() && HasPaletteAlpha();
    const bool keyed = HasBackgroundIndex();
    const RasterQuad transparent = GetTransparentColor() & 0x00FFFFFFu;
    std::vector<std::uint8_t> mask(maskSize, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int32_t px = std::int32_t(x), py = std::int32_t(y);
            bool clear = m_pAlpha && GetAlphaFast(px, py) == 0;
            if (!clear && paletteAlpha) clear = QuadFourth(GetPaletteColor(GetPixelIndexFast(px, py))) == 0;
            if (!clear && keyed) clear = GetPixelColorFast(px, py, false) == transparent;
            if (clear) mask[y * maskStride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
        }
    }
    if (!WriteAll(*file, mask.data(), mask.size()) || !file->Flush()) {
        SetLastErrorText(kWriteError);
        return false;
    }
    return true;
}

// Entry offsets are counted from where the directory starts, which need not be the stream's
// beginning.
bool CRasterICO::Decode(CStream* file)
{
    if (!file) return false;
    const std::int32_t wanted = m_info.frameNumber;
    // The directory first, then the one icon asked for: nothing else of the file is read.
    const std::int64_t start = file->Tell();
    std::uint8_t head[kDirectoryBytes];
    if (start < 0 || file->Read(head, 1, sizeof head) != sizeof head) {
        SetLastErrorText("Not an ICO");
        return false;
    }
    const std::uint32_t type = LoadLe16(head + 2);
    // The reserved word must be 0 and the type 1 (icon) or 2 (cursor).
    if (LoadLe16(head) != 0 || (type != 1 && type != 2)) {
        SetLastErrorText("Not an ICO");
        return false;
    }
    const std::uint32_t count = LoadLe16(head + 4);
    // Set before any later failure, so DecodeIco can report the count even when this frame fails.
    m_info.frameCount = std::int32_t(count);
    std::vector<std::uint8_t> directory;
    // A directory shorter than count * 16 bytes means the file was cut.
    if (!ReadUpTo(*file, std::uint64_t(count) * kEntryBytes, directory) ||
        directory.size() < std::uint64_t(count) * kEntryBytes) {
        SetLastErrorText(kCorrupted);
        return false;
    }
    if (wanted < 0 || std::uint32_t(wanted) >= count) {
        SetLastErrorText("ICO: no icon with that frame number");
        return false;
    }
    const std::uint8_t* entry = directory.data() + std::size_t(wanted) * kEntryBytes;
    // A 0 in the entry stands for 256.
    const std::uint32_t entryWidth = entry[0] ? entry[0] : 256;
    const std::uint32_t entryHeight = entry[1] ? entry[1] : 256;
    const std::uint32_t dataSize = LoadLe32(entry + 8);
    // For example, a directory at 100 with an entry offset of 22 puts the data at 122.
    const std::uint64_t at = std::uint64_t(start) + LoadLe32(entry + 12);
    // Icons of any size may hold PNG data; the signature tells, not the directory's zero sizes.
    std::uint8_t signature[sizeof kPngSignature] = {};
    if (at > std::uint64_t(INT32_MAX) || !file->Seek(std::int32_t(at), 0)) {
        SetLastErrorText(kCorrupted);
        return false;
    }
    // Data shorter than the signature cannot be PNG and are not read for it.
    const bool isPng = dataSize >= sizeof signature && file->Read(signature, 1, sizeof signature) == sizeof signature &&
                       std::memcmp(signature, kPngSignature, sizeof kPngSignature) == 0;

    // A stop flag of -1 asks only for the size; any other nonzero value cancels.
    if (m_info.stopFlag != 0 && m_info.stopFlag != -1) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (isPng) {
        CRaster png;
        const bool probe = m_info.stopFlag == -1;
        // The PNG decoder sees only this icon's dataSize bytes, starting at its offset.
        IconDataStream data(*file, std::int32_t(at), dataSize);
        png.SetStopFlag(m_info.stopFlag);
        if (!png.Decode(&data, kFormatPng)) {
            SetLastErrorText(png.GetLastErrorText());
            return false;
        }
        // A probe keeps only the PNG's width and height; a full decode takes over its picture.
        if (probe) {
            m_header.biWidth = png.m_header.biWidth;
            m_header.biHeight = png.m_header.biHeight;
        } else {
            TakeOver(png, true);
        }
        // Set after the PNG decode, so the count and type describe the ICO directory rather than
        // the embedded PNG.
        m_info.frameCount = std::int32_t(count);
        m_info.typeId = kFormatIco;
        return true;
    }

    // A size probe of a bitmap-style icon answers from the directory entry, without reading the
    // header.
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(entryWidth);
        m_header.biHeight = std::int32_t(entryHeight);
        m_info.typeId = kFormatIco;
        return true;
    }

    // A bitmap-style icon is laid out by its own header, from the header to the mask; the directory's data
    // size does not bound it. The header must describe the width the directory announces; its height (the
    // colour rows and the mask together, or only the colour rows) is not needed.
    std::uint8_t header[kIconHeaderBytes];
    // The signature read moved the file, so it is put back at the header.
    if (!file->Seek(std::int32_t(at), 0) || file->Read(header, 1, sizeof header) != sizeof header) {
        SetLastErrorText(kCorrupted);
        return false;
    }
    const std::uint32_t headerSize = LoadLe32(header);
    const std::int32_t headerWidth = std::int32_t(LoadLe32(header + 4));
    const std::uint32_t bitCount = LoadLe16(header + 14);
    const std::uint32_t colourCount = LoadLe32(header + 32);
    // A header longer than 40 bytes is accepted; its extra bytes are skipped before the palette.
    if (headerSize < kIconHeaderBytes || headerSize - kIconHeaderBytes > std::uint32_t(INT32_MAX) ||
        headerWidth != std::int32_t(entryWidth)) {
        SetLastErrorText(kCorrupted);
        return false;
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) {
        SetLastErrorText("ICO: unsupported bit count");
        return false;
    }
    // Create fixes the palette size and biSizeImage that the reads below rely on.
    if (!Create(entryWidth, entryHeight, bitCount, kFormatIco)) return false;
    m_info.frameCount = std::int32_t(count);
    // Frees the picture Create made before reporting the corruption.
    auto corrupted = [this] {
        FreeImageData();
        SetLastErrorText(kCorrupted);
        return false;
    };

    const std::uint32_t width = entryWidth, height = entryHeight;
    const std::uint32_t entries = GetPaletteEntryCount();
    // A colour count of 0 means the full palette for the bit count. For example, 4 bits with a
    // count of 20 keeps 16 entries and skips 4 * 4 = 16 bytes.
    const std::uint64_t paletteCount = colourCount ? colourCount : entries;
    const std::uint64_t kept = std::min<std::uint64_t>(paletteCount, entries);
    const std::uint64_t skipped = (paletteCount - kept) * 4;
    std::vector<std::uint8_t> palette;
    // The header's extra bytes are skipped first, then the kept entries are read, then the unused
    // ones are skipped, leaving the file at the colour data.
    if (!file->Seek(std::int32_t(headerSize - kIconHeaderBytes), 1) || !ReadUpTo(*file, kept * 4, palette) ||
        palette.size() < kept * 4 || skipped > std::uint64_t(INT32_MAX) || !file->Seek(std::int32_t(skipped), 1))
        return corrupted();
    // Entries beyond what the bit count can index are skipped, never written past the palette.
    for (std::uint32_t i = 0; i < kept; ++i) SetPaletteEntry(i, LoadLe32(palette.data() + i * 4) & 0x00FFFFFFu);

    // 32-bit data are split: three bytes per pixel go to the row, the fourth to the alpha plane,
    // which holds width bytes per row with no padding.
    const std::uint64_t colourSize = bitCount == 32 ? std::uint64_t(width) * height * 4 : m_header.biSizeImage;
    std::vector<std::uint8_t> colours;
    if (!ReadUpTo(*file, colourSize, colours) || colours.size() < colourSize) return corrupted();
    if (bitCount == 32) {
        if (!CreateAlpha()) {
            FreeImageData();
            SetLastErrorText("CRaster::Create can't allocate memory");
            return false;
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = GetRowPointer(y);
            std::uint8_t* alpha = m_pAlpha + std::size_t(y) * width;
            const std::uint8_t* src = colours.data() + std::size_t(y) * width * 4;
            for (std::uint32_t x = 0; x < width; ++x) {
                std::memcpy(row + x * 3, src + x * 4, 3);
                alpha[x] = src[x * 4 + 3];
            }
        }
    } else {
        std::memcpy(GetRowPointer(0), colours.data(), std::size_t(colourSize));
    }

    // A missing mask leaves the colours as they are.
    const std::uint32_t maskStride = MaskStride(width);
    const std::uint64_t maskSize = std::uint64_t(height) * maskStride;
    std::vector<std::uint8_t> maskBytes;
    // A mask cut short leaves the picture as decoded and still succeeds.
    if (!ReadUpTo(*file, maskSize, maskBytes) || maskBytes.size() < maskSize) return true;
    const std::uint8_t* mask = maskBytes.data();
    bool allSet = true;
    // When every mask byte is 0xFF, index 0 becomes the background and the colours are inverted,
    // instead of every pixel being made transparent.
    for (std::uint64_t i = 0; i < maskSize && allSet; ++i) allSet = mask[i] == 0xFF;
    if (allSet) {
        SetBackgroundIndex(0);
        InvertColors();
        return true;
    }
    auto masked = [&](std::uint32_t x, std::uint32_t y) {
        return (mask[std::size_t(y) * maskStride + x / 8] & (0x80 >> (x % 8))) != 0;
    };

    // An alpha plane that existed before is kept even if no pixel turns out masked.
    const bool hadAlpha = HasAlpha();
    if (!CreateAlpha()) {
        FreeImageData();
        SetLastErrorText("CRaster::Create can't allocate memory");
        return false;
    }
    bool anyMasked = false, oneColour = true;
    RasterQuad firstColour = 0;
    std::int32_t firstIndex = -1;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (!masked(x, y)) continue;
            const std::int32_t px = std::int32_t(x), py = std::int32_t(y);
            m_pAlpha[std::size_t(y) * width + x] = 0;
            const RasterQuad colour = GetPixelColorFast(px, py, false);
            // Tracks whether all masked pixels share one colour; firstIndex is recorded only for
            // paletted pictures.
            if (!anyMasked) {
                firstColour = colour;
                if (bitCount <= 8) firstIndex = GetPixelIndexFast(px, py);
            } else if (colour != firstColour) {
                oneColour = false;
            }
            anyMasked = true;
        }
    }
    if (!anyMasked) {
        if (!hadAlpha) DeleteAlpha();
        return true;
    }
    // Above 8 bits, the alpha plane alone carries the mask.
    if (bitCount > 8) return true;
    // If all masked pixels share a colour, for example index 5, that colour and index become the
    // background and the alpha plane is dropped.
    if (oneColour) {
        SetBackgroundColor(firstColour);
        SetBackgroundIndex(firstIndex);
        DeleteAlpha();
        return true;
    }
    // With several masked colours, the highest index no pixel uses is found. For example, a 4-bit
    // picture using 0 to 12 gives 15. Every masked pixel is repainted with it, and it becomes the
    // background.
    std::vector<bool> used(entries, false);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) used[GetPixelIndexFast(std::int32_t(x), std::int32_t(y))] = true;
    std::int32_t unused = -1;
    for (std::uint32_t i = entries; i-- > 0;)
        if (!used[i]) {
            unused = std::int32_t(i);
            break;
        }
    if (unused < 0) return true;  // every index in use: the alpha plane carries the mask
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (masked(x, y)) SetPixelIndexFast(std::int32_t(x), std::int32_t(y), std::uint8_t(unused));
    SetBackgroundIndex(unused);
    DeleteAlpha();
    return true;
}

bool EncodeIco(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterICO>(image, file); }

// The codec starts from the image's info, so its frame number and stop flag reach Decode; on
// success the image takes over the decoded picture.
bool DecodeIco(CRaster& image, CStream& file)
{
    CRasterICO codec;
    codec.CopyInfo(image);
    if (codec.Decode(&file)) return image.TakeOver(codec, true);
    // A failed decode still tells how many icons the file holds.
    image.GetInfo().frameCount = codec.GetFrameCount();
    image.SetLastErrorText(codec.GetLastErrorText());
    return false;
}

namespace {

// Needs at least 6 bytes: reserved word 0, type 1 or 2, and a nonzero icon count.
bool IdentifyIco(const std::uint8_t* head, std::size_t size)
{
    return size >= 6 && LoadLe16(head) == 0 && (LoadLe16(head + 2) == 1 || LoadLe16(head + 2) == 2) &&
           LoadLe16(head + 4) != 0;
}

}  // namespace

// Registers ICO for the "ico" and "cur" extensions, with IdentifyIco checking a file's first
// bytes.
const CodecRow kIcoCodecRow = {
    kFormatIco, kFormatIco, "ico;cur", IdentifyIco, IgnoringId<DecodeIco>, IgnoringId<EncodeIco>, true};
