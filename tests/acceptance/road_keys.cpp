// The sample form and a form dialog from the keyboard alone, as an operator
// with a barcode reader works: the method is clicked where its button shows,
// then every key goes through the display server to the window that has the
// input focus, and the boxes are the real ones, closed with Return. Then the
// main window: pages shown by clicks on the toolbar, each then driven by
// keys (Ctrl+Q, Enter, Tab), and questions dismissed with Escape or their
// close button.
#include "road.h"
#include "road_support.h"

#include "app/globals.h"
#include "calibration/calib_rules.h"
#include "calibration/calibmeas.h"
#include "calibration/calibratepanel.h"
#include "calibration/calibsel.h"
#include "devices/zol_device.h"
#include "log/log.h"
#include "main/mainframe.h"
#include "measure/gainsetup.h"
#include "measure/measurepanel.h"
#include "measure/metpan.h"
#include "measure/prep_seed.h"
#include "measure/samdesc.h"
#include "measure/sammeas.h"
#include "results/resultspanel.h"
#include "settings/settingspanel.h"
#include "settings/users_page.h"
#include "ui/dialogs.h"
#include "ui/genbtn.h"
#include "ui/gendlg.h"
#include "ui/zolspectpan.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <sstream>

#include "testkit/x_input.h"

namespace acceptance {

namespace {

using road::Int;

const auto kKeysLimit = std::chrono::seconds(60);
// A step's keys: the window's close button instead.
const char *const kCloseButton = "(close button)";

// Keys typed step by step: each step waits, polled by a timer (so also
// inside a box's own loop), until its window shows and its condition holds,
// then types into that window. At the deadline every box still up is ended,
// so that a key that went nowhere fails the road instead of hanging it.
class KeyScript {
public:
    KeyScript() : display(::XOpenDisplay(nullptr))
    {
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { Tick(); });
    }
    ~KeyScript()
    {
        timer.Stop();
        if (display)
            ::XCloseDisplay(display);
    }

    KeyScript &Keys(const std::string &window, std::vector<std::string> keys, std::function<bool()> ready = nullptr,
                    const std::string &what = std::string())
    {
        steps.push_back({window, std::move(keys), std::move(ready), what.empty() ? window : what});
        return *this;
    }

    // Runs the steps while the program handles its events, until every step
    // has typed and `done` holds; false (with a failure naming the step that
    // waited) at the deadline.
    bool Run(const std::function<bool()> &done, Clock::duration limit = kKeysLimit)
    {
        if (!display) {
            ADD_FAILURE() << "no display";
            return false;
        }
        deadline = Clock::now() + limit;
        next = 0;
        late = false;
        timer.Start(10);
        const bool ok = PumpUntil([&] { return next == steps.size() && done(); }, limit) && !late;
        timer.Stop();
        if (!ok)
            ADD_FAILURE() << (next < steps.size() ? "the keys of step \"" + steps[next].what + "\" found no place"
                                                  : std::string("the keys typed had no effect"))
                          << " (boxes up at the deadline: " << boxesAtDeadline << ")";
        steps.clear();
        return ok;
    }

private:
    struct Step {
        std::string window;
        std::vector<std::string> keys;
        std::function<bool()> ready;
        std::string what;
    };

    void Tick()
    {
        if (Clock::now() > deadline) {
            if (!late)
                boxesAtDeadline = ZolOpenBoxes();
            late = true;
            ZolEndOpenBoxes();
            return;
        }
        if (next >= steps.size())
            return;
        Step &s = steps[next];
        if (s.ready && !s.ready())
            return;
        const Window w = testkit::FindOwnedWindow(display, s.window, long(::getpid()));
        if (!w)
            return;
        ++next;
        if (s.keys == std::vector<std::string>{kCloseButton})
            testkit::CloseWindow(display, w);
        else if (!testkit::TypeKeys(display, w, s.keys))
            ADD_FAILURE() << "the display server's test extension is missing";
    }

