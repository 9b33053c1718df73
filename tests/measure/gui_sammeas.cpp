// The measurement host with its measuring page end to end: a scratch
// database with the default data, the dust-and-slag method with
// identification on and calibration spectra seeded from the reference
// spectra, and a simulated SN-80 over TCP whose spectrum is background plus
// half the caesium standard's net rate. Method list -> description -> OK ->
// live run -> stored; automatic repetition; the replay through message 5421.
#include "analysis/QA_subr.h"
#include "app/globals.h"
#include "app/options.h"
#include "database/db_call.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "measure/measurepanel.h"
#include "database/spect_row.h"
#include "measure/meas_store.h"
#include "measure/metpan.h"
#include "measure/samdesc.h"
#include "measure/pending_sample.h"
#include "measure/sammeas.h"
#include "prep_seed.h"
#include "protocol/mxx_comm.h"
#include "results/spectimp_core.h"
#include "sim/sim_instrument.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Hands the instrument's spectrum events to the host while it measures, as
// the main window does.
class Router : public wxEvtHandler {
public:
    explicit Router(TMeasurePanel *&host) : host_(host)
    {
        Bind(wxEVT_MENU, [this](wxCommandEvent &ev) {
            if (ev.GetId() != ZOL_EVT_DEVICE_SPECTRUM)
                return;
            auto *s = dynamic_cast<MsgSpectrumEvent *>(&ev);
            if (s && Operation == 3 && host_) {
                routed += s->Events;
                host_->OnSpectrum(&s->SpectLast, &s->SpectSum, s->Events);
            }
        });
    }
    int routed = 0; // events handed on while measuring

private:
    TMeasurePanel *&host_;
};

const int kEvents = 40; // the method's measuring time for the test

