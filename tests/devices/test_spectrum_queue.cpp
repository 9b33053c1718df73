// Spectrum events while the consumer is busy: the coalescing queue on its
// own, and the instrument object's way out with a slow event handler and a
// reader thread that never waits (run under the thread sanitizer as well).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "devices/spectrum_outbox.h"
#include "devices/spectrum_queue.h"
#include "instrument_fixture.h"

using namespace devtest;

namespace {

TSpectrumItem Item(int elapsed, int state, unsigned run = 0, TZolDevice *source = nullptr)
{
    TSpectrumItem it;
    it.Last.elapsed = elapsed;
    it.Last.state = state;
    it.Sum.elapsed = elapsed;
    it.Sum.state = state;
    it.Sum.total_counts = elapsed * 100; // a running sum
    it.Run = run;
    it.Source = source;
    return it;
}

// What a consumer sees when it takes everything that waits.
std::vector<TSpectrumItem> Drain(TSpectrumQueue &q)
{
    std::vector<TSpectrumItem> out;
    TSpectrumItem it;
    while (q.Take(&it))
        out.push_back(it);
    return out;
}

} // namespace

TEST(SpectrumQueue, NewerEventsStandForOlderOnesButNeverForARunsEnd)
{
    TZolDevice a, b;
    struct Want {
        int elapsed, state, events;
    };
    struct Case {
        const char *what;
        std::vector<TSpectrumItem> put;
        std::vector<Want> want;
    } cases[] = {
        {"nothing waits", {}, {}},
        {"one", {Item(1, 0)}, {{1, 0, 1}}},
        {"three of a run become the newest", {Item(1, 0), Item(2, 0), Item(3, 0)}, {{3, 0, 3}}},
        {"the end replaces what waits", {Item(1, 0), Item(2, 0), Item(3, 1)}, {{3, 1, 3}}},
        // The PF-60 sends on after its preset: those events queue behind the end.
        {"after the end a new item", {Item(1, 0), Item(2, 1), Item(3, 0), Item(4, 0)}, {{2, 1, 2}, {4, 0, 2}}},
        {"two ends stay two", {Item(1, 1), Item(2, 1)}, {{1, 1, 1}, {2, 1, 1}}},
        {"another run is not merged", {Item(5, 0, 0), Item(1, 0, 1), Item(2, 0, 1)}, {{5, 0, 1}, {2, 0, 2}}},
        {"another source is not merged", {Item(5, 0, 0, &a), Item(6, 0, 0, &b)}, {{5, 0, 1}, {6, 0, 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TSpectrumQueue q;
        for (const TSpectrumItem &it : c.put)
            q.Put(it);
        auto got = Drain(q);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].Last.elapsed, c.want[i].elapsed) << i;
            EXPECT_EQ(got[i].Last.state, c.want[i].state) << i;
            EXPECT_EQ(got[i].Events, c.want[i].events) << i;
            EXPECT_EQ(got[i].Sum.total_counts, c.want[i].elapsed * 100) << "the newest sum, never added up";
        }
        EXPECT_TRUE(q.Empty());
    }
}

TEST(SpectrumQueue, AnItemThatStandsForSeveralAddsItsCount)
{
    TSpectrumQueue q;
    TSpectrumItem first = Item(4, 0);
    first.Events = 4;
    TSpectrumItem second = Item(7, 0);
    second.Events = 3;
    q.Put(first);
    q.Put(second);
    TSpectrumItem it;
    ASSERT_TRUE(q.Take(&it));
    EXPECT_EQ(it.Events, 7);
    EXPECT_EQ(it.Last.elapsed, 7);
    EXPECT_FALSE(q.Take(&it));
}

namespace {

// An instrument object whose reader thread is the test's: it accumulates
// made-up packets (the running sum of `elapsed` events) and posts them.
class FakeInstrument : public TZolDevice {
public:
    void Packet(int elapsed, int state)
    {
        std::lock_guard<std::mutex> lk(SpectMutex);
        SpectLast.elapsed = elapsed;
        SpectLast.state = state;
        SpectSum.elapsed = elapsed;
        SpectSum.state = state;
        SpectSum.total_counts += 3;
        PostSpectrumLocked();
    }
    void NewRun() { ClearSpectSum(); }
    void Plain(int id) { PostDeviceEvent(id); }
};

// An instrument object with its event window, as the main window sets it up.
class SpectrumOutbox : public ::testing::Test {
protected:
    void SetUp() override { dev.Init(&sink); }
    void TearDown() override { dev.Shut(); }
    Sink sink;
    FakeInstrument dev;
};

} // namespace

