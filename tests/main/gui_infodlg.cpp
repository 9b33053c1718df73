// The program information dialog: its rows without an instrument and with the
// simulated VK-740 connected, the Upgrade button by the update settings, and
// a modal run closed by its Close button.
#include "app_test_env.h"
#include "gui_modal_driver.h"

#include "app/globals.h"
#include "database/zol_database.h"
#include "devices/device740.h"
#include "devices/zol_device.h"
#include "main/infopan.h"
#include "sim/sim_vk740.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <chrono>
#include <sys/stat.h>

namespace {

enum { kSw, kOs, kBuild, kServer, kDatabase, kUser, kSerial, kFw, kWx, kGcc, kChannels, kLut, kFlags };

// Copies each text field's current value in the order of dlg.Fields, so the kSw…kFlags indices
// apply to the result; it only reads the widgets and leaves filling them to the caller.
std::vector<wxString> Rows(const TInfoDlg &dlg)
{
    std::vector<wxString> out;
    for (wxTextCtrl *field : dlg.Fields)
        out.push_back(field->GetValue());
    return out;
}

// Lets the toolkit run until `done` holds; false at the deadline.
template <class Pred>
bool YieldUntil(Pred done, std::chrono::seconds limit = std::chrono::seconds(10))
{
    // The deadline is fixed once, before the loop. Each pass yields to the toolkit so pending
    // events can change what `done` sees; passing true to Yield lets a nested yield return quietly
    // instead of complaining.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        wxTheApp->Yield(true);
    }
    return true;
}

// Restores the global Device to DeviceNone when the fixture is destroyed, so a test that selects
// an instrument and then stops at a failed ASSERT does not leave it selected for the next test.
struct DeviceReset {
    ~DeviceReset() { Device = &DeviceNone; }
};

class InfoDialogTest : public ::testing::Test {
protected:
    // DB and Device are globals shared by every test, so each test starts from fixed values:
    // resources from res.dat, no server name, and a known database path and user for the database
    // and user rows.
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        DB.ServerName.clear();
        DB.DatabaseName = "/data/lab.fdb";
        DB.UserName = "LABUSER";
        Device = &DeviceNone;
    }
    void TearDown() override
    {
        DB.DatabaseName.clear();
        DB.UserName = "SYSDBA";
    }

    // Each test gets its own scratch configuration; UpgradeEnabledByTheUpdateHost writes an
    // UpdateHost line into its local file.
    apptest::ScratchConfig config;
    DeviceReset reset;
};

TEST_F(InfoDialogTest, RowsWithoutInstrument)
{
    TInfoDlg dlg(nullptr);
    dlg.FillFields();
    const std::vector<wxString> rows = Rows(dlg);
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows[kSw], "3.0.5");
    EXPECT_EQ(rows[kOs], wxGetOsDescription());
    EXPECT_EQ(rows[kBuild], TInfoDlg::BuildStamp());
    // Each ? matches exactly one character, so the stamp must be 20 characters long, with spaces
    // at positions 3 and 6, a comma at 11 and colons at 14 and 17.
    EXPECT_TRUE(rows[kBuild].Matches("??? ?? ????,??:??:??")) << rows[kBuild];
    // The server row is still filled even though ServerName was cleared in SetUp.
    EXPECT_FALSE(rows[kServer].empty());
    EXPECT_EQ(rows[kDatabase], "/data/lab.fdb");
    EXPECT_EQ(rows[kUser], "LABUSER");
    EXPECT_TRUE(rows[kWx].StartsWith("wxWidgets 3.2")) << rows[kWx];
    EXPECT_FALSE(rows[kWx].EndsWith(".0"));
    EXPECT_EQ(rows[kGcc], __VERSION__);
    // With Device at DeviceNone, every instrument row shows "-".
    for (int row : {kSerial, kFw, kChannels, kLut, kFlags})
        EXPECT_EQ(rows[size_t(row)], "-") << row;
    // The button state is set when the dialog is built; the scratch config holds no UpdateHost
    // line.
    EXPECT_FALSE(dlg.UpgradeButton->IsEnabled()) << "no update host configured";
}

