// Building blocks of TZolDatabase::CreateDBStruct.
#pragma once

#include "fbkit/ibpp.h"

// Builds the structure of version 4098 in a new, empty database (domains,
// generators, tables, the version row, the procedure, the indexes and the
// grants), committing as it goes. Client-layer errors pass to the caller.
void SchemaCreateBase(IBPP::Database database);
