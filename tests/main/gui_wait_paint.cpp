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
#include "ui/genpic.h"
#include "testkit/wx_loop.h"

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The toolbar's Measure.
const int kMeasureCommand = 101;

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

// A top-level window of this process by its title (no window manager
// reparents it under the test's display server).
Window TopWindow(Display *display, const std::string &title)
{
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (title == name)
                found = children[i];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// A real left click from the display server's test extension (the toolkit
// loads it) at a point of the screen, on the window with this title, which
// is raised first: the tests share the display. False when the extension or
// the window is not there.
bool Click(const std::string &title, wxPoint at)
{
    using Motion = int (*)(Display *, int, int, int, unsigned long);
    using Button = int (*)(Display *, unsigned int, Bool, unsigned long);
    const auto motion = reinterpret_cast<Motion>(dlsym(RTLD_DEFAULT, "XTestFakeMotionEvent"));
    const auto button = reinterpret_cast<Button>(dlsym(RTLD_DEFAULT, "XTestFakeButtonEvent"));
    Display *display = motion && button ? XOpenDisplay(nullptr) : nullptr;
    if (!display)
        return false;
    const Window window = TopWindow(display, title);
    if (window) {
        XRaiseWindow(display, window);
        motion(display, -1, at.x, at.y, 0);
        button(display, 1, True, 0);
        button(display, 1, False, 0);
        // Handled by the server, so on their way to the window.
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}

// A rectangle of the screen as the display server shows it.
std::vector<unsigned long> ScreenPixels(const wxRect &r)
{
    std::vector<unsigned long> pixels;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return pixels;
    if (XImage *image = XGetImage(display, DefaultRootWindow(display), r.x, r.y, unsigned(r.width), unsigned(r.height),
                                  AllPlanes, ZPixmap)) {
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                pixels.push_back(XGetPixel(image, x, y));
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixels;
}

using testkit::RunLoopUntil;

class WaitPaintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FS.Init(wxString(ZOL_APP_DIR) + "/res.dat"));
        Options.InitDefaults();
        Options.DeviceType = 0;
        frame = new TMainFrame(title, wxPoint(50, 50), wxSize(450, 340));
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
    const std::string title = "Zolvex waits " + std::to_string(getpid());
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

    // Input of four kinds: a click from the display on the window, a key and
    // a button's click queued, and the toolbar's Measure.
    int clicks = 0, keys = 0, presses = 0;
    wxWindow *clockCell = frame->ClockText->GetParent();
    frame->ClockPicture->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent &event) {
        ++clicks;
        event.Skip();
    });
    frame->Bind(wxEVT_CHAR_HOOK, [&](wxKeyEvent &event) {
        ++keys;
        event.Skip();
    });
    other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(0, 0));
    wxButton *button = new wxButton(other, wxID_ANY, "Press");
    button->Bind(wxEVT_BUTTON, [&](wxCommandEvent &) { ++presses; });

    // What the strip's paints see during the wait.
    struct {
        bool waiting = false;
        int paints = 0;       // of the clock's cell during the wait
        int clockChanges = 0; // clock texts painted during the wait, beyond the first
        wxString lastClock;
        std::vector<unsigned long> firstPicture, lastPicture; // the clock on the screen
        bool posted = false;
        bool clicked = false;
        bool busyText = true;   // the database cell said so at every paint
        bool busyCursor = true; // wxIsBusy at every paint
        bool inputHeld = true;  // no handler ran
        bool pageHeld = true;   // the page did not change
    } seen;
    auto gate = std::make_shared<TGate>();
    int cellPaints = 0; // all along: the window has been drawn once before the wait

    clockCell->Bind(wxEVT_PAINT, [&](wxPaintEvent &event) {
        event.Skip();
        ++cellPaints;
        if (!seen.waiting)
            return;
        ++seen.paints;
        const wxString clock = frame->ClockText->GetLabel();
        if (seen.paints > 1 && clock != seen.lastClock)
            ++seen.clockChanges;
        seen.lastClock = clock;
        seen.busyText = seen.busyText && frame->DatabaseText->GetLabel() == "Waiting for the database...";
        seen.busyCursor = seen.busyCursor && wxIsBusy();
        seen.inputHeld = seen.inputHeld && clicks == 0 && keys == 0 && presses == 0;
        seen.pageHeld = seen.pageHeld && frame->Changer->Current == nullptr;
        if (!seen.posted) {
            seen.posted = true;
            seen.firstPicture = ScreenPixels(frame->ClockText->GetScreenRect());
            const wxRect icon = frame->ClockPicture->GetScreenRect();
            seen.clicked = Click(title, wxPoint(icon.x + icon.width / 2, icon.y + icon.height / 2));
            wxKeyEvent key(wxEVT_CHAR_HOOK);
            key.m_keyCode = 'x';
            key.SetEventObject(frame);
            wxPostEvent(frame, key);
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            wxPostEvent(button, click);
            wxPostEvent(frame, wxCommandEvent(wxEVT_MENU, kMeasureCommand));
        }
        // Two changes of the clock: a second has surely passed in the wait.
        if (seen.clockChanges >= 2 && seen.lastPicture.empty()) {
            seen.lastPicture = ScreenPixels(frame->ClockText->GetScreenRect());
            gate->Open();
        }
    });

    ASSERT_TRUE(RunLoopUntil([&] { return cellPaints > 0; }));
    TDbCallResult result = TDbCallResult::Busy;
    bool ran = false;
    wxTimer start;
    start.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        seen.waiting = true;
        result = RunDbCall([gate] { gate->Wait(std::chrono::seconds(20)); });
        seen.waiting = false;
        ran = true;
    });
    start.StartOnce(1);
    ASSERT_TRUE(RunLoopUntil([&] { return ran; }, std::chrono::seconds(60)));

    EXPECT_EQ(result, TDbCallResult::Done);
    EXPECT_FALSE(gate->timedOut) << "the clock's cell painted " << seen.paints << " times, its text changed "
                                 << seen.clockChanges << " times during the wait";
    EXPECT_TRUE(seen.posted);
    EXPECT_FALSE(seen.firstPicture.empty());
    EXPECT_NE(seen.firstPicture, seen.lastPicture) << "the clock on the screen stood still";
    EXPECT_TRUE(seen.clicked) << "no test extension in the display server, or no window " << title;
    EXPECT_TRUE(seen.busyText);
    EXPECT_TRUE(seen.busyCursor);
    EXPECT_TRUE(seen.inputHeld) << "handled during the wait: " << clicks << " clicks, " << keys << " keys, " << presses
                                << " button presses";
    EXPECT_TRUE(seen.pageHeld) << "a toolbar command switched the page during the wait";

    // After the wait the strip tells the database again, the cursor is back,
    // and what was held is handled.
    EXPECT_FALSE(wxIsBusy());
    EXPECT_EQ(frame->DatabaseText->GetLabel(), idleDatabase);
    EXPECT_TRUE(RunLoopUntil([&] {
        return clicks == 1 && keys == 1 && presses == 1 && frame->Changer->Current == (TZolPanel *)frame->MeasurePage;
    })) << clicks
        << " clicks, " << keys << " keys, " << presses << " button presses";
}
