// The levels dialog's model: picture sizes, histogram columns of the file and of regions, thumbs pushing
// each other, unit changes and what Apply accepts; and, on the sample files' documents, that OK without a
// change leaves the levels and the picture as they were, while typed levels, thumb moves and other units
// apply, every level the user did not type at the raw value the dialog showed it at, in the dialog's units
// wherever they hold it.
#include <gtest/gtest.h>

#include <memory>

#include "app/DocumentCommands.h"
#include "app/LevelsDlgModel.h"
#include "app/StatusText.h"
#include "app/TextFormat.h"
#include "platform/Resources.h"
#include "render/ColorBar.h"
#include "render/ConvertParams.h"
#include "render/LevelMapping.h"
#include "satdata/StationFileWriter.h"
#include "tests/app/DocFixture.h"

namespace {

TEST(LevelsPicture, SizeFollowsTheLargestRawValue)
{
    const struct {
        int maxRaw, perColumn, width, height;
    } cases[] = {{1023, 3, 342, 256},
                 {255, 1, 256, 192},
                 {32767, 82, 400, 300},
                 {399, 1, 400, 300},
                 // One raw value, or none: still a picture to draw and a scroll range to move in.
                 {0, 1, 2, 1},
                 {-1, 1, 2, 1}};
    for (const auto& c : cases) {
        const HISTOGRAM_SIZE s = CalcHistogramSize(c.maxRaw);
        EXPECT_EQ(s.perColumn, c.perColumn) << c.maxRaw;
        EXPECT_EQ(s.width, c.width) << c.maxRaw;
        EXPECT_EQ(s.height, c.height) << c.maxRaw;
    }
}

// A 16 x 8 file whose raw value at (x, y), y counted in file order (the bottom row first), is x * 64 + y,
// with mask codes in the last column.
struct LevelsFixture : testing::Test {
    void SetUp() override
    {
        pelisk::UseBuiltInResources();
        spec.kind = DATA_KIND_PROJECTION;
        spec.samples.resize(16 * 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) spec.samples[y * 16 + x] = std::int16_t(x == 15 ? -7 : x * 64 + y);
        Load();
    }
    void Load()
    {
        const std::vector<std::uint8_t> bytes = BuildStationFile(spec);
        file.reset(CreateDataFile(spec.kind));
        ASSERT_EQ(file->LoadFromMemory(bytes.data(), bytes.size(), "l.pro"), DATA_FILE_OK);
    }
    // The raw value at an image pixel (row 0 the top).
    static int Raw(int x, int y) { return x * 64 + (7 - y); }
    CLevelsDlgModel::START Start(int mode = REGION_WHOLE_FILE)
    {
        CLevelsDlgModel::START s;
        s.file = file.get();
        s.regionMode = mode;
        s.units = LEVEL_UNITS_RAW;
        s.lowLevel = 64;
        s.highLevel = 640;
        return s;
    }
    STATION_FILE_SPEC spec;
    std::unique_ptr<CNOAADataFile> file;
};

TEST_F(LevelsFixture, ColumnsOfTheFileAndOfRegions)
{
    ASSERT_EQ(file->m_nMax, 14 * 64 + 7);
    const HISTOGRAM_SIZE size = CalcHistogramSize(file->m_nMax);
    ASSERT_EQ(size.perColumn, 2);
    bool counted = false;
    // Whole file: 8 values in each used column, every column but the used ones empty; all at full height.
    std::vector<int> whole = BuildHistogramColumns(*file, REGION_WHOLE_FILE, {}, nullptr, size, &counted);
    EXPECT_TRUE(counted);
    ASSERT_EQ(int(whole.size()), size.width);
    for (int x = 0; x < 15; ++x) {
        // Raw x*64 .. x*64+7 fall into four columns of two values each.
        for (int c = x * 32; c < x * 32 + 4; ++c) EXPECT_EQ(whole[c], size.height) << x;
    }
    EXPECT_EQ(*std::max_element(whole.begin(), whole.end()), size.height);

    // One pixel of a rectangle: its column at full height although the largest count (1) is below the
    // picture's height. The rectangle is clipped to the image.
    const RECT one{2, 3, 2, 3};
    std::vector<int> single = BuildHistogramColumns(*file, REGION_RECTANGLE, one, nullptr, size, &counted);
    EXPECT_TRUE(counted);
    EXPECT_EQ(single[Raw(2, 3) / 2], size.height);
    EXPECT_EQ(std::count(single.begin(), single.end(), 0), size.width - 1);
    const RECT beyond{14, 6, 400, 300};
    BuildHistogramColumns(*file, REGION_RECTANGLE, beyond, nullptr, size, &counted);
    EXPECT_TRUE(counted);
    // Only mask codes: nothing counted.
    const RECT masked{15, 0, 15, 7};
    BuildHistogramColumns(*file, REGION_RECTANGLE, masked, nullptr, size, &counted);
    EXPECT_FALSE(counted);
    // A polygon: every pixel its mask holds is counted once, in its column (the mask's rows are padded).
    const C2DPointArr pentagon{{1.5, 0.5}, {6.5, 1.5}, {5.5, 6.5}, {2.5, 6.5}, {0.5, 3.5}};
    std::vector<int> poly = BuildHistogramColumns(*file, REGION_POLYGON, {}, &pentagon, size, &counted);
    EXPECT_TRUE(counted);
    RECT r;
    std::uint8_t* mask = nullptr;
    file->GetPolygonMask(r, mask, pentagon);
    ASSERT_NE(mask, nullptr);
    std::vector<int> expected(size.width, 0);
    const int stride = (r.right - r.left + 1 + 3) & ~3;
    for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
            if (mask[(y - r.top) * stride + (x - r.left)]) expected[Raw(x, y) / 2] += 1;
    delete[] mask;
    const int most = *std::max_element(expected.begin(), expected.end());
    ASSERT_GT(most, 0);
    for (int& e : expected) e = e * size.height / most;
    EXPECT_EQ(poly, expected);
}

TEST_F(LevelsFixture, RawValuesAboveTheMaximumGoIntoTheLastColumn)
{
    const HISTOGRAM_SIZE size = CalcHistogramSize(100);
    bool counted = false;
    const RECT all{0, 0, 15, 7};
    const std::vector<int> columns = BuildHistogramColumns(*file, REGION_RECTANGLE, all, nullptr, size, &counted);
    EXPECT_TRUE(counted);
    EXPECT_EQ(columns.back(), size.height);  // everything from raw 101 up
}

TEST_F(LevelsFixture, ThumbsPushEachOtherAndTextsFollowTheUnits)
{
    CLevelsDlgModel m(Start());
    ASSERT_TRUE(m.Init());
    EXPECT_EQ(m.Title(), "Levels");
    EXPECT_EQ(m.LowText(), "64");
    EXPECT_EQ(m.HighText(), "640");
    EXPECT_EQ(m.LowPos(), 64 / 2);
    const int max = m.ScrollMax();
    // The low thumb dragged to the end drags the high level with it.
    m.ThumbMoved(false, max);
    EXPECT_EQ(m.RawLow(), file->m_nMax);
    EXPECT_EQ(m.RawHigh(), file->m_nMax);
    EXPECT_EQ(m.HighPos(), max);
    EXPECT_EQ(m.HighMarkerX(), max);
    // The high thumb dragged to the start pulls the low level down.
    m.ThumbMoved(true, 0);
    EXPECT_EQ(m.RawLow(), 0);
    EXPECT_EQ(m.LowText(), "0");
    EXPECT_EQ(m.LowMarkerX(), 0);
    // Quantiles: the share of significant pixels at or below the level.
    m.ThumbMoved(true, max);
    m.SetUnits(LEVEL_UNITS_QUANTILE);
    EXPECT_EQ(m.HighText(), "100.00");
    m.SetUnits(LEVEL_UNITS_GEO);
    EXPECT_EQ(m.Units(), LEVEL_UNITS_GEO);
    EXPECT_EQ(m.LowText(), pelisk::FormatFixed(0 * spec.slope + spec.offset, 2));
}

TEST_F(LevelsFixture, ApplyChecksTheRangeOfTheUnitsAndScale)
{
    CLevelsDlgModel m(Start());
    ASSERT_TRUE(m.Init());
    CLevelsDlgModel::APPLY a = m.Apply("10", " 700 ");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.lowLevel, 10);
    EXPECT_EQ(a.highLevel, 700);
    EXPECT_EQ(a.units, LEVEL_UNITS_RAW);
    EXPECT_FALSE(m.Apply("10", "40000").ok);
    a = m.Apply("ten", "20");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.message, "Enter a number between -32768 and 32767.");
    EXPECT_FALSE(m.Apply("1,5", "20").ok);
    // Logarithmic raw levels: 0 is held to 1e-12, shown as 0.00, and then refused against the lowest level 1.
    m.SetEqType(EQ_TYPE_LOG);
    a = m.Apply("0", "20");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(m.LowText(), "0.00");
    EXPECT_EQ(a.message, "Enter a number between 1 and 32767.");
    a = m.Apply("2", "20");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.eqType, EQ_TYPE_LOG);
}

