/*
 * Builds the window side of a sample measurement and lets TMeasureRun drive it. A control strip
 * (Stop button, status, gauge) sits above a spectrum view with an info panel of values,
 * description and results. PrepareMeasurement resets the page and reads the method through a
 * database call into a copy of the setup. A live run is then started, and the run calls back
 * through the TRunHost overrides for the instrument, status, evaluation, filing, storing and
 * questions. A replay skips the run: the stored spectrum is evaluated, stored and shown at once.
 * The store flags (storeTried, lastStoreOk, waitingToStore, storedThisRun) are reset per run and
 * read later by CompletionText, ShowStatus, Ask and PrintSample.
 */
#include "measure/sammeas.h"

#include "app/globals.h"
#include "app/options.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "log/log.h"
#include "measure/meas_diag.h"
#include "measure/meas_display.h"
#include "measure/meas_store.h"
#include "measure/pending_sample.h"
#include "results/zolrep.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"
#include "ui/gendlg.h"
#include "ui/graphutil.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <wx/dir.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

namespace {

// Diagnostic files go into this directory of the working directory, which
// the program does not create.
const char *const kDebugDir = "debug";

wxColour Colour(const TRgb &c)
{
    return wxColour(c.r, c.g, c.b);
}

// Checked anew on every evaluation and diagnostic write, so a directory created while the program
// runs is used from the next call on.
bool DebugDirExists()
{
    return wxDir::Exists(kDebugDir);
}

} // namespace

// The watch timer is made here, not in OnInitialize, because the destructor, RunEnded, OnWatch and
// AbandonRun stop it without a null check. The alarm's loader succeeds only when the sound entry
// is read and holds at least one byte.
TSampleMeasPanel::TSampleMeasPanel(wxWindow *parent)
    : TZolPanel(parent), setup(std::make_unique<TMeasureSetup>()), eval(std::make_unique<TEvalResult>())
{
    ResetEvalResult(eval.get());
    storeHook = CommitPauseHook(std::getenv(kCommitPauseTestEnv));
    alarm = std::make_unique<TMeasureAlarm>(std::make_unique<TAlsaAlarmPlayer>(), [](std::vector<char> *bytes) {
        return FS.ReadEntry("sounds/alarm.wav", *bytes, TZolFS::MaxSoundBytes) && !bytes->empty();
    });
    Bind(wxEVT_BUTTON, &TSampleMeasPanel::OnBtnStop, this, ID_SAMPLE_MEAS_STOP);
    Bind(wxEVT_TIMER, &TSampleMeasPanel::OnTime, this, ID_SAMPLE_MEAS_ALARM_TIMER);
    watchTimer = new wxTimer(this, ID_SAMPLE_MEAS_WATCH_TIMER);
    Bind(wxEVT_TIMER, &TSampleMeasPanel::OnWatch, this, ID_SAMPLE_MEAS_WATCH_TIMER);
}

// The alarm timer exists only after OnInitialize, hence its check. The watch timer always exists
// from the constructor.
TSampleMeasPanel::~TSampleMeasPanel()
{
    if (alarmTimer)
        alarmTimer->Stop();
    delete alarmTimer;
    watchTimer->Stop();
    delete watchTimer;
    alarm->Stop();
}

// The current alarm is stopped before its object is replaced. The new one reads the same sound
// entry through the same kind of loader.
void TSampleMeasPanel::SetAlarmPlayer(std::unique_ptr<TAlarmPlayer> player)
{
    alarm->Stop();
    alarm = std::make_unique<TMeasureAlarm>(std::move(player), [](std::vector<char> *bytes) {
        return FS.ReadEntry("sounds/alarm.wav", *bytes, TZolFS::MaxSoundBytes) && !bytes->empty();
    });
}

// Only stores the values; nothing is read until activation calls PrepareMeasurement. The last
// refusal is cleared so LastRefusal does not report an earlier run's code for these parameters.
void TSampleMeasPanel::SetParams(int methodId_, TDlgRecords *records_, float weight_, int spectId_, int interactive_,
                                 int repetitions_)
{
    methodId = methodId_;
    records = records_;
    weight = weight_;
    spectId = spectId_;
    interactive = interactive_;
    repetitions = repetitions_;
    lastRefusal = 0;
}

