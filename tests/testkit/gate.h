// Holds a thread (a database call, a store) until the test opens it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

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

// A thread of the test that waits on something the test lets go later (a
// gate, a held connection). Join lets it go, then waits for its end, and so
// does the destructor, on every way out of the test: an ASSERT that returns
// while the thread is still joinable would end the whole test binary, a bare
// join would wait for ever, and a detach would leave the thread using the
// test's locals. Declare it after everything the thread and `release` use.
class GatedThread {
public:
    explicit GatedThread(std::function<void()> release) : release(std::move(release)) {}
    ~GatedThread() { Join(); }
    GatedThread(const GatedThread &) = delete;
    GatedThread &operator=(const GatedThread &) = delete;

    void Start(std::function<void()> body) { thread = std::thread(std::move(body)); }
    void Join()
    {
        if (!thread.joinable())
            return;
        release();
        thread.join();
    }

private:
    std::function<void()> release;
    std::thread thread;
};

} // namespace testkit
