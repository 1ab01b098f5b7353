// WMF decoder: libwmf's player plays the metafile through its gd device into a true-colour picture in
// memory. A guard sits between the two. The device's work follows what a call spans, not what it draws
// inside the picture (a rectangle of the 16-bit range took seconds, a wide pen minutes), and its flood fill
// recurses until the stack runs out; so every call reaches the device cut to the picture, the outlines of
// pens wide enough to be slow and of letters larger than the picture are cut to it and filled here, and
// flood fills are found here with a scan-line fill. The player's own joining of a poly-polygon's polygons
// breaks on large ones, so they are filled here too. What the decode holds (the pictures, the device's
// bitmaps, the guard's masks, the library's blocks) and what it does (each call of every play as the device
// will draw it, the library's bookkeeping) are charged to one decode budget before they are spent, and the
// metafile's records pay into it as they play. Before any of it, the records are rewritten so that an object
// a device context still holds outlives its DeleteObject, as in GDI.
#include "raster/CodecWmf.h"

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/font.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>
#include <libwmf/ipa.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raster/Codecs.h"
#include "raster/DecodeBudget.h"
#include "raster/StreamBytes.h"

namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableBytes = 22;
constexpr std::size_t kStandardBytes = 18;
constexpr std::size_t kEnhancedBytes = 108;
constexpr std::uint32_t kEnhancedSignature = 0x464D4520;
// Steps of the decode budget a pixel of the device's picture takes to become one of ours, our picture's
// pages touched for the first time included: 2 to 3 ns.
constexpr std::uint64_t kConvertSteps = 3;
// Steps a byte of the metafile costs at most (in records of the smallest size) in the check of its records'
// sizes (0.3 ns) and in the rewrite of the objects they name (5 ns).
constexpr std::uint64_t kCheckSteps = 1;
constexpr std::uint64_t kRewriteSteps = 6;

// Frees a picture the gd device left: libwmf exports no gd call to free it, so its own blocks (allocated
// with malloc) are freed here.
void FreePicture(void* picture)
{
    auto* image = static_cast<gdImagePtr>(picture);
    if (!image) return;
    std::free(image->_tpixels);
    std::free(image->tpixels);
    std::free(image->polyInts);  // polygon and thick-line scratch space
    std::free(image->style);
    if (image->clip) std::free(image->clip->list);  // set by the first clipping record
    std::free(image->clip);
    std::free(image);
}

// ---- Objects that a device context still holds.

// The player's device context, and each context a SaveDC keeps, points into its table of objects; yet a
// DeleteObject frees the slot whether a context still points into it or not, and the next object created
// takes it. LibreOffice writes each shape between SaveDC and RestoreDC and deletes the pen and brush it
// replaces inside them, so a restored context points into slots that by then hold other objects: a pen's
// bytes read as a pattern brush make a bitmap of billions of pixels at a wild address. GDI keeps an object
// that a context holds until no context does, and so does the metafile as it is played here: such a
// DeleteObject waits until the last context lets go of the object, the objects created meanwhile take the
// slots the player has free, and the records that name objects are renumbered to match. A record naming a
// free slot (which the player takes as the object last there) is dropped.
class HeldObjects {
public:
    // Rewrites the standard metafile at `standardAt` of `bytes` (its records checked), into a copy that
    // takes the place of `bytes` once the whole metafile is rewritten. A metafile that creates more objects
    // than its own table holds stays as it is, untouched: the player refuses it. What the rewrite holds (the
    // copy, its tables, a context for each SaveDC) is charged to `budget` before it is allocated; `bytes`
    // were charged as they are, and what the copy frees of them is given back. Null when done, else why the
    // decode fails: the objects held at once need more slots than a header can announce, or the budget
    // refused the memory. `records` receives how many records the player will go through.
    static const char* Rewrite(std::vector<std::uint8_t>& bytes, std::size_t standardAt, CDecodeBudget& budget,
                               std::size_t& records)
    {
        records = 0;
        std::size_t walked = 0;
        HeldObjects table(budget);
        if (!table.Start(LoadLe16(&bytes[standardAt + 10]))) return CRaster::kPictureBeyondDataText;
        std::vector<std::uint8_t> out;
        if (!table.Room(out, bytes.size(), &table.m_copyCharged)) return CRaster::kPictureBeyondDataText;
        out.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(standardAt + kStandardBytes));
        std::size_t at = standardAt + kStandardBytes;
        const std::size_t end = standardAt + std::size_t(LoadLe32(&bytes[standardAt + 6])) * 2;
        bool changed = false;
        while (at + 6 <= end) {
            const std::size_t size = std::size_t(LoadLe32(&bytes[at])) * 2;
            const std::uint16_t function = LoadLe16(&bytes[at + 4]);
            // The record and the deletions that may follow it (one for each kind a RestoreDC lets go of).
            if (!table.Room(out, size + kKinds * kDeletionBytes, &table.m_copyCharged))
                return CRaster::kPictureBeyondDataText;
            const std::size_t copied = out.size();
            ++walked;
            out.insert(out.end(), bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
            at += size;
            const Outcome outcome = table.Play(function, &out[copied + 6], (size - 6) / 2);
            if (outcome == Outcome::overflow) {
                // The player goes through the records as they are, up to this one.
                records = walked;
                return nullptr;
            }
            if (outcome == Outcome::refused) return CRaster::kPictureBeyondDataText;
            changed |= outcome != Outcome::same || !table.m_released.empty();
            if (outcome == Outcome::dropped)
                out.resize(copied);
            else
                ++records;
            records += table.m_released.size();
            for (const std::uint16_t slot : table.m_released) {
                const std::uint8_t deletion[kDeletionBytes] = {
                    4, 0, 0, 0, 0xF0, 0x01, std::uint8_t(slot), std::uint8_t(slot >> 8)};
                out.insert(out.end(), deletion, deletion + kDeletionBytes);
            }
            table.m_released.clear();
            if (size == 6 && function == 0) break;
        }
        if (!changed) return nullptr;
        if (table.m_playerEnd > 0xFFFF) return "corrupted WMF";
        if (!table.Room(out, bytes.size() - at, &table.m_copyCharged)) return CRaster::kPictureBeyondDataText;
        out.insert(out.end(), bytes.begin() + std::ptrdiff_t(at), bytes.end());
        std::uint8_t* header = &out[standardAt];
        StoreLe32(header + 6, std::uint32_t((out.size() - standardAt) / 2 - (bytes.size() - end) / 2));
        StoreLe16(header + 10, std::uint16_t(std::max<std::uint32_t>(LoadLe16(header + 10), table.m_playerEnd)));
        StoreLe32(header + 12, std::max<std::uint32_t>(LoadLe32(header + 12), 4));
        // The copy stays charged, as the metafile; what the metafile was charged is given back with it.
        table.m_charged -= table.m_copyCharged;
        budget.ReleaseMemory(bytes.size());
        bytes.swap(out);
        return nullptr;
    }

private:
    // What a context can hold: one of each.
    enum Kind { kPen, kBrush, kFont, kPalette, kRegion, kKinds };
    using Selection = std::array<std::int32_t, kKinds>;  // objects held, -1 for none
    struct Object {
        std::uint32_t slot;  // in the player's table
        Kind kind;
        std::uint32_t holders = 0;  // contexts holding it
        bool deleted = false;       // by the metafile, while held
    };
    enum class Outcome { same, renumbered, dropped, overflow, refused };
    static constexpr std::size_t kDeletionBytes = 8;

    explicit HeldObjects(CDecodeBudget& budget) : m_budget(budget) { m_held.fill(-1); }
    ~HeldObjects() { m_budget.ReleaseMemory(m_charged); }

    // The metafile's table of `slots`, all free.
    bool Start(std::uint32_t slots)
    {
        if (!Room(m_fileSlots, slots) || !Room(m_freeFileSlots, slots)) return false;
        m_fileSlots.assign(slots, -1);
        // Slots in rising order are a heap of the lowest first.
        for (std::uint32_t i = 0; i < slots; ++i) m_freeFileSlots.push_back(i);
        return true;
    }

    // Room for `more` elements in `v`, its growth charged before it is allocated (and counted in `account`
    // too); false when the budget refuses it.
    template <class T>
    bool Room(std::vector<T>& v, std::size_t more = 1, std::uint64_t* account = nullptr)
    {
        if (more <= v.capacity() - v.size()) return true;
        const std::size_t grown = std::max(v.size() + more, 2 * v.capacity());
        const std::uint64_t bytes = std::uint64_t(grown - v.capacity()) * sizeof(T);
        if (!m_budget.ChargeMemory(bytes)) return false;
        m_charged += bytes;
        if (account) *account += bytes;
        v.reserve(grown);
        return true;
    }

    // The free slots are heaps of the lowest first: an object takes the lowest free slot, as in the player.
    static std::uint32_t TakeLowest(std::vector<std::uint32_t>& heap)
    {
        std::pop_heap(heap.begin(), heap.end(), std::greater<>());
        const std::uint32_t slot = heap.back();
        heap.pop_back();
        return slot;
    }
    bool Free(std::vector<std::uint32_t>& heap, std::uint32_t slot)
    {
        if (!Room(heap)) return false;
        heap.push_back(slot);
        std::push_heap(heap.begin(), heap.end(), std::greater<>());
        return true;
    }

    // The kind of object a record creates, as the player takes it (by the whole function number; a
    // pattern brush of the old kind and the bitmaps it may be made from are not objects there).
    static std::optional<Kind> Created(std::uint16_t function)
    {
        switch (function) {
        case 0x02FA: return kPen;
        case 0x02FC:
        case 0x0142: return kBrush;
        case 0x02FB: return kFont;
        case 0x00F7: return kPalette;
        case 0x06FF: return kRegion;
        default: return std::nullopt;
        }
    }

    // The object a metafile's slot names, or -1.
    std::int32_t Named(std::uint16_t slot) const { return slot < m_fileSlots.size() ? m_fileSlots[slot] : -1; }

    Outcome Play(std::uint16_t function, std::uint8_t* params, std::size_t count)
    {
        if (const std::optional<Kind> kind = Created(function)) {
            if (m_freeFileSlots.empty()) return Outcome::overflow;
            if (!Room(m_objects)) return Outcome::refused;
            const std::uint32_t fileSlot = TakeLowest(m_freeFileSlots);
            std::uint32_t slot = m_playerEnd;
            if (!m_freePlayerSlots.empty())
                slot = TakeLowest(m_freePlayerSlots);
            else
                ++m_playerEnd;
            m_fileSlots[fileSlot] = std::int32_t(m_objects.size());
            m_objects.push_back({slot, *kind});
            return Outcome::same;
        }
        switch (function) {
        case 0x001E:  // SaveDC
            if (!Room(m_saved)) return Outcome::refused;
            for (const std::int32_t id : m_held) Hold(id);
            m_saved.push_back(m_held);
            return Outcome::same;
        case 0x0127:  // RestoreDC: the player goes back one context, whatever the record asks
            if (m_saved.empty()) return Outcome::same;
            for (const std::int32_t id : m_held) {
                if (!LetGo(id)) return Outcome::refused;
            }
            m_held = m_saved.back();
            m_saved.pop_back();
            return Outcome::same;
        case 0x012D:  // SelectObject
        case 0x0234:  // SelectPalette
        case 0x012C:  // SelectClipRegion
        {
            const std::int32_t id = count >= 1 ? Named(LoadLe16(params)) : -1;
            if (id < 0) return Outcome::dropped;
            std::int32_t& held = m_held[m_objects[std::size_t(id)].kind];
            Hold(id);
            if (!LetGo(std::exchange(held, id))) return Outcome::refused;
            return Renumber(params, 1);
        }
        case 0x01F0:  // DeleteObject
        {
            const std::int32_t id = count >= 1 ? Named(LoadLe16(params)) : -1;
            if (id < 0) return Outcome::dropped;
            if (!Free(m_freeFileSlots, LoadLe16(params))) return Outcome::refused;
            m_fileSlots[LoadLe16(params)] = -1;
            Object& object = m_objects[std::size_t(id)];
            if (object.holders > 0) {
                object.deleted = true;
                return Outcome::dropped;
            }
            if (!Free(m_freePlayerSlots, object.slot)) return Outcome::refused;
            return Renumbered(params, object.slot);
        }
        case 0x012A:  // InvertRegion
        case 0x012B:  // PaintRegion
            return count >= 1 ? Renumber(params, 1) : Outcome::dropped;
        case 0x0228:  // FillRegion: region, brush
        case 0x0429:  // FrameRegion: region, brush, height, width
            return count >= 2 ? Renumber(params, 2) : Outcome::dropped;
        default: return Outcome::same;
        }
    }

