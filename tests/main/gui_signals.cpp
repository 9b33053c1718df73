// The program ended by a signal (a desktop logout, a service manager,
// `kill`, Ctrl+C): it closes as the remote QUIT closes it, without a box and
// with exit code 0, at the login dialog as well; at the first start's
// language choice it ends the start, the options unwritten. (A signal during a run and
// during a store: gui_db_outage.cpp, on the program starts it has anyway.)
#include "program_run.h"

#include "program_db.h"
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

// Sends the signal and waits for the program to end: false (with a
// failure) unless it ended in time, of itself, with exit code 0.
bool EndsBy(ProgramRun &run, int signal, std::chrono::seconds end = kEnd)
{
    if (::kill(run.Pid(), signal) != 0) {
        ADD_FAILURE() << "kill";
        return false;
    }
    if (!run.Wait(end)) {
        ADD_FAILURE() << "still running " << end.count() << " s after the signal";
        return false;
    }
    EXPECT_TRUE(run.Exited()) << "ended by the signal itself";
    EXPECT_EQ(run.ExitCode(), 0);
    return run.Exited() && run.ExitCode() == 0;
}

} // namespace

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

TEST(Signals, SigintAtTheLanguageChoiceEndsTheStart)
{
    // A fresh home, and real boxes: the language choice is up until answered.
    ProgramRun run;
    run.env["ZOL_DIALOG_LOG"] = std::nullopt;
    run.Start({});
    ASSERT_TRUE(run.WaitForWindow("Language selection", kLimit)) << run.Stdout();
    ASSERT_TRUE(EndsBy(run, SIGINT, std::chrono::seconds(2)));
    EXPECT_FALSE(std::filesystem::exists(run.ConfigFile())) << "options unwritten";
    EXPECT_FALSE(run.TempLeftovers());
}
