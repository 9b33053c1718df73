// The PF-60 class end to end against the simulated instrument over TCP and a
// pseudo-terminal: everything above the transport runs as with a USB one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/init.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/device30.h"
#include "assert_recorder.h"
#include "instrument_fixture.h"

using namespace devtest;

namespace {

// Serial used by every Setup call here; the object test expects GetSerial to return it unchanged
// and ConnString to embed it.
const char *const kSerial = "C6000123";

// A loopback port where nobody listens: bound once, then released.
int refused_port()
{
    // The value-initialised address leaves sin_port at zero, so binding asks the kernel for any
    // free loopback port, and getsockname reads the chosen port back.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, (sockaddr *)&a, &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Fixture run once per link kind from the instantiation at the end; each test uses the base's
// simulator, device object and event sink.
class PF60 : public InstrumentTest<TM30Device> {
protected:
    PF60() : InstrumentTest(zolsim::InstrumentFamily::PF60) {}
    void SetUp() override
    {
        // start_link returns the connection string for the chosen link; an empty string means the
        // link could not be started.
        conn = start_link(sim, GetParam());
        ASSERT_FALSE(conn.empty());
        // A 3 ms pace between spectra keeps the measurement tests short.
        sim.set_spectrum_pace(std::chrono::microseconds(3000));
        // Setup has to succeed first, since it builds ConnString from the serial. The override
        // then points the device at the simulator's link, and Init makes the sink the target of
        // posted events.
        ASSERT_TRUE(dev.Setup(kSerial));
        dev.SetConnectionOverride(conn);
        dev.Init(&sink);
    }
    // Collects the first 32-bit word of every request with command 8016, in the order the
    // simulator recorded them. A payload that is not 8 bytes long shows as 0xFFFFFFFF, so it
    // cannot match any expected mask.
    std::vector<uint32_t> filter_masks()
    {
        std::vector<uint32_t> m;
        for (auto &r : sim.requests_of(8016))
            m.push_back(r.payload.size() == 8 ? get32(r.payload, 0) : 0xFFFFFFFFu);
        return m;
    }
};

} // namespace

// Runs without any link: these answers must come from the object alone.
TEST(PF60Object, SetupAndFixedAnswers)
{
    TM30Device d;
    // Connect fails before Setup, because there is nothing to connect to yet.
    EXPECT_FALSE(d.Connect(false));
    EXPECT_TRUE(d.IsDisconnected());
    ASSERT_TRUE(d.Setup(kSerial));
    EXPECT_EQ(d.ConnString, "USBU/C6000123/1781/0c45");
    EXPECT_EQ(d.GetSerial(), kSerial);
    // A serial containing a slash is rejected.
    EXPECT_FALSE(d.Setup("bad/serial"));
    EXPECT_EQ(d.GetNumChannels(), 1024);
    EXPECT_TRUE(d.IsLinear());
    EXPECT_EQ(d.GetMaxStabStages(), 5);
    EXPECT_FLOAT_EQ(d.GetTemperature(true), 0.0f);
    EXPECT_FLOAT_EQ(d.GetPeakPosCs137(), 0.0f);
    EXPECT_FALSE(d.HasMemory());
    EXPECT_EQ(d.GetNumEntries(), 0);
    M18_assay_log_entry e;
    EXPECT_FALSE(d.GetEntry(0, &e));
    // ClearLog reports success even though the object has no memory.
    EXPECT_TRUE(d.ClearLog(1));
    // StartMeasure fails while not connected.
    EXPECT_FALSE(d.StartMeasure(5, true));
    // 391 is the type 2 first target at 1024 channels, the same value the base class table gives.
    EXPECT_FLOAT_EQ(d.GetGainSetupCh1(2), 391.0f);
    // Without a parameter block read from the instrument no gain setup runs
    // (it would write the block back).
    bool again = true;
    EXPECT_FALSE(d.GainSetup(1, 0, &again));
    // The base class leaves this flag as the caller set it; this class resets it to false when the
    // setup fails.
    EXPECT_FALSE(again);
}

TEST(PF60Object, GlobalObjectExists)
{
    // The global object starts with no connection id, no connection string and a zero ADC offset.
    EXPECT_EQ(DeviceM30.ConnId, 0);
    EXPECT_TRUE(DeviceM30.ConnString.empty());
    EXPECT_EQ(DeviceM30.OffsetADC, 0);
}

TEST_P(PF60, IdentifiesAndSwitchesBackgroundStabilisationOff)
{
    EXPECT_TRUE(dev.IsOnList());
    connect();
    // Waits until the simulator has seen at least one request, so the connect really went out on
    // the link.
    ASSERT_TRUE(sim.wait_requests(1, std::chrono::seconds(10)));
    ASSERT_TRUE(sink.wait([&] { return !sim.requests_of(8211).empty(); }));
    // After identification, the object sends request 8211 with four zero bytes.
    EXPECT_EQ(last_payload(8211), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(dev.GetFWVersion(), "PF-60 firmware 3.4.1");
    expect_list_follows_serial("C7777777");
}

TEST_P(PF60, FirmwareTextIsMadeValid)
{
    connect();
    // The test only requires that GetFWVersion returns text IsCleanInstrumentText accepts for
    // these raw bytes, not the bytes as sent.
    const std::string raw("PF-60 \xF7\xBF\xBF\xBF \xF4\x90\x80\x80 3.4");
    std::vector<uint8_t> reply(raw.begin(), raw.end());
    reply.resize(21, 0); // the reply's size, the text ended by NULs
    // Installed after connect, so the version read below must come from a fresh request and not
    // from text cached at connect.
    sim.set_reply(8001, reply);
    EXPECT_TRUE(IsCleanInstrumentText(dev.GetFWVersion(), raw));
}

TEST_P(PF60, ParameterBlockAndItsFields)
{
    connect();
    ASSERT_TRUE(dev.ReadParams());
    auto want = sim.params();
    // The block is compared byte for byte, so its size must equal the structure's.
    ASSERT_EQ(want.size(), sizeof(M30_params));
    EXPECT_EQ(0, memcmp(&dev.Params, want.data(), want.size()));
    EXPECT_FLOAT_EQ(dev.GetFWHMCs137(), 7.5f);

    // MeasurePrepare copies high voltage and gain out of the block just read: 750 V and gain 1.0
    // in the simulator's defaults.
    ASSERT_TRUE(dev.MeasurePrepare(false));
    EXPECT_FLOAT_EQ(dev.HVVolts, 750.0f);
    EXPECT_EQ(dev.PotHV, 750);
    EXPECT_FLOAT_EQ(dev.GainValue, 1.0f);
    EXPECT_EQ(dev.GainADC, 1);
    EXPECT_EQ(dev.OffsetADC, 0);

    // The high voltage travels in the whole block; the rest is unchanged.
    dev.PotHV = 800;
    ASSERT_TRUE(dev.WriteHighVoltage());
    auto block = last_payload(8202);
    // The high voltage is written as the full 1398-byte parameter block, with the voltage as a
    // float at offset 296.
    ASSERT_EQ(block.size(), 1398u);
    EXPECT_FLOAT_EQ(getf(block, 296), 800.0f);
    auto expect = want;
    // Only those four bytes are copied into the expected block, so the comparison proves that no
    // other byte changed.
    std::memcpy(expect.data() + 296, block.data() + 296, 4);
    EXPECT_EQ(block, expect);

    // A block that could not be read is never written.
    sim.clear_requests();
    sim.error_status_next(1);
    EXPECT_FALSE(dev.WriteGainADC());
    // The second failure is an unanswered request rather than an error status; neither may lead to
    // a write of 8202.
    sim.ignore_next(1);
    EXPECT_FALSE(dev.WriteHighVoltage());
    EXPECT_TRUE(sim.requests_of(8202).empty());
    sim.error_reply_next();
    // An error reply to the stop request makes StopMeasure return false.
    EXPECT_FALSE(dev.StopMeasure());
}

TEST_P(PF60, MeasurementCountsEventsAgainstThePreset)
{
    connect();
    const int preset = 6;
    sim.clear_requests();
    // Preset 6 is expected to end the run after 7 events, as checked below.
    ASSERT_TRUE(dev.StartMeasure(preset, true));
    ASSERT_TRUE(sink.wait([&] {
        for (auto &s : sink.spectra)
            if (s.SpectLast.state == 1)
                return true;
        return false;
    }));
    // The reader thread closed the filter; wait until the simulator saw it
    // and everything it sent has been accumulated.
    ASSERT_TRUE(sink.wait([&] { return filter_masks().size() >= 3 && !sim.measuring(); }));
    int sent = sim.spectra_sent();
    // At least preset + 1 spectra must have gone out for the run to have reached its end.
    ASSERT_GE(sent, preset + 1);
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events() >= sent; }));
    // Exactly three filter requests, with the words 0, 4 and 0 in that order, and no others.
    EXPECT_EQ(filter_masks(), (std::vector<uint32_t>{0, 4, 0}));

    // The event numbered with the preset ends the run after preset + 1
    // events, whatever the events delivered before it stood for.
    const MsgSpectrumEvent *at_preset = sink.standing_for(preset);
    ASSERT_NE(at_preset, nullptr);
    EXPECT_EQ(at_preset->SpectLast.state, 1);
    EXPECT_EQ(at_preset->SpectLast.elapsed, preset);
    // Index of the ending event in the sink's list of spectra.
    const size_t end = size_t(at_preset - sink.spectra.data());
    // spectrum_events(end + 1) counts what came after the ending event; the difference is the
    // events up to and including it: 7 for preset 6.
    EXPECT_EQ(sink.spectrum_events() - sink.spectrum_events(end + 1), preset + 1) << "no later event in the end";
    for (size_t k = 0; k < end; k++)
        EXPECT_EQ(sink.spectra[k].SpectLast.state, 0);
    // Each simulated event carries 990,000 µs of live time, so 7 events give 6,930,000 µs.
    EXPECT_EQ(at_preset->SpectSum.live_time, (int64_t)(preset + 1) * 990000);

    const TSpectrum &sum = sink.spectra.back().SpectSum;
    auto want = sim.spectrum_sum();
    // Channels 0 to 1022 must equal what was sent. Channel 1023 is cleared in the sum, as the base
    // spectrum tests also expect.
    for (int i = 0; i < 1023; i++)
        ASSERT_EQ(sum.counts[i], want[(size_t)i]) << "channel " << i;
    EXPECT_EQ(sum.counts[1023], 0u);
    EXPECT_EQ((uint64_t)sum.total_counts, sim.total_counts_sent());
    // The sum holds times in microseconds. The last record holds milliseconds: 990 for one event.
    EXPECT_EQ(sum.live_time, (int64_t)sent * 990000);
    EXPECT_EQ(sum.real_time, (int64_t)sent * 1000000);
    EXPECT_EQ(sink.spectra.back().SpectLast.live_time, 990);
}

