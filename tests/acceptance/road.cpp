/*
 * Drives the real application through one whole run in the test process. SetUp builds a scratch
 * home, run, tmp and work tree, the environment, the dialog script and a watchdog that cancels a
 * modal window left open too long. CreateDatabase, StartAndLogin, SetUpInstrument,
 * MeasureRemotely, CheckSampleRow and Quit are meant to run in that order, each using what the
 * earlier steps stored (dbPath, frame, peer, instrument, sentBefore, sumBefore). PumpUntil keeps
 * the event loop running during every wait, and Ask sends its blocking peer request from another
 * thread. TearDown closes what a stopped run left open and drops the scratch database.
 */
#include "road.h"

#include "gui_modal_driver.h"
#include "screenshot.h"

#include "app/globals.h"
#include "app/options.h"
#include "app/zolpanel.h"
#include "database/spect_row.h"
#include "database/zol_database.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
#include "fbkit/ibpp.h"
#include "main/admindlg.h"
#include "main/app.h"
#include "main/logindlg.h"
#include "main/mainframe.h"
#include "measure/measurepanel.h"
#include "protocol/mxx_comm.h"
#include "results/resultspanel.h"
#include "settings/devices_page.h"
#include "settings/devices_rules.h"
#include "settings/settingspanel.h"
#include "ui/gendlg.h"

#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/splash.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <atomic>
#include <filesystem>
#include <future>

namespace acceptance {

namespace {

// Bounds each step's waits and how long the watchdog lets one modal window stay open.
const auto kStepLimit = std::chrono::seconds(120);

void Click(wxButton *button)
{
    // These ASSERTs return only from Click; the caller continues after a failure.
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->IsEnabled()) << button->GetLabel();
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(ev);
}

} // namespace

bool PumpUntil(const std::function<bool()> &done, Clock::duration limit)
{
    auto deadline = Clock::now() + limit;
    // Outside a running loop there is no active loop, so a temporary one is activated until
    // return; DispatchTimeout needs an active loop.
    wxEventLoopBase *active = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> own;
    std::unique_ptr<wxEventLoopActivator> activate;
    if (!active) {
        own = std::make_unique<wxEventLoop>();
        activate = std::make_unique<wxEventLoopActivator>(own.get());
        active = own.get();
    }
    for (;;) {
        // done is tested after pending events and before the deadline, so a result arriving in the
        // last round still counts as success.
        wxTheApp->ProcessPendingEvents();
        if (done())
            return true;
        if (Clock::now() > deadline)
            return false;
        active->DispatchTimeout(5); // the next event, or 5 ms without one
        wxTheApp->ProcessIdle();    // deletes destroyed windows, flushes the log
    }
}

RoadInstrument::RoadInstrument(RoadModel m) : model(m)
{
    char cs[128] = {0};
    switch (model) {
    case RoadModel::SN80:
    case RoadModel::PF60: {
        bool sn = model == RoadModel::SN80;
        packets = std::make_unique<zolsim::InstrumentSim>(sn ? zolsim::InstrumentFamily::SN80
                                                             : zolsim::InstrumentFamily::PF60);
        // Fixed serials that SetUpInstrument looks for in the devices page's unit list.
        serial = sn ? "20005501" : "C0040506";
        packets->set_serial(serial);
        // The method's seconds pass quickly, yet slower than the program
        // handles the spectra (a faster pace keeps its event handling busy
        // with them until the run is over).
        packets->set_spectrum_pace(std::chrono::milliseconds(25));
        // When start_tcp fails, connection stays empty, which SetUpInstrument asserts against.
        int port = packets->start_tcp();
        if (port > 0) {
            MXX_make_net_conn_string(cs, "127.0.0.1", port);
            connection = cs;
        }
        // The index selected in the devices page combo box, which is later compared with
        // Options.DeviceType.
        gammaModel = sn ? devsettings::kSN80 : devsettings::kPF60;
        break;
    }
    case RoadModel::VK740:
        vk = std::make_unique<zolsim::VK740Sim>();
        vk->set_pace(std::chrono::milliseconds(25)); // as the SN-80's above
        // start returns the pseudo-terminal path, which serves as both the connection and the
        // device port.
        connection = vk->start();
        serial = "1710";
        gammaModel = devsettings::kVK740;
        break;
    }
}