    Display *display;
    wxTimer timer;
    std::vector<Step> steps;
    size_t next = 0;
    bool late = false;
    size_t boxesAtDeadline = 0;
    Clock::time_point deadline;
};

using DisplayPtr = std::unique_ptr<Display, int (*)(Display *)>;

DisplayPtr OpenDisplay()
{
    return DisplayPtr(::XOpenDisplay(nullptr), ::XCloseDisplay);
}

// Clicks a point of the screen inside `top`, raised first in the same
// stream of requests: the windows of other tests share the display.
bool ClickIn(wxTopLevelWindow *top, wxPoint screen)
{
    DisplayPtr display = OpenDisplay();
    if (!display)
        return false;
    const Window window = testkit::FindOwnedWindow(display.get(), std::string(top->GetTitle().utf8_str()), long(::getpid()));
    int x = 0, y = 0;
    Window child = 0;
    return window &&
           ::XTranslateCoordinates(display.get(), DefaultRootWindow(display.get()), window, screen.x, screen.y, &x, &y,
                                   &child) &&
           testkit::ClickAt(display.get(), window, x, y);
}

// Clicks the middle of `control` where it shows.
bool ClickOn(wxWindow *control)
{
    auto *top = dynamic_cast<wxTopLevelWindow *>(wxGetTopLevelParent(control));
    return top && ClickIn(top, control->GetScreenPosition() + control->GetSize() / 2);
}

// Clicks the toolbar's tool where it shows, as a person does. A tool takes no
// keyboard focus: the page it shows starts with none from the click.
bool ClickTool(TMainFrame *frame, int id)
{
    wxToolBar *toolbar = frame->ToolBar;
    const int index = toolbar ? toolbar->GetToolPos(id) : wxNOT_FOUND;
    GtkWidget *outer = toolbar ? toolbar->GetHandle() : nullptr;
    if (index == wxNOT_FOUND || !outer)
        return false;
    GtkWidget *bar = GTK_IS_TOOLBAR(outer) ? outer : gtk_bin_get_child(GTK_BIN(outer));
    GtkToolItem *item = bar ? gtk_toolbar_get_nth_item(GTK_TOOLBAR(bar), index) : nullptr;
    GdkWindow *window = item ? gtk_widget_get_window(GTK_WIDGET(item)) : nullptr;
    if (!window)
        return false;
    GtkAllocation at;
    gtk_widget_get_allocation(GTK_WIDGET(item), &at);
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    return ClickIn(frame, wxPoint(x + at.x + at.width / 2, y + at.y + at.height / 2));
}

// The controls under `parent` that a person can reach: shown, enabled and
// taking keys.
void ReachableControls(wxWindow *parent, std::vector<wxWindow *> *out)
{
    for (wxWindow *child : parent->GetChildren()) {
        if (child->IsTopLevel() || !child->IsShownOnScreen() || !child->IsEnabled())
            continue;
        if (dynamic_cast<wxControl *>(child) && child->AcceptsFocusFromKeyboard())
            out->push_back(child);
        else
            ReachableControls(child, out);
    }
}

// The window of `top` that has the keyboard focus, as GTK tells it: under a
// window manager the toolkit's own record misses a focus that GTK gave to
// the button inside a read-only combo box.
wxWindow *Focused(wxWindow *top)
{
    std::map<void *, wxWindow *> handles;
    std::function<void(wxWindow *)> add = [&](wxWindow *w) {
        handles[w->GetHandle()] = w;
        for (wxWindow *child : w->GetChildren())
            if (!child->IsTopLevel())
                add(child);
    };
    add(top);
    for (GtkWidget *g = gtk_window_get_focus(GTK_WINDOW(top->GetHandle())); g; g = gtk_widget_get_parent(g))
        if (auto it = handles.find(g); it != handles.end())
            return it->second;
    return nullptr;
}

// Where `key` (Tab, Shift+Tab) takes the focus in `top`, stop by stop, from
// the focused control until it is back there; a stop that names no window of
// the program, or that keeps the focus, ends the walk as the last entry.
std::vector<wxWindow *> TabWalk(Display *display, wxTopLevelWindow *top, const std::string &key, size_t most)
{
    const Window window = testkit::FindOwnedWindow(display, std::string(top->GetTitle().utf8_str()), long(::getpid()));
    wxWindow *const start = Focused(top);
    std::vector<wxWindow *> stops;
    for (size_t i = 0; i < most; ++i) {
        wxWindow *before = Focused(top);
        testkit::TypeKeys(display, window, {key});
        PumpUntil([&] { return Focused(top) != before; }, std::chrono::seconds(3));
        wxWindow *now = Focused(top);
        if (now == start)
            break;
        stops.push_back(now);
        if (!now || now == before)
            break;
    }
    return stops;
}

std::string Names(const std::vector<wxWindow *> &windows)
{
    std::string out;
    for (wxWindow *w : windows)
        out += std::string(w ? wxString(w->GetClassInfo()->GetClassName()).utf8_str() : "(none)") + " \"" +
               std::string(w ? w->GetLabel().utf8_str() : "") + "\"; ";
    return out;
}

// Tab once round the window from the page's first focus: every stop is a
// control of the page that shows (never a bare panel, which shows nothing of
// the focus), and the focus comes back where it began.
void ExpectTabStopsShow(Display *display, wxTopLevelWindow *top, wxWindow *page)
{
    wxWindow *const start = Focused(top);
    ASSERT_TRUE(page->IsDescendant(start)) << "the page has the focus";
    std::vector<wxWindow *> controls;
    ReachableControls(page, &controls);
    const std::vector<wxWindow *> stops = TabWalk(display, top, "Tab", controls.size() + 40);
    EXPECT_EQ(Focused(top), start) << "Tab comes back: " << Names(stops);
    for (wxWindow *w : stops)
        EXPECT_TRUE(w && page->IsDescendant(w) && w->IsShownOnScreen() && w->IsEnabled() &&
                    !dynamic_cast<wxPanel *>(w))
            << "a stop that shows no focus: " << Names({w});
}

wxTextCtrl *Entry(TGenericPanel *form, size_t index)
{
    return form && index < form->Records.GetCount() ? wxDynamicCast(form->Records[index]->Control, wxTextCtrl)
                                                    : nullptr;
}

std::string Value(wxTextCtrl *entry)
{
    return entry ? std::string(entry->GetValue().utf8_str()) : std::string("(no entry)");
}

// The keys that fill the steel method's form from its serial on (serial,
// weight, thickness) and start the run with Enter; "Get..." beside the
// weight is a stop of its own once a balance is set up.
std::vector<std::string> SteelFormKeys(TGenericPanel *form, const std::string &serial, const std::string &weight)
{
    std::vector<std::string> keys = {"text:" + serial, "Tab", "text:" + weight, "Tab"};
    if (form->Records[1]->ExtraControl && form->Records[1]->ExtraControl->IsEnabled())
        keys.push_back("Tab");
    keys.insert(keys.end(), {"text:10", "Return"});
    return keys;
}

// The title of the modal box up now, "" for none.
std::string ModalTitle()
{
    for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal())
            return std::string(d->GetTitle().utf8_str());
    return std::string();
}

