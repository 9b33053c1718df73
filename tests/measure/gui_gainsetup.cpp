// The gain setup page end to end: a real instrument class against its
// simulator (lines placed by the settings the program writes), spectrum
// events routed as the main window routes them, rows stored on a scratch
// database, and the validity that follows.
#include "app/globals.h"
#include "app/options.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
#include "main/main_state.h"
#include "measure/gainsetup.h"
#include "measure/gainsetupinfo.h"
#include "prep_seed.h"
#include "protocol/m16_comm.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "sim/sim_vk740.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The main window's share: instrument events of the page's run go to the
// page while Operation says the gain setup owns the instrument.
class Router : public wxEvtHandler {
public:
    Router() { Bind(wxEVT_MENU, &Router::OnMenu, this, ZOL_EVT_DEVICE_SPECTRUM); }
    TGainSetupPanel *page = nullptr;
    int routed = 0;
    std::function<void()> onSpectrum; // runs before the page sees the event

private:
    void OnMenu(wxCommandEvent &event)
    {
        MsgSpectrumEvent *s = dynamic_cast<MsgSpectrumEvent *>(&event);
        if (!s || !page || SpectrumTarget(Operation) != TSpectrumTarget::GainSetup)
            return;
        routed++;
        if (onSpectrum)
            onSpectrum();
        page->OnSpectrum(&s->SpectLast, &s->SpectSum);
    }
};

struct GainRow {
    std::string serial;
    int lut = 0, channels = 0, flags = 0;
    float temperature = 0;
    float oldHV = 0, oldGain = 0, oldOffset = 0, oldFwhm = 0, newHV = 0, newGain = 0, newOffset = 0, newFwhm = 0;
};

