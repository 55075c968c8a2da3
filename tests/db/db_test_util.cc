#include "tests/db/db_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace strova {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "strova-db-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_strPath = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_strPath, ec);
}

std::string SqliteConnectionString(const std::string& file) {
  return "Driver=SQLite3;Database=" + file + ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
}

std::string PostgresConnectionString() {
  const char* cs = getenv("STROVA_TEST_PG_CONNSTR");
  return cs == nullptr ? "" : cs;
}

}  // namespace strova