    // The first `count` parameters, metafile slots, made the player's; the record is dropped when one is free.
    Outcome Renumber(std::uint8_t* params, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (Named(LoadLe16(params + 2 * i)) < 0) return Outcome::dropped;
        }
        Outcome outcome = Outcome::same;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t slot = m_objects[std::size_t(Named(LoadLe16(params + 2 * i)))].slot;
            if (Renumbered(params + 2 * i, slot) == Outcome::renumbered) outcome = Outcome::renumbered;
        }
        return outcome;
    }
    static Outcome Renumbered(std::uint8_t* param, std::uint32_t slot)
    {
        if (LoadLe16(param) == slot) return Outcome::same;
        StoreLe16(param, std::uint16_t(slot));
        return Outcome::renumbered;
    }

    void Hold(std::int32_t id)
    {
        if (id >= 0) ++m_objects[std::size_t(id)].holders;
    }
    // A deleted object no context holds any more is deleted in the player's table too. False when the budget
    // refuses the memory of its deletion.
    bool LetGo(std::int32_t id)
    {
        if (id < 0) return true;
        Object& object = m_objects[std::size_t(id)];
        if (--object.holders > 0 || !object.deleted) return true;
        if (!Free(m_freePlayerSlots, object.slot) || !Room(m_released)) return false;
        object.deleted = false;
        m_released.push_back(std::uint16_t(object.slot));
        return true;
    }

    CDecodeBudget& m_budget;
    std::uint64_t m_charged = 0;            // memory charged for the rewrite, given back when it ends
    std::uint64_t m_copyCharged = 0;        // the part of it charged for the copy
    std::vector<std::int32_t> m_fileSlots;  // object in each of the metafile's slots
    std::vector<std::uint32_t> m_freeFileSlots, m_freePlayerSlots;
    std::uint32_t m_playerEnd = 0;  // slots of the player's table in use so far
    std::vector<Object> m_objects;
    Selection m_held{};
    std::vector<Selection> m_saved;
    std::vector<std::uint16_t> m_released;  // player's slots to delete after the record
};

// ---- Geometry, in the device's units (points, y down) unless named pixels.

using Point = wmfD_Coord;

struct Box {
    double left = 0, top = 0, right = 0, bottom = 0;

    Box Grown(double by) const { return {left - by, top - by, right + by, bottom + by}; }
    bool Holds(const Box& b) const { return b.left >= left && b.right <= right && b.top >= top && b.bottom <= bottom; }
    bool Holds(const Point& p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
    bool Meets(const Box& b) const { return b.left <= right && b.right >= left && b.top <= bottom && b.bottom >= top; }
    Box Cut(const Box& b) const
    {
        return {std::max(left, b.left), std::max(top, b.top), std::min(right, b.right), std::min(bottom, b.bottom)};
    }
};

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool AllFinite(const Point* points, std::size_t count)
{
    return std::all_of(points, points + count, [](const Point& p) { return Finite(p); });
}

Box Corners(const Point& a, const Point& b)
{
    return {std::min<double>(a.x, b.x), std::min<double>(a.y, b.y), std::max<double>(a.x, b.x),
            std::max<double>(a.y, b.y)};
}

Box BoundsOf(const Point* points, std::size_t count)
{
    Box box{points[0].x, points[0].y, points[0].x, points[0].y};
    for (std::size_t i = 1; i < count; ++i) {
        box.left = std::min<double>(box.left, points[i].x);
        box.right = std::max<double>(box.right, points[i].x);
        box.top = std::min<double>(box.top, points[i].y);
        box.bottom = std::max<double>(box.bottom, points[i].y);
    }
    return box;
}

Point At(double x, double y) { return {float(x), float(y)}; }

Point Between(const Point& a, const Point& b, double t) { return At(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t); }

// A value held to [lo, hi]; not a number goes to lo.
double Held(double v, double lo, double hi) { return v >= lo ? (v <= hi ? v : hi) : lo; }

// The polygon cut by each side of the box in turn (Sutherland-Hodgman). A cut by a half-plane keeps the
// winding number of every point inside it, so what either fill rule fills inside the box stays the same;
// the new edges run along the box's sides, and runs of points along one side shrink to their ends.
std::vector<Point> ClipPolygon(const Point* points, std::size_t count, const Box& box)
{
    std::vector<Point> in(points, points + count), out;
    for (int side = 0; side < 4 && !in.empty(); ++side) {
        const double edge = side == 0 ? box.left : side == 1 ? box.right : side == 2 ? box.top : box.bottom;
        auto along = [side](const Point& p) -> double { return side < 2 ? p.x : p.y; };
        auto inside = [&](const Point& p) { return side % 2 == 0 ? along(p) >= edge : along(p) <= edge; };
        auto crossing = [&](const Point& a, const Point& b) {
            Point p = Between(a, b, (edge - along(a)) / (along(b) - along(a)));
            (side < 2 ? p.x : p.y) = float(edge);
            return p;
        };
        auto onEdge = [&](const Point& p) { return along(p) == float(edge); };
        out.clear();
        for (std::size_t i = 0; i < in.size(); ++i) {
            const Point& previous = in[(i + in.size() - 1) % in.size()];
            const Point& current = in[i];
            if (inside(current) != inside(previous)) {
                const Point p = crossing(previous, current);
                // Two points before on this side and this one too: the middle one adds nothing.
                if (out.size() >= 2 && onEdge(out.back()) && onEdge(out[out.size() - 2]))
                    out.back() = p;
                else
                    out.push_back(p);
            }
            if (inside(current)) out.push_back(current);
        }
        in.swap(out);
    }
    return in;
}

// The part of segment a-b inside the box (Liang-Barsky); false when none is.
bool ClipSegment(Point& a, Point& b, const Box& box)
{
    double t0 = 0, t1 = 1;
    const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    auto side = [&](double p, double q) {  // keeps p * t <= q
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) {
            if (t > t1) return false;
            t0 = std::max(t0, t);
        } else {
            if (t < t0) return false;
            t1 = std::min(t1, t);
        }
        return true;
    };
    if (!side(-dx, a.x - box.left) || !side(dx, box.right - a.x) || !side(-dy, a.y - box.top) ||
        !side(dy, box.bottom - a.y))
        return false;
    const Point from = a, to = b;
    if (t0 > 0) a = Between(from, to, t0);
    if (t1 < 1) b = Between(from, to, t1);
    return true;
}

// A run of connected points; a closed one returns from its last point to its first.
struct Path {
    std::vector<Point> points;
    bool closed = false;
};

// The pieces of a path inside the box.
std::vector<Path> ClipPath(const Point* points, std::size_t count, bool closed, const Box& box)
{
    std::vector<Path> pieces;
    if (count == 0) return pieces;
    if (box.Holds(BoundsOf(points, count))) {
        pieces.push_back({std::vector<Point>(points, points + count), closed && count > 2});
        return pieces;
    }
    const std::size_t segments = closed ? count : count - 1;
    Path piece;
    auto flush = [&] {
        if (!piece.points.empty()) pieces.push_back(std::move(piece));
        piece = Path{};
    };
    for (std::size_t i = 0; i < segments; ++i) {
        Point a = points[i], b = points[(i + 1) % count];
        const Point end = b;
        if (!ClipSegment(a, b, box)) {
            flush();
            continue;
        }
        if (piece.points.empty() || a.x != piece.points.back().x || a.y != piece.points.back().y) {
            flush();
            piece.points.push_back(a);
        }
        piece.points.push_back(b);
        if (b.x != end.x || b.y != end.y) flush();
    }
    flush();
    // A closed path cut open at its first point: its last piece runs on into its first.
    if (closed && pieces.size() > 1) {
        Path& first = pieces.front();
        Path& last = pieces.back();
        const Point& start = points[0];
        if (first.points.front().x == start.x && first.points.front().y == start.y && last.points.back().x == start.x &&
            last.points.back().y == start.y) {
            last.points.insert(last.points.end(), first.points.begin() + 1, first.points.end());
            pieces.front() = std::move(last);
            pieces.pop_back();
        }
    }
    return pieces;
}

constexpr double kPi = std::numbers::pi;
// Steps of a flattened curve: each chord lies within a quarter of a pixel of the curve.
constexpr double kCurveTolerancePixels = 0.25;
constexpr int kMaxCurveSteps = 1 << 14;

// Angle step along a circle of `radius` pixels.
double CurveStep(double radius)
{
    return radius > kCurveTolerancePixels ? 2 * std::acos(1 - kCurveTolerancePixels / radius) : kPi;
}

// Points of the ellipse inscribed in `bounds`, from parameter `from` over `sweep` radians (clockwise on
// screen), `radius` its larger radius in pixels.
void AppendArc(std::vector<Point>& out, const Box& bounds, double from, double sweep, double radius)
{
    const double cx = (bounds.left + bounds.right) / 2, cy = (bounds.top + bounds.bottom) / 2;
    const double rx = (bounds.right - bounds.left) / 2, ry = (bounds.bottom - bounds.top) / 2;
    const int steps = int(std::clamp(std::ceil(sweep / CurveStep(radius)), 1.0, double(kMaxCurveSteps)));
    for (int i = 0; i <= steps; ++i) {
        const double t = from + sweep * i / steps;
        out.push_back(At(cx + rx * std::cos(t), cy + ry * std::sin(t)));
    }
}

// Sets `count` bits of `mask` from bit `first`.
void SetBits(std::vector<std::uint64_t>& mask, std::size_t first, std::size_t count)
{
    for (std::size_t i = first, end = first + count; i < end;) {
        const std::size_t bit = i % 64, n = std::min<std::size_t>(64 - bit, end - i);
        mask[i / 64] |= (n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1)) << bit;
        i += n;
    }
}

// The first bit from `from` (before `limit`) that is `set`, else `limit`.
std::size_t NextBit(const std::vector<std::uint64_t>& mask, std::size_t from, std::size_t limit, bool set)
{
    if (from >= limit) return limit;
    std::size_t word = from / 64;
    std::uint64_t bits = (set ? mask[word] : ~mask[word]) & (~std::uint64_t(0) << (from % 64));
    while (bits == 0) {
        if (++word * 64 >= limit) return limit;
        bits = set ? mask[word] : ~mask[word];
    }
    return std::min(limit, word * 64 + std::size_t(std::countr_zero(bits)));
}

// A side of a filled outline, in pixels, from top to bottom; `winding` is -1 where it ran up.
struct Edge {
    double x0, y0, x1, y1;
    int winding;
};

// ---- The guard between player and device.

class DrawingGuard {
public:
    // A fill's region: a bit a pixel of a band of the picture, rows top down; no bits when it fills nothing.
    struct Mask {
        std::uint32_t left = 0, top = 0, width = 0, height = 0;
        std::vector<std::uint64_t> bits;
    };

    // Puts the guard between the player of `api` and its device.
    void Install(wmfAPI* api)
    {
        m_api = api;
        api->user_data = this;
        wmf_status_function(api, this, &AfterRecord);
        auto* entries = static_cast<wmfFunctionReference*>(api->function_reference);
        m_device = *entries;
        entries->flood_interior = &Entry<wmfFlood_t, &DrawingGuard::BorderFlood>;
        entries->flood_exterior = &Entry<wmfFlood_t, &DrawingGuard::Flood>;
        entries->bmp_read = &ReadBitmap;
        entries->bmp_free = &FreeBitmap;
        entries->draw_pixel = &Entry<wmfDrawPixel_t, &DrawingGuard::Pixel>;
        entries->draw_pie = &Entry<wmfDrawArc_t, &DrawingGuard::Pie>;
        entries->draw_chord = &Entry<wmfDrawArc_t, &DrawingGuard::Chord>;
        entries->draw_arc = &Entry<wmfDrawArc_t, &DrawingGuard::OpenArc>;
        entries->draw_ellipse = &Entry<wmfDrawArc_t, &DrawingGuard::Ellipse>;
        entries->draw_line = &Entry<wmfDrawLine_t, &DrawingGuard::Line>;
        entries->poly_line = &Entry<wmfPolyLine_t, &DrawingGuard::Polyline>;
        entries->draw_polygon = &Entry<wmfPolyLine_t, &DrawingGuard::Polygon>;
        entries->draw_polypolygon = &Entry<wmfPolyPoly_t, &DrawingGuard::PolyPolygon>;
        entries->draw_rectangle = &Entry<wmfDrawRectangle_t, &DrawingGuard::Rectangle>;
        entries->rop_draw = &Entry<wmfROP_Draw_t, &DrawingGuard::PatternBlock>;
        entries->bmp_draw = &Entry<wmfBMP_Draw_t, &DrawingGuard::Bitmap>;
        entries->draw_text = &Entry<wmfDrawText_t, &DrawingGuard::Text>;
        entries->region_frame = &Entry<wmfPolyRectangle_t, &DrawingGuard::RegionFrame>;
        entries->region_paint = &Entry<wmfPolyRectangle_t, &DrawingGuard::RegionPaint>;
        entries->region_clip = &Entry<wmfPolyRectangle_t, &DrawingGuard::RegionClip>;
    }

    // The library allocates through the guard, which counts the blocks it holds and charges their bytes to
    // `budget`, which all else of the decode is charged to as well.
    void Allocator(wmfAPI_Options& options, CDecodeBudget& budget)
    {
        m_budget = &budget;
        options.context = this;
        options.malloc = &Allocate;
        options.realloc = &Resize;
        options.free = &Release;
    }

    // The player reads the metafile from `bytes`, its records from `firstRecord`, through the guard, which
    // ends it once the budget is spent: the scan calls nothing else of ours between its records.
    bool Feed(const std::vector<std::uint8_t>& bytes, std::size_t firstRecord)
    {
        m_bytes = bytes.data();
        m_size = bytes.size();
        m_at = 0;
        m_firstRecord = m_paidTo = firstRecord;
        return wmf_bbuf_input(m_api, &Read, &Seek, &Tell, this) == wmf_E_None;
    }

