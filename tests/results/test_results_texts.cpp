// List texts and colours, and the lines and files of the results export,
// from plain rows (no database).
#include "results/results_export.h"
#include "results/results_format.h"

#include "results_test_env.h"

#include <gtest/gtest.h>

using restest::ReadFile;
using restest::TempDir;
using restest::WriteFile;

namespace {

// Builds one nuclide row. Below, over, detection limit and alarm limit default to zero and the
// unit to Bq/kg, so most callers give only id, name, activity, deviation and precision.
TNuclideResult Nuc(int id, const char *name, double act, double sd, int prec, int below = 0, int over = 0,
                   double det = 0, double alarm = 0, const char *unit = "Bq/kg")
{
    TNuclideResult n;
    n.id = id;
    n.nuclide = name;
    n.unit = unit;
    n.activity = act;
    n.actSd = sd;
    n.prec = prec;
    n.belowDet = below;
    n.overLimit = over;
    n.detectionLimit = det;
    n.alarmLimit = alarm;
    return n;
}

std::string Line(const TNuclideLine &l)
{
    std::string s;
    // Joins the cells with "|" and appends the colour name, so one string check covers both the
    // text and the colour of a line.
    for (const wxString &c : l.cells)
        s += std::string(c.utf8_str()) + "|";
    s += l.colour == RESULTS_RED ? "red" : l.colour == RESULTS_BLUE ? "blue" : "black";
    return s;
}

std::vector<TSampleField> Fields()
{
    // Three sample fields, with precisions 2, 3 and 0, that hold a text, a real and an int value
    // in that order.
    return {{"SAMPLE", "Sample serial", 2}, {"WEIGHT", "Sample weight", 3}, {"REPEAT", "Repeat", 0}};
}

// Each helper clears isNull and fills only the member for its own type. A default TFieldValue
// stays NULL, which the tests use for empty cells.
TFieldValue Text(const std::string &s)
{
    TFieldValue v;
    v.isNull = false;
    v.s = s;
    return v;
}
TFieldValue Real(double f)
{
    TFieldValue v;
    v.isNull = false;
    v.f = f;
    return v;
}
TFieldValue Int(int i)
{
    TFieldValue v;
    v.isNull = false;
    v.i = i;
    return v;
}

// Complete sample used as the base of the export cases. overLimit 0x30 is written as "30", and
// live and clock times of 600000 and 601499 come out as 600 and 601.
TExportSample Sample()
{
    TExportSample s;
    s.id = 1;
    s.dateTime = IBPP::Timestamp(2026, 3, 1, 7, 5, 9);
    s.user = "anna";
    s.serial = "SN1";
    s.method = "Mass activity of steel";
    s.overLimit = 0x30;
    s.summAct = 12.345;
    s.unknownNuclide = 1;
    s.measTime = 300;
    s.totalCounts = 1250;
    s.liveTime = 600000;
    s.clockTime = 601499;
    s.fields = {Text("S-1"), Real(1.5), Int(3)};
    s.nuclides = {Nuc(1, "Co-60", 1.23456, 0.5, 3, 0, 1, 0.1, 5)};
    return s;
}

} // namespace

TEST(ResultsTexts, FieldValuesByType)
{
    TFieldValue null;
    // NULL gives an empty text, and an int prints as is. Both reals come out with two decimals
    // whatever the precision: 2.345 with precision 1 gives "2.35", and 0.5 with precision 3 gives
    // "0.50". A text containing ';' is not quoted here.
    EXPECT_EQ(FormatFieldValue(null, 0), "");
    EXPECT_EQ(FormatFieldValue(Int(-7), 0), "-7");
    EXPECT_EQ(FormatFieldValue(Real(2.345), 1), "2.35");
    EXPECT_EQ(FormatFieldValue(Real(0.5), 3), "0.50");
    EXPECT_EQ(FormatFieldValue(Text("a;b"), 2), "a;b");
}

