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
    // No single buffer of libtiff's own beyond what a decode may spend before its data have paid for anything: a
    // header cannot make it set aside gigabytes for a strip or tile the file does not hold.
    return OpenTiff(file, mode, std::strchr(mode, 'r') ? CDecodeBudget().MemoryLimit() : 0, false);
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

// CIE L*a*b* (L 0-255 for 0-100, a and b signed) to blue, green, red, a page at a time: the cubes of every L with
// every a (and b) in tables, and each channel's value found among the 255 places where LabChannel steps up, in
// the same bytes as the powers of every pixel would give, at a few nanoseconds a pixel instead of a hundred.
class CLabToBgr {
public:
    CLabToBgr() : m_x(65536), m_z(65536)
    {
        for (int l = 0; l < 256; ++l) {
            const double fy = (l / 2.55 + 16.0) / 116.0;
            m_y[l] = std::pow(fy, 3);
            for (int a = -128; a < 128; ++a) {
                m_x[std::size_t(l) << 8 | std::uint8_t(a)] = std::pow(fy + a * 0.002, 3) * 0.95047;
                m_z[std::size_t(l) << 8 | std::uint8_t(a)] = std::pow(fy - a * 0.005, 3) * 1.0883;
            }
        }
        // LabChannel never steps down: the least c that makes each value, by halving the doubles between 0 and
        // 16 (whose bits order as they do).
        for (int k = 1; k < 256; ++k) {
            std::uint64_t low = 0, high = 0;
            const double top = 16.0;
            std::memcpy(&high, &top, sizeof high);
            while (high - low > 1) {
                const std::uint64_t middle = low + (high - low) / 2;
                double c = 0;
                std::memcpy(&c, &middle, sizeof c);
                (LabChannel(c) >= k ? high : low) = middle;
            }
            std::memcpy(&m_steps[k], &high, sizeof high);
        }
        for (int i = 0; i <= kBuckets; ++i)
            m_bucket[i] =
                std::uint8_t(std::upper_bound(m_steps + 1, m_steps + 256, double(i) / kBuckets) - (m_steps + 1));
    }

    void Convert(std::uint8_t l, std::int8_t a, std::int8_t b, std::uint8_t* bgr) const
    {
        const double x = m_x[std::size_t(l) << 8 | std::uint8_t(a)];
        const double y = m_y[l];
        const double z = m_z[std::size_t(l) << 8 | std::uint8_t(b)];
        bgr[2] = Channel(3.240479 * x - 1.53715 * y - 0.498535 * z);
        bgr[1] = Channel(-0.969256 * x + 1.875992 * y + 0.041556 * z);
        bgr[0] = Channel(0.055648 * x - 0.204043 * y + 1.057311 * z);
    }

private:
    // A bucket of c (1 / kBuckets wide) holds at most one step of LabChannel.
    static constexpr int kBuckets = 4096;

    std::uint8_t Channel(double c) const
    {
        if (!(c >= m_steps[1])) return 0;
        if (c >= m_steps[255]) return 255;
        int k = m_bucket[std::min(int(c * kBuckets), kBuckets)];
        while (m_steps[k + 1] <= c) ++k;
        return std::uint8_t(k);
    }

    std::vector<double> m_x, m_z;  // by L << 8 | a (b)
    double m_y[256] = {};
    double m_steps[256] = {};  // m_steps[k]: the least c that LabChannel makes k or more
    std::uint8_t m_bucket[kBuckets + 1] = {};
};

// What a page's strips or tiles may pay with and what reading them costs. A strip pays, once it has been
// decoded, with the coded bytes that are its own: bytes that several strips or tiles name count for the first of
// them in the file only, and of a JPEG stream only the bytes its entropy decoder reads, so that a stream without
// them (no scan, or scans of restart markers alone), which libjpeg would make flat grey, is no picture: the first
// row such a strip or tile covers is kept. libtiff reads each strip or tile whole, as often as the page names it,
// and libjpeg decodes a JPEG stream's blocks each time.
struct PageData {
    std::vector<std::uint32_t> credit;  // by the strip's or tile's number: the coded bytes it pays with once decoded
    std::vector<std::uint64_t> decodeSteps;  // JPEG, by number: libjpeg's work decoding its stream, charged before
    std::uint64_t coded = 0;                 // the strips' credits added up
    std::uint64_t reads = 0;                 // bytes libtiff reads, over every strip or tile of the page
    std::uint64_t largestRead = 0;           // the longest strip or tile, which libtiff holds whole
    std::uint32_t emptyRow = UINT32_MAX;     // JPEG: the first row of a strip or tile without scan data
    bool arithmetic = false;                 // JPEG: a stream codes arithmetically
    std::uint64_t jpegMemory = 0;            // JPEG: what libjpeg holds for the largest stream
    std::uint64_t jpegSteps = 0;             // JPEG: the strips' decode steps added up
    const char* refusal = nullptr;           // the walk or its bookkeeping does not fit the budget
};

std::uint32_t CeilDiv(std::uint32_t a, std::uint32_t b) { return std::uint32_t((std::uint64_t(a) + b - 1) / b); }

// Steps of bookkeeping for a strip or tile besides its bytes: libtiff reading its offset and byte count with the
// directory, its range sorted among the others, a call, a decoder set up and torn down.
constexpr std::uint64_t kStepsPerStrip = 128;
// Steps of walking a JPEG stream besides its bytes: the walk set up, the file sought and read.
constexpr std::uint64_t kStepsPerWalk = 1024;
// Steps of libtiff's JPEG codec setting libjpeg up for a strip or tile and ending it, besides decoding its stream: its
// tables read again, its buffers made, 5 to 7 microseconds on strips of 8 rows.
constexpr std::uint64_t kStepsPerJpegSetUp = 4096;
// Bytes of that bookkeeping: the strip's credit, its range while the ranges of strips out of order are sorted, and
// of JPEG its decode steps.
constexpr std::uint64_t kBytesPerStrip = 5 * sizeof(std::uint32_t);
constexpr std::uint64_t kBytesPerJpegStrip = kBytesPerStrip + sizeof(std::uint64_t);
// Bytes of a JPEG stream's entry among those walked, by its offset.
constexpr std::uint64_t kBytesPerStream = 96;
// libjpeg keeps every block's coefficients of a stream of several scans (64 of 16 bits), and of any stream a few
// rows of samples of each component for its sampling and colour conversion.
constexpr std::uint64_t kCoefficientBytesPerBlock = 128;
constexpr std::uint64_t kSampleRowsKept = 64;
// JPEG streams are walked in pieces of this size, whatever their length.
constexpr std::uint64_t kWalkPieceBytes = std::uint64_t(64) << 10;

