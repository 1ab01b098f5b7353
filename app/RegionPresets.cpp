/*
 * Keeps the list of named geographic boxes, at most kMaxRegionPresets of them. It reads and writes
 * them as tab-separated text lines, checks whether a name can be stored, and projects each box
 * into pixel rectangles of the open image through the geo converter. It also builds a box back
 * from a pixel selection, formats menu text and the outside-the-image warning, and holds the
 * enable rules. Parsing and serialising share FormatRegionPresetLine's layout, so CheckPresetName
 * measures the very line that SaveRegionPresets will write. RecomputeRegionPresets must run
 * against the current image before RegionPresetMatches or RegionPresetOutsideWarning give
 * meaningful answers.
 */
#include "app/RegionPresets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iterator>

#include <unistd.h>

#include "platform/Cp1251.h"
#include "platform/IniFile.h"
#include "platform/ProfileStore.h"
#include "platform/Resources.h"
#include "satdata/GeoCoord.h"

namespace {

REGION_PRESET MakeBounds(std::string name, float lonWest, float lonEast, float latSouth, float latNorth)
{
    // Leaves requested, clamped and valid at their defaults, so a built preset is not valid until
    // it is projected.
    REGION_PRESET p;
    p.name = std::move(name);
    p.lonWest = lonWest;
    p.lonEast = lonEast;
    p.latSouth = latSouth;
    p.latNorth = latNorth;
    return p;
}

// The same six characters as C isspace in the C locale, checked directly, so the current locale
// plays no part.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The four bounds after the name: blank-separated numbers; whatever follows the fourth is ignored, as the
// historic reader's "%f" conversions ignored it.
bool ParseBounds(std::string_view rest, std::array<float, 4>& out)
{
    // Each pass skips blanks and takes one blank-free token. An empty or unparsable token fails
    // the whole line, so fewer than four numbers rejects it.
    std::size_t pos = 0;
    for (float& value : out) {
        while (pos < rest.size() && IsBlank(rest[pos])) ++pos;
        std::size_t end = pos;
        while (end < rest.size() && !IsBlank(rest[end])) ++end;
        const std::optional<double> number = pelisk::ParseIniDouble(rest.substr(pos, end - pos));
        if (!number) return false;
        // Bounded as the float that is kept, so a value written back reads again (3.0e38 itself becomes a
        // float slightly above the double 3.0e38).
        value = static_cast<float>(*number);
        if (!std::isfinite(value) || std::fabs(value) > 3.0e38f) return false;
        pos = end;
    }
    return true;
}

// An image position as the view takes it: truncated, and held within the int range.
std::int32_t TruncatePosition(double v) { return static_cast<std::int32_t>(std::clamp(v, -1.0e9, 1.0e9)); }

// Six significant digits in general notation, as printf's "%g" gives. For example 140.0f prints
// "140", and 0.5 prints "0.5". A buffer of 64 characters cannot overflow for a double at this
// precision, so "?" is only a guard.
std::string FormatGeneral(double value)
{
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 6);
    if (result.ec != std::errc()) return "?";
    return std::string(buffer.data(), result.ptr);
}

bool RectsEqual(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

std::vector<REGION_PRESET> DefaultRegionPresets()
{
    return {MakeBounds("Reg Preset 1", 140.0f, 150.0f, 40.0f, 50.0f),
            MakeBounds("Reg Preset 2", 145.0f, 155.0f, 40.0f, 50.0f)};
}

std::vector<REGION_PRESET> ParseRegionPresets(std::string_view text)
{
    // Lines are split on LF alone. A CR before it is a blank to ParseBounds, so CRLF files read
    // the same.
    std::vector<REGION_PRESET> presets;
    presets.reserve(kMaxRegionPresets);
    std::size_t pos = 0;
    // Stops once 101 presets are taken, so later good lines are dropped while skipped lines cost
    // nothing.
    while (pos < text.size() && presets.size() < kMaxRegionPresets) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // Past the last line pos becomes text.size() + 1 or more, which ends the loop.
        pos = end + 1;
        const std::size_t tab = line.find('\t');
        // The name is everything before the first tab. A leading tab means an empty name, and no
        // tab means no bounds, so both lines are skipped.
        if (tab == 0 || tab == std::string_view::npos) continue;
        std::array<float, 4> bounds{};
        if (!ParseBounds(line.substr(tab + 1), bounds)) continue;
        presets.push_back(MakeBounds(std::string(line.substr(0, tab)), bounds[0], bounds[1], bounds[2], bounds[3]));
    }
    return presets;
}

