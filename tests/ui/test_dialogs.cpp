// The dialog service in scripted mode: what it records, what it answers;
// real boxes ended from outside, and answered from the keyboard.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/timer.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ui/dialogs.h"

#include "testkit/x_input.h"

// With scripted mode on and nothing queued, each call gets a default: a notice gives OK, a yes/no
// question gives Yes unless wxNO_DEFAULT makes it No, a text prompt returns true and leaves the
// value, a choice keeps its initial index (or gives -1 for an empty list), and a file selector
// returns an empty path.
TEST(DialogService, DefaultsWithoutScriptedAnswers)
{
    TDialogScriptScope scope;
    EXPECT_EQ(ZolMessageBox("Saved.", "Info"), wxOK);
    EXPECT_EQ(ZolMessageBox("Quit?", "Question", wxYES_NO), wxYES);
    EXPECT_EQ(ZolMessageBox("Delete?", "Question", wxYES_NO | wxNO_DEFAULT), wxNO);
    wxString value = "kept";
    EXPECT_TRUE(ZolGetText("Name:", "Add", value));
    EXPECT_EQ(value, "kept");
    wxArrayString items;
    items.Add("a");
    items.Add("b");
    EXPECT_EQ(ZolGetChoice("Pick", "Choice", items, 1), 1);
    EXPECT_EQ(ZolGetChoice("Pick", "Choice", wxArrayString(), 0), -1);
    EXPECT_EQ(ZolFileSelector("Save spectrum", "", "a.spc", "*.spc", wxFD_SAVE), "");
    // Every call is recorded in call order, the empty-list choice included, so index 1 is the
    // "Quit?" question and index 6 the save selector.
    ASSERT_EQ(TDialogScript::Calls().size(), 7u);
    EXPECT_EQ(TDialogScript::Calls()[1].caption, "Question");
    EXPECT_EQ(TDialogScript::Calls()[1].text, "Quit?");
    EXPECT_EQ(TDialogScript::Calls()[6].kind, TDialogKind::FileSave);
}

// Each dialog call takes the next queued answer, whatever kind of dialog it is. The cancel makes
// the password prompt return false and keep "x". The second text answer serves as the file
// selector's path. Pending() of 0 shows that all five answers were used.
TEST(DialogService, QueuedAnswersAreTakenInOrder)
{
    TDialogScriptScope scope;
    TDialogScript::AnswerButton(wxNO);
    TDialogScript::AnswerText("x");
    TDialogScript::AnswerCancel();
    TDialogScript::AnswerChoice(-1);
    TDialogScript::AnswerText("/tmp/f.spc");
    EXPECT_EQ(ZolMessageBox("Quit?", "Question", wxYES_NO), wxNO);
    wxString value = "old";
    EXPECT_TRUE(ZolGetText("Name:", "Edit", value));
    EXPECT_EQ(value, "x");
    EXPECT_FALSE(ZolGetPassword("Password:", "Login", value));
    EXPECT_EQ(value, "x");
    wxArrayString items;
    items.Add("a");
    // The queued -1 wins over the initial index 0, even though item 0 exists.
    EXPECT_EQ(ZolGetChoice("Pick", "Choice", items, 0), -1);
    EXPECT_EQ(ZolFileSelector("Open", "", "", "*", wxFD_OPEN), "/tmp/f.spc");
    EXPECT_EQ(TDialogScript::Pending(), 0u);
}

// Only exact lowercase forms parse. "text:" and "file:" keep the rest of the line verbatim, spaces
// and emptiness included, and set has_value. "cancel" also sets choice to -1, while lines that
// name no choice leave it at -2. A non-numeric choice, "choice:-2", "Yes" and the empty line are
// rejected.
TEST(DialogService, AnswerLines)
{
    struct Case {
        const char *line;
        bool ok;
        int button;
        bool has_value;
        const char *value;
        int choice;
    } cases[] = {
        {"yes", true, wxYES, false, "", -2},      {"no", true, wxNO, false, "", -2},
        {"ok", true, wxOK, false, "", -2},        {"cancel", true, wxCANCEL, false, "", -1},
        {"text:a b", true, 0, true, "a b", -2},   {"text:", true, 0, true, "", -2},
        {"file:/x/y", true, 0, true, "/x/y", -2}, {"choice:3", true, 0, false, "", 3},
        {"choice:x", false, 0, false, "", -2},    {"choice:-2", false, 0, false, "", -2},
        {"Yes", false, 0, false, "", -2},         {"", false, 0, false, "", -2},
    };
    for (const Case &c : cases) {
        TDialogAnswer a;
        SCOPED_TRACE(c.line);
        ASSERT_EQ(TDialogAnswer::Parse(c.line, a), c.ok);
        // A rejected line leaves nothing to compare.
        if (!c.ok)
            continue;
        EXPECT_EQ(a.button, c.button);
        EXPECT_EQ(a.has_value, c.has_value);
        EXPECT_EQ(a.value, c.value);
        EXPECT_EQ(a.choice, c.choice);
    }
}

