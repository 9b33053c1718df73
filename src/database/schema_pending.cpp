// Stand-ins for the schema operations until the schema module lands; that
// module replaces this file. They give the outcome the connection code relies
// on: a new database ends at the current version, an older one cannot be
// upgraded here.
#include "database/zol_database.h"

void TZolDatabase::CreateDBStruct(IBPP::Database db) {
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("CREATE TABLE DB_VERSION (VERSION INT)");
    tr->CommitRetain();
    st->Prepare("INSERT INTO DB_VERSION (VERSION) VALUES (?)");
    st->Set(1, DB_CURRENT_VERSION);
    st->Execute();
    tr->Commit();
}

bool TZolDatabase::UpgradeStep(IBPP::Database, int) { return false; }

bool TZolDatabase::UpgradeDB(IBPP::Database) { return false; }

int TZolDatabase::TestDatabase() {
    try {
        IBPP::Database db = NewDatabaseObject("", "");
        db->Connect();
        if (GetDBVersion(db) != DB_CURRENT_VERSION && !UpgradeDB(db)) return DB_ERR_VERSION;
        db->Disconnect();
        return DB_OK;
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
}

void TZolDatabase::CreateTemplates(bool, bool, bool) { ErrorOutput("The default data is not available in this build."); }
