// JPEG-2000 family codec: JPEG-2000 files and code streams against OpenJPEG's own tools, PNM and Sun raster
// against netpbm, PGX through OpenJPEG's tools, round trips of every kind written, malformed files.
#include <gtest/gtest.h>

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "raster/CodecJas.h"
#include "raster/DecodeBudget.h"
#include "raster/Jpeg2000Walk.h"
#include "raster/Raster.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;

namespace {

// A grey image with the ramp palette the family's encoder wants.
void FillGrey(CRaster& image, std::uint32_t w, std::uint32_t h)
{
    FillIndexed(image, w, h, 8);
    SetRamp(image);
}

// Decodes `file` as `id` in a child held to 1 GB (unless under AddressSanitizer) and 30 s: it must fail with
// `text`, leave no pixels, and grow by less than `maxKb` (32 MB: refused before anything is allocated for it).
void ExpectRefusedSmall(const char* name, const Bytes& file, ImageFormatId id, const char* text,
                        std::int64_t maxKb = 32 * 1024)
{
    const ChildOutcome run = RunInChild(
        [&] {
            CRaster image;
            if (DecodeFromMemory(image, file, id)) return 1;
            if (image.IsValid()) return 2;
            return std::strcmp(image.GetLastErrorText(), text) == 0 ? 0 : 3;
        },
        UnderAddressSanitizer() ? 0 : std::uint64_t(1) << 30, 30);
    ASSERT_TRUE(run.finished) << name;
    EXPECT_EQ(run.result, 0) << name << " (1: success, 2: pixels left, 3: another message)";
    EXPECT_LT(run.grewKb, maxKb) << name;
}

// netpbm's PPM of any file it reads through `converter` (a command that takes the path).
Bytes NetpbmRgb(const TempDir& dir, const std::string& converter, const std::string& path)
{
    std::uint32_t w = 0, h = 0;
    Bytes rgb;
    ReadWithNetpbm(dir, converter, path, w, h, rgb);
    return rgb;
}

const char kAnyToPpm[] = "sh -c 'pnmtopnm < \"$1\" | ppmtoppm' any";

// What the walk finds in `file`, a code stream or a JP2 file.
Jpeg2000WalkTotals WalkTotals(Bytes file)
{
    const ImageFormatId id = file.size() > 4 && file[4] == 'j' ? kFormatJp2 : kFormatJpc;
    CMemStream stream(file.data(), std::int32_t(file.size()));
    Jpeg2000WalkTotals totals;
    EXPECT_TRUE(WalkJpeg2000Packets(stream, FindJpeg2000Codestream(stream, id, 0, std::int64_t(file.size())), totals));
    return totals;
}

}  // namespace

TEST(JasPnm, NetpbmReadsOurFiles)
{
    TempDir dir;
    CRaster grey, rgb;
    FillGrey(grey, 17, 6);
    FillTrueColor(rgb, 9, 4, false);
    for (CRaster* image : {&grey, &rgb}) {
        const std::string path = dir.File("a.pnm");
        ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatPnm));
        const Bytes file = ReadWholeFile(path);
        EXPECT_EQ(Slice(file, 0, 2), (Bytes{'P', std::uint8_t(image == &grey ? '5' : '6')}));
        ExpectNetpbmReads(dir, "ppmtoppm <", path, *image);
        CRaster back;
        ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatPnm)) << back.GetLastErrorText();
        EXPECT_EQ(back.GetImageType(), kFormatPnm);
        ExpectSamePixels(*image, back);
    }
}

TEST(JasPnm, ReadsNetpbmFilesOfEveryKind)
{
    TempDir dir;
    WritePillowPicture(dir, "c.ppm", 23, 9);
    Tool("pbmmake -gray 13 7 > " + dir.File("g.pbm"));
    Tool("pgmramp -lr 17 5 > " + dir.File("r.pgm"));
    for (const char* name : {"g", "r", "c"}) {
        const std::string ext = name[0] == 'g' ? ".pbm" : name[0] == 'r' ? ".pgm" : ".ppm";
        Tool("pnmtoplainpnm < " + dir.File(name + ext) + " > " + dir.File(std::string("plain_") + name + ext));
    }
    struct Case {
        const char* file;
        std::uint32_t bits;
    };
    for (const Case c : {Case{"g.pbm", 1}, Case{"plain_g.pbm", 1}, Case{"r.pgm", 8}, Case{"plain_r.pgm", 8},
                         Case{"c.ppm", 24}, Case{"plain_c.ppm", 24}}) {
        const std::string path = dir.File(c.file);
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatNone)) << c.file << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetImageType(), kFormatPnm);
        EXPECT_EQ(image.GetBitsPerPixel(), c.bits) << c.file;
        EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, kAnyToPpm, path)) << c.file;
    }

    // 16-bit samples keep their high byte.
    Tool("pgmramp -lr 300 2 | pamdepth 65535 > " + dir.File("deep.pgm"));
    const Bytes deep = ReadWholeFile(dir.File("deep.pgm"));
    CRaster image;
    ASSERT_TRUE(image.LoadFromPath(dir.File("deep.pgm").c_str(), kFormatPnm)) << image.GetLastErrorText();
    ASSERT_EQ(image.GetBitsPerPixel(), 8);
    const std::size_t data = deep.size() - 300 * 2 * 2;
    for (std::uint32_t x = 0; x < 300; ++x) ASSERT_EQ(image.GetPixelIndex(std::int32_t(x), 1), deep[data + x * 2]) << x;
}

TEST(JasRas, AgreesWithNetpbm)
{
    TempDir dir;
    // netpbm writes run-length files with a colour map for few colours, plain 24-bit rows for many.
    WritePillowPicture(dir, "c.ppm", 23, 9);
    Tool("ppmpat -gingham2 21 5 > " + dir.File("few.ppm"));
    Tool("pgmramp -lr 17 5 > " + dir.File("r.pgm"));
    Tool("pbmmake -gray 13 7 > " + dir.File("g.pbm"));
    Tool("pnmtorast -quiet < " + dir.File("few.ppm") + " > " + dir.File("few.ras"));
    Tool("pnmtorast -quiet -standard < " + dir.File("c.ppm") + " > " + dir.File("c.ras"));
    Tool("pnmtorast -quiet < " + dir.File("c.ppm") + " > " + dir.File("c_rle.ras"));
    Tool("pnmtorast -quiet -standard < " + dir.File("r.pgm") + " > " + dir.File("r.ras"));
    Tool("pnmtorast -quiet < " + dir.File("g.pbm") + " > " + dir.File("g.ras"));
    for (const char* name : {"few.ras", "c.ras", "c_rle.ras", "r.ras", "g.ras"}) {
        const std::string path = dir.File(name);
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatRas)) << name << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetImageType(), kFormatRas);
        EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, "sh -c 'rasttopnm \"$1\" | ppmtoppm' r", path)) << name;
    }

    CRaster grey, rgb;
    FillGrey(grey, 17, 6);
    FillTrueColor(rgb, 9, 4, false);
    for (CRaster* image : {&grey, &rgb}) {
        const std::string path = dir.File("ours.ras");
        ASSERT_TRUE(image->SaveToPath(path.c_str(), kFormatRas));
        ExpectNetpbmReads(dir, "sh -c 'rasttopnm \"$1\" | ppmtoppm' r", path, *image);
        CRaster back;
        ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatNone)) << back.GetLastErrorText();
        ExpectSamePixels(*image, back);
    }
}

TEST(JasPgx, ThroughOpenJpegsTools)
{
    TempDir dir;
    CRaster grey;
    FillGrey(grey, 40, 33);
    const std::string ours = dir.File("ours.pgx");
    ASSERT_TRUE(grey.SaveToPath(ours.c_str(), kFormatPgx));
    EXPECT_EQ(Slice(ReadWholeFile(ours), 0, 15),
              (Bytes{'P', 'G', ' ', 'M', 'L', ' ', '+', ' ', '8', ' ', '4', '0', ' ', '3', '3'}));
    Tool("opj_compress -i " + ours + " -o " + dir.File("o.j2k"));
    Tool("opj_decompress -i " + dir.File("o.j2k") + " -o " + dir.File("o.pgm"));
    ExpectNetpbmReads(dir, "ppmtoppm <", dir.File("o.pgm"), grey);

    // OpenJPEG's own PGX files, 8 and 16 bits, read as its PGM of the same code stream (high bytes).
    Tool("pgmramp -lr 300 40 > " + dir.File("r.pgm"));
    Tool("pgmramp -lr 300 40 | pamdepth 4095 > " + dir.File("d.pgm"));
    for (const char* name : {"r", "d"}) {
        const std::string j2k = dir.File(std::string(name) + ".j2k");
        Tool("opj_compress -i " + dir.File(std::string(name) + ".pgm") + " -o " + j2k);
        Tool("opj_decompress -i " + j2k + " -o " + dir.File(std::string(name) + ".pgx"));
        CRaster fromPgx, fromJ2k;
        ASSERT_TRUE(fromPgx.LoadFromPath(dir.File(std::string(name) + "_0.pgx").c_str(), kFormatPgx) ||
                    fromPgx.LoadFromPath(dir.File(std::string(name) + ".pgx").c_str(), kFormatPgx))
            << name << ": " << fromPgx.GetLastErrorText();
        ASSERT_TRUE(fromJ2k.LoadFromPath(j2k.c_str(), kFormatJpc)) << fromJ2k.GetLastErrorText();
        EXPECT_EQ(fromPgx.GetImageType(), kFormatPgx);
        ExpectSamePixels(fromPgx, fromJ2k);
    }

    CRaster rgb;
    FillTrueColor(rgb, 3, 3, false);
    ExpectEncodeFits(rgb, kFormatPgx, false, "PGX can save only GrayScale images");
}

