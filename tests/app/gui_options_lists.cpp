// Column widths of real list controls, stored by list name.
#include "app_test_env.h"

#include <wx/frame.h>
#include <wx/listctrl.h>

#include <map>
#include <sstream>

namespace {

class ListsTest : public ::testing::Test {
protected:
    // Every test gets a fresh parent frame for its lists. Destroying it in TearDown also takes the
    // child list controls with it, including those made with a bare new.
    void SetUp() override { frame = new wxFrame(nullptr, wxID_ANY, "lists"); }
    void TearDown() override { frame->Destroy(); }

    // Builds a report-mode list with the given number of columns, headed "c0", "c1" and so on,
    // each created `width` pixels wide (50 unless given).
    wxListCtrl *List(int columns, int width = 50)
    {
        auto *l = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
        for (int i = 0; i < columns; ++i)
            l->AppendColumn(wxString::Format("c%d", i), wxLIST_FORMAT_LEFT, width);
        return l;
    }
    // Parses the scratch local config as key=value lines: the key is the text before the first '='
    // and the value is everything after it. Lines without '=' are skipped, and a repeated key
    // keeps its last value.
    std::map<std::string, std::string> Stored()
    {
        std::map<std::string, std::string> out;
        std::istringstream in(apptest::ReadFile(cfg.local()));
        std::string line;
        while (std::getline(in, line))
            if (size_t eq = line.find('='); eq != std::string::npos)
                out[line.substr(0, eq)] = line.substr(eq + 1);
        return out;
    }

    apptest::ScratchConfig cfg;
    TZolOptions options;
    wxFrame *frame = nullptr;
};

} // namespace

// A stored width applies only to its own column: TabNucList00=120 sets column 0, while columns 1
// and 2 keep their built 50. After saving, one key exists per existing column, so a three-column
// list writes 00 to 02 and no 03.
TEST_F(ListsTest, StoredWidthsApplyAndAllColumnsAreWritten)
{
    apptest::WriteFile(cfg.local(), "TabNucList00=120\n");
    wxListCtrl *nuc = List(3);
    options.AddListCtrl("TabNucList", nuc);
    EXPECT_EQ(nuc->GetColumnWidth(0), 120);
    EXPECT_EQ(nuc->GetColumnWidth(1), 50);
    EXPECT_EQ(options.ListCount, 1);

    nuc->SetColumnWidth(2, 75);
    options.SaveFieldsDim();
    auto s = Stored();
    EXPECT_EQ(s["TabNucList00"], "120");
    EXPECT_EQ(s["TabNucList01"], "50");
    EXPECT_EQ(s["TabNucList02"], "75");
    EXPECT_EQ(s.count("TabNucList03"), 0u);
}

// Registering one control under two names loads both in order. USERS01=60 is applied after
// TabUserList01=90, so column 1 ends at 60. On save, both names get the control's current widths.
TEST_F(ListsTest, UsersListUnderTwoNamesTheLatterWinning)
{
    apptest::WriteFile(cfg.local(), "TabUserList00=80\nTabUserList01=90\nUSERS01=60\n");
    wxListCtrl *users = List(3);
    options.AddListCtrl("TabUserList", users);
    options.AddListCtrl("USERS", users);
    EXPECT_EQ(users->GetColumnWidth(0), 80);
    EXPECT_EQ(users->GetColumnWidth(1), 60);
    EXPECT_EQ(users->GetColumnWidth(2), 50);
    options.SaveFieldsDim();
    auto s = Stored();
    for (const char *name : {"TabUserList", "USERS"}) {
        EXPECT_EQ(s[std::string(name) + "00"], "80") << name;
        EXPECT_EQ(s[std::string(name) + "01"], "60") << name;
        EXPECT_EQ(s[std::string(name) + "02"], "50") << name;
    }
}

