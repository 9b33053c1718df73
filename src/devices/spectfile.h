// The spectrum text file (".spc"): live time, real time, 1024 channel counts
// and a closing line with one value, each line ended by CR LF. The spectrum
// view saves it and the results pages export it.
#pragma once

#include <stdint.h>

#include <wx/string.h>

// Writes the file at path, replacing an existing one; counts points to 1024
// values. The old file stays as it was when the new one cannot be written
// completely; false then.
bool WriteSpec(const wxString &path, const int *counts, int64_t live, int64_t real, float value);
