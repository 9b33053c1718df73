// The instrument lost during an operation on screen, in the main window
// in-process: the SN-80 simulator goes away and comes back while the loss
// box is up. The operation has ended before the box, so the page switch that
// follows asks nothing, stores nothing and offers no next sample, on the
// measuring, gain setup and calibration pages alike.
#include "app_test_env.h"
#include "program_db.h"

#include "app/globals.h"
#include "app/options.h"
#include "calibration/calibmeas.h"
#include "calibration/calibratepanel.h"
#include "main/mainframe.h"
#include "main/main_state.h"
#include "measure/gainsetup.h"
#include "measure/measurepanel.h"
#include "measure/sammeas.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "ui/dialogs.h"

#include <wx/app.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

const char *const kSerial = "20004713";
const char *const kLossBox = "message|Error|Measuring device has been disconnected. Operation will be terminated!";

class InstrumentLossTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        ASSERT_TRUE(pdb.Create());
        // Long runs without evaluation: nothing ends by itself during the test.
        pdb.Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=0, MEASURE_PERIOD=3000, BG_MEASURE_PERIOD=3000");
        StartSim(0);
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", simPort);
        conn.emplace(kTestDeviceConnEnv, std::string(cs));
        Options.InitDefaults();
        Options.DeviceType = 1;
        Options.M16Serial = kSerial;
        Options.GainSetupPeriod = 3000;
        frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(900, 700));
        frame->Initialize();
        ASSERT_EQ(pdb.LogInShared(), 0);
        frame->SetState();
        frame->SetVisualState();
        ASSERT_TRUE(WaitFor([] { return Device->IsConnected(); })) << "the simulator is connected";
    }
    void TearDown() override
    {
        DB.DisconnectDatabase();
        delete frame;
        // The next window starts deviceless, as the program does.
        Device = &DeviceNone;
        Options.InitDefaults();
        Operation = 0;
    }

    void StartSim(int port)
    {
        sim = std::make_unique<zolsim::InstrumentSim>(zolsim::InstrumentFamily::SN80);
        sim->set_serial(kSerial);
        sim->set_spectrum_pace(std::chrono::milliseconds(20));
        simPort = sim->start_tcp(port);
        ASSERT_GT(simPort, 0);
    }

    // Handles events until `done` holds; false at the deadline.
    bool WaitFor(const std::function<bool()> &done, int seconds = 30)
    {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (!done() && Clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
        }
        return done();
    }

    void Command(int id)
    {
        wxCommandEvent ev(wxEVT_MENU, id);
        frame->ProcessWindowEvent(ev);
    }

    int FirstMethod() { return std::stoi(pdb.Texts("SELECT MIN(ID) FROM DB_METHODS").at(0)); }

    // The instrument goes away; while the loss box is up it comes back on
    // the same port and is connected again; then OK.
    void LoseAndRegainDuringTheBox()
    {
        TDialogAnswer ok;
        ok.button = wxOK;
        ok.whileShown = [this] {
            EXPECT_EQ(Operation, 0) << "the operation ended before the box";
            StartSim(simPort);
            Device->Connect(false);
            EXPECT_TRUE(WaitFor([] { return Device->IsConnected(); })) << "back before OK";
        };
        TDialogScript::Answer(ok);
        sim.reset();
        EXPECT_TRUE(WaitFor([this] { return TDialogScript::Pending() == 0; })) << "the loss box came";
        EXPECT_TRUE(WaitFor([this] { return frame->Changer->Current == (TZolPanel *)frame->ResultsPage; }));
        WaitFor([] { return false; }, 1); // what the switch might still post
    }

    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    apptest::ScratchDir state;
    apptest::EnvVar events{"XDG_STATE_HOME", state.path()};
    std::optional<apptest::EnvVar> conn;
    apptest::ProgramDatabase pdb;
    std::unique_ptr<zolsim::InstrumentSim> sim;
    int simPort = 0;
    TMainFrame *frame = nullptr;
};

TEST_F(InstrumentLossTest, TheSampleRunEndsBeforeThePageSwitch)
{
    Command(110);
    ASSERT_EQ(frame->Changer->Current, (TZolPanel *)frame->MeasurePage);
    TMeasurePanel *m = frame->MeasurePage;
    m->measPanel->SetParams(FirstMethod(), &m->records, 1.0f, -1, 1, 0);
    ASSERT_TRUE(m->changer->Set(m->measPanel)) << TDialogScript::CallLines().size();
    ASSERT_TRUE(WaitFor([&] { return m->measPanel->Run().elapsed >= 3; }));
    ASSERT_EQ(Operation, 3);

    LoseAndRegainDuringTheBox();
    EXPECT_EQ(TDialogScript::CallLines(), std::vector<std::string>{kLossBox}) << "no abort or next-sample question";
    EXPECT_EQ(Operation, 0);
    EXPECT_EQ(m->measPanel->Run().Phase(), TRunPhase::Lost);
    EXPECT_EQ(pdb.Texts("SELECT COUNT(*) FROM DB_SAMPLES"), std::vector<std::string>{"0"});
    const std::string log = apptest::ReadFile(state / "zolvex/events.log");
    EXPECT_NE(log.find("No sample stored: method \"Mass activity of steel\", fields "), std::string::npos) << log;
    EXPECT_NE(log.find(": the instrument was lost\n"), std::string::npos) << log;

    // Not stuck: the measurement page starts again at the method list.
    Command(110);
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->MeasurePage);
    EXPECT_EQ(m->changer->Current, (TZolPanel *)m->methodPanel);
}

TEST_F(InstrumentLossTest, GainSetupAndCalibrationEndBeforeThePageSwitch)
{
    struct Case {
        const char *name;
        std::function<void()> start;
        int operation;
    };
    const Case cases[] = {
        {"gain setup",
         [&] {
             Command(108);
             ASSERT_EQ(frame->Changer->Current, (TZolPanel *)frame->GainSetupPage);
             frame->GainSetupPage->Start(true);
         },
         1},
        {"calibration",
         [&] {
             Command(109);
             ASSERT_EQ(frame->Changer->Current, (TZolPanel *)frame->CalibratePage);
             TCalibratePanel *c = frame->CalibratePage;
             c->measPanel->SetParams(FirstMethod(), -1, 2); // the method's local background
             ASSERT_TRUE(c->changer->Set(c->measPanel));
         },
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TDialogScript::Begin();
        c.start();
        ASSERT_EQ(Operation, c.operation);
        const int before = sim->spectra_sent();
        ASSERT_TRUE(WaitFor([&] { return sim && sim->spectra_sent() >= before + 3; }));

        LoseAndRegainDuringTheBox();
        EXPECT_EQ(TDialogScript::CallLines(), std::vector<std::string>{kLossBox}) << "no abort question";
        EXPECT_EQ(Operation, 0);
    }
    EXPECT_EQ(pdb.Texts("SELECT COUNT(*) FROM DB_GAIN_SETUP"), std::vector<std::string>{"0"});
    EXPECT_EQ(pdb.Texts("SELECT COUNT(*) FROM DB_CALIBRATIONS"), std::vector<std::string>{"0"});
}

} // namespace