    // The device draws `frame` into `width` x `height` pixels; false when that gives no pixel a size.
    bool SetPicture(const wmfD_Rect& frame, std::uint32_t width, std::uint32_t height)
    {
        m_picture = Corners(frame.TL, frame.BR);
        m_width = width;
        m_height = height;
        m_unitX = (m_picture.right - m_picture.left) / width;
        m_unitY = (m_picture.bottom - m_picture.top) / height;
        m_unit = std::max(m_unitX, m_unitY);
        m_side = std::max(m_picture.right - m_picture.left, m_picture.bottom - m_picture.top);
        m_strokeBudget = std::max(double(width) * height, double(1 << 20));
        // The device's picture: a true colour a pixel, and a pointer a row (each play's replaces the last).
        return std::isfinite(m_unitX) && std::isfinite(m_unitY) && m_unitX > 0 && m_unitY > 0 &&
               std::isfinite(m_side) && ChargeMemory(double(width) * height * sizeof(int) + height * sizeof(int*));
    }

    // The scan goes through the `records`, calling nothing of ours but the reading of their bytes: it is
    // charged by them before it starts.
    bool BeginScan(std::size_t records)
    {
        return Charge(kScanStartSteps + double(records) * kScanRecordSteps + double(m_size) * kScanSteps);
    }

    // Why the play was stopped, or null while it was not.
    const char* Failure() const { return m_failure; }

    // A play starts on a fresh picture, which the device clears: that is work too, and so is the player's
    // reading of the first record.
    bool BeginPlay()
    {
        m_fillsMet = 0;
        m_muted = false;
        m_pending.reset();
        m_clip.clear();
        return Charge(double(m_width) * m_height * kClearSteps) && ChargeRecordAt(m_firstRecord);
    }

    // Whether the play stopped drawing at a flood fill whose region is not known yet.
    bool AwaitsPicture() const { return m_pending.has_value(); }

    // Finds the region of the awaited fill in the picture as it stood before it: the device's pixels.
    void LearnFill(const int* pixels)
    {
        const Pending fill = *m_pending;
        m_pending.reset();
        const std::size_t width = m_width;
        Mask found{0, 0, m_width, m_height, {}};
        std::vector<std::uint64_t>& mask = found.bits;
        // A border fill takes the pixels not of the colour around the start; a surface fill the pixels of the
        // colour, and none when the start is of another.
        auto inside = [&](std::size_t i) {
            return (pixels[i] == fill.colour) == fill.surface && !(mask[i / 64] >> (i % 64) & 1);
        };
        const std::size_t start = fill.y * width + fill.x;
        if ((pixels[start] == fill.colour) != fill.surface) {
            m_fills.emplace_back();
            return;
        }
        // The region is kept for the plays to come.
        const std::size_t words = (width * m_height + 63) / 64;
        if (!ChargeMemory(double(words) * sizeof(std::uint64_t))) return;
        mask.assign(words, 0);
        // Scan-line fill, four-connected. Each span found is marked in the mask, so it is not found again.
        std::vector<std::size_t> seeds{start};
        std::size_t seedsCharged = 0;
        double spans = 0;
        while (!seeds.empty() && !m_failure) {
            const std::size_t at = seeds.back(), y = at / width, x = at % width;
            seeds.pop_back();
            if (!inside(at)) continue;
            std::size_t x0 = x, x1 = x;
            const std::size_t row = y * width;
            while (x0 > 0 && inside(row + x0 - 1)) --x0;
            while (x1 + 1 < width && inside(row + x1 + 1)) ++x1;
            SetBits(mask, row + x0, x1 - x0 + 1);
            // A seed at most every other pixel of the rows either side.
            const std::size_t most = seeds.size() + (x1 - x0) + 2;
            if (most > seeds.capacity()) {
                const std::size_t grown = std::max(most, 2 * seeds.capacity());
                if (!ChargeMemory(double(grown - seedsCharged) * sizeof(std::size_t))) break;
                seedsCharged = grown;
                seeds.reserve(grown);
            }
            for (const std::size_t next : {y - 1, y + 1}) {
                if (next >= m_height) continue;  // above the top wraps round to a large row
                for (std::size_t i = next * width + x0, end = next * width + x1; i <= end; ++i) {
                    if (inside(i) && (i == next * width + x0 || !inside(i - 1))) seeds.push_back(i);
                }
            }
            // Each span is looked at three times: its own row and the rows either side. The search is charged
            // as it goes, every few rows' worth of pixels found.
            spans += double(x1 - x0 + 1);
            if (spans > 1 << 16) {
                Charge(spans * kSearchSteps);
                spans = 0;
            }
        }
        m_budget->ReleaseMemory(seedsCharged * sizeof(std::size_t));
        Charge(spans * kSearchSteps + double(words));
        m_fills.push_back(std::move(found));
    }

private:
    // The device's entry `Method` of the guard, called with the player's arguments.
    template <class Call, void (DrawingGuard::*Method)(Call&)>
    static void Entry(wmfAPI* api, Call* call)
    {
        auto* guard = static_cast<DrawingGuard*>(api->user_data);
        if (!call || !call->dc || guard->m_failure) return;
        // Nothing may pass the library's frames: what is thrown here stops the play at its record.
        try {
            (guard->*Method)(*call);
        } catch (...) {
            guard->m_failure = CRasterWMF::kOutOfMemoryText;
        }
    }

    // What the work of the player, of its device and of the guard costs, in steps of the decode budget (a
    // step is about a nanosecond), as measured on pictures of up to 4000 pixels a side.
    // The player's own work for a record, whatever it draws: 75 ns; and for each of its bytes, read through
    // the guard one by one: 3 ns.
    static constexpr double kRecordSteps = 128;
    static constexpr double kReadSteps = 4;
    // The scan sets the player up (its fonts among the rest) in about a millisecond, then takes 20 to 80 ns
    // a record (a SaveDC and its RestoreDC allocate and free the blocks of a context) besides the library's
    // bookkeeping, charged apart, and 4.4 ns a byte.
    static constexpr double kScanStartSteps = 1 << 20;
    static constexpr double kScanRecordSteps = 96;
    static constexpr double kScanSteps = 5;
    // A pixel of a fresh picture, which the device allocates, touching its pages for the first time, and
    // clears for each play: 6 to 8 ns.
    static constexpr double kClearSteps = 6;
    // A pixel a fill paints (a rectangle, a polygon's inside, a region, a pattern block): 5 to 6 ns where a
    // fill covers the picture, a polygon's the most.
    static constexpr double kFillSteps = 6;
    // A rectangle of a region the device paints, whatever its pixels.
    static constexpr double kRectangleSteps = 64;
    // A pixel of the way of a line, whatever its pen: 5 to 25 ns (a polygon's outline costs the most); and
    // each pixel of the pen stamped there, its area at each pixel of the way: 6 to 8 ns.
    static constexpr double kLineSteps = 16;
    static constexpr double kStampSteps = 8;
    // A pixel of a letter, which the device renders whole: about 18 ns.
    static constexpr double kLetterSteps = 20;
    // A pixel of a bitmap the device reads, or draws onto the picture, stretched and blended: 30 to 35 ns.
    static constexpr double kBitmapSteps = 40;
    // A pixel a flood fill's search finds, looking at it from its own row and the rows either side: 10 ns.
    static constexpr double kSearchSteps = 12;
    // A point of a call, which the player and the guard go through; and a segment the device strokes, whatever
    // its length, as it sets its pen up for each: 125 to 190 ns.
    static constexpr double kPointSteps = 8;
    static constexpr double kSegmentSteps = 160;
    // A point of the shapes that outline a wide pen's stroke here (its bands, joins and caps), made and cut to
    // the picture: about 15 ns.
    static constexpr double kOutlineSteps = 16;
    // The device fills a polygon a row at a time: for each row the polygon spans it goes through every edge,
    // then sorts those the row meets. An edge looked at takes about 2 ns, a comparison of the sort 3 to 4 ns
    // (a row meeting n edges makes n log2 n of them): 50 ns an edge met, when thousands meet every row.
    static constexpr double kDeviceEdgeSteps = 2;
    static constexpr double kDeviceSortSteps = 4;
    // The guard fills a shape a row at a time over the edges that meet it: an edge met costs 3 to 6 ns (the
    // most where many short edges end, each end a pass over the row's edges), a pixel between the row's first
    // and last edge 1 ns.
    static constexpr double kCrossingSteps = 6;
    static constexpr double kSpanSteps = 1;
    // A step through the library's list of blocks (below) takes a third to a half of a nanosecond.
    static constexpr double kListSteps = 0.5;

    // Called by the player after every record it plays, not by the scan: a non-zero return ends the play.
    // The record has played, and its bytes pay into the budget, once however many plays go over it; what
    // the library's memory bookkeeping cost while it was played is charged, and the player's reading of the
    // next record before it reads it.
    static int AfterRecord(void* context, float)
    {
        auto* guard = static_cast<DrawingGuard*>(context);
        if (guard->m_at > guard->m_paidTo) {
            const std::size_t played = guard->m_at - guard->m_paidTo;
            guard->m_budget->PayDecoded(played, played, CodingScheme::kMetafileRecords);
            guard->m_paidTo = guard->m_at;
        }
        return guard->PayBookkeeping() && guard->ChargeRecordAt(guard->m_at) ? 0 : 1;
    }
    // Charges the player's reading of the record at `at`, as large as its size word says within the
    // metafile.
    bool ChargeRecordAt(std::size_t at)
    {
        const std::size_t bytes = at + 4 <= m_size
                                      ? std::min<std::size_t>(std::size_t(LoadLe32(m_bytes + at)) * 2, m_size - at)
                                      : m_size - std::min(at, m_size);
        return Charge(kRecordSteps + double(bytes) * kReadSteps);
    }

    // The library keeps every block it allocates in one list, and looks a block up in it, entry by entry, to
    // free or resize it: as many steps as there are blocks alive. A SaveDC allocates three blocks that live
    // until its RestoreDC, or until the end of the scan or play, where they are freed one by one; so nested
    // saves cost the square of their depth (100000 took 13 s, most of it after the last record, where
    // nothing of ours is called to stop it). The blocks go through these functions, which count them, and
    // the lookups are paid for before they are made: a block freed is looked for among the blocks alive
    // then, and of any two blocks alive together the later saw the other alive when it was allocated; so an
    // allocation charged for the blocks alive at the time pays for every free to come. A resize is charged
    // as it is made. Each block carries in front the bytes charged for it, given back when it is freed;
    // memory beyond the budget stops the play at the next record (a block is at most a record's size).
    static constexpr std::size_t kBlockHeader = alignof(std::max_align_t);
    static void* Allocate(void* context, std::size_t size)
    {
        auto* guard = static_cast<DrawingGuard*>(context);
        guard->LookedUp();
        if (size > SIZE_MAX - kBlockHeader) return nullptr;
        auto* block = static_cast<std::uint8_t*>(std::malloc(size + kBlockHeader));
        if (!block) return nullptr;
        const std::size_t charged = guard->ChargeMemory(double(size)) ? size : 0;
        std::memcpy(block, &charged, sizeof charged);
        ++guard->m_blocks;
        return block + kBlockHeader;
    }
    static void* Resize(void* context, void* block, std::size_t size)
    {
        if (!block) return Allocate(context, size);
        auto* guard = static_cast<DrawingGuard*>(context);
        guard->LookedUp();
        if (size > SIZE_MAX - kBlockHeader) return nullptr;
        auto* resized = static_cast<std::uint8_t*>(
            std::realloc(static_cast<std::uint8_t*>(block) - kBlockHeader, size + kBlockHeader));
        if (!resized) return nullptr;
        std::size_t charged = 0;
        std::memcpy(&charged, resized, sizeof charged);
        if (size < charged) {
            guard->m_budget->ReleaseMemory(charged - size);
            charged = size;
        } else if (size > charged && guard->ChargeMemory(double(size - charged))) {
            charged = size;
        }
        std::memcpy(resized, &charged, sizeof charged);
        return resized + kBlockHeader;
    }
    static void Release(void* context, void* block)
    {
        if (!block) return;
        auto* guard = static_cast<DrawingGuard*>(context);
        auto* start = static_cast<std::uint8_t*>(block) - kBlockHeader;
        std::size_t charged = 0;
        std::memcpy(&charged, start, sizeof charged);
        guard->m_budget->ReleaseMemory(charged);
        if (guard->m_blocks > 0) --guard->m_blocks;
        std::free(start);
    }

    // The player reads each byte through the guard. The scan calls nothing else of ours between records, so
    // the library's bookkeeping is charged here as soon as there is some, and a budget spent ends the scan;
    // the reading itself is charged by the record.
    static int Read(void* context)
    {
        auto* guard = static_cast<DrawingGuard*>(context);
        if ((guard->m_bookkeeping > 0 || guard->m_failure) && !guard->PayBookkeeping()) return EOF;
        if (guard->m_at >= guard->m_size) return EOF;
        return guard->m_bytes[guard->m_at++];
    }
    static int Seek(void* context, long at)
    {
        auto* guard = static_cast<DrawingGuard*>(context);
        if (at < 0 || std::size_t(at) > guard->m_size) return -1;
        guard->m_at = std::size_t(at);
        return 0;
    }
    static long Tell(void* context) { return long(static_cast<DrawingGuard*>(context)->m_at); }

