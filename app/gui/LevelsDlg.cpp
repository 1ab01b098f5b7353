/*
 * Shows the levels dialog over a CLevelsDlgModel, which holds every level, unit and scale choice.
 * CHistogramWindow paints the model's picture once as a bitmap and draws the two marker columns
 * over it on each paint. Scroll moves, unit choices and typed levels all go to the model first.
 * The bars, edits and radios are then set again from the model, and only the marker columns that
 * moved are repainted. Apply reads the typed edits and the scale choice into the model. On success
 * it hands the result to the caller's callback, while OK closes the dialog only when Apply
 * succeeds.
 */
#include "app/gui/LevelsDlg.h"

#include <wx/button.h>
#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "platform/Resources.h"
#include "render/LevelMapping.h"

namespace {
// The colour of the two level marker lines.
const wxColour kMarker(32, 32, 220);
}  // namespace

// The window has exactly the model picture's size.
CHistogramWindow::CHistogramWindow(wxWindow* parent, const CLevelsDlgModel& model)
    : wxWindow(parent, IDC_LEVELS_PICTURE, wxDefaultPosition, wxSize(model.Size().width, model.Size().height),
               wxBORDER_SUNKEN),
      m_model(model)
{
    // The RGB bytes are copied straight into the image's buffer of width × height × 3 bytes, so
    // the model's vector must not be longer than that.
    std::vector<std::uint8_t> rgb = model.PictureRgb();
    wxImage image(model.Size().width, model.Size().height);
    std::copy(rgb.begin(), rgb.end(), image.GetData());
    // The picture becomes a bitmap once; only the markers change afterwards.
    m_picture = wxBitmap(image);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinClientSize(wxSize(model.Size().width, model.Size().height));
    Bind(wxEVT_PAINT, &CHistogramWindow::OnPaint, this);
}

void CHistogramWindow::MarkersMoved(int oldLow, int oldHigh)
{
    const int h = m_model.Size().height;
    // Each column is 1 pixel wide and full height, refreshed without erasing. A low marker moving
    // from 40 to 55 repaints columns 40 and 55, plus the high marker's old and new columns.
    for (int x : {oldLow, oldHigh, m_model.LowMarkerX(), m_model.HighMarkerX()}) RefreshRect(wxRect(x, 0, 1, h), false);
}

void CHistogramWindow::OnPaint(wxPaintEvent&)
{
    // A buffered DC, since the background style leaves all painting to this handler.
    wxAutoBufferedPaintDC dc(this);
    // The grey fill shows wherever the client area is larger than the bitmap.
    dc.SetBackground(wxBrush(wxColour(192, 192, 192)));
    dc.Clear();
    dc.DrawBitmap(m_picture, 0, 0);
    dc.SetPen(wxPen(kMarker, 1));
    const int h = m_model.Size().height;
    for (int x : {m_model.LowMarkerX(), m_model.HighMarkerX()}) dc.DrawLine(x, 0, x, h);
}

