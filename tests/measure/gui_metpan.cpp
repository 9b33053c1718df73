// The method list page in a host with a page switcher, on a scratch database
// with the default data.
#include "measure/metpan.h"
#include "prep_seed.h"
#include "ui/dialogs.h"
#include "ui/gui_steps.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using prepseed::Seeder;

namespace {

// The workflow host: receives what rises from its switcher.
class HostPage : public TZolPanel {
public:
    // Command events posted from a page rise through the switcher to this host; each
    // ID_METHOD_SELECTED message appends its integer, the chosen method id, so tests can see what
    // was posted and in what order.
    explicit HostPage(wxWindow *parent) : TZolPanel(parent)
    {
        Bind(
            wxEVT_MENU, [this](wxCommandEvent &ev) { chosen.push_back(ev.GetInt()); }, ID_METHOD_SELECTED);
    }
    std::vector<int> chosen;
};

// Builds a frame whose host holds a switcher with three pages: a blank page and the two method
// pages (sample built with true, calibration with false); tests switch pages through the switcher
// as the program does.
class MethodPanelTest : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        // A fatal failure in the base setup leaves no scratch database, so nothing below may run.
        if (HasFatalFailure())
            return;
        // The pages read through the global connection; TearDown clears it again.
        DB.Connection = db;
        frame = new wxFrame(nullptr, wxID_ANY, "methods", wxDefaultPosition, wxSize(800, 600));
        host = new HostPage(frame);
        changer = new TChanger(host, 4321);
        // The sizer makes the switcher fill the host, so the pages get a real size.
        wxBoxSizer *s = new wxBoxSizer(wxVERTICAL);
        s->Add(changer, 1, wxEXPAND);
        host->SetSizer(s);
        other = new TZolPanel(changer);
        sample = new TMethodSelectPanel(changer, "Select method for sample measurement", true);
        calib = new TMethodSelectPanel(changer, "Select measurement method for calibration", false);
        changer->AddPanel(other);
        changer->AddPanel(sample);
        changer->AddPanel(calib);
        frame->Show();
        // Starting on the blank page makes each test's first Set on a method page a real
        // activation.
        ASSERT_TRUE(changer->Set(other));
        // Read before any test changes the table, so these ids are the seeded defaults only.
        std::vector<TMethodListRow> all = ReadMethodList(db);
        for (const TMethodListRow &r : all)
            defaults.push_back(r.id);
    }
    void TearDown() override
    {
        if (frame)
            frame->Destroy();
        // Events still queued by the pages are handled here, while DB.Connection is still set.
        wxTheApp->ProcessPendingEvents();
        DB.Connection.clear();
        prepseed::DefaultDataDbTest::TearDown();
    }

    // Runs queued events until the host has `n` messages or the deadline passes.
    bool WaitChosen(size_t n)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Only pending events are handled: the selection message is queued, not sent at once.
        // Returns false after five seconds, so callers can assert on it.
        while (host->chosen.size() < n && std::chrono::steady_clock::now() < end)
            wxTheApp->ProcessPendingEvents();
        return host->chosen.size() >= n;
    }

    // Ids and labels of the page's buttons, top to bottom, after the heading.
    std::vector<int> ButtonIds(TMethodSelectPanel *page, std::vector<wxString> *labels = nullptr)
    {
        std::vector<int> ids;
        // A page that was never built, or was cleaned, has no inner sizer: the list is empty.
        if (!page->innerSizer)
            return ids;
        for (wxSizerItem *item : page->innerSizer->GetChildren()) {
            // Non-button children, such as the heading, are skipped.
            wxButton *b = wxDynamicCast(item->GetWindow(), wxButton);
            if (!b)
                continue;
            ids.push_back(b->GetId());
            if (labels)
                labels->push_back(b->GetLabel());
        }
        return ids;
    }

    wxFrame *frame = nullptr;
    HostPage *host = nullptr;
    TChanger *changer = nullptr;
    TZolPanel *other = nullptr;
    TMethodSelectPanel *sample = nullptr, *calib = nullptr;
    std::vector<int> defaults; // the default methods, all with standards
};

