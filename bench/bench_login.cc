#include "bench/bench_login.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

bool LogInOnce(uint16_t port, double* latency_us, std::string* error, const std::string& host) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now();
  CCommandClient client(ChannelMode::kEncoded);
  CommandReply reply;
  if (!client.Connect(host, port) ||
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

LoginRun RunLogins(const std::string& host, uint16_t port, int clients, double seconds) {
  using Clock = std::chrono::steady_clock;
  struct ClientRun {
    std::vector<double> latencies_us;
    std::string error;
  };
  std::vector<ClientRun> runs(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  std::atomic<bool> failed{false};
  LoginRun result;
  Clock::time_point start = Clock::now();
  Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (ClientRun& run : runs) {
    threads.emplace_back([&run, &failed, &host, port, end] {
      double latency = 0;
      while (!failed && Clock::now() < end) {
        if (!LogInOnce(port, &latency, &run.error, host)) {
          failed = true;
          return;
        }
        run.latencies_us.push_back(latency);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (ClientRun& run : runs) {
    if (result.error.empty()) result.error = run.error;
    result.latencies_us.insert(result.latencies_us.end(), run.latencies_us.begin(), run.latencies_us.end());
  }
  result.logins = static_cast<long>(result.latencies_us.size());
  return result;
}

std::string ConnectionValue(const std::string& text, const std::string& name) {
  size_t at = text.find(";" + name + "=");
  if (at == std::string::npos) return std::string();
  at += name.size() + 2;
  return text.substr(at, text.find(';', at) - at);
}

}  // namespace strova::bench
