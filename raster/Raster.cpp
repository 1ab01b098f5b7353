// CRaster: construction, copying, sharing, header accessors, row cursor, palette, pixels and planes.
#include "raster/Raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// LittleEndian16, LittleEndian32 and LittleEndianHeader return their input unchanged because of
// this assertion, and the header is copied into the pixel block with memcpy, so its bytes are
// already in file order.
static_assert(std::endian::native == std::endian::little,
              "palette quads and header fields are addressed in place as little-endian values");

namespace {

// The header's size as written to biSize; in the pixel block the palette starts right after these
// 40 bytes and the pixel rows after the palette.
constexpr std::uint32_t kHeaderBytes = 40;

// Metres per inch is 0.0254, so pixels per metre is dpi * 10000 / 254, rounded half up: 96 dpi
// gives 3779.53, stored as 3780. The result saturates at INT32_MAX instead of wrapping.
std::int32_t PelsPerMeterFromDpi(std::int32_t dpi)
{
    const double value = std::floor(double(dpi) * 10000.0 / 254.0 + 0.5);
    return value > double(std::numeric_limits<std::int32_t>::max()) ? std::numeric_limits<std::int32_t>::max()
                                                                    : std::int32_t(value);
}

// Rounds a requested depth up to one this class stores: 0 or 1 gives 1, 2 or 3 gives 4, 5 to 8
// gives 8, and anything above (16, 32) gives 24.
std::uint32_t DepthOf(std::uint32_t bitsPerPixel)
{
    return bitsPerPixel <= 1 ? 1 : bitsPerPixel <= 4 ? 4 : bitsPerPixel <= 8 ? 8 : 24;
}

// Indexed depths get a full palette of 2^depth entries (2, 16 or 256); 24-bit pixels carry their
// colours and get none.
std::uint32_t PaletteEntriesOf(std::uint32_t depth) { return depth == 24 ? 0 : 1u << depth; }

// Rows are padded to whole 32-bit words. A width of 10 at 24 bits is 240 bits, (240 + 31) >> 5 = 8
// words, 32 bytes; at 1 bit it is (10 + 31) >> 5 = 1 word, 4 bytes. The 64-bit product cannot
// overflow for any 32-bit width.
std::uint64_t StrideOf(std::uint32_t width, std::uint32_t depth)
{
    return ((std::uint64_t(width) * depth + 31) >> 5) * 4;
}

// Asks for at least one byte, so an empty plane still gets a pointer and only a null result means
// failure. The fill covers just the requested bytes, and callers must check for null.
std::uint8_t* AllocPlane(std::size_t bytes, int fill)
{
    auto* plane = static_cast<std::uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (plane) std::memset(plane, fill, bytes);
    return plane;
}

}  // namespace

// The colour reference holds red in its low byte, green in the next and blue in the third, so they
// are unpacked into MakeQuad's blue, green, red order. The fourth byte is always 0.
RasterQuad ColorRefToQuad(std::uint32_t colorRef)
{
    return MakeQuad(std::uint8_t(colorRef >> 16), std::uint8_t(colorRef >> 8), std::uint8_t(colorRef), 0);
}

// The weights 306, 601 and 117 add up to 1024, so the shift by 10 gives a weighted grey in 0..255:
// white gives 255 * 1024 >> 10 = 255. The result is negative when the first colour is darker, so
// it can order a palette from dark to light.
int ComparePaletteBrightness(RasterQuad first, RasterQuad second)
{
    auto grey = [](RasterQuad q) { return int((QuadRed(q) * 306 + QuadGreen(q) * 601 + QuadBlue(q) * 117) >> 10); };
    return grey(first) - grey(second);
}

// ---------------------------------------------------------------------------------------------------------
// Lifetime

CRaster::CRaster(ImageFormatId typeId) { InitDefaults(typeId); }

// The constructor cannot report a failed Create; the image is then left without pixels and the
// reason is in the last error text.
CRaster::CRaster(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel, ImageFormatId typeId)
{
    InitDefaults(typeId);
    Create(width, height, bitsPerPixel, typeId);
}

// InitDefaults runs first so that the Free calls inside CopyFrom find null pointers and free
// nothing.
CRaster::CRaster(const CRaster& source, bool copyPixels, bool copySelection, bool copyAlpha)
{
    InitDefaults(source.m_info.typeId);
    CopyFrom(source, copyPixels, copySelection, copyAlpha);
}

// Both calls return false without freeing while the image shares another's data, so a sharing
// image leaves the owner's blocks alone.
CRaster::~CRaster()
{
    FreeFrames();
    FreeImageData();
}

// Null pointers make later Free calls no-ops. A background index of -1 means none, so
// GetTransparentColor falls back to backgroundColor. The two DPI calls set the header's pixels per
// metre to 3780 and write nothing else, because there is no pixel block yet.
void CRaster::InitDefaults(ImageFormatId typeId)
{
    m_pDib = nullptr;
    m_pSelection = nullptr;
    m_pAlpha = nullptr;
    m_ppFrames = nullptr;
    m_frameListLength = 0;
    std::memset(&m_header, 0, sizeof m_header);
    std::memset(&m_info, 0, sizeof m_info);
    m_info.typeId = typeId;
    m_info.backgroundIndex = -1;
    m_info.quality = 90.0f;
    m_info.jpegScale = 1;
    SetHorizontalDpi(96);
    SetVerticalDpi(96);
}

