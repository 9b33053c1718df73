// The sample description page in a host with a page switcher, on a scratch
// database with the default data (the steel method's four fields).
#include "app/options.h"
#include "comm/comm.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "devices/zol_device.h"
#include "protocol/mxx_comm.h"
#include "measure/samdesc.h"
#include "prep_seed.h"
#include "sim/sim_balance.h"
#include "sim/sim_instrument.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "ui/scalesdlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// An instrument that reports itself connected: the rights check and the
// "Load from device" button ask nothing else of it.
class ConnectedDevice : public TZolDevice {
public:
    // Read by HasMemory on each call, so a test can flip it between two Show calls; the first test
    // sets it to true together with DB.Group 0, and the next Show then offers "Load".
    bool memory = false;
    bool IsConnected() override { return true; }
    bool HasMemory() override { return memory; }
};

// Stands in for the page's host: it records, in arrival order, the ids of the menu events it
// receives, so a test can see which message the page sent up without anything acting on it.
class HostPage : public TZolPanel {
public:
    explicit HostPage(wxWindow *parent) : TZolPanel(parent)
    {
        // Only these three ids are bound; any other menu event reaching the host is not recorded.
        for (int id : {ID_SAMPLE_START, ID_SAMPLE_SIMULATE, ID_SAMPLE_LOAD_FROM_DEVICE})
            Bind(
                wxEVT_MENU, [this](wxCommandEvent &ev) { posted.push_back(ev.GetId()); }, id);
    }
    // Only the load test clears this; elsewhere it grows for the whole test, so an empty vector
    // means nothing was ever posted.
    std::vector<int> posted;
};

class SampleDescPanelTest : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        // If the scratch database failed, the globals are left as they were; TearDown then finds
        // frame still null and skips the window.
        if (HasFatalFailure())
            return;
        DB.Connection = db;
        // The group and the device are saved before they are overridden, and TearDown puts them
        // back after the frame is gone.
        savedGroup = DB.Group;
        savedDevice = Device;
        // Group 2 is the case in which the page offers no "Simulate" button.
        DB.Group = 2;
        Device = &device;
        frame = new wxFrame(nullptr, wxID_ANY, "sample", wxDefaultPosition, wxSize(900, 700));
        host = new HostPage(frame);
        changer = new TChanger(host, 4322);
        wxBoxSizer *s = new wxBoxSizer(wxVERTICAL);
        s->Add(changer, 1, wxEXPAND);
        host->SetSizer(s);
        // A blank second page, so that Show can switch away from the sample page and back again.
        other = new TZolPanel(changer);
        page = new TSampleDescPanel(changer);
        changer->AddPanel(other);
        changer->AddPanel(page);
        frame->Show();
        // The test starts on the blank page; the sample page gets no form until it is switched to,
        // which is why RemoteFillWithoutTheForm still finds formPanel null.
        ASSERT_TRUE(changer->Set(other));
        steel = SteelMethod();
    }
    void TearDown() override
    {
        // The frame can still be null here if SetUp returned early.
        if (frame)
            frame->Destroy();
        // Queued events get their turn before the globals they may read are restored.
        wxTheApp->ProcessPendingEvents();
        Device = savedDevice;
        DB.Group = savedGroup;
        DB.Connection.clear();
        prepseed::DefaultDataDbTest::TearDown();
    }
    // Takes the lowest ID in DB_METHODS, which in the default data is the steel method with four
    // fields.
    int SteelMethod()
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT MIN(ID) FROM DB_METHODS");
        st->Fetch();
        int32_t id = 0;
        st->Get(1, id);
        tr->Commit();
        return id;
    }
    void Show()
    {
        page->SetParams(steel, &records, &weight, 1);
        // Switching away and back activates the page again, so each Show rebuilds the form from
        // the current DB.Group, Device and Options. The first test depends on this when its second
        // Show finds the extra buttons.
        ASSERT_TRUE(changer->Set(other));
        ASSERT_TRUE(changer->Set(page));
        ASSERT_NE(page->formPanel, nullptr);
    }
    // A text control gives its value and any other control its label; a null control gives an
    // empty string.
    wxString EntryText(size_t i)
    {
        wxControl *c = page->formPanel->Records.Item(i)->Control;
        if (wxTextCtrl *t = wxDynamicCast(c, wxTextCtrl))
            return t->GetValue();
        return c ? c->GetLabel() : wxString();
    }
    // The ASSERT only returns from this helper, so a call on an entry that is not a text control
    // fails the test but lets it go on.
    void SetEntry(size_t i, const wxString &text)
    {
        wxTextCtrl *t = wxDynamicCast(page->formPanel->Records.Item(i)->Control, wxTextCtrl);
        ASSERT_NE(t, nullptr);
        t->SetValue(text);
    }
    // The click is processed synchronously through the button's own handler, so any box it asks
    // for has been answered when Press returns; events the page queues for the host may still be
    // waiting, which is why WaitPosted follows.
    void Press(wxWindow *button)
    {
        ASSERT_NE(button, nullptr);
        wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
        ev.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(ev);
    }
    // FindWindow returns the first matching descendant, so with two "Get..." buttons it finds only
    // one; the last test collects both itself.
    wxWindow *Button(int id) { return page->FindWindow(id); }
    // Pumps pending events until n ids are recorded or five seconds have passed, then reports
    // whether enough arrived.
    bool WaitPosted(size_t n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (host->posted.size() < n && std::chrono::steady_clock::now() < end)
            wxTheApp->ProcessPendingEvents();
        return host->posted.size() >= n;
    }
    // A stored sample of method 1 whose values the form shows as remembered: the weight 12.345
    // appears as "12.35", THICKNESS is NULL and REPEAT is 7.
    void SeedSample()
    {
        prepseed::Seeder seed(db);
        seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,SAMPLE,WEIGHT,THICKNESS,REPEAT) "
                  "VALUES (50,1,1,0,'newest',12.345,NULL,7)");
    }

    // Device points here unless a case swaps it; memory starts false.
    ConnectedDevice device;
    TZolDevice *savedDevice = nullptr;
    int savedGroup = 2;
    wxFrame *frame = nullptr;
    HostPage *host = nullptr;
    TChanger *changer = nullptr;
    TZolPanel *other = nullptr;
    TSampleDescPanel *page = nullptr;
    int steel = 0;
    TDlgRecords records;
    // The -7 sentinel shows whether the page wrote the weight; records likewise gets a sentinel
    // entry in the refusal cases.
    float weight = -7.0f;
};

