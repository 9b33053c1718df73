// Every window a user can reach, checked for what it shows (tests/ui/
// layout_check.h): the road's scratch database with the default data, the
// program started and logged in with a simulated SN-80, then each page of the
// main window and each dialog in turn, and each tab of a notebook. CTest runs
// it on a 1280 x 1024 and on a 1024 x 768 screen, each under a window manager
// as a desktop has (window_manager.h). Every window of kMustCheck is reached,
// or the test fails: the data an edit form needs is seeded first.
#include "road.h"
#include "road_support.h"
#include "screenshot.h"
#include "window_manager.h"

#include "app/gui_modal_driver.h"
#include "main/infopan.h"
#include "app/lng.h"
#include "main/mainframe.h"
#include "app/zolpanel.h"
#include "calibration/calib_rules.h"
#include "calibration/calibbrws.h"
#include "calibration/calibmeas.h"
#include "calibration/calibsel.h"
#include "calibration/calibratepanel.h"
#include "measure/measurepanel.h"
#include "measure/metpan.h"
#include "measure/gainsetup.h"
#include "measure/samdesc.h"
#include "measure/sammeas.h"
#include "results/reportframe.h"
#include "results/resultspanel.h"
#include "settings/corrections_page.h"
#include "settings/methods_page.h"
#include "settings/nuclidespage.h"
#include "settings/reports_page.h"
#include "settings/sample_desc_page.h"
#include "settings/settingspanel.h"
#include "settings/users_page.h"
#include "sim/sim_balance.h"
#include "ui/gendlg.h"
#include "ui/layout_check.h"
#include "ui/scalesdlg.h"
#include "ui/user_string.h"

#include <wx/aui/auibook.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/listctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

namespace {

using acceptance::PumpUntil;

// Windows known to fail the check, each with the reason; their findings are
// printed, not failed.
const std::set<std::string> kKnownToFail = {};

// The windows the test must reach; the settings pages come on top, one per
// page of the settings notebook.
const std::vector<std::string> kMustCheck = {
    "main window: start",
    "main window: settings with the instrument applied",
    "main window: method list",
    "main window: sample description",
    "main window: stored-spectrum browser",
    "main window: log import",
    "main window: measuring",
    "main window: gain setup",
    "main window: calibration method list",
    "main window: calibration overview",
    "main window: calibration measuring",
    "main window: calibration spectra browser",
    "main window: results",
    "main window: results, tab \"Details\"",
    "export data",
    "new user",
    "edit user",
    "new nuclide",
    "edit nuclide",
    "new region",
    "edit region",
    "new sample field: type",
    "new sample field",
    "edit sample field",
    "new method",
    "edit method",
    "new method field",
    "new method nuclide",
    "edit method nuclide",
    "new standard",
    "edit standard",
    "new correction",
    "edit correction",
    "user messages",
    "information",
    "user strings",
    "language selection",
    "weighing",
    "report preview",
};

class Layout : public acceptance::Road {
protected:
    void SetUp() override
    {
        // The window manager starts before Road::SetUp, and its Error must be empty, so a missing
        // window manager fails the test at once.
        wm = std::make_unique<acceptance::TWindowManager>();
        ASSERT_EQ(wm->Error(), "");
        Road::SetUp();
        // The size text, for example "1024x768", prefixes every failure and screenshot name, so
        // the findings of the two CTest screen sizes can be told apart.
        const wxRect screen = wxDisplay(0u).GetGeometry();
        size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
        // After this, every call of the inherited windowShown hook checks the given window under
        // the name passed with it.
        windowShown = [this](wxWindow *w, const std::string &name) { Look(w, name); };
    }

