/*
 * Builds the read-only information dialogs from the models' prepared texts. Each dialog is a flex
 * grid of rows: a label taken from the dialog's text table by control id, then a read-only edit
 * holding the value. The statistics dialog adds a third column of physical values when it is the
 * calibration variant. Both dialogs end with a single OK button that Escape also triggers, and
 * they are sized to fit and centred on the parent.
 */
#include "app/gui/InfoDlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/gui/DialogBinder.h"
#include "platform/Resources.h"

namespace {

// The edit's window name is its control id in decimal, so id 1005 gets the name "1005".
wxTextCtrl* ReadOnly(wxWindow* parent, std::uint32_t id, const std::string& text, int width)
{
    auto* edit =
        new wxTextCtrl(parent, static_cast<int>(id), Utf8(text), wxDefaultPosition, wxSize(width, -1), wxTE_READONLY);
    edit->SetName(wxString::Format("%u", id));
    return edit;
}

// The button's label is entry 1 of the dialog's texts. There is no Cancel button, so Escape is
// sent to OK.
void AddOk(wxDialog* dialog, wxSizer* sizer, std::uint32_t dialogId)
{
    auto* ok = new wxButton(dialog, wxID_OK, DialogText(dialogId, 1));
    ok->SetDefault();
    sizer->Add(ok, 0, wxALIGN_CENTER | wxALL, 8);
    dialog->SetEscapeId(wxID_OK);
}

}  // namespace

CFileInfoDlg::CFileInfoDlg(wxWindow* parent, const FILE_INFO_TEXTS& texts)
    : wxDialog(parent, wxID_ANY, DialogText(texts.dialogId, PELISK_DIALOG_CAPTION))
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Two columns: the labels, and the values in column 1, which takes any extra width.
    auto* grid = new wxFlexGridSizer(2, 4, 8);
    grid->AddGrowableCol(1);
    // Each field's control id serves both as the key of its label in the dialog table and as the
    // id of its edit.
    for (const auto& [control, text] : texts.fields) {
        grid->Add(new wxStaticText(this, wxID_ANY, DialogText(texts.dialogId, control)), 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(ReadOnly(this, control, text, 220), 1, wxEXPAND);
    }
    top->Add(grid, 1, wxEXPAND | wxALL, 10);
    AddOk(this, top, texts.dialogId);
    SetSizerAndFit(top);
    CentreOnParent();
}

CStatisticsDlg::CStatisticsDlg(wxWindow* parent, const STATISTICS_TEXTS& texts)
    : wxDialog(parent, wxID_ANY, Utf8(texts.caption))
{
    // Only the calibration statistics dialog has the physical column.
    const bool physical = texts.dialogId == IDD_CAL_STATISTICS;
    // Pointers to members, so that row i reads the same statistic from both the raw and the
    // physical column.
    const std::string STATISTICS_COLUMN::*rows[7] = {&STATISTICS_COLUMN::minimum,    &STATISTICS_COLUMN::average,
                                                     &STATISTICS_COLUMN::maximum,    &STATISTICS_COLUMN::range,
                                                     &STATISTICS_COLUMN::dispersion, &STATISTICS_COLUMN::mode,
                                                     &STATISTICS_COLUMN::deviation};
    auto* top = new wxBoxSizer(wxVERTICAL);
    // Three columns when physical (label, raw, physical); two otherwise.
    auto* grid = new wxFlexGridSizer(physical ? 3 : 2, 4, 8);
    for (int i = 0; i < 7; ++i) {
        const std::uint32_t raw = kRawStatisticsControls[i];
        grid->Add(new wxStaticText(this, wxID_ANY, DialogText(texts.dialogId, raw)), 0, wxALIGN_CENTER_VERTICAL);
        // Raw edits are 110 pixels wide; physical ones 150.
        grid->Add(ReadOnly(this, raw, texts.raw.*rows[i], 110), 1, wxEXPAND);
        if (physical)
            grid->Add(ReadOnly(this, kPhysicalStatisticsControls[i], texts.physical.*rows[i], 150), 1, wxEXPAND);
    }
    top->Add(grid, 1, wxEXPAND | wxALL, 10);
    AddOk(this, top, texts.dialogId);
    SetSizerAndFit(top);
    CentreOnParent();
}
