#include "render/RenderImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/Canvas.h"
#include "platform/Cp1251.h"
#include "raster/Raster.h"
#include "render/ColorBar.h"
#include "render/VecRender.h"
#include "render/VecSet.h"
#include "satdata/Coast.h"
#include "satdata/Grid.h"

namespace {

using pelisk::CanvasFont;
using pelisk::CanvasPen;
using pelisk::CIndexCanvas;
using pelisk::DrawPoint;
using pelisk::DrawRect;

// Rows of the canvas drawn at a time: about 8 MB of canvas, at least 64 rows.
constexpr std::int64_t kBandBytes = 8ll << 20;
constexpr int kMinBandRows = 64;

// Entry of reserved colour n (a setting outside 0-15 takes the overlay default 14).
std::uint8_t ReservedEntry(const CIndexCanvas& canvas, int n)
{
    if (n < 0 || n >= RESERVED_COLOR_COUNT) n = 14;
    return static_cast<std::uint8_t>(canvas.NearestIndexOf(ReservedColors.red[n], ReservedColors.green[n],
                                                           ReservedColors.blue[n], RESERVED_COLOR_FIRST_ENTRY + n));
}

std::uint8_t WhiteEntry(const CIndexCanvas& canvas)
{
    const int exact = canvas.ExactIndexOf(0x00FFFFFFu);
    if (exact >= 0) return static_cast<std::uint8_t>(exact);
    return static_cast<std::uint8_t>(canvas.NearestIndexOf(255, 255, 255, -1));
}

struct POLYLINE_REF {
    const POINT* points = nullptr;
    int count = 0;
    RECT box;  // inclusive bounds of the points
};

// A label and where its top-left corner goes, in the coordinates the overlays are drawn in.
struct GRID_LABEL {
    int x = 0;
    int y = 0;
    std::string text;  // UTF-8
};

// The grid labels (see the grid's label rules): for the whole image at the meridians' last and the
// parallels' first points, for a region at the crossings with its top and left edges.
std::vector<GRID_LABEL> CollectGridLabels(const CBaseGrid& grid, const ZOOMED_GRID_LINES& zoomed,
                                          const SAVE_RASTER_PARAMS& p, const RECT& source, bool region)
{
    std::vector<GRID_LABEL> labels;
    const double scale = p.scale;
    for (int i = 0; i < static_cast<int>(zoomed.meridians.size()); ++i) {
        const auto& pts = zoomed.meridians[static_cast<std::size_t>(i)];
        const int n = static_cast<int>(pts.size());
        const std::string text = i < static_cast<int>(grid.m_pMeridianLabels.size())
                                     ? pelisk::Cp1251ToUtf8(grid.m_pMeridianLabels[static_cast<std::size_t>(i)])
                                     : std::string();
        if (!region) {
            if (n > 0) labels.push_back({pts[static_cast<std::size_t>(n - 1)].x, 0, text});
            continue;
        }
        if (n < 2) continue;
        const double y = std::trunc(source.top * scale);
        for (int k = 0; k + 1 < n; ++k) {
            const POINT P = pts[static_cast<std::size_t>(k)], Q = pts[static_cast<std::size_t>(k + 1)];
            if (!(P.y >= y && y >= Q.y) || P.y == Q.y) continue;
            const double xi =
                std::trunc((P.y - y) / (static_cast<double>(P.y) - Q.y) * (static_cast<double>(Q.x) - P.x) + P.x);
            if (!(source.left * scale <= xi && xi <= source.right * scale)) continue;
            const double x = (y == Q.y) ? Q.x : (y == P.y) ? P.x : xi;
            labels.push_back({static_cast<int>(x), static_cast<int>(y), text});
        }
    }
    for (int j = 0; j < static_cast<int>(zoomed.parallels.size()); ++j) {
        const auto& pts = zoomed.parallels[static_cast<std::size_t>(j)];
        const int n = static_cast<int>(pts.size());
        const std::string text = j < static_cast<int>(grid.m_pParallelLabels.size())
                                     ? pelisk::Cp1251ToUtf8(grid.m_pParallelLabels[static_cast<std::size_t>(j)])
                                     : std::string();
        if (!region) {
            if (n > 0) labels.push_back({0, pts[0].y, text});
            continue;
        }
        if (n < 2) continue;
        const double x = std::trunc(source.left * scale);
        for (int k = 0; k + 1 < n; ++k) {
            const POINT P = pts[static_cast<std::size_t>(k)], Q = pts[static_cast<std::size_t>(k + 1)];
            if (!(P.x <= x && x <= Q.x) || P.x == Q.x) continue;
            const double yi =
                std::trunc((x - P.x) / (static_cast<double>(Q.x) - P.x) * (static_cast<double>(Q.y) - P.y) + P.y);
            if (!(source.top * scale <= yi && yi <= source.bottom * scale)) continue;
            const double y = (x == Q.x) ? Q.y : (x == P.x) ? P.y : yi;
            labels.push_back({static_cast<int>(x), static_cast<int>(y), text});
        }
    }
    return labels;
}

// Draws the polylines that may reach the band. Coordinates are logical; origin is the band's viewport
// origin; a polyline whose box (widened by the pen) misses the band's rows is skipped.
void DrawPolylines(CIndexCanvas& canvas, const std::vector<POLYLINE_REF>& lines, int penWidth,
                   std::vector<DrawPoint>& scratch)
{
    const DrawPoint org = canvas.GetViewportOrg();
    const DrawRect clip = canvas.GetClipRect();
    if (clip.IsEmpty()) return;
    const std::int64_t margin = std::max(penWidth, 1) / 2 + 2;
    for (const auto& line : lines) {
        if (line.count < 2) continue;
        if (std::int64_t{line.box.bottom} + org.y + margin < clip.top ||
            std::int64_t{line.box.top} + org.y - margin >= clip.bottom ||
            std::int64_t{line.box.right} + org.x + margin < clip.left ||
            std::int64_t{line.box.left} + org.x - margin >= clip.right)
            continue;
        scratch.resize(static_cast<std::size_t>(line.count));
        for (int i = 0; i < line.count; ++i)
            scratch[static_cast<std::size_t>(i)] = {line.points[i].x, line.points[i].y};
        canvas.Polyline(scratch);
    }
}

// The vector sets a save draws, in drawing order: the external sets whose settings.vecFileShown row is on,
// in row order, then the wind arrows (when settings.enableVecFile is on); then the cities with the
// countries whose switch is on together with putCities. Each is a copy taken under the set's lock: the
// copy is projected to the save's scale and drawn by this call alone, so the shared sets (and the view's
// projection the pick commands use) are only read.
std::vector<VECTOR_SET> SnapshotVectorSets(const SAVE_RASTER_PARAMS& p)
{
    std::vector<VECTOR_SET> sets;
    auto snapshot = [&sets](const VECTOR_SET& set) {
        std::lock_guard<std::recursive_mutex> hold(set.lock.mutex);
        sets.push_back(set);
    };
    if (p.settings.enableVecFile) {
        for (int row = 0; row < RENDER_VEC_ROWS; ++row)
            if (p.settings.vecFileShown[static_cast<std::size_t>(row)])
                snapshot(ExternalVectorSets[static_cast<std::size_t>(row)]);
        snapshot(WindArrowSet);
    }
    if (p.putCities) {
        snapshot(CitiesVectorSet);
        for (int nation = NATION_RU; nation < NATION_COUNT; ++nation)
            SetCityVisibility(sets.back(), nation, p.CitiesOf(nation) != 0);
    }
    return sets;
}

void SetError(std::string* error, const char* text)
{
    if (error) *error = text;
}

}  // namespace

