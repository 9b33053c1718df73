// The SN-80 class end to end against the simulated instrument over TCP and a
// pseudo-terminal: everything above the transport runs as with a USB one.
#include <gtest/gtest.h>

#include <wx/init.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/device16.h"
#include "assert_recorder.h"
#include "instrument_fixture.h"
#include "analysis/QP_subr.h"
#include "analysis/stab.h"
#include "log/log.h"
#include "protocol/m16_comm.h"

using namespace devtest;

namespace {

const char *const kMemorySerial = "20001234";

class SN80 : public InstrumentTest<TM16Device> {
protected:
    SN80() : InstrumentTest(zolsim::InstrumentFamily::SN80) {}
    void SetUp() override
    {
        conn = start_link(sim, GetParam());
        ASSERT_FALSE(conn.empty());
        sim.set_serial(kMemorySerial);
        sim.set_spectrum_pace(std::chrono::microseconds(2000));
        ASSERT_TRUE(dev.Setup(kMemorySerial));
        dev.SetConnectionOverride(conn);
        dev.Init(&sink);
    }
};

} // namespace

TEST(SN80Object, SetupBuildsTheUsbStringAndRefusesBadSerials)
{
    TM16Device d;
    EXPECT_FALSE(d.Connect(false)); // nothing set up: nothing started
    EXPECT_TRUE(d.IsDisconnected());
    EXPECT_FLOAT_EQ(d.Temperature, -9999.0f);
    EXPECT_FLOAT_EQ(d.Calib.a1, 3.0f);
    ASSERT_TRUE(d.Setup("A0012345"));
    EXPECT_EQ(d.ConnString, "USBF/A0012345/1781/0c44");
    EXPECT_EQ(d.GetSerial(), "A0012345");
    EXPECT_FALSE(d.HasMemory());
    ASSERT_TRUE(d.Setup("2B000001"));
    EXPECT_TRUE(d.HasMemory());
    for (const std::string &bad : std::vector<std::string>{"", "12/34", "has space", std::string(120, 'x')})
        EXPECT_FALSE(d.Setup(wxString::FromUTF8(bad.c_str()))) << bad;
    EXPECT_EQ(d.ConnString, "USBF/2B000001/1781/0c44"); // a refused serial changes nothing
    EXPECT_EQ(d.GetMaxStabStages(), 5);
    // Without a window and without an instrument nothing is asked.
    EXPECT_FALSE(d.StartMeasure(10, true));
    EXPECT_FALSE(d.StopMeasure());
}

TEST(SN80Object, GlobalObjectsExist)
{
    EXPECT_EQ(DeviceM16.ConnId, 0);
    EXPECT_TRUE(DeviceM16.ConnString.empty());
    EXPECT_EQ(DeviceM16.GetEventWindow(), nullptr);
}

TEST_P(SN80, IdentifiesAndReportsTheListedSerial)
{
    EXPECT_TRUE(dev.IsOnList()); // the simulator reports the configured serial
    connect();
    EXPECT_EQ(sink.ids.front(), ZOL_EVT_DEVICE_CONNECTED);
    EXPECT_EQ(dev.GetSerial(), kMemorySerial);
    EXPECT_TRUE(dev.HasMemory());
    EXPECT_EQ(dev.GetFWVersion(), "SN80V2.1");
    // Another instrument behind the same line is not the configured one.
    expect_list_follows_serial("A9999999");
}

// Code points beyond U+10FFFF (F4 90.., and the lead bytes F5..F7) in the
// firmware text reach the program as replacement characters.
TEST_P(SN80, FirmwareTextIsMadeValid)
{
    connect();
    const std::string raw("\xF4\x90\x80\x80V\xF5\x81\x31", 8);
    sim.set_reply(1001, std::vector<uint8_t>(raw.begin(), raw.end()));
    EXPECT_TRUE(IsCleanInstrumentText(dev.GetFWVersion(), raw));
}