// What one JPEG stream holds, as libjpeg will read it.
struct JpegStream {
    std::uint64_t held = 0;         // the strip's bytes it was walked over
    std::uint64_t coded = 0;        // bytes its entropy decoder reads
    std::uint64_t decodeSteps = 0;  // libjpeg's work decoding it
    bool picture = false;           // a frame whose every scan holds bytes the entropy decoder reads
};

bool HoldsPicture(const JpegStreamFacts& facts)
{
    // libjpeg goes on past a scan that breaks the progression, decoding what follows at a cost no walk bounds;
    // the JPEG decoder refuses such a stream, and here it is a strip that cannot be decoded.
    return facts.frame && facts.scans > 0 && facts.codedBytes > 0 && !facts.emptyScan && !facts.brokenProgression;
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

// A page's shared JPEG tables as the walk of each stream needs them, made once a page: a start of image, the last
// restart interval, and the first segment of any other kind the walk may stop at, without the fill bytes and the
// segments it passes over (Huffman and quantisation tables, application data, comments), which could otherwise be
// walked again for every strip. `bogus`: tables libjpeg does not take as tables alone (no start of image, or a
// frame or a scan among them), which libtiff refuses for every stream of the page.
struct JpegTables {
    std::vector<std::uint8_t> bytes;
    bool bogus = false;
};

JpegTables CondenseTables(const std::uint8_t* tables, std::uint32_t size)
{
    JpegTables out;
    if (size < 2 || tables[0] != 0xFF || tables[1] != 0xD8) {
        out.bogus = true;
        return out;
    }
    std::uint8_t restart[6] = {};
    bool hasRestart = false;
    std::vector<std::uint8_t> other;
    std::size_t i = 2;
    while (i < size) {
        if (tables[i] != 0xFF) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < size && tables[j] == 0xFF) ++j;
        if (j >= size) break;
        const std::uint8_t code = tables[j];
        if (code == 0xD9) break;
        if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            i = j + 1;
            continue;
        }
        if (code == 0xD8 || code == 0xDA ||
            (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC)) {
            out.bogus = true;
            return out;
        }
        if (j + 2 >= size) break;
        const std::size_t length = std::size_t(tables[j + 1]) << 8 | tables[j + 2];
        const std::size_t end = std::min<std::size_t>(j + 1 + length, size);
        const bool passedOver =
            code == 0xC4 || code == 0xCC || code == 0xDB || code == 0xFE || (code >= 0xE0 && code <= 0xEF);
        if (code == 0xDD && end - j == 5) {
            std::copy(tables + j - 1, tables + end, restart);
            hasRestart = true;
        } else if (!passedOver && other.empty()) {
            other.assign(tables + j - 1, tables + end);
        }
        i = std::max(end, j + 1);
    }
    out.bytes = {0xFF, 0xD8};
    if (hasRestart) out.bytes.insert(out.bytes.end(), restart, restart + 6);
    out.bytes.insert(out.bytes.end(), other.begin(), other.end());
    out.bytes.insert(out.bytes.end(), {0xFF, 0xD9});
    return out;
}

