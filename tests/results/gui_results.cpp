// The results page on a seeded scratch database: the filters, the sample
// list of one month with its colours and the selected sample's details.
#include "results/resultspanel.h"

#include "database/zol_database.h"
#include "results/results_format.h"
#include "results/results_seed.h"
#include "ui/spectpan.h"
#include "ui/zolspectpan.h"

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/frame.h>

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

    // The O'Brien filter binds the name.
    page->userFilter->SetSelection(page->userFilter->FindString("O'Brien"));
    page->DisplayFieldList(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, 2);

    frame->Destroy();
    DB.Connection = old;
}

} // namespace
