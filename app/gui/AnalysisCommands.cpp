/*
 * Runs the analysis, palette and view-options commands by id. Each one builds its plain model from
 * the document, the view or the application's settings and shows a modal dialog. What the user
 * chooses goes back through the apply functions of the document commands: Levels and Palette pass
 * it through a callback given to the dialog, and Options applies it only after OK. When the input
 * cannot be prepared, a message is shown instead of the dialog, and the command still counts as
 * handled.
 */
#include "app/gui/AnalysisCommands.h"

#include "app/DocumentCommands.h"
#include "app/InfoDlgModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/gui/InfoDlg.h"
#include "app/gui/LevelsDlg.h"
#include "app/gui/PaletteDlg.h"
#include "app/gui/ViewOptionsDlg.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "satdata/DataFile.h"

namespace {

constexpr int IDS_NO_SIGNIFICANT_PIXELS_IN_REGION = 170;

void ShowInfo(wxWindow* parent, CNOAADoc& doc)
{
    // Nothing is shown when there is no data file, or when the file's texts name no dialog
    // (dialogId 0).
    if (!doc.m_pDataFile) return;
    const FILE_INFO_TEXTS texts = BuildFileInfoTexts(*doc.m_pDataFile);
    if (texts.dialogId == 0) return;
    CFileInfoDlg dialog(parent, texts);
    dialog.ShowModal();
}

void ShowStatistics(wxWindow* parent, CNOAADoc& doc, const CNOAAView& view, bool region)
{
    STATISTICS_TEXTS texts;
    const int message = CollectStatistics(doc, &view, region, texts);
    // A nonzero result is the string-resource id of the reason. It is shown as an error, and the
    // statistics dialog is skipped.
    if (message != 0) {
        pelisk::ShowMessage(pelisk::StringResource(static_cast<std::uint32_t>(message)), pelisk::MessageIcon::Error);
        return;
    }
    CStatisticsDlg dialog(parent, texts);
    dialog.ShowModal();
}

void ShowLevels(wxWindow* parent, CNOAADoc& doc, const CNOAAView& view)
{
    CLevelsDlgModel model(LevelsStartOf(doc, &view));
    // Init fails when the region has no significant pixels; a plain message replaces the dialog.
    if (!model.Init()) {
        pelisk::ShowMessage(pelisk::StringResource(IDS_NO_SIGNIFICANT_PIXELS_IN_REGION), pelisk::MessageIcon::Plain);
        return;
    }
    CLevelsDlg dialog(parent, model,
                      [&doc](const CLevelsDlgModel::APPLY& result) { ApplyLevelsToDocument(doc, result); });
    dialog.ShowModal();
}

}  // namespace

bool RunAnalysisCommand(int id, wxWindow* parent, CNOAAApp& app, CNOAADoc& doc, CNOAAView& view)
{
    switch (id) {
    case ID_FILE_INFO: ShowInfo(parent, doc); return true;
    case ID_FILE_STATISTICS: ShowStatistics(parent, doc, view, false); return true;
    case ID_REGION_STATISTICS: ShowStatistics(parent, doc, view, true); return true;
    case ID_VIEW_LEVELS:
        // Without a valid image the command is still consumed: it returns true and shows nothing.
        if (!doc.IsImageValid()) return true;
        // With a finished selection the levels are the region's.
        doc.m_nRegionMode = view.HasSelRect() || view.HasClosedPolygon() ? RegionModeOfView(view, doc.m_nRegionMode)
                                                                         : int(REGION_WHOLE_FILE);
        ShowLevels(parent, doc, view);
        return true;
    case ID_REGION_HISTOGRAM:
        // Region Histogram always takes the region mode from the view, even when nothing is
        // selected.
        doc.m_nRegionMode = RegionModeOfView(view, doc.m_nRegionMode);
        ShowLevels(parent, doc, view);
        return true;
    case ID_VIEW_PALETTE: {
        CPaletteDlgModel model(app.m_Palette, app.m_Options);
        CPaletteDlg dialog(parent, model, app.m_Options, app.m_Palette, doc.IsImageValid(), app.GetDataFolder(),
                           [&doc](const CPaletteDlgModel::APPLY& result) { ApplyPaletteToDocument(doc, result); });
        dialog.ShowModal();
        return true;
    }
    case ID_VIEW_OPTIONS: {
        CViewOptionsDlgModel model(app.m_Options);
        CViewOptionsDlg dialog(parent, model, app.m_Options);
        // Cancel skips ApplyViewOptions. On OK it receives the rebuild flags the dialog collected.
        if (dialog.ShowModal() == wxID_OK) ApplyViewOptions(app, doc, &view, dialog.Changes());
        return true;
    }
    // Returning false lets the caller send the id to other handlers.
    default: return false;
    }
}
