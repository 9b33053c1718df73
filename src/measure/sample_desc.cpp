/*
 * Turns a method's sample-field definitions from the database into form entries, and those entries
 * into the records the measurement host reads. ReadMethodSampleFields and ReadNewestSampleValues
 * each run in their own transaction, which is rolled back. BuildSampleForm combines their results,
 * and LoadSampleForm chains all three for the window. The remote fill takes "NAME:value" texts in
 * place of remembered values. It runs each text through the same field checks as the form, then
 * through CopyDescription, so both paths share entry building and weight selection. The remaining
 * helpers escape texts for log lines and keep the balance driver to one directory.
 */
#include "measure/sample_desc.h"

#include "database/sample_columns.h"
#include "database/db_errors.h"
#include "database/zol_database.h"
#include "log/log.h"
#include "ui/gendlg_checks.h"

#include <wx/crt.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <exception>
#include <set>
#include <string>

namespace {

wxString Utf8(const std::string &s)
{
    return std2wx(s, &wxConvUTF8);
}

std::string ToUtf8(const wxString &s)
{
    return wx2std(s, &wxConvUTF8);
}

// Reads a column into a T. IBPP's Get returns true for a NULL column, which yields `fallback`
// instead of whatever Get left in v.
template <class T>
T Value(IBPP::Statement st, int column, T fallback = T())
{
    T v = fallback;
    if (st->Get(column, v))
        return fallback;
    return v;
}

// A NULL column reads as an empty text; otherwise the column's bytes are decoded as UTF-8.
wxString Text(IBPP::Statement st, int column)
{
    std::string s;
    if (st->Get(column, s))
        return wxString();
    return Utf8(s);
}

// A remote text on a log or trace line: control characters escaped so that
// a peer cannot drive the terminal or forge lines.
std::string Escaped(const wxString &text)
{
    // Works on UTF-8 bytes, so multi-byte characters (bytes 0x80 and up) pass unchanged and only
    // ASCII controls are rewritten. A tab between a and b becomes a\tb.
    std::string in = ToUtf8(text), out;
    for (unsigned char c : in) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += char(c);
    }
    return out;
}

// The value piece of the first text whose key piece is `key`, for each
// matching text in turn; `take` returns true to stop.
template <class F>
void ForEachMatch(const wxArrayString &values, const wxString &name, F take)
{
    // Only the name is upper-cased, while each text's key piece is compared as it stands. So
    // "LOT:7" matches the name "lot", but "lot:7" does not.
    const wxString key = name.Upper();
    for (const wxString &text : values) {
        const int colon = text.Find(':');
        // A text without a colon is all key and offers an empty value.
        const wxString first = colon == wxNOT_FOUND ? text : text.Left(colon);
        if (first != key)
            continue;
        wxString value;
        if (colon != wxNOT_FOUND) {
            // The value ends at the next colon: "LOT:12:x" gives "12".
            value = text.Mid(colon + 1);
            const int next = value.Find(':');
            if (next != wxNOT_FOUND)
                value.Truncate(next);
        }
        // A false result from take moves on to the next matching text, so a later text can supply
        // the value when an earlier one does not parse.
        if (take(value))
            return;
    }
}

wxString SkipLeadingBlanks(const wxString &text)
{
    size_t i = 0;
    // Only ASCII characters go to isspace. Non-ASCII blanks stay in front and make the number
    // unreadable.
    while (i < text.length() && text[i] < 0x80 && std::isspace((int)text[i].GetValue()))
        ++i;
    return text.Mid(i);
}

