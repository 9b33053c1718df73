// Request/reply round trips through the connection table over loopback TCP
// and over a pseudo-terminal, and the CPU time an idle connection's reader
// thread takes (it should block, not spin).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>

#include "comm/comm.h"
#include "sim/sim.h"

namespace {

// The key must be the same when a response is hooked and when it is filled, or comm_wait_response
// never sees the reply.
const int kKey = 2001;

// Files each 16-byte reply as it completes.
struct Filer {
    // Received bytes wait here until a full 16-byte reply exists, because reads can split one
    // reply or merge several.
    std::string pending;
    // The value is written on the thread that delivers the connect event and read by the benchmark
    // thread, hence atomic.
    std::atomic<clockid_t> cpu_clock{0};
    std::atomic<int> connected{0};

    // On connect it records the calling thread's CPU clock; on data (low 16 bits of ev) it files
    // each complete 16 bytes under kKey. Example: 20 bytes arrive, one reply is filed and 4 bytes
    // are kept; the next 12 bytes complete a second reply.
    static int proc(int id, int ev, unsigned char *data, int len, void *user)
    {
        Filer *f = static_cast<Filer *>(user);
        if (ev == COMM_EVENT_CONNECTED) {
            clockid_t c;
            pthread_getcpuclockid(pthread_self(), &c);
            f->cpu_clock = c;
            f->connected = 1;
        } else if ((ev & 0xFFFF) == COMM_EVENT_DATA) {
            f->pending.append((const char *)data, (size_t)len);
            while (f->pending.size() >= 16) {
                comm_fill_rsp_buff(id, kKey, f->pending.data(), 16);
                f->pending.erase(0, 16);
            }
        }
        return 0;
    }
};

bool wait_connected(Filer &f)
{
    // This polls in 1 ms steps, at most 5000 times, so it gives up after roughly 5 s.
    for (int i = 0; i < 5000 && !f.connected; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return f.connected != 0;
}

void round_trips(benchmark::State &state, const std::string &cs)
{
    Filer f;
    int id = 0;
    // The 200 is the wait time-out that idle_reader varies through state.range(0).
    if (comm_connect(&id, cs.c_str(), Filer::proc, 4096, 200, &f) != 0 || !wait_connected(f)) {
        state.SkipWithError("connect failed");
        return;
    }
    const std::string req(16, 'Q');
    char reply[64];
    for (auto _ : state) {
        // The hook is set before the request is written, so a reply that comes back quickly
        // already finds it.
        comm_hook_response(id, kKey, reply, sizeof reply, 0, nullptr, 0, 0, nullptr, 0);
        comm_write(id, req.data(), (int)req.size(), nullptr, 1000);
        int l0, l1, l2;
        int r = comm_wait_response(id, &l0, &l1, &l2, 2000);
        comm_unhook_response(id);
        // A failed or timed-out wait ends the whole run with an error rather than timing a broken
        // exchange.
        if (r != 0) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    comm_disconnect(id);
}

// 16-byte requests answered with 16 bytes.
sim::Handler answer16()
{
    // The handler answers each 16-byte request with 16 'R' bytes. It stops when a read with
    // time-out 1000 * 60 returns false or a write fails.
    return [](sim::Channel &ch) {
        sim::Bytes req;
        const sim::Bytes reply(16, 'R');
        while (ch.read_exact(req, 16, 1000 * 60))
            if (!ch.write(reply))
                return;
    };
}

void BM_RoundTripTcp(benchmark::State &state)
{
    // The server lives in an inner block, so it is destroyed before comm_shut.
    comm_init();
    {
        sim::TcpServer srv(answer16());
        round_trips(state, srv.conn_string());
    }
    comm_shut();
}
BENCHMARK(BM_RoundTripTcp)->UseRealTime();

void BM_RoundTripPty(benchmark::State &state)
{
    comm_init();
    {
        sim::PtyDevice dev(answer16());
        round_trips(state, dev.conn_string());
    }
    comm_shut();
}
BENCHMARK(BM_RoundTripPty)->UseRealTime();

// One idle connection for 10 s with the given wait time-out (200 ms is the
// packet protocol's: 50 idle ticks; 20 s: none): reader_cpu_ms is the CPU
// time its reader thread used.
void idle_reader(benchmark::State &state, bool pty)
{
    comm_init();
    {
        // Both simulators are built whatever pty says; only the one pty picks is connected to.
        sim::TcpServer srv(sim::Script().hold().handler());
        sim::PtyDevice dev(sim::Script().hold().handler());
        for (auto _ : state) {
            Filer f;
            int id = 0;
            std::string cs = pty ? dev.conn_string() : srv.conn_string();
            if (comm_connect(&id, cs.c_str(), Filer::proc, 4096, (int)state.range(0), &f) != 0 || !wait_connected(f)) {
                state.SkipWithError("connect failed");
                break;
            }
            struct timespec a, b;
            // Example: a = 1 s + 900000000 ns and b = 2 s + 100000000 ns give 1000 - 800 = 200 ms,
            // because the nanosecond term may be negative.
            clock_gettime(f.cpu_clock, &a);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            clock_gettime(f.cpu_clock, &b);
            state.counters["reader_cpu_ms"] = (double)(b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
            comm_disconnect(id);
        }
    }
    comm_shut();
}

void BM_IdleReaderCpuTcp(benchmark::State &state)
{
    idle_reader(state, false);
}
// One 10-second iteration per argument is run, with 200 and 20000 as the wait time-out.
BENCHMARK(BM_IdleReaderCpuTcp)->Arg(200)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleReaderCpuPty(benchmark::State &state)
{
    idle_reader(state, true);
}
BENCHMARK(BM_IdleReaderCpuPty)->Arg(200)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
