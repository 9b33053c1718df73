// The database administration dialog against the Firebird test server: the
// password typed into its field, its buttons clicked, the create, open and
// templates forms driven while they run modally, and the boxes answered by
// the dialog service; the default data, and a create whose look for the
// database, given up when the server does not answer, and nothing written
// once it answers again. (A silent server at "Connect" and a signal during
// the wait: gui_signals.cpp.)
#include "app_test_env.h"
#include "gui_modal_driver.h"

#include "app/app_services.h"
#include "app/globals.h"
#include "database/db_call.h"
#include "database/scratch_db.h"
#include "database/zol_database.h"
#include "fbkit/ibpp.h"
#include "main/admindlg.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "testkit/poll.h"
#include "testkit/tcp_relay.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <sys/stat.h>

#include <functional>

namespace {

// Message boxes recorded since the mark, as "caption|text" lines.
std::vector<std::string> MessagesSince(size_t mark)
{
    return TDialogScript::CallLines(mark);
}

// Each test gets its own scratch folder and database path, a fresh dialog script and cleared DB
// globals. TearDown undoes all of it, even after a failed SetUp: the guard on dir skips the
// cleanup when the folder was never made.
class AdminDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp, and gtest then skips the test body. TearDown still
        // runs, so every step there must tolerate a SetUp that stopped early.
        fb = scratch::server_env();
        ASSERT_TRUE(fb.ok) << "The administration tests need the Firebird test server: run "
                              "eval \"$(bash scripts/firebird_test_server.sh)\"";
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        // TearDown resets this to nullptr before the services member is destroyed, so no test
        // leaves a pointer to a dead object behind.
        SetDBServices(&services);
        // Paired with TDialogScript::End in TearDown. Boxes are answered only by what a test
        // queues between the two calls.
        TDialogScript::Begin();
        // Toolkit errors go to the test's output, not into a box nobody answers.
        oldLog = wxLog::SetActiveTarget(new wxLogStderr);
        // Resets every option first. The tests then set only the fields they need, and a test such
        // as the first one relies on ServerName starting empty.
        Options.InitDefaults();
        DB.UserName = wxString::FromUTF8(fb.user);
        // No server, database or password may carry over from an earlier test. The dialog must
        // start as if nothing were chosen, and later tests check that DB.ServerName and
        // DB.Password stay empty.
        DB.ServerName.clear();
        DB.DatabaseName.clear();
        DB.Password.clear();
        // The server's own user writes the database file.
        std::string tmpl = "/tmp/zol_admin_XXXXXX";
        // mkdtemp rewrites the XXXXXX in the string itself, which is why a writable buffer is
        // passed. It returns null on failure and creates the folder with mode 0700, hence the
        // chmod that follows.
        ASSERT_NE(::mkdtemp(&tmpl[0]), nullptr);
        ::chmod(tmpl.c_str(), 0777);
        // Set only once the folder exists, so TearDown's drop and remove act only on a folder this
        // test made.
        dir = tmpl;
        path = dir + "/lab.fdb";
    }

    void TearDown() override
    {
        // The weak reference is already null when the dialog closed itself (Ok or Close). Destroy
        // is then skipped rather than called on a deleted window.
        if (dialog)
            dialog->Destroy();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle(); // deletes destroyed windows
        if (!dir.empty()) {
            // The database is dropped through the server before its folder is removed, so the
            // server does not keep an attachment to a deleted file.
            DropDatabase();
            std::error_code ec;
            // The error_code overload keeps a failed removal from throwing out of TearDown.
            std::filesystem::remove_all(dir, ec);
        }
        TDialogScript::End();
        SetDBServices(nullptr);
        // SetActiveTarget hands back the stderr target installed in SetUp, and it is deleted here.
        delete wxLog::SetActiveTarget(oldLog);
        Options.InitDefaults();
        DB.Password.clear();
        DB.DatabaseName.clear();
    }

    // A fresh, unconnected handle to the file at `path`, logged in as the test server's user. Each
    // caller connects it itself.
    IBPP::Database Handle() const { return IBPP::DatabaseFactory(fb.host, path, fb.user, fb.password, "", "UTF8", ""); }

    // The database at `path`, if there is one.
    void DropDatabase() const
    {
        if (!std::filesystem::exists(path))
            return;
        // Any server error while dropping is swallowed, so cleanup always goes on to remove the
        // folder.
        try {
            IBPP::Database db = Handle();
            db->Connect();
            db->Drop();
        } catch (const IBPP::Exception &) {
        }
    }

    std::vector<std::string> Column(const std::string &sql) const { return scratch::column_texts(fb, path, sql); }

    void Open()
    {
        // The dialog is owned by the toolkit and ended with Destroy, never delete. The weak
        // reference drops to null when it is gone.
        dialog = new TAdminDialog(nullptr);
        dialog->Show();
    }

    static void Click(wxButton *button)
    {
        // A disabled button fails the test and names its label, instead of a click that silently
        // does nothing. ASSERT only returns from Click, so callers carry on after such a failure.
        ASSERT_TRUE(button->IsEnabled()) << button->GetLabel();
        wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
        ev.SetEventObject(button);
        // The event is handled synchronously. Any modal form or box the handler opens runs, and is
        // answered, before Click returns.
        button->GetEventHandler()->ProcessEvent(ev);
    }

    // SetValue sends a text change. The dialog answers it by resetting its results: ServerState
    // goes back to 0, as the password test checks.
    void TypePassword(const std::string &word) { dialog->PasswordField->SetValue(wxString::FromUTF8(word)); }

    void Connect()
    {
        TypePassword(fb.password);
        Click(dialog->ConnectButton);
        // ServerState is 1 after a successful connect, 2 after a refused one and 0 before any
        // attempt.
        ASSERT_EQ(dialog->ServerState, 1);
    }

    // The dialog connected to the test server through `relay`, which the
    // test silences and lets answer again.
    void OpenBehindRelay(testkit::TcpRelay &relay)
    {
        // Start returns the listening port, or 0 or less when the relay could not start.
        ASSERT_GT(relay.Start(), 0);
        Open();
        // The server is named as host/port, so every attachment the dialog makes passes through
        // the relay the test controls.
        dialog->ServerField->SetValue(wxString::Format("127.0.0.1/%d", relay.Port()));
        Connect();
    }

    // Plans the create form: the path typed, then confirmed (`beforeOk` just
    // before).
    static void TypePath(ModalDriver &driver, const std::string &where, std::function<void()> beforeOk = nullptr)
    {
        // The values are captured by copy because the step runs later, while the form is modal,
        // after TypePath has returned.
        driver.Then([where, beforeOk](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            // The first record of the create form is its path field, a text control.
            static_cast<wxTextCtrl *>(form->Panel->Records[0]->Control)->SetValue(wxString::FromUTF8(where));
            if (beforeOk)
                beforeOk();
            ModalDriver::Press(d, wxID_OK);
        });
    }

    // With answerTemplates true, the templates question gets Yes and the templates form is
    // cancelled. With false, No is answered and no templates form is planned.
    void CreateAt(const std::string &where, bool answerTemplates)
    {
        ModalDriver driver;
        TypePath(driver, where);
        if (answerTemplates)
            driver.Then([](wxDialog *d) { ModalDriver::Press(d, wxID_CANCEL); });
        // The answer is queued before the click because the question is asked inside the click's
        // handler.
        TDialogScript::AnswerButton(answerTemplates ? wxYES : wxNO);
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }

    scratch::ServerEnv fb;
    TZolGuiDbServices services;
    apptest::ScratchConfig config;
    std::string dir, path;
    // Becomes null once the window is deleted, which lets tests check that Ok or Close really
    // closed the dialog.
    wxWeakRef<TAdminDialog> dialog;
    wxLog *oldLog = nullptr;
};