TEST_F(InfoDialogTest, AdministratorLoggedInToTheTestServer)
{
    const char *user = std::getenv("ZOL_FB_USER"), *password = std::getenv("ZOL_FB_PASSWORD");
    // Without both variables the test fails here rather than being skipped.
    ASSERT_TRUE(user && password) << "needs the Firebird test server: eval \"$(bash scripts/firebird_test_server.sh)\"";
    // The server's own user writes the database file.
    std::string dir = "/tmp/zol_info_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why it is given the string's writable buffer.
    ASSERT_NE(::mkdtemp(&dir[0]), nullptr);
    ::chmod(dir.c_str(), 0777);
    DB.DatabaseName = wxString::FromUTF8(dir + "/info.fdb");
    DB.UserName = wxString::FromUTF8(user);
    DB.Password = wxString::FromUTF8(password);
    ASSERT_EQ(DB.CreateDatabase(), 0);
    ASSERT_EQ(DB.ConnectDatabase(), 0);
    {
        TInfoDlg dlg(nullptr);
        dlg.FillFields();
        const std::vector<wxString> rows = Rows(dlg);
        // While connected, the user row reads "Administrator" rather than the login name held in
        // DB.UserName.
        EXPECT_EQ(rows[kUser], "Administrator");
        EXPECT_EQ(rows[kDatabase], DB.DatabaseName);
        EXPECT_NE(rows[kServer], "N/A");
    }
    DB.DisconnectDatabase();
    EXPECT_EQ(DB.DropDatabase(), 0);
    DB.Password.clear();
    // Unlike TearDown, this cleanup also clears the password.
    DB.UserName = "SYSDBA";
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during cleanup.
    std::filesystem::remove_all(dir, ec);
}

TEST_F(InfoDialogTest, UpgradeEnabledByTheUpdateHost)
{
    // The config is written before the dialog is constructed, because the constructor decides
    // whether the button is enabled.
    apptest::WriteFile(config.local(), "UpdateHost=updates.example.org\n");
    TInfoDlg dlg(nullptr);
    EXPECT_TRUE(dlg.UpgradeButton->IsEnabled());
}

TEST_F(InfoDialogTest, ModalRunEndsWithClose)
{
    // Steps queued with Then run against the dialog once it is shown modally; Done later confirms
    // that every queued step ran.
    ModalDriver driver;
    std::vector<wxString> shown;
    driver.Then([&](wxDialog *d) {
        auto *info = dynamic_cast<TInfoDlg *>(d);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->GetTitle(), "Program information");
        shown = Rows(*info);
        ModalDriver::Press(d, TInfoDlg::ID_CLOSE);
    });
    // A run closed with ID_CLOSE makes ShowInfoDialog return false.
    EXPECT_FALSE(ShowInfoDialog(nullptr));
    EXPECT_TRUE(driver.Done());
    ASSERT_EQ(shown.size(), 13u);
    EXPECT_EQ(shown[kSw], "3.0.5");
}

TEST_F(InfoDialogTest, RowsOfAConnectedVk740)
{
    zolsim::VK740Sim sim;
    wxEvtHandler sink;
    TVK740Device &vk = DeviceVK740;
    vk.Init(&sink);
    vk.FlowControl = 0;
    // start() returns the simulator's port name, which Setup takes as its target.
    ASSERT_TRUE(vk.Setup(wxString::FromUTF8(sim.start().c_str())));
    vk.Connect(false);
    // Connect(false) does not finish at once, so the test yields to the toolkit for up to 10
    // seconds until the device reports that it is connected.
    ASSERT_TRUE(YieldUntil([&] { return vk.IsConnected(); }));

    // Selected but not the instrument in use: no request reaches it.
    const size_t before = sim.commands().size();
    {
        TInfoDlg dlg(nullptr);
        dlg.FillFields();
        EXPECT_EQ(Rows(dlg)[kSerial], "-");
        EXPECT_EQ(sim.commands().size(), before);
    }

    // Only once VK-740 is the current Device does FillFields query it.
    Device = &DeviceVK740;
    {
        TInfoDlg dlg(nullptr);
        dlg.FillFields();
        const std::vector<wxString> rows = Rows(dlg);
        EXPECT_GT(sim.commands().size(), before) << "the parameters are read first";
        EXPECT_EQ(rows[kSerial], "1710");
        EXPECT_EQ(rows[kFw], "4V3L");
        EXPECT_EQ(rows[kChannels], "512");
        // The LUT row is the device's checksum printed in decimal; "0" would mean no checksum was
        // read.
        EXPECT_EQ(rows[kLut], wxString::Format("%d", vk.GetLUTChsum()));
        EXPECT_NE(rows[kLut], "0");
        EXPECT_EQ(rows[kFlags], "0x00");
    }
    // Teardown order: deselect the device, disconnect, stop the simulator, shut the device, then
    // dispatch queued events while the local sink still exists.
    Device = &DeviceNone;
    vk.Disconnect();
    sim.stop();
    vk.Shut();
    wxTheApp->ProcessPendingEvents();
}

} // namespace
