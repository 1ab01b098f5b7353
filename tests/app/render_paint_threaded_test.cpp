// Drawing reads, never writes: a worker renders and saves the open swath with every overlay while the
// interface thread paints the document's view at changing zooms, both over the same coast line, grid,
// geo converter and vector sets. Each save must be byte for byte the single-threaded one and each paint
// pixel for pixel the single-threaded paint at its zoom. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/AppVectorSets.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "imageview/ViewPainter.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "raster/Raster.h"
#include "render/Palette.h"
#include "render/RenderImage.h"
#include "render/VecFile.h"
#include "render/VecSet.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"
#include "satdata/Grid.h"
#include "tests/support/TestSupport.h"

namespace {

class NoHost : public INOAADocHost {
public:
    CPeliskStatusBar* StatusBar() override { return nullptr; }
    void PumpOneEvent() override {}
    void SetWindowTitle(const std::string&) override {}
    void AddToRecentFiles(const std::string&) override {}
};

constexpr int kPaintWidth = 360;
constexpr int kPaintHeight = 280;

// The view's window as the view model sees it: a fixed client area, nothing else.
class ClientArea : public IImageViewHost {
public:
    RECT GetViewClientRect() const override { return RECT{0, 0, kPaintWidth, kPaintHeight}; }
    std::int32_t GetScrollBarThickness() const override { return 0; }
    void SetScrollBarInfo(bool, std::int32_t, std::int32_t, std::int32_t) override {}
    void SetScrollBarPos(bool, std::int32_t) override {}
    void ShowViewScrollBar(bool, bool) override {}
    void InvalidateView(const RECT*, bool) override {}
    void ScrollContents(std::int32_t, std::int32_t) override {}
    void UpdateView() override {}
    POINT GetCursorClientPos() const override { return POINT{-1, -1}; }
    bool ViewHasCapture() const override { return false; }
    bool TrackMouseLeave() override { return false; }
    void ShowMessage(const std::string&, VIEW_MESSAGE_ICON) override {}
};

// Executes the view's paint plan on an image surface the size of the client area, as the window does.
class SurfacePainter : public IViewPainter {
public:
    SurfacePainter(cairo_t* cr, const CImageView& view, const RECT& clip) : m_cr(cr), m_view(view), m_clip(clip)
    {
        // Shifts drawing by minus the scroll position, so document coordinates from the clip land
        // on the surface's origin: with scroll (100, 40), point (100, 40) is drawn at pixel (0,
        // 0).
        cairo_translate(m_cr, -view.m_ptScroll.x, -view.m_ptScroll.y);
    }
    void PaintImage(const VIEW_PAINT_PLAN& plan) override
    {
        // Only the part of the plan inside the clip is rendered; a plan wholly outside it draws
        // nothing.
        const RECT target = IntersectRectangles(plan.visible, m_clip);
        if (IsRectEmpty(target)) return;
        // One 32-bit pixel per target pixel with a row pitch of the target's width, passed last to
        // PaintImageRegion: a 200 by 100 target takes 20000 pixels.
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(RectWidth(target)) * RectHeight(target));
        PaintImageRegion(*m_view.m_pImage, m_view.m_dZoom, plan.offset, m_view.m_szDisplay, target, 0, pixels.data(),
                         RectWidth(target));
        // The cairo surface borrows the vector's memory with a stride of four bytes per pixel; it
        // is destroyed before the vector goes out of scope.
        cairo_surface_t* image =
            cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_RGB24,
                                                RectWidth(target), RectHeight(target), RectWidth(target) * 4);
        cairo_set_source_surface(m_cr, image, target.left, target.top);
        cairo_paint(m_cr);
        cairo_surface_destroy(image);
    }
    void FillRect(const RECT& r, std::uint32_t) override
    {
        // The requested colour is ignored and every fill is the same grey, so fills compare equal
        // between paints at the same zoom.
        cairo_set_source_rgb(m_cr, 0.5, 0.5, 0.5);
        cairo_rectangle(m_cr, r.left, r.top, RectWidth(r), RectHeight(r));
        cairo_fill(m_cr);
    }
    // Overlays draw through the same context and so get the scroll translation made in the
    // constructor.
    void* OverlayContext() override { return m_cr; }

private:
    cairo_t* m_cr;
    const CImageView& m_view;
    RECT m_clip;
};

// The whole client area painted by the view model at a zoom around the image's centre; the picture's bytes.
std::vector<unsigned char> Paint(CNOAAView& view, double zoom)
{
    // The clip below reads m_ptScroll after the zoom is set, so it covers exactly the client area
    // at the scroll position SetZoom leaves.
    view.SetZoom(zoom, view.m_pImage->GetWidth() / 2.0, view.m_pImage->GetHeight() / 2.0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPaintWidth, kPaintHeight);
    cairo_t* cr = cairo_create(surface);
    const RECT clip{view.m_ptScroll.x, view.m_ptScroll.y, view.m_ptScroll.x + kPaintWidth,
                    view.m_ptScroll.y + kPaintHeight};
    SurfacePainter painter(cr, view, clip);
    view.OnDraw(clip, painter);
    // The context is destroyed and the surface flushed before its data is read, so the bytes hold
    // all drawing.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The copy is stride times height bytes, so any row padding is compared too.
    std::vector<unsigned char> bytes(data, data + cairo_image_surface_get_stride(surface) * kPaintHeight);
    cairo_surface_destroy(surface);
    return bytes;
}

