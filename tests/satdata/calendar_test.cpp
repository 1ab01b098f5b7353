// Calendar helpers shared by the date texts and the orbit model.
#include <gtest/gtest.h>

#include "satdata/DataFile.h"

namespace {

// Years divisible by 4 are leap, and century years are leap only when divisible by 400: 2000 and
// 2400 are, 1900 and 2100 are not.
TEST(Calendar, IsLeapYear)
{
    for (int y : {1996, 2000, 2012, 2400}) EXPECT_TRUE(IsLeapYear(y)) << y;
    for (int y : {1900, 2011, 2100, 2013}) EXPECT_FALSE(IsLeapYear(y)) << y;
}

// Both outputs are zero-based: 2011 day 31 gives month 1, day 0, and leap 2012 day 59 gives month
// 1, day 28. Days outside the year clamp to its first or last day.
TEST(Calendar, DayOfYearToMonthDay)
{
    struct Case {
        int year, day, month, dayOfMonth;
    };
    const Case cases[] = {
        {2011, 0, 0, 0},
        {2011, 30, 0, 30},
        {2011, 31, 1, 0},
        {2011, 58, 1, 27},
        {2011, 59, 2, 0},
        {2012, 59, 1, 28},
        {2012, 60, 2, 0},
        {2011, 364, 11, 30},
        {2012, 365, 11, 30},
        {2012, 334, 10, 29},
        {2012, 335, 11, 0},
        // Outside the year: kept inside it.
        {2011, -1, 0, 0},
        {2011, 365, 11, 30},
        {2012, 366, 11, 30},
        {2012, 100000, 11, 30},
    };
    for (const Case& c : cases) {
        int month = -9, dom = -9;
        DayOfYearToMonthDay(c.year, c.day, month, dom);
        EXPECT_EQ(month, c.month) << c.year << " " << c.day;
        EXPECT_EQ(dom, c.dayOfMonth) << c.year << " " << c.day;
    }
}

// The result is the second day, in the third argument's year, minus the first day, in the
// fourth's: 2011 day 364.5 to 2012 day 0.5 is 1.0.
TEST(Calendar, DayDifference)
{
    EXPECT_DOUBLE_EQ(DayDifference(364.5, 0.5, 2012, 2011), 1.0);
    EXPECT_DOUBLE_EQ(DayDifference(365.5, 0.5, 2013, 2012), 1.0);  // 2012 has 366 days
    EXPECT_DOUBLE_EQ(DayDifference(10.25, 12.75, 2012, 2012), 2.5);
    EXPECT_DOUBLE_EQ(DayDifference(0.5, 364.5, 2011, 2012), -1.0);
}

}  // namespace
