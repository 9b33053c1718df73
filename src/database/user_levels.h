// Rights levels of the server accounts, kept in the laboratory database.
//
// The server's own group number of an account cannot serve: on Firebird 3 an
// ordinary account may rewrite its own group (through the service manager or
// ALTER CURRENT USER ... TAGS). The levels therefore live in a table that
// every account may read and only the database owner (the administrator) may
// write. An account without a row has the lowest level (2, user); "SYSDBA"
// is always 0 and has no row.
#pragma once

#include "fbkit/ibpp.h"

#include <map>
#include <string>

namespace userlevels {

constexpr const char *kTable = "DB_USER_LEVELS";
constexpr int kDefaultLevel = 2;

// The key of an account: its name in capitals, as the server keeps it.
std::string Key(const std::string &utf8Name);

bool TableExists(IBPP::Database db);
// Creates the table (readable by everybody, writable by its owner) when it is missing.
void EnsureTable(IBPP::Database db);

// Level of one account (kDefaultLevel without a row or without the table).
int Read(IBPP::Database db, const std::string &utf8Name);
// Levels of all accounts that have a row, by key.
std::map<std::string, int> ReadAll(IBPP::Database db);
// Sets a level (0..2) within the caller's transaction; the table must exist.
void Write(IBPP::Database db, IBPP::Transaction tr, const std::string &utf8Name, int level);
// Removes an account's row, if any.
void Remove(IBPP::Database db, const std::string &utf8Name);

} // namespace userlevels
