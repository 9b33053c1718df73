// The "Users" page against the real server with throw-away accounts: the
// form dialogs are driven as a user would, boxes and busy notices are
// answered by the dialog service's script.
#include <gtest/gtest.h>

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <string>

#include "app/gui_modal_driver.h"
#include "app/options.h"
#include "database/db_test_support.h"
#include "database/scratch_db.h"
#include "database/user_levels.h"
#include "database/zol_database.h"
#include "settings/settingspanel.h"
#include "settings/users_page.h"
#include "settings/users_repo.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

namespace {

// Fields of the user forms, in their order.
enum { F_LOGIN, F_FIRST, F_LAST, F_PASSWORD, F_LEVEL };

// Each test runs against the scratch database on the real server, with the global DB pointed at
// it. TearDown drops every account listed in made and restores the saved global connection
// settings.
class SettingsUsers : public scratch::ScratchDbTest {
protected:
    void SetUp() override
    {
        scratch::ScratchDbTest::SetUp();
        // When the base setup failed, saved stays empty and frame stays null. TearDown then
        // restores nothing and destroys nothing.
        if (HasFatalFailure())
            return;
        // The kit's texts go to the error log, recorded here.
        SetDBServices(&services);
        // Saved in this order; TearDown restores them by index.
        saved = {DB.ServerName, DB.DatabaseName, DB.UserName, DB.Password};
        DB.ServerName = wxString::FromUTF8(env_.host);
        DB.DatabaseName = wxString::FromUTF8(db_.path());
        DB.UserName = wxString::FromUTF8(env_.user);
        DB.Password = wxString::FromUTF8(env_.password);
        DB.Connection = db_.connect();
        // The process id spelled in letters keeps concurrent runs on one server from sharing
        // logins.
        stem = "ZT" + Letters(getpid());
        frame = new wxFrame(nullptr, wxID_ANY, "users", wxDefaultPosition, wxSize(900, 700));
        page = new TUsersPage(frame);
        frame->Show();
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        // Runs even after a failed test. Accounts that were never created are ignored by
        // DropAccount.
        for (const wxString &login : made)
            DropAccount(login);
        if (DB.Connection && DB.Connection->Connected())
            DB.Connection->Disconnect();
        DB.Connection = IBPP::Database();
        if (!saved.empty()) {
            DB.ServerName = saved[0];
            DB.DatabaseName = saved[1];
            DB.UserName = saved[2];
            DB.Password = saved[3];
        }
        SetDBServices(nullptr);
        scratch::ScratchDbTest::TearDown();
    }