TEST_P(SN80, ReadsAndWritesTheParameterBlockByteForByte)
{
    connect();
    ASSERT_TRUE(dev.ReadParams());
    auto want = sim.params();
    ASSERT_EQ(want.size(), sizeof(M16_params));
    EXPECT_EQ(0, memcmp(&dev.Params, want.data(), want.size()));
    EXPECT_EQ(dev.GetNumChannels(), 1024);
    EXPECT_EQ(dev.GetLUTChsum(), 0xBEEF);
    EXPECT_FLOAT_EQ(dev.GetFWHMCs137(), 7.5f);
    EXPECT_FLOAT_EQ(dev.GetPeakPosCs137(), 220.66f);
    EXPECT_TRUE(dev.IsLinear());

    dev.Params.pot_hv = 650;
    dev.Params.flags = 2;
    ASSERT_TRUE(dev.WriteParams());
    std::vector<uint8_t> block(128);
    memcpy(block.data(), &dev.Params, 128);
    EXPECT_EQ(last_payload(1021), block);
    auto second = last_payload(1022);
    ASSERT_EQ(second.size(), 128u);
    EXPECT_TRUE(std::equal(block.begin() + 64, block.end(), second.begin()));
    EXPECT_TRUE(std::all_of(second.begin() + 64, second.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(sim.params(), block);
    ASSERT_TRUE(dev.ReadParams());
    EXPECT_FALSE(dev.IsLinear());

    // The set requests carry the low 16 bits of the members.
    dev.PotHV = 0x11234;
    dev.GainADC = 0x0FED;
    dev.OffsetADC = 0x0801;
    ASSERT_TRUE(dev.WriteHighVoltage());
    ASSERT_TRUE(dev.WriteGainADC());
    ASSERT_TRUE(dev.WriteOffsetADC());
    EXPECT_EQ(last_payload(1011), (std::vector<uint8_t>{0x34, 0x12}));
    EXPECT_EQ(last_payload(1006), (std::vector<uint8_t>{0xED, 0x0F}));
    EXPECT_EQ(last_payload(1004), (std::vector<uint8_t>{0x01, 0x08}));
}

TEST_P(SN80, MeasurePrepareReadsEverythingInOrder)
{
    connect();
    sim.set_reply(1017, {0xE8, 0x03}); // 100.0 degrees
    sim.clear_requests();
    ASSERT_TRUE(dev.MeasurePrepare(false));
    EXPECT_EQ(dev.PotHV, 700);
    EXPECT_FLOAT_EQ(dev.HVVolts, M16_hv_code_to_volts(700));
    EXPECT_EQ(dev.GainADC, 4096);
    EXPECT_FLOAT_EQ(dev.GainValue, 1.0f);
    EXPECT_EQ(dev.OffsetADC, 2048);
    EXPECT_FLOAT_EQ(dev.OffsetValue, 0.0f);
    EXPECT_EQ(dev.GainCalib, 4096);
    EXPECT_EQ(dev.OffsetCalib, 2048);
    EXPECT_FLOAT_EQ(dev.Temperature, 100.0f);
    std::vector<uint16_t> order;
    for (auto &r : sim.requests())
        order.push_back(r.command);
    EXPECT_EQ(order, (std::vector<uint16_t>{1012, 1010, 1005, 1003, 1017}));

    // With the refresh the calibrations are read from the instrument and
    // written back in the block.
    sim.set_reply(1055, {0x10, 0x08});
    sim.set_reply(1056, {0x20, 0x10});
    sim.clear_requests();
    ASSERT_TRUE(dev.MeasurePrepare(true));
    EXPECT_EQ(dev.OffsetCalib, 0x0810);
    EXPECT_EQ(dev.GainCalib, 0x1020);
    auto block = last_payload(1021);
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(get16(block, 104), 0x0810);
    EXPECT_EQ(get16(block, 106), 0x1020);
}

TEST_P(SN80, TemperatureIsCachedAndReReadWhileImplausible)
{
    connect();
    sim.clear_requests();
    EXPECT_FLOAT_EQ(dev.GetTemperature(false), 23.5f); // -9999: not read yet
    EXPECT_FLOAT_EQ(dev.GetTemperature(false), 23.5f);
    EXPECT_EQ(sim.requests_of(1017).size(), 1u);
    EXPECT_FLOAT_EQ(dev.GetTemperature(true), 23.5f);
    EXPECT_EQ(sim.requests_of(1017).size(), 2u);
    sim.set_reply(1017, {0xDC, 0x05}); // 150.0: re-read, ten times in all
    sim.clear_requests();
    EXPECT_FLOAT_EQ(dev.GetTemperature(true), 150.0f);
    EXPECT_EQ(sim.requests_of(1017).size(), 10u);
}

// An error reply, an error status and no reply at all are failures: the
// operation says false and the member keeps its value.
struct FaultCase {
    const char *name;
    std::function<void(zolsim::InstrumentSim &)> arm;
};

TEST_P(SN80, ErrorRepliesAndTimeOutsAreFailures)
{
    connect();
    std::vector<FaultCase> cases = {
        {"status 1", [](zolsim::InstrumentSim &s) { s.error_status_next(1); }},
        {"error reply", [](zolsim::InstrumentSim &s) { s.error_reply_next(); }},
        {"no reply (255)", [](zolsim::InstrumentSim &s) { s.ignore_next(1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dev.PotHV = 4321;
        c.arm(sim);
        EXPECT_FALSE(dev.ReadHighVoltage());
        EXPECT_EQ(dev.PotHV, 4321);
        c.arm(sim);
        EXPECT_FALSE(dev.WriteHighVoltage());
        c.arm(sim);
        EXPECT_FALSE(dev.StopMeasure());
        c.arm(sim);
        EXPECT_FALSE(dev.ReadParams());
        EXPECT_EQ(dev.GetNumChannels(), 0); // the record is left cleared
        c.arm(sim);
        EXPECT_FALSE(dev.MeasurePrepare(false));
        ASSERT_TRUE(dev.ReadParams());
    }
}

TEST_P(SN80, MeasurementAccumulatesWhatTheInstrumentSent)
{
    connect();
    const int preset = 12;
    sim.clear_requests();
    ASSERT_TRUE(dev.StartMeasure(preset, true));
    auto reqs = sim.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].command, 1026); // stop first
    EXPECT_EQ(reqs[1].command, 1019);
    EXPECT_EQ(reqs[1].payload, (std::vector<uint8_t>{preset, 0}));

    ASSERT_TRUE(sink.wait([&] { return !sink.spectra.empty() && sink.spectra.back().SpectLast.state == 1; }));
    ASSERT_EQ(sink.spectrum_events(), preset);
    const TSpectrum &sum = sink.spectra.back().SpectSum;
    const TSpectrum &last = sink.spectra.back().SpectLast;
    auto want = sim.spectrum_sum();
    for (int i = 0; i < 1023; i++)
        ASSERT_EQ(sum.counts[i], want[(size_t)i]) << "channel " << i;
    EXPECT_EQ(sum.counts[1023], 0u);
    EXPECT_EQ((uint64_t)sum.total_counts, sim.total_counts_sent());
    EXPECT_EQ(sum.live_time, (int64_t)preset * 990000);
    EXPECT_EQ(sum.real_time, (int64_t)preset * 1000000);
    EXPECT_EQ(sum.state, 1);
    EXPECT_EQ(sum.elapsed, preset);
    EXPECT_EQ(sum.num_channels, 1024);
    EXPECT_EQ(last.live_time, 990);
    EXPECT_EQ(last.real_time, 1000);
    for (size_t k = 0; k + 1 < sink.spectra.size(); k++)
        EXPECT_EQ(sink.spectra[k].SpectLast.state, 0);

    // A new measurement starts from an empty record.
    ASSERT_TRUE(dev.StartMeasure(2, true));
    size_t before = sink.spectra.size();
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events(before) >= 2; }));
    EXPECT_EQ(sink.spectra.back().SpectSum.live_time, 2 * 990000);
}

