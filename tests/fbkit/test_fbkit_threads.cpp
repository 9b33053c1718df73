// One attachment used by two threads: a worker goes on with the work of a call
// that the window stopped waiting for, while the owning thread aborts,
// disconnects or lets go of the attachment. The worker may only see the
// kit's exceptions; ThreadSanitizer builds check that nothing races.
#include "database/scratch_db.h"
#include "fbkit/ibpp.h"
#include "testkit/poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using scratch::ScratchDbTest;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds of transaction, statement, SELECT and commit on one attachment
// until kRoundsAfter rounds (done or failed) have begun after `acted` was
// set, or a bound on rounds and time passes.
class Worker {
public:
    void Start(IBPP::Database db)
    {
        mThread = std::thread([this, db]() mutable { Run(std::move(db)); });
    }
    void Join()
    {
        if (mThread.joinable())
            mThread.join();
    }
    ~Worker()
    {
        acted = true;
        Join();
    }

    std::atomic<bool> acted{false};
    std::atomic<int> done{0}, failed{0};
    // Read after Join.
    std::string unexpected;
    std::string firstFailure;

private:
    static constexpr int kRoundsAfter = 20;
    static constexpr int kMaxRounds = 5000;

    void Run(IBPP::Database db)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        int after = 0;
        for (int i = 0; i < kMaxRounds && after < kRoundsAfter && Clock::now() < deadline; i++) {
            const bool late = acted.load();
            try {
                IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
                tr->Start();
                IBPP::Statement st = IBPP::StatementFactory(db, tr);
                st->Prepare("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = ?");
                st->Set(1, 1);
                st->Execute();
                int n = 0;
                while (st->Fetch())
                    st->Get(1, n);
                tr->Commit();
                done++;
            } catch (const IBPP::Exception &e) {
                if (firstFailure.empty())
                    firstFailure = e.what();
                failed++;
            } catch (const std::exception &e) {
                unexpected = e.what();
                return;
            } catch (...) {
                unexpected = "an exception of an unknown type";
                return;
            }
            if (late)
                after++;
        }
    }

    std::thread mThread;
};

// Attachments to the scratch database other than the asking one.
int OtherAttachments(const scratch::ScratchDb &scratchDb)
{
    IBPP::Database db = scratchDb.connect();
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                "AND MON$REMOTE_PROTOCOL IS NOT NULL");
    int n = -1;
    if (st->Fetch())
        st->Get(1, n);
    tr->Commit();
    db->Disconnect();
    return n;
}

} // namespace

TEST_F(ScratchDbTest, AnAttachmentEndedWhileAnotherThreadWorksOnItFailsThatThreadCleanly)
{
    struct Case {
        const char *name;
        std::function<void(IBPP::Database &)> act;
        bool workerFails; // from the action on
    } cases[] = {
        {"abort, then disconnect",
         [](IBPP::Database &db) {
             db->Abort();
             EXPECT_FALSE(db->Connected());
             db->Disconnect();
             EXPECT_FALSE(db->Connected());
         },
         true},
        {"disconnect", [](IBPP::Database &db) { db->Disconnect(); }, true},
        // The worker's handles keep the attachment; its last one detaches.
        {"let go", [](IBPP::Database &db) { db.clear(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IBPP::Database db = db_.connect();
        Worker worker;
        worker.Start(db);
        const bool working =
            testkit::PollUntil([&] { return worker.done >= 3 || worker.failed > 0; }, std::chrono::seconds(60));
        EXPECT_TRUE(working) << "the worker did no round";
        EXPECT_EQ(worker.failed.load(), 0) << "before the action";
        const int failedBefore = worker.failed.load();
        try {
            c.act(db);
        } catch (const IBPP::Exception &e) {
            ADD_FAILURE() << e.what();
        }
        worker.acted = true;
        worker.Join();
        EXPECT_EQ(worker.unexpected, "");
        if (c.workerFails) {
            EXPECT_GT(worker.failed.load(), failedBefore);
            EXPECT_FALSE(db->Connected());
        } else {
            EXPECT_EQ(worker.failed.load(), 0) << worker.firstFailure;
        }
        db.clear();
        // Nothing is left on the server, so the scratch database can go.
        EXPECT_TRUE(testkit::PollUntil([&] { return OtherAttachments(db_) == 0; }, std::chrono::seconds(30)));
    }
}