RoadInstrument::~RoadInstrument() = default;

void RoadInstrument::SetShape(const std::vector<double> &countsPerSecond)
{
    // The constructor sets exactly one of packets and vk for each model, so the other branch
    // always has its simulator.
    if (packets)
        packets->set_spectrum_shape(countsPerSecond);
    else
        vk->set_shape(countsPerSecond);
}

int RoadInstrument::Sent()
{
    // Sent and Sum give the baselines that MeasureRemotely records and CheckSampleRow subtracts.
    return packets ? packets->spectra_sent() : vk->frames_sent();
}

std::vector<uint64_t> RoadInstrument::Sum()
{
    return packets ? packets->spectrum_sum() : vk->spectrum_sum();
}

void Road::SetUp()
{
    fb = scratch::server_env();
    ASSERT_TRUE(fb.ok) << scratch::missing_env_message();
    for (const char *d : {"home", "run", "tmp", "work"})
        std::filesystem::create_directories(scratch / d);
    // XDG_RUNTIME_DIR must be private to its owner, hence owner-only permissions.
    std::filesystem::permissions(scratch / "run", std::filesystem::perms::owner_all);
    auto set = [this](const char *name, const std::string &value) {
        env.push_back(std::make_unique<apptest::EnvVar>(name, value));
    };
    set("HOME", scratch / "home");
    set("XDG_RUNTIME_DIR", scratch / "run");
    set("TMPDIR", scratch / "tmp");
    set("AppDir", ZOL_APP_DIR);
    set("ZOL_REMOTE_PORT", "0");
    // With nullopt, ZOL_DIALOG_LOG is left unset for the run.
    env.push_back(std::make_unique<apptest::EnvVar>("ZOL_DIALOG_LOG", std::nullopt));
    // The program's logs go to "debug" under the working directory.
    std::filesystem::current_path(scratch / "work");
    // The script begins before anything can show a dialog.
    TDialogScript::Begin();
    // A fresh program: nothing of an earlier road in this process stays.
    Options.InitDefaults();
    // Every 200 ms: a change of the found modal (including to none) restarts the clock, and the
    // same modal open longer than kStepLimit is failed and cancelled. For example, a modal first
    // seen at t=0 is cancelled at the first tick after 120 s.
    watchdog.Bind(wxEVT_TIMER, [this](wxTimerEvent &) {
        wxDialog *modal = ModalDriver::FindModal();
        if (modal != modalSeen) {
            modalSeen = modal;
            modalSince = Clock::now();
        } else if (modal && Clock::now() - modalSince > kStepLimit) {
            ADD_FAILURE() << "the modal window \"" << modal->GetTitle() << "\" was left open";
            // Clearing modalSeen makes the next tick start a fresh clock.
            modalSeen = nullptr;
            modal->EndModal(wxID_CANCEL);
        }
    });
    watchdog.Start(200);
    // The laboratory chose the language at the first start; the VK-740 on a
    // pseudo-terminal has no hardware handshake.
    apptest::WriteFile(config.local(), "Locale=en\nFlowControl=0\n");
}

void Road::TearDown()
{
    // The watchdog stops first, so it cannot cancel dialogs during the teardown.
    watchdog.Stop();
    if (started && !closed) {
        // A road that stopped half-way: close the window without questions.
        wxWeakRef<wxWindow> ref(frame);
        if (frame) {
            frame->CloseWithoutQuestion = true;
            frame->Close(true);
        }
        PumpUntil([&] { return !ref; }, std::chrono::seconds(30));
        wxGetApp().OnExit();
    }
    // The peer and the simulator are released only after the window has closed.
    peer.reset();
    instrument.reset();
    TDialogScript::End();
    // The database is dropped only when creation got far enough; a failure to drop it is counted
    // as a test failure.
    if (dbCreated) {
        try {
            IBPP::Database db = scratch::attach(fb, dbPath);
            db->Drop();
        } catch (const IBPP::Exception &e) {
            ADD_FAILURE() << "cannot drop the road's database: " << e.what();
        }
    }
    std::error_code ec;
    if (!dbDir.empty())
        std::filesystem::remove_all(dbDir, ec);
    // Leaves the scratch working directory that SetUp entered.
    std::filesystem::current_path("/");
}

