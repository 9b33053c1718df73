// The gain setup page. For now an empty page that drops the spectra routed
// to it.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"

class TGainSetupPanel : public TZolPanel {
public:
    explicit TGainSetupPanel(wxWindow *parent);
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated);
};
