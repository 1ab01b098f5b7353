// The streaming walk over JPEG markers: the bytes the entropy decoder reads, where the library stops a scan,
// the progression, and the same findings however the stream is cut into pieces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "raster/JpegMarkers.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"

using rastertest::Bytes;
using rastertest::CountingStream;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Repeat(const Bytes& piece, std::size_t times)
{
    Bytes all;
    for (std::size_t i = 0; i < times; ++i) all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
// A quantisation table segment, passed over by its length.
const Bytes kDqt = Cat({{0xFF, 0xDB, 0x00, 0x43, 0x00}, Bytes(64, 1)});

// A frame header (`code` 0xC0 baseline, 0xC2 progressive, 0xC9 arithmetic) of one 16 x 16 grey component.
Bytes Frame(std::uint8_t code = 0xC0) { return {0xFF, code, 0x00, 0x0B, 8, 0, 16, 0, 16, 1, 1, 0x11, 0}; }
// A scan header of component 1 sending coefficients `ss` to `se` from bit `ah` to bit `al`.
Bytes Scan(int ss = 0, int se = 63, int ah = 0, int al = 0)
{
    return {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, std::uint8_t(ss), std::uint8_t(se), std::uint8_t(ah << 4 | al)};
}
Bytes Interval(int units) { return {0xFF, 0xDD, 0x00, 0x04, std::uint8_t(units >> 8), std::uint8_t(units)}; }
Bytes Restart(int n) { return {0xFF, std::uint8_t(0xD0 + (n & 7))}; }

JpegStreamFacts Walk(const Bytes& stream)
{
    CJpegMarkerWalker walker;
    walker.Feed(stream.data(), stream.size());
    return walker.Facts();
}

// The walk's findings as one line, for comparing walks.
std::string Describe(const JpegStreamFacts& f)
{
    char line[256];
    std::snprintf(line, sizeof line,
                  "ended %d frame %d arith %d prog %d %ux%u comps %d blocks %llu scans %d broken %d empty %d coded "
                  "%llu walked %llu dc %llu coefficients %llu bytes %llu smoothed %d",
                  f.ended, f.frame, f.arithmetic, f.progressive, f.width, f.height, f.components,
                  (unsigned long long)f.blocks, f.scans, f.brokenProgression, f.emptyScan,
                  (unsigned long long)f.codedBytes, (unsigned long long)f.blocksWalked,
                  (unsigned long long)f.dcBlocksWalked, (unsigned long long)f.coefficientsWalked,
                  (unsigned long long)f.bytesWalked, f.smoothed);
    return line;
}

struct Compression {
    int components = 3;
    bool progressive = false;
    bool arithmetic = false;
    unsigned restartInterval = 0;  // MCUs
};

// A detailed picture written by the library itself.
Bytes Compress(std::uint32_t w, std::uint32_t h, const Compression& how)
{
    std::uint32_t noise = 7;
    return rastertest::CompressWithLibjpeg(
        w, h, how.components,
        [&](jpeg_compress_struct& cinfo) {
            cinfo.arith_code = how.arithmetic ? TRUE : FALSE;
            cinfo.restart_interval = how.restartInterval;
            if (how.progressive) jpeg_simple_progression(&cinfo);
        },
        [&](std::uint32_t y, std::uint8_t* row) {
            for (std::size_t i = 0; i < std::size_t(w) * std::size_t(how.components); ++i) {
                noise = noise * 1103515245u + 12345u;
                row[i] = std::uint8_t(i / 3 + y * 2 + (noise >> 27));
            }
        });
}

// The entropy-coded bytes of a file the library wrote without restart markers, counted apart from the walk:
// each scan's data run from its header to the next marker, and each 0xFF in them is followed by a stuffed
// zero.
std::uint64_t CodedBytesOfCleanFile(const Bytes& f)
{
    std::uint64_t coded = 0;
    std::size_t i = 2;
    while (i + 3 < f.size()) {
        const int code = f[i + 1];
        if (code == 0xD9) break;
        i += 2 + (std::size_t(f[i + 2]) << 8 | f[i + 3]);
        if (code != 0xDA) continue;
        std::size_t stuffed = 0, start = i;
        while (!(f[i] == 0xFF && f[i + 1] != 0)) {
            if (f[i] == 0xFF) ++stuffed;
            ++i;
        }
        coded += (i - start) - stuffed;
    }
    return coded;
}

}  // namespace