    void LookedUp() { m_bookkeeping += double(m_blocks) * kListSteps; }
    // Charges the bookkeeping not yet paid for; false once the budget is spent.
    bool PayBookkeeping()
    {
        const double bookkeeping = m_bookkeeping;
        m_bookkeeping = 0;
        return Charge(bookkeeping);
    }

    // Spends `steps` of the budget's work; false, and the play stops, once it is spent.
    bool Charge(double steps)
    {
        if (m_failure) return false;
        if (!m_budget->ChargeWork(Whole(steps))) m_failure = CRasterWMF::kTooMuchWorkText;
        return !m_failure;
    }
    // Spends `bytes` of the budget's memory; false, and the play stops, once it is spent.
    bool ChargeMemory(double bytes)
    {
        if (m_failure) return false;
        if (!m_budget->ChargeMemory(Whole(bytes))) m_failure = CRaster::kPictureBeyondDataText;
        return !m_failure;
    }

    // A count worked out in floating point, rounded up; what is no number, or too large, is more than any
    // budget holds.
    static std::uint64_t Whole(double v)
    {
        return v < 0x1p63 ? std::uint64_t(std::ceil(std::max(v, 0.0))) : std::numeric_limits<std::uint64_t>::max();
    }

    // The player reads each bitmap of a record (a stretched or placed bitmap, a pattern brush) into the
    // device's memory before it draws it, four bytes a pixel. Its header, read here, announces its size,
    // which is charged before the device allocates it, and given back when the device frees it.
    static void ReadBitmap(wmfAPI* api, wmfBMP_Read_t* read)
    {
        auto* guard = static_cast<DrawingGuard*>(api->user_data);
        if (!read || guard->m_failure) return;
        const std::uint8_t* dib = read->buffer;
        const std::size_t bytes = read->length > 0 ? std::size_t(read->length) : 0;
        if (!dib || bytes < 12) return;
        std::uint64_t width = 0, height = 0;
        const std::uint32_t headerBytes = LoadLe32(dib);
        if (headerBytes == 12) {  // the OS/2 header: 16-bit sizes
            width = LoadLe16(dib + 4);
            height = LoadLe16(dib + 6);
        } else if (headerBytes >= 40 && bytes >= 20) {
            width = std::uint64_t(std::abs(std::int64_t(std::int32_t(LoadLe32(dib + 4)))));
            height = std::uint64_t(std::abs(std::int64_t(std::int32_t(LoadLe32(dib + 8)))));
        } else {
            return;  // no header the device reads either
        }
        // The device lays a pattern brush out modulo its size, so one of no pixels divides by zero.
        if (width == 0 || height == 0) return;
        const double pixels = std::max(double(width) * double(height), double(read->width) * double(read->height));
        const double memory = pixels * sizeof(int) + double(height) * sizeof(void*);
        // The list the bitmap joins grows first: nothing may pass the library's frames.
        auto& held = guard->m_bitmaps;
        try {
            if (held.size() == held.capacity()) held.reserve(2 * held.size() + 8);
        } catch (...) {
            guard->m_failure = CRasterWMF::kOutOfMemoryText;
            return;
        }
        if (!guard->ChargeMemory(memory) || !guard->Charge(pixels * kBitmapSteps)) return;
        guard->m_device.bmp_read(api, read);
        if (read->bmp.data)
            guard->m_bitmaps.emplace_back(read->bmp.data, Whole(memory));
        else
            guard->m_budget->ReleaseMemory(Whole(memory));
    }
    static void FreeBitmap(wmfAPI* api, wmfBMP* bitmap)
    {
        auto* guard = static_cast<DrawingGuard*>(api->user_data);
        if (!bitmap || !bitmap->data) return;
        auto& held = guard->m_bitmaps;
        const auto it = std::find_if(held.begin(), held.end(), [&](const auto& b) { return b.first == bitmap->data; });
        if (it != held.end()) {
            guard->m_budget->ReleaseMemory(it->second);
            *it = held.back();
            held.pop_back();
        }
        guard->m_device.bmp_free(api, bitmap);
    }

    // A call's device context with its pen's sizes made positive; a pen of no finite size draws nothing.
    // However wide a pen, it keeps its width: what it covers of the picture is found by cutting its outline.
    struct Context {
        wmfDC dc;
        wmfPen pen{};
        explicit Context(const wmfDC& from) : dc(from)
        {
            if (!from.pen) return;
            pen = *from.pen;
            pen.width = std::abs(pen.width);
            pen.height = std::abs(pen.height);
            if (!std::isfinite(pen.width) || !std::isfinite(pen.height)) pen.lopnStyle = PS_NULL;
            dc.pen = &pen;
        }
    };

    static bool Draws(const wmfPen* pen) { return pen && (pen->lopnStyle & PS_STYLE_MASK) != PS_NULL; }
    static bool Fills(const wmfBrush* brush) { return brush && brush->lbStyle != BS_NULL; }

