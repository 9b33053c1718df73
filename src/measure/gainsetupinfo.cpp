#include "measure/gainsetupinfo.h"

#include "app/options.h"
#include "database/zol_database.h"
#include "devices/zol_device.h"
#include "log/log.h"
#include "measure/gain_logic.h"
#include "measure/gain_repo.h"

#include <exception>

TGainSetupInfo GainSetupInfo;

namespace {

bool SameIdentity(const TInstrumentIdentity &a, const TInstrumentIdentity &b)
{
    return a.serial == b.serial && a.lutChecksum == b.lutChecksum && a.numChannels == b.numChannels &&
           a.flags == b.flags;
}

} // namespace

TGainSetupInfo::TGainSetupInfo() : Clock([] { return wxDateTime::Now(); }), currentTemperature(-1.0f)
{
    Forget();
}

void TGainSetupInfo::Forget()
{
    lastSetupTime = wxDateTime(1, wxDateTime::Jan, 1970, 0, 0, 0, 0);
    lastTemperature = GAIN_NO_TEMPERATURE;
}

bool TGainSetupInfo::CheckGainSetup(bool reload, bool rereadTemp)
{
    if (!DB.IsConnected())
        return false;
    if (!Device->IsConnected())
        return false;
    TParts parts;
    parts.db = DB.Connection;
    parts.identity.serial = Device->GetSerial();
    parts.identity.lutChecksum = Device->GetLUTChsum();
    parts.identity.numChannels = Device->GetNumChannels();
    parts.identity.flags = Device->GetFlags();
    parts.readTemperature = [] { return Device->GetTemperature(true); };
    parts.expireHours = Options.GainSetupExpire;
    parts.tempExpire = Options.GainSetupTempExpire;
    return Check(reload, rereadTemp, parts);
}

bool TGainSetupInfo::Check(bool reload, bool rereadTemp, const TParts &parts)
{
    // Only a setup of this very instrument counts: another one connected
    // since the last load is looked up anew.
    const bool otherInstrument = !identityLoaded || !SameIdentity(parts.identity, loadedIdentity);
    if (reload || otherInstrument) {
        try {
            TGainSetupNewest newest;
            if (ReadNewestGainSetup(parts.db, parts.identity, &newest)) {
                lastSetupTime = newest.dateTime;
                if (!newest.temperatureNull)
                    lastTemperature = newest.temperature;
            } else if (otherInstrument) {
                Forget();
            }
            loadedIdentity = parts.identity;
            identityLoaded = true;
        } catch (const std::exception &e) {
            // The check runs every second from the timer: a failing query
            // must not end the program. A setup of another instrument does
            // not stand in for this one's; the next check tries again.
            log_write("MAIN", "Gain setup check: %s\n", e.what());
            if (otherInstrument)
                Forget();
        }
    }
    if (rereadTemp || currentTemperature < 0.0f)
        currentTemperature = parts.readTemperature ? parts.readTemperature() : currentTemperature;
    return GainSetupStillValid(Clock(), lastSetupTime, lastTemperature, currentTemperature, parts.expireHours,
                               parts.tempExpire);
}
