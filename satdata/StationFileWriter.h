#pragma once
// Writes station data files of every kind, valid or deliberately broken, for tests, fuzz seeds and samples.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"
#include "satdata/LandMask.h"

enum STATION_FILE_BREAKAGE : int {
    BREAK_NONE = 0,
    BREAK_SHORT_HEADER,        // only the first 511 header bytes
    BREAK_SHORT_DATA,          // the last raster row is cut short
    BREAK_BAD_SIGNATURE,       // one-channel byte 0 is 0xFE
    BREAK_BAD_DATA_TYPE,       // one-channel dataType 2
    BREAK_PIXEL_ABOVE_MAX,     // one sample (the last of the first file row) is maxPixelValue + 1
    BREAK_NEGATIVE_MAX,        // one-channel maxPixelValue -1
    BREAK_BAD_DATE,            // old projection month 13
    BREAK_UNKNOWN_PROJECTION,  // old projection typeOfFile 5
};

// Value patterns, generated in file order (the order in which the samples are stored).
enum STATION_FILE_PATTERN : int {
    PATTERN_RAMP = 0,  // sample i of the file is (i mod (max + 1)) - the default
    PATTERN_CONSTANT,  // every sample is `value`
    PATTERN_COLUMNS,   // sample (row, col) is col mod (max + 1)
    PATTERN_ROWS,      // sample (row, col) is row mod (max + 1)
    PATTERN_CHECKER,   // `value` on even (row + col), a mask code (`maskValue`) on odd
    PATTERN_MASK,      // every sample is `maskValue` (one-channel) or 0 (old projection)
    PATTERN_SCENE,     // the synthetic scene (SyntheticSceneTemperature) at each pixel's position, turned
                       // into samples by the file's slope and offset; `maskValue` where a pixel has no position
};

struct STATION_ORBITAL_ELEMENTS {
    std::int32_t first = 0;
    std::uint16_t second = 0;
    std::uint16_t epochYear = 0;
    double epochDay = 0.0;    // 1-based day of the year with fraction, as stored
    double meanMotion = 0.0;  // radians per minute
    double bstar = 0.0;
    double inclination = 0.0;  // radians
    double raan = 0.0;         // radians
    double eccentricity = 0.0;
    double argPerigee = 0.0;   // radians
    double meanAnomaly = 0.0;  // radians
};

struct STATION_FILE_SPEC {
    int kind = DATA_KIND_SWATH;  // DATA_KIND_SWATH, DATA_KIND_PROJECTION or DATA_KIND_OLD_PROJECTION
    int width = 16;
    int height = 8;
    int channel = 4;
    bool calibrated = true;  // one-channel processingFlags bit 0
    double slope = 0.01;
    double offset = -50.0;
    int calibrationKind = 2;   // old projection: 0 none, 1 radiation, 2 temperature, 3 albedo
    int maxPixelValue = 1023;  // one-channel only; old projection samples are bytes
    int dataType = 1;
    bool atmosphereCorrection = false;
    bool cloudFiltering = false;
    bool landMask = false;

    // Date and time of the data start. One-channel files store year, dayOfYear (1-based) and dayTimeMs; old
    // projection files store day, month, year % 100, hour, minute, second taken from the same values.
    int year = 2012;
    int dayOfYear = 60;
    std::uint32_t dayTimeMs = 45296000;  // 12:34:56

    std::string satelliteName = "NOAA 19";  // one-channel, 12 bytes, blank padded
    std::int32_t satelliteId = 33591;
    int oldSatelliteNumber = 19;  // old projection byte 3 bits 1-6
    int oldSatelliteFamily = 0;   // old projection: 0 NOAA, 1 GMS

    bool ascending = false;                // swath
    std::uint16_t ascendingWord = 0xFFFF;  // when not 0xFFFF, written as the ascending word as it stands

    // One-channel projection
    int projection = 1;  // 1 Mercator, 2 equidistant
    double latSouth = 40.0;
    double lonWest = 20.0;
    double latExtent = 10.0;
    double lonExtent = 20.0;
    double latStep = 0.0;  // arc seconds; 0 means extent / size
    double lonStep = 0.0;
    std::string dataTypeText;
    std::string unitsText;

    // Old projection
    int typeOfFile = 6;      // 6 Mercator, 7 equidistant
    double pixelSize = 0.0;  // 0 means lonExtent / width
    // bounds: latSouth .. latSouth + latExtent, lonWest .. lonWest + lonExtent

    STATION_ORBITAL_ELEMENTS orbit;
    int correctionKind = 0;
    int clockOffsetA = 0;  // milliseconds
    int clockOffsetB = 0;
    double attitudeRoll = 0.0;
    double attitudePitch = 0.0;
    double attitudeYaw = 0.0;

