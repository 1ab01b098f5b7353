/*
 * Gives the main frame a drop-down tool for region presets and the dialog that names a new one.
 * Load reads the preset list from a file in the data folder. Recompute fits the presets to the
 * open document. ShowMenu, IsEnabled and IsChecked each take a fresh snapshot of document and view
 * through MenuState and leave item states to the shared preset functions. Execute sends an id
 * either to ChoosePreset, which puts a preset's rectangle on the view, or to SaveCurrentRegion,
 * which names the selection, stores it and writes the file. The name last chosen is offered again
 * by the name dialog.
 */
#include "app/gui/RegionPresetsUi.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "app/MainFrameModel.h"
#include "app/NOAAApp.h"
#include "app/NOAADoc.h"
#include "app/NOAAView.h"
#include "app/gui/DialogBinder.h"
#include "app/gui/MainFrame.h"
#include "platform/Cp1251.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"
#include "satdata/DataFile.h"

namespace {

constexpr std::uint32_t IDD_ENTER_NAME = 340;
constexpr int IDC_ENTER_NAME_EDIT = 1136;
constexpr std::uint32_t IDC_ENTER_NAME_LABEL = 1137;

void Tell(const std::string& text) { pelisk::ShowMessage(text, pelisk::MessageIcon::Exclamation); }

// The name as cp1251 bytes; false when it holds a character the code page does not have.
bool ToCp1251(const wxString& text, std::string& out)
{
    // A null buffer, or an empty one for non-empty text, means the conversion failed outright.
    const wxCharBuffer bytes = text.mb_str(wxCSConv("CP1251"));
    if (!bytes.data() || (bytes.length() == 0 && !text.empty())) return false;
    out.assign(bytes.data(), bytes.length());
    // A lossy conversion can still succeed. Turning the bytes back into UTF-8 and comparing with
    // the typed text catches any character that was replaced on the way.
    return pelisk::Cp1251ToUtf8(out) == text.utf8_string();
}

}  // namespace

// The edit shows the stored cp1251 name as UTF-8. The dialog keeps a reference to `presets`, so
// that list must outlive it.
CEnterNameDlg::CEnterNameDlg(wxWindow* parent, const std::string& name, const std::vector<REGION_PRESET>& presets,
                             wxPoint topRight)
    : wxDialog(parent, wxID_ANY, DialogText(IDD_ENTER_NAME, 0)), m_name(name), m_presets(presets)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, DialogText(IDD_ENTER_NAME, IDC_ENTER_NAME_LABEL)), 0, wxALL, 8);
    m_pEdit =
        new wxTextCtrl(this, IDC_ENTER_NAME_EDIT, Utf8(pelisk::Cp1251ToUtf8(name)), wxDefaultPosition, wxSize(260, -1));
    top->Add(m_pEdit, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    wxButton* ok = AddOkCancelRow(this, top, IDD_ENTER_NAME);
    SetSizerAndFit(top);
    // OK stays disabled while the edit is empty, and OnOk checks for emptiness again.
    ok->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(!m_pEdit->GetValue().empty()); });
    ok->Bind(wxEVT_BUTTON, &CEnterNameDlg::OnOk, this);
    // `topRight` is the dialog's wanted top-right corner, so its width is taken off. For x 500 and
    // a dialog 280 wide, the left edge lands at 220.
    if (topRight != wxDefaultPosition) Move(topRight.x - GetSize().x, topRight.y);
}

// Checks run in order: empty, code page, control characters, duplicate. Any refusal returns
// without EndModal, so the dialog stays open for another try, and m_name changes only once every
// check has passed.
void CEnterNameDlg::OnOk(wxCommandEvent&)
{
    const wxString text = m_pEdit->GetValue();
    if (text.empty()) return;
    std::string name;
    // Names are stored in the station's code page: a character it lacks has no place in the file.
    if (!ToCp1251(text, name)) {
        Tell(pelisk::StringResource(202));
        return;
    }
    if (name.find_first_of("\t\r\n") != std::string::npos) {
        Tell(pelisk::StringResource(192));
        return;
    }
    // A name already in the list asks whether to replace it; any answer but Yes keeps the dialog
    // open.
    if (FindRegionPreset(m_presets, name) >= 0) {
        const std::string question = pelisk::FormatStringResource(183, {text.utf8_string()});
        if (pelisk::ShowMessage(question, pelisk::MessageIcon::QuestionYesNo) != pelisk::MessageAnswer::Yes) return;
    }
    m_name = name;
    EndModal(wxID_OK);
}

