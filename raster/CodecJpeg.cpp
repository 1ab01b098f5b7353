// JPEG encoder and decoder over CStream.
//
// libjpeg reports errors by calling error_exit, which must not return; ours long-jumps back into the
// function that armed the jump buffer. Every function that a jump can cross is written without C++ objects
// that own resources: the library's objects are released by jpeg_destroy_*, the row buffers come from the
// library's image pool and the stream buffers live inside the stream records.
#include "raster/CodecJpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/Rounding.h"
#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/JpegMarkers.h"
#include "raster/StreamBytes.h"

namespace {

constexpr std::size_t kStreamBufferBytes = 4096;

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char* text;  // the image's last-error text, 256 bytes
    void (*emitStandard)(j_common_ptr, int);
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

// Ends the run, as a library error would, with a message of our own.
[[noreturn]] void JpegFail(j_common_ptr cinfo, const char* message)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    CopyMessage(err->text, message);
    std::longjmp(err->jump, 1);
}

// Warnings and trace messages are dropped: the library never prints.
void JpegSilentOutput(j_common_ptr) {}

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
    bool ended;  // the file's bytes are all read: an end-of-image marker stands for the rest
    // The bytes the library has consumed are walked again as it consumes them, so that the decode knows which of
    // them its entropy decoders read as scan data (the library's own reading goes over fill bytes and marker
    // segments with them, and a run of fill bytes before a stuffed zero is a single byte of data to it).
    CJpegMarkerWalker* walker;
    std::size_t filled;        // bytes in the buffer
    std::size_t walked;        // of them, those walked
    std::uint64_t passedOver;  // bytes the library's marker reader passed over (which the walk may count as data)
    JOCTET buffer[kStreamBufferBytes];
};

// Walks what the library has consumed of the buffer since the last walk.
void WalkConsumed(CStreamJpegSource& src)
{
    if (!src.walker || !src.pub.next_input_byte) return;
    const std::size_t consumed = std::size_t(src.pub.next_input_byte - src.buffer);
    if (consumed > src.walked) src.walker->Feed(src.buffer + src.walked, consumed - src.walked);
    src.walked = std::max(src.walked, consumed);
}

void SourceStart(j_decompress_ptr cinfo) { reinterpret_cast<CStreamJpegSource*>(cinfo->src)->startOfFile = true; }

boolean SourceFill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<CStreamJpegSource*>(cinfo->src);
    // The library asks for more only once it has consumed, or skipped, the whole buffer.
    if (src->walker && src->filled > src->walked)
        src->walker->Feed(src->buffer + src->walked, src->filled - src->walked);
    std::size_t got = src->file->Read(src->buffer, 1, kStreamBufferBytes);
    if (got == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->ended = true;
        // A truncated file ends with an inserted end-of-image marker.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->filled = got;
    src->walked = 0;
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

// A Huffman decoder that runs out of data in the first row of blocks of the first scan, because the file
// ends there, has no picture to give: every row would be made up. A file that ends later keeps the rows it
// holds, completed by the library. (An arithmetic decoder takes the end of its data as zeros, by the
// format's own convention, and never runs out.)
//
// The marker reader says how many bytes it passed over on its way to a marker (data after a scan's last unit,
// or after an interval's, up to the restart marker): they are counted, for they paid for nothing.
void JpegEmitMessage(j_common_ptr common, int level)
{
    auto* cinfo = common->is_decompressor ? reinterpret_cast<j_decompress_ptr>(common) : nullptr;
    auto* src = cinfo ? reinterpret_cast<CStreamJpegSource*>(cinfo->src) : nullptr;
    if (level < 0 && cinfo && common->err->msg_code == JWRN_HIT_MARKER) {
        const bool ended = src != nullptr && src->ended;
        if (ended && cinfo->input_scan_number == 1 && cinfo->input_iMCU_row == 0) ERREXIT(common, JWRN_JPEG_EOF);
    }
    if (level < 0 && src && common->err->msg_code == JWRN_EXTRANEOUS_DATA && common->err->msg_parm.i[0] > 0)
        src->passedOver = SaturatingSum(src->passedOver, std::uint64_t(common->err->msg_parm.i[0]));
    reinterpret_cast<JpegErrorManager*>(common->err)->emitStandard(common, level);
}

void ArmErrorManager(JpegErrorManager& err, char* text)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegSilentOutput;
    err.emitStandard = err.pub.emit_message;
    err.pub.emit_message = JpegEmitMessage;
    err.text = text;
}

