#pragma once
// The view options dialog: check boxes, the grid-step and coast-resolution choices, the position format and
// sixteen reserved-colour buttons over CViewOptionsDlgModel. The enable rules run at idle through the
// model; OK writes the settings and leaves the rebuilds the caller owes in Changes().
#include <wx/dialog.h>

#include <array>

#include "app/ViewOptionsDlgModel.h"
#include "app/gui/DialogBinder.h"

class COptionsTable;
class CReservedColorButton;
class wxCheckBox;

class CViewOptionsDlg : public wxDialog {
public:
    CViewOptionsDlg(wxWindow* parent, CViewOptionsDlgModel& model, COptionsTable& settings);

    const CViewOptionsDlgModel::CHANGES& Changes() const { return m_changes; }
    CReservedColorButton* ColorButton(std::size_t index) const { return m_buttons[index]; }

private:
    CViewOptionsDlgModel& m_model;
    COptionsTable& m_settings;
    CDialogBinder m_binder;
    CViewOptionsDlgModel::CHANGES m_changes;
    wxCheckBox* m_pCities = nullptr;
    std::array<CReservedColorButton*, 16> m_buttons{};
};