TEST_F(LevelsFixture, UncalibratedFileOpensInRawUnitsAndEmptyRegionsAreRefused)
{
    spec.calibrated = false;
    Load();
    CLevelsDlgModel::START s = Start();
    s.units = LEVEL_UNITS_GEO;
    CLevelsDlgModel m(s);
    ASSERT_TRUE(m.Init());
    EXPECT_FALSE(m.GeoEnabled());
    EXPECT_NE(m.Units(), LEVEL_UNITS_GEO);
    m.SetUnits(LEVEL_UNITS_GEO);
    EXPECT_NE(m.Units(), LEVEL_UNITS_GEO);

    s = Start(REGION_RECTANGLE);
    s.rect = RECT{15, 0, 15, 7};
    CLevelsDlgModel empty(s);
    EXPECT_FALSE(empty.Init());
    s.rect = RECT{0, 0, 3, 3};
    CLevelsDlgModel region(s);
    ASSERT_TRUE(region.Init());
    EXPECT_EQ(region.Title(), "Levels (for selected region)");
    // The picture: grey ground, black columns standing on the bottom row.
    const std::vector<std::uint8_t> rgb = region.PictureRgb();
    const HISTOGRAM_SIZE& size = region.Size();
    ASSERT_EQ(rgb.size(), std::size_t(size.width * size.height * 3));
    EXPECT_EQ(rgb[0], 192);
    const int column = Raw(1, 0) / size.perColumn;
    EXPECT_EQ(rgb[(std::size_t(size.height - 1) * size.width + column) * 3], 0);
}

