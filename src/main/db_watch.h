// The watch over the shared database attachment while a user is logged in.
// It runs on a thread of its own with an attachment of its own, so that a
// server that stops answering never holds the window: it asks the server
// now and then, and when a question gets no answer in time (or fails), it
// judges the attachment lost, aborts the window's attachment (a call the
// window waits on then ends at once) and attaches its own again at a fixed
// cadence. The window reads the verdict and, once the server answers again,
// attaches anew and says so with Attached. A call of the window's that
// outruns its limit while the server answers the watch (a lock, a hung
// export) is judged a loss by the window itself (JudgeLostNow).
#pragma once

#include "fbkit/ibpp.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Seconds. Besides the watch's cadence, the other waits on the database
// that the window sets at start-up.
struct TDbWatchConfig {
    int PingTicks = 30;       // the server is asked at least this often
    int RetryTicks = 10;      // a lost attachment is attached again this often
    int AnswerTicks = 10;     // a question without an answer for this long means lost
    int ConnectTimeout = 3;   // seconds one attempt to attach may wait for the server
    int StoreRetryTicks = 60; // samples that wait to be stored are tried again this often
    int CallLimit = 60;       // a call the window waits on is given up after this long
    int LockTimeout = 20;     // a writing transaction waits this long for another's lock
    // A login, and a step of the database administration that only
    // attaches, is given up after this long; one that writes (a creation, an
    // upgrade, the default data) once the server has not answered for
    // CallLimit.
    int AttachLimit = 15;
    int SampleLockTimeout = 3; // the store of a sample waits this long for a lock on its keys
};

// For tests only:
// "ping,retry[,storeRetry[,callLimit[,lockTimeout[,attachLimit[,sampleLock]]]]]"
// in seconds (each 1..3600) in place of the product's 30, 10, 60, 60, 20, 15
// and 3; the numbers left out keep the product's. Never set it in a
// laboratory.
constexpr const char *kDbWatchTestEnv = "ZOL_TEST_DB_WATCH";

// The product's cadence, or the test override when `value` is a valid one.
TDbWatchConfig DbWatchConfig(const char *value);

class TDbWatcher {
public:
    // Makes a new attachment with the login's parameters, connected within
    // the given seconds; throws when it cannot. Runs on the watch's thread.
    using TAttacher = std::function<IBPP::Database(int timeoutSeconds)>;

    explicit TDbWatcher(const TDbWatchConfig &config = TDbWatchConfig()) : Config(config) {}
    ~TDbWatcher();
    TDbWatcher(const TDbWatcher &) = delete;
    TDbWatcher &operator=(const TDbWatcher &) = delete;

    // A login: `window` is watched from now on. One that is not connected at
    // this first look counts as lost at once.
    void Start(IBPP::Database window, TAttacher attach);
    // Logout or exit: the thread ends and its attachment goes.
    void Stop();
    bool Running() const { return thread.joinable(); }

    // The window attached again after a loss: watched as a fresh one.
    void Attached(IBPP::Database window);
    // A call of the window's waits long: ask the server now, not at the
    // next turn of the cadence.
    void CheckSoon();
    // A call of the window's outran its limit: the window's attachment is
    // judged lost now and aborted. The watch's own attachment being up, the
    // server counts as answering, so that the window attaches again at once.
    // Nothing happens while a loss stands already.
    void JudgeLostNow();

    bool Lost() const;
    // Grows with every loss judged.
    unsigned long Losses() const;
    // Lost, and the watch's own attachment is back: time for the window to
    // attach again.
    bool ServerAnswers() const;

    const TDbWatchConfig Config;

private:
    void Run();
    // Waits a second, or less when stopped; false when stopping.
    bool Pause();
    // Runs `call` on a thread of its own and waits up to `seconds` (less
    // when stopping and `stoppable`); when it has not returned, `abort`
    // runs, so that it ends soon. True when the call returned in time
    // without throwing.
    bool Answered(std::function<void()> call, std::function<void()> abort, int seconds, bool stoppable = true);
    bool AttachOwn(IBPP::Database *own);
    void JudgeLost(IBPP::Database *own);
    bool Stopping() const;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool stopping = false;
    bool lost = false;
    bool serverAnswers = false;
    bool fresh = false; // the window (re)attached: count the ping interval anew
    bool soon = false;  // ask at the next second
    bool ownUp = false; // the watch's own attachment is there
    unsigned long losses = 0;
    IBPP::Database window;
    TAttacher attach;
};