void Road::CreateDatabase(bool shot)
{
    // An empty path means no scratch directory could be made.
    dbDir = scratch::make_scratch_dir();
    ASSERT_FALSE(dbDir.empty());
    dbPath = dbDir + "/" + scratch::unique_name("road");

    // No database named yet: the start-up opens the administration dialog.
    ASSERT_TRUE(wxGetApp().OnInit());
    // AdminMode 1 confirms that OnInit opened the administration dialog.
    ASSERT_EQ(wxGetApp().AdminMode, 1);
    auto *dialog = dynamic_cast<TAdminDialog *>(wxGetApp().GetTopWindow());
    ASSERT_NE(dialog, nullptr);
    wxWeakRef<TAdminDialog> ref(dialog);

    dialog->ServerField->SetValue(wxString::FromUTF8(fb.host));
    dialog->PasswordField->SetValue(wxString::FromUTF8(fb.password));
    Click(dialog->ConnectButton);
    // ServerState 1 confirms that the connection test passed.
    ASSERT_EQ(dialog->ServerState, 1) << "server test";

    // The mark limits DialogsSince to the scripted dialogs of this step.
    size_t mark = TDialogScript::Calls().size();
    {
        ModalDriver driver;
        const std::string path = dbPath;
        driver.Then([this, path](wxDialog *d) {
            Shown(d, "new database");
            auto *form = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(form, nullptr);
            // The first record of the new-database form holds the path.
            static_cast<wxTextCtrl *>(form->Panel->Records[0]->Control)->SetValue(wxString::FromUTF8(path));
            ModalDriver::Press(d, wxID_OK);
        });
        // The templates the dialog offers, as offered.
        driver.Then([this](wxDialog *d) {
            Shown(d, "templates of the new database");
            ModalDriver::Press(d, wxID_OK);
        });
        // The scripted yes answers the template question that DialogsSince must show below.
        TDialogScript::AnswerButton(wxYES);
        Click(dialog->CreateButton);
        EXPECT_TRUE(driver.Done());
    }
    // Set also when the file exists without state 1, so TearDown still drops the database.
    dbCreated = std::filesystem::exists(dbPath) || dialog->DatabaseState == 1;
    ASSERT_EQ(dialog->DatabaseState, 1) << ::testing::PrintToString(DialogsSince(mark));
    EXPECT_EQ(DialogsSince(mark),
              std::vector<std::string>{"message|Insert templates|Would you like insert templates into database?"});
    // The default data: the shipped methods and the steel templates.
    EXPECT_FALSE(Texts("SELECT NAME FROM DB_METHODS").empty());
    EXPECT_FALSE(Texts("SELECT ID FROM DB_REPORT_TEMPLATES").empty());

    Shown(dialog, "database administration");
    if (shot)
        SaveShot(dialog, "admin");
    Click(dialog->OkButton);
    // The weak reference turns null when OK has closed the dialog.
    ASSERT_TRUE(PumpUntil([&] { return !ref; }, kStepLimit)) << "the dialog closes";
    EXPECT_EQ(Options.DatabaseName, wxString::FromUTF8(dbPath));
    // The end of the administration run writes the options.
    wxGetApp().OnExit();
    const std::string conf = apptest::ReadFile(config.local());
    // The options must name the database and must not contain the password.
    EXPECT_TRUE(Contains(conf, "DatabaseName=" + dbPath + "\n")) << conf;
    EXPECT_FALSE(Contains(conf, fb.password)) << "no password in the options file";
}

