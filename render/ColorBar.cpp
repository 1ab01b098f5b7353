#include "render/ColorBar.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/Canvas.h"
#include "platform/Cp1251.h"
#include "render/Palette.h"
#include "satdata/DataFile.h"

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

constexpr double kLinearSteps[] = {0.001, 0.05, 0.1, 0.5, 1, 5, 10, 50, 100, 500, 1000, 5000, 10000, 50000, 100000};
constexpr int kLinearStepCount = static_cast<int>(std::size(kLinearSteps));
// With the three smallest steps no multiple is dropped for being close to a level; from the fourth on, a
// multiple closer to a level than the step two places smaller (a tenth or a fifth of the chosen step) is.
constexpr int kFirstDroppingStep = 3;

bool Fits32(std::int64_t v) { return v >= -kInt32Max - 1 && v <= kInt32Max; }

std::int32_t TruncToOffset(double v, std::int32_t limit)
{
    // Values of the list lie between the levels; the clamp only keeps a stray value from being converted out
    // of the integer range.
    if (!(v >= 0.0)) return 0;
    if (v >= static_cast<double>(limit)) return limit;
    return static_cast<std::int32_t>(v);
}

}  // namespace

int ReservedBlackIndex(const pelisk::CIndexCanvas& canvas)
{
    for (int n = 0; n < RESERVED_COLOR_COUNT; ++n) {
        if (ReservedColors.red[n] == 0 && ReservedColors.green[n] == 0 && ReservedColors.blue[n] == 0) {
            return canvas.NearestIndexOf(0, 0, 0, RESERVED_COLOR_FIRST_ENTRY + n);
        }
    }
    return canvas.NearestIndexOf(0, 0, 0, -1);
}

std::int32_t AutoFontHeight(std::int32_t explicitSize, std::int64_t width, std::int64_t height)
{
    if (explicitSize != 0) return explicitSize;
    const std::int64_t m = std::max(width, height);
    std::int32_t a;
    if (m < 560)
        a = 12;
    else if (m <= 1120)
        a = static_cast<std::int32_t>(m / 40);
    else
        a = 36;
    if (m > 1920) a = 48;
    if (m > 2880) a = 72;
    return a;
}

namespace {

// The output size as the scale makes it, 0 included; false only for an empty source, a scale that is not a
// finite positive number or a side beyond 32 bits.
bool TruncatedOutputSize(const RECT& source, double scale, std::int64_t& width, std::int64_t& height)
{
    width = height = 0;
    const std::int64_t w = std::int64_t{source.right} - source.left;
    const std::int64_t h = std::int64_t{source.bottom} - source.top;
    if (w <= 0 || h <= 0 || !std::isfinite(scale) || scale <= 0.0) return false;
    width = w;
    height = h;
    if (scale != 1.0) {
        const double sw = std::trunc(static_cast<double>(w) * scale);
        const double sh = std::trunc(static_cast<double>(h) * scale);
        if (sw > static_cast<double>(kInt32Max) || sh > static_cast<double>(kInt32Max)) return false;
        width = static_cast<std::int64_t>(sw);
        height = static_cast<std::int64_t>(sh);
    }
    return true;
}

}  // namespace

bool ScaledOutputSize(const RECT& source, double scale, std::int32_t& width, std::int32_t& height)
{
    width = height = 0;
    std::int64_t ow = 0, oh = 0;
    if (!TruncatedOutputSize(source, scale, ow, oh) || ow <= 0 || oh <= 0) return false;
    width = static_cast<std::int32_t>(ow);
    height = static_cast<std::int32_t>(oh);
    return true;
}

