// Camera-raw decoder: LibRaw reads the file through a data stream over CStream, develops it with its own
// defaults and the chosen interpolation quality, and hands over 8-bit RGB rows.
#include "raster/CodecRaw.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/JpegMarkers.h"
#include "raster/StreamBytes.h"

namespace {

// LibRaw 0.20 as Debian builds it (libraw20) ends the process on a colour filter pattern of 36 values: its TIFF
// directory parser reads such a pattern (tag 33422, or Kodak's 64777) into its 6 x 6 table by a loop that never
// ends, writing on past the table over the rest of its context until it overwrites the pointer to its stream and
// calls through it. Neither the values, their type, nor where they lie (inside the file, just past its end, far
// past it) matter, nor the directory: the first, one of its chain, a SubIFD, DNG private data, Fujifilm's 0xF000
// directory, a TIFF inside a JPEG's Exif segment, in either byte order. A 33422 pattern read once a repeat of
// 6 x 6 (tag 33421) has set LibRaw's filters to its X-Trans layout (9), as an X-Trans DNG has them, takes another
// road, which is safe; a 64777 pattern never does. (Found by crafting files and by backtraces of our own process.)
// LibRaw reads an entry's tag, type and count one by one through the stream, and acts on the tag only once it has
// the count: the stream refuses to hand over such a count, and LibRaw's open fails before its loop runs. It does so
// wherever LibRaw reads one, also in the Exif, GPS and Kodak directories, whose parsers would pass over it.
constexpr std::uint16_t kCfaPatternTag = 33422, kKodakCfaPatternTag = 64777;
constexpr std::uint32_t kFatalPatternCount = 36;
constexpr unsigned kXTransFilters = 9;

// LibRaw's stream interface over a CStream positioned at the start of the raw data. Positions are
// relative to that start. `hiddenTail` bytes at the end are kept out of view: the stream then shows a
// shorter file. It records which bytes it hands over, so that the decoder can tell what a step read: a
// loader that reads the same bytes again (tiles that all point at one stream) has read them once. It also
// tells where a loader's data ended: LibRaw's loaders read on past the end of the file unchecked (each row
// then repeats the last one read), and after a data error their bit readers hand out zero bits, whatever they
// take from the stream, until the loader seeks to other data (a tile's or a strip's).
class CStreamDatastream : public LibRaw_abstract_datastream {
public:
    explicit CStreamDatastream(CStream& file, std::int64_t hiddenTail = 0)
        : m_file(file), m_base(file.Tell()), m_size(std::max<std::int64_t>(BytesToEnd(file) - hiddenTail, 0))
    {}

