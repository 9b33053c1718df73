// Record-driven forms in real windows: rows, the check and store passes, the
// callback, the ways out of the dialog and extra buttons handled by the parent.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/datectrl.h>
#include <wx/frame.h>
#include <wx/display.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <limits>

#include "form_layout.h"
#include "gui_steps.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"
#include "ui/genpic.h"
#include "ui/ui_services.h"

namespace {

// Gives unbounded limits for float rows.
const float Inf = std::numeric_limits<float>::infinity();

wxArrayString Items(std::initializer_list<const char *> items)
{
    wxArrayString a;
    for (const char *s : items)
        a.Add(s);
    return a;
}

// Gives null when record i's control is not a text control, so callers can assert the control's
// kind.
wxTextCtrl *TextOf(TGenericPanel *p, size_t i)
{
    return dynamic_cast<wxTextCtrl *>(p->Records[i]->Control);
}

// Looks only at direct children of the panel.
bool HasLabel(wxWindow *panel, const wxString &text)
{
    for (wxWindow *w : panel->GetChildren())
        if (dynamic_cast<wxStaticText *>(w) && w->GetLabel() == text)
            return true;
    return false;
}

// Returns the first picture child, or null if there is none.
TGenPicture *PictureOf(wxWindow *panel)
{
    for (wxWindow *w : panel->GetChildren())
        if (auto *p = dynamic_cast<TGenPicture *>(w))
            return p;
    return nullptr;
}

// The messages the form showed, as "caption|text".
std::vector<wxString> Shown()
{
    std::vector<wxString> out;
    for (const TDialogCall &c : TDialogScript::Calls())
        out.push_back(c.caption + "|" + c.text);
    return out;
}

// Each test gets a shown host frame as parent, and a script scope so the error messages the forms
// raise are recorded in TDialogScript::Calls.
class FormTest : public ::testing::Test {
protected:
    wxFrame *frame = nullptr;
    TDialogScriptScope script;
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        frame->Show();
    }
    // Destroy, not delete, hands the frame to wxWidgets to remove when it is safe.
    void TearDown() override { frame->Destroy(); }
};

// What the callback saw.
struct TSeen {
    int calls = 0;
    wxString name, defaultName;
    int level = -2;
    int count = 0;
    float weight = 0;
    int param = 0;
    // True by default, so the first OK is refused.
    bool refuse = true;
} seen;

// Reads ReadValue from rows 0 to 3, which the tests expect filled from the controls before any
// bound variable is written. A non-empty return is shown as an error and keeps the dialog open; an
// empty one lets OK store.
wxString ValidateForm(TDlgRecords *records, int param)
{
    seen.calls++;
    seen.param = param;
    seen.name = (*records)[0]->ReadValue.Text;
    seen.defaultName = (*records)[0]->DefaultText;
    seen.level = (*records)[1]->ReadValue.Int;
    seen.count = (*records)[2]->ReadValue.Int;
    seen.weight = (*records)[3]->ReadValue.Real;
    return seen.refuse ? wxString("Name already exists!") : wxString();
}

} // namespace

