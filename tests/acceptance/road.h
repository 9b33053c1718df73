// The in-process acceptance roads: the test program's application object is
// the program's own TZolApp, started through its own start-up code on scratch
// options, a scratch database on the Firebird test server and the instrument
// simulators of tests/sim; a client thread talks to it over TCP as a remote
// laboratory system would. Everything on the program's side runs in the
// test's main thread, so every wait handles the program's events while it
// polls its state against a deadline.
#pragma once

#include "app_test_env.h"
#include "testkit/tcp_peer.h"

#include "database/scratch_db.h"
#include "sim/sim_instrument.h"
#include "sim/sim_vk740.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TMainFrame;

namespace acceptance {

using Clock = std::chrono::steady_clock;
using Peer = testkit::TcpPeer;
using testkit::Contains;

// Handles the program's events until `done` holds or `limit` has passed;
// true when it held.
bool PumpUntil(const std::function<bool()> &done, Clock::duration limit);

// The road's instrument: one of the three simulators, with the program's
// model number and what the simulator has sent so far.
enum class RoadModel { SN80, PF60, VK740 };

class RoadInstrument {
public:
    explicit RoadInstrument(RoadModel model);
    ~RoadInstrument();

    RoadModel model;
    std::unique_ptr<zolsim::InstrumentSim> packets; // SN-80, PF-60
    std::unique_ptr<zolsim::VK740Sim> vk;           // VK-740
    std::string serial;                             // the unit's serial as the program shows it
    std::string connection;                         // SN-80/PF-60: connection string; VK-740: the pty
    int gammaModel = 0;                             // the settings page's model number

    // Counts per second per channel (1024 channels at 3 keV).
    void SetShape(const std::vector<double> &countsPerSecond);
    int Sent();
    std::vector<uint64_t> Sum();
};

// One row of DB_SPECT as stored.
struct StoredSpectrum {
    double liveTime = 0, clockTime = 0;
    int channels = 0;
    std::vector<int32_t> counts;
};

class Road : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Step 1: the administration dialog creates the database; the options name it.
    void CreateDatabase(bool shot);
    // Step 2: normal start; LOGIN from a client thread while the login dialog waits.
    void StartAndLogin();
    // Step 3 (device): the instrument chosen and applied on the measuring-devices page.
    void SetUpInstrument(RoadModel model, bool shot);
    // Step 5: "MEAS@<index>@<fields>" over TCP (the fields give SAMPLE as
    // `sample`), MEASURING, then READY; the new sample's id.
    void MeasureRemotely(int methodIndex, const std::string &sample, const std::string &fields,
                         const std::vector<double> &shape, bool shot, int *sampleId);
    // Step 6: the sample row and its spectrum against what the simulator sent.
    void CheckSampleRow(int sampleId, int methodId, const std::string &sample, double weightKg);
    // The steel method's sample form from the keyboard alone (road_keys.cpp):
    // two samples typed and started with Enter, an empty serial refused, and
    // a form dialog. Leaves the settings page shown.
    void SampleFormByKeys();
    // The main window from the keyboard (road_keys.cpp), after
    // SampleFormByKeys: Ctrl+Q on pages shown by the toolbar, Enter on the
    // method list and on Results, Tab on the sample form, questions
    // dismissed by Escape and the close button. Leaves Results shown.
    void MainWindowByKeys();
    // A remote MEAS while the operator is asked about a run (the measuring
    // page's store and next-sample questions) and while the operator keeps
    // a sample run or a calibration going (road_keys.cpp):
    // real boxes answered by keys, a second client's MEAS sent while each
    // is up. Leaves the calibration overview shown.
    void RemoteMeasUnderTheOperator();
    // The results page shown (and pictured).
    void ShowResults(bool shot);
    // QUIT over TCP; the program closes and writes its options.
    void Quit();

    // One command from the client thread, answered while the program runs.
    std::string Ask(const std::string &command, Clock::duration limit = std::chrono::seconds(60));
    // STATUS while the reply is one of `passing`; the first other reply.
    std::string StatusPast(std::initializer_list<std::string> passing, Clock::duration limit);

    // Database access of the test's own, beside the program's.
    std::vector<std::string> Texts(const std::string &sql);
    void Exec(const std::string &sql);
    StoredSpectrum Spectrum(int spectId);
    // Message boxes the program asked since the mark, as "kind|caption|text".
    std::vector<std::string> DialogsSince(size_t mark) const;
    // Told of each window the steps above show (the administration dialog and
    // its forms, the login dialog) while it is up, named as a user knows it.
    std::function<void(wxWindow *, const std::string &)> windowShown;
    void Shown(wxWindow *window, const std::string &name)
    {
        if (windowShown)
            windowShown(window, name);
    }

    scratch::ServerEnv fb;
    std::string dbDir, dbPath;
    bool dbCreated = false;
    apptest::ScratchConfig config;
    apptest::ScratchDir scratch;
    std::vector<std::unique_ptr<apptest::EnvVar>> env;
    TMainFrame *frame = nullptr;
    std::unique_ptr<Peer> peer;
    std::unique_ptr<RoadInstrument> instrument;
    // The simulator's count before the measurement, to tell its spectra.
    int sentBefore = 0;
    std::vector<uint64_t> sumBefore;
    bool started = false, closed = false;
    // Ends a modal window left open far longer than any step drives one, so
    // that a box nobody answers fails the road instead of hanging it.
    wxTimer watchdog;
    wxWindow *modalSeen = nullptr;
    Clock::time_point modalSince;
};

} // namespace acceptance

// A road step: failures inside name it, and a fatal one ends the road.
#define ROAD_STEP(name, ...)                                                                                           \
    do {                                                                                                               \
        SCOPED_TRACE("step: " name);                                                                                   \
        __VA_ARGS__;                                                                                                   \
        if (HasFatalFailure())                                                                                         \
            return;                                                                                                    \
    } while (0)