    int valid() override { return m_base >= 0 ? 1 : 0; }
    int read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0) return 0;
        const std::int64_t left = std::max<std::int64_t>(m_size - tell(), 0);
        const std::size_t asked = count;
        count = std::min<std::uint64_t>(count, std::uint64_t(left) / size);
        const std::int64_t from = tell();
        const std::size_t items = m_file.Read(buffer, size, count);
        if (m_parser && std::uint64_t(items) * size == 4)
            RefuseFatalCount(from, static_cast<const std::uint8_t*>(buffer));
        Record(from, std::uint64_t(items) * size);
        if (items < asked) m_ended = true;
        return int(items);
    }
    int seek(INT64 offset, int origin) override
    {
        std::int64_t target = offset;
        if (origin == SEEK_CUR) target += tell();
        if (origin == SEEK_END) target += m_size;
        // Like a file: seeking past the end is allowed but clamped to it, before the start is not.
        if (target < 0) return -1;
        if (target > m_size) target = m_size;
        m_ended = false;
        const std::int64_t absolute = m_base + target;
        if (absolute > std::numeric_limits<std::int32_t>::max()) return -1;
        return m_file.Seek(std::int32_t(absolute), 0) ? 0 : -1;
    }
    INT64 tell() override { return std::int64_t(m_file.Tell()) - m_base; }
    INT64 size() override { return m_size; }
    int get_char() override
    {
        const std::int64_t from = tell();
        const int byte = from < m_size ? m_file.GetByte() : -1;
        if (byte >= 0)
            Record(from, 1);
        else
            m_ended = true;
        return byte;
    }
    char* gets(char* buffer, int size) override
    {
        const std::int64_t from = tell();
        char* line = m_file.GetLine(buffer, size);
        if (line) Record(from, std::uint64_t(std::max<std::int64_t>(tell() - from, 0)));
        return line;
    }
    int scanf_one(const char* format, void* output) override { return m_file.ScanFormat(format, output); }
    int eof() override { return tell() >= m_size || m_file.AtEnd() ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

    // The distinct bytes handed to LibRaw since the last ForgetReads, each counted once; of those, the ones
    // handed over while the data had not ended (at a read at or past the end of the file, or a data error).
    std::uint64_t DistinctBytesRead() { return m_read.Distinct(); }
    std::uint64_t DistinctBytesBeforeEnd() { return m_readBeforeEnd.Distinct(); }
    void ForgetReads()
    {
        m_read = CDataBytes();
        m_readBeforeEnd = CDataBytes();
        m_ended = false;
    }
    // While `parser` reads the file's structure (opens it), a directory entry that would end the process is not
    // handed over: the read throws, and LibRaw's open fails. Null stops the watch.
    void WatchParser(const LibRaw* parser) { m_parser = parser; }
    // Whether the watch refused an entry.
    bool RefusedPattern() const { return m_refusedPattern; }
    // LibRaw's data error callback: what the loader decodes from here on is no data of the file's.
    static void DataError(void* stream, const char*, const int)
    {
        static_cast<CStreamDatastream*>(stream)->m_ended = true;
    }

private:
    // `count`, 4 bytes read at `from`: an entry's count of 36 behind the tag of a pattern that would end the process.
    void RefuseFatalCount(std::int64_t from, const std::uint8_t* count)
    {
        const bool little = LoadLe32(count) == kFatalPatternCount, big = LoadBe32(count) == kFatalPatternCount;
        if ((!little && !big) || from < 4) return;
        std::uint8_t tag[2];
        const std::int32_t position = m_file.Tell();
        const bool read = m_file.Seek(std::int32_t(m_base + from - 4), 0) && m_file.Read(tag, 1, 2) == 2;
        m_file.Seek(position, 0);
        if (!read) return;
        auto fatal = [&](std::uint16_t t) {
            return t == kKodakCfaPatternTag ||
                   (t == kCfaPatternTag && m_parser->imgdata.idata.filters != kXTransFilters);
        };
        if ((little && fatal(LoadLe16(tag))) || (big && fatal(LoadBe16(tag)))) {
            m_refusedPattern = true;
            throw LIBRAW_EXCEPTION_IO_CORRUPT;
        }
    }

    void Record(std::int64_t from, std::uint64_t length)
    {
        if (from < 0) return;
        m_read.Add(std::uint64_t(from), length);
        if (!m_ended) m_readBeforeEnd.Add(std::uint64_t(from), length);
    }

    CStream& m_file;
    std::int64_t m_base;
    std::int64_t m_size;
    CDataBytes m_read;
    CDataBytes m_readBeforeEnd;
    bool m_ended = false;
    const LibRaw* m_parser = nullptr;
    bool m_refusedPattern = false;
};

struct ProcessedImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

void QuietMemoryError(void*, const char*, const char*) {}
void QuietDataError(void*, const char*, const int) {}

// LibRaw's progress callback: a raised stop flag stops the development (-1, the size probe, does not).
int CheckStop(void* data, LibRaw_progress, int, int)
{
    const std::int32_t stop = static_cast<const ImageInfo*>(data)->stopFlag;
    return stop != 0 && stop != -1 ? 1 : 0;
}

