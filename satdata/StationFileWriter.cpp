/*
 * Builds test data files of the three kinds the readers take from a STATION_FILE_SPEC, optionally
 * with one field or length broken on purpose: swath and projection files with 16-bit samples, and
 * one-byte old projection files. WriteStationFile checks the spec, then BuildStationFile joins
 * BuildStationHeader's fixed-size header with the samples from MakeStationSamples. The scene
 * pattern locates each pixel through a converter built from that same header. It fills the pixel
 * with a synthetic winter temperature over the seas around Japan, taking land from coarse outlines
 * or from a coast database mask. ParseTwoLineElements and ChooseStationPass supply orbital
 * elements and a start time so that a swath passes over a chosen place.
 */
#include "satdata/StationFileWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/ByteOrder.h"
#include "satdata/LandMask.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/Orbit.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

using namespace byteorder;

namespace {

// Swath and projection files carry two-byte samples and the one-channel header; the old projection
// kind carries one-byte samples and the old header.
bool IsOneChannel(int kind) { return kind == DATA_KIND_SWATH || kind == DATA_KIND_PROJECTION; }

// The highest sample a file can hold: the spec's maxPixelValue for one-channel kinds, 255 for
// one-byte old projection files. Pattern ramps wrap at this value plus one and scene values are
// clamped to it.
int MaxValueOf(const STATION_FILE_SPEC& s) { return IsOneChannel(s.kind) ? s.maxPixelValue : 255; }

// ---- The synthetic scene -------------------------------------------------------------------------------------

struct LonLat {
    double lon, lat;
};

// Coarse outlines (degrees) of the land around the Sea of Japan, each closed by its first point. The mainland
// is closed far inland so that every swath over the area sees it as land.
constexpr LonLat kMainland[] = {
    {121.9, 31.0}, {120.3, 34.3}, {119.4, 34.8}, {120.3, 36.0}, {121.0, 36.6}, {122.6, 37.0}, {122.1, 37.5},
    {121.0, 37.7}, {119.8, 37.2}, {118.9, 37.4}, {118.6, 38.2}, {117.7, 38.8}, {118.2, 39.2}, {119.3, 39.4},
    {120.5, 40.2}, {121.3, 40.9}, {122.2, 40.6}, {121.6, 39.9}, {121.1, 38.9}, {121.7, 38.9}, {122.5, 39.5},
    {124.2, 39.8}, {124.9, 39.5}, {125.4, 38.7}, {125.0, 38.0}, {126.0, 37.7}, {126.6, 37.3}, {126.2, 36.8},
    {126.6, 36.0}, {126.3, 34.7}, {126.5, 34.3}, {127.5, 34.6}, {128.5, 34.8}, {129.2, 35.1}, {129.5, 35.6},
    {129.4, 36.5}, {129.4, 37.1}, {128.6, 38.3}, {127.9, 38.9}, {127.5, 39.3}, {127.6, 39.8}, {128.4, 40.1},
    {129.0, 40.4}, {129.7, 40.8}, {129.8, 41.5}, {130.4, 42.0}, {130.7, 42.3}, {131.3, 42.6}, {131.9, 43.1},
    {132.9, 42.8}, {133.8, 42.8}, {135.1, 43.5}, {136.3, 44.4}, {137.4, 45.3}, {138.3, 46.3}, {139.0, 47.3},
    {140.2, 48.3}, {140.5, 49.5}, {140.6, 51.0}, {141.4, 52.2}, {141.2, 53.3}, {140.3, 53.8}, {139.0, 54.2},
    {139.0, 60.0}, {100.0, 60.0}, {100.0, 31.0},
};
// Honshu, Shikoku and Kyushu as one island (the Inland Sea is narrower than this outline can show).
constexpr LonLat kHonshu[] = {
    {130.6, 31.1},  {130.2, 31.4},  {130.1, 32.2},  {129.7, 32.6},  {129.8, 33.3},  {130.4, 33.6},   {130.9, 33.95},
    {131.4, 34.4},  {132.1, 34.9},  {132.7, 35.4},  {133.4, 35.55}, {134.3, 35.6},  {135.3, 35.6},   {135.9, 35.8},
    {136.1, 36.3},  {136.7, 37.0},  {136.8, 37.35}, {137.3, 37.5},  {137.0, 36.9},  {137.3, 36.8},   {138.2, 37.1},
    {139.0, 37.9},  {139.5, 38.5},  {139.9, 39.3},  {139.8, 39.95}, {140.0, 40.6},  {140.3, 41.2},   {140.8, 41.1},
    {141.2, 41.2},  {141.0, 41.45}, {141.5, 41.4},  {141.4, 40.6},  {141.8, 40.2},  {142.05, 39.6},  {141.7, 38.9},
    {141.5, 38.35}, {141.0, 38.2},  {141.0, 37.5},  {140.9, 36.9},  {140.6, 36.3},  {140.85, 35.75}, {140.4, 35.2},
    {139.85, 34.9}, {139.8, 35.3},  {139.2, 35.25}, {138.85, 34.6}, {138.2, 34.6},  {137.3, 34.7},   {136.85, 34.4},
    {136.3, 33.9},  {135.8, 33.45}, {135.15, 33.9}, {135.1, 34.3},  {134.2, 34.05}, {134.65, 33.85}, {134.2, 33.25},
    {133.3, 33.4},  {133.0, 32.75}, {132.5, 32.95}, {132.4, 33.5},  {131.7, 33.3},  {131.9, 32.5},   {131.4, 31.4},
    {131.1, 31.3},
};
constexpr LonLat kHokkaido[] = {
    {140.1, 41.4},  {139.85, 42.05}, {139.8, 42.6},   {140.3, 43.25}, {140.6, 43.35}, {141.35, 43.2},
    {141.5, 43.8},  {141.65, 44.35}, {141.6, 45.1},   {141.95, 45.5}, {142.6, 44.8},  {143.4, 44.2},
    {144.3, 43.95}, {145.3, 44.35},  {145.05, 43.6},  {145.6, 43.35}, {144.3, 42.95}, {143.3, 41.95},
    {142.4, 42.25}, {141.65, 42.6},  {140.95, 42.35}, {140.45, 42.0}, {141.2, 41.8},  {140.65, 41.75},
};
constexpr LonLat kSakhalin[] = {
    {141.9, 45.95}, {142.05, 46.6}, {142.7, 46.75}, {143.5, 46.2}, {143.05, 46.9}, {142.6, 47.5},
    {143.1, 49.2},  {144.3, 49.1},  {143.3, 50.5},  {143.2, 51.8}, {143.2, 53.2},  {142.7, 54.35},
    {142.2, 53.6},  {141.7, 52.5},  {142.1, 51.0},  {142.1, 49.6}, {141.9, 48.2},  {142.0, 47.3},
};
// A view over one constant outline; SignedDistance starts its first edge at the last point, so
// count must be at least 1.
struct Outline {
    const LonLat* points;
    std::size_t count;
};
constexpr Outline kOutlines[] = {{kMainland, std::size(kMainland)},
                                 {kHonshu, std::size(kHonshu)},
                                 {kHokkaido, std::size(kHokkaido)},
                                 {kSakhalin, std::size(kSakhalin)}};

// Signed distance in degrees of latitude (positive inside) from a point to an outline, measured on a plane
// that shrinks longitudes by the cosine of the point's latitude.
double SignedDistance(const Outline& o, double lon, double lat)
{
    // One pass does both jobs: j trails i, so edges run from each point to the next and the last
    // edge closes the ring; the even-odd crossing test gives the sign and the smallest edge
    // distance the size. Longitudes are scaled by k = cos(lat), e.g. at 60 degrees north one
    // degree of longitude counts as half a degree.
    const double k = std::cos(lat * 0.017453292519943295);
    bool inside = false;
    double best = 1e30;
    for (std::size_t i = 0, j = o.count - 1; i < o.count; j = i++) {
        const LonLat a = o.points[j], b = o.points[i];
        // An edge is crossed only when its ends lie on opposite sides of the point's latitude,
        // which also keeps horizontal edges out of the division.
        if ((a.lat > lat) != (b.lat > lat) && lon < a.lon + (lat - a.lat) * (b.lon - a.lon) / (b.lat - a.lat))
            inside = !inside;
        const double ax = (a.lon - lon) * k, ay = a.lat - lat;
        const double dx = (b.lon - a.lon) * k, dy = b.lat - a.lat;
        const double len2 = dx * dx + dy * dy;
        // Parameter of the closest point on the edge, with the point itself as origin, clamped to
        // the edge; a zero-length edge measures to A.
        const double t = len2 > 0.0 ? std::clamp(-(ax * dx + ay * dy) / len2, 0.0, 1.0) : 0.0;
        const double ex = ax + t * dx, ey = ay + t * dy;
        best = std::min(best, ex * ex + ey * ey);
    }
    const double d = std::sqrt(best);
    return inside ? d : -d;
}

double LandFromDistance(double d) { return 0.5 + 0.5 * std::tanh(d / 0.03); }

// Value noise on an integer lattice: a hash of the node, smoothly interpolated; 0..1.
double LatticeValue(long long i, long long j)
{
    // The node's two indices are mixed into 64 bits by multiply and xor-shift steps and the
    // shifted result is scaled to a fraction, so the same node gives the same value on every call.
    std::uint64_t h =
        static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 33;
    return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

double ValueNoise(double x, double y)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const long long i = static_cast<long long>(fx), j = static_cast<long long>(fy);
    // The fade t³(6t² − 15t + 10) runs from 0 at t = 0 to 1 at t = 1 with zero slope at both ends,
    // so the noise has no creases on the lattice lines.
    auto fade = [](double t) { return t * t * t * (t * (t * 6.0 - 15.0) + 10.0); };
    const double u = fade(x - fx), v = fade(y - fy);
    const double a = LatticeValue(i, j), b = LatticeValue(i + 1, j);
    const double c = LatticeValue(i, j + 1), d = LatticeValue(i + 1, j + 1);
    // Bilinear blend of the four corner values with the faded weights: along x on rows j and j +
    // 1, then between those two rows by v.
    return (a + (b - a) * u) + ((c + (d - c) * u) - (a + (b - a) * u)) * v;
}

// Four octaves, 0..1, most values near 0.5.
double Fractal(double x, double y, long long seed)
{
    // Each octave halves the amplitude and multiplies the frequency by 2.03, and the seed shifts
    // the lattice so different seeds give different fields at one place; dividing by the
    // amplitudes' total, 0.5 + 0.25 + 0.125 + 0.0625 = 0.9375, brings the sum back into 0..1.
    double sum = 0.0, amplitude = 0.5, total = 0.0;
    for (int octave = 0; octave < 4; ++octave) {
        sum += amplitude *
               ValueNoise(x + static_cast<double>(seed * 37 + octave * 101), y - static_cast<double>(seed * 53));
        total += amplitude;
        amplitude *= 0.5;
        x *= 2.03;
        y *= 2.03;
    }
    return sum / total;
}

double SmoothStep(double e0, double e1, double x)
{
    // Hermite step: 0 at or below e0, 1 at or above e1, smooth between; e0 and e1 must differ.
    // SmoothStep(0.3, 2.5, 1.4) is 0.5.
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// ---- Two-line elements ---------------------------------------------------------------------------------------

std::string Trim(std::string_view s)
{
    // Blanks are spaces, tabs, CR and LF; an all-blank view gives an empty string.
    const std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// A number in 1-based columns from..to, blanks around it allowed.
bool Column(const std::string& line, std::size_t from, std::size_t to, double& out)
{
    // The line must reach column from - 1, since substr throws past the end; callers only read
    // lines checked to be 69 columns. A leading '+' is dropped because std::from_chars takes none;
    // the number must fill the field, so "1 2" fails, and an infinite or NaN result fails too.
    std::string f = Trim(std::string_view(line).substr(from - 1, to - from + 1));
    if (!f.empty() && f[0] == '+') f.erase(0, 1);
    if (f.empty()) return false;
    auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), out);
    return ec == std::errc() && p == f.data() + f.size() && std::isfinite(out);
}

// The "assumed decimal point" fields: an optional sign, digits, a signed exponent digit (" 24004-3" is
// 0.24004e-3). Read as the decimal they spell, correctly rounded.
bool ExponentColumn(const std::string& line, std::size_t from, double& out)
{
    // The field is the 8 columns from `from`: a sign or blank, mantissa digits, then an exponent
    // sign and one digit as its last two columns. "-11606-4" becomes the text "-0.11606e-4"; a '+'
    // or blank first column adds no sign, and an empty mantissa, a non-digit or a misplaced
    // exponent fails.
    const std::string f = line.substr(from - 1, 8);
    std::size_t i = 0;
    std::string text;
    if (f[0] == '-' || f[0] == '+' || f[0] == ' ') {
        if (f[0] == '-') text = "-";
        i = 1;
    }
    const std::size_t e = f.find_first_of("+-", i);
    if (e == std::string::npos || e == i || e + 2 != f.size() || f[e + 1] < '0' || f[e + 1] > '9') return false;
    const std::string digits = f.substr(i, e - i);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    text += "0." + digits + "e" + f[e] + f[e + 1];
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
}

bool ChecksumMatches(const std::string& line)
{
    // Columns 1..68 add their digit values and one for each minus sign; every other character adds
    // nothing. Column 69 must hold the last digit of the sum: digits adding to 123 need a check
    // digit 3.
    int sum = 0;
    for (std::size_t i = 0; i < 68; ++i) {
        if (line[i] >= '0' && line[i] <= '9')
            sum += line[i] - '0';
        else if (line[i] == '-')
            sum += 1;
    }
    return line[68] - '0' == sum % 10;
}

}  // namespace