TEST_F(SampleDescPanelTest, FormInAssignmentOrderWithRememberedValues)
{
    SeedSample();
    Show();
    TDlgRecords &r = page->formPanel->Records;
    ASSERT_EQ(r.GetCount(), 4u);
    const char *names[] = {"SAMPLE", "WEIGHT", "THICKNESS", "REPEAT"};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(r.Item(i)->Tag, names[i]);
    // The index of WEIGHT in assignment order.
    EXPECT_EQ(page->weightIndex, 1);
    EXPECT_EQ(EntryText(0), "newest");
    // 12.345 is shown with two decimals.
    EXPECT_EQ(EntryText(1), "12.35");
    EXPECT_EQ(EntryText(3), "7");
    EXPECT_NE(Button(ID_SAMPLE_BTN_WEIGHT), nullptr);
    EXPECT_NE(Button(ID_SAMPLE_BTN_OK), nullptr);
    // Group 2 gets no "Simulate"; an instrument without memory no "Load".
    EXPECT_EQ(Button(ID_SAMPLE_BTN_SIMULATE), nullptr);
    EXPECT_EQ(Button(ID_SAMPLE_BTN_LOAD), nullptr);

    DB.Group = 0;
    device.memory = true;
    Show();
    EXPECT_NE(Button(ID_SAMPLE_BTN_SIMULATE), nullptr);
    EXPECT_NE(Button(ID_SAMPLE_BTN_LOAD), nullptr);
}