void Road::StartAndLogin()
{
    // The second OnInit finds the database named, so it starts the main window instead of the
    // administration dialog.
    ASSERT_TRUE(wxGetApp().OnInit());
    ASSERT_EQ(wxGetApp().AdminMode, 0);
    frame = wxGetApp().MainFrame;
    ASSERT_NE(frame, nullptr);
    // started lets TearDown close the frame when a later step fails.
    started = true;
    // The splash picture stays on top of every window while it is shown. One
    // hidden and closed may still count as shown until it is deleted: the
    // toolkit's late news of its mapping sets the flag again (the window
    // itself stays unmapped).
    auto splashShown = [] {
        for (wxWindow *w : wxTopLevelWindows)
            if (wxDynamicCast(w, wxSplashScreen) && w->IsShown() && !wxTheApp->IsScheduledForDestruction(w))
                return true;
        return false;
    };
    EXPECT_TRUE(splashShown()) << "the splash picture covers the window while it is built";
    // A positive port shows that the remote control listens; the peer connects to it.
    ASSERT_GT(frame->ServerPort, 0) << "the remote control listens";
    peer = std::make_unique<Peer>(frame->ServerPort);
    ASSERT_TRUE(peer->connected);

    // The login dialog runs modally inside the event handling below; a timer
    // tells the client thread once it waits, and ends it at the deadline.
    auto deadline = Clock::now() + kStepLimit;
    std::promise<void> shown;
    bool told = false, expired = false;
    wxTimer watch;
    // Every 20 ms: the first time the login dialog is modal, the timer checks that the splash is
    // gone, checks the dialog and releases the client thread through the promise; at the deadline
    // it ends the dialog with ResultExit so the wait below returns.
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        TLoginDlg *login = frame->LoginDialog;
        bool modal = login && login->IsModal();
        if (modal && !told) {
            told = true;
            EXPECT_FALSE(splashShown()) << "the splash picture is shown over the login dialog";
            Shown(login, "login");
            shown.set_value();
        }
        if (modal && Clock::now() > deadline && !expired) {
            expired = true;
            login->EndModal(TLoginDlg::ResultExit);
        }
    });
    watch.Start(20);
    std::future<void> waiting = shown.get_future();
    const std::string login = "LOGIN@" + fb.user + "@" + fb.password;
    // The client thread waits until the dialog is up before sending the LOGIN command, and answers
    // with a note of its own if the dialog never came.
    std::future<std::string> reply = std::async(std::launch::async, [&, login] {
        if (waiting.wait_until(deadline) != std::future_status::ready)
            return std::string("(the login dialog never came)");
        return peer->Ask(login);
    });
    // The main thread keeps handling events while the login dialog, nested inside them, takes the
    // command and replies.
    bool answered =
        PumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kStepLimit);
    watch.Stop();
    ASSERT_TRUE(answered);
    ASSERT_FALSE(expired) << "the login dialog was still waiting at the deadline";
    EXPECT_EQ(reply.get(), "READY\r\n");
    // After READY, the database must be connected and the login dialog gone.
    ASSERT_TRUE(PumpUntil([&] { return DB.IsConnected() && !frame->LoginDialog; }, kStepLimit))
        << ::testing::PrintToString(DialogsSince(0));
    // Asks STATUS until the reply is no longer "NOT LOGGED IN", and expects "NO DEVICE".
    EXPECT_EQ(StatusPast({"NOT LOGGED IN\r\n"}, kStepLimit), "NO DEVICE\r\n");
}

void Road::SetUpInstrument(RoadModel model, bool shot)
{
    instrument = std::make_unique<RoadInstrument>(model);
    ASSERT_FALSE(instrument->connection.empty()) << "the simulator runs";
    // SN-80 and PF-60 units are reached over TCP through the devices'
    // test-only connection; the VK-740's pseudo-terminal is an ordinary port.
    if (model == RoadModel::SN80)
        DeviceM16.SetConnectionOverride(wxString::FromUTF8(instrument->connection));
    else if (model == RoadModel::PF60)
        DeviceM30.SetConnectionOverride(wxString::FromUTF8(instrument->connection));
    else
        Options.DevicePort = wxString::FromUTF8(instrument->connection);

    // Opens settings through the menu handler and turns to the devices tab.
    wxCommandEvent show(wxEVT_MENU);
    frame->OnSettings(show);
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(frame->SettingsPage));
    ASSERT_TRUE(frame->SettingsPage->IsInitialized());
    frame->SettingsPage->GetNotebook()->SetSelection(SETTINGS_PAGE_DEVICES);
    auto *page = dynamic_cast<TDevicesPage *>(frame->SettingsPage->GetPage(SETTINGS_PAGE_DEVICES));
    ASSERT_NE(page, nullptr);

    size_t mark = TDialogScript::Calls().size();
    // Selects the model and calls the combo handler as a choice would, which fills GammaSerial;
    // the VK-740 is listed by its port path instead of its serial.
    page->GammaDevice->SetSelection(instrument->gammaModel);
    wxCommandEvent choose(wxEVT_COMBOBOX, ID_DEV_GAMMA_DEVICE);
    page->OnCBoxGammaDevice(choose);
    int found = page->GammaSerial->FindString(wxString::FromUTF8(instrument->serial));
    if (model == RoadModel::VK740)
        found = page->GammaSerial->FindString(wxString::FromUTF8(instrument->connection));
    ASSERT_NE(found, wxNOT_FOUND) << "the unit is listed";
    page->GammaSerial->SetSelection(found);
    // The list box selection event must reach the page before Apply.
    wxCommandEvent selected(wxEVT_LISTBOX, ID_DEV_GAMMA_SERIAL);
    page->GetEventHandler()->ProcessEvent(selected);
    Click(page->ApplyGamma);
    EXPECT_EQ(Options.DeviceType, instrument->gammaModel);

    // Once applied, the status must move on from "NO DEVICE" to "READY" without any dialog being
    // asked.
    EXPECT_EQ(StatusPast({"NO DEVICE\r\n"}, kStepLimit), "READY\r\n");
    EXPECT_EQ(DialogsSince(mark), std::vector<std::string>{});
    if (shot) {
        page->DisplayDevicesStatus();
        SaveShot(frame, "devices");
    }
}

