/*
 * The sample-measurement page: a changer holds the method choice, description and measurement
 * sub-pages, and menu events switch between them: a chosen method leads to the description, a
 * start to the measurement, and a finished measurement back to the description. With automatic
 * repetition on, a finished run sets repeatPending and the 300 ms timer starts the next run of the
 * series. The browse and import sub-pages are built on first use. ForceMeas drives the same steps
 * for a remote client and reports why it refused. While Operation is 3 the page counts as
 * measuring.
 */
#include "measure/measurepanel.h"

#include "app/globals.h"
#include "app/options.h"
#include "database/db_call.h"
#include "measure/metpan.h"
#include "measure/prepare.h"
#include "measure/samdesc.h"
#include "measure/sammeas.h"
#include "results/spectimp.h"

#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/timer.h>

namespace {

TMeasureSubPageFactory &BrowseFactory()
{
    // Built on first use; stays empty until SetMeasureBrowsePageFactory is called, and then
    // OnSimulate shows nothing.
    static TMeasureSubPageFactory f;
    return f;
}

} // namespace

void SetMeasureBrowsePageFactory(TMeasureSubPageFactory factory)
{
    // A browse panel built already is kept: OnSimulate asks the factory only while browsePanel is
    // null.
    BrowseFactory() = std::move(factory);
}

TMeasurePanel::TMeasurePanel(wxWindow *parent) : TZolPanel(parent)
{
    changer = new TChanger(this, -1);
    methodPanel = new TMethodSelectPanel(changer, _("Select method for sample measurement"), true);
    descPanel = new TSampleDescPanel(changer);
    measPanel = new TSampleMeasPanel(changer);
    changer->AddPanel(methodPanel);
    changer->AddPanel(descPanel);
    changer->AddPanel(measPanel);
    wxBoxSizer *sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(changer, 1, wxEXPAND);
    SetSizer(sizer);

    Bind(wxEVT_MENU, &TMeasurePanel::OnMethodSelected, this, ID_METHOD_SELECTED);
    Bind(wxEVT_MENU, &TMeasurePanel::OnStartMeasurement, this, ID_SAMPLE_START);
    Bind(wxEVT_MENU, &TMeasurePanel::OnSimulate, this, ID_SAMPLE_SIMULATE);
    Bind(wxEVT_MENU, &TMeasurePanel::OnLoadFromDevice, this, ID_SAMPLE_LOAD_FROM_DEVICE);
    Bind(wxEVT_MENU, &TMeasurePanel::OnMeasurementFinished, this, ID_MEASUREMENT_FINISHED);
    Bind(wxEVT_MENU, &TMeasurePanel::OnSpectrumChosen, this, ID_SPECTRUM_CHOSEN);
    // The timer only polls for a pending repetition; it runs for the panel's whole life and is
    // stopped before the destructor deletes it.
    repeatTimer = new wxTimer(this, ID_MEASURE_REPEAT_TIMER);
    Bind(wxEVT_TIMER, &TMeasurePanel::OnTime, this, ID_MEASURE_REPEAT_TIMER);
    repeatTimer->Start(300);
}

TMeasurePanel::~TMeasurePanel()
{
    repeatTimer->Stop();
    delete repeatTimer;
}

bool TMeasurePanel::OnAllowActivate()
{
    return methodPanel->OnAllowActivate();
}

bool TMeasurePanel::OnAllowDeactivate()
{
    // Leaving while measuring is up to the measurement sub-page; otherwise it is always allowed.
    if (Operation == 3)
        return measPanel->OnAllowDeactivate();
    return true;
}

bool TMeasurePanel::OnActivate()
{
    // Each activation starts from empty description records and the method choice.
    records.DoEmpty();
    changer->Set(methodPanel);
    return true;
}

void TMeasurePanel::OnSpectrum(TSpectrum *last, TSpectrum *accumulated, int events)
{
    measPanel->OnSpectrum(last, accumulated, events);
}

bool TMeasurePanel::IsMeasuring()
{
    return Operation == 3;
}

bool TMeasurePanel::AskingOperator() const
{
    return measPanel && measPanel->Run().AskingOperator();
}

bool TMeasurePanel::HoldsRemoteRun() const
{
    return changer->Current == measPanel && measPanel->IsRemote();
}

void TMeasurePanel::InstrumentLost()
{
    if (Operation == 3)
        measPanel->InstrumentLost();
}

bool TMeasurePanel::AbandonRun(const wxString &reason)
{
    return measPanel && measPanel->AbandonRun(reason);
}

