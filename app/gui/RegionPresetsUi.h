#pragma once
// The region presets of the main frame: the list read from "RectReg.txt" at start, the drop-down tool
// next to the rectangle tool (a GTK drop-down cannot also be a toggle, so it is a tool of its own whose
// menu gets its items' states just before it is shown), the preset commands and the name dialog.
#include <wx/dialog.h>

#include <string>
#include <vector>

#include "app/MainFrameModel.h"
#include "app/RegionPresets.h"

class CNOAAApp;
class CNOAADoc;
class CNOAAView;
class wxFrame;
class wxTextCtrl;
class wxToolBar;
class wxUpdateUIEvent;

// The name dialog: OK only with a name; an existing name asks whether to replace it.
class CEnterNameDlg : public wxDialog {
public:
    CEnterNameDlg(wxWindow* parent, const std::string& name, const std::vector<REGION_PRESET>& presets,
                  wxPoint topRight);
    std::string NameBytes() const { return m_name; }  // cp1251 bytes

private:
    void OnOk(wxCommandEvent& event);
    wxTextCtrl* m_pEdit;
    std::string m_name;
    const std::vector<REGION_PRESET>& m_presets;
};

class CRegionPresetsUi {
public:
    // The tool's own id, next to the rectangle tool.
    static constexpr int kMenuToolCommand = 32955;

    CRegionPresetsUi(wxFrame& frame, CNOAAApp& app);

    void Load();
    // Adds the drop-down tool; called right after the rectangle tool is added.
    void AddTool(wxToolBar* bar);
    // Projects the presets into the file now open.
    void Recompute(CNOAADoc& doc);

    bool Handles(int id) const;
    // The commands 32853 and 32854 + i; false when not enabled.
    bool Execute(int id, CNOAADoc& doc, CNOAAView* view);
    bool IsEnabled(int id, CNOAADoc& doc, CNOAAView* view);
    bool IsChecked(int id, CNOAADoc& doc, CNOAAView* view);

    const std::vector<REGION_PRESET>& Presets() const { return m_presets; }

private:
    void ShowMenu();
    void SaveCurrentRegion(CNOAADoc& doc, CNOAAView& view);
    void ChoosePreset(std::size_t index, CNOAADoc& doc, CNOAAView& view);
    PRESET_MENU_STATE MenuState(CNOAADoc& doc, CNOAAView* view) const;

    wxFrame& m_frame;
    CNOAAApp& m_app;
    wxToolBar* m_pBar = nullptr;
    std::vector<REGION_PRESET> m_presets = DefaultRegionPresets();
    std::string m_strLastPreset;
    int m_nDataKind = 0;
    // Where the drop-down tool was pressed: the name dialog opens below it.
    wxPoint m_ptTool = wxDefaultPosition;
};