// The largest land value over all outlines, so where outlines overlap the land never adds up past
// 1.
double SyntheticLandFraction(double lonDeg, double latDeg)
{
    double land = 0.0;
    for (const Outline& o : kOutlines) land = std::max(land, LandFromDistance(SignedDistance(o, lonDeg, latDeg)));
    return land;
}

namespace {

// The scene at a position with its land fraction and its signed distance from the outline's mainland coast.
// `offshore` (0..1) thins the cloud streets over the sea next to the shore.
double SceneTemperature(double lon, double lat, double land, double mainland, double offshore = 1.0)
{
    // A winter noon: the sea keeps its warmth, the land is colder and colder still on the mountains.
    const double relief = SmoothStep(0.4, 0.75, Fractal(lon * 0.9, lat * 0.9, 1));
    // Sea about 18 at 34 degrees north, 1.2 cooler per degree northward, with ±0.75 of noise;
    // ground 4 at 34 degrees, 1.6 cooler per degree and up to 12 colder where the relief is high.
    // At 40 degrees north that is about 10.8 for the sea and -5.6 for flat ground.
    const double sea = 18.0 - 1.2 * (lat - 34.0) + 1.5 * (Fractal(lon * 0.8, lat * 0.8, 2) - 0.5);
    const double ground = 4.0 - 1.6 * (lat - 34.0) - 12.0 * relief;
    // land (0..1) blends the two: a half-land value lies midway between sea and ground.
    const double surface = sea + (ground - sea) * land;

    // Cold air from the north-west: cloud streets along the wind over the sea, growing with the distance from
    // the mainland coast, stopped by the mountains of Japan; the Pacific side stays clear.
    const double x = lon * 0.77, y = lat;
    // Longitude shrunk by 0.77 and the axes turned by 45 degrees, so `along` runs north-west to
    // south-east; the street noise below varies six times faster across than along, which
    // stretches the streets along the wind.
    const double along = (x - y) * 0.7071067811865476, across = (x + y) * 0.7071067811865476;
    // mainland is positive inside the mainland outline, so -mainland is the distance out to sea in
    // degrees: no streets inland or within 0.3 of the coast, full strength from 2.5 out.
    const double fetch = SmoothStep(0.3, 2.5, -mainland);
    // Zero on the line through 130 E, 33.5 N rising 0.68 degrees of latitude per degree east;
    // points 0.8 degrees of latitude or more below it get no streets, points 0.3 or more above it
    // the full amount.
    const double lee = SmoothStep(-0.8, 0.3, lat - 33.5 - 0.68 * (lon - 130.0));
    const double streets = SmoothStep(0.5, 0.7, Fractal(along * 0.5, across * 3.0, 3)) * fetch * lee * offshore;
    // A frontal band far out over the Pacific.
    const double band = (lat - 33.0) - 0.8 * (lon - 146.0);
    const double front = std::exp(-band * band / 4.0) * SmoothStep(0.35, 0.6, Fractal(lon * 1.2, lat * 1.2, 4));
    // Streets give at most 0.8 cover, the front up to full cover, and the larger of the two
    // applies.
    const double cover = std::min(1.0, std::max(streets * 0.8, front));
    // Cloud tops from -14 for thin cloud down to -44 where the front is full and the noise at its
    // top; the result moves from the surface toward that top by the cover.
    const double top = -14.0 - 22.0 * front - 8.0 * Fractal(lon * 3.0, lat * 3.0, 5);
    return surface + (top - surface) * cover;
}

}  // namespace

