// mkstation: writes station data files (one-channel swath and projection, old projection), valid or
// deliberately broken, for tests, fuzz seeds and samples. Given a two-line element set and a place, it writes a
// realistic swath of the pass over that place, filled with a synthetic scene.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "satdata/Coast.h"
#include "satdata/StationFileWriter.h"

namespace {

// Usage text: printed to stdout by -h or --help, and appended to the error when an option is
// unknown, lacks its value, or no -o is given.
const char* const kUsage =
    "usage: mkstation [options] -o FILE\n"
    "  --kind swath|projection|old       file kind (default swath)\n"
    "  --width N --height N              raster size (default 16 x 8)\n"
    "  --channel N                       channel number (default 4)\n"
    "  --max N                           maxPixelValue of one-channel files (default 1023)\n"
    "  --slope X --offset X              calibration (default 0.01, -50)\n"
    "  --uncalibrated                    one-channel: clear the calibrated flag\n"
    "  --calibration-kind N              old projection: 0 none, 1 radiation, 2 temperature, 3 albedo\n"
    "  --data-type N                     one-channel dataType (default 1)\n"
    "  --atmosphere --cloud --land       one-channel processing flags\n"
    "  --year N --day-of-year N          date of the data start (default 2012, day 60)\n"
    "  --time HH:MM:SS[.mmm] | --time-ms N   time of the data start\n"
    "  --satellite NAME --satellite-id N one-channel satellite name and catalogue number\n"
    "  --old-satellite N --old-family N  old projection satellite number and family (0 NOAA, 1 GMS)\n"
    "  --ascending | --ascending-word N  swath pass direction\n"
    "  --tle FILE                        orbital elements, catalogue number and name from a two-line set;\n"
    "                                    a swath becomes 2048 samples wide unless --width is given\n"
    "  --pass-near LON,LAT --date YYYY-MM-DD   swath start: the closest pass over the place that day, on the\n"
    "                                    middle line (northbound with --ascending, southbound with --descending)\n"
    "  --lines N                         swath lines (the same as --height)\n"
    "  --projection mercator|equidistant|latlon|N   one-channel projection\n"
    "  --bounds W,E,S,N --size WxH       grid bounds in degrees and size in pixels (a Mercator grid given by\n"
    "                                    its bounds gets the latitude step of its Mercator ordinate)\n"
    "  --lat-south X --lon-west X --lat-extent X --lon-extent X   grid bounds in degrees\n"
    "  --lat-step X --lon-step X         one-channel grid steps in arc seconds (default extent / size)\n"
    "  --type-of-file N --pixel-size X   old projection grid (default 6, lon-extent / width)\n"
    "  --data-type-text T --units-text T one-channel texts\n"
    "  --epoch-year N --epoch-day X --mean-motion X --bstar X --inclination X --raan X\n"
    "  --eccentricity X --arg-perigee X --mean-anomaly X --elements-first N --elements-second N\n"
    "                                    orbital elements (radians, radians per minute; epoch day 1-based)\n"
    "  --correction-kind N --clock-offset-a MS --clock-offset-b MS --roll X --pitch X --yaw X\n"
    "  --pattern ramp|constant|columns|rows|checker|mask|scene   sample pattern (default ramp); scene: a\n"
    "                                    synthetic channel 4 scene of the Sea of Japan at each pixel's position\n"
    "  --coast FILE                      scene: land and sea from the shorelines of this coast file (default:\n"
    "                                    a coarse outline)\n"
    "  --value N --mask-value N          pattern values (default 100, -7)\n"
    "  --break short-header|short-data|bad-signature|bad-data-type|pixel-above-max|negative-max|\n"
    "          bad-date|unknown-projection\n"
    "  -o FILE                           output file\n";

// Succeeds only if from_chars reports no error and used every character, so "", " 7", "7x" and
// values outside long long are all rejected.
bool ParseInt(std::string_view s, long long& out)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Same rule as ParseInt: the whole text must be one number, so trailing text such as "0.5deg"
// fails.
bool ParseDouble(std::string_view s, double& out)
{
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// Builds milliseconds since midnight from H, M and S. For example, "01:02:03.5" gives
// ((1*60+2)*60+3)*1000+500 = 3723500. Hours may go up to 1000, so the result can pass one day.
// 1000:59:59.999 is 3603599999, which still fits in 32 bits.
bool ParseTime(std::string_view s, std::uint32_t& ms)
{
    // HH:MM:SS with optional .mmm
    long long h = 0, m = 0, sec = 0, frac = 0;
    std::size_t c1 = s.find(':');
    // The second colon is searched only after the first. If either colon is missing, c2 is npos
    // and parsing stops. Any further colon stays in secPart and makes the seconds fail to parse.
    std::size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
    if (c2 == std::string_view::npos) return false;
    std::string_view secPart = s.substr(c2 + 1);
    std::size_t dot = secPart.find('.');
    if (!ParseInt(s.substr(0, c1), h) || !ParseInt(s.substr(c1 + 1, c2 - c1 - 1), m)) return false;
    if (!ParseInt(secPart.substr(0, dot), sec)) return false;
    if (dot != std::string_view::npos) {
        std::string_view f = secPart.substr(dot + 1);
        // The fraction must have one to three digits, so "12:00:00." and "12:00:00.1234" are
        // rejected.
        if (f.empty() || f.size() > 3 || !ParseInt(f, frac)) return false;
        // Pads the fraction to milliseconds: ".5" gives 500, ".05" gives 50, ".005" gives 5.
        for (std::size_t i = f.size(); i < 3; ++i) frac *= 10;
    }
    // Ranges are checked only after every part has parsed. Minutes and seconds must lie in 0-59.
    if (h < 0 || h > 1000 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
    ms = static_cast<std::uint32_t>(((h * 60 + m) * 60 + sec) * 1000 + frac);
    return true;
}

// "A,B,..." into exactly n numbers.
bool ParseList(std::string_view s, char separator, double* out, std::size_t n)
{
    // Each item but the last ends at the next separator. The last item takes the rest of the text.
    // So "1,2,3" read as two numbers fails on "2,3", and "1" read as two fails because no
    // separator is found.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t end = i + 1 < n ? s.find(separator) : s.size();
        if (end == std::string_view::npos || !ParseDouble(s.substr(0, end), out[i])) return false;
        s = i + 1 < n ? s.substr(end + 1) : std::string_view{};
    }
    return true;
}

// Converts YYYY-MM-DD to the year and a zero-based day of the year. For example, "2012-03-01" is a
// leap year, so day = 0 + 31 + 29 = 60.
bool ParseDate(std::string_view s, int& year, int& dayOfYear0)
{
    long long y = 0, m = 0, d = 0;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !ParseInt(s.substr(0, 4), y) || !ParseInt(s.substr(5, 2), m) ||
        !ParseInt(s.substr(8, 2), d))
        return false;
    // Gregorian rule: 1900 is not a leap year, but 2000 and 2012 are.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int lengths[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is range-checked before lengths[m - 1] is read. The || stops early, so the index
    // never goes out of bounds.
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > lengths[m - 1]) return false;
    int day = static_cast<int>(d) - 1;
    for (int i = 0; i + 1 < m; ++i) day += lengths[i];
    year = static_cast<int>(y);
    dayOfYear0 = day;
    return true;
}

