// TGA encoder and decoder.
#include "raster/CodecTga.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kWriteError[] = "Write Error in TGA file";

bool IsValidDepth(unsigned depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }

// A colour-map entry or pixel of `bytes` bytes (2: 5-bit channels; 3 or 4: blue, green, red first) as
// blue, green, red. 15- and 16-bit colours keep their 5-bit channels in the top bits, as the format's
// readers always have.
void LoadColour(const std::uint8_t* p, std::size_t bytes, std::uint8_t* bgr)
{
    if (bytes == 2) {
        const std::uint16_t w = LoadLe16(p);
        bgr[0] = std::uint8_t((w & 0x1F) << 3);
        bgr[1] = std::uint8_t((w >> 2) & 0xF8);
        bgr[2] = std::uint8_t((w >> 7) & 0xF8);
    } else {
        bgr[0] = p[0];
        bgr[1] = p[1];
        bgr[2] = p[2];
    }
}

// Work of the decoder for each pixel of a row, in steps (about a nanosecond each of the release build): its
// packets read and the pixel converted and written to memory met for the first time, measured on the worst
// honest data (runs of two pixels): index pixels, and those of two bytes or more that are converted.
constexpr std::uint64_t kStepsPerIndexPixel = 5;
constexpr std::uint64_t kStepsPerColourPixel = 10;

// The file's bytes as the decode reaches them, in a window that holds whatever the next step may read.
class TgaWindow {
public:
    // `most`: the most bytes one step reads; `limit`: the most the whole decode reads.
    TgaWindow(CStream& file, std::uint64_t most, std::uint64_t limit)
        : m_file(file),
          m_capacity(std::size_t(std::max<std::uint64_t>(most, 1u << 16)) * 2),
          m_limit(limit),
          m_bytes(new (std::nothrow) std::uint8_t[m_capacity])
    {
        reader.data = m_bytes.get();
    }
    bool Valid() const { return m_bytes != nullptr; }
    std::size_t Capacity() const { return m_capacity; }
    // Whether `n` bytes (no more than `most`) follow the reader's position; as many as the file has left when
    // it has fewer.
    bool Hold(std::uint64_t n)
    {
        if (reader.Left() < n && !m_ended) {
            std::memmove(m_bytes.get(), m_bytes.get() + reader.pos, reader.Left());
            reader.size = reader.Left();
            reader.pos = 0;
            const std::size_t want = std::size_t(std::min<std::uint64_t>(m_capacity - reader.size, m_limit));
            const std::size_t got = want ? m_file.Read(m_bytes.get() + reader.size, 1, want) : 0;
            m_ended = got < want || got == m_limit;
            m_limit -= got;
            reader.size += got;
        }
        return reader.Left() >= n;
    }

    TgaReader reader;

private:
    CStream& m_file;
    std::size_t m_capacity;
    std::uint64_t m_limit;
    std::unique_ptr<std::uint8_t[]> m_bytes;
    bool m_ended = false;
};

}  // namespace

void TgaHeader::Store(std::uint8_t* b) const
{
    b[0] = idLength;
    b[1] = colorMapType;
    b[2] = imageType;
    StoreLe16(b + 3, colorMapFirst);
    StoreLe16(b + 5, colorMapLength);
    b[7] = colorMapEntrySize;
    StoreLe16(b + 8, xOrigin);
    StoreLe16(b + 10, yOrigin);
    StoreLe16(b + 12, width);
    StoreLe16(b + 14, height);
    b[16] = pixelDepth;
    b[17] = descriptor;
}

void TgaHeader::Load(const std::uint8_t* b)
{
    idLength = b[0];
    colorMapType = b[1];
    imageType = b[2];
    colorMapFirst = LoadLe16(b + 3);
    colorMapLength = LoadLe16(b + 5);
    colorMapEntrySize = b[7];
    xOrigin = LoadLe16(b + 8);
    yOrigin = LoadLe16(b + 10);
    width = LoadLe16(b + 12);
    height = LoadLe16(b + 14);
    pixelDepth = b[16];
    descriptor = b[17];
}