// The control strip keeps its own height while the spectrum view takes the rest of the page
// (proportion 1). Inside the strip, the gauge takes the width left by the button and the status.
bool TSampleMeasPanel::OnInitialize()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxBoxSizer *page = new wxBoxSizer(wxVERTICAL);
    controlPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
    page->Add(controlPanel, 0, wxEXPAND);
    spectView = new TZolSpectPanel(this, 1);
    page->Add(spectView, 1, wxEXPAND);

    controlSizer = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap stopBitmap;
    FS.LoadBitmap(&stopBitmap, "icons/stop.png");
    stopButton = new TGenButton(controlPanel, ID_SAMPLE_MEAS_STOP, _("Stop"), stopBitmap);
    controlSizer->Add(stopButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    statusLabel = new wxStaticText(controlPanel, wxID_ANY, wxString());
    statusLabel->SetFont(bold);
    controlSizer->Add(statusLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 15);
    // Range 0 to 100, the same range SetProgress clamps to.
    progress = new wxGauge(controlPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                           wxGA_HORIZONTAL | wxGA_SMOOTH | wxBORDER_SIMPLE);
    controlSizer->Add(progress, 1, wxALIGN_CENTER_VERTICAL | wxALL, 15);
    controlPanel->SetSizer(controlSizer);
    SetSizer(page);

    // Cleared before the first fill, so the info panel starts without alarm colours or a finished
    // state.
    eval->overLimitBits = 0;
    eval->unknownNuclide = 0;
    finished = 0;
    alarm->blink = 0;
    // Made here, so before OnInitialize FinishMeasurement and StopAlarm skip the timer.
    alarmTimer = new wxTimer(this, ID_SAMPLE_MEAS_ALARM_TIMER);
    alarm->LoadSound();
    CreateInfoPanel();
    Layout();
    return true;
}

// Needs spectView from OnInitialize, since the info panel is created inside it.
void TSampleMeasPanel::CreateInfoPanel()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    infoPanel = spectView->CreateInfoPanel(Colour(meascolour::Panel));
    wxBoxSizer *col = new wxBoxSizer(wxVERTICAL);
    wxStaticText *title = new wxStaticText(infoPanel, wxID_ANY, _("SAMPLE MEASUREMENT"), wxDefaultPosition,
                                           wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    title->SetFont(bold);
    col->Add(title, 0, wxALIGN_CENTER | wxALL, 5);
    // These three value labels are not members: they are handed to the spectrum view, which keeps
    // them up to date itself.
    wxStaticText *channelValue = nullptr, *energyValue = nullptr, *cursorCountsValue = nullptr;
    // Each row pairs a caption with the address of the member, or local, that receives its value
    // label. The loop below then creates and stores every label in one place.
    struct Row {
        const char *caption;
        wxStaticText **value;
    } rows[] = {
        {"Measure time:", &timeValue},      {"Total counts:", &countsValue},
        {"Average counts/s:", &cpsValue},   {"Dead time:", &deadTimeValue},
        {"Channel:", &channelValue},        {"Energy:", &energyValue},
        {"Counts:", &cursorCountsValue},    {"Next iteration in:", &nextIterationValue},
        {"Quality of fit:", &qualityValue},
    };
    for (const Row &r : rows) {
        wxBoxSizer *line = new wxBoxSizer(wxHORIZONTAL);
        // The captions are plain character literals, so they are translated here at run time, one
        // by one.
        line->Add(new wxStaticText(infoPanel, wxID_ANY, wxGetTranslation(r.caption)), 1, wxLEFT | wxRIGHT, 10);
        *r.value = new wxStaticText(infoPanel, wxID_ANY, wxString());
        line->Add(*r.value, 1, wxLEFT | wxRIGHT, 10);
        col->Add(line, 0, wxEXPAND | wxALL, 2);
    }
    spectView->SetLabels(channelValue, energyValue, cursorCountsValue);

    const long listStyle = wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN;
    descriptionList = new wxListCtrl(infoPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, listStyle);
    descriptionList->AppendColumn(_("Description"), wxLIST_FORMAT_LEFT, 120);
    descriptionList->AppendColumn(_("Value"), wxLIST_FORMAT_LEFT, 320);
    col->Add(descriptionList, 0, wxEXPAND | wxALL, 2);
    wxStaticText *results = new wxStaticText(infoPanel, wxID_ANY, _("Results:"));
    results->SetForegroundColour(Colour(meascolour::Blue));
    col->Add(results, 0, wxALIGN_CENTER | wxALL, 2);
    resultList = new wxListCtrl(infoPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, listStyle);
    // This unnamed column receives each result row's flag, and the second unnamed column receives
    // its sign, as FillInfoPanel fills them.
    resultList->AppendColumn(wxString(), wxLIST_FORMAT_LEFT, 30);
    resultList->AppendColumn(_("Nuclide"), wxLIST_FORMAT_LEFT, 80);
    resultList->AppendColumn(_("Activity"), wxLIST_FORMAT_LEFT, 70);
    resultList->AppendColumn(wxString(), wxLIST_FORMAT_LEFT, 30);
    resultList->AppendColumn(_("SD"), wxLIST_FORMAT_LEFT, 70);
    resultList->AppendColumn(_("Units"), wxLIST_FORMAT_LEFT, 50);
    col->Add(resultList, 0, wxEXPAND | wxALL, 2);
    messageText = new wxTextCtrl(infoPanel, wxID_ANY, "\n\n\n", wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY | wxTE_MULTILINE | wxTE_CENTRE);
    messageText->SetFont(bold);
    messageText->SetForegroundColour(Colour(meascolour::Black));
    col->Add(messageText, 0, wxEXPAND | wxALL, 5);
    infoPanel->SetSizer(col);
    infoPanel->Layout();
    // Filled before the fit, so the info panel already holds its rows when it is fitted.
    FillInfoPanel();
    spectView->FitInfoPanel();
}

