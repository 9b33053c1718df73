/*
 * Stores sample-description fields, each kept three ways: a row of DB_SAMPLE_DESCRIPTION, a column
 * built by the statement SampleColumnAddStatement returns, and rows of DB_SAMPLES_STRINGS for its
 * predefined strings. Helpers that never touch the server build a new field's defaults, its FLAGS,
 * the list's cell texts and the dialog's messages. The name check and the value check run before
 * anything is written. Every read or store function opens its own transaction and commits it on
 * success; on any exception it rolls back through Abandon and rethrows. Storing writes the row,
 * the column and the strings inside one write transaction.
 */
#include "settings/sample_fields.h"

#include "database/sample_columns.h"
#include "database/schema_ddl.h"

#include <wx/intl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Each byte goes through unsigned char because std::toupper is undefined for negative values other
// than EOF.
std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

// Characters of a UTF-8 text (continuation bytes not counted).
size_t Utf8Length(const std::string &s)
{
    size_t n = 0;
    // A continuation byte has the form 10xxxxxx. For "é" (bytes 0xC3 0xA9) only the lead byte 0xC3
    // counts, giving 1.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            n++;
    return n;
}

wxString YesNo(int flags, int bit)
{
    // Yes when any bit of the mask is set in flags, else No; both texts are translated.
    return (flags & bit) ? _("Yes") : _("No");
}

// Rolls the transaction back when it is still open, keeping the original
// exception for the caller.
void Abandon(IBPP::Transaction tr)
{
    // Started() is checked so that a transaction which is no longer open, such as one whose Commit
    // already ran, is not rolled back again.
    try {
        if (tr->Started())
            tr->Rollback();
    } catch (const IBPP::Exception &) {
    }
}

// Counts other field rows whose name matches, ignoring case. exceptId keeps a field's own row out
// of the count. Passing 0 excludes no row that InsertSampleDescField stored, because that function
// refuses id 0.
bool NameInUseAsField(IBPP::Database db, IBPP::Transaction tr, const std::string &name, int exceptId)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT COUNT(*) FROM DB_SAMPLE_DESCRIPTION WHERE UPPER(NAME)=UPPER(?) AND ID<>?");
    st->Set(1, name);
    st->Set(2, int32_t(exceptId));
    st->Execute();
    int32_t n = 0;
    if (st->Fetch())
        st->Get(1, n);
    return n > 0;
}

void InsertStrings(IBPP::Database db, IBPP::Transaction tr, int fieldId, const std::vector<std::string> &strings)
{
    // With no strings, no statement is prepared and nothing is sent.
    if (strings.empty())
        return;
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // The statement is prepared once and executed once per string. Each row takes its ID from the
    // SAMPLE_STRINGS_ID generator, so the IDs rise in the vector's order; ReadSampleDescStrings
    // reads them back with ORDER BY ID.
    st->Prepare("INSERT INTO DB_SAMPLES_STRINGS (ID,STRING,SMP_DESC_ID) VALUES (GEN_ID(SAMPLE_STRINGS_ID,1),?,?)");
    for (const std::string &s : strings) {
        st->Set(1, s);
        st->Set(2, int32_t(fieldId));
        st->Execute();
    }
}

} // namespace

TSampleDescField NewSampleDescField(int recType)
{
    TSampleDescField f;
    f.recType = recType;
    f.mini = SAMPLE_DESC_NO_MIN_INT;
    // For a String field maxi is the text length, starting at 64; the other types start at the
    // unbounded integer sentinels. The real bounds start at the float infinities, which
    // SampleDescCells leaves as empty cells.
    f.maxi = recType == 2 ? 64 : SAMPLE_DESC_NO_MAX_INT;
    f.minf = -std::numeric_limits<float>::infinity();
    f.maxf = std::numeric_limits<float>::infinity();
    f.flags = 0;
    return f;
}

int SampleDescOfferedFlags(int recType)
{
    // Bits 1, 2 and 4 are offered by type; an unknown type offers none.
    switch (recType) {
    case 0: return 1 | 2 | 4;
    case 1:
    case 2: return 1 | 2;
    case 3: return 2;
    default: return 0;
    }
}

