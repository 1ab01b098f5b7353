#pragma once
// Companion files of a wind-angle product: the wind-speed and cloud-albedo projection files of the same
// scene, loaded beside the open file.
#include <memory>
#include <string>

class CBaseDataFile;
class COneChannelDataFile;

inline constexpr char kCompanionNotProjection[] = "2-byte pro only!";
inline constexpr char kCompanionLoadError[] = "Load Error!";
inline constexpr char kCompanionSizeMismatch[] = "W x H not corresponding!";

// Loads the projection file at the path when it has the open file's width and height. An empty path
// gives none silently; any other failure shows its message (error icon) and gives none: a file that is
// not a one-channel projection file (a missing one included), a load that does not give 0 (the warning
// of a file without significant pixels included), another size (or no open file).
std::unique_ptr<COneChannelDataFile> LoadCompanionFile(const CBaseDataFile* openFile, const std::string& path);

// The companion path of a wind-angle path: every "windangle" (case-sensitive) replaced by the given word
// ("windspeed", "cloud_albedo"); empty unless exactly one replacement was made.
std::string WindCompanionPath(const std::string& windAnglePath, const std::string& word);
