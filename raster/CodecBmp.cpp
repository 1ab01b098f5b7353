// BMP codec. Encodes 1/4/8/24-bit images as stored, true colour with an alpha plane as 32 bits; decodes
// 1/4/8/16/24/32-bit files, RLE4 and RLE8, core and long information headers.
#include "raster/CodecBmp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/StreamBytes.h"

namespace {

constexpr std::uint16_t kBmpType = 0x4D42;  // "BM"

std::uint64_t FileStride(std::uint32_t bits, std::uint32_t width)
{
    return ((std::uint64_t(bits) * width + 31) / 32) * 4;
}

bool WriteAll(CStream& file, const void* data, std::size_t bytes)
{
    return bytes == 0 || file.Write(data, bytes, 1) == 1;
}

bool Fail(CRaster& image, const char* message)
{
    image.SetLastErrorText(message);
    return false;
}

}  // namespace

bool CRasterBMP::Encode(CStream& file) { return EncodeBmp(*this, file); }

bool CRasterBMP::Decode(CStream& file) { return DecodeBmp(*this, file); }

bool EncodeBmp(CRaster& image, CStream& file)
{
    if (image.CheckEncodeTarget(&file)) return false;
    const BITMAPINFOHEADER& header = image.GetHeader();
    const bool alpha32 = !image.IsIndexed() && image.HasAlpha();
    const std::uint32_t width = image.GetWidth();
    const std::uint32_t height = image.GetHeight();

    std::uint64_t fileSize;
    std::uint64_t alphaImageBytes = 0;
    if (alpha32) {
        alphaImageBytes = std::uint64_t(width) * height * 4;
        fileSize = 14 + 40 + alphaImageBytes;
    } else {
        fileSize = 14 + image.GetPackedDibSize();
    }
    if (fileSize > 0xFFFFFFFFull) return Fail(image, "image too large for a BMP file");

    std::uint8_t fileHeader[14] = {};
    StoreLe16(fileHeader, kBmpType);
    StoreLe32(fileHeader + 2, std::uint32_t(fileSize));
    StoreLe32(fileHeader + 10, 14 + header.biSize + image.GetPaletteByteSize());
    if (!WriteAll(file, fileHeader, sizeof fileHeader)) return Fail(image, "error writing BMP file");

    if (!alpha32) {
        // The header goes from the record, so header fields a platform call may have written into the block
        // never reach the file; the block itself is only read, as several encoders may share it at once.
        BITMAPINFOHEADER out = header;
        CRaster::LittleEndianHeader(out);
        const std::uint8_t* dib = image.GetPackedDib();
        if (!WriteAll(file, &out, sizeof out) ||
            !WriteAll(file, dib + sizeof out, std::size_t(image.GetPackedDibSize()) - sizeof out))
            return Fail(image, "error writing BMP file");
    } else {
        BITMAPINFOHEADER out = header;
        out.biBitCount = 32;
        out.biCompression = 0;
        out.biSizeImage = std::uint32_t(alphaImageBytes);
        out.biClrUsed = 0;
        CRaster::LittleEndianHeader(out);
        if (!WriteAll(file, &out, sizeof out)) return Fail(image, "error writing BMP file");
        std::vector<std::uint8_t> row(std::size_t(width) * 4);
        const std::uint8_t* alpha = image.GetAlphaPlane();
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::uint8_t* src = image.GetRowPointer(y);
            const std::uint8_t* a = alpha + std::size_t(y) * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                row[4 * std::size_t(x)] = src[3 * std::size_t(x)];
                row[4 * std::size_t(x) + 1] = src[3 * std::size_t(x) + 1];
                row[4 * std::size_t(x) + 2] = src[3 * std::size_t(x) + 2];
                row[4 * std::size_t(x) + 3] = a[x];
            }
            if (!WriteAll(file, row.data(), row.size())) return Fail(image, "error writing BMP file");
        }
    }
    if (!file.Flush() || file.HasError() > 0) return Fail(image, "error writing BMP file");
    return true;
}

