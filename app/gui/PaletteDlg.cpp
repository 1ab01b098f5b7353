/*
 * Edits a palette model through a dialog with two colour-table choices, a picture of the working
 * palette, edit fields for the index bounds and the default levels, and Load, Save, OK, Cancel and
 * Apply buttons. A binder moves field values between the controls and the model. Each action first
 * pulls the typed values into the model with FromWindow, then calls the model, then redraws
 * everything from the model with ShowModel. Load and Save record the chosen folder in the settings
 * only when they succeed. OK closes the dialog only after Apply succeeds.
 */
#include "app/gui/PaletteDlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/LevelsDlgModel.h"
#include "app/Options.h"
#include "platform/MessageSink.h"
#include "platform/Resources.h"

namespace {

// The open dialog passes this filter through NoCaseWildcard, while the save dialog uses it as is.
constexpr char kPaletteWildcard[] = "Palette Files (*.pal)|*.pal";
constexpr int kPictureHeight = 32;

// The working palette as 256 one-pixel columns: the data colours, then the 16 reserved ones.
class CPalettePicture : public wxWindow {
public:
    // The picture holds a reference to the model, so the model must outlive the dialog. It reads
    // Working() at every paint, which is how ShowModel's Refresh shows a newly chosen table.
    CPalettePicture(wxWindow* parent, const CPaletteDlgModel& model)
        : wxWindow(parent, IDC_PALETTE_PICTURE, wxDefaultPosition, wxSize(PALETTE_SIZE, kPictureHeight)), m_model(model)
    {
        // wxAutoBufferedPaintDC needs the paint background style. The minimum client size keeps
        // the sizer from shrinking the picture below one column per palette entry.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        SetMinClientSize(wxSize(PALETTE_SIZE, kPictureHeight));
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
            wxAutoBufferedPaintDC dc(this);
            const COLOR_PALETTE& p = m_model.Working();
            const int bottom = GetClientSize().y;
            // Entry i is drawn as a full-height line at x = i, so the picture is exactly
            // PALETTE_SIZE pixels wide with one column per colour.
            for (int i = 0; i < PALETTE_SIZE; ++i) {
                dc.SetPen(wxPen(wxColour(p.red[i], p.green[i], p.blue[i]), 1));
                dc.DrawLine(i, 0, i, bottom);
            }
        });
    }

private:
    const CPaletteDlgModel& m_model;
};

// Takes the label text from the IDD_PALETTE dialog resources by its control id, so labels follow
// the interface language.
wxStaticText* Label(wxWindow* parent, std::uint32_t control)
{
    return new wxStaticText(parent, wxID_ANY, DialogText(IDD_PALETTE, control));
}

}  // namespace

