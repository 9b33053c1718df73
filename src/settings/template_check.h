// The check a report-template archive passes before it is stored: the same
// rules the report printing applies when it unpacks the template, so that an
// archive that is accepted here can be used, and one that would write outside
// its folder is never stored.
#pragma once

#include <wx/string.h>

#include <string>

// Largest template archive taken, in bytes.
constexpr size_t kTemplateArchiveMaxBytes = 32u * 1024 * 1024;

// True when `archive` is a readable zip archive of at most
// kTemplateArchiveMaxBytes with "template.html" at its top level and no entry
// whose name is absolute, holds a ".." component, a backslash or a drive
// letter. Otherwise false, with the translated reason in `reason`.
bool CheckTemplateArchive(const std::string &archive, wxString *reason);