class GainSetupPageTest : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        if (HasFatalFailure())
            return;
        DB.Connection = db;
        savedGroup = DB.Group;
        DB.Group = 2;
        savedDevice = Device;
        savedOptions = {Options.StabNuclide, Options.GainSetupPeriod, Options.GainSetupExpire,
                        Options.GainSetupTempExpire};
        Options.StabNuclide = 1;
        // Long enough that a stage never ends before a slow machine has
        // handled its first spectra.
        Options.GainSetupPeriod = 25;
        Options.GainSetupExpire = 24;
        Options.GainSetupTempExpire = 3;
        GainSetupInfo = TGainSetupInfo();
        frame = new wxFrame(nullptr, wxID_ANY, "gain", wxDefaultPosition, wxSize(1000, 700));
        changer = new TChanger(frame, -1);
        other = new TZolPanel(changer);
        page = new TGainSetupPanel(changer);
        changer->AddPanel(other);
        changer->AddPanel(page);
        frame->Show();
        router.page = page;
    }

    void TearDown() override
    {
        router.page = nullptr;
        Operation = 0;
        Device = savedDevice;
        if (frame)
            frame->Destroy();
        Pump([] { return false; }, std::chrono::milliseconds(0));
        Options.StabNuclide = savedOptions[0];
        Options.GainSetupPeriod = savedOptions[1];
        Options.GainSetupExpire = savedOptions[2];
        Options.GainSetupTempExpire = savedOptions[3];
        DB.Group = savedGroup;
        DB.Connection.clear();
        prepseed::DefaultDataDbTest::TearDown();
    }

    // Handles events until `done` holds; false at the deadline.
    static bool Pump(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        auto end = Clock::now() + limit;
        for (;;) {
            wxTheApp->Yield(true);
            wxTheApp->ProcessPendingEvents();
            if (done())
                return true;
            if (Clock::now() >= end)
                return false;
        }
    }

    static std::string SnConnString(zolsim::InstrumentSim &sim)
    {
        char cs[128] = {0};
        int port = sim.start_tcp();
        if (port > 0)
            MXX_make_net_conn_string(cs, "127.0.0.1", port);
        return cs;
    }

    // An SN-80 or PF-60 class connected to its simulator under `serial`.
    template <class Dev>
    void ConnectMxx(Dev &dev, zolsim::InstrumentSim &sim, const char *serial)
    {
        sim.set_serial(serial);
        std::string cs = SnConnString(sim);
        ASSERT_FALSE(cs.empty());
        dev.Setup(serial);
        dev.SetConnectionOverride(cs);
        dev.Init(&router);
        dev.Connect(false);
        ASSERT_TRUE(Pump([&] { return dev.IsConnected(); }, std::chrono::seconds(20))) << serial;
    }

    void ShowPage(TZolDevice *dev)
    {
        Device = dev;
        ASSERT_TRUE(changer->Set(other));
        ASSERT_TRUE(changer->Set(page));
        ASSERT_NE(page->actionButton, nullptr);
    }

    void PressStartStop()
    {
        wxCommandEvent ev(wxEVT_BUTTON, 0);
        ev.SetEventObject(page->actionButton);
        page->actionButton->GetEventHandler()->ProcessEvent(ev);
    }

    static bool BoxShown(const wxString &text)
    {
        for (const TDialogCall &c : TDialogScript::Calls())
            if (c.text == text)
                return true;
        return false;
    }
    static size_t BoxCount(const wxString &text)
    {
        size_t n = 0;
        for (const TDialogCall &c : TDialogScript::Calls())
            n += c.text == text;
        return n;
    }

    std::vector<GainRow> Rows()
    {
        std::vector<GainRow> rows;
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT SERIAL,LUT_CHSUM,NCHANNELS,FLAGS,TEMPERATURE,OLD_HV,OLD_ADC_GAIN,OLD_ADC_OFFSET,"
                    "OLD_FWHM_CS137,NEW_HV,NEW_ADC_GAIN,NEW_ADC_OFFSET,NEW_FWHM_CS137,SPECT_ID FROM DB_GAIN_SETUP "
                    "ORDER BY ID");
        while (st->Fetch()) {
            GainRow r;
            st->Get(1, r.serial);
            st->Get(2, r.lut);
            st->Get(3, r.channels);
            st->Get(4, r.flags);
            st->Get(5, r.temperature);
            float *f[] = {&r.oldHV, &r.oldGain, &r.oldOffset, &r.oldFwhm,
                          &r.newHV, &r.newGain, &r.newOffset, &r.newFwhm};
            for (int i = 0; i < 8; i++)
                st->Get(6 + i, *f[i]);
            int32_t spect = -1;
            st->Get(14, spect);
            EXPECT_EQ(spect, 0);
            rows.push_back(r);
        }
        tr->Commit();
        return rows;
    }

    Router router;
    wxFrame *frame = nullptr;
    TChanger *changer = nullptr;
    TZolPanel *other = nullptr;
    TGainSetupPanel *page = nullptr;
    TZolDevice *savedDevice = nullptr;
    int savedGroup = 0;
    std::vector<int> savedOptions;
};

int Get16(const std::vector<uint8_t> &v, size_t off = 0)
{
    return v.size() >= off + 2 ? v[off] | (v[off + 1] << 8) : -1;
}
int32_t Get32(const std::vector<uint8_t> &v)
{
    return v.size() >= 4 ? int32_t(uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16 | uint32_t(v[3]) << 24)
                         : 0;
}
float GetF(const std::vector<uint8_t> &v, size_t off)
{
    float f = 0;
    if (v.size() >= off + 4)
        std::memcpy(&f, v.data() + off, 4);
    return f;
}

struct SnCase {
    const char *name;
    const char *shape;
    int nuclide;
    double factor;
};

