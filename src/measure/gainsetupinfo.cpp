#include "measure/gainsetupinfo.h"

TGainSetupInfo GainSetupInfo;

bool TGainSetupInfo::CheckGainSetup(bool, bool)
{
    return false;
}
