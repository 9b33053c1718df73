// Shared pieces of the instrument end-to-end tests: wxWidgets set up once for
// the program, an event sink that records the instrument events, the
// simulator's connection strings, waiting for posted events, a fixture that
// drives one instrument class against its simulator, and spectrum frames
// built from a given spectrum.
#pragma once

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/zol_device.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "testkit/spectra.h"
#include "testkit/wx_env.h" // posted events need wxWidgets set up

namespace devtest {

enum class Link { TCP, PTY };

inline std::string link_name(const ::testing::TestParamInfo<Link> &i)
{
    return i.param == Link::TCP ? "Tcp" : "Pty";
}

// Starts the simulator on the link and returns the connection string the
// program opens instead of the USB one.
inline std::string start_link(zolsim::InstrumentSim &sim, Link link)
{
    char cs[128] = {0};
    if (link == Link::TCP) {
        int port = sim.start_tcp();
        if (port <= 0)
            return "";
        MXX_make_net_conn_string(cs, "127.0.0.1", port);
    } else {
        std::string path = sim.start_pty();
        if (path.empty())
            return "";
        MXX_make_serial_path_conn_string(cs, path.c_str());
    }
    return cs;
}

inline void process_pending()
{
    wxAppConsole *app = wxAppConsole::GetInstance();
    if (!app)
        return;
    while (app->HasPendingEvents())
        app->ProcessPendingEvents();
}

class Sink : public wxEvtHandler {
public:
    Sink() { Bind(wxEVT_MENU, &Sink::OnMenu, this); }
    std::vector<int> ids;
    std::vector<MsgSpectrumEvent> spectra;

    // Instrument events the spectra received stand for: a spectrum event
    // that waited while the handler was busy stands for newer ones too.
    int spectrum_events(size_t from = 0) const
    {
        int n = 0;
        for (size_t i = from; i < spectra.size(); i++)
            n += spectra[i].Events;
        return n;
    }
    // The received spectrum event standing for instrument event k (from 0),
    // or null.
    const MsgSpectrumEvent *standing_for(int k) const
    {
        int upto = 0;
        for (const MsgSpectrumEvent &e : spectra)
            if ((upto += e.Events) > k)
                return &e;
        return nullptr;
    }

    int count(int id) const
    {
        int n = 0;
        for (int i : ids)
            n += i == id;
        return n;
    }
    // Handles posted events until pred holds; false after a generous limit
    // (a safety net against hanging, not a speed requirement).
    bool wait(const std::function<bool()> &pred, int limit_s = 30)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        for (;;) {
            process_pending();
            if (pred())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool wait_id(int id, int n = 1)
    {
        return wait([&] { return count(id) >= n; });
    }

private:
    void OnMenu(wxCommandEvent &ev)
    {
        ids.push_back(ev.GetId());
        if (ev.GetId() == ZOL_EVT_DEVICE_SPECTRUM) {
            auto *s = dynamic_cast<MsgSpectrumEvent *>(&ev);
            ASSERT_NE(s, nullptr);
            spectra.push_back(*s);
        }
    }
};

// One instrument class (`Device`) against the simulated instrument over the
// link under test; SetUp of the suite starts the link and sets the device up.
template <class Device>
class InstrumentTest : public ::testing::TestWithParam<Link> {
protected:
    explicit InstrumentTest(zolsim::InstrumentFamily family) : sim{family} {}
    void TearDown() override
    {
        dev.Disconnect();
        dev.Shut();
        process_pending();
    }
    void connect()
    {
        int before = sink.count(ZOL_EVT_DEVICE_CONNECTED);
        dev.Connect(false);
        ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_CONNECTED, before + 1));
        ASSERT_TRUE(dev.IsConnected());
    }
    // Wire payload of the last request of this command.
    std::vector<uint8_t> last_payload(uint16_t cmd)
    {
        auto r = sim.requests_of(cmd);
        return r.empty() ? std::vector<uint8_t>{} : r.back().payload;
    }