// The most memory LibRaw may allocate for one raw buffer, in megabytes (its own guard, which refuses with
// LIBRAW_TOO_BIG): 150-megapixel sensors fit with room.
constexpr std::uint64_t kMaxRawMemoryMb = 4096;

// LibRaw's development costs a time of its own whatever the picture's size, in steps of about a nanosecond: its
// worker threads started and met at the end of each pass, up to a tenth of a second on a busy machine.
constexpr std::uint64_t kDevelopSteps = std::uint64_t(1) << 27;

// Making LibRaw's context and identifying the file cost a time of their own whatever the file holds: the
// context's tables, a megabyte, first touched in a fresh process, and the walk of the file's header, up to a
// millisecond.
constexpr std::uint64_t kIdentifySteps = std::uint64_t(1) << 20;

// The memory of a decode as LibRaw's sizes announce it, every buffer it holds at its peak: the raw buffer,
// LibRaw's processing picture (twice while a rotated or stretched layout is copied into a new one), LibRaw's
// 8-bit output and our own picture. `rawBytes` is the raw buffer: its pitch once unpacked, or, before that, two
// bytes a photosite under a colour filter array and four 16-bit channels a pixel otherwise.
std::uint64_t RawDecodeBytes(LibRaw& processor, std::uint64_t rawBytes)
{
    const libraw_image_sizes_t& sizes = processor.imgdata.sizes;
    const std::uint64_t picture = std::uint64_t(sizes.iwidth) * sizes.iheight;
    const bool relaid = processor.is_fuji_rotated() != 0 || (sizes.pixel_aspect != 0 && sizes.pixel_aspect != 1);
    // A rotated Fujifilm layout or a stretched one is copied into a new picture of up to twice the pixels.
    const std::uint64_t output = relaid ? 2 * picture : picture;
    return SaturatingSum(rawBytes, picture * 8 + (relaid ? output * 8 : 0) + output * 3 + output * 3);
}

// The loader LibRaw chose for the file's raw data, by its name.
std::string_view LoaderName(LibRaw& processor)
{
    libraw_decoder_info_t decoder{};
    const std::string_view name =
        processor.get_decoder_info(&decoder) == LIBRAW_SUCCESS && decoder.decoder_name ? decoder.decoder_name : "";
    return name.substr(0, name.find('('));
}

// The most bytes of LibRaw's raw buffer that one byte of the file's raw data can fill, by the loader LibRaw
// chose for it: `filtered`, two bytes a photosite under a colour filter array, else four 16-bit channels a pixel
// filled from the samples the file codes for it. Stored and packed data take a sample's bits. Lossless JPEG codes
// each sample in a Huffman code of a bit at the least, which a flat frame reaches, and no camera's own coder
// (Sony's, Panasonic's, Nikon's, Pentax's, Olympus's...) codes a sample in less: a loader not named here is held
// to that. Lossy JPEG in DNG decodes at JPEG's rate, its samples from the bytes of its scans, held to the table's
// figure.
std::uint64_t RawBufferBytesPerCodedByte(LibRaw& processor, bool filtered)
{
    const std::string_view loader = LoaderName(processor);
    const libraw_internal_data_t& internal = *processor.get_internal_data_pointer();
    const std::uint64_t bufferBytes = filtered ? 2 : 8;
    const std::uint64_t samples = filtered ? 1 : std::clamp<std::uint64_t>(internal.unpacker_data.tiff_samples, 1, 4);
    const std::uint64_t most = DecodedBytesPerCodedByte(CodingScheme::kCameraRaw);
    if (loader == "lossy_dng_load_raw")
        return std::min((bufferBytes * DecodedBytesPerCodedByte(CodingScheme::kJpegHuffman) + samples - 1) / samples,
                        most);
    std::uint64_t bitsPerSample = 1;
    if (loader == "eight_bit_load_raw")
        bitsPerSample = 8;
    else if (loader == "packed_dng_load_raw" || loader == "packed_load_raw" || loader == "unpacked_load_raw" ||
             loader == "unpacked_load_raw_reversed")
        bitsPerSample = std::clamp<std::uint64_t>(internal.unpacker_data.tiff_bps, 1, 16);
    const std::uint64_t bits = bitsPerSample * samples;
    return std::min((bufferBytes * 8 + bits - 1) / bits, most);
}

