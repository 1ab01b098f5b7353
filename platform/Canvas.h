#pragma once
// The 8-bit index canvas: a top-down raster of palette indexes with its 256-entry colour table, drawn on
// as Windows GDI draws into an 8-bit DIB section. Saved images and the polygon mask are drawn here.
//
// Colours are palette indexes, stamped as they are: there is no search for the nearest colour. Drawing
// follows GDI:
// - logical coordinates become device (pixel) coordinates by adding the viewport origin;
// - a pen of width 0 or 1 draws 1-pixel lines with GDI's Bresenham rule (ties go to the smaller minor
//   coordinate whatever the direction, so a line and its reverse light the same pixels), the last pixel
//   of each line excluded; clipping never moves a pixel of a line;
// - a wider pen is geometric, with round caps and round joins, rasterised by cairo without
//   antialiasing into a mask that is stamped with the pen's index; ellipses and text go the same way;
// - polygon interiors are filled exactly by scanlines with the alternate (even-odd) rule: a pixel is
//   filled when its centre is inside, and like rectangles and ellipses they leave out the right and
//   bottom edges of the figure;
// - everything is clipped to the clip rectangle (device coordinates) and the canvas.
#include <cairo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelisk {

struct DrawPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const DrawPoint&, const DrawPoint&) = default;
};

// Right and bottom are exclusive, as in GDI.
struct DrawRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
    friend bool operator==(const DrawRect&, const DrawRect&) = default;
};

struct DrawSize {
    std::int32_t cx = 0;
    std::int32_t cy = 0;
};

struct PaletteRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const PaletteRgb&, const PaletteRgb&) = default;
};

struct CanvasPen {
    bool visible = true;  // false: the null pen, nothing is outlined
    int width = 1;        // 0 and 1: cosmetic 1-pixel pen
    std::uint8_t index = 0;
};

struct CanvasBrush {
    bool visible = true;  // false: the hollow brush, nothing is filled
    std::uint8_t index = 0;
};

// A logical font as a GDI font description gives it: face name and height (negative: character
// height; positive: cell height; 0: default), escapement in tenths of a degree, counter-clockwise.
struct CanvasFont {
    std::string face = "Arial";
    int height = 0;
    int escapement = 0;
    bool bold = false;
    bool italic = false;
};

enum class TextAlignX { Left, Center, Right };
enum class TextAlignY { Top, Baseline, Bottom };
enum class BackgroundMode { Transparent, Opaque };

// Liang-Barsky: cuts the segment (x0, y0)-(x1, y1) to the box [bx0, bx1] x [by0, by1]; false when nothing of
// it is inside. An end inside the box keeps its exact coordinates.
bool ClipSegmentToBox(double& x0, double& y0, double& x1, double& y1, double bx0, double by0, double bx1, double by1);

class CIndexCanvas {
public:
    // Largest raster the canvas accepts, in pixels (stride times height).
    static constexpr std::uint64_t kMaxPixels = 1ull << 31;

    CIndexCanvas() = default;
    CIndexCanvas(const CIndexCanvas&) = delete;
    CIndexCanvas& operator=(const CIndexCanvas&) = delete;
    CIndexCanvas(CIndexCanvas&&) = default;
    CIndexCanvas& operator=(CIndexCanvas&&) = default;

