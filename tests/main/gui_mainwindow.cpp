// The main window in-process: status cells and enabling per state, the page
// commands under the rights check, logout and close answered No, Exit in the
// login dialog, a remote peer that leaves while its command waits on a
// question, a QUIT from another peer meanwhile; and the login dialog itself.
#include "app_test_env.h"
#include "program_db.h"

#include "app/empty.h"
#include "app/globals.h"
#include "main/logindlg.h"
#include "main/mainframe.h"
#include "measure/measurepanel.h"
#include "measure/pending_sample.h"
#include "results/resultspanel.h"
#include "settings/settingspanel.h"
#include "ui/dialogs.h"
#include "ui/gui_steps.h"
#include "testkit/wx_loop.h"
#include "testkit/tcp_peer.h"

#include <sys/stat.h>

#include <wx/app.h>
#include <wx/evtloop.h>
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
        ASSERT_EQ(pdb.LogInShared(), 0);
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
    EXPECT_FALSE(frame->Changer->PagesEnabled());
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
    EXPECT_TRUE(frame->Changer->PagesEnabled());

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
    EXPECT_FALSE(frame->Changer->PagesEnabled());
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

// A login typed at the window that finds a waiting sample's file it cannot
// read: the file is put aside, and the operator is told in a box and in the
// status strip (a remote login gets no box: see the outage tests).
TEST_F(MainWindowTest, ATypedLoginTellsOfAnUnreadableWaitingFile)
{
    ASSERT_TRUE(pdb.Create());
    apptest::ScratchDir data;
    apptest::EnvVar xdg("XDG_DATA_HOME", std::string(data / "share"));
    const std::string folder = PendingDir();
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string bad = folder + "/sample-1-1-0.zpend";
    apptest::WriteFile(bad, "not a waiting sample");
    ::chmod(bad.c_str(), 0600);
    Options.ServerName = pdb.db.ServerName;
    Options.DatabaseName = pdb.db.DatabaseName;

    wxDialog anchor(nullptr, wxID_ANY, "steps");
    TGuiSteps steps;
    steps
        .When([&] { return frame->LoginDialog && frame->LoginDialog->IsModal(); },
              [&] {
                  frame->LoginDialog->UserNameText->SetValue(pdb.db.UserName);
                  frame->LoginDialog->PasswordText->SetValue(pdb.db.Password);
                  ClickButton(frame->LoginDialog->LoginButton);
              })
        .Start(&anchor);
    wxCommandEvent login(wxEVT_MENU, 119);
    frame->OnLogin(login);
    EXPECT_TRUE(steps.Done());
    ASSERT_TRUE(DB.IsConnected());
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_TRUE(std::filesystem::exists(folder + "/refused/sample-1-1-0.zpend"));
    std::vector<wxString> said = Texts();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_TRUE(said[0].Contains("sample-1-1-0.zpend")) << said[0];
    EXPECT_TRUE(frame->DatabaseText->GetLabel().Contains("cannot be read")) << frame->DatabaseText->GetLabel();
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
    EXPECT_TRUE(frame->Changer->PagesEnabled());
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)busy);
    // A stray login request while logged in opens no second dialog.
    wxCommandEvent login(wxEVT_MENU, 119);
    frame->OnLogin(login);
    EXPECT_EQ(frame->LoginDialog, nullptr);
    EXPECT_EQ(Texts(), std::vector<wxString>{"Do you really want to log out?"});
}

namespace {

using testkit::RunLoopUntil;

// A page with an operation running that asks before it is left: its
// question's loop runs until `Answered` holds, and the answer is No.
class TAskingPanel : public TZolPanel {
public:
    using TZolPanel::TZolPanel;
    std::function<bool()> Answered = [] { return true; };
    int Asked = 0;
    bool OnAllowDeactivate() override
    {
        ++Asked;
        EXPECT_TRUE(RunLoopUntil(Answered)) << "the question's loop ended by its limit";
        return false;
    }
};

// What the peer has received so far, without waiting.
std::string Received(testkit::TcpPeer &peer)
{
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.append(buf, size_t(n));
    return got;
}

} // namespace

