// Whole conversions of a full AVHRR swath (2048 x 6000 calibrated 10-bit counts):
// - the program's console run to PNG and TIFF, side by side with GDAL (gdal_translate to PNG at ZLEVEL=6, then
//   to LZW TIFF with the horizontal predictor), libvips (linear, cast, pngsave, tiffsave: one process each)
//   and ImageMagick's convert, all from a 16-bit PGM of the same values (levels over the full range, 8 bits);
// - the PNG encode alone of the same 8-bit image, the floor libpng and zlib set for the console run;
// - the ASC export with geolocation of every pixel (bytes of text per second);
// - rendering at scale 4 with coast lines, grid, labels and colour bar (8192 x 24000 output pixels).
// The program runs in a scratch folder with its own settings store and data folder. bench/compare_convert.sh
// installs GDAL and libvips when missing, runs the whole-process cases interleaved and prints the ratios.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "raster/Raster.h"
#include "raster/Stream.h"
#include "render/AscFile.h"
#include "render/ConvertParams.h"
#include "render/LevelMapping.h"
#include "render/RenderImage.h"
#include "satdata/Coast.h"
#include "satdata/Grid.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/SwathGeoCoord.h"

namespace {

namespace fs = std::filesystem;

constexpr int Width = 2048;
constexpr int Lines = 6000;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
    std::string dir;
    std::string program;
    bool ok = false;
    std::string error;

