// Spectrum packets of a simulated SN-80 travel over the packet protocol, are
// accumulated on the reader thread and arrive as MsgSpectrumEvents at a plain
// event handler; no display is involved.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "devices/zol_device.h"
#include "protocol/m16_comm.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

namespace {

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override { init_ = std::make_unique<wxInitializer>(); }
    void TearDown() override { init_.reset(); }

private:
    std::unique_ptr<wxInitializer> init_;
};
const auto *g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

void process_pending()
{
    // A console application object: wxTheApp would claim a GUI one.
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

// A minimal SN-80 object over the protocol, enough to drive measurements.
class SimSN80 : public TZolDevice {
public:
    bool Open(const std::string &cs)
    {
        return MXX_connect(cs.c_str(), &ConnId, on_connected, on_error, on_disconnected, M16_probe, M16_test_probe,
                           this) == 0;
    }
    bool StartMeasure(int preset, bool clear) override
    {
        if (clear)
            ClearSpectSum();
        if (M16_Stop_Meas(ConnId, 1) < 0)
            return false;
        return M16_Start_Meas(ConnId, preset, 1) >= 0;
    }
    void Clear() { ClearSpectSum(); }
    std::atomic<int> connected{0};

private:
    static void on_connected(int id, MXX_conn *, int, void *owner)
    {
        auto *self = static_cast<SimSN80 *>(owner);
        MXX_hook_async_event(id, 2020, on_spectrum);
        self->connected = 1;
        self->PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTED);
    }
    static void on_error(int, MXX_conn *, void *owner)
    {
        static_cast<SimSN80 *>(owner)->PostDeviceEvent(ZOL_EVT_DEVICE_CONNECTION_ERROR);
    }
    static void on_disconnected(int, MXX_conn *, void *owner)
    {
        static_cast<SimSN80 *>(owner)->PostDeviceEvent(ZOL_EVT_DEVICE_DISCONNECTED);
    }
    static void on_spectrum(int, MXX_conn *, MXX_frame *f, void *owner)
    {
        static_cast<SimSN80 *>(owner)->AccumulateM16Packet(MXX_frame_payload(f), MXX_frame_payload_length(f));
    }
};

enum class Link { TCP, PTY };

class SpectrumEvents : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
        char cs[128] = {0};
        if (GetParam() == Link::TCP) {
            int port = sim.start_tcp();
            ASSERT_GT(port, 0);
            MXX_make_net_conn_string(cs, "127.0.0.1", port);
        } else {
            std::string path = sim.start_pty();
            ASSERT_FALSE(path.empty());
            MXX_make_serial_path_conn_string(cs, path.c_str());
        }
        sim.set_spectrum_pace(std::chrono::microseconds(2000));
        dev.Init(&sink);
        ASSERT_TRUE(dev.Open(cs));
        ASSERT_EQ(MXX_wait_connected(dev.ConnId, 5000), 0);
        ASSERT_EQ(dev.connected.load(), 1);
    }
    void TearDown() override
    {
        MXX_disconnect(dev.ConnId);
        dev.Shut();
        MXX_shut();
        process_pending();
    }
    // Waits until the object has accumulated the packet with this elapsed count.
    bool wait_accumulated(int elapsed)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The last-packet record is never cleared by StartMeasure.
            TSpectrum s;
            dev.GetSpectra(&s, nullptr);
            if (s.elapsed >= elapsed)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    zolsim::InstrumentSim sim{zolsim::InstrumentFamily::SN80};
    Sink sink;
    SimSN80 dev;
};

} // namespace

TEST_P(SpectrumEvents, AccumulatedCountsEqualWhatTheInstrumentSent)
{
    const int preset = 25;
    ASSERT_TRUE(dev.StartMeasure(preset, true));
    ASSERT_TRUE(sim.wait_spectra(preset, std::chrono::seconds(10)));
    ASSERT_TRUE(wait_accumulated(preset));
    process_pending();

    ASSERT_FALSE(sink.ids.empty());
    EXPECT_EQ(sink.ids.front(), ZOL_EVT_DEVICE_CONNECTED);
    ASSERT_EQ((int)sink.spectra.size(), preset);
    auto want = sim.spectrum_sum();
    const MsgSpectrumEvent &lastev = sink.spectra.back();
    EXPECT_EQ(lastev.SpectSum.num_channels, 1024);
    EXPECT_EQ(lastev.SpectLast.state, 1);
    EXPECT_EQ(lastev.SpectLast.elapsed, preset);
    for (int i = 0; i < 1023; i++)
        ASSERT_EQ(lastev.SpectSum.counts[i], want[(size_t)i]) << "channel " << i;
    EXPECT_EQ(lastev.SpectSum.counts[1023], 0u);
    EXPECT_EQ((uint64_t)lastev.SpectSum.total_counts, sim.total_counts_sent());
    EXPECT_EQ(lastev.SpectSum.live_time, (int64_t)preset * 990000);
    EXPECT_EQ(lastev.SpectLast.live_time, 990);
    // Every event holds the spectrum of its own packet.
    for (int k = 0; k < preset; k++)
        EXPECT_EQ(sink.spectra[(size_t)k].SpectSum.elapsed, k + 1);
}

TEST_P(SpectrumEvents, ClearingWhilePacketsArriveIsSafe)
{
    sim.set_spectrum_pace(std::chrono::microseconds(300));
    ASSERT_TRUE(dev.StartMeasure(400, true));
    for (int i = 0; i < 200; i++) {
        dev.Clear();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(sim.wait_spectra(400, std::chrono::seconds(20)));
    ASSERT_TRUE(wait_accumulated(400));
    process_pending();
    // After the last clear, the sum holds at most what was sent.
    TSpectrum s;
    dev.GetSpectra(nullptr, &s);
    auto want = sim.spectrum_sum();
    for (int i = 0; i < 1023; i++)
        ASSERT_LE(s.counts[i], want[(size_t)i]);
}

TEST_P(SpectrumEvents, WithoutEventWindowNothingIsPosted)
{
    dev.Shut();
    process_pending();
    sink.ids.clear();
    ASSERT_TRUE(dev.StartMeasure(5, true));
    ASSERT_TRUE(sim.wait_spectra(5, std::chrono::seconds(10)));
    ASSERT_TRUE(wait_accumulated(5));
    process_pending();
    EXPECT_TRUE(sink.ids.empty());
    TSpectrum s;
    dev.GetSpectra(nullptr, &s);
    EXPECT_EQ(s.counts[0], sim.spectrum_sum()[0]);
}

INSTANTIATE_TEST_SUITE_P(Links, SpectrumEvents, ::testing::Values(Link::TCP, Link::PTY),
                         [](const ::testing::TestParamInfo<Link> &i) { return i.param == Link::TCP ? "Tcp" : "Pty"; });
