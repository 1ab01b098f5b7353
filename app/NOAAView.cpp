/*
 * Draws the geographic overlays over the image view and answers the view's mouse, key and menu
 * commands for the data document. Coast lines and grid are zoomed into copies the view owns, and a
 * copy is rebuilt only when the zoom or the shared object's Version() changes. Level keys go
 * through ApplyLevelKey, which works out new raw levels from the document's current ones; the
 * document then applies them with SetRawLevels. A Ctrl+click runs the wind pick and then the
 * vector-object pick, and both hold a vector set's recursive mutex while they read or recolour its
 * objects. OnContextMenuAt must run before OnZoomCommand so that the remembered position is the
 * menu's point.
 */
#include "app/NOAAView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "app/AirsGranule.h"
#include "app/AppVectorSets.h"
#include "app/InfoDlgModel.h"
#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/Options.h"
#include "app/TextFormat.h"
#include "app/VecObjectPick.h"
#include "app/VectorOverlay.h"
#include "app/WindCompanions.h"
#include "platform/Cp1251.h"
#include "platform/MessageSink.h"
#include "render/LevelMapping.h"
#include "render/Palette.h"
#include "render/VecFile.h"
#include "render/VecSet.h"
#include "satdata/Coast.h"
#include "satdata/DataFile.h"
#include "satdata/GeoCoord.h"
#include "satdata/Grid.h"
#include "satdata/OldNOAAProj.h"

namespace {

// The packed colour keeps red in the low byte, green in the next and blue in the third, so
// 0x0000FF gives pure red.
void SetSourceColorRef(cairo_t* cr, std::uint32_t colorRef)
{
    cairo_set_source_rgb(cr, (colorRef & 0xFF) / 255.0, ((colorRef >> 8) & 0xFF) / 255.0,
                         ((colorRef >> 16) & 0xFF) / 255.0);
}

// A one-pixel polyline through pixel centres, as a plain pen draws it.
void StrokePolyline(cairo_t* cr, const POINT* points, int count)
{
    // A single point or an empty line draws nothing.
    if (count < 2) return;
    // With antialiasing off, the half-pixel shift keeps a one-pixel line on one row of pixels
    // instead of across two.
    cairo_move_to(cr, points[0].x + 0.5, points[0].y + 0.5);
    for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].x + 0.5, points[i].y + 0.5);
    cairo_stroke(cr);
}

// A reserved colour number that gives RESERVED_COLOR_INVALID falls back to the colour of the
// fallback number. The overlays use 14 as the fallback.
std::uint32_t ReservedOr(int number, int fallback)
{
    const std::uint32_t c = GetReservedColor(number);
    return c == RESERVED_COLOR_INVALID ? GetReservedColor(fallback) : c;
}

}  // namespace

void DegreesToDms(double degrees, int* deg, int* min, int* sec)
{
    // Total seconds are rounded by adding half a second to the absolute value, and the int
    // conversions are capped at 2e9. Example: 43.1 gives 155160.5, so whole = 155160, deg = 43,
    // the remainder is 360 s, and the result is 6 min 0 s.
    const double t = std::fabs(degrees * 3600.0) + 0.5;
    const int whole = static_cast<int>(std::min(t, 2.0e9));
    *deg = static_cast<int>(t / 3600.0 > 2.0e9 ? 2.0e9 : t / 3600.0);
    const int s = whole % 3600;
    *min = s / 60;
    *sec = s % 60;
}

