// The walk over a JPEG-2000 code stream's headers and packets, as OpenJPEG reads them.
#include "raster/Jpeg2000Walk.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "raster/StreamBytes.h"

namespace {

constexpr char kLoadError[] = "error: cannot load image data";

// --- the headers of a JPEG-2000 file, parsed here to bound what OpenJPEG builds from them before it builds it:
// while it reads the main header, OpenJPEG sets up coding structures for every component of every tile; when it
// decodes a tile, records for every precinct and code-block of it, and for each quality layer an entry per
// precinct; after decoding, a palette box makes a component of each of its columns

// Reads `n` bytes at `at` (from the stream's start); false when the file ends first.
bool ReadAt(CStream& file, std::int64_t at, std::uint8_t* out, std::size_t n)
{
    return at >= 0 && at <= std::numeric_limits<std::int32_t>::max() && file.Seek(std::int32_t(at), 0) &&
           file.Read(out, 1, n) == n;
}

// Reads the box header at `at`: its type, where its contents start and where it ends (a length of 0 runs to
// `end`). False for a box that does not fit.
bool ReadBox(CStream& file, std::int64_t at, std::int64_t end, std::uint8_t type[4], std::int64_t& contents,
             std::int64_t& boxEnd)
{
    std::uint8_t box[16];
    if (at + 8 > end || !ReadAt(file, at, box, 8)) return false;
    std::uint64_t length = LoadBe32(box);
    std::int64_t header = 8;
    if (length == 1) {
        if (!ReadAt(file, at + 8, box + 8, 8)) return false;
        length = std::uint64_t(LoadBe32(box + 8)) << 32 | LoadBe32(box + 12);
        header = 16;
    }
    if (length == 0) length = std::uint64_t(end - at);
    std::memcpy(type, box + 4, 4);
    contents = at + header;
    boxEnd = at + std::int64_t(std::min<std::uint64_t>(length, std::uint64_t(end - at)));
    return length >= std::uint64_t(header);
}

// The channels a JP2 header box's palette makes: one for each entry of its component mapping, or for each
// column when there is no mapping (OpenJPEG refuses such a file, but it costs nothing to assume the worst).
std::uint32_t PaletteChannels(CStream& file, std::int64_t at, std::int64_t end)
{
    std::uint32_t columns = 0, mapped = 0;
    std::uint8_t type[4];
    std::int64_t contents = 0, boxEnd = 0;
    for (; ReadBox(file, at, end, type, contents, boxEnd); at = boxEnd) {
        std::uint8_t head[3];
        if (std::memcmp(type, "pclr", 4) == 0 && ReadAt(file, contents, head, 3))
            columns = std::max<std::uint32_t>(columns, head[2]);
        if (std::memcmp(type, "cmap", 4) == 0)
            mapped = std::max(mapped, std::uint32_t(std::min<std::int64_t>(boxEnd - contents, 1 << 20) / 4));
    }
    return columns == 0 ? 0 : mapped != 0 ? mapped : columns;
}

// How a component is cut into resolutions, precincts and code-blocks (COD and COC segments), as exponents of 2.
struct CodingStyle {
    static constexpr std::uint32_t kMaxLevels = 32;
    // As made, the style adds nothing to a merge: the first segment read sets it.
    std::uint32_t levels = 0;
    std::uint32_t blockW = 10, blockH = 10;
    std::uint8_t blockStyle = 0;  // the code-block style's flags (bypass, termination...)
    std::uint8_t precinctW[kMaxLevels + 1], precinctH[kMaxLevels + 1];
    CodingStyle()
    {
        std::fill(std::begin(precinctW), std::end(precinctW), 15);
        std::fill(std::begin(precinctH), std::end(precinctH), 15);
    }
    // Reads SPcod/SPcoc (`p`, `n` bytes), with the precinct sizes when `precincts` is set; false when short.
    bool Read(const std::uint8_t* p, std::size_t n, bool precincts)
    {
        if (n < 5) return false;
        levels = std::min<std::uint32_t>(p[0], kMaxLevels);
        blockW = std::min<std::uint32_t>(p[1] + 2u, 10);
        blockH = std::min<std::uint32_t>(p[2] + 2u, 10);
        blockStyle = p[3];
        if (precincts) {
            if (n < 5 + std::size_t(levels) + 1) return false;
            for (std::uint32_t r = 0; r <= levels; ++r) {
                precinctW[r] = p[5 + r] & 0x0F;
                precinctH[r] = p[5 + r] >> 4;
            }
        }
        return true;
    }
    // The worst of this style and `other`, field by field: whichever of the two a decoder applies (the order of
    // precedence among segments is the decoder's business), it builds no more than this.
    void Merge(const CodingStyle& other)
    {
        levels = std::max(levels, other.levels);
        blockW = std::min(blockW, other.blockW);
        blockH = std::min(blockH, other.blockH);
        for (std::uint32_t r = 0; r <= kMaxLevels; ++r) {
            precinctW[r] = std::min(precinctW[r], other.precinctW[r]);
            precinctH[r] = std::min(precinctH[r], other.precinctH[r]);
        }
    }
};

// A coding style a tile-part header sets for one tile: for all its components, or for one.
struct TileStyle {
    std::uint32_t tile;
    std::uint32_t component;  // kAllComponents for a COD segment
    CodingStyle style;
    static constexpr std::uint32_t kAllComponents = 0xFFFFFFFFu;
};

// The progression entries that POC segments give one tile, in its tile-part headers.
struct TileProgressions {
    std::uint32_t tile;
    std::uint32_t entries;
};

// An entry of a POC segment: from resolution `res0` and component `comp0` up to (not including) layer `layer1`,
// resolution `res1` and component `comp1`, in `order`.
struct ProgressionEntry {
    std::uint32_t res0, comp0, layer1, res1, comp1;
    std::uint8_t order;
};

constexpr std::uint32_t kMainHeader = 0xFFFFFFFFu;

struct CodestreamFacts {
    std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint64_t tileW = 0, tileH = 0, tileX0 = 0, tileY0 = 0;
    std::uint64_t tilesAcross = 0, tilesDown = 0;
    std::uint32_t components = 0;
    std::uint32_t paletteChannels = 0;               // 0 without a palette
    std::uint64_t decodedBytes = 0;                  // of the samples OpenJPEG decodes, a byte or two each
    std::vector<std::uint8_t> sampleBytes;           // of each component
    std::vector<std::uint8_t> steps;                 // dx, dy of each component
    std::vector<std::uint64_t> widths, heights;      // of each component
    std::vector<CodingStyle> styles;                 // of each component, from the main header
    std::vector<TileStyle> tileStyles;               // from tile-part headers
    std::vector<TileProgressions> tileProgressions;  // from tile-part headers
    std::uint32_t layers = 1;                        // the most any COD segment declares
    std::uint32_t progressions = 0;                  // entries of the main header's POC segments
    std::uint64_t packetBytes = 0;                   // tile-part data, and packet headers gathered in PPM and PPT
    // For the walk over the packets: what each segment said, kept to be applied per tile with the standard's
    // precedence (a tile's COC over its COD, over the main header's COC, over its COD); and where the data of each
    // tile-part, and the packet headers gathered in PPM and PPT segments, lie.
    bool followed = true;  // false where the walk cannot tell how OpenJPEG reads the packets
    struct CodFields {
        bool set = false;
        std::uint8_t markers = 0;  // Scod: SOP before each packet (2), EPH after each header (4)
        std::uint8_t order = 0;    // progression order
        std::uint32_t layers = 0;
        bool transform = false;  // the first three components are made from a multiple-component transform
        CodingStyle style;
    };
    CodFields mainCod;
    std::vector<std::uint8_t> mainCocSet;  // of each component
    std::vector<CodingStyle> mainCoc;      // of each component
    std::vector<ProgressionEntry> mainPocs;
    struct TileSegment {
        std::uint32_t tile;
        std::uint32_t marker;  // COD, COC or POC
        std::vector<std::uint8_t> body;
    };
    std::vector<TileSegment> tileSegments;  // in the order of the stream
    struct GatheredHeaders {
        std::uint32_t tile;  // kMainHeader for PPM
        std::uint8_t index;  // Zppm or Zppt
        std::int64_t at, size;
        std::int64_t At() const { return at; }
        std::int64_t Size() const { return size; }
    };
    std::vector<GatheredHeaders> ppm, ppt;
    struct TilePartData {
        std::uint32_t tile;
        std::int64_t start, end;
        std::int64_t At() const { return start; }
        std::int64_t Size() const { return end - start; }
    };
    std::vector<TilePartData> tileParts;  // in the order of the stream
};

// Reads the SIZ segment of the code stream that starts at `at`: the picture, its tile grid and its components.
// False for what OpenJPEG refuses itself before it sets anything up.
bool ReadSiz(CStream& file, std::int64_t at, CodestreamFacts& cs)
{
    std::uint8_t siz[42];
    if (!ReadAt(file, at, siz, sizeof siz) || siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51)
        return false;
    const std::uint8_t* p = siz + 8;  // past SOC, the SIZ marker, its length and capabilities
    cs.x1 = LoadBe32(p), cs.y1 = LoadBe32(p + 4), cs.x0 = LoadBe32(p + 8), cs.y0 = LoadBe32(p + 12);
    cs.tileW = LoadBe32(p + 16), cs.tileH = LoadBe32(p + 20);
    cs.tileX0 = LoadBe32(p + 24), cs.tileY0 = LoadBe32(p + 28);
    cs.components = LoadBe16(p + 32);
    if (cs.x0 >= cs.x1 || cs.y0 >= cs.y1 || cs.tileW == 0 || cs.tileH == 0 || cs.components == 0 || cs.tileX0 > cs.x0 ||
        cs.tileY0 > cs.y0 || cs.tileX0 + cs.tileW <= cs.x0 || cs.tileY0 + cs.tileH <= cs.y0)
        return false;
    // (OpenJPEG, as the standard, takes at most 65535 tiles.)
    cs.tilesAcross = (cs.x1 - cs.tileX0 + cs.tileW - 1) / cs.tileW;
    cs.tilesDown = (cs.y1 - cs.tileY0 + cs.tileH - 1) / cs.tileH;
    if (cs.tilesAcross * cs.tilesDown > 65535) return false;
    std::vector<std::uint8_t> steps(std::size_t(cs.components) * 3);
    if (!ReadAt(file, at + std::int64_t(sizeof siz), steps.data(), steps.size())) return false;
    cs.steps.resize(std::size_t(cs.components) * 2);
    cs.sampleBytes.resize(cs.components);
    cs.widths.resize(cs.components);
    cs.heights.resize(cs.components);
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const std::uint64_t dx = steps[k * 3 + 1], dy = steps[k * 3 + 2];
        if (dx == 0 || dy == 0) return false;
        cs.steps[k * 2] = std::uint8_t(dx);
        cs.steps[k * 2 + 1] = std::uint8_t(dy);
        cs.widths[k] = (cs.x1 + dx - 1) / dx - (cs.x0 + dx - 1) / dx;
        cs.heights[k] = (cs.y1 + dy - 1) / dy - (cs.y0 + dy - 1) / dy;
        const std::uint64_t sampleBytes = ((steps[k * 3] & 0x7Fu) + 8) / 8;
        cs.sampleBytes[k] = std::uint8_t(sampleBytes);
        cs.decodedBytes = SaturatingSum(cs.decodedBytes,
                                        SaturatingProduct(SaturatingProduct(cs.widths[k], cs.heights[k]), sampleBytes));
    }
    cs.styles.assign(cs.components, CodingStyle{});
    cs.mainCoc.assign(cs.components, CodingStyle{});
    cs.mainCocSet.assign(cs.components, 0);
    return true;
}

// Reads the body of a COD segment (`coc` false) or a COC segment into `style`; a COD's layers go to `layers`, a
// COC's component to `component`. False when the segment is too short.
bool ReadCodingSegment(const std::vector<std::uint8_t>& body, bool coc, std::uint32_t components, CodingStyle& style,
                       std::uint32_t& layers, std::uint32_t& component)
{
    const std::uint8_t* p = body.data();
    const std::size_t n = body.size();
    // Scod (or Scoc) precedes the style's fields; a COD puts progression, layers and transform between them.
    std::size_t fields = 5;
    component = TileStyle::kAllComponents;
    if (coc) {
        const std::size_t index = components < 257 ? 1 : 2;
        if (n < index + 1) return false;
        component = index == 1 ? p[0] : LoadBe16(p);
        p += index;
        fields = 1;
    } else if (n >= 5) {
        layers = std::max<std::uint32_t>(LoadBe16(p + 2), 1);
    }
    const std::size_t used = std::size_t(p - body.data()) + fields;
    return n >= used && style.Read(p + fields, n - used, (p[0] & 1) != 0);
}

enum : std::uint32_t {
    kMarkerSot = 0xFF90,
    kMarkerSod = 0xFF93,
    kMarkerEoc = 0xFFD9,
    kMarkerCod = 0xFF52,
    kMarkerCoc = 0xFF53,
    kMarkerQcd = 0xFF5C,
    kMarkerQcc = 0xFF5D,
    kMarkerRgn = 0xFF5E,
    kMarkerPoc = 0xFF5F,
    kMarkerPpm = 0xFF60,
    kMarkerPpt = 0xFF61,
    kMarkerPlt = 0xFF58,
    kMarkerCom = 0xFF64,
    kMarkerMct = 0xFF74,
    kMarkerMcc = 0xFF75,
    kMarkerMco = 0xFF77,
};