TEST_P(PF60, PresetZeroEndsWithTheFirstEventAndOtherEventsAreIgnored)
{
    connect();
    // An hour's pace means only the injected events below arrive during the test.
    sim.set_spectrum_pace(std::chrono::hours(1));
    ASSERT_TRUE(dev.StartMeasure(0, true));
    std::vector<uint32_t> s(1024, 2);
    sim.inject(pf60_event(s, 2));      // another kind
    sim.inject(pf60_event(s, 1, 512)); // another channel count
    sim.inject(pf60_event(s));         // the first spectrum
    ASSERT_TRUE(sink.wait([&] { return !sink.spectra.empty(); }));
    ASSERT_TRUE(sink.wait([&] { return filter_masks().size() >= 3; }));
    // Drains anything still posted before counting, so a late event for an ignored packet would
    // show up.
    process_pending();
    // Only the spectrum of the right kind and channel count was taken, and with preset 0 it ends
    // the run: state 1, elapsed 0.
    ASSERT_EQ(sink.spectra.size(), 1u);
    EXPECT_EQ(sink.spectra[0].SpectLast.state, 1);
    EXPECT_EQ(sink.spectra[0].SpectLast.elapsed, 0);
    // Channel 0 of the injected spectrum held 2.
    EXPECT_EQ(sink.spectra[0].SpectSum.counts[0], 2u);
    // The filter was closed again after the run ended.
    EXPECT_EQ(filter_masks().back(), 0u);
}

