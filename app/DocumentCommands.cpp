/*
 * Turns the document's analysis commands and the results of the levels, palette and view-options
 * dialogs into changes of the open document, reading the view's tools and selection and the
 * settings. RectangleRegion and PolygonRegion are the one test of which region tool is in force,
 * shared by RegionModeOfView and CollectStatistics, so both settle on the same region in the same
 * order. Each Apply function writes its values into the document first and calls SetLevels last,
 * so the image is re-made with the values just written.
 */
#include "app/DocumentCommands.h"

#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/Options.h"
#include "imageview/ImageView.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/Grid.h"

namespace {

constexpr int IDS_NO_SIGNIFICANT_PIXELS_IN_FILE = 154;
constexpr int IDS_NO_SIGNIFICANT_PIXELS_IN_REGION = 170;

// The hand tool keeps the region of the tool used before it, so the rectangle still counts while
// panning if it was the last tool.
bool RectangleRegion(const CImageView& v)
{
    return v.m_bRectSelectMode || (v.m_bPanMode && v.m_nLastTool == CImageView::TOOL_RECT);
}

bool PolygonRegion(const CImageView& v)
{
    return v.m_bPolygonMode || (v.m_bPanMode && v.m_nLastTool == CImageView::TOOL_POLYGON);
}

}  // namespace

COMMAND_STATE CommandStateOf(const CNOAADoc* doc, const CImageView* view, const COptionsTable& options)
{
    // A null document or view leaves the fields it would fill at the struct's defaults.
    COMMAND_STATE s;
    s.imageValid = doc && doc->IsImageValid();
    s.opening = doc && doc->IsOpening();
    if (doc) {
        s.hasFirst = !doc->m_strFirstFile.empty();
        s.hasPrev = !doc->m_strPrevFile.empty();
        s.hasNext = !doc->m_strNextFile.empty();
        s.hasLast = !doc->m_strLastFile.empty();
    }
    s.hasView = view != nullptr;
    if (view) {
        // A region exists when a selection rectangle or a closed polygon exists, whichever tool is
        // on now.
        s.hasRegion = view->HasSelRect() || view->HasClosedPolygon();
        s.rectMode = view->m_bRectSelectMode;
        s.polygonMode = view->m_bPolygonMode;
        s.measureMode = view->m_bMeasureMode;
    }
    s.armMode = options.ArmMode != 0;
    s.codePage = options.CodePageNum;
    return s;
}

int RegionModeOfView(const CImageView& view, int current)
{
    int mode = current;
    if (RectangleRegion(view)) mode = REGION_RECTANGLE;
    if (PolygonRegion(view)) mode = REGION_POLYGON;
    return mode;
}

int CollectStatistics(CNOAADoc& doc, const CImageView* view, bool region, STATISTICS_TEXTS& texts)
{
    // Without a data file the "no significant pixel" message is returned at once, the region's or
    // the file's one as asked.
    if (!doc.m_pDataFile) return region ? IDS_NO_SIGNIFICANT_PIXELS_IN_REGION : IDS_NO_SIGNIFICANT_PIXELS_IN_FILE;
    DATA_STATISTICS record;
    // rect and polygon live in this scope because record.region points at them; they must outlive
    // GetStatistics and BuildStatisticsTexts.
    RECT rect{};
    C2DPolyline polygon;
    if (region && view) {
        if (RectangleRegion(*view)) {
            rect = view->GetSelRect();
            record.kind = REGION_RECTANGLE;
            record.region = &rect;
        }
        // When both tests hold, the polygon overwrites the rectangle's kind and pointer, the same
        // precedence RegionModeOfView gives.
        if (PolygonRegion(*view)) {
            polygon = view->m_Polygon;
            record.kind = REGION_POLYGON;
            record.region = &polygon;
        }
    }
    // A result of 1 means no significant pixel; texts is then left as the caller passed it.
    if (doc.m_pDataFile->GetStatistics(record) == 1)
        return region ? IDS_NO_SIGNIFICANT_PIXELS_IN_REGION : IDS_NO_SIGNIFICANT_PIXELS_IN_FILE;
    texts = BuildStatisticsTexts(*doc.m_pDataFile, record);
    return 0;
}

