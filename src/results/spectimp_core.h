// The instrument log import without its window: an assay-log entry turned
// into the spectrum record the page shows, its total and its list texts, the
// download of the log, and the scratch DB_SPECT row that hands the chosen
// entry to the measurement host.
#pragma once

#include "devices/zol_device.h"
#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// At most this many entries of the log are downloaded and listed.
constexpr int IMPORT_MAX_ENTRIES = 20;
// The DB_SPECT row the import overwrites at every Select and the host replays.
constexpr int IMPORT_SCRATCH_SPECT_ID = 99999999;

// The spectrum record of an entry: live and real time as the entry holds them
// (the instrument's unit), 1024 channels, elapsed counter 0, the 16-bit counts
// widened. Returns the sum of the 1024 counts.
int32_t ImportEntryToSpectrum(const M18_assay_log_entry &entry, TSpectrum *spectrum);
// The record shown when no entry is: 1024 channels, times and counts 0.
void ImportEmptySpectrum(TSpectrum *spectrum);

// The entry's own energy calibration as the view takes it (calculation flag 0).
TDeviceCalib ImportEntryCalib(const M18_assay_log_entry &entry);

// Texts of one list row: the id as unsigned, the local date ("%x") and time
// ("%X"). A date that is no calendar date gives "-" for date and time; a time
// out of range gives "-" for the time.
struct TImportEntryTexts {
    wxString id, date, time;
};
TImportEntryTexts ImportEntryTexts(const M18_assay_log_entry &entry);
bool ImportEntryDateValid(const M18_assay_log_entry &entry);
bool ImportEntryTimeValid(const M18_assay_log_entry &entry);
// When the entry was measured; none when its date or time is no valid one.
std::optional<IBPP::Timestamp> ImportEntryTimestamp(const M18_assay_log_entry &entry);

// Outcome of a download: how many entries the log reported (limited to the
// capacity), how many were read in order from index 0, and whether a read
// failed (the entries from the failed one on are not used).
struct TImportDownload {
    int reported = 0;
    int read = 0;
    bool failed = false;
};
// Reads the log of `device` into entries[0..capacity-1], stopping at the first
// failed read. `progress` (may be empty) is called after each read with the
// index and the number reported.
TImportDownload DownloadAssayLog(TZolDevice &device, M18_assay_log_entry *entries, int capacity,
                                 const std::function<void(int index, int reported)> &progress);

// The DB_SPECT row stored for an imported entry.
struct TScratchSpectRow {
    std::optional<IBPP::Timestamp> when; // the entry's own record date; NULL when it has none
    int device = 0;
    float temperature = 0.0f;
    std::string serial; // UTF-8
    int lutChsum = 0;
    double liveTime = 0.0, clockTime = 0.0;
    int numChannels = 0;
    int flags = 0;
    float energyOffset = 0.0f, energySlope = 0.0f, energyQuad = 0.0f;
    int energyCalc = 0;
    float fwhmCs137 = 0.0f, peakPosCs137 = 0.0f;
    int32_t totalCounts = 0;
    std::vector<uint32_t> counts = std::vector<uint32_t>(1024, 0);
};

// The row for `spectrum`: identity, temperature (last read value) and energy
// calibration of the connected instrument, so that the calibrations stored
// for it match on replay; the spectrum's times unscaled; `total` as counted
// before the view cleared the edge channels.
TScratchSpectRow ScratchRowFromDevice(TZolDevice &device, int deviceType, const TSpectrum &spectrum, int32_t total);

// Replaces DB_SPECT row `id` by `row` (DATE_TIME as row.when): the delete and
// the insert in one transaction, committed only when both succeeded; on any
// failure the transaction is rolled back, so the previous row stays, and the
// kit's exception reaches the caller.
void StoreScratchSpectrum(IBPP::Database db, int id, const TScratchSpectRow &row);