    int pattern = PATTERN_RAMP;
    // The scene's land and sea: from these shorelines when given (they must outlive the writing), else from
    // a coarse hand-drawn outline of the Sea of Japan.
    const CCoastDatabase* coast = nullptr;
    int value = 100;
    int maskValue = -7;
    // When not empty, the samples in file order (width x height), used instead of the pattern.
    std::vector<std::int16_t> samples;

    int breakage = BREAK_NONE;
};

// A plausible winter brightness temperature (degrees Celsius) over the Sea of Japan and its shores at a
// position in degrees: land colder than sea, both colder to the north, with smooth cloud fields on top. Land
// comes from a coarse hand-drawn outline. Deterministic: the same position always gives the same value.
double SyntheticSceneTemperature(double lonDeg, double latDeg);
// The same scene over land covering `landFraction` (0..1) of the pixel, the shores taken from a land mask: the
// cloud streets clear over the sea within a few kilometres of them (their fetch still counts from the
// outline's mainland coast).
double SyntheticSceneTemperature(double lonDeg, double latDeg, const CCoastLandMask& land, double landFraction);
// Where the scene with real shores places pixel (x, y): the position that the coast and grid overlays draw at
// the pixel's centre (the double form of PixelToGeo; for an ascending swath the integer form lies a pixel
// further up and left). Null without a position.
double* SyntheticScenePosition(CBaseGeoCoord& geo, double out[2], int x, int y);
// The share of land in pixel (x, y) of an image of width x height pixels located by `geo`, from 25 points
// spread over the pixel (its extent taken from its neighbours' positions), kept on the side of the pixel's
// centre: at least 0.5 when the centre is on land, below 0.5 when it is at sea.
double SyntheticSceneLandFraction(CBaseGeoCoord& geo, int x, int y, int width, int height, const CCoastLandMask& land);
// Whether the scene shows that pixel as land: the side of its centre, except that an islet (or a pond) that no
// neighbour shows shows in the pixel holding the most of it, so that features smaller than a pixel are seen.
bool SyntheticSceneShowsLand(CBaseGeoCoord& geo, int x, int y, int width, int height, const CCoastLandMask& land);
// 0 over the sea, 1 over land, a smooth step of a few kilometres across the coast of that outline.
double SyntheticLandFraction(double lonDeg, double latDeg);

// The scene's land and sea over an image of `width` x `height` pixels located by `geo`: a land mask from the
// coast database's shorelines covering every pixel's position. Null when no pixel has one.
std::unique_ptr<CCoastLandMask> SyntheticSceneLand(const CCoastDatabase& coast, CBaseGeoCoord& geo, int width,
                                                   int height);

// Reads a two-line element set (an optional name line, then lines 1 and 2) into the header's elements:
// radians, radians per minute, the 1-based epoch day as the set writes it, `first` the catalogue number and
// `second` the element set number. Checks the line numbers, the catalogue numbers and the checksums. The name
// (trimmed, empty without a name line) and the catalogue number are returned when asked for.
bool ParseTwoLineElements(const std::string& text, STATION_ORBITAL_ELEMENTS& out, std::string* name = nullptr,
                          int* catalogueNumber = nullptr, std::string* error = nullptr);

// Sets the start of a swath (year, dayOfYear, dayTimeMs, ascending) so that the satellite passes closest over
// the place half way through its `height` lines: the closest pass within the given day (zero-based day of the
// year) going north (direction 1), south (0) or either (-1). False with a message when the elements cannot
// propagate or no pass comes near.
bool ChooseStationPass(STATION_FILE_SPEC& spec, int year, int dayOfYear0, double lonDeg, double latDeg, int direction,
                       std::string* error = nullptr);

// The latitude step (arc seconds) of a Mercator grid of `rows` rows between the two latitudes: a Mercator
// grid's step is one of the Mercator ordinate, so the rows the reader counts match the header's. (The default
// step of STATION_FILE_SPEC, latExtent / height, suits equidistant grids only.)
double MercatorLatStepSeconds(double latSouth, double latExtent, int rows);

// The converter that locates the pixels of the described file (its header as written, no breakage);
// null when they cannot be located.
std::unique_ptr<CBaseGeoCoord> MakeStationGeoCoord(const STATION_FILE_SPEC& spec);

// The samples of the pattern (or the explicit samples), in file order, before any breakage.
std::vector<std::int16_t> MakeStationSamples(const STATION_FILE_SPEC& spec);
// The 512 header bytes (breakages that touch the header applied).
std::vector<std::uint8_t> BuildStationHeader(const STATION_FILE_SPEC& spec);
// The whole file.
std::vector<std::uint8_t> BuildStationFile(const STATION_FILE_SPEC& spec);
// Writes the whole file; false with a message when the values are unusable or the write fails.
bool WriteStationFile(const std::string& path, const STATION_FILE_SPEC& spec, std::string* error = nullptr);
// Checks the sizes and values; empty when usable, else what is wrong.
std::string CheckStationFileSpec(const STATION_FILE_SPEC& spec);
