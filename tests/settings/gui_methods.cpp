// The "Measurement methods" page in a frame, on a scratch database with the
// default data, driven through its handlers with the dialogs answered.
#include "analysis/nuclib.h"
#include "app/gui_modal_driver.h"
#include "database/zol_db_fixture.h"
#include "settings/methods_page.h"
#include "ui/dialogs.h"
#include "ui/form_layout.h"
#include "ui/gendlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Compresses the built-in nuclide library into a buffer of NUCLIB_MAX_SIZE and shrinks it to the
// length returned. Tests write this as a user-library file and compare it with what a method
// stores.
Bytes PackedDefaultLibrary()
{
    Bytes out(NUCLIB_MAX_SIZE);
    int len = 0;
    nuclib_compress(def_nuclide_lib_u.bytes, sizeof def_nuclide_lib_u.bytes, out.data(), out.size(), &len);
    out.resize(size_t(len));
    return out;
}

TGenericPanel *Form(wxDialog *d)
{
    // A dialog of another type records a failure and returns nullptr.
    auto *g = dynamic_cast<TGenericDialog *>(d);
    EXPECT_NE(g, nullptr);
    return g ? g->Panel : nullptr;
}

void SetText(wxDialog *d, size_t field, const wxString &text)
{
    auto *t = wxDynamicCast(Form(d)->Records.Item(field)->Control, wxTextCtrl);
    // ASSERT leaves only this helper, so the test goes on after a failed lookup.
    ASSERT_NE(t, nullptr) << field;
    t->SetValue(text);
}

void Choose(wxDialog *d, size_t field, const wxString &text)
{
    auto *c = wxDynamicCast(Form(d)->Records.Item(field)->Control, wxChoice);
    ASSERT_NE(c, nullptr) << field;
    // Finds the entry by its shown text; a missing text fails this helper.
    const int i = c->FindString(text);
    ASSERT_GE(i, 0) << text;
    c->SetSelection(i);
}

// Clicks a button inside the dialog and lets the page handle what the form
// passes on to it.
void Click(wxDialog *d, int id)
{
    // The press may queue events for the page, which are handled before the next scripted step.
    ModalDriver::Press(d, id);
    wxTheApp->ProcessPendingEvents();
}

class SettingsMethods : public dbtest::ZolDbTest {
protected:
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // Loads resources from the application's archive and uses English, because the tests
        // compare English texts.
        services.SetResourceArchivePath(wxString::FromUTF8(ZOL_APP_DIR) + "/res.dat");
        services.SetLocaleOption("en");
        db = db_.connect();
        zdb.CreateDBStruct(db);
        zdb.CreateTemplates(true, true, false);
        // The message streamed after the check is only evaluated when it fails, that is, when
        // errors is not empty, so front() is only called on a non-empty list.
        ASSERT_TRUE(services.errors.empty()) << services.errors.front();
        DB.Connection = db;
        std::string t = "/tmp/zol_methods_XXXXXX";
        // mkdtemp replaces the XXXXXX in the string's own buffer, so dir gets the unique name that
        // was created.
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        dir = t;
        frame = new wxFrame(nullptr, wxID_ANY, "methods", wxDefaultPosition, wxSize(1200, 800));
        page = new TMethodsPage(frame);
        frame->Show();
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        // Handles pending events before the global connection and the handle are released.
        wxTheApp->ProcessPendingEvents();
        DB.Connection.clear();
        db.clear();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        std::filesystem::remove_all(dir, ec);
        dbtest::ZolDbTest::TearDown();
    }

    // Writes the bytes to a file in the temporary directory and returns its path.
    std::string WriteFile(const std::string &name, const Bytes &b)
    {
        const std::string path = dir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
        return path;
    }

    // The optional callback binds the statement's parameters before it runs.
    void Exec(const std::string &sql, const std::function<void(IBPP::Statement &)> &bind = {})
    {
        dbtest::ExecSql(db, sql, bind);
    }

    int Int(const std::string &sql, int param = 0) { return dbtest::QueryIntSql(db, sql, param); }

    // Returns the method's NUC_LIB blob as bytes; an empty result means NULL or no such row.
    Bytes Library(int met)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT NUC_LIB FROM DB_METHODS WHERE ID=?");
        st->Set(1, int32_t(met));
        st->Execute();
        std::string data;
        if (st->Fetch() && !st->IsNull(1)) {
            IBPP::Blob b = IBPP::BlobFactory(db, tr);
            st->Get(1, b);
            b->Load(data);
        }
        tr->Commit();
        return Bytes(data.begin(), data.end());
    }

    // Runs a handler whose modal dialogs the planned actions answer.
    void Run(ModalDriver &driver, void (TMethodsPage::*handler)(wxCommandEvent &))
    {
        // The handler gets a button event whose object is the page.
        wxCommandEvent ev(wxEVT_BUTTON, 1);
        ev.SetEventObject(page);
        (page->*handler)(ev);
        EXPECT_TRUE(driver.Done());
    }

    // Finds the row by item data, which holds the record id; returns -1 when it is not listed.
    long RowOf(wxListCtrl *list, int id)
    {
        for (long i = 0; i < list->GetItemCount(); ++i)
            if (int(list->GetItemData(i)) == id)
                return i;
        return -1;
    }

    void Select(wxListCtrl *list, int id)
    {
        const long row = RowOf(list, id);
        ASSERT_GE(row, 0) << id;
        list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        ev.SetEventObject(list);
        // The event goes through the list's own handler, so the page's bound selection handler
        // runs, and then pending events are handled.
        list->GetEventHandler()->ProcessEvent(ev);
        wxTheApp->ProcessPendingEvents();
    }

    bool Selected(wxListCtrl *list, long row)
    {
        return (list->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) != 0;
    }

    // Counts the scripted message calls with this caption; tests compare counts taken before and
    // after an action.
    size_t MessagesWithCaption(const wxString &caption)
    {
        size_t n = 0;
        for (const TDialogCall &c : TDialogScript::Calls())
            n += c.kind == TDialogKind::Message && c.caption == caption;
        return n;
    }

    IBPP::Database db;
    std::string dir;
    wxFrame *frame = nullptr;
    TMethodsPage *page = nullptr;
};