bool ReadInt(const wxString &text, int *out)
{
    const wxString t = SkipLeadingBlanks(text);
    if (t.empty())
        return false;
    long v = 0;
    // ToLong fails on trailing characters. The range check matters where long is wider than int:
    // "3000000000" is refused rather than wrapped.
    if (!t.ToLong(&v, 10) || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

bool ReadFloat(const wxString &text, const wxString &decimalSeparator, float *out)
{
    wxString t = SkipLeadingBlanks(text);
    if (t.empty())
        return false;
    // The separator is mapped to "." before ToCDouble, which reads only ".". So "3,5" with
    // separator "," gives 3.5 whatever the process locale.
    if (!decimalSeparator.empty() && decimalSeparator != ".")
        t.Replace(decimalSeparator, ".");
    double v = 0.0;
    if (!t.ToCDouble(&v))
        return false;
    // A FLOAT column holds neither infinities nor NaN.
    const float f = (float)v;
    // Doubles beyond float range turn infinite in the cast, so "1e40" is refused here.
    if (!std::isfinite(f))
        return false;
    *out = f;
    return true;
}

// True for '/' or '\\' or any control character; ScalesDriverPath uses it to keep the option a
// single file name.
bool HasSeparatorOrControl(const wxString &s)
{
    for (wxUniChar c : s) {
        const wxUint32 v = c.GetValue();
        if (v == '/' || v == '\\' || v < 0x20 || v == 0x7f)
            return true;
    }
    return false;
}

} // namespace

bool MethodUsesWeight(int lsqAnalysis, bool massActivity)
{
    // LSQ_ANALYSIS 8 sets bit 3, which means least squares. 4 gives (4>>1)&3 = 2, identification,
    // which uses the weight only with mass activity. 16 gives neither.
    const bool leastSquares = (lsqAnalysis & (1 | 8)) != 0;
    const bool identification = ((lsqAnalysis >> 1) & 3) != 0;
    return leastSquares || (identification && massActivity);
}

std::vector<TSampleFieldDef> ReadMethodSampleFields(IBPP::Database db, int methodId)
{
    std::vector<TSampleFieldDef> out;
    // One transaction serves the method row, the assignment rows and each field's texts and
    // definition. Nothing is written, and it is rolled back at the end.
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement rows = IBPP::StatementFactory(db, tr);
    // st is re-prepared for each query while rows stays open on the assignment cursor, so the two
    // statements must stay separate.
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    bool usesWeight = false;
    st->Prepare("SELECT LSQ_ANALYSIS,MASS_ACTIVITY FROM DB_METHODS WHERE ID=?");
    st->Set(1, int32_t(methodId));
    st->Execute();
    // Without a method row, usesWeight stays false and no weight field becomes required.
    if (st->Fetch()) {
        bool mass = false;
        // A NULL MASS_ACTIVITY counts as false.
        if (st->Get(2, mass))
            mass = false;
        usesWeight = MethodUsesWeight(Value<int32_t>(st, 1), mass);
        st->Close();
    }
    rows->Prepare("SELECT SAMPLE_DESC_ID,FLAGS FROM DB_METHODS_SAMPLE_DESC WHERE MET_ID=? ORDER BY ID");
    rows->Set(1, int32_t(methodId));
    rows->Execute();
    while (rows->Fetch()) {
        TSampleFieldDef f;
        f.fieldId = Value<int32_t>(rows, 1);
        f.methodFlags = Value<int32_t>(rows, 2);
        // The texts are read before the definition, so a row dropped below has already run this
        // query. They are added in the order fetched, as the query has no ORDER BY.
        st->Prepare("SELECT STRING FROM DB_SAMPLES_STRINGS WHERE SMP_DESC_ID = ?");
        st->Set(1, int32_t(f.fieldId));
        st->Execute();
        while (st->Fetch())
            f.choices.Add(Text(st, 1));
        st->Prepare("SELECT NAME,DESCRIPTION,REC_TYPE,MINI,MAXI,MINF,MAXF,FLAGS FROM DB_SAMPLE_DESCRIPTION WHERE ID=?");
        st->Set(1, int32_t(f.fieldId));
        st->Execute();
        // An assignment without a definition row yields no field.
        if (!st->Fetch())
            continue;
        f.name = Text(st, 1);
        f.caption = Text(st, 2);
        // A NULL REC_TYPE reads as -1, so the range test below drops it.
        f.recType = Value<int32_t>(st, 3, -1);
        f.minI = Value<int32_t>(st, 4);
        f.maxI = Value<int32_t>(st, 5);
        f.minF = Value<float>(st, 6);
        f.maxF = Value<float>(st, 7);
        f.flags = Value<int32_t>(st, 8);
        if (f.recType < SAMPLE_FIELD_INT || f.recType > SAMPLE_FIELD_WEIGHT)
            continue;
        // Only the weight type can be required, and only when the method's evaluation uses the
        // weight.
        f.weightRequired = f.recType == SAMPLE_FIELD_WEIGHT && usesWeight;
        out.push_back(f);
    }
    tr->Rollback(); // read only
    return out;
}

TNewestValues ReadNewestSampleValues(IBPP::Database db, const std::vector<TSampleFieldDef> &fields)
{
    TNewestValues out;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    const std::set<std::string> columns = ReadSampleColumns(db, tr);
    std::vector<const TSampleFieldDef *> asked;
    std::string select;
    for (const TSampleFieldDef &f : fields) {
        // Only fields whose starting value comes from the newest sample are asked for: remembered
        // fields of any type, and auto-increasing integers.
        const bool wanted =
            (f.flags & SAMPLE_REMEMBER_LAST) || (f.recType == SAMPLE_FIELD_INT && (f.flags & SAMPLE_AUTO_INCREASE));
        if (!wanted)
            continue;
        const std::string name = ToUtf8(f.name);
        // The name is checked against DB_SAMPLES' columns before it becomes part of the SQL text,
        // since a column name cannot be bound as a parameter.
        if (!IsSampleColumn(columns, name)) {
            log_error("Sample description field '%s' is not a column of DB_SAMPLES: no remembered value.\n",
                      PrintableName(name).c_str());
            continue;
        }
        // The select's column order follows asked, so column k+1 belongs to asked[k]. For fields
        // LOT and W the list is "LOT,W", with LOT at column 1.
        select += (select.empty() ? "" : ",") + name;
        asked.push_back(&f);
    }
    if (!asked.empty()) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The newest sample has the greatest ID over all methods. An empty table fetches nothing
        // and leaves the map empty.
        st->Execute("SELECT " + select + " FROM DB_SAMPLES WHERE ID=(SELECT MAX(ID) FROM DB_SAMPLES)");
        if (st->Fetch()) {
            for (size_t k = 0; k < asked.size(); ++k) {
                const int col = (int)k + 1;
                // A NULL value makes no map entry, so the form starts that field from its default.
                if (st->IsNull(col))
                    continue;
                TNewestValue v;
                // REAL and WEIGHT fields both read into the float member.
                switch (asked[k]->recType) {
                case SAMPLE_FIELD_INT: st->Get(col, v.intValue); break;
                case SAMPLE_FIELD_TEXT: v.text = Text(st, col); break;
                default: st->Get(col, v.realValue); break;
                }
                out[asked[k]->name] = v;
            }
        }
    }
    tr->Rollback(); // read only
    return out;
}

