// GIF decoder: files made by Pillow and ImageMagick decoded and compared with Pillow's and giflib's own
// decoding, frame by frame; round trips through our encoder; damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "raster/CodecGif.h"
#include "raster/DecodeBudget.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;
using testsupport::WriteFile;

namespace {

// Makes the test files (name, then the command or Pillow code that makes it) and, for every frame of each,
// Pillow's composed picture as RGBA in <name>.<frame>.rgba; prints "name frames" lines.
const char kMakeFiles[] = R"PY(
import os, subprocess, sys, random
from PIL import Image
d = sys.argv[1]
random.seed(7)
def path(n): return os.path.join(d, n + '.gif')
def paletted(w, h, colors):
    im = Image.new('P', (w, h))
    im.putdata([(x * 7 + y * 3 + (x * y) // 5 + random.randrange(2)) % colors for y in range(h) for x in range(w)])
    pal = []
    for i in range(colors): pal += [(i * 53) % 256, (i * 101 + 40) % 256, (255 - i * 17) % 256]
    im.putpalette(pal)
    return im
def im_cmd(args, n): subprocess.check_call(['/usr/bin/convert'] + args + [path(n)])
paletted(37, 11, 256).save(path('pil_8bit'), optimize=False)
paletted(23, 9, 16).save(path('pil_4bit'), optimize=False)
paletted(13, 5, 2).save(path('pil_1bit'), optimize=False)
paletted(1, 1, 4).save(path('pil_1x1'), optimize=False)
paletted(3, 7, 200).save(path('pil_odd'), optimize=False, transparency=5)
paletted(19, 37, 100).save(path('pil_interlaced'), optimize=False, interlace=True)
im_cmd(['-size', '29x13', 'gradient:red-blue', '-colors', '200', '-interlace', 'GIF'], 'im_interlaced')
im_cmd(['-size', '17x9', 'pattern:checkerboard', '-monochrome'], 'im_mono')
# (Pillow writes pictures under 16 rows without interlace.)
im_cmd(['-size', '31x4', 'gradient:red-blue', '-colors', '16', '-interlace', 'GIF'], 'im_interlaced_h4')
im_cmd(['-size', '5x2', 'gradient:green-white', '-colors', '4', '-interlace', 'GIF'], 'im_interlaced_h2')
im_cmd(['-size', '2x2', 'xc:yellow'], 'im_2x2')
# Animations: a full first frame, then smaller ones placed inside it, each disposal method in turn.
for disposal in range(4):
    frames = []
    for i in range(4):
        f = paletted(20 if i == 0 else 6 + i, 16 if i == 0 else 5 + i, 32)
        frames.append(f)
    base = Image.new('P', (20, 16))
    base.putpalette(frames[0].getpalette())
    seq = []
    for i, f in enumerate(frames):
        canvas = base.copy() if i else f
        seq.append(canvas)
    # Pillow crops unchanged borders itself when it writes frames; each frame differs only in a rectangle.
    out = [frames[0]]
    for i in range(1, 4):
        c = out[-1].copy()
        c.paste(frames[i], (i * 3, i * 2))
        out.append(c)
    # (Pillow keeps a first frame that is to be restored to what was before it; the format gives no
    # picture before the first frame, so that frame keeps its place here.)
    out[0].save(path('anim_disposal%d' % disposal), save_all=True, append_images=out[1:],
                disposal=[min(disposal, 1)] + [disposal] * 3,
                duration=[10, 20, 30, 40], loop=0, optimize=False)
im_cmd(['-dispose', 'none', '-size', '20x16', 'xc:red', '-dispose', 'background', '-page', '+3+2', '-size', '8x6',
        'xc:blue', '-dispose', 'previous', '-page', '+10+8', '-size', '5x5', 'xc:green', '-dispose', 'none',
        '-page', '+1+1', '-size', '4x3', 'xc:white', '-loop', '0'], 'im_anim_disposals')
im_cmd(['-size', '20x16', 'xc:red', '(', '-size', '20x16', 'xc:none', '-fill', 'blue', '-draw',
        'rectangle 2,2 9,7', ')', '(', '-size', '20x16', 'xc:none', '-fill', 'lime', '-draw',
        'rectangle 8,6 15,12', ')', '-set', 'dispose', 'previous', '-layers', 'optimize', '-loop', '0'],
       'im_anim_transparent')
for name in sorted(f[:-4] for f in os.listdir(d) if f.endswith('.gif')):
    im = Image.open(path(name))
    n = getattr(im, 'n_frames', 1)
    if name.startswith('im_anim'):
        # Pillow clears a disposed rectangle to the background index in the next image's local colours;
        # ImageMagick's composition (cleared to transparent) is the reference for these.
        subprocess.check_call(['/usr/bin/convert', path(name), '-coalesce', '-depth', '8',
                               'rgba:' + os.path.join(d, name + '.%d.rgba')])
    else:
        for i in range(n):
            im.seek(i)
            open(os.path.join(d, '%s.%d.rgba' % (name, i)), 'wb').write(im.convert('RGBA').tobytes())
    print(name, n, im.size[0], im.size[1])
)PY";

struct MadeFile {
    std::string name;
    int frames = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::vector<MadeFile> MakeFiles(const TempDir& dir)
{
    std::istringstream lines(RunPython(dir, kMakeFiles, dir.Path().string()));
    std::vector<MadeFile> files;
    MadeFile f;
    while (lines >> f.name >> f.frames >> f.width >> f.height) files.push_back(f);
    return files;
}

std::unique_ptr<CRaster> DecodeFrame(const Bytes& file, std::int32_t frame, bool all = false)
{
    auto image = std::make_unique<CRaster>();
    image->GetInfo().frameNumber = frame;
    image->SetDecodeAllFrames(all);
    if (!DecodeFromMemory(*image, file, kFormatGif)) return nullptr;
    return image;
}

// A file of a `screenWidth` x `screenHeight` screen in two colours and `images` one-pixel images of colour 1,
// each at its own place, after a comment of `padding` bytes.
Bytes OnePixelImages(std::uint32_t screenWidth, std::uint32_t screenHeight, std::uint32_t images,
                     std::size_t padding = 0)
{
    Bytes file = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](std::uint32_t v) {
        file.push_back(std::uint8_t(v));
        file.push_back(std::uint8_t(v >> 8));
    };
    put16(screenWidth);
    put16(screenHeight);
    file.insert(file.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});  // two colours: black, white
    if (padding) {
        file.insert(file.end(), {0x21, 0xFE});
        for (std::size_t n = 0; n < padding; n += 256) {
            file.push_back(255);
            file.insert(file.end(), 255, 'x');
        }
        file.push_back(0);
    }
    for (std::uint32_t i = 0; i < images; ++i) {
        file.push_back(0x2C);
        put16(i * 7 % screenWidth);
        put16(i * 13 % screenHeight);
        put16(1);
        put16(1);
        file.insert(file.end(), {0, 2, 2, 0x4C, 0x01, 0});  // clear, 1, end
    }
    file.push_back(0x3B);
    return file;
}

// Pillow's opaque pixels must be ours; where Pillow shows nothing (transparent), ours is the background
// index (the transparent entry the screen is cleared to).
void ExpectMatchesPillow(const CRaster& ours, const Bytes& rgba, const std::string& what)
{
    ASSERT_EQ(rgba.size(), std::size_t(ours.GetWidth()) * ours.GetHeight() * 4) << what;
    const Bytes rgb = TopDownRgb(ours);
    const Bytes indexes = ours.IsIndexed() ? TopDownIndexes(ours) : Bytes();
    int differ = 0;
    for (std::size_t i = 0; i < rgba.size() / 4; ++i) {
        if (rgba[i * 4 + 3] == 0) {
            if (ours.IsIndexed() && ours.HasBackgroundIndex() && indexes[i] != ours.GetBackgroundIndex()) ++differ;
            continue;
        }
        if (std::memcmp(&rgba[i * 4], &rgb[i * 3], 3) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0) << what;
}

TEST(GifDecode, FilesOfIndependentToolsMatchPillowFrameByFrame)
{
    TempDir dir;
    const std::vector<MadeFile> files = MakeFiles(dir);
    ASSERT_EQ(files.size(), 17u);
    for (const MadeFile& f : files) {
        const Bytes file = ReadWholeFile(dir.File(f.name + ".gif"));
        if (f.name.find("interlaced") != std::string::npos) {
            // The first image separator after the global table (these files have no extensions).
            const std::size_t table = (file[10] & 0x80) ? 3u * (2u << (file[10] & 7)) : 0;
            const std::size_t at =
                std::size_t(std::find(file.begin() + std::ptrdiff_t(13 + table), file.end(), 0x2C) - file.begin());
            ASSERT_LT(at + 9, file.size());
            EXPECT_TRUE(file[at + 9] & 0x40) << f.name << " is interlaced";
        }
        for (int i = 0; i < f.frames; ++i) {
            const std::string what = f.name + " frame " + std::to_string(i);
            std::unique_ptr<CRaster> image = DecodeFrame(file, i);
            ASSERT_TRUE(image) << what;
            EXPECT_EQ(image->GetWidth(), f.width) << what;
            EXPECT_EQ(image->GetHeight(), f.height) << what;
            EXPECT_EQ(image->GetFrameCount(), f.frames) << what;
            ExpectMatchesPillow(
                *image, ReadWholeFile(dir.File(what.substr(0, what.find(' ')) + "." + std::to_string(i) + ".rgba")),
                what);
        }
        // Every-frame mode keeps each composed frame, and the image is the last one.
        if (f.frames > 1) {
            std::unique_ptr<CRaster> all = DecodeFrame(file, 0, true);
            ASSERT_TRUE(all) << f.name;
            ASSERT_NE(all->GetFrames(), nullptr) << f.name;
            for (int i = 0; i < f.frames; ++i) {
                const CRaster* frame = all->GetFrames()[i];
                ASSERT_NE(frame, nullptr) << f.name << " " << i;
                EXPECT_FALSE(frame->GetInfo().decodeAllFrames);
                ExpectMatchesPillow(*frame, ReadWholeFile(dir.File(f.name + "." + std::to_string(i) + ".rgba")),
                                    f.name + " every-frame " + std::to_string(i));
            }
            EXPECT_EQ(all->GetInfo().frameDelay, all->GetFrames()[f.frames - 1]->GetInfo().frameDelay);
        }
    }
}

TEST(GifDecode, SingleImagesMatchGiflib)
{
    TempDir dir;
    for (const MadeFile& f : MakeFiles(dir)) {
        if (f.frames != 1) continue;
        const std::string gif = dir.File(f.name + ".gif");
        Tool("gif2rgb -1 -o " + dir.File(f.name + ".rgb") + " " + gif);
        std::unique_ptr<CRaster> image = DecodeFrame(ReadWholeFile(gif), 0);
        ASSERT_TRUE(image) << f.name;
        EXPECT_TRUE(TopDownRgb(*image) == ReadWholeFile(dir.File(f.name + ".rgb"))) << f.name;
    }
}

// The codec keeps what the extensions said: transparency, delay, disposal, comment, loop count.
TEST(GifDecode, ExtensionsAndHeaderVersions)
{
    TempDir dir;
    RunPython(dir,
              "import sys\nfrom PIL import Image\n"
              "a = Image.new('P', (6, 4), 1); b = Image.new('P', (6, 4), 2)\n"
              "a.putpalette([0,0,0, 255,0,0, 0,255,0, 0,0,255])\n"
              "a.save(sys.argv[1], save_all=True, append_images=[b], duration=[70, 120], loop=3, disposal=[1, 2],"
              " comment=b'made by Pillow', transparency=3)\n",
              dir.File("ext.gif"));
    Bytes file = ReadWholeFile(dir.File("ext.gif"));
    CRasterGIF codec;
    codec.GetInfo().frameNumber = 1;
    CMemStream in(file.data(), std::int32_t(file.size()));
    ASSERT_TRUE(codec.Decode(&in));
    EXPECT_EQ(codec.GetFrameCount(), 2);
    EXPECT_EQ(codec.GetInfo().frameDelay, 12u);  // hundredths of a second
    EXPECT_EQ(codec.GetGifDisposal(), 2);
    EXPECT_EQ(codec.GetBackgroundIndex(), 3);
    EXPECT_STREQ(codec.m_comment, "made by Pillow");
    EXPECT_EQ(codec.m_loopCount, 3u);

    // The 1987 signature decodes the same; anything but "GIF8" is no GIF.
    std::unique_ptr<CRaster> as89 = DecodeFrame(file, 0);
    std::memcpy(file.data(), "GIF87a", 6);
    std::unique_ptr<CRaster> as87 = DecodeFrame(file, 0);
    ASSERT_TRUE(as89 && as87);
    ExpectSamePixels(*as89, *as87);
    file[3] = '9';
    EXPECT_FALSE(DecodeFrame(file, 0));
}

TEST(GifDecode, SizeProbeFrameNumberAndCancel)
{
    CRaster image;
    FillIndexed(image, 300, 200, 8);
    const Bytes file = EncodeExpecting(image, kFormatGif);
    ExpectProbeAndCancel(kFormatGif);

    // A frame number beyond the images fails, and still reports how many there are.
    CRaster second;
    second.GetInfo().frameNumber = 1;
    EXPECT_FALSE(DecodeFromMemory(second, file, kFormatGif));
    EXPECT_EQ(second.GetFrameCount(), 1);
}

struct RoundTrip {
    std::uint32_t width, height, bpp, option;
    std::int32_t background;
};

TEST(GifDecode, RoundTripsThroughOurEncoder)
{
    const RoundTrip cases[] = {
        {1, 1, 1, 0, -1},   {13, 7, 1, 0, -1},  {33, 9, 4, 0, 3},   {64, 40, 8, 0, -1},  {64, 40, 8, 1, -1},
        {64, 40, 8, 2, 17}, {300, 2, 8, 0, -1}, {5, 300, 4, 2, -1}, {40, 30, 24, 0, -1}, {40, 30, 24, 0, 0},
    };
    for (const RoundTrip& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                 std::to_string(c.bpp) + " option " + std::to_string(c.option);
        CRaster image;
        if (c.bpp == 24)
            FillTrueColor(image, c.width, c.height, false);
        else
            FillIndexed(image, c.width, c.height, c.bpp);
        image.SetCodecOption(c.option, kFormatGif);
        image.SetBackgroundIndex(c.background);
        const Bytes file = EncodeExpecting(image, kFormatGif);
        std::unique_ptr<CRaster> back = DecodeFrame(file, 0);
        ASSERT_TRUE(back) << what;
        if (c.bpp == 24) {
            // True colour is written as tiles with their own tables and read back as one picture.
            EXPECT_EQ(back->GetBitsPerPixel(), 24) << what;
            EXPECT_TRUE(TopDownRgb(*back) == TopDownRgb(image)) << what;
            if (c.background >= 0) {
                EXPECT_EQ(back->GetInfo().backgroundColor, image.GetTransparentColor()) << what;
            }
        } else {
            EXPECT_TRUE(TopDownIndexes(*back) == TopDownIndexes(image)) << what;
            EXPECT_TRUE(PaletteRgb(*back) == PaletteRgb(image)) << what;
            EXPECT_EQ(back->GetBackgroundIndex(), c.background) << what;
        }
    }
}

// Frames of different sizes and places with each disposal method: the composed frames follow the format's
// rules (disposal 2 clears only the previous frame's own rectangle).
TEST(GifDecode, DisposalMethodsOnOurOwnFrames)
{
    for (std::uint8_t disposal = 0; disposal < 4; ++disposal) {
        CRaster frames[3];
        frames[0].Create(10, 8, 8, kFormatGif);
        for (std::uint32_t i = 0; i < 4; ++i) frames[0].SetPaletteColor(i, std::uint8_t(60 * i), 0, 0);
        frames[0].FillBits(1);
        frames[0].SetGifDisposal(1);
        for (int i = 1; i < 3; ++i) {
            frames[i].Create(3, 2, 8, kFormatGif);
            frames[i].SetPaletteEntries(frames[0].GetPalette(), 256);
            frames[i].FillBits(std::uint8_t(1 + i));
            frames[i].SetFrameOffset(i * 3, i * 2);
            frames[i].SetGifDisposal(disposal);
        }
        CRaster* list[3] = {&frames[0], &frames[1], &frames[2]};
        CRasterGIF encoder;
        CMemStream out;
        out.OpenEmpty();
        ASSERT_TRUE(encoder.EncodeFrames(&out, list, 3, false, true));
        const Bytes file(out.GetDataPointer(), out.GetDataPointer() + out.Size());

        std::unique_ptr<CRaster> last = DecodeFrame(file, 2);
        ASSERT_TRUE(last);
        const Bytes idx = TopDownIndexes(*last);
        auto at = [&](int x, int y) { return idx[std::size_t(y) * 10 + std::size_t(x)]; };
        EXPECT_EQ(at(7, 4), 3) << "the last frame is painted, disposal " << int(disposal);
        EXPECT_EQ(at(0, 0), 1) << "the first frame outside the rectangles stays, disposal " << int(disposal);
        const int secondFrame = at(4, 2);
        switch (disposal) {
        case 2: EXPECT_EQ(secondFrame, 0); break;   // its rectangle went back to the background
        case 3: EXPECT_EQ(secondFrame, 1); break;   // the picture before it came back
        default: EXPECT_EQ(secondFrame, 2); break;  // it stays
        }
    }
}

// Hostile files whose decode followed the declared screen times the number of images: the painting of the
// rectangles of the images decoded, beyond what their data pay for, must fit the allowance, or the file is
// refused at once; within that the work follows the file (one screen at most, an image costs its rectangle).
// A large screen in a file of few bytes decodes.
TEST(GifDecode, WorkFollowsTheFileNotTheScreen)
{
    struct Case {
        const char* name;
        std::int32_t frame;
        std::int64_t maxKb;
        bool decodes;
    };
    const Case cases[] = {
        {"screen_of_first_image_65535.gif", 0, 100 * 1024, false},  // 35 bytes: a 0 x 0 screen takes 65535 x 65535
        {"frames200_screen16000.gif", 199, 100 * 1024, false},      // 200 empty images over a 16000 x 16000 screen
        // Each of 200 images to be undone (disposal 3): one 16000 x 16000 screen of 8 bits, at once.
        {"disposal3_frames200.gif", 199, 300 * 1024, true},
    };
    for (const Case& c : cases) {
        const Bytes file = ReadWholeFile(CorpusFile("fuzz_gif_decode", c.name));
        ASSERT_FALSE(file.empty()) << c.name;
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            image.GetInfo().frameNumber = c.frame;
            const bool ok = DecodeFromMemory(image, file, kFormatGif);
            return ok && image.IsValid() ? 1 : 0;
        });
        ASSERT_TRUE(run.finished) << c.name << ": crashed or ran for a minute";
        EXPECT_EQ(run.result, c.decodes ? 1 : 0) << c.name;
        EXPECT_LT(run.grewKb, c.maxKb) << c.name;
        if (!c.decodes) {
            EXPECT_LT(run.cpuSeconds, 1.0) << c.name;
        }
    }
    for (const Case& c : cases) {
        if (c.decodes) continue;
        CRaster refused;
        refused.GetInfo().frameNumber = c.frame;
        EXPECT_FALSE(DecodeFromMemory(refused, ReadWholeFile(CorpusFile("fuzz_gif_decode", c.name)), kFormatGif));
        EXPECT_STREQ(refused.GetLastErrorText(), CRaster::kPictureBeyondDataText) << c.name;
    }

    // 20000 one-pixel images over a 16384 x 16384 screen, and one pixel on a 20000 x 20000 screen after a
    // comment of 150 KB: both within the allowance.
    struct Large {
        std::uint32_t screen;
        std::uint32_t images;
        std::size_t padding;  // bytes of a comment extension
    };
    for (const Large& l : {Large{16384, 20000, 0}, Large{20000, 1, 150000}}) {
        const Bytes file = OnePixelImages(l.screen, l.screen, l.images, l.padding);
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            image.GetInfo().frameNumber = std::int32_t(l.images - 1);
            const bool ok = DecodeFromMemory(image, file, kFormatGif);
            return ok && image.GetWidth() == l.screen && image.GetPixelIndex(0, std::int32_t(l.screen - 1)) == 1 ? 1
                                                                                                                 : 0;
        });
        ASSERT_TRUE(run.finished) << l.screen;
        EXPECT_EQ(run.result, 1) << l.screen;
        EXPECT_LT(run.grewKb, 200 * 1024) << l.screen;
    }
}

