// TIFF stream adapter, encoder and decoder.
#include "raster/CodecTiff.h"

#include <tiffio.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Rounding.h"
#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/JpegMarkers.h"
#include "raster/StreamBytes.h"

namespace {

CStream* StreamOf(thandle_t handle) { return static_cast<CStream*>(handle); }

tmsize_t TiffReadCStream(thandle_t handle, void* buffer, tmsize_t size)
{
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(StreamOf(handle)->Read(buffer, 1, static_cast<std::size_t>(size)));
}

tmsize_t TiffWriteCStream(thandle_t handle, void* buffer, tmsize_t size)
{
    if (size <= 0) return 0;
    return static_cast<tmsize_t>(StreamOf(handle)->Write(buffer, 1, static_cast<std::size_t>(size)));
}

toff_t TiffSeekCStream(thandle_t handle, toff_t offset, int whence)
{
    constexpr toff_t kFailed = static_cast<toff_t>(-1);
    if (offset == kFailed) return kFailed;
    // libtiff passes relative offsets as two's complement in the unsigned type.
    const auto signedOffset = static_cast<std::int64_t>(offset);
    if (signedOffset > INT32_MAX || signedOffset < INT32_MIN) return kFailed;
    CStream* file = StreamOf(handle);
    if (!file->Seek(static_cast<std::int32_t>(signedOffset), whence)) return kFailed;
    if (whence == SEEK_SET) return offset;
    const std::int32_t position = file->Tell();
    return position < 0 ? kFailed : static_cast<toff_t>(position);
}

int TiffCloseCStream(thandle_t) { return 0; }

toff_t TiffSizeCStream(thandle_t handle)
{
    const std::int32_t size = StreamOf(handle)->Size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

// A stream held in memory is served as libtiff's map of the file, for the handles that ask for one: libtiff's
// RGBA reading of uncompressed tiles works only over a map.
int TiffMapCStream(thandle_t handle, void** base, toff_t* size)
{
    auto* memory = dynamic_cast<CMemStream*>(StreamOf(handle));
    if (!memory || memory->Size() <= 0 || !memory->GetDataPointer()) return 0;
    *base = memory->GetDataPointer();
    *size = toff_t(memory->Size());
    return 1;
}

void TiffUnmapCStream(thandle_t, void*, toff_t) {}

int TiffDropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// `mode` as libtiff takes it, with 'm' (no map) unless `map`; libtiff never allocates more than `maxAlloc` at
// once (0: no limit of ours).
TIFF* OpenTiff(CStream* file, const char* mode, std::uint64_t maxAlloc, bool map)
{
    if (!file || !mode) return nullptr;
    char modes[16] = {};
    const std::size_t length = std::strlen(mode);
    if (length + 2 > sizeof modes) return nullptr;
    std::memcpy(modes, mode, length);
    if (!map) modes[length] = 'm';
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // Handlers of this handle only: the process-wide ones stay as other users set them.
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffDropMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffDropMessage, nullptr);
    if (maxAlloc > 0)
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(std::min<std::uint64_t>(maxAlloc, INT64_MAX)));
    TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", modes, file, TiffReadCStream, TiffWriteCStream, TiffSeekCStream,
                                  TiffCloseCStream, TiffSizeCStream, TiffMapCStream, TiffUnmapCStream, options);
    TIFFOpenOptionsFree(options);
    return tif;
}

}  // namespace

TIFF* OpenTiffOverCStream(CStream* file, const char* mode)
{
    if (!file || !mode) return nullptr;
    // No single buffer of libtiff's own beyond what a decode of the file may spend were every byte paid at the
    // greatest rate of the schemes without a figure of their own: a header cannot make it set aside gigabytes
    // for a strip or tile the file does not hold.
    std::uint64_t limit = 0;
    if (std::strchr(mode, 'r')) {
        CDecodeBudget budget;
        budget.Pay(std::uint64_t(std::max(file->Size(), 0)), CodingScheme::kOther);
        limit = budget.MemoryLimit();
    }
    return OpenTiff(file, mode, limit, false);
}

CRasterTIF::~CRasterTIF()
{
    if (m_pTiff) TIFFClose(m_pTiff);
}

bool CRasterTIF::Fail(const char* text)
{
    if (text && *text) SetLastErrorText(text);
    if (m_pTiff) TIFFClose(m_pTiff);
    m_pTiff = nullptr;
    m_multipage = 0;
    m_pageCount = 0;
    return false;
}

bool CRasterTIF::Encode(CStream* file, bool append)
{
    if (!file) return Fail("null file handler");
    if (!m_pDib) return Fail("null image!!!");

    if (!m_pTiff) {
        // An empty stream gets a new file; "a" on it would first try to read a header, which leaves a
        // write-only stdio stream with its error indicator set.
        const std::int32_t size = file->Size();
        m_pTiff = OpenTiffOverCStream(file, size > 0 ? "al" : "wl");
        if (!m_pTiff) return Fail("initialization fail");
    }
    if (append || m_pageCount > 0) m_multipage = 1;
    ++m_pageCount;
    if (!WritePage(m_pTiff, m_multipage != 0, m_pageCount, m_pageCount)) return Fail("Error saving TIFF file");
    // The directory is written here, not left to TIFFClose, which cannot report a failure.
    if (!TIFFWriteDirectory(m_pTiff)) return Fail("Error saving TIFF directory");
    if (append) return true;

    TIFFClose(m_pTiff);
    m_pTiff = nullptr;
    m_multipage = 0;
    m_pageCount = 0;
    if (!file->Flush()) return Fail("Error saving TIFF file");
    return true;
}

