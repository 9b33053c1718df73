// The calibration measuring page: measures one reference spectrum (a
// standard, a standard's background, the background of all standards or the
// method's local background) and stores it with its calibration rows.
// Showing the page starts the instrument; Operation is 2 while it runs.
#pragma once

#include "app/operator_asking.h"
#include "app/zolpanel.h"
#include "devices/zol_device.h"

#include <wx/bitmap.h>
#include <wx/string.h>

class wxBoxSizer;
class wxCommandEvent;
class wxGauge;
class wxStaticText;
class TGenButton;
class TZolSpectPanel;

class TCalibMeasPanel : public TZolPanel {
public:
    explicit TCalibMeasPanel(wxWindow *parent);

    void SetParams(int methodId, int etalonId, int type);
    bool OnInitialize() override;
    bool OnActivate() override;
    bool OnAllowDeactivate() override;

    void Start();
    void Stop();
    // One delivered spectrum standing for `events` instrument events.
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated, int events = 1);
    // Stores the spectrum as a call the window waits on. False when it was
    // not stored or may not have been: the sentence for the overview is
    // then in storeNotice, and the events log has a line.
    bool SaveToDb(TSpectrum *accumulated);
    bool AskTerminate();
    // The operator is being asked about this measurement: its abort
    // question, or its end (store and completion notice) or stop is being
    // handled.
    bool AskingOperator() const { return asking.Active(); }
    // The instrument was lost: the measurement ends without storing and
    // without the finish message, as after a confirmed leave.
    void InstrumentLost();
    wxString GetTypeStr(int type);
    void CreateInfoPanel();
    void FillInfoPanel();

    wxPanel *topPanel = nullptr;
    TZolSpectPanel *spectView = nullptr;
    TGenButton *stopButton = nullptr;
    wxStaticText *stateText = nullptr;
    wxGauge *gauge = nullptr;
    wxBoxSizer *topSizer = nullptr;
    wxBitmap stopBitmap;
    int methodId = 0;
    int etalonId = -1;
    int type = 0;
    int period = 0;
    int eventCount = 0;
    wxString methodName;
    wxString etalonName;
    bool gaugePending = false;
    wxStaticText *methodValue = nullptr, *etalonValue = nullptr, *etalonLabel = nullptr;
    wxStaticText *timeValue = nullptr, *cpsValue = nullptr, *countsValue = nullptr, *deadTimeValue = nullptr;
    wxStaticText *channelValue = nullptr, *energyValue = nullptr, *cursorCountsValue = nullptr;
    int totalCounts = 0;
    int countsPerSecond = 0;
    float deadTime = 0.0f;
    wxString storeNotice;

private:
    TOperatorAsking asking;
    void OnBtnStop(wxCommandEvent &event);
    // The finish message; its text is what the overview tells first.
    void PostFinished(const wxString &notice = wxString());
    // Reads the method, the standard and its regions and sets the view up;
    // false (after showing why) when no measurement can start.
    bool LoadSetup();
};
