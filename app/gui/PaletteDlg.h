#pragma once
// The palette dialog: the built-in tables in two choices, the working palette as 256 one-pixel columns,
// the index bounds, the opening levels, units and scale; Load and Save of *.pal files; Apply hands the
// model's result to `apply` (the settings and the current palette are already stored by then).
#include <wx/dialog.h>

#include <functional>

#include "app/PaletteDlgModel.h"
#include "app/gui/DialogBinder.h"

class COptionsTable;
class wxButton;
class wxChoice;
class wxStaticBoxSizer;
class wxStaticText;

class CPaletteDlg : public wxDialog {
public:
    using ApplyFn = std::function<void(const CPaletteDlgModel::APPLY&)>;
    // `documentOpen`: Apply is enabled only while a document shows an image. `dataFolder` stands in for
    // an empty PaletteFolder.
    CPaletteDlg(wxWindow* parent, CPaletteDlgModel& model, COptionsTable& settings, COLOR_PALETTE& current,
                bool documentOpen, std::string dataFolder, ApplyFn apply);

    // The picture's columns, drawn from the working palette.
    wxWindow* Picture() const { return m_pPicture; }
    // Apply as the button runs it; false when a number was refused.
    bool Apply();
    // Load and Save with the file already chosen (the buttons ask for it first).
    void LoadFrom(const std::string& path);
    void SaveTo(const std::string& typed);

private:
    void ShowModel();
    void OnLoad();
    void OnSave();
    // A path from the file dialog of `style`, empty when cancelled.
    std::string AskPath(long style);

    CPaletteDlgModel& m_model;
    COptionsTable& m_settings;
    COLOR_PALETTE& m_current;
    bool m_bDocumentOpen;
    std::string m_strDataFolder;
    ApplyFn m_apply;
    CDialogBinder m_binder;
    wxChoice* m_pIdl = nullptr;
    wxChoice* m_pOwn = nullptr;
    wxWindow* m_pPicture = nullptr;
    wxStaticBoxSizer* m_pTitleBox = nullptr;
    wxStaticText* m_pRange = nullptr;
};
