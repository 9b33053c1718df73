/*
 * Builds the measuring method that the acceptance roads measure with, by driving the settings
 * pages through their own handlers and form dialogs. It sets up a method with two nuclides, one
 * standard per nuclide, two sample fields, two report templates, four user messages, and export
 * and print options. Each form is filled by a ModalDriver callback that types into fields found by
 * label and presses OK, and each step then reads the database or the options back to confirm what
 * was stored. RoadSetUpMethod is the entry point: the dialogs must be scripted with no answers
 * queued, and it fills the method's ids in as it goes. It succeeds only if the method is offered
 * for sample measurement and the step added no gtest failure parts.
 */
#include "road_method.h"

#include "road_support.h"
#include "screenshot.h"

#include "app/gui_modal_driver.h"
#include "app/options.h"
#include "main/mainframe.h"
#include "measure/method_list.h"
#include "results/zolrep.h"
#include "settings/methods_page.h"
#include "settings/other_params_page.h"
#include "settings/reports_page.h"
#include "settings/settingspanel.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

#include <wx/aui/auibook.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/textctrl.h>

#include <fstream>
#include <sstream>

namespace acceptance {

namespace {

using road::Int;
using road::Rows;
using road::ShowSettingsPage;

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, which the
// template check treats as a failure.
std::string Slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// %g keeps six significant digits, so 1000 becomes "1000" and 0.5 becomes "0.5", but 1234567 would
// become "1.23457e+06".
std::string Number(double v)
{
    return std::string(wxString::Format("%g", v).utf8_str());
}

// Returns the first record whose label matches exactly. A dialog that is not a TGenericDialog, or
// a label that no record has, gives null, and the callers report that as a failed step.
TDlgRecord *Field(wxDialog *d, const wxString &label)
{
    auto *g = dynamic_cast<TGenericDialog *>(d);
    if (!g)
        return nullptr;
    for (size_t i = 0; i < g->Panel->Records.GetCount(); ++i)
        if (g->Panel->Records.Item(i)->Label == label)
            return g->Panel->Records.Item(i);
    return nullptr;
}

// Types into the form field with that label; a missing field fails the step.
void SetText(wxDialog *d, const wxString &label, const wxString &text)
{
    TDlgRecord *r = Field(d, label);
    auto *t = r ? wxDynamicCast(r->Control, wxTextCtrl) : nullptr;
    if (!t) {
        ADD_FAILURE() << "no text field \"" << label << "\" in \"" << d->GetTitle() << "\"";
        return;
    }
    t->SetValue(text);
}

// Selects the item by its exact text. A missing control or item adds a failure and leaves the
// current selection unchanged.
void Choose(wxDialog *d, const wxString &label, const wxString &item)
{
    TDlgRecord *r = Field(d, label);
    auto *c = r ? wxDynamicCast(r->Control, wxChoice) : nullptr;
    if (!c) {
        ADD_FAILURE() << "no choice \"" << label << "\" in \"" << d->GetTitle() << "\"";
        return;
    }
    const int i = c->FindString(item);
    if (i < 0) {
        ADD_FAILURE() << "\"" << label << "\" offers no \"" << item << "\"";
        return;
    }
    c->SetSelection(i);
}

// Works like SetText, but for a date picker field.
void SetDate(wxDialog *d, const wxString &label, const wxDateTime &date)
{
    TDlgRecord *r = Field(d, label);
    auto *p = r ? wxDynamicCast(r->Control, wxDatePickerCtrl) : nullptr;
    if (!p) {
        ADD_FAILURE() << "no date field \"" << label << "\" in \"" << d->GetTitle() << "\"";
        return;
    }
    p->SetValue(date);
}

void PressOk(wxDialog *d)
{
    // Pending events are processed so that anything the press queued runs before the dialog's
    // modal state is checked.
    ModalDriver::Press(d, wxID_OK);
    wxTheApp->ProcessPendingEvents();
    if (d->IsModal()) { // refused by the form: the road cannot go on with it
        ADD_FAILURE() << "\"" << d->GetTitle() << "\" refused its entries";
        // Ending the dialog with Cancel lets the blocked handler return, so the road fails instead
        // of hanging.
        d->EndModal(wxID_CANCEL);
    }
}

// Runs a page handler whose form dialog `fill` fills and confirms.
template <class Page>
bool RunForm(Page *page, void (Page::*handler)(wxCommandEvent &), const std::function<void(wxDialog *)> &fill)
{
    // The callback is armed before the handler runs, because the handler opens the modal dialog
    // and does not return until that dialog ends.
    ModalDriver driver;
    driver.Then([&](wxDialog *d) {
        fill(d);
        PressOk(d);
    });
    // The event carries the page as its object, just as a click on the page's button would.
    wxCommandEvent ev(wxEVT_BUTTON, wxID_ANY);
    ev.SetEventObject(page);
    (page->*handler)(ev);
    return driver.Done();
}

// Makes an SQL string literal by doubling each single quote, so it's becomes 'it''s'.
std::string Quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Nuclides are added first, because each standard's activity rows are keyed by the ids of the
// method's nuclides.
bool SetUpNuclidesAndStandards(TMethodsPage *page, RoadMethod *m)
{
    const std::string met = std::to_string(m->methodId);
    for (RoadNuclide &n : m->nuclides) {
        const bool done = RunForm(page, &TMethodsPage::OnMetNucNew, [&](wxDialog *d) {
            // The catalogue name is also the stored name, so the lookup below can find the row by
            // name.
            Choose(d, "Nuclide", n.catalogueName);
            SetText(d, "Name", n.catalogueName);
            SetText(d, "Detection limit", Number(n.detectionLimit));
            SetText(d, "Alarm limit Lev.1", Number(n.alarmLimit[0]));
            SetText(d, "Alarm limit Lev.2", Number(n.alarmLimit[1]));
            SetText(d, "Alarm limit Lev.3", Number(n.alarmLimit[2]));
            SetText(d, "Units", "Bq/kg");
        });
        EXPECT_TRUE(done) << "method: nuclide " << n.catalogueName;
        // The id is read back by method and name, since the form hands no id back.
        n.metNucId = Int("SELECT ID FROM DB_METHODS_NUC WHERE MET_ID=" + met + " AND NAME=" + Quoted(n.catalogueName));
        if (n.metNucId <= 0) {
            ADD_FAILURE() << "method: nuclide " << n.catalogueName << " not stored";
            return false;
        }
    }
    // One standard per nuclide, each holding that nuclide's activity only, so
    // that every nuclide's response comes from its own reference spectrum.
    for (RoadNuclide &n : m->nuclides) {
        const bool done = RunForm(page, &TMethodsPage::OnEthNew, [&](wxDialog *d) {
            SetText(d, "Name", "Standard " + n.catalogueName);
            // Referenced today: the activities need no decay up to the calibration.
            SetDate(d, "Reference date", wxDateTime::Today());
            SetDate(d, "Expire date", wxDateTime::Today() + wxDateSpan::Years(2));
            SetText(d, "Weight", Number(m->standardWeight));
            // The standard form has one field per nuclide, labelled with the catalogue name. Only
            // this standard's own nuclide gets a non-zero activity.
            for (const RoadNuclide &o : m->nuclides)
                SetText(d, wxString::FromUTF8(o.catalogueName), &o == &n ? Number(n.standardActivity) : "0");
        });
        EXPECT_TRUE(done) << "method: standard of " << n.catalogueName;
        // The new standard's id is taken from the page's selection once the handler returns.
        n.standardId = page->selectedEtalon;
        // Exactly one row must tie this nuclide to this standard with an activity above zero.
        const auto rows = Rows("SELECT ET_ID FROM DB_ET_ACTIVITY WHERE MET_NUC_ID=" + std::to_string(n.metNucId) +
                               " AND ACTIVITY>0 AND ET_ID=" + std::to_string(n.standardId));
        if (n.standardId <= 0 || rows.size() != 1) {
            ADD_FAILURE() << "method: standard of " << n.catalogueName << " not stored with its activity";
            return false;
        }
    }
    return true;
}

bool SetUpTemplatesAndMessages(TMainFrame *frame, RoadMethod *m)
{
    // The method must be selected on the Reports page, because the templates and messages are
    // stored for the selected method.
    auto *page = ShowSettingsPage<TReportsPage>(frame, SETTINGS_PAGE_REPORTS);
    if (!page || !road::SelectRow(page->Methods.Ctrl(), m->methodId) || page->Methods.SelectedId() != m->methodId) {
        ADD_FAILURE() << "templates: the method is not listed on the Reports page";
        return false;
    }
    const std::string files[] = {m->templateDir + "/underlimit.zip", m->templateDir + "/abovelimit.zip"};
    // Flag 1 takes the under-limit template and flag 2 the above-limit one, following the order of
    // files.
    for (int flag = 1; flag <= 2; ++flag) {
        const std::string &file = files[flag - 1];
        TDialogAnswer a;
        a.has_value = true;
        a.value = wxString::FromUTF8(file);
        // The queued answer supplies the file path to the dialog that AssignTemplate opens.
        TDialogScript::Answer(a);
        page->AssignTemplate(flag);
        // The stored blob is read back in its own transaction and compared byte for byte with the
        // file on disk.
        IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
        st->Prepare("SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE MET_ID=? AND FLAG=?");
        st->Set(1, int32_t(m->methodId));
        st->Set(2, int32_t(flag));
        st->Execute();
        std::string bytes;
        if (st->Fetch() && !st->IsNull(1)) {
            IBPP::Blob b = IBPP::BlobFactory(DB.Connection, tr);
            st->Get(1, b);
            b->Load(bytes);
        }
        tr->Commit();
        const std::string shipped = Slurp(file);
        EXPECT_FALSE(shipped.empty()) << "templates: " << file;
        EXPECT_TRUE(!bytes.empty() && bytes == shipped) << "templates: flag " << flag << " stored from " << file;
    }

    // A fresh database has no messages: the dialog opens empty.
    ModalDriver driver;
    driver.Then([&](wxDialog *d) {
        auto *g = dynamic_cast<TGenericDialog *>(d);
        // At most the first four records are filled, and only those whose control is a text field.
        // The message order follows the record order.
        for (size_t i = 0; g && i < 4 && i < g->Panel->Records.GetCount(); ++i)
            if (auto *t = wxDynamicCast(g->Panel->Records.Item(i)->Control, wxTextCtrl)) {
                EXPECT_TRUE(t->GetValue().empty()) << "user messages: message " << i + 1 << " before the first save";
                t->SetValue(wxString::FromUTF8(m->userMessages[i]));
            }
        PressOk(d);
    });
    wxCommandEvent ev(wxEVT_BUTTON, ID_REP_USER_MESSAGES);
    page->OnUserMessages(ev);
    EXPECT_TRUE(driver.Done()) << "user messages: the dialog";
    // Rows come ordered by id, so the expected ids 1 to 4 line up with userMessages in order.
    const auto rows = Rows("SELECT ID,DESCRIPTION FROM DB_MESSAGES ORDER BY ID");
    EXPECT_EQ(rows.size(), 4u) << "user messages: stored rows";
    for (size_t i = 0; i < rows.size() && i < 4; ++i)
        EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(i + 1), m->userMessages[i]})) << "user messages";
    return rows.size() == 4;
}

