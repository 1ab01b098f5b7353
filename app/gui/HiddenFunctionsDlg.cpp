/*
 * Builds the hidden-functions dialog over a CHiddenFunctionsDlgModel in four groups: histogram
 * limits with save buttons, the wind speed and cloud albedo files with a load button and force
 * switches, distance copying, and vector object options. Each button handler first runs
 * FromWindow, so the model sees the controls as they stand, and then calls the model, which
 * returns any refusal as a message. Refused shows that message and moves the focus, usually to the
 * low edit. The save and load buttons respond only while the model has a data file, and OK closes
 * the dialog only after the model applies.
 */
#include "app/gui/HiddenFunctionsDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/HistogramFile.h"
#include "app/NOAAApp.h"
#include "app/gui/ReservedColorButton.h"
#include "platform/MessageSink.h"

CHiddenFunctionsDlg::CHiddenFunctionsDlg(wxWindow* parent, CHiddenFunctionsDlgModel& model)
    : wxDialog(parent, wxID_ANY, DialogText(IDD, 0)), m_model(model)
{
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* hist = new wxStaticBoxSizer(wxVERTICAL, this, DialogText(IDD, 1090));
    auto* grid = new wxFlexGridSizer(4, 4, 4);
    // Adds a label and a 100-pixel edit to the four-column grid; an edit given no field is shown
    // but never bound.
    auto number = [&](std::uint32_t label, int id, std::string* field) {
        grid->Add(new wxStaticText(hist->GetStaticBox(), wxID_ANY, DialogText(IDD, label)), 0, wxALIGN_CENTER_VERTICAL);
        auto* edit = new wxTextCtrl(hist->GetStaticBox(), id, wxEmptyString, wxDefaultPosition, wxSize(100, -1));
        grid->Add(edit);
        if (field) m_binder.Text(edit, *field);
        return edit;
    };
    // The low edit is kept as the focus target for refused histogram and apply messages.
    m_pLow = number(1091, 1084, &model.lowText);
    number(1092, 1085, &model.highText);
    number(1093, 1086, nullptr);  // width and height are not used
    number(1094, 1087, nullptr);
    hist->Add(grid, 0, wxALL, 4);
    auto* histButtons = new wxBoxSizer(wxHORIZONTAL);
    auto* save = new wxButton(hist->GetStaticBox(), 1201, DialogText(IDD, 1201));
    auto* saveAs = new wxButton(hist->GetStaticBox(), 1202, DialogText(IDD, 1202));
    histButtons->Add(save, 0, wxALL, 2);
    histButtons->Add(saveAs, 0, wxALL, 2);
    hist->Add(histButtons);
    top->Add(hist, 0, wxEXPAND | wxALL, 6);

    auto* wind = new wxStaticBoxSizer(wxVERTICAL, this, DialogText(IDD, 1095));
    // The check box's text comes from the dialog table under its own control id.
    auto check = [&](wxSizer* sizer, wxWindow* parentWindow, int id, std::int32_t& field, int flags = wxALL) {
        auto* box = new wxCheckBox(parentWindow, id, DialogText(IDD, std::uint32_t(id)));
        sizer->Add(box, 0, flags, 2);
        m_binder.Check(box, field);
        return box;
    };
    // Each companion on one row: its name, its file and its own "Try Automatically".
    auto* files = new wxFlexGridSizer(3, 2, 4);
    files->AddGrowableCol(1);
    m_pSpeed = FileRow(files, wind->GetStaticBox(), 1096, 1204, "Wind Speed vr882 pro (*.pro)|*.pro|All Files (*.*)|*");
    m_binder.Text(m_pSpeed, model.speedFile);
    check(files, wind->GetStaticBox(), 1207, model.trySpeed, wxALIGN_CENTER_VERTICAL);
    m_pAlbedo =
        FileRow(files, wind->GetStaticBox(), 1097, 1205, "Cloud Albedo vr882 pro (*.pro)|*.pro|All Files (*.*)|*");
    m_binder.Text(m_pAlbedo, model.albedoFile);
    check(files, wind->GetStaticBox(), 1208, model.tryAlbedo, wxALIGN_CENTER_VERTICAL);
    wind->Add(files, 0, wxEXPAND | wxALL, 2);
    auto* load = new wxButton(wind->GetStaticBox(), 1206, DialogText(IDD, 1206));
    wind->Add(load, 0, wxALL, 2);
    check(wind, wind->GetStaticBox(), 1210, model.forceCh4);
    check(wind, wind->GetStaticBox(), 1211, model.forceAirs);
    top->Add(wind, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

    auto* distance = new wxStaticBoxSizer(wxVERTICAL, this, DialogText(IDD, 1098));
    check(distance, distance->GetStaticBox(), 1213, model.copyDistance);
    top->Add(distance, 0, wxEXPAND | wxALL, 6);
    auto* vec = new wxStaticBoxSizer(wxVERTICAL, this, DialogText(IDD, 1099));
    check(vec, vec->GetStaticBox(), 1214, model.copyVecObject);
    check(vec, vec->GetStaticBox(), 1215, model.showInfo);
    auto* replaceRow = new wxBoxSizer(wxHORIZONTAL);
    m_pReplace = check(replaceRow, vec->GetStaticBox(), 1216, model.replaceColor);
    // The colour number is read back from the button in OnOk, not through the binder.
    m_pColor = new CReservedColorButton(vec->GetStaticBox(), 1212, 11, model.colorNum);
    replaceRow->Add(m_pColor, 0, wxLEFT, 6);
    vec->Add(replaceRow);
    top->Add(vec, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

    wxButton* ok = AddOkCancelRow(this, top, IDD);
    SetSizerAndFit(top);
    m_binder.ToWindow();

    save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSave(); });
    saveAs->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSaveAs(); });
    load->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnLoad(); });
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
    for (wxButton* b : {save, saveAs, load})
        b->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_model.HaveDataFile()); });
    // The colour button follows the replace check box as it stands on screen, not the model's
    // field.
    m_pColor->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(m_pReplace->GetValue()); });
}