// A byte of a JPEG stream walked for the bytes of its scans, as the JPEG decoder charges its own walk.
constexpr std::uint64_t kJpegWalkStepsPerByte = 1;
// A tile's offset read from the table of a tiled lossy DNG, and its stream set up.
constexpr std::uint64_t kLossyTileSteps = 64;

// Lossy DNG: the bytes of the scans of the JPEG streams LibRaw's loader decodes, each byte counted once however
// many streams reach it: the stream at the data's offset, or, tiled, one a tile, at the offsets of a table there.
// LibRaw hands the JPEG library all of a stream, which passes over the segments it has no use for and, where a
// scan's data end, decodes zeros: only the bytes of the scans are decoded. The library's work on each stream, its
// whole frame (which LibRaw does not hold to the tile), is charged as the JPEG decoder charges its own and paid by
// the scan bytes no stream walked before; so is the walk. `refused` when the budget refuses either.
std::uint64_t LossyDngScanBytes(CStream& file, std::int32_t start, std::int64_t size, LibRaw& processor,
                                CDecodeBudget& budget, bool& refused)
{
    const auto& unpacker = processor.get_internal_data_pointer()->unpacker_data;
    const std::uint64_t dataOffset = std::uint64_t(std::max<INT64>(unpacker.data_offset, 0));
    const std::uint64_t end = std::uint64_t(std::max<std::int64_t>(size, 0));
    std::uint8_t order[2] = {};
    const bool big = file.Seek(start, 0) && file.Read(order, 1, 2) == 2 && order[0] == 'M' && order[1] == 'M';
    auto tiles = [](std::uint64_t extent, std::uint64_t tile) {
        return tile == 0 || tile >= std::uint64_t(std::numeric_limits<int>::max()) ? 1 : (extent + tile - 1) / tile;
    };
    const bool tiled = unpacker.tile_width < unsigned(std::numeric_limits<int>::max()) ||
                       unpacker.tile_length < unsigned(std::numeric_limits<int>::max());
    const std::uint64_t streams =
        tiled ? SaturatingProduct(tiles(processor.imgdata.sizes.raw_width, unpacker.tile_width),
                                  tiles(processor.imgdata.sizes.raw_height, unpacker.tile_length))
              : 1;
    CDataBytes walked;
    std::uint64_t scanBytes = 0;
    std::vector<std::uint8_t> piece(std::size_t(1) << 12);
    for (std::uint64_t i = 0; i < streams; ++i) {
        std::uint64_t at = dataOffset;
        if (tiled) {
            std::uint8_t entry[4];
            const std::uint64_t entryAt = dataOffset + 4 * i;
            if (entryAt + 4 > end || !file.Seek(std::int32_t(start + std::int64_t(entryAt)), 0) ||
                file.Read(entry, 1, 4) != 4)
                break;
            at = big ? LoadBe32(entry) : LoadLe32(entry);
        }
        if (!budget.ChargeWork(kLossyTileSteps)) {
            refused = true;
            return 0;
        }
        CJpegMarkerWalker walker;
        std::uint64_t coded = 0, fresh = 0;
        while (!walker.Ended() && at < end) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(piece.size(), end - at));
            if (!budget.ChargeWork(SaturatingProduct(n, kJpegWalkStepsPerByte))) {
                refused = true;
                return 0;
            }
            if (!file.Seek(std::int32_t(start + std::int64_t(at)), 0) || file.Read(piece.data(), 1, n) != n) break;
            const std::uint64_t before = walked.Distinct();
            walked.Add(at, n);
            walker.Feed(piece.data(), n);
            // Scan bytes of this piece that no stream walked before reached: a stream that joins another's
            // scan, or repeats it, decodes nothing new.
            fresh += std::min(walker.Facts().codedBytes - coded, walked.Distinct() - before);
            coded = walker.Facts().codedBytes;
            at += n;
        }
        const JpegStreamFacts& facts = walker.Facts();
        const std::uint64_t samples = SaturatingProduct(std::uint64_t(facts.width) * facts.height, facts.components);
        budget.PayDecoded(samples, fresh, CodingScheme::kJpegHuffman);
        if (!budget.ChargeWork(JpegDecodeSteps(facts, samples))) {
            refused = true;
            return 0;
        }
        scanBytes += fresh;
    }
    file.Seek(start, 0);
    return scanBytes;
}