    // Checks the window as it is now shown; failures name it.
    void Look(wxWindow *window, const std::string &name)
    {
        // Only top-level windows can be checked, so a page of the main window is checked through
        // the frame.
        auto *top = wxDynamicCast(window, wxTopLevelWindow);
        ASSERT_NE(top, nullptr) << name;
        // Layout runs and drawing is awaited first, so the check sees the sizes the user would
        // see.
        top->Layout();
        acceptance::WaitForDrawing(top);
        std::vector<std::string> found = layoutcheck::CheckLayout(top);
        // The toolkit's messages taken from gtk now are counted among this window's findings.
        for (const std::string &w : gtk.Take())
            found.push_back("the toolkit said " + w);
        // Every window is recorded here whether it passes or not; the test compares this list with
        // kMustCheck at the end.
        checked.push_back(name);
        if (std::getenv("ZOL_LAYOUT_SHOTS")) {
            std::string file = "layout-" + size + "-" + name;
            // Turns the name into a file name: for example, "layout-1024x768-main window: results"
            // becomes "layout-1024x768-main_window__results".
            for (char &c : file)
                c = std::isalnum((unsigned char)c) || c == '-' ? c : '_';
            acceptance::SaveShot(top, file);
        }
        // For a listed window the findings are printed and the check passes; a listed window with
        // no findings is reported as well.
        if (kKnownToFail.count(name)) {
            for (const std::string &f : found)
                printf("known to fail on this branch: %s: %s: %s\n", size.c_str(), name.c_str(), f.c_str());
            if (found.empty())
                printf("listed as known to fail, yet passes: %s: %s\n", size.c_str(), name.c_str());
            return;
        }
        // Each finding is a separate non-fatal failure, so the run goes on to the remaining
        // windows.
        for (const std::string &f : found)
            ADD_FAILURE() << size << ": " << name << ": " << f;
    }

    // Runs `open`, which shows modal dialogs one after the other: each is
    // checked under its name, then closed by its step (the last one cancelled
    // unless told otherwise). False when they did not all come.
    struct ModalStep {
        std::string name;
        // Ends the dialog; when it is null, the driver cancels the dialog with
        // EndModal(wxID_CANCEL).
        std::function<void(wxDialog *)> close;
    };
    bool LookAtModals(const std::vector<ModalStep> &steps, const std::function<void()> &open)
    {
        // The driver handles each modal dialog in the order the steps were registered with Then,
        // so open must show them in that order; Done reports whether every step ran.
        ModalDriver driver;
        for (const ModalStep &step : steps)
            driver.Then([this, &step](wxDialog *d) {
                Look(d, step.name);
                if (step.close)
                    step.close(d);
                else
                    d->EndModal(wxID_CANCEL);
            });
        open();
        return driver.Done();
    }
    void LookAtModal(const std::string &name, const std::function<void()> &open,
                     const std::function<void(wxDialog *)> &close = nullptr)
    {
        EXPECT_TRUE(LookAtModals({{name, close}}, open)) << size << ": " << name << " did not open";
    }

    // The main window with `page` of its switcher shown.
    void LookAtPage(const std::string &name)
    {
        // Pending events are handled first, so a page switch posted earlier has taken effect when
        // Look runs.
        wxTheApp->ProcessPendingEvents();
        Look(frame, "main window: " + name);
    }

    // Shows a sub-page without the run that would bring it up (a live
    // measurement needs a calibrated method): the same controls, laid out.
    static void ShowDirectly(TChanger *changer, TZolPanel *page)
    {
        // Runs the page's OnInitialize once, as a real switch would, and marks it in Initialized
        // so a later real switch does not repeat it.
        for (int i = 0; i < changer->Count; ++i)
            if (changer->Pages[i] == page && !changer->Initialized[i]) {
                page->OnInitialize();
                changer->Initialized[i] = 1;
            }
        // The current page is deactivated, hidden and detached before the new one is added, so the
        // sizer holds exactly one page.
        if (changer->Current) {
            changer->Current->OnDeactivate();
            changer->Current->Hide();
            changer->Sizer->Detach(changer->Current);
        }
        changer->Current = page;
        page->Show();
        changer->Sizer->Add(page, 1, wxEXPAND | wxALL, 0);
        changer->Sizer->Layout();
    }

    // Calls the frame's menu handler directly with a generic menu event, then handles whatever
    // that handler posted.
    static void Menu(TMainFrame *frame, void (TMainFrame::*handler)(wxCommandEvent &))
    {
        wxCommandEvent ev(wxEVT_MENU, wxID_ANY);
        (frame->*handler)(ev);
        wxTheApp->ProcessPendingEvents();
    }

