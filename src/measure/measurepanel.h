// The measurement page of the main window: the host of the sample workflow.
// Its switcher shows one sub-page at a time and it moves between them on the
// messages they post (wxEVT_MENU command events queued to the switcher, the
// sub-pages' parent, from where they rise to this page; the event's integer
// carries the record id):
//   1280 method chosen (method id)      -> sample description
//   2904 start measurement              -> measuring page, live run
//   2905 simulate from a stored spectrum -> the browse page (if registered)
//   2906 load from the instrument        -> the import page
//   5421 spectrum chosen (DB_SPECT.ID)  -> measuring page, replay of that row
//   4365 measurement finished (1: next sample) -> sample description again
// With automatic repetition (options AutoRepeatMeas, NumberMeasRepetions) a
// 300 ms timer starts the next measurement of a series from the description
// form; NumberMeasRepetions is the series' total, the first one included.
//
// The import page (results) is built on the first 2906 and kept. The browse
// page belongs to a library above this one: it is made by a factory
// registered before the first use (built on the first 2905 and kept); without
// a factory the message does nothing.
// Either page is a sub-page of this host: its parent is the host's switcher,
// it is shown through the switcher and, when the operator has chosen (browse
// page) or stored (import page) a spectrum, it queues
//     wxCommandEvent *ev = new wxCommandEvent(wxEVT_MENU, ID_SPECTRUM_CHOSEN);
//     ev->SetInt(spectId);
//     GetParent()->GetEventHandler()->QueueEvent(ev);
// The browse page's factory configures it for this use (the browser lists stored
// samples, heading "Select spectrum for measurement simulation", button
// "Select"). The host then replays that DB_SPECT row with the chosen method
// and the description taken before the button was pressed.
#pragma once

#include "measure/page_ids.h"

#include "app/zolpanel.h"
#include "devices/zol_device.h"
#include "ui/gendlg.h"

#include <wx/arrstr.h>

#include <functional>

class TChanger;
class TMethodSelectPanel;
class TSampleDescPanel;
class TSampleMeasPanel;
class wxCommandEvent;
class wxTimer;
class wxTimerEvent;

enum { ID_MEASURE_REPEAT_TIMER = 0 };

using TMeasureSubPageFactory = std::function<TZolPanel *(wxWindow *parent)>;
// The stored-spectrum browser shown for "Simulate" (2905).
void SetMeasureBrowsePageFactory(TMeasureSubPageFactory factory);

class TMeasurePanel : public TZolPanel {
public:
    explicit TMeasurePanel(wxWindow *parent);
    ~TMeasurePanel() override;

    bool OnAllowActivate() override;
    bool OnAllowDeactivate() override;
    bool OnActivate() override;

    // Instrument spectra while Operation is 3; `events`: how many instrument
    // events this one stands for (newer ones replace older while we are busy).
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated, int events = 1);
    bool IsMeasuring();
    // Remote start of the method at that list position with the command's
    // "NAME:value" texts: -1 when there is no such method or the method
    // list's read was given up, -2 when a value fails the form's checks or
    // the fields' read failed (nothing starts), -3 when the instrument did
    // not answer or refused the start, else 0, also when the preparation
    // refused the measurement (silently, with an events-log line).
    // *methodName gets the method's name when there is one, *refusal the
    // reason of a negative result.
    int ForceMeas(int methodIndex, wxArrayString entries, wxString *methodName = nullptr, wxString *refusal = nullptr);
    // The operator is being asked about the last run (its stop or end is
    // being handled, a question or notice of it is open): the page and its
    // sample description belong to that run until it has handed on.
    bool AskingOperator() const;
    // The measuring page is shown with a run that was started remotely
    // (going or ended): nobody is at the screen for a box.
    bool HoldsRemoteRun() const;
    // The instrument was lost: a going run ends before the page is left.
    void InstrumentLost();
    // The program ends: a going run ends unstored, the events log naming
    // its sample and `reason`. True when a run was going.
    bool AbandonRun(const wxString &reason);
    void StartTimer() {}
    void StopTimer() {}

    TMethodSelectPanel *methodPanel = nullptr;
    TSampleDescPanel *descPanel = nullptr;
    TSampleMeasPanel *measPanel = nullptr;
    TZolPanel *browsePanel = nullptr;
    TZolPanel *importPanel = nullptr;
    TChanger *changer = nullptr;
    wxTimer *repeatTimer = nullptr;
    int methodId = 0;
    TDlgRecords records;
    float weight = 1.0f;
    int repeatPending = 0;
    int repeatCount = 0;

private:
    void OnMethodSelected(wxCommandEvent &event);
    void OnStartMeasurement(wxCommandEvent &event);
    void OnSimulate(wxCommandEvent &event);
    void OnLoadFromDevice(wxCommandEvent &event);
    void OnMeasurementFinished(wxCommandEvent &event);
    void OnSpectrumChosen(wxCommandEvent &event);
    void OnTime(wxTimerEvent &event);
    void StartLive();
    int Repetitions() const;
};
