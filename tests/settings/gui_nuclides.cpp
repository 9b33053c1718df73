// The "Nuclide list" page in a frame, on a scratch database with the default
// data of all three methods: nuclide and region lists, their forms (driven
// while they are modal) and questions (answered through the dialog service).
#include "app/globals.h"
#include "app/gui_modal_driver.h"
#include "database/zol_database.h"
#include "settings/nuclide_repo.h"
#include "settings/nuclidespage.h"
#include "settings_db_fixture.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A sentinel that differs from every real index and from wxNOT_FOUND (-1), so Fill can tell "leave
// the choice alone" apart from a selection to make.
constexpr int KEEP = -2; // leave a choice as the form opened it

// Each test gets a shown frame holding one TNuclidesPage over the scratch database of
// DefaultDataDbTest; tests drive the page by calling its handlers directly and read back through
// both the list controls and the repository functions.
class NuclidePageTest : public settingstest::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        settingstest::DefaultDataDbTest::SetUp();
        // The base failed to open the database, so the page is never built; TearDown copes because
        // frame stays nullptr.
        if (HasFatalFailure())
            return;
        // The global connection points at the scratch database before the page exists, and
        // TearDown clears it only after the frame is destroyed.
        DB.Connection = db;
        FillROIColors(ROIColors);
        frame = new wxFrame(nullptr, wxID_ANY, "nuclides", wxDefaultPosition, wxSize(900, 700));
        page = new TNuclidesPage(frame);
        wxBoxSizer *s = new wxBoxSizer(wxVERTICAL);
        s->Add(page, 1, wxEXPAND);
        frame->SetSizer(s);
        frame->Show();
        // The tests start from this state: first nuclide row (Am-241) selected and its windows
        // listed.
        page->RefreshPage();
    }
    void TearDown() override
    {
        // Null when SetUp stopped early.
        if (frame)
            frame->Destroy();
        // Handles events still queued from the test before the connection is cleared.
        wxTheApp->ProcessPendingEvents();
        DB.Connection.clear();
        settingstest::DefaultDataDbTest::TearDown();
    }

    // Texts of one column from top to bottom; an empty list gives an empty vector.
    static std::vector<wxString> Column(wxListCtrl *list, int col)
    {
        std::vector<wxString> out;
        for (long i = 0; i < list->GetItemCount(); ++i)
            out.push_back(list->GetItemText(i, col));
        return out;
    }
    // First selected row, or -1 when none is selected.
    static long SelectedRow(wxListCtrl *list) { return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }
    // First row whose first column equals `text` exactly, letter case included; -1 when no row
    // matches.
    static long RowOf(wxListCtrl *list, const wxString &text)
    {
        for (long i = 0; i < list->GetItemCount(); ++i)
            if (list->GetItemText(i, 0) == text)
                return i;
        return -1;
    }
    // A click on a row: the list's selection, then its selection handler.
    void ClickNuclide(const wxString &name)
    {
        long row = RowOf(page->NucList, name);
        ASSERT_GE(row, 0) << name;
        page->NucList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        // The event carries only its type and the list id; the row is given by the selection state
        // set just before.
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, page->NucList->GetId());
        page->OnNuclideSelect(ev);
    }
    void ClickRoi(long row)
    {
        page->RoiList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, page->RoiList->GetId());
        page->OnRoiSelect(ev);
    }

    // Fills the open form: a text per text/real field (nullptr keeps it), the
    // index of the choice by index (KEEP keeps it), then presses `button`.
    static ModalDriver::Action Fill(std::vector<const char *> texts, int choice, int button)
    {
        // Captured by value because the action runs later, once the page has opened its modal
        // form.
        return [texts, choice, button](wxDialog *d) {
            auto *g = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(g, nullptr);
            size_t t = 0;
            // Every record that is not an integer choice uses up one entry of `texts`, in form
            // order. For the nuclide form, {"Sr-90", "28.79"} with choice 4 fills name, then
            // half-life, then picks unit index 4.
            for (TDlgRecord *r : g->Panel->Records) {
                if (r->Kind == DLG_KIND_CHOICE_INT) {
                    if (choice != KEEP)
                        static_cast<wxChoice *>(r->Control)->SetSelection(choice);
                    continue;
                }
                // Records past the end of `texts` are left as they are, so Fill({}, KEEP, ...)
                // changes nothing.
                const char *text = t < texts.size() ? texts[t] : nullptr;
                t++;
                if (!text)
                    continue;
                // An editable combo box, so a name not in its list, such as "Sr-90", can still be
                // typed.
                if (r->Kind == DLG_KIND_CHOICE)
                    static_cast<wxComboBox *>(r->Control)->SetValue(wxString::FromUTF8(text));
                else
                    static_cast<wxTextCtrl *>(r->Control)->ChangeValue(wxString::FromUTF8(text));
            }
            // When the page refuses the values it shows a message and opens the form again, so the
            // tests queue one more action after each refused Fill.
            ModalDriver::Press(d, button);
        };
    }
    // Reads what the open form shows into `texts` and `choice`, then cancels.
    static ModalDriver::Action Peek(std::vector<wxString> *texts, int *choice, wxString *title)
    {
        // The pointers are copied into the action; the caller's locals stay alive until the
        // handler that opens the form returns.
        return [=](wxDialog *d) {
            auto *g = dynamic_cast<TGenericDialog *>(d);
            ASSERT_NE(g, nullptr);
            *title = d->GetTitle();
            for (TDlgRecord *r : g->Panel->Records) {
                // With more than one integer choice, only the last one's selection is kept.
                if (r->Kind == DLG_KIND_CHOICE_INT)
                    *choice = static_cast<wxChoice *>(r->Control)->GetSelection();
                else if (r->Kind == DLG_KIND_CHOICE)
                    texts->push_back(static_cast<wxComboBox *>(r->Control)->GetValue());
                else
                    texts->push_back(static_cast<wxTextCtrl *>(r->Control)->GetValue());
            }
            // Cancel, so reading the form stores nothing.
            ModalDriver::Press(d, wxID_CANCEL);
        };
    }
    static wxString LastMessage()
    {
        const auto &calls = TDialogScript::Calls();
        // An empty string when nothing has been shown yet in this test.
        return calls.empty() ? wxString() : calls.back().text;
    }
    static wxCommandEvent Click() { return wxCommandEvent(wxEVT_BUTTON); }
    // Reads the database, not the list, so it still works after the list is rebuilt; -1 when no
    // row has that exact name.
    int NucId(const wxString &name)
    {
        for (const TNuclideRow &r : ReadNuclides(db))
            if (r.name == name)
                return r.id;
        return -1;
    }

    // Lives for the whole test: every message and question is recorded in Calls() and answered as
    // set by AnswerButton.
    TDialogScriptScope script;
    wxFrame *frame = nullptr;
    TNuclidesPage *page = nullptr;
};

