// Camera-raw decoder: LibRaw reads the file through a data stream over CStream, develops it with its own
// defaults and the chosen interpolation quality, and hands over 8-bit RGB rows.
#include "raster/CodecRaw.h"

#include <libraw/libraw.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "raster/Codecs.h"

namespace {

// LibRaw's stream interface over a CStream positioned at the start of the raw data. Positions are
// relative to that start.
class CStreamDatastream : public LibRaw_abstract_datastream {
public:
    explicit CStreamDatastream(CStream& file) : m_file(file), m_base(file.Tell())
    {
        const std::int64_t size = file.Size();
        m_size = m_base >= 0 && size >= m_base ? size - m_base : 0;
    }

    int valid() override { return m_base >= 0 ? 1 : 0; }
    int read(void* buffer, size_t size, size_t count) override { return int(m_file.Read(buffer, size, count)); }
    int seek(INT64 offset, int origin) override
    {
        std::int64_t target = offset;
        if (origin == SEEK_CUR) target += tell();
        if (origin == SEEK_END) target += m_size;
        // Like a file: seeking past the end is allowed but clamped to it, before the start is not.
        if (target < 0) return -1;
        if (target > m_size) target = m_size;
        const std::int64_t absolute = m_base + target;
        if (absolute > std::numeric_limits<std::int32_t>::max()) return -1;
        return m_file.Seek(std::int32_t(absolute), 0) ? 0 : -1;
    }
    INT64 tell() override { return std::int64_t(m_file.Tell()) - m_base; }
    INT64 size() override { return m_size; }
    int get_char() override { return m_file.GetByte(); }
    char* gets(char* buffer, int size) override { return m_file.GetLine(buffer, size); }
    int scanf_one(const char* format, void* output) override { return m_file.ScanFormat(format, output); }
    int eof() override { return tell() >= m_size || m_file.AtEnd() ? 1 : 0; }
    void* make_jas_stream() override { return nullptr; }

private:
    CStream& m_file;
    std::int64_t m_base;
    std::int64_t m_size = 0;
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

// Largest raw buffer LibRaw may allocate, in megabytes: far above any camera, far below what a forged
// header could ask for.
constexpr unsigned kMaxRawMemoryMb = 1024;

}  // namespace

bool CRasterRAW::Encode(CStream* file)
{
    if (file) SetLastErrorText("Save RAW not supported");
    return false;
}

bool CRasterRAW::Decode(CStream* file)
{
    if (!file) return false;
    auto processor = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    processor->set_memerror_handler(QuietMemoryError, nullptr);
    processor->set_dataerror_handler(QuietDataError, nullptr);
    processor->set_progress_handler(CheckStop, &m_info);
    libraw_output_params_t& params = processor->imgdata.params;
    params.user_qual = int(GetCodecOption(kFormatRaw) & 3);
    params.output_bps = 8;
    params.max_raw_memory_mb = kMaxRawMemoryMb;

    CStreamDatastream stream(*file);
    auto fail = [&](const std::string& text) {
        SetLastErrorText(text.c_str());
        return false;
    };
    int rc = processor->open_datastream(&stream);
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) return fail("Cancelled");
    if (rc == LIBRAW_FILE_UNSUPPORTED) return fail("CRasterRAW: not a raw image");
    if (rc != LIBRAW_SUCCESS) return fail(std::string("CRasterRAW: ") + LibRaw::strerror(rc));
    const libraw_image_sizes_t& sizes = processor->imgdata.sizes;
    // Orientations 5 and 6 turn the picture a quarter.
    const bool turned = (sizes.flip & 4) != 0;
    if (m_info.stopFlag == -1) {
        m_header.biWidth = turned ? sizes.height : sizes.width;
        m_header.biHeight = turned ? sizes.width : sizes.height;
        m_info.typeId = kFormatRaw;
        SetLastErrorText("output dimensions returned");
        return true;
    }
    if (m_info.stopFlag != 0) return fail("Cancelled");
    rc = processor->unpack();
    if (rc == LIBRAW_FILE_UNSUPPORTED || rc == LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE)
        return fail("CRasterRAW: missing raw decoder");
    if (rc == LIBRAW_CANCELLED_BY_CALLBACK) return fail("Cancelled");
    if (rc != LIBRAW_SUCCESS) return fail(std::string("CRasterRAW: ") + LibRaw::strerror(rc));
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
    if (!Create(width, height, 24, kFormatRaw)) return false;
    const std::size_t stride = std::size_t(width) * output->colors;
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* source = output->data + row * stride;
        std::uint8_t* target = GetRowPointer(height - 1 - row);
        if (output->colors == 3) {
            std::memcpy(target, source, stride);
            SwapRowRedBlue(target, width * 3);
        } else {
            for (std::uint32_t x = 0; x < width; ++x) target[x * 3] = target[x * 3 + 1] = target[x * 3 + 2] = source[x];
        }
    }
    return true;
}

bool EncodeRaw(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterRAW>(image, file); }

bool DecodeRaw(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterRAW>(image, file); }

// No cheap signature: camera raw files come in too many containers, so the decoder is always tried.
const CodecRow kRawCodecRow = {kFormatRaw,
                               kFormatRaw,
                               "raw;dng;crw;cr2;nef;orf;arw;raf;pef;srw",
                               nullptr,
                               IgnoringId<DecodeRaw>,
                               IgnoringId<EncodeRaw>,
                               false};