// No data describe a screen, nor the frames every-frame mode keeps of it: they are composed however few bytes
// their file has while they fit the allowance, and refused at once beyond it.
TEST(GifDecode, AScreenAndTheFramesKeptFitTheAllowanceWhateverTheData)
{
    struct Case {
        std::uint32_t width, height, images;
        bool everyFrame;
        bool decodes;
    };
    const Case cases[] = {
        {5000, 4000, 1, false, true},     // an ordinary small image on a large screen
        {16384, 16384, 3, false, true},   // in a few dozen bytes
        {20000, 16384, 1, false, true},   // beyond the former ceiling of 2^28 pixels
        {4096, 4096, 1, true, true},      // every-frame mode of one image keeps one screen
        {4096, 4096, 3, false, true},     // three images composed on one screen
        {4096, 4096, 3, true, true},      // kept as three screens
        {16384, 16384, 30, true, false},  // 30 screens of 32 MB: beyond the allowance
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                                 std::to_string(c.images) + (c.everyFrame ? " images, every frame" : " images");
        const Bytes file = OnePixelImages(c.width, c.height, c.images);
        const ChildOutcome run = RunInChild([&] {
            std::unique_ptr<CRaster> image = DecodeFrame(file, std::int32_t(c.images - 1), c.everyFrame);
            if (!image) return 0;
            const std::int32_t last = std::int32_t(c.images - 1);
            return image->GetWidth() == c.width && image->GetHeight() == c.height &&
                           image->GetPixelIndex(last * 7 % std::int32_t(c.width),
                                                std::int32_t(c.height) - 1 - last * 13 % std::int32_t(c.height)) == 1
                       ? 1
                       : 2;
        });
        ASSERT_TRUE(run.finished) << what;
        EXPECT_EQ(run.result, c.decodes ? 1 : 0) << what;
        EXPECT_LT(run.grewKb, 300 * 1024) << what;
        if (!c.decodes) {
            CRaster refused;
            refused.SetDecodeAllFrames(c.everyFrame);
            EXPECT_FALSE(DecodeFromMemory(refused, file, kFormatGif)) << what;
            EXPECT_STREQ(refused.GetLastErrorText(),
                         c.everyFrame ? CRasterGIF::kTooManyFramesText : CRaster::kPictureBeyondDataText)
                << what;
        }
    }
}

