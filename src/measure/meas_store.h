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

// A sample's keys and the time stamp of its rows. The keys are taken from
// the generators at the sample's first store and kept to its last.
struct TStoreIds {
    int sampleId = 0, spectId = 0, backgroundId = 0;
    IBPP::Timestamp when;
    bool HasIds() const { return sampleId > 0 && spectId > 0 && backgroundId > 0; }
    bool Complete() const { return HasIds() && when.IsValid(); }
    void ClearIds() { sampleId = spectId = backgroundId = 0; }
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
    // The sample's keys and the time of its rows, fixed at its first store
    // (a waiting sample's come from its file; the time of a live run's sample
    // from the run's end): every attempt writes the same keys, so that the
    // database itself refuses a second copy whatever order the attempts'
    // commits arrive in. A sample row under its id that is its own means it
    // was stored before; nothing is written then. Without keys the store
    // takes new ones and hands them to fixIds before it inserts anything;
    // without a time, the time of this attempt is taken.
    TStoreIds ids;
    // Makes new keys durable (in the sample's file, or its copy held in
    // memory) before anything is inserted under them; false stops the store
    // for the moment, with the reason. None: the keys are used as they are.
    std::function<bool(const TStoreIds &ids, wxString *error)> fixIds;
    // A sample that waited: a DB_SAMPLES row under other keys with its
    // DATE_TIME, MET_ID and SERIAL, the same description fields and a
    // spectrum equal to this one is this sample too (a file of an earlier
    // version of the program, the same import stored twice): nothing is
    // written.
    bool skipIfStored = false;
};

// A finished sample's DATE_TIME, fixed once before its store begins: the
// input's ids.when when given, else an imported entry's record date, else now.
IBPP::Timestamp FinishedSampleTime(const TStoreInput &input);

// Why a store failed: for the moment (the connection, a lock, a wait given
// up: the same sample may be stored later), or for its values (a check, a
// conversion, an overflow, a constraint: it never will be).
enum class TStoreFailure { NotFailed, Moment, Values };

struct TStoreOutcome {
    bool ok = false;
    TStoreFailure failure = TStoreFailure::NotFailed;
    int sampleId = 0; // valid only when ok
    int spectId = 0, backgroundId = 0;
    bool alreadyStored = false; // ok: the sample's row was there
    // ok and alreadyStored: its spectrum is there under its key but its
    // sample row is not: it was stored and deleted since.
    bool deletedSince = false;
    // Failed for the moment: rows under its keys that are not committed
    // (an earlier attempt whose commit may still come) hold them.
    bool keysHeld = false;
    // The keys it had when another sample was found under them; it was
    // stored (or tried) under new ones, `taken`.
    TStoreIds replaced;
    // The keys and time stamp this attempt wrote or tried (also when it
    // failed). The time stamp is fixed before anything is sent, so a failed
    // attempt always has it.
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
// nothing), looks whether the sample is there already, takes its keys when
// it has none, then writes everything in one transaction, which waits at
// most SampleLockTimeout() for a lock. Never throws.
TStoreOutcome StoreMeasurement(IBPP::Database db, const TStoreInput &input);

// For tests only: a folder. Before a store commits, a file "pause" there is
// renamed to "paused" and the store waits until that is removed (at most
// 60 s), so that a test can hold the commit on its way. Never set it in a
// laboratory.
constexpr const char *kCommitPauseTestEnv = "ZOL_TEST_COMMIT_PAUSE";
// The statement hook of that pause; none without a folder.
std::function<void(const char *table)> CommitPauseHook(const char *folder);

// Seconds the store of a sample waits for another transaction's lock
// (rows under its keys that another attempt has not committed): 3 unless
// set; 1..32767.
int SampleLockTimeout();
void SetSampleLockTimeout(int seconds);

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