class MeasureHostTest : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        if (HasFatalFailure())
            return;
        savedOptions = {Options.AutoRepeatMeas, Options.NumberMeasRepetions, Options.PrintAfterMeas,
                        Options.VerboseTemporary};
        savedExport = Options.ExportAfterMeasureFile;
        Options.AutoRepeatMeas = 0;
        Options.NumberMeasRepetions = 0;
        Options.PrintAfterMeas = 0;
        Options.VerboseTemporary = 0;
        exportPath = db_.dir() + "/export.csv";
        Options.ExportAfterMeasureFile = wxString::FromUTF8(exportPath);
        DB.Connection = db;
        DB.FullName = "Operator";
        savedGroup = DB.Group;
        DB.Group = 0;
        savedDevice = Device;

        ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
        int port = sim.start_tcp();
        ASSERT_GT(port, 0);
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", port);
        sim.set_spectrum_pace(std::chrono::microseconds(1500));
        dev.Init(&router);
        ASSERT_TRUE(dev.Setup("A0012345"));
        dev.SetConnectionOverride(cs);
        ASSERT_TRUE(dev.Connect(false));
        ASSERT_TRUE(WaitFor([&] { return dev.IsConnected(); }));
        ASSERT_TRUE(dev.ReadParams());
        Device = &dev;

        SeedDustMethod();

        frame = new wxFrame(nullptr, wxID_ANY, "measure", wxDefaultPosition, wxSize(1100, 800));
        outer = new TChanger(frame, -1);
        host = new TMeasurePanel(outer);
        outer->AddPanel(host);
        frame->Show();
        ASSERT_TRUE(outer->Set(host));
    }

    void TearDown() override
    {
        if (frame) {
            if (host && host->measPanel)
                host->measPanel->StopAlarm();
            Operation = 0;
            frame->Destroy();
            host = nullptr;
        }
        wxTheApp->ProcessPendingEvents();
        dev.Disconnect();
        dev.Shut();
        MXX_shut();
        Device = savedDevice;
        DB.Group = savedGroup;
        DB.Connection.clear();
        Options.AutoRepeatMeas = savedOptions[0];
        Options.NumberMeasRepetions = savedOptions[1];
        Options.PrintAfterMeas = savedOptions[2];
        Options.VerboseTemporary = savedOptions[3];
        Options.ExportAfterMeasureFile = savedExport;
        seeder.reset(); // its handle would keep the scratch database attached
        prepseed::DefaultDataDbTest::TearDown();
    }

    // Handles events until pred holds; false at the deadline (a safety net).
    bool WaitFor(const std::function<bool()> &pred, int seconds = 60)
    {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->Yield(true);
            if (pred())
                return true;
        }
        return pred();
    }

    std::vector<int> Ints(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        std::vector<int> out;
        while (st->Fetch()) {
            int32_t v = 0;
            st->Get(1, v);
            out.push_back(v);
        }
        tr->Commit();
        return out;
    }

    void Exec(const std::string &sql, const std::function<void(IBPP::Statement &, IBPP::Transaction &)> &bind)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        bind(st, tr);
        st->Execute();
        tr->Commit();
    }

    // Stored with the connected simulator's identity, as the calibration
    // pages would store it.
    int StoreSpectrum(const std::vector<double> &rate, double seconds)
    {
        TInstrumentIdentity who{dev.GetSerial(), dev.GetLUTChsum(), dev.GetNumChannels(), dev.GetFlags()};
        return Seed().rateSpectrum(who, rate, seconds);
    }

    void Calibrate(int spect, int owner, int kind)
    {
        Seed().calibration(spect, owner, kind, IBPP::Timestamp(2020, 1, 31, 12, 0, 0));
    }

    // One seeder for the test, so that its ids never repeat.
    prepseed::Seeder &Seed()
    {
        if (!seeder)
            seeder.emplace(db);
        return *seeder;
    }

    // The standards in id order hold Am, Co, Cs, Ra, K, Th (the method's
    // nuclides); each is calibrated with its reference spectrum, the
    // backgrounds with the background file.
    void SeedDustMethod()
    {
        dust = Ints("SELECT ID FROM DB_METHODS ORDER BY ID").at(1);
        Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=3, MEASURE_PERIOD=? WHERE ID=?",
             [&](IBPP::Statement &st, IBPP::Transaction &) {
                 st->Set(1, int32_t(kEvents));
                 st->Set(2, int32_t(dust));
             });
        background = zolsim::sim_nai_shape("background");
        ASSERT_FALSE(background.empty());
        const char *files[] = {"Am241_Unshielded", "Co60_Unshielded", "Cs137_Unshielded",
                               "Ra226_Unshielded", "K40_Unshielded",  "Th232_Unshielded"};
        std::vector<int> standards =
            Ints("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(dust) + " ORDER BY ID");
        ASSERT_EQ(standards.size(), 6u);
        for (size_t k = 0; k < standards.size(); k++) {
            std::vector<double> shape = zolsim::sim_nai_shape(files[k]);
            ASSERT_FALSE(shape.empty()) << files[k];
            if (k == 2)
                caesium = shape;
            Calibrate(StoreSpectrum(shape, 1800), standards[k], CALIB_KIND_STANDARD);
            Calibrate(StoreSpectrum(background, 1800), standards[k], CALIB_KIND_STANDARD_BG);
        }
        Calibrate(StoreSpectrum(background, 1800), dust, CALIB_KIND_METHOD_BG);
        caesiumStandard = standards[2];
        // Background plus half the caesium standard's net rate.
        std::vector<double> sample(1024);
        for (size_t i = 0; i < 1024; i++)
            sample[i] = background[i] + 0.5 * std::max(0.0, caesium[i] - background[i]);
        sim.set_spectrum_shape(sample);
    }

    float StandardWeight(int et)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT WEIGHT FROM DB_ETALONS WHERE ID=?");
        st->Set(1, int32_t(et));
        st->Execute();
        float w = 0;
        if (st->Fetch())
            st->Get(1, w);
        tr->Commit();
        return w;
    }

    void Post(wxWindow *to, int id, int value = 0)
    {
        wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, id);
        ev->SetInt(value);
        to->GetEventHandler()->QueueEvent(ev);
    }

    // Method list -> description with the sample's entries.
    void Describe(const wxString &sample, float weight)
    {
        Post(host->changer, ID_METHOD_SELECTED, dust);
        ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->descPanel && host->descPanel->formPanel; }));
        TDlgRecords &r = host->descPanel->formPanel->Records;
        for (size_t i = 0; i < r.GetCount(); i++) {
            wxTextCtrl *t = wxDynamicCast(r.Item(i)->Control, wxTextCtrl);
            if (!t)
                continue;
            if (r.Item(i)->Tag == "SAMPLE")
                t->SetValue(sample);
            if (r.Item(i)->Tag == "WEIGHT")
                t->SetValue(wxString::Format("%.2f", weight));
        }
    }

    // The description, then its OK button.
    void StartByHand(const wxString &sample, float weight)
    {
        Describe(sample, weight);
        if (HasFatalFailure())
            return;
        wxWindow *ok = host->descPanel->FindWindow(ID_SAMPLE_BTN_OK);
        ASSERT_NE(ok, nullptr);
        wxCommandEvent press(wxEVT_BUTTON, ID_SAMPLE_BTN_OK);
        press.SetEventObject(ok);
        ok->GetEventHandler()->ProcessEvent(press);
    }

    int ExportLines()
    {
        std::ifstream f(exportPath);
        int n = 0;
        std::string line;
        while (std::getline(f, line))
            n++;
        return f.is_open() || n ? n : -1;
    }

    zolsim::InstrumentSim sim{zolsim::InstrumentFamily::SN80};
    TMeasurePanel *host = nullptr;
    Router router{host};
    TM16Device dev;
    TZolDevice *savedDevice = nullptr;
    int savedGroup = 0;
    std::vector<int> savedOptions;
    wxString savedExport;
    std::string exportPath;
    wxFrame *frame = nullptr;
    TChanger *outer = nullptr;
    int dust = 0, caesiumStandard = 0;
    std::optional<prepseed::Seeder> seeder;
    std::vector<double> background, caesium;
};