bool CRasterTIF::WritePage(TIFF* tif, bool multipage, std::int32_t pageNumber, std::int32_t pageCount)
{
    if (!tif || !m_pDib) return false;
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();
    const std::uint32_t bpp = GetBitsPerPixel();
    const std::uint32_t stride = GetRowStride();
    const bool alpha = HasAlpha() && (bpp == 24 || bpp == 8);

    std::uint32_t samples = (bpp == 24 || bpp == 32) ? 3 : 1;
    std::uint32_t bitsPerPixel = bpp;
    if (bpp == 24 && alpha) {
        samples = 4;
        bitsPerPixel = 32;
    }
    std::uint32_t bitsPerSample = bitsPerPixel / samples;

    std::uint16_t photometric = PHOTOMETRIC_RGB;
    if (bpp == 1) {
        // White is zero in the file: a palette whose entry 0 is the darker one is turned round, pixels
        // inverted with it, so the picture looks the same.
        RasterQuad* palette = GetPalette();
        if (palette && GetPaletteEntryCount() >= 2 && ComparePaletteBrightness(palette[0], palette[1]) < 0) {
            std::swap(palette[0], palette[1]);
            std::uint8_t* bits = GetRowPointer(0);
            const std::uint64_t bytes = std::uint64_t(stride) * height;
            for (std::uint64_t i = 0; i < bytes; ++i) bits[i] = static_cast<std::uint8_t>(~bits[i]);
        }
        photometric = PHOTOMETRIC_MINISWHITE;
    } else if (bpp == 4 || bpp == 8) {
        // Only an 8-bit grey ramp is written as grey; a 4-bit image keeps its palette.
        photometric = (bpp == 8 && IsGreyScale()) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
        if (bpp == 8 && alpha) {
            samples = 2;
            bitsPerSample = 8;
            bitsPerPixel = 16;
        }
    }

    // Colour map from the real entries, zero past them.
    std::vector<std::uint16_t> colorMap(3 * 256, 0);
    if (photometric == PHOTOMETRIC_PALETTE) {
        const RasterQuad* palette = GetPalette();
        const std::uint32_t entries = GetPaletteEntryCount() < 256 ? GetPaletteEntryCount() : 256;
        for (std::uint32_t i = 0; i < entries; ++i) {
            colorMap[i] = static_cast<std::uint16_t>(QuadRed(palette[i]) * 257);
            colorMap[256 + i] = static_cast<std::uint16_t>(QuadGreen(palette[i]) * 257);
            colorMap[512 + i] = static_cast<std::uint16_t>(QuadBlue(palette[i]) * 257);
        }
    }

    bool ok = true;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(samples)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<int>(bitsPerSample)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<int>(photometric)) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) == 1;
    const std::uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, static_cast<std::uint32_t>(-1));
    ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(GetHorizontalDpi())) == 1;
    ok &= TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(GetVerticalDpi())) == 1;
    if (samples == 2 || samples == 4) {
        // The extra sample is the alpha plane; without this tag readers cannot tell what it is.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok &= TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra) == 1;
    }
    if (multipage) {
        ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) == 1;
        ok &= TIFFSetField(tif, TIFFTAG_PAGENUMBER, pageNumber, pageCount) == 1;
        char name[32] = "Page ";
        const auto end = std::to_chars(name + 5, name + sizeof name - 1, pageNumber);
        *end.ptr = '\0';
        ok &= TIFFSetField(tif, TIFFTAG_PAGENAME, name) == 1;
    } else {
        ok &= TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0) == 1;
    }
    if (photometric == PHOTOMETRIC_PALETTE)
        ok &= TIFFSetField(tif, TIFFTAG_COLORMAP, colorMap.data(), colorMap.data() + 256, colorMap.data() + 512) == 1;

    std::uint32_t compression = GetCodecOption(kFormatTiff);
    if (compression == 0) {
        switch (bpp) {
        case 1: compression = COMPRESSION_CCITTFAX4; break;
        case 4:
        case 8: compression = COMPRESSION_LZW; break;
        case 24: compression = COMPRESSION_JPEG; break;
        default: compression = COMPRESSION_NONE; break;
        }
    }
    ok &= TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<int>(compression)) == 1;
    if (compression == COMPRESSION_LZW && bitsPerPixel >= 8)
        ok &= TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) == 1;
    if (compression == COMPRESSION_JPEG) {
        ok &= TIFFSetField(tif, TIFFTAG_JPEGQUALITY, static_cast<int>(GetJpegQuality())) == 1;
        ok &= TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, (rowsPerStrip + 7) & ~7u) == 1;
    }
    if (!ok) return false;

    const std::uint64_t lineBytes = std::uint64_t(width) * bitsPerPixel / 8 + 1;
    const std::uint64_t scanline = TIFFScanlineSize64(tif);
    std::uint64_t bufferBytes = stride;
    if (lineBytes > bufferBytes) bufferBytes = lineBytes;
    if (scanline > bufferBytes) bufferBytes = scanline;
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(bufferBytes));
    } catch (...) {
        return false;
    }
    std::uint8_t* out = buffer.data();
    const std::uint8_t* plane = GetAlphaPlane();

    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t stored = height - 1 - row;
        const std::uint8_t* in = GetRowPointer(stored);
        const std::uint8_t* a = alpha ? plane + std::size_t(stored) * width : nullptr;
        if (samples == 1) {
            // The predictor and some codecs work in the buffer they are given: never hand them the image.
            std::memcpy(out, in, stride);
        } else if (samples == 2) {
            for (std::uint32_t x = 0; x < width; ++x) {
                out[2 * std::size_t(x)] = in[x];
                out[2 * std::size_t(x) + 1] = a[x];
            }
        } else if (samples == 3) {
            for (std::uint32_t x = 0; x < width; ++x, in += 3) {
                std::uint8_t* p = out + 3 * std::size_t(x);
                p[0] = in[2];
                p[1] = in[1];
                p[2] = in[0];
            }
        } else if (samples == 4) {
            for (std::uint32_t x = 0; x < width; ++x, in += 3) {
                std::uint8_t* p = out + 4 * std::size_t(x);
                p[0] = in[2];
                p[1] = in[1];
                p[2] = in[0];
                p[3] = a[x];
            }
        } else {
            return true;
        }
        if (TIFFWriteScanline(tif, out, row, 0) == -1) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------- decoder

namespace {

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Sample `index` of a row of `bits`-wide samples: 8, 16 and 32 bits as libtiff hands them over (native
// order), other widths packed from the most significant bit.
std::uint32_t SampleAt(const std::uint8_t* row, std::uint64_t index, std::uint32_t bits)
{
    switch (bits) {
    case 8: return row[index];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2);
        return v;
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + index * 4, 4);
        return v;
    }
    default: break;
    }
    std::uint64_t bit = index * bits;
    std::uint32_t value = 0;
    for (std::uint32_t b = 0; b < bits; ++b, ++bit) value = value << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
    return value;
}

// One byte from a sample: below 8 bits the value itself, wider samples their most significant byte.
std::uint8_t SampleByte(std::uint32_t value, std::uint32_t bits)
{
    return std::uint8_t(bits <= 8 ? value : value >> (bits - 8));
}