// Each call takes a fresh snapshot of the host's records, so preparing, logging, storing and the
// info panel all see the current values. With no records pointer the result is empty. A record's
// Tag becomes the hint, and the weight mark is the SAMPLE_RECORD_WEIGHT bit of its flags.
std::vector<TSampleRecord> TSampleMeasPanel::RecordCopies() const
{
    std::vector<TSampleRecord> out;
    if (!records)
        return out;
    for (const TDlgRecord *r : *records) {
        TSampleRecord c;
        c.kind = r->Kind;
        c.label = r->Label;
        c.hint = r->Tag;
        c.text = r->OwnValue.Text;
        c.intValue = r->OwnValue.Int;
        c.realValue = r->OwnValue.Real;
        c.id = r->Id;
        c.weight = (r->Flags & SAMPLE_RECORD_WEIGHT) != 0;
        out.push_back(c);
    }
    return out;
}

void TSampleMeasPanel::StopPage()
{
    if (progress)
        progress->Hide();
    if (stopButton)
        stopButton->Disable();
    Operation = 0;
}

// The order matters: the page is stopped and the run, spectrum, evaluation, claim and store flags
// are reset first. A refusal therefore never leaves the state of a previous run behind.
int TSampleMeasPanel::PrepareMeasurement()
{
    StopPage();
    run.Reset();
    if (spectView)
        spectView->Clear();
    ResetEvalResult(eval.get());
    claim.reset(); // never left by a run; if it were, its sample waits
    storedThisRun = false;
    waitingToStore = false;
    storeTried = false;

    TPrepareRequest req;
    req.methodId = methodId;
    req.spectId = spectId;
    // The instrument's data is needed only for a live run (spectId -1); a replay takes its values
    // from the stored spectrum.
    if (spectId == -1) {
        // Without its parameters the instrument's identity is empty, and
        // the calibration lookup would blame the calibration.
        if (!Device->ReadParams())
            return PREP_NO_INSTRUMENT;
        TInstrumentInfo &in = req.instrument;
        in.identity.serial = Device->GetSerial();
        in.identity.lutChecksum = Device->GetLUTChsum();
        in.identity.numChannels = Device->GetNumChannels();
        in.identity.flags = Device->GetFlags();
        in.temperature = Device->GetTemperature(true);
        in.peakPosCs137 = Device->GetPeakPosCs137();
        in.fwhmCs137 = Device->GetFWHMCs137();
        in.energyOffset = Device->Calib.a0;
        in.energySlope = Device->Calib.a1;
        in.energyQuad = Device->Calib.a2;
        in.energyCalc = Device->Calib.calc;
    }
    // Only INT and REAL kinds count as numeric. An INT takes its integer value, every other kind
    // its real value, so a text record carries a value but is marked not numeric.
    for (const TSampleRecord &r : RecordCopies()) {
        TDescValue v;
        v.name = r.hint;
        v.numeric = r.kind == SAMPLE_KIND_INT || r.kind == SAMPLE_KIND_REAL;
        v.value = r.kind == SAMPLE_KIND_INT ? double(r.intValue) : double(r.realValue);
        req.description.push_back(v);
    }
    // Read as a call the window waits on, into a copy of its own: an
    // abandoned call leaves this page's setup alone.
    auto prepared = std::make_shared<TMeasureSetup>(*setup);
    // The code starts as a database error, so a call that never sets it still reads as one.
    auto code = std::make_shared<int>(PREP_DATABASE_ERROR);
    IBPP::Database db = DB.Connection;
    TDbCallResult call = RunDbCall([db, req, prepared, code] {
        try {
            *code = ::PrepareMeasurement(db, req, prepared.get());
        } catch (const std::exception &e) {
            prepared->errorText = DBErrorSentenceLogged(e, "Preparing the measurement");
            *code = PREP_DATABASE_ERROR;
        }
    });
    int rc = PREP_DATABASE_ERROR;
    // The page's setup is replaced only when the call finished. Otherwise the refusal stays a
    // database error and its text says the database did not answer, which PrepareRefusalMessage
    // then shows.
    if (call == TDbCallResult::Done) {
        *setup = *prepared;
        rc = *code;
    } else {
        setup->errorText = kDbNoAnswerSentence;
    }
    // Cleared on every preparation, refusals included, so user messages are read again for each
    // run.
    messages.clear();
    if (rc != PREP_OK)
        return rc;

    TRunConfig cfg;
    cfg.measurePeriod = setup->measurePeriod;
    cfg.interactive = interactive != 0;
    cfg.repetitions = repetitions;
    // Evaluation is asked for when either the least-squares mode or the identification mode is
    // set.
    cfg.evaluate = setup->lsqMode != 0 || setup->identMode != 0;
    cfg.printAfter = Options.PrintAfterMeas != 0;
    cfg.silenceLimit = MeasSilenceLimit(std::getenv(kSpectrumSilenceEnv));
    run.Configure(cfg);
    // The run's elapsed time starts from the setup's value and is set after Configure.
    run.elapsed = setup->elapsed;

    if (spectView && spectView->SpectPanel) {
        TSpectPanel *canvas = spectView->SpectPanel;
        canvas->SetNumChannels(setup->numChannels);
        canvas->SetEnergyParams(setup->energyOffset, setup->energySlope, setup->energyQuad, setup->energyCalc);
        graph_rois_t regions;
        // Zeroed, so the count starts at 0 and a region whose tag has no colour keeps a zero
        // colour.
        std::memset(&regions, 0, sizeof regions);
        // Regions are drawn only in least-squares mode, and at most GRAPH_MAX_ROIS of them.
        // Otherwise the canvas gets the empty set.
        if (setup->lsqMode != 0) {
            for (int i = 0; i < setup->rois.count && i < GRAPH_MAX_ROIS; i++) {
                const roi_entry_t &r = setup->rois.roi[i];
                graph_roi_t &g = regions.roi[regions.count++];
                g.start = float(r.lo);
                g.end = float(r.hi);
                if (r.tag >= 0 && r.tag < ROIColors.Count) {
                    g.r = ROIColors.Colours[r.tag].Red();
                    g.g = ROIColors.Colours[r.tag].Green();
                    g.b = ROIColors.Colours[r.tag].Blue();
                }
            }
        }
        canvas->SetRois(regions, true, false);
    }

    if (!setup->simulation) {
        if (stopButton)
            stopButton->Enable();
        eval->overLimitBits = 0;
        eval->unknownNuclide = 0;
        eval->resultsValid = false;
        finished = 0;
        MarkRunStart(&setup->methodNuclides);
        // A run that fails to start is reported as a missing instrument, after the Stop button was
        // already enabled.
        if (!run.Start())
            return PREP_NO_INSTRUMENT;
        // Looked at a few times within the limit, at least every second.
        const long limitMs = long(cfg.silenceLimit.count());
        // The instrument is looked at every fifth of the silence limit, kept between 20 ms and 1
        // s. A 30 s limit gives 6000 ms, held at 1000. A 50 ms limit gives 10 ms, raised to 20.
        watchTimer->Start(int(std::max(20L, std::min(1000L, limitMs / 5))));
        FillInfoPanel();
        return 0;
    }

    // Replay: the stored spectrum is evaluated, stored again and shown.
    TSpectrum s;
    // At most 1024 counts are copied, and all other fields stay zero unless set here.
    std::memset(&s, 0, sizeof s);
    s.live_time = setup->replay.liveTime;
    s.real_time = setup->replay.realTime;
    s.num_channels = setup->replay.numChannels;
    s.reserved1 = uint32_t(setup->replay.fwhmField);
    for (size_t i = 0; i < 1024 && i < setup->replay.counts.size(); i++)
        s.counts[i] = uint32_t(setup->replay.counts[i]);
    // The totals, rate and dead time come from the stored values into the run, so the info panel
    // and the store use them as if measured.
    ReplayRates(setup->replay, setup->numChannels, &run.totalCounts, &run.countRate, &run.deadTime);
    s.total_counts = run.totalCounts;
    if (stopButton)
        stopButton->Disable();
    // The replay evaluates, writes diagnostics numbered by the measuring period, then stores. With
    // no claim at that point, SaveToDB files the sample itself first.
    CalcResults(s);
    if (Options.VerboseTemporary)
        WriteDiagnostics(setup->measurePeriod);
    SaveToDB(s);
    if (spectView && spectView->SpectPanel) {
        spectView->SetDevSpect(0, &s);
        spectView->SpectPanel->Paint(false);
    }
    if (statusLabel)
        statusLabel->SetLabel(_("Measurement simulation"));
    // Returns 0 like a started run, so the page is shown with the replayed result.
    finished = 1;
    FillInfoPanel();
    return 0;
}

