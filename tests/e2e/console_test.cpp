// Runs the program's console conversion as a user would: "Pelisk <ini-file> <data-file>" in a scratch
// folder with no display, a private settings store and data folder, and checks the exit codes, the log and
// the written files with independent decoders (Pillow).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "satdata/DataFile.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string Program() { return (testsupport::BinaryDir() / "Pelisk").string(); }
std::string MkstationTool() { return (testsupport::BinaryDir() / "tools" / "mkstation").string(); }

// A swath over the Sea of Japan (NOAA 19, public elements of 10 December 2012), passing at 04:01:40 on
// 11 December 2012.
std::string SwathOptions(int width, int lines)
{
    const double deg = M_PI / 180.0;
    std::ostringstream o;
    o.precision(17);
    o << "--kind swath --width " << width << " --height " << lines
      << " --year 2012 --day-of-year 346 --time 04:01:40 --satellite 'NOAA 19' --satellite-id 33591 --ascending"
      << " --epoch-year 2012 --epoch-day 345.45213434 --mean-motion " << 14.11432063 * 2 * M_PI / 1440.0
      << " --bstar 0.00024004 --inclination " << 98.8821 * deg << " --raan " << 283.2036 * deg
      << " --eccentricity 0.0013384 --arg-perigee " << 242.4835 * deg << " --mean-anomaly " << 117.4960 * deg;
    return o.str();
}

// No overlay, no colour bar, no vector sets: the image is written as it is.
const char* const kPlainImage =
    "ConvertPutCoast=0\nConvertPutGrid=0\nConvertPutColorBar=0\nConvertPutCitiesEnable=0\n";
const char* const kAllFormats =
    "ConvertBMP_checked=1\nConvertGIF_checked=1\nConvertJPG_checked=1\nConvertPCX_checked=1\n"
    "ConvertPNG_checked=1\nConvertTGA_checked=1\nConvertTIF_checked=1\nConvertASC_checked=1\n";

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runs load the intermediate coast file from the program folder (scripts/setup makes it).
        if (!fs::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
            GTEST_SKIP() << "gshhs_i.coast is not in the program folder " << testsupport::BinaryDir();
        fs::create_directories(m_dir.Path() / "cfg" / "Brolvaneth");
        fs::create_directories(m_dir.Path() / "home");
        SetStore("[ViewerOptions]\nCodePageNum=1252\n");
    }

    std::string Path(const std::string& name) const { return m_dir.File(name); }
    void SetStore(const std::string& text)
    {
        testsupport::WriteTextFile((m_dir.Path() / "cfg" / "Brolvaneth" / "Pelisk.ini").string(), text);
    }
    void WriteIni(const std::string& name, const std::string& convertOptions, const std::string& more = "")
    {
        testsupport::WriteTextFile(Path(name), "[ConvertOptions]\n" + convertOptions +
                                                   "[ViewShow]\nViewShowCoastLineResolutionID=2\n" + more);
    }
    void Mkstation(const std::string& options, const std::string& name)
    {
        ASSERT_EQ(testsupport::RunCommand(MkstationTool() + " " + options + " -o " + Quote(Path(name)) + " 2>&1"), 0);
    }
    // Runs the program in the scratch folder without a display; its standard error is kept apart.
    int Run(const std::string& args)
    {
        const std::string cmd = "cd " + Quote(m_dir.Path().string()) + " && env -u DISPLAY -u WAYLAND_DISPLAY" +
                                " XDG_CONFIG_HOME=" + Quote(Path("cfg")) + " XDG_DATA_HOME=" + Quote(Path("data")) +
                                " HOME=" + Quote(Path("home")) + " " + Quote(Program()) + " " + args + " 2>" +
                                Quote(Path("stderr.txt"));
        return testsupport::RunCommand(cmd);
    }
    bool Exists(const std::string& name) const { return fs::exists(m_dir.Path() / name); }
    std::string Log() const { return Exists("Pelisk.log") ? testsupport::ReadTextFile(Path("Pelisk.log")) : "<none>"; }
    std::string Stderr() const { return testsupport::ReadTextFile(Path("stderr.txt")); }

    // Runs a Python check with Pillow and numpy over the scratch folder; returns its "key value" lines.
    std::map<std::string, std::string> Python(const std::string& script)
    {
        testsupport::WriteTextFile(Path("check.py"), script);
        std::string out;
        const int rc = testsupport::RunCommand("cd " + Quote(m_dir.Path().string()) + " && /usr/bin/python3 check.py 2>&1",
                                               &out);
        EXPECT_EQ(rc, 0) << out;
        std::map<std::string, std::string> values;
        std::istringstream in(out);
        std::string line;
        while (std::getline(in, line)) {
            const auto sp = line.find(' ');
            if (sp != std::string::npos) values[line.substr(0, sp)] = line.substr(sp + 1);
        }
        return values;
    }

    TempDir m_dir;
};