// An animation whose frames each change a letter's worth of pixels (as text typed): every-frame mode keeps a
// screen for each frame, which no data describe and the allowance takes; each frame as Pillow composes it.
TEST(GifDecode, EveryFrameModeKeepsAnAnimationWhoseFramesChangeLittle)
{
    TempDir dir;
    const std::string script = R"PY(
import sys
from PIL import Image, ImageDraw
d = sys.argv[1]
w, h, n = 800, 450, 120
im = Image.new('P', (w, h), 0)
im.putpalette([255, 255, 255, 20, 20, 20])
frames = []
for i in range(n):
    im = im.copy()
    x, y = 20 + (i % 60) * 12, 20 + (i // 60) * 18
    ImageDraw.Draw(im).rectangle([x, y, x + 7, y + 11], fill=1)
    frames.append(im)
frames[0].save(d + '/typing.gif', save_all=True, append_images=frames[1:], duration=50, loop=0)
for i, f in enumerate(frames):
    open('%s/typing.%d.rgba' % (d, i), 'wb').write(f.convert('RGBA').tobytes())
print(n)
)PY";
    ASSERT_EQ(RunPython(dir, script, dir.Path().string()), "120\n");
    const Bytes file = ReadWholeFile(dir.File("typing.gif"));
    // 120 screens of 800 x 450 from a few kilobytes.
    ASSERT_LT(file.size(), 10000u);
    std::unique_ptr<CRaster> all = DecodeFrame(file, 0, true);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->GetFrameCount(), 120);
    ASSERT_NE(all->GetFrames(), nullptr);
    for (int i = 0; i < 120; ++i) {
        const CRaster* frame = all->GetFrames()[i];
        ASSERT_NE(frame, nullptr) << i;
        ExpectMatchesPillow(*frame, ReadWholeFile(dir.File("typing." + std::to_string(i) + ".rgba")),
                            "frame " + std::to_string(i));
    }
}