// The refusal code is kept for LastRefusal. Only an interactive run gets a box, but every refusal
// goes to the events log.
bool TSampleMeasPanel::OnAllowActivate()
{
    int rc = PrepareMeasurement();
    lastRefusal = rc;
    if (rc == 0)
        return true;
    if (interactive)
        ZolMessageBox(PrepareRefusalMessage(rc, *setup), _("Error"), wxOK | wxICON_ERROR, this);
    LogRunEvent(_("the measurement could not be started: ") + PrepareRefusalMessage(rc, *setup));
    return false;
}

void TSampleMeasPanel::InstrumentLost()
{
    run.OnInstrumentLost();
}

// Any phase other than Silent is logged as a lost instrument. The limit is truncated to whole
// seconds: 2500 ms reads as 2 s.
void TSampleMeasPanel::RunEnded(TRunPhase why)
{
    watchTimer->Stop();
    if (why == TRunPhase::Silent)
        LogRunEvent(
            wxString::Format(_("the instrument sent no spectrum for %d s"),
                             int(std::chrono::duration_cast<std::chrono::seconds>(run.Config().silenceLimit).count())));
    else
        LogRunEvent(_("the instrument was lost"));
}

void TSampleMeasPanel::OnWatch(wxTimerEvent &)
{
    // Also the end report ends the watch: its store may take long.
    if (!run.Running()) {
        watchTimer->Stop();
        return;
    }
    // Nothing of the page runs inside a call the window waits on, and the
    // time waited is no silence of the instrument's.
    if (DbCallWaiting()) {
        watchHeld = true;
        return;
    }
    // After a held turn, the silence watch starts over, so time spent waiting on a database call
    // is not counted as the instrument's silence.
    if (watchHeld) {
        watchHeld = false;
        run.RestartSilenceWatch();
    }
    TSpectrum last, sum;
    std::memset(&last, 0, sizeof last);
    std::memset(&sum, 0, sizeof sum);
    Device->GetSpectra(&last, &sum);
    // Every packet adds time (and mostly counts) to the accumulated record.
    const uint64_t mark =
        uint64_t(sum.real_time) + uint64_t(sum.live_time) + uint64_t(sum.total_counts) + uint64_t(last.elapsed);
    run.CheckSilence(mark);
}

