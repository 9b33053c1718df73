/*
 * Manages the run's private temporary directory and finds the application directory. GetTempDir
 * makes the directory on first use and keeps its path in TempDir. RemoveTempDir deletes the tree
 * through directory descriptors, so no symbolic link inside is followed, and then clears TempDir.
 * InitTempDir only forgets the path. wxFindAppPath tries, in order, an environment variable, an
 * absolute argv0, argv0 below the working directory, and each PATH entry.
 */
#include "app/futils.h"

#include "log/log.h"

#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Empty means no directory yet. It ends in "/" whenever it is set.
wxString TempDir;

// Empties the directory open at dirfd; entries are never followed.
void RemoveContents(int dirfd)
{
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed. dirfd stays open for the *at calls and for the caller to close.
    int listfd = ::dup(dirfd);
    if (listfd < 0)
        return;
    DIR *dir = ::fdopendir(listfd);
    if (!dir) {
        ::close(listfd);
        return;
    }
    while (struct dirent *e = ::readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        struct stat st;
        // With AT_SYMLINK_NOFOLLOW a link to a directory reports itself as a link, so it takes the
        // else branch and only the link is unlinked. An entry that cannot be stat'ed is skipped
        // and stays.
        if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // If the entry became a link after fstatat, O_NOFOLLOW makes this open fail and
            // nothing is descended. The unlinkat below then fails too unless the directory is
            // empty.
            int sub = ::openat(dirfd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                // Recursion goes as deep as the tree.
                RemoveContents(sub);
                ::close(sub);
            }
            ::unlinkat(dirfd, e->d_name, AT_REMOVEDIR);
        } else {
            ::unlinkat(dirfd, e->d_name, 0);
        }
    }
    ::closedir(dir);
}

bool IsFile(const wxString &path)
{
    struct stat st;
    return ::stat(path.fn_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text before the last "/"; "/" for a path whose only "/" is its first
// character; empty without one.
wxString DirPart(const wxString &path)
{
    // Example: "/opt/zolvex/bin/zolvex" has its last "/" at index 15, giving "/opt/zolvex/bin".
    // "/zolvex" cuts at 0 and gives "/".
    int cut = path.Find('/', true);
    if (cut == wxNOT_FOUND)
        return wxString();
    return cut == 0 ? wxString("/") : path.Left(size_t(cut));
}

wxString Join(const wxString &dir, const wxString &name)
{
    // Adds no second slash: Join("/", "x") gives "/x".
    return dir.EndsWith("/") ? dir + name : dir + "/" + name;
}

} // namespace

bool InitTempDir()
{
    TempDir.clear();
    return true;
}

wxString GetTempDir()
{
    if (TempDir.empty()) {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable buffer.
        std::string tmpl = std::string(wxFileName::GetTempDir().fn_str()) + "/zolvex_XXXXXX";
        if (::mkdtemp(&tmpl[0])) // mode 0700
            TempDir = wxString(tmpl.c_str(), *wxConvFileName) + "/";
        else
            log_error("Cannot make a temporary directory %s: %s\n", tmpl.c_str(), std::strerror(errno));
    }
    // On failure the result is empty and TempDir stays empty, so each later call tries mkdtemp
    // again.
    return TempDir;
}

void RemoveTempDir()
{
    if (TempDir.empty())
        return;
    wxString dir = TempDir;
    // Without this, a trailing "/" would let open resolve a link at that path to its target.
    dir.RemoveLast(); // without the "/", so that O_NOFOLLOW applies to the directory itself
    int fd = ::open(dir.fn_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveContents(fd);
        ::close(fd);
        ::rmdir(dir.fn_str());
    }
    // Cleared even when the open failed, so the next GetTempDir makes a fresh directory and any
    // unopenable old one stays on disk.
    TempDir.clear();
}

wxString wxFindAppPath(const wxString &argv0, const wxString &cwd, const wxString &appVariableName)
{
    wxString value;
    // A set, non-empty variable wins over every other source.
    if (!appVariableName.empty() && wxGetEnv(appVariableName, &value) && !value.empty())
        return value;
    // An absolute argv0 gives its folder without checking that the file exists.
    if (argv0.StartsWith("/"))
        return DirPart(argv0);
    if (argv0.empty())
        return wxString();
    // A relative argv0, such as "zolvex" or "bin/zolvex", is first tried below cwd and must be a
    // regular file.
    wxString inCwd = Join(cwd, argv0);
    if (IsFile(inCwd))
        return DirPart(inCwd);
    wxString path;
    if (wxGetEnv("PATH", &path)) {
        // Empty PATH fields are returned as tokens and then skipped. A relative field is resolved
        // against cwd.
        wxStringTokenizer dirs(path, ":", wxTOKEN_RET_EMPTY_ALL);
        while (dirs.HasMoreTokens()) {
            wxString dir = dirs.GetNextToken();
            if (dir.empty())
                continue;
            if (!dir.StartsWith("/"))
                dir = Join(cwd, dir);
            wxString candidate = Join(dir, argv0);
            if (IsFile(candidate))
                return DirPart(candidate);
        }
    }
    return wxString();
}