bool LayoutColorBar(std::int32_t putColorBar, std::int32_t colorBarOnly, std::int32_t rightOfImage,
                    std::int32_t fontSize, const RECT& source, double scale, std::int32_t lowBound,
                    std::int32_t highBound, RECT& canvas, COLOR_BAR_LAYOUT& layout)
{
    canvas = RECT{};
    layout = COLOR_BAR_LAYOUT{};
    std::int64_t W = 0, H = 0;
    // An image part that truncates to nothing (a few pixels at a small scale) leaves the colour bar alone on
    // the canvas.
    if (!colorBarOnly && !TruncatedOutputSize(source, scale, W, H)) return false;
    canvas.right = static_cast<std::int32_t>(W);
    canvas.bottom = static_cast<std::int32_t>(H);
    if (!putColorBar) return W > 0 && H > 0;

    ClampPaletteBounds(lowBound, highBound);
    const std::int64_t n = std::int64_t{highBound} - lowBound + 1;
    const std::int64_t a = AutoFontHeight(fontSize, W, H);
    const std::int64_t gap = a / 2;
    const std::int64_t along = rightOfImage ? H : W;
    const std::int64_t cell = n > along ? 1 : along / n;
    const std::int64_t length = cell * n;
    const std::int64_t thickness = length / 10;

    std::int64_t right, bottom;
    RECT area;
    std::int64_t areaRight, areaBottom, areaLeft, areaTop;
    if (rightOfImage) {
        right = W + 2 * thickness + 5 * a + gap;
        bottom = std::max(H, length + 2 * a);
        layout.barWidth = static_cast<std::int32_t>(thickness);
        layout.barHeight = static_cast<std::int32_t>(length);
        areaLeft = W;
        areaTop = 0;
        areaRight = right;
        areaBottom = length + 2 * a;
    } else {
        right = std::max(W, length + 10 * a);
        bottom = H + 2 * thickness + a + gap;
        layout.barWidth = static_cast<std::int32_t>(length);
        layout.barHeight = static_cast<std::int32_t>(thickness);
        areaLeft = 0;
        areaTop = H;
        areaRight = length + 10 * a;
        areaBottom = bottom;
    }
    if (!Fits32(right) || !Fits32(bottom) || !Fits32(areaRight) || !Fits32(areaBottom) || !Fits32(5 * a)) {
        canvas = RECT{};
        layout = COLOR_BAR_LAYOUT{};
        return false;
    }
    area.left = static_cast<std::int32_t>(areaLeft);
    area.top = static_cast<std::int32_t>(areaTop);
    area.right = static_cast<std::int32_t>(areaRight);
    area.bottom = static_cast<std::int32_t>(areaBottom);
    layout.area = area;
    layout.cellSize = static_cast<std::int32_t>(cell);
    layout.thickness = static_cast<std::int32_t>(thickness);
    layout.labelWidth = static_cast<std::int32_t>(5 * a);
    layout.fontHeight = static_cast<std::int32_t>(a);
    layout.gap = static_cast<std::int32_t>(gap);
    canvas.right = static_cast<std::int32_t>(right);
    canvas.bottom = static_cast<std::int32_t>(bottom);
    return right > 0 && bottom > 0;
}

bool LayoutColorBar(const SAVE_RASTER_PARAMS& params, const RECT& source, RECT& canvas, COLOR_BAR_LAYOUT& layout)
{
    return LayoutColorBar(params.putColorBar, params.colorBarOnly, params.colorBarRightOfImage, params.colorBarFontSize,
                          source, params.scale, params.settings.lowBound, params.settings.highBound, canvas, layout);
}

std::vector<double> ComputeColorBarTicks(double lowLevel, double highLevel, std::int32_t eqType, int maxCount)
{
    std::vector<double> ticks;
    if (!std::isfinite(lowLevel) || !std::isfinite(highLevel) || maxCount <= 0) return ticks;
    if (eqType == EQ_TYPE_LINEAR) {
        int k = 0;
        for (; k < kLinearStepCount; ++k) {
            const double n = std::trunc((highLevel - lowLevel) / kLinearSteps[k] + 1.0);
            if (n < maxCount) break;
        }
        if (k == kLinearStepCount) return ticks;  // a range of 700000 or more: no round values
        const double step = kLinearSteps[k];
        double first = std::ceil(lowLevel / step) * step;
        double last = std::floor(highLevel / step) * step;
        if (k >= kFirstDroppingStep) {
            const double tolerance = kLinearSteps[k - 2];
            if (first - lowLevel < tolerance) first += step;
            if (highLevel - last < tolerance) last -= step;
        }
        // Sums of steps carry rounding noise: a tick meant to be zero is made exactly 0, and the end test
        // allows for the noise so that the last multiple is not lost to it.
        const double zero = std::min(0.001, step / 100.0);
        const double end = last + step * 1e-9;
        for (double t = first; t <= end && static_cast<int>(ticks.size()) < maxCount; t += step) {
            ticks.push_back(std::fabs(t) <= zero ? 0.0 : t);
        }
        return ticks;
    }
    // Logarithmic: the powers keep their true values, so that those below 0.01 still sit at their place on
    // the axis (their labels, at two decimals, read 0.00).
    for (int e = -13; e <= 5; ++e) {
        const double p = std::pow(10.0, e);
        if (p > lowLevel && p < highLevel) ticks.push_back(p);
    }
    if (static_cast<int>(ticks.size()) > maxCount) {
        ticks.erase(ticks.begin(), ticks.end() - maxCount);
    }
    return ticks;
}

