/*
 * Runs openbox on the test's display for as long as a TWindowManager lives. The constructor starts
 * it with session management off. It then polls over an X connection of its own until openbox
 * holds the WM_S0 selection and shows a check window that names itself, or until openbox exits or
 * 20 seconds pass; any failure's text lands in error_. The destructor sends SIGTERM, reaps openbox
 * within 5 seconds, and otherwise kills it. pid_ stays -1 when nothing was started or the process
 * was already reaped, and then the destructor does nothing.
 */
#include "window_manager.h"

#include "testkit/poll.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

// Handed to posix_spawnp, so openbox inherits DISPLAY and the rest of the test's environment.
extern char **environ;

namespace acceptance {

namespace {

// A manager owns the screen's WM_S0 selection and names its check window on
// the root window (and on that window itself) once it has taken over.
bool Managing(Display *dpy)
{
    // Without an owner of WM_S0, no manager has claimed screen 0.
    if (XGetSelectionOwner(dpy, XInternAtom(dpy, "WM_S0", False)) == None)
        return false;
    const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    // Reads one 32-bit window id from `on`'s check property; a missing property or any other type,
    // format or count gives None.
    auto checkWindow = [&](Window on) -> Window {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        Window found = None;
        // Xlib hands format-32 property data back as an array of unsigned long, so the id is read
        // as one.
        if (XGetWindowProperty(dpy, on, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
                Success &&
            type == XA_WINDOW && format == 32 && count == 1)
            found = Window(*reinterpret_cast<unsigned long *>(data));
        if (data)
            XFree(data);
        return found;
    };
    const Window w = checkWindow(DefaultRootWindow(dpy));
    // The check window must name itself as well, so a property left on the root by a manager whose
    // window is gone does not count.
    return w != None && checkWindow(w) == w;
}

} // namespace

TWindowManager::TWindowManager()
{
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        error_ = "no display to manage";
        return;
    }
    char *argv[] = {const_cast<char *>("openbox"), const_cast<char *>("--sm-disable"), nullptr};
    // posix_spawnp looks the program up on PATH; a nonzero result means no process exists, so pid_
    // goes back to -1.
    if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        error_ = "openbox cannot be started (scripts/install_deps.sh installs it)";
        return;
    }
    error_ = WaitUntilManaging();
}

TWindowManager::~TWindowManager()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // waitpid with WNOHANG returns 0 while openbox still runs; the pid (reaped) or -1 (an error)
    // both end the wait.
    if (!testkit::PollUntil([this] { return waitpid(pid_, nullptr, WNOHANG) != 0; }, std::chrono::seconds(5))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string TWindowManager::WaitUntilManaging()
{
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return "the display cannot be opened";
    // The check window may go between the two reads: an error of ours is
    // not fatal, as Xlib's default handler would make it.
    XErrorHandler before = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    std::string error = "openbox did not manage the screen within 20 seconds";
    testkit::PollUntil(
        [&] {
            if (Managing(dpy)) {
                error.clear();
                return true;
            }
            int status = 0;
            // Only a return of pid_ means openbox has exited; 0 means it still runs, so polling
            // goes on.
            if (waitpid(pid_, &status, WNOHANG) != pid_)
                return false;
            // The process is reaped, so its pid may be reused; -1 keeps the destructor from
            // signalling it.
            pid_ = -1;
            error = "openbox ended at its start (status " + std::to_string(status) + ")";
            return true;
        },
        std::chrono::seconds(20));
    XSync(dpy, False);
    XSetErrorHandler(before);
    XCloseDisplay(dpy);
    return error;
}

} // namespace acceptance
