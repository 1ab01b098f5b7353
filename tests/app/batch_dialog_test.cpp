// The batch dialog's model: the list rules, the enable rules, Start's checks and the settings it writes,
// and the job a run takes.
#include <gtest/gtest.h>

#include "app/BatchDlgModel.h"
#include "app/Options.h"
#include "platform/Resources.h"
#include "render/Palette.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(BatchDialog, ListAndEnableRules)
{
    pelisk::UseBuiltInResources();
    COptionsTable o;
    o.SetDefaults();
    CBatchDlgModel m(o);
    // All formats are cleared, so Start depends only on the list and the format choice.
    for (auto& f : m.formats) f = 0;
    EXPECT_FALSE(m.StartEnabled(false));
    // Repeated paths are dropped within a call and across calls, and the comparison is
    // case-sensitive, which leaves three items.
    m.AddFiles({"/d/a.pro", "/d/b.pro", "/d/a.pro"});
    m.AddFiles({"/d/A.pro", "/d/b.pro"});  // another case is another file
    ASSERT_EQ(m.items.size(), 3u);
    EXPECT_EQ(m.items[2].dataPath, "/d/A.pro");
    EXPECT_FALSE(m.StartEnabled(false));  // no format
    m.formats[7] = 1;
    EXPECT_TRUE(m.StartEnabled(false));
    // Passing true disables Start and Remove.
    EXPECT_FALSE(m.StartEnabled(true));
    EXPECT_TRUE(m.RemoveEnabled(false));
    EXPECT_FALSE(m.RemoveEnabled(true));
    EXPECT_FALSE(CBatchDlgModel::AddEnabled(true));
    EXPECT_FALSE(CBatchDlgModel::CloseEnabled(true));
    EXPECT_TRUE(CBatchDlgModel::StopEnabled(true, false));
    EXPECT_FALSE(CBatchDlgModel::StopEnabled(true, true));
    // The out-of-range index 7 is ignored; indices 2 and 0 are removed, which leaves only b.
    m.Remove({2, 0, 7});
    ASSERT_EQ(m.items.size(), 1u);
    EXPECT_EQ(m.items[0].dataPath, "/d/b.pro");
    m.ItemChanged(5, "x", "y");  // ignored
    m.ItemReason(5, "z");        // ignored
    m.ItemChanged(0, "Can't save Image.", "/out/b");
    m.ItemReason(0, "/out/b.png: Is a directory");
    EXPECT_EQ(m.items[0].status, "Can't save Image.");
    EXPECT_EQ(m.items[0].reason, "/out/b.png: Is a directory");
    // The next status of the item takes its reason away.
    m.ItemChanged(0, "Processed", "/out/b");
    EXPECT_EQ(m.items[0].status, "Processed");
    EXPECT_EQ(m.items[0].reason, "");

    m.formats[2] = 0;
    EXPECT_FALSE(m.QualityEnabled());
    m.formats[2] = 1;
    EXPECT_TRUE(m.QualityEnabled());
    // A quality of 120 is clamped to 99 in the text.
    m.SetQuality(120);
    EXPECT_EQ(m.qualityText, "99");
    m.SetFolder("/data/out");
    // A trailing slash is appended to the folder.
    EXPECT_EQ(m.folder, "/data/out/");
}

TEST(BatchDialog, StartChecksAndTheJob)
{
    pelisk::UseBuiltInResources();
    testsupport::TempDir dir;
    COptionsTable o;
    o.SetDefaults();
    o.ConvertPutColorBarONLY = 1;
    CBatchDlgModel m(o);
    m.AddFiles({"/d/a.pro"});
    m.formats = {1, 0, 1, 0, 0, 0, 1, 1};
    std::string message;
    std::uint32_t control = 0;
    struct Case {
        const char *low, *high, *quality;
        std::uint32_t control;
    } refused[] = {{"x", "10", "50", IDC_BATCH_LOW},
                   {"0", "32768", "50", IDC_BATCH_HIGH},
                   {"0", "10", "100", IDC_BATCH_QUALITY},
                   {"0", "10", "-1", IDC_BATCH_QUALITY}};
    for (const Case& c : refused) {
        m.lowText = c.low;
        m.highText = c.high;
        m.qualityText = c.quality;
        EXPECT_EQ(m.CheckAndStore(o, message, control), CBatchDlgModel::START_CHECK::BadNumber) << c.quality;
        EXPECT_EQ(control, c.control);
        EXPECT_NE(message.find(c.control == IDC_BATCH_QUALITY ? "99" : "32767"), std::string::npos) << message;
    }
    m.lowText = "-5";
    // Surrounding spaces are trimmed, and a fractional high value is accepted.
    m.highText = " 40.5 ";
    m.qualityText = "99";
    m.placement = 1;
    m.folder = dir.File("missing/");
    // A failed folder check stores none of the settings.
    EXPECT_EQ(m.CheckAndStore(o, message, control), CBatchDlgModel::START_CHECK::BadFolder);
    EXPECT_EQ(message, "This is not a valid folder.");
    EXPECT_EQ(o.BatchSaveFolderType, 0);  // nothing stored

    m.folder = dir.File("");
    m.units = 1;
    m.eqType = 1;
    // Once the check passes, every dialog field is written to the options, including the folder as
    // the start folder.
    ASSERT_EQ(m.CheckAndStore(o, message, control), CBatchDlgModel::START_CHECK::Ok);
    EXPECT_EQ(o.BatchSaveFolderType, 1);
    EXPECT_EQ(o.BatchLowLevelValue, -5);
    EXPECT_EQ(o.BatchHighLevelValue, 40.5);
    EXPECT_EQ(o.BatchJpegQuality, 99);
    EXPECT_EQ(o.BatchLevelUnits, 1);
    EXPECT_EQ(o.BatchEqType, 1);
    EXPECT_EQ(o.BatchTIF_checked, 1);
    EXPECT_EQ(o.BatchASC_checked, 1);
    EXPECT_EQ(o.SpecificStartFolderStr, dir.File(""));

    COLOR_PALETTE palette;
    palette.red[3] = 77;
    const BATCH_JOB job = m.MakeJob(o, palette);
    EXPECT_EQ(job.dataPaths, std::vector<std::string>{"/d/a.pro"});
    // The format mask is built from the entries set to 1 in formats.
    EXPECT_EQ(job.params.formats, std::uint32_t(SAVE_FORMAT_BMP | SAVE_FORMAT_JPG | SAVE_FORMAT_TIF | SAVE_FORMAT_ASC));
    EXPECT_EQ(job.params.jpegQuality, 99);
    EXPECT_EQ(job.params.eqType, 1);
    EXPECT_EQ(job.params.render.levelUnits, 1);
    EXPECT_EQ(job.params.render.colorBarOnly, 1);  // the console's setting
    EXPECT_EQ(job.palette.red[3], 77);             // a copy: the interface may change its palette meanwhile
    // The job's render settings get no palette pointer; the job carries its own palette copy.
    EXPECT_EQ(job.params.render.settings.palette, nullptr);
}

}  // namespace