// Vector objects over the swath: a polygon, an arrow and a labelled mark at image positions.
std::string VectorText(CBaseGeoCoord& geo, int width, int height)
{
    // One list "(lon,lat lon,lat ...)" of the points at the given image positions.
    auto geoList = [&geo](std::initializer_list<std::pair<double, double>> points) {
        // The list starts as "(" alone, so a separator is added only before the second and later
        // points.
        std::string list = "(";
        for (const auto& [x, y] : points) {
            double lonLat[2] = {0, 0};
            // Converts an image position to longitude and latitude through the document's geo
            // converter; std::to_string writes them with six decimals.
            geo.PixelToGeo(lonLat, x, y);
            if (list.size() > 1) list += ' ';
            list += std::to_string(lonLat[0]) + "," + std::to_string(lonLat[1]);
        }
        return list + ")";
    };
    // Positions are fractions of the image size: in a 1000 by 500 image the polyline starts at
    // pixel (200, 100).
    const double w = width, h = height;
    return "TYPE = POLYLINE WIDTH = 3 COLOR = 2 GEO = " +
           geoList({{0.2 * w, 0.2 * h}, {0.6 * w, 0.25 * h}, {0.5 * w, 0.7 * h}}) + "\n" +
           "TYPE = VECTOR WIDTH = 2 COLOR = 5 GEO = " + geoList({{0.3 * w, 0.5 * h}, {0.4 * w, 0.6 * h}}) + "\n" +
           "TYPE = POINT WIDTH = 12 COLOR = 7 LEGEND = \"Mark\" GEO = " + geoList({{0.7 * w, 0.4 * h}}) + "\n";
}

}  // namespace

