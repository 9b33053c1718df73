// The results page's and the export's database work on the Firebird test
// server, over one seeded scratch database (results_seed.h).
#include "results/results_export.h"
#include "results/results_format.h"
#include "results/results_repo.h"

#include "results_seed.h"
#include "results_test_env.h"

#include <gtest/gtest.h>

#include <algorithm>

using restest::ReadFile;
using restest::TempDir;
using restest::WriteFile;

namespace {

class ResultsDb : public ::testing::Test {
protected:
    // All ResultsDb tests share one seeded database, created once per suite. A failed creation is
    // kept in ready_ and reported by each test's SetUp instead of aborting the run.
    static void SetUpTestSuite()
    {
        seeded_ = new restest::SeededDb;
        ready_ = seeded_->Create();
    }
    // Destroys the shared database, frees the seeding object and resets the pointer for a later
    // run of the suite.
    static void TearDownTestSuite()
    {
        if (seeded_)
            seeded_->Destroy();
        delete seeded_;
        seeded_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body.
        if (!ready_)
            FAIL() << seeded_->Error();
        // Tests on this fixture only read the database, since every test sees the same data;
        // changes belong in ResultsOwnDb.
        db = seeded_->Conn();
    }

    static restest::SeededDb *seeded_;
    static bool ready_;
    IBPP::Database db;
};
restest::SeededDb *ResultsDb::seeded_ = nullptr;
bool ResultsDb::ready_ = false;

// A filter over days 1 to lastDay of one month, with "*" in the method, user and device texts,
// which the cases show matching every value.
TResultsFilterChoice Month(int y, int m, int lastDay)
{
    TResultsFilterChoice c;
    c.hasPeriod = true;
    c.periodStart = IBPP::Date(y, m, 1);
    c.periodEnd = IBPP::Date(y, m, lastDay);
    c.methodText = c.userText = c.deviceText = "*";
    return c;
}

// Keeps the rows' order, so comparisons check ordering as well as membership.
std::vector<int> Ids(const std::vector<TSampleRow> &rows)
{
    std::vector<int> ids;
    for (const TSampleRow &r : rows)
        ids.push_back(r.id);
    return ids;
}

// The fixed export columns, followed by the sample field captions; the caption that contains a
// semicolon is quoted.
const char *const HEADER_START = "Date;Time;User name;Serial;Method;Over limit;Summ Act;Unknown nuclide;Measure "
                                 "time;Total counts;Live time;Clock time;Sample serial;Sample weight;Repeat;Sample "
                                 "thickness;\"Note; free\";";

// The header: 25 numbered groups of five nuclide columns, ended by CR LF.
std::string Header()
{
    std::string h = HEADER_START;
    for (int k = 1; k <= 25; ++k)
        h += "Nuclide[" + std::to_string(k) + "];Activity[" + std::to_string(k) + "];Std.dev/Det.limit[" +
             std::to_string(k) + "];Alarm limit[" + std::to_string(k) + "];Units[" + std::to_string(k) + "];";
    return h + "\r\n";
}

// The data lines of the seeded samples, by id.
std::string DataLine(int id)
{
    // Expected export lines. A line stops after its last nuclide rather than filling all 25
    // groups. NULL values give empty fields. A text holding the separator, quotes or CR LF is
    // quoted, with its quotes doubled. A sample without a results row stops after its sample
    // fields.
    switch (id) {
    case 1:
        return "2026-03-01;00:00:00;Administrator;SN1;Mass activity of steel;30;12.35;0;300;1250;600;601;S-1;1.50;1;"
               "10.00;plain;Co-60;3.142;0.500;>5.000;Bq/kg;Cs-137;0.00;<1.23;<5.00;Bq/kg\r\n";
    case 2:
        return "2026-03-31;23:59:59;O'Brien;SN2;Mass activity of steel;10;0.50;1;600;99;2500;2600;S-2;;2;;"
               "\"say \"\"hi\"\"; bye\r\nline 2\";K-40;100;10;>50;Bq;Th-232;1.23;0.10;;Bq\r\n";
    case 3: return "2026-02-28;12:00:00;Administrator;SN1;Mass activity of dust and slag;;;;;;;;S-3;0.25;;;\r\n";
    case 4: return "2026-04-01;00:00:00;anna;SN3;Geological analysis;0;1.00;0;1200;5000;600;601;S-4;2.00;3;1.00;\r\n";
    case 5: return "1999-12-31;23:00:00;anna;SN1;Mass activity of steel;1;0.00;0;300;10;600;601;S-5;1.00;1;1.00;\r\n";
    }
    return "?";
}

} // namespace