// The key picks the step, and Ctrl divides it by 10. Example: levels 150..250 with maxRaw 250 and
// Page Up give 160..260. High is clamped to 250 and low stays 160. Since 160 > 250-100, the window
// is pinned at 150..250, which keeps the span of 100.
void ApplyLevelKey(LEVEL_KEY key, bool control, std::int16_t rawLow, std::int16_t rawHigh, std::int16_t maxRaw,
                   std::int32_t eqType, std::int16_t& newLow, std::int16_t& newHigh)
{
    int dl = 0, dh = 0;
    bool both = false;
    switch (key) {
    case LEVEL_KEY_PAGE_UP: dl = 10, dh = 10, both = true; break;
    case LEVEL_KEY_PAGE_DOWN: dl = -10, dh = -10, both = true; break;
    case LEVEL_KEY_HOME: dh = 10; break;
    case LEVEL_KEY_END: dh = -10; break;
    case LEVEL_KEY_INSERT: dl = 10; break;
    case LEVEL_KEY_DELETE: dl = -10; break;
    }
    if (control) dl /= 10, dh /= 10;
    const int span = rawHigh - rawLow;
    int low = static_cast<std::int16_t>(rawLow + dl);
    int high = static_cast<std::int16_t>(rawHigh + dh);
    const int max = maxRaw;
    // The upper bound is never below zero, so clamp always gets lo <= hi, even when maxRaw is
    // negative.
    low = std::clamp(low, 0, std::max(max, 0));
    high = std::clamp(high, 0, std::max(max, 0));
    // On the logarithmic scale a level at or below zero is raised to 1.
    if (eqType == EQ_TYPE_LOG) {
        if (low <= 0) low = 1;
        if (high <= 0) high = 1;
    }
    if (low > high) low = high;
    if (both) {
        // If moving both levels down has clamped high below the old span, the window restarts at
        // the bottom. Example: 5..25 with Page Down gives 0..15, and since 15 < 20 the result
        // becomes 0..20 (1..21 on a log scale).
        if (high < span) {
            low = eqType == EQ_TYPE_LOG ? 1 : 0;
            high = eqType == EQ_TYPE_LOG ? span + 1 : span;
        }
        // At the top the window is pinned to max-span..max.
        if (low > max - span) {
            low = max - span;
            high = max;
        }
    }
    newLow = static_cast<std::int16_t>(low);
    newHigh = static_cast<std::int16_t>(high);
}

CNOAAView::CNOAAView(COptionsTable& options) : m_Options(options)
{
    // The options are read once, here: pan mode from ArmMode and alignment from CenterViewMode.
    EnableScrollBars(true);
    m_bPanMode = options.ArmMode != 0;
    SetImageAlignment(options.CenterViewMode ? ALIGN_CENTER : ALIGN_TOPLEFT);
    SetUseCache(false);
}

// The attached document is treated as a CNOAADoc; callers check it for null.
CNOAADoc* CNOAAView::GetNOAADoc() const { return static_cast<CNOAADoc*>(m_pDocument); }

