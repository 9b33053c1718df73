// Balance driver files ("*.scl"): loading one into a TScales, listing the
// drivers of a directory, and reading numbers as drivers and balances write them.
#pragma once

#include <wx/stream.h>
#include <wx/string.h>

class TScales;

// Loads a driver file; nullptr when it is missing, malformed or incomplete
// (the reasons go to the "SCALES" log). The caller owns the result.
TScales *ScalesLoad(const wxString &path);

// Reads a driver from the text in `in`, as ScalesLoad does after its
// "Loading scales driver(...)..." line. A line that the config reader
// cannot take (an entry without a key, a group header given twice, a null
// character) refuses the driver with its line number in the log.
TScales *ScalesLoadFrom(wxInputStream &in);

// Lists the drivers in `directory` matching `mask` that load: their names
// and file names (without directory); at most `max` entries.
void ScalesLoadList(const wxString &directory, const wxString &mask, wxString names[], wxString files[], int max,
                    int *count);

// Reads a number the way driver files and balances write it, whatever the
// user's locale: the leading number of `text`, with `decimal_point` as its
// separator. False when `text` does not start with a number (or, with
// `whole`, when anything follows it).
bool ScalesParseNumber(const wxString &text, wchar_t decimal_point, bool whole, double *value);
