// The sample description without its window: the form entries a method's
// fields make, the copy for the host, the remote value lookup and fill, the
// balance driver path, and the repository on the Firebird test server.
#include "database/sample_columns.h"
#include "main/tcp_commands.h"
#include "measure/sample_desc.h"
#include "prep_seed.h"
#include "ui/gendlg_checks.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Builds a field definition whose caption is "Caption " followed by the name, so Field("N", ...)
// gives "Caption N". The refusal messages and entry labels below expect exactly that text. As the
// case names use them, flag bit 1 allows empty entries, 2 remembers the newest value and 4
// increases it. recType 3 is the one the tests treat as a weight.
TSampleFieldDef Field(const char *name, int recType, int flags, int minI = 0, int maxI = 0, float minF = 0,
                      float maxF = 0)
{
    TSampleFieldDef f;
    f.name = name;
    f.caption = wxString("Caption ") + name;
    f.recType = recType;
    f.flags = flags;
    f.minI = minI;
    f.maxI = maxI;
    f.minF = minF;
    f.maxF = maxF;
    return f;
}

// Marks the field as needed by the evaluation. The expectations below show that this overrides the
// allow-empty bit, both on the form and in the remote fill.
TSampleFieldDef Required(TSampleFieldDef f)
{
    f.weightRequired = true;
    return f;
}

// Sets only the integer member; every other member keeps the TNewestValue default.
TNewestValue Int(int v)
{
    TNewestValue n;
    n.intValue = v;
    return n;
}

// Sets only the real member; every other member keeps the TNewestValue default.
TNewestValue Real(float v)
{
    TNewestValue n;
    n.realValue = v;
    return n;
}

// What the form kit makes of the shown text when the form is confirmed.
TFieldCheck Confirm(const TSampleFormEntry &e, const wxString &text)
{
    // Int limits are handed over as floats. Real entries are read with a point as the decimal
    // separator, and choice and text entries are checked against maxLength.
    switch (e.kind) {
    case SAMPLE_KIND_INT: return CheckIntField(text, e.flags, 0, (float)e.minInt, (float)e.maxInt);
    case SAMPLE_KIND_REAL: return CheckRealField(text, e.flags, 0.0f, e.minReal, e.maxReal, ".");
    case SAMPLE_KIND_CHOICE: return CheckChoiceText(text, e.flags, e.maxLength);
    default: return CheckTextField(text, e.flags, e.maxLength);
    }
}

// One row per single-field form. kind is the expected entry kind: 5 for int, 6 for real and
// weight, 1 for text. shown is the text the entry displays, and accepted says whether confirming
// that text passes. intValue and realValue are compared only for accepted rows of kind 5 or 6.
struct FormCase {
    const char *what;
    TSampleFieldDef field;
    bool hasNewest;
    TNewestValue newest;
    int kind;
    const char *shown;
    bool accepted;
    int intValue;
    float realValue;
};

