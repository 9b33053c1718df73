// The "Measuring devices" page with real windows against the simulated
// instruments (SN-80 and PF-60 over TCP loopback, VK-740 on a pseudo-terminal)
// and the simulated balance.
#include <gtest/gtest.h>

#include <wx/evtloop.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filefn.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "app/options.h"
#include "comm/comm.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
#include "devices/scales_driver.h"
#include "protocol/mxx_comm.h"
#include "settings/devices_page.h"
#include "settings/devices_rules.h"
#include "sim/sim_balance.h"
#include "sim/sim_instrument.h"
#include "sim/sim_vk740.h"
#include "ui/scalesdlg.h"

namespace {

using namespace devsettings;

// Records the instrument events posted to the main window.
class Sink : public wxEvtHandler {
public:
    // The devices are initialised with this sink, so the events they post are recorded here by id.
    Sink()
    {
        Bind(wxEVT_MENU, [this](wxCommandEvent &e) { ids.push_back(e.GetId()); });
    }
    // Counts how often an id was recorded. Tests compare counts taken before and after an action,
    // so earlier events do not count.
    int count(int id) const
    {
        int n = 0;
        for (int i : ids)
            n += i == id;
        return n;
    }
    std::vector<int> ids;
};

// Handles events until the condition holds or the deadline passes.
bool PumpUntil(const std::function<bool()> &cond, int seconds = 20)
{
    // A local event loop is activated so DispatchTimeout can wait for events while no main loop is
    // running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    for (;;) {
        // Pending events are handled before each check, so events the devices posted are counted
        // before the deadline is tested.
        wxTheApp->ProcessPendingEvents();
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        loop.DispatchTimeout(5); // the next event, or 5 ms without one
    }
}

// Works on the global Options, the three device objects and the global Device pointer. SetUp saves
// the settings it changes and TearDown puts them back.
class SettingsDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Communication must be initialised before any device is used; TearDown shuts it down
        // last.
        ASSERT_EQ(comm_init(), 0);
        saved = FromOptions(Options);
        // VK-740 flow control is switched off for the pseudo-terminal simulator and restored in
        // TearDown.
        savedFlow = DeviceVK740.FlowControl;
        DeviceM16.Init(&sink);
        DeviceM30.Init(&sink);
        DeviceVK740.Init(&sink);
        DeviceVK740.FlowControl = 0;
        frame = new wxFrame(nullptr, wxID_ANY, "devices", wxDefaultPosition, wxSize(900, 700));
        frame->Show();
    }
    void TearDown() override
    {
        // Disconnects whatever device is active, returns to DeviceNone and drops the connection
        // overrides. It then waits until all three devices report disconnected before shutting
        // them down.
        Device->Disconnect();
        Device = &DeviceNone;
        DeviceM16.SetConnectionOverride(wxString());
        DeviceM30.SetConnectionOverride(wxString());
        PumpUntil([] { return !DeviceM16.IsConnected() && !DeviceM30.IsConnected() && !DeviceVK740.IsConnected(); });
        DeviceM16.Shut();
        DeviceM30.Shut();
        DeviceVK740.Shut();
        DeviceVK740.FlowControl = savedFlow;
        if (frame)
            frame->Destroy();
        ToOptions(saved, Options);
        // AppDir is set by BalanceChoiceWeighs and cleared here, so other tests do not see it.
        wxUnsetEnv("AppDir");
        comm_shut();
    }
    TDevicesPage *MakePage()
    {
        // The size event lays out the new page, and RefreshPage fills its controls from Options.
        page = new TDevicesPage(frame);
        frame->SendSizeEvent();
        page->RefreshPage();
        return page;
    }
    void ChooseModel(int model)
    {
        // SetSelection sends no event, so the combo box handler is called directly.
        page->GammaDevice->SetSelection(model);
        wxCommandEvent ev(wxEVT_COMBOBOX, ID_DEV_GAMMA_DEVICE);
        page->OnCBoxGammaDevice(ev);
    }
    void Apply(int id)
    {
        // Calls the matching apply handler directly with an event carrying the button id.
        wxCommandEvent ev(wxEVT_BUTTON, id);
        if (id == ID_DEV_APPLY_GAMMA)
            page->OnApplyGamma(ev);
        else
            page->OnApplyScales(ev);
    }
    wxString SelectedUnit()
    {
        // Returns an empty string when no unit is selected.
        int sel = page->GammaSerial->GetSelection();
        return sel == wxNOT_FOUND ? wxString() : page->GammaSerial->GetString(sel);
    }

    TDeviceOptions saved;
    int savedFlow = 1;
    Sink sink;
    wxFrame *frame = nullptr;
    TDevicesPage *page = nullptr;
};