TEST(RenderWhilePainting, WorkerSavesAreIdenticalWhileTheViewPaints)
{
    // The coast database and the cities file come from the build folder; the test stops at once if
    // either is missing.
    const auto coastPath = testsupport::BinaryDir() / "gshhs_i.coast";
    const auto citiesPath = testsupport::BinaryDir() / "_cities.vec";
    ASSERT_TRUE(std::filesystem::exists(coastPath)) << coastPath;
    ASSERT_TRUE(std::filesystem::exists(citiesPath)) << citiesPath;

    pelisk::UseBuiltInResources();
    // Messages go to a log sink; the previous sink is restored at the end.
    auto previousSink = pelisk::SetMessageSink(std::make_shared<pelisk::CLogMessageSink>(nullptr));
    CNOAAApp& app = TheApp();
    app.m_Options.SetDefaults();
    // Load returns 0 when the coast database has loaded.
    ASSERT_EQ(app.m_CoastDatabase.Load(coastPath.c_str()), 0);
    COptionsTable& o = app.m_Options;
    o.ViewShowCoastline = 1;
    o.ViewShowCoordinateScale = 1;
    o.ViewShowCoordinateScaleID = 3;  // a 1-degree grid in the view; the saves ask for 2 degrees
    o.ViewShowCitiesAll = 1;
    o.ViewShowCitiesRU = o.ViewShowCitiesJP = o.ViewShowCitiesCN = 1;
    o.ViewShowEnableVecFile = 1;
    o.ViewShowVecFile[0] = 1;
    // A fresh set of vector sets for this test; it is reset at the end.
    app.m_pVectorSets = std::make_unique<APP_VECTOR_SETS>();

    NoHost host;
    auto doc = std::make_unique<CNOAADoc>(app, &host);
    auto view = std::make_unique<CNOAAView>(o);
    ClientArea client;
    view->SetHost(&client);
    doc->AddView(view.get());
    ASSERT_TRUE(doc->OpenGuarded((testsupport::SourceDir() / "samples" / "n19_20121211_0402.avh").string()));
    // Both overlays must exist after the open, since the saves and paints draw them.
    ASSERT_NE(doc->m_pCoastLine, nullptr);
    ASSERT_NE(doc->m_pGrid, nullptr);
    const int width = static_cast<int>(doc->m_Image.GetWidth()), height = static_cast<int>(doc->m_Image.GetHeight());

    VEC_COLORS colors;
    // Each reserved colour index gets its colour before the vector files are read, since both
    // reads take this table.
    for (int n = 0; n < RESERVED_COLOR_COUNT; ++n) colors.reserved[static_cast<std::size_t>(n)] = GetReservedColor(n);
    ASSERT_EQ(ReadVecFile(CitiesVectorSet, citiesPath.string(), colors), 0);
    // The generated objects go into external set 0, the set that vecFileShown[0] and
    // ViewShowVecFile[0] turn on.
    ASSERT_EQ(ReadVecText(ExternalVectorSets[0], VectorText(*doc->m_pGeoCoord, width, height), "stress.vec", colors),
              0);

    // These parameters are shared by the reference save, the render check and every worker save,
    // which only read them.
    SAVE_RASTER_PARAMS p;
    p.image = &doc->m_Image;
    p.dataFile = doc->m_pDataFile;
    p.geoCoord = doc->m_pGeoCoord;
    p.coastLine = doc->m_pCoastLine;
    p.grid = doc->m_pGrid;
    // Half scale, with a 2-degree grid where the view draws a 1-degree one.
    p.scale = 0.5;
    p.putCoast = 1, p.coastWidth = 2;
    p.putGrid = 1, p.gridStep = 2.0, p.gridPutDrawings = 1, p.gridFontName = "Arial";
    p.putCities = 1, p.citiesRU = p.citiesJP = p.citiesCN = 1;
    p.settings.enableVecFile = 1;
    p.settings.vecFileShown[0] = 1;
    p.settings.coastColorNum = 3;
    p.settings.gridColorNum = 5;

    testsupport::TempDir dir;
    const std::string referencePath = dir.File("reference.png");
    // The reference is saved before any thread starts, so it is the single-threaded result.
    ASSERT_EQ(RenderAndSaveImage(referencePath, kFormatPng, p), 0);
    const auto reference = testsupport::ReadFile(referencePath);
    {
        // The save holds what it is meant to stress: coast (entry 243), grid (245) and the vector objects.
        const std::unique_ptr<CRaster> rendered = RenderImage(p);
        ASSERT_TRUE(rendered);
        int coast = 0, grid = 0, vector = 0;
        for (std::uint32_t y = 0; y < rendered->GetHeight(); ++y)
            for (std::uint32_t x = 0; x < rendered->GetWidth(); ++x) {
                const int v = rendered->GetPixelIndex(static_cast<int>(x), static_cast<int>(y));
                // Each comparison adds 1 or 0, counting pixels of each palette entry.
                coast += v == 243, grid += v == 245, vector += v == 242;
            }
        EXPECT_GT(coast, 500);
        EXPECT_GT(grid, 500);
        EXPECT_GT(vector, 50);
    }
    // Each zoom's reference paint is made here, before the worker exists.
    const double zooms[] = {0.25, 0.5, 1.0, 2.0, 0.75};
    std::vector<std::vector<unsigned char>> paints;
    for (double z : zooms) paints.push_back(Paint(*view, z));
    {
        // The paints hold the overlays: without them the picture differs at every zoom.
        const COptionsTable shown = o;
        // The view was built over o, so clearing these options removes the overlays from its
        // paints; o is restored after.
        o.ViewShowCoastline = o.ViewShowCoordinateScale = o.ViewShowCitiesAll = o.ViewShowEnableVecFile = 0;
        for (std::size_t k = 0; k < std::size(zooms); ++k) EXPECT_NE(Paint(*view, zooms[k]), paints[k]) << zooms[k];
        o = shown;
    }
    // Versions and the grid step are recorded to show afterwards that nothing wrote to the
    // overlays.
    const std::uint64_t coastVersion = doc->m_pCoastLine->Version(), gridVersion = doc->m_pGrid->Version();
    const double gridStep = doc->m_pGrid->m_dStep;

    std::atomic<bool> done{false};
    std::vector<int> savesDiffering;
    // The worker alone writes savesDiffering; the main thread reads it only after join.
    std::thread worker([&] {
        const std::string path = dir.File("worker.png");
        for (int i = 0; i < 50; ++i) {
            if (RenderAndSaveImage(path, kFormatPng, p) != 0 || testsupport::ReadFile(path) != reference)
                savesDiffering.push_back(i);
        }
        // Atomic, so the paint loop sees the worker finish without a data race.
        done = true;
    });
    int paintsDone = 0, paintsDiffering = 0;
    // Paints go on until the worker is done and at least 10 paints are made, cycling the zooms:
    // paint 7 uses zooms[2], zoom 1.0.
    while (!done || paintsDone < 10) {
        const std::size_t k = static_cast<std::size_t>(paintsDone) % std::size(zooms);
        // Each paint is compared byte for byte with the reference paint for its zoom.
        paintsDiffering += Paint(*view, zooms[k]) != paints[k];
        ++paintsDone;
    }
    // Joined before the results are read, which makes the worker's writes visible.
    worker.join();

    EXPECT_TRUE(savesDiffering.empty()) << savesDiffering.size() << " of 50 saves differ, the first is "
                                        << savesDiffering.front();
    EXPECT_EQ(paintsDiffering, 0) << "of " << paintsDone << " paints";
    // The document's overlays were only read.
    EXPECT_EQ(doc->m_pCoastLine->Version(), coastVersion);
    EXPECT_EQ(doc->m_pGrid->Version(), gridVersion);
    EXPECT_EQ(doc->m_pGrid->m_dStep, gridStep);

    // The document and view go first, then the vector sets and coast database the test filled, and
    // last the previous message sink.
    doc.reset();
    view.reset();
    ClearVectorSet(CitiesVectorSet);
    ClearVectorSet(ExternalVectorSets[0]);
    app.m_pVectorSets.reset();
    app.m_CoastDatabase.Free();
    pelisk::SetMessageSink(previousSink);
}
