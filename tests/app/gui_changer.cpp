// The page switcher with pages that record every hook and may veto; and
// the keys of the pages it shows.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/empty.h"
#include "app/zolpanel.h"

#include "testkit/wx_loop.h"
#include "testkit/x_input.h"

namespace {

std::vector<std::string> g_log;

class RecPage : public TZolPanel {
public:
    RecPage(wxWindow *parent, std::string name) : TZolPanel(parent), name_(std::move(name)) {}
    bool allowActivate = true, allowDeactivate = true;

    bool OnAllowActivate() override { return rec("allowActivate"), allowActivate; }
    bool OnAllowDeactivate() override { return rec("allowDeactivate"), allowDeactivate; }
    bool OnActivate() override { return rec("activate"), false; } // results are ignored
    bool OnDeactivate() override { return rec("deactivate"), false; }
    bool OnInitialize() override { return rec("initialize"), false; }

private:
    void rec(const char *hook) { g_log.push_back(name_ + "." + hook); }
    std::string name_;
};

class ChangerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        frame = new wxFrame(nullptr, wxID_ANY, "pages", wxDefaultPosition, wxSize(400, 300));
        changer = new TChanger(frame, 1234);
        changer->SetSize(0, 0, 400, 300);
        a = new RecPage(changer, "a");
        b = new RecPage(changer, "b");
        stranger = new RecPage(changer, "x");
        changer->AddPanel(a);
        changer->AddPanel(b);
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(g_log);
        return out;
    }
    // The sizer holds exactly the shown page, which fills the switcher.
    void expectShown(TZolPanel *page)
    {
        EXPECT_EQ(changer->Current, page);
        ASSERT_EQ(changer->Sizer->GetItemCount(), 1u);
        EXPECT_EQ(changer->Sizer->GetItem(size_t(0))->GetWindow(), page);
        EXPECT_TRUE(page->IsShown());
        EXPECT_EQ(page->GetSize(), changer->GetClientSize());
        for (TZolPanel *p : {static_cast<TZolPanel *>(a), static_cast<TZolPanel *>(b)})
            if (p != page) {
                EXPECT_FALSE(p->IsShown());
            }
    }

    wxFrame *frame = nullptr;
    TChanger *changer = nullptr;
    RecPage *a = nullptr, *b = nullptr, *stranger = nullptr;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(ChangerTest, Construction)
{
    EXPECT_EQ(changer->GetId(), 1234);
    EXPECT_EQ(changer->GetName(), "panel");
    EXPECT_EQ(a->GetName(), "panel");
    EXPECT_EQ(changer->Count, 2);
    EXPECT_EQ(changer->Current, nullptr);
    EXPECT_FALSE(a->IsShown()) << "registration hides the page";
    EXPECT_TRUE(take().empty()) << "registration calls no hook";
}

TEST_F(ChangerTest, FirstSwitchAsksOnlyTheNewPage)
{
    EXPECT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.initialize", "a.allowActivate", "a.activate"}));
    expectShown(a);
}

TEST_F(ChangerTest, SwitchOrderAndNoSecondInitialize)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    EXPECT_TRUE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"b.initialize", "a.allowDeactivate", "b.allowActivate", "a.deactivate", "b.activate"}));
    expectShown(b);
    EXPECT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"b.allowDeactivate", "a.allowActivate", "b.deactivate", "a.activate"}));
    expectShown(a);
}

TEST_F(ChangerTest, VetoedSwitchStillInitializesOnce)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    a->allowDeactivate = false;
    EXPECT_FALSE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"b.initialize", "a.allowDeactivate"}));
    expectShown(a);
    EXPECT_FALSE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate"}));
    a->allowDeactivate = true;
    b->allowActivate = false;
    EXPECT_FALSE(changer->Set(b));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate", "b.allowActivate"}));
    expectShown(a);
}

TEST_F(ChangerTest, NewPageVetoWithNothingShown)
{
    a->allowActivate = false;
    EXPECT_FALSE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.initialize", "a.allowActivate"}));
    EXPECT_EQ(changer->Current, nullptr);
    EXPECT_EQ(changer->Sizer->GetItemCount(), 0u);
}