TEST_P(PF60, DroppedConnectionMidMeasurement)
{
    if (GetParam() == Link::PTY)
        GTEST_SKIP() << "a pseudo-terminal line stays up; the drop is a TCP close";
    connect();
    // The preset is far beyond what the test waits for, so only the dropped connection can end the
    // run.
    ASSERT_TRUE(dev.StartMeasure(100000, true));
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events() >= 5; }));
    sim.drop_connection();
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_DISCONNECTED));
    ASSERT_TRUE(sink.wait([&] { return dev.IsDisconnected(); }));
    // A drop during a measurement is reported as a disconnect, not as a connection error.
    EXPECT_EQ(sink.count(ZOL_EVT_DEVICE_CONNECTION_ERROR), 0);
    connect();
    // Index of the first spectrum of the second run; older events stay in the sink.
    size_t first = sink.spectra.size();
    ASSERT_TRUE(dev.StartMeasure(2, true));
    // Events sent before the instrument saw the stop may follow the last one.
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events(first) >= 3; }));
    // The argument is the first run's event count plus 2, so with preset 2 the event sought is the
    // third of the new run.
    const MsgSpectrumEvent *end = sink.standing_for(sink.spectrum_events() - sink.spectrum_events(first) + 2);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->SpectLast.state, 1);
    // Three events of 990,000 µs each give 2,970,000 µs.
    EXPECT_EQ(end->SpectSum.live_time, 3 * 990000);
}

