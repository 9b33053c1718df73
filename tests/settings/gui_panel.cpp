// The settings panel and the list helper with real windows: the notebook of
// eight pages built on the first showing, the refresh of the page that comes
// to the front, and fills that keep or fall back in their selection.
#include <gtest/gtest.h>

#include <wx/aui/auibook.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include <vector>

#include "settings/settings_list.h"
#include "settings/settings_page.h"
#include "settings/settingspanel.h"
#include "ui/dialogs.h"

namespace {

// The rows of a test list: ids and names; the fill fails after `failAfter` rows.
struct TRowsSource {
    std::vector<long> ids;
    int failAfter = -1;
};

class SettingsPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "settings", wxDefaultPosition, wxSize(900, 700));
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }
    wxFrame *frame = nullptr;
};

TEST_F(SettingsPanelTest, EightTitledPagesAfterTheFirstShowing)
{
    auto *panel = new TSettingsPanel(frame);
    EXPECT_FALSE(panel->IsInitialized());
    EXPECT_EQ(panel->GetNotebook(), nullptr);
    panel->DisplayDeviceList(); // before the pages exist: nothing happens
    panel->DisplayDevices();

    ASSERT_TRUE(panel->OnInitialize());
    ASSERT_TRUE(panel->IsInitialized());
    wxAuiNotebook *nb = panel->GetNotebook();
    ASSERT_NE(nb, nullptr);
    EXPECT_EQ(nb->GetId(), ID_SETTINGS_NOTEBOOK);
    const char *titles[] = {"Measuring devices",   "Users",       "Nuclide list",     "Sample description",
                            "Measurement methods", "Corrections", "Other parameters", "Reports"};
    ASSERT_EQ(nb->GetPageCount(), size_t(SETTINGS_PAGE_COUNT));
    for (int i = 0; i < SETTINGS_PAGE_COUNT; i++) {
        EXPECT_EQ(nb->GetPageText(i), titles[i]);
        EXPECT_EQ(nb->GetPage(i), (wxWindow *)panel->GetPage(i));
    }
    EXPECT_EQ(nb->GetSelection(), SETTINGS_PAGE_DEVICES);
    // A second initialisation builds nothing again.
    panel->OnInitialize();
    EXPECT_EQ(nb->GetPageCount(), size_t(SETTINGS_PAGE_COUNT));
}

// A list page as the page classes build them, counting its settled selections.
class TCountingPage : public TSettingsPage {
public:
    explicit TCountingPage(wxWindow *parent) : TSettingsPage(parent)
    {
        List.Create(this, 4711, {{"Name", 100}}, wxString(), wxSize(200, 200));
        Bind(wxEVT_LIST_ITEM_SELECTED, &TCountingPage::OnSelect, this, 4711);
    }
    void Fill(const TRowsSource &src)
    {
        List.BeginFill();
        bool ok = true;
        for (size_t i = 0; i < src.ids.size(); i++) {
            if (int(i) == src.failAfter) {
                ok = false;
                break;
            }
            List.AddRow(src.ids[i], {wxString::Format("row %ld", src.ids[i])});
        }
        List.EndFill(ok, [this] { Settled++; });
    }
    void OnSelect(wxListEvent &)
    {
        if (List.Filling()) {
            EventsDuringFill++;
            return;
        }
        List.TakeSelection();
        Settled++;
    }
    TSettingsList List;
    int Settled = 0;
    int EventsDuringFill = 0;
};

TEST_F(SettingsPanelTest, FillKeepsTheSelectionOrFallsBackToTheFirstRow)
{
    auto *page = new TCountingPage(frame);
    frame->Layout();

    page->Fill({{3, 5, 8}});
    EXPECT_EQ(page->List.SelectedId(), 3);
    EXPECT_EQ(page->List.ReadSelection(), 3);
    EXPECT_EQ(page->Settled, 1); // once, by the fill itself

    // The user picks row 2; a refill keeps it.
    page->List.Ctrl()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    page->List.TakeSelection();
    EXPECT_EQ(page->List.SelectedId(), 8);
    int before = page->Settled;
    page->Fill({{3, 5, 8, 9}});
    EXPECT_EQ(page->List.SelectedId(), 8);
    EXPECT_EQ(page->List.SelectedRow(), 2);
    EXPECT_EQ(page->Settled, before + 1);

    // The record is gone: the first row.
    page->Fill({{3, 5}});
    EXPECT_EQ(page->List.SelectedId(), 3);
    EXPECT_EQ(page->List.SelectedRow(), 0);

    // Empty: nothing selected.
    page->Fill({{}});
    EXPECT_EQ(page->List.SelectedId(), settingslist::kNoRecord);
    EXPECT_EQ(page->List.SelectedRow(), -1);

    // A failed read keeps the rows read so far, selects nothing.
    page->Fill({{3, 5, 8}, 2});
    EXPECT_EQ(page->List.Ctrl()->GetItemCount(), 2);
    EXPECT_EQ(page->List.SelectedId(), settingslist::kNoRecord);
    EXPECT_EQ(page->List.SelectedRow(), -1);
    EXPECT_FALSE(page->List.HasSelection());
}

TEST(SettingsListDelete, QuestionThroughTheDialogService)
{
    TDialogScriptScope script;
    TDialogScript::AnswerButton(wxNO);
    EXPECT_FALSE(ConfirmDelete(nullptr, "Delete nuclide", "Really?"));
    TDialogScript::AnswerButton(wxYES);
    EXPECT_TRUE(ConfirmDelete(nullptr, "Delete nuclide", "Really?"));
    ASSERT_EQ(TDialogScript::Calls().size(), 2u);
    EXPECT_EQ(TDialogScript::Calls()[0].caption, "Delete nuclide");
    EXPECT_TRUE(TDialogScript::Calls()[0].style & wxYES_NO);
}

} // namespace