// Leading zero bits of a byte, 8 for zero.
int LeadingZeros(std::uint8_t m)
{
    int z = 0;
    for (int bit = 7; bit >= 0 && !(m >> bit & 1); --bit) ++z;
    return z;
}

std::uint8_t LabChannel(double c)
{
    c = c > 0.00304 ? 1.055 * std::pow(c, 0.41667) - 0.055 : 12.92 * c;
    const double v = c * 255.0;
    return std::uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : int(v));
}

// CIE L*a*b* (L 0-255 for 0-100, a and b signed) to blue, green, red.
void LabToBgr(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint8_t* bgr)
{
    const double fy = (l / 2.55 + 16.0) / 116.0;
    const double x = std::pow(fy + a * 0.002, 3) * 0.95047;
    const double y = std::pow(fy, 3);
    const double z = std::pow(fy - b * 0.005, 3) * 1.0883;
    bgr[2] = LabChannel(3.240479 * x - 1.53715 * y - 0.498535 * z);
    bgr[1] = LabChannel(-0.969256 * x + 1.875992 * y + 0.041556 * z);
    bgr[0] = LabChannel(0.055648 * x - 0.204043 * y + 1.057311 * z);
}

// What a page's strips or tiles pay and what reading them costs. They pay with their bytes in the file, each
// counted once however many strips or tiles name it; JPEG streams with the bytes their entropy decoder reads
// only, so that a stream without them (no scan, or scans of restart markers alone), which libjpeg would make
// flat grey, is no picture: the first row such a strip or tile covers is kept. libtiff reads each strip or tile
// whole, as often as the page names it, and libjpeg decodes a JPEG stream's blocks each time.
struct PageData {
    std::uint64_t bytes = 0;
    std::uint64_t reads = 0;              // bytes libtiff reads, over every strip or tile of the page
    std::uint64_t largestRead = 0;        // the longest strip or tile, which libtiff holds whole
    std::uint32_t emptyRow = UINT32_MAX;  // JPEG: the first row of a strip or tile without scan data
    bool arithmetic = false;              // JPEG: a stream codes arithmetically
    std::uint64_t jpegMemory = 0;         // JPEG: what libjpeg holds for the largest stream
    std::uint64_t jpegBlocks = 0;         // JPEG: blocks libjpeg decodes, over every strip or tile and scan
    bool beyondBudget = false;            // walking the strips is more work than the budget allows
};

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return std::uint32_t((std::uint64_t(a) + b - 1) / b); }

// Steps of bookkeeping for a strip or tile besides its bytes: its fields, its range among the others, a call.
constexpr std::uint64_t kStepsPerStrip = 64;
// Steps of libjpeg's decoding of one block in one scan: its coefficients, and its samples once.
constexpr std::uint64_t kStepsPerBlock = 64;
// libjpeg keeps every block's coefficients of a stream of several scans (64 of 16 bits), and of any stream a few
// rows of samples of each component for its sampling and colour conversion.
constexpr std::uint64_t kCoefficientBytesPerBlock = 128;
constexpr std::uint64_t kSampleRowsKept = 64;
// JPEG streams are walked in pieces of this size, whatever their length.
constexpr std::uint64_t kWalkPieceBytes = std::uint64_t(64) << 10;

// What one JPEG stream holds, as libjpeg will read it.
struct JpegStream {
    bool picture = false;  // a frame whose every scan holds bytes the entropy decoder reads
    JpegStreamFacts facts;
};

bool HoldsPicture(const JpegStreamFacts& facts)
{
    return facts.frame && facts.scans > 0 && facts.codedBytes > 0 && !facts.emptyScan;
}

std::uint64_t JpegMemory(const JpegStreamFacts& facts)
{
    const std::uint64_t rows =
        SaturatingProduct(SaturatingProduct(facts.width, std::max(facts.components, 1)), kSampleRowsKept);
    if (!facts.progressive && facts.scans <= 1) return rows;
    return SaturatingSum(rows, SaturatingProduct(facts.blocks, kCoefficientBytesPerBlock));
}

// The blocks of a frame the page's tags describe: old-style JPEG builds its frame from them where the file holds
// none, luma in full and chroma subsampled as YCbCrSubsampling says.
std::uint64_t TaggedBlocks(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t samples,
                           std::uint16_t photometric)
{
    const std::uint64_t full = std::uint64_t(CeilDiv(width, 8)) * CeilDiv(height, 8);
    if (photometric != PHOTOMETRIC_YCBCR || samples != 3) return SaturatingProduct(full, samples);
    std::uint16_t h = 2, v = 2;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    const std::uint64_t chroma = std::uint64_t(CeilDiv(width, 8u * std::max<std::uint16_t>(h, 1))) *
                                 CeilDiv(height, 8u * std::max<std::uint16_t>(v, 1));
    return SaturatingSum(full, 2 * chroma);
}

