// The update's local file work: the private download folder, the download
// loop, the archive's hash, the unpacking and the start of the updater.
//
// Every update gets a fresh folder that only this user can enter, so nobody
// can plant files in it; it is removed on every failure and belongs to the
// updater once that has started.
#pragma once

#include "app/archive_files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zolupdate {

// SHA-256 of a file as 64 lower-case hex digits; false (with `error`) when
// the file cannot be read.
bool Sha256OfFile(const std::string &path, std::string &hex, std::string *error = nullptr);
// True when the file's SHA-256 equals `expectedHex` (digits in either case).
bool FileMatchesSha256(const std::string &path, const std::string &expectedHex);

// A fresh folder "zolvex_update_XXXXXX" of mode 0700, removed with all it
// holds when the object ends unless Keep() was called.
class TDownloadFolder {
public:
    TDownloadFolder() = default;
    ~TDownloadFolder();
    TDownloadFolder(const TDownloadFolder &) = delete;
    TDownloadFolder &operator=(const TDownloadFolder &) = delete;

    // Creates the folder below `parent` (empty: the system temporary directory).
    bool Create(const std::string &parent = std::string(), std::string *error = nullptr);
    const std::string &Path() const { return path_; }
    // From now on the folder is the updater's.
    void Keep() { keep_ = true; }
    // Removes the folder now (also done by the destructor).
    void Remove();

private:
    std::string path_;
    bool keep_ = false;
};

// The download's data connection.
class TByteSource {
public:
    virtual ~TByteSource() = default;
    // Reads up to `size` bytes: their count, 0 at the end of the data, -1 on
    // a failure. Fewer bytes than asked do not mean the end.
    virtual long Read(char *buffer, size_t size) = 0;
};

constexpr size_t kChunkBytes = 1024;

// The progress bar's value after `total` of `size` bytes: 6 + 94 * total / size.
int DownloadPercent(uint64_t total, uint64_t size);

enum class DownloadResult { Ok, Cancelled, Failed };

// Streams the source into a new file at `path` (created exclusively, mode
// 0600) in chunks of kChunkBytes, reading to the end of the data. `progress`
// gets the percentage after each chunk and returns false when the user
// cancelled. Failed: an announced size of 0 or less (nothing is read then),
// a read or write failure, more bytes than announced, or fewer at the end.
// On anything but Ok the file is removed.
DownloadResult DownloadToFile(TByteSource &source, int64_t announcedSize, const std::string &path,
                              const std::function<bool(int percent)> &progress);

enum class UnpackResult {
    Ok,
    Unreadable,  // not a zip archive this reader takes (damaged, split, ZIP64)
    UnsafeEntry, // an entry would leave the folder, or is named twice
    NoUpdater,   // no file "updater" at the top of the archive
    WriteFailed, // writing below the folder failed
};

// Unpacks the archive into `folder`, keeping the entries' inner paths. Every
// entry name is checked first; an unsafe one refuses the whole archive and
// nothing is written. Only the top-level "updater" is made executable.
// `detail` receives the offending entry name or the failing path.
UnpackResult UnpackArchive(const std::string &zipPath, const std::string &folder, std::string *detail = nullptr);

// The updater's argument vector: the updater in `folder`, the lock file the
// program holds while it runs, the folder's "update", the application
// directory twice and the executable's name.
std::vector<std::string> UpdaterArguments(const std::string &folder, const std::string &lockPath,
                                          const std::string &appDir);

// Starts argv[0] with the given arguments, without a shell and without
// waiting, in a session of its own and with none of this program's files
// open past standard error. False (with `error`) when it cannot be started.
bool StartProgram(const std::vector<std::string> &argv, long *pid = nullptr, std::string *error = nullptr);

} // namespace zolupdate
