#include "app/gui/ReservedColorButton.h"

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "app/ViewOptionsDlgModel.h"
#include "platform/Resources.h"
#include "render/Palette.h"

namespace {

constexpr int kSwatch = 16;
constexpr std::uint32_t IDS_AUTOMATIC_COLOUR = 204;

wxColour Reserved(std::int32_t n)
{
    if (n < 0 || n >= RESERVED_COLOR_COUNT) return wxNullColour;
    return wxColour(ReservedColors.red[n], ReservedColors.green[n], ReservedColors.blue[n]);
}

wxBitmap SwatchBitmap(std::int32_t n)
{
    wxBitmap bitmap(kSwatch, kSwatch);
    wxMemoryDC dc(bitmap);
    const wxColour colour = Reserved(n);
    dc.SetPen(*wxBLACK_PEN);
    dc.SetBrush(colour.IsOk() ? wxBrush(colour) : *wxTRANSPARENT_BRUSH);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.DrawRectangle(0, 0, kSwatch, kSwatch);
    if (!colour.IsOk()) dc.DrawLine(0, kSwatch - 1, kSwatch - 1, 0);  // none: a struck-out square
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

// The grid's swatches are the button's, with room around them for the mark of the colour the keys are on: a
// ring in the selection colour, clear of the swatch's own frame, as the toolkit's colour grids mark the colour
// in focus. The grid's pop-up never has the window system's focus, so the toolkit's own focus frame is never
// drawn.
constexpr int kRing = 2, kRingGap = 1, kGridSwatch = kSwatch + 2 * (kRing + kRingGap);

wxBitmap GridSwatchBitmap(std::int32_t n, bool marked)
{
    const wxImage swatch = SwatchBitmap(n).ConvertToImage();
    wxImage image(kGridSwatch, kGridSwatch);
    image.InitAlpha();
    const wxColour ring = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
    constexpr int kInset = kRing + kRingGap;
    for (int y = 0; y < kGridSwatch; ++y)
        for (int x = 0; x < kGridSwatch; ++x) {
            const int sx = x - kInset, sy = y - kInset;
            const bool inSwatch = sx >= 0 && sy >= 0 && sx < kSwatch && sy < kSwatch;
            const bool inRing =
                !inSwatch && marked && (x < kRing || y < kRing || x >= kGridSwatch - kRing || y >= kGridSwatch - kRing);
            if (inSwatch)
                image.SetRGB(x, y, swatch.GetRed(sx, sy), swatch.GetGreen(sx, sy), swatch.GetBlue(sx, sy));
            else if (inRing)
                image.SetRGB(x, y, ring.Red(), ring.Green(), ring.Blue());
            image.SetAlpha(x, y, inSwatch || inRing ? wxIMAGE_ALPHA_OPAQUE : wxIMAGE_ALPHA_TRANSPARENT);
        }
    return wxBitmap(image);
}

// A modifier pressed on its own: it neither closes the pop-up nor leaves it, whatever key it goes with.
bool ModifierKey(int code)
{
    switch (code) {
    case WXK_SHIFT:
    case WXK_ALT:
    case WXK_CONTROL:
    case WXK_WINDOWS_LEFT:
    case WXK_WINDOWS_RIGHT:
    case WXK_CAPITAL:
    case WXK_NUMLOCK:
    case WXK_SCROLL: return true;
    default: return false;
    }
}

}  // namespace

// The grid below the button: 16 colours in 8 columns, then the automatic colour. The arrows move between
// them, Enter or Space chooses one, and so does a click. It goes away unchanged on Escape, on a click
// outside it, and on any other key, which then reaches the dialog as if the pop-up had never been there
// (Tab moves on to the next control). There is no "none": every overlay a chooser colours is drawn, in a
// reserved colour (a setting stored as none keeps showing so until a colour is chosen).
class CReservedColorButton::CPopup : public wxPopupTransientWindow {
public:
    explicit CPopup(CReservedColorButton& owner) : wxPopupTransientWindow(&owner, wxBORDER_SIMPLE), m_owner(owner)
    {
        auto* top = new wxBoxSizer(wxVERTICAL);
        auto* grid = new wxGridSizer(kColumns, 2, 2);
        for (std::int32_t n = 0; n < RESERVED_COLOR_COUNT; ++n) {
            auto* b = new wxBitmapButton(this, wxID_ANY, GridSwatchBitmap(n, false));
            b->SetName(wxString::Format("colour %d", n));
            b->Bind(wxEVT_BUTTON, [this, n](wxCommandEvent&) { Choose(n); });
            grid->Add(b);
            m_items.push_back(b);
        }
        top->Add(grid, 0, wxALL, 4);
        m_pAutomatic = new wxButton(this, wxID_ANY, wxString());
        m_pAutomatic->SetName("automatic colour");
        m_pAutomatic->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Choose(m_owner.Automatic()); });
        top->Add(m_pAutomatic, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
        m_items.push_back(m_pAutomatic);
        SetSizer(top);
        Bind(wxEVT_CHAR_HOOK, &CPopup::OnCharHook, this);
    }