bool RenderReadsDataValues(const SAVE_RASTER_PARAMS& p)
{
    if (!NeedsRendering(p)) return false;
    // Only a vector object's first point is looked up in the values, whether it is shown or not.
    for (const VECTOR_SET& set : SnapshotVectorSets(p)) {
        for (const VEC_OBJECT& object : set.objects)
            if (object.type == VEC_TYPE_VECTOR) return true;
    }
    return false;
}

bool NeedsRendering(const SAVE_RASTER_PARAMS& p)
{
    const bool anyCity = p.putCities != 0 && (p.citiesRU || p.citiesJP || p.citiesCN || p.citiesKR || p.citiesKP);
    return p.putCoast != 0 || p.putGrid != 0 || p.putColorBar != 0 || p.scale != 1.0 || p.HasRegion() || anyCity ||
           p.settings.enableVecFile != 0;
}

bool RenderSourceRect(const SAVE_RASTER_PARAMS& p, RECT& source)
{
    if (!p.image || !p.image->IsValid()) return false;
    const std::int64_t w = p.image->GetWidth(), h = p.image->GetHeight();
    if (w <= 0 || h <= 0) return false;
    if (!p.HasRegion()) {
        source = RECT{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        return true;
    }
    // A region reaching outside the image is cut to it; one holding no pixel of it is refused.
    const std::int64_t left = std::max<std::int64_t>(p.left, 0), top = std::max<std::int64_t>(p.top, 0);
    const std::int64_t right = std::min<std::int64_t>(std::int64_t{p.right} + 1, w);
    const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{p.bottom} + 1, h);
    if (right <= left || bottom <= top) return false;
    source = RECT{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::int32_t>(right),
                  static_cast<std::int32_t>(bottom)};
    return true;
}