// The page's strips or tiles lie `across` to a band of `bandRows` rows, band under band down its `height`.
// `compression` JPEG: each is a stream of its own, abbreviated where the page has shared tables; old-style JPEG:
// one stream, its headers from the interchange format the tags point at (or from the tags themselves), its scan
// data there or in the strips that follow, strip after strip.
PageData ReadPageData(TIFF* tif, CStream& file, std::uint64_t fileBytes, std::uint16_t compression,
                      std::uint32_t across, std::uint32_t bandRows, std::uint32_t height, CDecodeBudget& budget)
{
    PageData page;
    CDataBytes distinct;
    const bool jpeg = compression == COMPRESSION_JPEG;
    const bool oldJpeg = compression == COMPRESSION_OJPEG;
    const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    across = std::max<std::uint32_t>(across, 1);
    bandRows = std::max<std::uint32_t>(bandRows, 1);
    const std::uint32_t down = std::max<std::uint32_t>(CeilDiv(height, bandRows), 1);
    if (!budget.ChargeWork(SaturatingProduct(count, kStepsPerStrip))) {
        page.beyondBudget = true;
        return page;
    }
    auto firstRow = [&](std::uint32_t i) {
        const std::uint64_t band = (i % (std::uint64_t(across) * down)) / across;
        return std::uint32_t(std::min<std::uint64_t>(band * bandRows, UINT32_MAX));
    };
    // Walks `length` bytes from `offset` into `walker` through one buffer for every walk, the walk charged as work;
    // false when it does not fit.
    std::vector<std::uint8_t> piece;
    auto walk = [&](CJpegMarkerWalker& walker, std::uint64_t offset, std::uint64_t length) {
        if (!budget.AffordsWork(length)) return false;
        if (offset > std::uint64_t(INT32_MAX) || !file.Seek(std::int32_t(offset), SEEK_SET)) return true;
        piece.resize(std::size_t(std::min<std::uint64_t>(length, kWalkPieceBytes)));
        const std::uint64_t before = walker.Facts().bytesWalked;
        while (length > 0 && !walker.Ended()) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(length, piece.size()));
            const std::size_t got = file.Read(piece.data(), 1, want);
            walker.Feed(piece.data(), got);
            length -= got;
            if (got < want) break;
        }
        return budget.ChargeWork(walker.Facts().bytesWalked - before);
    };
    auto noteStream = [&](const JpegStreamFacts& facts) {
        page.arithmetic = page.arithmetic || facts.arithmetic;
        page.jpegMemory = std::max(page.jpegMemory, JpegMemory(facts));
    };

    // New-style streams may leave their tables to the page's shared ones, read before each stream.
    std::uint32_t tableBytes = 0;
    const std::uint8_t* tables = nullptr;
    if (jpeg && !TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tableBytes, &tables)) tables = nullptr;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, JpegStream>> seen;  // offset: bytes, stream

    // Old-style: the interchange format's stream, which the strips' data continue.
    std::unique_ptr<CJpegMarkerWalker> old;
    std::uint64_t interchangeBegin = 0, interchangeEnd = 0;
    std::uint64_t coded = 0;  // JPEG: bytes the entropy decoder reads, over the streams walked
    if (oldJpeg) {
        old = std::make_unique<CJpegMarkerWalker>();
        std::uint64_t at = 0, length = 0;
        if (TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &at) && at > 0 && at < fileBytes) {
            TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &length);
            if (length == 0 || length > fileBytes - at) length = fileBytes - at;
            if (!walk(*old, at, length)) {
                page.beyondBudget = true;
                return page;
            }
            interchangeBegin = at;
            interchangeEnd = at + old->Facts().bytesWalked;
            distinct.Add(interchangeBegin, interchangeEnd - interchangeBegin);
        }
        // Scan data whose headers the walk did not see are those libtiff makes from the tags.
        const JpegStreamFacts& facts = old->Facts();
        if (!old->Ended() && facts.scans == 0) {
            std::uint32_t width = 0;
            std::uint16_t samples = 1, photometric = 0, interval = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(tif, TIFFTAG_JPEGRESTARTINTERVAL, &interval);
            old->StartScanData(facts.frame ? facts.blocks : TaggedBlocks(tif, width, height, samples, photometric),
                               interval);
        }
        coded = old->Facts().codedBytes;
    }

    for (std::uint32_t i = 0; i < count; ++i) {
        int offsetError = 0, countError = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &offsetError);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &countError);
        if (offsetError || countError) break;
        const std::uint64_t held = offset < fileBytes ? std::min(bytes, fileBytes - offset) : 0;
        page.reads = SaturatingSum(page.reads, held);
        page.largestRead = std::max(page.largestRead, held);
        if (!jpeg && !oldJpeg) {
            distinct.Add(offset, held);
            continue;
        }
        if (held == 0) {
            page.emptyRow = std::min(page.emptyRow, firstRow(i));
            continue;
        }
        if (oldJpeg) {
            // Strips inside the interchange format's stream were walked with it.
            if (offset >= interchangeBegin && offset + held <= interchangeEnd) continue;
            const std::uint64_t before = old->Facts().codedBytes;
            if (!walk(*old, offset, held)) {
                page.beyondBudget = true;
                break;
            }
            distinct.Add(offset, held);
            coded = SaturatingSum(coded, old->Facts().codedBytes - before);
            if (old->Facts().codedBytes == before) page.emptyRow = std::min(page.emptyRow, firstRow(i));
            continue;
        }
        auto known = seen.find(offset);
        if (known == seen.end() || known->second.first != held) {
            CJpegMarkerWalker walker;
            if (tables && tableBytes > 0) walker.Feed(tables, tableBytes);
            if (!walk(walker, offset, held)) {
                page.beyondBudget = true;
                break;
            }
            JpegStream stream{HoldsPicture(walker.Facts()), walker.Facts()};
            noteStream(stream.facts);
            distinct.Add(offset, held);
            coded = SaturatingSum(coded, stream.facts.codedBytes);
            known = seen.insert_or_assign(offset, std::make_pair(held, stream)).first;
        }
        const JpegStream& stream = known->second.second;
        if (!stream.picture) page.emptyRow = std::min(page.emptyRow, firstRow(i));
        // libjpeg decodes the stream each time a strip or tile names it.
        page.jpegBlocks = SaturatingSum(page.jpegBlocks, stream.facts.blocksWalked);
    }
    if (oldJpeg) {
        const JpegStreamFacts& facts = old->Facts();
        noteStream(facts);
        page.jpegBlocks = facts.blocksWalked;
        if (facts.scans == 0 || facts.codedBytes == 0 || facts.emptyScan) page.emptyRow = 0;
    }
    page.bytes = distinct.Distinct(fileBytes);
    // A JPEG stream pays with its coded bytes, which the bytes holding them bound.
    if (jpeg || oldJpeg) page.bytes = std::min(page.bytes, coded);
    return page;
}

CodingScheme SchemeOf(std::uint16_t compression, bool arithmetic)
{
    switch (compression) {
    case COMPRESSION_NONE: return CodingScheme::kStored;
    case COMPRESSION_PACKBITS: return CodingScheme::kPackBits;
    case COMPRESSION_LZW: return CodingScheme::kLzw;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return CodingScheme::kDeflate;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return CodingScheme::kFax;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: return arithmetic ? CodingScheme::kJpegArithmetic : CodingScheme::kJpegHuffman;
    default: return CodingScheme::kOther;
    }
}

// Bytes of a picture's rows as CRaster stores them: `width` pixels of `depth` bits, each row a multiple of 4.
std::uint64_t StoredRows(std::uint64_t width, std::uint64_t height, std::uint64_t depth)
{
    return SaturatingProduct((SaturatingProduct(width, depth) + 31) / 32 * 4, height);
}

