/*
 * Keeps rights levels in DB_USER_LEVELS, keyed by Key(name). Every reader first runs TableState. A
 * table of that name owned by another account counts as missing, so the defaults apply.
 * EnsureTable may be run only by the owner or SYSDBA; it drops such a table and builds a fresh one
 * with a public read grant. Write expects the table to exist and uses the caller's transaction,
 * while Remove commits its own.
 */
#include "database/user_levels.h"

#include <cctype>

namespace userlevels {

std::string Key(const std::string &utf8Name)
{
    std::string k = utf8Name;
    // Only ASCII bytes are raised; UTF-8 multi-byte bytes are at or above 0x80 and stay as they
    // are, so "müller" becomes "MüLLER".
    for (char &c : k)
        if ((unsigned char)c < 0x80)
            c = (char)std::toupper((unsigned char)c);
    return k;
}

namespace {

// 0: no such table; 1: owned by the database owner or SYSDBA; -1: somebody
// else made a table of that name (any account may create tables), which is
// then not to be trusted.
int TableState(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Gives 1 when the table's owner is SYSDBA or the database owner, and -1 otherwise; with no
    // such table there is no row, and state stays 0.
    st->Prepare("SELECT CASE WHEN TRIM(R.RDB$OWNER_NAME) = 'SYSDBA' OR TRIM(R.RDB$OWNER_NAME) = TRIM(M.MON$OWNER) "
                "THEN 1 ELSE -1 END FROM RDB$RELATIONS R CROSS JOIN MON$DATABASE M WHERE R.RDB$RELATION_NAME = ?");
    st->Set(1, std::string(kTable));
    st->Execute();
    int state = 0;
    if (st->Fetch())
        st->Get(1, state);
    return state;
}

// True when the current account is SYSDBA or owns the database.
bool IsOwner(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT CASE WHEN CURRENT_USER = 'SYSDBA' OR CURRENT_USER = TRIM(MON$OWNER) THEN 1 ELSE 0 END "
                "FROM MON$DATABASE");
    int owner = 0;
    if (st->Fetch())
        st->Get(1, owner);
    return owner == 1;
}

} // namespace

bool TableExists(IBPP::Database db)
{
    return TableState(db) == 1;
}

void EnsureTable(IBPP::Database db)
{
    int state = TableState(db);
    // A trusted table needs nothing, whoever calls.
    if (state == 1)
        return;
    if (!IsOwner(db))
        throw IBPP::LogicException("UserLevels", "Only the administrator can set rights levels.");
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // The foreign table is dropped and the drop committed before the new table is created under
    // the same name.
    if (state == -1) {
        st->Execute(std::string("DROP TABLE ") + kTable);
        tr->CommitRetain();
    }
    // The CHECK limits levels to 0..2, so Write with any other value fails when it executes.
    st->Execute(std::string("CREATE TABLE ") + kTable +
                " (USER_NAME VARCHAR(63) CHARACTER SET UTF8 NOT NULL PRIMARY KEY, "
                "USER_LEVEL INTEGER NOT NULL CHECK (USER_LEVEL BETWEEN 0 AND 2))");
    // The create is committed before the grant on the new table.
    tr->CommitRetain();
    st->Execute(std::string("GRANT SELECT ON ") + kTable + " TO PUBLIC");
    tr->Commit();
}

int Read(IBPP::Database db, const std::string &utf8Name)
{
    // With a missing or untrusted table, every account reads 2.
    if (!TableExists(db))
        return kDefaultLevel;
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare(std::string("SELECT USER_LEVEL FROM ") + kTable + " WHERE USER_NAME = ?");
    st->Set(1, Key(utf8Name));
    st->Execute();
    int level = kDefaultLevel;
    if (st->Fetch())
        st->Get(1, level);
    return level;
}

std::map<std::string, int> ReadAll(IBPP::Database db)
{
    std::map<std::string, int> levels;
    if (!TableExists(db))
        return levels;
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(std::string("SELECT USER_NAME, USER_LEVEL FROM ") + kTable);
    while (st->Fetch()) {
        std::string name;
        int level = kDefaultLevel;
        st->Get(1, name);
        st->Get(2, level);
        // USER_NAME is the primary key, so no key arrives twice.
        levels[name] = level;
    }
    return levels;
}

void Write(IBPP::Database db, IBPP::Transaction tr, const std::string &utf8Name, int level)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Replaces the account's row or adds one. It does not check the table first, so with no table
    // the statement fails.
    st->Prepare(std::string("UPDATE OR INSERT INTO ") + kTable +
                " (USER_NAME, USER_LEVEL) VALUES (?, ?) MATCHING (USER_NAME)");
    st->Set(1, Key(utf8Name));
    st->Set(2, level);
    st->Execute();
}

void Remove(IBPP::Database db, const std::string &utf8Name)
{
    // A foreign table of that name is left untouched.
    if (!TableExists(db))
        return;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare(std::string("DELETE FROM ") + kTable + " WHERE USER_NAME = ?");
    st->Set(1, Key(utf8Name));
    st->Execute();
    tr->Commit();
}

} // namespace userlevels
