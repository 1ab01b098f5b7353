#pragma once
// A realistic swath header for the geolocation tests: NOAA-19 with the public element set of
// tests/reference/noaa19.tle, passes over the Sea of Japan on 11 December 2012.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace swathfixture {

inline double Field(const std::string& line, std::size_t from, std::size_t to)
{
    std::string s = line.substr(from - 1, to - from + 1);
    const std::size_t b = s.find_first_not_of(' ');
    double v = 0;
    if (b != std::string::npos) std::from_chars(s.data() + b, s.data() + s.size(), v);
    return v;
}

// Elements of the two-line set in the header's units (radians, radians per minute, 1-based epoch day).
inline STATION_ORBITAL_ELEMENTS Noaa19Elements()
{
    std::istringstream in(
        testsupport::ReadTextFile((testsupport::SourceDir() / "tests" / "reference" / "noaa19.tle").string()));
    std::string name, l1, l2;
    std::getline(in, name);
    std::getline(in, l1);
    std::getline(in, l2);
    constexpr double deg = 0.017453292519943295;
    STATION_ORBITAL_ELEMENTS e;
    e.first = 33591;
    const int yy = static_cast<int>(Field(l1, 19, 20));
    e.epochYear = static_cast<std::uint16_t>(yy < 57 ? 2000 + yy : 1900 + yy);
    e.epochDay = Field(l1, 21, 32);
    // B* is written as a mantissa with an implied point and a signed exponent: " 24004-3" = 0.24004e-3.
    const std::string b = l1.substr(53, 8);
    const double mant = Field(b, 1, 6) * 1e-5 * (b[0] == '-' ? -1.0 : 1.0);
    const double expo = Field(b, 7, 8);
    e.bstar = mant * std::pow(10.0, expo);
    e.inclination = Field(l2, 9, 16) * deg;
    e.raan = Field(l2, 18, 25) * deg;
    e.eccentricity = Field("0." + l2.substr(26, 7), 1, 9);
    e.argPerigee = Field(l2, 35, 42) * deg;
    e.meanAnomaly = Field(l2, 44, 51) * deg;
    e.meanMotion = Field(l2, 53, 63) * 6.283185307179586 / 1440.0;
    return e;
}

// Swath of `lines` lines starting at the given time of 11 December 2012 (day 346).
inline STATION_FILE_SPEC Noaa19Swath(int lines, bool ascending, std::uint32_t dayTimeMs)
{
    STATION_FILE_SPEC s;
    s.kind = DATA_KIND_SWATH;
    s.width = 2048;
    s.height = lines;
    s.year = 2012;
    s.dayOfYear = 346;
    s.dayTimeMs = dayTimeMs;
    s.satelliteName = "NOAA 19";
    s.satelliteId = 33591;
    s.ascending = ascending;
    s.orbit = Noaa19Elements();
    s.correctionKind = 0;
    return s;
}

constexpr std::uint32_t kAscendingStartMs = (4 * 3600 + 1 * 60 + 40) * 1000;     // 04:01:40
constexpr std::uint32_t kDescendingStartMs = (16 * 3600 + 24 * 60 + 50) * 1000;  // 16:24:50

}  // namespace swathfixture
