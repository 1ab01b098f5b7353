#pragma once
// Region presets: named geographic rectangles saved from a rectangle selection and applied to any
// projection file, where each selects the pixel rectangle covering the same area. They live in
// "RectReg.txt" in the data folder, one "%s\t%f\t%f\t%f\t%f\n" line each (name, lonWest, lonEast,
// latSouth, latNorth); names are cp1251 bytes, numbers are read and written in the C locale.
//
// Differences from the historic program, each of which lost or misread data there: the file is replaced
// through a temporary file (a failed write keeps the old one), only a regular file is read (a named pipe
// held the start), lines of any length are read, a name that would break its line or the reader's line
// limit is refused, a 102nd preset is refused, a preset whose corners have no position is not valid, and
// rectangles are clamped to the last pixel.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "satdata/Geometry.h"

class CBaseGeoCoord;

struct REGION_PRESET {
    std::string name;  // cp1251 bytes
    RECT requested{};  // the geographic box projected into the open file, normalised
    RECT clamped{};    // requested limited to the image (inclusive pixels)
    std::int32_t valid = 0;
    float lonWest = 0, lonEast = 0, latSouth = 0, latNorth = 0;
};

inline constexpr std::size_t kMaxRegionPresets = 101;
// The longest line (its line feed not counted) the historic reader took whole; a preset whose line would be
// longer is refused when saved, so that every file written here is read the same by both.
inline constexpr std::size_t kMaxRegionPresetLine = 254;
inline constexpr char kRegionPresetFileName[] = "RectReg.txt";
// Command ids: "Save current region..." and the first preset (one per preset, at most 101).
inline constexpr int ID_SAVE_REGION_PRESET = 32853;
inline constexpr int ID_REGION_PRESET_FIRST = 32854;

// "Reg Preset 1" (140-150, 40-50) and "Reg Preset 2" (145-155, 40-50), both not valid.
std::vector<REGION_PRESET> DefaultRegionPresets();

// The first 101 presets of the text; a line without a name, a tab and four finite numbers is skipped and
// not counted. A read preset has empty rectangles and is not valid.
std::vector<REGION_PRESET> ParseRegionPresets(std::string_view text);
std::string FormatRegionPresetLine(const REGION_PRESET& preset);
std::string SerializeRegionPresets(const std::vector<REGION_PRESET>& presets);

// 0 read; 1 the file cannot be opened (the presets are left as they are, and nothing is said). Only a
// regular file is read: a file that is there but cannot be (a named pipe, a folder, no permission) is also 1.
int LoadRegionPresets(const std::string& path, std::vector<REGION_PRESET>& presets);
// 0 written; 1 cannot be created, 2 a write failed: the old file stays in both cases.
int SaveRegionPresets(const std::string& path, const std::vector<REGION_PRESET>& presets, std::string* error = nullptr);

enum class PresetNameCheck { Ok, Empty, BadCharacter, LineTooLong };
// Whether the preset (its name and bounds) can be stored: not empty, no tab, CR or LF, line within the limit.
PresetNameCheck CheckPresetName(const REGION_PRESET& preset);

// Index of the preset with exactly this name (letter case counts), -1 when none.
int FindRegionPreset(const std::vector<REGION_PRESET>& presets, std::string_view name);
// Overwrites the preset of the same name in its place, or appends; the index, or -1 when the list is full.
int StoreRegionPreset(std::vector<REGION_PRESET>& presets, const REGION_PRESET& preset);

// Projects every preset into an image of the given size through the converter (null, or no valid image:
// every preset becomes not valid). A corner without a position makes its preset not valid.
void RecomputeRegionPresets(std::vector<REGION_PRESET>& presets, CBaseGeoCoord* geo, int width, int height);
// The preset of a selection (inclusive pixels): false when a corner has no position.
bool MakeRegionPreset(const std::string& name, const RECT& selection, CBaseGeoCoord* geo, REGION_PRESET& out);

// The menu entry: name (as UTF-8) + "   %g-%g,   %g-%g".
std::string RegionPresetMenuText(const REGION_PRESET& preset);
// The warning of a preset reaching out of the image (string 181 filled with the requested rectangle);
// empty when the rectangle lies inside.
std::string RegionPresetOutsideWarning(const REGION_PRESET& preset);

// Enable rules of the preset commands.
// A preset entry: a document with an open projection file (kind 3 or 4) and a view.
bool RegionPresetCommandEnabled(bool haveDocument, int dataKind, bool haveView);
// The radio mark of a preset entry.
bool RegionPresetMatches(const REGION_PRESET& preset, bool imageValid, const RECT& selection);
// "Save current region...": a valid image with a finished selection that no preset matches.
bool SaveRegionPresetEnabled(bool imageValid, bool haveSelection, bool anyPresetMatched);
