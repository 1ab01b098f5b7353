/*
 * Loads a shoreline file into flat arrays (all points back to back, plus per-polyline first index,
 * count and bounds) and projects those polylines onto one data file's image as coast overlays.
 * Each overlay first rejects polylines by comparing bounding boxes, with longitude compared modulo
 * 360. ProjectPolyline then passes every point through a converter callback and keeps each run of
 * at least two points. ScaleToZoom or ZoomInto turn the projected floats into integer pixels with
 * boxes. One overlay at a time borrows the database's m_Shared arrays; m_bSharedInUse marks the
 * loan, and the overlay's destructor returns it. Free leaves a lent set untouched. The database
 * must be loaded before overlays are built and must outlive them, because overlays keep a
 * reference to it.
 */
#include "satdata/Coast.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/ByteOrder.h"
#include "platform/InputFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

void COAST_OVERLAY_ARRAYS::Clear()
{
    points.clear();
    first.clear();
    count.clear();
    source.clear();
    zoomed.clear();
    zoomedCount.clear();
    minX.clear();
    minY.clear();
    maxX.clear();
    maxY.clear();
}

// ---- Loading ---------------------------------------------------------------------------------------------

namespace {

constexpr std::size_t kRecordHeader = 20;  // uint32 count + 4 float bounds
// Two floats per point: longitude, then latitude.
constexpr std::size_t kPointSize = 8;

// Bytes from a file or from memory, with the number left known up front so that every count is checked
// against what can still follow before anything is allocated.
class CoastSource {
public:
    CoastSource(std::FILE* f, std::uint64_t size) : m_file(f), m_left(size) {}
    CoastSource(const std::uint8_t* data, std::size_t size) : m_data(data), m_left(size) {}
    std::uint64_t Left() const { return m_left; }
    bool Read(void* dst, std::size_t n)
    {
        // Nothing is read past the size given up front. A memory source built from a null pointer
        // takes the file branch, but only n == 0 passes this check, and the n && test keeps fread
        // from being called.
        if (n > m_left) return false;
        if (m_data) {
            if (n) std::memcpy(dst, m_data, n);
            m_data += n;
        } else if (n && std::fread(dst, 1, n, m_file) != n) {
            return false;
        }
        m_left -= n;
        return true;
    }

private:
    std::FILE* m_file = nullptr;
    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_left;
};

bool ReadRecordHeader(CoastSource& src, std::uint32_t& n, float bounds[4])
{
    std::uint8_t b[kRecordHeader];
    if (!src.Read(b, sizeof b)) return false;
    n = byteorder::GetU32(b, 0);
    for (int k = 0; k < 4; ++k) bounds[k] = byteorder::GetF32(b, 4 + 4 * static_cast<std::size_t>(k));
    // Only the bounds are checked here; the count is checked by the caller against the bytes that
    // remain.
    return std::isfinite(bounds[0]) && std::isfinite(bounds[1]) && std::isfinite(bounds[2]) && std::isfinite(bounds[3]);
}

// -10 becomes 350; 0 and 180 stay as they are.
float Shifted(float lon) { return lon < 0.0f ? lon + 360.0f : lon; }

}  // namespace

void CCoastDatabase::Free()
{
    // Swapped with empty vectors: assigning {} would only clear them and keep the memory of the largest file.
    m_nCount = 0;
    std::vector<COAST_GEO_POINT>().swap(m_Points);
    std::vector<std::size_t>().swap(m_pnFirst);
    std::vector<std::uint32_t>().swap(m_pnPoints);
    m_fWest = m_fEast = m_fSouth = m_fNorth = 0.0f;
    std::vector<float>().swap(m_pfWest);
    std::vector<float>().swap(m_pfEast);
    std::vector<float>().swap(m_pfSouth);
    std::vector<float>().swap(m_pfNorth);
    std::vector<std::uint8_t>().swap(m_pbSpansGreenwich);
    // An overlay still holding the shared arrays keeps drawing from them: they are copies, not views.
    if (!m_bSharedInUse) m_Shared = COAST_OVERLAY_ARRAYS{};
}