// The sample files opened with levels in each unit and scale type. The levels lie between the values the
// dialog's texts can show: a physical level between two tenths of a degree, a raw level with a fraction, and
// the default quantiles, whose percents the dialog shows as the share at their raw values ("4.96").
class LevelsOnTheSamples : public DocTest {
protected:
    struct OPENED {
        double low, high;
        std::int32_t units, eqType;
        std::int16_t rawLow, rawHigh;
        std::vector<std::uint8_t> picture;
    };
    OPENED Open(const char* sample, std::int32_t units, std::int32_t eqType, const double* lowLevel = nullptr)
    {
        static const double levels[3][2] = {{2.345, 12.347}, {700.7, 1050.2}, {5.0, 80.0}};
        app.m_Options.OpenLevelUnits = units;
        app.m_Options.OpenEqType = eqType;
        app.m_Options.OpenLowLevelValue = lowLevel ? *lowLevel : levels[units][0];
        app.m_Options.OpenHighLevelValue = levels[units][1];
        EXPECT_TRUE(doc->OpenGuarded(Sample(sample)));
        return Now();
    }
    OPENED Now() const
    {
        return {doc->m_dLowLevel, doc->m_dHighLevel, doc->m_nLevelUnits, doc->m_nEqType,
                doc->m_nRawLow,   doc->m_nRawHigh,   doc->m_IndexRaster};
    }
    static double Number(const std::string& text)
    {
        double v = 0;
        EXPECT_TRUE(pelisk::ParseTypedNumber(text, v)) << text;
        return v;
    }
    // The raw levels the document makes of the levels Apply hands it.
    std::pair<int, int> RawsOf(const CLevelsDlgModel::APPLY& result) const
    {
        double low = result.lowLevel, high = result.highLevel;
        std::int32_t units = result.units;
        std::int16_t rawLow = 0, rawHigh = 0;
        LevelsToRaw(doc->m_pDataFile, low, high, units, rawLow, rawHigh);
        return {rawLow, rawHigh};
    }