bool SetUpExportAndPrint(TMainFrame *frame, RoadMethod *m)
{
    auto *page = ShowSettingsPage<TOtherParamsPage>(frame, SETTINGS_PAGE_PARAMS);
    if (!page) {
        ADD_FAILURE() << "other parameters: no page";
        return false;
    }
    page->ExportText->SetValue(wxString::FromUTF8(m->exportFile));
    // Setting the selection in code sends no event, so the choice event below tells the page about
    // the change and enables Apply.
    page->PrintList->SetSelection(1); // "Yes"
    wxCommandEvent changed(wxEVT_CHOICE, page->PrintList->GetId());
    changed.SetEventObject(page->PrintList);
    changed.SetInt(1);
    page->PrintList->GetEventHandler()->ProcessEvent(changed);
    if (!page->ApplyButton->IsEnabled()) {
        ADD_FAILURE() << "other parameters: Apply stays disabled";
        return false;
    }
    wxCommandEvent apply(wxEVT_BUTTON, ID_PARAMS_APPLY);
    apply.SetEventObject(page->ApplyButton);
    // Apply is sent through the button's event handler, so the page's own handler updates Options.
    page->ApplyButton->GetEventHandler()->ProcessEvent(apply);
    EXPECT_EQ(std::string(Options.ExportAfterMeasureFile.utf8_str()), m->exportFile) << "other parameters: export";
    EXPECT_EQ(Options.PrintAfterMeas, 1) << "other parameters: print after the measurement";
    // Printed without a preview window, into the file the options name.
    EXPECT_EQ(Options.PrintPreview, 0) << "other parameters: print preview";
    // The print file is written to the configuration directly, because the page offers no field
    // for it; Flush must succeed for it to persist.
    auto cfg = OpenConfig(true);
    cfg->Write(kPrintFileKey, wxString::FromUTF8(m->printFile));
    EXPECT_TRUE(cfg->Flush()) << "other parameters: the print file option";
    return Options.PrintAfterMeas == 1;
}

} // namespace