namespace {

bool ParseCoast(CoastSource& src, CCoastDatabase& db)
{
    std::uint32_t count = 0;
    float overall[4];
    if (!ReadRecordHeader(src, count, overall)) return false;
    // Each polyline takes at least its 20-byte record header.
    if (static_cast<std::uint64_t>(count) * kRecordHeader > src.Left()) return false;
    // An upper bound used only for reserve. For example, 1000 bytes left with 10 records gives
    // (1000 - 200) / 8 = 100 points.
    const std::uint64_t maxPoints = (src.Left() - static_cast<std::uint64_t>(count) * kRecordHeader) / kPointSize;
    db.m_pnFirst.reserve(count);
    db.m_pnPoints.reserve(count);
    db.m_pfWest.reserve(count);
    db.m_pfEast.reserve(count);
    db.m_pfSouth.reserve(count);
    db.m_pfNorth.reserve(count);
    db.m_pbSpansGreenwich.reserve(count);
    db.m_Points.reserve(static_cast<std::size_t>(maxPoints));
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t n = 0;
        float box[4];
        if (!ReadRecordHeader(src, n, box)) return false;
        // The points of record i must leave room for the headers of every later record. With count
        // 3 and i = 0, 40 bytes are held back. The min keeps the subtraction from wrapping when
        // fewer bytes are left.
        const std::uint64_t recordsAfter = static_cast<std::uint64_t>(count - i - 1) * kRecordHeader;
        if (static_cast<std::uint64_t>(n) * kPointSize > src.Left() - std::min(src.Left(), recordsAfter)) return false;
        const std::size_t start = db.m_Points.size();
        // The raw bytes are read straight into the vector's storage, because COAST_GEO_POINT has
        // the same two-float, 8-byte layout as the file.
        db.m_Points.resize(start + n);
        COAST_GEO_POINT* p = db.m_Points.data() + start;
        if (!src.Read(p, static_cast<std::size_t>(n) * kPointSize)) return false;
        for (std::uint32_t k = 0; k < n; ++k) {
            // On a big-endian host each point is rebuilt from its own little-endian bytes in
            // place.
            if constexpr (std::endian::native == std::endian::big) {
                const auto* raw = reinterpret_cast<const std::uint8_t*>(p + k);
                p[k] = COAST_GEO_POINT{byteorder::GetF32(raw, 0), byteorder::GetF32(raw, 4)};
            }
            if (!std::isfinite(p[k].lon) || !std::isfinite(p[k].lat)) return false;
            p[k].lon = Shifted(p[k].lon);
        }
        db.m_pnFirst.push_back(start);
        db.m_pnPoints.push_back(n);
        // The flag is taken from the file's raw bounds, before shifting. A box of -180..180
        // becomes 180..180 after shifting, and without this flag it would look like a single
        // meridian instead of the whole world.
        db.m_pbSpansGreenwich.push_back(box[0] < 0.0f && box[1] >= 0.0f ? 1 : 0);
        db.m_pfWest.push_back(Shifted(box[0]));
        db.m_pfEast.push_back(Shifted(box[1]));
        db.m_pfSouth.push_back(box[2]);
        db.m_pfNorth.push_back(box[3]);
    }
    // A whole file ends with its last polyline.
    if (src.Left() != 0) return false;
    // Gives back the part of the upper-bound reservation that turned out not to be needed.
    db.m_Points.shrink_to_fit();
    // Count and overall bounds are set only after the whole file has passed, so a failed parse
    // leaves them at zero.
    db.m_nCount = count;
    db.m_fWest = Shifted(overall[0]);
    db.m_fEast = Shifted(overall[1]);
    db.m_fSouth = overall[2];
    db.m_fNorth = overall[3];
    return true;
}

}  // namespace

int CCoastDatabase::Load(const char* path)
{
    // Free runs first, so a failed load never leaves content from the previous file.
    Free();
    if (!path) return 1;
    std::FILE* f = pelisk::OpenRegularFileStream(path);
    if (!f) return 1;
    struct stat st {};
    // The size from fstat is what bounds every count in ParseCoast, so a stream whose size is
    // unknown is refused.
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (ok) {
        CoastSource src(f, static_cast<std::uint64_t>(st.st_size));
        try {
            ok = ParseCoast(src, *this);
        } catch (const std::bad_alloc&) {
            // A database larger than the memory at hand is a file that cannot be loaded.
            ok = false;
        }
    }
    std::fclose(f);
    if (!ok) {
        // A parse can fail halfway, after filling some arrays; Free empties them again.
        Free();
        return 1;
    }
    return 0;
}

int CCoastDatabase::LoadFromMemory(const std::uint8_t* data, std::size_t size)
{
    Free();
    // A null pointer with size 0 is accepted, but ParseCoast then fails on the 20-byte header and
    // the call returns 1.
    if (!data && size) return 1;
    CoastSource src(data, size);
    if (!ParseCoast(src, *this)) {
        Free();
        return 1;
    }
    return 0;
}

