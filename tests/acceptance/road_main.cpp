// The test program of the in-process roads: its application object is the
// program's own, which each road starts through the program's start-up.
#include "app/app.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>

#include <chrono>
#include <cstdio>

wxIMPLEMENT_APP_NO_MAIN(TZolApp);

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display
    // As the program's own entry does.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    // Many test programs connect to one X server at once and its listen
    // queue is short: a refused connection is tried again until a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!wxEntryStart(argc, argv)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            fprintf(stderr, "cannot start the window system (no display?)\n");
            return 1;
        }
        ::poll(nullptr, 0, 100);
    }
    int r = RUN_ALL_TESTS();
    wxEntryCleanup();
    return r;
}