CPaletteDlg::CPaletteDlg(wxWindow* parent, CPaletteDlgModel& model, COptionsTable& settings, COLOR_PALETTE& current,
                         bool documentOpen, std::string dataFolder, ApplyFn apply)
    : wxDialog(parent, wxID_ANY, DialogText(IDD_PALETTE, PELISK_DIALOG_CAPTION)),
      m_model(model),
      m_settings(settings),
      m_current(current),
      m_bDocumentOpen(documentOpen),
      m_strDataFolder(std::move(dataFolder)),
      m_apply(std::move(apply))
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    // The palette: the two table choices, the picture, the valid range and the index bounds.
    m_pTitleBox = new wxStaticBoxSizer(wxVERTICAL, this, Utf8(model.Title()));
    wxWindow* box = m_pTitleBox->GetStaticBox();
    // Two columns with a 4-pixel vertical gap and an 8-pixel horizontal gap, so each row pairs a
    // label with its choice.
    auto* tables = new wxFlexGridSizer(2, 4, 8);
    m_pIdl = new wxChoice(box, IDC_PALETTE_IDL_COMBO);
    // Entries are appended in table order, so a choice index can be passed to SelectIdl or
    // SelectOwn as it stands.
    for (const IDL_COLOR_TABLE& t : IdlColorTables) m_pIdl->Append(Utf8(t.name));
    m_pOwn = new wxChoice(box, IDC_PALETTE_OWN_COMBO);
    for (const OWN_COLOR_TABLE& t : OwnColorTables) m_pOwn->Append(Utf8(t.name));
    tables->Add(Label(box, 2020), 0, wxALIGN_CENTER_VERTICAL);
    tables->Add(m_pIdl, 1, wxEXPAND);
    tables->Add(Label(box, 2021), 0, wxALIGN_CENTER_VERTICAL);
    tables->Add(m_pOwn, 1, wxEXPAND);
    m_pTitleBox->Add(tables, 0, wxEXPAND | wxALL, 4);
    m_pPicture = new CPalettePicture(box, model);
    m_pTitleBox->Add(m_pPicture, 0, wxALL, 4);
    auto* bounds = new wxBoxSizer(wxHORIZONTAL);
    m_pRange = new wxStaticText(box, IDC_PALETTE_RANGE, Utf8(model.RangeText()));
    auto* lowBound = new wxTextCtrl(box, IDC_PALETTE_LOW_BOUND, wxString(), wxDefaultPosition, wxSize(60, -1));
    auto* highBound = new wxTextCtrl(box, IDC_PALETTE_HIGH_BOUND, wxString(), wxDefaultPosition, wxSize(60, -1));
    bounds->Add(Label(box, 2022), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    bounds->Add(m_pRange, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    bounds->Add(Label(box, 2023), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    bounds->Add(lowBound, 0, wxRIGHT, 8);
    bounds->Add(Label(box, 2024), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    bounds->Add(highBound);
    m_pTitleBox->Add(bounds, 0, wxALL, 4);
    top->Add(m_pTitleBox, 0, wxEXPAND | wxALL, 8);

    // The levels every later file opens with.
    auto* levels = new wxStaticBoxSizer(wxHORIZONTAL, this, DialogText(IDD_PALETTE, 2027));
    wxWindow* levelBox = levels->GetStaticBox();
    auto* edits = new wxFlexGridSizer(2, 4, 8);
    auto* lowLevel = new wxTextCtrl(levelBox, IDC_PALETTE_LOW_LEVEL, wxString(), wxDefaultPosition, wxSize(90, -1));
    auto* highLevel = new wxTextCtrl(levelBox, IDC_PALETTE_HIGH_LEVEL, wxString(), wxDefaultPosition, wxSize(90, -1));
    auto* units = new wxChoice(levelBox, IDC_PALETTE_UNITS);
    for (std::uint32_t id : {IDC_LEVELS_GEO, IDC_LEVELS_RAW, IDC_LEVELS_QUANTILE})
        units->Append(DialogText(IDD_LEVELS, id));
    edits->Add(Label(levelBox, 2023), 0, wxALIGN_CENTER_VERTICAL);
    edits->Add(lowLevel);
    edits->Add(Label(levelBox, 2024), 0, wxALIGN_CENTER_VERTICAL);
    edits->Add(highLevel);
    edits->Add(Label(levelBox, 2025), 0, wxALIGN_CENTER_VERTICAL);
    edits->Add(units);
    levels->Add(edits, 0, wxALL, 4);
    auto* scale = new wxStaticBoxSizer(wxVERTICAL, levelBox, DialogText(IDD_PALETTE, 2026));
    auto* linear =
        new wxRadioButton(scale->GetStaticBox(), IDC_PALETTE_LINEAR, DialogText(IDD_PALETTE, IDC_PALETTE_LINEAR),
                          wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    auto* log = new wxRadioButton(scale->GetStaticBox(), IDC_PALETTE_LOG, DialogText(IDD_PALETTE, IDC_PALETTE_LOG));
    scale->Add(linear, 0, wxALL, 2);
    scale->Add(log, 0, wxALL, 2);
    // A group as narrow as its two short buttons would cut its own label.
    KeepBoxLabelWhole(scale);
    levels->Add(scale, 0, wxALL, 4);
    top->Add(levels, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* load = new wxButton(this, IDC_PALETTE_LOAD, DialogText(IDD_PALETTE, IDC_PALETTE_LOAD));
    auto* save = new wxButton(this, IDC_PALETTE_SAVE, DialogText(IDD_PALETTE, IDC_PALETTE_SAVE));
    auto* ok = new wxButton(this, wxID_OK, DialogText(IDD_PALETTE, 1));
    auto* cancel = new wxButton(this, wxID_CANCEL, DialogText(IDD_PALETTE, 2));
    auto* applyButton = new wxButton(this, IDC_PALETTE_APPLY, DialogText(IDD_PALETTE, IDC_PALETTE_APPLY));
    ok->SetDefault();
    // Apply can be pressed only with a document open. OK still runs Apply, and the model is told
    // whether a document is open.
    applyButton->Enable(m_bDocumentOpen);
    for (wxButton* b : {load, save}) buttons->Add(b, 0, wxALL, 4);
    buttons->AddStretchSpacer();
    for (wxButton* b : {ok, cancel, applyButton}) buttons->Add(b, 0, wxALL, 4);
    top->Add(buttons, 0, wxEXPAND | wxALL, 6);

    // These calls only link controls to model fields. Values move only when ToWindow or FromWindow
    // is called.
    m_binder.Text(lowBound, model.lowBound);
    m_binder.Text(highBound, model.highBound);
    m_binder.Text(lowLevel, model.lowLevel);
    m_binder.Text(highLevel, model.highLevel);
    m_binder.Choice(units, model.units);
    m_binder.Radio({linear, log}, model.eqType);

    // FromWindow runs before the selection so that bounds or levels the user has typed survive.
    // Without it, ShowModel's ToWindow would overwrite them with the model's older values.
    m_pIdl->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        m_binder.FromWindow();
        m_model.SelectIdl(e.GetSelection());
        ShowModel();
    });
    m_pOwn->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        m_binder.FromWindow();
        m_model.SelectOwn(e.GetSelection());
        ShowModel();
    });
    load->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoad(); });
    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); });
    applyButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Apply(); });
    // When Apply refuses, the dialog stays open with the offending field marked.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (Apply()) EndModal(wxID_OK);
    });

    // The layout is fitted first, and ShowModel then fills the controls from the model.
    SetSizerAndFit(top);
    ShowModel();
    CentreOnParent();
}

