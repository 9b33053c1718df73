// The page without content, shown while nobody is logged in.
#pragma once

#include "app/zolpanel.h"

class TEmptyPanel : public TZolPanel {
public:
    explicit TEmptyPanel(wxWindow *parent) : TZolPanel(parent) {}
};
