/*
 * Builds the spectra the simulator sends from reference spectra (background plus each standard's
 * net counts) and checks two acceptance steps against the program's own state. RoadCalibrate opens
 * the calibration page, posts menu commands to select the method and measure each standard and
 * then all backgrounds, and waits for each measurement while the program runs. It then checks the
 * stored calibration rows and the overview texts. RoadCheckSample checks a measured sample's
 * database rows, export line, printed PDF, report text and measuring-page message. Dialog checks
 * rely on the calls recorded by TDialogScript since a mark; the globals Device, DB, ZolReport and
 * Operation are read directly.
 */
#include "road_calib.h"

#include "road_support.h"
#include "screenshot.h"

#include "analysis/lsq.h"
#include "calibration/calib_rules.h"
#include "calibration/calibmeas.h"
#include "calibration/calibratepanel.h"
#include "calibration/calibsel.h"
#include "main/mainframe.h"
#include "measure/measurepanel.h"
#include "measure/metpan.h"
#include "measure/sammeas.h"
#include "results/results_export.h"
#include "results/zolrep.h"
#include "sim/sim_instrument.h"
#include "ui/dialogs.h"

#include <wx/textctrl.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace acceptance {

namespace {

using road::Int;
using road::Rows;
using Table = std::vector<std::vector<std::string>>;

// How long one calibration measurement may take, from its posted command until the overview is
// back.
const std::chrono::seconds kMeasureLimit(120);

std::vector<double> NetRate(const std::string &referenceFile)
{
    const std::vector<double> bg = RoadBackgroundShape(), ref = zolsim::sim_nai_shape(referenceFile);
    std::vector<double> net(1024, 0.0);
    for (size_t i = 0; i < net.size() && i < ref.size() && i < bg.size(); ++i)
        net[i] = std::max(0.0, ref[i] - bg[i]);
    return net;
}

// The whole file as bytes; a file that cannot be opened yields an empty string, which the
// print-file wait below relies on.
std::string Slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Pieces between separators. A trailing separator adds no empty piece and empty text gives none:
// "a;b;" gives {"a","b"}, while "a;;b" gives {"a","","b"}.
std::vector<std::string> Split(const std::string &text, const std::string &sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size())
        out.push_back(text.substr(from, at - from));
    if (from < text.size())
        out.push_back(text.substr(from));
    return out;
}

// Texts of the recorded dialogs captioned "Error" from index `from` on, one per line; empty when
// there were none.
std::string Errors(size_t from)
{
    std::string out;
    const auto &calls = TDialogScript::Calls();
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].caption == "Error")
            out += std::string(calls[i].text.utf8_str()) + "\n";
    return out;
}

// Queues a menu command carrying `value` as its int. It is handled only later, while a wait pumps
// events, not inside this call.
void Post(wxEvtHandler *to, int id, int value)
{
    wxCommandEvent ev(wxEVT_MENU, id);
    ev.SetInt(value);
    wxPostEvent(to, ev);
}

// One calibration measurement from the overview until the overview is back.
bool Measure(TCalibratePanel *host, int message, int value, const std::string &what)
{
    // Both the posted command and the wait below assume the overview; measuring from another page
    // would never satisfy the wait.
    if (host->changer->Current != (TZolPanel *)host->selectPanel) {
        ADD_FAILURE() << "calibration: the overview is not shown before " << what;
        return false;
    }
    const size_t calls = TDialogScript::Calls().size();
    // Starting below zero means only events of this measurement can make the count positive, not a
    // count left from the previous one.
    host->measPanel->eventCount = -1; // the activation starts it at 0
    Post(host->changer, message, value);
    // Ended means the panel counted events, the changer returned to the overview and the global
    // Operation is back at 0.
    const bool done = road::WaitUntil(
        [&] {
            return host->measPanel->eventCount > 0 && host->changer->Current == (TZolPanel *)host->selectPanel &&
                   Operation == 0;
        },
        kMeasureLimit);
    EXPECT_TRUE(done) << "calibration: " << what << " did not end";
    const std::string errors = Errors(calls);
    EXPECT_TRUE(errors.empty()) << "calibration: " << what << ": " << errors;
    bool told = false; // the operator is told that it is stored
    // Only dialogs since the mark are scanned, so a completion message from an earlier measurement
    // does not count.
    for (size_t i = calls; i < TDialogScript::Calls().size(); ++i)
        told = told || TDialogScript::Calls()[i].caption == "Calibration setup";
    EXPECT_TRUE(told) << "calibration: " << what << " ended without its completion message";
    // A missing completion message fails the test but does not stop the road; only a timeout or an
    // error box does.
    return done && errors.empty();
}

} // namespace