// A 100 x 100 image that Pillow writes in a few hundred bytes, on a 5000 x 4000 screen near its far corner:
// Pillow's pixels in the image's place, the background around it.
TEST(GifDecode, ASmallImageOnALargeScreenMatchesPillow)
{
    TempDir dir;
    const std::string script = R"PY(
import sys, random
from PIL import Image
d = sys.argv[1]
random.seed(3)
im = Image.new('P', (100, 100))
im.putpalette([random.randrange(256) for _ in range(48)])
im.putdata([(x // 50 + y // 25) % 4 for y in range(100) for x in range(100)])
im.save(d + '/small.gif', optimize=False)
b = bytearray(open(d + '/small.gif', 'rb').read())
b[6:10] = (5000).to_bytes(2, 'little') + (4000).to_bytes(2, 'little')
at = 13 + (3 * (2 << (b[10] & 7)) if b[10] & 0x80 else 0)
while b[at] == 0x21:
    at += 2
    while b[at]:
        at += b[at] + 1
    at += 1
assert b[at] == 0x2C
b[at + 1:at + 5] = (4800).to_bytes(2, 'little') + (3850).to_bytes(2, 'little')
open(d + '/large.gif', 'wb').write(b)
big = Image.open(d + '/large.gif')
print(big.size[0], big.size[1])
open(d + '/large.rgba', 'wb').write(big.convert('RGBA').crop((4800, 3850, 4900, 3950)).tobytes())
)PY";
    EXPECT_EQ(RunPython(dir, script, dir.Path().string()), "5000 4000\n");
    ASSERT_LT(ReadWholeFile(dir.File("large.gif")).size(), 1000u);
    std::unique_ptr<CRaster> image = DecodeFrame(ReadWholeFile(dir.File("large.gif")), 0);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetWidth(), 5000u);
    ASSERT_EQ(image->GetHeight(), 4000u);
    CRaster part;
    ASSERT_NE(part.Create(100, 100, 24, kFormatNone), nullptr);
    for (std::int32_t y = 0; y < 100; ++y)
        for (std::int32_t x = 0; x < 100; ++x)
            part.SetPixelColor(x, y, image->GetPixelColor(4800 + x, 4000 - 3950 + y));
    ExpectMatchesPillow(part, ReadWholeFile(dir.File("large.rgba")), "the image");
    EXPECT_EQ(image->GetPixelIndex(0, 0), std::uint8_t(std::max(image->GetBackgroundIndex(), 0)));
    EXPECT_EQ(image->GetPixelIndex(4799, 4000 - 3900), image->GetPixelIndex(0, 0));
}

// A pixel of a `side` x `side` screen that blinks: a first image covering the screen, `blinks` one-pixel images
// in its middle in colours 1 and 2 by turns, then, when `noise`, a last image covering the screen again whose
// data (noise) come only after the frames of the blinks.
Bytes BlinkingPixel(std::uint32_t side, std::uint32_t blinks, bool noise)
{
    std::vector<CRaster> frames(blinks + 1 + (noise ? 1 : 0));
    frames[0].Create(side, side, 8, kFormatGif);
    for (std::uint32_t i = 0; i < 256; ++i) frames[0].SetPaletteColor(i, std::uint8_t(i), std::uint8_t(255 - i), 0);
    frames[0].FillBits(0);
    for (std::uint32_t i = 1; i < frames.size(); ++i) {
        const bool last = noise && i + 1 == frames.size();
        frames[i].Create(last ? side : 1, last ? side : 1, 8, kFormatGif);
        frames[i].SetPaletteEntries(frames[0].GetPalette(), 256);
        frames[i].FillBits(std::uint8_t(2 - i % 2));
        if (last) {
            std::uint32_t state = 7;
            for (std::uint32_t y = 0; y < side; ++y)
                for (std::uint32_t x = 0; x < side; ++x) {
                    state = state * 1103515245u + 12345u;
                    frames[i].SetPixelIndex(std::int32_t(x), std::int32_t(y), std::uint8_t(state >> 24));
                }
        } else {
            frames[i].SetFrameOffset(std::int32_t(side / 2), std::int32_t(side / 2));
        }
    }
    std::vector<CRaster*> list;
    for (CRaster& frame : frames) list.push_back(&frame);
    CRasterGIF encoder;
    CMemStream out;
    out.OpenEmpty();
    EXPECT_TRUE(encoder.EncodeFrames(&out, list.data(), std::int32_t(list.size()), false, false));
    return Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size());
}