const char kUsage[] =
    "USAGE: Pelisk.exe <ini-file> <data-file>\n\n"
    "ini-file:        full path for ini-file\n"
    "data-file:       full path for satellite data file\n\n";

TEST_F(ConsoleTest, HelpSwitchesLogTheUsage)
{
    for (const char* args : {"--help", "-?", "'/?' ignored.avh"}) {
        EXPECT_EQ(Run(args), 0) << args;
        EXPECT_EQ(Log(), kUsage) << args;
    }
}

TEST_F(ConsoleTest, InterfaceCommandLinesCreateNoLog)
{
    // No argument, one data file, and a help switch in other letters are the interface's.
    for (const char* args : {"", "some.avh", "--HELP"}) {
        EXPECT_EQ(Run(args), 0) << args;
        EXPECT_FALSE(Exists("Pelisk.log")) << args;
        EXPECT_NE(Stderr().find("interface is not available"), std::string::npos);
    }
}

TEST_F(ConsoleTest, MissingInitialisationFileIsNamedAndFails)
{
    Mkstation("--kind swath --width 8 --height 4", "a.avh");
    EXPECT_EQ(Run(Quote(Path("nothere.ini")) + " " + Quote(Path("a.avh"))), 4);
    EXPECT_EQ(Log(), "Can't read ini-file \"" + Path("nothere.ini") + "\".\n");
    EXPECT_FALSE(Exists("a_avh.png"));
}

TEST_F(ConsoleTest, ReadingFailuresGiveTheirExitCodeAndMessage)
{
    WriteIni("c.ini", "ConvertPNG_checked=1\n");
    testsupport::WriteTextFile(Path("text.avh"), "not a data file\n");
    struct Case {
        const char* make;  // mkstation options, or null for the text file above
        const char* name;
        int exitCode;
        const char* log;
    };
    const Case cases[] = {
        {nullptr, "text.avh", 2, "Can't open file or unknown format.\n"},
        {nullptr, "missing.avh", 2, "Can't open file or unknown format.\n"},
        {"--kind swath --width 8 --height 4 --break bad-signature", "sig.avh", 2, "Can't open file or unknown format.\n"},
        {"--kind swath --width 8 --height 4 --break short-data", "short.avh", 4, "Read data error.\n"},
        {"--kind old --width 8 --height 4 --break short-data", "short.pro", 4, "Read data error.\n"},
        {"--kind swath --width 8 --height 4 --break pixel-above-max", "above.avh", 4,
         "Pixel value more than \"\"maxPixelValue\"\" was detected.\n"},
        {"--kind swath --width 8 --height 4 --break negative-max", "neg.avh", 4,
         "MaxPixelValue parameter less then zero.\n"},
    };
    for (const Case& c : cases) {
        if (c.make) Mkstation(c.make, c.name);
        EXPECT_EQ(Run("c.ini " + Quote(Path(c.name))), c.exitCode) << c.name;
        EXPECT_EQ(Log(), c.log) << c.name;
    }
    // "-o" does not open a file of unknown kind either.
    EXPECT_EQ(Run("c.ini text.avh -o"), 2);
    EXPECT_EQ(Log(), "Can't open file or unknown format.\n");
}

TEST_F(ConsoleTest, RussianStoreGivesRussianLog)
{
    SetStore("[ViewerOptions]\nCodePageNum=1251\n");
    WriteIni("c.ini", "ConvertPNG_checked=1\n");
    testsupport::WriteTextFile(Path("text.avh"), "not a data file\n");
    EXPECT_EQ(Run("c.ini text.avh"), 2);
    EXPECT_EQ(Log(), "Не удалось открыть файл, или его формат неизвестен.\n");
}

TEST_F(ConsoleTest, FileWithoutSignificantPixelsIsConverted)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\n") + kPlainImage, "ViewShowEnableVecFile=0\n");
    Mkstation("--kind swath --width 8 --height 4 --pattern constant --value -7", "mask.avh");
    EXPECT_EQ(Run("c.ini mask.avh"), 0);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(Exists("mask_avh.png"));
}

