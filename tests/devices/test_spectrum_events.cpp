// Spectrum packets of a simulated SN-80 travel over the packet protocol, are
// accumulated on the reader thread and arrive as MsgSpectrumEvents at a plain
// event handler; no display is involved.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "devices/zol_device.h"
#include "protocol/m16_comm.h"
#include "protocol/m30_comm.h"
#include "protocol/mxx_comm.h"
#include "instrument_fixture.h"
#include "sim/sim_instrument.h"

using namespace devtest;

namespace {

// A minimal SN-80 object over the protocol, enough to drive measurements.
class SimSN80 : public TZolDevice {
public:
    // MXX_connect gets the M16 probe functions and this object as owner, which the static
    // callbacks cast back; true means only that the call returned 0, and SetUp waits for the
    // connection itself.
    bool Open(const std::string &cs)
    {
        return MXX_connect(cs.c_str(), &ConnId, on_connected, on_error, on_disconnected, M16_probe, M16_test_probe,
                           this) == 0;
    }
    // The sum is cleared before any command, then the measurement is stopped and started again
    // with the preset; a negative result from either call fails the start.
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
    // Runs when the connection comes up: it hooks the asynchronous frame 2020 to on_spectrum
    // before setting the flag that SetUp checks after its wait, then posts the connected event.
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
    // Runs on the reader thread and hands the raw frame payload and its length to the
    // accumulation, which updates the sum and the last-packet record and posts spectrum events.
    static void on_spectrum(int, MXX_conn *, MXX_frame *f, void *owner)
    {
        static_cast<SimSN80 *>(owner)->AccumulateM16Packet(MXX_frame_payload(f), MXX_frame_payload_length(f));
    }
};

class SpectrumEvents : public ::testing::TestWithParam<Link> {
protected:
    // Order matters: the library first, then the simulated link, a 2000 µs pace between spectrum
    // packets, the sink as event handler, and last the connection, awaited for up to 5000 ms.
    void SetUp() override
    {
        ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
        std::string cs = start_link(sim, GetParam());
        ASSERT_FALSE(cs.empty());
        sim.set_spectrum_pace(std::chrono::microseconds(2000));
        dev.Init(&sink);
        ASSERT_TRUE(dev.Open(cs));
        ASSERT_EQ(MXX_wait_connected(dev.ConnId, 5000), 0);
        ASSERT_EQ(dev.connected.load(), 1);
    }
    // Disconnects before Shut and MXX_shut, then delivers whatever events are still queued so none
    // outlives the test.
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
        // Polls every 2 ms for up to 10 s, reading only the last-packet record through the first
        // GetSpectra argument.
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
    // The simulator has sent all 25 packets, but they may still be in transit; this waits until
    // the object has accumulated the last one before pending events are delivered.
    ASSERT_TRUE(wait_accumulated(preset));
    process_pending();

