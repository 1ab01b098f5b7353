// Runs the station-file writer tool and reads its outputs with the readers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "satdata/DataFile.h"
#include "satdata/OldNOAAProj.h"
#include "satdata/OneChannelDataFile.h"
#include "tests/support/TestSupport.h"

namespace {

// The tool is looked up under the build folder, in tools/mkstation.
std::string Tool() { return (testsupport::BinaryDir() / "tools" / "mkstation").string(); }

int RunTool(const std::string& args, std::string* out = nullptr)
{
    // " 2>&1" sends the tool's error stream into `out` as well, so checks on its messages see
    // them; the tests treat the returned value as the tool's exit status, 0 on success and 2 on
    // refusal.
    return testsupport::RunCommand(Tool() + " " + args + " 2>&1", out);
}

TEST(Mkstation, WritesASwathThatReadsBack)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("n19_1201.raw");
    ASSERT_EQ(RunTool("--kind swath --width 7 --height 5 --channel 4 --max 900 --slope 0.05 --offset -20.5 "
                      "--year 2013 --day-of-year 32 --time 05:06:07 --satellite 'NOAA 19' --satellite-id 33591 "
                      "--ascending --pattern rows --epoch-year 2013 --epoch-day 31.5 --mean-motion 0.0627 "
                      "--inclination 1.7 -o " +
                      path),
              0);
    ASSERT_EQ(DetectDataFileKind(path.c_str()), DATA_KIND_SWATH);
    COneChannelDataFile f;
    ASSERT_EQ(f.Load(path.c_str()), DATA_FILE_OK);
    EXPECT_EQ(f.m_nWidth, 7);
    EXPECT_EQ(f.m_nHeight, 5);
    EXPECT_EQ(f.m_nMaxPixelValue, 900);
    EXPECT_DOUBLE_EQ(f.m_dSlope, 0.05);
    EXPECT_DOUBLE_EQ(f.m_dOffset, -20.5);
    EXPECT_EQ(f.m_szUnits,
              "\xB0"
              "C");
    // Rows pattern: file row k holds k; the ascending pass is turned, so raster row 0 holds 4.
    EXPECT_EQ(f.m_pData[0], 4);
    // The last pixel of raster row 4 holds 0, because the turn puts file row 0 at the bottom.
    EXPECT_EQ(f.m_pData[4 * 7 + 6], 0);
    // Each of the five rows holds its index in all 7 pixels, so the mean is (0+1+2+3+4)/5 = 2.
    EXPECT_DOUBLE_EQ(f.m_dMean, 2.0);
    std::string s;
    // Day 32 of 2013 is 1 February; with format 1 and a '.' separator the day comes first.
    f.GetDateString(s, 1, '.');
    EXPECT_EQ(s, "01.02.2013");
    f.GetTimeString(s, ':');
    EXPECT_EQ(s, "05:06:07");
    f.GetSatelliteName(s);
    EXPECT_EQ(s, "NOAA 19");
    const ONE_CHANNEL_HEADER h = f.Header();
    EXPECT_EQ(h.satelliteId(), 33591);
    EXPECT_EQ(h.epochYear(), 2013);
    // Exact comparisons here require the orbital values to survive the write and the read
    // unchanged.
    EXPECT_EQ(h.epochDay(), 31.5);
    EXPECT_EQ(h.meanMotion(), 0.0627);
    EXPECT_EQ(h.inclination(), 1.7);
    f.FreeData();
}