// What the entropy decoder reads, and where the walk stops, for scans made by hand.
TEST(JpegMarkerWalk, CountsOnlyTheBytesTheDecoderReads)
{
    const Bytes head = Cat({kSoi, kDqt, Frame()});
    struct Case {
        const char* name;
        Bytes stream;
        std::uint64_t coded;
        bool empty;  // a scan ended with no coded byte
        bool ended;
    };
    const Case cases[] = {
        {"plain data", Cat({head, Scan(), {0x12, 0x34, 0x56}, kEoi}), 3, false, true},
        {"stuffed zeros are one byte each", Cat({head, Scan(), {0xFF, 0x00, 0x12, 0xFF, 0x00}, kEoi}), 3, false, true},
        {"fill bytes before a stuffed zero", Cat({head, Scan(), {0x12, 0xFF, 0xFF, 0xFF, 0x00}, kEoi}), 2, false, true},
        {"fill bytes before the end", Cat({head, Scan(), {0x12}, Bytes(1000, 0xFF), kEoi}), 1, false, true},
        {"a restart marker without an interval ends the data",
         Cat({head, Scan(), {0xAB}, Restart(0), {0xCD, 0xFF, 0x00}, Restart(1), {0x12}, kEoi}), 1, false, true},
        {"restart markers only", Cat({head, Scan(), Repeat(Restart(0), 50), kEoi}), 0, true, true},
        {"fill bytes only", Cat({head, Scan(), Bytes(1000, 0xFF), kEoi}), 0, true, true},
        {"intervals each count",
         Cat({head, Interval(1), Scan(), {0xAB}, Restart(0), {0xCD, 0xFF, 0x00}, Restart(1), {0x12}, kEoi}), 4, false,
         true},
        {"every interval empty", Cat({head, Interval(1), Scan(), Repeat(Cat({Restart(0), Restart(1)}), 40), kEoi}), 0,
         true, true},
        {"fill bytes between intervals", Cat({head, Interval(1), Scan(), {0x01}, Bytes(50, 0xFF), Restart(0), kEoi}), 1,
         false, true},
        {"a segment after the data ends them", Cat({head, Scan(), {0x01, 0x02}, kDqt, {0x03}, kEoi}), 2, false, true},
        {"data cut by the end of the stream are no empty scan", Cat({head, Scan()}), 0, false, false},
        {"data cut by the end of the stream", Cat({head, Scan(), {0x01, 0x02}}), 2, false, false},
        {"an end of image inside a segment is no end",
         Cat({kSoi, {0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD9, 0xFF, 0xD9}, Frame(), Scan(), {0x05}}), 1, false, false},
        {"garbage and restart markers between segments are passed over",
         Cat({kSoi, {0x00, 0x17, 0xFF, 0x00}, Restart(3), Frame(), {0x44}, Scan(), {0x05}, kEoi}), 1, false, true},
    };
    for (const Case& c : cases) {
        const JpegStreamFacts f = Walk(c.stream);
        EXPECT_TRUE(f.frame) << c.name;
        EXPECT_EQ(f.codedBytes, c.coded) << c.name;
        EXPECT_EQ(f.emptyScan, c.empty) << c.name;
        EXPECT_EQ(f.ended, c.ended) << c.name;
        EXPECT_EQ(f.bytesWalked, c.stream.size()) << c.name;
    }
}

