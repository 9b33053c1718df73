// Evaluation of a sample spectrum without the page: least-squares activities
// of the method's nuclides against its standards, and the nuclides that the
// identification finds in the peaks of the net spectrum, merged into the
// result list. The numerics are the analysis library's.
#pragma once

#include "analysis/ident.h"
#include "analysis/lsq.h"
#include "analysis/peak_rec.h"
#include "devices/zol_device.h"
#include "measure/nuclide.h"
#include "measure/prepare.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

enum { MEAS_MAX_PEAKS = 50 };

struct TEvalOptions {
    int chanReduction = 1;
    bool showAllIdent = false;
    bool suppressMinorIdent = true;
    // Directory of the net-spectrum file written at every identification
    // ("" writes none); the least-squares routine gets it only when verbose.
    std::string debugDir;
    bool verbose = false;
    // Translated texts.
    wxString unidentified = "Unidentified";
    wxString unitBq = "Bq";
    wxString unitBqPerGram = "Bq/g";
};

// What an evaluation leaves; kept between evaluations of a run, because a
// failed least-squares fit keeps the previous sums.
struct TEvalResult {
    TNuclides resultNuclides;
    float qualityOfFit = 0.0f;
    float sumAct = -1.0f, sumActSd = -1.0f;
    float sumNormAct = -1.0f, sumNormActSd = -1.0f;
    float sum2NormAct = -1.0f, sum2NormActSd = -1.0f;
    float gainCorr = 0.0f;
    int overLimitBits = 0;
    int unknownNuclide = 0;
    bool resultsValid = false;
    // The last least-squares fit failed: there are no activities to show or
    // store, and the sample must not pass for a clean one.
    bool fitFailed = false;
    wxString fitError; // why, for the page and the events log
    int peakCount = 0;
    peak_rec_t peaks[MEAS_MAX_PEAKS] = {};
    ident_result_t identResult{};
    lsq_sample_t sample{}; // the last evaluated spectrum and its least-squares results
};

// Fresh results for a new run: no evaluation yet, sums not shown.
void ResetEvalResult(TEvalResult *result);

// Net spectrum over 1024 channels: sample - (sampleLive / bgLive) * bg,
// truncated toward zero, not below 0 (ratio 0 without background live time).
void NetSpectrum(const int32_t *sample, int64_t sampleLive, const lsq_bg_t &background, int32_t *net);

// An "Unidentified" entry that only holds lead X-rays: every one of its
// peaks lies strictly between 70 and 84 keV. Entries without peaks are not.
bool IsLeadXrayEntry(const ident_result_t &ident, const ident_entry_t &entry);

// Merges the identification's entries into the result list (see the rules
// in meas_eval.cpp); `divisor` is the live time in seconds, times the weight
// for mass activities.
void MergeIdentified(const ident_result_t &ident, float divisor, bool massActivity, const TEvalOptions &options,
                     TNuclides *results, int *overLimitBits);

// Why a least-squares fit of this spectrum cannot succeed, from its inputs
// (weight, live times, standards); a general text when they look right.
wxString LsqFailureReason(const TMeasureSetup &setup, float weight, const TSpectrum &spectrum);

// Evaluates the spectrum (its live and real time and first 1024 counts)
// with the prepared method; returns 1. A failed fit sets fitFailed and
// fitError (cleared by the next fit that succeeds).
int CalcResults(const TMeasureSetup &setup, float weight, const TSpectrum &spectrum, const TEvalOptions &options,
                TEvalResult *result);

// Nuclide name as part of a file name: letters, digits, '-' and '_' only
// (others dropped); "nuclide" when nothing is left.
std::string SafeFileStem(const wxString &name);