    // The pen's width in pixels, 0 for none.
    double PenPixels(const wmfDC& dc) const
    {
        return Draws(dc.pen) ? std::max(dc.pen->width / m_unitX, dc.pen->height / m_unitY) : 0;
    }
    // How far what a call draws reaches past its points: half the pen and two pixels.
    double Reach(const wmfDC& dc) const
    {
        return (Draws(dc.pen) ? std::max(dc.pen->width, dc.pen->height) / 2 : 0) + 2 * m_unit;
    }
    // All the calls of `dc` can draw into the picture lies in this box.
    Box Window(const wmfDC& dc) const { return m_picture.Grown(Reach(dc)); }
    // The device stamps its pen along a line: its work is the pen's area at each pixel of the way.
    bool CheapStroke(const wmfDC& dc, double lengthPixels) const
    {
        const double pen = PenPixels(dc);
        return pen <= 1.5 || pen * pen * (lengthPixels + 1) <= m_strokeBudget;
    }
    // Pixels of the picture inside `box`, taken at their centres and rounded out.
    double PicturePixels(const Box& box) const { return BoxPixels(m_picture.Cut(box)); }
    // Pixels `box` spans, wherever it lies.
    double BoxPixels(const Box& box) const
    {
        const double w = (box.right - box.left) / m_unitX + 1, h = (box.bottom - box.top) / m_unitY + 1;
        return box.right >= box.left && box.bottom >= box.top && std::isfinite(w * h) ? w * h : 0;
    }
    // What a pattern brush's bitmap adds to each fill (the device may go through it to lay it out).
    static double PatternPixels(const wmfBrush* brush)
    {
        const bool pattern = brush && (brush->lbStyle == BS_PATTERN || brush->lbStyle == BS_DIBPATTERN ||
                                       brush->lbStyle == BS_DIBPATTERNPT);
        return pattern && brush->bmp.data ? double(brush->bmp.width) * brush->bmp.height : 0;
    }
    // Spends what a device call with `dc` costs: its pen stamped along `strokePixels`, its brush over
    // `bounds` (the device goes over all of it, in the picture or not: calls reach it cut to no more than the
    // picture and their pen's reach), and its points; false when that is beyond the budget.
    bool Afford(const wmfDC& dc, const Box& bounds, double strokePixels, double points)
    {
        double work = (points + 1) * kPointSteps;
        if (Draws(dc.pen)) work += StrokeSteps(dc, strokePixels) + points * kSegmentSteps;
        if (Fills(dc.brush)) work += (BoxPixels(bounds) + PatternPixels(dc.brush)) * kFillSteps;
        return Charge(work);
    }
    // What the device's pen of `dc` costs along `lengthPixels`: its area stamped at each pixel of the way.
    double StrokeSteps(const wmfDC& dc, double lengthPixels) const
    {
        return (kLineSteps + std::max(1.0, PenPixels(dc) * PenPixels(dc)) * kStampSteps) * (lengthPixels + 1);
    }
    // The same for a polygon, whose inside the device fills a row at a time, going through all its edges
    // for each row and sorting those the row meets (a zigzag of 32760 points over 533 rows took 1.3 s).
    bool AffordPolygon(const wmfDC& dc, const Point* points, std::size_t count, double strokePixels)
    {
        const Box bounds = BoundsOf(points, count);
        if (!Fills(dc.brush)) return Afford(dc, bounds, strokePixels, double(count));
        auto rows = [this](double top, double bottom) { return (bottom - top) / m_unitY + 1; };
        double met = 0;  // edges met by rows, counted over the rows
        for (std::size_t i = 0; i < count; ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % count];
            met += rows(std::min<double>(a.y, b.y), std::max<double>(a.y, b.y));
        }
        const double edges = double(count);
        const double rowWork = rows(bounds.top, bounds.bottom) * edges * kDeviceEdgeSteps;
        return Charge(rowWork + met * std::log2(edges + 1) * kDeviceSortSteps) &&
               Afford(dc, bounds, strokePixels, edges);
    }
    double Pixels(const Point& a, const Point& b) const
    {
        return std::hypot((double(b.x) - a.x) / m_unitX, (double(b.y) - a.y) / m_unitY);
    }
    double Length(const Point* points, std::size_t count, bool closed) const
    {
        double length = 0;
        for (std::size_t i = 1; i < count; ++i) length += Pixels(points[i - 1], points[i]);
        if (closed && count > 2) length += Pixels(points[count - 1], points[0]);
        return length;
    }
    // The ellipse's larger radius in pixels.
    double Radius(const Box& bounds) const
    {
        return std::max((bounds.right - bounds.left) / m_unitX, (bounds.bottom - bounds.top) / m_unitY) / 2;
    }

    void DevicePolygon(wmfDC& dc, std::vector<Point>& points)
    {
        if (points.size() < 2 || points.size() > 0xFFFF) return;
        const double length = Draws(dc.pen) ? Length(points.data(), points.size(), true) : 0;
        if (!AffordPolygon(dc, points.data(), points.size(), length)) return;
        wmfPolyLine_t call{&dc, points.data(), std::uint16_t(points.size())};
        m_device.draw_polygon(m_api, &call);
    }

    // A closed path filled with the brush of `dc` and outlined with its pen, cut to what reaches the picture.
    void CutPolygon(wmfDC& dc, const std::vector<Point>& points)
    {
        const Box window = Window(dc);
        std::vector<Point> cut = ClipPolygon(points.data(), points.size(), window);
        if (CheapStroke(dc, Length(cut.data(), cut.size(), true))) return DevicePolygon(dc, cut);
        if (Fills(dc.brush) && cut.size() >= 3 && dc.pen) {
            // Without the pen, what the fill reaches is the picture: the device goes over every pixel of what
            // it is given, in the picture or not.
            wmfPen none = *dc.pen;
            none.lopnStyle = PS_NULL;
            wmfDC fill = dc;
            fill.pen = &none;
            std::vector<Point> inside = ClipPolygon(points.data(), points.size(), Window(fill));
            DevicePolygon(fill, inside);
        }
        Stroke(dc, ClipPath(points.data(), points.size(), true, window));
    }

    // An open path drawn with the pen of `dc`, cut to what reaches the picture.
    void CutPolyline(wmfDC& dc, const Point* points, std::size_t count)
    {
        const std::vector<Path> pieces = ClipPath(points, count, false, Window(dc));
        double length = 0;
        for (const Path& p : pieces) length += Length(p.points.data(), p.points.size(), false);
        if (!CheapStroke(dc, length)) return Stroke(dc, pieces);
        for (const Path& p : pieces) {
            if (p.points.size() < 2 || p.points.size() > 0xFFFF) continue;
            std::vector<Point> points = p.points;
            const double pieceLength = Length(points.data(), points.size(), false);
            if (!Charge(StrokeSteps(dc, pieceLength) + double(points.size()) * (kPointSteps + kSegmentSteps))) return;
            wmfPolyLine_t call{&dc, points.data(), std::uint16_t(points.size())};
            m_device.poly_line(m_api, &call);
        }
    }

    // Paths stroked with the pen of `dc`: the outline of a band along each segment, a round join at each
    // corner and a round cap at each end, as the device's own wide pen draws them, cut to the picture and
    // filled here as one shape, so each pixel it covers is painted once however many parts cover it.
    void Stroke(const wmfDC& dc, const std::vector<Path>& paths)
    {
        if (!Draws(dc.pen) || !std::isfinite(PenPixels(dc))) return;
        wmfPen none = *dc.pen;
        none.lopnStyle = PS_NULL;
        wmfBrush ink{};
        ink.lbStyle = BS_SOLID;
        ink.lbColor = dc.pen->lopnColor;
        wmfDC fill = dc;
        fill.pen = &none;
        fill.brush = &ink;
        std::vector<Edge> edges;
        const double radius = PenPixels(dc) / 2;
        const double step = CurveStep(radius);
        struct Pixel {
            double x, y;
        };
        auto device = [this](double x, double y) {
            return At(m_picture.left + x * m_unitX, m_picture.top + y * m_unitY);
        };
        const Box area = m_picture.Grown(2 * m_unit);
        std::vector<Point> shape;
        auto draw = [&] {
            if (shape.size() < 3 || !area.Meets(BoundsOf(shape.data(), shape.size()))) return;
            AddEdges(edges, ClipPolygon(shape.data(), shape.size(), area));
        };
        auto sectorSteps = [step](double sweep) { return std::clamp(std::ceil(sweep / step), 1.0, 1024.0); };
        // The part of the pen's disc at `c` from angle `from` over `sweep`.
        auto sector = [&](const Pixel& c, double from, double sweep) {
            shape.clear();
            if (sweep < 2 * kPi) shape.push_back(device(c.x, c.y));
            const int steps = int(sectorSteps(sweep));
            for (int i = 0; i <= steps; ++i) {
                const double t = from + sweep * i / steps;
                shape.push_back(device(c.x + radius * std::cos(t), c.y + radius * std::sin(t)));
            }
            draw();
        };
        for (const Path& path : paths) {
            if (!Charge(double(path.points.size()) * kPointSteps)) return;
            std::vector<Pixel> p;
            for (const Point& q : path.points) {
                const Pixel at{(q.x - m_picture.left) / m_unitX, (q.y - m_picture.top) / m_unitY};
                if (p.empty() || at.x != p.back().x || at.y != p.back().y) p.push_back(at);
            }
            const bool closed = path.closed && p.size() > 2;
            if (closed && p.front().x == p.back().x && p.front().y == p.back().y) p.pop_back();
            if (p.empty()) continue;
            if (p.size() == 1) {
                if (!Charge((sectorSteps(2 * kPi) + 2) * kOutlineSteps)) return;
                sector(p[0], 0, 2 * kPi);
                continue;
            }
            const std::size_t n = p.size(), segments = closed ? n : n - 1;
            auto direction = [&](std::size_t i) {  // of segment i, as a unit vector
                const Pixel& a = p[i];
                const Pixel& b = p[(i + 1) % n];
                const double length = std::hypot(b.x - a.x, b.y - a.y);
                return Pixel{(b.x - a.x) / length, (b.y - a.y) / length};
            };
            auto turnAt = [&](std::size_t i) {  // at point i, between the segments in and out of it
                const Pixel in = direction((i + segments - 1) % segments), out = direction(i);
                return std::acos(std::clamp(in.x * out.x + in.y * out.y, -1.0, 1.0));
            };
            // The shapes of the outline are charged before they are made and cut: each of their points.
            double shapePoints = double(segments) * 4 + (closed ? 0 : 2 * (sectorSteps(kPi) + 2));
            for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
                const double turn = turnAt(i);
                if (turn * radius >= kCurveTolerancePixels) shapePoints += sectorSteps(turn) + 2;
            }
            if (!Charge(shapePoints * kOutlineSteps)) return;
            for (std::size_t i = 0; i < segments; ++i) {
                const Pixel d = direction(i), a = p[i], b = p[(i + 1) % n];
                const double nx = -d.y * radius, ny = d.x * radius;
                shape = {device(a.x + nx, a.y + ny), device(b.x + nx, b.y + ny), device(b.x - nx, b.y - ny),
                         device(a.x - nx, a.y - ny)};
                draw();
            }
            // Joins: the gap outside a corner, centred on the direction out of it.
            for (std::size_t i = closed ? 0 : 1; i < (closed ? n : n - 1); ++i) {
                const double turn = turnAt(i);
                if (turn * radius < kCurveTolerancePixels) continue;
                const Pixel in = direction((i + segments - 1) % segments), out = direction(i);
                const double centre = std::atan2(in.y - out.y, in.x - out.x);
                sector(p[i], centre - turn / 2, turn);
            }
            if (!closed) {
                const Pixel first = direction(0), last = direction(segments - 1);
                sector(p[0], std::atan2(-first.y, -first.x) - kPi / 2, kPi);
                sector(p[n - 1], std::atan2(last.y, last.x) - kPi / 2, kPi);
            }
        }
        PaintCover(fill, edges);
    }

    // Adds the sides of a polygon (in device units) to `edges` (in pixels). With `turn` the polygon is simple,
    // and its sides are turned to run round it the same way as every other, so that together they cover what
    // any of them covers; without, they keep their way round (a letter's holes run against its outside).
    void AddEdges(std::vector<Edge>& edges, const std::vector<Point>& polygon, bool turn = true) const
    {
        const std::size_t n = polygon.size();
        if (n < 3) return;
        std::vector<Edge> sides;
        double twiceArea = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Point& a = polygon[i];
            const Point& b = polygon[(i + 1) % n];
            const Edge e{(a.x - m_picture.left) / m_unitX, (a.y - m_picture.top) / m_unitY,
                         (b.x - m_picture.left) / m_unitX, (b.y - m_picture.top) / m_unitY, 1};
            twiceArea += e.x0 * e.y1 - e.x1 * e.y0;
            if (e.y0 != e.y1) sides.push_back(e);
        }
        for (Edge& e : sides) {
            if (turn && twiceArea < 0) std::swap(e.x0, e.x1), std::swap(e.y0, e.y1);
            if (e.y0 > e.y1) std::swap(e.x0, e.x1), std::swap(e.y0, e.y1), e.winding = -1;
            edges.push_back(e);
        }
    }

    // The pixels of the picture whose centres `edges` wind round (the non-zero rule, or with `evenOdd` an
    // odd number of times), a row at a time over the edges that cross it: each crossing adds its winding to
    // the pixels right of it, so a row costs its crossings and its width, never their product. The mask
    // covers the rows and columns the edges reach, so a small shape costs little in a large picture. Its work
    // (the sort of the edges, the edges each row meets, the pixels between) and memory are charged before
    // the fill, the memory given back by PaintCover.
    Mask Cover(std::vector<Edge>& edges, bool evenOdd)
    {
        auto inside = [evenOdd](int winding) { return evenOdd ? (winding & 1) != 0 : winding != 0; };
        // An edge crosses the centres of rows first to end - 1, each between its ends' columns.
        auto first = [this](const Edge& e) { return Held(std::ceil(e.y0 - 0.5), 0, m_height); };
        auto end = [this](const Edge& e) { return Held(std::ceil(e.y1 - 0.5), 0, m_height); };
        auto column = [this](double x) { return Held(std::ceil(x - 0.5), 0, m_width); };
        std::erase_if(edges, [&](const Edge& e) { return !(first(e) < end(e)); });
        double top = m_height, bottom = 0, left = m_width, right = 0, met = 0;
        for (const Edge& e : edges) {
            top = std::min(top, first(e));
            bottom = std::max(bottom, end(e));
            left = std::min(left, column(std::min(e.x0, e.x1)));
            right = std::max(right, column(std::max(e.x0, e.x1)));
            met += end(e) - first(e);
        }
        if (!(top < bottom && left < right)) return {};
        Mask mask{
            std::uint32_t(left), std::uint32_t(top), std::uint32_t(right - left), std::uint32_t(bottom - top), {}};
        const std::size_t words = (std::size_t(mask.width) * mask.height + 63) / 64;
        const double count = double(edges.size());
        const double work = count * std::log2(count + 1) * kDeviceSortSteps + met * kCrossingSteps +
                            (double(mask.width) * mask.height + double(words)) * kSpanSteps;
        const double scratch = count * sizeof(Edge) + (double(mask.width) + 1) * sizeof(int);
        if (!Charge(work) || !ChargeMemory(double(words) * sizeof(std::uint64_t) + scratch)) return {};
        mask.bits.assign(words, 0);
        std::sort(edges.begin(), edges.end(), [&](const Edge& a, const Edge& b) { return first(a) < first(b); });
        // The edges crossing the row: where they cross it, how far that moves a row, and their last row.
        struct Crossing {
            double x, step, end;
            int winding;
        };
        std::vector<Crossing> active;
        std::vector<int> winding(std::size_t(mask.width) + 1);  // a change of winding at each pixel
        std::size_t next = 0;
        double ending = 0;  // the first row past an active edge's end
        for (double y = top; y < bottom && (next < edges.size() || !active.empty()); ++y) {
            if (active.empty()) y = first(edges[next]);
            const double centre = y + 0.5;
            if (ending <= y) {
                std::erase_if(active, [&](const Crossing& c) { return c.end <= y; });
                ending = m_height;
                for (const Crossing& c : active) ending = std::min(ending, c.end);
            }
            for (; next < edges.size() && first(edges[next]) <= y; ++next) {
                const Edge& e = edges[next];
                const double step = (e.x1 - e.x0) / (e.y1 - e.y0);
                active.push_back({e.x0 + (centre - e.y0) * step, step, end(e), e.winding});
                ending = std::min(ending, end(e));
            }
            std::size_t lo = mask.width, hi = 0;
            for (Crossing& c : active) {
                const std::size_t at = std::size_t(Held(column(c.x), left, right) - left);
                c.x += c.step;
                winding[at] += c.winding;
                lo = std::min(lo, at);
                hi = std::max(hi, at);
            }
            const std::size_t row = std::size_t(y - top) * mask.width;
            int sum = 0;
            std::size_t from = 0;
            for (std::size_t x = lo; x <= hi && lo <= hi; ++x) {
                const bool before = inside(sum);
                sum += winding[x];
                winding[x] = 0;
                if (!before && inside(sum)) from = x;
                if (before && !inside(sum)) SetBits(mask.bits, row + from, x - from);
            }
        }
        m_budget->ReleaseMemory(Whole(scratch));
        return mask;
    }

    // Fills what `edges` wind round with the brush of `paint`, as Cover finds it.
    void PaintCover(wmfDC& paint, std::vector<Edge>& edges, bool evenOdd = false)
    {
        const Mask mask = Cover(edges, evenOdd);
        PaintMask(paint, mask);
        m_budget->ReleaseMemory(mask.bits.size() * sizeof(std::uint64_t));
    }

    void Pixel(wmfDrawPixel_t& call)
    {
        if (!m_muted && Finite(call.pt) && Charge(kPointSteps)) m_device.draw_pixel(m_api, &call);
    }

    void Line(wmfDrawLine_t& call)
    {
        if (m_muted || !Finite(call.from) || !Finite(call.to)) return;
        Context c(*call.dc);
        wmfDrawLine_t line = call;
        line.dc = &c.dc;
        if (!ClipSegment(line.from, line.to, Window(c.dc))) return;
        const double length = Pixels(line.from, line.to);
        if (CheapStroke(c.dc, length)) {
            if (Afford(c.dc, {}, length, 2)) m_device.draw_line(m_api, &line);
            return;
        }
        Stroke(c.dc, {Path{{line.from, line.to}, false}});
    }

    void Polyline(wmfPolyLine_t& call) { Points(call, false); }
    void Polygon(wmfPolyLine_t& call) { Points(call, true); }

    // A polyline, or a polygon when `closed`.
    void Points(wmfPolyLine_t& call, bool closed)
    {
        if (m_muted || !call.pt || call.count == 0 || !AllFinite(call.pt, call.count)) return;
        Context c(*call.dc);
        wmfPolyLine_t points = call;
        points.dc = &c.dc;
        const Box bounds = BoundsOf(call.pt, call.count);
        const double length = Length(call.pt, call.count, closed);
        if (Window(c.dc).Holds(bounds) && CheapStroke(c.dc, length)) {
            if (closed ? AffordPolygon(c.dc, call.pt, call.count, length) : Afford(c.dc, {}, length, call.count))
                (closed ? m_device.draw_polygon : m_device.poly_line)(m_api, &points);
            return;
        }
        if (closed) return CutPolygon(c.dc, std::vector<Point>(call.pt, call.pt + call.count));
        CutPolyline(c.dc, call.pt, call.count);
    }

    // A poly-polygon is drawn here, its polygons filled together as one shape by the fill mode in force,
    // then each outlined. Without this entry the player joins them into one polygon for the device, the
    // join recursing once for each polygon and seeking the nearest point among all joined so far, and
    // counting the joined points in 16 bits: from 13108 triangles the count wraps, and the points are
    // written past the block sized by it.
    void PolyPolygon(wmfPolyPoly_t& call)
    {
        if (m_muted || !call.pt || !call.count) return;
        Context c(*call.dc);
        if (Fills(c.dc.brush)) {
            const Box area = m_picture.Grown(2 * m_unit);
            std::vector<Edge> edges;
            for (unsigned i = 0; i < call.npoly; ++i) {
                const Point* points = call.pt[i];
                const std::size_t count = call.count[i];
                if (!Charge(double(count) * kPointSteps)) return;
                if (!points || count < 3 || !AllFinite(points, count) || !area.Meets(BoundsOf(points, count))) continue;
                AddEdges(edges, ClipPolygon(points, count, area), false);
            }
            wmfPen none{};
            none.lopnStyle = PS_NULL;
            wmfDC fill = c.dc;
            fill.pen = &none;
            PaintCover(fill, edges, c.dc.polyfillmode != WINDING);
        }
        if (!Draws(c.dc.pen)) return;
        wmfBrush hollow{};
        hollow.lbStyle = BS_NULL;
        wmfDC outline = c.dc;
        outline.brush = &hollow;
        for (unsigned i = 0; i < call.npoly && !m_failure; ++i) {
            wmfPolyLine_t polygon{&outline, call.pt[i], call.count[i]};
            Polygon(polygon);
        }
    }

    void Rectangle(wmfDrawRectangle_t& call)
    {
        if (m_muted || !Finite(call.TL) || !Finite(call.BR) || !std::isfinite(call.width) ||
            !std::isfinite(call.height))
            return;
        Context c(*call.dc);
        wmfDrawRectangle_t rectangle = call;
        rectangle.dc = &c.dc;
        const Box box = Corners(call.TL, call.BR), window = Window(c.dc);
        auto perimeter = [this](const Box& b) {
            return 2 * ((b.right - b.left) / m_unitX + (b.bottom - b.top) / m_unitY);
        };
        if (window.Holds(box) && CheapStroke(c.dc, perimeter(box))) {
            if (Afford(c.dc, box, perimeter(box), 4)) m_device.draw_rectangle(m_api, &rectangle);
            return;
        }
        if (!window.Meets(box)) return;
        // Its sides outside the picture stay outside it, a pen's half width away. (The device draws the
        // corners of round rectangles square.)
        const Box cut = window.Cut(box);
        if (CheapStroke(c.dc, perimeter(cut))) {
            rectangle.TL = At(cut.left, cut.top);
            rectangle.BR = At(cut.right, cut.bottom);
            if (Afford(c.dc, cut, perimeter(cut), 4)) m_device.draw_rectangle(m_api, &rectangle);
            return;
        }
        const std::vector<Point> outline = {At(box.left, box.top), At(box.right, box.top), At(box.right, box.bottom),
                                            At(box.left, box.bottom)};
        CutPolygon(c.dc, outline);
    }

    enum class Curve { pie, chord, arc, ellipse };

    void Pie(wmfDrawArc_t& call) { Arc(call, Curve::pie); }
    void Chord(wmfDrawArc_t& call) { Arc(call, Curve::chord); }
    void OpenArc(wmfDrawArc_t& call) { Arc(call, Curve::arc); }
    void Ellipse(wmfDrawArc_t& call) { Arc(call, Curve::ellipse); }

    void Arc(wmfDrawArc_t& call, Curve curve)
    {
        const bool ends = curve != Curve::ellipse;  // the ellipse's start and end hold nothing
        if (m_muted || !Finite(call.TL) || !Finite(call.BR) || (ends && (!Finite(call.start) || !Finite(call.end))))
            return;
        Context c(*call.dc);
        wmfDrawArc_t arc = call;
        arc.dc = &c.dc;
        const Box box = Corners(call.TL, call.BR);
        const double radius = Radius(box);
        // A curve reaching a little past the picture is the device's to draw; one reaching far is flattened.
        const Box near = m_picture.Grown(m_side / 4 + Reach(c.dc));
        const double length = 2 * kPi * radius + (curve == Curve::pie ? 2 * radius : 0);
        if (near.Holds(box) && CheapStroke(c.dc, length)) {
            if (!Afford(c.dc, curve == Curve::arc ? Box{} : box, length, 0)) return;
            switch (curve) {
            case Curve::pie: return m_device.draw_pie(m_api, &arc);
            case Curve::chord: return m_device.draw_chord(m_api, &arc);
            case Curve::arc: return m_device.draw_arc(m_api, &arc);
            case Curve::ellipse: return m_device.draw_ellipse(m_api, &arc);
            }
        }
        std::vector<Point> points;
        if (curve == Curve::ellipse) {
            AppendArc(points, box, 0, 2 * kPi, radius);
            points.pop_back();
            return CutPolygon(c.dc, points);
        }
        // Start and end are given from the centre; the curve runs clockwise on screen from one to the other,
        // all the way round when they meet.
        const double rx = std::max((box.right - box.left) / 2, 1e-9), ry = std::max((box.bottom - box.top) / 2, 1e-9);
        const double from = std::atan2(call.start.y / ry, call.start.x / rx);
        double sweep = std::atan2(call.end.y / ry, call.end.x / rx) - from;
        if (sweep <= 0) sweep += 2 * kPi;
        if (curve == Curve::pie) points.push_back(At((box.left + box.right) / 2, (box.top + box.bottom) / 2));
        AppendArc(points, box, from, sweep, radius);
        if (curve == Curve::arc) return CutPolyline(c.dc, points.data(), points.size());
        CutPolygon(c.dc, points);
    }

    void PatternBlock(wmfROP_Draw_t& call)
    {
        if (m_muted || !Finite(call.TL) || !Finite(call.BR)) return;
        const Box box = Corners(call.TL, call.BR), area = m_picture.Grown(2 * m_unit);
        if (!area.Meets(box)) return;
        const Box cut = area.Cut(box);
        wmfROP_Draw_t block = call;
        block.TL = At(cut.left, cut.top);
        block.BR = At(cut.right, cut.bottom);
        if (Charge((PicturePixels(cut) + PatternPixels(call.dc->brush)) * kFillSteps + kPointSteps))
            m_device.rop_draw(m_api, &block);
    }

    void Bitmap(wmfBMP_Draw_t& call)
    {
        const double pw = call.pixel_width, ph = call.pixel_height;
        if (m_muted || !Finite(call.pt) || !std::isfinite(pw) || !std::isfinite(ph) || pw <= 0 || ph <= 0) return;
        const double w = call.crop.w, h = call.crop.h;
        const Box dest{call.pt.x, call.pt.y, call.pt.x + w * pw, call.pt.y + h * ph};
        if (m_picture.Grown(m_side / 4).Holds(dest)) {
            if (Charge((BoxPixels(dest) + w * h) * kBitmapSteps + kPointSteps)) m_device.bmp_draw(m_api, &call);
            return;
        }
        const Box area = m_picture.Grown(2 * m_unit);
        if (!area.Meets(dest)) return;
        // The bitmap's columns and rows that reach the picture, and one more each side (the device blends
        // neighbouring pixels), at the bitmap's scale; where a pixel is larger than a good part of the
        // picture only a few show, and each is drawn alone over the part of the picture it covers.
        struct Span {
            double first, count;  // pixels of the bitmap
            double at, size;      // where the first is drawn, and the size of each
        };
        auto spans = [](double origin, double size, double pixels, double lo, double hi) {
            const double first = Held(std::floor((lo - origin) / size) - 1, 0, pixels);
            const double end = Held(std::ceil((hi - origin) / size) + 1, 0, pixels);
            std::vector<Span> out;
            if ((end - first) * size <= 3 * (hi - lo)) {
                if (end > first) out.push_back({first, end - first, origin + first * size, size});
                return out;
            }
            for (double i = first; i < end; ++i) {
                const double from = std::max(lo, origin + i * size), to = std::min(hi, origin + (i + 1) * size);
                if (to > from) out.push_back({i, 1, from, to - from});
            }
            return out;
        };
        wmfBMP_Draw_t part = call;
        for (const Span& x : spans(dest.left, pw, w, area.left, area.right)) {
            for (const Span& y : spans(dest.top, ph, h, area.top, area.bottom)) {
                // Rows are counted from the bottom of the bitmap, drawn from its top.
                part.crop = {std::uint16_t(call.crop.x + x.first), std::uint16_t(call.crop.y + h - y.first - y.count),
                             std::uint16_t(x.count), std::uint16_t(y.count)};
                part.pt = At(x.at, y.at);
                part.pixel_width = x.size;
                part.pixel_height = y.size;
                const Box drawn{x.at, y.at, x.at + x.count * x.size, y.at + y.count * y.size};
                if (!Charge((BoxPixels(drawn) + x.count * y.count) * kBitmapSteps + kPointSteps)) return;
                m_device.bmp_draw(m_api, &part);
            }
        }
    }

    void Text(wmfDrawText_t& call)
    {
        if (m_muted || !call.str || !Finite(call.pt) || !std::isfinite(call.font_height) ||
            !std::isfinite(call.font_ratio))
            return;
        wmfDrawText_t text = call;
        wmfDC dc = *call.dc;
        text.dc = &dc;
        // The device renders each letter whole before it places it: letters taller or wider than the picture
        // are drawn here from their outlines, cut to the picture.
        const double height = std::abs(text.font_height);
        const bool large = height > m_side || height * std::abs(text.font_ratio) > m_side;
        // What reaches a little past the picture is the device's to draw; what reaches far is cut.
        const Box area = m_picture.Grown(2 * m_unit), near = m_picture.Grown(m_side / 4);
        // The rectangle ExtTextOut clips to, and may fill: cut to the picture.
        if (!Finite(text.TL) || !Finite(text.BR) || !near.Holds(Corners(text.TL, text.BR))) {
            text.TL = At(Held(text.TL.x, area.left, area.right), Held(text.TL.y, area.top, area.bottom));
            text.BR = At(Held(text.BR.x, area.left, area.right), Held(text.BR.y, area.top, area.bottom));
        }
        // The box behind opaque text, which the device fills whole: filled here, cut to the picture.
        std::vector<Point> box = {text.bbox.TL, text.bbox.TR, text.bbox.BR, text.bbox.BL};
        if (dc.bgmode == OPAQUE &&
            (large || !(AllFinite(box.data(), box.size()) && near.Holds(BoundsOf(box.data(), 4))))) {
            if (AllFinite(box.data(), box.size())) {
                wmfPen none{};
                none.lopnStyle = PS_NULL;
                wmfBrush back{};
                back.lbStyle = BS_SOLID;
                back.lbColor = dc.bgcolor;
                wmfDC fill = dc;
                fill.pen = &none;
                fill.brush = &back;
                std::vector<Point> cut = ClipPolygon(box.data(), box.size(), area);
                if (cut.size() >= 3) DevicePolygon(fill, cut);
            }
            dc.bgmode = TRANSPARENT;
        }
        if (large) return OutlineText(text);
        std::string shown;
        if (!VisibleLetters(text, shown)) return;
        // The device renders each letter whole, and fills the rectangle of opaque text and the box behind the
        // letters of an opaque context, all of each (two hundred opaque rectangles filling the picture took
        // 14 s).
        const double letter = std::abs(text.font_height) / m_unit * std::max(1.0, double(std::abs(text.font_ratio)));
        double filled = 0;
        if (text.flags & ETO_OPAQUE) filled += BoxPixels(Corners(text.TL, text.BR));
        if (dc.bgmode == OPAQUE) filled += BoxPixels(BoundsOf(box.data(), box.size()));
        if (Charge(double(std::strlen(text.str)) * std::max(1.0, letter * letter) * kLetterSteps + filled * kFillSteps))
            m_device.draw_text(m_api, &text);
    }

    // The letters of `text` from the font's outlines, laid along the baseline from its point by their
    // advances, cut to the picture (and to the text's rectangle when it clips), and filled as one shape in
    // the text's colour.
    void OutlineText(const wmfDrawText_t& text)
    {
        const wmfDC& dc = *text.dc;
        FT_Face face = dc.font ? WMF_FONT_FTFACE(dc.font) : nullptr;
        if (!face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) return;
        Box area = m_picture.Grown(2 * m_unit);
        if ((text.flags & ETO_CLIPPED) && Finite(text.TL) && Finite(text.BR)) {
            area = area.Cut(Corners(text.TL, text.BR));
            if (area.left > area.right || area.top > area.bottom) return;
        }
        const double scale = std::abs(text.font_height) / face->units_per_EM;  // device units a font unit
        const double stretch = text.font_ratio != 0 ? std::abs(double(text.font_ratio)) : 1.0;
        const double angle = dc.font->lfEscapement / 10.0 * kPi / 180;
        const double cosine = std::cos(angle), sine = std::sin(angle);
        double advance = 0;  // along the baseline, in device units
        // A font's point at the letter's origin, in device units: along the baseline and up from it.
        auto place = [&](double x, double y) {
            const double u = advance + x * scale * stretch, v = y * scale;
            return At(text.pt.x + u * cosine - v * sine, text.pt.y - u * sine - v * cosine);
        };
        struct Outline {
            DrawingGuard* guard;
            std::function<Point(double, double)> place;
            std::vector<std::vector<Point>> contours;
            FT_Vector at{};
        } outline{this, place, {}, {}};
        FT_Outline_Funcs funcs{};
        funcs.move_to = [](const FT_Vector* to, void* user) {
            return OutlineStep<Outline>(user, [to](Outline& o) {
                o.contours.emplace_back();
                o.contours.back().push_back(o.place(double(to->x), double(to->y)));
                o.at = *to;
            });
        };
        funcs.line_to = [](const FT_Vector* to, void* user) {
            return OutlineStep<Outline>(user, [to](Outline& o) {
                if (o.contours.empty()) o.contours.emplace_back();
                o.contours.back().push_back(o.place(double(to->x), double(to->y)));
                o.at = *to;
            });
        };
        funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* user) {
            return OutlineStep<Outline>(user, [c, to](Outline& o) {
                const FT_Vector a = o.at;
                o.guard->Curve(o,
                               {double(a.x), double(a.y), double(c->x), double(c->y), double(c->x), double(c->y),
                                double(to->x), double(to->y)},
                               true);
                o.at = *to;
            });
        };
        funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
            return OutlineStep<Outline>(user, [c1, c2, to](Outline& o) {
                const FT_Vector a = o.at;
                o.guard->Curve(o,
                               {double(a.x), double(a.y), double(c1->x), double(c1->y), double(c2->x), double(c2->y),
                                double(to->x), double(to->y)},
                               false);
                o.at = *to;
            });
        };
        std::vector<Edge> edges;
        for (const char* letter = text.str; *letter && !m_failure; ++letter) {
            const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(std::uint8_t(*letter)));
            if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
            const FT_GlyphSlot slot = face->glyph;
            if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
                outline.contours.clear();
                if (FT_Outline_Decompose(&slot->outline, &funcs, &outline) == 0) {
                    for (const std::vector<Point>& contour : outline.contours) {
                        if (!Charge(double(contour.size()) * kPointSteps)) return;
                        if (contour.size() < 3 || !AllFinite(contour.data(), contour.size()) ||
                            !area.Meets(BoundsOf(contour.data(), contour.size())))
                            continue;
                        AddEdges(edges, ClipPolygon(contour.data(), contour.size(), area), false);
                    }
                }
            }
            advance += double(slot->advance.x) * scale * stretch;
            if (!std::isfinite(advance)) break;
        }
        wmfBrush ink{};
        ink.lbStyle = BS_SOLID;
        ink.lbColor = dc.textcolor;
        wmfDC fill = dc;
        fill.brush = &ink;
        fill.ROPmode = R2_COPYPEN;
        PaintCover(fill, edges);
    }

    // Runs `step` on the outline FreeType hands back. Nothing may pass FreeType's frames: what `step` throws
    // ends the outline's walk and stops the play.
    template <class Outline, class Step>
    static int OutlineStep(void* user, const Step& step)
    {
        auto* o = static_cast<Outline*>(user);
        try {
            step(*o);
            return 0;
        } catch (...) {
            o->guard->m_failure = CRasterWMF::kOutOfMemoryText;
            return 1;
        }
    }

    // A quadratic (`conic`, its one control point given twice) or cubic curve of a letter's outline in font
    // units, flattened onto the outline's last contour: a step for each few pixels of its control polygon.
    template <class Outline>
    void Curve(Outline& o, const std::array<double, 8>& p, bool conic)
    {
        if (o.contours.empty()) o.contours.emplace_back();
        double span = 0;
        for (int i = 0; i < 3; ++i) {
            const Point a = o.place(p[2 * i], p[2 * i + 1]), b = o.place(p[2 * i + 2], p[2 * i + 3]);
            span += Pixels(a, b);
        }
        const int steps = int(Held(std::ceil(std::sqrt(span)), 1, 256));
        for (int i = 1; i <= steps; ++i) {
            const double t = double(i) / steps, r = 1 - t;
            double x, y;
            if (conic) {
                x = r * r * p[0] + 2 * r * t * p[2] + t * t * p[6];
                y = r * r * p[1] + 2 * r * t * p[3] + t * t * p[7];
            } else {
                x = r * r * r * p[0] + 3 * r * r * t * p[2] + 3 * r * t * t * p[4] + t * t * t * p[6];
                y = r * r * r * p[1] + 3 * r * r * t * p[3] + 3 * r * t * t * p[5] + t * t * t * p[7];
            }
            o.contours.back().push_back(o.place(x, y));
        }
    }

    // A long string of large letters ends at the last letter that may reach the picture; false when none
    // may. The device renders every letter it is given, in the picture or not, and lays them out by its
    // own measure: the font's widths here only estimate where they fall, so a letter is dropped only when
    // even at half its estimated distance it would lie past the picture.
    bool VisibleLetters(wmfDrawText_t& text, std::string& shown) const
    {
        const double height = std::abs(text.font_height), ratio = std::max(1.0, double(std::abs(text.font_ratio)));
        const double letterPixels = height / m_unit * ratio;
        const std::size_t count = std::strlen(text.str);
        const auto* fonts = static_cast<const wmfFontData*>(m_api->font_data);
        if (double(count) * letterPixels * letterPixels <= m_strokeBudget || !fonts || !fonts->stringwidth ||
            !text.dc->font)
            return true;
        // Along the baseline (its direction the font's escapement, in tenths of a degree) and across it.
        const double angle = text.dc->font->lfEscapement / 10.0 * kPi / 180;
        const double ux = std::cos(angle), uy = -std::sin(angle);
        double along = -HUGE_VAL, across0 = HUGE_VAL, across1 = -HUGE_VAL;
        for (const double x : {m_picture.left, m_picture.right}) {
            for (const double y : {m_picture.top, m_picture.bottom}) {
                const double dx = x - text.pt.x, dy = y - text.pt.y;
                along = std::max(along, dx * ux + dy * uy);
                across0 = std::min(across0, dy * ux - dx * uy);
                across1 = std::max(across1, dy * ux - dx * uy);
            }
        }
        const double spare = 2 * height * ratio;
        if (across0 > spare || across1 < -spare || along < -spare) return false;
        // Widths at one point, a device unit, scaled to the font.
        const double scale = height * std::abs(text.font_ratio);
        std::size_t end = 0;
        for (double at = 0; end < count && at / 2 <= along + spare; ++end) {
            char letter[2] = {text.str[end], 0};
            const double width = fonts->stringwidth(m_api, text.dc->font, letter) * scale;
            if (std::isfinite(width) && width > 0) at += width;
        }
        // However narrow the letters, no more than would fill the picture sixteen times over.
        const double most = 16 * double(m_width) * m_height / (letterPixels * letterPixels);
        end = std::min(end, std::size_t(std::max(1.0, most)));
        if (end < count) {
            shown.assign(text.str, text.str + end);
            text.str = shown.data();
        }
        return true;
    }

    // Rectangles of a region cut to `area`; with `keepAll` those outside it stay, shrunk to its edge.
    std::size_t CutRectangles(const wmfPolyRectangle_t& call, const Box& area, bool keepAll, std::vector<Point>& tl,
                              std::vector<Point>& br)
    {
        tl.clear();
        br.clear();
        for (unsigned i = 0; i < call.count; ++i) {
            const Point a = call.TL[i], b = call.BR[i];
            if (!keepAll && (!Finite(a) || !Finite(b) || !area.Meets(Corners(a, b)))) continue;
            tl.push_back(At(Held(a.x, area.left, area.right), Held(a.y, area.top, area.bottom)));
            br.push_back(At(Held(b.x, area.left, area.right), Held(b.y, area.top, area.bottom)));
            if (!Charge(kRectangleSteps)) return 0;
        }
        return tl.size();
    }

    void RegionFrame(wmfPolyRectangle_t& call)
    {
        if (m_muted || !call.TL || !call.BR || !std::isfinite(call.width) || !std::isfinite(call.height)) return;
        wmfPolyRectangle_t frame = call;
        frame.width = float(std::min<double>(std::abs(call.width), m_side));
        frame.height = float(std::min<double>(std::abs(call.height), m_side));
        std::vector<Point> tl, br;
        frame.count = unsigned(
            CutRectangles(call, m_picture.Grown(std::max(frame.width, frame.height) + 2 * m_unit), false, tl, br));
        frame.TL = tl.data();
        frame.BR = br.data();
        // The device paints a band of the frame's width and height round each rectangle, all of it, in the
        // picture or not (a thousand frames as wide as the picture took a minute).
        double band = 0;
        for (std::size_t i = 0; i < tl.size(); ++i) {
            const Box inner = Corners(tl[i], br[i]);
            const Box outer{inner.left - frame.width, inner.top - frame.height, inner.right + frame.width,
                            inner.bottom + frame.height};
            band += BoxPixels(outer) - BoxPixels(inner);
        }
        if (frame.count && Charge(band * kFillSteps)) m_device.region_frame(m_api, &frame);
    }

    void RegionPaint(wmfPolyRectangle_t& call)
    {
        if (m_muted || !call.TL || !call.BR) return;
        wmfPolyRectangle_t paint = call;
        std::vector<Point> tl, br;
        paint.count = unsigned(CutRectangles(call, m_picture.Grown(2 * m_unit), false, tl, br));
        paint.TL = tl.data();
        paint.BR = br.data();
        double area = 0;
        for (std::size_t i = 0; i < tl.size(); ++i) area += BoxPixels(Corners(tl[i], br[i]));
        if (paint.count && Charge(area * kFillSteps)) m_device.region_paint(m_api, &paint);
    }

    // The clip is the device's state, set on every play whether drawing or not.
    void RegionClip(wmfPolyRectangle_t& call)
    {
        if (!call.TL || !call.BR) return;
        wmfPolyRectangle_t clip = call;
        std::vector<Point> tl, br;
        clip.count = unsigned(CutRectangles(call, m_picture.Grown(2 * m_unit), true, tl, br));
        clip.TL = tl.data();
        clip.BR = br.data();
        m_clip.clear();
        for (std::size_t i = 0; i < tl.size(); ++i) m_clip.push_back(Corners(tl[i], br[i]));
        m_device.region_clip(m_api, &clip);
    }

    // A flood fill. FloodFill always fills to a border; ExtFloodFill says which kind. Its region is found in
    // the picture as it stands, which the device keeps to itself until the play ends; so the play goes on
    // without drawing, and the decoder plays again once the region is known.
    void BorderFlood(wmfFlood_t& call)
    {
        call.type = FLOODFILLBORDER;
        Flood(call);
    }

    void Flood(wmfFlood_t& call)
    {
        if (m_muted) return;
        const std::size_t fill = m_fillsMet++;
        if (fill < m_fills.size()) return Paint(*call.dc, m_fills[fill]);
        const double x = std::floor((double(call.pt.x) - m_picture.left) / m_unitX + 1e-3);
        const double y = std::floor((double(call.pt.y) - m_picture.top) / m_unitY + 1e-3);
        const bool clipped = !m_clip.empty() &&
                             std::none_of(m_clip.begin(), m_clip.end(), [&](const Box& b) { return b.Holds(call.pt); });
        if (!(x >= 0 && x < m_width && y >= 0 && y < m_height) || clipped) {
            m_fills.emplace_back();  // fills nothing
            return;
        }
        const int colour = (int(call.color.r) << 16) | (int(call.color.g) << 8) | int(call.color.b);
        m_pending = Pending{colour, call.type == FLOODFILLSURFACE, std::uint32_t(x), std::uint32_t(y)};
        m_muted = true;
    }

    // Either kind of fill is painted with the brush in force, as the format has it: the colour a fill names
    // only bounds its region (the border, or the surface it spreads over). A hollow brush paints nothing.
    void Paint(const wmfDC& dc, const Mask& mask)
    {
        if (mask.bits.empty() || !Fills(dc.brush)) return;
        wmfDC paint = dc;
        PaintMask(paint, mask);
    }

    // The pixels of `mask` painted with the brush of `paint`, a rectangle a run of a row (the device paints a
    // rectangle's corner pixels, taken at their centres, and all between). The mask's scan is charged before
    // it, the device's painting before each call.
    void PaintMask(wmfDC& paint, const Mask& mask)
    {
        if (mask.bits.empty() || !Charge(double(mask.bits.size()) + double(mask.height) * kPointSteps)) return;
        std::vector<Point> tl, br;
        double area = 0;
        auto flush = [&] {
            if (tl.empty()) return;
            wmfPolyRectangle_t call{&paint, tl.data(), br.data(), unsigned(tl.size()), 0, 0};
            if (Charge(area * kFillSteps + double(tl.size()) * kRectangleSteps)) m_device.region_paint(m_api, &call);
            tl.clear();
            br.clear();
            area = 0;
        };
        // Runs of a row that the row above has too lengthen its rectangles; the others close them.
        struct Rectangle {
            std::size_t left, right;
            std::uint32_t top;
        };
        std::vector<Rectangle> open, next;
        auto close = [&](const Rectangle& r, std::uint32_t bottom) {
            const double left = double(mask.left) + double(r.left) + 0.5,
                         right = double(mask.left) + double(r.right) + 0.5;
            const double top = double(mask.top) + r.top + 0.5, end = double(mask.top) + bottom + 0.5;
            tl.push_back(At(m_picture.left + left * m_unitX, m_picture.top + top * m_unitY));
            br.push_back(At(m_picture.left + right * m_unitX, m_picture.top + end * m_unitY));
            area += double(r.right - r.left + 1) * double(bottom - r.top + 1);
            if (tl.size() == 4096) flush();
        };
        for (std::uint32_t y = 0; y <= mask.height && !m_failure; ++y) {
            next.clear();
            std::size_t above = 0;
            const std::size_t start = std::size_t(y) * mask.width, end = y < mask.height ? start + mask.width : start;
            for (std::size_t i = start; (i = NextBit(mask.bits, i, end, true)) < end;) {
                const std::size_t last = NextBit(mask.bits, i, end, false) - 1;
                const Rectangle run{i - start, last - start, y};
                while (above < open.size() && open[above].left < run.left) close(open[above++], y - 1);
                if (above < open.size() && open[above].left == run.left && open[above].right == run.right)
                    next.push_back(open[above++]);
                else
                    next.push_back(run);
                i = last + 1;
            }
            while (above < open.size()) close(open[above++], y - 1);
            open.swap(next);
        }
        flush();
    }

    struct Pending {
        int colour;
        bool surface;
        std::uint32_t x, y;
    };

    wmfAPI* m_api = nullptr;
    wmfFunctionReference m_device{};
    Box m_picture;
    std::uint32_t m_width = 0, m_height = 0;
    double m_unitX = 1, m_unitY = 1, m_unit = 1;  // device units a pixel
    double m_side = 0;                            // the picture's larger side
    double m_strokeBudget = 0;                    // pen area times length the device may stamp in a call
    bool m_muted = false;
    std::size_t m_fillsMet = 0;
    std::vector<Mask> m_fills;
    std::optional<Pending> m_pending;
    CDecodeBudget* m_budget = nullptr;
    // The bitmaps the device holds, and the memory charged for each.
    std::vector<std::pair<const void*, std::uint64_t>> m_bitmaps;
    // Blocks the library holds, and the work of looking them up paid for since the budget was last charged.
    std::size_t m_blocks = 0;
    double m_bookkeeping = 0;
    const std::uint8_t* m_bytes = nullptr;  // the metafile, read from `m_at`
    std::size_t m_size = 0, m_at = 0;
    std::size_t m_firstRecord = 0;    // where the records start
    std::size_t m_paidTo = 0;         // the end of the records that have paid into the budget
    const char* m_failure = nullptr;  // why the play stopped
    std::vector<Box> m_clip;
};