std::string FormatColorBarLabel(double value, bool first)
{
    char buf[400];
    char* p = buf;
    if (first) *p++ = ' ';
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
        if (!first && !(value < 0)) *p++ = ' ';
        while (*text) *p++ = *text++;
        return std::string(buf, p);
    }
    // "% 3.2lf" puts a blank where a positive value has no sign; the width of 3 never pads two decimals.
    if (!first && !std::signbit(value)) *p++ = ' ';
    p = std::to_chars(p, buf + sizeof buf, value, std::chars_format::fixed, 2).ptr;
    return std::string(buf, p);
}

std::string ColorBarTitle(const SAVE_RASTER_PARAMS& params)
{
    switch (params.levelUnits) {
    case LEVEL_UNITS_GEO:
        if (params.dataFile && params.dataFile->m_bCalibrated) return pelisk::Cp1251ToUtf8(params.dataFile->m_szUnits);
        return "( GEO )";
    case LEVEL_UNITS_RAW: return "( RAW )";
    case LEVEL_UNITS_QUANTILE: return "( Q% )";
    default: return {};
    }
}

RECT ColorBarRect(const COLOR_BAR_LAYOUT& layout, bool vertical)
{
    RECT r;
    const std::int64_t areaW = std::int64_t{layout.area.right} - layout.area.left;
    const std::int64_t areaH = std::int64_t{layout.area.bottom} - layout.area.top;
    if (vertical) {
        r.left = layout.area.left + layout.thickness;
        r.top = static_cast<std::int32_t>(layout.area.top + (areaH - layout.barHeight) / 2);
    } else {
        r.left = static_cast<std::int32_t>(layout.area.left + (areaW - layout.barWidth) / 2);
        r.top = layout.area.top + layout.thickness;
    }
    r.right = r.left + layout.barWidth;
    r.bottom = r.top + layout.barHeight;
    return r;
}

std::vector<std::int32_t> ColorBarTickOffsets(const std::vector<double>& values, const COLOR_BAR_LAYOUT& layout,
                                              bool vertical, std::int32_t eqType)
{
    std::vector<std::int32_t> offsets(values.size(), 0);
    if (values.empty()) return offsets;
    const bool linear = eqType == EQ_TYPE_LINEAR;
    const double low = values.front(), high = values.back();
    const double range = linear ? high - low : std::log10(high) - std::log10(low);
    const double base = linear ? low : std::log10(low);
    const bool defined = std::isfinite(range) && range > 0.0;
    const std::int32_t length = vertical ? layout.barHeight : layout.barWidth;
    const std::int32_t start = vertical ? length - 1 : 0;  // where the low level sits
    const std::size_t last = values.size() - 1;
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (!defined) {
            offsets[j] = start;
        } else if (j == 0) {
            offsets[j] = start;
        } else if (j == last) {
            offsets[j] = vertical ? 0 : length - 1;
        } else {
            const double v = linear ? values[j] : std::log10(values[j]);
            const double f = (v - base) / range;
            offsets[j] = TruncToOffset(vertical ? (1.0 - f) * length : f * length, length);
        }
    }
    return offsets;
}