// Whether LibRaw knows the file by what it holds, not by its size alone: LibRaw takes files of certain
// sizes for headerless camera formats, whatever their bytes. Such an identification does not survive
// the file showing one byte less, a signature does (the same camera and raw size are found).
bool IdentifiedBySignature(CStream& file, std::int32_t start, const LibRaw& identified, CDecodeBudget& budget)
{
    const std::int32_t position = file.Tell();
    if (!budget.ChargeWork(kIdentifySteps) || !file.Seek(start, 0)) return false;
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    processor->set_memerror_handler(QuietMemoryError, nullptr);
    processor->set_dataerror_handler(QuietDataError, nullptr);
    CStreamDatastream shorter(file, 1);
    shorter.WatchParser(processor.get());
    const bool same = processor->open_datastream(&shorter) == LIBRAW_SUCCESS &&
                      std::strcmp(processor->imgdata.idata.make, identified.imgdata.idata.make) == 0 &&
                      std::strcmp(processor->imgdata.idata.model, identified.imgdata.idata.model) == 0 &&
                      processor->imgdata.sizes.raw_width == identified.imgdata.sizes.raw_width &&
                      processor->imgdata.sizes.raw_height == identified.imgdata.sizes.raw_height;
    file.Seek(position, 0);
    return same;
}