void Road::MeasureRemotely(int methodIndex, const std::string &sample, const std::string &fields,
                           const std::vector<double> &shape, bool shot, int *sampleId)
{
    *sampleId = 0;
    // The shape is set before the baselines are taken, and CheckSampleRow subtracts those
    // baselines.
    instrument->SetShape(shape);
    sentBefore = instrument->Sent();
    sumBefore = instrument->Sum();
    size_t mark = TDialogScript::Calls().size();
    const size_t samplesBefore = Texts("SELECT ID FROM DB_SAMPLES").size();

    // On failure, the message shows the dialogs asked since the mark.
    ASSERT_EQ(Ask("MEAS@" + std::to_string(methodIndex) + "@" + fields), "OK\r\n")
        << ::testing::PrintToString(DialogsSince(mark));
    // The instrument runs for the method's seconds at the simulator's pace:
    // long enough to be seen measuring.
    EXPECT_EQ(Ask("STATUS"), "MEASURING\r\n");
    if (shot) {
        // A picture of the live spectrum once a good part of it has come.
        TMeasurePanel *page = frame->MeasurePage;
        // Waits for 40 spectra past the baseline, or for the end of the measurement; the picture
        // only counts if the measurement is still running.
        bool filling =
            PumpUntil([&] { return instrument->Sent() - sentBefore >= 40 || !page->IsMeasuring(); }, kStepLimit);
        EXPECT_TRUE(filling && page->IsMeasuring()) << "measuring while the picture is taken";
        SaveShot(frame, "measuring");
    }
    // Polls past "MEASURING" until "READY".
    EXPECT_EQ(StatusPast({"MEASURING\r\n"}, kStepLimit), "READY\r\n") << ::testing::PrintToString(DialogsSince(mark));

    // Exactly one row must carry the command's sample name, and the total must have grown by one.
    std::vector<std::string> ids = Texts("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='" + sample + "'");
    ASSERT_EQ(ids.size(), 1u) << "one stored sample of the command";
    EXPECT_EQ(Texts("SELECT ID FROM DB_SAMPLES").size(), samplesBefore + 1);
    *sampleId = std::stoi(ids[0]);
}