    // The levels as the dialog showed them when OK was pressed; a typed low level is the text typed.
    struct SHOWN {
        std::int32_t units;
        std::int16_t rawLow, rawHigh;
        std::string lowText, highText;
        bool lowTyped = false;
    };
    // Whether some whole percent gives the raw value: the raw values quantiles can hold.
    bool WholePercentGives(std::int16_t raw) const
    {
        for (int percent = 0; percent <= 100; ++percent)
            if (PercentToRaw(doc->m_pDataFile, static_cast<std::uint8_t>(percent)) == raw) return true;
        return false;
    }
    // Whether the units hold a raw level the dialog showed: quantiles the raw values whole percents give,
    // physical values on the logarithmic scale those above 0.
    bool UnitsHold(std::int32_t units, std::int16_t raw) const
    {
        if (units == LEVEL_UNITS_QUANTILE) return WholePercentGives(raw);
        if (units != LEVEL_UNITS_GEO || doc->m_nEqType != EQ_TYPE_LOG) return true;
        double physical = 0;
        doc->m_pDataFile->RawToPhysical(&raw, &physical);
        return physical >= 1e-12;
    }
    // What a save of the document draws: the raw levels it maps the picture through (the document's levels
    // held to the scale first) and its colour bar's title and end labels.
    struct SAVED {
        std::int16_t rawLow = 0, rawHigh = 0;
        std::string title, lowLabel, highLabel;
    };
    SAVED Save() const
    {
        SAVED saved;
        SAVE_RASTER_PARAMS params;
        params.dataFile = doc->m_pDataFile;
        params.lowLevel = doc->m_dLowLevel;
        params.highLevel = doc->m_dHighLevel;
        params.levelUnits = doc->m_nLevelUnits;
        ClampLevels(doc->m_nEqType, params.lowLevel, params.highLevel, params.levelUnits);
        LevelsToRaw(doc->m_pDataFile, params.lowLevel, params.highLevel, params.levelUnits, saved.rawLow,
                    saved.rawHigh);
        EXPECT_GT(std::min(params.lowLevel, params.highLevel), doc->m_nEqType == EQ_TYPE_LOG ? 0.0 : -1e300);
        saved.title = ColorBarTitle(params);
        saved.lowLabel = FormatColorBarLabel(params.lowLevel, true);
        saved.highLabel = FormatColorBarLabel(params.highLevel, false);
        return saved;
    }