// Start, corrections, test round, success: one row with the identity and
// the settings before and after, as the simulator saw them written; the
// validity holds for this instrument and not for another one.
TEST_F(GainSetupPageTest, Sn80RunsToSuccess)
{
    const SnCase cases[] = {{"Cs-137 at gain 1.10", "Cs137_Unshielded", 1, 1.10},
                            {"Co-60 at gain 0.93", "Co60_Unshielded", 2, 0.93},
                            {"Cs-137 with its X-ray line at gain 1.05", "Cs137_Unshielded", 0, 1.05}};
    for (const SnCase &c : cases) {
        SCOPED_TRACE(c.name);
        prepseed::Seeder(db).exec("DELETE FROM DB_GAIN_SETUP");
        GainSetupInfo = TGainSetupInfo();
        Options.StabNuclide = c.nuclide;
        zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
        sim.set_spectrum_shape(zolsim::sim_nai_shape(c.shape, 20.0));
        sim.set_spectrum_pace(std::chrono::milliseconds(40));
        sim.set_gain_model(c.factor);
        const std::vector<uint8_t> hvBefore = sim.reply_of(1010);
        TM16Device sn80;
        ConnectMxx(sn80, sim, "A0012345");
        ShowPage(&sn80);
        EXPECT_EQ(page->stateText->GetLabel(), GainSourceRequest(c.nuclide));

        TDialogScriptScope script;
        PressStartStop();
        EXPECT_EQ(Operation, 1);
        ASSERT_TRUE(Pump([] { return BoxShown(_("Gain setup successfully completed.")); }));
        EXPECT_EQ(Operation, 0);
        EXPECT_EQ(TDialogScript::Calls().size(), 1u) << TDialogScript::Calls().back().text;
        EXPECT_EQ(page->gauge->GetValue(), 100);
        EXPECT_NEAR(sim.line_scale(), 1.0, 0.02);
        EXPECT_GE(page->run.stage, 1);

        std::vector<GainRow> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        const GainRow &r = rows[0];
        EXPECT_EQ(r.serial, "A0012345");
        EXPECT_EQ(r.lut, 0xBEEF);
        EXPECT_EQ(r.channels, 1024);
        EXPECT_EQ(r.flags, 0);
        EXPECT_FLOAT_EQ(r.temperature, 23.5f);
        EXPECT_FLOAT_EQ(r.oldHV, M16_hv_code_to_volts(Get16(hvBefore)));
        EXPECT_FLOAT_EQ(r.oldGain, 1.0f);
        EXPECT_FLOAT_EQ(r.oldOffset, 0.0f); // the offset code is its calibration
        EXPECT_FLOAT_EQ(r.oldFwhm, 7.5f);
        // What the simulator holds now is what it was last told.
        EXPECT_FLOAT_EQ(r.newHV, M16_hv_code_to_volts(Get16(sim.reply_of(1010))));
        EXPECT_NE(r.newHV, r.oldHV);
        EXPECT_FLOAT_EQ(r.newGain, M16_gain_code_to_value(4096, Get32(sim.reply_of(1005))));
        EXPECT_FLOAT_EQ(r.newOffset, M16_offset_code_to_value(2048, Get16(sim.reply_of(1003))));
        EXPECT_FLOAT_EQ(r.newFwhm, Get16(sim.params(), 96) / 100.0f);

        EXPECT_TRUE(GainSetupInfo.CheckGainSetup(false, false));
        sn80.Disconnect();
        sn80.Shut();

        // Another SN-80: the setup above does not count for it.
        zolsim::InstrumentSim other(zolsim::InstrumentFamily::SN80);
        TM16Device second;
        ConnectMxx(second, other, "A0099999");
        Device = &second;
        EXPECT_FALSE(GainSetupInfo.CheckGainSetup(false, false));
        second.MeasurePrepare(false);
        EXPECT_FALSE(GainSetupInfo.CheckGainSetup(false, true));
        Device = savedDevice;
        second.Disconnect();
        second.Shut();
        Pump([] { return false; }, std::chrono::milliseconds(0));
    }
}

