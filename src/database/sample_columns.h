// The one check for every SQL text that splices in a sample-description
// field's NAME as a DB_SAMPLES column: the name must be a plain identifier
// and a column of DB_SAMPLES as the system tables list it now. Values never
// go into SQL text; only names that pass here do.
#pragma once

#include "fbkit/ibpp.h"

#include <set>
#include <string>

// The columns of DB_SAMPLES, as the system tables spell them (upper case
// for every column created unquoted), read inside the caller's transaction.
std::set<std::string> ReadSampleColumns(IBPP::Database db, IBPP::Transaction tr);

// True when `name` may be spliced unquoted into SQL as a column of
// DB_SAMPLES: IsValidSqlIdentifier, and its upper-case form (the column an
// unquoted name stands for) is in `columns`.
bool IsSampleColumn(const std::set<std::string> &columns, const std::string &name);

// The same with the columns read now inside the caller's transaction.
bool IsSampleColumn(IBPP::Database db, IBPP::Transaction tr, const std::string &name);

// The name as it may be written to a log: printable ASCII, others as '?'.
std::string PrintableName(const std::string &name);
