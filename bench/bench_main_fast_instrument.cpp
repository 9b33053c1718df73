// A whole sample measurement of the running program against the SN-80
// simulator sending a spectrum every 10 ms (a hundred times a real
// instrument's rate), with a peer asking STATUS every 100 ms meanwhile:
// the program's peak resident memory and its slowest STATUS reply.
// Goals: peak below 300 MB, slowest reply below 250 ms.
//
// Needs a display (xvfb-run) and the Firebird test server's environment
// (eval "$(bash scripts/firebird_test_server.sh)"). ZOL_BENCH_WRAPPER runs
// the program under a command, e.g. "/usr/bin/heaptrack -o /tmp/zol", and
// ZOL_BENCH_PROGRAM names another build of it.
#include <benchmark/benchmark.h>

#include "main/program_db.h"
#include "main/program_run.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "testkit/tcp_peer.h"

#include <algorithm>
#include <sstream>

namespace {

using apptest::Clock;

// A value of /proc/PID/status in kB, e.g. "VmHWM:" (the highest resident
// set so far); 0 when unknown.
long StatusKb(pid_t pid, const std::string &field)
{
    std::istringstream in(apptest::ReadFile("/proc/" + std::to_string(pid) + "/status"));
    std::string key;
    while (in >> key) {
        if (key == field) {
            long kb = 0;
            in >> kb;
            return kb;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

std::vector<std::string> Words(const char *text)
{
    std::vector<std::string> out;
    std::istringstream in(text ? text : "");
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

void BM_MeasurementWithASpectrumEvery10ms(benchmark::State &state)
{
    const int preset = int(state.range(0));
    const auto limit = std::chrono::seconds(120);
    for (auto _ : state) {
        apptest::ProgramDatabase pdb;
        if (!pdb.Create()) {
            state.SkipWithError("no Firebird test server");
            return;
        }
        // Identification on, as in a laboratory's method, without the
        // calibration spectra a least-squares method would need.
        pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=2, MEASURE_PERIOD=" + std::to_string(preset));
        zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
        const std::string serial = "20004713";
        sim.set_serial(serial);
        sim.set_spectrum_pace(std::chrono::milliseconds(10));
        sim.set_spectrum_shape(zolsim::sim_nai_shape("Cs137_Unshielded", 20.0));
        const int simPort = sim.start_tcp();
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", simPort);

        apptest::ProgramRun run;
        run.wrapper = Words(std::getenv("ZOL_BENCH_WRAPPER"));
        if (const char *program = std::getenv("ZOL_BENCH_PROGRAM"))
            run.program = program;
        run.env["ZOL_TEST_DEVICE_CONN"] = std::string(cs);
        run.env["XDG_STATE_HOME"] = run.dir / "state";
        apptest::WriteFile(run.ConfigFile(), pdb.Config(1) + "M16Serial=" + serial + "\n");
        run.Start({});
        int port = apptest::WaitForRemotePort(run, limit);
        if (port <= 0) {
            state.SkipWithError("the program did not start");
            return;
        }
        testkit::TcpPeer c(port);
        c.Ask("LOGIN@" + pdb.env.user + "@" + pdb.env.password);
        auto deadline = Clock::now() + limit;
        while (c.Ask("STATUS") != "READY\r\n" && Clock::now() < deadline)
            run.WaitForFile(run.dir / "never", std::chrono::milliseconds(50));
        if (c.Ask("MEAS@0@SAMPLE:B-1@WEIGHT:12.5@THICKNESS:10") != "OK\r\n") {
            state.SkipWithError("the measurement did not start");
            return;
        }

        double worstMs = 0;
        long shmemKb = 0; // shared memory of the display's image transfers
        int asked = 0;
        bool ended = false;
        while (!ended && Clock::now() < deadline) {
            auto next = Clock::now() + std::chrono::milliseconds(100);
            auto t0 = Clock::now();
            std::string reply = c.Ask("STATUS");
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            worstMs = std::max(worstMs, ms);
            shmemKb = std::max(shmemKb, StatusKb(run.Pid(), "RssShmem:"));
            asked++;
            ended = reply == "READY\r\n";
            run.WaitForFile(run.dir / "never", std::max(Clock::duration(0), next - Clock::now()));
        }
        const long peakKb = StatusKb(run.Pid(), "VmHWM:");
        const int stored = int(pdb.Texts("SELECT ID FROM DB_SAMPLES").size());
        c.Send("QUIT");
        run.Wait(limit);
        if (!ended) {
            state.SkipWithError("the measurement did not end");
            return;
        }
        state.counters["peak_rss_MB"] = double(peakKb) / 1024.0;
        state.counters["worst_status_ms"] = worstMs;
        state.counters["peak_shmem_MB"] = double(shmemKb) / 1024.0;
        state.counters["status_asked"] = asked;
        state.counters["spectra"] = sim.spectra_sent();
        state.counters["stored"] = stored;
    }
}

} // namespace

// 1500 spectra: 15 s of the simulator at 10 ms each.
BENCHMARK(BM_MeasurementWithASpectrumEvery10ms)->Arg(1500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