int SampleDescFlags(int recType, int chosen, bool modify, int storedFlags)
{
    const int offered = SampleDescOfferedFlags(recType);
    int flags = chosen & offered;
    // A modified field keeps the stored bits the dialog cannot show, limited to bits 0..2.
    // Example: a Real field (offered 3) with chosen 7 and stored 4 gives 7 & 3 = 3, then adds 4 &
    // 7 & ~3 = 4, giving 7. The same choice for a new field gives 3.
    if (modify)
        flags |= storedFlags & 7 & ~offered;
    return flags;
}

std::string SampleBoundFormat(float v)
{
    // An infinity cannot read back through %f text, so it gets a fixed format.
    if (!std::isfinite(v))
        return "%.2f";
    // Tries 0, 1, 2, ... decimals and takes the first count whose text parses back to the same
    // float. Example: 0.1f with 0 decimals prints "0", which reads back as 0; with 1 decimal it
    // prints "0.1", which reads back as 0.1f, so the result is "%.1f". The 512-byte buffer holds
    // even the largest float printed with 59 decimals.
    for (int decimals = 0; decimals < 60; ++decimals) {
        char text[512];
        std::snprintf(text, sizeof text, "%.*f", decimals, (double)v);
        if ((float)std::strtod(text, nullptr) == v)
            return "%." + std::to_string(decimals) + "f";
    }
    // Reached only when no count below 60 read back exactly.
    return "%.60f";
}

wxString SampleDescTypeLabel(int recType)
{
    switch (recType) {
    case 0: return _("Integer number");
    case 1: return _("Real number");
    case 2: return _("String");
    case 3: return _("Weight");
    default: return wxString();
    }
}

std::vector<wxString> SampleDescCells(const TSampleDescField &f)
{
    // All eight cells start empty. A type outside 0..3 leaves every cell after the name and
    // description empty.
    std::vector<wxString> c(8);
    c[0] = wxString::FromUTF8(Upper(f.name));
    c[1] = wxString::FromUTF8(f.description);
    switch (f.recType) {
    case 0:
        c[2] = SampleDescTypeLabel(0);
        // The sentinels mean "no bound" and show as empty cells.
        if (f.mini > SAMPLE_DESC_NO_MIN_INT)
            c[3] = wxString::Format("%d", f.mini);
        if (f.maxi < SAMPLE_DESC_NO_MAX_INT)
            c[4] = wxString::Format("%d", f.maxi);
        c[5] = YesNo(f.flags, 1);
        c[6] = YesNo(f.flags, 2);
        c[7] = YesNo(f.flags, 4);
        break;
    case 1:
        c[2] = SampleDescTypeLabel(1);
        // Every finite float lies within ±1e100, so only the infinities leave a real bound's cell
        // empty.
        if (f.minf > -1e100)
            c[3] = wxString::Format("%.2f", f.minf);
        if (f.maxf < 1e100)
            c[4] = wxString::Format("%.2f", f.maxf);
        c[5] = YesNo(f.flags, 1);
        c[6] = YesNo(f.flags, 2);
        break;
    case 2:
        c[2] = SampleDescTypeLabel(2);
        c[5] = YesNo(f.flags, 1);
        c[6] = YesNo(f.flags, 2);
        break;
    case 3:
        c[2] = SampleDescTypeLabel(3);
        // Weight always shows No for "allow empty", whatever its flags hold; this matches the type
        // offering only bit 2.
        c[5] = _("No");
        c[6] = YesNo(f.flags, 2);
        break;
    default: break;
    }
    return c;
}

wxString SampleNameCheckMessage(int check)
{
    switch (check) {
    case SAMPLE_NAME_OK: return wxString();
    case SAMPLE_NAME_IN_USE: return _("Field with same name already exists!");
    case SAMPLE_NAME_INVALID:
        return _("Field name must begin with a letter and hold at most 31 letters, digits or underscores!");
    // SAMPLE_NAME_FIXED and any code not listed above get the reserved-word message.
    default: return _("Field name is reserved by the database!");
    }
}

