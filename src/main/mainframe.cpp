#include "main/mainframe.h"

#include "app/empty.h"
#include "app/globals.h"
#include "app/rights_check.h"
#include "calibration/calib_rules.h"
#include "calibration/calibbrws.h"
#include "calibration/calibratepanel.h"
#include "database/db_services.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
#include "log/log.h"
#include "main/infopan.h"
#include "main/logindlg.h"
#include "main/quit_signals.h"
#include "main/startup.h"
#include "main/wait_serve.h"
#include "measure/gainsetup.h"
#include "measure/gainsetupinfo.h"
#include "measure/measurepanel.h"
#include "measure/pending_sample.h"
#include "results/resultspanel.h"
#include "settings/settingspanel.h"
#include "ui/dialogs.h"
#include "ui/genpic.h"
#include "ui/group_panel.h"
#include "ui/window_keys.h"

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/datetime.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splash.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "zolicon.xpm"

namespace {

enum {
    ID_TOOL_GAIN_SETUP = 100,
    ID_TOOL_MEASURE = 101,
    ID_TOOL_RESULTS = 102,
    ID_TOOL_CALIBRATE = 103,
    ID_TOOL_SETTINGS = 104,
    ID_TOOL_LOGOUT = 105,
    ID_TOOL_QUIT = 106,
    ID_TOOL_INFO = 107,
    ID_MENU_GAIN_SETUP = 108,
    ID_MENU_CALIBRATE = 109,
    ID_MENU_MEASURE = 110,
    ID_MENU_RESULTS = 111,
    ID_MENU_SETTINGS = 112,
    ID_MENU_LOGOUT = 113,
    ID_MENU_QUIT = 115,
    ID_TIMER = 116,
    ID_SERVER = 117,
    ID_SOCKET = 118,
    ID_LOGIN = 119,
    ID_SPECTRUM_PUMP = 120,
    ID_LISTEN_RETRY = 121,
};

// Writes a trace line on the standard output at once, so a peer's exchange
// can be followed while the program runs.
void TraceLine(const std::string &line)
{
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

// The remote commands' view of the window.
class TFrameCmdTarget : public TCmdTarget {
public:
    TFrameCmdTarget(TMainFrame &frame, uint64_t client) : F(frame), Client(client) {}
    // The watch's verdict: asking the server here could hold the port.
    bool IsDatabaseConnected() override { return DB.IsConnected(); }
    bool IsLoggedIn() override { return DB.LoggedIn(); }
    bool IsWaitingOnDatabase() override { return DbCallWaiting(); }
    bool IsDeviceConnected() override { return Device->IsConnected(); }
    bool IsMeasuring() override { return F.MeasurePage && F.MeasurePage->IsMeasuring(); }
    bool IsLoginPending() override { return F.LoginDialog != nullptr; }
    bool TestPrec(int level, int needDevice) override { return ::TestPrec(level, needDevice); }
    bool IsOperatorAsked(wxString *reason) override
    {
        const char *why = nullptr;
        if (F.MeasurePage && F.MeasurePage->AskingOperator())
            why = "the operator is answering a question about the last run";
        else if (F.CalibratePage && F.CalibratePage->AskingOperator())
            why = "the operator is answering a question about the calibration";
        else if (!F.GainSetupPage || !F.GainSetupPage->AskingOperator(&why))
            return false;
        *reason = why;
        return true;
    }
    bool ShowMeasurePage(wxString *refusal) override
    {
        const int before = ::Operation;
        if (F.Changer->Set(F.MeasurePage))
            return true;
        if (refusal)
            *refusal = MeasurePageRefusal(before, ::Operation);
        return false;
    }
    void ShowResultsPage() override { F.Changer->Set(F.ResultsPage); }
    int ForceMeas(int methodIndex, const wxArrayString &entries, wxString *methodName, wxString *refusal) override
    {
        return F.MeasurePage->ForceMeas(methodIndex, entries, methodName, refusal);
    }
    bool ExternalLogin(const wxString &user, const wxString &password) override
    {
        // Only a run that waits can take it; between two runs (an error box
        // of the operator's attempt) it would be lost or taken later.
        if (!F.LoginDialog || !F.LoginDialog->IsModal())
            return false;
        F.RemoteLoginFrom = Client;
        F.LoginDialog->ExternalLogin(user, password);
        return true;
    }
    void CloseWithoutQuestion() override
    {
        // The database call the window waits on is not waited for any more.
        RequestQuitFromWaits();
        F.CloseWithoutQuestion = true;
        F.CloseWhenFree();
    }

private:
    TMainFrame &F;
    uint64_t Client;
};

// What one tick reads and does on the window.
class TFrameTickHost : public TTickHost {
public:
    explicit TFrameTickHost(TMainFrame &frame) : F(frame) {}
    void WriteTime() override { F.WriteTime(); }
    int Operation() override { return ::Operation; }
    int TempReadPeriod() override { return Options.TempReadPeriod; }
    bool CheckGainSetup(bool reload, bool readTemperature) override
    {
        return GainSetupInfo.CheckGainSetup(reload, readTemperature);
    }
    void RefreshState(bool gainSetupValid) override
    {
        F.GainSetupValid = gainSetupValid;
        F.SetState();
        F.SetVisualState();
    }
    bool DeviceIsOnList() override { return Device->IsOnList(); }
    bool DeviceIsDisconnected() override { return Device->IsDisconnected(); }
    void ConnectDevice() override { F.ConnectDevice(); }

private:
    TMainFrame &F;
};

// A resource picture at the given size, or a blank one of that size so that
// a missing icon leaves only an empty place.
wxBitmap ToolBitmap(const wxString &name, const wxSize &size)
{
    wxBitmap bitmap;
    if (!FS.LoadBitmap(&bitmap, name, size) || !bitmap.IsOk())
        bitmap = wxBitmap(size.x > 0 ? size.x : 16, size.y > 0 ? size.y : 16);
    return bitmap;
}

// Logout and exit. A call given up (by a quit, a verdict, its limit) may
// still run on the attachment: detaching under it would race with it, so
// the attachment is aborted and left to that call, whose end releases it.
void LetGoOfTheDatabase()
{
    if (DetachedCallsRunning() > 0)
        DB.AbortDatabase();
    else
        DB.DisconnectDatabase();
}

wxBitmap StatusBitmap(const wxString &name)
{
    wxBitmap bitmap;
    FS.LoadBitmap(&bitmap, name);
    return bitmap;
}

} // namespace

// While the window waits on a database call it serves its timers, the remote
// port, and what sizes and draws it (its clock runs, and the status strip
// says what it waits for, under a busy cursor). No user input and no queued
// page message is handed out meanwhile: they wait for the end of the call.
// Of the timers, the window's own runs only the clock and the watch's
// verdict, and the pages' return at once (DbCallWaiting): no page logic runs
// inside another's call, only drawing. A call that outruns its limit gives
// the attachment up as the watch's verdict would.
class TFrameDbCallHost : public TDbCallHost {
public:
    explicit TFrameDbCallHost(TMainFrame &frame) : F(frame) {}
    void Serve() override
    {
        // Shown from the first round on: a call that returns at once shows
        // nothing.
        if (!Shown) {
            Shown = true;
            wxBeginBusyCursor();
            F.ShowWaiting(true);
        }
        ServeWhileWaiting(wxEVT_CATEGORY_TIMER | wxEVT_CATEGORY_SOCKET);
        F.ServeRemoteWhileWaiting();
    }
    unsigned long Losses() override { return F.Watcher.Losses(); }
    void Overdue() override { F.Watcher.CheckSoon(); }
    std::chrono::milliseconds CallLimit() override { return std::chrono::seconds(F.Watcher.Config.CallLimit); }
    void LimitPassed() override { F.GiveUpAttachment(); }
    void WaitEnded() override
    {
        if (Shown) {
            Shown = false;
            wxEndBusyCursor();
            F.ShowWaiting(false);
        }
        // A wait given up at the verdict: the loss is told before whatever
        // the caller does about its call.
        F.NoteLoss();
        if (F.QuitPending)
            F.CallAfter([this] { F.CloseWhenFree(); });
        F.PumpSpectra();
    }

private:
    TMainFrame &F;
    bool Shown = false; // the busy cursor and text of this wait
};

wxBEGIN_EVENT_TABLE(TMainFrame, wxFrame)
    EVT_CLOSE(TMainFrame::OnClose)
    EVT_MENU(ID_TOOL_GAIN_SETUP, TMainFrame::OnGainSetup)
    EVT_MENU(ID_MENU_GAIN_SETUP, TMainFrame::OnGainSetup)
    EVT_MENU(ID_TOOL_MEASURE, TMainFrame::OnMeasure)
    EVT_MENU(ID_MENU_MEASURE, TMainFrame::OnMeasure)
    EVT_MENU(ID_TOOL_RESULTS, TMainFrame::OnResults)
    EVT_MENU(ID_MENU_RESULTS, TMainFrame::OnResults)
    EVT_MENU(ID_TOOL_CALIBRATE, TMainFrame::OnCalibrate)
    EVT_MENU(ID_MENU_CALIBRATE, TMainFrame::OnCalibrate)
    EVT_MENU(ID_TOOL_SETTINGS, TMainFrame::OnSettings)
    EVT_MENU(ID_MENU_SETTINGS, TMainFrame::OnSettings)
    EVT_MENU(ID_TOOL_LOGOUT, TMainFrame::OnLogout)
    EVT_MENU(ID_MENU_LOGOUT, TMainFrame::OnLogout)
    EVT_MENU(ID_TOOL_QUIT, TMainFrame::OnQuit)
    EVT_MENU(ID_MENU_QUIT, TMainFrame::OnQuit)
    EVT_MENU(ID_TOOL_INFO, TMainFrame::OnInfo)
    EVT_TIMER(ID_TIMER, TMainFrame::OnTime)
    EVT_SOCKET(ID_SERVER, TMainFrame::OnServerEvent)
    EVT_SOCKET(ID_SOCKET, TMainFrame::OnSocketEvent)
    EVT_MENU(ID_LOGIN, TMainFrame::OnLogin)
    EVT_MENU(ZOL_EVT_DEVICE_LIST_CHANGED, TMainFrame::OnUsbDeviceListChanged)
    EVT_MENU(ZOL_EVT_DEVICE_CONNECTED, TMainFrame::OnConnected)
    EVT_MENU(ZOL_EVT_DEVICE_CONNECTION_ERROR, TMainFrame::OnConnectionError)
    EVT_MENU(ZOL_EVT_DEVICE_DISCONNECTED, TMainFrame::OnDisconnected)
    EVT_MENU(ZOL_EVT_DEVICE_SPECTRUM, TMainFrame::OnSpectrum)
    EVT_TIMER(ID_SPECTRUM_PUMP, TMainFrame::OnSpectrumPump)
    EVT_TIMER(ID_LISTEN_RETRY, TMainFrame::OnListenRetry)
wxEND_EVENT_TABLE()

TMainFrame::TMainFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"),
      Watcher(DbWatchConfig(getenv(kDbWatchTestEnv)))
{
    Operation = 0;
    FillROIColors(ROIColors);
    SetIcon(wxIcon(zolicon_xpm));
    InitPosSize();
}

bool TMainFrame::Show(bool show)
{
#ifdef __WXGTK__
    // Under a window manager the toolkit puts off the first showing of a
    // window until the manager has told the size of its frame, and creates
    // the window 2 x 1 pixels large meanwhile. The manager's answer may come
    // with that placeholder size, and the toolkit then lays the menu bar and
    // the toolbar out in it once ("gtk_distribute_natural_allocation"). A
    // window created before it is shown is laid out at its own size from the
    // start; the manager's frame is added once it is known.
    if (show && !IsShown() && m_widget) {
        using Realize = void (*)(void *);
        static const auto realize = reinterpret_cast<Realize>(dlsym(RTLD_DEFAULT, "gtk_widget_realize"));
        if (realize)
            realize(m_widget);
    }
#endif
    return wxFrame::Show(show);
}

void TMainFrame::CloseSplash()
{
    std::vector<wxSplashScreen *> splashes;
    for (wxWindow *child : GetChildren())
        if (auto *splash = wxDynamicCast(child, wxSplashScreen))
            if (!splash->IsBeingDeleted())
                splashes.push_back(splash);
    for (wxSplashScreen *splash : splashes) {
        splash->Hide();
        splash->Close(true);
    }
}

TMainFrame::~TMainFrame()
{
    SetQuitSignalCallback(nullptr);
    // The quit has ended this window's waits; a signal's stands to the end.
    if (!QuitSignal())
        ClearQuitRequest();
    SetDbCallHost(nullptr);
    Watcher.Stop();
    delete ListenRetry;
    ListenRetry = nullptr;
    delete Server;
    Server = nullptr;
    for (TClientTable::Key key : Clients.Keys()) {
        wxSocketBase *socket = static_cast<wxSocketBase *>(key);
        socket->Notify(false);
        socket->Destroy();
        Clients.Lost(key);
    }
    if (Timer) {
        Timer->Stop();
        delete Timer;
        Timer = nullptr;
    }
    delete SpectrumPump;
    SpectrumPump = nullptr;
    Device->StopMeasure();
    Device->Disconnect();
    DeviceVK740.Shut();
    DeviceM16.Shut();
    DeviceM30.Shut();
}

void TMainFrame::InitPosSize()
{
    wxRect work = wxGetClientDisplayRect();
    TZolGeometry stored{Options.WindowLeft, Options.WindowTop, Options.WindowWidth, Options.WindowHeight};
    TZolGeometry g = ::InitPosSize(stored, work.width, work.height, Options.MinWidth, Options.MinHeight);
    SetMinSize(wxSize(Options.MinWidth, Options.MinHeight));
    SetSize(g.Width, g.Height);
    Move(g.Left, g.Top);
}

void TMainFrame::Initialize()
{
    InitToolBar();
    InitMenuBar();
    InitAccelerators();
    MainSizer = new wxBoxSizer(wxVERTICAL);
    // Logging only when the folder "debug" exists in the working directory.
    log_register_debug_categories("debug");
    InitMainPanel();
    InitStatusBar();
    InitServer();
    InitTimer();
    DbCallHost = std::make_unique<TFrameDbCallHost>(*this);
    SetDbCallHost(DbCallHost.get());
    SetState();
    SetVisualState();
    WriteTime();
    SetSizer(MainSizer);
    MainSizer->Layout();
    DeviceM16.Init(this);
    DeviceM30.Init(this);
    DeviceVK740.Init(this);
    DeviceVK740.FlowControl = Options.FlowControl;
    ConnectDevice();
    ScheduleLogin();
    // A signal closes the window as the remote QUIT does, also one that came
    // during the start (after the login request, so the login loop is left
    // as a QUIT leaves it). Queued to the window: its events die with it.
    SetQuitSignalCallback([this] {
        CallAfter([this] {
            CloseWithoutQuestion = true;
            CloseWhenFree();
        });
    });
}

void TMainFrame::InitToolBar()
{
    if (!Options.ShowToolBar)
        return;
    long style = wxTB_FLAT | wxTB_HORIZONTAL | wxBORDER_NONE;
    if (Options.ShowToolCaption)
        style |= wxTB_TEXT;
    ToolBar = CreateToolBar(style, wxID_ANY, "toolbar");
    wxSize size(Options.ToolBarIconSizeX, Options.ToolBarIconSizeY);
    ToolBar->SetToolBitmapSize(size);
    struct Tool {
        int id;
        const char *label, *tip, *bitmap;
    };
    static const Tool tools[] = {
        {ID_TOOL_GAIN_SETUP, wxTRANSLATE("Gain setup"), wxTRANSLATE("Gain setup"), "icons/gainsetup.png"},
        {ID_TOOL_MEASURE, wxTRANSLATE("Measure"), wxTRANSLATE("Measure sample"), "icons/measure.png"},
        {ID_TOOL_RESULTS, wxTRANSLATE("Results"), wxTRANSLATE("Measurement results"), "icons/results.png"},
        {ID_TOOL_CALIBRATE, wxTRANSLATE("Calibrate"), wxTRANSLATE("Calibrate"), "icons/calibrate.png"},
        {ID_TOOL_SETTINGS, wxTRANSLATE("Settings"), wxTRANSLATE("Program setings"), "icons/options.png"},
        {ID_TOOL_INFO, wxTRANSLATE("Info"), wxTRANSLATE("Program info"), "icons/info.png"},
        {ID_TOOL_LOGOUT, wxTRANSLATE("Logout"), wxTRANSLATE("User logout"), "icons/logout.png"},
        {ID_TOOL_QUIT, wxTRANSLATE("Quit"), wxTRANSLATE("Quit program"), "icons/quit.png"},
    };
    for (const Tool &t : tools)
        ToolBar->AddTool(t.id, wxGetTranslation(t.label), ToolBitmap(t.bitmap, size), wxGetTranslation(t.tip));
    ToolBar->Realize();
}

void TMainFrame::InitMenuBar()
{
    if (!Options.ShowMenuBar)
        return;
    wxMenu *file = new wxMenu;
    file->Append(ID_MENU_LOGOUT, _("&Logout"));
    file->AppendSeparator();
    file->Append(ID_MENU_SETTINGS, _("&Settings"));
    file->AppendSeparator();
    file->Append(ID_MENU_QUIT, _("&Quit"));
    wxMenu *measure = new wxMenu;
    measure->Append(ID_MENU_GAIN_SETUP, _("&Gain setup"));
    measure->Append(ID_MENU_MEASURE, _("&Measure sample"));
    measure->Append(ID_MENU_CALIBRATE, _("&Calibrate"));
    measure->Append(ID_MENU_RESULTS, _("&Results"));
    wxMenuBar *bar = new wxMenuBar;
    bar->Append(file, _("&File"));
    bar->Append(measure, _("&Measure"));
    SetMenuBar(bar);
}

void TMainFrame::InitAccelerators()
{
    wxAcceleratorEntry entries[1];
    entries[0].Set(wxACCEL_CTRL, 'Q', ID_MENU_QUIT);
    SetAcceleratorTable(wxAcceleratorTable(1, entries));
    // Also when no control has the focus (a page just shown by the toolbar,
    // an empty page, the page area disabled, a box just closed).
    BindWindowKey(this, wxACCEL_CTRL, 'Q', ID_MENU_QUIT);
}

void TMainFrame::InitMainPanel()
{
    Changer = new TChanger(this, wxID_ANY);
    MainSizer->Add(Changer, 1, wxEXPAND | wxALL, 0);
    GainSetupPage = new TGainSetupPanel(Changer);
    // "Simulate" browses the stored samples and hands the chosen spectrum
    // back to the host.
    SetMeasureBrowsePageFactory([](wxWindow *parent) -> TZolPanel * {
        auto *page = new TCalibBrowsePanel(parent);
        page->SetParams(0, 0, 0, _("Select spectrum for measurement simulation"), _("Select"), CALIB_BROWSE_SAMPLES);
        return page;
    });
    MeasurePage = new TMeasurePanel(Changer);
    CalibratePage = new TCalibratePanel(Changer);
    SettingsPage = new TSettingsPanel(Changer);
    ResultsPage = new TResultsPanel(Changer);
    EmptyPage = new TEmptyPanel(Changer);
    Changer->AddPanel(GainSetupPage);
    Changer->AddPanel(MeasurePage);
    Changer->AddPanel(CalibratePage);
    Changer->AddPanel(SettingsPage);
    Changer->AddPanel(ResultsPage);
    Changer->AddPanel(EmptyPage);
}

void TMainFrame::InitStatusBar()
{
    constexpr int kStatusCellLeast = 40;
    StatusPanel = new TGroupPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    MainSizer->Add(StatusPanel, 0, wxEXPAND | wxALL, 0);
    wxBoxSizer *strip = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap blank(16, 16);
    auto cell = [&](int proportion, TGenPicture **picture, wxStaticText **text, const wxBitmap &bitmap,
                    const wxString &initial) {
        wxPanel *panel = new TGroupPanel(StatusPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
        wxBoxSizer *sizer = new wxBoxSizer(wxHORIZONTAL);
        *picture = new TGenPicture(panel, wxID_ANY, blank);
        if (bitmap.IsOk())
            (*picture)->SetBitmap(bitmap);
        // The other cells take their texts' widths; the stretching one (the
        // database's, with its path) takes what the window's width leaves,
        // and only a path too long for it is shortened in its middle rather
        // than pushing the other cells out.
        *text = new wxStaticText(panel, wxID_ANY, initial, wxDefaultPosition, wxDefaultSize,
                                 proportion ? wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE : 0);
        if (proportion)
            (*text)->SetMinSize(wxSize(kStatusCellLeast, -1));
        sizer->Add(*picture, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
        sizer->Add(*text, 1, wxALIGN_CENTER_VERTICAL | wxALL, 1);
        panel->SetSizer(sizer);
        strip->Add(panel, proportion, wxEXPAND, 0);
    };
    cell(0, &DevicePicture, &DeviceText, wxNullBitmap, wxString());
    cell(1, &DatabasePicture, &DatabaseText, wxNullBitmap, wxString());
    cell(0, &GainPicture, &GainText, wxNullBitmap, wxString());
    cell(0, &UserPicture, &UserText, StatusBitmap("icons/user2.png"), _("No user logged in"));
    cell(0, &ClockPicture, &ClockText, StatusBitmap("icons/clock.png"), "   99/99/9999 99:99  ");
    StatusPanel->SetSizer(strip);

    DevConnBitmap = StatusBitmap("icons/devconn.png");
    DevDisconnBitmap = StatusBitmap("icons/devdisconn.png");
    DbConnBitmap = StatusBitmap("icons/dbconn.png");
    DbDisconnBitmap = StatusBitmap("icons/dbdisconn.png");
    GainOkBitmap = StatusBitmap("icons/gainok.png");
    GainTimeoutBitmap = StatusBitmap("icons/gaintout.png");
    ClockBitmap = StatusBitmap("icons/clock.png");
    NoDevBitmap = StatusBitmap("icons/nodev.png");
    UserBitmap = StatusBitmap("icons/user2.png");
}

// Page commands.

void TMainFrame::ShowPage(TZolPanel *page, int level, int needDevice)
{
    if (!TestPrec(level, needDevice))
        return;
    Changer->Set(page);
}

void TMainFrame::OnGainSetup(wxCommandEvent &)
{
    ShowPage(GainSetupPage, 2, 1);
}

void TMainFrame::OnMeasure(wxCommandEvent &)
{
    ShowPage(MeasurePage, 2, 0);
}

void TMainFrame::OnResults(wxCommandEvent &)
{
    ShowPage(ResultsPage, 2, 0);
}

void TMainFrame::OnCalibrate(wxCommandEvent &)
{
    ShowPage(CalibratePage, 1, 0);
}

void TMainFrame::OnSettings(wxCommandEvent &)
{
    ShowPage(SettingsPage, 0, 0);
}

void TMainFrame::OnInfo(wxCommandEvent &)
{
    // A started update hands over to the updater: close without the quit
    // question, which nobody may be there to answer.
    if (ShowInfoDialog(this)) {
        CloseWithoutQuestion = true;
        Close();
    }
}

void TMainFrame::OnQuit(wxCommandEvent &)
{
    Close();
}

// Login and logout.

void TMainFrame::ScheduleLogin()
{
    SetState();
    // A login whose attachment is gone ends here too.
    if ((State & STATE_DATABASE) || DB.LoggedIn()) {
        // The page is asked first: one that refuses to give way (a running
        // operation) keeps the user logged in.
        if (!Changer->Set(EmptyPage))
            return;
        Watcher.Stop();
        LetGoOfTheDatabase();
        DB.Password.clear();
        SetState();
        SetVisualState();
    }
    wxCommandEvent login(wxEVT_MENU, ID_LOGIN);
    wxPostEvent(this, login);
}

void TMainFrame::OnLogin(wxCommandEvent &)
{
    if (LoginDialog || InLogin || DB.IsConnected())
        return;
    if (!Changer->Set(EmptyPage))
        return;
    InLogin = true;
    WaitingNotice.clear();
    LoginDialog = new TLoginDlg(this, Options.UserName, wxString());
    LoginDialog->CentreOnParent(wxBOTH);
    CloseSplash();
    UserText->SetLabel(_("No user logged in     "));
    int code = 0;
    do {
        RemoteLoginFrom = 0;
        LoginDialog->Execute();
        const uint64_t remote = RemoteLoginFrom;
        RemoteLoginFrom = 0;
        if (LoginDialog->Result == TLoginDlg::ResultExit || CloseWithoutQuestion) {
            LoginDialog->Destroy();
            LoginDialog = nullptr;
            InLogin = false;
            CloseWithoutQuestion = true;
            Close();
            return;
        }
        DB.ServerName = Options.ServerName;
        DB.DatabaseName = Options.DatabaseName;
        DB.UserName = LoginDialog->LoginUser;
        DB.Password = LoginDialog->LoginPassword;
        std::string silentServer;
        code = LoginWaited(&silentServer);
        if (code != 0)
            DB.Password.clear();
        // A quit during the attempt: it was given up, and nobody waits for
        // its outcome.
        if (code != 0 && QuitRequested())
            CloseWithoutQuestion = true;
        if (code != 0 && CloseWithoutQuestion)
            break;
        if (!silentServer.empty())
            log_event("Login of \"%s\" failed: the database server %s did not answer",
                      (const char *)LoginDialog->LoginUser.utf8_str(), silentServer.c_str());
        if (code != 0 && remote != 0) {
            // Nobody may be at the screen: a box would hold the dialog, and
            // the next LOGIN with it. The client sees the refusal in STATUS.
            log_event("%s", LoginRefusedLine(LoginDialog->LoginUser, DBGetErrorMessage(code)).c_str());
            if (TCommandStream *stream = Clients.ByNumber(remote))
                stream->LoginRefused(TCommandStream::Clock::now());
        } else
            DB.ProcessError(code);
    } while (code != 0 && !CloseWithoutQuestion);
    if (code != 0) { // a remote QUIT came while the error box was up
        LoginDialog->Destroy();
        LoginDialog = nullptr;
        InLogin = false;
        Close();
        return;
    }
    // Only the name is kept; the password stays with the connection.
    Options.UserName = DB.UserName;
    const bool typed = !LoginDialog->Remote;
    SetState();
    SetVisualState();
    LoginDialog->Destroy();
    LoginDialog = nullptr;
    InLogin = false;
    if (!Changer->Set(ResultsPage))
        return;
    GainSetupValid = GainSetupInfo.CheckGainSetup(true, true);
    SetState();
    SetVisualState();
    UserText->SetLabel(DB.FullName);
    StatusPanel->Layout();
    StoreWaitingSamples(typed);
}

int TMainFrame::LoginWaited(std::string *silentServer)
{
    // No watch runs before a login stands: a silent server is ended by this
    // limit only.
    const auto limit = std::chrono::seconds(Watcher.Config.AttachLimit);
    silentServer->clear();
    TDbBusyInfo busy(_("Connecting to database, please wait..."));
    std::shared_ptr<TLoginTry> login = DB.BeginLogin(Watcher.Config.ConnectTimeout);
    // The calls hold the attempt, which holds copies only: one given up may
    // go on alone until its connect ends.
    TDbCallResult result = RunDbCall([login] { TZolDatabase::RunLogin(*login); }, limit);
    // The upgrade may take longer than the login's limit: it has only the
    // one of every call.
    if (result == TDbCallResult::Done && login->Code == DB_OK && login->NeedsUpgrade)
        result = RunDbCall([login] { DB.UpgradeLogin(*login); });
    if (result == TDbCallResult::Busy)
        return DB_ERR_CONNECT;
    if (result != TDbCallResult::Done) {
        TZolDatabase::GiveUpLogin(*login);
        if (!QuitRequested())
            *silentServer = login->Server;
        return DB_ERR_SERVER;
    }
    if (login->Unanswered)
        *silentServer = login->Server;
    return DB.FinishLogin(*login);
}

void TMainFrame::OnLogout(wxCommandEvent &)
{
    if (ZolMessageBox(_("Do you really want to log out?"), _("Logout"), wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    ScheduleLogin();
}

// Closing.

void TMainFrame::CloseWhenFree()
{
    if (IsBeingDeleted() || (wxTheApp && wxTheApp->IsScheduledForDestruction(this)))
        return;
    // Deleted under a command, a box, the login loop or a database call, the
    // window would be used by them when they return: they end first.
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    if (CommandDepth > 0 || InLogin || ZolOpenBoxes() > 0 || DbCallWaiting() || (loop && loop->IsYielding())) {
        QuitPending = true;
        ZolEndOpenBoxes();
        return;
    }
    QuitPending = false;
    Close();
}

void TMainFrame::OnClose(wxCloseEvent &event)
{
    if (!CloseWithoutQuestion && event.CanVeto() &&
        ZolMessageBox(_("Do you really want to quit?"), _("Quit"), wxYES_NO | wxICON_QUESTION, this) != wxYES) {
        event.Veto();
        return;
    }
    if (InLogin && event.CanVeto()) {
        // The login loop is on the stack in a modal run: end the run and let
        // the loop close the window once it has left the dialog.
        CloseWithoutQuestion = true;
        if (LoginDialog && LoginDialog->IsModal())
            LoginDialog->EndModal(TLoginDlg::ResultExit);
        event.Veto();
        return;
    }
    log_write("MAIN", "Program close.\n");
    if (Timer)
        Timer->Stop();
    if (MeasurePage) {
        const int signal = QuitSignal();
        MeasurePage->AbandonRun(
            signal ? wxString::Format(_("the program was ended by signal %s"), wxString(QuitSignalName(signal)))
                   : wxString(_("the program was closed")));
    }
    Watcher.Stop();
    LetGoOfTheDatabase();
    DB.Password.clear();
    // Samples that still wait go to files of their own for the next start.
    SaveWaitingSamples();
    Options.SaveFieldsDim();
    wxSize size = GetSize();
    Options.WindowWidth = size.x;
    Options.WindowHeight = size.y;
    wxPoint pos = GetPosition();
    Options.WindowLeft = pos.x;
    Options.WindowTop = pos.y;
    Destroy();
}

// State, timer and instrument.

void TMainFrame::SetState()
{
    State = ComputeState(Device->IsConnected(), DB.IsConnected(), GainSetupValid);
}

void TMainFrame::ShowCell(TGenPicture *picture, wxStaticText *text, const TStatusCell &cell)
{
    const wxBitmap *bitmap = &NoDevBitmap;
    switch (cell.Icon) {
    case TStatusIcon::NoDev: bitmap = &NoDevBitmap; break;
    case TStatusIcon::DevConn: bitmap = &DevConnBitmap; break;
    case TStatusIcon::DevDisconn: bitmap = &DevDisconnBitmap; break;
    case TStatusIcon::DbConn: bitmap = &DbConnBitmap; break;
    case TStatusIcon::DbDisconn: bitmap = &DbDisconnBitmap; break;
    case TStatusIcon::GainOk: bitmap = &GainOkBitmap; break;
    case TStatusIcon::GainTimeout: bitmap = &GainTimeoutBitmap; break;
    }
    if (bitmap->IsOk())
        picture->SetBitmap(*bitmap);
    text->SetForegroundColour(cell.Red ? *wxRED : *wxBLACK);
    if (text->GetLabel() != cell.Text) {
        text->SetLabel(cell.Text);
        StatusPanel->Layout(); // the cells' widths follow their texts
    }
}

void TMainFrame::SetVisualState()
{
    bool deviceless = Device == &DeviceNone;
    ShowCell(DevicePicture, DeviceText, DeviceCell(deviceless, State, Device->GetSerial()));
    TStatusCell database = DatabaseCell(State, DB.ServerName, DB.DatabaseName);
    if (!WaitingNotice.empty()) {
        database.Text += "  " + WaitingNotice;
        database.Red = true;
    }
    ShowCell(DatabasePicture, DatabaseText, database);
    ShowCell(GainPicture, GainText, GainCell(deviceless, State));
    bool enabled = PagesEnabled(State);
    if (ToolBar)
        ToolBar->Enable(enabled);
    Changer->EnablePages(enabled);
}

void TMainFrame::WriteTime()
{
    ClockText->SetLabel(wxDateTime::Now().Format(Options.ShortDateTimeFmt));
}

void TMainFrame::ShowWaiting(bool waiting)
{
    if (!waiting) {
        SetVisualState();
        return;
    }
    // In the database's cell, which the wait is about.
    DatabaseText->SetForegroundColour(*wxBLACK);
    DatabaseText->SetLabel(_("Waiting for the database..."));
}

void TMainFrame::InitTimer()
{
    Seconds = 0;
    LastConnectTry = -1024;
    if (!Timer)
        Timer = new wxTimer(this, ID_TIMER);
    Timer->Start(1000, wxTIMER_CONTINUOUS);
}

void TMainFrame::OnTime(wxTimerEvent &)
{
    // A box opened by the operator, ended by a remote QUIT, has returned by
    // now, or one opened since is ended too.
    if (QuitPending) {
        CloseWhenFree();
        if (!QuitPending)
            return;
    }
    if (DbCallWaiting()) {
        // The clock and the watch's verdict only: the rest of the tick may
        // ask the database or a page.
        WriteTime();
        WatchDatabase();
        return;
    }
    TTickState tick;
    tick.Seconds = Seconds;
    tick.LastConnectTry = LastConnectTry;
    tick.TempReadCounter = TempReadCounter;
    TFrameTickHost host(*this);
    MainTick(tick, host);
    Seconds = tick.Seconds;
    LastConnectTry = tick.LastConnectTry;
    TempReadCounter = tick.TempReadCounter;
    WatchDatabase();
    RetryWaitingSamples();
}

void TMainFrame::RetryWaitingSamples()
{
    // A sample that has just begun waiting is tried a whole period later.
    const size_t waiting = WaitingSampleCount();
    if (waiting > LastWaitingCount)
        SinceStoreRetry = 0;
    LastWaitingCount = waiting;
    if (SinceStoreRetry < Watcher.Config.StoreRetryTicks)
        SinceStoreRetry++;
    if (SinceStoreRetry < Watcher.Config.StoreRetryTicks)
        return;
    // Not under a going operation, whose spectra would wait on the store;
    // without the attachment the re-attach stores them.
    if (::Operation != 0 || !DB.LoggedIn() || !DB.IsConnected() || Watcher.Lost())
        return;
    if (waiting == 0 && ListPendingFiles().empty()) {
        SinceStoreRetry = 0;
        return;
    }
    StoreWaitingSamples(false);
}

bool TMainFrame::StartWatching()
{
    if (Watcher.Running())
        return true;
    try {
        Watcher.Start(DB.Connection, DB.MakeAttacher());
        return true;
    } catch (const IBPP::Exception &e) {
        log_error("Watching the database: %s\n", e.what());
        return false;
    }
}

void TMainFrame::GiveUpAttachment()
{
    // A login's own call is ended by the login.
    if (!DB.LoggedIn())
        return;
    log_event("A database call did not end within %d s and was given up", Watcher.Config.CallLimit);
    // As at a verdict: the wait ends as a loss, told by NoteLoss, and the
    // window attaches again once the watch's own attachment is up.
    StartWatching();
    Watcher.JudgeLostNow();
    if (DB.Connection)
        DB.Connection->Abort();
}

void TMainFrame::WatchDatabase()
{
    if (!DB.LoggedIn()) {
        Watcher.Stop();
        WatchedLost = false;
        return;
    }
    if (!StartWatching())
        return;
    NoteLoss();
    if (DbCallWaiting())
        return;
    if (Watcher.Lost() && Watcher.ServerAnswers())
        AttachAgain();
}

void TMainFrame::NoteLoss()
{
    if (!Watcher.Running() || !Watcher.Lost() || WatchedLost)
        return;
    // The watch has aborted the attachment already.
    WatchedLost = true;
    log_event("Database connection lost");
    SetState();
    SetVisualState();
}

void TMainFrame::AttachAgain()
{
    TZolDatabase::TAttacher attach;
    try {
        attach = DB.MakeAttacher();
    } catch (const IBPP::Exception &) {
        return;
    }
    // Written by the call only; an abandoned call's late attachment goes
    // with the slot.
    auto slot = std::make_shared<IBPP::Database>();
    auto id = std::make_shared<int64_t>(0);
    const int timeout = Watcher.Config.ConnectTimeout;
    TDbCallResult result = RunDbCall([attach, slot, id, timeout] {
        try {
            IBPP::Database db = attach(timeout);
            *id = ReadAttachmentId(db);
            *slot = db;
        } catch (const IBPP::Exception &) {
            // Tried again when the watch next finds the server answering.
        }
    });
    if (result != TDbCallResult::Done || !*slot)
        return;
    DB.AdoptAttachment(*slot, *id);
    Watcher.Attached(DB.Connection);
    WatchedLost = false;
    log_event("Database connection restored");
    SetState();
    SetVisualState();
    StoreWaitingSamples(false);
}

void TMainFrame::StoreWaitingSamples(bool boxAllowed)
{
    SinceStoreRetry = 0;
    // Nothing waits: no call, which would hold the remote commands meanwhile.
    if (!DB.IsConnected() || (WaitingSampleCount() == 0 && ListPendingFiles().empty()))
        return;
    // A store that outruns its limit gives the attachment up through the watch.
    StartWatching();
    // An attachment given up before may hold the keys of a waiting sample
    // in an open transaction: ended where this login may, so that the
    // sample need not wait until the server drops it. The stores do not
    // depend on it: the keys tell whether a sample is in the database.
    DB.EndStaleAttachments();
    if (!DB.IsConnected())
        return;
    IBPP::Database db = DB.Connection;
    const wxString server = DB.ServerName, database = DB.DatabaseName;
    // One call for the samples in memory, then one per file, each with the
    // limit of its own: many files never add up to one long wait. A call
    // given up ends the round; the re-attach begins the next.
    TWaitingStoreReport report;
    auto held = std::make_shared<TWaitingStoreReport>();
    if (RunDbCall([db, server, database, held] { StoreHeldSamples(db, server, database, held.get()); }) !=
        TDbCallResult::Done)
        return;
    AddWaitingReport(&report, *held);
    for (const std::string &path : ListPendingFiles()) {
        auto one = std::make_shared<TWaitingStoreReport>();
        if (RunDbCall([db, path, server, database, one] { StoreWaitingFile(db, path, server, database, one.get()); }) !=
            TDbCallResult::Done)
            break;
        AddWaitingReport(&report, *one);
    }
    ShowWaitingReport(report, boxAllowed);
}

void TMainFrame::ShowWaitingReport(const TWaitingStoreReport &report, bool boxAllowed)
{
    wxString notice = RefusedFilesNotice(report);
    if (notice.empty())
        return;
    // Each file has its own events-log line already (the store wrote it).
    WaitingNotice = notice;
    SetVisualState();
    if (boxAllowed)
        ZolMessageBox(notice, _("Error"), wxOK | wxICON_ERROR, this);
}

void TMainFrame::ConnectDevice()
{
    TDeviceChoice choice = ChooseDevice(Options.DeviceType, Options.M16Serial, Options.DevicePort, Options.M30Serial);
    switch (choice.Slot) {
    case TDeviceSlot::None: Device = &DeviceNone; break;
    case TDeviceSlot::M16: Device = &DeviceM16; break;
    case TDeviceSlot::VK740: Device = &DeviceVK740; break;
    case TDeviceSlot::M30: Device = &DeviceM30; break;
    case TDeviceSlot::Keep: break;
    }
    if (choice.Slot == TDeviceSlot::M16 || choice.Slot == TDeviceSlot::VK740 || choice.Slot == TDeviceSlot::M30)
        Device->Setup(choice.SetupId);
    const char *testConn = getenv(kTestDeviceConnEnv);
    if (UseTestDeviceConnection(choice.Slot, testConn)) {
        static_cast<TMxxDevice *>(Device)->SetConnectionOverride(wxString::FromUTF8(testConn));
        log_write("MAIN", "Test connection override: %s\n", testConn);
    }
    if (!choice.LogLine.empty())
        log_write("MAIN", "%s", (const char *)choice.LogLine.mb_str(wxConvLibc));
    if (Device->IsConnected())
        return;
    log_write("MAIN", "Connecting device...\n");
    Device->Connect(false);
}

void TMainFrame::DisconnectNotify()
{
    wxWindow *shown = Changer->Current;
    if (shown != GainSetupPage && shown != MeasurePage && shown != CalibratePage)
        return;
    // Nobody waits at the screen of a remotely started run: the run ends
    // (with its events-log line) without a box.
    const bool remote = shown == MeasurePage && MeasurePage->HoldsRemoteRun();
    // The operation ends before the box: the instrument may be back before
    // OK, and the page's leave check must then find nothing left to ask.
    if (shown == MeasurePage)
        MeasurePage->InstrumentLost();
    else if (shown == CalibratePage)
        CalibratePage->InstrumentLost();
    else
        GainSetupPage->InstrumentLost();
    if (!remote)
        ZolMessageBox(_("Measuring device has been disconnected. Operation will be terminated!"), _("Error"),
                      wxOK | wxICON_ERROR);
    Changer->Set(ResultsPage);
}

void TMainFrame::OnUsbDeviceListChanged(wxCommandEvent &)
{
    if (SettingsPage)
        SettingsPage->DisplayDeviceList();
    ConnectDevice();
}

void TMainFrame::OnConnected(wxCommandEvent &)
{
    log_write("MAIN", "Device connected.\n");
    Device->ReadParams();
    NoteDeviceConnected();
    SetState();
    SetVisualState();
}

void TMainFrame::OnConnectionError(wxCommandEvent &)
{
    log_write("MAIN", "Device connection error!\n");
    SetState();
    SetVisualState();
}

void TMainFrame::OnDisconnected(wxCommandEvent &)
{
    log_write("MAIN", "Device disconnected.\n");
    // The spectra that came before the loss are handled before it.
    DeliverWaitingSpectra();
    NoteDeviceLost();
    DisconnectNotify();
    SetState();
    SetVisualState();
}

void TMainFrame::NoteDeviceLost()
{
    DeviceLost = DeviceLost || DeviceWasUp;
    DeviceWasUp = false;
    if (SettingsPage)
        SettingsPage->DisplayDevicesStatus();
}

void TMainFrame::NoteDeviceConnected()
{
    if (DeviceLost)
        log_event("Instrument connected again: %s", (const char *)Device->GetSerial().utf8_str());
    DeviceLost = false;
    DeviceWasUp = true;
    if (SettingsPage)
        SettingsPage->DisplayDevicesStatus();
}

void TMainFrame::OnSpectrum(wxCommandEvent &event)
{
    MsgSpectrumEvent *spectrum = dynamic_cast<MsgSpectrumEvent *>(&event);
    if (!spectrum)
        return;
    SpectraWaiting.Put(SpectrumItemOf(*spectrum));
    PumpSpectra();
}

void TMainFrame::PumpSpectra()
{
    if (SpectraWaiting.Empty())
        return;
    if (!SpectrumPump)
        SpectrumPump = new wxTimer(this, ID_SPECTRUM_PUMP);
    if (!SpectrumPump->IsRunning())
        SpectrumPump->StartOnce(1);
}

void TMainFrame::OnSpectrumPump(wxTimerEvent &)
{
    // The page gets its spectra after the database call the window waits on.
    if (DbCallWaiting())
        return;
    DeliverSpectrum();
    PumpSpectra();
}

void TMainFrame::DeliverWaitingSpectra()
{
    while (DeliverSpectrum()) {}
}

bool TMainFrame::DeliverSpectrum()
{
    TSpectrumItem item;
    if (!SpectraWaiting.Take(&item))
        return false;
    // A spectrum of a run that has since been restarted belongs to nobody.
    if (item.Source && item.Source->SpectrumRun() != item.Run)
        return true;
    switch (SpectrumTarget(Operation)) {
    case TSpectrumTarget::GainSetup: GainSetupPage->OnSpectrum(&item.Last, &item.Sum); break;
    case TSpectrumTarget::Calibrate: CalibratePage->OnSpectrum(&item.Last, &item.Sum, item.Events); break;
    case TSpectrumTarget::Measure: MeasurePage->OnSpectrum(&item.Last, &item.Sum, item.Events); break;
    case TSpectrumTarget::Drop: break;
    }
    return true;
}

// Remote control.

void TMainFrame::InitServer()
{
    wxString configured;
    if (auto config = OpenConfig())
        config->Read(kListenAddressKey, &configured);
    wxString error;
    // Told in the events log, not in a box that would hold an unattended
    // start; an address that is not valid stays so, and is not tried again.
    if (!ResolveListenSetting(configured, getenv(kListenPortEnv), &ListenAt, &error)) {
        log_event("%s", (const char *)error.utf8_str());
        log_event("%s", "Could not listen at the specified port !");
        return;
    }
    if (Listen())
        return;
    // The port may still be held by the connections of a run that has just
    // ended, or by another program for a while.
    log_event("%s", ListenFailedLine(ListenAt).c_str());
    ListenRetry = new wxTimer(this, ID_LISTEN_RETRY);
    ListenRetry->Start(int(std::chrono::milliseconds(kListenRetryPeriod).count()), wxTIMER_CONTINUOUS);
}

bool TMainFrame::Listen()
{
    wxIPV4address address;
    address.Hostname(ListenAt.Address);
    address.Service(ListenAt.Port);
    // Address reuse: connections of an earlier run in TIME_WAIT must not
    // keep the port (a second listener is still refused).
    Server = new wxSocketServer(address, wxSOCKET_REUSEADDR);
    if (!Server->IsOk()) {
        delete Server;
        Server = nullptr;
        return false;
    }
    // A burst of connects would otherwise wait on the toolkit's backlog of 5.
    WidenListenBacklog(Server->GetSocket());
    Server->SetEventHandler(*this, ID_SERVER);
    Server->SetNotify(wxSOCKET_CONNECTION_FLAG);
    Server->Notify(true);
    wxIPV4address bound;
    if (Server->GetLocal(bound))
        ServerPort = bound.Service();
    if (ListenAt.Port == 0)
        TraceLine(ListenPortLine(ServerPort));
    return true;
}

void TMainFrame::OnListenRetry(wxTimerEvent &)
{
    if (Server || !Listen())
        return;
    ListenRetry->Stop();
    log_event("%s", ListeningAgainLine(ListenAt).c_str());
}

void TMainFrame::OnServerEvent(wxSocketEvent &)
{
    if (!Server)
        return;
    wxSocketBase *socket = Server->Accept(false);
    if (!socket)
        return;
    Clients.Accept(socket);
    // Reads happen on input events and take what has come; they never wait.
    socket->SetFlags(wxSOCKET_NOWAIT_READ);
    socket->SetEventHandler(*this, ID_SOCKET);
    socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    socket->Notify(true);
}

void TMainFrame::OnSocketEvent(wxSocketEvent &event)
{
    wxSocketBase *socket = event.GetSocket();
    if (event.GetSocketEvent() == wxSOCKET_LOST) {
        Clients.Lost(socket);
        socket->Destroy();
        return;
    }
    if (event.GetSocketEvent() == wxSOCKET_INPUT)
        ServeClient(socket);
}

void TMainFrame::ServeClient(wxSocketBase *socket)
{
    const uint64_t number = Clients.NumberOf(socket);
    TCommandStream *stream = Clients.Live(socket, number);
    if (!stream)
        return;
    socket->SetNotify(wxSOCKET_LOST_FLAG);
    char buffer[kMaxCommandBytes + 1] = {0};
    socket->Read(buffer, kMaxCommandBytes);
    size_t count = socket->LastCount();
    if (count == 0) { // nothing there after all, or the peer closed
        socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
        return;
    }
    std::string rxTrace;
    TReadKind kind = stream->Take(buffer, count, TCommandStream::Clock::now(), &rxTrace);
    TraceLine(rxTrace);
    if (kind != TReadKind::Dropped) {
        wxString reply;
        switch (kind) {
        case TReadKind::Command:
            ++CommandDepth;
            reply = ProcessCmd(CommandFromBytes(buffer, count), number);
            // A QUIT that came meanwhile closes once the outermost command
            // is done.
            if (--CommandDepth == 0 && QuitPending)
                CallAfter([this] { CloseWhenFree(); });
            break;
        case TReadKind::PasswordRest: reply = PasswordRestReply(); break;
        default: reply = TooLongReply(); break;
        }
        // The command may have run a modal loop in which this connection
        // went: its socket is then freed, and its address may already be
        // another connection's.
        stream = Clients.Live(socket, number);
        if (!stream)
            return;
        stream->Replied(reply, TCommandStream::Clock::now());
        TraceLine(TxTraceLine(reply));
        if (!reply.empty()) {
            std::string bytes;
            for (wxUniChar c : reply)
                bytes += char(c.GetValue() & 0xff);
            socket->Write(bytes.data(), bytes.size());
        }
    }
    socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
}

void TMainFrame::ServeRemoteWhileWaiting()
{
    // The toolkit delivers socket events as queued events, which a filtered
    // yield does not hand out: the port is looked at directly.
    auto readable = [](wxSocketBase *s) {
        pollfd p{int(s->GetSocket()), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
    };
    if (Server && readable(Server)) {
        wxSocketEvent accept(ID_SERVER);
        OnServerEvent(accept);
    }
    std::vector<wxSocketBase *> ready;
    for (TClientTable::Key key : Clients.Keys())
        if (readable(static_cast<wxSocketBase *>(key)))
            ready.push_back(static_cast<wxSocketBase *>(key));
    for (wxSocketBase *socket : ready)
        ServeClient(socket);
}

wxString TMainFrame::ProcessCmd(const wxString &command, uint64_t client)
{
    TFrameCmdTarget target(*this, client);
    return ::ProcessCmd(command, target);
}