TEST_F(MeasureHostTest, ManualRunIsEvaluatedStoredAndExported)
{
    const float w = StandardWeight(caesiumStandard);
    TDialogScriptScope script;
    TDialogScript::AnswerButton(wxOK); // "Sample measurement successfully completed."
    TDialogScript::AnswerButton(wxNO); // next sample
    StartByHand("A-17", w);
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Completed; }))
        << (TDialogScript::Calls().empty() ? wxString("no box") : TDialogScript::Calls()[0].text);
    ASSERT_TRUE(WaitFor([&] { return TDialogScript::Pending() == 0; }));
    EXPECT_EQ(router.routed, kEvents); // every event while the page was measuring
    EXPECT_FALSE(host->IsMeasuring());
    ASSERT_TRUE(host->measPanel->lastStoreOk) << host->measPanel->lastStoreError;
    const int id = host->measPanel->sampleId;

    // Two spectra: the accumulated sum and the method's background.
    std::vector<int> spect = Ints("SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + std::to_string(id));
    std::vector<int> bg = Ints("SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=" + std::to_string(id));
    ASSERT_EQ(spect.size(), 1u);
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT SPECTRUM, TOTAL_CNTS FROM DB_SPECT WHERE ID=" + std::to_string(spect[0]));
        ASSERT_TRUE(st->Fetch());
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        st->Get(1, b);
        std::string bytes;
        b->Load(bytes);
        std::vector<int32_t> counts = DecodeSpectrumBlob(bytes);
        for (int i = 0; i < 1023; i++)
            ASSERT_EQ(uint64_t(counts[size_t(i)]), sim.expected_channel_sum(i, kEvents)) << "channel " << i;
        st->Execute("SELECT TOTAL_CNTS, LIVE_TIME FROM DB_SPECT WHERE ID=" + std::to_string(bg.at(0)));
        ASSERT_TRUE(st->Fetch());
        int32_t total = -1;
        double live = 0;
        st->Get(1, total);
        st->Get(2, live);
        EXPECT_EQ(total, 0);
        EXPECT_DOUBLE_EQ(live, 1800e6);
        tr->Commit();
    }
    EXPECT_EQ(Ints("SELECT MEAS_TIME FROM DB_RESULTS WHERE SMP_ID=" + std::to_string(id)), std::vector<int>{kEvents});
    EXPECT_GT(Ints("SELECT COUNT(*) FROM DB_RESULTS_ROI WHERE SMP_ID=" + std::to_string(id)).at(0), 0);
    EXPECT_GE(Ints("SELECT COUNT(*) FROM DB_RESULTS_NUC WHERE SMP_ID=" + std::to_string(id)).at(0), 6);

    // Half the standard's rate at the standard's weight: half its decayed activity.
    const TMeasureSetup &su = host->measPanel->Setup();
    const float expected = 0.5f * su.calibSet.standards[2].activity[2];
    const TNuclide &cs = host->measPanel->Results().resultNuclides[2];
    EXPECT_EQ(cs.name, "Cesium");
    EXPECT_NEAR(cs.activity, expected, 0.1 * expected);
    EXPECT_EQ(ExportLines(), 2);
    // Declining the next sample leaves the results shown.
    EXPECT_EQ(host->changer->Current, (TZolPanel *)host->measPanel);

    std::vector<TDialogCall> calls = TDialogScript::Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].caption, "Measurement completed");
    EXPECT_EQ(calls[1].caption, "Next sample");
}

TEST_F(MeasureHostTest, AutomaticRepetitionMeasuresThreeSamples)
{
    Options.AutoRepeatMeas = 1;
    Options.NumberMeasRepetions = 3;
    TDialogScriptScope script;
    const int before = Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0);
    StartByHand("R-1", 10.0f);
    ASSERT_TRUE(WaitFor([&] { return Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0) == before + 3; }, 120));
    ASSERT_TRUE(WaitFor([&] { return host->repeatCount == 0 && !host->repeatPending && Operation == 0; }));
    // The series ends on the description page, nothing more started.
    EXPECT_TRUE(WaitFor([&] { return host->changer->Current == host->descPanel; }));
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0), before + 3);
    EXPECT_TRUE(TDialogScript::Calls().empty()) << TDialogScript::Calls()[0].text;
    EXPECT_EQ(ExportLines(), 4);
}

