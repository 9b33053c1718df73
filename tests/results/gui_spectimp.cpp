// The instrument log import page in a host with a page switcher, against the
// simulated SN-80 with memory over TCP loopback and a scratch database with
// the current schema.
#include "results/spectimp.h"

#include "app/options.h"
#include "database/zol_db_fixture.h"
#include "devices/device16.h"
#include "protocol/mxx_comm.h"
#include "sim/sim_instrument.h"
#include "ui/dialogs.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const char *const kSerial = "20001234"; // device-type character '2': with memory
// The simulated log holds 35 entries, more than the 20 the page is expected to list.
const int kEntries = 35;

// Records the integer of every ID_IMPORT_SPECT_CHOSEN menu event that reaches the host from the
// page below it, so tests can see what the import posted.
class HostPage : public TZolPanel {
public:
    explicit HostPage(wxWindow *parent) : TZolPanel(parent)
    {
        Bind(
            wxEVT_MENU, [this](wxCommandEvent &ev) { chosen.push_back(ev.GetInt()); }, ID_IMPORT_SPECT_CHOSEN);
    }
    std::vector<int> chosen;
};

// The helpers write little-endian values into the entry buffer; PutF stores the float's raw bits.
void Put16(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    v[off] = uint8_t(x);
    v[off + 1] = uint8_t(x >> 8);
}
void Put32(std::vector<uint8_t> &v, size_t off, uint32_t x)
{
    for (int i = 0; i < 4; i++)
        v[off + size_t(i)] = uint8_t(x >> (8 * i));
}
void PutF(std::vector<uint8_t> &v, size_t off, float f)
{
    uint32_t x;
    std::memcpy(&x, &f, 4);
    Put32(v, off, x);
}

// Entry 3 has the top bit set, so the list must show it unsigned as 2147483651; the others are
// 7000 + k.
uint32_t EntryId(int k)
{
    return k == 3 ? 0x80000003u : 7000u + uint32_t(k);
}
// For example, entry 5 has a slope of 2.55.
float EntrySlope(int k)
{
    return 2.5f + 0.01f * float(k);
}
// For example, entry 5, channel 10 gives 6 + 3 = 9.
uint32_t EntryCount(int k, int c)
{
    return uint32_t(k + 1) + uint32_t(c % 7);
}

// Entry k: its own id, date, times, calibration and counts; channels 0..3
// and 1023 hold counts too.
std::vector<uint8_t> MakeEntry(int k)
{
    std::vector<uint8_t> e(M18_ENTRY_SIZE, 0);
    Put32(e, 0, EntryId(k));
    // Date and time of entry k: year 2024, month 1 + k % 12, day 1 + k, 10:k:30. Entry 5 is
    // 2024-06-06 10:05:30 and entry 0 is 01/01/24 10:00:30.
    Put16(e, 4, 2024);
    e[6] = uint8_t(1 + k % 12);
    e[7] = uint8_t(1 + k);
    e[8] = 10;
    e[9] = uint8_t(k);
    e[10] = 30;
    // Live time is 300 + k and clock time 310 + k, so entry 5 has 305 and 315.
    Put32(e, 36, 300 + uint32_t(k));
    Put32(e, 40, 310 + uint32_t(k));
    // The offset is 0.5k, so entry 5 gives the 2.5 the view's cal_a0 is expected to show.
    PutF(e, 92, 0.5f * float(k));
    PutF(e, 96, EntrySlope(k));
    PutF(e, 100, 0.0f);
    for (int c = 0; c < 1024; ++c)
        Put16(e, 252 + 2 * size_t(c), EntryCount(k, c));
    return e;
}

// Sums all 1024 channels, edges included. For entry 5, 1024 * 6 plus the c % 7 terms (146 full
// cycles of 21 plus 1) gives 6144 + 3067 = 9211.
int32_t EntryTotal(int k)
{
    int32_t t = 0;
    for (int c = 0; c < 1024; ++c)
        t += int32_t(EntryCount(k, c));
    return t;
}

