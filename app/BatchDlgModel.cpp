/*
 * Keeps the batch dialog's state as plain fields, which the window reads and writes. The
 * constructor copies and clamps the Batch* settings from the options table. CheckAndStore must
 * pass before anything goes back into the table; MakeJob then builds the run's job from the stored
 * settings. Worker reports come back through ItemChanged and ItemReason. The format check boxes,
 * their control ids, their names and the Batch*_checked members share one index order.
 */
#include "app/BatchDlgModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include "app/JobSettings.h"
#include "app/LevelsDlgModel.h"
#include "app/Options.h"
#include "app/TextFormat.h"
#include "platform/Resources.h"

namespace {

constexpr std::uint32_t IDS_NOT_A_FOLDER = 179;
// The only level values Start accepts.
constexpr double kLowestLevel = -32768, kHighestLevel = 32767;
constexpr int kHighestQuality = 99;

using O = COptionsTable;
// The Batch*_checked settings in bit order.
constexpr std::array<std::int32_t O::*, kBatchFormatCount> kFormatSettings{
    &O::BatchBMP_checked, &O::BatchGIF_checked, &O::BatchJPG_checked, &O::BatchPCX_checked,
    &O::BatchPNG_checked, &O::BatchTGA_checked, &O::BatchTIF_checked, &O::BatchASC_checked};

// Prints up to 15 significant digits, so 0.1 shows as "0.1" and not as a long binary expansion.
std::string LevelText(double value)
{
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, r.ptr);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    // The empty path is refused before stat is called; stat follows links, so a link to a folder
    // counts as one.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string RangeMessage(double low, double high)
{
    return pelisk::FormatStringResource(NUMBER_RANGE_STRING_ID,
                                        {pelisk::FormatGeneralUpper(low), pelisk::FormatGeneralUpper(high)});
}

}  // namespace

const std::array<std::uint32_t, kBatchFormatCount>& CBatchDlgModel::FormatControls()
{
    static const std::array<std::uint32_t, kBatchFormatCount> ids{IDC_BATCH_BMP, IDC_BATCH_GIF, IDC_BATCH_JPG,
                                                                  IDC_BATCH_PCX, IDC_BATCH_PNG, IDC_BATCH_TGA,
                                                                  IDC_BATCH_TIF, IDC_BATCH_ASC};
    return ids;
}

const std::array<const char*, kBatchFormatCount>& CBatchDlgModel::FormatNames()
{
    static const std::array<const char*, kBatchFormatCount> names{"BMP", "GIF", "JPG", "PCX",
                                                                  "PNG", "TGA", "TIF", "ASC"};
    return names;
}

CBatchDlgModel::CBatchDlgModel(const COptionsTable& o)
{
    lowText = LevelText(o.BatchLowLevelValue);
    highText = LevelText(o.BatchHighLevelValue);
    // Out-of-range stored values are pulled to the nearest valid choice; any placement other than
    // 1 means beside each data file.
    units = std::clamp(o.BatchLevelUnits, 0, 2);
    eqType = std::clamp(o.BatchEqType, 0, 1);
    placement = o.BatchSaveFolderType == 1 ? 1 : 0;
    folder = o.SpecificStartFolderStr;
    // Each format flag is read through the member pointer at the same index, e.g. formats[2] from
    // BatchJPG_checked.
    for (std::size_t i = 0; i < formats.size(); ++i) formats[i] = o.*kFormatSettings[i];
    SetQuality(std::clamp(o.BatchJpegQuality, 0, kHighestQuality));
}

void CBatchDlgModel::AddFiles(const std::vector<std::string>& paths)
{
    // The list grows inside the loop, so a path given twice in one call is added only once.
    for (const std::string& path : paths) {
        const bool listed =
            std::any_of(items.begin(), items.end(), [&](const FILE_ITEM& item) { return item.dataPath == path; });
        if (!listed) items.push_back({path, "", "", ""});
    }
}

void CBatchDlgModel::Remove(std::vector<int> rows)
{
    // Sorting and removing duplicates, then erasing from the highest row down, keeps earlier
    // erasures from shifting rows still to go: {3, 1, 3} becomes {1, 3}, erasing 3 and then 1.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        if (*it >= 0 && *it < static_cast<int>(items.size())) items.erase(items.begin() + *it);
}