std::unique_ptr<CRaster> RenderImage(const SAVE_RASTER_PARAMS& p, std::string* error)
{
    const CRaster* image = p.image;
    RECT source;
    if (!RenderSourceRect(p, source)) {
        SetError(error, "no image, or the region holds no pixel of it");
        return nullptr;
    }
    if (image->GetBitsPerPixel() != 8) {
        SetError(error, "the image is not an 8-bit index image");
        return nullptr;
    }
    const bool region = p.HasRegion();
    // The output size first: the colour bar's size follows it.
    std::int32_t outW = 0, outH = 0;
    // An output that truncates to no pixel has no image part; with the colour bar on, the bar is the picture.
    const bool imagePart = !p.colorBarOnly && ScaledOutputSize(source, p.scale, outW, outH);
    if (!p.colorBarOnly && !imagePart && !p.putColorBar) {
        SetError(error, "the output size is empty or too large");
        return nullptr;
    }
    RECT canvasRect;
    COLOR_BAR_LAYOUT layout;
    if (!LayoutColorBar(p, source, canvasRect, layout)) {
        SetError(error, "the canvas is empty or too large");
        return nullptr;
    }
    const std::int64_t canvasW = std::int64_t{canvasRect.right} - canvasRect.left;
    const std::int64_t canvasH = std::int64_t{canvasRect.bottom} - canvasRect.top;
    if (canvasW <= 0 || canvasH <= 0 || canvasW > std::numeric_limits<std::int32_t>::max() ||
        canvasH > std::numeric_limits<std::int32_t>::max()) {
        SetError(error, "the canvas is empty or too large");
        return nullptr;
    }
    if (!imagePart) outW = outH = 0;

    // The output image carries the image's colour table, so every overlay colour becomes one of its entries.
    auto out = std::make_unique<CRaster>(kFormatNone);
    if (!out->Create(static_cast<std::uint32_t>(canvasW), static_cast<std::uint32_t>(canvasH), 8, kFormatNone)) {
        SetError(error, out->GetLastErrorText());
        return nullptr;
    }
    const std::uint32_t entries = std::min<std::uint32_t>(image->GetPaletteEntryCount(), 256);
    if (entries > 0) out->SetPaletteEntries(image->GetPalette(), entries);
    out->SetJpegQuality(image->GetJpegQuality());

    const std::int64_t stride = (canvasW + 3) & ~std::int64_t{3};
    const int bandRows = static_cast<int>(std::clamp<std::int64_t>(kBandBytes / stride, kMinBandRows, canvasH));
    CIndexCanvas canvas;
    if (!canvas.Create(static_cast<int>(canvasW), bandRows)) {
        SetError(error, "the canvas cannot be had");
        return nullptr;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
        const RasterQuad q = i < entries ? image->GetPaletteColor(i) : 0;
        canvas.Palette()[i] = pelisk::PaletteRgb{QuadRed(q), QuadGreen(q), QuadBlue(q)};
    }
    const std::uint8_t white = WhiteEntry(canvas);
    const std::uint8_t black = static_cast<std::uint8_t>(ReservedBlackIndex(canvas));
    const std::uint8_t coastIndex = ReservedEntry(canvas, p.settings.coastColorNum);
    const std::uint8_t gridIndex = ReservedEntry(canvas, p.settings.gridColorNum);

    // Image part: the source column of every output column and the source row of every output row, as a
    // nearest-pixel stretch takes them.
    const std::int64_t srcW = std::int64_t{source.right} - source.left, srcH = std::int64_t{source.bottom} - source.top;
    std::vector<std::int32_t> columnOf(static_cast<std::size_t>(outW));
    for (std::int64_t x = 0; x < outW; ++x)
        columnOf[static_cast<std::size_t>(x)] = static_cast<std::int32_t>(source.left + x * srcW / outW);
    const bool identityColumns = outW == srcW;

    // Overlays at the output scale, prepared once for all bands into this call's own arrays: the coast line
    // and the grid may be the open document's, drawn by the view at the same time, so they are only read.
    const bool drawOverlays = imagePart;
    const CBaseCoastLine* coast = (drawOverlays && p.putCoast) ? p.coastLine : nullptr;
    const CBaseGrid* grid = (drawOverlays && p.putGrid) ? p.grid : nullptr;
    std::vector<POLYLINE_REF> coastLines, gridLines;
    std::vector<GRID_LABEL> labels;
    ZOOMED_COAST_LINES zoomedCoast;
    if (coast) {
        coast->ZoomInto(p.scale, zoomedCoast);
        coastLines.reserve(static_cast<std::size_t>(zoomedCoast.Count()));
        for (int i = 0; i < zoomedCoast.Count(); ++i) {
            const int n = zoomedCoast.count[static_cast<std::size_t>(i)];
            if (n >= 2) coastLines.push_back({zoomedCoast.Points(i), n, zoomedCoast.box[static_cast<std::size_t>(i)]});
        }
    }
    // A save at another step than the grid's gets lines of its own.
    std::unique_ptr<CBaseGrid> gridOfStep;
    if (grid && grid->m_dStep != p.gridStep) {
        gridOfStep = grid->CopyWithStep(p.gridStep);
        grid = gridOfStep.get();
    }
    ZOOMED_GRID_LINES zoomedGrid;
    if (grid) {
        grid->ZoomInto(p.scale, zoomedGrid);
        for (const auto* lines : {&zoomedGrid.meridians, &zoomedGrid.parallels}) {
            for (const auto& pts : *lines) {
                const int n = static_cast<int>(pts.size());
                if (n >= 2) gridLines.push_back({pts.data(), n, BoundsOfPoints(pts.data(), n)});
            }
        }
        if (p.gridPutDrawings == 1) labels = CollectGridLabels(*grid, zoomedGrid, p, source, region);
    }
    std::vector<VECTOR_SET> vectorSets;
    if (drawOverlays) vectorSets = SnapshotVectorSets(p);
    CanvasFont labelFont;
    labelFont.face = p.gridFontName;
    labelFont.height = AutoFontHeight(p.gridFontSize, outW, outH);

    // Overlays drawn in scaled image coordinates land on the canvas through this origin.
    const std::int32_t regionOrgX = region ? static_cast<std::int32_t>(std::trunc(-source.left * p.scale)) : 0;
    const std::int32_t regionOrgY = region ? static_cast<std::int32_t>(std::trunc(-source.top * p.scale)) : 0;

    std::vector<DrawPoint> scratch;
    for (std::int64_t bandTop = 0; bandTop < canvasH; bandTop += bandRows) {
        const int rows = static_cast<int>(std::min<std::int64_t>(bandRows, canvasH - bandTop));
        const int by = static_cast<int>(bandTop);
        canvas.SetViewportOrg({0, 0});
        canvas.ClearClip();
        canvas.Fill(white);

        if (drawOverlays) {
            // Image rows of this band.
            const std::int64_t last = std::min<std::int64_t>(bandTop + rows, outH);
            for (std::int64_t y = bandTop; y < last; ++y) {
                const std::int64_t srcRow = source.top + y * srcH / outH;
                const std::uint8_t* src =
                    image->GetRowPointer(static_cast<std::uint32_t>(image->GetHeight() - 1 - srcRow));
                std::uint8_t* dst = canvas.Row(static_cast<int>(y - bandTop));
                if (identityColumns) {
                    std::memcpy(dst, src + source.left, static_cast<std::size_t>(outW));
                } else {
                    for (std::int32_t x = 0; x < outW; ++x) dst[x] = src[columnOf[static_cast<std::size_t>(x)]];
                }
            }

            // Overlays are in scaled image coordinates: the origin moves them to the region and the clip keeps
            // them off the colour bar (device rectangle, band-relative).
            canvas.SetViewportOrg({regionOrgX, regionOrgY - by});
            const DrawRect outputClip{0, -by, outW, outH - by};
            canvas.SetClipRect(outputClip);

            // Coast lines under the grid, so the grid stays readable along the shore.
            if (coast) {
                canvas.SetPen(CanvasPen{true, p.coastWidth, coastIndex});
                DrawPolylines(canvas, coastLines, p.coastWidth, scratch);
            }
            // Grid lines, meridians first; the labels unclipped, so that those at the edge stay whole.
            if (grid) {
                canvas.SetPen(CanvasPen{true, p.gridWidth, gridIndex});
                DrawPolylines(canvas, gridLines, p.gridWidth, scratch);
                canvas.ClearClip();
                if (!labels.empty()) {
                    canvas.SetFont(labelFont);
                    canvas.SetTextColor(black);
                    canvas.SetBkColor(white);
                    canvas.SetBkMode(pelisk::BackgroundMode::Opaque);
                    canvas.SetTextAlign(pelisk::TextAlignX::Left, pelisk::TextAlignY::Top);
                    const std::int64_t reach = std::int64_t{labelFont.height} * 2 + 16;
                    for (const auto& label : labels) {
                        const std::int64_t ly = std::int64_t{label.y} + regionOrgY - by;
                        if (ly + reach < 0 || ly - reach >= rows) continue;
                        canvas.TextOut(label.x, label.y, label.text);
                    }
                }
            }
            // Vector sets and cities on top of the grid, clipped to the output part again.
            canvas.SetClipRect(outputClip);
            for (VECTOR_SET& set : vectorSets)
                DrawVectorSet(canvas, p.geoCoord, p.scale, p.dataFile, set, p.settings.vecDraw);
            // The colour bar is placed in canvas coordinates.
            canvas.SetViewportOrg({0, -by});
            canvas.ClearClip();
        }
        // Colour bar last and unclipped: it lies outside the output part.
        if (p.putColorBar) {
            canvas.SetViewportOrg({0, -by});
            canvas.ClearClip();
            DrawColorBar(canvas, layout, p);
        }

        // The band's rows into the output image (stored bottom-up).
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* dst = out->GetRowPointer(static_cast<std::uint32_t>(canvasH - 1 - (bandTop + y)));
            std::memcpy(dst, canvas.Row(y), static_cast<std::size_t>(canvasW));
        }
    }

    return out;
}

