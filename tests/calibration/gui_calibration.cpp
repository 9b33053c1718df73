// The calibration page under Xvfb on a scratch database with the default
// data, measuring with the simulated SN-80 over TCP: the host driven by its
// messages, the overview's states, the stored rows, stopping and leaving,
// a refused store, and the browser.
#include "app/globals.h"
#include "calibration/calib_repo.h"
#include "calibration/calibbrws.h"
#include "calibration/calibmeas.h"
#include "calibration/calibratepanel.h"
#include "calibration/calibsel.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "measure/metpan.h"
#include "measure/prep_seed.h"
#include "measure/prepare.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "ui/dialogs.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two serials so the stored rows of one instrument can be checked as unseen by the other; the
// stored identity begins with the serial.
const char *const kSerial = "20001234";
const char *const kOtherSerial = "20005678";

// Handles posted events until `pred` holds; false at the deadline.
bool WaitFor(const std::function<bool()> &pred, int seconds = 30)
{
    // Busy loop: each pass handles queued events and yields before testing pred, so a predicate
    // that turns true on the last pass before the deadline still wins.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        // Yield(true) returns quietly instead of failing when a yield is already running.
        wxTheApp->Yield(true);
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
    }
}

// The main window's part: it routes spectra to the calibration page while
// Operation is 2, and shows one page at a time.
class RouteFrame : public wxFrame {
public:
    RouteFrame() : wxFrame(nullptr, wxID_ANY, "calibration", wxDefaultPosition, wxSize(1100, 800))
    {
        // One handler for the whole range of device event ids; only spectrum events get past the
        // first check.
        Bind(wxEVT_MENU, &RouteFrame::OnDevice, this, ZOL_EVT_DEVICE_LIST_CHANGED, ZOL_EVT_DEVICE_SPECTRUM);
    }
    void OnDevice(wxCommandEvent &ev)
    {
        if (ev.GetId() != ZOL_EVT_DEVICE_SPECTRUM)
            return;
        // The range carries other event classes too, so a failed cast is ignored rather than used.
        auto *s = dynamic_cast<MsgSpectrumEvent *>(&ev);
        if (!s || Operation != 2 || !calibrate)
            return;
        // The sum carried by the spectrum with state 1 is kept; the first test compares it channel
        // by channel with the stored blob.
        if (s->SpectLast.state == 1)
            finalSum = s->SpectSum;
        calibrate->OnSpectrum(&s->SpectLast, &s->SpectSum, s->Events);
    }
    TCalibratePanel *calibrate = nullptr;
    TSpectrum finalSum{};
};

// One simulated SN-80 with its instrument object, connected over TCP.
struct SimInstrument {
    zolsim::InstrumentSim sim{zolsim::InstrumentFamily::SN80};
    TM16Device dev;
    bool Connect(const char *serial, wxEvtHandler *window, int paceMs)
    {
        // The simulator listens on a free port; zero or less means it could not start.
        int port = sim.start_tcp();
        if (port <= 0)
            return false;
        // The zeroed buffer receives the network connection string for the loopback port.
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", port);
        sim.set_serial(serial);
        sim.set_spectrum_pace(std::chrono::milliseconds(paceMs));
        // Order matters: Setup with the serial, then the connection override, then Init with the
        // window that receives the device events, then Connect; the connection completes through
        // events, hence the wait.
        if (!dev.Setup(serial))
            return false;
        dev.SetConnectionOverride(cs);
        dev.Init(window);
        dev.Connect(false);
        return WaitFor([&] { return dev.IsConnected(); });
    }
    // Disconnect before Shut, while the device object still exists.
    ~SimInstrument()
    {
        dev.Disconnect();
        dev.Shut();
    }
};