TEST(ResultsTexts, SampleRowCellsAndColour)
{
    TSampleRow r;
    r.id = 5;
    r.dateTime = IBPP::Timestamp(2026, 3, 1, 0, 0, 0);
    r.user = "sysdba";
    r.serial = "SN2";
    r.method = "";
    r.fields = {Text("x"), TFieldValue(), Int(2)};
    std::vector<wxString> cells = SampleRowCells(r, Fields());
    // The cells are date and time, the user, each field value in order, then the method and the
    // serial. The user "sysdba" is shown as "Administrator", and a NULL field gives an empty cell.
    std::vector<wxString> expected = {"03/01/26 00:00:00", "Administrator", "x", "", "2", "", "SN2"};
    EXPECT_EQ(cells, expected);
    // An unset overLimit means there is no results row, and the row is black. A value of 0 is also
    // black, while bit 0x10 turns the row red.
    EXPECT_EQ(SampleRowColour(r), RESULTS_BLACK); // no results row
    r.overLimit = 0;
    EXPECT_EQ(SampleRowColour(r), RESULTS_BLACK);
    r.overLimit = 0x10;
    EXPECT_EQ(SampleRowColour(r), RESULTS_RED);
    r.user = "O'Brien";
    // Only "sysdba" is renamed; any other user name, quote included, is shown as stored.
    EXPECT_EQ(SampleRowCells(r, Fields())[1], "O'Brien");
}

TEST(ResultsTexts, NuclideLines)
{
    TSampleDetails d;
    d.nuclides = {Nuc(11, "Co-60", 1.23456, 0.5, 3, 0, 0), Nuc(12, "Cs-137", 7, 1, 2, 0, 1),
                  Nuc(13, "Am-241", 9, 9, 2, 1, 1, 1.234), Nuc(14, "K-40", 1.23456, 0.1, 9)};
    // The type selects the first column: 1 gives "C", 3 gives "CI" and 7 gives an empty cell, as
    // the expected lines show.
    d.nuclides[0].type = 1;
    d.nuclides[1].type = 3;
    d.nuclides[2].type = 7;
    d.results.present = true;
    d.results.unknownNuclide = 1;
    d.results.summAct = 3.14159;
    d.results.summActSd = 0.5;
    d.results.summNormAct = 0.12345;
    d.results.summNormActSd = 0.01;
    // Each of the three checks turns on one summary line, in the order Summary, Norm. 1, Norm. 2.
    d.checks = {true, true, true};
    struct Case {
        int overLimit;
        std::vector<std::string> summaryColours; // Summary, Norm. 1, Norm. 2
    } cases[] = {{8, {"black", "black", "red"}}, {4, {"black", "red", "black"}}, {2, {"red", "black", "black"}}};
    for (const Case &k : cases) {
        d.results.overLimit = k.overLimit;
        std::vector<TNuclideLine> l = BuildNuclideLines(d);
        // Four nuclides, the Unknown line (unknownNuclide is 1) and the three checked summary
        // lines make 8 lines.
        ASSERT_EQ(l.size(), 8u);
        // Co-60 has PREC 3, so its activity and deviation get three decimals. A nuclide neither
        // over nor below its limit is blue, and an over-limit one is red.
        EXPECT_EQ(Line(l[0]), "C|Co-60|1.235|0.500|Bq/kg|blue");
        EXPECT_EQ(Line(l[1]), "CI|Cs-137|7.00|1.00|Bq/kg|red");
        EXPECT_EQ(Line(l[2]), "|Am-241|<1.23||Bq/kg|black"); // below the limit: black even when over
        EXPECT_EQ(Line(l[3]), "|K-40|1.23|0.10|Bq/kg|blue"); // PREC 9: two decimals
        // The Unknown line has dashes instead of values, no unit, and is always red here.
        EXPECT_EQ(Line(l[4]), "O|Unknown|-|-||red");
        EXPECT_EQ(Line(l[5]), "O|Summary act:|3.14|0.50|Bq/kg|" + k.summaryColours[0]);
        EXPECT_EQ(Line(l[6]), "O|Norm. 1 summ. act:|0.123|0.010||" + k.summaryColours[1]);
        // Norm. 2 has no value set in the results, so it prints zeros with three decimals.
        EXPECT_EQ(Line(l[7]), "O|Norm. 2 summ. act:|0.000|0.000||" + k.summaryColours[2]);
        EXPECT_EQ(l[0].itemData, 11);
    }
    // Without nuclide rows the summary has no unit.
    d.nuclides.clear();
    d.results.unknownNuclide = 0;
    d.checks = {true, false, false};
    std::vector<TNuclideLine> l = BuildNuclideLines(d);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(Line(l[0]), "O|Summary act:|3.14|0.50||red"); // over-limit bit 2 still set
}

