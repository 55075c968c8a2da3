#include "bench/bench_login.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "bench/bench_support.h"
#include "client/command_client.h"
#include "db/db_logic.h"

namespace strova::bench {

PostgresSchema::PostgresSchema(std::string base, const std::string& name_prefix)
    : m_strBase(std::move(base)) {
  m_strName = name_prefix + std::to_string(getpid());
  CDBLogic admin;
  admin.SetDBType(DBTYPE_POSTGRESQL);
  admin.SetConnectionString(m_strBase);
  m_bCreated = admin.ExecuteSQL("CREATE SCHEMA " + m_strName);
}

PostgresSchema::~PostgresSchema() {
  if (!m_bCreated) return;
  CDBLogic admin;
  admin.SetDBType(DBTYPE_POSTGRESQL);
  admin.SetConnectionString(m_strBase);
  admin.ExecuteSQL("DROP SCHEMA " + m_strName + " CASCADE");
}

std::string PostgresSchema::ConnectionString(const std::string& base) const {
  return (base.empty() ? m_strBase : base) + "ConnSettings=SET search_path TO " + m_strName + ";";
}

e2e::TestServerOptions LoginServerOptions() {
  e2e::TestServerOptions options;
  options.user_count = 1;
  // Every client comes from loopback, most of them before a login.
  options.before_login_per_address = 1000;
  options.before_login = 1000;
  options.per_member = 1000;
  options.max_user_count = 1000;
  options.threads = std::max(2u, std::thread::hardware_concurrency());
  return options;
}

void UseDatabase(e2e::TestInstance* instance, DBType type, const std::string& connection_string) {
  constexpr char kDatabaseKey[] = "SOFTWARE\\Velmora\\Services\\Database";
  instance->SetString(kDatabaseKey, "SetDBType", DBTypeName(type));
  instance->SetString(kDatabaseKey, "ConnectionString", connection_string);
  std::filesystem::create_directories(instance->Path("files"));
  instance->SetString(e2e::kServiceKey, "Home Directory", instance->Path("files"));
}

bool LogInOnce(uint16_t port, double* latency_us, std::string* error) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  CCommandClient client(ChannelMode::kEncoded);
  CommandReply reply;
  if (!client.Connect("127.0.0.1", port) ||
      !client.Command(std::string("USER ") + kBenchMember, &reply)) {
    *error = client.last_error();
    return false;
  }
  if (reply.code != 331) {
    *error = "USER: " + reply.text;
    return false;
  }
  if (!client.Command(std::string("PASS ") + kBenchPassword, &reply)) {
    *error = client.last_error();
    return false;
  }
  if (reply.text != kBenchLoggedIn) {
    *error = "PASS: " + reply.text;
    return false;
  }
  *latency_us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  shutdown(client.socket().fd(), SHUT_WR);
  if (!client.socket().WaitPeerClosed(10000)) {
    *error = "the server did not close the connection";
    return false;
  }
  return true;
}

}  // namespace strova::bench
