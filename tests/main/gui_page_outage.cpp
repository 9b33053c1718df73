// The operator's pages while the database goes away, in the main window
// in-process: the SN-80 simulator measures, the database sits behind a TCP
// relay that is silenced or stopped. A background whose store meets the
// silence is told on the calibration overview and in the events log while
// the window goes on living, nothing of it is stored, and the next one is;
// a Results row whose read failed says so in words and is read when it is
// chosen again after the outage.
#include "app_test_env.h"
#include "program_db.h"

#include "app/globals.h"
#include "app/options.h"
#include "calibration/calib_rules.h"
#include "calibration/calibmeas.h"
#include "calibration/calibratepanel.h"
#include "calibration/calibsel.h"
#include "main/main_state.h"
#include "main/mainframe.h"
#include "measure/metpan.h"
#include "protocol/mxx_comm.h"
#include "results/resultspanel.h"
#include "sim/sim_instrument.h"
#include "testkit/tcp_peer.h"
#include "testkit/tcp_relay.h"
#include "ui/dialogs.h"
#include "testkit/wx_loop.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;
using testkit::Contains;

int Occurrences(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

const char *const kSerial = "20004719";
const char *const kMaybeStored = "The background may not have been stored: the database did not answer. Check the "
                                 "overview after the reconnection and measure it again if it is missing.";

class PageOutage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        ASSERT_TRUE(pdb.Create());
        // A background of 30 s, measured at 100 ms a second.
        pdb.Exec("UPDATE DB_METHODS SET BG_MEASURE_PERIOD=30");
        method = std::stoi(pdb.Texts("SELECT MIN(ID) FROM DB_METHODS").at(0));
        relay = std::make_unique<testkit::TcpRelay>(testkit::FirebirdPort(pdb.env.host));
        ASSERT_GT(relay->Start(), 0);
        sim.set_serial(kSerial);
        sim.set_spectrum_pace(std::chrono::milliseconds(100));
        const int simPort = sim.start_tcp();
        ASSERT_GT(simPort, 0);
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", simPort);
        conn.emplace(kTestDeviceConnEnv, std::string(cs));
        Options.InitDefaults();
        Options.DeviceType = 1;
        Options.M16Serial = kSerial;
        Options.ShortDateTimeFmt = "%H:%M:%S"; // the clock tells each tick of the window's timer
        frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(1000, 740));
        frame->Initialize();
        DB.ServerName = wxString::Format("127.0.0.1/%d", relay->Port());
        DB.DatabaseName = pdb.db.DatabaseName;
        DB.UserName = pdb.db.UserName;
        DB.Password = pdb.db.Password;
        ASSERT_EQ(DB.ConnectDatabase(), 0);
        frame->SetState();
        frame->SetVisualState();
        ASSERT_TRUE(WaitFor([] { return Device->IsConnected(); })) << "the simulator is connected";
    }
    void TearDown() override
    {
        DB.DisconnectDatabase();
        delete frame;
        Device = &DeviceNone;
        Options.InitDefaults();
        Operation = 0;
    }

    // Runs an event loop until `done` holds; false at the deadline.
    bool WaitFor(const std::function<bool()> &done, int seconds = 30)
    {
        return done() || testkit::RunLoopUntil(done, std::chrono::seconds(seconds));
    }
    void Command(int id)
    {
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
    }
    void Post(wxWindow *to, int id, int value)
    {
        wxCommandEvent ev(wxEVT_MENU, id);
        ev.SetInt(value);
        wxPostEvent(to, ev);
    }
    // Waits for `n` ticks of the window's timer to have run whole (a tick
    // writes the clock first, and is over when this looks).
    bool Ticks(int n)
    {
        int seen = 0;
        wxString clock = frame->ClockText->GetLabel();
        return WaitFor([&] {
            if (frame->ClockText->GetLabel() != clock) {
                clock = frame->ClockText->GetLabel();
                ++seen;
            }
            return seen >= n;
        });
    }
    std::string Events() { return apptest::ReadFile(state / "zolvex/events.log"); }
    std::string Count(const char *table) { return pdb.Texts(std::string("SELECT COUNT(*) FROM ") + table).at(0); }
    // Chooses row `row` of the Results list as a click does.
    void Choose(TResultsPanel *page, long row)
    {
        page->sampleList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, page->sampleList->GetId());
        page->OnSampleSelect(ev);
    }

    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::ScratchDir state;
    apptest::EnvVar events{"XDG_STATE_HOME", state.path()};
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    // A ping every 2 s, an attempt every second: a silence is judged in 12 s.
    apptest::EnvVar watch{"ZOL_TEST_DB_WATCH", "2,1"};
    std::optional<apptest::EnvVar> conn;
    apptest::ProgramDatabase pdb;
    std::unique_ptr<testkit::TcpRelay> relay;
    zolsim::InstrumentSim sim{zolsim::InstrumentFamily::SN80};
    TMainFrame *frame = nullptr;
    int method = 0;
};

} // namespace