TEST(SampleForm, EntriesDefaultsAndConfirmation)
{
    // Worked rows: a remembered 7 that is also increased shows "8". A remembered 12.345 shows
    // "12.35", two decimals. A weight of 0.004 shows "0.00" and is then refused. A weight of 12.5
    // passes although MINF/MAXF are 50 and 60, so those limits are not applied to weights.
    const FormCase cases[] = {
        {"int remembered and increased", Field("N", 0, 2 | 4, 1, 100), true, Int(7), 5, "8", true, 8, 0},
        {"int increased, no sample", Field("N", 0, 4, 1, 100), false, {}, 5, "1", true, 1, 0},
        {"int remembered, NULL", Field("N", 0, 2, 0, 100), false, {}, 5, "0", true, 0, 0},
        {"int allow empty outside limits", Field("N", 0, 1 | 2, 5, 9), false, {}, 5, "", true, 0, 0},
        {"int not remembered", Field("N", 0, 0, 1, 9), true, Int(7), 5, "0", false, 0, 0},
        {"real remembered 12.345", Field("R", 1, 2, 0, 0, 0, 100), true, Real(12.345f), 6, "12.35", true, 0, 12.35f},
        {"real allow empty", Field("R", 1, 1, 0, 0, 4, 60), false, {}, 6, "", true, 0, 0},
        {"weight remembered below 0.005", Field("W", 3, 2), true, Real(0.004f), 6, "0.00", false, 0, 0},
        {"weight without value", Field("W", 3, 0), false, {}, 6, "0.00", false, 0, 0},
        {"weight allow empty", Field("W", 3, 1), false, {}, 6, "", true, 0, 0},
        {"weight required despite allow empty", Required(Field("W", 3, 1)), false, {}, 6, "0.00", false, 0, 0},
        {"weight ignores MINF/MAXF", Field("W", 3, 2, 0, 0, 50, 60), true, Real(12.5f), 6, "12.50", true, 0, 12.5f},
        {"text not remembered", Field("T", 2, 0, 0, 5), false, {}, 1, "", false, 0, 0},
        {"text allow empty", Field("T", 2, 1, 0, 5), false, {}, 1, "", true, 0, 0},
    };
    // Each row builds a form from its one field and, when the row has one, a newest value under
    // the field's name.
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.what);
        TNewestValues newest;
        if (c.hasNewest)
            newest[c.field.name] = c.newest;
        // Starts at -2 so the test can tell the index was written: 0 when the only field is a
        // weight, -1 otherwise.
        int weightIndex = -2;
        std::vector<TSampleFormEntry> entries = BuildSampleForm({c.field}, newest, &weightIndex);
        ASSERT_EQ(entries.size(), 1u);
        const TSampleFormEntry &e = entries[0];
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.label, c.field.caption);
        EXPECT_EQ(e.hint, c.field.name);
        // The entry's flags take the empty default only when bit 1 is set and the field is not
        // marked required; every other case yields not-empty.
        EXPECT_EQ(e.flags, (c.field.flags & 1) && !c.field.weightRequired ? SAMPLE_ENTRY_EMPTY_DEFAULT
                                                                           : SAMPLE_ENTRY_NOT_EMPTY);
        EXPECT_EQ(weightIndex, c.field.recType == 3 ? 0 : -1);
        EXPECT_EQ(e.weighButton, c.field.recType == 3);
        // The text the entry shows is confirmed unchanged, as if the user pressed OK straight
        // away.
        const wxString shown = SampleEntryText(e);
        EXPECT_EQ(shown, c.shown);
        TFieldCheck r = Confirm(e, shown);
        EXPECT_EQ(r.Ok(), c.accepted) << r.Message;
        if (c.accepted && c.kind == 5) {
            EXPECT_EQ(r.Int, c.intValue);
        }
        if (c.accepted && c.kind == 6) {
            EXPECT_FLOAT_EQ(r.Real, c.realValue);
        }
    }
}

// A text field with choices becomes a choice entry. The entry keeps the newest text, the length
// limit maxI 4, and id 1 from methodFlags 1. With two weight fields, the form's weight index is
// the later one, index 2.
TEST(SampleForm, ChoicesTwoWeightsAndCopy)
{
    TSampleFieldDef text = Field("KIND", 2, 2, 0, 4);
    text.choices.Add("ore");
    text.choices.Add("slag");
    text.methodFlags = 1;
    TSampleFieldDef w1 = Field("W1", 3, 2), w2 = Field("W2", 3, 2);
    TNewestValues newest;
    newest["KIND"].text = "slag";
    newest["W1"] = Real(1.5f);
    newest["W2"] = Real(2.5f);
    int weightIndex = -1;
    std::vector<TSampleFormEntry> e = BuildSampleForm({w1, text, w2}, newest, &weightIndex);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(weightIndex, 2);
    EXPECT_EQ(e[1].kind, SAMPLE_KIND_CHOICE);
    EXPECT_EQ(e[1].choices.size(), 2u);
    EXPECT_EQ(e[1].text, "slag");
    EXPECT_EQ(e[1].maxLength, 4);
    EXPECT_EQ(e[1].id, 1);

    // CopyDescription writes the value of the entry at weightIndex into weight, here 2.5 from W2.
    float weight = 0;
    std::vector<TSampleRecord> copy = CopyDescription(e, weightIndex, &weight);
    ASSERT_EQ(copy.size(), 3u);
    EXPECT_FLOAT_EQ(weight, 2.5f);
    EXPECT_EQ(copy[1].kind, SAMPLE_KIND_CHOICE);
    EXPECT_EQ(copy[1].label, "Caption KIND");
    EXPECT_EQ(copy[1].hint, "KIND");
    EXPECT_EQ(copy[1].text, "slag");
    EXPECT_EQ(copy[1].id, 1);
    EXPECT_FLOAT_EQ(copy[0].realValue, 1.5f);
    // Only the weight the evaluation divides by carries the mark.
    EXPECT_FALSE(copy[0].weight);
    EXPECT_FALSE(copy[1].weight);
    EXPECT_TRUE(copy[2].weight);

    // An empty form with index -1 gives no records and sets weight to 1.0.
    EXPECT_TRUE(CopyDescription({}, -1, &weight).empty());
    EXPECT_FLOAT_EQ(weight, 1.0f);
}

