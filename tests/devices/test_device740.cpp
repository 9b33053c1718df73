// The VK-740 class end to end against the simulated instrument on a
// pseudo-terminal: identity from the parameter record, measurements whose
// accumulated spectrum equals what the instrument sent, a line that falls
// silent, and the one-stage gain setup on reference spectra.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>

#include <math.h>
#include <string.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "devices/device740.h"
#include "devices/spectrum_accum.h"
#include "assert_recorder.h"
#include "instrument_fixture.h"
#include "sim/sim_vk740.h"
#include "testkit/spectra.h"

namespace {

using devtest::IsCleanInstrumentText;
using devtest::process_pending;
using devtest::Sink;

// Processes posted events until pred holds or the wait is given up.
template <class Pred>
bool pump_until(Pred pred, int ms = 8000)
{
    // The deadline is fixed once; the loop drains posted events every 2 ms until pred holds.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        process_pending();
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A last drain and check after the deadline, so a result that arrived during the final sleep
    // still counts.
    process_pending();
    return pred();
}

// memcpy stores the float's bytes into the byte array without an unaligned float store.
void put_f32(unsigned char *p, float f)
{
    memcpy(p, &f, 4); // little-endian host
}

TEST(Vk740Device, BeforeAnyParameterRead)
{
    TVK740Device dev;
    EXPECT_TRUE(dev.ConnString.empty());
    // Flow control is on by default; the live fixture turns it off before Setup.
    EXPECT_EQ(dev.FlowControl, 1);
    Sink sink;
    dev.Init(&sink);
    EXPECT_EQ(dev.Calib.a0, 0.0f);
    // The default slope is 6.0 here, where the base class default is 3.0.
    EXPECT_EQ(dev.Calib.a1, 6.0f);
    EXPECT_EQ(dev.Calib.a2, 0.0f);
    EXPECT_EQ(dev.Calib.calc, 1);
    EXPECT_EQ(dev.GetLUTChsum(), 0);
    EXPECT_TRUE(dev.GetSerial().empty());
    EXPECT_TRUE(dev.GetFWVersion().empty());
    // 65535 is returned as the temperature while no parameters have been read.
    EXPECT_EQ(dev.GetTemperature(true), 65535.0f);
    EXPECT_EQ(dev.GetMaxStabStages(), 1);
    EXPECT_FALSE(dev.HasMemory());
    EXPECT_TRUE(dev.IsOnList());
    EXPECT_TRUE(dev.IsLinear());
    EXPECT_EQ(dev.GetFlags(), 0);
    EXPECT_EQ(dev.GetNumEntries(), 0);
    // WriteParams succeeds with nothing connected, while ReadParams below fails.
    EXPECT_TRUE(dev.WriteParams());
    EXPECT_FALSE(dev.IsConnected());
    EXPECT_TRUE(dev.IsDisconnected());
    EXPECT_FALSE(dev.Connect(false)) << "no port set up";
    EXPECT_FALSE(dev.ReadParams());
    // With the port closed: the sum is cleared all the same, the start fails.
    dev.SpectSum.counts[10] = 99;
    dev.SpectSum.live_time = 5;
    EXPECT_FALSE(dev.StartMeasure(60, true));
    EXPECT_EQ(dev.SpectSum.counts[10], 0u);
    EXPECT_EQ(dev.SpectSum.live_time, 0);
    dev.Shut();
    process_pending();
    // Nothing was posted, not even for the failed Connect or the failed start.
    EXPECT_TRUE(sink.ids.empty());
}

TEST(Vk740Device, GlobalObjectIsAVk740)
{
    TZolDevice *d = &DeviceVK740;
    EXPECT_NE(dynamic_cast<TVK740Device *>(d), nullptr);
    EXPECT_TRUE(d->IsOnList());
    EXPECT_EQ(d->GetTemperature(false), 65535.0f);
}

TEST(Vk740Device, LutChecksumIsNonZeroExactlyWithCalibration)
{
    TVK740Device dev;
    EXPECT_EQ(dev.GetLUTChsum(), 0);
    // A nonzero calibration slope alone makes the checksum nonzero.
    put_f32(dev.Params + VKL_PARAM_CALIB_C1, 6.0f);
    EXPECT_NE(dev.GetLUTChsum(), 0);
    // Clears twelve bytes from C0, which this test relies on covering all three calibration
    // floats.
    memset(dev.Params + VKL_PARAM_CALIB_C0, 0, 12);
    dev.Params[VKL_PARAM_CALIB_C2 + 3] = 0x80; // -0.0: the high word is the sign
    // (int)(int16_t)0x8000 is -32768, so the checksum comes back as a signed 16-bit value.
    EXPECT_EQ(dev.GetLUTChsum(), (int)(int16_t)0x8000);
}

// Times go in as milliseconds and must come out as microseconds. LongRecord's 3,000,000 ms becomes
// 3,000,000,000 µs, beyond int32, so the conversion must be done in 64 bits.
struct AddCase {
    const char *name;
    int channels;
    int32_t live_ms;
    int64_t live_us;
};

TEST(Vk740Accumulate, TimesAndLastChannel)
{
    const AddCase cases[] = {
        {"Full", 512, 1000, 1000000}, {"LongRecord", 512, 3000000, 3000000000LL}, {"Few", 10, 7, 7000}};
    for (const AddCase &c : cases) {
        TSpectrum last{}, sum{};
        VKL_spect_t rec{};
        rec.channels = c.channels;
        rec.live_time = c.live_ms;
        // Real time of 2000 ms must appear as 2,000,000 µs in the last record.
        rec.real_time = 2000;
        rec.total_counts = 42;
        rec.counter = 3;
        rec.state = 1;
        for (int i = 0; i < VKL_SPECT_CHANNELS; i++)
            rec.counts[i] = 5;
        vk740_add_spectrum(&last, &sum, &rec);
        EXPECT_EQ(last.live_time, c.live_us) << c.name;
        EXPECT_EQ(sum.live_time, c.live_us) << c.name;
        EXPECT_EQ(last.real_time, 2000000) << c.name;
        EXPECT_EQ(sum.num_channels, c.channels);
        EXPECT_EQ(sum.elapsed, 3);
        EXPECT_EQ(sum.state, 1);
        EXPECT_EQ(sum.total_counts, 42);
        // The record's last channel is cleared, the one before keeps its 5, and nothing is written
        // past the count. With 10 channels that means counts[9] is 0, counts[8] is 5 and
        // counts[10] is 0.
        EXPECT_EQ(sum.counts[c.channels - 1], 0u) << c.name;
        EXPECT_EQ(sum.counts[c.channels - 2], 5u) << c.name;
        EXPECT_EQ(sum.counts[c.channels], 0u) << c.name;
    }
}

TEST(Vk740Accumulate, BadChannelCountsStayInsideTheRecords)
{
    const int counts[] = {0, -3, 600, 5000};
    for (int n : counts) {
        TSpectrum last{}, sum{};
        // The last record is filled with 0xEE bytes, so any write past the clamped range would
        // show.
        memset(&last, 0xEE, sizeof last);
        memset(&sum, 0, sizeof sum);
        VKL_spect_t rec{};
        rec.channels = n;
        for (int i = 0; i < VKL_SPECT_CHANNELS; i++)
            rec.counts[i] = 1;
        vk740_add_spectrum(&last, &sum, &rec);
        // The count is clamped to 0..512: -3 gives 0, and 600 and 5000 give 512.
        int expect = n < 0 ? 0 : n > 512 ? 512 : n;
        EXPECT_EQ(sum.num_channels, expect) << n;
        for (int i = 512; i < 1024; i++)
            ASSERT_EQ(sum.counts[i], 0u) << n;
        // The top of the 1024-channel last record keeps its fill, so the adder never touches it.
        EXPECT_EQ(last.counts[1023], 0xEEEEEEEEu) << n;
    }
}

TEST(Vk740Accumulate, CountsSaturateInsteadOfWrapping)
{
    TSpectrum last{}, sum{};
    // UINT32_MAX - 10 plus 40000 would wrap around; the adder stops at UINT32_MAX instead.
    sum.counts[5] = UINT32_MAX - 10;
    sum.total_counts = INT32_MAX - 1;
    VKL_spect_t rec{};
    rec.channels = 512;
    rec.counts[5] = 40000;
    rec.counts[6] = 65535;
    rec.total_counts = 1000;
    vk740_add_spectrum(&last, &sum, &rec);
    EXPECT_EQ(sum.counts[5], UINT32_MAX);
    EXPECT_EQ(sum.counts[6], 65535u);
    // INT32_MAX - 1 plus 1000 also stops at INT32_MAX.
    EXPECT_EQ(sum.total_counts, INT32_MAX);
}

// A connected VK-740 object on the simulator.
class Vk740Live : public ::testing::Test {
protected:
    // Init comes first so the connect events reach the sink. Flow control is off before the port
    // is set up. Connect completes asynchronously, so the fixture waits for the connected event
    // before reading parameters.
    void SetUp() override
    {
        dev = std::make_unique<TVK740Device>();
        dev->Init(&sink);
        dev->FlowControl = 0;
        ASSERT_TRUE(dev->Setup(wxString::FromUTF8(sim.start().c_str())));
        dev->Connect(false);
        ASSERT_TRUE(pump_until([&] { return sink.count(ZOL_EVT_DEVICE_CONNECTED) > 0; }));
        ASSERT_TRUE(dev->IsConnected());
        ASSERT_TRUE(dev->ReadParams());
    }
    // Disconnects before stopping the simulator, then shuts the object down and drains whatever
    // was posted.
    void TearDown() override
    {
        if (dev) {
            dev->Disconnect();
            sim.stop();
            dev->Shut();
        }
        process_pending();
    }