// The page's strips or tiles lie `across` to a band of `bandRows` rows, band under band down its `height`.
// `compression` JPEG: each is a stream of its own, abbreviated where the page has shared tables; old-style JPEG:
// one stream, its headers from the interchange format the tags point at (or from the tags themselves), its scan
// data there or in the strips that follow, strip after strip. The walk, the bookkeeping and its memory are charged
// to `budget`.
PageData ReadPageData(TIFF* tif, CStream& file, std::uint64_t fileBytes, std::uint16_t compression,
                      std::uint32_t across, std::uint32_t bandRows, std::uint32_t height, CDecodeBudget& budget)
{
    PageData page;
    const bool jpeg = compression == COMPRESSION_JPEG;
    const bool oldJpeg = compression == COMPRESSION_OJPEG;
    const std::uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    across = std::max<std::uint32_t>(across, 1);
    bandRows = std::max<std::uint32_t>(bandRows, 1);
    const std::uint32_t down = std::max<std::uint32_t>(CeilDiv(height, bandRows), 1);
    std::uint32_t width = 0, stripWidth = 0;
    std::uint16_t samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_TILEWIDTH, &stripWidth)) stripWidth = width;
    // libjpeg puts out a strip or tile whole, every component of it as libtiff asks for them.
    const std::uint64_t stripSamples =
        SaturatingProduct(SaturatingProduct(stripWidth, bandRows), planar == PLANARCONFIG_SEPARATE ? 1 : samples);
    const std::uint64_t bookkeeping = SaturatingProduct(count, jpeg      ? kBytesPerJpegStrip + kBytesPerStream
                                                               : oldJpeg ? kBytesPerJpegStrip
                                                                         : kBytesPerStrip);
    if (!budget.ChargeMemory(bookkeeping)) {
        page.refusal = CRaster::kPictureBeyondDataText;
        return page;
    }
    page.credit.resize(count);
    page.decodeSteps.resize(jpeg || oldJpeg ? count : 0);
    auto firstRow = [&](std::uint32_t i) {
        const std::uint64_t band = (i % (std::uint64_t(across) * down)) / across;
        return std::uint32_t(std::min<std::uint64_t>(band * bandRows, UINT32_MAX));
    };
    // Walks `length` bytes from `offset` into `walker` through one buffer for every walk, the walk charged as work;
    // false when it does not fit.
    std::vector<std::uint8_t> piece;
    auto walk = [&](CJpegMarkerWalker& walker, std::uint64_t offset, std::uint64_t length) {
        if (!budget.ChargeWork(kStepsPerWalk) || !budget.AffordsWork(length)) return false;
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
    JpegTables tables;
    std::uint32_t tableBytes = 0;
    const std::uint8_t* tableData = nullptr;
    if (jpeg && TIFFGetField(tif, TIFFTAG_JPEGTABLES, &tableBytes, &tableData) && tableData && tableBytes > 0) {
        if (!budget.ChargeWork(tableBytes)) {
            page.refusal = "Corrupted TIFF file!";
            return page;
        }
        tables = CondenseTables(tableData, tableBytes);
    }
    std::unordered_map<std::uint64_t, JpegStream> seen;  // by offset

    // Old-style: the interchange format's stream, which the strips' data continue.
    std::unique_ptr<CJpegMarkerWalker> old;
    std::uint64_t interchangeBegin = 0, interchangeEnd = 0;
    if (oldJpeg) {
        old = std::make_unique<CJpegMarkerWalker>();
        std::uint64_t at = 0, length = 0;
        if (TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &at) && at > 0 && at < fileBytes) {
            TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &length);
            if (length == 0 || length > fileBytes - at) length = fileBytes - at;
            if (!walk(*old, at, length)) {
                page.refusal = "Corrupted TIFF file!";
                return page;
            }
            interchangeBegin = at;
            interchangeEnd = at + old->Facts().bytesWalked;
        }
        // Scan data whose headers the walk did not see are those libtiff makes from the tags.
        const JpegStreamFacts& facts = old->Facts();
        if (!old->Ended() && facts.scans == 0) {
            std::uint16_t interval = 0;
            TIFFGetField(tif, TIFFTAG_JPEGRESTARTINTERVAL, &interval);
            old->StartScanData(facts.frame ? facts.blocks : TaggedBlocks(tif, width, height, samples, photometric),
                               interval);
        }
    }

    bool inOrder = true;  // the strips' offsets never go back
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        int offsetError = 0, countError = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &offsetError);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &countError);
        if (offsetError || countError) break;
        const std::uint64_t held = offset < fileBytes ? std::min(bytes, fileBytes - offset) : 0;
        page.reads = SaturatingSum(page.reads, held);
        page.largestRead = std::max(page.largestRead, held);
        page.credit[i] = std::uint32_t(std::min<std::uint64_t>(held, UINT32_MAX));
        if (held > 0) {
            inOrder = inOrder && offset >= last;
            last = offset;
        }
        if (!jpeg && !oldJpeg) continue;
        if (held == 0) {
            page.emptyRow = std::min(page.emptyRow, firstRow(i));
            continue;
        }
        if (oldJpeg) {
            // Strips inside the interchange format's stream were walked with it.
            if (offset >= interchangeBegin && offset + held <= interchangeEnd) continue;
            const std::uint64_t before = old->Facts().codedBytes;
            if (!walk(*old, offset, held)) {
                page.refusal = "Corrupted TIFF file!";
                return page;
            }
            if (old->Facts().codedBytes == before) page.emptyRow = std::min(page.emptyRow, firstRow(i));
            continue;
        }
        auto known = seen.find(offset);
        if (known == seen.end() || known->second.held != held) {
            CJpegMarkerWalker walker;
            if (!tables.bytes.empty()) walker.Feed(tables.bytes.data(), tables.bytes.size());
            if (!walk(walker, offset, held)) {
                page.refusal = "Corrupted TIFF file!";
                return page;
            }
            const JpegStreamFacts& facts = walker.Facts();
            noteStream(facts);
            known =
                seen.insert_or_assign(offset, JpegStream{held, facts.codedBytes, JpegDecodeSteps(facts, stripSamples),
                                                         HoldsPicture(facts) && !tables.bogus})
                    .first;
        }
        const JpegStream& stream = known->second;
        if (!stream.picture) page.emptyRow = std::min(page.emptyRow, firstRow(i));
        page.credit[i] = std::uint32_t(std::min<std::uint64_t>(page.credit[i], stream.coded));
        // libjpeg decodes the stream each time a strip or tile names it, set up anew for it.
        page.decodeSteps[i] = SaturatingSum(stream.decodeSteps, kStepsPerJpegSetUp);
        page.jpegSteps = SaturatingSum(page.jpegSteps, page.decodeSteps[i]);
    }
    // Each byte pays for the first strip that holds it, in the order of the file: strips in that order already are
    // walked as they come, others sorted first.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges;  // offset, strip
    if (!inOrder) ranges.reserve(count);
    for (std::uint32_t i = 0; i < count && !inOrder; ++i)
        if (page.credit[i] > 0) ranges.emplace_back(TIFFGetStrileOffset(tif, i), i);
    std::sort(ranges.begin(), ranges.end());
    std::uint64_t reach = 0;
    auto own = [&](std::uint64_t offset, std::uint32_t i) {
        // The bytes of the strip's range, not of its stream's coded bytes alone.
        const std::uint64_t held = std::min(TIFFGetStrileByteCount(tif, i), fileBytes - std::min(offset, fileBytes));
        const std::uint64_t end = offset + held;
        const std::uint64_t from = std::max(offset, reach);
        page.credit[i] = std::uint32_t(std::min<std::uint64_t>(page.credit[i], end > from ? end - from : 0));
        reach = std::max(reach, end);
    };
    for (std::uint32_t i = 0; i < count && inOrder; ++i)
        if (page.credit[i] > 0) own(TIFFGetStrileOffset(tif, i), i);
    for (const auto& [offset, i] : ranges) own(offset, i);
    if (oldJpeg) {
        // One stream over every strip: its entropy-coded bytes, given to the strips in their order.
        const JpegStreamFacts& facts = old->Facts();
        noteStream(facts);
        std::uint64_t left = facts.codedBytes;
        for (std::uint32_t& credit : page.credit) {
            credit = std::uint32_t(std::min<std::uint64_t>(credit, left));
            left -= credit;
        }
        page.jpegSteps = JpegDecodeSteps(facts, SaturatingProduct(SaturatingProduct(width, height), samples));
        if (!page.decodeSteps.empty()) page.decodeSteps[0] = page.jpegSteps;
        if (facts.scans == 0 || facts.codedBytes == 0 || facts.emptyScan || facts.brokenProgression) page.emptyRow = 0;
    }
    for (const std::uint32_t credit : page.credit) page.coded = SaturatingSum(page.coded, credit);
    budget.ReleaseMemory(SaturatingProduct(count, 4 * sizeof(std::uint32_t)));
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

// Rows libtiff's fax decoders have filled on this thread. A Group 3, Group 4 or modified Huffman strip whose codes
// end early succeeds once it has decoded a row, and leaves the rows after those filled as its buffer held them:
// only the rows filled are decoded data.
using FaxFill = void (*)(unsigned char* row, std::uint32_t* runs, std::uint32_t* runsEnd, std::uint32_t width);
thread_local std::uint64_t t_faxRowsFilled = 0;
thread_local FaxFill t_faxFill = nullptr;  // libtiff's own, which fills the row