CRegionPresetsUi::CRegionPresetsUi(wxFrame& frame, CNOAAApp& app) : m_frame(frame), m_app(app) {}

void CRegionPresetsUi::Load() { LoadRegionPresets(m_app.DataFolderFile(kRegionPresetFileName), m_presets); }

void CRegionPresetsUi::AddTool(wxToolBar* bar)
{
    m_pBar = bar;
    const int id = WxIdOf(kMenuToolCommand);
    bar->AddTool(id, wxEmptyString, wxArtProvider::GetBitmap(wxART_NEW, wxART_TOOLBAR), wxNullBitmap, wxITEM_DROPDOWN,
                 Utf8(pelisk::StringResource(182)));
    // The button and its arrow both open the menu; the states are set as it is built.
    bar->Bind(
        wxEVT_TOOL_DROPDOWN, [this](wxCommandEvent&) { ShowMenu(); }, id);
    // A click on the tool itself does the same as its arrow, so the button never toggles.
    bar->Bind(
        wxEVT_TOOL, [this](wxCommandEvent&) { ShowMenu(); }, id);
}

// Does nothing unless the frame is a CMainFrame with a toolbar. The pointer position is saved both
// to place the menu and to place the name dialog later.
void CRegionPresetsUi::ShowMenu()
{
    auto* frame = dynamic_cast<CMainFrame*>(&m_frame);
    if (!frame || !m_pBar) return;
    CNOAADoc& doc = *frame->GetDocument();
    CNOAAView* view = frame->GetView();
    m_ptTool = wxGetMousePosition();
    wxMenu menu;
    for (const PRESET_MENU_ENTRY& e : BuildRegionPresetMenu(m_presets, MenuState(doc, view))) {
        if (e.item.kind == MENU_SEPARATOR) {
            menu.AppendSeparator();
            continue;
        }
        wxMenuItem* item = menu.AppendCheckItem(WxIdOf(e.item.id), Utf8(e.item.text));
        item->Enable(e.enabled);
        item->Check(e.checked);
    }
    // wxID_NONE means the menu was dismissed. Any other id goes back through the frame as an
    // ordinary command.
    const int chosen = m_frame.GetPopupMenuSelectionFromUser(menu, m_frame.ScreenToClient(m_ptTool));
    if (chosen != wxID_NONE) frame->ExecuteCommand(CommandOfWxId(chosen));
}

void CRegionPresetsUi::Recompute(CNOAADoc& doc)
{
    // Without a valid image and data file, the presets are fitted to a null coordinate system and
    // a 0 by 0 image, and the data kind falls to 0.
    const bool valid = doc.IsImageValid() && doc.m_pDataFile;
    m_nDataKind = valid ? DetectDataFileKind(doc.GetPathName().c_str()) : 0;
    RecomputeRegionPresets(m_presets, valid ? doc.m_pGeoCoord : nullptr, valid ? doc.m_pDataFile->m_nWidth : 0,
                           valid ? doc.m_pDataFile->m_nHeight : 0);
    // A name chosen in the previous file is no longer offered.
    m_strLastPreset.clear();
}

bool CRegionPresetsUi::Handles(int id) const
{
    // Preset ids run from ID_REGION_PRESET_FIRST up to, but not including, that id plus
    // kMaxRegionPresets.
    return id == ID_SAVE_REGION_PRESET ||
           (id >= ID_REGION_PRESET_FIRST && id < ID_REGION_PRESET_FIRST + static_cast<int>(kMaxRegionPresets));
}