// "Add a new method" and "Modify method" on the display the test runs on
// (CTest runs it again at 1024x768 and 1280x1024): every edit box shows
// whole in the dialog or its scrolled rows, no label is cut and the buttons
// stand below the rows at their best size.
TEST_F(SettingsMethods, MethodDialogFitsTheScreen)
{
    TDialogScriptScope script;
    page->RefreshPage();
    ASSERT_GT(page->currentMethodId, 0);
    // Each dialog is measured and then cancelled, so nothing is stored.
    for (auto handler : {&TMethodsPage::OnMetNew, &TMethodsPage::OnMetEdit}) {
        std::vector<std::string> faults;
        wxString title;
        size_t fields = 0;
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            title = d->GetTitle();
            auto *g = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(g, nullptr);
            faults = formtest::FormLayoutFaults(g);
            fields = g->Panel->Records.GetCount();
            Click(d, wxID_CANCEL);
        });
        Run(driver, handler);
        SCOPED_TRACE(title.ToStdString());
        // Fewer than 20 records would mean the form was not built in full.
        EXPECT_GE(fields, 20u);
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    }
}

TEST_F(SettingsMethods, MethodRoad)
{
    TDialogScriptScope script;
    const Bytes lib = PackedDefaultLibrary();
    const std::string good = WriteFile("good.dat", lib);
    Bytes junk = lib;
    // Flipping the first byte turns the file into one the load refuses.
    junk[0] ^= 0xFF;
    const std::string bad = WriteFile("bad.dat", junk);

    page->RefreshPage();
    const int steel = page->currentMethodId;
    ASSERT_GT(steel, 0);

    // New method with a user library: row and library stored together.
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            SetText(d, 0, "Road");
            // Choosing the user-library option leads to a file prompt when ID_LOAD_USER_LIB is
            // pressed; AnswerText queues the path for that prompt.
            Choose(d, 6, "Yes (user library)");
            TDialogScript::AnswerText(wxString::FromUTF8(good));
            Click(d, ID_LOAD_USER_LIB);
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnMetNew);
    }
    const int road = Int("SELECT ID FROM DB_METHODS WHERE NAME='Road'");
    ASSERT_GT(road, 0);
    // This option is stored as LSQ_ANALYSIS 5.
    EXPECT_EQ(Int("SELECT LSQ_ANALYSIS FROM DB_METHODS WHERE ID=?", road), 5);
    EXPECT_EQ(Library(road), lib);
    ASSERT_GE(RowOf(page->metList, road), 0);
    EXPECT_EQ(page->currentMethodId, steel); // the remembered selection stays
    Select(page->metList, road);
    ASSERT_EQ(page->currentMethodId, road);

    // Edit with an invalid file: refused with a message, the library kept.
    const size_t errorsBefore = MessagesWithCaption("Error");
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            SetText(d, 1, "edited");
            // The good file loads first, then the bad one. The bad load must be refused with one
            // "Error" message, and after OK the good library stays stored.
            TDialogScript::AnswerText(wxString::FromUTF8(good));
            Click(d, ID_LOAD_USER_LIB);
            TDialogScript::AnswerText(wxString::FromUTF8(bad));
            Click(d, ID_LOAD_USER_LIB);
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnMetEdit);
    }
    EXPECT_EQ(MessagesWithCaption("Error"), errorsBefore + 1);
    EXPECT_EQ(Library(road), lib);
    EXPECT_EQ(page->currentMethodId, road);

    // Cancel after a load changes nothing.
    const int methods = Int("SELECT COUNT(*) FROM DB_METHODS");
    // The library is cleared first, so any write made by the cancelled edit would show.
    Exec("UPDATE DB_METHODS SET NUC_LIB=NULL WHERE ID=?", [&](IBPP::Statement &st) { st->Set(1, int32_t(road)); });
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            TDialogScript::AnswerText(wxString::FromUTF8(good));
            Click(d, ID_LOAD_USER_LIB);
            Click(d, wxID_CANCEL);
        });
        Run(driver, &TMethodsPage::OnMetEdit);
    }
    EXPECT_TRUE(Library(road).empty());
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS"), methods);

    // LSQ_ANALYSIS 13 survives an unchanged Edit.
    Exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=13 WHERE ID=?", [&](IBPP::Statement &st) { st->Set(1, int32_t(road)); });
    page->RefreshPage();
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) { Click(d, wxID_OK); });
        Run(driver, &TMethodsPage::OnMetEdit);
    }
    EXPECT_EQ(Int("SELECT LSQ_ANALYSIS FROM DB_METHODS WHERE ID=?", road), 13);
    const long roadRow = RowOf(page->metList, road);
    // Column 5 shows the text for the value 13, and column 8 still reports the user library.
    EXPECT_EQ(page->metList->GetItemText(roadRow, 5), "Yes (adaptive matrix)");
    EXPECT_EQ(page->metList->GetItemText(roadRow, 8), "Yes (user library)");

    // Cs-137 and Co-60 with the initial answers: FLAGS 4, "Yes/Yes/No".
    for (const char *nuc : {"Cs-137", "Co-60"}) {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            Choose(d, 0, nuc);
            SetText(d, 1, wxString(nuc) + " road");
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnMetNucNew);
    }
    ASSERT_EQ(page->metNucList->GetItemCount(), 2);
    // Both nuclides are stored with FLAGS 4 by the dialog's initial answers.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS_NUC WHERE MET_ID=? AND FLAGS=4", road), 2);
    EXPECT_EQ(page->metNucList->GetItemText(0, 7), "Yes/Yes/No");
    EXPECT_EQ(page->metNucList->GetItemText(0, 6), "No");

    // A standard with activities lists "stored/decayed" cells.
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            SetText(d, 0, "Std A");
            SetText(d, 4, "75.5");
            SetText(d, 5, "100");
            SetText(d, 6, "50");
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnEthNew);
    }
    ASSERT_EQ(page->ethList->GetItemCount(), 1);
    const int stdA = page->selectedEtalon;
    ASSERT_GT(stdA, 0);
    EXPECT_EQ(page->ethList->GetColumnCount(), 7);
    // Referenced today: the decayed value is a little below the stored one.
    const double stored[] = {100, 50};
    for (int col : {5, 6}) {
        const wxString cell = page->ethList->GetItemText(0, col);
        double a = 0, now = 0;
        ASSERT_EQ(std::sscanf(cell.utf8_str(), "%lf/%lf", &a, &now), 2) << cell;
        EXPECT_TRUE(a == stored[0] || a == stored[1]) << cell;
        EXPECT_LE(now, a);
        // The decayed value is checked against 1% below the stored one, since the reference is
        // today.
        EXPECT_GT(now, 0.99 * a);
    }

    // Editing it gives every method nuclide, also one added since, an activity row.
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            Choose(d, 0, "K-40");
            SetText(d, 1, "Potassium road");
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnMetNucNew);
    }
    // The standard still has activity rows only for the two nuclides it was created with; the Edit
    // must add one for K-40.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", stdA), 2);
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) { Click(d, wxID_OK); });
        Run(driver, &TMethodsPage::OnEthEdit);
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", stdA), 3);
    // The existing row with activity 100 is kept and not duplicated.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=? AND ACTIVITY=100", stdA), 1);

    // "Move etalon down" makes it last and selected and carries its calibrations.
    {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            SetText(d, 0, "Std B");
            SetText(d, 4, "1");
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnEthNew);
    }
    ASSERT_EQ(page->ethList->GetItemCount(), 2);
    Select(page->ethList, stdA);
    // Two calibrations, with BG_FLAG 0 and 1, point at the first standard before it moves.
    for (int kind = 0; kind < 2; ++kind)
        Exec("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG) VALUES (?,0,?,?)", [&](IBPP::Statement &st) {
            st->Set(1, int32_t(820000 + kind));
            st->Set(2, int32_t(stdA));
            st->Set(3, int32_t(kind));
        });
    {
        wxCommandEvent ev;
        page->OnEthMoveDown(ev);
    }
    const int movedA = page->selectedEtalon;
    // The moved standard gets a larger id, and both calibrations must follow it to that id.
    EXPECT_GT(movedA, stdA);
    EXPECT_EQ(int(page->ethList->GetItemData(1)), movedA);
    EXPECT_TRUE(Selected(page->ethList, 1));
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_CALIBRATIONS WHERE ET_ID=?", movedA), 2);

    // Link SAMPLE and WEIGHT, remove one: the method list is refilled with the method still selected.
    for (const char *field : {"SAMPLE", "WEIGHT"}) {
        ModalDriver driver;
        driver.Then([&](wxDialog *d) {
            Choose(d, 0, field);
            Click(d, wxID_OK);
        });
        Run(driver, &TMethodsPage::OnMetSampleDescNew);
    }
    ASSERT_EQ(page->metSdList->GetItemCount(), 2);
    EXPECT_EQ(page->metSdList->GetItemText(0, 0), "SAMPLE");
    EXPECT_EQ(page->metSdList->GetItemText(0, 1), "Yes");
    TDialogScript::AnswerButton(wxYES);
    {
        wxCommandEvent ev;
        page->OnMetSampleDescDelete(ev);
    }
    EXPECT_EQ(page->currentMethodId, road);
    EXPECT_TRUE(Selected(page->metList, RowOf(page->metList, road)));
    EXPECT_EQ(page->metSdList->GetItemCount(), 1);

    // The 21st nuclide and the 21st standard are refused before any dialog.
    for (int i = 3; i < 20; ++i) {
        const int nuc = 830000 + i;
        Exec("INSERT INTO DB_NUCLIDES (ID,NAME,HALF_LIFE,UNIT) VALUES (?,'Filler',1,2)",
             [&](IBPP::Statement &st) { st->Set(1, int32_t(nuc)); });
        Exec("INSERT INTO DB_METHODS_NUC (ID,MET_ID,NUC_ID,NAME) VALUES (?,?,?,'f')", [&](IBPP::Statement &st) {
            st->Set(1, int32_t(nuc + 1000));
            st->Set(2, int32_t(road));
            st->Set(3, int32_t(nuc));
        });
    }
    for (int i = 2; i < 20; ++i)
        Exec("INSERT INTO DB_ETALONS (ID,MET_ID,NAME) VALUES (?,?,'f')", [&](IBPP::Statement &st) {
            st->Set(1, int32_t(840000 + i));
            st->Set(2, int32_t(road));
        });
    page->RefreshPage();
    const size_t before = MessagesWithCaption("Error");
    {
        ModalDriver driver; // no dialog may open
        Run(driver, &TMethodsPage::OnMetNucNew);
        Run(driver, &TMethodsPage::OnEthNew);
    }
    // Each refused handler shows one "Error" message and adds no row.
    EXPECT_EQ(MessagesWithCaption("Error"), before + 2);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS_NUC WHERE MET_ID=?", road), 20);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ETALONS WHERE MET_ID=?", road), 20);

    // Deleting the default steel method removes what hangs on it; samples and
    // calibrations keep their rows.
    const int steelStd = Int("SELECT MIN(ID) FROM DB_ETALONS WHERE MET_ID=?", steel);
    Exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID) VALUES (850001,?,0,0)",
         [&](IBPP::Statement &st) { st->Set(1, int32_t(steel)); });
    Exec("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG) VALUES (850002,0,?,0)",
         [&](IBPP::Statement &st) { st->Set(1, int32_t(steelStd)); });
    Select(page->metList, steel);
    ASSERT_EQ(page->currentMethodId, steel);
    TDialogScript::AnswerButton(wxYES);
    {
        wxCommandEvent ev;
        page->OnMetDelete(ev);
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS WHERE ID=?", steel), 0);
    for (const char *t :
         {"DB_METHODS_NUC", "DB_ETALONS", "DB_METHODS_SAMPLE_DESC", "DB_GEOM_CORR", "DB_REPORT_TEMPLATES"})
        EXPECT_EQ(Int(std::string("SELECT COUNT(*) FROM ") + t + " WHERE MET_ID=?", steel), 0) << t;
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ET_ID=?", steelStd), 0);
    EXPECT_EQ(Int("SELECT MET_ID FROM DB_SAMPLES WHERE ID=850001"), steel);
    EXPECT_EQ(Int("SELECT ET_ID FROM DB_CALIBRATIONS WHERE ID=850002"), steelStd);
    // After the delete the page selects another method and no longer lists steel.
    EXPECT_NE(page->currentMethodId, steel);
    EXPECT_EQ(RowOf(page->metList, steel), -1);
}

} // namespace
