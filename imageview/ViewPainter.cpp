/*
 * Fills a caller's 32-bit buffer with the part of an image that a zoomed, scrolled view shows
 * inside a target rectangle. MapAxis is called once for the columns and once for the rows, so each
 * target pixel needs only two table lookups. PaintImageRegion then walks the rows. Rows and
 * columns mapped to -1 get the background colour. Others read the image row directly for 1, 4, 8
 * and 24 bits per pixel and ask the image per pixel at any other depth.
 */
#include "imageview/ViewPainter.h"

#include <algorithm>
#include <vector>

#include "raster/Raster.h"

namespace {

// Image column or row under each target coordinate, -1 outside the image.
std::vector<std::int32_t> MapAxis(std::int32_t first, std::int32_t count, std::int32_t offset, std::int32_t displaySize,
                                  std::uint32_t imageSize, double zoom)
{
    // A negative count gives an empty table, and the loop below does not run.
    std::vector<std::int32_t> map(static_cast<std::size_t>(std::max(count, 0)));
    const std::int32_t last = std::int32_t(imageSize) - 1;
    for (std::int32_t i = 0; i < count; ++i) {
        // d is the display coordinate: target coordinate minus the image offset. Example: first
        // 10, i 0, offset 4 gives d = 6.
        const std::int64_t d = std::int64_t(first) + i - offset;
        if (d < 0 || d >= displaySize || imageSize == 0) {
            map[std::size_t(i)] = -1;
            continue;
        }
        // Truncation picks the pixel under d. With d = 6 and zoom 2 that is pixel 3. The min keeps
        // rounding at the last display pixel from reaching past the image.
        map[std::size_t(i)] = std::min(static_cast<std::int32_t>(double(d) / zoom), last);
    }
    return map;
}

}  // namespace

void PaintImageRegion(const CRaster& image, double zoom, POINT offset, SIZE displaySize, const RECT& target,
                      std::uint32_t background, std::uint32_t* out, std::ptrdiff_t strideInPixels)
{
    const std::int32_t width = RectWidth(target), height = RectHeight(target);
    if (width <= 0 || height <= 0 || out == nullptr) return;
    // An invalid image or a zoom that is not positive fills with background. The !(zoom > 0) form
    // also catches NaN.
    if (!image.IsValid() || !(zoom > 0)) {
        for (std::int32_t y = 0; y < height; ++y) std::fill_n(out + y * strideInPixels, width, background);
        return;
    }
    const auto columns = MapAxis(target.left, width, offset.x, displaySize.cx, image.GetWidth(), zoom);
    const auto rows = MapAxis(target.top, height, offset.y, displaySize.cy, image.GetHeight(), zoom);
    const std::uint32_t bits = image.GetBitsPerPixel();

    // Palette colours have their top byte cleared, matching the 0x00RRGGBB output. Entries past
    // the image's palette stay 0.
    std::uint32_t palette[256] = {};
    if (bits <= 8) {
        const std::uint32_t count = std::min<std::uint32_t>(image.GetPaletteEntryCount(), 256);
        for (std::uint32_t i = 0; i < count; ++i) palette[i] = image.GetPaletteColor(i) & 0x00FFFFFFu;
    }

    for (std::int32_t y = 0; y < height; ++y) {
        std::uint32_t* dst = out + y * strideInPixels;
        const std::int32_t row = rows[std::size_t(y)];
        if (row < 0) {
            std::fill_n(dst, width, background);
            continue;
        }
        // Stored rows run bottom-up.
        const std::uint32_t stored = image.GetHeight() - 1 - std::uint32_t(row);
        const std::uint8_t* src = image.GetRowPointer(stored);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::int32_t col = columns[std::size_t(x)];
            if (col < 0) {
                dst[x] = background;
                continue;
            }
            switch (bits) {
            case 8: dst[x] = palette[src[col]]; break;
            case 24: {
                const std::uint8_t* p = src + std::size_t(col) * 3;
                dst[x] = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
                break;
            }
            // Two pixels per byte. An even column takes the high nibble: column 5 reads byte 2,
            // low nibble.
            case 4: dst[x] = palette[(src[col / 2] >> ((col & 1) ? 0 : 4)) & 0x0F]; break;
            // Eight pixels per byte, leftmost in the top bit: column 10 reads byte 1, bit 5.
            case 1: dst[x] = palette[(src[col / 8] >> (7 - (col & 7))) & 1]; break;
            // Other depths go through the image's own per-pixel lookup, using the stored,
            // bottom-up row index.
            default: dst[x] = image.GetPixelColor(col, std::int32_t(stored), false) & 0x00FFFFFFu; break;
            }
        }
    }
}
