// Latency from the simulated SN-80 writing a spectrum packet to the packet's
// handler running on the reader thread, over TCP loopback, and the number of
// spectrum packets one connection carries per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/m16_comm.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"

namespace {

using Clock = std::chrono::steady_clock;

// Shared between the handlers on the reader thread and the benchmark thread. seen is guarded by
// mu; connected is atomic, so on_connected sets it without the lock.
struct Receiver {
    std::mutex mu;
    std::vector<std::pair<int, Clock::time_point>> seen; // elapsed counter, arrival
    std::atomic<int> connected{0};
};

// A single global, because the handler callbacks get no pointer to it; Session::reset clears seen
// before each run.
Receiver g_rx;

// Runs on the reader thread for event 2020. It stamps the arrival time before taking the lock, so
// waiting for mu is not counted as latency. It records the 16-bit counter at payload offset 20,
// which is later matched against the simulator's sequence numbers.
void on_spectrum(int, MXX_conn *, MXX_frame *f, void *)
{
    auto now = Clock::now();
    const unsigned char *p = MXX_frame_payload(f);
    int elapsed = MXX_get_u16(p + 20);
    std::lock_guard<std::mutex> lk(g_rx.mu);
    g_rx.seen.emplace_back(elapsed, now);
}

// Hooks the spectrum handler before setting the flag, so the handler is already in place once the
// constructor sees connected.
void on_connected(int id, MXX_conn *, int, void *)
{
    MXX_hook_async_event(id, 2020, on_spectrum);
    g_rx.connected = 1;
}

struct Session {
    zolsim::InstrumentSim sim{zolsim::InstrumentFamily::SN80};
    int id = 0;
    bool ok = false;
    // The order matters: the library is initialised, the simulator listens on a loopback port,
    // connected is cleared, and only then the connection opens. ok needs both a zero result from
    // the 5 s wait and the callback's flag.
    Session()
    {
        MXX_init(nullptr, nullptr, nullptr);
        int port = sim.start_tcp();
        char cs[128];
        MXX_make_net_conn_string(cs, "127.0.0.1", port);
        g_rx.connected = 0;
        if (MXX_connect(cs, &id, on_connected, nullptr, nullptr, M16_probe, M16_test_probe, nullptr) != 0)
            return;
        ok = MXX_wait_connected(id, 5000) == 0 && g_rx.connected;
    }
    // Disconnects first and shuts the library down last, the reverse of the constructor.
    ~Session()
    {
        MXX_disconnect(id);
        MXX_shut();
    }
    void reset()
    {
        std::lock_guard<std::mutex> lk(g_rx.mu);
        g_rx.seen.clear();
    }
    size_t received()
    {
        std::lock_guard<std::mutex> lk(g_rx.mu);
        return g_rx.seen.size();
    }
};

// Nearest-rank percentile with rounding, on a copy, since v is taken by value. For 2000 samples, q
// = 0.99 gives index round(1979.01) = 1979, q = 0.5 gives 1000, and q = 1.0 gives the maximum at
// 1999. An empty input gives 0.
double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5));
    return v[i];
}

// Packets paced 1 ms apart; the latency of each from write to handler.
void BM_SpectrumPacketLatency(benchmark::State &state)
{
    Session s;
    if (!s.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    const int packets = 2000;
    std::vector<double> lat;
    for (auto _ : state) {
        s.reset();
        s.sim.set_spectrum_pace(std::chrono::microseconds(1000));
        M16_Start_Meas(s.id, packets, 1);
        s.sim.wait_spectra(packets, std::chrono::seconds(60));
        // The simulator has reported every packet written; the last ones get up to 5 s more to
        // reach the handler.
        auto deadline = Clock::now() + std::chrono::seconds(5);
        while (s.received() < (size_t)packets && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto sent = s.sim.packets();
        std::lock_guard<std::mutex> lk(g_rx.mu);
        // Holding mu keeps the handler from appending while seen is walked. Each arrival is
        // matched to the newest written packet with the same sequence, searching sent from its
        // end; an arrival with no match adds no sample.
        for (auto &r : g_rx.seen)
            for (auto it = sent.rbegin(); it != sent.rend(); ++it)
                if (it->sequence == r.first) {
                    lat.push_back(std::chrono::duration<double, std::micro>(r.second - it->written).count());
                    break;
                }
    }
    state.counters["median_us"] = percentile(lat, 0.5);
    state.counters["p99_us"] = percentile(lat, 0.99);
    state.counters["max_us"] = percentile(lat, 1.0);
    state.counters["samples"] = (double)lat.size();
}
// One iteration of 2000 paced packets is the whole measurement, and all counters come from it.
BENCHMARK(BM_SpectrumPacketLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Packets as fast as the simulator writes them: packets per second handled.
void BM_SpectrumPacketThroughput(benchmark::State &state)
{
    Session s;
    if (!s.ok) {
        state.SkipWithError("no connection to the simulator");
        return;
    }
    const int packets = 20000;
    double rate = 0;
    for (auto _ : state) {
        s.reset();
        s.sim.set_spectrum_pace(std::chrono::microseconds(0));
        auto t0 = Clock::now();
        M16_Start_Meas(s.id, packets, 1);
        auto deadline = t0 + std::chrono::seconds(60);
        while (s.received() < (size_t)packets && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The clock starts before the start command, so the command's own trip is included. It
        // stops at a poll up to 200 µs after the last arrival. At the 60 s deadline, the rate
        // counts only the packets that arrived.
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        rate = (double)s.received() / secs;
    }
    state.counters["packets_per_s"] = rate;
    // Bytes per second from a fixed per-packet byte count, in decimal megabytes.
    state.counters["MB_per_s"] = rate * (22 + 2048 + 13) / 1e6;
}
BENCHMARK(BM_SpectrumPacketThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
