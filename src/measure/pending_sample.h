// A finished measurement whose store failed because the database was gone:
// it waits in memory and is stored when the attachment is back; when the
// program ends first it goes to a file of its own under
// $XDG_DATA_HOME/zolvex/pending/ (file 0600, folder 0700), which the next
// start attached to the same server and database stores and then deletes.
// A repeated store reuses the ids of the first attempt, so a sample is never
// stored twice.
#pragma once

#include "measure/meas_store.h"

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

struct TPendingSample {
    int methodId = 0;
    wxString userName;
    int deviceType = 0;
    std::shared_ptr<TMeasureSetup> setup; // only the stored fields matter
    std::shared_ptr<TEvalResult> eval;
    TSpectrum spectrum{};
    std::vector<TSampleRecord> records;
    int elapsed = 0;
    int totalCounts = 0;
    float countRate = 0.0f;
    float deadTime = 0.0f;
    TStoreIds ids; // of the first attempt; incomplete when it failed before taking them
    wxString exportPath;
    wxString server, database; // where it belongs

    // The store's input over this sample's own copies.
    TStoreInput Input() const;
};

// A waiting sample from a store input and what its failed attempt took.
TPendingSample MakePendingSample(const TStoreInput &input, const TStoreIds &taken, const wxString &exportPath,
                                 const wxString &server, const wxString &database);

// The file format: a fixed header, the fields in a fixed order with every
// length stated and bounded, a fixed trailer. Decode takes outside bytes:
// false with a reason for anything that is not exactly one whole sample.
std::string EncodePendingSample(const TPendingSample &sample);
bool DecodePendingSample(const std::string &bytes, TPendingSample *sample, wxString *error);

// The folder of the pending files ("" when neither XDG_DATA_HOME nor HOME
// is set).
std::string PendingDir();
// Writes one sample to a new file of its own (0600, folder made 0700).
bool WritePendingFile(const TPendingSample &sample, std::string *path, wxString *error);
// The pending files, oldest name first.
std::vector<std::string> ListPendingFiles();
// Reads one (a regular file of at most a few hundred kB).
bool ReadPendingFile(const std::string &path, TPendingSample *sample, wxString *error);

// The samples waiting in memory, in the order they finished.
std::vector<TPendingSample> &WaitingSamples();
size_t WaitingSampleCount();

// Stores the waiting samples that belong to this server and database;
// each stored one writes an events-log line and leaves the list. Returns
// how many were stored.
int StoreWaitingSamples(IBPP::Database db, const wxString &server, const wxString &database);
// The same for the pending files of an earlier run; a stored file is deleted.
int StorePendingFiles(IBPP::Database db, const wxString &server, const wxString &database);
// Writes every waiting sample to its file (the program ends); each written
// one leaves the list. Returns how many could not be written.
int SaveWaitingSamples();