// Decided by the connection at the moment of the call: a connected instrument means the run was
// stopped.
wxString TSampleMeasPanel::EndReason()
{
    return DeviceConnected() ? _("stopped before the end") : _("the instrument was lost");
}

void TSampleMeasPanel::LogRunEvent(const wxString &reason)
{
    // A method without a name is logged by its id, as "#12" for method 12.
    const wxString method = setup->methodName.empty() ? wxString::Format("#%d", methodId) : setup->methodName;
    LogMeasurementEvent(_("No sample stored"), method, RecordCopies(), reason);
}

// The running state is read before AllowLeave, which can end the run. The event is logged only
// when leaving aborted a run that was going.
bool TSampleMeasPanel::OnAllowDeactivate()
{
    const bool wasRunning = run.Running();
    const bool allowed = run.AllowLeave();
    if (wasRunning && run.Phase() == TRunPhase::Aborted)
        LogRunEvent(EndReason());
    return allowed;
}

// StopAlarm also refills the info panel, dropping any alarm colours.
bool TSampleMeasPanel::OnDeactivate()
{
    StopAlarm();
    return true;
}

void TSampleMeasPanel::OnSpectrum(TSpectrum *lastPacket, TSpectrum *accumulated, int events)
{
    if (!lastPacket || !accumulated)
        return;
    run.OnSpectrum(*lastPacket, *accumulated, events);
}

// Reads the operation last set by the run through SetOperation. StopPage sets it back to 0.
bool TSampleMeasPanel::IsMeasuring() const
{
    return Operation == 3;
}

// The options are read from the global settings on each call. The debug directory is passed empty
// when it does not exist, and the sample weight is passed with the setup.
void TSampleMeasPanel::CalcResults(const TSpectrum &spectrum)
{
    TEvalOptions o;
    o.chanReduction = Options.ChanReduction;
    o.showAllIdent = Options.ShowAllIdent != 0;
    o.suppressMinorIdent = Options.SupressMinorIdent != 0;
    o.debugDir = DebugDirExists() ? kDebugDir : "";
    o.verbose = Options.VerboseTemporary != 0;
    o.unidentified = _("Unidentified");
    o.unitBq = _("Bq");
    o.unitBqPerGram = _("Bq/g");
    ::CalcResults(*setup, weight, spectrum, o, eval.get());
}