// Builds one packed block (header, palette, rows) and points firstRow at its first row. If the
// image shares another's data, FreeImageData refuses and nothing changes. firstRow is cleared so
// that no accessor reaches the freed rows while the new block is being made.
std::uint8_t* CRaster::Create(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                              ImageFormatId typeId)
{
    if (!FreeImageData()) return nullptr;
    m_info.firstRow = nullptr;
    if (width == 0 || height == 0) {
        SetLastErrorText("CRaster::Create : width and height must be greater than zero");
        return nullptr;
    }
    // For example, 3 x 2 pixels at 8 bits gives a stride of 4, biSizeImage 8 and 256 palette
    // entries.
    const std::uint32_t depth = DepthOf(bitsPerPixel);
    const std::uint32_t entries = PaletteEntriesOf(depth);
    // SizeFits bounds stride * height, so the 32-bit biSizeImage below cannot overflow.
    if (!SizeFits(width, height, depth)) {
        SetLastErrorText("CRaster::Create : image too large");
        return nullptr;
    }
    const std::uint64_t stride = StrideOf(width, depth);
    m_info.rowStride = std::uint32_t(stride);
    m_info.typeId = typeId;
    m_header.biSize = kHeaderBytes;
    m_header.biWidth = std::int32_t(width);
    m_header.biHeight = std::int32_t(height);
    m_header.biPlanes = 1;
    m_header.biBitCount = std::uint16_t(depth);
    m_header.biCompression = 0;
    // The header is filled before the allocation because GetPackedDibSize reads biSize, the
    // palette size and biSizeImage from m_header. The fields Create does not set (resolution,
    // important colours) keep whatever m_header already held.
    m_header.biSizeImage = std::uint32_t(stride * height);
    m_header.biClrUsed = entries;

    // Zero-filled so that no file ever carries uninitialised memory (row padding included).
    m_pDib = static_cast<std::uint8_t*>(std::calloc(1, std::size_t(GetPackedDibSize())));
    // On failure m_pDib stays null; the old selection and alpha planes were already freed by
    // FreeImageData.
    if (!m_pDib) {
        SetLastErrorText("CRaster::Create can't allocate memory");
        return nullptr;
    }
    // Any selection or alpha plane sized for the old pixels is dropped along with them.
    DeleteSelection();
    DeleteAlpha();
    // The block begins with its own copy of the header; the setters that change the header later
    // write into both copies.
    std::memcpy(m_pDib, &m_header, sizeof m_header);
    m_info.firstRow = m_pDib + kHeaderBytes + GetPaletteByteSize();
    return m_pDib;
}

// The width and height must fit the signed biWidth and biHeight fields. The limit leaves room in
// kMaxBlockBytes for the header and the palette. Testing height <= limit / stride checks stride *
// height without multiplying, and the short-circuit on width > 0 keeps that division away from a
// zero stride.
bool CRaster::SizeFits(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel)
{
    // Every size field of the header (and of a BMP file) is 32 bits; what they cannot describe does not fit.
    const std::uint32_t depth = DepthOf(bitsPerPixel);
    const std::uint64_t stride = StrideOf(width, depth);
    const std::uint64_t limit = kMaxBlockBytes - kHeaderBytes - PaletteEntriesOf(depth) * 4ull;
    return width > 0 && height > 0 && width <= std::uint32_t(std::numeric_limits<std::int32_t>::max()) &&
           height <= std::uint32_t(std::numeric_limits<std::int32_t>::max()) && stride <= limit &&
           std::uint64_t(height) <= limit / stride;
}

// The caller's buffer must hold height rows of bufferStride bytes each, and for 32 bits at least 4
// * width bytes per row. A 32-bit buffer is stored as 24-bit pixels plus an alpha plane, since
// DepthOf(32) is 24. Indexed depths get a grey ramp.
bool CRaster::CreateFromPixelBuffer(const std::uint8_t* buffer, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t bitsPerPixel, std::uint32_t bufferStride, bool flip)
{
    if (!buffer) return false;
    if (bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32)
        return false;
    if (!Create(width, height, bitsPerPixel, kFormatNone)) return false;
    if (bitsPerPixel < 24) SetGreyPalette();
    if (bitsPerPixel == 32 && !CreateAlpha()) return false;
    // The shorter of the two strides is copied. If the buffer's rows are shorter, the rest of each
    // row keeps the zeros from calloc.
    const std::uint32_t copyBytes = std::min(GetRowStride(), bufferStride);
    for (std::uint32_t i = 0; i < height; ++i) {
        // With flip set, the buffer's first row becomes the last row in memory.
        const std::uint32_t target = flip ? height - 1 - i : i;
        std::uint8_t* row = GetRowPointer(target);
        const std::uint8_t* src = buffer + std::size_t(i) * bufferStride;
        // Four bytes per source pixel: the first three are copied to the pixel in the same order,
        // and the fourth goes to the alpha plane. Alpha rows are width bytes long, with no
        // padding.
        if (bitsPerPixel == 32) {
            std::uint8_t* alpha = m_pAlpha + std::size_t(target) * width;
            for (std::uint32_t x = 0; x < width; ++x) {
                row[3 * std::size_t(x)] = src[4 * std::size_t(x)];
                row[3 * std::size_t(x) + 1] = src[4 * std::size_t(x) + 1];
                row[3 * std::size_t(x) + 2] = src[4 * std::size_t(x) + 2];
                alpha[x] = src[4 * std::size_t(x) + 3];
            }
        } else {
            std::memcpy(row, src, copyBytes);
        }
    }
    return true;
}

// Refuses and frees nothing while sharing. Otherwise it frees the selection, alpha and pixel
// blocks and nulls them; frames are left to FreeFrames.
bool CRaster::FreeImageData()
{
    if (IsSharing()) return false;
    std::free(m_pSelection);
    m_pSelection = nullptr;
    std::free(m_pAlpha);
    m_pAlpha = nullptr;
    std::free(m_pDib);
    m_pDib = nullptr;
    return true;
}