TEST_F(MeasureHostTest, ReplayOfAStoredSpectrumThroughTheChosenMessage)
{
    TDialogScriptScope script;
    Describe("S-2", 10.0f);
    ASSERT_TRUE(host->descPanel->GetDescription());
    int spect = StoreSpectrum(background, 600);
    const int before = Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0);
    Post(host->changer, ID_SPECTRUM_CHOSEN, spect);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->measPanel; }));
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0), before + 1);
    EXPECT_TRUE(host->measPanel->lastStoreOk) << host->measPanel->lastStoreError;
    EXPECT_FALSE(host->IsMeasuring());
    const int id = host->measPanel->sampleId;
    // The stored spectrum's own 600 s, not the method's period.
    EXPECT_EQ(Ints("SELECT MEAS_TIME FROM DB_RESULTS WHERE SMP_ID=" + std::to_string(id)), std::vector<int>{600});
    EXPECT_EQ(host->measPanel->timeValue->GetLabel(), "600/600 s");
    EXPECT_NE(Ints("SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + std::to_string(id)).at(0), spect);

    // A spectrum id that is not stored is refused with its message.
    TDialogScript::AnswerButton(wxOK);
    Post(host->changer, ID_METHOD_SELECTED, dust);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->descPanel; }));
    Post(host->changer, ID_SPECTRUM_CHOSEN, 987654);
    ASSERT_TRUE(WaitFor([&] { return TDialogScript::Calls().size() == 1; }));
    EXPECT_EQ(TDialogScript::Calls()[0].text, "Spectrum for simulation not found!");
    EXPECT_EQ(host->changer->Current, (TZolPanel *)host->descPanel);
}

// The import page's row replayed as the host does it: the entry's own live
// time and record date are stored and shown.
TEST_F(MeasureHostTest, AnImportedEntryIsStoredWithItsOwnTimeAndDate)
{
    TDialogScriptScope script;
    Describe("S-3", 10.0f);
    ASSERT_TRUE(host->descPanel->GetDescription());
    TSpectrum shown;
    ImportEmptySpectrum(&shown);
    shown.live_time = 420000000;
    shown.real_time = 428000000;
    for (size_t i = 0; i < 1024; i++)
        shown.counts[i] = uint32_t(std::llround(background[i] * 420));
    TScratchSpectRow row = ScratchRowFromDevice(dev, Options.DeviceType, shown, 0);
    M18_assay_log_entry entry{};
    entry.year = 2024, entry.month = 3, entry.day = 10, entry.hour = 9, entry.minute = 15, entry.second = 30;
    row.when = ImportEntryTimestamp(entry);
    StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, row);

    Post(host->changer, ID_SPECTRUM_CHOSEN, IMPORT_SCRATCH_SPECT_ID);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->measPanel; }));
    ASSERT_TRUE(host->measPanel->lastStoreOk) << host->measPanel->lastStoreError;
    const std::string id = std::to_string(host->measPanel->sampleId);
    EXPECT_EQ(Ints("SELECT MEAS_TIME FROM DB_RESULTS WHERE SMP_ID=" + id), std::vector<int>{420});
    EXPECT_EQ(host->measPanel->timeValue->GetLabel(), "420/420 s");
    const std::string at = " AND DATE_TIME='2024-03-10 09:15:30'";
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES WHERE ID=" + id + at), std::vector<int>{1});
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SPECT WHERE ID=(SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + id + ")" + at),
              std::vector<int>{1});
    EXPECT_TRUE(TDialogScript::Calls().empty()) << TDialogScript::Calls()[0].text;
}

TEST_F(MeasureHostTest, RemoteStartWithTheCommandsValues)
{
    wxArrayString fields;
    fields.Add("SAMPLE:A-17");
    fields.Add("WEIGHT:12.5");
    wxString name, why;
    EXPECT_EQ(host->ForceMeas(-1, fields, &name, &why), -1);
    EXPECT_EQ(why, "no method at this position of the method list");
    EXPECT_EQ(host->ForceMeas(3, fields), -1);
    ASSERT_EQ(host->ForceMeas(1, fields), 0);
    EXPECT_TRUE(host->IsMeasuring());
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Completed; }));
    ASSERT_TRUE(host->measPanel->lastStoreOk) << host->measPanel->lastStoreError;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT SAMPLE, WEIGHT FROM DB_SAMPLES WHERE ID=" + std::to_string(host->measPanel->sampleId));
    ASSERT_TRUE(st->Fetch());
    std::string sample;
    float weight = 0;
    st->Get(1, sample);
    st->Get(2, weight);
    tr->Commit();
    EXPECT_EQ(sample, "A-17");
    EXPECT_FLOAT_EQ(weight, 12.5f);
}

