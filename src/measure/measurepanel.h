// The sample-measurement page. For now it offers only what the main window
// and the remote control need: a remote start of a method's measurement on
// the selected instrument, the measuring state and the end of a run.
#pragma once

#include "app/zolpanel.h"
#include "devices/zol_device.h"

#include <wx/arrstr.h>

class TMeasurePanel : public TZolPanel {
public:
    explicit TMeasurePanel(wxWindow *parent);

    // Leaving the page ends a running measurement: the only starts so far
    // are remote ones, which run without questions.
    bool OnAllowDeactivate() override;

    // Ends the run when the instrument reports its preset reached.
    void OnSpectrum(TSpectrum *last, TSpectrum *accumulated);
    int IsMeasuring();
    // Starts the method at that position of the method list (methods in id
    // order) for its measuring time: -1 when there is none, else 0, also
    // when the instrument refused to start.
    int ForceMeas(int methodIndex, wxArrayString entries);
};