// values holds "NAME:value" texts. The three expectations are what the int, float and string
// lookups return for name.
struct LookupCase {
    std::vector<const char *> values;
    const char *name;
    int intValue;
    float realValue;
    const char *text;
};

// Converts the UTF-8 literals into a wxArrayString, in order.
wxArrayString Values(const std::vector<const char *> &v)
{
    wxArrayString out;
    for (const char *s : v)
        out.Add(wxString::FromUTF8(s));
    return out;
}

TEST(SampleRemote, ValueLookup)
{
    // The rows show how each lookup behaves. Names match case-sensitively, and " N:7" with a
    // leading space matches nothing. The string lookup takes the first match. The int lookup skips
    // texts that are not integers, so "3.5" is passed over and 4 is found. The value ends at a
    // second colon, so "TIME:12:30" gives "12". A leading space before a number reads, but a
    // trailing one makes it fail. "2147483648" overflows an int and is skipped, leaving INT_MIN.
    // "1e39", "inf" and "nan" are refused as floats, so 2 is read.
    const LookupCase cases[] = {
        {{"SAMPLE:A-17", "REPEAT:3", "WEIGHT:12.5"}, "sample", 0, 0, "A-17"},
        {{"sample:A-17"}, "SAMPLE", 0, 0, ""},
        {{"REPEAT:3.5", "REPEAT:4"}, "REPEAT", 4, 3.5f, "3.5"},
        {{"REPEAT:3.5"}, "REPEAT", 0, 3.5f, "3.5"},
        {{"REPEAT:"}, "REPEAT", 0, 0, ""},
        {{"REPEAT"}, "REPEAT", 0, 0, ""},
        {{"TIME:12:30"}, "TIME", 12, 12, "12"},
        {{"N: 7"}, "N", 7, 7, " 7"},
        {{"N:7 "}, "N", 0, 0, "7 "},
        {{" N:7"}, "N", 0, 0, ""},
        {{"N:2147483648", "N:-2147483648"}, "N", INT_MIN, 2147483648.0f, "2147483648"},
        {{"N:1e39", "N:inf", "N:nan", "N:2"}, "N", 2, 2, "1e39"},
        {{"OTHER:1"}, "N", 0, 0, ""},
        {{}, "N", 0, 0, ""},
    };
    for (const LookupCase &c : cases) {
        // Labels each row by its first text, or "(none)" for the empty row.
        SCOPED_TRACE(c.values.empty() ? "(none)" : c.values[0]);
        wxArrayString v = Values(c.values);
        EXPECT_EQ(FillIntParam(v, c.name), c.intValue);
        EXPECT_FLOAT_EQ(FillFloatParam(v, c.name, "."), c.realValue);
        EXPECT_EQ(FillStringParam(v, c.name), wxString::FromUTF8(c.text));
    }
}

// With "," as separator, both "12.5" and "12,5" read. With "." a comma is refused and gives 0.
// "1,2.5" mixes the two marks and gives 0 even under ",".
TEST(SampleRemote, DecimalSeparators)
{
    struct {
        const char *text;
        const char *separator;
        float value;
    } cases[] = {
        {"12.5", ".", 12.5f}, {"12.5", ",", 12.5f}, {"12,5", ",", 12.5f},
        {"12,5", ".", 0.0f},  {"1,2.5", ",", 0.0f}, {"-0.25", ",", -0.25f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.separator);
        // Each row becomes a single "W:" text looked up with its own separator.
        EXPECT_FLOAT_EQ(FillFloatParam(Values({(std::string("W:") + c.text).c_str()}), "W", c.separator), c.value);
    }
    // Under the program's own locale a point always reads.
    EXPECT_FLOAT_EQ(FillFloatParam(Values({"W:12.5"}), "W"), 12.5f);

    // A comma locale, when one is installed: both marks read.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = false;
    // Comma locales may be missing from the machine. The loop stops at the first one whose
    // separator SampleLocaleSeparator reports as a comma.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "cs_CZ.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = SampleLocaleSeparator() == ",";
            if (comma)
                break;
        }
    // Without an explicit separator, the lookup reads both marks under a comma locale.
    if (comma) {
        EXPECT_FLOAT_EQ(FillFloatParam(Values({"W:12.5"}), "W"), 12.5f);
        EXPECT_FLOAT_EQ(FillFloatParam(Values({"W:12,5"}), "W"), 12.5f);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    // This check runs only when no tried locale reported a comma, and it expects the restored
    // locale to refuse "12,5".
    if (!comma) {
        EXPECT_FLOAT_EQ(FillFloatParam(Values({"W:12,5"}), "W"), 0.0f);
    }
}

