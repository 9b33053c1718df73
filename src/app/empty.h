// The page without content, shown while nobody is logged in.
#pragma once

#include "app/zolpanel.h"

class TEmptyPanel : public TZolPanel {
public:
    // No Tab stop either: a panel without controls would take the keys
    // itself and show nothing of it.
    explicit TEmptyPanel(wxWindow *parent) : TZolPanel(parent) { m_container.DisableSelfFocus(); }
};
