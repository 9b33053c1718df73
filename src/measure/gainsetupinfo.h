// Whether the last gain setup is still valid (global GainSetupInfo). No gain
// setup is recorded yet, so the answer is always false.
#pragma once

#include <wx/object.h>

class TGainSetupInfo : public wxObject {
public:
    bool CheckGainSetup(bool reload, bool readTemperature);
};

extern TGainSetupInfo GainSetupInfo;