// Each frame is deleted and then the array is released with free, so the array handed to SetFrames
// must come from malloc. Like FreeImageData, it does nothing while sharing.
bool CRaster::FreeFrames()
{
    if (IsSharing()) return false;
    if (!m_ppFrames) return true;
    for (std::int32_t i = 0; i < m_frameListLength; ++i) delete m_ppFrames[i];
    std::free(m_ppFrames);
    m_ppFrames = nullptr;
    m_frameListLength = 0;
    m_info.frameCount = 0;
    return true;
}

// Takes ownership of the array and of the frames in it. A negative count becomes 0, and so does
// any count when the array is null. While sharing, it fails and ownership stays with the caller.
bool CRaster::SetFrames(CRaster** frames, std::int32_t frameCount)
{
    if (!FreeFrames()) return false;
    m_ppFrames = frames;
    m_frameListLength = frames ? std::max(frameCount, 0) : 0;
    m_info.frameCount = m_frameListLength;
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Copying and moving

void CRaster::CopyInfo(const CRaster& source)
{
    // Copies the whole record, firstRow and dataOwner included, and only into an image that has no
    // pixel block of its own.
    if (m_pDib || &source == this) return;
    m_info = source.m_info;
}

// The pixel block is rebuilt to the source's size and depth. The planes are copied only on
// request, and the frames are never copied.
void CRaster::CopyFrom(const CRaster& source, bool copyPixels, bool copySelection, bool copyAlpha)
{
    if (&source == this) return;
    // When the source itself shares, this image shares the same blocks and records the source as
    // their owner.
    if (source.IsSharing()) {
        ShareDataOf(&source);
        return;
    }
    // An image that shares does not change here at all.
    if (IsSharing()) return;
    // m_header is copied before Create, so the resolution and important-colour count, which Create
    // does not set, reach the new block's header.
    m_info = source.m_info;
    m_info.firstRow = nullptr;
    m_header = source.m_header;
    // If Create fails, the method returns silently with the error text set.
    if (!Create(source.GetWidth(), source.GetHeight(), source.GetBitsPerPixel(), source.m_info.typeId)) return;
    // Same width, height and depth, so both packed blocks have the same size, and header, palette
    // and rows are copied at once. Otherwise only the palette is copied, and the pixels stay zero.
    if (copyPixels && source.m_pDib) {
        std::memcpy(m_pDib, source.m_pDib, std::size_t(GetPackedDibSize()));
    } else if (source.IsIndexed()) {
        // The source palette holds as many entries as this one (same depth).
        SetPaletteEntries(source.GetPalette(), source.GetPaletteEntryCount());
    }
    // The planes hold one byte per pixel with unpadded rows. If an allocation fails, that plane
    // stays null.
    const std::size_t planeBytes = std::size_t(GetWidth()) * GetHeight();
    if (copySelection && source.m_pSelection) {
        std::free(m_pSelection);
        m_pSelection = AllocPlane(planeBytes, 0);
        if (m_pSelection) std::memcpy(m_pSelection, source.m_pSelection, planeBytes);
    }
    if (copyAlpha && source.m_pAlpha) {
        std::free(m_pAlpha);
        m_pAlpha = AllocPlane(planeBytes, 255);
        if (m_pAlpha) std::memcpy(m_pAlpha, source.m_pAlpha, planeBytes);
    }
}

// Moves the blocks and the record. The source is left zeroed with null pointers, so its destructor
// frees none of them. This fails only when this image shares, which FreeImageData reports.
bool CRaster::TakeOver(CRaster& source, bool takeFrames)
{
    if (&source == this) return true;
    if (!FreeImageData()) return false;
    m_header = source.m_header;
    m_info = source.m_info;
    m_pDib = source.m_pDib;
    m_pSelection = source.m_pSelection;
    m_pAlpha = source.m_pAlpha;
    std::memset(&source.m_header, 0, sizeof source.m_header);
    std::memset(&source.m_info, 0, sizeof source.m_info);
    source.m_pDib = nullptr;
    source.m_pSelection = nullptr;
    source.m_pAlpha = nullptr;
    // FreeFrames zeroes m_info.frameCount, which already holds the source's count, so the count is
    // saved before the call and put back after it.
    if (takeFrames) {
        const std::int32_t frameCount = m_info.frameCount;
        FreeFrames();
        m_info.frameCount = frameCount;
        m_ppFrames = source.m_ppFrames;
        m_frameListLength = source.m_frameListLength;
        source.m_ppFrames = nullptr;
        source.m_frameListLength = 0;
    }
    return true;
}

// After this, the pointers are the same as the source's. If this image was already sharing, the
// two Free calls refuse and free nothing.
void CRaster::ShareDataOf(const CRaster* source)
{
    if (!source || source == this) return;
    // Whatever this image owned would otherwise be lost once it only points at the source's data.
    FreeFrames();
    FreeImageData();
    m_header = source->m_header;
    m_info = source->m_info;
    m_pDib = source->m_pDib;
    m_pSelection = source->m_pSelection;
    m_pAlpha = source->m_pAlpha;
    m_ppFrames = source->m_ppFrames;
    m_frameListLength = source->m_frameListLength;
    m_info.dataOwner = source;
}

// ---------------------------------------------------------------------------------------------------------
// Header and record

std::uint64_t CRaster::GetPackedDibSize() const
{
    // The sum is taken in 64 bits, matching the single block Create allocates: the header, the
    // palette, then biSizeImage bytes of padded rows.
    return std::uint64_t(m_header.biSize) + std::uint64_t(GetPaletteByteSize()) + m_header.biSizeImage;
}

// Rows are counted in memory order from firstRow. The result is null without pixels or past the
// last row.
std::uint8_t* CRaster::GetRowPointer(std::uint32_t row) const
{
    if (!m_pDib || !m_info.firstRow || row >= GetHeight()) return nullptr;
    return m_info.firstRow + std::size_t(row) * m_info.rowStride;
}

// Only the listed ids are accepted; any other id stores 0 and returns false.
bool CRaster::SetImageType(ImageFormatId typeId)
{
    if ((typeId >= 1 && typeId <= 15) || typeId == kFormatSka || typeId == kFormatRaw) {
        m_info.typeId = typeId;
        return true;
    }
    m_info.typeId = 0;
    return false;
}

// A zero or negative dpi becomes 96. The block's own header copy is updated as well, so the two
// copies stay in step.
void CRaster::SetHorizontalDpi(std::int32_t dpi)
{
    if (dpi <= 0) dpi = 96;
    m_info.xDpi = dpi;
    m_header.biXPelsPerMeter = PelsPerMeterFromDpi(dpi);
    if (m_pDib) reinterpret_cast<BITMAPINFOHEADER*>(m_pDib)->biXPelsPerMeter = m_header.biXPelsPerMeter;
}

void CRaster::SetVerticalDpi(std::int32_t dpi)
{
    if (dpi <= 0) dpi = 96;
    m_info.yDpi = dpi;
    m_header.biYPelsPerMeter = PelsPerMeterFromDpi(dpi);
    if (m_pDib) reinterpret_cast<BITMAPINFOHEADER*>(m_pDib)->biYPelsPerMeter = m_header.biYPelsPerMeter;
}

// Rounds half up and keeps the low 8 bits: 90.0 gives 90 and 90.5 gives 91.
std::uint8_t CRaster::GetJpegQuality() const { return std::uint8_t(std::int64_t(m_info.quality + 0.5f) & 0xFF); }

void CRaster::SetJpegQuality(std::uint8_t quality) { m_info.quality = float(quality); }

void CRaster::SetFrameOffset(std::int32_t x, std::int32_t y)
{
    m_info.xOffset = x;
    m_info.yOffset = y;
}

// Slot 0 falls back to the slot of the image's own type.
std::uint32_t CRaster::GetCodecOption(ImageFormatId typeId) const
{
    std::uint32_t slot = CodecOptionIndex(typeId);
    if (slot == 0) slot = CodecOptionIndex(m_info.typeId);
    return m_info.codecOptions[slot];
}

// The same slot choice as GetCodecOption, so a value set for a type is read back for it.
bool CRaster::SetCodecOption(std::uint32_t value, ImageFormatId typeId)
{
    std::uint32_t slot = CodecOptionIndex(typeId);
    if (slot == 0) slot = CodecOptionIndex(m_info.typeId);
    m_info.codecOptions[slot] = value;
    return true;
}

// Copies at most one byte less than the buffer holds and always terminates the text. memmove
// allows text that already lies within lastError. Null clears the message.
void CRaster::SetLastErrorText(const char* text)
{
    if (!text) {
        m_info.lastError[0] = 0;
        return;
    }
    std::size_t n = 0;
    while (n < sizeof m_info.lastError - 1 && text[n]) ++n;
    std::memmove(m_info.lastError, text, n);
    m_info.lastError[n] = 0;
}

// An index at or past the palette's entry count becomes 0; a negative one, meaning none, is kept.
// For 24-bit pixels biClrUsed is 0, so any index from 0 up is stored as 0.
void CRaster::SetBackgroundIndex(std::int32_t index)
{
    m_info.backgroundIndex = index < std::int64_t(m_header.biClrUsed) ? index : 0;
}

// The fourth byte is cleared, so the colour carries no alpha.
void CRaster::SetBackgroundColor(RasterQuad color) { m_info.backgroundColor = color & 0x00FFFFFFu; }

// The palette entry is used only for indexed pixels with a background index; otherwise the stored
// background colour is returned.
RasterQuad CRaster::GetTransparentColor() const
{
    if (GetBitsPerPixel() == 24 || m_info.backgroundIndex < 0) return m_info.backgroundColor;
    return GetPaletteColor(std::uint32_t(m_info.backgroundIndex));
}

std::uint16_t CRaster::LittleEndian16(std::uint16_t value)
{
    return value;  // little-endian host (asserted above)
}

std::uint32_t CRaster::LittleEndian32(std::uint32_t value) { return value; }

// On this little-endian host every field comes back unchanged.
void CRaster::LittleEndianHeader(BITMAPINFOHEADER& header)
{
    header.biSize = LittleEndian32(header.biSize);
    header.biWidth = std::int32_t(LittleEndian32(std::uint32_t(header.biWidth)));
    header.biHeight = std::int32_t(LittleEndian32(std::uint32_t(header.biHeight)));
    header.biPlanes = LittleEndian16(header.biPlanes);
    header.biBitCount = LittleEndian16(header.biBitCount);
    header.biCompression = LittleEndian32(header.biCompression);
    header.biSizeImage = LittleEndian32(header.biSizeImage);
    header.biXPelsPerMeter = std::int32_t(LittleEndian32(std::uint32_t(header.biXPelsPerMeter)));
    header.biYPelsPerMeter = std::int32_t(LittleEndian32(std::uint32_t(header.biYPelsPerMeter)));
    header.biClrUsed = LittleEndian32(header.biClrUsed);
    header.biClrImportant = LittleEndian32(header.biClrImportant);
}

// ---------------------------------------------------------------------------------------------------------
// Row cursor

void ImageRowCursor::Attach(CRaster* image)
{
    // The cursor starts at row 0, the first row in memory.
    m_image = image;
    m_rowNumber = 0;
    m_row = image ? image->GetInfo().firstRow : nullptr;
}

// A request out of range, or one made without an image or pixels, leaves the cursor where it was
// and returns its current row.
std::uint8_t* ImageRowCursor::GoToRow(std::int32_t y)
{
    if (m_image && m_image->GetInfo().firstRow && y >= 0 && std::int64_t(y) <= std::int64_t(m_image->GetHeight())) {
        m_rowNumber = y;
        m_row = m_image->GetInfo().firstRow + std::size_t(y) * m_image->GetRowStride();
    }
    return m_row;
}

// GoToTopRow goes to the last row in memory, height - 1, so rows are stored from the bottom of the
// picture up.
std::uint8_t* ImageRowCursor::GoToTopRow()
{
    if (!m_image) return m_row;
    return GoToRow(std::int32_t(m_image->GetHeight()) - 1);
}

// Each call moves one row toward the start of the block. Starting from GoToTopRow, the calls visit
// rows height - 2 down to 0, and at row 0 the next call sets the number to -1, returns false and
// leaves m_row unchanged.
bool ImageRowCursor::NextRowDown()
{
    if (!m_image || m_rowNumber - 1 < 0) {
        m_rowNumber = -1;
        return false;
    }
    --m_rowNumber;
    m_row -= m_image->GetRowStride();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Palette

RasterQuad* CRaster::GetPalette() const
{
    // The palette sits right after the 40-byte header. It is null for 24-bit pixels because their
    // biClrUsed is 0.
    if (!m_pDib || !m_header.biClrUsed) return nullptr;
    return reinterpret_cast<RasterQuad*>(m_pDib + kHeaderBytes);
}

RasterQuad CRaster::GetPaletteColor(std::uint32_t index) const
{
    // Only the low 8 bits of the index are used, so 257 reads entry 1; past the entry count the
    // result is 0.
    index &= 0xFF;
    const RasterQuad* palette = GetPalette();
    if (!palette || index >= m_header.biClrUsed) return 0;
    return palette[index];
}

bool CRaster::GetPaletteRgb(std::uint32_t index, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) const
{
    index &= 0xFF;
    const RasterQuad* palette = GetPalette();
    if (!palette || index >= m_header.biClrUsed || !red || !green || !blue) return false;
    *red = QuadRed(palette[index]);
    *green = QuadGreen(palette[index]);
    *blue = QuadBlue(palette[index]);
    return true;
}

// MakeQuad takes blue, green and red in that order, the order of the bytes in each palette quad.
void CRaster::SetPaletteColor(std::uint32_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                              std::uint8_t fourth)
{
    SetPaletteEntry(index, MakeQuad(blue, green, red, fourth));
}

void CRaster::SetPaletteEntry(std::uint32_t index, RasterQuad color)
{
    index &= 0xFF;
    RasterQuad* palette = GetPalette();
    if (!palette || index >= m_header.biClrUsed) return;
    palette[index] = color;
}

// Copies count quads, cut to the palette's size. memmove allows the colours to overlap this
// palette.
void CRaster::SetPaletteEntries(const RasterQuad* colors, std::uint32_t count)
{
    RasterQuad* palette = GetPalette();
    if (!palette || !colors) return;
    const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(count) * 4, GetPaletteByteSize());
    std::memmove(palette, colors, std::size_t(bytes));
}

// Each triple is red first and is stored reversed into the quad. The fourth byte of each entry is
// kept.
void CRaster::SetPaletteFromTriples(const std::uint8_t* rgb, std::uint32_t count)
{
    RasterQuad* palette = GetPalette();
    if (!palette || !rgb) return;
    const std::uint32_t n = std::min(count, m_header.biClrUsed);
    for (std::uint32_t i = 0; i < n; ++i)
        palette[i] = MakeQuad(rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], QuadFourth(palette[i]));
}