// Every-frame mode keeps a copy of the screen for each image. A blinking pixel over a large screen, in a few
// bytes an image, asks for more copies than the allowance and its data hold: refused, saying that the frames
// to keep are what it cannot take, whether it is seen at once or only as the frames are kept before the data
// that would pay for them. The same file composed on one screen decodes.
TEST(GifDecode, EveryFrameModeRefusedForItsFramesSaysSo)
{
    const struct {
        std::uint32_t side, blinks;
        bool noise;
        std::uint32_t divisor;  // of the fixed allowances
    } cases[] = {
        {1000, 1000, false, 1},  // 1001 screens of a megabyte from 20 KB
        {1000, 100, true, 64},   // the noise's data would pay for the screens, but come after them
    };
    for (const auto& c : cases) {
        const Bytes file = BlinkingPixel(c.side, c.blinks, c.noise);
        const std::int32_t images = std::int32_t(c.blinks + (c.noise ? 2 : 1));
        const ChildOutcome run = RunInChild([&] {
            DividedAllowances divided(c.divisor);
            CRaster all;
            all.SetDecodeAllFrames(true);
            if (DecodeFromMemory(all, file, kFormatGif) || all.IsValid() || all.GetFrames()) return 2;
            if (std::strcmp(all.GetLastErrorText(), CRasterGIF::kTooManyFramesText) != 0) return 3;
            // The last blink, or the noise, is what one screen shows at the end.
            std::unique_ptr<CRaster> one = DecodeFrame(file, images - 1);
            if (!one || one->GetWidth() != c.side || one->GetHeight() != c.side) return 4;
            const std::int32_t middle = std::int32_t(c.side / 2);
            const std::uint8_t shown = one->GetPixelIndex(middle, std::int32_t(c.side) - 1 - middle);
            return c.noise || shown == 2 - c.blinks % 2 ? 1 : 5;
        });
        ASSERT_TRUE(run.finished) << c.blinks;
        EXPECT_EQ(run.result, 1) << c.blinks << ": 2 decoded, 3 another text, 4 one screen failed, 5 wrong pixel";
    }
}

