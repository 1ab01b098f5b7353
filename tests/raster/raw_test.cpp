// Camera-raw decoder: a small uncompressed DNG written with libtiff decodes through our stream exactly as
// LibRaw decodes the same file by its path; probes, refusals and damaged files; files LibRaw would take by
// their size alone; headers beyond their data or the memory ceiling.
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "raster/CodecRaw.h"
#include "raster/CodecTable.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace rastertest;

namespace {

constexpr std::uint32_t kWidth = 64, kHeight = 48;

// An uncompressed 16-bit DNG with an RGGB colour filter array over a smooth, colourful scene; `xtrans`: a 6 x 6
// X-Trans array instead (a pattern of 36 values).
void WriteDng(const std::string& path, bool turned, std::uint32_t width = kWidth, std::uint32_t height = kHeight,
              bool xtrans = false)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    static const std::uint16_t bayerRepeat[2] = {2, 2}, xtransRepeat[2] = {6, 6};
    static const std::uint8_t bayer[4] = {0, 1, 1, 2};
    static const std::uint8_t xtransPattern[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                                   1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    static const float matrix[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    static const float neutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, turned ? ORIENTATION_RIGHTTOP : ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_MAKE, "Pelisk");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test camera");
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Pelisk Test camera");
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, xtrans ? xtransRepeat : bayerRepeat);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, xtrans ? 36 : 4, xtrans ? xtransPattern : bayer);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<std::uint16_t> row(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // 0 red, 1 green, 2 blue
            const int colour = xtrans ? xtransPattern[(y % 6) * 6 + x % 6] : bayer[(y % 2) * 2 + (x % 2)];
            const std::uint32_t r = 2000 + x * 900, g = 3000 + y * 1100, b = 60000 - x * 400 - y * 300;
            row[x] = std::uint16_t(colour == 0 ? r : colour == 2 ? b : g);
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

// A 16-bit DNG of `side` x `side` photosites in tiles of `tile` x `tile`, each a lossless JPEG stream of a
// flat picture (one Huffman code of one bit: no change from the photosite before). `shared`: every tile
// points at one stream of 16 data bytes, which cannot describe even one tile; otherwise each tile has its
// own whole stream.
Bytes TiledDng(std::uint32_t side, std::uint32_t tile, bool shared)
{
    Bytes stream = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01};  // SOI; DHT: one code of length 1 ...
    stream.insert(stream.end(), 15, 0);
    stream.push_back(0);  // ... for difference category 0
    stream.insert(stream.end(), {0xFF, 0xC3, 0x00, 0x0B, 16, std::uint8_t(tile >> 8), std::uint8_t(tile),
                                 std::uint8_t(tile >> 8), std::uint8_t(tile), 1, 1, 0x11, 0});  // SOF3
    stream.insert(stream.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 1, 0, 0});                 // SOS, predictor 1
    stream.insert(stream.end(), shared ? 16 : std::size_t(tile) * tile / 8, 0);
    if (!shared) stream.insert(stream.end(), {0xFF, 0xD9});
    const std::uint32_t tiles = (side / tile) * (side / tile);
    const std::uint32_t streams = shared ? 1 : tiles;

    Bytes file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](Bytes& out, std::uint32_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    auto put32 = [&](Bytes& out, std::uint32_t v) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    };
    for (std::uint32_t i = 0; i < streams; ++i) file.insert(file.end(), stream.begin(), stream.end());
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t entries = 17;
    const auto ifd = std::uint32_t(file.size());
    const std::uint32_t after = ifd + 2 + entries * 12 + 4;  // where the values that do not fit in an entry go
    const std::uint32_t offsets = after + 16, counts = offsets + 4 * tiles;
    const Entry table[entries] = {
        {254, 4, 1, 0},
        {256, 4, 1, side},
        {257, 4, 1, side},
        {258, 3, 1, 16},
        {259, 3, 1, 7},  // lossless JPEG
        {262, 3, 1, 32803},
        {271, 2, 8, after},  // make
        {272, 2, 8, after + 8},
        {277, 3, 1, 1},
        {322, 4, 1, tile},
        {323, 4, 1, tile},
        {324, 4, tiles, offsets},
        {325, 4, tiles, counts},
        {33421, 3, 2, 0x00020002},  // a 2 x 2 colour filter pattern ...
        {33422, 1, 4, 0x02010100},  // ... red, green, green, blue
        {50706, 1, 4, 0x00000401},  // DNG 1.4
        {50717, 4, 1, 65535},
    };
    file[4] = std::uint8_t(ifd);
    file[5] = std::uint8_t(ifd >> 8);
    file[6] = std::uint8_t(ifd >> 16);
    put16(file, entries);
    for (const Entry& e : table) {
        put16(file, e.tag);
        put16(file, e.type);
        put32(file, e.count);
        put32(file, e.value);
    }
    put32(file, 0);
    for (const char* text : {"Canon\0\0\0", "EOS 5D\0\0"}) file.insert(file.end(), text, text + 8);
    for (std::uint32_t i = 0; i < tiles; ++i) put32(file, 8 + (shared ? 0 : i) * std::uint32_t(stream.size()));
    for (std::uint32_t i = 0; i < tiles; ++i) put32(file, std::uint32_t(stream.size()));
    return file;
}