void CRaster::SetPaletteChannels(std::uint32_t count, const std::uint8_t* red, const std::uint8_t* green,
                                 const std::uint8_t* blue)
{
    RasterQuad* palette = GetPalette();
    // A missing green takes red and a missing blue takes green, so red alone gives a grey palette.
    if (!palette || !red) return;
    if (!green) green = red;
    if (!blue) blue = green;
    const std::uint32_t n = std::min(count, m_header.biClrUsed);
    for (std::uint32_t i = 0; i < n; ++i) palette[i] = MakeQuad(blue[i], green[i], red[i], QuadFourth(palette[i]));
}

// The step spreads the entries over 0..255: 255 for 2 entries, 17 for 16, 1 for 256. The fourth
// bytes are kept.
void CRaster::SetGreyPalette()
{
    RasterQuad* palette = GetPalette();
    if (!palette || m_header.biClrUsed < 2) return;
    const std::uint32_t step = 255 / (m_header.biClrUsed - 1);
    for (std::uint32_t i = 0; i < m_header.biClrUsed; ++i) {
        const auto v = std::uint8_t(i * step);
        palette[i] = MakeQuad(v, v, v, QuadFourth(palette[i]));
    }
}

// True only when entry i is exactly (i, i, i). A 256-entry ramp passes, but a 1-bit palette of 0
// and 255 does not, since its entry 1 would have to be 1.
bool CRaster::IsGreyScale() const
{
    const RasterQuad* palette = GetPalette();
    if (!palette) return false;
    for (std::uint32_t i = 0; i < m_header.biClrUsed; ++i) {
        const RasterQuad q = palette[i];
        if (QuadBlue(q) != i || QuadGreen(q) != i || QuadRed(q) != i) return false;
    }
    return true;
}