TEST(JasJpeg2000, OpenJpegReadsOurFiles)
{
    TempDir dir;
    CRaster grey, rgb;
    FillGrey(grey, 64, 40);
    FillTrueColor(rgb, 50, 37, false);
    for (ImageFormatId id : {kFormatJp2, kFormatJpc}) {
        for (CRaster* image : {&grey, &rgb}) {
            const std::string path = dir.File(id == kFormatJp2 ? "a.jp2" : "a.j2k");
            const std::string out = dir.File(image == &grey ? "a.pgm" : "a.ppm");
            // Quality 100 keeps every bit.
            image->GetInfo().quality = 100.0f;
            ASSERT_TRUE(image->SaveToPath(path.c_str(), id)) << image->GetLastErrorText();
            Tool("opj_decompress -i " + path + " -o " + out);
            ExpectNetpbmReads(dir, "ppmtoppm <", out, *image);
            CRaster back;
            ASSERT_TRUE(back.LoadFromPath(path.c_str(), kFormatNone)) << back.GetLastErrorText();
            EXPECT_EQ(back.GetImageType(), id);
            ExpectSamePixels(*image, back);

            // Quality 10 makes a file of about a tenth of the picture, which both decoders read alike.
            image->GetInfo().quality = 10.0f;
            ASSERT_TRUE(image->SaveToPath(path.c_str(), id)) << image->GetLastErrorText();
            const std::size_t raw = std::size_t(image->GetWidth()) * image->GetHeight() * (image == &grey ? 1 : 3);
            EXPECT_LT(ReadWholeFile(path).size(), raw / 10 + 400);
            Tool("opj_decompress -i " + path + " -o " + out);
            CRaster lossy;
            ASSERT_TRUE(lossy.LoadFromPath(path.c_str(), id)) << lossy.GetLastErrorText();
            EXPECT_TRUE(TopDownRgb(lossy) == NetpbmRgb(dir, "ppmtoppm <", out));
        }
    }
}

TEST(JasJpeg2000, ReadsOpenJpegsFiles)
{
    TempDir dir;
    WritePillowPicture(dir, "c.ppm", 45, 38);
    // Big enough for its code-blocks to be decoded on OpenJPEG's threads.
    WritePillowPicture(dir, "big.ppm", 1024, 768);
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "im = Image.open(sys.argv[1] + '/c.ppm').convert('RGBA')\n"
              "im.putalpha(Image.linear_gradient('L').resize(im.size))\n"
              "im.save(sys.argv[1] + '/rgba.png')\n"
              "im.convert('LA').save(sys.argv[1] + '/la.png')\n",
              dir.Path().string());
    Tool("pgmramp -lr 300 40 | pamdepth 65535 > " + dir.File("deep.pgm"));
    struct Case {
        const char* input;
        const char* output;
        const char* options;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {"c.ppm", "c.jp2", "", 24},
        {"c.ppm", "c_lossy.j2k", "-r 20 -I", 24},
        {"c.ppm", "c_tiles.jp2", "-t 16,16 -n 3", 24},
        {"c.ppm", "c_64_tiles.j2k", "-t 6,5 -n 2", 24},
        {"big.ppm", "big.jp2", "", 24},
        {"big.ppm", "big_lossy_tiles.j2k", "-r 10 -I -t 300,200", 24},
        {"deep.pgm", "deep.jp2", "", 8},
        {"rgba.png", "rgba.jp2", "", 24},
        {"la.png", "la.jp2", "", 8},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.output);
        Tool(std::string("opj_compress -i ") + dir.File(c.input) + " -o " + path + " " + c.options);
        const std::string check = dir.File("check.ppm");
        Tool("opj_decompress -i " + path + " -o " + dir.File("check.png"));
        // Pillow flattens OpenJPEG's PNG to the colours a viewer without alpha shows.
        RunPython(dir,
                  "import sys\n"
                  "from PIL import Image\n"
                  "import numpy\n"
                  "im = Image.open(sys.argv[1])\n"
                  "if im.mode.startswith('I'):\n"
                  "    im = Image.fromarray((numpy.array(im) >> 8).astype('uint8'))\n"
                  "im = im.convert('RGB') if im.mode in ('RGB', 'RGBA') else im.getchannel(0).convert('RGB')\n"
                  "im.save(sys.argv[2])\n",
                  dir.File("check.png") + " " + check);
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatNone)) << c.output << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetBitsPerPixel(), c.bits) << c.output;
        EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, "ppmtoppm <", check)) << c.output;
    }

    // Grey and alpha are two components: each frame is one of them.
    CRaster alpha;
    alpha.GetInfo().frameNumber = 1;
    ASSERT_TRUE(alpha.LoadFromPath(dir.File("la.jp2").c_str(), kFormatJp2)) << alpha.GetLastErrorText();
    EXPECT_EQ(alpha.GetFrameCount(), 2);
    EXPECT_NE(TopDownIndexes(alpha), Bytes());
    CRaster none;
    none.GetInfo().frameNumber = 2;
    EXPECT_FALSE(none.LoadFromPath(dir.File("la.jp2").c_str(), kFormatJp2));
    EXPECT_STREQ(none.GetLastErrorText(), "wrong frame!");
    EXPECT_EQ(none.GetFrameCount(), 2);
}

namespace {

// A JPEG-2000 file whose colour box says sYCC, its chroma sampled every `dx` columns and `dy` rows, made with
// OpenJPEG's own encoder.
void WriteSycc(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t dx, std::uint32_t dy)
{
    opj_image_cmptparm_t parameters[3] = {};
    for (std::uint32_t k = 0; k < 3; ++k) {
        parameters[k].dx = k ? dx : 1;
        parameters[k].dy = k ? dy : 1;
        parameters[k].w = (w + parameters[k].dx - 1) / parameters[k].dx;
        parameters[k].h = (h + parameters[k].dy - 1) / parameters[k].dy;
        parameters[k].prec = 8;
    }
    opj_image_t* image = opj_image_create(3, parameters, OPJ_CLRSPC_SYCC);
    ASSERT_NE(image, nullptr);
    image->x1 = w;
    image->y1 = h;
    for (std::uint32_t k = 0; k < 3; ++k)
        for (std::uint32_t i = 0; i < parameters[k].w * parameters[k].h; ++i)
            image->comps[k].data[i] = std::int32_t((i * (37 + 16 * k) + 60 * k) % 256);
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;
    settings.cp_disto_alloc = 1;
    settings.numresolution = 2;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
    EXPECT_TRUE(opj_setup_encoder(codec, &settings, image) && opj_start_compress(codec, image, stream) &&
                opj_encode(codec, stream) && opj_end_compress(codec, stream));
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
}

}  // namespace

// A colour box that says sYCC: the picture is turned to sRGB as OpenJPEG's own tool shows it (within two
// levels), also with chroma sampled at half the width or half the width and height.
TEST(JasJpeg2000, SyccBecomesRgbAsOpenJpegShowsIt)
{
    TempDir dir;
    const std::string given = CorpusFile("fuzz_jas", "sycc.jp2");
    WriteSycc(dir.File("s422.jp2"), 33, 17, 2, 1);
    WriteSycc(dir.File("s420.jp2"), 33, 17, 2, 2);
    for (const std::string& path : {given, dir.File("s422.jp2"), dir.File("s420.jp2")}) {
        Tool("opj_decompress -i " + path + " -o " + dir.File("ref.ppm"));
        std::uint32_t w = 0, h = 0;
        Bytes reference;
        ReadWithNetpbm(dir, "ppmtoppm <", dir.File("ref.ppm"), w, h, reference);
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatJp2)) << path << ": " << image.GetLastErrorText();
        ASSERT_EQ(image.GetBitsPerPixel(), 24) << path;
        ASSERT_EQ(image.GetWidth(), w) << path;
        ASSERT_EQ(image.GetHeight(), h) << path;
        const Bytes ours = TopDownRgb(image);
        ASSERT_EQ(ours.size(), reference.size()) << path;
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - reference[i]));
        EXPECT_LE(worst, 2) << path;
    }
}

TEST(JasEncode, RefusesColourPalettes)
{
    CRaster paletted;
    FillIndexed(paletted, 4, 4, 8);
    for (ImageFormatId id : {kFormatJp2, kFormatJpc, kFormatPgx, kFormatPnm, kFormatRas})
        ExpectEncodeFits(paletted, id, false, "JasPer can save only RGB or GrayScale images");
}

TEST(JasDecode, MalformedFiles)
{
    CRaster grey;
    FillGrey(grey, 40, 33);
    const Bytes j2k = EncodeToMemory(grey, kFormatJpc);
    const Bytes jp2 = EncodeToMemory(grey, kFormatJp2);
    const Bytes ras = EncodeToMemory(grey, kFormatRas);
    auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    Bytes rle = Slice(ras, 0, 32);
    rle[23] = 2;  // run-length, but runs that cannot fill the picture
    for (std::uint8_t b : {0x80, 0xFF, 7}) rle.push_back(b);
    const MalformedCase cases[] = {
        {"unknown", text("hello"), "error: unknowm format"},
        {"truncated code stream", Slice(j2k, 0, j2k.size() / 2), "error: cannot load image data"},
        {"truncated jp2 header", Slice(jp2, 0, 40), "error: cannot load image data"},
        {"pnm without size", text("P5\n"), "error: cannot load image data"},
        {"pnm maxval 0", text("P5 2 2 0\n\1\1\1\1"), "error: cannot load image data"},
        {"pnm short rows", text("P6 2 2 255\n\1\2\3"), "error: cannot load image data"},
        {"plain pnm short", text("P2 2 2 255 1 2 3"), "error: cannot load image data"},
        {"pnm huge and short", text("P5 100000 100000 255\n\1"), "error: cannot load image data"},
        {"pnm number overflow", text("P5 99999999999 1 255\n\1"), "error: cannot load image data"},
        {"pgx short", text("PG ML + 8 4 4\n\1\2"), "error: cannot load image data"},
        {"pgx precision 0", text("PG ML + 0 1 1\n\1"), "error: cannot load image data"},
        {"ras short", Slice(ras, 0, ras.size() - 1), "error: cannot load image data"},
        {"ras depth 7",
         [&] {
             Bytes b = ras;
             b[15] = 7;
             return b;
         }(),
         "error: cannot load image data"},
        {"ras runs short", rle, "error: cannot load image data"},
    };
    ExpectDecodeFailures(cases, kFormatPnm);
}

TEST(JasDecode, DimensionProbeAndCancel)
{
    CRaster source;
    FillGrey(source, 300, 200);
    for (ImageFormatId id : {kFormatJp2, kFormatJpc, kFormatPgx, kFormatPnm, kFormatRas}) {
        const Bytes file = EncodeToMemory(source, id);
        CRaster probe;
        probe.SetStopFlag(-1);
        ASSERT_TRUE(DecodeFromMemory(probe, file, id)) << id;
        EXPECT_FALSE(probe.IsValid());
        EXPECT_EQ(probe.GetWidth(), 300u);
        EXPECT_EQ(probe.GetHeight(), 200u);
        EXPECT_EQ(probe.GetImageType(), id);
        EXPECT_STREQ(probe.GetLastErrorText(), "output dimensions returned");
        CRaster cancelled;
        cancelled.SetStopFlag(1);
        EXPECT_FALSE(DecodeFromMemory(cancelled, file, id));
        EXPECT_STREQ(cancelled.GetLastErrorText(), "Cancelled");
    }
}