TEST_F(SampleDescPanelTest, StartHandsCopiesToTheHost)
{
    SeedSample();
    Show();
    SetEntry(2, "5.5");
    // The script holds no answers; the empty Calls() below proves that no box was opened.
    TDialogScriptScope script;
    Press(Button(ID_SAMPLE_BTN_OK));
    ASSERT_TRUE(WaitPosted(1));
    EXPECT_EQ(host->posted[0], ID_SAMPLE_START);
    EXPECT_TRUE(TDialogScript::Calls().empty());
    ASSERT_EQ(records.GetCount(), 4u);
    const int kinds[] = {DLG_KIND_TEXT, DLG_KIND_FLOAT, DLG_KIND_FLOAT, DLG_KIND_INT};
    const char *names[] = {"SAMPLE", "WEIGHT", "THICKNESS", "REPEAT"};
    for (size_t i = 0; i < 4; i++) {
        TDlgRecord *c = records.Item(i);
        EXPECT_EQ(c->Kind, kinds[i]) << i;
        EXPECT_EQ(c->Tag, names[i]) << i;
        EXPECT_EQ(c->Label, page->formPanel->Records.Item(i)->Label) << i;
        EXPECT_FALSE(c->Label.empty()) << i;
        EXPECT_EQ(c->Id, page->formPanel->Records.Item(i)->Id) << i;
        // The copies carry no control pointer: the controls stay with the page's form.
        EXPECT_EQ(c->Control, nullptr);
    }
    EXPECT_EQ(records.Item(0)->OwnValue.Text, "newest");
    EXPECT_FLOAT_EQ(records.Item(1)->OwnValue.Real, 12.35f);
    EXPECT_FLOAT_EQ(records.Item(2)->OwnValue.Real, 5.5f);
    EXPECT_EQ(records.Item(3)->OwnValue.Int, 7);
    // The weight comes from the entry's shown text, 12.35, not the stored 12.345.
    EXPECT_FLOAT_EQ(weight, 12.35f);
}

TEST_F(SampleDescPanelTest, RefusalsLeaveTheHostUntouched)
{
    struct Case {
        const char *what;
        const char *weightText;
        bool connected;
        int group;
    };
    const Case cases[] = {
        {"weight below its limit", "0", true, 2},
        {"weight not a number", "abc", true, 2},
        {"instrument disconnected", "3", false, 2},
    };
    for (const Case &c : cases) {
        // Each case starts from one "OLD" entry, so any overwrite, even a partial one, changes the
        // count or the tag.
        records.DoEmpty();
        TDlgRecord *old = new TDlgRecord;
        old->Tag = "OLD";
        records.Add(old);
        weight = -7.0f;
        // The cast gives the conditional expression a common pointer type.
        Device = c.connected ? static_cast<TZolDevice *>(&device) : &DeviceNone;
        DB.Group = c.group;
        Show();
        SetEntry(1, c.weightText);
        TDialogScriptScope script;
        // One scripted OK for the single error box each case expects.
        TDialogScript::AnswerButton(wxOK);
        Press(Button(ID_SAMPLE_BTN_OK));
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(TDialogScript::Calls().size(), 1u) << c.what;
        // posted is not cleared between cases, so this also proves that no earlier case posted
        // anything.
        EXPECT_TRUE(host->posted.empty()) << c.what;
        ASSERT_EQ(records.GetCount(), 1u) << c.what;
        EXPECT_EQ(records.Item(0)->Tag, "OLD") << c.what;
        EXPECT_FLOAT_EQ(weight, -7.0f) << c.what;
    }
}

// The steel method's least squares divide by the weight: an empty weight is
// refused like the form's other checks even where the field allows empty
// entries; the other methods keep the field's own rule.
TEST_F(SampleDescPanelTest, EmptyWeightIsRefusedWhereTheEvaluationNeedsIt)
{
    {
        prepseed::Seeder seed(db);
        // WEIGHT's flags are changed before Show, so the form is built with them.
        seed.exec("UPDATE DB_SAMPLE_DESCRIPTION SET FLAGS=3 WHERE NAME='WEIGHT'");
    }
    Show();
    SetEntry(0, "A-1");
    SetEntry(1, "");
    SetEntry(2, "10");
    TDialogScriptScope script;
    TDialogScript::AnswerButton(wxOK);
    Press(Button(ID_SAMPLE_BTN_OK));
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].caption, "Error");
    // The refusal text is the message, a colon, then the field's label.
    EXPECT_EQ(TDialogScript::Calls()[0].text, "Field cannot be empty:Sample weight");
    EXPECT_TRUE(host->posted.empty());
}