    // OK with the edits as they stand, and what shows the levels afterwards: the dialog itself, the status bar,
    // the levels a save maps its picture through and labels its colour bar with, and the dialog opened anew.
    // The document keeps the dialog's units wherever they hold the levels (quantiles take the whole percents
    // that give the raw values); other levels go in RAW units, and the dialog shows them so.
    // Returns whether the units held.
    bool OkAndExpectShownAsBefore(CLevelsDlgModel& model, const SHOWN& shown, const OPENED& opened)
    {
        const CLevelsDlgModel::APPLY result = model.Apply(shown.lowText, model.HighText());
        EXPECT_TRUE(result.ok) << result.message;
        if (!result.ok) return false;
        ApplyLevelsToDocument(*doc, result);
        if (!shown.lowTyped) {
            EXPECT_EQ(doc->m_nRawLow, shown.rawLow);
        }
        EXPECT_EQ(doc->m_nRawHigh, shown.rawHigh);
        const bool held =
            (shown.lowTyped || UnitsHold(shown.units, shown.rawLow)) && UnitsHold(shown.units, shown.rawHigh);
        EXPECT_EQ(doc->m_nLevelUnits, held ? shown.units : LEVEL_UNITS_RAW);
        EXPECT_EQ(model.Units(), doc->m_nLevelUnits);
        if (!held) {
            EXPECT_EQ(model.LowText(), std::to_string(doc->m_nRawLow));
            EXPECT_EQ(model.HighText(), std::to_string(doc->m_nRawHigh));
        }
        EXPECT_EQ(host.bar.GetPaneText(ID_INDICATOR_LEVELS), FormatLevelsPane(doc->m_nRawLow, doc->m_nRawHigh));
        const SAVED saved = Save();
        EXPECT_EQ(saved.rawLow, doc->m_nRawLow);
        EXPECT_EQ(saved.rawHigh, doc->m_nRawHigh);
        if (doc->m_nLevelUnits != LEVEL_UNITS_GEO) {
            EXPECT_EQ(saved.title, doc->m_nLevelUnits == LEVEL_UNITS_RAW ? "( RAW )" : "( Q% )");
        }
        // Opened anew, the dialog stands on those raw levels; the colour bar labels a level the document did
        // not hold on opening as the dialog shows it, a quantile as the whole percent that gives its raw value;
        // in the units OK was pressed in, the dialog shows what it showed then.
        CLevelsDlgModel again(LevelsStartOf(*doc, view.get()));
        EXPECT_TRUE(again.Init());
        EXPECT_EQ(again.Units(), doc->m_nLevelUnits);
        EXPECT_EQ(again.RawLow(), doc->m_nRawLow);
        EXPECT_EQ(again.RawHigh(), doc->m_nRawHigh);
        auto labelled = [&](double level, double openedLevel, const std::string& label, std::int16_t raw,
                            const std::string& text) {
            if (doc->m_nLevelUnits == opened.units && level == openedLevel) return;
            if (doc->m_nLevelUnits != LEVEL_UNITS_QUANTILE) {
                EXPECT_EQ(label.front() == ' ' ? label.substr(1) : label, pelisk::FormatFixed(Number(text), 2));
                return;
            }
            const double percent = Number(label);
            EXPECT_EQ(label.substr(label.size() - 3), ".00") << label;
            EXPECT_EQ(PercentToRaw(doc->m_pDataFile, static_cast<std::uint8_t>(percent)), raw) << label;
        };
        if (!shown.lowTyped) labelled(doc->m_dLowLevel, opened.low, saved.lowLabel, doc->m_nRawLow, again.LowText());
        labelled(doc->m_dHighLevel, opened.high, saved.highLabel, doc->m_nRawHigh, again.HighText());
        again.SetUnits(shown.units);
        if (!shown.lowTyped) {
            EXPECT_EQ(again.LowText(), shown.lowText);
        }
        EXPECT_EQ(again.HighText(), shown.highText);
        return held;
    }
    static SHOWN Shown(const CLevelsDlgModel& model, const char* typedLow = nullptr)
    {
        return {model.Units(),    model.RawLow(),     model.RawHigh(), typedLow ? typedLow : model.LowText(),
                model.HighText(), typedLow != nullptr};
    }

    static void ExpectSame(const OPENED& now, const OPENED& opened)
    {
        EXPECT_EQ(now.low, opened.low);
        EXPECT_EQ(now.high, opened.high);
        EXPECT_EQ(now.units, opened.units);
        EXPECT_EQ(now.eqType, opened.eqType);
        EXPECT_EQ(now.rawLow, opened.rawLow);
        EXPECT_EQ(now.rawHigh, opened.rawHigh);
        EXPECT_TRUE(now.picture == opened.picture);
    }
};

