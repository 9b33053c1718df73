#include "main/mainframe.h"

#include "app/empty.h"
#include "app/globals.h"
#include "app/rights_check.h"
#include "calibration/calib_rules.h"
#include "calibration/calibbrws.h"
#include "calibration/calibratepanel.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
#include "log/log.h"
#include "main/infopan.h"
#include "main/logindlg.h"
#include "main/startup.h"
#include "measure/gainsetup.h"
#include "measure/gainsetupinfo.h"
#include "measure/measurepanel.h"
#include "measure/pending_sample.h"
#include "results/resultspanel.h"
#include "settings/settingspanel.h"
#include "ui/dialogs.h"
#include "ui/genpic.h"

#include <wx/accel.h>
#include <wx/datetime.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cstdio>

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
    explicit TFrameCmdTarget(TMainFrame &frame) : F(frame) {}
    // Asks the server: a command must not start on an attachment that is gone.
    bool IsDatabaseConnected() override { return DB.IsConnected() && DB.CheckAttachment(); }
    bool IsDeviceConnected() override { return Device->IsConnected(); }
    bool IsMeasuring() override { return F.MeasurePage && F.MeasurePage->IsMeasuring(); }
    bool IsLoginPending() override { return F.LoginDialog != nullptr; }
    bool TestPrec(int level, int needDevice) override { return ::TestPrec(level, needDevice); }
    void ShowMeasurePage() override { F.Changer->Set(F.MeasurePage); }
    void ShowResultsPage() override { F.Changer->Set(F.ResultsPage); }
    int ForceMeas(int methodIndex, const wxArrayString &entries, wxString *methodName, wxString *refusal) override
    {
        return F.MeasurePage->ForceMeas(methodIndex, entries, methodName, refusal);
    }
    void ExternalLogin(const wxString &user, const wxString &password) override
    {
        F.LoginDialog->ExternalLogin(user, password);
    }
    void CloseWithoutQuestion() override
    {
        F.CloseWithoutQuestion = true;
        F.Close();
    }

private:
    TMainFrame &F;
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

wxBitmap StatusBitmap(const wxString &name)
{
    wxBitmap bitmap;
    FS.LoadBitmap(&bitmap, name);
    return bitmap;
}

} // namespace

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
wxEND_EVENT_TABLE()

TMainFrame::TMainFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"),
      DbWatch(DbWatchConfig(getenv(kDbWatchTestEnv)))
{
    Operation = 0;
    FillROIColors(ROIColors);
    SetIcon(wxIcon(zolicon_xpm));
    InitPosSize();
}