// The events log and the waiting samples' files of one test: XDG_STATE_HOME
// and XDG_DATA_HOME point into the scratch folder.
class EventsLogScope {
public:
    explicit EventsLogScope(const std::string &dir) : dir_(dir + "/state"), data_(dir + "/data")
    {
        if (const char *old = std::getenv("XDG_STATE_HOME"))
            old_ = old;
        if (const char *old = std::getenv("XDG_DATA_HOME"))
            oldData_ = old;
        ::setenv("XDG_STATE_HOME", dir_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    ~EventsLogScope()
    {
        if (old_)
            ::setenv("XDG_STATE_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        if (oldData_)
            ::setenv("XDG_DATA_HOME", oldData_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    std::vector<std::string> Lines() const
    {
        std::ifstream in(dir_ + "/zolvex/events.log");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

private:
    std::string dir_, data_;
    std::optional<std::string> oldData_;
    std::optional<std::string> old_;
};

bool Has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

wxArrayString Fields(std::initializer_list<const char *> texts)
{
    wxArrayString out;
    for (const char *t : texts)
        out.Add(wxString::FromUTF8(t));
    return out;
}

TEST_F(MeasureHostTest, RemoteValuesThatFailTheFormsChecksStartNothing)
{
    EventsLogScope events(db_.dir());
    const int before = Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0);
    struct {
        wxArrayString fields;
        const char *refusal;
    } cases[] = {
        {Fields({"SAMPLE:A-17"}), "Field cannot be empty:Sample weight"},
        {Fields({"SAMPLE:A-17", "WEIGHT:0"}), "Field has wrong value:Sample weight"},
        {Fields({"SAMPLE:A-17", "WEIGHT:-1"}), "Field has wrong value:Sample weight"},
        {Fields({"SAMPLE:A-17", "WEIGHT:1,5x"}), "Field must be real number:Sample weight"},
        {Fields({"WEIGHT:1.5"}), "Field cannot be empty:Sample serial"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refusal);
        wxString name, why;
        EXPECT_EQ(host->ForceMeas(1, c.fields, &name, &why), -2);
        EXPECT_EQ(why, c.refusal);
        EXPECT_EQ(name, "Mass activity of dust and slag");
        EXPECT_FALSE(host->IsMeasuring());
        EXPECT_NE(host->changer->Current, (TZolPanel *)host->measPanel);
    }
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0), before);
}

// A standard without weight makes every fit fail: the sample is stored with
// its spectra and description but without results rows, the page says why
// and the events log has its line.
TEST_F(MeasureHostTest, AFailedFitStoresTheSampleWithoutResults)
{
    EventsLogScope events(db_.dir());
    Exec("UPDATE DB_ETALONS SET WEIGHT=0 WHERE ID=?",
         [&](IBPP::Statement &st, IBPP::Transaction &) { st->Set(1, int32_t(caesiumStandard)); });
    ASSERT_EQ(host->ForceMeas(1, Fields({"SAMPLE:F-1", "WEIGHT:10"})), 0);
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Completed; }));
    ASSERT_TRUE(host->measPanel->lastStoreOk) << host->measPanel->lastStoreError;
    const std::string id = std::to_string(host->measPanel->sampleId);
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES WHERE SAMPLE='F-1' AND ID=" + id).at(0), 1);
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SPECT WHERE ID IN (SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + id +
                   ") OR ID IN (SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=" + id + ")")
                  .at(0),
              2);
    for (const char *table : {"DB_RESULTS", "DB_RESULTS_NUC", "DB_RESULTS_ROI"})
        EXPECT_EQ(Ints(std::string("SELECT COUNT(*) FROM ") + table + " WHERE SMP_ID=" + id).at(0), 0) << table;

    const std::string shown = std::string(host->measPanel->messageText->GetValue().utf8_str());
    EXPECT_TRUE(Has(shown, "EVALUATION FAILED")) << shown;
    EXPECT_TRUE(Has(shown, "standard 3 has no live time or no weight above 0")) << shown;
    EXPECT_EQ(host->measPanel->resultList->GetItemCount(), 0) << "no row may look like a clean result";

    std::vector<std::string> lines = events.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Has(lines[0], "Sample " + id +
                                  " stored without results: method \"Mass activity of dust and slag\", "
                                  "fields SAMPLE=\"F-1\" WEIGHT=10: the evaluation failed: standard 3 has no live time "
                                  "or no weight above 0"))
        << lines[0];
}