// Compares floats by their stored bits; memcpy copies the bytes without breaking aliasing rules.
uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

class SettingsNuclides : public NuclidePageTest {};
class SettingsRois : public NuclidePageTest {};

} // namespace

TEST_F(SettingsNuclides, EditAndCascade)
{
    std::vector<wxString> names = {"Am-241", "Co-60", "Cs-137", "K-40", "Ra-226", "Th-232", "U-238"};
    EXPECT_EQ(Column(page->NucList, 0), names);
    // The list shows Co-60's half-life as "5.27", while its form shows "5.271" (checked below).
    EXPECT_EQ(Column(page->NucList, 1)[1], "5.27");
    EXPECT_EQ(Column(page->NucList, 2)[1], "Years");
    EXPECT_EQ(SelectedRow(page->NucList), 0);
    EXPECT_EQ(page->SelectedNuclideId, NucId("Am-241"));
    // Am-241's single window, lower bound shown with one decimal.
    EXPECT_EQ(Column(page->RoiList, 0), std::vector<wxString>{"35.0"});

    {
        ModalDriver forms;
        // A typed name that is not offered; a name taken with the same letter case.
        forms.Then(Fill({"Sr-90", "28.79"}, 4, wxID_OK));
        wxCommandEvent ev = Click();
        page->OnNuclideNew(ev);
        // The first try clashes with Cs-137 and is refused; the follow-up action gets the reopened
        // form.
        forms.Then(Fill({"Cs-137", "30"}, KEEP, wxID_OK));
        forms.Then([&](wxDialog *d) {
            EXPECT_EQ(LastMessage(), "Nuclide with same name already exists!");
            // "CS-137" differs from the stored name only in case and is accepted, as NucId shows
            // below.
            Fill({"CS-137", nullptr}, KEEP, wxID_OK)(d);
        });
        page->OnNuclideNew(ev);
        // The apostrophe is kept through storage and lookup; half-life 0 is refused and 2.5 then
        // accepted.
        forms.Then(Fill({"O'Neil-1", "0"}, KEEP, wxID_OK));
        forms.Then([&](wxDialog *d) {
            EXPECT_EQ(LastMessage(), "Half life must be greater than 0!");
            Fill({nullptr, "2.5"}, KEEP, wxID_OK)(d);
        });
        page->OnNuclideNew(ev);
        // True only when every queued action has run.
        EXPECT_TRUE(forms.Done());
    }
    TNuclideRow row;
    ASSERT_TRUE(ReadNuclide(db, NucId("Sr-90"), &row));
    EXPECT_EQ(row.halfLife, 28.79f);
    EXPECT_EQ(row.unit, 4);
    EXPECT_GT(NucId("CS-137"), 0);
    EXPECT_GT(NucId("O'Neil-1"), 0);
    EXPECT_TRUE(NuclideNameExists(db, "O'Neil-1"));
    // The seven default nuclides plus Sr-90, CS-137 and O'Neil-1.
    EXPECT_EQ(page->NucList->GetItemCount(), 10);
    EXPECT_EQ(page->SelectedNuclideId, NucId("Am-241")); // new rows are not selected

    // Renaming Co-60: the form shows 5.271, the stored float stays bit for bit,
    // and the row stays selected at its new place.
    ClickNuclide("Co-60");
    int co = NucId("Co-60");
    EXPECT_EQ(page->SelectedNuclideId, co);
    {
        ModalDriver forms;
        std::vector<wxString> shown;
        int unit = -1;
        wxString title;
        forms.Then(Peek(&shown, &unit, &title));
        wxCommandEvent ev = Click();
        page->OnNuclideEdit(ev);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(title, "Modify nuclide");
        EXPECT_EQ(shown[0], "Co-60");
        // The form shows more digits than the list: 5.271 against "5.27".
        EXPECT_EQ(shown[1], "5.271");
        EXPECT_EQ(unit, 4);
        // Renamed to the name of another nuclide: refused; then to a new one.
        forms.Then(Fill({"K-40", nullptr}, KEEP, wxID_OK));
        forms.Then([&](wxDialog *d) {
            EXPECT_EQ(LastMessage(), "Nuclide with same name already exists!");
            Fill({"Zz-60", nullptr}, KEEP, wxID_OK)(d);
        });
        page->OnNuclideEdit(ev);
        EXPECT_TRUE(forms.Done());
    }
    ASSERT_TRUE(ReadNuclide(db, co, &row));
    EXPECT_EQ(row.name, "Zz-60");
    // The half-life was not retyped (nullptr), so saving must write back exactly the float that
    // was read.
    EXPECT_EQ(Bits(row.halfLife), Bits(5.271f));
    EXPECT_EQ(page->SelectedNuclideId, co);
    long last = page->NucList->GetItemCount() - 1;
    // "Zz-60" sorts last, and the selection follows the row by its id, not by its old row index.
    EXPECT_EQ(SelectedRow(page->NucList), last);
    EXPECT_EQ(page->NucList->GetItemText(last, 0), "Zz-60");

    // A unit code outside the table shows an empty cell and is kept when the
    // form is confirmed without picking a unit.
    int sr = NucId("Sr-90");
    Exec("UPDATE DB_NUCLIDES SET UNIT=9 WHERE ID=" + std::to_string(sr));
    page->DisplayNuclideList();
    EXPECT_EQ(page->NucList->GetItemText(RowOf(page->NucList, "Sr-90"), 2), "");
    ClickNuclide("Sr-90");
    {
        ModalDriver forms;
        std::vector<wxString> shown;
        int unit = 0;
        wxString title;
        forms.Then(Peek(&shown, &unit, &title));
        forms.Then(Fill({nullptr, "28.8"}, KEEP, wxID_OK));
        wxCommandEvent ev = Click();
        // Two edits: the first is read by Peek and cancelled, the second is filled and confirmed.
        page->OnNuclideEdit(ev);
        page->OnNuclideEdit(ev);
        EXPECT_TRUE(forms.Done());
        // A name that is not offered is shown as stored.
        EXPECT_EQ(shown, (std::vector<wxString>{"Sr-90", "28.79"}));
        // Unit 9 has no entry, so the choice opens with nothing selected; KEEP leaves it that way
        // and the stored 9 survives.
        EXPECT_EQ(unit, wxNOT_FOUND);
    }
    ASSERT_TRUE(ReadNuclide(db, sr, &row));
    EXPECT_EQ(row.unit, 9);
    EXPECT_EQ(row.halfLife, 28.8f);

    // Deleting Cs-137 takes its regions, the two methods' Cs-137 nuclides
    // and their activities in every standard.
    int cs = NucId("Cs-137");
    // The CAST makes each count come back as an integer for QueryInt.
    const std::string metNucs = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_METHODS_NUC WHERE NUC_ID=?";
    const std::string acts = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ET_ACTIVITY A JOIN DB_METHODS_NUC MN "
                             "ON MN.ID = A.MET_NUC_ID WHERE MN.NUC_ID=?";
    const std::string rois = "SELECT CAST(COUNT(*) AS INTEGER) FROM DB_ROIS WHERE NUC_ID=?";
    // Cs-137 belongs to two methods and has one window.
    EXPECT_EQ(QueryInt(metNucs, cs), 2);
    EXPECT_GT(QueryInt(acts, cs), 0);
    EXPECT_EQ(QueryInt(rois, cs), 1);
    ClickNuclide("Cs-137");
    wxCommandEvent ev = Click();
    // "No" to the question: Cs-137 stays, as the next checks show.
    TDialogScript::AnswerButton(wxNO);
    page->OnNuclideDelete(ev);
    EXPECT_EQ(LastMessage(), "Do you really want to delete nuclide from database?");
    EXPECT_EQ(NucId("Cs-137"), cs);
    TDialogScript::AnswerButton(wxYES);
    page->OnNuclideDelete(ev);
    EXPECT_EQ(NucId("Cs-137"), -1);
    EXPECT_EQ(QueryInt(metNucs, cs), 0);
    EXPECT_EQ(QueryInt(acts, cs), 0);
    EXPECT_EQ(QueryInt(rois, cs), 0);
    // After the delete the first row is selected again, and its windows, 35.0 to 75.0, are listed.
    EXPECT_EQ(SelectedRow(page->NucList), 0);
    EXPECT_EQ(page->NucList->GetItemText(0, 0), "Am-241");
    EXPECT_EQ(page->SelectedNuclideId, NucId("Am-241"));
    EXPECT_EQ(Column(page->RoiList, 0), std::vector<wxString>{"35.0"});
    EXPECT_EQ(Column(page->RoiList, 1), std::vector<wxString>{"75.0"});
}