    // The event is processed at once by the target's handler; the tests pass a method ID with
    // ID_METHOD_SELECTED and 0 with the other commands.
    static void Post(wxWindow *target, int id, int value)
    {
        wxCommandEvent ev(wxEVT_MENU, id);
        ev.SetInt(value);
        target->GetEventHandler()->ProcessEvent(ev);
        wxTheApp->ProcessPendingEvents();
    }

    template <class Page>
    Page *Settings(int index)
    {
        return acceptance::road::ShowSettingsPage<Page>(frame, index);
    }

    // Selects the first row as a click would; false for an empty list.
    static bool SelectFirst(wxListCtrl *list)
    {
        // SelectRow is given the item data of row 0, not the row index.
        return list && list->GetItemCount() > 0 && acceptance::road::SelectRow(list, long(list->GetItemData(0)));
    }

    template <class Page>
    void LookAtForm(Page *page, void (Page::*handler)(wxCommandEvent &), const std::string &name)
    {
        // The handler is called directly with a button event whose source is the page; the form it
        // shows is the modal that LookAtModal waits for.
        LookAtModal(name, [&] {
            wxCommandEvent ev(wxEVT_BUTTON, wxID_ANY);
            ev.SetEventObject(page);
            (page->*handler)(ev);
        });
    }

    void MeasurePages();
    void CalibrationPages();
    void SettingsPages();
    void OtherDialogs();

    // Shows each other tab of each notebook of `window` in turn, as a click on
    // it would, checks the window under the tab's name and goes back.
    void LookAtTabs(wxWindow *window, const std::string &name)
    {
        // Collects the window and every descendant shown on screen, breadth first, without
        // entering other top-level windows. The loop indexes because push_back would invalidate
        // iterators over the growing vector.
        std::vector<wxWindow *> tree{window};
        for (size_t i = 0; i < tree.size(); ++i)
            for (wxWindow *c : tree[i]->GetChildren())
                if (!c->IsTopLevel() && c->IsShownOnScreen())
                    tree.push_back(c);
        for (wxWindow *w : tree) {
            auto *book = wxDynamicCast(w, wxNotebook);
            if (!book)
                continue;
            // The selected tab was already checked along with the window, so only the other tabs
            // are shown; the original selection is restored afterwards.
            const int was = book->GetSelection();
            for (size_t page = 0; page < book->GetPageCount(); ++page)
                if (int(page) != was) {
                    book->SetSelection(page);
                    wxTheApp->ProcessPendingEvents();
                    // For example, this produces "main window: results, tab \"Details\"", an entry
                    // of kMustCheck.
                    Look(window, name + ", tab \"" + std::string(book->GetPageText(page).utf8_str()) + "\"");
                }
            book->SetSelection(size_t(was));
            wxTheApp->ProcessPendingEvents();
        }
    }

    std::unique_ptr<acceptance::TWindowManager> wm;
    layoutcheck::TGtkCriticals gtk;
    std::string size;
    std::vector<std::string> checked;
};

void Layout::MeasurePages()
{
    // The measure menu must make the measure panel the frame's current page.
    Menu(frame, &TMainFrame::OnMeasure);
    TMeasurePanel *measure = frame->MeasurePage;
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(measure));
    LookAtPage("method list");
    // The smallest method ID stands for the default data's first method; the ASSERT fails if the
    // data has none.
    const int method = acceptance::road::Int("SELECT MIN(ID) FROM DB_METHODS");
    ASSERT_GT(method, 0);
    // Selecting a method must move the measure page to the description panel.
    Post(measure, ID_METHOD_SELECTED, method);
    ASSERT_EQ(measure->changer->Current, static_cast<TZolPanel *>(measure->descPanel));
    LookAtPage("sample description");
    // Each command must create its panel and make it current; the ASSERTs fail the step if the
    // panel does not exist.
    Post(measure, ID_SAMPLE_SIMULATE, 0);
    ASSERT_NE(measure->browsePanel, nullptr);
    EXPECT_EQ(measure->changer->Current, measure->browsePanel);
    LookAtPage("stored-spectrum browser");
    Post(measure, ID_SAMPLE_LOAD_FROM_DEVICE, 0);
    ASSERT_NE(measure->importPanel, nullptr);
    EXPECT_EQ(measure->changer->Current, measure->importPanel);
    LookAtPage("log import");
    ShowDirectly(measure->changer, static_cast<TZolPanel *>(measure->measPanel));
    LookAtPage("measuring");
    // Returns to the method list, so later steps start from the same page a user would.
    measure->changer->Set(measure->methodPanel);
}

