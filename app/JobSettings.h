#pragma once
// One road from a settings group to the settings of a conversion job. The console conversion (ConvertOptions),
// the interface's Save As Image (the Save* settings) and the batch (the Batch* settings) describe a job with
// groups of about 25 settings each that differ only in their names and in which of them a group has; the
// table behind JobSettingsFromGroup names them once, so no caller copies the mapping.
#include <array>
#include <cstdint>

#include "app/Options.h"
#include "render/ConvertParams.h"
#include "render/Palette.h"

enum class JOB_SETTINGS_GROUP {
    Convert,  // ConvertOptions: the console conversion
    Save,     // SaveOptions, Save As Image: no formats, levels or scale type (the document gives them)
    Batch,    // SaveOptions, batch: everything but "colour bar only"
};

using JobIntSetting = std::int32_t COptionsTable::*;
using JobDoubleSetting = double COptionsTable::*;

// Where a group keeps each field of a job; null where the group has no such setting. The save-options
// dialog edits the Save and Batch groups through the same table.
struct JOB_SETTING_FIELDS {
    JobIntSetting eqType = nullptr;
    JobIntSetting bmp = nullptr;
    JobIntSetting gif = nullptr;
    JobIntSetting jpg = nullptr;
    JobIntSetting pcx = nullptr;
    JobIntSetting png = nullptr;
    JobIntSetting tga = nullptr;
    JobIntSetting tif = nullptr;
    JobIntSetting asc = nullptr;
    JobIntSetting jpegQuality = nullptr;
    JobIntSetting nameFormat = nullptr;
    JobIntSetting scaleIndex = nullptr;
    JobIntSetting putCoast = nullptr;
    JobIntSetting coastWidth = nullptr;
    JobIntSetting putGrid = nullptr;
    JobIntSetting gridWidth = nullptr;
    JobDoubleSetting gridStep = nullptr;
    JobIntSetting gridPutDrawings = nullptr;
    JobIntSetting gridFontIndex = nullptr;
    JobIntSetting gridFontSize = nullptr;
    JobIntSetting putCities = nullptr;
    std::array<JobIntSetting, NATION_COUNT> cities{};  // RU, JP, CN, KR, KP
    JobIntSetting putColorBar = nullptr;
    JobIntSetting colorBarRightOfImage = nullptr;
    JobIntSetting colorBarOnly = nullptr;
    JobIntSetting colorBarFontIndex = nullptr;
    JobIntSetting colorBarFontSizeIndex = nullptr;
    JobDoubleSetting lowLevel = nullptr;
    JobDoubleSetting highLevel = nullptr;
    JobIntSetting levelUnits = nullptr;
};

const JOB_SETTING_FIELDS& JobSettingFields(JOB_SETTINGS_GROUP group);

// The settings every render reads whatever the group: LowBound and HighBound (clamped as every user takes
// them), the palette, the overlay pen colours and the vector switches.
RENDER_SETTINGS RenderSettingsFromOptions(const COptionsTable& o, const COLOR_PALETTE& palette);

// The job settings of a group. Index settings come out turned into a scale, font names and font sizes; a
// field the group does not have keeps CONVERT_JOB_SETTINGS's default for its caller to fill.
CONVERT_JOB_SETTINGS JobSettingsFromGroup(const COptionsTable& o, JOB_SETTINGS_GROUP group,
                                          const COLOR_PALETTE& palette);
