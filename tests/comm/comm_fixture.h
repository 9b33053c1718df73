// Shared pieces of the connection-table tests: an event recorder usable as
// the event procedure, and a fixture that brings the library up and down.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "sim/sim.h"

namespace commtest {

// One delivered callback: the connection id, the event word exactly as passed (not masked), and
// the payload copied into bytes.
struct Event {
    int id;
    int ev;
    std::string data;
};

// Records every event; optional hooks run on the reader thread.
class Recorder {
public:
    // This has the library's event-procedure signature; the user pointer given to comm_connect has
    // to be the Recorder itself.
    static int proc(int id, int ev, unsigned char *data, int len, void *user)
    {
        return static_cast<Recorder *>(user)->on_event(id, ev, data, len);
    }

    int on_event(int id, int ev, unsigned char *data, int len)
    {
        int result = 0;
        // The hook is copied under the lock and called without it, so a hook can call into the
        // library or set_hook without deadlocking on mu_.
        std::function<int(int, int, const std::string &)> hook;
        {
            std::lock_guard<std::mutex> lk(mu_);
            hook = hook_;
        }
        // A null pointer or a length of 0 or less records an empty payload.
        std::string d = data && len > 0 ? std::string((const char *)data, (size_t)len) : std::string();
        // The hook sees only the low 16 bits of the event, while events_ keeps the full word;
        // every lookup in this class masks with 0xFFFF in the same way.
        if (hook)
            result = hook(id, ev & 0xFFFF, d);
        {
            std::lock_guard<std::mutex> lk(mu_);
            // DATA payloads are also appended per connection, so wait_data compares the joined
            // stream however the bytes were split.
            events_.push_back({id, ev, d});
            if ((ev & 0xFFFF) == COMM_EVENT_DATA)
                data_[id] += d;
        }
        // Each recorded event wakes all waiters so wait and wait_data re-check their predicates.
        cv_.notify_all();
        return result;
    }

    void set_hook(std::function<int(int, int, const std::string &)> h)
    {
        std::lock_guard<std::mutex> lk(mu_);
        hook_ = std::move(h);
    }

    // Waits (bounded, for failures only) until pred holds on the events.
    bool wait(std::function<bool(const std::vector<Event> &)> pred, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lk(mu_);
        // pred runs with mu_ held; mu_ is not recursive, so pred must not call sequence, count or
        // any other member that locks.
        return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return pred(events_); });
    }

    bool wait_event(int id, int ev, int timeout_ms = 10000)
    {
        return wait(
            [&](const std::vector<Event> &es) {
                for (const auto &e : es)
                    if (e.id == id && (e.ev & 0xFFFF) == ev)
                        return true;
                return false;
            },
            timeout_ms);
    }

    bool wait_data(int id, const std::string &want, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
            // The wait ends once at least as many bytes as wanted have arrived, and then the text
            // has to match exactly. Wrong or extra bytes therefore fail at once, and a timeout
            // gives false.
            return data_[id].size() >= want.size();
        }) && data_[id] == want;
    }

    // The sequence of event numbers of one connection.
    std::vector<int> sequence(int id)
    {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<int> out;
        // Idle ticks are left out because how many arrive depends on timing.
        for (const auto &e : events_)
            if (e.id == id && (e.ev & 0xFFFF) != COMM_EVENT_IDLE)
                out.push_back(e.ev & 0xFFFF);
        // Data events may come in any number of pieces: fold repeats.
        std::vector<int> folded;
        // Only runs of consecutive DATA events collapse to one; repeats of any other event stay in
        // the list.
        for (int v : out)
            if (folded.empty() || folded.back() != v || v != COMM_EVENT_DATA)
                folded.push_back(v);
        return folded;
    }

    int count(int id, int ev)
    {
        std::lock_guard<std::mutex> lk(mu_);
        int n = 0;
        for (const auto &e : events_)
            n += e.id == id && (e.ev & 0xFFFF) == ev;
        return n;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::map<int, std::string> data_;
    std::function<int(int, int, const std::string &)> hook_;
};

class CommTest : public ::testing::Test {
protected:
    // Each test starts the library afresh, and a failed init stops the test before its body runs.
    void SetUp() override { ASSERT_EQ(comm_init(), 0); }
    void TearDown() override { comm_shut(); }

    // wait_ms and bufsize go straight to comm_connect. A failed connect is recorded as a test
    // failure, and the returned id then keeps whatever comm_connect left in it, starting from 0.
    int connect(const std::string &cs, int wait_ms = 200, int bufsize = 4096)
    {
        int id = 0;
        EXPECT_EQ(comm_connect(&id, cs.c_str(), Recorder::proc, bufsize, wait_ms, &rec), 0) << cs;
        return id;
    }

    // Members are destroyed after TearDown, so rec is still alive while comm_shut runs.
    Recorder rec;
};

} // namespace commtest
