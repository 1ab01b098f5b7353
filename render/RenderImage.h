#pragma once
// Saving an index image as a raster file, with or without overlays: the coast lines, the latitude and
// longitude grid with its labels, the vector sets and cities, and the colour bar, drawn onto an 8-bit
// canvas whose colour table is the image's palette.
//
// The canvas is drawn in bands of rows straight into the rows of the output image, so a large output
// (a whole swath at scale 4 is 8192 x 24000 pixels) never exists twice in memory and never as RGB.
// A conversion renders once and writes every chosen format from the one rendered image.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "raster/ImageFormat.h"
#include "render/ConvertParams.h"
#include "satdata/Geometry.h"

class CRaster;

// String-table id of "Can't save Image.", the message for a failed image output.
constexpr int IMAGE_SAVE_FAILED_STRING_ID = 157;

// True when the image must be drawn anew: any overlay, the colour bar, a scale other than 1.0, a region,
// cities of at least one country, or the external vector sets switched on. Otherwise the image itself is
// what gets written.
bool NeedsRendering(const SAVE_RASTER_PARAMS& params);

// True when drawing the canvas reads the data file's values (the value under a vector object
// decides how it is drawn); the header, the converter and the calibration are read all the same. Without it the values may go
// before the canvas is drawn.
bool RenderReadsDataValues(const SAVE_RASTER_PARAMS& params);

// The source rectangle (right and bottom exclusive) of the parameters' region clipped to the image, or the
// whole image without a region. False when no image is given or the region holds no pixel of it.
bool RenderSourceRect(const SAVE_RASTER_PARAMS& params, RECT& source);

// Draws the canvas (image part, overlays, colour bar) into a new 8-bit image with the source image's
// palette and JPEG quality. The coast line, the grid and the image are only read (a grid of another step
// than the save's is copied and rebuilt for the call), so the open document's may be drawn meanwhile. Null, with a reason, when the region is empty, the canvas is empty or too
// large, or the memory cannot be had.
std::unique_ptr<CRaster> RenderImage(const SAVE_RASTER_PARAMS& params, std::string* error = nullptr);

// Writes an image in a format. JPEG cannot hold a colour table: a paletted image that is not the grey ramp
// is written from a 24-bit copy (the image itself is not changed). 0 when the file was written and closed,
// else 1.
int SaveRasterImage(const CRaster& image, const std::string& path, ImageFormatId format);
// The same encoding to a stream open for writing, which stays open (its buffer not flushed). 0 when it was
// encoded without a failed write, else 1.
int SaveRasterImage(const CRaster& image, std::FILE* stream, ImageFormatId format);

// One raster file from the parameters: the image itself when nothing has to be drawn, else the rendered
// canvas. 0 when the file was written, 1 when not.
int RenderAndSaveImage(const std::string& path, ImageFormatId format, SAVE_RASTER_PARAMS params);