// A step that fails makes the whole decode fail: every-frame mode whose copies do not fit in 4 GB of address
// space returns false with a message and no pixels, not frames without pixels.
TEST(GifDecode, EveryFrameModeFailsWhenAFrameCannotBeKept)
{
    if (UnderAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address limit";
    // One more image, whose 2 MB of data pay for the screen kept for each image.
    Bytes file = ReadWholeFile(CorpusFile("fuzz_gif_decode", "frames20_screen16000.gif"));
    ASSERT_EQ(file.back(), 0x3B);
    file.pop_back();
    file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8});
    for (int block = 0; block < 8000; ++block) {
        file.push_back(255);
        file.insert(file.end(), 255, 0);
    }
    file.insert(file.end(), {0, 0x3B});
    ExpectDecodeFailsWhole(std::uint64_t(4) << 30, file, kFormatGif,
                           [](CRaster& image) { image.SetDecodeAllFrames(true); });
}

// A later image with colours of its own keeps a paletted picture when nothing earlier stays visible (it covers
// the screen, has no transparent index and its data fill it); otherwise the picture turns to true colour so
// that earlier pixels keep their colours.
TEST(GifDecode, AnImageThatReplacesThePictureKeepsItsPalette)
{
    auto encode = [](std::int32_t transparent, std::uint32_t width) {
        CRaster frames[2];
        frames[0].Create(6, 4, 8, kFormatGif);
        for (std::uint32_t i = 0; i < 4; ++i) frames[0].SetPaletteColor(i, std::uint8_t(60 * i), 0, 0);
        frames[0].FillBits(1);
        frames[1].Create(width, 4, 4, kFormatGif);
        for (std::uint32_t i = 0; i < 16; ++i) frames[1].SetPaletteColor(i, 0, 0, std::uint8_t(15 * i));
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                frames[1].SetPixelIndex(std::int32_t(x), std::int32_t(y), std::uint8_t((x + y * 3) % 16));
        frames[1].SetBackgroundIndex(transparent);
        CRaster* list[2] = {&frames[0], &frames[1]};
        CRasterGIF encoder;
        CMemStream out;
        out.OpenEmpty();
        EXPECT_TRUE(encoder.EncodeFrames(&out, list, 2, true, false));
        return std::make_pair(Bytes(out.GetDataPointer(), out.GetDataPointer() + out.Size()),
                              std::make_unique<CRaster>(frames[1], true, false, false));
    };
    {
        const auto [file, second] = encode(-1, 6);
        std::unique_ptr<CRaster> back = DecodeFrame(file, 1);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetBitsPerPixel(), 4);
        EXPECT_TRUE(TopDownIndexes(*back) == TopDownIndexes(*second));
        EXPECT_TRUE(PaletteRgb(*back) == PaletteRgb(*second));
    }
    for (const auto& [transparent, width] : {std::pair{3, 6u}, std::pair{-1, 5u}}) {
        const auto [file, second] = encode(transparent, width);
        std::unique_ptr<CRaster> back = DecodeFrame(file, 1);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->GetBitsPerPixel(), 24) << transparent << " " << width;
        const Bytes rgb = TopDownRgb(*back);
        const Bytes top = TopDownIndexes(*second);
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::uint32_t x = 0; x < 6; ++x) {
                const std::size_t at = (std::size_t(y) * 6 + x) * 3;
                const bool earlier = x >= width || top[std::size_t(y) * width + x] == transparent;
                const std::uint8_t blue = earlier ? 0 : std::uint8_t(15 * top[std::size_t(y) * width + x]);
                EXPECT_EQ(rgb[at], earlier ? 60 : 0) << x << "," << y;
                EXPECT_EQ(rgb[at + 2], blue) << x << "," << y;
            }
    }
}

