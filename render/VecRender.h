#pragma once
// Drawing of a vector set: arrows, rectangles, polygons, point marks and their labels in the objects'
// colours, widths scaled by the zoom. The set is projected first when its screen points do not belong to
// this zoom, converter and data file (render/VecSet.h); city marks take their country's colour on the way.
//
// Two targets: any cairo context (the view's window, an image surface), where the screen points are
// device coordinates; and the 8-bit index canvas of a saved image, where they are logical coordinates
// (the canvas's viewport origin and clip apply), drawn without smoothing, each object in the palette
// entry of its colour (the highest entry of exactly that colour, else the nearest one).
//
// The set's lock is held while it is projected and drawn (see VECTOR_SET in render/VecFile.h).
#include <cairo.h>

#include <cstdint>

#include "render/VecFile.h"
#include "render/VecRenderSettings.h"

class CBaseGeoCoord;
class CNOAADataFile;
namespace pelisk {
class CIndexCanvas;
}

// Alpha of the translucent colour (rectangles, polygons, point fills and labels with smoothing on).
inline constexpr std::uint8_t kVecTranslucentAlpha = 0xC0;
// Font of the labels.
inline constexpr char kVecLabelFace[] = "Arial";

// Draws the set on a cairo context. 0, or 1 when the set had to be projected and the projection failed
// (nothing is drawn).
int DrawVectorSet(cairo_t* cr, CBaseGeoCoord* geo, int smooth, double zoom, CNOAADataFile* file, VECTOR_SET& set,
                  const VEC_DRAW_SETTINGS& settings = {});
// Draws the set on the index canvas, smoothing off; results as above.
int DrawVectorSet(pelisk::CIndexCanvas& canvas, CBaseGeoCoord* geo, double zoom, CNOAADataFile* file, VECTOR_SET& set,
                  const VEC_DRAW_SETTINGS& settings = {});

// Line width of an object at a zoom (single precision, as the pens take it).
float VecLineWidth(const VEC_OBJECT& object, double zoom);
// Mark and label size: width x zoom to the nearest integer, halves away from zero; an adaptive object's
// size below 10 gives 0 (nothing drawn) and above 20 gives 20; 0 for a size that is not positive.
int VecMarkSize(const VEC_OBJECT& object, double zoom);
// The reserved colour of a city of the nation (0-4) under the settings.
COLORREF CityColor(const VEC_DRAW_SETTINGS& settings, int nation);