std::vector<TSampleFormEntry> BuildSampleForm(const std::vector<TSampleFieldDef> &fields, const TNewestValues &newest,
                                              int *weightIndex)
{
    std::vector<TSampleFormEntry> out;
    *weightIndex = -1;
    for (const TSampleFieldDef &f : fields) {
        TSampleFormEntry e;
        e.label = f.caption;
        e.hint = f.name;
        // Only bit 0 of the assignment flags is carried.
        e.id = f.methodFlags & 1;
        // A required weight left empty would stand for 0, which the
        // evaluation cannot divide by.
        const bool allowEmpty = (f.flags & SAMPLE_ALLOW_EMPTY) && !f.weightRequired;
        e.flags = allowEmpty ? SAMPLE_ENTRY_EMPTY_DEFAULT : SAMPLE_ENTRY_NOT_EMPTY;
        const auto last = newest.find(f.name);
        const TNewestValue none;
        // A field without a newest value starts from a default TNewestValue: 0, 0.0 or an empty
        // text.
        const TNewestValue &lastValue = last == newest.end() ? none : last->second;
        switch (f.recType) {
        case SAMPLE_FIELD_INT:
            e.kind = SAMPLE_KIND_INT;
            e.format = "%d";
            e.minInt = f.minI;
            e.maxInt = f.maxI;
            if (f.flags & SAMPLE_REMEMBER_LAST)
                e.intValue = lastValue.intValue;
            // Runs after the remembered value, so it wins. A newest 41 starts the entry at 42, a
            // missing value at 1, and INT_MAX stays INT_MAX instead of overflowing.
            if (f.flags & SAMPLE_AUTO_INCREASE)
                e.intValue = lastValue.intValue < INT_MAX ? lastValue.intValue + 1 : INT_MAX;
            break;
        case SAMPLE_FIELD_REAL:
            e.kind = SAMPLE_KIND_REAL;
            e.format = "%.2f";
            e.minReal = f.minF;
            e.maxReal = f.maxF;
            if (f.flags & SAMPLE_REMEMBER_LAST)
                e.realValue = lastValue.realValue;
            break;
        case SAMPLE_FIELD_TEXT:
            // Predefined texts turn a text field into a choice; maxI serves as the maximum length.
            e.kind = f.choices.empty() ? SAMPLE_KIND_TEXT : SAMPLE_KIND_CHOICE;
            e.maxLength = f.maxI;
            e.choices = f.choices;
            if (f.flags & SAMPLE_REMEMBER_LAST)
                e.text = lastValue.text;
            break;
        case SAMPLE_FIELD_WEIGHT:
            e.kind = SAMPLE_KIND_REAL;
            e.format = "%.2f";
            // A weight entry ignores the field's MINF/MAXF and uses the fixed limits.
            e.minReal = SAMPLE_WEIGHT_MIN;
            e.maxReal = SAMPLE_WEIGHT_MAX;
            e.weighButton = true;
            if (f.flags & SAMPLE_REMEMBER_LAST)
                e.realValue = lastValue.realValue;
            *weightIndex = (int)out.size();
            break;
        // An unknown type makes no entry. Because the index comes from out, weightIndex still
        // points at the right entry.
        default: continue;
        }
        out.push_back(e);
    }
    return out;
}

