// DBFixture: a test database on either backend. SQLite: a file in a temp
// directory. PostgreSQL: a schema of its own on the test run's server, chosen
// through the connection's search path, dropped at the end. PostgreSQL cases
// are skipped when no test server runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/db_dialect.h"
#include "db/db_logic.h"
#include "tests/db/db_test_util.h"

namespace strova {

class DBFixture : public ::testing::TestWithParam<DBType> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A database object on the test database.
  std::unique_ptr<CDBLogic> NewDB() const;
  // Runs a statement that must succeed.
  void Exec(const std::string& sql);

  TempDir m_dir;
  std::string m_strConnectionString;
  std::string m_strSchema;  // PostgreSQL only
};

std::string BackendName(const ::testing::TestParamInfo<DBType>& info);

}  // namespace strova
