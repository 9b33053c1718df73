// Holds a thread (a database call, a store) until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testkit {

struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void Wait()
    {
        std::unique_lock<std::mutex> lk(mutex);
        cv.wait(lk, [this] { return open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lk(mutex);
        open = true;
        cv.notify_all();
    }
};

} // namespace testkit
