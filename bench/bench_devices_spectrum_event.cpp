// Latency from the simulated SN-80 writing a spectrum packet to its
// MsgSpectrumEvent being handled on the consuming thread (here the bench's
// main thread, processing pending events as a GUI loop would), on loopback.
#include <benchmark/benchmark.h>

#include <wx/app.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "devices/zol_device.h"
#include "protocol/m16_comm.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

namespace {

using Clock = std::chrono::steady_clock;

// The device connects through MXX with the M16 probe functions. On each connection it hooks
// asynchronous event 2020, so every such frame's payload reaches AccumulateM16Packet.
class BenchSN80 : public TZolDevice {
public:
    bool Open(const char *cs)
    {
        return MXX_connect(cs, &ConnId, on_connected, nullptr, nullptr, M16_probe, M16_test_probe, this) == 0;
    }

private:
    static void on_connected(int id, MXX_conn *, int, void *) { MXX_hook_async_event(id, 2020, on_spectrum); }
    static void on_spectrum(int, MXX_conn *, MXX_frame *f, void *owner)
    {
        static_cast<BenchSN80 *>(owner)->AccumulateM16Packet(MXX_frame_payload(f), MXX_frame_payload_length(f));
    }
};

// For each MsgSpectrumEvent arriving as wxEVT_MENU, it records that event's SpectLast.elapsed and
// when it was handled. The dynamic_cast skips any other menu event.
class Sink : public wxEvtHandler {
public:
    Sink() { Bind(wxEVT_MENU, &Sink::OnMenu, this); }
    std::vector<std::pair<int, Clock::time_point>> seen;

private:
    void OnMenu(wxCommandEvent &ev)
    {
        auto *s = dynamic_cast<MsgSpectrumEvent *>(&ev);
        if (s)
            seen.emplace_back(s->SpectLast.elapsed, Clock::now());
    }
};

// The vector is taken by value so sorting leaves the caller's copy alone. The index is q·(n-1)
// rounded: for 2000 values, q = 0.5 gives 1000 and q = 0.99 gives 1979. An empty input gives 0.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

void run(benchmark::State &state, int pace_us, int packets)
{
    wxInitializer init;
    // The app may be null, and then the wait loop below only sleeps.
    wxAppConsole *app = wxAppConsole::GetInstance();
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    MXX_init(nullptr, nullptr, nullptr);
    int port = sim.start_tcp();
    char cs[128];
    MXX_make_net_conn_string(cs, "127.0.0.1", port);
    BenchSN80 dev;
    Sink sink;
    // The device is given the sink before Open, so the first spectrum's event already has a
    // target.
    dev.Init(&sink);
    // A failed open or connection wait still shuts MXX before returning.
    if (!dev.Open(cs) || MXX_wait_connected(dev.ConnId, 5000) != 0) {
        state.SkipWithError("no connection to the simulator");
        MXX_shut();
        return;
    }
    std::vector<double> lat;
    double rate = 0;
    for (auto _ : state) {
        sink.seen.clear();
        sim.set_spectrum_pace(std::chrono::microseconds(pace_us));
        auto t0 = Clock::now();
        M16_Start_Meas(dev.ConnId, packets, 1);
        auto deadline = t0 + std::chrono::seconds(60);
        // Pending events are handled on this thread until every packet's event is seen or 60 s
        // pass; the loop sleeps 50 us when nothing is queued.
        while ((int)sink.seen.size() < packets && Clock::now() < deadline) {
            if (app && app->HasPendingEvents())
                app->ProcessPendingEvents();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // The rate divides the events seen by the time since M16_Start_Meas, so set-up delay
        // before the first packet lowers it.
        rate = (double)sink.seen.size() / std::chrono::duration<double>(Clock::now() - t0).count();
        auto sent = sim.packets();
        // Each event's elapsed value is matched to the sent packet with that sequence, searching
        // newest first; an event without a match adds no latency.
        for (auto &r : sink.seen)
            for (auto it = sent.rbegin(); it != sent.rend(); ++it)
                if (it->sequence == r.first) {
                    lat.push_back(std::chrono::duration<double, std::micro>(r.second - it->written).count());
                    break;
                }
    }
    // The percentiles cover the latencies of all iterations together.
    state.counters["median_us"] = percentile(lat, 0.5);
    state.counters["p99_us"] = percentile(lat, 0.99);
    state.counters["events_per_s"] = rate;
    // Queued events are drained last, while sink and dev are still in scope to receive them.
    MXX_disconnect(dev.ConnId);
    dev.Shut();
    MXX_shut();
    if (app)
        while (app->HasPendingEvents())
            app->ProcessPendingEvents();
}

void BM_SpectrumEventLatency(benchmark::State &state)
{
    // Latency is measured at one packet per 1000 us; the throughput case below sends 10000
    // unpaced.
    run(state, 1000, 2000);
}
BENCHMARK(BM_SpectrumEventLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpectrumEventThroughput(benchmark::State &state)
{
    run(state, 0, 10000);
}
BENCHMARK(BM_SpectrumEventThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