// Pushes the whole model into the controls: bound fields, both choice selections, the box title
// and the range text. The picture is refreshed without erasing, since its paint covers every
// column.
void CPaletteDlg::ShowModel()
{
    m_binder.ToWindow();
    m_pIdl->SetSelection(m_model.IdlSelection());
    m_pOwn->SetSelection(m_model.OwnSelection());
    m_pTitleBox->GetStaticBox()->SetLabel(Utf8(m_model.Title()));
    m_pRange->SetLabel(Utf8(m_model.RangeText()));
    m_pPicture->Refresh(false);
}

// Returns an empty string on cancel, and both callers treat that as doing nothing. The style flags
// decide the caption and the filter.
std::string CPaletteDlg::AskPath(long style)
{
    // An empty palette folder starts at the data folder.
    if (m_settings.PaletteFolder.empty()) m_settings.PaletteFolder = m_strDataFolder;
    const bool save = (style & wxFD_SAVE) != 0;
    wxFileDialog dialog(this, FileDialogTitle(IDD_PALETTE, save ? IDC_PALETTE_SAVE : IDC_PALETTE_LOAD),
                        Utf8(m_settings.PaletteFolder), wxString(),
                        save ? Utf8(kPaletteWildcard) : NoCaseWildcard(kPaletteWildcard), style);
    return dialog.ShowModal() == wxID_OK ? dialog.GetPath().utf8_string() : std::string();
}

void CPaletteDlg::OnLoad()
{
    const std::string path = AskPath(wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (!path.empty()) LoadFrom(path);
}

// Load returns 0 on success or a string resource id to show. On failure the folder and the
// controls are left unchanged.
void CPaletteDlg::LoadFrom(const std::string& path)
{
    m_binder.FromWindow();
    std::string folder;
    const int message = m_model.Load(path, &folder);
    if (message != 0) {
        pelisk::ShowMessage(pelisk::StringResource(static_cast<std::uint32_t>(message)), pelisk::MessageIcon::Plain);
        return;
    }
    m_settings.PaletteFolder = folder;
    ShowModel();
}

void CPaletteDlg::OnSave()
{
    const std::string path = AskPath(wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!path.empty()) SaveTo(path);
}

// The model may ask yes/no questions through the callback, and the default answer is No. The
// folder is stored only when something was written. A message is shown whenever the model gives
// one, even after a write. ShowModel runs in every case because the model may have changed its
// title or selections.
void CPaletteDlg::SaveTo(const std::string& typed)
{
    m_binder.FromWindow();
    const CPaletteDlgModel::SAVE_RESULT result = m_model.SaveAs(typed, [](const std::string& question) {
        return pelisk::ShowMessage(question, pelisk::MessageIcon::QuestionYesNo, pelisk::MessageAnswer::No) ==
               pelisk::MessageAnswer::Yes;
    });
    if (result.written) m_settings.PaletteFolder = result.folder;
    if (!result.message.empty()) pelisk::ShowMessage(result.message, pelisk::MessageIcon::Error);
    ShowModel();
}

// Returns false and marks the refused control, found by its id in result.control, when the model
// rejects a value.
bool CPaletteDlg::Apply()
{
    m_binder.FromWindow();
    const CPaletteDlgModel::APPLY result = m_model.Apply(m_settings, m_current, m_bDocumentOpen);
    if (!result.ok) {
        ShowRefusedNumber(this, FindWindow(int(result.control)), result.message);
        return false;
    }
    // Refreshes the fields so they show any values the model has adjusted. The callback then
    // receives the same result, and is called only when it is set.
    m_binder.ToWindow();
    if (m_apply) m_apply(result);
    return true;
}