    void Open()
    {
        // The texts follow the interface's language, which may have changed since the last time.
        m_pAutomatic->SetLabel(wxString::FromUTF8(pelisk::StringResource(IDS_AUTOMATIC_COLOUR).c_str()));
        const std::int32_t current = m_owner.GetNumber();
        m_focus = current >= 0 ? static_cast<std::size_t>(current) : 0;
        m_column = m_focus % kColumns;
        // The mark starts on the current colour.
        m_pAutomatic->SetBitmap(GridSwatchBitmap(m_owner.Automatic(), false));
        ShowMark();
        GetSizer()->Fit(this);
        Position(m_owner.ClientToScreen(wxPoint(0, 0)), wxSize(0, m_owner.GetSize().y));
        Popup();
    }

    // The colour in focus. The dialog keeps the window system's keyboard focus, as under a window manager,
    // which gives none to a pop-up; the toolkit hands the pop-up the keys all the same while it is up. (Its
    // own focus call would, without a window manager, move the window system's focus to the pop-up, and the
    // keys passed on would find the dialog inactive.)
    void SetFocus() override { gtk_widget_grab_focus(m_items[m_focus]->GetHandle()); }

    // The focus goes back to the button, also where the toolkit closes the pop-up on a click outside it:
    // the toolkit's notion of it would otherwise stay with the hidden grid, and Tab in the dialog would
    // start from nowhere.
    void Dismiss() override
    {
        const bool shown = IsShown();
        wxPopupTransientWindow::Dismiss();
        if (shown) m_owner.SetFocus();
    }

private:
    static constexpr std::size_t kColumns = 8, kAutomaticRow = RESERVED_COLOR_COUNT / kColumns;

    // Moves the ring to the item in focus.
    void ShowMark()
    {
        const std::size_t automatic = m_items.size() - 1;
        const auto swatch = [&](std::size_t item, bool marked) {
            const wxBitmap bitmap =
                GridSwatchBitmap(item == automatic ? m_owner.Automatic() : static_cast<std::int32_t>(item), marked);
            if (item == automatic)
                m_pAutomatic->SetBitmap(bitmap);
            else
                static_cast<wxBitmapButton*>(m_items[item])->SetBitmapLabel(bitmap);
        };
        if (m_marked < m_items.size() && m_marked != m_focus) swatch(m_marked, false);
        swatch(m_focus, true);
        m_marked = m_focus;
    }

    void Choose(std::int32_t n)
    {
        Dismiss();
        m_owner.Chosen(n);
    }

