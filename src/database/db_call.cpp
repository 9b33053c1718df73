/*
 * Runs a database call on a detached worker thread and keeps the window's own loop turning until
 * the call returns, is given up, or a quit is asked for. TDetachedCall shares a state block with
 * its thread, so a waiter that gives up still leaves the thread somewhere to report to. A
 * process-wide counter, kept in a block that is never freed, tracks threads still alive so that
 * exit can wait for them. WaitForCall allows one wait at a time and polls the call every 20 ms.
 * Between polls it checks losses, quit, giveUp and the limit, warns the host once after a second,
 * and lets the host serve one round of events.
 */
#include "database/db_call.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

TDbCallHost *gHost = nullptr;
bool gWaiting = false;
// Atomic because any thread may ask to quit, while the wait loop reads it at every round.
std::atomic<bool> gQuit{false};

// Never destroyed: a detached thread may end while the statics are torn down.
struct TRunningCalls {
    std::mutex mutex;
    std::condition_variable ended;
    size_t count = 0;
};
TRunningCalls &RunningCalls()
{
    static TRunningCalls *calls = new TRunningCalls;
    return *calls;
}

} // namespace

struct TDetachedCall::TState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, threw = false;
};

TDetachedCall::TDetachedCall(std::function<void()> call) : state(std::make_shared<TState>())
{
    TRunningCalls &calls = RunningCalls();
    {
        std::lock_guard<std::mutex> lk(calls.mutex);
        // Counted before the thread exists, so the thread's own decrement can never come first;
        // the catch below undoes this if the thread cannot be started.
        calls.count++;
    }
    try {
        // The lambda holds its own share of state, so a TDetachedCall dropped by a waiter that
        // gave up leaves the thread a live block to write into.
        std::thread([state = state, call = std::move(call), &calls]() mutable {
            bool threw = false;
            try {
                call();
            } catch (...) {
                threw = true; // nothing may escape a thread
            }
            {
                std::lock_guard<std::mutex> lk(state->mutex);
                state->done = true;
                state->threw = threw;
                state->cv.notify_all();
            }
            state.reset();
            // What the call held (an attachment's last handle detaches it)
            // goes before the thread counts as ended.
            call = nullptr;
            std::lock_guard<std::mutex> lk(calls.mutex);
            calls.count--;
            calls.ended.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lk(calls.mutex);
        calls.count--;
        throw;
    }
}

bool TDetachedCall::WaitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lk(state->mutex);
    // The predicate rules out spurious wakeups; at the timeout the result is whatever done holds
    // then.
    return state->cv.wait_for(lk, limit, [this] { return state->done; });
}

bool TDetachedCall::Threw() const
{
    std::lock_guard<std::mutex> lk(state->mutex);
    return state->threw;
}

size_t DetachedCallsRunning()
{
    TRunningCalls &calls = RunningCalls();
    std::lock_guard<std::mutex> lk(calls.mutex);
    return calls.count;
}

bool WaitForDetachedCalls(std::chrono::milliseconds limit)
{
    TRunningCalls &calls = RunningCalls();
    std::unique_lock<std::mutex> lk(calls.mutex);
    return calls.ended.wait_for(lk, limit, [&calls] { return calls.count == 0; });
}

void RequestQuitFromWaits()
{
    gQuit = true;
}

bool QuitRequested()
{
    return gQuit;
}

void ClearQuitRequest()
{
    gQuit = false;
}

void SetDbCallHost(TDbCallHost *host)
{
    gHost = host;
}

bool DbCallWaiting()
{
    return gWaiting;
}

namespace {

// `hostLimit`: the host's CallLimit in place of `limit`, and the host gives
// the attachment up when it passes. `giveUp`, when given, ends the wait too.
TDbCallResult WaitForCall(std::function<void()> call, std::chrono::milliseconds limit, bool hostLimit,
                          const std::function<bool()> &giveUp = nullptr)
{
    // A wait started from inside Serve during another wait is refused here, and nothing is run.
    if (gWaiting)
        return TDbCallResult::Busy;
    if (QuitRequested())
        return TDbCallResult::Abandoned;
    if (!gHost) {
        call();
        return TDbCallResult::Done;
    }
    TDbCallHost *host = gHost;
    if (hostLimit)
        limit = host->CallLimit();
    // A snapshot: any change to Losses during the wait means the watch judged the attachment lost,
    // which ends the wait as Abandoned.
    const unsigned long losses = host->Losses();
    // The call reports its own failures; an abandoned one must not hold the
    // window.
    TDetachedCall running(std::move(call));

    gWaiting = true;
    TDbCallResult result = TDbCallResult::Abandoned;
    const auto started = std::chrono::steady_clock::now();
    const auto overdue = started + std::chrono::seconds(1);
    bool told = false;
    for (;;) {
        if (running.WaitFor(std::chrono::milliseconds(20))) {
            result = TDbCallResult::Done;
            break;
        }
        if (host->Losses() != losses || QuitRequested() || (giveUp && giveUp()))
            break;
        // A zero limit means none. With the host's 60000 ms, a call still running after 60 s makes
        // the host give the attachment up before the loop breaks.
        if (limit.count() > 0 && std::chrono::steady_clock::now() - started >= limit) {
            if (hostLimit)
                host->LimitPassed();
            break;
        }
        if (!told && std::chrono::steady_clock::now() >= overdue) {
            told = true;
            host->Overdue();
        }
        host->Serve();
    }
    // Cleared before WaitEnded, so that events the host releases there no longer see a wait under
    // way.
    gWaiting = false;
    host->WaitEnded();
    return result;
}

} // namespace

TDbCallResult RunDbCall(std::function<void()> call)
{
    return WaitForCall(std::move(call), std::chrono::milliseconds::zero(), true);
}

TDbCallResult RunDbCall(std::function<void()> call, std::chrono::milliseconds limit)
{
    return WaitForCall(std::move(call), limit, false);
}

TDbCallResult RunDbCall(std::function<void()> call, std::function<bool()> giveUp)
{
    return WaitForCall(std::move(call), std::chrono::milliseconds::zero(), false, giveUp);
}
