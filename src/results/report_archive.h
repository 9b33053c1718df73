// Files of a report template: unpacking the template archive into the
// temporary directory, reading the template page and writing the finished one.
#pragma once

#include <wx/string.h>

#include <string>

// Largest entry unpacked and largest template page read, in bytes.
constexpr long kReportMaxFileBytes = 16L * 1024 * 1024;

// True for an entry name that may become a file name in the temporary
// directory: a plain name with a dot (the archive's top level), no path
// separator, no "..", nothing absolute.
bool IsPlainTemplateEntryName(const std::string &rawName);

// Extracts every entry with a plain name into `destDir` (which ends in a
// separator), replacing files of the same name; folder entries, entries
// inside folders, refused names and entries that cannot be read are
// skipped. False when the archive itself cannot be read.
bool UnpackTemplate(const wxString &zipPath, const wxString &destDir);

// The template page of the file at `path` (see DecodeTemplateBytes); false
// when it cannot be read or is larger than kReportMaxFileBytes.
bool LoadTemplate(const wxString &path, wxString *templateText);

// Writes the finished page (ReportPageBytes) to `path`, replacing a file
// there; false when it cannot be written.
bool SaveReport(const wxString &path, const wxString &reportText);

// Writes `bytes` to a new file at `path`, replacing what was there without
// following a symbolic link; false on any failure.
bool ReplaceFile(const std::string &path, const std::string &bytes);
