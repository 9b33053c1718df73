// Connects the protocol to a simulated instrument over TCP loopback or a
// pseudo-terminal and records what the callbacks report.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

namespace prototest {

enum class Link { TCP, PTY };

inline std::string link_name(const ::testing::TestParamInfo<Link> &i)
{
    return i.param == Link::TCP ? "Tcp" : "Pty";
}

struct CallbackLog {
    std::mutex mu;
    std::condition_variable cv;
    int connected = 0;
    int type = -1;
    int errors = 0;
    int disconnected = 0;

    static void on_connected(int, MXX_conn *, int type, void *owner)
    {
        auto *l = static_cast<CallbackLog *>(owner);
        std::lock_guard<std::mutex> lk(l->mu);
        l->connected++;
        l->type = type;
        l->cv.notify_all();
    }
    static void on_error(int, MXX_conn *, void *owner)
    {
        auto *l = static_cast<CallbackLog *>(owner);
        std::lock_guard<std::mutex> lk(l->mu);
        l->errors++;
        l->cv.notify_all();
    }
    static void on_disconnected(int, MXX_conn *, void *owner)
    {
        auto *l = static_cast<CallbackLog *>(owner);
        std::lock_guard<std::mutex> lk(l->mu);
        l->disconnected++;
        l->cv.notify_all();
    }
    template <class Pred>
    bool wait(Pred p, int ms = 5000)
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), p);
    }
};

// Starts the simulator on the link and returns the connection string.
inline std::string start_link(zolsim::InstrumentSim &sim, Link link)
{
    char cs[128] = {0};
    if (link == Link::TCP) {
        int port = sim.start_tcp();
        EXPECT_GT(port, 0);
        EXPECT_EQ(MXX_make_net_conn_string(cs, "127.0.0.1", port), 0);
    } else {
        std::string path = sim.start_pty();
        EXPECT_FALSE(path.empty());
        EXPECT_EQ(MXX_make_serial_path_conn_string(cs, path.c_str()), 0);
    }
    return cs;
}

// Opens an identified connection to the simulator; 0 on failure.
inline int open_identified(zolsim::InstrumentSim &sim, Link link, CallbackLog &log, MXX_probe_fn probe,
                           MXX_test_fn test)
{
    std::string cs = start_link(sim, link);
    int id = 0;
    if (MXX_connect(cs.c_str(), &id, CallbackLog::on_connected, CallbackLog::on_error, CallbackLog::on_disconnected,
                    probe, test, &log) != 0)
        return 0;
    if (!log.wait([&] { return log.connected > 0 || log.disconnected > 0 || log.errors > 0; }))
        return 0;
    if (log.connected <= 0)
        return 0;
    // A probe repeated on an idle tick before the identifying reply came may
    // still be on its way, and its reply too: one answered request of a
    // number nobody else uses makes sure every reply to what was sent so far
    // has arrived before the test goes on.
    const uint16_t sync_command = 8998;
    sim.set_reply(sync_command, {});
    if (MXX_send_cmd(id, sync_command, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 5000, 1) != 0)
        return 0;
    return id;
}

} // namespace prototest