bool CRasterTGA::Encode(CStream* file)
{
    if (CheckEncodeTarget(file)) return false;
    const std::uint32_t bpp = GetBitsPerPixel();
    if (bpp < 8) {
        SetLastErrorText("Bit depth must be 8 or 24");
        return false;
    }
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();
    if (width > kMaxDimension || height > kMaxDimension) {
        SetLastErrorText("Image too large for TGA: width and height are limited to 65535 pixels");
        return false;
    }
    const bool withAlpha = bpp == 24 && HasAlpha();

    TgaHeader header;
    header.colorMapType = IsIndexed() ? 1 : 0;
    header.imageType = bpp == 8 ? 1 : 2;
    header.colorMapLength = bpp == 8 ? 256 : 0;
    header.colorMapEntrySize = bpp == 8 ? 24 : 0;
    header.width = std::uint16_t(width);
    header.height = std::uint16_t(height);
    header.pixelDepth = std::uint8_t(withAlpha ? 32 : bpp);
    std::uint8_t headerBytes[TgaHeader::kSize];
    header.Store(headerBytes);
    if (file->Write(headerBytes, 1, sizeof headerBytes) != sizeof headerBytes) {
        SetLastErrorText(kWriteError);
        return false;
    }

    if (bpp == 8) {
        std::uint8_t map[256 * 3] = {};
        const RasterQuad* palette = GetPalette();
        const std::uint32_t entries = GetPaletteEntryCount() < 256 ? GetPaletteEntryCount() : 256;
        for (std::uint32_t i = 0; i < entries; ++i) {
            map[i * 3 + 0] = QuadBlue(palette[i]);
            map[i * 3 + 1] = QuadGreen(palette[i]);
            map[i * 3 + 2] = QuadRed(palette[i]);
        }
        if (file->Write(map, 1, sizeof map) != sizeof map) {
            SetLastErrorText(kWriteError);
            return false;
        }
    }

    if (withAlpha) {
        std::vector<std::uint8_t> line(std::size_t(width) * 4);
        for (std::uint32_t y = 0; y < height; ++y) {
            GetRowWithAlpha(y, line.data());
            if (file->Write(line.data(), 1, line.size()) != line.size()) {
                SetLastErrorText(kWriteError);
                return false;
            }
        }
    } else {
        const std::size_t rowBytes = std::size_t(width) * (bpp / 8);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (file->Write(GetRowPointer(y), 1, rowBytes) != rowBytes) {
                SetLastErrorText(kWriteError);
                return false;
            }
        }
    }
    if (!file->Flush()) {
        SetLastErrorText(kWriteError);
        return false;
    }
    return true;
}

bool CRasterTGA::ExpandUncompressedLine(std::uint8_t* line, const TgaHeader& header, TgaReader& file,
                                        std::uint32_t count)
{
    const std::size_t bytes = std::size_t(count) * ((header.pixelDepth + 7u) / 8u);
    if (file.Left() < bytes) return false;
    std::memcpy(line, file.data + file.pos, bytes);
    file.pos += bytes;
    return true;
}

bool CRasterTGA::ExpandCompressedLine(std::uint8_t* line, const TgaHeader& header, TgaReader& file, std::uint32_t width,
                                      std::uint8_t& carried)
{
    const std::uint32_t pixelBytes = (header.pixelDepth + 7u) / 8u;
    std::uint32_t x = 0;
    while (x < width) {
        std::uint32_t c;
        if (carried != 255) {
            c = carried;
            carried = 255;
        } else {
            if (file.Left() < 1) return false;
            c = file.data[file.pos++];
        }
        if (c >= 0x80) {
            std::uint32_t n = c - 127;
            const std::size_t valuePos = file.pos;
            bool carry = false;
            if (x + n > width) {
                carried = std::uint8_t(c + x - width);
                n = width - x;
                carry = true;
            }
            if (file.Left() < pixelBytes) return false;
            const std::uint8_t* value = file.data + file.pos;
            file.pos += pixelBytes;
            std::uint8_t* out = line + std::size_t(x) * pixelBytes;
            if (pixelBytes == 1) {
                std::memset(out, value[0], n);
            } else {
                for (std::uint32_t i = 0; i < n; ++i) std::memcpy(out + std::size_t(i) * pixelBytes, value, pixelBytes);
            }
            if (carry) file.pos = valuePos;
            x += n;
        } else {
            std::uint32_t n = c + 1;
            if (x + n > width) {
                carried = std::uint8_t(c + x - width);
                n = width - x;
            }
            if (!ExpandUncompressedLine(line + std::size_t(x) * pixelBytes, header, file, n)) return false;
            x += n;
        }
    }
    return true;
}

