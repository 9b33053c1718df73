// The calibration pages' statements. Reads that a page runs together take
// the caller's transaction; storing, listing, loading and deleting run in a
// transaction of their own. Every value is bound; kit exceptions reach the
// caller, and a failed write leaves nothing behind.
#pragma once

#include "calibration/calib_rules.h"
#include "fbkit/ibpp.h"
#include "measure/prep_repo.h"

#include <wx/datetime.h>
#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <vector>

struct TCalibStandard {
    int id = 0;
    wxString name, description;
};

struct TCalibMethod {
    wxString name, description;
    int measurePeriod = 0, bgMeasurePeriod = 0; // NULL as 0
};

// False when the method does not exist.
bool ReadCalibMethod(IBPP::Database db, IBPP::Transaction tr, int methodId, TCalibMethod *out);
// The method's standards in id order.
std::vector<TCalibStandard> ReadCalibStandards(IBPP::Database db, IBPP::Transaction tr, int methodId);
bool ReadStandardName(IBPP::Database db, IBPP::Transaction tr, int etalonId, wxString *name);
// The regions of the method nuclides for which the standard has a positive
// activity, in query order (a NULL colour as 0).
std::vector<TRoiRow> ReadStandardRois(IBPP::Database db, IBPP::Transaction tr, int etalonId);
// The greatest DATE_TIME among the calibrations of `kind` for `ownerId`
// whose spectrum was measured with `identity`; none without such a row.
std::optional<IBPP::Timestamp> NewestCalibrationTime(IBPP::Database db, IBPP::Transaction tr, int kind, int64_t ownerId,
                                                     const TInstrumentIdentity &identity);

// One calibration spectrum as it is stored.
struct TCalibStoreRecord {
    IBPP::Timestamp when;
    int deviceType = 0;
    float temperature = 0.0f;
    TInstrumentIdentity identity;
    float liveTime = 0.0f, clockTime = 0.0f; // microseconds
    float energyOffset = 0.0f, energySlope = 0.0f, energyQuad = 0.0f;
    int energyCalc = 0;
    uint32_t counts[SPECT_CHANNELS] = {};
};

// Stores the spectrum and its calibration rows (CalibrationRows; the
// standards of a background for all standards in id order) in one
// transaction; returns the new spectrum's id. On failure nothing is stored
// and the exception is passed on.
int StoreCalibrationSpectrum(IBPP::Database db, const TCalibStoreRecord &record, int type, int etalonId, int methodId,
                             const wxString &userName);

struct TBrowseEntry {
    int id = 0;
    IBPP::Timestamp when;
};
// Runs the browser's list statement; entries without DATE_TIME are left out.
std::vector<TBrowseEntry> ListBrowseEntries(IBPP::Database db, const TBrowseQuery &query);

// The stored spectrum of a browser entry, ready to show.
struct TStoredSpectrum {
    int spectId = 0;                  // 0: the entry or its spectrum is missing
    int numChannels = SPECT_CHANNELS; // as shown (ShownChannelCount)
    int storedChannels = 0;
    std::vector<int32_t> counts = std::vector<int32_t>(SPECT_CHANNELS, 0);
    double liveTime = 0.0, clockTime = 0.0;
    float energyOffset = 0.0f, energySlope = 0.0f, energyQuad = 0.0f;
    int energyCalc = 0;
};
// `flags` as for BrowseListQuery: the entry is a sample or a calibration.
TStoredSpectrum LoadBrowseSpectrum(IBPP::Database db, int flags, int entryId);
// Deletes the entry's row only (the spectrum stays).
void DeleteBrowseEntry(IBPP::Database db, int flags, int entryId);

wxDateTime ToDateTime(const IBPP::Timestamp &ts);
