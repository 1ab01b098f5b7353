// WBMP encoder and decoder.
#include "raster/CodecWbmp.h"

#include <cstring>
#include <vector>

#include "raster/Codecs.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kWriteError[] = "Write Error in WBMP file";

}  // namespace

bool CRasterWBMP::ReadMultiByteInt(CStream* file, std::uint32_t& value)
{
    value = 0;
    for (;;) {
        const int b = file->GetByte();
        if (b < 0) return false;
        if (value > (0xFFFFFFFFu >> 7)) return false;
        value = (value << 7) | std::uint32_t(b & 0x7F);
        if (b < 0x80) return true;
    }
}

bool CRasterWBMP::WriteMultiByteInt(CStream* file, std::uint32_t value)
{
    int n = 0;
    while (n + 7 < 32 && (value >> (n + 7)) != 0) n += 7;
    for (; n >= 7; n -= 7)
        if (!file->PutByte(std::uint8_t((value >> n) | 0x80))) return false;
    return file->PutByte(std::uint8_t(value & 0x7F));
}

bool CRasterWBMP::Decode(CStream* file)
{
    if (!file) return false;
    std::uint32_t type = 0, fixedHeader = 0, width = 0, height = 0;
    if (!ReadMultiByteInt(file, type) || !ReadMultiByteInt(file, fixedHeader) || !ReadMultiByteInt(file, width) ||
        !ReadMultiByteInt(file, height) || file->GetByte() < 0 || !file->Seek(-1, 1)) {
        SetLastErrorText("Not a WBMP");
        return false;
    }
    if (type != 0) {
        SetLastErrorText("Unsupported WBMP type");
        return false;
    }
    if (width < 1 || height < 1 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        SetLastErrorText("Corrupted WBMP");
        return false;
    }
    m_header.biWidth = std::int32_t(width);
    m_header.biHeight = std::int32_t(height);
    if (m_info.stopFlag == -1) {
        m_info.typeId = kFormatWbmp;
        return true;
    }
    // Every row must be in the file before anything is allocated for it; no more than the rows is read, and
    // nothing at all for a picture no image can hold.
    if (!SizeFits(width, height, 1)) {
        SetLastErrorText("Corrupted WBMP");
        return false;
    }
    const std::uint32_t rowBytes = std::uint32_t((std::uint64_t(width) + 7) / 8);
    const std::uint64_t needed = std::uint64_t(rowBytes) * height;
    std::vector<std::uint8_t> bytes;
    if (!ReadUpTo(*file, needed, bytes) || bytes.size() < needed) {
        SetLastErrorText("Corrupted WBMP");
        return false;
    }
    if (m_info.stopFlag != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (!Create(width, height, 1, kFormatWbmp)) {
        SetLastErrorText("WBMP Create failed");
        return false;
    }
    SetGreyPalette();
    ImageRowCursor rows;
    rows.Attach(this);
    rows.GoToTopRow();
    const std::uint8_t* source = bytes.data();
    do {
        std::memcpy(rows.Row(), source, rowBytes);
        source += rowBytes;
    } while (rows.NextRowDown());
    return true;
}

bool CRasterWBMP::Encode(CStream* file)
{
    if (CheckEncodeTarget(file)) return false;
    if (GetBitsPerPixel() != 1) {
        SetLastErrorText("Can't save this image as WBMP");
        return false;
    }
    // 1 is white in the file: an image whose first entry is the brighter one is written inverted, so
    // that the picture keeps its look.
    const bool invert = IsIndexed() && ComparePaletteBrightness(GetPaletteColor(0), GetPaletteColor(1)) > 0;
    if (!file->PutByte(0) || !file->PutByte(0) || !WriteMultiByteInt(file, GetWidth()) ||
        !WriteMultiByteInt(file, GetHeight())) {
        SetLastErrorText(kWriteError);
        return false;
    }
    const std::size_t rowBytes = (std::size_t(GetWidth()) + 7) / 8;
    std::vector<std::uint8_t> line(rowBytes);
    for (std::uint32_t r = 0; r < GetHeight(); ++r) {
        const std::uint8_t* row = GetRowPointer(GetHeight() - 1 - r);
        for (std::size_t i = 0; i < rowBytes; ++i) line[i] = invert ? std::uint8_t(~row[i]) : row[i];
        if (file->Write(line.data(), 1, rowBytes) != rowBytes) {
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

bool EncodeWbmp(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterWBMP>(image, file); }

bool DecodeWbmp(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterWBMP>(image, file); }

namespace {

// Type 0 with no extension headers (the only WBMP there is) and a picture of at least one pixel: four
// multi-byte integers, so that other formats whose files start with zero bytes are not taken for one.
bool IdentifyWbmp(const std::uint8_t* head, std::size_t size)
{
    std::uint32_t fields[4] = {};
    std::size_t at = 0;
    for (std::uint32_t& value : fields) {
        for (;;) {
            if (at >= size || value > (0xFFFFFFFFu >> 7)) return false;
            const std::uint8_t b = head[at++];
            value = (value << 7) | (b & 0x7Fu);
            if (b < 0x80) break;
        }
    }
    return fields[0] == 0 && fields[1] == 0 && fields[2] >= 1 && fields[3] >= 1 && fields[2] <= 0x7FFFFFFFu &&
           fields[3] <= 0x7FFFFFFFu;
}

}  // namespace

const CodecRow kWbmpCodecRow = {
    kFormatWbmp, kFormatWbmp, "wbmp", IdentifyWbmp, IgnoringId<DecodeWbmp>, IgnoringId<EncodeWbmp>, false};
