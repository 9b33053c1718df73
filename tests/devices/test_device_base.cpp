/*
 * Exercises the base device class and the shared spectrum adders without any instrument.
 * DeviceNone refuses every request and keeps default answers. Gain-setup target channels scale
 * with the channel count a subclass reports. Spectrum events hold their own copies. The packet
 * adders for 16-bit channel packets and for PF-60 events fill the last and summed records, bound
 * the channel count and reject short or null input. ChannelsDevice overrides only GetNumChannels,
 * so the targets the base class derives can be checked for any count.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devices/spectrum_accum.h"
#include "devices/zol_device.h"

namespace {

class ChannelsDevice : public TZolDevice {
public:
    explicit ChannelsDevice(int n) : n_(n) {}
    int GetNumChannels() override { return n_; }

private:
    int n_;
};

} // namespace

TEST(DeviceNone, FailsEveryRequest)
{
    TZolDevice &d = DeviceNone;
    // The global current-device pointer starts at DeviceNone.
    EXPECT_EQ(Device, &DeviceNone);
    EXPECT_FALSE(d.Setup("1234"));
    EXPECT_FALSE(d.IsConnected());
    EXPECT_TRUE(d.IsDisconnected());
    d.CheckIsOnList();
    EXPECT_FALSE(d.IsOnList());
    EXPECT_TRUE(d.GetSerial().empty());
    EXPECT_FALSE(d.IsLinear());
    EXPECT_EQ(d.GetLUTChsum(), 0);
    EXPECT_EQ(d.GetNumChannels(), 0);
    EXPECT_EQ(d.GetFlags(), 0);
    EXPECT_EQ(d.GetMaxStabStages(), 1);
    EXPECT_EQ(d.GetFWHMCs137(), 0.0f);
    EXPECT_EQ(d.GetPeakPosCs137(), 0.0f);
    EXPECT_EQ(d.GetTemperature(true), 0.0f);
    EXPECT_TRUE(d.GetFWVersion().empty());
    EXPECT_FALSE(d.HasMemory());
    EXPECT_FALSE(d.Connect(true));
    EXPECT_FALSE(d.Disconnect());
    EXPECT_FALSE(d.ReadParams());
    EXPECT_FALSE(d.WriteParams());
    EXPECT_FALSE(d.MeasurePrepare(false));
    EXPECT_FALSE(d.StartMeasure(10, true));
    EXPECT_FALSE(d.StopMeasure());
    bool again = true;
    EXPECT_FALSE(d.GainSetup(0, 0, &again));
    EXPECT_TRUE(again); // left as the caller set it
    EXPECT_FALSE(d.GainSetupCs137(0, &again, 1));
    EXPECT_FALSE(d.GainSetupCo60(0, &again, 0));
    EXPECT_EQ(d.GetNumEntries(), 0);
    M18_assay_log_entry e;
    std::memset(&e, 0x5A, sizeof e);
    EXPECT_FALSE(d.GetEntry(0, &e));
    // A failed GetEntry leaves the caller's entry untouched.
    EXPECT_EQ(e.number, 0x5A5A5A5Au);
    EXPECT_FALSE(d.ClearLog(0));
    EXPECT_EQ(d.GetGainSetupCh1(0), 0.0f);
    EXPECT_EQ(d.ConnId, 0);
    EXPECT_EQ(d.Calib.a0, 0.0f);
    EXPECT_EQ(d.Calib.a1, 3.0f);
    EXPECT_EQ(d.Calib.a2, 0.0f);
    EXPECT_EQ(d.Calib.calc, 0);
}

TEST(DeviceNone, InitAndShutOnlyRememberTheWindow)
{
    wxEvtHandler h;
    DeviceNone.Init(&h);
    EXPECT_EQ(DeviceNone.GetEventWindow(), &h);
    DeviceNone.Shut();
    // Shut clears the remembered window.
    EXPECT_EQ(DeviceNone.GetEventWindow(), nullptr);
}

TEST(GainSetup, DispatchOfTypes)
{
    TZolDevice d;
    bool again = true;
    // Types outside 0 to 2 are rejected, and the flag is left alone.
    for (int type : {3, -1, 100})
        EXPECT_FALSE(d.GainSetup(type, 0, &again));
    EXPECT_TRUE(again);
}

TEST(GainSetup, TargetChannelsScaleWithChannelCount)
{
    struct Case {
        int channels, type;
        float ch1, ch2;
    } cases[] = {
        {1024, 0, 220.66f, 10.7f}, {1024, 1, 220.66f, 0.0f}, {1024, 2, 391.0f, 444.0f}, {1024, 3, 0.0f, 0.0f},
        {512, 0, 110.33f, 5.35f},  {512, 1, 110.33f, 0.0f},  {512, 2, 195.5f, 222.0f},  {0, 0, 0.0f, 0.0f},
    };
    for (const auto &c : cases) {
        ChannelsDevice d(c.channels);
        SCOPED_TRACE(testing::Message() << c.channels << " channels, type " << c.type);
        EXPECT_FLOAT_EQ(d.GetGainSetupCh1(c.type), c.ch1);
        EXPECT_FLOAT_EQ(d.GetGainSetupCh2(c.type), c.ch2);
    }
}

TEST(SpectrumEvent, CarriesCopiesAndClonesThem)
{
    TSpectrum last{}, sum{};
    last.elapsed = 3;
    sum.counts[5] = 77;
    MsgSpectrumEvent ev(wxEVT_MENU, ZOL_EVT_DEVICE_SPECTRUM, &last, &sum);
    // Changes after construction must not reach the event, because it copied both records when it
    // was built.
    last.elapsed = 4;
    sum.counts[5] = 78;
    EXPECT_EQ(ev.SpectLast.elapsed, 3);
    EXPECT_EQ(ev.SpectSum.counts[5], 77u);
    // Clone returns a new owned event; the unique_ptr deletes it.
    std::unique_ptr<wxEvent> c(ev.Clone());
    auto *clone = dynamic_cast<MsgSpectrumEvent *>(c.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetId(), ZOL_EVT_DEVICE_SPECTRUM);
    EXPECT_EQ(clone->GetEventType(), wxEVT_MENU);
    EXPECT_EQ(clone->SpectLast.elapsed, 3);
    EXPECT_EQ(clone->SpectSum.counts[5], 77u);
}

namespace {

// Builds a 22-byte little-endian header followed by `carried` 16-bit counts. Live time is at 0,
// real time (live + 500) at 4, total at 8, the channel field at 12, state at 16 and elapsed at 20.
// Channel i holds i % 7 + 1.
std::vector<unsigned char> m16_packet(int n_field, int carried, int state, int elapsed, int live, int total)
{
    std::vector<unsigned char> p(22 + 2 * (size_t)carried, 0);
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[o + i] = uint8_t(v >> (8 * i));
    };
    auto put16 = [&](size_t o, uint16_t v) {
        p[o] = uint8_t(v);
        p[o + 1] = uint8_t(v >> 8);
    };
    put32(0, (uint32_t)live);
    put32(4, (uint32_t)(live + 500));
    put32(8, (uint32_t)total);
    put16(12, (uint16_t)n_field);
    put16(16, (uint16_t)state);
    put16(20, (uint16_t)elapsed);
    for (int i = 0; i < carried; i++)
        put16(22 + 2 * (size_t)i, (uint16_t)(i % 7 + 1));
    return p;
}

} // namespace

TEST(SpectrumAccumulation, SN80PacketFillsBothRecords)
{
    TSpectrum last{}, sum{};
    auto p = m16_packet(1024, 1024, 0, 1, 2500, 4000);
    ASSERT_EQ(spectrum_add_m16_packet(&last, &sum, p.data(), (int)p.size()), 0);
    ASSERT_EQ(spectrum_add_m16_packet(&last, &sum, p.data(), (int)p.size()), 0);
    // Live time 2500 in each packet: the last record shows 2500/1000 = 2, truncated, and the sum
    // shows 2 × 2500.
    EXPECT_EQ(last.live_time, 2);   // milliseconds
    EXPECT_EQ(sum.live_time, 5000); // microseconds
    // Real time is 3000 per packet, so 6000 in the sum.
    EXPECT_EQ(sum.real_time, 6000);
    EXPECT_EQ(sum.total_counts, 8000);
    EXPECT_EQ(last.total_counts, 4000);
    EXPECT_EQ(sum.num_channels, 1024);
    EXPECT_EQ(sum.counts[0], 2u);
    // Channel 6 holds 6 % 7 + 1 = 7 per packet, 14 after two.
    EXPECT_EQ(sum.counts[6], 14u);
    EXPECT_EQ(sum.counts[1023], 0u); // last channel cleared
    EXPECT_EQ(last.elapsed, 1);
}

TEST(SpectrumAccumulation, SN80ChannelCountIsBounded)
{
    struct Case {
        int n_field, carried, expect_n;
    } cases[] = {{2000, 1024, 1024}, {1024, 10, 10}, {-5, 10, 0}, {0, 10, 0}, {512, 600, 512}};
    for (const auto &c : cases) {
        TSpectrum last{}, sum{};
        sum.counts[1023] = 9;
        auto p = m16_packet(c.n_field, c.carried, 1, 2, 1000, 10);
        ASSERT_EQ(spectrum_add_m16_packet(&last, &sum, p.data(), (int)p.size()), 0);
        EXPECT_EQ(sum.num_channels, c.expect_n);
        if (c.expect_n < 1024 && c.expect_n > 0) {
            // The first channel past the count is zero in the sum.
            EXPECT_EQ(sum.counts[c.expect_n], 0u);
        }
        EXPECT_EQ(last.state, 1);
    }
    TSpectrum last{}, sum{};
    auto p = m16_packet(10, 10, 0, 0, 0, 0);
    // 21 bytes is shorter than the 22-byte header, so the packet is rejected, as is a null buffer.
    EXPECT_EQ(spectrum_add_m16_packet(&last, &sum, p.data(), 21), -1);
    EXPECT_EQ(spectrum_add_m16_packet(&last, &sum, nullptr, 100), -1);
}

TEST(SpectrumAccumulation, PF60EventAgainstPreset)
{
    std::vector<unsigned char> p(M30_SPECTRUM_SIZE, 0);
    p[0] = 1;
    p[2] = 0x00;
    p[3] = 0x04; // 1024
    p[108] = 0x40;
    p[109] = 0x42;
    p[110] = 0x0F; // real 1,000,000 us
    p[116] = 0x30;
    p[117] = 0x1B;
    p[118] = 0x0F; // live 990,000 us
    p[124] = 100;
    for (int i = 0; i < 1024; i++)
        p[126 + 4 * (size_t)i] = 1;
    TSpectrum last{}, sum{};
    // The event numbered 0 with preset 1 returns 0; the event numbered with the preset returns 1,
    // ending the run.
    EXPECT_EQ(spectrum_add_m30_event(&last, &sum, p.data(), (int)p.size(), 0, 1), 0);
    EXPECT_EQ(spectrum_add_m30_event(&last, &sum, p.data(), (int)p.size(), 1, 1), 1);
    EXPECT_EQ(last.state, 1);
    EXPECT_EQ(last.live_time, 990);
    // Two events of 990,000 µs give 1,980,000 µs; the last record shows 990 ms.
    EXPECT_EQ(sum.live_time, 1980000);
    // Each event's total field of 100 is added, so the sum is 200, not the 2048 single counts.
    EXPECT_EQ(sum.total_counts, 200);
    EXPECT_EQ(sum.counts[0], 2u);
    EXPECT_EQ(sum.counts[1023], 0u);
    p[0] = 2;
    // An event of another kind is rejected.
    EXPECT_EQ(spectrum_add_m30_event(&last, &sum, p.data(), (int)p.size(), 2, 1), -1);
    p[0] = 1;
    // So is a buffer one byte short of M30_SPECTRUM_SIZE.
    EXPECT_EQ(spectrum_add_m30_event(&last, &sum, p.data(), (int)p.size() - 1, 2, 1), -1);
}
