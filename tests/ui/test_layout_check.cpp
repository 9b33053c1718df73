// The layout rules on a window made to break each of them, and on one that
// breaks none.
#include "ui/gui_steps.h"
#include "ui/layout_check.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

namespace {

bool Has(const std::vector<std::string> &found, const std::string &control, const std::string &problem)
{
    for (const std::string &f : found)
        if (f.find(control) != std::string::npos && f.find(problem) != std::string::npos)
            return true;
    return false;
}

// Shows the dialog modally and returns what the check found in it.
std::vector<std::string> Checked(wxDialog *dlg)
{
    std::vector<std::string> found;
    TGuiSteps steps;
    steps.When([dlg] { return dlg->IsModal(); },
               [&] {
                   found = layoutcheck::CheckLayout(dlg);
                   dlg->EndModal(wxID_CANCEL);
               },
               "checked");
    steps.Start(dlg);
    dlg->ShowModal();
    return found;
}

} // namespace

TEST(LayoutCheck, NamesEachBrokenRule)
{
    wxDialog dlg(nullptr, wxID_ANY, "broken", wxDefaultPosition, wxSize(300, 200));
    new wxButton(&dlg, wxID_ANY, "A long button text", wxPoint(5, 5), wxSize(40, 12));
    new wxStaticText(&dlg, wxID_ANY, "first", wxPoint(5, 60), wxSize(80, 30));
    new wxStaticText(&dlg, wxID_ANY, "second", wxPoint(50, 70), wxSize(80, 30));
    new wxTextCtrl(&dlg, wxID_ANY, "", wxPoint(250, 120), wxSize(120, 40));
    const std::vector<std::string> found = Checked(&dlg);
    EXPECT_TRUE(Has(found, "\"A long button text\"", "below its best height")) << ::testing::PrintToString(found);
    EXPECT_TRUE(Has(found, "\"A long button text\"", "pixels its text needs")) << ::testing::PrintToString(found);
    EXPECT_TRUE(Has(found, "\"first\"", "overlaps wxStaticText \"second\"")) << ::testing::PrintToString(found);
    EXPECT_TRUE(Has(found, "wxTextCtrl", "outside the window's client area")) << ::testing::PrintToString(found);
}

// Each rule on texts and on parents, on a window made to break it; the
// control is named by its text (or the text before it) and the finding by
// its words.
TEST(LayoutCheck, NamesCutTextsAndClippedControls)
{
    wxDialog dlg(nullptr, wxID_ANY, "cut", wxDefaultPosition, wxSize(760, 560));
    // A button entirely outside its parent panel, and one half out of it.
    auto *panel = new wxPanel(&dlg, wxID_ANY, wxPoint(5, 5), wxSize(200, 60));
    new wxButton(panel, wxID_ANY, "Out of sight", wxPoint(220, 5));
    new wxButton(panel, wxID_ANY, "Half out", wxPoint(150, 10));
    new wxCheckBox(&dlg, wxID_ANY, "A check box with a long text", wxPoint(220, 5), wxSize(60, -1));
    new wxRadioButton(&dlg, wxID_ANY, "A radio button with a long text", wxPoint(220, 45), wxSize(60, -1));
    // Two lines in the height of one.
    auto *low = new wxStaticText(&dlg, wxID_ANY, "A label of\ntwo lines", wxPoint(320, 5));
    low->SetSize(low->GetBestSize().x, low->GetBestSize().y / 2);
    // A notebook too narrow for its tabs.
    auto *book = new wxNotebook(&dlg, wxID_ANY, wxPoint(5, 90), wxSize(90, 100));
    book->AddPage(new wxPanel(book), "The first tab's long text", true);
    book->AddPage(new wxPanel(book), "The second tab's long text");
    // A report list with a header narrower than its header text, and one
    // without a header narrower than a cell's text.
    auto *headed = new wxListCtrl(&dlg, wxID_ANY, wxPoint(120, 90), wxSize(200, 100), wxLC_REPORT);
    headed->AppendColumn("A long column header", wxLIST_FORMAT_LEFT, 40);
    auto *bare = new wxListCtrl(&dlg, wxID_ANY, wxPoint(340, 90), wxSize(200, 100), wxLC_REPORT | wxLC_NO_HEADER);
    bare->AppendColumn("Value", wxLIST_FORMAT_LEFT, 40);
    bare->InsertItem(0, "A cell with a long text");
    // A status strip cell narrower than its text.
    auto *bar = new wxStatusBar(&dlg, wxID_ANY, wxSTB_DEFAULT_STYLE);
    bar->SetSize(5, 300, 400, 30);
    const int widths[] = {60, -1};
    bar->SetFieldsCount(2, widths);
    bar->SetStatusText("A long status text", 0);
    const std::vector<std::string> found = Checked(&dlg);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"\"Out of sight\"", "is cut by its parent wxPanel"},
        {"\"Half out\"", "is cut by its parent wxPanel"},
        {"\"A check box with a long text\"", "pixels its text needs"},
        {"\"A radio button with a long text\"", "pixels its text needs"},
        {"\"A label of two lines\"", "below its best height"},
        {"tab \"The first tab's long text\"", "wide its text needs"},
        {"column 0 \"A long column header\"", "wide its header text needs"},
        {"column 0 \"Value\" cuts row 0 \"A cell with a long text\"", "wide it needs"},
        {"cell 0 \"A long status text\"", "wide its text needs"},
    };
    for (const auto &e : expected)
        EXPECT_TRUE(Has(found, e.first, e.second)) << e.first << ": " << ::testing::PrintToString(found);
}