// Each shipped driver delivers the balance's grams: the form holds the
// weight the balance showed.
TEST_F(SampleDescPanelTest, GetFillsItsOwnEntryFromTheBalance)
{
    ASSERT_EQ(comm_init(), 0);
    // AppDir is set for the test and unset at its end.
    wxSetEnv("AppDir", ZOL_DATA_DIR);
    const wxString oldDriver = Options.ScalesDriver, oldPort = Options.ScalesPort;
    const struct {
        const char *driver;
        sim::PtyBalance::Personality personality;
    } drivers[] = {{"sics.scl", sim::PtyBalance::SICS}, {"print.scl", sim::PtyBalance::PRINT}};
    bool shown = false;
    for (const auto &d : drivers) {
        SCOPED_TRACE(d.driver);
        sim::PtyBalance::Knobs knobs;
        knobs.weight = "12.345"; // grams
        sim::PtyBalance balance(d.personality, knobs);
        Options.ScalesDriver = d.driver;
        Options.ScalesPort = balance.slave_path();
        // The form is built once. The second pass relies on "Get..." taking the driver and port
        // from Options at each press, since only Options changed between the passes.
        if (!shown)
            Show();
        shown = true;
        // The entry is cleared first so that the value must come from the balance; 12.345 g shows
        // as "12.35".
        SetEntry(1, "");
        SetEntry(2, "1.5");
        Press(Button(ID_SAMPLE_BTN_WEIGHT));
        EXPECT_EQ(EntryText(1), "12.35");
        // The weighing touches only its own entry.
        EXPECT_EQ(EntryText(2), "1.5");
    }
    Options.ScalesDriver = oldDriver;
    Options.ScalesPort = oldPort;
    wxUnsetEnv("AppDir");
    comm_shut();
}

// A failed weighing is told through the dialog service and empties the
// field, so the weight remembered from the last sample cannot be stored with
// this one; Cancel leaves the field as the operator had it.
TEST_F(SampleDescPanelTest, FailedWeighingIsToldAndEmptiesTheField)
{
    ASSERT_EQ(comm_init(), 0);
    wxSetEnv("AppDir", ZOL_DATA_DIR);
    const wxString oldDriver = Options.ScalesDriver, oldPort = Options.ScalesPort;
    Options.ScalesDriver = "sics.scl";
    SeedSample(); // remembers the weight 12.35
    {
        sim::PtyBalance::Knobs knobs;
        // A reply that the driver takes as unstable, as the expected message below shows.
        knobs.reply = "S D     23.456 g\r\n";
        sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
        Options.ScalesPort = balance.slave_path();
        Show();
        ASSERT_TRUE(Button(ID_SAMPLE_BTN_WEIGHT)->IsEnabled());
        // Before weighing, the form shows the remembered 12.35.
        EXPECT_EQ(EntryText(1), "12.35");
        SetEntry(0, "A-1");
        SetEntry(2, "10");
        TDialogScriptScope script;
        Press(Button(ID_SAMPLE_BTN_WEIGHT));
        ASSERT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].caption, "Error");
        EXPECT_EQ(TDialogScript::Calls()[0].text, "The balance reports an unstable weight.");
        EXPECT_EQ(EntryText(1), "");
        // Start then asks for a weight instead of storing the old one.
        Press(Button(ID_SAMPLE_BTN_OK));
        wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(TDialogScript::Calls().size(), 2u);
        EXPECT_EQ(TDialogScript::Calls()[1].text, "Field cannot be empty:Sample weight");
        EXPECT_TRUE(host->posted.empty());
    }
    {
        sim::PtyBalance::Knobs knobs;
        // The silent balance never answers, so the weighing dialog stays in its modal run until
        // something cancels it.
        knobs.silent = true;
        sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
        Options.ScalesPort = balance.slave_path();
        SetEntry(1, "9.99");
        TDialogScriptScope script;
        // Cancel on the weighing dialog once its modal run is up.
        wxTimer cancel;
        // The timer fires inside the dialog's modal loop; it looks among the top-level windows for
        // a modal TScalesDialog and sends it Cancel.
        cancel.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
            for (wxWindow *w : wxTopLevelWindows)
                if (TScalesDialog *d = wxDynamicCast(w, TScalesDialog))
                    if (d->IsModal()) {
                        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                        d->ProcessWindowEvent(click);
                    }
        });
        // The timer is stopped only after Press returns, and Press returns only once the modal
        // dialog has ended.
        cancel.Start(100);
        Press(Button(ID_SAMPLE_BTN_WEIGHT));
        cancel.Stop();
        EXPECT_TRUE(TDialogScript::Calls().empty());
        EXPECT_EQ(EntryText(1), "9.99");
    }
    // Without a balance driver there is nothing to weigh with.
    Options.ScalesDriver = "";
    // Show rebuilds the form with the empty driver: the button is still there but disabled.
    Show();
    ASSERT_NE(Button(ID_SAMPLE_BTN_WEIGHT), nullptr);
    EXPECT_FALSE(Button(ID_SAMPLE_BTN_WEIGHT)->IsEnabled());

    Options.ScalesDriver = oldDriver;
    Options.ScalesPort = oldPort;
    wxUnsetEnv("AppDir");
    comm_shut();
}

