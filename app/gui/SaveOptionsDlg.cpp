/*
 * Builds the save-options dialog from controls whose ids are also their text ids, and binds each
 * control to a field of CSaveOptionsDlgModel through CDialogBinder. The binder writes the model
 * into the controls once they are laid out and reads them back on OK and on every switch toggle.
 * FollowSwitches reads the controls and then asks the model which dependent controls to enable.
 * EditSaveOptions builds the model from the options table and group, runs the dialog, and stores
 * the model only when OK ends it.
 */
#include "app/gui/SaveOptionsDlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/Options.h"
#include "platform/Resources.h"

namespace {

constexpr std::uint32_t IDD_SAVE_OPTIONS = 314;
constexpr std::uint32_t IDS_AUTOMATIC_SIZE = 203;

// Items are appended in array order, so a choice's selection index is the position in the model's
// item list that the Choice binding relies on.
template <std::size_t N>
wxChoice* MakeChoice(wxWindow* parent, int id, const std::array<const char*, N>& items)
{
    auto* choice = new wxChoice(parent, id);
    for (const char* item : items) choice->Append(Utf8(item));
    return choice;
}

}  // namespace

CSaveOptionsDlg::CSaveOptionsDlg(wxWindow* parent, CSaveOptionsDlgModel& model)
    : wxDialog(parent, wxID_ANY, DialogText(IDD_SAVE_OPTIONS, PELISK_DIALOG_CAPTION)), m_model(model)
{
    // `text` looks a string up by this dialog's id and a control id; `check` makes a checkbox
    // labelled with the text of its own id.
    const auto text = [](std::uint32_t id) { return DialogText(IDD_SAVE_OPTIONS, id); };
    const auto check = [&](int id) { return new wxCheckBox(this, id, text(std::uint32_t(id))); };
    using M = CSaveOptionsDlgModel;
    auto* top = new wxBoxSizer(wxVERTICAL);

    // wxRB_GROUP starts a new group, keeping the name-format pair apart from the orientation pair;
    // the Radio binding stores the button's position in the list.
    auto* name0 = new wxRadioButton(this, 1001, text(1001), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    auto* name1 = new wxRadioButton(this, 1002, text(1002));
    top->Add(name0, 0, wxALL, 4);
    top->Add(name1, 0, wxALL, 4);
    m_binder.Radio({name0, name1}, model.nameFormat);

    // Four columns: each switch sits in the first column with its dependent controls to its right.
    // Spacers fill the cells that have no control, so the rows stay aligned.
    auto* grid = new wxFlexGridSizer(4, 4, 6);
    auto* coast = check(1003);
    auto* coastWidth = MakeChoice(this, 1004, M::WidthItems());
    grid->Add(coast);
    grid->Add(coastWidth);
    grid->AddSpacer(0);
    grid->AddSpacer(0);
    auto* putGrid = check(1062);
    auto* gridWidth = MakeChoice(this, 1006, M::WidthItems());
    auto* gridStep = MakeChoice(this, 1007, M::GridStepItems());
    auto* labels = check(1010);
    grid->Add(putGrid);
    grid->Add(gridWidth);
    grid->Add(gridStep);
    grid->Add(labels);
    auto* gridFont = MakeChoice(this, 1008, M::FontItems());
    auto* gridSize = MakeChoice(this, 1009, M::FontSizeItems());
    // The first size is the automatic one, named in the interface's language.
    gridSize->SetString(0, Utf8(pelisk::StringResource(IDS_AUTOMATIC_SIZE)));
    grid->AddSpacer(0);
    grid->Add(gridFont);
    grid->Add(gridSize);
    grid->AddSpacer(0);
    auto* bar = check(1012);
    auto* barFont = MakeChoice(this, 1013, M::FontItems());
    auto* barSize = MakeChoice(this, 1014, M::FontSizeItems());
    barSize->SetString(0, Utf8(pelisk::StringResource(IDS_AUTOMATIC_SIZE)));
    grid->Add(bar);
    grid->Add(barFont);
    grid->Add(barSize);
    grid->AddSpacer(0);
    top->Add(grid, 0, wxALL, 6);

    auto* orientation = new wxBoxSizer(wxHORIZONTAL);
    auto* vertical = new wxRadioButton(this, 1015, text(1015), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    auto* horizontal = new wxRadioButton(this, 1016, text(1016));
    orientation->Add(vertical, 0, wxRIGHT, 8);
    orientation->Add(horizontal);
    top->Add(orientation, 0, wxALL, 6);

    auto* cities = new wxBoxSizer(wxHORIZONTAL);
    auto* putCities = check(1021);
    cities->Add(putCities, 0, wxRIGHT, 8);
    // Ids in nation order: box n is bound to model.cities[n] and is enabled together with the
    // others in FollowSwitches.
    const int cityIds[NATION_COUNT] = {1074, 1078, 1080, 1082, 1084};
    wxCheckBox* cityBoxes[NATION_COUNT] = {};
    for (int n = 0; n < NATION_COUNT; ++n) {
        cityBoxes[n] = check(cityIds[n]);
        cities->Add(cityBoxes[n], 0, wxRIGHT, 4);
        m_binder.Check(cityBoxes[n], model.cities[std::size_t(n)]);
    }
    top->Add(cities, 0, wxALL, 6);

    auto* scale = new wxBoxSizer(wxHORIZONTAL);
    scale->Add(new wxStaticText(this, wxID_ANY, text(1011)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* scaleChoice = MakeChoice(this, 1011, M::ScaleItems());
    scale->Add(scaleChoice);
    top->Add(scale, 0, wxALL, 6);

    auto* buttons = new wxStdDialogButtonSizer;
    // Labels come from text ids 1 and 2, while the standard ids let the sizer order the buttons
    // and make ShowModal return wxID_OK or wxID_CANCEL.
    buttons->AddButton(new wxButton(this, wxID_OK, text(1)));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, text(2)));
    buttons->Realize();
    top->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 6);

    m_binder.Check(coast, model.putCoast);
    m_binder.Choice(coastWidth, model.coastWidthIndex);
    m_binder.Check(putGrid, model.putGrid);
    m_binder.Choice(gridWidth, model.gridWidthIndex);
    m_binder.Choice(gridStep, model.gridStepIndex);
    m_binder.Check(labels, model.gridLabels);
    m_binder.Choice(gridFont, model.gridFontIndex);
    m_binder.Choice(gridSize, model.gridFontSizeIndex);
    m_binder.Check(bar, model.putColorBar);
    m_binder.Choice(barFont, model.colorBarFontIndex);
    m_binder.Choice(barSize, model.colorBarFontSizeIndex);
    m_binder.Radio({vertical, horizontal}, model.orientation);
    m_binder.Check(putCities, model.putCities);
    m_binder.Choice(scaleChoice, model.scaleIndex);
    for (wxCheckBox* box : {coast, putGrid, labels, bar, putCities})
        box->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { FollowSwitches(); });
    // Choices and radio buttons are read back only here; Skip then lets the default handling end
    // the dialog with wxID_OK.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent& e) {
            m_binder.FromWindow();
            e.Skip();
        },
        wxID_OK);

    SetSizerAndFit(top);
    // The model's values go into the controls after layout. FollowSwitches then reads those same
    // values back and sets the initial enabled states.
    m_binder.ToWindow();
    FollowSwitches();
}

