// What the measuring page's read-out panel shows, without the window: the
// counting values, the method and sample rows, the result rows with their
// colours, the user message and which colour set applies. The page turns the
// model into texts and colours of its controls.
#pragma once

#include "measure/meas_eval.h"
#include "measure/sample_desc.h"

#include <wx/string.h>

#include <functional>
#include "results/results_format.h" // TRgb

#include <vector>

namespace meascolour {
constexpr TRgb Black{0, 0, 0}, Blue{0, 0, 255}, Green{0, 255, 0}, Yellow{255, 255, 0}, Red{255, 0, 0},
    White{255, 255, 255};
constexpr TRgb AlarmList{255, 90, 70}, AlarmPanel{236, 4, 6}, Panel{219, 255, 246};
} // namespace meascolour

struct TDescRow {
    wxString label, value;
    bool blue = false; // the method row; the others keep the list's colour
};

struct TResultRow {
    wxString flag, nuclide, activity, sign, sd, units;
    TRgb colour;
};

// Colours of the message text, the message background, both lists and the panel.
struct TColourSet {
    TRgb messageText, messageBackground, lists;
    bool panelChanged = false;
    TRgb panel;
};

enum class TColourMode { Keep, Plain, Alarm };

struct TInfoInput {
    int elapsed = 0, measurePeriod = 0, totalCounts = 0;
    float countRate = 0.0f, deadTime = 0.0f;
    int analysisCountdown = 0;
    wxString methodName;
    std::vector<TSampleRecord> records; // id bit 0: shown on the page
    const TEvalResult *eval = nullptr;
    int lsqMode = 0, identMode = 0, hasLimits = 0;
    bool checkSumAct = false, checkSumNormAct = false, checkSum2NormAct = false;
    int finished = 0;
    int alarmBlink = 0;
};

struct TInfoModel {
    wxString time, counts, cps, deadTime, nextIteration, quality;
    std::vector<TDescRow> description;
    std::vector<TResultRow> results;
    bool clearMessage = false;
    bool setMessage = false; // the message text and its colour below apply
    wxString message;
    TRgb messageColour;
    TColourMode colours = TColourMode::Keep;
    int alarmBlink = 0;
};

// `userMessage(id)` gives the text of a user message (empty when none).
TInfoModel BuildInfoModel(const TInfoInput &input, const std::function<wxString(int)> &userMessage);

// The colours of a mode; for Keep nothing applies.
TColourSet PlainColours();
TColourSet AlarmColours(int alarmBlink);

// The user message of an alarm level: 4, 3, 2 for bits 0x40, 0x20, 0x10; 0 for none.
int AlarmMessageId(int overLimitBits);