// The decode proper. `bySignatureOnly`: the automatic pass, where nothing else vouched for the file, so a
// file that LibRaw would take by its size alone is refused.
bool DecodeRawFile(CRasterRAW& image, CStream* file, bool bySignatureOnly)
{
    if (!file) return false;
    ImageInfo& info = image.m_info;
    CDecodeBudget budget;
    if (!budget.ChargeWork(kIdentifySteps)) {
        image.SetLastErrorText(CRaster::kPictureBeyondDataText);
        return false;
    }
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    processor->set_memerror_handler(QuietMemoryError, nullptr);
    processor->set_dataerror_handler(QuietDataError, nullptr);
    processor->set_progress_handler(CheckStop, &info);
    libraw_output_params_t& params = processor->imgdata.params;
    params.user_qual = int(image.GetCodecOption(kFormatRaw) & 3);
    params.output_bps = 8;
    params.max_raw_memory_mb = unsigned(kMaxRawMemoryMb);

    const std::int32_t start = file->Tell();
    CStreamDatastream stream(*file);
    auto fail = [&](const std::string& text) {
        image.SetLastErrorText(text.c_str());
        return false;
    };
    stream.WatchParser(processor.get());
    int rc = processor->open_datastream(&stream);
    stream.WatchParser(nullptr);
    if (stream.RefusedPattern()) return fail("CRasterRAW: unsupported colour filter pattern");
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) return fail("Cancelled");
    if (rc == LIBRAW_FILE_UNSUPPORTED) return fail("CRasterRAW: not a raw image");
    if (rc != LIBRAW_SUCCESS) return fail(std::string("CRasterRAW: ") + LibRaw::strerror(rc));
    if (bySignatureOnly && !IdentifiedBySignature(*file, start, *processor, budget))
        return fail("CRasterRAW: not a raw image");
    const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
    // Orientations 5 and 6 turn the picture a quarter.
    const bool turned = (sizes.flip & 4) != 0;
    if (info.stopFlag == -1) {
        image.m_header.biWidth = turned ? sizes.height : sizes.width;
        image.m_header.biHeight = turned ? sizes.width : sizes.height;
        info.typeId = kFormatRaw;
        image.SetLastErrorText("output dimensions returned");
        return true;
    }
    if (info.stopFlag != 0) return fail("Cancelled");
    // Before LibRaw allocates anything for the picture, and before its unpack runs, the whole decode the header
    // announces is charged, paid for by what the raw data could decode at the most: every byte of the stream (of
    // lossy DNG, every byte of its scans) at the rate of the loader that fills the raw buffer. What unpack decodes
    // is that buffer: 16-bit photosites under a colour filter array, four 16-bit channels a pixel otherwise.
    // LibRaw's work for a byte of it (unpacking, scaling, interpolation, colour conversion and the output) is what
    // the table holds for a byte decoded.
    const std::uint64_t photosites = std::uint64_t(sizes.raw_width) * sizes.raw_height;
    const bool filtered = processor->imgdata.idata.filters != 0 || processor->imgdata.idata.colors == 1;
    const std::uint64_t rawBytes = SaturatingProduct(photosites, filtered ? 2 : 8);
    const std::uint64_t rawByteSteps = StepsPerDecodedByte(CodingScheme::kCameraRaw);
    const std::uint64_t bufferPerCodedByte = RawBufferBytesPerCodedByte(*processor, filtered);
    auto payDecoded = [&](CDecodeBudget& into, std::uint64_t decoded, std::uint64_t coded) {
        into.PayDecoded(std::min(decoded, SaturatingProduct(coded, bufferPerCodedByte)), coded,
                        CodingScheme::kCameraRaw);
    };
    const bool lossy = LoaderName(*processor) == "lossy_dng_load_raw";
    bool refused = false;
    const std::uint64_t scanBytes =
        lossy ? LossyDngScanBytes(*file, start, stream.size(), *processor, budget, refused) : 0;
    if (refused) return fail(CRaster::kPictureBeyondDataText);
    const CDecodeBudget beforeData = budget;
    payDecoded(budget, rawBytes, lossy ? scanBytes : std::uint64_t(stream.size()));
    const std::uint64_t work = SaturatingSum(kDevelopSteps, SaturatingProduct(rawBytes, rawByteSteps));
    const std::uint64_t memory = RawDecodeBytes(*processor, rawBytes);
    if (!budget.ChargeWork(work) || !budget.ChargeMemory(memory)) return fail(CRaster::kPictureBeyondDataText);
    stream.ForgetReads();
    processor->set_dataerror_handler(CStreamDatastream::DataError, &stream);
    rc = processor->unpack();
    if (rc == LIBRAW_FILE_UNSUPPORTED || rc == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE)
        return fail("CRasterRAW: missing raw decoder");
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) return fail("Cancelled");
    if (rc != LIBRAW_SUCCESS) return fail(std::string("CRasterRAW: ") + LibRaw::strerror(rc));
    // A loader whose data stops at once leaves its buffer as allocated, a black picture, and one whose
    // tiles or strips all re-read the same few bytes invents one: the distinct bytes it took must be able
    // to describe the photosites it filled, at the greatest ratio of LibRaw's coders (a photosite for each
    // decoded byte of the table's figure).
    if (SaturatingProduct(stream.DistinctBytesRead(), DecodedBytesPerCodedByte(CodingScheme::kCameraRaw)) < photosites)
        return fail("CRasterRAW: no raw data");
    // The buffer unpacked pays for the decode only as far as the loader decoded it from data: the bytes it read
    // before its data ended or went wrong (of lossy DNG, no more than the bytes of its scans), at its rate. What
    // it filled after that came from nothing.
    const std::uint64_t unpacked = sizes.raw_pitch != 0 ? std::uint64_t(sizes.raw_pitch) * sizes.raw_height : rawBytes;
    const std::uint64_t decoded =
        lossy ? std::min(scanBytes, stream.DistinctBytesBeforeEnd()) : stream.DistinctBytesBeforeEnd();
    CDecodeBudget paid = beforeData;
    payDecoded(paid, unpacked, decoded);
    const std::uint64_t workNow = SaturatingSum(kDevelopSteps, SaturatingProduct(unpacked, rawByteSteps));
    const std::uint64_t memoryNow = RawDecodeBytes(*processor, unpacked);
    if (!paid.AffordsWork(std::max(work, workNow)) || !paid.AffordsMemory(std::max(memory, memoryNow)) ||
        !budget.ChargeWork(workNow - std::min(work, workNow)) ||
        !budget.ChargeMemory(memoryNow - std::min(memory, memoryNow)))
        return fail(CRaster::kPictureBeyondDataText);
    rc = processor->dcraw_process();
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) return fail("Cancelled");
    if (rc != LIBRAW_SUCCESS) return fail(std::string("CRasterRAW: ") + LibRaw::strerror(rc));
    int error = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, ProcessedImageDeleter> output(processor->dcraw_make_mem_image(&error));
    if (!output || error != LIBRAW_SUCCESS) return fail(std::string("CRasterRAW: ") + LibRaw::strerror(error));
    if (output->type != LIBRAW_IMAGE_BITMAP || output->bits != 8 || (output->colors != 3 && output->colors != 1) ||
        std::uint64_t(output->width) * output->height * output->colors > output->data_size)
        return fail("CRasterRAW: unexpected output");

    const std::uint32_t width = output->width, height = output->height;
    if (!image.Create(width, height, 24, kFormatRaw)) return false;
    const std::size_t stride = std::size_t(width) * output->colors;
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* source = output->data + row * stride;
        std::uint8_t* target = image.GetRowPointer(height - 1 - row);
        if (output->colors == 3) {
            std::memcpy(target, source, stride);
            image.SwapRowRedBlue(target, width * 3);
        } else {
            for (std::uint32_t x = 0; x < width; ++x) target[x * 3] = target[x * 3 + 1] = target[x * 3 + 2] = source[x];
        }
    }
    return true;
}

}  // namespace

