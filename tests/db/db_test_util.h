// Shared pieces of the database tests: a temporary directory per test, SQLite
// connection strings in it, and the PostgreSQL server of the test run.
#pragma once

#include <map>
#include <string>

#include "db/db_logic.h"

#include "tests/support/temp_dir.h"

namespace strova {

// The connection string of an SQLite file in `dir`.
std::string SqliteConnectionString(const std::string& file);

// The PostgreSQL connection string of the test run (STROVA_TEST_PG_CONNSTR),
// empty when no test server runs.
std::string PostgresConnectionString();

// The rows of CB_Folder in db: folder key to stored path. A failed query is
// a test failure and gives no rows.
std::map<int, std::string> FolderRows(CDBLogic* db);

}  // namespace strova
