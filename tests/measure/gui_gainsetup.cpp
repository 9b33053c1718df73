// The gain setup page end to end: a real instrument class against its
// simulator (lines placed by the settings the program writes), spectrum
// events routed as the main window routes them, rows stored on a scratch
// database, and the validity that follows.
#include "app/globals.h"
#include "app/main_state.h"
#include "app/options.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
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
        Options.GainSetupPeriod = 6;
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
                            {"Co-60 at gain 0.93", "Co60_Unshielded", 2, 0.93}};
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
        ASSERT_TRUE(Pump([] { return BoxShown(_("Gain setup successfuly completed.")); }));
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
        EXPECT_FLOAT_EQ(r.oldOffset, sn80.OffsetValue);
        EXPECT_FLOAT_EQ(r.oldFwhm, 7.5f);
        // What the simulator holds now is what it was last told.
        EXPECT_FLOAT_EQ(r.newHV, M16_hv_code_to_volts(Get16(sim.reply_of(1010))));
        EXPECT_NE(r.newHV, r.oldHV);
        EXPECT_FLOAT_EQ(r.newGain, M16_gain_code_to_value(4096, Get32(sim.reply_of(1005))));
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

} // namespace
