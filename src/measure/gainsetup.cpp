#include "measure/gainsetup.h"

TGainSetupPanel::TGainSetupPanel(wxWindow *parent) : TZolPanel(parent) {}

void TGainSetupPanel::OnSpectrum(TSpectrum *, TSpectrum *) {}
