// PNG encoder and decoder over CStream.
//
// libpng reports errors through our error functions, which long-jump back to the function that armed
// png_jmpbuf. The code a jump can cross holds no C++ objects that own resources: everything a run
// allocates is kept in a plain run record that the arming function releases on both ways out.
#include "raster/CodecPng.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kSaveError[] = "Error saving PNG file";

void PngWriteToCStream(png_structp png, png_bytep data, std::size_t length)
{
    auto* file = static_cast<CStream*>(png_get_io_ptr(png));
    if (file->Write(data, 1, length) != length) png_error(png, "Write Error");
}

void PngFlushCStream(png_structp png)
{
    auto* file = static_cast<CStream*>(png_get_io_ptr(png));
    if (!file->Flush()) png_error(png, "Flush Error");
}

// Writing: the message is replaced by the codec's own text, so it is dropped here.
[[noreturn]] void PngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Reading: libpng's message becomes the last-error text (the error pointer).
[[noreturn]] void PngErrorToLastError(png_structp png, png_const_charp message)
{
    auto* text = static_cast<char*>(png_get_error_ptr(png));
    if (text) {
        std::size_t n = message ? std::strlen(message) : 0;
        if (n > 255) n = 255;
        if (n) std::memcpy(text, message, n);
        text[n] = '\0';
    }
    png_longjmp(png, 1);
}

// Warnings never reach the terminal.
void PngSilentWarning(png_structp, png_const_charp) {}

// --------------------------------------------------------------------------------------------- encoder

struct PngWriteRun {
    CRaster* image;
    CStream* file;
    png_structp png;
    png_infop info;
    std::uint8_t* rowBuffer;
    int swappedIndex;  // palette entry exchanged with entry 0 for the save, -1 none
};

// Releases everything of a write run and puts an exchanged palette entry back; safe after a jump.
void FinishWriteRun(PngWriteRun& run)
{
    std::free(run.rowBuffer);
    run.rowBuffer = nullptr;
    if (run.swappedIndex > 0) {
        run.image->SwapPaletteIndices(0, static_cast<std::uint8_t>(run.swappedIndex));
        run.swappedIndex = -1;
    }
    if (run.png) png_destroy_write_struct(&run.png, &run.info);
}