TEST_F(SpectrumOutbox, OneEventWaitsInTheQueueAndTheRestStandsInLine)
{
    for (int k = 1; k <= 50; k++)
        dev.Packet(k, 0);
    dev.Packet(51, 1);
    for (int k = 52; k <= 60; k++) // a PF-60 sends on after its preset
        dev.Packet(k, 0);
    // The first went out at once; the others wait here, coalesced.
    EXPECT_EQ(dev.SpectraWaiting(), 2u);
    process_pending();
    ASSERT_EQ(sink.spectra.size(), 3u);
    EXPECT_EQ(sink.spectra[0].Events, 1);
    EXPECT_EQ(sink.spectra[1].Events, 50);
    EXPECT_EQ(sink.spectra[1].SpectLast.state, 1);
    EXPECT_EQ(sink.spectra[1].SpectLast.elapsed, 51);
    EXPECT_EQ(sink.spectra[1].SpectSum.total_counts, 51 * 3);
    EXPECT_EQ(sink.spectra[2].Events, 9);
    EXPECT_EQ(sink.spectra[2].SpectLast.elapsed, 60);
    EXPECT_EQ(dev.SpectraWaiting(), 0u);
    for (const MsgSpectrumEvent &e : sink.spectra) {
        EXPECT_EQ(e.Source, &dev);
        EXPECT_EQ(e.Run, dev.SpectrumRun());
    }
}

TEST_F(SpectrumOutbox, PlainEventsComeAfterTheSpectraBeforeThem)
{
    dev.Packet(1, 0);
    dev.Packet(2, 0);
    dev.Packet(3, 1);
    dev.Plain(ZOL_EVT_DEVICE_DISCONNECTED);
    process_pending();
    ASSERT_EQ(sink.ids.size(), 3u);
    EXPECT_EQ(sink.ids[2], ZOL_EVT_DEVICE_DISCONNECTED);
    EXPECT_EQ(sink.spectra.back().SpectLast.state, 1);
    EXPECT_EQ(sink.spectrum_events(), 3);
}

TEST_F(SpectrumOutbox, ANewRunDropsWhatWaitsAndMarksTheQueuedEventStale)
{
    dev.Packet(1, 0);
    dev.Packet(2, 0);
    const unsigned oldRun = dev.SpectrumRun();
    dev.NewRun();
    EXPECT_EQ(dev.SpectraWaiting(), 0u);
    EXPECT_NE(dev.SpectrumRun(), oldRun);
    dev.Packet(1, 0);
    process_pending();
    ASSERT_EQ(sink.spectra.size(), 2u);
    EXPECT_EQ(sink.spectra[0].Run, oldRun) << "queued before the new run: the consumer tells it by its run";
    EXPECT_EQ(sink.spectra[1].Run, dev.SpectrumRun());
    EXPECT_EQ(sink.spectra[1].Events, 1);
}

TEST(SpectrumOutboxLife, AnEventOutlivingItsInstrumentObjectIsHarmless)
{
    Sink sink;
    {
        FakeInstrument dev;
        dev.Init(&sink);
        dev.Packet(1, 0);
        dev.Packet(2, 0);
    }
    process_pending(); // the queued event ends after its object
    ASSERT_EQ(sink.spectra.size(), 1u);
    MsgSpectrumEvent copy = sink.spectra[0];
    EXPECT_EQ(copy.Outbox, nullptr) << "copies never carry the delivery notice";
}

// A reader thread sending as fast as it can against a consumer that handles
// the events slowly: the queue never holds more than one spectrum event, the
// counts add up to what was sent, and the end arrives once.
TEST_F(SpectrumOutbox, AFastReaderAgainstASlowConsumer)
{
    const int total = 2000, preset = 1500;
    std::atomic<int> sent{0};
    std::thread reader([&] {
        for (int k = 1; k <= total; k++) {
            dev.Packet(k, k == preset ? 1 : 0);
            sent = k;
        }
    });
    // The busy page: it gets to its queue only after the reader has sent
    // several more packets (or all of them), so that newer ones must stand
    // in for the waiting one.
    const int lag = 8;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t most = 0;
    wxAppConsole *app = wxAppConsole::GetInstance();
    int seen = 0;
    while ((sent < total || app->HasPendingEvents()) && std::chrono::steady_clock::now() < deadline) {
        while (sent < std::min(seen + lag, total) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        seen = sent;
        most = std::max(most, dev.SpectraWaiting());
        if (app->HasPendingEvents())
            app->ProcessPendingEvents();
    }
    reader.join();
    process_pending();
    EXPECT_LE(most, 2u) << "at most the end and one newer item wait";
    EXPECT_EQ(sink.spectrum_events(), total);
    int ends = 0, before = 0;
    for (const MsgSpectrumEvent &e : sink.spectra) {
        before += e.Events;
        EXPECT_EQ(e.SpectLast.elapsed, before) << "each stands for the events up to its own";
        ends += e.SpectLast.state == 1;
    }
    EXPECT_EQ(ends, 1);
    EXPECT_LT(sink.spectra.size(), (size_t)total);
}
