// Archive files as the update and the report templates read them: the
// entry names exactly as the archive stores them (checked before anything is
// unpacked), and the removal of an unpacked tree.
#pragma once

#include <string>
#include <vector>

namespace zolupdate {

// Names of the entries as the archive's central directory holds them
// (bytes as stored); false when that directory cannot be read.
bool ReadZipEntryNames(const std::string &zipPath, std::vector<std::string> &names);
// The same for an archive held in memory.
bool ReadZipEntryNamesFromBytes(const std::string &archive, std::vector<std::string> &names);

// Removes a file or a directory tree without following symbolic links.
bool RemoveTree(const std::string &path);

} // namespace zolupdate
