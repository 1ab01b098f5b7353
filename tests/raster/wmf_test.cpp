// WMF decoder: metafiles written by hand, played at the placeable header's size and resolution,
// standard metafiles, the size limit, enhanced metafiles (sized, not played), damaged files, flood fills of
// both kinds, and hostile drawings: flood fills through a maze, records reaching far outside the picture,
// pens and letters larger than it, bitmaps larger than their records, poly-polygons of many polygons, objects
// deleted while a device context holds them (the rewrite that keeps them: its memory, and a metafile it cannot
// finish), and metafiles beyond the decode budget (nested saved states among them) or the process's memory;
// drawings as LibreOffice writes them decode, and polygon fills costlier than their bounds are charged.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "raster/CodecWmf.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/StreamBytes.h"
#include "tests/raster/CodecTestSupport.h"

using namespace rastertest;

namespace {

// Records of a metafile, written one by one; parameters are 16-bit words in file order.
class Records {
public:
    Records& Add(std::uint16_t function, const std::vector<std::uint16_t>& params)
    {
        const std::uint32_t words = 3 + std::uint32_t(params.size());
        m_largest = std::max(m_largest, words);
        const std::size_t at = m_bytes.size();
        m_bytes.resize(at + 6);
        StoreLe32(&m_bytes[at], words);
        StoreLe16(&m_bytes[at + 4], function);
        for (std::uint16_t p : params) {
            m_bytes.push_back(std::uint8_t(p));
            m_bytes.push_back(std::uint8_t(p >> 8));
        }
        return *this;
    }
    // A pen or brush made and selected into the object slot it takes (slots fill from 0).
    Records& Pen(std::uint16_t slot, std::uint16_t style, std::uint16_t width, std::uint32_t colorRef)
    {
        Add(0x02FA, {style, width, 0, std::uint16_t(colorRef), std::uint16_t(colorRef >> 16)});
        return Add(0x012D, {slot});
    }
    Records& SolidBrush(std::uint16_t slot, std::uint32_t colorRef)
    {
        Add(0x02FC, {0, std::uint16_t(colorRef), std::uint16_t(colorRef >> 16), 0});
        return Add(0x012D, {slot});
    }
    Records& Window(std::uint16_t width, std::uint16_t height)
    {
        Add(0x020B, {0, 0});
        return Add(0x020C, {height, width});
    }
    Records& Line(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1)
    {
        Add(0x0214, {std::uint16_t(y0), std::uint16_t(x0)});  // move to
        return Add(0x0213, {std::uint16_t(y1), std::uint16_t(x1)});
    }

    // The standard metafile: header, these records, end of file record.
    Bytes Standard() const
    {
        Records all = *this;
        all.Add(0x0000, {});
        Bytes file(18, 0);
        StoreLe16(&file[0], 1);
        StoreLe16(&file[2], 9);
        StoreLe16(&file[4], 0x0300);
        StoreLe32(&file[6], std::uint32_t(9 + all.m_bytes.size() / 2));
        StoreLe16(&file[10], 4);
        StoreLe32(&file[12], all.m_largest);
        file.insert(file.end(), all.m_bytes.begin(), all.m_bytes.end());
        return file;
    }
    // The same behind a placeable header: a frame of `width` x `height` units at `unitsPerInch`.
    Bytes Placeable(std::uint16_t width, std::uint16_t height, std::uint16_t unitsPerInch) const
    {
        Bytes file(22, 0);
        StoreLe32(&file[0], 0x9AC6CDD7);
        StoreLe16(&file[10], width);
        StoreLe16(&file[12], height);
        StoreLe16(&file[14], unitsPerInch);
        std::uint16_t sum = 0;
        for (std::size_t i = 0; i < 10; ++i) sum ^= LoadLe16(&file[i * 2]);
        StoreLe16(&file[20], sum);
        const Bytes standard = Standard();
        file.insert(file.end(), standard.begin(), standard.end());
        return file;
    }

private:
    Bytes m_bytes;
    std::uint32_t m_largest = 3;
};

constexpr std::uint16_t kNullPen = 5;
constexpr std::uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kBlack = 0;

// A placeable metafile of `width` x `height` units at `unitsPerInch`: a window of that size whose left half
// a null pen and a solid red brush fill, over the white background.
Bytes HandMadeMetafile(std::uint16_t width, std::uint16_t height, std::uint16_t unitsPerInch)
{
    Records r;
    r.Window(width, height).Pen(0, kNullPen, 0, 0).SolidBrush(1, kRed);
    r.Add(0x041B, {height, std::uint16_t(width / 2), 0, 0});  // rectangle: bottom, right, top, left
    return r.Placeable(width, height, unitsPerInch);
}

// The 108-byte header of an enhanced metafile whose bounds run from (0, 0) to (right, bottom) device pixels;
// no records follow.
Bytes HandMadeEnhancedHeader(std::uint32_t right, std::uint32_t bottom)
{
    Bytes emf(108, 0);
    StoreLe32(&emf[0], 1);
    StoreLe32(&emf[4], 108);
    StoreLe32(&emf[16], right);
    StoreLe32(&emf[20], bottom);
    StoreLe32(&emf[40], 0x464D4520);
    return emf;
}

// The colour at (x, y), y counted from the top.
RasterQuad At(const CRaster& image, std::int32_t x, std::int32_t y)
{
    return image.GetPixelColor(x, std::int32_t(image.GetHeight()) - 1 - y, false);
}
constexpr RasterQuad kWhiteQuad = MakeQuad(255, 255, 255), kBlackQuad = MakeQuad(0, 0, 0);
constexpr RasterQuad kRedQuad = MakeQuad(0, 0, 255), kBlueQuad = MakeQuad(255, 0, 0);

void ExpectHalfRed(const CRaster& image, const char* name)
{
    const std::int32_t w = std::int32_t(image.GetWidth()), h = std::int32_t(image.GetHeight());
    for (std::int32_t y : {h / 4, h / 2, h - 1 - h / 4}) {
        EXPECT_EQ(image.GetPixelColor(w / 4, y, false), kRedQuad) << name;
        EXPECT_EQ(image.GetPixelColor(w - 1 - w / 4, y, false), kWhiteQuad) << name;
    }
}

// Seconds of processor time a decode of `file` takes on this thread, whatever else the machine is doing; `image`
// receives the picture.
double TimedDecode(CRaster& image, const Bytes& file, bool& ok)
{
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    };
    const double start = now();
    ok = DecodeFromMemory(image, file, kFormatWmf);
    return now() - start;
}

// Rows of column `x` whose colour is `colour`.
int RowsOf(const CRaster& image, std::int32_t x, RasterQuad colour)
{
    int n = 0;
    for (std::int32_t y = 0; y < std::int32_t(image.GetHeight()); ++y) n += At(image, x, y) == colour;
    return n;
}

}  // namespace

TEST(WmfDecode, PlaceableSizeFromUnitsPerInch)
{
    struct Case {
        unsigned short w, h, units;
        std::uint32_t pixelsW, pixelsH;
    };
    // Pictures are limited to 4000 pixels, the other side scaled in whole pixels (4267 x 2133 -> 4000 x 1999).
    for (const Case c : {Case{2540, 1270, 2540, 96, 48}, Case{1440, 720, 1440, 96, 48}, Case{720, 240, 360, 192, 64},
                         Case{32000, 16000, 720, 4000, 1999}}) {
        const Bytes file = HandMadeMetafile(c.w, c.h, c.units);
        ASSERT_GT(file.size(), 22u);
        EXPECT_EQ(LoadLe32(file.data()), 0x9AC6CDD7u);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, file, kFormatWmf)) << c.w << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetImageType(), kFormatWmf);
        EXPECT_EQ(image.GetWidth(), c.pixelsW);
        EXPECT_EQ(image.GetHeight(), c.pixelsH);
        EXPECT_EQ(image.GetBitsPerPixel(), 24);
        ExpectHalfRed(image, "placeable");

        CRaster automatic;
        ASSERT_TRUE(DecodeFromMemory(automatic, file, kFormatNone)) << automatic.GetLastErrorText();
        EXPECT_EQ(automatic.GetImageType(), kFormatWmf);
    }
}

