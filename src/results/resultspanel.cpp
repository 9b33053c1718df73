#include "results/resultspanel.h"

TResultsPanel::TResultsPanel(wxWindow *parent) : TZolPanel(parent) {}
