// Region presets: the "RectReg.txt" round trip and reader limits, storing and replacing, the refusals, the
// projection into an image with its clamping and warning, and the command rules.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "app/RegionPresets.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "satdata/GeoCoord.h"
#include "tests/support/TestSupport.h"

namespace {

// Ten pixels a degree, longitude 130 at the left edge, latitude 50 at the top; corners east of 200 have no
// position.
class CLinearGeo : public CBaseGeoCoord {
public:
    // Longitude 131 gives x 10 and latitude 49 gives y 10; past 200 the position comes from
    // NoGeoPosition.
    double* GeoToPixel(double out[2], double lon, double lat) override
    {
        if (lon > 200) return NoGeoPosition(out);
        out[0] = (lon - 130.0) * 10.0;
        out[1] = (50.0 - lat) * 10.0;
        return out;
    }
    // An integer pixel is taken at its centre: pixel (0, 0) gives longitude 130.05 and latitude
    // 49.95.
    double* PixelToGeo(double out[2], int x, int y) override { return PixelToGeo(out, x + 0.5, y + 0.5); }
    double* PixelToGeo(double out[2], double x, double y) override
    {
        out[0] = x / 10.0 + 130.0;
        out[1] = 50.0 - y / 10.0;
        return out;
    }
};

// Name, tab, the numbers and a newline: one line of the preset file.
std::string Line(const std::string& name, const char* numbers) { return name + "\t" + numbers + "\n"; }

TEST(RegionPresets, FileRoundTripKeepsNamesWithBlanks)
{
    testsupport::TempDir dir;
    const std::string path = dir.File(kRegionPresetFileName);
    std::vector<REGION_PRESET> presets = DefaultRegionPresets();
    ASSERT_EQ(SaveRegionPresets(path, presets), 0);
    // Only tabs separate fields, so blanks in a name survive; numbers are written with six
    // decimals.
    EXPECT_EQ(testsupport::ReadTextFile(path),
              "Reg Preset 1\t140.000000\t150.000000\t40.000000\t50.000000\n"
              "Reg Preset 2\t145.000000\t155.000000\t40.000000\t50.000000\n");
    std::vector<REGION_PRESET> read;
    ASSERT_EQ(LoadRegionPresets(path, read), 0);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].name, "Reg Preset 1");
    EXPECT_EQ(read[0].lonWest, 140.0f);
    EXPECT_EQ(read[1].latNorth, 50.0f);
    // Presets read from a file are not valid until projected into an image.
    EXPECT_FALSE(read[0].valid);

    // A missing file leaves the presets as they are.
    EXPECT_EQ(LoadRegionPresets(dir.File("none.txt"), read), 1);
    EXPECT_EQ(read.size(), 2u);
}

// A named pipe, a folder or a file without read permission in the file's place: nothing waits for it, and
// the presets stay as they were (the defaults at the start) without a word, as for no file at all.
TEST(RegionPresets, FileThatCannotBeReadKeepsThePresetsSilently)
{
    pelisk::UseBuiltInResources();
    testsupport::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.File("pipe.txt").c_str(), 0644), 0);
    std::filesystem::create_directory(dir.File("folder.txt"));
    testsupport::WriteTextFile(dir.File("locked.txt"), "Kuril\t145.000000\t150.000000\t43.000000\t46.000000\n");
    ASSERT_EQ(::chmod(dir.File("locked.txt").c_str(), 0), 0);
    // Every text shown is recorded, and the offered answer is passed back so nothing blocks.
    std::vector<std::string> told;
    const auto previous = pelisk::SetMessageSink(std::make_shared<pelisk::CHookMessageSink>(
        [&](std::string_view text, pelisk::MessageIcon, pelisk::MessageAnswer a) {
            told.emplace_back(text);
            return a;
        }));
    // Root reads a file of mode 0 all the same.
    const bool lockedReadable = ::access(dir.File("locked.txt").c_str(), R_OK) == 0;
    for (const char* name : {"pipe.txt", "folder.txt", "locked.txt", "none.txt"}) {
        SCOPED_TRACE(name);
        // When the process can read a mode-0 file anyway, that case would read a preset and is
        // skipped.
        if (lockedReadable && std::string(name) == "locked.txt") continue;
        told.clear();
        std::vector<REGION_PRESET> presets = DefaultRegionPresets();
        // A read that waits for a writer would never end: the child is stopped after 5 s.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::alarm(5);
            // The exit code packs the result times 10 plus the number of messages, so 10 means
            // result 1 and silence; told here is the child's own copy.
            _exit(LoadRegionPresets(dir.File(name), presets) * 10 + int(told.size()));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "still reading after 5 s";
        EXPECT_EQ(WEXITSTATUS(status), 10);
        // The same here, for the presets and the silence.
        EXPECT_EQ(LoadRegionPresets(dir.File(name), presets), 1);
        ASSERT_EQ(presets.size(), 2u);
        EXPECT_EQ(presets[0].name, "Reg Preset 1");
        EXPECT_EQ(presets[1].name, "Reg Preset 2");
        EXPECT_TRUE(told.empty()) << told.front();
    }
    pelisk::SetMessageSink(previous);
}

