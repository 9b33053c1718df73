// The main window in-process: status cells and enabling per state, the page
// commands under the rights check, logout and close answered No, Exit in the
// login dialog; and the login dialog itself.
#include "app_test_env.h"
#include "program_db.h"

#include "app/empty.h"
#include "app/globals.h"
#include "main/logindlg.h"
#include "main/mainframe.h"
#include "measure/measurepanel.h"
#include "results/resultspanel.h"
#include "settings/settingspanel.h"
#include "ui/dialogs.h"
#include "ui/gui_steps.h"

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

namespace {

// The window as the program builds it, deviceless, boxes scripted, options
// in scratch files, the server on a free port.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        Options.InitDefaults();
        Options.DeviceType = 0;
        frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(450, 340));
        frame->Initialize();
    }
    void TearDown() override
    {
        DB.DisconnectDatabase();
        // Deleted now (also when its close is pending): without a main loop
        // nothing else would, and a later modal loop must not find it.
        delete frame;
        Options.InitDefaults();
    }
    // Logs DB in on the scratch database with the server's account, as the
    // login loop does after a successful attempt.
    void LogIn()
    {
        ASSERT_TRUE(pdb.Create());
        DB.ServerName = pdb.db.ServerName;
        DB.DatabaseName = pdb.db.DatabaseName;
        DB.UserName = pdb.db.UserName;
        DB.Password = pdb.db.Password;
        ASSERT_EQ(DB.ConnectDatabase(), 0);
        frame->SetState();
        frame->SetVisualState();
    }
    std::vector<wxString> Texts() const
    {
        std::vector<wxString> t;
        for (const TDialogCall &c : TDialogScript::Calls())
            t.push_back(c.text);
        return t;
    }

    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    apptest::ProgramDatabase pdb;
    TMainFrame *frame = nullptr;
};

void Command(TMainFrame *frame, int id)
{
    wxCommandEvent ev(wxEVT_MENU, id);
    frame->ProcessWindowEvent(ev);
}

} // namespace

TEST_F(MainWindowTest, CellsAndEnablingFollowTheState)
{
    EXPECT_EQ(frame->DeviceText->GetLabel(), "Deviceless mode.");
    EXPECT_EQ(frame->DeviceText->GetForegroundColour(), *wxBLACK);
    EXPECT_EQ(frame->GainText->GetLabel(), "No gain setup.");
    EXPECT_EQ(frame->DatabaseText->GetLabel(), "Database disconnected!");
    EXPECT_EQ(frame->DatabaseText->GetForegroundColour(), *wxRED);
    ASSERT_NE(frame->ToolBar, nullptr);
    EXPECT_FALSE(frame->ToolBar->IsEnabled());
    EXPECT_FALSE(frame->Changer->IsEnabled());
    ASSERT_NE(frame->GetMenuBar(), nullptr);
    EXPECT_TRUE(frame->GetMenuBar()->IsEnabledTop(0)) << "the menu stays usable";
    EXPECT_EQ(frame->Changer->Count, 6);
    EXPECT_EQ(frame->ToolBar->GetToolsCount(), 8u);

    // Without a database nobody holds rights, whatever an earlier login left.
    DB.Group = 0;
    Command(frame, 112);
    EXPECT_EQ(Texts(), std::vector<wxString>{"You do not have sufficient rights to perform this operation!"});

    LogIn();
    EXPECT_EQ(frame->State, 2);
    EXPECT_EQ(frame->DatabaseText->GetLabel(), "Connected database " + DB.ServerName + ":" + DB.DatabaseName);
    EXPECT_EQ(frame->DatabaseText->GetForegroundColour(), *wxBLACK);
    EXPECT_TRUE(frame->ToolBar->IsEnabled());
    EXPECT_TRUE(frame->Changer->IsEnabled());

    // The administrator gets the settings; the gain setup needs an instrument.
    Command(frame, 104);
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->SettingsPage);
    Command(frame, 108);
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->SettingsPage);
    EXPECT_EQ(Texts().back(), "Gamma measuring device must be connected to perform this operation!");
    Command(frame, 110);
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->MeasurePage);
}

TEST_F(MainWindowTest, LogoutAndCloseAnsweredNoChangeNothing)
{
    LogIn();
    Command(frame, 111);
    ASSERT_EQ(frame->Changer->Current, (TZolPanel *)frame->ResultsPage);
    int width = Options.WindowWidth;

    TDialogScript::AnswerButton(wxNO);
    Command(frame, 113);
    TDialogScript::AnswerButton(wxNO);
    EXPECT_FALSE(frame->Close());
    EXPECT_TRUE(DB.IsConnected());
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->ResultsPage);
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    EXPECT_EQ(Options.WindowWidth, width) << "a refused close stores nothing";
    EXPECT_EQ(Texts(), (std::vector<wxString>{"Do you really want to log out?", "Do you really want to quit?"}));

    // Yes: disconnected at once, the empty page, the password gone.
    TDialogScript::AnswerButton(wxYES);
    Command(frame, 105);
    EXPECT_FALSE(DB.IsConnected());
    EXPECT_TRUE(DB.Password.empty());
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->EmptyPage);
    EXPECT_EQ(frame->DatabaseText->GetLabel(), "Database disconnected!");
    EXPECT_FALSE(frame->Changer->IsEnabled());
}