TMainFrame::~TMainFrame()
{
    delete Server;
    Server = nullptr;
    for (auto &client : Clients) {
        client.first->Notify(false);
        client.first->Destroy();
    }
    Clients.clear();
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
    StatusPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    MainSizer->Add(StatusPanel, 0, wxEXPAND | wxALL, 0);
    wxBoxSizer *strip = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap blank(16, 16);
    auto cell = [&](int proportion, TGenPicture **picture, wxStaticText **text, const wxBitmap &bitmap,
                    const wxString &initial) {
        wxPanel *panel = new wxPanel(StatusPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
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
        DB.DisconnectDatabase();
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
    LoginDialog = new TLoginDlg(this, Options.UserName, wxString());
    LoginDialog->CentreOnParent(wxBOTH);
    UserText->SetLabel(_("No user logged in     "));
    int code = 0;
    do {
        LoginDialog->Execute();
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
        code = DB.ConnectDatabase();
        if (code != 0)
            DB.Password.clear();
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
    StoreWaitingSamples();
}

void TMainFrame::OnLogout(wxCommandEvent &)
{
    if (ZolMessageBox(_("Do you really want to log out?"), _("Logout"), wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    ScheduleLogin();
}

// Closing.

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
    DB.DisconnectDatabase();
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
    ShowCell(DatabasePicture, DatabaseText, DatabaseCell(State, DB.ServerName, DB.DatabaseName));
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
}

void TMainFrame::WatchDatabase()
{
    auto observe = [this] {
        switch (DbWatch.Observe(DB.LoggedIn(), DB.IsConnected())) {
        case TDbWatchEvent::Lost:
            log_event("Database connection lost");
            break;
        case TDbWatchEvent::Restored:
            log_event("Database connection restored");
            StoreWaitingSamples();
            break;
        case TDbWatchEvent::None: return;
        }
        SetState();
        SetVisualState();
    };
    observe();
    switch (DbWatch.Tick(Operation == 0)) {
    case TDbWatchStep::Ping: DB.CheckAttachment(); break;
    case TDbWatchStep::Reattach: DB.Reattach(DbWatch.Config.ConnectTimeout); break;
    case TDbWatchStep::None: return;
    }
    observe();
}

void TMainFrame::StoreWaitingSamples()
{
    if (!DB.IsConnected())
        return;
    ::StoreWaitingSamples(DB.Connection, DB.ServerName, DB.DatabaseName);
    StorePendingFiles(DB.Connection, DB.ServerName, DB.DatabaseName);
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
    if (!SpectrumPump)
        SpectrumPump = new wxTimer(this, ID_SPECTRUM_PUMP);
    if (!SpectrumPump->IsRunning())
        SpectrumPump->StartOnce(1);
}

void TMainFrame::OnSpectrumPump(wxTimerEvent &)
{
    DeliverSpectrum();
    if (!SpectraWaiting.Empty() && SpectrumPump && !SpectrumPump->IsRunning())
        SpectrumPump->StartOnce(1);
}

void TMainFrame::DeliverWaitingSpectra()
{
    while (DeliverSpectrum()) {
    }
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
    TListenSetting setting;
    wxString error;
    if (!ResolveListenSetting(configured, getenv(kListenPortEnv), &setting, &error)) {
        wxLogMessage("%s", error);
        wxLogMessage("%s", _("Could not listen at the specified port !"));
        return;
    }
    wxIPV4address address;
    address.Hostname(setting.Address);
    address.Service(setting.Port);
    Server = new wxSocketServer(address, wxSOCKET_NONE);
    if (!Server->IsOk()) {
        delete Server;
        Server = nullptr;
        wxLogMessage("%s", _("Could not listen at the specified port !"));
        return;
    }
    // A burst of connects would otherwise wait on the toolkit's backlog of 5.
    WidenListenBacklog(Server->GetSocket());
    Server->SetEventHandler(*this, ID_SERVER);
    Server->SetNotify(wxSOCKET_CONNECTION_FLAG);
    Server->Notify(true);
    wxIPV4address bound;
    if (Server->GetLocal(bound))
        ServerPort = bound.Service();
    if (setting.Port == 0)
        TraceLine(ListenPortLine(ServerPort));
}

void TMainFrame::OnServerEvent(wxSocketEvent &)
{
    if (!Server)
        return;
    wxSocketBase *socket = Server->Accept(false);
    if (!socket)
        return;
    Clients.emplace(socket, TCommandStream());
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
        Clients.erase(socket);
        socket->Destroy();
        return;
    }
    if (event.GetSocketEvent() != wxSOCKET_INPUT)
        return;
    auto client = Clients.find(socket);
    if (client == Clients.end())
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
    TReadKind kind = client->second.Take(buffer, count, TCommandStream::Clock::now(), &rxTrace);
    TraceLine(rxTrace);
    if (kind != TReadKind::Dropped) {
        // The command may run modal loops in which this connection goes, so
        // nothing of its entry is used from here on.
        wxString reply = kind == TReadKind::Command ? ProcessCmd(CommandFromBytes(buffer, count)) : TooLongReply();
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

wxString TMainFrame::ProcessCmd(const wxString &command)
{
    TFrameCmdTarget target(*this);
    return ::ProcessCmd(command, target);
}
