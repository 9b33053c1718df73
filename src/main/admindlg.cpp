/*
 * A dialog that takes a server name and password, tests the server and the database, and creates,
 * opens or deletes a database. Every database call goes through RunStep: TStepParams loads the
 * global DB with the fields for that call, and RunDbCall runs it on a copy while TStepWaitHost
 * keeps the window drawing and a TStepDeadline decides when to give up. TellStep then reports how
 * it ended. ServerState and DatabaseState (0 untested, 1 passed, 2 failed) feed
 * zoladmin::AdminView through SetState, and Ok stores the names in Options only after both tests
 * pass.
 */
#include "main/admindlg.h"

#include "app/globals.h"
#include "database/db_call.h"
#include "database/db_services.h"
#include "database/db_work.h"
#include "database/zol_database.h"
#include "main/admin_core.h"
#include "main/db_watch.h"
#include "main/wait_serve.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "ui/genpic.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>

#include "zolicon.xpm"

namespace {

// Hands the dialog's parameters to DB for one step and takes the password
// back afterwards, so that it does not outlive the step there.
class TStepParams {
public:
    // With no database pointer, as for a server test, DB keeps whatever DatabaseName it already
    // had.
    TStepParams(const wxString &server, const wxString &password, const wxString *database)
    {
        DB.ServerName = server;
        DB.Password = password;
        if (database)
            DB.DatabaseName = *database;
    }
    // Runs at the end of each step's scope, so the password in DB is gone before any message box
    // shows.
    ~TStepParams() { DB.Password.clear(); }
    TStepParams(const TStepParams &) = delete;
    TStepParams &operator=(const TStepParams &) = delete;
};

// While a step runs the dialog goes on drawing itself under the busy cursor,
// and the program's timers run; its clicks and keys wait for the end of the
// step, so that no other step begins meanwhile.
class TStepWaitHost : public TDbCallHost {
public:
    // Stays registered until destruction. The destructor ends the busy cursor first, then removes
    // the registration.
    TStepWaitHost() { SetDbCallHost(this); }
    ~TStepWaitHost() override
    {
        // Balances the cursor even when the wait did not call WaitEnded; the busy flag makes a
        // second call do nothing.
        WaitEnded();
        SetDbCallHost(nullptr);
    }
    TStepWaitHost(const TStepWaitHost &) = delete;
    TStepWaitHost &operator=(const TStepWaitHost &) = delete;

    void Serve() override
    {
        // From the first round on: a step that returns at once shows nothing.
        if (!busy) {
            busy = true;
            wxBeginBusyCursor();
        }
        ServeWhileWaiting(wxEVT_CATEGORY_TIMER);
    }
    unsigned long Losses() override { return 0; } // no watch in this mode
    void Overdue() override {}
    void WaitEnded() override
    {
        if (busy) {
            busy = false;
            wxEndBusyCursor();
        }
    }

private:
    bool busy = false;
};

wxBoxSizer *AddRow(wxBoxSizer *column)
{
    // Proportion 0 keeps row heights natural; wxEXPAND stretches each row across the column.
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, wxEXPAND);
    return row;
}

} // namespace

wxBEGIN_EVENT_TABLE(TAdminDialog, wxDialog)
    EVT_CLOSE(TAdminDialog::OnCloseDlg)
    EVT_BUTTON(TAdminDialog::ID_CLOSE, TAdminDialog::OnClose)
    EVT_BUTTON(TAdminDialog::ID_OK, TAdminDialog::OnOk)
    EVT_BUTTON(TAdminDialog::ID_CONNECT, TAdminDialog::OnConnect)
    EVT_BUTTON(TAdminDialog::ID_DISCONNECT, TAdminDialog::OnDisconnect)
    EVT_BUTTON(TAdminDialog::ID_CREATE, TAdminDialog::OnCreate)
    EVT_BUTTON(TAdminDialog::ID_OPEN, TAdminDialog::OnOpen)
    EVT_BUTTON(TAdminDialog::ID_DROP, TAdminDialog::OnDrop)
    EVT_TEXT(TAdminDialog::ID_SERVER, TAdminDialog::OnParamsChange)
    EVT_TEXT(TAdminDialog::ID_PASSWORD, TAdminDialog::OnParamsChange)
    EVT_BUTTON(TAdminDialog::ID_CREATE_SELECT, TAdminDialog::OnBtnCreateSel)
    EVT_BUTTON(TAdminDialog::ID_OPEN_SELECT, TAdminDialog::OnBtnOpenSel)