void CNOAAView::DrawOverlay(void* drawContext, CImageView*, RECT rcVisible, double)
{
    auto* cr = static_cast<cairo_t*>(drawContext);
    CNOAADoc* doc = GetNOAADoc();
    if (!cr || !doc) return;
    // The cairo state is saved so the crisp-line settings and the image-offset translation do not
    // outlive the overlay drawing.
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);

    // The context is in logical units (client + scroll); the image may sit at an offset in a larger window.
    POINT offset = GetImageOffset();
    // When the view is centred, a negative offset (image larger than the window) is cut to zero,
    // so the translation only ever moves the drawing right or down.
    if (m_nAlignment == ALIGN_CENTER) {
        offset.x = std::max(offset.x, 0);
        offset.y = std::max(offset.y, 0);
    }
    if (offset.x > 0 || offset.y > 0) cairo_translate(cr, offset.x, offset.y);

    if (m_Options.ViewShowCoordinateScale && doc->m_pGrid) {
        const CBaseGrid& grid = *doc->m_pGrid;
        // Scrolling at the same zoom reuses the zoomed copy. A new zoom or a changed grid rebuilds
        // it.
        if (m_ZoomedGrid.zoom != m_dZoom || m_nZoomedGridVersion != grid.Version()) {
            grid.ZoomInto(m_dZoom, m_ZoomedGrid);
            m_nZoomedGridVersion = grid.Version();
        }
        SetSourceColorRef(cr, ReservedOr(m_Options.ViewShowCoordinateScaleReserveColorNum, 14));
        for (const auto& line : m_ZoomedGrid.meridians) StrokePolyline(cr, line.data(), static_cast<int>(line.size()));
        for (const auto& line : m_ZoomedGrid.parallels) StrokePolyline(cr, line.data(), static_cast<int>(line.size()));
    }

    // The visible rectangle is moved into image coordinates so it can be compared with the zoomed
    // coast boxes.
    OffsetRect(rcVisible, -offset.x, -offset.y);

    if (m_Options.ViewShowCoastline && doc->m_pCoastLine) {
        const CBaseCoastLine& coast = *doc->m_pCoastLine;
        if (m_ZoomedCoast.zoom != m_dZoom || m_nZoomedCoastVersion != coast.Version()) {
            coast.ZoomInto(m_dZoom, m_ZoomedCoast);
            m_nZoomedCoastVersion = coast.Version();
        }
        SetSourceColorRef(cr, ReservedOr(m_Options.ViewShowCoastLineReserveColorNum, 14));
        // Segments with fewer than two points are skipped. A segment is stroked only when its
        // bounding box touches the visible rectangle, edges included.
        for (int i = 0; i < m_ZoomedCoast.Count(); ++i) {
            const int n = m_ZoomedCoast.count[static_cast<std::size_t>(i)];
            if (n < 2) continue;
            const RECT& box = m_ZoomedCoast.box[static_cast<std::size_t>(i)];
            if (box.left <= rcVisible.right && box.top <= rcVisible.bottom && box.right >= rcVisible.left &&
                box.bottom >= rcVisible.top)
                StrokePolyline(cr, m_ZoomedCoast.Points(i), n);
        }
    }

    // Vector overlays are drawn last, so they sit above the grid and the coast, under the same
    // translation.
    DrawVectorOverlays(cr, m_Options, doc->m_pGeoCoord, doc->m_pDataFile, m_dZoom);
    cairo_restore(cr);
}

void CNOAAView::GetPixelValueText(const int pixel[2], std::string& text)
{
    text.clear();
    CNOAADoc* doc = GetNOAADoc();
    // The text stays empty when there is no valid image or no data file.
    if (!m_bImageValid || !doc || !doc->m_pDataFile) return;
    CNOAADataFile* file = doc->m_pDataFile;
    const int x = pixel[0], y = pixel[1];
    // The caller passes a pixel of the image; one outside the raster has no value to show.
    if (!file->m_pData || x < 0 || y < 0 || x >= file->m_nWidth || y >= file->m_nHeight) return;
    // The index is computed in size_t, so y*width cannot overflow an int on large rasters.
    const std::int16_t raw = file->m_pData[static_cast<std::size_t>(y) * static_cast<std::size_t>(file->m_nWidth) +
                                           static_cast<std::size_t>(x)];
    const std::string units = pelisk::Cp1251ToUtf8(file->m_szUnits);
    // Old-projection files show "0" for a raw zero. Calibration kinds 0 and 1 show the raw value
    // only. Kinds 2 and 3 show "raw ; value" with the units attached directly, and -12345.00 is
    // shown when the conversion fails. Any other kind leaves the text empty.
    if (auto* old = dynamic_cast<COldNOAAProj*>(file)) {
        if (raw == 0) {
            text = "0";
            return;
        }
        const int calibration = old->Header().calibrationKind();
        if (calibration == 0 || calibration == 1) {
            text = std::to_string(raw);
        } else if (calibration == 2 || calibration == 3) {
            double physical = 0.0;
            if (file->RawToPhysical(&raw, &physical) != 0) physical = -12345.0;
            text = std::to_string(raw) + " ; " + pelisk::FormatFixed(physical, 2) + units;
        }
        return;
    }
    // Other files show "raw; value units" only when the file is calibrated and the raw value is
    // not negative, with "Error" in place of the value when the conversion fails.
    if (file->m_bCalibrated && raw >= 0) {
        double physical = 0.0;
        std::string value =
            file->RawToPhysical(&raw, &physical) == CONVERT_OK ? pelisk::FormatFixed(physical, 2) : "Error";
        value += " " + units;
        text = std::to_string(raw) + "; " + value;
    } else {
        text = std::to_string(raw);
    }
}

