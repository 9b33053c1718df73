#include "database/db_call.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

TDbCallHost *gHost = nullptr;
bool gWaiting = false;

} // namespace

struct TDetachedCall::TState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false, threw = false;
};

TDetachedCall::TDetachedCall(std::function<void()> call) : state(std::make_shared<TState>())
{
    std::thread([state = state, call = std::move(call)] {
        bool threw = false;
        try {
            call();
        } catch (...) {
            threw = true; // nothing may escape a thread
        }
        std::lock_guard<std::mutex> lk(state->mutex);
        state->done = true;
        state->threw = threw;
        state->cv.notify_all();
    }).detach();
}

bool TDetachedCall::WaitFor(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lk(state->mutex);
    return state->cv.wait_for(lk, limit, [this] { return state->done; });
}

bool TDetachedCall::Threw() const
{
    std::lock_guard<std::mutex> lk(state->mutex);
    return state->threw;
}

void SetDbCallHost(TDbCallHost *host)
{
    gHost = host;
}

bool DbCallWaiting()
{
    return gWaiting;
}

TDbCallResult RunDbCall(std::function<void()> call)
{
    if (gWaiting)
        return TDbCallResult::Busy;
    if (!gHost) {
        call();
        return TDbCallResult::Done;
    }
    TDbCallHost *host = gHost;
    const unsigned long losses = host->Losses();
    // The call reports its own failures; an abandoned one must not hold the
    // window.
    TDetachedCall running(std::move(call));

    gWaiting = true;
    TDbCallResult result = TDbCallResult::Abandoned;
    const auto overdue = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool told = false;
    for (;;) {
        if (running.WaitFor(std::chrono::milliseconds(20))) {
            result = TDbCallResult::Done;
            break;
        }
        if (host->Losses() != losses)
            break;
        if (!told && std::chrono::steady_clock::now() >= overdue) {
            told = true;
            host->Overdue();
        }
        host->Serve();
    }
    gWaiting = false;
    host->WaitEnded();
    return result;
}