// A code stream declares its tiles and components in the main header; OpenJPEG sets up structures for each
// tile component before it reads any tile. Those that not even every byte of the file could pay for beyond the
// allowance are refused before that, in both forms; a complete file with thousands of tiles decodes.
TEST(JasDecode, TilesBeyondWhatTheFileCarriesAreRefusedBeforeAllocation)
{
    TempDir dir;
    WritePillowPicture(dir, "c.ppm", 80, 64);
    const std::string many = dir.File("many.j2k");
    Tool("opj_compress -i " + dir.File("c.ppm") + " -o " + many + " -t 1,1 -n 1");
    Tool("opj_decompress -i " + many + " -o " + dir.File("ref.ppm"));
    CRaster complete;
    ASSERT_TRUE(complete.LoadFromPath(many.c_str(), kFormatJpc)) << complete.GetLastErrorText();
    EXPECT_TRUE(TopDownRgb(complete) == NetpbmRgb(dir, "ppmtoppm <", dir.File("ref.ppm")));

    const Bytes jp2 = ReadWholeFile(CorpusFile("fuzz_jas", "jp2_65535_tiles_64_components.jp2"));
    ASSERT_EQ(jp2.size(), 356u);
    ASSERT_EQ(std::string(jp2.begin() + 0x51, jp2.begin() + 0x55), "jp2c");
    // The same file with its code stream box in the long form (a 64-bit length after the type).
    Bytes longBox(jp2.begin(), jp2.begin() + 0x4D);
    const std::uint64_t boxLength = jp2.size() - 0x4D + 8;
    for (const char b : {'\0', '\0', '\0', '\1', 'j', 'p', '2', 'c'}) longBox.push_back(std::uint8_t(b));
    for (int shift = 56; shift >= 0; shift -= 8) longBox.push_back(std::uint8_t(boxLength >> shift));
    longBox.insert(longBox.end(), jp2.begin() + 0x55, jp2.end());
    struct Case {
        const char* name;
        Bytes file;
        ImageFormatId id;
    };
    const Case cases[] = {
        {"65535 tiles x 64 components", ReadWholeFile(CorpusFile("fuzz_jas", "j2k_65535_tiles_64_components.j2k")),
         kFormatJpc},
        {"in a JP2 box", jp2, kFormatJp2},
        {"in a long JP2 box", longBox, kFormatJp2},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.file.size(), 200u) << c.name;
        ExpectRefusedSmall(c.name, c.file, c.id, CRaster::kPictureBeyondDataText);
    }
    // 5120 tiles of three components cut to 20000 bytes: within the allowance, OpenJPEG sets them up and fails the
    // file where it ends.
    ExpectRefusedSmall("cut", Slice(ReadWholeFile(many), 0, 20000), kFormatJpc, "error: cannot load image data",
                       std::int64_t(256) << 10);
}

namespace {

// A JP2 file around `codestream` (one component of 8-bit indices, `w` x `h`) whose header box maps the indices
// through a palette of three 8-bit columns, as an indexed JPEG-2000 file is laid out.
Bytes IndexedJp2(const Bytes& codestream, std::uint32_t w, std::uint32_t h,
                 const std::vector<std::array<std::uint8_t, 3>>& palette)
{
    auto be = [](Bytes& b, std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    auto box = [&](const char* type, const Bytes& contents) {
        Bytes b;
        be(b, 8 + contents.size(), 4);
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), contents.begin(), contents.end());
        return b;
    };
    Bytes ihdr, colr, pclr, cmap;
    be(ihdr, h, 4);
    be(ihdr, w, 4);
    be(ihdr, 1, 2);
    for (const std::uint8_t b : {7, 7, 0, 0}) ihdr.push_back(b);
    for (const std::uint8_t b : {1, 0, 0}) colr.push_back(b);
    be(colr, 16, 4);  // sRGB
    be(pclr, palette.size(), 2);
    for (const std::uint8_t b : {3, 7, 7, 7}) pclr.push_back(b);
    for (const auto& entry : palette) pclr.insert(pclr.end(), entry.begin(), entry.end());
    for (std::uint8_t column = 0; column < 3; ++column)
        for (const std::uint8_t b : {0, 0, 1, int(column)}) cmap.push_back(std::uint8_t(b));
    Bytes header = box("ihdr", ihdr);
    for (const Bytes& b : {box("colr", colr), box("pclr", pclr), box("cmap", cmap)})
        header.insert(header.end(), b.begin(), b.end());
    Bytes file = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const Bytes ftyp = box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
    for (const Bytes& b : {ftyp, box("jp2h", header), box("jp2c", codestream)})
        file.insert(file.end(), b.begin(), b.end());
    return file;
}

}  // namespace

// An indexed JP2 file (a palette box and its component mapping) decodes to the colours of its palette, as
// OpenJPEG's own tool shows them: a small one of the corpus and one with a ramp of indices through 256 colours.
TEST(JasJpeg2000, IndexedFilesDecodeAsOpenJpegShowsThem)
{
    TempDir dir;
    Tool("pgmramp -lr 40 30 > " + dir.File("index.pgm"));
    Tool("opj_compress -i " + dir.File("index.pgm") + " -o " + dir.File("index.j2k") + " -n 3");
    std::vector<std::array<std::uint8_t, 3>> palette;
    for (int i = 0; i < 256; ++i) palette.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
    const std::string ramp = dir.File("ramp.jp2");
    const Bytes rampFile = IndexedJp2(ReadWholeFile(dir.File("index.j2k")), 40, 30, palette);
    std::ofstream(ramp, std::ios::binary)
        .write(reinterpret_cast<const char*>(rampFile.data()), std::streamsize(rampFile.size()));
    for (const std::string& path : {CorpusFile("fuzz_jas", "jp2_16x16_pclr_3columns_small.jp2"), ramp}) {
        Tool("opj_decompress -i " + path + " -o " + dir.File("ref.ppm"));
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatJp2)) << path << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetBitsPerPixel(), 24) << path;
        EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, "ppmtoppm <", dir.File("ref.ppm"))) << path;
    }
}

