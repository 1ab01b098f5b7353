#pragma once
// Ctrl+click on a vector object of the external vector sets: which object lies under the click, and the
// texts that describe it (the information box with decimal points, the clipboard with decimal commas).
#include <cstdint>
#include <string>

#include "satdata/Geometry.h"

struct VEC_OBJECT;
struct VECTOR_SET;
class CBaseGeoCoord;

struct VEC_PICK {
    int set = -1;  // 0..9, -1 when no object was hit
    int object = -1;
};

// Distance in whole pixels from a point to the segment a-b (to a itself when a and b coincide).
int SegmentDistance(POINT a, POINT b, POINT p);

// The nearest point or vector object (first screen point, or the segment of the first two) within 9 pixels
// of the display point, over the sets whose row flag is on, in row and object order; the first of equal
// distances wins.
VEC_PICK PickVecObject(VECTOR_SET* const sets[10], const std::int32_t rowFlags[10], POINT display);

std::string VecObjectInfoText(const VEC_OBJECT& object, CBaseGeoCoord* geo);
std::string VecObjectClipboardText(const VEC_OBJECT& object, CBaseGeoCoord* geo);

// The wind pick's texts for a CH4 point matched to the nearest wind arrow: the clipboard line (tab
// separated, decimal commas, the legend with its points already made commas) and the information text.
std::string WindPickClipboardText(const std::string& legend, double speed, double angle, double albedo, double lon,
                                  double lat);
std::string WindPickMessageText(const std::string& legend, double speed, double angle, double albedo, double lon,
                                double lat);