TEST(SampleRemote, ForceFillFieldsChecksAsTheForm)
{
    // The SAMPLE text has maxI 5, which acts as its length limit: "ABCDEF" is refused below.
    TSampleFieldDef sample = Field("SAMPLE", 2, 0, 0, 5);
    sample.methodFlags = 3;
    // N is an int from 1 to 9 that allows empty entries. R is a real from 0 to 2. WEIGHT is a
    // weight that must not be empty.
    std::vector<TSampleFieldDef> fields = {sample, Field("N", 0, 1, 1, 9), Field("R", 1, 0, 0, 0, 0, 2),
                                           Field("WEIGHT", 3, 0)};

    std::vector<TSampleRecord> r;
    // Starts at -1 so the test can see it overwritten with the weight field's 7.5.
    float weight = -1;
    wxString refusal;
    ASSERT_TRUE(
        ForceFillFields(fields, Values({"SAMPLE:ABCDE", "N:3", "R:1.25", "WEIGHT:7.5"}), &r, &weight, ".", &refusal));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].text, "ABCDE");
    EXPECT_EQ(r[0].kind, SAMPLE_KIND_TEXT);
    EXPECT_EQ(r[0].id, 1);
    EXPECT_EQ(r[0].hint, "SAMPLE");
    EXPECT_EQ(r[0].label, "Caption SAMPLE");
    EXPECT_EQ(r[1].kind, SAMPLE_KIND_INT);
    EXPECT_EQ(r[1].intValue, 3);
    EXPECT_EQ(r[2].kind, SAMPLE_KIND_REAL);
    EXPECT_FLOAT_EQ(r[2].realValue, 1.25f);
    EXPECT_FLOAT_EQ(r[3].realValue, 7.5f);
    EXPECT_TRUE(r[3].weight);
    EXPECT_FALSE(r[2].weight);
    EXPECT_FLOAT_EQ(weight, 7.5f);

    // Each failure refuses the whole command with the form's message;
    // nothing is handed on.
    struct {
        std::vector<const char *> values;
        const char *refusal;
    } refused[] = {
        {{"N:3", "R:1", "WEIGHT:1"}, "Field cannot be empty:Caption SAMPLE"},
        {{"SAMPLE:ABCDEF", "R:1", "WEIGHT:1"}, "Exceeded maxium field length:Caption SAMPLE"},
        {{"SAMPLE:A", "N:x", "R:1", "WEIGHT:1"}, "Field must be integer number:Caption N"},
        {{"SAMPLE:A", "N:10", "R:1", "WEIGHT:1"}, "Field has wrong value:Caption N"},
        {{"SAMPLE:A", "R:2.5", "WEIGHT:1"}, "Field has wrong value:Caption R"},
        {{"SAMPLE:A", "R:1", "WEIGHT:"}, "Field cannot be empty:Caption WEIGHT"},
        // The first text naming a field decides, as on the form.
        {{"SAMPLE:A", "R:1", "WEIGHT:x", "WEIGHT:1"}, "Field must be real number:Caption WEIGHT"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.refusal);
        // One preset record and a weight of 3.0 show that a refusal leaves both outputs exactly as
        // they were.
        std::vector<TSampleRecord> none(1);
        float w = 3.0f;
        wxString why;
        wxArrayString v;
        for (const char *t : c.values)
            v.Add(wxString::FromUTF8(t));
        EXPECT_FALSE(ForceFillFields(fields, v, &none, &w, ".", &why));
        EXPECT_EQ(why, c.refusal);
        EXPECT_EQ(none.size(), 1u);
        EXPECT_FLOAT_EQ(w, 3.0f);
    }

    // A line break stays, characters not bytes are counted.
    r.clear();
    // Only the first SAMPLE text is used, and its line break is kept in the record.
    ASSERT_TRUE(ForceFillFields({sample}, Values({"SAMPLE:a\nb", "SAMPLE:x"}), &r, &weight, ".", &refusal));
    EXPECT_EQ(r[0].text, "a\nb");
    r.clear();
    // These ten bytes pass the limit of 5 only because characters, not bytes, are counted.
    ASSERT_TRUE(
        ForceFillFields({sample}, Values({"SAMPLE:\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9"}), &r, &weight, ".", &refusal));
    EXPECT_EQ(r[0].text, wxString::FromUTF8("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F\xC3\xA9"));

    // Fields that allow empty entries: empty values; a weight field gives 0
    // unless the evaluation needs it; none gives 1.
    const std::vector<TSampleFieldDef> optional = {Field("T", 2, 1, 0, 5), Field("N", 0, 1, 1, 9), Field("W", 3, 1)};
    r.clear();
    ASSERT_TRUE(ForceFillFields(optional, wxArrayString(), &r, &weight, ".", &refusal));
    EXPECT_FLOAT_EQ(weight, 0.0f);
    EXPECT_EQ(r[0].text, "");
    EXPECT_EQ(r[1].intValue, 0);
    r.clear();
    // A required weight is refused when missing, despite its allow-empty bit.
    EXPECT_FALSE(ForceFillFields({Required(Field("W", 3, 1))}, wxArrayString(), &r, &weight, ".", &refusal));
    EXPECT_EQ(refusal, "Field cannot be empty:Caption W");
    r.clear();
    // With no weight field at all, the weight becomes 1.
    ASSERT_TRUE(ForceFillFields({Field("T", 2, 1, 0, 5)}, wxArrayString(), &r, &weight, ".", &refusal));
    EXPECT_FLOAT_EQ(weight, 1.0f);
    r.clear();
    // With no fields, every value is ignored: no records are made and the weight is 1.
    ASSERT_TRUE(ForceFillFields({}, Values({"SAMPLE:x"}), &r, &weight, ".", &refusal));
    EXPECT_FLOAT_EQ(weight, 1.0f);
    EXPECT_TRUE(r.empty());
    // The last of several weight fields sets the weight.
    r.clear();
    // Both fields are weights, and B, the later one in field order, sets the weight to 2.
    ASSERT_TRUE(ForceFillFields({Field("A", 3, 0), Field("B", 3, 0)}, Values({"A:1", "B:2"}), &r, &weight, ".",
                                &refusal));
    EXPECT_FLOAT_EQ(weight, 2.0f);
}