TEST(ResultsTexts, DetailsValues)
{
    TSampleDetails empty;
    // With empty details the gain defaults to "1.000", and the last value, counts per second of
    // live time, is "0.0".
    std::array<wxString, 7> v = BuildDetailsValues(empty);
    EXPECT_EQ(std::vector<wxString>(v.begin(), v.end()),
              (std::vector<wxString>{"0.00", "0s", "0ms", "0ms", "1.000", "0", "0.0"}));

    TSampleDetails d;
    d.results.present = true;
    d.results.qOfFit = 1.234;
    d.results.measTime = 300;
    d.results.gainCorr = 0.9876;
    d.results.totalCounts = 1250;
    d.spectrum.present = true;
    d.spectrum.liveTime = 2500000;
    d.spectrum.clockTime = 5000000000.0; // beyond 32 bits
    // The last value is 1250 counts over 2500 ms of live time: 500.0 per second. The gain 0.9876
    // is rounded to three decimals.
    v = BuildDetailsValues(d);
    EXPECT_EQ(std::vector<wxString>(v.begin(), v.end()),
              (std::vector<wxString>{"1.23", "300s", "2500ms", "5000000ms", "0.988", "1250", "500.0"}));
}

TEST(ResultsExportLines, CsvFieldQuotesOnlyWhatWouldBreakTheRecord)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"; bye", "\"say \"\"hi\"\"; bye\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r\nlf", "\"cr\r\nlf\""},
        {"\"abc", "\"\"\"abc\""},
        {"only \"quotes\", commas", "\"only \"\"quotes\"\", commas\""},
        {"commas, blanks", "commas, blanks"},
        {"=1+1", "=1+1"},
        {"M\xc3\xbcller", "M\xc3\xbcller"},
        // Stored bytes that are not UTF-8 text: each bad byte is U+FFFD.
        {"M\xfcller", "M\xef\xbf\xbdller"},
        {"a\xf4\x90\x80\x80;", "\"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd;\""},
        {"\xed\xa0\x80 cut \xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd cut \xef\xbf\xbd\xef\xbf\xbd"},
    };
    // A field is quoted only when it holds ';', '"', CR or LF, and inner quotes are doubled.
    // Commas, blanks and a leading '=' pass unchanged. Bytes are replaced before that decision,
    // and the replacement never causes quoting on its own.
    for (const Case &k : cases)
        EXPECT_EQ(CsvField(k.in), k.out) << k.in;
}

// A sample whose stored texts are not UTF-8 still leaves a file that later
// exports may append to.
TEST(ResultsExportFile, StoredTextThatIsNotUtf8KeepsTheFileAppendable)
{
    TempDir dir;
    const std::string path = dir.file("export.csv");
    const std::vector<TSampleField> fields = Fields();
    TExportSample bad = Sample();
    // Invalid bytes go into user, serial and method. The written file must still be valid UTF-8,
    // or the second, appending call below would be refused as NotUtf8.
    bad.user = "\xff\xfe";
    bad.serial = "S\xf4\x90\x80\x80";
    bad.method = "M\xed\xa0\x80";
    ASSERT_EQ(WriteResultsFile(path, true, fields, {bad}).status, TExportStatus::Ok);
    EXPECT_TRUE(IsValidUtf8(ReadFile(path)));
    EXPECT_EQ(WriteResultsFile(path, true, fields, {Sample()}).status, TExportStatus::Ok);
    EXPECT_TRUE(IsValidUtf8(ReadFile(path)));
}