// The instrument's parameter block: 1024 channels and a known identity.
std::vector<uint8_t> ParamsBlock()
{
    std::vector<uint8_t> p(128, 0);
    p[82] = 2;             // flags
    Put16(p, 92, 1024);    // channels
    // 22050 / 100 is the 220.5 expected in PEAKPOS_CS137, and 725 / 100 the 7.25 in FWHM_CS137.
    Put16(p, 94, 22050);   // Cs-137 peak, channels x 100
    Put16(p, 96, 725);     // FWHM, per cent x 100
    Put16(p, 102, 0x1234); // look-up-table checksum
    return p;
}

// Yields and handles pending events before each check, so asynchronous replies and posted events
// can arrive. Returns false only when the deadline passes.
bool PollUntil(const std::function<bool()> &cond, int seconds = 20)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
    }
}

class SpectImportGui : public dbtest::ZolDbTest {
protected:
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        db = db_.connect();
        zdb.CreateDBStruct(db);
        savedConnection = DB.Connection;
        DB.Connection = db;
        savedDevice = Device;
        savedDeviceType = Options.DeviceType;
        Options.DeviceType = 1;

        std::vector<std::vector<uint8_t>> log;
        for (int k = 0; k < kEntries; ++k)
            log.push_back(MakeEntry(k));
        // Each test starts from the same 35-entry log; tests replace it through sim when they need
        // another.
        sim.set_assay_log(log, 0x11223344u);
        sim.set_serial(kSerial);
        sim.set_params(ParamsBlock());
        int port = sim.start_tcp();
        ASSERT_GT(port, 0);
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", port);
        conn = cs;

