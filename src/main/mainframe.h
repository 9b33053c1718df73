// The main window of the normal mode: toolbar, menu, the page area behind a
// TChanger, the status strip, the login loop, the rights-checked page
// commands, the 1000 ms timer with the instrument connection and events, and
// the remote-control server.
#pragma once

#include "database/db_call.h"
#include "main/db_watch.h"
#include "main/main_state.h"
#include "main/tcp_commands.h"
#include "devices/spectrum_queue.h"

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include <memory>
#include <string>

class TCalibratePanel;
class TChanger;
class TEmptyPanel;
class TGainSetupPanel;
class TGenPicture;
class TLoginDlg;
class TMeasurePanel;
class TResultsPanel;
class TSettingsPanel;
class TZolPanel;
class wxBoxSizer;
class wxPanel;
class wxStaticText;
class wxToolBar;
struct TWaitingStoreReport;

class TMainFrame : public wxFrame {
public:
    TMainFrame(const wxString &title, const wxPoint &pos, const wxSize &size);
    ~TMainFrame() override;

    // Builds the rest of the window; called once after the splash is shown.
    void Initialize();
    bool Show(bool show = true) override;
    // Ends the splash picture before its time: it stays on top of every
    // window and would cover the dialog the operator must use.
    void CloseSplash();
    // Places the window at the stored geometry, or over the whole work area.
    void InitPosSize();
    void InitToolBar();
    void InitMenuBar();
    void InitAccelerators();
    void InitMainPanel();
    void InitStatusBar();
    void InitServer();
    void InitTimer();
    // Ends the current login and queues the login request.
    void ScheduleLogin();
    // The remote QUIT's close: at once when nothing is on the stack under it;
    // otherwise the boxes up are ended and the window closes once the
    // commands, boxes, login loop and database call have returned.
    void CloseWhenFree();

    void SetState();
    void SetVisualState();
    void WriteTime();
    // The status strip while a database call is waited for, and after it.
    void ShowWaiting(bool waiting);
    void ConnectDevice();
    void DisconnectNotify();

    TLoginDlg *LoginDialog = nullptr;
    wxToolBar *ToolBar = nullptr;
    wxPanel *StatusPanel = nullptr;
    wxBoxSizer *MainSizer = nullptr;
    wxStaticText *DeviceText = nullptr;
    wxStaticText *DatabaseText = nullptr;
    wxStaticText *GainText = nullptr;
    wxStaticText *ClockText = nullptr;
    wxStaticText *UserText = nullptr;
    TGenPicture *DevicePicture = nullptr;
    TGenPicture *DatabasePicture = nullptr;
    TGenPicture *GainPicture = nullptr;
    TGenPicture *ClockPicture = nullptr;
    TGenPicture *UserPicture = nullptr;
    wxBitmap DevConnBitmap, DevDisconnBitmap, DbConnBitmap, DbDisconnBitmap, GainOkBitmap, GainTimeoutBitmap,
        ClockBitmap, NoDevBitmap, UserBitmap;
    wxTimer *Timer = nullptr;
    int Seconds = 0;
    int LastConnectTry = 0;
    bool GainSetupValid = false;
    int State = 0;
    int TempReadCounter = 0;
    bool CloseWithoutQuestion = false;
    bool QuitPending = false; // a remote QUIT waits until the window is free to close
    // The remote connection whose LOGIN the login dialog's current run took
    // (0: none): a refusal then goes to the events log, not to a box.
    uint64_t RemoteLoginFrom = 0;
    TChanger *Changer = nullptr;
    TSettingsPanel *SettingsPage = nullptr;
    TResultsPanel *ResultsPage = nullptr;
    TCalibratePanel *CalibratePage = nullptr;
    TGainSetupPanel *GainSetupPage = nullptr;
    TMeasurePanel *MeasurePage = nullptr;
    TEmptyPanel *EmptyPage = nullptr;
    wxSocketServer *Server = nullptr;
    // The port the server listens on (0 without a server).
    int ServerPort = 0;

