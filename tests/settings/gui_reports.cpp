// The "Reports" page on a scratch database: assigning, saving and removing a
// method's templates from files, refused archives, and the user messages.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/gui_modal_driver.h"
#include "database/db_test_support.h"
#include "database/scratch_db.h"
#include "database/zol_database.h"
#include "settings/reports_page.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

namespace {

// Reads the whole file in binary mode, so it can be compared byte for byte with a stored template.
// A file that cannot be opened gives the empty string.
std::string Slurp(const wxString &path)
{
    std::ifstream f(std::string(path.fn_str()), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Queues the path as the answer to the next file dialog. The ASSERT inside this void helper only
// leaves the helper, so a parse failure is reported but the calling test goes on.
void AnswerFile(const wxString &path)
{
    TDialogAnswer a;
    ASSERT_TRUE(TDialogAnswer::Parse("file:" + path, a));
    TDialogScript::Answer(a);
}

// Each test gets a fresh scratch database with the full schema, exactly one method (ID 7), an
// empty temporary directory and a shown frame holding the page under test.
class SettingsReports : public scratch::ScratchDbTest {
protected:
    void SetUp() override
    {
        scratch::ScratchDbTest::SetUp();
        // When the base setup failed, nothing below runs. That leaves frame null and dir empty,
        // which is why TearDown checks both before using them.
        if (HasFatalFailure())
            return;
        // Database messages go to the recorded services. The pointer is cleared in TearDown,
        // because the services object dies with the fixture.
        SetDBServices(&services);
        DB.Connection = db_.connect();
        TZolDatabase schema;
        schema.CreateDBStruct(DB.Connection);
        // The method list shows only this row, and Stored reads templates of method 7, so the
        // page's selection and the checks agree.
        Exec("INSERT INTO DB_METHODS (ID,NAME) VALUES (7,'Tritium')");
        // CreateTempFileName makes a unique file. It is removed at once so that the same name can
        // be used for the directory.
        dir = wxFileName::CreateTempFileName("zolreports");
        wxRemoveFile(dir);
        ASSERT_TRUE(wxMkdir(dir));
        frame = new wxFrame(nullptr, wxID_ANY, "reports", wxDefaultPosition, wxSize(1100, 700));
        page = new TReportsPage(frame);
        frame->Show();
    }
    void TearDown() override
    {
        // All of these checks are needed because SetUp may have returned early.
        if (frame)
            frame->Destroy();
        if (!dir.empty())
            wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
        if (DB.Connection && DB.Connection->Connected())
            DB.Connection->Disconnect();
        // Replaces the handle with an empty one, so the global DB keeps nothing of the scratch
        // database once the base TearDown drops it.
        DB.Connection = IBPP::Database();
        SetDBServices(nullptr);
        scratch::ScratchDbTest::TearDown();
    }
    // Runs one statement in its own transaction and commits it, so the page's next read sees the
    // change.
    void Exec(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
        st->Execute(sql);
        tr->Commit();
    }
    // Only the bytes are returned; ReadTemplate's result is not checked.
    std::string Stored(int flag)
    {
        std::string bytes;
        reportsettings::ReadTemplate(DB.Connection, 7, flag, &bytes);
        return bytes;
    }
    // Joins columns 1 to 4 of the single row, one per template flag. After AssignTemplate(3), the
    // third entry becomes "Assigned".
    wxString Row()
    {
        wxString out;
        for (int c = 1; c <= 4; ++c)
            out += (c > 1 ? ", " : "") + page->Methods.Ctrl()->GetItemText(0, c);
        return out;
    }
    // Enabled buttons as "A", "S", "R" per flag, "-" for disabled.
    std::string Buttons()
    {
        // Flag k+1 maps to group k: after AssignTemplate(3), the third group reads "-SR". An
        // unassigned flag offers only Assign, an assigned one only Save and Remove.
        std::string out;
        for (int k = 0; k < 4; ++k) {
            out += page->AssignButtons[size_t(k)]->IsEnabled() ? 'A' : '-';
            out += page->SaveButtons[size_t(k)]->IsEnabled() ? 'S' : '-';
            out += page->RemoveButtons[size_t(k)]->IsEnabled() ? 'R' : '-';
            out += k < 3 ? " " : "";
        }
        return out;
    }

    dbtest::RecordingServices services;
    wxString dir;
    wxFrame *frame = nullptr;
    TReportsPage *page = nullptr;
};

TEST_F(SettingsReports, TemplateImportExport)
{
    // With one method, the refill selects it, so the buttons below reflect row 0.
    page->RefreshPage();
    ASSERT_EQ(page->Methods.Ctrl()->GetItemCount(), 1);
    EXPECT_EQ(page->Methods.SelectedId(), 7);
    EXPECT_EQ(Row(), "Not assigned, Not assigned, Not assigned, Not assigned");
    EXPECT_EQ(Buttons(), "A-- A-- A-- A--");
    EXPECT_TRUE(page->MessagesButton->IsEnabled());

    const wxString shipped = wxString(ZOL_APP_DIR) + "/locale/en/reports/steel/underlimit.zip";
    TDialogScriptScope script;
    AnswerFile(shipped);
    // Consumes the queued file answer. The stored bytes must equal the archive exactly.
    page->AssignTemplate(3);
    EXPECT_EQ(Row(), "Not assigned, Not assigned, Assigned, Not assigned");
    EXPECT_EQ(Buttons(), "A-- A-- -SR A--");
    EXPECT_EQ(Stored(3), Slurp(shipped));

    // Save into a new file, then onto it again: asked first; No keeps it.
    const wxString out = dir + "/saved.zip";
    // The target does not exist yet, so no overwrite question is expected.
    AnswerFile(out);
    page->SaveTemplate(3);
    EXPECT_EQ(Slurp(out), Slurp(shipped));
    // Different content makes a skipped save visible.
    std::ofstream(std::string(out.fn_str()), std::ios::binary) << "older file";
    AnswerFile(out);
    TDialogScript::AnswerButton(wxNO);
    const size_t before = TDialogScript::Calls().size();
    page->SaveTemplate(3);
    // Two recorded calls: the file dialog and the overwrite question. The question is the last
    // one, of kind Message.
    ASSERT_EQ(TDialogScript::Calls().size(), before + 2);
    EXPECT_EQ(TDialogScript::Calls().back().kind, TDialogKind::Message);
    EXPECT_EQ(Slurp(out), "older file");
    AnswerFile(out);
    TDialogScript::AnswerButton(wxYES);
    page->SaveTemplate(3);
    EXPECT_EQ(Slurp(out), Slurp(shipped));

    // Cancel in the file dialog still refills; Remove acts without a question.
    TDialogScript::AnswerCancel();
    // The cancelled file dialog changes no flag, but the row is still refilled.
    page->AssignTemplate(1);
    EXPECT_EQ(Row(), "Not assigned, Not assigned, Assigned, Not assigned");
    const size_t beforeRemove = TDialogScript::Calls().size();
    page->RemoveTemplate(3);
    EXPECT_EQ(TDialogScript::Calls().size(), beforeRemove);
    EXPECT_EQ(Row(), "Not assigned, Not assigned, Not assigned, Not assigned");
    EXPECT_EQ(Buttons(), "A-- A-- A-- A--");
}

TEST_F(SettingsReports, RefusedFilesStoreNothing)
{
    page->RefreshPage();
    const wxString text = dir + "/notes.txt", empty = dir + "/empty.zip";
    // A non-archive text file, a zero-byte file and a path that is never created form the three
    // refused cases.
    std::ofstream(std::string(text.fn_str())) << "no archive\n";
    std::ofstream(std::string(empty.fn_str()));
    TDialogScriptScope script;
    for (const wxString &file : {text, empty, dir + "/missing.zip"}) {
        AnswerFile(file);
        // Answers the error box that each refusal shows.
        TDialogScript::AnswerButton(wxOK);
        const size_t before = TDialogScript::Calls().size();
        page->AssignTemplate(2);
        // Exactly two calls per file: the file dialog and the error box, whose text must name the
        // file.
        ASSERT_EQ(TDialogScript::Calls().size(), before + 2) << file;
        EXPECT_EQ(TDialogScript::Calls().back().caption, "Error") << file;
        EXPECT_NE(TDialogScript::Calls().back().text.Find(file), wxNOT_FOUND) << file;
        EXPECT_EQ(Row(), "Not assigned, Not assigned, Not assigned, Not assigned") << file;
    }
}

TEST_F(SettingsReports, UserMessages)
{
    TDialogScriptScope script; // the form's refusal boxes
    // The cast assumes records 0 to 3 of the generic form are text controls.
    auto texts = [](wxDialog *d) {
        std::vector<wxTextCtrl *> out;
        for (size_t i = 0; i < 4; ++i)
            out.push_back(static_cast<wxTextCtrl *>(static_cast<TGenericDialog *>(d)->Panel->Records[i]->Control));
        return out;
    };
    // The driver runs the queued actions on each modal dialog in turn. Done() confirms that every
    // action was consumed.
    auto run = [&](std::initializer_list<ModalDriver::Action> actions) {
        ModalDriver driver;
        for (const auto &a : actions)
            driver.Then(a);
        wxCommandEvent ev(wxEVT_BUTTON, ID_REP_USER_MESSAGES);
        page->OnUserMessages(ev);
        EXPECT_TRUE(driver.Done());
    };

    // Four empty fields that must all be filled; OK then inserts IDs 1 to 4.
    run({[&](wxDialog *d) {
        for (wxTextCtrl *t : texts(d))
            EXPECT_TRUE(t->GetValue().empty());
        texts(d)[0]->SetValue("fine");
        ModalDriver::Press(d, wxID_OK); // three still empty: refused, stays open
        EXPECT_TRUE(d->IsModal());
        texts(d)[1]->SetValue("one");
        texts(d)[2]->SetValue("two");
        texts(d)[3]->SetValue("three");
        ModalDriver::Press(d, wxID_OK);
    }});
    EXPECT_EQ(reportsettings::ReadUserMessages(DB.Connection)[3], "three");

    // Cancel writes nothing; a row with a NULL text is saved over.
    run({[&](wxDialog *d) {
        // The dialog reopens with the values stored by the previous OK.
        EXPECT_EQ(texts(d)[0]->GetValue(), "fine");
        texts(d)[0]->SetValue("changed");
        ModalDriver::Press(d, wxID_CANCEL);
    }});
    EXPECT_EQ(reportsettings::ReadUserMessages(DB.Connection)[0], "fine");
    // Index 1 of ReadUserMessages, ID 2 here, gets a NULL text that the next OK must overwrite.
    Exec("UPDATE DB_MESSAGES SET DESCRIPTION=NULL WHERE ID=2");
    run({[&](wxDialog *d) {
        texts(d)[1]->SetValue("again");
        ModalDriver::Press(d, wxID_OK);
    }});
    const auto stored = reportsettings::ReadUserMessages(DB.Connection);
    // Still "fine", because the cancelled edit wrote nothing.
    EXPECT_EQ(stored[0], "fine");
    EXPECT_EQ(stored[1], "again");
}

} // namespace
