// The watch over the database attachment, against the Firebird test server
// behind a relay that is cut (reset) or silenced (open, nothing moves): when
// it judges the attachment lost, that a call waiting on the window's
// attachment then ends, when it finds the server answering again, and the
// database call the window waits on while it keeps serving.
#include "main/db_watch.h"

#include "database/db_call.h"
#include "database/db_test_support.h"
#include "program_db.h"
#include "testkit/poll.h"
#include "testkit/tcp_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using dbtest::QueryWorks;

using Clock = std::chrono::steady_clock;

TDbWatchConfig Fast()
{
    TDbWatchConfig c;
    c.PingTicks = 1;
    c.RetryTicks = 1;
    c.AnswerTicks = 2;
    return c;
}

class Watch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pdb.Create());
        relay = std::make_unique<testkit::TcpRelay>(testkit::FirebirdPort(pdb.env.host));
        ASSERT_GT(relay->Start(), 0);
        login.ServerName = wxString::Format("127.0.0.1/%d", relay->Port());
        login.DatabaseName = pdb.db.DatabaseName;
        login.UserName = pdb.db.UserName;
        login.Password = pdb.db.Password;
        attach = login.MakeAttacher();
    }
    void TearDown() override
    {
        watcher.Stop();
        if (relay)
            relay->Resume();
    }

    apptest::ProgramDatabase pdb;
    std::unique_ptr<testkit::TcpRelay> relay;
    TZolDatabase login; // parameters only
    TZolDatabase::TAttacher attach;
    TDbWatcher watcher{Fast()};
};

} // namespace