    // On a connected device: the checked list holds the device while the
    // instrument reports the configured serial, not while `other` is behind
    // the line, and a device-list change re-checks the list, then tells the
    // window. The test connection itself always counts as present, so the
    // main window's retries go on whatever the last check found.
    void expect_list_follows_serial(const std::string &other)
    {
        dev.CheckIsOnList(); // asked on the open connection
        EXPECT_TRUE(dev.OnList);
        sim.set_serial(other);
        dev.CheckIsOnList();
        EXPECT_FALSE(dev.OnList);
        EXPECT_TRUE(dev.IsOnList());
        sim.set_serial(dev.GetSerial().ToStdString());
        dev.OnDeviceListChanged();
        EXPECT_TRUE(dev.OnList);
        ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_LIST_CHANGED));
    }

    zolsim::InstrumentSim sim;
    std::string conn;
    Sink sink;
    Device dev;
};

inline void put16(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    v[off] = uint8_t(x);
    v[off + 1] = uint8_t(x >> 8);
}
inline void put32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[off + size_t(i)] = uint8_t(x >> (8 * i));
}
inline void put64(std::vector<uint8_t> &v, size_t off, uint64_t x)
{
    for (int i = 0; i < 8; i++)
        v[off + size_t(i)] = uint8_t(x >> (8 * i));
}
inline uint16_t get16(const std::vector<uint8_t> &v, size_t off)
{
    return uint16_t(v[off] | (v[off + 1] << 8));
}
inline uint32_t get32(const std::vector<uint8_t> &v, size_t off)
{
    return uint32_t(v[off]) | (uint32_t(v[off + 1]) << 8) | (uint32_t(v[off + 2]) << 16) | (uint32_t(v[off + 3]) << 24);
}
inline float getf(const std::vector<uint8_t> &v, size_t off)
{
    uint32_t x = get32(v, off);
    float f;
    std::memcpy(&f, &x, 4);
    return f;
}

// A reference spectrum as an instrument whose gain is off by `gain` records
// it: the 662 keV line of Cs-137 moves from about channel 220.7 to 220.7 x gain.
inline std::vector<uint32_t> reference_at_gain(const std::string &file, double gain)
{
    auto ref = testkit::load_reference(file);
    return testkit::as<uint32_t>(testkit::rebin_gain(ref.counts, gain));
}

// SN-80 packets (command 2020) that together carry `spectrum`: the counts
// are 16-bit per packet, so large spectra are split over several packets.
inline std::vector<std::vector<uint8_t>> sn80_packets(const std::vector<uint32_t> &spectrum)
{
    uint32_t peak = 0;
    for (uint32_t c : spectrum)
        peak = std::max(peak, c);
    uint32_t k = peak / 65535 + 1;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t p = 0; p < k; p++) {
        std::vector<uint8_t> pl(22 + 2 * spectrum.size(), 0);
        uint32_t total = 0;
        for (size_t i = 0; i < spectrum.size(); i++) {
            uint32_t c = spectrum[i] / k + (p < spectrum[i] % k ? 1 : 0);
            put16(pl, 22 + 2 * i, c);
            total += c;
        }
        put32(pl, 0, 1000000);
        put32(pl, 4, 1000000);
        put32(pl, 8, total);
        put16(pl, 12, uint32_t(spectrum.size()));
        put16(pl, 20, p + 1);
        frames.push_back(zolsim::sim_build_frame(2020, 0, 0, pl));
    }
    return frames;
}

// One PF-60 spectrum event (command 10002) of the given kind and channel count.
inline std::vector<uint8_t> pf60_event(const std::vector<uint32_t> &spectrum, int kind = 1, uint32_t n = 1024)
{
    std::vector<uint8_t> pl(126 + 4096, 0);
    put16(pl, 0, uint32_t(kind));
    put32(pl, 2, n);
    put64(pl, 108, 1000000);
    put64(pl, 116, 990000);
    uint32_t total = 0;
    for (size_t i = 0; i < 1024 && i < spectrum.size(); i++) {
        put32(pl, 126 + 4 * i, spectrum[i]);
        total += spectrum[i];
    }
    put16(pl, 124, total & 0xFFFF);
    return zolsim::sim_build_frame(10002, 0, 0, pl);
}

} // namespace devtest