// A second laboratory client: one command at a time, sent at once or once a
// box is up, its reply taken while the program runs on.
class BoxClient {
public:
    explicit BoxClient(int port) : peer(port) {}

    void Send(const std::string &command)
    {
        reply = std::async(std::launch::async, [this, command] { return peer.Ask(command); });
    }
    // Ready for the keys that answer the box once the command came back.
    std::function<bool()> SendUnder(const std::string &box, const std::string &command)
    {
        return [this, box, command] {
            if (!reply.valid()) {
                if (ModalTitle() != box)
                    return false;
                Send(command);
            }
            return Replied();
        };
    }
    bool Replied() const
    {
        return reply.valid() && reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    // The reply, "(none)" when the command was never sent or not answered.
    std::string Take()
    {
        if (!reply.valid())
            return "(none)";
        std::string r = Replied() ? reply.get() : (reply.wait(), "(none)");
        reply = std::future<std::string>();
        return r;
    }

    testkit::TcpPeer peer;

private:
    std::future<std::string> reply;
};

} // namespace

void Road::SampleFormByKeys()
{
    ASSERT_TRUE(Device && Device->IsConnected());
    // The default data's steel method: serial, weight, thickness, repeat.
    const int steel = Int("SELECT MIN(ID) FROM DB_METHODS");
    const std::vector<std::string> standards = Texts("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(steel));
    ASSERT_EQ(standards.size(), 1u) << "the steel method has one standard";

    // Its calibration for the connected instrument, as the calibration pages
    // leave it, and a short run (a second is 25 ms of the simulator's).
    std::vector<double> cobalt = zolsim::sim_nai_shape("Co60_Unshielded"), bg = zolsim::sim_nai_shape("background");
    ASSERT_FALSE(cobalt.empty() || bg.empty());
    cobalt.resize(SPECT_CHANNELS, 0.0);
    bg.resize(SPECT_CHANNELS, 0.0);
    {
        IBPP::Database db = scratch::attach(fb, dbPath);
        prepseed::Seeder seed(db);
        const TInstrumentIdentity who{Device->GetSerial(), Device->GetLUTChsum(),
                                      std::min<int>(Device->GetNumChannels(), SPECT_CHANNELS), Device->GetFlags()};
        const IBPP::Timestamp when(2026, 1, 31, 12, 0, 0);
        const int standard = std::stoi(standards[0]);
        seed.calibration(seed.rateSpectrum(who, cobalt, 1800), standard, CALIB_KIND_STANDARD, when);
        seed.calibration(seed.rateSpectrum(who, bg, 1800), standard, CALIB_KIND_STANDARD_BG, when);
        seed.calibration(seed.rateSpectrum(who, bg, 1800), steel, CALIB_KIND_METHOD_BG, when);
        db->Disconnect();
    }
    Exec("UPDATE DB_METHODS SET MEASURE_PERIOD=30 WHERE ID=" + std::to_string(steel));
    std::vector<double> sample(SPECT_CHANNELS);
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = bg[i] + 0.5 * std::max(0.0, cobalt[i] - bg[i]);
    instrument->SetShape(sample);

    // Every box from here on is a real one.
    TDialogScript::End();
    struct Scripted {
        ~Scripted() { TDialogScript::Begin(); }
    } scriptedAgain;

    wxCommandEvent show(wxEVT_MENU);
    frame->OnMeasure(show);
    TMeasurePanel *host = frame->MeasurePage;
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(host));
    ASSERT_EQ(host->changer->Current, static_cast<TZolPanel *>(host->methodPanel));
    // Each method's button has the method's id.
    auto *method = wxDynamicCast(host->methodPanel->FindWindow(steel), wxButton);
    ASSERT_NE(method, nullptr) << "the steel method's button";
    // The toolkit places a page just built in its next frames: a click
    // before that misses, as a person's would, and is made again.
    TSampleDescPanel *page = host->descPanel;
    auto chosen = [&] { return host->changer->Current == page && page->formPanel; };
    for (int click = 0; click < 10 && !chosen(); ++click) {
        ASSERT_TRUE(ClickOn(method));
        PumpUntil(chosen, std::chrono::seconds(1));
    }
    ASSERT_TRUE(chosen()) << "the click chose the method";

    // The rows as the default data give them.
    TGenericPanel *form = page->formPanel;
    ASSERT_GE(form->Records.GetCount(), 3u);
    ASSERT_EQ(form->Records[0]->Tag, "SAMPLE");
    ASSERT_EQ(form->Records[1]->Tag, "WEIGHT");
    ASSERT_EQ(form->Records[2]->Tag, "THICKNESS");
    const std::vector<std::string> fill = SteelFormKeys(form, "R8-3", "1.25");

    const std::string main(frame->GetTitle().utf8_str());
    const size_t samplesBefore = Texts("SELECT ID FROM DB_SAMPLES").size();
    // A form built anew may take the old one's address: the old one's end tells.
    wxWeakRef<TGenericPanel> shown(form);
    auto formAgain = [&] { return !shown && host->changer->Current == page && page->formPanel; };
    {
        SCOPED_TRACE("serial, weight and thickness typed, Enter; the run's boxes closed with Return, Yes to the next");
        KeyScript keys;
        keys.Keys(main, fill, nullptr, "the form's fields")
            .Keys("Measurement completed", {"Return"})
            .Keys("Next sample", {"Return"});
        ASSERT_TRUE(keys.Run(formAgain)) << Value(Entry(page->formPanel, 0)) << " "
                                          << Value(Entry(page->formPanel, 1)) << "; operation " << Operation
                                          << ", samples " << Texts("SELECT ID FROM DB_SAMPLES").size() - samplesBefore;
    }
    shown = form = page->formPanel;
    EXPECT_EQ(Value(Entry(form, 0)), "R8-3") << "remembered";
    EXPECT_EQ(Value(Entry(form, 1)), "1.25") << "remembered";
    {
        SCOPED_TRACE("the next serial typed over the remembered one, Enter");
        KeyScript keys;
        keys.Keys(main, {"text:R8-4", "Return"}, nullptr, "the form's first field")
            .Keys("Measurement completed", {"Return"})
            .Keys("Next sample", {"Return"});
        ASSERT_TRUE(keys.Run(formAgain));
    }
    shown = form = page->formPanel;
    EXPECT_EQ(Value(Entry(form, 0)), "R8-4");
    {
        SCOPED_TRACE("Enter on an empty serial: the error box, closed with Return; the text typed next goes to the serial");
        KeyScript keys;
        keys.Keys(main, {"BackSpace", "Return"}, nullptr, "the emptied serial")
            .Keys("Error", {"Return"})
            .Keys(main, {"text:R8-5"}, [] { return ZolOpenBoxes() == 0; }, "the serial after the box");
        EXPECT_TRUE(keys.Run([&] { return Value(Entry(form, 0)) == "R8-5"; })) << Value(Entry(form, 0));
        EXPECT_EQ(host->changer->Current, static_cast<TZolPanel *>(page)) << "no run without a serial";
    }
    if (host->measPanel)
        host->measPanel->StopAlarm();

    const std::string where = " FROM DB_SAMPLES WHERE MET_ID=" + std::to_string(steel) + " AND SAMPLE=";
    for (const char *serial : {"'R8-3'", "'R8-4'"}) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(Texts("SELECT CAST(WEIGHT * 100 AS INTEGER)" + where + serial), std::vector<std::string>{"125"});
        EXPECT_EQ(Texts("SELECT CAST(THICKNESS AS INTEGER)" + where + serial), std::vector<std::string>{"10"});
    }
    EXPECT_EQ(Texts("SELECT ID FROM DB_SAMPLES").size(), samplesBefore + 2);

    // A form dialog: typed text lands in its first field, Tab reaches the
    // second, Enter presses OK (the empty third field is refused in the real
    // box), Escape cancels.
    auto *users = road::ShowSettingsPage<TUsersPage>(frame, SETTINGS_PAGE_USERS);
    if (!users) {
        wxCommandEvent settings(wxEVT_MENU);
        frame->OnSettings(settings);
        users = road::ShowSettingsPage<TUsersPage>(frame, SETTINGS_PAGE_USERS);
    }
    ASSERT_NE(users, nullptr);
    TGenericDialog *dialog = nullptr;
    auto open = [&] {
        for (wxWindow *w : wxTopLevelWindows)
            if (auto *d = dynamic_cast<TGenericDialog *>(w); d && d->IsModal())
                dialog = d;
        return dialog != nullptr;
    };
    {
        SCOPED_TRACE("\"Add a new user\" from the keyboard");
        const std::string title(_("Add a new user").utf8_str());
        KeyScript keys;
        keys.Keys(title, {"text:kbuser"}, open, "the dialog's first field")
            .Keys(title, {"Tab", "text:Key"}, [&] { return Value(Entry(dialog->Panel, 0)) == "kbuser"; },
                  "the second field")
            .Keys(title, {"Return"}, [&] { return Value(Entry(dialog->Panel, 1)) == "Key"; }, "OK by Enter")
            .Keys("Error", {"Return"})
            .Keys(title, {"Escape"}, [] { return ZolOpenBoxes() == 1; }, "Cancel by Escape");
        // The dialog runs modally inside the handler; the script types while it waits.
        bool returned = false;
        wxTheApp->CallAfter([&] {
            wxCommandEvent none;
            users->OnUserNew(none);
            returned = true;
        });
        EXPECT_TRUE(keys.Run([&] { return returned; }));
    }
}