double SyntheticSceneTemperature(double lonDeg, double latDeg)
{
    // Non-finite positions give 0; latitude is held within 89 degrees of the equator so the cosine
    // scaling in SignedDistance stays above 0.
    if (!std::isfinite(lonDeg) || !std::isfinite(latDeg)) return 0.0;
    const double lat = std::clamp(latDeg, -89.0, 89.0);
    // The mainland's own distance is kept apart from the land value, since the streets' fetch is
    // measured from the mainland coast alone.
    const double mainland = SignedDistance(kOutlines[0], lonDeg, lat);
    double land = LandFromDistance(mainland);
    for (std::size_t i = 1; i < std::size(kOutlines); ++i)
        land = std::max(land, LandFromDistance(SignedDistance(kOutlines[i], lonDeg, lat)));
    return SceneTemperature(lonDeg, lat, land, mainland);
}

double SyntheticSceneTemperature(double lonDeg, double latDeg, const CCoastLandMask& land, double landFraction)
{
    if (!std::isfinite(lonDeg) || !std::isfinite(latDeg)) return 0.0;
    const double lat = std::clamp(latDeg, -89.0, 89.0);
    // Land comes from the caller, clamped to 0..1; the outlines here only give the mainland
    // distance for the fetch.
    const double f = std::clamp(landFraction, 0.0, 1.0);
    // Over the sea the streets clear within about 8 km of any shore, so that the coast shows: full cover from
    // 8 km out, half from 4 km, none nearer.
    double offshore = 1.0;
    if (f < 1.0) {
        // Degrees per kilometre: 1/111.2 of a degree of latitude, and for longitude that divided
        // by cos(lat), the cosine floored at 0.1 so the step stays bounded near the poles.
        const double kmLat = 1.0 / 111.2, kmLon = kmLat / std::max(0.1, std::cos(lat * 0.017453292519943295));
        // Eight probes 45 degrees apart at 4 and at 8 km: land at any 4 km probe clears the
        // streets (0), land only at 8 km halves them (0.5).
        for (double km : {4.0, 8.0})
            for (int k = 0; k < 8; ++k) {
                const double a = k * 0.7853981633974483;
                if (land.IsLand(lonDeg + km * kmLon * std::cos(a), lat + km * kmLat * std::sin(a)))
                    offshore = std::min(offshore, km == 4.0 ? 0.0 : 0.5);
            }
        // A partly land value raises the factor toward 1 by its land fraction: f = 0.5 with a
        // shore within 4 km gives 0.5. Pure land (f = 1) skips the probes and keeps 1.
        offshore = f + (1.0 - f) * offshore;
    }
    return SceneTemperature(lonDeg, lat, f, SignedDistance(kOutlines[0], lonDeg, lat), offshore);
}

double* SyntheticScenePosition(CBaseGeoCoord& geo, double out[2], int x, int y)
{
    // Null when the converter gives no position or a non-finite one, so callers treat both as an
    // unlocated pixel.
    double* p = geo.PixelToGeo(out, static_cast<double>(x), static_cast<double>(y));
    return p && std::isfinite(out[0]) && std::isfinite(out[1]) ? p : nullptr;
}

