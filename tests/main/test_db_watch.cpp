// The watch over the database attachment: when it pings, when it attaches
// again, what it reports, and the test-only cadence override.
#include "main/db_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ticks an attached, idle login until the first ping; returns the tick count.
int TicksToPing(TDbWatch &w, bool idle)
{
    for (int t = 1; t <= 1000; t++) {
        w.Observe(true, true);
        if (w.Tick(idle) == TDbWatchStep::Ping)
            return t;
    }
    return -1;
}

} // namespace

TEST(DbWatch, PingsAnIdleAttachmentEvery30Ticks)
{
    TDbWatch w;
    EXPECT_EQ(w.Observe(true, true), TDbWatchEvent::None) << "a fresh login is no recovery";
    EXPECT_EQ(TicksToPing(w, true), 30);
    EXPECT_EQ(TicksToPing(w, true), 30);
}

TEST(DbWatch, ABusyProgramPingsAtItsFirstIdleTick)
{
    TDbWatch w;
    w.Observe(true, true);
    for (int t = 0; t < 100; t++)
        EXPECT_EQ(w.Tick(false), TDbWatchStep::None);
    EXPECT_EQ(w.Tick(true), TDbWatchStep::Ping);
}

TEST(DbWatch, NothingIsWatchedWithoutALogin)
{
    TDbWatch w;
    for (int t = 0; t < 100; t++) {
        EXPECT_EQ(w.Observe(false, false), TDbWatchEvent::None);
        EXPECT_EQ(w.Tick(true), TDbWatchStep::None);
    }
    EXPECT_FALSE(w.Lost());
}

TEST(DbWatch, ALostAttachmentIsReportedOnceAndRetriedAtOnceThenEvery10Ticks)
{
    TDbWatch w;
    w.Observe(true, true);
    w.Tick(true);
    EXPECT_EQ(w.Observe(true, false), TDbWatchEvent::Lost);
    EXPECT_TRUE(w.Lost());
    std::vector<int> attempts;
    for (int t = 1; t <= 31; t++) {
        EXPECT_EQ(w.Observe(true, false), TDbWatchEvent::None) << "reported once";
        if (w.Tick(true) == TDbWatchStep::Reattach)
            attempts.push_back(t);
    }
    EXPECT_EQ(attempts, (std::vector<int>{1, 11, 21, 31}));
    // Also while a measurement runs: the waiting sample needs the database.
    EXPECT_EQ(w.Tick(false), TDbWatchStep::None);
    for (int t = 0; t < 8; t++)
        w.Tick(false);
    EXPECT_EQ(w.Tick(false), TDbWatchStep::Reattach);
}

TEST(DbWatch, RestoredOnceThenPingingAgain)
{
    TDbWatch w;
    w.Observe(true, true);
    EXPECT_EQ(w.Observe(true, false), TDbWatchEvent::Lost);
    EXPECT_EQ(w.Tick(true), TDbWatchStep::Reattach);
    EXPECT_EQ(w.Observe(true, true), TDbWatchEvent::Restored);
    EXPECT_EQ(w.Observe(true, true), TDbWatchEvent::None);
    EXPECT_FALSE(w.Lost());
    EXPECT_EQ(TicksToPing(w, true), 30);
}

TEST(DbWatch, LogoutDuringTheOutageEndsTheWatch)
{
    TDbWatch w;
    w.Observe(true, true);
    EXPECT_EQ(w.Observe(true, false), TDbWatchEvent::Lost);
    EXPECT_EQ(w.Observe(false, false), TDbWatchEvent::None);
    EXPECT_FALSE(w.Lost());
    EXPECT_EQ(w.Tick(true), TDbWatchStep::None);
    // The next login starts a fresh watch: no "restored" for it.
    EXPECT_EQ(w.Observe(true, true), TDbWatchEvent::None);
}

TEST(DbWatch, TestOverrideOfTheCadence)
{
    struct Case {
        const char *value;
        int ping, retry;
    } cases[] = {
        {nullptr, 30, 10}, {"", 30, 10},     {"3,1", 3, 1},      {"3600,3600", 3600, 3600},
        {"0,1", 30, 10},   {"3601,1", 30, 10}, {"3", 30, 10},     {"3,", 30, 10},
        {",3", 30, 10},    {"a,1", 30, 10},  {"3,1,2", 30, 10}, {" 3,1", 30, 10},
        {"-3,1", 30, 10},  {"99999,1", 30, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        TDbWatchConfig config = DbWatchConfig(c.value);
        EXPECT_EQ(config.PingTicks, c.ping);
        EXPECT_EQ(config.RetryTicks, c.retry);
        EXPECT_GT(config.ConnectTimeout, 0);
    }
    TDbWatch w(DbWatchConfig("3,2"));
    w.Observe(true, true);
    EXPECT_EQ(TicksToPing(w, true), 3);
}