TEST_P(SN80, ChannelCountOfPacketsIsBoundedByTheRecord)
{
    connect();
    sim.set_spectrum_pace(std::chrono::hours(1)); // only the packets below
    ASSERT_TRUE(dev.StartMeasure(1000, true));
    // A packet that claims 4000 channels but carries 1024 and one that
    // claims a negative count.
    std::vector<uint8_t> pl(22 + 2 * 1024, 0);
    put16(pl, 12, 4000);
    for (int i = 0; i < 1024; i++)
        put16(pl, 22 + 2 * size_t(i), 1);
    sim.inject(zolsim::sim_build_frame(2020, 0, 0, pl));
    put16(pl, 12, 0x8000);
    sim.inject(zolsim::sim_build_frame(2020, 0, 0, pl));
    size_t before = sink.spectra.size();
    // The first goes out at once; the second waits alone, so nothing merges.
    ASSERT_TRUE(sink.wait([&] { return sink.spectra.size() >= before + 2; }));
    const TSpectrum &a = sink.spectra[before].SpectSum;
    EXPECT_EQ(a.num_channels, 1024);
    EXPECT_EQ(a.counts[1022], 1u);
    EXPECT_EQ(a.counts[1023], 0u);
    EXPECT_EQ(sink.spectra.back().SpectSum.num_channels, 0);

    // A parameter block that names more channels than the record holds.
    auto p = sim.params();
    put16(p, 92, 4096);
    sim.set_params(p);
    ASSERT_TRUE(dev.ReadParams());
    EXPECT_EQ(dev.GetNumChannels(), 1024);
}