        // Frame, host page, switcher and two pages: the import page is shown by switching to it,
        // as in the application.
        frame = new wxFrame(nullptr, wxID_ANY, "import", wxDefaultPosition, wxSize(1100, 700));
        host = new HostPage(frame);
        auto *s = new wxBoxSizer(wxVERTICAL);
        s->Add(host, 1, wxEXPAND);
        frame->SetSizer(s);
        changer = new TChanger(host, -1);
        auto *hs = new wxBoxSizer(wxVERTICAL);
        hs->Add(changer, 1, wxEXPAND);
        host->SetSizer(hs);
        other = new TZolPanel(changer);
        page = new TSpectImportPanel(changer);
        changer->AddPanel(other);
        changer->AddPanel(page);
        frame->Show();
        // Starting on the other page makes the first ShowPage a real switch onto the import page.
        ASSERT_TRUE(changer->Set(other));
    }
    void TearDown() override
    {
        // Disconnects only when Connect got far enough to set connected.
        if (connected) {
            dev.Disconnect();
            dev.Shut();
        }
        if (frame)
            frame->Destroy();
        wxTheApp->ProcessPendingEvents();
        Device = savedDevice;
        Options.DeviceType = savedDeviceType;
        DB.Connection = savedConnection;
        db.clear();
        dbtest::ZolDbTest::TearDown();
    }

    void Connect(const char *serial = kSerial)
    {
        sim.set_serial(serial);
        ASSERT_TRUE(dev.Setup(serial));
        // Points the device at the simulator's loopback port instead of its usual connection.
        dev.SetConnectionOverride(conn);
        dev.Init(frame);
        connected = true;
        dev.Connect(false);
        ASSERT_TRUE(PollUntil([&] { return dev.IsConnected(); }));
        ASSERT_TRUE(dev.ReadParams());
        // A calibration that differs from every log entry's, so stored rows show which one was
        // used.
        dev.Calib = TDeviceCalib{1.25f, 2.875f, 0.001f, 0};
        Device = &dev;
    }
    void ShowPage()
    {
        // Switching away and back each time makes the page run its showing again, downloading the
        // list anew.
        ASSERT_TRUE(changer->Set(other));
        ASSERT_TRUE(changer->Set(page));
    }
    void Press(int id)
    {
        wxWindow *b = page->FindWindow(id);
        ASSERT_NE(b, nullptr);
        wxCommandEvent ev(wxEVT_BUTTON, id);
        ev.SetEventObject(b);
        // Sends the event through the button's own handler, as a click would.
        b->GetEventHandler()->ProcessEvent(ev);
    }
    void SelectRow(int row)
    {
        page->spectList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, ID_IMPORT_LIST);
        // Sets the row state and calls the handler directly, since setting the state alone is not
        // relied on to raise the event.
        page->OnSpectSelect(ev);
    }
    // Handles what is pending; a 5421 would have arrived by then.
    void Settle()
    {
        // The result is ignored: a timeout after 5 seconds still returns.
        PollUntil([] { return !wxTheApp->HasPendingEvents(); }, 5);
    }

    struct Row {
        int count = 0;
        std::string serial;
        int32_t total = 0, nchannels = 0, lut = 0, flags = 0, device = 0;
        float live = 0, clock = 0, a0 = 0, a1 = 0, a2 = 0, fwhm = 0, peak = 0, temperature = 0;
        bool dateNull = false;
        IBPP::Timestamp when;
        std::string blob;
    };
    // Reads the row with id 99999999, the id the import is expected to post. count tells how many
    // such rows exist, and the fields hold the last one read.
    Row ReadScratch()
    {
        Row r;
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT SERIAL,TOTAL_CNTS,NCHANNELS,LUT_CHSUM,FLAGS,DEVICE,LIVE_TIME,CLOCK_TIME,ENERGY_OFFSET,"
                    "ENERGY_SLOPE,ENERGY_QUAD,FWHM_CS137,PEAKPOS_CS137,TEMPERATURE,DATE_TIME,SPECTRUM FROM DB_SPECT "
                    "WHERE ID=99999999");
        st->Execute();
        while (st->Fetch()) {
            r.count++;
            st->Get(1, r.serial);
            st->Get(2, r.total);
            st->Get(3, r.nchannels);
            st->Get(4, r.lut);
            st->Get(5, r.flags);
            st->Get(6, r.device);
            st->Get(7, r.live);
            st->Get(8, r.clock);
            st->Get(9, r.a0);
            st->Get(10, r.a1);
            st->Get(11, r.a2);
            st->Get(12, r.fwhm);
            st->Get(13, r.peak);
            st->Get(14, r.temperature);
            // DATE_TIME may be NULL, so it is read only when present.
            r.dateNull = st->IsNull(15);
            if (!r.dateNull)
                st->Get(15, r.when);
            IBPP::Blob b = IBPP::BlobFactory(db, tr);
            st->Get(16, b);
            b->Load(r.blob);
        }
        tr->Commit();
        return r;
    }
    // Reads channel c's little-endian 32-bit count; the blob must hold at least 4 * (c + 1) bytes.
    static uint32_t BlobCount(const std::string &blob, size_t c)
    {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= uint32_t(uint8_t(blob[4 * c + size_t(b)])) << (8 * b);
        return v;
    }
    int ScratchRows()
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT COUNT(*) FROM DB_SPECT WHERE ID=99999999");
        st->Fetch();
        int32_t n = 0;
        st->Get(1, n);
        tr->Commit();
        return n;
    }
    void Ddl(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // ExecuteImmediate is used for the DDL that creates the exception and the trigger.
        st->ExecuteImmediate(sql);
        tr->Commit();
    }
    // Keeps only the dialog calls captioned "Error"; the confirmation questions are left out.
    std::vector<TDialogCall> Errors()
    {
        std::vector<TDialogCall> out;
        for (const TDialogCall &c : TDialogScript::Calls())
            if (c.caption == "Error")
                out.push_back(c);
        return out;
    }

    IBPP::Database db;
    IBPP::Database savedConnection;
    TZolDevice *savedDevice = nullptr;
    int savedDeviceType = 1;
    zolsim::InstrumentSim sim{zolsim::InstrumentFamily::SN80};
    std::string conn;
    // The device under test; Connect installs it as the global Device.
    TM16Device dev;
    bool connected = false;
    wxFrame *frame = nullptr;
    HostPage *host = nullptr;
    TChanger *changer = nullptr;
    TZolPanel *other = nullptr;
    TSpectImportPanel *page = nullptr;
};

