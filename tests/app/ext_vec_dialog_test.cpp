// The external vector dialog's model: enable rules, what OK stores and reads, and that a slot whose file
// cannot be read keeps the set it had.
#include <gtest/gtest.h>

#include <array>

#include "app/AppVectorSets.h"
#include "app/ExtVecDlgModel.h"
#include "app/Options.h"
#include "platform/Resources.h"
#include "render/Palette.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kLine[] = "TYPE = POINT GEO = (135.0, 45.0) COLOR = 3\n";

// Each slot file holds this one point object, so a slot that reads without error ends with exactly
// one object in its set, as the tests check.
class ExtVecDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The built-in resources give the English message texts that the tests compare word for
        // word.
        pelisk::UseBuiltInResources();
        options.SetDefaults();
        // Slots one to three each get a readable file before any test starts.
        for (int n = 1; n <= 3; ++n) testsupport::WriteTextFile(File(n), kLine);
    }
    // Slot numbers here start at one, so the model's slot index i uses File(i + 1).
    std::string File(int n) const { return dir.File("slot" + std::to_string(n) + ".vec"); }

    testsupport::TempDir dir;
    COptionsTable options;
    std::array<VECTOR_SET, kExternalVectorSetCount> sets;
};

TEST_F(ExtVecDialog, EnableRules)
{
    // With external vectors off, slot 0's file is disabled even though the slot is on. The colour
    // also needs force: enable, on and force give an enabled colour, and clearing force alone
    // disables it.
    CExtVecDlgModel model(options, sets);
    model.enable = 0;
    model.slots[0].on = 1;
    model.force = 1;
    EXPECT_FALSE(model.SlotSwitchesEnabled());
    EXPECT_FALSE(model.FileEnabled(0));
    model.enable = 1;
    EXPECT_TRUE(model.FileEnabled(0));
    EXPECT_TRUE(model.ColorEnabled(0));
    model.force = 0;
    EXPECT_FALSE(model.ColorEnabled(0));
    model.slots[0].on = 0;
    EXPECT_FALSE(model.FileEnabled(0));
}

TEST_F(ExtVecDialog, OkReadsSlotsAndDefaultColourIsTen)
{
    CExtVecDlgModel model(options, sets);
    model.enable = 1;
    model.force = 1;
    // The default colour resolves to reserved colour 10, both in the object read and in the stored
    // option.
    model.slots[0] = {1, File(1), kExtVecDefaultColor};
    model.slots[1] = {1, "", 4};  // checked without a name: keeps its set
    // Two placeholder objects, so a kept set shows as size 2 rather than as empty.
    sets[1].objects.resize(2);
    const EXT_VEC_OK_RESULT result = model.Apply(options, sets, ReservedVecColors());
    EXPECT_TRUE(result.close);
    ASSERT_EQ(sets[0].objects.size(), 1u);
    EXPECT_EQ(sets[0].objects[0].color, GetReservedColor(10));
    EXPECT_EQ(sets[0].sourceFile, File(1));
    EXPECT_EQ(options.ViewShowVecFileReservedColorNum[0], 10);
    EXPECT_EQ(options.ViewShowVecFileName[0], File(1));
    // The open folder becomes the directory of the file just read, with a trailing slash.
    EXPECT_EQ(options.OpenVectorFolder, dir.Path().string() + "/");
    EXPECT_EQ(sets[1].objects.size(), 2u);
    EXPECT_EQ(options.ViewShowVecFileReservedColorNum[1], 4);

    // The names shown next time are the files the sets read last.
    EXPECT_EQ(CExtVecDlgModel(options, sets).slots[0].file, File(1));
}

TEST_F(ExtVecDialog, BadSlotThreeKeepsItsSetAfterOneAndTwoAreStored)
{
    // A line longer than kMaxVecLineBytes makes slot three's file unreadable.
    testsupport::WriteTextFile(File(3), std::string(kMaxVecLineBytes + 10, 'x') + "\n");
    sets[2].objects.resize(4);
    // The old contents and name are set so the test can show they survive the failed read.
    sets[2].sourceFile = "old.vec";
    CExtVecDlgModel model(options, sets);
    model.enable = 1;
    for (int n = 0; n < 3; ++n) model.slots[static_cast<std::size_t>(n)] = {1, File(n + 1), 5};
    const EXT_VEC_OK_RESULT result = model.Apply(options, sets, ReservedVecColors());
    EXPECT_FALSE(result.close);
    // focusSlot counts from zero, so 2 is the third slot, the one that failed.
    EXPECT_EQ(result.focusSlot, 2);
    EXPECT_EQ(result.message, "Read vector file error! File name = \"\"" + File(3) + "\"\"");
    EXPECT_EQ(sets[0].objects.size(), 1u);
    EXPECT_EQ(sets[1].objects.size(), 1u);
    EXPECT_EQ(options.ViewShowVecFileName[1], File(2));
    EXPECT_EQ(sets[2].objects.size(), 4u);
    EXPECT_EQ(sets[2].sourceFile, "old.vec");
    EXPECT_NE(options.ViewShowVecFileName[2], File(3));
}

TEST_F(ExtVecDialog, MissingFileStoresNothing)
{
    CExtVecDlgModel model(options, sets);
    model.enable = 1;
    // The flag is flipped so the test can show that a failed Apply does not store it.
    model.drawUnsignificant = !options.ViewShowDrawVectorsFromUnsignificantPixels;
    model.slots[0] = {1, File(1), 3};
    model.slots[4] = {1, dir.File("gone.vec"), 3};
    const EXT_VEC_OK_RESULT result = model.Apply(options, sets, ReservedVecColors());
    EXPECT_FALSE(result.close);
    EXPECT_EQ(result.focusSlot, 4);
    EXPECT_EQ(result.message, "File \"\"" + dir.File("gone.vec") + "\"\" does not exist!");
    // Slot 0's file is readable, yet its set stays empty: the missing file in slot 4 stops Apply
    // before any slot is read.
    EXPECT_TRUE(sets[0].objects.empty());
    EXPECT_NE(options.ViewShowDrawVectorsFromUnsignificantPixels, model.drawUnsignificant);

    // With external vectors off no file is looked at or read; the switches and flags are stored.
    model.enable = 0;
    // With external vectors off, Apply closes despite the missing file in slot 4.
    EXPECT_TRUE(model.Apply(options, sets, ReservedVecColors()).close);
    EXPECT_TRUE(sets[0].objects.empty());
    EXPECT_EQ(options.ViewShowVecFile[4], 1);
    EXPECT_EQ(options.ViewShowEnableVecFile, 0);
}

}  // namespace
