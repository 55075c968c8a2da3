// The fixture of the farm tests: several strova2d instances, each on a
// loopback address of its own (127.0.0.11 up), behind HAProxy on
// 127.0.0.10, on one database (the test run's PostgreSQL server, else one
// SQLite file) and one home directory, configured from the guide's
// template (docs/farm/haproxy.cfg.in). Clients reach every instance through
// the balancer only.
//
// Typical use:
//
//   CreateServer(Options(), FarmDatabase());   // instance 1, the database
//   AddMember(1, "ann", "pw");
//   Grant(1, "/", "D");
//   LaunchFarm(3);
//   auto client = ConnectToFarm();
//   int instance = InstanceOf("ann");
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/farm_config.h"
#include "tests/e2e/program_run.h"
#include "tests/e2e/transfer_fixture.h"
#include "tests/support/temp_dir.h"

namespace strova::e2e {

class FarmTest : public TransferTest {
 protected:
  // Stops HAProxy and the instances before the database goes.
  void TearDown() override;

  // PostgreSQL when the test run has a server, else SQLite.
  static DBType FarmDatabase();

  // Starts m_server and `instances` - 1 more like it on the same database
  // and tree, each on its own address and data ports, then HAProxy in front.
  void LaunchFarm(int instances);

  // A client connected through the balancer, from `from` (a loopback
  // address; empty: the system's choice); nullptr when no welcome came.
  std::unique_ptr<CCommandClient> ConnectToFarm(const std::string& from = "");

  int instance_count() const { return static_cast<int>(m_instances.size()); }
  // Instance number i (1 up); instance 1 is m_server.
  TestServer& instance(int i) { return *m_instances[static_cast<size_t>(i - 1)]; }
  // The (member, peer) rows of instance i's `who`.
  std::vector<std::pair<std::string, std::string>> WhoOn(int i);
  // The number of the instance whose `who` lists member, 0 when none does.
  int InstanceOf(const std::string& member);
  // The configuration HAProxy runs with.
  const std::string& haproxy_config() const { return m_strConfig; }

 private:
  // m_server first; the others are owned by m_more.
  std::vector<TestServer*> m_instances;
  std::vector<std::unique_ptr<TestServer>> m_more;
  uint16_t m_nBalancerPort = 0;
  std::string m_strConfig;
  std::unique_ptr<ChildProgram> m_haproxy;
  TempDir m_scratch;
};

}  // namespace strova::e2e
