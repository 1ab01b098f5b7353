#pragma once
// The external vector dialog (341): ten slots of file, on/off and forced colour over CExtVecDlgModel.
#include <wx/dialog.h>

#include <array>

#include "app/ExtVecDlgModel.h"
#include "app/gui/DialogBinder.h"

class CReservedColorButton;
class wxCheckBox;
class wxTextCtrl;
class wxButton;

class CExtVecDlg : public wxDialog {
public:
    static constexpr std::uint32_t IDD = 341;
    CExtVecDlg(wxWindow* parent, CExtVecDlgModel& model, COptionsTable& options,
               std::array<VECTOR_SET, kExternalVectorSetCount>& sets);

    // For the smoke tests: the file edit of a slot (0-based).
    wxTextCtrl* FileEdit(int slot) const { return m_pFile[static_cast<std::size_t>(slot)]; }
    // Runs OK as the button does; true when the dialog closed.
    bool PressOk();

private:
    void OnUpdate(wxUpdateUIEvent& event);

    CExtVecDlgModel& m_model;
    COptionsTable& m_options;
    std::array<VECTOR_SET, kExternalVectorSetCount>& m_sets;
    CDialogBinder m_binder;
    wxCheckBox* m_pEnable = nullptr;
    wxCheckBox* m_pForce = nullptr;
    std::array<wxCheckBox*, kExternalVectorSetCount> m_pOn{};
    std::array<wxTextCtrl*, kExternalVectorSetCount> m_pFile{};
    std::array<wxButton*, kExternalVectorSetCount> m_pBrowse{};
    std::array<CReservedColorButton*, kExternalVectorSetCount> m_pColor{};
};

class CNOAAApp;
// The dialog over the application's sets and settings; true after OK.
bool RunExtVecDialog(wxWindow* parent, CNOAAApp& app);
