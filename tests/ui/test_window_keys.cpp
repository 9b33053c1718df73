// A window's key given through the display server: it reaches the window
// once, whether a control has the keyboard focus or none has.
#include <gtest/gtest.h>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ui/window_keys.h"

#include "testkit/wx_loop.h"
#include "testkit/x_input.h"

TEST(WindowKeys, CtrlQReachesTheWindowOnceWithOrWithoutAFocusedControl)
{
    Display *display = ::XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int quit = 115;
    const std::string title = "window keys " + std::to_string(::getpid());
    auto *frame = new wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(300, 200));
    auto *panel = new wxPanel(frame);
    auto *field = new wxTextCtrl(panel, wxID_ANY);
    panel->SetSizer(new wxBoxSizer(wxVERTICAL));
    panel->GetSizer()->Add(field);
    // As the main window has it: the accelerator table and the window's key.
    wxAcceleratorEntry entry(wxACCEL_CTRL, 'Q', quit);
    frame->SetAcceleratorTable(wxAcceleratorTable(1, &entry));
    BindWindowKey(frame, wxACCEL_CTRL, 'Q', quit);
    int asked = 0;
    frame->Bind(wxEVT_MENU, [&](wxCommandEvent &) { ++asked; }, quit);
    frame->Show();
    Window window = 0;
    auto until = [](const std::function<bool()> &done) { return testkit::RunLoopUntil(done, std::chrono::seconds(10)); };
    ASSERT_TRUE(until([&] { return (window = testkit::FindOwnedWindow(display, title, long(::getpid()))) != 0; }));

    // The key's command comes within the handling of its key event: were it
    // given twice, the count would pass the awaited value in one step.
    auto focusOn = [&](GtkWidget *widget) { return gtk_window_get_focus(GTK_WINDOW(frame->GetHandle())) == widget; };

    // The field focused: the accelerator table answers, and only it.
    field->SetFocus();
    ASSERT_TRUE(until([&] { return focusOn(field->GetHandle()); }));
    EXPECT_TRUE(testkit::TypeKeys(display, window, {"Control+q"}));
    EXPECT_TRUE(until([&] { return asked >= 1; }));
    EXPECT_EQ(asked, 1);

    // The focused field hidden: no control has the focus, and the key still
    // reaches the window.
    field->Hide();
    ASSERT_TRUE(until([&] { return focusOn(nullptr); }));
    EXPECT_TRUE(testkit::TypeKeys(display, window, {"Control+q"}));
    EXPECT_TRUE(until([&] { return asked >= 2; }));
    EXPECT_EQ(asked, 2);

    frame->Destroy();
    wxTheApp->ProcessIdle();
    ::XCloseDisplay(display);
}
