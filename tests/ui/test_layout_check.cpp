// The layout rules on a window made to break each of them, and on one that
// breaks none.
#include "ui/gui_steps.h"
#include "ui/layout_check.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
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

TEST(LayoutCheck, ASizedWindowPasses)
{
    wxDialog dlg(nullptr, wxID_ANY, "sized");
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(&dlg, wxID_ANY, "A label of some length"), 0, wxALL, 5);
    sizer->Add(new wxTextCtrl(&dlg, wxID_ANY, "text"), 0, wxEXPAND | wxALL, 5);
    sizer->Add(new wxButton(&dlg, wxID_OK, "A long button text"), 0, wxALL, 5);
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
