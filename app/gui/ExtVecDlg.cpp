/*
 * Shows a switch, a file edit with a browse button and a reserved-colour button for each external
 * vector slot, plus the enable, force and unsignificant switches, all over a CExtVecDlgModel. The
 * binder carries the on/off flags and file names; the colour numbers are read from their buttons
 * at OK. Each UI update copies the switches into the model so that its enable rules decide which
 * controls respond. PressOk hands the options, sets and reserved colours to the model's Apply and
 * keeps the dialog open when Apply refuses.
 */
#include "app/gui/ExtVecDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <mutex>

#include "app/AppVectorSets.h"
#include "app/NOAAApp.h"
#include "app/gui/ReservedColorButton.h"
#include "platform/MessageSink.h"

CExtVecDlg::CExtVecDlg(wxWindow* parent, CExtVecDlgModel& model, COptionsTable& options,
                       std::array<VECTOR_SET, kExternalVectorSetCount>& sets)
    : wxDialog(parent, wxID_ANY, DialogText(IDD, 0)), m_model(model), m_options(options), m_sets(sets)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_pEnable = new wxCheckBox(this, 1140, DialogText(IDD, 1140));
    top->Add(m_pEnable, 0, wxALL, 6);
    m_pForce = new wxCheckBox(this, 1141, DialogText(IDD, 1141));
    auto* grid = new wxFlexGridSizer(3, 4, 4);
    grid->AddGrowableCol(1);
    for (int n = 0; n < kExternalVectorSetCount; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        // Control ids follow the slot: 1151+n for the switch, 1171+n for the file and 1191+n for
        // the colour; the switch shows the 1-based slot number.
        m_pOn[i] = new wxCheckBox(this, 1151 + n, wxString::Format("%d", n + 1));
        wxSizer* file = FileEditWithBrowse(this, 1171 + n, "Vector Data Files (*.vec)|*.vec|All Files (*.*)|*",
                                           DialogText(IDD, PELISK_DIALOG_CAPTION), m_pFile[i], &m_pBrowse[i]);
        m_pColor[i] = new CReservedColorButton(this, 1191 + n, kExtVecDefaultColor, model.slots[i].colorNum);
        grid->Add(m_pOn[i], 0, wxALIGN_CENTER_VERTICAL);
        grid->Add(file, 1, wxEXPAND);
        grid->Add(m_pColor[i], 0);
        m_binder.Check(m_pOn[i], model.slots[i].on);
        m_binder.Text(m_pFile[i], model.slots[i].file);
        // A slot whose set holds no file shows its number in red.
        bool loaded = false;
        {
            // The set's lock is held only while its loaded flag is read.
            std::lock_guard<std::recursive_mutex> lock(sets[i].lock.mutex);
            loaded = sets[i].loaded != 0;
        }
        m_pOn[i]->SetForegroundColour(loaded ? *wxBLACK : *wxRED);
    }
    top->Add(grid, 1, wxEXPAND | wxLEFT | wxRIGHT, 6);
    top->Add(m_pForce, 0, wxALL, 6);
    auto* unsignificant = new wxCheckBox(this, 1142, DialogText(IDD, 1142));
    top->Add(unsignificant, 0, wxALL, 6);
    wxButton* ok = AddOkCancelRow(this, top, IDD);
    SetSizerAndFit(top);
    // This handler is bound on the button itself and does not skip the click, so closing the
    // dialog is left to PressOk.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { PressOk(); });
    m_binder.Check(m_pEnable, model.enable);
    m_binder.Check(m_pForce, model.force);
    m_binder.Check(unsignificant, model.drawUnsignificant);
    // Runs after the last three bindings so that every control, not only the slots, shows the
    // model.
    m_binder.ToWindow();
    Bind(wxEVT_UPDATE_UI, &CExtVecDlg::OnUpdate, this);
}

void CExtVecDlg::OnUpdate(wxUpdateUIEvent&)
{
    // The enable rules look at the controls as they stand.
    m_model.enable = m_pEnable->GetValue();
    m_model.force = m_pForce->GetValue();
    m_pForce->Enable(m_model.SlotSwitchesEnabled());
    for (int n = 0; n < kExternalVectorSetCount; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        m_model.slots[i].on = m_pOn[i]->GetValue();
        m_pOn[i]->Enable(m_model.SlotSwitchesEnabled());
        m_pFile[i]->Enable(m_model.FileEnabled(n));
        m_pBrowse[i]->Enable(m_model.FileEnabled(n));
        m_pColor[i]->Enable(m_model.ColorEnabled(n));
    }
}

bool CExtVecDlg::PressOk()
{
    m_binder.FromWindow();
    // The colour buttons have no binding, so their numbers are copied here before Apply.
    for (std::size_t i = 0; i < m_pColor.size(); ++i) m_model.slots[i].colorNum = m_pColor[i]->GetNumber();
    const EXT_VEC_OK_RESULT result = m_model.Apply(m_options, m_sets, ReservedVecColors());
    if (!result.close) {
        pelisk::ShowMessage(result.message, pelisk::MessageIcon::Plain);
        if (result.focusSlot >= 0) m_pFile[static_cast<std::size_t>(result.focusSlot)]->SetFocus();
        return false;
    }
    // Outside a modal loop, as when a test calls PressOk directly, only the return code is set.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
    return true;
}

bool RunExtVecDialog(wxWindow* parent, CNOAAApp& app)
{
    // Without vector sets no dialog is shown and the result is false.
    if (!app.m_pVectorSets) return false;
    CExtVecDlgModel model(app.m_Options, app.m_pVectorSets->external);
    CExtVecDlg dialog(parent, model, app.m_Options, app.m_pVectorSets->external);
    return dialog.ShowModal() == wxID_OK;
}