TEST_P(SN80, ReadsAndClearsTheAssayLog)
{
    std::vector<std::vector<uint8_t>> entries;
    for (int e = 0; e < 3; e++) {
        std::vector<uint8_t> v(M18_ENTRY_SIZE);
        for (size_t i = 0; i < v.size(); i++)
            v[i] = uint8_t(i * 13 + e * 7);
        entries.push_back(v);
    }
    sim.set_assay_log(entries, 0xA5A50F0Fu);
    connect();
    ASSERT_EQ(dev.GetNumEntries(), 3);
    EXPECT_EQ(dev.LogKey, 0xA5A50F0Fu);
    for (int e = 0; e < 3; e++) {
        M18_assay_log_entry entry;
        memset(&entry, 0, sizeof entry);
        ASSERT_TRUE(dev.GetEntry(e, &entry));
        EXPECT_EQ(0, memcmp(&entry, entries[(size_t)e].data(), M18_ENTRY_SIZE)) << "entry " << e;
        // Index, then 0, then the key of the count reply.
        auto pl = last_payload(8012);
        ASSERT_EQ(pl.size(), 12u);
        EXPECT_EQ(get32(pl, 0), (uint32_t)e);
        EXPECT_EQ(get32(pl, 4), 0u);
        EXPECT_EQ(get32(pl, 8), 0xA5A50F0Fu);
    }
    M18_assay_log_entry entry;
    EXPECT_FALSE(dev.GetEntry(3, &entry)); // the instrument refuses it
    ASSERT_TRUE(dev.ClearLog(1));
    EXPECT_EQ(last_payload(8013), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(sim.assay_log_size(), 0u);
    EXPECT_EQ(dev.GetNumEntries(), 0);

    // A failed count request reports no entries.
    sim.set_assay_log(entries, 1);
    sim.error_status_next(1);
    EXPECT_EQ(dev.GetNumEntries(), 0);
    sim.error_reply_next();
    EXPECT_FALSE(dev.ClearLog(1));
    EXPECT_EQ(sim.assay_log_size(), 3u);
}

TEST_P(SN80, WithoutMemoryTheLogIsNotAsked)
{
    ASSERT_TRUE(dev.Setup("A0012345"));
    sim.set_serial("A0012345");
    sim.set_assay_log({std::vector<uint8_t>(M18_ENTRY_SIZE, 1)}, 7);
    connect();
    EXPECT_FALSE(dev.HasMemory());
    EXPECT_EQ(dev.GetNumEntries(), 0);
    M18_assay_log_entry entry;
    EXPECT_FALSE(dev.GetEntry(0, &entry));
    EXPECT_TRUE(sim.requests_of(8011).empty());
    EXPECT_TRUE(sim.requests_of(8012).empty());
}

TEST_P(SN80, DroppedConnectionMidMeasurement)
{
    if (GetParam() == Link::PTY)
        GTEST_SKIP() << "a pseudo-terminal line stays up; the drop is a TCP close";
    connect();
    ASSERT_TRUE(dev.StartMeasure(1000, true));
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events() >= 5; }));
    sim.drop_connection();
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_DISCONNECTED));
    ASSERT_TRUE(sink.wait([&] { return dev.IsDisconnected(); }));
    EXPECT_FALSE(dev.StopMeasure());
    EXPECT_FALSE(dev.ReadParams());
    // The next connect works and measures again. The instrument went on
    // with the old measurement while the line was down, and its packets
    // (up to the one that ends it) keep coming until it is stopped: those
    // are all posted once the stop is answered.
    connect();
    ASSERT_TRUE(dev.StopMeasure());
    process_pending();
    const size_t first = sink.spectra.size();
    ASSERT_TRUE(dev.StartMeasure(3, true));
    ASSERT_TRUE(sink.wait([&] { return sink.spectra.size() > first && sink.spectra.back().SpectLast.state == 1; }));
    EXPECT_EQ(sink.spectra.back().SpectSum.live_time, 3 * 990000);
    EXPECT_EQ(sink.spectrum_events(first), 3);
}

TEST_P(SN80, ConnectionErrorIsReported)
{
    dev.SetConnectionOverride("NETW/127.0.0.1/1/300");
    dev.Connect(false);
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_CONNECTION_ERROR));
    EXPECT_TRUE(sink.wait([&] { return dev.IsDisconnected(); }));
    EXPECT_EQ(sink.count(ZOL_EVT_DEVICE_CONNECTED), 0);
}