wxTextCtrl* CHiddenFunctionsDlg::FileRow(wxSizer* grid, wxWindow* parent, int labelId, int editId, const char* filter)
{
    grid->Add(new wxStaticText(parent, wxID_ANY, DialogText(IDD, std::uint32_t(labelId))), 0, wxALIGN_CENTER_VERTICAL);
    wxTextCtrl* edit = nullptr;
    grid->Add(FileEditWithBrowse(parent, editId, filter, FileDialogTitle(IDD, std::uint32_t(labelId)), edit), 1,
              wxEXPAND);
    return edit;
}

bool CHiddenFunctionsDlg::Refused(const std::string& message, wxWindow* focus)
{
    // An empty message means the model accepted; true tells the caller that a refusal was shown.
    if (message.empty()) return false;
    pelisk::ShowMessage(message, pelisk::MessageIcon::Exclamation);
    if (focus) focus->SetFocus();
    return true;
}

void CHiddenFunctionsDlg::OnSave()
{
    m_binder.FromWindow();
    std::string message;
    // The save's own result is not checked; only a non-empty message reports a failure.
    m_model.SaveHistogram(m_model.DefaultHistogramPath(), message);
    Refused(message, m_pLow);
}

void CHiddenFunctionsDlg::OnSaveAs()
{
    m_binder.FromWindow();
    std::string message;
    // TakeOver must succeed before any file dialog opens; if it refuses, its message is shown.
    if (!m_model.TakeOver(message)) {
        Refused(message, m_pLow);
        return;
    }
    // The dialog starts in the folder of the default histogram path, cut at its last '/', offers
    // the default name, and asks before replacing an existing file.
    wxFileDialog dialog(this, FileDialogTitle(IDD, 1202), Utf8(m_model.DefaultHistogramPath()).BeforeLast('/'),
                        Utf8(m_model.DefaultHistogramName()), "Histogram Files (*.hst)|*.hst",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    m_model.SaveHistogram(dialog.GetPath().utf8_string(), message);
    // After a file dialog there is no edit to return to, so a failure moves no focus.
    Refused(message, nullptr);
}

void CHiddenFunctionsDlg::OnLoad()
{
    // The two file names only; the other values are taken over when a file was loaded.
    m_binder.FromWindow();
    m_model.LoadCompanions();
}

void CHiddenFunctionsDlg::OnOk()
{
    m_binder.FromWindow();
    // Read after FromWindow, because the colour button has no binding.
    m_model.colorNum = m_pColor->GetNumber();
    std::string message;
    if (!m_model.Apply(message)) {
        Refused(message, m_pLow);
        return;
    }
    // EndModal relies on the modal loop that RunHiddenFunctionsDialog starts.
    EndModal(wxID_OK);
}

void RunHiddenFunctionsDialog(wxWindow* parent, CNOAAApp& app, CNOAADoc& doc)
{
    CHiddenFunctionsDlgModel model(app.m_Options, doc);
    CHiddenFunctionsDlg dialog(parent, model);
    // The dialog's result is not returned to the caller.
    dialog.ShowModal();
}