TEST_F(ConsoleTest, UnknownPaletteNameIsLoggedAndTheConversionGoesOn)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\nConvertIDLPalName=NO SUCH TABLE\n") + kPlainImage);
    Mkstation("--kind swath --width 8 --height 4", "a.avh");
    EXPECT_EQ(Run("c.ini a.avh"), 0);
    EXPECT_EQ(Log(), "Can't create color table with IDL name \"\"NO SUCH TABLE\"\"\n");
    EXPECT_TRUE(Exists("a_avh.png"));
}

// The output name follows ConvertSaveFileNameFormat: date, time and satellite from the header.
TEST_F(ConsoleTest, OutputNameFormatFromSettings)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\nConvertSaveFileNameFormat=1\n") + kPlainImage);
    Mkstation("--kind swath --width 8 --height 4 --year 2012 --day-of-year 60 --time 12:34:56", "a.avh");
    EXPECT_EQ(Run("c.ini " + Quote(Path("a.avh"))), 0);
    EXPECT_EQ(Log(), "");
    int named = 0;
    for (const auto& e : fs::directory_iterator(m_dir.Path())) {
        const std::string name = e.path().filename().string();
        named += name.rfind("2012-02-29_12-34-56_NOAA 19", 0) == 0 && e.path().extension() == ".png";
    }
    EXPECT_EQ(named, 1);
    EXPECT_FALSE(Exists("a_avh.png"));
}

TEST_F(ConsoleTest, OpenSwitchConvertsNothing)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\n") + kPlainImage);
    Mkstation("--kind swath --width 8 --height 4", "a.avh");
    EXPECT_EQ(Run("c.ini a.avh -O"), 0);
    EXPECT_NE(Log().find("not available in this build"), std::string::npos);
    EXPECT_FALSE(Exists("a_avh.png"));
    // A third argument that is not the switch is ignored.
    EXPECT_EQ(Run("c.ini a.avh -x extra"), 0);
    EXPECT_TRUE(Exists("a_avh.png"));
}

