// The results browser page. For now an empty page.
#pragma once

#include "app/zolpanel.h"

class TResultsPanel : public TZolPanel {
public:
    explicit TResultsPanel(wxWindow *parent);
};
