#pragma once
// The companions of a wind-angle product, loaded when a file whose path holds "windangle" is opened: the
// "CH4" vector files of its folder into the external sets, the AIRS granule, the wind-speed file (with the
// wind arrows it gives) and the cloud-albedo file, each behind its setting.
//
// The folder's ".vec" and ".bin" lists are sorted with letter case ignored before they are used: which file
// lands in which slot, and which granule is taken, must not depend on the order the folder lists them.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/AirsGranule.h"
#include "render/VecFile.h"

class CNOAADoc;
class CNOAADataFile;
class COptionsTable;

inline constexpr char kWindAngleWord[] = "windangle";
inline constexpr char kLoadVecFileError[] = "Load vec-file error!";
inline constexpr char kManyVecFilesWarning[] = "Warning! There are 1+ vec-files here!";
inline constexpr char kNoCh4VecFilesWarning[] = "Warning! There are no *CH4* vec-files here!";
inline constexpr char kLoadBinFileError[] = "Load bin-file error!";
inline constexpr char kManyBinFilesWarning[] = "Warning! There are 1+ AIRS bin-files here!";
inline constexpr char kNoBinFilesWarning[] = "Warning! There are no AIRS bin-files here!";
inline constexpr char kNoAirsPixelWarning[] = "Warning! There are no corresponding pixel in bin-file!";

bool IsWindAnglePath(const std::string& path);

// Clears every set; entry i of the first ten (sorted) ".vec" files whose path holds "CH4" is read into set
// i. Returns how many were read. Shows the read error and the two warnings.
int LoadCh4VectorSets(std::vector<std::string> vecFiles, std::span<VECTOR_SET> sets, const VEC_COLORS& colors);

// Loads the first (sorted) ".bin" file; shows the load error and the warnings. True when a granule was loaded.
bool LoadAirsCompanion(std::vector<std::string> binFiles, std::unique_ptr<AIRS_GRANULE>& granule);

// Releases a companion file (its data and the object) and empties the pointer. Releasing the wind-speed file
// also empties the wind arrows it gave.
void ReleaseCompanion(CNOAADataFile*& file);
void ReleaseWindSpeedFile(CNOAADataFile*& file);

// Loads the companion at the path into the slot (releasing what it held); true when one was loaded.
bool LoadCompanionInto(CNOAADataFile* openFile, const std::string& path, CNOAADataFile*& slot);

// Everything above for the document's open file at the path, as the settings ask. Returns true when the
// view should be repainted (arrows were built).
bool LoadWindAngleCompanions(CNOAADoc& doc, const std::string& path, const COptionsTable& options,
                             const VEC_COLORS& colors);
