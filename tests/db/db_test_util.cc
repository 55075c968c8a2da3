/*
 * Supplies SQLite and PostgreSQL connection strings and turns the CB_Folder table into a map that
 * tests can compare.
 */
#include "tests/db/db_test_util.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace strova {

std::string SqliteConnectionString(const std::string& file) {
  return "Driver=SQLite3;Database=" + file + ";Timeout=5000;JournalMode=WAL;SyncPragma=NORMAL;";
}

std::string PostgresConnectionString() {
  const char* cs = getenv("STROVA_TEST_PG_CONNSTR");
  // Constructing a std::string from a null pointer is undefined, so an unset variable becomes
  // empty text.
  return cs == nullptr ? "" : cs;
}

std::map<int, std::string> FolderRows(CDBLogic* db) {
  std::map<int, std::string> rows;
  std::unique_ptr<CRecordSet> rs = db->SelectDB("SELECT K_FolderID, FolderPath FROM CB_Folder");
  EXPECT_TRUE(rs != nullptr);
  // EXPECT_TRUE does not leave the function, so the loop checks for null itself.
  for (; rs != nullptr && !rs->IsEOF(); rs->MoveNext()) {
    int32_t key = 0;
    std::string path;
    CDBLogic::fnADOGetInt(rs.get(), "K_FolderID", &key);
    CDBLogic::fnADOGetString(rs.get(), "FolderPath", &path);
    rows[key] = path;
  }
  return rows;
}

}  // namespace strova