    Fixture()
    {
        char pattern[] = "/tmp/pelisk-bench-convert-XXXXXX";
        if (!mkdtemp(pattern)) {
            error = "no scratch folder";
            return;
        }
        dir = pattern;
        const std::string exe = pelisk::ProgramFolder();  // .../bench/
        program = exe + "../Pelisk";
        setenv("XDG_CONFIG_HOME", (dir + "/cfg").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        unsetenv("DISPLAY");

        // NOAA 19 over the Sea of Japan, 11 December 2012, a whole pass of 6000 lines.
        const double deg = M_PI / 180.0;
        std::ostringstream o;
        o.precision(17);
        o << Quote(exe + "../tools/mkstation") << " --kind swath --width " << Width << " --height " << Lines
          << " --year 2012 --day-of-year 346 --time 03:58:00 --satellite 'NOAA 19' --satellite-id 33591 --ascending"
          << " --epoch-year 2012 --epoch-day 345.45213434 --mean-motion " << 14.11432063 * 2 * M_PI / 1440.0
          << " --bstar 0.00024004 --inclination " << 98.8821 * deg << " --raan " << 283.2036 * deg
          << " --eccentricity 0.0013384 --arg-perigee " << 242.4835 * deg << " --mean-anomaly " << 117.4960 * deg
          << " --pattern scene --slope 0.1 --offset -80 --max 1023 -o " << Quote(dir + "/sw.avh") << " >/dev/null 2>&1";
        if (Shell(o.str()) != 0) {
            error = "mkstation failed";
            return;
        }
        std::ofstream(dir + "/plain.ini")
            << "[ConvertOptions]\nConvertPNG_checked=1\nConvertTIF_checked=1\nConvertPutCoast=0\nConvertPutGrid=0\n"
               "ConvertPutColorBar=0\nConvertPutCitiesEnable=0\nConvertLevelUnits=1\nConvertLowLevelValue=0\n"
               "ConvertHighLevelValue=1023\n[ViewShow]\nViewShowEnableVecFile=0\nViewShowCoastLineResolutionID=2\n";

        // The same values as a 16-bit PGM, rows as the image shows them, mask codes as 0.
        COneChannelDataFile file;
        if (file.Load((dir + "/sw.avh").c_str()) != 0) {
            error = "the swath does not load";
            return;
        }
        std::vector<unsigned char> pgm;
        const std::string head = "P5\n" + std::to_string(Width) + " " + std::to_string(Lines) + "\n1023\n";
        pgm.assign(head.begin(), head.end());
        for (std::size_t i = 0; i < static_cast<std::size_t>(Width) * Lines; ++i) {
            const int v = file.m_pData[i] < 0 ? 0 : file.m_pData[i];
            pgm.push_back(static_cast<unsigned char>(v >> 8));
            pgm.push_back(static_cast<unsigned char>(v & 0xFF));
        }
        file.FreeData();
        std::ofstream(dir + "/sw.pgm", std::ios::binary)
            .write(reinterpret_cast<const char*>(pgm.data()), static_cast<std::streamsize>(pgm.size()));
        ok = true;
    }
    ~Fixture()
    {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

double FileBytes(const std::string& path)
{
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(n);
}

// Times a whole-process conversion to PNG and TIFF run in the scratch folder by the shell, and notes the
// sizes of the two files it wrote there. tool: a program that must be installed first (null: none).
void TimeConversion(benchmark::State& state, const char* tool, const std::string& commands, const std::string& png,
                    const std::string& tif)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError(f.error.c_str());
    if (tool && Shell(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0)
        return state.SkipWithError((std::string(tool) + " is not installed").c_str());
    const std::string cmd = "cd " + Quote(f.dir) + " && " + commands;
    for (auto _ : state) {
        if (Shell(cmd) != 0) return state.SkipWithError(("failed: " + commands).c_str());
    }
    state.counters["png_bytes"] = FileBytes(f.dir + "/" + png);
    state.counters["tif_bytes"] = FileBytes(f.dir + "/" + tif);
}

void BM_PeliskConsole_PngTiff(benchmark::State& state)
{
    TimeConversion(state, nullptr, Quote(TheFixture().program) + " plain.ini sw.avh", "sw_avh.png", "sw_avh.tif");
}
BENCHMARK(BM_PeliskConsole_PngTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_ImageMagickConvert_PngTiff(benchmark::State& state)
{
    TimeConversion(state, "convert", "convert sw.pgm -level 0%,100% -depth 8 -write im.png -compress LZW im.tif",
                   "im.png", "im.tif");
}
BENCHMARK(BM_ImageMagickConvert_PngTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The swath's 8-bit index image through a linear level mapping onto palette entries 0-239, with the default
// palette, as a conversion makes it.
struct IndexImage {
    CRaster image;
    COLOR_PALETTE palette;

    IndexImage(COneChannelDataFile& file, std::int32_t levelUnits, double lowLevel, double highLevel)
    {
        CNOAADataFile* pFile = &file;
        std::vector<std::uint8_t> raster, table;
        std::uint8_t* centre = nullptr;
        std::int32_t eq = EQ_TYPE_LINEAR, units = levelUnits;
        double low = lowLevel, high = highLevel;
        std::uint8_t lowIndex = 0, highIndex = 239;
        LEVEL_MAPPING m{pFile, raster, centre, table, eq, low, high, lowIndex, highIndex, units};
        BuildLevelLut(m);
        AllocateIndexRaster(m);
        image.CreateFromPixelBuffer(raster.data(), Width, Lines, 8,
                                    static_cast<std::uint32_t>(IndexRasterStride(Width)), true);
        image.SetPaletteChannels(256, palette.red, palette.green, palette.blue);
    }
};

void BM_GdalTranslate_PngTiff(benchmark::State& state)
{
    const std::string scale = " -q -ot Byte -scale 0 1023 0 255 ";
    TimeConversion(state, "gdal_translate",
                   "gdal_translate" + scale + "-of PNG -co ZLEVEL=6 sw.pgm gdal.png && gdal_translate" + scale +
                       "-of GTiff -co COMPRESS=LZW -co PREDICTOR=2 sw.pgm gdal.tif",
                   "gdal.png", "gdal.tif");
}
BENCHMARK(BM_GdalTranslate_PngTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Vips_PngTiff(benchmark::State& state)
{
    char scale[64];
    std::snprintf(scale, sizeof scale, "%.17g", 255.0 / 1023.0);
    TimeConversion(state, "vips",
                   std::string("vips linear sw.pgm vips_lin.v ") + scale +
                       " 0 && vips cast vips_lin.v vips_u8.v uchar && vips pngsave vips_u8.v vips.png --compression 6"
                       " && vips tiffsave vips_u8.v vips.tif --compression lzw --predictor horizontal",
                   "vips.png", "vips.tif");
}
BENCHMARK(BM_Vips_PngTiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The console run's PNG, encoded alone in memory: the same levels and palette, the program's encoder.
void BM_PngEncodeAlone(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError(f.error.c_str());
    COneChannelDataFile file;
    if (file.Load((f.dir + "/sw.avh").c_str()) != 0) return state.SkipWithError("load failed");
    IndexImage index(file, LEVEL_UNITS_RAW, 0, 1023);
    CRaster& image = index.image;
    file.FreeData();
    double bytes = 0;
    for (auto _ : state) {
        CMemStream out;
        out.OpenEmpty();
        if (!image.Encode(&out, kFormatPng)) return state.SkipWithError("encode failed");
        bytes = out.Size();
    }
    state.counters["png_bytes"] = bytes;
}
BENCHMARK(BM_PngEncodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The ASC grid of the whole swath, geolocation included.
void BM_AscExport(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError(f.error.c_str());
    COneChannelDataFile file;
    if (file.Load((f.dir + "/sw.avh").c_str()) != 0) return state.SkipWithError("load failed");
    COneChannelGeoCoord geo(file.Header());
    const std::string out = f.dir + "/sw.asc";
    double bytes = 0;
    for (auto _ : state) {
        if (WriteAscFile(out, &file, &geo, 0, 0, 0, 0) != 0) return state.SkipWithError("write failed");
        bytes += FileBytes(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    fs::remove(out);
    file.FreeData();
}
BENCHMARK(BM_AscExport)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scale 4 with every overlay: the canvas is drawn in bands into the 8-bit output, never as RGB.
void BM_RenderSwathScale4(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok) return state.SkipWithError(f.error.c_str());
    COneChannelDataFile file;
    if (file.Load((f.dir + "/sw.avh").c_str()) != 0) return state.SkipWithError("load failed");
    CCoastDatabase db;
    if (db.Load((pelisk::ProgramFolder() + "../gshhs_i.coast").c_str()) != 0)
        return state.SkipWithError("no gshhs_i.coast in the program folder");
    COneChannelGeoCoord geo(file.Header());
    COneChannelCoastLine coast(db, &geo, false);
    COneChannelGrid grid(0.5, &geo);

    const double low = 5, high = 80;
    const std::int32_t units = LEVEL_UNITS_QUANTILE;
    IndexImage index(file, units, low, high);
    COLOR_PALETTE& palette = index.palette;

    SAVE_RASTER_PARAMS p;
    p.image = &index.image;
    p.scale = 4.0;
    p.dataFile = &file;
    p.geoCoord = &geo;
    p.coastLine = &coast;
    p.grid = &grid;
    p.putCoast = 1;
    p.coastWidth = 2;
    p.putGrid = 1;
    p.gridStep = 1.0;
    p.gridPutDrawings = 1;
    p.gridFontName = "Arial Cyr";
    p.putColorBar = 1;
    p.colorBarRightOfImage = 1;
    p.colorBarFontName = "Arial Cyr";
    p.lowLevel = low;
    p.highLevel = high;
    p.levelUnits = units;
    p.settings.palette = &palette;
    p.settings.coastColorNum = 14;
    p.settings.gridColorNum = 14;
    for (auto _ : state) {
        auto out = RenderImage(p);
        if (!out) return state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out->GetPackedDib());
        state.counters["out_megapixels"] = double(out->GetWidth()) * out->GetHeight() / 1e6;
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
    file.FreeData();
}
BENCHMARK(BM_RenderSwathScale4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