// A TIFF structure of directories laid one after another from offset 8, each entry's value in the entry itself
// (16-bit values as TIFF puts them, in the entry's first bytes), padded with zeros to `size` bytes. `chained`:
// each directory names the next one.
struct RawEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
using Directory = std::vector<RawEntry>;
std::uint32_t DirectoryOffset(const std::vector<Directory>& directories, std::size_t index)
{
    std::uint32_t at = 8;
    for (std::size_t i = 0; i < index; ++i) at += 2 + 12 * std::uint32_t(directories[i].size()) + 4;
    return at;
}
Bytes CraftedTiff(const std::vector<Directory>& directories, bool big, bool chained = false, std::size_t size = 2026)
{
    Bytes file;
    auto put16 = [&](std::uint32_t v) {
        file.push_back(std::uint8_t(big ? v >> 8 : v));
        file.push_back(std::uint8_t(big ? v : v >> 8));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(big ? v >> 16 : v & 0xFFFF);
        put16(big ? v & 0xFFFF : v >> 16);
    };
    file = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    put32(8);
    for (std::size_t i = 0; i < directories.size(); ++i) {
        put16(std::uint32_t(directories[i].size()));
        for (const RawEntry& e : directories[i]) {
            put16(e.tag);
            put16(e.type);
            put32(e.count);
            if (e.type == 3 && e.count <= 2) {
                put16(e.value >> 16);
                put16(e.value & 0xFFFF);
            } else {
                put32(e.value);
            }
        }
        put32(chained && i + 1 < directories.size() ? DirectoryOffset(directories, i + 1) : 0);
    }
    file.resize(std::max(file.size(), size), 0);
    return file;
}