wxEND_EVENT_TABLE()

TAdminDialog::TAdminDialog(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, _("Database administration"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxCLIP_CHILDREN)
{
    SetIcon(wxIcon(zolicon_xpm));
    // All four bitmaps are loaded once here; SetState only chooses among them.
    FS.LoadBitmap(&OkBitmap, zoladmin::IconEntry(zoladmin::TStateIcon::Success));
    FS.LoadBitmap(&NookBitmap, zoladmin::IconEntry(zoladmin::TStateIcon::Failure));
    FS.LoadBitmap(&Ok2Bitmap, zoladmin::IconEntry(zoladmin::TStateIcon::Untested));
    FS.LoadBitmap(&OkNo2Bitmap, zoladmin::IconEntry(zoladmin::TStateIcon::NoDatabase));

    // Both limits come in seconds, read through DbWatchConfig from the environment variable named
    // by kDbWatchTestEnv.
    const TDbWatchConfig limits = DbWatchConfig(std::getenv(kDbWatchTestEnv));
    AttachLimit = std::chrono::seconds(limits.AttachLimit);
    SilenceLimit = std::chrono::seconds(limits.CallLimit);

    ServerState = DatabaseState = 0;
    ServerName = Options.ServerName;
    DatabaseName = Options.DatabaseName;
    // The translated text serves both as the combo's first entry and as an alias that IsLocalHost
    // maps to an empty server name.
    LocalText = _("Local computer");
    Centre(wxBOTH);

    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);

    wxPanel *panel1 = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    wxBoxSizer *col1 = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *row = AddRow(col1);
    row->Add(new wxStaticText(panel1, wxID_ANY, _("Server:")), 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    ServerField = new wxComboBox(panel1, ID_SERVER, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                 wxCB_DROPDOWN | wxTE_PROCESS_TAB);
    row->Add(ServerField, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    row = AddRow(col1);
    row->Add(new wxStaticText(panel1, wxID_ANY, _("Password:")), 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    PasswordField = new wxTextCtrl(panel1, ID_PASSWORD, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_PASSWORD | wxTE_PROCESS_TAB);
    row->Add(PasswordField, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    row = AddRow(col1);
    ConnectButton = new wxButton(panel1, ID_CONNECT, _("Connect"));
    row->Add(ConnectButton, 1, wxEXPAND | wxALL, 5);
    DisconnectButton = new wxButton(panel1, ID_DISCONNECT, _("Disconnect"));
    row->Add(DisconnectButton, 1, wxEXPAND | wxALL, 5);
    row = AddRow(col1);
    // The starting bitmap is replaced by SetState at the end of the constructor.
    ServerPicture = new TGenPicture(panel1, wxID_ANY, OkBitmap);
    row->Add(ServerPicture, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    ServerText = new wxStaticText(panel1, wxID_ANY, wxEmptyString);
    row->Add(ServerText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    panel1->SetSizer(col1);
    main->Add(panel1, 0, wxEXPAND);

    wxPanel *panel2 = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    wxBoxSizer *col2 = new wxBoxSizer(wxVERTICAL);
    row = AddRow(col2);
    CreateButton = new wxButton(panel2, ID_CREATE, _("Create database"));
    row->Add(CreateButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    OpenButton = new wxButton(panel2, ID_OPEN, _("Open database"));
    row->Add(OpenButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    DropButton = new wxButton(panel2, ID_DROP, _("Delete database"));
    row->Add(DropButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    row = AddRow(col2);
    DatabasePicture = new TGenPicture(panel2, wxID_ANY, OkBitmap);
    row->Add(DatabasePicture, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    DatabaseText = new wxStaticText(panel2, wxID_ANY, wxEmptyString);
    row->Add(DatabaseText, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    panel2->SetSizer(col2);
    main->Add(panel2, 0, wxEXPAND);

    wxPanel *panel3 = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
    wxBoxSizer *col3 = new wxBoxSizer(wxVERTICAL);
    col3->AddSpacer(5);
    row = new wxBoxSizer(wxHORIZONTAL);
    OkButton = new wxButton(panel3, ID_OK, _("Ok"));
    row->Add(OkButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    CloseButton = new wxButton(panel3, ID_CLOSE, _("Close"));
    row->Add(CloseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 1);
    col3->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 1);
    col3->AddSpacer(5);
    panel3->SetSizer(col3);
    main->Add(panel3, 0, wxEXPAND);

    ServerField->SetFocus();
    ServerField->Append(LocalText);
    // An empty stored name selects the local-computer entry, which GetParams turns back into an
    // empty name.
    if (!ServerName.empty())
        ServerField->ChangeValue(ServerName);
    else
        ServerField->SetSelection(0);
    // ChangeValue, unlike SetValue, sends no text event, so filling the fields does not reset the
    // states.
    PasswordField->ChangeValue(Password);

    SetSizer(main);
    Layout();
    Fit();
    SetState();
}

TAdminDialog::~TAdminDialog()
{
    Password.clear();
    DB.Password.clear();
}

bool TAdminDialog::IsLocalHost() const
{
    return zoladmin::IsLocalHost(ServerName, LocalText);
}

wxString TAdminDialog::GetServerNameStr() const
{
    // Shows the translated local text rather than an empty label.
    return IsLocalHost() ? LocalText : ServerName;
}

wxString TAdminDialog::GetDatabaseNameStr() const
{
    return DatabaseName.empty() ? _("No database assigned!") : DatabaseName;
}

void TAdminDialog::GetParams()
{
    ServerName = ServerField->GetValue();
    Password = PasswordField->GetValue();
    // Empty, "localhost" or the local text become empty, the form DB and Options keep.
    ServerName = zoladmin::NormalizeServerName(ServerName, LocalText);
}

void TAdminDialog::SetState()
{
    if (!OkButton)
        return; // a text event while the controls are being built
    const zoladmin::TAdminView v = zoladmin::AdminView(ServerState, DatabaseState, !DatabaseName.empty());
    // Maps each icon to its loaded bitmap; NoDatabase drops out of the switch to OkNo2Bitmap.
    auto bitmap = [this](zoladmin::TStateIcon icon) -> const wxBitmap & {
        switch (icon) {
        case zoladmin::TStateIcon::Success: return OkBitmap;
        case zoladmin::TStateIcon::Failure: return NookBitmap;
        case zoladmin::TStateIcon::Untested: return Ok2Bitmap;
        case zoladmin::TStateIcon::NoDatabase: break;
        }
        return OkNo2Bitmap;
    };
    ServerPicture->SetBitmap(bitmap(v.serverIcon));
    DatabasePicture->SetBitmap(bitmap(v.databaseIcon));
    ConnectButton->Enable(v.connect);
    DisconnectButton->Enable(v.disconnect);
    CreateButton->Enable(v.create);
    OpenButton->Enable(v.open);
    DropButton->Enable(v.drop);
    ServerText->SetLabel(GetServerNameStr());
    DatabaseText->SetLabel(GetDatabaseNameStr());
    OkButton->Enable(v.ok);
    // A longer server or database name widens the dialog rather than
    // squeezing its rows.
    if (GetSizer()) {
        // SetSizeHints recomputes the minimum size from the new labels, so the window grows to fit
        // them.
        GetSizer()->SetSizeHints(this);
        Layout();
    }
}

// Returns the step's code when it finished. On a give-up it returns DB_ERR_SERVER and sets *end to
// Quit, HalfWay or Unanswered.
int TAdminDialog::RunStep(std::function<int(TZolDatabase &)> step, zoladmin::TStepEnd *end)
{
    using Clock = zoladmin::TStepDeadline::Clock;
    auto work = std::make_shared<TDbWork>();
    // Copies only: a step given up goes on alone until the server, or the
    // client library's own time-out of an attach, ends it, and may outlive
    // the dialog.
    std::shared_ptr<TZolDatabase> db = DB.ForWork(work);
    // Kept on the heap and captured by value, so a step that outlives this call writes there, not
    // into a dead local. It stays DB_ERR_CONNECT if the step never stores a result.
    auto code = std::make_shared<int>(DB_ERR_CONNECT);
    zoladmin::TStepDeadline deadline(AttachLimit, SilenceLimit, Clock::now());
    TDbCallResult result;
    {
        // This scope closes before the result is handled, so the busy cursor is gone and the host
        // unregistered before any message appears.
        TStepWaitHost host;
        // The step lambda holds only copies, since it may run on after the wait; the deadline
        // lambda uses references, which are read only during the wait.
        result = RunDbCall([db, step, code] { *code = step(*db); },
                           [&] { return deadline.Passed(Clock::now(), work->Writing(), work->Answers()); });
    }
    if (result == TDbCallResult::Done) {
        *end = zoladmin::TStepEnd::Done;
        // Errors the step collected reach DB.ErrorOutput only when it returned; a step given up
        // reports nothing here.
        for (const wxString &message : work->TakeErrors())
            DB.ErrorOutput(message);
        return *code;
    }
    work->GiveUp();
    if (QuitRequested())
        *end = zoladmin::TStepEnd::Quit;
    else
        *end = work->Writing() ? zoladmin::TStepEnd::HalfWay : zoladmin::TStepEnd::Unanswered;
    return DB_ERR_SERVER;
}

void TAdminDialog::TellStep(int code, zoladmin::TStepEnd end, bool showError)
{
    // A step that returned as the signal came has nobody to tell either.
    if (QuitRequested())
        return;
    // Unanswered with showError passes DB_ERR_SERVER, the code RunStep returned, to
    // DB.ProcessError.
    switch (end) {
    case zoladmin::TStepEnd::Quit: return;
    case zoladmin::TStepEnd::HalfWay:
        // What was written stays on the server.
        ZolMessageBox(wxGetTranslation(DBGetErrorMessage(DB_ERR_SERVER)) + "\n" + _("The database may be incomplete."),
                      _("Error"), wxOK | wxICON_ERROR, this);
        return;
    case zoladmin::TStepEnd::Unanswered:
    case zoladmin::TStepEnd::Done:
        if (showError)
            DB.ProcessError(code);
        return;
    }
}

void TAdminDialog::TestServer(bool showError)
{
    // Marked failed before the call, so a give-up or any non-zero code leaves it failed; only code
    // 0 marks it passed.
    ServerState = 2;
    zoladmin::TStepEnd end;
    int code;
    {
        // The parameter scope ends before TellStep, so DB holds no password while messages show.
        TStepParams params(ServerName, Password, nullptr);
        code = RunStep([](TZolDatabase &db) { return db.TestServer(); }, &end);
    }
    if (code == 0)
        ServerState = 1;
    TellStep(code, end, showError);
    SetState();
}

void TAdminDialog::TestDatabase(bool showError)
{
    DatabaseState = 2;
    zoladmin::TStepEnd end;
    int code;
    {
        TStepParams params(ServerName, Password, &DatabaseName);
        code = RunStep([](TZolDatabase &db) { return db.TestDatabase(); }, &end);
    }
    if (code == 0)
        DatabaseState = 1;
    TellStep(code, end, showError);
    SetState();
}

void TAdminDialog::DropDatabase(bool showError)
{
    zoladmin::TStepEnd end;
    int code;
    {
        TStepParams params(ServerName, Password, &DatabaseName);
        code = RunStep([](TZolDatabase &db) { return db.DropDatabase(); }, &end);
    }
    TellStep(code, end, showError);
    // Re-tests without messages, so the database state shows whether the database is still
    // reachable after the drop.
    TestDatabase(false);
}

bool TAdminDialog::CreateDatabase(bool showError)
{
    // Returns true only when the creation itself returned 0.
    DatabaseState = 2;
    zoladmin::TStepEnd end;
    int code;
    {
        TStepParams params(ServerName, Password, &DatabaseName);
        // Tests first whether the database answers. Code 0 means it is already there, and any
        // other finished code leads on to creation. Both steps share one parameter scope, so DB
        // keeps the password for both.
        code = RunStep([](TZolDatabase &db) { return db.TestDatabase(); }, &end);
        if (end != zoladmin::TStepEnd::Done) {
            // Nothing is created on a server that did not answer whether
            // the database is there.
            TellStep(code, end, true);
            SetState();
            return false;
        }
        if (code == 0) {
            SetState();
            ZolMessageBox(_("Database already exists!"), _("Error"), wxOK | wxICON_ERROR, this);
            return false;
        }
        // TDbBusyInfo stays up until this scope closes, after the creation step.
        TDbBusyInfo busy(_("Creating database, please wait..."));
        code = RunStep([](TZolDatabase &db) { return db.CreateDatabase(); }, &end);
    }
    if (code == 0)
        DatabaseState = 1;
    TellStep(code, end, showError);
    SetState();
    return code == 0;
}

void TAdminDialog::DropPassword()
{
    Password.clear();
    if (PasswordField)
        PasswordField->ChangeValue(wxEmptyString);
    DB.Password.clear();
}

void TAdminDialog::OnConnect(wxCommandEvent &)
{
    GetParams();
    // Only the server test reports its error; the database test after it updates the icon without
    // a message.
    TestServer(true);
    TestDatabase(false);
}

void TAdminDialog::OnDisconnect(wxCommandEvent &)
{
    // Both states go back to untested, so Ok and the database buttons need a new Connect.
    ServerState = DatabaseState = 0;
    SetState();
}

void TAdminDialog::OnParamsChange(wxCommandEvent &)
{
    // Any edit of the server or password invalidates both earlier tests.
    ServerState = DatabaseState = 0;
    SetState();
}

void TAdminDialog::OnOk(wxCommandEvent &)
{
    // Re-reads the fields and tests again, so it does not rely on the states shown. Options
    // changes only when both tests pass.
    GetParams();
    TestServer(true);
    if (ServerState != 1)
        return;
    TestDatabase(true);
    if (DatabaseState != 1)
        return;
    Options.ServerName = ServerName;
    Options.DatabaseName = DatabaseName;
    Close(false);
}

void TAdminDialog::OnClose(wxCommandEvent &)
{
    Close(false);
}

void TAdminDialog::OnCloseDlg(wxCloseEvent &)
{
    // The close is never vetoed: the password is dropped, the application's main loop is asked to
    // end, and the dialog is destroyed.
    DropPassword();
    if (wxTheApp)
        wxTheApp->ExitMainLoop();
    Destroy();
}

void TAdminDialog::OnDrop(wxCommandEvent &)
{
    if (ZolMessageBox(_("Do you really want to delete selected database?"), _("Database delete"),
                      wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    GetParams();
    DropDatabase(true);
}

// The Select button is added only when GetParams left ServerName empty, that is for this computer.
// The button's client data points at the form so SelectPath can reach its field.
bool TAdminDialog::RunPathForm(const wxString &title, const wxString &okLabel, int selectId)
{
    TGenericDialog form(this, title, okLabel, _("Cancel"), wxDefaultSize, wxEmptyString);
    form.SetEditProps(false, 350);
    GetParams();
    wxButton *select = nullptr;
    if (ServerName.empty()) {
        select = new wxButton(form.Panel, selectId, _("Select"));
        select->SetClientData(&form);
    }
    // The single record here, so SelectPath finds it at Records[0]. It is bound to DatabaseName.
    form.Panel->AddString(_("Path to database"), &DatabaseName, wxEmptyString, 1024, 8, select);
    ActiveForm = &form;
    ActiveSelect = select;
    const bool confirmed = form.Execute();
    // Cleared once Execute returns, so a queued Select click that arrives later finds no form and
    // does nothing.
    ActiveForm = nullptr;
    ActiveSelect = nullptr;
    return confirmed;
}

void TAdminDialog::OnCreate(wxCommandEvent &)
{
    // Templates are offered only after a creation that returned 0.
    if (RunPathForm(_("Create database"), _("Create"), ID_CREATE_SELECT) && CreateDatabase(true))
        InsertTemplates();
}

void TAdminDialog::InsertTemplates()
{
    if (ZolMessageBox(_("Would you like insert templates into database?"), _("Insert templates"),
                      wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    TGenericDialog form(this, _("Insert templates"), _("Insert"), _("Cancel"), wxDefaultSize, wxEmptyString);
    wxArrayString choices;
    choices.Add(_("No"));
    choices.Add(_("Yes"));
    // Each value is an index into choices, 0 for "No" and 1 for "Yes": steel and dust start at
    // Yes, geological at No.
    int steel = 1, dust = 1, geological = 0;
    form.Panel->AddChoiceInt(_("Steel"), choices, &steel, 0, 4);
    form.Panel->AddChoiceInt(_("Dust"), choices, &dust, 0, 4);
    form.Panel->AddChoiceInt(_("Geological"), choices, &geological, 0, 4);
    if (!form.Execute())
        return;
    // Handles pending events before the step starts.
    wxYield();
    zoladmin::TStepEnd end;
    {
        TStepParams params(ServerName, Password, &DatabaseName);
        // Turned into booleans here so the lambda holds values, not references to locals of this
        // function.
        const bool s = steel != 0, d = dust != 0, g = geological != 0;
        RunStep(
            [s, d, g](TZolDatabase &db) {
                db.CreateTemplates(s, d, g);
                // The code is always DB_OK, so TellStep below can only report a give-up.
                return DB_OK;
            },
            &end);
    }
    // Its errors were reported as the kit's messages; only a give-up is told.
    TellStep(DB_OK, end, false);
}

void TAdminDialog::OnOpen(wxCommandEvent &)
{
    if (RunPathForm(_("Open database"), _("Open"), ID_OPEN_SELECT))
        TestDatabase(true);
}

void TAdminDialog::SelectPath(wxCommandEvent &event, const wxString &title, long style)
{
    // The click was queued; its form may have closed since (the pointer is
    // only compared then, never followed).
    if (!ActiveForm || !ActiveSelect || event.GetEventObject() != ActiveSelect)
        return;
    // The pointer has already been checked against the event's sender, so its client data is the
    // form set in RunPathForm.
    wxWindow *button = static_cast<wxWindow *>(ActiveSelect);
    TGenericDialog *form = static_cast<TGenericDialog *>(button->GetClientData());
    if (!form || !form->Panel || form->Panel->Records.IsEmpty())
        return;
    wxTextEntry *entry = dynamic_cast<wxTextEntry *>(form->Panel->Records[0]->Control);
    if (!entry)
        return;
    const wxString current = entry->GetValue();
    // An empty field starts the selector in the home folder; otherwise it starts at the path
    // already typed, split into folder and file name.
    wxString dir = wxGetHomeDir(), file;
    if (!current.empty()) {
        wxFileName name(current);
        dir = name.GetPath();
        file = name.GetFullName();
    }
    const wxString chosen =
        ZolFileSelector(title, dir, file, _("Firebird database files") + "(*.fdb)|*.fdb", int(style), this);
    // An empty result leaves the field as it was.
    if (!chosen.empty())
        entry->SetValue(chosen);
}

void TAdminDialog::OnBtnCreateSel(wxCommandEvent &event)
{
    // Save style, since the file does not exist yet.
    SelectPath(event, _("Select database to create"), wxFD_SAVE);
}

void TAdminDialog::OnBtnOpenSel(wxCommandEvent &event)
{
    // The file must exist to be opened.
    SelectPath(event, _("Select database to open"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
}
