/*
 * Two tables tie dialog controls to option fields by member pointer: colour buttons to reserved
 * colour numbers, and city rows to their check, colour button, label and shown flag. The
 * constructor copies the options into the model, passing every colour through
 * ClampReservedColorNumber. IsEnabled derives each control's enabled state from the model's coast,
 * grid and country flags and a caller-supplied cities check state. Store writes everything back
 * and reports whether the coast resolution or the grid step changed. Store indexes
 * kViewColorButtons by position: entry 0 is the coast colour, entries 1 to 10 follow, and entries
 * 11 to 15 are the city colours in kViewCityRows order.
 */
#include "app/ViewOptionsDlgModel.h"

#include "app/Options.h"

const std::array<VIEW_COLOR_BUTTON, 16> kViewColorButtons = {{
    {1056, 14, &COptionsTable::ViewShowCoastLineReserveColorNum},
    {1058, 14, &COptionsTable::ViewShowCoordinateScaleReserveColorNum},
    {1063, 9, &COptionsTable::ViewShowOldProjMaskReservedColorNum},
    {1069, 8, &COptionsTable::ViewShowLandMaskReservedColorNum},
    {1070, 13, &COptionsTable::ViewShowSeaMaskReservedColorNum},
    {1065, 11, &COptionsTable::ViewShowOutOfProjPixelReservedColorNum},
    {1072, 8, &COptionsTable::ViewShowMODISMaskReservedColorNum},
    {1064, 10, &COptionsTable::ViewShowTimingErrorPixelReservedColorNum},
    {1067, 2, &COptionsTable::ViewShowMultichDeletedReservedColorNum},
    {1068, 15, &COptionsTable::ViewShowDistillDeletedReservedColorNum},
    {1066, 12, &COptionsTable::ViewShowCalibrDeletedPixelReservedColorNum},
    {1060, 10, &COptionsTable::ViewShowCitiesRUReservedColorNum},
    {1079, 10, &COptionsTable::ViewShowCitiesJPReservedColorNum},
    {1081, 10, &COptionsTable::ViewShowCitiesCNReservedColorNum},
    {1083, 10, &COptionsTable::ViewShowCitiesKRReservedColorNum},
    {1085, 10, &COptionsTable::ViewShowCitiesKPReservedColorNum},
}};

// Each row's colour button id equals the control of colour entry 11 plus the row's index, which
// the constructor and Store rely on.
const std::array<VIEW_CITY_ROW, 5> kViewCityRows = {{
    {1074, 1060, 1095, &COptionsTable::ViewShowCitiesRU},
    {1078, 1079, 1096, &COptionsTable::ViewShowCitiesJP},
    {1080, 1081, 1097, &COptionsTable::ViewShowCitiesCN},
    {1082, 1083, 1098, &COptionsTable::ViewShowCitiesKR},
    {1084, 1085, 1099, &COptionsTable::ViewShowCitiesKP},
}};

CViewOptionsDlgModel::CViewOptionsDlgModel(const COptionsTable& s)
    : showCoast(s.ViewShowCoastline),
      showGrid(s.ViewShowCoordinateScale),
      centerView(s.CenterViewMode),
      fitWhenOpening(s.FitImageWhenOpenMode),
      showCities(s.ViewShowCitiesAll),
      gridStepIndex(s.ViewShowCoordinateScaleID),
      coastResolutionIndex(s.ViewShowCoastLineResolutionID),
      geoCoordType(s.ViewShowGeoCoordType)
{
    // Member pointers read each nation's shown flag from the options.
    for (std::size_t i = 0; i < kViewCityRows.size(); ++i) showCountry[i] = s.*kViewCityRows[i].shown;
    for (std::size_t i = 0; i < kViewColorButtons.size(); ++i)
        colors[i] = ClampReservedColorNumber(s.*kViewColorButtons[i].setting);
}

bool CViewOptionsDlgModel::IsEnabled(std::uint32_t control, bool citiesChecked) const
{
    switch (control) {
    // The coast colour button, resolution list and two other controls follow the coastline check.
    case 1056:
    case IDC_VIEW_COAST_RESOLUTION:
    case 1093:
    case 1094: return showCoast != 0;
    // The grid colour button, step list and two other controls follow the grid check.
    case 1058:
    case IDC_VIEW_GRID_STEP:
    case 1091:
    case 1092: return showGrid != 0;
    default: break;
    }
    for (std::size_t i = 0; i < kViewCityRows.size(); ++i) {
        const VIEW_CITY_ROW& row = kViewCityRows[i];
        // The nation checks use the live cities check passed in, not showCities, so they react
        // before anything is stored.
        if (control == row.check) return citiesChecked;
        if (control == row.button || control == row.label) return citiesChecked && showCountry[i] != 0;
    }
    // Controls that are not listed here are always enabled.
    return true;
}

CViewOptionsDlgModel::CHANGES CViewOptionsDlgModel::Store(COptionsTable& s) const
{
    CHANGES changes;
    // Finds a colour by control id, giving -1 for an id missing from the table.
    auto color = [this](std::uint32_t control) {
        for (std::size_t i = 0; i < kViewColorButtons.size(); ++i)
            if (kViewColorButtons[i].control == control) return colors[i];
        return std::int32_t{-1};
    };
    s.ViewShowCoastline = showCoast;
    s.ViewShowCoastLineReserveColorNum = color(1056);
    // The flag is set only when the index really differs, so an unchanged resolution reports no
    // change.
    if (s.ViewShowCoastLineResolutionID != coastResolutionIndex) {
        s.ViewShowCoastLineResolutionID = coastResolutionIndex;
        changes.coastResolution = true;
    }
    s.ViewShowCoordinateScale = showGrid;
    if (s.ViewShowCoordinateScaleID != gridStepIndex) {
        s.ViewShowCoordinateScaleID = gridStepIndex;
        changes.gridStep = true;
    }
    // The grid colour and the eleven mask colours, then the cities.
    for (std::size_t i = 1; i < 11; ++i) s.*kViewColorButtons[i].setting = colors[i];
    s.ViewShowCitiesAll = showCities;
    for (std::size_t i = 0; i < kViewCityRows.size(); ++i) {
        s.*kViewCityRows[i].shown = showCountry[i];
        // Index 11 + i pairs each city row with its own colour entry.
        s.*kViewColorButtons[11 + i].setting = colors[11 + i];
    }
    s.CenterViewMode = centerView;
    s.FitImageWhenOpenMode = fitWhenOpening;
    s.ViewShowGeoCoordType = geoCoordType;
    return changes;
}