// A failed open is retried from another thread than the failed connection's
// reader: the retries report 10002 each, and once the instrument can be
// reached the retry connects without any call from the GUI side.
TEST_P(PF60, ConnectionErrorsAreRetriedOffTheReaderThread)
{
    char refused[128];
    // The connection string names a loopback port where nothing listens, so every open attempt is
    // refused.
    MXX_make_net_conn_string(refused, "127.0.0.1", refused_port());
    dev.SetConnectionOverride(refused);
    dev.Connect(false);
    // Two connection-error events prove that the object retried on its own after the first
    // failure.
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_CONNECTION_ERROR, 2));
    EXPECT_EQ(sink.count(ZOL_EVT_DEVICE_CONNECTED), 0);
    // Switched while retries are under way; a later retry reaches the simulator with no further
    // call.
    dev.SetConnectionOverride(conn);
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_CONNECTED));
    ASSERT_TRUE(sink.wait([&] { return dev.IsConnected(); }));
    // Reading the firmware proves that the retried connection is fully usable.
    EXPECT_EQ(dev.GetFWVersion(), "PF-60 firmware 3.4.1");
}

TEST_P(PF60, DisconnectStopsTheRetries)
{
    char refused[128];
    MXX_make_net_conn_string(refused, "127.0.0.1", refused_port());
    dev.SetConnectionOverride(refused);
    dev.Connect(false);
    // One error proves that a retry cycle has started before Disconnect.
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_CONNECTION_ERROR, 1));
    // Disconnect reports success even though no connection was ever made.
    EXPECT_TRUE(dev.Disconnect());
    dev.SetConnectionOverride(conn);
    // A retry that was pending is dropped: the instrument stays untouched
    // until the next Connect.
    int errors = sink.count(ZOL_EVT_DEVICE_CONNECTION_ERROR);
    // Waits past the retry delay with a 300 ms margin, so a retry that was still scheduled would
    // have run.
    std::this_thread::sleep_for(std::chrono::milliseconds(TM30Device::kRetryDelayMs + 300));
    process_pending();
    EXPECT_EQ(sink.count(ZOL_EVT_DEVICE_CONNECTED), 0);
    // Allows one further error from an attempt that may already have been running when Disconnect
    // returned.
    EXPECT_LE(sink.count(ZOL_EVT_DEVICE_CONNECTION_ERROR), errors + 1);
    // The object can still connect normally after the retries were stopped.
    connect();
}

// ---- gain setup -------------------------------------------------------

namespace {

// Starts a long run whose only spectrum is the injected one, and waits until that spectrum's event
// arrives. The ASSERTs here return only from feed, not from the calling test.
void feed(zolsim::InstrumentSim &sim, Sink &sink, TM30Device &dev, const std::vector<uint32_t> &spectrum)
{
    sim.set_spectrum_pace(std::chrono::hours(1));
    ASSERT_TRUE(dev.StartMeasure(600, true));
    size_t before = sink.spectra.size();
    sim.inject(pf60_event(spectrum));
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events(before) >= 1; }));
}

} // namespace

// One gain-setup case: the reference file, the setup type, the gain error applied to the
// reference, whether a high-voltage change is expected, and the voltage limit and fallback value
// for that case.
struct PF60GainCase {
    const char *name;
    const char *file;
    int type;
    double gain;
    bool hv_changes;
    float hv_max, hv_default;
};