class CalibrationPageTest : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // The tests change the logged user, group and global Device, so the old values are saved
        // here and restored in TearDown.
        DB.Connection = db;
        savedGroup = DB.Group;
        savedUser = DB.UserName;
        savedDevice = Device;
        // Group 0 with a named user: stored rows must carry this name, and group 0 shows the
        // browse buttons.
        DB.Group = 0;
        DB.UserName = "OPERATOR7";
        if (ROIColors.Count == 0)
            FillROIColors(ROIColors);
        // The frame holds a TChanger with an idle page and the calibration host; starting on the
        // idle page makes each Open a fresh activation of the host.
        frame = new RouteFrame;
        outer = new TChanger(frame, wxID_ANY);
        auto *s = new wxBoxSizer(wxVERTICAL);
        s->Add(outer, 1, wxEXPAND);
        frame->SetSizer(s);
        idle = new TZolPanel(outer);
        host = new TCalibratePanel(outer);
        frame->calibrate = host;
        outer->AddPanel(idle);
        outer->AddPanel(host);
        frame->Show();
        ASSERT_TRUE(outer->Set(idle));
        // The dust method and its six standards in ID order; standards[k] is the k-th row pair of
        // the overview.
        dust = Int("SELECT ID FROM DB_METHODS WHERE NAME='Mass activity of dust and slag'");
        standards = Ints("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(dust) + " ORDER BY ID");
        ASSERT_EQ(standards.size(), 6u);
    }
    void TearDown() override
    {
        // A run still going when a test stops early is ended here so Operation does not leak into
        // the next test.
        if (host && Operation == 2)
            host->measPanel->Stop();
        Operation = 0;
        // The instruments were given the frame as their event window, so they are shut before the
        // frame is destroyed.
        instrument.reset();
        other.reset();
        if (frame)
            frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        Device = savedDevice;
        DB.Group = savedGroup;
        DB.UserName = savedUser;
        DB.Connection.clear();
        prepseed::DefaultDataDbTest::TearDown();
    }

    // paceMs is the simulator's spectrum interval; the connected instrument becomes the global
    // Device that the pages read.
    void Connect(int paceMs = 5)
    {
        instrument = std::make_unique<SimInstrument>();
        ASSERT_TRUE(instrument->Connect(kSerial, frame, paceMs));
        Device = &instrument->dev;
    }
    void Periods(int measure, int background)
    {
        // Sets the dust method's measuring and background times in seconds; with Periods(4, 3) a
        // standard run's final sum shows elapsed 4.
        prepseed::Seeder(db).exec("UPDATE DB_METHODS SET MEASURE_PERIOD=" + std::to_string(measure) +
                                  ",BG_MEASURE_PERIOD=" + std::to_string(background) +
                                  " WHERE ID=" + std::to_string(dust));
    }
    // Shows the calibration page and chooses the dust-and-slag method.
    void Open()
    {
        // Showing the host starts on its method list; choosing dust is posted, so the overview
        // appears only after events are handled.
        ASSERT_TRUE(outer->Set(host));
        ASSERT_EQ(host->changer->Current, host->methodPanel);
        Post(ID_METHOD_SELECTED, dust);
        ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->selectPanel; }));
    }
    void Post(int id, int value)
    {
        // Queued, not sent: the caller must wait for the host's reaction.
        wxCommandEvent ev(wxEVT_MENU, id);
        ev.SetInt(value);
        wxPostEvent(host->changer, ev);
    }
    // Runs one measurement from the overview to its end.
    void Measure(int message, int value)
    {
        ASSERT_EQ(host->changer->Current, host->selectPanel);
        // -1 marks "not started"; the activation resets it to 0, so a value above 0 together with
        // the overview back in front means this run got spectra and ended.
        host->measPanel->eventCount = -1; // the activation starts it at 0
        Post(message, value);
        ASSERT_TRUE(
            WaitFor([&] { return host->measPanel->eventCount > 0 && host->changer->Current == host->selectPanel; }));
        EXPECT_EQ(Operation, 0);
    }
    void Press(wxWindow *page, int id)
    {
        // The button is searched by id inside the page and its click is handled at once, so the
        // effects are visible on return.
        wxWindow *b = page->FindWindow(id);
        ASSERT_NE(b, nullptr) << id;
        wxCommandEvent ev(wxEVT_BUTTON, id);
        ev.SetEventObject(b);
        b->GetEventHandler()->ProcessEvent(ev);
    }
    // True when any scripted dialog so far showed a text containing the given part.
    bool Asked(const wxString &text)
    {
        for (const TDialogCall &c : TDialogScript::Calls())
            if (c.text.Contains(text))
                return true;
        return false;
    }

    int Int(const std::string &sql)
    {
        auto v = Ints(sql);
        // 0 when there is no row, and Ints turns a null into 0 as well.
        return v.empty() ? 0 : v[0];
    }
    std::vector<int> Ints(const std::string &sql)
    {
        std::vector<int> out;
        for (auto &r : Rows(sql))
            out.push_back(r[0] == "NULL" ? 0 : std::stoi(r[0]));
        return out;
    }
    // Every column as text, "NULL" for a null, read in its own transaction that is committed
    // before returning.
    std::vector<std::vector<std::string>> Rows(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        std::vector<std::vector<std::string>> out;
        while (st->Fetch()) {
            std::vector<std::string> row;
            for (int c = 1; c <= st->Columns(); ++c) {
                std::string v;
                // The comma operator lets Get fill v before v becomes the pushed value.
                row.push_back(st->IsNull(c) ? "NULL" : (st->Get(c, v), v));
            }
            out.push_back(row);
        }
        tr->Commit();
        return out;
    }
    // The raw bytes of one stored spectrum, or an empty string when the row is missing.
    std::string Blob(int spect)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT SPECTRUM FROM DB_SPECT WHERE ID=?");
        st->Set(1, int32_t(spect));
        st->Execute();
        std::string bytes;
        if (st->Fetch()) {
            IBPP::Blob b = IBPP::BlobFactory(db, tr);
            st->Get(1, b);
            b->Load(bytes);
        }
        tr->Commit();
        return bytes;
    }
    // Prepares the dust method for the global Device's identity with fixed slope and temperature;
    // the tests use it to see whether every calibration this instrument needs is present.
    int Prepare()
    {
        TPrepareRequest r;
        r.methodId = dust;
        r.instrument.identity = {Device->GetSerial(), Device->GetLUTChsum(), Device->GetNumChannels(),
                                 Device->GetFlags()};
        r.instrument.energySlope = 3.0f;
        r.instrument.temperature = 20.0f;
        auto setup = std::make_unique<TMeasureSetup>();
        return PrepareMeasurement(db, r, setup.get());
    }

    RouteFrame *frame = nullptr;
    TChanger *outer = nullptr;
    TZolPanel *idle = nullptr;
    TCalibratePanel *host = nullptr;
    std::unique_ptr<SimInstrument> instrument, other;
    TZolDevice *savedDevice = nullptr;
    int savedGroup = 2;
    wxString savedUser;
    int dust = 0;
    std::vector<int> standards;
};

