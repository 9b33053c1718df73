// A login into a database server that takes the connection and never
// answers (a TCP relay gone silent): the remote port answers all along, the
// login fails in time with "Could not reach server!" and an events-log line
// naming the server, a remote one without a box and a typed one with it; a
// QUIT during the wait ends the program, and once the server answers the
// next login works.
// Before the X11 headers of the program runs, whose macros (None) would
// clash with the window's.
#include "app/app_services.h"
#include "app/globals.h"
#include "main/logindlg.h"
#include "main/mainframe.h"

#include "program_remote.h"

#include "program_db.h"
#include "sim/sim_vk740.h"
#include "ui/dialogs.h"
#include "ui/gui_steps.h"
#include "testkit/poll.h"
#include "testkit/tcp_peer.h"
#include "testkit/tcp_relay.h"

#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <memory>

namespace {

using apptest::Clock;
using apptest::ProgramDatabase;
using apptest::ProgramRun;
using Client = testkit::TcpPeer;
using testkit::Contains;

const auto kLimit = std::chrono::seconds(60);
// The login's own limit, and room for a slow machine.
const auto kLoginEnds = std::chrono::seconds(15 + 10);

std::string SilentLine(const std::string &user, int port)
{
    return "Login of \"" + user + "\" failed: the database server 127.0.0.1/" + std::to_string(port) +
           " did not answer";
}

using apptest::StatusAllAlong;

// The program on a VK-740 simulator at its login dialog, its database
// behind the relay.
class LoginSilence : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pdb.Create());
        user = "ZOLSIL" + std::to_string(getpid());
        password = "Si" + std::to_string(getpid() % 100000) + "x";
        ASSERT_TRUE(pdb.AddUser(user, password));
        relay = std::make_unique<testkit::TcpRelay>(testkit::FirebirdPort(pdb.env.host));
        ASSERT_GT(relay->Start(), 0);
    }

    void Start(ProgramRun &run)
    {
        sim = std::make_unique<zolsim::VK740Sim>();
        std::string link = run.dir / "vk740";
        ASSERT_EQ(::symlink(sim->start().c_str(), link.c_str()), 0);
        run.env["XDG_DATA_HOME"] = run.dir / "data";
        apptest::WriteFile(run.ConfigFile(), "ServerName=127.0.0.1/" + std::to_string(relay->Port()) +
                                                 "\nDatabaseName=" + pdb.Path() +
                                                 "\nLocale=en\nDeviceType=2\nDevicePort=" + link + "\nFlowControl=0\n");
        run.Start({});
        port = apptest::WaitForRemotePort(run, kLimit);
        ASSERT_GT(port, 0) << run.Stdout() << run.Dialogs();
    }

    ProgramDatabase pdb;
    std::string user, password;
    std::unique_ptr<testkit::TcpRelay> relay;
    std::unique_ptr<zolsim::VK740Sim> sim;
    int port = 0;
};

} // namespace

TEST_F(LoginSilence, ARemoteLoginIntoASilentServerHoldsNeitherThePortNorQuit)
{
    const std::string login = "LOGIN@" + user + "@" + password;
    relay->Silence();
    {
        ProgramRun run;
        Start(run);
        ASSERT_FALSE(HasFatalFailure());
        Client c(port), watcher(port);
        ASSERT_TRUE(c.connected && watcher.connected);
        const auto sent = Clock::now();
        EXPECT_EQ(c.Ask(login), "READY\r\n");
        const std::string line = SilentLine(user, relay->Port());
        auto replies = StatusAllAlong(watcher, kLoginEnds, [&] { return Contains(run.EventsLog(), line); });
        ASSERT_FALSE(replies.empty());
        for (const std::string &r : replies)
            EXPECT_EQ(r, "NOT LOGGED IN\r\n") << replies.size() << " replies";
        ASSERT_TRUE(Contains(run.EventsLog(), line)) << run.EventsLog();
        EXPECT_LT(Clock::now() - sent, kLoginEnds);
        EXPECT_TRUE(Contains(run.EventsLog(), "Remote login refused: user \"" + user + "\": Could not reach server!"))
            << run.EventsLog();
        EXPECT_EQ(run.Dialogs(), "") << "no box for a remote login";

        // The dialog waits again, and with the server back a LOGIN works (a
        // LOGIN that comes before the dialog is up again is refused, and the
        // read after a refused one is taken as the rest of its password).
        relay->Resume();
        Client again(port);
        EXPECT_TRUE(testkit::PollUntil([&] { return again.Ask(login) == "READY\r\n"; }, kLimit));
        EXPECT_TRUE(testkit::PollUntil([&] { return watcher.Ask("STATUS") == "READY\r\n"; }, kLimit))
            << run.EventsLog();
        EXPECT_EQ(run.Dialogs(), "");
        watcher.Send("QUIT");
        ASSERT_TRUE(run.Wait(kLimit));
        EXPECT_TRUE(run.Exited());
        EXPECT_EQ(run.ExitCode(), 0);
    }

    // A QUIT while the login waits on the silent server ends the program
    // without waiting for the login's limit.
    relay->Silence();
    ProgramRun run;
    Start(run);
    ASSERT_FALSE(HasFatalFailure());
    Client c(port), other(port);
    ASSERT_TRUE(c.connected && other.connected);
    EXPECT_EQ(c.Ask(login), "READY\r\n");
    EXPECT_EQ(other.Ask("STATUS"), "NOT LOGGED IN\r\n");
    const auto quit = Clock::now();
    other.Send("QUIT");
    ASSERT_TRUE(run.Wait(std::chrono::seconds(10))) << "still running 10 s after QUIT";
    EXPECT_LT(Clock::now() - quit, std::chrono::seconds(5));
    EXPECT_TRUE(run.Exited());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Dialogs(), "");
}