void CNOAAView::GetGeoCoordText(const double pos[2], std::string& text)
{
    text.clear();
    CNOAADoc* doc = GetNOAADoc();
    if (!m_bImageValid || !doc || !doc->m_pGeoCoord) return;
    double geo[2] = {0, 0};
    // Non-finite or huge positions are refused, so the int casts below stay in range. The position
    // is truncated to a whole pixel.
    if (!std::isfinite(pos[0]) || !std::isfinite(pos[1]) || std::fabs(pos[0]) > 2.0e9 || std::fabs(pos[1]) > 2.0e9)
        return;
    if (!doc->m_pGeoCoord->PixelToGeo(geo, static_cast<int>(pos[0]), static_cast<int>(pos[1]))) return;
    const double lon = geo[0], lat = geo[1];
    // A converter that gives no finite position shows "---" for it, as the file information does.
    if (m_Options.ViewShowGeoCoordType) {
        auto decimal = [](double v, const char* positive, const char* negative) {
            // Only a positive value gets the positive letter, so a longitude of exactly 0 reads
            // "0.0000 W".
            return std::isfinite(v) ? pelisk::FormatFixed(v, 4) + (v > 0 ? positive : negative) : std::string("---");
        };
        text = decimal(lon, " E", " W") + "; " + decimal(lat, " N", " S");
        return;
    }
    text = DmsText(lon, "E", "W") + "; " + DmsText(lat, "N", "S");
}

void CNOAAView::OnContextMenuAt(POINT client) { m_ptContextPos = ClientToImagePos(client); }

bool CNOAAView::IsContextPosInImage() const
{
    const double pos[2] = {m_ptContextPos.x, m_ptContextPos.y};
    return m_bImageValid && IsPosInImage(pos);
}

void CNOAAView::MoveCursorToImagePos(const C2DPoint& pos)
{
    if (m_fnMoveCursor) m_fnMoveCursor(ImagePosToClient(pos.x, pos.y));
}

// Inside the image, the zoom is centred on the remembered point and the pointer is moved back onto
// it. Outside the image, the zoom keeps the view's centre. Any id not listed is a Zoom To step
// whose factor comes from ZoomToFactor.
void CNOAAView::OnZoomCommand(int id)
{
    const bool inImage = IsContextPosInImage();
    const C2DPoint pos = m_ptContextPos;
    switch (id) {
    case ID_VIEW_ZOOM_IN:
        if (inImage) {
            ZoomInAt(pos.x, pos.y);
            MoveCursorToImagePos(pos);
        } else {
            ZoomIn();
        }
        break;
    case ID_VIEW_ZOOM_OUT:
        if (inImage) {
            ZoomOutAt(pos.x, pos.y);
            MoveCursorToImagePos(pos);
        } else {
            ZoomOut();
        }
        break;
    case ID_VIEW_FIT_IMAGE:
        ZoomToFit();
        if (inImage) MoveCursorToImagePos(pos);
        break;
    // This returns before the reset below, so the remembered position is kept after Fit To Window.
    case ID_REGION_FIT_TO_WINDOW: ZoomToSelection(); return;
    default: {
        const double factor = id == ID_VIEW_ACTUAL_SIZE ? 1.0 : ZoomToFactor(id);
        if (inImage) {
            SetZoom(factor, pos.x, pos.y);
            MoveCursorToImagePos(pos);
        } else {
            SetZoomKeepCentre(factor);
        }
        break;
    }
    }
    // The position is cleared so a later command without a context menu does not zoom about a
    // stale point.
    m_ptContextPos = C2DPoint(-1.0, -1.0);
}

