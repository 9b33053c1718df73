// Runs the window tests inside a real wx application (under Xvfb in CI).
#include "gui_start.h"

#include <gtest/gtest.h>
#include <wx/app.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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
    // Every finished sample goes through a file of its own: the window tests
    // keep theirs in a folder of this run, never in the user's.
    std::string data;
    if (!std::getenv("XDG_DATA_HOME")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zol-gui-data-XXXXXX").string();
        if (::mkdtemp(&pattern[0])) {
            data = pattern;
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        }
    }
    wxTheApp->CallOnInit();
    int r = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    if (!data.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
    }
    return r;
}