// Table of MethodUsesWeight(lsq, mass): lsq 0 never uses the weight. lsq 2 uses it only when mass
// is set. lsq 1, 3, 8 and 9 use it whatever mass is.
TEST(SampleRemote, WeightUseOfAMethod)
{
    struct {
        int lsq;
        bool mass, uses;
    } cases[] = {{0, false, false}, {0, true, false}, {1, false, true}, {9, false, true}, {8, false, true},
                 {2, false, false}, {2, true, true},  {4, true, true},  {3, false, true}};
    for (const auto &c : cases)
        EXPECT_EQ(MethodUsesWeight(c.lsq, c.mass), c.uses) << c.lsq << " " << c.mass;
}

// Each record is logged as hint=value, separated by spaces. Text is quoted with control characters
// escaped, so a newline becomes \n and ESC becomes \x1B. Reals and ints print plainly. An empty
// list gives "(none)".
TEST(SampleRemote, FieldsForTheEventsLog)
{
    std::vector<TSampleRecord> r(3);
    r[0].kind = SAMPLE_KIND_TEXT;
    r[0].hint = "SAMPLE";
    r[0].text = "A\n\x1b[2J";
    r[1].kind = SAMPLE_KIND_REAL;
    r[1].hint = "WEIGHT";
    r[1].realValue = 1.5f;
    r[2].kind = SAMPLE_KIND_INT;
    r[2].hint = "REPEAT";
    r[2].intValue = 3;
    EXPECT_EQ(SampleFieldsForLog(r), "SAMPLE=\"A\\n\\x1B[2J\" WEIGHT=1.5 REPEAT=3");
    EXPECT_EQ(SampleFieldsForLog({}), "(none)");
}