// The player with its device and the guard between them, and the picture the device leaves.
struct Player {
    wmfAPI* api = nullptr;
    DrawingGuard guard;

    ~Player()
    {
        if (!api) return;
        void* picture = WMF_GD_GetData(api)->gd_image;
        wmf_api_destroy(api);
        FreePicture(picture);
    }

    // Why opening, scanning or playing failed: the guard's reason, or else the metafile is damaged.
    const char* FailureText() const { return guard.Failure() ? guard.Failure() : "corrupted WMF"; }

    // Opens the player on the metafile in `bytes`, whose standard header is at `standardAt`.
    bool Open(std::vector<std::uint8_t>& bytes, std::size_t standardAt, CDecodeBudget& budget)
    {
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        guard.Allocator(options, budget);
        const unsigned long flags =
            WMF_OPT_FUNCTION | WMF_OPT_ALLOC | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api, flags, &options) != wmf_E_None) return false;
        guard.Install(api);
        return guard.Feed(bytes, standardAt + kStandardBytes);
    }

    // The player's scan of the metafile's `records`, which finds what they draw.
    bool Scan(std::size_t records, wmfD_Rect& bbox)
    {
        return guard.BeginScan(records) && wmf_scan(api, 0, &bbox) == wmf_E_None;
    }

    // Plays the metafile into the device's picture, again for each flood fill whose region it needs.
    bool Play(wmfD_Rect& bbox)
    {
        wmf_gd_t* device = WMF_GD_GetData(api);
        for (;;) {
            if (!guard.BeginPlay() || wmf_play(api, 0, &bbox) != wmf_E_None || !device->gd_image) return false;
            if (!guard.AwaitsPicture()) return true;
            int* pixels = wmf_gd_image_pixels(device->gd_image);
            if (!pixels) return false;
            guard.LearnFill(pixels);
            FreePicture(device->gd_image);
            device->gd_image = nullptr;
        }
    }
};

}  // namespace

