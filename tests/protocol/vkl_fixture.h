// A legacy-protocol connection to the simulated VK-740 on a pseudo-terminal,
// with everything its callbacks report.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "protocol/VKL_comm.h"
#include "sim/sim_vk740.h"

namespace vkltest {

struct Events {
    std::mutex mu;
    std::condition_variable cv;
    int connected = 0;
    int errors = 0;
    int disconnected = 0;
    std::vector<VKL_spect_t> spectra;

    static void on_connected(int, void *u) { bump(u, &Events::connected); }
    static void on_error(int, void *u) { bump(u, &Events::errors); }
    static void on_disconnected(int, void *u) { bump(u, &Events::disconnected); }
    static void on_spectrum(int, VKL_spect_t *s, void *u)
    {
        auto *e = static_cast<Events *>(u);
        std::lock_guard<std::mutex> lk(e->mu);
        e->spectra.push_back(*s);
        e->cv.notify_all();
    }
    template <class Pred>
    bool wait(Pred p, int ms = 5000)
    {
        std::unique_lock<std::mutex> lk(mu);
        return cv.wait_for(lk, std::chrono::milliseconds(ms), p);
    }
    size_t spectrum_count()
    {
        std::lock_guard<std::mutex> lk(mu);
        return spectra.size();
    }

private:
    static void bump(void *u, int Events::*field)
    {
        auto *e = static_cast<Events *>(u);
        std::lock_guard<std::mutex> lk(e->mu);
        e->*field += 1;
        e->cv.notify_all();
    }
};

class VklLink : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VKL_init(), 0); }
    void TearDown() override
    {
        if (id > 0)
            VKL_disconnect(id);
        sim.stop();
        VKL_shut();
    }

    // Opens the connection and waits until the instrument answered Test COM.
    bool open_identified()
    {
        path = sim.start();
        if (VKL_connect(path.c_str(), &id, 0, Events::on_connected, Events::on_error, Events::on_disconnected,
                        Events::on_spectrum, &ev) != 0)
            return false;
        ev.wait([&] { return ev.connected > 0 || ev.disconnected > 0 || ev.errors > 0; });
        return ev.connected > 0;
    }

    // The connected callback runs before the identifying "*" is filed as the
    // answer to Test COM, so a request hooked at once could still receive
    // it. One answered request of another kind makes sure the reader thread
    // has handled everything the instrument sent so far.
    bool settle() { return VKL_Get_Start_STATUS(id, nullptr, nullptr, 1) == 0; }

    zolsim::VK740Sim sim;
    Events ev;
    std::string path;
    int id = 0;
};

inline std::vector<uint8_t> bytes_of(const char *s, size_t n)
{
    return std::vector<uint8_t>(s, s + n);
}

} // namespace vkltest