TEST_F(CalibrationPageTest, StandardBackgroundsAndLocalBackgroundAreStoredByTheRule)
{
    Periods(4, 3);
    Connect();
    const std::vector<double> shape = zolsim::sim_nai_shape("Cs137_Unshielded", 0.5);
    ASSERT_FALSE(shape.empty());
    instrument->sim.set_spectrum_shape(shape);
    TDialogScriptScope script;
    Open();
    // Thirteen texts: for standard k, 2k is its calibration and 2k+1 its background, and 12 is the
    // local background.
    ASSERT_EQ(host->selectPanel->stateTexts.size(), 13u);
    EXPECT_EQ(host->selectPanel->stateTexts[0], "Not calibrated!");
    EXPECT_EQ(host->selectPanel->stateTexts[1], "Background not measured!");
    EXPECT_EQ(host->selectPanel->stateTexts[12], "Not measured!");

    // A standard spectrum.
    Measure(ID_CALIB_STANDARD, standards[0]);
    EXPECT_TRUE(Asked("Calibration successfully completed."));
    // One calibration row with BG_FLAG 0 for a standard, stored with the logged user's name.
    auto calib = Rows("SELECT SPECT_ID,ET_ID,BG_FLAG,DATE_TIME,USERNAME FROM DB_CALIBRATIONS ORDER BY ID");
    ASSERT_EQ(calib.size(), 1u);
    EXPECT_EQ(calib[0][1], std::to_string(standards[0]));
    EXPECT_EQ(calib[0][2], "0");
    EXPECT_EQ(calib[0][4], "OPERATOR7");
    const int spect = std::stoi(calib[0][0]);
    auto row = Rows("SELECT DEVICE,SERIAL,NCHANNELS,TOTAL_CNTS,FWHM_CS137,PEAKPOS_CS137,DATE_TIME,LIVE_TIME "
                    "FROM DB_SPECT WHERE ID=" +
                    std::to_string(spect));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][1], kSerial);
    EXPECT_EQ(row[0][2], std::to_string(Device->GetNumChannels()));
    // This path stores no total count, width or peak position; the spectrum's time equals the
    // calibration's.
    EXPECT_EQ(row[0][3], "0");
    EXPECT_EQ(row[0][4], "NULL");
    EXPECT_EQ(row[0][5], "NULL");
    EXPECT_EQ(row[0][6], calib[0][3]);
    const std::string blob = Blob(spect);
    // 1024 channels of four bytes each.
    ASSERT_EQ(blob.size(), 4096u);
    for (int i = 0; i < 1024; ++i) {
        const unsigned char *p = (const unsigned char *)blob.data() + 4 * i;
        // Little-endian reading; the top byte is widened first so shifting it by 24 stays
        // unsigned.
        uint32_t v = p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
        ASSERT_EQ(v, frame->finalSum.counts[i]) << "channel " << i;
    }
    EXPECT_GT(frame->finalSum.total_counts, 0);
    EXPECT_EQ(frame->finalSum.elapsed, 4);
    // The summed spectrum equals the simulator's own expectation for 4 seconds in every channel
    // but the last.
    for (int i = 0; i + 1 < frame->finalSum.num_channels; ++i)
        ASSERT_EQ(frame->finalSum.counts[i], instrument->sim.expected_channel_sum(i, 4)) << "channel " << i;
    EXPECT_EQ(Rows("SELECT ID FROM DB_SPECT").size(), 1u);

    // The background for all standards: the method's row and six standard rows on one spectrum.
    Measure(ID_CALIB_BG_ALL, 0);
    auto all = Rows("SELECT SPECT_ID,ET_ID,BG_FLAG,DATE_TIME FROM DB_CALIBRATIONS WHERE SPECT_ID<>" +
                    std::to_string(spect) + " ORDER BY ID");
    // One background spectrum for seven rows: the method's own row with BG_FLAG 2 and ET_ID the
    // method, then one row per standard with BG_FLAG 1, all sharing spectrum and time.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[0][1], std::to_string(dust));
    EXPECT_EQ(all[0][2], "2");
    for (size_t k = 1; k < 7; ++k) {
        EXPECT_EQ(all[k][0], all[0][0]);
        EXPECT_EQ(all[k][1], std::to_string(standards[k - 1]));
        EXPECT_EQ(all[k][2], "1");
        EXPECT_EQ(all[k][3], all[0][3]);
    }

    // The local background.
    Measure(ID_CALIB_BG_LOCAL, 12345);
    // The value posted with the local background does not reach the row, which holds the method id
    // and BG_FLAG 2; 9 rows is 1 + 7 + 1, on 3 spectra.
    auto local = Rows("SELECT ET_ID,BG_FLAG FROM DB_CALIBRATIONS ORDER BY ID DESC");
    ASSERT_EQ(local.size(), 9u);
    EXPECT_EQ(local[0], (std::vector<std::string>{std::to_string(dust), "2"}));
    EXPECT_EQ(Rows("SELECT ID FROM DB_SPECT").size(), 3u);

    // The overview after the last run shows the states of this instrument.
    const wxArrayString &states = host->selectPanel->stateTexts;
    EXPECT_TRUE(states[0].StartsWith("Calibrated:")) << states[0];
    EXPECT_TRUE(states[1].StartsWith("Background measured:")) << states[1];
    EXPECT_EQ(states[2], "Not calibrated!");
    EXPECT_TRUE(states[12].StartsWith("Measured:")) << states[12];
    // Only standards[0] has a calibration yet, so preparation still refuses.
    EXPECT_EQ(Prepare(), PREP_INCOMPLETE_CALIB);

    // Every standard calibrated: the method can be prepared for this instrument.
    for (size_t k = 1; k < standards.size(); ++k)
        Measure(ID_CALIB_STANDARD, standards[k]);
    EXPECT_EQ(Prepare(), PREP_OK);

    // Another instrument sees none of it.
    other = std::make_unique<SimInstrument>();
    ASSERT_TRUE(other->Connect(kOtherSerial, frame, 5));
    Device = &other->dev;
    // states refers to stateTexts, so after this refresh it shows the second instrument's empty
    // states.
    Post(ID_CALIB_FINISHED, 0);
    ASSERT_TRUE(WaitFor([&] { return host->selectPanel->stateTexts.size() == 13 && states[0] == "Not calibrated!"; }));
    EXPECT_EQ(states[1], "Background not measured!");
    EXPECT_EQ(states[12], "Not measured!");
    EXPECT_EQ(Prepare(), PREP_INCOMPLETE_CALIB);
}