int TMeasurePanel::Repetitions() const
{
    // 0 when automatic repetition is off, else the configured length of a series.
    return Options.AutoRepeatMeas ? Options.NumberMeasRepetions : 0;
}

void TMeasurePanel::StartLive()
{
    // -1 as the spectrum choice; OnSpectrumChosen passes the chosen one instead, with no
    // repetitions.
    measPanel->SetParams(methodId, &records, weight, -1, 1, Repetitions());
    changer->Set(measPanel);
}

void TMeasurePanel::OnMethodSelected(wxCommandEvent &event)
{
    methodId = event.GetInt();
    descPanel->SetParams(methodId, &records, &weight, 1);
    changer->Set(descPanel);
}

void TMeasurePanel::OnStartMeasurement(wxCommandEvent &)
{
    // A series started by the operator counts from its first measurement,
    // also when an earlier series was interrupted.
    repeatCount = 0;
    repeatPending = 0;
    StartLive();
}

void TMeasurePanel::OnSimulate(wxCommandEvent &)
{
    if (!browsePanel && BrowseFactory()) {
        browsePanel = BrowseFactory()(changer);
        if (browsePanel)
            changer->AddPanel(browsePanel);
    }
    if (browsePanel)
        changer->Set(browsePanel);
}

void TMeasurePanel::OnLoadFromDevice(wxCommandEvent &)
{
    if (!importPanel) {
        importPanel = new TSpectImportPanel(changer);
        changer->AddPanel(importPanel);
    }
    changer->Set(importPanel);
}

void TMeasurePanel::OnMeasurementFinished(wxCommandEvent &event)
{
    // A run started after the message was posted (a remote one) is not the
    // one the answer was about: it goes on.
    const TRunPhase phase = measPanel->Run().Phase();
    // An answer of 0 leaves the page where it is.
    if (event.GetInt() == 0 || phase == TRunPhase::Running || phase == TRunPhase::Ending)
        return;
    descPanel->SetParams(methodId, &records, &weight, 1);
    changer->Set(descPanel);
    if (Options.AutoRepeatMeas)
        repeatPending = 1;
}

void TMeasurePanel::OnSpectrumChosen(wxCommandEvent &event)
{
    measPanel->SetParams(methodId, &records, weight, event.GetInt(), 1, 0);
    changer->Set(measPanel);
}

void TMeasurePanel::OnTime(wxTimerEvent &)
{
    // The next measurement of a series starts after the call the window
    // waits on, not inside it.
    if (!repeatPending || DbCallWaiting())
        return;
    repeatPending = 0;
    // With NumberMeasRepetions 3: the operator's start runs with count 0; after it the count
    // becomes 1 and the second run starts, then 2 and the third, then 3, which resets the count
    // and ends the series, three runs in all.
    repeatCount++;
    if (repeatCount >= Options.NumberMeasRepetions) {
        repeatCount = 0;
        return;
    }
    // A description that is not accepted ends the series here; repeatCount is kept until the next
    // start resets it.
    if (!descPanel->GetDescription())
        return;
    StartLive();
}

int TMeasurePanel::ForceMeas(int methodIndex, wxArrayString entries, wxString *methodName, wxString *refusal)
{
    // Return codes: -1 for no database answer or no such method, -2 for a refused description, -3
    // for no instrument, 0 otherwise.
    if (!changer->Set(methodPanel) && methodPanel->DatabaseSilent()) {
        if (refusal)
            *refusal = kDbNoAnswerReason;
        return -1;
    }
    int id = methodPanel->ForceSelect(methodIndex);
    if (id < 0) {
        if (refusal)
            *refusal = "no method at this position of the method list";
        return -1;
    }
    // The cast turns a negative index into a huge one, so no name is copied for it.
    if (methodName && size_t(methodIndex) < methodPanel->methodNames.size())
        *methodName = methodPanel->methodNames[size_t(methodIndex)];
    repeatCount = 0;
    repeatPending = 0;
    records.DoEmpty();
    if (!descPanel->ForceFill(id, &records, &weight, entries, refusal))
        return -2; // nothing starts, nothing is stored
    // A forced run has no repetitions.
    measPanel->SetParams(id, &records, weight, -1, 0, 0);
    // The client is told when the instrument cannot measure; the other
    // refusals of the preparation are only logged.
    if (!changer->Set(measPanel) && measPanel->LastRefusal() == PREP_NO_INSTRUMENT) {
        if (refusal)
            *refusal = wxString::FromUTF8(PrepareMessageKey(PREP_NO_INSTRUMENT));
        return -3;
    }
    return 0;
}
