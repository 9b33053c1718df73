// Diagnostic files of the measuring page (option VerboseTemporary), written
// into an existing directory (normally "debug" in the working directory);
// a file that cannot be opened is skipped. Lines end with LF.
#pragma once

#include "measure/meas_eval.h"
#include "measure/prepare.h"

#include <string>

// The page's spectrum file: live time, real time ("%lld"), 1024 counts
// ("%d"), then "%.2f 0 3 0" with the FWHM. 0, or -1 when it cannot be created.
int WriteDiagSpectrum(const std::string &path, const int32_t *counts, int64_t liveTime, int64_t realTime, float fwhm);

// Inputs of the least-squares evaluation ("meas_inputs.log": the analysis
// library writes its own "lsq.log").
void WriteDiagInputs(const std::string &dir, const TMeasureSetup &setup, float weight);
void WriteDiagStandards(const std::string &dir, const TMeasureSetup &setup, const TEvalResult &eval);
// Standards, inputs, the calibration spectra per nuclide, the background and the sample.
void WriteDiagFiles(const std::string &dir, const TMeasureSetup &setup, const TEvalResult &eval, float weight);
// Appends the line of evaluation `n` to "results" and writes "spec_%.4d.spc".
void WriteDiagResults(const std::string &dir, int n, const TEvalResult &eval, float fwhm);