namespace {

void Be(Bytes& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A marker segment: the marker, the length and `body`.
Bytes Segment(std::uint16_t marker, const Bytes& body)
{
    Bytes b;
    Be(b, marker, 2);
    Be(b, body.size() + 2, 2);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The fields of a COD (after its progression, layers and transform) or a COC: levels, code-block exponents and,
// when `precinct` is not negative, that precinct byte for every resolution.
Bytes StyleFields(std::uint32_t levels, std::uint32_t block, int precinct)
{
    Bytes b = {std::uint8_t(levels), std::uint8_t(block - 2), std::uint8_t(block - 2), 0, 1};
    for (std::uint32_t r = 0; precinct >= 0 && r <= levels; ++r) b.push_back(std::uint8_t(precinct));
    return b;
}

Bytes Cod(std::uint32_t levels, std::uint32_t block, std::uint32_t layers, int precinct = -1)
{
    Bytes b = {std::uint8_t(precinct >= 0 ? 1 : 0), 0};
    Be(b, layers, 2);
    b.push_back(0);
    const Bytes fields = StyleFields(levels, block, precinct);
    b.insert(b.end(), fields.begin(), fields.end());
    return Segment(0xFF52, b);
}

Bytes Coc(std::uint8_t component, std::uint32_t levels, std::uint32_t block)
{
    Bytes b = {component, 0};
    const Bytes fields = StyleFields(levels, block, -1);
    b.insert(b.end(), fields.begin(), fields.end());
    return Segment(0xFF53, b);
}

// A code stream of 8-bit components as an encoder lays it out: SIZ, then `main` (COD, COC...), a QCD without
// quantisation for `levels` (bands of `exponent` + `guard` - 1 bit-planes), and for each tile a tile-part whose header holds
// `tileHeader` and whose data are `packets`, or else `data` zero bytes (empty packets).
struct Codestream {
    std::uint32_t width = 0, height = 0, tile = 0;  // tile 0: one tile
    std::uint32_t components = 1;
    std::uint32_t levels = 5;
    Bytes main;
    Bytes tileHeader;
    std::size_t data = 68;
    Bytes packets;
    std::uint8_t guard = 2, exponent = 8;

    Bytes Make() const
    {
        const std::uint32_t tw = tile ? tile : width, th = tile ? tile : height;
        Bytes siz = {0, 0};
        for (const std::uint32_t v : {width, height, 0u, 0u, tw, th, 0u, 0u}) Be(siz, v, 4);
        Be(siz, components, 2);
        for (std::uint32_t k = 0; k < components; ++k)
            for (const std::uint8_t b : {7, 1, 1}) siz.push_back(b);
        Bytes file = {0xFF, 0x4F};
        const Bytes head = Segment(0xFF51, siz);
        file.insert(file.end(), head.begin(), head.end());
        file.insert(file.end(), main.begin(), main.end());
        Bytes quantisation = {std::uint8_t(guard << 5)};
        quantisation.insert(quantisation.end(), 3 * levels + 1, std::uint8_t(exponent << 3));
        quantisation = Segment(0xFF5C, quantisation);
        file.insert(file.end(), quantisation.begin(), quantisation.end());
        const std::size_t dataBytes = packets.empty() ? data : packets.size();
        const std::uint64_t tiles = std::uint64_t((width + tw - 1) / tw) * ((height + th - 1) / th);
        for (std::uint64_t t = 0; t < tiles; ++t) {
            Bytes sot;
            Be(sot, t, 2);
            Be(sot, 12 + tileHeader.size() + 2 + dataBytes, 4);
            sot.push_back(0);
            sot.push_back(1);
            const Bytes part = Segment(0xFF90, sot);
            file.insert(file.end(), part.begin(), part.end());
            file.insert(file.end(), tileHeader.begin(), tileHeader.end());
            file.push_back(0xFF);
            file.push_back(0x93);
            if (packets.empty())
                file.insert(file.end(), data, 0);
            else
                file.insert(file.end(), packets.begin(), packets.end());
        }
        file.push_back(0xFF);
        file.push_back(0xD9);
        return file;
    }
};

}  // namespace

// OpenJPEG builds records for every precinct and code-block of a tile, and a table for every layer, before it
// reads the tile's packets; a file whose packet data cannot pay for what its coding styles (in the main header or
// a tile-part header) make it build beyond the allowance is refused before anything is built, and so is a palette
// or a set of components whose samples pass it, and a file without packet data. Honest files of the same shapes,
// and compressible pictures whose few bytes the allowance takes, decode as OpenJPEG's own tool shows them.
TEST(JasDecode, StructuresBeyondWhatThePacketDataPayForAreRefusedBeforeAllocation)
{
    auto codestream = [](std::uint32_t size, Bytes main, Bytes tileHeader = {}, std::uint32_t components = 1) {
        Codestream c;
        c.width = c.height = size;
        c.components = components;
        c.main = std::move(main);
        c.tileHeader = std::move(tileHeader);
        return c.Make();
    };
    Codestream empty;
    empty.width = empty.height = 1024;
    empty.tile = 512;
    empty.main = Cod(5, 6, 1);
    empty.data = 0;
    Codestream huge;  // four components of 2^62 samples: 2^64 in all
    huge.width = huge.height = 1u << 31;
    huge.components = 4;
    huge.main = Cod(5, 6, 1);
    struct Case {
        const char* name;
        Bytes file;
        ImageFormatId id;
        const char* text;
    };
    const Case cases[] = {
        {"4 x 4 code-blocks over 11584 x 11584", ReadWholeFile(CorpusFile("fuzz_jas", "j2k_11584_cblk4x4_nl5.j2k")),
         kFormatJpc, CRaster::kPictureBeyondDataText},
        {"65535 layers of 2 x 2 precincts",
         ReadWholeFile(CorpusFile("fuzz_jas", "j2k_4096_layers65535_nl10_prec2.j2k")), kFormatJpc,
         CRaster::kPictureBeyondDataText},
        {"65535 layers of 32 x 32 precincts", codestream(1024, Cod(5, 6, 65535, 0x55)), kFormatJpc,
         CRaster::kPictureBeyondDataText},
        {"4 x 4 code-blocks set by a tile-part header", codestream(8192, Cod(5, 6, 1), Cod(5, 2, 1)), kFormatJpc,
         CRaster::kPictureBeyondDataText},
        // (Three components of 6144 x 6144 and their picture fit the allowance with the main header's blocks.)
        {"4 x 4 code-blocks for the second component", codestream(6144, Cod(5, 6, 1) + Coc(1, 5, 2), {}, 3), kFormatJpc,
         CRaster::kPictureBeyondDataText},
        {"no packet data", empty.Make(), kFormatJpc, CRaster::kPictureBeyondDataText},
        {"30 palette columns over 4096 x 4096", ReadWholeFile(CorpusFile("fuzz_jas", "jp2_4096_pclr_30columns.jp2")),
         kFormatJp2, CRaster::kPictureBeyondDataText},
        {"samples summing past 2^64", huge.Make(), kFormatJpc, CRaster::kPictureBeyondDataText},
        {"16384 x 16384 in a few bytes", codestream(16384, Cod(5, 6, 1)), kFormatJpc, CRaster::kPictureBeyondDataText},
        // (What 65535 tiles of 300 components in 33 resolutions make is worked out by the tiles' rows and columns.)
        {"255 x 257 tiles of 300 components",
         ReadWholeFile(CorpusFile("fuzz_jas", "j2k_many_tile_components_300_8MB.j2k")), kFormatJpc,
         CRaster::kPictureBeyondDataText},
    };
    for (const Case& c : cases) ExpectRefusedSmall(c.name, c.file, c.id, c.text);

    TempDir dir;
    WritePillowPicture(dir, "c.ppm", 300, 200);
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "Image.effect_noise((1500, 1500), 40).save(sys.argv[1] + '/noise.pgm')\n"
              "Image.new('RGB', (1024, 1024), (77, 77, 77)).save(sys.argv[1] + '/flat.ppm')\n",
              dir.Path().string());
    struct Honest {
        const char* input;
        const char* output;
        const char* options;
    };
    const Honest honest[] = {
        {"c.ppm", "layers.j2k", "-r 20,10,1 -n 6 -b 16,16"},
        {"c.ppm", "precincts.jp2", "-r 20,10,1 -c [64,64],[32,32] -b 16,16"},
        {"c.ppm", "tiles.j2k", "-t 40,25 -r 20,10,1 -n 3"},
        {"noise.pgm", "blocks4.j2k", "-b 4,4"},
        // A million code-blocks in a few hundred bytes.
        {"flat.ppm", "flat_blocks4.jp2", "-b 4,4"},
        {"c.ppm", "tile_parts.j2k", "-t 64,64 -TP R -n 4"},
    };
    for (const Honest& h : honest) {
        const std::string path = dir.File(h.output);
        Tool(std::string("opj_compress -i ") + dir.File(h.input) + " -o " + path + " " + h.options);
        Tool("opj_decompress -i " + path + " -o " + dir.File("ref.ppm"));
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatNone)) << h.output << ": " << image.GetLastErrorText();
        EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, kAnyToPpm, dir.File("ref.ppm"))) << h.output;
    }
}

namespace {

// `file` with `bytes` put in at `at`.
Bytes Inserted(Bytes file, std::size_t at, const Bytes& bytes)
{
    file.insert(file.begin() + std::ptrdiff_t(at), bytes.begin(), bytes.end());
    return file;
}

// Where the tile-part after the first starts.
std::size_t SecondTilePart(const Bytes& file)
{
    const Bytes sot = {0xFF, 0x90, 0x00, 0x0A};
    const auto first = std::search(file.begin(), file.end(), sot.begin(), sot.end());
    return std::size_t(std::search(first + 1, file.end(), sot.begin(), sot.end()) - file.begin());
}

// A start-of-tile segment of `length` bytes for a tile-part of `tile`.
Bytes Sot(std::uint32_t tile, std::uint32_t length, std::uint8_t part, std::uint8_t parts)
{
    Bytes body;
    Be(body, tile, 2);
    Be(body, length, 4);
    body.push_back(part);
    body.push_back(parts);
    return Segment(0xFF90, body);
}

}  // namespace

// The headers are walked as OpenJPEG reads them, so that no coding style it applies goes unseen: after a marker
// it does not know, it looks two bytes at a time for one it knows (a style inside such a segment counts); after an
// empty tile-part, it reads on as if in its header, so that only the end of the stream may follow it. What it
// cannot decode, a walk that cannot follow it refuses before anything is built; what it decodes, so do we.
TEST(JasDecode, TheHeaderWalkFollowsTheStreamAsOpenJpegReadsIt)
{
    auto codestream = [](std::uint32_t size, std::uint32_t tile, const Bytes& main) {
        Codestream c;
        c.width = c.height = size;
        c.tile = tile;
        c.main = main;
        return c.Make();
    };
    const Bytes pad = {0, 0};
    const Bytes twoTiles = codestream(128, 64, Cod(5, 6, 1));
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    const Case refused[] = {
        {"a style after an empty tile-part", ReadWholeFile(CorpusFile("fuzz_jas", "j2k_empty_tilepart_hides_cod.j2k")),
         "error: cannot load image data"},
        {"a style inside an unknown segment",
         codestream(1024, 0, Cod(5, 6, 1) + Segment(0xFF70, pad + Cod(10, 6, 65535, 0x11))),
         CRaster::kPictureBeyondDataText},
        {"bytes where a tile-part starts", Inserted(twoTiles, SecondTilePart(twoTiles), {0, 0, 0, 0}),
         "error: cannot load image data"},
        {"an empty tile-part before another", Inserted(twoTiles, SecondTilePart(twoTiles), Sot(0, 12, 1, 2)),
         "error: cannot load image data"},
        {"a marker no tile-part header holds", Inserted(twoTiles, SecondTilePart(twoTiles) + 12, Segment(0xFF70, pad)),
         "error: cannot load image data"},
    };
    for (const Case& c : refused) ExpectRefusedSmall(c.name, c.file, kFormatJpc, c.text);

    const Bytes flat = codestream(64, 0, Cod(5, 6, 1));
    const Case decoded[] = {
        {"an unknown segment", codestream(64, 0, Cod(5, 6, 1) + Segment(0xFF70, {1, 2, 3, 4})), nullptr},
        {"an empty tile-part at the end", Inserted(flat, flat.size() - 2, Sot(0, 12, 1, 2)), nullptr},
    };
    TempDir dir;
    for (const Case& c : decoded) {
        const std::string path = dir.File("c.j2k");
        testsupport::WriteFile(path, c.file);
        Tool("opj_decompress -i " + path + " -o " + dir.File("ref.pgm"));
        CRaster image;
        ASSERT_TRUE(image.LoadFromPath(path.c_str(), kFormatJpc)) << c.name << ": " << image.GetLastErrorText();
        EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, kAnyToPpm, dir.File("ref.pgm"))) << c.name;
    }
}

namespace {

// The bits of a packet header, a 0 bit stuffed after each byte of 0xFF.
class HeaderBits {
public:
    void Put(std::uint32_t value, int n = 1)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (m_free == 0) {
                m_free = !m_bytes.empty() && m_bytes.back() == 0xFF ? 7 : 8;
                m_bytes.push_back(0);
            }
            --m_free;
            if ((value >> i) & 1) m_bytes.back() |= std::uint8_t(1u << m_free);
        }
    }
    // The header, ended on a byte other than 0xFF (after which a decoder reads one more).
    Bytes Done()
    {
        if (!m_bytes.empty() && m_bytes.back() == 0xFF) m_bytes.push_back(0);
        return m_bytes;
    }

private:
    Bytes m_bytes;
    int m_free = 0;
};