TEST_F(SampleDescPanelTest, DatabaseFailureKeepsThePage)
{
    Show();
    // The current form is kept to check that the failed reload does not replace it.
    TGenericPanel *form = page->formPanel;
    SetEntry(0, "typed");
    db->Disconnect();
    {
        TDialogScriptScope script;
        TDialogScript::AnswerButton(wxOK);
        // With the connection gone, reactivating the page opens one error box and keeps the form
        // and its typed text.
        page->SetParams(steel, &records, &weight, 1);
        ASSERT_TRUE(changer->Set(other));
        ASSERT_TRUE(changer->Set(page));
        ASSERT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].caption, "Error");
    }
    EXPECT_EQ(page->formPanel, form);
    EXPECT_EQ(EntryText(0), "typed");

    // The remote fill fails without touching the host's data.
    TDlgRecords remote;
    float w = 3.0f;
    // The fill fails on the database and leaves remote and w as they were.
    EXPECT_FALSE(page->ForceFill(steel, &remote, &w, wxArrayString()));
    EXPECT_EQ(remote.GetCount(), 0u);
    EXPECT_FLOAT_EQ(w, 3.0f);
    // The connection is restored for TearDown and the base fixture.
    db->Connect();
}

TEST_F(SampleDescPanelTest, RemoteFillWithoutTheForm)
{
    wxArrayString values;
    // Entries are "TAG:value" and come in any order: THICKNESS is last here, yet the result
    // follows assignment order, so item 2 is thickness 10.
    values.Add("SAMPLE:A-17");
    values.Add("WEIGHT:12.5");
    values.Add("REPEAT:3");
    values.Add("THICKNESS:10");
    TDlgRecords remote;
    float w = 0.0f;
    ASSERT_TRUE(page->ForceFill(steel, &remote, &w, values));
    // ForceFill builds no form.
    EXPECT_EQ(page->formPanel, nullptr);
    ASSERT_EQ(remote.GetCount(), 4u);
    EXPECT_EQ(remote.Item(0)->Kind, DLG_KIND_TEXT);
    EXPECT_EQ(remote.Item(0)->Tag, "SAMPLE");
    EXPECT_EQ(remote.Item(0)->OwnValue.Text, "A-17");
    EXPECT_FLOAT_EQ(remote.Item(1)->OwnValue.Real, 12.5f);
    EXPECT_FLOAT_EQ(remote.Item(2)->OwnValue.Real, 10.0f);
    EXPECT_EQ(remote.Item(3)->Kind, DLG_KIND_INT);
    EXPECT_EQ(remote.Item(3)->OwnValue.Int, 3);
    EXPECT_FLOAT_EQ(w, 12.5f);

    // A weight the form would refuse refuses the remote fill alike.
    values[1] = "WEIGHT:0";
    TDlgRecords none;
    wxString why;
    // The optional fifth argument receives the refusal, in the same words as the form's check.
    EXPECT_FALSE(page->ForceFill(steel, &none, &w, values, &why));
    EXPECT_EQ(why, "Field has wrong value:Sample weight");
    EXPECT_EQ(none.GetCount(), 0u);
    // w keeps 12.5 from the accepted fill above.
    EXPECT_FLOAT_EQ(w, 12.5f);
}

