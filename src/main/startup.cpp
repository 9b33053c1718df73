/*
 * Start-up decisions taken before any window exists: administration mode or not, the main window's
 * first geometry, and the lock file's path and shared lock. The functions keep no state; the lock
 * is the only effect that outlasts a call.
 */
#include "main/startup.h"

#include "app/options.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool TestAdminMode(const wxArrayString &args, const wxString &databaseName)
{
    wxString arg = args.size() == 2 ? args[1] : wxString();
    return arg.IsSameAs("dbsetup", false) || databaseName.empty();
}

TZolGeometry InitPosSize(const TZolGeometry &stored, int workWidth, int workHeight, int minWidth, int minHeight)
{
    const TZolGeometry &s = stored;
    // With a 1920x1080 work area and a 640x480 minimum, {100, 50, 800, 600} is kept, while a
    // stored width of 500 gives {0, 0, 1920, 1080}.
    bool rejected = s.Left < 0 || s.Top < 0 || s.Left > workWidth || s.Top > workHeight || s.Width > workWidth ||
                    s.Height > workHeight || s.Width < minWidth || s.Height < minHeight;
    if (rejected)
        return {0, 0, workWidth, workHeight};
    return stored;
}

wxString ZolMutexPath()
{
    wxString runtime;
    if (wxGetEnv("XDG_RUNTIME_DIR", &runtime) && runtime.StartsWith("/"))
        return runtime + "/zolvex.lock";
    return wxFileName(ConfigFiles().Local).GetPath() + "/zolvex.lock";
}

bool CreateZolMutex(const wxString &path)
{
    wxLogNull quiet;
    wxString dir = wxFileName(path).GetPath();
    if (!dir.empty() && !wxDirExists(dir))
        wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    // Kept open for the life of the process: the descriptor is the lock.
    int fd = ::open(path.fn_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}
