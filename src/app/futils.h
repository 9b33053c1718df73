// The run's temporary directory and the application directory.
#pragma once

#include <wx/string.h>

// Forgets the run's temporary directory (without removing it); the next
// GetTempDir makes a new one. Always true.
bool InitTempDir();
// The run's private temporary directory, ending in "/": made on the first
// call as <system temp>/zolvex_XXXXXX (unique name, mode 0700). Empty when it
// cannot be made (the next call tries again).
wxString GetTempDir();
// Removes the run's temporary directory and everything below it; symbolic
// links inside are removed, never followed.
void RemoveTempDir();

// The application directory: the value of the environment variable named by
// appVariableName when set and not empty; else the folder of argv0 when it is
// absolute, or found below cwd, or found along PATH; else empty.
wxString wxFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName);