// The markers OpenJPEG knows in a main header (capabilities and SIZ; COD, COC, TLM, PLM, PLT, CPF, QCD, QCC, RGN,
// POC, PPM, PPT, CRG, COM, MCT, MCC, MCO, CBD, SOT and SOP). After any other it reads the stream two bytes at a time
// until it meets one of these, so that what lies between, whatever segment it seems to hold, is never read as one.
constexpr std::uint32_t kMainHeaderMarkers[] = {0xFF50,     0xFF51,     kMarkerCod, kMarkerCoc, 0xFF55,     0xFF57,
                                                kMarkerPlt, 0xFF59,     kMarkerQcd, kMarkerQcc, kMarkerRgn, kMarkerPoc,
                                                kMarkerPpm, kMarkerPpt, 0xFF63,     kMarkerCom, kMarkerMct, kMarkerMcc,
                                                kMarkerMco, 0xFF78,     kMarkerSot, 0xFF91};
bool KnownInMainHeader(std::uint32_t marker)
{
    return std::find(std::begin(kMainHeaderMarkers), std::end(kMainHeaderMarkers), marker) !=
           std::end(kMainHeaderMarkers);
}

// The segments OpenJPEG reads in a tile-part header; any other marker there ends its decode.
constexpr std::uint32_t kTilePartHeaderMarkers[] = {kMarkerCod, kMarkerCoc, kMarkerQcd, kMarkerQcc,
                                                    kMarkerRgn, kMarkerPoc, kMarkerPpt, kMarkerPlt,
                                                    kMarkerCom, kMarkerMct, kMarkerMcc, kMarkerMco};
bool ReadInTilePartHeader(std::uint32_t marker)
{
    return std::find(std::begin(kTilePartHeaderMarkers), std::end(kTilePartHeaderMarkers), marker) !=
           std::end(kTilePartHeaderMarkers);
}

// The marker at `at`, kStreamEnd when fewer than two bytes are left before `end`.
constexpr std::uint32_t kStreamEnd = 0x10000;
std::uint32_t MarkerAt(CStream& file, std::int64_t at, std::int64_t end)
{
    std::uint8_t head[2];
    return at + 2 <= end && ReadAt(file, at, head, 2) ? LoadBe16(head) : kStreamEnd;
}

// Where OpenJPEG's search after an unknown marker at `at` stops: the first word of the two-byte steps that follow
// which is a marker it knows; -1 when the code stream ends first.
std::int64_t SkipUnknownMarker(CStream& file, std::int64_t at, std::int64_t end)
{
    std::vector<std::uint8_t> chunk(std::size_t(1) << 16);
    for (std::int64_t from = at + 2; from + 2 <= end;) {
        const std::size_t n = std::size_t(std::min<std::int64_t>(std::int64_t(chunk.size()), end - from) & ~1);
        if (!ReadAt(file, from, chunk.data(), n)) return -1;
        for (std::size_t i = 0; i < n; i += 2)
            if (KnownInMainHeader(LoadBe16(chunk.data() + i))) return from + std::int64_t(i);
        from += std::int64_t(n);
    }
    return -1;
}

// The length of the segment of `marker` at `at`, which must end by `end` (false when it does not), and for the
// segments that set coding styles their bodies.
bool ReadSegment(CStream& file, std::int64_t at, std::int64_t end, std::uint32_t marker, std::uint32_t& length,
                 std::vector<std::uint8_t>& body)
{
    std::uint8_t head[2];
    if (at + 4 > end || !ReadAt(file, at + 2, head, 2)) return false;
    length = LoadBe16(head);
    if (length < 2 || at + 2 + length > end) return false;
    body.clear();
    if (marker == kMarkerCod || marker == kMarkerCoc || marker == kMarkerPoc) {
        body.resize(length - 2);
        return ReadAt(file, at + 4, body.data(), body.size());
    }
    if (marker == kMarkerPpm || marker == kMarkerPpt) {
        body.resize(length > 2 ? 1 : 0);
        return body.empty() || ReadAt(file, at + 4, body.data(), 1);
    }
    return true;
}

// Reads the entries of a POC segment's body; a component is named in one byte below 257 components, else in two.
// An entry goes no further than the `layers` known where the segment stands, as OpenJPEG reads it: before any COD
// segment, none.
std::vector<ProgressionEntry> ReadProgressions(const std::vector<std::uint8_t>& body, std::uint32_t components,
                                               std::uint32_t layers)
{
    const std::size_t wide = components < 257 ? 0 : 1;
    const std::size_t size = 7 + 2 * wide;
    std::vector<ProgressionEntry> entries;
    for (std::size_t at = 0; at + size <= body.size(); at += size) {
        const std::uint8_t* p = body.data() + at;
        ProgressionEntry e;
        e.res0 = p[0];
        e.comp0 = wide ? LoadBe16(p + 1) : p[1];
        e.layer1 = std::min<std::uint32_t>(LoadBe16(p + 2 + wide), layers);
        e.res1 = p[4 + wide];
        e.comp1 = wide ? LoadBe16(p + 5 + wide) : p[5 + wide];
        e.order = p[6 + 2 * wide];
        entries.push_back(e);
    }
    return entries;
}

// Notes what a segment of the main header (`tile` kMainHeader) or of a tile-part header, at `at` in the file, says
// about the structures OpenJPEG builds and how it reads the packets: coding styles, progressions, and bytes of
// packet data.
void NoteSegment(std::uint32_t marker, std::int64_t at, std::uint32_t length, const std::vector<std::uint8_t>& body,
                 std::uint32_t tile, CodestreamFacts& cs)
{
    if (marker == kMarkerCod || marker == kMarkerCoc) {
        TileStyle set{tile, 0, CodingStyle{}};
        std::uint32_t layers = 0;
        if (!ReadCodingSegment(body, marker == kMarkerCoc, cs.components, set.style, layers, set.component)) {
            // OpenJPEG fails on such a segment; what it would have made of it is nobody's guess.
            cs.followed = false;
            return;
        }
        cs.layers = std::max(cs.layers, layers);
        if (tile != kMainHeader) {
            cs.tileStyles.push_back(set);
            cs.tileSegments.push_back(CodestreamFacts::TileSegment{tile, marker, body});
            return;
        }
        if (marker == kMarkerCod) {
            cs.mainCod.set = true;
            cs.mainCod.markers = body[0] & 6;
            cs.mainCod.order = body[1];
            cs.mainCod.layers = LoadBe16(body.data() + 2);
            cs.mainCod.transform = body[4] != 0;
            cs.mainCod.style = set.style;
        } else if (set.component < cs.components) {
            cs.mainCoc[set.component] = set.style;
            cs.mainCocSet[set.component] = 1;
        }
        for (std::uint32_t k = 0; k < cs.components; ++k)
            if (set.component == TileStyle::kAllComponents || set.component == k) cs.styles[k].Merge(set.style);
    } else if (marker == kMarkerPoc) {
        const std::vector<ProgressionEntry> read =
            ReadProgressions(body, cs.components, cs.mainCod.set ? cs.mainCod.layers : 0);
        const std::uint32_t count = std::uint32_t(read.size());
        if (tile == kMainHeader) {
            cs.progressions += count;
            cs.mainPocs.insert(cs.mainPocs.end(), read.begin(), read.end());
        } else {
            cs.tileProgressions.push_back(TileProgressions{tile, count});
            cs.tileSegments.push_back(CodestreamFacts::TileSegment{tile, marker, body});
        }
    } else if ((marker == kMarkerPpm && tile == kMainHeader) || (marker == kMarkerPpt && tile != kMainHeader)) {
        cs.packetBytes += length - 2;
        if (length > 3) {
            std::uint8_t index = 0;
            if (body.size() >= 1) index = body[0];
            auto& list = marker == kMarkerPpm ? cs.ppm : cs.ppt;
            list.push_back(CodestreamFacts::GatheredHeaders{tile, index, at + 5, std::int64_t(length) - 3});
        }
    }
}

// Walks the main header past SIZ (the code stream starts at `at` and ends at `end`), and the header of every
// tile-part after it, as OpenJPEG reads them: the coding styles and progressions they set, and the bytes that can
// hold packet data (the tile-parts' data, and packet headers gathered in the main header or a tile-part header).
// False where OpenJPEG would read the stream in a way this walk does not follow (and, as it turns out, fails to
// decode it): bytes that are no marker, a tile-part header that holds what none may hold or outruns its
// tile-part, or anything but the end after an empty tile-part. Where the stream ends, the walk ends with it.
bool ReadHeaders(CStream& file, std::int64_t at, std::int64_t end, CodestreamFacts& cs)
{
    std::uint8_t sizLength[2];
    if (!ReadAt(file, at + 4, sizLength, 2)) return false;
    at += 4 + LoadBe16(sizLength);
    std::uint32_t length = 0;
    std::vector<std::uint8_t> body;
    for (;;) {
        const std::uint32_t marker = MarkerAt(file, at, end);
        if (marker < 0xFF00 || marker == kStreamEnd) return false;
        if (marker == kMarkerSot) break;
        if (!KnownInMainHeader(marker)) {
            at = SkipUnknownMarker(file, at, end);
            if (at < 0) return false;
            continue;
        }
        if (!ReadSegment(file, at, end, marker, length, body)) return false;
        NoteSegment(marker, at, length, body, kMainHeader, cs);
        at += 2 + length;
    }
    // A tile-part of length 0 runs to the end of the code stream, short of the marker that may end it.
    const std::int64_t dataEnd = MarkerAt(file, end - 2, end) == kMarkerEoc ? end - 2 : end;
    const std::uint64_t tiles = cs.tilesAcross * cs.tilesDown;
    for (;;) {
        const std::uint32_t marker = MarkerAt(file, at, end);
        if (marker == kStreamEnd || marker == kMarkerEoc) return true;
        std::uint8_t sot[12];
        if (marker != kMarkerSot) return false;
        if (at + 12 > end || !ReadAt(file, at, sot, sizeof sot)) return true;
        const std::uint32_t tile = LoadBe16(sot + 4), partLength = LoadBe32(sot + 6);
        if (LoadBe16(sot + 2) != 10 || tile >= tiles) return false;
        // OpenJPEG steps over an empty tile-part and reads what follows as its header, and a tile-part's header may
        // not hold another: the code stream can only end there.
        if (partLength == 12) {
            const std::uint32_t next = MarkerAt(file, at + 12, end);
            return next == kStreamEnd || next == kMarkerEoc;
        }
        if (partLength != 0 && partLength < 14) return false;
        // A tile-part that runs to the end of the code stream, by its length or because the stream is cut short,
        // is the last one OpenJPEG reads.
        const bool cut = partLength != 0 && at + std::int64_t(partLength) > end;
        const bool last = partLength == 0 || cut;
        const std::int64_t partEnd = partLength == 0 ? dataEnd : cut ? end : at + std::int64_t(partLength);
        for (std::int64_t p = at + 12;; p += 2 + length) {
            const std::uint32_t part = MarkerAt(file, p, partEnd);
            if (part == kStreamEnd) return last;
            if (part == kMarkerSod) {
                cs.packetBytes += std::uint64_t(partEnd - p - 2);
                cs.tileParts.push_back(CodestreamFacts::TilePartData{tile, p + 2, partEnd});
                break;
            }
            if (!ReadInTilePartHeader(part)) return false;
            if (!ReadSegment(file, p, partEnd, part, length, body)) return last;
            NoteSegment(part, p, length, body, tile, cs);
        }
        if (last) return true;
        at += partLength;
    }
}

// What OpenJPEG 2.5 allocates to decode, in bytes, measured with its own tools and rounded up. From the main
// header, for every tile its coding parameters, and for every component of it the component's; to decode a tile,
// for each of its components records of the resolutions, for every code-block, and for every precinct of each
// band (its code-block array and tag trees, made once a packet of it holds data); and for each tile a table of two
// bytes for each layer, resolution, component and precinct of the largest resolution, of which only what the
// packets reach is touched. The image is a plane of 32-bit samples for each component, and a tile's samples are
// decoded into one more when the picture has more than one tile; the data OpenJPEG reads are held as read.
constexpr std::uint64_t kTileBytes = 10 << 10;
constexpr std::uint64_t kTileComponentBytes = 2 << 10;
constexpr std::uint64_t kCodeBlockBytes = 400;
// (A precinct's band with its code-block and trees: 560 to 610 bytes at the peak with 32 x 32 precincts halved down
// to 1 x 1, over a flat picture and over a photo.)
constexpr std::uint64_t kPrecinctBandBytes = 512;
constexpr std::uint64_t kSampleBytes = 4;
// What OpenJPEG's time goes to, in steps (about a nanosecond each): every packet (a precinct in a layer) is visited
// whether the file holds it or not, each progression a POC segment adds visits its share of them again, and
// the orders driven by position pass over every position of a precinct; every code-block; every sample, through
// the inverse transforms and into the image.
constexpr std::uint64_t kPacketSteps = 256;
constexpr std::uint64_t kProgressionPacketSteps = 16;
constexpr std::uint64_t kCodeBlockSteps = 512;
constexpr std::uint64_t kSampleSteps = 12;
// And what any decode costs it, however small its picture: setting up the codec and its streams, reading the
// headers, making the image (0.3 to 0.4 ms on a picture of 16 x 16).
constexpr std::uint64_t kDecodeSteps = 1 << 19;

// `value` / 2^`shift`, rounded up or down, for values that may be negative (band origins).
std::int64_t CeilShift(std::int64_t value, std::uint32_t shift) { return -((-value) >> shift); }
std::int64_t FloorShift(std::int64_t value, std::uint32_t shift) { return value >> shift; }