// A fixed plan. Caesium measured at 2 × 1000 = 2000 passes the level 1 limit of 1500 but stays
// under 10000. Cobalt at 0.5 × 1000 = 500 stays under every limit, so the expected alarm level is
// 1.
RoadMethod RoadMethodPlan(const std::string &scratchDir)
{
    RoadMethod m;
    m.name = "Road steel";
    m.exportFile = scratchDir + "/road-export.csv";
    m.printFile = scratchDir + "/road-report.pdf";
    m.measurePeriod = 120;
    m.bgMeasurePeriod = 240;
    m.standardWeight = 1.0f;
    m.sampleWeight = "1";
    // Caesium twice its standard trips alarm level 1 (1500) and stays under
    // level 2; cobalt at half its standard stays under every limit.
    RoadNuclide cs;
    cs.catalogueName = "Cs-137";
    cs.referenceFile = "Cs137_Unshielded";
    cs.standardActivity = 1000;
    cs.alarmLimit[0] = 1500;
    cs.alarmLimit[1] = 10000;
    cs.alarmLimit[2] = 20000;
    cs.detectionLimit = 10;
    cs.sampleMultiple = 2.0;
    // Cobalt copies caesium's standard activity, limits and detection limit, and changes only its
    // name, reference file and multiple.
    RoadNuclide co = cs;
    co.catalogueName = "Co-60";
    co.referenceFile = "Co60_Unshielded";
    co.sampleMultiple = 0.5;
    m.nuclides = {cs, co};
    m.alarmLevel = 1;
    m.userMessages = {"Road: sample released", "Road: alarm level 1, keep the batch apart",
                      "Road: alarm level 2, call the officer", "Road: alarm level 3, evacuate the store"};
#ifdef ZOL_APP_DIR
    // Without ZOL_APP_DIR the directory stays empty, and the template paths become
    // "/underlimit.zip" and "/abovelimit.zip".
    m.templateDir = std::string(ZOL_APP_DIR) + "/locale/en/reports/steel";
#endif
    return m;
}

