#include "app/gui/ReservedColorButton.h"

#include <wx/bitmap.h>
#include <wx/bmpbuttn.h>
#include <wx/dcmemory.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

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

// The grid: 16 colours in 8 columns, then the automatic colour. Returns the chosen number, or `current`.
// There is no "none": every overlay a chooser colours is drawn, in a reserved colour (a setting stored as
// none keeps showing so until a colour is chosen).
std::int32_t ChooseReservedColor(wxWindow* parent, std::int32_t automatic, std::int32_t current)
{
    wxDialog popup(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    std::int32_t chosen = current;
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxGridSizer(8, 2, 2);
    auto choose = [&](std::int32_t n) {
        chosen = n;
        popup.EndModal(wxID_OK);
    };
    for (std::int32_t n = 0; n < RESERVED_COLOR_COUNT; ++n) {
        auto* b = new wxBitmapButton(&popup, wxID_ANY, SwatchBitmap(n));
        b->SetName(wxString::Format("colour %d", n));
        b->Bind(wxEVT_BUTTON, [&choose, n](wxCommandEvent&) { choose(n); });
        grid->Add(b);
    }
    top->Add(grid, 0, wxALL, 4);
    auto* automaticButton =
        new wxButton(&popup, wxID_ANY, wxString::FromUTF8(pelisk::StringResource(IDS_AUTOMATIC_COLOUR).c_str()));
    automaticButton->SetBitmap(SwatchBitmap(automatic));
    automaticButton->Bind(wxEVT_BUTTON, [&choose, automatic](wxCommandEvent&) { choose(automatic); });
    top->Add(automaticButton, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 4);
    popup.SetSizerAndFit(top);
    popup.SetEscapeId(wxID_CANCEL);
    const wxPoint below = parent->ClientToScreen(wxPoint(0, parent->GetSize().y));
    popup.Move(below);
    popup.ShowModal();
    return chosen;
}

}  // namespace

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
    const std::int32_t chosen = ChooseReservedColor(this, m_automatic, m_number);
    if (chosen != m_number) {
        SetNumber(chosen);
        // The owner hears of the change through a text event, so its own click handler is not re-entered.
        wxCommandEvent text(wxEVT_TEXT, GetId());
        text.SetEventObject(this);
        text.SetInt(chosen);
        ProcessWindowEvent(text);
    }
}