// A camera's raw file as a little-endian TIFF of one directory: the values that do not fit in an entry follow
// it, then zeros up to `dataAt`, where `data` lies (the picture's data, wherever its entries point).
struct CameraEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;  // count values, little-endian
};
CameraEntry Longs(std::uint16_t tag, const std::vector<std::uint32_t>& values)
{
    CameraEntry e{tag, 4, std::uint32_t(values.size()), {}};
    for (std::uint32_t v : values)
        e.value.insert(e.value.end(),
                       {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
    return e;
}
CameraEntry Shorts(std::uint16_t tag, const std::vector<std::uint16_t>& values)
{
    CameraEntry e{tag, 3, std::uint32_t(values.size()), {}};
    for (std::uint16_t v : values) e.value.insert(e.value.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    return e;
}
CameraEntry Text(std::uint16_t tag, const std::string& text)
{
    CameraEntry e{tag, 2, std::uint32_t(text.size() + 1), Bytes(text.begin(), text.end())};
    e.value.push_back(0);
    return e;
}
Bytes CameraTiff(const std::vector<CameraEntry>& entries, std::uint32_t dataAt, const Bytes& data)
{
    Bytes file = {'I', 'I', 42, 0, 8, 0, 0, 0};
    Bytes values;
    const auto after = std::uint32_t(8 + 2 + 12 * entries.size() + 4);
    auto put = [](Bytes& out, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    };
    put(file, std::uint32_t(entries.size()), 2);
    for (const CameraEntry& e : entries) {
        put(file, e.tag, 2);
        put(file, e.type, 2);
        put(file, e.count, 4);
        Bytes field = e.value;
        if (field.size() > 4) {
            put(field = {}, after + std::uint32_t(values.size()), 4);
            values.insert(values.end(), e.value.begin(), e.value.end());
        }
        field.resize(4, 0);
        file.insert(file.end(), field.begin(), field.end());
    }
    put(file, 0, 4);
    file.insert(file.end(), values.begin(), values.end());
    EXPECT_LE(file.size(), dataAt);
    file.resize(dataAt, 0);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A Sony raw of `width` x `height` photosites whose data are `data` at `dataAt`: model ILCE-7RM2, a byte a
// photosite (LibRaw's ARW2 loader), or model DSLR-A100, 12 bits and a byte count unlike that (its Huffman
// loader for ARW).
Bytes SonyRaw(bool arw2, std::uint32_t width, std::uint32_t height, std::uint32_t dataAt, const Bytes& data)
{
    return CameraTiff(
        {Longs(254, {0}), Longs(256, {width}), Longs(257, {height}), Shorts(258, {std::uint16_t(arw2 ? 8 : 12)}),
         Shorts(259, {32767}), Shorts(262, {32803}), Text(271, "SONY"), Text(272, arw2 ? "ILCE-7RM2" : "DSLR-A100"),
         Longs(273, {dataAt}), Shorts(277, {1}), Longs(278, {height}),
         Longs(279, {arw2 ? width * height : std::uint32_t(data.size())}), Shorts(33421, {2, 2}),
         CameraEntry{33422, 1, 4, {0, 1, 1, 2}}},
        dataAt, data);
}

// A lossy DNG of `side` x `side` pixels of three samples in tiles of `tile` x `tile`, each a baseline JPEG stream
// of a smooth picture written by libjpeg; `appOnly`: each stream an APP1 segment of 4000 bytes and its markers,
// its scan's header and no data.
Bytes LossyDng(std::uint32_t side, std::uint32_t tile, bool appOnly)
{
    const std::uint32_t across = side / tile, tiles = across * across;
    std::vector<Bytes> streams;
    for (std::uint32_t t = 0; t < tiles; ++t) {
        const std::uint32_t x0 = (t % across) * tile, y0 = (t / across) * tile;
        Bytes jpeg = CompressWithLibjpeg(
            tile, tile, 3, [](jpeg_compress_struct&) {},
            [&](std::uint32_t y, std::uint8_t* row) {
                for (std::uint32_t x = 0; x < tile; ++x) {
                    row[3 * x] = std::uint8_t((x0 + x) * 255 / side);
                    row[3 * x + 1] = std::uint8_t((y0 + y) * 255 / side);
                    row[3 * x + 2] = std::uint8_t((x0 + x + y0 + y) * 127 / side + ((x * 7 + y * 3) % 13));
                }
            });
        if (appOnly) {
            static const std::uint8_t kSos[2] = {0xFF, 0xDA};
            const auto sos = std::size_t(std::search(jpeg.begin(), jpeg.end(), kSos, kSos + 2) - jpeg.begin());
            const std::size_t header = 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
            Bytes markers = {0xFF, 0xD8, 0xFF, 0xE1, 0x0F, 0xA0};
            markers.resize(markers.size() + 4000 - 2, 'X');
            markers.insert(markers.end(), jpeg.begin() + 2, jpeg.begin() + std::ptrdiff_t(sos + header));
            markers.insert(markers.end(), {0xFF, 0xD9});
            jpeg = markers;
        }
        streams.push_back(jpeg);
    }
    const std::uint32_t dataAt = 4096;
    std::vector<std::uint32_t> offsets, counts;
    Bytes data;
    for (const Bytes& stream : streams) {
        offsets.push_back(dataAt + std::uint32_t(data.size()));
        counts.push_back(std::uint32_t(stream.size()));
        data.insert(data.end(), stream.begin(), stream.end());
    }
    return CameraTiff(
        {Longs(254, {0}), Longs(256, {side}), Longs(257, {side}), Shorts(258, {8, 8, 8}), Shorts(259, {34892}),
         Shorts(262, {34892}), Text(271, "Pelisk"), Text(272, "Test camera"), Shorts(277, {3}), Longs(322, {tile}),
         Longs(323, {tile}), Longs(324, offsets), Longs(325, counts), CameraEntry{50706, 1, 4, {1, 4, 0, 0}}},
        dataAt, data);
}

// The file at `path` decoded by the camera-raw row of the codec table as it is asked with `id` (none: as the
// automatic pass asks it), into `codec`.
bool DecodeByRawRow(CRaster& codec, const std::string& path, ImageFormatId id)
{
    CMemStream stream(nullptr, 0);
    stream.OpenEmpty();
    const Bytes bytes = ReadWholeFile(path);
    stream.Write(bytes.data(), 1, bytes.size());
    stream.Seek(0, 0);
    return FindCodec(kFormatRaw)->decode(codec, stream, id);
}

// LibRaw's own decode of the file by its path, with the options our decoder gives it.
Bytes LibRawByPath(const std::string& path, std::uint32_t& w, std::uint32_t& h)
{
    LibRaw processor;
    processor.imgdata.params.user_qual = 0;
    processor.imgdata.params.output_bps = 8;
    EXPECT_EQ(processor.open_file(path.c_str()), LIBRAW_SUCCESS);
    EXPECT_EQ(processor.unpack(), LIBRAW_SUCCESS);
    EXPECT_EQ(processor.dcraw_process(), LIBRAW_SUCCESS);
    int error = 0;
    libraw_processed_image_t* image = processor.dcraw_make_mem_image(&error);
    if (!image) return {};
    w = image->width;
    h = image->height;
    Bytes rgb(image->data, image->data + image->data_size);
    LibRaw::dcraw_clear_mem(image);
    return rgb;
}

}  // namespace

TEST(RawDecode, SameAsLibRawByPath)
{
    TempDir dir;
    for (bool turned : {false, true}) {
        const std::string path = dir.File(turned ? "turned.dng" : "plain.dng");
        ASSERT_NO_FATAL_FAILURE(WriteDng(path, turned));
        std::uint32_t w = 0, h = 0;
        const Bytes expected = LibRawByPath(path, w, h);
        ASSERT_EQ(expected.size(), std::size_t(kWidth) * kHeight * 3);
        EXPECT_EQ(w, turned ? kHeight : kWidth);

        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, ReadWholeFile(path), kFormatRaw)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetImageType(), kFormatRaw);
        EXPECT_EQ(image.GetWidth(), w);
        EXPECT_EQ(image.GetHeight(), h);
        EXPECT_TRUE(TopDownRgb(image) == expected) << (turned ? "turned" : "plain");
        EXPECT_NE(TopDownRgb(image), Bytes(expected.size(), 0));

        CRaster probe;
        probe.SetStopFlag(-1);
        ASSERT_TRUE(DecodeFromMemory(probe, ReadWholeFile(path), kFormatRaw)) << probe.GetLastErrorText();
        EXPECT_FALSE(probe.IsValid());
        EXPECT_EQ(probe.GetWidth(), w);
        EXPECT_EQ(probe.GetHeight(), h);
        EXPECT_STREQ(probe.GetLastErrorText(), "output dimensions returned");

        // From a file on disk, through the stdio stream.
        CRaster fromPath;
        ASSERT_TRUE(fromPath.LoadFromPath(path.c_str(), kFormatRaw)) << fromPath.GetLastErrorText();
        EXPECT_TRUE(TopDownRgb(fromPath) == expected);
    }
}

TEST(RawDecode, RefusalsAndDamage)
{
    TempDir dir;
    const std::string path = dir.File("a.dng");
    ASSERT_NO_FATAL_FAILURE(WriteDng(path, false));
    const Bytes good = ReadWholeFile(path);

    CRaster notRaw;
    EXPECT_FALSE(DecodeFromMemory(notRaw, Bytes(500, 0x41), kFormatRaw));
    EXPECT_STREQ(notRaw.GetLastErrorText(), "CRasterRAW: not a raw image");
    for (std::size_t keep : {std::size_t(8), std::size_t(200), good.size() / 2}) {
        CRaster cut;
        EXPECT_FALSE(DecodeFromMemory(cut, Slice(good, 0, keep), kFormatRaw)) << keep;
        EXPECT_FALSE(cut.IsValid());
        EXPECT_NE(std::string(cut.GetLastErrorText()), "") << keep;
    }
    CRaster cancelled;
    cancelled.SetStopFlag(1);
    EXPECT_FALSE(DecodeFromMemory(cancelled, good, kFormatRaw));
    EXPECT_STREQ(cancelled.GetLastErrorText(), "Cancelled");

    CRaster image;
    FillTrueColor(image, 4, 4, false);
    ExpectEncodeFits(image, kFormatRaw, false, "Save RAW not supported");
}

// LibRaw takes files of certain sizes for headerless camera formats whatever they hold. The automatic pass
// (which LoadFromPath falls back to) takes a file for a camera raw only when LibRaw knows it by its
// contents; asked for by its id, the codec still takes a headerless file.
TEST(RawDecode, AutomaticPassTakesOnlyFilesLibRawKnowsByContent)
{
    const std::string text = CorpusFile("fuzz_raw", "text_614400_bytes.txt");
    const std::string bmp = CorpusFile("fuzz_bmp", "bmp_cut_to_614400_bytes.bmp");
    ASSERT_EQ(ReadWholeFile(text).size(), 614400u);
    ASSERT_EQ(ReadWholeFile(bmp).size(), 614400u);
    TempDir dir;
    const std::string shorter = dir.File("shorter.bmp");
    const Bytes cut = ReadWholeFile(bmp);
    testsupport::WriteFile(shorter, Slice(cut, 0, cut.size() - 1));
    const std::string dng = dir.File("a.dng");
    ASSERT_NO_FATAL_FAILURE(WriteDng(dng, false));
    struct Case {
        std::string path;
        ImageFormatId id;
        bool decodes;
        const char* text;  // the message of a failure
    };
    const Case cases[] = {
        {text, kFormatNone, false, "Decode: Unknown or wrong format"},
        {text, kFormatRaw, true, ""},
        {bmp, kFormatBmp, false, "BMP file is truncated"},
        {shorter, kFormatBmp, false, "BMP file is truncated"},
        {bmp, kFormatNone, false, "Decode: Unknown or wrong format"},
    };
    for (const Case& c : cases) {
        CRaster image;
        EXPECT_EQ(image.LoadFromPath(c.path.c_str(), c.id), c.decodes) << c.path << " " << c.id;
        if (c.decodes) {
            EXPECT_EQ(image.GetImageType(), kFormatRaw) << c.path;
        } else {
            EXPECT_STREQ(image.GetLastErrorText(), c.text) << c.path << " " << c.id;
        }
    }
    // A raw with a signature still passes the automatic pass's test (the TIFF decoder takes a DNG before it
    // there, so the camera-raw row is run as that pass runs it).
    for (const std::string& path : {dng, text}) {
        CRaster codec(kFormatRaw);
        EXPECT_EQ(DecodeByRawRow(codec, path, kFormatNone), path == dng) << path;
        EXPECT_EQ(codec.IsValid(), path == dng) << path;
    }
}

// LibRaw 0.20 (Debian's libraw20) ends the process on a colour filter pattern of 36 values (tag 33422, or Kodak's
// 64777) wherever it lies, unless a repeat of 6 x 6 came first. The camera-raw decoder is tried on every file of the
// automatic pass, which every id falls back to: each form is refused as LibRaw's parser reads it, in every id.
TEST(RawDecode, ColourFilterPatternsThatWouldEndTheProcessAreRefused)
{
    constexpr std::uint16_t kPattern = 33422, kKodak = 64777, kRepeat = 33421;
    const Directory alone = {{kPattern, 1, 36, 100}};
    Bytes inJpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};  // the TIFF of an Exif segment
    const Bytes exif = CraftedTiff({alone}, false, false, 200);
    inJpeg.insert(inJpeg.end(), exif.begin(), exif.end());
    inJpeg[5] = std::uint8_t(exif.size() + 8);
    inJpeg[4] = std::uint8_t((exif.size() + 8) >> 8);
    inJpeg.insert(inJpeg.end(), {0xFF, 0xD9});
    const std::vector<Directory> inSubIfd = {{{256, 4, 1, 16}, {330, 4, 1, 0}}, alone};
    std::vector<Directory> withSubIfd = inSubIfd;
    withSubIfd[0][1].value = DirectoryOffset(inSubIfd, 1);
    const struct {
        const char* form;
        Bytes file;
    } cases[] = {
        {"the reproduction: one entry, values far past the end",
         ReadWholeFile(CorpusFile("fuzz_raw", "raw_cfapattern36_past_end_2026B.tif"))},
        {"16-bit values inside the file, big-endian", CraftedTiff({{{kPattern, 3, 36, 100}}}, true)},
        {"values just past the end", CraftedTiff({{{kPattern, 1, 36, 2026}}}, false)},
        {"Kodak's tag", CraftedTiff({{{kKodak, 7, 36, 100}}}, false)},
        {"Kodak's tag after a repeat of 6 x 6", CraftedTiff({{{kRepeat, 3, 2, 0x60006}, {kKodak, 1, 36, 100}}}, true)},
        {"after a repeat of 2 x 2, with a make",
         CraftedTiff({{{271, 2, 4, 0x4b4f4e}, {kRepeat, 3, 2, 0x20002}, alone[0]}}, false)},
        {"in a SubIFD", CraftedTiff(withSubIfd, false)},
        {"in the second directory of the chain", CraftedTiff({{{256, 4, 1, 16}}, alone}, false, true)},
        {"in the TIFF of a JPEG's Exif segment", inJpeg},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.File("pattern.tif");
        testsupport::WriteFile(path, c.file);
        for (const ImageFormatId id : {kFormatNone, kFormatTiff, kFormatJpeg, kFormatRaw}) {
            const ChildOutcome run = RunInChild([&] {
                CRaster image;
                if (image.LoadFromPath(path.c_str(), id) || image.IsValid()) return 1;
                const std::string text = image.GetLastErrorText();
                return id != kFormatRaw || text == "CRasterRAW: unsupported colour filter pattern" ? 0 : 2;
            });
            EXPECT_TRUE(run.finished) << c.form << ", id " << id;
            EXPECT_EQ(run.result, 0) << c.form << ", id " << id << " (1: decoded, 2: another text)";
        }
    }
}

