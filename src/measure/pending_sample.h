// A finished measurement's file under $XDG_DATA_HOME/zolvex/pending/ (file
// 0600, folder 0700, written to a temporary name, synced, renamed, folder
// synced). It is written at the end of the run, before anything there can
// wait on the database, and claimed with an exclusive flock from its
// creation until its store has ended, so that a crash, a kill or a power
// cut at any moment loses nothing (a complete file left under its temporary
// name is taken too) and no other store takes it meanwhile; it is removed
// after the commit. A store that
// fails for the moment leaves the sample waiting in that file; memory only
// names it. Every later store (after a re-attach, at login, by this or a
// later run, under any account) claims the file, stores it and removes it.
// The rows' DATE_TIME is fixed at the end of the run, and the sample's keys
// at its first store, before anything is inserted under them; both are in
// the file, so every attempt writes the same keys and the database refuses
// a second copy, whatever order the attempts' commits arrive in (a commit
// whose reply was lost, one held in the network while the program ended, a
// crash before the removal, a restored copy). A file that cannot be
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

// The version of the file format this program writes. Files of versions 2
// (no mass-activity switch, no weight mark) and 3 (no keys) are still read;
// they get their keys, and this version, at their first store.
enum { PENDING_FORMAT_VERSION = 4 };

struct TPendingSample {
    int formatVersion = PENDING_FORMAT_VERSION; // as read; written as it is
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
    // Its keys, once its first store has taken them (ids.when is not used:
    // the time is `when`).
    TStoreIds ids;
    // An imported entry's record date (then also `when`).
    std::optional<IBPP::Timestamp> measuredAt;
    wxString exportPath;
    wxString server, database; // where it belongs

    // The store's input over this sample's own copies: its fixed time and
    // keys, and nothing written when it is found stored already.
    TStoreInput Input() const;
};

// The finished sample of a store input, with its fixed time (see FinishedSampleTime).
TPendingSample MakePendingSample(const TStoreInput &input, const wxString &exportPath, const wxString &server,
                                 const wxString &database);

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
// synced. The file is locked from its creation under its temporary name
// until it has its name; with `claim` the lock is kept and its open
// descriptor handed back.
bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error, int *claim = nullptr);
// The pending files by name, oldest first; also those left under their
// temporary name by a writer that died before the rename (a store takes such
// a one only when nobody holds its lock and it is older than
// kPendingTmpAgeSeconds).
std::vector<std::string> ListPendingFiles();
constexpr int kPendingTmpAgeSeconds = 10;
// Reads one: opened without following a link and without blocking; only a
// regular file of this user that group and others cannot write, of at most
// a few MB, with a matching checksum.
bool ReadPendingFile(const std::string &path, TPendingSample *sample, wxString *error);

// The sample starts waiting for `why`: its file is written now (the path is
// returned and logged). When the file cannot be written the sample waits in
// memory until a store or SaveWaitingSamples; then "" is returned.
std::string KeepWaitingSample(const TPendingSample &sample, const wxString &why);

// A finished sample's file, written and claimed (locked) at the end of its
// run, before anything there can wait, and held until its store. Released
// without a store, the sample is left waiting: in its file, or in memory
// when the file could not be written.
struct TSampleClaim {
    // The file (path "" when it could not be written), its lock and the
    // sample, shared with the store the claim is handed to, which writes the
    // sample's keys into them; a store given up that goes on alone can no
    // longer do so once the claim has ended.
    struct TState;
    std::shared_ptr<TState> state;
    wxString error;       // why the file could not be written
    bool settled = false; // its store has decided what became of it

    TSampleClaim() = default;
    TSampleClaim(const TSampleClaim &) = delete;
    TSampleClaim &operator=(const TSampleClaim &) = delete;
    ~TSampleClaim();
};
std::unique_ptr<TSampleClaim> ClaimFinishedSample(const TPendingSample &sample);

// A finished sample's store at the end of its run.
struct TFinishedStore {
    TStoreReport report;  // what the store said
    bool waiting = false; // failed for the moment: it waits in `path` ("": in memory)
    bool refused = false; // refused for its values: its file moved to `path` (if it had one)
    std::string path;
};
using TStoreRunner = std::function<TStoreReport(const TStoreInput &)>;
// Stores `input` (given the claimed sample's fixed time and keys, and the
// means to make new keys durable in its file or held copy) through `store`,
// then removes the file after the commit, or leaves the sample waiting, or
// puts the file aside; the claim ends here.
TFinishedStore StoreClaimedSample(std::unique_ptr<TSampleClaim> claim, const TStoreInput &input,
                                  const TStoreRunner &store);
// ClaimFinishedSample and StoreClaimedSample at once.
TFinishedStore StoreFinishedSample(const TPendingSample &sample, const TStoreInput &input, const TStoreRunner &store);

// Samples of this run that wait: files not stored yet and samples in memory.
size_t WaitingSampleCount();

struct TRefusedFile {
    std::string path;    // where it was; "" for a sample held in memory
    std::string movedTo; // in RefusedDir(); "" when even the move failed
    wxString reason;
    bool values = false; // refused for its values (else it could not be read)
    wxString sample;     // a sample held in memory: what it was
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
// The program ends: every sample still in memory is written to a file of
// its own, also one whose store is running now (should that store commit
// after all, the next store finds it in the database). Returns how many
// could not be written.
int SaveWaitingSamples();

// One line for the window about refused files ("" when none).
wxString RefusedFilesNotice(const TWaitingStoreReport &report);

// StoreWaitingSamples in steps, for a caller that waits on each step with a
// limit of its own, so that many files never add up to one long wait: the
// samples held in memory (written to their files where that works now),
// then each file of ListPendingFiles by its name. Either adds to `report`.
void StoreHeldSamples(IBPP::Database db, const wxString &server, const wxString &database, TWaitingStoreReport *report);
void StoreWaitingFile(IBPP::Database db, const std::string &path, const wxString &server, const wxString &database,
                      TWaitingStoreReport *report);
// Adds the counts and refused files of `more` to `into`.
void AddWaitingReport(TWaitingStoreReport *into, const TWaitingStoreReport &more);