// Runs inside the armed jump; false for failures of its own (the text is the caller's).
bool WriteImage(PngWriteRun& run)
{
    CRaster& image = *run.image;
    png_structp png = run.png;
    png_infop info = run.info;
    png_set_write_fn(png, run.file, PngWriteToCStream, PngFlushCStream);

    const std::uint32_t width = image.GetWidth();
    const std::uint32_t height = image.GetHeight();
    const std::uint32_t bpp = image.GetBitsPerPixel();
    int channels = bpp > 8 ? 3 : 1;
    int bitDepth = static_cast<int>(bpp) / channels;
    const std::uint32_t options = image.GetCodecOption(kFormatPng);
    const int interlace = (options & kPngInterlaced) ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    png_set_compression_level(png, CRasterPNG::CompressionLevel(options));

    // Only an 8-bit grey ramp is written as grey; 1- and 4-bit images keep their palette.
    int colorType = PNG_COLOR_TYPE_RGB;
    if (image.IsIndexed()) colorType = (bpp == 8 && image.IsGreyScale()) ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
    const bool alpha = image.HasAlpha();
    if (alpha) {
        // A palette image with alpha makes colour type 7, which png_set_IHDR refuses.
        colorType |= PNG_COLOR_MASK_ALPHA;
        channels += 1;
        bitDepth = 8;
    }

    png_color_16 background{};
    background.index = 0;
    background.red = background.green = background.blue = 255;
    background.gray = 0;
    const bool transparent = image.HasBackgroundIndex();
    const RasterQuad transparentColor = image.GetTransparentColor();
    if (transparent) {
        background.red = QuadRed(transparentColor);
        background.green = QuadGreen(transparentColor);
        background.blue = QuadBlue(transparentColor);
    }

    png_set_IHDR(png, info, width, height, bitDepth, colorType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_bKGD(png, info, &background);
    const BITMAPINFOHEADER& header = image.GetHeader();
    png_set_pHYs(png, info, static_cast<png_uint_32>(header.biXPelsPerMeter),
                 static_cast<png_uint_32>(header.biYPelsPerMeter), PNG_RESOLUTION_METER);

    if (transparent) {
        png_color_16 trans{};
        png_byte transAlpha[1] = {0};
        if (colorType == PNG_COLOR_TYPE_GRAY) {
            trans.gray = static_cast<png_uint_16>(image.GetBackgroundIndex());
            png_set_tRNS(png, info, nullptr, 1, &trans);
        } else if (colorType == PNG_COLOR_TYPE_RGB) {
            trans.red = QuadRed(transparentColor);
            trans.green = QuadGreen(transparentColor);
            trans.blue = QuadBlue(transparentColor);
            png_set_tRNS(png, info, nullptr, 1, &trans);
        } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
            // The transparent entry must be entry 0 while the file is written.
            const std::int32_t index = image.GetBackgroundIndex();
            if (index != 0) {
                image.SwapPaletteIndices(0, static_cast<std::uint8_t>(index));
                run.swappedIndex = index;
            }
            png_set_tRNS(png, info, transAlpha, 1, nullptr);
        }
    }

    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        const std::uint32_t entries = image.GetPaletteEntryCount();
        std::uint32_t n = image.GetImportantColorCount();
        if (n == 0 || n > entries) n = entries;
        png_color palette[256];
        png_byte alphas[256];
        const RasterQuad* quads = image.GetPalette();
        for (std::uint32_t i = 0; i < n; ++i) {
            palette[i].red = QuadRed(quads[i]);
            palette[i].green = QuadGreen(quads[i]);
            palette[i].blue = QuadBlue(quads[i]);
            alphas[i] = QuadFourth(quads[i]);
        }
        png_set_PLTE(png, info, palette, static_cast<int>(n));
        if (image.GetInfo().paletteAlpha) png_set_tRNS(png, info, alphas, static_cast<int>(n), nullptr);
    }

    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);

    const std::uint32_t stride = image.GetRowStride();
    if (alpha) {
        const std::uint64_t rowBytes = std::uint64_t(channels) * width;
        run.rowBuffer = static_cast<std::uint8_t*>(std::malloc(rowBytes > stride ? rowBytes : stride));
        if (!run.rowBuffer) return false;
    } else if (colorType == PNG_COLOR_TYPE_RGB) {
        // Stored pixels are blue, green, red; libpng exchanges them in its own copy of the row.
        png_set_bgr(png);
    }

    const std::uint8_t* plane = image.GetAlphaPlane();
    const bool keyColour = alpha && bpp == 24 && transparent;
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t r = height; r-- > 0;) {
            const std::uint8_t* row = image.GetRowPointer(r);
            if (!alpha) {
                // libpng copies the row before it transforms it: stored rows go to it as they are.
                png_write_row(png, row);
                continue;
            }
            const std::uint8_t* a = plane + std::size_t(r) * width;
            std::uint8_t* out = run.rowBuffer;
            if (bpp == 24) {
                for (std::uint32_t x = 0; x < width; ++x, row += 3, out += 4) {
                    out[0] = row[2];
                    out[1] = row[1];
                    out[2] = row[0];
                    out[3] = a[x];
                    // A pixel of the transparent colour is transparent in the file (the image keeps its alpha).
                    if (keyColour && row[0] == QuadBlue(transparentColor) && row[1] == QuadGreen(transparentColor) &&
                        row[2] == QuadRed(transparentColor))
                        out[3] = 0;
                }
            } else {
                for (std::uint32_t x = 0; x < width; ++x, out += 2) {
                    out[0] = row[x];
                    out[1] = a[x];
                }
            }
            png_write_row(png, run.rowBuffer);
        }
    }

    std::free(run.rowBuffer);
    run.rowBuffer = nullptr;
    png_write_end(png, info);
    return true;
}

// --------------------------------------------------------------------------------------------- decoder