void CCoastDatabase::LonInterval(std::uint32_t i, double& lo, double& hi) const
{
    lo = m_pfWest[i];
    hi = m_pfEast[i];
    // A west of 355 and an east of 3 give [355, 363].
    if (m_pbSpansGreenwich[i] || hi < lo) hi += 360.0;
}

namespace {

// True when [lo, hi] moved by some whole number of turns meets [west, east].
bool LonIntervalsMeet(double lo, double hi, double west, double east)
{
    if (!(hi >= lo) || !(east >= west)) return false;
    // Finds a whole number of turns k with [lo + 360k, hi + 360k] overlapping [west, east]. For lo
    // 350, hi 363, west -10 and east 5: kMin = ceil(-1.036) = -1 and kMax = floor(-0.958) = -1, so
    // k = -1 gives [-10, 3], which meets the range.
    const double kMin = std::ceil((west - hi) / 360.0);
    const double kMax = std::floor((east - lo) / 360.0);
    return kMin <= kMax;
}

std::uint64_t NextCoastVersion()
{
    static std::atomic<std::uint64_t> counter{0};
    // The counter is process-wide and atomic, so versions are unique across all overlays and
    // threads, and a projected overlay never has version 0.
    return ++counter;
}

}  // namespace

// ---- Overlays --------------------------------------------------------------------------------------------

CBaseCoastLine::CBaseCoastLine(const CCoastDatabase& db, bool shared)
    : m_bShared(false), m_Database(db), m_pArrays(&m_Own)
{
    // One overlay at a time may borrow the database's arrays; a second one works in its own.
    if (shared && !db.m_bSharedInUse) {
        // The flag is mutable, so a const database can be marked as lending its arrays. Clear
        // drops whatever the previous borrower left.
        db.m_bSharedInUse = true;
        m_bShared = true;
        m_pArrays = &db.m_Shared;
        m_pArrays->Clear();
    }
}

CBaseCoastLine::~CBaseCoastLine()
{
    if (m_bShared) {
        // Clearing before release means the next borrower, or Free, finds an empty set.
        m_pArrays->Clear();
        m_Database.m_bSharedInUse = false;
    }
}

RECT CBaseCoastLine::Box(int i) const
{
    const auto k = static_cast<std::size_t>(i);
    // minX and the other box arrays are filled only by ScaleToZoom, so i must be valid for the
    // zoom last scaled.
    return RECT{m_pArrays->minX[k], m_pArrays->minY[k], m_pArrays->maxX[k], m_pArrays->maxY[k]};
}

void CBaseCoastLine::BeginProjection()
{
    m_nVersion = NextCoastVersion();
    m_pArrays->Clear();
    m_nCount = 0;
    // Resetting to 0 makes the next ScaleToZoom with any nonzero zoom rebuild the zoomed arrays
    // for the new points.
    m_dZoom = 0.0;
}

template <class Project>
void CBaseCoastLine::ProjectPolyline(std::uint32_t index, Project&& project)
{
    COAST_OVERLAY_ARRAYS& a = *m_pArrays;
    const std::uint32_t n = m_Database.PointCount(index);
    const COAST_GEO_POINT* pts = m_Database.Points(index);
    std::size_t runStart = a.points.size();
    // A run of fewer than two points is removed from points again, so only real line segments
    // become overlay polylines.
    auto closeRun = [&] {
        const std::size_t len = a.points.size() - runStart;
        if (len >= 2) {
            a.first.push_back(runStart);
            a.count.push_back(static_cast<int>(len));
            a.source.push_back(index);
        } else {
            a.points.resize(runStart);
        }
        runStart = a.points.size();
    };
    double xy[2];
    for (std::uint32_t k = 0; k < n; ++k) {
        // A negative result drops the point and ends the run; a positive result ends the run and
        // starts a new one at this point. Results 0, 0, -1, 0, 1, 0 give p0-p1 and p4-p5, while p3
        // alone is dropped.
        const int r = project(pts[k], xy);
        if (r < 0) {
            closeRun();
            continue;
        }
        if (r > 0) closeRun();
        a.points.push_back(COAST_XY{static_cast<float>(xy[0]), static_cast<float>(xy[1])});
    }
    closeRun();
    m_nCount = static_cast<int>(a.count.size());
}

namespace {

// Integer copy of one polyline at a zoom (trunc toward zero) with repeated pixels dropped; the number of
// points kept, 0 when fewer than 2 are left.
int ZoomPolyline(const COAST_XY* src, int n, double z, POINT* dst)
{
    int m = 0;
    for (int k = 0; k < n; ++k) {
        // Each polyline writes at most n points into its own slot starting at first[i]. At zoom 2,
        // (1.2, 0.1) and (1.4, 0.2) both give (2, 0), so one point is left and the function
        // returns 0.
        const POINT q{TruncToInt(src[k].x * z), TruncToInt(src[k].y * z)};
        if (m > 0 && q.x == dst[m - 1].x && q.y == dst[m - 1].y) continue;
        dst[m++] = q;
    }
    return m < 2 ? 0 : m;
}

}  // namespace