TEST_F(PageOutage, AFailedStoreIsToldOnTheOverviewAndAFailedRowIsReadAgain)
{
    Command(109); // Calibrate
    TCalibratePanel *c = frame->CalibratePage;
    ASSERT_EQ(frame->Changer->Current, (TZolPanel *)c);
    Post(c->changer, ID_METHOD_SELECTED, method);
    ASSERT_TRUE(WaitFor([&] { return c->changer->Current == c->selectPanel; }));
    ASSERT_FALSE(c->selectPanel->stateTexts.IsEmpty());
    EXPECT_EQ(c->selectPanel->stateTexts.Last(), "Not measured!");

    // The local background; the server falls silent while it is measured,
    // so its store meets the silence. The timer has looked at the instrument
    // of the run before, and the watch runs.
    Post(c->changer, ID_CALIB_BG_LOCAL, 0);
    ASSERT_TRUE(WaitFor([&] { return Operation == 2 && c->measPanel->eventCount >= 1; }));
    ASSERT_TRUE(Ticks(1));
    ASSERT_EQ(Operation, 2) << "still measuring";
    relay->Silence();
    // The window waits for the store as for any call: it goes on serving its
    // timers, under a busy cursor and the waiting text.
    bool sawWaiting = false;
    wxTimer look;
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        sawWaiting = sawWaiting || (wxIsBusy() && frame->DatabaseText->GetLabel() == "Waiting for the database...");
    });
    look.Start(50);
    ASSERT_TRUE(
        WaitFor([&] { return c->changer->Current == c->selectPanel && !c->selectPanel->toldText.empty(); }, 60));
    look.Stop();
    EXPECT_TRUE(sawWaiting);
    // Told on the overview, first the store, then the overview's own read.
    EXPECT_EQ(c->selectPanel->toldText, wxString(kMaybeStored) + "\nThe database is not connected.");
    EXPECT_TRUE(c->selectPanel->stateTexts.IsEmpty()) << "no state is shown that was not read";
    EXPECT_TRUE(TDialogScript::CallLines().empty()) << "no box, and no completion";
    std::string log = Events();
    EXPECT_TRUE(Contains(log, std::string(kMaybeStored) + " Method \"")) << log;
    EXPECT_TRUE(Contains(log, "Database connection lost")) << log;
    EXPECT_EQ(Count("DB_CALIBRATIONS"), "0");

    relay->Resume();
    ASSERT_TRUE(WaitFor([&] { return Contains(Events(), "Database connection restored"); })) << Events();
    EXPECT_EQ(Count("DB_CALIBRATIONS"), "0") << "nothing half-stored";
    EXPECT_EQ(Count("DB_SPECT"), "0") << "nothing half-stored";

    // Measured again after the release: stored, and the overview says so.
    Post(c->changer, ID_CALIB_BG_LOCAL, 0);
    ASSERT_TRUE(WaitFor([&] { return c->changer->Current == c->measPanel; }));
    ASSERT_TRUE(WaitFor([&] {
        return c->changer->Current == c->selectPanel && !c->selectPanel->stateTexts.IsEmpty() &&
               c->selectPanel->stateTexts.Last().StartsWith("Measured:");
    })) << Events();
    EXPECT_EQ(c->selectPanel->toldText, "");
    EXPECT_EQ(TDialogScript::CallLines(),
              std::vector<std::string>{"message|Calibration setup|Background measurement successfully completed."});
    EXPECT_EQ(Count("DB_CALIBRATIONS"), "1");
    EXPECT_EQ(Count("DB_SPECT"), "1");

    // Two samples on the stored spectrum; the Results page shows the newer.
    const std::string spect = pdb.Texts("SELECT ID FROM DB_SPECT").at(0);
    for (const char *id : {"1", "2"})
        pdb.Exec(std::string("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,USERNAME,DATE_TIME) VALUES (") +
                 id + "," + std::to_string(method) + "," + spect + "," + spect + ",'U',CURRENT_TIMESTAMP)");
    TDialogScript::Begin();
    Command(111); // Results
    TResultsPanel *r = frame->ResultsPage;
    ASSERT_EQ(frame->Changer->Current, (TZolPanel *)r);
    ASSERT_EQ(r->sampleList->Rows.size(), 2u);
    ASSERT_EQ(r->selectedSample, r->sampleList->Rows[0].id);

    // The other row is chosen while the connection is cut.
    relay->Stop();
    const int other = r->sampleList->Rows[1].id;
    Choose(r, 1);
    const std::vector<TDialogCall> calls = TDialogScript::Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "Error");
    EXPECT_TRUE(calls[0].text == "The database did not answer." || calls[0].text == "The database is not connected.")
        << calls[0].text;
    EXPECT_EQ(r->selectedSample, -1);
    EXPECT_EQ(r->GetSelectedSample(), -1) << "the failed row is chosen anew, not again";
    EXPECT_TRUE(Contains(Events(), "Results: *** IBPP::Exception ***")) << Events();

    ASSERT_GT(relay->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return Occurrences(Events(), "Database connection restored") == 2; })) << Events();
    Choose(r, 1);
    EXPECT_EQ(r->selectedSample, other);
    EXPECT_EQ(TDialogScript::Calls().size(), 1u) << "read without a box";
    EXPECT_GT(r->sampleSpectrum.live_time, 0) << "the row's spectrum is shown";
}
