// Histogram files of the hidden functions, the AIRS granule reader and pick text, and the wind-angle
// companions of the open road.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/AirsGranule.h"
#include "app/AppVectorSets.h"
#include "app/HiddenFunctionsDlgModel.h"
#include "app/HistogramFile.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/WindCompanions.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "render/VecSet.h"
#include "satdata/DataFile.h"
#include "tests/support/LevelMappingFixture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Records every message shown while it lives.
class MessageLog {
public:
    // Installs a hook sink that appends each message text and answers with whatever answer the
    // caller offered, so prompts go on as if accepted by default. The sink it replaces is kept for
    // the destructor.
    MessageLog()
    {
        m_previous = pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
            [this](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer a) {
                texts.emplace_back(text);
                return a;
            }));
    }
    // Puts back the sink that was active before, so logs created later must be destroyed first for
    // the chain to unwind correctly.
    ~MessageLog() { pelisk::SetMessageSink(m_previous); }
    // Message texts in the order they were shown; tests compare the whole vector, so order and
    // count both matter.
    std::vector<std::string> texts;

private:
    std::shared_ptr<pelisk::IMessageSink> m_previous;
};

TEST(Histogram, FourClassesBoundsAndTheHighLevel)
{
    // Raw hundredths: 0.00, 24.99, 25.00, 50.00, 100.00 (the high level), 100.01 (above it), a mask code.
    testsupport::CMemoryDataFile file(7, 1, 20000, 0.01, 0.0);
    const std::int16_t raw[] = {0, 2499, 2500, 5000, 10000, 10001, -7};
    std::memcpy(file.m_pData, raw, sizeof raw);
    std::vector<std::uint32_t> counts;
    ASSERT_EQ(ComputeHistogram(&file, 0.0, 100.0, 4, counts), HISTOGRAM_OK);
    // With 4 classes over 0..100 each class is 25 wide. 0.00 and 24.99 fall in class 0, 25.00
    // starts class 1 (the lower bound is inclusive), 50.00 is in class 2 and 100.00 stays in the
    // last class. Neither 100.01 nor the mask code is counted, so the counts total 5 of 7.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 1, 1, 1}));

    testsupport::TempDir dir;
    const std::string path = dir.File("n18_pro.hst");
    ASSERT_EQ(WriteHistogramFile(counts, 0.0, 100.0, path), 0);
    // Each line is the count, a tab, and the upper bound of its class to four decimals, ending in
    // CRLF: 0 + 25·(k+1) gives 25, 50, 75 and 100.
    EXPECT_EQ(testsupport::ReadTextFile(path), "2\t25.0000\r\n1\t50.0000\r\n1\t75.0000\r\n1\t100.0000\r\n");
    // Error codes: 1 for an empty path, 2 when the folder cannot be opened for writing.
    EXPECT_EQ(WriteHistogramFile(counts, 0.0, 100.0, ""), 1);
    EXPECT_EQ(WriteHistogramFile(counts, 0.0, 100.0, dir.File("no/folder/x.hst")), 2);

    // Equal levels give no histogram; low above high counts nothing in its classes; an uncalibrated file
    // counts nothing; the class count is held.
    EXPECT_EQ(ComputeHistogram(&file, 50.0, 50.0, 4, counts), HISTOGRAM_EQUAL_LEVELS);
    // Reversed levels are not an error; every value fails the range test, so each class is zero.
    ASSERT_EQ(ComputeHistogram(&file, 100.0, 0.0, 4, counts), HISTOGRAM_OK);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 0, 0, 0}));
    EXPECT_EQ(ComputeHistogram(nullptr, 0.0, 100.0, 4, counts), HISTOGRAM_NO_DATA_FILE);
    file.m_bCalibrated = false;
    // Not calibrated: no value is counted, but the vector is still resized to the class count
    // passed in.
    ASSERT_EQ(ComputeHistogram(&file, 0.0, 100.0, 3, counts), HISTOGRAM_OK);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{0, 0, 0}));
    // The class count is clamped: 0 becomes 1, and 5000000 becomes 1000000.
    EXPECT_EQ(HistogramClassCount(0), 1);
    EXPECT_EQ(HistogramClassCount(5000000), 1000000);
    // The extension is added only when the name does not already end in it.
    EXPECT_EQ(WithHistogramExtension("n18_pro"), "n18_pro.hst");
    EXPECT_EQ(WithHistogramExtension("a.hst"), "a.hst");
}