struct PngReadRun {
    CRaster* image;
    CStream* file;
    png_structp png;
    png_infop info;
    std::uint8_t* rowBuffer;
    CDecodeBudget budget;
    std::uint64_t coded;  // bytes read since the rows decoded last were paid for
    CDecodedPayments payments;
};

// Work of the decoder in steps (about a nanosecond each of the release build), measured on its worst honest
// data: a byte of the file read and walked (chunks, checksums, inflating), a byte of a row inflated and
// unfiltered (Paeth costs most), a pixel split into colour and alpha, and a call for a row whatever it holds.
constexpr std::uint64_t kStepsPerCodedByte = 2;
constexpr std::uint64_t kStepsPerRowByte = 8;
constexpr std::uint64_t kStepsPerAlphaPixel = 2;
constexpr std::uint64_t kStepsPerRowCall = 64;
// libpng's own words for image data that end before the picture does: also those of data that cannot give the
// picture, or pay for the work of decoding it.
constexpr char kNotEnoughData[] = "Not enough image data";

// Every byte libpng reads is charged to the decode budget as work before libpng walks it; those read while rows
// are decoded pay for the rows.
void PngReadFromCStream(png_structp png, png_bytep data, std::size_t length)
{
    auto* run = static_cast<PngReadRun*>(png_get_io_ptr(png));
    if (!run->budget.ChargeWork(SaturatingProduct(length, kStepsPerCodedByte))) png_error(png, kNotEnoughData);
    if (run->file->Read(data, 1, length) != length) png_error(png, "Read Error");
    run->coded += length;
}

// The first of the passes of an interlaced picture that holds pixels of row `y` (every pass holds pixels of
// the first column of its rows).
int FirstPassOfRow(std::uint32_t y)
{
    if (y % 8 == 0) return 0;
    if (y % 8 == 4) return 2;
    if (y % 4 == 2) return 4;
    return 6;
}

void FinishReadRun(PngReadRun& run)
{
    std::free(run.rowBuffer);
    run.rowBuffer = nullptr;
    if (run.png) png_destroy_read_struct(&run.png, &run.info, nullptr);
}

// Spreads 2-bit pixels into the 4-bit layout in place, from the last pixel back.
void ExpandTwoBitRow(std::uint8_t* row, std::uint32_t width)
{
    for (std::uint32_t n = width; n-- > 0;) {
        const std::uint8_t v = static_cast<std::uint8_t>((row[n >> 2] >> (6 - 2 * (n & 3))) & 3);
        std::uint8_t& b = row[n >> 1];
        b = (n & 1) ? static_cast<std::uint8_t>((b & 0xF0) | v) : static_cast<std::uint8_t>((b & 0x0F) | (v << 4));
    }
}

