#pragma once
// Wind arrows: from a wind-direction projection file and its wind-speed companion, one arrow per point
// object of the external vector sets, showing one hour of travel, kept in WindArrowSet and drawn like any
// other set.
//
// The ground size of a pixel along the columns shrinks with the cosine of the latitude, and that factor
// goes there (on the longitude step), so the arrows point the true way on latitude/longitude and Mercator
// grids alike. A point is looked up in the pixel that holds its position.
#include <span>

#include "render/VecFile.h"

class CNOAADataFile;

// Earth radius of the arrow lengths, km.
inline constexpr double kWindEarthRadiusKm = 12734.8893142 / 2.0;

// Rebuilds WindArrowSet from the point objects of ExternalVectorSets; returns 0. Without a speed file
// nothing happens (the set keeps its arrows); an angle file that is not a usable projection file leaves
// the set empty.
int BuildWindArrows(CNOAADataFile* angle, CNOAADataFile* speed);
// The same over given sets.
int BuildWindArrows(CNOAADataFile* angle, CNOAADataFile* speed, std::span<VECTOR_SET> pointSets, VECTOR_SET& arrows);