CLevelsDlg::CLevelsDlg(wxWindow* parent, CLevelsDlgModel& model, ApplyFn apply)
    : wxDialog(parent, wxID_ANY, Utf8(model.Title())), m_model(model), m_apply(std::move(apply))
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* upper = new wxBoxSizer(wxHORIZONTAL);
    m_pHistogram = new CHistogramWindow(this, model);
    upper->Add(m_pHistogram, 0, wxALL, 8);

    auto* choices = new wxBoxSizer(wxVERTICAL);
    auto* scale = new wxStaticBoxSizer(wxVERTICAL, this, DialogText(IDD_LEVELS, IDC_LEVELS_EQ_GROUP));
    // The radios are children of the static box, and the first one starts the group.
    m_pScale[0] = new wxRadioButton(scale->GetStaticBox(), IDC_LEVELS_LINEAR, DialogText(IDD_LEVELS, IDC_LEVELS_LINEAR),
                                    wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_pScale[1] = new wxRadioButton(scale->GetStaticBox(), IDC_LEVELS_LOG, DialogText(IDD_LEVELS, IDC_LEVELS_LOG));
    for (auto* r : m_pScale) scale->Add(r, 0, wxALL, 2);
    auto* units = new wxStaticBoxSizer(wxVERTICAL, this, DialogText(IDD_LEVELS, IDC_LEVELS_UNITS_GROUP));
    const std::uint32_t unitIds[3] = {IDC_LEVELS_GEO, IDC_LEVELS_RAW, IDC_LEVELS_QUANTILE};
    for (int i = 0; i < 3; ++i) {
        m_pUnits[i] = new wxRadioButton(units->GetStaticBox(), int(unitIds[i]), DialogText(IDD_LEVELS, unitIds[i]),
                                        wxDefaultPosition, wxDefaultSize, i == 0 ? wxRB_GROUP : 0);
        // Each units radio tells OnUnits its index: 0 geo, 1 raw, 2 quantile, in the order of
        // unitIds.
        m_pUnits[i]->Bind(wxEVT_RADIOBUTTON, [this, i](wxCommandEvent&) { OnUnits(i); });
        units->Add(m_pUnits[i], 0, wxALL, 2);
    }
    // The geographic units can be chosen only when the model allows them.
    m_pUnits[0]->Enable(model.GeoEnabled());
    choices->Add(scale, 0, wxEXPAND | wxBOTTOM, 6);
    choices->Add(units, 0, wxEXPAND);
    upper->Add(choices, 0, wxALL, 8);
    top->Add(upper);

    auto* bars = new wxFlexGridSizer(2, 4, 6);
    bars->AddGrowableCol(0);
    m_pLowBar = new wxScrollBar(this, IDC_LEVELS_LOW_BAR);
    m_pHighBar = new wxScrollBar(this, IDC_LEVELS_HIGH_BAR);
    m_pLowEdit = new wxTextCtrl(this, IDC_LEVELS_LOW_EDIT);
    m_pHighEdit = new wxTextCtrl(this, IDC_LEVELS_HIGH_EDIT);
    for (auto* bar : {m_pLowBar, m_pHighBar}) {
        // Thumb size 1 and range ScrollMax + 1 give positions 0 to ScrollMax; a ScrollMax of 255
        // gives a range of 256 and positions 0 to 255.
        bar->SetScrollbar(0, 1, model.ScrollMax() + 1, 1);
        // Line events are bound only so that OnScroll can put the thumb back.
        bar->Bind(wxEVT_SCROLL_THUMBTRACK, &CLevelsDlg::OnScroll, this);
        bar->Bind(wxEVT_SCROLL_THUMBRELEASE, &CLevelsDlg::OnScroll, this);
        // GTK moves the thumb to a click in the trough: that is a thumb move too.
        bar->Bind(wxEVT_SCROLL_PAGEUP, &CLevelsDlg::OnScroll, this);
        bar->Bind(wxEVT_SCROLL_PAGEDOWN, &CLevelsDlg::OnScroll, this);
        bar->Bind(wxEVT_SCROLL_LINEUP, &CLevelsDlg::OnScroll, this);
        bar->Bind(wxEVT_SCROLL_LINEDOWN, &CLevelsDlg::OnScroll, this);
    }
    bars->Add(m_pLowBar, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    bars->Add(m_pLowEdit);
    bars->Add(m_pHighBar, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    bars->Add(m_pHighEdit);
    top->Add(bars, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, DialogText(IDD_LEVELS, 1));
    auto* cancel = new wxButton(this, wxID_CANCEL, DialogText(IDD_LEVELS, 2));
    auto* applyButton = new wxButton(this, IDC_LEVELS_APPLY, DialogText(IDD_LEVELS, IDC_LEVELS_APPLY));
    ok->SetDefault();
    // OK closes only when Apply succeeds; Cancel closes through the default wxID_CANCEL handling
    // without applying, though whatever the Apply button already handed over stays handed over.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (Apply()) EndModal(wxID_OK);
    });
    applyButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Apply(); });
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(cancel, 0, wxALL, 4);
    buttons->Add(applyButton, 0, wxALL, 4);
    top->Add(buttons, 0, wxALIGN_CENTER | wxALL, 6);
    SetSizerAndFit(top);
    // Fills the controls from the model once the layout is done.
    ShowModel();
    CentreOnParent();
}