// n is the measuring period for a replay and the run's elapsed time during a live run.
void TSampleMeasPanel::WriteDiagnostics(int n)
{
    if (!DebugDirExists())
        return;
    WriteDiagFiles(kDebugDir, *setup, *eval, weight);
    WriteDiagResults(kDebugDir, n, *eval, setup->fwhmCs137);
}

// The input points to the spectrum and to the page's setup and evaluation, so it is valid only
// while these live. The measuring time is set only for a replay and otherwise keeps its default.
TStoreInput TSampleMeasPanel::StoreInput(const TSpectrum &spectrum) const
{
    TStoreInput in;
    in.methodId = methodId;
    in.userName = DB.FullName;
    in.deviceType = Options.DeviceType;
    in.setup = setup.get();
    in.eval = eval.get();
    in.spectrum = &spectrum;
    in.records = RecordCopies();
    in.elapsed = run.elapsed;
    if (setup->simulation)
        in.measuredAt = setup->replay.measuredAt;
    in.totalCounts = run.totalCounts;
    in.countRate = run.countRate;
    in.deadTime = run.deadTime;
    in.beforeStatement = storeHook;
    return in;
}

void TSampleMeasPanel::FileSample(const TSpectrum &spectrum)
{
    // Its time is fixed now too: whatever ends the program from here on,
    // the sample is stored once, now or later.
    claim = ClaimFinishedSample(
        MakePendingSample(StoreInput(spectrum), Options.ExportAfterMeasureFile, DB.ServerName, DB.DatabaseName));
}

// The claim is moved into the store, so it is empty afterwards. A later store without a run's end
// files the sample again.
void TSampleMeasPanel::SaveToDB(const TSpectrum &spectrum)
{
    // A replay's sample (and a store without a run's end) goes to its file here.
    if (!claim)
        FileSample(spectrum);
    const TStoreInput in = StoreInput(spectrum);
    // The window keeps serving its timer and the remote port meanwhile.
    IBPP::Database db = DB.Connection;
    const wxString exportPath = Options.ExportAfterMeasureFile;
    TFinishedStore fin = StoreClaimedSample(std::move(claim), in, [db, exportPath](const TStoreInput &input) {
        TDbCallResult call = TDbCallResult::Done;
        return StoreAndExportWaited(db, input, exportPath, &call);
    });
    const TStoreReport &rep = fin.report;
    // The three outcomes are: stored, waiting in its file for the database, or failed.
    // CompletionText and Ask read them through these flags.
    storeTried = true;
    lastStoreOk = rep.store.ok;
    lastStoreError = rep.store.error;
    if (rep.store.ok) {
        sampleId = rep.store.sampleId;
        storedThisRun = true;
        // A stored sample whose least-squares fit failed gets its own log line, since it holds no
        // results.
        if (eval->fitFailed && setup->lsqMode != 0)
            LogMeasurementEvent(wxString::Format(_("Sample %d stored without results"), sampleId), setup->methodName,
                                in.records, _("the evaluation failed: ") + eval->fitError);
    } else if (fin.waiting) {
        // Its file (or memory) holds it; the events log says where and why.
        waitingToStore = true;
        return;
    } else {
        LogRunEvent(_("storing failed: ") + rep.store.error);
    }
    // After a successful store, only an export error is reported. After a failed store, the
    // store's error is reported.
    wxString problem = rep.store.ok ? rep.exportError : rep.store.error;
    if (problem.empty())
        return;
    // At the end of a run the completion box tells what became of the sample.
    if (!rep.store.ok && run.Phase() == TRunPhase::Ending && interactive && repetitions == 0)
        return;
    if (interactive)
        ZolMessageBox(wxGetTranslation(problem), _("Error"), wxOK | wxICON_ERROR, this);
    else
        log_error("Storing the measurement: %s\n", (const char *)problem.utf8_str());
}

void TSampleMeasPanel::PrintSample()
{
    // Only a sample stored by this run: after a failed store there is none.
    if (!storedThisRun)
        return;
    ::PrintSample(sampleId, this, interactive != 0);
}

// Called through BuildInfoModel on every fill. Only a call that finished is cached: if the read
// threw, its empty text is cached too and is not asked again this run.
wxString TSampleMeasPanel::ReadUserMessage(int id)
{
    // Read once a run: the panel is filled again at every alarm blink.
    auto known = messages.find(id);
    if (known != messages.end())
        return known->second;
    auto text = std::make_shared<wxString>();
    IBPP::Database db = DB.Connection;
    TDbCallResult call = RunDbCall([db, id, text] {
        try {
            *text = ReadUserMessageText(db, id);
        } catch (const std::exception &e) {
            log_error("User message %d: %s\n", id, e.what());
        }
    });
    if (call != TDbCallResult::Done)
        return wxString(); // asked again at the next filling
    messages[id] = *text;
    return *text;
}

