#include "imageview/gui/ImageDocCommands.h"

#include <wx/filedlg.h>

#include <string>

#include "imageview/ImageDoc.h"
#include "platform/FileDialogText.h"

bool RunImageOpenCommand(wxWindow* parent, CImageDoc& doc)
{
    // The filter is kept in the classic "text|pattern|...||" form; the dialog takes it without the end mark
    // and counts filters from 0 where the document counts from 1.
    std::string filter = CImageDoc::kOpenFilter;
    while (!filter.empty() && filter.back() == '|') filter.pop_back();
    wxFileDialog dialog(parent, wxFileSelectorPromptStr, wxEmptyString, wxEmptyString,
                        wxString::FromUTF8(pelisk::CaseInsensitiveFilter(filter)), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    dialog.SetFilterIndex(CImageDoc::s_nOpenFilterIndex - 1);
    if (dialog.ShowModal() != wxID_OK) return false;
    doc.OnFileOpenChosen(dialog.GetPath().utf8_str().data(), dialog.GetFilterIndex() + 1);
    return true;
}