    void OnClose(wxCloseEvent &event);
    void OnGainSetup(wxCommandEvent &event);
    void OnMeasure(wxCommandEvent &event);
    void OnResults(wxCommandEvent &event);
    void OnCalibrate(wxCommandEvent &event);
    void OnSettings(wxCommandEvent &event);
    void OnLogout(wxCommandEvent &event);
    void OnQuit(wxCommandEvent &event);
    void OnInfo(wxCommandEvent &event);
    void OnTime(wxTimerEvent &event);
    void OnServerEvent(wxSocketEvent &event);
    void OnSocketEvent(wxSocketEvent &event);
    void OnLogin(wxCommandEvent &event);
    void OnUsbDeviceListChanged(wxCommandEvent &event);
    void OnConnected(wxCommandEvent &event);
    void OnConnectionError(wxCommandEvent &event);
    void OnDisconnected(wxCommandEvent &event);
    void OnSpectrum(wxCommandEvent &event);
    void OnSpectrumPump(wxTimerEvent &event);
    void OnListenRetry(wxTimerEvent &event);

    // Interprets one remote command of connection `client` (0: none) against
    // this window.
    wxString ProcessCmd(const wxString &command, uint64_t client = 0);
    // The remote connections that are open now.
    size_t RemoteClients() const { return Clients.Size(); }
    // Reads what a connection sent and answers it.
    void ServeClient(wxSocketBase *socket);
    // New connections and commands while a database call is waited for.
    void ServeRemoteWhileWaiting();

private:
    // The page command: rights check, then the switch.
    void ShowPage(TZolPanel *page, int level, int needDevice);
    void ShowCell(TGenPicture *picture, wxStaticText *text, const TStatusCell &cell);
    // The tick's look at the watch over the database attachment: shows and
    // logs a loss, attaches again once the server answers, and then stores
    // the samples that waited.
    void WatchDatabase();
    // Starts the watch over the standing login unless it runs; false when
    // it cannot.
    bool StartWatching();
    void AttachAgain();
    // A call outran its limit while the server answered the watch: the
    // attachment is given up as at a verdict (aborted, a loss), so that the
    // window attaches again at once and stores what waits.
    void GiveUpAttachment();
    // The waiting samples' try of the tick, every StoreRetryTicks while no
    // operation runs.
    void RetryWaitingSamples();
    int SinceStoreRetry = 0;
    size_t LastWaitingCount = 0;
    // Shows and logs the watch's verdict of a loss, once.
    void NoteLoss();
    // Stores what waits for this server and database: samples of this run
    // and files left by an earlier one; shows what could not be read.
    void StoreWaitingSamples(bool boxAllowed);
    // Files refused by a store: the status strip, and a box when allowed
    // (a login typed at the window; never for a remote one).
    void ShowWaitingReport(const TWaitingStoreReport &report, bool boxAllowed);
    // What the last login's store could not read, shown in the status strip.
    wxString WaitingNotice;
    TDbWatcher Watcher;
    bool WatchedLost = false; // the loss the status strip and the events log know of
    friend class TFrameDbCallHost;
    std::unique_ptr<TDbCallHost> DbCallHost;
    bool InLogin = false; // the login loop runs (guards a second OnLogin)
    // One login attempt with DB's parameters, its waits as calls the window
    // waits for: the attach, the schema check and the account within a limit
    // of their own, then the administrator's upgrade of an older schema
    // without it. A database error code; *silentServer: the server as it
    // was reached when it did not answer in time, else empty.
    int LoginWaited(std::string *silentServer);
    // Spectra wait here for the page, coalesced, and are handed over one per
    // pump tick, so the window repaints between two (a fast instrument or a
    // slow page never freezes the clock, progress and read-outs).
    TSpectrumQueue SpectraWaiting;
    wxTimer *SpectrumPump = nullptr;
    // Hands one waiting spectrum to the page that owns the operation; false when none waited.
    bool DeliverSpectrum();
    // Starts the pump while spectra wait.
    void PumpSpectra();
    // Hands over every waiting spectrum at once (before a connection event).
    void DeliverWaitingSpectra();
    // The instrument connection was up, and was lost since (for the events log).
    bool DeviceWasUp = false;
    bool DeviceLost = false;
    void NoteDeviceConnected();
    void NoteDeviceLost();
    // Accepted connections with what their reads so far left behind; told to
    // stop notifying when the window goes, so that no event reaches a
    // deleted window.
    TClientTable Clients;
    // Where the server listens, and the timer that tries again while it
    // cannot.
    TListenSetting ListenAt;
    wxTimer *ListenRetry = nullptr;
    bool Listen();
    // Remote commands running now (a command's box may serve another's).
    int CommandDepth = 0;

    wxDECLARE_EVENT_TABLE();
};
