#include "imageview/gui/SelRectDlg.h"

#include <wx/dialog.h>
#include <wx/spinbutt.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>
#include <map>
#include <string>

#include "imageview/SelRectDlgModel.h"

namespace {

class CSelRectDlg : public wxDialog {
public:
    CSelRectDlg(wxWindow* parent, CImageView* owner, const KELVARA_DIALOG& layout)
        : wxDialog(parent, wxID_ANY, wxString::FromUTF8(layout.title), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxCLOSE_BOX),
          m_pView(owner)
    {
        SetClientSize(ConvertDialogToPixels(wxSize(layout.cx, layout.cy)));
        for (std::uint32_t i = 0; i < layout.controlCount; ++i) {
            const KELVARA_CONTROL& c = layout.controls[i];
            const wxPoint pos = ConvertDialogToPixels(wxPoint(c.x, c.y));
            const wxSize size = ConvertDialogToPixels(wxSize(c.cx, c.cy));
            const int id = static_cast<int>(c.id);
            switch (c.kind) {
            case KELVARA_CONTROL_STATIC:
                m_Labels[id] = new wxStaticText(this, id, wxString::FromUTF8(c.text), pos, size);
                break;
            case KELVARA_CONTROL_EDIT: {
                auto* edit = new wxTextCtrl(this, id, wxString(), pos, size);
                m_Edits[id] = edit;
                edit->Bind(wxEVT_TEXT, [this, id](wxCommandEvent&) { OnEditUpdate(id); });
                break;
            }
            case KELVARA_CONTROL_SPIN: {
                auto* spin = new wxSpinButton(this, id, pos, size, wxSP_VERTICAL | wxSP_ARROW_KEYS);
                spin->SetRange(0, SELRECT_SPIN_MAX);
                const int buddy = static_cast<int>(c.buddyId);
                m_Spins[buddy] = spin;
                spin->Bind(wxEVT_SPIN, [this, buddy, spin](wxSpinEvent&) { Step(buddy, spin->GetValue()); });
                break;
            }
            default: break;
            }
        }
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
            if (m_pView) m_pView->ShowSelRectDlg(false);
            Hide();
        });
        Fill();
    }

    CSelRectDlgModel& Model() { return m_Model; }
    void Detach() { m_pView = nullptr; }

    // Writes the numbers and labels, only where the text differs (no edit events come of it).
    void Fill()
    {
        for (auto& [id, edit] : m_Edits) {
            const wxString text = wxString::FromUTF8(m_Model.EditText(id));
            if (edit->GetValue() != text) edit->ChangeValue(text);
        }
        for (auto& [buddy, spin] : m_Spins) {
            const int v = std::clamp(m_Model.Value(buddy), 0, SELRECT_SPIN_MAX);
            if (spin->GetValue() != v) spin->SetValue(v);
        }
        for (int id : {IDC_SEL_LEFTTOP, IDC_SEL_RIGHTTOP, IDC_SEL_LEFTBOTTOM, IDC_SEL_RIGHTBOTTOM}) {
            auto it = m_Labels.find(id);
            if (it == m_Labels.end()) continue;
            const wxString text = wxString::FromUTF8(m_Model.LabelText(id));
            if (it->second->GetLabel() != text) it->second->SetLabel(text);
        }
    }

private:
    void OnEditUpdate(int id)
    {
        auto it = m_Edits.find(id);
        if (it == m_Edits.end()) return;
        if (!m_Model.OnEditUpdate(id, it->second->GetValue().utf8_string())) return;
        Fill();
        const RECT r = m_Model.m_rcLast;
        if (m_pView) m_pView->SetSelRect(r.left, r.top, r.right, r.bottom);
    }

    // A spin step types the button's new number into its edit, which clamps it like any typed number.
    void Step(int buddy, int value)
    {
        auto it = m_Edits.find(buddy);
        if (it != m_Edits.end()) it->second->SetValue(wxString::FromUTF8(std::to_string(value)));
    }

    CImageView* m_pView;
    CSelRectDlgModel m_Model;
    std::map<int, wxTextCtrl*> m_Edits;
    std::map<int, wxStaticText*> m_Labels;
    std::map<int, wxSpinButton*> m_Spins;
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
        if (m_Dialog) m_Dialog->Model().SetImageSize(width, height);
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