TEST_F(CalibrationPageTest, StopAndLeaveAskFirstAndStoreNothing)
{
    // Times far longer than the test, so only Stop or leaving ends these runs.
    Periods(100000, 100000);
    Connect(200); // a pace the window keeps up with while it draws every spectrum
    TDialogScriptScope script;
    Open();
    // Browse buttons for group 0 only: two per standard and one for the local background.
    auto count = [&](int id) {
        int n = 0;
        for (wxWindow *w : host->selectPanel->innerPanel->GetChildren())
            n += w->GetId() == id;
        return n;
    };
    EXPECT_EQ(count(104), 6);
    EXPECT_EQ(count(105), 6);
    EXPECT_EQ(count(103), 1);
    DB.Group = 1;
    Post(ID_CALIB_FINISHED, 0);
    ASSERT_TRUE(WaitFor([&] { return count(101) == 6 && count(104) == 0; }));
    EXPECT_EQ(count(105) + count(103), 0);
    EXPECT_EQ(count(102), 6);
    EXPECT_EQ(count(106), 1);

    // The overview's "Calibrate" posts the standard of its row.
    Press(host->selectPanel, 101);
    // Two spectra seen means the run started from the button rather than from a post.
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->eventCount >= 2; }));
    EXPECT_EQ(host->measPanel->etalonId, standards[0]);
    EXPECT_EQ(host->measPanel->type, 0);
    EXPECT_TRUE(TDialogScript::Calls().empty());
    // The information box shows its last line whole.
    for (wxStaticText *last : {host->measPanel->cursorCountsValue, host->measPanel->methodValue}) {
        ASSERT_NE(last, nullptr);
        EXPECT_GE(last->GetSize().y, last->GetBestSize().y);
        EXPECT_TRUE(wxRect(last->GetParent()->GetClientSize()).Contains(last->GetRect()));
    }

    // Without the database the run may end without a question.
    DB.Connection.clear();
    // With no database connection AskTerminate agrees without a dialog.
    EXPECT_TRUE(host->measPanel->AskTerminate());
    DB.Connection = db;
    EXPECT_TRUE(TDialogScript::Calls().empty());

    // With No scripted, Stop asks but the run goes on and spectra keep coming.
    TDialogScript::AnswerButton(wxNO);
    Press(host->measPanel, 123);
    EXPECT_TRUE(Asked("Do you really want to abort calibration?"));
    EXPECT_EQ(Operation, 2);
    const int before = host->measPanel->eventCount;
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->eventCount > before; })) << "No keeps the run";

    TDialogScript::AnswerButton(wxYES);
    Press(host->measPanel, 123);
    EXPECT_EQ(Operation, 0);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->selectPanel; })) << "2030 after Stop";

    // Leaving the calibration page while measuring.
    Post(ID_CALIB_BG, standards[1]);
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->eventCount >= 1 && Operation == 2; }));
    TDialogScript::AnswerButton(wxNO);
    EXPECT_FALSE(outer->Set(idle));
    EXPECT_EQ(outer->Current, host);
    EXPECT_EQ(Operation, 2);
    TDialogScript::AnswerButton(wxYES);
    EXPECT_TRUE(outer->Set(idle));
    EXPECT_EQ(Operation, 0);
    // Several rounds of events give a late return to the overview the chance to show; none may
    // come, and nothing is stored.
    for (int k = 0; k < 20; ++k)
        wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(host->changer->Current, host->measPanel) << "no 2030 after leaving";
    EXPECT_TRUE(Rows("SELECT ID FROM DB_CALIBRATIONS").empty());
    EXPECT_TRUE(Rows("SELECT ID FROM DB_SPECT").empty());

    // Without an instrument: the start fails, and Stop asks nothing.
    TZolDevice none;
    // A device object with no instrument behind it.
    Device = &none;
    Open();
    size_t calls = TDialogScript::Calls().size();
    // The button start checks the instrument first and tells the device message, staying on the
    // overview.
    Press(host->selectPanel, 101);
    ASSERT_EQ(TDialogScript::Calls().size(), calls + 1);
    EXPECT_EQ(TDialogScript::Calls().back().text,
              "Gamma measuring device must be connected to perform this operation!");
    for (int k = 0; k < 20; ++k)
        wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(host->changer->Current, host->selectPanel);
    calls = TDialogScript::Calls().size();
    // A posted start skips that check and fails on reading the instrument's parameters; Stop then
    // asks nothing.
    Post(ID_CALIB_STANDARD, standards[1]);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->measPanel; }));
    EXPECT_EQ(Operation, 0);
    ASSERT_EQ(TDialogScript::Calls().size(), calls + 1);
    EXPECT_EQ(TDialogScript::Calls().back().text, "Device communicating error.Params could not be read!");
    Press(host->measPanel, 123);
    EXPECT_EQ(TDialogScript::Calls().size(), calls + 1);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->selectPanel; }));
}