TEST_F(SettingsDevices, ApplyConnectsSimulatedInstruments)
{
    struct Case {
        int model;
        zolsim::InstrumentFamily family;
        const char *serial;
        TMxxDevice *device;
    } cases[] = {
        {kSN80, zolsim::InstrumentFamily::SN80, "20010203", &DeviceM16},
        {kPF60, zolsim::InstrumentFamily::PF60, "C0040506", &DeviceM30},
    };
    Options.DeviceType = kNoDevice;
    Options.M16Serial = "20010203";
    Options.M30Serial = "C0040506";
    MakePage();
    EXPECT_EQ(page->GammaStatus->GetLabel(), "No device selected.");
    EXPECT_FALSE(page->ApplyGamma->IsEnabled());

    for (const Case &c : cases) {
        SCOPED_TRACE(c.serial);
        zolsim::InstrumentSim sim(c.family);
        sim.set_serial(c.serial);
        // The simulator listens on a loopback port; 0 or less means it failed to start.
        int port = sim.start_tcp();
        ASSERT_GT(port, 0);
        char cs[128] = {0};
        MXX_make_net_conn_string(cs, "127.0.0.1", port);
        // The override makes the device connect to the simulator's connection string.
        c.device->SetConnectionOverride(cs);

        ChooseModel(c.model);
        // The page must list exactly one unit, the simulator, and select it.
        ASSERT_EQ(page->GammaSerial->GetCount(), 1u);
        EXPECT_EQ(SelectedUnit(), c.serial);
        EXPECT_EQ(page->GammaStatus->GetLabel(), wxString("Device:") + c.serial);
        ASSERT_TRUE(page->ApplyGamma->IsEnabled());

        // The count taken before Apply means only a connection made by this Apply ends the wait.
        int connected = sink.count(ZOL_EVT_DEVICE_CONNECTED);
        Apply(ID_DEV_APPLY_GAMMA);
        EXPECT_EQ(Options.DeviceType, c.model);
        EXPECT_EQ(Device, static_cast<TZolDevice *>(c.device));
        // Connecting happens in the background, so the test pumps events until the device posts
        // its connected event.
        ASSERT_TRUE(PumpUntil([&] { return sink.count(ZOL_EVT_DEVICE_CONNECTED) > connected; }));
        EXPECT_TRUE(Device->IsConnected());
        EXPECT_FALSE(page->ApplyGamma->IsEnabled()); // the shown choice is the stored one

        // Connected and still listed through the open connection.
        page->DisplayDeviceList();
        EXPECT_EQ(SelectedUnit(), c.serial);

        // Disconnects and clears the override before the simulator stops, so the next case starts
        // with no device connected.
        Device->Disconnect();
        c.device->SetConnectionOverride(wxString());
        sim.stop();
    }

    // VK-740 on a pseudo-terminal: the port is not among the system's ports,
    // so the stored one is offered and selected.
    zolsim::VK740Sim vk;
    std::string pty = vk.start();
    // An empty path means the pseudo-terminal could not be opened.
    ASSERT_FALSE(pty.empty());
    Options.DevicePort = wxString::FromUTF8(pty);
    ChooseModel(kVK740);
    EXPECT_EQ(SelectedUnit(), Options.DevicePort);
    EXPECT_EQ(page->GammaStatus->GetLabel(), "Device port:" + Options.DevicePort);
    ASSERT_TRUE(page->ApplyGamma->IsEnabled());
    int connected = sink.count(ZOL_EVT_DEVICE_CONNECTED);
    Apply(ID_DEV_APPLY_GAMMA);
    EXPECT_EQ(Options.DeviceType, kVK740);
    EXPECT_EQ(Device, static_cast<TZolDevice *>(&DeviceVK740));
    ASSERT_TRUE(PumpUntil([&] { return sink.count(ZOL_EVT_DEVICE_CONNECTED) > connected; }));
    EXPECT_TRUE(Device->IsConnected());

    // "No device" clears only the SN-80 unit and disconnects.
    ChooseModel(kNoDevice);
    EXPECT_EQ(page->GammaSerial->GetCount(), 0u);
    ASSERT_TRUE(page->ApplyGamma->IsEnabled());
    Apply(ID_DEV_APPLY_GAMMA);
    EXPECT_EQ(Options.DeviceType, kNoDevice);
    // Only M16Serial is cleared; the PF-60 serial and the VK-740 port stay stored.
    EXPECT_EQ(Options.M16Serial, "");
    EXPECT_EQ(Options.M30Serial, "C0040506");
    EXPECT_EQ(Options.DevicePort, wxString::FromUTF8(pty));
    EXPECT_EQ(Device, &DeviceNone);
    // Disconnecting is also asynchronous, so the test waits for it.
    EXPECT_TRUE(PumpUntil([] { return !DeviceVK740.IsConnected(); }));
    EXPECT_FALSE(page->ApplyGamma->IsEnabled());
    vk.stop();
}

