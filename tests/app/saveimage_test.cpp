// Saving an index image with overlays (the renderer behind the console, the batch and Save As Image) and the
// conversion of a data file, in process: output sizes for regions and scales, the direct save, the canvas
// drawn in bands agreeing with one drawn whole, the grid given back as it was, and the conversion's results.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Canvas.h"
#include "raster/Raster.h"
#include "render/ColorBar.h"
#include "render/ConvertDataFile.h"
#include "render/RenderImage.h"
#include "render/VecSet.h"
#include "satdata/Coast.h"
#include "satdata/Grid.h"
#include "satdata/OneChannelDataFile.h"
#include "satdata/ProjGeoCoord.h"
#include "satdata/StationFileWriter.h"
#include "tests/support/TestSupport.h"

namespace {

// An 8-bit image whose pixel (x, y) of the picture (y down) is (x + 3y) mod 240, with the default palette.
std::unique_ptr<CRaster> MakeImage(std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> rows(static_cast<std::size_t>((w + 3) & ~3u) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            rows[y * ((w + 3) & ~3u) + x] = static_cast<std::uint8_t>((x + 3 * y) % 240);
    auto image = std::make_unique<CRaster>();
    EXPECT_TRUE(image->CreateFromPixelBuffer(rows.data(), w, h, 8, (w + 3) & ~3u, true));
    const COLOR_PALETTE palette;
    image->SetPaletteChannels(256, palette.red, palette.green, palette.blue);
    return image;
}

// Index at (x, y) of the picture, y down.
int At(const CRaster& image, int x, int y)
{
    return image.GetPixelIndex(x, static_cast<int>(image.GetHeight()) - 1 - y);
}

// An equidistant projection over Japan and Korea, where the coast lines are many.
STATION_FILE_SPEC JapanProjection(int width, int height)
{
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.projection = 2;
    spec.width = width;
    spec.height = height;
    spec.latSouth = 30, spec.latExtent = 16, spec.lonWest = 125, spec.lonExtent = 15;
    return spec;
}

SAVE_RASTER_PARAMS Plain(CRaster* image)
{
    SAVE_RASTER_PARAMS p;
    p.image = image;
    p.settings.enableVecFile = 0;
    return p;
}

TEST(SaveImage, RegionsAndScalesGiveTheirSizes)
{
    auto image = MakeImage(300, 200);
    SAVE_RASTER_PARAMS p = Plain(image.get());
    EXPECT_FALSE(NeedsRendering(p));

    p.left = 10, p.top = 20, p.right = 109, p.bottom = 69;
    p.scale = 2.0;
    ASSERT_TRUE(NeedsRendering(p));
    auto out = RenderImage(p);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 200u);
    EXPECT_EQ(out->GetHeight(), 100u);
    for (int j = 0; j < 50; j += 7)
        for (int k = 0; k < 100; k += 9) {
            ASSERT_EQ(At(*out, 2 * k, 2 * j), At(*image, 10 + k, 20 + j));
            ASSERT_EQ(At(*out, 2 * k + 1, 2 * j + 1), At(*image, 10 + k, 20 + j));
        }

    // A region reaching outside is cut to the image; one outside it is refused.
    p.left = -5, p.top = -5, p.right = 5000, p.bottom = 5000, p.scale = 1.0;
    out = RenderImage(p);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 300u);
    EXPECT_EQ(out->GetHeight(), 200u);
    p.left = 400, p.top = 0, p.right = 500, p.bottom = 10;
    EXPECT_FALSE(RenderImage(p));
    EXPECT_EQ(RenderAndSaveImage(testsupport::TempDir().File("x.bmp"), kFormatBmp, p), 1);

    auto big = MakeImage(1001, 1001);
    SAVE_RASTER_PARAMS q = Plain(big.get());
    q.scale = 0.25;
    out = RenderImage(q);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 250u);
    EXPECT_EQ(out->GetHeight(), 250u);
    EXPECT_EQ(At(*out, 249, 249), At(*big, 996, 996));

    // Scales that make no picture are refused rather than drawn.
    q.scale = 0.0;
    EXPECT_FALSE(RenderImage(q));
}