TEST_F(SettingsRois, WindowsOfSelectedNuclide)
{
    ClickNuclide("Co-60");
    int co = NucId("Co-60");
    // Clicking Co-60 lists its one window and selects it, so SelectedRoiId is set.
    ASSERT_EQ(page->RoiList->GetItemCount(), 1);
    EXPECT_EQ(page->RoiList->GetItemText(0, 2), "Default"); // COLOR NULL
    int firstRoi = page->SelectedRoiId;
    EXPECT_GT(firstRoi, 0);
    {
        ModalDriver forms;
        std::vector<wxString> shown;
        int colour = -1;
        wxString title;
        forms.Then(Peek(&shown, &colour, &title));
        wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, page->RoiList->GetId());
        // Activating opens the edit form for the selected window; a NULL colour shows as choice
        // index 0.
        page->OnRoiActivate(activate);
        EXPECT_EQ(title, "Modify ROI");
        EXPECT_EQ(shown, (std::vector<wxString>{"1100", "1400"}));
        EXPECT_EQ(colour, 0);

        // Colour index 2 appears as "Green" in the list below.
        forms.Then(Fill({"100.5", "120"}, 2, wxID_OK));
        wxCommandEvent ev = Click();
        page->OnRoiNew(ev);
        // The range check and the form's own check, then an accepted upper bound.
        forms.Then(Fill({"100", "100"}, KEEP, wxID_OK));
        forms.Then([&](wxDialog *d) {
            EXPECT_EQ(LastMessage(), "TO must be greater than FROM!");
            Fill({nullptr, "3000001"}, KEEP, wxID_OK)(d);
        });
        forms.Then([&](wxDialog *d) {
            EXPECT_EQ(LastMessage(), "Field has wrong value:To");
            Fill({"-1", "200"}, KEEP, wxID_OK)(d);
        });
        forms.Then([&](wxDialog *d) {
            EXPECT_EQ(LastMessage(), "Field has wrong value:From");
            Fill({"100", "3000000"}, KEEP, wxID_OK)(d);
        });
        page->OnRoiNew(ev);
        EXPECT_TRUE(forms.Done());
    }
    // New windows are listed in the order they were added, not by lower bound.
    EXPECT_EQ(Column(page->RoiList, 0), (std::vector<wxString>{"1100.0", "100.5", "100.0"}));
    EXPECT_EQ(Column(page->RoiList, 1), (std::vector<wxString>{"1400.0", "120.0", "3000000.0"}));
    EXPECT_EQ(Column(page->RoiList, 2), (std::vector<wxString>{"Default", "Green", "Default"}));
    EXPECT_EQ(page->SelectedRoiId, firstRoi); // new windows are not selected

    // A colour number outside the table is kept when the form is confirmed
    // without picking another colour.
    ClickRoi(1);
    int second = page->SelectedRoiId;
    Exec("UPDATE DB_ROIS SET COLOR=25 WHERE ID=" + std::to_string(second));
    page->DisplayRoiList();
    EXPECT_EQ(page->RoiList->GetItemText(1, 2), "Pink");
    {
        ModalDriver forms;
        // No text and KEEP: every field and the colour stay as the form opened them.
        forms.Then(Fill({}, KEEP, wxID_OK));
        wxCommandEvent ev = Click();
        page->OnRoiEdit(ev);
        EXPECT_TRUE(forms.Done());
    }
    TNucRoiRow roi;
    ASSERT_TRUE(ReadRoi(db, second, &roi));
    EXPECT_EQ(roi.color, 25);
    EXPECT_EQ(roi.lo, 100.5f);

    // Removing the selected window selects the first remaining one.
    TDialogScript::AnswerButton(wxYES);
    wxCommandEvent ev = Click();
    // Deletes the selected window, which is row 1 after ClickRoi(1).
    page->OnRoiDelete(ev);
    EXPECT_EQ(LastMessage(), "Do you really want to delete nuclide ROI?");
    ASSERT_EQ(page->RoiList->GetItemCount(), 2);
    // The selection moves to row 0, and SelectedRoiId matches the id stored in that row's item
    // data.
    EXPECT_EQ(page->SelectedRoiId, (int)page->RoiList->GetItemData(0));
    EXPECT_EQ(SelectedRow(page->RoiList), 0);

    // A nuclide without windows.
    InsertNuclide(db, "Sr-90", 28.79f, 4);
    // Sr-90 was written straight to the database, so the list has to be redrawn before it can be
    // clicked.
    page->DisplayNuclideList();
    ClickNuclide("Sr-90");
    EXPECT_EQ(page->RoiList->GetItemCount(), 0);
    EXPECT_TRUE(page->BtnRoiNew->IsEnabled());
    EXPECT_FALSE(page->BtnRoiEdit->IsEnabled());
    EXPECT_FALSE(page->BtnRoiDelete->IsEnabled());

    // The 51st window of a nuclide is refused before any form opens.
    int sr = NucId("Sr-90");
    // Fifty windows from 0 to 5, 10 to 15, and so on up to 490 to 495.
    for (int i = 0; i < 50; ++i)
        InsertRoi(db, sr, 10.0f * i, 10.0f * i + 5, 0);
    page->DisplayRoiList();
    EXPECT_EQ(page->RoiList->GetItemCount(), 50);
    {
        ModalDriver forms;
        // No action is queued, so Done() only holds if the page refuses before opening a form;
        // `ev` is the click built for the delete above.
        page->OnRoiNew(ev);
        EXPECT_TRUE(forms.Done());
    }
    EXPECT_EQ(LastMessage(), "A nuclide cannot have more than 50 ROIs!");
    EXPECT_EQ(ReadRois(db, sr).size(), 50u);
    // Co-60 keeps the original window and the one accepted at 100 to 3000000; the 100.5 window was
    // deleted.
    EXPECT_EQ(ReadRois(db, co).size(), 2u);

    // An empty catalogue: only "New nuclide" stays enabled.
    Exec("DELETE FROM DB_NUCLIDES");
    page->DisplayNuclideList();
    EXPECT_EQ(page->NucList->GetItemCount(), 0);
    EXPECT_EQ(page->RoiList->GetItemCount(), 0);
    EXPECT_EQ(page->SelectedNuclideId, -1);
    EXPECT_TRUE(page->BtnNucNew->IsEnabled());
    for (wxButton *b : {page->BtnNucEdit, page->BtnNucDelete, page->BtnRoiNew, page->BtnRoiEdit, page->BtnRoiDelete})
        EXPECT_FALSE(b->IsEnabled()) << b->GetLabel();
}