// The one packet of a code stream of one resolution, one layer and one precinct of `side` x `side` samples in
// code-blocks of 64 x 64, each with all its bit-planes and `passes` coding passes over `bytes` bytes.
Bytes OnePacket(std::uint32_t side, std::uint32_t passes, std::uint32_t bytes)
{
    const std::uint32_t across = (side + 63) / 64;
    // Both tag trees (inclusion in the first layer, no missing bit-plane) hold zeros: a 1 bit for each node that a
    // code-block's path from the root is first to meet.
    std::vector<std::uint32_t> widths;
    for (std::uint32_t w = across;; w = (w + 1) / 2) {
        widths.push_back(w);
        if (w == 1) break;
    }
    std::vector<std::vector<bool>> seen;
    for (const std::uint32_t w : widths) seen.emplace_back(std::size_t(w) * w, false);
    HeaderBits bits;
    bits.Put(1);  // not empty
    std::uint32_t lengthBits = 3;
    for (std::uint32_t p = passes; p > 1; p /= 2) ++lengthBits;
    for (std::uint32_t y = 0; y < across; ++y)
        for (std::uint32_t x = 0; x < across; ++x) {
            int fresh = 0;
            for (std::size_t level = 0; level < widths.size(); ++level) {
                const std::size_t node = std::size_t(y >> level) * widths[level] + (x >> level);
                if (!seen[level][node]) ++fresh;
                seen[level][node] = true;
            }
            bits.Put((1u << fresh) - 1, fresh);
            bits.Put((1u << fresh) - 1, fresh);
            if (passes == 1) {
                bits.Put(0);
            } else if (passes == 2) {
                bits.Put(2, 2);
            } else if (passes <= 5) {
                bits.Put(3, 2);
                bits.Put(passes - 3, 2);
            } else if (passes <= 36) {
                bits.Put(0xF, 4);
                bits.Put(passes - 6, 5);
            } else {
                bits.Put(0x1FF, 9);
                bits.Put(passes - 37, 7);
            }
            bits.Put(0);  // no more bits for the length
            bits.Put(bytes, int(lengthBits));
        }
    Bytes packet = bits.Done();
    for (std::uint32_t i = 0; i < across * across * bytes; ++i) packet.push_back(std::uint8_t(i * 37 + 11));
    return packet;
}

// A code stream of `side` x `side` samples of 30 bit-planes, one resolution, code-blocks of 64 x 64, whose data
// are `packets`.
Bytes OneResolution(std::uint32_t side, Bytes packets)
{
    Codestream c;
    c.width = c.height = side;
    c.levels = 0;
    c.main = Cod(0, 6, 1);
    c.guard = 3;
    c.exponent = 28;
    c.packets = std::move(packets);
    return c.Make();
}

// Decodes `file` as `id` in a child whose budgets have a 64th of the allowance (13 MB, 67 million steps), where a
// picture of a few megabytes stands for one 64 times larger: 0 when it decodes to `expected`, or, with `expected`
// empty, when it fails with `text`; 1 when it decodes where it should fail, 2 when it fails, 3 when its pixels
// differ, 4 when it fails with another text.
int DecodeOnSmallAllowance(const Bytes& file, ImageFormatId id, const Bytes& expected, const char* text = "")
{
    const ChildOutcome run = RunInChild(
        [&] {
            CDecodeBudget::DivideAllowances(64);
            CRaster image;
            const bool ok = DecodeFromMemory(image, file, id);
            if (expected.empty()) return ok ? 1 : std::strcmp(image.GetLastErrorText(), text) == 0 ? 0 : 4;
            if (!ok) return 2;
            return TopDownRgb(image) == expected ? 0 : 3;
        },
        0, 120);
    return run.finished ? run.result : -1;
}

}  // namespace

// Beyond the allowance, only the packet data OpenJPEG decodes pay: not the bytes after the last packet, which it
// never reads. Each code-block's coding passes are charged before the decode, over all its samples whatever its
// bytes: dozens of them over a byte cost what they cost. Honest files beyond the allowance, in every progression
// order, with precincts, layers, markers around the packets, tiles and every code-block style, decode as OpenJPEG's
// own tool shows them.
TEST(JasDecode, OnlyThePacketsOpenJpegDecodesPayAndEveryPassIsCharged)
{
    Bytes trailing = {0};  // an empty packet
    trailing.insert(trailing.end(), 100000, 0xA5);
    struct Refused {
        const char* name;
        Bytes file;
    };
    // Packets that bring no code-block data decode nothing, however many.
    Codestream empty;
    empty.width = empty.height = 2048;
    empty.main = Cod(5, 6, 65535);
    empty.packets.assign(std::size_t(65535) * 6, 0);
    const Refused refused[] = {
        {"bytes after the one packet", OneResolution(2048, trailing)},
        {"88 passes over a byte in every code-block", OneResolution(2048, OnePacket(2048, 88, 1))},
        {"empty packets in 65535 layers", empty.Make()},
    };
    for (const Refused& c : refused)
        EXPECT_EQ(DecodeOnSmallAllowance(c.file, kFormatJpc, {}, CRaster::kPictureBeyondDataText), 0) << c.name;
    // Nor do headers that include no code-block (a 1 bit, then a 0 for the one code-block's inclusion).
    Codestream nothing;
    nothing.width = nothing.height = 64;
    nothing.levels = 0;
    nothing.main = Cod(0, 6, 3);
    nothing.packets = {0x80, 0x80, 0x80};
    const Jpeg2000WalkTotals t = WalkTotals(nothing.Make());
    EXPECT_EQ(t.bytes, 0u);
    EXPECT_EQ(t.left, 0u);

    TempDir dir;
    const std::string packets = dir.File("packets.j2k");
    testsupport::WriteFile(packets, OneResolution(2048, OnePacket(2048, 3, 4)));
    Tool("opj_decompress -i " + packets + " -o " + dir.File("packets.pgm"));
    EXPECT_EQ(DecodeOnSmallAllowance(OneResolution(2048, OnePacket(2048, 3, 4)), kFormatJpc,
                                     NetpbmRgb(dir, kAnyToPpm, dir.File("packets.pgm"))),
              0)
        << "three passes over four bytes in every code-block";

    WritePillowPicture(dir, "c.ppm", 1200, 900);
    const char* const options[] = {
        "-r 20",
        "",
        "-I -r 10",
        "-p RLCP -r 30,10,1 -SOP -EPH",
        "-p RPCL -c [128,128],[64,64] -r 20,1",
        "-p PCRL -c [256,256] -r 10",
        "-p CPRL -c [256,256] -t 500,400",
        "-t 256,256 -TP R -n 4",
        "-M 1 -r 8",
        "-M 4 -b 16,16",
        "-M 63 -r 15",
    };
    for (const char* o : options) {
        const std::string path = dir.File("honest.j2k");
        Tool("opj_compress -i " + dir.File("c.ppm") + " -o " + path + " " + o);
        Tool("opj_decompress -i " + path + " -o " + dir.File("ref.ppm"));
        EXPECT_EQ(
            DecodeOnSmallAllowance(ReadWholeFile(path), kFormatJpc, NetpbmRgb(dir, kAnyToPpm, dir.File("ref.ppm"))), 0)
            << o;
    }
}

// PNM, PGX and Sun raster files keep no limit of their own: beyond the allowance, what their samples (stored, as
// text, or in runs) decode pays for them.
TEST(JasDecode, PicturesBeyondTheAllowanceArePaidByTheirData)
{
    TempDir dir;
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "im = Image.new('L', (2400, 2000))\n"
              "im.putdata([((x // 64) * 7 + (y // 64) * 13) % 256 for y in range(2000) for x in range(2400)])\n"
              "im.save(sys.argv[1] + '/big.pgm')\n"
              "im.crop((0, 0, 2000, 1500)).save(sys.argv[1] + '/text.pgm')\n"
              "im.crop((0, 0, 1800, 1800)).save(sys.argv[1] + '/plane.pgm')\n"
              "im.crop((0, 0, 950, 950)).save(sys.argv[1] + '/runs.pgm')\n",
              dir.Path().string());
    Tool("pnmtoplainpnm < " + dir.File("text.pgm") + " > " + dir.File("plain.pgm"));
    // (A grey Sun raster is one of 8-bit indices into a grey map, each making three samples.)
    Tool("pnmtorast -quiet < " + dir.File("runs.pgm") + " > " + dir.File("runs.ras"));
    // (OpenJPEG's tool names a PGX file after its component.)
    Tool("opj_compress -i " + dir.File("plane.pgm") + " -o " + dir.File("plane.j2k"));
    Tool("opj_decompress -i " + dir.File("plane.j2k") + " -o " + dir.File("plane.pgx"));
    struct Case {
        const char* file;
        const char* reference;
        ImageFormatId id;
    };
    const Case cases[] = {
        {"big.pgm", "big.pgm", kFormatPnm},
        {"plain.pgm", "text.pgm", kFormatPnm},
        {"runs.ras", "runs.pgm", kFormatRas},
        {"plane_0.pgx", "plane.pgm", kFormatPgx},
    };
    for (const Case& c : cases) {
        const Bytes file = ReadWholeFile(dir.File(c.file));
        EXPECT_EQ(DecodeOnSmallAllowance(file, c.id, NetpbmRgb(dir, kAnyToPpm, dir.File(c.reference))), 0) << c.file;
    }
}