bool LoadSampleForm(IBPP::Database db, int methodId, std::vector<TSampleFormEntry> *entries, int *weightIndex,
                    wxString *error)
{
    try {
        const std::vector<TSampleFieldDef> fields = ReadMethodSampleFields(db, methodId);
        const TNewestValues newest = ReadNewestSampleValues(db, fields);
        int index = -1;
        // Results reach *entries and *weightIndex only after every step succeeded, so a throw
        // leaves the caller's values as they were.
        std::vector<TSampleFormEntry> built = BuildSampleForm(fields, newest, &index);
        *entries = std::move(built);
        *weightIndex = index;
        return true;
    } catch (const std::exception &e) {
        *error = DBErrorSentenceLogged(e, wxString::Format("Sample description of method %d", methodId));
        log_error("Sample description of method %d not read: %s\n", methodId, e.what());
        return false;
    }
}

wxString SampleEntryText(const TSampleFormEntry &entry)
{
    const bool emptyDefault = (entry.flags & SAMPLE_ENTRY_EMPTY_DEFAULT) != 0;
    switch (entry.kind) {
    case SAMPLE_KIND_INT:
        // With the empty-default flag, a zero value shows as an empty box; realValue 3.5 with
        // "%.2f" shows "3.50".
        if (emptyDefault && entry.intValue == 0)
            return wxString();
        return wxString::Format(entry.format, entry.intValue);
    case SAMPLE_KIND_REAL:
        if (emptyDefault && entry.realValue == 0.0f)
            return wxString();
        return wxString::Format(entry.format, (double)entry.realValue);
    // Text and choice entries show their text unchanged.
    default: return entry.text;
    }
}