TEST(SaveImage, ColorBarOnlyHoldsJustTheBar)
{
    auto image = MakeImage(300, 200);
    SAVE_RASTER_PARAMS p = Plain(image.get());
    p.putColorBar = 1;
    p.colorBarOnly = 1;
    p.colorBarRightOfImage = 1;
    p.colorBarFontName = "Arial";
    p.lowLevel = 5, p.highLevel = 80, p.levelUnits = LEVEL_UNITS_QUANTILE;
    auto out = RenderImage(p);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 114u);
    EXPECT_EQ(out->GetHeight(), 264u);
}

// Without anything to draw the image itself is written: same size and palette indexes; a JPEG of it is 24-bit.
TEST(SaveImage, DirectSaveWritesTheImage)
{
    testsupport::TempDir dir;
    auto image = MakeImage(37, 23);
    SAVE_RASTER_PARAMS p = Plain(image.get());
    ASSERT_EQ(RenderAndSaveImage(dir.File("a.bmp"), kFormatBmp, p), 0);
    CRaster back;
    ASSERT_TRUE(back.LoadFromPath(dir.File("a.bmp").c_str(), kFormatBmp));
    ASSERT_EQ(back.GetWidth(), 37u);
    ASSERT_EQ(back.GetHeight(), 23u);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_EQ(At(back, x, y), At(*image, x, y));

    ASSERT_EQ(RenderAndSaveImage(dir.File("a.jpg"), kFormatJpeg, p), 0);
    CRaster jpeg;
    ASSERT_TRUE(jpeg.LoadFromPath(dir.File("a.jpg").c_str(), kFormatJpeg));
    EXPECT_EQ(jpeg.GetBitsPerPixel(), 24);
    EXPECT_EQ(image->GetBitsPerPixel(), 8);  // the image itself is not raised
}

// A projection with grid and coast lines at scale 1 over an output tall enough to be drawn in several
// bands: the result equals the same drawing on one whole canvas, and the grid is given back at its step.
TEST(SaveImage, BandsDrawAsOneCanvas)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("p.pro");
    ASSERT_TRUE(WriteStationFile(path, JapanProjection(3000, 3200)));
    COneChannelDataFile file;
    ASSERT_EQ(file.Load(path.c_str()), DATA_FILE_OK);
    CProjGeoCoord geo(file.Header());
    ASSERT_TRUE(geo.IsUsable());
    CCoastDatabase db;
    if (!std::filesystem::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
    ASSERT_EQ(db.Load((testsupport::BinaryDir() / "gshhs_i.coast").c_str()), 0);
    CProjCoastLine coast(db, &geo, false);
    CProjGrid grid(&geo);
    grid.BuildGridLines(1.0);
    grid.ScaleToZoom(1.0);
    const int meridiansBefore = grid.m_nMeridians;

    auto image = MakeImage(3000, 3200);
    SAVE_RASTER_PARAMS p = Plain(image.get());
    p.dataFile = &file;
    p.geoCoord = &geo;
    p.putCoast = 1, p.coastLine = &coast, p.coastWidth = 3;
    p.putGrid = 1, p.grid = &grid, p.gridWidth = 1, p.gridStep = 2.0;
    p.settings.coastColorNum = 3;
    p.settings.gridColorNum = 5;
    auto out = RenderImage(p);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->GetWidth(), 3000u);
    ASSERT_EQ(out->GetHeight(), 3200u);
    EXPECT_EQ(grid.m_dStep, 1.0);
    EXPECT_EQ(grid.m_nMeridians, meridiansBefore);

    // The reference: one canvas, the same drawing calls.
    pelisk::CIndexCanvas whole;
    ASSERT_TRUE(whole.Create(3000, 3200));
    for (int y = 0; y < 3200; ++y)
        for (int x = 0; x < 3000; ++x) whole.Row(y)[x] = static_cast<std::uint8_t>(At(*image, x, y));
    whole.SetClipRect({0, 0, 3000, 3200});
    coast.ScaleToZoom(1.0);
    whole.SetPen({true, 3, static_cast<std::uint8_t>(240 + 3)});
    int coastPixels = 0;
    for (int i = 0; i < coast.m_nCount; ++i) {
        if (coast.ZoomedCount(i) < 2) continue;
        std::vector<pelisk::DrawPoint> pts;
        for (int k = 0; k < coast.ZoomedCount(i); ++k) pts.push_back({coast.Zoomed(i)[k].x, coast.Zoomed(i)[k].y});
        whole.Polyline(pts);
    }
    CProjGrid grid2(&geo);
    grid2.BuildGridLines(2.0);
    grid2.ScaleToZoom(1.0);
    whole.SetPen({true, 1, static_cast<std::uint8_t>(240 + 5)});
    for (auto* lines : {&grid2.m_ppZoomedMeridians, &grid2.m_ppZoomedParallels}) {
        for (const auto& line : *lines) {
            std::vector<pelisk::DrawPoint> pts;
            for (const auto& q : line) pts.push_back({q.x, q.y});
            whole.Polyline(pts);
        }
    }
    int differing = 0;
    for (int y = 0; y < 3200; ++y)
        for (int x = 0; x < 3000; ++x) {
            const int v = At(*out, x, y);
            differing += v != whole.Row(y)[x];
            coastPixels += v == 243;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(coastPixels, 10000);
    file.FreeData();
}