TEST(RegionPresets, ReaderLimitsAndSkippedLines)
{
    // Trace: three numbers is skipped, the 600-letter name is kept, no tab, an empty name and "x"
    // are skipped, the \r is stripped, then p0 to p98 fill the limit: 2 + 99 = 101 presets.
    std::string text = Line("three numbers", "1\t2\t3");
    text += Line(std::string(600, 'L'), "1\t2\t3\t4");  // longer than the historic buffer, still one preset
    text += "no tab at all 1 2 3 4\n";
    text += "\t1\t2\t3\t4\n";
    text += Line("not a number", "1\t2\tx\t4");
    text += Line("crlf", "1.5\t2\t3\t4\r");
    for (int i = 0; i < 150; ++i) text += Line("p" + std::to_string(i), "10\t20\t30\t40");
    const std::vector<REGION_PRESET> presets = ParseRegionPresets(text);
    ASSERT_EQ(presets.size(), kMaxRegionPresets);
    EXPECT_EQ(presets[0].name, std::string(600, 'L'));
    EXPECT_EQ(presets[1].name, "crlf");
    EXPECT_EQ(presets[1].lonWest, 1.5f);
    EXPECT_EQ(presets[2].name, "p0");
    EXPECT_EQ(presets.back().name, "p98");
}

TEST(RegionPresets, StoringReplacesInPlaceAndRefusesThe102nd)
{
    std::vector<REGION_PRESET> presets = DefaultRegionPresets();
    REGION_PRESET changed = presets[0];
    changed.lonWest = 1.0f;
    // A preset with the same name replaces the old one in place and returns its index, 0.
    EXPECT_EQ(StoreRegionPreset(presets, changed), 0);
    EXPECT_EQ(presets[0].lonWest, 1.0f);
    ASSERT_EQ(presets.size(), 2u);
    REGION_PRESET other = changed;
    other.name = "reg preset 1";  // letter case counts
    // A name that differs only in letter case is new, so it is appended at index 2.
    EXPECT_EQ(StoreRegionPreset(presets, other), 2);
    while (presets.size() < kMaxRegionPresets) {
        other.name = "n" + std::to_string(presets.size());
        ASSERT_GE(StoreRegionPreset(presets, other), 0);
    }
    other.name = "one too many";
    // The list is full, so -1 is returned and nothing is added.
    EXPECT_EQ(StoreRegionPreset(presets, other), -1);
    EXPECT_EQ(presets.size(), kMaxRegionPresets);
    EXPECT_EQ(StoreRegionPreset(presets, changed), 0);  // replacing still works when full

    const struct {
        std::string name;
        PresetNameCheck check;
    } names[] = {{"ok", PresetNameCheck::Ok},
                 {"", PresetNameCheck::Empty},
                 {"a\tb", PresetNameCheck::BadCharacter},
                 {"a\rb", PresetNameCheck::BadCharacter},
                 {"a\nb", PresetNameCheck::BadCharacter},
                 // The four bounds take 42 characters of the 254.
                 {std::string(212, 'x'), PresetNameCheck::Ok},
                 {std::string(213, 'x'), PresetNameCheck::LineTooLong}};
    for (const auto& c : names) {
        REGION_PRESET p = DefaultRegionPresets()[0];
        p.name = c.name;
        // A name of 212 characters plus 42 for the bounds gives 254 and is accepted; 213 gives 255
        // and is refused.
        EXPECT_EQ(CheckPresetName(p), c.check) << c.name.size();
    }
}

TEST(RegionPresets, FailedWriteKeepsTheOldFile)
{
    testsupport::TempDir dir;
    const std::string path = dir.File(kRegionPresetFileName);
    ASSERT_EQ(SaveRegionPresets(path, DefaultRegionPresets()), 0);
    const std::string before = testsupport::ReadTextFile(path);
    std::vector<REGION_PRESET> many;
    // Only the name is set; the other fields keep their default values.
    for (int i = 0; i < 100; ++i) many.push_back(REGION_PRESET{"region " + std::to_string(i)});

    // A file size limit makes the write of the longer file fail part way.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process.
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit lets the old file fit but stops the longer one part way.
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const int result = SaveRegionPresets(path, many, &error);
    // The limit and handler are restored before the checks, so a failing check does not leave them
    // in force.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    // Result 2 is a failed write, and the old file keeps its content; result 1 below is a file
    // that cannot be created.
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testsupport::ReadTextFile(path), before);

    EXPECT_EQ(SaveRegionPresets(dir.File("no/such/folder/RectReg.txt"), many), 1);
}

