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
#include <iterator>
#include <limits>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/Rounding.h"
#include "raster/Codecs.h"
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
        src->ended = true;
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

// A Huffman decoder that runs out of data in the first row of blocks of the first scan, because the file
// ends there, has no picture to give: every row would be made up. A file that ends later keeps the rows it
// holds, completed by the library. (An arithmetic decoder takes the end of its data as zeros, by the
// format's own convention, and never runs out.)
void JpegEmitMessage(j_common_ptr common, int level)
{
    if (level < 0 && common->is_decompressor && common->err->msg_code == JWRN_HIT_MARKER) {
        auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
        const bool ended = cinfo->src != nullptr && reinterpret_cast<CStreamJpegSource*>(cinfo->src)->ended;
        if (ended && cinfo->input_scan_number == 1 && cinfo->input_iMCU_row == 0) ERREXIT(common, JWRN_JPEG_EOF);
    }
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
    src.ended = false;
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

// Greatest compression of Huffman coding, in samples (pixels of one component) per byte of scan data, so
// that a header cannot make the decoder spend more than its data can describe. The first scan that covers a
// block codes at least its DC difference, and no Huffman code is shorter than one bit, so a byte describes at
// most 8 blocks of 64 samples (a baseline block needs a second bit for its end of block; a progressive file's
// later scans may pass over blocks by end-of-band runs, but its DC scan cannot). Every buffer of a decode
// (coefficients, output rows and picture, a quantiser's whole-picture buffer) is a few bytes a coded sample at
// most, and blocks pad each component to 8 rows and columns, so holding the coded samples to the data holds
// everything the decode allocates.
constexpr std::uint64_t kHuffmanSamplesPerByte = 8 * 64;
// Arithmetic coding has no such rate: its decoder takes the end of a scan's data as zeros, so a flat picture
// of any size codes in a few bytes (cjpeg writes 8000 x 8000 in 3). Past the Huffman rate its files get a
// fixed ceiling: 2^26 pixels, the 8000 x 8000 of a large camera picture, with at most three full components
// of samples and 16 walks over them; its buffers then stay under a gigabyte (two-byte coefficients, the
// picture, a quantiser's copy) and its scans to about a second. cjpeg's progression walks some five times.
constexpr std::uint64_t kArithmeticCeilingPixels = std::uint64_t(1) << 26;
constexpr std::uint64_t kArithmeticCeilingSamples = 3 * kArithmeticCeilingPixels;
constexpr std::uint64_t kArithmeticCeilingWalks = 16;
// Room for what the library allocates beside its whole-picture buffers (tables, row buffers).
constexpr long kLibraryWorkingBytes = 64L << 20;
constexpr char kTooManyScansText[] = "Too many scans in JPEG file";
// A valid progression may still walk a large picture up to 14 times for each coefficient, some 900 passes,
// which crafted data of a few hundred kilobytes make last minutes. The scripts of jpegtran and cjpeg hold at
// most 100 scans, none walking more than the whole picture, so 100 passes take every file they write at any
// size; a fixed allowance (a few seconds of walking) keeps the deeper progressions the library's own
// interface can write over pictures of ordinary size.
constexpr std::uint64_t kPassesOfAnyScript = 100;
constexpr std::uint64_t kBlocksAlwaysWalked = std::uint64_t(1) << 28;

// What the file's markers say before the library reads them: the scans a valid progression holds and the
// bytes of their entropy-coded data, the only bytes that can describe the picture. Bytes after the end of
// the image, in tables, application segments or anything else count for nothing.
//
// Every scan walks every block of its components, even an empty one that codes them all in a few bytes, so
// the number of scans bounds the decoder's time. A valid progression sends each coefficient of each
// component once and then refines it a bit at a time, one bit fewer each scan, from at most 13 bits down:
// at most 14 scans for each of a component's 64 coefficients (a sequential file, one scan a component). A
// scan that sends a coefficient again, or refines it out of turn, has no place in the picture; the library
// only warns of some of these and takes the repeats of a complete coefficient without a word, which is how a
// few hundred kilobytes of empty scans walked a large picture for minutes. Such a scan fails the decode
// (the repeats are scans too many), and the library is stopped at any scan the walk did not count, so every
// file a valid script writes decodes, and no other walks further than one could.
struct ScanFacts {
    bool read = false;               // the file's bytes could be held for the walk
    bool brokenProgression = false;  // a scan breaks the progression
    int scans = 0;                   // scans counted, before the end of the walk
    std::uint64_t dataBytes = 0;     // their entropy-coded bytes, restart markers and fill bytes included
    std::uint64_t blocksWalked = 0;  // the blocks of their components, added over the scans
};

struct FrameComponent {
    int id;
    std::uint64_t blocks;
    std::int8_t bits[DCTSIZE2];  // the low bit a scan has brought the coefficient to; -1 before its first
};

// Marker codes the library's header does not name.
constexpr int kMarkerSoi = 0xD8;
constexpr int kMarkerSos = 0xDA;

// The blocks of one component of a `width` x `height` frame, sampled `h` x `v` where the frame's largest
// sampling is `hMax` x `vMax`.
std::uint64_t ComponentBlocks(std::uint64_t width, std::uint64_t height, std::uint64_t h, std::uint64_t v,
                              std::uint64_t hMax, std::uint64_t vMax)
{
    return ((width * h + hMax * DCTSIZE - 1) / (hMax * DCTSIZE)) *
           ((height * v + vMax * DCTSIZE - 1) / (vMax * DCTSIZE));
}

// Reads a frame header (the segment after its length); false when the library would refuse it.
bool ReadFrame(const std::uint8_t* seg, std::size_t length, FrameComponent* comps, int& count)
{
    if (length < 6) return false;
    const std::uint64_t height = LoadBe16(seg + 1);
    const std::uint64_t width = LoadBe16(seg + 3);
    count = seg[5];
    if (count < 1 || count > MAX_COMPONENTS || length != 6 + 3 * std::size_t(count)) return false;
    std::uint64_t hMax = 1, vMax = 1;
    for (int c = 0; c < count; ++c) {
        hMax = std::max<std::uint64_t>(hMax, seg[7 + 3 * c] >> 4);
        vMax = std::max<std::uint64_t>(vMax, seg[7 + 3 * c] & 15);
    }
    for (int c = 0; c < count; ++c) {
        const std::uint64_t h = seg[7 + 3 * c] >> 4;
        const std::uint64_t v = seg[7 + 3 * c] & 15;
        comps[c].id = seg[6 + 3 * c];
        comps[c].blocks = ComponentBlocks(width, height, h, v, hMax, vMax);
        std::fill(std::begin(comps[c].bits), std::end(comps[c].bits), std::int8_t(-1));
    }
    return true;
}

// Takes one scan header into the progression. 1: the scan has its place; 0: it breaks the progression;
// -1: the library refuses the header itself (it says why when it gets there).
int TakeScan(const std::uint8_t* seg, std::size_t length, bool progressive, FrameComponent* comps, int count,
             ScanFacts& facts)
{
    const int inScan = length > 0 ? seg[0] : 0;
    if (inScan < 1 || inScan > MAX_COMPS_IN_SCAN || length != 4 + 2 * std::size_t(inScan)) return -1;
    const int ss = seg[1 + 2 * inScan], se = seg[2 + 2 * inScan];
    const int ah = seg[3 + 2 * inScan] >> 4, al = seg[3 + 2 * inScan] & 15;
    FrameComponent* scanned[MAX_COMPS_IN_SCAN];
    for (int i = 0; i < inScan; ++i) {
        scanned[i] = nullptr;
        for (int c = 0; c < count; ++c)
            if (comps[c].id == seg[1 + 2 * i]) scanned[i] = &comps[c];
        if (!scanned[i]) return -1;
        for (int j = 0; j < i; ++j)
            if (scanned[j] == scanned[i]) return -1;
    }
    if (progressive) {
        const bool dc = ss == 0;
        if ((dc && se != 0) || (!dc && (ss > se || se >= DCTSIZE2 || inScan != 1)) || (ah != 0 && al != ah - 1) ||
            al > 13)
            return -1;
    }
    // A sequential scan sends all of its components' coefficients, whatever its header says.
    const int first = progressive ? ss : 0;
    const int last = progressive ? se : DCTSIZE2 - 1;
    const int from = progressive ? ah : 0;
    const int bringsTo = progressive ? al : 0;
    for (int i = 0; i < inScan; ++i) {
        std::int8_t* bits = scanned[i]->bits;
        if (first > 0 && bits[0] < 0) return 0;  // no AC band before the component's DC
        for (int k = first; k <= last; ++k) {
            if (from == 0 ? bits[k] >= 0 : bits[k] != from) return 0;
            bits[k] = std::int8_t(bringsTo);
        }
        facts.blocksWalked += scanned[i]->blocks;
    }
    return 1;
}

// Walks the markers as the library reads them: anything before a 0xFF is passed over, fill bytes too, and
// 0xFF 0x00 is no marker. The walk ends at the end of the image, at the end of the file, at the first scan
// that breaks the progression, or where the library would stop with an error of its own.
void WalkMarkers(const std::uint8_t* d, std::size_t n, ScanFacts& facts)
{
    if (n < 2 || d[0] != 0xFF || d[1] != kMarkerSoi) return;
    FrameComponent comps[MAX_COMPONENTS];
    int count = 0;
    bool progressive = false;
    std::size_t i = 2;
    while (i < n) {
        const void* ff = std::memchr(d + i, 0xFF, n - i);
        if (!ff) return;
        i = std::size_t(static_cast<const std::uint8_t*>(ff) - d) + 1;
        while (i < n && d[i] == 0xFF) ++i;
        if (i >= n) return;
        const int marker = d[i++];
        if (marker == 0) continue;
        if (marker == JPEG_EOI) return;
        if (marker == kMarkerSoi || marker == 0x01 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7)) continue;
        if (n - i < 2) return;
        const std::size_t length = LoadBe16(d + i);
        if (length < 2 || length > n - i) return;
        const std::uint8_t* seg = d + i + 2;
        i += length;
        switch (marker) {
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC9:
        case 0xCA:
            if (count != 0 || !ReadFrame(seg, length - 2, comps, count)) return;
            progressive = marker == 0xC2 || marker == 0xCA;
            break;
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF: return;  // processes the library does not decode
        case kMarkerSos: {
            if (count == 0) return;
            const int taken = TakeScan(seg, length - 2, progressive, comps, count, facts);
            if (taken < 0) return;
            if (taken == 0) {
                facts.brokenProgression = true;
                return;
            }
            ++facts.scans;
            // The walk goes on from the marker that ends the scan's data.
            const std::size_t end = JpegScanDataEnd(d, n, i);
            facts.dataBytes += end - i;
            i = end;
            break;
        }
        default: break;  // tables, restart interval, application segments, comments: passed over by their length
        }
    }
}

}  // namespace

