// The console conversion against hostile inputs and surroundings: vector objects far larger than any image,
// data files whose headers ask for more memory than there is, damaged resource libraries, named pipes in
// place of every input, a log that cannot be written and many conversions started at once. Each must end
// with the conversion's own message and exit code: no crash, no hang, no lost message.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/ConsoleHarness.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELISK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELISK_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// A limit on the run's address space. The sanitizer's shadow memory needs far more address space than
// any limit would leave; there the allocator's own ceiling plays the part of the limit.
std::string MemoryLimit(long megabytes)
{
#ifdef PELISK_TEST_ASAN
    return "export ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=" +
           std::to_string(megabytes / 2) + "\"; ";
#else
    return "ulimit -v " + std::to_string(megabytes * 1024) + "; ";
#endif
}

constexpr const char* kTimeout = "timeout -s KILL 60 ";

class HostileInputTest : public e2e::ConsoleHarness {
protected:
    // A copy of the program folder that a test may damage.
    std::string CopyProgramFolder()
    {
        const fs::path bin = testsupport::BinaryDir();
        const fs::path prog = m_dir.Path() / "prog";
        fs::create_directories(prog);
        for (const char* name :
             {"Pelisk", "Resource_rus.dll", "KelvaraRes_eng.dll", "KelvaraRes_rus.dll", "gshhs_i.coast"})
            fs::copy_file(bin / name, prog / name);
        return (prog / "Pelisk").string();
    }
    std::string DataFolderFile(const std::string& name)
    {
        fs::create_directories(m_dir.Path() / "data" / "Pelisk");
        return (m_dir.Path() / "data" / "Pelisk" / name).string();
    }
    static void MakeFifo(const std::string& path)
    {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }
    static std::string ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// One arrow whose cap reaches a million pixels, in the cities file read on every run and in an external
// vector file: the conversion draws what shows and stays within a small address space.
TEST_F(HostileInputTest, HugeVectorObjectsConvertInBoundedMemory)
{
    testsupport::WriteTextFile(DataFolderFile("_cities.vec"),
                               "TYPE = VECTOR XY = (10,11 11,10) WIDTH = 500 NATION = RU\n");
    testsupport::WriteTextFile(Path("wide.vec"),
                               "TYPE=VECTOR XY=(2,5 4,0) WIDTH=2000\n"
                               "TYPE=POLYLINE XY=(-2000000000,5 2000000000,7 5,2000000000) "
                               "FILLED=1 WIDTH=3\n");
    SetStore(
        "[ViewerOptions]\nCodePageNum=1252\n[ViewShow]\nViewShowEnableVecFile=1\nViewShowVecFile_1=1\n"
        "ViewShowVecFileName_1=" +
        Path("wide.vec") + "\n");
    Mkstation("--kind projection --width 200 --height 100", "d.pro");
    WriteIni("a.ini",
             "ConvertBMP_checked=1\nConvertPutCitiesEnable=1\nConvertPutCoast=0\nConvertPutGrid=0\n"
             "ConvertPutColorBar=0\nConvertScaleIndex=4\n");
    EXPECT_EQ(Run("a.ini d.pro", MemoryLimit(1024) + kTimeout), 0) << Log() << Stderr();
    EXPECT_EQ(Log(), "");
    const std::string drawn = ReadBytes(Path("d_pro.bmp"));
    EXPECT_FALSE(drawn.empty());
    // Clipped, not dropped: without the objects the image differs.
    testsupport::WriteTextFile(DataFolderFile("_cities.vec"), "");
    SetStore("[ViewerOptions]\nCodePageNum=1252\n[ViewShow]\nViewShowEnableVecFile=0\n");
    EXPECT_EQ(Run("a.ini d.pro", MemoryLimit(1024) + kTimeout), 0) << Log() << Stderr();
    EXPECT_NE(ReadBytes(Path("d_pro.bmp")), drawn);
}

// Headers that ask for a raster larger than the address space: the conversion reports the image it could not
// create, exit 4, whatever the reader.
TEST_F(HostileInputTest, RastersTooLargeForMemoryFailIntoTheErrorPath)
{
    // Each file is written one row high, then its header is given the large size and the file stretched
    // (sparsely) to hold it, so the reader's own size check passes and only memory is short.
    struct Case {
        const char* name;
        std::string options;
        std::size_t heightAt;
        unsigned height;
        std::uint64_t bytesPerPixel;
    };
    const Case cases[] = {
        {"big.old", "--kind old --width 65535 --height 1", 272, 65535, 1},
        {"big.swath", e2e::SwathOptions(65535, 1), 70, 32769, 2},
    };
    WriteIni("a.ini", std::string(e2e::kPlainImage) + "ConvertBMP_checked=1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mkstation(c.options, c.name);
        {
            std::fstream f(Path(c.name), std::ios::in | std::ios::out | std::ios::binary);
            const char h[2] = {char(c.height & 0xFF), char(c.height >> 8)};
            f.seekp(static_cast<std::streamoff>(c.heightAt));
            f.write(h, 2);
            ASSERT_TRUE(f.good());
        }
        const std::uint64_t bytes = 512 + 65535ull * c.height * c.bytesPerPixel;
        ASSERT_EQ(::truncate(Path(c.name).c_str(), static_cast<off_t>(bytes)), 0);
        EXPECT_EQ(Run(std::string("a.ini ") + c.name, MemoryLimit(3072) + kTimeout), 4) << Log() << Stderr();
        EXPECT_NE(Log().find("Can't create image."), std::string::npos) << Log();
    }
}

// A cut or damaged language library gives its message and the run goes on in English; the view's libraries are
// refused the same way.
TEST_F(HostileInputTest, DamagedResourceLibrariesAreRefusedBeforeLoading)
{
    const std::string program = CopyProgramFolder();
    const std::string library = (m_dir.Path() / "prog" / "Resource_rus.dll").string();
    const std::string good = ReadBytes(library);
    struct Damage {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    for (std::size_t i = flipped.size() / 3; i < flipped.size() / 3 + 4; ++i) flipped[i] = char(~flipped[i]);
    const Damage damages[] = {
        {"cut to half", good.substr(0, good.size() / 2)},
        {"bytes flipped", flipped},
        {"unsealed", good.substr(0, good.size() - 24)},
    };
    SetStore("[ViewerOptions]\nCodePageNum=1251\n");
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        testsupport::WriteTextFile(library, d.bytes);
        EXPECT_EQ(Run("--help", kTimeout, program), 0) << Stderr();
        EXPECT_NE(Log().find("Can't load Resource_rus.dll for localized version."), std::string::npos) << Log();
        EXPECT_NE(Log().find("USAGE: Pelisk.exe <ini-file> <data-file>"), std::string::npos) << Log();
    }
    // The whole library still loads: the Russian usage text.
    testsupport::WriteTextFile(library, good);
    EXPECT_EQ(Run("--help", kTimeout, program), 0);
    EXPECT_EQ(Log().find("Can't load"), std::string::npos) << Log();
}

// A named pipe in place of any input is refused at once and takes the path of a file that cannot be read.
TEST_F(HostileInputTest, NamedPipesInPlaceOfInputsNeverBlock)
{
    const std::string program = CopyProgramFolder();
    Mkstation("--kind projection --width 40 --height 20", "d.pro");
    WriteIni("a.ini", std::string(e2e::kPlainImage) + "ConvertBMP_checked=1\nConvertPutCoast=1\n");
    struct Input {
        const char* what;
        std::string path;
        std::string args;
        int exitCode;
        const char* message;  // expected in the log, or empty
    };
    const Input inputs[] = {
        {"data file", Path("pipe.pro"), "a.ini pipe.pro", 2, "Can't open file or unknown format."},
        {"initialisation file", Path("pipe.ini"), "pipe.ini d.pro", 4, "Can't read ini-file"},
        {"coast file", (m_dir.Path() / "prog" / "gshhs_i.coast").string(), "a.ini d.pro", 0,
         "Can't load coast line file."},
        {"last palette", DataFolderFile("_lastUsed.pal"), "a.ini d.pro", 0, ""},
        {"cities file", DataFolderFile("_cities.vec"), "a.ini d.pro", 0, ""},
        {"settings store", (m_dir.Path() / "cfg" / "Brolvaneth" / "Pelisk.ini").string(), "a.ini d.pro", 0, ""},
        {"vector file", Path("pipe.vec"), "a.ini d.pro", 0, "Read vector file error! File name = \"\""},
        {"resource library", (m_dir.Path() / "prog" / "Resource_rus.dll").string(), "a.ini d.pro", 0,
         "Can't load Resource_rus.dll for localized version."},
    };
    const std::string library = ReadBytes((m_dir.Path() / "prog" / "Resource_rus.dll").string());
    const std::string coast = ReadBytes((m_dir.Path() / "prog" / "gshhs_i.coast").string());
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.what);
        // Russian only where its library is the input: the other messages are compared in English.
        const bool russian = std::string(in.what) == "resource library";
        SetStore("[ViewerOptions]\nCodePageNum=" + std::string(russian ? "1251" : "1252") +
                 "\n[ViewShow]\nViewShowEnableVecFile=1\nViewShowVecFile_1=1\n"
                 "ViewShowVecFileName_1=" +
                 Path("pipe.vec") + "\n");
        testsupport::WriteTextFile(Path("pipe.vec"), "TYPE=POINT XY=(1,1)\n");
        MakeFifo(in.path);
        EXPECT_EQ(Run(in.args, kTimeout, program), in.exitCode) << Log() << Stderr();
        if (*in.message) {
            EXPECT_NE(Log().find(in.message), std::string::npos) << Log();
        }
        fs::remove(in.path);
        testsupport::WriteTextFile((m_dir.Path() / "prog" / "Resource_rus.dll").string(), library);
        testsupport::WriteTextFile((m_dir.Path() / "prog" / "gshhs_i.coast").string(), coast);
    }
}

