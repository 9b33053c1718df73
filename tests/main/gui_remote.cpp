// The remote control of the running program: a peer on loopback logs in,
// asks for the state, starts and stops a measurement and closes the program,
// against a scratch database on the Firebird test server.
#include "program_run.h"

#include "program_db.h"
#include "database/spect_row.h"
#include "main/tcp_commands.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "sim/sim_vk740.h"
#include "testkit/tcp_peer.h"

#include <memory>
#include <regex>
#include <sstream>

namespace {

using apptest::Clock;
using apptest::ProgramDatabase;
using apptest::ProgramRun;

const auto kLimit = std::chrono::seconds(60);

using Client = testkit::TcpPeer;
using testkit::Contains;

int WaitForPort(ProgramRun &run)
{
    return apptest::WaitForRemotePort(run, kLimit);
}

// The local address of the listening socket with that port in the child's
// view of /proc/net/tcp ("0100007F" is 127.0.0.1), or empty.
std::string ListeningAddress(pid_t pid, int port)
{
    std::istringstream in(apptest::ReadFile("/proc/" + std::to_string(pid) + "/net/tcp"));
    std::string line;
    char portHex[8];
    snprintf(portHex, sizeof portHex, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st;
        f >> sl >> local >> remote >> st;
        if (st == "0A" && local.size() > 5 && local.substr(local.size() - 4) == portHex)
            return local.substr(0, local.size() - 5);
    }
    return std::string();
}

// Polls `done` until it holds, `limit` passes or the program ends; the last
// result.
template <typename Done>
bool Eventually(ProgramRun &run, Done done, Clock::duration limit = kLimit)
{
    auto deadline = Clock::now() + limit;
    bool held;
    while (!(held = done()) && Clock::now() < deadline && run.Pid() > 0)
        run.WaitForFile(run.dir / "never", std::chrono::milliseconds(20)); // the poll interval
    return held;
}

// Polls STATUS until the reply differs from `from`, or `limit` passes.
std::string StatusOnceNot(ProgramRun &run, Client &c, const std::string &from, Clock::duration limit = kLimit)
{
    std::string reply;
    Eventually(run, [&] { return (reply = c.Ask("STATUS")) != from; }, limit);
    return reply;
}

// The texts the query returns once they equal `want`, or what it returned
// at the deadline (the program's commit is not ordered with its replies).
std::vector<std::string> TextsOnce(ProgramRun &run, ProgramDatabase &pdb, const std::string &sql,
                                   const std::vector<std::string> &want)
{
    std::vector<std::string> texts;
    Eventually(run, [&] { return (texts = pdb.Texts(sql)) == want; });
    return texts;
}

// Logs in and returns the state once the login and the instrument's
// connection have settled.
std::string StateAfterLogin(ProgramRun &run, Client &c, const std::string &user, const std::string &password)
{
    EXPECT_EQ(c.Ask("LOGIN@" + user + "@" + password), "READY\r\n");
    std::string state = StatusOnceNot(run, c, "NOT LOGGED IN\r\n");
    if (state == "NO DEVICE\r\n")
        state = StatusOnceNot(run, c, state);
    return state;
}

// A LOGIN sent until it is taken: the read right after a refused LOGIN may
// be taken as the rest of its password ("ERROR"), the one after never is.
std::string LoginTaken(Client &c, const std::string &login)
{
    std::string reply = c.Ask(login);
    return reply == "ERROR\r\n" ? c.Ask(login) : reply;
}

// One account's remote session: two peers at once, refused and split
// logins, a wrong password then the right one, the measurement commands'
// refusals and a start, the state, and QUIT; then what the program stored,
// logged and traced, with the password nowhere.
void RunSession(ProgramDatabase &pdb, const std::string &user, const std::string &password)
{
    ProgramRun run;
    apptest::WriteFile(run.ConfigFile(), pdb.Config(0));
    std::filesystem::create_directories(run.dir / "work/debug");
    run.Start({});
    int port = WaitForPort(run);
    ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
    EXPECT_EQ(ListeningAddress(run.Pid(), port), "0100007F") << "bound to 127.0.0.1 only";

    Client c(port), second(port);
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(second.connected);
    // Two peers at once, each answered.
    c.Send("STATUS");
    second.Send("STATUS");
    EXPECT_EQ(c.Read(), "NOT LOGGED IN\r\n");
    EXPECT_EQ(second.Read(), "NOT LOGGED IN\r\n");

    EXPECT_EQ(c.Ask("MEAS@0"), "ERROR\r\n");
    EXPECT_FALSE(Contains(run.Dialogs(), "sufficient rights")) << "no box on the remote road";
    // A LOGIN without its password, then the rest in a read of its own that
    // looks like a command: not run, not traced, not logged.
    EXPECT_EQ(c.Ask("LOGIN@" + user), "ERROR\r\n");
    EXPECT_EQ(c.Ask("meas@0Secret1"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("LOGIN@" + user + "@"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("STOPSecret2"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("STATUSmarkC3"), "UNKNOWN\r\n") << "one read only";

    // A wrong password: no box, an events-log line, the dialog waits on.
    EXPECT_EQ(c.Ask("LOGIN@" + user + "@wrong"), "READY\r\n");
    const std::string refused = "Remote login refused: user \"" + user + "\": Incorrect password!\n";
    EXPECT_TRUE(Eventually(run, [&] { return Contains(run.EventsLog(), refused); })) << run.EventsLog();
    EXPECT_EQ(c.Ask("STATUSSecret3"), "ERROR\r\n") << "the rest of the refused password";
    EXPECT_EQ(second.Ask("STATUS"), "NOT LOGGED IN\r\n");
    EXPECT_EQ(run.Dialogs(), "") << "no box";

    EXPECT_EQ(LoginTaken(c, "LOGIN@" + user + "@" + password), "READY\r\n");
    EXPECT_EQ(StatusOnceNot(run, c, "NOT LOGGED IN\r\n"), "NO DEVICE\r\n");
    EXPECT_EQ(c.Ask("LOGIN@x@y"), "READY\r\n");

    EXPECT_EQ(c.Ask("MEAS@abc"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("MEAS@99"), "ERROR\r\n");
    // The steel method's least squares divide by the weight: a MEAS without
    // it starts nothing; with every field it is taken, and refused because
    // there is no instrument to measure with.
    EXPECT_EQ(c.Ask("MEAS@0@SAMPLE:X"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("MEAS@0@SAMPLE:X@WEIGHT:1.5@THICKNESS:10"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("STOP"), "READY\r\n");

    EXPECT_EQ(c.Ask("status\r\n"), "NO DEVICE\r\n");
    EXPECT_EQ(c.Ask(" STATUS"), "UNKNOWN\r\n");
    EXPECT_EQ(second.Ask("FOO"), "UNKNOWN\r\n");

    c.Send("QUIT");
    EXPECT_EQ(c.Read(), "");
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_FALSE(Contains(run.Dialogs(), "Do you really want to quit?"));

    std::string conf = apptest::ReadFile(run.ConfigFile());
    std::istringstream lines(conf);
    std::string line;
    int values = 0;
    // Column widths of the pages' lists ("RESULTS00"...: a list name and a
    // two- or three-digit column) are remembered beside the 42 options.
    const std::regex columnWidth("^[A-Z]+[0-9]{2,3}=.*");
    while (std::getline(lines, line))
        values += line.find('=') != std::string::npos && !std::regex_match(line, columnWidth);
    EXPECT_EQ(values, 42) << conf;
    EXPECT_TRUE(Contains(conf, "\nUserName=" + user + "\n")) << conf;
    EXPECT_TRUE(Contains(conf, "\nPassword=\n")) << conf;
    EXPECT_FALSE(Contains(conf, "ListenAddress")) << "the address is never written";

    std::string mainLog = apptest::ReadFile(run.dir / "work/debug/main.log");
    EXPECT_TRUE(Contains(mainLog, "Program close.")) << mainLog;
    EXPECT_TRUE(Contains(mainLog, "Saving options.")) << mainLog;
    EXPECT_TRUE(Contains(mainLog, "Verify parameter M16 serial:")) << mainLog;

    // One events-log line per refused MEAS and for the run that never began.
    const std::string events = run.EventsLog();
    for (const char *line : {"MEAS refused: method 0, fields (none): a login is pending\n",
                             "MEAS refused: method abc, fields (none): the method index is not a whole number\n",
                             "MEAS refused: method 99, fields (none): no method at this position of the method list\n",
                             "MEAS refused: method 0 \"Mass activity of steel\", fields SAMPLE:X: Field cannot be "
                             "empty:Sample weight\n",
                             "No sample stored: method \"#1\", fields SAMPLE=\"X\" WEIGHT=1.5 "
                             "THICKNESS=10 REPEAT=0: the measurement could not be started: The instrument did not "
                             "answer.\n",
                             "MEAS refused: method 0 \"Mass activity of steel\", fields "
                             "SAMPLE:X@WEIGHT:1.5@THICKNESS:10: The instrument did not answer.\n"})
        EXPECT_TRUE(Contains(events, line)) << events;

    std::string out = run.Stdout();
    EXPECT_TRUE(Contains(out, "RX  --- LOGIN@" + user + "@***\n")) << out;
    EXPECT_TRUE(Contains(out, "TX  --- NO DEVICE\\r\\n\n")) << out;
    std::string everything = out + run.Dialogs() + conf;
    for (const auto &f : std::filesystem::directory_iterator(run.dir / "work/debug"))
        everything += apptest::ReadFile(f.path());
    everything += events;
    EXPECT_FALSE(Contains(everything, password)) << "the password reached an output or a log";
    for (const char *rest : {"Secret", "markC3"})
        EXPECT_FALSE(Contains(everything, rest)) << "a password's rest reached an output or a log";
}

} // namespace

TEST(Remote, SessionOfTheAdministrator)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    RunSession(pdb, pdb.env.user, pdb.env.password);
}

TEST(Remote, SessionOfALevelTwoUser)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    std::string name = "ZOLREM" + std::to_string(getpid());
    std::string password = "Rp" + std::to_string(getpid() % 100000) + "x";
    ASSERT_TRUE(pdb.AddUser(name, password));
    RunSession(pdb, name, password);
}

// A VK-740 on a pty behind a fixed link, so that the instrument can go away
// and come back under the same port name.
TEST(Remote, MeasurementOnTheVk740Simulator)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    // The methods measure without evaluation: the simulated instrument has
    // no calibration spectra stored.
    pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0");
    std::string name = "ZOLVK" + std::to_string(getpid());
    std::string password = "Vk" + std::to_string(getpid() % 100000) + "x";
    ASSERT_TRUE(pdb.AddUser(name, password));

    auto sim = std::make_unique<zolsim::VK740Sim>();
    sim->set_pace(std::chrono::milliseconds(2));
    ProgramRun run;
    std::string link = run.dir / "vk740";
    ASSERT_EQ(::symlink(sim->start().c_str(), link.c_str()), 0);
    apptest::WriteFile(run.ConfigFile(), pdb.Config(2) + "DevicePort=" + link + "\nFlowControl=0\n");
    run.Start({});
    int port = WaitForPort(run);
    ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
    Client c(port);
    ASSERT_TRUE(c.connected);

    EXPECT_EQ(StateAfterLogin(run, c, name, password), "READY\r\n");

    EXPECT_EQ(c.Ask("MEAS@0@SAMPLE:A-17@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    // 300 frames 2 ms apart: however fast the machine, the run is waited on
    // through its states, never through its pace: all frames sent, the run
    // over (MEASURING may or may not be seen before) and the row stored.
    EXPECT_TRUE(sim->wait_frames(300, kLimit)) << "the steel method's 300 s at one frame a second";
    EXPECT_EQ(StatusOnceNot(run, c, "MEASURING\r\n"), "READY\r\n");
    EXPECT_GE(sim->frames_sent(), 300);
    // Stored with the command's values.
    EXPECT_EQ(TextsOnce(run, pdb, "SELECT SAMPLE FROM DB_SAMPLES", {"A-17"}), std::vector<std::string>{"A-17"});
    EXPECT_EQ(pdb.Texts("SELECT CAST(WEIGHT * 100 AS INTEGER) FROM DB_SAMPLES"), std::vector<std::string>{"1250"});

    // STOP ends a remote measurement without asking. One frame a second, as
    // the instrument sends them: the 600 s run cannot end by itself meanwhile.
    sim->set_pace(std::chrono::milliseconds(1000));
    EXPECT_EQ(c.Ask("MEAS@1@SAMPLE:B-1@WEIGHT:2"), "OK\r\n");
    EXPECT_TRUE(Eventually(run, [&] { return sim->measuring(); })) << "the instrument was started";
    EXPECT_EQ(c.Ask("STATUS"), "MEASURING\r\n");
    EXPECT_EQ(c.Ask("STOP"), "READY\r\n");
    EXPECT_EQ(c.Ask("STATUS"), "READY\r\n");
    EXPECT_TRUE(sim->wait_idle(std::chrono::seconds(30))) << "the instrument was told to stop";

    // The instrument lost during a remote run: the run ends without a box.
    EXPECT_EQ(c.Ask("MEAS@1@SAMPLE:B-2@WEIGHT:2"), "OK\r\n");
    EXPECT_TRUE(Eventually(run, [&] { return sim->measuring(); })) << "the instrument was started";
    EXPECT_EQ(c.Ask("STATUS"), "MEASURING\r\n");
    sim.reset();
    EXPECT_EQ(StatusOnceNot(run, c, "MEASURING\r\n"), "NO DEVICE\r\n");
    sim = std::make_unique<zolsim::VK740Sim>();
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(sim->start().c_str(), link.c_str()), 0);
    EXPECT_EQ(StatusOnceNot(run, c, "NO DEVICE\r\n"), "READY\r\n") << "reconnected by the timer";
    EXPECT_EQ(run.Dialogs(), "") << "no box for a remote run";

    // Lost while the measurement page shows the method list, with no remote
    // run: told once, as on screen.
    EXPECT_EQ(c.Ask("MEAS@x"), "ERROR\r\n");
    sim.reset();
    EXPECT_EQ(StatusOnceNot(run, c, "READY\r\n"), "NO DEVICE\r\n");

    c.Send("QUIT");
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Dialogs(), "message|Error|Measuring device has been disconnected. Operation will be terminated!\n");
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"A-17"});
    const std::string events = run.EventsLog();
    const std::string dust = "No sample stored: method \"Mass activity of dust and slag\", fields SAMPLE=\"B-";
    EXPECT_TRUE(Contains(events, dust + "1\" WEIGHT=2: stopped before the end\n")) << events;
    EXPECT_TRUE(Contains(events, dust + "2\" WEIGHT=2: the instrument was lost\n")) << events;
    EXPECT_TRUE(Contains(events, "MEAS refused: method x, fields (none): the method index is not a whole number\n"))
        << events;
}

namespace {

// Whether a peer that connects to `port` now gets an answer to STATUS.
bool PortAnswers(int port)
{
    Client c(port);
    return c.connected && !c.Ask("STATUS").empty();
}

const char kNoDatabase[] = "DatabaseName=/data/lab.fdb\nLocale=en\nDeviceType=0\n";

} // namespace

// A port held by another program is told in the events log, not in a box
// that would hold an unattended start, and tried again until it is free; an
// address that is not valid is told and not tried again.
TEST(Remote, PortInUseIsTriedAgainAndABadAddressIsToldWithoutABox)
{
    int heldPort = 0;
    int holder = testkit::ListenOnLoopback(1, &heldPort);
    ASSERT_GE(holder, 0);
    ::fcntl(holder, F_SETFD, FD_CLOEXEC); // the program must not hold it too
    const std::string at = "127.0.0.1:" + std::to_string(heldPort);
    {
        ProgramRun run;
        run.env["ZOL_REMOTE_PORT"] = std::to_string(heldPort);
        apptest::WriteFile(run.ConfigFile(), kNoDatabase);
        run.Start({});
        const std::string failed = "Could not listen at the specified port ! " + at + ": trying again every 10 s\n";
        EXPECT_TRUE(Eventually(run, [&] { return Contains(run.EventsLog(), failed); })) << run.EventsLog();
        ::close(holder);
        EXPECT_TRUE(Eventually(run, [&] { return PortAnswers(heldPort); })) << "listening once the port is free";
        const std::string events = run.EventsLog();
        EXPECT_TRUE(Contains(events, "Remote control listens at " + at + "\n")) << events;
        EXPECT_EQ(events.find("Could not listen"), events.rfind("Could not listen")) << "told once";
        EXPECT_EQ(run.Dialogs(), "") << "no box";
    }
    {
        ProgramRun run;
        apptest::WriteFile(run.ConfigFile(), std::string(kNoDatabase) + "ListenAddress=localhost\n");
        run.Start({});
        std::string events;
        EXPECT_TRUE(Eventually(run, [&] {
            events = run.EventsLog();
            return Contains(events, "is not an IPv4 address") &&
                   Contains(events, "Could not listen at the specified port !\n");
        })) << events;
        EXPECT_FALSE(Contains(events, "trying again")) << events;
        EXPECT_EQ(run.Dialogs(), "") << "no box";
        EXPECT_TRUE(run.Pid() > 0) << "the program runs on";
        EXPECT_FALSE(Contains(run.Stdout(), "Remote control port:"));
    }
}

// After a remote QUIT the connections of the run that ended still hold the
// port for a while; a new start at once listens on it all the same.
TEST(Remote, QuitAndAnImmediateRestartListenOnTheSamePort)
{
    int port = 0;
    {
        ProgramRun run;
        apptest::WriteFile(run.ConfigFile(), kNoDatabase);
        run.Start({});
        port = WaitForPort(run);
        ASSERT_GT(port, 0) << run.Stdout();
        Client c(port);
        ASSERT_EQ(c.Ask("STATUS"), "NOT LOGGED IN\r\n");
        c.Send("QUIT");
        ASSERT_TRUE(run.Wait(kLimit));
        EXPECT_EQ(run.ExitCode(), 0);
    } // the peer closes after the program: its side of the connection waits out TIME_WAIT

    ProgramRun run;
    run.env["ZOL_REMOTE_PORT"] = std::to_string(port);
    apptest::WriteFile(run.ConfigFile(), kNoDatabase);
    run.Start({});
    EXPECT_TRUE(Eventually(run, [&] { return PortAnswers(port); }, kListenRetryPeriod))
        << "listening before a first retry would be due";
    EXPECT_FALSE(Contains(run.EventsLog(), "Could not listen")) << run.EventsLog();
    Client c(port);
    c.Send("QUIT");
    EXPECT_TRUE(run.Wait(kLimit));
}

namespace {

// Starts the program on the SN-80 simulator through the test-only
// connection override (in place of the USB connection the options name) and
// logs the administrator in; false (with a failure) unless STATUS then says
// READY.
bool StartOnSn80(ProgramDatabase &pdb, zolsim::InstrumentSim &sim, const std::string &serial, ProgramRun &run,
                 std::unique_ptr<Client> *client)
{
    sim.set_serial(serial);
    const int simPort = sim.start_tcp();
    EXPECT_GT(simPort, 0);
    char cs[128] = {0};
    MXX_make_net_conn_string(cs, "127.0.0.1", simPort);
    run.env["ZOL_TEST_DEVICE_CONN"] = std::string(cs);
    apptest::WriteFile(run.ConfigFile(), pdb.Config(1) + "M16Serial=" + serial + "\n");
    run.Start({});
    int port = WaitForPort(run);
    EXPECT_GT(port, 0) << run.Stdout() << run.Dialogs();
    if (port <= 0)
        return false;
    *client = std::make_unique<Client>(port);
    Client &c = **client;
    EXPECT_TRUE(c.connected);
    std::string state = StateAfterLogin(run, c, pdb.env.user, pdb.env.password);
    EXPECT_EQ(state, "READY\r\n") << run.Dialogs();
    return c.connected && state == "READY\r\n";
}

} // namespace

// The test-only connection override takes the program to the SN-80
// simulator over TCP in place of the USB connection the options name.
TEST(Remote, TestConnectionOverrideReachesTheSn80Simulator)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    ProgramRun run;
    std::unique_ptr<Client> client;
    ASSERT_TRUE(StartOnSn80(pdb, sim, "20004711", run, &client));
    Client &c = *client;
    EXPECT_TRUE(sim.client_connected());
    EXPECT_FALSE(sim.requests().empty());

