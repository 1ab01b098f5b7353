/*
 * Turns dialog-table entries into toolkit strings and keeps each bound control as a pair of
 * closures: one copies a model field into the control, the other copies it back. A binding holds
 * its field by reference and its control by pointer, so both must outlive the binder's last
 * ToWindow or FromWindow call. ToWindow and FromWindow run the pairs in the order they were added.
 * The message box and the button and file-edit helpers are free functions that any dialog uses
 * with the texts of its own table.
 */
#include "app/gui/DialogBinder.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
// After msgdlg.h, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "platform/FileDialogText.h"
#include "platform/Resources.h"

namespace {

// The overwrite question of the batch holds the interface's Yes, No and Cancel.
constexpr std::uint32_t IDD_QUESTION_BUTTONS = 328;
constexpr std::uint32_t IDC_QUESTION_YES = 6, IDC_QUESTION_NO = 7;
// When this string is empty, the application's display name titles the message box instead; with
// no application object the title stays empty.
constexpr std::uint32_t IDS_APPLICATION_TITLE = 57344;

}  // namespace

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

wxString NoCaseWildcard(const std::string& wildcard) { return Utf8(pelisk::CaseInsensitiveFilter(wildcard)); }

wxString DialogText(std::uint32_t dialogId, std::uint32_t controlId)
{
    return Utf8(pelisk::DialogTextResource(dialogId, controlId));
}

wxString FileDialogTitle(std::uint32_t dialogId, std::uint32_t controlId)
{
    // The menu text loses its mnemonic and ellipsis first; only then is a single trailing colon
    // dropped, and an empty text stays empty.
    std::string title = pelisk::DialogTitleOfMenuText(pelisk::DialogTextResource(dialogId, controlId));
    // A label names the file it stands before.
    if (!title.empty() && title.back() == ':') title.pop_back();
    return Utf8(title);
}

void CDialogBinder::Text(wxTextCtrl* control, std::string& field)
{
    // ChangeValue fills the edit without raising a text-changed event, so loading the model does
    // not look like typing.
    m_bindings.push_back({[control, &field] { control->ChangeValue(Utf8(field)); },
                          [control, &field] { field = control->GetValue().utf8_string(); }});
}

void CDialogBinder::Check(wxCheckBox* control, std::int32_t& field)
{
    // Any non-zero field checks the box, but the way back writes only 0 or 1: a field of 5 returns
    // as 1.
    m_bindings.push_back({[control, &field] { control->SetValue(field != 0); },
                          [control, &field] { field = control->GetValue() ? 1 : 0; }});
}

void CDialogBinder::Radio(std::vector<wxRadioButton*> group, std::int32_t& field)
{
    // Only the button at index `field` is set; a field outside the group leaves every button
    // cleared.
    m_bindings.push_back({[group, &field] {
                              for (std::size_t i = 0; i < group.size(); ++i)
                                  group[i]->SetValue(static_cast<std::int32_t>(i) == field);
                          },
                          [group, &field] {
                              // The last checked button wins; when none is checked the field keeps
                              // its earlier value.
                              for (std::size_t i = 0; i < group.size(); ++i)
                                  if (group[i]->GetValue()) field = static_cast<std::int32_t>(i);
                          }});
}

void CDialogBinder::Choice(wxChoice* control, std::int32_t& field)
{
    m_bindings.push_back({[control, &field] {
                              // A field of -1, or one at or past the item count, shows no
                              // selection; reading back an empty choice gives wxNOT_FOUND, which
                              // is -1.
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

pelisk::MessageAnswer ShowMessageBox(wxWindow* parent, std::string_view text, pelisk::MessageIcon icon)
{
    const bool question = icon == pelisk::MessageIcon::QuestionYesNo;
    // An Error box, for instance, becomes wxOK with wxICON_ERROR, and wxCENTRE is added below;
    // only QuestionYesNo takes Yes and No buttons.
    long style = question ? wxYES_NO : wxOK;
    switch (icon) {
    case pelisk::MessageIcon::Error: style |= wxICON_ERROR; break;
    case pelisk::MessageIcon::Exclamation: style |= wxICON_WARNING; break;
    case pelisk::MessageIcon::Information: style |= wxICON_INFORMATION; break;
    case pelisk::MessageIcon::QuestionYesNo: style |= wxICON_QUESTION; break;
    case pelisk::MessageIcon::Plain: break;
    }
    std::string title = pelisk::StringResource(IDS_APPLICATION_TITLE);
    if (title.empty() && wxTheApp) title = wxTheApp->GetAppDisplayName().utf8_string();
    // The toolkit's own box is placed by the window manager alone (at the screen's corner without one) and
    // labels its buttons in the desktop's language: the generic box centres itself on its parent.
    wxGenericMessageDialog box(parent, Utf8(std::string(text)), Utf8(title), style | wxCENTRE);
    if (question) {
        box.SetYesNoLabels(DialogText(IDD_QUESTION_BUTTONS, IDC_QUESTION_YES),
                           DialogText(IDD_QUESTION_BUTTONS, IDC_QUESTION_NO));
        // Without a Cancel button the toolkit would take Escape for the affirmative answer.
        box.SetEscapeId(wxID_NO);
    }
    const int answer = box.ShowModal();
    // However a non-question box is closed, the answer is Ok.
    if (!question) return pelisk::MessageAnswer::Ok;
    // The close box ends the box with Cancel: a question not answered Yes keeps what is there.
    return answer == wxID_YES ? pelisk::MessageAnswer::Yes : pelisk::MessageAnswer::No;
}

void ShowRefusedNumber(wxWindow* dialog, wxWindow* control, const std::string& message)
{
    ShowMessageBox(dialog, message, pelisk::MessageIcon::Exclamation);
    if (control) control->SetFocus();
}

void KeepBoxLabelWhole(wxStaticBoxSizer* group)
{
    wxStaticBox* box = group->GetStaticBox();
    // The label stands between the frame's corners, with room for them.
    const int needed = box->GetTextExtent(box->GetLabel()).x + 24;
    // A label 100 pixels wide needs 124; the minimum width grows only when it is smaller, and -1
    // leaves the minimum height unspecified.
    if (group->GetMinSize().x < needed) group->SetMinSize(wxSize(needed, -1));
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

wxSizer* FileEditWithBrowse(wxWindow* parent, int editId, const wxString& filter, const wxString& title,
                            wxTextCtrl*& edit, wxButton** browse)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxTextCtrl* text = new wxTextCtrl(parent, editId, wxEmptyString, wxDefaultPosition, wxSize(320, -1));
    auto* button = new wxButton(parent, wxID_ANY, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    // The lambda holds copies of the filter and title and pointers to the parent and edit, so it
    // still works after this function returns; the file dialog opens in the edit's current folder
    // with its current name.
    button->Bind(wxEVT_BUTTON, [parent, text, filter, title](wxCommandEvent&) {
        const wxFileName current(text->GetValue());
        wxFileDialog dialog(parent, title, current.GetPath(), current.GetFullName(), filter, wxFD_OPEN);
        // SetValue, unlike ChangeValue, raises the edit's text-changed event.
        if (dialog.ShowModal() == wxID_OK) text->SetValue(dialog.GetPath());
    });
    row->Add(text, 1, wxEXPAND);
    row->Add(button, 0, wxLEFT, 2);
    edit = text;
    if (browse) *browse = button;
    return row;
}