// "Load from device" follows the real instrument class: an SN-80 whose serial
// says it keeps an assay log, connected to the simulator, offers it; one
// without memory or not connected does not. Both extra buttons hand the
// description to the host with their own message.
TEST_F(SampleDescPanelTest, LoadAndSimulateFollowTheInstrument)
{
    zolsim::InstrumentSim sim(zolsim::InstrumentFamily::SN80);
    const int port = sim.start_tcp();
    ASSERT_GT(port, 0);
    char cs[128] = {0};
    MXX_make_net_conn_string(cs, "127.0.0.1", port);
    // An event handler with nothing bound, passed to Init; the device's events go nowhere.
    wxEvtHandler sink;

    struct Case {
        const char *serial;
        bool connect;
        bool load;
    };
    // Each case gives a serial, whether to connect, and whether "Load" is expected.
    const Case cases[] = {{"20001234", true, true}, {"A0012345", true, false}, {"20001234", false, false}};
    // Group 0, so "Simulate" is offered as well.
    DB.Group = 0;
    SeedSample();
    for (const Case &c : cases) {
        TM16Device sn80;
        sim.set_serial(c.serial);
        // The simulator is given the same serial first, so the identity matches.
        ASSERT_TRUE(sn80.Setup(c.serial));
        sn80.SetConnectionOverride(cs);
        sn80.Init(&sink);
        if (c.connect) {
            sn80.Connect(false);
            // Connection is asynchronous: events are pumped for up to 20 seconds.
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!sn80.IsConnected() && std::chrono::steady_clock::now() < end)
                wxTheApp->ProcessPendingEvents();
            ASSERT_TRUE(sn80.IsConnected()) << c.serial;
        }
        Device = &sn80;
        Show();
        EXPECT_EQ(Button(ID_SAMPLE_BTN_LOAD) != nullptr, c.load) << c.serial << " " << c.connect;
        if (c.load) {
            host->posted.clear();
            SetEntry(2, "5.5");
            TDialogScriptScope script;
            Press(Button(ID_SAMPLE_BTN_LOAD));
            // gtest evaluates the streamed message only on failure, so Calls()[0] is read only
            // when a call exists.
            ASSERT_TRUE(TDialogScript::Calls().empty()) << TDialogScript::Calls()[0].text;
            ASSERT_TRUE(WaitPosted(1));
            EXPECT_EQ(host->posted[0], ID_SAMPLE_LOAD_FROM_DEVICE);
            // After "Load" has posted, "Simulate" on the same page posts its own id as the second
            // entry.
            Press(Button(ID_SAMPLE_BTN_SIMULATE));
            ASSERT_TRUE(WaitPosted(2));
            EXPECT_EQ(host->posted[1], ID_SAMPLE_SIMULATE);
            EXPECT_EQ(records.GetCount(), 4u);
        }
        // Device is pointed back before sn80 is shut down and goes out of scope at the end of the
        // iteration, so the global never points at a destroyed device.
        Device = &device;
        sn80.Disconnect();
        sn80.Shut();
        wxTheApp->ProcessPendingEvents();
    }
}

