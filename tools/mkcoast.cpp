// Builds the program's coast files from the GSHHG shoreline data that Debian ships with GMT.
//
//   mkcoast <output-folder> [f] [h] [i]
//
// `gmt coast -M` dumps the shorelines as pieces cut at GMT's bin edges; the pieces of one shoreline meet
// end to end at the cut points, so they are chained back into whole polylines before they are written.
// Only ocean shores (level 1) and lake shores (level 2) are kept: islands in lakes and ponds in them
// would only clutter an overlay at the scale of a satellite image.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Written to the coast file as raw floats, longitude first, 8 bytes per point.
struct Point {
    float lon;
    float lat;
};

// used marks a piece as already joined into a line or discarded, so it is neither a seed nor
// joined twice.
struct Piece {
    int level = 0;
    std::vector<Point> points;
    bool used = false;
};

// Cut points are printed identically in both bins that share them; 1e-7 degrees is well inside that.
std::uint64_t Key(const Point& p)
{
    // Rounding to millionths of a degree puts ends that differ only by float noise into the same
    // bucket; hash collisions are harmless because findUnused checks SamePoint as well.
    const auto lon = static_cast<std::int64_t>(std::llround(double(p.lon) * 1e6));
    const auto lat = static_cast<std::int64_t>(std::llround(double(p.lat) * 1e6));
    return (static_cast<std::uint64_t>(lon) * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(lat);
}

bool SamePoint(const Point& a, const Point& b)
{
    return std::fabs(a.lon - b.lon) < 1e-6f && std::fabs(a.lat - b.lat) < 1e-6f;
}

bool ReadPieces(char resolution, std::vector<Piece>& pieces)
{
    const std::string command = std::string("gmt coast -Rd -D") + resolution + " -W -M --GMT_HISTORY=false";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        std::fprintf(stderr, "mkcoast: cannot run %s\n", command.c_str());
        return false;
    }
    std::vector<char> line(4096);
    Piece* current = nullptr;
    while (std::fgets(line.data(), int(line.size()), pipe)) {
        const char* s = line.data();
        // A '>' header opens a new piece; its level is read six characters after "Level", and a
        // header without one leaves level 0, which Stitch discards.
        if (*s == '>') {
            const char* level = std::strstr(s, "Level");
            int value = 0;
            if (level) std::from_chars(level + 6, s + std::strlen(s), value);
            pieces.push_back(Piece{value, {}, false});
            // Taken after push_back, so reallocation of pieces cannot leave it dangling.
            current = &pieces.back();
            continue;
        }
        // Coordinate lines before the first header belong to no piece and are dropped.
        if (!current) continue;
        const char* end = s + std::strlen(s);
        double lon = 0, lat = 0;
        auto r1 = std::from_chars(s, end, lon);
        // Lines that do not begin with two numbers are skipped rather than failing the run.
        if (r1.ec != std::errc()) continue;
        const char* p = r1.ptr;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        auto r2 = std::from_chars(p, end, lat);
        if (r2.ec != std::errc()) continue;
        current->points.push_back(Point{float(lon), float(lat)});
    }
    const int status = pclose(pipe);
    if (status != 0) {
        std::fprintf(stderr, "mkcoast: %s failed (status %d)\n", command.c_str(), status);
        return false;
    }
    // A dump with no pieces counts as a failure.
    return !pieces.empty();
}

