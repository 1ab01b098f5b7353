#pragma once
// Fonts by Windows face name. The station's settings and drawings name Windows faces ("Arial Cyr",
// "Times New Roman", ...); fontconfig resolves them through the aliases shipped in
// data/fonts/pelisk-fonts.conf onto the metric-compatible Liberation fonts, and cairo draws them through
// FreeType. Resolved faces are cached for the life of the process; every function is thread-safe.
#include <cairo.h>

#include <string>
#include <string_view>

namespace pelisk {

// Loads the aliases into the process's fontconfig configuration, once. With an empty path the file
// "pelisk-fonts.conf" is looked for in the program folder, then "data/fonts/pelisk-fonts.conf" in the
// program folder and up to four folders above it (a build tree inside the source tree). Returns the
// path that was loaded, or empty when none was found or it did not parse (the system's own aliases
// then apply). Later calls return the first result.
std::string InitFontConfig(const std::string& explicitPath = {});

// A resolved face with the metrics that GDI and GDI+ sizing need, in font units.
struct CFontFace {
    cairo_font_face_t* face = nullptr;  // owned by the cache; valid until process exit
    std::string family;                 // the family fontconfig chose, e.g. "Liberation Sans"
    std::string file;
    double unitsPerEm = 2048.0;
    double winAscent = 1854.0;   // OS/2 usWinAscent: GDI's cell above the baseline
    double winDescent = 434.0;   // OS/2 usWinDescent
    double lineAscent = 1854.0;  // hhea ascender
    double lineDescent = 434.0;  // hhea descender, positive
    double lineGap = 67.0;       // hhea line gap
};

// Resolves a Windows face name (cached). Never null: when fontconfig finds nothing the result carries
// cairo's own default face.
const CFontFace& ResolveFontFace(std::string_view windowsFaceName, bool bold = false, bool italic = false);

// GDI's sizing of a logical font height: a negative height is the character (em) height, a positive
// one the cell height (ascent + descent), 0 the default cell height of 16 pixels.
struct CGdiFontSize {
    double emPixels = 0.0;
    int ascent = 0;   // pixels above the baseline within the cell
    int descent = 0;  // pixels below
    int height() const { return ascent + descent; }
};
CGdiFontSize GdiFontSize(const CFontFace& face, int logicalHeight);

}  // namespace pelisk
