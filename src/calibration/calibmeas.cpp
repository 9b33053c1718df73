/*
 * Runs one calibration or background measurement on the device and stores its spectrum. The host
 * calls SetParams; OnActivate then stops any earlier run, reads the method, the standard's name
 * and its regions in LoadSetup, and starts the device with the method's period. The device feeds
 * OnSpectrum per packet, which updates the counters, gauge and view. A packet with state 1 ends
 * the run: SaveToDb stores the accumulated spectrum, and PostFinished sends ID_CALIB_FINISHED with
 * any failure text. Operation is 2 while a run is started and 0 otherwise, which Stop,
 * InstrumentLost and OnAllowDeactivate rely on.
 */
#include "calibration/calibmeas.h"

#include "app/fs.h"
#include "app/globals.h"
#include "app/options.h"
#include "calibration/calib_repo.h"
#include "database/db_call.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "log/log.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"
#include "ui/graphutil.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

enum { ID_BTN_STOP = 123 };

} // namespace

TCalibMeasPanel::TCalibMeasPanel(wxWindow *parent) : TZolPanel(parent)
{
    Bind(wxEVT_BUTTON, &TCalibMeasPanel::OnBtnStop, this, ID_BTN_STOP);
}

void TCalibMeasPanel::SetParams(int method, int etalon, int kind)
{
    // Must come before OnActivate, which reads all three.
    methodId = method;
    etalonId = etalon;
    type = kind;
}

wxString TCalibMeasPanel::GetTypeStr(int kind)
{
    return CalibTypeText(kind);
}

bool TCalibMeasPanel::OnInitialize()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(sizer);
    topPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    sizer->Add(topPanel, 0, wxEXPAND);
    spectView = new TZolSpectPanel(this, 1);
    sizer->Add(spectView, 1, wxEXPAND);

    topSizer = new wxBoxSizer(wxHORIZONTAL);
    topPanel->SetSizer(topSizer);
    FS.LoadBitmap(&stopBitmap, "icons/stop.png");
    stopButton = new TGenButton(topPanel, ID_BTN_STOP, _("Stop"), stopBitmap);
    topSizer->Add(stopButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    stateText = new wxStaticText(topPanel, wxID_ANY, wxEmptyString);
    stateText->SetFont(bold);
    topSizer->Add(stateText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 15);
    // The range of 100 matches the 0..100 that CalibProgress returns.
    gauge = new wxGauge(topPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_SMOOTH | wxBORDER_SIMPLE);
    topSizer->Add(gauge, 1, wxALIGN_CENTER_VERTICAL | wxALL, 15);
    Layout();
    CreateInfoPanel();
    return true;
}