bool CBatchDlgModel::AnyFormatChecked() const
{
    return std::any_of(formats.begin(), formats.end(), [](std::int32_t f) { return f != 0; });
}

void CBatchDlgModel::SetQuality(int value)
{
    quality = std::clamp(value, 0, kHighestQuality);
    qualityText = std::to_string(quality);
}

void CBatchDlgModel::SetFolder(const std::string& chosen)
{
    folder = chosen;
    // A slash is added only when missing: "/data" becomes "/data/".
    if (folder.empty() || folder.back() != '/') folder += '/';
}

CBatchDlgModel::START_CHECK CBatchDlgModel::CheckAndStore(COptionsTable& o, std::string& message,
                                                          std::uint32_t& control)
{
    double low = 0, high = 0;
    long long q = 0;
    const auto levelOk = [](const std::string& text, double& value) {
        return pelisk::ParseTypedNumber(text, value) && value >= kLowestLevel && value <= kHighestLevel;
    };
    // Checks run as levels, quality, folder, and the first failure returns; the options table is
    // written only after all pass.
    if (!levelOk(lowText, low) || !levelOk(highText, high)) {
        // Parsing the low text again decides which edit gets the focus; when both are bad, the low
        // edit wins.
        control = levelOk(lowText, low) ? IDC_BATCH_HIGH : IDC_BATCH_LOW;
        message = RangeMessage(kLowestLevel, kHighestLevel);
        return START_CHECK::BadNumber;
    }
    // The edit's text decides the stored quality even if it differs from the slider's last value.
    if (!pelisk::ParseTypedInteger(qualityText, q) || q < 0 || q > kHighestQuality) {
        control = IDC_BATCH_QUALITY;
        message = RangeMessage(0, kHighestQuality);
        return START_CHECK::BadNumber;
    }
    if (placement == 1 && !IsFolder(folder)) {
        control = IDC_BATCH_FOLDER;
        message = pelisk::StringResource(IDS_NOT_A_FOLDER);
        return START_CHECK::BadFolder;
    }
    // Only here does the typed quality replace the field, so a refused check leaves it as the
    // slider set it.
    quality = static_cast<std::int32_t>(q);
    o.BatchSaveFolderType = placement;
    o.SpecificStartFolderStr = folder;
    o.BatchLowLevelValue = low;
    o.BatchHighLevelValue = high;
    o.BatchLevelUnits = units;
    o.BatchEqType = eqType;
    o.BatchJpegQuality = quality;
    // Writes the flags back through the same member pointers the constructor read them with.
    for (std::size_t i = 0; i < formats.size(); ++i) o.*kFormatSettings[i] = formats[i];
    return START_CHECK::Ok;
}

BATCH_JOB CBatchDlgModel::MakeJob(const COptionsTable& o, const COLOR_PALETTE& palette) const
{
    BATCH_JOB job;
    // Only the paths go into the job; each item's status and output base stay with the dialog.
    for (const FILE_ITEM& item : items) job.dataPaths.push_back(item.dataPath);
    job.palette = palette;
    CONVERT_JOB_SETTINGS s = JobSettingsFromGroup(o, JOB_SETTINGS_GROUP::Batch, job.palette);
    // The batch has no "colour bar only" of its own: it follows the console's.
    s.colorBarOnly = o.ConvertPutColorBarONLY;
    job.params = MakeConvertFileParams(s);
    // The runner points the job at its own copy of the palette.
    job.params.render.settings.palette = nullptr;
    return job;
}

void CBatchDlgModel::ItemChanged(int index, const std::string& status, const std::string& outputBase)
{
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    FILE_ITEM& item = items[static_cast<std::size_t>(index)];
    item.status = status;
    item.outputBase = outputBase;
    // A new status drops the old reason, so a reason must be reported after its status or it is
    // lost.
    item.reason.clear();
}

void CBatchDlgModel::ItemReason(int index, const std::string& reason)
{
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    // Changes only the reason, leaving the status and output base as they were.
    items[static_cast<std::size_t>(index)].reason = reason;
}
