#pragma once
// The hidden functions dialog (342, Ctrl+H) over CHiddenFunctionsDlgModel.
#include <wx/dialog.h>

#include "app/HiddenFunctionsDlgModel.h"
#include "app/gui/DialogBinder.h"

class CReservedColorButton;
class wxButton;
class wxCheckBox;
class wxTextCtrl;

class CHiddenFunctionsDlg : public wxDialog {
public:
    static constexpr std::uint32_t IDD = 342;
    CHiddenFunctionsDlg(wxWindow* parent, CHiddenFunctionsDlgModel& model);

private:
    void OnSave();
    void OnSaveAs();
    void OnLoad();
    void OnOk();
    // A companion's name, file edit and browse button in the next cells of the grid.
    wxTextCtrl* FileRow(wxSizer* grid, wxWindow* parent, int labelId, int editId, const char* filter);
    bool Refused(const std::string& message, wxWindow* focus);

    CHiddenFunctionsDlgModel& m_model;
    CDialogBinder m_binder;
    wxTextCtrl* m_pLow = nullptr;
    wxTextCtrl* m_pSpeed = nullptr;
    wxTextCtrl* m_pAlbedo = nullptr;
    wxCheckBox* m_pReplace = nullptr;
    CReservedColorButton* m_pColor = nullptr;
};

class CNOAAApp;
class CNOAADoc;
void RunHiddenFunctionsDialog(wxWindow* parent, CNOAAApp& app, CNOAADoc& doc);
