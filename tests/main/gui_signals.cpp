// The program ended by a signal (a desktop logout, a service manager,
// `kill`, Ctrl+C): it closes as the remote QUIT closes it, without a box and
// with exit code 0, at the login dialog as well as during a measurement,
// whose sample is then not stored: the instrument is told to stop and the
// events log names the sample and the signal.
#include "program_run.h"

#include "program_db.h"
#include "sim/sim_vk740.h"
#include "testkit/poll.h"
#include "testkit/tcp_peer.h"

#include <signal.h>

namespace {

using apptest::Clock;
using apptest::ProgramDatabase;
using apptest::ProgramRun;
using Client = testkit::TcpPeer;
using testkit::Contains;

const auto kLimit = std::chrono::seconds(60);
// How long the program may take to end after the signal.
const auto kEnd = std::chrono::seconds(10);

// The events-log lines that hold `part`.
std::vector<std::string> LinesWith(const std::string &text, const std::string &part)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        if (Contains(line, part))
            lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

// Sends the signal and waits for the program to end: false (with a
// failure) unless it ended in time, of itself, with exit code 0.
bool EndsBy(ProgramRun &run, int signal)
{
    if (::kill(run.Pid(), signal) != 0) {
        ADD_FAILURE() << "kill";
        return false;
    }
    if (!run.Wait(kEnd)) {
        ADD_FAILURE() << "still running " << kEnd.count() << " s after the signal";
        return false;
    }
    EXPECT_TRUE(run.Exited()) << "ended by the signal itself";
    EXPECT_EQ(run.ExitCode(), 0);
    return run.Exited() && run.ExitCode() == 0;
}

} // namespace

TEST(Signals, SigtermDuringARemoteRunEndsItUnstoredAndTheProgram)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    // No evaluation: the simulated instrument has no calibrations.
    pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0");
    const std::string user = "ZOLSIG" + std::to_string(getpid());
    const std::string password = "Si" + std::to_string(getpid() % 100000) + "x";
    ASSERT_TRUE(pdb.AddUser(user, password));
    zolsim::VK740Sim sim;
    // The steel method's 300 s at 100 ms a frame: the run lasts 30 s.
    sim.set_pace(std::chrono::milliseconds(100));

    ProgramRun run;
    std::string link = run.dir / "vk740";
    ASSERT_EQ(::symlink(sim.start().c_str(), link.c_str()), 0);
    apptest::WriteFile(run.ConfigFile(), pdb.Config(2) + "DevicePort=" + link + "\nFlowControl=0\n");
    run.Start({});
    const int port = apptest::WaitForRemotePort(run, kLimit);
    ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
    Client client(port);
    ASSERT_TRUE(client.connected);
    EXPECT_EQ(client.Ask("LOGIN@" + user + "@" + password), "READY\r\n");
    ASSERT_TRUE(testkit::PollUntil([&] { return client.Ask("STATUS") == "READY\r\n"; }, kLimit)) << run.Dialogs();
    EXPECT_EQ(client.Ask("MEAS@0@SAMPLE:T-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    ASSERT_TRUE(testkit::PollUntil([&] { return sim.frames_sent() >= 5; }, kLimit));
    ASSERT_EQ(client.Ask("STATUS"), "MEASURING\r\n");

    ASSERT_TRUE(EndsBy(run, SIGTERM)) << run.EventsLog();
    EXPECT_FALSE(sim.measuring()) << "the instrument was told to stop";
    EXPECT_TRUE(pdb.Texts("SELECT ID FROM DB_SAMPLES").empty());
    const std::string events = run.EventsLog();
    const std::vector<std::string> unstored = LinesWith(events, "No sample stored");
    ASSERT_EQ(unstored.size(), 1u) << events;
    EXPECT_TRUE(Contains(unstored[0], "T-1")) << unstored[0];
    EXPECT_TRUE(Contains(unstored[0], "the program was ended by signal SIGTERM")) << unstored[0];
    EXPECT_EQ(run.Dialogs(), "") << "no box";
}

TEST(Signals, SighupAtTheLoginDialogEndsTheProgram)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    ProgramRun run;
    apptest::WriteFile(run.ConfigFile(), pdb.Config(0));
    run.Start({});
    const int port = apptest::WaitForRemotePort(run, kLimit);
    ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
    Client client(port);
    ASSERT_TRUE(client.connected);
    // A MEAS is refused for the pending login only while the login dialog's
    // modal run serves the port.
    ASSERT_TRUE(testkit::PollUntil(
        [&] {
            client.Ask("MEAS@0@SAMPLE:L-1");
            return Contains(run.EventsLog(), "a login is pending");
        },
        kLimit))
        << run.EventsLog();
    EXPECT_EQ(client.Ask("STATUS"), "NOT LOGGED IN\r\n");

    ASSERT_TRUE(EndsBy(run, SIGHUP)) << run.EventsLog();
    EXPECT_FALSE(Contains(run.EventsLog(), "No sample stored")) << run.EventsLog();
    EXPECT_EQ(run.Dialogs(), "") << "no box";
}
