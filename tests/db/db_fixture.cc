/*
 * Gives each parameterised case a database that no other case shares. SetUp settles the connection
 * string, NewDB hands it to every object it makes, and Exec goes through NewDB, so both depend on
 * SetUp having run. TearDown goes by the schema name that SetUp left.
 */
#include "tests/db/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <chrono>

namespace strova {

void DBFixture::SetUp() {
  if (GetParam() == DBTYPE_SQLITE) {
    m_strConnectionString = SqliteConnectionString(m_dir.path() + "/test.db");
    return;
  }
  std::string base = PostgresConnectionString();
  if (base.empty()) GTEST_SKIP() << "STROVA_TEST_PG_CONNSTR is not set";
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // Process ID and clock digits keep parallel runs on one server apart; the leading letter lets
  // the name stand unquoted in SQL.
  m_strSchema = "t" + std::to_string(getpid()) + "_" + std::to_string(now % 1000000000);
  CDBLogic admin;
  admin.SetConnectionString(base);
  ASSERT_TRUE(admin.ExecuteSQL("CREATE SCHEMA " + m_strSchema));
  // The setting is appended directly, so the base string has to end in a semicolon.
  m_strConnectionString = base + "ConnSettings=SET search_path TO " + m_strSchema + ";";
}

void DBFixture::TearDown() {
  // The name is empty for SQLite and for skipped cases, which have no schema to drop.
  if (m_strSchema.empty()) return;
  CDBLogic admin;
  admin.SetConnectionString(PostgresConnectionString());
  admin.ExecuteSQL("DROP SCHEMA " + m_strSchema + " CASCADE");
}

std::unique_ptr<CDBLogic> DBFixture::NewDB() const {
  auto db = std::make_unique<CDBLogic>();
  db->SetConnectionString(m_strConnectionString);
  db->SetDBType(GetParam());
  return db;
}

void DBFixture::Exec(const std::string& sql) {
  auto db = NewDB();
  ASSERT_TRUE(db->ExecuteSQL(sql)) << sql << "\n" << LastDBErrorText();
}

std::string BackendName(const ::testing::TestParamInfo<DBType>& info) {
  return info.param == DBTYPE_SQLITE ? "SQLite" : "PostgreSQL";
}

}  // namespace strova