// The PF-60: the whole correction goes through its parameter block.
TEST_F(GainSetupPageTest, Pf60RunsToSuccess)
{
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::PF60);
    // A detector whose gain grows with the 7th power of the voltage.
    std::vector<uint8_t> block = sim.params();
    const float exponent = 7.0f;
    std::memcpy(block.data() + 316, &exponent, 4);
    sim.set_params(block);
    sim.set_spectrum_shape(zolsim::sim_nai_shape("Cs137_Unshielded", 20.0));
    sim.set_spectrum_pace(std::chrono::milliseconds(40));
    sim.set_gain_model(1.10);
    TM30Device pf60;
    ConnectMxx(pf60, sim, "C6000123");
    ShowPage(&pf60);

    TDialogScriptScope script;
    PressStartStop();
    ASSERT_TRUE(Pump([] { return BoxShown(_("Gain setup successfully completed.")); }));
    EXPECT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_NEAR(sim.line_scale(), 1.0, 0.02);
    std::vector<GainRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "C6000123");
    EXPECT_FLOAT_EQ(rows[0].temperature, 0.0f);
    EXPECT_FLOAT_EQ(rows[0].oldHV, 750.0f);
    EXPECT_FLOAT_EQ(rows[0].newHV, GetF(sim.params(), 296));
    EXPECT_LT(rows[0].newHV, rows[0].oldHV);
    EXPECT_FLOAT_EQ(rows[0].newGain, GetF(sim.params(), 300));
    EXPECT_TRUE(GainSetupInfo.CheckGainSetup(false, false));
    Device = savedDevice;
    pf60.Disconnect();
    pf60.Shut();
}

