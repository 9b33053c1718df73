/*
 * The gain setup page drives the instrument's gain setup once per spectrum under a Start/Stop
 * button, a state line, a gauge and an info panel. OnAction calls Start(true), which prepares the
 * device, records the old settings and starts a measurement. Each OnSpectrum updates the view,
 * asks Device->GainSetup for a result and lets TGainRun choose: continue, restart via
 * Start(false), store via InsertToDb, or fail and Stop. TStepGuard sets inStep around each step
 * and yield so nested spectrum events return at once; Operation is 1 while a measurement runs.
 */
#include "measure/gainsetup.h"

#include "app/fs.h"
#include "app/globals.h"
#include "app/options.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "measure/gain_repo.h"
#include "measure/gainsetupinfo.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <exception>

// Id 0 is actionButton's, created with that id in OnInitialize.
wxBEGIN_EVENT_TABLE(TGainSetupPanel, TZolPanel)
    EVT_BUTTON(0, TGainSetupPanel::OnAction)
wxEND_EVENT_TABLE()

namespace {

// Guards a step of the run against spectrum events handled inside it.
class TStepGuard {
public:
    // The previous value is kept so that nested guards restore it: an inner guard puts back true
    // and only the outermost clears the flag.
    explicit TStepGuard(bool &flag) : Flag(flag), Was(flag) { Flag = true; }
    ~TStepGuard() { Flag = Was; }

private:
    bool &Flag;
    bool Was;
};

} // namespace

TGainSetupPanel::TGainSetupPanel(wxWindow *parent) : TZolPanel(parent) {}

void TGainSetupPanel::YieldDropping()
{
    TStepGuard guard(inStep);
    // inStep is set for the whole yield, so spectra delivered during it are dropped by OnSpectrum;
    // Yield(true) returns at once inside another yield.
    if (wxTheApp)
        wxTheApp->Yield(true);
}