// Runs that end without a stored sample: a start the instrument refuses (its
// high-voltage reply is unreadable: the preparation says so and nothing
// starts), a store that fails, a run left on its way. One events-log line
// each, no box (remote runs).
TEST_F(MeasureHostTest, RunsWithoutAStoredSampleLeaveOneEventsLineEach)
{
    EventsLogScope events(db_.dir());
    TDialogScriptScope script;
    const int before = Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0);
    const std::vector<uint8_t> highVoltage = sim.reply_of(1010);
    sim.set_reply(1010, {1, 2, 3, 4}); // longer than the two bytes asked for
    wxString refusal;
    ASSERT_EQ(host->ForceMeas(1, Fields({"SAMPLE:E-1", "WEIGHT:10"}), nullptr, &refusal), -3);
    EXPECT_EQ(refusal, "The instrument did not answer.");
    EXPECT_EQ(host->measPanel->Run().Phase(), TRunPhase::StartFailed);
    EXPECT_FALSE(host->IsMeasuring());
    sim.set_reply(1010, highVoltage);

    // A refusal for the values sent (a string truncation): never stored.
    host->measPanel->storeHook = [](const char *table) {
        if (std::string(table) == "DB_RESULTS")
            throw IBPP::SQLException("Statement::Execute", "string truncation", -802, 335544914);
    };
    ASSERT_EQ(host->ForceMeas(1, Fields({"SAMPLE:E-2", "WEIGHT:10"})), 0);
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Completed; }));
    EXPECT_FALSE(host->measPanel->lastStoreOk);
    host->measPanel->storeHook = nullptr;

    // A run whose end never comes (the instrument sends five packets), left
    // on its way.
    sim.set_spectrum_limit(5);
    ASSERT_EQ(host->ForceMeas(1, Fields({"SAMPLE:E-3", "WEIGHT:10"})), 0);
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().elapsed >= 5; }));
    EXPECT_TRUE(host->IsMeasuring());
    ASSERT_TRUE(host->changer->Set(host->methodPanel)); // as STOP leaves the page
    EXPECT_EQ(host->measPanel->Run().Phase(), TRunPhase::Aborted);

    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0), before);
    for (const TDialogCall &call : TDialogScript::Calls())
        ADD_FAILURE() << "box: " << call.text;
    const std::string head = "No sample stored: method \"Mass activity of dust and slag\", fields SAMPLE=\"E-";
    std::vector<std::string> lines = events.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(Has(lines[0], head + "1\" WEIGHT=10: the measurement could not be started: The instrument did not "
                                     "answer."))
        << lines[0];
    // The database's whole text once; the other lines tell its own message.
    EXPECT_TRUE(Has(lines[1], "Storing the measurement: *** IBPP::Exception *** ")) << lines[1];
    // The refused sample's file, written before the store, is kept aside for a person.
    EXPECT_TRUE(Has(lines[2], "cannot be stored and was moved to ")) << lines[2];
    EXPECT_TRUE(Has(lines[3], head + "2\" WEIGHT=10: storing failed: string truncation")) << lines[3];
    EXPECT_TRUE(Has(lines[4], head + "3\" WEIGHT=10: stopped before the end")) << lines[4];
}

// A run by hand whose store fails: the completion box says what became of
// the sample, as the page does, and only a stored sample is a success.
TEST_F(MeasureHostTest, TheCompletionBoxTellsWhatBecameOfTheSample)
{
    EventsLogScope events(db_.dir());
    const float w = StandardWeight(caesiumStandard);
    struct Case {
        const char *sample;
        int code; // the engine's code of the failure at the results row
        const char *says;
        long icon;
    } cases[] = {
        {"W-1", 335544721, "Measurement completed. The sample waits to be stored.", wxICON_WARNING},
        {"W-2", 335544914, "Measurement completed. The sample was not stored.", wxICON_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sample);
        TDialogScriptScope script;
        TDialogScript::AnswerButton(wxOK);
        TDialogScript::AnswerButton(wxNO); // next sample
        const int code = c.code;
        host->measPanel->storeHook = [code](const char *table) {
            if (std::string(table) == "DB_RESULTS")
                throw IBPP::SQLException("Statement::Execute", "the failure", -802, code);
        };
        StartByHand(c.sample, w);
        ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Completed; }));
        ASSERT_TRUE(WaitFor([&] { return TDialogScript::Pending() == 0; }));
        host->measPanel->storeHook = nullptr;
        EXPECT_FALSE(host->measPanel->lastStoreOk);
        EXPECT_TRUE(host->measPanel->statusLabel->GetLabel().StartsWith(c.says))
            << host->measPanel->statusLabel->GetLabel();
        const std::vector<TDialogCall> calls = TDialogScript::Calls();
        ASSERT_EQ(calls.size(), 2u) << "one box for the outcome, then the next sample";
        EXPECT_EQ(calls[0].caption, "Measurement completed");
        EXPECT_TRUE(calls[0].text.StartsWith(c.says)) << calls[0].text;
        EXPECT_FALSE(calls[0].text.Contains("successfully")) << calls[0].text;
        EXPECT_FALSE(calls[0].text.Contains("IBPP")) << "the operator's sentence, not the kit's text";
        EXPECT_TRUE(calls[0].style & c.icon) << calls[0].style;
        EXPECT_EQ(calls[1].caption, "Next sample");
    }
    // The waiting one is in its file, the refused one put aside.
    EXPECT_EQ(ListPendingFiles().size(), 1u);
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES WHERE SAMPLE IN ('W-1','W-2')").at(0), 0);

    // A run stopped after its first evaluation, stored as it is, and waiting.
    TDialogScriptScope script;
    TDialogScript::AnswerButton(wxYES); // terminate
    TDialogScript::AnswerButton(wxYES); // store the incomplete measurement
    TDialogScript::AnswerButton(wxNO);  // next sample
    host->measPanel->storeHook = [](const char *table) {
        if (std::string(table) == "DB_RESULTS")
            throw IBPP::SQLException("Statement::Execute", "the failure", -902, 335544721);
    };
    sim.set_spectrum_limit(kEvents - 5); // evaluated first after 30
    StartByHand("W-3", w);
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().elapsed >= kEvents - 5; }));
    wxCommandEvent stop(wxEVT_BUTTON, ID_SAMPLE_MEAS_STOP);
    host->measPanel->GetEventHandler()->ProcessEvent(stop);
    ASSERT_TRUE(WaitFor([&] { return TDialogScript::Pending() == 0; }));
    host->measPanel->storeHook = nullptr;
    sim.set_spectrum_limit(0);
    EXPECT_EQ(host->measPanel->Run().Phase(), TRunPhase::Interrupted);
    EXPECT_EQ(host->measPanel->statusLabel->GetLabel(), "Measurement interrupted! The sample waits to be stored.");
    EXPECT_EQ(ListPendingFiles().size(), 2u);
    EXPECT_EQ(TDialogScript::Calls().size(), 3u) << "no box for the sample that waits";
}