    zolsim::VK740Sim sim;
    Sink sink;
    std::unique_ptr<TVK740Device> dev;
};

TEST_F(Vk740Live, IdentityTextsAreMadeValid)
{
    auto record = zolsim::vk_default_params();
    const std::string fw("\xF4\x90\x80\x80", 4), serial("1\xF6\x80\x30", 4);
    // Firmware text goes at offset 0 and the serial at offset 5 of the record.
    memcpy(&record[0], fw.data(), 4);
    memcpy(&record[5], serial.data(), 4);
    // The checksum is recomputed over the edited record, so ReadParams accepts it.
    zolsim::vk_set_chsum(record);
    sim.set_params(record);
    ASSERT_TRUE(dev->ReadParams());
    EXPECT_TRUE(IsCleanInstrumentText(dev->GetFWVersion(), fw));
    EXPECT_TRUE(IsCleanInstrumentText(dev->GetSerial(), serial));
}

TEST_F(Vk740Live, IdentityFromTheParameterRecord)
{
    EXPECT_EQ(dev->GetSerial(), "1710");
    EXPECT_EQ(dev->GetFWVersion(), "4V3L");
    EXPECT_EQ(dev->GetNumChannels(), 512);
    EXPECT_FLOAT_EQ(dev->GetFWHMCs137(), 7.0f);
    EXPECT_FLOAT_EQ(dev->GetPeakPosCs137(), 110.0f);
    EXPECT_FLOAT_EQ(dev->Calib.a0, 1.023f);
    EXPECT_FLOAT_EQ(dev->Calib.a1, 0.1664f);
    EXPECT_FLOAT_EQ(dev->Calib.a2, -3.374e-06f);
    EXPECT_EQ(dev->Calib.calc, 1);
    EXPECT_FLOAT_EQ(dev->GainValue, 255.0f);
    EXPECT_NE(dev->GetLUTChsum(), 0);
    // 110.33 is half of the 220.66 type 1 target at 1024 channels, since this instrument has 512
    // channels.
    EXPECT_FLOAT_EQ(dev->GetGainSetupCh1(1), 110.33f);
    EXPECT_TRUE(dev->MeasurePrepare(false));
}

TEST_F(Vk740Live, MeasurementSumEqualsWhatTheInstrumentSent)
{
    const int n = 8;
    sim.set_pace(std::chrono::milliseconds(5));
    sim.set_frame_limit(n);
    // The simulator splits its frames on the line, so the device has to join partial reads.
    sim.split_frames(2);
    ASSERT_TRUE(dev->StartMeasure(n, true));
    ASSERT_TRUE(pump_until([&] { return sink.spectrum_events() >= n; }));
    ASSERT_EQ(sim.frames_sent(), n);
    std::vector<uint64_t> want = sim.spectrum_sum();
    TSpectrum last, sum;
    dev->GetSpectra(&last, &sum);
    EXPECT_EQ(sum.num_channels, 512);
    // The first and last channels of the sum stay zero.
    EXPECT_EQ(sum.counts[0], 0u);
    EXPECT_EQ(sum.counts[511], 0u);
    uint64_t total = 0;
    for (int i = 1; i < 511; i++) {
        ASSERT_EQ(sum.counts[i], want[(size_t)i]) << "channel " << i;
        total += want[(size_t)i];
    }
    EXPECT_EQ(sum.counts[200], 40000u * n) << "counts above 32767 add up unsigned";
    EXPECT_EQ(sum.live_time, (int64_t)n * 1000 * 1000);
    // Each frame's 1020 ms of real time adds up to 8,160,000 µs over 8 frames.
    EXPECT_EQ(sum.real_time, (int64_t)n * 1020 * 1000);
    EXPECT_EQ(last.live_time, 1000 * 1000) << "microseconds in the last record too";
    // The total counts include channel 511's counts as sent, even though that channel is cleared
    // in the sum.
    total += want[511];
    EXPECT_EQ((uint64_t)sum.total_counts, total);
    EXPECT_EQ(sum.state, 1);
    // elapsed takes the last frame's counter: 7 for 8 frames.
    EXPECT_EQ(sum.elapsed, n - 1);
    // The events carry copies: the last one holds the final sum.
    const MsgSpectrumEvent &e = sink.spectra.back();
    EXPECT_EQ(memcmp(&e.SpectSum, &sum, sizeof sum), 0);
    EXPECT_EQ(e.SpectLast.state, 1);
    EXPECT_EQ(sink.spectra.front().SpectLast.state, 0);
}

TEST_F(Vk740Live, LineFallsSilentMidMeasurement)
{
    sim.set_pace(std::chrono::milliseconds(20));
    ASSERT_TRUE(dev->StartMeasure(1000, true));
    // Goes silent only after 4 frames, so the run is well under way.
    ASSERT_TRUE(sim.wait_frames(4, std::chrono::milliseconds(5000)));
    sim.silent(true);
    int sent = sim.frames_sent();
    // Every frame sent before the silence must still produce an event.
    ASSERT_TRUE(pump_until([&] { return sink.spectrum_events() >= sent; }));
    EXPECT_FALSE(dev->StopMeasure()) << "the silent instrument does not answer the menu";
    process_pending();
    // No event follows the failed stop.
    EXPECT_EQ(sink.spectrum_events(), sent);
    std::vector<uint64_t> want = sim.spectrum_sum();
    TSpectrum sum;
    dev->GetSpectra(nullptr, &sum);
    for (int i = 1; i < 511; i++)
        ASSERT_EQ(sum.counts[i], want[(size_t)i]) << "channel " << i;
    // The run never reached its end, so the sum keeps state 0.
    EXPECT_EQ(sum.state, 0);
    // A silent line does not drop the connection.
    EXPECT_TRUE(dev->IsConnected());
}

// The reference spectrum on 512 channels (6 keV per channel), its gain
// changed by `shift`, spread over `frames` equal frames.
std::vector<uint16_t> frame_of(const char *file, double shift, int frames)
{
    testkit::RefSpectrum ref = testkit::load_reference(file);
    std::vector<double> half(512, 0.0);
    // Neighbouring channels are summed: channel i of the 512 holds reference channels 2i and 2i+1.
    for (size_t i = 0; i < 1024 && i < ref.counts.size(); i++)
        half[i / 2] += ref.counts[i];
    std::vector<double> shifted = testkit::rebin_gain(half, shift);
    std::vector<uint16_t> out(512);
    for (int i = 0; i < 512; i++) {
        // Each frame carries 1/frames of the counts, rounded and capped at 65535. For example,
        // 1,000,000 counts over 10 frames gives 100,000 per frame, which is stored as 65535.
        double v = std::round(shifted[(size_t)i] / frames);
        out[(size_t)i] = (uint16_t)(v > 65535 ? 65535 : v);
    }
    return out;
}

struct GainCase {
    const char *name;
    const char *file;
    int type;
    double shift;
    float nominal; // channel of the reference line on 512 channels
};

class Vk740Gain : public Vk740Live, public ::testing::WithParamInterface<GainCase> {};

TEST_P(Vk740Gain, OneStageSetsNewGain)
{
    const GainCase &gc = GetParam();
    const int frames = 10;
    // Ten frames of a tenth each add up to the whole reference spectrum.
    sim.set_counts(frame_of(gc.file, gc.shift, frames));
    sim.set_pace(std::chrono::milliseconds(2));
    sim.set_frame_limit(frames);
    ASSERT_TRUE(dev->StartMeasure(frames, true));
    ASSERT_TRUE(pump_until([&] { return sink.spectrum_events() >= frames; }));
    // Counts earlier writes, so exactly one new write can be checked below.
    size_t writes_before = sim.param_writes().size();
    bool again = true;
    // Stage 1 is the only stage this instrument has.
    ASSERT_TRUE(dev->GainSetup(gc.type, 1, &again));
    EXPECT_FALSE(again);
    // The line sits near nominal x shift; the gain code grows as (g + 244) x nominal / found.
    double expect = (255 + 244) / gc.shift - 244;
    std::vector<int> gains = sim.gains();
    ASSERT_FALSE(gains.empty());
    int g = gains.back();
    EXPECT_NEAR(g, expect, 6.0);
    std::vector<std::vector<uint8_t>> writes = sim.param_writes();
    ASSERT_EQ(writes.size(), writes_before + 1);
    const std::vector<uint8_t> &w = writes.back();
    // The gain is stored little-endian in 16 bits at VKL_PARAM_GAIN.
    EXPECT_EQ(w[VKL_PARAM_GAIN] | (w[VKL_PARAM_GAIN + 1] << 8), g);
    // The checksum is the XOR of the first 151 words (302 bytes), stored little-endian at bytes
    // 302 and 303.
    EXPECT_EQ(zolsim::vk_xor_words(w.data(), 151), (uint16_t)(w[302] | (w[303] << 8)))
        << "the record goes out with a matching checksum";
    EXPECT_EQ(sim.params(), w) << "the instrument accepted it";
    // The object's own copy of the record holds the new gain as well.
    EXPECT_EQ(dev->Params[VKL_PARAM_GAIN] | (dev->Params[VKL_PARAM_GAIN + 1] << 8), g);
}

INSTANTIATE_TEST_SUITE_P(Reference, Vk740Gain,
                         ::testing::Values(GainCase{"Cs137Low", "Cs137_Unshielded.txt", 1, 0.9, 110.33f},
                                           GainCase{"Cs137High", "Cs137_Unshielded.txt", 1, 1.08, 110.33f},
                                           GainCase{"Co60Low", "Co60_Unshielded.txt", 2, 0.93, 222.0f}),
                         [](const ::testing::TestParamInfo<GainCase> &i) { return std::string(i.param.name); });

TEST_F(Vk740Live, GainSetupWithoutReferenceLineFails)
{
    // A background spectrum holds no reference line.
    sim.set_counts(frame_of("background.txt", 1.0, 50));
    sim.set_pace(std::chrono::milliseconds(2));
    sim.set_frame_limit(3);
    ASSERT_TRUE(dev->StartMeasure(3, true));
    ASSERT_TRUE(pump_until([&] { return sink.spectrum_events() >= 3; }));
    size_t gains = sim.gains().size();
    bool again = true;
    EXPECT_FALSE(dev->GainSetup(1, 1, &again));
    EXPECT_FALSE(again);
    EXPECT_EQ(sim.gains().size(), gains) << "nothing sent";
    // An unknown setup type also fails.
    EXPECT_FALSE(dev->GainSetup(7, 1, &again));
}

} // namespace
