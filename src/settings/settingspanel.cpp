#include "settings/settingspanel.h"

TSettingsPanel::TSettingsPanel(wxWindow *parent) : TZolPanel(parent) {}

void TSettingsPanel::DisplayDeviceList() {}
