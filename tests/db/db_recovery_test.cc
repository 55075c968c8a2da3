// A PostgreSQL server that goes away and comes back, or hangs and answers
// again, seen through a proxy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "db/db_connection.h"
#include "db/db_logic.h"
#include "db/db_pool.h"
#include "tests/db/db_test_util.h"
#include "tests/db/log_capture.h"
#include "tests/db/short_timeout.h"
#include "tests/db/tcp_proxy.h"
#include "tests/support/eventually.h"

namespace strova {
namespace {

// Every connection of these tests runs through the proxy, so Stop and Start look like a server
// outage while the real PostgreSQL server keeps running.
class DBRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = PostgresConnectionString();
    if (base.empty()) GTEST_SKIP() << "STROVA_TEST_PG_CONNSTR is not set";
    std::smatch m;
    // The base string must contain a numeric port followed by a semicolon. With a proxy on port
    // 40001, "Port=5432;" becomes "Port=40001;". The proxy has to be started before the
    // replacement, because its port is chosen only then.
    ASSERT_TRUE(std::regex_search(base, m, std::regex("Port=([0-9]+);")));
    m_proxy = std::make_unique<TcpProxy>(static_cast<uint16_t>(std::stoi(m[1])));
    ASSERT_TRUE(m_proxy->Start());
    m_strConnectionString =
        std::regex_replace(base, std::regex("Port=[0-9]+;"),
                           "Port=" + std::to_string(m_proxy->port()) + ";");
  }

  bool SelectWorks(CDBLogic* db) { return db->SelectDB("SELECT 1 AS ONE") != nullptr; }

  std::unique_ptr<TcpProxy> m_proxy;
  std::string m_strConnectionString;
};

TEST_F(DBRecoveryTest, DownServerGivesFailureLinesAndFirstCallAfterReturnWorks) {
  CDBLogic held;  // an object kept across the outage, like the command server's
  held.SetConnectionString(m_strConnectionString);
  ASSERT_TRUE(SelectWorks(&held));
  {
    // The inner scope destroys this object before the count below, which returns its connection to
    // the pool. The held object keeps its own, so one connection is idle, not two.
    CDBLogic per_operation;
    per_operation.SetConnectionString(m_strConnectionString);
    ASSERT_TRUE(SelectWorks(&per_operation));
  }
  EXPECT_EQ(CDBPool::Instance().IdleCount(m_strConnectionString), 1u);

  m_proxy->Stop();
  {
    LogCapture log;
    CDBLogic db;
    db.SetConnectionString(m_strConnectionString);
    EXPECT_FALSE(SelectWorks(&db));
    EXPECT_FALSE(db.ExecuteSQL("CREATE TABLE never_made (A INTEGER)"));
    EXPECT_FALSE(SelectWorks(&held));
    std::string text = log.Text();
    EXPECT_NE(text.find("[ADO COM Error]\r\n\tCode = 08"), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR] CDBLogic::ConnectionOpen - re fnADOConnectionOpen failed!!"),
              std::string::npos);
    // The connection string holds the password, so the failure lines must not repeat that part of
    // it.
    EXPECT_EQ(text.find("Pwd="), std::string::npos);
  }

  // The proxy comes back on its earlier port, so the connection string built in SetUp still fits.
  ASSERT_TRUE(m_proxy->Start());
  CDBLogic db;
  db.SetConnectionString(m_strConnectionString);
  EXPECT_TRUE(SelectWorks(&db));
  EXPECT_TRUE(SelectWorks(&held));
}

TEST_F(DBRecoveryTest, RestartUnseenByAnyCallCostsNoFailure) {
  CDBLogic held;
  held.SetConnectionString(m_strConnectionString);
  ASSERT_TRUE(SelectWorks(&held));
  {
    CDBLogic per_operation;
    per_operation.SetConnectionString(m_strConnectionString);
    ASSERT_TRUE(SelectWorks(&per_operation));
  }
  // No database call runs between these two lines, so nothing has yet noticed that the old
  // connections are dead.
  m_proxy->Stop();
  ASSERT_TRUE(m_proxy->Start());
  // Both the held and the pooled connection lost their server: each call
  // notices, connects anew and runs its statement.
  LogCapture log;
  CDBLogic db;
  db.SetConnectionString(m_strConnectionString);
  EXPECT_TRUE(SelectWorks(&db));
  EXPECT_TRUE(SelectWorks(&held));
  EXPECT_TRUE(held.ExecuteSQL("SELECT 1"));
  // Reconnecting must be silent as well as successful, unlike the calls made while the server was
  // down.
  EXPECT_EQ(log.Text(), "");
}