// The two entries are swapped and every pixel holding either index is rewritten, so the picture
// looks the same. This visits each pixel once.
void CRaster::SwapPaletteIndices(std::uint8_t index1, std::uint8_t index2)
{
    RasterQuad* palette = GetPalette();
    if (!palette || index1 >= m_header.biClrUsed || index2 >= m_header.biClrUsed) return;
    std::swap(palette[index1], palette[index2]);
    const auto width = std::int32_t(GetWidth());
    const auto height = std::int32_t(GetHeight());
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t v = GetPixelIndexFast(x, y);
            if (v == index1)
                SetPixelIndexFast(x, y, index2);
            else if (v == index2)
                SetPixelIndexFast(x, y, index1);
        }
    }
}

// The distance is the squared difference of blue, green and red; the fourth byte is ignored. An
// exact match returns at once. Ties keep the lower index. The search is limited to biClrImportant
// entries when that is non-zero.
std::uint8_t CRaster::FindClosestPaletteIndex(RasterQuad color) const
{
    const RasterQuad* palette = GetPalette();
    if (!palette) return 0;
    std::uint32_t n = m_header.biClrUsed;
    if (m_header.biClrImportant != 0) n = std::min(n, m_header.biClrImportant);
    // 200000 is above the largest possible distance, 3 * 255 * 255 = 195075, so the first entry
    // always sets best.
    std::int32_t best = 200000;
    std::uint8_t result = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const RasterQuad q = palette[i];
        const std::int32_t db = std::int32_t(QuadBlue(q)) - QuadBlue(color);
        const std::int32_t dg = std::int32_t(QuadGreen(q)) - QuadGreen(color);
        const std::int32_t dr = std::int32_t(QuadRed(q)) - QuadRed(color);
        const std::int32_t d = db * db + dr * dr + dg * dg;
        if (d == 0) return std::uint8_t(i);
        if (d < best) {
            best = d;
            result = std::uint8_t(i);
        }
    }
    return result;
}