bool CRasterTGA::Decode(CStream* file)
{
    const char* error = nullptr;
    if (!file) return false;

    std::uint8_t headerBytes[TgaHeader::kSize];
    if (file->Read(headerBytes, 1, sizeof headerBytes) != sizeof headerBytes) {
        SetLastErrorText("Not a TGA");
        return false;
    }
    TgaHeader header;
    header.Load(headerBytes);

    bool compressed;
    switch (header.imageType) {
    case 1:
    case 2:
    case 3: compressed = false; break;
    case 9:
    case 10:
    case 11: compressed = true; break;
    default: SetLastErrorText("Unknown TGA image type"); return false;
    }
    const std::uint32_t width = header.width;
    const std::uint32_t height = header.height;
    const std::uint32_t depth = header.pixelDepth;
    if (width == 0 || height == 0 || depth == 0 || header.colorMapLength > 256 || !IsValidDepth(depth)) {
        SetLastErrorText("bad TGA header");
        return false;
    }
    // The colour map is read by its own entry size; a file whose entries are not 15, 16, 24 or 32 bits
    // cannot be walked past safely.
    const bool hasMap = header.colorMapType != 0 && header.colorMapLength > 0;
    const std::uint32_t entrySize = header.colorMapEntrySize;
    if (hasMap && entrySize != 15 && entrySize != 16 && entrySize != 24 && entrySize != 32) {
        SetLastErrorText("bad TGA header");
        return false;
    }

    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(width);
        m_header.biHeight = std::int32_t(height);
        SetImageType(kFormatTga);
        return true;
    }

    if (!SizeFits(width, height, depth)) {
        SetLastErrorText("corrupted TGA");
        return false;
    }
    // The file is read as the decode goes, through a window that holds whatever a row can need: a row of
    // run-length data gives every pixel in at most one packet byte more than the pixel.
    const std::uint64_t pixelBytes = (depth + 7) / 8;
    const std::uint64_t mapEntryBytes = hasMap ? (entrySize + 7) / 8 : 0;
    const std::uint64_t mapBytes = hasMap ? mapEntryBytes * header.colorMapLength : 0;
    const std::uint64_t rowMost = compressed ? width * (1 + pixelBytes) : width * pixelBytes;
    // No more is read than the header announces: the identification field, the colour map and the pixels, which
    // run-length data give in at most one packet byte per pixel more.
    const std::uint64_t pixels = std::uint64_t(width) * height;
    const std::uint64_t maxData = compressed ? pixels * (1 + pixelBytes) : pixels * pixelBytes;
    TgaWindow window(*file, std::max<std::uint64_t>(rowMost, header.idLength + mapBytes),
                     header.idLength + mapBytes + maxData);
    if (!window.Valid()) {
        SetLastErrorText("TGA Create failed");
        return false;
    }
    TgaReader& in = window.reader;
    if (!window.Hold(header.idLength + mapBytes)) {
        SetLastErrorText("corrupted TGA");
        return false;
    }
    in.pos += header.idLength;

    // Every pixel must come: a picture whose data the rest of the file could not hold (stored, or run-length
    // coded at the scheme's greatest rate) is refused before it is allocated.
    const std::uint64_t alphaRow = depth == 32 ? width : 0;
    const std::uint64_t pictureRowBytes = depth == 8 ? width : std::uint64_t(width) * 3 + alphaRow;
    const std::uint64_t ratio = DecodedBytesPerCodedByte(CodingScheme::kTgaRle);
    const std::uint64_t leastData =
        compressed ? SaturatingProduct(pictureRowBytes, height) / ratio : SaturatingProduct(pixels, pixelBytes);
    const std::int32_t fileSize = file->Size();
    const std::int32_t position = file->Tell();
    if (fileSize >= 0 && position >= 0 && fileSize >= position &&
        std::uint64_t(fileSize - position) + in.Left() < mapBytes + leastData) {
        SetLastErrorText("corrupted TGA");
        return false;
    }

    // The picture's block is zero-filled memory the system gives as it is first touched, so is the alpha plane
    // made here (every value of which a decode that succeeds writes): each row is charged to the decode budget
    // once it has been decoded and paid for, before it is written.
    if (!Create(width, height, depth, kFormatTga)) {
        SetLastErrorText("TGA Create failed");
        return false;
    }
    if (depth == 32) m_pAlpha = static_cast<std::uint8_t*>(std::calloc(std::size_t(width) * height, 1));
    if (depth == 32 && !m_pAlpha) {
        FreeImageData();
        SetLastErrorText("TGA Create failed");
        return false;
    }
    CDecodeBudget budget;
    CDecodedPayments payments(compressed ? CodingScheme::kTgaRle : CodingScheme::kStored);
    const std::uint64_t stride = GetRowStride();
    if (!budget.ChargeMemory(GetPackedDibSize() - SaturatingProduct(stride, height) + window.Capacity() + rowMost)) {
        error = kPictureBeyondDataText;
    }
    if (m_info.stopFlag != 0) {
        error = "Cancelled";
    }

    if (!error && hasMap) {
        const std::uint8_t* map = in.data + in.pos;
        in.pos += std::size_t(mapBytes);
        if (IsIndexed()) {
            for (std::uint32_t i = 0; i < header.colorMapLength; ++i) {
                const std::uint32_t index = header.colorMapFirst + i;
                if (index >= GetPaletteEntryCount()) break;
                const std::uint8_t* e = map + i * mapEntryBytes;
                std::uint8_t bgr[3];
                LoadColour(e, std::size_t(mapEntryBytes), bgr);
                SetPaletteColor(index, bgr[2], bgr[1], bgr[0]);
            }
        }
    }
    if (!error && (header.imageType == 3 || header.imageType == 11)) SetGreyPalette();

    const bool rightToLeft = (header.descriptor & 0x10) != 0;
    const bool topToBottom = (header.descriptor & 0x20) != 0;
    std::vector<std::uint8_t> line(error ? 0 : std::size_t(width) * pixelBytes);
    std::uint8_t carried = 255;
    for (std::uint32_t i = 0; !error && i < height; ++i) {
        if (m_info.stopFlag != 0) {
            error = "Cancelled";
            break;
        }
        window.Hold(rowMost);
        if (in.Left() == 0 && carried == 255) {
            error = "corrupted TGA";
            break;
        }
        if (!budget.ChargeWork(SaturatingProduct(width, depth == 8 ? kStepsPerIndexPixel : kStepsPerColourPixel))) {
            error = "corrupted TGA";
            break;
        }
        const std::size_t before = in.pos;
        const bool ok = compressed ? ExpandCompressedLine(line.data(), header, in, width, carried)
                                   : ExpandUncompressedLine(line.data(), header, in, width);
        if (!ok) {
            error = "corrupted TGA";
            break;
        }
        payments.Pay(budget, pictureRowBytes, in.pos - before);
        if (!budget.ChargeMemory(stride + alphaRow)) {
            error = kPictureBeyondDataText;
            break;
        }
        const std::uint32_t y = topToBottom ? height - 1 - i : i;
        std::uint8_t* row = GetRowPointer(y);
        const std::uint8_t* src = line.data();
        if (depth == 8) {
            if (rightToLeft) {
                for (std::uint32_t x = 0; x < width; ++x) row[width - 1 - x] = src[x];
            } else {
                std::memcpy(row, src, width);
            }
        } else {
            std::uint8_t* alpha = depth == 32 ? m_pAlpha + std::size_t(y) * width : nullptr;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::uint32_t tx = rightToLeft ? width - 1 - x : x;
                std::uint8_t* out = row + std::size_t(tx) * 3;
                const std::uint8_t* p = src + std::size_t(x) * pixelBytes;
                LoadColour(p, std::size_t(pixelBytes), out);
                if (alpha) alpha[tx] = p[3];  // 32-bit pixels only
            }
        }
    }
    if (error) {
        FreeImageData();
        SetLastErrorText(error);
        return false;
    }
    return true;
}

bool EncodeTga(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterTGA>(image, file); }

bool DecodeTga(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterTGA>(image, file); }

namespace {

// TGA has no signature: the probe accepts what the decoder's own header checks accept.
bool IdentifyTga(const std::uint8_t* head, std::size_t size)
{
    if (size < TgaHeader::kSize) return false;
    TgaHeader header;
    header.Load(head);
    switch (header.imageType) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11: break;
    default: return false;
    }
    return header.width != 0 && header.height != 0 && header.colorMapLength <= 256 && IsValidDepth(header.pixelDepth);
}

}  // namespace

const CodecRow kTgaCodecRow = {kFormatTga, kFormatTga, "tga", IdentifyTga, IgnoringId<DecodeTga>, IgnoringId<EncodeTga>,
                               false};
