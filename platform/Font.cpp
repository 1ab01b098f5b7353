/*
 * Resolves Windows face names to cairo faces through fontconfig, reads each face's GDI metrics
 * with FreeType, and converts GDI logical heights to pixel sizes. One mutex guards the one-shot
 * configuration load and the face cache. On a cache miss, ResolveFontFace calls ResolveLocked,
 * which first makes sure the configuration was tried, then matches, measures and stores the face.
 * Cache entries are never removed, so returned references stay usable; GdiFontSize reads only
 * metrics and takes no lock.
 */
#include "platform/Font.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>

namespace pelisk {
namespace {

std::mutex g_fontMutex;  // fontconfig's configuration calls are not reentrant
bool g_configTried = false;
std::string g_configPath;

// Unlike Folders.h's ProgramFolder, this returns the folder as a filesystem path with no trailing
// separator.
std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::string FindConfigFile()
{
    std::filesystem::path dir = ProgramFolder();
    if (dir.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_regular_file(dir / "pelisk-fonts.conf", ec)) return (dir / "pelisk-fonts.conf").string();
    // Checks the program folder and up to four ancestors, five in all, stopping early at the root,
    // where parent_path returns the same path.
    for (int up = 0; up <= 4 && !dir.empty(); ++up) {
        auto candidate = dir / "data" / "fonts" / "pelisk-fonts.conf";
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    return {};
}

std::string InitLocked(const std::string& explicitPath)
{
    if (g_configTried) return g_configPath;
    // Set before the first attempt, so a failure is not retried, and later calls get the first
    // result whatever path they pass.
    g_configTried = true;
    if (!FcInit()) return {};
    std::string path = explicitPath.empty() ? FindConfigFile() : explicitPath;
    if (path.empty()) return {};
    FcConfig* config = FcConfigGetCurrent();
    // FcFalse keeps fontconfig from warning, so a missing or bad file just gives empty.
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcFalse)) return {};
    g_configPath = path;
    return g_configPath;
}

struct FaceDeleter {
    void operator()(CFontFace* f) const
    {
        if (f->face) cairo_font_face_destroy(f->face);
        delete f;
    }
};
using FaceKey = std::tuple<std::string, bool, bool>;
std::map<FaceKey, std::unique_ptr<CFontFace, FaceDeleter>>& FaceCache()
{
    // Allocated once and never freed, so the map outlives static destruction and its faces stay
    // valid until exit.
    static auto* cache = new std::map<FaceKey, std::unique_ptr<CFontFace, FaceDeleter>>();
    return *cache;
}

void ReadMetrics(CFontFace& f, const char* file, int index)
{
    FT_Library lib = nullptr;
    // Each call uses its own FreeType library; when anything fails, the face keeps its CFontFace
    // defaults.
    if (FT_Init_FreeType(&lib) != 0) return;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file, index, &face) == 0) {
        if (face->units_per_EM > 0) f.unitsPerEm = face->units_per_EM;
        auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
        // When the OS/2 table is missing, marked unusable (version 0xFFFF) or has zero win
        // metrics, the face's ascender and descender are used instead; FreeType gives the
        // descender as a negative number, hence the negation.
        if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
            f.winAscent = os2->usWinAscent;
            f.winDescent = os2->usWinDescent;
        } else {
            f.winAscent = face->ascender;
            f.winDescent = -face->descender;
        }
        // Without usable hhea metrics, the line metrics copy the win metrics, with no gap.
        if (hhea && hhea->Ascender - hhea->Descender > 0) {
            f.lineAscent = hhea->Ascender;
            f.lineDescent = -hhea->Descender;
            f.lineGap = hhea->Line_Gap;
        } else {
            f.lineAscent = f.winAscent;
            f.lineDescent = f.winDescent;
            f.lineGap = 0;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
}

CFontFace* ResolveLocked(const std::string& name, bool bold, bool italic)
{
    // Makes sure the alias file was tried before the first match, even when InitFontConfig was
    // never called.
    InitLocked({});
    auto f = std::unique_ptr<CFontFace, FaceDeleter>(new CFontFace);
    FcPattern* pattern = FcPatternCreate();
    if (pattern) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        // Pattern substitution applies the loaded aliases and default substitution fills unset
        // properties; FcFontMatch then picks the closest installed font.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match) {
            FcChar8* file = nullptr;
            FcChar8* family = nullptr;
            int index = 0;
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch) {
                // Strings from FcPatternGetString belong to the match, so they are copied before
                // FcPatternDestroy.
                f->family = reinterpret_cast<const char*>(family);
            }
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                f->file = reinterpret_cast<const char*>(file);
                ReadMetrics(*f, f->file.c_str(), index);
                f->face = cairo_ft_font_face_create_for_pattern(match);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    // A face cairo could not create is replaced, as a failed match is, by cairo's toy sans-serif
    // face, so the cached face is never null.
    if (f->face && cairo_font_face_status(f->face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(f->face);
        f->face = nullptr;
    }
    if (!f->face) {
        f->face = cairo_toy_font_face_create("sans-serif", italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                                             bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    }
    // Keyed by the requested name, not the chosen family, so each name, weight and slant is
    // matched once.
    auto& slot = FaceCache()[FaceKey{name, bold, italic}];
    slot = std::move(f);
    return slot.get();
}

}  // namespace

std::string InitFontConfig(const std::string& explicitPath)
{
    std::lock_guard lock(g_fontMutex);
    return InitLocked(explicitPath);
}

const CFontFace& ResolveFontFace(std::string_view windowsFaceName, bool bold, bool italic)
{
    std::lock_guard lock(g_fontMutex);
    std::string name(windowsFaceName);
    // Lookup and resolution happen under one lock, so two threads cannot resolve the same key
    // twice.
    auto it = FaceCache().find(FaceKey{name, bold, italic});
    if (it != FaceCache().end()) return *it->second;
    return *ResolveLocked(name, bold, italic);
}

CGdiFontSize GdiFontSize(const CFontFace& face, int logicalHeight)
{
    const double cellUnits = face.winAscent + face.winDescent;
    CGdiFontSize s;
    if (logicalHeight == 0) logicalHeight = 16;
    if (logicalHeight > 0) {
        // A positive height is the cell height. With the defaults (2048 units per em, cell 1854 +
        // 434 = 2288), a height of 16 gives 16*2048/2288 ≈ 14.32 em pixels, an ascent of
        // lround(12.96) = 13 and a descent of 16 - 13 = 3, so height() equals the request exactly.
        s.emPixels = logicalHeight * face.unitsPerEm / cellUnits;
        s.ascent = static_cast<int>(std::lround(face.winAscent * s.emPixels / face.unitsPerEm));
        s.descent = logicalHeight - s.ascent;
    } else {
        // -INT_MIN does not exist; such a height is far beyond any drawable size anyway.
        s.emPixels = logicalHeight == INT32_MIN ? 2147483647.0 : -static_cast<double>(logicalHeight);
        // A negative height is the em height, and each part is rounded on its own. For example,
        // -16 gives an ascent of lround(14.48) = 14 and a descent of lround(3.39) = 3, so the cell
        // is 17.
        s.ascent = static_cast<int>(std::lround(face.winAscent * s.emPixels / face.unitsPerEm));
        s.descent = static_cast<int>(std::lround(face.winDescent * s.emPixels / face.unitsPerEm));
    }
    return s;
}

}  // namespace pelisk
