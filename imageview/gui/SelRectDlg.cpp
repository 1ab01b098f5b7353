#include "imageview/gui/SelRectDlg.h"

#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imageview/SelRectDlgModel.h"

namespace {

// Controls of a layout that share a row: their vertical spans overlap. Rows top-down, each left to right.
std::vector<std::vector<const KELVARA_CONTROL*>> LayoutRows(const KELVARA_DIALOG& layout)
{
    std::vector<const KELVARA_CONTROL*> controls;
    for (std::uint32_t i = 0; i < layout.controlCount; ++i) controls.push_back(&layout.controls[i]);
    std::stable_sort(controls.begin(), controls.end(),
                     [](const KELVARA_CONTROL* a, const KELVARA_CONTROL* b) { return a->y < b->y; });
    std::vector<std::vector<const KELVARA_CONTROL*>> rows;
    std::int32_t rowBottom = 0;
    for (const KELVARA_CONTROL* c : controls) {
        if (rows.empty() || c->y >= rowBottom) {
            rows.emplace_back();
            rowBottom = c->y + c->cy;
        } else {
            rowBottom = std::max(rowBottom, c->y + c->cy);
        }
        rows.back().push_back(c);
    }
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const KELVARA_CONTROL* a, const KELVARA_CONTROL* b) { return a->x < b->x; });
    return rows;
}

class CSelRectDlg : public wxDialog {
public:
    // The layout gives the controls, their texts and their order; sizers give them the room the desktop's
    // theme needs in either language: a column of captions beside the numbers, each number's edit with its
    // spin button, and the corner labels in a grid below.
    CSelRectDlg(wxWindow* parent, CImageView* owner, const KELVARA_DIALOG& layout)
        : wxDialog(parent, wxID_ANY, wxString::FromUTF8(layout.title), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxCLOSE_BOX),
          m_pView(owner)
    {
        const int gap = FromDIP(6);
        auto* numbers = new wxFlexGridSizer(2, gap, gap);
        numbers->AddGrowableCol(1);
        auto* corners = new wxFlexGridSizer(2, gap / 2, 2 * gap);
        for (const auto& row : LayoutRows(layout)) {
            const auto edit = std::find_if(row.begin(), row.end(),
                                           [](const KELVARA_CONTROL* c) { return c->kind == KELVARA_CONTROL_EDIT; });
            if (edit == row.end()) {
                for (const KELVARA_CONTROL* c : row)
                    if (c->kind == KELVARA_CONTROL_STATIC) corners->Add(AddLabel(*c), 0, wxALIGN_CENTER_VERTICAL);
                continue;
            }
            wxWindow* caption = nullptr;
            for (auto it = row.begin(); it != edit; ++it)
                if ((*it)->kind == KELVARA_CONTROL_STATIC && !caption) caption = AddLabel(**it);
            if (caption)
                numbers->Add(caption, 0, wxALIGN_CENTER_VERTICAL);
            else
                numbers->AddSpacer(0);
            auto* pair = new wxBoxSizer(wxHORIZONTAL);
            pair->Add(AddEdit(**edit), 1, wxALIGN_CENTER_VERTICAL);
            for (const KELVARA_CONTROL* c : row)
                if (c->kind == KELVARA_CONTROL_SPIN && c->buddyId == (*edit)->id)
                    pair->Add(AddSpin(*c), 0, wxALIGN_CENTER_VERTICAL);
            numbers->Add(pair, 0, wxEXPAND);
        }
        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(numbers, 0, wxEXPAND | wxALL, 2 * gap);
        top->Add(corners, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 2 * gap);
        SetSizerAndFit(top);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
            if (m_pView) m_pView->ShowSelRectDlg(false);
            Hide();
        });
        Fill();
    }

    CSelRectDlgModel& Model() { return m_Model; }
    void Detach() { m_pView = nullptr; }

    // The corner labels get room for the widest corner of the image, so the dialog keeps its size while a
    // rectangle is dragged.
    void SetImageSize(std::int32_t width, std::int32_t height)
    {
        m_Model.SetImageSize(width, height);
        CSelRectDlgModel widest;
        widest.SetRect(0, 0, std::max(width - 1, 0), std::max(height - 1, 0));
        wxString sample;
        for (wxUniChar ch : wxString::FromUTF8(widest.LabelText(IDC_SEL_RIGHTBOTTOM)))
            sample += (ch >= '0' && ch <= '9') ? wxUniChar('8') : ch;
        for (auto& [id, label] : m_Labels)
            if (IsCornerLabel(id)) label->SetMinSize(wxSize(label->GetTextExtent(sample).x, -1));
        GetSizer()->SetSizeHints(this);
        Fit();
    }

    // The toolkit takes the focus from an edit while it tears the window down, after this part of the dialog
    // is gone: nothing of it may be called then.
    ~CSelRectDlg() override
    {
        for (auto& [id, edit] : m_Edits) {
            edit->Unbind(wxEVT_KILL_FOCUS, &CSelRectDlg::OnEditFocusLost, this);
            edit->Unbind(wxEVT_TEXT, &CSelRectDlg::OnEditText, this);
        }
    }

    // Writes the numbers and labels, only where the text differs (no edit events come of it); an edit
    // written keeps its caret at the end of the number.
    void Fill()
    {
        for (auto& [id, edit] : m_Edits) {
            const wxString text = wxString::FromUTF8(m_Model.EditText(id));
            if (edit->GetValue() == text) continue;
            edit->ChangeValue(text);
            edit->SetInsertionPointEnd();
        }
        for (auto& [buddy, spin] : m_Spins) {
            const int v = std::clamp(m_Model.Value(buddy), 0, SELRECT_SPIN_MAX);
            if (spin->GetValue() != v) spin->SetValue(v);
        }
        for (auto& [id, label] : m_Labels) {
            if (!IsCornerLabel(id)) continue;
            const wxString text = wxString::FromUTF8(m_Model.LabelText(id));
            if (label->GetLabel() != text) label->SetLabel(text);
        }
    }