// The pattern of 36 values of an X-Trans DNG, right after its repeat of 6 x 6, reaches LibRaw, which reads it
// safely there.
TEST(RawDecode, XTransDngDecodesAsLibRawByPath)
{
    TempDir dir;
    const std::string path = dir.File("xtrans.dng");
    // LibRaw's X-Trans interpolation needs a picture of 512 x 512 at the least.
    ASSERT_NO_FATAL_FAILURE(WriteDng(path, false, 512, 512, true));
    std::uint32_t w = 0, h = 0;
    const Bytes expected = LibRawByPath(path, w, h);
    ASSERT_EQ(expected.size(), std::size_t(512) * 512 * 3);
    for (const ImageFormatId id : {kFormatRaw, kFormatNone}) {
        CRaster codec(kFormatRaw);
        ASSERT_TRUE(DecodeByRawRow(codec, path, id)) << id << ": " << codec.GetLastErrorText();
        EXPECT_TRUE(TopDownRgb(codec) == expected) << id;
        EXPECT_NE(TopDownRgb(codec), Bytes(expected.size(), 0)) << id;
    }
}

// A header that announces more than its file can pay for beyond the allowance is refused before LibRaw
// allocates, counting every buffer of the decode, not the raw buffer alone; one within that whose data never
// start, or whose tiles all re-read the same few bytes, fails instead of coming back black or invented.
TEST(RawDecode, PicturesBeyondWhatTheirDataPayForAreRefused)
{
    // A 270-byte DNG claiming 20000 x 20000 photosites, losslessly compressed, with no data.
    const Bytes claim = ReadWholeFile(CorpusFile("fuzz_raw", "raw_dng_20000_no_data.dng"));
    ASSERT_EQ(claim.size(), 270u);
    auto withSize = [&](std::uint16_t side) {
        Bytes out = claim;
        for (std::size_t at = 0; at + 4 <= out.size(); ++at)
            if (out[at] == 0x20 && out[at + 1] == 0x4E && out[at + 2] == 0 && out[at + 3] == 0) {
                out[at] = std::uint8_t(side);
                out[at + 1] = std::uint8_t(side >> 8);
            }
        return out;
    };
    Bytes padded = claim;  // bytes enough to pay for the raw buffer, but not for every buffer of the decode
    padded.resize(600000, 0);
    const struct {
        Bytes file;
        std::string text;
    } cases[] = {
        {claim, CRaster::kPictureBeyondDataText},
        {withSize(2000), "CRasterRAW: no raw data"},
        {padded, CRaster::kPictureBeyondDataText},
        // 64 tiles of 128 x 128 that all point at one stream: each tile reads its 67 bytes (its offset and
        // the stream), more than 1 M photosites' worth, but the bytes read, counted once, are 319.
        {TiledDng(1024, 128, true), "CRasterRAW: no raw data"},
        // Linear DNGs of 11300 x 11300 pixels of three samples, losslessly compressed, with a megabyte of data:
        // zero bits, a sample each at the most, then the marker that ends them; or the marker first, then
        // zeros the decoder never reads. Either way LibRaw would fill the rest of its gigabyte from nothing:
        // refused before its unpack allocates or runs.
        {ReadWholeFile(CorpusFile("fuzz_raw", "raw_ljpeg_linear_11300_zeros_then_marker.dng")),
         CRaster::kPictureBeyondDataText},
        {ReadWholeFile(CorpusFile("fuzz_raw", "raw_ljpeg_linear_11300_marker_pad.dng")),
         CRaster::kPictureBeyondDataText},
        // Sony's ARW2 coding of 20 rows of 10000 photosites, and a Nikon film scanner's 11300 x 11300 pixels with
        // one row behind 950 KB of padding: no camera codes a photosite in less than a bit. A lossy DNG of 11300 x
        // 11300 pixels whose stream is 990 KB of APP segments, its markers, and no scan: the JPEG library passes
        // over the segments and decodes nothing. All refused before the unpack allocates its buffer.
        {ReadWholeFile(CorpusFile("fuzz_raw", "arw2_10000x10000_rows20.arw")), CRaster::kPictureBeyondDataText},
        {ReadWholeFile(CorpusFile("fuzz_raw", "coolscan_11300_1row_pad950KB.nef")), CRaster::kPictureBeyondDataText},
        {ReadWholeFile(CorpusFile("fuzz_raw", "lossydng_11300_app990KB_noscan.dng")), CRaster::kPictureBeyondDataText},
    };
    for (const auto& c : cases) {
        const ChildOutcome run = RunInChild(
            [&] {
                CRaster image;
                const bool ok = DecodeFromMemory(image, c.file, kFormatRaw);
                return !ok && !image.IsValid() && image.GetLastErrorText() == c.text ? 1 : 0;
            },
            UnderAddressSanitizer() ? 0 : std::uint64_t(512) << 20);
        ASSERT_TRUE(run.finished) << c.text;
        EXPECT_EQ(run.result, 1) << c.text;
    }
}