    // Logins must be letters only: the number as letters.
    static std::string Letters(long n)
    {
        // Least significant digit first, base 26. Letters(27) gives 27%26=1 → "B", then 1 → "B",
        // so "BB". The do-while makes 0 give "A".
        std::string s;
        do {
            s += char('A' + n % 26);
            n /= 26;
        } while (n);
        return s;
    }
    // Records the login for cleanup before it is created, so TearDown removes it even if the test
    // stops halfway.
    wxString Login(const char *suffix)
    {
        wxString l = wxString::FromUTF8(stem) + suffix;
        made.push_back(l);
        return l.Upper();
    }
    // Any server error, including a missing account, is swallowed.
    void DropAccount(const wxString &login)
    {
        try {
            IBPP::Service svc = DB.NewServiceObject();
            svc->Connect();
            svc->RemoveUser(std::string(login.Upper().utf8_str()));
        } catch (const IBPP::Exception &) {
        }
    }
    // Whether the account can log in to the scratch database with the password.
    bool CanLogIn(const wxString &login, const wxString &password)
    {
        try {
            IBPP::Database db = IBPP::DatabaseFactory(env_.host, db_.path(), std::string(login.utf8_str()),
                                                      std::string(password.utf8_str()), "", "UTF8", "");
            db->Connect();
            db->Disconnect();
            return true;
        } catch (const IBPP::Exception &) {
            return false;
        }
    }
    // Matches column 0 exactly, so "Administrator" and "ADMINISTRATOR" are different rows. Returns
    // -1 when there is no match.
    long RowOf(const wxString &shown)
    {
        wxListCtrl *l = page->Users.Ctrl();
        for (int i = 0; i < l->GetItemCount(); i++)
            if (l->GetItemText(i, 0) == shown)
                return i;
        return -1;
    }
    wxString Cell(long row, int col) { return page->Users.Ctrl()->GetItemText(row, col); }
    // After copying the selection, calls the select handler directly so the Edit and Delete
    // buttons are updated.
    void Select(long row)
    {
        page->Users.Ctrl()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        page->Users.TakeSelection();
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, ID_USER_LIST);
        page->OnUserSelect(ev);
    }
    // Any id other than New or Edit goes to the delete handler.
    void Click(int id)
    {
        wxCommandEvent ev(wxEVT_BUTTON, id);
        if (id == ID_USER_NEW)
            page->OnUserNew(ev);
        else if (id == ID_USER_EDIT)
            page->OnUserEdit(ev);
        else
            page->OnUserDelete(ev);
    }
    static TGenericPanel *Form(wxDialog *d) { return static_cast<TGenericDialog *>(d)->Panel; }
    static void SetText(wxDialog *d, int field, const wxString &value)
    {
        static_cast<wxTextCtrl *>(Form(d)->Records[field]->Control)->SetValue(value);
    }
    static wxString Text(wxDialog *d, int field)
    {
        return static_cast<wxTextCtrl *>(Form(d)->Records[field]->Control)->GetValue();
    }
    // level is the choice index, not the stored value. In the tests, index 0 shows "Power user"
    // and stores 1, while index 1 shows "User" and stores 2.
    static void Fill(wxDialog *d, const wxString &login, const wxString &first, const wxString &last,
                     const wxString &password, int level)
    {
        SetText(d, F_LOGIN, login);
        SetText(d, F_FIRST, first);
        SetText(d, F_LAST, last);
        SetText(d, F_PASSWORD, password);
        static_cast<wxChoice *>(Form(d)->Records[F_LEVEL]->Control)->SetSelection(level);
    }
    static void Ok(wxDialog *d) { ModalDriver::Press(d, wxID_OK); }
    // Runs a button's handler with the planned dialog actions.
    void Run(int button, std::initializer_list<ModalDriver::Action> actions)
    {
        ModalDriver driver;
        for (const auto &a : actions)
            driver.Then(a);
        Click(button);
        EXPECT_TRUE(driver.Done());
    }
    // Looks the login up by its userlevels key. Returns -1 when no level row exists.
    int StoredLevel(const wxString &login)
    {
        auto all = userlevels::ReadAll(DB.Connection);
        auto it = all.find(userlevels::Key(std::string(login.utf8_str())));
        return it == all.end() ? -1 : it->second;
    }

    dbtest::RecordingServices services;
    std::vector<wxString> saved;
    std::vector<wxString> made;
    std::string stem;
    wxFrame *frame = nullptr;
    TUsersPage *page = nullptr;
};

