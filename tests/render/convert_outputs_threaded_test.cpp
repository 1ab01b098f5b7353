// The outputs of one conversion, encoded side by side: every format and the ASC grid byte for byte as when
// written one after another, the result codes of failed outputs, and no partial file or temporary left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "raster/Raster.h"
#include "render/AscFile.h"
#include "render/ConvertOutputs.h"
#include "render/RenderImage.h"
#include "satdata/GeoCoord.h"
#include "tests/support/LevelMappingFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kAll = 0xFF;

class LinearGeo : public CBaseGeoCoord {
public:
    double* GeoToPixel(double out[2], double lon, double lat) override
    {
        out[0] = (lon - 130.0) * 10.0;
        out[1] = (45.0 - lat) * 10.0;
        return out;
    }
    double* PixelToGeo(double out[2], int x, int y) override { return PixelToGeo(out, double(x), double(y)); }
    double* PixelToGeo(double out[2], double x, double y) override
    {
        out[0] = 130.0 + x / 10.0;
        out[1] = 45.0 - y / 10.0;
        return out;
    }
};

// An odd-sized index image with a coloured palette (so the JPEG is written from a 24-bit copy) and a data
// file of the same size with values and mask codes.
struct Job {
    static constexpr int kWidth = 211;
    static constexpr int kHeight = 97;
    CRaster image{kFormatNone};
    testsupport::CMemoryDataFile file{kWidth, kHeight, 1023, 0.1, -20.0};
    LinearGeo geo;
    ASC_PARAMS asc;

    Job()
    {
        const std::uint32_t stride = (kWidth + 3) & ~3u;
        std::vector<std::uint8_t> pixels(stride * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                pixels[std::size_t(y) * stride + std::size_t(x)] = std::uint8_t((x * 7 + y * 3 + x * y) % 256);
                file.m_pData[y * kWidth + x] = std::int16_t((x * 13 + y * 5) % 1100 - 40);
            }
        EXPECT_TRUE(image.CreateFromPixelBuffer(pixels.data(), kWidth, kHeight, 8, stride, true));
        std::uint8_t r[256], g[256], b[256];
        for (int i = 0; i < 256; ++i) {
            r[i] = std::uint8_t(i);
            g[i] = std::uint8_t(255 - i);
            b[i] = std::uint8_t((i * 5) % 256);
        }
        image.SetPaletteChannels(256, r, g, b);
        image.SetJpegQuality(75);
        asc.dataFile = &file;
        asc.geoCoord = &geo;
    }
};

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConvertOutputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.Path() / "seq");
        fs::create_directories(m_dir.Path() / "out");
        // The reference: each output written on its own, one after another.
        for (const SAVE_FORMAT_ENTRY& entry : SaveFormatTable) {
            const std::string path = Seq(entry.extension);
            if (entry.bit == SAVE_FORMAT_ASC)
                ASSERT_EQ(WriteAscFile(path, m_job.asc), 0);
            else
                ASSERT_EQ(SaveRasterImage(m_job.image, path, entry.formatId), 0) << entry.extension;
        }
    }
    std::string Seq(const char* ext) const { return (m_dir.Path() / "seq" / "scene").string() + ext; }
    std::string Out(const char* ext) const { return (m_dir.Path() / "out" / "scene").string() + ext; }
    std::string Base() const { return (m_dir.Path() / "out" / "scene").string(); }
    void ExpectSameAsSequential(const char* ext) const
    {
        EXPECT_EQ(testsupport::ReadFile(Out(ext)), testsupport::ReadFile(Seq(ext))) << ext;
    }

    testsupport::TempDir m_dir;
    Job m_job;
};

TEST_F(ConvertOutputsTest, EveryFormatIsByteIdenticalToASequentialRun)
{
    // Again over the files of the run before, as a rerun of a conversion does.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(WriteConvertOutputs(&m_job.image, m_job.asc, kAll, Base()), 0);
        for (const SAVE_FORMAT_ENTRY& entry : SaveFormatTable) ExpectSameAsSequential(entry.extension);
        EXPECT_EQ(Names(m_dir.Path() / "out"), Names(m_dir.Path() / "seq"));  // no temporary left behind
    }
    // The shared image is as it was: its own save still gives the same file.
    ASSERT_EQ(SaveRasterImage(m_job.image, Out(".bmp"), kFormatBmp), 0);
    ExpectSameAsSequential(".bmp");
}

TEST_F(ConvertOutputsTest, FailedOutputInTheMiddleIsReportedAfterTheOthersAreWritten)
{
    struct Case {
        const char* blocked;  // a folder in place of these outputs
        const char* blocked2;
        int result;
    };
    for (const Case& c :
         {Case{".png", nullptr, IMAGE_SAVE_FAILED_STRING_ID}, Case{".asc", nullptr, ASC_SAVE_FAILED_STRING_ID},
          Case{".gif", ".asc", IMAGE_SAVE_FAILED_STRING_ID}}) {
        SCOPED_TRACE(c.blocked);
        fs::remove_all(m_dir.Path() / "out");
        fs::create_directories(m_dir.Path() / "out");
        fs::create_directory(Out(c.blocked));
        if (c.blocked2) fs::create_directory(Out(c.blocked2));
        EXPECT_EQ(WriteConvertOutputs(&m_job.image, m_job.asc, kAll, Base()), c.result);
        for (const SAVE_FORMAT_ENTRY& entry : SaveFormatTable) {
            const std::string ext = entry.extension;
            if (ext == c.blocked || (c.blocked2 && ext == c.blocked2))
                EXPECT_TRUE(fs::is_directory(Out(entry.extension))) << ext;
            else
                ExpectSameAsSequential(entry.extension);
        }
        EXPECT_EQ(Names(m_dir.Path() / "out").size(), SaveFormatTable.size());
    }
}

TEST_F(ConvertOutputsTest, ImageThatCouldNotBeDrawnFailsEveryImageAndKeepsEarlierFiles)
{
    testsupport::WriteTextFile(Out(".png"), "earlier");
    EXPECT_EQ(WriteConvertOutputs(nullptr, m_job.asc, SAVE_FORMAT_PNG | SAVE_FORMAT_TIF | SAVE_FORMAT_ASC, Base()),
              IMAGE_SAVE_FAILED_STRING_ID);
    EXPECT_EQ(testsupport::ReadTextFile(Out(".png")), "earlier");
    EXPECT_FALSE(fs::exists(Out(".tif")));
    ExpectSameAsSequential(".asc");
    EXPECT_EQ(Names(m_dir.Path() / "out"), (std::vector<std::string>{"scene.asc", "scene.png"}));
}

TEST(WriteReplacingFile, TargetIsReplacedOnlyWhenTheWriterSucceeded)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("out.txt");
    testsupport::WriteTextFile(path, "earlier");
    // A writer that fails half way: the earlier file stays, the temporary goes.
    EXPECT_EQ(WriteReplacingFile(path,
                                 [](const std::string& tmp) {
                                     testsupport::WriteTextFile(tmp, "half");
                                     return 1;
                                 }),
              1);
    EXPECT_EQ(testsupport::ReadTextFile(path), "earlier");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.txt"});
    EXPECT_EQ(WriteReplacingFile(path,
                                 [](const std::string& tmp) {
                                     testsupport::WriteTextFile(tmp, "new");
                                     return 0;
                                 }),
              0);
    EXPECT_EQ(testsupport::ReadTextFile(path), "new");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.txt"});
}

}  // namespace
