// The predefined-string editor as a table of sessions: the steps taken with
// their scripted prompt answers, the way out, and what the caller gets back.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>

#include <functional>
#include <string>
#include <vector>

#include "gui_steps.h"
#include "ui/dialogs.h"
#include "ui/user_string.h"

namespace {

// The first three act on the list; the other four are the ways a session ends. Save, Cancel,
// Escape and CloseBox return from the step at once, so the checks after the switch run only for
// Add, Edit and Delete.
enum Op { Add, Edit, Delete, Save, Cancel, Escape, CloseBox };

// One scripted user action. The fields left out take their defaults: no selection, an empty
// answer, and Save expected to be disabled afterwards.
struct Step {
    Op op;
    int select = -1;         // list entry selected before the button; -1 none
    const char *answer = ""; // prompt answer; nullptr cancels the prompt
    bool saveAfter = false;  // Save enabled after the step
};

// One session. start is what the caller passes in. end is what the caller's array holds after
// Execute returns, and result is what Execute returns.
struct Case {
    const char *name;
    std::vector<const char *> start;
    std::vector<Step> steps; // the last one closes the dialog
    std::vector<const char *> end;
    bool result;
};

// Keeps the given order, so every comparison of string lists here is order-sensitive.
wxArrayString Strings(const std::vector<const char *> &items)
{
    wxArrayString a;
    for (const char *s : items)
        a.Add(s);
    return a;
}

// In the Cancel, Escape and close-box rows, result is false but end still differs from start: the
// caller's array holds the working copy however the dialog was left. In the third row Save stays
// enabled across Add and Edit: start {a}, Add b gives {a,b}, and Edit of entry 1 to c gives {a,c}.
const Case cases[] = {
    {"empty list, add enables Save", {}, {{Add, -1, "a", true}, {Save}}, {"a"}, true},
    {"edited string moves to the end", {"a", "b", "c"}, {{Edit, 0, "x", false}, {Cancel}}, {"b", "c", "x"}, false},
    {"editing keeps Save enabled", {"a"}, {{Add, -1, "b", true}, {Edit, 1, "c", true}, {Save}}, {"a", "c"}, true},
    {"deleting the only string disables Save",
     {"a"},
     {{Add, -1, "b", true}, {Delete, 0, "", true}, {Delete, 0, "", false}, {Cancel}},
     {},
     false},
    {"deleting one of several leaves Save", {"a", "b"}, {{Delete, 1, "", false}, {Cancel}}, {"a"}, false},
    {"empty answers change nothing",
     {"a"},
     {{Add, -1, "", false}, {Edit, 0, "", false}, {Add, -1, nullptr, false}, {Cancel}},
     {"a"},
     false},
    {"no selection: edit and delete do nothing",
     {"a"},
     {{Edit, -1, "x", false}, {Delete, -1, "", false}, {Cancel}},
     {"a"},
     false},
    {"duplicates are kept", {"a"}, {{Add, -1, "a", true}, {Save}}, {"a", "a"}, true},
    {"Save once enabled: add, then delete", {"a"}, {{Add, -1, "b", true}, {Delete, 1, "", true}, {Save}}, {"a"}, true},
    {"Escape: the working copy still goes back", {"a"}, {{Add, -1, "b", true}, {Escape}}, {"a", "b"}, false},
    {"close box: the working copy still goes back", {"a", "b"}, {{Delete, 0, "", false}, {CloseBox}}, {"b"}, false},
};

} // namespace

TEST(UserStringDialog, Sessions)
{
    // A shown top-level parent for every dialog in the loop; it is destroyed once, after all
    // cases.
    wxFrame *frame = new wxFrame(nullptr, wxID_ANY, "settings");
    frame->Show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One scope per case, around the dialog's whole run and the prompt checks below.
        TDialogScriptScope script;
        auto *dlg = new TUserStringDialog(frame);
        wxArrayString list = Strings(c.start);
        TGuiSteps steps;
        // The steps can only act while Execute's modal loop runs, so the first one waits for
        // IsModal and checks the starting state: Save disabled and the list box showing the start
        // strings.
        steps.When([&] { return dlg->IsModal(); },
                   [&] {
                       EXPECT_FALSE(dlg->GetSaveButton()->IsEnabled());
                       EXPECT_EQ(dlg->GetListBox()->GetStrings(), Strings(c.start));
                   });
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            // s and i are captured by value because the loop moves on before the step runs. dlg
            // and c are captured by reference and outlive the run.
            steps.Then(
                [&, s, i] {
                    SCOPED_TRACE("step " + std::to_string(i));
                    wxListBox *lb = dlg->GetListBox();
                    // The selection is set before every step, so a -1 step clears any selection
                    // that an earlier step left behind.
                    lb->SetSelection(s.select >= 0 ? s.select : wxNOT_FOUND);
                    // Only Add, and Edit with a selection, ask for a text.
                    if (s.op == Add || (s.op == Edit && s.select >= 0)) {
                        // The answer is queued before the button is clicked, because the prompt
                        // opens inside the click. An empty string is a real answer; the "empty
                        // answers" row shows that it leaves the list unchanged.
                        if (s.answer)
                            TDialogScript::AnswerText(s.answer);
                        else
                            TDialogScript::AnswerCancel();
                    }
                    // Add, Edit and Delete are found by the window ids 0, 1 and 2.
                    switch (s.op) {
                    case Add: ClickButton(dlg->FindWindow(0)); break;
                    case Edit: ClickButton(dlg->FindWindow(1)); break;
                    case Delete: ClickButton(dlg->FindWindow(2)); break;
                    case Save: ClickButton(dlg->FindWindow(wxID_OK)); return;
                    case Cancel: ClickButton(dlg->FindWindow(wxID_CANCEL)); return;
                    case Escape: PressEscape(dlg); return;
                    case CloseBox: dlg->Close(); return;
                    }
                    // After each list action, the list box must show the dialog's working copy.
                    EXPECT_EQ(dlg->GetListBox()->GetStrings(), dlg->GetStrings());
                    EXPECT_EQ(dlg->GetSaveButton()->IsEnabled(), s.saveAfter);
                },
                "step");
        }
        // Start attaches the steps to the dialog; they then run one by one inside Execute's modal
        // loop.
        steps.Start(dlg);
        EXPECT_EQ(dlg->Execute(&list), c.result);
        EXPECT_TRUE(steps.Done());
        // The array is written in place, whatever Execute returns.
        EXPECT_EQ(list, Strings(c.end));
        EXPECT_EQ(TDialogScript::Pending(), 0u); // every prompt asked was answered
        // Add and Edit prompts are recorded alike, with the same caption and text.
        for (const TDialogCall &call : TDialogScript::Calls()) {
            EXPECT_EQ(call.kind, TDialogKind::Text);
            EXPECT_EQ(call.caption, "New Caption");
            EXPECT_EQ(call.text, "New String value");
        }
        // Each case destroys its own dialog, so the next case starts with a fresh one.
        dlg->Destroy();
    }
    frame->Destroy();
}