TEST_F(LevelsOnTheSamples, OkOrApplyWithoutAChangeLeavesTheLevelsAndThePicture)
{
    for (const char* sample : {"n19_20121211_0402.avh", "seajapan.pro"}) {
        for (std::int32_t units : {LEVEL_UNITS_GEO, LEVEL_UNITS_RAW, LEVEL_UNITS_QUANTILE}) {
            for (std::int32_t eqType : {EQ_TYPE_LINEAR, EQ_TYPE_LOG}) {
                SCOPED_TRACE(testing::Message() << sample << ", units " << units << ", scale " << eqType);
                const OPENED opened = Open(sample, units, eqType);
                ASSERT_FALSE(opened.picture.empty());
                // The document re-rendered with its own levels shows what the open showed.
                doc->SetLevels(doc->m_dLowLevel, doc->m_dHighLevel);
                ExpectSame(Now(), opened);
                // Apply, then OK, in the dialog opened twice over.
                for (int round = 0; round < 2; ++round) {
                    CLevelsDlgModel model(LevelsStartOf(*doc, view.get()));
                    ASSERT_TRUE(model.Init());
                    EXPECT_EQ(model.RawLow(), opened.rawLow);
                    EXPECT_EQ(model.RawHigh(), opened.rawHigh);
                    for (int press = 0; press < 2; ++press) {
                        const CLevelsDlgModel::APPLY result = model.Apply(model.LowText(), model.HighText());
                        ASSERT_TRUE(result.ok) << result.message;
                        ApplyLevelsToDocument(*doc, result);
                        ExpectSame(Now(), opened);
                    }
                }
            }
        }
    }
}

TEST_F(LevelsOnTheSamples, TypedLevelsThumbMovesAndOtherUnitsApplyAsTheirTextsSay)
{
    const OPENED opened = Open("n19_20121211_0402.avh", LEVEL_UNITS_QUANTILE, EQ_TYPE_LINEAR);
    ASSERT_EQ(opened.rawLow, PercentToRaw(doc->m_pDataFile, 5));

    // A typed level is read as typed; the level left alone stays the document's.
    CLevelsDlgModel typed(LevelsStartOf(*doc, view.get()));
    ASSERT_TRUE(typed.Init());
    CLevelsDlgModel::APPLY result = typed.Apply("10", typed.HighText());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.lowLevel, 10.0);
    EXPECT_EQ(result.highLevel, opened.high);
    ApplyLevelsToDocument(*doc, result);
    EXPECT_EQ(doc->m_nRawLow, PercentToRaw(doc->m_pDataFile, 10));
    EXPECT_EQ(doc->m_nRawHigh, opened.rawHigh);
    EXPECT_FALSE(doc->m_IndexRaster == opened.picture);
    // Typed back as the dialog first showed it, it is the level the dialog found again.
    result =
        typed.Apply(pelisk::FormatFixed(doc->m_pDataFile->m_pdCumulativePercent[opened.rawLow], 2), typed.HighText());
    ASSERT_TRUE(result.ok);
    ApplyLevelsToDocument(*doc, result);
    ExpectSame(Now(), opened);

    // A thumb moved: its level is the raw value the thumb stands on; the other level stays the document's.
    CLevelsDlgModel moved(LevelsStartOf(*doc, view.get()));
    ASSERT_TRUE(moved.Init());
    moved.ThumbMoved(false, moved.LowPos() + 20);
    ASSERT_NE(moved.RawLow(), opened.rawLow);
    result = moved.Apply(moved.LowText(), moved.HighText());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(RawsOf(result), (std::pair<int, int>(moved.RawLow(), opened.rawHigh)));
    // Other units show the raw levels anew and apply as shown, unrounded; back in the document's units,
    // unmoved, the texts stand for the document's levels again.
    CLevelsDlgModel units(LevelsStartOf(*doc, view.get()));
    ASSERT_TRUE(units.Init());
    units.SetUnits(LEVEL_UNITS_GEO);
    result = units.Apply(units.LowText(), units.HighText());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.units, LEVEL_UNITS_GEO);
    EXPECT_EQ(pelisk::FormatFixed(result.lowLevel, 2), units.LowText());
    EXPECT_EQ(RawsOf(result), (std::pair<int, int>(opened.rawLow, opened.rawHigh)));
    units.SetUnits(LEVEL_UNITS_QUANTILE);
    result = units.Apply(units.LowText(), units.HighText());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.lowLevel, opened.low);
    EXPECT_EQ(result.highLevel, opened.high);
}