// For indexed pixels the count is capped at the palette size: 20 at 4 bits gives 16. A count of 0
// or above 256 stores 0. At 24 bits nothing changes.
void CRaster::SetImportantColorCount(std::uint32_t count)
{
    std::uint32_t value = 0;
    if (count != 0 && count <= 256) {
        switch (m_header.biBitCount) {
        case 1: value = std::min(count, 2u); break;
        case 4: value = std::min(count, 16u); break;
        case 8: value = count; break;
        default: return;
        }
    } else if (m_header.biBitCount == 24) {
        return;
    }
    m_header.biClrImportant = value;
    if (m_pDib) reinterpret_cast<BITMAPINFOHEADER*>(m_pDib)->biClrImportant = value;
}

// ---------------------------------------------------------------------------------------------------------
// Pixels

bool CRaster::IsInside(std::int32_t x, std::int32_t y) const
{
    // Compared in 64 bits so that widths and heights up to INT32_MAX compare correctly against the
    // signed coordinates.
    return x >= 0 && y >= 0 && std::int64_t(x) < std::int64_t(GetWidth()) &&
           std::int64_t(y) < std::int64_t(GetHeight());
}

std::uint8_t CRaster::GetPixelIndex(std::int32_t x, std::int32_t y) const
{
    // Without pixels or a palette the result is 0. Outside the picture it is the background index
    // if one is set, and otherwise the first byte of the first row.
    if (!m_pDib || !m_header.biClrUsed) return 0;
    if (!IsInside(x, y)) return m_info.backgroundIndex >= 0 ? std::uint8_t(m_info.backgroundIndex) : m_info.firstRow[0];
    return GetPixelIndexFast(x, y);
}

// There are no checks, so the caller must keep x and y inside the picture. At 4 bits an even x is
// the high nibble. At 1 bit the most significant bit comes first: x = 10 reads byte 1, bit 7 - 2 =
// 5.
std::uint8_t CRaster::GetPixelIndexFast(std::int32_t x, std::int32_t y) const
{
    const std::uint8_t* row = m_info.firstRow + std::size_t(y) * m_info.rowStride;
    switch (m_header.biBitCount) {
    case 8: return row[x];
    case 4: {
        const std::uint8_t b = row[std::size_t(x) >> 1];
        return (x & 1) ? (b & 0x0F) : std::uint8_t(b >> 4);
    }
    case 1: return std::uint8_t((row[std::size_t(x) >> 3] >> (7 - (x & 7))) & 1);
    default: return 0;
    }
}

void CRaster::SetPixelIndex(std::int32_t x, std::int32_t y, std::uint8_t index)
{
    if (!m_pDib || !m_header.biClrUsed || !IsInside(x, y)) return;
    SetPixelIndexFast(x, y, index);
}

// Bits are laid out as in GetPixelIndexFast; only the pixel's own nibble or bit changes, and its
// neighbours in the byte keep theirs.
void CRaster::SetPixelIndexFast(std::int32_t x, std::int32_t y, std::uint8_t index)
{
    std::uint8_t* row = m_info.firstRow + std::size_t(y) * m_info.rowStride;
    switch (m_header.biBitCount) {
    case 8: row[x] = index; break;
    case 4: {
        std::uint8_t& b = row[std::size_t(x) >> 1];
        if (x & 1)
            b = std::uint8_t((b & 0xF0) | (index & 0x0F));
        else
            b = std::uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
        break;
    }
    case 1: {
        std::uint8_t& b = row[std::size_t(x) >> 3];
        const std::uint8_t mask = std::uint8_t(0x80 >> (x & 7));
        b = (index & 1) ? std::uint8_t(b | mask) : std::uint8_t(b & ~mask);
        break;
    }
    default: break;
    }
}