// STOP's question holds the command; its peer leaves meanwhile, its socket
// is destroyed and a new peer connects, perhaps into the freed socket's
// memory. The reply to STOP goes nowhere, and the new peer is served.
TEST_F(MainWindowTest, APeerThatLeavesDuringStopsQuestionIsNotWrittenTo)
{
    ASSERT_GT(frame->ServerPort, 0);
    TAskingPanel *asking = new TAskingPanel(frame->Changer);
    frame->Changer->AddPanel(asking);
    ASSERT_TRUE(frame->Changer->Set(asking));
    auto leaver = std::make_unique<testkit::TcpPeer>(frame->ServerPort);
    ASSERT_TRUE(leaver->connected);
    std::unique_ptr<testkit::TcpPeer> next;
    // The login that the window asked for at its start finds the page
    // refusing to go, and does not start.
    ASSERT_TRUE(RunLoopUntil([&] { return frame->RemoteClients() == 1 && asking->Asked == 1; })) << "accepted";
    asking->Asked = 0;

    int step = 0;
    asking->Answered = [&] {
        switch (step) {
        case 0: // the question is up
            leaver.reset();
            step = 1;
            return false;
        case 1: // the connection is gone
            if (frame->RemoteClients() != 0)
                return false;
            next = std::make_unique<testkit::TcpPeer>(frame->ServerPort);
            step = 2;
            return false;
        default: // the new one is accepted
            return frame->RemoteClients() == 1;
        }
    };
    leaver->Send("STOP");
    EXPECT_TRUE(RunLoopUntil([&] { return asking->Asked == 1; })) << "STOP's question came and went";
    EXPECT_EQ(step, 2);
    EXPECT_EQ(frame->Changer->Current, (TZolPanel *)asking) << "answered No";
    ASSERT_TRUE(next && next->connected);

    next->Send("STATUS");
    std::string got;
    RunLoopUntil([&] {
        got += Received(*next);
        return got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\n") == 0;
    });
    EXPECT_EQ(got, "NOT LOGGED IN\r\n") << "only its own reply";
    asking->Answered = [] { return true; };
}

namespace {

// A page with a run that asks before it is left, through the dialog service
// (once armed; before, it refuses without asking).
class TQuestionPanel : public TZolPanel {
public:
    using TZolPanel::TZolPanel;
    bool Armed = false;
    int *Answer = nullptr;
    bool OnAllowDeactivate() override
    {
        if (!Armed)
            return false;
        *Answer = ZolMessageBox("Do you really want to abort sample measurement?", "Question",
                                wxYES_NO | wxICON_QUESTION, this);
        return *Answer == wxYES;
    }
};

} // namespace

// STOP's question holds the command; a second peer sends QUIT meanwhile. The
// window is not deleted under the question: the box is ended as No (the run
// is not aborted), STOP is answered, and only then the window closes, once.
TEST_F(MainWindowTest, AQuitDuringStopsQuestionClosesAfterTheCommand)
{
    ASSERT_GT(frame->ServerPort, 0);
    TQuestionPanel *asking = new TQuestionPanel(frame->Changer);
    frame->Changer->AddPanel(asking);
    ASSERT_TRUE(frame->Changer->Set(asking));
    int answer = 0;
    asking->Answer = &answer;
    testkit::TcpPeer stopper(frame->ServerPort), quitter(frame->ServerPort);
    ASSERT_TRUE(stopper.connected && quitter.connected);
    ASSERT_TRUE(RunLoopUntil([&] { return frame->RemoteClients() == 2; })) << "accepted";

    bool boxUp = false, destroyedUnderTheBox = false;
    int destroyed = 0;
    frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &e) {
        if (e.GetEventObject() == frame) {
            ++destroyed;
            destroyedUnderTheBox = destroyedUnderTheBox || boxUp;
        }
        e.Skip();
    });
    TDialogAnswer yes;
    yes.button = wxYES;
    yes.whileShown = [&] {
        boxUp = true;
        quitter.Send("QUIT");
        EXPECT_TRUE(RunLoopUntil([&] { return TDialogScript::ShownBoxEnded() || destroyed > 0; }))
            << "the question ended by the QUIT";
        EXPECT_EQ(destroyed, 0) << "deleted while STOP's question was up";
        boxUp = false;
    };
    TDialogScript::Answer(yes);
    asking->Armed = true;
    stopper.Send("STOP");
    std::string got;
    EXPECT_TRUE(RunLoopUntil([&] {
        got += Received(stopper);
        return destroyed > 0;
    })) << "the window closed";
    ASSERT_FALSE(destroyedUnderTheBox) << "deleted while STOP's question was up";
    frame = nullptr;
    EXPECT_EQ(answer, wxNO) << "ended as No, not as the scripted Yes";
    got += Received(stopper);
    EXPECT_EQ(got, "READY\r\n") << "STOP answered before the close";
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(Received(quitter), "");
    EXPECT_EQ(Texts(), std::vector<wxString>{"Do you really want to abort sample measurement?"}) << "no quit question";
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