// Appends the file to out and returns false only when the file cannot be opened or a read error
// occurs. Reading stops without an error once out holds 1 MiB, so oversized input is cut short
// rather than refused.
bool ReadWholeFile(const std::string& path, std::string& out, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    std::size_t n = 0;
    // An element set is a few hundred bytes; anything much larger is not one.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && out.size() < (1u << 20)) out.append(buffer, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = "cannot read " + path;
    return !failed;
}

// Prints the message with the tool's prefix and returns exit status 2, so callers can write
// `return Fail(...)`.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "mkstation: %s\n", message.c_str());
    return 2;
}

}  // namespace

// Parses every option into spec first, then applies the derived settings in a fixed order: the
// Mercator step, the two-line set, the date, the pass choice, and the coast file. The pass must
// come after the two-line set and the date, because it reads the orbit, year and day those steps
// fill.
int main(int argc, char** argv)
{
    STATION_FILE_SPEC spec;
    std::string output;

    // Word values of --kind, --pattern and --break mapped to the writer's constants. An unknown
    // word is an error. "none" is accepted by --break although the usage does not list it.
    const std::map<std::string, int> kinds = {
        {"swath", DATA_KIND_SWATH}, {"projection", DATA_KIND_PROJECTION}, {"old", DATA_KIND_OLD_PROJECTION}};
    const std::map<std::string, int> patterns = {{"ramp", PATTERN_RAMP},       {"constant", PATTERN_CONSTANT},
                                                 {"columns", PATTERN_COLUMNS}, {"rows", PATTERN_ROWS},
                                                 {"checker", PATTERN_CHECKER}, {"mask", PATTERN_MASK},
                                                 {"scene", PATTERN_SCENE}};
    const std::map<std::string, int> breakages = {{"none", BREAK_NONE},
                                                  {"short-header", BREAK_SHORT_HEADER},
                                                  {"short-data", BREAK_SHORT_DATA},
                                                  {"bad-signature", BREAK_BAD_SIGNATURE},
                                                  {"bad-data-type", BREAK_BAD_DATA_TYPE},
                                                  {"pixel-above-max", BREAK_PIXEL_ABOVE_MAX},
                                                  {"negative-max", BREAK_NEGATIVE_MAX},
                                                  {"bad-date", BREAK_BAD_DATE},
                                                  {"unknown-projection", BREAK_UNKNOWN_PROJECTION}};

    // Integer options, with their range.
    struct IntOption {
        int* target;
        long long lo, hi;
    };
    // --width, --height and --lines write the same fields that --size does. Whichever comes last
    // on the command line wins.
    std::map<std::string, IntOption> ints = {
        {"--width", {&spec.width, 0, 65535}},
        {"--height", {&spec.height, 0, 65535}},
        {"--lines", {&spec.height, 0, 65535}},
        {"--channel", {&spec.channel, 0, 65535}},
        {"--max", {&spec.maxPixelValue, 0, 32767}},
        {"--calibration-kind", {&spec.calibrationKind, 0, 255}},
        {"--data-type", {&spec.dataType, 0, 255}},
        {"--year", {&spec.year, 0, 65535}},
        {"--day-of-year", {&spec.dayOfYear, 0, 65535}},
        {"--old-satellite", {&spec.oldSatelliteNumber, 0, 63}},
        {"--old-family", {&spec.oldSatelliteFamily, 0, 255}},
        {"--type-of-file", {&spec.typeOfFile, 0, 255}},
        {"--correction-kind", {&spec.correctionKind, 0, 65535}},
        {"--clock-offset-a", {&spec.clockOffsetA, -32768, 32767}},
        {"--clock-offset-b", {&spec.clockOffsetB, -32768, 32767}},
        {"--value", {&spec.value, -32768, 32767}},
        {"--mask-value", {&spec.maskValue, -32768, 32767}},
    };
    // Floating options are stored exactly as parsed, with no range check.
    std::map<std::string, double*> doubles = {
        {"--slope", &spec.slope},
        {"--offset", &spec.offset},
        {"--lat-south", &spec.latSouth},
        {"--lon-west", &spec.lonWest},
        {"--lat-extent", &spec.latExtent},
        {"--lon-extent", &spec.lonExtent},
        {"--lat-step", &spec.latStep},
        {"--lon-step", &spec.lonStep},
        {"--pixel-size", &spec.pixelSize},
        {"--epoch-day", &spec.orbit.epochDay},
        {"--mean-motion", &spec.orbit.meanMotion},
        {"--bstar", &spec.orbit.bstar},
        {"--inclination", &spec.orbit.inclination},
        {"--raan", &spec.orbit.raan},
        {"--eccentricity", &spec.orbit.eccentricity},
        {"--arg-perigee", &spec.orbit.argPerigee},
        {"--mean-anomaly", &spec.orbit.meanAnomaly},
        {"--roll", &spec.attitudeRoll},
        {"--pitch", &spec.attitudePitch},
        {"--yaw", &spec.attitudeYaw},
    };

    // These record which options were given explicitly. The steps after the loop use them so that
    // defaults from the two-line set or the Mercator step do not override the user's values.
    std::string tlePath, passNear, date, coastPath;
    bool boundsGiven = false, latStepGiven = false;
    bool widthGiven = false, nameGiven = false, idGiven = false, descending = false;
    // Flag options set a value and continue. Every other option takes the next argument as its
    // value.
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--descending") {
            descending = true;
            continue;
        }
        // The flag is set before the value is parsed. A bad value exits the program anyway, so the
        // flag is never left set for a value that was not used.
        if (opt == "--width") widthGiven = true;
        if (opt == "--lat-step") latStepGiven = true;
        if (opt == "--satellite") nameGiven = true;
        if (opt == "--satellite-id") idGiven = true;
        // Help exits with status 0 as soon as it is reached, ignoring later arguments. Errors in
        // earlier arguments have already ended the program.
        if (opt == "-h" || opt == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (opt == "--uncalibrated") {
            spec.calibrated = false;
            continue;
        }
        if (opt == "--ascending") {
            spec.ascending = true;
            continue;
        }
        if (opt == "--atmosphere") {
            spec.atmosphereCorrection = true;
            continue;
        }
        if (opt == "--cloud") {
            spec.cloudFiltering = true;
            continue;
        }
        if (opt == "--land") {
            spec.landMask = true;
            continue;
        }
        // An unknown option in last position is reported as needing a value, because no lookup has
        // happened yet.
        if (i + 1 >= argc) return Fail("option " + opt + " needs a value (or is unknown)\n" + kUsage);
        const std::string val = argv[++i];
        long long n = 0;
        if (opt == "-o") {
            output = val;
        } else if (auto it = ints.find(opt); it != ints.end()) {
            // Values outside the table's range are refused, not clamped.
            if (!ParseInt(val, n) || n < it->second.lo || n > it->second.hi)
                return Fail("bad value for " + opt + ": " + val);
            *it->second.target = static_cast<int>(n);
        } else if (auto dt = doubles.find(opt); dt != doubles.end()) {
            if (!ParseDouble(val, *dt->second)) return Fail("bad value for " + opt + ": " + val);
        } else if (opt == "--kind") {
            auto k = kinds.find(val);
            if (k == kinds.end()) return Fail("unknown kind: " + val);
            spec.kind = k->second;
        } else if (opt == "--pattern") {
            auto p = patterns.find(val);
            if (p == patterns.end()) return Fail("unknown pattern: " + val);
            spec.pattern = p->second;
        } else if (opt == "--break") {
            auto b = breakages.find(val);
            if (b == breakages.end()) return Fail("unknown breakage: " + val);
            spec.breakage = b->second;
        } else if (opt == "--projection") {
            // Names map to codes 1 and 2. A raw number from 0 to 65535 is stored as given, which
            // lets files carry codes the names do not cover.
            if (val == "mercator")
                spec.projection = 1;
            else if (val == "equidistant" || val == "latlon")
                spec.projection = 2;
            else if (ParseInt(val, n) && n >= 0 && n <= 65535)
                spec.projection = static_cast<int>(n);
            else
                return Fail("unknown projection: " + val);
        } else if (opt == "--time") {
            if (!ParseTime(val, spec.dayTimeMs)) return Fail("bad time (HH:MM:SS[.mmm]): " + val);
        } else if (opt == "--time-ms") {
            // Unlike --time, this accepts any 32-bit millisecond count, with no day limit.
            if (!ParseInt(val, n) || n < 0 || n > 0xFFFFFFFFLL) return Fail("bad value for --time-ms: " + val);
            spec.dayTimeMs = static_cast<std::uint32_t>(n);
        } else if (opt == "--satellite") {
            spec.satelliteName = val;
        } else if (opt == "--satellite-id") {
            if (!ParseInt(val, n) || n < INT32_MIN || n > INT32_MAX) return Fail("bad value for " + opt + ": " + val);
            spec.satelliteId = static_cast<std::int32_t>(n);
        } else if (opt == "--ascending-word") {
            if (!ParseInt(val, n) || n < 0 || n > 65534) return Fail("bad value for " + opt + ": " + val);
            spec.ascendingWord = static_cast<std::uint16_t>(n);
        } else if (opt == "--epoch-year") {
            if (!ParseInt(val, n) || n < 0 || n > 65535) return Fail("bad value for " + opt + ": " + val);
            spec.orbit.epochYear = static_cast<std::uint16_t>(n);
        } else if (opt == "--elements-first") {
            if (!ParseInt(val, n) || n < INT32_MIN || n > INT32_MAX) return Fail("bad value for " + opt + ": " + val);
            spec.orbit.first = static_cast<std::int32_t>(n);
        } else if (opt == "--elements-second") {
            if (!ParseInt(val, n) || n < 0 || n > 65535) return Fail("bad value for " + opt + ": " + val);
            spec.orbit.second = static_cast<std::uint16_t>(n);
        } else if (opt == "--coast") {
            coastPath = val;
        } else if (opt == "--tle") {
            tlePath = val;
        } else if (opt == "--pass-near") {
            passNear = val;
        } else if (opt == "--date") {
            date = val;
        } else if (opt == "--bounds") {
            double b[4];
            // The tests are written as !(E > W), so a NaN bound fails as well as a reversed one.
            if (!ParseList(val, ',', b, 4) || !(b[1] > b[0]) || !(b[3] > b[2]))
                return Fail("bad bounds (W,E,S,N with W < E and S < N): " + val);
            // Stored as origin plus extent. For example, "130,140,35,45" gives lonWest 130,
            // lonExtent 10, latSouth 35, latExtent 10.
            spec.lonWest = b[0];
            spec.lonExtent = b[1] - b[0];
            spec.latSouth = b[2];
            spec.latExtent = b[3] - b[2];
            boundsGiven = true;
        } else if (opt == "--size") {
            double wh[2];
            // Both numbers are parsed as doubles, then must be whole and within 0-65535. So "16x8"
            // is accepted, while "16.5x8" and "-1x8" fail.
            if (!ParseList(val, 'x', wh, 2) || wh[0] < 0 || wh[0] > 65535 || wh[1] < 0 || wh[1] > 65535 ||
                wh[0] != std::floor(wh[0]) || wh[1] != std::floor(wh[1]))
                return Fail("bad size (WxH): " + val);
            spec.width = static_cast<int>(wh[0]);
            spec.height = static_cast<int>(wh[1]);
            widthGiven = true;
        } else if (opt == "--data-type-text") {
            spec.dataTypeText = val;
        } else if (opt == "--units-text") {
            spec.unitsText = val;
        } else {
            return Fail("unknown option: " + opt + "\n" + kUsage);
        }
    }
    // This is checked after the loop, so -h works without -o.
    if (output.empty()) return Fail(std::string("no output file (-o FILE)\n") + kUsage);
    std::string error;
    // Grids given by their bounds get the step that makes the reader count the header's rows.
    if (boundsGiven && !latStepGiven && spec.projection == 1 && spec.kind == DATA_KIND_PROJECTION)
        spec.latStep = MercatorLatStepSeconds(spec.latSouth, spec.latExtent, spec.height);
    // The two-line set is parsed into spec.orbit, and the catalogue number and name are reported
    // back through the pointers.
    if (!tlePath.empty()) {
        std::string text, name;
        int catalogue = 0;
        if (!ReadWholeFile(tlePath, text, error)) return Fail(error);
        if (!ParseTwoLineElements(text, spec.orbit, &name, &catalogue, &error)) return Fail(tlePath + ": " + error);
        // The catalogue number and a non-empty name from the set replace the spec's values only
        // when --satellite-id or --satellite were not given.
        if (!idGiven) spec.satelliteId = catalogue;
        if (!nameGiven && !name.empty()) spec.satelliteName = name;
        // A swath built from a two-line set defaults to 2048 samples wide. Neither --width nor
        // --size had to be given for this to apply, and it never affects projection files.
        if (!widthGiven && spec.kind == DATA_KIND_SWATH) spec.width = 2048;
    }
    // day0 is zero-based, derived from the one-based spec.dayOfYear. A --date replaces both year
    // and day.
    int year = spec.year, day0 = spec.dayOfYear - 1;
    if (!date.empty()) {
        if (!ParseDate(date, year, day0)) return Fail("bad date (YYYY-MM-DD): " + date);
        spec.year = year;
        spec.dayOfYear = day0 + 1;
    }
    if (!passNear.empty()) {
        double place[2];
        if (!ParseList(passNear, ',', place, 2)) return Fail("bad place (LON,LAT in degrees): " + passNear);
        if (date.empty()) return Fail("--pass-near needs --date");
        // --pass-near is checked here, after --date and --kind are known, so the order of options
        // does not matter.
        if (spec.kind != DATA_KIND_SWATH) return Fail("--pass-near applies to swaths");
        // The direction is -1 when spec.ascending equals the --descending flag, for example when
        // both flags are given. Otherwise it is 1 for ascending only and 0 for descending only.
        const int direction = spec.ascending == descending ? -1 : (spec.ascending ? 1 : 0);
        // Given the year, the zero-based day, the place as longitude then latitude, and the
        // direction. An error text comes back on failure.
        if (!ChooseStationPass(spec, year, day0, place[0], place[1], direction, &error)) return Fail(error);
    }
    // Declared outside the if so it outlives WriteStationFile, since spec.coast keeps its address.
    // Without --coast, spec.coast is left as it was.
    CCoastDatabase coast;
    if (!coastPath.empty()) {
        // Load reports failure with any nonzero return.
        if (coast.Load(coastPath.c_str()) != 0) return Fail("cannot read the coast file " + coastPath);
        spec.coast = &coast;
    }
    // Any failure message from the writer is printed through Fail, and the program exits with
    // status 2.
    if (!WriteStationFile(output, spec, &error)) return Fail(error);
    return 0;
}