// Every units and scale on both samples, each from the document as opened, with the levels shown in every
// units: the units switched, OK, and switched back in the dialog opened anew, OK (any units to any); one level
// typed; a thumb moved. Each level the user did not type goes to the document at the raw value shown, in the
// dialog's units wherever they hold it; a thumb moved in quantiles stands on a raw value a whole percent gives.
TEST_F(LevelsOnTheSamples, LevelsTheUserDidNotTypeApplyAtTheRawValuesShown)
{
    const char* typed[3] = {"3.5", "900", "10"};
    int quantiles[2] = {};  // OKs in quantiles that went in RAW units, and in quantiles
    for (const char* sample : {"n19_20121211_0402.avh", "seajapan.pro"}) {
        for (std::int32_t units : {LEVEL_UNITS_GEO, LEVEL_UNITS_RAW, LEVEL_UNITS_QUANTILE}) {
            for (std::int32_t eqType : {EQ_TYPE_LINEAR, EQ_TYPE_LOG}) {
                for (std::int32_t shownIn : {LEVEL_UNITS_GEO, LEVEL_UNITS_RAW, LEVEL_UNITS_QUANTILE}) {
                    SCOPED_TRACE(testing::Message() << sample << ", units " << units << ", scale " << eqType
                                                    << ", shown in units " << shownIn);
                    if (shownIn != units) {
                        const OPENED opened = Open(sample, units, eqType);
                        for (std::int32_t to : {shownIn, units}) {
                            CLevelsDlgModel model(LevelsStartOf(*doc, view.get()));
                            ASSERT_TRUE(model.Init());
                            model.SetUnits(to);
                            ASSERT_EQ(model.Units(), to);
                            ASSERT_EQ(model.RawLow(), opened.rawLow);
                            ASSERT_EQ(model.RawHigh(), opened.rawHigh);
                            const bool held = OkAndExpectShownAsBefore(model, Shown(model), opened);
                            if (to == LEVEL_UNITS_QUANTILE) quantiles[held] += 1;
                        }
                        // The default quantiles shown in other units and chosen again are those percents still.
                        if (units == LEVEL_UNITS_QUANTILE) {
                            EXPECT_EQ(doc->m_nLevelUnits, LEVEL_UNITS_QUANTILE);
                            EXPECT_EQ(doc->m_dLowLevel, 5.0);
                            EXPECT_EQ(doc->m_dHighLevel, 80.0);
                            EXPECT_EQ(Save().lowLabel, " 5.00");
                            EXPECT_EQ(Save().highLabel, " 80.00");
                        }
                    }

                    // The typed level is read as the document reads a level in those units.
                    OPENED opened = Open(sample, units, eqType);
                    CLevelsDlgModel model(LevelsStartOf(*doc, view.get()));
                    ASSERT_TRUE(model.Init());
                    model.SetUnits(shownIn);
                    const bool held = OkAndExpectShownAsBefore(model, Shown(model, typed[shownIn]), opened);
                    if (shownIn == LEVEL_UNITS_QUANTILE) quantiles[held] += 1;
                    // Beside a level of the document's own quantiles, a typed quantile keeps the units.
                    if (units == LEVEL_UNITS_QUANTILE && shownIn == LEVEL_UNITS_QUANTILE) {
                        EXPECT_TRUE(held);
                    }
                    double low = Number(typed[shownIn]), high = low;
                    std::int32_t readUnits = shownIn;
                    std::int16_t rawTyped = 0, unused = 0;
                    LevelsToRaw(doc->m_pDataFile, low, high, readUnits, rawTyped, unused);
                    EXPECT_EQ(doc->m_nRawLow, rawTyped);

                    opened = Open(sample, units, eqType);
                    CLevelsDlgModel thumb(LevelsStartOf(*doc, view.get()));
                    ASSERT_TRUE(thumb.Init());
                    thumb.SetUnits(shownIn);
                    thumb.ThumbMoved(false, thumb.LowPos() + 13);
                    ASSERT_NE(thumb.RawLow(), opened.rawLow);
                    if (shownIn == LEVEL_UNITS_QUANTILE) {
                        EXPECT_TRUE(WholePercentGives(thumb.RawLow())) << thumb.RawLow();
                        EXPECT_EQ(thumb.LowText(),
                                  pelisk::FormatFixed(doc->m_pDataFile->m_pdCumulativePercent[thumb.RawLow()], 2));
                        EXPECT_EQ(thumb.LowPos(), thumb.RawLow() / thumb.Size().perColumn);
                    }
                    const bool moved = OkAndExpectShownAsBefore(thumb, Shown(thumb), opened);
                    if (shownIn == LEVEL_UNITS_QUANTILE) quantiles[moved] += 1;
                    if (units == LEVEL_UNITS_QUANTILE && shownIn == LEVEL_UNITS_QUANTILE) {
                        EXPECT_TRUE(moved);
                    }
                }
            }
        }
    }
    // Both kinds were met: levels quantiles hold, and levels they cannot.
    EXPECT_GT(quantiles[0], 0);
    EXPECT_GT(quantiles[1], 0);
    std::printf("quantile OKs that went in RAW units: %d, in quantiles: %d\n", quantiles[0], quantiles[1]);
}

