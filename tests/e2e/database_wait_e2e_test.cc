// The real strova2d while its PostgreSQL server, reached through a proxy, is
// away (connections refused) or hangs (connections open, nothing answered):
// a greeting needs no database; a login that the database fails gets its
// usual reply at once and is not counted as a refused password; a database
// that does not answer fails the login after the statement time-out, and is
// logged once.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/db/tcp_proxy.h"
#include "tests/e2e/transfer_fixture.h"

namespace strova::e2e {
namespace {

constexpr char kUserNotFound[] = "530 Not logged in, user not found! (24)";
constexpr char kNoAnswer[] = "[ERROR] (CDBLogic) The database does not answer within 1 s";

class DatabaseWaitTest : public TransferTest {
 protected:
  // The server on PostgreSQL through m_proxy, with the member ann, its
  // statement time-out one second. False when the test is skipped.
  bool LaunchThroughProxy() {
    CreateServer(Options(), DBTYPE_POSTGRESQL);
    if (IsSkipped()) return false;
    AddMember(1, "ann", "pw");
    Grant(1, "/", "D");
    std::smatch port;
    const std::string direct = ServerConnectionString();
    EXPECT_TRUE(std::regex_search(direct, port, std::regex("Port=([0-9]+);")));
    m_proxy = std::make_unique<TcpProxy>(static_cast<uint16_t>(std::stoi(port[1])));
    EXPECT_TRUE(m_proxy->Start());
    TestInstance& instance = m_server->instance();
    instance.SetString("SOFTWARE\\Velmora\\Services\\Database", "ConnectionString",
                       std::regex_replace(direct, std::regex("Port=[0-9]+;"),
                                          "Port=" + std::to_string(m_proxy->port()) + ";"));
    instance.SetDword(kServiceKey, "Database statement timeout", 1);
    Launch();
    return true;
  }

  std::unique_ptr<TcpProxy> m_proxy;
};

INSTANTIATE_TEST_SUITE_P(Modes, DatabaseWaitTest,
                         ::testing::Values(Path{false, false}, Path{true, true}), PathName);

TEST_P(DatabaseWaitTest, AnOutageFailsLoginsAtOnceWithoutCountingThemAsRefusedPasswords) {
  if (!LaunchThroughProxy()) return;
  m_proxy->Stop();
  auto client = Connect();  // greeted without the database
  // More attempts than the refused passwords that close a connection.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Login(client.get(), "ann", "pw"), kUserNotFound) << i;
  EXPECT_EQ(m_server->CountInLog("Login refused"), 0u) << m_server->Log();
  EXPECT_EQ(m_server->CountInLog("Because SQL SelectDB is NULL, userID = ann"), 8u);

  // The same connection, still open, logs in once the database is back.
  ASSERT_TRUE(m_proxy->Start());
  EXPECT_EQ(Login(client.get(), "ann", "pw").substr(0, 4), "230 ");
}

TEST_P(DatabaseWaitTest, AHungDatabaseFailsLoginsAfterTheTimeoutLoggedOnce) {
  if (!LaunchThroughProxy()) return;
  auto before = Connect();
  ASSERT_EQ(Login(before.get(), "ann", "pw").substr(0, 4), "230 ");
  m_proxy->Hold();
  {
    TcpProxyReleaser safety(m_proxy.get(), std::chrono::seconds(60));
    auto during = Connect();  // greeted without the database
    // On the connection held since the first login, then on a new one.
    EXPECT_EQ(Login(during.get(), "ann", "pw"), kUserNotFound) << m_server->Log();
    EXPECT_EQ(Login(during.get(), "ann", "pw"), kUserNotFound);
    EXPECT_EQ(m_server->CountInLog(kNoAnswer), 1u) << m_server->Log();
    EXPECT_EQ(m_server->CountInLog("Login refused"), 0u);
    EXPECT_EQ(m_server->CountInLog("[ADO COM Error"), 0u);
    m_proxy->Release();
    EXPECT_EQ(Login(during.get(), "ann", "pw").substr(0, 4), "230 ");
  }
  EXPECT_TRUE(m_server->WaitForLog("[INFO] (CDBLogic) The database answers again"));
  EXPECT_EQ(m_server->CountInLog(kNoAnswer), 1u);
}

}  // namespace
}  // namespace strova::e2e
