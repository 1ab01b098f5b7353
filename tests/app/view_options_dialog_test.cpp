// The view options dialog's model: enable rules, colour numbers (None, Default, above 15) and the changed
// flags the caller rebuilds by.
#include <gtest/gtest.h>

#include "app/Options.h"
#include "app/ViewOptionsDlgModel.h"

namespace {

struct ViewOptionsTest : testing::Test {
    void SetUp() override { settings.SetDefaults(); }
    COptionsTable settings;
};

TEST_F(ViewOptionsTest, CitiesAndOverlayRowsFollowTheirChecks)
{
    settings.ViewShowCoastline = 1;
    settings.ViewShowCoordinateScale = 0;
    settings.ViewShowCitiesRU = 1;
    settings.ViewShowCitiesJP = 0;
    CViewOptionsDlgModel m(settings);
    EXPECT_TRUE(m.IsEnabled(IDC_VIEW_COAST_RESOLUTION, true));
    EXPECT_FALSE(m.IsEnabled(IDC_VIEW_GRID_STEP, true));
    EXPECT_FALSE(m.IsEnabled(1058, true));
    EXPECT_TRUE(m.IsEnabled(1060, true));   // RU colour: cities and RU on
    EXPECT_FALSE(m.IsEnabled(1079, true));  // JP colour: JP off
    EXPECT_TRUE(m.IsEnabled(1078, true));   // JP check: cities on
    // Unchecking "Show Cities" disables every country check box and colour button.
    for (const VIEW_CITY_ROW& row : kViewCityRows) {
        EXPECT_FALSE(m.IsEnabled(row.check, false));
        EXPECT_FALSE(m.IsEnabled(row.button, false));
        EXPECT_FALSE(m.IsEnabled(row.label, false));
    }
    EXPECT_TRUE(m.IsEnabled(IDC_VIEW_CENTER, false));
}

TEST_F(ViewOptionsTest, ColourNumbersRoundTripAndChangedFlags)
{
    settings.ViewShowSeaMaskReservedColorNum = -1;   // None
    settings.ViewShowLandMaskReservedColorNum = 20;  // shows and saves as 15
    CViewOptionsDlgModel m(settings);
    EXPECT_EQ(m.colors[4], -1);
    EXPECT_EQ(m.colors[3], 15);
    // Only colours changed: no rebuild owed; the same grid step chosen again is no change either.
    m.colors[0] = kViewColorButtons[0].automatic;
    m.gridStepIndex = settings.ViewShowCoordinateScaleID;
    CViewOptionsDlgModel::CHANGES c = m.Store(settings);
    EXPECT_FALSE(c.gridStep);
    EXPECT_FALSE(c.coastResolution);
    EXPECT_EQ(settings.ViewShowSeaMaskReservedColorNum, -1);
    EXPECT_EQ(settings.ViewShowLandMaskReservedColorNum, 15);
    EXPECT_EQ(settings.ViewShowCoastLineReserveColorNum, 14);

    CViewOptionsDlgModel again(settings);
    again.gridStepIndex = (settings.ViewShowCoordinateScaleID + 1) % 6;
    again.coastResolutionIndex = (settings.ViewShowCoastLineResolutionID + 1) % 3;
    again.showCountry[4] = 1;
    again.colors[15] = 3;
    again.geoCoordType = 1;
    c = again.Store(settings);
    EXPECT_TRUE(c.gridStep);
    EXPECT_TRUE(c.coastResolution);
    EXPECT_EQ(settings.ViewShowCitiesKP, 1);
    EXPECT_EQ(settings.ViewShowCitiesKPReservedColorNum, 3);
    EXPECT_EQ(settings.ViewShowGeoCoordType, 1);
}

}  // namespace