bool CRasterBMP::ReadInfoHeader(CStream* file, BITMAPINFOHEADER* header, std::uint32_t masks[3])
{
    if (!file || !header) return false;
    if (masks) masks[0] = masks[1] = masks[2] = 0;
    std::uint8_t raw[40] = {};
    if (file->Read(raw, 1, 4) != 4) return false;
    const std::uint32_t size = LoadLe32(raw);
    BITMAPINFOHEADER h{};
    if (size == 12) {
        if (file->Read(raw + 4, 1, 8) != 8) return false;
        h.biSize = 12;
        h.biWidth = LoadLe16(raw + 4);
        h.biHeight = std::int16_t(LoadLe16(raw + 6));
        h.biPlanes = LoadLe16(raw + 8);
        h.biBitCount = LoadLe16(raw + 10);
    } else {
        if (size < 40 || file->Read(raw + 4, 1, 36) != 36) return false;
        h.biSize = size;
        h.biWidth = std::int32_t(LoadLe32(raw + 4));
        h.biHeight = std::int32_t(LoadLe32(raw + 8));
        h.biPlanes = LoadLe16(raw + 12);
        h.biBitCount = LoadLe16(raw + 14);
        h.biCompression = LoadLe32(raw + 16);
        h.biSizeImage = LoadLe32(raw + 20);
        h.biXPelsPerMeter = std::int32_t(LoadLe32(raw + 24));
        h.biYPelsPerMeter = std::int32_t(LoadLe32(raw + 28));
        h.biClrUsed = LoadLe32(raw + 32);
        h.biClrImportant = LoadLe32(raw + 36);
        const std::uint64_t stride = FileStride(h.biBitCount, std::uint32_t(h.biWidth < 0 ? 0 : h.biWidth));
        const std::uint64_t rows = std::uint64_t(h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight);
        if (size != 40 && size != 64 && size != 124 &&
            (std::uint64_t(h.biSizeImage) < SaturatingProduct(stride, rows) || h.biPlanes != 1 || h.biClrUsed != 0))
            return false;
        if (size > 40) {
            // Long headers (v2-v5) carry the bitfield masks right after the 40 bytes; the 64-byte OS/2
            // header holds other fields there.
            std::uint8_t extra[12] = {};
            const std::uint32_t have = std::min<std::uint32_t>(size - 40, sizeof extra);
            if (file->Read(extra, 1, have) != have) return false;
            if (masks && size != 64 && have == 12) {
                masks[0] = LoadLe32(extra);
                masks[1] = LoadLe32(extra + 4);
                masks[2] = LoadLe32(extra + 8);
            }
            const std::uint32_t rest = size - 40 - have;
            if (rest > std::uint32_t(std::numeric_limits<std::int32_t>::max()) || !file->Seek(std::int32_t(rest), 1))
                return false;
        }
    }
    if (h.biSizeImage == 0) {
        const std::uint64_t stride = FileStride(h.biBitCount, std::uint32_t(h.biWidth < 0 ? 0 : h.biWidth));
        const std::uint64_t rows = std::uint64_t(h.biHeight < 0 ? -std::int64_t(h.biHeight) : h.biHeight);
        const std::uint64_t bytes = SaturatingProduct(stride, rows);
        h.biSizeImage = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(bytes);
    }
    if (h.biClrUsed == 0 && h.biBitCount <= 8) h.biClrUsed = 1u << h.biBitCount;
    *header = h;
    return true;
}

