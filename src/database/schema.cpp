// Creation of the schema, the upgrade ladder and the database test of
// TZolDatabase. The statements themselves are in schema_ddl.cpp.
#include "database/zol_database.h"

#include "database/schema.h"
#include "database/schema_ddl.h"
#include "fbkit/ibpp.h"

namespace {

// Runs each group in the transaction and commits it; the next group starts
// the transaction again.
void RunGroups(IBPP::Transaction &tr, IBPP::Statement &st, const std::vector<TSchemaGroup> &groups)
{
    for (const TSchemaGroup &g : groups) {
        if (!tr->Started())
            tr->Start();
        for (const std::string &sql : g.statements)
            st->Execute(sql);
        tr->Commit();
    }
}

} // namespace

void SchemaCreateBase(IBPP::Database database)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(database);
    IBPP::Statement st = IBPP::StatementFactory(database, tr);
    tr->Start();
    RunGroups(tr, st, SchemaBaseGroupsBeforeVersionRow());

    tr->Start();
    st->Prepare(SCHEMA_INSERT_VERSION_ROW);
    st->Set(1, int32_t(DB_VERSION_INITIAL));
    IBPP::Timestamp now;
    now.Now();
    st->Set(2, now);
    st->Execute();
    tr->Commit();

    RunGroups(tr, st, SchemaBaseGroupsAfterVersionRow());
}

void TZolDatabase::CreateDBStruct(IBPP::Database database)
{
    SchemaCreateBase(database);

    // A new database that stops below the current version is unusable; the
    // failing step has already reported its own error.
    if (!UpgradeDB(database))
        throw IBPP::Exception("TZolDatabase::CreateDBStruct", "The new database could not be upgraded to version " +
                                                                  std::to_string(DB_VERSION_CURRENT) +
                                                                  " (it stays at version " +
                                                                  std::to_string(GetDBVersion(database)) + ").");
}

bool TZolDatabase::UpgradeStep(IBPP::Database database, int version)
{
    const TLadderStep *step = SchemaLadderStep(version);
    if (step == nullptr)
        return false;
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(database);
        IBPP::Statement st = IBPP::StatementFactory(database, tr);
        tr->Start();
        RunGroups(tr, st, step->groups);
        return SetDBVersion(database, version + 1);
    } catch (IBPP::Exception &e) {
        ErrorOutput(std2wx(e.what(), &wxConvUTF8));
        return false;
    }
}

bool TZolDatabase::UpgradeDB(IBPP::Database database)
{
    NoteWriting();
    for (int round = 0; round < 2000; ++round) {
        if (!UpgradeStep(database, GetDBVersion(database)))
            return false;
        if (GetDBVersion(database) == DB_VERSION_CURRENT)
            return true;
    }
    return false;
}

int TZolDatabase::TestDatabase()
{
    try {
        IBPP::Database database = NewDatabaseObject("", "");
        database->Connect();
        EndIfGivenUp(database);
        if (GetDBVersion(database) != DB_VERSION_CURRENT && !UpgradeDB(database))
            return DB_ERR_VERSION; // releasing the handle closes the connection
        database->Disconnect();
        return DB_OK;
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
}
