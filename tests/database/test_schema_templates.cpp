// The data files of the default data: the five report-template archives and
// the steel correction table, as built into the build tree's application
// directory.
#include "database/db_test_support.h"
#include "database/zol_database.h"
#include "database/default_data.h"
#include "database/scratch_db.h"
#include "schema_catalog.h"

#include <gtest/gtest.h>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Entries of a zip archive: name -> bytes.
std::map<std::string, std::string> readZip(const std::string &path)
{
    // An archive that cannot be opened yields an empty map, which the callers' entry checks then
    // reject.
    std::map<std::string, std::string> out;
    wxFFileInputStream file(wxString::FromUTF8(path));
    if (!file.IsOk())
        return out;
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    // The comma expression hands each new entry to the unique_ptr, freeing the previous one, then
    // tests it; a null entry ends the loop.
    while (entry.reset(zip.GetNextEntry()), entry) {
        std::string data;
        char buf[4096];
        // Reads the current entry in 4096-byte chunks until a read delivers nothing.
        while (zip.Read(buf, sizeof buf).LastRead() > 0)
            data.append(buf, zip.LastRead());
        // Names are taken in Unix form so keys such as "template.html" do not depend on the
        // platform's path separator.
        out[std::string(entry->GetName(wxPATH_UNIX).utf8_str())] = data;
    }
    return out;
}

