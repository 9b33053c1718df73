// A scratch database with the default data of all three methods, and small
// helpers for the tests of the settings pages' database work.
#pragma once

#include "database/zol_db_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace settingstest {

class DefaultDataDbTest : public dbtest::DefaultDataDbTest {
protected:
    // The first column of the first row of a query with one int parameter.
    int QueryInt(const std::string &sql, int param) { return dbtest::QueryIntSql(db, sql, param); }
    void Exec(const std::string &sql) { dbtest::ExecSql(db, sql); }
};

} // namespace settingstest