// What libtiff holds for a page besides its strips' fields and buffers: the handle, the directory's other
// fields, a codec's state (LZW's string table, zlib's window, libjpeg's tables and rows).
constexpr std::uint64_t kLibtiffStateBytes = std::uint64_t(4) << 20;

// The page's directory on a new handle over `file`: the rows per strip as the first reading set them.
TIFF* OpenPage(CStream* file, std::int32_t page, std::uint64_t maxAlloc, bool map, std::uint32_t rowsPerStrip,
               bool setRows)
{
    TiffHandle tif(OpenTiff(file, "r", maxAlloc, map));
    if (!tif || !TIFFSetDirectory(tif.get(), tdir_t(page))) return nullptr;
    if (setRows) TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    return tif.release();
}

}  // namespace

bool CRasterTIF::Decode(CStream* file)
{
    const char* error = DecodePage(file);
    if (error && *error) SetLastErrorText(error);
    if (error == nullptr || std::strcmp(error, kDimensionsReturned) == 0) return true;
    // A step that failed leaves no picture behind, not even the part already read.
    FreeImageData();
    return false;
}

const char* CRasterTIF::Oriented(std::uint16_t orientation)
{
    SetLastErrorText(nullptr);
    if (ApplyOrientation(orientation)) return nullptr;
    // The turn's own text when it gave one (its picture could not be created).
    return GetLastErrorText()[0] ? "" : "CRasterTIF can't allocate memory";
}

