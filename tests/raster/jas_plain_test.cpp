// Binary PNM and Sun raster decoded from the stream straight into the picture: every kind against netpbm, the
// frame number and cancelling as before, and pictures beyond the allowance paid by their data before the picture
// is made, with no copy of the file and no widened samples beside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "raster/StreamBytes.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;

namespace {

const char kAnyToPpm[] = "sh -c 'pnmtopnm < \"$1\" | ppmtoppm' any";
const char kRasToPpm[] = "sh -c 'rasttopnm \"$1\" | ppmtoppm' r";
const char kScaledToPpm[] = "sh -c 'pamdepth 255 < \"$1\" | ppmtoppm' any";

// netpbm's PPM of the file at `path`, read through `converter` (a command that takes the path).
Bytes NetpbmRgb(const TempDir& dir, const std::string& converter, const std::string& path)
{
    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    ReadWithNetpbm(dir, converter, path, w, h, rgb);
    return rgb;
}

// The samples of a grey or colour PNM as netpbm's plain form gives them, top row first as red, green and blue,
// each kept to its high 8 bits: what a sample deeper than a byte becomes in the picture.
Bytes HighBytesOfSamples(const TempDir& dir, const std::string& path)
{
    std::istringstream text(Tool("pnmtoplainpnm < " + path));
    std::string magic;
    std::uint32_t w = 0, h = 0, maxValue = 0;
    text >> magic >> w >> h >> maxValue;
    std::uint32_t bits = 1;
    while ((1u << bits) - 1 < maxValue) ++bits;
    const std::uint32_t shift = bits > 8 ? bits - 8 : 0;
    const bool colour = magic == "P3";
    Bytes rgb;
    for (std::size_t i = 0; i < std::size_t(w) * h * (colour ? 3 : 1); ++i) {
        std::uint32_t v = 0;
        text >> v;
        for (int k = 0; k < (colour ? 1 : 3); ++k) rgb.push_back(std::uint8_t(v >> shift));
    }
    EXPECT_FALSE(text.fail()) << path;
    (void)dir;
    return rgb;
}

// A Sun raster that netpbm does not write: `depth` bits a pixel, `type`, the colour map `map` (none when empty),
// and rows padded to 16 bits of bytes that mix runs and noise.
Bytes SunRaster(std::uint32_t w, std::uint32_t h, std::uint32_t depth, std::uint32_t type, const Bytes& map = {})
{
    const std::uint32_t rowBytes = (w * depth + 15) / 16 * 2;
    Bytes file(32);
    const std::uint32_t fields[8] = {
        0x59A66A95, w, h, depth, rowBytes * h, type, map.empty() ? 0u : 1u, std::uint32_t(map.size())};
    for (int i = 0; i < 8; ++i) StoreBe32(file.data() + 4 * i, fields[i]);
    file.insert(file.end(), map.begin(), map.end());
    for (std::size_t i = 0; i < std::size_t(rowBytes) * h; ++i)
        file.push_back(std::uint8_t(i % 5 == 0 ? 0x5A : (i * 37) ^ (i >> 7)));
    return file;
}

// Whether `image`'s pixels, top row first, are the red, green and blue bytes of `expected`; nothing is allocated.
bool SameRgb(const CRaster& image, const Bytes& expected)
{
    const std::uint32_t w = image.GetWidth(), h = image.GetHeight();
    if (expected.size() != std::size_t(w) * h * 3) return false;
    const std::uint8_t* e = expected.data();
    for (std::uint32_t py = 0; py < h; ++py)
        for (std::uint32_t x = 0; x < w; ++x, e += 3) {
            const RasterQuad q = image.GetPixelColor(std::int32_t(x), std::int32_t(h - 1 - py), false);
            if (QuadRed(q) != e[0] || QuadGreen(q) != e[1] || QuadBlue(q) != e[2]) return false;
        }
    return true;
}

struct Kind {
    const char* name;
    const char* make;  // a shell command run in the folder that makes `name`, or empty for a file made here
    ImageFormatId id;
    std::uint32_t bits;
    bool highBytes;                   // the reference is netpbm's samples kept to their high bytes, not its PPM
    const char* converter = nullptr;  // netpbm's reader of the file where the format's own is not enough
};

}  // namespace

