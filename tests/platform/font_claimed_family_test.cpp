// Another font claiming a family the Windows names are mapped onto (fonts-liberation2 beside
// fonts-liberation, say) must not change the face those names resolve to, nor a drawn letter. The
// claimants join this process's fontconfig configuration for good, hence a test program of their own.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Font.h"
#include "tests/support/TestSupport.h"

using namespace pelisk;

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

const std::filesystem::path kLiberation = "/usr/share/fonts/truetype/liberation";

std::vector<unsigned char> Draw(const CFontFace& f, const char* utf8)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 96, 40);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, f.face);
    cairo_set_font_size(cr, 24);
    cairo_move_to(cr, 4, 30);
    cairo_show_text(cr, utf8);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(surface) * 40);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return pixels;
}

// Copies a Liberation file into the folder under the name of the family it is to claim, and returns the
// rule that renames it at scan and gives it a newer version than the real one (2.1, as fonts-liberation2).
std::string AddClaimant(const testsupport::TempDir& dir, const char* source, const char* family,
                        std::vector<std::string>& files)
{
    const std::string file = dir.File(std::string("claims ") + family + ".ttf");
    std::filesystem::copy_file(kLiberation / source, file);
    files.push_back(file);
    return "<match target=\"scan\"><test name=\"file\"><string>" + file +
           "</string></test><edit name=\"family\" mode=\"assign\"><string>" + family +
           "</string></edit><edit name=\"fontversion\" mode=\"assign\"><int>137626</int></edit></match>";
}

bool LiberationInstalled()
{
    for (const char* f : {"LiberationSans-Regular.ttf", "LiberationSerif-Regular.ttf", "LiberationMono-Regular.ttf"}) {
        if (!std::filesystem::is_regular_file(kLiberation / f)) return false;
    }
    return true;
}

const struct {
    const char* before;  // resolved before the claimant arrives
    const char* after;   // another name for the same family, resolved after
    const char* family;
    const char* claimant;
} kCases[] = {
    {"Arial", "Arial Cyr", "Liberation Sans", "LiberationSerif-Regular.ttf"},
    {"Times New Roman", "Times New Roman Cyr", "Liberation Serif", "LiberationSans-Regular.ttf"},
    {"Courier New", "Courier New Cyr", "Liberation Mono", "LiberationSerif-Regular.ttf"},
};

// The file fontconfig chooses for a family: by the fonts' own properties alone, or after the
// configuration's rules when `substitute`.
std::string ChosenFile(FcConfig* config, const char* family, bool substitute = false)
{
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    if (substitute) FcConfigSubstitute(config, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, p, &result);
    std::string file;
    FcChar8* s = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &s) == FcResultMatch) file = reinterpret_cast<const char*>(s);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(p);
    return file;
}

}  // namespace

TEST(FontClaimedFamily, AnotherFontOfTheFamilyChangesNothing)
{
    if (!LiberationInstalled()) PELISK_SKIP_WITHOUT("fonts-liberation is not installed");
    ASSERT_FALSE(InitFontConfig(std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf").empty());

    const char* text = "Ag\xC2\xB0";
    struct Seen {
        std::string file;
        std::vector<unsigned char> pixels;
    };
    std::vector<Seen> before;
    for (const auto& c : kCases) {
        const CFontFace& f = ResolveFontFace(c.before);
        ASSERT_EQ(f.family, c.family) << c.before;
        EXPECT_EQ(std::filesystem::path(f.file).parent_path(), kLiberation) << c.before;
        before.push_back({f.file, Draw(f, text)});
    }

    testsupport::TempDir dir;
    std::vector<std::string> claimants;
    std::string rules = "<fontconfig>";
    for (const auto& c : kCases) rules += AddClaimant(dir, c.claimant, c.family, claimants);
    rules += "</fontconfig>";
    ASSERT_TRUE(
        FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue));
    for (const auto& file : claimants) {
        ASSERT_TRUE(FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file.c_str())));
    }

    for (size_t i = 0; i < std::size(kCases); ++i) {
        const auto& c = kCases[i];
        ASSERT_EQ(ChosenFile(nullptr, c.family), claimants[i]) << "the claimant of " << c.family << " is not preferred";
        const CFontFace& f = ResolveFontFace(c.after);
        EXPECT_EQ(f.family, c.family) << c.after;
        EXPECT_EQ(f.file, before[i].file) << c.after;
        EXPECT_TRUE(Draw(f, text) == before[i].pixels) << c.after << " draws other letters";
    }
}

// Where fonts-liberation is missing, another font of the family still serves the Windows names.
TEST(FontClaimedFamily, WithoutFontsLiberationAnotherFontOfTheFamilyServes)
{
    if (!LiberationInstalled()) PELISK_SKIP_WITHOUT("fonts-liberation is not installed");
    testsupport::TempDir dir;
    std::vector<std::string> claimants;
    std::string rules =
        "<fontconfig><selectfont><rejectfont><glob>" + kLiberation.string() + "/*</glob></rejectfont></selectfont>";
    for (const auto& c : kCases) rules += AddClaimant(dir, c.claimant, c.family, claimants);
    rules += "</fontconfig>";
    // A configuration of its own, the system's with fonts-liberation hidden, leaves the process's alone.
    FcConfig* config = FcInitLoadConfig();
    ASSERT_NE(config, nullptr);
    const std::string shipped = std::string(PELISK_SOURCE_DIR) + "/data/fonts/pelisk-fonts.conf";
    ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(shipped.c_str()), FcTrue));
    ASSERT_TRUE(FcConfigBuildFonts(config));
    for (const auto& file : claimants) {
        ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())));
    }
    for (size_t i = 0; i < std::size(kCases); ++i) {
        EXPECT_EQ(ChosenFile(config, kCases[i].before, true), claimants[i]) << kCases[i].before;
    }
    FcConfigDestroy(config);
}