// The date range spans the oldest and newest sample dates.
TEST_F(ResultsDb, FilterValues)
{
    IBPP::Date oldest, newest;
    ASSERT_TRUE(ReadSampleDateRange(db, oldest, newest));
    EXPECT_EQ(oldest, IBPP::Date(1999, 12, 31));
    EXPECT_EQ(newest, IBPP::Date(2026, 4, 1));

    std::vector<std::string> methods;
    // Each method is paired with its id, so two methods sharing a name stay apart; lists are
    // sorted first because only their content is tested.
    for (const TMethodEntry &m : ReadMethodFilterValues(db))
        methods.push_back(std::to_string(m.id) + ":" + m.name);
    std::sort(methods.begin(), methods.end());
    EXPECT_EQ(methods, (std::vector<std::string>{"1:Mass activity of steel", "2:Mass activity of dust and slag",
                                                 "3:Geological analysis", "4:Mass activity of steel"}));

    std::vector<std::string> users = ReadUserFilterValues(db);
    std::sort(users.begin(), users.end());
    // User names keep their stored case, so the two spellings of sysdba appear as separate
    // entries.
    EXPECT_EQ(users, (std::vector<std::string>{"O'Brien", "SYSDBA", "anna", "sysdba"}));
    std::vector<std::string> serials = ReadSerialFilterValues(db);
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"SN1", "SN2", "SN3"}));
}

// Field definitions whose names are not columns of the samples table are left out of the result
// and reported through the rejected list; each kept field carries its name, caption and record
// type.
TEST_F(ResultsDb, FieldListLeavesOutNamesThatAreNoColumns)
{
    std::vector<std::string> rejected;
    std::vector<TSampleField> fields = ReadSampleFields(db, &rejected);
    std::vector<std::string> names;
    for (const TSampleField &f : fields)
        names.push_back(f.name + "/" + f.caption + "/" + std::to_string(f.recType));
    EXPECT_EQ(names, (std::vector<std::string>{"SAMPLE/Sample serial/2", "WEIGHT/Sample weight/3", "REPEAT/Repeat/0",
                                               "THICKNESS/Sample thickness/1", "NOTE/Note; free/2"}));
    EXPECT_EQ(rejected, (std::vector<std::string>{"GHOST", "BAD NAME"}));
}

