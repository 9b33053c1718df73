// The program ended by a signal (a desktop logout, a service manager,
// `kill`, Ctrl+C): it closes as the remote QUIT closes it, without a box and
// with exit code 0, at the login dialog as well; at the first start's
// language choice and at the missing-resource box it ends the start, the
// options unwritten; in the database administration whatever box is up, and
// while a step waits on a silent server, it closes as "Close" does, the
// options written. (A signal during a run and during a store:
// gui_db_outage.cpp, on the program starts it has anyway.)
// Before the X11 headers of the program runs, whose macros (None) would
// clash with the window's.
#include "app/globals.h"
#include "main/admindlg.h"

#include <wx/button.h>

#include "program_run.h"

#include "program_db.h"
#include "testkit/poll.h"
#include "testkit/tcp_peer.h"
#include "testkit/tcp_relay.h"

#include <signal.h>

#include <functional>
#include <memory>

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

// How long the administration may take to end after the signal.
const auto kAdministrationEnd = std::chrono::seconds(3);

// The program in the database administration ("dbsetup"), its server behind
// a relay so that the test sees each database step end; real boxes unless
// the run logs them.
class Administration {
public:
    bool Start(ProgramRun &run, const std::string &databasePath)
    {
        relay = std::make_unique<testkit::TcpRelay>(testkit::FirebirdPort(env.host));
        if (!env.ok || relay->Start() == 0) {
            ADD_FAILURE() << (env.ok ? "relay" : scratch::missing_env_message());
            return false;
        }
        server = "127.0.0.1/" + std::to_string(relay->Port());
        apptest::WriteFile(run.ConfigFile(), "ServerName=" + server + "\nDatabaseName=" + databasePath + "\nLocale=en\n");
        run.Start({"dbsetup"});
        return run.WaitForWindow(kTitle, kLimit);
    }
    // The password typed, then "Connect"; true once `tests` of its two
    // tests (the server's, then the database's) have ended, their
    // connections closed.
    bool Connect(ProgramRun &run, const std::string &password, int tests = 2)
    {
        const int before = relay->Accepted();
        if (!run.Type(kTitle, ConnectKeys(password), kLimit))
            return false;
        return testkit::PollUntil([&] { return relay->Accepted() >= before + tests && relay->Open() == 0; }, kLimit);
    }
    // The server field has the focus at the start; next come its list's
    // button, the password and "Connect".
    static std::vector<std::string> ConnectKeys(const std::string &password)
    {
        return {"Tab", "Tab", "text:" + password, "Tab", "Return"};
    }
    // Clicks one of the dialog's buttons. After "Connect" the toolkit puts
    // the focus on a stop of its own choosing: a click, unlike the Tab key,
    // needs none.
    bool Press(ProgramRun &run, wxButton *TAdminDialog::*button)
    {
        const wxPoint at = ButtonCentre(button);
        return run.Click(kTitle, at.x, at.y, kLimit);
    }
    // Where a button of the dialog lies in its window: a dialog built here
    // the same way (toolkit, theme, fonts and pictures alike) lays it out
    // alike. Those of the database ("Create database", "Open database",
    // "Delete database") stand packed to the left below the server's rows,
    // so neither the names the dialog shows nor its width move them.
    static wxPoint ButtonCentre(wxButton *TAdminDialog::*button)
    {
        if (!FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"))
            ADD_FAILURE() << "no resource archive";
        TAdminDialog *replica = new TAdminDialog(nullptr);
        wxWindow *control = replica->*button;
        wxPoint at = control->GetPosition() + wxPoint(control->GetSize().x / 2, control->GetSize().y / 2);
        for (wxWindow *up = control->GetParent(); up && up != replica; up = up->GetParent())
            at += up->GetPosition();
        replica->Destroy();
        return at;
    }

    static constexpr const char *kTitle = "Database administration";
    scratch::ServerEnv env = scratch::server_env();
    std::unique_ptr<testkit::TcpRelay> relay;
    std::string server;
};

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

TEST(Signals, EveryBoxUpBeforeTheMainWindowEndsWithTheProgram)
{
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    const std::string missing = "/nonexistent-" + std::to_string(getpid()) + "/lab.fdb";
    const std::string password = pdb.env.password;
    struct Case {
        const char *box;
        int signal;
        std::string database; // the configured one
        // Brings the box up; its window's title.
        std::function<std::string(ProgramRun &, Administration &)> road;
    } cases[] = {
        {"a code message without the kit's text", SIGTERM, missing,
         [&](ProgramRun &run, Administration &admin) {
             // A new database in a folder that does not exist.
             EXPECT_TRUE(admin.Connect(run, password));
             EXPECT_TRUE(admin.Press(run, &TAdminDialog::CreateButton));
             // The form opens with the configured path.
             EXPECT_TRUE(run.Type("Create database", {"Return"}, kLimit));
             return std::string("Error");
         }},
        {"the kit's box over the code message", SIGINT, missing,
         [&](ProgramRun &run, Administration &admin) {
             // Its box is up before the database test.
             EXPECT_TRUE(admin.Connect(run, "not" + password, 1));
             return std::string("Zolvex Error");
         }},
        {"the create form", SIGHUP, missing,
         [&](ProgramRun &run, Administration &admin) {
             EXPECT_TRUE(admin.Connect(run, password));
             EXPECT_TRUE(admin.Press(run, &TAdminDialog::CreateButton));
             return std::string("Create database");
         }},
        {"the delete question", SIGTERM, pdb.Path(),
         [&](ProgramRun &run, Administration &admin) {
             EXPECT_TRUE(admin.Connect(run, password));
             EXPECT_TRUE(admin.Press(run, &TAdminDialog::DropButton));
             return std::string("Database delete");
         }},
        {"the missing-resource box", SIGINT, "",
         [](ProgramRun &run, Administration &) {
             run.env["AppDir"] = run.dir / "noapp";
             run.Start({});
             return std::string("Error");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        ProgramRun run;
        run.env["ZOL_DIALOG_LOG"] = std::nullopt;
        Administration admin;
        const bool administration = !c.database.empty();
        if (administration) {
            ASSERT_TRUE(admin.Start(run, c.database)) << run.Stdout();
        }
        const std::string window = c.road(run, admin);
        ASSERT_TRUE(run.WaitForWindow(window, kLimit)) << window;
        ASSERT_TRUE(EndsBy(run, c.signal, kAdministrationEnd)) << run.Stdout();
        EXPECT_FALSE(run.TempLeftovers());
        if (!administration) {
            EXPECT_FALSE(std::filesystem::exists(run.ConfigFile())) << "options unwritten";
            continue;
        }
        // Written whole, as "Close" writes them: nothing chosen, no password.
        const std::string options = "\n" + apptest::ReadFile(run.ConfigFile());
        EXPECT_TRUE(Contains(options, "\nServerName=" + admin.server + "\n")) << options;
        EXPECT_TRUE(Contains(options, "\nDatabaseName=" + c.database + "\n")) << options;
        EXPECT_TRUE(Contains(options, "\nPassword=\n")) << options;
    }
    EXPECT_FALSE(pdb.Texts("SELECT VERSION FROM DB_VERSION").empty()) << "the delete question was not answered Yes";
}

TEST(Signals, AnAdministrationStepOnASilentServerIsToldWithinItsLimitAndASignalEndsItsWait)
{
    // A step that only attaches gives up after 4 s here (15 s in a laboratory).
    const auto attachLimit = std::chrono::seconds(4);
    ProgramDatabase pdb;
    ASSERT_TRUE(pdb.Create());
    ProgramRun run;
    run.env["ZOL_TEST_DB_WATCH"] = "30,10,60,5,20,4";
    Administration admin;
    ASSERT_TRUE(admin.Start(run, pdb.Path())) << run.Stdout();

    // "Connect": its server test finds the server silent.
    admin.relay->SilenceAtNextRequest();
    ASSERT_TRUE(run.Type(Administration::kTitle, Administration::ConnectKeys(pdb.env.password), kLimit));
    ASSERT_TRUE(testkit::PollUntil([&] { return admin.relay->Silent(); }, kLimit));
    const auto silent = Clock::now();
    const std::string told = "message|Error|Could not reach server!\n";
    ASSERT_TRUE(testkit::PollUntil([&] { return Contains(run.Dialogs(), told); }, kLimit)) << run.Dialogs();
    const auto toldAt = Clock::now();
    EXPECT_GT(toldAt - silent, attachLimit - std::chrono::seconds(1)) << "given up by its limit";
    EXPECT_LT(toldAt - silent, std::chrono::seconds(15));

    // Its database test waits on the silent server now: a signal ends the
    // program without waiting for the test's limit.
    ASSERT_TRUE(EndsBy(run, SIGTERM, kAdministrationEnd)) << run.Stdout();
    EXPECT_LT(Clock::now() - toldAt, attachLimit) << "the signal came during the database test's wait";
    EXPECT_EQ(run.Dialogs(), told) << "nothing more was told";
    const std::string options = "\n" + apptest::ReadFile(run.ConfigFile());
    EXPECT_TRUE(Contains(options, "\nDatabaseName=" + pdb.Path() + "\n")) << options;
    EXPECT_FALSE(run.TempLeftovers());
}
