#pragma once
// Expands the visible part of an image into 32-bit 0x00RRGGBB pixels for the screen. Each target pixel
// takes the image pixel that the view's conversions put under it (display coordinate / zoom, truncated),
// so no seams appear at any zoom, and only the pixels asked for are looked up.
#include <cstddef>
#include <cstdint>

#include "imageview/ViewTypes.h"

class CRaster;

// target: a rectangle in logical units (client + scroll); offset: the image offset in the client area;
// displaySize: the image's size at the zoom. Pixels outside the image get the background colour
// (0x00RRGGBB). out has RectHeight(target) rows of strideInPixels.
void PaintImageRegion(const CRaster& image, double zoom, POINT offset, SIZE displaySize, const RECT& target,
                      std::uint32_t background, std::uint32_t* out, std::ptrdiff_t strideInPixels);