void Road::MainWindowByKeys()
{
    ASSERT_TRUE(Device && Device->IsConnected());
    ASSERT_NE(frame->ToolBar, nullptr);
    TDialogScript::End();
    struct Scripted {
        ~Scripted() { TDialogScript::Begin(); }
    } scriptedAgain;
    DisplayPtr display = OpenDisplay();
    ASSERT_TRUE(display);
    const std::string main(frame->GetTitle().utf8_str());

    TMeasurePanel *host = frame->MeasurePage;
    const int steel = Int("SELECT MIN(ID) FROM DB_METHODS");
    auto samples = [&] { return Texts("SELECT ID FROM DB_SAMPLES").size(); };
    size_t samplesBefore = samples();
    // The toolbar's tools by their command ids.
    enum { GainSetup = 100, Measure = 101, Results = 102, Settings = 104 };
    auto show = [&](int tool, TZolPanel *page) {
        return ClickTool(frame, tool) && PumpUntil([&] { return frame->Changer->Current == page; }, kKeysLimit);
    };
    const auto limit = std::chrono::seconds(20);
    // Ctrl+Q, whatever has the focus, asks; the question dismissed keeps
    // the program.
    auto quitRefused = [&](std::vector<std::string> before, const std::string &dismiss) {
        before.push_back("Control+q");
        KeyScript keys;
        keys.Keys(main, before, nullptr, "Ctrl+Q").Keys("Quit", {dismiss});
        return keys.Run([] { return ZolOpenBoxes() == 0; }, limit) && frame->IsShown();
    };
    auto methodForm = [&] {
        return host->changer->Current == host->descPanel && host->descPanel->formPanel &&
               host->descPanel->formPanel->IsShownOnScreen();
    };

    {
        SCOPED_TRACE("Results from the toolbar: the period filter has the focus, Enter starts nothing, Ctrl+Q asks");
        ASSERT_TRUE(show(Results, frame->ResultsPage));
        EXPECT_EQ(Focused(frame), static_cast<wxWindow *>(frame->ResultsPage->periodFilter));
        ExpectTabStopsShow(display.get(), frame, frame->ResultsPage);
        // Enter opens the filter's list at most: Escape closes it.
        EXPECT_TRUE(quitRefused({"Return", "Escape"}, "Escape"));
        EXPECT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(frame->ResultsPage));
        EXPECT_EQ(Operation, 0);
    }
    {
        SCOPED_TRACE("Settings from the toolbar: Ctrl+Q asks, the close button says No");
        ASSERT_TRUE(show(Settings, frame->SettingsPage));
        EXPECT_TRUE(quitRefused({}, kCloseButton));
        ExpectTabStopsShow(display.get(), frame, frame->SettingsPage);
    }
    {
        SCOPED_TRACE("Gain setup from the toolbar: the spectrum view has the focus, not Start");
        TGainSetupPanel *gain = frame->GainSetupPage;
        ASSERT_TRUE(show(GainSetup, gain));
        EXPECT_TRUE(gain->spectView->IsDescendant(Focused(frame)));
        ExpectTabStopsShow(display.get(), frame, gain);
        EXPECT_EQ(Operation, 0);
    }
    {
        SCOPED_TRACE("the method list from the toolbar: Ctrl+Q asks; Enter chooses the first method, whose form shows");
        ASSERT_TRUE(show(Measure, host));
        ASSERT_EQ(host->changer->Current, static_cast<TZolPanel *>(host->methodPanel));
        ASSERT_FALSE(host->methodPanel->methodIds.empty());
        EXPECT_EQ(host->methodPanel->methodIds.front(), steel);
        EXPECT_TRUE(quitRefused({}, "Escape"));
        KeyScript keys;
        keys.Keys(main, {"Return"}, nullptr, "Enter on the method list");
        ASSERT_TRUE(keys.Run(methodForm, limit));
        EXPECT_EQ(host->methodId, steel);
        EXPECT_EQ(Operation, 0);
    }
    TGenericPanel *form = host->descPanel->formPanel;
    wxTextCtrl *serial = Entry(form, 0);
    ASSERT_NE(serial, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Focused(frame) == serial; }, limit)) << "the serial has the focus";
    {
        SCOPED_TRACE("Tab from the serial comes back to it after the form's controls, Shift+Tab the other way");
        std::vector<wxWindow *> controls;
        ReachableControls(host->descPanel, &controls);
        const std::vector<wxWindow *> forth = TabWalk(display.get(), frame, "Tab", controls.size() + 8);
        ASSERT_EQ(Focused(frame), static_cast<wxWindow *>(serial)) << Names(forth);
        std::vector<wxWindow *> visited = forth;
        visited.push_back(serial);
        std::sort(visited.begin(), visited.end());
        std::sort(controls.begin(), controls.end());
        EXPECT_EQ(visited, controls) << "stops: " << Names(forth) << "\ncontrols: " << Names(controls);
        std::vector<wxWindow *> back = TabWalk(display.get(), frame, "Shift+Tab", controls.size() + 8);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, forth) << Names(back);
    }
    {
        SCOPED_TRACE("a sample measured, \"Next sample\" dismissed with Escape: No");
        KeyScript keys;
        keys.Keys(main, {"text:R8-6", "Return"}, [&] { return Focused(frame) == serial; }, "the serial")
            .Keys("Measurement completed", {"Return"})
            .Keys("Next sample", {"Escape"});
        ASSERT_TRUE(keys.Run([&] { return Operation == 0 && ZolOpenBoxes() == 0; }));
        EXPECT_EQ(host->changer->Current, static_cast<TZolPanel *>(host->measPanel)) << "the measuring page stays";
        EXPECT_NE(Focused(frame), static_cast<wxWindow *>(host->measPanel->stopButton));
        EXPECT_EQ(samples(), samplesBefore + 1);
        samplesBefore = samples();
        host->measPanel->StopAlarm();
    }
    {
        SCOPED_TRACE("the method list again: Ctrl+Q asks; Enter shows the form, never a run of the last sample");
        ASSERT_TRUE(show(Measure, host));
        EXPECT_TRUE(quitRefused({}, kCloseButton));
        KeyScript keys;
        keys.Keys(main, {"Return"}, nullptr, "Enter on the method list");
        EXPECT_TRUE(keys.Run(methodForm, limit));
        EXPECT_EQ(Operation, 0);
        EXPECT_EQ(samples(), samplesBefore);
    }
    {
        SCOPED_TRACE("Results: Delete, the question dismissed with Escape keeps the sample");
        ASSERT_TRUE(show(Results, frame->ResultsPage));
        TResultsPanel *results = frame->ResultsPage;
        const int id = Int("SELECT MAX(ID) FROM DB_SAMPLES WHERE SAMPLE='R8-6'");
        ASSERT_GT(id, 0);
        ASSERT_TRUE(road::SelectRowWhere(results->sampleList, [&](long i) {
            return results->sampleList->Rows[size_t(i)].id == id;
        }));
        ASSERT_EQ(results->selectedSample, id);
        ASSERT_TRUE(ClickOn(results->btnDelete));
        KeyScript keys;
        keys.Keys("Delete sample", {"Escape"});
        EXPECT_TRUE(keys.Run([] { return ZolOpenBoxes() == 0; }, limit));
        EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_SAMPLES WHERE ID=" + std::to_string(id)), 1) << "kept";
    }
}

} // namespace acceptance