TEST(WmfDecode, StandardMetafile)
{
    const Bytes placeable = HandMadeMetafile(1440, 720, 1440);
    ASSERT_GT(placeable.size(), 22u);
    const Bytes standard = Slice(placeable, 22, placeable.size());
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, standard, kFormatWmf)) << image.GetLastErrorText();
    // Without a frame the picture is what the records draw: the red rectangle.
    EXPECT_GT(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetWidth(), image.GetHeight());
    EXPECT_EQ(image.GetPixelColor(std::int32_t(image.GetWidth() / 2), std::int32_t(image.GetHeight() / 2), false),
              kRedQuad);
}

TEST(WmfDecode, EnhancedMetafilesAreSizedNotPlayed)
{
    const Bytes emf = HandMadeEnhancedHeader(10000, 5000);
    CRaster probe;
    probe.SetStopFlag(-1);
    ASSERT_TRUE(DecodeFromMemory(probe, emf, kFormatWmf)) << probe.GetLastErrorText();
    EXPECT_EQ(probe.GetWidth(), 10000u);
    EXPECT_EQ(probe.GetHeight(), 5000u);
    EXPECT_EQ(probe.GetImageType(), kFormatWmf);
    EXPECT_STREQ(probe.GetLastErrorText(), "output dimensions returned");
    CRaster image;
    EXPECT_FALSE(DecodeFromMemory(image, emf, kFormatWmf));
    EXPECT_STREQ(image.GetLastErrorText(), "enhanced metafiles cannot be played: no EMF player on this system");
}

TEST(WmfDecode, ProbeCancelAndDamage)
{
    const Bytes good = HandMadeMetafile(1440, 720, 1440);
    CRaster probe;
    probe.SetStopFlag(-1);
    ASSERT_TRUE(DecodeFromMemory(probe, good, kFormatWmf));
    EXPECT_FALSE(probe.IsValid());
    EXPECT_EQ(probe.GetWidth(), 96u);
    EXPECT_EQ(probe.GetHeight(), 48u);
    CRaster cancelled;
    cancelled.SetStopFlag(1);
    EXPECT_FALSE(DecodeFromMemory(cancelled, good, kFormatWmf));
    EXPECT_STREQ(cancelled.GetLastErrorText(), "Cancelled");

    auto patched = [&](std::size_t at, std::uint16_t value) {
        Bytes b = good;
        StoreLe16(&b[at], value);
        return b;
    };
    // Same bounds left and right, with the checksum made right again.
    Bytes empty = patched(10, 0);
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < 10; ++i) sum ^= LoadLe16(&empty[i * 2]);
    StoreLe16(&empty[20], sum);
    Bytes hugeRecord = good;  // the player would allocate the largest record's size up front
    StoreLe32(&hugeRecord[22 + 12], 0x6F637408);
    Bytes longRecord = good;  // a record running past the metafile
    StoreLe32(&longRecord[22 + 18], 0x10000);
    // The player ends only at a three-word end record: one with parameters is skipped, and the record
    // after it, larger than the header announces, is still the player's to read.
    Records pastFalseEnd;
    pastFalseEnd.Window(100, 100).Add(0x0000, {0, 0}).Add(0x041B, {10, 10, 0, 0});
    Bytes beyondLargest = pastFalseEnd.Placeable(100, 100, 96);
    StoreLe32(&beyondLargest[22 + 12], 5);
    const MalformedCase cases[] = {
        {"nothing", {}, "corrupted WMF"},
        {"largest record beyond the file", hugeRecord, "corrupted WMF"},
        {"record past the end", longRecord, "corrupted WMF"},
        {"record larger than announced after a false end", beyondLargest, "corrupted WMF"},
        {"bad checksum", patched(20, 0x1234), "corrupted WMF"},
        {"bad units", patched(14, 0), "corrupted WMF"},
        {"truncated", Slice(good, 0, good.size() - 2), "corrupted WMF"},
        {"text", Bytes(200, 'x'), "corrupted WMF"},
        {"empty bounds", empty, "empty WMF"},
    };
    ExpectDecodeFailures(cases, kFormatWmf);

    CRaster image;
    FillTrueColor(image, 4, 4, false);
    ExpectEncodeFits(image, kFormatWmf, false, "Save WMF not supported");
}

TEST(WmfDecode, ObjectsAreKeptWhileAContextHoldsThem)
{
    // A 100-pixel picture; the red brush in slot 1 is selected, then deleted while a context holds it, and
    // its slot is taken by a null pen. GDI keeps a held object until no context holds it, so the rectangle
    // drawn then is red; the player read the pen's bytes as the brush, a pattern brush of a wild bitmap
    // (LibreOffice writes each shape so, between SaveDC and RestoreDC, and such files took the process down).
    constexpr std::uint16_t rectangle = 0x041B, polyPolygon = 0x0538, saveDC = 0x001E, restoreDC = 0x0127;
    struct Case {
        const char* name;
        bool saved;           // deleted inside SaveDC ... RestoreDC, else while selected
        std::uint16_t shape;  // what is drawn after the slot is taken
        RasterQuad left;      // drawn inside, before the slot is taken: blue when saved
    };
    const Case cases[] = {
        {"held by a saved context, rectangle", true, rectangle, kBlueQuad},
        {"held by a saved context, poly-polygon", true, polyPolygon, kBlueQuad},
        {"held while selected, rectangle", false, rectangle, kRedQuad},
        {"held while selected, poly-polygon", false, polyPolygon, kRedQuad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.Window(1000, 1000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kRed);
        if (c.saved) {
            r.Add(saveDC, {}).SolidBrush(2, kBlue).Add(0x01F0, {1});
            r.Add(rectangle, {1000, 500, 0, 0});
            r.Add(restoreDC, {0xFFFF});
        } else {
            r.Add(0x01F0, {1});
            r.Add(rectangle, {1000, 500, 0, 0});
        }
        r.Pen(1, kNullPen, 0, 0);  // takes the free slot 1
        if (c.shape == rectangle)
            r.Add(rectangle, {1000, 1000, 0, 500});
        else
            r.Add(polyPolygon, {1, 4, 500, 0, 1000, 0, 1000, 1000, 500, 1000});
        const Bytes file = r.Placeable(1000, 1000, 960);
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster image;
                if (!DecodeFromMemory(image, file, kFormatWmf) || image.GetWidth() != 100) return 1;
                return At(image, 25, 50) == c.left && At(image, 75, 50) == kRedQuad ? 0 : 2;
            },
            0, 60);
        ASSERT_TRUE(run.finished) << "crashed or hung";
        EXPECT_EQ(run.result, 0) << "1 not decoded, 2 wrong colours";
    }

    // The same with many shapes, each between SaveDC and RestoreDC with a brush of its own that replaces and
    // deletes the one in force, in a table of four slots: the kept objects take slots the metafile does not
    // name, each deleted once no context holds it. A SelectObject of the slot left free is passed over, as GDI
    // fails it (the player took the object last there).
    Records many;
    many.Window(1000, 1000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kBlue);
    for (std::uint16_t i = 0; i < 100; ++i) {
        const std::uint16_t x = std::uint16_t(i % 10 * 100), y = std::uint16_t(i / 10 * 100);
        many.Add(saveDC, {}).SolidBrush(2, kRed).Add(0x01F0, {1});
        many.Add(rectangle, {std::uint16_t(y + 50), std::uint16_t(x + 50), y, x});
        many.Add(0x012D, {1});
        many.Add(rectangle,
                 {std::uint16_t(y + 100), std::uint16_t(x + 100), std::uint16_t(y + 50), std::uint16_t(x + 50)});
        many.Add(restoreDC, {0xFFFF}).Add(0x01F0, {2}).SolidBrush(1, kBlue);
    }
    Bytes file = many.Placeable(1000, 1000, 960);
    StoreLe16(&file[22 + 10], 4);
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, file, kFormatWmf)) << image.GetLastErrorText();
    for (std::int32_t i : {0, 55, 99}) {
        const std::int32_t x = i % 10 * 10, y = i / 10 * 10;
        EXPECT_EQ(At(image, x + 2, y + 2), kRedQuad) << i;
        EXPECT_EQ(At(image, x + 7, y + 7), kRedQuad) << i;
        EXPECT_EQ(At(image, x + 7, y + 2), kWhiteQuad) << i;
    }
}

