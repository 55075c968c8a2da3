/*
 * Builds a farm in stages: it writes the settings of each instance, starts the servers, then fills
 * the balancer's template with their addresses and ports and starts HAProxy on it. m_instances is
 * the numbered view of the servers that the launch loops and the `who` look-ups share. LaunchFarm
 * needs m_server to exist already, and ConnectToFarm needs the balancer port that LaunchFarm
 * picks.
 */
#include "tests/e2e/farm_fixture.h"

#include <signal.h>

#include "tests/db/db_test_util.h"
#include "tests/e2e/free_port.h"
#include "tests/e2e/who_rows.h"

namespace strova::e2e {
namespace {

constexpr char kDatabaseKey[] = "SOFTWARE\\Velmora\\Services\\Database";

}  // namespace

void FarmTest::TearDown() {
  // Null when no farm was launched, or when the launch failed before HAProxy's turn.
  if (m_haproxy) {
    m_haproxy->Signal(SIGTERM);
    ProgramResult ignored;
    m_haproxy->Wait(10000, &ignored);
  }
  for (auto& server : m_more) server->Stop();
  TransferTest::TearDown();
}

DBType FarmTest::FarmDatabase() {
  return PostgresConnectionString().empty() ? DBTYPE_SQLITE : DBTYPE_POSTGRESQL;
}

void FarmTest::LaunchFarm(int instances) {
  // A failed ASSERT returns from LaunchFarm only; the calling test runs on unless it checks
  // HasFatalFailure().
  ASSERT_TRUE(instances >= 1 && instances <= kMaxFarmInstances);
  m_instances = {m_server.get()};
  TestInstance& first = m_server->instance();
  for (int i = 2; i <= instances; ++i) {
    m_more.push_back(std::make_unique<TestServer>(m_server->options()));
    m_instances.push_back(m_more.back().get());
    TestInstance& other = m_more.back()->instance();
    other.SetString(kServiceKey, "Home Directory", m_strHome);
    // Without a database server, the others open instance 1's own SQLite file by its path.
    if (ServerConnectionString().empty()) {
      other.SetString(kDatabaseKey, "ConnectionString", SqliteConnectionString(first.Path("BrelDB.db")));
    } else {
      other.SetString(kDatabaseKey, "SetDBType", "POSTGRESQL");
      other.SetString(kDatabaseKey, "ConnectionString", ServerConnectionString());
    }
  }
  std::map<std::string, std::string> values{{"BALANCER", kBalancerAddress}};
  for (int i = 1; i <= instances; ++i) {
    TestInstance& settings = instance(i).instance();
    settings.SetString(kServiceKey, "Trusted proxy addresses", kBalancerAddress);
    // Passive replies must name the balancer, or clients would be sent past it for their data.
    settings.SetString(kServiceKey, "Custom PASV address", kBalancerAddress);
  }
  // Each instance listens on its own address only, its health endpoint too.
  for (int i = 1; i <= instances; ++i) {
    instance(i).SetListenAddress(FarmInstanceAddress(i));
    instance(i).SetMetricsHost(FarmInstanceAddress(i));
  }
  Launch();
  // Starts at 2 because Launch() has started instance 1.
  for (int i = 2; i <= instances; ++i) ASSERT_TRUE(instance(i).Start()) << instance(i).error();
  for (int i = 1; i <= instances; ++i) {
    // Instance 2 fills INSTANCE2, COMMAND_PORT2, DATA2_MIN and so on; COMMAND_PORT without a
    // number is the balancer's own.
    const std::string n = std::to_string(i);
    values["INSTANCE" + n] = FarmInstanceAddress(i);
    values["COMMAND_PORT" + n] = std::to_string(instance(i).port());
    values["HEALTH_PORT" + n] = std::to_string(instance(i).metrics_port());
    values["DATA" + n + "_MIN"] = std::to_string(instance(i).pasv_min_port());
    values["DATA" + n + "_MAX"] = std::to_string(instance(i).pasv_max_port());
  }
  m_nBalancerPort = FindFreePort();
  ASSERT_NE(m_nBalancerPort, 0);
  values["COMMAND_PORT"] = std::to_string(m_nBalancerPort);
  m_strConfig = RenderFarmConfig(FarmConfigTemplate(), values, instances);
  // Stored before the start, so that TearDown also stops an HAProxy whose start failed half way.
  m_haproxy = std::make_unique<ChildProgram>();
  std::string error;
  ASSERT_TRUE(StartHAProxy(m_strConfig, m_scratch.path(), m_nBalancerPort, plain(), m_haproxy.get(), &error))
      << error;
}

std::unique_ptr<CCommandClient> FarmTest::ConnectToFarm(const std::string& from) {
  auto client = std::make_unique<CCommandClient>(plain() ? ChannelMode::kPlain : ChannelMode::kEncoded);
  // The source address has to be set before the socket connects.
  if (!from.empty()) client->socket().set_local_address(from);
  if (!client->Connect(kBalancerAddress, m_nBalancerPort)) return nullptr;
  return client;
}

std::vector<std::pair<std::string, std::string>> FarmTest::WhoOn(int i) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::string error;
  EXPECT_TRUE(WhoRows(instance(i).instance().dir(), m_scratch.path(), &rows, &error)) << error;
  return rows;
}

int FarmTest::InstanceOf(const std::string& member) {
  // The lowest number wins: a member listed on 2 and 3 gives 2.
  for (int i = 1; i <= instance_count(); ++i) {
    for (const auto& row : WhoOn(i)) {
      if (row.first == member) return i;
    }
  }
  return 0;
}

}  // namespace strova::e2e