// Beyond the allowance a raw decode pays only for what its loader decoded from data, at the rate its coding can
// reach, whatever LibRaw's loaders fill their buffers with past the data's end or after a data error, and whatever
// bytes they hand the JPEG library that it passes over. A sixteenth of the allowance holds a quarter of LibRaw's
// work for 2000 x 2000 photosites, a twelfth of it for 2048 x 2048 pixels of three samples. (In this process:
// LibRaw's worker threads do not survive a fork.)
TEST(RawDecode, BeyondTheAllowanceOnlyWhatTheLoaderDecodedPays)
{
    constexpr std::uint32_t kSide = 2000;
    Bytes noise(540000);
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : noise) byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 24);
    const Bytes rows20(noise.begin(), noise.begin() + 20 * kSide);
    const struct {
        const char* form;
        Bytes file;
    } refused[] = {
        // A byte a photosite at the least: 40 KB describe 320000 photosites, not 4 million.
        {"ARW2, 20 rows", SonyRaw(true, kSide, kSide, 1024, rows20)},
        // Bytes enough for the picture, but the strip starts 20 rows before the end of the file: the loader reads
        // on past it, each row repeating the last.
        {"ARW2, 20 rows behind 500 KB", SonyRaw(true, kSide, kSide, 500000, rows20)},
        // Sony's Huffman coding of noise meets a data error at its second byte, and decodes zero bits after it.
        {"ARW of noise", SonyRaw(false, kSide, kSide, 1024, noise)},
        // Each tile's stream an APP1 segment, tables and a scan header, but no scan: 260 KB handed over, none decoded.
        {"lossy DNG without scans", LossyDng(2048, 256, true)},
    };
    const DividedAllowances divided(16);
    for (const auto& c : refused) {
        CRaster image;
        EXPECT_FALSE(DecodeFromMemory(image, c.file, kFormatRaw)) << c.form;
        EXPECT_STREQ(image.GetLastErrorText(), CRaster::kPictureBeyondDataText) << c.form;
    }
    // The same codings of whole data decode, as LibRaw decodes them by their path. (LibRaw's development of this
    // Sony file differs from one run to the next, even by its path: only its size is compared.)
    Bytes picture(std::size_t(kSide) * kSide);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i % kSide * 200 / kSide + i / kSide % 7);
    TempDir dir;
    const struct {
        const char* form;
        Bytes file;
        bool samePixels;
    } honest[] = {
        {"ARW2", SonyRaw(true, kSide, kSide, 1024, picture), false},
        {"lossy DNG", LossyDng(2048, 256, false), true},
    };
    for (const auto& c : honest) {
        const std::string path = dir.File("honest.raw");
        testsupport::WriteFile(path, c.file);
        std::uint32_t w = 0, h = 0;
        const Bytes expected = LibRawByPath(path, w, h);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, c.file, kFormatRaw)) << c.form << ": " << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), w) << c.form;
        EXPECT_EQ(image.GetHeight(), h) << c.form;
        EXPECT_TRUE(!c.samePixels || TopDownRgb(image) == expected) << c.form;
        EXPECT_NE(TopDownRgb(image), Bytes(expected.size(), 0)) << c.form;
    }
}