// Cells of a grid of 2^`shift` that [begin, end) touches.
std::uint64_t Cells(std::int64_t begin, std::int64_t end, std::uint32_t shift)
{
    return end > begin ? std::uint64_t(CeilShift(end, shift) - FloorShift(begin, shift)) : 0;
}

// A box on a grid: [x0, x1) x [y0, y1).
struct GridBox {
    std::int64_t x0, y0, x1, y1;
};

// What OpenJPEG builds from the main header before it reads any tile: a bound that can be checked before the walk
// over every tile and component, so that a header declaring millions of them costs nothing to refuse.
std::uint64_t HeaderBytes(const CodestreamFacts& cs)
{
    const std::uint64_t tiles = cs.tilesAcross * cs.tilesDown;
    return SaturatingSum(SaturatingProduct(tiles, kTileBytes),
                         SaturatingProduct(SaturatingProduct(tiles, cs.components), kTileComponentBytes));
}

// What a decode costs: its memory while OpenJPEG decodes, its memory afterwards (OpenJPEG's image and the picture
// made of it), and OpenJPEG's work; and of the memory while it decodes, what its code-blocks and the precincts'
// bands that hold them take.
struct DecodeCost {
    std::uint64_t decoding = 0;
    std::uint64_t after = 0;
    std::uint64_t steps = 0;
    std::uint64_t blockStructures = 0;
};

// What OpenJPEG builds for a component of a tile, counted along one axis of it (across or down): for each
// resolution the precincts, and the code-blocks of its bands' low-pass and high-pass halves (the lowest resolution
// is all low-pass). A tile's counts are those across times those down.
struct AxisCounts {
    std::uint64_t precincts[CodingStyle::kMaxLevels + 1];
    std::uint64_t blocks[CodingStyle::kMaxLevels + 1][2];
};

// The counts of the component's samples [c0, c1) along one axis, for `style`.
void CountAxis(std::int64_t c0, std::int64_t c1, const CodingStyle& style, bool across, AxisCounts& out)
{
    for (std::uint32_t r = 0; r <= style.levels; ++r) {
        const std::uint32_t scale = style.levels - r;
        const std::uint32_t precinct = across ? style.precinctW[r] : style.precinctH[r];
        out.precincts[r] = Cells(CeilShift(c0, scale), CeilShift(c1, scale), precinct);
        // Code-blocks do not cross precincts, whose sides in a band are half the resolution's.
        const std::uint32_t block =
            std::min(across ? style.blockW : style.blockH, r == 0 ? precinct : std::max(precinct, 1u) - 1);
        // A band of resolution r > 0 is the picture at scale + 1, its high-pass half moved by half a step.
        const std::uint32_t bandScale = r == 0 ? scale : scale + 1;
        for (std::uint32_t high = 0; high < 2; ++high) {
            const std::int64_t o = high && r > 0 ? std::int64_t(1) << (bandScale - 1) : 0;
            out.blocks[r][high] = Cells(CeilShift(c0 - o, bandScale), CeilShift(c1 - o, bandScale), block);
        }
    }
}

// The code-blocks of resolution `r` from the counts across and down.
std::uint64_t BlocksOf(const AxisCounts& x, const AxisCounts& y, std::uint32_t r)
{
    if (r == 0) return SaturatingProduct(x.blocks[0][0], y.blocks[0][0]);
    return SaturatingSum(SaturatingSum(SaturatingProduct(x.blocks[r][1], y.blocks[r][0]),
                                       SaturatingProduct(x.blocks[r][0], y.blocks[r][1])),
                         SaturatingProduct(x.blocks[r][1], y.blocks[r][1]));
}

// What OpenJPEG builds and walks for tiles: packets (precincts of every resolution of every component), precincts'
// bands and code-blocks summed over them, and the greatest of a tile's samples and precincts in a resolution.
struct TileCounts {
    std::uint64_t packets = 0, precinctBands = 0, blocks = 0;
    std::uint64_t widest = 0, samples = 0;
    std::uint32_t resolutions = 0;
};

// Where a tile lies on the reference grid.
GridBox TileBox(const CodestreamFacts& cs, std::uint64_t tile)
{
    const std::uint64_t col = tile % cs.tilesAcross, row = tile / cs.tilesAcross;
    return {std::int64_t(std::max(cs.tileX0 + col * cs.tileW, cs.x0)),
            std::int64_t(std::max(cs.tileY0 + row * cs.tileH, cs.y0)),
            std::int64_t(std::min(cs.tileX0 + (col + 1) * cs.tileW, cs.x1)),
            std::int64_t(std::min(cs.tileY0 + (row + 1) * cs.tileH, cs.y1))};
}

// Adds to `n` the packets, precincts' bands and code-blocks of a component's resolutions 0 to `levels`, from its
// counts across and down, and the most precincts of any of them.
void AddResolutions(const AxisCounts& x, const AxisCounts& y, std::uint32_t levels, TileCounts& n)
{
    for (std::uint32_t r = 0; r <= levels; ++r) {
        const std::uint64_t precincts = SaturatingProduct(x.precincts[r], y.precincts[r]);
        n.widest = std::max(n.widest, precincts);
        n.packets = SaturatingSum(n.packets, precincts);
        n.precinctBands = SaturatingSum(n.precinctBands, SaturatingProduct(precincts, r == 0 ? 1 : 3));
        n.blocks = SaturatingSum(n.blocks, BlocksOf(x, y, r));
    }
}

// The counts of one tile whose components have `styles`.
TileCounts CountTile(const CodestreamFacts& cs, std::uint64_t tile, const std::vector<CodingStyle>& styles)
{
    const GridBox t = TileBox(cs, tile);
    TileCounts n;
    AxisCounts x, y;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const CodingStyle& style = styles[k];
        const std::int64_t dx = cs.steps[k * 2], dy = cs.steps[k * 2 + 1];
        const std::int64_t cx0 = (t.x0 + dx - 1) / dx, cx1 = (t.x1 + dx - 1) / dx;
        const std::int64_t cy0 = (t.y0 + dy - 1) / dy, cy1 = (t.y1 + dy - 1) / dy;
        n.samples = SaturatingSum(n.samples, std::uint64_t(cx1 - cx0) * std::uint64_t(cy1 - cy0));
        CountAxis(cx0, cx1, style, true, x);
        CountAxis(cy0, cy1, style, false, y);
        AddResolutions(x, y, style.levels, n);
        n.resolutions = std::max(n.resolutions, style.levels + 1);
    }
    return n;
}

// What counting costs, in steps: a resolution of a component along a column or a row of tiles, and in a tile of
// its own.
constexpr std::uint64_t kAxisCountSteps = 16;
constexpr std::uint64_t kTileCountSteps = 48;

// `a` less `b`, where `a` may have saturated.
std::uint64_t Less(std::uint64_t a, std::uint64_t b) { return a == UINT64_MAX ? a : a - std::min(a, b); }

// What OpenJPEG builds and does to decode `cs`. The tiles that take the main header's styles and progressions are
// counted by the columns and the rows of the tile grid, once for each kind of component (sampling and style), since
// a tile's counts are those across its column times those down its row: the cost of a header of thousands of tiles
// and hundreds of components is worked out in time that follows its tiles' rows and columns. Tiles whose own
// headers set styles or progressions are counted one by one. False, with `error` set, where the budget refuses the
// counting.
bool OpenJpegCost(CodestreamFacts& cs, CDecodeBudget& budget, DecodeCost& cost, const char*& error)
{
    std::stable_sort(cs.tileStyles.begin(), cs.tileStyles.end(),
                     [](const TileStyle& a, const TileStyle& b) { return a.tile < b.tile; });
    std::stable_sort(cs.tileProgressions.begin(), cs.tileProgressions.end(),
                     [](const TileProgressions& a, const TileProgressions& b) { return a.tile < b.tile; });
    const std::uint64_t tiles = cs.tilesAcross * cs.tilesDown;
    // The kinds of component: those of the same sampling and style count alike.
    std::map<std::vector<std::uint8_t>, std::uint32_t> kindOf;
    std::vector<std::uint32_t> kinds, members;  // a component of each kind, and how many it stands for
    std::uint64_t levels = 0;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const CodingStyle& style = cs.styles[k];
        std::vector<std::uint8_t> key = {cs.steps[k * 2], cs.steps[k * 2 + 1], std::uint8_t(style.levels),
                                         std::uint8_t(style.blockW), std::uint8_t(style.blockH)};
        key.insert(key.end(), style.precinctW, style.precinctW + style.levels + 1);
        key.insert(key.end(), style.precinctH, style.precinctH + style.levels + 1);
        const auto [at, added] = kindOf.emplace(std::move(key), std::uint32_t(kinds.size()));
        if (added) {
            kinds.push_back(k);
            members.push_back(0);
        }
        ++members[at->second];
        levels = SaturatingSum(levels, style.levels + 1);
    }
    // The tiles of their own: those whose tile-part headers set a style or a progression.
    std::vector<std::uint32_t> own;
    for (const TileStyle& t : cs.tileStyles)
        if (own.empty() || own.back() != t.tile) own.push_back(t.tile);
    for (const TileProgressions& t : cs.tileProgressions) own.push_back(t.tile);
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    std::uint64_t kindLevels = 0;
    for (const std::uint32_t k : kinds) kindLevels += cs.styles[k].levels + 1;
    error = kLoadError;
    if (!budget.ChargeWork(SaturatingSum(
            SaturatingProduct(SaturatingProduct(kindLevels, cs.tilesAcross + cs.tilesDown), kAxisCountSteps),
            SaturatingProduct(SaturatingProduct(own.size(), 2 * levels), kTileCountSteps))))
        return false;
    // Every tile with the main header's styles, by columns and rows: the sums over columns (rows) of what a component
    // kind counts across (down), and for each column (row) the most precincts across (down) of any resolution.
    std::uint64_t packets = 0, precinctBands = 0, blocks = 0, samplesBound = 0, resolutions = 0;
    std::vector<std::uint64_t> widestAcross(std::size_t(cs.tilesAcross), 0), widestDown(std::size_t(cs.tilesDown), 0);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::uint32_t k = kinds[i];
        const CodingStyle& style = cs.styles[k];
        const std::int64_t dx = cs.steps[k * 2], dy = cs.steps[k * 2 + 1];
        AxisCounts sumX{}, sumY{};
        std::uint64_t mostW = 0, mostH = 0;
        // The columns (`across`) or the rows of tiles, each counted along its axis once.
        auto countAxis = [&](bool across, AxisCounts& sum, std::uint64_t& most, std::vector<std::uint64_t>& widest) {
            const std::uint64_t count = across ? cs.tilesAcross : cs.tilesDown;
            const std::int64_t step = across ? dx : dy;
            AxisCounts one;
            for (std::uint64_t i = 0; i < count; ++i) {
                const GridBox t = TileBox(cs, across ? i : i * cs.tilesAcross);
                const std::int64_t begin = across ? t.x0 : t.y0, end = across ? t.x1 : t.y1;
                const std::int64_t c0 = (begin + step - 1) / step, c1 = (end + step - 1) / step;
                most = std::max(most, std::uint64_t(c1 - c0));
                CountAxis(c0, c1, style, across, one);
                for (std::uint32_t r = 0; r <= style.levels; ++r) {
                    sum.precincts[r] = SaturatingSum(sum.precincts[r], one.precincts[r]);
                    sum.blocks[r][0] = SaturatingSum(sum.blocks[r][0], one.blocks[r][0]);
                    sum.blocks[r][1] = SaturatingSum(sum.blocks[r][1], one.blocks[r][1]);
                    widest[i] = std::max(widest[i], one.precincts[r]);
                }
            }
        };
        countAxis(true, sumX, mostW, widestAcross);
        countAxis(false, sumY, mostH, widestDown);
        TileCounts kind;
        AddResolutions(sumX, sumY, style.levels, kind);
        packets = SaturatingSum(packets, SaturatingProduct(kind.packets, members[i]));
        precinctBands = SaturatingSum(precinctBands, SaturatingProduct(kind.precinctBands, members[i]));
        blocks = SaturatingSum(blocks, SaturatingProduct(kind.blocks, members[i]));
        samplesBound = SaturatingSum(samplesBound, SaturatingProduct(SaturatingProduct(mostW, mostH), members[i]));
        resolutions = std::max<std::uint64_t>(resolutions, style.levels + 1);
    }
    // A tile's table of layers, resolutions, components and the precincts of its widest resolution, summed over the
    // tiles: no more than the most precincts across any resolution of its column times the most down its row.
    std::uint64_t widestSumX = 0, widestSumY = 0;
    for (const std::uint64_t w : widestAcross) widestSumX = SaturatingSum(widestSumX, w);
    for (const std::uint64_t h : widestDown) widestSumY = SaturatingSum(widestSumY, h);
    const auto entriesOf = [&](std::uint64_t tileResolutions) {
        return SaturatingProduct(
            SaturatingProduct(std::uint64_t(cs.layers) + 1, SaturatingProduct(tileResolutions, cs.components)), 2);
    };
    const std::uint64_t tableEntries = entriesOf(resolutions);
    std::uint64_t table = SaturatingProduct(tableEntries, SaturatingProduct(widestSumX, widestSumY));
    // The work of a tile's packets: each one visited, and again for each progression a POC segment adds.
    const auto visitSteps = [&](std::uint64_t tilePackets, std::uint64_t tileProgressions) {
        return SaturatingProduct(
            tilePackets, SaturatingSum(kPacketSteps, SaturatingProduct(tileProgressions, kProgressionPacketSteps)));
    };
    std::uint64_t visits = visitSteps(packets, cs.progressions);
    std::uint64_t largestTile = samplesBound;
    // The tiles of their own take the place of what they counted with the main header's styles.
    std::vector<CodingStyle> tileStyles;
    auto set = cs.tileStyles.begin();
    auto progression = cs.tileProgressions.begin();
    for (const std::uint32_t tile : own) {
        const TileCounts main = CountTile(cs, tile, cs.styles);
        // A tile whose own headers set a style gets the worst of its own and the main header's.
        const std::vector<CodingStyle>* styles = &cs.styles;
        while (set != cs.tileStyles.end() && set->tile < tile) ++set;
        if (set != cs.tileStyles.end() && set->tile == tile) {
            tileStyles = cs.styles;
            CodingStyle all;  // as made, it changes nothing it is merged into
            for (; set != cs.tileStyles.end() && set->tile == tile; ++set) {
                if (set->component == TileStyle::kAllComponents)
                    all.Merge(set->style);
                else if (set->component < cs.components)
                    tileStyles[set->component].Merge(set->style);
            }
            for (CodingStyle& s : tileStyles) s.Merge(all);
            styles = &tileStyles;
        }
        std::uint64_t progressions = cs.progressions;
        for (; progression != cs.tileProgressions.end() && progression->tile <= tile; ++progression)
            if (progression->tile == tile) progressions += progression->entries;
        const TileCounts n = styles == &cs.styles ? main : CountTile(cs, tile, *styles);
        packets = SaturatingSum(Less(packets, main.packets), n.packets);
        precinctBands = SaturatingSum(Less(precinctBands, main.precinctBands), n.precinctBands);
        blocks = SaturatingSum(Less(blocks, main.blocks), n.blocks);
        table = SaturatingSum(Less(table, SaturatingProduct(tableEntries, main.widest)),
                              SaturatingProduct(entriesOf(n.resolutions), n.widest));
        visits =
            SaturatingSum(Less(visits, visitSteps(main.packets, cs.progressions)), visitSteps(n.packets, progressions));
        largestTile = std::max(largestTile, n.samples);
    }
    const std::uint64_t structures = table;
    const std::uint64_t blockStructures =
        SaturatingSum(SaturatingProduct(precinctBands, kPrecinctBandBytes), SaturatingProduct(blocks, kCodeBlockBytes));
    std::uint64_t steps =
        SaturatingSum(SaturatingProduct(blocks, kCodeBlockSteps), SaturatingProduct(visits, cs.layers));
    std::uint64_t samples = 0, largest = 0, largestW = 0, largestH = 0;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const std::uint64_t component = SaturatingProduct(cs.widths[k], cs.heights[k]);
        samples = SaturatingSum(samples, component);
        if (component < largest) continue;
        largest = component;
        largestW = cs.widths[k];
        largestH = cs.heights[k];
    }
    // OpenJPEG makes the palette's channels while the component they index is still there. The picture is one of
    // 24 bits when there are three channels or more, else of 8 bits from one of them; its rows are whole words.
    const std::uint64_t channels = cs.paletteChannels ? cs.components - 1 + cs.paletteChannels : cs.components;
    const std::uint64_t picture =
        SaturatingProduct((SaturatingProduct(largestW, channels >= 3 ? 3 : 1) + 3) / 4 * 4, largestH);
    const std::uint64_t palette = SaturatingProduct(SaturatingProduct(cs.paletteChannels, largest), kSampleBytes);
    const std::uint64_t image = SaturatingSum(SaturatingProduct(samples, kSampleBytes), palette);
    // sYCC with chroma sampled more coarsely than the luma is turned to RGB in planes of the luma's size.
    const bool coarseChroma = cs.components >= 3 && (cs.steps[2] != cs.steps[0] || cs.steps[3] != cs.steps[1] ||
                                                     cs.steps[4] != cs.steps[0] || cs.steps[5] != cs.steps[1]);
    const std::uint64_t chroma =
        coarseChroma ? SaturatingProduct(SaturatingProduct(cs.widths[0], cs.heights[0]), 2 * kSampleBytes) : 0;
    cost.blockStructures = blockStructures;
    cost.decoding = SaturatingSum(SaturatingSum(HeaderBytes(cs), image), SaturatingSum(structures, blockStructures));
    if (tiles > 1) cost.decoding = SaturatingSum(cost.decoding, SaturatingProduct(largestTile, kSampleBytes));
    cost.decoding = SaturatingSum(cost.decoding, cs.packetBytes);
    cost.after = SaturatingSum(SaturatingSum(image, picture), chroma);
    cost.steps = SaturatingSum(SaturatingSum(steps, SaturatingProduct(samples, kSampleSteps)), kDecodeSteps);
    return true;
}

