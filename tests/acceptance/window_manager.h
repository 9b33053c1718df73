// A window manager on the test's display, as a user's desktop has one: the
// toolkit sizes and places windows differently when one manages them (frames
// get decorations, dialogs take the size the manager allows). Starts openbox
// (Debian's package, installed by scripts/install_deps.sh) on $DISPLAY, waits
// until it manages the screen and stops it when the object goes
// (window_manager.cpp: Xlib's names stay out of the windows' headers).
#pragma once

#include <sys/types.h>

#include <string>

namespace acceptance {

class TWindowManager {
public:
    // Starts it; Error() tells why it does not run.
    TWindowManager();
    ~TWindowManager();
    TWindowManager(const TWindowManager &) = delete;
    TWindowManager &operator=(const TWindowManager &) = delete;

    // Empty once it manages the screen.
    const std::string &Error() const { return error_; }

private:
    std::string WaitUntilManaging();

    pid_t pid_ = -1;
    std::string error_;
};

} // namespace acceptance