TEST(DbWatchConfig, TestOverrideOfTheCadence)
{
    struct Case {
        const char *value;
        int ping, retry;
    } cases[] = {
        {nullptr, 30, 10},   {"", 30, 10},        {"3,1", 3, 1},             {"3600,3600", 3600, 3600},
        {"0,1", 30, 10},     {"3601,1", 30, 10},  {"3", 30, 10},             {"3,", 30, 10},
        {",3", 30, 10},      {"a,1", 30, 10},     {"3,1,2", 3, 1},           {" 3,1", 30, 10},
        {"-3,1", 30, 10},    {"99999,1", 30, 10}, {"3,1,2,4,5,6,7,8", 30, 10}, {"3,1,,4", 30, 10},
        {"3,1,2,0", 30, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        TDbWatchConfig config = DbWatchConfig(c.value);
        EXPECT_EQ(config.PingTicks, c.ping);
        EXPECT_EQ(config.RetryTicks, c.retry);
        EXPECT_EQ(config.AnswerTicks, 10) << "an answer may take 10 s in any cadence";
        EXPECT_GT(config.ConnectTimeout, 0);
    }
    // The other waits: the waiting samples' retry, a waited call's limit,
    // the lock timeout, an attach's limit and the lock wait of a sample's
    // store; the numbers left out keep the product's.
    struct Waits {
        const char *value;
        int storeRetry, callLimit, lockTimeout, attachLimit, sampleLock;
    } waits[] = {
        {nullptr, 60, 60, 20, 15, 3},
        {"3,1", 60, 60, 20, 15, 3},
        {"3,1,2", 2, 60, 20, 15, 3},
        {"3,1,2,4", 2, 4, 20, 15, 3},
        {"3,1,2,4,5", 2, 4, 5, 15, 3},
        {"3,1,2,4,5,6", 2, 4, 5, 6, 3},
        {"3,1,2,4,5,6,1", 2, 4, 5, 6, 1},
        {"3,1,2,4,5,6,7,8", 60, 60, 20, 15, 3},
        {"3,1,2,4,3601", 60, 60, 20, 15, 3},
        {"3,1,2,4,5,0", 60, 60, 20, 15, 3},
        {"3,1,2,4,5,6,0", 60, 60, 20, 15, 3},
    };
    for (const Waits &w : waits) {
        SCOPED_TRACE(w.value ? w.value : "(unset)");
        TDbWatchConfig config = DbWatchConfig(w.value);
        EXPECT_EQ(config.StoreRetryTicks, w.storeRetry);
        EXPECT_EQ(config.CallLimit, w.callLimit);
        EXPECT_EQ(config.LockTimeout, w.lockTimeout);
        EXPECT_EQ(config.AttachLimit, w.attachLimit);
        EXPECT_EQ(config.SampleLockTimeout, w.sampleLock);
    }
}

TEST_F(Watch, ASilentServerIsJudgedLostAndTheWindowsWaitingCallEnds)
{
    IBPP::Database window = attach(3);
    watcher.Start(window, attach);
    ASSERT_TRUE(testkit::PollUntil([&] { return relay->Accepted() >= 2; }, std::chrono::seconds(5)))
        << "its own attachment";
    EXPECT_FALSE(watcher.Lost());

    relay->Silence();
    // A query on the window's attachment now hangs where TCP would wait for
    // minutes; the watch's verdict ends it.
    std::atomic<bool> returned{false}, ok{true};
    std::thread call([&] {
        ok = QueryWorks(window);
        returned = true;
    });
    const auto silent = Clock::now();
    // Ping interval + answer time + a margin for a slow machine.
    EXPECT_TRUE(testkit::PollUntil([&] { return watcher.Lost(); }, std::chrono::seconds(8)));
    EXPECT_GE(Clock::now() - silent, std::chrono::milliseconds(1500)) << "not long before the answer time";
    EXPECT_EQ(watcher.Losses(), 1u);
    EXPECT_TRUE(testkit::PollUntil([&] { return returned.load(); }, std::chrono::seconds(3)))
        << "the call was released";
    call.join();
    EXPECT_FALSE(ok);
    EXPECT_FALSE(window->Connected()) << "never used again";
    EXPECT_FALSE(watcher.ServerAnswers());

    relay->Resume();
    ASSERT_TRUE(testkit::PollUntil([&] { return watcher.ServerAnswers(); }, std::chrono::seconds(10)));
    IBPP::Database again = attach(3);
    watcher.Attached(again);
    EXPECT_FALSE(watcher.Lost());
    EXPECT_TRUE(QueryWorks(again));
    // Watched as before: a reset now is judged too.
    relay->Stop();
    EXPECT_TRUE(testkit::PollUntil([&] { return watcher.Lost(); }, std::chrono::seconds(8)));
    EXPECT_EQ(watcher.Losses(), 2u);
}

TEST_F(Watch, ALoginThatStartsDetachedIsALossAndIsAttachedAgain)
{
    IBPP::Database window = attach(3);
    window->Abort(); // gone before the first look
    watcher.Start(window, attach);
    EXPECT_TRUE(watcher.Lost());
    EXPECT_EQ(watcher.Losses(), 1u);
    ASSERT_TRUE(testkit::PollUntil([&] { return watcher.ServerAnswers(); }, std::chrono::seconds(10)));
    IBPP::Database again = attach(3);
    watcher.Attached(again);
    EXPECT_FALSE(watcher.Lost());
}

TEST_F(Watch, ACallWaitingLongMakesTheWatchAskAtOnce)
{
    TDbWatchConfig slow = Fast();
    slow.PingTicks = 3600;
    TDbWatcher w(slow);
    w.Start(attach(3), attach);
    ASSERT_TRUE(testkit::PollUntil([&] { return relay->Accepted() >= 2; }, std::chrono::seconds(5)));
    relay->Silence();
    w.CheckSoon();
    EXPECT_TRUE(testkit::PollUntil([&] { return w.Lost(); }, std::chrono::seconds(6)))
        << "a second, then the answer time";
}

TEST_F(Watch, StoppingDuringTheSilenceDoesNotWaitForTheServer)
{
    IBPP::Database window = attach(3);
    watcher.Start(window, attach);
    ASSERT_TRUE(testkit::PollUntil([&] { return relay->Accepted() >= 2; }, std::chrono::seconds(5)));
    // Silent from the watch's next ping on: a ping is under way.
    relay->SilenceAtNextRequest();
    ASSERT_TRUE(testkit::PollUntil([&] { return relay->Silent(); }, std::chrono::seconds(5)));
    auto before = Clock::now();
    watcher.Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(watcher.Running());
    // The question cut short is no loss: the window's attachment is left to
    // the logout that stopped the watch.
    EXPECT_EQ(watcher.Losses(), 0u);
    EXPECT_TRUE(window->Connected());
    relay->Resume(); // its detach goes through
}

// A call of the window's outran its limit while the server answers (here a
// lock that another attachment holds): the window judges the loss itself,
// the call returns, and the server counts as answering at once, without the
// retry cadence, so that the window can attach again.
TEST_F(Watch, ACallOutrunningItsLimitIsALossAndTheServerAnswersAtOnce)
{
    TDbWatchConfig slow = Fast();
    slow.PingTicks = 3600;
    slow.RetryTicks = 3600;
    TDbWatcher w(slow);
    IBPP::Database window = attach(3);
    w.Start(window, attach);

    IBPP::Database other = attach(3);
    IBPP::Transaction holder = IBPP::TransactionFactory(other);
    holder->Start();
    IBPP::Statement held = IBPP::StatementFactory(other, holder);
    held->Execute("UPDATE DB_METHODS SET NAME=NAME");
    std::atomic<bool> returned{false}, failed{false};
    std::thread call([&] {
        try {
            // Waits for the lock without end (no lock timeout is set here).
            IBPP::Transaction tr = IBPP::TransactionFactory(window);
            tr->Start();
            IBPP::Statement st = IBPP::StatementFactory(window, tr);
            st->Execute("UPDATE DB_METHODS SET NAME=NAME");
            tr->Commit();
        } catch (const IBPP::Exception &) {
            failed = true;
        }
        returned = true;
    });
    EXPECT_TRUE(testkit::PollUntil(
        [&] {
            return pdb.Texts("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE=1 AND "
                             "MON$SQL_TEXT STARTING WITH 'UPDATE DB_METHODS'") == std::vector<std::string>{"1"};
        },
        std::chrono::seconds(5)))
        << "the call waits for the lock";
    w.JudgeLostNow();
    EXPECT_TRUE(w.Lost());
    EXPECT_EQ(w.Losses(), 1u);
    EXPECT_TRUE(testkit::PollUntil([&] { return returned.load(); }, std::chrono::seconds(5)));
    if (!returned)
        holder->Rollback();
    call.join();
    EXPECT_TRUE(failed);
    EXPECT_FALSE(window->Connected());
    w.JudgeLostNow();
    EXPECT_EQ(w.Losses(), 1u) << "one loss";
    EXPECT_TRUE(testkit::PollUntil([&] { return w.ServerAnswers(); }, std::chrono::seconds(5)));
    if (holder->Started())
        holder->Rollback();
    IBPP::Database again = attach(3);
    w.Attached(again);
    EXPECT_FALSE(w.Lost());
    EXPECT_TRUE(QueryWorks(again));
    other->Disconnect();
}

namespace {

// The window's side of a database call, without a window: counts the rounds
// it served and takes the losses from a watch.
class Host : public TDbCallHost {
public:
    explicit Host(TDbWatcher &w) : watcher(w) {}
    void Serve() override
    {
        served++;
        if (during)
            during();
    }
    unsigned long Losses() override { return watcher.Losses(); }
    void Overdue() override
    {
        overdue++;
        watcher.CheckSoon();
    }
    void WaitEnded() override { ended++; }
    TDbWatcher &watcher;
    std::function<void()> during;
    int served = 0, ended = 0, overdue = 0;
};

} // namespace

TEST_F(Watch, AWaitedCallServesTheWindowAndIsAbandonedWhenTheAttachmentIsLost)
{
    IBPP::Database window = attach(3);
    watcher.Start(window, attach);
    ASSERT_TRUE(testkit::PollUntil([&] { return relay->Accepted() >= 2; }, std::chrono::seconds(5)));
    Host host(watcher);
    SetDbCallHost(&host);

    // A call that the server answers returns with its result.
    auto answered = std::make_shared<bool>(false);
    EXPECT_EQ(RunDbCall([window, answered] { *answered = QueryWorks(window); }), TDbCallResult::Done);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(host.ended, 1);

    // The silence begins as the call starts: the window is served all along,
    // another call is refused meanwhile, and the wait ends at the verdict.
    // (This call's attachment is one the watch does not know, so only the
    // verdict can end the wait.)
    IBPP::Database other = attach(3);
    relay->Silence();
    TDbCallResult nested = TDbCallResult::Done;
    host.served = 0;
    host.during = [&] {
        if (host.served == 1)
            nested = RunDbCall([] {});
        EXPECT_TRUE(DbCallWaiting());
    };
    auto late = std::make_shared<std::atomic<bool>>(false);
    auto before = Clock::now();
    EXPECT_EQ(RunDbCall([other, late] {
                  QueryWorks(other);
                  *late = true;
              }),
              TDbCallResult::Abandoned);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(8));
    EXPECT_EQ(nested, TDbCallResult::Busy);
    EXPECT_GT(host.served, 10);
    EXPECT_EQ(host.overdue, 1);
    EXPECT_FALSE(DbCallWaiting());
    EXPECT_TRUE(watcher.Lost());
    EXPECT_FALSE(window->Connected());
    EXPECT_FALSE(late->load()) << "still waiting for the server";
    // The abandoned call goes on alone and ends when the server answers.
    relay->Resume();
    EXPECT_TRUE(testkit::PollUntil([&] { return late->load(); }, std::chrono::seconds(10)));
    SetDbCallHost(nullptr);
}