void CSaveOptionsDlg::FollowSwitches()
{
    // The enable queries look at the model, not the controls, so the controls must be copied in
    // first.
    m_binder.FromWindow();
    const auto enable = [this](std::initializer_list<int> ids, bool on) {
        for (int id : ids)
            if (wxWindow* w = FindWindow(id)) w->Enable(on);
    };
    enable({1004}, m_model.CoastWidthEnabled());
    enable({1006, 1007, 1010}, m_model.GridControlsEnabled());
    enable({1008, 1009}, m_model.GridFontEnabled());
    enable({1013, 1014}, m_model.ColorBarFontEnabled());
    enable({1074, 1078, 1080, 1082, 1084}, m_model.CitiesEnabled());
}

// Cancel leaves `options` untouched and returns false.
bool EditSaveOptions(wxWindow* parent, COptionsTable& options, JOB_SETTINGS_GROUP group, bool* nameFormatChanged)
{
    CSaveOptionsDlgModel model(options, group);
    CSaveOptionsDlg dialog(parent, model);
    if (dialog.ShowModal() != wxID_OK) return false;
    model.Store(options);
    // `nameFormatChanged` may be null; it is set only when the dialog ends with OK.
    if (nameFormatChanged) *nameFormatChanged = model.NameFormatChanged();
    return true;
}