TEST_F(ChangerTest, TheShownPageAgainRunsTheWholeExchange)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    EXPECT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate", "a.allowActivate", "a.deactivate", "a.activate"}));
    expectShown(a);
}

TEST_F(ChangerTest, UnregisteredNullAndEmpty)
{
    ASSERT_TRUE(changer->Set(a));
    take();
    EXPECT_FALSE(changer->Set(stranger));
    EXPECT_FALSE(changer->Set(nullptr));
    EXPECT_TRUE(take().empty());
    expectShown(a);

    TChanger *empty = new TChanger(frame, wxID_ANY);
    EXPECT_FALSE(empty->Set(a));
    EXPECT_TRUE(take().empty());
}

TEST_F(ChangerTest, APageRegisteredTwiceUsesTheFirstSlot)
{
    changer->AddPanel(a);
    EXPECT_EQ(changer->Count, 3);
    ASSERT_TRUE(changer->Set(a));
    EXPECT_EQ(changer->Initialized[0], 1);
    EXPECT_EQ(changer->Initialized[2], 0);
    take();
    ASSERT_TRUE(changer->Set(a));
    EXPECT_EQ(take(), (Log{"a.allowDeactivate", "a.allowActivate", "a.deactivate", "a.activate"}));
}

TEST_F(ChangerTest, RegistrationsBeyondTheTableAreRefused)
{
    for (int i = changer->Count; i < TChanger::MaxPages; ++i)
        changer->AddPanel(new TEmptyPanel(changer));
    EXPECT_EQ(changer->Count, TChanger::MaxPages);
    TEmptyPanel *late = new TEmptyPanel(changer);
    changer->AddPanel(late);
    EXPECT_EQ(changer->Count, TChanger::MaxPages);
    EXPECT_FALSE(late->IsShown());
    EXPECT_FALSE(changer->Set(late));
}

namespace {

// A host page with a switcher of its own, as the measurement host: a list
// page with a button and a field, and a form page whose Start button is the
// window's default.
class HostPage : public TZolPanel {
public:
    explicit HostPage(wxWindow *parent) : TZolPanel(parent)
    {
        inner = new TChanger(this, wxID_ANY);
        list = new TZolPanel(inner);
        measure = new wxButton(list, wxID_ANY, "Measure");
        filter = new wxTextCtrl(list, wxID_ANY);
        list->SetSizer(new wxBoxSizer(wxVERTICAL));
        list->GetSizer()->Add(measure);
        list->GetSizer()->Add(filter);
        form = new TZolPanel(inner);
        serial = new wxTextCtrl(form, wxID_ANY);
        start = new wxButton(form, wxID_ANY, "Start");
        form->SetSizer(new wxBoxSizer(wxVERTICAL));
        form->GetSizer()->Add(serial);
        form->GetSizer()->Add(start);
        inner->AddPanel(list);
        inner->AddPanel(form);
        SetSizer(new wxBoxSizer(wxVERTICAL));
        GetSizer()->Add(inner, 1, wxEXPAND);
    }
    bool OnActivate() override
    {
        inner->Set(toForm ? form : list);
        if (toForm)
            start->SetDefault();
        return true;
    }

    bool toForm = false;
    TChanger *inner;
    TZolPanel *list, *form;
    wxTextCtrl *filter, *serial;
    wxButton *measure, *start;
};

// Handles the window's events until `done` holds, at most 10 s.
bool Until(const std::function<bool()> &done)
{
    return testkit::RunLoopUntil(done, std::chrono::seconds(10));
}

} // namespace