namespace {

// A photo-like picture of `w` x `h` pixels (smooth waves and a little noise: compressible, but real) as photo.ppm,
// with its grey plane as grey.pgm, and as raw planes for the encoders' raw input: luma with chroma sampled every
// 2 x 2 (p420.raw) and every 3 x 3 (p333.raw) samples, and every plane sampled, every 2 x 2, 2 x 2 and 3 x 3
// (p223.raw); and a flat picture of the same size, flat.ppm.
void WritePhoto(const TempDir& dir, int w, int h)
{
    RunPython(dir,
              "import sys\n"
              "import numpy as np\n"
              "from PIL import Image\n"
              "d, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
              "y, x = np.mgrid[0:h, 0:w].astype(np.float32)\n"
              "r = 128 + 60 * np.sin(x / 37.0) + 50 * np.cos(y / 51.0 + x / 120.0)\n"
              "g = 128 + 70 * np.sin((x + y) / 73.0) + 30 * np.cos(x / 21.0)\n"
              "b = 128 + 80 * np.cos(np.hypot(x - w / 2, y - h / 2) / 39.0)\n"
              "a = np.stack([r, g, b], -1) + np.random.default_rng(1).normal(0, 4, (h, w, 3))\n"
              "a = np.clip(a, 0, 255).astype(np.uint8)\n"
              "Image.fromarray(a).save(d + '/photo.ppm')\n"
              "Image.fromarray(a[:, :, 0].copy()).save(d + '/grey.pgm')\n"
              "for step in (2, 3):\n"
              "    planes = [a[:, :, 0], a[::step, ::step, 1], a[::step, ::step, 2]]\n"
              "    open(d + '/p%d%d%d.raw' % ((4, 2, 0) if step == 2 else (3, 3, 3)), 'wb').write(\n"
              "        b''.join(p.copy().tobytes() for p in planes))\n"
              "planes = [a[::2, ::2, 0], a[::2, ::2, 1], a[::3, ::3, 2]]\n"
              "open(d + '/p223.raw', 'wb').write(b''.join(p.copy().tobytes() for p in planes))\n"
              "Image.new('RGB', (w, h), (90, 140, 200)).save(d + '/flat.ppm')\n",
              dir.Path().string() + " " + std::to_string(w) + " " + std::to_string(h));
}

// Moves the packet headers of a code stream written with SOP and EPH markers (which bound every header) out of the
// tile-parts' data: into PPM segments of the main header ("ppm"), or PPT segments of each tile-part's header ("ppt").
const char kGatherHeaders[] =
    "import sys, struct\n"
    "src, dst, mode = sys.argv[1], sys.argv[2], sys.argv[3]\n"
    "d = open(src, 'rb').read()\n"
    "at = d.index(b'\\xff\\x90')\n"
    "main, rest, parts, i = d[:at], d[at:], [], 0\n"
    "while rest[i:i + 2] == b'\\xff\\x90':\n"
    "    part = rest[i:i + struct.unpack('>I', rest[i + 6:i + 10])[0]]\n"
    "    sod = part.index(b'\\xff\\x93')\n"
    "    data, heads, bodies, j = part[sod + 2:], b'', b'', 0\n"
    "    while j < len(data):\n"
    "        e = data.index(b'\\xff\\x92', j + 6) + 2\n"
    "        k = data.find(b'\\xff\\x91', e)\n"
    "        k = len(data) if k < 0 else k\n"
    "        heads, bodies, j = heads + data[j + 6:e], bodies + data[j:j + 6] + data[e:k], k\n"
    "    parts.append((part[:12], part[12:sod], heads, bodies))\n"
    "    i += len(part)\n"
    "def segments(marker, b):\n"
    "    chunks = [b[k:k + 60000] for k in range(0, len(b), 60000)]\n"
    "    return b''.join(marker + struct.pack('>HB', len(c) + 3, z) + c for z, c in enumerate(chunks))\n"
    "out = main\n"
    "if mode == 'ppm':\n"
    "    out += segments(b'\\xff\\x60', b''.join(struct.pack('>I', len(h)) + h for _, _, h, _ in parts))\n"
    "for sot, head, h, body in parts:\n"
    "    p = head + (segments(b'\\xff\\x61', h) if mode == 'ppt' else b'') + b'\\xff\\x93' + body\n"
    "    out += sot[:6] + struct.pack('>I', 12 + len(p)) + sot[10:] + p\n"
    "open(dst, 'wb').write(out + rest[i:])\n";

bool Installed(const std::string& tool)
{
    return std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

namespace {

// A file made by an encoder users have: the encoder and its options (its input named among them, not its output);
// `gather` "ppm" or "ppt" moves the packet headers out of the data; `luma` compares it with the lossless luma.
struct EncodersFile {
    std::string command;
    const char* output;
    const char* gather = nullptr;
    bool luma = false;
};

// Each file, made in `dir` (where WritePhoto wrote its pictures), decodes on a 64th of the allowance as OpenJPEG's own
// tool shows it, or as its lossless luma where its chroma is sampled more coarsely (a grey picture of the first
// component, as for OpenJPEG's own files of the kind). Rows whose encoder is not installed are skipped, and said so.
void ExpectFollowedBeyondTheAllowance(const TempDir& dir, std::span<const EncodersFile> files)
{
    std::string missing;
    for (const EncodersFile& c : files) {
        const std::string tool = c.command.substr(0, c.command.find(' '));
        if (!Installed(tool)) {
            if (missing.find(tool) == std::string::npos) missing += " " + tool;
            continue;
        }
        const std::string path = dir.File(c.output);
        Tool(c.command + " -o " + (c.gather ? dir.File("plain.j2k") : path));
        if (c.gather) RunPython(dir, kGatherHeaders, dir.File("plain.j2k") + " " + path + " " + c.gather);
        Bytes expected;
        if (c.luma) {
            expected = NetpbmRgb(dir, kAnyToPpm, dir.File("grey.pgm"));
        } else {
            Tool("opj_decompress -i " + path + " -o " + dir.File("ref.ppm"));
            expected = NetpbmRgb(dir, kAnyToPpm, dir.File("ref.ppm"));
        }
        const ImageFormatId id = std::string(c.output).ends_with(".jp2") ? kFormatJp2 : kFormatJpc;
        EXPECT_EQ(DecodeOnSmallAllowance(ReadWholeFile(path), id, expected), 0) << c.command;
    }
    if (!missing.empty()) GTEST_SKIP() << "not installed, their rows skipped:" << missing;
}

}  // namespace

// The encoders users have write what the walk over the packets must follow as OpenJPEG reads it, or else a file
// beyond the allowance is refused. A picture of 640 x 480 on a 64th of the allowance stands for one 64 times larger.
// Here: progression order changes in the main header and in tile-part headers (as digital cinema writes them), with
// tiles in several tile-parts, and packet headers gathered in PPM and PPT segments.
TEST(JasJpeg2000, ProgressionChangesAndGatheredHeadersAreFollowed)
{
    TempDir dir;
    WritePhoto(dir, 640, 480);
    const std::string photo = " -i " + dir.File("photo.ppm");
    const EncodersFile files[] = {
        {"opj_compress -POC T1=0,0,1,5,3,CPRL/T1=5,0,1,6,3,CPRL" + photo, "poc.jp2"},
        {"opj_compress -r 20 -POC T1=0,0,1,5,3,CPRL/T1=5,0,1,6,3,CPRL" + photo, "poc_lossy.jp2"},
        {"opj_compress -r 40,20,10 -c [64,64] -POC T1=0,0,2,4,3,PCRL/T1=0,0,3,6,3,RPCL" + photo, "poc_layers.j2k"},
        {"opj_compress -t 320,240 -TP C -POC T0=0,0,1,6,2,CPRL/T0=0,2,1,6,3,LRCP" + photo, "poc_tiles.j2k"},
        {"opj_compress -cinema2K 24" + photo, "cinema.j2k"},
        {"opj_compress -SOP -EPH -r 10" + photo, "ppm.j2k", "ppm"},
        {"opj_compress -SOP -EPH -r 10,5 -p RLCP" + photo, "ppt.j2k", "ppt"},
        {"grk_compress -t 200,200 -S -E -p RPCL" + photo, "ppm_tiles.j2k", "ppm"},
        {"grk_compress -t 200,200 -S -E -p CPRL" + photo, "ppt_tiles.j2k", "ppt"},
    };
    ExpectFollowedBeyondTheAllowance(dir, files);
}

// The orders driven by position, with every sampling of the components (powers of two or not, the chroma coarser
// than the luma) and precincts down to one sample, and code-block styles.
TEST(JasJpeg2000, PositionOrdersWithAnySamplingAndPrecinctsAreFollowed)
{
    TempDir dir;
    WritePhoto(dir, 640, 480);
    const std::string photo = " -i " + dir.File("photo.ppm");
    const std::string raw420 = " -F 640,480,3,8,u@1x1:2x2:2x2 -i " + dir.File("p420.raw");
    const std::string raw333 = " -F 640,480,3,8,u@1x1:3x3:3x3 -i " + dir.File("p333.raw");
    const EncodersFile files[] = {
        {"opj_compress -s 3,3 -p RPCL" + photo, "s3.jp2"},
        {"opj_compress -s 2,3 -p CPRL -c [64,64],[32,32] -n 4" + photo, "s23.j2k"},
        {"opj_compress -p PCRL -s 3,3 -c [32,32] -r 20,5" + photo, "s3_layers.j2k"},
        {"opj_compress -p RPCL -c [64,64],[32,32]" + raw420, "yuv420.j2k", nullptr, true},
        {"opj_compress -p PCRL -c [32,32] -d 13,7 -t 200,300" + raw420, "yuv420_tiles.j2k", nullptr, true},
        {"opj_compress -p CPRL -c [64,64],[32,32],[16,16]" + raw333, "yuv333.j2k", nullptr, true},
        {"opj_compress -c [32,32] -i " + dir.File("flat.ppm"), "flat_precincts.jp2"},
        {"opj_compress -M 1 -p PCRL -c [32,32] -SOP -EPH" + photo, "bypass_markers.j2k"},
    };
    ExpectFollowedBeyondTheAllowance(dir, files);
}

// High-throughput code-blocks, alone and with other code-block styles, in every order the encoders write.
TEST(JasJpeg2000, HighThroughputCodeBlocksAreFollowed)
{
    TempDir dir;
    WritePhoto(dir, 640, 480);
    const std::string photo = " -i " + dir.File("photo.ppm");
    const EncodersFile files[] = {
        {"grk_compress -M 64" + photo, "ht.jp2"},
        {"grk_compress -M 64 -p RPCL -c [64,64],[32,32]" + photo, "ht_precincts.j2k"},
        {"grk_compress -M 64 -t 300,300 -p CPRL" + photo, "ht_tiles.j2k"},
        {"grk_compress -M 65 -b 32,32" + photo, "ht_bypass.j2k"},
        {"ojph_compress" + photo, "ht.j2c"},
        {"ojph_compress -qstep 0.01" + photo, "ht_lossy.j2c"},
        {"ojph_compress -prog_order RPCL -precincts {64,64},{32,32}" + photo, "ht_rpcl.j2c"},
        {"ojph_compress -prog_order CPRL -block_size {16,64} -tile_size {300,200}" + photo, "ht_cprl.j2c"},
    };
    ExpectFollowedBeyondTheAllowance(dir, files);
}

// OpenJPEG keeps records for every code-block and every precinct's band: with code-blocks of 4 x 4, or precincts of
// a few samples, up to 25 bytes a sample, more than a decoded sample buys. The code-blocks a file's data fill pay for
// theirs, so that lossless photos of such structures decode beyond the allowance, in any order.
TEST(JasJpeg2000, DenseStructuresArePaidByTheCodeBlocksTheDataFill)
{
    TempDir dir;
    WritePhoto(dir, 750, 500);
    const std::string photo = " -i " + dir.File("photo.ppm");
    const EncodersFile files[] = {
        {"opj_compress -b 4,4" + photo, "blocks4.jp2"},
        {"opj_compress -c [32,32] -s 3,3" + photo, "precincts_s3.jp2"},
        {"opj_compress -c [32,32] -s 3,3 -p CPRL" + photo, "precincts_s3_cprl.jp2"},
    };
    ExpectFollowedBeyondTheAllowance(dir, files);
}

namespace {

// A tag tree over `across` x `down` leaves, written as a packet header codes it, for the values `value` gives the
// leaves (a node holds the least of its children's).
class TagTreeWriter {
public:
    TagTreeWriter(std::uint32_t across, std::uint32_t down, const std::vector<int>& value)
    {
        std::vector<std::uint32_t> widths;
        for (std::uint32_t w = across, h = down;; w = (w + 1) / 2, h = (h + 1) / 2) {
            m_levels.push_back(std::vector<Node>(std::size_t(w) * h));
            widths.push_back(w);
            if (w * h <= 1) break;
        }
        for (std::size_t i = 0; i < value.size(); ++i) m_levels[0][i].value = value[i];
        for (std::size_t level = 1; level < m_levels.size(); ++level)
            for (std::size_t i = 0; i < m_levels[level - 1].size(); ++i) {
                const std::size_t x = i % widths[level - 1] / 2, y = i / widths[level - 1] / 2;
                Node& parent = m_levels[level][y * widths[level] + x];
                parent.value = std::min(parent.value, m_levels[level - 1][i].value);
            }
        m_widths = widths;
    }
    // What the header says of leaf `leaf` up to `threshold`.
    void Put(HeaderBits& bits, std::size_t leaf, int threshold)
    {
        std::vector<Node*> path;
        for (std::size_t level = 0, i = leaf; level < m_levels.size(); ++level) {
            path.push_back(&m_levels[level][i]);
            if (level + 1 < m_levels.size())
                i = i / m_widths[level] / 2 * m_widths[level + 1] + i % m_widths[level] / 2;
        }
        int low = 0;
        for (auto node = path.rbegin(); node != path.rend(); ++node) {
            Node& n = **node;
            low = std::max(low, n.low);
            while (low < threshold) {
                if (low >= n.value) {
                    if (!n.known) bits.Put(1);
                    n.known = true;
                    break;
                }
                bits.Put(0);
                ++low;
            }
            n.low = low;
        }
    }

private:
    struct Node {
        int value = 1 << 20;
        int low = 0;
        bool known = false;
    };
    std::vector<std::vector<Node>> m_levels;
    std::vector<std::uint32_t> m_widths;
};

// A code stream of `side` x `side` samples of 30 bit-planes in one resolution and code-blocks of 64 x 2^`high`,
// whose one packet includes the first `included` code-blocks, each with one coding pass over `bytes` bytes.
Bytes FewBlocksIncluded(std::uint32_t side, std::uint32_t included, std::uint32_t bytes, std::uint32_t high = 2)
{
    const std::uint32_t across = side / 64, down = side >> high;
    std::vector<int> layer(std::size_t(across) * down, 1), planes(layer.size(), 0);
    std::fill(layer.begin(), layer.begin() + included, 0);
    TagTreeWriter inclusion(across, down, layer), zeroPlanes(across, down, planes);
    std::uint32_t lengthBits = 0;
    while ((std::uint64_t(1) << lengthBits) <= bytes) ++lengthBits;
    HeaderBits bits;
    bits.Put(1);  // not empty
    for (std::uint32_t i = 0; i < across * down; ++i) {
        inclusion.Put(bits, i, 1);
        if (i >= included) continue;
        zeroPlanes.Put(bits, i, 1);
        bits.Put(0);  // one pass
        // The bits of the length beyond the first three, one 1 bit each.
        for (std::uint32_t more = 3; more < lengthBits; ++more) bits.Put(1);
        bits.Put(0);
        bits.Put(bytes, int(std::max<std::uint32_t>(lengthBits, 3)));
    }
    Bytes packet = bits.Done();
    for (std::uint64_t i = 0; i < std::uint64_t(included) * bytes; ++i) packet.push_back(std::uint8_t(i * 37 + 11));
    Codestream c;
    c.width = c.height = side;
    c.levels = 0;
    c.main = Segment(0xFF52, {0, 0, 0, 1, 0, 0, 4, std::uint8_t(high - 2), 0, 1});  // code-blocks of 2^6 x 2^high
    c.guard = 3;
    c.exponent = 28;
    c.packets = std::move(packet);
    return c.Make();
}

// `tiles` x `tiles` tiles of one sample each, every one in `parts` tile-parts, its one byte of data (an empty packet)
// in the first.
Bytes OneSampleTiles(std::uint32_t tiles, std::uint32_t parts)
{
    Codestream c;
    c.width = c.height = tiles;
    c.tile = 1;
    c.levels = 0;
    c.main = Cod(0, 6, 1);
    c.packets = {0};
    Bytes file = c.Make();
    // The tile-parts that follow each tile's one, empty.
    const Bytes sot = {0xFF, 0x90, 0x00, 0x0A};
    std::size_t at = std::size_t(std::search(file.begin(), file.end(), sot.begin(), sot.end()) - file.begin());
    Bytes out(file.begin(), file.begin() + std::ptrdiff_t(at));
    for (std::uint32_t t = 0; t < tiles * tiles; ++t, at += 15) {
        const std::size_t first = out.size();
        out.insert(out.end(), file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 15));
        out[first + 11] = std::uint8_t(parts);
        for (std::uint32_t p = 1; p < parts; ++p) {
            const Bytes empty = Sot(t, 14, std::uint8_t(p), std::uint8_t(parts));
            out.insert(out.end(), empty.begin(), empty.end());
            out.insert(out.end(), {0xFF, 0x93});
        }
    }
    return out + Bytes{0xFF, 0xD9};
}

}  // namespace

// A code-block's passes read no more of its data than they can decode: a bit-plane a decision or so a sample, of
// about a bit each. What its header says lies beyond pays for nothing: one pass over 200 KB in one code-block of
// 256 samples pays as the hundred bytes it can read. What encoders write in every code-block style is read whole
// (16-bit noise, the most bytes a pass), and code-blocks that each hold the bytes of an honest pass are paid in
// full.
TEST(JasDecode, ACodeBlocksDataPayOnlyWhatItsPassesCanRead)
{
    const Jpeg2000WalkTotals beyond = WalkTotals(FewBlocksIncluded(2048, 1, 200000));
    EXPECT_LT(beyond.bytes, 200u);
    EXPECT_GT(beyond.unread, 199800u);
    EXPECT_EQ(
        DecodeOnSmallAllowance(FewBlocksIncluded(2048, 1, 200000), kFormatJpc, {}, CRaster::kPictureBeyondDataText), 0);
    TempDir dir;
    RunPython(dir,
              "import sys, random\n"
              "r = random.Random(3)\n"
              "open(sys.argv[1] + '/noise16.pgm', 'wb').write(b'P5\\n128 128\\n65535\\n' + bytes(\n"
              "    r.randrange(256) for _ in range(2 * 128 * 128)))\n",
              dir.Path().string());
    const std::string noise = " -i " + dir.File("noise16.pgm");
    const std::string styles[] = {
        "opj_compress" + noise,
        "opj_compress -M 1 -r 8,4,2,1" + noise,
        "opj_compress -M 42" + noise,
        "opj_compress -M 63" + noise,
        "opj_compress -M 5 -b 64,4" + noise,
        "opj_compress -M 21 -b 16,16" + noise,
        "opj_compress -M 16 -b 4,4" + noise,
    };
    for (const std::string& command : styles) {
        Tool(command + " -o " + dir.File("style.j2k"));
        const Jpeg2000WalkTotals t = WalkTotals(ReadWholeFile(dir.File("style.j2k")));
        EXPECT_EQ(t.unread, 0u) << command;
        EXPECT_EQ(t.covered, 2u * 128 * 128) << command;
    }
    const Bytes honest = FewBlocksIncluded(2048, 2048 / 64 * 2048 / 4, 24);
    testsupport::WriteFile(dir.File("honest.j2k"), honest);
    Tool("opj_decompress -i " + dir.File("honest.j2k") + " -o " + dir.File("honest.pgm"));
    EXPECT_EQ(DecodeOnSmallAllowance(honest, kFormatJpc, NetpbmRgb(dir, kAnyToPpm, dir.File("honest.pgm"))), 0);
}

// A code-block's data pay for no more of the picture than its coefficients reconstruct, each sample once: a
// picture beyond the allowance of which a few code-blocks hold data (40 of a pass over 24 KB each, or 200 over
// 4.9 KB: at 64 times the size, 3840 x 3840 standing for 30720 x 30720, what once bought 3.8 to 4.6 GB) is refused,
// however many bytes they bring. The same picture with every code-block filled decodes.
TEST(JasDecode, CodeBlocksPayForThePictureTheyReconstruct)
{
    for (const auto& [included, bytes] : {std::pair{40u, 24000u}, std::pair{200u, 4900u}})
        EXPECT_EQ(DecodeOnSmallAllowance(FewBlocksIncluded(3840, included, bytes, 6), kFormatJpc, {},
                                         CRaster::kPictureBeyondDataText),
                  0)
            << included << " code-blocks of " << bytes << " bytes";
    TempDir dir;
    const Bytes honest = FewBlocksIncluded(3840, 60 * 60, 300, 6);
    testsupport::WriteFile(dir.File("honest.j2k"), honest);
    Tool("opj_decompress -i " + dir.File("honest.j2k") + " -o " + dir.File("honest.pgm"));
    EXPECT_EQ(DecodeOnSmallAllowance(honest, kFormatJpc, NetpbmRgb(dir, kAnyToPpm, dir.File("honest.pgm"))), 0);
}

// Every tile-part costs OpenJPEG its bookkeeping, however little it holds; the walk groups them by tile once and
// charges each. 256 tiles of one sample in 128 tile-parts each pass the work a 64th of the allowance holds, where the
// same tiles in one tile-part each decode.
TEST(JasDecode, EveryTilePartIsCharged)
{
    TempDir dir;
    const Bytes single = OneSampleTiles(16, 1);
    testsupport::WriteFile(dir.File("single.j2k"), single);
    Tool("opj_decompress -i " + dir.File("single.j2k") + " -o " + dir.File("single.pgm"));
    EXPECT_EQ(DecodeOnSmallAllowance(single, kFormatJpc, NetpbmRgb(dir, kAnyToPpm, dir.File("single.pgm"))), 0);
    const Bytes parts = OneSampleTiles(16, 128);
    testsupport::WriteFile(dir.File("parts.j2k"), parts);
    Tool("opj_decompress -i " + dir.File("parts.j2k") + " -o " + dir.File("parts.pgm"));
    EXPECT_EQ(DecodeOnSmallAllowance(parts, kFormatJpc, {}, "error: cannot load image data"), 0);
}

// The walk meets the packets OpenJPEG reads in every progression order: the same picture coded in each order gives
// the totals it gives in LRCP (bytes credited, passes over samples), and every walk ends where the tiles' data do.
// Components sampled alike and not, by steps that are not powers of two, precincts, layers and tiles. (OpenJPEG's
// RPCL and PCRL step over positions by the smallest step of all components, and with steps of 2 and 3 its encoder
// and its decoder both pass over some packets: those two are held only to end where the data do.)
TEST(JasJpeg2000, TheWalkMeetsThePacketsOfEveryOrder)
{
    TempDir dir;
    WritePhoto(dir, 320, 240);
    struct Family {
        std::string options;
        std::uint64_t samples;  // of the picture: the code-blocks' footprints cover it
        bool positionOrdersSkip = false;
    };
    const Family families[] = {
        {"-F 320,240,3,8,u@2x2:2x2:3x3 -i " + dir.File("p223.raw") + " -r 40,20,10 -c [64,64],[32,32]",
         2 * 160 * 120 + 107 * 80, true},
        {"-F 320,240,3,8,u@1x1:3x3:3x3 -i " + dir.File("p333.raw") + " -r 40,20,10 -c [32,32] -n 4",
         320 * 240 + 2 * 107 * 80},
        {"-F 320,240,3,8,u@1x1:2x2:2x2 -i " + dir.File("p420.raw") + " -r 30,10 -c [64,64],[32,32],[16,16]",
         320 * 240 + 2 * 160 * 120},
        {"-i " + dir.File("photo.ppm") + " -s 3,3 -r 30,10,3 -c [32,32]", 3 * 320 * 240},
        {"-i " + dir.File("photo.ppm") + " -t 100,75 -r 20,10 -c [32,32] -n 4", 3 * 320 * 240},
    };
    for (const Family& f : families) {
        Jpeg2000WalkTotals lrcp;
        for (const char* order : {"LRCP", "RLCP", "RPCL", "PCRL", "CPRL"}) {
            const std::string path = dir.File("o.j2k");
            Tool("opj_compress " + f.options + " -p " + order + " -o " + path);
            const Jpeg2000WalkTotals t = WalkTotals(ReadWholeFile(path));
            EXPECT_EQ(t.left, 0u) << order << " " << f.options;
            if (f.positionOrdersSkip && (std::string(order) == "RPCL" || std::string(order) == "PCRL")) continue;
            EXPECT_EQ(t.covered, f.samples) << order << " " << f.options;
            if (std::string(order) == "LRCP") {
                lrcp = t;
                continue;
            }
            EXPECT_EQ(t.bytes, lrcp.bytes) << order << " " << f.options;
            EXPECT_EQ(t.passSamples, lrcp.passSamples) << order << " " << f.options;
        }
    }
}

namespace {

// A code stream of two high-throughput code-blocks of 64 x 64 side by side in four layers, as opj_decompress was
// seen to read one: the first code-block brings one pass in the first layer, one in the second and two in the
// third, where OpenJPEG reads two lengths (its first segment takes one pass of each layer until a layer brings
// several: a third layer written with one length it reads as "segment too long"); the second code-block comes in
// the fourth layer. The bytes are noise, which the walk never decodes.
Bytes HighThroughputOverLayers()
{
    struct Contribution {
        std::uint32_t block, layer, passes;
        std::vector<std::uint32_t> lengths;
    };
    const Contribution contributions[] = {{0, 0, 1, {300}}, {0, 1, 1, {6}}, {0, 2, 2, {5, 7}}, {1, 3, 1, {280}}};
    TagTreeWriter inclusion(2, 1, {0, 3}), zeroPlanes(2, 1, {2, 2});
    bool included[2] = {false, false};
    Bytes packets;
    for (std::uint32_t layer = 0; layer < 4; ++layer) {
        HeaderBits bits;
        bits.Put(1);
        std::uint32_t body = 0;
        for (std::uint32_t block = 0; block < 2; ++block) {
            const Contribution* c = nullptr;
            for (const Contribution& k : contributions)
                if (k.block == block && k.layer == layer) c = &k;
            if (included[block]) {
                bits.Put(c ? 1 : 0);
            } else {
                inclusion.Put(bits, block, int(layer) + 1);
                if (!c) continue;
                zeroPlanes.Put(bits, block, 3);
            }
            if (!c) continue;
            bits.Put(c->passes == 1 ? 0 : 2, c->passes == 1 ? 1 : 2);
            // Lengths of 9 bits (six more than the first three); the second of two segments takes as many.
            if (!included[block]) bits.Put(0x3F, 6);
            bits.Put(0);
            for (const std::uint32_t length : c->lengths) {
                bits.Put(length, 9);
                body += length;
            }
            included[block] = true;
        }
        packets = packets + bits.Done();
        for (std::uint32_t i = 0; i < body; ++i) packets.push_back(std::uint8_t(i * 37 + 5));
    }
    Codestream c;
    c.width = 128;
    c.height = 64;
    c.levels = 0;
    c.main = Segment(0xFF52, {0, 0, 0, 4, 0, 0, 4, 4, 0x40, 1});  // 4 layers; code-blocks of 2^6, high-throughput
    c.packets = std::move(packets);
    return c.Make();
}

}  // namespace

// A colour picture's neutral grey regions (here black and a light grey) have no colour differences: where the
// first three components come from a transform, those regions' code-blocks of the two colour-difference components
// are left empty, and the first component's code-blocks reconstruct them. Every sample of the picture is paid for,
// with the reversible transform and the irreversible one (in two resolutions, the lowest one's code-blocks
// reconstructing 128 x 128 samples each); without a transform, grey regions are coded in every component.
TEST(JasJpeg2000, NeutralGreyRegionsOfColourPicturesArePaidFor)
{
    TempDir dir;
    WritePhoto(dir, 320, 240);
    RunPython(dir,
              "import sys\n"
              "from PIL import Image\n"
              "im = Image.open(sys.argv[1] + '/photo.ppm')\n"
              "im.paste((0, 0, 0), (0, 0, 256, 128))\n"
              "im.paste((200, 200, 200), (0, 128, 256, 240))\n"
              "im.save(sys.argv[1] + '/grey.ppm')\n",
              dir.Path().string());
    for (const char* options : {"-n 2", "-n 2 -I -r 20", "-n 2 -mct 0"}) {
        Tool("opj_compress -i " + dir.File("grey.ppm") + " -o " + dir.File("grey.j2k") + " " + options);
        EXPECT_EQ(WalkTotals(ReadWholeFile(dir.File("grey.j2k"))).covered, 3u * 320 * 240) << options;
    }
}

// High-throughput code-blocks contributing over layers are walked as OpenJPEG reads their lengths: every pass over
// every sample counted and the walk ending where the data do.
TEST(JasJpeg2000, HighThroughputPassesOverLayersAreReadAsOpenJpegReadsThem)
{
    const Jpeg2000WalkTotals t = WalkTotals(HighThroughputOverLayers());
    EXPECT_EQ(t.passSamples, 5u * 64 * 64);
    EXPECT_EQ(t.left, 0u);
}

// A POC segment before the main header's COD segment: OpenJPEG holds its entries to the layers it knows there, none,
// and decodes no packet (a picture of zeros); the walk credits no byte. The same segment after the COD is walked
// as OpenJPEG walks it, every packet.
TEST(JasJpeg2000, AProgressionBeforeTheCodingStyleDecodesNoLayer)
{
    TempDir dir;
    WritePhoto(dir, 320, 240);
    Tool("opj_compress -r 40,20,10 -POC T1=0,0,2,4,3,PCRL/T1=0,0,3,6,3,RPCL -i " + dir.File("photo.ppm") + " -o " +
         dir.File("poc.j2k"));
    // (opj_compress puts the segment in the tile-part header; it is moved to the main header, before or after COD.)
    const char kMovePoc[] =
        "import sys, struct\n"
        "d, where = open(sys.argv[1], 'rb').read(), sys.argv[2]\n"
        "def segments(at, stop):\n"
        "    out = []\n"
        "    while struct.unpack('>H', d[at:at + 2])[0] != stop:\n"
        "        n = struct.unpack('>H', d[at + 2:at + 4])[0]\n"
        "        out.append(d[at:at + 2 + n])\n"
        "        at += 2 + n\n"
        "    return out, at\n"
        "main, sot = segments(2, 0xFF90)\n"
        "part, sod = segments(sot + 12, 0xFF93)\n"
        "poc = [s for s in part if s[:2] == b'\\xff\\x5f']\n"
        "head = b''.join(s for s in part if s[:2] != b'\\xff\\x5f')\n"
        "cod = [i for i, s in enumerate(main) if s[:2] == b'\\xff\\x52'][0] + (where == 'after')\n"
        "main = main[:cod] + poc + main[cod:]\n"
        "length = struct.unpack('>I', d[sot + 6:sot + 10])[0] - (sod - sot - 12) + len(head)\n"
        "out = d[:2] + b''.join(main) + d[sot:sot + 6] + struct.pack('>I', length) + d[sot + 10:sot + 12] + head\n"
        "open(sys.argv[3], 'wb').write(out + d[sod:])\n";
    RunPython(dir, kMovePoc, dir.File("poc.j2k") + " before " + dir.File("before.j2k"));
    RunPython(dir, kMovePoc, dir.File("poc.j2k") + " after " + dir.File("after.j2k"));
    const Jpeg2000WalkTotals original = WalkTotals(ReadWholeFile(dir.File("poc.j2k")));
    const Jpeg2000WalkTotals after = WalkTotals(ReadWholeFile(dir.File("after.j2k")));
    const Jpeg2000WalkTotals before = WalkTotals(ReadWholeFile(dir.File("before.j2k")));
    EXPECT_GT(original.bytes, 0u);
    EXPECT_EQ(after.bytes, original.bytes);
    EXPECT_EQ(after.left, 0u);
    EXPECT_EQ(before.bytes, 0u);
    EXPECT_EQ(before.passSamples, 0u);
    Tool("opj_decompress -i " + dir.File("before.j2k") + " -o " + dir.File("before.ppm"));
    CRaster image;
    ASSERT_TRUE(image.LoadFromPath(dir.File("before.j2k").c_str(), kFormatJpc)) << image.GetLastErrorText();
    EXPECT_TRUE(TopDownRgb(image) == NetpbmRgb(dir, kAnyToPpm, dir.File("before.ppm")));
}