TEST_F(SettingsUsers, AccountRoundTrip)
{
    TDialogScriptScope script;
    // Both logins are registered for cleanup here, before either account exists.
    wxString anna = Login("anna"), bert = Login("bert");

    // Column widths are remembered under both names of the list.
    EXPECT_GE(Options.FindList("TabUserList"), 0);
    EXPECT_GE(Options.FindList("USERS"), 0);

    // The first recorded dialog call must be the busy notice of this fill. The first row starts
    // selected.
    page->DisplayUsersList(true);
    ASSERT_GE(RowOf("Administrator"), 0);
    EXPECT_EQ(page->Users.SelectedRow(), 0);
    EXPECT_EQ(TDialogScript::Calls().at(0).kind, TDialogKind::Busy);

    // Reserved names in any case reopen the dialog with the values entered.
    Run(ID_USER_NEW, {[&](wxDialog *d) { Fill(d, "sYsDbA", "Anna", "Alt", "pw1", 0), Ok(d); },
                      [&](wxDialog *d) {
                          // The reopened dialog keeps the rejected login, so the next action only
                          // replaces that one field.
                          EXPECT_EQ(Text(d, F_LOGIN), "sYsDbA");
                          SetText(d, F_LOGIN, "ROOT");
                          Ok(d);
                      },
                      [&](wxDialog *d) { SetText(d, F_LOGIN, "administrator"), Ok(d); },
                      [&](wxDialog *d) { SetText(d, F_LOGIN, anna), Ok(d); }});
    // sYsDbA, ROOT and administrator each give one "Reserved login name!" box. The fourth attempt,
    // with anna, succeeds.
    int reserved = 0;
    for (const TDialogCall &c : TDialogScript::Calls())
        reserved += c.text == "Reserved login name!";
    EXPECT_EQ(reserved, 3);
    long row = RowOf(anna);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, 1), "Anna");
    // Choice index 0 shows "Power user" and stores level 1.
    EXPECT_EQ(Cell(row, 3), "Power user");
    EXPECT_EQ(StoredLevel(anna), 1);
    EXPECT_TRUE(CanLogIn(anna, "pw1"));

    Run(ID_USER_NEW, {[&](wxDialog *d) { Fill(d, bert, "Bert", "Bo", "pw2", 1), Ok(d); }});
    row = RowOf(bert);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, 3), "User");
    EXPECT_EQ(StoredLevel(bert), 2);

    // Adding an existing login shows the error (nothing of the server's text).
    size_t before = TDialogScript::Calls().size();
    // Same login as bert; the server refuses the new account.
    Run(ID_USER_NEW, {[&](wxDialog *d) { Fill(d, bert, "Other", "One", "pw9", 0), Ok(d); }});
    bool errorShown = false;
    for (size_t i = before; i < TDialogScript::Calls().size(); i++)
        if (TDialogScript::Calls()[i].caption == "Error")
            errorShown = true;
    EXPECT_TRUE(errorShown);
    // The server's failure goes to the recorded error log, while the box shows only the page's own
    // text.
    EXPECT_FALSE(services.errors.empty());
    // No recorded text may contain any of the passwords used so far.
    for (const char *password : {"pw1", "pw2", "pw9"})
        for (const wxString &t : services.allTexts())
            EXPECT_EQ(t.Find(password), wxNOT_FOUND);
    // The refused duplicate left bert's password unchanged.
    EXPECT_TRUE(CanLogIn(bert, "pw2"));

    // Edit with an empty password: names change, the old password still works.
    Select(RowOf(anna));
    // Selecting an ordinary account enables both Edit and Delete.
    EXPECT_TRUE(page->EditButton->IsEnabled());
    EXPECT_TRUE(page->DeleteButton->IsEnabled());
    Run(ID_USER_EDIT, {[&](wxDialog *d) {
            EXPECT_EQ(Text(d, F_LOGIN), anna);
            EXPECT_EQ(Text(d, F_FIRST), "Anna");
            EXPECT_EQ(Text(d, F_PASSWORD), "");
            // The login cannot be changed when editing.
            EXPECT_FALSE(Form(d)->Records[F_LOGIN]->Control->IsEnabled());
            SetText(d, F_FIRST, "Annika");
            static_cast<wxChoice *>(Form(d)->Records[F_LEVEL]->Control)->SetSelection(1);
            Ok(d);
        }});
    row = RowOf(anna);
    EXPECT_EQ(Cell(row, 1), "Annika");
    EXPECT_EQ(Cell(row, 3), "User");
    EXPECT_EQ(StoredLevel(anna), 2);
    // The empty password field left the old password in place.
    EXPECT_TRUE(CanLogIn(anna, "pw1"));

    // Edit with a new password: only the new one works.
    Select(RowOf(anna));
    Run(ID_USER_EDIT, {[&](wxDialog *d) { SetText(d, F_PASSWORD, "pw3"), Ok(d); }});
    EXPECT_TRUE(CanLogIn(anna, "pw3"));
    EXPECT_FALSE(CanLogIn(anna, "pw1"));

    // Delete: "No" keeps it, "Yes" removes account and level row.
    Select(RowOf(anna));
    // The No answer to the confirmation keeps the account and its row.
    TDialogScript::AnswerButton(wxNO);
    Click(ID_USER_DELETE);
    EXPECT_GE(RowOf(anna), 0);
    Select(RowOf(anna));
    TDialogScript::AnswerButton(wxYES);
    Click(ID_USER_DELETE);
    EXPECT_LT(RowOf(anna), 0);
    // Yes removes the level row as well as the account.
    EXPECT_EQ(StoredLevel(anna), -1);
    EXPECT_FALSE(CanLogIn(anna, "pw3"));

    // An account removed behind the page's back: a failed modify or delete
    // shows the error box instead of looking like success.
    long bertRow = RowOf(bert);
    ASSERT_GE(bertRow, 0);
    Select(bertRow);
    // Removes the account on the server while the list still shows it.
    DropAccount(bert);
    auto errorBoxes = [] {
        int n = 0;
        for (const TDialogCall &c : TDialogScript::Calls())
            n += c.caption == "Error";
        return n;
    };
    int boxes = errorBoxes();
    Run(ID_USER_EDIT, {[&](wxDialog *d) {
            SetText(d, F_FIRST, "Gone");
            SetText(d, F_LAST, "Away");
            Ok(d);
        }});
    // The failed modify adds exactly one error box.
    EXPECT_EQ(errorBoxes(), boxes + 1);
    bertRow = RowOf(bert); // the refill no longer lists it
    EXPECT_LT(bertRow, 0);
}