void Layout::CalibrationPages()
{
    Menu(frame, &TMainFrame::OnGainSetup);
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(frame->GainSetupPage));
    LookAtPage("gain setup");

    Menu(frame, &TMainFrame::OnCalibrate);
    TCalibratePanel *calib = frame->CalibratePage;
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(calib));
    LookAtPage("calibration method list");
    // Uses the same method as the measuring pages.
    const int method = acceptance::road::Int("SELECT MIN(ID) FROM DB_METHODS");
    Post(calib, ID_METHOD_SELECTED, method);
    ASSERT_EQ(calib->changer->Current, static_cast<TZolPanel *>(calib->selectPanel));
    LookAtPage("calibration overview");
    // "All backgrounds": a live measurement of the simulator's spectra.
    Post(calib, ID_CALIB_BG_ALL, 0);
    ASSERT_EQ(calib->changer->Current, static_cast<TZolPanel *>(calib->measPanel));
    LookAtPage("calibration measuring");
    // Still on the measuring panel after the check, which means the run lasted through it; the
    // one-second pace set in the test keeps the run going.
    EXPECT_EQ(calib->changer->Current, static_cast<TZolPanel *>(calib->measPanel)) << "measuring while checked";
    // Leaving asks whether to stop; the script says yes.
    Post(calib, ID_CALIB_FINISHED, 0);
    EXPECT_EQ(calib->changer->Current, static_cast<TZolPanel *>(calib->selectPanel));
    // Opens the stored calibration spectra from the overview that the finished run returned to.
    Post(calib, ID_CALIB_BROWSE_LOCAL, 0);
    EXPECT_EQ(calib->changer->Current, static_cast<TZolPanel *>(calib->browsePanel));
    LookAtPage("calibration spectra browser");

    Menu(frame, &TMainFrame::OnResults);
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(frame->ResultsPage));
    LookAtPage("results");
    // Also checks the results notebook's other tabs, including "Details" from kMustCheck.
    LookAtTabs(frame, "main window: results");
    LookAtModal("export data", [&] {
        wxCommandEvent ev(wxEVT_BUTTON, wxID_ANY);
        frame->ResultsPage->OnBtnExport(ev);
    });
}