// Runs inside the armed jump; false for failures of its own with the last-error text set (or the stop flag).
bool ReadImage(PngReadRun& run)
{
    CRaster& image = *run.image;
    ImageInfo& info = image.GetInfo();
    png_structp png = run.png;
    png_infop pinfo = run.info;
    png_set_read_fn(png, &run, PngReadFromCStream);
    png_read_info(png, pinfo);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(png, pinfo, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);

    if (info.stopFlag == -1) {
        image.m_header.biWidth = static_cast<std::int32_t>(width);
        image.m_header.biHeight = static_cast<std::int32_t>(height);
        image.SetImageType(kFormatPng);
        return true;
    }

    int channels = 0;
    switch (colorType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: channels = 1; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: image.SetLastErrorText("unknown PNG color type"); return false;
    }
    const int pixelDepth = bitDepth * channels;
    // Rows the rest of the file could not give even at Deflate's greatest rate end the decode as libpng would
    // when the data give out, before the picture is allocated.
    const std::int64_t fileSize = run.file->Size();
    const std::int64_t position = run.file->Tell();
    const std::uint64_t rawBytes =
        SaturatingProduct((std::uint64_t(width) * std::uint64_t(pixelDepth) + 7) / 8 + 1, height);
    if (fileSize >= position && position >= 0 &&
        rawBytes > SaturatingProduct(std::uint64_t(fileSize - position) + 1,
                                     DecodedBytesPerCodedByte(CodingScheme::kDeflate))) {
        image.SetLastErrorText(kNotEnoughData);
        return false;
    }
    std::uint32_t depth = 24;
    if (channels == 1)
        depth = static_cast<std::uint32_t>(pixelDepth < 8 ? pixelDepth : 8);
    else if (channels == 2)
        depth = 8;
    if (!image.Create(width, height, depth, kFormatPng)) return false;

    png_uint_32 xPerUnit = 0;
    png_uint_32 yPerUnit = 0;
    int unit = 0;
    std::int64_t xDpi = 0;
    std::int64_t yDpi = 0;
    if (png_get_pHYs(png, pinfo, &xPerUnit, &yPerUnit, &unit)) {
        if (unit == PNG_RESOLUTION_METER) {
            xDpi = static_cast<std::int64_t>(xPerUnit * 254.0 / 10000.0 + 0.5);
            yDpi = static_cast<std::int64_t>(yPerUnit * 254.0 / 10000.0 + 0.5);
        } else {
            xDpi = xPerUnit;
            yDpi = yPerUnit;
        }
    }
    image.SetHorizontalDpi(static_cast<std::int32_t>(xDpi > INT32_MAX ? INT32_MAX : xDpi));
    image.SetVerticalDpi(static_cast<std::int32_t>(yDpi > INT32_MAX ? INT32_MAX : yDpi));

    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (png_get_PLTE(png, pinfo, &palette, &paletteCount) && palette && paletteCount > 0) {
        std::uint8_t triples[256 * 3];
        const int n = paletteCount > 256 ? 256 : paletteCount;
        for (int i = 0; i < n; ++i) {
            triples[3 * i] = palette[i].red;
            triples[3 * i + 1] = palette[i].green;
            triples[3 * i + 2] = palette[i].blue;
        }
        image.SetPaletteFromTriples(triples, static_cast<std::uint32_t>(n));
        image.SetImportantColorCount(static_cast<std::uint32_t>(n));
    } else if (bitDepth == 2) {
        image.SetPaletteColor(0, 0, 0, 0);
        image.SetPaletteColor(1, 85, 85, 85);
        image.SetPaletteColor(2, 170, 170, 170);
        image.SetPaletteColor(3, 255, 255, 255);
    } else {
        image.SetGreyPalette();
    }

    png_bytep transAlpha = nullptr;
    int transCount = 0;
    png_color_16p transColor = nullptr;
    if (png_get_tRNS(png, pinfo, &transAlpha, &transCount, &transColor)) {
        const int shift = bitDepth == 16 ? 8 : 0;
        if (colorType == PNG_COLOR_TYPE_RGB) {
            if (transColor)
                image.SetBackgroundColor(MakeQuad(static_cast<std::uint8_t>(transColor->blue >> shift),
                                                  static_cast<std::uint8_t>(transColor->green >> shift),
                                                  static_cast<std::uint8_t>(transColor->red >> shift)));
            image.SetBackgroundIndex(0);
        } else if (transCount == 1) {
            if (colorType == PNG_COLOR_TYPE_PALETTE)
                image.SetBackgroundIndex(0);
            else if (transColor)
                image.SetBackgroundIndex(transColor->gray >> shift);
        } else if (transCount > 1 && colorType == PNG_COLOR_TYPE_PALETTE && transAlpha) {
            RasterQuad* quads = image.GetPalette();
            const std::uint32_t entries = image.GetPaletteEntryCount();
            for (std::uint32_t j = 0; j < entries; ++j) {
                const std::uint8_t a =
                    (j < std::uint32_t(transCount) && j < std::uint32_t(paletteCount)) ? transAlpha[j] : 255;
                quads[j] = (quads[j] & 0x00FFFFFFu) | (RasterQuad(a) << 24);
            }
            info.paletteAlpha = true;
        }
    }

    // The picture's block is zero-filled memory the system gives as it is first touched, and so is the alpha
    // plane made here, every value of which a decode that succeeds writes: each row is charged to the decode
    // budget before it is first written, and paid for by the data as they decode.
    const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (alpha) image.m_pAlpha = static_cast<std::uint8_t*>(std::calloc(std::size_t(width) * height, 1));
    if (alpha && !image.HasAlpha()) {
        image.SetLastErrorText("CRaster::Create can't allocate memory");
        return false;
    }
    if (colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    if (bitDepth == 16) png_set_strip_16(png);  // keeps the high byte of every sample

    if (info.stopFlag != 0) return false;
    const int passes = png_set_interlace_handling(png);
    std::uint32_t& options = info.codecOptions[CodecOptionIndex(kFormatPng)];
    if (passes >= 2)
        options |= kPngInterlaced;
    else
        options &= ~std::uint32_t(kPngInterlaced);
    png_read_update_info(png, pinfo);

    // The library's rows must fit the rows they land in.
    const std::uint64_t rowBytes = png_get_rowbytes(png, pinfo);
    const std::uint32_t stride = image.GetRowStride();
    const std::uint32_t samples = static_cast<std::uint32_t>(channels);
    if (alpha) {
        if (rowBytes != std::uint64_t(samples) * width) png_error(png, "unexpected PNG row size");
        run.rowBuffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(rowBytes) + 8));
        if (!run.rowBuffer) png_error(png, "Insufficient memory");
    } else if (rowBytes > stride) {
        png_error(png, "unexpected PNG row size");
    }
    // Besides the picture: its header and palette, our row and libpng's two (the row and the one above it)
    // and the inflater's window and state.
    const std::uint64_t rowMemory = std::uint64_t(stride) + (alpha ? width : 0);
    if (!run.budget.ChargeMemory(image.GetPackedDibSize() - SaturatingProduct(stride, height) +
                                 SaturatingProduct(rowBytes + 8, 3) + (std::uint64_t(1) << 16)))
        png_error(png, CRaster::kPictureBeyondDataText);
    const bool interlaced = passes >= 2;

    std::uint8_t* plane = image.GetAlphaPlane();
    ImageRowCursor cursor;
    cursor.Attach(&image);
    run.coded = 0;
    for (int pass = 0; pass < passes; ++pass) {
        cursor.GoToTopRow();
        // The pixels of this pass in each of its rows; libpng spreads them over a whole row, whose length its
        // work follows.
        const std::uint32_t columns = interlaced ? PNG_PASS_COLS(width, pass) : width;
        const std::uint64_t rawBytes = (std::uint64_t(width) * std::uint64_t(pixelDepth) + 7) / 8 + 1;
        const std::uint64_t rowWork =
            SaturatingSum(SaturatingSum(SaturatingProduct(rawBytes, kStepsPerRowByte),
                                        alpha ? SaturatingProduct(width, kStepsPerAlphaPixel) : 0),
                          kStepsPerRowCall);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (info.stopFlag != 0) return false;
            std::uint8_t* row = cursor.Row();
            const bool inPass = !interlaced || PNG_ROW_IN_INTERLACE_PASS(y, pass);
            if (!run.budget.ChargeWork(inPass ? rowWork : kStepsPerRowCall)) png_error(png, kNotEnoughData);
            if (inPass && (!interlaced || FirstPassOfRow(y) == pass) && !run.budget.ChargeMemory(rowMemory))
                png_error(png, CRaster::kPictureBeyondDataText);
            if (alpha && !inPass) {
                // libpng writes nothing of a row outside the pass.
                png_read_row(png, run.rowBuffer, nullptr);
            } else if (alpha) {
                std::uint8_t* a = plane + std::size_t(cursor.RowNumber()) * width;
                std::uint8_t* buf = run.rowBuffer;
                if (pass > 0) {
                    // Later passes fill in pixels around those already read.
                    if (samples == 4) {
                        for (std::uint32_t x = 0; x < width; ++x, buf += 4) {
                            std::memcpy(buf, row + 3 * std::size_t(x), 3);
                            buf[3] = a[x];
                        }
                    } else {
                        for (std::uint32_t x = 0; x < width; ++x, buf += 2) {
                            buf[0] = row[x];
                            buf[1] = a[x];
                        }
                    }
                    buf = run.rowBuffer;
                }
                png_read_row(png, buf, nullptr);
                if (samples == 4) {
                    for (std::uint32_t x = 0; x < width; ++x, buf += 4) {
                        std::memcpy(row + 3 * std::size_t(x), buf, 3);
                        a[x] = buf[3];
                    }
                } else {
                    for (std::uint32_t x = 0; x < width; ++x, buf += 2) {
                        row[x] = buf[0];
                        a[x] = buf[1];
                    }
                }
            } else {
                // libpng fills in only this pass's pixels: the stored row carries the earlier passes.
                png_read_row(png, row, nullptr);
                if (bitDepth == 2 && pass == passes - 1) ExpandTwoBitRow(row, width);
            }
            // A 16-bit sample is two bytes the inflater decoded, and libpng's work follows them.
            run.payments.Pay(run.budget, inPass ? std::uint64_t(columns) * samples * (bitDepth == 16 ? 2 : 1) : 0,
                             std::exchange(run.coded, 0));
            cursor.NextRowDown();
        }
    }

    std::free(run.rowBuffer);
    run.rowBuffer = nullptr;
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