// A month period covers its first midnight through its last second. Users match in exact case, and
// a method id picks between two methods of one name.
TEST_F(ResultsDb, SampleRowsPerFilter)
{
    const std::vector<TSampleField> fields = ReadSampleFields(db);
    struct Case {
        const char *name;
        TResultsFilterChoice choice;
        std::vector<int> ids;
    } cases[] = {
        {"March: first midnight through the last second, newest first", Month(2026, 3, 31), {2, 1}},
        {"O'Brien lists his sample", Month(2026, 3, 31), {2}},
        {"SYSDBA as stored", Month(2026, 3, 31), {1}},
        {"sysdba as stored", Month(2026, 2, 28), {3}},
        {"the method by id where two share a name", Month(2026, 3, 31), {2}},
        {"the other method of that name", Month(2026, 3, 31), {1}},
        {"a sample at midnight of the first day", Month(2026, 4, 30), {4}},
        {"before 2000", Month(1999, 12, 31), {5}},
        {"no such user", Month(2026, 3, 31), {}},
        {"device over all periods", TResultsFilterChoice(), {1, 3, 5}},
    };
    // The cases are built with Month and adjusted here by index, so these assignments must follow
    // the array's order.
    cases[1].choice.userText = "O'Brien";
    cases[2].choice.userText = "SYSDBA";
    cases[3].choice.userText = "sysdba";
    cases[4].choice.methodText = "Mass activity of steel";
    cases[4].choice.methodId = 4;
    cases[5].choice.methodText = "Mass activity of steel";
    cases[5].choice.methodId = 1;
    // This text, with quotes and an OR clause, is compared as a plain user name, so no row
    // matches.
    cases[8].choice.userText = "x' OR '1'='1";
    // The default choice sets no period, so only the device limits the rows.
    cases[9].choice.deviceText = "SN1";
    for (const Case &k : cases)
        EXPECT_EQ(Ids(ReadSampleRows(db, fields, BuildFilterCondition(k.choice))), k.ids) << k.name;

    // Every sample with a date, newest first.
    std::vector<TSampleRow> all = ReadSampleRows(db, fields, TResultsCondition());
    // With no condition, the samples that have a date come newest first.
    EXPECT_EQ(Ids(all), (std::vector<int>{4, 2, 1, 3, 5}));
    // A row's cells are date, user, the sample fields in order, then method name and serial. NULL
    // fields give empty cells, and the note keeps its quotes and CR LF.
    EXPECT_EQ(SampleRowCells(all[1], fields), (std::vector<wxString>{"03/31/26 23:59:59", "O'Brien", "S-2", "", "2", "",
                                                                     wxString::FromUTF8("say \"hi\"; bye\r\nline 2"),
                                                                     "Mass activity of steel", "SN2"}));
    EXPECT_EQ(SampleRowColour(all[1]), RESULTS_RED);
    EXPECT_EQ(SampleRowCells(all[3], fields)[1], "Administrator");
    // Sample 3 has no results row, and the expected colour is black.
    EXPECT_EQ(SampleRowColour(all[3]), RESULTS_BLACK); // no results row
    EXPECT_EQ(SampleRowColour(all[0]), RESULTS_BLACK);
}

TEST_F(ResultsDb, DetailsOfOneSample)
{
    TSampleDetails d = ReadSampleDetails(db, 1);
    ASSERT_EQ(d.nuclides.size(), 2u);
    // Nuclides come back in the order they were stored.
    EXPECT_EQ(d.nuclides[0].id, 11); // the order of storing
    EXPECT_EQ(d.nuclides[1].id, 12);
    // One line per nuclide; the third cell holds the value text.
    std::vector<TNuclideLine> lines = BuildNuclideLines(d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].cells[0], "C");
    EXPECT_EQ(lines[0].cells[2], "3.142");
    EXPECT_EQ(lines[1].cells[2], "<1.23");
    EXPECT_EQ(lines[1].cells[0], "I");
    ASSERT_EQ(d.rois.size(), 2u);
    EXPECT_EQ(d.rois[0].lo, 100.0f);
    EXPECT_EQ(d.rois[0].color, 0);
    EXPECT_EQ(d.rois[1].color, 3);
    EXPECT_TRUE(d.spectrum.present);
    EXPECT_EQ(d.spectrum.channels, 1024);
    // The seeded counts follow channel mod 7 plus 100, so channel 5 holds 105.
    EXPECT_EQ(d.spectrum.counts[5], 105u);
    EXPECT_EQ(d.spectrum.counts[1023], 1023u % 7 + 100);
    EXPECT_FLOAT_EQ(d.spectrum.fwhmCs137, 7.5f);
    EXPECT_FLOAT_EQ(d.spectrum.energySlope, 3.0f);
    // Seven display strings; the times carry their units, s for measure time and ms for live and
    // clock time.
    std::array<wxString, 7> v = BuildDetailsValues(d);
    EXPECT_EQ(std::vector<wxString>(v.begin(), v.end()),
              (std::vector<wxString>{"1.50", "300s", "600ms", "601ms", "0.990", "1250", "2083.3"}));

    // 512 channels; a method without summary checks.
    d = ReadSampleDetails(db, 2);
    // Sample 2 has a 512-channel spectrum and a method without summary checks.
    EXPECT_EQ(d.spectrum.channels, 512);
    EXPECT_FALSE(d.checks.summAct);
    v = BuildDetailsValues(d);
    EXPECT_EQ(v[2], "2500ms");

    // No results row, no spectrum, a method with two summary checks.
    d = ReadSampleDetails(db, 3);
    // Even without results or spectrum rows, each of the two checked summaries produces a line
    // under its caption.
    EXPECT_FALSE(d.results.present);
    EXPECT_FALSE(d.spectrum.present);
    EXPECT_TRUE(d.checks.summAct);
    EXPECT_TRUE(d.checks.summNormAct);
    EXPECT_FALSE(d.checks.summ2NormAct);
    lines = BuildNuclideLines(d);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].cells[1], "Summary act:");
    EXPECT_EQ(lines[1].cells[1], "Norm. 1 summ. act:");

    // Nothing selected.
    d = ReadSampleDetails(db, -1);
    // An id of -1 reads nothing and builds no lines.
    EXPECT_TRUE(d.nuclides.empty());
    EXPECT_TRUE(d.rois.empty());
    EXPECT_FALSE(d.spectrum.present);
    EXPECT_TRUE(BuildNuclideLines(d).empty());

    // The over-limit value comes back when a results row exists; sample 3 has none, giving
    // nullopt.
    EXPECT_EQ(ReadSampleOverLimit(db, 1), std::optional<int32_t>(48));
    EXPECT_EQ(ReadSampleOverLimit(db, 3), std::nullopt);
}