TEST(ResultsExportLines, Header)
{
    // The header has twelve fixed columns, then one per sample field using its caption (quoted
    // when needed), then five columns for each of 25 nuclide slots. That gives 125 bracketed
    // names.
    std::string h = ResultsHeaderLine({{"SAMPLE", "Sample serial", 2}, {"X", "a;b", 2}});
    const std::string start = "Date;Time;User name;Serial;Method;Over limit;Summ Act;Unknown nuclide;Measure "
                              "time;Total counts;Live time;Clock time;Sample serial;\"a;b\";Nuclide[1];Activity[1];"
                              "Std.dev/Det.limit[1];Alarm limit[1];Units[1];Nuclide[2];";
    EXPECT_EQ(h.substr(0, start.size()), start);
    const std::string end = "Nuclide[25];Activity[25];Std.dev/Det.limit[25];Alarm limit[25];Units[25];";
    EXPECT_EQ(h.substr(h.size() - end.size()), end);
    EXPECT_EQ(std::count(h.begin(), h.end(), '['), 125);
}

TEST(ResultsExportLines, DataLine)
{
    struct Case {
        const char *name;
        std::function<void(TExportSample &)> change;
        std::string expected;
    } cases[] = {
        {"complete", [](TExportSample &) {},
         "2026-03-01;07:05:09;anna;SN1;Mass activity of steel;30;12.35;1;300;1250;600;601;S-1;1.50;3;"
         "Co-60;1.235;0.500;>5.000;Bq/kg"},
        {"over-limit 16 in hex, administrator in any case",
         [](TExportSample &s) {
             // 16 is written in hex as "10", and "sysdba" is exported as "Administrator".
             s.overLimit = 16;
             s.user = "sysdba";
         },
         "2026-03-01;07:05:09;Administrator;SN1;Mass activity of steel;10;12.35;1;300;1250;600;601;S-1;1.50;3;"
         "Co-60;1.235;0.500;>5.000;Bq/kg"},
        {"no results row, no spectrum, NULL fields",
         [](TExportSample &s) {
             // Unset optional values and NULL fields give empty cells. With no nuclides, no
             // nuclide columns follow, unlike the header's fixed 25 slots.
             s.overLimit.reset();
             s.summAct.reset();
             s.unknownNuclide.reset();
             s.measTime.reset();
             s.totalCounts.reset();
             s.liveTime.reset();
             s.clockTime.reset();
             s.fields = {TFieldValue(), TFieldValue(), TFieldValue()};
             s.nuclides.clear();
             s.method = "";
         },
         "2026-03-01;07:05:09;anna;SN1;;;;;;;;;;;"},
        {"quoted texts",
         [](TExportSample &s) {
             // The field keeps its CR LF inside the quotes, so a reader sees one record.
             s.fields[0] = Text("say \"hi\";\r\nnext");
             s.serial = "S\"N";
             s.nuclides.clear();
         },
         "2026-03-01;07:05:09;anna;\"S\"\"N\";Mass activity of steel;30;12.35;1;300;1250;600;601;"
         "\"say \"\"hi\"\";\r\nnext\";1.50;3"},
        {"precision rules",
         [](TExportSample &s) {
             s.fields = {Text("S"), Real(0), Int(0)};
             // A with PREC 9 falls back to two decimals and, with no alarm limit, leaves that cell
             // empty. B is below detection, so its activity is 0.00 and its detection limit shows
             // as "<1.23". C with PREC 0 rounds to whole numbers. D with PREC 1 gives one decimal.
             // E with a negative PREC gets two decimals. The alarm limit takes ">" when over the
             // limit and "<" otherwise.
             s.nuclides = {Nuc(1, "A", 1.23456, 0.5, 9, 0, 0, 0, 5), Nuc(2, "B", 7, 3, 2, 1, 0, 1.234, 5),
                           Nuc(3, "C", 2.6, 0.4, 0, 0, 1, 0, 5.4), Nuc(4, "D", 1, 1, 1, 0, 0, 0, 5),
                           Nuc(5, "E", 1, 1, -3, 0, 0, 0, 5)};
             s.nuclides[0].alarmLimit.reset();
         },
         "2026-03-01;07:05:09;anna;SN1;Mass activity of steel;30;12.35;1;300;1250;600;601;S;0.00;0;"
         "A;1.23;0.50;;Bq/kg;B;0.00;<1.23;<5.00;Bq/kg;C;3;0;>5;Bq/kg;D;1.0;1.0;<5.0;Bq/kg;E;1.00;1.00;<5.00;Bq/kg"},
    };
    for (const Case &k : cases) {
        TExportSample s = Sample();
        k.change(s);
        EXPECT_EQ(ResultsDataLine(s, Fields()), k.expected) << k.name;
    }
}

