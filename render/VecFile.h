#pragma once
// Vector files (".vec"): one drawing object per text line, written as KEYWORD = value pairs in any
// order, read into a VECTOR_SET. Texts (labels) stay in the file's code page (cp1251) as bytes; they are
// turned into UTF-8 where they are drawn (pelisk::Cp1251ToUtf8).
//
// The reader differs from the historic one where that one lost or misread data: a line is read whole
// up to kMaxVecLineBytes (a longer line makes the file bad content instead of being split into
// several objects); integers are decimal and saturate; numbers that are not finite are not converted;
// a keyword counts only as a whole word outside quoted values, so "IS_WIDTH_ADAPTIVE" no longer hides
// "WIDTH", nor a quoted label the keywords in it; a colour number outside 0-15 takes the caller's
// default colour. Kept as the files rely on them: upper-case keywords, case-free value words, a sign
// never being part of a value (WIDTH = -3 gives 3), unquoted texts ending at the first blank, and a
// comma between points ending a point list.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "satdata/Geometry.h"

using COLORREF = std::uint32_t;  // 0x00BBGGRR, red in the low byte

enum VEC_TYPE : int {
    VEC_TYPE_NONE = -1,
    VEC_TYPE_POINT = 0,
    VEC_TYPE_VECTOR = 1,
    VEC_TYPE_RECT = 2,
    VEC_TYPE_POLYLINE = 3,
};

enum NATION : int {
    NATION_NONE = -1,
    NATION_RU = 0,
    NATION_JP = 1,
    NATION_CN = 2,
    NATION_KR = 3,
    NATION_KP = 4,
    NATION_COUNT = 5,
};

// Colours the reader gives: reserved colours 0-15 (as GetReservedColor gives them) and the colour of
// a COLOR number outside 0-15.
struct VEC_COLORS {
    std::array<COLORREF, 16> reserved{};
    COLORREF outOfRange = 0;
};

struct VEC_OBJECT {
    int type = VEC_TYPE_NONE;
    C2DPolyline geoPoints;        // x = longitude, y = latitude, degrees
    std::vector<POINT> xyPoints;  // image column, row
    int useXY = 0;
    std::vector<POINT> screenPoints;  // zoomed image pixels, filled by projection
    int nation = NATION_NONE;
    COLORREF color = 0;  // reserved colour 14 in a fresh object (see FreshVecObject)
    int isFilled = 1;
    int width = 1;
    int isWidthAdaptive = 1;
    double scale = 1.0;
    std::string legend;  // cp1251 bytes
    int legendPos = 2;
    int startCap = 1;
    int endCap = 4;
    int pointShape = 0;
    int visible = 1;
    int unsignificant = 0;
};

// What a set's screen points were computed from besides the zoom: the geo converter and the data file
// (render/VecSet.h fills and compares it). Addresses alone would not do: the next file of a batch may get
// its converter at the address of the previous one, so the converter is also probed at two positions and
// the data file known by its raster and name.
struct VEC_PROJECTION_KEY {
    const void* geo = nullptr;
    std::array<double, 4> geoProbe{};
    const void* file = nullptr;
    const void* fileData = nullptr;
    int fileWidth = 0;
    int fileHeight = 0;
    std::string fileName;
};

// The lock of one set. Copying a set gives the copy a lock of its own, so a set stays a plain record.
struct VEC_SET_LOCK {
    VEC_SET_LOCK() = default;
    VEC_SET_LOCK(const VEC_SET_LOCK&) {}
    VEC_SET_LOCK& operator=(const VEC_SET_LOCK&) { return *this; }
    mutable std::recursive_mutex mutex;
};

// Drawing writes into a set (projection, city colours), and the view's repaint and a saving worker
// draw the same sets: every function of render/VecSet.h, render/VecRender.h and render/WindArrows.h
// holds the set's lock while it works on it. The lock is recursive: a caller whose several calls must
// act as one (city visibility, then drawing) holds `lock.mutex` around them. Code that reads a file
// into a set or changes it by hand while another thread may draw it holds the lock as well.
struct VECTOR_SET {
    std::vector<VEC_OBJECT> objects;
    double scale = -1.0;  // zoom of the objects' screen points; -1.0: not projected
    std::string sourceFile;
    int loaded = 0;
    VEC_PROJECTION_KEY projectedWith;
    VEC_SET_LOCK lock;
};

// Removes every object; scale -1.0, no source file, not loaded.
void ClearVectorSet(VECTOR_SET& set);

// A line longer than this (its line end not counted) makes the file bad content.
inline constexpr std::size_t kMaxVecLineBytes = 1u << 20;

// The object a line starts from: the values of the table above, colour = reserved colour 14.
VEC_OBJECT FreshVecObject(const VEC_COLORS& colors);

// 0: the file was read whole (set.loaded = 1); 1: it cannot be opened (loaded = 0, nothing else
// changed); 2: a line gave an invalid object, a line was too long or the file could not be read to its
// end (the set is cleared as by ClearVectorSet).
int ReadVecFile(VECTOR_SET& set, const std::string& path, const VEC_COLORS& colors);

// The same over text already in memory (the whole file's bytes); never touches the file system.
// sourceFile is set to sourceName.
int ReadVecText(VECTOR_SET& set, std::string_view text, const std::string& sourceName, const VEC_COLORS& colors);

// True when the line holds no object: empty, only blanks and tabs (and a line end), or a '#' anywhere.
bool IsSkippedVecLine(std::string_view line);
// Builds the object of one line (keywords in the table order; GEO and XY only with a recognised TYPE).
VEC_OBJECT ParseVecLine(std::string_view line, const VEC_COLORS& colors);

// Lookups over one line. Codes: 0 found with its value, 1 keyword absent, 2 no '=' after it, 3 empty
// value; the numeric readers return 10 when the value does not convert. On any code but 0 the output is
// left as it was.
int FindKeyValue(std::string_view line, std::string_view keyword, std::string& value);
// The value starting at pos (see the format): quoted text, or a run of token characters.
std::string ReadValueToken(std::string_view line, std::size_t pos);
int ReadTypeKey(std::string_view line, int& type);
int ReadNationKey(std::string_view line, int& nation);
int ReadIntKey(std::string_view line, std::string_view keyword, int& value);
int ReadDoubleKey(std::string_view line, std::string_view keyword, double& value);
int ReadStringKey(std::string_view line, std::string_view keyword, std::string& value);
int ReadWidthAdaptiveKey(std::string_view line, int& isWidthAdaptive);
int ReadColorKey(std::string_view line, const VEC_COLORS& colors, COLORREF& color);
int ReadFilledKey(std::string_view line, int& isFilled);
int ReadStartCapKey(std::string_view line, int& startCap);
int ReadEndCapKey(std::string_view line, int& endCap);
int ReadLegendPosKey(std::string_view line, int& legendPos);
int ReadPointShapeKey(std::string_view line, int& pointShape);

// Point lists. Codes: 0 closed by ')', 2 keyword absent, 3 no '=', 4 no '(', 5 first number of a point
// does not convert, 6 second number does not convert, 7 the line ends before ')', 8 another character
// than blank, tab or ',' after the first number. The list is emptied once '(' is found; points read
// before a failure stay.
int ParseGeoList(std::string_view line, C2DPolyline& points);
int ParseXYList(std::string_view line, std::vector<POINT>& points);

bool IsValidVecObject(const VEC_OBJECT& object);
