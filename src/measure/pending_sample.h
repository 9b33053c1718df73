// A finished measurement's file under $XDG_DATA_HOME/zolvex/pending/ (file
// 0600, folder 0700, written to a temporary name, synced, renamed, folder
// synced). It is written at the end of the run, before the store begins,
// and claimed with an exclusive flock before it gets its name, so that a
// crash, a kill or a power cut at any moment loses nothing and no other
// store takes it meanwhile; it is removed after the commit. A store that
// fails for the moment leaves the sample waiting in that file; memory only
// names it. Every later store (after a re-attach, at login, by this or a
// later run) claims the file, stores it and removes it. The rows' DATE_TIME
// is fixed at the end of the run and written into the file, so a file whose
// sample is in the database already (a commit whose reply was lost or that
// landed after the wait was given up, a crash before the removal, a
// restored copy) is removed without a second store. A file that cannot be
// read, or whose values the store refuses, goes to the folder "refused"
// beside it, with an events-log line, and is reported to the caller; one
// that fails for the moment (a lock, the connection, a read error of the
// moment) stays for the next try.
//
// None of these functions touch a window: they may run off the GUI thread.
#pragma once

#include "measure/meas_store.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TPendingSample {
    int methodId = 0;
    wxString userName;
    int deviceType = 0;
    std::shared_ptr<TMeasureSetup> setup; // only the stored fields matter
    std::shared_ptr<TEvalResult> eval;    // with fitFailed and fitError
    TSpectrum spectrum{};
    std::vector<TSampleRecord> records;
    int elapsed = 0;
    int totalCounts = 0;
    float countRate = 0.0f;
    float deadTime = 0.0f;
    // DATE_TIME of every row, fixed at the end of the run.
    IBPP::Timestamp when;
    // An imported entry's record date (then also `when`).
    std::optional<IBPP::Timestamp> measuredAt;
    wxString exportPath;
    wxString server, database; // where it belongs

    // The store's input over this sample's own copies: its fixed time, and
    // nothing written when it is found stored already.
    TStoreInput Input() const;
};

// The finished sample of a store input, with its fixed time (see FinishedSampleTime).
TPendingSample MakePendingSample(const TStoreInput &input, const wxString &exportPath, const wxString &server,
                                 const wxString &database);
// A finished sample's DATE_TIME, fixed once before its store begins: the
// input's repeat.when when given, else an imported entry's record date,
// else now.
IBPP::Timestamp FinishedSampleTime(const TStoreInput &input);

// The file format: a fixed header with the format's version, the fields in
// a fixed order with every length stated and bounded, a fixed trailer and a
// CRC-32 of everything before it. Decode takes outside bytes: false with a
// reason for anything that is not exactly one whole sample of this version.
std::string EncodePendingSample(const TPendingSample &sample);
// The CRC-32 (that of zip and PNG) the file ends with, over all before it.
uint32_t PendingChecksum(const char *data, size_t size);
bool DecodePendingSample(const std::string &bytes, TPendingSample *sample, wxString *error);

// The folder of the pending files ("" when neither XDG_DATA_HOME nor HOME
// is set), and the folder beside them for files that could not be read.
std::string PendingDir();
std::string RefusedDir();
// Writes one sample to a new file of its own (0600, folder made 0700),
// synced. With `claim`, the file is locked before it gets its name and its
// open descriptor, which holds the lock, is handed back.
bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error, int *claim = nullptr);
// The pending files by name, oldest first.
std::vector<std::string> ListPendingFiles();
// Reads one: opened without following a link and without blocking; only a
// regular file of this user that group and others cannot write, of at most
// a few MB, with a matching checksum.
bool ReadPendingFile(const std::string &path, TPendingSample *sample, wxString *error);

// The sample starts waiting for `why`: its file is written now (the path is
// returned and logged). When the file cannot be written the sample waits in
// memory until a store or SaveWaitingSamples; then "" is returned.
std::string KeepWaitingSample(const TPendingSample &sample, const wxString &why);

// A finished sample's store at the end of its run.
struct TFinishedStore {
    TStoreReport report;  // what the store said
    bool waiting = false; // failed for the moment: it waits in `path` ("": in memory)
    bool refused = false; // refused for its values: its file moved to `path` (if it had one)
    std::string path;
};
using TStoreRunner = std::function<TStoreReport(const TStoreInput &)>;
// Writes and claims the sample's file, then stores `input` (given the
// sample's fixed time) through `store`, then removes the file after the
// commit, or leaves the sample waiting, or puts the file aside.
TFinishedStore StoreFinishedSample(const TPendingSample &sample, const TStoreInput &input, const TStoreRunner &store);

// Samples of this run that wait: files not stored yet and samples in memory.
size_t WaitingSampleCount();

struct TRefusedFile {
    std::string path;    // where it was
    std::string movedTo; // in RefusedDir(); "" when even the move failed
    wxString reason;
};

struct TWaitingStoreReport {
    int stored = 0;        // written now
    int alreadyStored = 0; // found in the database; the file was removed
    int failed = 0;        // failed for the moment; kept for a later store
    std::vector<TRefusedFile> refused;
};

// Test hooks: the store's statement hook, and a call after a file's sample
// was committed and before the file is removed.
struct TWaitingStoreHooks {
    std::function<void(const char *table)> beforeStatement;
    std::function<void(const std::string &path)> afterCommit;
};

// Stores every waiting sample of this server and database: those in memory
// and every pending file (also of earlier runs); each stored or found one
// writes an events-log line and its file is removed. Files of other
// databases stay; files another store holds at this moment are left to
// it; unreadable ones and those refused for their values are put aside
// (see above).
TWaitingStoreReport StoreWaitingSamples(IBPP::Database db, const wxString &server, const wxString &database,
                                        const TWaitingStoreHooks *hooks = nullptr);
// The program ends: the samples still in memory are written to their files
// once more. Returns how many could not be written.
int SaveWaitingSamples();

// One line for the window about refused files ("" when none).
wxString RefusedFilesNotice(const TWaitingStoreReport &report);

// StoreWaitingSamples in steps, for a caller that waits on each step with a
// limit of its own, so that many files never add up to one long wait: the
// samples held in memory (written to their files where that works now),
// then each file of ListPendingFiles by its name. Either adds to `report`.
void StoreHeldSamples(IBPP::Database db, const wxString &server, const wxString &database,
                      TWaitingStoreReport *report);
void StoreWaitingFile(IBPP::Database db, const std::string &path, const wxString &server, const wxString &database,
                      TWaitingStoreReport *report);
// Adds the counts and refused files of `more` to `into`.
void AddWaitingReport(TWaitingStoreReport *into, const TWaitingStoreReport &more);
