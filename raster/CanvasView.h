#pragma once
// Hands the platform's 8-bit index canvas to CRaster::ImportBitmapHandle.
#include <algorithm>
#include <cstddef>

#include "platform/Canvas.h"
#include "raster/Raster.h"

// The view borrows the canvas's rows: import it before the canvas changes or goes away.
inline IndexBitmapView CanvasBitmapView(const pelisk::CIndexCanvas& canvas)
{
    IndexBitmapView view;
    if (canvas.Width() <= 0 || canvas.Height() <= 0) return view;
    view.width = static_cast<std::uint32_t>(canvas.Width());
    view.height = static_cast<std::uint32_t>(canvas.Height());
    view.topRow = canvas.Row(0);
    view.stride = canvas.Stride();
    const auto& palette = canvas.Palette();
    for (std::size_t i = 0; i < palette.size() && i < 256; ++i)
        view.palette[i] = MakeQuad(palette[i].b, palette[i].g, palette[i].r);
    view.paletteCount = static_cast<std::uint32_t>(std::min<std::size_t>(palette.size(), 256));
    return view;
}