// The silence limit of the runs started while it lives.
class SilenceLimitScope {
public:
    explicit SilenceLimitScope(const char *ms) { ::setenv(kSpectrumSilenceEnv, ms, 1); }
    ~SilenceLimitScope() { ::unsetenv(kSpectrumSilenceEnv); }
};

// An instrument that does not measure: its parameters come busy or not at
// all, a reply is unreadable, or it refuses the start. The preparation ends
// with the instrument's failure (not the calibration's, which its empty
// identity would otherwise seem to lack), the remote start is refused, and
// the events log says why.
TEST_F(MeasureHostTest, AnInstrumentThatDoesNotAnswerRefusesTheStart)
{
    EventsLogScope events(db_.dir());
    TDialogScriptScope script;
    const std::vector<uint8_t> highVoltage = sim.reply_of(1010);
    struct Case {
        const char *name;
        std::function<void()> fault, mend;
    };
    const Case cases[] = {
        {"busy parameters", [&] { sim.busy_next(1000); }, [&] { sim.busy_next(0); }},
        {"parameters never answered", [&] { sim.ignore_next(1); }, [&] { sim.ignore_next(0); }},
        {"unreadable high voltage",
         [&] {
             sim.set_reply(1010, {1, 2, 3, 4});
         },
         [&] { sim.set_reply(1010, highVoltage); }},
        {"start refused", [&] { sim.set_start_mode(zolsim::StartMode::Refuse); },
         [&] { sim.set_start_mode(zolsim::StartMode::Normal); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        wxString refusal;
        EXPECT_EQ(host->ForceMeas(1, Fields({"SAMPLE:N-1", "WEIGHT:10"}), nullptr, &refusal), -3);
        c.mend();
        EXPECT_EQ(refusal, "The instrument did not answer.");
        EXPECT_FALSE(host->IsMeasuring());
        EXPECT_NE(host->changer->Current, (TZolPanel *)host->measPanel);
        std::vector<std::string> lines = events.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), "SAMPLE=\"N-1\" WEIGHT=10: the measurement could not be started: The "
                                      "instrument did not answer."))
            << lines.back();
    }
    EXPECT_EQ(events.Lines().size(), std::size(cases));
    EXPECT_TRUE(TDialogScript::Calls().empty()) << "no box for a remote start";

    // On screen the refusal is a box, and the description stays.
    sim.set_start_mode(zolsim::StartMode::Refuse);
    StartByHand("N-2", 10.0f);
    ASSERT_TRUE(WaitFor([&] { return !TDialogScript::Calls().empty(); }, 10));
    sim.set_start_mode(zolsim::StartMode::Normal);
    ASSERT_EQ(TDialogScript::CallLines(), std::vector<std::string>{"message|Error|The instrument did not answer."});
    EXPECT_EQ(host->changer->Current, (TZolPanel *)host->descPanel);
    EXPECT_FALSE(host->IsMeasuring());
}

// A run that gets no spectrum for the silence limit (here 1 s) while its
// instrument stays connected ends: at its start (the start acknowledged,
// nothing sent) and later (five packets, then nothing). Nothing stored, no
// next-sample question, the instrument told to stop, one events-log line; a
// box only on screen.
TEST_F(MeasureHostTest, ARunWithoutSpectraEndsAfterTheSilenceLimit)
{
    EventsLogScope events(db_.dir());
    TDialogScriptScope script;
    SilenceLimitScope limit("1000");
    const int before = Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0);
    struct Case {
        const char *name;
        bool interactive;
        std::function<void()> fault;
        int elapsed;
    };
    const Case cases[] = {
        {"start ignored", false, [&] { sim.set_start_mode(zolsim::StartMode::Ignore); }, 0},
        {"silent after five", false, [&] { sim.set_spectrum_limit(5); }, 5},
        {"silent after five, on screen", true, [&] { sim.set_spectrum_limit(5); }, 5},
    };
    size_t boxes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        if (c.interactive)
            StartByHand("Q-1", 10.0f);
        else
            ASSERT_EQ(host->ForceMeas(1, Fields({"SAMPLE:Q-1", "WEIGHT:10"})), 0);
        ASSERT_TRUE(WaitFor([&] { return host->IsMeasuring(); }, 10));
        const size_t stops = sim.requests_of(1026).size(); // the start stops first
        ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Silent; }, 30));
        sim.set_start_mode(zolsim::StartMode::Normal);
        sim.set_spectrum_limit(0);
        EXPECT_FALSE(host->IsMeasuring());
        EXPECT_EQ(host->measPanel->Run().elapsed, c.elapsed);
        EXPECT_GT(sim.requests_of(1026).size(), stops) << "the instrument was told to stop";
        EXPECT_EQ(host->changer->Current, (TZolPanel *)host->measPanel) << "no next sample";
        std::vector<std::string> lines = events.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(Has(lines.back(), "No sample stored: method \"Mass activity of dust and slag\", fields "
                                      "SAMPLE=\"Q-1\" WEIGHT=10: the instrument sent no spectrum for 1 s"))
            << lines.back();
        if (c.interactive) {
            ASSERT_EQ(TDialogScript::Calls().size(), ++boxes);
            EXPECT_EQ(TDialogScript::Calls().back().text,
                      "The instrument has stopped sending spectra. The measurement has been terminated.");
        }
        EXPECT_EQ(TDialogScript::Calls().size(), boxes) << "no box for a remote run";
    }
    EXPECT_EQ(events.Lines().size(), std::size(cases));
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES").at(0), before);
}