// Real boxes, up in their own loops, ended by ZolEndOpenBoxes: each gives its
// negative answer, and a box over a prompt ends both, the box first.
TEST(DialogService, OpenBoxesEndWithTheirNegativeAnswer)
{
    // These boxes are real, so the script must be off.
    ASSERT_FALSE(TDialogScript::Active());
    struct Case {
        long style;
        int answer;
    } cases[] = {{wxYES_NO | wxICON_QUESTION, wxNO}, {wxYES_NO | wxCANCEL, wxCANCEL}, {wxOK, wxOK}};
    for (const Case &c : cases) {
        size_t open = 0;
        // CallAfter runs once the box's own loop dispatches events, so exactly one box is counted.
        // The second end call comes before that loop has returned.
        wxTheApp->CallAfter([&] {
            open = ZolOpenBoxes();
            ZolEndOpenBoxes();
            ZolEndOpenBoxes(); // again before its loop has left: no harm
        });
        // Ending a box gives its negative answer: No for yes/no, Cancel when Cancel is offered, OK
        // for a notice.
        EXPECT_EQ(ZolMessageBox("Do you really want to abort?", "Question", c.style), c.answer);
        EXPECT_EQ(open, 1u);
    }

    size_t open = 0;
    int inner = 0;
    // The outer callback runs inside the text prompt's loop and opens a box there. The inner one
    // runs inside that box's loop, where both are open. One end call ends both: the box returns No
    // first, then the prompt returns false and leaves value untouched.
    wxTheApp->CallAfter([&] {
        wxTheApp->CallAfter([&] {
            open = ZolOpenBoxes();
            ZolEndOpenBoxes();
        });
        inner = ZolMessageBox("Do you really want to abort?", "Question", wxYES_NO);
    });
    wxString value = "kept";
    EXPECT_FALSE(ZolGetText("Name:", "Add", value)) << "cancelled";
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(open, 2u);
    EXPECT_EQ(inner, wxNO);
    // Nothing stays counted once both loops have left.
    EXPECT_EQ(ZolOpenBoxes(), 0u);

    // Scripted: the box whose loop runs is ended, and answers No instead of
    // the queued Yes; a box opened later is not touched.
    TDialogScriptScope scope;
    TDialogAnswer yes;
    yes.button = wxYES;
    bool endedSeen = false;
    // whileShown runs while the scripted box counts as open, so ending it there turns the queued
    // Yes into No. The second box takes no queued answer and gets the yes/no default, Yes.
    yes.whileShown = [&] {
        EXPECT_EQ(ZolOpenBoxes(), 1u);
        ZolEndOpenBoxes();
        endedSeen = TDialogScript::ShownBoxEnded();
    };
    TDialogScript::Answer(yes);
    EXPECT_EQ(ZolMessageBox("Do you really want to abort?", "Question", wxYES_NO), wxNO);
    EXPECT_TRUE(endedSeen);
    EXPECT_EQ(ZolMessageBox("Do you really want to abort?", "Question", wxYES_NO), wxYES);
}

// Real boxes answered through the display server as a person answers them:
// a question dismissed (Escape, the close button) is answered No, Return
// gives its default; a notice closes as OK whichever way.
TEST(DialogService, ADismissedQuestionIsAnsweredNo)
{
    ASSERT_FALSE(TDialogScript::Active());
    // With nullptr, XOpenDisplay uses the DISPLAY environment variable, so this test needs a
    // running X server.
    Display *display = ::XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    struct Case {
        long style;
        const char *key; // "close": the close button
        int answer;
    } cases[] = {
        {wxYES_NO | wxICON_QUESTION, "Escape", wxNO},   {wxYES_NO | wxICON_QUESTION, "close", wxNO},
        {wxYES_NO | wxICON_QUESTION, "Return", wxYES},  {wxYES_NO | wxNO_DEFAULT, "Return", wxNO},
        {wxYES_NO | wxCANCEL, "Escape", wxCANCEL},      {wxOK | wxICON_ERROR, "Escape", wxOK},
        {wxOK | wxICON_ERROR, "close", wxOK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + ", style " + std::to_string(c.style));
        // Each case gets its own caption from its index in the table, so the search cannot match a
        // window left from an earlier case.
        const std::string caption = "Delete sample " + std::to_string(&c - cases);
        bool typed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        wxTimer timer;
        // Polls every 10 ms for the box window owned by this process. Once found, it sends the key
        // or close request once; typed stops further searching.
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
            if (std::chrono::steady_clock::now() > deadline) {
                ZolEndOpenBoxes(); // the keys went nowhere: fail instead of hanging
                return;
            }
            const Window box = typed ? 0 : testkit::FindOwnedWindow(display, caption, long(::getpid()));
            if (!box)
                return;
            typed = true;
            if (std::string(c.key) == "close")
                testkit::CloseWindow(display, box);
            else
                EXPECT_TRUE(testkit::TypeKeys(display, box, {c.key}));
        });
        timer.Start(10);
        const int answer = ZolMessageBox("Do you really want to delete sample from database?", wxString(caption),
                                         c.style);
        timer.Stop();
        EXPECT_TRUE(typed) << "the box showed";
        // If the deadline passed, the box was ended by the timer, not by the key.
        EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the box took the key";
        EXPECT_EQ(answer, c.answer);
    }
    ::XCloseDisplay(display);
}