namespace {

// The share of land in pixel (x, y), kept on the side of its centre; `locate` (x, y, out) gives the scene
// positions of pixels, false for one without.
template <class Locate>
double LandShare(int x, int y, int width, int height, Locate&& locate, const CCoastLandMask& land)
{
    // An unlocated centre counts as no land at all.
    double centre[2], a[2], b[2];
    if (!locate(x, y, centre)) return 0.0;
    // The pixel's extent from its neighbours' positions (one-sided at the image's edges).
    auto axis = [&](int dx, int dy, double out[2]) {
        // A neighbour counts only inside the image and when it can be located; the step is the
        // difference over two pixels when both exist, one when one does, 0 when neither does.
        // std::remainder folds longitude across the date line: -179.9 ahead and 179.9 behind give
        // 0.2, so 0.1 per pixel.
        const bool forward = x + dx < width && y + dy < height && locate(x + dx, y + dy, a);
        const bool backward = x - dx >= 0 && y - dy >= 0 && locate(x - dx, y - dy, b);
        // A missing neighbour is replaced by the centre, so a - b becomes the one-sided difference
        // over the span counted below.
        if (!forward) a[0] = centre[0], a[1] = centre[1];
        if (!backward) b[0] = centre[0], b[1] = centre[1];
        const double span = (forward ? 1.0 : 0.0) + (backward ? 1.0 : 0.0);
        const double dlon = std::remainder(a[0] - b[0], 360.0);
        out[0] = span > 0 ? dlon / span : 0.0;
        out[1] = span > 0 ? (a[1] - b[1]) / span : 0.0;
    };
    double ex[2], ey[2];
    axis(1, 0, ex);
    axis(0, 1, ey);
    // Five by five points spread evenly over the pixel, its centre among them.
    int count = 0;
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            // Offsets -0.4..0.4 of a pixel step along each axis in steps of 0.2, so the 25 points
            // tile the pixel evenly and i = j = 2 is the centre.
            const double u = (i - 2) * 0.2, v = (j - 2) * 0.2;
            count += land.IsLand(centre[0] + u * ex[0] + v * ey[0], centre[1] + u * ex[1] + v * ey[1]);
        }
    const double share = count / 25.0;
    // The share is moved to agree with the centre: a land centre gives at least 0.5, a sea centre
    // at most 0.49, so share >= 0.5 exactly when the centre is land. A land centre with 3 of 25
    // points on land gives 0.5; a sea centre with 20 gives 0.49.
    return land.IsLand(centre[0], centre[1]) ? std::max(share, 0.5) : std::min(share, 0.49);
}

}  // namespace

// Locates the pixel and its neighbours afresh through geo on each call; MakeSceneSamples uses
// positions it located once instead.
double SyntheticSceneLandFraction(CBaseGeoCoord& geo, int x, int y, int width, int height, const CCoastLandMask& land)
{
    return LandShare(
        x, y, width, height,
        [&](int u, int v, double out[2]) { return SyntheticScenePosition(geo, out, u, v) != nullptr; }, land);
}

// Reads at most four non-blank lines, cutting trailing CR, spaces and tabs. A first line not
// starting "1 " is a title, less a leading "0 ". The element lines must be 69 columns, start "1 "
// and "2 ", pass their checksums and agree on the catalogue number. out, name and catalogueNumber
// are written only on success; error gets the first failing check's message.
bool ParseTwoLineElements(const std::string& text, STATION_ORBITAL_ELEMENTS& out, std::string* name,
                          int* catalogueNumber, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l) && lines.size() < 4;) {
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    std::size_t first = 0;
    std::string title;
    if (!lines.empty() && !(lines[0].size() >= 2 && lines[0][0] == '1' && lines[0][1] == ' ')) {
        title = Trim(lines[0].substr(lines[0].rfind("0 ", 0) == 0 ? 2 : 0));
        first = 1;
    }
    if (lines.size() < first + 2) return fail("a two-line element set needs lines 1 and 2");
    const std::string& l1 = lines[first];
    const std::string& l2 = lines[first + 1];
    if (l1.size() < 69 || l1.rfind("1 ", 0) != 0)
        return fail("line 1 of the element set is not 69 columns from \"1 \"");
    if (l2.size() < 69 || l2.rfind("2 ", 0) != 0)
        return fail("line 2 of the element set is not 69 columns from \"2 \"");
    if (!ChecksumMatches(l1)) return fail("line 1 of the element set fails its checksum");
    if (!ChecksumMatches(l2)) return fail("line 2 of the element set fails its checksum");
    double cat1 = 0, cat2 = 0, yy = 0, day = 0, setNumber = 0, incl = 0, raan = 0, eccentricity = 0, argp = 0, ma = 0,
           revs = 0, bstar = 0;
    if (!Column(l1, 3, 7, cat1) || !Column(l2, 3, 7, cat2) || cat1 != cat2)
        return fail("the catalogue numbers of the two lines are missing or differ");
    // The epoch is a two-digit year in columns 19..20 and a fractional day of the year in 21..32,
    // from 1 up to but not including 367.
    if (!Column(l1, 19, 20, yy) || !Column(l1, 21, 32, day) || yy < 0 || yy > 99 || day < 1.0 || day >= 367.0)
        return fail("bad epoch in line 1");
    if (!ExponentColumn(l1, 54, bstar)) return fail("bad drag term in line 1");
    // A missing or unreadable element set number becomes 0.
    if (!Column(l1, 65, 68, setNumber)) setNumber = 0;
    // The eccentricity field, columns 27..33, has an assumed leading decimal point and must be
    // digits only: "0006703" reads as 0.0006703.
    const std::string ecc = "0." + l2.substr(26, 7);
    if (ecc.find_first_not_of("0123456789", 2) != std::string::npos || !Column(ecc, 1, 9, eccentricity))
        return fail("bad eccentricity in line 2");
    if (!Column(l2, 9, 16, incl) || !Column(l2, 18, 25, raan) || !Column(l2, 35, 42, argp) || !Column(l2, 44, 51, ma) ||
        !Column(l2, 53, 63, revs))
        return fail("bad angle or mean motion in line 2");
    // Inclination 0..180 degrees, the other angles from 0 up to but not including 360.
    if (incl < 0 || incl > 180 || raan < 0 || raan >= 360 || argp < 0 || argp >= 360 || ma < 0 || ma >= 360)
        return fail("an angle of line 2 is out of range");
    // Mean motion in revolutions per day must be above 0 and at most 20.
    if (!(revs > 0.0) || revs > 20.0) return fail("the mean motion is not that of a low orbit");
    constexpr double deg = 0.017453292519943295;
    STATION_ORBITAL_ELEMENTS e;
    e.first = static_cast<std::int32_t>(cat1);
    e.second = static_cast<std::uint16_t>(setNumber);
    // Two-digit years 57..99 are taken as 1900 + yy and 0..56 as 2000 + yy.
    e.epochYear = static_cast<std::uint16_t>(yy < 57 ? 2000 + yy : 1900 + yy);
    e.epochDay = day;
    // Revolutions per day to radians per minute: times 2π, divided by the 1440 minutes of a day;
    // 14 revolutions a day give about 0.0611.
    e.meanMotion = revs * 6.283185307179586 / 1440.0;
    e.bstar = bstar;
    e.inclination = incl * deg;
    e.raan = raan * deg;
    e.eccentricity = eccentricity;
    e.argPerigee = argp * deg;
    e.meanAnomaly = ma * deg;
    out = e;
    if (name) *name = title;
    if (catalogueNumber) *catalogueNumber = static_cast<int>(cat1);
    return true;
}