// --- the walk over the packets: which bytes of the tile-parts OpenJPEG decodes as packets, and how many coding
// passes over how many samples their headers make it run. Bytes after the last packet, or that its headers never
// reach, pay for nothing; a code-block that declares dozens of passes over a byte costs what tier-1 decoding costs.

// What tier-1 decoding and the walk cost, in steps, measured against OpenJPEG: a coding pass over a sample of a
// code-block (passes run over every sample of the block whatever the data hold), and a byte of the packets (the
// decisions the arithmetic decoder takes follow the coded bytes); a code-block in a packet's header (inclusion and
// the tag trees), and a packet visited by the walk.
constexpr std::uint64_t kPassSampleSteps = 3;
constexpr std::uint64_t kPacketByteSteps = 80;
constexpr std::uint64_t kBlockVisitSteps = 48;
constexpr std::uint64_t kWalkPacketSteps = 16;
// No code-block runs more passes than three for each of 30 bit-planes, less the two the most significant lacks.
constexpr std::uint32_t kMostPasses = 88;
// What an allocation costs the heap beyond the bytes asked for.
constexpr std::uint64_t kAllocationBytes = 16;
// What marking and counting the cells a code-block's footprint covers costs, in steps: a word of a row of cells,
// and a code-block whose footprint is worked out (about 60 ns a code-block with one word to mark, on a loaded
// machine, over 16384 code-blocks of 64 x 64).
constexpr std::uint64_t kCoverWordSteps = 4;
constexpr std::uint64_t kFootprintSteps = 48;

// Reads the bits of a packet header as OpenJPEG does: after a byte of 0xFF only seven bits of the next count, and
// past the end of the data every bit reads 0.
class PacketBits {
public:
    PacketBits(const std::uint8_t* at, const std::uint8_t* end) : m_start(at), m_at(at), m_end(end) {}
    std::uint32_t Bit()
    {
        if (m_count == 0) NextByte();
        --m_count;
        return (m_buffer >> m_count) & 1;
    }
    std::uint32_t Bits(std::uint32_t n)
    {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < n; ++i) v = v << 1 | Bit();
        return v;
    }
    // Ends the header on a byte, with the one after a 0xFF that the header ended in.
    void Align()
    {
        if ((m_buffer & 0xFF) == 0xFF) NextByte();
        m_count = 0;
    }
    std::size_t BytesRead() const { return std::size_t(m_at - m_start); }

private:
    void NextByte()
    {
        m_buffer = (m_buffer << 8) & 0xFFFF;
        m_count = m_buffer == 0xFF00 ? 7 : 8;
        if (m_at < m_end) m_buffer |= *m_at++;
    }
    const std::uint8_t* m_start;
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
    std::uint32_t m_buffer = 0;
    std::uint32_t m_count = 0;
};

// A node of a tag tree, decoded as the standard and OpenJPEG do. A precinct's trees lie in one vector, each leaves
// first, every node pointing to its parent there.
struct TagNode {
    std::int32_t value = 999;
    std::int32_t low = 0;
    std::int32_t parent = -1;
};

// The nodes of a tag tree over `w` x `h` leaves.
std::uint64_t TagTreeNodes(std::uint32_t w, std::uint32_t h)
{
    std::uint64_t n = 0;
    for (std::uint64_t lw = w, lh = h;; lw = (lw + 1) / 2, lh = (lh + 1) / 2) {
        n += lw * lh;
        if (lw * lh <= 1) return n;
    }
}

// Adds a tag tree over `w` x `h` leaves to `nodes`; its leaves start where `nodes` ended.
void AddTagTree(std::vector<TagNode>& nodes, std::uint32_t w, std::uint32_t h)
{
    std::size_t level = nodes.size();
    nodes.resize(nodes.size() + std::size_t(TagTreeNodes(w, h)));
    for (std::uint32_t lw = w, lh = h; lw * lh > 1; lw = (lw + 1) / 2, lh = (lh + 1) / 2) {
        const std::size_t next = level + std::size_t(lw) * lh;
        const std::uint32_t nw = (lw + 1) / 2;
        for (std::uint32_t i = 0; i < lw * lh; ++i)
            nodes[level + i].parent = std::int32_t(next + (i / lw / 2) * nw + (i % lw) / 2);
        level = next;
    }
}

// Whether the value of the leaf `nodes[leaf]` is below `threshold`, reading what the header says of it.
inline bool DecodeTagTree(TagNode* nodes, PacketBits& bits, std::uint32_t leaf, std::int32_t threshold)
{
    std::int32_t path[40];
    std::size_t depth = 0;
    std::int32_t node = std::int32_t(leaf);
    while (nodes[node].parent >= 0 && depth < 40) {
        path[depth++] = node;
        node = nodes[node].parent;
    }
    std::int32_t low = 0;
    for (;;) {
        TagNode& n = nodes[node];
        if (low > n.low)
            n.low = low;
        else
            low = n.low;
        while (low < threshold && low < n.value) {
            if (bits.Bit())
                n.value = low;
            else
                ++low;
        }
        n.low = low;
        if (depth == 0) break;
        node = path[--depth];
    }
    return nodes[node].value < threshold;
}

// One resolution of a tile component, as OpenJPEG cuts it into precincts, bands and code-blocks.
struct ResolutionGrid {
    GridBox box;
    std::uint32_t precinctW = 15, precinctH = 15;  // exponents
    std::uint64_t across = 0, down = 0;            // precincts
    std::uint32_t bands = 1;
    GridBox bandBoxes[3];
    std::int64_t groupX0 = 0, groupY0 = 0;  // where the first precinct starts in the bands
    std::uint32_t groupW = 0, groupH = 0;   // exponents of a precinct's side in a band
    std::uint32_t blockW = 6, blockH = 6;   // exponents of a code-block's sides
};

ResolutionGrid MakeResolution(const GridBox& component, const CodingStyle& style, std::uint32_t r)
{
    ResolutionGrid g;
    const std::uint32_t level = style.levels - r;
    g.box = {CeilShift(component.x0, level), CeilShift(component.y0, level), CeilShift(component.x1, level),
             CeilShift(component.y1, level)};
    g.precinctW = style.precinctW[r];
    g.precinctH = style.precinctH[r];
    const std::int64_t startX = FloorShift(g.box.x0, g.precinctW) << g.precinctW;
    const std::int64_t startY = FloorShift(g.box.y0, g.precinctH) << g.precinctH;
    g.across = g.box.x0 == g.box.x1 ? 0 : std::uint64_t(Cells(g.box.x0, g.box.x1, g.precinctW));
    g.down = g.box.y0 == g.box.y1 ? 0 : std::uint64_t(Cells(g.box.y0, g.box.y1, g.precinctH));
    if (r == 0) {
        g.bandBoxes[0] = g.box;
        g.groupX0 = startX;
        g.groupY0 = startY;
        g.groupW = g.precinctW;
        g.groupH = g.precinctH;
    } else {
        g.bands = 3;
        for (std::uint32_t b = 1; b <= 3; ++b) {
            const std::int64_t ox = std::int64_t(b & 1) << level, oy = std::int64_t(b >> 1) << level;
            g.bandBoxes[b - 1] = {CeilShift(component.x0 - ox, level + 1), CeilShift(component.y0 - oy, level + 1),
                                  CeilShift(component.x1 - ox, level + 1), CeilShift(component.y1 - oy, level + 1)};
        }
        g.groupX0 = CeilShift(startX, 1);
        g.groupY0 = CeilShift(startY, 1);
        g.groupW = g.precinctW - 1;
        g.groupH = g.precinctH - 1;
    }
    g.blockW = std::min(style.blockW, g.groupW);
    g.blockH = std::min(style.blockH, g.groupH);
    return g;
}

// What a header has said so far of a code-block.
struct BlockState {
    bool included = false;
    bool filled = false;             // some of its data lie in the tile's
    std::uint8_t passes = 0;         // decoded, up to kMostPasses
    std::uint8_t segmentMost = 0;    // passes the last segment may hold (high-throughput: 0 in the first)
    std::uint8_t segmentPasses = 0;  // and holds
    std::uint8_t segments = 0;       // begun, up to 255
    std::uint8_t lengthBits = 3;
    std::uint32_t credited = 0;  // bytes of its data credited so far
};

// The code-blocks of one band of a precinct: where they lie, and where their states and the leaves of their tag
// trees start in the precinct's.
struct PrecinctBand {
    GridBox box{0, 0, 0, 0};
    std::int64_t blockX0 = 0, blockY0 = 0;
    std::uint32_t across = 0, down = 0;
    std::uint32_t firstBlock = 0, inclusion = 0, zeroPlanes = 0;
    bool filled = false;  // a code-block of it is
    std::uint32_t Blocks() const { return across * down; }
};

