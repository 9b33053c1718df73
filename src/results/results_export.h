// The semicolon-separated results file: its lines and how a file is written
// or extended. Every line ends with CR LF; the text is UTF-8 without BOM.
#pragma once

#include "fbkit/ibpp.h"
#include "log/valid_text.h"
#include "results/results_filter.h"
#include "results/results_repo.h"

#include <wx/string.h>

#include <functional>
#include <string>
#include <vector>

constexpr int RESULTS_HEADER_NUCLIDE_GROUPS = 25;

// The field as written: unchanged, unless it holds a double quote, ";" or a
// line break; then it goes in double quotes with its own double quotes
// doubled, so that a CSV reader gets it back whole. What is not UTF-8 in it
// becomes U+FFFD. A value that looks like a spreadsheet formula stays as it
// is: the file is data for other programs.
std::string CsvField(const std::string &text);

// Header and data line without their line end.
std::string ResultsHeaderLine(const std::vector<TSampleField> &fields);
std::string ResultsDataLine(const TExportSample &sample, const std::vector<TSampleField> &fields);

enum class TExportStatus {
    Ok,
    NotUtf8,   // appending refused: the existing file is no UTF-8 text; left untouched
    FileError, // the file could not be read or written
    DbError,   // the samples read before the error were written
};

struct TExportOutcome {
    TExportStatus status = TExportStatus::Ok;
    int samples = 0; // data lines written
    // For the operator or the error log; empty when Ok. A DbError's is the
    // database's sentence, untranslated (DBErrorSentence).
    wxString message;
};

// Writes the lines of `samples` to the file. A new or overwritten file (or an
// existing empty one) gets the header before the first data line; appending
// keeps the old bytes as they are (a last line without line end gets one) and
// adds no header. Without samples a new or overwritten file is left empty and
// an appended one unchanged.
TExportOutcome WriteResultsFile(const wxString &path, bool append, const std::vector<TSampleField> &fields,
                                const std::vector<TExportSample> &samples);

// Exports the samples that `cond` selects, in the order of storing. When the
// file exists and `askAppend` is given, its answer decides between appending
// (true) and overwriting; otherwise `append` does. A database error keeps the
// lines read before it. The outcome says what went wrong; showing it (a box
// when interactive, the error log after a remote or repeated store) is the
// caller's.
TExportOutcome WriteResults(IBPP::Database db, const wxString &path, const TResultsCondition &cond, bool append,
                            const std::function<bool()> &askAppend = nullptr);