// The words of a page as the report's substitution sees them.
std::vector<std::string> words(const std::string &text)
{
    // Splits on blanks, '<', '>', '=' and '"', keeping empty words, e.g. `<img src="vec_graph">`
    // gives "", "img", "src", "", "vec_graph", "".
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (std::string(" \n\r\t><=\"").find(c) != std::string::npos) {
            out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    return out; // text after the last separator is not part of the report
}

std::string upper(std::string s)
{
    // The cast through unsigned char keeps toupper defined for bytes above 127, such as those of
    // UTF-8 text.
    for (char &c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// An archive path relative to the template folder, an index into DefaultMethods, and whether the
// page is the above-limit one that must carry the alarm text.
struct TemplateCase {
    const char *file;
    int method;
    bool alarm;
};

const TemplateCase kTemplates[] = {
    {"/steel/underlimit.zip", DEF_METHOD_STEEL, false}, {"/steel/abovelimit.zip", DEF_METHOD_STEEL, true},
    {"/dust/underlimit.zip", DEF_METHOD_DUST, false},   {"/dust/abovelimit.zip", DEF_METHOD_DUST, true},
    {"/geo/geotemp.zip", DEF_METHOD_GEO, false},
};

// Only a scratch database; tests that need services install their own.
class TemplateFilesTest : public scratch::ScratchDbTest {};

} // namespace

TEST_F(TemplateFilesTest, EveryArchiveIsAReportOfItsMethod)
{
    // The columns that column tokens may name, from a database with the default data.
    std::set<std::string> columns;
    {
        // A database with the schema plus the default sample columns, so the column set also holds
        // fields such as THICKNESS.
        IBPP::Database db = db_.connect();
        TZolDatabase zdb;
        zdb.CreateDBStruct(db);
        schema_test::exec(db, DefaultSampleColumnStatements());
        // The same four tables that fillTemplate reads its column tokens from.
        for (const std::string &c :
             schema_test::rows(db, "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME IN "
                                   "('DB_SAMPLES','DB_SPECT','DB_RESULTS','DB_GAIN_SETUP')"))
            columns.insert(c);
    }
    ASSERT_TRUE(columns.count("THICKNESS"));
    std::set<std::string> descriptionFields;
    // Every default description field; a token that names one must also be a field of the page's
    // method.
    for (const TDefSampleField &f : DefaultSampleFields())
        descriptionFields.insert(f.name);
    const std::set<std::string> nucFields = {"NAME", "UNITS", "ACTIVITY", "ACT_SD", "SIGN", "ALARM_LIMIT"};
    // Captures the row index and the field, case-insensitively, e.g. "NUC2.act_sd" gives 2 and
    // "act_sd".
    const std::regex nucToken("NUC([0-9]+)\\.(.*)", std::regex::icase);
    const std::regex picture("<img src=\"vec_graph\" width=\"[0-9]+\" height=\"[0-9]+\"[^>]*>");

    std::map<std::string, std::string> pages;
    for (const TemplateCase &t : kTemplates) {
        SCOPED_TRACE(t.file);
        const TDefMethod &method = DefaultMethods()[t.method];
        std::set<std::string> methodFields;
        for (int f : method.fields)
            methodFields.insert(DefaultSampleFields()[f].name);

        const auto entries = readZip(std::string(ZOL_APP_DIR) + "/" + DefaultTemplateFolder("en") + t.file);
        // Each archive must hold exactly one entry, template.html.
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_TRUE(entries.count("template.html"));
        const std::string page = entries.at("template.html");
        pages[t.file] = page;
        // Text that is not valid UTF-8 does not come back from the wxString round trip with its
        // own length.
        EXPECT_EQ(wxString::FromUTF8(page.data(), page.size()).utf8_str().length(), page.size()) << "not UTF-8";
        ASSERT_FALSE(page.empty());
        // Needed because words drops whatever follows the last separator; a final newline makes
        // sure the last word is seen.
        EXPECT_EQ(page.back(), '\n');

        // The spectrum picture: one image of source vec_graph with its size,
        // and no other image tag before it that the rewrite could take.
        EXPECT_TRUE(std::regex_search(page, picture));
        const std::vector<std::string> ws = words(page);
        int imgs = 0, graphs = 0;
        std::set<std::string> tokens;
        for (const std::string &w : ws) {
            imgs += w == "img";
            graphs += w == "vec_graph";
            // "$(WEIGHT)" has size 9, so substr(2, 6) gives "WEIGHT".
            const size_t p = w.find("$(");
            if (p == std::string::npos)
                continue;
            // A token only counts as a whole word.
            ASSERT_EQ(p, 0u) << w;
            ASSERT_EQ(w.back(), ')') << w;
            tokens.insert(w.substr(2, w.size() - 3));
        }
        EXPECT_EQ(imgs, 1);
        EXPECT_EQ(graphs, 1);

        // One more than the highest NUC index, e.g. tokens NUC0 to NUC5 give 6 rows.
        int nuclideRows = 0;
        bool alarmColumn = false;
        for (const std::string &name : tokens) {
            std::smatch m;
            if (std::regex_match(name, m, nucToken)) {
                EXPECT_TRUE(nucFields.count(upper(m[2]))) << name;
                nuclideRows = std::max(nuclideRows, std::atoi(m[1].str().c_str()) + 1);
                alarmColumn |= upper(m[2]) == "ALARM_LIMIT";
                continue;
            }
            // Every token that is not a nuclide token must name a column of the four tables, in
            // any letter case.
            EXPECT_TRUE(columns.count(upper(name))) << "no such column: " << name;
            // THICKNESS, for instance, may only appear on steel pages, because only the steel
            // method has that field.
            if (descriptionFields.count(upper(name))) {
                EXPECT_TRUE(methodFields.count(upper(name))) << name << " is not a field of the method";
            }
        }
        // The sample, when and by whom it was measured, and every method nuclide.
        for (const char *must : {"ID", "SAMPLE", "WEIGHT", "DATE_TIME", "USERNAME", "SERIAL", "MEAS_TIME"})
            EXPECT_TRUE(tokens.count(must)) << must;
        // Every field of the method must appear on the page.
        for (const std::string &f : methodFields)
            EXPECT_TRUE(tokens.count(f)) << f;
        // The page needs at least one row per method nuclide, and every row it has must carry all
        // five fields below; ALARM_LIMIT is checked separately.
        EXPECT_GE(nuclideRows, (int)method.nuclides.size());
        for (int n = 0; n < nuclideRows; ++n)
            for (const char *f : {"NAME", "ACTIVITY", "SIGN", "ACT_SD", "UNITS"})
                EXPECT_TRUE(tokens.count("NUC" + std::to_string(n) + "." + f)) << n << f;
        // An alarm-limit column appears exactly when the method has limits.
        EXPECT_EQ(alarmColumn, method.hasLimits == 1);
        // The alarm text appears exactly on the above-limit pages.
        EXPECT_EQ(page.find("ALARM: ACTIVITY ABOVE THE LIMIT") != std::string::npos, t.alarm);
    }
    // The under- and above-limit pages of a method must differ.
    EXPECT_NE(pages["/steel/underlimit.zip"], pages["/steel/abovelimit.zip"]);
    EXPECT_NE(pages["/dust/underlimit.zip"], pages["/dust/abovelimit.zip"]);
}

namespace {

// The correction table as the corrections page checks it before storing it:
// a number, an optional "Param:" line, then points "x ... y" with x not
// decreasing. Returns the points, or an error text.
std::string parseTable(const std::string &text, double &scale, std::vector<std::pair<double, double>> &points)
{
    std::istringstream in(text);
    std::string line;
    // The whole string must parse as a number, so empty text or "1.5x" is rejected.
    auto number = [](const std::string &s, double &v) {
        if (s.empty())
            return false;
        char *end = nullptr;
        v = std::strtod(s.c_str(), &end);
        return *end == '\0';
    };
    if (!std::getline(in, line) || !number(line, scale))
        return "line 1 is not a number";
    // A "Param:" line is accepted once, and only before the first point.
    bool headerAllowed = true;
    // Starts below any real value, so the first x is always accepted.
    double previous = -1e99;
    while (std::getline(in, line)) {
        if (headerAllowed && line.find("Param:") != std::string::npos) {
            headerAllowed = false;
            continue;
        }
        double x, y;
        // x is the text before the first space and y the text after the last, so anything in
        // between is ignored; a blank line fails because empty text is not a number.
        if (!number(line.substr(0, line.find(' ')), x) || !number(line.substr(line.rfind(' ') + 1), y))
            return "bad point: " + line;
        // Equal x values pass; only a decrease is rejected.
        if (x < previous)
            return "x decreases at: " + line;
        previous = x;
        headerAllowed = false;
        points.push_back({x, y});
    }
    return "";
}

// The factor the measurement takes for a field value.
double factor(double scale, const std::vector<std::pair<double, double>> &points, double value)
{
    // Values below the first point take its y, values at or past the last take the last y, and
    // values in between are interpolated linearly. For points (10,1.0) and (12,1.041), a value of
    // 11 gives 1.0 + 0.041*1/2 = 1.0205.
    const double x = value * scale;
    if (points.empty())
        return 1;
    if (x < points.front().first)
        return points.front().second;
    for (size_t i = 1; i < points.size(); ++i)
        if (x < points[i].first) {
            const auto &a = points[i - 1], &b = points[i];
            return a.second + (b.second - a.second) * (x - a.first) / (b.first - a.first);
        }
    return points.back().second;
}

} // namespace

TEST(CorrectionTable, SteelThicknessTableIsValidAndCorrectsSelfAttenuation)
{
    // The correction file lives under the application directory.
    std::ifstream in(std::string(ZOL_APP_DIR) + "/" + DEF_CORRECTION_FILE, std::ios::binary);
    ASSERT_TRUE(in.good());
    std::ostringstream s;
    s << in.rdbuf();
    double scale = 0;
    std::vector<std::pair<double, double>> points;
    ASSERT_EQ(parseTable(s.str(), scale, points), "");
    // A scale of 1 means field values are used as they are.
    EXPECT_EQ(scale, 1.0);
    ASSERT_GE(points.size(), 10u);
    // It covers the field's range (4 to 60 mm) and is 1 at the standard's 10 mm.
    const TDefSampleField &thickness = DefaultSampleFields()[3];
    ASSERT_STREQ(thickness.name, DEF_CORRECTION_FIELD);
    EXPECT_LE(points.front().first, thickness.minf);
    EXPECT_GE(points.back().first, thickness.maxf);
    // A field value of 10 must give a factor of exactly 1.
    EXPECT_DOUBLE_EQ(factor(scale, points, 10), 1.0);
    // Thicker steel absorbs more of its own Co-60 radiation: the factor grows.
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_GT(points[i].second, points[i - 1].second);
    EXPECT_NEAR(factor(scale, points, 4), 0.884, 1e-9);
    // 11 lies midway between the two points around it, so the result is the mean of their factors.
    EXPECT_NEAR(factor(scale, points, 11), (1.000 + 1.041) / 2, 1e-9);
    EXPECT_NEAR(factor(scale, points, 2), 0.884, 1e-9);   // below the table: first value
    EXPECT_NEAR(factor(scale, points, 100), 2.278, 1e-9); // beyond it: last value
}

namespace {

// The report's token substitution, reduced to what shows whether a template
// fits the database: column tokens from the sample, its spectrum, its result
// and the newest gain setup; nuclide tokens from the sample's nuclide rows.
std::string fillTemplate(IBPP::Database db, int sampleId, const std::string &page)
{
    // One transaction for all reads, so the sources and the nuclide rows are read consistently.
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    std::vector<IBPP::Statement> sources;
    // Sources are searched in this order and the first matching column wins, e.g. DATE_TIME and
    // SERIAL, which are in both DB_SAMPLES and DB_SPECT, come from the sample. The gain-setup
    // query takes no parameter and its first row is the highest ID.
    for (const char *sql :
         {"SELECT * FROM DB_SAMPLES WHERE ID=?",
          "SELECT * FROM DB_SPECT WHERE ID=(SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=?)",
          "SELECT * FROM DB_RESULTS WHERE SMP_ID=?", "SELECT * FROM DB_GAIN_SETUP a ORDER BY ID desc"}) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        if (st->Parameters() > 0)
            st->Set(1, int32_t(sampleId));
        st->Execute();
        st->Fetch();
        sources.push_back(st);
    }
    std::vector<std::vector<std::string>> nuclides;
    {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // Each result row becomes six strings in the order of `fields` below. Activity and
        // deviation use PREC decimals and the alarm limit two, so 0.1 becomes "0.10". A
        // below-detection row has no activity and shows its detection limit instead of the
        // deviation. A TYPE 2 row has no deviation or sign, and "-" as its limit.
        st->Prepare("SELECT NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,BELOW_DET,TYPE,PREC "
                    "FROM DB_RESULTS_NUC WHERE SMP_ID=? ORDER BY ID");
        st->Set(1, int32_t(sampleId));
        st->Execute();
        while (st->Fetch()) {
            std::string name, unit;
            double act = 0, sd = 0, det = 0, alarm = 0;
            int below = 0, type = 0, prec = 2;
            st->Get(1, name), st->Get(2, unit), st->Get(3, act), st->Get(4, sd), st->Get(5, det), st->Get(6, alarm);
            st->Get(7, below), st->Get(8, type), st->Get(9, prec);
            char a[32], s[32], l[32];
            std::snprintf(a, sizeof a, "%.*f", prec, act);
            std::snprintf(s, sizeof s, "%.*f", prec, below ? det : sd);
            std::snprintf(l, sizeof l, "%.2f", alarm);
            nuclides.push_back({name, unit, below ? "" : a, type == 2 ? "" : s,
                                type == 2 ? "" : (below ? "\xE2\x89\xA4" : "\xC2\xB1"), type == 2 ? "-" : l});
        }
    }
    const std::vector<std::string> fields = {"NAME", "UNITS", "ACTIVITY", "ACT_SD", "SIGN", "ALARM_LIMIT"};
    const std::regex nucToken("NUC([0-9]+)\\.(.*)", std::regex::icase);
    std::string out, w;
    // Runs the same split as words, but writes each word back followed by its separator, so the
    // page keeps its layout with only tokens replaced.
    for (char c : page) {
        if (std::string(" \n\r\t><=\"").find(c) == std::string::npos) {
            w += c;
            continue;
        }
        // Size above 3 requires a name of at least one character; "$()" is left as it is.
        if (w.size() > 3 && w.compare(0, 2, "$(") == 0 && w.back() == ')') {
            const std::string name = w.substr(2, w.size() - 3);
            bool found = false;
            for (IBPP::Statement &st : sources) {
                // A positive column number means this source has a column of that name.
                const int col = st->ColumnNum(name);
                if (col > 0) {
                    std::string v;
                    st->Get(col, v);
                    w = v;
                    found = true;
                    break;
                }
            }
            std::smatch m;
            // Nuclide tokens are tried only when no column matches; an unknown row index or field
            // gives an empty string.
            if (!found && std::regex_match(name, m, nucToken)) {
                const size_t n = std::stoul(m[1]);
                const auto f = std::find(fields.begin(), fields.end(), upper(m[2]));
                w = n < nuclides.size() && f != fields.end() ? nuclides[n][f - fields.begin()] : "";
            }
        }
        out += w;
        out += c;
        w.clear();
    }
    tr->Commit();
    return out;
}

// Returns the first column of the first row as blob contents, or an empty string without a row.
std::string readBlob(IBPP::Database db, const std::string &sql)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    std::string data;
    if (st->Fetch()) {
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        st->Get(1, b);
        b->Load(data);
    }
    tr->Commit();
    return data;
}

} // namespace