CLevelsDlgModel::START LevelsStartOf(const CNOAADoc& doc, const CImageView* view)
{
    CLevelsDlgModel::START start;
    start.file = doc.m_pDataFile;
    start.regionMode = doc.m_nRegionMode;
    if (view) {
        start.rect = view->GetSelRect();
        // The start holds a pointer to the view's polygon, not a copy, so the view must outlive
        // its use; without a view rect and polygon keep their defaults.
        start.polygon = &view->m_Polygon;
    }
    start.eqType = doc.m_nEqType;
    start.units = doc.m_nLevelUnits;
    start.lowLevel = doc.m_dLowLevel;
    start.highLevel = doc.m_dHighLevel;
    return start;
}

void ApplyLevelsToDocument(CNOAADoc& doc, const CLevelsDlgModel::APPLY& result)
{
    // A cancelled dialog changes nothing; the scale type and units are set before SetLevels so the
    // re-made image uses them.
    if (!result.ok) return;
    doc.m_nEqType = result.eqType;
    doc.m_nLevelUnits = result.units;
    doc.SetLevels(result.lowLevel, result.highLevel);
}

void ApplyPaletteToDocument(CNOAADoc& doc, const CPaletteDlgModel::APPLY& result)
{
    // Without a shown image nothing is written, even when the dialog changed the document's
    // values.
    if (!result.ok || !result.documentChanged || !doc.IsImageValid()) return;
    doc.m_nLowIndex = result.document.lowIndex;
    doc.m_nHighIndex = result.document.highIndex;
    doc.m_nEqType = result.document.eqType;
    doc.m_nLevelUnits = result.document.units;
    doc.SetLevels(result.document.lowLevel, result.document.highLevel);
}

double GridStepOfIndex(std::int32_t index)
{
    // Index 3 gives 1.0 degree; 6 or -1 give 0, which ApplyViewOptions reads as no grid rebuild.
    static const double kSteps[] = {0.1, 0.2, 0.5, 1.0, 2.0, 5.0};
    return index >= 0 && index <= 5 ? kSteps[index] : 0.0;
}

void ApplyViewOptions(CNOAAApp& app, CNOAADoc& doc, CImageView* view, const CViewOptionsDlgModel::CHANGES& changes)
{
    const COptionsTable& o = app.m_Options;
    // The alignment follows the settings on every OK, whatever changed.
    if (view) view->SetImageAlignment(o.CenterViewMode ? CImageView::ALIGN_CENTER : CImageView::ALIGN_TOPLEFT);
    const bool shown = doc.IsImageValid();
    if (changes.coastResolution) {
        // The document's coast line holds the database's arrays: it goes before the database is reloaded.
        if (shown) {
            delete doc.m_pCoastLine;
            doc.m_pCoastLine = nullptr;
        }
        app.LoadCoastLineFile(o.ViewShowCoastLineResolutionID);
        if (shown) doc.RebuildCoastLine();
    }
    // Without an image the grid and the levels are left alone; only the coast database may have
    // been reloaded above.
    if (!shown) return;
    const double step = GridStepOfIndex(o.ViewShowCoordinateScaleID);
    // The grid is rebuilt only when the step changed, the document has a grid and the index gave a
    // step above 0.
    if (changes.gridStep && doc.m_pGrid && step > 0) doc.m_pGrid->BuildGridLines(step);
    // The readers take the mask colours when the image is re-made, so they go first.
    app.InstallDataFileSettings();
    // The document's own levels are passed back unchanged, only to re-make the image with the new
    // mask colours.
    doc.SetLevels(doc.m_dLowLevel, doc.m_dHighLevel);
}
