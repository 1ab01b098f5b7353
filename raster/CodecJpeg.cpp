// JPEG encoder and decoder over CStream.
//
// libjpeg reports errors by calling error_exit, which must not return; ours long-jumps back into the
// function that armed the jump buffer. Every function that a jump can cross is written without C++ objects
// that own resources: the library's objects are released by jpeg_destroy_*, the row buffers come from the
// library's image pool and the stream buffers live inside the stream records.
#include "raster/CodecJpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/Rounding.h"
#include "raster/Codecs.h"

namespace {

constexpr std::size_t kStreamBufferBytes = 4096;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char* text;  // the image's last-error text, 256 bytes
};

void CopyMessage(char* target, const char* message)
{
    std::size_t n = std::strlen(message);
    if (n > 255) n = 255;
    std::memcpy(target, message, n);
    target[n] = '\0';
}

void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    CopyMessage(err->text, message);
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped: the library never prints.
void JpegSilentOutput(j_common_ptr) {}

void ArmErrorManager(JpegErrorManager& err, char* text)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegSilentOutput;
    err.text = text;
}

// --- destination: the encoder's bytes go to a CStream through one 4 KiB buffer

struct CStreamJpegDestination {
    jpeg_destination_mgr pub;
    CStream* file;
    JOCTET buffer[kStreamBufferBytes];
};

void DestinationStart(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<CStreamJpegDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferBytes;
}

boolean DestinationFull(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<CStreamJpegDestination*>(cinfo->dest);
    if (dest->file->Write(dest->buffer, 1, kStreamBufferBytes) != kStreamBufferBytes) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kStreamBufferBytes;
    return TRUE;
}