TEST_F(CalibrationPageTest, RefusedStoreIsToldOnTheOverviewAndLeavesNoRow)
{
    Periods(3, 3);
    Connect();
    prepseed::Seeder seed(db);
    // Every DB_SPECT insert raises this exception, so storing any calibration spectrum is refused.
    seed.exec("CREATE EXCEPTION ZOL_TEST_REFUSED 'refused by the test'");
    seed.exec("CREATE TRIGGER ZOL_TEST_NO_SPECT FOR DB_SPECT BEFORE INSERT AS BEGIN EXCEPTION ZOL_TEST_REFUSED; END");
    // A per-process state directory so the events log can be read back; the old value is restored
    // by hand.
    const std::string state = std::string(::testing::TempDir()) + "calib-events-" + std::to_string(getpid());
    const char *oldState = getenv("XDG_STATE_HOME");
    const std::string savedState = oldState ? oldState : "";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    TDialogScriptScope script;
    Open();
    Measure(ID_CALIB_BG_LOCAL, 0);
    const std::string told = "The background was not stored: refused by the test.";
    EXPECT_TRUE(TDialogScript::Calls().empty()) << "told on the overview, not in a box";
    EXPECT_EQ(host->selectPanel->toldText, told);
    // Read before the environment is restored and the directory removed.
    std::ifstream file(state + "/zolvex/events.log");
    const std::string events((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (oldState)
        setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(state);
    // The log line repeats the told text and adds the method, the etalon and the database's own
    // message, which carries the exception name.
    EXPECT_NE(events.find(told + " Method \"Mass activity of dust and slag\", etalon \"Local\". Database: "),
              std::string::npos)
        << events;
    EXPECT_NE(events.find("ZOL_TEST_REFUSED"), std::string::npos) << "the kit's whole text: " << events;
    EXPECT_TRUE(Rows("SELECT ID FROM DB_CALIBRATIONS").empty());
    EXPECT_TRUE(Rows("SELECT ID FROM DB_SPECT").empty());
    EXPECT_EQ(host->selectPanel->stateTexts.Last(), "Not measured!");
    // Told once: the next display of the overview is quiet.
    Post(ID_CALIB_FINISHED, 0);
    EXPECT_TRUE(WaitFor([&] { return host->selectPanel->toldText.empty(); }, 10));

    // A method without a measuring time is refused before anything starts.
    Periods(0, 0);
    Post(ID_CALIB_STANDARD, standards[0]);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->measPanel; }));
    EXPECT_EQ(TDialogScript::Calls().back().text, "Method definition is wrong!");
    EXPECT_EQ(Operation, 0);
    EXPECT_FALSE(instrument->sim.measuring());

    // A start the instrument refuses is told at once: no measurement that
    // no spectrum ever ends.
    Periods(3, 3);
    Post(ID_CALIB_FINISHED, 0);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->selectPanel; }));
    // The simulator refuses the start, which must end in a dialog rather than a run without
    // spectra.
    instrument->sim.set_start_mode(zolsim::StartMode::Refuse);
    // Dialog count captured so the wait can notice the new one.
    const size_t calls = TDialogScript::Calls().size();
    Post(ID_CALIB_STANDARD, standards[0]);
    ASSERT_TRUE(WaitFor([&] { return TDialogScript::Calls().size() > calls; }));
    instrument->sim.set_start_mode(zolsim::StartMode::Normal);
    EXPECT_EQ(TDialogScript::Calls().back().text, "Device communicating error.Params could not be read!");
    EXPECT_EQ(Operation, 0);
    EXPECT_FALSE(instrument->sim.measuring());
    EXPECT_TRUE(Rows("SELECT ID FROM DB_CALIBRATIONS").empty());
}

