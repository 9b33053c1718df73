// The gain setup page's decisions without its windows: what one evaluation
// of the instrument leads to, the progress gauge, the read-out texts, the
// target markers, and whether a stored setup is still valid.
#pragma once

#include <wx/datetime.h>
#include <wx/string.h>

class TZolDevice;

// What the page does after one evaluation of the instrument.
enum class TGainStep {
    Continue,  // nothing: the measurement goes on
    Correct,   // a correction was written: measure again (stage counted)
    TestRound, // stable: measure once more to confirm
    Success,
    Failure,
};

// The run's counters and the decision table over them.
class TGainRun {
public:
    void Begin()
    {
        stage = 0;
        testRound = false;
    }
    // One evaluation: `result` and `changed` as the instrument's gain setup
    // step gave them, `finished` when the stage's preset was reached.
    // Counts the stage of a correction and marks the test round.
    TGainStep Evaluate(bool result, bool changed, bool finished, int maxStages);

    int stage = 0;
    bool testRound = false;
};

// Gauge percent (0..100): stage -1 is the finished run; the first stage runs
// 0..50 and every later one 50..100. A period of 0 or less shows 0.
int GainProgress(int stage, int elapsed, int period);

// The six value labels of the read-out panel.
struct TGainReadout {
    wxString stage, stageTime, hv, adcGain, adcOffset, temperature;
};
TGainReadout GainReadout(int stage, int maxStages, int stageTime, int period, float hv, float adcGain, float adcOffset,
                         float temperature);

// The two target channels marked on the canvas for a reference source.
struct TGainMarkers {
    int ch1 = 0;
    int ch2 = 0;
};
TGainMarkers GainMarkers(TZolDevice &device, int stabNuclide);

// The text asking for the source.
wxString GainSourceRequest(int stabNuclide);

// The temperature that stands for "no row loaded": far from any real one.
const float GAIN_NO_TEMPERATURE = 1.0e7f;

// Whether a setup made at `setupTime` at `setupTemperature` still holds at
// `now` and `currentTemperature`: fewer than `expireHours` whole hours
// (a future setup time counts as 0) and a temperature difference below
// `tempExpire` degrees.
bool GainSetupStillValid(const wxDateTime &now, const wxDateTime &setupTime, float setupTemperature,
                         float currentTemperature, int expireHours, int tempExpire);