void DrawColorBar(pelisk::CIndexCanvas& canvas, const COLOR_BAR_LAYOUT& layout, const SAVE_RASTER_PARAMS& params)
{
    using namespace pelisk;
    if (layout.barWidth <= 0 || layout.barHeight <= 0 || layout.cellSize <= 0) return;  // no bar was laid out
    const bool vertical = params.colorBarRightOfImage != 0;
    std::int32_t lowBound = params.settings.lowBound, highBound = params.settings.highBound;
    ClampPaletteBounds(lowBound, highBound);

    // The canvas state this routine changes, put back at the end.
    const CanvasPen oldPen = canvas.GetPen();
    const CanvasBrush oldBrush = canvas.GetBrush();
    const CanvasFont oldFont = canvas.GetFont();
    const DrawRect oldClip = canvas.GetClipRect();
    canvas.ClearClip();

    // One cell per palette index from LowBound up, so the bar shows exactly the colours the image can use.
    const RECT bar = ColorBarRect(layout, vertical);
    const auto& own = canvas.Palette();
    const std::int64_t areaH = std::int64_t{layout.area.bottom} - layout.area.top;
    for (std::int32_t i = lowBound; i <= highBound; ++i) {
        const std::size_t e = static_cast<std::size_t>(i);
        const std::uint8_t r = params.settings.palette ? params.settings.palette->red[e] : own[e].r;
        const std::uint8_t g = params.settings.palette ? params.settings.palette->green[e] : own[e].g;
        const std::uint8_t b = params.settings.palette ? params.settings.palette->blue[e] : own[e].b;
        const std::uint8_t index = static_cast<std::uint8_t>(canvas.NearestIndexOf(r, g, b, i));
        const std::int64_t k = i - lowBound;
        DrawRect cell;
        if (vertical) {
            const std::int64_t top =
                layout.area.bottom - (areaH - layout.barHeight) / 2 - layout.cellSize - k * layout.cellSize;
            cell = DrawRect{bar.left, static_cast<std::int32_t>(top), bar.left + layout.barWidth,
                            static_cast<std::int32_t>(top + layout.cellSize)};
        } else {
            const std::int64_t left = bar.left + k * layout.cellSize;
            cell = DrawRect{static_cast<std::int32_t>(left), bar.top, static_cast<std::int32_t>(left + layout.cellSize),
                            bar.top + layout.barHeight};
        }
        canvas.FillSolidRect(cell, index);
    }

    // The labels name the levels at both ends and round values between them; the title names the units.
    std::vector<double> values;
    values.push_back(params.lowLevel);
    for (double t : ComputeColorBarTicks(params.lowLevel, params.highLevel, params.eqType)) values.push_back(t);
    values.push_back(params.highLevel);
    const std::string title = ColorBarTitle(params);

    // The axis runs along the side the ticks and labels go.
    const std::uint8_t black = static_cast<std::uint8_t>(ReservedBlackIndex(canvas));
    canvas.SetPen(CanvasPen{true, 1, black});
    if (vertical) {
        canvas.MoveTo(bar.right, bar.top);
        canvas.LineTo(bar.right, bar.bottom);
    } else {
        canvas.MoveTo(bar.left, bar.bottom);
        canvas.LineTo(bar.right, bar.bottom);
    }

    // Tick marks at each value's place on the bar's own scale, linear or logarithmic.
    const std::vector<std::int32_t> offsets = ColorBarTickOffsets(values, layout, vertical, params.eqType);
    for (std::size_t j = 0; j < values.size(); ++j) {
        if (vertical) {
            const std::int32_t y = bar.top + offsets[j];
            canvas.MoveTo(bar.right, y);
            canvas.LineTo(bar.right + layout.gap, y);
        } else {
            const std::int32_t x = bar.left + offsets[j];
            canvas.MoveTo(x, bar.bottom);
            canvas.LineTo(x, bar.bottom + layout.gap);
        }
    }

    // Labels beside their ticks, centred on them, over whatever lies under them.
    CanvasFont font;
    font.face = params.colorBarFontName;
    font.height = layout.fontHeight;
    canvas.SetFont(font);
    canvas.SetTextColor(black);
    canvas.SetBkMode(BackgroundMode::Transparent);
    canvas.SetTextAlign(TextAlignX::Left, TextAlignY::Top);
    for (std::size_t j = 0; j < values.size(); ++j) {
        const std::string label = FormatColorBarLabel(values[j], j == 0);
        const DrawSize ext = canvas.GetTextExtent(label);
        if (vertical) {
            canvas.TextOut(bar.right + layout.gap, bar.top + offsets[j] - ext.cy / 2, label);
        } else {
            canvas.TextOut(bar.left + offsets[j] - ext.cx / 2, bar.bottom + layout.gap, label);
        }
    }

    // The title reads along the bar, ending level with its high end.
    if (!title.empty()) {
        const DrawSize ext = canvas.GetTextExtent(title);
        if (vertical) {
            CanvasFont up = font;
            up.escapement = 900;
            canvas.SetFont(up);
            canvas.TextOut(bar.left - 5 * ext.cy / 4, bar.top + ext.cx, title);
        } else {
            canvas.TextOut(bar.right - ext.cx, bar.top - 5 * ext.cy / 4, title);
        }
    }

    // The caller's canvas state goes back as it was.
    canvas.SetFont(oldFont);
    canvas.SetPen(oldPen);
    canvas.SetBrush(oldBrush);
    canvas.SetClipRect(oldClip);
}