TEST_F(CalibrationPageTest, BrowserKeepsTheSelectionAndDeletesOneEntry)
{
    Connect();
    TDialogScriptScope script;
    Open(); // reads the instrument's identity
    TCalibStoreRecord rec;
    rec.identity = {Device->GetSerial(), Device->GetLUTChsum(), Device->GetNumChannels(), Device->GetFlags()};
    const int et = standards[2];
    std::vector<int> spects;
    for (int k = 0; k < 3; ++k) {
        // Three spectra on successive days whose channels hold k*1000+i, so the newest shows 2010
        // in channel 10.
        rec.when = IBPP::Timestamp(2026, 1, 10 + k, 8, 0, 0);
        for (int i = 0; i < 1024; ++i)
            rec.counts[i] = (uint32_t)(k * 1000 + i);
        spects.push_back(StoreCalibrationSpectrum(db, rec, 0, et, dust, "U"));
    }
    const int otherMethod = Int("SELECT MIN(ID) FROM DB_METHODS");
    // A local background for another method, which must not count for dust.
    StoreCalibrationSpectrum(db, rec, 2, -1, otherMethod, "U");
    Post(ID_CALIB_FINISHED, 0);
    ASSERT_TRUE(WaitFor([&] { return host->selectPanel->stateTexts.size() == 13; }));
    // Index 4 is standards[2]'s calibration, and its text shows the newest entry's date.
    EXPECT_TRUE(host->selectPanel->stateTexts[4].StartsWith("Calibrated:")) << host->selectPanel->stateTexts[4];
    EXPECT_TRUE(host->selectPanel->stateTexts[4].Contains("01/12/26"));
    EXPECT_EQ(host->selectPanel->stateTexts[12], "Not measured!") << "another method's local background";

    TCalibBrowsePanel *b = host->browsePanel;
    Post(ID_CALIB_BROWSE_STANDARD, et);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == b; }));
    ASSERT_EQ(b->spectList->GetItemCount(), 3);
    EXPECT_EQ(b->spectId, spects[2]) << "newest first";
    EXPECT_EQ(b->titleText->GetLabel(), "Browse calibration spectra");
    EXPECT_EQ(b->shownSpectrum.counts[10], 2010u);

    // The operator picks the middle entry; the next visit keeps it.
    b->spectList->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    // The selection is set, then its event sent by hand so the panel takes row 1 as the chosen
    // entry.
    wxListEvent sel(wxEVT_LIST_ITEM_SELECTED, 100);
    sel.SetEventObject(b->spectList);
    b->GetEventHandler()->ProcessEvent(sel);
    EXPECT_EQ(b->spectId, spects[1]);
    Press(b, 103);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->selectPanel; }));
    Post(ID_CALIB_BROWSE_STANDARD, et);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == b; }));
    EXPECT_EQ(b->spectId, spects[1]);
    EXPECT_EQ(b->GetSelectedId(), b->selectedId);

    // Deleting the newest entry: the overview falls back to the next older one.
    b->spectList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    b->GetEventHandler()->ProcessEvent(sel);
    EXPECT_EQ(b->spectId, spects[2]);
    TDialogScript::AnswerButton(wxNO);
    Press(b, 102);
    EXPECT_EQ(b->spectList->GetItemCount(), 3);
    TDialogScript::AnswerButton(wxYES);
    Press(b, 102);
    EXPECT_EQ(TDialogScript::Calls().back().caption, "Delete calibration");
    ASSERT_EQ(b->spectList->GetItemCount(), 2);
    EXPECT_EQ(b->spectId, spects[1]);
    // The spectrum row itself is still present after the entry is deleted.
    EXPECT_EQ(Rows("SELECT ID FROM DB_SPECT WHERE ID=" + std::to_string(spects[2])).size(), 1u);
    Press(b, 103);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->selectPanel; }));
    // The overview now dates the calibration by the next older entry.
    EXPECT_TRUE(host->selectPanel->stateTexts[4].Contains("01/11/26")) << host->selectPanel->stateTexts[4];

    // The local-background list holds this method's entries only.
    Post(ID_CALIB_BROWSE_LOCAL, 0);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == b; }));
    // The only local background belongs to another method, so the list is empty and an empty
    // 1024-channel spectrum is shown.
    EXPECT_EQ(b->spectList->GetItemCount(), 0);
    EXPECT_EQ(b->spectId, 0);
    EXPECT_EQ(b->shownSpectrum.num_channels, 1024);
}