private:
    static bool IsCornerLabel(int id)
    {
        return id == IDC_SEL_LEFTTOP || id == IDC_SEL_RIGHTTOP || id == IDC_SEL_LEFTBOTTOM || id == IDC_SEL_RIGHTBOTTOM;
    }

    wxStaticText* AddLabel(const KELVARA_CONTROL& c)
    {
        const int id = static_cast<int>(c.id);
        auto* label = new wxStaticText(this, id, wxString::FromUTF8(c.text));
        m_Labels[id] = label;
        return label;
    }

    wxTextCtrl* AddEdit(const KELVARA_CONTROL& c)
    {
        const int id = static_cast<int>(c.id);
        auto* edit = new wxTextCtrl(this, id, wxString(), wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
        // Room for the spin buttons' whole range and one digit more, and the height the theme gives an
        // entry (wx's own estimate falls short of it).
        int minHeight = 0, naturalHeight = 0;
        gtk_widget_get_preferred_height(static_cast<GtkWidget*>(edit->GetHandle()), &minHeight, &naturalHeight);
        edit->SetInitialSize(wxSize(edit->GetSizeFromTextSize(edit->GetTextExtent("88888888").x).x,
                                    std::max(edit->GetBestSize().y, naturalHeight)));
        m_Edits[id] = edit;
        // Each keystroke is an update where the model takes the text at once; a number that more digits
        // could still bring into range, and text that is not a number, wait for Enter or the focus leaving.
        edit->Bind(wxEVT_TEXT, &CSelRectDlg::OnEditText, this);
        edit->Bind(wxEVT_TEXT_ENTER, [this, id](wxCommandEvent&) { Commit(id); });
        edit->Bind(wxEVT_KILL_FOCUS, &CSelRectDlg::OnEditFocusLost, this);
        return edit;
    }

    void OnEditFocusLost(wxFocusEvent& event)
    {
        Commit(event.GetId());
        event.Skip();
    }

    wxSpinButton* AddSpin(const KELVARA_CONTROL& c)
    {
        const int buddy = static_cast<int>(c.buddyId);
        auto* spin = new wxSpinButton(this, static_cast<int>(c.id), wxDefaultPosition, wxDefaultSize,
                                      wxSP_VERTICAL | wxSP_ARROW_KEYS);
        spin->SetRange(0, SELRECT_SPIN_MAX);
        m_Spins[buddy] = spin;
        spin->Bind(wxEVT_SPIN, [this, buddy, spin](wxSpinEvent&) { Step(buddy, spin->GetValue()); });
        return spin;
    }

    // The edit's number as finished: clamped, written back and pushed into the view.
    void Commit(int id)
    {
        auto it = m_Edits.find(id);
        // The focus also leaves an edit when the dialog is being closed (a language switch makes it anew).
        if (it == m_Edits.end() || IsBeingDeleted()) return;
        const bool changed = m_Model.OnEditUpdate(id, it->second->GetValue().utf8_string());
        Fill();
        if (!changed) return;
        const RECT r = m_Model.m_rcLast;
        if (m_pView) m_pView->SetSelRect(r.left, r.top, r.right, r.bottom);
    }

    // The toolkit reports a replaced selection as a deletion and an insertion: the text is judged once
    // both are done, as one keystroke.
    void OnEditText(wxCommandEvent& event)
    {
        const int id = event.GetId();
        if (!m_Typing.insert(id).second) return;
        CallAfter([this, id] {
            m_Typing.erase(id);
            auto it = m_Edits.find(id);
            if (it == m_Edits.end() || IsBeingDeleted()) return;
            if (m_Model.TakesTypedText(id, it->second->GetValue().utf8_string())) Commit(id);
        });
    }

    // A spin step finishes what was typed, then counts one from the number that gives.
    void Step(int buddy, int spinValue)
    {
        auto it = m_Edits.find(buddy);
        if (it == m_Edits.end()) return;
        const int step = spinValue > std::clamp(m_Model.Value(buddy), 0, SELRECT_SPIN_MAX) ? 1 : -1;
        Commit(buddy);
        const std::int64_t next = std::int64_t(m_Model.Value(buddy)) + step;
        it->second->ChangeValue(wxString::FromUTF8(std::to_string(next)));
        Commit(buddy);
    }

    CImageView* m_pView;
    CSelRectDlgModel m_Model;
    std::map<int, wxTextCtrl*> m_Edits;
    std::map<int, wxStaticText*> m_Labels;
    std::map<int, wxSpinButton*> m_Spins;
    std::set<int> m_Typing;  // edits whose typed text waits to be judged
};