TEST(WmfDecode, ARewriteOutOfSlotsLeavesTheMetafileAsItIs)
{
    // The red brush in slot 1 is deleted while selected, so the blue brush that takes the slot is the player's
    // third object and the records naming it are renumbered; then two pens are made. In a table of four slots
    // the rewrite ends and the left half is blue; in a table of two the second pen finds no free slot, the
    // rewrite gives up, and the records it had renumbered stay as the metafile has them: the player refuses
    // the file as it is, rather than playing a mix of two numberings.
    struct Case {
        const char* name;
        std::uint16_t slots;
        bool decodes;
    };
    const Case cases[] = {{"a table of four", 4, true}, {"a table of two", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.Window(1000, 1000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kRed).Add(0x01F0, {1}).SolidBrush(1, kBlue);
        r.Add(0x041B, {1000, 500, 0, 0});
        r.Add(0x02FA, {kNullPen, 0, 0, 0, 0}).Add(0x02FA, {kNullPen, 0, 0, 0, 0});
        r.Add(0x041B, {1000, 1000, 0, 500});
        Bytes file = r.Placeable(1000, 1000, 960);
        StoreLe16(&file[22 + 10], c.slots);
        CRaster image;
        ASSERT_EQ(DecodeFromMemory(image, file, kFormatWmf), c.decodes) << image.GetLastErrorText();
        if (c.decodes) {
            EXPECT_EQ(At(image, 25, 50), kBlueQuad);
            EXPECT_EQ(At(image, 75, 50), kBlueQuad);
        } else {
            EXPECT_STREQ(image.GetLastErrorText(), "corrupted WMF");
            EXPECT_FALSE(image.IsValid());
        }
    }
}

TEST(WmfDecode, TheObjectRewriteIsChargedWhatItHolds)
{
    // The rewrite holds a copy of the metafile and, for each SaveDC, the objects the saved context holds: 20
    // bytes for a record of 6. A probe runs the rewrite and not the player, so on an allowance of 400 KB (a
    // divided one, as the fuzz targets have) 20000 nested SaveDC are refused for the rewrite's memory, while
    // as many records that keep nothing are sized.
    struct Case {
        const char* name;
        std::uint16_t function;
        bool sized;
    };
    const Case cases[] = {{"20000 nested SaveDC", 0x001E, false}, {"20000 RealizePalette", 0x0035, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.Window(1000, 1000);
        for (int i = 0; i < 20000; ++i) r.Add(c.function, {});
        const Bytes file = r.Placeable(1000, 1000, 960);
        const ChildOutcome run = RunInChild(
            [&] {
                CDecodeBudget::DivideAllowances(2048);
                CRaster probe;
                probe.SetStopFlag(-1);
                const bool sized = DecodeFromMemory(probe, file, kFormatWmf);
                if (sized != c.sized) return 1;
                if (sized) return probe.GetWidth() == 100 ? 0 : 2;
                return std::string(probe.GetLastErrorText()) == CRaster::kPictureBeyondDataText ? 0 : 3;
            },
            0, 60);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.result, 0) << "1 sized or refused wrongly, 2 a wrong size, 3 another message";
    }
}

TEST(WmfDecode, FloodFillsReachEveryCornerOfAMazeWithoutRecursion)
{
    // A 4000-pixel picture crossed top to bottom by 50 walls, open at alternate ends, so one corridor winds
    // through it all, and a closed box in the last corridor. The fill, with a black brush up to the walls,
    // starts in the first corridor: the drawing library's own fill recursed row by row through the maze
    // until the stack ran out.
    Records r;
    r.Window(4000, 4000).Pen(0, 0, 1, kBlack);
    for (std::int16_t i = 0; i < 50; ++i) {
        const std::int16_t x = std::int16_t(78 * (i + 1));
        if (i % 2 == 0)
            r.Line(x, 0, x, 3990);
        else
            r.Line(x, 10, x, 3999);
    }
    r.Add(0x02FC, {1, 0, 0, 0}).Add(0x012D, {1});  // hollow brush
    r.Add(0x041B, {2100, 3980, 2000, 3920});       // the closed box: bottom, right, top, left
    r.Add(0x01F0, {1}).SolidBrush(1, kBlack);      // the fill's brush
    r.Add(0x0548, {0, 0, 0, 1, 1});                // ExtFloodFill: mode, colour (two words), y, x
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(4000, 4000, 96), kFormatWmf)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetWidth(), 4000u);
    EXPECT_EQ(At(image, 1, 1), kBlackQuad);
    EXPECT_EQ(At(image, 1990, 3000), kBlackQuad);  // half way through the corridor
    EXPECT_EQ(At(image, 3950, 500), kBlackQuad);   // its far end
    EXPECT_EQ(At(image, 3950, 2050), kWhiteQuad);  // inside the box
}

TEST(WmfDecode, FloodFillsStopAtTheirBorderAndTheClip)
{
    // A 100-pixel picture: a black square outline, then fills from inside it, from outside, and from on it.
    struct Case {
        const char* name;
        std::vector<std::uint16_t> clip;  // IntersectClipRect: bottom, right, top, left; none when empty
        std::uint16_t x, y;
        RasterQuad inside, outside, border;
    };
    const Case cases[] = {
        {"inside", {}, 400, 400, kBlackQuad, kWhiteQuad, kBlackQuad},
        {"outside", {}, 50, 50, kWhiteQuad, kBlackQuad, kBlackQuad},
        {"on the border", {}, 200, 400, kWhiteQuad, kWhiteQuad, kBlackQuad},
        {"inside, clipped to its right half", {1000, 1000, 0, 400}, 500, 500, kBlackQuad, kWhiteQuad, kBlackQuad},
        {"inside, but outside the clip", {1000, 1000, 0, 400}, 300, 300, kWhiteQuad, kWhiteQuad, kBlackQuad},
    };
    for (const Case& c : cases) {
        Records r;
        r.Window(1000, 1000).Pen(0, 0, 1, kBlack);
        r.Add(0x02FC, {1, 0, 0, 0}).Add(0x012D, {1});
        r.Add(0x041B, {600, 600, 200, 200});
        r.Add(0x01F0, {1}).SolidBrush(1, kBlack);
        if (!c.clip.empty()) r.Add(0x0416, c.clip);
        r.Add(0x0548, {0, 0, 0, c.y, c.x});
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(1000, 1000, 960), kFormatWmf)) << c.name;
        ASSERT_EQ(image.GetWidth(), 100u);
        EXPECT_EQ(At(image, 50, 50), c.inside) << c.name;
        EXPECT_EQ(At(image, 5, 5), c.outside) << c.name;
        EXPECT_EQ(At(image, 20, 40), c.border) << c.name;
        if (!c.clip.empty()) {
            EXPECT_EQ(At(image, 30, 50), kWhiteQuad) << c.name;  // left of the clip
        }
    }
}