// A 24-bit pixel's bytes are blue, green, red, and its fourth byte comes from the background
// colour. withAlpha replaces the top byte with the alpha plane's value.
RasterQuad CRaster::GetPixelColor(std::int32_t x, std::int32_t y, bool withAlpha) const
{
    RasterQuad color = m_info.backgroundColor;
    if (m_pDib && IsInside(x, y)) {
        if (IsIndexed()) {
            color = GetPalette()[GetPixelIndexFast(x, y)];
        } else {
            const std::uint8_t* p = m_info.firstRow + std::size_t(y) * m_info.rowStride + 3 * std::size_t(x);
            color = MakeQuad(p[0], p[1], p[2], QuadFourth(m_info.backgroundColor));
        }
        if (withAlpha && m_pAlpha) color = (color & 0x00FFFFFFu) | (RasterQuad(GetAlphaFast(x, y)) << 24);
        return color;
    }
    // Outside the picture with no background index, the result is pixel (0, 0) with its alpha.
    // With an index, indexed pixels give that palette entry.
    if (m_info.backgroundIndex < 0) return m_pDib ? GetPixelColor(0, 0, true) : color;
    if (IsIndexed()) return GetPaletteColor(std::uint32_t(m_info.backgroundIndex));
    return color;
}

// No checks. A 24-bit pixel gets 0 as its fourth byte.
RasterQuad CRaster::GetPixelColorFast(std::int32_t x, std::int32_t y, bool withAlpha) const
{
    RasterQuad color;
    if (IsIndexed()) {
        color = GetPalette()[GetPixelIndexFast(x, y)];
    } else {
        const std::uint8_t* p = m_info.firstRow + std::size_t(y) * m_info.rowStride + 3 * std::size_t(x);
        color = MakeQuad(p[0], p[1], p[2], 0);
    }
    if (withAlpha && m_pAlpha) color = (color & 0x00FFFFFFu) | (RasterQuad(GetAlphaFast(x, y)) << 24);
    return color;
}

void CRaster::SetPixelColor(std::int32_t x, std::int32_t y, RasterQuad color, bool setAlpha)
{
    if (!m_pDib || !IsInside(x, y)) return;
    SetPixelColorFast(x, y, color, setAlpha);
}

// Indexed pixels take the nearest palette entry, using the same search as FindClosestPaletteIndex.
// setAlpha writes the colour's fourth byte into the alpha plane, if there is one.
void CRaster::SetPixelColorFast(std::int32_t x, std::int32_t y, RasterQuad color, bool setAlpha)
{
    if (IsIndexed()) {
        SetPixelIndexFast(x, y, FindClosestPaletteIndex(color));
    } else {
        std::uint8_t* p = m_info.firstRow + std::size_t(y) * m_info.rowStride + 3 * std::size_t(x);
        p[0] = QuadBlue(color);
        p[1] = QuadGreen(color);
        p[2] = QuadRed(color);
    }
    if (setAlpha) SetAlpha(x, y, QuadFourth(color));
}

void CRaster::SetPixelColorRgb(std::int32_t x, std::int32_t y, std::uint32_t colorRef)
{
    SetPixelColor(x, y, ColorRefToQuad(colorRef), false);
}

// Null for indexed pixels, whose pixels may share a byte; coordinates are not checked.
std::uint8_t* CRaster::GetPixelPointer(std::int32_t x, std::int32_t y) const
{
    if (!m_pDib || IsIndexed()) return nullptr;
    return m_info.firstRow + std::size_t(y) * m_info.rowStride + 3 * std::size_t(x);
}

// The value is spread over every pixel in a byte: at 1 bit any non-zero value gives all ones, and
// at 4 bits 3 gives 3 * 17 = 0x33. Padding bytes are filled too.
void CRaster::FillBits(std::uint8_t value)
{
    if (!m_pDib) return;
    if (m_header.biBitCount == 1)
        value = value ? 255 : 0;
    else if (m_header.biBitCount == 4)
        value = std::uint8_t((value & 15) * 17);
    std::memset(m_info.firstRow, value, m_header.biSizeImage);
}

// The length is capped at both the stride and width * 3, and each triple's bytes 0 and 2 are
// swapped.
void CRaster::SwapRowRedBlue(std::uint8_t* row, std::uint32_t length) const
{
    if (!row || IsIndexed()) return;
    length = std::min<std::uint32_t>(length, GetRowStride());
    length = std::uint32_t(std::min<std::uint64_t>(length, std::uint64_t(GetWidth()) * 3));
    for (std::uint32_t i = 0; i < length; i += 3) std::swap(row[i], row[i + 2]);
}

// ---------------------------------------------------------------------------------------------------------
// Alpha plane

bool CRaster::CreateAlpha()
{
    // A sharing image must not change which planes the owner holds: the owner would never see or free them.
    if (!m_pAlpha && m_pDib && !IsSharing()) m_pAlpha = AllocPlane(std::size_t(GetWidth()) * GetHeight(), 255);
    // A new plane starts fully opaque (255); an existing plane is kept as it is.
    return m_pAlpha != nullptr;
}

void CRaster::DeleteAlpha()
{
    if (IsSharing()) return;
    std::free(m_pAlpha);
    m_pAlpha = nullptr;
}

// Each value becomes 255 minus itself, so opaque and clear change places.
void CRaster::InvertAlpha()
{
    if (!m_pAlpha) return;
    const std::size_t n = std::size_t(GetWidth()) * GetHeight();
    for (std::size_t i = 0; i < n; ++i) m_pAlpha[i] = std::uint8_t(255 - m_pAlpha[i]);
}

// Sizes must match. Copying from itself succeeds with nothing to do. A missing plane is allocated
// only for an image that owns its pixels, and the fill is then overwritten by the copy.
bool CRaster::CopyPlaneFrom(std::uint8_t*& plane, const std::uint8_t* sourcePlane, const CRaster& source, int fill)
{
    if (!sourcePlane || source.GetWidth() != GetWidth() || source.GetHeight() != GetHeight()) return false;
    if (&source == this) return true;
    const std::size_t n = std::size_t(GetWidth()) * GetHeight();
    if (!plane && (IsSharing() || !m_pDib)) return false;
    if (!plane && !(plane = AllocPlane(n, fill))) return false;
    std::memcpy(plane, sourcePlane, n);
    return true;
}

