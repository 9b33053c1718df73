// Files the settings pages read into the database and write back out of it.
#pragma once

#include <wx/string.h>

#include <string>

// Reads the whole file at `path` when it holds at most `maxBytes`; false with
// a translated reason otherwise (unreadable, too large).
bool ReadSettingsFile(const wxString &path, size_t maxBytes, std::string *bytes, wxString *reason);

// Writes `bytes` completely to `path`: into a temporary file in the same
// folder, then renamed over the target, so a failure leaves an existing file
// as it was. False with a translated reason.
bool WriteSettingsFile(const wxString &path, const std::string &bytes, wxString *reason);
