// WMF decoder: libwmf's gd device plays the metafile into a true-colour picture in memory.
#include "raster/CodecWmf.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

#include <cstdlib>

#include <algorithm>
#include <cstring>
#include <vector>

#include "raster/Codecs.h"
#include "raster/StreamBytes.h"

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kStandardBytes = 18;
constexpr std::size_t kEnhancedBytes = 108;
constexpr std::uint32_t kEnhancedSignature = 0x464D4520;

// The player, and the picture its gd device leaves to the caller: libwmf exports no gd call to free it,
// so its own blocks (allocated with malloc) are freed here.
struct WmfApi {
    wmfAPI* api = nullptr;
    ~WmfApi()
    {
        if (!api) return;
        auto* image = static_cast<gdImagePtr>(WMF_GD_GetData(api)->gd_image);
        wmf_api_destroy(api);
        if (image) {
            std::free(image->_tpixels);
            std::free(image->tpixels);
            std::free(image->polyInts);  // polygon and thick-line scratch space
            std::free(image->style);
            std::free(image);
        }
    }
};

}  // namespace

bool CRasterWMF::ReadStandardMetafile(const std::uint8_t* data, std::size_t size)
{
    if (size < kStandardBytes) return false;
    const std::uint32_t type = LoadLe16(data);
    const std::uint32_t headerWords = LoadLe16(data + 2);
    const std::uint64_t words = LoadLe32(data + 6);
    const std::uint64_t largestRecord = LoadLe32(data + 12);
    if ((type != 1 && type != 2) || headerWords != kStandardBytes / 2 || words * 2 < kStandardBytes ||
        words * 2 > size || largestRecord < 3 || largestRecord > words)
        return false;
    // The player sizes its buffers by the header's largest record and reads records by their own sizes:
    // every record must lie inside the metafile and be no larger than announced. It stops only at a
    // three-word end record.
    std::uint64_t at = kStandardBytes;
    while (at + 6 <= words * 2) {
        const std::uint64_t recordWords = LoadLe32(data + at);
        if (recordWords < 3 || recordWords > largestRecord || at + recordWords * 2 > words * 2) return false;
        if (recordWords == 3 && LoadLe16(data + at + 4) == 0) return true;
        at += recordWords * 2;
    }
    return false;
}

void CRasterWMF::BoundPenWidths(std::uint8_t* data, std::size_t size, std::int32_t frameSide)
{
    // The records were checked by ReadStandardMetafile: each lies inside the metafile.
    const std::uint64_t words = LoadLe32(data + 6);
    std::int32_t side = frameSide;
    std::uint64_t at = kStandardBytes;
    while (at + 6 <= words * 2 && at + 6 <= size) {
        const std::uint64_t recordWords = LoadLe32(data + at);
        const std::uint32_t function = LoadLe16(data + at + 4);
        if (recordWords < 3 || (recordWords == 3 && function == 0)) break;
        std::uint8_t* params = data + at + 6;
        const std::uint64_t paramBytes = (recordWords - 3) * 2;
        if (function == 0x020C && paramBytes >= 4) {  // window extent: height, width
            const std::int32_t h = std::abs(std::int32_t(std::int16_t(LoadLe16(params))));
            const std::int32_t w = std::abs(std::int32_t(std::int16_t(LoadLe16(params + 2))));
            side = std::max(w, h);
        } else if (function == 0x02FA && paramBytes >= 4) {  // pen: style, width (x, y), colour
            const std::int32_t limit = std::max(1, side / kMaxPenFraction);
            // libwmf reads the width unsigned: a negative one is as wide as its bits say.
            if (LoadLe16(params + 2) > limit) StoreLe16(params + 2, std::uint16_t(limit));
        }
        at += recordWords * 2;
    }
}

bool CRasterWMF::ReadPlaceableMetafile(const std::uint8_t* data, std::size_t size, PlaceableHeader& header)
{
    if (size < kPlaceableBytes || LoadLe32(data) != kPlaceableKey) return false;
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 10; ++i) checksum ^= LoadLe16(data + i * 2);
    header.left = std::int16_t(LoadLe16(data + 6));
    header.top = std::int16_t(LoadLe16(data + 8));
    header.right = std::int16_t(LoadLe16(data + 10));
    header.bottom = std::int16_t(LoadLe16(data + 12));
    header.unitsPerInch = LoadLe16(data + 14);
    return checksum == LoadLe16(data + 20) && header.unitsPerInch >= 1 && header.unitsPerInch <= 2540 &&
           ReadStandardMetafile(data + kPlaceableBytes, size - kPlaceableBytes);
}

bool CRasterWMF::ReadEnhancedMetafile(const std::uint8_t* data, std::size_t size, EnhancedHeader& header)
{
    if (size < kEnhancedBytes || LoadLe32(data) != 1 || LoadLe32(data + 40) != kEnhancedSignature) return false;
    header.left = std::int32_t(LoadLe32(data + 8));
    header.top = std::int32_t(LoadLe32(data + 12));
    header.right = std::int32_t(LoadLe32(data + 16));
    header.bottom = std::int32_t(LoadLe32(data + 20));
    return true;
}

bool CRasterWMF::Encode(CStream* file)
{
    if (file) SetLastErrorText("Save WMF not supported");
    return false;
}