// Every format of every file kind, written as the image itself: each decodes to the same palette indexes,
// and the ASC grid holds the file's values and the converter's positions.
TEST_F(ConsoleTest, EveryKindToEveryFormat)
{
    WriteIni("c.ini",
             std::string(kAllFormats) + kPlainImage +
                 "ConvertLevelUnits=1\nConvertLowLevelValue=0\nConvertHighLevelValue=239\nConvertIDLPalName=RAINBOW\n",
             "ViewShowEnableVecFile=0\n");
    Mkstation("--kind projection --projection equidistant --width 240 --height 30 --pattern columns --lat-south 40 "
              "--lon-west 130 --lat-extent 3 --lon-extent 24",
              "eq.pro");
    Mkstation("--kind projection --projection mercator --width 97 --height 41 --pattern ramp --lat-south 35 "
              "--lon-west 125 --lat-extent 10 --lon-extent 12",
              "merc.mch");
    Mkstation("--kind old --width 63 --height 17 --calibration-kind 2 --slope 0.5 --offset 200 --pattern ramp",
              "old.prc");
    Mkstation(SwathOptions(64, 20) + " --pattern columns", "sw.avh");
    const struct {
        const char* file;
        const char* base;
        int width, height;
    } kinds[] = {{"eq.pro", "eq_pro", 240, 30},
                 {"merc.mch", "merc_mch", 97, 41},
                 {"old.prc", "old_prc", 63, 17},
                 {"sw.avh", "sw_avh", 64, 20}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.file);
        ASSERT_EQ(Run("c.ini " + Quote(Path(k.file))), 0) << Log();
        EXPECT_EQ(Log(), "");
        auto v = Python(std::string("from PIL import Image\nimport numpy as np\nbase='") + k.base + "'\n" + R"(
ref = Image.open(base + '.png'); ref.load()
ra = np.array(ref); rp = ref.getpalette()[:768]
print('png', ref.mode, ref.size[0], ref.size[1])
for ext in ['bmp', 'gif', 'pcx', 'tga', 'tif']:
    im = Image.open(base + '.' + ext); im.load()
    a = np.array(im)
    same = im.mode == 'P' and a.shape == ra.shape and (a == ra).all()
    # Colours, not only indexes: each pixel's palette colour matches.
    if same:
        p = im.getpalette()[:768]
        same = all(p[3*i:3*i+3] == rp[3*i:3*i+3] for i in np.unique(ra))
    print(ext, 'same' if same else 'differs %s %s' % (im.mode, im.size))
j = Image.open(base + '.jpg'); j.load()
print('jpg', j.mode, j.size[0], j.size[1])
# The JPEG holds the paletted colours: the mean of each channel stays close (a checker pattern is too
# sharp for pixel-wise closeness at quality 80).
rgb = np.array(ref.convert('RGB')).astype(float); ja = np.array(j).astype(float)
print('jpgerr', int(np.abs(rgb.mean(axis=(0, 1)) - ja.mean(axis=(0, 1))).max()))
print('min', int(ra.min()), 'max', int(ra.max()))
)");
        EXPECT_EQ(v["png"], "P " + std::to_string(k.width) + " " + std::to_string(k.height));
        for (const char* ext : {"bmp", "gif", "pcx", "tga", "tif"}) EXPECT_EQ(v[ext], "same") << ext;
        EXPECT_EQ(v["jpg"], "RGB " + std::to_string(k.width) + " " + std::to_string(k.height));
        EXPECT_LT(std::atoi(v["jpgerr"].c_str()), 4);
    }

    // The equidistant file's columns pattern through RAW levels 0..239: left column index 0, right 239,
    // each row the same ramp.
    auto v = Python(R"(
from PIL import Image
import numpy as np
a = np.array(Image.open('eq_pro.png'))
print('ends', int(a[:, 0].max()), int(a[:, -1].min()))
print('rows', 'same' if (a == a[0]).all() else 'differ')
print('monotonic', 'yes' if (np.diff(a[0].astype(int)) >= 0).all() else 'no')
)");
    EXPECT_EQ(v["ends"], "0 239");
    EXPECT_EQ(v["rows"], "same");
    EXPECT_EQ(v["monotonic"], "yes");

    // The ASC grid of the equidistant file: one line per pixel, values and positions of the file.
    COneChannelDataFile file;
    ASSERT_EQ(file.Load(Path("eq.pro").c_str()), DATA_FILE_OK);
    auto geo = CProjGeoCoord::Create(file.Header());
    ASSERT_TRUE(geo);
    std::istringstream asc(testsupport::ReadTextFile(Path("eq_pro.asc")));
    std::string line;
    ASSERT_TRUE(std::getline(asc, line));
    EXPECT_EQ(line, "Line    Pixel   Longitude   Latitude    RAW      GEO\r");
    long count = 0;
    while (std::getline(asc, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        std::istringstream f(line);
        long ln = 0, px = 0, raw = 0;
        double lon = 0, lat = 0, phys = 0;
        f >> ln >> px >> lon >> lat >> raw >> phys;
        ASSERT_FALSE(f.fail()) << line;
        const int r = static_cast<int>(ln - 1), c = static_cast<int>(px - 1);
        ASSERT_EQ(r, count / 240);
        ASSERT_EQ(c, count % 240);
        EXPECT_EQ(raw, file.m_pData[r * 240 + c]);
        EXPECT_NEAR(phys, raw * file.m_dSlope + file.m_dOffset, 1e-4);
        double pos[2];
        ASSERT_TRUE(geo->PixelToGeo(pos, c, r));
        EXPECT_NEAR(lon, pos[0], 0.00006);
        EXPECT_NEAR(lat, pos[1], 0.00006);
        ++count;
    }
    EXPECT_EQ(count, 240 * 30);
    file.FreeData();
}

// A swath with real coast lines, grid, labels and the colour bar, at scale 1: the canvas grows by the
// bar's room, coast and grid are drawn in their reserved colour and the bar holds every data colour.
TEST_F(ConsoleTest, SwathWithOverlaysAndColorBar)
{
    WriteIni("c.ini", "ConvertPNG_checked=1\nConvertJPG_checked=1\nConvertIDLPalName=RAINBOW\n");
    Mkstation(SwathOptions(2048, 400) + " --pattern ramp", "sw.avh");
    ASSERT_EQ(Run("c.ini sw.avh"), 0);
    EXPECT_EQ(Log(), "");
    // Output 2048 x 400, automatic font 48 (larger side over 1920), 240 cells of 1 pixel, thickness 24:
    // width 2048 + 2 x 24 + 5 x 48 + 24.
    auto v = Python(R"(
from PIL import Image
import numpy as np
im = Image.open('sw_avh.png'); a = np.array(im)
print('size', im.size[0], im.size[1])
img = a[:, :2048]
print('overlay', int((img == 254).sum()))
bar = a[:, 2048:]
print('cells', len(set(np.unique(bar).tolist()) & set(range(240))))
j = Image.open('sw_avh.jpg'); print('jpg', j.mode, j.size[0], j.size[1])
)");
    EXPECT_EQ(v["size"], "2360 400");
    EXPECT_GT(std::atoi(v["overlay"].c_str()), 2000);
    EXPECT_EQ(v["cells"], "240");
    EXPECT_EQ(v["jpg"], "RGB 2360 400");
}