void CBaseCoastLine::ScaleToZoom(double z)
{
    if (z == m_dZoom) return;
    COAST_OVERLAY_ARRAYS& a = *m_pArrays;
    const std::size_t n = a.count.size();
    // zoomed has the same length as points, so every polyline's slot has room for its count.
    a.zoomed.resize(a.points.size());
    a.zoomedCount.assign(n, 0);
    a.minX.assign(n, INT_MAX);
    a.minY.assign(n, INT_MAX);
    a.maxX.assign(n, INT_MIN);
    a.maxY.assign(n, INT_MIN);
    for (std::size_t i = 0; i < n; ++i) {
        POINT* dst = a.zoomed.data() + a.first[i];
        const int m = ZoomPolyline(a.points.data() + a.first[i], a.count[i], z, dst);
        // A polyline that collapses keeps count 0 and the box INT_MAX / INT_MIN.
        if (m == 0) continue;
        a.zoomedCount[i] = m;
        const RECT box = BoundsOfPoints(dst, m);
        a.minX[i] = box.left;
        a.minY[i] = box.top;
        a.maxX[i] = box.right;
        a.maxY[i] = box.bottom;
    }
    m_dZoom = z;
}

// Writes only to out, so any number of threads may zoom the same overlay at once, provided nothing
// reprojects it meanwhile.
void CBaseCoastLine::ZoomInto(double z, ZOOMED_COAST_LINES& out) const
{
    const COAST_OVERLAY_ARRAYS& a = *m_pArrays;
    const std::size_t n = a.count.size();
    out.zoom = z;
    out.points.resize(a.points.size());
    out.first = a.first;
    out.count.assign(n, 0);
    out.box.assign(n, RECT{INT_MAX, INT_MAX, INT_MIN, INT_MIN});
    for (std::size_t i = 0; i < n; ++i) {
        POINT* dst = out.points.data() + a.first[i];
        out.count[i] = ZoomPolyline(a.points.data() + a.first[i], a.count[i], z, dst);
        if (out.count[i] > 0) out.box[i] = BoundsOfPoints(dst, out.count[i]);
    }
}

// ---- Rectangular files -----------------------------------------------------------------------------------

CRectCoastLine::CRectCoastLine(const CCoastDatabase& db, CBaseGeoCoord* geo, double west, double east, double south,
                               double north, bool shared)
    : CBaseCoastLine(db, shared), m_pBaseGeoCoord(geo), m_dWest(west), m_dEast(east), m_dSouth(south), m_dNorth(north)
{}

void CRectCoastLine::ProjectCoastLines()
{
    BeginProjection();
    // BeginProjection runs before this check, so a missing converter still gives an empty overlay
    // with a new version.
    if (!m_pBaseGeoCoord) return;
    const double W = m_dWest, E = m_dEast, S = m_dSouth, N = m_dNorth;
    if (!std::isfinite(W) || !std::isfinite(E) || !std::isfinite(S) || !std::isfinite(N)) return;
    // Points are moved by whole turns to within half a turn of the file's middle; consecutive points more
    // than half a turn apart then lie on both sides of the far meridian, and the polyline is cut there.
    const double centre = 0.5 * (W + E);
    for (std::uint32_t i = 0; i < m_Database.Count(); ++i) {
        if (m_Database.m_pfSouth[i] > N || S > m_Database.m_pfNorth[i]) continue;
        double lo, hi;
        m_Database.LonInterval(i, lo, hi);
        if (!LonIntervalsMeet(lo, hi, W, E)) continue;
        double prevLon = 0.0;
        bool havePrev = false;
        ProjectPolyline(i, [&](const COAST_GEO_POINT& p, double xy[2]) {
            // For a file spanning -130..-70, centre is -100. A stored 250 gives (250 + 100) / 360
            // = 0.97, which rounds to 1, so the point moves to -110.
            const double lon = p.lon - 360.0 * std::nearbyint((p.lon - centre) / 360.0);
            const bool jump = havePrev && std::fabs(lon - prevLon) > 180.0;
            prevLon = lon;
            havePrev = true;
            if (!m_pBaseGeoCoord->GeoToPixel(xy, lon, p.lat)) {
                // After a point with no position, the next point starts fresh rather than being
                // compared across the gap.
                havePrev = false;
                return -1;
            }
            return jump ? 1 : 0;
        });
    }
}