// A level of 0 on a linear scale, the scale then switched to logarithmic: OK holds it just above 0, in raw
// units refuses it (their lowest logarithmic level is 1), and never hands back the 0 its text was written from.
TEST_F(LevelsOnTheSamples, ALevelOfZeroOnTheLogarithmicScaleIsHeldAboveIt)
{
    const double zero = 0;
    for (std::int32_t units : {LEVEL_UNITS_GEO, LEVEL_UNITS_RAW, LEVEL_UNITS_QUANTILE}) {
        SCOPED_TRACE(testing::Message() << "units " << units);
        const OPENED opened = Open("n19_20121211_0402.avh", units, EQ_TYPE_LINEAR, &zero);
        ASSERT_EQ(opened.low, 0.0);
        CLevelsDlgModel model(LevelsStartOf(*doc, view.get()));
        ASSERT_TRUE(model.Init());
        model.SetEqType(EQ_TYPE_LOG);
        for (int press = 0; press < 2; ++press) {
            const CLevelsDlgModel::APPLY result = model.Apply(model.LowText(), model.HighText());
            EXPECT_EQ(model.LowText(), "0.00");
            if (units == LEVEL_UNITS_RAW) {
                EXPECT_FALSE(result.ok);
                EXPECT_EQ(result.message, "Enter a number between 1 and 32767.");
                continue;
            }
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.lowLevel, 1e-12);
            ApplyLevelsToDocument(*doc, result);
            EXPECT_EQ(doc->m_nEqType, EQ_TYPE_LOG);
            EXPECT_EQ(doc->m_dLowLevel, 1e-12);
        }
    }
    // Quantiles: a typed 0 is held at 1e-12; with the high level on a raw value no whole percent reaches (a
    // thumb moved in RAW units, then quantiles chosen), both go as raw values, the low one at 1, the lowest raw
    // level of the logarithmic scale, and the dialog shows them so.
    Open("n19_20121211_0402.avh", LEVEL_UNITS_QUANTILE, EQ_TYPE_LOG);
    CLevelsDlgModel model(LevelsStartOf(*doc, view.get()));
    ASSERT_TRUE(model.Init());
    model.SetUnits(LEVEL_UNITS_RAW);
    do model.ThumbMoved(true, model.HighPos() + 1);
    while (WholePercentGives(model.RawHigh()));
    model.SetUnits(LEVEL_UNITS_QUANTILE);
    const std::int16_t rawHigh = model.RawHigh();
    const CLevelsDlgModel::APPLY result = model.Apply("0", model.HighText());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.units, LEVEL_UNITS_RAW);
    EXPECT_EQ(result.lowLevel, 1.0);
    EXPECT_EQ(result.highLevel, rawHigh);
    EXPECT_EQ(model.Units(), LEVEL_UNITS_RAW);
    EXPECT_EQ(model.LowText(), "1");
    EXPECT_EQ(model.HighText(), std::to_string(rawHigh));
    EXPECT_EQ(model.LowestAllowed(), 1.0);
}

}  // namespace
