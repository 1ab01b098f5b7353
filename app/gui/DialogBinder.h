#pragma once
// The one way a dialog of this program meets its model: texts from the dialog table by (dialog, control)
// id in the language in force, and a binder that carries the model's fields into the controls and back.
// A dialog builds its controls, binds each to a model field, calls ToWindow() once shown and FromWindow()
// before it asks the model to validate or apply; every rule lives in the model.
#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageSink.h"

class wxButton;
class wxCheckBox;
class wxDialog;
class wxSizer;
class wxStaticBoxSizer;
class wxChoice;
class wxRadioButton;
class wxTextCtrl;
class wxWindow;

// The text of a control of a dialog (PELISK_DIALOG_CAPTION: the caption).
wxString DialogText(std::uint32_t dialogId, std::uint32_t controlId);
wxString Utf8(const std::string& text);
// A file dialog's wildcard whose patterns match letters of either case ("*.pal" also finds "MINE.PAL"):
// the toolkit's patterns are case-sensitive, the files come from systems whose names are not. For dialogs
// that list files to open only: a save dialog gives the chosen pattern's extension to the proposed name.
wxString NoCaseWildcard(const std::string& wildcard);
// The title of a file dialog opened by a button, or for the file of a label: the control's text without its
// mnemonic, ellipsis or colon ("Load..." -> "Load", "Wind Speed:" -> "Wind Speed").
wxString FileDialogTitle(std::uint32_t dialogId, std::uint32_t controlId);

class CDialogBinder {
public:
    // An edit showing and taking a text field (numbers stay texts: the model parses them).
    void Text(wxTextCtrl* control, std::string& field);
    // A check box on an on/off field (non-zero = checked).
    void Check(wxCheckBox* control, std::int32_t& field);
    // A group of radio buttons on an index field.
    void Radio(std::vector<wxRadioButton*> group, std::int32_t& field);
    // A choice on an index field (-1: nothing chosen).
    void Choice(wxChoice* control, std::int32_t& field);

    // Any other control: how its value goes in and comes back.
    void Custom(std::function<void()> toWindow, std::function<void()> fromWindow);

    void ToWindow() const;
    void FromWindow() const;

private:
    struct Binding {
        std::function<void()> toWindow, fromWindow;
    };
    std::vector<Binding> m_bindings;
};

// The program's message box, centred on `parent` and modal to it, titled by the program's name. A question
// is a plain Yes/No box with its buttons in the interface's language: Enter answers Yes, the default button;
// Escape and the window's close box answer No.
pelisk::MessageAnswer ShowMessageBox(wxWindow* parent, std::string_view text, pelisk::MessageIcon icon);

// A refused number: the model's message in a box over the dialog; the focus goes back to the control.
void ShowRefusedNumber(wxWindow* dialog, wxWindow* control, const std::string& message);

// Widens a group to its label: the toolkit sizes a group by its contents alone and cuts a longer label.
void KeepBoxLabelWhole(wxStaticBoxSizer* group);

// The OK and Cancel buttons of a dialog (texts 1 and 2 of its table) in a row at the bottom right of the
// sizer; OK is the default button and is returned.
wxButton* AddOkCancelRow(wxDialog* dialog, wxSizer* sizer, std::uint32_t dialogId);
// A file name edit with a "..." button that chooses an existing file with the filter ("Name (*.x)|*.x|..."),
// in a file dialog of that title.
wxSizer* FileEditWithBrowse(wxWindow* parent, int editId, const wxString& filter, const wxString& title,
                            wxTextCtrl*& edit, wxButton** browse = nullptr);
