// The wait on a database call when the program is to end: a quit asked from
// another thread (as the signal thread asks it) gives the wait up although
// the call never returns on its own, no call runs after it, and the call
// left running counts until its thread has ended.
#include "database/db_call.h"

#include "testkit/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using testkit::Gate;

// A window whose attachment is never judged lost: only the quit, asked from
// a thread of its own on the third round, can end the wait.
class QuittingHost : public TDbCallHost {
public:
    ~QuittingHost() override
    {
        if (quitter.joinable())
            quitter.join();
    }
    void Serve() override
    {
        if (++served == 3)
            quitter = std::thread([] { RequestQuitFromWaits(); });
    }
    unsigned long Losses() override { return 0; }
    void Overdue() override {}
    void WaitEnded() override { ended++; }
    int served = 0, ended = 0;
    std::thread quitter;
};

// Leaves no host and no quit behind for the next test.
struct Restore {
    ~Restore()
    {
        SetDbCallHost(nullptr);
        ClearQuitRequest();
    }
};

} // namespace

TEST(DbCall, AQuitFromAnotherThreadEndsTheWaitAndNoCallRunsAfterIt)
{
    Restore restore;
    ASSERT_FALSE(QuitRequested());
    QuittingHost host;
    SetDbCallHost(&host);
    auto gate = std::make_shared<Gate>();
    auto returned = std::make_shared<std::atomic<bool>>(false);

    EXPECT_EQ(RunDbCall([gate, returned] {
                  gate->Wait();
                  *returned = true;
              }),
              TDbCallResult::Abandoned);
    EXPECT_TRUE(QuitRequested());
    EXPECT_GE(host.served, 3);
    EXPECT_EQ(host.ended, 1);
    EXPECT_FALSE(DbCallWaiting());
    EXPECT_FALSE(returned->load());
    EXPECT_GE(DetachedCallsRunning(), 1u) << "the abandoned call goes on";
    EXPECT_FALSE(WaitForDetachedCalls(std::chrono::milliseconds(50)));

    // Later calls are not run, with the window's host or inline.
    bool ran = false;
    EXPECT_EQ(RunDbCall([&ran] { ran = true; }), TDbCallResult::Abandoned);
    SetDbCallHost(nullptr);
    EXPECT_EQ(RunDbCall([&ran] { ran = true; }), TDbCallResult::Abandoned);
    EXPECT_FALSE(ran);
    EXPECT_EQ(host.ended, 1) << "nothing was waited for";

    // The abandoned call ends once released, and then counts no more.
    gate->Open();
    EXPECT_TRUE(WaitForDetachedCalls(std::chrono::seconds(10)));
    EXPECT_TRUE(returned->load());
    EXPECT_EQ(DetachedCallsRunning(), 0u);

    ClearQuitRequest();
    EXPECT_EQ(RunDbCall([&ran] { ran = true; }), TDbCallResult::Done);
    EXPECT_TRUE(ran);
}