std::size_t JpegScanDataEnd(const std::uint8_t* data, std::size_t size, std::size_t start)
{
    std::size_t i = start;
    while (i < size) {
        const void* next = std::memchr(data + i, 0xFF, size - i);
        if (!next) return size;
        const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(next) - data);
        std::size_t code = at + 1;
        while (code < size && data[code] == 0xFF) ++code;
        if (code >= size) return size;
        if (data[code] != 0 && (data[code] < JPEG_RST0 || data[code] > JPEG_RST0 + 7)) return at;
        i = code + 1;
    }
    return size;
}

namespace {

// Reads the rest of the stream for the walk and returns to where it was. Its bytes are held only for the
// walk, as many as the file has.
ScanFacts WalkScans(CStream& file)
{
    ScanFacts facts;
    const std::int32_t position = file.Tell();
    std::vector<std::uint8_t> bytes;
    facts.read = ReadUpTo(file, UINT64_MAX, bytes);
    file.Seek(position, 0);
    if (facts.read) WalkMarkers(bytes.data(), bytes.size(), facts);
    return facts;
}

// The coded blocks of all components of the frame, as the frame header's size and sampling give them.
std::uint64_t CodedBlocks(const jpeg_decompress_struct& cinfo)
{
    std::uint64_t hMax = 1;
    std::uint64_t vMax = 1;
    for (int c = 0; c < cinfo.num_components; ++c) {
        hMax = std::max<std::uint64_t>(hMax, std::uint64_t(cinfo.comp_info[c].h_samp_factor));
        vMax = std::max<std::uint64_t>(vMax, std::uint64_t(cinfo.comp_info[c].v_samp_factor));
    }
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks +=
            ComponentBlocks(cinfo.image_width, cinfo.image_height, std::uint64_t(cinfo.comp_info[c].h_samp_factor),
                            std::uint64_t(cinfo.comp_info[c].v_samp_factor), hMax, vMax);
    return blocks;
}

// Holds the library to the scans the walk counted, as it reads them.
struct ScanMonitor {
    jpeg_progress_mgr pub;
    int scans;
};

void MonitorScans(j_common_ptr common)
{
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    if (cinfo->input_scan_number > reinterpret_cast<ScanMonitor*>(cinfo->progress)->scans)
        JpegFail(common, kTooManyScansText);
}

void SetUpMonitor(ScanMonitor& monitor, int scans)
{
    monitor.pub.progress_monitor = MonitorScans;
    monitor.pub.pass_counter = 0;
    monitor.pub.pass_limit = 0;
    monitor.pub.completed_passes = 0;
    monitor.pub.total_passes = 0;
    monitor.scans = scans;
}

// Whether the scans' data can describe the frame: at Huffman's rate, or for arithmetic coding within its
// ceiling.
bool FrameFitsData(const jpeg_decompress_struct& cinfo, std::uint64_t blocks, const ScanFacts& facts)
{
    if (CRaster::PixelsFitData(blocks * DCTSIZE2, facts.dataBytes, kHuffmanSamplesPerByte)) return true;
    return cinfo.arith_code && std::uint64_t(cinfo.image_width) * cinfo.image_height <= kArithmeticCeilingPixels &&
           blocks * DCTSIZE2 <= kArithmeticCeilingSamples && facts.blocksWalked <= kArithmeticCeilingWalks * blocks;
}

// Runs inside the armed jump. Returns Failed (last-error text set, or the stop flag raised) without
// destroying the decompressor; the caller does that.
DecodeEnd DecodeRows(CRaster& image, jpeg_decompress_struct& cinfo, CStreamJpegSource& src, ScanMonitor& monitor,
                     CStream* file, const ScanFacts& facts, std::int32_t ditherMode)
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