bool CNOAAView::OnLevelKey(LEVEL_KEY key, bool control)
{
    CNOAADoc* doc = GetNOAADoc();
    if (!m_bImageValid || !doc || !doc->m_pDataFile || !doc->m_pDataFile->m_pData) return false;
    std::int16_t low = 0, high = 0;
    // The new levels start from the document's current raw levels and the data file's m_nMax and
    // equalisation type.
    ApplyLevelKey(key, control, doc->m_nRawLow, doc->m_nRawHigh, doc->m_pDataFile->m_nMax, doc->m_nEqType, low, high);
    doc->SetRawLevels(low, high);
    return true;
}

void CNOAAView::OnLButtonDblClk(POINT client)
{
    if (m_bImageValid && HasSelRect()) {
        RECT r = GetSelRect();
        // Widening by one makes a click on the selection's right or bottom pixel count as inside.
        r.right += 1;
        r.bottom += 1;
        if (PtInRect(r, ClientToPixel(client))) ZoomToSelection();
    }
    // The base handler runs for every double click, zoom or not.
    CImageView::OnLButtonDblClk(client);
}

void CNOAAView::OnCtrlClick(POINT client)
{
    // Both picks run on each Ctrl+click, the wind pick first.
    WindPick(client);
    VectorObjectPick(client);
}

void CNOAAView::WindPick(POINT client)
{
    CNOAADoc* doc = GetNOAADoc();
    // The wind pick needs the angle file and both companions, wind speed and cloud albedo.
    if (!m_bImageValid || !doc || !doc->m_pDataFile || !doc->m_pWindSpeedFile || !doc->m_pCloudAlbedoFile) return;
    // The wind arrow whose first point is nearest to the click, within 999 display pixels.
    const POINT c = ClientToDisplay(client);
    POINT arrowPoint{};
    C2DPoint arrowGeo;
    {
        std::lock_guard<std::recursive_mutex> lock(WindArrowSet.lock.mutex);
        int best = 1000000;
        const VEC_OBJECT* winner = nullptr;
        for (const VEC_OBJECT& o : WindArrowSet.objects) {
            if (o.screenPoints.empty()) continue;
            const double dx = double(o.screenPoints[0].x) - c.x, dy = double(o.screenPoints[0].y) - c.y;
            // The distance is truncated, so 999.9 becomes 999 and is still accepted. The arrow
            // point and its geo position are copied out so the lock is released before the files
            // are read.
            const int d = static_cast<int>(std::sqrt(dx * dx + dy * dy));
            if (d < best) {
                best = d;
                winner = &o;
            }
        }
        if (!winner || best >= 1000 || winner->geoPoints.empty()) return;
        arrowPoint = winner->screenPoints[0];
        arrowGeo = winner->geoPoints[0];
    }
    // The wind's angle and speed and the cloud albedo come from the three files at the arrow's pixel.
    const POINT pixel = DisplayToPixel(arrowPoint);
    double angle = 0.0, speed = 0.0, albedo = 0.0;
    const std::int16_t rawAngle = GetRawValueAt(doc->m_pDataFile, pixel.x, pixel.y);
    const std::int16_t rawSpeed = GetRawValueAt(doc->m_pWindSpeedFile, pixel.x, pixel.y);
    const std::int16_t rawAlbedo = GetRawValueAt(doc->m_pCloudAlbedoFile, pixel.x, pixel.y);
    const bool okAngle = doc->m_pDataFile->RawToPhysical(&rawAngle, &angle) == CONVERT_OK;
    const bool okSpeed = doc->m_pWindSpeedFile->RawToPhysical(&rawSpeed, &speed) == CONVERT_OK;
    const bool okAlbedo = doc->m_pCloudAlbedoFile->RawToPhysical(&rawAlbedo, &albedo) == CONVERT_OK;
    // The pick is dropped only when all three conversions fail; a value that failed stays 0.0 in
    // the texts.
    if (!okAngle && !okSpeed && !okAlbedo) return;
    // The methane points measured at the arrow's place (within 0.01 degree) get the wind values.
    for (VECTOR_SET& set : ExternalVectorSets) {
        std::lock_guard<std::recursive_mutex> lock(set.lock.mutex);
        for (VEC_OBJECT& o : set.objects) {
            if (o.type != VEC_TYPE_POINT || o.geoPoints.empty()) continue;
            const double lon = o.geoPoints[0].x, lat = o.geoPoints[0].y;
            // The 0.01 tolerance is measured in degrees of longitude and latitude together, not as
            // a ground distance.
            if (std::hypot(lon - arrowGeo.x, lat - arrowGeo.y) > 0.01) continue;
            // The legend is changed in place, so the commas stay for later draws and picks.
            for (char& ch : o.legend)
                if (ch == '.') ch = ',';
            std::string text = WindPickClipboardText(o.legend, speed, angle, albedo, lon, lat);
            if (doc->m_bAirsLoaded && doc->m_pAirs) {
                // With a granule the text is the footprint at the point with its whole spectrum.
                const int footprint = FindAirsFootprint(*doc->m_pAirs, lon, lat);
                // Without a footprint a warning is shown, and the plain wind text is the one
                // copied.
                if (footprint < 0)
                    pelisk::ShowMessage(kNoAirsPixelWarning, pelisk::MessageIcon::Exclamation,
                                        pelisk::MessageAnswer::Ok);
                else
                    text = AirsPickText(*doc->m_pAirs, footprint, speed, angle, albedo);
            }
            // Each matching point gets its own clipboard copy, message box, recolouring with
            // reserved colour 12 and repaint.
            if (m_fnCopyToClipboard) m_fnCopyToClipboard(text);
            pelisk::ShowMessage(WindPickMessageText(o.legend, speed, angle, albedo, lon, lat),
                                pelisk::MessageIcon::Information);
            o.color = GetReservedColor(12);
            InvalidateAll(true);
        }
    }
}