TEST_F(SpectImportGui, ListsTwentyShowsTheEntryAndStoresTheSelection)
{
    TDialogScriptScope script;
    Connect();
    ShowPage();
    ASSERT_EQ(page->spectList->GetItemCount(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(page->spectList->GetItemText(i, 0), wxString::Format("%u", EntryId(i))) << i;
    EXPECT_EQ(page->spectList->GetItemText(3, 0), "2147483651");
    EXPECT_EQ(page->spectList->GetItemText(0, 1), "01/01/24");
    EXPECT_EQ(page->spectList->GetItemText(0, 2), "10:00:30");
    // One 8012 request per listed entry: 20, not 35.
    EXPECT_EQ(sim.requests_of(8012).size(), 20u);
    EXPECT_EQ(page->selectedIndex, 0);
    // Nothing is stored yet, so the selected id is expected to be 0.
    EXPECT_EQ(page->GetSelectedId(), 0);
    EXPECT_TRUE(Errors().empty());

    SelectRow(5);
    EXPECT_EQ(page->selectedIndex, 5);
    const graph_spect_params_t &gp = page->spectView->SpectPanel->Params();
    EXPECT_FLOAT_EQ(gp.cal_a0, 2.5f);
    EXPECT_FLOAT_EQ(gp.cal_a1, EntrySlope(5));
    EXPECT_EQ(page->spectView->KeptSpectrum().counts[10], EntryCount(5, 10));
    EXPECT_EQ(page->spectView->KeptSpectrum().counts[0], 0u); // the view leaves the edges out
    EXPECT_EQ(page->spectView->KeptSpectrum().live_time, 305);

    Press(ID_IMPORT_BTN_SELECT);
    ASSERT_TRUE(PollUntil([&] { return !host->chosen.empty(); }));
    EXPECT_EQ(host->chosen, std::vector<int>{99999999});
    Row r = ReadScratch();
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.serial, kSerial);
    // 9211 for entry 5, although channels 0 to 3 and 1023 are zero in the stored blob.
    EXPECT_EQ(r.total, EntryTotal(5)); // counted with the edge channels
    EXPECT_EQ(BlobCount(r.blob, 0), 0u);
    EXPECT_EQ(BlobCount(r.blob, 3), 0u);
    EXPECT_EQ(BlobCount(r.blob, 1023), 0u);
    EXPECT_EQ(BlobCount(r.blob, 4), EntryCount(5, 4));
    EXPECT_EQ(r.nchannels, 1024);
    EXPECT_EQ(r.lut, 0x1234);
    EXPECT_EQ(r.flags, 2);
    EXPECT_EQ(r.device, 1);
    EXPECT_FLOAT_EQ(r.live, 305.0f);
    EXPECT_FLOAT_EQ(r.clock, 315.0f);
    EXPECT_FLOAT_EQ(r.a0, 1.25f); // the connected instrument's calibration
    EXPECT_FLOAT_EQ(r.a1, 2.875f);
    EXPECT_FLOAT_EQ(r.a2, 0.001f);
    EXPECT_FLOAT_EQ(r.fwhm, 7.25f);
    EXPECT_FLOAT_EQ(r.peak, 220.5f);
    EXPECT_FLOAT_EQ(r.temperature, dev.GetTemperature(false));
    // The entry's own record date, not the time of the import.
    ASSERT_FALSE(r.dateNull);
    EXPECT_TRUE(r.when == IBPP::Timestamp(2024, 6, 6, 10, 5, 30));

    // A second selection replaces the same scratch row: still one row, now with entry 7's total.
    SelectRow(7);
    Press(ID_IMPORT_BTN_SELECT);
    ASSERT_TRUE(PollUntil([&] { return host->chosen.size() == 2; }));
    EXPECT_EQ(ScratchRows(), 1);
    EXPECT_EQ(ReadScratch().total, EntryTotal(7));
}

TEST_F(SpectImportGui, AFailedEntryRequestEndsTheDownload)
{
    TDialogScriptScope script;
    Connect();
    // The failing entry request stops the download after five entries, and the error names 5 of
    // 20.
    sim.fail_entry_request(6);
    ShowPage();
    EXPECT_EQ(page->numEntries, 5);
    ASSERT_EQ(page->spectList->GetItemCount(), 5);
    EXPECT_EQ(page->spectList->GetItemText(4, 0), wxString::Format("%u", EntryId(4)));
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.Find("5 of 20"), wxNOT_FOUND) << errors[0].text;

    // The next showing downloads all again.
    ShowPage();
    EXPECT_EQ(page->spectList->GetItemCount(), 20);
}

