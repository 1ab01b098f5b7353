#pragma once
// The read-only dialogs of the file information and statistics commands: label and text rows from the
// models' texts, captions and labels from the dialog table.
#include <wx/dialog.h>

#include "app/InfoDlgModel.h"
#include "app/StatisticsDlgModel.h"

class CFileInfoDlg : public wxDialog {
public:
    CFileInfoDlg(wxWindow* parent, const FILE_INFO_TEXTS& texts);
};

class CStatisticsDlg : public wxDialog {
public:
    CStatisticsDlg(wxWindow* parent, const STATISTICS_TEXTS& texts);
};