// A stored width, or one the program gives, narrower than the column's
// header text is widened to show it; wider ones stay.
TEST_F(ListsTest, ColumnsShowTheirHeadersWhole)
{
    // The stored 10 for column 0, and the 20 the code gives column 1, are both narrower than their
    // header text. Both must end more than 10 pixels wider than that text, while column 2's 300 is
    // kept.
    apptest::WriteFile(cfg.local(), "TabMetList00=10\n");
    auto *list = new wxListCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    list->AppendColumn("Check norm. summ. activity 1", wxLIST_FORMAT_LEFT, 125);
    list->AppendColumn("Nuclide analysis", wxLIST_FORMAT_LEFT, 20);
    list->AppendColumn("Units", wxLIST_FORMAT_LEFT, 300);
    options.AddListCtrl("TabMetList", list);
    for (int col = 0; col < 2; ++col) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list->GetColumn(col, item);
        EXPECT_GT(list->GetColumnWidth(col), list->GetTextExtent(item.GetText()).x + 10) << col;
    }
    EXPECT_EQ(list->GetColumnWidth(2), 300);
    // Columns made anew on a list registered before.
    list->InsertColumn(3, "A header made later", wxLIST_FORMAT_LEFT, 15);
    // Registering the same name with the same control again still widens the newly inserted column
    // 3 to fit its header.
    options.AddListCtrl("TabMetList", list);
    EXPECT_GT(list->GetColumnWidth(3), list->GetTextExtent("A header made later").x + 10);
}

// A second control under a name already taken is neither stored nor given the stored widths, so it
// keeps its built 30 and slot 0 still points at the first control. Name matching is
// case-sensitive, so "results" takes a new slot.
TEST_F(ListsTest, RegisteringAgainChangesNothing)
{
    apptest::WriteFile(cfg.local(), "RESULTS00=111\n");
    wxListCtrl *first = List(2);
    options.AddListCtrl("RESULTS", first);
    EXPECT_EQ(first->GetColumnWidth(0), 111);
    first->SetColumnWidth(0, 40);
    wxListCtrl *rebuilt = List(2, 30);
    options.AddListCtrl("RESULTS", rebuilt);
    EXPECT_EQ(rebuilt->GetColumnWidth(0), 30) << "no stored widths for a second registration";
    EXPECT_EQ(options.ListCount, 1);
    EXPECT_EQ(options.Lists[0].Ctrl, first);
    options.AddListCtrl("results", rebuilt);
    EXPECT_EQ(options.ListCount, 2) << "names are compared exactly";
}

// Destroying a registered control clears its slot's pointer to null. A later save then keeps the
// 44 written while the control lived. The next control registered under that name reuses slot 0
// and gets 44.
TEST_F(ListsTest, ADestroyedListIsForgottenAndItsNameTakesTheNextOne)
{
    apptest::WriteFile(cfg.local(), "NUCRESULTS00=70\n");
    wxListCtrl *first = List(2);
    options.AddListCtrl("NUCRESULTS", first);
    first->SetColumnWidth(0, 44);
    options.SaveFieldsDim();
    first->Destroy(); // its window was closed
    EXPECT_EQ(options.Lists[0].Ctrl, nullptr);
    options.SaveFieldsDim(); // reads no destroyed control
    EXPECT_EQ(Stored()["NUCRESULTS00"], "44");

    wxListCtrl *next = List(2);
    options.AddListCtrl("NUCRESULTS", next);
    EXPECT_EQ(next->GetColumnWidth(0), 44);
    EXPECT_EQ(options.ListCount, 1);
    EXPECT_EQ(options.Lists[0].Ctrl, next);
}

// Indexes from 100 up are written in full (WIDE100) rather than in two digits. The list has 101
// columns so that index 100 exists, and 84 and 73 are wider than the headers so widening does not
// alter them.
TEST_F(ListsTest, ColumnsFrom100UseThreeDigits)
{
    // Widths that show the headers ("c100"), which a column never goes below.
    apptest::WriteFile(cfg.local(), "WIDE100=73\nWIDE99=84\n");
    wxListCtrl *wide = List(101, 60);
    options.AddListCtrl("WIDE", wide);
    EXPECT_EQ(wide->GetColumnWidth(99), 84);
    EXPECT_EQ(wide->GetColumnWidth(100), 73);
    options.SaveFieldsDim();
    auto s = Stored();
    EXPECT_EQ(s["WIDE00"], "60");
    EXPECT_EQ(s["WIDE100"], "73");
}
