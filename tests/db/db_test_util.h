// Shared pieces of the database tests: a temporary directory per test, SQLite
// connection strings in it, and the PostgreSQL server of the test run.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace strova {

// The connection string of an SQLite file in `dir`.
std::string SqliteConnectionString(const std::string& file);

// The PostgreSQL connection string of the test run (STROVA_TEST_PG_CONNSTR),
// empty when no test server runs.
std::string PostgresConnectionString();

}  // namespace strova