void SetUpDestination(CStreamJpegDestination& dest, CStream* file)
{
    dest.pub.init_destination = DestinationStart;
    dest.pub.empty_output_buffer = DestinationFull;
    dest.pub.term_destination = DestinationTerm;
    dest.pub.next_output_byte = nullptr;
    dest.pub.free_in_buffer = 0;
    dest.file = file;
}

void SetUpSource(CStreamJpegSource& src, CStream* file, CJpegMarkerWalker* walker)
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
    src.ended = false;
    src.walker = walker;
    src.filled = 0;
    src.walked = 0;
    src.passedOver = 0;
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
    // A resolution beyond the 16-bit density fields is written as the largest they hold, not wrapped.
    cinfo.X_density = static_cast<UINT16>(std::clamp(image.GetHorizontalDpi(), 0, 0xFFFF));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(image.GetVerticalDpi(), 0, 0xFFFF));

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

constexpr char kTooManyScansText[] = "Too many scans in JPEG file";

// A valid progression may still walk a large picture up to 14 times for each coefficient, some 900 passes, which
// a few hundred kilobytes of empty scans make last minutes while their data seem to pay for it. The scripts of
// jpegtran and cjpeg hold at most 100 scans, none walking more than the whole picture, so 100 passes take every
// file they write at any size; deeper progressions, which the library's own interface can write, keep to what the
// allowance alone holds.
constexpr std::uint64_t kPassesOfAnyScript = 100;
// The library's tables, lookup arrays and small structures, whatever the picture.
constexpr std::uint64_t kLibraryFixedBytes = std::uint64_t(16) << 20;

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t step) { return (n + step - 1) / step * step; }

// The coefficients the library keeps of one component, for one row of iMCUs, when it gathers the whole picture's:
// a block each, rounded up to whole units as it rounds them.
std::uint64_t CoefficientRowBytes(const jpeg_component_info& comp)
{
    return RoundUp(comp.width_in_blocks, std::uint64_t(comp.h_samp_factor)) * std::uint64_t(comp.v_samp_factor) *
           sizeof(JBLOCK);
}

// What the library allocates for the output dimensions it has worked out.
struct LibraryMemory {
    std::uint64_t rows = 0;          // its tables, and the rows it holds at a time, generously (each component's
                                     // context rows and upsampling, the output rows of a row group, its
                                     // post-processing strip)
    std::uint64_t coefficients = 0;  // the whole picture's coefficients, when it has several scans to gather
    std::uint64_t quantised = 0;     // the whole output, for a two-pass quantiser
    std::uint64_t Total() const { return SaturatingSum(SaturatingSum(rows, coefficients), quantised); }
};

LibraryMemory LibraryBytes(jpeg_decompress_struct& cinfo)
{
    LibraryMemory memory;
    memory.rows = kLibraryFixedBytes;
    const std::uint64_t rowGroup = std::uint64_t(cinfo.max_v_samp_factor) * DCTSIZE;
    const bool gathered = jpeg_has_multiple_scans(&cinfo) || cinfo.buffered_image;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        if (gathered)
            memory.coefficients =
                SaturatingSum(memory.coefficients, SaturatingProduct(CoefficientRowBytes(comp), cinfo.total_iMCU_rows));
        const std::uint64_t across = RoundUp(comp.width_in_blocks, std::uint64_t(comp.h_samp_factor));
        memory.rows = SaturatingSum(memory.rows, across * DCTSIZE * rowGroup * 4);
    }
    const std::uint64_t outputRow = (std::uint64_t(cinfo.output_width) + 2 * DCTSIZE) *
                                    std::uint64_t(std::max(cinfo.out_color_components, cinfo.num_components));
    memory.rows = SaturatingSum(memory.rows, outputRow * rowGroup * 4);
    if (cinfo.quantize_colors && cinfo.two_pass_quantize && cinfo.out_color_components == 3)
        memory.quantised = SaturatingProduct(outputRow, RoundUp(cinfo.output_height, rowGroup));
    return memory;
}

// The picture CRaster::Create makes for the output: its rows, each padded to four bytes, and a palette.
std::uint64_t PictureRowBytes(const jpeg_decompress_struct& cinfo)
{
    return (std::uint64_t(cinfo.output_width) * std::uint64_t(cinfo.output_components) * 8 + 31) / 32 * 4;
}