// Honest files decode as LibRaw decodes them by their path, also where the allowance alone no longer holds
// their decode and their data must pay for it at their coding's best rate: 1024 x 1024 photosites stored
// uncompressed, two bytes each, and the same tiled, losslessly compressed layout as above, each tile its own
// stream of a flat picture, a bit a photosite.
TEST(RawDecode, HonestFilesPayForTheirDecode)
{
    TempDir dir;
    const std::string tiled = dir.File("tiled.dng"), stored = dir.File("stored.dng");
    testsupport::WriteFile(tiled, TiledDng(1024, 128, false));
    ASSERT_NO_FATAL_FAILURE(WriteDng(stored, false, 1024, 1024));
    for (const std::string& path : {tiled, stored}) {
        std::uint32_t w = 0, h = 0;
        const Bytes expected = LibRawByPath(path, w, h);
        ASSERT_EQ(expected.size(), std::size_t(1024) * 1024 * 3) << path;
        const Bytes file = ReadWholeFile(path);
        CRaster image;
        ASSERT_TRUE(DecodeFromMemory(image, file, kFormatRaw)) << image.GetLastErrorText();
        EXPECT_EQ(image.GetWidth(), w);
        EXPECT_EQ(image.GetHeight(), h);
        EXPECT_TRUE(TopDownRgb(image) == expected) << path;
        EXPECT_NE(TopDownRgb(image), Bytes(expected.size(), 0)) << path;
        // A 24th of the allowance holds about half of LibRaw's work for these photosites. (In this process:
        // LibRaw's worker threads do not survive a fork.)
        const DividedAllowances divided(24);
        CRaster paid;
        ASSERT_TRUE(DecodeFromMemory(paid, file, kFormatRaw)) << path << ": " << paid.GetLastErrorText();
        EXPECT_TRUE(TopDownRgb(paid) == expected) << path;
    }
}
