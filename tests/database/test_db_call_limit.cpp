// The limit of a call the window waits on while nothing else ends the wait
// (the server answers the watch, but the call waits on a lock or a hung
// export): past the host's limit the host gives the attachment up before
// the wait ends, and the call goes on alone until it returns.
#include "database/db_call.h"

#include "testkit/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

using testkit::Gate;

// A window whose watch never judges a loss by itself; giving the attachment
// up counts as one, as the window's does.
class LimitHost : public TDbCallHost {
public:
    void Serve() override { served++; }
    unsigned long Losses() override { return losses; }
    void Overdue() override {}
    void WaitEnded() override
    {
        ended++;
        lossBeforeEnd = losses > 0;
    }
    std::chrono::milliseconds CallLimit() override { return std::chrono::milliseconds(300); }
    void LimitPassed() override
    {
        givenUp++;
        losses++;
    }
    unsigned long losses = 0;
    int served = 0, ended = 0, givenUp = 0;
    bool lossBeforeEnd = false;
};

struct Restore {
    ~Restore() { SetDbCallHost(nullptr); }
};

} // namespace

TEST(DbCallLimit, ACallPastTheLimitIsGivenUpWithItsAttachment)
{
    Restore restore;
    LimitHost host;
    SetDbCallHost(&host);

    auto gate = std::make_shared<Gate>();
    const auto before = Clock::now();
    EXPECT_EQ(RunDbCall([gate] { gate->Wait(); }), TDbCallResult::Abandoned);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(300));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(host.givenUp, 1);
    EXPECT_EQ(host.ended, 1);
    EXPECT_TRUE(host.lossBeforeEnd) << "the loss is judged before the wait ends";
    EXPECT_GT(host.served, 0) << "the window was served meanwhile";
    EXPECT_FALSE(DbCallWaiting());
    gate->Open();

    // A call that returns in time is not given up.
    bool ran = false;
    EXPECT_EQ(RunDbCall([&ran] { ran = true; }), TDbCallResult::Done);
    EXPECT_TRUE(ran);
    EXPECT_EQ(host.givenUp, 1);

    // A call with a limit of its own: its caller ends what it holds.
    auto own = std::make_shared<Gate>();
    EXPECT_EQ(RunDbCall([own] { own->Wait(); }, std::chrono::milliseconds(200)), TDbCallResult::Abandoned);
    EXPECT_EQ(host.givenUp, 1);
    own->Open();
    EXPECT_TRUE(WaitForDetachedCalls(std::chrono::seconds(10)));
}