namespace {

// Work of this decoder in steps (about a nanosecond each of the release build), measured on its worst honest
// data: walking run-length codes (a code of one pixel every two bytes), writing or reading a picture's bytes
// into memory met for the first time (RLE4 sets its pixels half a byte at a time, at three times the cost), and
// widening 16- and 32-bit pixels to three bytes.
constexpr std::uint64_t kStepsPerCodeByte = 2;
constexpr std::uint64_t kStepsPerPictureByte = 1;
constexpr std::uint64_t kStepsPerRle4PictureByte = 3;
constexpr std::uint64_t kStepsPerWidenedPixel = 5;
// Stored pixels are read and paid for in pieces of this size, each charged before it is read.
constexpr std::size_t kReadPiece = std::size_t(1) << 20;

// The picture's rows against the decode budget: each stored row is charged, memory and the work of writing it,
// before the decoder first writes into it (or passes it by), so that memory beyond the allowance is touched
// only as decoded data pay for it; what the data never reached is charged at the end, before the picture is
// kept.
class RowCharges {
public:
    RowCharges(CDecodeBudget& budget, std::uint64_t stride, std::uint32_t height, std::uint64_t stepsPerByte)
        : m_budget(budget), m_stride(stride), m_height(height), m_stepsPerByte(stepsPerByte)
    {}
    // Rows up to `row` (bottom first) charged; false when the budget refuses them.
    bool Reach(std::uint64_t row)
    {
        if (row < m_charged) return true;
        const std::uint64_t end = std::min<std::uint64_t>(row + 1, m_height);
        const std::uint64_t bytes = SaturatingProduct(end - m_charged, m_stride);
        if (!m_budget.ChargeMemory(bytes) || !m_budget.ChargeWork(SaturatingProduct(bytes, m_stepsPerByte)))
            return false;
        m_charged = end;
        return true;
    }
    // The rows no data reached: memory only, as they stay zero.
    bool ChargeRest()
    {
        if (m_charged >= m_height) return true;
        if (!m_budget.ChargeMemory(SaturatingProduct(m_height - m_charged, m_stride))) return false;
        m_charged = m_height;
        return true;
    }

private:
    CDecodeBudget& m_budget;
    std::uint64_t m_stride;
    std::uint64_t m_height;
    std::uint64_t m_stepsPerByte;
    std::uint64_t m_charged = 0;
};

// RLE8 and RLE4 into the image's rows. Every pixel lands inside the image or is dropped; deltas and runs
// never move the write position outside it. Within a row the position only moves right, so each pixel is
// written at most once. False when the budget refuses the rows or the work; the end of the data ends the
// picture where it is.
bool DecodeRle(CRaster& image, CStream& file, bool rle4, CDecodeBudget& budget, RowCharges& rows)
{
    const std::int64_t width = image.GetWidth();
    const std::int64_t height = image.GetHeight();
    std::int64_t x = 0;
    std::int64_t row = 0;
    std::uint64_t decoded = 0;  // pixels written since the last payment, a byte each as the scheme's ratio counts
    CChargedReader codes(file, kStepsPerCodeByte);
    CDecodedPayments payments(CodingScheme::kBmpRle);
    // What the codes taken so far decoded pays, then the row about to be written is charged.
    auto reach = [&]() {
        payments.Pay(budget, std::exchange(decoded, 0), codes.TakeConsumed());
        return rows.Reach(std::uint64_t(row));
    };
    std::uint8_t* line = nullptr;  // the row being written
    std::int64_t lineRow = -1;
    // `n` pixels from the position, the i-th of them `value(i)`, clipped to the row.
    auto put = [&](int n, auto value) {
        const std::int64_t count = std::min<std::int64_t>(n, std::max<std::int64_t>(width - x, 0));
        if (count > 0) {
            if (lineRow != row) {
                if (!reach()) return false;
                line = image.GetRowPointer(std::uint32_t(row));
                lineRow = row;
            }
            if (rle4) {
                for (std::int64_t i = 0; i < count; ++i) {
                    const std::int64_t px = x + i;
                    const std::uint8_t v = value(int(i));
                    std::uint8_t& b = line[px >> 1];
                    b = (px & 1) ? std::uint8_t((b & 0xF0) | (v & 0x0F)) : std::uint8_t((b & 0x0F) | (v << 4));
                }
            } else {
                std::uint8_t* out = line + x;
                for (std::int64_t i = 0; i < count; ++i) out[i] = value(int(i));
            }
            decoded += std::uint64_t(count);
        }
        x += n;
        return true;
    };
    std::uint8_t pair[2];
    while (row < height && codes.Take(pair, 2, budget)) {
        if (pair[0] > 0) {
            const std::uint8_t v = pair[1];
            const bool ok = rle4 ? put(pair[0], [v](int i) { return std::uint8_t((i & 1) ? (v & 0x0F) : (v >> 4)); })
                                 : put(pair[0], [v](int) { return v; });
            if (!ok) return false;
            continue;
        }
        switch (pair[1]) {
        case 0:
            x = 0;
            ++row;
            break;
        case 1: return !codes.Refused();
        case 2: {
            std::uint8_t delta[2];
            if (!codes.Take(delta, 2, budget)) return !codes.Refused();
            x += delta[0];
            row += delta[1];
            break;
        }
        default: {
            const int n = pair[1];
            const int bytes = rle4 ? (n + 1) / 2 : n;
            std::uint8_t literal[256];
            if (!codes.Take(literal, std::size_t(bytes), budget)) return !codes.Refused();
            const bool ok =
                rle4 ? put(n,
                           [&literal](int i) {
                               return std::uint8_t((i & 1) ? (literal[i / 2] & 0x0F) : (literal[i / 2] >> 4));
                           })
                     : put(n, [&literal](int i) { return literal[i]; });
            if (!ok) return false;
            std::uint8_t pad;
            if ((bytes & 1) && !codes.Take(&pad, 1, budget)) return !codes.Refused();
            break;
        }
        }
    }
    payments.Pay(budget, decoded, codes.TakeConsumed());
    return !codes.Refused();
}

// `bytes` stored bytes read into `target`, a piece at a time: each piece's memory and work charged before it
// is read, and paid for by what it brought. 1: read; 0: the file ends first; -1: the budget refuses.
int ReadStored(CStream& file, std::uint8_t* target, std::uint64_t bytes, CDecodeBudget& budget)
{
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t piece = std::size_t(std::min<std::uint64_t>(kReadPiece, bytes - done));
        if (!budget.ChargeMemory(piece) || !budget.ChargeWork(SaturatingProduct(piece, kStepsPerPictureByte)))
            return -1;
        const std::size_t got = file.Read(target + done, 1, piece);
        budget.PayDecoded(got, got, CodingScheme::kStored);
        if (got != piece) return 0;
        done += piece;
    }
    return 1;
}