TEST(ConvertData, ResultsAndOutputs)
{
    testsupport::TempDir dir;
    CCoastDatabase noCoast;
    CONVERT_FILE_PARAMS job;
    job.render.settings.enableVecFile = 0;

    testsupport::WriteTextFile(dir.File("t.avh"), "text");
    EXPECT_EQ(ConvertDataFile(dir.File("t.avh"), dir.File("t"), job, noCoast), 126);

    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.projection = 2;
    spec.width = 40;
    spec.height = 30;
    spec.calibrated = false;
    ASSERT_TRUE(WriteStationFile(dir.File("u.pro"), spec));
    // No format: the file is read and nothing is written.
    EXPECT_EQ(ConvertDataFile(dir.File("u.pro"), dir.File("u"), job, noCoast), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("u.png")));

    // Every output, one base name; an uncalibrated file with physical levels is shown by quantiles.
    job.formats = 0xFF;
    job.render.levelUnits = LEVEL_UNITS_GEO;
    job.render.putColorBar = 1;
    job.render.colorBarFontName = "Arial";
    EXPECT_EQ(ConvertDataFile(dir.File("u.pro"), dir.File("u"), job, noCoast), 0);
    for (const char* ext : {".bmp", ".gif", ".jpg", ".pcx", ".png", ".tga", ".tif", ".asc"})
        EXPECT_TRUE(std::filesystem::exists(dir.File(std::string("u") + ext))) << ext;

    // A failing image output is reported after the others were written.
    std::filesystem::create_directory(dir.File("v.gif"));
    EXPECT_EQ(ConvertDataFile(dir.File("u.pro"), dir.File("v"), job, noCoast), 157);
    EXPECT_TRUE(std::filesystem::exists(dir.File("v.tif")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("v.asc")));
    std::filesystem::create_directory(dir.File("w.asc"));
    EXPECT_EQ(ConvertDataFile(dir.File("u.pro"), dir.File("w"), job, noCoast), 173);
}

// A console run lets its coast database go once the coast lines are projected, and a conversion without the
// ASC grid lets the data file's values go before the canvas is drawn; the image is that of a run keeping both.
TEST(ConvertData, ReleasingTheCoastDatabaseKeepsTheOutputs)
{
    if (!std::filesystem::exists(testsupport::BinaryDir() / "gshhs_i.coast"))
        PELISK_SKIP_WITHOUT("gshhs_i.coast is not in the program folder " << testsupport::BinaryDir());
    testsupport::TempDir dir;
    ASSERT_TRUE(WriteStationFile(dir.File("j.pro"), JapanProjection(600, 640)));
    CCoastDatabase db;
    ASSERT_EQ(db.Load((testsupport::BinaryDir() / "gshhs_i.coast").c_str()), 0);
    CONVERT_FILE_PARAMS job;
    job.render.settings.enableVecFile = 0;
    job.render.putCoast = 1, job.render.coastWidth = 2, job.render.putGrid = 1;
    job.formats = SAVE_FORMAT_BMP;

    // With the ASC grid on, the values stay for the whole conversion.
    job.formats = SAVE_FORMAT_BMP | SAVE_FORMAT_ASC;
    ASSERT_EQ(ConvertDataFile(dir.File("j.pro"), dir.File("kept"), job, db), 0);
    EXPECT_GT(db.Count(), 0u);
    job.formats = SAVE_FORMAT_BMP;
    ASSERT_EQ(ConvertDataFile(dir.File("j.pro"), dir.File("released"), job, db, &db), 0);
    EXPECT_EQ(db.Count(), 0u);
    EXPECT_EQ(db.m_Points.capacity(), 0u);
    EXPECT_EQ(testsupport::ReadFile(dir.File("released.bmp")), testsupport::ReadFile(dir.File("kept.bmp")));
}