TEST(JasPlain, EveryBinaryKindMatchesNetpbm)
{
    TempDir dir;
    WritePillowPicture(dir, "c.ppm", 23, 9);
    WritePillowPicture(dir, "r.pgm", 19, 6, true);
    testsupport::WriteFile(dir.File("d32.ras"), SunRaster(11, 5, 32, 1));
    testsupport::WriteFile(dir.File("rgb24.ras"), SunRaster(11, 5, 24, 3));
    testsupport::WriteFile(dir.File("rgb32.ras"), SunRaster(11, 5, 32, 3));
    testsupport::WriteFile(dir.File("grey8.ras"), SunRaster(13, 5, 8, 1));
    testsupport::WriteFile(dir.File("bits.ras"), SunRaster(21, 5, 1, 1));
    // Two entries of each colour, and a map of 300 (more than a byte can index) for 8-bit indexes.
    testsupport::WriteFile(dir.File("mapped_bits.ras"), SunRaster(21, 5, 1, 1, {200, 10, 30, 90, 250, 5}));
    Bytes big(900);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = std::uint8_t(i * 7 + i / 300);
    testsupport::WriteFile(dir.File("mapped_big.ras"), SunRaster(13, 5, 8, 1, big));
    const Kind kinds[] = {
        {"g.pbm", "pbmmake -gray 13 7 > g.pbm", kFormatPnm, 1, false},
        {"t.pbm", "pbmtext -builtin fixed Pelisk > t.pbm", kFormatPnm, 1, false},
        {"plain.pbm", "pnmtoplainpnm < g.pbm > plain.pbm", kFormatPnm, 1, false},
        {"max1.pgm", "pamdepth 1 < r.pgm > max1.pgm", kFormatPnm, 1, false},
        {"max15.pgm", "pamdepth 15 < r.pgm > max15.pgm", kFormatPnm, 4, false, kScaledToPpm},
        {"r.pgm", "", kFormatPnm, 8, false},
        {"max100.pgm", "pamdepth 100 < r.pgm > max100.pgm", kFormatPnm, 8, true},
        {"max256.pgm", "pamdepth 256 < r.pgm > max256.pgm", kFormatPnm, 8, true},
        {"max65535.pgm", "pamdepth 65535 < r.pgm > max65535.pgm", kFormatPnm, 8, true},
        {"plain.pgm", "pnmtoplainpnm < max256.pgm > plain.pgm", kFormatPnm, 8, true},
        {"c.ppm", "", kFormatPnm, 24, false},
        {"max100.ppm", "pamdepth 100 < c.ppm > max100.ppm", kFormatPnm, 24, true},
        {"max256.ppm", "pamdepth 256 < c.ppm > max256.ppm", kFormatPnm, 24, true},
        {"max65535.ppm", "pamdepth 65535 < c.ppm > max65535.ppm", kFormatPnm, 24, true},
        {"plain.ppm", "pnmtoplainpnm < c.ppm > plain.ppm", kFormatPnm, 24, false},
        {"g.ras", "pnmtorast -quiet -standard < g.pbm > g.ras", kFormatRas, 1, false},
        {"g_rle.ras", "pnmtorast -quiet < t.pbm > g_rle.ras", kFormatRas, 1, false},
        {"bits.ras", "", kFormatRas, 1, false},
        {"grey8.ras", "", kFormatRas, 8, false},
        {"r.ras", "pnmtorast -quiet -standard < r.pgm > r.ras", kFormatRas, 24, false},
        {"r_rle.ras", "pnmtorast -quiet < r.pgm > r_rle.ras", kFormatRas, 24, false},
        {"few.ras", "ppmpat -gingham2 21 5 | pnmtorast -quiet > few.ras", kFormatRas, 24, false},
        {"mapped_bits.ras", "", kFormatRas, 24, false},
        {"mapped_big.ras", "", kFormatRas, 24, false},
        {"c.ras", "pnmtorast -quiet -standard < c.ppm > c.ras", kFormatRas, 24, false},
        {"c_rle.ras", "pnmtorast -quiet < c.ppm > c_rle.ras", kFormatRas, 24, false},
        {"d32.ras", "", kFormatRas, 24, false},
        {"rgb24.ras", "", kFormatRas, 24, false},
        {"rgb32.ras", "", kFormatRas, 24, false},
    };
    for (const Kind& k : kinds) {
        if (*k.make) Tool("cd " + dir.Path().string() + " && " + k.make);
        const std::string path = dir.File(k.name);
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), k.id)) << k.name << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetImageType(), k.id) << k.name;
        EXPECT_EQ(image.GetBitsPerPixel(), k.bits) << k.name;
        const Bytes expected = k.highBytes          ? HighBytesOfSamples(dir, path)
                               : k.converter        ? NetpbmRgb(dir, k.converter, path)
                               : k.id == kFormatRas ? NetpbmRgb(dir, kRasToPpm, path)
                                                    : NetpbmRgb(dir, kAnyToPpm, path);
        EXPECT_TRUE(TopDownRgb(image) == expected) << k.name;
    }
}