std::uint64_t PictureBytes(const jpeg_decompress_struct& cinfo)
{
    return SaturatingProduct(PictureRowBytes(cinfo), cinfo.output_height) + 256 * 4 + 64;
}

// The work of the library's reading of the scans: their walks over their blocks, their data, and the first write
// of the coefficients it keeps.
std::uint64_t InputWork(const JpegStreamFacts& facts) { return JpegDecodeSteps(facts, 0) - JpegOutputSteps(facts, 0); }

// The blocks of the current scan's components in its rows of iMCUs [from, to).
std::uint64_t ScanBlocks(const jpeg_decompress_struct& cinfo, JDIMENSION from, JDIMENSION to)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan; ++i) {
        const jpeg_component_info& comp = *cinfo.cur_comp_info[i];
        const std::uint64_t v = std::uint64_t(comp.v_samp_factor);
        const std::uint64_t rows = std::min<std::uint64_t>(to * v, comp.height_in_blocks) -
                                   std::min<std::uint64_t>(from * v, comp.height_in_blocks);
        blocks += rows * comp.width_in_blocks;
    }
    return blocks;
}

// The decode's budget as the library goes, held to what its entropy decoders have decoded. The library is called
// back before each row of iMCUs it reads and each row it puts out: the rows of the scan it has gone through since
// are paid for by the scan data it read for them, and for nothing else (what it reads between scans, or passes
// over before a marker, pays nothing); the row it goes through next is charged its walk, and the coefficients it
// writes there first. A file whose data pay for no more than a small part of a picture beyond the allowance is
// stopped there, its coefficients and its picture beyond never touched.
struct DecodeMeter {
    jpeg_progress_mgr pub;
    int scans;  // the scans the walk counted: the library is held to them
    CDecodeBudget* budget;
    CodingScheme scheme;
    CStreamJpegSource* src;
    std::uint64_t coded;  // the scan data read, as the walk counts them, at the last call
    int scan;             // the scan being metered
    JDIMENSION paidRows;  // its rows of iMCUs paid for
    JDIMENSION chargedRows;
    bool gathered;                       // the library gathers the whole picture's coefficients
    JDIMENSION written[MAX_COMPONENTS];  // each component's rows of iMCUs whose coefficients were charged
};

// Charges the coefficients of a component up to its row of iMCUs `to`, and their first write, where they were not
// charged yet; false when the budget does not hold them.
bool ChargeCoefficients(DecodeMeter& meter, const jpeg_component_info& comp, JDIMENSION to)
{
    JDIMENSION& written = meter.written[comp.component_index];
    if (!meter.gathered || written >= to) return true;
    const std::uint64_t rows = to - written;
    written = to;
    const std::uint64_t blocks = SaturatingProduct(RoundUp(comp.width_in_blocks, std::uint64_t(comp.h_samp_factor)),
                                                   SaturatingProduct(rows, std::uint64_t(comp.v_samp_factor)));
    return meter.budget->ChargeMemory(SaturatingProduct(blocks, sizeof(JBLOCK))) &&
           meter.budget->ChargeWork(JpegGatherSteps(blocks));
}

void Meter(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto& meter = *reinterpret_cast<DecodeMeter*>(cinfo->progress);
    if (cinfo->input_scan_number > meter.scans) JpegFail(common, kTooManyScansText);
    CStreamJpegSource& src = *meter.src;
    WalkConsumed(src);
    if (cinfo->input_scan_number != meter.scan) {
        meter.scan = cinfo->input_scan_number;
        meter.paidRows = meter.chargedRows = 0;
    }
    const std::uint64_t coded = src.walker->Facts().codedBytes;
    const std::uint64_t read = coded - meter.coded - std::min(coded - meter.coded, src.passedOver);
    meter.coded = coded;
    src.passedOver = 0;
    const JDIMENSION row = std::min(cinfo->input_iMCU_row, cinfo->total_iMCU_rows);
    if (row > meter.paidRows) {
        meter.budget->PayDecoded(SaturatingProduct(ScanBlocks(*cinfo, meter.paidRows, row), DCTSIZE2), read,
                                 meter.scheme);
        meter.paidRows = row;
    }
    // Decoding data costs what the data read; it is charged once they are read, which they then have paid for.
    bool paid = meter.budget->ChargeWork(JpegDataSteps(read, cinfo->arith_code, cinfo->progressive_mode));
    if (paid && row < cinfo->total_iMCU_rows && row >= meter.chargedRows) {
        meter.chargedRows = row + 1;
        const bool progressive = cinfo->progressive_mode;
        paid = meter.budget->ChargeWork(JpegScanSteps(ScanBlocks(*cinfo, row, row + 1),
                                                      progressive ? cinfo->Se - cinfo->Ss + 1 : DCTSIZE2,
                                                      !progressive || cinfo->Ss == 0, cinfo->arith_code));
        for (int i = 0; i < cinfo->comps_in_scan && paid; ++i)
            paid = ChargeCoefficients(meter, *cinfo->cur_comp_info[i], row + 1);
    }
    if (!paid) JpegFail(common, CRaster::kPictureBeyondDataText);
}

