#pragma once
// Writing the outputs of one conversion: the chosen image formats from the one drawn image, and the ASC text
// grid. Every output is encoded on a thread of its own into a temporary file beside its target (one without
// a name where the file system allows); once all are done the temporaries are put in place, and the
// failures counted, in the order of the format table.
// The files, the result and the effect of a failed write are those of writing the outputs one after
// another, except that a failed output leaves no partial file and an earlier file of its name untouched.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "render/ConvertParams.h"

class CRaster;

// Writes outputBase + the extension of every format bit set, the images from image (null when it could not
// be drawn: every image output then fails) and the ASC grid from asc. The image and the data file are only
// read. 0 when everything was written; else 157 "Can't save Image." when an image output failed, or 173
// "Can't save ASC." when only the ASC grid did.
int WriteConvertOutputs(const CRaster* image, const ASC_PARAMS& asc, std::uint32_t formats,
                        const std::string& outputBase);

// The paths of a conversion's outputs, one per row of the format table (empty: not written).
using CONVERT_OUTPUT_PATHS = std::array<std::string, SAVE_FORMAT_COUNT>;
// Every output written by outputBase + its extension, for the format bits set.
CONVERT_OUTPUT_PATHS ConvertOutputPaths(std::uint32_t formats, const std::string& outputBase);
// The same writing for outputs whose paths are given (the interface's save names its one file itself).
int WriteConvertOutputsTo(const CRaster* image, const ASC_PARAMS& asc, const CONVERT_OUTPUT_PATHS& paths);

// Why the last writing of outputs on this thread failed: "<path>: <the system's reason>" of the first
// output of the kind its result names (an image, else the ASC grid); empty when everything was written, or
// when the failure has no reason of the system's (an image that could not be drawn).
const std::string& LastOutputFailureReason();
// Empties it, for a conversion that fails before it writes.
void ClearOutputFailureReason();

// Writes one file through a temporary beside path: write(temporaryPath) must return 0 when it wrote and
// closed the whole file; only then does the temporary replace path. 0 written, else 1.
int WriteReplacingFile(const std::string& path, const std::function<int(const std::string&)>& write);