    c.Send("QUIT");
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
}

namespace {

// The reply to STATUS once the peer has paused after the bytes it sent
// before: a STATUS that follows the rest of a refused command without a
// pause is dropped with it, so it is sent again after a second of silence.
std::string StatusAfterPause(Client &c)
{
    auto deadline = Clock::now() + kLimit;
    std::string reply;
    while (reply.empty() && Clock::now() < deadline) {
        c.Send("STATUS");
        reply = c.Read(std::chrono::seconds(1));
    }
    return reply;
}

// The lines of `out` that begin with `start` and hold `part`.
size_t LinesWith(const std::string &out, const std::string &start, const std::string &part)
{
    std::istringstream in(out);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line))
        n += line.compare(0, start.size(), start) == 0 && Contains(line, part);
    return n;
}

} // namespace

// A command longer than one read is refused whole: one "ERROR", nothing
// started or stored, and the connection serves the next command.
TEST(Remote, OverLongCommandIsRefusedWhole)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0"); // the simulator has no calibration spectra
    auto sim = std::make_unique<zolsim::VK740Sim>();
    sim->set_pace(std::chrono::milliseconds(2));
    ProgramRun run;
    apptest::WriteFile(run.ConfigFile(), pdb.Config(2) + "DevicePort=" + sim->start() + "\nFlowControl=0\n");
    run.Start({});
    int port = WaitForPort(run);
    ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
    Client c(port);
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(StateAfterLogin(run, c, pdb.env.user, pdb.env.password), "READY\r\n");

    // Its first 1023 bytes alone would be a valid start.
    std::string meas = "MEAS@0@WEIGHT:12.5@THICKNESS:10";
    while (meas.size() < 100 * 1024)
        meas += "@SAMPLE:LONG-1";
    c.Send(meas);
    EXPECT_EQ(c.Read(), "ERROR\r\n");
    EXPECT_EQ(StatusAfterPause(c), "READY\r\n") << "nothing started";
    EXPECT_EQ(pdb.Texts("SELECT COUNT(*) FROM DB_SAMPLES"), std::vector<std::string>{"0"});

    EXPECT_EQ(c.Ask("MEAS@0@SAMPLE:SHORT-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
    EXPECT_EQ(StatusOnceNot(run, c, "MEASURING\r\n"), "READY\r\n");
    EXPECT_EQ(pdb.Texts("SELECT SAMPLE FROM DB_SAMPLES"), std::vector<std::string>{"SHORT-1"});

    c.Send("QUIT");
    ASSERT_TRUE(run.Wait(kLimit));
    EXPECT_EQ(run.ExitCode(), 0);
    std::string out = run.Stdout();
    EXPECT_EQ(LinesWith(out, "TX  --- ", "ERROR"), 1u) << out;
    // The refused read is shown, its rest only as lengths.
    EXPECT_EQ(LinesWith(out, "RX  --- ", "LONG-1"), 1u) << out;
    EXPECT_TRUE(Contains(out, "RX  --- MEAS@0@WEIGHT:12.5@THICKNESS:10@SAMPLE:LONG-1@")) << out;
    EXPECT_GE(LinesWith(out, "RX  --- <", " bytes>"), 1u) << out;
}

namespace {

// The program logged in through the test connection to an SN-80 simulator
// that sends a spectrum every 10 ms.
struct Sn80Session {
    ProgramDatabase pdb;
    std::unique_ptr<zolsim::InstrumentSim> sim;
    int simPort = 0;
    ProgramRun run;
    std::unique_ptr<Client> c;
    const std::string serial = "20004712";

    std::unique_ptr<zolsim::InstrumentSim> NewSim()
    {
        auto s = std::make_unique<zolsim::InstrumentSim>(zolsim::InstrumentFamily::SN80);
        s->set_serial(serial);
        s->set_spectrum_pace(std::chrono::milliseconds(10));
        return s;
    }
    // `methods`: how the methods measure (an UPDATE of DB_METHODS).
    void Start(const std::string &methods)
    {
        ASSERT_TRUE(pdb.Create());
        pdb.Exec(methods);
        sim = NewSim();
        simPort = sim->start_tcp();
        ASSERT_GT(simPort, 0);
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", simPort);
        run.env["ZOL_TEST_DEVICE_CONN"] = std::string(cs);
        run.env["XDG_STATE_HOME"] = run.dir / "state";
        apptest::WriteFile(run.ConfigFile(), pdb.Config(1) + "M16Serial=" + serial + "\n");
        run.Start({});
        int port = WaitForPort(run);
        ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
        c = std::make_unique<Client>(port);
        ASSERT_TRUE(c->connected);
        ASSERT_EQ(StateAfterLogin(run, *c, pdb.env.user, pdb.env.password), "READY\r\n") << run.Dialogs();
    }
    // One remote measurement of the first method, to its end.
    void Measure()
    {
        ASSERT_EQ(c->Ask("MEAS@0@SAMPLE:F-1@WEIGHT:12.5@THICKNESS:10"), "OK\r\n");
        EXPECT_EQ(StatusOnceNot(run, *c, "MEASURING\r\n"), "READY\r\n");
    }
    void Quit()
    {
        c->Send("QUIT");
        ASSERT_TRUE(run.Wait(kLimit));
        EXPECT_EQ(run.ExitCode(), 0);
    }
};

} // namespace

// An SN-80 whose link drops without a plug event (its simulator stops and
// starts again on the same port) is retried by the timer and comes back by
// itself; the next measurement is stored.
TEST(Remote, AnSn80ThatComesBackIsConnectedAgainByItself)
{
    Sn80Session s;
    s.Start("UPDATE DB_METHODS SET LSQ_ANALYSIS=0, MEASURE_PERIOD=5");
    if (HasFatalFailure())
        return;

    s.sim.reset();
    EXPECT_EQ(StatusOnceNot(s.run, *s.c, "READY\r\n"), "NO DEVICE\r\n");
    s.sim = s.NewSim();
    ASSERT_EQ(s.sim->start_tcp(s.simPort), s.simPort);
    EXPECT_EQ(StatusOnceNot(s.run, *s.c, "NO DEVICE\r\n", std::chrono::seconds(15)), "READY\r\n")
        << "connected again by the timer within 15 s";

    s.Measure();
    EXPECT_EQ(s.pdb.Texts("SELECT COUNT(*) FROM DB_SAMPLES"), std::vector<std::string>{"1"});
    s.Quit();
    std::string events = apptest::ReadFile(s.run.dir / "state/zolvex/events.log");
    EXPECT_TRUE(Contains(events, "Instrument connected again: " + s.serial)) << events;
}

// Spectra every 10 ms, faster than the page handles them: what is stored is
// still the instrument's exact sum, and the measuring time its preset.
TEST(Remote, AFastInstrumentsSpectrumIsStoredWithItsExactSumsAndPreset)
{
    const int preset = 300;
    Sn80Session s;
    // Identification only: evaluated (so the measuring time is stored)
    // without calibration spectra.
    s.Start("UPDATE DB_METHODS SET LSQ_ANALYSIS=2, MEASURE_PERIOD=" + std::to_string(preset));
    if (HasFatalFailure())
        return;
    s.Measure();
    EXPECT_EQ(s.sim->spectra_sent(), preset);
    EXPECT_EQ(s.pdb.Texts("SELECT MEAS_TIME FROM DB_RESULTS"), std::vector<std::string>{std::to_string(preset)});

    std::string bytes;
    IBPP::Database db = scratch::attach(s.pdb.env, s.pdb.Path());
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT S.SPECTRUM FROM DB_SPECT S JOIN DB_SAMPLES P ON P.SPECT_ID = S.ID");
    ASSERT_TRUE(st->Fetch());
    IBPP::Blob blob = IBPP::BlobFactory(db, tr);
    st->Get(1, blob);
    blob->Load(bytes);
    tr->Commit();
    db->Disconnect();
    std::vector<int32_t> stored = DecodeSpectrumBlob(bytes);
    std::vector<uint64_t> sent = s.sim->spectrum_sum();
    ASSERT_EQ(stored.size(), 1024u);
    for (size_t i = 0; i < 1023; i++)
        ASSERT_EQ(uint64_t(uint32_t(stored[i])), sent[i]) << "channel " << i;
    EXPECT_EQ(stored[1023], 0) << "the last channel is cleared on the way in";
    s.Quit();
}

// An instrument that does not measure: its high-voltage reply is unreadable,
// or it refuses the start. MEAS is answered "ERROR" and nothing goes on. One
// that acknowledges the start and then sends nothing is answered "OK", and
// the run ends after the silence limit (shortened by the test variable):
// STATUS is "READY" again. A store that fails after "OK" (a field that is
// no sample column). Each leaves its events-log line, none a box.
TEST(Remote, AnInstrumentThatDoesNotMeasureAndAFailedStoreAreInTheEventsLog)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    // No evaluation: the simulator has no calibration spectra stored. A
    // short run at a gentle pace.
    pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0, MEASURE_PERIOD=60");
    const std::vector<std::string> methods = pdb.Texts("SELECT ID FROM DB_METHODS ORDER BY ID");
    ASSERT_GE(methods.size(), 2u);
    pdb.Exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,MAXI,FLAGS) "
             "VALUES (9001,'NOCOLUMN','No column',2,10,1)");
    pdb.Exec("INSERT INTO DB_METHODS_SAMPLE_DESC (ID,MET_ID,SAMPLE_DESC_ID,FLAGS) VALUES (9201," + methods[1] + ",9001,0)");

    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    sim.set_spectrum_pace(std::chrono::milliseconds(20));
    ProgramRun run;
    run.env["ZOL_TEST_SPECTRUM_SILENCE_MS"] = "2000";
    std::unique_ptr<Client> client;
    ASSERT_TRUE(StartOnSn80(pdb, sim, "20004712", run, &client));
    Client &c = *client;

    const std::vector<uint8_t> highVoltage = sim.reply_of(1010);
    sim.set_reply(1010, {1, 2, 3, 4}); // longer than the two bytes asked for
    EXPECT_EQ(c.Ask("MEAS@1@SAMPLE:S-1@WEIGHT:2"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("STATUS"), "READY\r\n");
    sim.set_reply(1010, highVoltage);

    sim.set_start_mode(zolsim::StartMode::Refuse);
    EXPECT_EQ(c.Ask("MEAS@1@SAMPLE:S-3@WEIGHT:2"), "ERROR\r\n");
    EXPECT_EQ(c.Ask("STATUS"), "READY\r\n");

    sim.set_start_mode(zolsim::StartMode::Ignore);
    EXPECT_EQ(c.Ask("MEAS@1@SAMPLE:S-4@WEIGHT:2"), "OK\r\n");
    EXPECT_EQ(c.Ask("STATUS"), "MEASURING\r\n");
    EXPECT_EQ(StatusOnceNot(run, c, "MEASURING\r\n", std::chrono::seconds(20)), "READY\r\n")
        << "ended within the limit and a few looks";
    sim.set_start_mode(zolsim::StartMode::Normal);

    EXPECT_EQ(c.Ask("MEAS@1@SAMPLE:S-2@WEIGHT:2@NOCOLUMN:x"), "OK\r\n");
    EXPECT_EQ(StatusOnceNot(run, c, "MEASURING\r\n"), "READY\r\n") << run.Dialogs();
    auto deadline = Clock::now() + kLimit;
    while (!Contains(run.EventsLog(), "S-2") && Clock::now() < deadline)
        run.WaitForFile(run.dir / "never", std::chrono::milliseconds(20)); // the poll interval

    c.Send("QUIT");
    ASSERT_TRUE(run.Wait(kLimit));
    ASSERT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Dialogs(), "") << "no box on the remote road";
    EXPECT_EQ(pdb.Texts("SELECT COUNT(*) FROM DB_SAMPLES"), std::vector<std::string>{"0"});
    const std::string events = run.EventsLog();
    const std::string head = "No sample stored: method \"Mass activity of dust and slag\", fields SAMPLE=\"S-";
    const std::string refused = "MEAS refused: method 1 \"Mass activity of dust and slag\", fields SAMPLE:S-";
    for (const std::string &line :
         {refused + "1@WEIGHT:2: The instrument did not answer.\n", refused + "3@WEIGHT:2: The instrument did not answer.\n",
          head + "3\" WEIGHT=2 NOCOLUMN=\"\": the measurement could not be started: The instrument did not answer.\n",
          head + "4\" WEIGHT=2 NOCOLUMN=\"\": the instrument sent no spectrum for 2 s\n",
          head + "2\" WEIGHT=2 NOCOLUMN=\"x\": storing failed: The sample description field \"NOCOLUMN\" is no column "
                 "of DB_SAMPLES; the measurement was not stored.\n"})
        EXPECT_TRUE(Contains(events, line)) << line << "\n" << events;
}
