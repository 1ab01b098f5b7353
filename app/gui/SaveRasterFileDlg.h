#pragma once
// The interface side of Save As Image and Save As ASC: the toolkit's save dialog with the image formats and
// an Options... button (the toolkit's file-dialog customisation) that edits the Save* settings and, when the
// name format changes, proposes the new name at once. The extension rule is applied after the dialog
// closes (the toolkit gives no say over the typed name while it is open), and a name it changes is asked
// about again by the save itself.
#include <functional>
#include <string>

#include "app/SaveAsCommands.h"

class wxWindow;
class COptionsTable;

class CSaveAsDialogs : public ISaveAsHost {
public:
    // nameOf(format) is the data file's output name in that name format.
    CSaveAsDialogs(wxWindow* parent, COptionsTable& options, std::function<std::string(int nameFormat)> nameOf);

    bool AskImagePath(const std::string& folder, const std::string& name, int& filterIndex, std::string& path) override;
    bool AskAscPath(const std::string& folder, const std::string& name, int& filterIndex, std::string& path) override;
    bool AskReplace(const std::string& path) override;
    void ShowStatusText(const std::string& text) override;

private:
    wxWindow* m_pParent;
    COptionsTable& m_Options;
    std::function<std::string(int)> m_nameOf;
};