// The VK-740 on a pseudo-terminal: one stage, never a correction to repeat:
// the test round, then success.
TEST_F(GainSetupPageTest, Vk740TestRoundThenSuccess)
{
    zolsim::VK740Sim sim;
    sim.set_shape(zolsim::sim_nai_shape("Cs137_Unshielded", 20.0));
    sim.set_pace(std::chrono::milliseconds(40));
    sim.set_gain_model(1.10);
    const std::string port = sim.start();
    ASSERT_FALSE(port.empty());
    TVK740Device vk;
    vk.Init(&router);
    vk.FlowControl = 0;
    vk.Setup(wxString::FromUTF8(port));
    vk.Connect(false);
    ASSERT_TRUE(Pump([&] { return vk.IsConnected(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(vk.ReadParams());
    ShowPage(&vk);
    EXPECT_EQ(page->temperatureValue->GetLabel(), "-");

    TDialogScriptScope script;
    PressStartStop();
    ASSERT_TRUE(Pump([] { return BoxShown(_("Gain setup successfully completed.")); }));
    EXPECT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_TRUE(page->run.testRound);
    EXPECT_EQ(page->run.stage, 0);
    EXPECT_EQ(page->stageValue->GetLabel(), "1/1 ");
    EXPECT_NEAR(sim.line_scale(), 1.0, 0.02);
    EXPECT_FALSE(sim.gains().empty());
    std::vector<GainRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "1710");
    EXPECT_EQ(rows[0].channels, 512);
    EXPECT_FLOAT_EQ(rows[0].temperature, 65535.0f);
    EXPECT_FLOAT_EQ(rows[0].oldFwhm, 7.0f);
    EXPECT_TRUE(GainSetupInfo.CheckGainSetup(false, true));
    Device = savedDevice;
    vk.Disconnect();
    vk.Shut();
}

// Runs that cannot succeed: no source (the stage's preset ends it) and an
// instrument that ignores what is written (five corrections, then the
// preset ends the last stage). The failure box, nothing stored, validity
// as before.
TEST_F(GainSetupPageTest, FailuresStoreNothing)
{
    struct Case {
        const char *name;
        const char *shape;
        bool ignore;
        int stages;
    } cases[] = {{"flat background", "background", false, 0}, {"writes ignored", "Cs137_Unshielded", true, 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
        sim.set_spectrum_shape(zolsim::sim_nai_shape(c.shape, c.ignore ? 20.0 : 1.0));
        sim.set_spectrum_pace(std::chrono::milliseconds(20));
        sim.set_gain_model(1.10, c.ignore);
        TM16Device sn80;
        ConnectMxx(sn80, sim, "A0012345");
        ShowPage(&sn80);
        const bool validBefore = GainSetupInfo.CheckGainSetup(true, true);

        TDialogScriptScope script;
        PressStartStop();
        ASSERT_TRUE(Pump([] { return BoxShown(_("Gain setup error!Insert source and try again.")); }));
        EXPECT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].caption, _("Gain setup"));
        EXPECT_EQ(Operation, 0);
        EXPECT_EQ(page->run.stage, c.stages);
        EXPECT_FALSE(page->run.testRound);
        EXPECT_EQ(page->gauge->GetValue(), 0);
        EXPECT_FALSE(page->gauge->IsShown());
        // Every stage after a correction ran to its preset at most once more.
        EXPECT_EQ(int(sim.requests_of(1019).size()), c.stages + 1);
        EXPECT_TRUE(Rows().empty());
        EXPECT_EQ(GainSetupInfo.CheckGainSetup(false, false), validBefore);
        Device = savedDevice;
        sn80.Disconnect();
        sn80.Shut();
        Pump([] { return false; }, std::chrono::milliseconds(0));
    }
}

// Leaving the page or pressing Stop while a run goes on asks first: No
// keeps the run, Yes stops the instrument and frees it.
TEST_F(GainSetupPageTest, AbortQuestion)
{
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    sim.set_spectrum_shape(zolsim::sim_nai_shape("background", 1.0));
    sim.set_spectrum_pace(std::chrono::milliseconds(50));
    Options.GainSetupPeriod = 3600;
    TM16Device sn80;
    ConnectMxx(sn80, sim, "A0012345");
    ShowPage(&sn80);

    TDialogScriptScope script;
    PressStartStop();
    ASSERT_EQ(Operation, 1);
    ASSERT_TRUE(Pump([&] { return router.routed >= 2; }));

    // While the question is up the page is asking the operator about its run.
    EXPECT_FALSE(page->AskingOperator());
    const char *reason = nullptr;
    bool askingWhileShown = false;
    TDialogAnswer no;
    no.button = wxNO;
    no.whileShown = [&] { askingWhileShown = page->AskingOperator(&reason); };
    TDialogScript::Answer(no);
    EXPECT_FALSE(changer->Set(other));
    EXPECT_TRUE(askingWhileShown);
    EXPECT_STREQ(reason, "the operator is answering a question about the gain setup");
    EXPECT_FALSE(page->AskingOperator());
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].text, _("Do you really want to abort gain setup?"));
    EXPECT_EQ(TDialogScript::Calls()[0].caption, _("Gain setup abort"));
    EXPECT_EQ(changer->Current, page);
    EXPECT_EQ(Operation, 1);
    const int routed = router.routed;
    EXPECT_TRUE(Pump([&] { return router.routed > routed + 2; })) << "the run goes on";

    TDialogScript::AnswerButton(wxNO);
    PressStartStop();
    EXPECT_EQ(Operation, 1);

    const size_t stops = sim.requests_of(1026).size();
    TDialogScript::AnswerButton(wxYES);
    EXPECT_TRUE(changer->Set(other));
    EXPECT_EQ(Operation, 0);
    EXPECT_EQ(changer->Current, other);
    EXPECT_GT(sim.requests_of(1026).size(), stops);
    EXPECT_TRUE(Pump([&] { return !sim.measuring(); }, std::chrono::seconds(5)));
    EXPECT_EQ(TDialogScript::Calls().size(), 3u);
    EXPECT_TRUE(Rows().empty());

    // Started again and stopped with the button: Yes stops as well.
    ASSERT_TRUE(changer->Set(page));
    PressStartStop();
    ASSERT_EQ(Operation, 1);
    TDialogScript::AnswerButton(wxYES);
    PressStartStop();
    EXPECT_EQ(Operation, 0);
    EXPECT_EQ(page->actionButton->GetLabel(), _("Start"));
    Device = savedDevice;
    sn80.Disconnect();
    sn80.Shut();
}