// Where the code-block `bx` across and `by` down of a precinct's band lies in its band, as the precinct and the band
// cut it.
GridBox BlockBox(const ResolutionGrid& g, const PrecinctBand& band, std::uint32_t bx, std::uint32_t by)
{
    const std::int64_t x = band.blockX0 + (std::int64_t(bx) << g.blockW);
    const std::int64_t y = band.blockY0 + (std::int64_t(by) << g.blockH);
    return {std::max(x, band.box.x0), std::max(y, band.box.y0),
            std::min(x + (std::int64_t(1) << g.blockW), band.box.x1),
            std::min(y + (std::int64_t(1) << g.blockH), band.box.y1)};
}

// What the headers have said of a precinct's code-blocks, in three allocations however many bands and blocks.
struct PrecinctState {
    PrecinctBand bands[3];
    std::vector<BlockState> blocks;
    std::vector<TagNode> nodes;
    std::uint64_t charged = 0;  // the memory it was charged
};

// How many passes the first segment of a code-block holds (`first`), or the one after a segment of `previous`.
std::uint8_t SegmentPasses(std::uint8_t blockStyle, bool first, std::uint8_t previous)
{
    if (blockStyle & 0x04) return 1;  // termination after each pass
    if (blockStyle & 0x01) return first ? 10 : (previous == 1 || previous == 10) ? 2 : 1;  // bypass
    return 109;
}

std::uint32_t FloorLog2(std::uint32_t v)
{
    std::uint32_t l = 0;
    while (v >>= 1) ++l;
    return l;
}

// The most bytes a code-block's first `passes` coding passes over `area` samples can read, in `segments` segments;
// what its headers say lies beyond is never read, and pays for nothing. A bit-plane (three passes, one in the most
// significant) makes a decision a sample; signs, and a cleanup pass's decisions for runs of four, add no more than
// one and a half decisions a sample and a quarter of the rest. An encoder's arithmetic decision takes about a bit
// (a raw one a bit, with one stuffed after a byte of 0xFF), counted as a bit and a quarter, and a segment ends in a
// few bytes. A high-throughput cleanup pass codes every bit-plane at once, counted as 30. On opj_compress's files of
// every code-block style (-M 0 to 63; code-blocks of 64 x 64, 16 x 16, 64 x 4 and 4 x 4; 8- and 16-bit noise and a
// photo, lossless and lossy) no code-block comes above 0.65 of this (16-bit noise, 46 passes), on grk_compress's
// and ojph_compress's high-throughput files 0.36; OpenJPEG's passes over noise read at most 0.33 of it (zeroing the
// data beyond what they read changes nothing: 575 bytes for one pass over 64 x 64, 6.1 KB for 88).
std::uint64_t MostBlockBytes(std::uint64_t area, std::uint32_t passes, std::uint32_t segments, bool highThroughput)
{
    const std::uint64_t planes = highThroughput ? 30 : (passes + 4) / 3;
    return SaturatingSum(SaturatingProduct(area, (5 * planes + 6) * 5) / 128, 8 * std::uint64_t(segments) + 16);
}

// What the walk found: the bytes of packet data OpenJPEG decodes, and the work its headers make for it.
struct PacketWalk {
    std::uint64_t bytes = 0;        // that pay: headers, and what each code-block's passes can read of its data
    std::uint64_t passSamples = 0;  // coding passes times the samples of their code-blocks
    std::uint64_t blockVisits = 0;  // code-blocks read in packet headers
    std::uint64_t blocks = 0;       // code-blocks included by a packet
    std::uint64_t left = 0;         // of the tiles' data, after their last packets
    std::uint64_t unread = 0;       // of code-blocks' data, beyond what their passes read
    // What OpenJPEG keeps for the code-blocks the data fill, and for the precincts' bands that hold them.
    std::uint64_t filledStructures = 0;
    // The decoded bytes of the samples those code-blocks reconstruct, each counted once.
    std::uint64_t covered = 0;
};

// How OpenJPEG reads one tile's packets: the segments of its tile-part headers over those of the main header.
struct TileCoding {
    std::uint8_t markers = 0;
    std::uint8_t order = 0;
    std::uint32_t layers = 0;
    bool transform = false;
    std::vector<CodingStyle> styles;  // of each component
    std::vector<ProgressionEntry> progressions;
};

// The walk's work beyond the packets: a tile-part's bookkeeping (OpenJPEG reads and keeps its header, its data and
// the records of the tile it adds to), and a position the orders driven by position step over, for each
// resolution and component.
constexpr std::uint64_t kTilePartSteps = 4096;
constexpr std::uint64_t kPositionSteps = 4;
// OpenJPEG holds no more progressions for a tile than this.
constexpr std::size_t kMostProgressions = 32;

// Records of a code stream grouped by the tile they belong to, in one pass: those of tile t are order[start[t]] to
// order[start[t + 1]] (indices of the records), in the order of the stream.
struct Grouped {
    std::vector<std::uint32_t> start, order;
};

template <typename Record>
Grouped GroupByTile(const std::vector<Record>& records, std::uint64_t tiles)
{
    Grouped g;
    g.start.assign(std::size_t(tiles) + 1, 0);
    g.order.resize(records.size());
    for (const Record& r : records) ++g.start[r.tile + 1];
    for (std::uint64_t t = 0; t < tiles; ++t) g.start[t + 1] += g.start[t];
    std::vector<std::uint32_t> next(g.start.begin(), g.start.end() - 1);
    for (std::uint32_t i = 0; i < records.size(); ++i) g.order[next[records[i].tile]++] = i;
    return g;
}

// The bytes of the records `first` to `last` (indices into `records`) put one after another, as they are read.
template <typename Record>
std::uint64_t SpanBytes(const std::vector<Record>& records, const std::uint32_t* first, const std::uint32_t* last)
{
    std::uint64_t size = 0;
    for (; first != last; ++first) size += std::uint64_t(records[*first].Size());
    return size;
}

// Reads those bytes into `out`; false when the file ends first.
template <typename Record>
bool ReadSpans(CStream& file, const std::vector<Record>& records, const std::uint32_t* first, const std::uint32_t* last,
               std::vector<std::uint8_t>& out)
{
    out.assign(std::size_t(SpanBytes(records, first, last)), 0);
    std::size_t at = 0;
    for (; first != last; ++first) {
        const Record& r = records[*first];
        const std::size_t n = std::size_t(r.Size());
        if (n && !ReadAt(file, r.At(), out.data() + at, n)) return false;
        at += n;
    }
    return true;
}

class PacketWalker {
public:
    PacketWalker(const CodestreamFacts& cs, CDecodeBudget& budget, PacketWalk& out)
        : m_cs(cs), m_budget(budget), m_out(out)
    {}
    ~PacketWalker() { m_budget.ReleaseMemory(m_held); }
    // False when the budget refuses the walk (`error` set), or the headers hold what OpenJPEG fails on.
    bool Walk(CStream& file, const char*& error);

private:
    // Where a precinct of a component's resolution lies for the orders driven by position.
    struct Place {
        bool skip = true;
        std::int64_t stepX = 1, stepY = 1;    // the component's step on the reference grid, times the precinct's
        bool cutX = false, cutY = false;      // the first precinct starts before the tile
        std::int64_t scaleX = 1, scaleY = 1;  // the component's step times the resolution's
        std::int64_t startX = 0, startY = 0;  // the first precinct's index on the resolution's grid
    };
    bool Charge(std::uint64_t bytes)
    {
        if (!m_budget.ChargeMemory(bytes)) return false;
        m_held += bytes;
        return true;
    }
    bool Coding(const std::uint32_t* first, const std::uint32_t* last, TileCoding& coding) const;
    bool WalkTile(std::uint32_t tile, const TileCoding& coding, const std::vector<std::uint8_t>& data,
                  const char*& error);
    bool Progression(const ProgressionEntry& entry, std::uint32_t resolutions, const char*& error);
    bool Visit(std::uint32_t k, std::uint32_t r, std::uint64_t p, std::uint32_t layers, const char*& error);
    bool Packet(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct, std::uint32_t layer,
                const char*& error);
    PrecinctState* State(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct);
    std::int64_t PrecinctAt(std::uint32_t k, std::uint32_t r, std::int64_t x, std::int64_t y) const;
    // The cells the footprint of the code-block at `block` in band `b` of resolution `r` of component `k` marks.
    struct Cells {
        std::uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        std::uint64_t Words() const { return x1 > x0 && y1 > y0 ? (y1 - y0) * ((x1 - x0) / 64 + 2) : 0; }
    };
    Cells CoverCells(std::uint32_t k, std::uint32_t r, std::uint32_t b, const GridBox& block) const;
    bool Cover(std::uint32_t k, const Cells& cells);
    bool CountCovered(const char*& error);

    const CodestreamFacts& m_cs;
    CDecodeBudget& m_budget;
    PacketWalk& m_out;
    std::uint64_t m_held = 0;
    // The tile being walked.
    const TileCoding* m_coding = nullptr;
    std::int64_t m_tx0 = 0, m_ty0 = 0, m_tx1 = 0, m_ty1 = 0;
    std::vector<std::vector<ResolutionGrid>> m_grids;                                // of each component
    std::vector<std::vector<Place>> m_places;                                        // of each component
    std::vector<std::vector<std::vector<std::unique_ptr<PrecinctState>>>> m_states;  // made as packets reach them
    std::vector<std::vector<std::uint64_t>> m_firstPacket;  // of each component's resolution, among the tile's
    std::uint64_t m_precincts = 0;                          // of the tile
    std::vector<std::uint64_t> m_included;                  // a bit for each packet read, with several progressions
    // The packets' bodies, and their headers: in the bodies, or gathered in PPT or PPM segments.
    const std::uint8_t* m_at = nullptr;
    const std::uint8_t* m_end = nullptr;
    bool m_headersApart = false;
    const std::uint8_t* m_head = nullptr;
    const std::uint8_t* m_headEnd = nullptr;
    // The code-blocks a packet includes with data: where in its body their data start, and which they are (a band of
    // the precinct, and a code-block of its part of the band).
    struct Reached {
        std::uint64_t at;
        std::uint16_t bx, by;  // its place across and down (no band has more than 2^15 code-blocks a side)
        std::uint32_t band;
    };
    std::vector<Reached> m_reached;
    // What the filled code-blocks of each component of the tile reconstruct: the samples of a code-block through the
    // levels above its band, marked on a grid of cells no larger than the smallest of them. Every code-block's
    // footprint starts and ends on the grid's lines (both are powers of two from the origin), but where the tile cuts
    // it, so that the marked cells, cut by the tile, are the union of the footprints.
    struct Coverage {
        GridBox box{0, 0, 0, 0};  // the component's samples in the tile
        std::uint32_t levels = 0;
        std::uint32_t cellW = 0, cellH = 0;  // exponents
        std::int64_t i0 = 0, j0 = 0;         // the first cell
        std::uint64_t across = 0, down = 0, words = 0;
        std::vector<std::uint64_t> bits;  // made when a code-block is first marked
    };
    std::vector<Coverage> m_cover;
};

// How OpenJPEG reads the packets of the tile whose tile-part headers hold the segments `first` to `last` (indices
// of the code stream's), in the order of the stream. False where it fails on them.
bool PacketWalker::Coding(const std::uint32_t* first, const std::uint32_t* last, TileCoding& coding) const
{
    const CodestreamFacts& cs = m_cs;
    coding.markers = cs.mainCod.markers;
    coding.order = cs.mainCod.order;
    coding.layers = cs.mainCod.layers;
    coding.transform = cs.mainCod.transform;
    coding.progressions = cs.mainPocs;
    coding.styles.resize(cs.components);
    const CodingStyle* tileCod = nullptr;
    std::vector<const CodingStyle*> tileCoc(cs.components, nullptr);
    std::vector<CodingStyle> read;
    read.reserve(std::size_t(last - first));
    for (const std::uint32_t* index = first; index != last; ++index) {
        const CodestreamFacts::TileSegment* s = &cs.tileSegments[*index];
        if (s->marker == kMarkerPoc) {
            const std::vector<ProgressionEntry> entries = ReadProgressions(s->body, cs.components, coding.layers);
            coding.progressions.insert(coding.progressions.end(), entries.begin(), entries.end());
            continue;
        }
        read.emplace_back();
        std::uint32_t layers = 0, component = 0;
        if (!ReadCodingSegment(s->body, s->marker == kMarkerCoc, cs.components, read.back(), layers, component))
            return false;
        if (s->marker == kMarkerCod) {
            coding.markers = s->body[0] & 6;
            coding.order = s->body[1];
            coding.layers = LoadBe16(s->body.data() + 2);
            coding.transform = s->body[4] != 0;
            tileCod = &read.back();
        } else if (component < cs.components) {
            tileCoc[component] = &read.back();
        }
    }
    for (std::uint32_t k = 0; k < cs.components; ++k)
        coding.styles[k] = tileCoc[k]         ? *tileCoc[k]
                           : tileCod          ? *tileCod
                           : cs.mainCocSet[k] ? cs.mainCoc[k]
                                              : cs.mainCod.style;
    // OpenJPEG refuses more progressions than it holds, and a tile of no layers.
    return coding.progressions.size() <= kMostProgressions && coding.layers > 0;
}

