// The results page on a seeded scratch database: the filters, the sample
// list of one month with its colours and the selected sample's details.
#include "results/resultspanel.h"

#include "database/zol_database.h"
#include "results/results_format.h"
#include "results/results_seed.h"
#include "ui/dialogs.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listctrl.h>

#include <string>
#include <utility>

namespace {

TEST(ResultsPageGui, MonthListColoursAndDetails)
{
    restest::SeededDb seeded;
    if (!seeded.Create())
        GTEST_SKIP() << seeded.Error();
    IBPP::Database old = DB.Connection;
    DB.Connection = seeded.Conn();
    auto *frame = new wxFrame(nullptr, wxID_ANY, "results");
    auto *page = new TResultsPanel(frame);
    ASSERT_TRUE(page->OnInitialize());
    ASSERT_TRUE(page->OnActivate());

    EXPECT_EQ(page->periodFilter->GetSelection(), 0); // "Last 31 days" by default
    EXPECT_EQ(page->methodFilter->GetString(0), "*");
    EXPECT_NE(page->userFilter->FindString("O'Brien"), wxNOT_FOUND);

    int march = -1;
    for (size_t i = 0; i < page->periods.size(); ++i)
        if (page->periods[i].start.Year() == 2026 && page->periods[i].start.Month() == 3)
            march = int(i);
    ASSERT_GE(march, 1);
    page->periodFilter->SetSelection(march);
    page->DisplayFieldList(false);

    const auto &rows = page->sampleList->Rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2); // newest first
    EXPECT_EQ(rows[1].id, 1);
    EXPECT_EQ(page->sampleList->GetItemCount(), 2);
    EXPECT_EQ(page->selectedSample, 2);
    EXPECT_EQ(page->nuclideList->GetItemCount() >= 2, true);

    // Methods 1 and 4 share a name: each entry lists its own method's samples.
    for (const auto &want : {std::make_pair(1, 1), std::make_pair(4, 2)}) {
        int entry = -1;
        for (size_t i = 0; i < page->methods.size(); ++i)
            if (page->methods[i].id == want.first)
                entry = int(i) + 1; // after "*"
        ASSERT_GT(entry, 0);
        page->methodFilter->SetSelection(entry);
        page->DisplayFieldList(false);
        ASSERT_EQ(rows.size(), 1u) << want.first;
        EXPECT_EQ(rows[0].id, want.second) << want.first;
    }
    page->methodFilter->SetSelection(0);

    // The O'Brien filter binds the name.
    page->userFilter->SetSelection(page->userFilter->FindString("O'Brien"));
    page->DisplayFieldList(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 2);

    frame->Destroy();
    DB.Connection = old;
}

int CountRows(IBPP::Database db, const std::string &sql)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    int32_t n = -1;
    if (st->Fetch())
        st->Get(1, n);
    tr->Commit();
    return n;
}

// Selecting a row shows that sample's spectrum (its own channel count and
// regions) and details; Delete needs the power-user level, asks first, and
// removes the sample with its results but keeps the spectra.
TEST(ResultsPageGui, SelectionViewAndDelete)
{
    restest::SeededDb seeded;
    if (!seeded.Create())
        GTEST_SKIP() << seeded.Error();
    IBPP::Database old = DB.Connection;
    const int oldGroup = DB.Group;
    DB.Connection = seeded.Conn();
    auto *frame = new wxFrame(nullptr, wxID_ANY, "results", wxDefaultPosition, wxSize(1000, 700));
    auto *page = new TResultsPanel(frame);
    frame->Show();
    ASSERT_TRUE(page->OnInitialize());
    ASSERT_TRUE(page->OnActivate());
    for (size_t i = 0; i < page->periods.size(); ++i)
        if (page->periods[i].start.Year() == 2026 && page->periods[i].start.Month() == 3)
            page->periodFilter->SetSelection(int(i));
    page->DisplayFieldList(false);
    ASSERT_EQ(page->sampleList->Rows.size(), 2u);

    struct View {
        long row;
        int sample;
        int channels;
        int rois;
        const char *measTime;
    };
    const View views[] = {{1, 1, 1024, 2, "300s"}, {0, 2, 512, 0, "600s"}};
    for (const View &v : views) {
        page->sampleList->SetItemState(v.row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent ev(wxEVT_LIST_ITEM_SELECTED, page->sampleList->GetId());
        page->OnSampleSelect(ev);
        EXPECT_EQ(page->selectedSample, v.sample);
        EXPECT_EQ(page->sampleSpectrum.num_channels, v.channels) << v.sample;
        EXPECT_EQ(page->spectrumView->SpectPanel->Buff().rois.count, v.rois) << v.sample;
        EXPECT_EQ(page->detailsList->GetItemText(1, 1), v.measTime) << v.sample;
    }
    EXPECT_EQ(page->nuclideList->GetItemText(0, 1), "K-40"); // sample 2's rows in the order of storing

    // A user of group 2 is refused before any question.
    DB.Group = 2;
    {
        TDialogScriptScope script;
        TDialogScript::AnswerButton(wxOK);
        wxCommandEvent press(wxEVT_BUTTON);
        page->OnBtnDelete(press);
        ASSERT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].caption, "Error");
    }
    EXPECT_EQ(CountRows(seeded.Conn(), "SELECT COUNT(*) FROM DB_SAMPLES WHERE ID=2"), 1);

    // "No" keeps it, "Yes" removes sample, results and nuclide rows; the spectra stay.
    DB.Group = 1;
    for (int answer : {wxNO, wxYES}) {
        TDialogScriptScope script;
        TDialogScript::AnswerButton(answer);
        wxCommandEvent press(wxEVT_BUTTON);
        page->OnBtnDelete(press);
        ASSERT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].text, "Do you really want to delete sample from database?");
    }
    EXPECT_EQ(CountRows(seeded.Conn(), "SELECT COUNT(*) FROM DB_SAMPLES WHERE ID=2"), 0);
    EXPECT_EQ(CountRows(seeded.Conn(), "SELECT COUNT(*) FROM DB_RESULTS WHERE SMP_ID=2"), 0);
    EXPECT_EQ(CountRows(seeded.Conn(), "SELECT COUNT(*) FROM DB_RESULTS_NUC WHERE SMP_ID=2"), 0);
    EXPECT_EQ(CountRows(seeded.Conn(), "SELECT COUNT(*) FROM DB_SPECT"), 2);
    EXPECT_EQ(CountRows(seeded.Conn(), "SELECT COUNT(*) FROM DB_SAMPLES"), 5);
    ASSERT_EQ(page->sampleList->Rows.size(), 1u);
    EXPECT_EQ(page->sampleList->Rows[0].id, 1);

    frame->Destroy();
    DB.Group = oldGroup;
    DB.Connection = old;
}

} // namespace
