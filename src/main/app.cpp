#include "main/app.h"

#include "app/app_services.h"
#include "app/futils.h"
#include "app/globals.h"
#include "app/lng.h"
#include "database/db_call.h"
#include "devices/zol_device.h"
#include "log/log.h"
#include "main/admindlg.h"
#include "main/db_watch.h"
#include "main/mainframe.h"
#include "main/quit_signals.h"
#include "main/startup.h"
#include "main/update_core.h"
#include "measure/meas_store.h"
#include "ui/dialogs.h"

#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/filefn.h>
#include <wx/splash.h>
#include <wx/timer.h>
#include <wx/utils.h>

namespace {

TZolAppUiServices gUiServices;
TZolGuiDbServices gDbServices;
bool gStartEnded = false;

// A signal that came before the first window ends the start there.
bool StartEnded()
{
    if (QuitSignal() != 0)
        gStartEnded = true;
    return gStartEnded;
}

// A signal ends the administration as its Close button does, once no box,
// database wait or yield is on the stack: the handler under them goes on
// first, as after its boxes' negative answers. Queued again from within a
// modal loop, the look would keep the toolkit's pass over the pending events
// going, and the box's loop would never see its end: a timer looks again
// instead. It goes on until the program ends, so that a box that comes
// later (the next of the handler's, the kit's error box the log shows at
// idle time) is ended too.
class TAdministrationQuit : public wxTimer {
public:
    void Notify() override;
    bool closed = false;
};
TAdministrationQuit *gAdministrationQuit = nullptr;
bool gExiting = false;

void CloseAdministration()
{
    if (gExiting)
        return;
    if (!gAdministrationQuit) {
        gAdministrationQuit = new TAdministrationQuit;
        gAdministrationQuit->Start(100);
    }
    gAdministrationQuit->Notify();
}

void TAdministrationQuit::Notify()
{
    if (ZolOpenBoxes() > 0) {
        ZolEndOpenBoxes();
        return;
    }
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    if (closed || DbCallWaiting() || !loop || loop != wxTheApp->GetMainLoop() || loop->IsYielding())
        return;
    closed = true;
    if (wxWindow *top = wxTheApp->GetTopWindow())
        top->Close(true);
}

} // namespace

bool StartEndedBySignal()
{
    return gStartEnded;
}

wxString SplashLabel()
{
    return _("version:") + zolupdate::kProgramVersion;
}

void DrawSplashLabel(wxBitmap &picture, const wxString &label)
{
    wxMemoryDC dc(picture);
    dc.SetFont(wxFont(12, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, "Arial"));
    dc.SetTextForeground(*wxBLACK);
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(label, &w, &h);
    dc.DrawText(label, picture.GetWidth() - w - 10, 10);
    dc.SelectObject(wxNullBitmap);
}

bool TZolApp::OnInit()
{
    // No wxApp::OnInit: its command-line parser would refuse "dbsetup".
    // Until a window takes the signals over, one closes the boxes of the
    // start, and no window is made.
    SetQuitSignalCallback([] { wxTheApp->CallAfter([] { ZolEndOpenBoxes(); }); });
    if (Start())
        return true;
    // No OnExit follows a failed start: nothing may be queued to the
    // application once it is being taken down.
    SetQuitSignalCallback(nullptr);
    return false;
}

bool TZolApp::Start()
{
    CreateZolMutex(ZolMutexPath());
    Device = &DeviceNone;
    // A transaction that writes waits that long for another's lock, then
    // fails as a conflict of the moment instead of holding its caller.
    const TDbWatchConfig waits = DbWatchConfig(getenv(kDbWatchTestEnv));
    IBPP::SetDefaultLockTimeout(waits.LockTimeout);
    // A sample's own keys held by another attempt: it waits for a later try.
    SetSampleLockTimeout(waits.SampleLockTimeout);
    Options.Load();
    InitTempDir();
    wxString appDir = wxFindAppPath(argc > 0 ? argv[0] : wxString(), wxGetCwd(), "AppDir");
    delete wxLog::SetActiveTarget(new TZolLogGui);
    SetUIServices(&gUiServices);
    SetDBServices(&gDbServices);
    if (!FS.Init(appDir + "/res.dat")) {
        ZolMessageBox(_("Resource file 'res.dat' was not found.Terminating!"), _("Error"), wxOK | wxICON_ERROR);
        // A signal that ended the box ends the start as a quit does.
        StartEnded();
        return false;
    }
    SelectedDirectory = wxGetHomeDir();
    TestAdminMode();
    if (AdminMode) {
        const bool chosen = !Options.Locale.empty() || SelectLangDlg(nullptr, &Options.Locale);
        if (StartEnded() || !chosen)
            return false;
        SetLang(&Locale, Options.Locale);
        TAdminDialog *dialog = new TAdminDialog(nullptr);
        dialog->Show();
        SetTopWindow(dialog);
        SetQuitSignalCallback([] { wxTheApp->CallAfter([] { CloseAdministration(); }); });
        return true;
    }
    if (StartEnded())
        return false;
    SetLang(&Locale, Options.Locale);
    MainFrame = new TMainFrame(_("Zolvex"), wxPoint(50, 50), wxSize(450, 340));
    DrawSplash();
    MainFrame->Initialize();
    MainFrame->Show();
    SetTopWindow(MainFrame);
    return true;
}

int TZolApp::OnExit()
{
    // From here on a signal only ends what still waits.
    SetQuitSignalCallback(nullptr);
    gExiting = true;
    delete gAdministrationQuit;
    gAdministrationQuit = nullptr;
    log_write("MAIN", "Saving options.\n");
    if (!Options.Save())
        log_error("The options could not be written to %s\n", (const char *)ConfigFiles().Local.utf8_str());
    RemoveTempDir();
    log_write("MAIN", "Verify parameter M16 serial:%s\n", (const char *)Options.M16Serial.mb_str(wxConvLibc));
    SetUIServices(nullptr);
    SetDBServices(nullptr);
    // A database call given up at the quit ends soon on its aborted
    // connection; it must not outlive the statics it may still touch. One
    // that cannot be aborted (an attach or a service still waiting for a
    // silent server) is left behind: main then ends the process without
    // running the statics' destructors.
    if (!WaitForDetachedCalls(std::chrono::seconds(1)))
        log_error("%zu database calls were still running at exit\n", DetachedCallsRunning());
    return 0;
}

void TZolApp::TestAdminMode()
{
    wxArrayString args;
    for (int i = 0; i < argc; ++i)
        args.Add(argv[i]);
    AdminMode = ::TestAdminMode(args, Options.DatabaseName) ? 1 : 0;
}

void TZolApp::DrawSplash()
{
    wxBitmap picture;
    if (!FS.LoadBitmap(&picture, "splash/splash.png") || !picture.IsOk())
        return; // no splash; the start-up goes on
    DrawSplashLabel(picture, SplashLabel());
    new wxSplashScreen(picture, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, 3000, MainFrame, wxID_ANY,
                       wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP);
}