// Finds the pass of the spec's orbit closest to the place on the given 0-based day and moves the
// spec's start so the closest approach falls mid-swath. Only the time fields and the ascending
// flag and word of spec change; direction goes to FindClosestPass unchanged.
bool ChooseStationPass(STATION_FILE_SPEC& spec, int year, int dayOfYear0, double lonDeg, double latDeg, int direction,
                       std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    if (!std::isfinite(lonDeg) || !std::isfinite(latDeg) || latDeg < -90 || latDeg > 90)
        return fail("the place must be a longitude and a latitude in degrees");
    // Days are 0-based here: 0..YearLength(year) - 1.
    if (year < 1957 || year > 2200 || dayOfYear0 < 0 || dayOfYear0 >= YearLength(year))
        return fail("the day is outside the calendar the orbit model counts");
    // The probe is forced to the swath kind so the elements are read back through a one-channel
    // header, in the form ReadOrbitalElements gives for a file.
    STATION_FILE_SPEC probe = spec;
    probe.kind = DATA_KIND_SWATH;
    const std::vector<std::uint8_t> header = BuildStationHeader(probe);
    const ORBITAL_ELEMENTS elements = ReadOrbitalElements(ONE_CHANNEL_HEADER(header.data()));
    int passYear = 0, ascending = 0;
    double passDay = 0.0;
    if (!FindClosestPass(elements, year, static_cast<double>(dayOfYear0), 1.0, lonDeg, latDeg, direction, passYear,
                         passDay, ascending))
        return fail("no pass found: the orbital elements cannot propagate or no pass goes that way that day");
    // The closest approach falls on the middle line; lines come 6 a second.
    double start = passDay - static_cast<double>(spec.height) / 12.0 / 86400.0;
    // A start before the year's first day borrows whole previous years: -0.25 with a 365-day year
    // before it becomes day 364.75 of that year.
    while (start < 0.0) {
        --passYear;
        start += YearLength(passYear);
    }
    // Rounding to milliseconds can reach a full day when start is just below a whole day; that
    // carries into the next day and, past the year's last day, into the next year.
    long long ms = std::llround((start - std::floor(start)) * 86400000.0);
    int day = static_cast<int>(std::floor(start));
    if (ms >= 86400000LL) {
        ms -= 86400000LL;
        if (++day >= YearLength(passYear)) {
            day = 0;
            ++passYear;
        }
    }
    spec.year = passYear;
    // dayOfYear is stored 1-based.
    spec.dayOfYear = day + 1;
    spec.dayTimeMs = static_cast<std::uint32_t>(ms);
    spec.ascending = ascending == 1;
    // 0xFFFF makes BuildStationHeader write the ascending word from the ascending flag.
    spec.ascendingWord = 0xFFFF;
    return true;
}

// Returns an empty string when the spec can be written, otherwise the message of the first rule it
// breaks. The breakage-specific checks run before the check that breakage is a known value. A
// scene with no explicit samples and a non-empty image also needs a converter MakeStationGeoCoord
// can build.
std::string CheckStationFileSpec(const STATION_FILE_SPEC& s)
{
    if (s.kind != DATA_KIND_SWATH && s.kind != DATA_KIND_PROJECTION && s.kind != DATA_KIND_OLD_PROJECTION)
        return "kind must be 2 (swath), 3 (projection) or 4 (old projection)";
    if (s.width < 0 || s.width > 65535 || s.height < 0 || s.height > 65535) return "width and height must be 0..65535";
    if (IsOneChannel(s.kind) && (s.maxPixelValue < 0 || s.maxPixelValue > 32767))
        return "maxPixelValue must be 0..32767";
    // The broken pixel is written as maxPixelValue + 1, which must still fit a signed 16-bit
    // sample.
    if (s.breakage == BREAK_PIXEL_ABOVE_MAX && IsOneChannel(s.kind) && s.maxPixelValue >= 32767)
        return "a pixel above maxPixelValue needs maxPixelValue below 32767";
    if (s.breakage == BREAK_PIXEL_ABOVE_MAX && (s.width == 0 || s.height == 0))
        return "a pixel above maxPixelValue needs at least one pixel";
    if (s.breakage == BREAK_SHORT_DATA && (s.width == 0 || s.height == 0)) return "short data needs at least one pixel";
    if (s.breakage < BREAK_NONE || s.breakage > BREAK_UNKNOWN_PROJECTION) return "unknown breakage";
    // Explicit samples, if any, must be exactly one per pixel.
    if (!s.samples.empty() &&
        s.samples.size() != static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height))
        return "the number of samples must be width x height";
    if (s.year < 0 || s.year > 65535 || s.dayOfYear < 0 || s.dayOfYear > 65535) return "year or day out of range";
    if (s.pattern == PATTERN_SCENE && s.samples.empty()) {
        if (!(s.slope != 0.0) || !std::isfinite(s.slope) || !std::isfinite(s.offset))
            return "the scene pattern needs a finite, non-zero slope and a finite offset";
        if (s.width > 0 && s.height > 0 && !MakeStationGeoCoord(s))
            return "the scene pattern needs a file whose pixels can be located (orbital elements or grid bounds)";
    }
    return {};
}

// Builds the converter of the spec's kind from the spec's header, or null when the header gives no
// usable one.
std::unique_ptr<CBaseGeoCoord> MakeStationGeoCoord(const STATION_FILE_SPEC& s)
{
    // The converters keep views of the header bytes: they live with the converter.
    struct Swath : COneChannelGeoCoord {
        // The base is built from h's buffer before `bytes` is initialised; moving h into `bytes`
        // keeps that same buffer, so the header view stays valid as long as the converter lives.
        explicit Swath(std::vector<std::uint8_t> h)
            : COneChannelGeoCoord(ONE_CHANNEL_HEADER(h.data())), bytes(std::move(h))
        {}
        std::vector<std::uint8_t> bytes;
    };
    struct Proj : CProjGeoCoord {
        explicit Proj(std::vector<std::uint8_t> h) : CProjGeoCoord(ONE_CHANNEL_HEADER(h.data())), bytes(std::move(h)) {}
        std::vector<std::uint8_t> bytes;
    };
    struct OldProj : COldProjGeoCoord {
        explicit OldProj(std::vector<std::uint8_t> h) : COldProjGeoCoord(OLD_PROJ_HEADER(h.data())), bytes(std::move(h))
        {}
        std::vector<std::uint8_t> bytes;
    };
    // The header comes from a copy with no breakage and no samples, so a spec meant for a broken
    // file still locates its pixels by its intended geometry.
    STATION_FILE_SPEC clean = s;
    clean.breakage = BREAK_NONE;
    clean.samples.clear();
    std::vector<std::uint8_t> header = BuildStationHeader(clean);
    if (s.kind == DATA_KIND_SWATH) {
        auto geo = std::make_unique<Swath>(std::move(header));
        // An unusable converter is dropped and the function falls through to null.
        if (geo->IsUsable()) return geo;
    } else if (s.kind == DATA_KIND_PROJECTION) {
        auto geo = std::make_unique<Proj>(std::move(header));
        if (geo->IsUsable()) return geo;
    } else if (s.kind == DATA_KIND_OLD_PROJECTION) {
        auto geo = std::make_unique<OldProj>(std::move(header));
        if (geo->IsUsable()) return geo;
    }
    return nullptr;
}