TEST(WmfDecode, EveryFloodFillIsDrawn)
{
    // Twelve outlined boxes in a row, a fill with a red brush to the black border inside each; each takes a
    // play of the metafile up to it. Then six boxes the same way, in a larger picture.
    CRaster twelve;
    ASSERT_TRUE(twelve.LoadFromPath(CorpusFile("fuzz_wmf", "wmf_border_fills_twelve_boxes.wmf").c_str(), kFormatWmf))
        << twelve.GetLastErrorText();
    ASSERT_EQ(twelve.GetWidth(), 240u);
    for (std::int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(At(twelve, i * 20 + 10, 10), kRedQuad) << i;
        EXPECT_EQ(At(twelve, i * 20, 10), kWhiteQuad) << i;  // between the boxes
    }
    Records r;
    r.Window(1200, 200).Pen(0, 0, 1, kBlack);
    r.Add(0x02FC, {1, 0, 0, 0}).Add(0x012D, {1});
    for (std::uint16_t i = 0; i < 6; ++i)
        r.Add(0x041B, {150, std::uint16_t(i * 200 + 150), 50, std::uint16_t(i * 200 + 50)});
    r.Add(0x01F0, {1}).SolidBrush(1, kBlack);
    for (std::uint16_t i = 0; i < 6; ++i) r.Add(0x0548, {0, 0, 0, 100, std::uint16_t(i * 200 + 100)});
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(1200, 200, 960), kFormatWmf)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetWidth(), 120u);
    for (std::int32_t i = 0; i < 6; ++i) EXPECT_EQ(At(image, i * 20 + 10, 10), kBlackQuad) << i;
}

TEST(WmfDecode, FloodFillModes)
{
    // A 100-pixel white picture with a black square (20 to 60), a blue square inside it (30 to 40) and one
    // outside it (70 to 80) when a third colour is present, and a red brush. The fill's colour is black. A
    // border fill spreads from its point up to black; a surface fill spreads over the black around its
    // point, and fills nothing from a point of another colour; either is painted with the brush.
    struct Case {
        const char* name;
        std::uint16_t mode;
        bool seedOnBlack, third;
        RasterQuad square, white, blueInside, blueOutside;
    };
    const Case cases[] = {
        {"border from white", 0, false, true, kBlackQuad, kRedQuad, kBlueQuad, kRedQuad},
        {"border from white, two colours", 0, false, false, kBlackQuad, kRedQuad, kBlackQuad, kRedQuad},
        {"border from black", 0, true, true, kBlackQuad, kWhiteQuad, kBlueQuad, kBlueQuad},
        {"border from black, two colours", 0, true, false, kBlackQuad, kWhiteQuad, kBlackQuad, kWhiteQuad},
        {"surface from black", 1, true, true, kRedQuad, kWhiteQuad, kBlueQuad, kBlueQuad},
        {"surface from black, two colours", 1, true, false, kRedQuad, kWhiteQuad, kRedQuad, kWhiteQuad},
        {"surface from white", 1, false, true, kBlackQuad, kWhiteQuad, kBlueQuad, kBlueQuad},
        {"surface from white, two colours", 1, false, false, kBlackQuad, kWhiteQuad, kBlackQuad, kWhiteQuad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.Window(1000, 1000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kBlack);
        r.Add(0x041B, {600, 600, 200, 200});
        if (c.third) {
            r.Add(0x01F0, {1}).SolidBrush(1, kBlue);
            r.Add(0x041B, {400, 400, 300, 300}).Add(0x041B, {800, 800, 700, 700});
        }
        r.Add(0x01F0, {1}).SolidBrush(1, kRed);
        const std::uint16_t at = c.seedOnBlack ? 500 : 100;
        r.Add(0x0548, {c.mode, 0, 0, at, at});
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(1000, 1000, 960), kFormatWmf)) << image.GetLastErrorText();
        ASSERT_EQ(image.GetWidth(), 100u);
        EXPECT_EQ(At(image, 50, 50), c.square);
        EXPECT_EQ(At(image, 10, 10), c.white);
        EXPECT_EQ(At(image, 35, 35), c.blueInside);
        EXPECT_EQ(At(image, 75, 75), c.blueOutside);
    }
    // The hostile sample: a surface fill of red at a white point leaves the blue square and the white alone.
    CRaster sample;
    ASSERT_TRUE(sample.LoadFromPath(CorpusFile("fuzz_wmf", "wmf_surface_fill_three_colours.wmf").c_str(), kFormatWmf));
    EXPECT_EQ(At(sample, 20, 20), kBlueQuad);
    EXPECT_EQ(At(sample, 60, 60), kWhiteQuad);
}

TEST(WmfDecode, OneWorkBudgetForTheWholeMetafile)
{
    // 400 small rectangles in a 4000-pixel picture cost little and are all drawn.
    Records small;
    small.Window(4000, 4000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kRed);
    for (std::uint16_t i = 0; i < 400; ++i) {
        const std::uint16_t x = std::uint16_t(i % 20 * 200), y = std::uint16_t(i / 20 * 200);
        small.Add(0x041B, {std::uint16_t(y + 100), std::uint16_t(x + 100), y, x});
    }
    const Bytes rectangles = small.Placeable(4000, 4000, 96);
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, rectangles, kFormatWmf)) << image.GetLastErrorText();
    for (std::int32_t i : {0, 211, 399}) {
        EXPECT_EQ(At(image, i % 20 * 200 + 50, i / 20 * 200 + 50), kRedQuad) << i;
        EXPECT_EQ(At(image, i % 20 * 200 + 150, i / 20 * 200 + 150), kWhiteQuad) << i;
    }
    // Saved states cost what the library's bookkeeping of them costs, which grows with their number: a
    // rectangle after 100 nested SaveDC is drawn, and 100000 nested (below) are refused.
    auto nestedSaves = [](int saves) {
        Records r;
        r.Window(1000, 1000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kRed);
        for (int i = 0; i < saves; ++i) r.Add(0x001E, {});
        r.Add(0x0127, {0x8000});  // RestoreDC(-32768)
        r.Add(0x041B, {500, 500, 0, 0});
        return r.Placeable(1000, 1000, 960);
    };
    CRaster saved;
    ASSERT_TRUE(DecodeFromMemory(saved, nestedSaves(100), kFormatWmf)) << saved.GetLastErrorText();
    EXPECT_EQ(At(saved, 25, 25), kRedQuad);
    EXPECT_EQ(At(saved, 75, 75), kWhiteQuad);
    // A metafile needing more than the budget fails as a whole, with a message, however much it drew before
    // the budget ran out: 100 rectangles covering a 1000-pixel picture on a budget that holds a few of them (a
    // divided allowance, as the fuzz targets have); so does one needing the budget many times over, whatever it
    // spends it on: 20000 records covering the picture, or a flood fill after every record with each a play
    // of its own.
    Records covering;
    covering.Window(1000, 1000).Pen(0, kNullPen, 0, 0).SolidBrush(1, kRed);
    for (int i = 0; i < 100; ++i) covering.Add(0x041B, {1000, 1000, 0, 0});
    const Bytes tightFile = covering.Placeable(1000, 1000, 96);
    const ChildOutcome tight = RunInChild(
        [&] {
            CDecodeBudget::DivideAllowances(std::uint32_t(CDecodeBudget::kAllowanceSteps / 100'000'000));
            CRaster image;
            if (DecodeFromMemory(image, tightFile, kFormatWmf)) return 1;
            if (image.IsValid()) return 2;
            return std::string(image.GetLastErrorText()) == CRasterWMF::kTooMuchWorkText ? 0 : 3;
        },
        0, 60);
    ASSERT_TRUE(tight.finished);
    EXPECT_EQ(tight.result, 0) << "1 decoded, 2 pixels left, 3 another message";

    Records fills;
    fills.Window(100, 100).Pen(0, 0, 1, kBlack).SolidBrush(1, kRed);
    for (std::uint16_t i = 0; i < 20000; ++i) fills.Add(0x0548, {0, std::uint16_t(i % 2 ? 0xFF : 0), 0, 50, 50});
    const std::pair<const char*, Bytes> hostiles[] = {
        {"full-picture records", testsupport::ReadFile(CorpusFile("fuzz_wmf", "wmf_20000_full_picture_records.wmf"))},
        {"a play for each of 20000 fills", fills.Placeable(100, 100, 96)},
        {"100000 nested SaveDC", nestedSaves(100000)}};
    for (const auto& [name, file] : hostiles) {
        const Bytes& bytes = file;
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster hostile;
                if (DecodeFromMemory(hostile, bytes, kFormatWmf)) return 1;
                if (hostile.IsValid()) return 2;
                return std::string(hostile.GetLastErrorText()) == CRasterWMF::kTooMuchWorkText ? 0 : 3;
            },
            0, 60);
        ASSERT_TRUE(run.finished) << name;
        EXPECT_EQ(run.result, 0) << name << ": 1 decoded, 2 pixels left, 3 another message";
    }
}

