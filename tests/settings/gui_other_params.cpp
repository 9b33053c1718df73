// "Other parameters" with real windows: every control counts for "Apply",
// a letter in period or expiry keeps it off, Apply stores all eight options,
// and a new language gives the restart message once.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filefn.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "app/options.h"
#include "settings/other_params_page.h"
#include "ui/dialogs.h"

namespace {

// Saves the stored options, runs in a temporary working directory that holds a "de" catalogue,
// writes a known set of options and builds the page from them; TearDown restores the directory and
// the saved options.
class SettingsOtherParams : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = ReadOtherParamsOptions();
        // A catalogue folder for a second language, found from the working
        // directory as at run time.
        oldCwd = wxGetCwd();
        // The process id keeps parallel runs from sharing a directory.
        dir = std::filesystem::temp_directory_path() / ("zol_params_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "locale" / "de");
        // An empty file is enough: the test only needs the language list to offer a second entry.
        std::ofstream(dir / "locale" / "de" / "zolvex.mo") << "";
        wxSetWorkingDirectory(dir.string());
        TOtherParams p;
        p.exportFile = "/tmp/export.txt";
        // Apart from the export path these are the defaults of TOtherParams, and the "back" values
        // in the test (120, 24, index 0 and so on) are what the page opens with.
        WriteOtherParamsOptions(p);
        frame = new wxFrame(nullptr, wxID_ANY, "params", wxDefaultPosition, wxSize(900, 700));
        page = new TOtherParamsPage(frame);
        frame->Show();
    }
    void TearDown() override
    {
        frame->Destroy();
        wxSetWorkingDirectory(oldCwd);
        std::filesystem::remove_all(dir);
        WriteOtherParamsOptions(saved);
    }
    void choose(wxChoice *c, int index)
    {
        // SetSelection sends no event, so the choice event is built and processed by hand with the
        // index in SetInt.
        c->SetSelection(index);
        wxCommandEvent ev(wxEVT_CHOICE, c->GetId());
        ev.SetEventObject(c);
        ev.SetInt(index);
        c->GetEventHandler()->ProcessEvent(ev);
    }
    void chooseLanguage(const wxString &name)
    {
        page->LanguageList->SetStringSelection(name);
        wxCommandEvent ev(wxEVT_COMBOBOX, page->LanguageList->GetId());
        ev.SetEventObject(page->LanguageList);
        page->LanguageList->GetEventHandler()->ProcessEvent(ev);
    }
    void apply()
    {
        // Sent with the Apply id and button as source, as a real click would be.
        wxCommandEvent ev(wxEVT_BUTTON, ID_PARAMS_APPLY);
        ev.SetEventObject(page->ApplyButton);
        page->ApplyButton->GetEventHandler()->ProcessEvent(ev);
    }

    TOtherParams saved;
    wxString oldCwd;
    std::filesystem::path dir;
    wxFrame *frame = nullptr;
    TOtherParamsPage *page = nullptr;
};

TEST_F(SettingsOtherParams, ChangeAndApply)
{
    ASSERT_GE(page->LanguageList->GetCount(), 2u);
    EXPECT_FALSE(page->ApplyButton->IsEnabled());

    // Each control alone enables Apply; putting it back disables it again.
    const struct {
        const char *what;
        std::function<void()> change, back;
    } edits[] = {
        {"nuclide", [&] { choose(page->NuclideList, 2); }, [&] { choose(page->NuclideList, 1); }},
        {"period", [&] { page->PeriodText->SetValue("60"); }, [&] { page->PeriodText->SetValue("120"); }},
        {"expiry", [&] { page->ExpireText->SetValue("-2"); }, [&] { page->ExpireText->SetValue("24"); }},
        {"export", [&] { page->ExportText->SetValue("/tmp/other.txt"); },
         [&] { page->ExportText->SetValue("/tmp/export.txt"); }},
        {"language", [&] { chooseLanguage(page->LanguageList->GetString(1)); },
         [&] { chooseLanguage(page->LanguageList->GetString(0)); }},
        {"print", [&] { choose(page->PrintList, 1); }, [&] { choose(page->PrintList, 0); }},
        {"repeat", [&] { choose(page->RepeatList, 1); }, [&] { choose(page->RepeatList, 0); }},
        {"repetitions", [&] { page->RepetitionsText->SetValue("4"); }, [&] { page->RepetitionsText->SetValue("0"); }},
    };
    // Each change is undone by returning to the loaded value, so Apply has to follow a comparison
    // with the stored options, not just whether anything was edited.
    for (const auto &e : edits) {
        e.change();
        EXPECT_TRUE(page->ApplyButton->IsEnabled()) << e.what;
        e.back();
        EXPECT_FALSE(page->ApplyButton->IsEnabled()) << e.what;
    }

    // A letter in period or expiry keeps Apply off whatever else changed.
    choose(page->PrintList, 1);
    // A letter "o" in place of the zero.
    page->PeriodText->SetValue("6o");
    EXPECT_FALSE(page->ApplyButton->IsEnabled());
    page->PeriodText->SetValue("60");
    page->ExpireText->SetValue("x");
    EXPECT_FALSE(page->ApplyButton->IsEnabled());

    // Apply stores all eight, the language with the one restart message.
    page->ExpireText->SetValue("48");
    choose(page->NuclideList, 0);
    page->ExportText->SetValue("/tmp/new.txt");
    chooseLanguage(page->LanguageList->GetString(1));
    choose(page->RepeatList, 1);
    // Unlike period and expiry, "3x" here does not block Apply and is stored as 3.
    page->RepetitionsText->SetValue("3x");
    ASSERT_TRUE(page->ApplyButton->IsEnabled());
    // Recording starts here, so the only call counted is the message Apply shows.
    TDialogScriptScope script;
    TDialogScript::AnswerButton(wxOK);
    apply();
    ASSERT_EQ(1u, TDialogScript::Calls().size());
    EXPECT_EQ("Language change will take effect after restart!", TDialogScript::Calls()[0].text);
    EXPECT_EQ("Information", TDialogScript::Calls()[0].caption);
    // Apply is disabled again once the values are stored.
    EXPECT_FALSE(page->ApplyButton->IsEnabled());
    EXPECT_EQ(0, Options.StabNuclide);
    EXPECT_EQ(60, Options.GainSetupPeriod);
    EXPECT_EQ(48, Options.GainSetupExpire);
    EXPECT_EQ("/tmp/new.txt", Options.ExportAfterMeasureFile);
    // Index 1 of the language list is the "de" catalogue created in SetUp.
    EXPECT_EQ("de", Options.Locale);
    EXPECT_EQ(1, Options.PrintAfterMeas);
    EXPECT_EQ(1, Options.AutoRepeatMeas);
    EXPECT_EQ(3, Options.NumberMeasRepetions);

    // Applying again with the same language says nothing.
    page->PeriodText->SetValue("61");
    apply();
    EXPECT_EQ(1u, TDialogScript::Calls().size());
    EXPECT_EQ(61, Options.GainSetupPeriod);
}

} // namespace
