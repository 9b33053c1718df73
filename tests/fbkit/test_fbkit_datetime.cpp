// Date and time values: the engine's day and tick counts and their checks.
#include "fbkit/ibpp.h"

#include <gtest/gtest.h>

// Day 0 is 1858-11-17; 1970-01-01 is 40587, dates before day 0 go negative down to -678575 for
// year 1, and each case must also convert back to the same year, month and day.
TEST(FbkitDate, EngineDayCountAndBackAcrossTheCalendar)
{
    struct Case {
        int y, m, d, days;
    } cases[] = {
        {1858, 11, 17, 0}, {1970, 1, 1, 40587}, {2000, 2, 29, 51603}, {1, 1, 1, -678575}, {9999, 12, 31, 2973483},
    };
    for (const auto &c : cases) {
        IBPP::Date d(c.y, c.m, c.d);
        EXPECT_EQ(d.GetDays(), c.days) << c.y << "-" << c.m << "-" << c.d;
        int y, m, dd;
        d.GetDate(y, m, dd);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(dd, c.d);
    }
}

TEST(FbkitDate, ImpossibleDatesAndTimesAreRefused)
{
    IBPP::Date d;
    EXPECT_FALSE(d.IsValid());
    EXPECT_THROW(d.Year(), IBPP::LogicException);
    // 2023 is no leap year, so February 29 is refused; 2024 is one and is accepted.
    EXPECT_THROW(d.SetDate(2023, 2, 29), IBPP::LogicException);
    EXPECT_THROW(d.SetDate(2024, 13, 1), IBPP::LogicException);
    EXPECT_THROW(d.SetDate(0, 1, 1), IBPP::LogicException);
    EXPECT_NO_THROW(d.SetDate(2024, 2, 29));
    IBPP::Time t;
    EXPECT_THROW(t.SetTime(24, 0, 0), IBPP::LogicException);
    EXPECT_THROW(t.SetTime(0, 60, 0), IBPP::LogicException);
    EXPECT_THROW(t.SetTime(0, 0, 0, 10000), IBPP::LogicException);
    t.SetTime(23, 59, 59, 9999);
    // 23 × 3600 + 59 × 60 + 59 = 86399 seconds, times 10000 plus 9999 gives 863999999.
    EXPECT_EQ(t.GetTicks(), 863999999u);
    EXPECT_EQ(t.Hours(), 23);
    EXPECT_EQ(t.Minutes(), 59);
    EXPECT_EQ(t.Seconds(), 59);
    EXPECT_EQ(t.SubSeconds(), 9999);
}

TEST(FbkitDate, NowIsAValidTimestamp)
{
    IBPP::Timestamp ts;
    ts.Now();
    EXPECT_TRUE(ts.IsValid());
    // Depends on the system clock being set to 2024 or later.
    EXPECT_GE(ts.Year(), 2024);
}
