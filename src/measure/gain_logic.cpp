/*
 * Holds the gain setup page's decisions without windows. TGainRun::Evaluate maps one instrument
 * result onto the next step, and the free functions turn numbers into the gauge value, label
 * texts, canvas markers, the source prompt and the validity of a stored setup. Only GainMarkers
 * reads the device.
 */
#include "measure/gain_logic.h"

#include "devices/zol_device.h"

#include <wx/intl.h>

#include <algorithm>
#include <cmath>

// Order matters. With maxStages 3: a changed result at stage 0 corrects and counts to 1; at stage
// 3 outside a test round a change neither corrects nor tests, so it falls to Failure or Continue.
// In a test round a change still corrects past the limit, and an unchanged result succeeds.
TGainStep TGainRun::Evaluate(bool result, bool changed, bool finished, int maxStages)
{
    if (result && (stage < maxStages || testRound) && changed) {
        stage++;
        return TGainStep::Correct;
    }
    if (result && stage < maxStages && !changed && !testRound) {
        testRound = true;
        return TGainStep::TestRound;
    }
    if (result && testRound && !changed)
        return TGainStep::Success;
    return finished ? TGainStep::Failure : TGainStep::Continue;
}

int GainProgress(int stage, int elapsed, int period)
{
    if (stage == -1)
        return 100;
    if (period <= 0)
        return 0;
    const int stageTime = std::max(elapsed, 0);
    // The stage fills 0..50 of the gauge, and b adds 50 for every stage after the first: period
    // 60, elapsed 30 gives 25 in stage 0 and 75 in stage 2.
    const float a = (float)stageTime * 100.0f / (float)period * 0.5f;
    const double b = std::min(stage, 1) * 100 * 0.5;
    const double v = (double)a + b;
    // The gauge's range is 100; a packet counter past the preset must not leave it.
    if (!(v > 0.0))
        return 0;
    // Clamped: elapsed 150 of period 100 in stage 1 would give 125, shown as 100.
    return v >= 100.0 ? 100 : (int)v;
}

TGainReadout GainReadout(int stage, int maxStages, int stageTime, int period, float hv, float adcGain, float adcOffset,
                         float temperature)
{
    TGainReadout r;
    // Shown one-based: stage 0 of 3 reads "1/3 ".
    r.stage = wxString::Format("%d/%d ", stage + 1, maxStages);
    r.stageTime = wxString::Format("%d/%d ", stageTime, period) + _("s");
    r.hv = hv == 0.0f ? wxString("-") : wxString::Format("%.1f ", hv) + _("V");
    r.adcGain = adcGain == 0.0f ? wxString("-") : wxString::Format("%.4f ", adcGain);
    r.adcOffset = adcOffset == 0.0f ? wxString("-") : wxString::Format("%.2f ", adcOffset) + _("mV");
    // 65535 marks an unread temperature here, whereas zero marks the other values.
    r.temperature = temperature == 65535.0f ? wxString("-") : wxString::Format("%.1f ", temperature) + _("degC");
    return r;
}

TGainMarkers GainMarkers(TZolDevice &device, int stabNuclide)
{
    TGainMarkers m;
    m.ch1 = (int)std::lround(device.GetGainSetupCh1(stabNuclide));
    m.ch2 = (int)std::lround(device.GetGainSetupCh2(stabNuclide));
    return m;
}

wxString GainSourceRequest(int stabNuclide)
{
    // 2 asks for Co-60; every other value asks for Cs-137.
    return stabNuclide == 2 ? _("Insert Co-60 source and press START.") : _("Insert Cs-137 source and press START.");
}

bool GainSetupStillValid(const wxDateTime &now, const wxDateTime &setupTime, float setupTemperature,
                         float currentTemperature, int expireHours, int tempExpire)
{
    if (!now.IsValid() || !setupTime.IsValid())
        return false;
    const float diff = std::fabs(currentTemperature - setupTemperature);
    // The negated test also refuses a difference equal to tempExpire; a setup temperature of
    // GAIN_NO_TEMPERATURE makes the difference huge and the setup invalid.
    if (!(diff < (float)tempExpire))
        return false;
    const wxLongLong ms = (now - setupTime).GetMilliseconds();
    // Integer division truncates toward zero: 119 minutes are 1 hour, and a setup time 30 minutes
    // in the future gives 0.
    const long long minutes = ms.GetValue() / 60000;
    const long long hours = minutes / 60;
    return hours < expireHours;
}
