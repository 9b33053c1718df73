#include "calibration/calibratepanel.h"

TCalibratePanel::TCalibratePanel(wxWindow *parent) : TZolPanel(parent) {}

void TCalibratePanel::OnSpectrum(TSpectrum *, TSpectrum *) {}