TEST_F(AdminDialogTest, StartsWithTheStoredChoiceAndOnlyConnectEnabled)
{
    Options.DatabaseName = "/data/lab.fdb";
    Open();
    // With no stored server, the field shows the dialog's own LocalText and the label reads "Local
    // computer".
    EXPECT_EQ(dialog->ServerField->GetValue(), dialog->LocalText);
    EXPECT_EQ(dialog->ServerText->GetLabel(), "Local computer");
    EXPECT_EQ(dialog->DatabaseText->GetLabel(), "/data/lab.fdb");
    EXPECT_TRUE(dialog->PasswordField->GetValue().empty());
    EXPECT_TRUE(dialog->ConnectButton->IsEnabled());
    for (wxButton *b :
         {dialog->DisconnectButton, dialog->CreateButton, dialog->OpenButton, dialog->DropButton, dialog->OkButton})
        EXPECT_FALSE(b->IsEnabled()) << b->GetLabel();
    EXPECT_TRUE(dialog->CloseButton->IsEnabled());
    // Open below replaces the weak reference with the new dialog; the destroyed one is deleted at
    // the next idle pass.
    dialog->Destroy();

    Options.ServerName = "db.example.org";
    Options.DatabaseName.clear();
    Open();
    EXPECT_EQ(dialog->ServerField->GetValue(), "db.example.org");
    EXPECT_EQ(dialog->DatabaseText->GetLabel(), "No database assigned!");
}

