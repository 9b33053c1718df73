// Helpers of the schema tests: running SQL, reading rows as text, a snapshot
// of a database's structure from the system tables, and a throw-away server
// account.
#pragma once

#include "fbkit/ibpp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace schema_test {

// Runs the statements in one transaction and commits.
inline void exec(IBPP::Database db, const std::vector<std::string> &statements)
{
    // Every statement runs on the one statement object in one transaction, so if any of them
    // throws, Commit is never reached and the exception goes to the caller.
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    for (const std::string &sql : statements)
        st->Execute(sql);
    tr->Commit();
}

// Every row of a query, its columns as text joined by "|" (NULL as "<null>").
inline std::vector<std::string> rows(IBPP::Database db, const std::string &sql)
{
    // A read-only transaction (amRead) is enough because rows() only selects; it is committed
    // after the last fetch, so each call reads a snapshot of its own.
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
    std::vector<std::string> out;
    while (st->Fetch()) {
        std::string line;
        // The kit numbers columns from 1. For a row holding 'A' and NULL the line is "A|<null>",
        // and a one-column row gives its value with no separator.
        for (int c = 1; c <= st->Columns(); ++c) {
            std::string v;
            // NULL is checked before Get, so a NULL column prints as the marker instead of
            // reaching Get.
            if (st->IsNull(c))
                v = "<null>";
            else
                st->Get(c, v);
            if (c > 1)
                line += "|";
            line += v;
        }
        out.push_back(line);
    }
    tr->Commit();
    return out;
}

// The first row of the query as one line, or "<no row>" when the query returns nothing; any
// further rows are dropped.
inline std::string one(IBPP::Database db, const std::string &sql)
{
    std::vector<std::string> r = rows(db, sql);
    return r.empty() ? std::string("<no row>") : r.front();
}

// The table name is pasted into the SQL unquoted, so it must already be a valid table reference.
// COUNT(*) always returns one row, so std::stoi gets a number.
inline int count(IBPP::Database db, const std::string &table)
{
    return std::stoi(one(db, "SELECT COUNT(*) FROM " + table));
}