std::vector<std::vector<Point>> Stitch(std::vector<Piece>& pieces)
{
    std::unordered_multimap<std::uint64_t, std::size_t> byStart, byEnd;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        // Other levels and pieces shorter than two points are marked used here, so they never seed
        // a line or join one.
        if ((piece.level != 1 && piece.level != 2) || piece.points.size() < 2) {
            piece.used = true;
            continue;
        }
        byStart.emplace(Key(piece.points.front()), i);
        byEnd.emplace(Key(piece.points.back()), i);
    }
    // Returns the first unused piece of the same level whose start (atStart) or end sits at the
    // given point, or null.
    auto findUnused = [&](std::unordered_multimap<std::uint64_t, std::size_t>& map, const Point& at, int level,
                          bool atStart) -> Piece* {
        auto range = map.equal_range(Key(at));
        for (auto it = range.first; it != range.second; ++it) {
            Piece& candidate = pieces[it->second];
            const Point& end = atStart ? candidate.points.front() : candidate.points.back();
            if (!candidate.used && candidate.level == level && SamePoint(end, at)) return &candidate;
        }
        return nullptr;
    };

    std::vector<std::vector<Point>> lines;
    for (Piece& seed : pieces) {
        if (seed.used) continue;
        seed.used = true;
        // Every unused seed gives one line, so there are never more lines than pieces, and each
        // line has at least two points.
        std::vector<Point> line = seed.points;
        // A ring that closes inside its bin is whole already; islands that merely touch it stay apart.
        auto closed = [&line] { return line.size() > 2 && SamePoint(line.front(), line.back()); };
        // Grows forward: if the line ends at P and piece B starts at P, B is appended without its
        // first point, so P appears once.
        while (!closed()) {
            Piece* next = findUnused(byStart, line.back(), seed.level, true);
            if (!next) break;
            next->used = true;
            line.insert(line.end(), next->points.begin() + 1, next->points.end());
        }
        // Then grows backward, prepending the matching piece without its last point, until the
        // ring closes or nothing matches.
        while (!closed()) {
            Piece* previous = findUnused(byEnd, line.front(), seed.level, false);
            if (!previous) break;
            previous->used = true;
            line.insert(line.begin(), previous->points.begin(), previous->points.end() - 1);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteAll(FILE* f, const void* data, std::size_t bytes)
{
    // A zero-length write counts as success, since fwrite then returns 0.
    return bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
}

// Little-endian as the format requires; this tool runs on little-endian machines only.
static_assert(sizeof(float) == 4);

bool WriteCoastFile(const std::string& path, const std::vector<std::vector<Point>>& lines)
{
    // Writes to a .tmp file and renames it, so an existing coast file is only replaced by a
    // complete one; on any failure the temporary file is removed.
    const std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "mkcoast: cannot create %s\n", temp.c_str());
        return false;
    }
    // Ordered west, east, south, north and started inverted so the first point sets them; with no
    // lines the inverted values are written.
    float bounds[4] = {180, -180, 90, -90};
    for (const auto& line : lines)
        for (const Point& p : line) {
            bounds[0] = std::fmin(bounds[0], p.lon);
            bounds[1] = std::fmax(bounds[1], p.lon);
            bounds[2] = std::fmin(bounds[2], p.lat);
            bounds[3] = std::fmax(bounds[3], p.lat);
        }
    const std::uint32_t count = static_cast<std::uint32_t>(lines.size());
    // Layout: a uint32 line count and the overall bounds, then for each line its uint32 point
    // count, its own bounds and its points.
    bool ok = WriteAll(f, &count, 4) && WriteAll(f, bounds, sizeof bounds);
    for (const auto& line : lines) {
        if (!ok) break;
        float box[4] = {line[0].lon, line[0].lon, line[0].lat, line[0].lat};
        for (const Point& p : line) {
            box[0] = std::fmin(box[0], p.lon);
            box[1] = std::fmax(box[1], p.lon);
            box[2] = std::fmin(box[2], p.lat);
            box[3] = std::fmax(box[3], p.lat);
        }
        const std::uint32_t n = static_cast<std::uint32_t>(line.size());
        ok =
            WriteAll(f, &n, 4) && WriteAll(f, box, sizeof box) && WriteAll(f, line.data(), line.size() * sizeof(Point));
    }
    // fflush and fclose come first in each expression so they run even after a failed write.
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "mkcoast: cannot write %s\n", path.c_str());
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkcoast <output-folder> [f] [h] [i]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::vector<char> resolutions;
    // Only the first letter of each argument is used.
    for (int i = 2; i < argc; ++i) resolutions.push_back(argv[i][0]);
    if (resolutions.empty()) resolutions = {'f', 'h', 'i'};

    for (char r : resolutions) {
        // Checked inside the loop, so an unknown letter stops the run after earlier resolutions
        // have already been written.
        if (r != 'f' && r != 'h' && r != 'i') {
            std::fprintf(stderr, "mkcoast: unknown resolution %c\n", r);
            return 2;
        }
        std::vector<Piece> pieces;
        if (!ReadPieces(r, pieces)) return 1;
        const auto lines = Stitch(pieces);
        std::size_t points = 0;
        for (const auto& line : lines) points += line.size();
        const std::string path = folder + "gshhs_" + r + ".coast";
        if (!WriteCoastFile(path, lines)) return 1;
        // The piece count includes the discarded pieces, not just the stitched ones.
        std::printf("mkcoast: %s: %zu pieces stitched into %zu polylines, %zu points\n", path.c_str(), pieces.size(),
                    lines.size(), points);
    }
    return 0;
}