TEST_F(SettingsUsers, FailedDeleteShowsTheError)
{
    TDialogScriptScope script;
    wxString carl = Login("carl");
    page->DisplayUsersList(false);
    Run(ID_USER_NEW, {[&](wxDialog *d) { Fill(d, carl, "Carl", "Cee", "pw4", 1), Ok(d); }});
    // Carl is created with choice index 1 before being removed behind the page.
    ASSERT_GE(RowOf(carl), 0);
    Select(RowOf(carl));
    DropAccount(carl);
    // Yes confirms the delete, which then fails on the server and must show an error box.
    TDialogScript::AnswerButton(wxYES);
    size_t before = TDialogScript::Calls().size();
    Click(ID_USER_DELETE);
    bool errorShown = false;
    for (size_t i = before; i < TDialogScript::Calls().size(); i++)
        errorShown |= TDialogScript::Calls()[i].caption == "Error";
    EXPECT_TRUE(errorShown);
}

TEST_F(SettingsUsers, AdministratorIsTheLoginSysdbaOnly)
{
    TDialogScriptScope script;
    // An account called ADMINISTRATOR, made with the service manager.
    made.push_back("ADMINISTRATOR");
    // The account is added to made first, so TearDown drops it even if the test stops here.
    DropAccount("ADMINISTRATOR"); // left by an interrupted run
    {
        // An ordinary account whose login only looks like the administrator's display name.
        IBPP::Service svc = DB.NewServiceObject();
        svc->Connect();
        IBPP::User u;
        u.username = "ADMINISTRATOR";
        u.password = "pwa";
        u.firstname = "Fake";
        u.lastname = "Admin";
        svc->AddUser(u);
    }
    // Level 0 given by other tools.
    userlevels::EnsureTable(DB.Connection);
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
        tr->Start();
        // Stores level 0 for it directly, as other tools may do.
        userlevels::Write(DB.Connection, tr, "ADMINISTRATOR", 0);
        tr->Commit();
    }
    wxString sysFirst, sysLast, unused;
    int group = -1;
    // Keeps the real administrator's names so they can be restored at the end.
    ASSERT_TRUE(DB.GetUser("SYSDBA", &sysFirst, &sysLast, &unused, &group));
    page->DisplayUsersList(false);

    long fake = RowOf("ADMINISTRATOR");
    ASSERT_GE(fake, 0);
    // Level 0 is shown as "Administrator" in the level column, but the row keeps its own
    // upper-case login in column 0.
    EXPECT_EQ(Cell(fake, 3), "Administrator");
    Select(fake);
    // Delete stays enabled, because this is not the SYSDBA login.
    EXPECT_TRUE(page->DeleteButton->IsEnabled());
    Run(ID_USER_EDIT, {[&](wxDialog *d) {
            EXPECT_EQ(Text(d, F_FIRST), "Fake");
            // Level 0 from other tools: no clearance chosen, and it stays so.
            EXPECT_EQ(static_cast<wxChoice *>(Form(d)->Records[F_LEVEL]->Control)->GetSelection(), wxNOT_FOUND);
            SetText(d, F_FIRST, "Still");
            SetText(d, F_PASSWORD, "pwb");
            Ok(d);
        }});
    // The new password took effect on the fake account.
    EXPECT_TRUE(CanLogIn("ADMINISTRATOR", "pwb"));
    EXPECT_EQ(Cell(RowOf("ADMINISTRATOR"), 1), "Still");
    // With no level chosen, the stored 0 is kept.
    EXPECT_EQ(StoredLevel("ADMINISTRATOR"), 0); // no choice made: the level stays
    wxString first, last;
    ASSERT_TRUE(DB.GetUser("SYSDBA", &first, &last, &unused, &group));
    // Editing the fake account must not touch SYSDBA.
    EXPECT_EQ(first, sysFirst); // the real administrator untouched
    // The test's own connection credentials still work.
    EXPECT_TRUE(CanLogIn(DB.UserName, DB.Password));

    // The administrator: names only; DB keeps its password.
    long admin = RowOf("Administrator");
    // The row shown as "Administrator" is the SYSDBA login.
    ASSERT_GE(admin, 0);
    Select(admin);
    EXPECT_TRUE(page->EditButton->IsEnabled());
    // Delete is disabled for the administrator's row.
    EXPECT_FALSE(page->DeleteButton->IsEnabled());
    wxString password = DB.Password;
    Run(ID_USER_EDIT, {[&](wxDialog *d) {
            EXPECT_EQ(Text(d, F_LOGIN), "Administrator");
            auto *level = static_cast<wxChoice *>(Form(d)->Records[F_LEVEL]->Control);
            // The level choice holds a single entry and cannot be changed.
            EXPECT_EQ(level->GetCount(), 1u);
            EXPECT_FALSE(level->IsEnabled());
            SetText(d, F_FIRST, "Zadmin");
            SetText(d, F_LAST, "Ztest");
            Ok(d);
        }});
    // The page must not change DB.Password when editing the administrator.
    EXPECT_EQ(DB.Password, password);
    EXPECT_TRUE(CanLogIn(DB.UserName, DB.Password));
    ASSERT_TRUE(DB.GetUser("SYSDBA", &first, &last, &unused, &group));
    EXPECT_EQ(first, "Zadmin");
    // SYSDBA's group is still 0 after the names were saved.
    EXPECT_EQ(group, 0);

    // Delete refuses the administrator even when called directly.
    size_t calls = TDialogScript::Calls().size();
    // Calls the delete handler even though its button is off. It must return before asking
    // anything.
    Click(ID_USER_DELETE);
    EXPECT_EQ(TDialogScript::Calls().size(), calls); // not even asked
    EXPECT_GE(RowOf("Administrator"), 0);

    // Restore the administrator's names (empty names cannot go through the
    // service's modify, which skips empty fields).
    IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
    // The administrator's names are restored with SQL in their own transaction.
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
    // Doubles single quotes for the SQL literal, so it's becomes 'it''s'.
    auto quoted = [](const wxString &s) {
        wxString q = s;
        q.Replace("'", "''");
        return "'" + q + "'";
    };
    st->ExecuteImmediate(
        std::string(("ALTER USER SYSDBA FIRSTNAME " + quoted(sysFirst) + " LASTNAME " + quoted(sysLast)).utf8_str()));
    tr->Commit();
}

