#pragma once
// The save-options dialog over its model: the controls bound to the model's values, the enable rules
// followed at once when a switch is clicked, OK storing nothing itself (the caller stores the model).
#include <wx/dialog.h>

#include "app/SaveOptionsDlgModel.h"
#include "app/gui/DialogBinder.h"

class CSaveOptionsDlg : public wxDialog {
public:
    CSaveOptionsDlg(wxWindow* parent, CSaveOptionsDlgModel& model);

private:
    void FollowSwitches();

    CSaveOptionsDlgModel& m_model;
    CDialogBinder m_binder;
};

// Shows the dialog on a group of the settings; OK stores them. True on OK, with nameFormatChanged set
// when the name format was changed.
bool EditSaveOptions(wxWindow* parent, COptionsTable& options, JOB_SETTINGS_GROUP group, bool* nameFormatChanged);