    ASSERT_FALSE(sink.ids.empty());
    EXPECT_EQ(sink.ids.front(), ZOL_EVT_DEVICE_CONNECTED);
    ASSERT_EQ(sink.spectrum_events(), preset);
    auto want = sim.spectrum_sum();
    const MsgSpectrumEvent &lastev = sink.spectra.back();
    EXPECT_EQ(lastev.SpectSum.num_channels, 1024);
    EXPECT_EQ(lastev.SpectLast.state, 1);
    EXPECT_EQ(lastev.SpectLast.elapsed, preset);
    // Channels 0 to 1022 must equal the simulator's sum; channel 1023 is expected to stay 0.
    for (int i = 0; i < 1023; i++)
        ASSERT_EQ(lastev.SpectSum.counts[i], want[(size_t)i]) << "channel " << i;
    EXPECT_EQ(lastev.SpectSum.counts[1023], 0u);
    EXPECT_EQ((uint64_t)lastev.SpectSum.total_counts, sim.total_counts_sent());
    // The sum's live time grows by 990000 per packet, 25 × 990000 = 24750000, while the last
    // packet alone reports 990.
    EXPECT_EQ(lastev.SpectSum.live_time, (int64_t)preset * 990000);
    EXPECT_EQ(lastev.SpectLast.live_time, 990);
    // Every event holds the spectrum of the newest packet it stands for.
    int upto = 0;
    // upto is the running total of Events; with events standing for 1, 3 and 2 packets, their sums
    // must show elapsed 1, 4 and 6.
    for (const MsgSpectrumEvent &e : sink.spectra)
        EXPECT_EQ(e.SpectSum.elapsed, upto += e.Events);
}

TEST_P(SpectrumEvents, ShapedSourceAccumulatesTheRoundedRateTimesLiveTime)
{
    // A scaled reference spectrum and a hand-made one with fractional and
    // large rates; the sums must be exact after every run, and the same again.
    std::vector<double> hand(512, 0.0);
    // With preset 7, the sum must be llround(0.37 × 0.99 × 7) = llround(2.5641) = 3.
    hand[10] = 0.37;
    hand[100] = 1.5;
    // With preset 7: 1000.25 × 0.99 × 7 = 6931.7325, rounded to 6932.
    hand[200] = 1000.25;
    hand[300] = -4; // counts nothing
    struct Case {
        const char *name;
        std::vector<double> shape;
        int preset;
    } cases[] = {
        {"Cs137 reference", zolsim::sim_nai_shape("Cs137_Unshielded", 0.5), 30},
        {"hand-made", hand, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.shape.empty());
        sim.set_spectrum_shape(c.shape);
        // Two runs per shape check that clearing makes the second run's sums equal the first, not
        // double them.
        for (int run = 0; run < 2; run++) {
            dev.Clear();
            sink.spectra.clear();
            int before = sim.spectra_sent();
            ASSERT_TRUE(dev.StartMeasure(c.preset, true));
            ASSERT_TRUE(sim.wait_spectra(before + c.preset, std::chrono::seconds(10)));
            TSpectrum s;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Polls the sum itself through the second GetSpectra argument until it reports the
            // preset or 10 s pass.
            do {
                std::this_thread::yield();
                dev.GetSpectra(nullptr, &s);
            } while (s.elapsed < c.preset && std::chrono::steady_clock::now() < deadline);
            ASSERT_EQ(s.elapsed, c.preset);
            process_pending();
            ASSERT_EQ(s.num_channels, int(c.shape.size()));
            // The last channel is left out of the comparison.
            for (int i = 0; i + 1 < s.num_channels; i++) {
                // Negative rates count as zero; for example hand[100] = 1.5 gives llround(1.5 ×
                // 0.99 × 7) = llround(10.395) = 10.
                double r = c.shape[size_t(i)] > 0 ? c.shape[size_t(i)] : 0;
                uint64_t want = uint64_t(std::llround(r * 0.99 * c.preset));
                ASSERT_EQ(s.counts[i], want) << "channel " << i;
                ASSERT_EQ(sim.expected_channel_sum(i, c.preset), want) << "channel " << i;
            }
        }
    }
    // Sets an empty shape again once both cases have run.
    sim.set_spectrum_shape({});
}

TEST_P(SpectrumEvents, ClearingWhilePacketsArriveIsSafe)
{
    // Packets now come every 300 µs while the loop below clears about every 200 µs, so clears and
    // accumulation on the reader thread overlap.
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
    // A clear may drop packets already counted by the simulator, so each channel may only be below
    // or equal to the sent sum, never above.
    for (int i = 0; i < 1023; i++)
        ASSERT_LE(s.counts[i], want[(size_t)i]);
}

TEST_P(SpectrumEvents, WithoutEventWindowNothingIsPosted)
{
    // After Shut the object has no event handler; accumulation must go on but post nothing, as the
    // empty id list below shows.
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

INSTANTIATE_TEST_SUITE_P(Links, SpectrumEvents, ::testing::Values(Link::TCP, Link::PTY), link_name);

namespace {

// A minimal PF-60 object: counts the spectrum events against the preset.
class SimPF60 : public TZolDevice {
public:
    bool Open(const std::string &cs)
    {
        // Uses the M30 probe functions and passes no error or disconnect callbacks.
        return MXX_connect(cs.c_str(), &ConnId, on_connected, nullptr, nullptr, M30_probe, M30_test_probe, this) == 0;
    }
    std::atomic<int> count{0};
    int preset = 0;
    std::atomic<int> reached{0};

private:
    // Hooks frame 10002 to on_spectrum; the owner argument is not used here.
    static void on_connected(int id, MXX_conn *, int, void *) { MXX_hook_async_event(id, 10002, on_spectrum); }
    static void on_spectrum(int, MXX_conn *, MXX_frame *f, void *owner)
    {
        auto *self = static_cast<SimPF60 *>(owner);
        // Only the reader thread writes count; a result of 0 or more counts the event, and 1 means
        // the preset was reached.
        int c = self->count;
        int r = self->AccumulateM30Event(MXX_frame_payload(f), MXX_frame_payload_length(f), c, self->preset);
        if (r >= 0)
            self->count = c + 1;
        if (r == 1)
            self->reached = 1;
    }
};

class PF60SpectrumEvents : public ::testing::TestWithParam<Link> {};

} // namespace

TEST_P(PF60SpectrumEvents, EventsUpToThePresetAreAccumulated)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::PF60);
    std::string cs = start_link(sim, GetParam());
    ASSERT_FALSE(cs.empty());
    sim.set_spectrum_pace(std::chrono::microseconds(2000));
    // The simulator stops after 8 spectra while the preset is 7, so one event arrives after the
    // preset end.
    sim.set_spectrum_limit(8);
    Sink sink;
    SimPF60 dev;
    dev.preset = 7;
    dev.Init(&sink);
    ASSERT_TRUE(dev.Open(cs));
    ASSERT_EQ(MXX_wait_connected(dev.ConnId, 5000), 0);
    M30_event_filter on{4, 0};
    // The simulator's spectra are awaited only after this event filter is set on the connection.
    ASSERT_EQ(M30_set_event_filter(dev.ConnId, &on, 1), 0);
    ASSERT_TRUE(sim.wait_spectra(8, std::chrono::seconds(10)));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The simulator having sent 8 does not mean all 8 were accumulated; this waits for the
    // object's own count.
    while (dev.count < 8 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    process_pending();
    ASSERT_EQ(sink.spectrum_events(), 8);
    EXPECT_EQ(dev.reached.load(), 1);
    // Nothing followed the end, so the last event received is the end.
    EXPECT_EQ(sink.spectra.back().SpectLast.state, 1);
    EXPECT_EQ(sink.spectra.back().SpectLast.elapsed, 7);
    auto want = sim.spectrum_sum();
    for (int i = 0; i < 1023; i++)
        ASSERT_EQ(sink.spectra.back().SpectSum.counts[i], want[(size_t)i]) << "channel " << i;
    EXPECT_EQ((uint64_t)sink.spectra.back().SpectSum.total_counts, sim.total_counts_sent());
    MXX_disconnect(dev.ConnId);
    dev.Shut();
    MXX_shut();
    process_pending();
}

INSTANTIATE_TEST_SUITE_P(Links, PF60SpectrumEvents, ::testing::Values(Link::TCP, Link::PTY), link_name);