std::string RoadMeasFields(const RoadMethod &method, const std::string &sample)
{
    // For the sample "A1" this gives "SAMPLE:A1@WEIGHT:1". The fields are in the same order as the
    // two sample fields linked to the method.
    return "SAMPLE:" + sample + "@WEIGHT:" + method.sampleWeight;
}

bool RoadSetUpMethod(TMainFrame *frame, const std::string &scratchDir, RoadMethod *method)
{
    if (!TDialogScript::Active()) {
        ADD_FAILURE() << "method: the dialogs must be scripted";
        return false;
    }
    if (TDialogScript::Pending() != 0) {
        ADD_FAILURE() << "method: answers are still queued for the dialogs; the steps answer their own";
        return false;
    }
    // The pictures flag is saved first and restored after the plan replaces the whole method.
    const bool pictures = method->pictures;
    *method = RoadMethodPlan(scratchDir);
    RoadMethod &m = *method;
    m.pictures = pictures;
    // EXPECT failures do not stop the step, so the failure parts counted here are compared with
    // the count at the end to decide the result.
    const int partsBefore = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();

    wxCommandEvent show(wxEVT_MENU, wxID_ANY);
    frame->OnSettings(show);
    // The settings page must have become the frame's current panel before its pages can be shown.
    if (frame->Changer->Current != (TZolPanel *)frame->SettingsPage) {
        ADD_FAILURE() << "method: the settings page did not open";
        return false;
    }
    auto *page = ShowSettingsPage<TMethodsPage>(frame, SETTINGS_PAGE_METHODS);
    if (!page) {
        ADD_FAILURE() << "method: no methods page";
        return false;
    }

    // "Has limits" is Yes so that the nuclides' alarm limits apply; the stored row below expects
    // it as 1.
    const bool made = RunForm(page, &TMethodsPage::OnMetNew, [&](wxDialog *d) {
        SetText(d, "Name", wxString::FromUTF8(m.name));
        SetText(d, "Description", "Acceptance road: caesium and cobalt");
        Choose(d, "Geometry", "Steel");
        SetText(d, "Measure period[s]", std::to_string(m.measurePeriod));
        SetText(d, "Bg. measure period[s]", std::to_string(m.bgMeasurePeriod));
        Choose(d, "Least square analysis", "Yes");
        Choose(d, "Nuclide analysis", "No");
        Choose(d, "Mass activity", "No");
        Choose(d, "Has limits", "Yes");
    });
    EXPECT_TRUE(made) << "method: the new method's dialog";
    m.methodId = Int("SELECT ID FROM DB_METHODS WHERE NAME=" + Quoted(m.name));
    // The method must also be selected, because the nuclide, standard and field handlers act on
    // the page's currentMethodId.
    if (m.methodId <= 0 || !road::SelectRow(page->metList, m.methodId) || page->currentMethodId != m.methodId) {
        ADD_FAILURE() << "method: \"" << m.name << "\" not stored or not listed";
        return false;
    }
    const std::string met = std::to_string(m.methodId);
    // Choices are stored as numbers: Yes for least squares and limits gives "1", and No for mass
    // activity gives "0".
    EXPECT_EQ(Rows("SELECT MEASURE_PERIOD,BG_MEASURE_PERIOD,LSQ_ANALYSIS,HAS_LIMITS,MASS_ACTIVITY FROM DB_METHODS "
                   "WHERE ID=" +
                   met),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(m.measurePeriod), std::to_string(m.bgMeasurePeriod), "1", "1", "0"}}))
        << "method: stored row";

    if (!SetUpNuclidesAndStandards(page, &m))
        return false;

    for (const char *field : {"SAMPLE", "WEIGHT"}) {
        // Linking SAMPLE and then WEIGHT matches the field order that RoadMeasFields writes.
        const bool linked =
            RunForm(page, &TMethodsPage::OnMetSampleDescNew, [&](wxDialog *d) { Choose(d, "Field", field); });
        EXPECT_TRUE(linked) << "method: field " << field;
    }
    EXPECT_EQ(Int("SELECT COUNT(*) FROM DB_METHODS_SAMPLE_DESC WHERE MET_ID=" + met), 2) << "method: fields";
    EXPECT_EQ(page->metNucList->GetItemCount(), 2) << "method: nuclide list";
    EXPECT_EQ(page->ethList->GetItemCount(), 2) << "method: standard list";
    EXPECT_EQ(page->metSdList->GetItemCount(), 2) << "method: field list";
    if (m.pictures)
        SaveShot(frame, "methods");

    if (!SetUpTemplatesAndMessages(frame, &m) || !SetUpExportAndPrint(frame, &m))
        return false;

    // The remote MEAS counts in the sample measurement's method list.
    std::vector<TMethodListRow> listed;
    wxString error;
    // methodIndex becomes the method's position in the list that the sample measurement offers. If
    // the method is not listed, methodIndex keeps its earlier value.
    EXPECT_TRUE(LoadListedMethods(DB.Connection, true, &listed, &error)) << "method: list " << error;
    for (size_t i = 0; i < listed.size(); ++i)
        if (listed[i].id == m.methodId)
            m.methodIndex = int(i);
    EXPECT_GE(m.methodIndex, 0) << "method: not offered for sample measurement";

    // The step ends with the methods page shown again.
    ShowSettingsPage<TMethodsPage>(frame, SETTINGS_PAGE_METHODS);
    // Only failures of this step count (a test records no other parts).
    const int parts = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    return m.methodIndex >= 0 && parts == partsBefore;
}

} // namespace acceptance
