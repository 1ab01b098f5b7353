#pragma once
// The colour bar of a saved image: one cell per palette index from LowBound to HighBound, a black axis with
// tick marks, the low and high levels and up to eight round values between them as labels, and a title
// naming the units; vertical at the right of the image, horizontal below it, or alone. All sizes are in
// output pixels. LayoutColorBar sizes the canvas before it exists; DrawColorBar paints the bar onto it after
// the image and its overlays.
#include <cstdint>
#include <string>
#include <vector>

#include "render/ConvertParams.h"
#include "satdata/Geometry.h"

namespace pelisk {
class CIndexCanvas;
}

struct COLOR_BAR_LAYOUT {
    std::int32_t barWidth = 0;
    std::int32_t barHeight = 0;
    RECT area;                    // canvas rectangle reserved for the bar, its ticks and labels
    std::int32_t cellSize = 0;    // pixels per palette index along the bar
    std::int32_t thickness = 0;   // the bar across its length; also the gap between image and bar
    std::int32_t labelWidth = 0;  // 5 x font height: room for the labels of a vertical bar
    std::int32_t fontHeight = 0;
    std::int32_t gap = 0;  // font height / 2: tick length and tick-to-label distance
};

constexpr int COLOR_BAR_MAX_TICKS = 8;

// The text height for an explicit size (returned when not 0) or, for 0, from the larger side m of the
// output: 12 below 560, m / 40 up to 1120, then 36, 48 above 1920 and 72 above 2880.
std::int32_t AutoFontHeight(std::int32_t explicitSize, std::int64_t width, std::int64_t height);

// Output size of a source rectangle (right and bottom exclusive) at a scale: its size at scale 1.0, else
// each side times the scale, truncated. False when the source is empty, the scale is not a finite positive
// number, or a side is 0 or beyond 32 bits.
bool ScaledOutputSize(const RECT& source, double scale, std::int32_t& width, std::int32_t& height);

// Canvas rectangle (origin 0, 0) and bar geometry for the output of `source` at `scale`: the output size,
// or 0 x 0 for colour bar only, enlarged for the bar when putColorBar is set. lowBound and highBound are
// LowBound and HighBound (clamped here as everywhere). The layout is all 0 without a bar. An output that
// truncates to 0 pixels on a side has no image part: the bar stands alone, as with colour bar only. False
// when the output size cannot be had (colour bar only needs none), or the canvas is empty or beyond 32 bits.
bool LayoutColorBar(std::int32_t putColorBar, std::int32_t colorBarOnly, std::int32_t rightOfImage,
                    std::int32_t fontSize, const RECT& source, double scale, std::int32_t lowBound,
                    std::int32_t highBound, RECT& canvas, COLOR_BAR_LAYOUT& layout);
// The same with the switches, font size and bounds of the parameters.
bool LayoutColorBar(const SAVE_RASTER_PARAMS& params, const RECT& source, RECT& canvas, COLOR_BAR_LAYOUT& layout);

// Round values strictly inside the levels, in increasing order, at most maxCount (8). Linear scale
// (EQ_TYPE_LINEAR): the multiples of the first step of 0.001, 0.05, 0.1, 0.5, 1, 5, ... 100000 that gives
// fewer than 8 values, dropping a multiple that lies too close to a level. Any other scale type: the powers
// of ten from 1e-13 to 1e5 strictly between the levels, the highest 8 when there are more. Levels beyond
// the tables or not finite give none.
std::vector<double> ComputeColorBarTicks(double lowLevel, double highLevel, std::int32_t eqType,
                                         int maxCount = COLOR_BAR_MAX_TICKS);

// The label texts: the low level with " %3.2lf", every other value with "% 3.2lf" (C locale).
std::string FormatColorBarLabel(double value, bool first);

// The title: the file's units for calibrated GEO levels, else "( GEO )", "( RAW )", "( Q% )" by the level
// units, empty for other units. UTF-8.
std::string ColorBarTitle(const SAVE_RASTER_PARAMS& params);

// Offsets along the bar of the tick marks of the values (low level first, high level last), as the bar
// draws them: vertical from the bar's top, horizontal from its left. A zero or undefined range puts every
// tick at the bar's start (the low level's place).
std::vector<std::int32_t> ColorBarTickOffsets(const std::vector<double>& values, const COLOR_BAR_LAYOUT& layout,
                                              bool vertical, std::int32_t eqType);

// Bar rectangle (right and bottom exclusive) inside the layout's area.
RECT ColorBarRect(const COLOR_BAR_LAYOUT& layout, bool vertical);

// Paints the bar onto the canvas (no clip, the viewport origin as it is; the canvas state is restored).
// Cells take the colours of params.settings.palette (the canvas's own colour table when null) as their
// nearest canvas entries, the bar's own index first; axis, ticks, labels and title are black, drawn in the
// reserved black entry.
void DrawColorBar(pelisk::CIndexCanvas& canvas, const COLOR_BAR_LAYOUT& layout, const SAVE_RASTER_PARAMS& params);

// The canvas entry of the reserved black (the nearest entry when the palette has no exact one): the colour
// of the bar's axis, ticks and labels and of the grid's label text.
int ReservedBlackIndex(const pelisk::CIndexCanvas& canvas);