// The structure of a database by section; names the server makes up
// (RDB$..., INTEG_...) are blanked so that two databases compare.
inline std::map<std::string, std::vector<std::string>> catalog(IBPP::Database db)
{
    // A template with %1 standing for a column name; it keeps the rows whose name does not start
    // with one of the three system prefixes.
    const char *userRel = "NOT %1 STARTING WITH 'RDB$' AND NOT %1 STARTING WITH 'MON$' AND NOT %1 STARTING WITH 'SEC$'";
    // notSystem("X") gives "NOT X STARTING WITH 'RDB$' AND NOT X STARTING WITH 'MON$' AND NOT X
    // STARTING WITH 'SEC$'".
    auto notSystem = [&](const std::string &col) {
        std::string s = userRel;
        size_t p;
        // Each search starts again from the front. The loop ends because the column names passed
        // in never contain "%1".
        while ((p = s.find("%1")) != std::string::npos)
            s.replace(p, 2, col);
        return s;
    };
    // Section name to query. Where the server makes up a name, it prints as '-': field sources and
    // index names starting with RDB$. Constraint rows carry no constraint name at all, so only the
    // table, type, columns, rules and referenced table are compared.
    std::map<std::string, std::string> q = {
        {"relations", "SELECT TRIM(RDB$RELATION_NAME), COALESCE(RDB$RELATION_TYPE,0) FROM RDB$RELATIONS "
                      "WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0"},
        {"domains", "SELECT TRIM(RDB$FIELD_NAME), RDB$FIELD_TYPE, RDB$FIELD_SUB_TYPE, RDB$FIELD_LENGTH, "
                    "RDB$CHARACTER_LENGTH, COALESCE(RDB$NULL_FLAG,0), RDB$DEFAULT_SOURCE FROM RDB$FIELDS "
                    "WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 AND " +
                        notSystem("RDB$FIELD_NAME")},
        {"fields", "SELECT TRIM(rf.RDB$RELATION_NAME), rf.RDB$FIELD_POSITION, TRIM(rf.RDB$FIELD_NAME), "
                   "CASE WHEN rf.RDB$FIELD_SOURCE STARTING WITH 'RDB$' THEN '-' ELSE TRIM(rf.RDB$FIELD_SOURCE) END, "
                   "f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH, f.RDB$CHARACTER_LENGTH, "
                   "f.RDB$FIELD_SCALE, COALESCE(rf.RDB$NULL_FLAG,0), COALESCE(f.RDB$NULL_FLAG,0), "
                   "rf.RDB$DEFAULT_SOURCE, f.RDB$DEFAULT_SOURCE "
                   "FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME=rf.RDB$FIELD_SOURCE "
                   "JOIN RDB$RELATIONS r ON r.RDB$RELATION_NAME=rf.RDB$RELATION_NAME "
                   "WHERE COALESCE(r.RDB$SYSTEM_FLAG,0)=0"},
        {"indices",
         "SELECT TRIM(i.RDB$RELATION_NAME), "
         "CASE WHEN i.RDB$INDEX_NAME STARTING WITH 'RDB$' THEN '-' ELSE TRIM(i.RDB$INDEX_NAME) END, "
         "COALESCE(i.RDB$UNIQUE_FLAG,0), COALESCE(i.RDB$INDEX_TYPE,0), COALESCE(i.RDB$INDEX_INACTIVE,0), "
         "(SELECT LIST(TRIM(s.RDB$FIELD_NAME)) FROM RDB$INDEX_SEGMENTS s WHERE s.RDB$INDEX_NAME=i.RDB$INDEX_NAME), "
         "(SELECT TRIM(i2.RDB$RELATION_NAME) FROM RDB$INDICES i2 WHERE i2.RDB$INDEX_NAME=i.RDB$FOREIGN_KEY) "
         "FROM RDB$INDICES i WHERE COALESCE(i.RDB$SYSTEM_FLAG,0)=0"},
        {"constraints",
         "SELECT TRIM(c.RDB$RELATION_NAME), TRIM(c.RDB$CONSTRAINT_TYPE), "
         "(SELECT LIST(TRIM(s.RDB$FIELD_NAME)) FROM RDB$INDEX_SEGMENTS s WHERE s.RDB$INDEX_NAME=c.RDB$INDEX_NAME), "
         "TRIM(r.RDB$UPDATE_RULE), TRIM(r.RDB$DELETE_RULE), "
         "(SELECT TRIM(c2.RDB$RELATION_NAME) FROM RDB$RELATION_CONSTRAINTS c2 "
         " WHERE c2.RDB$CONSTRAINT_NAME=r.RDB$CONST_NAME_UQ) "
         "FROM RDB$RELATION_CONSTRAINTS c LEFT JOIN RDB$REF_CONSTRAINTS r "
         "ON r.RDB$CONSTRAINT_NAME=c.RDB$CONSTRAINT_NAME WHERE " +
             notSystem("c.RDB$RELATION_NAME")},
        {"generators", "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0"},
        {"triggers", "SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
                     "COALESCE(RDB$TRIGGER_INACTIVE,0), RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS "
                     "WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0"},
        {"procedures", "SELECT TRIM(RDB$PROCEDURE_NAME), RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES "
                       "WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0"},
        {"procedure parameters",
         "SELECT TRIM(p.RDB$PROCEDURE_NAME), TRIM(p.RDB$PARAMETER_NAME), p.RDB$PARAMETER_TYPE, "
         "p.RDB$PARAMETER_NUMBER, f.RDB$FIELD_TYPE, f.RDB$CHARACTER_LENGTH "
         "FROM RDB$PROCEDURE_PARAMETERS p JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME=p.RDB$FIELD_SOURCE "
         "WHERE COALESCE(p.RDB$SYSTEM_FLAG,0)=0"},
        {"grants", "SELECT TRIM(RDB$USER), TRIM(RDB$GRANTOR), TRIM(RDB$PRIVILEGE), COALESCE(RDB$GRANT_OPTION,0), "
                   "TRIM(RDB$RELATION_NAME), TRIM(RDB$FIELD_NAME), RDB$USER_TYPE, RDB$OBJECT_TYPE "
                   "FROM RDB$USER_PRIVILEGES WHERE " +
                       notSystem("RDB$RELATION_NAME")},
    };
    // The map is ordered by section name, so two snapshots compare with plain operator== section
    // by section.
    std::map<std::string, std::vector<std::string>> out;
    // Each section is read through rows(), so each one gets its own read-only transaction.
    for (const auto &kv : q) {
        std::vector<std::string> r = rows(db, kv.second);
        // The queries have no ORDER BY. Sorting each section keeps the server's row order from
        // deciding whether two databases compare equal.
        std::sort(r.begin(), r.end());
        out[kv.first] = r;
    }
    return out;
}

// A server account that exists for the lifetime of the object. Created and
// dropped with SQL through a SYSDBA connection.
class ThrowawayUser {
public:
    // The SYSDBA handle is kept so the destructor drops the account over the same attachment; it
    // must stay connected for the object's lifetime.
    ThrowawayUser(IBPP::Database sysdba) : sysdba_(sysdba)
    {
        static std::atomic<int> counter{0};
        // The process id plus a counter shared by all instances keeps names unique across parallel
        // test processes and within one. With pid 4242 this gives ZOLT_4242_0, then ZOLT_4242_1.
        name_ = "ZOLT_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        // The password holds only letters and digits, as the name holds only letters, digits and
        // underscores, so both go into the SQL text without escaping.
        password_ = "pw" + std::to_string(getpid() % 100000);
        exec(sysdba_, {"CREATE USER " + name_ + " PASSWORD '" + password_ + "'"});
    }
    // A failed drop is recorded as a gtest failure and not rethrown, so unwinding out of a
    // destructor never throws.
    ~ThrowawayUser()
    {
        try {
            // DROP USER runs through exec(), so it is committed in a transaction of its own.
            exec(sysdba_, {"DROP USER " + name_});
        } catch (const IBPP::Exception &e) {
            ADD_FAILURE() << "cannot drop the test account " << name_ << ": " << e.what();
        }
    }
    const std::string &name() const { return name_; }
    const std::string &password() const { return password_; }

private:
    IBPP::Database sysdba_;
    std::string name_, password_;
};

} // namespace schema_test