// Each Add returns the new row's index in add order. The flag effects asserted below are: 0x20
// gives a password entry, 0x40 a disabled control, and 0x80 an empty entry when the value equals
// its default.
TEST_F(FormTest, RowsOfEveryKind)
{
    auto *panel = new TGenericPanel(frame, wxSize(400, -1), wxString());
    wxString name = "Bob", material = "steel", other = "zz";
    int level = 2, count = 5, repeat = 3, alarm = 1;
    float weight = 1.25f, thick = 0;
    // A button passed to AddString goes into the same sizer as that row's text control.
    wxButton *select = new wxButton(panel, 109, "Select");
    EXPECT_EQ(panel->AddString("Name", &name, "", 20, 0x20, select), 0);
    EXPECT_EQ(panel->AddChoiceInt("Level", Items({"A", "B", "C"}), &level, 0, 0x40), 1);
    // "steel" appears twice; the combo selects the last match, index 2.
    EXPECT_EQ(panel->AddChoice("Material", Items({"x", "steel", "steel"}), &material, "", 20, 0), 2);
    // "zz" is not in the list, so there is no selection and the text is empty, yet the variable
    // keeps "zz".
    EXPECT_EQ(panel->AddChoice("Other", Items({"x", "y"}), &other, "", 20, 0), 3);
    // count 5 equals its default 5 and has 0x80, so it shows empty. Repeat lacks the flag, so its
    // 3 shows as "3", and Thickness 0 equals default 0 under 0x80.
    EXPECT_EQ(panel->AddInt("Count", &count, 5, "%d", 0, 10, 0x80), 4);
    EXPECT_EQ(panel->AddInt("Repeat", &repeat, 0, "%d", 0, 10, 0), 5);
    EXPECT_EQ(panel->AddFloat("Weight", &weight, 0, "%.2f", -Inf, Inf, 0), 6);
    EXPECT_EQ(panel->AddFloat("Thickness", &thick, 0, "%.2f", 0, 100, 0x80), 7);
    // A null pointer adds a row bound to no caller variable.
    EXPECT_EQ(panel->AddDate("Date", nullptr, 0), 8);
    // A checkbox carries its own label, so no "Alarm:" static text is made.
    EXPECT_EQ(panel->AddCheckBox("Alarm", &alarm, 0, 0), 9);
    panel->CreateAll();

    auto *nameCtrl = TextOf(panel, 0);
    ASSERT_NE(nameCtrl, nullptr);
    EXPECT_TRUE(nameCtrl->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(nameCtrl->GetValue(), "Bob");
    EXPECT_EQ(select->GetContainingSizer(), nameCtrl->GetContainingSizer());
    EXPECT_TRUE(HasLabel(panel, "Name:"));

    auto *levelCtrl = dynamic_cast<wxChoice *>(panel->Records[1]->Control);
    ASSERT_NE(levelCtrl, nullptr);
    EXPECT_FALSE(levelCtrl->IsEnabled());
    EXPECT_EQ(levelCtrl->GetSelection(), 2);

    auto *materialCtrl = dynamic_cast<wxComboBox *>(panel->Records[2]->Control);
    ASSERT_NE(materialCtrl, nullptr);
    EXPECT_EQ(materialCtrl->GetSelection(), 2); // the last equal item
    EXPECT_EQ(materialCtrl->GetValue(), "steel");
    auto *otherCtrl = dynamic_cast<wxComboBox *>(panel->Records[3]->Control);
    ASSERT_NE(otherCtrl, nullptr);
    EXPECT_EQ(otherCtrl->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(otherCtrl->GetValue(), "");

    EXPECT_EQ(TextOf(panel, 4)->GetValue(), ""); // equal to its default
    EXPECT_EQ(TextOf(panel, 5)->GetValue(), "3");
    EXPECT_FALSE(TextOf(panel, 5)->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(TextOf(panel, 6)->GetValue(), "1.25");
    EXPECT_EQ(TextOf(panel, 7)->GetValue(), "");

    auto *dateCtrl = dynamic_cast<wxDatePickerCtrl *>(panel->Records[8]->Control);
    ASSERT_NE(dateCtrl, nullptr);
    EXPECT_TRUE(dateCtrl->GetValue().IsSameDate(wxDateTime::Today())); // an unset date shows today

    auto *alarmCtrl = dynamic_cast<wxCheckBox *>(panel->Records[9]->Control);
    ASSERT_NE(alarmCtrl, nullptr);
    EXPECT_TRUE(alarmCtrl->GetValue());
    EXPECT_EQ(alarmCtrl->GetLabel(), "Alarm");
    EXPECT_FALSE(HasLabel(panel, "Alarm:"));

    // The given width 400 is kept.
    EXPECT_EQ(panel->GetSize().x, 400);
    // Built once: a second call adds nothing.
    size_t children = panel->GetChildren().size();
    panel->CreateAll();
    EXPECT_EQ(panel->GetChildren().size(), children);
    // Nothing was written by building.
    EXPECT_EQ(count, 5);
    EXPECT_EQ(other, "zz");
}

TEST_F(FormTest, FailingThirdFieldLeavesTheOthersUnchanged)
{
    // Third has flag 8, so it must not be empty. The check pass covers every field before any
    // store, so A and B are not written while Third fails.
    wxString first = "a", second = "b", third = "c";
    auto *dlg = new TGenericDialog(frame, "Form", "OK", "Cancel", wxDefaultSize, wxString());
    dlg->Panel->AddString("First", &first, "", 20, 0);
    dlg->Panel->AddString("Second", &second, "", 20, 0);
    dlg->Panel->AddString("Third", &third, "", 20, 8);
    // The steps act on the dialog while Execute runs its modal loop; Start attaches them before
    // Execute.
    TGuiSteps steps;
    steps
        .When([&] { return dlg->IsModal(); },
              [&] {
                  TextOf(dlg->Panel, 0)->SetValue("A");
                  TextOf(dlg->Panel, 1)->SetValue("B");
                  TextOf(dlg->Panel, 2)->SetValue("");
                  ClickButton(dlg->FindWindow(wxID_OK));
              })
        .Then([&] {
            EXPECT_TRUE(dlg->IsModal()); // a failed check keeps the dialog open
            EXPECT_EQ(first, "a");
            EXPECT_EQ(second, "b");
            EXPECT_EQ(third, "c");
            ASSERT_EQ(TDialogScript::Calls().size(), 1u);
            // The failure shows as an error box captioned "Error", with "Field cannot be empty:"
            // followed by the row label.
            EXPECT_EQ(TDialogScript::Calls()[0].style & wxICON_ERROR, wxICON_ERROR);
            EXPECT_EQ(Shown()[0], "Error|Field cannot be empty:Third");
            // The next attempt starts with the check pass again.
            TextOf(dlg->Panel, 2)->SetValue("C");
            ClickButton(dlg->FindWindow(wxID_OK));
        })
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(first, "A");
    EXPECT_EQ(second, "B");
    EXPECT_EQ(third, "C");
    // Still one message: the second OK passed its checks.
    EXPECT_EQ(TDialogScript::Calls().size(), 1u);
    dlg->Destroy();
}

// SetValidateEvent passes 17 back as param. On OK the callback sees the parsed entries and the
// row's DefaultText, while the bound variables keep their old values until it returns empty.
TEST_F(FormTest, CallbackBlocksOkAndSeesEveryEntry)
{
    wxString name = "Cs-137";
    int level = 0, count = 1;
    float weight = 1;
    auto *dlg = new TGenericDialog(frame, "Nuclide", "Modify", "Cancel", wxDefaultSize, wxString());
    dlg->Panel->AddString("Name", &name, "Cs-137", 20, 8);
    dlg->Panel->AddChoiceInt("Level", Items({"Low", "High"}), &level, 0, 4);
    dlg->Panel->AddInt("Count", &count, 0, "%d", 0, 100, 0);
    dlg->Panel->AddFloat("Weight", &weight, 0, "%.3f", 0, 1e10f, 0);
    dlg->Panel->SetValidateEvent(ValidateForm, 17);
    // Reset because seen is global and shared across tests.
    seen = TSeen();
    TGuiSteps steps;
    steps
        .When([&] { return dlg->IsModal(); },
              [&] {
                  TextOf(dlg->Panel, 0)->SetValue("Co-60");
                  static_cast<wxChoice *>(dlg->Panel->Records[1]->Control)->SetSelection(1);
                  TextOf(dlg->Panel, 2)->SetValue("12");
                  TextOf(dlg->Panel, 3)->SetValue("2.5");
                  ClickButton(dlg->FindWindow(wxID_OK));
              })
        .Then([&] {
            EXPECT_TRUE(dlg->IsModal());
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(seen.param, 17);
            EXPECT_EQ(seen.name, "Co-60");
            EXPECT_EQ(seen.defaultName, "Cs-137");
            EXPECT_EQ(seen.level, 1);
            EXPECT_EQ(seen.count, 12);
            EXPECT_FLOAT_EQ(seen.weight, 2.5f);
            EXPECT_EQ(name, "Cs-137"); // nothing stored yet
            EXPECT_EQ(count, 1);
            ASSERT_EQ(Shown().size(), 1u);
            EXPECT_EQ(Shown()[0], "Error|Name already exists!");
            // With refusal off, the next OK calls the callback a second time, then stores.
            seen.refuse = false;
            ClickButton(dlg->FindWindow(wxID_OK));
        })
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(name, "Co-60");
    EXPECT_EQ(level, 1);
    EXPECT_EQ(count, 12);
    EXPECT_FLOAT_EQ(weight, 2.5f);
    dlg->Destroy();
}

TEST_F(FormTest, OkWritesEveryVariable)
{
    wxString name = "old", material = "none";
    int level = 7, count = 3, disabled = 4, alarm = 0;
    float weight = 0;
    wxDateTime date(1, wxDateTime::Mar, 2024);
    auto *dlg = new TGenericDialog(frame, "Sample", "OK", "Cancel", wxDefaultSize, wxString());
    TGenericPanel *p = dlg->Panel;
    p->AddString("Name", &name, "", 20, 0);
    // 7 is outside the two items, so nothing is selected and OK stores -1.
    p->AddChoiceInt("Level", Items({"A", "B"}), &level, 0, 0); // out of range: no selection
    p->AddChoice("Material", Items({"steel", "dust"}), &material, "", 20, 0);
    p->AddInt("Count", &count, 0, "%d", 0, 100, 0x80);
    p->AddInt("Disabled", &disabled, 0, "%d", 0, 100, 0x40);
    p->AddFloat("Weight", &weight, 0, "%.2f", -Inf, Inf, 0);
    p->AddDate("Date", &date, 0);
    p->AddCheckBox("Alarm", &alarm, 0, 0);
    // Bound to nothing: the entry lands in the record's OwnValue and ReadValue, at index 8.
    int ownIndex = p->AddInt("Own", nullptr, 0, "%d", 0, 100, 0);
    TGuiSteps steps;
    steps
        .When([&] { return dlg->IsModal(); },
              [&] {
                  // The disabled field is checked like any other ...
                  TextOf(p, 4)->SetValue("x");
                  TextOf(p, 3)->SetValue("");
                  // A comma is not accepted as a decimal point. Empty Count passes because of
                  // 0x80.
                  TextOf(p, 5)->SetValue("0,5");
                  ClickButton(dlg->FindWindow(wxID_OK));
              })
        .Then([&] {
            // One message per OK: Disabled (row 4) is reported before Weight (row 5), which is
            // only reached on the next try.
            ASSERT_EQ(Shown().size(), 1u);
            EXPECT_EQ(Shown()[0], "Error|Field must be integer number:Disabled");
            TextOf(p, 4)->SetValue("9");
            ClickButton(dlg->FindWindow(wxID_OK));
        })
        .Then([&] {
            ASSERT_EQ(Shown().size(), 2u);
            EXPECT_EQ(Shown()[1], "Error|Field must be real number:Weight");
            TextOf(p, 5)->SetValue("0.5");
            static_cast<wxComboBox *>(p->Records[2]->Control)->SetValue("slag");
            static_cast<wxCheckBox *>(p->Records[7]->Control)->SetValue(true);
            static_cast<wxDatePickerCtrl *>(p->Records[6]->Control)->SetValue(wxDateTime(2, wxDateTime::Apr, 2025));
            TextOf(p, 8)->SetValue("42");
            ClickButton(dlg->FindWindow(wxID_OK));
        })
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_TRUE(steps.Done());
    // Every bound variable is written on OK, changed or not.
    EXPECT_EQ(name, "old");      // unchanged entries are written back too
    EXPECT_EQ(level, -1);        // no selection
    EXPECT_EQ(material, "slag"); // typed freely
    EXPECT_EQ(count, 0);         // empty with 0x80: the default
    EXPECT_EQ(disabled, 9);      // ... and stored like any other
    EXPECT_FLOAT_EQ(weight, 0.5f);
    EXPECT_TRUE(date.IsSameDate(wxDateTime(2, wxDateTime::Apr, 2025)));
    EXPECT_EQ(alarm, 1);
    EXPECT_EQ(p->Records[ownIndex]->OwnValue.Int, 42);
    EXPECT_EQ(p->Records[ownIndex]->ReadValue.Int, 42);
    dlg->Destroy();
}

// Cancel, Escape and Close() each make Execute return false, write no variable and raise no
// message, even after entries were edited.
TEST_F(FormTest, CancelEscapeAndCloseBoxChangeNothing)
{
    struct Way {
        const char *name;
        std::function<void(TGenericDialog *)> close;
    } ways[] = {
        {"Cancel", [](TGenericDialog *d) { ClickButton(d->FindWindow(wxID_CANCEL)); }},
        {"Escape", [](TGenericDialog *d) { PressEscape(d); }},
        {"close box", [](TGenericDialog *d) { d->Close(); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        wxString name = "kept";
        int count = 3;
        auto *dlg = new TGenericDialog(frame, "Form", "OK", "Cancel", wxDefaultSize, wxString());
        dlg->Panel->AddString("Name", &name, "", 20, 0);
        dlg->Panel->AddInt("Count", &count, 0, "%d", 0, 100, 0);
        TGuiSteps steps;
        steps
            .When([&] { return dlg->IsModal(); },
                  [&] {
                      TextOf(dlg->Panel, 0)->SetValue("changed");
                      TextOf(dlg->Panel, 1)->SetValue("50");
                      way.close(dlg);
                  })
            .Start(dlg);
        EXPECT_FALSE(dlg->Execute());
        EXPECT_TRUE(steps.Done());
        EXPECT_EQ(name, "kept");
        EXPECT_EQ(count, 3);
        EXPECT_TRUE(TDialogScript::Calls().empty());
        dlg->Destroy();
    }
}

// Button id 110 carries the dialog as client data. The frame's handler for that id is expected to
// run while the dialog stays modal, and it changes only the entry; the bound path is written on
// OK.
TEST_F(FormTest, ExtraButtonRunsTheParentsHandlerWhileOpen)
{
    wxString path = "/old/base.fdb";
    auto *dlg = new TGenericDialog(frame, "Open database", "Open", "Cancel", wxDefaultSize, wxString());
    // The test expects the row's text control to be 350 wide after this.
    dlg->SetEditProps(false, 350);
    auto *select = new wxButton(dlg->Panel, 110, "Select");
    select->SetClientData(dlg);
    dlg->Panel->AddString("Path to database", &path, "", 1024, 8, select);
    int handled = 0;
    bool modalInHandler = false;
    wxString pathSeen;
    frame->Bind(
        wxEVT_BUTTON,
        [&](wxCommandEvent &ev) {
            handled++;
            auto *button = dynamic_cast<wxButton *>(ev.GetEventObject());
            ASSERT_NE(button, nullptr);
            // The client data set above leads back to the form.
            auto *form = static_cast<TGenericDialog *>(button->GetClientData());
            modalInHandler = form->IsModal();
            auto *entry = static_cast<wxTextCtrl *>(form->Panel->Records[0]->Control);
            pathSeen = entry->GetValue();
            entry->SetValue("/chosen/base.fdb");
        },
        110);
    TGuiSteps steps;
    steps.When([&] { return dlg->IsModal(); }, [&] { ClickButton(select); })
        .When([&] { return handled > 0; },
              [&] {
                  EXPECT_TRUE(dlg->IsModal());
                  EXPECT_EQ(path, "/old/base.fdb"); // only OK writes the variable
                  ClickButton(dlg->FindWindow(wxID_OK));
              },
              "parent's handler")
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_TRUE(steps.Done());
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(modalInHandler);
    EXPECT_EQ(pathSeen, "/old/base.fdb");
    EXPECT_EQ(path, "/chosen/base.fdb");
    EXPECT_EQ(TextOf(dlg->Panel, 0)->GetSize().x, 350);
    dlg->Destroy();
}

// Running Execute again on the same dialog reloads the controls from the bound variables without
// adding windows. login now holds "root", and level, reset to 0, shows selection 0.
TEST_F(FormTest, RunAgainShowsTheCurrentValues)
{
    wxString login;
    int level = 0;
    auto *dlg = new TGenericDialog(frame, "Add a new user", "Add user", "Cancel", wxSize(330, -1), wxString());
    dlg->Panel->AddString("Login name", &login, "", 128, 8);
    dlg->Panel->AddChoiceInt("Clearence", Items({"Power user", "User"}), &level, 0, 0);
    TGuiSteps first;
    first
        .When([&] { return dlg->IsModal(); },
              [&] {
                  TextOf(dlg->Panel, 0)->SetValue("root");
                  static_cast<wxChoice *>(dlg->Panel->Records[1]->Control)->SetSelection(1);
                  ClickButton(dlg->FindWindow(wxID_OK));
              })
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_EQ(login, "root");
    // The given width 330 holds for this short form.
    EXPECT_EQ(dlg->Panel->GetSize().x, 330);
    size_t children = dlg->Panel->GetChildren().size();

    // A refused login: the same dialog again, holding what was entered; the
    // caller may also have changed a variable in between.
    level = 0;
    TGuiSteps second;
    second
        .When([&] { return dlg->IsModal(); },
              [&] {
                  EXPECT_EQ(TextOf(dlg->Panel, 0)->GetValue(), "root");
                  EXPECT_EQ(static_cast<wxChoice *>(dlg->Panel->Records[1]->Control)->GetSelection(), 0);
                  EXPECT_EQ(dlg->Panel->GetChildren().size(), children);
                  TextOf(dlg->Panel, 0)->SetValue("anna");
                  ClickButton(dlg->FindWindow(wxID_OK));
              })
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_TRUE(second.Done());
    EXPECT_EQ(login, "anna");
    dlg->Destroy();
}

// The size a caller gives is the least one: long labels and wide choices
// widen the form, a short form keeps the given width.
TEST_F(FormTest, WidthIsTheWidestRowAtLeastTheGivenOne)
{
    // The given width is a minimum. FormLayoutFaults returns a list of layout problems, expected
    // to be empty in both cases.
    struct Case {
        const char *what;
        bool longRows;
    } cases[] = {{"short", false}, {"long labels", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *dlg = new TGenericDialog(frame, "Add a new method", "Add method", "Cancel", wxSize(330, -1), wxString());
        // Rows bound to nothing are enough here, since the form is cancelled.
        dlg->Panel->AddString("Name", nullptr, "", 20, 0);
        if (c.longRows) {
            for (int i = 1; i <= 3; i++)
                dlg->Panel->AddFloat(wxString::Format("Norm. summ. activity 1 limit Lev. %d", i), nullptr, 0, "%.2f",
                                     -Inf, Inf, 0);
            dlg->Panel->AddChoiceInt("Nuclide analysis",
                                     Items({"No", "Yes (built-in library, with every line of every nuclide)"}),
                                     nullptr, 0, 0);
            dlg->Panel->AddCheckBox("Check the summary of the normalised activities of every nuclide", nullptr, 0, 0);
        }
        std::vector<std::string> faults;
        int width = 0;
        TGuiSteps steps;
        steps
            .When([&] { return dlg->IsModal(); },
                  [&] {
                      faults = formtest::FormLayoutFaults(dlg);
                      width = dlg->Panel->GetSize().x;
                      ClickButton(dlg->FindWindow(wxID_CANCEL));
                  })
            .Start(dlg);
        EXPECT_FALSE(dlg->Execute());
        EXPECT_TRUE(steps.Done());
        EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
        if (c.longRows)
            EXPECT_GT(width, 330);
        else
            EXPECT_EQ(width, 330);
        dlg->Destroy();
    }
}

// A form taller than the work area scrolls its rows; the buttons stay in
// view below them, and OK still checks and stores every field.
TEST_F(FormTest, TallFormScrollsAndKeepsItsButtons)
{
    // 80 int rows are more than the work area can show, so the dialog has to fit its height to the
    // display and scroll the rows.
    const int count = 80;
    std::vector<int> values(count, 0);
    auto *dlg = new TGenericDialog(frame, "Tall", "OK", "Cancel", wxSize(330, -1), wxString());
    for (int i = 0; i < count; i++)
        dlg->Panel->AddInt(wxString::Format("Field %d", i), &values[size_t(i)], 0, "%d", 0, 1000, 0);
    std::vector<std::string> faults;
    bool scrolls = false;
    TGuiSteps steps;
    steps
        .When([&] { return dlg->IsModal(); },
              [&] {
                  faults = formtest::FormLayoutFaults(dlg);
                  // wxDisplay(dlg) is the display that holds the dialog.
                  const wxRect area = wxDisplay(dlg).GetClientArea();
                  EXPECT_LE(dlg->GetSize().y, area.height);
                  // The row area scrolls when its virtual height is larger than its visible
                  // height.
                  scrolls = dlg->RowArea->GetVirtualSize().y > dlg->RowArea->GetClientSize().y;
                  TextOf(dlg->Panel, count - 1)->SetValue("7");
                  ClickButton(dlg->FindWindow(wxID_OK));
              })
        .Start(dlg);
    EXPECT_TRUE(dlg->Execute());
    EXPECT_TRUE(steps.Done());
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_TRUE(scrolls);
    EXPECT_EQ(values[count - 1], 7);
    dlg->Destroy();
}

namespace {

// Loads only "icons/user.png", as a 24x20 image; any other name fails.
class TPictureServices : public TZolUiServices {
public:
    bool LoadBitmap(wxBitmap &bmp, const wxString &name) override
    {
        if (name != "icons/user.png")
            return false;
        bmp = wxBitmap(wxImage(24, 20));
        return true;
    }
};

} // namespace

// A picture child exists in every case, with zero size when loading gives nothing: with default
// services, or a name that fails. The form stores its entry either way.
TEST_F(FormTest, MissingPictureGivesAWorkingForm)
{
    struct Case {
        bool services;
        const char *name;
        wxSize picture;
    } cases[] = {
        {false, "icons/user.png", wxSize(0, 0)}, // the default services load nothing
        {true, "icons/missing.png", wxSize(0, 0)},
        {true, "icons/user.png", wxSize(24, 20)},
    };
    TPictureServices services;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUIServices(c.services ? &services : nullptr);
        wxString name;
        auto *dlg = new TGenericDialog(frame, "Add a new user", "Add user", "Cancel", wxSize(330, -1), c.name);
        dlg->Panel->AddString("First name", &name, "", 128, 8);
        TGuiSteps steps;
        steps
            .When([&] { return dlg->IsModal(); },
                  [&] {
                      TGenPicture *pic = PictureOf(dlg->Panel);
                      ASSERT_NE(pic, nullptr);
                      EXPECT_EQ(pic->GetClientSize(), c.picture);
                      TextOf(dlg->Panel, 0)->SetValue("Anna");
                      ClickButton(dlg->FindWindow(wxID_OK));
                  })
            .Start(dlg);
        EXPECT_TRUE(dlg->Execute());
        EXPECT_TRUE(steps.Done());
        EXPECT_EQ(name, "Anna");
        dlg->Destroy();
    }
    // Restores the default services for later tests.
    SetUIServices(nullptr);
}

// Copying a record bound to its own OwnValue rebinds the copy to the copy's slot. A record bound
// to an outside variable keeps that binding through copy and assignment.
TEST(DlgRecords, OwnsAndCopiesRecords)
{
    TDlgRecord own;
    own.Kind = DLG_KIND_TEXT;
    own.BoundText = &own.OwnValue.Text;
    own.OwnValue.Text = "abc";
    wxString outside;
    own.BoundInt = nullptr;
    TDlgRecord *copy = new TDlgRecord(own);
    EXPECT_EQ(copy->BoundText, &copy->OwnValue.Text); // bound to its own slot, not the original's
    EXPECT_EQ(*copy->BoundText, "abc");
    own.BoundText = &outside;
    TDlgRecord other;
    other = own;
    EXPECT_EQ(other.BoundText, &outside); // a caller's variable stays shared

    TDlgRecords list;
    // TDlgRecords takes the heap records and indexes them in add order.
    list.Add(copy);
    list.Add(new TDlgRecord(other));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list[0], copy);
    list.Clear(); // deletes; leak checkers see the difference
    EXPECT_TRUE(list.IsEmpty());
}