// Shapes as LibreOffice writes them: each between SaveDC and RestoreDC, with a pen and a brush of its own that
// take the lowest free slots of a table of four and delete the ones it believes in force, so the restored
// contexts hold deleted objects; each filled as a PolyPolygon of one polygon, of `corners` points.
Bytes LibreOfficeShapes(std::uint16_t width, std::uint16_t height, std::size_t count,
                        const std::function<std::vector<std::uint16_t>(std::size_t)>& corners,
                        const std::function<std::uint32_t(std::size_t)>& colour)
{
    Records r;
    r.Window(width, height).Pen(0, kNullPen, 0, 0).SolidBrush(1, kBlack);
    std::uint16_t pen = 0, brush = 1;
    auto lowestFree = [&] {
        std::uint16_t slot = 0;
        while (slot == pen || slot == brush) ++slot;
        return slot;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint16_t newPen = lowestFree();
        r.Add(0x001E, {}).Pen(newPen, kNullPen, 0, 0).Add(0x01F0, {pen});
        pen = newPen;
        const std::uint16_t newBrush = lowestFree();
        r.SolidBrush(newBrush, colour(i)).Add(0x01F0, {brush});
        brush = newBrush;
        const std::vector<std::uint16_t> points = corners(i);
        std::vector<std::uint16_t> params = {1, std::uint16_t(points.size() / 2)};
        params.insert(params.end(), points.begin(), points.end());
        r.Add(0x0538, params).Add(0x0127, {0xFFFF});
    }
    Bytes file = r.Placeable(width, height, 960);
    StoreLe16(&file[22 + 10], 4);
    return file;
}

// A polygon of `count` points zigzagging between the top and bottom of a 4000-unit window, a step of 81
// units apart, so that every row of the picture meets every edge.
std::vector<std::uint16_t> Zigzag(std::uint16_t count)
{
    std::vector<std::uint16_t> params = {count, 0, 0};
    for (std::uint16_t i = 1; i < count; ++i)
        params.insert(params.end(),
                      {std::uint16_t((4000 - 81 * std::uint32_t(i) % 4000) % 4000), std::uint16_t(i % 2 ? 3999 : 0)});
    return params;
}

TEST(WmfDecode, HonestDrawingsDecodeAndHostileOnesAreRefused)
{
    // What a metafile draws is charged before it is drawn, as the device and the guard will draw it: a fill of
    // a poly-polygon costs the rows and columns its edges reach (each cost the whole picture, so a few
    // thousand small shapes were refused), and the device's fill of a polygon costs, for each row it spans,
    // every edge and the sort of those the row meets (a zigzag met by every row cost seconds a polygon while
    // it was charged its bounds).
    const Bytes triangles = LibreOfficeShapes(
        18580, 13580, 6000,
        [](std::size_t i) {
            const auto x = std::uint16_t(200 + i % 100 * 180), y = std::uint16_t(200 + i / 100 * 220);
            return std::vector<std::uint16_t>{x, y, std::uint16_t(x + 170), y, x, std::uint16_t(y + 200)};
        },
        [](std::size_t i) { return i % 2 ? kBlue : kRed; });
    const Bytes bars = LibreOfficeShapes(
        18580, 13580, 5000,
        [](std::size_t i) {
            const auto x = std::uint16_t(200 + i * 36 / 10), top = std::uint16_t(1000 + i % 97 * 100);
            return std::vector<std::uint16_t>{x, top, std::uint16_t(x + 3), top, std::uint16_t(x + 3), 13380, x, 13380};
        },
        [](std::size_t) { return kBlue; });
    Records convex;
    std::vector<std::uint16_t> circle = {32000};
    for (int i = 0; i < 32000; ++i) {
        const double t = 2 * 3.141592653589793 * i / 32000;
        circle.push_back(std::uint16_t(2000 + 1990 * std::cos(t)));
        circle.push_back(std::uint16_t(2000 + 1990 * std::sin(t)));
    }
    convex.Window(4000, 4000).Pen(0, 0, 1, kBlack).SolidBrush(1, kRed).Add(0x0324, circle);
    Records zigzags;
    zigzags.Window(4000, 4000).SolidBrush(0, kRed).Add(0x0106, {2});
    for (int i = 0; i < 4; ++i) zigzags.Add(0x0324, Zigzag(32760));

    using Check = std::function<bool(const CRaster&)>;
    struct Case {
        const char* name;
        Bytes file;
        bool decodes;
        Check check;  // of the picture that decodes
    };
    const Case cases[] = {
        {"6000 triangles as LibreOffice writes them", triangles, true,
         [](const CRaster& image) {
             return image.GetWidth() == 1858 && image.GetHeight() == 1358 && At(image, 22, 22) == kRedQuad &&
                    At(image, 40, 22) == kBlueQuad && At(image, 36, 38) == kWhiteQuad && At(image, 5, 5) == kWhiteQuad;
         }},
        {"a chart of 5000 bars as LibreOffice writes them", bars, true,
         [](const CRaster& image) {
             return At(image, 21, 1300) == kBlueQuad && At(image, 1800, 1300) == kBlueQuad &&
                    At(image, 21, 50) == kWhiteQuad;
         }},
        {"one convex polygon of 32000 points", convex.Placeable(4000, 4000, 96), true,
         [](const CRaster& image) { return At(image, 2000, 2000) == kRedQuad && At(image, 3, 3) == kWhiteQuad; }},
        {"LibreOffice's Draw icon", testsupport::ReadFile(CorpusFile("fuzz_wmf", "wmf_libreoffice_export_crashes.wmf")),
         true,
         [](const CRaster& image) {
             return image.GetWidth() == 118 && At(image, 75, 70) == MakeQuad(247, 220, 170) &&
                    At(image, 40, 65) == MakeQuad(181, 207, 249) && At(image, 60, 90) == MakeQuad(169, 233, 253);
         }},
        {"a background by LibreOffice",
         testsupport::ReadFile(CorpusFile("fuzz_wmf", "wmf_libreoffice_export_refused.wmf")), true,
         [](const CRaster& image) { return image.GetWidth() == 3763 && image.GetHeight() == 3763; }},
        {"bitmaps of four megabytes by LibreOffice",
         testsupport::ReadFile(CorpusFile("fuzz_wmf", "wmf_libreoffice_export_big_bitmaps.wmf")), true,
         [](const CRaster& image) { return image.GetWidth() == 718 && image.GetHeight() == 1047; }},
        {"8 zigzag polygons of 32760 points, 533 pixels",
         testsupport::ReadFile(CorpusFile("fuzz_wmf", "wmf_zigzag_polygon_32760_points_x8.wmf")),
         false,
         {}},
        {"4 zigzag polygons of 32760 points, 800 pixels", zigzags.Placeable(4000, 4000, 480), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster image;
                const bool ok = DecodeFromMemory(image, c.file, kFormatWmf);
                if (ok != c.decodes) return 1;
                if (ok) return c.check(image) ? 0 : 2;
                return !image.IsValid() && std::string(image.GetLastErrorText()) == CRasterWMF::kTooMuchWorkText ? 0
                                                                                                                 : 3;
            },
            0, 60);
        ASSERT_TRUE(run.finished) << "crashed or hung";
        EXPECT_EQ(run.result, 0) << "1 decoded or refused wrongly, 2 a wrong picture, 3 pixels left or another message";
    }
}