void CLevelsDlg::ShowModel()
{
    // ChangeValue, not SetValue, so writing the edits sends no text events.
    m_pLowBar->SetThumbPosition(m_model.LowPos());
    m_pHighBar->SetThumbPosition(m_model.HighPos());
    m_pLowEdit->ChangeValue(Utf8(m_model.LowText()));
    m_pHighEdit->ChangeValue(Utf8(m_model.HighText()));
    // Log selects index 1; any other type selects linear.
    m_pScale[m_model.EqType() == EQ_TYPE_LOG ? 1 : 0]->SetValue(true);
    const int units = m_model.Units();
    // A units value outside 0..2 leaves the radios as they are.
    if (units >= 0 && units < 3) m_pUnits[units]->SetValue(true);
}

void CLevelsDlg::OnScroll(wxScrollEvent& event)
{
    // The event's object tells which bar moved.
    const bool high = event.GetEventObject() == m_pHighBar;
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_SCROLL_LINEUP || type == wxEVT_SCROLL_LINEDOWN) {
        // An arrow click moves nothing: the thumb goes back to its level.
        (high ? m_pHighBar : m_pLowBar)->SetThumbPosition(high ? m_model.HighPos() : m_model.LowPos());
        return;
    }
    // The marker positions from before the move, so MarkersMoved can repaint the columns they
    // leave.
    const int oldLow = m_model.LowMarkerX(), oldHigh = m_model.HighMarkerX();
    // Both bars and both edits are then set from the model, whatever the model made of the move.
    m_model.ThumbMoved(high, event.GetPosition());
    m_pLowBar->SetThumbPosition(m_model.LowPos());
    m_pHighBar->SetThumbPosition(m_model.HighPos());
    m_pLowEdit->ChangeValue(Utf8(m_model.LowText()));
    m_pHighEdit->ChangeValue(Utf8(m_model.HighText()));
    m_pHistogram->MarkersMoved(oldLow, oldHigh);
}

void CLevelsDlg::OnUnits(int units)
{
    // The whole dialog is shown again, since the edits' texts depend on the units.
    m_model.SetUnits(units);
    ShowModel();
}

bool CLevelsDlg::Apply()
{
    // The scale radios are read only here, not when clicked.
    m_model.SetEqType(m_pScale[1]->GetValue() ? EQ_TYPE_LOG : EQ_TYPE_LINEAR);
    const int oldLow = m_model.LowMarkerX(), oldHigh = m_model.HighMarkerX();
    // The edits' text goes to the model as UTF-8 for parsing.
    const CLevelsDlgModel::APPLY result =
        m_model.Apply(m_pLowEdit->GetValue().utf8_string(), m_pHighEdit->GetValue().utf8_string());
    // The edits are rewritten from the model even when it refuses the input.
    m_pLowEdit->ChangeValue(Utf8(m_model.LowText()));
    m_pHighEdit->ChangeValue(Utf8(m_model.HighText()));
    if (!result.ok) {
        // The refusal's message is shown with the focus handed to the low edit, and the dialog
        // stays open.
        ShowRefusedNumber(this, m_pLowEdit, result.message);
        return false;
    }
    // A typed level moves its thumb and marker to the raw value the document took; levels gone as raw values
    // turn the units and the edits to them.
    ShowModel();
    m_pHistogram->MarkersMoved(oldLow, oldHigh);
    // The callback runs only on success, and only when one was given.
    if (m_apply) m_apply(result);
    return true;
}