void DestinationTerm(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<CStreamJpegDestination*>(cinfo->dest);
    const std::size_t pending = kStreamBufferBytes - dest->pub.free_in_buffer;
    // A short write of the tail is as much a failure as none at all; an empty tail writes nothing.
    if (pending > 0 && dest->file->Write(dest->buffer, 1, pending) != pending) ERREXIT(cinfo, JERR_FILE_WRITE);
    if (!dest->file->Flush() || dest->file->HasError()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// --- source: the decoder reads a CStream through one 4 KiB buffer

struct CStreamJpegSource {
    jpeg_source_mgr pub;
    CStream* file;
    bool startOfFile;
    JOCTET buffer[kStreamBufferBytes];
};

void SourceStart(j_decompress_ptr cinfo) { reinterpret_cast<CStreamJpegSource*>(cinfo->src)->startOfFile = true; }

boolean SourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<CStreamJpegSource*>(cinfo->src);
    std::size_t got = src->file->Read(src->buffer, 1, kStreamBufferBytes);
    if (got == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // A truncated file ends with an inserted end-of-image marker.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->startOfFile = false;
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<CStreamJpegSource*>(cinfo->src);
    if (count <= 0) return;
    auto n = static_cast<std::size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        SourceFill(cinfo);
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

void SourceTerm(j_decompress_ptr) {}

void SetUpDestination(CStreamJpegDestination& dest, CStream* file)
{
    dest.pub.init_destination = DestinationStart;
    dest.pub.empty_output_buffer = DestinationFull;
    dest.pub.term_destination = DestinationTerm;
    dest.pub.next_output_byte = nullptr;
    dest.pub.free_in_buffer = 0;
    dest.file = file;
}

void SetUpSource(CStreamJpegSource& src, CStream* file)
{
    src.pub.init_source = SourceStart;
    src.pub.fill_input_buffer = SourceFill;
    src.pub.skip_input_data = SourceSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = SourceTerm;
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    src.file = file;
    src.startOfFile = true;
}

}  // namespace

CRasterJPG::CRasterJPG() : CRaster(kFormatJpeg), m_ditherMode(JDITHER_FS)
{
    std::memset(&m_info.exif, 0, sizeof m_info.exif);
}

CRasterJPG::~CRasterJPG() = default;

bool CRasterJPG::ReadExif(CStream* file)
{
    m_exif = std::make_unique<ExifData>(&m_info.exif);
    const std::int32_t position = file->Tell();
    m_exif->ReadSections(file, ExifData::kProcessExif);
    file->Seek(position, 0);
    m_info.exif.thumbnailPointer = nullptr;
    return m_info.exif.isExif != 0;
}

// ---------------------------------------------------------------------------------------------- encode

namespace {

// Runs inside the armed jump: any libjpeg error leaves through JpegErrorExit.
void EncodeRows(CRaster& image, jpeg_compress_struct& cinfo, CStreamJpegDestination& dest, CStream* file,
                std::int32_t smoothing)
{
    jpeg_create_compress(&cinfo);
    SetUpDestination(dest, file);
    cinfo.dest = &dest.pub;

    const bool grey = image.IsIndexed();
    cinfo.image_width = image.GetWidth();
    cinfo.image_height = image.GetHeight();
    cinfo.input_components = grey ? 1 : 3;
#ifdef JCS_EXTENSIONS
    // Stored pixels are blue, green, red: the library reads them in that order, so rows go to it as they
    // are stored, without a copy.
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
#else
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
#endif
    jpeg_set_defaults(&cinfo);

    const std::uint32_t options = image.GetCodecOption(kFormatJpeg);
    if (options & kJpegArithmetic) cinfo.arith_code = TRUE;
    if (options & kJpegOptimize) cinfo.optimize_coding = TRUE;
    if (options & kJpegGreyOutput) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (options & kJpegSmoothing) cinfo.smoothing_factor = smoothing;
    jpeg_set_quality(&cinfo, image.GetJpegQuality(), (options & kJpegForceBaseline) ? TRUE : FALSE);
    if (options & kJpegProgressive) jpeg_simple_progression(&cinfo);

    // jpeg_set_defaults allocated comp_info for MAX_COMPONENTS entries.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    if (options & kJpegSampling1x1) {
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    } else if (options & kJpegSampling2x1) {
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    for (int c = 1; c <= 2; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }

    cinfo.density_unit = 1;  // dots per inch
    cinfo.X_density = static_cast<UINT16>(image.GetHorizontalDpi());
    cinfo.Y_density = static_cast<UINT16>(image.GetVerticalDpi());

    jpeg_start_compress(&cinfo, TRUE);

    ImageRowCursor cursor;
    cursor.Attach(&image);
    cursor.GoToTopRow();
#ifdef JCS_EXTENSIONS
    do {
        JSAMPROW row = cursor.Row();
        jpeg_write_scanlines(&cinfo, &row, 1);
    } while (cinfo.next_scanline < cinfo.image_height && cursor.NextRowDown());
#else
    const std::uint32_t stride = image.GetRowStride();
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, stride + 8, 1);
    do {
        std::memcpy(buffer[0], cursor.Row(), stride);
        if (!grey) image.SwapRowRedBlue(buffer[0], stride);
        jpeg_write_scanlines(&cinfo, buffer, 1);
    } while (cinfo.next_scanline < cinfo.image_height && cursor.NextRowDown());
#endif
    jpeg_finish_compress(&cinfo);
}

}  // namespace

bool CRasterJPG::Encode(CStream* file)
{
    if (CheckEncodeTarget(file)) return false;
    // Only 8-bit grey ramps take the grey route; a 1- or 4-bit image has fewer bits than a grey sample.
    if (IsIndexed() && !(GetBitsPerPixel() == 8 && IsGreyScale())) {
        SetLastErrorText("JPEG can save only RGB or GreyScale images");
        return false;
    }
    if (!IsIndexed() && GetBitsPerPixel() != 24) {
        SetLastErrorText("JPEG can save only RGB or GreyScale images");
        return false;
    }

    JpegErrorManager err;
    CStreamJpegDestination dest;
    jpeg_compress_struct cinfo;
    ArmErrorManager(err, m_info.lastError);
    cinfo.err = &err.pub;
    cinfo.mem = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    EncodeRows(*this, cinfo, dest, file, m_smoothing);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---------------------------------------------------------------------------------------------- decode

namespace {

enum class DecodeEnd { Done, Failed };

// Runs inside the armed jump. Returns Failed (last-error text set, or the stop flag raised) without
// destroying the decompressor; the caller does that.
DecodeEnd DecodeRows(CRaster& image, jpeg_decompress_struct& cinfo, CStreamJpegSource& src, CStream* file,
                     std::int32_t ditherMode)
{
    jpeg_create_decompress(&cinfo);
    SetUpSource(src, file);
    cinfo.src = &src.pub;
    jpeg_read_header(&cinfo, TRUE);

    ImageInfo& info = image.GetInfo();
    const std::uint32_t options = image.GetCodecOption(kFormatJpeg);
    if (options & kJpegDecodeGrey) cinfo.out_color_space = JCS_GRAYSCALE;
    if (options & kJpegQuantize) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = image.GetJpegQuality();
    }
    if (options & kJpegDither) cinfo.dither_mode = static_cast<J_DITHER_MODE>(ditherMode);
    if (options & kJpegOnePassQuantize) cinfo.two_pass_quantize = FALSE;
    if (options & kJpegNoFancyUpsampling) cinfo.do_fancy_upsampling = FALSE;
    cinfo.scale_num = 1;
    cinfo.scale_denom = image.GetJpegDecodeScale() ? image.GetJpegDecodeScale() : 1;

    if (info.stopFlag == -1) {
        jpeg_calc_output_dimensions(&cinfo);
        image.m_header.biWidth = static_cast<std::int32_t>(cinfo.output_width);
        image.m_header.biHeight = static_cast<std::int32_t>(cinfo.output_height);
        image.SetImageType(kFormatJpeg);
        return DecodeEnd::Done;
    }

    jpeg_start_decompress(&cinfo);
    const std::uint32_t components = static_cast<std::uint32_t>(cinfo.output_components);
    if (!image.Create(cinfo.output_width, cinfo.output_height, components * 8, kFormatJpeg)) return DecodeEnd::Failed;

    // Resolution from the EXIF block when it gives one, else from the JFIF density.
    const ExifSummary& exif = image.GetInfo().exif;
    if (exif.isExif && exif.resolutionUnit != 0 && exif.xResolution != 0 && exif.yResolution != 0) {
        image.SetHorizontalDpi(TruncToInt(exif.xResolution / exif.resolutionUnit));
        image.SetVerticalDpi(TruncToInt(exif.yResolution / exif.resolutionUnit));
    } else if (cinfo.density_unit == 0) {
        if (cinfo.X_density != 0 && cinfo.Y_density != 0)
            image.SetVerticalDpi(
                static_cast<std::int32_t>(std::int64_t(image.GetHorizontalDpi()) * cinfo.Y_density / cinfo.X_density));
    } else if (cinfo.density_unit == 2) {
        image.SetHorizontalDpi(static_cast<std::int32_t>(cinfo.X_density * 2.54 + 0.5));
        image.SetVerticalDpi(static_cast<std::int32_t>(cinfo.Y_density * 2.54 + 0.5));
    } else {
        image.SetHorizontalDpi(cinfo.X_density);
        image.SetVerticalDpi(cinfo.Y_density);
    }

    // A quantised grey output is a colour map too: its indexes are not grey levels.
    if (cinfo.quantize_colors) {
        const std::uint32_t count = static_cast<std::uint32_t>(cinfo.actual_number_of_colors);
        if (cinfo.out_color_components >= 3)
            image.SetPaletteChannels(count, cinfo.colormap[0], cinfo.colormap[1], cinfo.colormap[2]);
        else
            image.SetPaletteChannels(count, cinfo.colormap[0], nullptr, nullptr);
    } else if (cinfo.out_color_space == JCS_GRAYSCALE) {
        image.SetGreyPalette();
    }

    const std::uint64_t lineBytes = std::uint64_t(components) * cinfo.output_width;
    JSAMPARRAY buffer = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                   static_cast<JDIMENSION>(lineBytes), 1);
    const std::uint32_t stride = image.GetRowStride();
    const std::uint32_t width = image.GetWidth();
    const bool cmyk = components == 4 && !cinfo.quantize_colors;
    const bool rgb = components == 3 && !cinfo.quantize_colors;
    const std::size_t copyBytes = lineBytes < stride ? std::size_t(lineBytes) : stride;

    ImageRowCursor cursor;
    cursor.Attach(&image);
    cursor.GoToTopRow();
    while (cinfo.output_scanline < cinfo.output_height) {
        if (info.stopFlag != 0) return DecodeEnd::Failed;
        jpeg_read_scanlines(&cinfo, buffer, 1);
        const JSAMPLE* in = buffer[0];
        std::uint8_t* out = cursor.Row();
        if (cmyk) {
            for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                const unsigned k = in[3];
                out[0] = static_cast<std::uint8_t>(in[2] * k / 255);
                out[1] = static_cast<std::uint8_t>(in[1] * k / 255);
                out[2] = static_cast<std::uint8_t>(in[0] * k / 255);
            }
        } else if (rgb) {
            // Stored pixels are blue, green, red.
            for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        } else {
            std::memcpy(out, in, copyBytes);
        }
        cursor.NextRowDown();
    }
    jpeg_finish_decompress(&cinfo);
    return DecodeEnd::Done;
}

}  // namespace

bool CRasterJPG::Decode(CStream* file)
{
    if (!file) {
        SetLastErrorText("null file handler");
        return false;
    }
    ReadExif(file);

    JpegErrorManager err;
    CStreamJpegSource src;
    jpeg_decompress_struct cinfo;
    ArmErrorManager(err, m_info.lastError);
    cinfo.err = &err.pub;
    cinfo.mem = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const DecodeEnd end = DecodeRows(*this, cinfo, src, file, m_ditherMode);
    jpeg_destroy_decompress(&cinfo);
    return end == DecodeEnd::Done;
}

// ---------------------------------------------------------------------------------------------- dispatch

bool EncodeJpeg(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterJPG>(image, file); }

bool DecodeJpeg(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterJPG>(image, file); }

const CodecRow kJpegCodecRow = {
    kFormatJpeg,
    kFormatJpeg,
    "jpg;jpeg;jpe;jfif",
    [](const std::uint8_t* head, std::size_t size) { return StartsWith(head, size, "\xFF\xD8", 2); },
    IgnoringId<DecodeJpeg>,
    IgnoringId<EncodeJpeg>,
    false};