// A picture of one component has only frame 0; its data are read, and refused when cut, before that is said.
// A cancelled decode reads them too. Three components make one colour picture whatever the frame number.
TEST(JasPlain, FrameNumbersAndCancellingAnswerAsBefore)
{
    CRaster grey, colour;
    FillIndexed(grey, 40, 30, 8);
    SetRamp(grey);
    FillTrueColor(colour, 40, 30, false);
    const Bytes pgm = EncodeToMemory(grey, kFormatPnm);
    const Bytes ras = EncodeToMemory(grey, kFormatRas);
    const Bytes ppm = EncodeToMemory(colour, kFormatPnm);
    struct Case {
        const char* name;
        Bytes file;
        std::int32_t frame;
        std::int32_t stop;
        const char* text;  // nullptr: decodes
    };
    const Case cases[] = {
        {"grey frame 1", pgm, 1, 0, "wrong frame!"},
        {"grey sun frame 2", ras, 2, 0, "wrong frame!"},
        {"cut grey frame 1", Slice(pgm, 0, pgm.size() - 1), 1, 0, "error: cannot load image data"},
        {"cancelled", pgm, 0, 1, "Cancelled"},
        {"cut and cancelled", Slice(ras, 0, ras.size() - 1), 0, 1, "error: cannot load image data"},
        {"colour frame 2", ppm, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        CRaster image;
        image.GetInfo().frameNumber = c.frame;
        image.SetStopFlag(c.stop);
        const bool ok = DecodeFromMemory(image, c.file, kFormatPnm);
        EXPECT_EQ(ok, c.text == nullptr) << c.name;
        if (!c.text) {
            ExpectSamePixels(image, colour);
            continue;
        }
        EXPECT_STREQ(image.GetLastErrorText(), c.text) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
        if (std::strcmp(c.text, "wrong frame!") == 0) {
            EXPECT_EQ(image.GetFrameCount(), 1) << c.name;
        }
    }
}

// With a 64th of the allowance (13 MB), pictures of 14 to 16 MB decode once their data have paid for them, and
// are refused when a few bytes are cut; the child's address space grows by less than one and a half pictures,
// where a copy of the file and a 32-bit sample for each of its bytes came to six or more.
TEST(JasPlain, BeyondTheAllowanceTheDataPayBeforeThePictureIsMade)
{
    TempDir dir;
    WritePillowPicture(dir, "c.ppm", 2400, 2000);
    WritePillowPicture(dir, "r.pgm", 2400, 2000, true);
    Tool("cd " + dir.Path().string() +
         " && pamdepth 65535 < r.pgm > deep.pgm && pnmtorast -quiet -standard < c.ppm > " +
         "c.ras && pnmtorast -quiet < r.pgm > r_rle.ras");
    struct Case {
        const char* name;
        ImageFormatId id;
        Bytes expected;
        std::uint64_t pictureBytes;
    };
    const Case cases[] = {
        {"c.ppm", kFormatPnm, NetpbmRgb(dir, kAnyToPpm, dir.File("c.ppm")), 2400 * 2000 * 3},
        {"deep.pgm", kFormatPnm, HighBytesOfSamples(dir, dir.File("deep.pgm")), 2400 * 2000 * 3},
        {"c.ras", kFormatRas, NetpbmRgb(dir, kRasToPpm, dir.File("c.ras")), 2400 * 2000 * 3},
        {"r_rle.ras", kFormatRas, NetpbmRgb(dir, kRasToPpm, dir.File("r_rle.ras")), 2400 * 2000 * 3},
    };
    for (const Case& c : cases) {
        const Bytes file = ReadWholeFile(dir.File(c.name));
        ASSERT_FALSE(file.empty()) << c.name;
        for (const bool cut : {false, true}) {
            const Bytes bytes = cut ? Slice(file, 0, file.size() - 3) : file;
            const ChildOutcome run = RunInChild(
                [&] {
                    const DividedAllowances divided(64);
                    // Over the parent's bytes, so that the stream adds no copy of its own to what is measured.
                    CMemStream stream(const_cast<std::uint8_t*>(bytes.data()), std::int32_t(bytes.size()));
                    CRaster image;
                    const bool ok = image.Decode(&stream, c.id);
                    if (cut) {
                        if (ok) return 1;
                        if (image.IsValid()) return 2;
                        return std::strcmp(image.GetLastErrorText(), "error: cannot load image data") == 0 ? 0 : 3;
                    }
                    if (!ok) return 4;
                    return SameRgb(image, c.expected) ? 0 : 5;
                },
                0, 60);
            ASSERT_TRUE(run.finished) << c.name;
            EXPECT_EQ(run.result, 0) << c.name << (cut ? " cut" : "")
                                     << " (1: decodes cut, 2: pixels left, 3: another text, 4: fails, 5: differs)";
            if (!UnderAddressSanitizer()) {
                EXPECT_LT(run.addressGrewKb, std::int64_t(c.pictureBytes * 3 / 2 / 1024))
                    << c.name << (cut ? " cut" : "");
            }
        }
    }
}