void Layout::SettingsPages()
{
    Menu(frame, &TMainFrame::OnSettings);
    ASSERT_EQ(frame->Changer->Current, static_cast<TZolPanel *>(frame->SettingsPage));
    TSettingsPanel *panel = frame->SettingsPage;
    // Checks each settings page once under its tab text; the test counts these names against
    // SETTINGS_PAGE_COUNT at the end.
    for (int i = 0; i < SETTINGS_PAGE_COUNT; ++i) {
        Settings<TSettingsPage>(i);
        LookAtPage("settings: " + std::string(panel->GetNotebook()->GetPageText(size_t(i)).utf8_str()));
    }

    auto *users = Settings<TUsersPage>(SETTINGS_PAGE_USERS);
    LookAtForm(users, &TUsersPage::OnUserNew, "new user");
    // An edit form opens only with a row selected; kMustCheck still requires "edit user", so an
    // empty list fails the test at the end.
    if (SelectFirst(users->Users.Ctrl()))
        LookAtForm(users, &TUsersPage::OnUserEdit, "edit user");

    auto *nuclides = Settings<TNuclidesPage>(SETTINGS_PAGE_NUCLIDES);
    LookAtForm(nuclides, &TNuclidesPage::OnNuclideNew, "new nuclide");
    // The nuclide list is expected to hold default data, so its edit form is opened
    // unconditionally.
    EXPECT_TRUE(SelectFirst(nuclides->NucList));
    LookAtForm(nuclides, &TNuclidesPage::OnNuclideEdit, "edit nuclide");
    LookAtForm(nuclides, &TNuclidesPage::OnRoiNew, "new region");
    if (SelectFirst(nuclides->RoiList))
        LookAtForm(nuclides, &TNuclidesPage::OnRoiEdit, "edit region");

    auto *fields = Settings<TSampleDescPage>(SETTINGS_PAGE_SAMPLE_DESC);
    // The type first (a list of choices: the form with its "Define choices"), then the field.
    const bool both = LookAtModals({{"new sample field: type",
                                     [](wxDialog *d) {
                                         // Selects entry 2 of the type form's first choice before
                                         // pressing OK, so that the field form follows as the
                                         // second dialog.
                                         auto *form = dynamic_cast<TGenericDialog *>(d);
                                         if (form && form->Panel->Records.GetCount() > 0)
                                             if (auto *c = wxDynamicCast(form->Panel->Records[0]->Control, wxChoice))
                                                 c->SetSelection(2);
                                         ModalDriver::Press(d, wxID_OK);
                                     }},
                                    {"new sample field", nullptr}},
                                   [&] {
                                       wxCommandEvent ev(wxEVT_BUTTON, wxID_ANY);
                                       fields->OnSampleDescNew(ev);
                                   });
    EXPECT_TRUE(both) << size << ": new sample field did not open";
    EXPECT_TRUE(SelectFirst(fields->List.Ctrl()));
    LookAtForm(fields, &TSampleDescPage::OnSampleDescEdit, "edit sample field");

    auto *methods = Settings<TMethodsPage>(SETTINGS_PAGE_METHODS);
    LookAtForm(methods, &TMethodsPage::OnMetNew, "new method");
    EXPECT_TRUE(SelectFirst(methods->metList));
    LookAtForm(methods, &TMethodsPage::OnMetEdit, "edit method");
    // A method that still has a field to offer.
    bool offered = false;
    // Tries each method in turn until one opens the field form. A method that opens no form must
    // have shown some other scripted dialog since mark instead.
    for (long row = 0; row < methods->metList->GetItemCount() && !offered; ++row) {
        acceptance::road::SelectRow(methods->metList, long(methods->metList->GetItemData(row)));
        const size_t mark = TDialogScript::Calls().size();
        offered = LookAtModals({{"new method field", nullptr}}, [&] {
            wxCommandEvent ev(wxEVT_BUTTON, wxID_ANY);
            methods->OnMetSampleDescNew(ev);
        });
        EXPECT_TRUE(offered || !DialogsSince(mark).empty()) << "no form and no reason";
    }
    EXPECT_TRUE(offered) << size << ": new method field did not open";
    // Goes back to the first method for the nuclide and standard forms.
    SelectFirst(methods->metList);
    LookAtForm(methods, &TMethodsPage::OnMetNucNew, "new method nuclide");
    if (SelectFirst(methods->metNucList))
        LookAtForm(methods, &TMethodsPage::OnMetNucEdit, "edit method nuclide");
    LookAtForm(methods, &TMethodsPage::OnEthNew, "new standard");
    if (SelectFirst(methods->ethList))
        LookAtForm(methods, &TMethodsPage::OnEthEdit, "edit standard");

    auto *corrections = Settings<TCorrectionsPage>(SETTINGS_PAGE_CORRECTIONS);
    LookAtForm(corrections, &TCorrectionsPage::OnCorrMetAdd, "new correction");
    if (SelectFirst(corrections->List.Ctrl()))
        LookAtForm(corrections, &TCorrectionsPage::OnCorrMetEdit, "edit correction");

    auto *reports = Settings<TReportsPage>(SETTINGS_PAGE_REPORTS);
    LookAtForm(reports, &TReportsPage::OnUserMessages, "user messages");
}

