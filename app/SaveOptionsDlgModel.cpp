/*
 * Turns one group of output settings (Save or Batch, through the member pointers of
 * JobSettingFields) into the dialog's list indexes and writes them back on Store. Pen widths and
 * grid steps map to indexes by thresholds and are clamped on return. Font, font size and scale
 * indexes show -1 when the stored value is out of range, and they stay untouched when nothing is
 * selected. CSaveNameProposal separately tracks the chosen filter, so a proposed name always
 * carries that filter's extension as filters change.
 */
#include "app/SaveOptionsDlgModel.h"

#include <algorithm>
#include <utility>

#include "app/Options.h"
#include "platform/FileDialogText.h"

namespace {

// Must follow the order of GridStepItems. Store maps an index straight into this table.
constexpr double kGridSteps[] = {0.5, 1.0, 2.0, 5.0};

// Only the list's size N matters; the texts are not read.
template <std::size_t N>
bool InList(std::int32_t index, const std::array<const char*, N>&)
{
    return index >= 0 && index < static_cast<std::int32_t>(N);
}

// A stored index outside its list selects no entry (-1), as a list given an index it lacks does.
template <std::size_t N>
std::int32_t ShownIndex(std::int32_t index, const std::array<const char*, N>& items)
{
    return InList(index, items) ? index : -1;
}

// Only an entry the list holds is written: an index the user left unselected keeps the stored value.
template <std::size_t N>
void StoreIndex(std::int32_t& setting, std::int32_t index, const std::array<const char*, N>& items)
{
    if (InList(index, items)) setting = index;
}

}  // namespace

const std::array<const char*, 3>& CSaveOptionsDlgModel::WidthItems()
{
    static const std::array<const char*, 3> items{"1 px", "2 px", "3 px"};
    return items;
}

const std::array<const char*, 4>& CSaveOptionsDlgModel::GridStepItems()
{
    static const std::array<const char*, 4> items{"0.5\xC2\xB0", "1\xC2\xB0", "2\xC2\xB0", "5\xC2\xB0"};
    return items;
}

const std::array<const char*, 3>& CSaveOptionsDlgModel::FontItems()
{
    static const std::array<const char*, 3> items{"Times New Roman", "Arial Cyr", "Courier New"};
    return items;
}

const std::array<const char*, 13>& CSaveOptionsDlgModel::FontSizeItems()
{
    static const std::array<const char*, 13> items{"Auto", "12px", "14px", "16px", "18px", "20px", "22px",
                                                   "24px", "26px", "28px", "36px", "48px", "72px"};
    return items;
}

const std::array<const char*, 6>& CSaveOptionsDlgModel::ScaleItems()
{
    static const std::array<const char*, 6> items{"25%", "50%", "100%", "200%", "300%", "400%"};
    return items;
}

std::int32_t CSaveOptionsDlgModel::GridStepIndex(double step)
{
    // Rounds down to a listed step, e.g. a stored 3.0 shows as "2°" (index 2), and OK then stores
    // 2.0. Anything below 1.0, including zero or negative values, shows as 0.5°.
    if (step >= 5.0) return 3;
    if (step >= 2.0) return 2;
    if (step >= 1.0) return 1;
    return 0;
}

std::int32_t CSaveOptionsDlgModel::WidthIndex(std::int32_t width)
{
    // Widths of zero or less show as "1 px", and anything above 3 shows as "3 px". Store writes
    // index + 1, so an out-of-range width becomes 1 or 3.
    if (width > 2) return 2;
    if (width > 1) return 1;
    return 0;
}

CSaveOptionsDlgModel::CSaveOptionsDlgModel(const COptionsTable& o, JOB_SETTINGS_GROUP group) : m_group(group)
{
    const JOB_SETTING_FIELDS& f = JobSettingFields(group);
    nameFormat = o.*f.nameFormat;
    // Kept to compare against in NameFormatChanged after the user edits nameFormat.
    m_initialNameFormat = nameFormat;
    putCoast = o.*f.putCoast;
    coastWidthIndex = WidthIndex(o.*f.coastWidth);
    putGrid = o.*f.putGrid;
    gridWidthIndex = WidthIndex(o.*f.gridWidth);
    gridStepIndex = GridStepIndex(o.*f.gridStep);
    gridLabels = o.*f.gridPutDrawings;
    gridFontIndex = ShownIndex(o.*f.gridFontIndex, FontItems());
    gridFontSizeIndex = ShownIndex(o.*f.gridFontSize, FontSizeItems());
    scaleIndex = ShownIndex(o.*f.scaleIndex, ScaleItems());
    putColorBar = o.*f.putColorBar;
    colorBarFontIndex = ShownIndex(o.*f.colorBarFontIndex, FontItems());
    colorBarFontSizeIndex = ShownIndex(o.*f.colorBarFontSizeIndex, FontSizeItems());
    // A non-zero colorBarRightOfImage means vertical (0). Store writes back 1 or 0, so other
    // non-zero values normalise to 1.
    orientation = o.*f.colorBarRightOfImage ? 0 : 1;
    putCities = o.*f.putCities;
    for (std::size_t n = 0; n < cities.size(); ++n) cities[n] = o.*f.cities[n];
}

void CSaveOptionsDlgModel::Store(COptionsTable& o) const
{
    const JOB_SETTING_FIELDS& f = JobSettingFields(m_group);
    o.*f.nameFormat = nameFormat;
    o.*f.putCoast = putCoast;
    // The clamp keeps a -1 left by the binder from writing a width of 0; it becomes 1 px.
    o.*f.coastWidth = std::clamp(coastWidthIndex, 0, 2) + 1;
    o.*f.putGrid = putGrid;
    o.*f.gridWidth = std::clamp(gridWidthIndex, 0, 2) + 1;
    // A clamped index never reads outside kGridSteps, so -1 stores 0.5.
    o.*f.gridStep = kGridSteps[std::clamp(gridStepIndex, 0, 3)];
    o.*f.gridPutDrawings = gridLabels;
    StoreIndex(o.*f.gridFontIndex, gridFontIndex, FontItems());
    StoreIndex(o.*f.gridFontSize, gridFontSizeIndex, FontSizeItems());
    StoreIndex(o.*f.scaleIndex, scaleIndex, ScaleItems());
    o.*f.putColorBar = putColorBar;
    StoreIndex(o.*f.colorBarFontIndex, colorBarFontIndex, FontItems());
    StoreIndex(o.*f.colorBarFontSizeIndex, colorBarFontSizeIndex, FontSizeItems());
    o.*f.colorBarRightOfImage = orientation == 0 ? 1 : 0;
    o.*f.putCities = putCities;
    for (std::size_t n = 0; n < cities.size(); ++n) o.*f.cities[n] = cities[n];
}

CSaveNameProposal::CSaveNameProposal(std::string filter, int filterIndex)
    : m_filter(std::move(filter)), m_filterIndex(filterIndex)
{}

std::string CSaveNameProposal::WithExtension(const std::string& name) const
{
    return pelisk::NameWithExtension(name, pelisk::FilterExtension(m_filter, m_filterIndex));
}

std::string CSaveNameProposal::FilterChosen(int index, const std::string& current)
{
    // The old extension must be read before the index changes, since NameForFilterChange needs it
    // to strip from the current name.
    const std::string oldExtension = pelisk::FilterExtension(m_filter, m_filterIndex);
    m_filterIndex = index;
    // The index is updated even for an empty name, so later WithExtension calls use the new
    // filter.
    if (current.empty()) return current;
    return WithExtension(pelisk::NameForFilterChange(current, oldExtension, pelisk::FilterExtension(m_filter, index)));
}