// Only a plain file name is accepted, and it is joined as root + "/scalesdrv/" + name. Rows with a
// slash, a backslash, a newline or "..", and rows that are empty or ".", are refused and leave
// path untouched. "a..b" shows that two dots anywhere refuse the name.
TEST(SampleScales, DriverPath)
{
    struct {
        const char *option;
        bool ok;
    } cases[] = {
        {"sics.scl", true}, {"", false},         {"../sics.scl", false}, {"sub/sics.scl", false}, {"..", false},
        {".", false},       {"a\\b.scl", false}, {"/etc/passwd", false}, {"a..b", false},         {"a\nb.scl", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        wxString path = "unchanged";
        EXPECT_EQ(ScalesDriverPath("/opt/zol", c.option, &path), c.ok);
        EXPECT_EQ(path, c.ok ? wxString("/opt/zol/scalesdrv/") + c.option : wxString("unchanged"));
    }
}

// A name passes only if it equals a listed column, ignoring case. "SAMPLE " with a trailing space,
// "SAMPLE,ID" and the quoted form match no column.
TEST(SampleColumns, NameCheck)
{
    const std::set<std::string> columns = {"ID", "SAMPLE", "WEIGHT"};
    struct {
        const char *name;
        bool ok;
    } cases[] = {
        {"SAMPLE", true},       {"sample", true},      {"Weight", true},     {"NOSUCH", false},  {"", false},
        {"SAMPLE;DROP", false}, {"\"SAMPLE\"", false}, {"SAMPLE,ID", false}, {"SAMPLE ", false}, {"1SAMPLE", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsSampleColumn(columns, c.name), c.ok) << c.name;
}

// On the Firebird test server with the default data.
class SampleDescDbTest : public prepseed::DefaultDataDbTest {
protected:
    // Returns the smallest ID in DB_METHODS, which these tests treat as the steel method. It uses
    // its own transaction and commits it before returning.
    int SteelMethod()
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT MIN(ID) FROM DB_METHODS");
        st->Fetch();
        int32_t id = 0;
        st->Get(1, id);
        tr->Commit();
        return id;
    }
};

// The steel method's fields come back in the order SAMPLE, WEIGHT, THICKNESS, REPEAT, with the
// limits and flags the default data gives them.
TEST_F(SampleDescDbTest, SteelFieldsAndRemoteMeasCommand)
{
    const int steel = SteelMethod();
    std::vector<TSampleFieldDef> fields = ReadMethodSampleFields(db, steel);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0].name, "SAMPLE");
    EXPECT_EQ(fields[0].recType, SAMPLE_FIELD_TEXT);
    EXPECT_EQ(fields[0].maxI, 20);
    EXPECT_EQ(fields[1].name, "WEIGHT");
    EXPECT_EQ(fields[2].name, "THICKNESS");
    EXPECT_FLOAT_EQ(fields[2].maxF, 60.0f);
    EXPECT_EQ(fields[3].name, "REPEAT");
    EXPECT_EQ(fields[3].flags, 3);

    // weightRequired is set from the method, not from the field's own flags.
    EXPECT_TRUE(fields[1].weightRequired) << "the steel method's least squares divide by the weight";

    // The command splits at "@" into MEAS, 0 and four values; only the parts from index 2 on are
    // values. Their order differs from the field order, and the records follow the field order.
    wxArrayString parts = SplitCommand("MEAS@0@SAMPLE:A-17@REPEAT:3@WEIGHT:12.5@THICKNESS:10");
    ASSERT_EQ(parts.size(), 6u);
    wxArrayString values;
    for (size_t k = 2; k < parts.size(); ++k)
        values.Add(parts[k]);
    std::vector<TSampleRecord> r;
    float weight = 0;
    ASSERT_TRUE(ForceFill(db, steel, &r, &weight, values));
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].hint, "SAMPLE");
    EXPECT_EQ(r[0].text, "A-17");
    EXPECT_EQ(r[1].hint, "WEIGHT");
    EXPECT_FLOAT_EQ(r[1].realValue, 12.5f);
    EXPECT_EQ(r[2].hint, "THICKNESS");
    EXPECT_FLOAT_EQ(r[2].realValue, 10.0f);
    EXPECT_EQ(r[3].hint, "REPEAT");
    EXPECT_EQ(r[3].kind, SAMPLE_KIND_INT);
    EXPECT_EQ(r[3].intValue, 3);
    EXPECT_FLOAT_EQ(weight, 12.5f);

    // THICKNESS (4 to 60, not empty) left out: refused as the form would.
    r.clear();
    wxString refusal;
    // Index 3 of values is "THICKNESS:10". The refusal names the field by its stored caption,
    // "Sample thickness".
    values.RemoveAt(3);
    EXPECT_FALSE(ForceFill(db, steel, &r, &weight, values, &refusal));
    EXPECT_EQ(refusal, "Field cannot be empty:Sample thickness");
    EXPECT_TRUE(r.empty());

    // A method without fields; an unknown method.
    r.clear();
    // A method ID that does not exist yields no fields. The fill succeeds with no records and a
    // weight of 1.
    ASSERT_TRUE(ForceFill(db, 987654, &r, &weight, values));
    EXPECT_TRUE(r.empty());
    EXPECT_FLOAT_EQ(weight, 1.0f);
}