// Two weight fields, each with its own "Get...": the weighing goes into the
// entry of the pressed button, and the later field is the sample's weight.
// A string field with predefined texts shows the remembered text.
TEST_F(SampleDescPanelTest, TwoWeightFieldsAndRememberedChoice)
{
    {
        // The new columns are added in a scope of their own, before the rows that use them are
        // inserted.
        prepseed::Seeder seed(db);
        seed.exec("ALTER TABLE DB_SAMPLES ADD TARE FLOAT");
        seed.exec("ALTER TABLE DB_SAMPLES ADD ORIGIN VARCHAR(20)");
    }
    {
        prepseed::Seeder seed(db);
        // ORIGIN has predefined texts, linked to it through SMP_DESC_ID 9001 below.
        seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS,MAXI) "
                  "VALUES (9001,'ORIGIN','Origin',2,2,20)");
        seed.exec("INSERT INTO DB_SAMPLES_STRINGS (ID,STRING,SMP_DESC_ID) VALUES (9100,'quarry',9001)");
        seed.exec("INSERT INTO DB_SAMPLES_STRINGS (ID,STRING,SMP_DESC_ID) VALUES (9101,'river',9001)");
        // TARE has PRECF 2, so it shows two decimals: 0.5 appears as "0.50".
        seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS,MINF,MAXF,PRECF) "
                  "VALUES (9002,'TARE','Tare',3,2,0,1000,2)");
        // Both new fields are assigned to the steel method and come after its four defaults, as
        // items 4 and 5.
        seed.exec("INSERT INTO DB_METHODS_SAMPLE_DESC (ID,MET_ID,SAMPLE_DESC_ID,FLAGS) VALUES (9200," +
                  std::to_string(steel) + ",9001,1)");
        seed.exec("INSERT INTO DB_METHODS_SAMPLE_DESC (ID,MET_ID,SAMPLE_DESC_ID,FLAGS) VALUES (9201," +
                  std::to_string(steel) + ",9002,1)");
        seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,SAMPLE,WEIGHT,ORIGIN,TARE) "
                  "VALUES (50,1,1,0,'newest',2,'river',0.5)");
    }
    ASSERT_EQ(comm_init(), 0);
    sim::PtyBalance::Knobs knobs;
    knobs.weight = "7.0"; // grams
    sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
    wxSetEnv("AppDir", ZOL_DATA_DIR);
    const wxString oldDriver = Options.ScalesDriver, oldPort = Options.ScalesPort;
    Options.ScalesDriver = "sics.scl";
    Options.ScalesPort = balance.slave_path();

    Show();
    TDlgRecords &r = page->formPanel->Records;
    ASSERT_EQ(r.GetCount(), 6u);
    EXPECT_EQ(r.Item(4)->Tag, "ORIGIN");
    EXPECT_EQ(r.Item(5)->Tag, "TARE");
    // The later of the two weight fields, TARE, is the sample's weight.
    EXPECT_EQ(page->weightIndex, 5);
    EXPECT_EQ(EntryText(1), "2.00");
    EXPECT_EQ(EntryText(5), "0.50");
    wxControl *origin = r.Item(4)->Control;
    ASSERT_NE(origin, nullptr);
    wxString shown;
    // Either a combo box or a choice is accepted for a field with predefined texts.
    if (wxComboBox *cb = wxDynamicCast(origin, wxComboBox))
        shown = cb->GetValue();
    else if (wxChoice *ch = wxDynamicCast(origin, wxChoice))
        shown = ch->GetStringSelection();
    EXPECT_EQ(shown, "river");

    std::vector<wxWindow *> gets;
    // Both "Get..." buttons are collected from the form's children in child order, so gets[1]
    // belongs to TARE.
    for (wxWindow *w : page->formPanel->GetChildren())
        if (w->GetId() == ID_SAMPLE_BTN_WEIGHT)
            gets.push_back(w);
    ASSERT_EQ(gets.size(), 2u);
    Press(gets[1]);
    EXPECT_EQ(EntryText(1), "2.00");
    // The 7.0 g weighing fills only TARE's entry; WEIGHT keeps 2.00.
    EXPECT_EQ(EntryText(5), "7.00");

    SetEntry(2, "5.5");
    SetEntry(3, "1");
    TDialogScriptScope script;
    Press(Button(ID_SAMPLE_BTN_OK));
    ASSERT_TRUE(TDialogScript::Calls().empty()) << TDialogScript::Calls()[0].text;
    ASSERT_TRUE(WaitPosted(1));
    ASSERT_EQ(records.GetCount(), 6u);
    EXPECT_EQ(records.Item(4)->OwnValue.Text, "river");
    EXPECT_FLOAT_EQ(records.Item(1)->OwnValue.Real, 2.0f);
    // The host's weight is TARE's 7.0, not WEIGHT's 2.0, although WEIGHT's copy is still handed
    // over.
    EXPECT_FLOAT_EQ(weight, 7.0f);

    Options.ScalesDriver = oldDriver;
    Options.ScalesPort = oldPort;
    wxUnsetEnv("AppDir");
    comm_shut();
}

} // namespace