TEST_F(AdminDialogTest, ConnectWithABadThenAGoodPassword)
{
    Open();
    // Only boxes recorded after this count, so earlier calls never leak into the comparison.
    size_t mark = TDialogScript::Calls().size();
    TypePassword("not-the-password");
    Click(dialog->ConnectButton);
    // A wrong password marks both the server and the database as failed (state 2), and only
    // Connect stays usable.
    EXPECT_EQ(dialog->ServerState, 2);
    EXPECT_EQ(dialog->DatabaseState, 2);
    EXPECT_EQ(MessagesSince(mark), std::vector<std::string>{"message|Error|Incorrect password!"})
        << "the silent database test adds nothing";
    EXPECT_TRUE(dialog->ConnectButton->IsEnabled());
    EXPECT_FALSE(dialog->CreateButton->IsEnabled());

    mark = TDialogScript::Calls().size();
    TypePassword(fb.password);
    EXPECT_EQ(dialog->ServerState, 0) << "typing clears the results";
    Click(dialog->ConnectButton);
    EXPECT_EQ(dialog->ServerState, 1);
    EXPECT_EQ(dialog->DatabaseState, 2) << "no database path";
    EXPECT_TRUE(MessagesSince(mark).empty());
    EXPECT_TRUE(dialog->CreateButton->IsEnabled());
    EXPECT_TRUE(dialog->OpenButton->IsEnabled());
    EXPECT_FALSE(dialog->DropButton->IsEnabled());
    EXPECT_FALSE(dialog->OkButton->IsEnabled());
    EXPECT_TRUE(DB.Password.empty()) << "the password stays in DB for one step only";
    EXPECT_TRUE(DB.ServerName.empty());

    // A differently cased "LocalHost" is still taken as this computer: ServerName stays empty and
    // the label reads "Local computer".
    dialog->ServerField->SetValue("LocalHost");
    EXPECT_EQ(dialog->ServerState, 0);
    EXPECT_FALSE(dialog->CreateButton->IsEnabled());
    Click(dialog->ConnectButton);
    EXPECT_EQ(dialog->ServerState, 1);
    EXPECT_TRUE(dialog->ServerName.empty());
    EXPECT_EQ(dialog->ServerText->GetLabel(), "Local computer");
}

