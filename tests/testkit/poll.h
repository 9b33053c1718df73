// Waiting in tests: a state is polled against a deadline, never slept on.
#pragma once

#include <chrono>
#include <thread>

namespace testkit {

// Polls `done` every 20 ms until it holds (true) or `limit` has passed (false).
template <class Pred>
bool PollUntil(Pred done, std::chrono::steady_clock::duration limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace testkit