// The walk ends at the end of image and at anything the library stops at; it follows a stream of tables
// alone into the stream of the image, and takes the frame's facts and the scans of a valid progression.
TEST(JpegMarkerWalk, EndsWhereTheLibraryStops)
{
    const Bytes image = Cat({kSoi, Frame(0xC9), Scan(), {0x01, 0x02}, kEoi});
    // The bytes after the end of image are never walked.
    JpegStreamFacts f = Walk(Cat({image, Bytes(5000, 0x77), image}));
    EXPECT_TRUE(f.ended);
    EXPECT_EQ(f.bytesWalked, image.size());
    EXPECT_EQ(f.codedBytes, 2u);
    EXPECT_TRUE(f.arithmetic);
    EXPECT_FALSE(f.progressive);
    EXPECT_EQ(f.width, 16u);
    EXPECT_EQ(f.height, 16u);
    EXPECT_EQ(f.components, 1);
    EXPECT_EQ(f.blocks, 4u);
    EXPECT_EQ(f.scans, 1);
    EXPECT_EQ(f.blocksWalked, 4u);
    EXPECT_EQ(f.dcBlocksWalked, 4u);
    EXPECT_EQ(f.coefficientsWalked, 4u * 64);

    // A TIFF page's shared tables, then its strip.
    f = Walk(Cat({kSoi, kDqt, kEoi, image}));
    EXPECT_TRUE(f.ended);
    EXPECT_TRUE(f.frame);
    EXPECT_EQ(f.codedBytes, 2u);

    struct Stop {
        const char* name;
        Bytes stream;
        bool frame;
        int scans;
        bool broken;
    };
    const Bytes progressive = Cat({kSoi, Frame(0xC2)});
    const Stop stops[] = {
        {"no start of image", Cat({{0x00}, image}), false, 0, false},
        {"a lossless frame", Cat({kSoi, {0xFF, 0xC3, 0x00, 0x0B, 8, 0, 16, 0, 16, 1, 1, 0x11, 0}, Scan(), {1}}), false,
         0, false},
        {"a reserved marker", Cat({kSoi, {0xFF, 0xF0, 0x00, 0x02}, Frame(), Scan(), {1}}), false, 0, false},
        {"a second start of image", Cat({kSoi, Frame(), kSoi, Scan(), {1}}), true, 0, false},
        {"a second frame", Cat({kSoi, Frame(), Frame(), Scan(), {1}}), true, 0, false},
        {"a scan before the frame", Cat({kSoi, Scan(), {1}, Frame()}), false, 0, false},
        {"a scan of a component the frame lacks",
         Cat({kSoi, Frame(), {0xFF, 0xDA, 0x00, 0x08, 1, 2, 0x00, 0, 63, 0}, {1}}), true, 0, false},
        {"a restart interval of the wrong length", Cat({kSoi, Frame(), {0xFF, 0xDD, 0x00, 0x03, 1}}), true, 0, false},
        {"a segment shorter than its length field", Cat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, Frame()}), false, 0, false},
        {"the DC sent twice", Cat({progressive, Scan(0, 0), {1}, Scan(0, 0), {1}}), true, 1, true},
        {"an AC band before the DC", Cat({progressive, Scan(1, 63), {1}}), true, 0, true},
        {"a refinement out of turn", Cat({progressive, Scan(0, 0, 0, 2), {1}, Scan(0, 0, 2, 1), {1}, Scan(0, 0, 2, 1)}),
         true, 2, true},
        {"a sequential file's component sent twice", Cat({kSoi, Frame(), Scan(), {1}, Scan(), {1}}), true, 1, true},
    };
    for (const Stop& s : stops) {
        const JpegStreamFacts stop = Walk(Cat({s.stream, Bytes(100, 0x11), kEoi}));
        EXPECT_TRUE(stop.ended) << s.name;
        EXPECT_EQ(stop.frame, s.frame) << s.name;
        EXPECT_EQ(stop.scans, s.scans) << s.name;
        EXPECT_EQ(stop.brokenProgression, s.broken) << s.name;
        EXPECT_LE(stop.bytesWalked, s.stream.size()) << s.name;
    }

    // A valid progression: the DC in two bits, then the AC bands, then the refinements, a byte of data each.
    Bytes valid = progressive;
    for (const Bytes& scan : {Scan(0, 0, 0, 1), Scan(1, 5, 0, 2), Scan(6, 63, 0, 2), Scan(1, 63, 2, 1),
                              Scan(0, 0, 1, 0), Scan(1, 63, 1, 0)})
        valid = Cat({valid, scan, {1}});
    valid = Cat({valid, kEoi});
    f = Walk(valid);
    EXPECT_TRUE(f.ended);
    EXPECT_FALSE(f.brokenProgression);
    EXPECT_EQ(f.scans, 6);
    EXPECT_EQ(f.blocksWalked, 24u);
    EXPECT_EQ(f.dcBlocksWalked, 8u);
    EXPECT_EQ(f.coefficientsWalked, 4u * (1 + 5 + 58 + 63 + 1 + 63));
    EXPECT_EQ(f.codedBytes, 6u);
}

