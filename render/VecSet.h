#pragma once
// Vector sets: the objects of one vector file with their projection into the pixels of the current image
// at the current zoom, and the twelve sets the program keeps for the whole run.
//
// A set's screen points belong to a zoom, a geo converter and a data file together: drawing re-projects
// the set when any of the three differs from those of the last projection (not only the zoom, so that
// the next file of a batch, or another file at the same zoom, never gets the previous file's positions).
//
// Screen points are zoomed image pixels: the pixel that holds the projected position, as the coast and
// grid overlays place their points. A point without a position (no position from the converter, or a
// position west or north of the image) is the marker (-1, -1): an arrow or a mark with such a point is not
// drawn and a polygon is broken there rather than drawn to the corner.
//
// Every function here holds the set's lock (see VECTOR_SET in render/VecFile.h).
#include <array>

#include "render/VecFile.h"

class CBaseGeoCoord;
class CNOAADataFile;

constexpr int kExternalVectorSetCount = 10;

// The sets of the run: the ten external vector file slots (slot N is index N - 1), the cities of
// "_cities.vec" and the wind arrows.
extern std::array<VECTOR_SET, kExternalVectorSetCount> ExternalVectorSets;
extern VECTOR_SET CitiesVectorSet;
extern VECTOR_SET WindArrowSet;

// The marker of a point without a position.
inline constexpr POINT kNoScreenPoint{-1, -1};
inline bool IsNoScreenPoint(const POINT& p) { return p.x == -1 && p.y == -1; }

// Sets the colour of every object; returns 0.
int SetVectorSetColor(VECTOR_SET& set, COLORREF color);

// For every object of the set whose nation is the given one, visible := visible; objects without a
// nation are never touched. Returns 0. The one-argument form works on CitiesVectorSet.
int SetCityVisibility(VECTOR_SET& set, int nation, int visible);
int SetCityVisibility(int nation, int visible);

// Fills the object's screen points; 0, or 1 when it has neither XY nor GEO points (nothing changed).
// A zoom that is not finite and above 0 gives no position to any point.
int ProjectToImage(VEC_OBJECT& object, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom);

// Projects every object; at the first that fails the set's scale becomes -1.0 and that object's code is
// returned (earlier objects keep the new projection). 0: scale := zoom and the converter and file are
// remembered. Without a converter only XY points can be projected; GEO points get no position.
int ProjectVectorSet(VECTOR_SET& set, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom);

// True when the set's screen points were computed at this zoom (exact comparison) with this converter
// and data file; drawing projects the set again otherwise.
bool IsVectorSetProjectedFor(const VECTOR_SET& set, CBaseGeoCoord* geo, CNOAADataFile* file, double zoom);
