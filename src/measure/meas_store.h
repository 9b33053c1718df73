// Storing a sample measurement without the page: both spectra, the sample
// row with its description fields, the results per region and per nuclide
// and the summary row, in one transaction; then, only after the commit, the
// export line. Also the page's two small reads (user messages, the stored
// alarm bits that pick the report).
#pragma once

#include "database/db_call.h"
#include "devices/zol_device.h"
#include "fbkit/ibpp.h"
#include "measure/meas_eval.h"
#include "measure/prepare.h"
#include "measure/sample_desc.h"

#include <wx/string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Longest USERNAME (domain TUSER) in characters.
enum { MEAS_USERNAME_MAX = 32 };

// The generated ids and the time stamp of one store.
struct TStoreIds {
    int sampleId = 0, spectId = 0, backgroundId = 0;
    IBPP::Timestamp when;
    bool Complete() const { return sampleId != 0 && spectId != 0 && backgroundId != 0 && when.IsValid(); }
};

struct TStoreInput {
    int methodId = 0;
    wxString userName; // the logged-in user's display name, cut to MEAS_USERNAME_MAX
    int deviceType = 0;
    const TMeasureSetup *setup = nullptr;
    const TEvalResult *eval = nullptr;
    const TSpectrum *spectrum = nullptr;
    std::vector<TSampleRecord> records; // hint = the DB_SAMPLES column
    int elapsed = 0;
    // DATE_TIME of every stored row; none: the time of the store.
    std::optional<IBPP::Timestamp> measuredAt;
    int totalCounts = 0;
    float countRate = 0.0f;
    float deadTime = 0.0f;
    // Called before each statement of the transaction with its table name,
    // and with "COMMITTED" right after the commit (tests break the
    // connection there, or lose the commit's reply); may throw.
    std::function<void(const char *table)> beforeStatement;
    // A repeated store: the ids and time stamp of the first attempt (all
    // ids non-zero), so that a commit whose reply was lost is not stored
    // again: a sample whose DB_SAMPLES row exists is skipped. A time stamp
    // alone (the first attempt took no ids) is used for the new rows.
    TStoreIds repeat;
    // A sample that waited (its DATE_TIME fixed in repeat.when): when a
    // DB_SAMPLES row with that DATE_TIME, MET_ID and SERIAL, the same
    // description fields and a spectrum equal to this one is there, this
    // sample was stored before (a commit whose reply was lost or landed after
    // the wait was given up, a restored copy of its file): nothing is written.
    bool skipIfStored = false;
};

// Why a store failed: for the moment (the connection, a lock, a wait given
// up: the same sample may be stored later), or for its values (a check, a
// conversion, an overflow, a constraint: it never will be).
enum class TStoreFailure { NotFailed, Moment, Values };

struct TStoreOutcome {
    bool ok = false;
    TStoreFailure failure = TStoreFailure::NotFailed;
    int sampleId = 0; // valid only when ok
    int spectId = 0, backgroundId = 0;
    bool alreadyStored = false; // ok: the repeated or waiting sample's row was there
    // The ids and time stamp this attempt took (also when it failed after
    // taking them), for a repeat. The time stamp is taken before anything
    // is sent, so a failed attempt always has it.
    TStoreIds taken;
    // The check's message, or the operator's sentence for the database's
    // error (untranslated; its whole text is in the events log).
    wxString error;
};

// The user name as stored.
wxString StoredUserName(const wxString &displayName);

// The checks of the values alone, the same for a sample stored at once and
// for one read from its file: every number that is written finite; times,
// counts, the count rate and live time not negative; every channel within a
// signed 32-bit number; 1 to 1024 channels; an instrument type the program
// knows; a weight above 0 where the evaluation divides by it; a user name.
// Only what no measurement can have: the description fields' own rules live
// in the database and may change while a sample waits. "" when they hold,
// else the reason, naming the field.
wxString CheckStoreValues(const TStoreInput &input);

// Whether a failure of the database is one of the moment; the rest (an
// error caused by the values sent) is not. Looks at every code of the error.
TStoreFailure ClassifyStoreError(const std::exception &e);

// Checks the values, that the method exists and that every description
// column is one of DB_SAMPLES and holds its text (a failing check stores
// nothing), then writes everything in one transaction. Never throws.
TStoreOutcome StoreMeasurement(IBPP::Database db, const TStoreInput &input);

struct TStoreReport {
    TStoreOutcome store;
    bool exported = false;
    wxString exportError; // empty when there was nothing to export or it went well
};

// StoreMeasurement, then, after a successful commit and only then, appends
// the stored sample to `exportPath` (empty: no export). A sample found
// stored already is not exported again.
TStoreReport StoreAndExport(IBPP::Database db, const TStoreInput &input, const wxString &exportPath);

// StoreAndExport for the window: run as a database call that the window
// waits on (RunDbCall) over copies of everything it reads, so that an
// abandoned call touches nothing of the caller's. A call that did not return
// (`*result` not Done) reports a store failed for the moment.
TStoreReport StoreAndExportWaited(IBPP::Database db, const TStoreInput &input, const wxString &exportPath,
                                  TDbCallResult *result);

// One events-log line about a measurement: what happened, the method, the
// sample's fields and the reason ("No sample stored: method "Steel", fields
// SAMPLE="A-1" WEIGHT=1.5: storing failed: ...").
void LogMeasurementEvent(const wxString &what, const wxString &methodName, const std::vector<TSampleRecord> &records,
                         const wxString &reason);

// DB_MESSAGES.DESCRIPTION of `id`; empty when there is none. Kit errors reach the caller.
wxString ReadUserMessageText(IBPP::Database db, int id);
// OVER_LIMIT of the sample's DB_RESULTS row; false when it has none.
bool ReadStoredOverLimit(IBPP::Database db, int sampleId, int *overLimit);