bool CRasterWMF::ReadStandardMetafile(const std::uint8_t* data, std::size_t size)
{
    if (size < kStandardBytes) return false;
    const std::uint32_t type = LoadLe16(data);
    const std::uint32_t headerWords = LoadLe16(data + 2);
    const std::uint64_t words = LoadLe32(data + 6);
    const std::uint64_t largestRecord = LoadLe32(data + 12);
    if ((type != 1 && type != 2) || headerWords != kStandardBytes / 2 || words * 2 < kStandardBytes ||
        words * 2 > size || largestRecord < 3 || largestRecord > words)
        return false;
    // The player sizes its buffers by the header's largest record and reads records by their own sizes:
    // every record must lie inside the metafile and be no larger than announced. It stops only at a
    // three-word end record.
    std::uint64_t at = kStandardBytes;
    while (at + 6 <= words * 2) {
        const std::uint64_t recordWords = LoadLe32(data + at);
        if (recordWords < 3 || recordWords > largestRecord || at + recordWords * 2 > words * 2) return false;
        if (recordWords == 3 && LoadLe16(data + at + 4) == 0) return true;
        at += recordWords * 2;
    }
    return false;
}

bool CRasterWMF::ReadPlaceableMetafile(const std::uint8_t* data, std::size_t size, PlaceableHeader& header)
{
    if (size < kPlaceableBytes || LoadLe32(data) != kPlaceableKey) return false;
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < 10; ++i) checksum ^= LoadLe16(data + i * 2);
    header.left = std::int16_t(LoadLe16(data + 6));
    header.top = std::int16_t(LoadLe16(data + 8));
    header.right = std::int16_t(LoadLe16(data + 10));
    header.bottom = std::int16_t(LoadLe16(data + 12));
    header.unitsPerInch = LoadLe16(data + 14);
    return checksum == LoadLe16(data + 20) && header.unitsPerInch >= 1 && header.unitsPerInch <= 2540 &&
           ReadStandardMetafile(data + kPlaceableBytes, size - kPlaceableBytes);
}