TEST(Mkstation, WritesProjectionsThatReadBack)
{
    testsupport::TempDir dir;
    const std::string proj = dir.File("p.pro");
    ASSERT_EQ(RunTool("--kind projection --projection equidistant --width 4 --height 3 --pattern columns "
                      "--lat-south 50 --lon-west 30 --lat-extent 3 --lon-extent 4 --units-text K -o " +
                      proj),
              0);
    COneChannelDataFile p;
    ASSERT_EQ(p.Load(proj.c_str()), DATA_FILE_OK);
    EXPECT_EQ(p.m_szUnits, "K");
    // In the columns pattern each pixel holds its column index, so the fourth pixel of row 0 holds
    // 3.
    EXPECT_EQ(p.m_pData[3], 3);
    // A 3-degree latitude extent over 3 rows is one degree per row, which the header holds as
    // 3600.
    EXPECT_FLOAT_EQ(p.Header().latStep(), 3600.0f);
    std::string s;
    p.GetFileTypeName(s);
    EXPECT_EQ(s, "equidistant projection");
    p.FreeData();

    const std::string old = dir.File("o.prc");
    ASSERT_EQ(RunTool("--kind old --width 5 --height 2 --calibration-kind 2 --slope 0.5 --offset 200 "
                      "--old-satellite 12 --type-of-file 7 --pattern constant --value 20 --time 23:59:59 -o " +
                      old),
              0);
    ASSERT_EQ(DetectDataFileKind(old.c_str()), DATA_KIND_OLD_PROJECTION);
    COldNOAAProj o;
    ASSERT_EQ(o.Load(old.c_str()), DATA_FILE_OK);
    EXPECT_EQ(o.m_szUnits,
              "\xB0"
              "C");
    double phys = 0;
    const std::int16_t raw = 20;
    o.RawToPhysical(&raw, &phys);
    // The raw value 20 calibrates to 20 * 0.5 + 200 = 210, and subtracting 273.15 gives the °C
    // value the units name.
    EXPECT_NEAR(phys, 210 - 273.15, 1e-9);
    o.GetSatelliteName(s);
    EXPECT_EQ(s, "NOAA 12");
    o.GetTimeString(s, ':');
    EXPECT_EQ(s, "23:59:59");
    o.FreeData();
}

TEST(Mkstation, WritesEveryBreakage)
{
    testsupport::TempDir dir;
    struct Case {
        const char* args;
        int result;
    };
    // Each --break writes a damaged file, yet the tool still exits 0; only the reader's Load must
    // report the paired error code.
    const Case cases[] = {
        {"--kind swath --break short-header", DATA_FILE_SHORT_HEADER},
        {"--kind swath --break short-data", DATA_FILE_SHORT_DATA},
        {"--kind projection --break bad-signature", DATA_FILE_BAD_SIGNATURE},
        {"--kind projection --break bad-data-type", DATA_FILE_BAD_DATA_TYPE},
        {"--kind swath --break pixel-above-max", DATA_FILE_PIXEL_ABOVE_MAX},
        {"--kind projection --break negative-max", DATA_FILE_NEGATIVE_MAX_PIXEL},
        {"--kind old --break bad-date", DATA_FILE_BAD_HEADER_ITEMS},
        {"--kind old --break unknown-projection", DATA_FILE_UNKNOWN_PROJECTION},
        {"--kind old --break short-data", DATA_FILE_SHORT_DATA},
        {"--kind swath --pattern mask --mask-value -3", DATA_FILE_NO_SIGNIFICANT_PIXELS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Every case writes to the same path, and each run of the tool replaces the previous file.
        const std::string path = dir.File("b.dat");
        ASSERT_EQ(RunTool(std::string(c.args) + " -o " + path), 0);
        const bool old = std::string(c.args).find("--kind old") != std::string::npos;
        // Old-format files need the COldNOAAProj reader; all other kinds go to
        // COneChannelDataFile, and both are used through the CNOAADataFile base.
        std::unique_ptr<CNOAADataFile> f(old ? static_cast<CNOAADataFile*>(new COldNOAAProj) : new COneChannelDataFile);
        EXPECT_EQ(f->Load(path.c_str()), c.result);
        // FreeData runs even after a failed Load, so each reader is released on every path.
        f->FreeData();
    }
}

TEST(Mkstation, RefusesBadOptions)
{
    testsupport::TempDir dir;
    const std::string out = dir.File("x");
    // Each of these options must be refused with exit 2 and a message beginning "mkstation:"; the
    // bare "--width" covers an option given without its value.
    for (const char* args : {"--kind nonsense", "--width -1", "--width 70000", "--max 40000", "--time 25:61:00",
                             "--slope abc", "--bogus 1", "--break nothing", "--width"}) {
        SCOPED_TRACE(args);
        std::string text;
        EXPECT_EQ(RunTool(std::string(args) + " -o " + out, &text), 2);
        EXPECT_NE(text.find("mkstation:"), std::string::npos);
    }
    // Without -o the tool has nowhere to write and is refused.
    EXPECT_EQ(RunTool("--kind swath"), 2);  // no output
    // An output path in a folder that does not exist is refused the same way.
    EXPECT_EQ(RunTool("-o /nonexistent-folder/x.dat"), 2);
    std::string help;
    // --help succeeds, and its text must list the --break option.
    EXPECT_EQ(RunTool("--help", &help), 0);
    EXPECT_NE(help.find("--break"), std::string::npos);
}

}  // namespace
