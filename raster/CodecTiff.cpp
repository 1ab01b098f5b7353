// TIFF stream adapter and encoder.
#include "raster/CodecTiff.h"

#include <tiffio.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "raster/Codecs.h"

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

int TiffMapCStream(thandle_t, void**, toff_t*) { return 0; }

void TiffUnmapCStream(thandle_t, void*, toff_t) {}

int TiffDropMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TIFF* OpenTiffOverCStream(CStream* file, const char* mode)
{
    if (!file || !mode) return nullptr;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    // Handlers of this handle only: the process-wide ones stay as other users set them.
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffDropMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffDropMessage, nullptr);
    TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", mode, file, TiffReadCStream, TiffWriteCStream, TiffSeekCStream,
                                  TiffCloseCStream, TiffSizeCStream, TiffMapCStream, TiffUnmapCStream, options);
    TIFFOpenOptionsFree(options);
    return tif;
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