    // Moves the focus by columns and rows; the automatic colour is the row below the grid, and going up from
    // it returns to the column the focus left.
    void MoveFocus(int columns, int rows)
    {
        const std::size_t row = m_focus / kColumns;
        if (row < kAutomaticRow) m_column = std::size_t(std::clamp(int(m_column) + columns, 0, int(kColumns) - 1));
        const std::size_t to = std::size_t(std::clamp(int(row) + rows, 0, int(kAutomaticRow)));
        m_focus = to == kAutomaticRow ? m_items.size() - 1 : to * kColumns + m_column;
        ShowMark();
        SetFocus();
    }

    void OnCharHook(wxKeyEvent& key)
    {
        if (ModifierKey(key.GetKeyCode())) {
            key.Skip();
            return;
        }
        if (!key.HasAnyModifiers()) switch (key.GetKeyCode()) {
            case WXK_ESCAPE: Dismiss(); return;
            case WXK_LEFT:
            case WXK_NUMPAD_LEFT: MoveFocus(-1, 0); return;
            case WXK_RIGHT:
            case WXK_NUMPAD_RIGHT: MoveFocus(1, 0); return;
            case WXK_UP:
            case WXK_NUMPAD_UP: MoveFocus(0, -1); return;
            case WXK_DOWN:
            case WXK_NUMPAD_DOWN: MoveFocus(0, 1); return;
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER:
            case WXK_SPACE:
            case WXK_NUMPAD_SPACE:
                Choose(m_focus + 1 == m_items.size() ? m_owner.Automatic() : std::int32_t(m_focus));
                return;
            default: break;
            }
        PassOn();
    }

    // A key the pop-up has no use for. While the pop-up is up the toolkit hands it every key, whichever
    // window the window system gave it to; the pop-up goes, and the key is given again to the dialog.
    void PassOn()
    {
        GdkEvent* key = gtk_get_current_event();
        Dismiss();
        if (!key) return;
        GdkWindow* dialog = gtk_widget_get_window(wxGetTopLevelParent(&m_owner)->GetHandle());
        if (!IsShown() && dialog && (key->type == GDK_KEY_PRESS || key->type == GDK_KEY_RELEASE)) {
            if (key->key.window != dialog) {
                if (key->key.window) g_object_unref(key->key.window);
                key->key.window = GDK_WINDOW(g_object_ref(dialog));
            }
            gdk_event_put(key);
        }
        gdk_event_free(key);
    }

    CReservedColorButton& m_owner;
    std::vector<wxWindow*> m_items;  // the 16 colours, then the automatic one
    wxButton* m_pAutomatic = nullptr;
    std::size_t m_focus = 0, m_column = 0;
    std::size_t m_marked = 0;  // the item drawn with the ring
};

CReservedColorButton::CReservedColorButton(wxWindow* parent, int id, std::int32_t automatic, std::int32_t value)
    : wxButton(parent, id, wxString(), wxDefaultPosition, wxSize(48, -1)), m_automatic(automatic)
{
    SetNumber(value);
    Bind(wxEVT_BUTTON, &CReservedColorButton::OnClick, this);
}

void CReservedColorButton::SetNumber(std::int32_t number)
{
    m_number = ClampReservedColorNumber(number);
    UpdateSwatch();
}

void CReservedColorButton::UpdateSwatch()
{
    SetBitmap(SwatchBitmap(m_number));
    if (m_number < 0)
        UnsetToolTip();
    else
        SetToolTip(wxString::Format("%d", m_number));
}

void CReservedColorButton::OnClick(wxCommandEvent&)
{
    if (!m_pPopup) m_pPopup = new CPopup(*this);
    m_pPopup->Open();
}

void CReservedColorButton::Chosen(std::int32_t chosen)
{
    if (chosen == m_number) return;
    SetNumber(chosen);
    // The owner hears of the change through a text event, so its own click handler is not re-entered.
    wxCommandEvent text(wxEVT_TEXT, GetId());
    text.SetEventObject(this);
    text.SetInt(chosen);
    ProcessWindowEvent(text);
}