// The latitude step, in seconds, that spreads the Mercator ordinate span between the bounds evenly
// over the rows, the ordinate counted as radians of latitude; rows <= 0 gives 0. Near the equator
// the ordinate is close to the latitude, so 1 degree over 3600 rows gives about 1 second.
double MercatorLatStepSeconds(double latSouth, double latExtent, int rows)
{
    constexpr double deg = 0.017453292519943295;
    if (rows <= 0) return 0.0;
    const double span = MercatorOrdinate((latSouth + latExtent) * deg) - MercatorOrdinate(latSouth * deg);
    return span / deg * 3600.0 / rows;
}

namespace {

// Whether pixel (x, y) shows land, from the shares of land of it and of its four neighbours (each share on the
// side of its pixel's centre): the side of its centre, except that land no neighbour shows (an islet) shows in
// the pixel holding the most of it, and water no neighbour shows (a pond) in the pixel holding the most of it,
// so that features smaller than a pixel are seen where the coast overlay draws them.
template <class Share>
bool ShowsLand(int x, int y, int width, int height, Share&& share)
{
    // Shares of exactly 0 or 1 keep the centre's side. Otherwise the pixel flips only if every
    // neighbour in the image is on its side and holds no more of the other side's feature; equal
    // shares do not stop it, so tied pixels both flip. A sea pixel of 0.3 among sea neighbours 0,
    // 0.1, 0, 0.2 shows land; a neighbour of 0.4 would keep it sea.
    const double centre = share(x, y);
    const bool landCentre = centre >= 0.5;
    if (centre <= 0.0 || centre >= 1.0) return landCentre;
    const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
    for (int k = 0; k < 4; ++k) {
        const int u = x + dx[k], v = y + dy[k];
        if (u < 0 || v < 0 || u >= width || v >= height) continue;
        const double n = share(u, v);
        // A neighbour on the other side, or holding more of the feature, keeps this pixel as its centre is.
        if ((n >= 0.5) != landCentre || (landCentre ? n < centre : n > centre)) return landCentre;
    }
    return !landCentre;
}

// Every sample starts as the mask value (0 for old projection files) clamped to 16 bits. It stays
// so where no converter exists, the slope is 0, the pixel cannot be located or its raw value is
// not finite.
std::vector<std::int16_t> MakeSceneSamples(const STATION_FILE_SPEC& s)
{
    const std::size_t w = static_cast<std::size_t>(std::max(s.width, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(s.height, 0));
    const int mask = IsOneChannel(s.kind) ? s.maskValue : 0;
    std::vector<std::int16_t> out(w * h, static_cast<std::int16_t>(std::clamp(mask, -32768, 32767)));
    std::unique_ptr<CBaseGeoCoord> geo = out.empty() ? nullptr : MakeStationGeoCoord(s);
    if (!geo || !(s.slope != 0.0)) return out;
    const double top = static_cast<double>(MaxValueOf(s));
    // Ascending swaths are shown turned by 180 degrees and projections with their southern file row at the
    // bottom: locate each file sample where the reader will show it.
    const bool turned = s.kind == DATA_KIND_SWATH && s.ascending;
    const bool flipped = s.kind != DATA_KIND_SWATH;
    const int iw = static_cast<int>(w), ih = static_cast<int>(h);
    // With a coast database, land comes from its mask over the scene's bounds and each pixel is
    // made wholly land or sea; without one, from the outlines' soft land fraction.
    const std::unique_ptr<CCoastLandMask> land = s.coast ? SyntheticSceneLand(*s.coast, *geo, iw, ih) : nullptr;
    // Shares of land by image pixel, for the pixels to show land or sea, from the pixels' positions located once.
    std::vector<double> shares;
    if (land) {
        // Each pixel is located once here, since ShowsLand reads up to five shares and each
        // LandShare locates up to five pixels.
        std::vector<std::array<double, 2>> positions(w * h);
        std::vector<std::uint8_t> located(w * h);
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
                located[i] = SyntheticScenePosition(*geo, positions[i].data(), x, y) != nullptr;
            }
        auto locate = [&](int u, int v, double out[2]) {
            const std::size_t i = static_cast<std::size_t>(v) * w + static_cast<std::size_t>(u);
            out[0] = positions[i][0];
            out[1] = positions[i][1];
            return located[i] != 0;
        };
        shares.resize(w * h);
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x)
                shares[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] =
                    LandShare(x, y, iw, ih, locate, *land);
    }
    for (std::size_t r = 0; r < h; ++r) {
        // The converter's pixel for file sample (r, c): ascending swaths reverse rows and columns,
        // projections rows only, descending swaths neither.
        const int y = static_cast<int>((turned || flipped) ? h - 1 - r : r);
        for (std::size_t c = 0; c < w; ++c) {
            const int x = static_cast<int>(turned ? w - 1 - c : c);
            double pos[2];
            // With a land mask the position must also be finite; without one only a null from the
            // converter skips the pixel.
            if (!(land ? SyntheticScenePosition(*geo, pos, x, y) : geo->PixelToGeo(pos, x, y))) continue;
            double t;
            if (land) {
                const bool shown = ShowsLand(x, y, iw, ih, [&](int u, int v) {
                    return shares[static_cast<std::size_t>(v) * w + static_cast<std::size_t>(u)];
                });
                // The land fraction passed is 0 or 1 from ShowsLand, so each pixel is wholly land
                // or sea.
                t = SyntheticSceneTemperature(pos[0], pos[1], *land, shown ? 1.0 : 0.0);
            } else {
                t = SyntheticSceneTemperature(pos[0], pos[1]);
            }
            // Inverts the calibration temperature = offset + slope · raw: slope 0.1 and offset -50
            // turn 10.3 into raw 603. The raw value is clamped to 0..MaxValueOf and rounded half
            // away from zero.
            const double raw = (t - s.offset) / s.slope;
            if (!std::isfinite(raw)) continue;
            out[r * w + c] = static_cast<std::int16_t>(std::lround(std::clamp(raw, 0.0, top)));
        }
    }
    return out;
}

}  // namespace

// Computes shares on demand: each of up to five shares locates up to five pixels through geo.
bool SyntheticSceneShowsLand(CBaseGeoCoord& geo, int x, int y, int width, int height, const CCoastLandMask& land)
{
    return ShowsLand(x, y, width, height,
                     [&](int u, int v) { return SyntheticSceneLandFraction(geo, u, v, width, height, land); });
}