void Layout::OtherDialogs()
{
    LookAtModal("information", [&] { ShowInfoDialog(frame); });

    // The dialog gets a one-entry list, so it has a row to show.
    TUserStringDialog strings(frame);
    wxArrayString list;
    list.Add("A predefined text");
    LookAtModal("user strings", [&] { strings.Execute(&list); });

    // The language choice is a window only outside the script.
    TDialogScript::End();
    // End turns off the dialog script for the language dialog only; Begin restores it right after.
    wxString language = "en";
    LookAtModal("language selection", [&] { SelectLangDlg(frame, &language); });
    TDialogScript::Begin();

    // A balance that never answers keeps the weighing dialog up.
    sim::PtyBalance::Knobs knobs;
    // A silent balance never answers, so the dialog waits until the step presses Cancel.
    knobs.silent = true;
    sim::PtyBalance balance(sim::PtyBalance::SICS, knobs);
    // The driver file comes from the source tree and the port is the balance's pseudo-terminal;
    // the dialog is heap-allocated and is destroyed after the check.
    auto *scales = new TScalesDialog(frame, std::string(ZOL_SOURCE_DIR) + "/data/scalesdrv/sics.scl",
                                     balance.slave_path());
    float weight = 0;
    LookAtModal(
        "weighing", [&] { scales->Measure(&weight); },
        [](wxDialog *d) { ModalDriver::Press(d, wxID_CANCEL); });
    scales->Destroy();

    const std::string page = scratch / "report.html";
    // Writes a small page into the scratch directory for the report frame to preview.
    std::ofstream(page) << "<html><body><h1>Sample report No. 1</h1><p>Cs-137 12.3 Bq/kg</p></body></html>";
    auto *report = new TReportFrame(_("Sample report"), wxPoint(50, 50), wxSize(650, 540), frame);
    TReportPrintMode mode;
    // Print must succeed and leave the frame shown, so that Look can check it.
    ASSERT_TRUE(report->Print(wxString::FromUTF8(page), true, mode));
    ASSERT_TRUE(report->IsShown());
    Look(report, "report preview");
    report->Destroy();
    // Processing idle time lets the destroyed frame actually be deleted before the test goes on.
    wxTheApp->ProcessIdle();
}

TEST_F(Layout, EveryWindowShowsEveryControl)
{
    // The steps depend on their order: the database must exist before login, and login must happen
    // before the instrument is applied.
    ROAD_STEP("database administration", CreateDatabase(false));
    ROAD_STEP("login and the main window", StartAndLogin());
    LookAtPage("start");
    ROAD_STEP("instrument", SetUpInstrument(acceptance::RoadModel::SN80, false));
    LookAtPage("settings with the instrument applied");
    // Under a window manager, as a user's desktop has one.
    ROAD_STEP("the sample form and a form dialog from the keyboard", SampleFormByKeys());
    ROAD_STEP("the main window from the keyboard", MainWindowByKeys());
    // A spectrum a second, as the instrument sends them: a calibration run
    // lasts while its page is checked.
    instrument->packets->set_spectrum_pace(std::chrono::seconds(1));
    ROAD_STEP("measuring pages", MeasurePages());
    ROAD_STEP("calibration and results pages", CalibrationPages());
    ROAD_STEP("settings pages and their forms", SettingsPages());
    ROAD_STEP("the other dialogs", OtherDialogs());
    // Lists every checked window, so the log shows what each screen size covered.
    printf("checked on %s: %zu windows\n", size.c_str(), checked.size());
    for (const std::string &name : checked)
        printf("  %s\n", name.c_str());
    // Each name in kMustCheck must appear among the checked windows.
    for (const std::string &name : kMustCheck)
        EXPECT_NE(std::find(checked.begin(), checked.end(), name), checked.end()) << size << ": " << name
                                                                                  << " was not reached";
    // rfind with position 0 is a prefix test. The count must equal SETTINGS_PAGE_COUNT, so each
    // page was checked once and none twice.
    size_t settingsPages = 0;
    for (const std::string &name : checked)
        settingsPages += name.rfind("main window: settings: ", 0) == 0;
    EXPECT_EQ(settingsPages, size_t(SETTINGS_PAGE_COUNT)) << size << ": settings pages reached";
    // Quit also verifies that no window stays open and that every scripted answer was used.
    ROAD_STEP("quit", Quit());
}

} // namespace