TEST(WmfDecode, MemoryTheProcessRefusesFailsTheDecodeWithAMessage)
{
    // One PolyPolygon of 1024 polygons of 512 points piled in a 100-pixel picture: their half a million edges,
    // gathered for the fill, are the largest block of the decode. Under an address limit that leaves room for
    // all else (the same metafile with a hollow brush decodes under it), that block cannot be had: what is thrown
    // inside the player's call stops the play there, and the decode fails with a message instead of taking
    // the process down.
    if (UnderAddressSanitizer()) GTEST_SKIP() << "no address limit under AddressSanitizer";
    auto polygons = [](bool filled) {
        Records r;
        r.Window(1000, 1000).Pen(0, kNullPen, 0, 0);
        if (filled)
            r.SolidBrush(1, kRed);
        else
            r.Add(0x02FC, {1, 0, 0, 0}).Add(0x012D, {1});
        r.Add(0x0106, {2});  // winding: the pile is filled
        std::vector<std::uint16_t> params = {1024};
        params.insert(params.end(), 1024, 512);
        for (int i = 0; i < 1024; ++i) {
            for (int j = 0; j < 512; ++j) {
                const double t = 2 * 3.141592653589793 * (j + 0.5) / 512;
                params.push_back(std::uint16_t(500 + 400 * std::cos(t)));
                params.push_back(std::uint16_t(500 + 400 * std::sin(t)));
            }
        }
        r.Add(0x0538, params);
        return r.Placeable(1000, 1000, 960);
    };
    const Bytes hollow = polygons(false), filled = polygons(true);
    const ChildOutcome run = RunInChild(
        [&] {
            // Every large block mapped anew, and given back when freed, so that the limit meets it.
            mallopt(M_MMAP_THRESHOLD, 1 << 17);
            CRaster image;
            if (!DecodeFromMemory(image, filled, kFormatWmf) || At(image, 50, 50) != kRedQuad) return 1;
            malloc_trim(0);
            const std::uint64_t limit = (std::uint64_t(ProcessStatusKb("VmSize:")) << 10) + (16u << 20);
            const rlimit cap{rlim_t(limit), rlim_t(limit)};
            if (setrlimit(RLIMIT_AS, &cap) != 0) return 3;
            CRaster empty;
            if (!DecodeFromMemory(empty, hollow, kFormatWmf)) return 2;
            CRaster refused;
            if (DecodeFromMemory(refused, filled, kFormatWmf)) return 4;
            if (refused.IsValid()) return 5;
            return std::string(refused.GetLastErrorText()) == CRasterWMF::kOutOfMemoryText ? 0 : 6;
        },
        0, 60);
    ASSERT_TRUE(run.finished) << "crashed or hung";
    EXPECT_EQ(run.result, 0) << "1 not drawn, 2 the hollow one not decoded under the limit, 3 no limit, 4 decoded, "
                                "5 pixels left, "
                                "6 another message";
}

TEST(WmfDecode, PolyPolygonsOfManyPolygons)
{
    // One PolyPolygon record of triangles in a 400-pixel picture, ten units a pixel, with a red brush: 1000
    // in a grid, each 10 pixels a side, with a black pen; or many over one another, covering the picture's
    // upper left half, with the fill mode deciding what they cover together. From 13108 triangles the
    // drawing library's own joining of them wrote past its block (14000 took the process down).
    struct Case {
        const char* name;
        int triangles;
        bool stacked;
        std::uint16_t fillMode;  // 1 alternate, 2 winding
        RasterQuad inside;       // stacked: the colour in the half they cover
    };
    const Case cases[] = {
        {"1000 in a grid", 1000, false, 1, kRedQuad},
        {"14000 stacked, alternate", 14000, true, 1, kWhiteQuad},
        {"14001 stacked, alternate", 14001, true, 1, kRedQuad},
        {"14000 stacked, winding", 14000, true, 2, kRedQuad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> params = {std::uint16_t(c.triangles)};
        params.insert(params.end(), std::size_t(c.triangles), 3);
        for (int i = 0; i < c.triangles; ++i) {
            const std::uint16_t x = c.stacked ? 0 : std::uint16_t(i % 32 * 125);
            const std::uint16_t y = c.stacked ? 0 : std::uint16_t(i / 32 * 125);
            const std::uint16_t side = c.stacked ? 4000 : 100;
            params.insert(params.end(), {x, y, std::uint16_t(x + side), y, x, std::uint16_t(y + side)});
        }
        Records r;
        r.Window(4000, 4000).Pen(0, c.stacked ? kNullPen : 0, 1, kBlack).SolidBrush(1, kRed);
        r.Add(0x0106, {c.fillMode}).Add(0x0538, params);
        const Bytes file = r.Placeable(4000, 4000, 960);
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster image;
                if (!DecodeFromMemory(image, file, kFormatWmf) || image.GetWidth() != 400) return 1;
                if (c.stacked) return At(image, 100, 100) == c.inside && At(image, 300, 300) == kWhiteQuad ? 0 : 2;
                for (int i : {0, 500, 999}) {
                    const std::int32_t x = i % 32 * 125 / 10, y = i / 32 * 125 / 10;
                    if (At(image, x + 3, y + 3) != kRedQuad || At(image, x, y) != kBlackQuad ||
                        At(image, x + 8, y + 8) != kWhiteQuad)
                        return 3;
                }
                return 0;
            },
            0, 60);
        ASSERT_TRUE(run.finished) << "crashed or hung";
        EXPECT_EQ(run.result, 0) << "1 not decoded, 2 wrong cover, 3 a triangle wrong";
    }
}