class CSelRectDlgHandle : public ISelRectDialog {
public:
    explicit CSelRectDlgHandle(CSelRectDlg* dialog) : m_Dialog(dialog) {}
    ~CSelRectDlgHandle() override
    {
        if (m_Dialog) {
            m_Dialog->Detach();
            m_Dialog->Destroy();
        }
    }
    void SetImageSize(std::int32_t width, std::int32_t height) override
    {
        if (m_Dialog) m_Dialog->SetImageSize(width, height);
    }
    void Show(bool show) override
    {
        if (!m_Dialog || m_Dialog->IsShown() == show) return;
        if (show)
            m_Dialog->ShowWithoutActivating();
        else
            m_Dialog->Hide();
    }
    void SetRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override
    {
        if (!m_Dialog) return;
        m_Dialog->Model().SetRect(left, top, right, bottom);
        m_Dialog->Fill();
    }
    RECT GetScreenRect() const override
    {
        if (!m_Dialog) return RECT{};
        const wxRect r = m_Dialog->GetScreenRect();
        return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
    }
    void MoveTo(POINT screen) override
    {
        if (!m_Dialog) return;
        m_Dialog->Move(screen.x, screen.y);
        if (m_Dialog->IsShown()) m_Dialog->Raise();
    }

private:
    wxWeakRef<CSelRectDlg> m_Dialog;
};

}  // namespace

ISelRectDialog* CreateSelRectDialogWindow(wxWindow* parent, CImageView* owner, const KELVARA_DIALOG* layout)
{
    if (!layout) return nullptr;
    auto* dialog = new CSelRectDlg(wxGetTopLevelParent(parent), owner, *layout);
    dialog->Hide();
    return new CSelRectDlgHandle(dialog);
}