namespace {

// JPEG cannot hold a colour table: a paletted image that is not the grey ramp is saved from a 24-bit copy.
template <class Save>
int SaveInFormat(const CRaster& image, ImageFormatId format, Save save)
{
    if (!image.IsValid()) return 1;
    if (format == kFormatJpeg && image.GetPaletteEntryCount() != 0 && !image.IsGreyScale()) {
        CRaster deep(image, true, false, false);
        if (!deep.IsValid() || !deep.RaiseBitDepth(24)) return 1;
        return save(deep) ? 0 : 1;
    }
    // Saving is not const only because it records its last error.
    return save(const_cast<CRaster&>(image)) ? 0 : 1;
}

}  // namespace

int SaveRasterImage(const CRaster& image, const std::string& path, ImageFormatId format)
{
    return SaveInFormat(image, format, [&](CRaster& r) { return r.SaveToPath(path.c_str(), format); });
}

int SaveRasterImage(const CRaster& image, std::FILE* stream, ImageFormatId format)
{
    if (!stream) return 1;
    return SaveInFormat(image, format, [&](CRaster& r) { return r.EncodeToStream(stream, format); });
}

int RenderAndSaveImage(const std::string& path, ImageFormatId format, SAVE_RASTER_PARAMS params)
{
    if (!params.image || !params.image->IsValid()) return 1;
    if (!NeedsRendering(params)) return SaveRasterImage(*params.image, path, format);
    const std::unique_ptr<CRaster> rendered = RenderImage(params);
    if (!rendered) return 1;
    return SaveRasterImage(*rendered, path, format);
}