// The weight of a remote MEAS against the methods of the default data: one
// with least squares (steel), the same fields on a method without least
// squares, one with identification and mass activity, and one without a
// weight field. The weight field is made to allow empty entries, so that
// only the evaluation's need refuses an empty one.
TEST_F(SampleDescDbTest, WeightTableOfRemoteMeas)
{
    prepseed::Seeder seed(db);
    const int steel = SteelMethod();
    // FLAGS=3 sets the allow-empty and remembered bits, so only the evaluation's need can refuse a
    // missing weight.
    seed.exec("UPDATE DB_SAMPLE_DESCRIPTION SET FLAGS=3 WHERE NAME='WEIGHT'");
    // The three default methods give the four kinds: geology is changed
    // between its two columns, dust loses its weight field.
    std::vector<int> ids;
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The order by ID makes ids[0] the steel method (the smallest ID), ids[1] dust and ids[2]
        // geology.
        st->Execute("SELECT ID FROM DB_METHODS ORDER BY ID");
        while (st->Fetch()) {
            int32_t id = 0;
            st->Get(1, id);
            ids.push_back(id);
        }
        tr->Commit();
    }
    ASSERT_EQ(ids.size(), 3u);
    const int dust = ids[1], geo = ids[2];
    // Removes only the WEIGHT assignment of the dust method, leaving its other fields in place.
    seed.exec("DELETE FROM DB_METHODS_SAMPLE_DESC WHERE MET_ID=" + std::to_string(dust) +
              " AND SAMPLE_DESC_ID=(SELECT ID FROM DB_SAMPLE_DESCRIPTION WHERE NAME='WEIGHT')");
    // Each setUp runs just before its own column's cases. Column 2's update therefore replaces
    // column 1's, and both geology columns share one method ID.
    const struct {
        int method;
        std::string setUp;
    } columns[4] = {
        {steel, ""},
        {geo, "UPDATE DB_METHODS SET LSQ_ANALYSIS=0, MASS_ACTIVITY=1 WHERE ID=" + std::to_string(geo)},
        {geo, "UPDATE DB_METHODS SET LSQ_ANALYSIS=2, MASS_ACTIVITY=1 WHERE ID=" + std::to_string(geo)},
        {dust, ""},
    };

    struct {
        const char *weight; // nullptr: not given
        // per method: steel, no least squares, identification with mass, no weight field
        const char *refusal[4];
        float value[4];
    } cases[] = {
        {nullptr,
         {"Field cannot be empty:Sample weight", "", "Field cannot be empty:Sample weight", ""},
         {0, 0.0f, 0, 1.0f}},
        {"abc",
         {"Field must be real number:Sample weight", "Field must be real number:Sample weight",
          "Field must be real number:Sample weight", ""},
         {0, 0, 0, 1.0f}},
        {"0",
         {"Field has wrong value:Sample weight", "Field has wrong value:Sample weight",
          "Field has wrong value:Sample weight", ""},
         {0, 0, 0, 1.0f}},
        {"-2.5",
         {"Field has wrong value:Sample weight", "Field has wrong value:Sample weight",
          "Field has wrong value:Sample weight", ""},
         {0, 0, 0, 1.0f}},
        {"1.5", {"", "", "", ""}, {1.5f, 1.5f, 1.5f, 1.0f}},
    };
    for (int m = 0; m < 4; ++m) {
        if (!columns[m].setUp.empty())
            seed.exec(columns[m].setUp);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.weight ? c.weight : "(missing)") + " column " + std::to_string(m));
            wxArrayString values;
            values.Add("SAMPLE:S-1");
            values.Add("THICKNESS:10");
            if (c.weight)
                values.Add(wxString("WEIGHT:") + c.weight);
            std::vector<TSampleRecord> r;
            // Starts at -7 so that every accepted case must overwrite it.
            float weight = -7.0f;
            wxString refusal;
            const bool ok = ForceFill(db, columns[m].method, &r, &weight, values, &refusal);
            EXPECT_EQ(refusal, c.refusal[m]);
            // A call succeeds exactly when it gives no refusal, and a refused call hands on no
            // records.
            EXPECT_EQ(ok, refusal.empty());
            if (ok)
                EXPECT_FLOAT_EQ(weight, c.value[m]);
            else
                EXPECT_TRUE(r.empty());
        }
        // The form makes the same demand of its weight entry.
        std::vector<TSampleFormEntry> entries;
        int weightIndex = -2;
        wxString error;
        // The form is loaded from the same data after the same setUp, so its weight entry reflects
        // the current column.
        ASSERT_TRUE(LoadSampleForm(db, columns[m].method, &entries, &weightIndex, &error)) << error;
        // The dust method has no weight field, so the form has no weight entry and reports -1.
        if (m == 3) {
            EXPECT_EQ(weightIndex, -1);
            continue;
        }
        ASSERT_GE(weightIndex, 0);
        const TFieldCheck empty = Confirm(entries[size_t(weightIndex)], "");
        // Confirming an empty weight entry passes only in column 1, where the method does not need
        // the weight.
        EXPECT_EQ(empty.Ok(), m == 1) << "column " << m << ": " << empty.Message;
    }
}

