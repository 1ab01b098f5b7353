#pragma once
// The ASC text grid: one text line per pixel of a data file (or of a pixel region of it) with its position
// in the region, longitude, latitude, raw value and physical value, CR LF line ends.
//
//   Line    Pixel   Longitude   Latitude    RAW      GEO
//   1       1       131.8840    43.1180     512      15.62
//
// Each line is printf's "%-7li %-7li %-11.4f %-11.4f %-8li %g" in the C locale whatever the process locale,
// or "(null)" in place of the physical value when the file cannot give one. Values that are not finite
// (a pixel without a geographic position gives NaN coordinates) are written "nan", "inf" and "-inf".
#include <cstdint>
#include <string>

#include "render/ConvertParams.h"

class CNOAADataFile;
class CBaseGeoCoord;

// String-table id of "Can't save ASC.", the message for a failed ASC output.
constexpr int ASC_SAVE_FAILED_STRING_ID = 173;

// The header line, with its line end.
extern const char ASC_HEADER_LINE[];

// Writes the grid of the region (inclusive pixel rectangle; all four 0 = the whole raster). The region is
// clipped to the raster and lines and pixels count from 1 at the top-left pixel written. 0 when the whole
// file was written and closed; 1 when it could not be created, a write or the close failed, the region
// holds no pixel of the raster, or the file has no raster or no geo converter is given (nothing is then
// created). A file left after a failed write is incomplete.
int WriteAscFile(const std::string& path, CNOAADataFile* dataFile, CBaseGeoCoord* geoCoord, std::int32_t left,
                 std::int32_t top, std::int32_t right, std::int32_t bottom);
int WriteAscFile(const std::string& path, const ASC_PARAMS& asc);
// The same text to a descriptor open for writing, which stays open; the errno of a write that failed goes
// to *error (untouched when nothing was written for another reason).
int WriteAscFile(int fd, const ASC_PARAMS& asc, int* error);

// The formatting pieces, exposed for their tests. Each writes at out (room for 400 characters is enough
// for any value) and returns the end; nothing is terminated.
// printf "%.4f" (non-finite as above).
char* AscFormatFixed4(char* out, double value);
// printf "%g" (non-finite as above).
char* AscFormatGeneral(char* out, double value);
// One whole line with its CR LF; hasPhysical false writes "(null)".
char* AscFormatLine(char* out, long line, long pixel, double lon, double lat, long raw, bool hasPhysical,
                    double physical);