bool CRasterRAW::Encode(CStream* file)
{
    if (file) SetLastErrorText("Save RAW not supported");
    return false;
}

bool CRasterRAW::Decode(CStream* file, bool byContentOnly) { return DecodeRawFile(*this, file, byContentOnly); }

bool EncodeRaw(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterRAW>(image, file); }

namespace {

// The automatic pass's camera raw: nothing else vouched for the file, so only one LibRaw knows by its
// contents.
class CRasterRAWByContent : public CRasterRAW {
public:
    bool Decode(CStream* file) { return CRasterRAW::Decode(file, true); }
};

// Asked for by its id, the codec takes any file LibRaw takes; in the automatic pass (id none) only one that
// LibRaw knows by its contents.
bool DecodeRawAsked(CRaster& image, CStream& file, ImageFormatId id)
{
    return id == kFormatNone ? DecodeWithCodec<CRasterRAWByContent>(image, file)
                             : DecodeWithCodec<CRasterRAW>(image, file);
}

}  // namespace

// No cheap signature: camera raw files come in too many containers, so the decoder is always tried.
const CodecRow kRawCodecRow = {kFormatRaw, kFormatRaw,     "raw;dng;crw;cr2;nef;orf;arw;raf;pef;srw",
                               nullptr,    DecodeRawAsked, IgnoringId<EncodeRaw>,
                               false};