namespace acceptance {

void Road::RemoteMeasUnderTheOperator()
{
    ASSERT_TRUE(Device && Device->IsConnected());
    TDialogScript::End();
    struct Scripted {
        ~Scripted() { TDialogScript::Begin(); }
    } scriptedAgain;
    const std::string main(frame->GetTitle().utf8_str());
    const auto limit = std::chrono::seconds(60);
    TMeasurePanel *host = frame->MeasurePage;
    // The default data's steel method, first in the list, with its
    // calibration from the keyboard road.
    const int steel = Int("SELECT MIN(ID) FROM DB_METHODS");
    const std::string period = "UPDATE DB_METHODS SET MEASURE_PERIOD=%d WHERE ID=" + std::to_string(steel);
    auto setPeriod = [&](int seconds) { Exec(wxString::Format(period.c_str(), seconds).ToStdString()); };
    // Weights in hundredths, one entry per stored row of that serial.
    auto weights = [&](const std::string &serial) {
        return Texts("SELECT CAST(WEIGHT * 100 AS INTEGER) FROM DB_SAMPLES WHERE SAMPLE='" + serial + "'");
    };
    auto remote = [](const std::string &index, const std::string &serial) {
        return "MEAS@" + index + "@SAMPLE:" + serial + "@WEIGHT:2.5@THICKNESS:10";
    };
    BoxClient client(frame->ServerPort);
    ASSERT_TRUE(client.peer.connected);

    // The steel method's form from the toolbar and Enter, then a sample typed
    // into it and started with Enter.
    auto startLocal = [&](const std::string &serial) {
        enum { MeasureTool = 101 };
        if (!ClickTool(frame, MeasureTool) ||
            !PumpUntil([&] { return frame->Changer->Current == host && host->changer->Current == host->methodPanel; },
                       limit))
            return false;
        TSampleDescPanel *page = host->descPanel;
        KeyScript keys;
        keys.Keys(main, {"Return"}, nullptr, "Enter on the method list");
        if (!keys.Run(
                [&] { return host->changer->Current == page && page->formPanel && page->formPanel->IsShownOnScreen(); },
                limit))
            return false;
        TGenericPanel *form = page->formPanel;
        KeyScript start;
        start.Keys(
            main, SteelFormKeys(form, serial, "1.5"), [&] { return Focused(frame) == Entry(form, 0); },
            "the sample's fields");
        return start.Run([&] { return Operation == 3; }, limit);
    };

    // The operator stops a run and keeps it: "Store measurement" is up when
    // the client's MEAS comes. Yes stores the stopped run, under its own
    // description, once; the MEAS is refused and starts nothing.
    setPeriod(2000); // long enough to be stopped after an evaluation
    struct StoreCase {
        const char *local, *index, *remote;
    };
    for (const StoreCase &c : {StoreCase{"LOC-1", "0", "REM-1"}, StoreCase{"LOC-3", "99", "REM-3"}}) {
        SCOPED_TRACE(std::string("store question, MEAS@") + c.index + " for " + c.remote);
        ASSERT_TRUE(startLocal(c.local));
        TSampleMeasPanel *meas = host->measPanel;
        ASSERT_TRUE(PumpUntil([&] { return meas->Run().elapsed >= MEAS_FIRST_EVALUATION + 5; }, limit));
        ASSERT_TRUE(ClickOn(meas->stopButton));
        KeyScript keys;
        keys.Keys("Sample measurement abort", {"Return"})
            .Keys("Store measurement", {"Return"}, client.SendUnder("Store measurement", remote(c.index, c.remote)),
                  "Yes to storing once the client's MEAS was answered")
            .Keys("Next sample", {"Escape"});
        EXPECT_TRUE(keys.Run([&] { return Operation == 0 && ZolOpenBoxes() == 0; }));
        EXPECT_EQ(client.Take(), "ERROR\r\n");
        EXPECT_EQ(weights(c.local), std::vector<std::string>{"150"}) << "the stopped run, once, as described";
        EXPECT_EQ(weights(c.remote), std::vector<std::string>{});
        EXPECT_EQ(host->changer->Current, static_cast<TZolPanel *>(meas)) << "the measuring page stays";
        EXPECT_EQ(Ask("STATUS"), "READY\r\n");
        meas->StopAlarm();
    }

    {
        SCOPED_TRACE("next-sample question, MEAS for REM-2, Yes");
        setPeriod(30);
        ASSERT_TRUE(startLocal("LOC-2"));
        KeyScript keys;
        keys.Keys("Measurement completed", {"Return"})
            .Keys("Next sample", {"Return"}, client.SendUnder("Next sample", remote("0", "REM-2")),
                  "Yes to the next sample once the client's MEAS was answered");
        EXPECT_TRUE(keys.Run(
            [&] { return Operation == 0 && ZolOpenBoxes() == 0 && host->changer->Current == host->descPanel; }));
        EXPECT_EQ(client.Take(), "ERROR\r\n");
        EXPECT_EQ(weights("LOC-2"), std::vector<std::string>{"150"});
        EXPECT_EQ(weights("REM-2"), std::vector<std::string>{});
        EXPECT_EQ(Ask("STATUS"), "READY\r\n");
        host->measPanel->StopAlarm();
    }

    {
        SCOPED_TRACE("a sample running, MEAS for REM-5, No to its abort: asked once, the run goes on");
        setPeriod(2000);
        ASSERT_TRUE(startLocal("LOC-5"));
        TSampleMeasPanel *meas = host->measPanel;
        ASSERT_TRUE(PumpUntil([&] { return meas->Run().elapsed >= MEAS_FIRST_EVALUATION + 5; }, limit));
        client.Send(remote("0", "REM-5"));
        KeyScript keys;
        keys.Keys("Sample measurement abort", {"Escape"});
        EXPECT_TRUE(keys.Run([&] { return client.Replied() && ZolOpenBoxes() == 0; }));
        EXPECT_EQ(client.Take(), "ERROR\r\n");
        EXPECT_TRUE(meas->Run().Running());
        EXPECT_EQ(host->changer->Current, static_cast<TZolPanel *>(meas));
        // The operator's own Stop, nothing stored.
        ASSERT_TRUE(ClickOn(meas->stopButton));
        KeyScript stop;
        stop.Keys("Sample measurement abort", {"Return"})
            .Keys("Store measurement", {"Escape"})
            .Keys("Next sample", {"Escape"});
        EXPECT_TRUE(stop.Run([&] { return Operation == 0 && ZolOpenBoxes() == 0; }));
        EXPECT_EQ(weights("LOC-5"), std::vector<std::string>{});
        EXPECT_EQ(weights("REM-5"), std::vector<std::string>{});
        meas->StopAlarm();
    }

    {
        SCOPED_TRACE("a calibration running, MEAS for REM-4, No to its abort; then its own Stop and a MEAS");
        const std::vector<std::string> standards =
            Texts("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(steel));
        ASSERT_EQ(standards.size(), 1u);
        auto calibrations = [&] {
            return Int("SELECT COUNT(*) FROM DB_CALIBRATIONS WHERE BG_FLAG=0 AND ET_ID=" + standards[0]);
        };
        const int calibrationsBefore = calibrations();
        setPeriod(240);
        wxCommandEvent show(wxEVT_MENU);
        frame->OnCalibrate(show);
        TCalibratePanel *calib = frame->CalibratePage;
        ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(calib));
        wxCommandEvent method(wxEVT_MENU, ID_METHOD_SELECTED);
        method.SetInt(steel);
        wxPostEvent(calib->changer, method);
        ASSERT_TRUE(PumpUntil([&] { return calib->changer->Current == calib->selectPanel; }, limit));
        wxCommandEvent standard(wxEVT_MENU, ID_CALIB_STANDARD);
        standard.SetInt(std::stoi(standards[0]));
        wxPostEvent(calib->changer, standard);
        ASSERT_TRUE(PumpUntil([&] { return Operation == 2 && calib->measPanel->eventCount > 3; }, limit));
        // The client's MEAS asks for the switch; the operator keeps the calibration.
        client.Send(remote("0", "REM-4"));
        KeyScript keys;
        keys.Keys("Calibration abort", {"Escape"});
        EXPECT_TRUE(keys.Run([&] { return client.Replied() && ZolOpenBoxes() == 0; }));
        EXPECT_EQ(client.Take(), "ERROR\r\n");
        EXPECT_EQ(Operation, 2) << "the calibration goes on";
        EXPECT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(calib));
        EXPECT_EQ(calib->changer->Current, static_cast<TZolPanel *>(calib->measPanel));
        // Its end: the spectrum stored, the operator told.
        KeyScript end;
        end.Keys("Calibration setup", {"Return"});
        EXPECT_TRUE(end.Run([&] { return Operation == 0 && calib->changer->Current == calib->selectPanel; },
                            std::chrono::seconds(90)));
        EXPECT_EQ(calibrations(), calibrationsBefore + 1) << "the calibration kept is stored at its end";
        EXPECT_EQ(weights("REM-4"), std::vector<std::string>{});
    }

    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_SAMPLES WHERE SAMPLE IS NULL OR SAMPLE='' OR WEIGHT IS NULL"), 0)
        << "no row without a serial or a weight";
    // Each refusal says why in the events log.
    std::ifstream in(log_events_path());
    std::stringstream events;
    events << in.rdbuf();
    for (const char *why :
         {"fields SAMPLE:REM-1@WEIGHT:2.5@THICKNESS:10: the operator is answering a question about the last run",
          "fields SAMPLE:REM-2@WEIGHT:2.5@THICKNESS:10: the operator is answering a question about the last run",
          "fields SAMPLE:REM-5@WEIGHT:2.5@THICKNESS:10: the operator kept the measurement",
          "fields SAMPLE:REM-4@WEIGHT:2.5@THICKNESS:10: the operator kept the calibration"})
        EXPECT_TRUE(Contains(events.str(), why)) << why;
    setPeriod(30);
}

} // namespace acceptance
