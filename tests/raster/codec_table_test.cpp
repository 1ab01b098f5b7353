// The codec table: every format id finds its row, each row's probe knows the files its own encoder writes,
// automatic detection decodes by content whatever the name says, and nothing is linked by weak symbols.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include "raster/CodecTable.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "tests/raster/CodecTestSupport.h"

namespace {

using rastertest::Bytes;

// The formats the library writes, with whether it reads them back yet.
struct Written {
    ImageFormatId id;
    bool decodes;
};
constexpr Written kWritten[] = {{kFormatBmp, true}, {kFormatGif, true},  {kFormatJpeg, true},
                                {kFormatPng, true}, {kFormatTiff, true}, {kFormatTga, true},
                                {kFormatPcx, true}, {kFormatWbmp, true}, {kFormatJp2, true}};

Bytes Encoded(ImageFormatId id)
{
    CRaster image;
    // JPEG and JPEG-2000 keep colour only as true colour, WBMP only one bit; the rest take a palette.
    if (id == kFormatJpeg || id == kFormatJp2)
        rastertest::FillTrueColor(image, 13, 7, false);
    else
        rastertest::FillIndexed(image, 13, 7, id == kFormatWbmp ? 1 : 8);
    CMemStream out;
    out.OpenEmpty();
    EXPECT_TRUE(image.Encode(&out, id)) << id << ": " << image.GetLastErrorText();
    const std::uint8_t* data = out.GetDataPointer(false);
    return Bytes(data, data + out.Size());
}

TEST(CodecTable, EveryIdOfTheLibraryHasOneRowAndNoOtherHasAny)
{
    for (ImageFormatId id = 0; id < 40; ++id) {
        const bool known = (id >= kFormatBmp && id <= kFormatRas) || id == kFormatSka || id == kFormatRaw;
        const CodecRow* row = FindCodec(id);
        EXPECT_EQ(row != nullptr, known) << id;
        if (row) {
            EXPECT_EQ(row->id, id);
        }
    }
    EXPECT_EQ(CodecTable().size(), 17u);
    // The JPEG-2000 family's codec object finds its format itself.
    EXPECT_EQ(FindCodec(kFormatPnm)->objectId, kFormatNone);
    EXPECT_EQ(FindCodec(kFormatPng)->objectId, kFormatPng);
}

TEST(CodecTable, ExtensionsFindTheirRowsInAnyCase)
{
    const struct {
        const char* extension;
        ImageFormatId id;
    } cases[] = {{"bmp", kFormatBmp},   {".JPG", kFormatJpeg}, {"jpeg", kFormatJpeg}, {"Tif", kFormatTiff},
                 {"tiff", kFormatTiff}, {"png", kFormatPng},   {".pcx", kFormatPcx},  {"j2k", kFormatJpc}};
    for (const auto& c : cases) {
        const CodecRow* row = FindCodecByExtension(c.extension);
        ASSERT_NE(row, nullptr) << c.extension;
        EXPECT_EQ(row->id, c.id) << c.extension;
    }
    EXPECT_EQ(FindCodecByExtension("asc"), nullptr);
    EXPECT_EQ(FindCodecByExtension(""), nullptr);
    EXPECT_EQ(FindCodecByExtension("."), nullptr);
    EXPECT_EQ(FindCodecByExtension("pn"), nullptr);
}

TEST(CodecTable, EachProbeAcceptsItsOwnFilesAndNoOtherSignedFormat)
{
    for (const Written& w : kWritten) {
        const Bytes file = Encoded(w.id);
        const std::vector<const CodecRow*> rows = MatchingCodecs(file.data(), std::min(file.size(), kCodecProbeBytes));
        const bool own = std::any_of(rows.begin(), rows.end(), [&](const CodecRow* r) { return r->id == w.id; });
        EXPECT_TRUE(own) << w.id;
        // Formats with a signature exclude each other; only the unsigned ones (TGA, raw) may ride along.
        for (const CodecRow* r : rows) {
            if (r->id == w.id || r->id == kFormatTga || r->id == kFormatRaw) continue;
            ADD_FAILURE() << "format " << w.id << " also matched by " << r->id;
        }
    }
}

TEST(CodecTable, AutomaticDetectionDecodesByContentWhateverTheName)
{
    rastertest::TempDir dir;
    for (const Written& w : kWritten) {
        if (!w.decodes) continue;
        const Bytes file = Encoded(w.id);
        // Named with another format's extension, and asked for as that format.
        const std::string path = dir.File("picture" + std::to_string(w.id) + (w.id == kFormatPng ? ".bmp" : ".png"));
        {
            std::FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
            std::fclose(f);
        }
        const ImageFormatId named = w.id == kFormatPng ? kFormatBmp : kFormatPng;
        CRaster byName;
        ASSERT_TRUE(byName.LoadFromPath(path.c_str(), named)) << w.id << ": " << byName.GetLastErrorText();
        EXPECT_EQ(byName.GetImageType(), w.id);
        EXPECT_EQ(byName.GetWidth(), 13u);
        // A success leaves no text of the decoders that were tried and failed before it.
        EXPECT_STREQ(byName.GetLastErrorText(), "") << w.id;
        CRaster automatic;
        ASSERT_TRUE(automatic.LoadFromPath(path.c_str(), kFormatNone)) << w.id;
        EXPECT_EQ(automatic.GetImageType(), w.id);
        EXPECT_STREQ(automatic.GetLastErrorText(), "") << w.id;
    }
}

// Bytes this process has read through the kernel so far.
std::uint64_t BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A file its format's decoder refuses after reading it whole is not read whole again by the automatic pass: the
// same decoder would only refuse it again, and a file that spends a decode's whole budget would cost two.
TEST(CodecTable, LoadFromPathDoesNotRunTheRefusingCodecAgain)
{
    // 1 MB of fill bytes in a scan's data: the JPEG decoder walks all of it before it refuses the frame.
    const std::string path = rastertest::CorpusFile("fuzz_jpeg", "jpeg_fill_bytes_18400.jpg");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    const std::uint64_t before = BytesReadSoFar();
    if (before == 0) GTEST_SKIP() << "no /proc/self/io";
    CRaster image;
    EXPECT_FALSE(image.LoadFromPath(path.c_str(), kFormatJpeg));
    EXPECT_STREQ(image.GetLastErrorText(), CRaster::kPictureBeyondDataText);
    EXPECT_LT(BytesReadSoFar() - before, std::uint64_t(info.st_size) * 3 / 2);
}

// Loading by path returns at once (in processor time) on a named pipe (refused, not waited on) and on a huge sparse
// file whose header asks for a small picture: each decoder reads its header, then no more than the header says.
TEST(CodecTable, LoadFromPathReturnsAtOnceOnPipesAndHugeFiles)
{
    rastertest::TempDir dir;
    const std::string fifo = dir.File("pipe.gif");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const rastertest::ChildOutcome piped = rastertest::RunInChild(
        [&] {
            CRaster image;
            return image.LoadFromPath(fifo.c_str(), kFormatGif) ? 1 : 0;
        },
        0, 10);
    ASSERT_TRUE(piped.finished) << "blocked on a named pipe";
    EXPECT_EQ(piped.result, 0);
    EXPECT_LT(piped.cpuSeconds, 1.0);

    auto text = [](const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); };
    const struct {
        ImageFormatId id;
        Bytes head;
    } cases[] = {
        {kFormatIco, {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 8, 0, 0x28, 0x05, 0, 0, 22, 0, 0, 0}},
        {kFormatTga, {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0, 16, 0, 8, 0}},
        {kFormatPcx, {0x0A, 5, 1, 8, 0, 0, 0, 0, 15, 0, 15, 0}},
        {kFormatSka, {16, 0, 16, 0, 3, 0, 0, 0, 1}},
        {kFormatWbmp, {0, 0, 16, 16}},
        {kFormatPnm, text("P5\n16 16\n255\n")},
        {kFormatPgx, text("PG ML + 8 16 16\n")},
        {kFormatRas, {0x59, 0xA6, 0x6A, 0x95, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("huge" + std::to_string(c.id));
        Bytes head = c.head;
        if (c.id == kFormatPcx) {
            head.resize(128, 0);
            head[65] = 1;   // planes
            head[66] = 16;  // bytes per line
        }
        testsupport::WriteFile(path, head);
        ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
        for (const ImageFormatId id : {ImageFormatId(c.id), ImageFormatId(kFormatNone)}) {
            const rastertest::ChildOutcome run = rastertest::RunInChild(
                [&] {
                    CRaster image;
                    image.LoadFromPath(path.c_str(), id);
                    return 0;
                },
                0, 30);
            ASSERT_TRUE(run.finished) << c.id << " as " << id;
            EXPECT_LT(run.cpuSeconds, 1.0) << c.id << " as " << id;
            EXPECT_LT(run.grewKb, 100 * 1024) << c.id << " as " << id;
        }
    }
}

// A decoder reads its header, then what the header says it needs: a megabyte after the picture stays unread.
TEST(CodecTable, DecodersReadNoMoreThanTheirHeadersAnnounce)
{
    for (const ImageFormatId id :
         {kFormatIco, kFormatTga, kFormatPcx, kFormatSka, kFormatWbmp, kFormatPnm, kFormatPgx, kFormatRas}) {
        CRaster image;
        rastertest::FillIndexed(image, 13, 7, id == kFormatWbmp ? 1 : 8);
        // The JPEG-2000 family writes grey pictures only with a grey ramp.
        if (id == kFormatPnm || id == kFormatPgx || id == kFormatRas) rastertest::SetRamp(image);
        Bytes file = rastertest::EncodeExpecting(image, id);
        const std::size_t size = file.size();
        file.resize(size + (1u << 20), 0);
        rastertest::CountingStream in(file);
        CRaster back;
        EXPECT_TRUE(back.Decode(&in, id)) << id << ": " << back.GetLastErrorText();
        EXPECT_LE(in.BytesRead(), size + 8192) << id;
    }
}

TEST(CodecTable, UnknownContentFailsWithoutMovingTheStream)
{
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    CMemStream in(const_cast<std::uint8_t*>(text.data()), std::int32_t(text.size()));
    CRaster image;
    EXPECT_FALSE(image.Decode(&in, kFormatNone));
    EXPECT_STREQ(image.GetLastErrorText(), "Decode: Unknown or wrong format");
    EXPECT_EQ(in.Tell(), 0);
    // An empty file is no image either.
    CMemStream empty(nullptr, 0);
    empty.OpenEmpty();
    EXPECT_FALSE(image.Decode(&empty, kFormatNone));
}

TEST(CodecTable, NoCodecEntryPointIsAWeakSymbol)
{
    const std::string archive = (testsupport::BinaryDir() / "raster" / "libpelisk_raster.a").string();
    std::string symbols;
    ASSERT_EQ(testsupport::RunCommand("nm -C '" + archive + "'", &symbols), 0) << archive;
    ASSERT_NE(symbols.find("kBmpCodecRow"), std::string::npos);
    for (std::size_t start = 0, end; (end = symbols.find('\n', start)) != std::string::npos; start = end + 1) {
        // "address type name"; undefined symbols have no address.
        const std::string line = symbols.substr(start, end - start);
        const std::size_t type = line.find(' ');
        if (type == std::string::npos || type + 3 > line.size()) continue;
        const char kind = line[type + 1];
        if (kind != 'W' && kind != 'V' && kind != 'w' && kind != 'v') continue;
        const std::string name = line.substr(type + 3);
        // Template instances, inline members and type information are weak by nature; the plain entry points
        // and the rows never are.
        const bool entry = name.rfind("Encode", 0) == 0 || name.rfind("Decode", 0) == 0 ||
                           (name.rfind('k', 0) == 0 && name.find("CodecRow") != std::string::npos);
        if (entry && name.find("::") == std::string::npos) ADD_FAILURE() << line;
    }
}

}  // namespace