void TCalibMeasPanel::CreateInfoPanel()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxPanel *info = spectView->CreateInfoPanel(wxColour(222, 255, 190));
    auto *column = new wxBoxSizer(wxVERTICAL);
    info->SetSizer(column);
    auto *title = new wxStaticText(info, wxID_ANY, _("CALIBRATION"));
    title->SetFont(bold);
    // The toolkit reports the label's height in the new font only once it
    // has been drawn; the box is fitted before, so its last line was cut.
    title->SetMinSize(wxSize(-1, title->GetTextExtent(title->GetLabel()).y));
    column->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    // Adds a label and an empty value text side by side as one row. The label pointer is handed
    // out only when asked for.
    auto row = [&](const wxString &label, wxStaticText **value, wxStaticText **labelOut = nullptr) {
        auto *line = new wxBoxSizer(wxHORIZONTAL);
        auto *l = new wxStaticText(info, wxID_ANY, label);
        *value = new wxStaticText(info, wxID_ANY, wxEmptyString);
        line->Add(l, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        line->Add(*value, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        column->Add(line, 1, wxEXPAND | wxALL, 4);
        if (labelOut)
            *labelOut = l;
    };
    row(_("Method:"), &methodValue);
    // The label is kept so FillInfoPanel can replace it according to the kind.
    row(_("Etalon:"), &etalonValue, &etalonLabel);
    row(_("Measure time:"), &timeValue);
    row(_("Total counts:"), &countsValue);
    row(_("Average counts/s:"), &cpsValue);
    row(_("Dead time:"), &deadTimeValue);
    row(_("Channel:"), &channelValue);
    row(_("Energy:"), &energyValue);
    row(_("Counts:"), &cursorCountsValue);
    // The last three value texts are handed to the view rather than filled here.
    spectView->SetLabels(channelValue, energyValue, cursorCountsValue);
    // Filled before the fit so the box is sized with the current texts.
    FillInfoPanel();
    spectView->FitInfoPanel();
}

void TCalibMeasPanel::FillInfoPanel()
{
    // An unknown type keeps the label set in CreateInfoPanel.
    if (const char *key = CalibEtalonLabelKey(type))
        etalonLabel->SetLabel(wxGetTranslation(key));
    methodValue->SetLabel(methodName);
    etalonValue->SetLabel(etalonName);
    timeValue->SetLabel(CalibTimeInfo(eventCount, period));
    countsValue->SetLabel(CalibCountsInfo(totalCounts));
    cpsValue->SetLabel(CalibCpsInfo(countsPerSecond));
    deadTimeValue->SetLabel(CalibDeadTimeInfo(deadTime));
}

bool TCalibMeasPanel::LoadSetup()
{
    // Read as a call the window waits on, into copies of its own: an
    // abandoned call leaves this page alone.
    struct TSetupRead {
        bool haveMethod = false;
        TCalibMethod method;
        wxString etalonName;
        std::vector<TRoiRow> rois;
        bool ok = false;
        wxString error; // untranslated
    };
    // Shared with the call, so the result stays alive even if the call is abandoned after this
    // function returns.
    auto read = std::make_shared<TSetupRead>();
    // The name that ReadStandardName starts from: a local background gets Local, any other kind
    // All.
    read->etalonName = type == CALIB_KIND_METHOD_BG ? _("Local") : _("All");
    // The connection and ids are copied into the lambda, so the call reads no member of this page.
    IBPP::Database db = DB.Connection;
    const int method = methodId, etalon = etalonId;
    TDbCallResult call = RunDbCall([db, method, etalon, read] {
        try {
            IBPP::Transaction tr = IBPP::TransactionFactory(db);
            tr->Start();
            read->haveMethod = ReadCalibMethod(db, tr, method, &read->method);
            ReadStandardName(db, tr, etalon, &read->etalonName);
            // Regions are read only for a standard id of 0 or above; -1 gets none.
            if (etalon >= 0)
                read->rois = ReadStandardRois(db, tr, etalon);
            tr->Commit();
            read->ok = true;
        } catch (const std::exception &e) {
            read->error = DBErrorSentenceLogged(e, "Calibration measurement not started");
        }
    });
    // A call given up may still write into its copies: they are read only
    // after one that returned.
    if (call != TDbCallResult::Done || !read->ok) {
        wxString error = read->error;
        // An abandoned call replaces the read's own text with the no-answer sentence and logs it.
        if (call != TDbCallResult::Done) {
            log_event("Calibration measurement not started: %s", kDbNoAnswerSentence);
            error = kDbNoAnswerSentence;
        }
        ZolMessageBox(wxGetTranslation(error), _("Error"), wxOK | wxICON_ERROR, this);
        return false;
    }
    if (read->haveMethod) {
        methodName = read->method.name;
        // A standard uses the method's measuring period; both background kinds use the background
        // period.
        period = type == CALIB_KIND_STANDARD ? read->method.measurePeriod : read->method.bgMeasurePeriod;
    }
    etalonName = read->etalonName;
    graph_rois_t rois;
    // Zeroed so the count and all unused slots start empty.
    std::memset(&rois, 0, sizeof rois);
    for (const TRoiRow &r : read->rois) {
        // At most CALIB_MAX_ROIS regions reach the view, and the rest are dropped.
        if (rois.count >= CALIB_MAX_ROIS)
            break;
        const wxColour &c = ROIColors.Colours[RoiColourIndex(r.color, ROIColors.Count)];
        graph_roi_t &out = rois.roi[rois.count++];
        out.start = r.lo;
        out.end = r.hi;
        // An invalid table colour draws the region in black.
        out.r = c.IsOk() ? c.Red() : 0;
        out.g = c.IsOk() ? c.Green() : 0;
        out.b = c.IsOk() ? c.Blue() : 0;
    }
    if (spectView->SpectPanel) {
        // The view takes its energy scale and channel count from the device.
        const TDeviceCalib &cal = Device->Calib;
        spectView->SpectPanel->SetEnergyParams(cal.a0, cal.a1, cal.a2, cal.calc);
        spectView->SpectPanel->SetNumChannels(Device->GetNumChannels());
        spectView->Clear();
        spectView->SpectPanel->SetRois(rois, true, true);
    }
    // Without a measuring time there is no preset and no progress.
    if (period <= 0) {
        ZolMessageBox(_("Method definition is wrong!"), _("Error"), wxOK | wxICON_ERROR, this);
        return false;
    }
    return true;
}

bool TCalibMeasPanel::OnActivate()
{
    // Stopped first so a run from an earlier activation cannot feed this one.
    Stop();
    spectView->Clear();
    const bool ready = LoadSetup();
    // Counters are reset after the read, so the info panel shows zeros with the new names.
    eventCount = totalCounts = countsPerSecond = 0;
    deadTime = 0.0f;
    FillInfoPanel();
    if (ready)
        Start();
    else
        stateText->SetLabel(wxEmptyString);
    return true;
}

void TCalibMeasPanel::Start()
{
    stateText->SetLabel(CalibBeginText(type));
    eventCount = totalCounts = countsPerSecond = 0;
    deadTime = 0.0f;
    topSizer->Layout();
    gauge->SetValue(0);
    // A refused start would leave a measurement that no spectrum ever ends.
    if (Device->MeasurePrepare(false) && Device->StartMeasure(period, true)) {
        // The gauge is shown only when the first spectrum arrives.
        gaugePending = true;
        Operation = 2;
    } else {
        gauge->Hide();
        Device->StopMeasure();
        Operation = 0;
        ZolMessageBox(_("Device communicating error.Params could not be read!"), _("Error"), wxOK | wxICON_ERROR, this);
    }
}

void TCalibMeasPanel::Stop()
{
    // Null-checked because the gauge may not exist yet; the device is stopped either way.
    if (gauge)
        gauge->Hide();
    Device->StopMeasure();
    Operation = 0;
}

void TCalibMeasPanel::OnSpectrum(TSpectrum *last, TSpectrum *accumulated, int events)
{
    // Each instrument event is a second of measuring, also those that a
    // newer one stood in for.
    eventCount += events > 0 ? events : 1;
    stateText->SetLabel(CalibProgressText(type));
    // With a 60 s period, 15 events give 25%.
    gauge->SetValue(CalibProgress(eventCount, period));
    // Counts come from the accumulated spectrum, while dead time comes from the last packet alone.
    totalCounts = accumulated->total_counts;
    countsPerSecond = CalibCountsPerSecond(totalCounts, eventCount);
    deadTime = CalibDeadTime(last->live_time, last->real_time);
    FillInfoPanel();
    if (gaugePending) {
        gauge->Show();
        topSizer->Layout();
        gaugePending = false;
    }
    // A packet whose state is 1 ends the run. Its spectrum is stored rather than drawn, and the
    // parent gets ID_CALIB_FINISHED with storeNotice, which is empty after a successful store.
    if (last->state == 1) {
        TOperatorAsking::Scope ending(asking);
        // Cleared before the store and message box, so InstrumentLost and OnAllowDeactivate treat
        // the run as over while they wait.
        Operation = 0;
        // Stored first: the completion is only reported for a spectrum that is stored.
        if (SaveToDb(accumulated))
            ZolMessageBox(CalibCompletedText(type), _("Calibration setup"), wxOK, this);
        // Posted even after a failed store, carrying its notice.
        PostFinished(storeNotice);
        return;
    }
    if (spectView->SpectPanel) {
        spectView->SetDevSpect(0, accumulated);
        spectView->SpectPanel->Paint(false);
    }
}

bool TCalibMeasPanel::SaveToDb(TSpectrum *accumulated)
{
    // Device values and the spectrum are gathered on the window's thread before the call starts.
    TCalibStoreRecord rec;
    rec.when.Now();
    rec.deviceType = Options.DeviceType;
    rec.temperature = Device->GetTemperature(true);
    rec.identity.serial = Device->GetSerial();
    rec.identity.lutChecksum = Device->GetLUTChsum();
    rec.identity.numChannels = Device->GetNumChannels();
    rec.identity.flags = Device->GetFlags();
    rec.liveTime = (float)accumulated->live_time;
    rec.clockTime = (float)accumulated->real_time;
    rec.energyOffset = Device->Calib.a0;
    rec.energySlope = Device->Calib.a1;
    rec.energyQuad = Device->Calib.a2;
    rec.energyCalc = Device->Calib.calc;
    // Exactly SPECT_CHANNELS counts are copied, whatever the device's channel count.
    std::copy(accumulated->counts, accumulated->counts + SPECT_CHANNELS, rec.counts);
    // One transaction, run as a call the window waits on with copies of its
    // own. These spectra wait in no file: the operator is at the window, and
    // is told on the overview.
    struct TStore {
        TCalibStoreRecord record;
        wxString userName;
        bool stored = false;
        TDbErrorKind kind = TDbErrorKind::Refused;
        wxString reason; // untranslated
        std::string kitText;
    };
    // Shared so an abandoned call still writes into its own copy.
    auto job = std::make_shared<TStore>();
    job->record = rec;
    job->userName = DB.UserName;
    IBPP::Database db = DB.Connection;
    const int kind = type, etalon = etalonId, method = methodId;
    TDbCallResult call = RunDbCall([db, job, kind, etalon, method] {
        try {
            StoreCalibrationSpectrum(db, job->record, kind, etalon, method, job->userName);
            job->stored = true;
        } catch (const std::exception &e) {
            job->kind = DBErrorKind(e);
            job->reason = DBErrorSentence(e);
            job->kitText = e.what();
        }
    });
    // Cleared so a successful store posts an empty notice.
    storeNotice.clear();
    // A call given up may still write into its copies.
    const bool done = call == TDbCallResult::Done;
    if (done && job->stored)
        return true;
    // A store cut off by a lost connection may have committed; one refused,
    // or that found no attachment, has not. (No other call can be waited
    // for here: the spectra that end a run wait for it.)
    const bool refused = done && job->kind != TDbErrorKind::NoAnswer;
    storeNotice = refused ? CalibNotStoredText(type, wxGetTranslation(job->reason)) : CalibMaybeStoredText(type);
    // The database's own text is used only from a call that returned.
    const std::string kitText = done ? job->kitText : std::string();
    // Logs the notice, the method and the etalon, plus the database text when there is one.
    log_event("%s Method \"%s\", etalon \"%s\".%s%s", (const char *)storeNotice.utf8_str(),
              (const char *)methodName.utf8_str(), (const char *)etalonName.utf8_str(),
              kitText.empty() ? "" : " Database: ", kitText.c_str());
    return false;
}

bool TCalibMeasPanel::AskTerminate()
{
    // With the device or the database disconnected, termination is allowed without asking.
    if (!Device->IsConnected() || !DB.IsConnected())
        return true;
    TOperatorAsking::Scope question(asking);
    return ZolMessageBox(_("Do you really want to abort calibration?"), _("Calibration abort"),
                         wxYES_NO | wxICON_QUESTION, this) == wxYES;
}

void TCalibMeasPanel::OnBtnStop(wxCommandEvent &)
{
    TOperatorAsking::Scope stopping(asking);
    if (!AskTerminate())
        return;
    // The device is stopped before the parent is told, and the finish carries no notice argument.
    Stop();
    PostFinished();
}

void TCalibMeasPanel::InstrumentLost()
{
    // Only a started run is stopped; otherwise losing the instrument changes nothing here.
    if (Operation == 2)
        Stop();
}

bool TCalibMeasPanel::OnAllowDeactivate()
{
    // With no run the page may be left; otherwise the operator decides, and a yes stops the device
    // first.
    if (Operation == 0)
        return true;
    if (!AskTerminate())
        return false;
    Stop();
    return true;
}

void TCalibMeasPanel::PostFinished(const wxString &notice)
{
    wxCommandEvent ev(wxEVT_MENU, ID_CALIB_FINISHED);
    // The integer is 0; the notice travels in the event's string.
    ev.SetInt(0);
    ev.SetString(notice);
    wxPostEvent(GetParent(), ev);
}