TEST_F(CalibrationPageTest, SampleModeAsksTheSampleQuestion)
{
    prepseed::Seeder seed(db);
    const int spect = seed.spectrum({"X", 1, 1024, 0}, 40);
    // A sample of the dust method that refers to the seeded spectrum.
    seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME) VALUES (700001," +
              std::to_string(dust) + "," + std::to_string(spect) + ",0,'2026-12-01 10:00:00')");
    auto *b = new TCalibBrowsePanel(outer);
    outer->AddPanel(b);
    b->SetParams(0, 0, 0, "Select spectrum for measurement simulation", "Select", CALIB_BROWSE_SAMPLES);
    ASSERT_TRUE(outer->Set(b));
    ASSERT_EQ(b->spectList->GetItemCount(), 1);
    EXPECT_EQ(b->spectId, spect);
    EXPECT_EQ(b->shownSpectrum.counts[100], 140u);
    // "Select" hands the shown sample's spectrum to the host for the replay.
    int chosen = -1;
    // The chosen spectrum id arrives as the int of this event on the outer changer.
    outer->Bind(
        wxEVT_MENU, [&](wxCommandEvent &ev) { chosen = ev.GetInt(); }, ID_SPECTRUM_CHOSEN);
    Press(b, 103);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (chosen < 0 && std::chrono::steady_clock::now() < until)
        wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(chosen, spect);
    TDialogScriptScope script;
    // Group 2 is refused with an error box; group 1 is asked and, with Yes, the sample row is
    // deleted.
    DB.Group = 2;
    Press(b, 102);
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].caption, "Error") << "a user may not delete samples";
    DB.Group = 1;
    TDialogScript::AnswerButton(wxYES);
    Press(b, 102);
    ASSERT_EQ(TDialogScript::Calls().size(), 2u);
    EXPECT_EQ(TDialogScript::Calls()[1].caption, "Delete sample");
    EXPECT_EQ(TDialogScript::Calls()[1].text, "Do you really want to delete sample from database?");
    EXPECT_EQ(b->spectList->GetItemCount(), 0);
    EXPECT_TRUE(Rows("SELECT ID FROM DB_SAMPLES").empty());
}

} // namespace
