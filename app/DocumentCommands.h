#pragma once
// What the document's analysis commands and the frame's palette and view-options commands do, without a
// window: the command state the enable rules read, the region a region command works on, the statistics
// record of the file or the region, the start of the levels dialog, and what each dialog's Apply or OK
// changes in the open document. The wx shell only shows the dialogs and the messages.
#include <cstdint>
#include <string>

#include "app/LevelsDlgModel.h"
#include "app/MainFrameModel.h"
#include "app/PaletteDlgModel.h"
#include "app/StatisticsDlgModel.h"
#include "app/ViewOptionsDlgModel.h"

class CImageView;
class CNOAAApp;
class CNOAADoc;
class COptionsTable;

// The state the enable rules read, from the document, its view and the settings (the help file and the
// code page are the frame's to add).
COMMAND_STATE CommandStateOf(const CNOAADoc* doc, const CImageView* view, const COptionsTable& options);

// The region kind a region command takes from the view's tools: the rectangle when its tool is on (or the
// hand is on with the rectangle the last tool), then the polygon by the same rule, so the polygon wins when
// both hold. `current` when neither holds.
int RegionModeOfView(const CImageView& view, int current);

// The statistics of the whole file (region false) or of the view's region. 0 with the texts, or the id of
// the message to show instead (154 for the file, 170 for a region without a significant pixel).
int CollectStatistics(CNOAADoc& doc, const CImageView* view, bool region, STATISTICS_TEXTS& texts);

// The levels dialog's start for the document's region mode (set by the caller) and the view's selection.
CLevelsDlgModel::START LevelsStartOf(const CNOAADoc& doc, const CImageView* view);
// What the levels dialog's Apply changes: the scale type, the units and the levels (the image re-made).
void ApplyLevelsToDocument(CNOAADoc& doc, const CLevelsDlgModel::APPLY& result);

// What the palette dialog's Apply changes in an open document: its index bounds, scale type, units and
// levels; the image is re-made with the new current palette.
void ApplyPaletteToDocument(CNOAADoc& doc, const CPaletteDlgModel::APPLY& result);

// What follows an OK of the view options: the view's alignment; the coast database reloaded and the
// document's coast line rebuilt when the resolution changed; the grid rebuilt when the step changed (shown
// or not, so showing it later shows the new step); the mask colours handed to the readers before the image
// is re-made with the document's levels.
void ApplyViewOptions(CNOAAApp& app, CNOAADoc& doc, CImageView* view, const CViewOptionsDlgModel::CHANGES& changes);

// The grid step in degrees of a step index (0..5), 0 for any other index.
double GridStepOfIndex(std::int32_t index);