std::vector<TSampleRecord> CopyDescription(const std::vector<TSampleFormEntry> &entries, int weightIndex, float *weight)
{
    std::vector<TSampleRecord> out;
    for (const TSampleFormEntry &e : entries) {
        TSampleRecord r;
        // Compared before push_back, so out.size() is this entry's index: with weightIndex 2, the
        // third record is marked.
        r.weight = int(out.size()) == weightIndex;
        r.kind = e.kind;
        r.label = e.label;
        r.hint = e.hint;
        r.text = e.text;
        r.intValue = e.intValue;
        r.realValue = e.realValue;
        r.id = e.id;
        out.push_back(r);
    }
    *weight = weightIndex >= 0 && (size_t)weightIndex < entries.size() ? entries[weightIndex].realValue : 1.0f;
    return out;
}

int FillIntParam(const wxArrayString &values, const wxString &name)
{
    int out = 0;
    // ReadInt writes only on success, so a match that fails to parse leaves out at 0 and the
    // search goes on.
    ForEachMatch(values, name, [&](const wxString &v) { return ReadInt(v, &out); });
    return out;
}

float FillFloatParam(const wxArrayString &values, const wxString &name, const wxString &decimalSeparator)
{
    float out = 0.0f;
    ForEachMatch(values, name, [&](const wxString &v) { return ReadFloat(v, decimalSeparator, &out); });
    return out;
}

float FillFloatParam(const wxArrayString &values, const wxString &name)
{
    return FillFloatParam(values, name, SampleLocaleSeparator());
}

wxString FillStringParam(const wxArrayString &values, const wxString &name)
{
    wxString out;
    // The first matching text decides, even when its value is empty.
    ForEachMatch(values, name, [&](const wxString &v) {
        out = v;
        return true;
    });
    return out;
}

wxString SampleLocaleSeparator()
{
    const struct lconv *lc = std::localeconv();
    // A missing or empty decimal point falls back to ".".
    if (!lc || !lc->decimal_point || !*lc->decimal_point)
        return ".";
    return wxString(lc->decimal_point, wxConvLibc);
}

bool ForceFillFields(const std::vector<TSampleFieldDef> &fields, const wxArrayString &values,
                     std::vector<TSampleRecord> *records, float *weight, const wxString &decimalSeparator,
                     wxString *refusal)
{
    // The entries the form would show, without remembered values: the
    // remote texts take their place and meet the form's checks.
    int weightIndex = -1;
    // Empty TNewestValues leave every starting value at its default; the remote text replaces it
    // after the check.
    std::vector<TSampleFormEntry> entries = BuildSampleForm(fields, TNewestValues(), &weightIndex);
    for (TSampleFormEntry &e : entries) {
        // The lookup key is the field's NAME. A field with no text is checked as empty, which the
        // check refuses unless empty entries are allowed.
        const wxString text = FillStringParam(values, e.hint);
        TFieldCheck c;
        switch (e.kind) {
        // The integer limits go to the shared check as floats.
        case SAMPLE_KIND_INT: c = CheckIntField(text, e.flags, 0, float(e.minInt), float(e.maxInt)); break;
        case SAMPLE_KIND_REAL: c = CheckRealField(text, e.flags, 0.0f, e.minReal, e.maxReal, decimalSeparator); break;
        case SAMPLE_KIND_CHOICE: c = CheckChoiceText(text, e.flags, e.maxLength); break;
        default: c = CheckTextField(text, e.flags, e.maxLength); break;
        }
        // The first refused field stops the fill before anything is appended.
        if (!c.Ok()) {
            if (refusal)
                *refusal = FieldCheckMessage(c.Message, e.label);
            return false;
        }
        // The check's parsed values replace the entry's, so CopyDescription sees only checked
        // values.
        e.text = c.Text;
        e.intValue = c.Int;
        e.realValue = c.Real;
    }
    float w = 1.0f;
    // weightIndex comes from the same BuildSampleForm call as entries, so it marks the right
    // record.
    std::vector<TSampleRecord> copies = CopyDescription(entries, weightIndex, &w);
    for (TSampleRecord &r : copies) {
        // The name is escaped because it goes to standard output, where a control character could
        // break the line format.
        const std::string name = Escaped(r.hint);
        switch (r.kind) {
        // "%f" prints six decimals here, unlike the "%g" of SampleFieldsForLog.
        case SAMPLE_KIND_INT: std::printf("%s:%d\n", name.c_str(), r.intValue); break;
        case SAMPLE_KIND_REAL: std::printf("%s:%f\n", name.c_str(), (double)r.realValue); break;
        default:
            // The remote fill makes text records also for fields with predefined texts.
            r.kind = SAMPLE_KIND_TEXT;
            std::printf("%s:%s\n", name.c_str(), Escaped(r.text).c_str());
            break;
        }
        records->push_back(r);
    }
    // Flushed so the diagnostic lines leave stdout's buffer now rather than at some later write.
    std::fflush(stdout);
    *weight = w;
    return true;
}