void Road::CheckSampleRow(int sampleId, int methodId, const std::string &sample, double weightKg)
{
    const std::string where = " FROM DB_SAMPLES WHERE ID=" + std::to_string(sampleId);
    EXPECT_EQ(Texts("SELECT SAMPLE" + where), std::vector<std::string>{sample});
    // Grams, as whole numbers: the column is single precision.
    EXPECT_EQ(Texts("SELECT CAST(WEIGHT * 1000 AS INTEGER)" + where),
              std::vector<std::string>{std::to_string(std::lround(weightKg * 1000))});
    EXPECT_EQ(Texts("SELECT MET_ID" + where), std::vector<std::string>{std::to_string(methodId)});
    // The logged-in user's display name ("Administrator" for the server's administrator).
    EXPECT_EQ(Texts("SELECT USERNAME" + where), std::vector<std::string>{std::string(DB.FullName.utf8_str())});
    EXPECT_FALSE(DB.FullName.empty());
    EXPECT_EQ(Texts("SELECT SERIAL" + where), std::vector<std::string>{instrument->serial});

    // The background stored beside the sample is the method's own, as the
    // calibration stored it for this instrument (the newest, kind 2).
    std::vector<std::string> bg = Texts("SELECT SPECT_BG_ID" + where);
    // The newest kind-2 spectrum for this method and serial. An aggregate always yields one row,
    // so the empty-text check is what shows that a background was found.
    std::vector<std::string> methodBg =
        Texts("SELECT MAX(C.SPECT_ID) FROM DB_CALIBRATIONS C JOIN DB_SPECT S ON S.ID = C.SPECT_ID "
              "WHERE C.BG_FLAG = 2 AND C.ET_ID = " +
              std::to_string(methodId) + " AND S.SERIAL = '" + instrument->serial + "'");
    ASSERT_EQ(bg.size(), 1u);
    ASSERT_EQ(methodBg.size(), 1u);
    ASSERT_NE(methodBg[0], "") << "the calibration stored the method's background";
    // The sample's background must match the calibration's exactly in counts, live time and clock
    // time.
    StoredSpectrum stored = Spectrum(std::stoi(bg[0])), calibrated = Spectrum(std::stoi(methodBg[0]));
    EXPECT_EQ(stored.counts, calibrated.counts);
    EXPECT_EQ(stored.liveTime, calibrated.liveTime);
    EXPECT_EQ(stored.clockTime, calibrated.clockTime);
    EXPECT_GT(calibrated.liveTime, 0.0);

    std::vector<std::string> spect = Texts("SELECT SPECT_ID" + where);
    ASSERT_EQ(spect.size(), 1u);
    StoredSpectrum s = Spectrum(std::stoi(spect[0]));
    ASSERT_FALSE(s.counts.empty()) << "the sample's spectrum is stored";

    // Spectra sent since the baseline recorded in MeasureRemotely.
    const int sent = instrument->Sent() - sentBefore;
    ASSERT_GT(sent, 0) << "the simulator sent the measurement";
    if (instrument->packets) {
        // Every packet carries 0.99 s live of 1 s real; the program summed
        // the packets of its measurement (those sent after its stop are not).
        const double packetLive = 0.99e6, packetReal = 1e6;
        // For example, a clock time of 120e6 gives k=120 and an expected live time of 118.8e6; k
        // can be at most sent, because packets after the stop are not summed.
        const int k = int(std::lround(s.clockTime / packetReal));
        EXPECT_GE(k, 1);
        EXPECT_LE(k, sent);
        // LIVE_TIME is a single-precision column.
        EXPECT_NEAR(s.liveTime, k * packetLive, k * packetLive * 1e-6);
        // The instrument's last channel (1023) is cleared on the way in.
        for (int i = 0; i < int(s.counts.size()); ++i) {
            // Only the first mismatching channel is reported, so a wrong spectrum adds one failure
            // instead of one per channel.
            uint64_t want = i == 1023 ? 0 : instrument->packets->expected_channel_sum(i, k);
            if (uint64_t(s.counts[i]) != want) {
                ADD_FAILURE() << "channel " << i << ": stored " << s.counts[i] << ", sent " << want << " in " << k
                              << " packets";
                break;
            }
        }
    } else {
        // The VK-740 frames of the run (1 s live of 1.02 s real each, by the
        // simulator's default), summed as the simulator sent them; the
        // program clears the first and the last of the 512 channels.
        const int k = int(std::lround(s.clockTime / 1.02e6));
        EXPECT_EQ(k, sent) << "every frame of the run counted";
        EXPECT_NEAR(s.liveTime, k * 1e6, k * 1e6 * 1e-6);
        EXPECT_EQ(s.channels, 512);
        std::vector<uint64_t> now = instrument->Sum();
        // Pads the baseline with zeros, so a baseline shorter than the current sum counts from
        // zero.
        sumBefore.resize(now.size(), 0);
        for (size_t i = 0; i < now.size() && i < s.counts.size(); ++i) {
            // For example, a channel with 900 counts now and 300 before expects 600; channel 0 and
            // the last channel expect 0.
            uint64_t want = i == 0 || i + 1 == now.size() ? 0 : now[i] - sumBefore[i];
            if (uint64_t(s.counts[i]) != want) {
                ADD_FAILURE() << "channel " << i << ": stored " << s.counts[i] << ", sent " << want;
                break;
            }
        }
    }
}