wxString ValidateSampleDesc(const TSampleDescEntry &entry, int mode, int nameCheck)
{
    // The checks run in order and each failure overwrites the message, so a name problem wins over
    // a bounds problem. Both bound checks use the same text.
    wxString message;
    if ((mode & SAMPLE_DESC_CHECK_INT) && !(entry.minInt < entry.maxInt))
        message = _("Minimum must be lower than maximum!");
    if ((mode & SAMPLE_DESC_CHECK_REAL) && !(entry.minReal < entry.maxReal))
        message = _("Minimum must be lower than maximum!");
    if ((mode & SAMPLE_DESC_CHECK_NAME) && nameCheck != SAMPLE_NAME_OK)
        message = SampleNameCheckMessage(nameCheck);
    return message;
}

const std::vector<std::string> &SampleFixedColumns()
{
    // Built once, on the first call, and returned by reference afterwards.
    static const std::vector<std::string> v = {"ID",       "MET_ID", "SPECT_ID",   "DATE_TIME",
                                               "USERNAME", "SERIAL", "SPECT_BG_ID"};
    return v;
}

int CheckSampleDescName(IBPP::Database db, IBPP::Transaction tr, const std::string &name)
{
    // A name that fails the whitelist is refused before any statement reaches the server.
    if (!IsValidSqlIdentifier(name))
        return SAMPLE_NAME_INVALID;
    // The server's own parser knows its reserved words; the name has passed
    // the identifier whitelist, so it can only change the alias here.
    try {
        IBPP::Statement probe = IBPP::StatementFactory(db, tr);
        probe->Prepare("SELECT 1 AS " + name + " FROM RDB$DATABASE");
    } catch (const IBPP::SQLException &) {
        // Only an SQLException counts as a reserved word; any other exception goes on to the
        // caller.
        return SAMPLE_NAME_RESERVED;
    }
    // Compared upper-case, as SampleFixedColumns lists them. Example: "serial" becomes "SERIAL"
    // and returns SAMPLE_NAME_FIXED.
    const std::string upper = Upper(name);
    for (const std::string &fixed : SampleFixedColumns())
        if (fixed == upper)
            return SAMPLE_NAME_FIXED;
    // An existing samples column blocks the name even when no field row holds it.
    if (NameInUseAsField(db, tr, name, 0) || IsSampleColumn(db, tr, name))
        return SAMPLE_NAME_IN_USE;
    return SAMPLE_NAME_OK;
}