void SetUpMeter(DecodeMeter& meter, int scans, CDecodeBudget& budget, jpeg_decompress_struct& cinfo,
                CStreamJpegSource& src)
{
    meter.pub.progress_monitor = Meter;
    meter.pub.pass_counter = 0;
    meter.pub.pass_limit = 0;
    meter.pub.completed_passes = 0;
    meter.pub.total_passes = 0;
    meter.scans = scans;
    meter.budget = &budget;
    meter.scheme = cinfo.arith_code ? CodingScheme::kJpegArithmetic : CodingScheme::kJpegHuffman;
    meter.src = &src;
    meter.coded = src.walker->Facts().codedBytes;
    meter.scan = 0;
    meter.paidRows = meter.chargedRows = 0;
    meter.gathered = jpeg_has_multiple_scans(&cinfo) || cinfo.buffered_image;
    std::fill(std::begin(meter.written), std::end(meter.written), JDIMENSION(0));
}

// Runs inside the armed jump. Returns Failed (last-error text set, or the stop flag raised) without
// destroying the decompressor; the caller does that.
DecodeEnd DecodeRows(CRaster& image, jpeg_decompress_struct& cinfo, CStreamJpegSource& src, DecodeMeter& meter,
                     CStream* file, const JpegStreamFacts& facts, CJpegMarkerWalker& consumed, std::int32_t ditherMode)
{
    jpeg_create_decompress(&cinfo);
    SetUpSource(src, file, &consumed);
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

    // A file whose scans hold no data at all has no picture, nor has a Huffman-coded scan without a byte (every
    // block codes a bit at least; an arithmetic decoder takes missing data as zeros by the format's own
    // convention, so its empty scan is a flat one). A file whose scans break the progression is refused however
    // the library would take it.
    if (facts.codedBytes == 0 || (facts.emptyScan && !cinfo.arith_code)) ERREXIT(&cinfo, JWRN_JPEG_EOF);
    if (facts.brokenProgression) JpegFail(reinterpret_cast<j_common_ptr>(&cinfo), kTooManyScansText);
    jpeg_calc_output_dimensions(&cinfo);
    const LibraryMemory library = LibraryBytes(cinfo);
    const std::uint64_t pixels = std::uint64_t(cinfo.output_width) * cinfo.output_height;
    const std::uint64_t outputWork = JpegOutputSteps(
        facts, SaturatingProduct(pixels, std::uint64_t(cinfo.output_components)), cinfo.quantize_colors ? pixels : 0);
    // Everything the header claims is first held against the most that the scan data could pay for, were every
    // byte the walk counts decoded, before the library allocates anything for the picture: a file that could
    // never pay is refused at once. Scans that walk more than that are scans too many; a picture whose output
    // alone costs more work is beyond the data as one too large for its memory is.
    const CodingScheme scheme = cinfo.arith_code ? CodingScheme::kJpegArithmetic : CodingScheme::kJpegHuffman;
    CDecodeBudget most;
    most.PayDecoded(SaturatingProduct(facts.blocksWalked, DCTSIZE2), facts.codedBytes, scheme);
    if (!most.AffordsMemory(SaturatingSum(library.Total(), PictureBytes(cinfo)))) {
        image.SetLastErrorText(CRaster::kPictureBeyondDataText);
        return DecodeEnd::Failed;
    }
    // The picture must fit before the library makes its whole-picture buffers (a multi-scan file's
    // coefficients, as large as the picture or twice), not only when it is created after them.
    if (!CRaster::SizeFits(cinfo.output_width, cinfo.output_height, std::uint32_t(cinfo.output_components) * 8)) {
        image.SetLastErrorText("CRaster::Create : image too large");
        return DecodeEnd::Failed;
    }
    const std::uint64_t blocks = facts.blocks;
    const bool beyondAnyScript = facts.blocksWalked > SaturatingProduct(kPassesOfAnyScript, blocks) &&
                                 InputWork(facts) > CDecodeBudget::kAllowanceSteps;
    if (beyondAnyScript || !most.AffordsWork(InputWork(facts)))
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo), kTooManyScansText);
    if (!most.AffordsWork(SaturatingSum(SaturatingSum(InputWork(facts), outputWork), facts.bytesWalked))) {
        image.SetLastErrorText(CRaster::kPictureBeyondDataText);
        return DecodeEnd::Failed;
    }

    // Then the decode's own budget, which only what the library decodes pays: now the walks of the bytes (the
    // walk before, and the walk of what the library consumes, each well under a step a byte) and the library's
    // rows; a two-pass quantiser's whole output, and the coefficients it puts out before it, at once (its first
    // pass runs inside the library's start); the rest as the library goes.
    CDecodeBudget budget;
    SetUpMeter(meter, facts.scans, budget, cinfo, src);
    bool fits = budget.ChargeWork(facts.bytesWalked) &&
                budget.ChargeMemory(SaturatingSum(
                    SaturatingSum(library.rows, library.quantised),
                    PictureBytes(cinfo) - SaturatingProduct(PictureRowBytes(cinfo), cinfo.output_height)));
    for (int c = 0; c < cinfo.num_components && library.quantised > 0; ++c)
        fits = fits && ChargeCoefficients(meter, cinfo.comp_info[c], cinfo.total_iMCU_rows);
    if (!fits) {
        image.SetLastErrorText(CRaster::kPictureBeyondDataText);
        return DecodeEnd::Failed;
    }
    // The library's own memory limit holds its whole-picture buffers to what the budget may charge for them.
    if (library.Total() < std::uint64_t(std::numeric_limits<long>::max()))
        cinfo.mem->max_memory_to_use = static_cast<long>(library.Total());
    cinfo.progress = &meter.pub;

    jpeg_start_decompress(&cinfo);
    // The output may read coefficients of rows no scan wrote (a file cut before a component's first scan), which
    // the library then clears.
    for (int c = 0; c < cinfo.num_components; ++c)
        if (!ChargeCoefficients(meter, cinfo.comp_info[c], cinfo.total_iMCU_rows))
            JpegFail(reinterpret_cast<j_common_ptr>(&cinfo), CRaster::kPictureBeyondDataText);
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

    // Each row put out is charged its share of the output's work before the library makes it, and its row of the
    // picture once what the library decoded for it has paid.
    const std::uint64_t rowWork = outputWork / cinfo.output_height + 1;
    const std::uint64_t rowBytes = PictureRowBytes(cinfo);
    ImageRowCursor cursor;
    cursor.Attach(&image);
    cursor.GoToTopRow();
    while (cinfo.output_scanline < cinfo.output_height) {
        if (info.stopFlag != 0) return DecodeEnd::Failed;
        if (!budget.ChargeWork(rowWork))
            JpegFail(reinterpret_cast<j_common_ptr>(&cinfo), CRaster::kPictureBeyondDataText);
        jpeg_read_scanlines(&cinfo, buffer, 1);
        Meter(reinterpret_cast<j_common_ptr>(&cinfo));
        if (!budget.ChargeMemory(rowBytes))
            JpegFail(reinterpret_cast<j_common_ptr>(&cinfo), CRaster::kPictureBeyondDataText);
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
    // Only the scans' data can describe the picture; the probe for the size alone reads no further than the
    // library does.
    const JpegStreamFacts facts = m_info.stopFlag == -1 ? JpegStreamFacts{} : WalkJpegStream(*file);
    ReadExif(file);

    JpegErrorManager err;
    CStreamJpegSource src;
    DecodeMeter meter;
    CJpegMarkerWalker consumed;
    jpeg_decompress_struct cinfo;
    ArmErrorManager(err, m_info.lastError);
    cinfo.err = &err.pub;
    cinfo.mem = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const DecodeEnd end = DecodeRows(*this, cinfo, src, meter, file, facts, consumed, m_ditherMode);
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