TEST(ResultsExportFile, NewAppendOverwriteAndEmpty)
{
    TempDir dir;
    const std::string path = dir.file("export.csv");
    const std::vector<TSampleField> fields = Fields();
    // Every record, the header included, ends with CR LF.
    const std::string header = ResultsHeaderLine(fields) + "\r\n";
    TExportSample a = Sample(), b = Sample();
    b.user = "bert";
    // The lines for a and b differ only in the user cell, so the checks show which sample was
    // appended.
    const std::string la = ResultsDataLine(a, fields) + "\r\n", lb = ResultsDataLine(b, fields) + "\r\n";

    // A new file: header and line; appending adds the line only.
    TExportOutcome o = WriteResultsFile(path, true, fields, {a});
    EXPECT_EQ(o.status, TExportStatus::Ok);
    EXPECT_EQ(o.samples, 1);
    EXPECT_EQ(ReadFile(path), header + la);
    WriteResultsFile(path, true, fields, {b});
    EXPECT_EQ(ReadFile(path), header + la + lb);
    // Appending nothing leaves the file as it was.
    EXPECT_EQ(WriteResultsFile(path, true, fields, {}).status, TExportStatus::Ok);
    EXPECT_EQ(ReadFile(path), header + la + lb);
    // Overwriting: a fresh header and the new line.
    WriteResultsFile(path, false, fields, {b});
    EXPECT_EQ(ReadFile(path), header + lb);
    // Overwriting with nothing selected leaves an empty file.
    WriteResultsFile(path, false, fields, {});
    EXPECT_EQ(ReadFile(path), "");
    // An existing empty file still gets its header.
    WriteResultsFile(path, true, fields, {a});
    EXPECT_EQ(ReadFile(path), header + la);
}

TEST(ResultsExportFile, AppendingKeepsOldLinesWithTheirOwnLineEnds)
{
    TempDir dir;
    const std::string path = dir.file("old.csv");
    const std::vector<TSampleField> fields = Fields();
    const std::string la = ResultsDataLine(Sample(), fields) + "\r\n";
    struct Case {
        std::string old, expected;
    } cases[] = {
        {"h\nx;y\n", "h\nx;y\n" + la},
        {"h\r\nmac\r", "h\r\nmac\r" + la},
        {"\xef\xbb\xbfwith bom\r\nno end", "\xef\xbb\xbfwith bom\r\nno end\r\n" + la},
    };
    for (const Case &k : cases) {
        WriteFile(path, k.old);
        EXPECT_EQ(WriteResultsFile(path, true, fields, {Sample()}).status, TExportStatus::Ok);
        EXPECT_EQ(ReadFile(path), k.expected);
    }
}

TEST(ResultsExportFile, AppendingToAFileThatIsNotUtf8IsRefused)
{
    TempDir dir;
    const std::string path = dir.file("latin1.csv");
    const std::string old = "Name;M\xfcller\r\n";
    WriteFile(path, old);
    TExportOutcome o = WriteResultsFile(path, true, Fields(), {Sample()});
    // A refused append leaves the file unchanged and counts no samples. The message names the
    // file.
    EXPECT_EQ(o.status, TExportStatus::NotUtf8);
    EXPECT_NE(o.message.Find("latin1.csv"), wxNOT_FOUND);
    EXPECT_EQ(o.samples, 0);
    EXPECT_EQ(ReadFile(path), old);
    // Overwriting was asked for: the file is replaced.
    EXPECT_EQ(WriteResultsFile(path, false, Fields(), {Sample()}).status, TExportStatus::Ok);
    EXPECT_EQ(ReadFile(path).substr(0, 5), "Date;");
}

TEST(ResultsExportFile, AFileThatCannotBeWrittenIsAnError)
{
    TempDir dir;
    // The parent directories do not exist, so the file cannot be created. This gives FileError
    // with a message and zero samples.
    TExportOutcome o = WriteResultsFile(wxString::FromUTF8(dir.file("missing/dir/x.csv")), false, Fields(), {Sample()});
    EXPECT_EQ(o.status, TExportStatus::FileError);
    EXPECT_FALSE(o.message.empty());
    EXPECT_EQ(o.samples, 0);
}
