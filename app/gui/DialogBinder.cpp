#include "app/gui/DialogBinder.h"

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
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