const char* CRasterTIF::DecodePage(CStream* file)
{
    const std::uint64_t fileBytes = file ? std::uint64_t(std::max<std::int64_t>(BytesToEnd(*file), 0)) : 0;
    // libtiff reads the header from where the stream stands.
    const std::int32_t start = file ? file->Tell() : 0;
    CDecodeBudget budget;
    // Until the page's data have paid, libtiff's directories are read within the allowance alone.
    TiffHandle tif(file ? OpenTiff(file, "r", budget.MemoryLimit(), false) : nullptr);
    if (!tif) return "Error encountered while opening TIFF file";
    m_info.frameCount = std::int32_t(TIFFNumberOfDirectories(tif.get()));
    if (m_info.frameNumber < 0 || m_info.frameNumber >= m_info.frameCount ||
        !TIFFSetDirectory(tif.get(), tdir_t(m_info.frameNumber)))
        return "Error: page not present in TIFF file";

    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t samples = 1, bits = 1, photometric = 0, orientation = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    if (!TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip)) rowsPerStrip = height;
    TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);

    if (bits == 0 || bits > 32 || samples == 0) return "Corrupted TIFF file!";
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(width);
        m_header.biHeight = std::int32_t(height);
        SetImageType(kFormatTiff);
        return kDimensionsReturned;
    }

    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    float resolution = 0;
    auto dpi = [unit](float value) { return TruncToInt(unit == RESUNIT_CENTIMETER ? value * 2.54 + 0.5 : value); };
    if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &resolution)) SetHorizontalDpi(dpi(resolution));
    if (TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &resolution)) SetVerticalDpi(dpi(resolution));
    if (TIFFGetField(tif.get(), TIFFTAG_XPOSITION, &resolution)) m_info.xOffset = TruncToInt(resolution);
    if (TIFFGetField(tif.get(), TIFFTAG_YPOSITION, &resolution)) m_info.yOffset = TruncToInt(resolution);
    m_info.backgroundIndex = -1;
    const bool setRows = rowsPerStrip == 0 || height < rowsPerStrip;
    if (setRows) {
        rowsPerStrip = height;
        TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    }

    // libtiff's RGBA reading premultiplies unassociated alpha, which would darken every translucent pixel
    // for good: such RGB files are read sample by sample.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    const bool straightAlpha = photometric == PHOTOMETRIC_RGB && samples == 4 && (bits == 8 || bits == 16) &&
                               TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) &&
                               extraCount == 1 && extraTypes && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    const bool rgbaRoad = (photometric == PHOTOMETRIC_RGB && !straightAlpha) || photometric == PHOTOMETRIC_SEPARATED ||
                          photometric == PHOTOMETRIC_YCBCR || photometric == PHOTOMETRIC_LOGL ||
                          photometric == PHOTOMETRIC_LOGLUV;
    std::uint32_t depth = 8;
    if (rgbaRoad || straightAlpha)
        depth = 24;
    else if (photometric <= PHOTOMETRIC_PALETTE && bits == 1)
        depth = 1;
    else if (photometric <= PHOTOMETRIC_PALETTE && bits == 4)
        depth = 4;
    else if (photometric == PHOTOMETRIC_PALETTE && bits > 8)
        depth = 24;
    const bool largePalette = !rgbaRoad && photometric == PHOTOMETRIC_PALETTE && bits > 8;

    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t lineSize = (std::uint64_t(samples) * bits * width + 7) / 8;
    const bool tiled = TIFFIsTiled(tif.get()) != 0;
    std::uint32_t tileWidth = 0, tileLength = 0;
    if (tiled) {
        TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0) return "Corrupted tiled TIFF file!";
    }
    const std::uint32_t strips = tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get());
    // libtiff holds an offset and a byte count of 64 bits for every strip or tile since it read the directory.
    if (!budget.ChargeMemory(SaturatingSum(kLibtiffStateBytes, SaturatingProduct(strips, 16))))
        return CRaster::kPictureBeyondDataText;

    // The page pays with its data: their bytes (each counted once; of JPEG only scan data) at the scheme's
    // greatest rate, samples narrower than a byte counted a byte each, as the picture holds them.
    const bool jpeg = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
    // Rows a strip buffer holds; libtiff's RGBA reading decodes whole tiles, this decoder only their rows
    // inside the picture.
    const std::uint32_t bandRows = tiled ? tileLength : rowsPerStrip;
    const PageData data = ReadPageData(tif.get(), *file, fileBytes, compression, tiled ? CeilDiv(width, tileWidth) : 1,
                                       bandRows, height, budget);
    if (data.beyondBudget) return "Corrupted TIFF file!";
    const std::uint64_t widening = bits < 8 ? (8u + bits - 1) / bits : 1;
    budget.PayDecoded(SaturatingProduct(
        SaturatingProduct(data.bytes, DecodedBytesPerCodedByte(SchemeOf(compression, data.arithmetic), lineSize)),
        widening));

    // Memory: everything the decode allocates, held against the budget before it is allocated. The picture as
    // it is stored (rows aligned to 4 bytes, samples widened to the picture's depth, the alpha plane, a turned
    // copy for a moment), the per-row table of 16-bit grey, each strip, tile or band buffer of the reading, and
    // libtiff's own: the strip or tile it reads whole, and on the RGBA road the strip or tile it decodes to.
    const bool reduce16 = bits == 16 && !largePalette;
    const bool shiftRows = reduce16 && !tiled && samples == 1;
    // Three or more samples off the RGBA road are CIE L*a*b*, made true colour.
    const std::uint32_t pictureDepth = !rgbaRoad && !straightAlpha && !largePalette && samples >= 3 ? 24 : depth;
    const bool alpha = samples == 4 || samples == 2;
    const std::uint64_t alphaBytes = alpha ? SaturatingProduct(width, height) : 0;
    const bool turns = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
    std::uint64_t memory = SaturatingSum(StoredRows(width, height, pictureDepth), alphaBytes);
    if (turns) memory = SaturatingSum(memory, SaturatingSum(StoredRows(height, width, pictureDepth), alphaBytes));
    if (shiftRows) memory = SaturatingSum(memory, SaturatingProduct(height, sizeof(int)));
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const std::uint64_t tileRowBytes = tiled ? std::uint64_t(TIFFTileRowSize64(tif.get())) : 0;
    const std::uint64_t bandBytes = SaturatingProduct(lineSize, std::min(bandRows, height));
    const std::uint64_t tileBytes =
        SaturatingProduct(tileRowBytes, rgbaRoad ? tileLength : std::min(tileLength, height));
    const std::uint64_t planeLine = (std::uint64_t(bits) * width + 7) / 8;
    // Of a tile only the rows inside the picture are decoded (tileBytes): a tile may reach far beyond a small
    // picture.
    const std::uint64_t stripBytes =
        std::max<std::uint64_t>(bandBytes, tiled ? 0 : std::uint64_t(TIFFStripSize64(tif.get())));
    // libjpeg's, where libtiff's JPEG codecs have it decode a stream.
    memory = SaturatingSum(memory, data.jpegMemory);
    std::uint64_t libtiffBuffers = data.largestRead;
    if (rgbaRoad) {
        // Ours holds a band of 32-bit pixels; libtiff's a strip, or a tile, of every plane.
        memory = SaturatingSum(memory, SaturatingProduct(std::uint64_t(width) * 4, std::min(bandRows, height)));
        libtiffBuffers =
            SaturatingSum(libtiffBuffers, tiled ? SaturatingProduct(tileBytes, separate ? samples : 1) : stripBytes);
    } else {
        memory = SaturatingSum(memory, SaturatingSum(stripBytes, tileBytes));
        memory = SaturatingSum(memory, SaturatingProduct(width, samples));
        if (separate) memory = SaturatingSum(memory, SaturatingProduct(planeLine, rowsPerStrip));
        if (largePalette)
            memory = SaturatingSum(memory, SaturatingProduct(std::uint64_t(1) << std::min<int>(bits, 32), 4));
    }
    // libtiff's RGBA reading of uncompressed tiles needs the file as a map: a file not in memory already is
    // read into it whole.
    const bool map = rgbaRoad && tiled && compression == COMPRESSION_NONE;
    const bool inMemory = dynamic_cast<CMemStream*>(file) != nullptr;
    const std::uint64_t copyBytes = map && !inMemory ? std::uint64_t(std::max(file->Size(), 0)) : 0;
    if (!budget.ChargeMemory(SaturatingSum(memory, copyBytes))) return CRaster::kPictureBeyondDataText;
    // libtiff may allocate at once what the budget has left, and the buffers of its own charged here.
    const std::uint64_t libtiffLimit = SaturatingSum(budget.MemoryLimit() - budget.MemorySpent(), libtiffBuffers);
    if (!budget.ChargeMemory(libtiffBuffers)) return CRaster::kPictureBeyondDataText;
    // A JPEG strip or tile without scan data is one that cannot be decoded: the page ends before it where the
    // rows read so far are kept, and fails where a strip that cannot be read fails it. Where no row comes
    // before it, the file holds none of the picture.
    if (jpeg && (data.bytes == 0 || data.emptyRow == 0)) return CRaster::kPictureBeyondDataText;
    const std::uint32_t endRow = std::min(height, data.emptyRow);
    if (endRow < height && (rgbaRoad || tiled)) return rgbaRoad ? "Corrupted TIFF file!" : "Corrupted tiled TIFF file!";

    // Work: libtiff reads every strip or tile whole, as often as the page names it (strips that share their
    // bytes are read again each time), and decodes it; the picture is written, and turned, once.
    const std::uint64_t decoded = rgbaRoad && tiled
                                      ? SaturatingProduct(SaturatingProduct(tileRowBytes, tileLength), strips)
                                      : SaturatingProduct(lineSize, height);
    std::uint64_t work = SaturatingSum(data.reads, SaturatingProduct(strips, kStepsPerStrip));
    work = SaturatingSum(work, SaturatingProduct(SaturatingSum(decoded, memory), 4));
    work = SaturatingSum(work, SaturatingProduct(data.jpegBlocks, kStepsPerBlock));
    if (!budget.ChargeWork(SaturatingSum(work, copyBytes))) return "Corrupted TIFF file!";

    // The page again on a handle whose single allocations stay within the budget, over a map where it needs one.
    tif.reset();
    std::vector<std::uint8_t> copy;
    std::unique_ptr<CMemStream> held;
    CStream* source = file;
    if (copyBytes > 0) {
        try {
            copy.resize(std::size_t(copyBytes));
        } catch (const std::bad_alloc&) {
            return "CRasterTIF can't allocate memory";
        }
        if (!file->Seek(0, SEEK_SET) || file->Read(copy.data(), 1, copy.size()) != copy.size())
            return "Corrupted TIFF file!";
        held = std::make_unique<CMemStream>(copy.data(), std::int32_t(copy.size()));
        source = held.get();
    }
    if (!source->Seek(source == file ? start : 0, SEEK_SET)) return "Corrupted TIFF file!";
    tif.reset(OpenPage(source, m_info.frameNumber, libtiffLimit, map, rowsPerStrip, setRows));
    std::uint32_t againWidth = 0, againHeight = 0;
    std::uint16_t againCompression = COMPRESSION_NONE;
    if (tif) {
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &againWidth);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &againHeight);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &againCompression);
    }
    // A file that changed under the decode is not the one charged for.
    if (!tif || againWidth != width || againHeight != height || againCompression != compression ||
        (tiled ? TIFFNumberOfTiles(tif.get()) : TIFFNumberOfStrips(tif.get())) != strips)
        return "Corrupted TIFF file!";

    if (m_info.stopFlag > 0) return "Cancelled";
    if (!Create(width, height, depth, kFormatTiff)) return "CRasterTIF can't create image";
    if ((samples == 4 || (samples == 2 && bits == 8)) && !CreateAlpha()) return "CRasterTIF can't allocate memory";
    SetCodecOption(compression, kFormatTiff);

    if (rgbaRoad) {
        // Read a strip or a row of tiles at a time: the 32-bit buffer holds one band, not the picture.
        std::vector<std::uint32_t> raster;
        try {
            raster.resize(std::size_t(width) * std::min(bandRows, height));
        } catch (const std::bad_alloc&) {
            return "No space for raster buffer";
        }
        // The rows as the file stores them (its own orientation requested, so libtiff turns nothing);
        // the orientation is applied below, the same way for every kind of file.
        char message[1024] = {};
        TIFFRGBAImage rgba;
        if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&rgba, tif.get(), 1, message))
            return "Corrupted TIFF file!";
        rgba.req_orientation = orientation >= 1 && orientation <= 8 ? orientation : ORIENTATION_TOPLEFT;
        const bool withAlpha = samples == 4;
        for (std::uint32_t s = 0; s < height; s += bandRows) {
            const std::uint32_t n = std::min(bandRows, height - s);
            rgba.row_offset = std::int32_t(s);
            rgba.col_offset = 0;
            if (m_info.stopFlag > 0 || !TIFFRGBAImageGet(&rgba, raster.data(), width, n)) {
                TIFFRGBAImageEnd(&rgba);
                return m_info.stopFlag > 0 ? "Cancelled" : "Corrupted TIFF file!";
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                if (m_info.stopFlag > 0) {
                    TIFFRGBAImageEnd(&rgba);
                    return "Cancelled";
                }
                const std::uint32_t* in = raster.data() + std::size_t(i) * width;
                const std::uint32_t stored = height - 1 - (s + i);
                std::uint8_t* out = GetRowPointer(stored);
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint32_t p = in[x];
                    out[3 * x] = std::uint8_t(TIFFGetB(p));
                    out[3 * x + 1] = std::uint8_t(TIFFGetG(p));
                    out[3 * x + 2] = std::uint8_t(TIFFGetR(p));
                }
                // Apart from the colours, so that the loop over every pixel of every file tests nothing.
                if (withAlpha)
                    for (std::uint32_t x = 0; x < width; ++x)
                        SetAlpha(std::int32_t(x), std::int32_t(stored), std::uint8_t(TIFFGetA(in[x])));
            }
        }
        TIFFRGBAImageEnd(&rgba);
        return Oriented(orientation);
    }

    // Palette.
    std::vector<RasterQuad> large;
    const std::uint32_t k = std::min<std::uint32_t>(bits, 8);
    if (largePalette && bits > 24) return "Too big palette to handle";
    try {
        large.resize(largePalette ? std::size_t(1) << bits : 0);
    } catch (const std::bad_alloc&) {
        return "Unable to allocate TIFF palette";
    }
    RasterQuad palette[256] = {};
    const std::uint32_t levels = 1u << k;
    if (photometric <= PHOTOMETRIC_MINISBLACK && bits == 1) {
        palette[photometric == PHOTOMETRIC_MINISWHITE ? 0 : 1] = MakeQuad(255, 255, 255);
    } else if (photometric <= PHOTOMETRIC_MINISBLACK) {
        for (std::uint32_t i = 0; i < levels; ++i) {
            std::uint32_t v = i * (255 / (levels - 1));
            if (photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
            palette[i] = MakeQuad(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v));
        }
    } else if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue) && red && green && blue) {
            // libtiff's colour map holds 2^bits entries per channel.
            const std::size_t entries = std::size_t(1) << std::min<std::uint32_t>(bits, 24);
            bool wide = largePalette;
            for (std::size_t i = 0; i < std::min<std::size_t>(entries, levels) && !wide; ++i)
                wide = red[i] > 255 || green[i] > 255 || blue[i] > 255;
            auto channel = [wide](std::uint16_t v) { return std::uint8_t(wide ? v * 255u / 65535u : v & 0xFF); };
            for (std::size_t i = 0; i < (largePalette ? entries : std::min<std::size_t>(entries, levels)); ++i) {
                const RasterQuad q = MakeQuad(channel(blue[i]), channel(green[i]), channel(red[i]));
                if (largePalette)
                    large[i] = q;
                else
                    palette[i] = q;
            }
        }
    }
    if (!largePalette && IsIndexed()) SetPaletteEntries(palette, std::min(levels, GetPaletteEntryCount()));

    // Buffers.
    if (tiled) rowsPerStrip = tileLength;
    // Samples in planes of their own are read plane by plane and put side by side.
    if (separate && (tiled || bits % 8 != 0)) return "Corrupted TIFF file!";
    if (lineSize == 0 || lineSize > (std::uint64_t(1) << 40) / rowsPerStrip) return "CRasterTIF can't allocate memory";
    std::vector<std::uint8_t> strip, tile, samples8, plane;
    std::vector<int> rowShift;
    try {
        strip.resize(std::size_t(stripBytes));
        tile.resize(std::size_t(tileBytes));
        samples8.resize(std::size_t(width) * samples);
        plane.resize(separate ? std::size_t(planeLine * rowsPerStrip) : 0);
        rowShift.assign(shiftRows ? height : 0, 8);
    } catch (const std::bad_alloc&) {
        return "CRasterTIF can't allocate memory";
    }
    bool lab = false;
    const std::uint32_t sampleCount = width * std::uint32_t(samples);

    for (std::uint32_t s = 0; s < endRow; s += rowsPerStrip) {
        if (m_info.stopFlag > 0) return "Cancelled";
        const std::uint32_t n = std::min(rowsPerStrip, height - s);
        if (tiled) {
            for (std::uint32_t x = 0; x < width; x += tileWidth) {
                if (TIFFReadEncodedTile(tif.get(), TIFFComputeTile(tif.get(), x, s, 0, 0), tile.data(),
                                        tmsize_t(tileRowBytes * std::min(tileLength, n))) < 0)
                    return "Corrupted tiled TIFF file!";
                const std::uint64_t at = std::uint64_t(x) * samples * bits / 8;
                if (at >= lineSize) break;
                const std::uint64_t bytes = std::min(tileRowBytes, lineSize - at);
                for (std::uint32_t i = 0; i < n && i < tileLength; ++i)
                    std::memcpy(strip.data() + i * lineSize + at, tile.data() + i * tileRowBytes, std::size_t(bytes));
            }
        } else if (separate) {
            bool read = true;
            const std::size_t sampleBytes = bits / 8;
            for (std::uint16_t p = 0; p < samples && read; ++p) {
                read = TIFFReadEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), s, p), plane.data(),
                                            tmsize_t(n * planeLine)) != -1;
                for (std::uint32_t i = 0; read && i < n; ++i)
                    for (std::uint32_t x = 0; x < width; ++x)
                        std::memcpy(strip.data() + i * lineSize + (std::size_t(x) * samples + p) * sampleBytes,
                                    plane.data() + i * planeLine + std::size_t(x) * sampleBytes, sampleBytes);
            }
            if (!read) break;  // the page ends here; the rows read so far stay
        } else if (TIFFReadEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), s, 0), strip.data(),
                                        tmsize_t(n * lineSize)) == -1) {
            break;  // the page ends here; the rows read so far stay
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* in = strip.data() + i * lineSize;
            const std::uint32_t stored = height - 1 - (s + i);
            std::uint8_t* out = GetRowPointer(stored);
            if (largePalette) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const RasterQuad q = large[SampleAt(in, std::uint64_t(x) * samples, bits)];
                    out[3 * x] = QuadBlue(q);
                    out[3 * x + 1] = QuadGreen(q);
                    out[3 * x + 2] = QuadRed(q);
                }
                continue;
            }
            if (samples == 1 && bits == GetBitsPerPixel()) {
                std::memcpy(out, in, std::size_t(std::min<std::uint64_t>(lineSize, GetRowStride())));
                continue;
            }
            // Every sample as one byte.
            if (shiftRows) {
                std::uint8_t m = 0;
                for (std::uint32_t j = 0; j < sampleCount; ++j) m = std::max(m, std::uint8_t(SampleAt(in, j, 16) >> 8));
                const int z = LeadingZeros(m);
                rowShift[s + i] = z;
                for (std::uint32_t j = 0; j < sampleCount; ++j)
                    samples8[j] = std::uint8_t(SampleAt(in, j, 16) >> (8 - z));
            } else {
                for (std::uint32_t j = 0; j < sampleCount; ++j) samples8[j] = SampleByte(SampleAt(in, j, bits), bits);
            }
            if (samples == 1) {
                std::memcpy(out, samples8.data(), std::min<std::size_t>(width, GetRowStride()));
            } else if (samples == 2) {
                if (!HasAlpha() && !CreateAlpha()) return "CRasterTIF can't allocate memory";
                for (std::uint32_t x = 0; x < width; ++x) {
                    SetPixelIndexFast(std::int32_t(x), std::int32_t(stored), samples8[2 * x]);
                    SetAlpha(std::int32_t(x), std::int32_t(stored), samples8[2 * x + 1]);
                }
            } else if (straightAlpha) {
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint8_t* p = samples8.data() + std::size_t(x) * 4;
                    out[3 * x] = p[2];
                    out[3 * x + 1] = p[1];
                    out[3 * x + 2] = p[0];
                    SetAlpha(std::int32_t(x), std::int32_t(stored), p[3]);
                }
            } else {
                if (!lab) {
                    // Three or more samples that are not RGB: CIE L*a*b*, shown as true colour.
                    lab = true;
                    if (!Create(width, height, 24, kFormatTiff)) return "CRasterTIF can't create image";
                    if (samples == 4 && !CreateAlpha()) return "CRasterTIF can't allocate memory";
                    out = GetRowPointer(stored);
                }
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint8_t* p = samples8.data() + std::size_t(x) * samples;
                    LabToBgr(p[0], std::int8_t(p[1]), std::int8_t(p[2]), out + 3 * x);
                    if (samples == 4) SetAlpha(std::int32_t(x), std::int32_t(stored), p[3]);
                }
            }
        }
    }
    if (shiftRows) {
        const int smallest = *std::min_element(rowShift.begin(), rowShift.end());
        for (std::uint32_t r = 0; r < height; ++r) {
            const int by = rowShift[r] - smallest;
            if (by <= 0) continue;
            std::uint8_t* row = GetRowPointer(height - 1 - r);
            for (std::uint32_t x = 0; x < width; ++x) row[x] = std::uint8_t(row[x] >> by);
        }
    }
    return Oriented(orientation);
}