TEST(WmfDecode, BitmapsLargerThanTheirRecordsAreRefused)
{
    // A pattern brush's bitmap claiming 30000 x 30000 and a stretched run-length bitmap claiming 60000 x
    // 30000, each in about a kilobyte: refused before the device allocates them (it took 4.4 and 1.8 GB).
    for (const char* name : {"wmf_pattern_brush_30000.wmf", "wmf_stretched_bitmap_60000.wmf"}) {
        const Bytes file = testsupport::ReadFile(CorpusFile("fuzz_wmf", name));
        ASSERT_FALSE(file.empty()) << name;
        CRaster image;
        EXPECT_FALSE(DecodeFromMemory(image, file, kFormatWmf)) << name;
        EXPECT_STREQ(image.GetLastErrorText(), CRaster::kPictureBeyondDataText) << name;
        if (!UnderAddressSanitizer()) ExpectDecodeFailsWhole(std::uint64_t(1) << 30, file, kFormatWmf);
    }
    // A true 8 x 8 pattern brush, half blue and half red, still fills a rectangle with its pattern.
    std::vector<std::uint16_t> brush = {5, 0, 40, 0, 8, 0, 8, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes pixels;
    for (int row = 0; row < 8; ++row) {  // bottom row first, blue-green-red bytes
        for (int x = 0; x < 8; ++x)
            pixels.insert(pixels.end(), {std::uint8_t(row < 4 ? 0 : 255), 0, std::uint8_t(row < 4 ? 255 : 0)});
    }
    for (std::size_t i = 0; i < pixels.size(); i += 2) brush.push_back(LoadLe16(&pixels[i]));
    Records r;
    r.Window(1000, 1000).Pen(0, kNullPen, 0, 0).Add(0x0142, brush).Add(0x012D, {1});
    r.Add(0x041B, {1000, 1000, 0, 0});
    CRaster image;
    ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(1000, 1000, 960), kFormatWmf)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetWidth(), 100u);
    const RasterQuad half = At(image, 50, 50), other = At(image, 50, 54);
    EXPECT_TRUE(half == kBlueQuad || half == kRedQuad) << half;
    EXPECT_TRUE(other == kBlueQuad || other == kRedQuad) << other;
    EXPECT_NE(half, other);

    // A pattern brush of no pixels is not read: the device lays a pattern out modulo its size, and divided
    // by zero.
    std::vector<std::uint16_t> empty = {5, 0, 40, 0, 0, 0, 0, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Records e;
    e.Window(1000, 1000).Pen(0, kNullPen, 0, 0).Add(0x0142, empty).Add(0x012D, {1});
    e.Add(0x041B, {1000, 1000, 0, 0});
    const Bytes emptyBrush = e.Placeable(1000, 1000, 960);
    const ChildOutcome run = RunInChild(
        [&] {
            CRaster drawn;
            return DecodeFromMemory(drawn, emptyBrush, kFormatWmf) && drawn.GetWidth() == 100 ? 0 : 1;
        },
        0, 60);
    ASSERT_TRUE(run.finished) << "crashed or hung";
    EXPECT_EQ(run.result, 0);
}

TEST(WmfDecode, RecordsReachingFarOutsideThePictureCostOnlyWhatTheyDrawInIt)
{
    // A 4000-pixel picture whose window of a quarter of the frame makes a unit four pixels, and single
    // records spanning the 16-bit range, up to 65 times the picture each way; the device's work followed the
    // span, from seconds to many minutes a record.
    constexpr std::uint16_t lo = 0x8000, hi = 0x7FFF, mid = 0xC000;  // -32768, 32767, -16384
    using Record = std::pair<std::uint16_t, std::vector<std::uint16_t>>;
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::uint16_t window;
        std::optional<RasterQuad> centre;  // the colour in the middle of the picture
    };
    // A one-pixel red bitmap stretched from -16384 over 32767 units each way.
    std::vector<std::uint16_t> stretch = {0x0020, 0x00CC, 0, 1, 1, 0, 0, hi, hi, mid, mid};
    for (std::uint16_t w : {40, 0, 1, 0, 1, 0, 1, 24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0000, 0x00FF})
        stretch.push_back(w);
    // A font of height -32768 selected, then four letters (16-bit coordinates, one unit a pixel).
    const std::vector<std::uint16_t> font = {lo, 0, 0, 0, 400, 0, 0, 0, 0x4954, 0x454D, 0x0053};
    const Case cases[] = {
        {"rectangle", {{0x041B, {hi, hi, lo, lo}}}, 1000, kBlueQuad},
        {"round rectangle", {{0x061C, {100, 100, hi, hi, lo, lo}}}, 1000, kBlueQuad},
        {"polygon", {{0x0324, {4, lo, lo, hi, lo, hi, hi, lo, hi}}}, 1000, kBlueQuad},
        {"poly-polygon", {{0x0538, {1, 4, lo, lo, hi, lo, hi, hi, lo, hi}}}, 1000, kBlueQuad},
        {"pie", {{0x081A, {0, hi, hi, 0, hi, hi, lo, lo}}}, 1000, kBlueQuad},
        {"chord", {{0x0830, {lo, 0, hi, 0, hi, hi, lo, lo}}}, 1000, kBlueQuad},
        {"ellipse", {{0x0418, {hi, hi, lo, lo}}}, 1000, kBlueQuad},
        {"pattern block", {{0x061D, {0x0021, 0x00F0, hi, hi, mid, mid}}}, 1000, kBlueQuad},
        {"stretched bitmap", {{0x0F43, stretch}}, 1000, kRedQuad},
        {"font of height -32768", {{0x02FB, font}, {0x012D, {2}}, {0x0521, {4, 0x5757, 0x5757, 2000, 100}}}, 4000, {}},
        {"ten rectangles, a unit a pixel", std::vector(10, Record{0x041B, {hi, hi, lo, lo}}), 4000, kBlueQuad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.Window(c.window, c.window).Pen(0, 0, 1, kBlack).SolidBrush(1, kBlue);
        for (const auto& [function, params] : c.records) r.Add(function, params);
        CRaster image;
        bool ok = false;
        const double seconds = TimedDecode(image, r.Placeable(4000, 4000, 96), ok);
        ASSERT_TRUE(ok) << image.GetLastErrorText();
        ASSERT_EQ(image.GetWidth(), 4000u);
        if (c.centre) {
            EXPECT_EQ(At(image, 2000, 2000), *c.centre);
        }
        // A bound for a hang, well above the decode's time under the sanitizers.
        EXPECT_LT(seconds, 10.0);
    }
}