bool CRaster::CopyAlphaFrom(const CRaster& source) { return CopyPlaneFrom(m_pAlpha, source.m_pAlpha, source, 255); }

void CRaster::SetAlpha(std::int32_t x, std::int32_t y, std::uint8_t value)
{
    // Plane rows are width bytes long with no padding, in the same row order as the pixel rows.
    if (m_pAlpha && IsInside(x, y)) m_pAlpha[std::size_t(y) * GetWidth() + std::size_t(x)] = value;
}

std::uint8_t CRaster::GetAlpha(std::int32_t x, std::int32_t y) const
{
    return (m_pAlpha && IsInside(x, y)) ? GetAlphaFast(x, y) : 0;
}

std::uint8_t* CRaster::GetAlphaPointer(std::int32_t x, std::int32_t y) const
{
    return (m_pAlpha && IsInside(x, y)) ? m_pAlpha + std::size_t(y) * GetWidth() + std::size_t(x) : nullptr;
}

// Needs 24-bit pixels, an alpha plane and a row inside the picture. It writes width * 4 bytes: the
// pixel's three bytes in stored order, then its alpha.
void CRaster::GetRowWithAlpha(std::uint32_t y, std::uint8_t* bgra) const
{
    const std::uint8_t* row = GetRowPointer(y);
    const std::uint8_t* alpha = m_pAlpha + std::size_t(y) * GetWidth();
    for (std::uint32_t x = 0; x < GetWidth(); ++x) {
        std::memcpy(bgra + std::size_t(x) * 4, row + std::size_t(x) * 3, 3);
        bgra[std::size_t(x) * 4 + 3] = alpha[x];
    }
}

// True when any entry's fourth byte is non-zero.
bool CRaster::HasPaletteAlpha() const
{
    const RasterQuad* palette = GetPalette();
    if (!palette) return false;
    for (std::uint32_t i = 0; i < m_header.biClrUsed; ++i)
        if (QuadFourth(palette[i]) != 0) return true;
    return false;
}

namespace {

// Swaps rows pairwise through one row buffer; the middle row of an odd height stays in place. It
// fails only for a missing plane or a failed allocation.
bool FlipPlane(std::uint8_t* plane, std::size_t width, std::size_t height)
{
    if (!plane) return false;
    auto* row = static_cast<std::uint8_t*>(std::malloc(width ? width : 1));
    if (!row) return false;
    for (std::size_t y = 0; y < height / 2; ++y) {
        std::uint8_t* a = plane + y * width;
        std::uint8_t* b = plane + (height - 1 - y) * width;
        std::memcpy(row, a, width);
        std::memcpy(a, b, width);
        std::memcpy(b, row, width);
    }
    std::free(row);
    return true;
}

}  // namespace

bool CRaster::FlipAlpha() { return FlipPlane(m_pAlpha, GetWidth(), GetHeight()); }

// Reverses each row in place. It refuses for an image that shares or has no such plane.
bool CRaster::MirrorPlane(std::uint8_t* plane)
{
    if (IsSharing()) return false;
    if (!plane) return false;
    // Where it lies: a plane the size of the picture is never held twice.
    const std::size_t width = GetWidth();
    for (std::size_t y = 0, height = GetHeight(); y < height; ++y)
        std::reverse(plane + y * width, plane + y * width + width);
    return true;
}

bool CRaster::MirrorAlpha() { return MirrorPlane(m_pAlpha); }

// ---------------------------------------------------------------------------------------------------------
// Selection plane

bool CRaster::CreateSelection()
{
    if (IsSharing()) return false;
    DeleteSelection();
    if (!m_pDib) return false;
    m_pSelection = AllocPlane(std::size_t(GetWidth()) * GetHeight(), 0);
    return m_pSelection != nullptr;
}

bool CRaster::DeleteSelection()
{
    if (IsSharing()) return false;
    std::free(m_pSelection);
    m_pSelection = nullptr;
    // The box is reset together with the plane, so it always matches.
    m_info.selectionBox = SelectionBox{std::int32_t(GetWidth()), 0, 0, std::int32_t(GetHeight())};
    return true;
}

bool CRaster::IsSelected(std::int32_t x, std::int32_t y) const
{
    if (!m_pSelection) return true;
    return IsInside(x, y) && GetSelectionValueFast(x, y) != 0;
}

void CRaster::SetSelectionValue(std::int32_t x, std::int32_t y, std::uint8_t value)
{
    if (m_pSelection && IsInside(x, y)) m_pSelection[std::size_t(y) * GetWidth() + std::size_t(x)] = value;
}

bool CRaster::CopySelectionFrom(const CRaster& source)
{
    if (!CopyPlaneFrom(m_pSelection, source.m_pSelection, source, 0)) return false;
    m_info.selectionBox = source.m_info.selectionBox;
    return true;
}

// The box is flipped with the rows: with height 10, top 2 and bottom 5 become top 5 and bottom 8.
bool CRaster::FlipSelection()
{
    if (!FlipPlane(m_pSelection, GetWidth(), GetHeight())) return false;
    SelectionBox& box = m_info.selectionBox;
    const std::int32_t h = std::int32_t(GetHeight());
    const std::int32_t bottom = h - box.top;
    box.top = h - box.bottom;
    box.bottom = bottom;
    return true;
}

// The box is mirrored with the rows: with width 10, left 1 and right 4 become left 6 and right 9.
bool CRaster::MirrorSelection()
{
    if (!MirrorPlane(m_pSelection)) return false;
    SelectionBox& box = m_info.selectionBox;
    const std::int32_t w = std::int32_t(GetWidth());
    const std::int32_t left = w - box.right;
    box.right = w - box.left;
    box.left = left;
    return true;
}
