#pragma once
// The texts of the statistics dialogs: a statistics record formatted as raw values and, for a calibrated
// file, as physical values with their units. The dialogs only show these texts.
#include <cstdint>
#include <string>

class CNOAADataFile;
struct DATA_STATISTICS;

enum : std::uint32_t {
    IDD_CAL_STATISTICS = 318,
    IDD_STATISTICS = 319,
};

// One column of seven texts (UTF-8).
struct STATISTICS_COLUMN {
    std::string minimum, average, maximum, range, dispersion, mode, deviation;
};

struct STATISTICS_TEXTS {
    std::uint32_t dialogId = IDD_STATISTICS;  // 318 with the physical column, 319 without
    std::string caption;                      // "File Statistics" for the whole file, else the dialog's own
    STATISTICS_COLUMN raw;
    STATISTICS_COLUMN physical;  // empty for an uncalibrated file
};

// Raw texts: "%.2f" with trailing zeros trimmed ("---" for a negative dispersion or deviation).
STATISTICS_COLUMN RawStatisticsTexts(const DATA_STATISTICS& record);
// Physical texts through the file's calibration, followed by its units; "---" where a value has no
// physical counterpart.
STATISTICS_COLUMN PhysicalStatisticsTexts(CNOAADataFile& file, const DATA_STATISTICS& record);

STATISTICS_TEXTS BuildStatisticsTexts(CNOAADataFile& file, const DATA_STATISTICS& record);

// Control ids of the two columns, by row (minimum, average, maximum, range, dispersion, mode, deviation).
inline constexpr std::uint32_t kRawStatisticsControls[7] = {1042, 1043, 1044, 1045, 1046, 1047, 1048};
inline constexpr std::uint32_t kPhysicalStatisticsControls[7] = {1049, 1050, 1051, 1052, 1053, 1054, 1055};
