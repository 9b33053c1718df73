// The start of the window system for the window-test programs.
#pragma once

#include <poll.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>

// Many test programs connect to one X server at once and its listen queue is
// short: a refused connection is tried again until a deadline. False (with a
// message) when there is no display.
inline bool StartWindowSystem(int &argc, char **argv)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!wxEntryStart(argc, argv)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            fprintf(stderr, "cannot start the window system (no display?)\n");
            return false;
        }
        ::poll(nullptr, 0, 100);
    }
    return true;
}
