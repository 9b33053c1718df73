// The calibration page. For now an empty page that drops the spectra routed
// to it.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"

class TCalibratePanel : public TZolPanel {
public:
    explicit TCalibratePanel(wxWindow *parent);
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated);
};