TEST_F(SampleDescDbTest, NewestSampleAndForeignName)
{
    const int steel = SteelMethod();
    prepseed::Seeder seed(db);
    // A field whose NAME is no DB_SAMPLES column, one that is no identifier,
    // a field of a removed type and a dangling assignment.
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) VALUES (9001,'NOSUCH','N',0,6)");
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) "
              "VALUES (9002,'ID FROM DB_USERS;--','X',2,2)");
    seed.exec("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) VALUES (9003,'ODD','O',7,2)");
    seed.exec("INSERT INTO DB_SAMPLES_STRINGS (ID,STRING,SMP_DESC_ID) VALUES (9100,'one',9002)");
    seed.exec("INSERT INTO DB_SAMPLES_STRINGS (ID,STRING,SMP_DESC_ID) VALUES (9101,'two',9002)");
    for (int k = 0; k < 3; ++k)
        seed.exec("INSERT INTO DB_METHODS_SAMPLE_DESC (ID,MET_ID,SAMPLE_DESC_ID,FLAGS) VALUES (" +
                  std::to_string(9200 + k) + "," + std::to_string(steel) + "," + std::to_string(9001 + k) + ",1)");

    std::vector<TSampleFieldDef> fields = ReadMethodSampleFields(db, steel);
    // The four default fields plus 9001 and 9002 make six; field 9002, last, carries the two
    // strings.
    ASSERT_EQ(fields.size(), 6u); // the removed type is left out
    EXPECT_EQ(fields[5].choices.size(), 2u);

    // Empty DB_SAMPLES: defaults only.
    std::vector<TSampleFormEntry> entries;
    int weightIndex = -2;
    wxString error;
    ASSERT_TRUE(LoadSampleForm(db, steel, &entries, &weightIndex, &error)) << error;
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(weightIndex, 1);
    // With no sample stored, REPEAT holds 0 and shows an empty text. NOSUCH, being increased from
    // no value, starts at 1, as in the unit case "int increased, no sample".
    EXPECT_EQ(entries[3].intValue, 0); // REPEAT: remembered, allows empty
    EXPECT_EQ(SampleEntryText(entries[3]), "");
    EXPECT_EQ(entries[4].intValue, 1); // NOSUCH: increased, no remembered value

    // The newest sample is the greatest ID, whatever its method; a NULL column
    // gives the default.
    seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,SAMPLE,WEIGHT,THICKNESS,REPEAT) "
              "VALUES (50,1,1,0,'newest',12.345,NULL,7)");
    seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,SAMPLE,WEIGHT,THICKNESS,REPEAT) "
              "VALUES (40,999,1,0,'older',1,2,3)");
    TNewestValues newest = ReadNewestSampleValues(db, fields);
    EXPECT_EQ(newest["SAMPLE"].text, "newest");
    EXPECT_FLOAT_EQ(newest["WEIGHT"].realValue, 12.345f);
    EXPECT_EQ(newest.count("THICKNESS"), 0u);
    EXPECT_EQ(newest["REPEAT"].intValue, 7);
    // Field names that are not DB_SAMPLES columns get no newest value, so nothing is read for
    // them.
    EXPECT_EQ(newest.count("NOSUCH"), 0u);
    EXPECT_EQ(newest.count("ID FROM DB_USERS;--"), 0u);

    ASSERT_TRUE(LoadSampleForm(db, steel, &entries, &weightIndex, &error)) << error;
    EXPECT_EQ(entries[0].text, "newest");
    // The remembered 12.345 shows as "12.35". NOSUCH stays at 1 because it has no value. The
    // choice entry for 9002 has empty text because it has no remembered value.
    EXPECT_EQ(SampleEntryText(entries[1]), "12.35");
    EXPECT_EQ(entries[3].intValue, 7);
    EXPECT_EQ(entries[4].intValue, 1);
    EXPECT_EQ(entries[5].kind, SAMPLE_KIND_CHOICE);
    EXPECT_EQ(entries[5].text, "");
}

TEST_F(SampleDescDbTest, DatabaseErrorsAreReported)
{
    const int steel = SteelMethod();
    // After the disconnect, both calls must fail without touching their outputs: the preset entry,
    // weightIndex 5, the two records and the weight of 3.0.
    db->Disconnect();
    std::vector<TSampleFormEntry> entries(1);
    int weightIndex = 5;
    wxString error;
    EXPECT_FALSE(LoadSampleForm(db, steel, &entries, &weightIndex, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(entries.size(), 1u);
    EXPECT_EQ(weightIndex, 5);

    std::vector<TSampleRecord> r(2);
    float weight = 3.0f;
    EXPECT_FALSE(ForceFill(db, steel, &r, &weight, wxArrayString()));
    EXPECT_EQ(r.size(), 2u);
    EXPECT_FLOAT_EQ(weight, 3.0f);
}

} // namespace