TEST_F(SettingsDevices, BalanceChoiceWeighs)
{
    namespace fs = std::filesystem;
    // Copies the shipped drivers into a temporary application directory and adds broken.scl with
    // an empty Name. AppDir points the page at that copy.
    const std::string drivers = std::string(ZOL_APP_DIR) + "/scalesdrv";
    fs::path app = fs::temp_directory_path() / ("zol_settings_app_" + std::to_string(getpid()));
    fs::create_directories(app / "scalesdrv");
    for (const auto &e : fs::directory_iterator(drivers))
        fs::copy_file(e.path(), app / "scalesdrv" / e.path().filename(), fs::copy_options::overwrite_existing);
    std::ofstream(app / "scalesdrv" / "broken.scl") << "[Scales]\nName=\n";
    wxSetEnv("AppDir", wxString::FromUTF8(app.string()));

    wxString names[255], files[255];
    int count = 0;
    // The list is loaded from the shipped directory, which has no broken.scl, so it is what the
    // page should offer.
    ScalesLoadList(wxString::FromUTF8(drivers), "*.scl", names, files, 255, &count);
    ASSERT_GE(count, 1);

    sim::PtyBalance::Knobs knobs;
    knobs.weight = "12.345"; // grams, as the shipped drivers deliver them
    sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
    // A driver file that is not in the list, used to check the fallback to "No scales".
    Options.ScalesDriver = "vanished.scl";
    Options.ScalesPort = wxString::FromUTF8(balance.slave_path());
    MakePage();

    // "No scales", then the drivers that load; the broken file is not listed.
    ASSERT_EQ(page->ScalesDevice->GetCount(), unsigned(count + 1));
    EXPECT_EQ(page->ScalesDevice->GetString(0), "No scales");
    std::set<wxString> want(names, names + count), shown;
    for (unsigned i = 1; i < page->ScalesDevice->GetCount(); i++)
        shown.insert(page->ScalesDevice->GetString(i));
    EXPECT_EQ(shown, want);
    for (const wxString &f : page->DriverFiles)
        EXPECT_NE(f, "broken.scl");
    // The stored driver is gone: "No scales", and Apply may clear it.
    EXPECT_EQ(page->ScalesDevice->GetSelection(), 0);
    EXPECT_EQ(page->ScalesStatus->GetLabel(), "No scales selected.");
    EXPECT_TRUE(page->ApplyScales->IsEnabled());
    // The pseudo-terminal is offered as the stored port.
    EXPECT_EQ(page->ScalesPort->GetValue(), Options.ScalesPort);

    // The list index is the file index + 1, because entry 0 is "No scales".
    int sics = -1;
    for (size_t i = 0; i < page->DriverFiles.size(); i++)
        if (page->DriverFiles[i] == "sics.scl")
            sics = int(i) + 1;
    ASSERT_GT(sics, 0);
    page->ScalesDevice->SetSelection(sics);
    wxCommandEvent sel(wxEVT_LISTBOX, ID_DEV_SCALES_DEVICE);
    // Changing the selection sends no event, so the status handler is called directly.
    page->OnStatusChanged(sel);
    EXPECT_EQ(page->ScalesStatus->GetLabel(), "Scales:" + page->ScalesDevice->GetString(sics));
    Apply(ID_DEV_APPLY_SCALES);
    EXPECT_EQ(Options.ScalesDriver, "sics.scl");
    EXPECT_EQ(Options.ScalesPort, wxString::FromUTF8(balance.slave_path()));
    EXPECT_FALSE(page->ApplyScales->IsEnabled());

    // The weighing dialog opens what was applied.
    auto *dlg = new TScalesDialog(frame, wxString::FromUTF8(app.string()) + "/scalesdrv/" + Options.ScalesDriver,
                                  Options.ScalesPort);
    float w = -1;
    EXPECT_TRUE(dlg->Measure(&w));
    EXPECT_FLOAT_EQ(w, 12.345f);
    dlg->Destroy();

    // "No scales" applied clears the driver.
    page->ScalesDevice->SetSelection(0);
    page->OnStatusChanged(sel);
    EXPECT_TRUE(page->ApplyScales->IsEnabled());
    Apply(ID_DEV_APPLY_SCALES);
    EXPECT_EQ(Options.ScalesDriver, "");
    // Removes the temporary application directory.
    fs::remove_all(app);
}

TEST_F(SettingsDevices, NoPortAtAllKeepsApplyOff)
{
    // Without system ports (a container) and without a stored port the VK-740
    // list is empty and nothing can be applied; the stored pseudo-terminal
    // makes one.
    Options.DeviceType = kNoDevice;
    Options.DevicePort.clear();
    MakePage();
    ChooseModel(kVK740);
    // The outcome depends on the host, because any system serial ports are listed and the first
    // one is selected.
    if (page->GammaSerial->GetCount() == 0) {
        EXPECT_EQ(page->GammaStatus->GetLabel(), "No device selected.");
        EXPECT_FALSE(page->ApplyGamma->IsEnabled());
    } else {
        EXPECT_EQ(page->GammaSerial->GetSelection(), 0); // the first port
        EXPECT_TRUE(page->ApplyGamma->IsEnabled());
    }
    // The balance simulator here only supplies a pseudo-terminal path to store as the device port.
    sim::PtyBalance balance(sim::PtyBalance::SICS);
    Options.DevicePort = wxString::FromUTF8(balance.slave_path());
    ChooseModel(kVK740);
    EXPECT_EQ(SelectedUnit(), Options.DevicePort);
    EXPECT_TRUE(page->ApplyGamma->IsEnabled());
}

} // namespace
