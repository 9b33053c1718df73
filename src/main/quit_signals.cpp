#include "main/quit_signals.h"

#include "database/db_call.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

const struct {
    int number;
    const char *name;
} kQuitSignals[] = {
    {SIGTERM, "SIGTERM"},
    {SIGINT, "SIGINT"},
    {SIGHUP, "SIGHUP"},
};

std::atomic<int> gSignal{0};

// Never destroyed: the receiving thread outlives the statics.
struct TWake {
    std::mutex mutex;
    std::function<void()> callback;
    bool woken = false; // the callback set now was called for the signal
};
TWake &Wake()
{
    static TWake *wake = new TWake;
    return *wake;
}

sigset_t QuitSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const auto &s : kQuitSignals)
        sigaddset(&set, s.number);
    return set;
}

void Receive(sigset_t set)
{
    for (;;) {
        int number = 0;
        if (sigwait(&set, &number) != 0)
            continue;
        int none = 0;
        if (!gSignal.compare_exchange_strong(none, number))
            continue; // the first one is being acted on
        RequestQuitFromWaits();
        TWake &wake = Wake();
        std::lock_guard<std::mutex> lk(wake.mutex);
        if (wake.callback && !wake.woken) {
            wake.woken = true;
            wake.callback();
        }
    }
}

} // namespace

bool StartQuitSignals()
{
    sigset_t set = QuitSet();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    try {
        std::thread(Receive, set).detach();
    } catch (...) {
        // Blocked with nobody to receive them, they would not end the program.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    return true;
}

int QuitSignal()
{
    return gSignal;
}

std::string QuitSignalName(int signal)
{
    for (const auto &s : kQuitSignals)
        if (s.number == signal)
            return s.name;
    return "signal " + std::to_string(signal);
}

void SetQuitSignalCallback(std::function<void()> callback)
{
    TWake &wake = Wake();
    std::lock_guard<std::mutex> lk(wake.mutex);
    wake.callback = std::move(callback);
    // A window that takes the signal over from the start's callback is told
    // of one that came just before.
    wake.woken = false;
    if (wake.callback && gSignal != 0) {
        wake.woken = true;
        wake.callback();
    }
}
