/*
 * Fetches, checks and unpacks an update archive, then starts its updater, using POSIX file and
 * process calls, GLib hashing and wx zip reading. DownloadToFile streams a byte source into a
 * newly created file and deletes the file on any failure. FileMatchesSha256 compares that file's
 * hash. UnpackArchive validates every entry name before writing anything, then creates each file
 * exclusively and stops at the first bad entry. TDownloadFolder owns a private temporary
 * directory, and StartProgram launches the updater named by UpdaterArguments in a session of its
 * own.
 */
#include "main/update_files_core.h"

#include "main/update_core.h"

#include <wx/filename.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

// Passed to posix_spawn, so the updater inherits this program's environment.
extern char **environ;

namespace zolupdate {

namespace {

std::string ErrnoText(const std::string &what)
{
    // errno is read at the call, so this must come right after the failing call.
    return what + ": " + std::strerror(errno);
}

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool WriteAll(int fd, const char *data, size_t size)
{
    // Loops until every byte is written and retries after a signal; a zero-byte write counts as
    // failure, so the loop cannot spin.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int CreateExclusive(const std::string &path)
{
    // O_EXCL with O_NOFOLLOW fails when anything, a symbolic link included, already exists at the
    // path, so no existing file is overwritten. The file is 0600 and closed on exec.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Creates `folder`/`relative` and the directories above it (mode 0700);
// existing ones must be real directories.
bool MakeDirs(const std::string &folder, const std::string &relative)
{
    // relative must be normalized, without empty parts, as SafeEntryPath gives it; "a/b" creates
    // folder/a, then folder/a/b.
    std::string path = folder;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        path += '/';
        path.append(relative, start, end - start);
        if (::mkdir(path.c_str(), 0700) != 0) {
            struct stat st;
            // An existing entry passes only when lstat shows a real directory; a symbolic link,
            // even to a directory, fails.
            if (errno != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return false;
        }
        start = end + 1;
    }
    return true;
}

// The entry name wx reads, in the form SafeEntryPath checks.
std::string WxEntryName(const wxZipEntry &entry)
{
    // wxPATH_UNIX gives "/" separators, the form SafeEntryPath splits.
    const wxString name = entry.GetName(wxPATH_UNIX);
    const wxScopedCharBuffer utf8 = name.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

} // namespace

bool Sha256OfFile(const std::string &path, std::string &hex, std::string *error)
{
    hex.clear();
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        if (error)
            *error = ErrnoText(path);
        return false;
    }
    std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(g_checksum_new(G_CHECKSUM_SHA256), g_checksum_free);
    char buffer[64 * 1024];
    size_t n;
    // Hashes in 64 KiB chunks; fread returning 0 ends the loop both at end of file and on error,
    // which ferror then tells apart.
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0)
        g_checksum_update(sum.get(), reinterpret_cast<const guchar *>(buffer), n);
    if (std::ferror(f.get())) {
        if (error)
            *error = ErrnoText(path);
        return false;
    }
    // The string belongs to the checksum object, so it is copied before the unique_ptr frees it.
    hex = g_checksum_get_string(sum.get());
    return true;
}

bool FileMatchesSha256(const std::string &path, const std::string &expectedHex)
{
    std::string hex;
    // A wrong-length hash is never compared; an unreadable file also gives false, without an error
    // text.
    if (expectedHex.size() != 64 || !Sha256OfFile(path, hex))
        return false;
    // Case-insensitive, so an upper-case hash from the info file matches.
    return g_ascii_strcasecmp(hex.c_str(), expectedHex.c_str()) == 0;
}

TDownloadFolder::~TDownloadFolder()
{
    // The folder and its contents go with the object unless keep_ is set.
    if (!keep_)
        Remove();
}

bool TDownloadFolder::Create(const std::string &parent, std::string *error)
{
    // Any earlier folder is removed first, so one object owns at most one folder; an empty parent
    // means the system temporary directory.
    Remove();
    keep_ = false;
    std::string base = parent;
    if (base.empty())
        base = std::string(wxFileName::GetTempDir().utf8_str());
    std::string templ = base + "/zolvex_update_XXXXXX";
    // mkdtemp makes a unique name and creates the directory with mode 0700, never reusing an
    // existing one; templ then holds the real path.
    if (!::mkdtemp(templ.data())) {
        if (error)
            *error = ErrnoText(templ);
        return false;
    }
    path_ = templ;
    return true;
}

void TDownloadFolder::Remove()
{
    if (!path_.empty())
        RemoveTree(path_);
    // A cleared path_ makes a second Remove, or the destructor after one, do nothing.
    path_.clear();
}

int DownloadPercent(uint64_t total, uint64_t size)
{
    // Progress runs from 6 to 100: 50 of 100 bytes gives 6 + 94 * 50 / 100 = 53. total is capped
    // at size, and a zero size stays at 6.
    if (size == 0)
        return 6;
    if (total > size)
        total = size;
    return static_cast<int>(6 + 94 * total / size);
}

DownloadResult DownloadToFile(TByteSource &source, int64_t announcedSize, const std::string &path,
                              const std::function<bool(int percent)> &progress)
{
    if (announcedSize <= 0)
        return DownloadResult::Failed;
    const uint64_t size = static_cast<uint64_t>(announcedSize);
    const int fd = CreateExclusive(path);
    // Returning here, before the unlink below, leaves whatever already exists at path untouched.
    if (fd < 0)
        return DownloadResult::Failed;
    DownloadResult result = DownloadResult::Ok;
    uint64_t total = 0;
    char buffer[kChunkBytes];
    for (;;) {
        const long n = source.Read(buffer, sizeof buffer);
        if (n == 0)
            break;
        // More bytes than announced, a read error or a failed write ends the download as Failed.
        if (n < 0 || total + static_cast<uint64_t>(n) > size || !WriteAll(fd, buffer, static_cast<size_t>(n))) {
            result = DownloadResult::Failed;
            break;
        }
        total += static_cast<uint64_t>(n);
        // The callback gets the percent after each chunk; returning false cancels.
        if (progress && !progress(DownloadPercent(total, size))) {
            result = DownloadResult::Cancelled;
            break;
        }
    }
    // A failing close, or a total short of the announced size, fails an otherwise good download.
    if (::close(fd) != 0 && result == DownloadResult::Ok)
        result = DownloadResult::Failed;
    if (result == DownloadResult::Ok && total != size)
        result = DownloadResult::Failed;
    // Any result but Ok, a cancel included, deletes the partial file.
    if (result != DownloadResult::Ok)
        ::unlink(path.c_str());
    return result;
}

UnpackResult UnpackArchive(const std::string &zipPath, const std::string &folder, std::string *detail)
{
    auto fail = [&](UnpackResult r, const std::string &what) {
        if (detail)
            *detail = what;
        return r;
    };

    // Every name first: one unsafe entry refuses the whole archive.
    std::vector<std::string> rawNames;
    if (!ReadZipEntryNames(zipPath, rawNames))
        return fail(UnpackResult::Unreadable, zipPath);
    std::set<std::string> checked;
    bool hasUpdater = false;
    for (const std::string &raw : rawNames) {
        std::string rel;
        // Names are compared after normalization, so "a/b" and "./a//b" are duplicates and refuse
        // the archive.
        if (!SafeEntryPath(raw, rel) || !checked.insert(rel).second)
            return fail(UnpackResult::UnsafeEntry, raw);
        // The updater must be a top-level file entry; a directory of that name does not count.
        if (rel == kUpdaterName && raw.back() != '/')
            hasUpdater = true;
    }
    if (!hasUpdater)
        return fail(UnpackResult::NoUpdater, kUpdaterName);

    wxFFileInputStream file(wxString::FromUTF8(zipPath.c_str()));
    if (!file.IsOk())
        return fail(UnpackResult::Unreadable, zipPath);
    wxZipInputStream zip(file, wxConvUTF8);
    std::set<std::string> written;
    bool updaterWritten = false;
    char buffer[64 * 1024];
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        // The entry as the stream reads it must be one that was checked.
        const std::string name = WxEntryName(*entry);
        std::string rel;
        // Each entry must normalize to a name from the first pass and appear only once, so this
        // pass cannot add or repeat a file.
        if (!SafeEntryPath(name, rel) || !checked.count(rel) || !written.insert(rel).second)
            return fail(UnpackResult::UnsafeEntry, name);
        const std::string target = folder + "/" + rel;
        if (entry->IsDir()) {
            if (!MakeDirs(folder, rel))
                return fail(UnpackResult::WriteFailed, target);
            continue;
        }
        const size_t slash = rel.rfind('/');
        // Parents are made for files whose directory entries come later or are absent.
        if (slash != std::string::npos && !MakeDirs(folder, rel.substr(0, slash)))
            return fail(UnpackResult::WriteFailed, target);
        // Exclusive creation refuses a target that already exists in the folder.
        const int fd = CreateExclusive(target);
        if (fd < 0)
            return fail(UnpackResult::WriteFailed, target);
        bool ok = true;
        for (;;) {
            zip.Read(buffer, sizeof buffer);
            const size_t n = zip.LastRead();
            if (n == 0)
                break;
            if (!WriteAll(fd, buffer, n)) {
                ok = false;
                break;
            }
        }
        const bool readOk = zip.GetLastError() != wxSTREAM_READ_ERROR; // also a wrong CRC
        // Only the updater is made executable (0700), and only after its data was written and read
        // cleanly.
        if (ok && readOk && rel == kUpdaterName) {
            ok = ::fchmod(fd, 0700) == 0;
            updaterWritten = ok;
        }
        // The descriptor is closed on every path. A read error is reported as Unreadable, ahead of
        // a write failure.
        if (::close(fd) != 0)
            ok = false;
        if (!readOk)
            return fail(UnpackResult::Unreadable, rel);
        if (!ok)
            return fail(UnpackResult::WriteFailed, target);
    }
    // A stream that ended early must not leave a partial update to run.
    if (zip.GetLastError() == wxSTREAM_READ_ERROR || written.size() != checked.size())
        return fail(UnpackResult::Unreadable, zipPath);
    // The updater seen in the first pass counts only once it was written and made executable.
    if (!updaterWritten)
        return fail(UnpackResult::NoUpdater, kUpdaterName);
    return UnpackResult::Ok;
}

std::vector<std::string> UpdaterArguments(const std::string &folder, const std::string &lockPath,
                                          const std::string &appDir)
{
    // argv[0] is the unpacked updater's path, followed by the lock path, the payload folder,
    // appDir twice and the executable name.
    return {folder + "/" + kUpdaterName, lockPath, folder + "/" + kPayloadFolder, appDir, appDir, kExecutableName};
}

bool StartProgram(const std::vector<std::string> &argv, long *pid, std::string *error)
{
    if (argv.empty()) {
        if (error)
            *error = "no program";
        return false;
    }
    // args points into argv's strings, which must outlive the spawn, and ends with the null
    // pointer that exec needs.
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Descriptors such as the lock file's must not outlive this program in
    // the updater; it gets a session of its own, default signal handling and
    // no blocked signals.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // The mask and default-handling settings above take effect only because their flags are set
    // here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    // posix_spawn, not posix_spawnp: argv[0] is used as a path, with no PATH search.
    const int rc = ::posix_spawn(&child, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno, so rc is what strerror reads.
    if (rc != 0) {
        if (error)
            *error = argv[0] + ": " + std::strerror(rc);
        return false;
    }
    if (pid)
        *pid = child;
    return true;
}

} // namespace zolupdate