// Builds a land mask over the located pixels' bounds plus 0.1 degrees on every side, or null when
// no pixel can be located.
std::unique_ptr<CCoastLandMask> SyntheticSceneLand(const CCoastDatabase& coast, CBaseGeoCoord& geo, int width,
                                                   int height)
{
    // The pixels' bounds in 0..360 and in -180..180: the narrower keeps a scene across Greenwich or across the
    // 180 degree meridian together.
    double bounds[2][4] = {{1e30, -1e30, 1e30, -1e30}, {1e30, -1e30, 1e30, -1e30}};  // west, east, south, north
    bool any = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double pos[2];
            if (!SyntheticScenePosition(geo, pos, x, y)) continue;
            any = true;
            // Longitude folded into 0..360 and, for the second set, into -180..180: a scene from
            // 170 to 190 east spans 20 degrees in the first and nearly 360 in the second; one from
            // -5 to 5 spans 350 in the first and 10 in the second.
            const double east = pos[0] - 360.0 * std::floor(pos[0] / 360.0);
            const double either[2] = {east, east >= 180.0 ? east - 360.0 : east};
            for (int k = 0; k < 2; ++k) {
                bounds[k][0] = std::min(bounds[k][0], either[k]);
                bounds[k][1] = std::max(bounds[k][1], either[k]);
                bounds[k][2] = std::min(bounds[k][2], pos[1]);
                bounds[k][3] = std::max(bounds[k][3], pos[1]);
            }
        }
    if (!any) return nullptr;
    // The narrower longitude span is kept, the 0..360 one on a tie.
    const double* b = bounds[0][1] - bounds[0][0] <= bounds[1][1] - bounds[1][0] ? bounds[0] : bounds[1];
    constexpr double kMargin = 0.1;
    return std::make_unique<CCoastLandMask>(coast, b[0] - kMargin, b[1] + kMargin, b[2] - kMargin, b[3] + kMargin);
}

// Explicit samples are returned as given and the scene pattern is computed; otherwise the pattern
// fills row by row. Ramps wrap at MaxValueOf + 1, e.g. column 300 of a one-byte file reads 300 mod
// 256 = 44, and every value is clamped to 16 bits.
std::vector<std::int16_t> MakeStationSamples(const STATION_FILE_SPEC& s)
{
    if (!s.samples.empty()) return s.samples;
    if (s.pattern == PATTERN_SCENE) return MakeSceneSamples(s);
    const std::size_t w = static_cast<std::size_t>(std::max(s.width, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(s.height, 0));
    const long long period = static_cast<long long>(MaxValueOf(s)) + 1;
    std::vector<std::int16_t> out(w * h);
    const int mask = IsOneChannel(s.kind) ? s.maskValue : 0;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            const std::size_t i = r * w + c;
            long long v = 0;
            switch (s.pattern) {
            case PATTERN_CONSTANT: v = s.value; break;
            case PATTERN_COLUMNS: v = static_cast<long long>(c) % period; break;
            case PATTERN_ROWS: v = static_cast<long long>(r) % period; break;
            // value where row + column is even, the mask value elsewhere.
            case PATTERN_CHECKER: v = ((r + c) % 2 == 0) ? s.value : mask; break;
            case PATTERN_MASK: v = mask; break;
            // Any other pattern is the running pixel index, wrapping the same way.
            default: v = static_cast<long long>(i) % period; break;
            }
            out[i] = static_cast<std::int16_t>(std::clamp<long long>(v, -32768, 32767));
        }
    return out;
}