// Numbers go through FormatIniDouble, the counterpart of the ParseIniDouble that ParseBounds reads
// with, so a saved line parses back to the same floats.
std::string FormatRegionPresetLine(const REGION_PRESET& p)
{
    return p.name + '\t' + pelisk::FormatIniDouble(p.lonWest) + '\t' + pelisk::FormatIniDouble(p.lonEast) + '\t' +
           pelisk::FormatIniDouble(p.latSouth) + '\t' + pelisk::FormatIniDouble(p.latNorth) + '\n';
}

std::string SerializeRegionPresets(const std::vector<REGION_PRESET>& presets)
{
    std::string text;
    for (const REGION_PRESET& p : presets) text += FormatRegionPresetLine(p);
    return text;
}

int LoadRegionPresets(const std::string& path, std::vector<REGION_PRESET>& presets)
{
    // A file that is there but cannot be read (a named pipe, a folder, no permission) is taken as none, as a
    // missing one is: the presets stay as they are, without a word. Only a regular file is read, so nothing
    // waits for a writer.
    std::string text;
    // Returning before the assignment is what leaves the caller's presets untouched on 1.
    if (!pelisk::ReadIniFileBytes(path, text)) return 1;
    presets = ParseRegionPresets(text);
    return 0;
}

int SaveRegionPresets(const std::string& path, const std::vector<REGION_PRESET>& presets, std::string* error)
{
    std::string reason;
    // The error text is filled only on failure. Deciding between 1 and 2 then tests the target
    // folder rather than the write itself.
    if (pelisk::WriteFileAtomically(path, SerializeRegionPresets(presets), &reason)) return 0;
    if (error) *error = reason;
    // A folder that does not take new files means nothing could be created; anything else is a failed write.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has no parent part, so the current directory is tested.
    if (folder.empty()) folder = ".";
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 2 : 1;
}

PresetNameCheck CheckPresetName(const REGION_PRESET& preset)
{
    if (preset.name.empty()) return PresetNameCheck::Empty;
    if (preset.name.find_first_of("\t\r\n") != std::string::npos) return PresetNameCheck::BadCharacter;
    // Minus one drops the line feed from the count. The bounds are part of the line, so the same
    // name can pass with short numbers and fail with long ones.
    if (FormatRegionPresetLine(preset).size() - 1 > kMaxRegionPresetLine) return PresetNameCheck::LineTooLong;
    return PresetNameCheck::Ok;
}

int FindRegionPreset(const std::vector<REGION_PRESET>& presets, std::string_view name)
{
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name) return static_cast<int>(i);
    return -1;
}

int StoreRegionPreset(std::vector<REGION_PRESET>& presets, const REGION_PRESET& preset)
{
    // A name already present is replaced even when the list is full. Only a new name can be
    // refused with -1.
    const int at = FindRegionPreset(presets, preset.name);
    if (at >= 0) {
        presets[static_cast<std::size_t>(at)] = preset;
        return at;
    }
    if (presets.size() >= kMaxRegionPresets) return -1;
    presets.push_back(preset);
    return static_cast<int>(presets.size()) - 1;
}