// The log on a full device: the message that cannot be logged appears, whole, on standard error.
TEST_F(HostileInputTest, MessagesTheLogCannotTakeGoToStandardError)
{
    if (!fs::exists("/dev/full")) PELISK_SKIP_WITHOUT("no /dev/full");
    fs::create_symlink("/dev/full", m_dir.Path() / "Pelisk.log");
    testsupport::WriteTextFile(Path("junk.dat"), "not a station file");
    WriteIni("a.ini", std::string(e2e::kPlainImage) + "ConvertBMP_checked=1\n");
    EXPECT_EQ(Run("a.ini junk.dat", kTimeout), 2);
    EXPECT_NE(Stderr().find("Can't open file or unknown format.\n"), std::string::npos) << Stderr();
}

// Sixteen conversions started together on a fresh data folder, each in its own working folder, write what
// the same conversions write one after another, and the data folder's cities file is the shipped one, whole.
TEST_F(HostileInputTest, SixteenConversionsAtOnceMatchSequentialRuns)
{
    constexpr int kRuns = 16;
    Mkstation(e2e::SwathOptions(96, 64) + " --pattern scene", "scene.dat");
    const std::string ini =
        "ConvertPNG_checked=1\nConvertBMP_checked=1\nConvertPutCitiesEnable=1\n"
        "ConvertPutCoast=1\nConvertPutGrid=1\nConvertPutColorBar=1\n";
    auto prepare = [&](const std::string& root) {
        for (int i = 0; i < kRuns; ++i) {
            const fs::path dir = m_dir.Path() / root / std::to_string(i);
            fs::create_directories(dir);
            fs::copy_file(Path("scene.dat"), dir / "scene.dat");
            WriteIni(root + "/" + std::to_string(i) + "/a.ini", ini);
        }
    };
    auto command = [&](const std::string& root, int i) {
        const fs::path dir = m_dir.Path() / root / std::to_string(i);
        return "(cd " + e2e::Quote(dir.string()) +
               " && env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + e2e::Quote(Path("cfg")) +
               " XDG_DATA_HOME=" + e2e::Quote(Path(root + "-data")) + " HOME=" + e2e::Quote(Path("home")) +
               " LSAN_OPTIONS=suppressions=" + e2e::Quote(Path("lsan.supp")) + " " + e2e::Quote(e2e::Program()) +
               " a.ini scene.dat; echo $? > rc)";
    };
    prepare("seq");
    prepare("par");
    std::string sequential, parallel;
    for (int i = 0; i < kRuns; ++i) sequential += command("seq", i) + "; ";
    for (int i = 0; i < kRuns; ++i) parallel += command("par", i) + " & ";
    ASSERT_EQ(testsupport::RunCommand(sequential), 0);
    ASSERT_EQ(testsupport::RunCommand(parallel + "wait"), 0);

    const std::string shipped = ReadBytes((testsupport::BinaryDir() / "_cities.vec").string());
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(ReadBytes(Path("par-data/Pelisk/_cities.vec")), shipped);
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        const fs::path seq = m_dir.Path() / "seq" / std::to_string(i), par = m_dir.Path() / "par" / std::to_string(i);
        EXPECT_EQ(ReadBytes((par / "rc").string()), "0\n") << ReadBytes((par / "Pelisk.log").string());
        for (const char* out : {"scene_dat.png", "scene_dat.bmp"}) {
            const std::string a = ReadBytes((seq / out).string()), b = ReadBytes((par / out).string());
            EXPECT_FALSE(a.empty()) << out;
            EXPECT_TRUE(a == b) << out;
        }
    }
    // Nothing but the files themselves is left in the data folder.
    for (const auto& e : fs::directory_iterator(m_dir.Path() / "par-data" / "Pelisk"))
        EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos);
}

}  // namespace