TEST(WmfDecode, FuzzFoundMetafileOfAHugePenDecodesQuickly)
{
    // 104 bytes: a pen 65280 units wide after an end record with parameters (which the player skips), and
    // a rectangle drawn with it. It took three minutes.
    const Bytes file = {0x01, 0x00, 0x09, 0x00, 0x00, 0x03, 0x34, 0x00, 0x00, 0x00, 0x02, 0x00, 0x08, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0b, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68, 0x08, 0x00, 0x00, 0x00, 0xfa, 0x02, 0xff,
                        0xff, 0x00, 0xff, 0x05, 0xff, 0xff, 0xff, 0xff, 0xff, 0x04, 0x00, 0x00, 0x00, 0x2d, 0x01,
                        0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xfc, 0x02, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x04, 0x00, 0x00, 0x00, 0x2d, 0x01, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x1b, 0x04,
                        0xe0, 0x54, 0x69, 0x6d, 0x65, 0x73, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
    CRaster image;
    bool ok = false;
    const double seconds = TimedDecode(image, file, ok);
    ASSERT_TRUE(ok) << image.GetLastErrorText();
    EXPECT_LT(seconds, 10.0);
}

TEST(WmfDecode, ThickPensKeepTheirWidth)
{
    struct Case {
        const char* name;
        std::uint16_t frame, unitsPerInch, penWidth;
        int rows;  // about the pen's width in pixels
    };
    // A 6-point line in a one-inch picture is 8 pixels high; a pen of a tenth of a 96-pixel picture 9.6.
    const Case cases[] = {{"6 pt in an inch", 1440, 1440, 120, 8}, {"100 units of 1000", 1000, 1000, 100, 10}};
    for (const Case& c : cases) {
        Records r;
        r.Window(c.frame, c.frame).Pen(0, 0, c.penWidth, kBlack);
        r.Line(std::int16_t(c.frame / 10), std::int16_t(c.frame / 2), std::int16_t(c.frame - c.frame / 10),
               std::int16_t(c.frame / 2));
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(c.frame, c.frame, c.unitsPerInch), kFormatWmf)) << c.name;
        ASSERT_EQ(image.GetWidth(), 96u);
        const int rows = RowsOf(image, 48, kBlackQuad);
        EXPECT_GE(rows, c.rows - 1) << c.name;
        EXPECT_LE(rows, c.rows + 1) << c.name;
        EXPECT_EQ(RowsOf(image, 2, kBlackQuad), 0) << c.name;  // left of the line's round end
    }

    // A pen far wider than the picture keeps its width, cut to the picture: a line through the middle covers
    // it all.
    Records r;
    r.Window(4000, 4000).Pen(0, 0, 30000, kBlack).Line(0, 2000, 4000, 2000);
    CRaster image;
    bool ok = false;
    const double seconds = TimedDecode(image, r.Placeable(4000, 4000, 96), ok);
    ASSERT_TRUE(ok) << image.GetLastErrorText();
    for (std::int32_t y : {0, 1000, 3999}) EXPECT_EQ(At(image, 2000, y), kBlackQuad) << y;
    EXPECT_LT(seconds, 10.0);
}

TEST(WmfDecode, PensWiderThanThePictureAreCutNotNarrowed)
{
    // A 100-pixel picture of 1000 units and a 3000-unit pen: along the diagonal it covers every pixel (as
    // wide as the picture, it left the corners); along a line 1000 units above the picture its half width
    // of 1500 units reaches the upper half (narrowed, it reached nothing).
    struct Case {
        const char* name;
        std::int16_t x0, y0, x1, y1;
        int blackRows;  // rows from the top that are black, the others white
    };
    const Case cases[] = {{"diagonal", 0, 0, 1000, 1000, 100}, {"outside", -2000, -1000, 3000, -1000, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Records r;
        r.Window(1000, 1000).Pen(0, 0, 3000, kBlack).Line(c.x0, c.y0, c.x1, c.y1);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, r.Placeable(1000, 1000, 960), kFormatWmf)) << image.GetLastErrorText();
        ASSERT_EQ(image.GetWidth(), 100u);
        int wrong = 0;
        for (std::int32_t y = 0; y < 100; ++y) {
            if (y == c.blackRows) continue;  // the pen's edge
            for (std::int32_t x = 0; x < 100; ++x)
                wrong += At(image, x, y) != (y < c.blackRows ? kBlackQuad : kWhiteQuad);
        }
        EXPECT_EQ(wrong, 0);
    }
    // A polyline of 1000 points with a 32767-unit pen zigzagging far beyond the picture: drawn as one outline,
    // its cost follows the picture and its points, not their product (it took 17.5 s).
    CRaster zigzag;
    ASSERT_TRUE(zigzag.LoadFromPath(CorpusFile("fuzz_wmf", "wmf_thick_pen_1000_points.wmf").c_str(), kFormatWmf))
        << zigzag.GetLastErrorText();
    EXPECT_EQ(At(zigzag, std::int32_t(zigzag.GetWidth() / 2), std::int32_t(zigzag.GetHeight() / 2)), kBlackQuad);
}

TEST(WmfDecode, LettersTallerThanThePictureAreCutNotShrunk)
{
    // Letters 1000 units tall, a unit a pixel: in a 4000-pixel picture the device draws them; in a
    // 400-pixel window onto part of them they are taller than the picture, and what it shows of them is the
    // same part (letters were shrunk to the picture's height). The device smooths its letters' edges, the
    // cut outlines do not: pixels are compared as dark or light, and a few along the edges may differ.
    const std::uint16_t x0 = 1000, y0 = 1900;
    auto letters = [](std::uint16_t x, std::uint16_t y, std::uint16_t side) {
        Records r;
        r.Add(0x020B, {y, x}).Add(0x020C, {side, side});
        r.Add(0x02FB, {std::uint16_t(-1000), 0, 0, 0, 400, 0, 0, 0, 0x4954, 0x454D, 0x0053}).Add(0x012D, {0});
        r.Add(0x0521, {2, 0x6748, 1500, 500});  // "Hg" at (500, 1500)
        return r.Placeable(side, side, 96);
    };
    CRaster whole, part;
    ASSERT_TRUE(DecodeFromMemory(whole, letters(0, 0, 4000), kFormatWmf)) << whole.GetLastErrorText();
    ASSERT_TRUE(DecodeFromMemory(part, letters(x0, y0, 400), kFormatWmf)) << part.GetLastErrorText();
    ASSERT_EQ(part.GetWidth(), 400u);
    auto dark = [](RasterQuad q) { return (q & 0xFF) + (q >> 8 & 0xFF) + (q >> 16 & 0xFF) < 3 * 128; };
    int darkPixels = 0, differing = 0;
    for (std::int32_t y = 0; y < 400; ++y) {
        for (std::int32_t x = 0; x < 400; ++x) {
            const bool d = dark(At(part, x, y));
            darkPixels += d;
            differing += d != dark(At(whole, x + x0, y + y0));
        }
    }
    EXPECT_GT(darkPixels, 400 * 400 / 10);
    EXPECT_LT(darkPixels, 400 * 400 * 9 / 10);
    EXPECT_LT(differing, darkPixels / 50);
}

// A metafile is read as far as its header announces: the bytes after it stay unread, and a huge file behind a
// small metafile's header (or an enhanced metafile's) costs neither time nor memory.
TEST(WmfDecode, ReadsNoMoreThanItsHeaderAnnounces)
{
    const Bytes placeable = HandMadeMetafile(1440, 720, 1440);
    const Bytes emf = HandMadeEnhancedHeader(100, 50);
    const struct {
        const char* name;
        Bytes head;
        bool plays;
    } cases[] = {{"placeable", placeable, true},
                 {"standard", Slice(placeable, 22, placeable.size()), true},
                 {"enhanced", emf, false}};
    TempDir dir;
    for (const auto& c : cases) {
        Bytes file = c.head;
        file.resize(c.head.size() + (1u << 20), 0);
        CountingStream in(file);
        CRaster image;
        EXPECT_EQ(image.Decode(&in, kFormatWmf), c.plays) << c.name << ": " << image.GetLastErrorText();
        // The first read takes the longest header whatever the kind.
        EXPECT_LE(in.BytesRead(), std::max<std::size_t>(c.head.size(), 108)) << c.name;

        const std::string path = dir.File(std::string(c.name) + ".wmf");
        testsupport::WriteFile(path, c.head);
        ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster huge;
                return huge.LoadFromPath(path.c_str(), kFormatWmf) ? 1 : 0;
            },
            0, 30);
        ASSERT_TRUE(run.finished) << c.name;
        EXPECT_EQ(run.result, c.plays ? 1 : 0) << c.name;
        EXPECT_LT(run.cpuSeconds, 1.0) << c.name;
        EXPECT_LT(run.grewKb, 100 * 1024) << c.name;
    }
}