void RecomputeRegionPresets(std::vector<REGION_PRESET>& presets, CBaseGeoCoord* geo, int width, int height)
{
    for (REGION_PRESET& p : presets) {
        // Every preset is reset first, so a missing converter, an empty image or an unprojectable
        // corner all leave it not valid with empty rectangles.
        p.valid = 0;
        p.requested = RECT{};
        p.clamped = RECT{};
        if (!geo || width <= 0 || height <= 0) continue;
        double a[2], b[2];
        // The south-west and north-east corners are projected. Because image rows grow southwards,
        // min and max below put the two points into left/top/right/bottom order.
        if (!geo->GeoToPixel(a, p.lonWest, p.latSouth) || !geo->GeoToPixel(b, p.lonEast, p.latNorth)) continue;
        if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(b[0]) || !std::isfinite(b[1])) continue;
        const std::int32_t x1 = TruncatePosition(a[0]), y1 = TruncatePosition(a[1]);
        const std::int32_t x2 = TruncatePosition(b[0]), y2 = TruncatePosition(b[1]);
        p.requested = RECT{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
        // The selection is in inclusive pixels, so the last column and row are the limits.
        p.clamped = RECT{std::clamp(p.requested.left, 0, width - 1), std::clamp(p.requested.top, 0, height - 1),
                         std::clamp(p.requested.right, 0, width - 1), std::clamp(p.requested.bottom, 0, height - 1)};
        p.valid = 1;
    }
}

bool MakeRegionPreset(const std::string& name, const RECT& selection, CBaseGeoCoord* geo, REGION_PRESET& out)
{
    if (!geo) return false;
    double nw[2], se[2];
    // The top-left pixel gives the west longitude and the north latitude, and the bottom-right
    // pixel gives east and south, as MakeBounds is called below.
    if (!geo->PixelToGeo(nw, selection.left, selection.top) || !geo->PixelToGeo(se, selection.right, selection.bottom))
        return false;
    if (!std::isfinite(nw[0]) || !std::isfinite(nw[1]) || !std::isfinite(se[0]) || !std::isfinite(se[1])) return false;
    out = MakeBounds(name, static_cast<float>(nw[0]), static_cast<float>(se[0]), static_cast<float>(se[1]),
                     static_cast<float>(nw[1]));
    // Both rectangles are the selection itself, so the new preset matches the current selection at
    // once and raises no outside warning.
    out.requested = selection;
    out.clamped = selection;
    out.valid = 1;
    return true;
}

std::string RegionPresetMenuText(const REGION_PRESET& p)
{
    return pelisk::Cp1251ToUtf8(p.name) + "   " + FormatGeneral(p.lonWest) + '-' + FormatGeneral(p.lonEast) + ",   " +
           FormatGeneral(p.latSouth) + '-' + FormatGeneral(p.latNorth);
}

std::string RegionPresetOutsideWarning(const REGION_PRESET& p)
{
    // Empty when clamping changed nothing, that is when the projected box lies wholly inside the
    // image.
    if (RectsEqual(p.requested, p.clamped)) return {};
    // String 181 holds four "%li" in the order left, top, right, bottom.
    std::string format;
    pelisk::LoadStringResource(181, format);
    const std::array<std::int32_t, 4> values{p.requested.left, p.requested.top, p.requested.right, p.requested.bottom};
    std::string out;
    std::size_t at = 0;
    for (std::int32_t v : values) {
        // Each "%li" in turn takes the next value. If the format holds fewer than four, the extra
        // values are dropped and the rest of the text is copied as it stands.
        const std::size_t mark = format.find("%li", at);
        if (mark == std::string::npos) break;
        out += format.substr(at, mark - at) + std::to_string(v);
        at = mark + 3;
    }
    return out + format.substr(at);
}

bool RegionPresetCommandEnabled(bool haveDocument, int dataKind, bool haveView)
{
    return haveDocument && haveView && (dataKind == 3 || dataKind == 4);
}

bool RegionPresetMatches(const REGION_PRESET& preset, bool imageValid, const RECT& selection)
{
    // Compares the clamped rectangle, which is what a selection made from the preset can hold.
    return imageValid && preset.valid && RectsEqual(preset.clamped, selection);
}

bool SaveRegionPresetEnabled(bool imageValid, bool haveSelection, bool anyPresetMatched)
{
    return imageValid && haveSelection && !anyPresetMatched;
}