// ---- gain setup -------------------------------------------------------

namespace {

// Feeds a spectrum through the instrument line into the accumulated record
// of a measurement that the simulator itself sends nothing for.
void feed(zolsim::InstrumentSim &sim, Sink &sink, TM16Device &dev, const std::vector<uint32_t> &spectrum)
{
    sim.set_spectrum_pace(std::chrono::hours(1));
    ASSERT_TRUE(dev.StartMeasure(600, true));
    auto frames = sn80_packets(spectrum);
    size_t before = sink.spectra.size();
    for (auto &f : frames)
        sim.inject(f);
    ASSERT_TRUE(sink.wait([&] { return sink.spectrum_events(before) >= (int)frames.size(); }));
}

int expected_pot_hv(int pot, double kf)
{
    double prod = (float)((pot * 0.9565 + 12.6) * std::pow(kf, 0.1276));
    return (int)std::trunc((prod - 12.6) / 0.9565);
}

} // namespace

struct GainCase {
    const char *name;
    const char *file;
    int type;
    double gain; // how far off the instrument's gain is
    bool hv_changes;
};

TEST_P(SN80, GainSetupCorrectsTheGainOrTheHighVoltage)
{
    std::vector<GainCase> cases = {
        {"Cs-137 gain 1.02", "Cs137_Unshielded.txt", 1, 1.02, false},
        {"Cs-137 gain 0.985", "Cs137_Unshielded.txt", 1, 0.985, false},
        {"Cs-137 gain 1.10", "Cs137_Unshielded.txt", 1, 1.10, true},
        {"Co-60 gain 1.02", "Co60_Unshielded.txt", 2, 1.02, false},
        {"Co-60 gain 0.90", "Co60_Unshielded.txt", 2, 0.90, true},
    };
    connect();
    auto original = sim.params();
    bool again = false;
    auto run = [&](const char *file, int type, double gain) {
        sim.set_params(original);
        sim.set_reply(1010, {0xBC, 0x02}); // 700
        sim.set_reply(1005, {0x00, 0x10, 0, 0});
        ASSERT_TRUE(dev.MeasurePrepare(false));
        ASSERT_EQ(dev.PotHV, 700);
        ASSERT_EQ(dev.GainADC, 4096); // gain 1.0 against the calibration 4096
        feed(sim, sink, dev, reference_at_gain(file, gain));
        sim.clear_requests();
        again = !again;
        ASSERT_TRUE(dev.GainSetup(type, 0, &again));
    };
    // The reference spectra put their lines a little off the nominal
    // channels (channel edges, detector); the correction they need at gain
    // 1.0 is the base that a gain error multiplies.
    std::map<std::string, double> base;
    for (const char *file : {"Cs137_Unshielded.txt", "Co60_Unshielded.txt"}) {
        run(file, std::string(file).rfind("Cs", 0) == 0 ? 1 : 2, 1.0);
        ASSERT_FALSE(again);
        base[file] = (dev.GainADC - 4096) / 131071.0 + 1.0;
        EXPECT_NEAR(base[file], 1.0, 0.01) << file;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run(c.file, c.type, c.gain);
        EXPECT_EQ(again, c.hv_changes);
        // The new setting goes out as high voltage, gain, offset.
        std::vector<uint16_t> order;
        for (auto &r : sim.requests())
            order.push_back(r.command);
        std::vector<uint16_t> want_order = {1011, 1006, 1004};
        if (!c.hv_changes)
            want_order.insert(want_order.end(), {1021, 1022});
        EXPECT_EQ(order, want_order);
        EXPECT_EQ(get16(last_payload(1011), 0), (uint16_t)dev.PotHV);
        EXPECT_EQ(get16(last_payload(1006), 0), (uint16_t)dev.GainADC);
        EXPECT_EQ(get16(last_payload(1004), 0), 2048); // gain only: offset kept
        double kf = base[c.file] / c.gain;
        if (c.hv_changes) {
            EXPECT_NEAR(dev.PotHV, expected_pot_hv(700, kf), 1);
            EXPECT_EQ(dev.GainADC, 4096);
        } else {
            EXPECT_EQ(dev.PotHV, 700);
            // Gain code = calibration + (new gain - 1) x 131071, to within
            // how exactly the peak position is found (0.1 %).
            EXPECT_NEAR(dev.GainADC, 4096 + (kf - 1.0) * 131071, 0.001 * 131071);
            auto block = last_payload(1021);
            ASSERT_EQ(block.size(), 128u);
            EXPECT_EQ(get16(block, 90), (uint16_t)dev.GainADC);
            EXPECT_EQ(get16(block, 86), 700);
            if (c.type == 1) {
                // The line's resolution is stored (per cent x 100).
                EXPECT_NEAR(get16(block, 96) / 100.0, 7.0, 2.0);
            }
        }
    }
}

