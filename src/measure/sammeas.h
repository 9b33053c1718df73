// The sample measuring page, last sub-page of the measurement host: prepares
// a measurement of the chosen method (refusals shown when interactive), runs
// it live with the instrument's spectra, evaluates it at event 30, every 10th
// and at the end, stores, exports and prints it, raises the alarm, and hands
// on to the next sample (message 4365). A stored spectrum is replayed instead
// when the host gives its id. The decisions are made by the display-free
// parts (meas_run, meas_eval, meas_store, meas_display); this class turns
// them into windows, boxes of the dialog service and the instrument.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"
#include "measure/meas_alarm.h"
#include "measure/meas_eval.h"
#include "measure/meas_run.h"
#include "measure/meas_store.h"
#include "measure/pending_sample.h"
#include "measure/prepare.h"
#include "measure/sample_desc.h"

#include <wx/string.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class TDlgRecords;
class TGenButton;
class TZolSpectPanel;
class wxBoxSizer;
class wxGauge;
class wxListCtrl;
class wxPanel;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;

enum {
    ID_MEASUREMENT_FINISHED = 4365,
    ID_SAMPLE_MEAS_STOP = 5001,
    ID_SAMPLE_MEAS_ALARM_TIMER = 5002,
    ID_SAMPLE_MEAS_WATCH_TIMER = 5003,
};

class TSampleMeasPanel : public TZolPanel, private TRunHost {
public:
    explicit TSampleMeasPanel(wxWindow *parent);
    ~TSampleMeasPanel() override;

    // spectId -1: live run; otherwise the DB_SPECT row to replay.
    void SetParams(int methodId, TDlgRecords *records, float weight, int spectId, int interactive, int repetitions);
    // 0 when started (live) or replayed; a refusal code of prepare.h otherwise.
    int PrepareMeasurement();

    bool OnAllowActivate() override;
    bool OnAllowDeactivate() override;
    bool OnActivate() override { return true; }
    bool OnDeactivate() override;
    bool OnInitialize() override;

    // One delivered spectrum standing for `events` instrument events.
    void OnSpectrum(TSpectrum *lastPacket, TSpectrum *accumulated, int events = 1);
    bool IsMeasuring() const;
    // The run was started by the TCP command "MEAS" (no boxes).
    bool IsRemote() const { return interactive == 0; }
    // The refusal code of the last activation (0 when it was started).
    int LastRefusal() const { return lastRefusal; }
    // The instrument was lost: a going run ends now (nothing stored, no
    // question), before the main window switches the page.
    void InstrumentLost();

    void CalcResults(const TSpectrum &spectrum);
    // Stores the measurement; export (and later the print) only after the
    // commit. A failure is shown captioned "Error" (logged when remote).
    void SaveToDB(const TSpectrum &spectrum);
    void PrintSample();
    wxString ReadUserMessage(int id);
    void FillInfoPanel();
    void FinishMeasurement(int raiseAlarm);
    void StopAlarm() override;

    // Test access.
    const TMeasureRun &Run() const { return run; }
    const TEvalResult &Results() const { return *eval; }
    const TMeasureSetup &Setup() const { return *setup; }
    TMeasureAlarm &Alarm() { return *alarm; }
    void SetAlarmPlayer(std::unique_ptr<TAlarmPlayer> player);
    int sampleId = 0; // the last sample stored
    bool lastStoreOk = false;
    wxString lastStoreError;
    // Called before each statement of a store (tests break the connection there).
    std::function<void(const char *table)> storeHook;

    TZolSpectPanel *spectView = nullptr;
    TGenButton *stopButton = nullptr;
    wxStaticText *statusLabel = nullptr;
    wxGauge *progress = nullptr;
    wxPanel *infoPanel = nullptr;
    wxListCtrl *descriptionList = nullptr;
    wxListCtrl *resultList = nullptr;
    wxTextCtrl *messageText = nullptr;
    wxStaticText *timeValue = nullptr, *countsValue = nullptr, *cpsValue = nullptr, *deadTimeValue = nullptr;
    wxStaticText *nextIterationValue = nullptr, *qualityValue = nullptr;

private:
    // The run's requests.
    bool DeviceConnected() override;
    bool DatabaseConnected() override;
    bool PrepareDevice() override;
    bool StartDevice(int period) override;
    void StopDevice() override;
    void SetOperation(int operation) override;
    void ShowStatus(TRunStatus status) override;
    void ShowProgress(bool shown) override;
    void SetProgress(int percent) override;
    void EnableStop(bool enabled) override;
    void Evaluate(const TSpectrum &accumulated) override;
    bool ResultsValid() override { return eval->resultsValid; }
    void Finish(bool raiseAlarm) override { FinishMeasurement(raiseAlarm ? 1 : 0); }
    void Fill() override { FillInfoPanel(); }
    void FileSample(const TSpectrum &accumulated) override;
    void Store(const TSpectrum &accumulated) override;
    void Print() override { PrintSample(); }
    void ShowSpectrum(const TSpectrum &accumulated) override;
    bool Ask(TRunQuestion question) override;
    TSpectrum DeviceAccumulated() override;
    void PostNextSample(int next) override;
    void RunEnded(TRunPhase why) override;

    void CreateInfoPanel();
    void OnBtnStop(wxCommandEvent &event);
    void OnTime(wxTimerEvent &event);
    // The look for a silent instrument while the run goes.
    void OnWatch(wxTimerEvent &event);
    void StopPage(); // hides the gauge, disables Stop, Operation 0
    void WriteDiagnostics(int n);
    std::vector<TSampleRecord> RecordCopies() const;
    // What a store of `spectrum` writes, with the run's values.
    TStoreInput StoreInput(const TSpectrum &spectrum) const;
    // The events-log line of a run that ends without a stored sample.
    void LogRunEvent(const wxString &reason);
    // Why a going run ended without its end: lost instrument or stopped.
    wxString EndReason();
    // What the page and the completion box say of a completed run's sample.
    wxString CompletionText() const;

    int methodId = 0;
    TDlgRecords *records = nullptr;
    float weight = 1.0f;
    int spectId = -1;
    int interactive = 1;
    int repetitions = 0;
    int finished = 0;
    bool storedThisRun = false;
    bool waitingToStore = false; // this run's sample waits for the database
    bool storeTried = false;     // SaveToDB ran for this run
    int lastRefusal = 0;

    // The finished sample's file, claimed from the run's end until its store.
    std::unique_ptr<TSampleClaim> claim;
    std::unique_ptr<TMeasureSetup> setup;
    std::map<int, wxString> messages; // the user messages read in this run
    std::unique_ptr<TEvalResult> eval;
    TMeasureRun run{this};
    std::unique_ptr<TMeasureAlarm> alarm;
    wxTimer *alarmTimer = nullptr;
    wxTimer *watchTimer = nullptr;
    bool watchHeld = false; // the watch's turn came during a call the window waited on
    wxPanel *controlPanel = nullptr;
    wxBoxSizer *controlSizer = nullptr;

public:
    // The program ends: a going run ends unstored, without a question, the
    // instrument told to stop, and the events log says why. True when a run
    // was going.
    bool AbandonRun(const wxString &reason);
};