// The window's side of a database call: its timers are served, as the main
// window's restricted loop serves them; the call ends after `rounds` rounds.
class TimerServingHost : public TDbCallHost {
public:
    explicit TimerServingHost(int rounds) : last(rounds) {}
    void Serve() override
    {
        if (wxEventLoopBase *loop = wxEventLoopBase::GetActive())
            loop->YieldFor(wxEVT_CATEGORY_TIMER);
        else
            wxEventLoop().YieldFor(wxEVT_CATEGORY_TIMER);
        if (++served == last) {
            std::lock_guard<std::mutex> lk(gate->mutex);
            gate->open = true;
            gate->cv.notify_all();
        }
    }
    unsigned long Losses() override { return 0; }
    void Overdue() override {}
    void WaitEnded() override {}
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    const int last;
    int served = 0;
};

// While the window waits on a database call the page's timers stand still:
// the silence limit passing during the wait ends nothing and opens no box;
// the silence is counted anew after it.
TEST_F(MeasureHostTest, TheSilenceWatchStandsStillWhileTheWindowWaits)
{
    EventsLogScope events(db_.dir());
    TDialogScriptScope script;
    SilenceLimitScope limit("300");
    sim.set_spectrum_limit(5);
    StartByHand("W-1", 10.0f); // on screen: a box would be asked for
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().elapsed >= 5; }, 10));

    // About a second of rounds (each waits 20 ms for the call): the limit
    // passes three times over while the page's watch has its turns.
    TimerServingHost window(50);
    SetDbCallHost(&window);
    auto gate = window.gate;
    const TDbCallResult result = RunDbCall([gate] {
        std::unique_lock<std::mutex> lk(gate->mutex);
        gate->cv.wait(lk, [&] { return gate->open; });
    });
    SetDbCallHost(nullptr);
    EXPECT_EQ(result, TDbCallResult::Done);
    EXPECT_EQ(host->measPanel->Run().Phase(), TRunPhase::Running);
    EXPECT_TRUE(TDialogScript::Calls().empty());
    EXPECT_TRUE(events.Lines().empty());

    // Counted from the end of the wait, the silence ends the run.
    ASSERT_TRUE(WaitFor([&] { return host->measPanel->Run().Phase() == TRunPhase::Silent; }, 30));
    sim.set_spectrum_limit(0);
    ASSERT_EQ(events.Lines().size(), 1u);
    EXPECT_TRUE(Has(events.Lines()[0], "the instrument sent no spectrum")) << events.Lines()[0];
    EXPECT_EQ(TDialogScript::Calls().size(), 1u);
}

} // namespace

namespace {

TEST_F(MeasureHostTest, BrowsePageFromItsFactoryLeadsToAReplay)
{
    TZolPanel *made = nullptr;
    SetMeasureBrowsePageFactory([&](wxWindow *parent) { return made = new TZolPanel(parent); });
    TDialogScriptScope script;
    Describe("S-3", 10.0f);
    ASSERT_TRUE(host->descPanel->GetDescription());
    Post(host->changer, ID_SAMPLE_SIMULATE);
    ASSERT_TRUE(WaitFor([&] { return made && host->changer->Current == made; }));
    // The page reports the chosen spectrum to its parent, as the real one does.
    const int spect = StoreSpectrum(background, 600);
    Post(made->GetParent(), ID_SPECTRUM_CHOSEN, spect);
    ASSERT_TRUE(WaitFor([&] { return host->changer->Current == host->measPanel; }));
    EXPECT_TRUE(host->measPanel->lastStoreOk) << host->measPanel->lastStoreError;
    SetMeasureBrowsePageFactory(nullptr);
}

} // namespace