std::int32_t DpiFromPelsPerMeter(std::int32_t ppm)
{
    const double dpi = double(ppm) * 254.0 / 10000.0 + 0.5;
    return dpi < 1.0 || dpi > 1e9 ? 96 : std::int32_t(dpi);
}

// The decode proper; the caller turns its message into the last-error text.
bool DecodeBmpBody(CRaster& image, CStream& file, const char*& message, bool& probed)
{
    const std::int32_t start = file.Tell();
    std::uint8_t fileHeader[14];
    if (file.Read(fileHeader, 1, 14) != 14) {
        message = "Not a BMP";
        return false;
    }
    std::uint32_t offBits = LoadLe32(fileHeader + 10);
    if (LoadLe16(fileHeader) != kBmpType) {
        // A bare DIB: header, palette and pixels follow each other from the start.
        if (!file.Seek(start, 0)) {
            message = "Not a BMP";
            return false;
        }
        offBits = 0;
    }
    BITMAPINFOHEADER h{};
    std::uint32_t headerMasks[3];
    if (!CRasterBMP::ReadInfoHeader(&file, &h, headerMasks) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == std::numeric_limits<std::int32_t>::min()) {
        message = "Error reading BMP info";
        return false;
    }
    const bool core = h.biSize == 12;
    const bool topDown = h.biHeight < 0;
    const auto width = std::uint32_t(h.biWidth);
    const auto height = std::uint32_t(topDown ? -h.biHeight : h.biHeight);
    const std::uint32_t bits = h.biBitCount;
    ImageInfo& info = image.GetInfo();

    if (info.stopFlag == -1) {
        image.m_header.biWidth = std::int32_t(width);
        image.m_header.biHeight = std::int32_t(height);
        info.typeId = kFormatBmp;
        message = "output dimensions returned";
        probed = true;
        return false;
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        message = "bit count not supported";
        return false;
    }
    const std::uint32_t comp = h.biCompression;
    const bool indexed = bits <= 8;
    if (indexed ? comp > 2 : (comp != 0 && !(comp == 3 && bits != 24))) {
        message = indexed ? "compression type not supported" : "unknown compression";
        return false;
    }
    if ((comp == 1 && bits != 8) || (comp == 2 && bits != 4)) {
        message = "compression type not supported";
        return false;
    }

    // Uncompressed pixels must all be in the file before anything is allocated for them.
    const std::uint64_t fileRowBytes = FileStride(bits, width);
    const std::uint64_t pixelBytes = SaturatingProduct(fileRowBytes, height);
    const std::int32_t fileSize = file.Size();
    if (comp != 1 && comp != 2 && fileSize >= 0) {
        const std::int64_t pixelStart = offBits ? std::int64_t(start) + offBits : std::int64_t(file.Tell());
        if (pixelStart > fileSize || std::uint64_t(fileSize - pixelStart) < pixelBytes) {
            message = "BMP file is truncated";
            return false;
        }
    }

    // Run-length data that could not pay for the picture beyond the allowance even if every byte of the rest
    // of the file decoded at the greatest rate are refused before the picture is allocated.
    if ((comp == 1 || comp == 2) && fileSize >= 0 && file.Tell() >= 0 && file.Tell() <= fileSize) {
        CDecodeBudget most;
        most.PayDecoded(SaturatingProduct(width, height), std::uint64_t(fileSize - file.Tell()), CodingScheme::kBmpRle);
        if (!most.AffordsMemory(SaturatingProduct(FileStride(bits, width), height))) {
            message = CRaster::kPictureBeyondDataText;
            return false;
        }
    }
    if (!image.Create(width, height, bits, kFormatBmp)) {
        message = nullptr;  // Create's own message stays
        return false;
    }
    image.SetHorizontalDpi(DpiFromPelsPerMeter(h.biXPelsPerMeter));
    image.SetVerticalDpi(DpiFromPelsPerMeter(h.biYPelsPerMeter));
    if (info.stopFlag) {
        message = "Cancelled";
        return false;
    }

    // Palette: as many entries as the file declares are consumed, as many as the image holds are kept.
    const std::uint64_t declared = (h.biClrUsed == 0 && bits <= 8) ? (1u << bits) : h.biClrUsed;
    const std::uint32_t entrySize = core ? 3 : 4;
    if (indexed) {
        RasterQuad* palette = image.GetPalette();
        const std::uint32_t keep = std::uint32_t(std::min<std::uint64_t>(declared, image.GetPaletteEntryCount()));
        std::uint8_t raw[256 * 4];
        if (file.Read(raw, entrySize, keep) != keep) {
            message = "Error reading BMP palette";
            return false;
        }
        for (std::uint32_t i = 0; i < keep; ++i)
            palette[i] = MakeQuad(raw[i * entrySize], raw[i * entrySize + 1], raw[i * entrySize + 2], 0);
    }
    if (info.stopFlag) {
        message = "Cancelled";
        return false;
    }

    std::uint32_t masks[3] = {0, 0, 0};
    if (comp == 3) {
        if (h.biSize > 40 && h.biSize != 64) {
            std::copy(headerMasks, headerMasks + 3, masks);
        } else {
            std::uint8_t raw[12];
            if (file.Read(raw, 1, 12) != 12) {
                message = "Error reading BMP info";
                return false;
            }
            masks[0] = LoadLe32(raw);
            masks[1] = LoadLe32(raw + 4);
            masks[2] = LoadLe32(raw + 8);
        }
    } else if (bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x3E0;
        masks[2] = 0x1F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }

    if (offBits) {
        const std::int64_t target = std::int64_t(start) + offBits;
        if (target > std::numeric_limits<std::int32_t>::max() || !file.Seek(std::int32_t(target), 0)) {
            message = "BMP file is truncated";
            return false;
        }
    } else if (!indexed && declared > 0) {
        // A bare DIB may carry a palette even for true colour; the pixels follow it.
        const std::uint64_t skip = declared * entrySize;
        if (skip > std::uint64_t(std::numeric_limits<std::int32_t>::max()) || !file.Seek(std::int32_t(skip), 1)) {
            message = "BMP file is truncated";
            return false;
        }
    } else if (indexed && declared > image.GetPaletteEntryCount()) {
        const std::uint64_t skip = (declared - image.GetPaletteEntryCount()) * entrySize;
        if (skip > std::uint64_t(std::numeric_limits<std::int32_t>::max()) || !file.Seek(std::int32_t(skip), 1)) {
            message = "BMP file is truncated";
            return false;
        }
    }

    // The block Create made is zero-filled memory the system gives as it is first touched: its rows are charged
    // as they are written, and those no data reached before the picture is kept.
    CDecodeBudget budget;
    const std::uint64_t stride = image.GetRowStride();
    const std::uint64_t pictureBytes = SaturatingProduct(stride, height);
    auto beyondData = [&]() {
        image.FreeImageData();
        message = CRaster::kPictureBeyondDataText;
        return false;
    };
    if (!budget.ChargeMemory(image.GetPackedDibSize() - pictureBytes)) return beyondData();
    if (comp == 1 || comp == 2) {
        RowCharges rows(budget, stride, height, comp == 2 ? kStepsPerRle4PictureByte : kStepsPerPictureByte);
        if (!DecodeRle(image, file, comp == 2, budget, rows) || !rows.ChargeRest()) return beyondData();
    } else if (bits == 32) {
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[std::size_t(pixelBytes)]);
        if (!buffer) {
            message = "can't allocate memory";
            return false;
        }
        const int read = ReadStored(file, buffer.get(), pixelBytes, budget);
        if (read < 0) return beyondData();
        if (read == 0) {
            message = "BMP file is truncated";
            return false;
        }
        const std::uint64_t pixels = SaturatingProduct(width, height);
        const std::uint64_t alphaBytes = comp == 0 ? pixels : 0;
        if (!budget.ChargeMemory(SaturatingSum(pictureBytes, alphaBytes)) ||
            !budget.ChargeWork(SaturatingProduct(pixels, kStepsPerWidenedPixel)))
            return beyondData();
        if (comp == 0) {
            if (!image.CreateAlpha()) {
                message = "can't allocate memory";
                return false;
            }
            std::uint8_t* alpha = image.GetAlphaPlane();
            const std::size_t n = std::size_t(width) * height;
            bool anyAlpha = false;
            for (std::size_t i = 0; i < n; ++i) {
                alpha[i] = buffer[4 * i + 3];
                anyAlpha |= alpha[i] != 0;
            }
            // Writers that ignore the fourth byte leave it 0: such a file is opaque, not invisible.
            if (!anyAlpha) image.InvertAlpha();
        }
        image.UnpackBitfieldPixels(buffer.get(), masks[0], masks[1], masks[2], 32);
    } else {
        // 1, 4, 8, 24 bits: file rows are the image's rows. 16 bits: narrower rows unpacked in place.
        const int read = ReadStored(file, image.GetRowPointer(0), pixelBytes, budget);
        if (read < 0) return beyondData();
        if (read == 0) {
            message = "BMP file is truncated";
            return false;
        }
        if (bits == 16) {
            if (!budget.ChargeMemory(pictureBytes - std::min(pictureBytes, pixelBytes)) ||
                !budget.ChargeWork(SaturatingProduct(SaturatingProduct(width, height), kStepsPerWidenedPixel)))
                return beyondData();
            image.UnpackBitfieldPixels(image.GetRowPointer(0), masks[0], masks[1], masks[2], 16);
        }
    }
    // Turning the rows over moves every one of them (and of the alpha plane) once.
    if (topDown &&
        !budget.ChargeWork(SaturatingProduct(
            SaturatingSum(pictureBytes, image.HasAlpha() ? std::uint64_t(width) * height : 0), kStepsPerPictureByte)))
        return beyondData();
    if (topDown && !image.FlipRows(false, true)) {
        message = "can't allocate memory";
        return false;
    }
    return true;
}

}  // namespace

bool DecodeBmp(CRaster& image, CStream& file)
{
    const char* message = nullptr;
    bool probed = false;
    if (DecodeBmpBody(image, file, message, probed)) return true;
    if (message && *message) image.SetLastErrorText(message);
    // The size probe ends through the failure path but is a success.
    return probed;
}

const CodecRow kBmpCodecRow = {
    kFormatBmp,
    kFormatBmp,
    "bmp;dib",
    [](const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "BM", 2); },
    IgnoringId<DecodeBmp>,
    IgnoringId<EncodeBmp>,
    false};