namespace {

// The main window in this process, its login typed into the dialog, the
// database behind a silent relay; boxes go through the dialog script.
class TypedLoginSilence : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        ASSERT_TRUE(pdb.Create());
        relay = std::make_unique<testkit::TcpRelay>(testkit::FirebirdPort(pdb.env.host));
        ASSERT_GT(relay->Start(), 0);
        Options.InitDefaults();
        Options.DeviceType = 0;
        Options.ServerName = wxString::Format("127.0.0.1/%d", relay->Port());
        Options.DatabaseName = pdb.db.DatabaseName;
        SetDBServices(&services);
        frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(450, 340));
        frame->Initialize();
    }
    void TearDown() override
    {
        DB.DisconnectDatabase();
        delete frame;
        SetDBServices(nullptr);
        Options.InitDefaults();
    }

    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::ScratchDir scratch;
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    apptest::EnvVar events{"XDG_STATE_HOME", std::string(scratch / "state")};
    apptest::EnvVar data{"XDG_DATA_HOME", std::string(scratch / "data")};
    TZolGuiDbServices services;
    apptest::ProgramDatabase pdb;
    std::unique_ptr<testkit::TcpRelay> relay;
    TMainFrame *frame = nullptr;
};

} // namespace

TEST_F(TypedLoginSilence, ATypedLoginIntoASilentServerFailsWithItsBoxAndTheNextOneWorks)
{
    relay->Silence();
    auto typeAndLogin = [&] {
        frame->LoginDialog->UserNameText->SetValue(pdb.db.UserName);
        frame->LoginDialog->PasswordText->SetValue(pdb.db.Password);
        ClickButton(frame->LoginDialog->LoginButton);
    };
    auto dialogUp = [&] { return frame->LoginDialog && frame->LoginDialog->IsModal(); };
    Clock::time_point clicked;
    Clock::duration failedAfter{};
    std::vector<std::string> saidAtFailure;
    wxDialog anchor(nullptr, wxID_ANY, "steps"); // the steps run in the login's own loops
    TGuiSteps steps;
    steps
        .When(dialogUp,
              [&] {
                  clicked = Clock::now();
                  typeAndLogin();
              })
        .When(dialogUp,
              [&] {
                  failedAfter = Clock::now() - clicked;
                  saidAtFailure = TDialogScript::CallLines();
                  relay->Resume();
                  typeAndLogin();
              })
        .Start(&anchor, int(std::chrono::milliseconds(kLoginEnds).count()));
    wxCommandEvent login(wxEVT_MENU, 119);
    frame->OnLogin(login);
    EXPECT_TRUE(steps.Done());
    EXPECT_LT(failedAfter, kLoginEnds);
    ASSERT_EQ(saidAtFailure.size(), 1u);
    EXPECT_TRUE(Contains(saidAtFailure[0], "Could not reach server!")) << saidAtFailure[0];
    const std::string events = apptest::ReadFile(scratch / "state/zolvex/events.log");
    EXPECT_TRUE(Contains(events, SilentLine(std::string(pdb.db.UserName.utf8_str()), relay->Port()))) << events;
    EXPECT_TRUE(DB.IsConnected());
    EXPECT_EQ(frame->UserText->GetLabel(), DB.FullName);
}