TEST_F(AdminDialogTest, CreateWithTemplatesThenAgainAtTheSamePath)
{
    Open();
    Connect();
    size_t mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        driver.Then([this](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->GetTitle(), "Create database");
            ASSERT_EQ(form->Panel->Records.size(), 1u);
            // A server on this computer gives the path field a second control; a remote one gives
            // none, as SelectOnlyForThisComputer checks.
            EXPECT_NE(form->Panel->Records[0]->ExtraControl, nullptr) << "\"Select\" for this computer";
            static_cast<wxTextCtrl *>(form->Panel->Records[0]->Control)->SetValue(wxString::FromUTF8(path));
            ModalDriver::Press(d, wxID_OK);
        });
        driver.Then([](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->GetTitle(), "Insert templates");
            ASSERT_EQ(form->Panel->Records.size(), 3u);
            std::vector<int> shown;
            for (TDlgRecord *rec : form->Panel->Records)
                shown.push_back(static_cast<wxChoice *>(rec->Control)->GetSelection());
            // The templates form opens with the selections 1, 1 and 0. Confirming them unchanged
            // leaves two rows in DB_METHODS and no "Geological analysis".
            EXPECT_EQ(shown, (std::vector<int>{1, 1, 0}));
            ModalDriver::Press(d, wxID_OK); // unchanged
        });
        TDialogScript::AnswerButton(wxYES);
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_EQ(MessagesSince(mark),
              std::vector<std::string>{"message|Insert templates|Would you like insert templates into database?"});
    EXPECT_EQ(dialog->DatabaseState, 1);
    EXPECT_EQ(dialog->DatabaseName, wxString::FromUTF8(path));
    EXPECT_TRUE(dialog->DropButton->IsEnabled());
    EXPECT_TRUE(dialog->OkButton->IsEnabled());
    EXPECT_TRUE(DB.Password.empty());
    EXPECT_EQ(Column("SELECT NAME FROM DB_METHODS ORDER BY ID").size(), 2u);
    EXPECT_EQ(Column("SELECT NAME FROM DB_METHODS WHERE NAME='Geological analysis'").size(), 0u);

    // Again at the same path: refused, no templates question, nothing written.
    mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        // The second create offers the path just created and is refused with one box.
        // DatabaseState drops to 2, and DB_METHODS keeps its two rows.
        driver.Then([this](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(static_cast<wxTextCtrl *>(form->Panel->Records[0]->Control)->GetValue(), wxString::FromUTF8(path))
                << "the form opens with the current path";
            ModalDriver::Press(d, wxID_OK);
        });
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_EQ(MessagesSince(mark), std::vector<std::string>{"message|Error|Database already exists!"});
    EXPECT_EQ(dialog->DatabaseState, 2);
    EXPECT_EQ(Column("SELECT NAME FROM DB_METHODS").size(), 2u);
}

TEST_F(AdminDialogTest, OpenDeleteAndOk)
{
    Open();
    Connect();
    CreateAt(path, false);
    ASSERT_EQ(dialog->DatabaseState, 1);

    // Open it again through the open form: tested, no message.
    size_t mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        // The open form comes prefilled with the current path, so OK alone reopens it.
        driver.Then([](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->GetTitle(), "Open database");
            ModalDriver::Press(d, wxID_OK);
        });
        Click(dialog->OpenButton);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_TRUE(MessagesSince(mark).empty());
    EXPECT_EQ(dialog->DatabaseState, 1);

    // Delete answered No: nothing happens.
    mark = TDialogScript::Calls().size();
    // No to the delete question leaves both the state and the file as they were.
    TDialogScript::AnswerButton(wxNO);
    Click(dialog->DropButton);
    EXPECT_EQ(MessagesSince(mark),
              std::vector<std::string>{"message|Database delete|Do you really want to delete selected database?"});
    EXPECT_EQ(dialog->DatabaseState, 1);
    EXPECT_TRUE(std::filesystem::exists(path));

    // "Ok" stores the choice and closes the dialog; the options file holds no password.
    Click(dialog->OkButton);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle(); // deletes destroyed windows
    EXPECT_FALSE(dialog) << "closed";
    EXPECT_TRUE(Options.ServerName.empty());
    EXPECT_EQ(Options.DatabaseName, wxString::FromUTF8(path));
    EXPECT_TRUE(DB.Password.empty());
    // Save writes the options to config.local(). The file must carry the database path and an
    // empty Password key, never the password itself.
    ASSERT_TRUE(Options.Save());
    const std::string conf = apptest::ReadFile(config.local());
    EXPECT_NE(conf.find("DatabaseName=" + path), std::string::npos) << conf;
    EXPECT_EQ(conf.find(fb.password), std::string::npos) << "no password in the options file";
    EXPECT_NE(conf.find("Password=\n"), std::string::npos);
}