// A granule of the given length made on the fly: latitude i = 40 + i / 1000, longitude i = 130 + i / 1000,
// spectrum value = footprint + channel / 10000.
class CGranuleBytes {
public:
    explicit CGranuleBytes(std::size_t size) : m_size(size) {}
    // Behaves like fread: it copies up to n bytes, returns fewer at the end, and returns 0 once
    // the size is used up.
    std::size_t Read(void* into, std::size_t n)
    {
        unsigned char* out = static_cast<unsigned char*>(into);
        std::size_t given = 0;
        while (given < n && m_at < m_size) {
            out[given++] = ByteAt(m_at++);
        }
        return given;
    }

private:
    // Works out any byte from its offset without holding a granule. The first block holds latitude
    // doubles, the second longitude doubles, and then come floats indexed footprint·kAirsChannels
    // + channel. The byte within a value is at % 8 or at % 4, which is correct because each block
    // starts on a multiple of 8.
    static unsigned char ByteAt(std::size_t at)
    {
        unsigned char bytes[8];
        const std::size_t block = kAirsFootprints * sizeof(double);
        if (at < 2 * block) {
            const std::size_t i = (at % block) / 8;
            const double v = (at < block ? 40.0 : 130.0) + static_cast<double>(i) / 1000.0;
            std::memcpy(bytes, &v, 8);
            return bytes[at % 8];
        }
        const std::size_t index = (at - 2 * block) / 4;
        const float v =
            static_cast<float>(index / kAirsChannels) + static_cast<float>(index % kAirsChannels) / 10000.0f;
        std::memcpy(bytes, &v, 4);
        return bytes[at % 4];
    }
    // Bytes past m_size are never produced, which is how the short-granule cases are built.
    std::size_t m_size;
    // Read position; only moves forward.
    std::size_t m_at = 0;
};

TEST(AirsGranule, ShortGranulesLeaveTheOldOne)
{
    const std::size_t block = kAirsFootprints * sizeof(double);
    const struct {
        std::size_t size;
        int result;
    } cases[] = {{0, AIRS_SHORT_LATITUDES},
                 {block - 1, AIRS_SHORT_LATITUDES},
                 {block, AIRS_SHORT_LONGITUDES},
                 {2 * block, AIRS_SHORT_SPECTRA},
                 {kAirsGranuleBytes - 1, AIRS_SHORT_SPECTRA}};
    // Each case must report which section came up short and must leave the caller's existing
    // granule in place at the same address.
    for (const auto& c : cases) {
        auto old = std::make_unique<AIRS_GRANULE>();
        AIRS_GRANULE* kept = old.get();
        CGranuleBytes bytes(c.size);
        // The reader takes any callable with fread-like semantics, so tests can feed it generated
        // bytes rather than a file.
        EXPECT_EQ(ReadAirsGranule([&](void* p, std::size_t n) { return bytes.Read(p, n); }, old), c.result) << c.size;
        EXPECT_EQ(old.get(), kept);
    }
    std::unique_ptr<AIRS_GRANULE> none;
    EXPECT_EQ(LoadAirsBinFile("/no/such/granule.bin", none), AIRS_CANNOT_OPEN);
    testsupport::TempDir dir;
    testsupport::WriteTextFile(dir.File("short.bin"), "12345");
    // A 5-byte file fails on the latitudes, and no granule is created in the empty pointer.
    EXPECT_EQ(LoadAirsBinFile(dir.File("short.bin"), none), AIRS_SHORT_LATITUDES);
    EXPECT_EQ(none, nullptr);
}