// A label wrapped by the toolkit at its width needs the height of its lines
// there, though its best height (of one line) fits.
TEST(LayoutCheck, NamesAWrappedLabelTooLowForItsLines)
{
    wxDialog dlg(nullptr, wxID_ANY, "wrapped", wxDefaultPosition, wxSize(300, 200));
    auto *label = new wxStaticText(&dlg, wxID_ANY, "Some words that wrap at a narrow width", wxPoint(5, 5));
    using Wrap = void (*)(void *, gboolean);
    const auto wrap = layoutcheck::detail::Gtk<Wrap>("gtk_label_set_line_wrap");
    ASSERT_NE(wrap, nullptr);
    wrap(label->GetHandle(), TRUE);
    label->SetSize(label->GetBestSize().x / 3, label->GetBestSize().y);
    new wxButton(&dlg, wxID_OK, "OK", wxPoint(5, 100)); // a sole child would fill the dialog
    const std::vector<std::string> found = Checked(&dlg);
    EXPECT_TRUE(Has(found, "\"Some words that wrap at a narrow width\"", "of height its text needs"))
        << ::testing::PrintToString(found);
}

TEST(LayoutCheck, ASizedWindowPasses)
{
    wxDialog dlg(nullptr, wxID_ANY, "sized");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dlg, wxID_ANY, "A label of some length"), 0, wxALL, 5);
    sizer->Add(new wxTextCtrl(&dlg, wxID_ANY, "text"), 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxButton(&dlg, wxID_OK, "A long button text"), 0, wxALL, 5);
    // A box, and a notebook whose hidden page would break the rules if shown.
    auto *box = new wxStaticBoxSizer(wxVERTICAL, &dlg, "A box");
    box->Add(new wxCheckBox(box->GetStaticBox(), wxID_ANY, "A check box in the box"), 0, wxALL, 5);
    box->Add(new wxRadioButton(box->GetStaticBox(), wxID_ANY, "A radio button in the box"), 0, wxALL, 5);
    sizer->Add(box, 0, wxEXPAND | wxALL, 5);
    auto *book = new wxNotebook(&dlg, wxID_ANY);
    auto *shown = new wxPanel(book);
    auto *shownSizer = new wxBoxSizer(wxVERTICAL);
    // A list with a header: a cell may be wider than its column, which the
    // user can widen.
    auto *list = new wxListCtrl(shown, wxID_ANY, wxDefaultPosition, wxSize(300, 120), wxLC_REPORT);
    list->AppendColumn("Nuclide");
    list->SetColumnWidth(0, wxLIST_AUTOSIZE_USEHEADER);
    list->InsertItem(0, "A cell wider than its column's header");
    shownSizer->Add(list, 1, wxEXPAND | wxALL, 5);
    shown->SetSizer(shownSizer);
    auto *hidden = new wxPanel(book);
    new wxButton(hidden, wxID_ANY, "A long button text", wxPoint(5, 5), wxSize(20, 10));
    book->AddPage(shown, "Shown", true);
    book->AddPage(hidden, "Hidden");
    sizer->Add(book, 1, wxEXPAND | wxALL, 5);
    // A scrolled panel whose rows lie below its visible part.
    auto *scrolled = new wxScrolledWindow(&dlg, wxID_ANY, wxDefaultPosition, wxSize(300, 60));
    auto *rows = new wxBoxSizer(wxVERTICAL);
    for (int i = 0; i < 10; ++i)
        rows->Add(new wxStaticText(scrolled, wxID_ANY, "Row " + std::to_string(i)), 0, wxALL, 5);
    scrolled->SetSizer(rows);
    scrolled->SetScrollRate(0, 10);
    sizer->Add(scrolled, 0, wxEXPAND | wxALL, 5);
    auto *bar = new wxStatusBar(&dlg, wxID_ANY);
    bar->SetStatusText("A status text");
    sizer->Add(bar, 0, wxEXPAND);
    dlg.SetSizerAndFit(sizer);
    EXPECT_EQ(Checked(&dlg), std::vector<std::string>{});
}

TEST(LayoutCheck, CollectsTheToolkitsCriticals)
{
    layoutcheck::TGtkCriticals criticals;
    g_log("Gtk", G_LOG_LEVEL_WARNING, "a warning is printed only");
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "gtk_box_gadget_distribute: assertion 'size >= 0' failed in GtkScrollbar");
    EXPECT_EQ(criticals.Take(), std::vector<std::string>{"Gtk-CRITICAL: gtk_box_gadget_distribute: assertion 'size "
                                                          ">= 0' failed in GtkScrollbar"});
    EXPECT_TRUE(criticals.Take().empty());
}