void TSampleMeasPanel::FillInfoPanel()
{
    // Before OnInitialize there is no panel to fill.
    if (!infoPanel)
        return;
    TInfoInput in;
    in.elapsed = run.elapsed;
    in.measurePeriod = setup->measurePeriod;
    in.totalCounts = run.totalCounts;
    in.countRate = run.countRate;
    in.deadTime = run.deadTime;
    in.analysisCountdown = run.analysisCountdown;
    in.methodName = setup->methodName;
    in.records = RecordCopies();
    in.eval = eval.get();
    in.lsqMode = setup->lsqMode;
    in.identMode = setup->identMode;
    in.hasLimits = setup->hasLimits;
    in.checkSumAct = setup->checkSumAct;
    in.checkSumNormAct = setup->checkSumNormAct;
    in.checkSum2NormAct = setup->checkSum2NormAct;
    in.finished = finished;
    in.alarmBlink = alarm->blink;
    // The model decides every text and colour without the display. The code below only copies it
    // into the controls between Freeze and Thaw.
    TInfoModel m = BuildInfoModel(in, [this](int id) { return ReadUserMessage(id); });

    infoPanel->Freeze();
    timeValue->SetLabel(m.time);
    countsValue->SetLabel(m.counts);
    cpsValue->SetLabel(m.cps);
    deadTimeValue->SetLabel(m.deadTime);
    nextIterationValue->SetLabel(m.nextIteration);
    qualityValue->SetLabel(m.quality);
    // Both lists are rebuilt entirely on each fill.
    descriptionList->DeleteAllItems();
    for (const TDescRow &d : m.description) {
        long i = descriptionList->InsertItem(descriptionList->GetItemCount(), d.label);
        descriptionList->SetItem(i, 1, d.value);
        if (d.blue)
            descriptionList->SetItemTextColour(i, Colour(meascolour::Blue));
    }
    resultList->DeleteAllItems();
    for (const TResultRow &r : m.results) {
        long i = resultList->InsertItem(resultList->GetItemCount(), r.flag);
        resultList->SetItem(i, 1, r.nuclide);
        resultList->SetItem(i, 2, r.activity);
        resultList->SetItem(i, 3, r.sign);
        resultList->SetItem(i, 4, r.sd);
        resultList->SetItem(i, 5, r.units);
        resultList->SetItemTextColour(i, Colour(r.colour));
    }
    if (m.clearMessage)
        messageText->Clear();
    // Keep leaves the colours as they are. Otherwise plain colours, or alarm colours for the
    // current blink, are applied.
    if (m.colours != TColourMode::Keep) {
        TColourSet c = m.colours == TColourMode::Plain ? PlainColours() : AlarmColours(m.alarmBlink);
        messageText->SetForegroundColour(Colour(c.messageText));
        messageText->SetBackgroundColour(Colour(c.messageBackground));
        resultList->SetBackgroundColour(Colour(c.lists));
        descriptionList->SetBackgroundColour(Colour(c.lists));
        if (c.panelChanged)
            infoPanel->SetBackgroundColour(Colour(c.panel));
    }
    // After the colour set: a message keeps its own colour (a failed
    // evaluation is told in red on the plain colours).
    if (m.setMessage) {
        messageText->SetValue(m.message);
        messageText->SetForegroundColour(Colour(m.messageColour));
    }
    infoPanel->Thaw();
    infoPanel->Refresh();
}

// A run counts as finished even when no alarm is raised. The alarm needs both the request and a
// limit that was exceeded or an unknown nuclide.
void TSampleMeasPanel::FinishMeasurement(int raiseAlarm)
{
    finished = 1;
    if (!raiseAlarm || (eval->overLimitBits == 0 && eval->unknownNuclide == 0))
        return;
    alarm->Raise();
    // The blink advances every 500 ms through OnTime.
    if (alarmTimer)
        alarmTimer->Start(500);
}

// The panel is refilled so the alarm colours give way to the plain ones.
void TSampleMeasPanel::StopAlarm()
{
    alarm->Stop();
    if (alarmTimer)
        alarmTimer->Stop();
    FillInfoPanel();
}

void TSampleMeasPanel::OnTime(wxTimerEvent &)
{
    // The blink waits for the call the window waits on.
    if (DbCallWaiting())
        return;
    alarm->Tick();
    FillInfoPanel();
}

// The running state is read before OnStop, which ends the run.
void TSampleMeasPanel::OnBtnStop(wxCommandEvent &)
{
    const bool wasRunning = run.Running();
    run.OnStop();
    // A stored incomplete measurement has its own line when storing failed.
    if (wasRunning && run.Phase() == TRunPhase::Interrupted && !storeTried)
        LogRunEvent(EndReason());
}

bool TSampleMeasPanel::DeviceConnected()
{
    return Device && Device->IsConnected();
}

