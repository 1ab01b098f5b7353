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
#include "tests/e2e/ConsoleHarness.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::kAllFormats;
using e2e::kPlainImage;
using e2e::Quote;
using e2e::SwathOptions;

using ConsoleTest = e2e::ConsoleHarness;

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
    // No argument, one data file, and a help switch in other letters are the interface's; without a display
    // it says so on standard error and fails, and no console log is made.
    for (const char* args : {"", "some.avh", "--HELP"}) {
        EXPECT_EQ(Run(args), 1) << args;
        EXPECT_FALSE(Exists("Pelisk.log")) << args;
        EXPECT_NE(Stderr().find("the interface needs a display"), std::string::npos);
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
        {"--kind swath --width 8 --height 4 --break bad-signature", "sig.avh", 2,
         "Can't open file or unknown format.\n"},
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

// A name form outside the list (a hand-edited file) is the default one: each data file keeps its own name,
// never the hidden "<folder>/.png" that every file of the folder would write over.
TEST_F(ConsoleTest, NameFormatOutsideTheListGivesTheDataFilesOwnName)
{
    Mkstation("--kind swath --width 8 --height 4", "a.avh");
    for (const char* form : {"99", "-1"}) {
        SCOPED_TRACE(form);
        WriteIni("c.ini", std::string("ConvertPNG_checked=1\nConvertSaveFileNameFormat=") + form + "\n" + kPlainImage);
        fs::remove(Path("a_avh.png"));
        EXPECT_EQ(Run("c.ini " + Quote(Path("a.avh"))), 0);
        EXPECT_EQ(Log(), "");
        EXPECT_TRUE(Exists("a_avh.png"));
        EXPECT_FALSE(Exists(".png"));
    }
}

TEST_F(ConsoleTest, OpenSwitchConvertsNothing)
{
    // "-o" hands the file to the interface after the kind check: without a display that fails as the plain
    // interface path does, with the log made empty and nothing converted or saved.
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\n") + kPlainImage);
    Mkstation("--kind swath --width 8 --height 4", "a.avh");
    const std::string store = testsupport::ReadTextFile(Path("cfg/Brolvaneth/Pelisk.ini"));
    for (const char* option : {"-o", "-O"}) {
        EXPECT_EQ(Run(std::string("c.ini a.avh ") + option), 1) << option;
        EXPECT_EQ(Log(), "") << option;
        EXPECT_NE(Stderr().find("the interface needs a display"), std::string::npos) << option;
        EXPECT_FALSE(Exists("a_avh.png")) << option;
    }
    EXPECT_EQ(testsupport::ReadTextFile(Path("cfg/Brolvaneth/Pelisk.ini")), store);
    // A file of unknown kind ends in the console: the interface is not tried.
    testsupport::WriteTextFile(Path("text.avh"), "not a data file\n");
    EXPECT_EQ(Run("c.ini text.avh -o"), 2);
    EXPECT_EQ(Log(), "Can't open file or unknown format.\n");
    EXPECT_EQ(Stderr().find("the interface needs a display"), std::string::npos);
    // A third argument that is not the switch is ignored.
    EXPECT_EQ(Run("c.ini a.avh -x extra"), 0);
    EXPECT_TRUE(Exists("a_avh.png"));
}

// A file of a few pixels at scale 0.25 has no image part left: with the colour bar on, the written picture
// is the bar alone (240 indexes, automatic 12-pixel font: 114 x 264 standing, 360 x 66 lying).
TEST_F(ConsoleTest, TinyImageAtQuarterScaleKeepsItsColorBar)
{
    Mkstation("--kind swath --width 3 --height 3", "t.avh");
    struct Case {
        const char* right;
        const char* size;
    } cases[] = {{"1", "114 264"}, {"0", "360 66"}};
    for (const Case& c : cases) {
        WriteIni("c.ini",
                 std::string("ConvertPNG_checked=1\nConvertScaleIndex=0\nConvertPutCoast=0\nConvertPutGrid=0\n"
                             "ConvertPutCitiesEnable=0\nConvertPutColorBar=1\nConvertColorBarRightOfImage=") +
                     c.right + "\n",
                 "ViewShowEnableVecFile=0\n");
        EXPECT_EQ(Run("c.ini t.avh"), 0) << c.right;
        EXPECT_EQ(Log(), "") << c.right;
        auto v = Python(R"(
from PIL import Image
im = Image.open('t_avh.png')
print('size', im.size[0], im.size[1])
print('colours', len(set(im.getdata())))
)");
        EXPECT_EQ(v["size"], c.size) << c.right;
        EXPECT_GE(std::stoi(v["colours"]), 240) << c.right;
    }
    // Without the bar nothing can be written.
    fs::remove(Path("t_avh.png"));
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\nConvertScaleIndex=0\n") + kPlainImage);
    EXPECT_EQ(Run("c.ini t.avh"), 4);
    EXPECT_EQ(Log(), "Can't save Image.\n");
}

// Every format of every file kind, written as the image itself: each decodes to the same palette indexes,
// and the ASC grid holds the file's values and the converter's positions.
TEST_F(ConsoleTest, EveryKindToEveryFormat)
{
    WriteIni("c.ini",
             std::string(kAllFormats) + kPlainImage +
                 "ConvertLevelUnits=1\nConvertLowLevelValue=0\nConvertHighLevelValue=239\nConvertIDLPalName=RAINBOW\n",
             "ViewShowEnableVecFile=0\n");
    Mkstation(
        "--kind projection --projection equidistant --width 240 --height 30 --pattern columns --lat-south 40 "
        "--lon-west 130 --lat-extent 3 --lon-extent 24",
        "eq.pro");
    Mkstation(
        "--kind projection --projection mercator --width 97 --height 41 --pattern ramp --lat-south 35 "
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
    WriteIni("g.ini",
             "ConvertPNG_checked=1\nConvertScaleIndex=0\nConvertIDLPalName=RAINBOW\nConvertGridStep=2\n"
             "ConvertLevelUnits=0\nConvertLowLevelValue=-30\nConvertHighLevelValue=15\n");
    Mkstation(SwathOptions(2048, 1200) + " --pattern scene --slope 0.1 --offset -80", "sw.avh");
    ASSERT_EQ(Run("g.ini sw.avh"), 0);
    EXPECT_EQ(Log(), "");
    auto v = Python("golden = '" +
                    (testsupport::SourceDir() / "tests" / "e2e" / "golden" / "console_swath.png").string() + "'\n" + R"(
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

// A write that fails is reported after the other outputs were still written: the message's line is the
// string table's text alone, which scripts match, and the file with the system's reason follows on its own.
TEST_F(ConsoleTest, FailedWritesAreReported)
{
    WriteIni("c.ini", std::string("ConvertPNG_checked=1\nConvertTIF_checked=1\nConvertASC_checked=1\n") + kPlainImage);
    Mkstation("--kind swath --width 300 --height 200", "a.avh");

    // The PNG's name is a folder: the file cannot be created.
    fs::create_directory(Path("a_avh.png"));
    EXPECT_EQ(Run("c.ini a.avh"), 4);
    EXPECT_EQ(Log(), "Can't save Image.\na_avh.png: Is a directory\n");
    EXPECT_TRUE(Exists("a_avh.tif"));
    EXPECT_TRUE(Exists("a_avh.asc"));
    fs::remove(Path("a_avh.png"));

    // A device in a file's place is not written, and stays.
    for (const char* name : {"a_avh.tif", "a_avh.asc"}) {
        SCOPED_TRACE(name);
        fs::remove(Path("a_avh.tif"));
        fs::remove(Path("a_avh.asc"));
        fs::create_symlink("/dev/full", Path(name));
        EXPECT_EQ(Run("c.ini a.avh"), 4);
        EXPECT_EQ(Log(), std::string(name) == "a_avh.tif" ? "Can't save Image.\na_avh.tif: not a regular file\n"
                                                          : "Can't save ASC.\na_avh.asc: not a regular file\n");
        EXPECT_TRUE(Exists("a_avh.png"));
        EXPECT_TRUE(fs::is_symlink(Path(name)));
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