TEST_F(ResultsDb, WriteResultsByteForByte)
{
    TempDir dir;
    const std::string path = dir.file("export.csv");
    const wxString wpath = wxString::FromUTF8(path);

    // All samples in the order of storing; the dateless one is left out.
    TExportOutcome o = WriteResults(db, wpath, TResultsCondition(), false);
    // The export takes samples in storing order, unlike the list's newest first, and reports 5
    // written.
    EXPECT_EQ(o.status, TExportStatus::Ok);
    EXPECT_EQ(o.samples, 5);
    EXPECT_EQ(ReadFile(path), Header() + DataLine(1) + DataLine(2) + DataLine(3) + DataLine(4) + DataLine(5));

    // One sample into a new file, then appended: one header.
    std::remove(path.c_str());
    // Appending to a missing file writes the header first; appending to the existing file then
    // writes none.
    WriteResults(db, wpath, TResultsCondition::ForSample(2), true);
    WriteResults(db, wpath, TResultsCondition::ForSample(4), true);
    EXPECT_EQ(ReadFile(path), Header() + DataLine(2) + DataLine(4));

    // The filter condition of the list; overwriting.
    TResultsFilterChoice obrien = Month(2026, 3, 31);
    obrien.userText = "O'Brien";
    // Overwriting writes a fresh header and only the filtered line.
    WriteResults(db, wpath, BuildFilterCondition(obrien), false);
    EXPECT_EQ(ReadFile(path), Header() + DataLine(2));

    // Appending keeps older lines with their own line ends.
    WriteFile(path, "old;line\nsecond;line\n");
    // Appending adds the new line after the old lines, which keep their LF ends.
    WriteResults(db, wpath, TResultsCondition::ForSample(3), true);
    EXPECT_EQ(ReadFile(path), "old;line\nsecond;line\n" + DataLine(3));

    // An empty selection: appended file unchanged, new file empty.
    EXPECT_EQ(WriteResults(db, wpath, TResultsCondition::ForSample(999), true).samples, 0);
    // Appending nothing leaves the file as it was; overwriting with nothing leaves it empty,
    // without a header.
    EXPECT_EQ(ReadFile(path), "old;line\nsecond;line\n" + DataLine(3));
    WriteResults(db, wpath, TResultsCondition::ForSample(999), false);
    EXPECT_EQ(ReadFile(path), "");

    // The question, when asked, decides.
    WriteFile(path, "keep\r\n");
    // With the question callback given and answering true, the existing file is appended to
    // without a header, although the append flag is false.
    WriteResults(db, wpath, TResultsCondition::ForSample(1), false, [] { return true; });
    EXPECT_EQ(ReadFile(path), "keep\r\n" + DataLine(1));
}