// The library smooths a progressive frame's blocks as it puts them out, at a cost of its own, once every DC is sent
// while any of the first nine AC coefficients is unsent or short of its low bits.
TEST(JpegMarkerWalk, TellsWhereTheLibrarySmoothsTheBlocks)
{
    struct Case {
        const char* name;
        Bytes scans;
        bool smoothed;
    };
    const Case cases[] = {
        {"the DC alone", Scan(0, 0), true},
        {"the DC in two bits, then the AC band whole", Cat({Scan(0, 0, 0, 1), {1}, Scan(1, 63)}), false},
        {"the first nine AC coefficients whole, the rest unsent", Cat({Scan(0, 0), {1}, Scan(1, 9)}), false},
        {"the first five AC coefficients whole, the rest unsent", Cat({Scan(0, 0), {1}, Scan(1, 5)}), true},
        {"the AC band short of a bit", Cat({Scan(0, 0), {1}, Scan(1, 63, 0, 2), {1}, Scan(1, 63, 2, 1)}), true},
        {"the AC band refined to its last bit",
         Cat({Scan(0, 0), {1}, Scan(1, 63, 0, 2), {1}, Scan(1, 63, 2, 1), {1}, Scan(1, 63, 1, 0)}), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk(Cat({kSoi, Frame(0xC2), c.scans, {1}, kEoi})).smoothed, c.smoothed) << c.name;
    }
    EXPECT_FALSE(Walk(Cat({kSoi, Frame(), Scan(), {1}, kEoi})).smoothed);
}

// Scan data whose headers the walk does not see, as old-style JPEG-in-TIFF builds them.
TEST(JpegMarkerWalk, ScanDataWithoutHeaders)
{
    CJpegMarkerWalker plain;
    plain.StartScanData(100, 0);
    const Bytes data = Cat({{0x12, 0xFF, 0x00}, Restart(0), {0x34}, kEoi, {0x56}});
    plain.Feed(data.data(), data.size());
    EXPECT_TRUE(plain.Ended());
    EXPECT_EQ(plain.Facts().codedBytes, 2u);
    EXPECT_EQ(plain.Facts().scans, 1);
    EXPECT_EQ(plain.Facts().blocksWalked, 100u);
    EXPECT_EQ(plain.Facts().dcBlocksWalked, 100u);
    EXPECT_EQ(plain.Facts().coefficientsWalked, 6400u);
    EXPECT_FALSE(plain.Facts().emptyScan);

    // With an interval, strip after strip.
    CJpegMarkerWalker strips;
    const Bytes tables = Cat({kSoi, kDqt});
    strips.Feed(tables.data(), tables.size());
    strips.StartScanData(100, 4);
    for (int i = 0; i < 3; ++i) {
        const Bytes strip = Cat({{0x12, 0x34}, Restart(i)});
        strips.Feed(strip.data(), strip.size());
    }
    EXPECT_FALSE(strips.Ended());
    EXPECT_EQ(strips.Facts().codedBytes, 6u);

    CJpegMarkerWalker empty;
    empty.StartScanData(100, 0);
    const Bytes markers = Cat({Restart(0), Restart(1), Bytes(10, 0), kEoi});
    empty.Feed(markers.data(), markers.size());
    EXPECT_TRUE(empty.Facts().emptyScan);
    EXPECT_EQ(empty.Facts().codedBytes, 0u);
}