// The simulator's "background" reference; RoadCalibrate treats any length other than 1024 as
// unreadable.
std::vector<double> RoadBackgroundShape()
{
    return zolsim::sim_nai_shape("background");
}

// Background plus the net counts of one nuclide; `at` throws on an index outside the method's
// nuclides.
std::vector<double> RoadStandardShape(const RoadMethod &method, size_t nuclide)
{
    std::vector<double> shape = RoadBackgroundShape();
    const std::vector<double> net = NetRate(method.nuclides.at(nuclide).referenceFile);
    for (size_t i = 0; i < shape.size(); ++i)
        shape[i] += net[i];
    return shape;
}

// Background plus each nuclide's net counts scaled by its sampleMultiple: a multiple of 2 on a net
// of 1.5 adds 3.0 to that channel.
std::vector<double> RoadSampleShape(const RoadMethod &method)
{
    std::vector<double> shape = RoadBackgroundShape();
    for (const RoadNuclide &n : method.nuclides) {
        const std::vector<double> net = NetRate(n.referenceFile);
        for (size_t i = 0; i < shape.size(); ++i)
            shape[i] += n.sampleMultiple * net[i];
    }
    return shape;
}

// Needs scripted dialogs, readable reference spectra and a connected instrument, checked in that
// order. The serial is taken first so the stored spectra can be matched to this instrument.
bool RoadCalibrate(TMainFrame *frame, RoadMethod &method,
                   const std::function<void(const std::vector<double> &)> &setShape)
{
    if (!TDialogScript::Active()) {
        ADD_FAILURE() << "calibration: the dialogs must be scripted";
        return false;
    }
    if (RoadBackgroundShape().size() != 1024) {
        ADD_FAILURE() << "calibration: the reference spectra cannot be read";
        return false;
    }
    if (!Device || !Device->IsConnected()) {
        ADD_FAILURE() << "calibration: no instrument connected";
        return false;
    }
    const std::string serial(Device->GetSerial().utf8_str());

    // Called directly, so the page is current on return. The method selection that follows is
    // posted and must be waited for.
    wxCommandEvent show(wxEVT_MENU, wxID_ANY);
    frame->OnCalibrate(show);
    TCalibratePanel *host = frame->CalibratePage;
    if (frame->Changer->Current != (TZolPanel *)host) {
        ADD_FAILURE() << "calibration: the calibration page did not open";
        return false;
    }
    Post(host->changer, ID_METHOD_SELECTED, method.methodId);
    if (!road::WaitUntil([&] { return host->changer->Current == (TZolPanel *)host->selectPanel; })) {
        ADD_FAILURE() << "calibration: the method's overview did not open";
        return false;
    }

    // The shape is set before each command so the simulator is already sending that standard's
    // spectrum when the measurement starts.
    for (size_t k = 0; k < method.nuclides.size(); ++k) {
        const RoadNuclide &n = method.nuclides[k];
        setShape(RoadStandardShape(method, k));
        if (!Measure(host, ID_CALIB_STANDARD, n.standardId, "the standard of " + n.catalogueName))
            return false;
    }
    // Backgrounds follow all standards and are measured with the plain background shape.
    setShape(RoadBackgroundShape());
    if (!Measure(host, ID_CALIB_BG_ALL, 0, "all backgrounds"))
        return false;

    // Stored for these standards and this instrument: a standard spectrum and
    // a background each, and the method's local background.
    auto stored = [&](int owner, int kind) {
        // Counts calibration rows of `owner` with the given BG_FLAG whose spectrum carries this
        // serial. The calls below use 0 for a standard, 1 for its background and 2 for the
        // method's local background.
        return Int("SELECT COUNT(*) FROM DB_CALIBRATIONS C JOIN DB_SPECT S ON S.ID=C.SPECT_ID WHERE C.ET_ID=" +
                   std::to_string(owner) + " AND C.BG_FLAG=" + std::to_string(kind) + " AND S.SERIAL='" + serial + "'");
    };
    bool ok = true;
    for (const RoadNuclide &n : method.nuclides) {
        EXPECT_EQ(stored(n.standardId, 0), 1) << "calibration: standard spectrum of " << n.catalogueName;
        EXPECT_EQ(stored(n.standardId, 1), 1) << "calibration: background of the standard of " << n.catalogueName;
        // The queries run again so the return value reflects the same conditions the expectations
        // report.
        ok = ok && stored(n.standardId, 0) == 1 && stored(n.standardId, 1) == 1;
    }
    EXPECT_EQ(stored(method.methodId, 2), 1) << "calibration: the method's local background";
    ok = ok && stored(method.methodId, 2) == 1;
    const wxArrayString &states = host->selectPanel->stateTexts;
    // Two rows per nuclide plus the local background row: three nuclides give 7.
    EXPECT_EQ(states.size(), 2 * method.nuclides.size() + 1) << "calibration: overview rows";
    // The last row is left out here. Even rows must read "Calibrated:" and odd rows "Background
    // measured:".
    for (size_t i = 0; i + 1 < states.size(); ++i)
        EXPECT_TRUE(states[i].StartsWith(i % 2 ? "Background measured:" : "Calibrated:")) << states[i];
    if (!states.empty()) {
        EXPECT_TRUE(states.Last().StartsWith("Measured:")) << "calibration: local background " << states.Last();
    }
    if (method.pictures)
        SaveShot(frame, "calibration");
    return ok;
}