TEST_F(MethodPanelTest, ButtonsInIdOrderByListingRule)
{
    // The wanted lists below start from exactly these three ids.
    ASSERT_EQ(defaults.size(), 3u);
    Seeder seed(db);
    // Written in falling id order: the buttons still come in id order.
    struct Case {
        int id, lsq;
        bool standard, inSample, inCalib;
    } cases[] = {
        {907, 9, true, true, true},   {906, 9, false, false, false}, {905, 1, false, false, false},
        {904, 2, false, true, true},  {903, 4, false, true, false},  {902, 0, false, true, false},
        {901, 0, false, true, false},
    };
    for (const Case &c : cases) {
        // 901 gets an empty description, which the label check below relies on.
        seed.exec("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,LSQ_ANALYSIS) VALUES (" + std::to_string(c.id) + ",'M" +
                  std::to_string(c.id) + "','" + (c.id == 901 ? "" : "about") + "'," + std::to_string(c.lsq) + ")");
        if (c.standard)
            seed.standard(c.id);
    }
    std::vector<int> wantSample = defaults, wantCalib = defaults;
    // Walking the cases backwards turns falling ids into rising ones after the defaults: sample
    // wants 901, 902, 903, 904, 907; calibration wants 904, 907.
    for (int i = int(std::size(cases)) - 1; i >= 0; --i) {
        if (cases[i].inSample)
            wantSample.push_back(cases[i].id);
        if (cases[i].inCalib)
            wantCalib.push_back(cases[i].id);
    }

    TDialogScriptScope dialogs;
    ASSERT_TRUE(changer->Set(sample));
    std::vector<wxString> labels;
    EXPECT_EQ(ButtonIds(sample, &labels), wantSample);
    EXPECT_EQ(sample->methodIds, wantSample);
    EXPECT_EQ(labels[0], "Mass activity of steel - Analysis of Cobalt in steel");
    // Index 3 is the first seeded method, after the three defaults.
    EXPECT_EQ(labels[3], "M901") << "no separator without a description";
    EXPECT_EQ(labels[4], "M902 - about");
    EXPECT_FALSE(sample->autoChosen);

    ASSERT_TRUE(changer->Set(calib));
    EXPECT_EQ(ButtonIds(calib), wantCalib);
    // Leaving a page removes its buttons.
    EXPECT_EQ(ButtonIds(sample), std::vector<int>()) << "a page left keeps no buttons";
    EXPECT_TRUE(TDialogScript::Calls().empty());
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(host->chosen.empty()) << "several methods: nothing is chosen by itself";

    // Shown again, the page reads the table again.
    seed.exec("DELETE FROM DB_METHODS WHERE ID=902");
    seed.exec("INSERT INTO DB_METHODS (ID,NAME,LSQ_ANALYSIS) VALUES (950,'New',0)");
    ASSERT_TRUE(changer->Set(sample));
    wantSample.erase(std::find(wantSample.begin(), wantSample.end(), 902));
    wantSample.push_back(950);
    EXPECT_EQ(ButtonIds(sample), wantSample);
}

TEST_F(MethodPanelTest, ForceSelectAndClickPostTheId)
{
    ASSERT_TRUE(changer->Set(sample));
    int n = int(sample->methodIds.size());
    ASSERT_EQ(n, 3);
    struct {
        int index, want;
    } cases[] = {{-1, -1}, {0, defaults[0]}, {n - 1, defaults[2]}, {n, -1}};
    for (const auto &c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(sample->ForceSelect(c.index), c.want) << c.index;
        std::string out = testing::internal::GetCapturedStdout();
        // Only a successful pick prints its line to stdout.
        if (c.want < 0)
            EXPECT_EQ(out, "") << c.index;
        else
            EXPECT_EQ(out,
                      wxString::Format("Selected method at index %d with MetId %d\n", c.index, c.want).ToStdString());
    }
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(host->chosen.empty()) << "ForceSelect posts nothing";

    std::vector<int> ids = ButtonIds(sample);
    // Button ids are method ids, so the host must receive ids[1].
    ClickButton(sample->FindWindow(ids[1]));
    EXPECT_TRUE(host->chosen.empty()) << "the message is queued, not handled at once";
    ASSERT_TRUE(WaitChosen(1));
    EXPECT_EQ(host->chosen, std::vector<int>({ids[1]}));
}

