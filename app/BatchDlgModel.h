#pragma once
// The batch dialog without its window: the file list with each item's output base and status, the levels,
// units, scale type, placement, output folder, formats and JPEG quality, the enable rules, Start's checks
// and the settings it writes, and the immutable job a run takes. The runner does the work.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/BatchRunner.h"

class COptionsTable;
struct COLOR_PALETTE;

// Dialog 327 and the overwrite question 328, with their controls.
enum : std::uint32_t {
    IDD_BATCH = 327,
    IDD_BATCH_OVERWRITE = 328,
    IDC_BATCH_LIST = 1108,
    IDC_BATCH_ADD = 1122,
    IDC_BATCH_REMOVE = 1106,
    IDC_BATCH_REMOVE_ALL = 1107,
    IDC_BATCH_LOW = 1084,
    IDC_BATCH_HIGH = 1085,
    IDC_BATCH_UNITS = 1086,
    IDC_BATCH_EQ_TYPE = 1130,
    IDC_BATCH_SAME_FOLDER = 1126,
    IDC_BATCH_THIS_FOLDER = 1127,
    IDC_BATCH_FOLDER = 1112,
    IDC_BATCH_BROWSE = 1113,
    IDC_BATCH_BMP = 1114,
    IDC_BATCH_GIF = 1116,
    IDC_BATCH_JPG = 1119,
    IDC_BATCH_PCX = 1117,
    IDC_BATCH_PNG = 1115,
    IDC_BATCH_TIF = 1118,
    IDC_BATCH_TGA = 1128,
    IDC_BATCH_ASC = 1125,
    IDC_BATCH_QUALITY_SLIDER = 1120,
    IDC_BATCH_QUALITY = 1121,
    IDC_BATCH_OPTIONS = 1129,
    IDC_BATCH_START = 1123,
    IDC_BATCH_STOP = 1124,
    IDC_BATCH_CLOSE = 2,
    IDC_BATCH_UNITS_LABEL = 1161,
    IDC_BATCH_EQ_LABEL = 1162,
    IDC_BATCH_LEVELS_GROUP = 1163,
    IDC_BATCH_LOW_LABEL = 1164,
    IDC_BATCH_HIGH_LABEL = 1165,
    IDC_BATCH_OUTPUT_GROUP = 1166,
    IDC_BATCH_QUALITY_LABEL = 1167,
    IDC_OVERWRITE_TEXT = 1131,
    IDC_OVERWRITE_YES = 6,
    IDC_OVERWRITE_NO = 7,
    IDC_OVERWRITE_YES_TO_ALL = 1102,
    IDC_OVERWRITE_CANCEL = 2,
};

struct FILE_ITEM {
    std::string dataPath;
    std::string outputBase;
    std::string status;
    std::string reason;  // why it failed, in the system's words; shown beside the status, never in it
};

// The format check boxes in the order of the job's bits (BMP, GIF, JPG, PCX, PNG, TGA, TIF, ASC).
constexpr int kBatchFormatCount = 8;

class CBatchDlgModel {
public:
    explicit CBatchDlgModel(const COptionsTable& options);

    std::vector<FILE_ITEM> items;
    std::string lowText, highText;  // the level edits
    std::int32_t units = 0;         // LEVEL_UNITS
    std::int32_t eqType = 0;        // EQ_TYPE
    std::int32_t placement = 0;     // 0 beside each data file, 1 the chosen folder
    std::string folder;             // SpecificStartFolderStr
    std::array<std::int32_t, kBatchFormatCount> formats{};
    std::string qualityText;  // the JPEG quality edit, 0-99
    std::int32_t quality = 80;

    // The format check box controls in bit order.
    static const std::array<std::uint32_t, kBatchFormatCount>& FormatControls();
    static const std::array<const char*, kBatchFormatCount>& FormatNames();

    // Appends each path not in the list yet (exact comparison), in the given order.
    void AddFiles(const std::vector<std::string>& paths);
    // Removes the items at these rows (the others keep their order).
    void Remove(std::vector<int> rows);
    void RemoveAll() { items.clear(); }
    bool AnyFormatChecked() const;
    // The slider moved: the quality and its edit follow.
    void SetQuality(int value);
    // A folder chosen with Browse...: it ends in "/" and becomes the folder and SpecificStartFolderStr.
    void SetFolder(const std::string& chosen);

    // Enable rules; `running` and `stopRequested` come from the runner.
    bool StartEnabled(bool running) const { return !running && !items.empty() && AnyFormatChecked(); }
    static bool StopEnabled(bool running, bool stopRequested) { return running && !stopRequested; }
    static bool CloseEnabled(bool running) { return !running; }
    bool RemoveEnabled(bool running) const { return !running && !items.empty(); }
    static bool AddEnabled(bool running) { return !running; }
    bool FolderEnabled() const { return placement == 1; }
    bool QualityEnabled() const { return formats[2] != 0; }

    enum class START_CHECK { Ok, BadNumber, BadFolder };
    // Start's checks: levels in -32768..32767 and the quality in 0..99 (message: the range text of the
    // refused number, control: its id); for the chosen folder, that it names an existing folder (message
    // 179). Ok: the choices are written to the Batch* settings and SpecificStartFolderStr.
    START_CHECK CheckAndStore(COptionsTable& options, std::string& message, std::uint32_t& control);
    // The job of a run from the Batch* settings (after CheckAndStore) with a copy of the palette.
    BATCH_JOB MakeJob(const COptionsTable& options, const COLOR_PALETTE& palette) const;
    // A worker's report of item `index`; out-of-range indexes are ignored.
    void ItemChanged(int index, const std::string& status, const std::string& outputBase);
    void ItemReason(int index, const std::string& reason);
    // The placement the worker reads as it names each item.
    BATCH_PLACEMENT Placement() const { return {placement == 1, folder}; }
};