// Files the library writes, cut into two pieces at every place and fed a byte at a time, give the findings of
// one piece; their coded bytes are those counted apart.
TEST(JpegMarkerWalk, PiecesCutAnywhereGiveTheSameWalk)
{
    struct File {
        const char* name;
        Bytes bytes;
        bool clean;  // no restart markers
    };
    const File files[] = {
        {"baseline", Compress(40, 24, {}), true},
        {"progressive", Compress(40, 24, {3, true}), true},
        {"arithmetic progressive", Compress(40, 24, {3, true, true}), true},
        {"grey with a restart each block", Compress(24, 24, {1, false, false, 1}), false},
        {"progressive with restarts", Compress(40, 24, {3, true, false, 2}), false},
    };
    for (const File& file : files) {
        const Bytes& b = file.bytes;
        const JpegStreamFacts whole = Walk(b);
        EXPECT_TRUE(whole.ended) << file.name;
        EXPECT_FALSE(whole.emptyScan) << file.name;
        EXPECT_FALSE(whole.brokenProgression) << file.name;
        EXPECT_EQ(whole.bytesWalked, b.size()) << file.name;
        if (file.clean) {
            EXPECT_EQ(whole.codedBytes, CodedBytesOfCleanFile(b)) << file.name;
        }
        const std::string expected = Describe(whole);
        for (std::size_t cut = 0; cut <= b.size(); ++cut) {
            CJpegMarkerWalker walker;
            walker.Feed(b.data(), cut);
            walker.Feed(b.data() + cut, b.size() - cut);
            ASSERT_EQ(Describe(walker.Facts()), expected) << file.name << " cut at " << cut;
        }
        CJpegMarkerWalker bytewise;
        for (const std::uint8_t byte : b) bytewise.Feed(&byte, 1);
        EXPECT_EQ(Describe(bytewise.Facts()), expected) << file.name;
    }
}

// The walk over a stream reads it in pieces from where it is asked to, no further than its end of image, and
// leaves the stream where it was.
TEST(JpegMarkerWalk, ReadsAStreamInPiecesUpToTheEnd)
{
    const Bytes jpeg = Compress(64, 64, {});
    const Bytes file = Cat({Bytes(1000, 0x55), jpeg, Bytes(std::size_t(4) << 20, 0)});
    CountingStream stream(file);
    stream.Seek(17, 0);
    CJpegMarkerWalker walker;
    EXPECT_TRUE(walker.FeedFrom(stream, 1000, file.size()));
    EXPECT_TRUE(walker.Ended());
    EXPECT_EQ(walker.Facts().bytesWalked, jpeg.size());
    EXPECT_EQ(stream.Tell(), 17);
    EXPECT_LT(stream.BytesRead(), std::uint64_t(256) << 10);

    // The file ends before the length asked for.
    CountingStream half(Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2)));
    CJpegMarkerWalker cut;
    EXPECT_FALSE(cut.FeedFrom(half, 0, jpeg.size()));
    EXPECT_FALSE(cut.Ended());
    CJpegMarkerWalker past;
    EXPECT_FALSE(past.FeedFrom(stream, std::uint64_t(3) << 30, 10));

    // From the stream's position, and only as far as the limit.
    stream.Seek(1000, 0);
    const JpegStreamFacts limited = WalkJpegStream(stream, jpeg.size() - 2);
    EXPECT_FALSE(limited.ended);
    EXPECT_EQ(limited.bytesWalked, jpeg.size() - 2);
    EXPECT_EQ(stream.Tell(), 1000);
    EXPECT_EQ(WalkJpegStream(stream).codedBytes, CodedBytesOfCleanFile(jpeg));
}