int CRasterPNG::CompressionLevel(std::uint32_t options)
{
    switch (options & kPngLevelMask) {
    case 0x2: return 0;
    case 0x4: return 1;
    case 0x6: return 9;
    default: return -1;
    }
}

bool CRasterPNG::Encode(CStream* file)
{
    if (CheckEncodeTarget(file)) return false;
    PngWriteRun run{this, file, nullptr, nullptr, nullptr, -1};
    run.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngWriteError, PngSilentWarning);
    if (!run.png) {
        SetLastErrorText("Failed to create PNG structure");
        return false;
    }
    run.info = png_create_info_struct(run.png);
    if (!run.info) {
        png_destroy_write_struct(&run.png, nullptr);
        SetLastErrorText("Failed to initialize PNG info structure");
        return false;
    }
    if (setjmp(png_jmpbuf(run.png))) {
        FinishWriteRun(run);
        SetLastErrorText(kSaveError);
        return false;
    }
    const bool written = WriteImage(run);
    FinishWriteRun(run);
    if (!written || !file->Flush() || file->HasError()) {
        SetLastErrorText(kSaveError);
        return false;
    }
    return true;
}

bool CRasterPNG::Decode(CStream* file)
{
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    PngReadRun run{this, file, nullptr, nullptr, nullptr, CDecodeBudget(), 0, CDecodedPayments(CodingScheme::kDeflate)};
    run.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, m_info.lastError, PngErrorToLastError, PngSilentWarning);
    if (!run.png) {
        SetLastErrorText("Failed to create PNG structure");
        return false;
    }
    // libpng reads these chunks into memory whole, by the length they declare, even past its own limit on
    // chunk sizes (a 42-byte file asked for 1.7 GB): none of them is used here, so they are passed over unread.
    static const png_byte kUnused[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0iCCP";
    png_set_keep_unknown_chunks(run.png, PNG_HANDLE_CHUNK_NEVER, kUnused, 6);
    run.info = png_create_info_struct(run.png);
    if (!run.info) {
        png_destroy_read_struct(&run.png, nullptr, nullptr);
        SetLastErrorText("Failed to initialize PNG info structure");
        return false;
    }
    if (setjmp(png_jmpbuf(run.png))) {
        FinishReadRun(run);
        return false;
    }
    const bool read = ReadImage(run);
    FinishReadRun(run);
    return read;
}

// ---------------------------------------------------------------------------------------------- dispatch

bool EncodePng(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterPNG>(image, file); }

bool DecodePng(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterPNG>(image, file); }

const CodecRow kPngCodecRow = {
    kFormatPng,
    kFormatPng,
    "png",
    [](const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "\x89PNG\r\n\x1A\n", 8); },
    IgnoringId<DecodePng>,
    IgnoringId<EncodePng>,
    false};