void CountFaxRow(unsigned char* row, std::uint32_t* runs, std::uint32_t* runsEnd, std::uint32_t width)
{
    ++t_faxRowsFilled;
    t_faxFill(row, runs, runsEnd, width);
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

// Blocks set aside zeroed: pages of one that nothing writes cost nothing, so that beyond the allowance a picture
// or a buffer costs only the rows the data decode into it.
struct FreeBlock {
    void operator()(void* block) const { std::free(block); }
};
template <typename T>
using ZeroedBlock = std::unique_ptr<T[], FreeBlock>;

template <typename T>
ZeroedBlock<T> Zeroed(std::uint64_t count)
{
    if (count > SIZE_MAX / sizeof(T)) return nullptr;
    return ZeroedBlock<T>(static_cast<T*>(std::calloc(std::max<std::size_t>(std::size_t(count), 1), sizeof(T))));
}

// Steps of our own loops (measured in the release build, a step about a nanosecond): a pixel of libtiff's RGBA
// reading put and copied as blue, green, red; a sample made a byte; a pixel of a large palette looked up; a pixel
// of CIE L*a*b* made RGB through its tables; a byte of a row copied as it is; a byte of the
// picture written for the first time (its zeroed page met); a pixel of 16-bit grey shifted to its row's scale.
constexpr std::uint64_t kStepsPerRgbaPixel = 2;
constexpr std::uint64_t kStepsPerSample = 5;
constexpr std::uint64_t kStepsPerPalettePixel = 4;
constexpr std::uint64_t kStepsPerLabPixel = 8;
// Steps of CIE L*a*b*'s tables, made once a page: 150000 powers.
constexpr std::uint64_t kStepsOfLabTables = 6000000;
constexpr std::uint64_t kStepsPerShift = 1;
// libtiff's Group 3 and Group 4 decoding beyond its codes (StepsPerCodedByte) and the bytes it fills: some 30 ns a
// row begun, the most on rows of one pixel.
constexpr std::uint64_t kStepsPerFaxRow = 32;

// The work of writing one row of `width` pixels into the picture, as the road the page takes makes it.
std::uint64_t RowWork(std::uint32_t width, std::uint16_t samples, std::uint16_t bits, std::uint32_t pictureDepth,
                      bool rgbaRoad, bool largePalette, bool labRoad)
{
    const std::uint64_t rowBytes = StoredRows(width, 1, pictureDepth);
    std::uint64_t perPixel = 0;
    if (rgbaRoad)
        perPixel = kStepsPerRgbaPixel;
    else if (largePalette)
        perPixel = kStepsPerPalettePixel;
    else if (labRoad)
        perPixel = kStepsPerLabPixel + kStepsPerSample * samples;
    else if (samples != 1 || bits != pictureDepth)
        perPixel = kStepsPerSample * samples;
    return SaturatingSum(SaturatingProduct(width, perPixel), rowBytes);
}

// Steps of turning and mirroring a pixel (measured as our own loops above): a quarter turn meets every pixel at
// another place in the memory and writes a new picture, 1-bit pixels eight rows by eight columns at a time, pixels of
// 4 bits taken apart from their byte and put together again; a mirror moves the pixels of each row where it lies,
// rows of 1 or 4 bits a byte at a time. The alpha plane turns and mirrors with the picture. Flipping the rows copies
// them whole, four bytes a step. Each row of either picture costs a few steps more whatever its width, which a
// picture of narrow rows meets for every few pixels.
constexpr std::uint64_t kStepsPerTurnedBit = 1, kStepsPerTurnedNibble = 9, kStepsPerTurnedPixel = 7,
                        kStepsPerTurnedRgbPixel = 15, kStepsPerTurnedAlpha = 3;
constexpr std::uint64_t kStepsPerMirroredPackedByte = 2, kStepsPerMirroredByte = 2, kStepsPerMirroredRgbPixel = 5,
                        kStepsPerMirroredAlpha = 3;
constexpr std::uint64_t kFlippedBytesPerStep = 4;
constexpr std::uint64_t kStepsPerOrientedRow = 16;

std::uint64_t OrientationWork(std::uint16_t orientation, std::uint32_t width, std::uint32_t height, std::uint32_t depth,
                              bool alpha)
{
    const std::uint64_t pixels = SaturatingProduct(width, height);
    const std::uint64_t bytes = StoredRows(width, height, depth);
    const std::uint64_t turnSteps = (depth == 24  ? kStepsPerTurnedRgbPixel
                                     : depth == 8 ? kStepsPerTurnedPixel
                                     : depth == 4 ? kStepsPerTurnedNibble
                                                  : kStepsPerTurnedBit) +
                                    (alpha ? kStepsPerTurnedAlpha : 0);
    const std::uint64_t mirrorSteps = (depth == 24  ? kStepsPerMirroredRgbPixel
                                       : depth == 8 ? kStepsPerMirroredByte
                                                    : 0) +
                                      (alpha ? kStepsPerMirroredAlpha : 0);
    const std::uint64_t turn = SaturatingSum(SaturatingProduct(pixels, turnSteps),
                                             SaturatingProduct(std::uint64_t(width) + height, kStepsPerOrientedRow));
    // The mirrored rows, then the turned picture's when it turned first.
    auto mirror = [&](std::uint32_t rows) {
        return SaturatingSum(SaturatingSum(SaturatingProduct(pixels, mirrorSteps),
                                           depth < 8 ? SaturatingProduct(bytes, kStepsPerMirroredPackedByte) : 0),
                             SaturatingProduct(rows, kStepsPerOrientedRow));
    };
    const std::uint64_t flip = SaturatingSum(SaturatingSum(bytes, alpha ? pixels : 0) / kFlippedBytesPerStep + 1,
                                             SaturatingProduct(height, kStepsPerOrientedRow));
    switch (orientation) {
    case ORIENTATION_TOPRIGHT: return mirror(height);
    case ORIENTATION_BOTRIGHT: return SaturatingSum(flip, mirror(height));
    case ORIENTATION_BOTLEFT: return flip;
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTBOT: return SaturatingSum(turn, mirror(width));
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_LEFTBOT: return turn;
    default: return 0;
    }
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
    // libtiff holds an offset and a byte count of 64 bits for every strip or tile since it read the directory (work
    // bounded by the file's bytes, charged once it is known).
    if (!budget.ChargeWork(SaturatingProduct(strips, kStepsPerStrip))) return "Corrupted TIFF file!";
    if (!budget.ChargeMemory(SaturatingSum(kLibtiffStateBytes, SaturatingProduct(strips, 16))))
        return CRaster::kPictureBeyondDataText;

    const bool jpeg = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
    // Rows a strip buffer holds; libtiff's RGBA reading decodes whole tiles, this decoder only their rows
    // inside the picture.
    const std::uint32_t bandRows = tiled ? tileLength : rowsPerStrip;
    const std::uint32_t across = tiled ? CeilDiv(width, tileWidth) : 1;
    const PageData data = ReadPageData(tif.get(), *file, fileBytes, compression, across, bandRows, height, budget);
    if (data.refusal) return data.refusal;
    const CodingScheme scheme = SchemeOf(compression, data.arithmetic);

    // Memory: everything the decode allocates, held against the budget before it is allocated or, beyond the
    // allowance, before it is written. The picture as it is stored (rows aligned to 4 bytes, samples widened to the
    // picture's depth, the alpha plane, a turned copy for a moment), the per-row table of 16-bit grey, each strip,
    // tile or band buffer of the reading, and libtiff's own: the strip or tile it reads whole, and on the RGBA road
    // the strip or tile it decodes to.
    const bool reduce16 = bits == 16 && !largePalette;
    const bool shiftRows = reduce16 && !tiled && samples == 1;
    // Three or more samples off the RGBA road are CIE L*a*b*, made true colour.
    const bool labRoad = !rgbaRoad && !straightAlpha && !largePalette && samples >= 3;
    const std::uint32_t pictureDepth = labRoad ? 24 : depth;
    const bool alpha = samples == 4 || samples == 2;
    const std::uint64_t alphaBytes = alpha ? SaturatingProduct(width, height) : 0;
    const bool turns = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
    const std::uint64_t stride = StoredRows(width, 1, pictureDepth);
    const std::uint64_t pictureMemory = SaturatingSum(StoredRows(width, height, pictureDepth), alphaBytes);
    const std::uint64_t turnedMemory = turns ? SaturatingSum(StoredRows(height, width, pictureDepth), alphaBytes) : 0;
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
    // Buffers of a fixed size whatever the strips' (libjpeg's, the row of samples, the table of 16-bit rows, a
    // large palette), and those that follow the strips or tiles, written as strips decode.
    std::uint64_t fixedMemory = SaturatingSum(data.jpegMemory, SaturatingProduct(width, samples));
    if (shiftRows) fixedMemory = SaturatingSum(fixedMemory, SaturatingProduct(height, sizeof(int)));
    if (labRoad) fixedMemory = SaturatingSum(fixedMemory, sizeof(CLabToBgr) + 2 * 65536 * sizeof(double));
    if (largePalette && !rgbaRoad)
        fixedMemory = SaturatingSum(fixedMemory, SaturatingProduct(std::uint64_t(1) << std::min<int>(bits, 32), 4));
    // The strip or tile buffers: ours, then libtiff's (the bytes of the longest strip or tile, and on the RGBA road
    // the strip or tile, of every plane, it decodes to).
    const std::uint64_t rgbaBand = SaturatingProduct(std::uint64_t(width) * 4, std::min(bandRows, height));
    const std::uint64_t ownBuffers =
        rgbaRoad ? SaturatingSum(rgbaBand, tiled ? SaturatingProduct(tileBytes, separate ? samples : 1) : 0)
                 : SaturatingSum(SaturatingSum(stripBytes, tileBytes),
                                 separate ? SaturatingProduct(planeLine, rowsPerStrip) : 0);
    const std::uint64_t libtiffBuffers = SaturatingSum(
        data.largestRead, rgbaRoad ? (tiled ? SaturatingProduct(tileBytes, separate ? samples : 1) : stripBytes) : 0);
    const std::uint64_t memory = SaturatingSum(SaturatingSum(fixedMemory, SaturatingSum(pictureMemory, turnedMemory)),
                                               SaturatingSum(ownBuffers, libtiffBuffers));

    // Work: libtiff reads every strip or tile whole, as often as the page names it (strips that share their bytes
    // are read again each time), and decodes it (libjpeg's work as the walk of its stream found it); the picture is
    // written, made one byte a sample, and turned once.
    const std::uint64_t sampleRow =
        bits < 8 && std::uint32_t(bits) == depth && samples == 1 ? lineSize : SaturatingProduct(width, samples);
    // Samples narrower than a byte are a byte each in the picture: a decoded byte of them stands for several.
    const std::uint64_t widening = sampleRow > lineSize && lineSize > 0 ? (sampleRow + lineSize - 1) / lineSize : 1;
    // What `bytes` of libtiff's output are as decoded bytes (samples wider than a byte count as one), and what the
    // decoder of the scheme costs for them. Tiles are decoded whole, the parts beyond the picture's edges too.
    auto decoded = [&](std::uint64_t bytes) {
        return lineSize > 0 ? SaturatingProduct(bytes, sampleRow) / lineSize : bytes;
    };
    auto decodeWork = [&](std::uint64_t bytes) {
        return SaturatingProduct(decoded(bytes), StepsPerDecodedByte(scheme));
    };
    const std::uint64_t libtiffOutput = rgbaRoad && tiled
                                            ? SaturatingProduct(SaturatingProduct(tileRowBytes, tileLength), strips)
                                            : SaturatingProduct(lineSize, height);
    const std::uint64_t decodedTotal = decoded(libtiffOutput);
    // libtiff's fax decoders work for each code they read and each row they begin, besides the rows they fill: a
    // strip of noise, or of rows a few pixels wide, costs far more than its decoded bytes do. The rows a strip fills
    // pay for reading its codes; every other byte libtiff reads is copied.
    const bool fax = scheme == CodingScheme::kFax;
    const std::uint64_t stepsPerRead = std::max<std::uint64_t>(StepsPerCodedByte(scheme), 1);
    const std::uint64_t rowWork = SaturatingSum(
        RowWork(width, samples, bits, pictureDepth, rgbaRoad, largePalette, labRoad), fax ? kStepsPerFaxRow : 0);
    const std::uint64_t orientationWork = OrientationWork(orientation, width, height, pictureDepth, alpha);
    const std::uint64_t shiftWork = shiftRows ? SaturatingProduct(height, SaturatingProduct(width, kStepsPerShift)) : 0;
    std::uint64_t work = SaturatingSum(SaturatingProduct(data.reads, stepsPerRead), data.jpegSteps);
    work = SaturatingSum(work, SaturatingSum(shiftWork, SaturatingProduct(rowWork, height)));

    // The most the page's data can pay for, had every strip decoded: a picture beyond it is refused before anything
    // of its size is allocated. The data pay for the decode once; once the page has decoded they pay again for the
    // turned or mirrored picture, as for the picture it is made of, which is then turned or mirrored. A fax byte codes
    // rows of its own strip or tile, and a tile's are narrower than the page's.
    const std::uint64_t codedRow = tiled ? tileRowBytes : lineSize;
    CDecodeBudget ceiling = budget;
    const std::uint64_t payableTotal =
        ceiling.PayDecoded(decodedTotal, SaturatingProduct(data.coded, widening), scheme, codedRow);
    CDecodeBudget oriented = ceiling;
    const std::uint64_t ratio = DecodedBytesPerCodedByte(scheme, codedRow);
    if (orientationWork > 0) oriented.PayDecoded(payableTotal, payableTotal / ratio + 1, scheme, codedRow);
    if (!ceiling.AffordsMemory(memory - std::min(memory, turnedMemory)) || !oriented.AffordsMemory(memory))
        return CRaster::kPictureBeyondDataText;
    // Work beyond what the data pay for is the picture's own fault where they cannot pay for its decoding. A fax
    // page's work is its codes': those its rows cannot hold, or that its strips read again, are beyond its data.
    work = SaturatingSum(work, jpeg ? 0 : decodeWork(libtiffOutput));
    const char* const refusedWork = fax ? CRaster::kPictureBeyondDataText : "Corrupted TIFF file!";
    if (!ceiling.AffordsWork(work)) return payableTotal < decodedTotal ? CRaster::kPictureBeyondDataText : refusedWork;
    if (!oriented.AffordsWork(SaturatingSum(work, orientationWork))) return CRaster::kPictureBeyondDataText;
    // A JPEG strip or tile without scan data is one that cannot be decoded: the page ends before it where the
    // rows read so far are kept, and fails where a strip that cannot be read fails it. Where no row comes
    // before it, the file holds none of the picture.
    if (jpeg && (data.coded == 0 || data.emptyRow == 0)) return CRaster::kPictureBeyondDataText;
    const std::uint32_t endRow = std::min(height, data.emptyRow);
    if (endRow < height && (rgbaRoad || tiled)) return rgbaRoad ? "Corrupted TIFF file!" : "Corrupted tiled TIFF file!";
    // libtiff may allocate at once what the data could pay for; what it writes is charged as strips decode.
    const std::uint64_t libtiffLimit =
        SaturatingSum(ceiling.MemoryLimit() - std::min(ceiling.MemoryLimit(), budget.MemorySpent()), libtiffBuffers);
    // Within the allowance everything is charged now. Beyond it the picture, its buffers and libtiff's are blocks
    // whose pages cost nothing until written: each strip charges what it writes once it has decoded and paid, and
    // the picture that is left, with its turned copy, is charged after the last strip, before anything else
    // touches it.
    const bool lazy = !budget.AffordsMemory(memory);
    if (!budget.ChargeMemory(lazy ? fixedMemory : memory)) return CRaster::kPictureBeyondDataText;
    std::uint64_t owed =
        lazy ? SaturatingSum(SaturatingSum(pictureMemory, turnedMemory), SaturatingSum(ownBuffers, libtiffBuffers)) : 0;
    std::uint64_t buffersCharged = 0;
    const std::uint64_t alphaRow = alpha ? width : 0;
    // Charges, beyond the allowance, the buffers a strip or band of `rows` rows wrote and `rows` more rows of the
    // picture; false when the data decoded so far do not pay for them.
    auto touch = [&](std::uint64_t rowsWritten, std::uint64_t buffers) {
        if (!lazy) return true;
        std::uint64_t more = 0;
        if (buffers > buffersCharged) {
            more = buffers - buffersCharged;
            buffersCharged = buffers;
        }
        more = SaturatingSum(more, SaturatingProduct(rowsWritten, SaturatingSum(stride, alphaRow)));
        more = std::min(more, owed);
        if (!budget.ChargeMemory(more)) return false;
        owed -= more;
        return true;
    };
    // Credits what a strip or band decoded, and charges libtiff's decoding of it (libjpeg's was charged before).
    // The bytes paid for are counted, so that the oriented picture made of them is paid for as they were.
    std::uint64_t paidDecoded = 0;
    auto paid = [&](std::uint64_t credit, std::uint64_t output) {
        paidDecoded = SaturatingSum(
            paidDecoded, budget.PayDecoded(decoded(output), SaturatingProduct(credit, widening), scheme, codedRow));
        return jpeg || budget.ChargeWork(decodeWork(output));
    };
    // Reading a strip or tile: its bytes, and libjpeg's decoding of its stream.
    auto strileWork = [&](std::uint32_t index, std::uint64_t& credit) {
        int error = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif.get(), index, &error);
        const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tif.get(), index, &error);
        const std::uint64_t held = offset < fileBytes ? std::min(bytes, fileBytes - offset) : 0;
        if (index < data.credit.size()) credit = SaturatingSum(credit, data.credit[index]);
        return SaturatingSum(SaturatingProduct(held, stepsPerRead),
                             index < data.decodeSteps.size() ? data.decodeSteps[index] : 0);
    };

    // The page again on a handle whose single allocations stay within the budget. libtiff's RGBA reading of
    // uncompressed tiles works only over a map: RGB tiles are read here and put through libtiff's own conversion of
    // a tile, and the rare others over a copy of the file made a map.
    const bool ownTiles = rgbaRoad && tiled && compression == COMPRESSION_NONE && photometric == PHOTOMETRIC_RGB &&
                          (samples == 3 || samples == 4) && (bits == 8 || bits == 16);
    const bool map = rgbaRoad && tiled && compression == COMPRESSION_NONE && !ownTiles;
    const bool inMemory = dynamic_cast<CMemStream*>(file) != nullptr;
    const std::uint64_t copyBytes = map && !inMemory ? std::uint64_t(std::max(file->Size(), 0)) : 0;
    if (!budget.ChargeMemory(copyBytes) || !budget.ChargeWork(copyBytes)) return CRaster::kPictureBeyondDataText;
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

    // The rows a fax strip or tile filled are counted as libtiff fills them.
    FaxFill fill = nullptr;
    const bool faxRows = scheme == CodingScheme::kFax && TIFFGetField(tif.get(), TIFFTAG_FAXFILLFUNC, &fill) && fill &&
                         TIFFSetField(tif.get(), TIFFTAG_FAXFILLFUNC, CountFaxRow) == 1;
    t_faxFill = fill;
    if (m_info.stopFlag > 0) return "Cancelled";
    if (!Create(width, height, depth, kFormatTiff)) return "CRasterTIF can't create image";
    // Beyond the allowance the alpha plane too is a block written only where rows decode; every row of a page that
    // ends sets its alpha.
    auto makeAlpha = [&] {
        if (HasAlpha()) return true;
        if (!lazy) return CreateAlpha();
        m_pAlpha = static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(std::size_t(alphaBytes), 1), 1));
        return m_pAlpha != nullptr;
    };
    if ((samples == 4 || (samples == 2 && bits == 8)) && !makeAlpha()) return "CRasterTIF can't allocate memory";
    SetCodecOption(compression, kFormatTiff);
    // The rest of the picture, paid for by the strips decoded, before the rows are shifted or the picture turned. The
    // rows after a strip that ended the page are opaque, as CreateAlpha makes them.
    std::uint32_t rowsRead = 0;
    auto finish = [&]() -> const char* {
        if (orientationWork > 0) budget.PayDecoded(paidDecoded, paidDecoded / ratio + 1, scheme, codedRow);
        if (lazy && !budget.ChargeMemory(owed)) return CRaster::kPictureBeyondDataText;
        owed = 0;
        if (lazy && m_pAlpha && rowsRead < height) std::memset(m_pAlpha, 255, std::size_t(height - rowsRead) * width);
        if (!budget.ChargeWork(shiftWork)) return "Corrupted TIFF file!";
        // A picture whose data paid for too little to turn is beyond them, not corrupt.
        if (!budget.ChargeWork(orientationWork)) return CRaster::kPictureBeyondDataText;
        return nullptr;
    };

    if (rgbaRoad) {
        // Read a strip or a row of tiles at a time: the 32-bit buffer holds one band, not the picture.
        ZeroedBlock<std::uint32_t> raster = Zeroed<std::uint32_t>(std::uint64_t(width) * std::min(bandRows, height));
        if (!raster) return "No space for raster buffer";
        // The rows as the file stores them (its own orientation requested, so libtiff turns nothing);
        // the orientation is applied below, the same way for every kind of file.
        char message[1024] = {};
        TIFFRGBAImage rgba;
        if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&rgba, tif.get(), 1, message))
            return "Corrupted TIFF file!";
        std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ended(&rgba, TIFFRGBAImageEnd);
        rgba.req_orientation = orientation >= 1 && orientation <= 8 ? orientation : ORIENTATION_TOPLEFT;
        const bool withAlpha = samples == 4;
        const std::uint16_t planes = separate ? samples : 1;
        const std::uint64_t tileSize = SaturatingProduct(tileRowBytes, tileLength);
        ZeroedBlock<std::uint8_t> tileData = Zeroed<std::uint8_t>(ownTiles ? SaturatingProduct(tileSize, planes) : 0);
        if (!tileData) return "No space for raster buffer";
        if (ownTiles && (rgba.isContig ? !rgba.put.contig : !rgba.put.separate)) return "Corrupted TIFF file!";
        for (std::uint32_t s = 0; s < height; s += bandRows) {
            if (m_info.stopFlag > 0) return "Cancelled";
            const std::uint32_t n = std::min(bandRows, height - s);
            std::uint64_t credit = 0, readWork = 0;
            for (std::uint16_t p = 0; p < planes; ++p) {
                if (!tiled) readWork = SaturatingSum(readWork, strileWork(TIFFComputeStrip(tif.get(), s, p), credit));
                for (std::uint32_t x = 0; tiled && x < width; x += tileWidth)
                    readWork = SaturatingSum(readWork, strileWork(TIFFComputeTile(tif.get(), x, s, 0, p), credit));
            }
            if (!budget.ChargeWork(SaturatingSum(readWork, SaturatingProduct(rowWork, n))))
                return "Corrupted TIFF file!";
            if (ownTiles) {
                for (std::uint32_t x = 0; x < width; x += tileWidth) {
                    std::uint8_t* planeData[4] = {};
                    for (std::uint16_t p = 0; p < planes; ++p) {
                        planeData[p] = tileData.get() + tileSize * p;
                        if (TIFFReadEncodedTile(tif.get(), TIFFComputeTile(tif.get(), x, s, 0, p), planeData[p],
                                                tmsize_t(tileSize)) < 0)
                            return "Corrupted TIFF file!";
                    }
                    const std::uint32_t w = std::min(tileWidth, width - x);
                    const std::int32_t fromSkew = std::int32_t(tileWidth - w), toSkew = std::int32_t(width - w);
                    if (rgba.isContig)
                        rgba.put.contig(&rgba, raster.get() + x, x, s, w, n, fromSkew, toSkew, planeData[0]);
                    else
                        rgba.put.separate(&rgba, raster.get() + x, x, s, w, n, fromSkew, toSkew, planeData[0],
                                          planeData[1], planeData[2], planeData[3]);
                }
            } else {
                rgba.row_offset = std::int32_t(s);
                rgba.col_offset = 0;
                if (!TIFFRGBAImageGet(&rgba, raster.get(), width, n)) return "Corrupted TIFF file!";
            }
            const std::uint64_t output =
                tiled ? SaturatingProduct(SaturatingProduct(tileSize, across), planes) : SaturatingProduct(lineSize, n);
            if (!paid(credit, output)) return "Corrupted TIFF file!";
            if (!touch(n, SaturatingSum(SaturatingProduct(std::uint64_t(width) * 4, n), output)))
                return CRaster::kPictureBeyondDataText;
            rowsRead = s + n;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (m_info.stopFlag > 0) return "Cancelled";
                const std::uint32_t* in = raster.get() + std::size_t(i) * width;
                const std::uint32_t stored = height - 1 - (s + i);
                std::uint8_t* out = GetRowPointer(stored);
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint32_t px = in[x];
                    out[3 * x] = std::uint8_t(TIFFGetB(px));
                    out[3 * x + 1] = std::uint8_t(TIFFGetG(px));
                    out[3 * x + 2] = std::uint8_t(TIFFGetR(px));
                }
                // Apart from the colours, so that the loop over every pixel of every file tests nothing.
                if (withAlpha)
                    for (std::uint32_t x = 0; x < width; ++x)
                        SetAlpha(std::int32_t(x), std::int32_t(stored), std::uint8_t(TIFFGetA(in[x])));
            }
        }
        if (const char* refused = finish()) return refused;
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
    ZeroedBlock<std::uint8_t> strip = Zeroed<std::uint8_t>(stripBytes), tile = Zeroed<std::uint8_t>(tileBytes),
                              plane = Zeroed<std::uint8_t>(separate ? planeLine * rowsPerStrip : 0);
    std::vector<std::uint8_t> samples8;
    std::vector<int> rowShift;
    try {
        samples8.resize(std::size_t(width) * samples);
        rowShift.assign(shiftRows ? height : 0, 8);
    } catch (const std::bad_alloc&) {
        return "CRasterTIF can't allocate memory";
    }
    if (!strip || !tile || !plane) return "CRasterTIF can't allocate memory";
    bool lab = false;
    std::unique_ptr<CLabToBgr> labToBgr;
    const std::uint32_t sampleCount = width * std::uint32_t(samples);

    for (std::uint32_t s = 0; s < endRow; s += rowsPerStrip) {
        if (m_info.stopFlag > 0) return "Cancelled";
        const std::uint32_t n = std::min(rowsPerStrip, height - s);
        std::uint64_t credit = 0, readWork = 0, output = 0;
        for (std::uint16_t p = 0; p < (separate ? samples : 1); ++p) {
            if (!tiled) readWork = SaturatingSum(readWork, strileWork(TIFFComputeStrip(tif.get(), s, p), credit));
            for (std::uint32_t x = 0; tiled && x < width; x += tileWidth)
                readWork = SaturatingSum(readWork, strileWork(TIFFComputeTile(tif.get(), x, s, 0, p), credit));
        }
        // A fax strip's or band's reading is paid by the rows it fills, so it is charged once they have paid: before,
        // it must fit what they would pay if it filled every row.
        const std::uint64_t tileRead = tileRowBytes * std::min(tileLength, n);
        const std::uint64_t bandOutput = tiled ? SaturatingProduct(tileRead, across) : n * lineSize;
        if (fax) {
            CDecodeBudget filled = budget;
            filled.PayDecoded(decoded(bandOutput), SaturatingProduct(credit, widening), scheme, codedRow);
            if (!filled.AffordsWork(
                    SaturatingSum(SaturatingSum(readWork, decodeWork(bandOutput)), SaturatingProduct(rowWork, n))))
                return CRaster::kPictureBeyondDataText;
        } else if (!budget.ChargeWork(readWork)) {
            return "Corrupted TIFF file!";
        }
        if (tiled) {
            for (std::uint32_t x = 0; x < width; x += tileWidth) {
                t_faxRowsFilled = 0;
                if (TIFFReadEncodedTile(tif.get(), TIFFComputeTile(tif.get(), x, s, 0, 0), tile.get(),
                                        tmsize_t(tileRead)) < 0)
                    return "Corrupted tiled TIFF file!";
                output = SaturatingSum(
                    output, faxRows ? std::min<std::uint64_t>(std::min(tileLength, n), t_faxRowsFilled) * tileRowBytes
                                    : tileRead);
                const std::uint64_t at = std::uint64_t(x) * samples * bits / 8;
                if (at >= lineSize) break;
                const std::uint64_t bytes = std::min(tileRowBytes, lineSize - at);
                for (std::uint32_t i = 0; i < n && i < tileLength; ++i)
                    std::memcpy(strip.get() + i * lineSize + at, tile.get() + i * tileRowBytes, std::size_t(bytes));
            }
        } else if (separate) {
            bool read = true;
            const std::size_t sampleBytes = bits / 8;
            for (std::uint16_t p = 0; p < samples && read; ++p) {
                read = TIFFReadEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), s, p), plane.get(),
                                            tmsize_t(n * planeLine)) != -1;
                output = SaturatingSum(output, n * planeLine);
                for (std::uint32_t i = 0; read && i < n; ++i)
                    for (std::uint32_t x = 0; x < width; ++x)
                        std::memcpy(strip.get() + i * lineSize + (std::size_t(x) * samples + p) * sampleBytes,
                                    plane.get() + i * planeLine + std::size_t(x) * sampleBytes, sampleBytes);
            }
            if (!read) break;  // the page ends here; the rows read so far stay
        } else {
            t_faxRowsFilled = 0;
            if (TIFFReadEncodedStrip(tif.get(), TIFFComputeStrip(tif.get(), s, 0), strip.get(),
                                     tmsize_t(n * lineSize)) == -1) {
                // The page ends here; the rows read so far stay.
                if (fax && !budget.ChargeWork(readWork)) return CRaster::kPictureBeyondDataText;
                break;
            }
            output = (faxRows ? std::min<std::uint64_t>(n, t_faxRowsFilled) : n) * lineSize;
        }
        if (!paid(credit, output) ||
            !budget.ChargeWork(SaturatingSum(SaturatingProduct(rowWork, n), fax ? readWork : 0)))
            return refusedWork;
        if (!touch(n, SaturatingSum(n * lineSize, SaturatingSum(tiled ? tileBytes : 0, separate ? n * planeLine : 0))))
            return CRaster::kPictureBeyondDataText;
        rowsRead = s + n;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* in = strip.get() + i * lineSize;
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
                if (!makeAlpha()) return "CRasterTIF can't allocate memory";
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
                    if (!budget.ChargeWork(kStepsOfLabTables)) return "Corrupted TIFF file!";
                    labToBgr = std::make_unique<CLabToBgr>();
                    if (!Create(width, height, 24, kFormatTiff)) return "CRasterTIF can't create image";
                    if (samples == 4 && !makeAlpha()) return "CRasterTIF can't allocate memory";
                    out = GetRowPointer(stored);
                }
                for (std::uint32_t x = 0; x < width; ++x) {
                    const std::uint8_t* p = samples8.data() + std::size_t(x) * samples;
                    labToBgr->Convert(p[0], std::int8_t(p[1]), std::int8_t(p[2]), out + 3 * x);
                    if (samples == 4) SetAlpha(std::int32_t(x), std::int32_t(stored), p[3]);
                }
            }
        }
    }
    if (const char* refused = finish()) return refused;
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