bool ReadFillFields(IBPP::Database db, int methodId, std::vector<TSampleFieldDef> *fields, wxString *error)
{
    try {
        *fields = ReadMethodSampleFields(db, methodId);
        return true;
    } catch (const std::exception &e) {
        std::string what = e.what();
        // An empty exception text is replaced so the log line still says what failed.
        if (what.empty())
            what = "the method's fields could not be read";
        log_error("Remote sample description of method %d not read: %s\n", methodId, what.c_str());
        // *error is optional, while the log line is always written.
        if (error)
            *error = DBErrorSentenceLogged(e, wxString::Format("Sample description of method %d", methodId));
        return false;
    }
}

bool ForceFill(IBPP::Database db, int methodId, std::vector<TSampleRecord> *records, float *weight,
               const wxArrayString &values, wxString *refusal)
{
    std::vector<TSampleFieldDef> fields;
    // The fill runs only after a successful read; both steps report through refusal, which may be
    // null.
    return ReadFillFields(db, methodId, &fields, refusal) &&
           ForceFillFields(fields, values, records, weight, SampleLocaleSeparator(), refusal);
}

std::string EscapedForLog(const wxString &text)
{
    return Escaped(text);
}

std::string SampleFieldsForLog(const std::vector<TSampleRecord> &records)
{
    std::string out;
    for (const TSampleRecord &r : records) {
        if (!out.empty())
            out += ' ';
        out += Escaped(r.hint) + "=";
        switch (r.kind) {
        case SAMPLE_KIND_INT: out += std::to_string(r.intValue); break;
        case SAMPLE_KIND_REAL: {
            char buf[64];
            // "%g" keeps the log short: 1.5 prints as 1.5, not 1.500000.
            std::snprintf(buf, sizeof buf, "%g", (double)r.realValue);
            out += buf;
            break;
        }
        default: out += "\"" + Escaped(r.text) + "\""; break;
        }
    }
    // Records LOT=7 and NOTE holding a newline give LOT=7 NOTE="a\nb"; no records give "(none)".
    return out.empty() ? std::string("(none)") : out;
}

bool ScalesDriverPath(const wxString &appDir, const wxString &option, wxString *path)
{
    // "drv.so" gives appDir/scalesdrv/drv.so, while "", ".", "../drv.so", "a/b" or a name with a
    // backslash or control character is refused.
    if (option.empty() || option == "." || option.Contains("..") || HasSeparatorOrControl(option)) {
        log_error("Balance driver '%s' is not a plain file name in scalesdrv: no weighing.\n", Escaped(option).c_str());
        return false;
    }
    *path = appDir + "/scalesdrv/" + option;
    return true;
}