// The data sub-blocks of an image of `pixels` with code size 2, each pixel sent as a clear code and a
// literal (so every code is 3 bits), then the end code.
Bytes LiteralLzw(const std::vector<std::uint8_t>& pixels)
{
    std::vector<int> codes;
    for (std::uint8_t p : pixels) codes.insert(codes.end(), {4, p});
    codes.push_back(5);
    Bytes data;
    std::uint32_t bits = 0, count = 0;
    for (int code : codes) {
        bits |= std::uint32_t(code) << count;
        for (count += 3; count >= 8; count -= 8, bits >>= 8) data.push_back(std::uint8_t(bits));
    }
    if (count) data.push_back(std::uint8_t(bits));
    Bytes out = {2};
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    out.push_back(0);
    return out;
}

// An image whose data stop early is still its whole rectangle: the rows (and the rest of the row) its data
// do not reach are index 0, and its disposal 2 gives the whole rectangle back to the background.
TEST(GifDecode, AnImageWhoseDataStopEarlyIsItsWholeRectangle)
{
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 4, 0, 0x83, 0, 0};  // 16 colours
    for (int i = 0; i < 16; ++i) file.insert(file.end(), {std::uint8_t(i * 15), 0, 0});
    auto image = [&](std::uint8_t x, std::uint8_t y, std::uint8_t w, std::uint8_t h, std::vector<std::uint8_t> px) {
        file.insert(file.end(), {0x2C, x, 0, y, 0, w, 0, h, 0, 0});
        const Bytes data = LiteralLzw(px);
        file.insert(file.end(), data.begin(), data.end());
    };
    file.insert(file.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 2, 0});  // transparent 2: the background is 2
    image(0, 0, 4, 4, std::vector<std::uint8_t>(16, 1));
    file.insert(file.end(), {0x21, 0xF9, 4, 2 << 2, 0, 0, 0, 0});  // disposal 2, no transparent index
    image(0, 0, 4, 4, std::vector<std::uint8_t>(6, 3));            // a row and a half of 16 pixels
    image(3, 3, 1, 1, {3});
    file.push_back(0x3B);

    std::unique_ptr<CRaster> cut = DecodeFrame(file, 1);
    ASSERT_TRUE(cut);
    EXPECT_EQ(TopDownIndexes(*cut), (Bytes{3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::unique_ptr<CRaster> after = DecodeFrame(file, 2);
    ASSERT_TRUE(after);
    EXPECT_EQ(TopDownIndexes(*after), (Bytes{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
}

// A 1 x 1 image whose data sub-blocks each hold what reads as another image (a zero byte, a separator, a
// descriptor and a sub-block running into the next): `nested` of them.
Bytes ImagesNestedInDataSubBlocks(std::uint32_t nested)
{
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8};
    for (std::uint32_t i = 0; i < nested; ++i) {
        file.insert(file.end(), {31, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8, 18});
        file.insert(file.end(), 18, 0);
    }
    file.insert(file.end(), {0, 0x3B});
    return file;
}

// A `side` x `side` screen of 256 colours covered by one image whose data are `bytes` of clear codes: enough
// to stand for the whole image, but they decode no pixel.
Bytes ImageOfClearCodes(std::uint32_t side, std::size_t bytes)
{
    const std::uint8_t lo = std::uint8_t(side), hi = std::uint8_t(side >> 8);
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', lo, hi, lo, hi, 0x87, 0, 0};
    for (int i = 0; i < 256; ++i) file.insert(file.end(), {std::uint8_t(i), std::uint8_t(255 - i), 0});
    file.insert(file.end(), {0x2C, 0, 0, 0, 0, lo, hi, lo, hi, 0, 8});
    // Code 256 in 9 bits, eight of them in 9 bytes.
    const std::uint8_t clears[9] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    Bytes data;
    while (data.size() < bytes) data.insert(data.end(), clears, clears + 9);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        file.push_back(std::uint8_t(n));
        file.insert(file.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    }
    file.insert(file.end(), {0, 0x3B});
    return file;
}

// The images are counted by one walk over the blocks, which passes over an image's data by their sub-blocks'
// lengths: what reads as images inside them is data, never counted or decoded, and the work charged follows the
// file's bytes. Beyond the allowance a picture is paid for by what its data decode, not by what they might: a
// screen beyond it whose image decodes nothing is refused before it is touched; within it, the same image is
// the picture of index 0.
TEST(GifDecode, WhatTheDataDecodePaysForThePicture)
{
    auto stepsOf = [](const Bytes& file, CRaster& image) {
        const std::uint64_t before = CDecodeBudget::StepsChargedOnThread();
        EXPECT_TRUE(DecodeFromMemory(image, file, kFormatGif));
        return CDecodeBudget::StepsChargedOnThread() - before;
    };
    CRaster few, many;
    const std::uint64_t fewSteps = stepsOf(ImagesNestedInDataSubBlocks(100), few);
    const std::uint64_t manySteps = stepsOf(ImagesNestedInDataSubBlocks(400), many);
    EXPECT_EQ(few.GetFrameCount(), 1);
    EXPECT_EQ(many.GetFrameCount(), 1);
    EXPECT_LT(manySteps, fewSteps * 9 / 2) << "four times the file, " << manySteps << " steps for " << fewSteps;

    struct Case {
        const char* what;
        Bytes file;
        bool decodes;
    };
    const Case cases[] = {
        // 900 MB of screen, beyond the allowance, and the painting of its 900 M pixels: 330 KB of data could pay
        // for them, but decode nothing.
        {"30000 x 30000, data of clear codes", ImageOfClearCodes(30000, 330000), false},
        {"4096 x 4096, data of clear codes", ImageOfClearCodes(4096, 8000), true},
    };
    for (const Case& c : cases) {
        const ChildOutcome run = RunInChild([&] {
            CRaster image;
            const bool ok = DecodeFromMemory(image, c.file, kFormatGif);
            if (!ok)
                return !image.IsValid() && std::string(image.GetLastErrorText()) == CRaster::kPictureBeyondDataText ? 0
                                                                                                                    : 2;
            return TopDownIndexes(image) == Bytes(std::size_t(image.GetWidth()) * image.GetHeight(), 0) ? 1 : 3;
        });
        ASSERT_TRUE(run.finished) << c.what;
        EXPECT_EQ(run.result, c.decodes ? 1 : 0) << c.what;
        // Far below the 900 MB screen: its pages are never touched (AddressSanitizer's shadow of it is 112 MB).
        EXPECT_LT(run.grewKb, 300 * 1024) << c.what;
    }
}

TEST(GifDecode, DamagedFilesFailOrKeepTheRowsRead)
{
    CRaster image;
    FillIndexed(image, 64, 48, 8);
    const Bytes file = EncodeExpecting(image, kFormatGif);
    // Every truncation decodes without reading past the data: either no image or a partial one.
    for (std::size_t n = 0; n < file.size(); n += 7) {
        CRaster back;
        if (DecodeFromMemory(back, Slice(file, 0, n), kFormatGif)) {
            EXPECT_EQ(back.GetWidth(), 64u);
        }
    }
    // Bad code sizes, overlong codes and flipped bytes throughout the data.
    for (std::size_t at = 13 + 768; at < file.size(); at += 5) {
        Bytes bad = file;
        bad[at] ^= 0xA5;
        CRaster back;
        DecodeFromMemory(back, bad, kFormatGif);
    }
    const MalformedCase cases[] = {
        {"short header", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}, ""},
        {"no images", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}, ""},
    };
    ExpectDecodeFailures(cases, kFormatGif);

    // An image whose data end early paints the rows it has; below them its rectangle is index 0, as a frame
    // made before its data are read.
    {
        CRaster frames[2];
        frames[1].Create(64, 48, 8, kFormatGif);
        for (std::uint32_t i = 0; i < 256; ++i) frames[1].SetPaletteColor(i, std::uint8_t(i), std::uint8_t(i * 7), 9);
        for (std::int32_t y = 0; y < 48; ++y)
            for (std::int32_t x = 0; x < 64; ++x)
                frames[1].SetPixelIndex(x, y, std::uint8_t(2 + (x * 7 + y * 13 + x * y) % 200));
        frames[0].Create(64, 48, 8, kFormatGif);
        frames[0].SetPaletteEntries(frames[1].GetPalette(), 256);
        frames[0].FillBits(1);
        CRaster* list[2] = {&frames[0], &frames[1]};
        CRasterGIF encoder;
        CMemStream out;
        out.OpenEmpty();
        ASSERT_TRUE(encoder.EncodeFrames(&out, list, 2, false, false));
        const Bytes whole(out.GetDataPointer(), out.GetDataPointer() + out.Size());
        std::unique_ptr<CRaster> cut = DecodeFrame(Slice(whole, 0, whole.size() - 300), 1);
        ASSERT_TRUE(cut);
        const Bytes got = TopDownIndexes(*cut);
        const Bytes second = TopDownIndexes(frames[1]);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 64, second.begin())) << "the first rows are the image's";
        EXPECT_TRUE(std::all_of(got.end() - 64, got.end(), [](std::uint8_t v) { return v == 0; }))
            << "the last rows are index 0, not the picture before it";
    }

    // An image that does not fit the screen is skipped, the next one decodes.
    const Bytes skipped = {
        'G',  'I', 'F',  '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,    0,    0,    0,    255,
        255,  255, 0x2C, 1,   0,   0,   0, 2, 0, 1, 0,    0, 2,    2,    0x44, 0x0A, 0,  // 2 wide at x 1: skipped
        0x2C, 0,   0,    0,   0,   2,   0, 1, 0, 0, 2,    2, 0x44, 0x0A, 0,              // fits
        0x3B};
    CRaster back;
    ASSERT_TRUE(DecodeFromMemory(back, skipped, kFormatGif));
    EXPECT_EQ(back.GetFrameCount(), 1);
}

}  // namespace