bool PacketWalker::Walk(CStream& file, const char*& error)
{
    const CodestreamFacts& cs = m_cs;
    const std::uint64_t tiles = cs.tilesAcross * cs.tilesDown;
    // Each tile's data are the data of its tile-parts in the order of the stream, grouped once; the tiles are
    // walked in the order OpenJPEG decodes them, each once its last tile-part has been read.
    error = kLoadError;
    if (!m_budget.ChargeWork(SaturatingProduct(cs.tileParts.size(), kTilePartSteps))) return false;
    error = CRaster::kPictureBeyondDataText;
    const std::uint64_t listBytes =
        ((tiles + 1) * 3 + cs.tileParts.size() + cs.tileSegments.size() + cs.ppt.size()) * sizeof(std::uint32_t);
    if (!Charge(listBytes)) return false;
    const Grouped parts = GroupByTile(cs.tileParts, tiles);
    const Grouped segments = GroupByTile(cs.tileSegments, tiles);
    // (PPT segments are gathered in the order of their indices, whatever the order of the stream.)
    Grouped ppt = GroupByTile(cs.ppt, tiles);
    for (std::uint64_t t = 0; t < tiles; ++t)
        std::stable_sort(ppt.order.begin() + ppt.start[t], ppt.order.begin() + ppt.start[t + 1],
                         [&](std::uint32_t a, std::uint32_t b) { return cs.ppt[a].index < cs.ppt[b].index; });
    std::vector<std::uint32_t> tileOrder;
    for (std::uint32_t i = 0; i < cs.tileParts.size(); ++i) {
        const std::uint32_t t = cs.tileParts[i].tile;
        if (parts.order[parts.start[t + 1] - 1] == i) tileOrder.push_back(t);
    }
    // Packet headers gathered in PPM segments are read on from tile to tile; those in PPT segments are each tile's
    // own, in the order of their indices.
    if (!cs.ppm.empty() && !cs.ppt.empty()) {
        error = kLoadError;
        return false;
    }
    std::vector<std::uint8_t> gathered;
    std::size_t gatheredAt = 0;
    if (!cs.ppm.empty()) {
        std::vector<std::uint32_t> ppm(cs.ppm.size());
        for (std::uint32_t i = 0; i < ppm.size(); ++i) ppm[i] = i;
        std::stable_sort(ppm.begin(), ppm.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return cs.ppm[a].index < cs.ppm[b].index; });
        const std::uint64_t size = SpanBytes(cs.ppm, ppm.data(), ppm.data() + ppm.size());
        if (!m_budget.ChargeWork(size) || !Charge(2 * size)) return false;
        std::vector<std::uint8_t> joined;
        if (!ReadSpans(file, cs.ppm, ppm.data(), ppm.data() + ppm.size(), joined)) return false;
        // Each tile-part's headers follow a length of four bytes, which may straddle segments.
        gathered.reserve(joined.size());
        for (std::size_t i = 0; i + 4 <= joined.size();) {
            const std::size_t n = std::min<std::size_t>(LoadBe32(joined.data() + i), joined.size() - i - 4);
            gathered.insert(gathered.end(), joined.begin() + std::ptrdiff_t(i + 4),
                            joined.begin() + std::ptrdiff_t(i + 4 + n));
            i += 4 + n;
        }
    }
    std::vector<std::uint8_t> data, heads;
    for (const std::uint32_t tile : tileOrder) {
        const std::uint32_t* firstPart = parts.order.data() + parts.start[tile];
        const std::uint32_t* lastPart = parts.order.data() + parts.start[tile + 1];
        const std::uint64_t size = SpanBytes(cs.tileParts, firstPart, lastPart);
        // Reading the data and walking their packets costs about a step a byte.
        error = kLoadError;
        if (!m_budget.ChargeWork(size)) return false;
        error = CRaster::kPictureBeyondDataText;
        if (!Charge(size)) return false;
        if (!ReadSpans(file, cs.tileParts, firstPart, lastPart, data)) return false;
        TileCoding coding;
        if (!Coding(segments.order.data() + segments.start[tile], segments.order.data() + segments.start[tile + 1],
                    coding)) {
            error = kLoadError;
            return false;
        }
        // (Only a tile with PPT segments has bytes of headers of its own: PPM and PPT never meet.)
        const std::uint32_t* firstHead = ppt.order.data() + ppt.start[tile];
        const std::uint32_t* lastHead = ppt.order.data() + ppt.start[tile + 1];
        const std::uint64_t headBytes = SpanBytes(cs.ppt, firstHead, lastHead);
        m_headersApart = false;
        if (firstHead != lastHead) {
            if (!m_budget.ChargeWork(headBytes) || !Charge(headBytes)) return false;
            if (!ReadSpans(file, cs.ppt, firstHead, lastHead, heads)) return false;
            m_headersApart = true;
            m_head = heads.data();
            m_headEnd = heads.data() + heads.size();
        } else if (!cs.ppm.empty()) {
            m_headersApart = true;
            m_head = gathered.data() + gatheredAt;
            m_headEnd = gathered.data() + gathered.size();
        }
        const std::uint64_t before = m_held;
        const bool ok = WalkTile(tile, coding, data, error);
        if (!cs.ppm.empty() && ok) gatheredAt = std::size_t(m_head - gathered.data());
        m_budget.ReleaseMemory(m_held - before + size + headBytes);
        m_held = before - size - headBytes;
        if (!ok) return false;
    }
    return true;
}

PrecinctState* PacketWalker::State(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct)
{
    std::unique_ptr<PrecinctState>& slot = m_states[component][resolution][std::size_t(precinct)];
    if (slot) return slot.get();
    const ResolutionGrid& g = m_grids[component][resolution];
    const std::int64_t gx = g.groupX0 + (std::int64_t(precinct % g.across) << g.groupW);
    const std::int64_t gy = g.groupY0 + (std::int64_t(precinct / g.across) << g.groupH);
    std::uint64_t blocks = 0, nodes = 0;
    PrecinctBand shapes[3];
    for (std::uint32_t b = 0; b < g.bands; ++b) {
        PrecinctBand& band = shapes[b];
        const GridBox& box = g.bandBoxes[b];
        band.box = {std::max(gx, box.x0), std::max(gy, box.y0), std::min(gx + (std::int64_t(1) << g.groupW), box.x1),
                    std::min(gy + (std::int64_t(1) << g.groupH), box.y1)};
        band.blockX0 = FloorShift(band.box.x0, g.blockW) << g.blockW;
        band.blockY0 = FloorShift(band.box.y0, g.blockH) << g.blockH;
        const std::int64_t across = ((CeilShift(band.box.x1, g.blockW) << g.blockW) - band.blockX0) >> g.blockW;
        const std::int64_t down = ((CeilShift(band.box.y1, g.blockH) << g.blockH) - band.blockY0) >> g.blockH;
        band.across = std::uint32_t(std::clamp<std::int64_t>(across, 0, 1 << 15));
        band.down = std::uint32_t(std::clamp<std::int64_t>(down, 0, 1 << 15));
        band.firstBlock = std::uint32_t(blocks);
        blocks += band.Blocks();
        if (band.Blocks() > 0) nodes += 2 * TagTreeNodes(band.across, band.down);
    }
    const std::uint64_t charged =
        sizeof(PrecinctState) + 3 * kAllocationBytes + blocks * sizeof(BlockState) + nodes * sizeof(TagNode);
    if (!Charge(charged)) return nullptr;
    // (A packet lists the code-blocks of its precinct that bring data.)
    if (blocks > m_reached.capacity()) {
        if (!Charge((blocks - m_reached.capacity()) * sizeof(Reached))) return nullptr;
        m_reached.reserve(std::size_t(blocks));
    }
    slot = std::make_unique<PrecinctState>();
    slot->charged = charged;
    slot->blocks.assign(std::size_t(blocks), BlockState{});
    slot->nodes.reserve(std::size_t(nodes));
    for (std::uint32_t b = 0; b < g.bands; ++b) {
        PrecinctBand& band = slot->bands[b];
        band = shapes[b];
        if (band.Blocks() == 0) continue;
        band.inclusion = std::uint32_t(slot->nodes.size());
        AddTagTree(slot->nodes, band.across, band.down);
        band.zeroPlanes = std::uint32_t(slot->nodes.size());
        AddTagTree(slot->nodes, band.across, band.down);
    }
    return slot.get();
}

bool PacketWalker::Packet(std::uint32_t component, std::uint32_t resolution, std::uint64_t precinct,
                          std::uint32_t layer, const char*& error)
{
    const std::uint8_t markers = m_coding->markers;
    if ((markers & 2) && m_end - m_at >= 6 && m_at[0] == 0xFF && m_at[1] == 0x91) m_at += 6;
    const std::uint8_t*& head = m_headersApart ? m_head : m_at;
    const std::uint8_t* headEnd = m_headersApart ? m_headEnd : m_end;
    PacketBits bits(head, headEnd);
    // What each included code-block's passes can read of the segments it adds: no more than they hold.
    std::uint64_t readable = 0;
    std::uint64_t body = 0;
    m_reached.clear();
    if (bits.Bit()) {
        const ResolutionGrid& g = m_grids[component][resolution];
        error = CRaster::kPictureBeyondDataText;
        PrecinctState* state = State(component, resolution, precinct);
        if (!state) return false;
        std::uint64_t blocks = 0;
        for (std::uint32_t b = 0; b < g.bands; ++b) blocks += state->bands[b].Blocks();
        // OpenJPEG reads them again.
        if (!m_budget.ChargeWork(SaturatingProduct(blocks, 2 * kBlockVisitSteps))) {
            error = kLoadError;
            return false;
        }
        m_out.blockVisits = SaturatingSum(m_out.blockVisits, blocks);
        const std::uint8_t style = m_coding->styles[component].blockStyle;
        const bool ht = (style & 0x40) != 0;
        for (std::uint32_t b = 0; b < g.bands; ++b) {
            PrecinctBand& band = state->bands[b];
            const GridBox& bandBox = g.bandBoxes[b];
            if (bandBox.x0 == bandBox.x1 || bandBox.y0 == bandBox.y1) continue;
            // (The code-block's place, `bx` across and `by` down, follows its index.)
            for (std::uint32_t i = 0, bx = 0, by = 0; i < band.Blocks();
                 ++i, by += bx + 1 == band.across, bx = bx + 1 == band.across ? 0 : bx + 1) {
                BlockState& block = state->blocks[band.firstBlock + i];
                const bool first = !block.included;
                if (first ? !DecodeTagTree(state->nodes.data(), bits, band.inclusion + i, std::int32_t(layer) + 1)
                          : !bits.Bit())
                    continue;
                if (first) {
                    // The zero bit-planes: OpenJPEG refuses a code-block with more than its samples can have. (It
                    // asks the tree whether they are fewer than 1, 2, 3... in turn; asking once whether they are
                    // fewer than 65 reads the same bits, the path from the root settled as far as the leaf's value.)
                    if (!DecodeTagTree(state->nodes.data(), bits, band.zeroPlanes + i, 65)) {
                        error = kLoadError;
                        return false;
                    }
                }
                std::uint32_t passes = 1;
                if (bits.Bit()) {
                    passes = 2;
                    if (bits.Bit()) {
                        passes = 3 + bits.Bits(2);
                        if (passes == 6) {
                            passes += bits.Bits(5);
                            if (passes == 37) passes += bits.Bits(7);
                        }
                    }
                }
                while (bits.Bit()) block.lengthBits = std::uint8_t(std::min(block.lengthBits + 1, 64));
                std::uint64_t length = 0;
                // A segment's length takes as many more bits as its passes' count has.
                const auto readLength = [&](std::uint32_t take) {
                    const std::uint32_t lengthBits = block.lengthBits + FloorLog2(take);
                    if (lengthBits > 32) return false;
                    length += bits.Bits(lengthBits);
                    return true;
                };
                if (ht) {
                    // A high-throughput code-block's first segment holds its cleanup pass, the next the passes that
                    // refine it. OpenJPEG puts one pass of each layer's contribution in the first segment until a
                    // contribution brings more than one, whose rest, and all that follow, go to the next: a
                    // code-block whose passes came one a layer reads two lengths where a later layer brings several.
                    for (std::uint32_t n = passes; n > 0;) {
                        const std::uint32_t take = block.segmentMost == 0 ? 1 : n;
                        if (!readLength(take)) {
                            error = kLoadError;
                            return false;
                        }
                        n -= take;
                        if (n > 0) block.segmentMost = 1;
                    }
                    block.segments = block.segmentMost ? 2 : 1;
                } else {
                    std::uint8_t most = block.segmentMost, held = block.segmentPasses;
                    if (first) {
                        most = SegmentPasses(style, true, 0);
                        held = 0;
                    } else if (held == most) {
                        most = SegmentPasses(style, false, most);
                        held = 0;
                    }
                    for (std::uint32_t n = passes;;) {
                        const std::uint32_t take = std::min<std::uint32_t>(std::uint32_t(most - held), n);
                        if (held == 0 && block.segments < 255) ++block.segments;
                        if (!readLength(take)) {
                            error = kLoadError;
                            return false;
                        }
                        n -= take;
                        held = std::uint8_t(held + take);
                        if (n == 0) break;
                        most = SegmentPasses(style, false, most);
                        held = 0;
                    }
                    block.segmentMost = most;
                    block.segmentPasses = held;
                }
                if (!block.included) ++m_out.blocks;
                block.included = true;
                const std::uint32_t decoded = std::min<std::uint32_t>(passes, kMostPasses - block.passes);
                block.passes = std::uint8_t(block.passes + decoded);
                const GridBox box = BlockBox(g, band, bx, by);
                const std::uint64_t area = box.x1 > box.x0 && box.y1 > box.y0
                                               ? std::uint64_t(box.x1 - box.x0) * std::uint64_t(box.y1 - box.y0)
                                               : 0;
                m_out.passSamples = SaturatingSum(m_out.passSamples, SaturatingProduct(area, decoded));
                if (length > 0 && !block.filled)
                    m_reached.push_back(Reached{body, std::uint16_t(bx), std::uint16_t(by), b});
                body += length;
                // What the passes read of all the data the code-block has brought so far.
                const std::uint64_t most = MostBlockBytes(area, block.passes, block.segments, ht);
                const std::uint64_t credit = std::min(length, most - std::min<std::uint64_t>(most, block.credited));
                block.credited = std::uint32_t(std::min<std::uint64_t>(block.credited + credit, UINT32_MAX));
                readable = SaturatingSum(readable, credit);
                m_out.unread = SaturatingSum(m_out.unread, length - credit);
            }
        }
    }
    bits.Align();
    head += bits.BytesRead();
    const std::uint64_t headerBytes = bits.BytesRead();
    if ((markers & 4) && headEnd - head >= 2 && head[0] == 0xFF && head[1] == 0x92) head += 2;
    const std::uint64_t data = std::min<std::uint64_t>(body, std::uint64_t(m_end - m_at));
    m_at += data;
    // The code-blocks whose data lie in the tile's mark their footprints, a few at a time, charged before they are
    // marked.
    if (!m_reached.empty()) {
        const ResolutionGrid& g = m_grids[component][resolution];
        PrecinctState& state = *m_states[component][resolution][std::size_t(precinct)];
        Cells batch[64];
        std::size_t n = 0;
        std::uint64_t words = 0;
        const auto mark = [&] {
            error = kLoadError;
            if (!m_budget.ChargeWork(SaturatingProduct(words, kCoverWordSteps))) return false;
            error = CRaster::kPictureBeyondDataText;
            for (std::size_t i = 0; i < n; ++i)
                if (!Cover(component, batch[i])) return false;
            n = 0;
            words = 0;
            return true;
        };
        for (const Reached& r : m_reached) {
            PrecinctBand& band = state.bands[r.band];
            BlockState& block = state.blocks[band.firstBlock + std::uint32_t(r.by) * band.across + r.bx];
            if (r.at >= data || block.filled) continue;
            batch[n] = CoverCells(component, resolution, r.band, BlockBox(g, band, r.bx, r.by));
            words = SaturatingSum(words, batch[n].Words() + kFootprintSteps / kCoverWordSteps);
            if (++n == std::size(batch) && !mark()) return false;
            block.filled = true;
            m_out.filledStructures = SaturatingSum(m_out.filledStructures, kCodeBlockBytes);
            if (band.filled) continue;
            band.filled = true;
            m_out.filledStructures = SaturatingSum(m_out.filledStructures, kPrecinctBandBytes);
        }
        if (n > 0 && !mark()) return false;
    }
    // A packet pays only where it brings code-block data: an empty packet, or a header whose code-blocks bring none,
    // decodes nothing.
    const std::uint64_t carried = std::min(readable, data);
    if (carried > 0) m_out.bytes = SaturatingSum(m_out.bytes, SaturatingSum(headerBytes, carried));
    // After its last layer no packet of the precinct follows, and what was said of its code-blocks is given back: a
    // file of one layer is walked with one precinct's records at a time, whatever the number of its precincts.
    std::unique_ptr<PrecinctState>& slot = m_states[component][resolution][std::size_t(precinct)];
    if (slot && layer + 1 >= m_coding->layers) {
        m_held -= slot->charged;
        m_budget.ReleaseMemory(slot->charged);
        slot.reset();
    }
    return true;
}