    // Allocates width x height pixels, all index 0, rows padded to a multiple of 4 bytes, and resets
    // the drawing state. False (and an empty canvas) when a side is not positive or the raster is too big.
    bool Create(int width, int height);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    std::ptrdiff_t Stride() const { return m_stride; }
    std::uint8_t* Bits() { return m_bits.data(); }
    const std::uint8_t* Bits() const { return m_bits.data(); }
    std::uint8_t* Row(int y) { return m_bits.data() + static_cast<std::ptrdiff_t>(y) * m_stride; }
    const std::uint8_t* Row(int y) const { return m_bits.data() + static_cast<std::ptrdiff_t>(y) * m_stride; }
    std::array<PaletteRgb, 256>& Palette() { return m_palette; }
    const std::array<PaletteRgb, 256>& Palette() const { return m_palette; }
    // The highest index whose colour is exactly rgb (0x00BBGGRR, red in the low byte), or -1.
    int ExactIndexOf(std::uint32_t colorref) const;
    // The entry GDI would draw a colour with: `preferred` when it holds exactly that colour, else the
    // nearest entry by squared RGB distance (lowest index on a tie).
    int NearestIndexOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, int preferred = -1) const;

    // Device-context state.
    void SetViewportOrg(DrawPoint origin) { m_origin = origin; }
    DrawPoint GetViewportOrg() const { return m_origin; }
    void SetClipRect(const DrawRect& device);  // intersected with the canvas
    void ClearClip();
    DrawRect GetClipRect() const { return m_clip; }
    void SetPen(const CanvasPen& pen) { m_pen = pen; }
    const CanvasPen& GetPen() const { return m_pen; }
    void SetBrush(const CanvasBrush& brush) { m_brush = brush; }
    const CanvasBrush& GetBrush() const { return m_brush; }
    void SetFont(const CanvasFont& font) { m_font = font; }
    const CanvasFont& GetFont() const { return m_font; }
    void SetTextColor(std::uint8_t index) { m_textIndex = index; }
    void SetBkColor(std::uint8_t index) { m_bkIndex = index; }
    void SetBkMode(BackgroundMode mode) { m_bkMode = mode; }
    void SetTextAlign(TextAlignX x, TextAlignY y)
    {
        m_alignX = x;
        m_alignY = y;
    }

    // Pixels, logical coordinates, clipped.
    void SetPixel(int x, int y, std::uint8_t index);
    int GetPixel(int x, int y) const;  // -1 outside the canvas
    // Whole canvas, ignoring origin and clip.
    void Fill(std::uint8_t index);
    // GDI's FillSolidRect: the rectangle (logical, right and bottom exclusive), clipped.
    void FillSolidRect(const DrawRect& rect, std::uint8_t index);

    // Lines with the current pen and the current position.
    void MoveTo(int x, int y) { m_pos = {x, y}; }
    DrawPoint GetCurrentPosition() const { return m_pos; }
    void LineTo(int x, int y);
    void Polyline(std::span<const DrawPoint> points);
    // Filled with the brush by the alternate rule, then outlined with the pen as a closed figure.
    void Polygon(std::span<const DrawPoint> points);
    // The figure covers left..right-1 and top..bottom-1: outlined with the pen, its interior filled
    // with the brush (without a pen the fill covers left..right-2 and top..bottom-2, as in GDI).
    void Rectangle(int left, int top, int right, int bottom);
    void Ellipse(int left, int top, int right, int bottom);

    // Text, UTF-8, with the current font, colours, background mode and alignment. The reference point
    // is placed by the alignment (GDI's TA_LEFT/TA_CENTER/TA_RIGHT with TA_TOP/TA_BASELINE/TA_BOTTOM);
    // in opaque mode the text's cell box is filled with the background index first.
    void TextOut(int x, int y, std::string_view utf8);
    // GetTextExtentPoint32: advance width and cell height of the text in the current font.
    DrawSize GetTextExtent(std::string_view utf8) const;

    // Copies w x h indexes to the logical position (x, y), clipped; src points at the first row to
    // copy and srcStride may be negative (bottom-up rasters).
    void SetIndexes(int x, int y, int w, int h, const std::uint8_t* src, std::ptrdiff_t srcStride);
    // Nearest-pixel stretch (COLORONCOLOR) of a srcW x srcH block onto the logical rectangle dst:
    // destination column i takes source column trunc(i * srcW / dstW), rows alike.
    void StretchIndexes(const DrawRect& dst, const std::uint8_t* src, std::ptrdiff_t srcStride, int srcW, int srcH);

    // Draws with cairo and stamps every covered pixel inside the clip with the index. The callback
    // draws in logical coordinates as on a cairo image surface (pixel (x, y) covers [x, x+1) x [y, y+1);
    // CCairoDraw works on it as on any surface), antialiasing off. The colour it uses does not matter;
    // its alpha does (a pixel counts as covered at alpha 128 or more).
    void StampCairo(std::uint8_t index, const std::function<void(cairo_t*)>& draw);

private:
    void DeviceLine(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, std::uint8_t index);
    void WidePolyline(std::span<const DrawPoint> points, bool closed);
    // Rasterises into a mask over the device rectangle bounds (clipped) and stamps it.
    void StampMask(const DrawRect& deviceBounds, std::uint8_t index, const std::function<void(cairo_t*)>& draw);
    void FillPolygonAlternate(std::span<const DrawPoint> points, std::uint8_t index);

    std::vector<std::uint8_t> m_bits;
    // Largest scratch mask; larger figures are rasterised in bands of rows.
    static constexpr std::int64_t kMaxMaskBytes = 16 << 20;
    std::vector<std::uint8_t> m_mask;  // scratch for cairo masks
    std::array<PaletteRgb, 256> m_palette{};
    int m_width = 0;
    int m_height = 0;
    std::ptrdiff_t m_stride = 0;

    DrawPoint m_origin{};
    DrawRect m_clip{};
    DrawPoint m_pos{};
    CanvasPen m_pen{};
    CanvasBrush m_brush{};
    CanvasFont m_font{};
    std::uint8_t m_textIndex = 0;  // the caller sets the indexes of its palette's black and white
    std::uint8_t m_bkIndex = 255;
    BackgroundMode m_bkMode = BackgroundMode::Opaque;
    TextAlignX m_alignX = TextAlignX::Left;
    TextAlignY m_alignY = TextAlignY::Top;
};

}  // namespace pelisk