// Spectrum events handled while the page yields inside a step (the start
// of a stage, the success step) are dropped: one row, one success box.
TEST_F(GainSetupPageTest, EventsDuringAStepAreDropped)
{
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    sim.set_spectrum_shape(zolsim::sim_nai_shape("Cs137_Unshielded", 20.0));
    sim.set_spectrum_pace(std::chrono::milliseconds(10));
    sim.set_gain_model(1.0);
    TM16Device sn80;
    ConnectMxx(sn80, sim, "A0012345");
    ShowPage(&sn80);
    // Every routed event queues a copy of itself, which the page's next
    // yield then handles in the middle of its step.
    int reposted = 0;
    router.onSpectrum = [&] {
        TSpectrum last{}, sum{};
        sn80.GetSpectra(&last, &sum);
        if (reposted++ < 200)
            wxQueueEvent(&router, new MsgSpectrumEvent(wxEVT_MENU, ZOL_EVT_DEVICE_SPECTRUM, &last, &sum));
    };

    TDialogScriptScope script;
    PressStartStop();
    ASSERT_TRUE(Pump([] { return BoxShown(_("Gain setup successfully completed.")); }));
    router.onSpectrum = nullptr;
    Pump([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(BoxCount(_("Gain setup successfully completed.")), 1u);
    EXPECT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_GT(reposted, 1);
    Device = savedDevice;
    sn80.Disconnect();
    sn80.Shut();
}

// A failed insert: the success box, then the database's error captioned
// "Error"; the validity stays as it was.
TEST_F(GainSetupPageTest, FailedInsertIsShown)
{
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    sim.set_spectrum_shape(zolsim::sim_nai_shape("Cs137_Unshielded", 20.0));
    sim.set_spectrum_pace(std::chrono::milliseconds(20));
    sim.set_gain_model(1.0);
    TM16Device sn80;
    ConnectMxx(sn80, sim, "A0012345");
    ShowPage(&sn80);
    prepseed::Seeder(db).exec("ALTER TABLE DB_GAIN_SETUP ADD MUST_HAVE INT NOT NULL");

    TDialogScriptScope script;
    PressStartStop();
    ASSERT_TRUE(Pump([] { return TDialogScript::Calls().size() >= 2; }));
    const std::vector<TDialogCall> &calls = TDialogScript::Calls();
    EXPECT_EQ(calls[0].text, _("Gain setup successfully completed."));
    EXPECT_EQ(calls[1].caption, _("Error"));
    EXPECT_FALSE(calls[1].text.empty());
    EXPECT_FALSE(GainSetupInfo.CheckGainSetup(false, false));
    Device = savedDevice;
    sn80.Disconnect();
    sn80.Shut();
}

// Start with the instrument gone: its parameters cannot be read.
TEST_F(GainSetupPageTest, StartWithoutInstrument)
{
    ShowPage(&DeviceNone);
    TDialogScriptScope script;
    PressStartStop();
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].text, _("Device communicating error.Params could not be read!"));
    EXPECT_EQ(TDialogScript::Calls()[0].caption, _("Error"));
    EXPECT_EQ(Operation, 0);
    EXPECT_EQ(page->actionButton->GetLabel(), _("Start"));
}

// An instrument that refuses the start: told at once, not a run that no
// spectrum ever ends.
TEST_F(GainSetupPageTest, StartRefusedByTheInstrument)
{
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    sim.set_start_mode(zolsim::StartMode::Refuse);
    TM16Device sn80;
    ConnectMxx(sn80, sim, "A0012345");
    ShowPage(&sn80);
    TDialogScriptScope script;
    PressStartStop();
    ASSERT_TRUE(Pump([] { return BoxShown(_("Device communicating error.Params could not be read!")); }));
    EXPECT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(Operation, 0);
    EXPECT_EQ(page->actionButton->GetLabel(), _("Start"));
    EXPECT_EQ(sim.requests_of(1019).size(), 1u);
    Device = savedDevice;
    sn80.Disconnect();
    sn80.Shut();
    Pump([] { return false; }, std::chrono::milliseconds(0));
}

} // namespace
