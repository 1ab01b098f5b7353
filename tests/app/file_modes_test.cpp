// The modes of the files the program writes, under the usual umask 022: what a user shares (images, ASC
// grids, histograms, palettes) is readable by all, as fopen would make it (0666 less the umask); what holds
// settings (the settings store, the region presets) stays its owner's alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app/HistogramFile.h"
#include "app/RegionPresets.h"
#include "platform/ProfileStore.h"
#include "raster/Raster.h"
#include "render/ConvertOutputs.h"
#include "render/Palette.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(FileModes, SharedOutputsAreReadableByAllAndSettingsByTheOwner)
{
    testsupport::TempDir dir;
    CRaster image(kFormatNone);
    std::vector<std::uint8_t> pixels(8 * 4, 7);
    ASSERT_TRUE(image.CreateFromPixelBuffer(pixels.data(), 8, 4, 8, 8, true));
    image.SetGreyPalette();
    COLOR_PALETTE palette;
    struct Case {
        const char* name;
        mode_t mode;
        std::function<bool(const std::string&)> write;
    };
    const Case cases[] = {
        {"n18_pro.hst", 0644,
         [](const std::string& p) {
             return WriteHistogramFile({1, 2}, 0.0, 1.0, p) == 0;
         }},
        {"scene.png", 0644,
         [&](const std::string& p) {
             CONVERT_OUTPUT_PATHS paths;
             for (std::size_t i = 0; i < SaveFormatTable.size(); ++i)
                 if (SaveFormatTable[i].bit == SAVE_FORMAT_PNG) paths[i] = p;
             return WriteConvertOutputsTo(&image, ASC_PARAMS{}, paths) == 0;
         }},
        {"mine.pal", 0644, [&](const std::string& p) { return SavePaletteFile(palette, p.c_str()) == 0; }},
        {kRegionPresetFileName, 0600,
         [](const std::string& p) { return SaveRegionPresets(p, DefaultRegionPresets()) == 0; }},
        {"Pelisk.ini", 0600,
         [](const std::string& p) {
             pelisk::CProfileStore store(p);
             return store.WriteProfileInt("ViewerOptions", "CodePageNum", 1252) && store.Flush();
         }},
    };
    const mode_t umaskBefore = ::umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(c.write(path));
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(umaskBefore);
}

}  // namespace