// The header is DATA_FILE_HEADER_SIZE zeroed bytes with the fields of the kind's layout written at
// their offsets. Several breakages replace one field's value: signature, data type, maximum, month
// or projection type.
std::vector<std::uint8_t> BuildStationHeader(const STATION_FILE_SPEC& s)
{
    std::vector<std::uint8_t> hdr(DATA_FILE_HEADER_SIZE, 0);
    std::uint8_t* p = hdr.data();
    if (IsOneChannel(s.kind)) {
        using namespace onechannel;
        p[kSignature] = s.breakage == BREAK_BAD_SIGNATURE ? 0xFE : 0xFF;
        // The satellite name is cut or padded with spaces to exactly kSatelliteNameSize bytes,
        // with no terminator.
        std::string name = s.satelliteName.substr(0, kSatelliteNameSize);
        name.resize(kSatelliteNameSize, ' ');
        std::memcpy(p + kSatelliteName, name.data(), kSatelliteNameSize);
        PutI32(p, kSatelliteId, s.satelliteId);
        PutU16(p, kYear, static_cast<std::uint16_t>(s.year));
        PutU16(p, kDayOfYear, static_cast<std::uint16_t>(s.dayOfYear));
        PutU32(p, kDayTimeMs, s.dayTimeMs);
        p[kFormat] = static_cast<std::uint8_t>(s.kind);
        p[kDataType] = static_cast<std::uint8_t>(s.breakage == BREAK_BAD_DATA_TYPE ? 2 : s.dataType);
        // Flag bits: 1 calibrated, 2 atmosphere correction, 4 cloud filtering, 8 land mask.
        p[kProcessingFlags] = static_cast<std::uint8_t>((s.calibrated ? 1 : 0) | (s.atmosphereCorrection ? 2 : 0) |
                                                        (s.cloudFiltering ? 4 : 0) | (s.landMask ? 8 : 0));
        PutU16(p, kChannel, static_cast<std::uint16_t>(s.channel));
        const std::int16_t maxValue =
            static_cast<std::int16_t>(s.breakage == BREAK_NEGATIVE_MAX ? -1 : s.maxPixelValue);
        if (s.kind == DATA_KIND_SWATH) {
            PutU16(p, kSwathLines, static_cast<std::uint16_t>(s.height));
            PutU16(p, kSwathPixelsPerLine, static_cast<std::uint16_t>(s.width));
            // An ascendingWord other than 0xFFFF is written as given; 0xFFFF writes 1 or 0 from
            // ascending.
            PutU16(p, kSwathAscending, s.ascendingWord != 0xFFFF ? s.ascendingWord : (s.ascending ? 1 : 0));
            PutI16(p, kSwathMaxPixelValue, maxValue);
            PutF64(p, kSwathSlope, s.slope);
            PutF64(p, kSwathOffset, s.offset);
        } else {
            PutI16(p, kProjMaxPixelValue, maxValue);
            PutU16(p, kProjProjection, static_cast<std::uint16_t>(s.projection));
            PutU16(p, kProjRows, static_cast<std::uint16_t>(s.height));
            PutU16(p, kProjColumns, static_cast<std::uint16_t>(s.width));
            PutF32(p, kProjLatSouth, static_cast<float>(s.latSouth));
            PutF32(p, kProjLonWest, static_cast<float>(s.lonWest));
            PutF32(p, kProjLatExtent, static_cast<float>(s.latExtent));
            PutF32(p, kProjLonExtent, static_cast<float>(s.lonExtent));
            double latStep = s.latStep, lonStep = s.lonStep;
            // A step of 0 is derived as arc-seconds per row or column: a 10 degree extent over 600
            // rows gives 60.
            if (latStep == 0.0 && s.height > 0) latStep = s.latExtent * 3600.0 / s.height;
            if (lonStep == 0.0 && s.width > 0) lonStep = s.lonExtent * 3600.0 / s.width;
            PutF32(p, kProjLatStep, static_cast<float>(latStep));
            PutF32(p, kProjLonStep, static_cast<float>(lonStep));
            PutF64(p, kProjSlope, s.slope);
            PutF64(p, kProjOffset, s.offset);
        }
        const STATION_ORBITAL_ELEMENTS& o = s.orbit;
        PutI32(p, kOrbFirst, o.first);
        PutU16(p, kOrbSecond, o.second);
        PutU16(p, kOrbEpochYear, o.epochYear);
        PutF64(p, kOrbEpochDay, o.epochDay);
        PutF64(p, kOrbMeanMotion, o.meanMotion);
        PutF64(p, kOrbBstar, o.bstar);
        PutF64(p, kOrbInclination, o.inclination);
        PutF64(p, kOrbRaan, o.raan);
        PutF64(p, kOrbEccentricity, o.eccentricity);
        PutF64(p, kOrbArgPerigee, o.argPerigee);
        PutF64(p, kOrbMeanAnomaly, o.meanAnomaly);
        PutText(p, kDataTypeText, kDataTypeTextSize, s.dataTypeText);
        PutText(p, kUnitsText, kUnitsTextSize, s.unitsText);
        PutU16(p, kCorrectionKind, static_cast<std::uint16_t>(s.correctionKind));
        PutI16(p, kClockOffsetB, static_cast<std::int16_t>(s.clockOffsetB));
        PutI16(p, kClockOffsetA, static_cast<std::int16_t>(s.clockOffsetA));
        PutF64(p, kAttitudeRoll, s.attitudeRoll);
        PutF64(p, kAttitudePitch, s.attitudePitch);
        PutF64(p, kAttitudeYaw, s.attitudeYaw);
    } else {
        using namespace oldproj;
        int month = 0, day = 0;
        // The day of year and the month and day it yields are 0-based here and written 1-based.
        DayOfYearToMonthDay(s.year, s.dayOfYear - 1, month, day);
        p[kDay] = static_cast<std::uint8_t>(day + 1);
        p[kMonth] = static_cast<std::uint8_t>(s.breakage == BREAK_BAD_DATE ? 13 : month + 1);
        p[kYear] = static_cast<std::uint8_t>(s.year % 100);
        // The satellite number keeps its low six bits and is shifted up one, leaving bit 0 clear.
        p[kSatellite] = static_cast<std::uint8_t>((s.oldSatelliteNumber & 0x3F) << 1);
        // Time of day from milliseconds: 45296000 ms gives 12 h, 34 min and 56 s.
        p[kHour] = static_cast<std::uint8_t>(s.dayTimeMs / 3600000u);
        p[kMinute] = static_cast<std::uint8_t>(s.dayTimeMs / 60000u % 60u);
        p[kSecond] = static_cast<std::uint8_t>(s.dayTimeMs / 1000u % 60u);
        p[kSatelliteFamily] = static_cast<std::uint8_t>(s.oldSatelliteFamily);
        PutF32(p, kOffset, static_cast<float>(s.offset));
        PutF32(p, kSlope, static_cast<float>(s.slope));
        p[kChannel] = static_cast<std::uint8_t>(s.channel);
        p[kCalibrationKind] = static_cast<std::uint8_t>(s.calibrationKind);
        p[kTypeOfFile] = static_cast<std::uint8_t>(s.breakage == BREAK_UNKNOWN_PROJECTION ? 5 : s.typeOfFile);
        PutU16(p, kWidth, static_cast<std::uint16_t>(s.width));
        PutU16(p, kHeight, static_cast<std::uint16_t>(s.height));
        double pixelSize = s.pixelSize;
        // A pixel size of 0 becomes the longitude extent per column.
        if (pixelSize == 0.0 && s.width > 0) pixelSize = s.lonExtent / s.width;
        PutF32(p, kPixelSize, static_cast<float>(pixelSize));
        PutF32(p, kLatMin, static_cast<float>(s.latSouth));
        PutF32(p, kLatMax, static_cast<float>(s.latSouth + s.latExtent));
        PutF32(p, kLonMin, static_cast<float>(s.lonWest));
        PutF32(p, kLonMax, static_cast<float>(s.lonWest + s.lonExtent));
    }
    return hdr;
}

// A short-header breakage returns the header one byte short with no data. Otherwise samples follow
// the header row by row: two bytes each, low byte first, for one-channel kinds; one byte clamped
// to 0..255 for old projection files.
std::vector<std::uint8_t> BuildStationFile(const STATION_FILE_SPEC& s)
{
    std::vector<std::uint8_t> file = BuildStationHeader(s);
    if (s.breakage == BREAK_SHORT_HEADER) {
        file.resize(DATA_FILE_HEADER_SIZE - 1);
        return file;
    }
    std::vector<std::int16_t> samples = MakeStationSamples(s);
    const bool oneChannel = IsOneChannel(s.kind);
    // The last sample of the first row is set to MaxValueOf + 1, capped at 32767.
    if (s.breakage == BREAK_PIXEL_ABOVE_MAX && !samples.empty() && s.width > 0) {
        const int above = MaxValueOf(s) + 1;
        samples[static_cast<std::size_t>(s.width) - 1] = static_cast<std::int16_t>(std::min(above, 32767));
    }
    const std::size_t bps = oneChannel ? 2 : 1;
    file.reserve(file.size() + samples.size() * bps);
    for (std::int16_t v : samples) {
        if (oneChannel) {
            file.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF));
            file.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
        } else {
            file.push_back(static_cast<std::uint8_t>(std::clamp<int>(v, 0, 255)));
        }
    }
    // Short data drops half a row of bytes from the end, at least one: a 100-pixel row of a
    // one-channel file loses 100 bytes.
    if (s.breakage == BREAK_SHORT_DATA && !samples.empty()) {
        const std::size_t rowBytes = static_cast<std::size_t>(s.width) * bps;
        file.resize(file.size() - std::max<std::size_t>(1, rowBytes / 2));
    }
    return file;
}

// Writes the built file in binary. errno is saved right after fwrite because fclose may change it;
// the file is closed even when writing failed, and a write error is reported before a close error.
bool WriteStationFile(const std::string& path, const STATION_FILE_SPEC& spec, std::string* error)
{
    auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return false;
    };
    std::string problem = CheckStationFileSpec(spec);
    if (!problem.empty()) return fail(problem);
    const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail("cannot create " + path + ": " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written) return fail("cannot write " + path + ": " + std::strerror(writeErrno));
    if (!closed) return fail("cannot close " + path + ": " + std::strerror(errno));
    return true;
}