void CNOAAView::VectorObjectPick(POINT client)
{
    CNOAADoc* doc = GetNOAADoc();
    APP_VECTOR_SETS* sets = TheApp().m_pVectorSets.get();
    // Nothing is picked unless vector files are shown and copying object information is enabled.
    if (!m_bImageValid || !doc || !sets || !m_Options.ViewShowEnableVecFile || !m_Options.IsCopyVecObjectInfoInBuf)
        return;
    VECTOR_SET* rows[COptionsTable::kVecRows];
    for (int i = 0; i < COptionsTable::kVecRows; ++i) rows[i] = &sets->external[static_cast<std::size_t>(i)];
    const VEC_PICK pick = PickVecObject(rows, m_Options.ViewShowVecFile, ClientToDisplay(client));
    if (pick.set < 0) return;
    VECTOR_SET& set = *rows[pick.set];
    std::string info, clip;
    {
        std::lock_guard<std::recursive_mutex> lock(set.lock.mutex);
        // The index is checked again under the lock, since the set may have changed after
        // PickVecObject looked at it.
        if (pick.object >= static_cast<int>(set.objects.size())) return;
        VEC_OBJECT& object = set.objects[static_cast<std::size_t>(pick.object)];
        if (m_Options.IsReplaceColorOfSelectedVecObject) {
            const std::uint32_t color = GetReservedColor(m_Options.SelectedVecObjectColorNum);
            // An invalid reserved colour leaves the object's colour as it was.
            if (color != RESERVED_COLOR_INVALID) object.color = color;
        }
        info = VecObjectInfoText(object, doc->m_pGeoCoord);
        clip = VecObjectClipboardText(object, doc->m_pGeoCoord);
    }
    // The repaint, message box and clipboard copy happen after the lock is released, using the
    // texts built under it.
    if (m_Options.IsReplaceColorOfSelectedVecObject) InvalidateAll(true);
    if (m_Options.IsShowVecObjectInfoDlg) pelisk::ShowMessage(info, pelisk::MessageIcon::Information);
    if (m_fnCopyToClipboard) m_fnCopyToClipboard(clip);
}
