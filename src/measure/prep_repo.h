// The queries of a measurement's preparation, one function each. They all
// run on the given connection inside the caller's transaction, bind every
// value, and let kit exceptions reach the caller.
#pragma once

#include "database/spect_row.h" // DecodeSpectrumBlob
#include "fbkit/ibpp.h"
#include "measure/nuclide.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum {
    SPECT_CHANNELS = 1024,
    SPECT_BLOB_BYTES = 4096,   // 1024 little-endian 32-bit counts
    NUC_LIB_MAX_BYTES = 64000, // the analysis' nuclide-library buffer
    CORR_FUNC_MAX_BYTES = 1 << 20,
};

// DB_CALIBRATIONS.BG_FLAG
enum { CALIB_KIND_STANDARD = 0, CALIB_KIND_STANDARD_BG = 1, CALIB_KIND_METHOD_BG = 2 };

// The identity on which stored calibrations are matched.
struct TInstrumentIdentity {
    wxString serial;
    int lutChecksum = 0;
    int numChannels = 0;
    int flags = 0;
};

// A DB_SPECT row to replay, NULL columns as 0.
struct TReplaySpectrumRow {
    std::vector<int32_t> counts; // SPECT_CHANNELS counts (missing bytes of a short blob are 0)
    int numChannels = 0;
    float temperature = 0.0f;
    TInstrumentIdentity identity;
    double liveTime = 0.0, clockTime = 0.0; // microseconds
    std::optional<IBPP::Timestamp> when;    // DATE_TIME; none when NULL
    float energyOffset = 0.0f, energySlope = 0.0f, energyQuad = 0.0f;
    int energyCalc = 0;
    float fwhmCs137 = 0.0f, peakPosCs137 = 0.0f;
};

// A DB_METHODS row, NULL columns as 0.
struct TMethodRow {
    wxString name;
    int measurePeriod = 0, lsqAnalysis = 0, massActivity = 0, hasLimits = 0;
    int checkSumAct = 0, checkSumNormAct = 0, checkSum2NormAct = 0;
    // SUMM_ACT_LIMIT.., SUMM2_ACT_LIMIT.., SUMM_NORM_ACT_LIMIT.., SUMM2_NORM_ACT_LIMIT.., levels 1 to 3 each
    float limits[12] = {};
    std::vector<unsigned char> nuclideLibrary; // at most NUC_LIB_MAX_BYTES, empty for NULL
};

struct TRoiRow {
    float lo = 0.0f, hi = 0.0f; // keV
    int color = 0;
};

struct TCatalogueNuclide {
    wxString name;
    float halfLife = 0.0f;
    int unit = 0;
};

struct TStandardRow {
    int id = 0;
    IBPP::Date refDate; // invalid when NULL
    float weight = 0.0f;
};

struct TStandardActivityRow {
    int metNucId = 0;
    float activity = 0.0f;
};

struct TCalibSpectrum {
    int64_t liveTime = 0, realTime = 0;
    std::vector<int32_t> counts; // SPECT_CHANNELS
};

bool ReadReplaySpectrum(IBPP::Database db, IBPP::Transaction tr, int spectId, TReplaySpectrumRow *out);
bool ReadMethodRow(IBPP::Database db, IBPP::Transaction tr, int methodId, TMethodRow *out);
// In id order, so that nuclide columns are the same on every server.
std::vector<TMethodNucRow> ReadMethodNuclides(IBPP::Database db, IBPP::Transaction tr, int methodId);
std::vector<TRoiRow> ReadNuclideRois(IBPP::Database db, IBPP::Transaction tr, int nucId);
bool ReadCatalogueNuclide(IBPP::Database db, IBPP::Transaction tr, int nucId, TCatalogueNuclide *out);
std::vector<TStandardRow> ReadStandards(IBPP::Database db, IBPP::Transaction tr, int methodId);
// The spectrum id of the newest calibration of a kind (the highest id among
// those measured with this identity); false when there is none.
bool FindNewestCalibration(IBPP::Database db, IBPP::Transaction tr, int kind, int ownerId,
                           const TInstrumentIdentity &identity, int *spectId);
// Date part of the calibration's DATE_TIME; false without a row.
bool ReadCalibrationDate(IBPP::Database db, IBPP::Transaction tr, int spectId, IBPP::Date *date);
bool ReadCalibrationSpectrum(IBPP::Database db, IBPP::Transaction tr, int spectId, TCalibSpectrum *out);
std::vector<TStandardActivityRow> ReadStandardActivities(IBPP::Database db, IBPP::Transaction tr, int etId);
// The method's correction: the variable's field NAME and the function text
// (at most CORR_FUNC_MAX_BYTES). False when the method has none.
bool ReadGeomCorrection(IBPP::Database db, IBPP::Transaction tr, int methodId, wxString *fieldName,
                        std::string *function);

// A stored time (floating-point microseconds) as a whole number; 0 for a
// negative, non-finite or out-of-range value.
int64_t WholeMicroseconds(double value);
