// Runs the window tests inside a real wx application (under Xvfb in CI).
#include <gtest/gtest.h>
#include <poll.h>
#include <wx/app.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>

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
    // Many test programs connect to one X server at once and its listen queue
    // is short: a refused connection is tried again until a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!wxEntryStart(argc, argv)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            fprintf(stderr, "cannot start the window system (no display?)\n");
            return 1;
        }
        ::poll(nullptr, 0, 100);
    }
    wxTheApp->CallOnInit();
    int r = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return r;
}