TEST(RegionPresets, ProjectionClampsToTheLastPixelAndWarns)
{
    pelisk::UseBuiltInResources();
    CLinearGeo geo;
    std::vector<REGION_PRESET> presets = {
        REGION_PRESET{"inside", {}, {}, 0, 131.0f, 135.0f, 45.0f, 49.0f},
        REGION_PRESET{"west", {}, {}, 0, 100.0f, 110.0f, 45.0f, 49.0f},
        REGION_PRESET{"south east", {}, {}, 0, 135.0f, 150.0f, 30.0f, 49.0f},
        REGION_PRESET{"no position", {}, {}, 0, 135.0f, 250.0f, 45.0f, 49.0f},
    };
    // The image is 100 by 80; "inside" gives west 131 to x 10, east 135 to x 50, north 49 to y 10
    // and south 45 to y 50.
    RecomputeRegionPresets(presets, &geo, 100, 80);
    EXPECT_TRUE(presets[0].valid);
    EXPECT_EQ(presets[0].clamped.left, 10);
    EXPECT_EQ(presets[0].clamped.top, 10);
    EXPECT_EQ(presets[0].clamped.right, 50);
    EXPECT_EQ(presets[0].clamped.bottom, 50);
    EXPECT_TRUE(RegionPresetOutsideWarning(presets[0]).empty());

    // West 100 and east 110 give x -300 and -200, both clamped to 0; the warning shows the
    // unclamped numbers.
    EXPECT_EQ(presets[1].clamped.left, 0);
    EXPECT_EQ(presets[1].clamped.right, 0);
    EXPECT_EQ(RegionPresetOutsideWarning(presets[1]),
              "Warning! Rectangle region (left = -300, top = 10, right = -200, bottom = 50) is out of image!");

    // East 150 gives x 200 and south 30 gives y 200, clamped to the last column 99 and last row
    // 79.
    EXPECT_EQ(presets[2].clamped.right, 99);
    EXPECT_EQ(presets[2].clamped.bottom, 79);
    // East 250 has no position, so the preset is not valid.
    EXPECT_FALSE(presets[3].valid);

    // Without a geo coordinate no preset can be projected, so all become invalid.
    RecomputeRegionPresets(presets, nullptr, 100, 80);
    EXPECT_FALSE(presets[0].valid);
}

TEST(RegionPresets, SavedFromTopRowsSelectsThemAgain)
{
    CLinearGeo geo;
    const RECT selection{5, 0, 40, 9};
    REGION_PRESET p;
    // Pixel centres are stored: row 0's centre is latitude 49.95, column 40's is longitude 134.05.
    ASSERT_TRUE(MakeRegionPreset("top", selection, &geo, p));
    EXPECT_NEAR(p.latNorth, 50.0 - 0.05, 1e-5);
    EXPECT_NEAR(p.lonEast, 130.0 + 4.05, 1e-5);
    std::vector<REGION_PRESET> presets{p};
    RecomputeRegionPresets(presets, &geo, 100, 80);
    // The reprojected preset matches the selection it came from when the second argument is true,
    // and not when it is false.
    EXPECT_TRUE(RegionPresetMatches(presets[0], true, selection));
    EXPECT_FALSE(RegionPresetMatches(presets[0], false, selection));
    EXPECT_FALSE(MakeRegionPreset("x", selection, nullptr, p));
    // The menu text is the name, three blanks, west-east, a comma, three blanks and south-north,
    // all as whole numbers.
    EXPECT_EQ(RegionPresetMenuText(DefaultRegionPresets()[0]), "Reg Preset 1   140-150,   40-50");
}

TEST(RegionPresets, CommandRules)
{
    // With the first and third arguments true, a second argument of 3 or 4 enables the command and
    // 2 does not.
    EXPECT_TRUE(RegionPresetCommandEnabled(true, 3, true));
    EXPECT_TRUE(RegionPresetCommandEnabled(true, 4, true));
    EXPECT_FALSE(RegionPresetCommandEnabled(true, 2, true));  // a swath
    EXPECT_FALSE(RegionPresetCommandEnabled(false, 3, true));
    EXPECT_FALSE(RegionPresetCommandEnabled(true, 3, false));
    EXPECT_TRUE(SaveRegionPresetEnabled(true, true, false));
    EXPECT_FALSE(SaveRegionPresetEnabled(true, true, true));
    EXPECT_FALSE(SaveRegionPresetEnabled(true, false, false));
}

}  // namespace