void RoadCheckSample(TMainFrame *frame, const RoadMethod &method, int sampleId)
{
    const std::string smp = std::to_string(sampleId);
    const Table sample = Rows("SELECT MET_ID, SAMPLE, WEIGHT FROM DB_SAMPLES WHERE ID=" + smp);
    ASSERT_EQ(sample.size(), 1u) << "checks: sample " << sampleId << " not stored";
    EXPECT_EQ(sample[0][0], std::to_string(method.methodId)) << "checks: the sample's method";
    const std::string sampleText = sample[0][1];
    // stod throws if the stored weight is not a number.
    const double weight = std::stod(sample[0][2]);
    ASSERT_GT(weight, 0) << "checks: the sample's weight";

    // Activities, within method.activityTolerance of the multiples (see there).
    // The result is an activity per weight: standard activity x standard
    // weight / sample weight.
    const Table nuc = Rows("SELECT NUCLIDE, ACTIVITY, OVER_LIMIT, BELOW_DET FROM DB_RESULTS_NUC WHERE SMP_ID=" + smp +
                           " ORDER BY ID");
    ASSERT_EQ(nuc.size(), method.nuclides.size()) << "checks: nuclide results";
    for (size_t k = 0; k < nuc.size(); ++k) {
        const RoadNuclide &n = method.nuclides[k];
        // Example: multiple 2, standard activity 100, standard weight 0.5 and sample weight 1 give
        // 2 x 100 x 0.5 / 1 = 100. It is over the limit when above alarmLimit[0].
        const double expected = n.sampleMultiple * n.standardActivity * method.standardWeight / weight;
        const bool over = expected > n.alarmLimit[0];
        EXPECT_EQ(nuc[k][0], n.catalogueName) << "checks: result row " << k;
        EXPECT_NEAR(std::stod(nuc[k][1]), expected, method.activityTolerance * expected)
            << "checks: activity of " << n.catalogueName;
        EXPECT_EQ(nuc[k][2], over ? "1" : "0") << "checks: over-limit flag of " << n.catalogueName;
        EXPECT_EQ(nuc[k][3], "0") << "checks: below detection, " << n.catalogueName;
    }
    // Indexed by alarmLevel 0 to 3. Level 0 expects no bits; level 2 expects LSQ_ALARM_NUCLIDE
    // together with LSQ_ALARM_LEVEL2.
    const int levelBit[] = {0, LSQ_ALARM_LEVEL1, LSQ_ALARM_LEVEL2, LSQ_ALARM_LEVEL3};
    const int bits = method.alarmLevel ? LSQ_ALARM_NUCLIDE | levelBit[method.alarmLevel] : 0;
    EXPECT_EQ(Int("SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=" + smp), bits) << "checks: over-limit bits";
    EXPECT_EQ(Int("SELECT UNKNOWN_NUCLIDE FROM DB_RESULTS WHERE SMP_ID=" + smp), 0) << "checks: unknown nuclide";

    // The export file ends with the sample's line as the results export writes it.
    const std::string exported = Slurp(method.exportFile);
    // A fresh export of only this sample gives the header and line the program's own export should
    // end with.
    const std::string fresh = method.exportFile + ".check";
    const TExportOutcome out =
        WriteResults(DB.Connection, wxString::FromUTF8(fresh), TResultsCondition::ForSample(sampleId), false);
    EXPECT_EQ(out.samples, 1) << "checks: export of the sample " << out.message;
    const std::vector<std::string> want = Split(Slurp(fresh), "\r\n"), lines = Split(exported, "\r\n");
    // Exactly two pieces, because Split drops the empty piece after the final CRLF; for the same
    // reason lines.back() is the last written line.
    ASSERT_EQ(want.size(), 2u) << "checks: the results export of the sample";
    ASSERT_GE(lines.size(), 2u) << "checks: export file " << method.exportFile;
    EXPECT_EQ(lines.front(), want[0]) << "checks: export header";
    EXPECT_EQ(lines.back(), want[1]) << "checks: export line";
    // The layout itself: the fixed columns, 25 nuclide groups in the header.
    const std::string head = "Date;Time;User name;Serial;Method;Over limit;Summ Act;Unknown nuclide;Measure time;"
                             "Total counts;Live time;Clock time;";
    EXPECT_EQ(lines.front().substr(0, head.size()), head) << "checks: export header";
    EXPECT_NE(lines.front().find(";Nuclide[1];Activity[1];Std.dev/Det.limit[1];Alarm limit[1];Units[1];"),
              std::string::npos)
        << "checks: export header groups";
    const std::string last = "Units[25];";
    EXPECT_TRUE(lines.front().size() > last.size() &&
                lines.front().compare(lines.front().size() - last.size(), last.size(), last) == 0)
        << "checks: export header ends with the 25th group";
    const std::vector<std::string> fields = Split(lines.back(), ";");
    ASSERT_GT(fields.size(), 12u) << "checks: export line " << lines.back();
    const Table row = Rows("SELECT USERNAME, SERIAL FROM DB_SAMPLES WHERE ID=" + smp);
    // A SYSDBA user name, in any case, appears in the export as "Administrator".
    const std::string user = wxString::FromUTF8(row[0][0]).IsSameAs("SYSDBA", false) ? "Administrator" : row[0][0];
    // Only the date's length is checked, not its value.
    EXPECT_EQ(fields[0].size(), 10u) << "checks: export date " << fields[0];
    EXPECT_EQ(fields[2], user) << "checks: export user";
    EXPECT_EQ(fields[3], row[0][1]) << "checks: export serial";
    EXPECT_EQ(fields[4], method.name) << "checks: export method";
    EXPECT_EQ(fields[7], "0") << "checks: export unknown nuclide";
    // One spectrum a second for the method's period; the PF-60 counts its
    // events from 0 and ends on the one after the preset-th.
    const int measured = Int("SELECT MEAS_TIME FROM DB_RESULTS WHERE SMP_ID=" + smp);
    EXPECT_TRUE(measured == method.measurePeriod || measured == method.measurePeriod + 1)
        << "checks: measuring time " << measured;
    EXPECT_EQ(fields[8], std::to_string(measured)) << "checks: export measuring time";
    // The over-limit field is the bits in lowercase hex without a prefix, so no alarm is "0".
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", bits);
    EXPECT_EQ(fields[5], hex) << "checks: export over-limit field";
    EXPECT_NE(std::find(fields.begin(), fields.end(), sampleText), fields.end()) << "checks: export SAMPLE field";
    std::vector<std::string> activityTexts;
    for (const RoadNuclide &n : method.nuclides) {
        // A group is found by its nuclide name. at[1] is the activity, at[3] the alarm limit
        // prefixed by ">" or "<", and at[4] the units, so five fields are needed from `at` on.
        auto at = std::find(fields.begin(), fields.end(), n.catalogueName);
        ASSERT_TRUE(at != fields.end() && fields.end() - at >= 5) << "checks: export group of " << n.catalogueName;
        activityTexts.push_back(at[1]);
        const bool over = n.sampleMultiple * n.standardActivity * method.standardWeight / weight > n.alarmLimit[0];
        EXPECT_EQ(at[3].substr(0, 1), over ? ">" : "<") << "checks: export alarm limit of " << n.catalogueName;
        EXPECT_EQ(at[4], "Bq/kg") << "checks: export units of " << n.catalogueName;
    }

    // The report of the template of the matching flag, printed into the PDF file.
    EXPECT_TRUE(road::WaitUntil([&] { return Slurp(method.printFile).size() > 4; }, std::chrono::seconds(30)))
        << "checks: the print file " << method.printFile;
    EXPECT_EQ(Slurp(method.printFile).substr(0, 5), "%PDF-") << "checks: the print file is a PDF";
    EXPECT_EQ(ZolReport.sampleId, sampleId) << "checks: the report's sample";
    const std::string report(ZolReport.reportText.utf8_str());
    // The alarm page's text must appear exactly when alarmLevel is above 0; the template flag is
    // alarmLevel + 1.
    const bool alarmPage = report.find("ALARM: ACTIVITY ABOVE THE LIMIT") != std::string::npos;
    EXPECT_EQ(alarmPage, method.alarmLevel > 0) << "checks: report template of flag " << method.alarmLevel + 1;
    EXPECT_NE(report.find(sampleText), std::string::npos) << "checks: report holds the sample " << sampleText;
    EXPECT_NE(report.find(row[0][1]), std::string::npos) << "checks: report holds the instrument " << row[0][1];
    for (size_t k = 0; k < activityTexts.size(); ++k)
        EXPECT_NE(report.find(activityTexts[k]), std::string::npos)
            << "checks: report holds the activity " << activityTexts[k] << " of " << method.nuclides[k].catalogueName;
    EXPECT_NE(report.find("<VEC"), std::string::npos) << "checks: report holds the spectrum picture";
    // A picture whose first layer sums to zero would show no spectrum.
    double plotted = 0;
    for (float v : ZolReport.plot.layer0)
        plotted += v;
    EXPECT_GT(plotted, 0) << "checks: the report's picture shows the spectrum";

    // The alarm level's own message on the measuring page.
    TSampleMeasPanel *page = frame->MeasurePage ? frame->MeasurePage->measPanel : nullptr;
    ASSERT_TRUE(page && page->messageText) << "checks: measuring page";
    const std::string shown(page->messageText->GetValue().utf8_str());
    // `at` throws if userMessages has no entry for the alarm level.
    EXPECT_NE(shown.find(method.userMessages.at(size_t(method.alarmLevel))), std::string::npos)
        << "checks: user message shown: " << shown;
}

} // namespace acceptance