TEST_F(AdminDialogTest, DeleteAnsweredYesDropsTheDatabase)
{
    Open();
    Connect();
    CreateAt(path, false);
    ASSERT_EQ(dialog->DatabaseState, 1);
    size_t mark = TDialogScript::Calls().size();
    // Yes drops the database: the file goes away, the state becomes 2 and Drop and Ok are
    // disabled, while the path remains for a new create.
    TDialogScript::AnswerButton(wxYES);
    Click(dialog->DropButton);
    EXPECT_EQ(MessagesSince(mark).size(), 1u) << "only the question";
    EXPECT_EQ(dialog->DatabaseState, 2);
    EXPECT_FALSE(dialog->DropButton->IsEnabled());
    EXPECT_FALSE(dialog->OkButton->IsEnabled());
    EXPECT_EQ(dialog->DatabaseName, wxString::FromUTF8(path)) << "the path stays";
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AdminDialogTest, SelectOnlyForThisComputer)
{
    Open();
    // The test server under its own host name counts as remote, so the create form gets no Select
    // button.
    dialog->ServerField->SetValue(wxString::FromUTF8(fb.host)); // the same server, named as a remote one
    Connect();
    EXPECT_EQ(dialog->ServerName, wxString::FromUTF8(fb.host));
    {
        ModalDriver driver;
        driver.Then([](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Panel->Records[0]->ExtraControl, nullptr);
            ModalDriver::Press(d, wxID_CANCEL);
        });
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }

    // "localhost" counts as this computer again, so the open form gets a Select button.
    dialog->ServerField->SetValue("localhost");
    Connect();
    const std::string chosen = dir + "/chosen.fdb";
    size_t mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        driver.Then([](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            auto *select = dynamic_cast<wxButton *>(form->Panel->Records[0]->ExtraControl);
            ASSERT_NE(select, nullptr);
            EXPECT_EQ(select->GetLabel(), "Select");
            wxCommandEvent ev(wxEVT_BUTTON, select->GetId());
            ev.SetEventObject(select);
            // The form stays open after this step. Processing pending events delivers the posted
            // click while the form is still modal, the file box is answered with `chosen`, and the
            // next step finds that path in the field.
            select->GetEventHandler()->ProcessEvent(ev); // reaches the administration dialog by posting
            wxTheApp->ProcessPendingEvents();
        });
        driver.Then([chosen](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            EXPECT_EQ(static_cast<wxTextCtrl *>(form->Panel->Records[0]->Control)->GetValue(),
                      wxString::FromUTF8(chosen));
            ModalDriver::Press(d, wxID_CANCEL);
        });
        // The file box is recorded as "open|caption|" and answered with this path.
        TDialogScript::AnswerText(wxString::FromUTF8(chosen));
        Click(dialog->OpenButton);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_EQ(MessagesSince(mark), std::vector<std::string>{"open|Select database to open|"});
    EXPECT_TRUE(dialog->DatabaseName.empty()) << "a cancelled form changes nothing";

    // A click still queued when its form has closed is dropped.
    mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        driver.Then([](wxDialog *d) {
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            auto *select = dynamic_cast<wxButton *>(form->Panel->Records[0]->ExtraControl);
            ASSERT_NE(select, nullptr);
            wxCommandEvent ev(wxEVT_BUTTON, select->GetId());
            ev.SetEventObject(select);
            // The click is posted, but the form is cancelled before any event is processed. The
            // ProcessPendingEvents after the driver delivers it to a closed form, and no box may
            // follow.
            select->GetEventHandler()->ProcessEvent(ev);
            ModalDriver::Press(d, wxID_CANCEL);
        });
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(MessagesSince(mark).empty());
}

