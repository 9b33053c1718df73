// "Sample description" with real windows on a scratch database with the
// default data: a field and its column are made, kept and removed together.
#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "app/gui_modal_driver.h"
#include "database/sample_columns.h"
#include "measure/prep_seed.h"
#include "settings/sample_desc_page.h"
#include "settings/sample_fields.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

namespace {

// Each test starts from a database seeded with the default data, with the global DB pointed at it
// and the list already filled.
class SettingsSampleDesc : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // The page reads the global DB. TearDown resets it to an empty handle before the base
        // class drops the database.
        DB.Connection = db;
        frame = new wxFrame(nullptr, wxID_ANY, "fields", wxDefaultPosition, wxSize(1000, 700));
        page = new TSampleDescPage(frame);
        frame->Show();
        page->DisplaySampleDescList();
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        DB.Connection = IBPP::Database();
        prepseed::DefaultDataDbTest::TearDown();
    }
    // The cast assumes every dialog the page opens here is a TGenericDialog.
    static TGenericPanel *Form(wxDialog *d) { return static_cast<TGenericDialog *>(d)->Panel; }
    static void SetText(wxDialog *d, int field, const wxString &value)
    {
        static_cast<wxTextCtrl *>(Form(d)->Records[field]->Control)->SetValue(value);
    }
    static void Ok(wxDialog *d) { ModalDriver::Press(d, wxID_OK); }
    // Builds the first dialog's action: choose the type by its choice index and confirm. Index 0
    // is the Integer type used below.
    static ModalDriver::Action ChooseType(int type)
    {
        return [type](wxDialog *d) {
            static_cast<wxChoice *>(Form(d)->Records[0]->Control)->SetSelection(type);
            Ok(d);
        };
    }
    // Calls the handler directly with a default event while the driver answers the dialogs it
    // opens in order.
    void Run(void (TSampleDescPage::*handler)(wxCommandEvent &), std::initializer_list<ModalDriver::Action> actions)
    {
        ModalDriver driver;
        for (const auto &a : actions)
            driver.Then(a);
        wxCommandEvent ev;
        (page->*handler)(ev);
        EXPECT_TRUE(driver.Done());
    }
    // Setting the control state alone does not change the list's stored selection. TakeSelection
    // copies it, so the handlers act on this row.
    void Select(const wxString &name)
    {
        wxListCtrl *l = page->List.Ctrl();
        for (long i = 0; i < l->GetItemCount(); ++i)
            if (l->GetItemText(i, 0) == name) {
                l->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                page->List.TakeSelection();
                return;
            }
        ADD_FAILURE() << "no row " << name;
    }
    // Counts fields from the table itself, not from the list.
    int fieldCount() { return (int)ReadSampleDescFields(db).size(); }
    // A read-only transaction is enough to ask whether the column exists.
    bool hasColumn(const std::string &name)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
        tr->Start();
        bool has = IsSampleColumn(db, tr, name);
        tr->Commit();
        return has;
    }
    // Counts every error box since the script scope began, so callers compare before and after.
    int errorBoxes()
    {
        int n = 0;
        for (const TDialogCall &c : TDialogScript::Calls())
            n += c.caption == "Error";
        return n;
    }

    wxFrame *frame = nullptr;
    TSampleDescPage *page = nullptr;
};

TEST_F(SettingsSampleDesc, FieldAndColumnTogether)
{
    TDialogScriptScope script;
    // Baseline for the default data. Each later check is relative to it.
    const int fields = fieldCount();

    // New Integer "LOT" with empty bounds.
    Run(&TSampleDescPage::OnSampleDescNew, {ChooseType(0), [](wxDialog *d) {
                                                SetText(d, 0, "LOT");
                                                SetText(d, 1, "Lot number");
                                                Ok(d);
                                            }});
    // The field row and its column must appear together.
    EXPECT_EQ(fields + 1, fieldCount());
    EXPECT_TRUE(hasColumn("LOT"));
    for (const TSampleDescField &f : ReadSampleDescFields(db))
        if (f.name == "LOT") {
            // Empty bound fields are stored as these no-bound values.
            EXPECT_EQ(SAMPLE_DESC_NO_MIN_INT, f.mini);
            EXPECT_EQ(SAMPLE_DESC_NO_MAX_INT, f.maxi);
        }

    // Names that cannot be a new column keep the dialog open; Cancel then
    // leaves nothing in either table.
    for (const char *name : {"weight", "SERIAL", "Select", "SPECT_ID"}) {
        // Each refused name must add exactly one error box. The third queued action then cancels
        // the reopened dialog.
        const int boxes = errorBoxes();
        Run(&TSampleDescPage::OnSampleDescNew, {ChooseType(0),
                                                [name](wxDialog *d) {
                                                    SetText(d, 0, name);
                                                    SetText(d, 1, "x");
                                                    Ok(d);
                                                },
                                                [](wxDialog *d) { ModalDriver::Press(d, wxID_CANCEL); }});
        EXPECT_EQ(boxes + 1, errorBoxes()) << name;
    }
    // Only LOT was added; none of the refused names left a field.
    EXPECT_EQ(fields + 1, fieldCount());

    // Modify keeps a bound that was not edited exactly.
    prepseed::Seeder(db).exec("UPDATE DB_SAMPLE_DESCRIPTION SET MINF=1.237 WHERE NAME='THICKNESS'");
    // Refills after the direct update so the dialog loads 1.237.
    page->DisplaySampleDescList();
    Select("THICKNESS");
    // OK without touching any field. Saving must not round the unedited minimum.
    Run(&TSampleDescPage::OnSampleDescEdit, {[](wxDialog *d) { Ok(d); }});
    int thickness = 0;
    for (const TSampleDescField &f : ReadSampleDescFields(db))
        if (f.name == "THICKNESS") {
            thickness = f.id;
            EXPECT_EQ(1.237f, f.minf);
            EXPECT_EQ(60.0f, f.maxf);
        }
    // Stops the test if THICKNESS was not found, since the delete below needs it.
    ASSERT_GT(thickness, 0);

    // Delete drops the column with the field.
    Select("THICKNESS");
    // Answers the delete confirmation.
    TDialogScript::AnswerButton(wxYES);
    wxCommandEvent ev;
    page->OnSampleDescDelete(ev);
    EXPECT_FALSE(hasColumn("THICKNESS"));
    // The field count returns to the baseline, so both the LOT field and THICKNESS are accounted
    // for.
    EXPECT_EQ(fields, fieldCount());
}

} // namespace