// A synthetic winter scene over the Sea of Japan at scale 0.25 with real coast lines, a 2-degree grid with its
// labels and the colour bar in degrees Celsius, against the committed picture (checked by eye: the coast
// lines follow the scene's shores, the grid and labels where they belong). Text rendering may move
// a few pixels between font versions, so a small share of pixels may differ.
TEST_F(ConsoleTest, SwathMatchesGoldenPicture)
{
    WriteIni("g.ini", "ConvertPNG_checked=1\nConvertScaleIndex=0\nConvertIDLPalName=RAINBOW\nConvertGridStep=2\n"
                      "ConvertLevelUnits=0\nConvertLowLevelValue=-30\nConvertHighLevelValue=15\n");
    Mkstation(SwathOptions(2048, 1200) + " --pattern scene --slope 0.1 --offset -80", "sw.avh");
    ASSERT_EQ(Run("g.ini sw.avh"), 0);
    EXPECT_EQ(Log(), "");
    auto v = Python("golden = '" + (testsupport::SourceDir() / "tests" / "e2e" / "golden" / "console_swath.png").string() +
                    "'\n" + R"(
from PIL import Image
import numpy as np
a = Image.open('sw_avh.png'); b = Image.open(golden)
print('size', a.size[0], a.size[1], b.size[0], b.size[1])
if a.size == b.size:
    ra = np.array(a.convert('RGB')).astype(int); rb = np.array(b.convert('RGB')).astype(int)
    diff = (np.abs(ra - rb).sum(axis=2) > 0).mean()
    print('differing_permille', int(diff * 1000))
)");
    EXPECT_EQ(v["size"], "626 300 626 300");
    EXPECT_LE(std::atoi(v["differing_permille"].c_str()), 5);
}

// A write that fails, the close included, is reported after the other outputs were still written.
TEST_F(ConsoleTest, FailedWritesAreReported)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\nConvertTIF_checked=1\nConvertASC_checked=1\n") + kPlainImage);
    Mkstation("--kind swath --width 300 --height 200", "a.avh");

    // The PNG's name is a folder: the file cannot be created.
    fs::create_directory(Path("a_avh.png"));
    EXPECT_EQ(Run("c.ini a.avh"), 4);
    EXPECT_EQ(Log(), "Can't save Image.\n");
    EXPECT_TRUE(Exists("a_avh.tif"));
    EXPECT_TRUE(Exists("a_avh.asc"));
    fs::remove(Path("a_avh.png"));

    // Each file on a full device: opening works, writing or closing fails.
    for (const char* name : {"a_avh.tif", "a_avh.asc"}) {
        SCOPED_TRACE(name);
        fs::remove(Path("a_avh.tif"));
        fs::remove(Path("a_avh.asc"));
        fs::create_symlink("/dev/full", Path(name));
        EXPECT_EQ(Run("c.ini a.avh"), 4);
        EXPECT_EQ(Log(), std::string(name) == "a_avh.tif" ? "Can't save Image.\n" : "Can't save ASC.\n");
        EXPECT_TRUE(Exists("a_avh.png"));
        fs::remove(Path(name));
    }
}

// The log cannot be created: the messages go to standard error.
TEST_F(ConsoleTest, UnwritableLogGoesToStandardError)
{
    fs::create_directory(Path("Pelisk.log"));
    testsupport::WriteTextFile(Path("text.avh"), "not a data file\n");
    WriteIni("c.ini", "ConvertPNG_checked=1\n");
    EXPECT_EQ(Run("c.ini text.avh"), 2);
    EXPECT_NE(Stderr().find("Can't open file or unknown format.\n"), std::string::npos) << Stderr();
}

}  // namespace
