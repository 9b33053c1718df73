// The road's method, calibration and sample checks in the program's main
// window in this process: logged in on a scratch database made as the
// administration makes one, a simulated instrument (SN-80 or PF-60 over TCP
// through the test connection override, VK-740 on a pseudo-terminal), the
// sample started by the remote MEAS command.
#include "road_calib.h"
#include "road_method.h"
#include "road_support.h"

#include "app_test_env.h"
#include "program_db.h"

#include "app/globals.h"
#include "app/main_state.h"
#include "app/mainframe.h"
#include "app/options.h"
#include "measure/measurepanel.h"
#include "measure/sammeas.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "sim/sim_vk740.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A fixture whose tests first pick an instrument (UsePacketInstrument or UseVk740) and then run
// Road. The fields below are constructed before SetUp in declaration order, so the dialog script,
// scratch config, scratch directory and remote port variable exist before the resource file is
// read, and they are destroyed only after TearDown has deleted the frame.
class Acceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The resource file must load before the options get their defaults and the scratch
        // database is made; an ASSERT in SetUp ends the test before its body runs.
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        Options.InitDefaults();
        // Start later copies this scratch database's connection fields into the global DB.
        ASSERT_TRUE(pdb.Create());
    }
    void TearDown() override
    {
        // The panel chain is checked link by link because a test that failed before Start has no
        // frame.
        if (frame && frame->MeasurePage && frame->MeasurePage->measPanel)
            frame->MeasurePage->measPanel->StopAlarm();
        // The database is disconnected before the frame is deleted. Resetting the options last
        // keeps the device type, serial and port that one test set from reaching the next test in
        // this process.
        DB.DisconnectDatabase();
        delete frame;
        Options.InitDefaults();
    }

    // A packet instrument over TCP (1: SN-80, 3: PF-60).
    void UsePacketInstrument(int deviceType, zolsim::InstrumentFamily family, const char *serial)
    {
        // The simulator is a fixture member, so it keeps running while TearDown deletes the frame.
        packet = std::make_unique<zolsim::InstrumentSim>(family);
        packet->set_serial(serial);
        // A method's two minutes pass in a fraction of a second, slow enough
        // for the window to take every spectrum.
        packet->set_spectrum_pace(std::chrono::microseconds(1500));
        // start_tcp returns the listening port, and the ASSERT below treats a value of zero or
        // less as a failure.
        const int simPort = packet->start_tcp();
        ASSERT_GT(simPort, 0);
        char cs[128] = {0};
        // The connection string reaches the program through the test connection environment
        // variable, which conn holds for as long as the fixture lives.
        MXX_make_net_conn_string(cs, "127.0.0.1", simPort);
        conn = std::make_unique<apptest::EnvVar>(kTestDeviceConnEnv, std::string(cs));
        // Device type 1 takes its serial in M16Serial and any other type (here 3) in M30Serial.
        Options.DeviceType = deviceType;
        (deviceType == 1 ? Options.M16Serial : Options.M30Serial) = serial;
        // setShape lets Road and the calibration feed spectrum shapes without knowing which
        // simulator is running.
        setShape = [this](const std::vector<double> &shape) { packet->set_spectrum_shape(shape); };
    }
    void UseVk740()
    {
        vk = std::make_unique<zolsim::VK740Sim>();
        vk->set_pace(std::chrono::milliseconds(1));
        // start returns the pseudo-terminal path; an empty path means the simulator did not start.
        const std::string pty = vk->start();
        ASSERT_FALSE(pty.empty());
        Options.DeviceType = 2;
        Options.DevicePort = wxString::FromUTF8(pty);
        Options.FlowControl = 0;
        setShape = [this](const std::vector<double> &shape) { vk->set_shape(shape); };
    }

    // The main window logged in with the instrument connected.
    void Start()
    {
        frame = new TMainFrame("Zolvex", wxPoint(0, 0), wxSize(1200, 900));
        frame->Initialize();
        frame->Show();
        // ConnectDatabase returns 0 on success, as asserted below.
        DB.ServerName = pdb.db.ServerName;
        DB.DatabaseName = pdb.db.DatabaseName;
        DB.UserName = pdb.db.UserName;
        DB.Password = pdb.db.Password;
        ASSERT_EQ(DB.ConnectDatabase(), 0);
        // The state is refreshed after the database connects, so the window shows the logged-in
        // state before the device is connected.
        frame->SetState();
        frame->SetVisualState();
        frame->ConnectDevice();
        // WaitUntil polls until the global Device exists and reports that it is connected; the
        // message names what it waited for.
        ASSERT_TRUE(acceptance::road::WaitUntil([] { return Device && Device->IsConnected(); })) << "the instrument";
    }

    void Road()
    {
        Start();
        // An ASSERT inside Start returns only from Start, so Road has to check for a fatal failure
        // itself and stop here.
        if (HasFatalFailure())
            return;
        acceptance::RoadMethod method;
        method.pictures = Options.DeviceType == 1;
        ASSERT_TRUE(acceptance::RoadSetUpMethod(frame, scratch.path(), &method));
        ASSERT_TRUE(acceptance::RoadCalibrate(frame, method, setShape));

        // The shape is set before the command so that every spectrum of the run carries it.
        setShape(acceptance::RoadSampleShape(method));
        // The count taken before the command lets the wait below require exactly one new sample
        // row.
        const int before = acceptance::road::Int("SELECT COUNT(*) FROM DB_SAMPLES");
        // For example, method index 3 gives "MEAS@3@" followed by the fields RoadMeasFields builds
        // for sample "ROAD-1".
        const wxString command =
            wxString::Format("MEAS@%d@%s", method.methodIndex, acceptance::RoadMeasFields(method, "ROAD-1"));
        ASSERT_EQ(frame->ProcessCmd(command), "OK\r\n");
        TSampleMeasPanel *page = frame->MeasurePage->measPanel;
        // The wait passes only when all three hold at once: the run's phase is Completed,
        // Operation is back at 0 and the sample count has risen by one.
        ASSERT_TRUE(acceptance::road::WaitUntil([&] {
            return page->Run().Phase() == TRunPhase::Completed && Operation == 0 &&
                   acceptance::road::Int("SELECT COUNT(*) FROM DB_SAMPLES") == before + 1;
        })) << "the sample measurement";
        // lastStoreError explains why the sample was not stored.
        ASSERT_TRUE(page->lastStoreOk) << page->lastStoreError;
        acceptance::RoadCheckSample(frame, method, page->sampleId);
    }

    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::ScratchDir scratch;
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    std::unique_ptr<apptest::EnvVar> conn;
    apptest::ProgramDatabase pdb;
    std::unique_ptr<zolsim::InstrumentSim> packet;
    std::unique_ptr<zolsim::VK740Sim> vk;
    std::function<void(const std::vector<double> &)> setShape;
    TMainFrame *frame = nullptr;
};

} // namespace

TEST_F(Acceptance, MethodCalibrationAndChecks)
{
    UsePacketInstrument(1, zolsim::InstrumentFamily::SN80, "20007311");
    Road();
}

TEST_F(Acceptance, MethodCalibrationAndChecksPf60)
{
    UsePacketInstrument(3, zolsim::InstrumentFamily::PF60, "C0047311");
    Road();
}

TEST_F(Acceptance, MethodCalibrationAndChecksVk740)
{
    UseVk740();
    Road();
}