TEST(AirsGranule, WholeGranuleAndPickText)
{
    CGranuleBytes bytes(kAirsGranuleBytes + 100);  // bytes after the granule are not looked at
    std::unique_ptr<AIRS_GRANULE> granule;
    ASSERT_EQ(ReadAirsGranule([&](void* p, std::size_t n) { return bytes.Read(p, n); }, granule), AIRS_OK);
    ASSERT_NE(granule, nullptr);
    // Footprint 12149 has latitude 40 + 12149/1000 = 52.149.
    EXPECT_DOUBLE_EQ(granule->lat[12149], 40.0 + 12.149);
    // Offset 7·kAirsChannels + 3 is footprint 7, channel 3: 7 + 3/10000.
    EXPECT_FLOAT_EQ(granule->spectra[7 * kAirsChannels + 3], 7.0003f);

    // The arguments are longitude, then latitude. Footprint 7 lies at (130.007, 40.007), so a
    // point about 4e-7 away finds it. A point a degree off matches no footprint and gives -1.
    EXPECT_EQ(FindAirsFootprint(*granule, 130.0070004, 40.0069996), 7);
    EXPECT_EQ(FindAirsFootprint(*granule, 129.0, 40.0), -1);
    // The text begins with the three given numbers, then the footprint's latitude and longitude,
    // then its spectrum. Each is written to six decimals with a comma as the decimal separator and
    // one value per line, so there are 5 + kAirsChannels newlines.
    const std::string text = AirsPickText(*granule, 7, 12.5, 270.0, 0.25);
    EXPECT_EQ(text.substr(0, 60), "12,500000\n270,000000\n0,250000\n40,007000\n130,007000\n7,000000\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(5 + kAirsChannels));
}

// The open road of a wind-angle product in a folder: its CH4 points, speed and albedo companions.
class WindAngleFolder : public ::testing::Test {
protected:
    // Built-in resources supply the message texts the tests compare. The view is attached to the
    // document so opening a file goes through the same path as in the application.
    void SetUp() override
    {
        pelisk::UseBuiltInResources();
        app.m_Options.SetDefaults();
        doc = std::make_unique<CNOAADoc>(app, nullptr);
        view = std::make_unique<CNOAAView>(app.m_Options);
        doc->AddView(view.get());
    }
    void TearDown() override
    {
        // The document goes first because it refers to the view added to it.
        doc.reset();
        view.reset();
        // The vector sets are globals shared by every test, so they are emptied here to keep tests
        // independent.
        for (VECTOR_SET& set : ExternalVectorSets) ClearVectorSet(set);
        ClearVectorSet(WindArrowSet);
    }
    // The sample grid under the three companion names, and a CH4 point file at its centre.
    void MakeScene(const fs::path& folder)
    {
        fs::create_directories(folder);
        // The same sample grid is copied under all three names, so any companion that gets loaded
        // has valid data.
        const fs::path sample = testsupport::SourceDir() / "samples" / "seajapan.pro";
        for (const char* name : {"s_windangle.pro", "s_windspeed.pro", "s_cloud_albedo.pro"})
            fs::copy_file(sample, folder / name);
    }

    CNOAAApp app;
    std::unique_ptr<CNOAADoc> doc;
    std::unique_ptr<CNOAAView> view;
    testsupport::TempDir dir;
    // Declared last, so it is built before SetUp and destroyed first, recording every message the
    // test causes.
    MessageLog log;
};

TEST_F(WindAngleFolder, CompanionsLoadAndTwoWindAnglesGiveNone)
{
    MakeScene(dir.Path());
    ASSERT_TRUE(doc->OpenGuarded(dir.File("s_windangle.pro")));
    // Opening the wind-angle file loads the speed and albedo files found beside it under their
    // companion names.
    EXPECT_NE(doc->m_pWindSpeedFile, nullptr);
    EXPECT_NE(doc->m_pCloudAlbedoFile, nullptr);
    EXPECT_EQ(doc->m_strWindSpeedFile, dir.File("s_windspeed.pro"));
    // The folder has no CH4 vector files and no bin files, so each gives one warning, in this
    // order.
    EXPECT_EQ(log.texts, (std::vector<std::string>{kNoCh4VecFilesWarning, kNoBinFilesWarning}));

    // Closing releases the speed file and with it the arrows.
    WindArrowSet.objects.resize(1);
    doc->DeleteContents();
    EXPECT_EQ(doc->m_pWindSpeedFile, nullptr);
    EXPECT_TRUE(WindArrowSet.objects.empty());

    // Here the path contains "windangle" twice, once in the folder and once in the file name, and
    // no companion is loaded.
    const fs::path twice = dir.Path() / "windangle";
    MakeScene(twice);
    ASSERT_TRUE(doc->OpenGuarded((twice / "s_windangle.pro").string()));
    EXPECT_EQ(doc->m_pWindSpeedFile, nullptr);
    EXPECT_EQ(doc->m_pCloudAlbedoFile, nullptr);
}

TEST_F(WindAngleFolder, HiddenFunctionsSaveNeedsAFileAndWritesBesideIt)
{
    CHiddenFunctionsDlgModel empty(app.m_Options, *doc);
    // No file is open yet, so saving returns 1 and creates no file.
    EXPECT_FALSE(empty.HaveDataFile());
    std::string message;
    EXPECT_EQ(empty.SaveHistogram(dir.File("x.hst"), message), 1);
    EXPECT_FALSE(fs::exists(dir.File("x.hst")));

    MakeScene(dir.Path());
    ASSERT_TRUE(doc->OpenGuarded(dir.File("s_windangle.pro")));
    CHiddenFunctionsDlgModel model(app.m_Options, *doc);
    ASSERT_TRUE(model.HaveDataFile());
    model.lowText = "0";
    model.highText = "0";
    // Equal levels are rejected with a message before anything is written.
    EXPECT_EQ(model.SaveHistogram(model.DefaultHistogramPath(), message), 1);
    EXPECT_EQ(message, "The low and high levels are equal: no histogram is written.");
    model.highText = "x";
    // A high level that is not a number fails the takeover of the texts.
    EXPECT_FALSE(model.TakeOver(message));
    model.highText = "100";
    app.m_Options.HFSaveHistWidth = 4;
    // The width option sets the class count, so four lines are written, and the save stores the
    // parsed high level back into the options.
    ASSERT_EQ(model.SaveHistogram(model.DefaultHistogramPath(), message), 0) << message;
    const std::string path = model.DefaultHistogramPath();
    EXPECT_EQ(path.substr(path.size() - 4), ".hst");
    // The default path sits beside the open data file and carries the histogram extension.
    EXPECT_EQ(fs::path(path).parent_path(), dir.Path());
    const std::string text = testsupport::ReadTextFile(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
    EXPECT_EQ(app.m_Options.HFSaveHistHighLevel, 100.0);

    // Low above high: no value lies between them, so the file holds its lines of zero counts, the bounds
    // running from the low level down to the high one.
    model.lowText = "10";
    // Class width (5 − 10)/4 = −1.25, so the upper bounds are 8.75, 7.5, 6.25 and 5.0. The bare
    // name "reversed" gets ".hst" added.
    model.highText = "5";
    ASSERT_EQ(model.SaveHistogram(dir.File("reversed"), message), 0) << message;
    EXPECT_EQ(testsupport::ReadTextFile(dir.File("reversed.hst")),
              "0\t8.7500\r\n0\t7.5000\r\n0\t6.2500\r\n0\t5.0000\r\n");

    // "Load" with both names empty releases both companions and loads none.
    model.speedFile.clear();
    model.albedoFile.clear();
    model.LoadCompanions();
    EXPECT_EQ(doc->m_pWindSpeedFile, nullptr);
    EXPECT_EQ(doc->m_pCloudAlbedoFile, nullptr);
}

TEST(WindCompanions, OnlyTheEleventhOfTwelveIsCh4)
{
    MessageLog log;
    testsupport::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        // Files k_100 to k_111, with the eleventh named k_CH4_110; every file holds one valid
        // point.
        const std::string name = dir.File((i == 10 ? "k_CH4_" : "k_") + std::to_string(100 + i) + ".vec");
        testsupport::WriteTextFile(name, "TYPE = POINT GEO = (135.0, 45.0)\n");
        files.push_back(name);
    }
    std::array<VECTOR_SET, 10> sets;
    sets[0].objects.resize(3);
    // Twelve files draw the warning about too many files, and no CH4 set is loaded. The three old
    // objects in set 0 are cleared anyway.
    EXPECT_EQ(LoadCh4VectorSets(files, sets, ReservedVecColors()), 0);
    EXPECT_TRUE(sets[0].objects.empty());
    EXPECT_EQ(log.texts, (std::vector<std::string>{kManyVecFilesWarning, kNoCh4VecFilesWarning}));

    // Sorted without regard to case: "a_CH4" comes first however the folder lists it, and a bad CH4 file
    // is reported while the good one is read.
    log.texts.clear();
    const std::string good = dir.File("a_CH4.vec"), bad = dir.File("B_CH4.vec");
    testsupport::WriteTextFile(good, "TYPE = POINT GEO = (135.0, 45.0)\n");
    fs::create_directory(bad);  // cannot be read as a file
    // The folder cannot be read, which gives the load error. The good file still fills set 0, and
    // two CH4 files also draw the warning about many files.
    EXPECT_EQ(LoadCh4VectorSets({bad, good}, sets, ReservedVecColors()), 1);
    EXPECT_EQ(sets[0].objects.size(), 1u);
    EXPECT_EQ(sets[0].sourceFile, good);
    EXPECT_EQ(log.texts, (std::vector<std::string>{kLoadVecFileError, kManyVecFilesWarning}));

    log.texts.clear();
    std::unique_ptr<AIRS_GRANULE> granule;
    // The bin companion given the same two names fails, reporting the load error and then the
    // warning about many bin files.
    EXPECT_FALSE(LoadAirsCompanion({bad, good}, granule));
    EXPECT_EQ(log.texts, (std::vector<std::string>{kLoadBinFileError, kManyBinFilesWarning}));
}

}  // namespace
