// The whole road of a laboratory, from a fresh database to a measured,
// stored and reported sample, once for each instrument family.
#include "road.h"
#include "road_calib.h"
#include "road_method.h"

#include "main/mainframe.h"
#include "measure/measurepanel.h"
#include "measure/sammeas.h"

namespace {

using acceptance::RoadModel;

// Runs the whole road on top of the shared Road fixture; each test below picks an instrument
// family and whether pictures and the keyboard steps are taken.
class Acceptance : public acceptance::Road {
protected:
    // The checks cover a road that stopped before the frame or its measure page was built; the
    // alarm is stopped here as well because a failed step can keep WholeRoad from reaching its own
    // stop.
    void TearDown() override
    {
        // The alarm of the road's sample sounds until it is stopped.
        if (frame && frame->MeasurePage && frame->MeasurePage->measPanel)
            frame->MeasurePage->measPanel->StopAlarm();
        Road::TearDown();
    }

    // The steps build on each other in this order: RoadSetUpMethod fills the method's ids, index
    // and weight, the calibration passes the spectrum shape it needs to the instrument simulator
    // through SetShape, and step 5 gives the sample id that step 6 checks.
    void WholeRoad(RoadModel model, bool pictures, bool keyboard = false)
    {
        ROAD_STEP("1 create the database in the administration dialog", CreateDatabase(pictures));
        ROAD_STEP("2 normal start and remote LOGIN", StartAndLogin());
        ROAD_STEP("3 instrument on the measuring-devices page", SetUpInstrument(model, pictures));
        acceptance::RoadMethod method;
        method.pictures = pictures; // the SN-80 road's are the user guide's
        ROAD_STEP("3 method, standards, fields, templates, messages, export and printing",
                  ASSERT_TRUE(acceptance::RoadSetUpMethod(frame, scratch.path(), &method)));
        ROAD_STEP("4 calibration on the calibration pages",
                  ASSERT_TRUE(acceptance::RoadCalibrate(
                      frame, method, [this](const std::vector<double> &shape) { instrument->SetShape(shape); })));
        // The model number and the process id keep names apart between families and between runs,
        // as in ACC-<model>-<pid>.
        const std::string sample = "ACC-" + std::to_string(int(model)) + "-" + std::to_string(::getpid());
        int sampleId = 0;
        ROAD_STEP("5 remote MEAS until READY",
                  MeasureRemotely(method.methodIndex, sample, acceptance::RoadMeasFields(method, sample),
                                  acceptance::RoadSampleShape(method), pictures, &sampleId));
        // The stored weight is checked against the WEIGHT the MEAS command sent: "1" becomes 1.0.
        ROAD_STEP("6 stored sample and spectrum",
                  CheckSampleRow(sampleId, method.methodId, sample, std::stod(method.sampleWeight)));
        ROAD_STEP("6 activities, limits, export, report and user message",
                  acceptance::RoadCheckSample(frame, method, sampleId));
        ROAD_STEP("6 results page", ShowResults(pictures));
        if (keyboard) {
            ROAD_STEP("6 the sample form and a form dialog from the keyboard", SampleFormByKeys());
            ROAD_STEP("6 the main window from the keyboard", MainWindowByKeys());
            ROAD_STEP("6 a remote MEAS while the operator answers or keeps a run", RemoteMeasUnderTheOperator());
        }
        // Stopped before QUIT because the sample's alarm sounds until it is stopped.
        if (frame->MeasurePage && frame->MeasurePage->measPanel)
            frame->MeasurePage->measPanel->StopAlarm();
        ROAD_STEP("7 remote QUIT", Quit());
    }
};

} // namespace

TEST_F(Acceptance, WholeRoadSn80)
{
    // Only this road takes the pictures.
    WholeRoad(RoadModel::SN80, true);
}

TEST_F(Acceptance, WholeRoadPf60)
{
    // This road also drives the sample form, the main window and a remote MEAS from the keyboard.
    WholeRoad(RoadModel::PF60, false, true);
}

TEST_F(Acceptance, WholeRoadVk740)
{
    WholeRoad(RoadModel::VK740, false);
}