    // Everything the header claims is held against the walk's findings before the library allocates
    // anything for the picture. A file whose scans hold no data at all has no picture; one whose scans break
    // the progression, or whose data cannot describe its frame, is refused however the library would take it.
    if (!facts.read) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 0);
    if (facts.dataBytes == 0) ERREXIT(&cinfo, JWRN_JPEG_EOF);
    const std::uint64_t blocks = CodedBlocks(cinfo);
    if (facts.brokenProgression || facts.blocksWalked > std::max(kBlocksAlwaysWalked, kPassesOfAnyScript * blocks))
        JpegFail(reinterpret_cast<j_common_ptr>(&cinfo), kTooManyScansText);
    if (!FrameFitsData(cinfo, blocks, facts)) {
        image.SetLastErrorText(CRaster::kPictureBeyondDataText);
        return DecodeEnd::Failed;
    }
    // The picture must fit before the library makes its whole-picture buffers (a multi-scan file's
    // coefficients, as large as the picture or twice), not only when it is created after them.
    jpeg_calc_output_dimensions(&cinfo);
    if (!CRaster::SizeFits(cinfo.output_width, cinfo.output_height, std::uint32_t(cinfo.output_components) * 8)) {
        image.SetLastErrorText("CRaster::Create : image too large");
        return DecodeEnd::Failed;
    }
    // Whole-picture buffers are the coefficients of a multi-scan file (a block each) and the output samples
    // of two-pass quantisation (at most four a pixel); the library's own memory limit holds them to that.
    const std::uint64_t pictureBytes =
        blocks * sizeof(JBLOCK) + std::uint64_t(cinfo.image_width) * cinfo.image_height * 4;
    if (pictureBytes < std::uint64_t(std::numeric_limits<long>::max() - kLibraryWorkingBytes))
        cinfo.mem->max_memory_to_use = static_cast<long>(pictureBytes) + kLibraryWorkingBytes;
    SetUpMonitor(monitor, facts.scans);
    cinfo.progress = &monitor.pub;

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
    // Only the scans' data can describe the picture; the probe for the size alone reads no further than the
    // library does.
    const ScanFacts facts = m_info.stopFlag == -1 ? ScanFacts{} : WalkScans(*file);
    ReadExif(file);

    JpegErrorManager err;
    CStreamJpegSource src;
    ScanMonitor monitor;
    jpeg_decompress_struct cinfo;
    ArmErrorManager(err, m_info.lastError);
    cinfo.err = &err.pub;
    cinfo.mem = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const DecodeEnd end = DecodeRows(*this, cinfo, src, monitor, file, facts, m_ditherMode);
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
