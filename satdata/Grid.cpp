/*
 * Builds the grid of meridians and parallels drawn over a data file's image, and keeps zoomed
 * integer copies of it. Every build first clears the lines through FreeGridLines, which also gives
 * the grid a new version number. It then adds each line through AddMeridian or AddParallel, which
 * keep points, point counts and labels at the same index. Rectangular projections get straight
 * lines placed through the geo converter, while swaths get curved lines traced in sub-steps over
 * ranges taken from the geographic bounds of the image border. ScaleToZoom derives integer point
 * lists for one zoom factor from the built lines.
 */
#include "satdata/Grid.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "satdata/ProjGeoCoord.h"
#include "satdata/SwathGeoCoord.h"

namespace {

// A quotient a hair off an integer (0.1 is not exact in binary) counts as that integer, so that 20 / 0.1
// gives the meridian at 20 and not one step later.
double SnapQuotient(double q)
{
    const double r = std::nearbyint(q);
    return std::fabs(q - r) <= 1e-9 * std::max(1.0, std::fabs(q)) ? r : q;
}

// Index of the first multiple of s at or above v.
double FirstMultipleIndex(double v, double s)
{
    const double q = SnapQuotient(v / s);
    double n = std::trunc(q);
    // Rounds up: -7.5 over step 5 gives -1.5, truncated to -1, which is already above it, so the
    // first multiple is -5; 7.5 gives 1.5, raised to 2, so 10.
    if (n < q) n += 1.0;
    return n;
}

// Index of the last multiple of s at or below v.
double LastMultipleIndex(double v, double s) { return std::floor(SnapQuotient(v / s)); }

bool UsableStep(double s) { return std::isfinite(s) && s > 0.0; }

bool AllFinite(std::initializer_list<double> values)
{
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// Longitude into (-180, 180] for a swath's labels.
double WrapLongitude(double lon)
{
    // std::remainder gives a value in [-180, 180], so only -180 needs moving: 190 becomes -170,
    // and -180 becomes 180.
    double w = std::remainder(lon, 360.0);
    if (w <= -180.0) w += 360.0;
    return w;
}

}  // namespace

void TrimTrailingZeros(std::string& text)
{
    if (text.empty()) return;
    while (text.size() >= 2 && text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
}

std::string FormatGridLabel(double degrees)
{
    // A value that prints as zero is labelled 0, never -0.
    if (std::fabs(degrees) < 0.005) degrees = 0.0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, degrees, std::chars_format::fixed, 2);
    // On a conversion error the text is empty and the label is the degree sign alone.
    std::string text(buf, r.ec == std::errc() ? r.ptr : buf);
    TrimTrailingZeros(text);
    text += '\xB0';
    return text;
}

SWATH_GEO_BOUNDS ComputeSwathGeoBounds(CBaseGeoCoord& geo, int width, int height)
{
    SWATH_GEO_BOUNDS b;
    if (width <= 0 || height <= 0) return b;
    // Walk the border once round: longitudes are unwrapped step by step, so a swath across 0 or 180 degrees
    // gets one continuous interval, and a border that winds once round the earth encloses a pole.
    double first = 0.0, prevRaw = 0.0, unwrapped = 0.0, latSum = 0.0;
    double west = 0.0, east = 0.0, south = 0.0, north = 0.0;
    long long count = 0;
    auto visit = [&](int x, int y) {
        double out[2];
        // Border pixels without a position are skipped; the next pixel found is unwrapped against
        // the last one found, so a gap still adds only its shortest longitude step.
        if (!geo.PixelToGeo(out, x, y) || !std::isfinite(out[0]) || !std::isfinite(out[1])) return;
        if (count == 0) {
            unwrapped = first = out[0];
            west = east = out[0];
            south = north = out[1];
        } else {
            // Each step adds the difference reduced into [-180, 180]: going from 179 to -179 adds
            // 2, so the interval runs on to 181 instead of jumping back.
            unwrapped += std::remainder(out[0] - prevRaw, 360.0);
            west = std::min(west, unwrapped);
            east = std::max(east, unwrapped);
            south = std::min(south, out[1]);
            north = std::max(north, out[1]);
        }
        prevRaw = out[0];
        latSum += out[1];
        ++count;
    };
    // The border is walked clockwise with each pixel visited once: top row, right column, bottom
    // row backwards, then left column upwards. The height and width checks keep a one-row or
    // one-column image from being walked twice.
    for (int i = 0; i < width; ++i) visit(i, 0);
    for (int j = 1; j < height; ++j) visit(width - 1, j);
    if (height > 1)
        for (int i = width - 2; i >= 0; --i) visit(i, height - 1);
    if (width > 1)
        for (int j = height - 2; j >= 1; --j) visit(0, j);
    if (count == 0) return b;
    // Adding the closing step back to the first pixel gives the total longitude change round the
    // loop. It is about 0 for an ordinary swath and about plus or minus 360 when the border
    // circles a pole.
    const double winding = unwrapped + std::remainder(first - prevRaw, 360.0) - first;
    if (std::fabs(winding) > 180.0) {
        west = -180.0;
        east = 180.0;
        // The enclosed pole is taken on the side given by the sign of the summed border latitudes.
        if (latSum >= 0.0)
            north = 90.0;
        else
            south = -90.0;
    } else {
        // Shifts by whole turns so that west lies in [-180, 180): a west of 190 and an east of 215
        // become -170 and -145.
        const double shift = 360.0 * std::floor((west + 180.0) / 360.0);
        west -= shift;
        east -= shift;
    }
    b.valid = true;
    b.west = west;
    b.east = east;
    b.south = south;
    b.north = north;
    return b;
}

// ---- CBaseGrid -------------------------------------------------------------------------------------------

namespace {

std::uint64_t NextGridVersion()
{
    // Each call returns a number not given before in the process, even across threads, so a grid's
    // version changes at construction and at every FreeGridLines.
    static std::atomic<std::uint64_t> versions{0};
    return ++versions;
}

}  // namespace

CBaseGrid::CBaseGrid() : m_nVersion(NextGridVersion()) {}

void CBaseGrid::FreeGridLines()
{
    m_nVersion = NextGridVersion();
    m_nMeridians = m_nParallels = 0;
    m_ppMeridians.clear();
    m_ppParallels.clear();
    m_pnMeridianPoints.clear();
    m_pnParallelPoints.clear();
    m_pMeridianLabels.clear();
    m_pParallelLabels.clear();
    m_nZoomedMeridians = m_nZoomedParallels = 0;
    m_ppZoomedMeridians.clear();
    m_ppZoomedParallels.clear();
    m_pnZoomedMeridianPoints.clear();
    m_pnZoomedParallelPoints.clear();
    m_dZoom = 0.0;
}

void CBaseGrid::AddMeridian(C2DPointArr points, const std::string& label)
{
    // Points, counts and labels are appended together, so index k of each describes the same line.
    m_pnMeridianPoints.push_back(static_cast<int>(points.size()));
    m_ppMeridians.push_back(std::move(points));
    m_pMeridianLabels.push_back(label);
    m_nMeridians = static_cast<int>(m_ppMeridians.size());
}

void CBaseGrid::AddParallel(C2DPointArr points, const std::string& label)
{
    m_pnParallelPoints.push_back(static_cast<int>(points.size()));
    m_ppParallels.push_back(std::move(points));
    m_pParallelLabels.push_back(label);
    m_nParallels = static_cast<int>(m_ppParallels.size());
}

namespace {

// One point per zoomed row (meridians, byY) or column (parallels).
std::vector<POINT> ZoomLine(const C2DPointArr& line, double z, bool byY)
{
    std::vector<POINT> out;
    for (const C2DPoint& p : line) {
        // Coordinates are scaled, then truncated toward zero. A point that lands on the same
        // zoomed row (meridians) or column (parallels) as the last kept point is dropped: y values
        // of 10.0 and 11.0 at zoom 0.5 both give row 5, so only the first is kept.
        const POINT q{TruncToInt(p.x * z), TruncToInt(p.y * z)};
        if (!out.empty() && (byY ? q.y == out.back().y : q.x == out.back().x)) continue;
        out.push_back(q);
    }
    return out;
}

}  // namespace

void CBaseGrid::ScaleToZoom(double zoom)
{
    ZOOMED_GRID_LINES z;
    // Lines are built into a local set and then moved in, so the members change only after every
    // line is scaled.
    ZoomInto(zoom, z);
    m_ppZoomedMeridians = std::move(z.meridians);
    m_ppZoomedParallels = std::move(z.parallels);
    m_pnZoomedMeridianPoints.clear();
    m_pnZoomedParallelPoints.clear();
    for (const auto& line : m_ppZoomedMeridians) m_pnZoomedMeridianPoints.push_back(static_cast<int>(line.size()));
    for (const auto& line : m_ppZoomedParallels) m_pnZoomedParallelPoints.push_back(static_cast<int>(line.size()));
    m_nZoomedMeridians = static_cast<int>(m_ppZoomedMeridians.size());
    m_nZoomedParallels = static_cast<int>(m_ppZoomedParallels.size());
    m_dZoom = zoom;
}

void CBaseGrid::ZoomInto(double zoom, ZOOMED_GRID_LINES& out) const
{
    out.zoom = zoom;
    out.meridians.clear();
    out.parallels.clear();
    out.meridians.reserve(m_ppMeridians.size());
    out.parallels.reserve(m_ppParallels.size());
    for (const C2DPointArr& line : m_ppMeridians) out.meridians.push_back(ZoomLine(line, zoom, true));
    for (const C2DPointArr& line : m_ppParallels) out.parallels.push_back(ZoomLine(line, zoom, false));
}

namespace {

template <class Grid>
std::unique_ptr<CBaseGrid> CopyGridWithStep(const Grid& grid, double step)
{
    // The copy is made with the concrete type's copy constructor and then rebuilt at the new step;
    // the source grid keeps its lines.
    auto copy = std::make_unique<Grid>(grid);
    copy->BuildGridLines(step);
    return copy;
}

}  // namespace

std::unique_ptr<CBaseGrid> COldProjGrid::CopyWithStep(double step) const { return CopyGridWithStep(*this, step); }
std::unique_ptr<CBaseGrid> CProjGrid::CopyWithStep(double step) const { return CopyGridWithStep(*this, step); }
std::unique_ptr<CBaseGrid> COneChannelGrid::CopyWithStep(double step) const { return CopyGridWithStep(*this, step); }

// ---- Rectangular grids -----------------------------------------------------------------------------------

CRectGrid::CRectGrid(CBaseGeoCoord* geo, double west, double east, double south, double north, int width, int height)
    : m_pBaseGeoCoord(geo),
      m_dWest(west),
      m_dEast(east),
      m_dSouth(south),
      m_dNorth(north),
      m_nWidth(width),
      m_nHeight(height)
{}

void CRectGrid::BuildGridLines(double s)
{
    // A build that stops early leaves no lines and all four extents at zero.
    FreeGridLines();
    m_dStep = s;
    m_dLonMin = m_dLonMax = m_dLatMin = m_dLatMax = 0.0;
    if (!m_pBaseGeoCoord || !UsableStep(s) || !AllFinite({m_dWest, m_dEast, m_dSouth, m_dNorth})) return;
    const double lonFirst = FirstMultipleIndex(m_dWest, s);
    const double latFirst = FirstMultipleIndex(m_dSouth, s);
    m_dLonMin = lonFirst * s;
    m_dLatMin = latFirst * s;
    m_dLonMax = m_dEast;
    m_dLatMax = m_dNorth;
    // A step beyond the extent gives one line or none, never a negative count.
    const double meridians = std::max(0.0, std::trunc(SnapQuotient(m_dEast / s) - lonFirst + 1.0));
    const double parallels = std::max(0.0, std::trunc(SnapQuotient(m_dNorth / s) - latFirst + 1.0));
    // The finite check and the kMaxLines cap come before the loops convert the counts to int.
    if (!AllFinite({m_dLonMin, m_dLatMin, meridians, parallels}) || meridians > kMaxLines || parallels > kMaxLines)
        return;
    const double W = m_nWidth, H = m_nHeight;
    double out[2];
    for (int i = 0; i < static_cast<int>(meridians); ++i) {
        const double lon = (lonFirst + i) * s;
        // Each meridian is a straight vertical line from the bottom edge H up to row 0, placed at
        // the x the converter gives at the lowest line latitude. A line without a position is left
        // out together with its label.
        if (!m_pBaseGeoCoord->GeoToPixel(out, lon, m_dLatMin)) continue;
        AddMeridian(C2DPointArr{C2DPoint(out[0], H), C2DPoint(out[0], 0.0)}, FormatGridLabel(lon));
    }
    for (int j = 0; j < static_cast<int>(parallels); ++j) {
        const double lat = (latFirst + j) * s;
        // Parallels likewise span the full width, at the y the converter gives at the lowest line
        // longitude.
        if (!m_pBaseGeoCoord->GeoToPixel(out, m_dLonMin, lat)) continue;
        AddParallel(C2DPointArr{C2DPoint(0.0, out[1]), C2DPoint(W, out[1])}, FormatGridLabel(lat));
    }
}

// A null converter gives zero extents and size, and BuildGridLines then returns before adding any
// lines.
COldProjGrid::COldProjGrid(COldProjGeoCoord* geo)
    : CRectGrid(geo, geo ? geo->m_pHeader.lonMin() : 0.0, geo ? geo->m_pHeader.lonMax() : 0.0,
                geo ? geo->m_pHeader.latMin() : 0.0, geo ? geo->m_pHeader.latMax() : 0.0,
                geo ? geo->m_pHeader.width() : 0, geo ? geo->m_pHeader.height() : 0),
      m_pGeoCoord(geo)
{}

namespace {
double East(const ONE_CHANNEL_HEADER& h)
{
    // The east and north edges are the west and south edges plus the extent, summed in double.
    return static_cast<double>(h.lonWest()) + static_cast<double>(h.lonExtent());
}
double North(const ONE_CHANNEL_HEADER& h)
{
    return static_cast<double>(h.latSouth()) + static_cast<double>(h.latExtent());
}
}  // namespace

CProjGrid::CProjGrid(CProjGeoCoord* geo)
    : CRectGrid(geo, geo ? geo->m_pHeader.lonWest() : 0.0, geo ? East(geo->m_pHeader) : 0.0,
                geo ? geo->m_pHeader.latSouth() : 0.0, geo ? North(geo->m_pHeader) : 0.0,
                geo ? geo->m_pHeader.columns() : 0, geo ? geo->m_pHeader.rows() : 0),
      m_pGeoCoord(geo)
{}

// ---- Swath grid ------------------------------------------------------------------------------------------

COneChannelGrid::COneChannelGrid(double subStep, COneChannelGeoCoord* geo) : m_pGeoCoord(geo), m_dSubStep(subStep) {}

void COneChannelGrid::ComputeSwathBounds()
{
    // Resetting first means a null converter leaves default bounds; BuildGridLines replaces the
    // four extents copied here with grid multiples.
    m_Bounds = SWATH_GEO_BOUNDS{};
    if (m_pGeoCoord)
        m_Bounds =
            ComputeSwathGeoBounds(*m_pGeoCoord, m_pGeoCoord->m_pHeader.pixelsPerLine(), m_pGeoCoord->m_pHeader.lines());
    m_dLonMin = m_Bounds.west;
    m_dLonMax = m_Bounds.east;
    m_dLatMin = m_Bounds.south;
    m_dLatMax = m_Bounds.north;
}

bool COneChannelGrid::Inside(Trace kind, double fixed, double value, double out[2])
{
    // For a meridian the fixed value is the longitude and the traced value the latitude; for a
    // parallel it is the reverse. Only a position with a non-negative x counts as inside.
    const bool ok = kind == Trace::Meridian ? m_pGeoCoord->GeoToPixel(out, fixed, value) != nullptr
                                            : m_pGeoCoord->GeoToPixel(out, value, fixed) != nullptr;
    return ok && out[0] >= 0.0;
}

bool COneChannelGrid::TraceRun(Trace kind, double fixed, double from, double to, double& next)
{
    const double sub = m_dSubStep;
    double out[2];
    // Values are counted from `from` so that long traces do not drift.
    auto at = [&](long long k) { return from + static_cast<double>(k) * sub; };
    long long k = 0;
    while (at(k) < to && !Inside(kind, fixed, at(k), out)) ++k;
    // Samples lie at from + k * sub. There is no run when no sample before `to` is inside, or when
    // the first inside sample lies within one sub-step of `to`.
    if (!(at(k) < to) || at(k) >= to - sub) return false;
    const long long firstIn = k;
    while (at(k + 1) <= to && Inside(kind, fixed, at(k + 1), out)) ++k;
    const long long lastIn = k;

    const int W = m_pGeoCoord->m_pHeader.pixelsPerLine(), H = m_pGeoCoord->m_pHeader.lines();
    auto onBorder = [&](const double p[2]) {
        const int x = TruncToInt(p[0]), y = TruncToInt(p[1]);
        // The converter's positions run half a pixel past the last column and row.
        return x == 0 || x == W - 1 || x == W || y == 0 || y == H - 1 || y == H;
    };
    // The last inside value of a bisection between an outside and an inside value.
    auto refine = [&](double outside, double inside) {
        // At most 101 halvings. The loop stops early when the midpoint equals an end, leaving no
        // precision, or when an inside midpoint falls on a border column or row.
        for (int i = 0; i < 101; ++i) {
            const double mid = 0.5 * (outside + inside);
            if (mid == outside || mid == inside) break;
            if (Inside(kind, fixed, mid, out)) {
                inside = mid;
                if (onBorder(out)) break;
            } else {
                outside = mid;
            }
        }
        return inside;
    };
    // A run starting at the first sample has no outside sample before it, so it begins unrefined
    // at `from`.
    const double firstEnd = firstIn == 0 ? from : refine(at(firstIn - 1), at(firstIn));
    double lastEnd;
    // A sample after the run that is still within the range is outside, so that end is bisected.
    // Otherwise the run reaches `to` and ends there if `to` is inside, or else at its last inside
    // sample.
    if (at(lastIn + 1) <= to)
        lastEnd = refine(at(lastIn + 1), at(lastIn));
    else
        lastEnd = Inside(kind, fixed, to, out) ? to : at(lastIn);

    // m_Work is reused for every run; AddMeridian and AddParallel take their points by value, so
    // each stored polyline is a copy.
    m_Work.clear();
    auto append = [&](double v) {
        if (Inside(kind, fixed, v, out)) m_Work.emplace_back(out[0], out[1]);
    };
    append(firstEnd);
    // Example with from -10, to 10, sub 1 and inside samples at 2 to 5: the ends are bisected in
    // (1, 2) and (5, 6). Points then follow at the refined start plus whole sub-steps, a sample
    // within one sub-step of the end is replaced by the end itself, and next is the end plus one
    // sub-step.
    for (long long i = 1;; ++i) {
        const double v = firstEnd + static_cast<double>(i) * sub;
        if (v >= lastEnd - sub) {
            append(lastEnd);
            break;
        }
        append(v);
    }
    next = lastEnd + sub;
    return true;
}

void COneChannelGrid::BuildGridLines(double s)
{
    FreeGridLines();
    m_dStep = s;
    const double sub = m_dSubStep;
    if (!m_pGeoCoord || !UsableStep(s) || !UsableStep(sub)) return;
    ComputeSwathBounds();
    if (!m_Bounds.valid) return;
    const double lonFirst = FirstMultipleIndex(m_Bounds.west, s);
    const double latFirst = FirstMultipleIndex(m_Bounds.south, s);
    // The bounds span 360 degrees only when the border encloses a pole.
    const bool fullCircle = m_Bounds.east - m_Bounds.west >= 360.0;
    double lonLast = LastMultipleIndex(m_Bounds.east, s);
    // Round the earth -180 and 180 are one meridian.
    if (fullCircle && SnapQuotient((lonLast - lonFirst) * s / 360.0) >= 1.0) lonLast -= 1.0;
    const double latLast = LastMultipleIndex(m_Bounds.north, s);
    m_dLonMin = lonFirst * s;
    m_dLonMax = lonLast * s;
    m_dLatMin = latFirst * s;
    m_dLatMax = latLast * s;
    const double meridians = lonLast - lonFirst + 1.0, parallels = latLast - latFirst + 1.0;
    // Traces reach one step and one sub-step beyond the outermost lines, with latitude clamped to
    // the poles. Round the earth, a parallel is traced once, from the western bound through 360
    // degrees.
    const double latFrom = std::max(-90.0, m_dLatMin - s - sub), latTo = std::min(90.0, m_dLatMax + s + sub);
    const double lonFrom = fullCircle ? m_Bounds.west : m_dLonMin - s - sub;
    const double lonTo = fullCircle ? m_Bounds.west + 360.0 : m_dLonMax + s + sub;
    // Samples per traced line, bounded so that a tiny sub-step cannot run for ever.
    constexpr double kMaxSamples = 1e7;
    // These checks bound the work to kMaxLines lines each way and 1e7 samples per traced line.
    if (!AllFinite({meridians, parallels}) || meridians > kMaxLines || parallels > kMaxLines ||
        (latTo - latFrom) / sub > kMaxSamples || (lonTo - lonFrom) / sub > kMaxSamples)
        return;

    // A line may cross a curved swath more than once: every run is its own polyline with the line's label.
    constexpr int kMaxRuns = 16;
    for (double i = 0; i < meridians; i += 1.0) {
        const double lon = (lonFirst + i) * s;
        // Only the label is wrapped: lon 190 is traced as 190 and labelled -170.
        const std::string label = FormatGridLabel(WrapLongitude(lon));
        double from = latFrom, next = 0.0;
        // Each line gives up to kMaxRuns polylines, each searched from one sub-step past the end
        // of the previous run.
        for (int run = 0; run < kMaxRuns && TraceRun(Trace::Meridian, lon, from, latTo, next); ++run) {
            AddMeridian(m_Work, label);
            from = next;
        }
    }
    for (double j = 0; j < parallels; j += 1.0) {
        const double lat = (latFirst + j) * s;
        const std::string label = FormatGridLabel(lat);
        double from = lonFrom, next = 0.0;
        for (int run = 0; run < kMaxRuns && TraceRun(Trace::Parallel, lat, from, lonTo, next); ++run) {
            AddParallel(m_Work, label);
            from = next;
        }
    }
}
