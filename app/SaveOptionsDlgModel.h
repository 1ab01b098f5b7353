#pragma once
// The save-options dialog without its window: one group of output settings (the Save* group of Save As
// Image or the Batch* group of the batch), shown as indexes of the dialog's lists, with the enable rules
// and what OK writes back. Cancel writes nothing.
#include <array>
#include <cstdint>
#include <string>

#include "app/JobSettings.h"

class COptionsTable;

class CSaveOptionsDlgModel {
public:
    // Reads the group (Save or Batch) from the settings.
    CSaveOptionsDlgModel(const COptionsTable& options, JOB_SETTINGS_GROUP group);

    // The values the controls show; the dialog's binder reads and writes them. A list index is -1 while no
    // entry is selected (a stored index outside its list).
    std::int32_t nameFormat = 0;  // FILE_NAME_FORMAT radios
    std::int32_t putCoast = 0;
    std::int32_t coastWidthIndex = 0;  // "1 px", "2 px", "3 px"
    std::int32_t putGrid = 0;
    std::int32_t gridWidthIndex = 0;
    std::int32_t gridStepIndex = 0;  // "0.5°", "1°", "2°", "5°"
    std::int32_t gridLabels = 0;     // "With Drawings"
    std::int32_t gridFontIndex = 0;
    std::int32_t gridFontSizeIndex = 0;
    std::int32_t scaleIndex = 0;  // "25%" ... "400%"
    std::int32_t putColorBar = 0;
    std::int32_t colorBarFontIndex = 0;
    std::int32_t colorBarFontSizeIndex = 0;
    std::int32_t orientation = 0;  // 0 "Vertical" (right of the image), 1 "Horizontal"
    std::int32_t putCities = 0;
    std::array<std::int32_t, NATION_COUNT> cities{};  // RU, JP, CN, KR, KP

    // The texts of the lists, in index order.
    static const std::array<const char*, 3>& WidthItems();
    static const std::array<const char*, 4>& GridStepItems();
    static const std::array<const char*, 3>& FontItems();
    static const std::array<const char*, 13>& FontSizeItems();
    static const std::array<const char*, 6>& ScaleItems();

    // The list index of a stored grid step and of a stored pen width.
    static std::int32_t GridStepIndex(double step);
    static std::int32_t WidthIndex(std::int32_t width);

    // Enable rules.
    bool CoastWidthEnabled() const { return putCoast != 0; }
    bool GridControlsEnabled() const { return putGrid != 0; }
    bool GridFontEnabled() const { return putGrid != 0 && gridLabels != 0; }
    bool ColorBarFontEnabled() const { return putColorBar != 0; }
    bool CitiesEnabled() const { return putCities != 0; }

    // True when the name format differs from the one read: the file dialog's proposed name follows it.
    bool NameFormatChanged() const { return nameFormat != m_initialNameFormat; }
    // OK: every value back into its setting of the group; a list left without a selection keeps its setting.
    void Store(COptionsTable& options) const;

private:
    JOB_SETTINGS_GROUP m_group;
    std::int32_t m_initialNameFormat = 0;
};

// The name a save dialog proposes while it is open, over its filter text ("description|patterns|...") and
// the filter chosen (0-based): it ends with the chosen filter's extension whatever the user does with the
// Options... button or the filters. The dialog reports each filter the user chooses; the toolkit's own
// idea of the chosen filter is not asked (it knows none before the user's first choice).
class CSaveNameProposal {
public:
    CSaveNameProposal(std::string filter, int filterIndex);

    int FilterIndex() const { return m_filterIndex; }
    // A base name (the data file's output name in some name format) with the chosen filter's extension,
    // unless it already ends with it (letter case counting); a filter without one ("All Files") keeps it.
    std::string WithExtension(const std::string& name) const;
    // The user chose filter `index`: the name the dialog shows next, from the one it shows now. The old
    // filter's extension gives way to the new one; a name without it gains the new one. An empty name, or a
    // filter without an extension, stays as it is.
    std::string FilterChosen(int index, const std::string& current);

private:
    std::string m_filter;
    int m_filterIndex;
};
