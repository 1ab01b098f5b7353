#pragma once
// One data file into raster images and an ASC text grid, without any window: read the file, map it through
// the job's levels and the palette into an 8-bit image, build the geo converter, coast lines and grid the job
// asks for, render once and write every chosen format, then the ASC grid. The console mode and the batch
// worker call it.
#include <string>

#include "render/ConvertOutputs.h"
#include "render/ConvertParams.h"

class CCoastDatabase;

// Converts the file at dataPath into outputBase + ".bmp", ".gif", ".jpg", ".pcx", ".png", ".tga", ".tif"
// and ".asc", for the job's format bits, in this order. The job's render.settings carry LowBound,
// HighBound, the palette (null: "B-W LINEAR") and the overlay settings. The coast database is read only,
// unless the caller gives it again as releasable (a console run, which needs it no more): it is then freed
// once the coast lines are projected, before the large output image is drawn.
//
// 0 on success, else the string-table id of the message: 126 unknown kind, the reading result's id for
// every reading failure (a file without significant pixels is converted), 136 "Can't create image." when
// the image cannot be made, and, after every other output has still been tried, 157 "Can't save Image."
// when an image file could not be written (the close included) or 173 "Can't save ASC." when the ASC file
// could not be.
int ConvertDataFile(const std::string& dataPath, const std::string& outputBase, CONVERT_FILE_PARAMS job,
                    const CCoastDatabase& coastDatabase, CCoastDatabase* releasableCoastDatabase = nullptr);

// The output half of a conversion for a data file already prepared (the open document's, for the
// interface's save): job.render and job.asc point to its image, data file, geo converter, grid and coast
// line, and hold its levels. Sets the image's JPEG quality to the job's, draws once when overlays, a region
// or a scale ask for it, and writes the outputs at `paths`. The same results as ConvertDataFile.
// `releasableValues`: a data file whose values may be freed before drawing when no output reads them (the
// conversion's own; never the open document's).
int ConvertPreparedFile(const CONVERT_FILE_PARAMS& job, const CONVERT_OUTPUT_PATHS& paths,
                        CNOAADataFile* releasableValues = nullptr);

// The message of a result of the calls above made last on this thread: the text of its string id, and after
// "Can't save Image." or "Can't save ASC." the reason of ConvertResultReason on a second line, when there is
// one. Scripts match the first line, so the reason never joins it.
std::string ConvertResultMessage(int resultId);
// For "Can't save Image." and "Can't save ASC.", the system's reason for the first output that failed
// ("<path>: File too large"); empty for every other result and for a failure without one.
std::string ConvertResultReason(int resultId);