// A window whose switcher holds the host page and an empty page, found on
// the display server to type into.
class ChangerKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = ::XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(400, 300));
        outer = new TChanger(frame, wxID_ANY);
        host = new HostPage(outer);
        other = new TEmptyPanel(outer);
        outer->AddPanel(host);
        outer->AddPanel(other);
        frame->SetSizer(new wxBoxSizer(wxVERTICAL));
        frame->GetSizer()->Add(outer, 1, wxEXPAND);
        frame->Show();
        ASSERT_TRUE(Until([&] { return (window = testkit::FindOwnedWindow(display, title, long(::getpid()))) != 0; }));
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        wxTheApp->ProcessIdle();
        if (display)
            ::XCloseDisplay(display);
    }
    // As GTK has it: in a window in the background the focus is noted
    // without the toolkit's own record.
    bool focusOn(wxWindow *control) const
    {
        return gtk_window_get_focus(GTK_WINDOW(frame->GetHandle())) == control->GetHandle();
    }

    const std::string title = "keys " + std::to_string(::getpid());
    Display *display = nullptr;
    Window window = 0;
    wxFrame *frame = nullptr;
    TChanger *outer = nullptr;
    HostPage *host = nullptr;
    TEmptyPanel *other = nullptr;
};

// Enter typed into the window presses the default button of the page shown,
// never one left on a page hidden since; a page shown takes the keys on its
// first control that is not a button.
TEST_F(ChangerKeys, EnterPressesOnlyADefaultButtonThatShows)
{
    int started = 0, measured = 0;
    host->start->Bind(wxEVT_BUTTON, [&](wxCommandEvent &) { ++started; });
    host->measure->Bind(wxEVT_BUTTON, [&](wxCommandEvent &) { ++measured; });

    host->toForm = true;
    ASSERT_TRUE(outer->Set(host));
    EXPECT_EQ(frame->GetDefaultItem(), static_cast<wxWindow *>(host->start));
    ASSERT_TRUE(Until([&] { return focusOn(host->serial); }));
    EXPECT_TRUE(testkit::TypeKeys(display, window, {"Return"}));
    EXPECT_TRUE(Until([&] { return started == 1; })) << "Enter in the form's field presses its default";

    // Away and back to the list: the form's Start is hidden behind it, and
    // the window has no default that Enter would press unseen (a button
    // hidden after its press began is still clicked, so only the window's
    // state tells it at once). Enter on the list's button presses it.
    ASSERT_TRUE(outer->Set(other));
    host->toForm = false;
    ASSERT_TRUE(outer->Set(host));
    EXPECT_EQ(frame->GetDefaultItem(), nullptr);
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(frame->GetHandle())), nullptr);
    ASSERT_TRUE(Until([&] { return focusOn(host->filter); })) << "the field, not the button";
    EXPECT_TRUE(testkit::TypeKeys(display, window, {"Shift+Tab", "Return"}));
    EXPECT_TRUE(Until([&] { return measured == 1; }));
}

// A page shown while another program's window has the keys (a remote
// command switches pages) leaves them there: the window in the background
// notes its page's first control and is not raised.
TEST_F(ChangerKeys, APageShownInTheBackgroundLeavesTheKeysWhereTheyAre)
{
    const std::string frontTitle = "front " + std::to_string(::getpid());
    auto *front = new wxFrame(nullptr, wxID_ANY, frontTitle, wxPoint(450, 0), wxSize(200, 100));
    auto *typed = new wxTextCtrl(front, wxID_ANY);
    front->Show();
    Window frontWindow = 0;
    ASSERT_TRUE(Until([&] { return (frontWindow = testkit::FindOwnedWindow(display, frontTitle, long(::getpid()))); }));
    // Typing into the front window gives it the keys.
    EXPECT_TRUE(testkit::TypeKeys(display, frontWindow, {"text:a"}));
    ASSERT_TRUE(Until([&] { return typed->GetValue() == "a"; }));

    ASSERT_TRUE(outer->Set(host));
    EXPECT_TRUE(focusOn(host->filter));
    // Keys typed on, without choosing a window, stay in the front one.
    EXPECT_TRUE(testkit::TypeKeys(display, 0, {"text:b"}));
    EXPECT_TRUE(Until([&] { return typed->GetValue() == "ab"; })) << "the page took the keys";
    EXPECT_EQ(host->filter->GetValue(), "");
    front->Destroy();
}
