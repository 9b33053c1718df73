// A finished measurement whose store failed because the database was gone.
// It goes at once to a file of its own under $XDG_DATA_HOME/zolvex/pending/
// (file 0600, folder 0700, written to a temporary name, synced, renamed,
// folder synced), so that a crash, a kill or a power cut loses nothing; from
// then on the file is the waiting sample and memory only names it. Every
// store (after a re-attach, at login, by this or a later run) claims the
// file with an exclusive flock, stores it and removes it. The rows' DATE_TIME
// is fixed when the sample starts waiting; a file whose sample is in the
// database already (a commit whose reply was lost, a crash before the
// removal, a restored copy) is removed without a second store. A file that
// cannot be read goes to the folder "refused" beside it, with an
// events-log line, and is reported to the caller.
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
    // DATE_TIME of every row, fixed when the sample started waiting.
    IBPP::Timestamp when;
    // An imported entry's record date (then also `when`).
    std::optional<IBPP::Timestamp> measuredAt;
    wxString exportPath;
    wxString server, database; // where it belongs

    // The store's input over this sample's own copies: its fixed time, and
    // nothing written when it is found stored already.
    TStoreInput Input() const;
};

// A waiting sample from a store input and what its failed attempt took
// (its time stamp becomes the sample's DATE_TIME).
TPendingSample MakePendingSample(const TStoreInput &input, const TStoreIds &taken, const wxString &exportPath,
                                 const wxString &server, const wxString &database);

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
// Writes one sample to a new file of its own (0600, folder made 0700), synced.
bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error);
// The pending files by name, oldest first.
std::vector<std::string> ListPendingFiles();
// Reads one: opened without following a link and without blocking; only a
// regular file of this user that group and others cannot write, of at most
// a few MB, with a matching checksum.
bool ReadPendingFile(const std::string &path, TPendingSample *sample, wxString *error);

// The sample starts waiting: its file is written now (the path is returned
// and logged). When the file cannot be written the sample waits in memory
// until a store or SaveWaitingSamples; then "" is returned.
std::string KeepWaitingSample(const TPendingSample &sample);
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
    int failed = 0;        // the store failed; kept for a later one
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
// databases stay; files another program stores at this moment are left to
// it; unreadable ones are refused (see above).
TWaitingStoreReport StoreWaitingSamples(IBPP::Database db, const wxString &server, const wxString &database,
                                        const TWaitingStoreHooks *hooks = nullptr);
// The program ends: the samples still in memory are written to their files
// once more. Returns how many could not be written.
int SaveWaitingSamples();

// One line for the window about refused files ("" when none).
wxString RefusedFilesNotice(const TWaitingStoreReport &report);