bool TSampleMeasPanel::DatabaseConnected()
{
    return DB.IsConnected();
}

bool TSampleMeasPanel::PrepareDevice()
{
    return Device->MeasurePrepare(false);
}

bool TSampleMeasPanel::StartDevice(int period)
{
    return Device->StartMeasure(period, true);
}

void TSampleMeasPanel::StopDevice()
{
    Device->StopMeasure();
}

void TSampleMeasPanel::SetOperation(int operation)
{
    Operation = operation;
}

// The Completed text reads the store flags at the moment it is shown.
void TSampleMeasPanel::ShowStatus(TRunStatus status)
{
    if (!statusLabel)
        return;
    switch (status) {
    case TRunStatus::Beginning: statusLabel->SetLabel(_("Beginning sample measurement...")); break;
    case TRunStatus::Progress: statusLabel->SetLabel(_("Sample measurement progress:")); break;
    case TRunStatus::Completed: statusLabel->SetLabel(CompletionText()); break;
    case TRunStatus::Interrupted:
        statusLabel->SetLabel(waitingToStore ? _("Measurement interrupted! The sample waits to be stored.")
                                             : _("Measurement interrupted!"));
        break;
    }
    if (controlSizer)
        controlSizer->Layout();
}

void TSampleMeasPanel::ShowProgress(bool shown)
{
    if (!progress)
        return;
    progress->Show(shown);
    if (controlSizer)
        controlSizer->Layout();
}

// Clamped to the gauge's range: 130 shows 100, and -5 shows 0.
void TSampleMeasPanel::SetProgress(int percent)
{
    if (progress)
        progress->SetValue(std::min(100, std::max(0, percent)));
}

void TSampleMeasPanel::EnableStop(bool enabled)
{
    if (stopButton)
        stopButton->Enable(enabled);
}

void TSampleMeasPanel::Evaluate(const TSpectrum &accumulated)
{
    CalcResults(accumulated);
    if (Options.VerboseTemporary)
        WriteDiagnostics(run.elapsed);
}

void TSampleMeasPanel::Store(const TSpectrum &accumulated)
{
    SaveToDB(accumulated);
}

void TSampleMeasPanel::ShowSpectrum(const TSpectrum &accumulated)
{
    if (!spectView || !spectView->SpectPanel)
        return;
    TSpectrum shown = accumulated;
    spectView->SetDevSpect(0, &shown);
    spectView->SpectPanel->Paint(false);
}

// No store tried, or a successful store, reads as plain completion. Otherwise the text tells
// whether the sample waits for the database or was not stored.
wxString TSampleMeasPanel::CompletionText() const
{
    if (!storeTried || lastStoreOk)
        return _("Measurement completed.");
    if (waitingToStore)
        return _("Measurement completed. The sample waits to be stored.");
    return _("Measurement completed. The sample was not stored.");
}

// When the completion question follows a failed store, the text and icon are replaced by the
// store's outcome. The store's error is added only when the sample is not waiting.
bool TSampleMeasPanel::Ask(TRunQuestion question)
{
    TRunQuestionText q = MeasQuestionText(question);
    wxString text = wxGetTranslation(q.text);
    long style = q.style;
    // Only a stored sample is a success.
    if (question == TRunQuestion::Completed && storeTried && !lastStoreOk) {
        text = CompletionText();
        style = wxOK | wxICON_WARNING;
        if (!waitingToStore) {
            text += " " + wxGetTranslation(lastStoreError);
            style = wxOK | wxICON_ERROR;
        }
    }
    int answer = ZolMessageBox(text, wxGetTranslation(q.caption), style, this);
    // A question is answered only by Yes; a notice only needs closing.
    return answer == wxYES || (!(style & wxYES_NO) && answer == wxOK);
}

// Only the accumulated spectrum is asked for; no last packet is passed.
TSpectrum TSampleMeasPanel::DeviceAccumulated()
{
    TSpectrum s;
    std::memset(&s, 0, sizeof s);
    Device->GetSpectra(nullptr, &s);
    return s;
}

// Queued on the parent's handler, so the host handles it after this call returns. The next-sample
// value travels as the event's integer, and without a parent nothing is sent.
void TSampleMeasPanel::PostNextSample(int next)
{
    wxWindow *parent = GetParent();
    if (!parent)
        return;
    wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, ID_MEASUREMENT_FINISHED);
    ev->SetInt(next);
    parent->GetEventHandler()->QueueEvent(ev);
}

// Without a running run, nothing is stopped or logged and the result is false.
bool TSampleMeasPanel::AbandonRun(const wxString &reason)
{
    if (!run.Running())
        return false;
    run.Abandon();
    watchTimer->Stop();
    LogRunEvent(reason);
    return true;
}