bool TGainSetupPanel::OnInitialize()
{
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    topPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSIMPLE_BORDER);
    sizer->Add(topPanel, 0, wxEXPAND);
    spectView = new TZolSpectPanel(this, 0);
    sizer->Add(spectView, 1, wxEXPAND);

    topSizer = new wxBoxSizer(wxHORIZONTAL);
    FS.LoadBitmap(&startBitmap, "icons/start.png");
    FS.LoadBitmap(&stopBitmap, "icons/stop.png");
    actionButton = new TGenButton(topPanel, 0, _("Start"), startBitmap);
    topSizer->Add(actionButton, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    stateText = new wxStaticText(topPanel, wxID_ANY, wxEmptyString);
    stateText->SetFont(bold);
    topSizer->Add(stateText, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // Needs stateText, created just above.
    DisplayNuclideReq();
    gauge = new wxGauge(topPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH | wxSIMPLE_BORDER);
    topSizer->Add(gauge, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    // Hidden until the first spectrum of a run shows it through gaugePending.
    gauge->Hide();
    topPanel->SetSizer(topSizer);
    SetSizer(sizer);
    CreateInfoPanel();
    Layout();
    return true;
}

void TGainSetupPanel::CreateInfoPanel()
{
    wxPanel *info = spectView->CreateInfoPanel(wxColour(255, 241, 190));
    wxFont bold(14, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD);
    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    wxStaticText *title = new wxStaticText(info, wxID_ANY, _("GAIN SETUP"));
    title->SetFont(bold);
    sizer->Add(title, 0, wxALIGN_CENTER | wxALL, 8);
    const wxString captions[] = {_("Stage:"),    _("Stage time:"), _("High voltage:"),
                                 _("ADC gain:"), _("ADC offset:"), _("Temperature:"),
                                 _("Channel:"),  _("Energy:"),     _("Counts:")};
    // Parallel to captions; the loop creates each value label and stores it in the member it
    // points to, nine of each.
    wxStaticText **values[] = {&stageValue,       &stageTimeValue, &hvValue,     &adcGainValue, &adcOffsetValue,
                               &temperatureValue, &channelValue,   &energyValue, &countsValue};
    for (int i = 0; i < 9; i++) {
        wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(info, wxID_ANY, captions[i]), 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        *values[i] = new wxStaticText(info, wxID_ANY, wxEmptyString);
        row->Add(*values[i], 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        sizer->Add(row, 1, wxEXPAND | wxALL, 4);
    }
    // The canvas fills the last three rows itself; FillInfoPanel sets only the first six.
    spectView->SetLabels(channelValue, energyValue, countsValue);
    info->SetSizer(sizer);
    spectView->FitInfoPanel();
}

void TGainSetupPanel::FillInfoPanel()
{
    // Returns before CreateInfoPanel has created the labels.
    if (!stageValue)
        return;
    TGainReadout r =
        GainReadout(run.stage, Device->GetMaxStabStages(), stageTime, Options.GainSetupPeriod, Device->HVVolts,
                    Device->GainValue, Device->OffsetValue, Device->GetTemperature(false));
    stageValue->SetLabel(r.stage);
    stageTimeValue->SetLabel(r.stageTime);
    hvValue->SetLabel(r.hv);
    adcGainValue->SetLabel(r.adcGain);
    adcOffsetValue->SetLabel(r.adcOffset);
    temperatureValue->SetLabel(r.temperature);
    // The box grows with its longest value.
    spectView->FitInfoPanel();
}

void TGainSetupPanel::DisplayNuclideReq()
{
    if (stateText)
        stateText->SetLabel(GainSourceRequest(Options.StabNuclide));
}

void TGainSetupPanel::SetProgress(int stage, int elapsed)
{
    // A negative elapsed time is kept as 0, and stageTime feeds the stage time label in
    // FillInfoPanel.
    stageTime = elapsed < 0 ? 0 : elapsed;
    if (gauge)
        gauge->SetValue(GainProgress(stage, stageTime, Options.GainSetupPeriod));
}

bool TGainSetupPanel::OnActivate()
{
    // Ends any earlier measurement and resets the button before the canvas is set up again.
    Stop();
    if (spectView && spectView->SpectPanel) {
        TSpectPanel *canvas = spectView->SpectPanel;
        canvas->SetNumChannels(Device->GetNumChannels());
        TGainMarkers m = GainMarkers(*Device, Options.StabNuclide);
        canvas->SetGainSetup((float)m.ch1, (float)m.ch2, Options.GainSetupThreshold);
        canvas->SetEnergyParams(Device->Calib.a0, Device->Calib.a1, Device->Calib.a2, Device->Calib.calc);
        spectView->Clear();
    }
    run.Begin();
    stageTime = 0;
    if (gauge)
        gauge->SetValue(0);
    FillInfoPanel();
    return true;
}

bool TGainSetupPanel::OnDeactivate()
{
    return true;
}

void TGainSetupPanel::Start(bool fresh)
{
    TStepGuard guard(inStep);
    // Only a fresh run resets the counters and the gauge, reads the parameters, records the old
    // values and clears the spectrum; Start(false) keeps run.stage for the next stage.
    if (fresh) {
        stateText->SetLabel(_("Beginning gain setup..."));
        actionButton->SetText(_("Stop"));
        actionButton->SetBitmap(stopBitmap);
        topSizer->Layout();
        run.Begin();
        stageTime = 0;
        gauge->SetValue(0);
        YieldDropping();
        if (!Device->MeasurePrepare(false)) {
            Stop();
            ZolMessageBox(_("Device communicating error.Params could not be read!"), _("Error"), wxOK | wxICON_ERROR,
                          this);
            return;
        }
        // Captured after MeasurePrepare, so they are the instrument's values before any
        // correction; InsertToDb stores them as the OLD_ fields.
        oldHV = Device->HVVolts;
        oldAdcGain = Device->GainValue;
        oldAdcOffset = Device->OffsetValue;
        oldFwhmCs137 = Device->GetFWHMCs137();
        if (spectView)
            spectView->Clear();
    }
    YieldDropping();
    // A refused start would leave a run that no spectrum ever ends.
    if (!Device->StartMeasure(Options.GainSetupPeriod, true)) {
        Stop();
        ZolMessageBox(_("Device communicating error.Params could not be read!"), _("Error"), wxOK | wxICON_ERROR,
                      this);
        return;
    }
    // Operation becomes 1 only after the device accepted the measurement; the next spectrum shows
    // the gauge.
    gaugePending = true;
    Operation = 1;
}

void TGainSetupPanel::Stop()
{
    // Also called from inside Start and OnSpectrum; the nested guard keeps their inStep set.
    TStepGuard guard(inStep);
    if (gauge)
        gauge->Hide();
    DisplayNuclideReq();
    if (actionButton) {
        actionButton->SetText(_("Start"));
        actionButton->SetBitmap(startBitmap);
    }
    if (topSizer)
        topSizer->Layout();
    YieldDropping();
    Device->StopMeasure();
    Operation = 0;
}

void TGainSetupPanel::OnSpectrum(TSpectrum *last, TSpectrum *accumulated)
{
    // A spectrum handled while a step yields would evaluate a run that is
    // between two states (twice stored, or corrected on a stale spectrum).
    if (inStep || !stateText)
        return;
    TStepGuard guard(inStep);
    stateText->SetLabel(_("Gain setup progress:"));
    SetProgress(run.stage, last->elapsed);
    if (gaugePending) {
        gauge->Show();
        topSizer->Layout();
        gaugePending = false;
    }
    FillInfoPanel();
    if (spectView && spectView->SpectPanel) {
        spectView->SetDevSpect(0, accumulated);
        spectView->SpectPanel->Paint(false);
    }
    // State 1 ends the stage: its preset was reached, which decides Failure against Continue.
    const bool finished = last->state == 1;
    bool changed = false;
    const bool result = Device->GainSetup(Options.StabNuclide, finished, &changed);
    switch (run.Evaluate(result, changed, finished, Device->GetMaxStabStages())) {
    case TGainStep::Continue: break;
    case TGainStep::Correct:
        // Stopped only at the end of a stage; otherwise Start(false) calls StartMeasure again
        // without StopMeasure.
        if (finished)
            Device->StopMeasure();
        stateText->SetLabel(_("Setting new gain"));
        Start(false);
        break;
    case TGainStep::TestRound:
        if (finished)
            Device->StopMeasure();
        stateText->SetLabel(_("Test round"));
        Start(false);
        break;
    case TGainStep::Success:
        // Stage -1 puts the gauge at 100.
        SetProgress(-1, 0);
        YieldDropping();
        // The stored "new" settings are the instrument's own after the
        // corrections: the parameter record alone would leave the high
        // voltage, gain and offset fields at their values from the start.
        Device->ReadParams();
        Device->MeasurePrepare(false);
        Stop();
        FillInfoPanel();
        // After Stop, so Operation is 0 while the message boxes wait.
        InsertToDb();
        break;
    case TGainStep::Failure: {
        // While the scope lasts, AskingOperator reports that the operator is answering.
        TOperatorAsking::Scope failing(asking);
        SetProgress(0, 0);
        ZolMessageBox(_("Gain setup error!Insert source and try again."), _("Gain setup"), wxOK | wxICON_ERROR, this);
        YieldDropping();
        Stop();
        break;
    }
    }
}

void TGainSetupPanel::InsertToDb()
{
    TOperatorAsking::Scope completing(asking);
    TGainSetupRow row;
    row.dateTime = wxDateTime::Now();
    row.temperature = Device->GetTemperature(true);
    row.identity.serial = Device->GetSerial();
    row.identity.lutChecksum = Device->GetLUTChsum();
    row.identity.numChannels = Device->GetNumChannels();
    row.identity.flags = Device->GetFlags();
    row.oldHV = oldHV;
    row.oldAdcGain = oldAdcGain;
    row.oldAdcOffset = oldAdcOffset;
    row.oldFwhmCs137 = oldFwhmCs137;
    row.newHV = Device->HVVolts;
    row.newAdcGain = Device->GainValue;
    row.newAdcOffset = Device->OffsetValue;
    row.newFwhmCs137 = Device->GetFWHMCs137();
    wxString error;
    try {
        InsertGainSetup(DB.Connection, row);
    } catch (const std::exception &e) {
        // Only std::exception is caught; its text is also printed on standard output.
        error = wxGetTranslation(DBErrorSentenceLogged(e, "Gain setup not recorded"));
        printf("%s\n", e.what());
        fflush(stdout);
    }
    // Runs whether or not the row was stored.
    GainSetupInfo.CheckGainSetup(true, true);
    ZolMessageBox(_("Gain setup successfully completed."), _("Gain setup"), wxOK, this);
    // The run itself succeeded, but it was not recorded: say why, or the
    // status line would go on showing an older setup without a reason.
    if (!error.empty())
        ZolMessageBox(error, _("Error"), wxOK | wxICON_ERROR, this);
}

bool TGainSetupPanel::AskingOperator(const char **reason) const
{
    if (reason)
        *reason = asking.Active() ? "the operator is answering a question about the gain setup"
                                  : "the gain setup is between two steps";
    // reason is written whatever the result; the second text applies when only inStep holds.
    return asking.Active() || inStep;
}

bool TGainSetupPanel::AskTerminate()
{
    // Without a device or a database the run is abandoned without asking.
    if (!Device->IsConnected() || !DB.IsConnected())
        return true;
    TOperatorAsking::Scope question(asking);
    return ZolMessageBox(_("Do you really want to abort gain setup?"), _("Gain setup abort"),
                         wxYES_NO | wxICON_QUESTION, this) == wxYES;
}

void TGainSetupPanel::OnAction(wxCommandEvent &)
{
    if (Operation == 0) {
        Start(true);
        return;
    }
    // The scope covers the question; Stop follows only on Yes.
    TOperatorAsking::Scope stopping(asking);
    if (AskTerminate())
        Stop();
}

void TGainSetupPanel::InstrumentLost()
{
    // Only a running measurement is stopped.
    if (Operation == 1)
        Stop();
}

bool TGainSetupPanel::OnAllowDeactivate()
{
    if (Operation == 0)
        return true;
    // A No keeps the page active and the run going.
    if (!AskTerminate())
        return false;
    Stop();
    return true;
}
