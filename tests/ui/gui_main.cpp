// Runs the window tests inside a real wx application (under Xvfb in CI).
#include "gui_start.h"

#include <gtest/gtest.h>
#include <wx/app.h>

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

} // namespace

#pragma GCC diagnostic ignored "-Wunused-function" // wxGetApp() is not needed here
wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no display
    if (!StartWindowSystem(argc, argv))
        return 1;
    wxTheApp->CallOnInit();
    int r = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return r;
}