bool CRasterWMF::ReadEnhancedMetafile(const std::uint8_t* data, std::size_t size, EnhancedHeader& header)
{
    if (size < kEnhancedBytes || LoadLe32(data) != 1 || LoadLe32(data + 40) != kEnhancedSignature) return false;
    header.left = std::int32_t(LoadLe32(data + 8));
    header.top = std::int32_t(LoadLe32(data + 12));
    header.right = std::int32_t(LoadLe32(data + 16));
    header.bottom = std::int32_t(LoadLe32(data + 20));
    return true;
}

bool CRasterWMF::ReadAnnouncedMetafile(CStream& file, std::vector<std::uint8_t>& bytes)
{
    // The longest header first; the Windows kinds then announce their whole size in 16-bit words, and of an
    // enhanced metafile only the header is used. Nothing past what a header announces is read.
    if (!ReadUpTo(file, kEnhancedBytes, bytes)) return false;
    const std::size_t standardAt = bytes.size() >= 4 && LoadLe32(bytes.data()) == kPlaceableKey ? kPlaceableBytes : 0;
    if (bytes.size() < standardAt + kStandardBytes) return true;
    const std::uint8_t* standard = bytes.data() + standardAt;
    const std::uint32_t type = LoadLe16(standard);
    if ((type != 1 && type != 2) || LoadLe16(standard + 2) != kStandardBytes / 2) return true;
    const std::uint64_t announced = standardAt + std::uint64_t{LoadLe32(standard + 6)} * 2;
    if (announced <= bytes.size()) return true;
    std::vector<std::uint8_t> rest;
    if (!ReadUpTo(file, announced - bytes.size(), rest)) return false;
    try {
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CRasterWMF::Encode(CStream* file)
{
    if (file) SetLastErrorText("Save WMF not supported");
    return false;
}

bool CRasterWMF::Decode(CStream* file)
{
    if (!file) return false;
    // What our own structures cannot allocate fails the decode (the player's callbacks catch their own).
    try {
        return DecodeMetafile(*file);
    } catch (const std::exception&) {
        SetLastErrorText(kOutOfMemoryText);
        return false;
    }
}

bool CRasterWMF::DecodeMetafile(CStream& file)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadAnnouncedMetafile(file, bytes)) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    PlaceableHeader placeable;
    EnhancedHeader enhanced;
    // Everything the decode holds and does is charged to one budget, which the metafile's records pay into as
    // they play (the player and its device live inside it, and give back to it as they go).
    CDecodeBudget budget;
    budget.ChargeMemory(bytes.size());
    Player player;
    std::int64_t width = 0, height = 0;
    bool enhancedOnly = false;
    wmfD_Rect bbox{};
    // The check of the records' sizes and their rewrite walk over them before any play: charged by the bytes
    // before they start (the player's scan is charged by the records).
    if (!budget.ChargeWork(SaturatingProduct(bytes.size(), kCheckSteps + kRewriteSteps))) {
        SetLastErrorText(kTooMuchWorkText);
        return false;
    }
    const bool isPlaceable = ReadPlaceableMetafile(bytes.data(), bytes.size(), placeable);
    const bool isStandard = !isPlaceable && ReadStandardMetafile(bytes.data(), bytes.size());
    const std::size_t standardAt = isPlaceable ? kPlaceableBytes : 0;
    std::size_t records = 0;
    if (isPlaceable || isStandard) {
        if (const char* failure = HeldObjects::Rewrite(bytes, standardAt, budget, records)) {
            SetLastErrorText(failure);
            return false;
        }
    }
    if (isPlaceable) {
        const std::int64_t units = placeable.unitsPerInch;
        width = ((std::int64_t(placeable.right) - placeable.left) * kScreenDpi + units / 2) / units;
        height = ((std::int64_t(placeable.bottom) - placeable.top) * kScreenDpi + units / 2) / units;
    } else if (isStandard) {
        // No units per inch: libwmf sizes the picture from what the records draw.
        unsigned int w = 0, h = 0;
        if (!player.Open(bytes, standardAt, budget) || !player.Scan(records, bbox) ||
            wmf_display_size(player.api, &w, &h, kScreenDpi, kScreenDpi) != wmf_E_None) {
            SetLastErrorText(player.FailureText());
            return false;
        }
        width = w;
        height = h;
    } else if (ReadEnhancedMetafile(bytes.data(), bytes.size(), enhanced)) {
        width = std::int64_t(enhanced.right) - enhanced.left;
        height = std::int64_t(enhanced.bottom) - enhanced.top;
        enhancedOnly = true;
    } else {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    if (width < 0) width = 0;
    if (height < 0) height = 0;
    if (m_info.stopFlag == -1) {
        m_header.biWidth = std::int32_t(std::min<std::int64_t>(width, 0x7FFFFFFF));
        m_header.biHeight = std::int32_t(std::min<std::int64_t>(height, 0x7FFFFFFF));
        m_info.typeId = kFormatWmf;
        SetLastErrorText("output dimensions returned");
        return true;
    }
    if (width == 0 || height == 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    if (enhancedOnly) {
        SetLastErrorText("enhanced metafiles cannot be played: no EMF player on this system");
        return false;
    }
    if (width > kMaxSide) {
        height = height * kMaxSide / width;
        width = kMaxSide;
    }
    if (height > kMaxSide) {
        width = width * kMaxSide / height;
        height = kMaxSide;
    }
    if (width == 0 || height == 0) {
        SetLastErrorText("empty WMF");
        return false;
    }
    if (m_info.stopFlag != 0) {
        SetLastErrorText("Cancelled");
        return false;
    }
    if (!player.api) {
        if (!player.Open(bytes, standardAt, budget) || !player.Scan(records, bbox)) {
            SetLastErrorText(player.FailureText());
            return false;
        }
        // The placeable frame, not just what the records draw, fills the picture (libwmf works in points).
        const float toPoints = 72.0f / float(placeable.unitsPerInch);
        bbox.TL.x = float(placeable.left) * toPoints;
        bbox.TL.y = float(placeable.top) * toPoints;
        bbox.BR.x = float(placeable.right) * toPoints;
        bbox.BR.y = float(placeable.bottom) * toPoints;
    }
    wmf_gd_t* device = WMF_GD_GetData(player.api);
    device->type = wmf_gd_image;
    device->bbox = bbox;
    device->width = unsigned(width);
    device->height = unsigned(height);
    if (!player.guard.SetPicture(bbox, std::uint32_t(width), std::uint32_t(height)) || !player.Play(bbox)) {
        SetLastErrorText(player.FailureText());
        return false;
    }
    const int* pixels = wmf_gd_image_pixels(device->gd_image);
    if (!pixels) {
        SetLastErrorText("corrupted WMF");
        return false;
    }
    // The picture, three bytes a pixel, turned from the device's a pixel at a time.
    const std::uint64_t rowBytes = (std::uint64_t(width) * 3 + 3) / 4 * 4;
    if (!budget.ChargeMemory(rowBytes * std::uint64_t(height))) {
        SetLastErrorText(CRaster::kPictureBeyondDataText);
        return false;
    }
    if (!budget.ChargeWork(std::uint64_t(width) * std::uint64_t(height) * kConvertSteps)) {
        SetLastErrorText(kTooMuchWorkText);
        return false;
    }
    if (!Create(std::uint32_t(width), std::uint32_t(height), 24, kFormatWmf)) return false;
    // gd's true colours carry a transparency of 0 (opaque) to 127 on top; what shows through is white,
    // the colour of a window's background.
    for (std::uint32_t row = 0; row < std::uint32_t(height); ++row) {
        std::uint8_t* target = GetRowPointer(std::uint32_t(height) - 1 - row);
        const int* source = pixels + std::size_t(row) * std::size_t(width);
        for (std::uint32_t x = 0; x < std::uint32_t(width); ++x, target += 3) {
            const std::uint32_t p = std::uint32_t(source[x]);
            const std::uint32_t clear = (p >> 24) & 0x7F;
            if (clear == 0) {
                target[0] = std::uint8_t(p);
                target[1] = std::uint8_t(p >> 8);
                target[2] = std::uint8_t(p >> 16);
                continue;
            }
            auto over = [clear](std::uint32_t c) { return std::uint8_t((c * (127 - clear) + 255 * clear) / 127); };
            target[0] = over(p & 0xFF);
            target[1] = over((p >> 8) & 0xFF);
            target[2] = over((p >> 16) & 0xFF);
        }
    }
    return true;
}

bool EncodeWmf(CRaster& image, CStream& file) { return EncodeWithCodec<CRasterWMF>(image, file); }

bool DecodeWmf(CRaster& image, CStream& file) { return DecodeWithCodec<CRasterWMF>(image, file); }

namespace {

// Placeable, standard (in memory or on disk) and enhanced metafiles.
bool IdentifyWmf(const std::uint8_t* head, std::size_t size)
{
    if (StartsWith(head, size, "\xD7\xCD\xC6\x9A", 4)) return true;
    if (size >= 4 && (LoadLe16(head) == 1 || LoadLe16(head) == 2) && LoadLe16(head + 2) == 9) return true;
    return size >= 44 && LoadLe32(head) == 1 && StartsWith(head + 40, size - 40, " EMF", 4);
}

}  // namespace

const CodecRow kWmfCodecRow = {
    kFormatWmf, kFormatWmf, "wmf;emf", IdentifyWmf, IgnoringId<DecodeWmf>, IgnoringId<EncodeWmf>, false};