PRESET_MENU_STATE CRegionPresetsUi::MenuState(CNOAADoc& doc, CNOAAView* view) const
{
    PRESET_MENU_STATE state;
    state.haveDocument = doc.m_pDataFile != nullptr;
    state.dataKind = m_nDataKind;
    state.haveView = view != nullptr;
    state.imageValid = doc.IsImageValid();
    state.haveSelection = view && view->HasSelRect();
    // The selection rectangle is filled only when there is a view; otherwise it keeps its default.
    if (view) state.selection = view->GetSelRect();
    return state;
}

bool CRegionPresetsUi::IsEnabled(int id, CNOAADoc& doc, CNOAAView* view)
{
    return RegionPresetMenuEntry(m_presets, MenuState(doc, view), id).enabled;
}

bool CRegionPresetsUi::IsChecked(int id, CNOAADoc& doc, CNOAAView* view)
{
    return RegionPresetMenuEntry(m_presets, MenuState(doc, view), id).checked;
}

bool CRegionPresetsUi::Execute(int id, CNOAADoc& doc, CNOAAView* view)
{
    // Enablement is checked again here, so a command reaching Execute by any path obeys the same
    // rules as the menu.
    if (!view || !IsEnabled(id, doc, view)) return false;
    if (id == ID_SAVE_REGION_PRESET)
        SaveCurrentRegion(doc, *view);
    else
        ChoosePreset(static_cast<std::size_t>(id - ID_REGION_PRESET_FIRST), doc, *view);
    return true;
}

// Invalid presets are ignored. If the view is not in rectangle mode, the frame's command switches
// it, and the preset is dropped when the mode still did not come on.
void CRegionPresetsUi::ChoosePreset(std::size_t index, CNOAADoc&, CNOAAView& view)
{
    const REGION_PRESET& p = m_presets[index];
    if (!p.valid) return;
    if (!view.m_bRectSelectMode) {
        auto* frame = dynamic_cast<CMainFrame*>(&m_frame);
        if (frame) frame->ExecuteCommand(ID_REGION_RECT_MODE);
        if (!view.m_bRectSelectMode) return;
    }
    // A warning is only shown; the clamped rectangle is applied anyway.
    const std::string warning = RegionPresetOutsideWarning(p);
    if (!warning.empty()) pelisk::ShowMessage(warning, pelisk::MessageIcon::Plain);
    view.SetSelRect(p.clamped.left, p.clamped.top, p.clamped.right, p.clamped.bottom);
    view.PresentSelRect();
    m_strLastPreset = p.name;
}

void CRegionPresetsUi::SaveCurrentRegion(CNOAADoc& doc, CNOAAView& view)
{
    // The toolkit does not tell where a tool lies; the pointer that pressed it is on it.
    const wxPoint corner = m_ptTool == wxDefaultPosition ? wxDefaultPosition : m_ptTool + wxPoint(16, 16);
    // The dialog starts with the last chosen preset's name, so that preset can be overwritten
    // easily.
    CEnterNameDlg dialog(&m_frame, m_strLastPreset, m_presets, corner);
    if (dialog.ShowModal() != wxID_OK) return;
    REGION_PRESET preset;
    // The preset is built from the view's selection and the document's coordinates. Failure leaves
    // the list unchanged.
    if (!MakeRegionPreset(dialog.NameBytes(), view.GetSelRect(), doc.m_pGeoCoord, preset)) {
        Tell(pelisk::StringResource(194));
        return;
    }
    switch (CheckPresetName(preset)) {
    case PresetNameCheck::Ok: break;
    case PresetNameCheck::LineTooLong: Tell(pelisk::StringResource(193)); return;
    default: Tell(pelisk::StringResource(192)); return;
    }
    // A negative result means the list is full; the message names the limit.
    if (StoreRegionPreset(m_presets, preset) < 0) {
        Tell(pelisk::FormatStringResource(191, {std::to_string(kMaxRegionPresets)}));
        return;
    }
    std::string error;
    // The file is written only after the list in memory took the preset; a failed write shows the
    // error text it returned.
    if (SaveRegionPresets(m_app.DataFolderFile(kRegionPresetFileName), m_presets, &error) != 0)
        pelisk::ShowMessage(pelisk::FormatStringResource(195, {error}), pelisk::MessageIcon::Error);
}