TEST_F(MethodPanelTest, SingleMethodChosenOnlyByTheCalibrationHost)
{
    Seeder seed(db);
    // Only the second default method is left.
    seed.exec("DELETE FROM DB_METHODS WHERE ID<>" + std::to_string(defaults[1]));
    TDialogScriptScope dialogs;

    ASSERT_TRUE(changer->Set(sample));
    EXPECT_EQ(ButtonIds(sample), std::vector<int>({defaults[1]}));
    // The sample page lists the single method as a button and posts nothing.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(host->chosen.empty());

    ASSERT_TRUE(changer->Set(calib));
    // With one method, the calibration page marks itself auto-chosen, shows no buttons and queues
    // the id to the host.
    EXPECT_TRUE(calib->autoChosen);
    EXPECT_TRUE(ButtonIds(calib).empty()) << "the page stays empty while the host moves on";
    ASSERT_TRUE(WaitChosen(1));
    EXPECT_EQ(host->chosen, std::vector<int>({defaults[1]}));
    EXPECT_TRUE(TDialogScript::Calls().empty());

    // With a second method the calibration host lists again.
    seed.exec("INSERT INTO DB_METHODS (ID,NAME,LSQ_ANALYSIS) VALUES (990,'Library',2)");
    // Switching away first makes the next Set a fresh activation that reads the table again.
    ASSERT_TRUE(changer->Set(other));
    ASSERT_TRUE(changer->Set(calib));
    EXPECT_FALSE(calib->autoChosen);
    EXPECT_EQ(ButtonIds(calib), std::vector<int>({defaults[1], 990}));
}

TEST_F(MethodPanelTest, RefusedActivations)
{
    Seeder seed(db);
    // Cases run in order and keep their effects: the second inserts a method into the table the
    // first emptied, and the third drops the connection with those tables already gone.
    struct Case {
        const char *what;
        std::vector<std::string> sql;
        bool dropConnection;
        const char *text; // expected in the message
    } cases[] = {
        {"empty table", {"DELETE FROM DB_METHODS"}, false, "No method defined!"},
        {"standards table gone",
         {"INSERT INTO DB_METHODS (ID,NAME) VALUES (1,'A')", "DROP TABLE DB_ET_ACTIVITY", "DROP TABLE DB_ETALONS"},
         false,
         "DB_ETALONS"},
        {"no connection", {}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &sql : c.sql)
            seed.exec(sql);
        if (c.dropConnection)
            DB.Connection.clear();
        for (TMethodSelectPanel *page : {sample, calib}) {
            // A scope for each page, so Calls holds only that activation's dialogs.
            TDialogScriptScope dialogs;
            EXPECT_FALSE(changer->Set(page));
            EXPECT_EQ(changer->Current, other) << "the previous page stays";
            ASSERT_EQ(TDialogScript::Calls().size(), 1u);
            const TDialogCall &call = TDialogScript::Calls()[0];
            EXPECT_EQ(call.kind, TDialogKind::Message);
            EXPECT_EQ(call.caption, "Error");
            // A plain message: no Yes/No or Cancel buttons.
            EXPECT_EQ(call.style & (wxYES_NO | wxCANCEL), 0);
            EXPECT_FALSE(call.text.empty());
            // Matched without regard to case; the last case only requires some text.
            EXPECT_NE(call.text.Upper().Find(wxString(c.text).Upper()), wxNOT_FOUND) << call.text;
            EXPECT_FALSE(page->autoChosen);
        }
    }
    // Built outside the switcher, the page keeps its heading alone.
    {
        TDialogScriptScope dialogs;
        // Called directly, with the connection still cleared by the last case: Display returns
        // true, lists no method and shows one error.
        sample->Clean();
        EXPECT_TRUE(sample->Display());
        EXPECT_TRUE(sample->methodIds.empty());
        ASSERT_EQ(TDialogScript::Calls().size(), 1u);
        EXPECT_EQ(TDialogScript::Calls()[0].caption, "Error");
    }
    // No refusal may have queued a selection.
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(host->chosen.empty());
}

} // namespace
