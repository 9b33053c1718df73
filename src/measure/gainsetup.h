// The gain setup page: measures a reference source in stages, lets the
// instrument correct its high voltage, ADC gain and offset after each
// evaluation, confirms a stable result with one test round and stores the
// run in DB_GAIN_SETUP.
#pragma once

#include "app/operator_asking.h"
#include "app/zolpanel.h"
#include "devices/zol_device.h"
#include "measure/gain_logic.h"

#include <wx/bitmap.h>

class TGenButton;
class TZolSpectPanel;
class wxBoxSizer;
class wxGauge;
class wxStaticText;

class TGainSetupPanel : public TZolPanel {
public:
    explicit TGainSetupPanel(wxWindow *parent);

    bool OnAllowDeactivate() override;
    bool OnActivate() override;
    bool OnDeactivate() override;
    bool OnInitialize() override;

    void CreateInfoPanel();
    void FillInfoPanel();
    void DisplayNuclideReq();
    void SetProgress(int stage, int elapsed);
    void Start(bool fresh);
    void Stop();
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated);
    void OnAction(wxCommandEvent &event);
    bool AskTerminate();
    // The operator is being asked about the run (its abort question, its
    // failure or completion notices), or the run is between two of its
    // steps; *reason says which.
    bool AskingOperator(const char **reason = nullptr) const;
    // The instrument was lost: a going run ends (nothing stored) before the
    // page is left.
    void InstrumentLost();
    void InsertToDb();

    wxPanel *topPanel = nullptr;
    TZolSpectPanel *spectView = nullptr;
    TGenButton *actionButton = nullptr;
    wxStaticText *stateText = nullptr;
    wxGauge *gauge = nullptr;
    wxBoxSizer *topSizer = nullptr;
    wxBitmap startBitmap;
    wxBitmap stopBitmap;
    TGainRun run;
    int stageTime = 0;
    bool gaugePending = false;
    wxStaticText *stageValue = nullptr, *stageTimeValue = nullptr, *hvValue = nullptr, *adcGainValue = nullptr,
                 *adcOffsetValue = nullptr, *temperatureValue = nullptr;
    wxStaticText *channelValue = nullptr, *energyValue = nullptr, *countsValue = nullptr;
    float oldHV = 0.0f, oldAdcGain = 0.0f, oldAdcOffset = 0.0f, oldFwhmCs137 = 0.0f;

private:
    // Lets pending events run so the screen is repainted before a blocking
    // instrument request. Spectrum events that come in meanwhile are
    // dropped: the run's state is between two steps.
    void YieldDropping();

    bool inStep = false;
    TOperatorAsking asking;

    wxDECLARE_EVENT_TABLE();
};