TEST_F(ResultsDb, WriteResultsRefusesAndReports)
{
    TempDir dir;
    const std::string path = dir.file("latin1.csv");
    const wxString wpath = wxString::FromUTF8(path);
    // These bytes are not valid UTF-8.
    const std::string old = "Gr\xf6\xdf"
                            "e;1\r\n";
    WriteFile(path, old);
    // Appending to such a file is refused with NotUtf8, and the file keeps its bytes.
    TExportOutcome o = WriteResults(db, wpath, TResultsCondition::ForSample(1), true);
    EXPECT_EQ(o.status, TExportStatus::NotUtf8);
    EXPECT_EQ(ReadFile(path), old);

    // A database error before the first sample leaves the file as it was.
    TResultsCondition broken;
    TSqlParam p;
    p.number = 1;
    // A condition on a column the table lacks fails in the database. The outcome carries the
    // database message naming the column, and the overwrite never touches the file.
    broken.Add("NO_SUCH_COLUMN = ?", {p});
    WriteFile(path, "kept\r\n");
    o = WriteResults(db, wpath, broken, false);
    EXPECT_EQ(o.status, TExportStatus::DbError);
    EXPECT_NE(o.message.Find("NO_SUCH_COLUMN"), wxNOT_FOUND);
    EXPECT_EQ(ReadFile(path), "kept\r\n");
}

// Tests that change the database work on one of their own.
class ResultsOwnDb : public ::testing::Test {
protected:
    // Each test creates and destroys its own database, so its changes never reach other tests.
    void SetUp() override
    {
        if (!seeded.Create())
            FAIL() << seeded.Error();
        db = seeded.Conn();
    }
    void TearDown() override
    {
        // The connection handle is cleared before the database is destroyed, so this fixture holds
        // no attachment to it.
        db.clear();
        seeded.Destroy();
    }
    // Runs one scalar query in its own transaction and commits; returns -1 when no row comes back.
    int Count(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        int32_t n = -1;
        if (st->Fetch())
            st->Get(1, n);
        tr->Commit();
        return n;
    }

    restest::SeededDb seeded;
    IBPP::Database db;
};

TEST_F(ResultsOwnDb, TheSampleGoesWithItsResultsItsSpectraStay)
{
    // Deleting sample 1 removes its results, nuclide and ROI rows. The two spectra stay, and five
    // of the six samples remain.
    EXPECT_TRUE(DeleteSample(db, 1));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_SAMPLES WHERE ID=1"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_RESULTS WHERE SMP_ID=1"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_RESULTS_NUC WHERE SMP_ID=1"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_RESULTS_ROI WHERE SMP_ID=1"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_SPECT"), 2);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_SAMPLES"), 5);
    // A second delete of the same id, and a delete of id -1, find nothing and return false.
    EXPECT_FALSE(DeleteSample(db, 1));
    EXPECT_FALSE(DeleteSample(db, -1));
}

TEST_F(ResultsOwnDb, AFailedDeleteIsRolledBack)
{
    // A row elsewhere that holds on to sample 2 makes its deletion fail.
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("CREATE TABLE HOLDER (SMP_ID INT REFERENCES DB_SAMPLES(ID))");
        // CommitRetain commits the new table while keeping the transaction open for the insert
        // that follows.
        tr->CommitRetain();
        st->Execute("INSERT INTO HOLDER VALUES (2)");
        tr->Commit();
    }
    // The foreign key from HOLDER makes the delete throw. The counts below show the sample and its
    // nuclide rows still present, so no part of the delete was kept.
    EXPECT_THROW(DeleteSample(db, 2), IBPP::SQLException);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_SAMPLES WHERE ID=2"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM DB_RESULTS_NUC WHERE SMP_ID=2"), 2);
    // The connection goes on working.
    EXPECT_TRUE(DeleteSample(db, 3));
}