// Every-frame mode keeps a screen for each image, and an animation's later images are often a few bytes that
// change a few pixels (a blinking cursor): beyond the allowance, the frames they keep are paid out of all the
// data decoded before them, within what those bytes can stand for.
TEST(GifDecode, FramesKeptBeyondTheAllowanceArePaidByTheDataDecodedBeforeThem)
{
    CRaster first;
    FillIndexed(first, 1000, 1000, 8);
    Bytes file = EncodeExpecting(first, kFormatGif);
    ASSERT_EQ(file.back(), 0x3B);
    file.pop_back();
    // 80 images of one pixel at the corner: codes clear, 0, end in 9 bits.
    const std::uint32_t blinks = 80;
    for (std::uint32_t i = 0; i < blinks; ++i)
        file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 8, 4, 0x00, 0x01, 0x04, 0x04, 0});
    file.push_back(0x3B);

    // 81 screens of a megabyte, beyond a sixteenth of the allowance.
    const rastertest::DividedAllowances divided(16);
    CRaster image;
    image.SetDecodeAllFrames(true);
    ASSERT_TRUE(DecodeFromMemory(image, file, kFormatGif)) << image.GetLastErrorText();
    EXPECT_EQ(image.GetFrameCount(), std::int32_t(blinks + 1));
}