std::int64_t PacketWalker::PrecinctAt(std::uint32_t k, std::uint32_t r, std::int64_t x, std::int64_t y) const
{
    const Place& place = m_places[k][r];
    if (place.skip) return -1;
    if (!(y % place.stepY == 0 || (y == m_ty0 && place.cutY))) return -1;
    if (!(x % place.stepX == 0 || (x == m_tx0 && place.cutX))) return -1;
    const ResolutionGrid& g = m_grids[k][r];
    const std::int64_t i = FloorShift((x + place.scaleX - 1) / place.scaleX, g.precinctW) - place.startX;
    const std::int64_t j = FloorShift((y + place.scaleY - 1) / place.scaleY, g.precinctH) - place.startY;
    if (i < 0 || j < 0 || std::uint64_t(i) >= g.across || std::uint64_t(j) >= g.down) return -1;
    return j * std::int64_t(g.across) + i;
}

bool PacketWalker::Visit(std::uint32_t k, std::uint32_t r, std::uint64_t p, std::uint32_t layer, const char*& error)
{
    if (!m_included.empty()) {
        // With several progressions, a packet already read is passed over.
        const std::uint64_t index = std::uint64_t(layer) * m_precincts + m_firstPacket[k][r] + p;
        std::uint64_t& word = m_included[std::size_t(index / 64)];
        const std::uint64_t bit = std::uint64_t(1) << (index % 64);
        if (word & bit) return true;
        word |= bit;
    }
    return Packet(k, r, p, layer, error);
}

bool PacketWalker::Progression(const ProgressionEntry& entry, std::uint32_t resolutions, const char*& error)
{
    const std::uint32_t components = m_cs.components;
    const std::uint32_t l1 = std::min(entry.layer1, m_coding->layers);
    const std::uint32_t r0 = entry.res0, r1 = std::min(entry.res1, resolutions);
    const std::uint32_t c0 = entry.comp0, c1 = std::min(entry.comp1, components);
    if (r0 >= r1 || c0 >= c1 || l1 == 0) return true;
    auto precinctsOf = [&](std::uint32_t k, std::uint32_t r) {
        return r < m_grids[k].size() ? m_grids[k][r].across * m_grids[k][r].down : 0;
    };
    if (entry.order == 0) {  // layer, resolution, component, position
        for (std::uint32_t l = 0; l < l1; ++l)
            for (std::uint32_t r = r0; r < r1; ++r)
                for (std::uint32_t k = c0; k < c1; ++k)
                    for (std::uint64_t p = 0; p < precinctsOf(k, r); ++p)
                        if (!Visit(k, r, p, l, error)) return false;
        return true;
    }
    if (entry.order == 1) {  // resolution, layer, component, position
        for (std::uint32_t r = r0; r < r1; ++r)
            for (std::uint32_t l = 0; l < l1; ++l)
                for (std::uint32_t k = c0; k < c1; ++k)
                    for (std::uint64_t p = 0; p < precinctsOf(k, r); ++p)
                        if (!Visit(k, r, p, l, error)) return false;
        return true;
    }
    if (entry.order > 4) {
        error = kLoadError;
        return false;
    }
    // The orders driven by position step over the tile on the reference grid by the smallest step of the
    // precincts in any resolution (of any component, or in CPRL of the component being walked), and meet a precinct
    // where its corner falls (the first one, cut by the tile, at the tile's corner), as OpenJPEG's iterator does.
    struct Step {
        std::int64_t x = std::numeric_limits<std::int64_t>::max(), y = x;
        bool Set() const { return x != std::numeric_limits<std::int64_t>::max(); }
    };
    const auto stepOf = [&](std::uint32_t from, std::uint32_t to) {
        Step step;
        for (std::uint32_t k = from; k < to; ++k)
            for (const Place& place : m_places[k]) {
                if (place.stepX == 0) continue;
                step.x = std::min(step.x, place.stepX);
                step.y = std::min(step.y, place.stepY);
            }
        return step;
    };
    // (Each step's positions are charged before they are walked.)
    const auto charge = [&](const Step& step, std::uint64_t components) {
        const std::uint64_t across = std::uint64_t((m_tx1 - 1) / step.x - m_tx0 / step.x + 1);
        const std::uint64_t down = std::uint64_t((m_ty1 - 1) / step.y - m_ty0 / step.y + 1);
        error = kLoadError;
        return m_budget.ChargeWork(SaturatingProduct(
            SaturatingProduct(across, down), SaturatingProduct(std::uint64_t(r1 - r0) * components, kPositionSteps)));
    };
    auto layers = [&](std::uint32_t k, std::uint32_t r, std::int64_t x, std::int64_t y) {
        const std::int64_t p = PrecinctAt(k, r, x, y);
        if (p < 0) return true;
        for (std::uint32_t l = 0; l < l1; ++l)
            if (!Visit(k, r, std::uint64_t(p), l, error)) return false;
        return true;
    };
    auto next = [](std::int64_t v, std::int64_t step) { return v + step - v % step; };
    if (entry.order == 4) {  // component, position, resolution, layer
        for (std::uint32_t k = c0; k < c1; ++k) {
            const Step step = stepOf(k, k + 1);
            if (!step.Set()) continue;
            if (!charge(step, 1)) return false;
            for (std::int64_t y = m_ty0; y < m_ty1; y = next(y, step.y))
                for (std::int64_t x = m_tx0; x < m_tx1; x = next(x, step.x))
                    for (std::uint32_t r = r0; r < std::min<std::uint32_t>(r1, std::uint32_t(m_grids[k].size())); ++r)
                        if (!layers(k, r, x, y)) return false;
        }
        return true;
    }
    const Step step = stepOf(0, components);
    if (!step.Set()) return true;
    if (!charge(step, c1 - c0)) return false;
    if (entry.order == 2) {  // resolution, position, component, layer
        for (std::uint32_t r = r0; r < r1; ++r)
            for (std::int64_t y = m_ty0; y < m_ty1; y = next(y, step.y))
                for (std::int64_t x = m_tx0; x < m_tx1; x = next(x, step.x))
                    for (std::uint32_t k = c0; k < c1; ++k)
                        if (r < m_grids[k].size() && !layers(k, r, x, y)) return false;
    } else {  // position, component, resolution, layer
        for (std::int64_t y = m_ty0; y < m_ty1; y = next(y, step.y))
            for (std::int64_t x = m_tx0; x < m_tx1; x = next(x, step.x))
                for (std::uint32_t k = c0; k < c1; ++k)
                    for (std::uint32_t r = r0; r < std::min<std::uint32_t>(r1, std::uint32_t(m_grids[k].size())); ++r)
                        if (!layers(k, r, x, y)) return false;
    }
    return true;
}

bool PacketWalker::WalkTile(std::uint32_t tile, const TileCoding& coding, const std::vector<std::uint8_t>& data,
                            const char*& error)
{
    const CodestreamFacts& cs = m_cs;
    m_coding = &coding;
    const GridBox box = TileBox(cs, tile);
    m_tx0 = box.x0, m_ty0 = box.y0, m_tx1 = box.x1, m_ty1 = box.y1;
    // The grids of every resolution of every component are made, and charged, before the packets are walked.
    std::uint64_t allResolutions = 0;
    for (std::uint32_t k = 0; k < cs.components; ++k) allResolutions += coding.styles[k].levels + 1;
    error = kLoadError;
    if (!m_budget.ChargeWork(SaturatingProduct(allResolutions, kTileCountSteps))) return false;
    error = CRaster::kPictureBeyondDataText;
    if (!Charge(SaturatingProduct(allResolutions, sizeof(ResolutionGrid) + sizeof(Place) + 4 * sizeof(std::uint64_t))))
        return false;
    m_grids.assign(cs.components, {});
    m_places.assign(cs.components, {});
    m_cover.assign(cs.components, {});
    m_firstPacket.assign(cs.components, {});
    m_states.clear();
    m_states.resize(cs.components);
    std::uint64_t precincts = 0;
    std::uint32_t resolutions = 0;
    error = kLoadError;
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        const CodingStyle& style = coding.styles[k];
        const std::int64_t dx = cs.steps[k * 2], dy = cs.steps[k * 2 + 1];
        const GridBox component{(m_tx0 + dx - 1) / dx, (m_ty0 + dy - 1) / dy, (m_tx1 + dx - 1) / dx,
                                (m_ty1 + dy - 1) / dy};
        for (std::uint32_t r = 0; r <= style.levels; ++r) {
            // (OpenJPEG refuses precincts of one sample but in the lowest resolution.)
            if (r > 0 && (style.precinctW[r] == 0 || style.precinctH[r] == 0)) return false;
            m_grids[k].push_back(MakeResolution(component, style, r));
            const ResolutionGrid& g = m_grids[k].back();
            m_firstPacket[k].push_back(precincts);
            precincts = SaturatingSum(precincts, SaturatingProduct(g.across, g.down));
            Place place;
            const std::uint32_t level = style.levels - r;
            const std::uint32_t rpx = g.precinctW + level, rpy = g.precinctH + level;
            place.stepX = rpx < 31 ? dx << rpx : 0;
            place.stepY = rpy < 31 ? dy << rpy : 0;
            if (place.stepX && place.stepY) {
                place.scaleX = dx << level;
                place.scaleY = dy << level;
                place.cutX = ((g.box.x0 << level) & ((std::int64_t(1) << rpx) - 1)) != 0;
                place.cutY = ((g.box.y0 << level) & ((std::int64_t(1) << rpy) - 1)) != 0;
                place.startX = FloorShift(g.box.x0, g.precinctW);
                place.startY = FloorShift(g.box.y0, g.precinctH);
                place.skip = g.box.x0 == g.box.x1 || g.box.y0 == g.box.y1;
            } else {
                place.stepX = place.stepY = 0;
            }
            m_places[k].push_back(place);
        }
        resolutions = std::max(resolutions, style.levels + 1);
        Coverage& c = m_cover[k];
        c.box = component;
        c.levels = style.levels;
        c.cellW = c.cellH = 63;
        for (std::uint32_t r = 0; r <= style.levels; ++r) {
            const ResolutionGrid& g = m_grids[k][r];
            const std::uint32_t scale = r == 0 ? style.levels : style.levels - r + 1;
            c.cellW = std::min(c.cellW, scale + g.blockW);
            c.cellH = std::min(c.cellH, scale + g.blockH);
        }
        if (component.x0 < component.x1 && component.y0 < component.y1) {
            c.i0 = FloorShift(component.x0, c.cellW);
            c.j0 = FloorShift(component.y0, c.cellH);
            c.across = std::uint64_t(CeilShift(component.x1, c.cellW) - c.i0);
            c.down = std::uint64_t(CeilShift(component.y1, c.cellH) - c.j0);
            c.words = (c.across + 63) / 64;
        }
    }
    m_precincts = precincts;
    std::vector<ProgressionEntry> progressions = coding.progressions;
    if (progressions.empty())
        progressions.push_back(ProgressionEntry{0, 0, coding.layers, resolutions, cs.components, coding.order});
    const std::uint32_t layers = coding.layers;
    const std::uint64_t visits = SaturatingProduct(SaturatingProduct(precincts, layers), progressions.size());
    if (!m_budget.ChargeWork(SaturatingProduct(visits, kWalkPacketSteps))) return false;
    error = CRaster::kPictureBeyondDataText;
    if (!Charge(SaturatingProduct(precincts, sizeof(std::unique_ptr<PrecinctState>)))) return false;
    const std::uint64_t included = progressions.size() > 1 ? SaturatingProduct(precincts, layers) / 64 + 1 : 0;
    if (!Charge(SaturatingProduct(included, sizeof(std::uint64_t)))) return false;
    m_included.assign(std::size_t(included), 0);
    for (std::uint32_t k = 0; k < cs.components; ++k) {
        m_states[k].resize(m_grids[k].size());
        for (std::size_t r = 0; r < m_grids[k].size(); ++r)
            m_states[k][r].resize(std::size_t(m_grids[k][r].across * m_grids[k][r].down));
    }
    m_at = data.data();
    m_end = data.data() + data.size();
    for (const ProgressionEntry& entry : progressions)
        if (!Progression(entry, resolutions, error)) return false;
    m_out.left = SaturatingSum(m_out.left, std::uint64_t(m_end - m_at));
    if (!CountCovered(error)) return false;
    m_states.clear();
    m_included.clear();
    m_cover.clear();
    return true;
}