bool CRasterWMF::Decode(CStream* file)
{
    if (!file) return false;
    std::vector<std::uint8_t> bytes;
    if (!ReadRest(*file, bytes)) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    PlaceableHeader placeable;
    EnhancedHeader enhanced;
    WmfApi player;
    std::int64_t width = 0, height = 0;
    bool enhancedOnly = false;
    auto openPlayer = [&]() {
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&player.api, flags, &options) != wmf_E_None) return false;
        return wmf_mem_open(player.api, bytes.data(), long(bytes.size())) == wmf_E_None;
    };
    wmfD_Rect bbox{};
    const bool isPlaceable = ReadPlaceableMetafile(bytes.data(), bytes.size(), placeable);
    if (isPlaceable)
        BoundPenWidths(
            bytes.data() + kPlaceableBytes, bytes.size() - kPlaceableBytes,
            std::max(std::abs(placeable.right - placeable.left), std::abs(placeable.bottom - placeable.top)));
    else if (ReadStandardMetafile(bytes.data(), bytes.size()))
        BoundPenWidths(bytes.data(), bytes.size(), 0x7FFF);
    if (isPlaceable) {
        const std::int64_t units = placeable.unitsPerInch;
        width = ((std::int64_t(placeable.right) - placeable.left) * kScreenDpi + units / 2) / units;
        height = ((std::int64_t(placeable.bottom) - placeable.top) * kScreenDpi + units / 2) / units;
    } else if (ReadStandardMetafile(bytes.data(), bytes.size())) {
        // No units per inch: libwmf sizes the picture from what the records draw.
        unsigned int w = 0, h = 0;
        if (!openPlayer() || wmf_scan(player.api, 0, &bbox) != wmf_E_None ||
            wmf_display_size(player.api, &w, &h, kScreenDpi, kScreenDpi) != wmf_E_None) {
            SetLastErrorText("corrupted WMF");
            return false;
        }
        width = w;
        height = h;
    } else if (ReadEnhancedMetafile(bytes.data(), bytes.size(), enhanced)) {
        width = std::int64_t(enhanced.right) - enhanced.left;
        height = std::int64_t(enhanced.bottom) - enhanced.top;
        enhancedOnly = true;
    } else {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(std::min<std::int64_t>(width, 0x7FFFFFFF));
        m_header.biHeight = std::int32_t(std::min<std::int64_t>(height, 0x7FFFFFFF));
        m_info.typeId = kFormatWmf;
        SetLastErrorText("output dimensions returned");
        return true;
    }
    if (width == 0 || height == 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    if (enhancedOnly) {
        SetLastErrorText("enhanced metafiles cannot be played: no EMF player on this system");
        return false;
    }
    if (width > kMaxSide) {
        height = height * kMaxSide / width;
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = width * kMaxSide / height;
        height = kMaxSide;
    }
    if (width == 0 || height == 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    if (m_info.stopFlag != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (!player.api) {
        if (!openPlayer() || wmf_scan(player.api, 0, &bbox) != wmf_E_None) {
            SetLastErrorText("corrupted WMF");
            return false;
        }
        // The placeable frame, not just what the records draw, fills the picture (libwmf works in points).
        const float toPoints = 72.0f / float(placeable.unitsPerInch);
        bbox.TL.x = float(placeable.left) * toPoints;
        bbox.TL.y = float(placeable.top) * toPoints;
        bbox.BR.x = float(placeable.right) * toPoints;
        bbox.BR.y = float(placeable.bottom) * toPoints;
    }
    wmf_gd_t* device = WMF_GD_GetData(player.api);
    device->type = wmf_gd_image;
    device->bbox = bbox;
    device->width = unsigned(width);
    device->height = unsigned(height);
    if (wmf_play(player.api, 0, &bbox) != wmf_E_None || !device->gd_image) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    const int* pixels = wmf_gd_image_pixels(device->gd_image);
    if (!pixels) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    if (!Create(std::uint32_t(width), std::uint32_t(height), 24, kFormatWmf)) return false;
    // gd's true colours carry a transparency of 0 (opaque) to 127 on top; what shows through is white,
    // the colour of a window's background.
    for (std::uint32_t row = 0; row < std::uint32_t(height); ++row) {
        std::uint8_t* target = GetRowPointer(std::uint32_t(height) - 1 - row);
        const int* source = pixels + std::size_t(row) * std::size_t(width);
        for (std::uint32_t x = 0; x < std::uint32_t(width); ++x) {
            const std::uint32_t p = std::uint32_t(source[x]);
            const std::uint32_t clear = (p >> 24) & 0x7F;
            auto over = [clear](std::uint32_t c) { return std::uint8_t((c * (127 - clear) + 255 * clear) / 127); };
            target[x * 3 + 0] = over(p & 0xFF);
            target[x * 3 + 1] = over((p >> 8) & 0xFF);
            target[x * 3 + 2] = over((p >> 16) & 0xFF);
        }
    }
    return true;
}

bool EncodeWmf(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterWMF>(image, file); }

bool DecodeWmf(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterWMF>(image, file); }

namespace {

// Placeable, standard (in memory or on disk) and enhanced metafiles.
bool IdentifyWmf(const std::uint8_t* head, std::size_t size)
{
    if (StartsWith(head, size, "\xD7\xCD\xC6\x9A", 4)) return true;
    if (size >= 4 && (LoadLe16(head) == 1 || LoadLe16(head) == 2) && LoadLe16(head + 2) == 9) return true;
    return size >= 44 && LoadLe32(head) == 1 && StartsWith(head + 40, size - 40, " EMF", 4);
}

}  // namespace

const CodecRow kWmfCodecRow = {
    kFormatWmf, kFormatWmf, "wmf;emf", IdentifyWmf, IgnoringId<DecodeWmf>, IgnoringId<EncodeWmf>, false};