int CheckSampleDescName(IBPP::Database db, const std::string &name)
{
    // A read transaction is enough, since the probe only prepares a statement and the other checks
    // only select.
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    int r = SAMPLE_NAME_OK;
    try {
        r = CheckSampleDescName(db, tr, name);
        tr->Commit();
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return r;
}

wxString SampleDescValueProblem(const TSampleDescField &f, const std::vector<std::string> &strings, bool isNew)
{
    // Problems are checked in this order and the first one found is returned. The name and a
    // String field's length are checked only for new fields, because UpdateSampleDescField writes
    // neither. Lengths count UTF-8 characters, so a 31-character name of two-byte letters (62
    // bytes) passes.
    if (isNew && Utf8Length(f.name) > (size_t)SAMPLE_DESC_NAME_MAX)
        return wxString::Format(_("The field name may hold at most %d characters!"), SAMPLE_DESC_NAME_MAX);
    if (Utf8Length(f.description) > (size_t)SAMPLE_DESC_DESCRIPTION_MAX)
        return wxString::Format(_("The field description may hold at most %d characters!"),
                                SAMPLE_DESC_DESCRIPTION_MAX);
    for (const std::string &s : strings)
        if (Utf8Length(s) > (size_t)SAMPLE_DESC_STRING_MAX)
            return wxString::Format(_("A pre-defined string may hold at most %d characters!"), SAMPLE_DESC_STRING_MAX);
    if (isNew && f.recType == 2 && (f.maxi < 1 || f.maxi > SAMPLE_DESC_TEXT_LENGTH_MAX))
        return wxString::Format(_("The maximum length must be between 1 and %d!"), SAMPLE_DESC_TEXT_LENGTH_MAX);
    // The type is checked last, so a bad type together with a too-long description reports the
    // description.
    if (f.recType < 0 || f.recType > 3)
        return _("Unknown field type!");
    return wxString();
}

std::vector<TSampleDescField> ReadSampleDescFields(IBPP::Database db)
{
    std::vector<TSampleDescField> rows;
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The server upper-cases NAME here, so the list shows names upper-case.
        // ReadSampleDescField returns NAME as it is stored.
        st->Execute("SELECT ID,UPPER(NAME),DESCRIPTION,REC_TYPE,MINI,MAXI,MINF,MAXF,FLAGS FROM DB_SAMPLE_DESCRIPTION");
        while (st->Fetch()) {
            TSampleDescField f;
            int32_t i = 0;
            st->Get(1, i);
            f.id = i;
            st->Get(2, f.name);
            st->Get(3, f.description);
            // recType is preset to -1, outside 0..3, so if Get leaves i unchanged the row counts
            // as an unknown type. i is reset before each integer column for the same reason.
            i = -1;
            st->Get(4, i);
            f.recType = i;
            i = 0;
            st->Get(5, i);
            f.mini = i;
            i = 0;
            st->Get(6, i);
            f.maxi = i;
            st->Get(7, f.minf);
            st->Get(8, f.maxf);
            i = 0;
            st->Get(9, i);
            f.flags = i;
            rows.push_back(f);
        }
        tr->Commit();
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return rows;
}

bool ReadSampleDescField(IBPP::Database db, int id, TSampleDescField *f)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    bool found = false;
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(
            "SELECT NAME,DESCRIPTION,REC_TYPE,MINI,MAXI,MINF,MAXF,FLAGS FROM DB_SAMPLE_DESCRIPTION WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
        if (st->Fetch()) {
            found = true;
            *f = TSampleDescField();
            // f is reset to the struct's defaults only when the row exists; on false, *f keeps
            // what the caller passed in.
            f->id = id;
            int32_t i = 0;
            st->Get(1, f->name);
            st->Get(2, f->description);
            i = -1;
            st->Get(3, i);
            f->recType = i;
            i = 0;
            st->Get(4, i);
            f->mini = i;
            i = 0;
            st->Get(5, i);
            f->maxi = i;
            st->Get(6, f->minf);
            st->Get(7, f->maxf);
            i = 0;
            st->Get(8, i);
            f->flags = i;
        }
        tr->Commit();
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return found;
}

std::vector<std::string> ReadSampleDescStrings(IBPP::Database db, int id)
{
    std::vector<std::string> strings;
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The generator gives the insertion order.
        st->Prepare("SELECT STRING FROM DB_SAMPLES_STRINGS WHERE SMP_DESC_ID = ? ORDER BY ID");
        st->Set(1, int32_t(id));
        st->Execute();
        while (st->Fetch()) {
            std::string s;
            st->Get(1, s);
            strings.push_back(s);
        }
        tr->Commit();
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return strings;
}

int InsertSampleDescField(IBPP::Database db, TSampleDescField *f, const std::vector<std::string> &strings)
{
    // Every check that needs no server runs before a transaction is opened.
    if (!IsValidSqlIdentifier(f->name))
        return SAMPLE_STORE_BAD_NAME;
    if (!SampleDescValueProblem(*f, strings, true).empty())
        return SAMPLE_STORE_BAD_VALUES;
    // An empty statement means the type or length cannot form a column; this is reported as bad
    // values.
    const std::string addColumn = SampleColumnAddStatement(f->name, f->recType, f->maxi);
    if (addColumn.empty())
        return SAMPLE_STORE_BAD_VALUES;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    try {
        // The name is checked again inside the write transaction, right before the row and the
        // column are added.
        if (CheckSampleDescName(db, tr, f->name) != SAMPLE_NAME_OK) {
            tr->Rollback();
            return SAMPLE_STORE_BAD_NAME;
        }
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The id comes from the SAMPLE_DESC_ID generator. A generator step is not undone by
        // Rollback, so a refused or failed insert skips that id.
        st->Execute("SELECT GEN_ID(SAMPLE_DESC_ID,1) FROM RDB$DATABASE");
        int64_t id = 0;
        if (st->Fetch())
            st->Get(1, id);
        // If Fetch gives no row, id stays 0 and is refused in the same way as a generated 0.
        if (id == 0) {
            tr->Rollback();
            return SAMPLE_STORE_ZERO_ID;
        }
        st->Prepare("INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,MINI,MAXI,MINF,MAXF,FLAGS) "
                    "VALUES(?,?,?,?,?,?,?,?,?)");
        st->Set(1, int32_t(id));
        st->Set(2, f->name);
        st->Set(3, f->description);
        st->Set(4, int32_t(f->recType));
        st->Set(5, int32_t(f->mini));
        st->Set(6, int32_t(f->maxi));
        st->Set(7, f->minf);
        st->Set(8, f->maxf);
        // Only FLAGS bits 0..2 are stored; example: flags 13 stores 13 & 7 = 5.
        st->Set(9, int32_t(f->flags & 7));
        st->Execute();
        // The column is added after the row, and the strings after both, so each string's
        // SMP_DESC_ID names a row inserted in the same transaction.
        st->ExecuteImmediate(addColumn);
        InsertStrings(db, tr, (int)id, strings);
        // The column is built when the transaction commits; a refusal then
        // (row size, too many table formats) undoes the row as well.
        tr->Commit();
        // f->id is set only after Commit succeeds, so a failure leaves the caller's id untouched.
        f->id = (int)id;
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return SAMPLE_STORE_OK;
}

int UpdateSampleDescField(IBPP::Database db, const TSampleDescField &f, const std::vector<std::string> &strings)
{
    // With isNew false, neither the name nor a String field's length is checked, since this update
    // writes neither.
    if (!SampleDescValueProblem(f, strings, false).empty())
        return SAMPLE_STORE_BAD_VALUES;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // Name, type and length belong to the column and stay as created.
        st->Prepare("UPDATE DB_SAMPLE_DESCRIPTION SET DESCRIPTION=?,MINI=?,MAXI=?,MINF=?,MAXF=?,FLAGS=? WHERE ID=?");
        st->Set(1, f.description);
        st->Set(2, int32_t(f.mini));
        st->Set(3, int32_t(f.maxi));
        st->Set(4, f.minf);
        st->Set(5, f.maxf);
        st->Set(6, int32_t(f.flags & 7));
        st->Set(7, int32_t(f.id));
        st->Execute();
        // No row has f.id: the transaction, which has changed nothing, is rolled back and nothing
        // else runs.
        if (st->AffectedRows() == 0) {
            tr->Rollback();
            return SAMPLE_STORE_NOT_FOUND;
        }
        // The strings are replaced, not merged: all are deleted, and only a String field (type 2)
        // gets the new list, so any other type ends with none.
        st->Prepare("DELETE FROM DB_SAMPLES_STRINGS WHERE SMP_DESC_ID = ?");
        st->Set(1, int32_t(f.id));
        st->Execute();
        if (f.recType == 2)
            InsertStrings(db, tr, f.id, strings);
        tr->Commit();
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return SAMPLE_STORE_OK;
}

int DeleteSampleDescField(IBPP::Database db, int id)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    int result = SAMPLE_STORE_OK;
    try {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        // The name is read first because the column to drop is named by it.
        st->Prepare("SELECT NAME FROM DB_SAMPLE_DESCRIPTION WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
        if (!st->Fetch()) {
            tr->Rollback();
            return SAMPLE_STORE_NOT_FOUND;
        }
        std::string name;
        st->Get(1, name);
        // The cursor is closed before the same statement is prepared again.
        st->Close();
        const std::string drop = SampleColumnDropStatement(name);
        // An empty drop statement means the stored name cannot name a column; the rollback leaves
        // the row in place.
        if (drop.empty()) {
            tr->Rollback();
            return SAMPLE_STORE_NAME_REFUSED;
        }
        const std::string upper = Upper(name);
        // The column counts as the field's own only if it exists, no other field row holds the
        // same name ignoring case, and it is not a fixed column. Example: a row named "serial"
        // leaves the fixed SERIAL column in place and returns SAMPLE_STORE_COLUMN_KEPT.
        bool ownColumn = IsSampleColumn(db, tr, name) && !NameInUseAsField(db, tr, name, id);
        for (const std::string &fixed : SampleFixedColumns())
            if (fixed == upper)
                ownColumn = false;
        st->Prepare("DELETE FROM DB_SAMPLE_DESCRIPTION WHERE ID = ?");
        st->Set(1, int32_t(id));
        st->Execute();
        // The row deletion and the drop commit together, so a failing drop throws and the rollback
        // restores the row.
        if (ownColumn)
            st->ExecuteImmediate(drop);
        else
            result = SAMPLE_STORE_COLUMN_KEPT;
        tr->Commit();
    } catch (...) {
        Abandon(tr);
        throw;
    }
    return result;
}
