/*
 * Reads the DB_SAMPLES column names from the system table inside the caller's transaction and
 * tests candidate names against that set. A name is upper-cased before the lookup so an unquoted
 * identifier matches the stored spelling. PrintableName masks non-printable bytes for logging.
 */
#include "database/sample_columns.h"

#include "database/schema_ddl.h"

#include <algorithm>
#include <cctype>

std::set<std::string> ReadSampleColumns(IBPP::Database db, IBPP::Transaction tr)
{
    std::set<std::string> columns;
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='DB_SAMPLES'");
    while (st->Fetch()) {
        std::string name;
        // Rows for which Get reports a NULL name are left out of the set.
        if (!st->Get(1, name))
            columns.insert(name);
    }
    return columns;
}

bool IsSampleColumn(const std::set<std::string> &columns, const std::string &name)
{
    if (!IsValidSqlIdentifier(name))
        return false;
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return columns.count(upper) != 0;
}

bool IsSampleColumn(IBPP::Database db, IBPP::Transaction tr, const std::string &name)
{
    // The identifier check runs first, so a malformed name never costs a system-table query.
    return IsValidSqlIdentifier(name) && IsSampleColumn(ReadSampleColumns(db, tr), name);
}

std::string PrintableName(const std::string &name)
{
    std::string r;
    for (unsigned char c : name)
        r += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
    return r;
}