// The default data wait on a server that does not answer (it falls silent
// once the templates question is up): given up and told; the step ends once
// the server answers again, and writes nothing then either.
TEST_F(AdminDialogTest, DefaultDataForASilentServerAreGivenUpAndTheDatabaseMayBeIncomplete)
{
    // The default data wait 2 s here for an answer (60 s in a laboratory).
    apptest::EnvVar limits{"ZOL_TEST_DB_WATCH", "30,10,60,2,20,2"};
    testkit::TcpRelay relay(testkit::FirebirdPort(fb.host));
    // OpenBehindRelay's ASSERTs only return from the helper; this turns their failure into the end
    // of the test.
    ASSERT_NO_FATAL_FAILURE(OpenBehindRelay(relay));
    const size_t mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        TypePath(driver, path);
        driver.Then([](wxDialog *d) { ModalDriver::Press(d, wxID_OK); }); // "Insert templates" unchanged
        TDialogAnswer yes;
        yes.button = wxYES;
        // whileShown runs while the templates question is up. The relay therefore falls silent at
        // the first request after Yes, by which point the schema has already been written.
        yes.whileShown = [&relay] { relay.SilenceAtNextRequest(); };
        TDialogScript::Answer(yes);
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_TRUE(relay.Silent());
    EXPECT_EQ(MessagesSince(mark),
              (std::vector<std::string>{"message|Insert templates|Would you like insert templates into database?",
                                        "message|Error|Could not reach server!\nThe database may be incomplete."}));
    // The schema survives (DB_VERSION holds a row), so the database still counts as opened, while
    // none of the default data was committed.
    EXPECT_EQ(dialog->DatabaseState, 1) << "the schema stands";
    EXPECT_EQ(Column("SELECT VERSION FROM DB_VERSION").size(), 1u);
    EXPECT_TRUE(Column("SELECT NAME FROM DB_METHODS").empty()) << "nothing of the default data was committed";

    // The step given up ends once the server answers again.
    relay.Resume();
    // The call that was given up keeps running until the server answers again. The test waits for
    // it to end before checking that it wrote nothing late.
    EXPECT_TRUE(testkit::PollUntil([] { return DetachedCallsRunning() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(Column("SELECT NAME FROM DB_NUCLIDES").empty()) << "nor afterwards";
    EXPECT_TRUE(Column("SELECT NAME FROM DB_METHODS").empty()) << "nor afterwards";
}

// "Create database" when the look whether the database is there gets no
// answer: given up and told, nothing created, also once the server answers.
TEST_F(AdminDialogTest, ACreateWhoseExistenceCheckIsGivenUpCreatesNothing)
{
    // A step that only attaches waits 2 s here (15 s in a laboratory).
    apptest::EnvVar limits{"ZOL_TEST_DB_WATCH", "30,10,60,2,20,2"};
    testkit::TcpRelay relay(testkit::FirebirdPort(fb.host));
    ASSERT_NO_FATAL_FAILURE(OpenBehindRelay(relay));
    const size_t mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        // Silenced just before OK, so the first request the create makes after the form closes,
        // its look for an existing database, meets the silence.
        TypePath(driver, path, [&relay] { relay.SilenceAtNextRequest(); });
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }
    EXPECT_TRUE(relay.Silent());
    EXPECT_EQ(MessagesSince(mark), std::vector<std::string>{"message|Error|Could not reach server!"});
    // The look never answered, so the create is refused with state 2. Once the relay resumes and
    // the detached call ends, no file appears either.
    EXPECT_EQ(dialog->DatabaseState, 2);

    relay.Resume();
    EXPECT_TRUE(testkit::PollUntil([] { return DetachedCallsRunning() == 0; }, std::chrono::seconds(30)));
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing was created";
}

TEST_F(AdminDialogTest, CloseForgetsThePassword)
{
    Open();
    TypePassword(fb.password);
    // Close ends the dialog, drops the typed password from DB and, unlike Ok, leaves Options
    // untouched.
    Click(dialog->CloseButton);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle(); // deletes destroyed windows
    EXPECT_FALSE(dialog);
    EXPECT_TRUE(DB.Password.empty());
    EXPECT_TRUE(Options.DatabaseName.empty()) << "\"Close\" changes no option";
}

} // namespace