TEST_F(ResultsOwnDb, AFieldWhoseColumnDoesNotFitItsTypeIsShownAsStored)
{
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("ALTER TABLE DB_SAMPLES ADD CODE VARCHAR(8)");
        tr->CommitRetain();
        // Registers CODE with record type 0, the type REPEAT has, on a VARCHAR column that holds
        // text rather than a number.
        restest::Exec(st, DEF_SQL_FIELD,
                      {8, std::string("CODE"), std::string("Code"), 0, 0, 0, 0.0, 0.0, 0, 0, std::string(), 0});
        st->Execute("UPDATE DB_SAMPLES SET CODE='A;7' WHERE ID=1");
        tr->Commit();
    }
    const std::vector<TSampleField> fields = ReadSampleFields(db);
    ASSERT_EQ(fields.back().name, "CODE");
    std::vector<TSampleRow> rows = ReadSampleRows(db, fields, TResultsCondition::ForSample(1));
    ASSERT_EQ(rows.size(), 1u);
    // Cells start with date and user, so the last field's cell sits at 2 plus the field count
    // minus 1; the text comes back as stored.
    EXPECT_EQ(SampleRowCells(rows[0], fields)[2 + fields.size() - 1], "A;7");

    TempDir dir;
    const std::string path = dir.file("code.csv");
    EXPECT_EQ(WriteResults(db, wxString::FromUTF8(path), TResultsCondition::ForSample(1), false).status,
              TExportStatus::Ok);
    // In the export, the value holding a semicolon is quoted.
    EXPECT_NE(ReadFile(path).find(";plain;\"A;7\";Co-60;"), std::string::npos);
}

namespace {

// The records of a semicolon-separated file as a standard CSV reader
// (python3's csv module, strict) takes them: their count, then the column
// `caption` of each record after the header, hex-encoded.
std::vector<std::string> ReadBackColumn(const std::string &path, const std::string &caption)
{
    // strict makes the reader fail on bad quoting, so the exit status checks the quoting.
    // newline='' lets it see CR LF inside quoted fields.
    const std::string script = "import csv, sys\n"
                                "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                "    rows = list(csv.reader(f, delimiter=';', strict=True))\n"
                                "col = rows[0].index(sys.argv[2])\n"
                                "print(len(rows))\n"
                                "for r in rows[1:]:\n"
                                "    print(r[col].encode('utf-8').hex())\n";
    TempDir dir;
    const std::string scriptPath = dir.file("read.py");
    WriteFile(scriptPath, script);
    // Each argument is wrapped in single quotes for the shell, so the paths and the caption must
    // not contain one.
    std::string command = "python3 '" + scriptPath + "' '" + path + "' '" + caption + "'";
    std::vector<std::string> lines;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return lines;
    char buf[4096];
    std::string line;
    // fgets returns at most 4095 bytes per call, so pieces are joined until a newline; the script
    // ends every print with one.
    while (fgets(buf, sizeof buf, p)) {
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    // A nonzero status means the script failed, for instance on strict parsing or on a caption
    // missing from the header.
    EXPECT_EQ(pclose(p), 0) << command;
    return lines;
}

std::string Hex(const std::string &bytes)
{
    // Lower-case digits, two per byte, as Python's hex() prints them.
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

} // namespace

TEST_F(ResultsOwnDb, ExportedTextsReadBackWhole)
{
    // One text per exported sample (the dateless one gets a date).
    const std::vector<std::string> notes = {"\"abc", "a;b", "x\"y\"z", "two\r\nlines", "=1+1", "plain text"};
    {
        // Sample 6 has no date and would be left out of the export; giving it one exports all six.
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("UPDATE DB_SAMPLES SET DATE_TIME='2026-05-01 10:00:00' WHERE ID=6");
        for (int id = 1; id <= 6; ++id)
            restest::Exec(st, "UPDATE DB_SAMPLES SET NOTE=? WHERE ID=?", {notes[id - 1], int32_t(id)});
        tr->Commit();
    }
    TempDir dir;
    const std::string path = dir.file("texts.csv");
    TExportOutcome o = WriteResults(db, wxString::FromUTF8(path), TResultsCondition(), false);
    ASSERT_EQ(o.status, TExportStatus::Ok);
    ASSERT_EQ(o.samples, 6);

    std::vector<std::string> back = ReadBackColumn(path, "Note; free");
    ASSERT_FALSE(back.empty()) << ReadFile(path);
    // The header plus six records make 7, so the CR LF inside a note must not start a new record.
    EXPECT_EQ(back[0], "7") << "the header and one record per sample\n" << ReadFile(path);
    std::vector<std::string> expected;
    for (const std::string &n : notes)
        expected.push_back(Hex(n));
    EXPECT_EQ(std::vector<std::string>(back.begin() + 1, back.end()), expected) << ReadFile(path);
}
