// What the running program costs while nothing happens: its share of one
// core over 5 s logged in before any run, and over 5 s on the
// "Measurement completed." page after one remote measurement against the
// VK-740 simulator. Goal: the finished page no dearer than before the run,
// and under 0.05 in either case.
//
// Needs a display (xvfb-run) and the Firebird test server's environment
// (eval "$(bash scripts/firebird_test_server.sh)"). ZOL_BENCH_PROGRAM names
// another build of the program.
#include <benchmark/benchmark.h>

#include "main/program_db.h"
#include "main/program_run.h"
#include "sim/sim_vk740.h"
#include "testkit/tcp_peer.h"

#include <unistd.h>

#include <sstream>

namespace {

using apptest::Clock;

// utime + stime of the whole process, in clock ticks; -1 once it is gone.
long long CpuTicks(pid_t pid)
{
    std::string stat = apptest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks: the fields start after its ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields 3..13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && in >> field; ++i) {}
    if (!(in >> utime >> stime))
        return -1;
    return utime + stime;
}

// The share of one core the program used over `span`; negative when it ended.
double CpuShare(apptest::ProgramRun &run, Clock::duration span)
{
    const long long t0 = CpuTicks(run.Pid());
    const auto w0 = Clock::now();
    run.WaitForFile(run.dir / "never", span);
    const long long t1 = CpuTicks(run.Pid());
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    if (t0 < 0 || t1 < 0 || wall <= 0)
        return -1;
    return double(t1 - t0) / double(::sysconf(_SC_CLK_TCK)) / wall;
}

bool StatusBecomes(apptest::ProgramRun &run, testkit::TcpPeer &c, const std::string &want, Clock::duration limit)
{
    const auto deadline = Clock::now() + limit;
    while (c.Ask("STATUS") != want) {
        if (Clock::now() >= deadline || run.Pid() <= 0)
            return false;
        run.WaitForFile(run.dir / "never", std::chrono::milliseconds(100));
    }
    return true;
}

void BM_IdleAfterARemoteRun(benchmark::State &state)
{
    const auto limit = std::chrono::seconds(60);
    const auto span = std::chrono::seconds(5);
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        apptest::ProgramDatabase pdb;
        if (!pdb.Create()) {
            state.SkipWithError("no Firebird test server");
            return;
        }
        pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0, MEASURE_PERIOD=5");
        zolsim::VK740Sim sim;
        sim.set_pace(std::chrono::milliseconds(100));
        apptest::ProgramRun run;
        if (const char *program = std::getenv("ZOL_BENCH_PROGRAM"))
            run.program = program;
        const std::string link = run.dir / "vk740";
        if (::symlink(sim.start().c_str(), link.c_str()) != 0) {
            state.SkipWithError("no pseudo-terminal for the simulator");
            return;
        }
        run.env["XDG_STATE_HOME"] = run.dir / "state";
        apptest::WriteFile(run.ConfigFile(), pdb.Config(2) + "DevicePort=" + link + "\nFlowControl=0\n");
        run.Start({});
        const int port = apptest::WaitForRemotePort(run, limit);
        if (port <= 0) {
            state.SkipWithError(("the program did not start: " + run.Stdout() + run.Dialogs()).c_str());
            return;
        }
        testkit::TcpPeer c(port);
        c.Ask("LOGIN@" + pdb.env.user + "@" + pdb.env.password);
        if (!StatusBecomes(run, c, "READY\r\n", limit)) {
            state.SkipWithError("the login did not stand");
            return;
        }
        // The start's own work (first paint, the instrument's set-up) settles.
        run.WaitForFile(run.dir / "never", std::chrono::seconds(2));
        const double before = CpuShare(run, span);

        if (c.Ask("MEAS@0@SAMPLE:B-1@WEIGHT:12.5@THICKNESS:10") != "OK\r\n" ||
            !StatusBecomes(run, c, "READY\r\n", limit)) {
            state.SkipWithError("the measurement did not end");
            return;
        }
        run.WaitForFile(run.dir / "never", std::chrono::seconds(2));
        const double finished = CpuShare(run, span);
        const int stored = int(pdb.Texts("SELECT ID FROM DB_SAMPLES").size());
        c.Send("QUIT");
        run.Wait(limit);
        state.counters["cpu_before_run"] = before;
        state.counters["cpu_finished_page"] = finished;
        state.counters["stored"] = stored;
    }
}

} // namespace

BENCHMARK(BM_IdleAfterARemoteRun)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
