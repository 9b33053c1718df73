// Preparation of a sample measurement without the page: everything a run
// needs, read in one transaction into a plain setup record. The measuring
// page fills the request (the instrument's values after ReadParams, or the
// spectrum to replay, and the sample description), runs PrepareMeasurement
// and configures its view and run from the record.
#pragma once

#include "analysis/lsq.h"
#include "fbkit/ibpp.h"
#include "measure/nuclide.h"
#include "measure/prep_repo.h"

#include <wx/string.h>

#include <functional>
#include <optional>
#include <vector>

// Refusal codes of PrepareMeasurement.
enum {
    PREP_OK = 0,
    PREP_NO_ROIS = -1,            // the first nuclide brought no region of interest
    PREP_NO_REPLAY_SPECTRUM = -2, // the spectrum to replay is not stored
    PREP_BAD_METHOD = -3,         // no method, no measuring time, unknown nuclide, or a limit exceeded
    PREP_BAD_STANDARDS = -4,      // standards and nuclides differ in number
    PREP_INCOMPLETE_CALIB = -5,   // a calibration or background spectrum is missing
    PREP_DATABASE_ERROR = -6,     // the database failed; the setup's errorText holds its sentence
    PREP_NO_INSTRUMENT = -7,      // the instrument did not give its parameters or refused the start
};

// Limits of the analysis blocks.
enum { PREP_MAX_NUCLIDES = LSQ_MAX_NUCLIDES, PREP_MAX_STANDARDS = LSQ_MAX_NUCLIDES, PREP_MAX_ROIS = LSQ_MAX_ROIS };

// The instrument's values for a live run, as the device reports them.
struct TInstrumentInfo {
    TInstrumentIdentity identity;
    float temperature = 0.0f;
    float peakPosCs137 = 0.0f;
    float fwhmCs137 = 0.0f;
    float energyOffset = 0.0f, energySlope = 0.0f, energyQuad = 0.0f;
    int energyCalc = 0;
};

// One sample-description field: its NAME (the record's hint) and, for an
// integer or real field, its value.
struct TDescValue {
    wxString name;
    bool numeric = false;
    double value = 0.0;
};

struct TPrepareRequest {
    int methodId = 0;
    int spectId = -1;           // DB_SPECT.ID to replay; -1 for a live run
    TInstrumentInfo instrument; // live run only
    std::vector<TDescValue> description;
    // Called with the step number before steps 4 to 9 read; tests use it to
    // break the connection half-way.
    std::function<void(int step)> beforeStep;
};

// The spectrum record of a replay (the instrument spectrum's fields that a
// stored row fills; everything else of the record is zero).
struct TReplaySpectrum {
    int64_t liveTime = 0, realTime = 0; // microseconds
    int32_t numChannels = 0;
    int32_t fwhmField = 0;       // FWHM at Cs-137 in hundredths of a percent
    std::vector<int32_t> counts; // 1024
    // An imported assay-log entry's own record date, which its stored rows
    // take; none for any other replay (those are stored with the time of
    // the store).
    std::optional<IBPP::Timestamp> measuredAt;
};

// Everything a run needs. Large (the calibration block alone is about
// 170 KB): keep it on the heap or as a member.
struct TMeasureSetup {
    bool simulation = false;
    int methodId = 0;
    int spectId = -1;

    wxString methodName;
    int measurePeriod = 0;
    // A replay shows and stores its spectrum's own live time in whole
    // seconds as both; a live start resets `elapsed`.
    int elapsed = 0;
    int lsqAnalysis = 0;
    int lsqMode = 0;   // 0 off, 1 on, 2 with adaptive matrix
    int identMode = 0; // 0 off, 1 built-in library, 2 the method's library
    int hasLimits = 0;
    bool massActivity = false;
    bool checkSumAct = false, checkSumNormAct = false, checkSum2NormAct = false;
    float sumActLimits[3] = {}, sum2ActLimits[3] = {}, sumNormActLimits[3] = {}, sum2NormActLimits[3] = {};

    lsq_bg_t background{};
    lsq_calib_set_t calibSet{};
    roi_list_t rois{}; // the union of the nuclides' regions in reading order
    TNuclides methodNuclides;

    // Energy calibration as read (a slope of 0 is kept; only the channel
    // conversion of the regions uses the default then).
    float energyQuad = 0.0f, energySlope = 0.0f, energyOffset = 0.0f;
    int energyCalc = 0;
    float peakPosCs137 = 0.0f, fwhmCs137 = 0.0f;
    wxString serial;
    int lutChecksum = 0;
    int numChannels = 0;
    int deviceFlags = 0;
    float temperature = 0.0f;

    std::vector<unsigned char> nuclideLibrary; // as much as was stored, at most 64,000 bytes

    TReplaySpectrum replay; // replay only

    // Geometry correction, one factor per method nuclide (same order).
    std::vector<float> corrFactors;

    // Why the last preparation was refused: the database's sentence
    // (DBErrorSentence, untranslated) for PREP_DATABASE_ERROR, which limit
    // was hit for a limit refusal.
    wxString errorText;

    // The kept correction factor of a method nuclide; 1 for any other id.
    double GetCorrFactor(int metNucId) const;
};

// Reads everything in one transaction and returns PREP_OK or a refusal code;
// a refusal rolls back and leaves errorText set where there is more to say.
int PrepareMeasurement(IBPP::Database db, const TPrepareRequest &request, TMeasureSetup *setup);

// Untranslated message of a refusal code ("Unknown error!" for others).
const char *PrepareMessageKey(int code);
// The text to show for a refusal: the translated message, or the database's
// sentence for PREP_DATABASE_ERROR.
wxString PrepareRefusalMessage(int code, const TMeasureSetup &setup);

// A region bound (keV) as a channel of the run: a slope of 0 (no calibration
// read) converts with the default 0, 3.0, 0; the channel is clamped into
// 0..numChannels-1 (1024 channels when the count is not 1..1024).
int RoiChannel(float energy, float offset, float slope, float quad, int calc, int numChannels);

// A standard's activity decayed over `seconds`; unchanged for a half-life of
// 0 or less or an unknown unit code.
double DecayedActivity(double activity, double halfLife, int unit, double seconds);

// Total counts over the first numChannels channels, count rate (1/s) and
// dead time (%) of a replayed spectrum; rates are 0 without a time.
void ReplayRates(const TReplaySpectrum &spectrum, int numChannels, int *totalCounts, float *countRate, float *deadTime);