// The server keeps the connections open and answers nothing, as a stopped
// server does: neither the driver's query time-out (the server's to enforce)
// nor TCP notices. A statement on a connection held since before fails after
// the time-out, so does a new connection; the silence is logged once, the
// report lines of each failed statement are not, and the answer is logged
// when it comes.
TEST_F(DBRecoveryTest, ASilentServerFailsStatementsAfterTheTimeoutLoggedOnce) {
  ShortStatementTimeout timeout;
  CDBLogic held;
  held.SetConnectionString(m_strConnectionString);
  ASSERT_TRUE(SelectWorks(&held));
  LogCapture log;
  m_proxy->Hold();
  {
    TcpProxyReleaser safety(m_proxy.get(), std::chrono::seconds(60));
    EXPECT_FALSE(SelectWorks(&held));
    CDBLogic fresh;
    fresh.SetConnectionString(m_strConnectionString);
    EXPECT_FALSE(SelectWorks(&fresh));
    EXPECT_FALSE(held.ExecuteSQL("SELECT 1"));
  }
  std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "[ERROR] (CDBLogic) The database does not answer within 1 s"), 1u)
      << text;
  EXPECT_EQ(CountOf(text, "[ADO COM Error"), 0u) << text;
  EXPECT_EQ(CountOf(text, "fnADOSelect == NULL"), 0u) << text;

  m_proxy->Release();
  EXPECT_TRUE(SelectWorks(&held));
  EXPECT_EQ(CountOf(log.Text(), "[INFO] (CDBLogic) The database answers again"), 1u);
}

// A caller that kept the connection of a statement given up on (as the
// folder changes do within a transaction) cannot have a further statement run
// on it whenever the server answers: it fails, and nothing of it ever runs.
TEST_F(DBRecoveryTest, NoStatementRunsLateOnAConnectionGivenUpOn) {
  ShortStatementTimeout timeout;
  const std::string table = "late_write_" + std::to_string(getpid());
  {
    CDBLogic db;
    db.SetConnectionString(m_strConnectionString);
    std::shared_ptr<CDBConnection> conn = db.ConnectionOpen();
    ASSERT_NE(conn, nullptr);
    m_proxy->Hold();
    TcpProxyReleaser safety(m_proxy.get(), std::chrono::seconds(60));
    LogCapture log;
    EXPECT_EQ(db.fnADOSelect(conn.get(), "SELECT 1 AS ONE"), nullptr);
    EXPECT_FALSE(db.fnADOExecute(conn.get(), "CREATE TABLE " + table + " (A INTEGER)"));
    m_proxy->Release();
  }
  // The connection closes once its stuck statement has returned; anything
  // queued behind that statement would have run by then.
  EXPECT_TRUE(Eventually([&] { return m_proxy->LiveConnections() == 0; }));
  CDBLogic direct;
  direct.SetConnectionString(PostgresConnectionString());
  std::unique_ptr<CRecordSet> rs = direct.SelectDB("SELECT to_regclass(?) AS R", {table});
  ASSERT_NE(rs, nullptr);
  std::string found;
  EXPECT_TRUE(CDBLogic::fnADOGetString(rs.get(), "R", &found));
  EXPECT_EQ(found, "(null)");
  direct.ExecuteSQL("DROP TABLE IF EXISTS " + table);
}

TEST_F(DBRecoveryTest, TransactionAfterAnUnseenRestartRunsOnAFreshConnection) {
  {
    CDBLogic per_operation;  // leaves one idle connection in the pool
    per_operation.SetConnectionString(m_strConnectionString);
    ASSERT_TRUE(SelectWorks(&per_operation));
  }
  m_proxy->Stop();
  ASSERT_TRUE(m_proxy->Start());
  LogCapture log;
  CDBLogic db;
  db.SetConnectionString(m_strConnectionString);
  db.SetDBType(DBTYPE_POSTGRESQL);
  // A transaction belongs to one server session, so a dead connection has to be replaced before it
  // begins; reconnecting later would lose it.
  ASSERT_TRUE(db.BeginTrans());
  // A temporary table vanishes with its session, so repeated runs leave nothing on the server.
  EXPECT_TRUE(db.fnADOExecute(db.ConnectionOpen().get(), "CREATE TEMP TABLE after_restart (A INTEGER)"));
  EXPECT_TRUE(db.CommitTrans());
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace strova