TEST_P(PF60, GainSetupWritesTheNewGainOrHighVoltage)
{
    std::vector<PF60GainCase> cases = {
        {"Cs-137 gain 1.01", "Cs137_Unshielded.txt", 1, 1.01, false, 1050, 700},
        {"Cs-137 gain 1.05", "Cs137_Unshielded.txt", 0, 1.05, true, 1050, 700},
        {"Cs-137 gain 0.90 (voltage too high: fallback)", "Cs137_Unshielded.txt", 1, 0.90, true, 1050, 700},
        {"Co-60 gain 0.99", "Co60_Unshielded.txt", 2, 0.99, false, 850, 600},
        {"Co-60 gain 1.04", "Co60_Unshielded.txt", 2, 1.04, true, 850, 600},
    };
    connect();
    auto original = sim.params();
    bool again = false;
    // Each run restores the original block and re-prepares, so every case starts from 750 V and
    // gain 1.0.
    auto run = [&](const char *file, int type, double gain) {
        sim.set_params(original);
        ASSERT_TRUE(dev.MeasurePrepare(false));
        feed(sim, sink, dev, reference_at_gain(file, gain));
        sim.clear_requests();
        // Flipping the flag before each call means a result left unchanged by GainSetup would be
        // caught: the flag must be set on every call.
        again = !again;
        ASSERT_TRUE(dev.GainSetup(type, 0, &again));
    };
    // The reference spectra put their lines a little off the nominal
    // channels (channel edges, detector); the correction they need at gain
    // 1.0 is the base that a gain error multiplies.
    std::map<std::string, double> base;
    for (const char *file : {"Cs137_Unshielded.txt", "Co60_Unshielded.txt"}) {
        // Cs files use type 1 and Co files type 2.
        run(file, std::string(file).rfind("Cs", 0) == 0 ? 1 : 2, 1.0);
        ASSERT_FALSE(again);
        // The gain written at offset 300 for an undistorted reference is the base correction for
        // that file.
        base[file] = getf(last_payload(8202), 300);
        EXPECT_NEAR(base[file], 1.0, 0.01) << file;
        // Cleared so the next step's check of PeakPosCs137 starts from zero.
        dev.PeakPosCs137 = 0.0f;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.file, c.type, c.gain);
        EXPECT_FLOAT_EQ(dev.HVVolts, 750.0f);
        EXPECT_EQ(again, c.hv_changes);
        auto block = last_payload(8202);
        ASSERT_EQ(block.size(), 1398u);
        float hv = getf(block, 296), gain = getf(block, 300);
        // For example, base 1.0 and gain 1.05 give g ≈ 0.952.
        double g = base[c.file] / c.gain; // the correction the line asks for
        if (c.hv_changes) {
            EXPECT_FLOAT_EQ(gain, 1.0f);
            // The voltage follows g^(1/0.1276). With g ≈ 0.952 that is about 750 × 0.68 ≈ 510 V,
            // inside the limits. Gain 0.90 gives g ≈ 1.111 and about 1710 V, above 1050, so the
            // 700 V fallback is expected.
            double want = 750.0 * std::pow(g, 1.0 / 0.1276);
            if (want > c.hv_max || want < 450)
                EXPECT_FLOAT_EQ(hv, c.hv_default);
            else
                EXPECT_NEAR(hv, want, want * 0.001 / 0.1276);
        } else {
            EXPECT_FLOAT_EQ(hv, 750.0f);
            EXPECT_NEAR(gain, g, 0.001);
        }
        // Everything but high voltage, gain and resolution is the instrument's own.
        auto expect = original;
        // Twelve bytes from offset 296 cover the three fields the setup may change.
        std::memcpy(expect.data() + 296, block.data() + 296, 12);
        EXPECT_EQ(block, expect);
        if (c.type != 2 && !c.hv_changes) {
            // For the gain 1.01 case the product must lie within 0.3 of 662/3 × 1.01 ≈ 222.87.
            EXPECT_NEAR(dev.GetPeakPosCs137() * base[c.file], 662.0 / 3.0 * c.gain, 0.3);
            dev.PeakPosCs137 = 0.0f;
        } else {
            EXPECT_FLOAT_EQ(dev.GetPeakPosCs137(), 0.0f) << "set only by a finished Cs-137 step";
        }
    }
}

TEST_P(PF60, GainSetupWithoutTheLineFailsAndWritesNothing)
{
    connect();
    ASSERT_TRUE(dev.MeasurePrepare(false));
    // A flat spectrum of 3 counts per channel holds no line for either type to find.
    feed(sim, sink, dev, std::vector<uint32_t>(1024, 3));
    sim.clear_requests();
    bool again = true;
    EXPECT_FALSE(dev.GainSetup(1, 0, &again));
    EXPECT_FALSE(again);
    EXPECT_FALSE(dev.GainSetup(2, 0, &again));
    EXPECT_TRUE(sim.requests_of(8202).empty());
    EXPECT_FLOAT_EQ(dev.GetPeakPosCs137(), 0.0f);
}

// Every TEST_P of the PF60 fixture runs twice, once over TCP and once over a pseudo-terminal, with
// link_name naming each run.
INSTANTIATE_TEST_SUITE_P(Links, PF60, ::testing::Values(Link::TCP, Link::PTY), link_name);