bool CRasterTIF::ApplyOrientation(std::uint16_t orientation)
{
    // 6 keeps the picture's right side in its first row and 8 its left side: they turn clockwise and
    // counter-clockwise, as TIFF defines them.
    switch (orientation) {
    case ORIENTATION_TOPRIGHT: return MirrorColumns();
    case ORIENTATION_BOTRIGHT: return FlipRows() && MirrorColumns();
    case ORIENTATION_BOTLEFT: return FlipRows();
    case ORIENTATION_LEFTTOP: return TurnClockwise() && MirrorColumns();
    case ORIENTATION_RIGHTTOP: return TurnClockwise();
    case ORIENTATION_RIGHTBOT: return TurnCounterClockwise() && MirrorColumns();
    case ORIENTATION_LEFTBOT: return TurnCounterClockwise();
    default: return true;
    }
}

bool DecodeTiff(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterTIF>(image, file); }

// ---------------------------------------------------------------------------------------------- dispatch

bool EncodeTiff(CRaster& image, CStream& file, bool append) { return EncodeWithCodec<CRasterTIF>(image, file, append); }

const CodecRow kTiffCodecRow = {
    kFormatTiff, kFormatTiff, "tif;tiff",
    // Classic and BigTIFF headers in either byte order.
    [](const std::uint8_t* head, std::size_t size) {
        return StartsWith(head, size, "II*\0", 4) || StartsWith(head, size, "MM\0*", 4) ||
               StartsWith(head, size, "II+\0", 4) || StartsWith(head, size, "MM\0+", 4);
    },
    IgnoringId<DecodeTiff>, [](CRaster& image, CStream& file, ImageFormatId) { return EncodeTiff(image, file, false); },
    true};