void Road::ShowResults(bool shot)
{
    wxCommandEvent show(wxEVT_MENU);
    frame->OnResults(show);
    EXPECT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(frame->ResultsPage));
    if (shot)
        SaveShot(frame, "results");
}

void Road::Quit()
{
    wxWeakRef<wxWindow> ref(frame);
    // Send waits for no reply; the program closes itself.
    peer->Send("QUIT");
    ASSERT_TRUE(PumpUntil([&] { return !ref; }, kStepLimit)) << "the program closes";
    // closed keeps TearDown from closing the window again.
    closed = true;
    frame = nullptr;
    wxGetApp().OnExit();
    // Every answer scripted during the run must have been used.
    EXPECT_EQ(TDialogScript::Pending(), 0u) << "every scripted answer was asked for";
    EXPECT_TRUE(PumpUntil([] { return wxTopLevelWindows.empty(); }, kStepLimit)) << "no window stays open";
    const std::string conf = apptest::ReadFile(config.local());
    // The options keep the user name and an empty password line.
    EXPECT_TRUE(Contains(conf, "\nUserName=" + fb.user + "\n")) << conf;
    EXPECT_TRUE(Contains(conf, "\nPassword=\n")) << conf;
    EXPECT_FALSE(Contains(conf, fb.password)) << "the password stays out of the options file";
}

std::string Road::Ask(const std::string &command, Clock::duration limit)
{
    // peer->Ask blocks, so it runs on another thread while this one handles events, letting the
    // program process the command.
    std::future<std::string> reply = std::async(std::launch::async, [this, command] { return peer->Ask(command); });
    PumpUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, limit);
    if (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << command << ": no reply";
        reply.wait(); // the peer's own read limit ends it
    }
    return reply.get();
}

std::string Road::StatusPast(std::initializer_list<std::string> passing, Clock::duration limit)
{
    // Returns the first reply that is not in passing, or the last reply at the deadline. For
    // example, with {"MEASURING\r\n"} it returns "READY\r\n" once the run ends.
    auto deadline = Clock::now() + limit;
    std::string reply;
    for (;;) {
        reply = Ask("STATUS");
        bool still = false;
        for (const std::string &p : passing)
            still = still || reply == p;
        if (!still || Clock::now() >= deadline)
            return reply;
        // The next round trip after the program has handled what came.
        PumpUntil([] { return false; }, std::chrono::milliseconds(20));
    }
}

std::vector<std::string> Road::Texts(const std::string &sql)
{
    // On an error the failure is recorded and an empty list is returned, so callers that check the
    // size fail as well.
    try {
        return scratch::column_texts(fb, dbPath, sql);
    } catch (const IBPP::Exception &e) {
        ADD_FAILURE() << sql << ": " << e.what();
    }
    return {};
}

void Road::Exec(const std::string &sql)
{
    try {
        scratch::execute(fb, dbPath, sql);
    } catch (const IBPP::Exception &e) {
        ADD_FAILURE() << sql << ": " << e.what();
    }
}

StoredSpectrum Road::Spectrum(int spectId)
{
    StoredSpectrum s;
    // Reads in a read-only transaction; an unknown ID leaves the spectrum at its defaults, with
    // empty counts.
    try {
        IBPP::Database db = scratch::attach(fb, dbPath);
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT LIVE_TIME,CLOCK_TIME,NCHANNELS,SPECTRUM FROM DB_SPECT WHERE ID=?");
        st->Set(1, int32_t(spectId));
        st->Execute();
        if (st->Fetch()) {
            int32_t n = 0;
            st->Get(1, s.liveTime);
            st->Get(2, s.clockTime);
            st->Get(3, n);
            s.channels = n;
            IBPP::Blob blob = IBPP::BlobFactory(db, tr);
            st->Get(4, blob);
            std::string bytes;
            blob->Load(bytes);
            s.counts = DecodeSpectrumBlob(bytes);
        }
        tr->Commit();
        db->Disconnect();
    } catch (const IBPP::Exception &e) {
        ADD_FAILURE() << "spectrum " << spectId << ": " << e.what();
    }
    return s;
}

std::vector<std::string> Road::DialogsSince(size_t mark) const
{
    // The scripted dialog lines from index mark on, where mark is the size of Calls() taken before
    // a step.
    return TDialogScript::CallLines(mark);
}

} // namespace acceptance