TEST_F(TemplateFilesTest, StoredSteelTemplatesMakeACompleteReport)
{
    // The fixture installs no services, so this test sets up its own and zdb by hand, as ZolDbTest
    // does.
    dbtest::RecordingServices services;
    SetDBServices(&services);
    services.SetResourceArchivePath(wxString::FromUTF8(ZOL_APP_DIR) + "/res.dat");
    services.SetLocaleOption("en");
    TZolDatabase zdb;
    zdb.ServerName = wxString::FromUTF8(env_.host);
    zdb.DatabaseName = wxString::FromUTF8(db_.path());
    zdb.UserName = wxString::FromUTF8(env_.user);
    zdb.Password = wxString::FromUTF8(env_.password);
    IBPP::Database db = db_.connect();
    zdb.CreateDBStruct(db);
    // Steel only, so the only templates are those of method 1.
    zdb.CreateTemplates(true, false, false);
    // Uninstalled before the assertion, because the ASSERT could return while the local services
    // were still installed.
    SetDBServices(nullptr);
    ASSERT_TRUE(services.errors.empty());

    // A steel sample as the measuring page stores it: Co-60 found above its
    // alarm limit, Cs-137 found by the identification only.
    schema_test::exec(
        db, {
                "INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,TEMPERATURE,SERIAL,NCHANNELS,TOTAL_CNTS) "
                "VALUES(GEN_ID(SPECT_ID,1),0,'2026-03-04 10:11:12',23.5,'SN80-0815',1024,98765)",
                "INSERT INTO DB_SAMPLES "
                "(ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL,SAMPLE,WEIGHT,REPEAT,THICKNESS) "
                "VALUES(GEN_ID(SAMPLE_ID,1),1,1,0,'2026-03-04 10:11:12','OPERATOR','SN80-0815','HEAT-4711',512.5,2,12)",
                "INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,OVER_LIMIT,Q_OF_FIT,GAIN_CORR) "
                "VALUES(GEN_ID(RESULTS_ID,1),1,300,16,1.2,1.01)",
                "INSERT INTO DB_RESULTS_NUC "
                "(ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,PREC,BELOW_DET,OVER_LIMIT,TYPE) "
                "VALUES(GEN_ID(RESULTS_NUC_ID,1),1,'Cobalt','Bq/g',0.25,0.03,0.02,0.1,2,0,1,0)",
                "INSERT INTO DB_RESULTS_NUC "
                "(ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,PREC,BELOW_DET,OVER_LIMIT,TYPE) "
                "VALUES(GEN_ID(RESULTS_NUC_ID,1),1,'Cs-137','Bq/g',0.04,0.01,0.02,0,2,0,0,2)",
            });

    // Flag 1 is the under-limit template and flag 2 the above-limit one.
    for (int flag : {1, 2}) {
        SCOPED_TRACE(flag);
        const std::string zipPath = db_.dir() + "/template.zip";
        {
            // readZip reads from a path, so the blob is written to a file first; the inner block
            // closes the stream so the file is complete before it is read.
            std::ofstream zip(zipPath, std::ios::binary);
            zip << readBlob(db,
                            "SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE MET_ID=1 AND FLAG=" + std::to_string(flag));
        }
        const auto entries = readZip(zipPath);
        ASSERT_TRUE(entries.count("template.html"));
        const std::string report = fillTemplate(db, 1, entries.at("template.html"));
        // Every token on the page must have been replaced.
        EXPECT_EQ(report.find("$("), std::string::npos) << report;
        // Values from each source: the sample's fields, the nuclide rows with two decimals (the
        // alarm limit 0.1 as "0.10"), "> - <" from the TYPE 2 row's alarm column standing alone
        // between tags, and 98765 from the spectrum's TOTAL_CNTS.
        for (const char *shown : {"HEAT-4711", "512.5", "OPERATOR", "SN80-0815", "Cobalt", "0.25", "\xC2\xB1 0.03",
                                  "0.10", "Cs-137", "> - <", "98765"})
            EXPECT_NE(report.find(shown), std::string::npos) << shown;
        // The picture's source is not a token and stays in the report.
        EXPECT_NE(report.find("vec_graph"), std::string::npos);
    }
}