TEST_F(SettingsUsers, PanelFillsUsersOnlyWhenTheirPageComesToTheFront)
{
    TDialogScriptScope script;
    auto *panel = new TSettingsPanel(frame);
    // Gives the panel the frame's client size before its pages are built.
    panel->SetSize(frame->GetClientSize());
    ASSERT_TRUE(panel->OnInitialize());
    auto *users = static_cast<TUsersPage *>(panel->GetPage(SETTINGS_PAGE_USERS));
    // Building the pages does not fill the users list.
    EXPECT_EQ(users->Users.Ctrl()->GetItemCount(), 0);
    auto busyCount = [] {
        int n = 0;
        for (const TDialogCall &c : TDialogScript::Calls())
            n += c.kind == TDialogKind::Busy;
        return n;
    };
    EXPECT_EQ(busyCount(), 0);

    // Bringing the users page to the front fills it once, with one busy notice.
    panel->GetNotebook()->SetSelection(SETTINGS_PAGE_USERS);
    EXPECT_GT(users->Users.Ctrl()->GetItemCount(), 0);
    EXPECT_EQ(busyCount(), 1);
    // Another page coming to the front adds no busy notice.
    panel->GetNotebook()->SetSelection(SETTINGS_PAGE_PARAMS); // refreshes nothing
    EXPECT_EQ(busyCount(), 1);
    // Each return to the users page refills it, so the busy count rises again.
    panel->GetNotebook()->SetSelection(SETTINGS_PAGE_USERS);
    EXPECT_EQ(busyCount(), 2);

    // A server that cannot be reached: the page stays, empty, Edit and Delete off.
    wxString server = DB.ServerName;
    // An unreachable server name is set for this one fill only and restored right after the call.
    DB.ServerName = "127.0.0.1/1";
    users->DisplayUsersList(false);
    DB.ServerName = server;
    EXPECT_EQ(users->Users.Ctrl()->GetItemCount(), 0);
    EXPECT_FALSE(users->EditButton->IsEnabled());
    EXPECT_FALSE(users->DeleteButton->IsEnabled());
    EXPECT_TRUE(users->NewButton->IsEnabled());
    // The connection failure went to the recorded error log.
    EXPECT_FALSE(services.errors.empty());
}

} // namespace
