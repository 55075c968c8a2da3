// Statements that wait for the database longer than the statement time-out:
// one that waits for a lock another connection holds fails at the time-out,
// on either backend, and the wait is logged once, not at every statement.
#include "db/statement_timeout.h"

#include <gtest/gtest.h>

#include "tests/db/db_fixture.h"
#include "tests/db/log_capture.h"
#include "tests/db/short_timeout.h"

namespace strova {
namespace {

using StatementTimeoutTest = DBFixture;

TEST_P(StatementTimeoutTest, AStatementThatWaitsForALockFailsAtTheTimeoutLoggedOnce) {
  Exec("CREATE TABLE T (A INTEGER)");
  ShortStatementTimeout timeout;
  auto holder = NewDB();
  ASSERT_TRUE(holder->BeginTrans());
  const char* lock = GetParam() == DBTYPE_SQLITE ? "INSERT INTO T (A) VALUES (1)"
                                                 : "LOCK TABLE T IN ACCESS EXCLUSIVE MODE";
  ASSERT_TRUE(holder->ExecuteSQL(lock));

  auto waiter = NewDB();
  LogCapture log;
  EXPECT_FALSE(waiter->ExecuteSQL("INSERT INTO T (A) VALUES (2)"));
  EXPECT_FALSE(waiter->ExecuteSQL("INSERT INTO T (A) VALUES (3)"));
  std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "[ERROR] (CDBLogic) The database does not answer within 1 s"), 1u)
      << text;
  EXPECT_EQ(CountOf(text, "[ADO COM Error"), 0u) << text;

  ASSERT_TRUE(holder->RollbackTrans());
  EXPECT_TRUE(waiter->ExecuteSQL("INSERT INTO T (A) VALUES (4)"));
  EXPECT_EQ(CountOf(log.Text(), "[INFO] (CDBLogic) The database answers again"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, StatementTimeoutTest,
                         ::testing::Values(DBTYPE_SQLITE, DBTYPE_POSTGRESQL), BackendName);

}  // namespace
}  // namespace strova
