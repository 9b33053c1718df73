// The test program of the in-process roads: its application object is the
// program's own, which each road starts through the program's start-up.
#include "main/app.h"
#include "ui/gui_start.h"

#include <gtest/gtest.h>
#include <wx/debug.h>
#include <wx/log.h>

wxIMPLEMENT_APP_NO_MAIN(TZolApp);

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display
    // As the program's own entry does.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    if (!StartWindowSystem(argc, argv))
        return 1;
    int r = RUN_ALL_TESTS();
    wxEntryCleanup();
    return r;
}