TEST_P(SN80, GainSetupWithoutTheLineFailsAndWritesNothing)
{
    connect();
    ASSERT_TRUE(dev.MeasurePrepare(false));
    feed(sim, sink, dev, std::vector<uint32_t>(1024, 3)); // no line at all
    sim.clear_requests();
    bool again = true;
    EXPECT_FALSE(dev.GainSetup(1, 0, &again));
    EXPECT_FALSE(again);
    EXPECT_FALSE(dev.GainSetup(2, 0, &again));
    EXPECT_FALSE(dev.GainSetup(7, 0, &again)); // no such type
    EXPECT_TRUE(sim.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, SN80, ::testing::Values(Link::TCP, Link::PTY), link_name);

// With the 32 keV X-ray line the step solves for gain and offset together:
// afterwards both lines, as the instrument found them, fall on their nominal
// channels.
TEST_P(SN80, GainSetupWithTheXrayLineAlsoCorrectsTheOffset)
{
    connect();
    ASSERT_TRUE(dev.MeasurePrepare(false));
    feed(sim, sink, dev, reference_at_gain("Cs137_Unshielded.txt", 1.02));
    sim.clear_requests();
    bool again = true;
    ASSERT_TRUE(dev.GainSetup(0, 0, &again));
    EXPECT_FALSE(again);
    std::vector<uint16_t> order;
    for (auto &r : sim.requests())
        order.push_back(r.command);
    EXPECT_EQ(order, (std::vector<uint16_t>{1011, 1006, 1004, 1021, 1022}));
    EXPECT_EQ(get16(last_payload(1006), 0), (uint16_t)dev.GainADC);
    EXPECT_EQ(get16(last_payload(1004), 0), (uint16_t)dev.OffsetADC);
    EXPECT_NE(dev.OffsetADC, 2048);

    // Where the lines are in the accumulated spectrum.
    TSpectrum sum;
    dev.GetSpectra(nullptr, &sum);
    std::vector<int32_t> spec(sum.counts, sum.counts + 1024);
    peak_rec_t peaks[25] = {};
    calib_coef_t calib = {0.0f, 3.0f, 0.0f};
    int n = QP_search_peaks(spec.data(), 1024, 1024, 220.66f, 7.5f, peaks, 25, &calib, 0, 0);
    ASSERT_GT(n, 0);
    float n1, f1, n2, f2, r;
    int bits;
    ASSERT_EQ(find_cesium(peaks, n, 1024, &n1, &f1, &n2, &f2, &r, &bits, 10000.0f, 5000.0f, 1), 0);
    const double h = 2430.0 / 1024.0;
    double g = M16_gain_code_to_value(4096, dev.GainADC);
    double m = M16_offset_code_to_value(2048, (unsigned)dev.OffsetADC);
    EXPECT_NEAR((f1 * h + m) * g / h, n1, 0.05);
    EXPECT_NEAR((f2 * h + m) * g / h, n2, 0.05);
}

TEST_P(SN80, FailuresAreLoggedInTheDeviceCategory)
{
    // One file per process: ctest runs the cases side by side.
    std::string path = ::testing::TempDir() + "sn80_device_" + std::to_string(::getpid()) + ".log";
    std::remove(path.c_str());
    ASSERT_EQ(log_addlevel("DEVICE", 1, 0, 0, 0, path.c_str()), 0);
    connect();
    sim.error_status_next(1);
    EXPECT_FALSE(dev.ReadHighVoltage());
    sim.error_reply_next();
    EXPECT_FALSE(dev.WriteParams());
    ASSERT_TRUE(dev.MeasurePrepare(false));
    log_reset_for_tests();
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Device error:High voltage read error!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Device error:Device params setting error!\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Device:Reading all params.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Gain setup: curPotHV=700, curGainADC=4096, curOffsetADC=2048\n"), std::string::npos) << text;
    std::remove(path.c_str());
}
