#include "app/gui/DialogBinder.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "platform/Resources.h"

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

wxString NoCaseWildcard(const std::string& wildcard)
{
    // The descriptions and the patterns alternate between the bars; only the patterns change.
    std::string out;
    bool pattern = false;
    for (char c : wildcard) {
        if (c == '|') {
            pattern = !pattern;
            out += c;
        } else if (pattern && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            const char lower = static_cast<char>(c | 0x20);
            out += std::string{'[', lower, static_cast<char>(lower - 32), ']'};
        } else {
            out += c;
        }
    }
    return Utf8(out);
}

wxString DialogText(std::uint32_t dialogId, std::uint32_t controlId)
{
    return Utf8(pelisk::DialogTextResource(dialogId, controlId));
}

void CDialogBinder::Text(wxTextCtrl* control, std::string& field)
{
    m_bindings.push_back({[control, &field] { control->ChangeValue(Utf8(field)); },
                          [control, &field] { field = control->GetValue().utf8_string(); }});
}

void CDialogBinder::Check(wxCheckBox* control, std::int32_t& field)
{
    m_bindings.push_back({[control, &field] { control->SetValue(field != 0); },
                          [control, &field] { field = control->GetValue() ? 1 : 0; }});
}

void CDialogBinder::Radio(std::vector<wxRadioButton*> group, std::int32_t& field)
{
    m_bindings.push_back({[group, &field] {
                              for (std::size_t i = 0; i < group.size(); ++i)
                                  group[i]->SetValue(static_cast<std::int32_t>(i) == field);
                          },
                          [group, &field] {
                              for (std::size_t i = 0; i < group.size(); ++i)
                                  if (group[i]->GetValue()) field = static_cast<std::int32_t>(i);
                          }});
}

void CDialogBinder::Choice(wxChoice* control, std::int32_t& field)
{
    m_bindings.push_back({[control, &field] {
                              const bool valid = field >= 0 && static_cast<unsigned>(field) < control->GetCount();
                              control->SetSelection(valid ? field : wxNOT_FOUND);
                          },
                          [control, &field] { field = control->GetSelection(); }});
}

void CDialogBinder::Custom(std::function<void()> toWindow, std::function<void()> fromWindow)
{
    m_bindings.push_back({std::move(toWindow), std::move(fromWindow)});
}

void CDialogBinder::ToWindow() const
{
    for (const Binding& b : m_bindings) b.toWindow();
}

void CDialogBinder::FromWindow() const
{
    for (const Binding& b : m_bindings) b.fromWindow();
}

void ShowRefusedNumber(wxWindow* dialog, wxWindow* control, const std::string& message)
{
    wxMessageDialog box(dialog, Utf8(message), wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                        wxOK | wxICON_EXCLAMATION | wxCENTRE);
    box.ShowModal();
    if (control) control->SetFocus();
}

wxButton* AddOkCancelRow(wxDialog* dialog, wxSizer* sizer, std::uint32_t dialogId)
{
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(dialog, wxID_OK, DialogText(dialogId, 1));
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(new wxButton(dialog, wxID_CANCEL, DialogText(dialogId, 2)), 0, wxALL, 4);
    sizer->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 4);
    ok->SetDefault();
    return ok;
}

wxSizer* FileEditWithBrowse(wxWindow* parent, int editId, const wxString& filter, wxTextCtrl*& edit, wxButton** browse)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxTextCtrl* text = new wxTextCtrl(parent, editId, wxEmptyString, wxDefaultPosition, wxSize(320, -1));
    auto* button = new wxButton(parent, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    button->Bind(wxEVT_BUTTON, [parent, text, filter](wxCommandEvent&) {
        const wxFileName current(text->GetValue());
        wxFileDialog dialog(parent, wxFileSelectorPromptStr, current.GetPath(), current.GetFullName(), filter,
                            wxFD_OPEN);
        if (dialog.ShowModal() == wxID_OK) text->SetValue(dialog.GetPath());
    });
    row->Add(text, 1, wxEXPAND);
    row->Add(button, 0, wxLEFT, 2);
    edit = text;
    if (browse) *browse = button;
    return row;
}
