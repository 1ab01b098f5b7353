#pragma once
// The view options dialog without its window: what the view draws (coast, grid, cities, mask colours), how
// it places an opened image, and the position format; copied from the settings, edited, written back on OK.
#include <array>
#include <cstdint>

class COptionsTable;

enum : std::uint32_t {
    IDD_VIEW_OPTIONS = 320,
    IDC_VIEW_SHOW_COAST = 1057,
    IDC_VIEW_CENTER = 1059,
    IDC_VIEW_FIT = 1061,
    IDC_VIEW_SHOW_GRID = 1062,
    IDC_VIEW_SHOW_CITIES = 1071,
    IDC_VIEW_DMS = 1073,
    IDC_VIEW_DECIMAL = 1075,
    IDC_VIEW_GRID_STEP = 1076,
    IDC_VIEW_COAST_RESOLUTION = 1077,
};

// A reserved-colour choice: 0-15, or -1 for none. Numbers above 15 count as 15; below -1 as -1.
constexpr std::int32_t ClampReservedColorNumber(std::int32_t n) { return n > 15 ? 15 : n < -1 ? -1 : n; }

// The colour buttons of the dialog, in the order of kViewColorButtons.
struct VIEW_COLOR_BUTTON {
    std::uint32_t control;
    std::int32_t automatic;  // the number "Default" stands for
    std::int32_t COptionsTable::*setting;
};
extern const std::array<VIEW_COLOR_BUTTON, 16> kViewColorButtons;

// The five countries of the cities rows: check box, colour button, colour label.
struct VIEW_CITY_ROW {
    std::uint32_t check, button, label;
    std::int32_t COptionsTable::*shown;
};
extern const std::array<VIEW_CITY_ROW, 5> kViewCityRows;

class CViewOptionsDlgModel {
public:
    explicit CViewOptionsDlgModel(const COptionsTable& settings);

    std::int32_t showCoast = 0, showGrid = 0, centerView = 0, fitWhenOpening = 0, showCities = 0;
    std::array<std::int32_t, 5> showCountry{};  // RU, JP, CN, KR, KP
    std::int32_t gridStepIndex = 0;             // 0..5: 0.1, 0.2, 0.5, 1, 2, 5 degrees
    std::int32_t coastResolutionIndex = 0;      // 0 full, 1 high, 2 intermediate
    std::int32_t geoCoordType = 0;              // 0 degrees, minutes and seconds; 1 decimal degrees
    std::array<std::int32_t, 16> colors{};      // by kViewColorButtons, each -1..15

    // Whether a control is enabled now. `citiesChecked` is the "Show Cities" box as the control shows it.
    bool IsEnabled(std::uint32_t control, bool citiesChecked) const;

    struct CHANGES {
        bool coastResolution = false;
        bool gridStep = false;
    };
    // Writes every value back, in the dialog's order; reports which rebuilds the caller owes.
    CHANGES Store(COptionsTable& settings) const;
};