// The values go before drawing only when no vector object of the drawn sets is placed on them.
TEST(ConvertData, VectorObjectsKeepTheDataValues)
{
    VECTOR_SET cities;
    {
        std::lock_guard<std::recursive_mutex> hold(CitiesVectorSet.lock.mutex);
        cities = CitiesVectorSet;
    }
    ClearVectorSet(CitiesVectorSet);
    VEC_OBJECT city;
    city.type = VEC_TYPE_POINT;
    city.geoPoints = {{135.0, 40.0}};
    VEC_OBJECT arrow;
    arrow.type = VEC_TYPE_VECTOR;
    arrow.geoPoints = {{135.0, 40.0}, {136.0, 41.0}};

    auto image = MakeImage(20, 20);
    SAVE_RASTER_PARAMS p = Plain(image.get());
    p.putCities = 1;
    p.citiesRU = 1;
    CitiesVectorSet.objects = {city};
    EXPECT_FALSE(RenderReadsDataValues(p));
    CitiesVectorSet.objects.push_back(arrow);
    EXPECT_TRUE(RenderReadsDataValues(p));
    p.putCities = 0;
    EXPECT_FALSE(RenderReadsDataValues(p));

    std::lock_guard<std::recursive_mutex> hold(CitiesVectorSet.lock.mutex);
    CitiesVectorSet = cities;
}

TEST(ConvertData, ImageTooSmallForTheScaleLeavesTheColorBarAlone)
{
    testsupport::TempDir dir;
    CCoastDatabase noCoast;
    STATION_FILE_SPEC spec;
    spec.kind = DATA_KIND_PROJECTION;
    spec.projection = 2;
    spec.width = 3;
    spec.height = 3;
    ASSERT_TRUE(WriteStationFile(dir.File("tiny.pro"), spec));
    CONVERT_FILE_PARAMS job;
    job.render.settings.enableVecFile = 0;
    job.render.scale = 0.25;  // 3 pixels become none
    job.render.colorBarFontName = "Arial";
    job.formats = SAVE_FORMAT_PNG;

    // 240 palette indexes at the automatic font (12 pixels): the canvas is the bar's area alone.
    struct Case {
        int rightOfImage;
        std::uint32_t width, height;
    } cases[] = {{1, 2 * 24 + 5 * 12 + 6, 240 + 2 * 12}, {0, 240 + 10 * 12, 2 * 24 + 12 + 6}};
    for (const Case& c : cases) {
        job.render.putColorBar = 1;
        job.render.colorBarRightOfImage = c.rightOfImage;
        const std::string base = dir.File("bar" + std::to_string(c.rightOfImage));
        ASSERT_EQ(ConvertDataFile(dir.File("tiny.pro"), base, job, noCoast), 0) << c.rightOfImage;
        CRaster saved;
        ASSERT_TRUE(saved.LoadFromPath((base + ".png").c_str(), kFormatPng)) << c.rightOfImage;
        EXPECT_EQ(saved.GetWidth(), c.width) << c.rightOfImage;
        EXPECT_EQ(saved.GetHeight(), c.height) << c.rightOfImage;

        // The bar's cells: every palette index from LowBound to HighBound shows.
        std::set<int> indexes;
        for (std::uint32_t y = 0; y < saved.GetHeight(); ++y)
            for (std::uint32_t x = 0; x < saved.GetWidth(); ++x)
                indexes.insert(saved.GetPixelIndex(static_cast<int>(x), static_cast<int>(y)));
        EXPECT_GE(indexes.size(), 240u) << c.rightOfImage;
    }

    // Without the bar there is nothing to write.
    job.render.putColorBar = 0;
    EXPECT_EQ(ConvertDataFile(dir.File("tiny.pro"), dir.File("nothing"), job, noCoast), 157);
    EXPECT_FALSE(std::filesystem::exists(dir.File("nothing.png")));
}

}  // namespace