TEST_F(SpectImportGui, ARefusedStoreKeepsThePreviousRowAndPostsNothing)
{
    TDialogScriptScope script;
    Connect();
    ShowPage();
    SelectRow(2);
    Press(ID_IMPORT_BTN_SELECT);
    ASSERT_TRUE(PollUntil([&] { return host->chosen.size() == 1; }));
    // From here on, every insert into DB_SPECT raises the exception.
    Ddl("CREATE EXCEPTION ZOL_TEST_REFUSED 'import refused by the test'");
    Ddl("CREATE TRIGGER ZOL_TEST_REFUSE FOR DB_SPECT BEFORE INSERT AS BEGIN EXCEPTION ZOL_TEST_REFUSED; END");

    SelectRow(9);
    Press(ID_IMPORT_BTN_SELECT);
    Settle();
    // The refused store posts no second choice, and the row from entry 2 stays.
    EXPECT_EQ(host->chosen.size(), 1u);
    auto errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].text.Find("refused"), wxNOT_FOUND) << errors[0].text;
    Row r = ReadScratch();
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.total, EntryTotal(2));
}

TEST_F(SpectImportGui, WithoutALogTheListIsEmptyAndSelectDoesNothing)
{
    TDialogScriptScope script;
    struct Case {
        const char *what;
        std::function<void()> setUp;
    };
    const Case cases[] = {
        {"no instrument", [&] { Device = &DeviceNone; }},
        {"SN-80 without memory", [&] { Connect("A0012345"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.setUp();
        ShowPage();
        EXPECT_EQ(page->spectList->GetItemCount(), 0);
        EXPECT_EQ(page->selectedIndex, -1);
        // With nothing listed, the view is expected to show a slope of 3.0, not an entry's.
        EXPECT_FLOAT_EQ(page->spectView->SpectPanel->Params().cal_a1, 3.0f);
        Press(ID_IMPORT_BTN_SELECT);
        Settle();
        EXPECT_TRUE(host->chosen.empty());
        EXPECT_EQ(ScratchRows(), 0);
    }
    // Neither case asked the instrument for any entry.
    EXPECT_TRUE(sim.requests_of(8012).empty());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SpectImportGui, DeleteRecordsAsksFirst)
{
    TDialogScriptScope script;
    Connect();
    ShowPage();
    ASSERT_EQ(page->spectList->GetItemCount(), 20);

    TDialogScript::AnswerButton(wxNO);
    Press(ID_IMPORT_BTN_DELETE);
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].text, "Do you really want to delete all records from the device?");
    // The question offers Yes and No; answering No sends no 8013 request and leaves the log and
    // the list as they were.
    EXPECT_TRUE(TDialogScript::Calls()[0].style & wxYES_NO);
    EXPECT_TRUE(sim.requests_of(8013).empty());
    EXPECT_EQ(sim.assay_log_size(), size_t(kEntries));
    EXPECT_EQ(page->spectList->GetItemCount(), 20);

    TDialogScript::AnswerButton(wxYES);
    Press(ID_IMPORT_BTN_DELETE);
    auto clears = sim.requests_of(8013);
    ASSERT_EQ(clears.size(), 1u);
    // Answering Yes sends one clear request with this payload; the log and the list become empty.
    EXPECT_EQ(clears[0].payload, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(sim.assay_log_size(), 0u);
    EXPECT_EQ(page->spectList->GetItemCount(), 0);
    EXPECT_EQ(page->selectedIndex, -1);
    EXPECT_FLOAT_EQ(page->spectView->SpectPanel->Params().cal_a1, 3.0f);
    Press(ID_IMPORT_BTN_SELECT);
    Settle();
    EXPECT_TRUE(host->chosen.empty());
    EXPECT_EQ(ScratchRows(), 0);

    // A refused clear is said and keeps the list.
    sim.set_assay_log({MakeEntry(0)}, 1);
    ShowPage();
    ASSERT_EQ(page->spectList->GetItemCount(), 1);
    TDialogScript::AnswerButton(wxYES);
    sim.error_reply_next();
    Press(ID_IMPORT_BTN_DELETE);
    // The failed clear keeps the listed entry and shows exactly one error.
    EXPECT_EQ(page->spectList->GetItemCount(), 1);
    ASSERT_EQ(Errors().size(), 1u);
}

} // namespace
