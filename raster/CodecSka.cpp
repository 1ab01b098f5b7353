// SKA encoder and decoder.
#include "raster/CodecSka.h"

#include <cstring>
#include <vector>

#include "raster/Codecs.h"
#include "raster/StreamBytes.h"

namespace {

// Shared by every write failure in Encode, so header, palette, row and flush errors all report the
// same text.
constexpr char kWriteError[] = "Write Error in SKA file";
// 256 entries of three bytes each, red, green, blue, which makes 768 bytes.
constexpr std::size_t kPaletteBytes = 256 * 3;

}  // namespace

// Width sits at bytes 0-1 and height at bytes 2-3, both little-endian with the top bit clear; the
// depth code is at byte 4 and the magic is a little-endian 32-bit value at bytes 5-8.
bool CRasterSKA::IsValidHeader(const std::uint8_t* header)
{
    return LoadLe32(header + 5) == kMagic && (LoadLe16(header) & 0x8000) == 0 && (LoadLe16(header + 2) & 0x8000) == 0 &&
           header[4] == kDepthCode;
}

bool CRasterSKA::Decode(CStream* file)
{
    if (!file) return false;
    std::uint8_t header[kHeaderBytes];
    if (file->Read(header, 1, sizeof header) != sizeof header || !IsValidHeader(header)) {
        SetLastErrorText("Not a SKA");
        return false;
    }
    const std::uint32_t width = LoadLe16(header);
    const std::uint32_t height = LoadLe16(header + 2);
    // A stopFlag of -1 asks only for size and type, so the palette and pixels are never read.
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(width);
        m_header.biHeight = std::int32_t(height);
        m_info.typeId = kFormatSka;
        return true;
    }
    // The palette and the pixels the header announces, and not a byte more.
    const std::uint64_t needed = kPaletteBytes + std::uint64_t(width) * height;
    std::vector<std::uint8_t> bytes;
    // For a 100 by 50 image, needed is 768 + 5000 = 5768 bytes; getting fewer bytes means a
    // truncated file.
    if (!ReadUpTo(*file, needed, bytes) || bytes.size() < needed) {
        SetLastErrorText("corrupted SKA");
        return false;
    }
    // Checked after the read, so a cancel set during the read stops before any raster is created.
    if (m_info.stopFlag != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (!Create(width, height, 8, kFormatSka)) return false;
    // The first 768 bytes hold all 256 triples, whatever number of colors the pixels use.
    SetPaletteFromTriples(bytes.data(), 256);
    const std::uint8_t* pixels = bytes.data() + kPaletteBytes;
    for (std::uint32_t r = 0; r < height; ++r)
        std::memcpy(GetRowPointer(height - 1 - r), pixels + std::size_t(r) * width, width);
    return true;
}

bool CRasterSKA::Encode(CStream* file)
{
    // A true result from CheckEncodeTarget ends encoding before anything is written.
    if (CheckEncodeTarget(file)) return false;
    const std::uint32_t bpp = GetBitsPerPixel();
    if (bpp > 8) {
        SetLastErrorText("SKA Images must be 8 bit or less");
        return false;
    }
    const std::uint32_t width = GetWidth(), height = GetHeight();
    // Keeps the top bit of each 16-bit field clear, so IsValidHeader accepts the written header
    // and the uint16 casts below lose nothing.
    if (width > kMaxDimension || height > kMaxDimension) {
        SetLastErrorText("Image too large for SKA: width and height are limited to 32767 pixels");
        return false;
    }
    std::uint8_t header[kHeaderBytes];
    StoreLe16(header, std::uint16_t(width));
    StoreLe16(header + 2, std::uint16_t(height));
    header[4] = kDepthCode;
    StoreLe32(header + 5, kMagic);
    // Images of fewer bits are written as bytes, one index each; the palette is filled up with black.
    std::uint8_t palette[kPaletteBytes] = {};
    const RasterQuad* entries = GetPalette();
    for (std::uint32_t i = 0; i < GetPaletteEntryCount() && i < 256; ++i) {
        palette[i * 3 + 0] = QuadRed(entries[i]);
        palette[i * 3 + 1] = QuadGreen(entries[i]);
        palette[i * 3 + 2] = QuadBlue(entries[i]);
    }
    if (file->Write(header, 1, sizeof header) != sizeof header ||
        file->Write(palette, 1, sizeof palette) != sizeof palette) {
        SetLastErrorText(kWriteError);
        return false;
    }
    std::vector<std::uint8_t> line(width);
    for (std::uint32_t r = 0; r < height; ++r) {
        // Uses the same row mapping as Decode, so the first row written is raster row height-1 and
        // a round trip keeps row order.
        const std::int32_t y = std::int32_t(height - 1 - r);
        if (bpp == 8) {
            std::memcpy(line.data(), GetRowPointer(std::uint32_t(y)), width);
        } else {
            // Below 8 bits the rows are packed, so each index is fetched one pixel at a time
            // instead of copied.
            for (std::uint32_t x = 0; x < width; ++x) line[x] = GetPixelIndexFast(std::int32_t(x), y);
        }
        if (file->Write(line.data(), 1, width) != width) {
            SetLastErrorText(kWriteError);
            return false;
        }
    }
    if (!file->Flush()) {
        SetLastErrorText(kWriteError);
        return false;
    }
    return true;
}

bool EncodeSka(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterSKA>(image, file); }

bool DecodeSka(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterSKA>(image, file); }

namespace {

bool IdentifySka(const std::uint8_t* head, std::size_t size)
{
    // Checks the length first, so IsValidHeader never reads past a buffer shorter than 9 bytes.
    return size >= CRasterSKA::kHeaderBytes && CRasterSKA::IsValidHeader(head);
}

}  // namespace

const CodecRow kSkaCodecRow = {kFormatSka, kFormatSka, "ska", IdentifySka, IgnoringId<DecodeSka>, IgnoringId<EncodeSka>,
                               false};
