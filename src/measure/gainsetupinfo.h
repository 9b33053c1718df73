// Whether the last gain setup of the connected instrument is still valid
// (the global GainSetupInfo, asked by the main window every second, after
// login and by the gain setup page after a stored run).
#pragma once

#include "fbkit/ibpp.h"
#include "measure/prep_repo.h"

#include <wx/datetime.h>
#include <wx/object.h>

#include <functional>

class TGainSetupInfo : public wxObject {
public:
    TGainSetupInfo();

    // Reads DB, Device and Options: false without a database or an
    // instrument; `reload` loads the instrument's newest row first (so does
    // a change of the connected instrument's identity), `rereadTemp` reads
    // the temperature again (so does a temperature below 0).
    bool CheckGainSetup(bool reload, bool rereadTemp);

    // What one check uses once database and instrument are known to be
    // connected.
    struct TParts {
        IBPP::Database db;
        TInstrumentIdentity identity;
        std::function<float()> readTemperature;
        int expireHours = 24;
        int tempExpire = 3;
    };
    bool Check(bool reload, bool rereadTemp, const TParts &parts);

    // The clock of the checks (local time); tests set their own.
    std::function<wxDateTime()> Clock;

    wxDateTime lastSetupTime;
    float lastTemperature;
    float currentTemperature;

private:
    void Forget();

    bool identityLoaded = false;
    TInstrumentIdentity loadedIdentity;
};

extern TGainSetupInfo GainSetupInfo;
