#pragma once
// The vector sets drawn over the data view: the cities, the enabled external vector files and the wind
// arrows, through the vector-set renderer.
#include <cairo.h>

class COptionsTable;
class CBaseGeoCoord;
class CNOAADataFile;

void DrawVectorOverlays(cairo_t* cr, const COptionsTable& options, CBaseGeoCoord* geo, CNOAADataFile* file,
                        double zoom);
