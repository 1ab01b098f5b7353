/*
 * Builds the view options dialog in code. On the left are the coast, grid, view and city switches
 * with their colour buttons and choices; on the right are nine mask colour rows and the position
 * format. Each control is registered with m_binder against a model field or, for colour buttons,
 * against a pair of copy functions. ToWindow fills the controls once at the end, and FromWindow
 * copies them back on every check box click and on OK. OK then stores the model into the settings
 * and keeps the returned changes, while update-UI events ask the model whether each control id is
 * enabled, given the cities box's state.
 */
#include "app/gui/ViewOptionsDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/gui/ReservedColorButton.h"
#include "platform/Resources.h"

namespace {

// Labels of the eleven mask-colour rows (buttons 2..10 of kViewColorButtons are the nine masks after the
// coast and grid colours).
constexpr std::uint32_t kFirstMaskLabel = 2003;
// First text ids of the choice lists: choice() appends count consecutive ids, so the six grid
// steps are 3000..3005 and the three coast resolutions are 3010..3012.
constexpr std::uint32_t kGridStepItems = 3000;
constexpr std::uint32_t kCoastResolutionItems = 3010;

wxString Text(std::uint32_t control) { return DialogText(IDD_VIEW_OPTIONS, control); }

}  // namespace

CViewOptionsDlg::CViewOptionsDlg(wxWindow* parent, CViewOptionsDlgModel& model, COptionsTable& settings)
    : wxDialog(parent, wxID_ANY, Text(PELISK_DIALOG_CAPTION)), m_model(model), m_settings(settings)
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);

    auto* port = new wxStaticBoxSizer(wxVERTICAL, this, Text(2012));
    wxWindow* box = port->GetStaticBox();
    auto check = [&](std::uint32_t id, std::int32_t& field) {
        auto* c = new wxCheckBox(box, int(id), Text(id));
        m_binder.Check(c, field);
        // The members follow the boxes at once, so the enable rules see them at the next idle moment.
        c->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_binder.FromWindow(); });
        return c;
    };
    // Stores each colour button in m_buttons at its kViewColorButtons index: 0 beside coast, 1
    // beside grid, 2..10 the masks, and from 11 on the city rows. Every index must stay below the
    // array's 16.
    auto button = [&](std::size_t index, wxWindow* owner) {
        const VIEW_COLOR_BUTTON& b = kViewColorButtons[index];
        m_buttons[index] = new CReservedColorButton(owner, int(b.control), b.automatic, model.colors[index]);
        return m_buttons[index];
    };
    // Labels get their own ids so the update-UI handler can enable and disable them together with
    // their controls.
    auto row = [&](wxWindow* owner, std::uint32_t labelId, std::uint32_t textId, wxWindow* control) {
        auto* s = new wxBoxSizer(wxHORIZONTAL);
        s->AddSpacer(20);
        s->Add(new wxStaticText(owner, int(labelId), Text(textId)), 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
        s->Add(control, 0, wxALIGN_CENTER_VERTICAL);
        return s;
    };
    auto choice = [&](std::uint32_t id, std::uint32_t firstItem, int count, std::int32_t& field) {
        auto* c = new wxChoice(box, int(id));
        for (int i = 0; i < count; ++i) c->Append(Text(firstItem + std::uint32_t(i)));
        m_binder.Choice(c, field);
        return c;
    };

    port->Add(check(IDC_VIEW_SHOW_COAST, model.showCoast), 0, wxALL, 3);
    port->Add(row(box, 1093, 1093, button(0, box)), 0, wxEXPAND | wxALL, 2);
    port->Add(
        row(box, 1094, 1094, choice(IDC_VIEW_COAST_RESOLUTION, kCoastResolutionItems, 3, model.coastResolutionIndex)),
        0, wxEXPAND | wxALL, 2);
    port->Add(check(IDC_VIEW_SHOW_GRID, model.showGrid), 0, wxALL, 3);
    port->Add(row(box, 1091, 1091, button(1, box)), 0, wxEXPAND | wxALL, 2);
    port->Add(row(box, 1092, 1092, choice(IDC_VIEW_GRID_STEP, kGridStepItems, 6, model.gridStepIndex)), 0,
              wxEXPAND | wxALL, 2);
    port->Add(check(IDC_VIEW_CENTER, model.centerView), 0, wxALL, 3);
    port->Add(check(IDC_VIEW_FIT, model.fitWhenOpening), 0, wxALL, 3);
    // Kept because the update-UI handler passes this box's current state to the enable rules.
    m_pCities = check(IDC_VIEW_SHOW_CITIES, model.showCities);
    port->Add(m_pCities, 0, wxALL, 3);
    auto* cities = new wxFlexGridSizer(3, 2, 6);
    for (std::size_t i = 0; i < kViewCityRows.size(); ++i) {
        const VIEW_CITY_ROW& r = kViewCityRows[i];
        cities->Add(check(r.check, model.showCountry[i]), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 20);
        cities->Add(new wxStaticText(box, int(r.label), Text(r.label)), 0, wxALIGN_CENTER_VERTICAL);
        cities->Add(button(11 + i, box));
    }
    port->Add(cities, 0, wxALL, 3);
    columns->Add(port, 0, wxEXPAND | wxALL, 6);

    auto* right = new wxBoxSizer(wxVERTICAL);
    auto* masks = new wxStaticBoxSizer(wxVERTICAL, this, Text(2013));
    // i runs from 2 to 10, so the nine mask rows take labels kFirstMaskLabel+0 to +8.
    for (std::size_t i = 2; i <= 10; ++i) {
        const std::uint32_t label = kFirstMaskLabel + std::uint32_t(i - 2);
        masks->Add(row(masks->GetStaticBox(), label, label, button(i, masks->GetStaticBox())), 0, wxEXPAND | wxALL, 2);
    }
    right->Add(masks, 0, wxEXPAND | wxBOTTOM, 6);
    auto* format = new wxStaticBoxSizer(wxVERTICAL, this, Text(2014));
    auto* dms = new wxRadioButton(format->GetStaticBox(), IDC_VIEW_DMS, Text(IDC_VIEW_DMS), wxDefaultPosition,
                                  wxDefaultSize, wxRB_GROUP);
    auto* decimal = new wxRadioButton(format->GetStaticBox(), IDC_VIEW_DECIMAL, Text(IDC_VIEW_DECIMAL));
    format->Add(dms, 0, wxALL, 2);
    format->Add(decimal, 0, wxALL, 2);
    m_binder.Radio({dms, decimal}, model.geoCoordType);
    right->Add(format, 0, wxEXPAND);
    columns->Add(right, 0, wxEXPAND | wxALL, 6);
    top->Add(columns);

    // The buttons hold reserved-colour numbers (-1 for none), so a choice survives OK as it is.
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_binder.Custom([this, i] { m_buttons[i]->SetNumber(m_model.colors[i]); },
                        [this, i] { m_model.colors[i] = m_buttons[i]->GetNumber(); });

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* ok = new wxButton(this, wxID_OK, Text(1));
    auto* cancel = new wxButton(this, wxID_CANCEL, Text(2));
    ok->SetDefault();
    buttons->Add(ok, 0, wxALL, 4);
    buttons->Add(cancel, 0, wxALL, 4);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 6);
    // FromWindow comes first so the colour buttons, choices and radio buttons, which are not
    // copied on change, reach the model before Store.
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        m_binder.FromWindow();
        m_changes = m_model.Store(m_settings);
        EndModal(wxID_OK);
    });

    // Update-UI events of the child controls propagate up to the dialog, so this one handler
    // serves every control id.
    Bind(wxEVT_UPDATE_UI,
         [this](wxUpdateUIEvent& e) { e.Enable(m_model.IsEnabled(std::uint32_t(e.GetId()), m_pCities->GetValue())); });

    SetSizerAndFit(top);
    // Runs after all controls exist and the custom bindings are registered, so every m_buttons
    // entry is set when the model's values go in.
    m_binder.ToWindow();
    CentreOnParent();
}
