// Shared pieces of the database tests: a temporary directory per test, SQLite
// connection strings in it, and the PostgreSQL server of the test run.
#pragma once

#include <string>

namespace strova {

// A fresh directory below the system's temp directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_strPath; }  // no trailing '/'

 private:
  std::string m_strPath;
};

// The connection string of an SQLite file in `dir`.
std::string SqliteConnectionString(const std::string& file);

// The PostgreSQL connection string of the test run (STROVA_TEST_PG_CONNSTR),
// empty when no test server runs.
std::string PostgresConnectionString();

}  // namespace strova
