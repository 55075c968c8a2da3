#include "tests/db/db_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace strova {

std::string SqliteConnectionString(const std::string& file) {
  return "Driver=SQLite3;Database=" + file + ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
}

std::string PostgresConnectionString() {
  const char* cs = getenv("STROVA_TEST_PG_CONNSTR");
  return cs == nullptr ? "" : cs;
}

}  // namespace strova
