// The settings page. For now an empty page without an instrument list.
#pragma once

#include "app/zolpanel.h"

class TSettingsPanel : public TZolPanel {
public:
    explicit TSettingsPanel(wxWindow *parent);
    // Refills the list of attachable instruments; nothing to fill yet.
    void DisplayDeviceList();
};
