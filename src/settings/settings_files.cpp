/*
 * Reads and writes whole settings files with POSIX calls. Reading accepts only regular files and
 * stops as soon as the size limit is passed. Writing goes to a temporary file beside the target,
 * which is synced, given the target's mode and then renamed over the target. Both functions report
 * a translated reason naming the file and the system error.
 */
#include "settings/settings_files.h"

#include <wx/filename.h>
#include <wx/intl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Native(const wxString &path)
{
    return std::string(path.fn_str());
}

wxString Because(const wxString &path, int err)
{
    return wxString::Format(_("Cannot use the file '%s': %s"), path, wxString::FromUTF8(std::strerror(err)));
}

} // namespace

bool ReadSettingsFile(const wxString &path, size_t maxBytes, std::string *bytes, wxString *reason)
{
    bytes->clear();
    const int fd = ::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = Because(path, errno);
        return false;
    }
    struct stat st {};
    // Directories, pipes and devices are refused before any read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = wxString::Format(_("'%s' is no regular file."), path);
        return false;
    }
    char buf[32000];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            *reason = Because(path, err);
            return false;
        }
        if (n == 0)
            break;
        bytes->append(buf, size_t(n));
        // The limit is checked after each chunk, so at most maxBytes + 32000 bytes are ever held.
        // A file of exactly maxBytes passes, and an empty file gives true with empty bytes.
        if (bytes->size() > maxBytes) {
            ::close(fd);
            bytes->clear();
            *reason = wxString::Format(_("The file '%s' is larger than %lu bytes."), path,
                                       static_cast<unsigned long>(maxBytes));
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool WriteSettingsFile(const wxString &path, const std::string &bytes, wxString *reason)
{
    const std::string target = Native(path);
    wxFileName name(path);
    // The temporary file sits in the target's folder, so the rename stays within one file system
    // and replaces the target in one step.
    std::string temp = Native(name.GetPathWithSep()) + ".zolvex-XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) {
        *reason = Because(path, errno);
        return false;
    }
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 made no progress; it is reported as EIO so the loop cannot
            // spin.
            err = n < 0 ? errno : EIO;
            break;
        }
        done += size_t(n);
    }
    // The data reach the disk before the rename makes them visible under the target's name.
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // mkstemp makes the file private: give it the mode of the file it
    // replaces, or what a newly created file would get.
    if (err == 0) {
        struct stat old {};
        mode_t mode;
        if (::stat(target.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            // umask can only be read by setting it, so it is set and put straight back. Example: a
            // mask of 022 gives 0666 & ~022 = 0644.
            const mode_t mask = ::umask(022);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(fd, mode) != 0)
            err = errno;
    }
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0 && std::rename(temp.c_str(), target.c_str()) != 0)
        err = errno;
    // On any failure the temporary file is removed and the target stays as it was.
    if (err != 0) {
        ::unlink(temp.c_str());
        *reason = Because(path, err);
        return false;
    }
    return true;
}
