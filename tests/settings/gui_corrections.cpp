// "Corrections" with real windows on a scratch database with the default
// data (the steel method's thickness correction).
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>

#include "app/gui_modal_driver.h"
#include "measure/prep_seed.h"
#include "settings/corrections.h"
#include "settings/corrections_page.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

namespace {

// Reads the whole file in binary, so stored and saved tables are compared byte for byte.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the Corrections page on a database seeded with the default data. The page reads through the
// global DB.Connection, which SetUp points at the scratch database, and files are saved under a
// temporary directory named after the process id.
class SettingsCorrections : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // The page code reaches the database only through this global, so it must be set before
        // the page is built.
        DB.Connection = db;
        dir = std::filesystem::temp_directory_path() / ("zol_corrwin_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        frame = new wxFrame(nullptr, wxID_ANY, "corrections", wxDefaultPosition, wxSize(1000, 700));
        page = new TCorrectionsPage(frame);
        frame->Show();
        // Fills the method list now, so Select can find rows by method id.
        page->DisplayCorrectionsList();
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        std::filesystem::remove_all(dir);
        // Resets the global to an empty handle, so it does not hold the scratch database past the
        // base fixture's TearDown.
        DB.Connection = IBPP::Database();
        prepseed::DefaultDataDbTest::TearDown();
    }
    // The static_cast assumes every dialog the handlers open is a TGenericDialog.
    static TGenericPanel *Form(wxDialog *d) { return static_cast<TGenericDialog *>(d)->Panel; }
    static void SetText(wxDialog *d, int field, const wxString &value)
    {
        // Assumes the record at this index is a text control.
        static_cast<wxTextCtrl *>(Form(d)->Records[field]->Control)->SetValue(value);
    }
    static void Ok(wxDialog *d) { ModalDriver::Press(d, wxID_OK); }
    // Queues one action per modal dialog the handler will open, calls the handler directly, and
    // then requires that every queued action ran.
    void Run(void (TCorrectionsPage::*handler)(wxCommandEvent &), std::initializer_list<ModalDriver::Action> actions)
    {
        ModalDriver driver;
        for (const auto &a : actions)
            driver.Then(a);
        wxCommandEvent ev;
        (page->*handler)(ev);
        EXPECT_TRUE(driver.Done());
    }
    void Select(int methodId)
    {
        // Rows carry the method id as item data. After selecting a row, the helper calls
        // OnCorrMetSelect itself, so the page updates its buttons.
        wxListCtrl *l = page->List.Ctrl();
        for (long i = 0; i < l->GetItemCount(); ++i)
            if ((int)l->GetItemData(i) == methodId) {
                l->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, ID_CORR_MET_LIST);
                page->OnCorrMetSelect(ev);
                return;
            }
        ADD_FAILURE() << "no method " << methodId;
    }

    std::filesystem::path dir;
    wxFrame *frame = nullptr;
    TCorrectionsPage *page = nullptr;
};

TEST_F(SettingsCorrections, AssignSaveRemove)
{
    TDialogScriptScope script;
    int steel = 0, other = 0;
    // The default data gives one method with a correction, which becomes steel; other keeps the
    // last method without one.
    for (const TCorrMetRow &r : ReadCorrMetRows(db))
        (r.hasCorrection ? steel : other) = r.methodId;
    ASSERT_GT(steel, 0);

    // Remove the default correction: only "Assign" stays enabled.
    Select(steel);
    EXPECT_TRUE(page->DelButton->IsEnabled());
    // Queues "Yes" for the delete confirmation that OnCorrMetDel asks.
    TDialogScript::AnswerButton(wxYES);
    wxCommandEvent ev;
    page->OnCorrMetDel(ev);
    EXPECT_FALSE(MethodHasCorrection(db, steel));
    EXPECT_TRUE(page->AddButton->IsEnabled());
    EXPECT_FALSE(page->EditButton->IsEnabled());

    // Assign the shipped table on THICKNESS (the third offered field).
    const std::string table = ZOL_DATA_DIR "/corr/corr_co.txt";
    Run(&TCorrectionsPage::OnCorrMetAdd, {[&](wxDialog *d) {
        SetText(d, 0, "Steel thickness");
        static_cast<wxChoice *>(Form(d)->Records[1]->Control)->SetSelection(2);
        SetText(d, 2, wxString::FromUTF8(table));
        Ok(d);
    }});
    std::string stored;
    // The assigned table must be stored exactly as the file's bytes.
    ASSERT_TRUE(ReadCorrectionTable(db, steel, &stored));
    EXPECT_EQ(Slurp(table), stored);
    TCorrection c;
    ASSERT_TRUE(ReadCorrection(db, steel, &c));
    EXPECT_EQ("Steel thickness", c.name);

    // Save to a new file: the same bytes; onto an existing one: asked first.
    const std::string target = (dir / "saved.txt").string();
    // Queues the answer for the file dialog, naming the target path.
    TDialogScript::Answer({0, true, wxString::FromUTF8(target), -2, {}});
    page->OnCorrMetSave(ev);
    EXPECT_EQ(stored, Slurp(target));
    std::ofstream(target, std::ios::binary) << "old";
    // The call count is taken before the overwrite attempt, so the two new calls (file dialog,
    // then overwrite question) can be counted.
    const size_t calls = TDialogScript::Calls().size();
    TDialogScript::Answer({0, true, wxString::FromUTF8(target), -2, {}});
    TDialogScript::AnswerButton(wxNO);
    page->OnCorrMetSave(ev);
    ASSERT_EQ(calls + 2, TDialogScript::Calls().size());
    EXPECT_EQ(TDialogKind::Message, TDialogScript::Calls().back().kind);
    // Answering "No" leaves the existing file's contents alone.
    EXPECT_EQ("old", Slurp(target));
    TDialogScript::Answer({0, true, wxString::FromUTF8(target), -2, {}});
    TDialogScript::AnswerButton(wxYES);
    page->OnCorrMetSave(ev);
    EXPECT_EQ(stored, Slurp(target));

    // Edit changes name and field only.
    Select(steel);
    // Edit is run without a file path, so the stored table must stay byte-identical.
    Run(&TCorrectionsPage::OnCorrMetEdit, {[](wxDialog *d) {
        SetText(d, 0, "Renamed");
        static_cast<wxChoice *>(Form(d)->Records[1]->Control)->SetSelection(0);
        Ok(d);
    }});
    ASSERT_TRUE(ReadCorrection(db, steel, &c));
    EXPECT_EQ("Renamed", c.name);
    std::string after;
    ASSERT_TRUE(ReadCorrectionTable(db, steel, &after));
    EXPECT_EQ(stored, after);

    // A method without numeric fields gets "No field available!".
    const int bare = prepseed::Seeder(db).method(1, 300, "Bare");
    page->DisplayCorrectionsList();
    Select(bare);
    page->OnCorrMetAdd(ev);
    EXPECT_EQ("No field available!", TDialogScript::Calls().back().text);
}

} // namespace
