// CRaster: bitmap import, bit-depth raising, flips, mirrors, quarter turns, colour inversion, bitfields.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "raster/Raster.h"

// ---------------------------------------------------------------------------------------------------------
// Import of the platform's 8-bit index canvas

bool CRaster::BitmapHasAlpha(const IndexBitmapView*)
{
    // The canvas holds 8-bit palette indexes only; there is never a fourth byte to keep.
    return false;
}

// Fails when the old image data cannot be freed, and on a null view. Source rows are stepped by
// the signed stride, so the view's rows may run down or up in memory. The row reached first lands
// at raster row height-1, the next at height-2, and so on, which stores the rows in the opposite
// order. Each palette entry keeps only its low three bytes, and at most 256 entries are taken.
bool CRaster::ImportBitmapHandle(const IndexBitmapView* bitmap, bool keepAlpha)
{
    if (!FreeImageData()) return false;
    if (!bitmap) return false;
    (void)keepAlpha;  // BitmapHasAlpha is false for every canvas
    if (!Create(bitmap->width, bitmap->height, 8, kFormatNone)) return false;
    const std::int64_t stride = bitmap->stride;
    // Each row copies width bytes, so a stride smaller than the width in either direction would
    // make rows overlap. That case is refused, and so is a missing first row.
    if (!bitmap->topRow || (stride < 0 ? -stride : stride) < std::int64_t(bitmap->width)) {
        SetLastErrorText("GetDIBits failed");
        return false;
    }
    RasterQuad* palette = GetPalette();
    const std::uint32_t n = std::min<std::uint32_t>(bitmap->paletteCount, 256);
    for (std::uint32_t i = 0; i < n; ++i) palette[i] = bitmap->palette[i] & 0x00FFFFFFu;
    const std::uint32_t height = GetHeight();
    for (std::uint32_t i = 0; i < height; ++i) {
        const std::uint8_t* src = bitmap->topRow + std::int64_t(i) * stride;
        std::memcpy(GetRowPointer(height - 1 - i), src, bitmap->width);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Bit depth

bool CRaster::RaiseBitDepth(std::uint32_t bitsPerPixel)
{
    // Only 4, 8 and 24 bits are accepted. An equal depth succeeds with nothing done, and a lower
    // one is refused, so depth is never reduced here.
    if (!m_pDib || (bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)) return false;
    if (GetBitsPerPixel() == bitsPerPixel) return true;
    if (GetBitsPerPixel() > bitsPerPixel) return false;

    CRaster raised;
    raised.CopyInfo(*this);
    raised.Create(GetWidth(), GetHeight(), bitsPerPixel, m_info.typeId);
    if (!raised.IsValid()) {
        SetLastErrorText(raised.GetLastErrorText());
        return false;
    }
    // An indexed result keeps the same palette, so pixel indexes copy over unchanged. A 24-bit
    // result has no palette, so a background index is turned into its colour first.
    if (bitsPerPixel < 24) {
        raised.SetPaletteEntries(GetPalette(), GetPaletteEntryCount());
    } else if (HasBackgroundIndex()) {
        raised.m_info.backgroundColor = GetPaletteColor(std::uint32_t(m_info.backgroundIndex));
    }
    if (m_pSelection && !raised.CopySelectionFrom(*this)) return false;
    if (m_pAlpha && !raised.CopyAlphaFrom(*this)) return false;
    // Palette transparency has nowhere to go in 24-bit pixels, so an alpha channel is created for
    // it when none exists yet.
    if (bitsPerPixel == 24 && HasPaletteAlpha() && !m_pAlpha && !raised.CreateAlpha()) return false;

    const auto width = std::int32_t(GetWidth());
    const auto height = std::int32_t(GetHeight());
    for (std::int32_t y = 0; y < height; ++y) {
        // A stopped conversion must not leave a half-converted image behind.
        if (m_info.stopFlag) return false;
        if (bitsPerPixel < 24) {
            for (std::int32_t x = 0; x < width; ++x) raised.SetPixelIndexFast(x, y, GetPixelIndexFast(x, y));
        } else {
            for (std::int32_t x = 0; x < width; ++x)
                raised.SetPixelColorFast(x, y, GetPixelColorFast(x, y, true), true);
        }
    }
    // Reached only when every row has been converted. On any earlier return, including a stop,
    // this image is untouched and the partly filled copy is dropped.
    return TakeOver(raised, true);
}

// ---------------------------------------------------------------------------------------------------------
// Flips and mirrors

bool CRaster::FlipRows(bool flipSelection, bool flipAlpha)
{
    if (!m_pDib) return false;
    // The stride is the full row in bytes, padding included. Allocating at least one byte avoids a
    // zero-length array when the stride is 0.
    const std::size_t stride = GetRowStride();
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[stride ? stride : 1]);
    if (!buffer) return false;
    const std::uint32_t height = GetHeight();
    // Row i is swapped with row height-1-i through the buffer. With height 5 the swaps are 0↔4 and
    // 1↔3, and the middle row 2 stays put.
    for (std::uint32_t i = 0; i < height / 2; ++i) {
        std::uint8_t* a = GetRowPointer(i);
        std::uint8_t* b = GetRowPointer(height - 1 - i);
        std::memcpy(buffer.get(), a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, buffer.get(), stride);
    }
    if (flipSelection && m_pSelection) FlipSelection();
    if (flipAlpha && m_pAlpha) FlipAlpha();
    return true;
}

namespace {

// A byte with its bits in the opposite order.
constexpr std::uint8_t ReversedBits(std::uint8_t b)
{
    // The two nibbles are swapped, then the bit pairs inside each nibble, then the neighbouring
    // bits. For example, 0x01 becomes 0x10, then 0x40, then 0x80.
    b = std::uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = std::uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return std::uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Built at compile time from ReversedBits, so mirroring a 1-bit row costs one lookup per byte.
constexpr auto kReversedBits = [] {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) table[std::size_t(b)] = ReversedBits(std::uint8_t(b));
    return table;
}();

}  // namespace

bool CRaster::MirrorColumns(bool mirrorSelection, bool mirrorAlpha)
{
    // Refused while the pixel data is shared, since the rows are rewritten where they lie.
    if (!m_pDib || IsSharing()) return false;
    // The rows are mirrored where they lie, with no second picture: a decoder that mirrors a page holds the page
    // once. Rows of 24 bits, 1 or 4 are mirrored from a copy of the row.
    const std::uint32_t width = GetWidth();
    const std::uint32_t height = GetHeight();
    const std::uint16_t bits = GetBitsPerPixel();
    const std::size_t stride = GetRowStride();
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[stride ? stride : 1]);
    if (!copy) return false;
    // bytes counts the bytes that hold pixels, and shift counts the padding bits at the end of the
    // last of them. Width 5 at 1 bit gives bytes 1 and shift 3.
    const std::size_t bytes = (std::size_t(width) * bits + 7) / 8;
    const unsigned shift = unsigned(bytes * 8 - std::size_t(width) * bits);
    // Byte k of a mirrored packed row: the bytes in the opposite order, their bits (or their two pixels) swapped.
    auto reversed = [&](std::size_t k) -> unsigned {
        // Indexes past the pixel bytes read as 0, so the last output byte takes no bits from
        // beyond the row.
        if (k >= bytes) return 0;
        const std::uint8_t b = copy[bytes - 1 - k];
        return bits == 1 ? kReversedBits[b] : std::uint8_t(b >> 4 | b << 4);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = GetRowPointer(y);
        if (bits == 8) {
            std::reverse(row, row + width);
            continue;
        }
        std::memcpy(copy.get(), row, stride);
        if (bits == 24) {
            for (std::uint32_t x = 0; x < width; ++x)
                std::memcpy(row + 3 * std::size_t(width - 1 - x), copy.get() + 3 * std::size_t(x), 3);
            continue;
        }
        // Moved by the unused bits of the last byte, which become zero, as in a picture made anew.
        std::memset(row, 0, stride);
        // Reversing puts the padding bits at the front, so each byte is moved left by shift and
        // filled from the next reversed byte. Width 5 at 1 bit: pixels p0..p4 sit in bits 7..3.
        // Reversed, the padding is in bits 7..5 and p4..p0 are in bits 4..0. Shifting left by 3
        // leaves p4..p0 in bits 7..3.
        for (std::size_t k = 0; k < bytes; ++k)
            row[k] = std::uint8_t(reversed(k) << shift | (shift ? reversed(k + 1) >> (8 - shift) : 0u));
    }
    if (mirrorSelection && m_pSelection) MirrorSelection();
    if (mirrorAlpha && m_pAlpha) MirrorAlpha();
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Quarter turns

namespace {

// An 8 x 8 block of bits, a row a byte from the most significant, transposed: byte j then holds column j.
std::uint64_t TransposedBits(std::uint64_t x)
{
    // Three exchange steps swap bits across the block's diagonal: single bits 7 positions apart,
    // then 2 x 2 groups 14 apart, then 4 x 4 groups 28 apart.
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

}  // namespace

bool CRaster::TurnCounterClockwise(CRaster* target) { return Turn(target, false); }

bool CRaster::TurnClockwise(CRaster* target) { return Turn(target, true); }

bool CRaster::Turn(CRaster* target, bool clockwise)
{
    if (!m_pDib) return false;
    // An in-place turn rewrites this image, so it is refused while the data is shared. A separate
    // target is still allowed.
    if ((!target || target == this) && IsSharing()) return false;
    const std::int32_t W = std::int32_t(GetWidth());
    const std::int32_t H = std::int32_t(GetHeight());
    const std::uint16_t bits = GetBitsPerPixel();

    CRaster turned;
    turned.CopyInfo(*this);
    // The copied info must not name this image's data owner for the new buffer, which turned
    // creates and owns itself.
    turned.m_info.dataOwner = nullptr;
    // Width and height are exchanged: a W x H image becomes H x W.
    if (!turned.Create(std::uint32_t(H), std::uint32_t(W), bits, m_info.typeId)) {
        SetLastErrorText(turned.GetLastErrorText());
        return false;
    }
    if (IsIndexed()) turned.SetPaletteEntries(GetPalette(), 256);
    if (m_pAlpha && !turned.CreateAlpha()) return false;
    if (m_pSelection && !turned.CreateSelection()) return false;

    // Source coordinates of target pixel (x, y).
    auto source = [&](std::int32_t x, std::int32_t y, std::int32_t& sx, std::int32_t& sy) {
        // Clockwise, target (x, y) comes from source (W-1-y, x), and counter-clockwise from (y,
        // H-1-x). With W=3, H=2, clockwise target (0, 0) reads source (2, 0), and target (1, 2)
        // reads source (0, 1).
        if (clockwise) {
            sx = W - 1 - y;
            sy = x;
        } else {
            sx = y;
            sy = H - 1 - x;
        }
    };
    constexpr std::int32_t kTile = 64;
    const std::int32_t newW = H;
    const std::int32_t newH = W;
    if (bits == 1) {
        // Eight source rows, one byte of each, give eight bytes of eight target rows: the block of bits transposed in
        // one word instead of 64 pixels taken apart and put together. Eight such blocks down the source fill eight
        // bytes of a target row at once, so that each target row is met once for 64 source rows. Rows past either
        // end are blank, as are blocks with no pixel set, which the zeroed target already holds.
        const std::int32_t targetBytes = (H + 7) / 8;
        for (std::int32_t band = 0; band < targetBytes; band += 8) {
            m_info.progress = std::int32_t(std::int64_t(band) * 100 / targetBytes);
            const std::int32_t bytes = std::min(8, targetBytes - band);
            const std::uint8_t* rows[64];
            for (std::int32_t i = 0; i < 8 * bytes; ++i) {
                // Going down the source fills the target left to right when clockwise.
                // Counter-clockwise the source is read from its last row upward for the same
                // result. A row index outside 0..H-1 becomes null and reads as zeros.
                const std::int32_t sy = clockwise ? 8 * band + i : H - 1 - (8 * band + i);
                rows[i] = sy >= 0 && sy < H ? GetRowPointer(std::uint32_t(sy)) : nullptr;
            }
            for (std::int32_t j = 0; j < (W + 7) / 8; ++j) {
                std::uint64_t blocks[8];
                std::uint64_t any = 0;
                for (std::int32_t k = 0; k < bytes; ++k) {
                    std::uint64_t block = 0;
                    // Source row 8k+i becomes byte i of the block counted from the most
                    // significant, so after transposing, byte b holds source column 8j+b for those
                    // eight rows.
                    for (std::int32_t i = 8 * k; i < 8 * k + 8; ++i) block = block << 8 | (rows[i] ? rows[i][j] : 0u);
                    blocks[k] = TransposedBits(block);
                    any |= block;
                }
                if (any == 0) continue;
                for (std::int32_t b = 0; b < 8 && 8 * j + b < W; ++b) {
                    const std::int32_t sx = 8 * j + b;
                    // A source column sx becomes target row W-1-sx when clockwise, or row sx
                    // otherwise, matching the mapping in source.
                    std::uint8_t* out = turned.GetRowPointer(std::uint32_t(clockwise ? W - 1 - sx : sx)) + band;
                    for (std::int32_t k = 0; k < bytes; ++k) out[k] = std::uint8_t(blocks[k] >> (56 - 8 * b));
                }
            }
        }
    }
    // At 1 bit the pixels are already done, so the tiled pass runs only to carry alpha or
    // selection values. In that pass the 1-bit pixel branch is skipped.
    const bool pixelsLeft = bits != 1 || m_pAlpha || m_pSelection;
    // Clockwise turns report the share of target rows begun, counter-clockwise ones of target columns.
    const std::int32_t outerSize = clockwise ? newH : newW;
    const std::int32_t innerSize = clockwise ? newW : newH;
    for (std::int32_t outer = 0; outer < outerSize && pixelsLeft; outer += kTile) {
        m_info.progress = std::int32_t(std::int64_t(outer) * 100 / outerSize);
        // Working in 64 x 64 tiles keeps the source rows read and the target rows written within a
        // small area at a time.
        for (std::int32_t inner = 0; inner < innerSize; inner += kTile) {
            const std::int32_t x0 = clockwise ? inner : outer;
            const std::int32_t y0 = clockwise ? outer : inner;
            const std::int32_t x1 = std::min(x0 + kTile, newW);
            const std::int32_t y1 = std::min(y0 + kTile, newH);
            for (std::int32_t y = y0; y < y1; ++y) {
                std::uint8_t* dstRow = turned.GetRowPointer(std::uint32_t(y));
                for (std::int32_t x = x0; x < x1; ++x) {
                    std::int32_t sx, sy;
                    source(x, y, sx, sy);
                    if (bits == 24) {
                        std::memcpy(dstRow + 3 * std::size_t(x), GetRowPointer(std::uint32_t(sy)) + 3 * std::size_t(sx),
                                    3);
                    } else if (bits == 8) {
                        dstRow[x] = GetRowPointer(std::uint32_t(sy))[sx];
                    } else if (bits != 1) {
                        turned.SetPixelIndexFast(x, y, GetPixelIndexFast(sx, sy));
                    }
                    if (m_pAlpha)
                        turned.m_pAlpha[std::size_t(y) * std::size_t(newW) + std::size_t(x)] = GetAlphaFast(sx, sy);
                    if (m_pSelection)
                        turned.m_pSelection[std::size_t(y) * std::size_t(newW) + std::size_t(x)] =
                            GetSelectionValueFast(sx, sy);
                }
            }
        }
    }
    m_info.progress = 100;

    const SelectionBox old = m_info.selectionBox;
    SelectionBox& box = turned.m_info.selectionBox;
    // Target x follows source y when clockwise, so left and right take the old bottom and top.
    // Target y is W-1-sx, so its range is W-right up to W-left. With W=100 and left 10, right 30,
    // bottom 5, top 20, the result is left 5, right 20, bottom 70, top 90.
    if (clockwise) {
        box.left = old.bottom;
        box.right = old.top;
        box.bottom = W - old.right;
        box.top = W - old.left;
    } else {
        box.left = H - old.top;
        box.right = H - old.bottom;
        box.bottom = old.left;
        box.top = old.right;
    }
    return (target ? target : this)->TakeOver(turned, true);
}

// ---------------------------------------------------------------------------------------------------------
// Colour inversion

bool CRaster::InvertColors()
{
    if (!m_pDib) return false;
    const SelectionBox& box = m_info.selectionBox;
    // The selection box is clamped to the image so that the masked loops never step outside it.
    const std::int32_t left = std::max(box.left, 0);
    const std::int32_t right = std::min(box.right, std::int32_t(GetWidth()));
    const std::int32_t bottom = std::max(box.bottom, 0);
    const std::int32_t top = std::min(box.top, std::int32_t(GetHeight()));
    auto invertAllBytes = [&] {
        std::uint8_t* p = m_info.firstRow;
        // Every byte of the image data is complemented, row padding included. For 8-bit grey
        // indexes, ~v equals 255-v.
        for (std::uint32_t i = 0; i < m_header.biSizeImage; ++i) p[i] = std::uint8_t(~p[i]);
    };
    if (!IsIndexed()) {
        if (m_pSelection) {
            for (std::int32_t y = bottom; y < top; ++y)
                for (std::int32_t x = left; x < right; ++x)
                    if (GetSelectionValueFast(x, y)) {
                        std::uint8_t* p = GetPixelPointer(x, y);
                        p[0] = std::uint8_t(~p[0]);
                        p[1] = std::uint8_t(~p[1]);
                        p[2] = std::uint8_t(~p[2]);
                    }
        } else {
            invertAllBytes();
        }
        // The background colour is kept in step with the pixels by flipping its three colour
        // bytes.
        m_info.backgroundColor ^= 0x00FFFFFFu;
        return true;
    }
    // Colour-indexed pixels keep their indexes and only the palette is inverted. The selection is
    // not consulted here, so every pixel using an entry changes.
    if (!IsGreyScale()) {
        RasterQuad* palette = GetPalette();
        for (std::uint32_t i = 0; i < GetPaletteEntryCount(); ++i) palette[i] ^= 0x00FFFFFFu;
        return true;
    }
    if (m_pSelection) {
        for (std::int32_t y = bottom; y < top; ++y)
            for (std::int32_t x = left; x < right; ++x)
                if (GetSelectionValueFast(x, y)) SetPixelIndexFast(x, y, std::uint8_t(255 - GetPixelIndexFast(x, y)));
    } else {
        invertAllBytes();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Bitfield pixels

namespace {

// Takes a channel out of a pixel by its mask and places its top bits at the top of a byte.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int width = 0;
    explicit Channel(std::uint32_t m) : mask(m)
    {
        if (m) {
            // shift is the position of the lowest mask bit, and width is the number of bits from
            // there to the highest. 0xF800 gives shift 11 and width 5, and 0x07E0 gives shift 5
            // and width 6.
            shift = std::countr_zero(m);
            width = std::bit_width(m >> shift);
        }
    }
    std::uint8_t operator()(std::uint32_t pixel) const
    {
        if (!mask) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Narrow channels move up to the top of the byte with zeros below: a 5-bit 31 becomes 248,
        // and a 6-bit 63 becomes 252. Wider channels keep their top eight bits.
        return width >= 8 ? std::uint8_t(v >> (width - 8)) : std::uint8_t(v << (8 - width));
    }
};

}  // namespace

bool CRaster::UnpackBitfieldPixels(const std::uint8_t* source, std::uint32_t redMask, std::uint32_t greenMask,
                                   std::uint32_t blueMask, std::uint32_t bits)
{
    // Only a 24-bit image can receive the pixels, and the source must have 16 or 32 bits per
    // pixel.
    if (!m_pDib || !source || GetBitsPerPixel() != 24 || (bits != 16 && bits != 32)) return false;
    if (bits == 16) {
        redMask &= 0xFFFF;
        greenMask &= 0xFFFF;
        blueMask &= 0xFFFF;
    }
    const Channel red(redMask), green(greenMask), blue(blueMask);
    const std::uint32_t width = GetWidth();
    // Source rows of 16-bit pixels are padded to four bytes, so width 3 takes 8 bytes. Rows of
    // 32-bit pixels take exactly 4 bytes per pixel.
    const std::size_t sourceStride = bits == 16 ? std::size_t((width + 1) / 2) * 4 : std::size_t(width) * 4;
    for (std::uint32_t y = GetHeight(); y-- > 0;) {
        const std::uint8_t* src = source + std::size_t(y) * sourceStride;
        std::uint8_t* dst = GetRowPointer(y);
        // Rows and pixels are walked from last to first. Within a row, output pixel x starts at
        // byte 3x, past its 2-byte source at 2x, so walking backward overwrites only source bytes
        // already read.
        for (std::uint32_t x = width; x-- > 0;) {
            std::uint32_t pixel;
            if (bits == 16) {
                // Source pixels are little-endian: the low byte comes first.
                pixel = std::uint32_t(src[2 * std::size_t(x)]) | (std::uint32_t(src[2 * std::size_t(x) + 1]) << 8);
            } else {
                const std::uint8_t* p = src + 4 * std::size_t(x);
                pixel = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24);
            }
            // Read before writing: for 16 bits the rows may be this image's own, unpacked in place.
            const std::uint8_t b = blue(pixel), g = green(pixel), r = red(pixel);
            dst[3 * std::size_t(x)] = b;
            dst[3 * std::size_t(x) + 1] = g;
            dst[3 * std::size_t(x) + 2] = r;
        }
    }
    return true;
}