PacketWalker::Cells PacketWalker::CoverCells(std::uint32_t k, std::uint32_t r, std::uint32_t b,
                                             const GridBox& block) const
{
    const Coverage& c = m_cover[k];
    const std::uint32_t scale = r == 0 ? c.levels : c.levels - r + 1;
    const auto span = [](std::int64_t from, std::int64_t to, std::uint32_t shift, std::int64_t first,
                         std::uint64_t count, std::uint64_t& begin, std::uint64_t& end) {
        begin = std::uint64_t(std::clamp<std::int64_t>(FloorShift(from, shift) - first, 0, std::int64_t(count)));
        end = std::uint64_t(std::clamp<std::int64_t>(CeilShift(to, shift) - first, 0, std::int64_t(count)));
    };
    // A code-block at the edge of its band reconstructs the samples up to the tile's edge, which need not fall on
    // the band's grid.
    const GridBox& band = m_grids[k][r].bandBoxes[b];
    Cells cells;
    span(block.x0 > band.x0 ? block.x0 << scale : c.box.x0, block.x1 < band.x1 ? block.x1 << scale : c.box.x1, c.cellW,
         c.i0, c.across, cells.x0, cells.x1);
    span(block.y0 > band.y0 ? block.y0 << scale : c.box.y0, block.y1 < band.y1 ? block.y1 << scale : c.box.y1, c.cellH,
         c.j0, c.down, cells.y0, cells.y1);
    return cells;
}

bool PacketWalker::Cover(std::uint32_t k, const Cells& cells)
{
    Coverage& c = m_cover[k];
    if (c.bits.empty()) {
        const std::uint64_t words = SaturatingProduct(c.words, c.down);
        if (words == 0 || !Charge(SaturatingProduct(words, sizeof(std::uint64_t)))) return words == 0;
        c.bits.assign(std::size_t(words), 0);
    }
    for (std::uint64_t y = cells.y0; y < cells.y1; ++y) {
        std::uint64_t* row = c.bits.data() + y * c.words;
        for (std::uint64_t x = cells.x0; x < cells.x1;) {
            const std::uint64_t bit = x % 64, n = std::min<std::uint64_t>(64 - bit, cells.x1 - x);
            row[x / 64] |= (n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1)) << bit;
            x += n;
        }
    }
    return true;
}

bool PacketWalker::CountCovered(const char*& error)
{
    // Where the first three components are made from a transform of the three, every sample of each is made from
    // the coefficients of all three: a neutral grey region, whose colour differences are all zeros, is reconstructed
    // by the first component's code-blocks. Their footprints are counted together.
    std::uint64_t together = 1;
    if (m_coding->transform && m_cover.size() >= 3) {
        const auto alike = [&](const Coverage& a, const Coverage& b) {
            return a.box.x0 == b.box.x0 && a.box.y0 == b.box.y0 && a.box.x1 == b.box.x1 && a.box.y1 == b.box.y1 &&
                   a.cellW == b.cellW && a.cellH == b.cellH;
        };
        if (alike(m_cover[0], m_cover[1]) && alike(m_cover[0], m_cover[2])) {
            together = 3;
            for (std::uint32_t k = 1; k < 3; ++k) {
                Coverage& c = m_cover[k];
                if (c.bits.empty()) continue;
                if (m_cover[0].bits.empty()) {
                    std::swap(m_cover[0].bits, c.bits);
                    continue;
                }
                error = kLoadError;
                if (!m_budget.ChargeWork(SaturatingProduct(c.bits.size(), kCoverWordSteps))) return false;
                for (std::size_t w = 0; w < c.bits.size(); ++w) m_cover[0].bits[w] |= c.bits[w];
                c.bits.clear();
            }
        }
    }
    for (std::uint32_t k = 0; k < m_cover.size(); ++k) {
        const Coverage& c = m_cover[k];
        if (c.bits.empty()) continue;
        error = kLoadError;
        if (!m_budget.ChargeWork(SaturatingProduct(c.bits.size(), kCoverWordSteps))) return false;
        // A cell's samples, cut by the component's box at its first and last cells.
        const auto side = [](std::uint64_t i, std::uint64_t count, std::int64_t first, std::uint32_t shift,
                             std::int64_t from, std::int64_t to) {
            const std::int64_t begin = std::max((first + std::int64_t(i)) << shift, from);
            const std::int64_t end = std::min((first + std::int64_t(i) + 1) << shift, to);
            return i < count && end > begin ? std::uint64_t(end - begin) : 0;
        };
        const std::uint64_t fullW = std::uint64_t(1) << c.cellW;
        std::uint64_t samples = 0;
        for (std::uint64_t y = 0; y < c.down; ++y) {
            const std::uint64_t* row = c.bits.data() + y * c.words;
            std::uint64_t set = 0;
            for (std::uint64_t w = 0; w < c.words; ++w) set += std::uint64_t(__builtin_popcountll(row[w]));
            if (set == 0) continue;
            // Every set cell whole, less what the box cuts off the first and the last.
            std::uint64_t width = set * fullW;
            const auto cut = [&](std::uint64_t i) {
                if (row[i / 64] >> (i % 64) & 1) width -= fullW - side(i, c.across, c.i0, c.cellW, c.box.x0, c.box.x1);
            };
            cut(0);
            if (c.across > 1) cut(c.across - 1);
            samples =
                SaturatingSum(samples, SaturatingProduct(width, side(y, c.down, c.j0, c.cellH, c.box.y0, c.box.y1)));
        }
        std::uint64_t sampleBytes = m_cs.sampleBytes[k];
        if (k == 0 && together == 3) sampleBytes += m_cs.sampleBytes[1] + m_cs.sampleBytes[2];
        m_out.covered = SaturatingSum(m_out.covered, SaturatingProduct(samples, sampleBytes));
    }
    return true;
}

}  // namespace

CodestreamPlace FindJpeg2000Codestream(CStream& file, ImageFormatId format, std::int64_t base, std::int64_t end)
{
    CodestreamPlace place;
    if (format != kFormatJp2) {
        place.start = base;
        place.end = end;
        return place;
    }
    std::uint8_t type[4];
    std::int64_t contents = 0, boxEnd = 0;
    for (std::int64_t at = base; ReadBox(file, at, end, type, contents, boxEnd); at = boxEnd) {
        if (std::memcmp(type, "jp2h", 4) == 0)
            place.paletteChannels = std::max(place.paletteChannels, PaletteChannels(file, contents, boxEnd));
        if (std::memcmp(type, "jp2c", 4) == 0) {
            place.start = contents;
            place.end = boxEnd;
            return place;
        }
    }
    return place;
}

// OpenJPEG's threads pay off from about 700 coding passes times samples a code-block (a lossless photo in code-blocks
// of 8 x 8: a third of the time), and cost up to twice the time below 200 (4 x 4, or a flat picture's code-blocks of
// a pass or two); a decode of little tier-1 work does not pay for starting them.
constexpr std::uint64_t kThreadedPassSamplesPerBlock = 512;
constexpr std::uint64_t kThreadedPassSamples = std::uint64_t(1) << 22;

bool ChargeJpeg2000Decode(CStream& file, const CodestreamPlace& place, CDecodeBudget& budget, const char*& error,
                          bool& threaded)
{
    threaded = false;
    CodestreamFacts facts;
    facts.paletteChannels = place.paletteChannels;
    if (place.start < 0 || !ReadSiz(file, place.start, facts)) return false;
    const std::uint64_t samples = facts.decodedBytes;
    // What the main header makes OpenJPEG build, beyond what every byte of the code stream could pay for, is refused
    // before the walk over the tile-parts.
    CDecodeBudget most = budget;
    most.PayDecoded(samples, std::uint64_t(place.end - place.start), CodingScheme::kJpeg2000);
    if (!most.AffordsMemory(HeaderBytes(facts))) {
        error = CRaster::kPictureBeyondDataText;
        return false;
    }
    if (!ReadHeaders(file, place.start, place.end, facts)) return false;
    // A file without packet data describes nothing, whatever OpenJPEG would make of it; and what not even every
    // byte of its packet data could pay for is refused before the walk over the packets.
    error = CRaster::kPictureBeyondDataText;
    most = budget;
    most.PayDecoded(samples, facts.packetBytes, CodingScheme::kJpeg2000);
    if (facts.packetBytes == 0 || !most.AffordsMemory(HeaderBytes(facts))) return false;
    DecodeCost cost;
    if (!OpenJpegCost(facts, budget, cost, error)) return false;
    error = CRaster::kPictureBeyondDataText;
    // The structures OpenJPEG keeps for a code-block the data fill, and for the precinct's band that holds it, are
    // paid by the data that fill it, a byte at the least. Dense structures cost more than the samples they hold buy
    // (opj_decompress on a lossless photo of 4000 x 3000: 170 MB at the peak in code-blocks of 64 x 64, 1.1 GB in
    // 4 x 4), but in an honest file every one holds data. Those that none fill are charged as the rest.
    const auto memory = [&](std::uint64_t paidStructures) {
        return std::max(cost.decoding - std::min(paidStructures, cost.blockStructures), cost.after);
    };
    const std::uint64_t mostStructures = SaturatingProduct(facts.packetBytes, kCodeBlockBytes + kPrecinctBandBytes);
    if (!most.AffordsMemory(memory(mostStructures)) || !most.AffordsWork(cost.steps)) return false;
    // Where the walk cannot follow the packets (segments OpenJPEG fails on as it reads the headers), their bytes are
    // credited as they stand, and every code-block may run all the passes a code-block can: more work a sample
    // than a decoded byte buys, so that beyond the allowance no picture of any size is paid for by them.
    PacketWalk walk;
    std::uint64_t tier1 = 0;
    if (facts.followed && facts.mainCod.set) {
        PacketWalker walker(facts, budget, walk);
        if (!walker.Walk(file, error)) return false;
        budget.PayDecoded(walk.covered, walk.bytes, CodingScheme::kJpeg2000);
        tier1 = SaturatingProduct(walk.bytes, kPacketByteSteps);
    } else {
        budget.PayDecoded(samples, facts.packetBytes, CodingScheme::kJpeg2000);
        walk.passSamples = SaturatingProduct(samples, kMostPasses);
        tier1 = SaturatingProduct(facts.packetBytes, kPacketByteSteps);
    }
    tier1 = SaturatingSum(tier1, SaturatingProduct(walk.passSamples, kPassSampleSteps));
    threaded = walk.passSamples >= kThreadedPassSamples &&
               walk.passSamples / std::max<std::uint64_t>(walk.blocks, 1) >= kThreadedPassSamplesPerBlock;
    error = CRaster::kPictureBeyondDataText;
    return budget.ChargeWork(SaturatingSum(cost.steps, tier1)) && budget.ChargeMemory(memory(walk.filledStructures));
}

bool WalkJpeg2000Packets(CStream& file, const CodestreamPlace& place, Jpeg2000WalkTotals& totals)
{
    CodestreamFacts facts;
    if (place.start < 0 || !ReadSiz(file, place.start, facts) || !ReadHeaders(file, place.start, place.end, facts) ||
        !facts.followed || !facts.mainCod.set)
        return false;
    CDecodeBudget budget;
    PacketWalk walk;
    PacketWalker walker(facts, budget, walk);
    const char* error = nullptr;
    if (!walker.Walk(file, error)) return false;
    totals.bytes = walk.bytes;
    totals.passSamples = walk.passSamples;
    totals.left = walk.left;
    totals.unread = walk.unread;
    totals.covered = walk.covered;
    totals.blocks = walk.blocks;
    return true;
}
