#include "database/db_call.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

TDbCallHost *gHost = nullptr;
bool gWaiting = false;

struct TCallState {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

} // namespace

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
    auto state = std::make_shared<TCallState>();
    const unsigned long losses = host->Losses();
    // Detached: an abandoned call must not hold the window. It ends when the
    // server answers or its aborted connection fails.
    std::thread([state, call = std::move(call)] {
        try {
            call();
        } catch (...) {
            // The call reports its own failures; nothing may escape a thread.
        }
        std::lock_guard<std::mutex> lk(state->mutex);
        state->done = true;
        state->cv.notify_all();
    }).detach();

    gWaiting = true;
    TDbCallResult result = TDbCallResult::Abandoned;
    const auto overdue = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool told = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(state->mutex);
            if (state->cv.wait_for(lk, std::chrono::milliseconds(20), [&] { return state->done; })) {
                result = TDbCallResult::Done;
                break;
            }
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
