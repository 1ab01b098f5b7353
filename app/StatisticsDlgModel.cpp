/*
 * Turns a statistics record into dialog texts. BuildStatisticsTexts picks the dialog by whether
 * the file is calibrated. It takes the caption from string resource 167 for a whole-file record,
 * and from the chosen dialog's own text otherwise. The raw column is always filled; the physical
 * column only for a calibrated file. Physical minimum, maximum, mode and average each go through
 * the file's RawToPhysical, while dispersion and deviation are scaled by the file's slope
 * directly.
 */
#include "app/StatisticsDlgModel.h"

#include "app/TextFormat.h"
#include "platform/Cp1251.h"
#include "platform/Resources.h"
#include "satdata/DataFile.h"
#include "satdata/Grid.h"

namespace {

constexpr char kNone[] = "---";

// Two decimals, then trailing zeros trimmed, so 3.5 prints "3.50" and ends as "3.5".
std::string Trimmed(double value)
{
    std::string text = pelisk::FormatFixed(value, 2);
    TrimTrailingZeros(text);
    return text;
}

// The physical value of a raw value, or nothing when the calibration has none for it.
bool Physical(CNOAADataFile& file, double raw, double& physical)
{
    return file.RawToPhysical(&raw, &physical) == CONVERT_OK;
}

}  // namespace

STATISTICS_COLUMN RawStatisticsTexts(const DATA_STATISTICS& r)
{
    STATISTICS_COLUMN c;
    c.minimum = Trimmed(r.min);
    c.maximum = Trimmed(r.max);
    c.average = Trimmed(r.avg);
    c.range = Trimmed(r.range);
    c.mode = Trimmed(r.mode);
    // A negative dispersion or deviation shows "---" instead of a number.
    c.dispersion = r.dispersion >= 0 ? Trimmed(r.dispersion) : kNone;
    c.deviation = r.deviation >= 0 ? Trimmed(r.deviation) : kNone;
    return c;
}

STATISTICS_COLUMN PhysicalStatisticsTexts(CNOAADataFile& file, const DATA_STATISTICS& r)
{
    const std::string units = pelisk::Cp1251ToUtf8(file.m_szUnits);
    auto value = [&](double raw, int precision) {
        double p = 0;
        return Physical(file, raw, p) ? pelisk::FormatFixed(p, precision) + " " + units : kNone;
    };
    STATISTICS_COLUMN c;
    c.minimum = value(r.min, 2);
    c.maximum = value(r.max, 2);
    c.mode = value(r.mode, 2);
    c.average = value(r.avg, 3);
    double low = 0, high = 0;
    // The range is the difference of the converted minimum and maximum, not a converted raw range,
    // and shows "---" if either conversion fails; raw 10 to 2.5 and raw 30 to 7.5 give "5.00" and
    // the units.
    c.range = Physical(file, r.min, low) && Physical(file, r.max, high)
                  ? pelisk::FormatFixed(high - low, 2) + " " + units
                  : kNone;
    const double slope = file.m_dSlope;
    // The dispersion scales with the slope squared and the deviation with the slope once; slope
    // 0.5 and dispersion 8 give "2.000 (units)^2".
    c.dispersion =
        r.dispersion >= 0 ? pelisk::FormatFixed(r.dispersion * slope * slope, 3) + " (" + units + ")^2" : kNone;
    c.deviation = r.deviation >= 0 ? pelisk::FormatFixed(slope * r.deviation, 3) + " " + units : kNone;
    return c;
}

STATISTICS_TEXTS BuildStatisticsTexts(CNOAADataFile& file, const DATA_STATISTICS& record)
{
    STATISTICS_TEXTS t;
    t.dialogId = file.m_bCalibrated ? IDD_CAL_STATISTICS : IDD_STATISTICS;
    t.caption =
        record.kind == REGION_WHOLE_FILE ? pelisk::StringResource(167) : pelisk::DialogTextResource(t.dialogId, 0);
    t.raw = RawStatisticsTexts(record);
    if (file.m_bCalibrated) t.physical = PhysicalStatisticsTexts(file, record);
    return t;
}