TEST_F(MainWindowTest, ExitInTheLoginDialogClosesWithoutTheQuestion)
{
    wxDialog anchor(nullptr, wxID_ANY, "steps"); // the steps end with the login's own loop
    TGuiSteps steps;
    steps
        .When([&] { return frame->LoginDialog && frame->LoginDialog->IsModal(); },
              [&] {
                  EXPECT_EQ(frame->Changer->Current, (TZolPanel *)frame->EmptyPage);
                  EXPECT_EQ(frame->UserText->GetLabel(), "No user logged in     ");
                  TDialogScript::AnswerButton(wxYES);
                  ClickButton(frame->LoginDialog->ExitButton);
              })
        .Start(&anchor);
    wxCommandEvent login(wxEVT_MENU, 119);
    frame->OnLogin(login);
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(frame->LoginDialog, nullptr);
    EXPECT_TRUE(frame->CloseWithoutQuestion);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    EXPECT_EQ(Texts(), std::vector<wxString>{"Do you really want to quit?"}) << "asked once, by the dialog";
    EXPECT_FALSE(DB.IsConnected());
}

TEST(LoginDialog, AliasesFocusAndButtons)
{
    TDialogScriptScope scope;
    TLoginDlg *dlg = new TLoginDlg(nullptr, "sysDBA", "");
    EXPECT_EQ(dlg->UserNameText->GetValue(), "Administrator");
    EXPECT_TRUE(dlg->PasswordText->HasFlag(wxTE_PASSWORD));
    TGuiSteps steps;
    steps
        .When([&] { return dlg->IsModal(); },
              [&] {
                  EXPECT_EQ(wxWindow::FindFocus(), dlg->PasswordText);
                  // At least 100 pixels, and wide enough to show "Administrator" whole.
                  wxTextCtrl *name = dlg->UserNameText;
                  EXPECT_GE(name->GetSize().x, 100);
                  EXPECT_GE(name->GetSize().x, name->GetSizeFromTextSize(name->GetTextExtent("Administrator")).x);
                  dlg->UserNameText->SetValue("");
                  ClickButton(dlg->LoginButton); // refused: no user name
                  TDialogScript::AnswerButton(wxNO);
                  ClickButton(dlg->ExitButton); // answered No: stays
                  dlg->UserNameText->SetValue("ROOT");
                  dlg->PasswordText->SetValue("pw");
                  ClickButton(dlg->LoginButton);
              })
        .Start(dlg);
    dlg->Execute();
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(dlg->Result, TLoginDlg::ResultLogin);
    EXPECT_EQ(dlg->LoginUser, "SYSDBA");
    EXPECT_EQ(dlg->LoginPassword, "pw");
    EXPECT_EQ(dlg->UserNameText->GetValue(), "ROOT") << "the field keeps what was typed";
    ASSERT_EQ(TDialogScript::Calls().size(), 2u);
    EXPECT_EQ(TDialogScript::Calls()[0].text, "User name must be entered!");
    EXPECT_EQ(TDialogScript::Calls()[1].text, "Do you really want to quit?");

    // A remote login takes the values as sent, no alias mapping.
    TGuiSteps remote;
    remote.When([&] { return dlg->IsModal(); }, [&] { dlg->ExternalLogin("Admin", "secret"); }).Start(dlg);
    dlg->Execute();
    EXPECT_TRUE(remote.Done());
    EXPECT_EQ(dlg->LoginUser, "Admin");
    EXPECT_EQ(dlg->Result, TLoginDlg::ResultLogin);
    EXPECT_EQ(dlg->UserNameText->GetValue(), "ROOT");
    dlg->Destroy();
}

namespace {

// A page with an operation running: it refuses to be left.
class TBusyPanel : public TZolPanel {
public:
    using TZolPanel::TZolPanel;
    bool OnAllowDeactivate() override { return false; }
};

} // namespace

TEST_F(MainWindowTest, APageThatRefusesToGoKeepsTheLogin)
{
    LogIn();
    TBusyPanel *busy = new TBusyPanel(frame->Changer);
    frame->Changer->AddPanel(busy);
    ASSERT_TRUE(frame->Changer->Set(busy));
    TDialogScript::AnswerButton(wxYES);
    Command(frame, 113);
    EXPECT_TRUE(DB.IsConnected()) << "still logged in, the window usable";
    EXPECT_FALSE(DB.Password.empty());
    EXPECT_TRUE(frame->Changer->IsEnabled());
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)busy);
    // A stray login request while logged in opens no second dialog.
    wxCommandEvent login(wxEVT_MENU, 119);
    frame->OnLogin(login);
    EXPECT_EQ(frame->LoginDialog, nullptr);
    EXPECT_EQ(Texts(), std::vector<wxString>{"Do you really want to log out?"});
}

TEST(MainWindowBars, WithoutToolbarAndMenuQuitStillAsks)
{
    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
    Options.InitDefaults();
    Options.DeviceType = 0;
    Options.ShowToolBar = 0;
    Options.ShowMenuBar = 0;
    TMainFrame *frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(450, 340));
    frame->Initialize();
    EXPECT_EQ(frame->ToolBar, nullptr);
    EXPECT_EQ(frame->GetMenuBar(), nullptr);
    // The accelerator's command (Ctrl+Q) goes through the close question.
    TDialogScript::AnswerButton(wxNO);
    Command(frame, 115);
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    ASSERT_EQ(TDialogScript::Calls().size(), 1u);
    EXPECT_EQ(TDialogScript::Calls()[0].text, "Do you really want to quit?");
    delete frame;
    Options.InitDefaults();
}