COldProjCoastLine::COldProjCoastLine(const CCoastDatabase& db, COldProjGeoCoord* geo, bool shared)
    : CRectCoastLine(db, geo, geo ? geo->m_pHeader.lonMin() : 0.0, geo ? geo->m_pHeader.lonMax() : 0.0,
                     geo ? geo->m_pHeader.latMin() : 0.0, geo ? geo->m_pHeader.latMax() : 0.0, shared),
      m_pGeoCoord(geo)
{
    // The overlay is projected as soon as it is built. A null converter gives a zero box, and
    // ProjectCoastLines then returns early.
    ProjectCoastLines();
}

// East and north are summed in double and may pass 180 or 90; the modulo-360 tests accept an east
// beyond 180.
CProjCoastLine::CProjCoastLine(const CCoastDatabase& db, CProjGeoCoord* geo, bool shared)
    : CRectCoastLine(db, geo, geo ? geo->m_pHeader.lonWest() : 0.0,
                     geo ? double(geo->m_pHeader.lonWest()) + double(geo->m_pHeader.lonExtent()) : 0.0,
                     geo ? geo->m_pHeader.latSouth() : 0.0,
                     geo ? double(geo->m_pHeader.latSouth()) + double(geo->m_pHeader.latExtent()) : 0.0, shared),
      m_pGeoCoord(geo)
{
    ProjectCoastLines();
}

// ---- Swaths ----------------------------------------------------------------------------------------------

COneChannelCoastLine::COneChannelCoastLine(const CCoastDatabase& db, COneChannelGeoCoord* geo, bool shared)
    : CBaseCoastLine(db, shared), m_pGeoCoord(geo)
{
    // Bounds must come first, because ProjectCoastLines does nothing while m_bBoundsValid is
    // false.
    ComputeSwathBounds();
    ProjectCoastLines();
}

void COneChannelCoastLine::ComputeSwathBounds()
{
    m_bBoundsValid = false;
    if (!m_pGeoCoord) return;
    const SWATH_GEO_BOUNDS b =
        ComputeSwathGeoBounds(*m_pGeoCoord, m_pGeoCoord->m_pHeader.pixelsPerLine(), m_pGeoCoord->m_pHeader.lines());
    m_bBoundsValid = b.valid;
    m_dWest = b.west;
    m_dEast = b.east;
    m_dSouth = b.south;
    m_dNorth = b.north;
}

void COneChannelCoastLine::ProjectCoastLines()
{
    BeginProjection();
    if (!m_pGeoCoord || !m_bBoundsValid) return;
    // The bounds come from the centres of the border pixels; the swath reaches half a pixel further, so the
    // box is widened a little (more in longitude toward the poles). Only the converter decides what is inside.
    const double latMargin = 0.5;
    // For a swath from 60 to 70 degrees, maxAbsLat is 70.5 and lonMargin is 0.5 / 0.334, about 1.5
    // degrees. The 89-degree cap keeps the cosine away from zero, giving at most about 28.6
    // degrees.
    const double maxAbsLat = std::min(89.0, std::max(std::fabs(m_dSouth), std::fabs(m_dNorth)) + latMargin);
    const double lonMargin = std::min(180.0, latMargin / std::cos(maxAbsLat * 0.017453292519943295));
    const double S = m_dSouth - latMargin, N = m_dNorth + latMargin;
    const double W = m_dWest - lonMargin, E = m_dEast + lonMargin;
    const bool allLon = E - W >= 360.0;
    for (std::uint32_t i = 0; i < m_Database.Count(); ++i) {
        if (m_Database.m_pfSouth[i] > N || S > m_Database.m_pfNorth[i]) continue;
        double lo, hi;
        m_Database.LonInterval(i, lo, hi);
        if (!allLon && !LonIntervalsMeet(lo, hi, W, E)) continue;
        ProjectPolyline(i, [&](const COAST_GEO_POINT& p, double xy[2]) {
            if (p.lat < S || p.lat > N) return -1;
            // Moves the longitude into [W, W + 360). With W -20 and E 30, a stored 350 gives -10,
            // which is inside; 100 stays at 100, which is outside.
            if (!allLon && W + std::fmod(double(p.lon) - W + 720.0, 360.0) > E) return -1;
            // A negative x counts as outside the swath. Points go to the converter with their
            // stored 0..360 longitude, and every rejected point splits the polyline.
            if (!m_pGeoCoord->GeoToPixel(xy, p.lon, p.lat) || !(xy[0] >= 0.0)) return -1;
            return 0;
        });
    }
}
