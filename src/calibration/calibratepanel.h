// The calibration page: a host with its own page switcher that leads the
// operator from the method list to the overview of the method's standards,
// and from there to measuring or browsing calibration spectra. The sub-pages
// only post messages; this host alone decides which of them comes next.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"

class wxCommandEvent;
class TMethodSelectPanel;
class TCalibSelectPanel;
class TCalibMeasPanel;
class TCalibBrowsePanel;

class TCalibratePanel : public TZolPanel {
public:
    explicit TCalibratePanel(wxWindow *parent);

    // The main window hands every spectrum here while Operation is 2;
    // `events`: how many instrument events it stands for.
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated, int events = 1);

    bool OnAllowActivate() override;
    bool OnAllowDeactivate() override;
    // The operator is being asked about a calibration measurement (its
    // abort question, its end or its stop).
    bool AskingOperator() const;
    // The instrument was lost: a going measurement ends before the page is left.
    void InstrumentLost();
    // Every activation starts again at the method list.
    bool OnActivate() override;

    TChanger *changer = nullptr;
    int methodId = 0;
    TMethodSelectPanel *methodPanel = nullptr;
    TCalibSelectPanel *selectPanel = nullptr;
    TCalibMeasPanel *measPanel = nullptr;
    TCalibBrowsePanel *browsePanel = nullptr;

private:
    void OnMethodSelect(wxCommandEvent &event);
    void OnRoute(wxCommandEvent &event);
};
