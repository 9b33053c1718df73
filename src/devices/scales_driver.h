// Balance driver files ("*.scl"): loading one into a TScales, listing the
// drivers of a directory, and reading numbers as drivers and balances write them.
#pragma once

#include <wx/string.h>

class TScales;

// Loads a driver file; nullptr when it is missing or incomplete (the
// reasons go to the "SCALES" log). The caller owns the result.
TScales *ScalesLoad(const wxString &path);

// Lists the drivers in `directory` matching `mask` that load: their names
// and file names (without directory); at most `max` entries.
void ScalesLoadList(const wxString &directory, const wxString &mask, wxString names[], wxString files[], int max,
                    int *count);

// Reads a number the way driver files and balances write it, whatever the
// user's locale: the leading number of `text`, with `decimal_point` as its
// separator. False when `text` does not start with a number (or, with
// `whole`, when anything follows it).
bool ScalesParseNumber(const wxString &text, wchar_t decimal_point, bool whole, double *value);
