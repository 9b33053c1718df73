// The main window while it waits for a database call: the status strip goes
// on painting and its clock on running, the window says that it is busy
// (cursor and strip), and no click, key or toolbar command reaches a button
// or a page before the wait has ended.
#include "app_test_env.h"
#include "program_db.h"

#include "app/globals.h"
#include "database/db_call.h"
#include "main/mainframe.h"
#include "measure/measurepanel.h"
#include "ui/dialogs.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// The toolbar's Measure.
const int kMeasureCommand = 110;

// What the call on its worker thread waits for; it gives up by itself at
// its deadline, so a window that never paints cannot hang the test.
struct TGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool timedOut = false;

    void Open()
    {
        std::lock_guard<std::mutex> lk(mutex);
        open = true;
        cv.notify_all();
    }
    void Wait(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lk(mutex);
        timedOut = !cv.wait_for(lk, limit, [this] { return open; });
    }
};

// Runs an event loop until `done` holds or `limit` passes; whether it held.
bool RunLoopUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    wxGUIEventLoop loop;
    wxTimer timer;
    const auto deadline = Clock::now() + limit;
    bool held = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        if (wxEventLoopBase::GetActive() != &loop)
            return;
        if ((held = done()) || Clock::now() >= deadline)
            loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    return held;
}

class WaitPaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        Options.InitDefaults();
        Options.DeviceType = 0;
        frame = new TMainFrame("Zolvex", wxPoint(50, 50), wxSize(450, 340));
        frame->Initialize();
        frame->Show();
        ASSERT_TRUE(pdb.Create());
        ASSERT_EQ(pdb.LogInShared(), 0);
        frame->SetState();
        frame->SetVisualState();
    }
    void TearDown() override
    {
        DB.DisconnectDatabase();
        delete other;
        delete frame;
        Options.InitDefaults();
    }

    TDialogScriptScope scope;
    apptest::ScratchConfig config;
    apptest::EnvVar port{"ZOL_REMOTE_PORT", "0"};
    apptest::ProgramDatabase pdb;
    TMainFrame *frame = nullptr;
    wxFrame *other = nullptr;
};

} // namespace

TEST_F(WaitPaintTest, TheStripPaintsAndTheClockRunsWhileInputWaitsForTheEnd)
{
    // The seconds make the clock change at every tick of the window's timer.
    Options.ShortDateTimeFmt = "%H:%M:%S";
    ASSERT_TRUE(RunLoopUntil([&] { return frame->IsShownOnScreen() && frame->Changer->Current == nullptr; }));
    const wxString idleDatabase = frame->DatabaseText->GetLabel();
    ASSERT_TRUE(idleDatabase.StartsWith("Connected database")) << idleDatabase;

    // A button and a key outside the window, and the toolbar's Measure.
    other = new wxFrame(nullptr, wxID_ANY, "other");
    wxButton *button = new wxButton(other, wxID_ANY, "Press");
    other->Show();
    int clicks = 0, keys = 0;
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent &) { ++clicks; });
    button->Bind(wxEVT_CHAR, [&](wxKeyEvent &) { ++keys; });

    // What the strip's paints see during the wait.
    struct {
        bool waiting = false;
        int paints = 0;          // of the clock's cell during the wait
        int clockChanges = 0;    // clock texts painted during the wait, beyond the first
        wxString lastClock;
        bool posted = false;
        bool busyText = true;    // the database cell said so at every paint
        bool busyCursor = true;  // wxIsBusy at every paint
        bool inputHeld = true;   // no handler ran
        bool pageHeld = true;    // the page did not change
    } seen;
    auto gate = std::make_shared<TGate>();
    int paintsBefore = 0;
    wxWindow *clockCell = frame->ClockText->GetParent();
    clockCell->Bind(wxEVT_PAINT, [&](wxPaintEvent &event) {
        event.Skip();
        ++paintsBefore;
        fprintf(stderr, "DBG paint waiting=%d clock=%s\n", int(seen.waiting), (const char*)frame->ClockText->GetLabel().utf8_str()); // TEMP
        if (!seen.waiting)
            return;
        ++seen.paints;
        const wxString clock = frame->ClockText->GetLabel();
        if (seen.paints > 1 && clock != seen.lastClock)
            ++seen.clockChanges;
        seen.lastClock = clock;
        seen.busyText = seen.busyText && frame->DatabaseText->GetLabel() == "Waiting for the database...";
        seen.busyCursor = seen.busyCursor && wxIsBusy();
        seen.inputHeld = seen.inputHeld && clicks == 0 && keys == 0;
        seen.pageHeld = seen.pageHeld && frame->Changer->Current == nullptr;
        if (!seen.posted) {
            seen.posted = true;
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            wxPostEvent(button, click);
            wxKeyEvent key(wxEVT_CHAR);
            key.m_keyCode = 'x';
            key.SetEventObject(button);
            wxPostEvent(button, key);
            wxPostEvent(frame, wxCommandEvent(wxEVT_MENU, kMeasureCommand));
        }
        // Two changes of the clock: a second has surely passed in the wait.
        if (seen.clockChanges >= 2)
            gate->Open();
    });

    ASSERT_TRUE(RunLoopUntil([&] { return paintsBefore > 0; }));
    TDbCallResult result = TDbCallResult::Busy;
    bool ran = false;
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        seen.waiting = true;
        fprintf(stderr, "DBG wait begins %s\n", (const char*)wxDateTime::Now().FormatISOTime().utf8_str()); // TEMP
        result = RunDbCall([gate] { gate->Wait(std::chrono::seconds(20)); });
        seen.waiting = false;
        fprintf(stderr, "DBG wait ends %s\n", (const char*)wxDateTime::Now().FormatISOTime().utf8_str()); // TEMP
        ran = true;
    });
    start.StartOnce(1);
    ASSERT_TRUE(RunLoopUntil([&] { return ran; }, std::chrono::seconds(60)));

    EXPECT_EQ(result, TDbCallResult::Done);
    EXPECT_FALSE(gate->timedOut) << "the clock's cell painted " << seen.paints << " times, its text changed "
                                 << seen.clockChanges << " times during the wait";
    EXPECT_TRUE(seen.posted);
    EXPECT_TRUE(seen.busyText);
    EXPECT_TRUE(seen.busyCursor);
    EXPECT_TRUE(seen.inputHeld) << "a click or a key was handled during the wait";
    EXPECT_TRUE(seen.pageHeld) << "a toolbar command switched the page during the wait";

    // After the wait the strip tells the database again, the cursor is back,
    // and what was held is handled.
    EXPECT_FALSE(wxIsBusy());
    EXPECT_EQ(frame->DatabaseText->GetLabel(), idleDatabase);
    EXPECT_TRUE(RunLoopUntil([&] {
        return clicks == 1 && keys == 1 && frame->Changer->Current == (TZolPanel *)frame->MeasurePage;
    })) << "clicks " << clicks << ", keys " << keys;
}
